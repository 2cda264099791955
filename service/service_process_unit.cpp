#include "service_process_unit.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>

// Copies a community from an SQLite file into PostgreSQL; the exit status. Once the copy is
// committed, nothing can make it fail any more: what is printed then comes from the import alone.
int Migrate(const std::string& sqliteFile, const std::string& database,
            const TDatabaseTimeouts& timeouts) {
    TServiceStore::TImportReport report;
    try {
        if (!std::filesystem::is_regular_file(sqliteFile)) {
            std::cerr << "verocantine-service: " << LogText(sqliteFile) << " is not a file\n";
            return 1;
        }
        const auto source = OpenSqliteServiceSource(sqliteFile);
        const auto target = OpenServiceStore(database, {}, false, timeouts);
        report = target->Import(
            [&source](const TServiceStore::TCommunitySink& sink) { source->Export(sink); });
    } catch (const std::exception& failure) {
        std::cerr << "verocantine-service: migration failed, nothing was copied: "
                  << LogText(failure.what()) << "\n";
        return 1;
    }
    for (const std::string& reason : report.reasons)
        std::cerr << "verocantine-service: skipped " << LogText(reason) << "\n";
    std::cout << "migrated " << report.fingerprints - report.skippedFingerprints
              << " fingerprints, " << report.tagSets - report.skippedTagSets << " tag sets, "
              << report.observations - report.skippedObservations << " observations, "
              << report.votes - report.skippedVotes << " voters' votes, "
              << report.ratings - report.skippedRatings << " voters' ratings, "
              << report.demand - report.skippedDemand << " days of demand to "
              << MaskDatabasePassword(database) << " (" << report.added << " rows added)";
    if (report.Skipped() > 0)
        std::cout << "; skipped what no contribution could have made: "
                  << report.skippedFingerprints << " fingerprints, " << report.skippedTagSets
                  << " tag sets, " << report.skippedVotes << " voters' votes, "
                  << report.skippedObservations << " observations, " << report.skippedRatings
                  << " voters' ratings, " << report.skippedDemand << " days of demand";
    std::cout << std::endl;
    return 0;
}

sigset_t BlockStopSignals() {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    return stopSignals;
}

std::unique_ptr<TCommunityService> OpenCommunity(const TMainOptions& options) {
    std::unique_ptr<TCommunityService> service;
    try {
        TCommunityService::TOptions serviceOptions;
        serviceOptions.dataDir = options.dataDir;
        serviceOptions.syncFull = options.syncFull;
        serviceOptions.database = options.database;
        serviceOptions.databaseTimeouts = options.databaseTimeouts;
        serviceOptions.databaseRequests = std::max(1, options.threads / 2);
        serviceOptions.demandTitlesPerFile = options.demandTitlesPerFile;
        serviceOptions.demandToday = options.demandToday;
        serviceOptions.reducedMemory = options.reducedMemory;
        service = std::make_unique<TCommunityService>(serviceOptions);
    } catch (const std::exception& failure) {
        std::cerr << "verocantine-service: " << failure.what() << "\n";
        return nullptr;
    }
    for (const std::string& name : service->ForeignCacheEntries())
        std::cerr << "verocantine-service: left " << LogText(name)
                  << " in the cache directory alone: not a file of the service\n";
    return service;
}

TConnectionLimits ConnectionLimitsFor(const TMainOptions& options) {
    // Every connection is a descriptor: as many as the system lets this process have.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
        ::getrlimit(RLIMIT_NOFILE, &files);
    }
    TConnectionLimits limits;
    // Room for the database's, the files' and the workers' descriptors besides the connections.
    limits.mostConnections =
        static_cast<int>(std::clamp<rlim_t>(files.rlim_cur, 256, 100256) - 256);
    limits.requestTime = std::chrono::seconds(options.requestSeconds);
    limits.perAddress =
        options.perClient > 0 ? options.perClient : std::max(1, options.threads / 4);
    // Room for the framing of chunks around the largest body.
    limits.maxBodyOnWire = 2 * kMaxRequestBody;
    // The lookup's batches of second fingerprints are larger than any other request.
    limits.largerBodiesOnWire = {{options.prefix + kWireLookupScript, 2 * kMaxLookupBody}};
    // The workers answer complete requests only; the reader gathers them, however slowly they come.
    limits.workers = options.threads;
    return limits;
}

int BindServer(TGuardedServer& server, const TMainOptions& options) {
    int port = options.port;
    if (port == 0) {
        port = server.bind_to_any_port(options.host);
    } else if (!server.bind_to_port(options.host, port)) {
        port = -1;
    }
    if (port <= 0 || !server.WidenBacklog(SOMAXCONN)) {
        std::cerr << "verocantine-service: cannot listen on " << HostForUrl(options.host) << ":"
                  << options.port << "\n";
        return 0;
    }
    return port;
}

TServerThreads::TServerThreads(TGuardedServer& server, TServiceFront& front,
                               const sigset_t& stopSignals)
    : fServer(server) {
    fSweeper = std::thread([this, &front] {
        std::unique_lock lock(fSweepLock);
        while (!fSweepWake.wait_for(lock, std::chrono::seconds(30), [this] { return fSweepStop; }))
            front.ForgetIdle();
    });
    fStopper = std::thread([this, stopSignals] {
        int received = 0;
        sigwait(&stopSignals, &received);
        fStopRequested.store(true);
        // A signal right after the listening line can come before the server runs its loop, and
        // stop() ends only a running loop: wait for it to run.
        while (!fServer.is_running() && !fListenEnded.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        fServer.stop();
    });
}

bool TServerThreads::Finish() {
    if (!fStopper.joinable())
        return fStopRequested.load();
    fListenEnded.store(true);
    fServer.StopConnections();
    if (!fStopRequested.load())
        ::kill(::getpid(), SIGTERM); // the server ended by itself: wake the stopper
    fStopper.join();
    {
        std::lock_guard lock(fSweepLock);
        fSweepStop = true;
    }
    fSweepWake.notify_all();
    fSweeper.join();
    return fStopRequested.load();
}

TServerThreads::~TServerThreads() {
    Finish();
}
