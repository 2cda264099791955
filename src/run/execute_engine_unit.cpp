/*
 * Identifies a list of files on worker threads, reports each result to a listener, and writes the
 * accepted community values into the files. StartExecute resets the run's state and starts one job
 * per grid row. Each job searches its file locally; a local match is concluded at once, and misses
 * are queued and sent to the service in batches. The job that ends last sends whatever is still
 * queued. Every change to the summary, the file list and the listener is posted to the dispatcher,
 * so that state is only touched there. Commit later writes a work entry's values inside a
 * change-journal action and may rename the file.
 */
#include "execute_engine_unit.h"

#include "accept_unit.h"
#include "afpcomp_unit.h"
#include "afpdecode_unit.h"
#include "afpdecoder_ext_unit.h"
#include "afpidentify_unit.h"
#include "afpstore_unit.h"
#include "change_journal_unit.h"
#include "debug_unit.h"
#include "dispatcher_unit.h"
#include "dyngrid_unit.h"
#include "organise_unit.h"
#include "os_api_unit.h"
#include "tag_advanced_unit.h"
#include "tag_simple_unit.h"
#include "translate_unit.h"
#include "verocantine_glob_unit.h"
#include "webapi_documents_unit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

namespace {

// The error slots of a worker's run data: time, file, message, trace.
constexpr int kErrorTimeSlot = 6;
constexpr int kErrorFileSlot = 7;
constexpr int kErrorMessageSlot = 8;
constexpr int kErrorTraceSlot = 9;

// How often a paused worker checks whether the pause has ended.
constexpr auto kPauseLook = std::chrono::milliseconds(50);

// A failed write for the log: what failed and, when the tag code knows it, why.
std::string NotWrittenText(const std::string& what, const std::string& error) {
    // With an empty error the text is the bare what; with error "disk full" it becomes what + "
    // (disk full)".
    return FormatText(tr_("Metadaten nicht geschrieben: %s"),
                      {error.empty() ? what : what + " (" + error + ")"});
}

// A tag code's error as users read it: without the code's own names of its steps
// ("savtofileid3v2: ..." and "... (savetofile)").
std::string ReasonInWords(std::string error) {
    // A step name is a non-empty word of only lower-case ASCII letters and digits:
    // "savtofileid3v2" passes, "Disk" and "to file" do not.
    const auto isName = [](std::string_view word) {
        return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        });
    };
    // Drops a leading "name: " only when the part before the first ": " is such a name:
    // "savtofileid3v2: disk full" becomes "disk full".
    if (const std::size_t colon = error.find(": ");
        colon != std::string::npos && isName(std::string_view(error).substr(0, colon)))
        error.erase(0, colon + 2);
    // Drops a trailing " (name)" whose inside is a name: "disk full (savetofile)" becomes "disk
    // full". The substring starts after " (" and leaves out the final ')'. An empty error never
    // reaches back(), because rfind fails first.
    if (const std::size_t open = error.rfind(" (");
        open != std::string::npos && error.back() == ')' &&
        isName(std::string_view(error).substr(open + 2, error.size() - open - 3)))
        error.erase(open);
    return error;
}

} // namespace

// Adds one to the counter of the given result; resultUnknown counts nothing. Failed files are not
// counted here; the failure paths raise failed directly.
void RExecuteSummary::Count(TAFPIdentifyResult result) {
    switch (result) {
    case resultNewData:
        ++newData;
        break;
    case resultUnchanged:
        ++unchanged;
        break;
    case resultContributed:
        ++contributed;
        break;
    case resultFileDoesNotExists:
        ++notFound;
        break;
    case resultFileUnsupported:
        ++unsupported;
        break;
    case resultCantGenerateAFP:
        ++noFingerprint;
        break;
    case resultAFPError:
        ++unusableFingerprint;
        break;
    case resultNotLookedUp:
        ++notLookedUp;
        break;
    case resultUnknown:
        break;
    }
}

// Every file that got an outcome, failures included; Text and FinishedState compare it with files
// to tell a stopped run.
int32_t RExecuteSummary::Processed() const {
    return newData + unchanged + contributed + notFound + unsupported + noFingerprint +
           unusableFingerprint + failed + notLookedUp;
}

