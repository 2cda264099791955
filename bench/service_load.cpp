// Load program for verocantine-service, run by hand (not part of the test run):
//
//   build/bench/service_load [--clients 16] [--requests 5000] [--kill-after-ms 1500]
//                            [--backend sqlite|postgresql] [--instances N] [--limits 1]
//
// Starts the built service on 127.0.0.1 with a fresh data directory (sqlite, one instance) or
// --instances instances (default 2) on one database of a throw-away PostgreSQL cluster (durable:
// fsync on), and drives it with the client's request documents (one kept-alive connection per
// client thread; client c talks to instance c mod N, as behind a load balancer):
//   1. mixed: every client sends `requests` requests, in turn A (contribution of one of 64 known
//      fingerprints), U (update, no vote) and R (rating); afterwards the database must hold every
//      acknowledged vote, rating and observation, and no request may have failed;
//   1b. other recordings: A requests whose fingerprints differ a little from the known ones, so
//      that each goes through the comparison table's search;
//   2. updates: every client sends `requests` U requests; requests per second and latencies;
//   3. kill: the clients send A, U2 and R until the (last) instance is killed with SIGKILL; every
//      acknowledged vote and rating must be in the database (requests in flight at the kill may or
//      may not be): after a restart (SQLite), or at once while the other instances carry on.
// The fair-use limits are off unless --limits 1 sets them so high that no request is refused: then
// every request passes through them, which shows what they cost.
// Prints the figures and exits 1 when a check failed.
#include "afpcachebin_unit.h"
#include "base64_unit.h"
#include "postgres_cluster.h"
#include "service_process.h"
#include "service_store_unit.h"
#include "service_unit.h"
#include "webapi_documents_unit.h"
#include "webapi_unit.h"

#include <httplib.h>
#include <pugixml.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

struct TOptions {
    int clients = 16;
    int requests = 5000;
    int killAfterMs = 1500;
    bool postgres = false;
    int instances = 1;
    bool limits = false;
};

// One client: a kept-alive connection to one instance.
struct TClient {
    explicit TClient(int port) : http("127.0.0.1", port) {
        http.set_keep_alive(true);
        http.set_tcp_nodelay(true); // head and body go out as two writes
        http.set_read_timeout(30, 0);
    }
    httplib::Client http;
};

// Posts a getAFPTag.php document; the answer's FGUID, empty when the request failed.
std::string Post(TClient& client, pugi::xml_document& document) {
    std::ostringstream body;
    document.save(body, "", pugi::format_raw);
    const auto answer = client.http.Post("/api/v2/getAFPTag.php", body.str(), "text/xml");
    if (!answer || answer->status != 200) {
        // The first failure's reason, for the report.
        static std::atomic<bool> told{false};
        if (!told.exchange(true))
            std::fprintf(stderr, "service_load: first failed request: %s\n",
                         answer ? ("HTTP " + std::to_string(answer->status) + " " +
                                   answer->body.substr(0, 200))
                                      .c_str()
                                : httplib::to_string(answer.error()).c_str());
        return {};
    }
    pugi::xml_document parsed;
    if (!parsed.load_string(answer->body.c_str()))
        return {};
    return ChildText(parsed.document_element(), kWireFGUID);
}

struct TKnownTitle {
    RAFP afp;
    std::vector<uint8_t> record;
    std::string fguid;
    std::string tguid;
};

RAFP RandomFingerprint(uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(0, 127);
    RAFP afp;
    afp.typ = u'A';
    for (int i = 0; i < 480; ++i) { // two minutes of audio
        afp.p1.push_back(static_cast<uint8_t>(value(random)));
        afp.p2.push_back(static_cast<uint8_t>(value(random)));
    }
    afp.loaded = true;
    return afp;
}

TWebAPI_Tag TitleTags(int title) {
    TWebAPI_Tag tag;
    tag.Title = "Title " + std::to_string(title);
    tag.Artist = "Artist " + std::to_string(title % 7);
    tag.Album = "Album";
    tag.Track = title % 12 + 1;
    tag.Year = 1990 + title % 30;
    tag.Genre = "Pop";
    return tag;
}

// Acknowledged requests of one client.
struct TCounts {
    int64_t adds = 0;
    int64_t updates = 0;
    int64_t editedUpdates = 0;
    int64_t ratings = 0;
    int64_t failed = 0;
    std::vector<double> latencies; // milliseconds
    void Add(const TCounts& other) {
        adds += other.adds;
        updates += other.updates;
        editedUpdates += other.editedUpdates;
        ratings += other.ratings;
        failed += other.failed;
        latencies.insert(latencies.end(), other.latencies.begin(), other.latencies.end());
    }
};

