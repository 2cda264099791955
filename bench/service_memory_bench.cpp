// The service's memory per title and its lookup of our own fingerprint, with the full rows in
// memory and in reduced-memory mode, run by hand (not part of the test run):
//
//   build/bench/service_memory_bench [--titles 100000] [--values 960] [--batches 20]
//
// Fills a fresh SQLite database ($TMPDIR; TMPDIR=/dev/shm keeps it off the disk) with `titles`
// titles of our fingerprint only (as contributed before the second fingerprint existed), `values`
// values per array (960: four minutes, about the 1.8 KB of cache a title costs), then starts the
// built service on it once per mode and on an empty database, and prints per mode the resident
// memory after the start (VmRSS) and per title beyond the empty service's, the start-up time, and
// `batches` lookups of 50 entries of our fingerprint alone sent one after the other: half of them
// noisy copies of stored titles (every value moved by up to 6), half never stored; p50 and p99 per
// batch, copies found, unrelated entries taken for a title, and whether both modes found the
// same titles. The values follow the slow changes of music (a random walk), so that the pre-test
// passes few rows as with real fingerprints.
#include "afpcachebin_unit.h"
#include "base64_unit.h"
#include "bench_options.h"
#include "service_bench_support.h"
#include "service_process.h"
#include "service_store_unit.h"
#include "service_unit.h"
#include "webapi_documents_unit.h"

#include <httplib.h>
#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

RAFP WalkFingerprint(std::mt19937& random, int values) {
    std::uniform_int_distribution<int> step(-9, 9);
    RAFP afp;
    afp.typ = u'A';
    for (RAFPValArray* array : {&afp.p1, &afp.p2}) {
        int value = std::uniform_int_distribution<int>(20, 107)(random);
        for (int i = 0; i < values; ++i) {
            value = std::clamp(value + step(random), 0, 127);
            array->push_back(static_cast<uint8_t>(value));
        }
    }
    afp.loaded = true;
    return afp;
}

RAFP NoisyCopy(const RAFP& afp, std::mt19937& random) {
    std::uniform_int_distribution<int> moved(-6, 6);
    RAFP copy = afp;
    for (RAFPValArray* array : {&copy.p1, &copy.p2})
        for (uint8_t& value : *array)
            value = static_cast<uint8_t>(std::clamp(value + moved(random), 0, 127));
    return copy;
}

double Percentile(std::vector<double> values, double share) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

struct TBatch {
    std::string body;
    std::vector<std::string> expected; // per entry: the title of a copy, empty for a stranger
};

struct TRun {
    long residentKiB = 0;
    double startSeconds = 0;
    std::vector<double> batchMs;
    std::vector<std::string> found; // per entry of all batches
    bool ok = true;
};

TRun RunService(const std::filesystem::path& dataDir, const std::vector<std::string>& args,
                const std::vector<TBatch>& batches) {
    TRun run;
    TServiceProcess service;
    const auto started = TClock::now();
    if (!service.Start(dataDir, args, std::chrono::seconds(600), TServiceProcess::BenchProgram())) {
        std::fprintf(stderr, "service_memory_bench: %s\n", service.Error().c_str());
        run.ok = false;
        return run;
    }
    run.startSeconds = std::chrono::duration<double>(TClock::now() - started).count();
    run.residentKiB = static_cast<long>(ResidentBytes(service.Pid()) / 1024);
    httplib::Client client("127.0.0.1", service.Port());
    client.set_read_timeout(120, 0);
    for (const TBatch& batch : batches) {
        const auto sent = TClock::now();
        const auto answer = client.Post("/api/v2/getAFPLookup.php", batch.body, "text/xml");
        run.batchMs.push_back(
            std::chrono::duration<double, std::milli>(TClock::now() - sent).count());
        std::vector<std::string> found(batch.expected.size());
        if (!answer || answer->status != 200) {
            std::fprintf(stderr, "service_memory_bench: lookup failed: %s\n",
                         answer ? answer->body.c_str() : "no answer");
            run.ok = false;
        } else {
            pugi::xml_document document;
            document.load_string(answer->body.c_str());
            for (const pugi::xml_node& result :
                 document.child(kWireRemoteAPI).children(kWireResult)) {
                const auto id = static_cast<std::size_t>(result.attribute(kWireLookupId).as_int());
                if (id < found.size())
                    found[id] = result.child_value(kWireFGUID);
            }
        }
        run.found.insert(run.found.end(), found.begin(), found.end());
    }
    service.Stop();
    return run;
}

} // namespace