std::string RExecuteSummary::Text() const {
    const auto n = [](int32_t count) { return std::to_string(count); };
    const int32_t processed = Processed();
    // After a stop the files not reached are no "unverändert": they are counted apart.
    const std::string files =
        processed < this->files
            ? FormatText(tr_("%d von %d Dateien verarbeitet, %d nicht verarbeitet"),
                         {n(processed), n(this->files), n(this->files - processed)})
            : FormatText(tr_("%d Dateien"), {n(this->files)});
    return files +
           FormatText(tr_(": %d mit neuen Daten, %d unverändert, %d neu beigetragen, %d nicht "
                          "gefunden, %d nicht unterstützt, %d ohne Fingerabdruck, %d mit "
                          "unbrauchbarem Fingerabdruck, %d mit Fehler"),
                      {n(newData), n(unchanged), n(contributed), n(notFound), n(unsupported),
                       n(noFingerprint), n(unusableFingerprint), n(failed)}) +
           (notLookedUp > 0
                ? FormatText(
                      tr_("; %d nicht im lokalen Cache und beim Service nicht nachgeschlagen"),
                      {n(notLookedUp)})
                : std::string());
}

TDI_ExecuteEngine::TDI_ExecuteEngine(iExecuteListener& listener, TdynGrid& files, Tar_work& work)
    : fListener(listener), fFiles(files), fWork(work) {}

TDI_ExecuteEngine::~TDI_ExecuteEngine() = default;

// One less than the processor count, but at least 1: 8 processors give 7 workers, and 1 or 2
// processors give 1.
int32_t TDI_ExecuteEngine::DefaultWorkerCount() {
    return std::max(1, ProcessorCount() - 1);
}

// Returns false, changing nothing, when comp is null or a run is going on. Every field the workers
// read is reset before the workers start.
bool TDI_ExecuteEngine::StartExecute(std::shared_ptr<TAFPComp> comp, int32_t fileCount) {
    Debug_Log("TDI_Execute.StartExecute()");
    if (!comp || fRunning.load())
        return false;
    fPaused.store(false);
    fStopRequested.store(false);
    fFinished.store(false);
    fFailed.store(false);
    fStartTime = std::chrono::steady_clock::now();
    // A default time point lies in the past, so no service wait is shown until one is recorded.
    fServiceWaitEnd.store({});
    fSummary = RExecuteSummary{};
    // A negative fileCount counts as 0 files.
    fSummary.files = std::max(fileCount, 0);
    {
        std::vector<std::string> files;
        // The run's file list is taken from column 0 of grid rows 0 to fileCount-1, the same rows
        // the jobs read.
        for (int32_t item = 1; item <= fileCount; ++item)
            files.push_back(fFiles.getcell(0, item - 1));
        fRunFileList.Reset(files);
    }
    fWork.WorkClear();
    {
        const std::lock_guard<std::mutex> guard(fLocalMissesLock);
        fLocalMisses.clear();
    }
    // fJobsDone against fRunFiles tells the job that ends last, which then sends the queued
    // misses.
    fJobsDone.store(0);
    fRunFiles = std::max(fileCount, 0);
    fAfpComp = std::move(comp);
    // Workers read the comparison table only through this atomic raw pointer; RunStatus clears it
    // at the end, and a job that finds it null skips its file.
    fAfpCompRaw.store(fAfpComp.get());

    Rthreadinitdata init;
    init.intpar[0] = 0; // no window handle: notifications go through the dispatcher
    // Snapshot of the decoder settings; a worker applies it once, when it creates its decoder.
    fRunDecoderSettings = fDecoderSettings;
    {
        const std::lock_guard<std::mutex> guard(fRunStoreLock);
        // The store is copied under its lock; RunStore hands the same copy to workers and to
        // Commit.
        fRunStore = fStore;
    }
    const int32_t workers = fWorkerCount > 0 ? fWorkerCount : DefaultWorkerCount();
    fRunning.store(true);
    // Items run from 1 to fileCount; item n reads grid row n-1.
    const bool started = multicoreStart(
        workers, init, 1, std::max(fileCount, 0),
        [this](int32_t item, std::recursive_mutex&, Pthreadrundata rundata, bool& dosynexec) {
            return IdentifyJob(item, rundata, dosynexec);
        },
        [this](int32_t item, Pthreadrundata rundata) { ReportJobError(item, rundata); },
        [this](int32_t pos, int32_t max, const std::string&, bool finished, bool failed,
               const std::string&) { RunStatus(pos, max, finished, failed); },
        "");
    // When the workers cannot start, the engine counts as finished and not running, so that a new
    // start and Stop behave as after a normal end.
    if (!started) {
        fRunning.store(false);
        fFinished.store(true);
        fAfpCompRaw.store(nullptr);
        fAfpComp.reset();
    }
    return started;
}

