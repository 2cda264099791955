#pragma once

#include "result_unit.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <typeindex>
#include <utility>
#include <vector>

// The multicore executer: runs the numbered items istart ... istop on up to 128 worker threads and
// reports the progress every 100 ms on the UI thread (through the dispatcher, dispatcher_unit.h).
// Worker i of T handles the items istart + i, istart + i + T, ... (round-robin by a fixed step, no
// queue, no lock per item). Workers and the status thread are created on first use and reused by
// later runs until multicoreTerminate.

inline constexpr int kMulticoreMaxThreads = 128;
inline constexpr int kThreadParCount = 12;

// Worker and status-thread states.
inline constexpr uint8_t kMcStatusIdle = 0;
inline constexpr uint8_t kMcStatusRunning = 10;
inline constexpr uint8_t kMcStatusStopRequested = 50;
inline constexpr uint8_t kMcStatusFinished = 100;   // all items done
inline constexpr uint8_t kMcStatusEndedEarly = 101; // the work callback failed, or a stop request

// A worker's private objects (decoder, tag objects, web client ...): created by the work callback
// on first use, found again by their class, and freed on the worker's thread when its run ends.
class TObjectList {
public:
    TObjectList() = default;
    TObjectList(const TObjectList&) = delete;
    TObjectList& operator=(const TObjectList&) = delete;
    ~TObjectList() { Clear(); }

    // The object of class T, or nullptr.
    template <class T> T* Find() const {
        for (const TEntry& entry : entries)
            if (entry.type == std::type_index(typeid(T)))
                return static_cast<T*>(entry.object.get());
        return nullptr;
    }
    // The object of class T; created from args when there is none yet.
    template <class T, class... Args> T& GetOrCreate(Args&&... args) {
        if (T* found = Find<T>())
            return *found;
        return Add(std::make_unique<T>(std::forward<Args>(args)...));
    }
    // Takes ownership of object (one object per class: an earlier one of the class is freed).
    template <class T> T& Add(std::unique_ptr<T> object) {
        Remove(std::type_index(typeid(T)));
        T* raw = object.release();
        entries.push_back(
            {std::type_index(typeid(T)), TOwned(raw, [](void* p) { delete static_cast<T*>(p); })});
        return *raw;
    }
    std::size_t Count() const { return entries.size(); }
    // Frees all objects, the newest first (a later object may use an earlier one).
    void Clear() {
        while (!entries.empty())
            entries.pop_back();
    }

private:
    using TOwned = std::unique_ptr<void, void (*)(void*)>;
    struct TEntry {
        std::type_index type;
        TOwned object;
    };
    void Remove(std::type_index type) {
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if (it->type == type) {
                entries.erase(it);
                return;
            }
    }
    std::vector<TEntry> entries;
};

// What the caller hands to every worker. Only the low 32 bits of each integer are used.
struct Rthreadinitdata {
    std::array<int64_t, kThreadParCount> intpar{};
    std::array<std::string, kThreadParCount> strpar;
};

// What a worker owns during a run; intpar and strpar are copies of Rthreadinitdata.
struct Rthreadrundata {
    TObjectList Objects;
    std::array<int32_t, kThreadParCount> intpar{};
    std::array<std::string, kThreadParCount> strpar;
};
using Pthreadrundata = Rthreadrundata*;

// Processes item iexec on a worker thread; false means failure. fcs is one lock shared by all
// workers for the callback's own use. Setting dosynexec asks for a PcbSynExec call on the UI thread
// (made before the worker goes on, also after a failure, so an error report comes first).
// An exception leaving the callback counts as a failure.
using PcbExec = std::function<bool(int32_t iexec, std::recursive_mutex& fcs,
                                   Pthreadrundata threadrundata, bool& dosynexec)>;
// Runs on the UI thread while the asking worker waits.
using PcbSynExec = std::function<void(int32_t iexec, Pthreadrundata threadrundata)>;
// The progress of a run, on the UI thread: pos is the mean of the workers' current items (halves to
// even), posdetails "item/status; " per worker. finished or failed is set exactly once per run, in
// the last call, when no worker is busy any more.
using PcbSynstat = std::function<void(int32_t pos, int32_t max, const std::string& posdetails,
                                      bool finished, bool failed, const std::string& inftext)>;

// The "Bitte warten" window shown while the last workers of a stopped or failed run finish. Both
// calls come on the UI thread; Show gets the caption and the two lines of text. The UI implements
// it with a small window; without one, Show writes one line to stderr.
class iWaitWindow {
public:
    virtual ~iWaitWindow() = default;
    virtual void Show(const std::string& caption, const std::string& text,
                      const std::string& hint) = 0;
    virtual void Close() = 0;
};
// nullptr restores the stderr default.
void SetWaitWindow(iWaitWindow* window);

