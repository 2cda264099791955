#include "multicoreadapter_unit.h"

#include "dispatcher_unit.h"
#include "os_api_unit.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {

// A worker's private object that counts its instances.
struct TCounted {
    static inline std::atomic<int> alive{0};
    static inline std::atomic<int> created{0};
    TCounted() {
        ++alive;
        ++created;
    }
    ~TCounted() { --alive; }
};

// Opened by the test, waited for by work callbacks.
class TGate {
public:
    void Open() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        changed.notify_all();
    }
    // Waits until open; false after a minute (a broken run must not hang the test).
    bool Wait() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 60s, [&] { return open; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
};

struct TReport {
    int32_t pos, max;
    std::string posdetails;
    bool finished, failed;
    std::string inftext;
    std::thread::id thread;
};

class TRecordingWaitWindow : public iWaitWindow {
public:
    void Show(const std::string& caption, const std::string& text,
              const std::string& hint) override {
        events.push_back("show " + caption + " | " + text + " | " + hint);
        if (onShow)
            onShow();
    }
    void Close() override { events.push_back("close"); }
    std::vector<std::string> events; // UI thread only
    std::function<void()> onShow;
};

class MulticoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetDispatcher(&loop);
        SetWaitWindow(&waitWindow);
        TCounted::alive = 0;
        TCounted::created = 0;
    }
    void TearDown() override {
        multicoreTerminate();
        SetWaitWindow(nullptr);
        SetDispatcher(nullptr);
    }

    // Records every status report on the UI thread; the UI-thread events are in one list, so
    // their order can be checked.
    PcbSynstat Recorder() {
        return [this](int32_t pos, int32_t max, const std::string& posdetails, bool finished,
                      bool failed, const std::string& inftext) {
            reports.push_back(
                {pos, max, posdetails, finished, failed, inftext, std::this_thread::get_id()});
            events.push_back(finished || failed ? "final report" : "report");
            if (finished || failed)
                ++finalReports;
            if (onReport)
                onReport(reports.back());
        };
    }
    // Runs the UI loop until `count` runs have made their final report.
    void RunUntilFinalReports(int count = 1) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        loop.ProcessUntil(
            [&] { return finalReports >= count || std::chrono::steady_clock::now() > deadline; });
        ASSERT_EQ(finalReports, count);
    }
    const TReport& FinalReport() const { return reports.back(); }

    TLoopDispatcher loop; // the fixture is made on the test's thread: that is the "UI thread"
    TRecordingWaitWindow waitWindow;
    std::vector<TReport> reports;
    std::vector<std::string> events;
    int finalReports = 0;
    std::function<void(const TReport&)> onReport;
    Rthreadinitdata init;
};

int Entries(const std::string& posdetails) {
    int count = 0;
    for (size_t at = 0; (at = posdetails.find("; ", at)) != std::string::npos; at += 2)
        ++count;
    return count;
}

} // namespace

