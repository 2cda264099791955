#include "wizard_session_unit.h"

#include "verocantine_glob_unit.h"
#include "webapi_unit.h"

#include <QCoreApplication>
#include <QThread>

#include <functional>
#include <memory>

namespace {

class TUpdatePageRelay : public iCacheUpdateListener {
public:
    void SetAction(const std::string& text) override {
        if (page)
            page->SetAction(text);
    }
    void SetMainProgress(int64_t max, int64_t position) override {
        if (page)
            page->SetMainProgress(max, position);
    }
    void SetFileProgress(int64_t max, int64_t position, bool visible) override {
        if (page)
            page->SetFileProgress(max, position, visible);
    }
    void CacheUpdateCompleted() override {
        if (page)
            page->CacheUpdateCompleted();
    }
    iCacheUpdateListener* page = nullptr;
};

class TRunPageRelay : public iExecuteListener {
public:
    void WorkListChanged(bool forced) override {
        if (page)
            page->WorkListChanged(forced);
    }
    void ShowProgress(int32_t max, int32_t position, const std::string& processed,
                      const std::string& remaining) override {
        if (page)
            page->ShowProgress(max, position, processed, remaining);
    }
    void RunFinished(bool failed) override {
        if (page)
            page->RunFinished(failed);
    }
    void AddLogLine(const std::string& line) override {
        if (page)
            page->AddLogLine(line);
    }
    void FileIdentified(const std::string& file, TAFPIdentifyResult result) override {
        if (page)
            page->FileIdentified(file, result);
    }
    void FileFailed(const std::string& file) override {
        if (page)
            page->FileFailed(file);
    }
    iExecuteListener* page = nullptr;
};

// Runs the user-interface thread's queued work (but no user input) until done() is true: the
// threads waited for may themselves wait for a display step of this thread.
void WaitHandlingNotifications(const std::function<bool()>& done) {
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
        if (!done())
            QThread::msleep(5);
    }
}

// Declared before the session, so that the session, which refers to them, goes first at exit.
TUpdatePageRelay updateRelay;
TRunPageRelay runRelay;
std::unique_ptr<TExecuteSession> session;

} // namespace

TExecuteSession& WizardSession() {
    if (!session)
        session = std::make_unique<TExecuteSession>(updateRelay, runRelay);
    return *session;
}

TExecuteSession* ExistingWizardSession() {
    return session.get();
}

TExecuteSessionSetup ConfigureWizardSession(std::string& error) {
    RExecuteSessionSettings settings;
    // The address the program runs with: read from the configuration and the environment at start,
    // or switched to local mode since. Reading the file again would undo the switch.
    settings.serviceURL = TWebAPI::GetBaseURL();
    settings.decoder = {ExtDecoderVerwenden, ExtDecoderPipeModus, ExtDecoderCMD,
                        ExtDecoderPipeoutParam, ExtDecoderTempDir};
    settings.cachePath = CachePath;
    std::string notice;
    return WizardSession().Configure(settings, error, notice);
}

void SetWizardUpdatePage(iCacheUpdateListener* page) {
    updateRelay.page = page;
}

void UnsetWizardUpdatePage(iCacheUpdateListener* page) {
    if (updateRelay.page == page)
        updateRelay.page = nullptr;
}

void SetWizardRunPage(iExecuteListener* page) {
    runRelay.page = page;
}

void UnsetWizardRunPage(iExecuteListener* page) {
    if (runRelay.page == page)
        runRelay.page = nullptr;
}

void ReleaseWizardSession() {
    if (!session)
        return;
    session->CancelCacheUpdate();
    session->Engine().Stop();
    if (QCoreApplication::instance()) {
        WaitHandlingNotifications([] { return session->CacheUpdateFinished(); });
        // The update's last notification may still be queued; it refers to the session.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    }
    session.reset();
}
