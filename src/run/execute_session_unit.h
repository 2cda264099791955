#pragma once

#include "afpdecoder_settings_unit.h"
#include "ar_work_Unit.h"
#include "cacheupdate_engine_unit.h"
#include "execute_engine_unit.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TAFPComp;
class TAFPStore;
class TChangeJournal;

// What one main job runs with.
struct RExecuteSessionSettings {
    // The web service's settings; empty: the defaults and the environment.
    std::string configurationFile;
    // Replaces the configured service address.
    std::optional<std::string> serviceURL;
    // The decoder of the run's workers.
    RExtDecoderSettings decoder;
    // The fingerprint cache directory, created when missing; empty: Cache/ in the data directory
    // (which is created too).
    std::string cachePath;
    // The most the cache files may take in bytes (see TWebAPICacheUpdateThread::SetMaxCacheBytes);
    // negative: no limit.
    int64_t maxCacheBytes = -1;
    // Workers of the run; 0: the processors but one.
    int32_t workerCount = 0;
    // The directory of the fingerprints kept from run to run, created when missing; empty: the
    // data directory.
    std::string fingerprintStorePath;
    // The store a program keeps open for all its saves (the desktop program's, shared with its
    // tag editor); when given, it is used and fingerprintStorePath is not.
    std::shared_ptr<TAFPStore> fingerprintStore;
    // The change journal that records the accepts; none: nothing is recorded. It must outlive
    // the session (or its next Configure).
    TChangeJournal* journal = nullptr;
};

// How Configure ended. The texts for the user are the client's; error carries the details.
enum class TExecuteSessionSetup {
    Ok,
    BadServiceURL,        // the given address is no http or https URL without query
    BadConfiguration,     // the configuration file's service settings are unusable (error)
    NoDataDirectory,      // no data directory could be created
    CacheDirectoryFailed, // error: the cache directory and why it could not be created
};

// How accepting a work-list entry ended.
enum class TExecuteSessionAccept {
    Written,
    NotWritten,  // writing failed; the entry stays for another attempt
    Unsupported, // the format's tags cannot be written (WAV, Ogg, MIDI); the entry stays
};

// One main job: its settings, the cache update, the identification run over the file list with
// its work list, and accepting entries. The wizard's pages and the CLI drive it alike and answer
// its listeners. Every call and every notification happens on the user-interface thread, whose
// dispatcher the client installs and runs. In order:
//   Configure, SetFiles, StartCacheUpdate until CacheUpdateFinished (then deliver the pending
//   notifications), CacheReady, StartRun until Engine().Finished(), WorkEntries and Accept, Close.
class TExecuteSession {
public:
    TExecuteSession(iCacheUpdateListener& updatePage, iExecuteListener& runPage);
    // Cancels a running update, stops a running run and waits for all workers; not from inside
    // a notification. After an update, its notifications must have been delivered first.
    ~TExecuteSession();
    TExecuteSession(const TExecuteSession&) = delete;
    TExecuteSession& operator=(const TExecuteSession&) = delete;

    // Takes the settings: the service's address and referer, the decoder settings and the
    // fingerprint store (which the run's workers take over at its start), the cache directory and
    // the worker count. A store that cannot be opened leaves the runs decoding every file. notice
    // gets a configuration error that the given service address made irrelevant.
    TExecuteSessionSetup Configure(const RExecuteSessionSettings& settings, std::string& error,
                                   std::string& notice);

    // The store the runs use and Accept keeps up to date; nullptr when none could be opened.
    std::shared_ptr<TAFPStore> FingerprintStore() const { return fStore; }

    // The run's files, one row each in the file list.
    void SetFiles(const std::vector<std::string>& files);

