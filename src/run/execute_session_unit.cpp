/*
 * Sets up and drives one main job. Configure applies the service configuration, address and
 * referer, creates the cache directory and hands the decoder settings, journal, worker count and
 * fingerprint store to the engine. StartCacheUpdate starts a fresh update thread that reports
 * through the relay. Once the relay has seen completion and the thread holds a table, StartRun
 * gives that table to the engine and drops the update. Accept checks that the format can be
 * written before the engine commits.
 */
#include "execute_session_unit.h"

#include "afpcomp_unit.h"
#include "afpstore_unit.h"
#include "ar_dateien_Unit.h"
#include "debug_unit.h"
#include "multicoreadapter_unit.h"
#include "syspfadutil_unit.h"
#include "tag_advanced_unit.h"
#include "tag_simple_unit.h"
#include "verocantine_glob_unit.h"
#include "webapi_unit.h"

#include <filesystem>
#include <system_error>

TExecuteSession::TExecuteSession(iCacheUpdateListener& updatePage, iExecuteListener& runPage)
    : fUpdateRelay(updatePage), fWork(ar_work()), fEngine(runPage, ar_Dateien(), fWork) {}

TExecuteSession::~TExecuteSession() {
    // The update is cancelled and freed and the run stopped before multicoreTerminate, so the
    // workers are ended after their sources of work.
    CancelCacheUpdate();
    fUpdate.reset();
    fEngine.Stop();
    // The workers reach the engine and the listeners; none may outlive them.
    multicoreTerminate();
}

TExecuteSessionSetup TExecuteSession::Configure(const RExecuteSessionSettings& settings,
                                                std::string& error, std::string& notice) {
    error.clear();
    notice.clear();
    std::string configurationError;
    // The configuration error is held back: with a service URL it only becomes the notice, without
    // one it fails Configure.
    TWebAPI::LoadConfiguration(settings.configurationFile, configurationError);
    // The run's workers take the decoder from these settings when it starts.
    fEngine.SetDecoderSettings(settings.decoder);
    fEngine.SetJournal(settings.journal);
    if (settings.serviceURL) {
        // A rejected address returns before the cache and store are touched, but the decoder
        // settings and journal are already with the engine.
        if (!TWebAPI::SetBaseURL(*settings.serviceURL))
            return TExecuteSessionSetup::BadServiceURL;
        notice = configurationError;
    } else if (!configurationError.empty()) {
        error = configurationError;
        return TExecuteSessionSetup::BadConfiguration;
    }
    // The referer names the service's home page, so it follows the address.
    InitProgramVersion();
    TWebAPI::SetReferer(TWebAPI::RefererText(ProgramVersion));

    std::string cachePath = settings.cachePath;
    if (cachePath.empty()) {
        // The data directory is looked up only when no cache path is given; for a data directory
        // "/d" the cache becomes "/d/Cache/".
        const std::string dataDirectory = FindDataDirectory(ProductName, true);
        if (dataDirectory.empty())
            return TExecuteSessionSetup::NoDataDirectory;
        startpfad_write = dataDirectory;
        cachePath = dataDirectory + "/Cache/";
    }
    std::error_code failure;
    // The error_code overload reports failure instead of throwing, and an existing directory is no
    // failure.
    std::filesystem::create_directories(cachePath, failure);
    if (failure) {
        error = cachePath + ": " + failure.message();
        return TExecuteSessionSetup::CacheDirectoryFailed;
    }
    // fCachePath is set only after the directory exists; while it is empty StartCacheUpdate
    // refuses.
    fCachePath = cachePath;
    fMaxCacheBytes = settings.maxCacheBytes;
    fEngine.SetWorkerCount(settings.workerCount);
    UseFingerprintStore(settings);
    return TExecuteSessionSetup::Ok;
}