// One worker thread. It starts idle at once and ends when destroyed (after its current item).
class Tmulticoreexecuter {
public:
    explicit Tmulticoreexecuter(std::recursive_mutex& fcs);
    ~Tmulticoreexecuter();
    Tmulticoreexecuter(const Tmulticoreexecuter&) = delete;
    Tmulticoreexecuter& operator=(const Tmulticoreexecuter&) = delete;

    // Prepares a run over istart, istart + iinc, ... up to istop. Refused during a run (status
    // running or stop requested) with the warning "Tmulticoreexecuter.setup() Funktion nicht im
    // Status Run möglich" as the result; nothing changes then.
    TResult setup(int32_t istart, int32_t istop, int32_t iinc,
                  const Rthreadinitdata& threadinitdata, PcbExec cbexec, PcbSynExec cbsynexec);
    uint8_t status() const { return Fstatus.load(std::memory_order_acquire); }
    // The current item.
    int32_t iexec() const;
    // Back to idle; refused (false) during a run.
    bool prepare();
    // Starts the prepared run; refused (false) during a run.
    bool start();
    // A running worker stops after its current item (running -> stop requested).
    void requeststop();
    // Ends the thread loop (after the current item).
    void beenden();

private:
    void Execute(std::stop_token stop);
    bool ChangeStatus(uint8_t from, uint8_t to);
    void Wake();

    std::recursive_mutex& fcs;
    std::atomic<bool> Fbeenden{false};
    std::atomic<uint8_t> Fstatus{kMcStatusIdle};
    // Set by setup while the worker is idle; read by the worker after it saw the status "running".
    int64_t Fiexecstart = 0;
    int64_t Fiexecstop = 0;
    int64_t Fiexecinc = 1;
    std::atomic<int64_t> Fiexec{0};
    PcbExec Fcbexec;
    PcbSynExec Fcbsynexec;
    Rthreadrundata Fthreadrundata;
    std::mutex wakeLock;
    std::condition_variable_any wakeSignal;
    std::jthread thread; // last: starts when everything above exists
};

struct Rmulticoreexecuterthreadinf {
    std::unique_ptr<Tmulticoreexecuter> Multicoreexecuter;
    bool sel = false; // takes part in the current run
};
using Rexecuterthreadsinf = std::array<Rmulticoreexecuterthreadinf, kMulticoreMaxThreads>;
using Pexecuterthreadsinf = Rexecuterthreadsinf*;

// The status thread: while running, it runs the status step on the UI thread every 100 ms.
// The step reads the workers of ethreads (entries with sel), asks them all to stop when one failed
// or a stop was requested, shows the wait window while stopped workers finish, and reports through
// cbsynstat; then it ends the run with status finished or ended early.
class Tstatusthread {
public:
    // tableLock guards the table handed to setup, and the fields set by setup.
    explicit Tstatusthread(std::recursive_mutex& tableLock);
    ~Tstatusthread();
    Tstatusthread(const Tstatusthread&) = delete;
    Tstatusthread& operator=(const Tstatusthread&) = delete;

    // Refused during a run with the warning "Tstatusthread.setup() Funktion nicht im Status Run
    // möglich" as the result; otherwise clears stopworker and stores the arguments.
    TResult setup(int32_t max, PcbSynstat cbsynstat, Pexecuterthreadsinf ethreads,
                  const std::string& InfText);
    uint8_t status() const { return Fstatus.load(std::memory_order_acquire); }
    bool start();
    bool stopworker() const { return Fstopworker.load(); }
    void setstopworker(bool stop) { Fstopworker.store(stop); }
    void beenden();
    // Closes the wait window if a step left it open (for shutdown; UI thread).
    void CloseWaitWindow();

private:
    void Execute(std::stop_token stop);
    void Step();
    void Wake();

    std::recursive_mutex& tableLock;
    std::atomic<bool> Fbeenden{false};
    std::atomic<uint8_t> Fstatus{kMcStatusIdle};
    std::atomic<bool> Fstopworker{false};
    // Guarded by tableLock.
    int32_t Fmax = 0;
    PcbSynstat Fcbsynstat;
    Pexecuterthreadsinf Fethreads = nullptr;
    std::string Finftext;
    bool waitWindowShown = false; // UI thread only
    std::mutex wakeLock;
    std::condition_variable_any wakeSignal;
    std::jthread thread;
};

// Starts a run over the items istart ... istop. threads < 1 means multicoreThreadCount; at most
// 128; fewer items than threads use one thread. False, changing nothing, while a run is in progress
// (until its last status report). cbsynexec and cbsynstat may be empty.
bool multicoreStart(int threads, const Rthreadinitdata& threadinitdata, int32_t istart,
                    int32_t istop, PcbExec cbexec, PcbSynExec cbsynexec, PcbSynstat cbsynstat,
                    const std::string& InfText);
// Asks the running workers to stop; the run then ends as failed.
void multicoreStop();
// Ends all threads of the module and waits for them (each after its current item); the next
// multicoreStart creates new ones. Call it on the UI thread, not from inside a callback.
void multicoreTerminate();
// The number of processors.
int multicoreThreadCount();
