/*
 * Runs the background update of the local fingerprint cache. It asks the service for the list of
 * cache files, selects the ones kept within the byte limit, reconciles the cache directory,
 * downloads each selected file bounded by its listed size, and then loads the comparison table
 * from the directory. Every user-interface step goes through OnUiThread, which posts to the
 * dispatcher and blocks until the step is done, so the form is only touched on its own thread.
 * Progress values live in atomics read by those posted steps, messages are guarded by fMessageLock
 * and the shared table by fCompLock. Each stage checks Stopping and ends with a progress display
 * that names the failure.
 */
#include "cacheupdate_engine_unit.h"

#include "afpcacheutil_unit.h"
#include "afpcomp_unit.h"
#include "debug_unit.h"
#include "dispatcher_unit.h"
#include "translate_unit.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <fstream>

namespace {
// How often a blocked worker wakes to check whether it should stop while its posted call has not
// started.
constexpr auto kStopLook = std::chrono::milliseconds(20);
} // namespace

// Runs fn on the dispatcher's thread and blocks until fn is done, so references captured by fn
// stay valid. A call that has not started when a stop comes is marked dropped and abandoned. A
// call that has started is always waited for, because it uses this object. A call is also skipped
// when fAlive has expired by the time it runs.
void TWebAPICacheUpdateThread::OnUiThread(std::function<void()> fn) {
    struct TCall {
        std::mutex lock;
        std::condition_variable doneSignal;
        bool started = false;
        bool done = false;
        bool dropped = false;
    };
    auto call = std::make_shared<TCall>();
    Dispatcher().Post([call, alive = std::weak_ptr<char>(fAlive), fn = std::move(fn)] {
        {
            std::lock_guard guard(call->lock);
            // Checked under the same lock the worker holds when it sets dropped, so either the
            // call starts and is waited for, or the worker gives up and the call never runs.
            if (call->dropped || alive.expired())
                return;
            call->started = true;
        }
        struct TMarkDone { // also when fn throws: the worker must go on
            TCall& call;
            ~TMarkDone() {
                {
                    std::lock_guard guard(call.lock);
                    call.done = true;
                }
                call.doneSignal.notify_all();
            }
        } markDone{*call};
        fn();
    });
    std::unique_lock guard(call->lock);
    while (!call->done) {
        if (!call->started && Stopping()) {
            call->dropped = true;
            return;
        }
        // A timed wait rather than a plain one: the loop wakes every kStopLook, 20 ms, to look at
        // Stopping even when nothing notifies it.
        call->doneSignal.wait_for(guard, kStopLook);
    }
}

TWebAPICacheUpdateThread::TWebAPICacheUpdateThread() = default;

TWebAPICacheUpdateThread::~TWebAPICacheUpdateThread() {
    // Execute uses this object's members, which are gone once the base destructor runs.
    AbortRequest();
    TerminateAndWait();
}

// Ensures a trailing slash so file names can be appended directly: "cache" becomes "cache/", while
// an empty path stays empty.
void TWebAPICacheUpdateThread::SetCachePath(const std::string& path) {
    fCachepath = path;
    if (!fCachepath.empty() && fCachepath.back() != '/')
        fCachepath += '/';
}

void TWebAPICacheUpdateThread::Cancel() {
    // The flag is set first so that a table Execute creates after this call still sees it and
    // aborts its own loading.
    fCancelled.store(true);
    if (const std::shared_ptr<TAFPComp> comp = AfpComp())
        comp->Abort();
    Terminate();
    AbortRequest();
}

std::string TWebAPICacheUpdateThread::CurrentMessage() const {
    std::lock_guard guard(fMessageLock);
    return fsCurrentMessage;
}

std::string TWebAPICacheUpdateThread::LimitNotice() const {
    std::lock_guard guard(fMessageLock);
    return fLimitNotice;
}

void TWebAPICacheUpdateThread::Fail(const std::string& message) {
    {
        std::lock_guard guard(fMessageLock);
        fsCurrentMessage = message;
    }
    fbError.store(true);
}

bool TWebAPICacheUpdateThread::Stopping() const {
    return Terminated() || fCancelled.load();
}

void TWebAPICacheUpdateThread::DisplayStart() {
    OnUiThread([this] {
        if (!fDestForm)
            return;
        fDestForm->SetAction(tr_("Abfrage der Cache-Informationen"));
        fDestForm->SetMainProgress(100, 0);
        fDestForm->SetFileProgress(100, 0, false);
    });
}

void TWebAPICacheUpdateThread::DisplayCleaning(TWebAPI_CacheFiles& list) {
    // The directory is reconciled on the user-interface thread, which owns the cache directory
    // while no update runs.
    OnUiThread([this, &list] {
        if (fDestForm)
            fDestForm->SetAction(tr_("Bereinige lokalen Cache"));
        SyncCacheFiles(fCachepath, list);
    });
}

