#pragma once

#include <functional>

// Work that must reach the user-interface thread goes through this interface: Post keeps order and
// returns at once, Invoke runs the function on the UI thread and waits for it. The UI implements it
// with queued calls, the CLI and tests with TLoopDispatcher.
class iDispatcher {
public:
    virtual ~iDispatcher() = default;
    virtual void Post(std::function<void()> fn) = 0;
    virtual void Invoke(std::function<void()> fn) = 0;
};

void SetDispatcher(iDispatcher* dispatcher);
// The installed dispatcher; without one, a dispatcher that runs everything at once on the caller.
iDispatcher& Dispatcher();

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// The CLI's and the tests' stand-in for the UI thread: the thread that creates it is the "UI
// thread"; it runs queued work when it calls ProcessPending or ProcessUntil.
class TLoopDispatcher : public iDispatcher {
public:
    TLoopDispatcher();
    void Post(std::function<void()> fn) override;
    void Invoke(std::function<void()> fn) override;
    // Runs what is queued now; returns the number of functions run.
    int ProcessPending();
    // Runs queued work until done() is true, waiting at most timeoutMs between two checks.
    void ProcessUntil(const std::function<bool()>& done, int timeoutMs = 100);

private:
    std::thread::id loopThread;
    std::mutex queueLock;
    std::condition_variable queueChanged;
    std::deque<std::function<void()>> queue;
};