    // Starts bringing the cache directory up to date and loading it into a new table; the update
    // page follows it. False before Configure succeeded and while an update or a run is in
    // progress.
    bool StartCacheUpdate();
    // Ends a running update; what was fetched so far stays.
    void CancelCacheUpdate();
    // Cancels the update only while it is the one that got serial at its start: a page that
    // goes later must not stop the update a newer page has started since.
    void CancelCacheUpdate(std::uint64_t serial);
    // Counts the updates started; the running or last one has this number.
    std::uint64_t CacheUpdateSerial() const { return fUpdateSerial; }
    // The update's worker has ended; its last notifications may still wait in the dispatcher.
    bool CacheUpdateFinished() const;
    // The update page was told that the cache is loaded: the run may start.
    bool CacheReady() const;
    // Why the last update ended without a loaded table; may be empty after a cancel.
    std::string CacheUpdateError() const;
    // While the cache is ready: what the limit left out ("N von M Titeln lokal, ..."), else empty.
    std::string CacheLimitNotice() const;

    // Starts the run over the file list against the loaded table, which the run releases when it
    // ends. False when the cache is not ready or a run is in progress.
    bool StartRun();
    // The run itself: pause, stop, state, the close query of its page.
    TDI_ExecuteEngine& Engine() { return fEngine; }
    const TDI_ExecuteEngine& Engine() const { return fEngine; }

    // The work list and a snapshot of its entries in list order.
    Tar_work& Work() { return fWork; }
    std::vector<Tar_work_item> WorkEntries() const;
    // Whether the tags of file's format can be written.
    static bool TagsWritable(const std::string& file);
    // Writes the community values of file's entry into its tags and removes the entry; refresh
    // posts a forced update of the grid. A file not written gets a log line with the reason; what
    // went wrong for the user goes into problem, when given, for the caller to show; then it may
    // run on a worker thread (see TDI_ExecuteEngine::Commit).
    // ofAcceptAll: part of the running "Alle Übernehmen" (BeginAcceptAll), else an action of its
    // own in the change journal. chosen: the fields taken from the community.
    TExecuteSessionAccept Accept(const std::string& file, bool refresh,
                                 std::string* problem = nullptr, bool ofAcceptAll = false,
                                 TTagFieldSet chosen = TTagFieldSet::All());

    // "Alle Übernehmen": every Accept of it (ofAcceptAll) from BeginAcceptAll to EndAcceptAll is
    // one action of the journal; EndAcceptAll returns its id (0 when nothing was written), which
    // stays LastAcceptAllAction for the run page's undo. See TDI_ExecuteEngine::BeginAcceptAll.
    void BeginAcceptAll(const std::string& kind = "accept all") { fEngine.BeginAcceptAll(kind); }
    std::int64_t EndAcceptAll() { return fEngine.EndAcceptAll(); }
    std::int64_t LastAcceptAllAction() const { return fEngine.LastAcceptAllAction(); }
    TChangeJournal* Journal() const { return fEngine.Journal(); }

    // The run's page closes: the work list is emptied.
    void Close();

private:
    void UseFingerprintStore(const RExecuteSessionSettings& settings);

    // Follows the update for the session and passes everything on to the page.
    class TUpdateRelay : public iCacheUpdateListener {
    public:
        explicit TUpdateRelay(iCacheUpdateListener& page) : fPage(page) {}
        void SetAction(const std::string& text) override { fPage.SetAction(text); }
        void SetMainProgress(int64_t max, int64_t position) override {
            fPage.SetMainProgress(max, position);
        }
        void SetFileProgress(int64_t max, int64_t position, bool visible) override {
            fPage.SetFileProgress(max, position, visible);
        }
        void CacheUpdateCompleted() override {
            completed = true;
            fPage.CacheUpdateCompleted();
        }
        bool completed = false;

    private:
        iCacheUpdateListener& fPage;
    };

    TUpdateRelay fUpdateRelay;
    std::uint64_t fUpdateSerial = 0;
    Tar_work& fWork;
    TDI_ExecuteEngine fEngine;
    std::string fCachePath;
    int64_t fMaxCacheBytes = -1;
    // Kept across Configure for the same directory: one writer per store file in a process.
    std::shared_ptr<TAFPStore> fStore;
    std::unique_ptr<TWebAPICacheUpdateThread> fUpdate;
};
