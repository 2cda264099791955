/*
 * Connects the engine's message box, dispatcher and translation hooks to Qt. A box is always built
 * and run on the UI thread. A worker that needs one queues it to that thread and polls for its
 * answer, but gives up with the frame-close answer if background jobs are being waited for before
 * the box started. Dispatched functions are queued to qApp, or run directly when already on the UI
 * thread. InstallQtBridges registers static instances, so the bridges live until the program ends.
 */
#include "qtbridge_unit.h"

#include "backgroundjob_unit.h"
#include "translate_unit.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {
// True only on the thread that owns qApp, so a QApplication must exist before any bridge is used.
bool OnUiThread() {
    return QThread::currentThread() == qApp->thread();
}

// Runs a modal QMessageBox and maps the button pressed to a TMsgAnswer; it must only run on the UI
// thread.
TMsgAnswer ShowOnUiThread(TMsgKind kind, TMsgButtons buttons, const std::string& text) {
    QMessageBox box;
    box.setWindowTitle(QApplication::applicationName());
    // the system's texts break lines with LF CR; Qt wants one line feed
    box.setText(QString::fromStdString(text).remove(QChar('\r')));
    switch (kind) {
    case TMsgKind::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case TMsgKind::Error:
        box.setIcon(QMessageBox::Critical);
        break;
    case TMsgKind::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case TMsgKind::Confirmation:
        box.setIcon(QMessageBox::Question);
        break;
    }
    switch (buttons) {
    case TMsgButtons::Ok:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case TMsgButtons::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    case TMsgButtons::OkAbort:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Abort);
        break;
    }
    // exec returns the standard button that was clicked; any other value means the box was closed
    // another way, which the default case handles.
    switch (box.exec()) {
    case QMessageBox::Yes:
        return TMsgAnswer::Yes;
    case QMessageBox::No:
        return TMsgAnswer::No;
    case QMessageBox::Abort:
        return TMsgAnswer::Abort;
    case QMessageBox::Ok:
        return TMsgAnswer::Ok;
    default:
        // closing the box by the window frame answers like the last button
        return buttons == TMsgButtons::YesNo     ? TMsgAnswer::No
               : buttons == TMsgButtons::OkAbort ? TMsgAnswer::Abort
                                                 : TMsgAnswer::Ok;
    }
}
} // namespace

TMsgAnswer TQtMessageBox::Show(TMsgKind kind, TMsgButtons buttons, const std::string& text) {
    if (OnUiThread())
        return ShowOnUiThread(kind, buttons, text);
    // From a worker: the box waits for the user-interface thread. When that thread waits for the
    // background jobs to end (the program's end), a box not shown yet is dropped and answered
    // like a box closed by its frame, so that neither waits for the other.
    struct TCall {
        // Guards every field below. started and dropped are each set under it, which decides
        // between the two threads: the UI thread sets started before it shows the box, and the
        // worker sets dropped only while started is still false. A box is therefore either shown
        // and answered or skipped, never both.
        std::mutex lock;
        std::condition_variable doneSignal;
        bool started = false;
        bool done = false;
        bool dropped = false;
        TMsgAnswer answer = TMsgAnswer::Ok;
    };
    // Shared between the worker and the queued lambda, so the state survives whichever of them
    // finishes last. After a drop, the lambda may run after this function has returned.
    auto call = std::make_shared<TCall>();
    QMetaObject::invokeMethod(
        qApp,
        [call, kind, buttons, text] {
            {
                std::lock_guard guard(call->lock);
                // The worker has already returned the default answer, so the box is not shown at
                // all.
                if (call->dropped)
                    return;
                call->started = true;
            }
            const TMsgAnswer answer = ShowOnUiThread(kind, buttons, text);
            {
                std::lock_guard guard(call->lock);
                call->answer = answer;
                call->done = true;
            }
            call->doneSignal.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock guard(call->lock);
    while (!call->done) {
        // The program's end is only checked while the box has not started. Once it is on screen,
        // the worker waits for the user's answer.
        if (!call->started && TBackgroundJob::WaitingForAll()) {
            call->dropped = true;
            return buttons == TMsgButtons::YesNo     ? TMsgAnswer::No
                   : buttons == TMsgButtons::OkAbort ? TMsgAnswer::Abort
                                                     : TMsgAnswer::Ok;
        }
        // The timed wait wakes every 20 ms even without a notify, so a change of WaitingForAll is
        // noticed within about 20 ms while the box is still queued.
        call->doneSignal.wait_for(guard, std::chrono::milliseconds(20));
    }
    return call->answer;
}

void TQtDispatcher::Post(std::function<void()> fn) {
    QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection);
}

// On the UI thread the function runs at once: a blocking queued call from that thread to itself
// would never return.
void TQtDispatcher::Invoke(std::function<void()> fn) {
    if (OnUiThread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(qApp, std::move(fn), Qt::BlockingQueuedConnection);
}

void Inform(const QString& text) {
    ShowMessage(TMsgKind::Information, TMsgButtons::Ok, text.toStdString());
}

void Warn(const QString& text) {
    ShowMessage(TMsgKind::Warning, TMsgButtons::Ok, text.toStdString());
}

void Fail(const QString& text) {
    ShowMessage(TMsgKind::Error, TMsgButtons::Ok, text.toStdString());
}

void InstallQtBridges() {
    static TQtMessageBox messageBox;
    static TQtDispatcher dispatcher;
    SetMessageBox(&messageBox);
    SetDispatcher(&dispatcher);
    // Engine texts are looked up in the translator under the context "engine"; a text with no
    // translation comes back unchanged.
    SetTranslationHook([](const char* german) {
        return QCoreApplication::translate("engine", german).toStdString();
    });
}
