// The service's lookup of second fingerprints under load, run by hand (not part of the test run):
//
//   build/bench/lookup_bench [--titles 100000] [--clients 8] [--more-clients 0] [--batches 40]
//                            [--postgres 0|1] [--instances 1] [--keep 0|1] [--profile 0|1]
//
// Fills a fresh database (SQLite, or a throw-away PostgreSQL cluster tuned as a server of its own
// would be) with `titles` titles, each with our fingerprint of four minutes and a second
// fingerprint of 948 items (two minutes, as fpcalc gives), then starts `instances` of the built
// service on it (more than one: PostgreSQL only, each with a data directory of its own) and lets
// `clients` threads send `batches` lookups of 50 each, client c to instance c % instances, as a
// load balancer in front of them would spread them; with --more-clients N the same again with N
// clients. Half of the entries are noisy copies of stored titles (4 % of the bits flipped,
// shifted by up to 40 items), half never stored. The fingerprints follow a model of real ones, as
// measured on fpcalc's output of music-like audio: half of the items repeat the one before
// (sustained sound; measured 24-58 %), the others differ from it in 1 to 4 bits (measured 2.5-3.1
// on average), so that about half of the items are distinct values (measured 357-517 of 948),
// which sets how many index terms a print has; distinct titles are unrelated. SQLite is filled
// one contribution after the other, PostgreSQL through the store's import (one transaction).
// Prints each instance's start-up time and resident memory, `titles N p50 X ms p99 Y ms
// lookups/s Z`, how many copies were found and how many unrelated entries were taken for a
// title, the services' CPU per batch with the load average beside it (the clients share the
// machine with the services, and often with others), and the database size per title.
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
#include "service_bench_support.h"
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
    // Four minutes of readings, as a title of a real library has on average: its record in a
    // cache file then costs about 1.7 KB, as real titles do.
    for (int i = 0; i < 960; ++i) {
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

// A community of synthetic titles handed to the store's import row by row, as a migration
// hands an SQLite file's: far quicker than one contribution after the other into PostgreSQL.
// The titles are those the contributions would have stored (the same seeds).
void ExportTitles(const std::vector<uint32_t>& seeds, const TServiceStore::TCommunitySink& sink) {
    const int64_t created = ServiceNowMilliseconds();
    const auto titleOf = [](uint32_t seed, std::mt19937& own) {
        own.seed(seed);
        return TitleFingerprint(own);
    };
    std::mt19937 own;
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        const RAFP afp = titleOf(seeds[i], own);
        TServiceStore::TFingerprintRow row;
        row.id = static_cast<int64_t>(i) + 1;
        row.fguid = NewServiceIdentifier();
        row.typ = std::string(1, static_cast<char>(afp.typ));
        row.revision = static_cast<uint8_t>(kAfpRevisionWritten);
        row.p1 = afp.p1;
        row.p2 = afp.p2;
        row.record = PublishedRecord(row.fguid, static_cast<uint8_t>(kAfpRevisionWritten), afp);
        row.created = created;
        sink.fingerprint(row);
        if ((i + 1) % 100000 == 0)
            std::fprintf(stderr, "fingerprints %zu\n", i + 1);
    }
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        TServiceStore::TTagSetRow row;
        row.id = static_cast<int64_t>(i) + 1;
        row.fingerprintId = row.id;
        row.tguid = NewServiceIdentifier();
        row.title = "Title";
        row.votes = 1;
        row.created = created;
        sink.tagSet(row);
    }
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        titleOf(seeds[i], own);
        sink.chromaprint(static_cast<int64_t>(i) + 1, ChromaprintToBytes(ModelPrint(own)));
        if ((i + 1) % 100000 == 0)
            std::fprintf(stderr, "second fingerprints %zu\n", i + 1);
    }
}

struct TBatch {
    std::string body;
    std::vector<bool> isCopy;
};

// Each client's batches, made before the clock starts: making the fingerprints costs about as
// much as looking them up, and the clients share the cores with the service.
std::vector<std::vector<TBatch>> MakeBatches(const std::vector<uint32_t>& seeds, int clients,
                                             int batches) {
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
    return work;
}