void TWebAPICacheUpdateThread::DisplayProgress() {
    OnUiThread([this] {
        if (!fDestForm)
            return;
        // A missing list, a stop or a failure shows the cancelled text with the stored message
        // instead of progress.
        if (!fCacheFiles || Stopping() || fbError.load()) {
            fDestForm->SetAction(tr_("Abgebrochen") + " " + CurrentMessage());
            return;
        }
        const auto count = static_cast<int64_t>(fCacheFiles->size());
        fDestForm->SetAction(
            tr_("Download der Cache-Dateien") +
            FormatText(" %d / %d", {std::to_string(fiCurrentFile + 1), std::to_string(count)}));
        // The main bar runs from 0 to count - 1: with 4 files and the second one downloading, it
        // shows 1 of 3.
        if (count > 0)
            fDestForm->SetMainProgress(count - 1, fiCurrentFile);
        const int64_t receive = fiReceive.load();
        // With a byte count, the file bar shows the bytes received of the listed size. Otherwise
        // the received value cycles through 25 steps only as a sign of activity; 60 shows as 10.
        if (fbIsReceivedBytes.load())
            fDestForm->SetFileProgress(fiTotalSize.load(), receive, receive > 0);
        else
            fDestForm->SetFileProgress(25, receive % 25, receive > 0);
    });
}

void TWebAPICacheUpdateThread::DisplayPreparing() {
    OnUiThread([this] {
        if (!fDestForm)
            return;
        fDestForm->SetAction(tr_("Bereite lokalen Cache vor, einen Moment Geduld bitte..."));
        fDestForm->SetMainProgress(100, 100);
        fDestForm->SetFileProgress(100, 100, false);
    });
}

void TWebAPICacheUpdateThread::DisplayFinal() {
    OnUiThread([this] {
        if (!fDestForm)
            return;
        const std::string notice = LimitNotice();
        fDestForm->SetAction(tr_("Lokaler Cache vorbereitet") +
                             (notice.empty() ? std::string() : ": " + notice));
        const auto count = fCacheFiles ? static_cast<int64_t>(fCacheFiles->size()) : 0;
        // Without files both values are 100, a full bar; with 4 files both are 3.
        fDestForm->SetMainProgress(count > 0 ? count - 1 : 100, count > 0 ? count - 1 : 100);
        fDestForm->SetFileProgress(100, 100, false);
    });
    // The completion is posted without waiting, after the final display, and skipped if the object
    // is gone when it runs.
    iCacheUpdateListener* listener = fDestForm;
    if (listener)
        Dispatcher().Post([listener, alive = std::weak_ptr<char>(fAlive)] {
            if (!alive.expired())
                listener->CacheUpdateCompleted();
        });
}

// Called from the download's receive callback. It stores the values that DisplayProgress reads on
// the user-interface thread, then shows them.
void TWebAPICacheUpdateThread::OnReceive(int64_t receive, bool isReceivedBytes) {
    fiReceive.store(receive);
    fbIsReceivedBytes.store(isReceivedBytes);
    DisplayProgress();
}

