// The service's lookup of second fingerprints under load, run by hand (not part of the test run):
//
//   build/bench/lookup_bench [--titles 100000] [--clients 8] [--batches 40] [--postgres 0|1]
//                            [--keep 0|1] [--profile 0|1]
//
// Fills a fresh database (SQLite, or a throw-away PostgreSQL cluster) with `titles` titles, each
// with a second fingerprint of 948 items (two minutes, as fpcalc gives), then starts the built
// service on it and lets `clients` threads send `batches` lookups of 50 each: half of the entries
// noisy copies of stored titles (4 % of the bits flipped, shifted by up to 40 items), half never
// stored. The fingerprints follow a model of real ones, as measured on fpcalc's output of
// music-like audio: half of the items repeat the one before (sustained sound; measured 24-58 %),
// the others differ from it in 1 to 4 bits (measured 2.5-3.1 on average), so that about half of
// the items are distinct values (measured 357-517 of 948), which sets how many index terms a
// print has; distinct titles are unrelated. Prints `titles N p50 X ms p99 Y ms lookups/s Z`, how
// many copies were found and how many unrelated entries were taken for a title, the service's CPU
// per batch with the load average beside it (the clients share the machine with the service, and
// often with others), and the database size per title.
//
// --keep 1 (SQLite only) keeps the filled database in $TMPDIR/lookup-bench-keep-N and reuses it on
// the next run with the same N, so that changes of the lookup are compared on the same data
// without filling again. TMPDIR=/dev/shm keeps the fill off the disk. --profile 1 first looks
// up the first client's batches in this process, step by step, and prints where the time goes.
#include "afpcachebin_unit.h"
#include "base64_unit.h"
#include "bench_options.h"
#include "chromaprint_test_support.h"
#include "chromaprint_unit.h"
#include "postgres_cluster.h"
#include "service_process.h"
#include "service_store_unit.h"
#include "service_unit.h"
#include "webapi_documents_unit.h"

#include <httplib.h>
#include <libpq-fe.h>
#include <pugixml.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kItems = 948;

RChromaprint ModelPrint(std::mt19937& random) {
    std::bernoulli_distribution repeat(0.5);
    std::uniform_int_distribution<int> flips(1, 4);
    std::uniform_int_distribution<int> bit(0, 31);
    RChromaprint print;
    print.algorithm = 1;
    uint32_t item = static_cast<uint32_t>(random());
    for (std::size_t i = 0; i < kItems; ++i) {
        if (i != 0 && !repeat(random))
            for (int flip = flips(random); flip > 0; --flip)
                item ^= uint32_t{1} << bit(random);
        print.items.push_back(item);
    }
    return print;
}

RChromaprint Copy(const RChromaprint& print, std::mt19937& random) {
    const std::size_t shift = std::uniform_int_distribution<std::size_t>(0, 40)(random);
    return NoisyChromaprintCopy(print, 0.04, shift, static_cast<uint32_t>(random()));
}

RAFP TitleFingerprint(std::mt19937& random) {
    std::uniform_int_distribution<int> value(0, 127);
    RAFP afp;
    afp.typ = u'A';
    for (int i = 0; i < 200; ++i) {
        afp.p1.push_back(static_cast<uint8_t>(value(random)));
        afp.p2.push_back(static_cast<uint8_t>(value(random)));
    }
    afp.loaded = true;
    return afp;
}

using TClock = std::chrono::steady_clock;

