#pragma once

// The process around the server: copying a community into PostgreSQL, opening the community,
// the connection limits the system allows, and the threads that stop the server on a signal and
// forget idle client addresses.
#include "service_connection_unit.h"
#include "service_front_unit.h"
#include "service_options_unit.h"
#include "service_unit.h"

#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// Copies a community from an SQLite file into PostgreSQL; the exit status.
int Migrate(const std::string& sqliteFile, const std::string& database,
            const TDatabaseTimeouts& timeouts);

// Blocks SIGTERM and SIGINT for this thread and every thread started after it (TServerThreads
// takes them) and ignores SIGPIPE; the stop signals.
sigset_t BlockStopSignals();

// The community the options name, with its foreign cache entries logged; nothing (and the reason
// on stderr) when it cannot be opened.
std::unique_ptr<TCommunityService> OpenCommunity(const TMainOptions& options);

// The connection limits for the options, with as many descriptors as the system lets this
// process have.
TConnectionLimits ConnectionLimitsFor(const TMainOptions& options);

// Binds the server to the options' address (any free port for port 0); the port, or 0 with the
// reason on stderr.
int BindServer(TGuardedServer& server, const TMainOptions& options);

// The threads beside the server loop: one waits for a stop signal and stops the server, one
// forgets idle client addresses every half minute, also while nobody asks.
class TServerThreads {
public:
    TServerThreads(TGuardedServer& server, TServiceFront& front, const sigset_t& stopSignals);
    ~TServerThreads();
    TServerThreads(const TServerThreads&) = delete;
    TServerThreads& operator=(const TServerThreads&) = delete;

    // After the server loop has ended: closes the connections and ends both threads. True when
    // a stop signal ended the loop.
    bool Finish();

private:
    TGuardedServer& fServer;
    std::atomic<bool> fStopRequested{false};
    std::atomic<bool> fListenEnded{false};
    std::mutex fSweepLock;
    std::condition_variable fSweepWake;
    bool fSweepStop = false;
    std::thread fStopper;
    std::thread fSweeper;
};