// Job for one item on a worker thread; it always returns true. dosynexec stays false unless an
// exception was caught, in which case the error slots are filled.
bool TDI_ExecuteEngine::IdentifyJob(int32_t item, Pthreadrundata threadrundata, bool& dosynexec) {
    dosynexec = false;
    // Stop clears fPaused, so a paused worker leaves this loop and finishes its file.
    while (fPaused.load())
        std::this_thread::sleep_for(kPauseLook);

    Debug_Log("Objekte laden/erzeugen");
    TObjectList& objects = threadrundata->Objects;
    // Objects are kept per worker thread and reused by its later jobs; the decoder gets the run's
    // settings only when it is created.
    TAFPDecoder* decoder = objects.Find<TAFPDecoder>();
    if (decoder == nullptr) {
        decoder = &objects.Add(std::make_unique<TAFPDecoder>());
        ApplyExtDecoderSettings(*decoder, fRunDecoderSettings);
    }
    TSimpleTag& tagS = objects.GetOrCreate<TSimpleTag>();
    TAdvancedTag& tagA = objects.GetOrCreate<TAdvancedTag>();
    TWebAPI& webAPI = objects.GetOrCreate<TWebAPI>();

    const std::string file = fFiles.getcell(0, item - 1);
    Debug_Log("Datei Identifizieren " + file);
    auto title = std::make_unique<RIdentifyTitle>();
    title->file = file;
    std::vector<std::unique_ptr<RIdentifyTitle>> batch;
    try {
        TAFPComp* comp = fAfpCompRaw.load();
        // A null pointer means the run has already ended.
        if (comp == nullptr)
            return true;
        const std::shared_ptr<TAFPStore> store = RunStore();
        TAFPIdentifyResult result = TAFPIdentify::Search(*title, *comp, *decoder, store.get());
        // A known result is final: the file is reported with its reason (for example not found or
        // unsupported).
        if (result != resultUnknown) {
            // Nothing skipped in silence: a file that is neither listed nor unchanged gets its
            // reason.
            ReportResult(*title, result,
                         TAFPIdentify::ResultReason(result, file, *decoder, title->failure));
        } else if (!title->ref.empty()) {
            result = TAFPIdentify::Conclude(*title, webAPI, tagS, tagA);
            ReportResult(*title, result, {});
        } else {
            // Local misses go to the service's lookup in batches.
            const std::lock_guard<std::mutex> guard(fLocalMissesLock);
            fLocalMisses.push_back(std::move(title));
            // When the queue reaches a batch, it is moved out under the lock and sent outside it,
            // so that other workers can keep queuing during the lookup.
            if (fLocalMisses.size() >= TAFPIdentify::kLookupBatch)
                batch.swap(fLocalMisses);
        }
    } catch (const std::exception& error) {
        // The summary and the file state change on the page thread, the same as for every other
        // result.
        PostToPage([this, file, reason = std::string(error.what())] {
            ++fSummary.failed;
            SetFileState(file, TRunFileState::Failed, reason);
            fListener.FileFailed(file);
        });
        // These slots hold what ReportJobError writes to the log: time, file, message and the
        // title's trace.
        threadrundata->strpar[kErrorTimeSlot] = ErrorTimeText(std::chrono::system_clock::now());
        threadrundata->strpar[kErrorFileSlot] = file;
        threadrundata->strpar[kErrorMessageSlot] = error.what();
        threadrundata->strpar[kErrorTraceSlot] = title ? title->trace : std::string();
        dosynexec = true;
    }
    if (!batch.empty())
        ProcessLocalMisses(std::move(batch), *decoder, webAPI, tagS, tagA);
    // Every other job has queued its miss by now: the rest is sent.
    if (fJobsDone.fetch_add(1) + 1 == fRunFiles) {
        std::vector<std::unique_ptr<RIdentifyTitle>> rest;
        {
            const std::lock_guard<std::mutex> guard(fLocalMissesLock);
            rest.swap(fLocalMisses);
        }
        if (!rest.empty())
            ProcessLocalMisses(std::move(rest), *decoder, webAPI, tagS, tagA);
    }
    return true;
}