// CPU seconds (user + system) a process has used so far, from /proc; 0 when unreadable.
double ProcessCpuSeconds(pid_t pid) {
    std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (file == nullptr)
        return 0;
    char line[1024] = {};
    const std::size_t length = std::fread(line, 1, sizeof(line) - 1, file);
    std::fclose(file);
    // The fields after the command name (in parentheses, which may hold spaces): utime is the
    // 12th of them, stime the 13th.
    const char* at = std::strrchr(line, ')');
    if (at == nullptr || length == 0)
        return 0;
    unsigned long long utime = 0, stime = 0;
    if (std::sscanf(at + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime,
                    &stime) != 2)
        return 0;
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double Ms(TClock::time_point from) {
    return std::chrono::duration<double, std::milli>(TClock::now() - from).count();
}

// Where one batch's time goes, looked up in this process one step after the other on a
// connection of its own (the service idles meanwhile): parsing, index terms, the index query
// alone (SQLite), candidates with their prints, the comparisons.
template <typename TBatch>
void Profile(const std::string& database, const std::filesystem::path& dataDir,
             const std::vector<TBatch>& batches) {
    auto store = OpenServiceStore(database, dataDir / TCommunityService::kDatabaseFileName, false);
    sqlite3* db = nullptr;
    if (database.empty())
        sqlite3_open_v2((dataDir / TCommunityService::kDatabaseFileName).c_str(), &db,
                        SQLITE_OPEN_READONLY, nullptr);
    double parse = 0, terms = 0, index = 0, candidates = 0, compare = 0;
    int64_t termCount = 0, asked = 0, candidateCount = 0;
    for (const TBatch& batch : batches) {
        auto at = TClock::now();
        TLookupRequest request;
        TRequestError error;
        ParseLookupRequest(batch.body, request, error);
        parse += Ms(at);
        for (const TLookupRequest::TEntry& entry : request.entries) {
            at = TClock::now();
            const std::vector<uint32_t> own = ChromaprintIndexTerms(entry.print);
            terms += Ms(at);
            termCount += static_cast<int64_t>(own.size());
            if (db != nullptr) {
                at = TClock::now();
                sqlite3_stmt* select = nullptr;
                const std::string list = ChromaprintTermList(own, '[', ']');
                sqlite3_prepare_v2(db,
                                   "SELECT fingerprint_id, count(*) AS shared FROM "
                                   "chromaprint_terms WHERE term IN (SELECT value FROM "
                                   "json_each(?)) GROUP BY fingerprint_id ORDER BY shared DESC "
                                   "LIMIT 5",
                                   -1, &select, nullptr);
                sqlite3_bind_text(select, 1, list.c_str(), -1, SQLITE_TRANSIENT);
                while (sqlite3_step(select) == SQLITE_ROW) {
                }
                sqlite3_finalize(select);
                index += Ms(at);
            }
            // As the service asks: a quarter of the terms first, the rest when they found no
            // match.
            std::vector<uint32_t> first, rest;
            ChromaprintSplitTerms(own, first, rest);
            bool matched = false;
            for (const std::vector<uint32_t>* part : {&first, &rest}) {
                if (matched)
                    break;
                asked += static_cast<int64_t>(part->size());
                at = TClock::now();
                const auto found =
                    store->ChromaprintCandidates({*part}, TCommunityService::kLookupCandidates)[0];
                candidates += Ms(at);
                candidateCount += static_cast<int64_t>(found.size());
                at = TClock::now();
                for (const auto& candidate : found)
                    matched =
                        ChromaprintMatches(ChromaprintCompare(candidate.print, entry.print)) ||
                        matched;
                compare += Ms(at);
            }
        }
    }
    if (db != nullptr)
        sqlite3_close(db);
    const double n = static_cast<double>(batches.size());
    std::printf("profile per batch of %zu (one thread): parse %.1f ms, index terms %.1f ms "
                "(%.0f per entry), index query of all terms alone %.1f ms, candidates with prints "
                "%.1f ms (%.0f terms asked, %.1f candidates per entry), compare %.1f ms\n",
                kWireMostLookups, parse / n, terms / n,
                static_cast<double>(termCount) / n / kWireMostLookups, index / n, candidates / n,
                static_cast<double>(asked) / n / kWireMostLookups,
                static_cast<double>(candidateCount) / n / kWireMostLookups, compare / n);
}

} // namespace

