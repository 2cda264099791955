#pragma once

#include "afpdecoder_settings_unit.h"
#include "afpidentify_unit.h"
#include "ar_work_Unit.h"
#include "multicoreadapter_unit.h"
#include "naming_pattern_unit.h"
#include "result_unit.h"
#include "run_files_unit.h"
#include "tag_fields_unit.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class TAFPComp;
class TAFPDecoder;
class TAFPStore;
class TChangeJournal;
class TJournalAction;
class TdynGrid;
class TSimpleTag;
class TAdvancedTag;
class TWebAPI;

// What the files of a run came to, by kind. The run counts each file as it reports it, so the
// counts are complete once the run has finished; after a stop they are those of the files
// processed.
struct RExecuteSummary {
    int32_t files = 0; // of the run, whether it reached them or not
    int32_t newData = 0;
    int32_t unchanged = 0;
    int32_t contributed = 0; // unknown to the community, added to it
    int32_t notFound = 0;
    int32_t unsupported = 0;
    int32_t noFingerprint = 0;
    int32_t unusableFingerprint = 0;
    int32_t failed = 0;      // the identification raised an error
    int32_t notLookedUp = 0; // not in the local cache, and the service's lookup could not be asked

    void Count(TAFPIdentifyResult result);
    // The files counted so far.
    int32_t Processed() const;
    // "%d Dateien: %d mit neuen Daten, ..., %d mit Fehler" in the program's language (when not
    // every file was processed: how many were and how many not), then the files that could not
    // be looked up, when there were any.
    std::string Text() const;
};

// The run page as the identification run sees it. Every call arrives on the user-interface thread,
// posted through the dispatcher in the order the run sent them.
class iExecuteListener {
public:
    virtual ~iExecuteListener() = default;
    // The work list changed (an entry was added, accepted or refused); forced asks for a rebuild
    // of the comparison grid even when its first entry is unchanged.
    virtual void WorkListChanged(bool forced) = 0;
    // Progress: processed / total items and the texts of "Verarbeitet:" and "Restzeit: (ca.)".
    virtual void ShowProgress(int32_t max, int32_t position, const std::string& processed,
                              const std::string& remaining) = 0;
    // The run has ended; failed after a stop (or a failing worker).
    virtual void RunFinished(bool failed) = 0;
    // One line for the log window: every file not identified (with the reason) or not written.
    virtual void AddLogLine(const std::string& line) = 0;
    // What each file came to (the page itself shows only the work list), and each file whose
    // identification raised an error; the engine's Summary() has counted it already.
    virtual void FileIdentified(const std::string& /*file*/, TAFPIdentifyResult /*result*/) {}
    virtual void FileFailed(const std::string& /*file*/) {}
    // Row row of the engine's RunFiles() has a new state (identified, written, refused, failed).
    virtual void RunFileChanged(std::size_t /*row*/) {}
};

// The identification run over the file list: workers identify each file and append every file
// whose community values differ to the work list; the run can be paused and stopped, reports its
// progress every 100 ms, each file that was not identified as a log line with the reason, and each
// failed file as two log lines. One run at a time; the object must outlive its run.
class TDI_ExecuteEngine {
public:
    // files: column 0 holds the paths (item n is row n - 1); work: the list the run fills.
    TDI_ExecuteEngine(iExecuteListener& listener, TdynGrid& files, Tar_work& work);
    ~TDI_ExecuteEngine();
    TDI_ExecuteEngine(const TDI_ExecuteEngine&) = delete;
    TDI_ExecuteEngine& operator=(const TDI_ExecuteEngine&) = delete;

    // Workers of a run: the processors but one, at least 1. SetWorkerCount overrides it
    // (0 restores it).
    static int32_t DefaultWorkerCount();
    void SetWorkerCount(int32_t count) { fWorkerCount = count; }
    // The decoder of the workers and the store of fingerprints kept from run to run (none: every
    // file is decoded); each run takes them over at its start.
    void SetDecoderSettings(const RExtDecoderSettings& settings) { fDecoderSettings = settings; }
    void SetFingerprintStore(std::shared_ptr<TAFPStore> store) { fStore = std::move(store); }
    // The change journal that records every accept (none: nothing is recorded); it must outlive
    // the engine's accepts.
    void SetJournal(TChangeJournal* journal) { fJournal = journal; }
    TChangeJournal* Journal() const { return fJournal; }