// `clients` threads send their batches back to back, client c to instance c % instances (as a
// load balancer in front of them would spread them); prints the figures.
bool Measure(const std::vector<uint32_t>& seeds, std::vector<TServiceProcess>& instances,
             int clients, int batches) {
    const std::vector<std::vector<TBatch>> work = MakeBatches(seeds, clients, batches);
    const auto portOf = [&](int c) {
        return instances[static_cast<std::size_t>(c) % instances.size()].Port();
    };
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
                httplib::Client client("127.0.0.1", portOf(c));
                client.set_read_timeout(60, 0);
                const auto sent = std::chrono::steady_clock::now();
                const auto answer =
                    client.Post("/api/v2/getAFPLookup.php",
                                work[static_cast<std::size_t>(c)].front().body, "text/xml");
                const double ms = Ms(sent);
                if (!answer || answer->status != 200)
                    ++failed;
                std::lock_guard guard(lock);
                firstBatches += ms;
            });
        for (std::thread& thread : warming)
            thread.join();
    }
    const auto serviceCpu = [&] {
        double seconds = 0;
        for (const TServiceProcess& instance : instances)
            seconds += ProcessCpuSeconds(instance.Pid());
        return seconds;
    };
    const double serviceCpuBefore = serviceCpu();
    double loadBefore[3] = {};
    ::getloadavg(loadBefore, 3);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", portOf(c));
            client.set_read_timeout(60, 0);
            for (const TBatch& batch : work[static_cast<std::size_t>(c)]) {
                const auto sent = std::chrono::steady_clock::now();
                const auto answer = client.Post("/api/v2/getAFPLookup.php", batch.body, "text/xml");
                const double ms = Ms(sent);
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
                    if (id < batch.isCopy.size() && batch.isCopy[id])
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
    const double cpu = serviceCpu() - serviceCpuBefore;
    double load[3] = {};
    ::getloadavg(load, 3);
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double share) {
        return latencies.empty()
                   ? 0.0
                   : latencies[std::min(latencies.size() - 1,
                                        static_cast<std::size_t>(share * latencies.size()))];
    };
    std::printf("clients %d instances %zu\n", clients, instances.size());
    std::printf("titles %zu p50 %.1f ms p99 %.1f ms lookups/s %.0f\n", seeds.size(), at(0.5),
                at(0.99), static_cast<double>(latencies.size() * kWireMostLookups) / seconds);
    std::printf("p90 %.1f ms max %.1f ms; the untimed first batch of each client (the service "
                "cold) %.1f ms on average\n",
                at(0.9), latencies.empty() ? 0.0 : latencies.back(), firstBatches / clients);
    std::printf("copies found %lld of %lld, unrelated taken for a title %lld, failed batches "
                "%lld\n",
                static_cast<long long>(found.load()), static_cast<long long>(copies.load()),
                static_cast<long long>(wrong.load()), static_cast<long long>(failed.load()));
    std::printf("wall %.1f s, service CPU %.1f s (%.1f ms per batch), load average %.2f before, "
                "%.2f after, %u cores\n",
                seconds, cpu,
                latencies.empty() ? 0.0 : 1000.0 * cpu / static_cast<double>(latencies.size()),
                loadBefore[0], load[0], std::thread::hardware_concurrency());
    std::fflush(stdout);
    return failed.load() == 0;
}

} // namespace

