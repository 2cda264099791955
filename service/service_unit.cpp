#include "service_unit.h"

#include "afpcachebin_unit.h"
#include "afpcacheutil_unit.h"
#include "inifile_unit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <shared_mutex>
#include <system_error>

namespace {

constexpr const char* kStateSection = "state";
// [memory] reduced = 1: the full fingerprints stay in the database (see TOptions::reducedMemory).
constexpr const char* kMemorySection = "memory";
constexpr const char* kMemoryReducedKey = "reduced";

TServiceAnswer ErrorResult(int status, const std::string& reason) {
    return {status, ErrorAnswer(reason), "text/xml; charset=utf-8"};
}

} // namespace

// ---- TCachePublisher ----------------------------------------------------------------------------

TCachePublisher::TCachePublisher(TServiceStore& store, std::filesystem::path directory)
    : fStore(store), fDirectory(std::move(directory)) {}

std::string TCachePublisher::FileName(int64_t fileIndex) {
    char name[32];
    std::snprintf(name, sizeof name, "afp%05lld.afpbin", static_cast<long long>(fileIndex + 1));
    return name;
}

void TCachePublisher::WriteFileLocked(int64_t fileIndex) {
    const std::vector<std::vector<uint8_t>> records =
        fStore.PublishedRecords(fileIndex * kRecordsPerFile, kRecordsPerFile);
    std::string data;
    for (const auto& record : records)
        data.append(record.begin(), record.end());
    const std::string name = FileName(fileIndex);
    std::string error;
    if (!WriteFileSafely((fDirectory / name).string(), data, &error))
        throw std::runtime_error("cache file " + name + ": " + error);
    std::lock_guard files(fFilesLock);
    if (static_cast<std::size_t>(fileIndex) >= fFiles.size())
        fFiles.resize(static_cast<std::size_t>(fileIndex) + 1);
    fFiles[static_cast<std::size_t>(fileIndex)] = {name, static_cast<int64_t>(data.size()),
                                                   static_cast<int64_t>(records.size())};
    fPublished =
        std::max(fPublished, fileIndex * kRecordsPerFile + static_cast<int64_t>(records.size()));
}

bool TCachePublisher::IsOwnFileName(std::string_view name) {
    const auto digitsFrom = [&name](std::size_t from, std::size_t fewest) {
        std::size_t end = from;
        while (end < name.size() && name[end] >= '0' && name[end] <= '9')
            ++end;
        return end - from >= fewest ? end : std::string_view::npos;
    };
    if (!name.starts_with("afp"))
        return false;
    std::size_t position = std::string_view::npos;
    if (name.starts_with("afpd-")) {
        // A demand file: 16 hexadecimal digits.
        position = 5;
        while (position < name.size() && position < 21 &&
               std::string_view("0123456789abcdef").find(name[position]) != std::string_view::npos)
            ++position;
        if (position != 21)
            return false;
    } else {
        position = digitsFrom(3, 5);
    }
    constexpr std::string_view kExtension = ".afpbin";
    if (position == std::string_view::npos ||
        name.substr(position, kExtension.size()) != kExtension)
        return false;
    position += kExtension.size();
    if (position == name.size())
        return true;
    // The temporary file: ".tmp" + process, sequence and clock numbers joined by "_".
    if (name.substr(position, 4) != ".tmp")
        return false;
    position += 4;
    for (int number = 0; number < 3; ++number) {
        if (number > 0) {
            if (position >= name.size() || name[position] != '_')
                return false;
            ++position;
        }
        position = digitsFrom(position, 1);
        if (position == std::string_view::npos)
            return false;
    }
    return position == name.size();
}

std::vector<std::string> TCachePublisher::Reconcile() {
    std::lock_guard lock(fWriteLock);
    std::filesystem::create_directories(fDirectory);
    const std::vector<int64_t> sizes = fStore.PublishedRecordSizes();
    const int64_t count = static_cast<int64_t>(sizes.size());
    const int64_t files = (count + kRecordsPerFile - 1) / kRecordsPerFile;
    {
        std::lock_guard filesLock(fFilesLock);
        fFiles.clear();
        fPublished = 0;
    }
    for (int64_t file = 0; file < files; ++file) {
        int64_t expected = 0;
        for (int64_t k = file * kRecordsPerFile; k < std::min(count, (file + 1) * kRecordsPerFile);
             ++k)
            expected += sizes[static_cast<std::size_t>(k)];
        const std::filesystem::path path = fDirectory / FileName(file);
        std::error_code error;
        const auto size = std::filesystem::file_size(path, error);
        // A file of the right size holds the right records: records are never changed, and a
        // file is only ever replaced whole.
        if (error || static_cast<int64_t>(size) != expected) {
            WriteFileLocked(file);
        } else {
            std::lock_guard filesLock(fFilesLock);
            fFiles.push_back(
                {FileName(file), expected,
                 std::min(count, (file + 1) * kRecordsPerFile) - file * kRecordsPerFile});
            fPublished = std::min(count, (file + 1) * kRecordsPerFile);
        }
    }
    // Files of ours that are not published (of a larger database that was replaced, temporary
    // files left by a crash) go; what an administrator put beside them stays.
    std::vector<std::string> foreign;
    std::lock_guard filesLock(fFilesLock);
    for (const auto& entry : std::filesystem::directory_iterator(fDirectory)) {
        const std::string name = entry.path().filename().string();
        bool published = false;
        for (const TPublishedFile& file : fFiles)
            published = published || file.name == name;
        if (published)
            continue;
        if (IsOwnFileName(name) &&
            entry.symlink_status().type() == std::filesystem::file_type::regular)
            std::filesystem::remove(entry.path());
        else
            foreign.push_back(name);
    }
    return foreign;
}

