#include "backgroundjob_unit.h"

#include <QRunnable>
#include <QThreadPool>

#include <atomic>

namespace {

// The jobs' own pool: a job waiting for a stopped service must not hold up a file write, so it
// has more threads than the processor has cores; they are idle nearly all the time.
constexpr int kMaxJobThreads = 16;

QThreadPool& JobPool() {
    // Never freed: its threads may still finish work while static objects go at exit.
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool;
        created->setMaxThreadCount(kMaxJobThreads);
        return created;
    }();
    return *pool;
}

std::atomic<int> pendingJobs{0};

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
    JobPool().waitForDone();
}

TBackgroundJob* TBackgroundJob::Launch(QObject* receiver, std::function<void()> work,
                                       std::function<void()> done) {
    // The job lives on this thread until its result is delivered: the worker always posts to a
    // live object, and the receiver is looked at only here, where it is destroyed too.
    auto* job = new TBackgroundJob;
    if (receiver)
        connect(job, &TBackgroundJob::Finished, receiver, std::move(done));
    ++pendingJobs;
    JobPool().start(QRunnable::create([job, work = std::move(work)]() mutable {
        work();
        QMetaObject::invokeMethod(
            job,
            [job] {
                --pendingJobs;
                emit job->Finished();
                job->deleteLater();
            },
            Qt::QueuedConnection);
    }));
    return job;
}