int main(int argc, char** argv) {
    int titles = 100000, clients = 8, moreClients = 0, batches = 40, postgres = 0,
        instanceCount = 1, keep = 0, profile = 0;
    if (!ReadBenchOptions(argc, argv,
                          {{"--titles", &titles},
                           {"--clients", &clients},
                           {"--more-clients", &moreClients},
                           {"--batches", &batches},
                           {"--postgres", &postgres},
                           {"--instances", &instanceCount},
                           {"--keep", &keep},
                           {"--profile", &profile}}) ||
        titles < 1 || clients < 1 || moreClients < 0 || batches < 1 || instanceCount < 1 ||
        (keep != 0 && postgres != 0) || (instanceCount > 1 && postgres == 0)) {
        std::fprintf(stderr, "usage: lookup_bench [--titles N] [--clients N] [--more-clients N] "
                             "[--batches N] [--postgres 0|1] [--instances N (PostgreSQL only)] "
                             "[--keep 0|1 (SQLite only)] [--profile 0|1]\n");
        return 2;
    }
    const std::filesystem::path root = std::filesystem::temp_directory_path() /
                                       (keep != 0 ? "lookup-bench-keep-" + std::to_string(titles)
                                                  : "lookup-bench-" + std::to_string(::getpid()));
    const std::filesystem::path dataDir = root / "data";
    std::filesystem::create_directories(dataDir);
    TPostgresCluster cluster;
    std::string database;
    std::vector<std::string> serviceArgs = {"--per-client",
                                            std::to_string(4 * std::max(clients, moreClients))};
    if (postgres != 0) {
        // Tuned as a server of its own would be: a quarter of the memory for PostgreSQL's
        // buffers (at most 8 GB), the rest for the system's file cache. More settings (for
        // example auto_explain's) come from $LOOKUP_BENCH_PG_SETTINGS.
        const long long memoryMb = static_cast<long long>(::sysconf(_SC_PHYS_PAGES)) *
                                   ::sysconf(_SC_PAGESIZE) / (1024 * 1024);
        std::string settings =
            "-c shared_buffers=" + std::to_string(std::min(memoryMb / 4, 8192LL)) +
            "MB -c effective_cache_size=" + std::to_string(memoryMb / 2) + "MB";
        if (const char* more = std::getenv("LOOKUP_BENCH_PG_SETTINGS"))
            settings += std::string(" ") + more;
        std::printf("PostgreSQL settings: %s\n", settings.c_str());
        if (!cluster.Start(false, settings) ||
            (database = cluster.CreateDatabase("lookup")).empty()) {
            std::fprintf(stderr, "lookup_bench: %s\n", cluster.Error().c_str());
            return 1;
        }
        serviceArgs.insert(serviceArgs.end(), {"--db", database});
    }

    std::vector<uint32_t> seeds;
    {
        std::mt19937 random(1);
        for (int title = 0; title < titles; ++title)
            seeds.push_back(static_cast<uint32_t>(random()));
    }
    const auto fillStart = std::chrono::steady_clock::now();
    {
        auto store =
            OpenServiceStore(database, dataDir / TCommunityService::kDatabaseFileName, false);
        // A kept database of as many titles holds exactly these (the seeds follow from 1).
        const int64_t present = store->FingerprintCount();
        const bool filled = keep != 0 && present == titles;
        if (present != 0 && !filled) {
            std::fprintf(stderr, "lookup_bench: %s holds a partial fill; remove it\n",
                         root.c_str());
            return 1;
        }
        if (postgres != 0) {
            const TServiceStore::TImportReport report = store->Import(
                [&seeds](const TServiceStore::TCommunitySink& sink) { ExportTitles(seeds, sink); });
            if (report.Skipped() != 0) {
                std::fprintf(stderr, "lookup_bench: the import refused %lld rows: %s\n",
                             static_cast<long long>(report.Skipped()),
                             report.reasons.empty() ? "" : report.reasons.front().c_str());
                return 1;
            }
        } else if (!filled) {
            // Through the store as contributions would store them.
            int64_t lastSeen = 0;
            TWebAPI_Tag tags;
            tags.Title = "Title";
            for (int title = 0; title < titles; ++title) {
                std::mt19937 own(seeds[static_cast<std::size_t>(title)]);
                const TServiceStore::TMatch stored =
                    ContributeTitle(*store, TitleFingerprint(own), tags, lastSeen);
                store->KeepChromaprint(stored.id, ModelPrint(own));
                if ((title + 1) % 10000 == 0)
                    std::fprintf(stderr, "filled %d\n", title + 1);
            }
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
    std::printf("fill %.0f s\n", fillSeconds);

    // Each instance with a data directory of its own, on the one database.
    std::vector<TServiceProcess> instances(static_cast<std::size_t>(instanceCount));
    for (std::size_t i = 0; i < instances.size(); ++i) {
        const std::filesystem::path own =
            i == 0 ? dataDir : root / ("data" + std::to_string(i + 1));
        std::filesystem::create_directories(own);
        const auto started = std::chrono::steady_clock::now();
        if (!instances[i].Start(own, serviceArgs, std::chrono::seconds(1800),
                                TServiceProcess::BenchProgram())) {
            std::fprintf(stderr, "lookup_bench: %s\n", instances[i].Error().c_str());
            return 1;
        }
        std::printf("instance %zu started in %.1f s, resident %.0f MB\n", i + 1,
                    Ms(started) / 1000.0, ResidentBytes(instances[i].Pid()) / 1e6);
    }
    std::fflush(stdout);
    if (profile != 0)
        Profile(database, dataDir, MakeBatches(seeds, 1, batches)[0]);

    bool ok = Measure(seeds, instances, clients, batches);
    if (moreClients != 0)
        ok = Measure(seeds, instances, moreClients, batches) && ok;
    for (std::size_t i = 0; i < instances.size(); ++i) {
        const double resident = ResidentBytes(instances[i].Pid());
        std::printf("instance %zu resident %.0f MB, %.0f bytes per title\n", i + 1, resident / 1e6,
                    resident / titles);
    }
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
    for (TServiceProcess& instance : instances)
        instance.Stop();
    std::error_code ignored;
    if (keep == 0)
        std::filesystem::remove_all(root, ignored);
    return ok ? 0 : 1;
}