// 10 items on 4 workers: round-robin by a fixed step; each worker gets its copy of the init data;
// synchronous calls and reports come on the UI thread.
TEST_F(MulticoreTest, DealsItemsRoundRobinAndCallsBackOnTheUiThread) {
    init.intpar[0] = 0x100000005; // only the low 32 bits count
    init.intpar[11] = -7;
    init.strpar[2] = "ffmpeg -i \"%i\"";
    std::map<Pthreadrundata, std::vector<int32_t>> itemsByWorker;
    std::atomic<bool> initDataSeen{true};
    std::vector<int32_t> synItems;
    std::set<std::thread::id> synThreads;
    PcbExec exec = [&](int32_t item, std::recursive_mutex& fcs, Pthreadrundata rundata,
                       bool& dosynexec) {
        std::lock_guard lock(fcs); // the shared lock, used as a callback would
        itemsByWorker[rundata].push_back(item);
        if (rundata->intpar[0] != 5 || rundata->intpar[11] != -7 ||
            rundata->strpar[2] != "ffmpeg -i \"%i\"" || !rundata->strpar[0].empty())
            initDataSeen = false;
        dosynexec = item % 3 == 0;
        return true;
    };
    PcbSynExec synexec = [&](int32_t item, Pthreadrundata) {
        synItems.push_back(item);
        synThreads.insert(std::this_thread::get_id());
    };
    ASSERT_TRUE(multicoreStart(4, init, 1, 10, exec, synexec, Recorder(), "info"));
    RunUntilFinalReports();

    std::vector<std::vector<int32_t>> groups;
    for (auto& [worker, items] : itemsByWorker)
        groups.push_back(items);
    std::sort(groups.begin(), groups.end());
    EXPECT_EQ(groups, (std::vector<std::vector<int32_t>>{{1, 5, 9}, {2, 6, 10}, {3, 7}, {4, 8}}));
    EXPECT_TRUE(initDataSeen);
    std::sort(synItems.begin(), synItems.end());
    EXPECT_EQ(synItems, (std::vector<int32_t>{3, 6, 9}));
    EXPECT_EQ(synThreads, std::set<std::thread::id>{std::this_thread::get_id()});
    for (const TReport& report : reports)
        EXPECT_EQ(report.thread, std::this_thread::get_id());

    const TReport& final = FinalReport();
    EXPECT_TRUE(final.finished);
    EXPECT_FALSE(final.failed);
    EXPECT_EQ(final.pos, 10);
    EXPECT_EQ(final.max, 10);
    EXPECT_EQ(final.posdetails, "10/100; 10/100; 10/100; 10/100; ");
    EXPECT_EQ(final.inftext, "info");
    EXPECT_TRUE(waitWindow.events.empty());
}

// The progress position is the mean of the workers' current items, halves to even.
TEST_F(MulticoreTest, ProgressReportsTheWorkersCurrentItems) {
    TGate gate;
    PcbExec exec = [&](int32_t item, std::recursive_mutex&, Pthreadrundata, bool&) {
        return item > 3 || gate.Wait();
    };
    onReport = [&](const TReport&) { gate.Open(); };
    ASSERT_TRUE(multicoreStart(2, init, 2, 10, exec, nullptr, Recorder(), ""));
    RunUntilFinalReports();
    ASSERT_GE(reports.size(), 2u);
    // workers stand at items 2 and 3: the mean 2.5 rounds to 2
    EXPECT_EQ(reports.front().posdetails, "2/10; 3/10; ");
    EXPECT_EQ(reports.front().pos, 2);
    EXPECT_EQ(reports.front().max, 10);
    EXPECT_FALSE(reports.front().finished || reports.front().failed);
    EXPECT_EQ(FinalReport().posdetails, "10/100; 10/100; ");
    EXPECT_TRUE(FinalReport().finished);
}

TEST_F(MulticoreTest, NumberOfWorkers) {
    const int processors = multicoreThreadCount();
    EXPECT_EQ(processors, ProcessorCount());
    struct Case {
        int requested;
        int32_t istart, istop;
        int workers;
    };
    const Case cases[] = {
        {4, 1, 3, 1}, // fewer items than threads: one worker, not one per item
        {1, 1, 50, 1},
        {0, 1, 1000, processors},
        {-3, 1, 1000, processors},
        {500, 1, 1000, kMulticoreMaxThreads},
        {std::max(1, processors - 1), 1, 1000, std::max(1, processors - 1)},
        {3, 5, 4, 1},                   // no items at all
        {2, 2147483640, 2147483647, 2}, // the last items of the range, without overflow
    };
    int runs = 0;
    for (const Case& c : cases) {
        std::mutex lock;
        std::set<Pthreadrundata> workers;
        int64_t calls = 0;
        PcbExec exec = [&](int32_t, std::recursive_mutex&, Pthreadrundata rundata, bool&) {
            std::lock_guard guard(lock);
            workers.insert(rundata);
            ++calls;
            return true;
        };
        ASSERT_TRUE(
            multicoreStart(c.requested, init, c.istart, c.istop, exec, nullptr, Recorder(), ""))
            << c.requested;
        RunUntilFinalReports(++runs);
        const int64_t items = std::max<int64_t>(0, int64_t{c.istop} - c.istart + 1);
        EXPECT_EQ(Entries(FinalReport().posdetails), c.workers) << c.requested;
        EXPECT_EQ(static_cast<int64_t>(workers.size()), std::min<int64_t>(c.workers, items))
            << c.requested;
        EXPECT_EQ(calls, items) << c.requested;
        EXPECT_TRUE(FinalReport().finished) << c.requested;
    }
}