void TExecuteSession::UseFingerprintStore(const RExecuteSessionSettings& settings) {
    // A store handed in wins. Otherwise an open store for the same file is kept; with no directory
    // there is no store at all.
    if (settings.fingerprintStore) {
        fStore = settings.fingerprintStore;
    } else {
        std::string directory = settings.fingerprintStorePath;
        if (directory.empty())
            directory = FindDataDirectory(ProductName, true);
        if (directory.empty()) {
            fStore.reset();
        } else if (!fStore ||
                   fStore->FileName() !=
                       (std::filesystem::path(directory) / TAFPStore::kFileName).string()) {
            fStore.reset(); // lets go of the old file first
            std::string error;
            fStore = TAFPStore::OpenShared(directory, error);
            // On failure fStore stays null and the engine gets none, so runs decode every file.
            if (!fStore)
                Debug_Log("Fingerabdruckspeicher: " + error);
        }
    }
    fEngine.SetFingerprintStore(fStore);
}

void TExecuteSession::SetFiles(const std::vector<std::string>& files) {
    ar_DateienAssign(files);
}

bool TExecuteSession::StartCacheUpdate() {
    // Without a configured directory the update would reconcile whatever the current one holds.
    if (fCachePath.empty() || (fUpdate && !fUpdate->Finished()) || !fEngine.Finished())
        return false;
    fUpdate.reset();
    // Reset so that CacheReady cannot see the completion of an earlier update.
    fUpdateRelay.completed = false;
    fUpdate = std::make_unique<TWebAPICacheUpdateThread>();
    fUpdate->SetDestForm(&fUpdateRelay);
    fUpdate->SetCachePath(fCachePath);
    fUpdate->SetMaxCacheBytes(fMaxCacheBytes);
    // The first update gets serial 1, so a serial of 0 never cancels anything.
    ++fUpdateSerial;
    fUpdate->Start();
    return true;
}

void TExecuteSession::CancelCacheUpdate() {
    if (fUpdate)
        fUpdate->Cancel();
}

void TExecuteSession::CancelCacheUpdate(std::uint64_t serial) {
    if (serial != 0 && serial == fUpdateSerial)
        CancelCacheUpdate();
}

bool TExecuteSession::CacheUpdateFinished() const {
    return !fUpdate || fUpdate->Finished();
}

bool TExecuteSession::CacheReady() const {
    return fUpdate && fUpdateRelay.completed && fUpdate->AfpComp();
}

std::string TExecuteSession::CacheUpdateError() const {
    return fUpdate ? fUpdate->CurrentMessage() : std::string();
}

std::string TExecuteSession::CacheLimitNotice() const {
    return CacheReady() ? fUpdate->LimitNotice() : std::string();
}

bool TExecuteSession::StartRun() {
    if (!CacheReady())
        return false;
    // Our own fingerprint goes to the service's lookup only when the update's cache was limited.
    fEngine.SetOwnFingerprintLookup(fUpdate->CacheLimited());
    if (!fEngine.StartExecute(fUpdate->AfpComp(), ar_DateienCount()))
        return false;
    // The run holds the table now and releases it when it ends.
    fUpdate.reset();
    return true;
}

std::vector<Tar_work_item> TExecuteSession::WorkEntries() const {
    std::vector<Tar_work_item> entries;
    for (int32_t index = 0; index < fWork.WorkCount(); ++index)
        if (std::optional<Tar_work_item> entry = fWork.WorkGet(index))
            entries.push_back(std::move(*entry));
    return entries;
}

bool TExecuteSession::TagsWritable(const std::string& file) {
    return TSimpleTag::tagsupport(file) || TAdvancedTag::tagsupport(file).supportwrite;
}

TExecuteSessionAccept TExecuteSession::Accept(const std::string& file, bool refresh,
                                              std::string* problem, bool ofAcceptAll,
                                              TTagFieldSet chosen) {
    // An unwritable format is only logged and never reaches Commit, so its entry stays.
    if (!TagsWritable(file)) {
        fEngine.LogUnwritableFormat(file);
        return TExecuteSessionAccept::Unsupported;
    }
    return fEngine.Commit(file, refresh, problem, ofAcceptAll, chosen)
               ? TExecuteSessionAccept::Written
               : TExecuteSessionAccept::NotWritten;
}

void TExecuteSession::Close() {
    fEngine.Close();
}