double Percentile(std::vector<double> values, double share) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(share * values.size()))];
}

// Another recording of the same title: every value moved by up to +-8.
std::vector<uint8_t> OtherRecording(const TKnownTitle& known, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> shift(-8, 8);
    RAFP afp = known.afp;
    for (auto* values : {&afp.p1, &afp.p2})
        for (uint8_t& value : *values)
            value = static_cast<uint8_t>(std::clamp(value + shift(random), 0, 127));
    std::vector<uint8_t> record;
    TAfpCacheBin::afptoafpcacheentry(u'6', afp, record);
    return record;
}

// Every request comes from an installation of its own, as from a crowd of users: the service
// counts one vote per installation and title and one rating per installation and tag set.
std::atomic<uint64_t> gInstallations{0};

// 'A', 'U', 'E' (U2) or 'R' for known title `title`, 'O' a contribution of another recording of
// it; true when acknowledged.
bool Send(TClient& client, char kind, const TKnownTitle& known, int title, TCounts& counts,
          uint32_t seed) {
    const auto start = TClock::now();
    pugi::xml_document document;
    const pugi::xml_node root = NewWireDocument(document, kWireRemoteAPI);
    AppendTextElement(root, kWireUserId, "LOAD" + std::to_string(gInstallations.fetch_add(1)));
    bool ok = false;
    if (kind == 'A' || kind == 'O') {
        AppendTextElement(root, kWireFunction, kWireFunctionAdd);
        AppendTextElement(root, kWireAFPPart,
                          Base64Encode(kind == 'A' ? known.record : OtherRecording(known, seed)));
        AppendTagElements(root, TitleTags(title));
        ok = Post(client, document) == known.fguid;
        counts.adds += ok;
    } else if (kind == 'U' || kind == 'E') {
        AppendTextElement(root, kWireFunction,
                          kind == 'U' ? kWireFunctionUpdate : kWireFunctionUpdateEdited);
        AppendTextElement(root, kWireFGUID, known.fguid);
        AppendTagElements(root, TitleTags(title + 1000));
        ok = Post(client, document) == known.fguid;
        (kind == 'U' ? counts.updates : counts.editedUpdates) += ok;
    } else {
        AppendTextElement(root, kWireFunction, kWireFunctionRate);
        AppendTextElement(root, kWireFGUID, known.fguid);
        AppendTextElement(root, kWireTGUID, known.tguid);
        ok = Post(client, document) == known.fguid;
        counts.ratings += ok;
    }
    counts.latencies.push_back(
        std::chrono::duration<double, std::milli>(TClock::now() - start).count());
    counts.failed += !ok;
    return ok;
}

std::string gDatabase; // empty: the SQLite file in the data directory

TServiceStore::TTotals Totals(const std::filesystem::path& dataDir) {
    return OpenServiceStore(gDatabase, dataDir / TCommunityService::kDatabaseFileName, false)
        ->Totals();
}

bool Check(bool condition, const std::string& what) {
    std::printf("  %-60s %s\n", what.c_str(), condition ? "ok" : "FAILED");
    return condition;
}

} // namespace