TEST_F(MulticoreTest, RefusesAStartDuringARun) {
    TGate gate;
    std::atomic<bool> entered{false};
    std::vector<int32_t> done;
    std::mutex doneLock;
    PcbExec exec = [&](int32_t item, std::recursive_mutex&, Pthreadrundata, bool&) {
        entered = true;
        bool open = gate.Wait();
        std::lock_guard lock(doneLock);
        done.push_back(item);
        return open;
    };
    std::atomic<bool> otherCalled{false};
    PcbExec other = [&](int32_t, std::recursive_mutex&, Pthreadrundata, bool&) {
        otherCalled = true;
        return true;
    };
    ASSERT_TRUE(multicoreStart(2, init, 1, 4, exec, nullptr, Recorder(), "first"));
    while (!entered)
        std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(multicoreStart(1, init, 100, 200, other, nullptr, Recorder(), "second"));
    EXPECT_FALSE(multicoreStart(1, init, 1, 1, nullptr, nullptr, Recorder(), "no work"));
    gate.Open();
    RunUntilFinalReports();
    std::sort(done.begin(), done.end());
    EXPECT_EQ(done, (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_FALSE(otherCalled);
    EXPECT_EQ(FinalReport().inftext, "first");
    EXPECT_TRUE(FinalReport().finished);

    // once reported, the next run may start, on the same threads
    ASSERT_TRUE(multicoreStart(1, init, 100, 200, other, nullptr, Recorder(), "second"));
    RunUntilFinalReports(2);
    EXPECT_TRUE(otherCalled);
}

// Item 5 fails on worker 0 while worker 1 is busy with item 2: the others are asked to stop, the
// wait window shows until they have, and then the one final report says failed. The failing
// item's own call onto the UI thread comes first, and every private object is freed by then.
TEST_F(MulticoreTest, AFailingItemStopsTheOthers) {
    TGate gate;
    std::atomic<bool> secondItemBusy{false};
    std::mutex lock;
    std::vector<int32_t> called;
    PcbExec exec = [&](int32_t item, std::recursive_mutex&, Pthreadrundata rundata,
                       bool& dosynexec) {
        rundata->Objects.GetOrCreate<TCounted>();
        {
            std::lock_guard guard(lock);
            called.push_back(item);
        }
        if (item == 5) {
            while (!secondItemBusy) // so that a worker is surely busy when the failure is seen
                std::this_thread::sleep_for(1ms);
            dosynexec = true; // report the error
            return false;
        }
        if (item == 2)
            secondItemBusy = true;
        return item == 1 || gate.Wait();
    };
    PcbSynExec synexec = [&](int32_t item, Pthreadrundata) {
        events.push_back("error report " + std::to_string(item));
    };
    waitWindow.onShow = [&] { gate.Open(); };
    onReport = [&](const TReport& report) {
        if (report.finished || report.failed)
            events.push_back("objects alive " + std::to_string(TCounted::alive));
    };
    ASSERT_TRUE(multicoreStart(4, init, 1, 400, exec, synexec, Recorder(), ""));
    RunUntilFinalReports();

    // workers 2 and 3 may have been stopped before their first item
    std::sort(called.begin(), called.end());
    const std::vector<int32_t> surelyCalled{1, 2, 5};
    EXPECT_TRUE(
        std::includes(called.begin(), called.end(), surelyCalled.begin(), surelyCalled.end()));
    EXPECT_TRUE(std::all_of(called.begin(), called.end(), [](int32_t item) { return item <= 5; }));
    EXPECT_EQ(TCounted::created, static_cast<int>(called.size()) - 1); // one per worker
    EXPECT_TRUE(FinalReport().failed);
    EXPECT_FALSE(FinalReport().finished);
    EXPECT_EQ(
        waitWindow.events,
        (std::vector<std::string>{
            "show Bitte warten | Bitte haben Sie einen Moment Geduld, bis alle noch laufenden "
            "Vorgänge abgeschlossen oder abgebrochen sind. | Dieser Vorgang kann etwas Zeit "
            "in Anspruch nehmen.",
            "close"}));
    std::vector<std::string> tail(events.end() - 2, events.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"final report", "objects alive 0"}));
    // the failing item's report comes before the run's end
    EXPECT_LT(std::find(events.begin(), events.end(), "error report 5"),
              std::find(events.begin(), events.end(), "final report"));
}