int main(int argc, char** argv) {
    int titles = 100000, values = 960, batches = 20;
    if (!ReadBenchOptions(
            argc, argv, {{"--titles", &titles}, {"--values", &values}, {"--batches", &batches}}) ||
        titles < 1 || values < 61 || values > 4700 || batches < 1) {
        std::fprintf(stderr, "usage: service_memory_bench [--titles N] [--values 61..4700] "
                             "[--batches N]\n");
        return 2;
    }
    const std::filesystem::path root = std::filesystem::temp_directory_path() /
                                       ("service-memory-bench-" + std::to_string(::getpid()));
    const std::filesystem::path dataDir = root / "data";
    const std::filesystem::path emptyDir = root / "empty";
    std::filesystem::create_directories(dataDir);
    std::filesystem::create_directories(emptyDir);

    std::vector<uint32_t> seeds;
    std::vector<std::string> fguids;
    {
        auto store = OpenServiceStore({}, dataDir / TCommunityService::kDatabaseFileName, false);
        std::mt19937 random(1);
        int64_t lastSeen = 0;
        TWebAPI_Tag tags;
        tags.Title = "Title";
        for (int title = 0; title < titles; ++title) {
            const uint32_t seed = static_cast<uint32_t>(random());
            std::mt19937 own(seed);
            const TServiceStore::TMatch stored =
                ContributeTitle(*store, WalkFingerprint(own, values), tags, lastSeen);
            seeds.push_back(seed);
            fguids.push_back(stored.fguid);
            if ((title + 1) % 20000 == 0)
                std::fprintf(stderr, "filled %d\n", title + 1);
        }
    }

    std::vector<TBatch> work;
    std::mt19937 random(7);
    for (int b = 0; b < batches; ++b) {
        TBatch batch;
        batch.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><remoteapi>";
        for (std::size_t e = 0; e < kWireMostLookups; ++e) {
            RAFP afp;
            if (e % 2 == 0) {
                const std::size_t title =
                    std::uniform_int_distribution<std::size_t>(0, seeds.size() - 1)(random);
                std::mt19937 own(seeds[title]);
                afp = NoisyCopy(WalkFingerprint(own, values), random);
                batch.expected.push_back(fguids[title]);
            } else {
                afp = WalkFingerprint(random, values);
                batch.expected.emplace_back();
            }
            std::vector<uint8_t> record;
            TAfpCacheBin::afptoafpcacheentry(kAfpRevisionWritten, afp, record);
            batch.body += "<LOOKUP id=\"" + std::to_string(e) + "\"><AFPPART>" +
                          Base64Encode(record) + "</AFPPART></LOOKUP>";
        }
        batch.body += "</remoteapi>";
        work.push_back(std::move(batch));
    }
    std::vector<std::string> expected;
    for (const TBatch& batch : work)
        expected.insert(expected.end(), batch.expected.begin(), batch.expected.end());

    const TRun empty = RunService(emptyDir, {}, {});
    std::printf("empty service: resident %.1f MiB\n",
                static_cast<double>(empty.residentKiB) / 1024.0);
    std::vector<std::string> firstFound;
    bool same = true;
    for (const bool reduced : {false, true}) {
        const TRun run = RunService(dataDir,
                                    reduced ? std::vector<std::string>{"--reduced-memory"}
                                            : std::vector<std::string>{},
                                    work);
        if (!run.ok || !empty.ok)
            return 1;
        int copies = 0, foundCopies = 0, wrong = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            copies += !expected[i].empty();
            foundCopies += !expected[i].empty() && run.found[i] == expected[i];
            wrong += !run.found[i].empty() && run.found[i] != expected[i];
        }
        if (reduced)
            same = run.found == firstFound;
        else
            firstFound = run.found;
        std::printf("%-13s titles %d resident %.1f MiB, %.0f bytes per title; start %.1f s; own "
                    "lookups p50 %.1f ms p99 %.1f ms per batch of %zu; copies found %d of %d, "
                    "strangers taken %d\n",
                    reduced ? "reduced" : "full rows", titles,
                    static_cast<double>(run.residentKiB) / 1024.0,
                    static_cast<double>(run.residentKiB - empty.residentKiB) * 1024.0 / titles,
                    run.startSeconds, Percentile(run.batchMs, 0.5), Percentile(run.batchMs, 0.99),
                    kWireMostLookups, foundCopies, copies, wrong);
    }
    std::printf("both modes found the same titles: %s\n", same ? "yes" : "NO");
    std::error_code error;
    std::filesystem::remove_all(root, error);
    return same ? 0 : 1;
}