int main(int argc, char** argv) {
    TOptions options;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--clients") == 0)
            options.clients = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--requests") == 0)
            options.requests = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--kill-after-ms") == 0)
            options.killAfterMs = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--backend") == 0)
            options.postgres = std::strcmp(argv[i + 1], "postgresql") == 0;
        else if (std::strcmp(argv[i], "--instances") == 0)
            options.instances = std::clamp(std::atoi(argv[i + 1]), 1, 8);
        else if (std::strcmp(argv[i], "--limits") == 0)
            options.limits = std::atoi(argv[i + 1]) != 0;
    }
    bool instancesGiven = false;
    for (int i = 1; i < argc; ++i)
        instancesGiven = instancesGiven || std::strcmp(argv[i], "--instances") == 0;
    if (!options.postgres)
        options.instances = 1; // one process owns an SQLite file
    else if (!instancesGiven)
        options.instances = 2;
    const std::filesystem::path program = TServiceProcess::BenchProgram();
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("service-load-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);

    TPostgresCluster cluster;
    // All clients come from one address (as through a load balancer); a client that reconnects
    // holds its old connection for a moment.
    std::vector<std::string> serviceArgs = {"--per-client", std::to_string(2 * options.clients)};
    if (options.postgres) {
        if (!cluster.Start(true)) {
            std::fprintf(stderr, "service_load: %s\n", cluster.Error().c_str());
            return 1;
        }
        gDatabase = cluster.CreateDatabase("load");
        if (gDatabase.empty()) {
            std::fprintf(stderr, "service_load: %s\n", cluster.Error().c_str());
            return 1;
        }
        serviceArgs.insert(serviceArgs.end(), {"--db", gDatabase});
    }
    std::vector<std::unique_ptr<TServiceProcess>> instances;
    for (int n = 0; n < options.instances; ++n) {
        instances.push_back(std::make_unique<TServiceProcess>());
        const std::filesystem::path dataDir = root / ("data" + std::to_string(n));
        if (options.limits) {
            std::filesystem::create_directories(dataDir);
            std::FILE* ini = std::fopen((dataDir / "service.ini").c_str(), "w");
            if (ini != nullptr) {
                std::fputs("[limits]\nrequests_per_minute=1000000000\n"
                           "contributions_per_minute=1000000000\n"
                           "lookups_per_minute=1000000000\n",
                           ini);
                std::fclose(ini);
            }
            instances.back()->highLimits = false;
        }
        if (!instances.back()->Start(dataDir, serviceArgs, std::chrono::seconds(30), program)) {
            std::fprintf(stderr, "service_load: %s\n", instances.back()->Error().c_str());
            return 1;
        }
        std::printf("service %s\n", instances.back()->BaseURL().c_str());
    }
    TServiceProcess& service = *instances.back(); // the one killed in the last phase
    const std::filesystem::path dataDir = root / ("data" + std::to_string(options.instances - 1));
    TWebAPI::SetBaseURL(instances.front()->BaseURL());
    std::printf("%s, %d instance(s), %d clients x %d requests\n",
                options.postgres ? "PostgreSQL" : "SQLite", options.instances, options.clients,
                options.requests);
    bool allOk = true;

    // 64 titles the clients work on, contributed through the real client.
    std::vector<TKnownTitle> titles(64);
    {
        TWebAPI api;
        for (std::size_t t = 0; t < titles.size(); ++t) {
            titles[t].afp = RandomFingerprint(static_cast<uint32_t>(t + 1));
            TAfpCacheBin::afptoafpcacheentry(u'6', titles[t].afp, titles[t].record);
            TWebAPI_Add add;
            add.AFPpart = titles[t].record;
            add.Tag = TitleTags(static_cast<int>(t));
            if (!api.getAFPTag_Add(add)) {
                std::fprintf(stderr, "service_load: seeding failed: %s\n",
                             api.ErrorMessage().c_str());
                return 1;
            }
            titles[t].fguid = add.retFGUID;
            titles[t].tguid = add.retTGUID;
        }
    }
    const TServiceStore::TTotals seeded = Totals(dataDir);

    std::vector<int> ports;
    for (const auto& instance : instances)
        ports.push_back(instance->Port());
    const auto runClients = [&](const std::string& pattern, int requests,
                                const std::atomic<bool>* stop) {
        std::vector<TCounts> perClient(static_cast<std::size_t>(options.clients));
        std::vector<std::thread> threads;
        for (int c = 0; c < options.clients; ++c)
            threads.emplace_back([&, c] {
                // Client c talks to instance c mod N; the ports are read before the kill.
                TClient api(ports[static_cast<std::size_t>(c % options.instances)]);
                TCounts& counts = perClient[static_cast<std::size_t>(c)];
                counts.latencies.reserve(static_cast<std::size_t>(requests));
                for (int r = 0; r < requests; ++r) {
                    if (stop != nullptr && stop->load())
                        break;
                    const int title = (c * 7 + r) % static_cast<int>(titles.size());
                    const char kind = pattern[static_cast<std::size_t>(r) % pattern.size()];
                    const auto seed = static_cast<uint32_t>(c * requests + r);
                    if (!Send(api, kind, titles[static_cast<std::size_t>(title)], title, counts,
                              seed) &&
                        stop != nullptr)
                        break; // the service is gone
                }
            });
        for (std::thread& thread : threads)
            thread.join();
        TCounts total;
        for (const TCounts& counts : perClient)
            total.Add(counts);
        return total;
    };

    // 1. Mixed load.
    {
        const auto start = TClock::now();
        const TCounts mixed = runClients("AUR", options.requests, nullptr);
        const double seconds = std::chrono::duration<double>(TClock::now() - start).count();
        const TServiceStore::TTotals totals = Totals(dataDir);
        std::printf("mixed A/U/R: %lld requests in %.2f s = %.0f/s, p50 %.2f ms, p99 %.2f ms\n",
                    static_cast<long long>(mixed.latencies.size()), seconds,
                    mixed.latencies.size() / seconds, Percentile(mixed.latencies, 0.5),
                    Percentile(mixed.latencies, 0.99));
        allOk &=
            Check(mixed.failed == 0, "no failed request (" + std::to_string(mixed.failed) + ")");
        allOk &= Check(totals.votes == seeded.votes + mixed.adds,
                       "every contribution counted as a vote (" + std::to_string(mixed.adds) + ")");
        allOk &= Check(totals.rating == seeded.rating + mixed.ratings,
                       "every rating counted (" + std::to_string(mixed.ratings) + ")");
        allOk &= Check(totals.observations ==
                           seeded.observations + mixed.adds + mixed.updates + mixed.ratings,
                       "every A, U and R logged");
        allOk &= Check(totals.fingerprints == seeded.fingerprints,
                       "contributions of known titles attached, no new fingerprint");
    }

    // 1b. Contributions of other recordings: each is matched by the comparison table.
    {
        const TServiceStore::TTotals before = Totals(dataDir);
        const int requests = std::max(1, options.requests / 5);
        const auto start = TClock::now();
        const TCounts others = runClients("O", requests, nullptr);
        const double seconds = std::chrono::duration<double>(TClock::now() - start).count();
        const TServiceStore::TTotals totals = Totals(dataDir);
        std::printf("other recordings (A, matched by comparison): %lld in %.2f s = %.0f/s, p50 "
                    "%.2f ms, p99 %.2f ms\n",
                    static_cast<long long>(others.latencies.size()), seconds,
                    others.latencies.size() / seconds, Percentile(others.latencies, 0.5),
                    Percentile(others.latencies, 0.99));
        allOk &= Check(others.failed == 0, "every one attached to its title");
        allOk &= Check(totals.votes == before.votes + others.adds, "every one counted as a vote");
        allOk &= Check(totals.fingerprints == before.fingerprints, "no new fingerprint");
    }

    // 2. Update throughput.
    {
        const auto start = TClock::now();
        const TCounts updates = runClients("U", options.requests, nullptr);
        const double seconds = std::chrono::duration<double>(TClock::now() - start).count();
        std::printf("updates: %lld in %.2f s = %.0f/s, p50 %.2f ms, p99 %.2f ms (goal: SQLite >= "
                    "2000/s, p99 < 20 ms; PostgreSQL >= 1500/s, p99 < 30 ms)\n",
                    static_cast<long long>(updates.latencies.size()), seconds,
                    updates.latencies.size() / seconds, Percentile(updates.latencies, 0.5),
                    Percentile(updates.latencies, 0.99));
        allOk &= Check(updates.failed == 0, "no failed update");
    }

    // 3. SIGKILL during load.
    {
        const TServiceStore::TTotals before = Totals(dataDir);
        std::atomic<bool> stop{false};
        TCounts acknowledged;
        std::thread load([&] { acknowledged = runClients("AER", 1 << 30, &stop); });
        std::this_thread::sleep_for(std::chrono::milliseconds(options.killAfterMs));
        service.Kill();
        // With several instances the others carry on until the clients stop.
        if (options.instances > 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        stop.store(true);
        load.join();
        if (options.instances == 1 &&
            !service.Start(dataDir, serviceArgs, std::chrono::seconds(60), program)) {
            std::fprintf(stderr, "service_load: restart failed: %s\n", service.Error().c_str());
            return 1;
        }
        const TServiceStore::TTotals after = Totals(dataDir);
        const int64_t ackVotes = acknowledged.adds + acknowledged.editedUpdates;
        // At most one request per client of the killed instance.
        const int64_t inFlight = options.clients;
        std::printf("kill after %d ms: %lld acknowledged (A %lld, U2 %lld, R %lld), %lld cut off\n",
                    options.killAfterMs, static_cast<long long>(ackVotes + acknowledged.ratings),
                    static_cast<long long>(acknowledged.adds),
                    static_cast<long long>(acknowledged.editedUpdates),
                    static_cast<long long>(acknowledged.ratings),
                    static_cast<long long>(acknowledged.failed));
        allOk &= Check(after.votes >= before.votes + ackVotes &&
                           after.votes <= before.votes + ackVotes + inFlight,
                       "every acknowledged vote present after restart");
        allOk &= Check(after.rating >= before.rating + acknowledged.ratings &&
                           after.rating <= before.rating + acknowledged.ratings + inFlight,
                       "every acknowledged rating present after restart");
        allOk &= Check(after.fingerprints == before.fingerprints, "fingerprints unchanged");
    }

    for (auto& instance : instances)
        instance->Stop();
    cluster.Stop();
    std::error_code error;
    std::filesystem::remove_all(root, error);
    std::printf("%s\n", allOk ? "all checks passed" : "SOME CHECKS FAILED");
    return allOk ? 0 : 1;
}