// A new-data result adds a work entry for the file; the remote file GUID is used when there is
// one, otherwise the local ref. The reason, when there is one, is logged as "time> file : reason".
void TDI_ExecuteEngine::ReportResult(const RIdentifyTitle& title, TAFPIdentifyResult result,
                                     const std::string& reason) {
    const std::string& file = title.file;
    if (result == resultNewData) {
        fWork.WorkAdd(file, title.remoteFGUID.empty() ? title.ref : title.remoteFGUID,
                      title.remoteTGUID, title.match, title.rating, title.local, title.remote,
                      title.how);
        PostToPage([this] { fListener.WorkListChanged(false); });
    }
    if (!reason.empty())
        PostFileLine(file, reason);
    // The count, the file's state and the listener call all run on the page thread, so fSummary
    // needs no lock.
    PostToPage([this, file, result, reason] {
        fSummary.Count(result);
        SetFileState(file, TRunFiles::StateOf(result), reason);
        fListener.FileIdentified(file, result);
    });
}

// The titles vector owns the titles; Lookup gets raw pointers to them and fills their results in
// place.
void TDI_ExecuteEngine::ProcessLocalMisses(std::vector<std::unique_ptr<RIdentifyTitle>> titles,
                                           const TAFPDecoder& decoder, TWebAPI& webAPI,
                                           TSimpleTag& tagS, TAdvancedTag& tagA) {
    std::vector<RIdentifyTitle*> asked;
    for (const auto& title : titles)
        asked.push_back(title.get());
    std::string error;
    bool stopped = false;
    // Waits the service asks for go through WaitForService; stopped records that a Stop ended the
    // wait, so a failed lookup can tell a stop from a service error.
    const auto wait = [this, &stopped](int32_t seconds) {
        stopped = !WaitForService(seconds);
        return !stopped;
    };
    if (!TAFPIdentify::Lookup(asked, webAPI, error, wait, fOwnFingerprintLookup)) {
        // Stopped while waiting: these files were not processed, and are counted so.
        if (stopped)
            return;
        // Without the service nothing is known of these files: not contributed, not failed.
        for (const auto& title : titles)
            ReportResult(*title, resultNotLookedUp,
                         TAFPIdentify::ResultReason(resultNotLookedUp, title->file, decoder, {}) +
                             ": " + error);
        return;
    }
    // A stop between titles ends the batch; the files left are counted as not processed.
    for (const auto& title : titles) {
        if (fStopRequested.load())
            return;
        try {
            ReportResult(*title, TAFPIdentify::Conclude(*title, webAPI, tagS, tagA), {});
        } catch (const std::exception& failure) {
            const std::string file = title->file;
            PostToPage([this, file, reason = std::string(failure.what())] {
                ++fSummary.failed;
                SetFileState(file, TRunFileState::Failed, reason);
                fListener.FileFailed(file);
            });
            PostFileLine(file, failure.what());
            // The trace goes to the log as a line of its own, after the file's line.
            PostToPage([this, trace = title->trace] { fListener.AddLogLine(trace); });
        }
    }
}

// Logs the service's request, records when the wait ends, then blocks until that time or a Stop.
// Returns true when the wait ran out and false when a Stop came first.
bool TDI_ExecuteEngine::WaitForService(int32_t seconds) {
    PostToPage(
        [this, line = ErrorTimeText(std::chrono::system_clock::now()) + "> " +
                      FormatText(tr_("Der Service bittet, %d s zu warten (faire Nutzung); "
                                     "danach geht die Suche beim Service weiter"),
                                 {std::to_string(seconds)})] { fListener.AddLogLine(line); });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // Of waits side by side the progress shows the one that ends last.
    auto shown = fServiceWaitEnd.load();
    // Raises the shown end only when this wait ends later. For example, with 30 s still shown and
    // a new 20 s wait, the loop ends at once and the shown end stays as it was.
    while (shown < end && !fServiceWaitEnd.compare_exchange_weak(shown, end)) {
    }
    std::unique_lock lock(fStopLock);
    // wait_until with a predicate returns the predicate's value, which is true on a stop, so this
    // returns false then.
    return !fStopWake.wait_until(lock, end, [this] { return fStopRequested.load(); });
}

