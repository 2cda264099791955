#include "multicoreadapter_unit.h"

#include "dispatcher_unit.h"
#include "os_api_unit.h"
#include "translate_unit.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>

namespace {

using namespace std::chrono_literals;

constexpr auto kStatusStepInterval = 100ms;
const char* const kRunRefusedText = trNoop_("Funktion nicht im Status Run möglich");

bool IsBusy(uint8_t status) {
    return status == kMcStatusRunning || status == kMcStatusStopRequested;
}

class TStderrWaitWindow : public iWaitWindow {
public:
    void Show(const std::string& caption, const std::string& text,
              const std::string& hint) override {
        std::cerr << caption << ": " << text << " " << hint << std::endl;
    }
    void Close() override {}
};

std::atomic<iWaitWindow*> installedWaitWindow{nullptr};

iWaitWindow& WaitWindow() {
    if (iWaitWindow* window = installedWaitWindow.load())
        return *window;
    static TStderrWaitWindow fallback;
    return fallback;
}

// Runs fn on the UI thread and waits for it, unless this thread is asked to end first. The UI
// thread may itself be waiting for this thread to end (multicoreTerminate): then a call that has
// not started yet is dropped instead of waiting for ever. A call already running on the UI thread
// is waited for, since the UI thread then cannot be the one waiting. False when dropped.
bool InvokeUnlessStopped(std::stop_token stop, std::function<void()> fn) {
    struct TCall {
        std::mutex lock;
        std::condition_variable_any doneSignal;
        bool started = false;
        bool done = false;
        bool dropped = false;
        std::function<void()> fn;
    };
    auto call = std::make_shared<TCall>();
    call->fn = std::move(fn);
    Dispatcher().Post([call] {
        {
            std::lock_guard lock(call->lock);
            if (call->dropped)
                return;
            call->started = true;
        }
        struct TMarkDone { // also when fn throws: the waiting thread must go on
            TCall& call;
            ~TMarkDone() {
                {
                    std::lock_guard lock(call.lock);
                    call.done = true;
                }
                call.doneSignal.notify_all();
            }
        } markDone{*call};
        call->fn();
    });
    std::unique_lock lock(call->lock);
    if (call->doneSignal.wait(lock, stop, [&] { return call->done; }))
        return true;
    if (call->started) {
        call->doneSignal.wait(lock, [&] { return call->done; });
        return true;
    }
    call->dropped = true;
    return false;
}

// The module's state: the table of workers, the status thread and the lock handed to every work
// call. Threads left at the end of the program are ended and waited for.
struct TModule {
    std::recursive_mutex tableLock;
    std::recursive_mutex fcs;
    Rexecuterthreadsinf table;
    std::unique_ptr<Tstatusthread> statusThread;

    ~TModule() { Terminate(); }

    void Terminate() {
        std::unique_ptr<Tstatusthread> status;
        std::vector<std::unique_ptr<Tmulticoreexecuter>> workers;
        {
            std::lock_guard lock(tableLock);
            status = std::move(statusThread);
            for (Rmulticoreexecuterthreadinf& entry : table) {
                entry.sel = false;
                if (entry.Multicoreexecuter)
                    workers.push_back(std::move(entry.Multicoreexecuter));
            }
        }
        // all are told first, so that they end side by side; each free waits for its thread
        if (status) {
            status->beenden();
            status->CloseWaitWindow();
        }
        for (auto& worker : workers)
            worker->beenden();
        status.reset();
        workers.clear();
    }
};

TModule& Module() {
    static TModule module;
    return module;
}

} // namespace

void SetWaitWindow(iWaitWindow* window) {
    installedWaitWindow.store(window);
}

// ---- Tmulticoreexecuter ----

Tmulticoreexecuter::Tmulticoreexecuter(std::recursive_mutex& fcs)
    : fcs(fcs), thread([this](std::stop_token stop) { Execute(stop); }) {}