    // Starts the run over fileCount items against comp, the comparison table loaded from the
    // cache, which the run releases when it ends. Clears the work list. False when a run is
    // still in progress or comp is missing.
    bool StartExecute(std::shared_ptr<TAFPComp> comp, int32_t fileCount);
    // Whether the service's lookup gets our fingerprint beside the second one: only worth it when
    // the cache lacks titles of the service; a whole cache has been searched with it already, and
    // the service can search ours only title by title.
    void SetOwnFingerprintLookup(bool send) { fOwnFingerprintLookup = send; }

    // The executer's callbacks.
    bool IdentifyJob(int32_t item, Pthreadrundata threadrundata, bool& dosynexec);
    void ReportJobError(int32_t item, Pthreadrundata threadrundata);
    void RunStatus(int32_t pos, int32_t max, bool finished, bool failed);

    // Pause takes effect before the next file of each worker, never inside one.
    void SetPaused(bool paused) { fPaused.store(paused); }
    // Lets the files being identified finish and then ends the run as failed. False once the run
    // has finished (the caller closes the page instead).
    bool Stop();
    // The close query of the page; true when it may close. Asks the caller first, naming what
    // goes: the page alone, or the whole program when it quits.
    enum class TCloseScope { Page, Program };
    bool CloseQuery(TCloseScope scope, const TAsk& ask);
    // The page closes: a running "accept all" ends, the work list is emptied.
    void Close();

    bool Paused() const { return fPaused.load(); }
    bool StopRequested() const { return fStopRequested.load(); }
    bool Finished() const { return fFinished.load(); }
    bool Failed() const { return fFailed.load(); }
    // The counts of the current or last run; on the user-interface thread.
    const RExecuteSummary& Summary() const { return fSummary; }
    // Every file of the current or last run with what became of it, including the user's
    // decisions on its entry; on the user-interface thread.
    const TRunFiles& RunFiles() const { return fRunFileList; }
    // The entry of file refused: removed from the work list, the file keeps its values. On the
    // user-interface thread.
    void Refuse(const std::string& file);
    // The file was renamed in the tag editor: its row in RunFiles() follows it.
    void EntryRenamed(const std::string& file, const std::string& newName);

    // With a pattern, each file an accept wrote is then renamed in its folder by the pattern's
    // name part (its folders are left out; a name taken gets " (2)", " (3)" ... as organising
    // gives it), in the accept's action of the journal, so that undoing the accept takes both
    // back; the run's file list follows the new name. None (the default): no renaming. Any
    // thread.
    void SetRenameAfterAccept(std::optional<TNamingPattern> pattern, RNamingOptions options = {});

    // Writes the community values of the work-list entry of file into the file's tags and
    // removes the entry, also when writing failed (reported in problem, when given, for the
    // caller to show: one line per problem; and always in a log line with the reason). True when
    // the values were written. refresh posts a forced update of the grid.
    // With problem given, it may run on a worker thread (the work list and the file are locked
    // for each step); the log lines reach the listener through the dispatcher.
    // ofAcceptAll: the write belongs to the running "accept all" (BeginAcceptAll), else it is an
    // action of its own in the journal. chosen: the fields taken from the community (the others
    // keep the file's own values).
    bool Commit(const std::string& file, bool refresh, std::string* problem = nullptr,
                bool ofAcceptAll = false, TTagFieldSet chosen = TTagFieldSet::All());
    // Each Commit is one action of the journal (kind "accept"), but from BeginAcceptAll to
    // EndAcceptAll those of the "accept all", on whatever thread, are one action of kind.
    // EndAcceptAll returns its id, 0 when it wrote nothing (or without a journal), and keeps it as
    // LastAcceptAllAction (without one running it only returns that; Close ends one). A journal
    // that cannot begin the action refuses the writes (each Commit reports it).
    void BeginAcceptAll(const std::string& kind = "accept all");
    std::int64_t EndAcceptAll();
    std::int64_t LastAcceptAllAction() const { return fLastAcceptAll.load(); }
    // Logs that file's tags were not written because its format's tags cannot be written (the
    // entry stays); any thread.
    void LogUnwritableFormat(const std::string& file);