TEST_F(MulticoreTest, AThrowingItemCountsAsFailed) {
    PcbExec exec = [&](int32_t item, std::recursive_mutex&, Pthreadrundata, bool&) -> bool {
        if (item == 2)
            throw std::runtime_error("decoder exploded");
        return true;
    };
    ASSERT_TRUE(multicoreStart(1, init, 1, 5, exec, nullptr, Recorder(), ""));
    RunUntilFinalReports();
    EXPECT_TRUE(FinalReport().failed);
    EXPECT_EQ(FinalReport().posdetails, "3/101; ");
}

// A stop request from the UI thread ends the run as failed after the current items.
TEST_F(MulticoreTest, StopEndsTheRunAsFailed) {
    std::atomic<int> calls{0};
    PcbExec exec = [&](int32_t, std::recursive_mutex&, Pthreadrundata, bool&) {
        ++calls;
        std::this_thread::sleep_for(1ms);
        return true;
    };
    onReport = [&](const TReport&) { multicoreStop(); };
    ASSERT_TRUE(multicoreStart(2, init, 1, 1000000, exec, nullptr, Recorder(), ""));
    RunUntilFinalReports();
    EXPECT_TRUE(FinalReport().failed);
    EXPECT_FALSE(FinalReport().finished);
    EXPECT_LT(calls, 1000000);
}

// Private objects live exactly as long as a run: one per worker and class, found again by class,
// freed when the run ends; a run started from the final report of the previous one starts afresh.
TEST_F(MulticoreTest, PrivateObjectsAreFreedWhenARunEnds) {
    struct TOther {};
    std::mutex lock;
    std::set<std::pair<Pthreadrundata, TCounted*>> objects;
    PcbExec exec = [&](int32_t, std::recursive_mutex&, Pthreadrundata rundata, bool&) {
        TCounted& counted = rundata->Objects.GetOrCreate<TCounted>();
        rundata->Objects.GetOrCreate<TOther>();
        std::lock_guard guard(lock);
        objects.insert({rundata, &counted});
        return rundata->Objects.Count() == 2 && rundata->Objects.Find<TCounted>() == &counted;
    };
    std::vector<int> aliveAtFinalReport;
    std::vector<int> createdAtFinalReport;
    onReport = [&](const TReport& report) {
        if (!report.finished && !report.failed)
            return;
        aliveAtFinalReport.push_back(TCounted::alive);
        createdAtFinalReport.push_back(TCounted::created);
        if (finalReports == 1) {
            std::lock_guard guard(lock);
            objects.clear();
            EXPECT_TRUE(multicoreStart(3, init, 1, 30, exec, nullptr, Recorder(), ""));
        }
    };
    ASSERT_TRUE(multicoreStart(3, init, 1, 30, exec, nullptr, Recorder(), ""));
    RunUntilFinalReports(2);
    EXPECT_EQ(aliveAtFinalReport, (std::vector<int>{0, 0}));
    EXPECT_EQ(createdAtFinalReport, (std::vector<int>{3, 6}));
    EXPECT_EQ(objects.size(), 3u);
    for (const TReport& report : reports)
        EXPECT_FALSE(report.failed);
}