Tmulticoreexecuter::~Tmulticoreexecuter() {
    beenden();
    thread.request_stop();
    if (thread.joinable())
        thread.join();
}

TResult Tmulticoreexecuter::setup(int32_t istart, int32_t istop, int32_t iinc,
                                  const Rthreadinitdata& threadinitdata, PcbExec cbexec,
                                  PcbSynExec cbsynexec) {
    if (IsBusy(status())) {
        return TResult::Warning(std::string("Tmulticoreexecuter.setup() ") + tr_(kRunRefusedText));
    }
    Fiexecstart = istart;
    Fiexecstop = istop;
    Fiexecinc = std::max<int32_t>(iinc, 1);
    Fiexec.store(istart);
    for (int i = 0; i < kThreadParCount; ++i) {
        Fthreadrundata.intpar[i] = static_cast<int32_t>(threadinitdata.intpar[i]); // low 32 bits
        Fthreadrundata.strpar[i] = threadinitdata.strpar[i];
    }
    Fcbexec = std::move(cbexec);
    Fcbsynexec = std::move(cbsynexec);
    return {};
}

int32_t Tmulticoreexecuter::iexec() const {
    return static_cast<int32_t>(Fiexec.load());
}

bool Tmulticoreexecuter::prepare() {
    uint8_t current = status();
    return !IsBusy(current) && ChangeStatus(current, kMcStatusIdle);
}

bool Tmulticoreexecuter::start() {
    uint8_t current = status();
    if (IsBusy(current) || !ChangeStatus(current, kMcStatusRunning))
        return false;
    Wake();
    return true;
}

void Tmulticoreexecuter::requeststop() {
    ChangeStatus(kMcStatusRunning, kMcStatusStopRequested);
}

void Tmulticoreexecuter::beenden() {
    Fbeenden.store(true);
    Wake();
}

bool Tmulticoreexecuter::ChangeStatus(uint8_t from, uint8_t to) {
    // Every change goes from a known state, so that a worker finishing and the status thread
    // asking it to stop cannot overwrite each other.
    return Fstatus.compare_exchange_strong(from, to, std::memory_order_acq_rel);
}

void Tmulticoreexecuter::Wake() {
    { std::lock_guard lock(wakeLock); }
    wakeSignal.notify_all();
}

void Tmulticoreexecuter::Execute(std::stop_token stop) {
    while (!stop.stop_requested() && !Fbeenden.load()) {
        const uint8_t current = status();
        if (current == kMcStatusStopRequested) {
            Fthreadrundata.Objects.Clear();
            ChangeStatus(kMcStatusStopRequested, kMcStatusEndedEarly);
            continue;
        }
        if (current == kMcStatusRunning) {
            const int64_t item = Fiexec.load();
            if (item > Fiexecstop) {
                Fiexec.store(Fiexecstop);
                // freed before the run reports its end, so no object outlives its run
                Fthreadrundata.Objects.Clear();
                ChangeStatus(kMcStatusRunning, kMcStatusFinished);
                continue;
            }
            bool dosynexec = false;
            bool ok = false;
            try {
                ok =
                    Fcbexec && Fcbexec(static_cast<int32_t>(item), fcs, &Fthreadrundata, dosynexec);
            } catch (...) {
                ok = false; // nothing may leave a worker thread; a throwing item is a failed one
            }
            if (dosynexec && Fcbsynexec)
                InvokeUnlessStopped(
                    stop, [&] { Fcbsynexec(static_cast<int32_t>(item), &Fthreadrundata); });
            Fiexec.store(item + Fiexecinc);
            if (!ok) {
                Fthreadrundata.Objects.Clear();
                ChangeStatus(kMcStatusRunning, kMcStatusEndedEarly);
            }
            continue;
        }
        Fthreadrundata.Objects.Clear();
        std::unique_lock lock(wakeLock);
        wakeSignal.wait(lock, stop, [&] { return IsBusy(status()) || Fbeenden.load(); });
    }
}

