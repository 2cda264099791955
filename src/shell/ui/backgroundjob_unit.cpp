#include "backgroundjob_unit.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// The work still running. Never freed: a worker may still be leaving while static objects go at
// exit.
struct RRunning {
    std::mutex lock;
    std::condition_variable ended;
    int count = 0;
};

RRunning& Running() {
    static auto* running = new RRunning;
    return *running;
}

std::atomic<int> pendingJobs{0};
std::atomic<int> waitingForAll{0};

} // namespace

std::string BackgroundJobErrorText(const std::exception_ptr& failure) {
    if (!failure)
        return {};
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown error";
    }
}

int TBackgroundJob::Pending() {
    return pendingJobs.load();
}

void TBackgroundJob::WaitForAll() {
    RRunning& running = Running();
    ++waitingForAll;
    {
        std::unique_lock guard(running.lock);
        running.ended.wait(guard, [&] { return running.count == 0; });
    }
    --waitingForAll;
}

bool TBackgroundJob::WaitingForAll() {
    return waitingForAll.load() > 0;
}

TBackgroundJob* TBackgroundJob::Launch(QObject* receiver, std::function<void()> work,
                                       std::function<void()> done) {
    // The job lives on this thread until its result is delivered: the worker always posts to a
    // live object, and the receiver is looked at only here, where it is destroyed too.
    auto* job = new TBackgroundJob;
    if (receiver)
        connect(job, &TBackgroundJob::Finished, receiver, std::move(done));
    ++pendingJobs;
    {
        std::lock_guard guard(Running().lock);
        ++Running().count;
    }
    // A thread of its own for each job (no pool): jobs are few and mostly wait, and a thread made
    // now also works in a process forked since the last job.
    std::thread([job, work = std::move(work)]() mutable {
        work();
        work = nullptr; // what the work holds goes before the job counts as ended
        QMetaObject::invokeMethod(
            job,
            [job] {
                --pendingJobs;
                emit job->Finished();
                job->deleteLater();
            },
            Qt::QueuedConnection);
        RRunning& running = Running();
        std::lock_guard guard(running.lock);
        --running.count;
        running.ended.notify_all();
    }).detach();
    return job;
}
