#pragma once

#include "afpcomp_unit.h"
#include "service_limits_unit.h"
#include "service_pages_unit.h"
#include "service_request_unit.h"
#include "service_store_unit.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

// The cache files the service publishes: afp00001.afpbin, ... in the cache directory, each with at
// most 50,000 records in the fingerprints' creation order. Adding fingerprints changes only the
// last file, so clients download only what is new. Files are replaced through a temporary file and
// a rename, so a download never sees half a file.
//
// Beside them, for clients whose cache is limited, the titles most asked for as files of their own
// in order of demand (afpd-HASH.afpbin, named by their content: instances on one database that
// build the same files give them the same names, and a file whose titles stay is not fetched
// again).
class TCachePublisher {
public:
    static constexpr int64_t kRecordsPerFile = 50000;

    TCachePublisher(TServiceStore& store, std::filesystem::path directory);

    // Brings the files in line with the database (after a crash or a lost file) and removes the
    // service's own files that are not published (cache files of a replaced database, temporary
    // files left by a crash). Anything else in the directory is left alone; its names are
    // returned. Throws EServiceStoreError or std::runtime_error.
    std::vector<std::string> Reconcile();
    // Publishes every fingerprint up to (at least) the first `count`; the list of files.
    std::vector<TPublishedFile> Publish(int64_t count);
    // The files published so far, without asking the database.
    std::vector<TPublishedFile> Files();
    // The path of a published file, empty for any other name.
    std::filesystem::path PublishedPath(std::string_view name);

    // Writes the files of the titles most asked for on the days sinceDay ... untilDay (at most
    // mostTitles, titlesPerFile per file) unless the files of the same key were written last;
    // a call while another writes returns at once. The files of the set before stay, for the
    // clients that are fetching them. Throws EServiceStoreError or std::runtime_error.
    void PublishDemand(int64_t sinceDay, int64_t untilDay, uint64_t key, int64_t titlesPerFile,
                       int64_t mostTitles);
    std::vector<TPublishedFile> DemandFiles();
    static std::string DemandFileName(const std::string& data);

    static std::string FileName(int64_t fileIndex); // afp00001.afpbin for index 0
    // A name the publisher writes: a cache file name, or one with the suffix of the temporary
    // file it is written through.
    static bool IsOwnFileName(std::string_view name);

private:
    // Under fWriteLock; takes fFilesLock only to record the file.
    void WriteFileLocked(int64_t fileIndex);

    TServiceStore& fStore;
    std::filesystem::path fDirectory;
    // Writers (who ask the database) one at a time; the list of files under a lock of its own,
    // so that downloads of published files never wait for the database.
    std::mutex fWriteLock;
    std::mutex fFilesLock;
    std::vector<TPublishedFile> fFiles;
    int64_t fPublished = 0; // fingerprints in the files

    std::mutex fDemandWriteLock;
    bool fDemandWritten = false;
    int64_t fDemandDays[2] = {0, 0};
    uint64_t fDemandKey = 0;
    // Under fFilesLock: the demand files, and those of the set before.
    std::vector<TPublishedFile> fDemandFiles;
    std::vector<TPublishedFile> fPreviousDemandFiles;
};

// What the HTTP layer sends back.
struct TServiceAnswer {
    int status = 200;
    std::string body;
    std::string contentType = "text/xml; charset=utf-8";
};

// The community service without its HTTP server: state, cache list and the title calls (A, U, U2,
// T, R, D) on top of the database, the comparison table and the cache publisher. Every method may
// be called from many threads at once.
class TCommunityService {
public:
    struct TOptions {
        std::filesystem::path dataDir;
        bool syncFull = false;
        // The database (see OpenServiceStore); empty for the SQLite file in dataDir. Any number
        // of instances, each with its own dataDir, may share one PostgreSQL database.
        std::string database;
        TDatabaseTimeouts databaseTimeouts;
        // Requests that use the database at once (0: no bound); more are refused at once with
        // 503, so that a database that hangs holds only these threads and requests that need no
        // database are still served.
        int databaseRequests = 0;
        // The files of the titles most asked for: titles per file, and whether today's demand
        // counts at once (one instance: each change is published with the next cache list)
        // rather than from the next day on (the same files on every instance of a database).
        int demandTitlesPerFile = 1000;
        bool demandToday = false;
        // Only the quick copies of the fingerprints stay in memory; the full fingerprint of a
        // candidate that passes the pre-test is read from the database (for communities whose
        // fingerprints outgrow the memory). Also on with [memory] reduced = 1 in the state file.
        bool reducedMemory = false;
    };
    // Demand counts over this many days; the titles most asked for published at most.
    static constexpr int64_t kDemandDays = 90;
    static constexpr int64_t kDemandMostTitles = 1000000;
    // Opens the database, loads every fingerprint into the comparison table, reconciles the cache
    // files, creates the state file when missing and reads its limits. Throws on failure.
    explicit TCommunityService(const TOptions& options);
    ~TCommunityService();
    TCommunityService(const TCommunityService&) = delete;
    TCommunityService& operator=(const TCommunityService&) = delete;

