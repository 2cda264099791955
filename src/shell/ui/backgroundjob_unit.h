#pragma once

#include <QObject>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

// What the work of a background job came to: its value, or the exception it threw.
template <typename T> class TJobResult {
public:
    bool Failed() const { return static_cast<bool>(failure); }
    // The work's value; throws again what the work threw.
    T& Get() {
        if (failure)
            std::rethrow_exception(failure);
        return *value;
    }
    // The text of the exception the work threw; empty when it returned.
    std::string ErrorText() const;

    std::optional<T> value;
    std::exception_ptr failure;
};

template <> class TJobResult<void> {
public:
    bool Failed() const { return static_cast<bool>(failure); }
    void Get() const {
        if (failure)
            std::rethrow_exception(failure);
    }
    std::string ErrorText() const;

    std::exception_ptr failure;
};

// The text of an exception: what() of a std::exception, a fixed text for anything else.
std::string BackgroundJobErrorText(const std::exception_ptr& failure);

template <typename T> std::string TJobResult<T>::ErrorText() const {
    return BackgroundJobErrorText(failure);
}

inline std::string TJobResult<void>::ErrorText() const {
    return BackgroundJobErrorText(failure);
}

// Slow work of the windows (network calls, file writes, decoder tests, scans) runs here, never on
// the user-interface thread, and nothing waits for it there: Start hands the work to a worker
// thread and returns at once; when the work has returned, Finished is emitted and done runs on
// the receiver's thread, in the event loop that is running anyway. When the receiver is gone by
// then, done is not called (a closed page takes no results).
//
// The program's end waits for the work still running (WaitForAll): network calls end at the
// latest at their time-outs, file writes are short.
class TBackgroundJob : public QObject {
    Q_OBJECT
public:
    // Starts work() on a worker thread; done(TJobResult<R>&) follows on receiver's thread,
    // where R is what work returns. Call on the user-interface thread.
    template <typename Work, typename Done>
    static TBackgroundJob* Start(QObject* receiver, Work work, Done done) {
        using R = std::invoke_result_t<Work&>;
        auto result = std::make_shared<TJobResult<R>>();
        return Launch(
            receiver,
            [work = std::move(work), result]() mutable {
                try {
                    if constexpr (std::is_void_v<R>)
                        work();
                    else
                        result->value.emplace(work());
                } catch (...) {
                    result->failure = std::current_exception();
                }
            },
            [done = std::move(done), result]() mutable { done(*result); });
    }

    // Jobs whose done has not run yet (or was dropped with its receiver).
    static int Pending();
    // Waits until the work of every job started has returned. At the program's end, before what
    // the work uses is freed; also from a destructor that owns such things.
    static void WaitForAll();
    // True while the user-interface thread waits in WaitForAll: work must not wait for it then
    // (a box asked from a worker is answered at once instead).
    static bool WaitingForAll();

signals:
    // On the user-interface thread, after the work has returned (done has run then).
    void Finished();

private:
    TBackgroundJob() = default;
    static TBackgroundJob* Launch(QObject* receiver, std::function<void()> work,
                                  std::function<void()> done);
};