void TWebAPICacheUpdateThread::Execute() {
    Debug_Log("TWebAPICacheUpdateThread.Execute()");
    DisplayStart();

    // All state of an earlier run is reset so none of it shows in this run's displays or decides
    // its outcome.
    fCacheFiles.reset();
    fbError.store(false);
    {
        std::lock_guard guard(fMessageLock);
        fsCurrentMessage.clear();
        fLimitNotice.clear();
    }
    fiTotalSize.store(0);
    fiReceive.store(0);
    fbIsReceivedBytes.store(true);
    TCacheSelection selection;

    {
        // The client and its receive callback, which captures this, end with this block, before
        // the table is loaded.
        TWebAPI webAPI;
        TPublishedWebAPI published(*this, webAPI);
        TWebAPI_CacheFiles demandFiles;

        auto list = std::make_unique<TWebAPI_CacheFiles>();
        // The list is kept only when the request succeeded and no stop came before it.
        if (!Stopping() && webAPI.getCacheInf(*list, &demandFiles))
            fCacheFiles = std::move(list);
        if (!fCacheFiles || Stopping()) {
            // Advice to update the client only fits an answer the client cannot read.
            if (Stopping() || webAPI.ResponseCode() > 0)
                Fail(tr_("Es ist ein Problem beim Laden der Cache-Informationen aufgetreten, ggf. "
                         "müssen Sie Ihren Client aktualisieren"));
            else if (webAPI.TimedOut())
                Fail(tr_("Der Service hat nicht rechtzeitig geantwortet (Zeitüberschreitung), "
                         "bitte versuchen Sie es später noch einmal.") +
                     " (" + webAPI.ErrorMessage() + ")");
            else
                Fail(tr_("Der Service ist nicht erreichbar, bitte versuchen Sie es später noch "
                         "einmal.") +
                     " (" + webAPI.ErrorMessage() + ")");
            DisplayProgress();
            return;
        }
        // A list over kAfpMaxCacheFiles entries is refused as a whole rather than cut.
        if (fCacheFiles->size() > kAfpMaxCacheFiles) {
            Fail(FormatText(tr_("Die Liste der Cache-Dateien ist zu lang (%s Einträge)"),
                            {std::to_string(fCacheFiles->size())}));
            DisplayProgress();
            return;
        }
        // The most asked for come first: a longer list only loses titles no limit reaches.
        if (demandFiles.size() > kAfpMaxCacheFiles)
            demandFiles.resize(kAfpMaxCacheFiles);
        // The selection replaces the list, so cleaning, downloading and the progress count all use
        // only the files kept within fMaxCacheBytes.
        selection = SelectCacheFiles(*fCacheFiles, demandFiles, fMaxCacheBytes);
        *fCacheFiles = selection.files;

        // Reconciliation comes before any download and works on the selected list only.
        DisplayCleaning(*fCacheFiles);
        webAPI.SetOnReceive(
            [this](int64_t receive, bool isReceivedBytes) { OnReceive(receive, isReceivedBytes); });

        const auto count = static_cast<int32_t>(fCacheFiles->size());
        // fiCurrentFile is a member so that DisplayProgress can show it. Each failure below stores
        // its message and breaks out, leaving the remaining files undownloaded.
        for (fiCurrentFile = 0; !Stopping() && fiCurrentFile < count; ++fiCurrentFile) {
            const int64_t listedSize = CacheFileSize(*fCacheFiles, fiCurrentFile);
            // A negative listed size is shown as 0; the download itself is refused further down.
            fiTotalSize.store(std::max<int64_t>(listedSize, 0));
            fiReceive.store(0);
            DisplayProgress();
            std::string listedAddress;
            std::string localPath;
            if (!CacheFileItem(fCachepath, *fCacheFiles, fiCurrentFile, listedAddress, localPath)) {
                Fail(tr_("Ungültiger Eintrag in der Liste der Cache-Dateien"));
                break;
            }
            const std::string url = TWebAPI::CacheFileDownloadURL(listedAddress);
            if (url.empty()) {
                Fail(tr_("Ungültiger Eintrag in der Liste der Cache-Dateien") + ": " +
                     listedAddress);
                break;
            }
            // The size bounds the download: without a usable one any answer could fill the disk.
            if (listedSize < 0) {
                Fail(FormatText(tr_("Die Liste der Cache-Dateien nennt für %s keine gültige Größe: "
                                    "\"%s\""),
                                {listedAddress,
                                 (*fCacheFiles)[static_cast<std::size_t>(fiCurrentFile)].value}));
                break;
            }
            // The trunc flag discards an older copy of the file before the new body is written.
            std::ofstream file(localPath, std::ios::binary | std::ios::trunc);
            if (!file) {
                Fail(FormatText(tr_("Die Datei %s konnte nicht angelegt werden"), {localPath}));
                break;
            }
            // A failed download leaves a partly written file; its size differs from the listed
            // one, so the next update fetches it again. A body longer than listed is no cache
            // file and must not fill the disk.
            if (!webAPI.getCacheFile(url, &file, listedSize)) {
                Fail(webAPI.ErrorMessage());
                break;
            }
            file.close();
            if (!file) {
                Fail(FormatText(tr_("Die Datei %s konnte nicht geschrieben werden"), {localPath}));
                break;
            }
        }
        // The callback is removed before the outcome is shown, so no receive report arrives after
        // this point.
        webAPI.SetOnReceive({});
        if (Stopping() || fbError.load()) {
            DisplayProgress();
            return;
        }
    }

    // The table is created once under fCompLock and reused by later runs; the local comp keeps it
    // alive while it loads.
    std::shared_ptr<TAFPComp> comp;
    if (!Stopping()) {
        DisplayPreparing();
        {
            std::lock_guard guard(fCompLock);
            if (!fAfpComp)
                fAfpComp = std::make_shared<TAFPComp>();
            comp = fAfpComp;
        }
        // A cancel that came before the table existed must still stop its loading.
        if (fCancelled.load())
            comp->Abort();
        try {
            // A load that throws becomes the run's failure message instead of ending the thread.
            comp->loadfromafpcache(fCachepath, TAfpCacheLoadMode::QuickCopies);
        } catch (const std::exception& failure) {
            Fail(failure.what());
        }
    }
    // An aborted load counts as a stop: no limit notice is built and no completion is posted.
    if (Stopping() || !comp || comp->Aborted() || fbError.load()) {
        DisplayProgress();
        return;
    }
    // Only a selection that left files out gets a notice about titles kept locally.
    if (selection.limited) {
        // A service that does not say how many titles its files hold: the titles loaded, and
        // the whole as many again per byte; with nothing loaded the whole is not known.
        const int64_t local = selection.titles >= 0 ? selection.titles : comp->datacount();
        int64_t all = selection.allTitles;
        if (all < 0 && selection.bytes > 0)
            all = std::max(local, static_cast<int64_t>(static_cast<double>(local) *
                                                       static_cast<double>(selection.allBytes) /
                                                       static_cast<double>(selection.bytes)));
        std::lock_guard guard(fMessageLock);
        fLimitNotice =
            all >= 0 ? FormatText(tr_("%s von %s Titeln lokal, der Rest wird beim Service gesucht"),
                                  {std::to_string(local), std::to_string(all)})
                     : FormatText(tr_("%s Titel lokal, der Rest wird beim Service gesucht"),
                                  {std::to_string(local)});
    }
    DisplayFinal();
}