    // "Restzeit" for position p of max t after elapsedSeconds.
    static std::string RemainingTimeText(int32_t position, int32_t max, double elapsedSeconds);
    // The error slots' time: hours:minutes:seconds:milliseconds of the local time.
    static std::string ErrorTimeText(std::chrono::system_clock::time_point when);

private:
    // Posts fn to the user-interface thread unless this engine is gone by then.
    void PostToPage(std::function<void()> fn);
    // The rename after an accept that wrote file (SetRenameAfterAccept); the new path, or empty
    // when it was not renamed (why goes to failure's text).
    std::string RenameAccepted(const std::string& file, std::string& failure);
    void ShowProgress(int32_t max, int32_t position);
    void FinishedState(bool failed);
    // Posts a log line about file: the time, the file and text.
    void PostFileLine(const std::string& file, const std::string& text);
    // Posts file's new state in the run's list; on the user-interface thread SetFileState.
    void PostFileState(const std::string& file, TRunFileState state, std::string reason = {});
    void SetFileState(const std::string& file, TRunFileState state, std::string reason = {});
    // What a file came to: its log line (reason given), its count, the work list.
    void ReportResult(const RIdentifyTitle& title, TAFPIdentifyResult result,
                      const std::string& reason);
    // The wait the service asked for before a lookup batch is sent again: a log line and the
    // progress text say so. False when the run is stopped meanwhile, which ends the wait at once.
    bool WaitForService(int32_t seconds);
    // Files the local cache did not find: the service's lookup, then the values or the
    // contribution of each.
    void ProcessLocalMisses(std::vector<std::unique_ptr<RIdentifyTitle>> titles,
                            const TAFPDecoder& decoder, TWebAPI& webAPI, TSimpleTag& tagS,
                            TAdvancedTag& tagA);

    iExecuteListener& fListener;
    TdynGrid& fFiles;
    Tar_work& fWork;
    int32_t fWorkerCount = 0;
    RExtDecoderSettings fDecoderSettings;
    std::shared_ptr<TAFPStore> fStore;
    TChangeJournal* fJournal = nullptr;
    // The action of the running "accept all", shared with the threads that accept for it.
    std::mutex fAcceptAllLock;
    std::shared_ptr<TJournalAction> fAcceptAll;
    std::string fAcceptAllError; // why the journal could not begin it
    bool fAcceptAllRunning = false;

    std::atomic<std::int64_t> fLastAcceptAll{0};
    std::mutex fRenameLock;
    std::optional<TNamingPattern> fRenamePattern;
    bool fOwnFingerprintLookup = true;
    RNamingOptions fRenameOptions;
    // What the current or last run took over; read by the workers and by Commit, which may run
    // on a worker while the next run starts: the store only through RunStore.
    std::shared_ptr<TAFPStore> RunStore() const;
    RExtDecoderSettings fRunDecoderSettings;
    mutable std::mutex fRunStoreLock;
    std::shared_ptr<TAFPStore> fRunStore;
    // Local misses waiting for a lookup batch, and the files whose job has ended: the job that
    // ends last sends what is still waiting.
    std::mutex fLocalMissesLock;
    std::vector<std::unique_ptr<RIdentifyTitle>> fLocalMisses;
    std::atomic<int32_t> fJobsDone{0};
    int32_t fRunFiles = 0;
    std::atomic<bool> fPaused{false};
    std::atomic<bool> fStopRequested{false};
    // Wakes the workers that wait for the service when the run is stopped.
    std::mutex fStopLock;
    std::condition_variable fStopWake;
    // The end of the latest wait for the service (steady clock), for the progress text.
    std::atomic<std::chrono::steady_clock::time_point> fServiceWaitEnd{};
    std::atomic<bool> fFinished{true};
    std::atomic<bool> fFailed{false};
    std::atomic<bool> fRunning{false};
    std::chrono::steady_clock::time_point fStartTime;
    RExecuteSummary fSummary;
    TRunFiles fRunFileList;
    // The table of the current run; workers read the raw pointer, which stays valid until the
    // last status report, when no worker is busy any more.
    std::shared_ptr<TAFPComp> fAfpComp;
    std::atomic<TAFPComp*> fAfpCompRaw{nullptr};
    // Notifications still queued when a page frees its engine during a run are dropped: each
    // holds only a weak reference to this token and looks at it on the user-interface thread,
    // where the engine is freed too.
    std::shared_ptr<char> fAlive = std::make_shared<char>();
};