// ---- Tstatusthread ----

Tstatusthread::Tstatusthread(std::recursive_mutex& tableLock)
    : tableLock(tableLock), thread([this](std::stop_token stop) { Execute(stop); }) {}

Tstatusthread::~Tstatusthread() {
    beenden();
    thread.request_stop();
    if (thread.joinable())
        thread.join();
}

TResult Tstatusthread::setup(int32_t max, PcbSynstat cbsynstat, Pexecuterthreadsinf ethreads,
                             const std::string& InfText) {
    if (IsBusy(status())) {
        return TResult::Warning(std::string("Tstatusthread.setup() ") + tr_(kRunRefusedText));
    }
    std::lock_guard lock(tableLock);
    Fstopworker.store(false);
    Fmax = max;
    Fcbsynstat = std::move(cbsynstat);
    Fethreads = ethreads;
    Finftext = InfText;
    return {};
}

bool Tstatusthread::start() {
    uint8_t current = status();
    if (IsBusy(current) ||
        !Fstatus.compare_exchange_strong(current, kMcStatusRunning, std::memory_order_acq_rel))
        return false;
    Wake();
    return true;
}

void Tstatusthread::beenden() {
    Fbeenden.store(true);
    Wake();
}

void Tstatusthread::CloseWaitWindow() {
    bool shown = false;
    {
        std::lock_guard lock(tableLock);
        std::swap(shown, waitWindowShown);
    }
    if (shown)
        WaitWindow().Close();
}

void Tstatusthread::Wake() {
    { std::lock_guard lock(wakeLock); }
    wakeSignal.notify_all();
}

void Tstatusthread::Execute(std::stop_token stop) {
    while (!stop.stop_requested() && !Fbeenden.load()) {
        std::unique_lock lock(wakeLock);
        if (status() != kMcStatusRunning) {
            wakeSignal.wait(lock, stop,
                            [&] { return status() == kMcStatusRunning || Fbeenden.load(); });
            continue;
        }
        lock.unlock();
        if (!InvokeUnlessStopped(stop, [this] { Step(); }))
            return;
        lock.lock();
        wakeSignal.wait_for(lock, stop, kStatusStepInterval, [&] { return Fbeenden.load(); });
    }
}

// One status step, on the UI thread. Instead of waiting here for stopped workers (which would need
// a message loop inside the step, and could not serve a worker's own call onto the UI thread), a
// step that finds the run over while workers still finish shows the wait window and returns; the
// following steps look again and report once all have stopped.
void Tstatusthread::Step() {
    PcbSynstat report;
    int32_t pos = 0;
    int32_t max = 0;
    std::string posdetails;
    std::string inftext;
    bool finished = true;
    bool failed = false;
    bool showWaitWindow = false;
    bool closeWaitWindow = false;
    {
        std::lock_guard lock(tableLock);
        if (status() != kMcStatusRunning || !Fethreads)
            return;
        int64_t sum = 0;
        int count = 0;
        for (const Rmulticoreexecuterthreadinf& entry : *Fethreads) {
            if (!entry.sel || !entry.Multicoreexecuter)
                continue;
            const uint8_t workerStatus = entry.Multicoreexecuter->status();
            const int32_t item = entry.Multicoreexecuter->iexec();
            posdetails += std::to_string(item) + "/" + std::to_string(workerStatus) + "; ";
            sum += item;
            ++count;
            if (workerStatus != kMcStatusFinished)
                finished = false;
            if (workerStatus == kMcStatusEndedEarly)
                failed = true;
        }
        if (count > 0 && sum != 0)
            pos = static_cast<int32_t>(std::nearbyint(static_cast<double>(sum) / count));

        if (failed || Fstopworker.load())
            for (Rmulticoreexecuterthreadinf& entry : *Fethreads)
                if (entry.sel && entry.Multicoreexecuter)
                    entry.Multicoreexecuter->requeststop();

        bool reportNow = true;
        if (finished || failed) {
            bool busy = std::any_of(Fethreads->begin(), Fethreads->end(), [](const auto& entry) {
                return entry.sel && entry.Multicoreexecuter &&
                       IsBusy(entry.Multicoreexecuter->status());
            });
            if (busy) {
                showWaitWindow = !waitWindowShown;
                waitWindowShown = true;
                reportNow = false; // the run's one final report follows once all have stopped
            } else {
                Fstatus.store(finished ? kMcStatusFinished : kMcStatusEndedEarly);
                closeWaitWindow = waitWindowShown;
                waitWindowShown = false;
                // the system timer resolution was never raised, so there is nothing to release
            }
        }
        if (reportNow) {
            // copies: the report may start the next run, which replaces these fields
            report = Fcbsynstat;
            max = Fmax;
            inftext = Finftext;
        }
    }
    if (showWaitWindow)
        WaitWindow().Show(tr_("Bitte warten"),
                          tr_("Bitte haben Sie einen Moment Geduld, bis alle noch laufenden "
                              "Vorgänge abgeschlossen oder abgebrochen sind."),
                          tr_("Dieser Vorgang kann etwas Zeit in Anspruch nehmen."));
    if (closeWaitWindow)
        WaitWindow().Close();
    if (report)
        report(pos, max, posdetails, finished, failed, inftext);
}