// Writes "time> file : message" from the slots IdentifyJob filled, then the trace as its own line.
void TDI_ExecuteEngine::ReportJobError(int32_t /*item*/, Pthreadrundata threadrundata) {
    const auto& slots = threadrundata->strpar;
    fListener.AddLogLine(slots[kErrorTimeSlot] + "> " + slots[kErrorFileSlot] + " : " +
                         slots[kErrorMessageSlot]);
    fListener.AddLogLine(slots[kErrorTraceSlot]);
}

// Every status updates the progress; a finished or failed status also ends the run and releases
// the comparison table.
void TDI_ExecuteEngine::RunStatus(int32_t pos, int32_t max, bool finished, bool failed) {
    PostToPage([this, pos, max] { ShowProgress(max, pos); });
    if (!finished && !failed)
        return;
    PostToPage([this, failed] { FinishedState(failed); });
    if (fAfpComp)
        fAfpComp->Abort();
    // Jobs still queued then find a null pointer and skip their files.
    fAfpCompRaw.store(nullptr);
    fAfpComp.reset();
    Speicherfreigabe(false, "Funktionsende");
}

std::shared_ptr<TAFPStore> TDI_ExecuteEngine::RunStore() const {
    const std::lock_guard<std::mutex> guard(fRunStoreLock);
    return fRunStore;
}

// The task runs only if fAlive has not expired by the time the dispatcher reaches it, so a task
// queued before the engine is destroyed is dropped.
void TDI_ExecuteEngine::PostToPage(std::function<void()> fn) {
    Dispatcher().Post([alive = std::weak_ptr<char>(fAlive), fn = std::move(fn)] {
        if (!alive.expired())
            fn();
    });
}

void TDI_ExecuteEngine::PostFileLine(const std::string& file, const std::string& text) {
    PostToPage([this, line = ErrorTimeText(std::chrono::system_clock::now()) + "> " + file + " : " +
                             text] { fListener.AddLogLine(line); });
}

void TDI_ExecuteEngine::PostFileState(const std::string& file, TRunFileState state,
                                      std::string reason) {
    PostToPage([this, file, state, reason = std::move(reason)]() mutable {
        SetFileState(file, state, std::move(reason));
    });
}

void TDI_ExecuteEngine::SetFileState(const std::string& file, TRunFileState state,
                                     std::string reason) {
    // Set returns the list rows that show the file, which may be none or several; each one is
    // reported as changed.
    for (const std::size_t row : fRunFileList.Set(file, state, std::move(reason)))
        fListener.RunFileChanged(row);
}

// Refusing drops the work entry and marks the file as kept as it was.
void TDI_ExecuteEngine::Refuse(const std::string& file) {
    fWork.WorkDelete(file);
    SetFileState(file, TRunFileState::Kept);
}

void TDI_ExecuteEngine::EntryRenamed(const std::string& file, const std::string& newName) {
    for (const std::size_t row : fRunFileList.Rename(file, newName))
        fListener.RunFileChanged(row);
}

// The position is at least 1. A service wait is added to the text only while time is left and no
// stop is pending; ceil shows 0.2 s left as 1 s.
void TDI_ExecuteEngine::ShowProgress(int32_t max, int32_t position) {
    const int32_t p = std::max(position, 1);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - fStartTime).count();
    std::string processed = FormatText("%d / %d", {std::to_string(p), std::to_string(max)});
    const auto waitLeft = std::chrono::ceil<std::chrono::seconds>(fServiceWaitEnd.load() -
                                                                  std::chrono::steady_clock::now());
    if (waitLeft.count() > 0 && !fStopRequested.load())
        processed = FormatText(tr_("%s (der Service lässt noch %d s warten)"),
                               {processed, std::to_string(waitLeft.count())});
    fListener.ShowProgress(max, p, processed, RemainingTimeText(p, max, elapsed));
}