std::vector<TPublishedFile> TCachePublisher::Publish(int64_t count) {
    std::lock_guard lock(fWriteLock);
    int64_t published = 0;
    {
        std::lock_guard files(fFilesLock);
        published = fPublished;
    }
    if (count > published) {
        const int64_t first = published / kRecordsPerFile;
        const int64_t last = (count - 1) / kRecordsPerFile;
        for (int64_t file = first; file <= last; ++file)
            WriteFileLocked(file);
    }
    return Files();
}

std::vector<TPublishedFile> TCachePublisher::Files() {
    std::lock_guard files(fFilesLock);
    return fFiles;
}

std::filesystem::path TCachePublisher::PublishedPath(std::string_view name) {
    std::lock_guard lock(fFilesLock);
    for (const auto* list : {&fFiles, &fDemandFiles, &fPreviousDemandFiles})
        for (const TPublishedFile& file : *list)
            if (file.name == name)
                return fDirectory / file.name;
    return {};
}

std::string TCachePublisher::DemandFileName(const std::string& data) {
    // FNV-1a: the name follows the content.
    uint64_t hash = 1469598103934665603ULL;
    for (const char c : data) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    char name[40];
    std::snprintf(name, sizeof name, "afpd-%016llx.afpbin", static_cast<unsigned long long>(hash));
    return name;
}

void TCachePublisher::PublishDemand(int64_t sinceDay, int64_t untilDay, uint64_t key,
                                    int64_t titlesPerFile, int64_t mostTitles) {
    std::unique_lock lock(fDemandWriteLock, std::try_to_lock);
    if (!lock.owns_lock())
        return; // another request writes them; meanwhile the set before is the list
    if (fDemandWritten && fDemandDays[0] == sinceDay && fDemandDays[1] == untilDay &&
        fDemandKey == key)
        return;
    std::vector<TPublishedFile> files;
    std::string data;
    int64_t titles = 0;
    const auto finish = [&] {
        if (titles == 0)
            return;
        const std::string name = DemandFileName(data);
        const std::filesystem::path path = fDirectory / name;
        std::error_code error;
        // Same name, same content: a file of an earlier set is written again only when damaged.
        if (std::filesystem::file_size(path, error) != data.size() || error) {
            std::string failure;
            if (!WriteFileSafely(path.string(), data, &failure))
                throw std::runtime_error("cache file " + name + ": " + failure);
        }
        files.push_back({name, static_cast<int64_t>(data.size()), titles});
        data.clear();
        titles = 0;
    };
    fStore.DemandedRecords(sinceDay, untilDay, mostTitles, [&](const std::vector<uint8_t>& record) {
        data.append(record.begin(), record.end());
        if (++titles == titlesPerFile)
            finish();
    });
    finish();
    std::vector<TPublishedFile> gone;
    {
        std::lock_guard filesLock(fFilesLock);
        // The set before last goes, unless a file of it is published again.
        gone = std::move(fPreviousDemandFiles);
        fPreviousDemandFiles = std::move(fDemandFiles);
        fDemandFiles = std::move(files);
        std::erase_if(gone, [this](const TPublishedFile& file) {
            for (const auto* list : {&fDemandFiles, &fPreviousDemandFiles})
                for (const TPublishedFile& kept : *list)
                    if (kept.name == file.name)
                        return true;
            return false;
        });
    }
    for (const TPublishedFile& file : gone) {
        std::error_code error;
        std::filesystem::remove(fDirectory / file.name, error);
    }
    fDemandWritten = true;
    fDemandDays[0] = sinceDay;
    fDemandDays[1] = untilDay;
    fDemandKey = key;
}

std::vector<TPublishedFile> TCachePublisher::DemandFiles() {
    std::lock_guard files(fFilesLock);
    return fDemandFiles;
}