// ---- Module functions ----

bool multicoreStart(int threads, const Rthreadinitdata& threadinitdata, int32_t istart,
                    int32_t istop, PcbExec cbexec, PcbSynExec cbsynexec, PcbSynstat cbsynstat,
                    const std::string& InfText) {
    if (!cbexec)
        return false;
    TModule& module = Module();
    std::lock_guard lock(module.tableLock);
    for (const Rmulticoreexecuterthreadinf& entry : module.table)
        if (entry.Multicoreexecuter && IsBusy(entry.Multicoreexecuter->status()))
            return false;
    // a run lasts until its last report: until then the status thread still works for it
    if (module.statusThread && IsBusy(module.statusThread->status()))
        return false;

    int count = threads < 1 ? multicoreThreadCount() : threads;
    count = std::clamp(count, 1, kMulticoreMaxThreads);
    const int64_t items = static_cast<int64_t>(istop) - istart + 1;
    if (items < count)
        count = 1;

    for (Rmulticoreexecuterthreadinf& entry : module.table)
        entry.sel = false;
    for (int i = 0; i < count; ++i) {
        Rmulticoreexecuterthreadinf& entry = module.table[i];
        if (!entry.Multicoreexecuter)
            entry.Multicoreexecuter = std::make_unique<Tmulticoreexecuter>(module.fcs);
        entry.Multicoreexecuter->prepare();
        entry.sel = true;
        // istart + i stays within istop: there are at least count items
        entry.Multicoreexecuter->setup(istart + i, istop, count, threadinitdata, cbexec,
                                       cbsynexec); // cannot be refused: nothing runs
    }
    // (a raised system timer resolution has no counterpart here: sleeps are precise enough)
    for (int i = 0; i < count; ++i)
        module.table[i].Multicoreexecuter->start();

    if (!module.statusThread)
        module.statusThread = std::make_unique<Tstatusthread>(module.tableLock);
    module.statusThread->setup(istop, std::move(cbsynstat), &module.table,
                               InfText); // cannot be refused: nothing runs
    module.statusThread->start();
    return true;
}

void multicoreStop() {
    TModule& module = Module();
    std::lock_guard lock(module.tableLock);
    if (module.statusThread)
        module.statusThread->setstopworker(true);
}

void multicoreTerminate() {
    Module().Terminate();
}

int multicoreThreadCount() {
    return ProcessorCount();
}