void TDI_ExecuteEngine::FinishedState(bool failed) {
    // A stop that came during the last files (such as in a wait for the service) left some of
    // them unprocessed although every file was taken: the run was stopped all the same.
    failed = failed || (fStopRequested.load() && fSummary.Processed() < fSummary.files);
    // The pause and stop flags are cleared so that the next run starts from a clean state;
    // fRunning is cleared before the listener hears of the end.
    fPaused.store(false);
    fStopRequested.store(false);
    fFailed.store(failed);
    fFinished.store(true);
    fRunning.store(false);
    fListener.RunFinished(failed);
}

// Returns false once the run is finished. The exchange makes sure multicoreStop is called only by
// the first Stop of a run.
bool TDI_ExecuteEngine::Stop() {
    if (fFinished.load())
        return false;
    fPaused.store(false);
    if (!fStopRequested.exchange(true))
        multicoreStop();
    // Taken once, so that a worker that has just found the flag unset is waiting by the notify.
    { const std::lock_guard guard(fStopLock); }
    fStopWake.notify_all();
    return true;
}

// While a run is going on, closing is always refused; the user can only choose to stop it. After
// the run, pending work entries need a confirmation, and a yes discards them.
bool TDI_ExecuteEngine::CloseQuery(TCloseScope scope, const TAsk& ask) {
    if (!fFinished.load()) {
        if (ask(TResult::Question(tr_("Wollen Sie die Verarbeitung abbrechen?"))))
            Stop();
        return false;
    }
    if (fWork.WorkCount() == 0)
        return true;
    const std::string question =
        scope == TCloseScope::Program
            ? tr_("Wollen Sie das Programm wirklich beenden? Nicht abgearbeitete Einträge gehen "
                  "dabei verloren.")
            : tr_("Wollen Sie den Abgleich wirklich schließen? Nicht abgearbeitete Einträge gehen "
                  "dabei verloren.");
    if (!ask(TResult::Question(question)))
        return false;
    fWork.WorkClear();
    return true;
}

// Ends a running "accept all" before the work entries are discarded.
void TDI_ExecuteEngine::Close() {
    EndAcceptAll();
    fWork.WorkClear();
}

