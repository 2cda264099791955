#include "wizard_session_unit.h"

#include "dispatcher_unit.h"
#include "verocantine_glob_unit.h"
#include "webapi_unit.h"

#include <QCoreApplication>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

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
        // An accept running in a background job writes its lines from there.
        if (const QCoreApplication* application = QCoreApplication::instance();
            application && QThread::currentThread() != application->thread()) {
            Dispatcher().Post([this, line] { AddLogLine(line); });
            return;
        }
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
    void RunFileChanged(std::size_t row) override {
        if (page)
            page->RunFileChanged(row);
    }
    iExecuteListener* page = nullptr;
};

// Background jobs that use the session: it is freed only when none runs (see HoldWizardSession).
std::mutex holdLock;
std::condition_variable holdsReleased;
int holds = 0;

// Declared before the session, so that the session, which refers to them, goes first at exit.
TUpdatePageRelay updateRelay;
TRunPageRelay runRelay;
std::unique_ptr<TExecuteSession> session;
std::shared_ptr<TAFPStore> fingerprintStore;
TChangeJournal* journal = nullptr;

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
    settings.decoder = ConfiguredExtDecoderSettings();
    settings.cachePath = CachePath;
    settings.maxCacheBytes = CacheMaxBytes(CacheMaxSizeMB);
    settings.fingerprintStore = fingerprintStore;
    settings.journal = journal;
    std::string notice;
    return WizardSession().Configure(settings, error, notice);
}

void SetWizardFingerprintStore(std::shared_ptr<TAFPStore> store) {
    fingerprintStore = std::move(store);
}

std::shared_ptr<TAFPStore> WizardFingerprintStore() {
    return fingerprintStore;
}

void SetWizardJournal(TChangeJournal* changeJournal) {
    journal = changeJournal;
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

std::shared_ptr<void> HoldWizardSession() {
    {
        std::lock_guard guard(holdLock);
        ++holds;
    }
    return std::shared_ptr<void>(nullptr, [](void*) {
        {
            std::lock_guard guard(holdLock);
            --holds;
        }
        holdsReleased.notify_all();
    });
}

void ReleaseWizardSession() {
    if (!session)
        return;
    session->CancelCacheUpdate();
    session->Engine().Stop();
    {
        // What holds the session only writes files: short, and it never waits for this thread.
        std::unique_lock guard(holdLock);
        holdsReleased.wait(guard, [] { return holds == 0; });
    }
    // The update's and the run's threads end without this thread's help once told to stop; what
    // they posted and is still queued finds them gone and is dropped.
    session.reset();
}