    TServiceAnswer State();
    // urlBase: what the cache file names are appended to (public URL + prefix).
    TServiceAnswer CacheInf(const std::string& urlBase);
    // clientAddress: the client as the connection counts it; its vote counts for that address
    // when the request carries no user id.
    TServiceAnswer Tag(std::string_view body, const std::string& clientAddress);
    // A request parsed already (ParseTagRequest).
    TServiceAnswer Tag(const TTagRequest& request, const std::string& clientAddress);
    // getAFPLookup.php: for each entry the title whose stored second fingerprint matches it best,
    // else the one our own fingerprint finds in the comparison table.
    TServiceAnswer Lookup(std::string_view body);
    TServiceAnswer Lookup(const TLookupRequest& request);
    // Titles the index offers per looked-up fingerprint, each compared in full.
    static constexpr int kLookupCandidates = 5;
    // For load balancers: 200 "ok" when the comparison table is loaded and the database answers,
    // else 503 with the reason, within kHealthWait whatever the database does: one probe of the
    // database runs at a time, on a thread of its own, and callers share its result.
    TServiceAnswer Health();
    static constexpr std::chrono::milliseconds kHealthWait{1500};

    // The service's own pages (HTML).
    TServiceAnswer HomePage(TPageLanguage language);
    // asked: the version the query asks about (empty: none).
    TServiceAnswer VersionPage(std::string_view asked, TPageLanguage language);
    TServiceAnswer PrivacyPage(TPageLanguage language);

    // The fair-use limits of the state file's [limits], as read at the start.
    const TServiceLimits& Limits() const { return fLimits; }
    std::filesystem::path CacheFilePath(std::string_view name) {
        return fPublisher.PublishedPath(name);
    }
    // What the start found in the cache directory that is not the service's and left there.
    const std::vector<std::string>& ForeignCacheEntries() const { return fForeignCacheEntries; }

    TServiceStore& Store() { return *fStore; }
    // The stored fingerprints in the comparison table, one per row that can match, in row order
    // (for checks).
    std::vector<int64_t> TableFingerprints();
    // How often the table follows the change log for what other instances stored.
    static constexpr std::chrono::milliseconds kFollowInterval{250};
    static constexpr const char* kStateFileName = "service.ini";
    static constexpr const char* kDatabaseFileName = "verocantine-service.sqlite";

private:
    class TRowReferences;
    class TDatabaseTurn;

    // A request that met a failure: the details go to the log, the answer says only what kind of
    // failure it was (no host, user or database name reaches a client). A database that did not
    // answer is marked silent.
    TServiceAnswer Failed(const char* what, const std::exception& failure);
    void ProbeDatabase(std::stop_token stop);
    // Asks the prober for a probe without waiting for it.
    void WantProbe();
    // Reads for the home page's counts, under fOverviewLock's protocol; false when the database
    // gave none (failed then holds the answer for a page that has no counts yet).
    bool TakeOverview(TServiceStore::TOverview& taken, std::optional<TServiceAnswer>& failed);