// Writes the work entry of file and returns whether it was written. Problems go to *problem (when
// given), to the log and to the file's state. chosen is passed on to AcceptCommunityValues.
bool TDI_ExecuteEngine::Commit(const std::string& file, bool refresh, std::string* problem,
                               bool ofAcceptAll, TTagFieldSet chosen) {
    TWebAPI_Tag local;
    TWebAPI_Tag remote;
    bool written = false;
    bool unwritable = false;
    // The log's lines about the file: why it was not written (or what went wrong beside), for
    // the run's list of files too.
    std::string failure;
    const auto logLine = [this, &file, &failure](const std::string& text) {
        failure += (failure.empty() ? "" : "; ") + text;
        PostFileLine(file, text);
    };
    // What the user is told, by the caller; the log line has the reason in any case.
    const auto report = [problem](const std::string& text) {
        if (problem)
            *problem += (problem->empty() ? "" : "\n") + text;
    };
    // The stored fingerprint follows our writes, which keep the audio.
    const std::shared_ptr<TAFPStore> store = RunStore();
    std::optional<TAFPStoreCarry> carry;
    carry.emplace(store.get(), file);
    // Both writes of the file (extended tag, then the ID3v1 tag's removal) belong to one action:
    // this accept's own, or the running "accept all".
    std::optional<TJournalActionScope> action;
    bool recordable = true;
    try {
        std::shared_ptr<TJournalAction> shared;
        std::string beginError;
        // During "accept all", the shared action is used. If it could not be begun, its error is
        // thrown here, so every file of the run reports it and none is written.
        if (ofAcceptAll) {
            std::lock_guard lock(fAcceptAllLock);
            shared = fAcceptAll;
            beginError = fAcceptAllError;
        }
        if (shared)
            action.emplace(std::move(shared));
        else if (!beginError.empty())
            throw EChangeJournalError(beginError);
        else
            action.emplace(fJournal, "accept");
    } catch (const EChangeJournalError& error) {
        // Without a journal entry nothing is read or written; the file is still marked as failed
        // below.
        recordable = false;
        const std::string text =
            FormatText(tr_("%s: die Änderung kann nicht im Änderungsverlauf vermerkt werden "
                           "(%s); nichts wurde gespeichert, die Datei blieb unverändert."),
                       {file, error.what()});
        report(text);
        logLine(NotWrittenText(text, {}));
    }
    // listed is false when the file has no work entry; then nothing is written and the file's
    // state is left alone.
    const bool listed = recordable && fWork.WorkGetTags(file, local, remote);
    if (listed) {
        // A community value that breaks the service's rules keeps the file's own value.
        for (const TWireTagField& field : kWireTagFields) {
            const bool acceptable = field.text != nullptr
                                        ? IsAcceptableTagText(remote.*field.text)
                                        : IsAcceptableTagNumber(field, remote.*field.number);
            if (acceptable)
                continue;
            logLine(FormatText(tr_("%s: Wert der Community abgelehnt (Steuerzeichen, "
                                   "ungültiges UTF-8 oder außerhalb des Bereichs), "
                                   "der eigene Wert der Datei bleibt"),
                               {field.element}));
            if (field.text != nullptr)
                (remote.*field.text).clear();
            else
                remote.*field.number = 0;
        }
        const RAcceptResult accepted =
            AcceptCommunityValues(file, CommunityDocument(remote), chosen);
        written = accepted.written;
        // The user gets the reason without the tag code's step names; the log keeps the raw error.
        const auto failed = [&](const std::string& what) {
            const std::string reason = ReasonInWords(accepted.error);
            report(reason.empty() ? what : what + ": " + reason);
            logLine(NotWrittenText(what, accepted.error));
        };
        switch (accepted.failure) {
        case TAcceptFailure::None:
            break;
        case TAcceptFailure::NotLoaded:
            failed(tr_("Fehler beim Laden der Metadaten"));
            break;
        case TAcceptFailure::NotWritten:
            failed(tr_("Fehler beim Schreiben der Metadaten"));
            break;
        case TAcceptFailure::SimpleNotRemoved:
            report(tr_("Der abwärtskompatible Tag konnte nicht entfernt werden."));
            logLine(tr_("Der abwärtskompatible Tag konnte nicht entfernt werden.") +
                    (accepted.error.empty() ? "" : " (" + accepted.error + ")"));
            break;
        case TAcceptFailure::NoWriter:
            // A format without a writer does not mark the file as failed; its entry is dropped
            // below, because trying again cannot help.
            unwritable = true;
            LogUnwritableFormat(file);
            break;
        }
    }
    std::string renamedTo;
    if (written) {
        carry.reset(); // the stored fingerprint follows the write, under the name written
        std::string reason;
        renamedTo = RenameAccepted(file, reason);
        if (!reason.empty()) {
            report(file + ": " + reason);
            logLine(reason);
        }
    }
    // Written keeps any side problems, such as a failed rename or an ID3v1 tag that stayed, as its
    // reason. A failure is recorded only when an entry was tried or the journal refused.
    if (written)
        PostFileState(file, TRunFileState::Written, failure);
    else if (!unwritable && (listed || !recordable))
        PostFileState(file, TRunFileState::Failed, failure);
    // The rename reaches the list on the page thread, after the Written state was posted for the
    // old name.
    if (!renamedTo.empty())
        PostToPage([this, file, renamedTo] { EntryRenamed(file, renamedTo); });
    // A failed write keeps the entry, so that it can be tried again once the cause is fixed.
    if (written || unwritable)
        fWork.WorkDelete(file);
    if (refresh)
        PostToPage([this] { fListener.WorkListChanged(true); });
    return written;
}

void TDI_ExecuteEngine::SetRenameAfterAccept(std::optional<TNamingPattern> pattern,
                                             RNamingOptions options) {
    const std::lock_guard lock(fRenameLock);
    fRenamePattern = std::move(pattern);
    fRenameOptions = options;
}