// Ending the module must not wait for ever on a UI thread that is busy ending it: the status step
// and a worker's call onto the UI thread are pending (the loop is not served) when it is called.
TEST_F(MulticoreTest, TerminateDoesNotWaitForPendingUiCalls) {
    std::atomic<int> asked{0};
    PcbExec exec = [&](int32_t, std::recursive_mutex&, Pthreadrundata, bool& dosynexec) {
        ++asked;
        dosynexec = true;
        return true;
    };
    std::atomic<int> synCalls{0};
    PcbSynExec synexec = [&](int32_t, Pthreadrundata) { ++synCalls; };
    ASSERT_TRUE(multicoreStart(2, init, 1, 10, exec, synexec, Recorder(), ""));
    while (asked < 2)
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(200ms); // the status step is queued by now too
    multicoreTerminate();
    loop.ProcessPending(); // dropped calls do nothing
    EXPECT_EQ(synCalls, 0);
    EXPECT_TRUE(reports.empty());

    // the next start makes new threads
    ASSERT_TRUE(multicoreStart(2, init, 1, 10, exec, synexec, Recorder(), ""));
    RunUntilFinalReports();
    EXPECT_TRUE(FinalReport().finished);
    EXPECT_EQ(synCalls, 10);
}

TEST_F(MulticoreTest, SetupIsRefusedDuringARun) {
    TScriptedMessageBox boxes;
    std::recursive_mutex fcs;
    std::recursive_mutex tableLock;
    TGate gate;
    std::atomic<bool> entered{false};
    std::vector<int32_t> done; // worker thread only until it finished
    std::atomic<bool> otherCalled{false};
    PcbExec exec = [&](int32_t item, std::recursive_mutex&, Pthreadrundata, bool&) {
        entered = true;
        done.push_back(item);
        return gate.Wait();
    };
    PcbExec other = [&](int32_t, std::recursive_mutex&, Pthreadrundata, bool&) {
        otherCalled = true;
        return true;
    };
    {
        Tmulticoreexecuter worker(fcs);
        Rexecuterthreadsinf table;
        EXPECT_TRUE(worker.setup(1, 3, 1, init, exec, nullptr).Empty());
        ASSERT_TRUE(worker.start());
        while (!entered)
            std::this_thread::sleep_for(1ms);

        const TResult workerRefused = worker.setup(50, 60, 1, init, other, nullptr);
        EXPECT_FALSE(worker.prepare());
        EXPECT_FALSE(worker.start());

        Tstatusthread status(tableLock);
        EXPECT_TRUE(status.setup(3, nullptr, &table, "").Empty());
        ASSERT_TRUE(status.start());
        const TResult statusRefused = status.setup(9, nullptr, &table, "");
        EXPECT_EQ(
            workerRefused,
            TResult::Warning("Tmulticoreexecuter.setup() Funktion nicht im Status Run möglich"));
        EXPECT_EQ(statusRefused,
                  TResult::Warning("Tstatusthread.setup() Funktion nicht im Status Run möglich"));

        gate.Open();
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (worker.status() != kMcStatusFinished && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        EXPECT_EQ(worker.status(), kMcStatusFinished);
        EXPECT_EQ(worker.iexec(), 3);
    } // the status thread's queued steps are dropped: the loop is not served
    EXPECT_EQ(done, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_FALSE(otherCalled);
    EXPECT_TRUE(boxes.shown().empty()); // the caller shows the refusal
}
