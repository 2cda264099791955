/*
 * Routes work to a UI thread through a replaceable process-wide dispatcher, falling back to one
 * that calls each function at once on the caller. TLoopDispatcher queues posted functions under a
 * mutex and runs them only when its creating thread calls ProcessPending or ProcessUntil; Invoke
 * from another thread posts a wrapper and blocks until that thread has run it.
 */
#include "dispatcher_unit.h"

#include <atomic>

namespace {
class TImmediateDispatcher : public iDispatcher {
public:
    void Post(std::function<void()> fn) override { fn(); }
    void Invoke(std::function<void()> fn) override { fn(); }
};

// Not owned and never deleted here; nullptr brings back the immediate dispatcher.
std::atomic<iDispatcher*> installedDispatcher{nullptr};
} // namespace

void SetDispatcher(iDispatcher* dispatcher) {
    installedDispatcher.store(dispatcher);
}

iDispatcher& Dispatcher() {
    if (iDispatcher* dispatcher = installedDispatcher.load())
        return *dispatcher;
    static TImmediateDispatcher immediate;
    return immediate;
}

#include <chrono>

TLoopDispatcher::TLoopDispatcher() : loopThread(std::this_thread::get_id()) {}

void TLoopDispatcher::Post(std::function<void()> fn) {
    {
        std::lock_guard lock(queueLock);
        queue.push_back(std::move(fn));
    }
    queueChanged.notify_all();
}

void TLoopDispatcher::Invoke(std::function<void()> fn) {
    // On the loop thread, posting and then waiting would block forever, since only this thread
    // drains the queue.
    if (std::this_thread::get_id() == loopThread) {
        fn();
        return;
    }
    std::mutex doneLock;
    std::condition_variable doneSignal;
    bool done = false;
    Post([&] {
        fn();
        // done is set and signalled under doneLock, so the waiting caller cannot return and
        // destroy these locals before notify_all has finished.
        std::lock_guard lock(doneLock);
        done = true;
        doneSignal.notify_all();
    });
    std::unique_lock lock(doneLock);
    doneSignal.wait(lock, [&] { return done; });
}

int TLoopDispatcher::ProcessPending() {
    std::deque<std::function<void()>> work;
    {
        std::lock_guard lock(queueLock);
        // Swapping out the queue lets the functions run without the lock, so they may Post; such
        // work waits for the next call.
        work.swap(queue);
    }
    for (auto& fn : work)
        fn();
    return static_cast<int>(work.size());
}

void TLoopDispatcher::ProcessUntil(const std::function<bool()>& done, int timeoutMs) {
    while (true) {
        ProcessPending();
        if (done())
            return;
        std::unique_lock lock(queueLock);
        queueChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return !queue.empty(); });
    }
}