// Returns the new path, or empty when nothing was renamed; failure is set only when the pattern
// gave no name or the move failed. Only the file-name part of the pattern's result is used, and
// the file stays in its own directory.
std::string TDI_ExecuteEngine::RenameAccepted(const std::string& file, std::string& failure) {
    std::optional<TNamingPattern> pattern;
    RNamingOptions options;
    {
        // The pattern and options are copied under the lock, so SetRenameAfterAccept may run at
        // the same time.
        const std::lock_guard lock(fRenameLock);
        pattern = fRenamePattern;
        options = fRenameOptions;
    }
    if (!pattern)
        return {};
    const std::filesystem::path from(file);
    const std::string relative = pattern->PathFor(NamingValuesOf(file), options);
    if (relative.empty()) {
        failure = tr_("nicht umbenannt: das Muster ergibt für diese Datei keinen Namen (die "
                      "Felder des Namens sind leer)");
        return {};
    }
    const std::string to = FreeFileName(
        (from.parent_path() / std::filesystem::path(relative).filename()).string(), file);
    // A name that comes out unchanged is no rename and no failure.
    if (to == file)
        return {};
    try {
        // a step of the accept's action: undoing the accept moves the file back first
        if (fJournal != nullptr)
            fJournal->Move(file, to);
        else if (!MoveFileTo(file, to, true))
            throw EChangeJournalError(tr_("die Datei ließ sich nicht umbenennen"));
    } catch (const EChangeJournalError& error) {
        failure = FormatText(tr_("nicht umbenannt: %s"), {error.what()});
        return {};
    }
    return to;
}

// A failure to begin the action is kept, so that each Commit of this "accept all" reports it
// instead of writing outside the journal.
void TDI_ExecuteEngine::BeginAcceptAll(const std::string& kind) {
    std::shared_ptr<TJournalAction> action;
    std::string error;
    if (fJournal != nullptr) {
        try {
            action = std::make_shared<TJournalAction>(*fJournal, kind);
        } catch (const EChangeJournalError& failure) {
            error = failure.what();
        }
    }
    std::lock_guard lock(fAcceptAllLock);
    fAcceptAll = std::move(action);
    fAcceptAllError = std::move(error);
    fAcceptAllRunning = true;
}

// Returns the id of the ended "accept all" action, or 0 when it recorded no files or its journal
// failed. A second call returns the last id again.
std::int64_t TDI_ExecuteEngine::EndAcceptAll() {
    std::shared_ptr<TJournalAction> action;
    {
        std::lock_guard lock(fAcceptAllLock);
        if (!fAcceptAllRunning)
            return fLastAcceptAll.load();
        fAcceptAllRunning = false;
        action = std::move(fAcceptAll);
        fAcceptAll.reset();
        fAcceptAllError.clear();
    }
    std::int64_t id = 0;
    if (action) {
        id = action->Id();
        try {
            // An action that recorded no file is not worth undoing, so its id is reported as 0.
            if (action->Journal().Files(id).empty())
                id = 0;
        } catch (const EChangeJournalError&) {
            id = 0;
        }
    }
    // The action ends when the last accept that holds it has returned.
    action.reset();
    fLastAcceptAll.store(id);
    return id;
}

void TDI_ExecuteEngine::LogUnwritableFormat(const std::string& file) {
    PostFileLine(file,
                 NotWrittenText(tr_("die Tags dieses Formats lassen sich nicht schreiben"), {}));
}

// Example: max 1000, position 200, elapsed 100 s gives r = 800 × 100 / 200 = 400 s, shown as "0
// Stunden 6 Minuten". The first 100 files give no estimate.
std::string TDI_ExecuteEngine::RemainingTimeText(int32_t position, int32_t max,
                                                 double elapsedSeconds) {
    const int32_t p = std::max(position, 1);
    if (p >= max)
        return "--.--.--";
    if (p <= 100)
        return tr_("wird berechnet...");
    const auto r =
        static_cast<int64_t>(std::trunc(static_cast<double>(max - p) * elapsedSeconds / p));
    if (r <= 0)
        return "--.--.--";
    if (r < 86400)
        return std::to_string(r / 3600) + " " + tr_("Stunden") + " " +
               std::to_string(r % 3600 / 60) + " " + tr_("Minuten");
    // A full day or more is shown in days with one decimal: 129600 s gives 1.5 days.
    return DecimalText(static_cast<double>(r) / 86400.0, 1) + tr_(" Tag(e)");
}

// Local time as hours:minutes:seconds:milliseconds, such as "14:03:07:045"; the milliseconds are
// the time since the epoch modulo 1000.
std::string TDI_ExecuteEngine::ErrorTimeText(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    // localtime_r is the POSIX thread-safe form, which matters because workers call this too.
    localtime_r(&seconds, &local);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() %
        1000;
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d:%03d", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(millis));
    return text;
}