int main(int argc, char** argv) {
    int titles = 100000, clients = 8, batches = 40, postgres = 0, keep = 0, profile = 0;
    if (!ReadBenchOptions(argc, argv,
                          {{"--titles", &titles},
                           {"--clients", &clients},
                           {"--batches", &batches},
                           {"--postgres", &postgres},
                           {"--keep", &keep},
                           {"--profile", &profile}}) ||
        titles < 1 || clients < 1 || batches < 1 || (keep != 0 && postgres != 0)) {
        std::fprintf(stderr, "usage: lookup_bench [--titles N] [--clients N] [--batches N] "
                             "[--postgres 0|1] [--keep 0|1 (SQLite only)] [--profile 0|1]\n");
        return 2;
    }
    const std::filesystem::path root = std::filesystem::temp_directory_path() /
                                       (keep != 0 ? "lookup-bench-keep-" + std::to_string(titles)
                                                  : "lookup-bench-" + std::to_string(::getpid()));
    const std::filesystem::path dataDir = root / "data";
    std::filesystem::create_directories(dataDir);
    TPostgresCluster cluster;
    std::string database;
    std::vector<std::string> serviceArgs = {"--per-client", std::to_string(4 * clients)};
    if (postgres != 0) {
        if (!cluster.Start(false) || (database = cluster.CreateDatabase("lookup")).empty()) {
            std::fprintf(stderr, "lookup_bench: %s\n", cluster.Error().c_str());
            return 1;
        }
        serviceArgs.insert(serviceArgs.end(), {"--db", database});
    }

    // The titles, filled through the store as contributions would store them.
    std::vector<uint32_t> seeds;
    const auto fillStart = std::chrono::steady_clock::now();
    {
        auto store =
            OpenServiceStore(database, dataDir / TCommunityService::kDatabaseFileName, false);
        std::mt19937 random(1);
        // A kept database of as many titles holds exactly these (the seeds follow from 1).
        const int64_t present = store->FingerprintCount();
        const bool filled = keep != 0 && present == titles;
        if (present != 0 && !filled) {
            std::fprintf(stderr, "lookup_bench: %s holds a partial fill; remove it\n",
                         root.c_str());
            return 1;
        }
        int64_t lastSeen = 0;
        TWebAPI_Tag tags;
        tags.Title = "Title";
        for (int title = 0; title < titles; ++title) {
            const uint32_t seed = static_cast<uint32_t>(random());
            seeds.push_back(seed);
            if (filled)
                continue;
            std::mt19937 own(seed);
            const RAFP afp = TitleFingerprint(own);
            std::vector<uint8_t> record;
            TAfpCacheBin::afptoafpcacheentry(kAfpRevisionWritten, afp, record);
            bool created = false;
            const TServiceStore::TMatch stored = store->Contribute(
                lastSeen, [](const TServiceStore::TChange&) {},
                [] { return std::optional<TServiceStore::TMatch>(); }, afp,
                static_cast<uint8_t>(kAfpRevisionWritten), record, tags, ServiceVoter("", "bench"),
                created);
            store->KeepChromaprint(stored.id, ModelPrint(own));
            if ((title + 1) % 10000 == 0)
                std::fprintf(stderr, "filled %d\n", title + 1);
        }
    }
    const double fillSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - fillStart).count();
    // A service that has run a while has its statistics; right after a bulk fill the planner
    // has none, and autovacuum would gather them in the middle of the measurement.
    if (postgres != 0) {
        PGconn* connection = PQconnectdb(database.c_str());
        PQclear(PQexec(connection, "VACUUM ANALYZE"));
        PQfinish(connection);
    }
    const std::filesystem::path program = TServiceProcess::BenchProgram();
    TServiceProcess service;
    if (!service.Start(dataDir, serviceArgs, std::chrono::seconds(600), program)) {
        std::fprintf(stderr, "lookup_bench: %s\n", service.Error().c_str());
        return 1;
    }

    // Every batch is made before the clock starts: making the fingerprints costs about as much
    // as looking them up, and the clients share the cores with the service.
    struct TBatch {
        std::string body;
        std::vector<bool> isCopy;
    };
    std::vector<std::vector<TBatch>> work(static_cast<std::size_t>(clients));
    for (int c = 0; c < clients; ++c) {
        std::mt19937 random(1000 + static_cast<uint32_t>(c));
        for (int b = 0; b < batches; ++b) {
            TBatch batch;
            batch.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><remoteapi>";
            for (std::size_t e = 0; e < kWireMostLookups; ++e) {
                RChromaprint print;
                if (e % 2 == 0) {
                    std::mt19937 own(seeds[std::uniform_int_distribution<std::size_t>(
                        0, seeds.size() - 1)(random)]);
                    TitleFingerprint(own);
                    print = Copy(ModelPrint(own), random);
                } else {
                    print = ModelPrint(random);
                }
                batch.isCopy.push_back(e % 2 == 0);
                batch.body += "<LOOKUP id=\"" + std::to_string(e) + "\">" +
                              Base64Encode(ChromaprintToBytes(print)) + "</LOOKUP>";
            }
            batch.body += "</remoteapi>";
            work[static_cast<std::size_t>(c)].push_back(std::move(batch));
        }
    }
    if (profile != 0)
        Profile(database, dataDir, work[0]);

    std::mutex lock;
    std::vector<double> latencies;
    double firstBatches = 0;
    std::atomic<int64_t> found{0}, copies{0}, wrong{0}, failed{0};
    // A service that has just started opens its connections and reads its pages first: one batch
    // from every client at once warms it up, timed on its own.
    {
        std::vector<std::thread> warming;
        for (int c = 0; c < clients; ++c)
            warming.emplace_back([&, c] {
                httplib::Client client("127.0.0.1", service.Port());
                client.set_read_timeout(60, 0);
                const auto sent = std::chrono::steady_clock::now();
                const auto answer =
                    client.Post("/api/v2/getAFPLookup.php",
                                work[static_cast<std::size_t>(c)].front().body, "text/xml");
                const double ms = std::chrono::duration<double, std::milli>(
                                      std::chrono::steady_clock::now() - sent)
                                      .count();
                if (!answer || answer->status != 200)
                    ++failed;
                std::lock_guard guard(lock);
                firstBatches += ms;
            });
        for (std::thread& thread : warming)
            thread.join();
    }
    const double serviceCpuBefore = ProcessCpuSeconds(service.Pid());
    double loadBefore[3] = {};
    ::getloadavg(loadBefore, 3);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", service.Port());
            client.set_read_timeout(60, 0);
            for (const TBatch& batch : work[static_cast<std::size_t>(c)]) {
                const std::string& body = batch.body;
                const std::vector<bool>& isCopy = batch.isCopy;
                const auto sent = std::chrono::steady_clock::now();
                const auto answer = client.Post("/api/v2/getAFPLookup.php", body, "text/xml");
                const double ms = std::chrono::duration<double, std::milli>(
                                      std::chrono::steady_clock::now() - sent)
                                      .count();
                if (!answer || answer->status != 200) {
                    ++failed;
                    continue;
                }
                pugi::xml_document document;
                document.load_string(answer->body.c_str());
                copies += kWireMostLookups / 2;
                for (const pugi::xml_node& result :
                     document.child("remoteapi").children(kWireResult)) {
                    const auto id = static_cast<std::size_t>(result.attribute("id").as_int());
                    if (id < isCopy.size() && isCopy[id])
                        ++found;
                    else
                        ++wrong;
                }
                std::lock_guard guard(lock);
                latencies.push_back(ms);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double serviceCpu = ProcessCpuSeconds(service.Pid()) - serviceCpuBefore;
    double load[3] = {};
    ::getloadavg(load, 3);
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double share) {
        return latencies.empty()
                   ? 0.0
                   : latencies[std::min(latencies.size() - 1,
                                        static_cast<std::size_t>(share * latencies.size()))];
    };
    std::printf("titles %d p50 %.1f ms p99 %.1f ms lookups/s %.0f\n", titles, at(0.5), at(0.99),
                static_cast<double>(latencies.size() * kWireMostLookups) / seconds);
    std::printf("p90 %.1f ms max %.1f ms; the untimed first batch of each client (the service "
                "cold) %.1f ms on average\n",
                at(0.9), latencies.empty() ? 0.0 : latencies.back(), firstBatches / clients);
    std::printf("copies found %lld of %lld, unrelated taken for a title %lld, failed batches %lld, "
                "fill %.0f s\n",
                static_cast<long long>(found.load()), static_cast<long long>(copies.load()),
                static_cast<long long>(wrong.load()), static_cast<long long>(failed.load()),
                fillSeconds);
    std::printf("wall %.1f s, service CPU %.1f s (%.1f ms per batch), load average %.2f before, "
                "%.2f after, %u cores\n",
                seconds, serviceCpu,
                latencies.empty() ? 0.0
                                  : 1000.0 * serviceCpu / static_cast<double>(latencies.size()),
                loadBefore[0], load[0], std::thread::hardware_concurrency());
    if (postgres == 0) {
        std::uintmax_t bytes = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dataDir))
            if (entry.path().filename().string().starts_with(TCommunityService::kDatabaseFileName))
                bytes += entry.file_size();
        std::printf("database %.0f bytes per title (SQLite with its WAL)\n",
                    static_cast<double>(bytes) / titles);
    } else if (PGconn* connection = PQconnectdb(database.c_str());
               PQstatus(connection) == CONNECTION_OK) {
        PGresult* size = PQexec(connection, "SELECT pg_database_size(current_database())");
        if (PQresultStatus(size) == PGRES_TUPLES_OK && PQntuples(size) == 1)
            std::printf("database %.0f bytes per title (PostgreSQL, with its indexes)\n",
                        std::strtod(PQgetvalue(size, 0, 0), nullptr) / titles);
        PQclear(size);
        PQfinish(connection);
    }
    service.Stop();
    std::error_code ignored;
    if (keep == 0)
        std::filesystem::remove_all(root, ignored);
    return failed.load() == 0 ? 0 : 1;
}