// ---- TCommunityService --------------------------------------------------------------------------

// The table's source: for the row of a stored fingerprint its identifier (the reference text, so
// that a search stops at the first near-identical row as the identification's does) and its full
// fingerprint, kept here or, in reduced-memory mode, read from the database while a search holds
// the row. A row left behind by a contribution that matched has neither: it can never match.
class TCommunityService::TRowReferences : public iAFPCompMemorySource {
public:
    struct TRow {
        int64_t fingerprintId = -1; // -1: no stored fingerprint
        std::string fguid;
        std::shared_ptr<const RAFP> afp; // none in reduced-memory mode
    };

    // store: where the full rows come from in reduced-memory mode (null: kept here).
    explicit TRowReferences(TServiceStore* store) : fStore(store) {}
    bool KeepsFullRows() const { return fStore == nullptr; }

    bool Get(int32_t index, std::string& filename) override {
        const TRow row = Row(index);
        filename = row.fguid;
        return row.fingerprintId >= 0;
    }
    bool Get(int32_t index, std::string& filename, RAFP& afp) override {
        const TRow row = Row(index);
        filename = row.fguid;
        afp = RAFP();
        const std::optional<RAFP> full = Full(row);
        if (full)
            afp = *full;
        return full.has_value();
    }
    // The row's full fingerprint; none for a row without a stored fingerprint. Throws
    // EServiceStoreError when the database does not answer.
    std::optional<RAFP> Full(const TRow& row) {
        if (row.fingerprintId < 0)
            return std::nullopt;
        if (row.afp)
            return *row.afp;
        if (fStore == nullptr)
            return std::nullopt;
        std::optional<TServiceStore::TStoredFingerprint> stored =
            fStore->ReadFingerprint(row.fingerprintId);
        if (!stored)
            return std::nullopt;
        stored->afp.internalRefCount = 0;
        return std::move(stored->afp);
    }
    void Set(int32_t row, TRow value) {
        std::unique_lock lock(fLock);
        if (static_cast<std::size_t>(row) >= fRows.size())
            fRows.resize(static_cast<std::size_t>(row) + 1);
        fRows[static_cast<std::size_t>(row)] = std::move(value);
    }
    std::vector<int64_t> Fingerprints() {
        std::shared_lock lock(fLock);
        std::vector<int64_t> ids;
        for (const TRow& row : fRows)
            if (row.fingerprintId >= 0)
                ids.push_back(row.fingerprintId);
        return ids;
    }
    TRow Row(int32_t row) {
        std::shared_lock lock(fLock);
        if (row < 0 || static_cast<std::size_t>(row) >= fRows.size())
            return {};
        return fRows[static_cast<std::size_t>(row)];
    }

private:
    TServiceStore* const fStore;
    std::shared_mutex fLock;
    std::vector<TRow> fRows;
};

std::unique_ptr<TServiceStore> TCommunityService::OpenStore(const TOptions& options) {
    std::filesystem::create_directories(options.dataDir);
    return OpenServiceStore(options.database, options.dataDir / kDatabaseFileName, options.syncFull,
                            options.databaseTimeouts);
}

TCommunityService::TCommunityService(const TOptions& options)
    : fStore(OpenStore(options)), fPublisher(*fStore, options.dataDir / "cache"),
      fStatePath(options.dataDir / kStateFileName), fDatabaseRequests(options.databaseRequests),
      fDemandTitlesPerFile(std::max(1, options.demandTitlesPerFile)),
      fDemandToday(options.demandToday) {
    // The table keeps only quick copies; full rows come from the source while a search holds
    // them. The source keeps every full row in memory, or in reduced-memory mode reads it from the
    // database.
    auto references = std::make_unique<TRowReferences>(
        ReducedMemory(options, fStatePath) ? fStore.get() : nullptr);
    fReferences = references.get();
    fComp.AttachMemorySource(std::move(references), false);
    // The log's end before the fingerprints: nothing stored meanwhile is missed (see
    // fLogPosition).
    fLogPosition = fStore->ChangeLogEnd();
    fStore->LoadFingerprints(0, [this](const TServiceStore::TStoredFingerprint& stored) {
        const int32_t row = fComp.afpstore(-1, stored.afp, false);
        AddFingerprintRowLocked(row, stored.id, stored.fguid, stored.afp);
    });
    fComp.MarkLoaded();
    fForeignCacheEntries = fPublisher.Reconcile();

    if (TIniFile state(fStatePath.string()); !state.SectionExists(kStateSection)) {
        const bool written = state.WriteString(kStateSection, "online", "1") &&
                             state.WriteString(kStateSection, "message_de", "") &&
                             state.WriteString(kStateSection, "message_en", "") &&
                             state.WriteString(kStateSection, "client_minvers", "") &&
                             state.WriteString(kStateSection, "client_newest", "");
        if (!written)
            throw std::runtime_error("cannot write " + fStatePath.string() + ": " +
                                     state.LastError());
    }
    // The limits go into a state file that has none yet, so that an administrator sees them.
    if (TIniFile state(fStatePath.string()); !state.SectionExists(kLimitsSection)) {
        const TServiceLimits defaults;
        const bool written =
            state.WriteString(kLimitsSection, "requests_per_minute",
                              std::to_string(defaults.requestsPerMinute)) &&
            state.WriteString(kLimitsSection, "contributions_per_minute",
                              std::to_string(defaults.contributionsPerMinute)) &&
            state.WriteString(kLimitsSection, "lookups_per_minute",
                              std::to_string(defaults.lookupsPerMinute)) &&
            state.WriteString(kLimitsSection, "addresses", std::to_string(defaults.addresses));
        if (!written)
            throw std::runtime_error("cannot write " + fStatePath.string() + ": " +
                                     state.LastError());
    }
    std::string error;
    if (!ReadServiceLimits(fStatePath.string(), fLimits, error))
        throw std::runtime_error(error);
    // Counts from the start, so that the home page has some to show if the database stops
    // answering before anyone asked for it; the first request takes them again.
    fOverview = fStore->Overview();
    fProber = std::jthread([this](std::stop_token stop) { ProbeDatabase(stop); });
    fFollower = std::jthread([this](std::stop_token stop) { FollowChanges(stop); });
    fLoaded.store(true);
}