    TServiceAnswer Add(const TTagRequest& request, const std::string& voter);
    // Keeps the request's second fingerprint, if it carries one, for the title.
    void KeepChromaprint(int64_t fingerprintId, const TTagRequest& request);
    // The fingerprint a contribution belongs to, or none; under fAddLock.
    std::optional<TServiceStore::TMatch> MatchLocked(const RAFP& afp, int32_t& newRow);
    // A stored fingerprint with exactly these values; under fAddLock.
    std::optional<TServiceStore::TMatch> ExactMatchLocked(const RAFP& afp);
    static std::unique_ptr<TServiceStore> OpenStore(const TOptions& options);
    void AddFingerprintRowLocked(int32_t row, int64_t fingerprintId, const std::string& fguid,
                                 const RAFP& afp);
    static uint64_t FingerprintKey(const RAFP& afp);
    // A change of the log into the table (a fingerprint the table holds already stays as it is);
    // under fAddLock. The caller marks the table loaded.
    void ApplyChangeLocked(const TServiceStore::TChange& change);
    bool HoldsLocked(int64_t fingerprintId, const RAFP& afp);
    // fFollower: applies the log every kFollowInterval.
    void FollowChanges(std::stop_token stop);

    std::unique_ptr<TServiceStore> fStore;
    TCachePublisher fPublisher;
    std::filesystem::path fStatePath;
    std::vector<std::string> fForeignCacheEntries;
    TServiceLimits fLimits;
    std::atomic<bool> fLoaded{false};

    // The home page's counts cost a pass over the tag sets: they are taken again at most once a
    // second after a change here, and every few seconds for changes through other instances on
    // the same database. One request takes them; others meanwhile show the counts before.
    std::mutex fOverviewLock;
    std::optional<TServiceStore::TOverview> fOverview;
    std::chrono::steady_clock::time_point fOverviewTime;
    uint64_t fOverviewChange = 0;
    bool fOverviewTaking = false;
    std::atomic<uint64_t> fChanges{1};

    const int fDatabaseRequests;
    const int fDemandTitlesPerFile;
    const bool fDemandToday;
    // Asks counted by this instance: with demandToday, a change publishes the files again.
    std::atomic<uint64_t> fDemandChanges{0};
    // The titles lookups found are counted here and written together at most once every
    // kDemandWriteInterval (and before the cache list publishes today's demand): a write per
    // lookup made every reader of the database drop what it had mapped or cached. A failed
    // write is only logged (the answers stand).
    void TallyDemand(const std::vector<int64_t>& fingerprintIds);
    // due: only when the interval has passed since the last write.
    void WriteDemand(bool due);
    static constexpr std::chrono::seconds kDemandWriteInterval{5};
    std::mutex fDemandLock;
    std::vector<int64_t> fDemandTally;
    std::chrono::steady_clock::time_point fDemandWritten;
    // The lookup of an entry's own fingerprint (when it carries one) in the comparison table, as
    // the client searches its cache; fingerprintId gets the title's.
    std::optional<TLookupResult> LookupOwn(const TLookupRequest::TEntry& entry,
                                           int64_t& fingerprintId);
    // Whether the full rows stay in the database: the option, or the state file's setting (written
    // with its default when missing).
    static bool ReducedMemory(const TOptions& options, const std::filesystem::path& statePath);
    std::atomic<int> fDatabaseBusy{0};
    // Set when the database did not answer, cleared when a probe finds it answering: meanwhile
    // the home page shows its last counts and the cache list the files published so far, at once.
    std::atomic<bool> fDatabaseSilent{false};

    // The health probe: requested by Health, run by fProber, its result shared.
    std::mutex fHealthLock;
    std::condition_variable_any fHealthChanged;
    bool fProbeWanted = false;
    uint64_t fProbesDone = 0;
    std::string fProbeFailure; // empty: the database answered
    std::jthread fProber;

    // The comparison table: row r of the first rows is the r-th stored fingerprint; behind them
    // rows of new fingerprints and the quick copies left by contributions that matched a stored
    // fingerprint (the table only appends; such rows never match). Contributions are matched one
    // at a time under fAddLock and the store's contribution lock, which make the table's append and
    // the database's insert one step; rows other instances stored join the table first.
    std::mutex fAddLock;
    // The change log's position applied last. The table starts as the fingerprints stored when
    // the instance starts, and the log is read from its end as it was before they were read:
    // every change before that end is in the table already, and a fingerprint stored meanwhile
    // (loaded and logged) is applied once, as the table takes a fingerprint only once.
    int64_t fLogPosition = 0;
    TAFPComp fComp;
    TRowReferences* fReferences = nullptr; // owned by fComp: row -> fingerprint
    // Fingerprint rows by a hash of their values: a contribution equal to a stored fingerprint is
    // attached without a search and without a further row.
    std::unordered_multimap<uint64_t, int32_t> fExactRows;

    // Last: it stops before what it fills goes.
    std::jthread fFollower;
};