TCommunityService::~TCommunityService() {
    fFollower.request_stop();
    fFollower.join();
    WriteDemand(false);
}

// A turn at the database for one request, or a refusal when too many requests wait for it already.
class TCommunityService::TDatabaseTurn {
public:
    explicit TDatabaseTurn(TCommunityService& service) : fService(service) {
        fTaken = service.fDatabaseBusy.fetch_add(1) < service.fDatabaseRequests ||
                 service.fDatabaseRequests <= 0;
    }
    ~TDatabaseTurn() { fService.fDatabaseBusy.fetch_sub(1); }
    TDatabaseTurn(const TDatabaseTurn&) = delete;
    TDatabaseTurn& operator=(const TDatabaseTurn&) = delete;
    bool Taken() const { return fTaken; }

private:
    TCommunityService& fService;
    bool fTaken = false;
};

namespace {

// A line of the service's log on stderr: one write, no control characters.
void LogLine(const std::string& text) {
    std::string line = "verocantine-service: " + text.substr(0, 2000);
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

constexpr const char* kDatabaseUnavailable = "database unavailable";
constexpr const char* kDatabaseBusy = "database busy, try again later";

bool DatabaseUnavailable(const std::exception& failure) {
    const auto* store = dynamic_cast<const EServiceStoreError*>(&failure);
    return store != nullptr && store->Unavailable();
}

} // namespace

TServiceAnswer TCommunityService::Failed(const char* what, const std::exception& failure) {
    LogLine(std::string(what) + ": " + failure.what());
    if (DatabaseUnavailable(failure)) {
        fDatabaseSilent.store(true);
        return ErrorResult(503, kDatabaseUnavailable);
    }
    return ErrorResult(500, "internal error");
}

void TCommunityService::WantProbe() {
    std::lock_guard lock(fHealthLock);
    fProbeWanted = true;
    fHealthChanged.notify_all();
}

void TCommunityService::ProbeDatabase(std::stop_token stop) {
    std::unique_lock lock(fHealthLock);
    for (;;) {
        if (!fHealthChanged.wait(lock, stop, [this] { return fProbeWanted; }))
            return;
        lock.unlock();
        std::string failure;
        try {
            fStore->Reachable();
        } catch (const std::exception& error) {
            failure = error.what();
        }
        lock.lock();
        if (!failure.empty() && failure != fProbeFailure)
            LogLine(std::string("health: ") + failure);
        fDatabaseSilent.store(!failure.empty());
        fProbeFailure = std::move(failure);
        fProbeWanted = false;
        ++fProbesDone;
        fHealthChanged.notify_all();
    }
}

uint64_t TCommunityService::FingerprintKey(const RAFP& afp) {
    // FNV-1a over kind, lengths and values.
    uint64_t hash = 1469598103934665603ULL;
    const auto mix = [&hash](uint64_t value) {
        hash ^= value;
        hash *= 1099511628211ULL;
    };
    mix(afp.typ);
    mix(afp.p1.size());
    for (uint8_t value : afp.p1)
        mix(value);
    mix(afp.p2.size());
    for (uint8_t value : afp.p2)
        mix(value);
    return hash;
}

void TCommunityService::AddFingerprintRowLocked(int32_t row, int64_t fingerprintId,
                                                const std::string& fguid, const RAFP& afp) {
    std::shared_ptr<const RAFP> kept;
    if (fReferences->KeepsFullRows()) {
        RAFP full = afp;
        full.internalRefCount = 0;
        full.loaded = true;
        kept = std::make_shared<const RAFP>(std::move(full));
    }
    fReferences->Set(row, {fingerprintId, fguid, std::move(kept)});
    fExactRows.emplace(FingerprintKey(afp), row);
}

bool TCommunityService::ReducedMemory(const TOptions& options,
                                      const std::filesystem::path& statePath) {
    TIniFile state(statePath.string());
    // Written with its default, so that an administrator finds it.
    if (!state.ValueExists(kMemorySection, kMemoryReducedKey) &&
        !state.WriteString(kMemorySection, kMemoryReducedKey, "0"))
        throw std::runtime_error("cannot write " + statePath.string() + ": " + state.LastError());
    return options.reducedMemory || state.ReadBool(kMemorySection, kMemoryReducedKey, false);
}

bool TCommunityService::HoldsLocked(int64_t fingerprintId, const RAFP& afp) {
    const auto [first, last] = fExactRows.equal_range(FingerprintKey(afp));
    for (auto it = first; it != last; ++it)
        if (fReferences->Row(it->second).fingerprintId == fingerprintId)
            return true;
    return false;
}

void TCommunityService::ApplyChangeLocked(const TServiceStore::TChange& change) {
    // Only new fingerprints change the table; a title's second fingerprint is searched in the
    // database.
    if (change.kind == TServiceStore::TChangeKind::Fingerprint &&
        !HoldsLocked(change.fingerprint.id, change.fingerprint.afp)) {
        const int32_t row = fComp.afpstore(-1, change.fingerprint.afp, false);
        AddFingerprintRowLocked(row, change.fingerprint.id, change.fingerprint.fguid,
                                change.fingerprint.afp);
    }
    fLogPosition = std::max(fLogPosition, change.position);
}

void TCommunityService::FollowChanges(std::stop_token stop) {
    constexpr int64_t kPage = 1000;
    std::mutex sleepLock;
    std::condition_variable_any stopped;
    std::string lastFailure;
    while (!stop.stop_requested()) {
        bool more = false;
        try {
            int64_t from = 0;
            {
                std::lock_guard lock(fAddLock);
                from = fLogPosition;
            }
            // Read without the lock, so that contributions do not wait for the database here.
            const std::vector<TServiceStore::TChange> changes = fStore->Changes(from, kPage);
            more = static_cast<int64_t>(changes.size()) == kPage;
            if (!changes.empty()) {
                std::lock_guard lock(fAddLock);
                // A contribution may have applied some meanwhile; the rest follows on from them.
                for (const TServiceStore::TChange& change : changes)
                    if (change.position > fLogPosition)
                        ApplyChangeLocked(change);
                fComp.MarkLoaded();
            }
            if (!lastFailure.empty())
                LogLine("change log: read again");
            lastFailure.clear();
        } catch (const std::exception& failure) {
            // The position stays: the next round reads on from it, whatever the database did.
            if (failure.what() != lastFailure)
                LogLine(std::string("change log: ") + failure.what());
            lastFailure = failure.what();
        }
        WriteDemand(true);
        if (!more) {
            std::unique_lock lock(sleepLock);
            stopped.wait_for(lock, stop, kFollowInterval, [] { return false; });
        }
    }
}

std::vector<int64_t> TCommunityService::TableFingerprints() {
    std::lock_guard lock(fAddLock);
    return fReferences->Fingerprints();
}

std::optional<TServiceStore::TMatch> TCommunityService::ExactMatchLocked(const RAFP& afp) {
    const auto [first, last] = fExactRows.equal_range(FingerprintKey(afp));
    for (auto it = first; it != last; ++it) {
        const TRowReferences::TRow row = fReferences->Row(it->second);
        const std::optional<RAFP> full = fReferences->Full(row);
        if (full && full->typ == afp.typ && full->p1 == afp.p1 && full->p2 == afp.p2)
            return TServiceStore::TMatch{row.fingerprintId, row.fguid};
    }
    return std::nullopt;
}

std::optional<TServiceStore::TMatch> TCommunityService::MatchLocked(const RAFP& afp,
                                                                    int32_t& newRow) {
    newRow = -1;
    if (auto exact = ExactMatchLocked(afp))
        return exact;
    // The contribution becomes a row of the table and is compared with every stored fingerprint
    // as the identification compares: pre-test on the quick copies, then the full comparison
    // without sliding at 85 % (audio) / 95 % (picture); the first row with the best share wins.
    // Rows are never removed: when it matches, only its quick copy stays behind.
    newRow = fComp.afpload(-1, afp);
    fComp.afpLockRow(newRow);
    TAFPSearchResult found;
    try {
        found = fComp.afpsearch(newRow);
    } catch (...) {
        fComp.afpUnlockRow(newRow);
        throw;
    }
    fComp.afpUnlockRow(newRow);
    if (found.bestRow >= 0) {
        const TRowReferences::TRow row = fReferences->Row(found.bestRow);
        if (row.fingerprintId >= 0)
            return TServiceStore::TMatch{row.fingerprintId, row.fguid};
    }
    return std::nullopt;
}

TServiceAnswer TCommunityService::Add(const TTagRequest& request, const std::string& voter) {
    // A fingerprint this instance already holds with equal values (the same file again, the
    // common case) creates nothing: it is attached without holding up other contributions.
    std::optional<TServiceStore::TMatch> exact;
    {
        std::lock_guard lock(fAddLock);
        exact = ExactMatchLocked(request.afp);
    }
    if (exact) {
        fStore->ContributeTo(exact->id, request.record, request.tags, voter);
        KeepChromaprint(exact->id, request);
        return {200, TagAnswer(exact->fguid, fStore->Consensus(exact->id))};
    }
    TServiceStore::TMatch stored;
    {
        std::lock_guard lock(fAddLock);
        int32_t newRow = -1;
        bool created = false;
        // What other instances stored since the follower last looked.
        const auto caughtUp = [this](const TServiceStore::TChange& change) {
            ApplyChangeLocked(change);
            fComp.MarkLoaded();
        };
        try {
            stored = fStore->Contribute(
                fLogPosition, caughtUp, [&] { return MatchLocked(request.afp, newRow); },
                request.afp, request.revision, request.record, request.tags, voter, created);
        } catch (...) {
            if (newRow >= 0)
                fComp.MarkLoaded();
            throw;
        }
        // A new fingerprint's row joins the candidates of later searches only once it is stored.
        if (created)
            AddFingerprintRowLocked(newRow, stored.id, stored.fguid, request.afp);
        if (newRow >= 0)
            fComp.MarkLoaded();
    }
    KeepChromaprint(stored.id, request);
    return {200, TagAnswer(stored.fguid, fStore->Consensus(stored.id))};
}

void TCommunityService::KeepChromaprint(int64_t fingerprintId, const TTagRequest& request) {
    // The test mode records nothing.
    if (!request.chromaprint.Empty() && request.function != TTagFunction::Test)
        fStore->KeepChromaprint(fingerprintId, request.chromaprint);
}

TServiceAnswer TCommunityService::Tag(std::string_view body, const std::string& clientAddress) {
    TTagRequest request;
    TRequestError error;
    if (!ParseTagRequest(body, request, error))
        return ErrorResult(error.status, error.reason);
    return Tag(request, clientAddress);
}

TServiceAnswer TCommunityService::Tag(const TTagRequest& request,
                                      const std::string& clientAddress) {
    // Counted once the change is made, so that the home page cannot keep counts taken before it.
    struct TCountChange {
        std::atomic<uint64_t>& changes;
        bool counts;
        ~TCountChange() {
            if (counts)
                changes.fetch_add(1);
        }
    } countChange{fChanges, request.function != TTagFunction::Test};
    const TDatabaseTurn turn(*this);
    if (!turn.Taken())
        return ErrorResult(503, kDatabaseBusy);
    try {
        // Never logged: the user id identifies an installation.
        const std::string voter = ServiceVoter(request.userid, clientAddress);
        if (request.function == TTagFunction::Add)
            return Add(request, voter);
        const std::optional<int64_t> fingerprintId = fStore->FindFingerprint(request.fguid);
        if (!fingerprintId)
            return ErrorResult(404, "unknown FGUID");
        switch (request.function) {
        case TTagFunction::Update:
            fStore->Observe(*fingerprintId, request.function, request.tags, false, voter);
            break;
        case TTagFunction::UpdateEdited:
            fStore->Observe(*fingerprintId, request.function, request.tags, true, voter);
            break;
        case TTagFunction::Rate:
        case TTagFunction::Degrate:
            if (!fStore->Rate(*fingerprintId, request.tguid, request.function, voter))
                return ErrorResult(404, "unknown TGUID for this FGUID");
            break;
        case TTagFunction::Test:
        case TTagFunction::Add:
            break;
        }
        if (request.function == TTagFunction::Update ||
            request.function == TTagFunction::UpdateEdited)
            fDemandChanges.fetch_add(1);
        KeepChromaprint(*fingerprintId, request);
        return {200, TagAnswer(request.fguid, fStore->Consensus(*fingerprintId))};
    } catch (const std::exception& failure) {
        return Failed("getAFPTag.php", failure);
    }
}

TServiceAnswer TCommunityService::Lookup(std::string_view body) {
    TLookupRequest request;
    TRequestError error;
    if (!ParseLookupRequest(body, request, error))
        return ErrorResult(error.status, error.reason);
    return Lookup(request);
}

TServiceAnswer TCommunityService::Lookup(const TLookupRequest& request) {
    const TDatabaseTurn turn(*this);
    if (!turn.Taken())
        return ErrorResult(503, kDatabaseBusy);
    try {
        // The index narrows the titles down; the full comparison at the best alignment decides.
        // The first quarter of each entry's terms finds most copies; the rest is asked only for
        // the entries it found none for. Each round is one call for the whole batch.
        const std::size_t count = request.entries.size();
        std::vector<std::vector<uint32_t>> first(count), rest(count);
        for (std::size_t i = 0; i < count; ++i)
            ChromaprintSplitTerms(ChromaprintIndexTerms(request.entries[i].print), first[i],
                                  rest[i]);
        std::vector<std::optional<TLookupResult>> best(count);
        std::vector<int64_t> bestId(count, -1);
        std::vector<RChromaprintMatch> bestMatch(count);
        std::vector<std::vector<int64_t>> compared(count);
        const auto consider = [&](std::size_t i,
                                  const std::vector<TServiceStore::TChromaprintCandidate>& found) {
            for (const TServiceStore::TChromaprintCandidate& candidate : found) {
                if (std::find(compared[i].begin(), compared[i].end(), candidate.id) !=
                    compared[i].end())
                    continue;
                compared[i].push_back(candidate.id);
                const RChromaprintMatch match =
                    ChromaprintCompare(candidate.print, request.entries[i].print);
                if (!ChromaprintMatches(match) || match.bitErrorRate >= bestMatch[i].bitErrorRate)
                    continue;
                bestMatch[i] = match;
                bestId[i] = candidate.id;
                best[i] =
                    TLookupResult{request.entries[i].id, candidate.fguid, ChromaprintScore(match)};
            }
        };
        const auto firstFound = fStore->ChromaprintCandidates(first, kLookupCandidates);
        for (std::size_t i = 0; i < count; ++i)
            consider(i, firstFound[i]);
        for (std::size_t i = 0; i < count; ++i)
            if (best[i])
                rest[i].clear(); // found: not asked again
        const auto restFound = fStore->ChromaprintCandidates(rest, kLookupCandidates);
        std::vector<TLookupResult> results;
        std::vector<int64_t> found;
        for (std::size_t i = 0; i < count; ++i) {
            consider(i, restFound[i]);
            if (!best[i])
                best[i] = LookupOwn(request.entries[i], bestId[i]);
            if (best[i]) {
                results.push_back(*best[i]);
                found.push_back(bestId[i]);
            }
        }
        TallyDemand(found);
        return {200, LookupAnswer(results)};
    } catch (const std::exception& failure) {
        return Failed("getAFPLookup.php", failure);
    }
}

std::optional<TLookupResult> TCommunityService::LookupOwn(const TLookupRequest::TEntry& entry,
                                                          int64_t& fingerprintId) {
    if (!entry.afp.loaded)
        return std::nullopt;
    // As the client searches its own cache: the comparison table is the service's cache. Read
    // only, beside contributions: the entry is no row of the table.
    const TAFPSearchResult searched = fComp.afpsearchtempofor(entry.afp);
    if (searched.bestRow < 0)
        return std::nullopt;
    const TRowReferences::TRow row = fReferences->Row(searched.bestRow);
    if (row.fingerprintId < 0)
        return std::nullopt;
    fingerprintId = row.fingerprintId;
    return TLookupResult{
        entry.id, row.fguid, searched.match, true,
        static_cast<int32_t>(std::nearbyint((searched.tempoFactor - 1.0) * 1000.0))};
}

void TCommunityService::TallyDemand(const std::vector<int64_t>& fingerprintIds) {
    if (fingerprintIds.empty())
        return;
    std::lock_guard lock(fDemandLock);
    fDemandTally.insert(fDemandTally.end(), fingerprintIds.begin(), fingerprintIds.end());
}

void TCommunityService::WriteDemand(bool due) {
    std::vector<int64_t> tally;
    {
        std::lock_guard lock(fDemandLock);
        const auto now = std::chrono::steady_clock::now();
        if (fDemandTally.empty() || (due && now - fDemandWritten < kDemandWriteInterval))
            return;
        tally.swap(fDemandTally);
        fDemandWritten = now;
    }
    try {
        fStore->CountDemand(tally);
        fDemandChanges.fetch_add(1);
    } catch (const std::exception& failure) {
        LogLine(std::string("demand: ") + failure.what());
    }
}

TServiceAnswer TCommunityService::State() {
    const TIniFile state(fStatePath.string());
    return {200, StateAnswer(state.ReadBool(kStateSection, "online", true),
                             state.ReadString(kStateSection, "message_de", ""),
                             state.ReadString(kStateSection, "message_en", ""),
                             state.ReadString(kStateSection, "client_minvers", ""))};
}

TServiceAnswer TCommunityService::CacheInf(const std::string& urlBase) {
    // Without the database the files published so far are the list: clients still bring their
    // caches up to date with them, and a later list adds what is new.
    if (fDatabaseSilent.load()) {
        WantProbe();
        return {200, CacheInfAnswer(urlBase, fPublisher.Files(), fPublisher.DemandFiles())};
    }
    const TDatabaseTurn turn(*this);
    if (turn.Taken()) {
        try {
            const std::vector<TPublishedFile> files =
                fPublisher.Publish(fStore->FingerprintCount());
            if (fDemandToday)
                WriteDemand(false);
            // Demand up to yesterday is the same for every instance all day long; today's comes
            // in at once only where one instance serves.
            const int64_t today = ServiceToday();
            const int64_t until = fDemandToday ? today : today - 1;
            // No more files than a client takes in one list.
            const int64_t most =
                std::min<int64_t>(kDemandMostTitles, int64_t{fDemandTitlesPerFile} *
                                                         static_cast<int64_t>(kAfpMaxCacheFiles));
            fPublisher.PublishDemand(until - kDemandDays + 1, until,
                                     fDemandToday ? fDemandChanges.load() : 0, fDemandTitlesPerFile,
                                     most);
            return {200, CacheInfAnswer(urlBase, files, fPublisher.DemandFiles())};
        } catch (const std::exception& failure) {
            LogLine(std::string("getAFPCacheInf.php: ") + failure.what());
            if (DatabaseUnavailable(failure))
                fDatabaseSilent.store(true);
        }
    }
    return {200, CacheInfAnswer(urlBase, fPublisher.Files(), fPublisher.DemandFiles())};
}

TServiceAnswer TCommunityService::Health() {
    constexpr const char* kText = "text/plain; charset=utf-8";
    if (!fLoaded.load())
        return {503, "comparison table not loaded\n", kText};
    std::unique_lock lock(fHealthLock);
    // A probe under way started before this call: its answer is taken too.
    const uint64_t done = fProbesDone;
    fProbeWanted = true;
    fHealthChanged.notify_all();
    if (!fHealthChanged.wait_for(lock, kHealthWait, [&] { return fProbesDone != done; }))
        return {503, "database not answering\n", kText};
    if (!fProbeFailure.empty())
        return {503, std::string(kDatabaseUnavailable) + "\n", kText};
    return {200, "ok\n", kText};
}

bool TCommunityService::TakeOverview(TServiceStore::TOverview& taken,
                                     std::optional<TServiceAnswer>& failed) {
    if (fDatabaseSilent.load()) {
        WantProbe();
        failed = ErrorResult(503, kDatabaseUnavailable);
        return false;
    }
    const TDatabaseTurn turn(*this);
    if (!turn.Taken()) {
        failed = ErrorResult(503, kDatabaseBusy);
        return false;
    }
    try {
        taken = fStore->Overview();
        return true;
    } catch (const std::exception& failure) {
        failed = Failed("home page", failure);
        return false;
    }
}

TServiceAnswer TCommunityService::HomePage(TPageLanguage language) {
    constexpr const char* kHtml = "text/html; charset=utf-8";
    std::unique_lock lock(fOverviewLock);
    const auto now = std::chrono::steady_clock::now();
    const uint64_t changes = fChanges.load();
    const auto age = now - fOverviewTime;
    const bool stale = !fOverview ||
                       (fOverviewChange != changes && age >= std::chrono::seconds(1)) ||
                       age >= std::chrono::seconds(2);
    if (stale && (!fOverviewTaking || !fOverview)) {
        fOverviewTaking = true;
        lock.unlock();
        TServiceStore::TOverview taken;
        std::optional<TServiceAnswer> failed;
        const bool took = TakeOverview(taken, failed);
        lock.lock();
        fOverviewTaking = false;
        if (took) {
            fOverview = taken;
            fOverviewTime = now;
            fOverviewChange = changes;
        } else if (!fOverview) {
            return *failed;
        }
        // Otherwise the last counts stand while the database does not answer.
    }
    return {200, HomePageHtml(*fOverview, language), kHtml};
}

TServiceAnswer TCommunityService::VersionPage(std::string_view asked, TPageLanguage language) {
    const TIniFile state(fStatePath.string());
    return {200,
            VersionPageHtml(state.ReadString(kStateSection, "client_newest", ""), asked, language),
            "text/html; charset=utf-8"};
}

TServiceAnswer TCommunityService::PrivacyPage(TPageLanguage language) {
    return {200, PrivacyPageHtml(fLimits, language), "text/html; charset=utf-8"};
}
