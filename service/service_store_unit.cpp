/*
 * Keeps the service's data in one SQLite file in WAL mode. It covers fingerprints, the tag sets
 * voted for them, voters, ratings, observations, second fingerprints (chromaprints) with their
 * index terms, daily demand counts and a change log. It also holds the free helpers shared by the
 * store kinds and the dispatcher that opens SQLite or PostgreSQL from a database string. Every
 * method that writes holds fLock on the single writing connection, and each statement there is
 * prepared once and found again by its text's address. Steps that must land together run inside a
 * BEGIN IMMEDIATE transaction. Contribute replays the change log before it searches and appends to
 * it when it inserts, so an in-memory copy can follow the file. Candidate lookups, single
 * fingerprint reads and demanded records use a capped pool of read-only connections, so they do
 * not wait for fLock. Open or OpenSource must have succeeded before any other member is called.
 */
#include "service_store_unit.h"

#include "sha256_unit.h"
#include "sqlite_statement_unit.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

// Run on every Open with IF NOT EXISTS, so an existing file keeps its rows and only missing tables
// are added. The tagsets UNIQUE over a fingerprint and all eight tag fields makes equal tags for
// one fingerprint a single row, which VoteLocked's upsert relies on. The voters key allows one
// current vote per voter and fingerprint, and the ratings key one rating of +1 or -1 per voter and
// tag set. changes.position is the rowid, so each insert gets a larger position.
const char* const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS fingerprints(
    id INTEGER PRIMARY KEY,
    fguid TEXT NOT NULL UNIQUE,
    typ TEXT NOT NULL,
    revision INTEGER NOT NULL,
    p1 BLOB NOT NULL,
    p2 BLOB NOT NULL,
    record BLOB NOT NULL,
    created INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS tagsets(
    id INTEGER PRIMARY KEY,
    fingerprint_id INTEGER NOT NULL REFERENCES fingerprints(id),
    tguid TEXT NOT NULL UNIQUE,
    title TEXT NOT NULL, artist TEXT NOT NULL, album TEXT NOT NULL, track INTEGER NOT NULL,
    year INTEGER NOT NULL, genre TEXT NOT NULL, bpm INTEGER NOT NULL, synpos INTEGER NOT NULL,
    votes INTEGER NOT NULL DEFAULT 0,
    rating INTEGER NOT NULL DEFAULT 0,
    created INTEGER NOT NULL,
    UNIQUE(fingerprint_id, title, artist, album, track, year, genre, bpm, synpos));
CREATE TABLE IF NOT EXISTS voters(
    fingerprint_id INTEGER NOT NULL REFERENCES fingerprints(id),
    voter TEXT NOT NULL,
    tagset_id INTEGER NOT NULL REFERENCES tagsets(id),
    time INTEGER NOT NULL,
    PRIMARY KEY(fingerprint_id, voter));
CREATE TABLE IF NOT EXISTS ratings(
    tagset_id INTEGER NOT NULL REFERENCES tagsets(id),
    voter TEXT NOT NULL,
    rating INTEGER NOT NULL CHECK(rating IN (-1, 1)),
    time INTEGER NOT NULL,
    PRIMARY KEY(tagset_id, voter));
CREATE TABLE IF NOT EXISTS observations(
    id INTEGER PRIMARY KEY,
    time INTEGER NOT NULL,
    function TEXT NOT NULL,
    fingerprint_id INTEGER NOT NULL REFERENCES fingerprints(id),
    tagset_id INTEGER REFERENCES tagsets(id),
    title TEXT, artist TEXT, album TEXT, track INTEGER, year INTEGER, genre TEXT, bpm INTEGER,
    synpos INTEGER,
    record BLOB);
CREATE TABLE IF NOT EXISTS chromaprints(
    fingerprint_id INTEGER PRIMARY KEY REFERENCES fingerprints(id),
    print BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS chromaprint_terms(
    term INTEGER NOT NULL,
    fingerprint_id INTEGER NOT NULL REFERENCES fingerprints(id),
    PRIMARY KEY(term, fingerprint_id)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS changes(
    position INTEGER PRIMARY KEY,
    kind INTEGER NOT NULL,
    fingerprint_id INTEGER NOT NULL REFERENCES fingerprints(id));
CREATE TABLE IF NOT EXISTS demand(
    fingerprint_id INTEGER NOT NULL REFERENCES fingerprints(id),
    day INTEGER NOT NULL,
    asks INTEGER NOT NULL,
    PRIMARY KEY(fingerprint_id, day)) WITHOUT ROWID;
)sql";

// One row per fingerprint and day: the first ask of a day inserts asks = 1, and each later ask
// that day adds one, so three asks on day 20000 leave asks = 3 in that one row.
const char* const kCountDemand = "INSERT INTO demand(fingerprint_id, day, asks) VALUES(?, ?, 1) "
                                 "ON CONFLICT(fingerprint_id, day) DO UPDATE SET asks = asks + 1";

// What an export reads, table by table.
const char* const kExportFingerprints =
    "SELECT id, fguid, typ, revision, p1, p2, record, created FROM fingerprints ORDER BY id";
// Each export query orders by its table's key, so two exports of the same data give rows in the
// same order.
const char* const kExportTagSets =
    "SELECT id, fingerprint_id, tguid, title, artist, album, track, year, genre, bpm, synpos, "
    "votes, rating, created FROM tagsets ORDER BY id";
const char* const kExportVoters =
    "SELECT fingerprint_id, voter, tagset_id, time FROM voters ORDER BY fingerprint_id, voter";
const char* const kExportRatings =
    "SELECT tagset_id, voter, rating, time FROM ratings ORDER BY tagset_id, voter";
// tagset_id, the tag columns and record can be NULL here (ObserveLocked writes NULL when they are
// absent), so Export tests each one before reading it.
const char* const kExportObservations =
    "SELECT id, time, function, fingerprint_id, tagset_id, title, artist, album, track, year, "
    "genre, bpm, synpos, record FROM observations ORDER BY id";
const char* const kExportChromaprints =
    "SELECT fingerprint_id, print FROM chromaprints ORDER BY fingerprint_id";
const char* const kExportDemand =
    "SELECT fingerprint_id, day, asks FROM demand ORDER BY fingerprint_id, day";

// The titles sharing the most index terms with a lookup's, with their second fingerprints.
const char* const kChromaprintCandidates =
    "SELECT f.id, f.fguid, c.print, t.shared FROM (SELECT fingerprint_id, count(*) AS shared "
    "FROM chromaprint_terms WHERE term IN (SELECT value FROM json_each(?)) "
    "GROUP BY fingerprint_id ORDER BY shared DESC, fingerprint_id LIMIT ?) AS t "
    "JOIN fingerprints f ON f.id = t.fingerprint_id "
    "JOIN chromaprints c ON c.fingerprint_id = t.fingerprint_id "
    "ORDER BY t.shared DESC, f.id";

// The database file grows in steps of this size.
constexpr int kFileChunkBytes = 16 << 20;
// Lookups read through connections of their own, at most this many at once.
constexpr std::size_t kMostReaders = 8;
// Readers map the file instead of copying every page they touch out of the kernel: a lookup
// touches a few hundred pages of the index. SQLite caps the mapping at its own limit (2 GiB).
const char* const kReaderMapping = "PRAGMA mmap_size=2147418112";

// The SQLite database (WAL): one connection for everything that writes, used under one lock; every
// statement is prepared once. Lookups, the one frequent request that only reads, run on a small
// pool of read-only connections instead, beside each other and beside the writer (WAL lets readers
// see the last commit without waiting for it).
class TSqliteServiceStore final : public TServiceStore {
public:
    // Opening is a separate step (Open or OpenSource), so a new store owns no connection until one
    // of them succeeds.
    TSqliteServiceStore() = default;
    ~TSqliteServiceStore() override;
    // Not copyable: the store owns raw connection handles, and a copy would close them twice.
    TSqliteServiceStore(const TSqliteServiceStore&) = delete;
    TSqliteServiceStore& operator=(const TSqliteServiceStore&) = delete;

    // Opens or creates the file read-write, sets the WAL journal, the sync level and foreign keys,
    // creates the schema and sets the growth step. It throws EServiceStoreError on failure.
    void Open(const std::string& path, bool syncFull);
    // Read-only, for a migration's source: checks that the file holds the service's tables.
    void OpenSource(const std::string& path);

    // Calls each for every fingerprint whose id is above afterId, in id order. The writer's lock
    // is held throughout, so each must not call a member that takes fLock: std::mutex is not
    // recursive.
    void LoadFingerprints(int64_t afterId,
                          const std::function<void(const TStoredFingerprint&)>& each) override;
    // The id of the fingerprint with this fguid, or nullopt when there is none.
    std::optional<int64_t> FindFingerprint(const std::string& fguid) override;
    // Reads through a reader connection rather than the writer, so it can be called while fLock is
    // held.
    std::optional<TStoredFingerprint> ReadFingerprint(int64_t id) override;
    int64_t FingerprintCount() override;
    // At most `most` log entries with a position above `after`, in position order.
    std::vector<TChange> Changes(int64_t after, int64_t most) override;
    int64_t ChangeLogEnd() override;
    // Catches up on the change log, runs match outside the lock, then stores a new fingerprint if
    // nothing matched, and votes and observes in one transaction.
    TMatch Contribute(int64_t& logPosition, const std::function<void(const TChange&)>& caughtUp,
                      const std::function<std::optional<TMatch>()>& match, const RAFP& afp,
                      uint8_t revision, const std::vector<uint8_t>& sentRecord,
                      const TServiceTags& tags, const std::string& voter, bool& created) override;
    void ContributeTo(int64_t fingerprintId, const std::vector<uint8_t>& sentRecord,
                      const TServiceTags& tags, const std::string& voter) override;
    void Observe(int64_t fingerprintId, TTagFunction function, const TServiceTags& tags, bool vote,
                 const std::string& voter) override;
    bool KeepChromaprint(int64_t fingerprintId, const RChromaprint& print) override;
    std::vector<std::vector<TChromaprintCandidate>>
    ChromaprintCandidates(const std::vector<std::vector<uint32_t>>& termLists, int most) override;
    bool Rate(int64_t fingerprintId, const std::string& tguid, TTagFunction function,
              const std::string& voter) override;
    TConsensus Consensus(int64_t fingerprintId) override;
    void CountDemand(const std::vector<int64_t>& fingerprintIds) override;
    void DemandedRecords(int64_t sinceDay, int64_t untilDay, int64_t most,
                         const std::function<void(const std::vector<uint8_t>&)>& each) override;
    std::vector<std::vector<uint8_t>> PublishedRecords(int64_t first, int64_t count) override;
    std::vector<int64_t> PublishedRecordSizes() override;
    TTotals Totals() override;
    TOverview Overview() override;
    void Reachable() override;
    void Export(const TCommunitySink& sink) override;
    TImportReport Import(const TCommunitySource& source) override;

private:
    // Declared here so they can reach the private members fDb and Execute.
    class TStatement;
    class TTransaction;

    // Expects fLock and an open transaction. It returns the id of the tag set the voter now votes
    // for.
    int64_t VoteLocked(int64_t fingerprintId, const TServiceTags& tags, const std::string& voter);
    // A null tags or record pointer, or an empty tagSetId, is stored as SQL NULL.
    void ObserveLocked(int64_t fingerprintId, TTagFunction function, const TServiceTags* tags,
                       std::optional<int64_t> tagSetId, const std::vector<uint8_t>* record);
    // Expects fLock and an open transaction.
    void CountDemandLocked(int64_t fingerprintId);
    void Execute(const char* sql);
    // Whether the open file has a table of this name; expects fLock.
    bool HasTable(const char* name);
    // Within the caller's transaction.
    void LogChangeLocked(TChangeKind kind, int64_t fingerprintId);
    // Expects fLock. The returned reference stays valid for the store's life, because each
    // statement sits behind its own unique_ptr.
    TStatement& Prepared(const char* sql);

    // A read-only connection with the lookup's statement prepared.
    struct TReader {
        // Owned: closed by ~TReader after both statements are finalised.
        sqlite3* db = nullptr;
        // Prepared by TakeReader when the connection is opened.
        std::unique_ptr<TStatement> candidates;
        std::unique_ptr<TStatement> fingerprint; // prepared when first needed
        TReader() = default;
        TReader(const TReader&) = delete;
        TReader& operator=(const TReader&) = delete;
        ~TReader();
    };
    // An idle reader, a new one while fewer than kMostReaders exist, else waits for one.
    std::unique_ptr<TReader> TakeReader();
    // Puts a reader that worked back into the idle list and wakes one waiting taker.
    void ReturnReader(std::unique_ptr<TReader> reader);
    // A reader that failed is closed rather than handed on; its place is free again.
    void DropReader(std::unique_ptr<TReader> reader);

    // Set by Open or OpenSource; TakeReader opens each new reader on this path.
    std::string fPath;
    // Guards fIdleReaders and fReaders only. It is separate from fLock so that taking a reader
    // never waits for a write.
    std::mutex fReadersLock;
    std::condition_variable fReaderReturned;
    std::vector<std::unique_ptr<TReader>> fIdleReaders;
    // Readers in existence, idle plus taken out. TakeReader counts a place before opening a
    // connection, and DropReader frees it, so the count never passes kMostReaders.
    std::size_t fReaders = 0;

    // Guards fDb and fStatements; every member that uses the writing connection holds it.
    std::mutex fLock;
    sqlite3* fDb = nullptr;
    // Searched linearly by the text's address. The list grows by one entry for each distinct
    // literal the first time it is used.
    std::vector<std::pair<const char*, std::unique_ptr<TStatement>>> fStatements;
};

} // namespace

// One prepared statement, reset after every use.
class TSqliteServiceStore::TStatement : public TSqliteStatement<EServiceStoreError> {
public:
    // SQLITE_PREPARE_PERSISTENT tells SQLite the statement is kept and reused for a long time.
    TStatement(sqlite3* db, const char* sql)
        : TSqliteStatement(db, sql, SQLITE_PREPARE_PERSISTENT) {}
    // Binds the eight tag fields to index .. index + 7.
    TStatement& BindTags(int index, const TServiceTags& tags) {
        // The order Title, Artist, Album, Track, Year, Genre, BPM, SynPos matches the tag columns
        // of tagsets and observations. BindTags(3, tags) fills parameters 3 to 10, which is why
        // VoteLocked binds created as 11.
        Bind(index, tags.Title)
            .Bind(index + 1, tags.Artist)
            .Bind(index + 2, tags.Album)
            .Bind(index + 3, tags.Track)
            .Bind(index + 4, tags.Year)
            .Bind(index + 5, tags.Genre)
            .Bind(index + 6, tags.BPM)
            .Bind(index + 7, tags.SynPos);
        return *this;
    }
};

// Resets a statement when the scope ends, whatever happened.
namespace {
// Holds a reference, not a copy. Cached statements are reset this way even when a Step or a
// caller's callback throws, so their next user starts from a fresh step.
template <typename T> struct TResetOnExit {
    T& statement;
    ~TResetOnExit() { statement.Reset(); }
};
} // namespace

// BEGIN IMMEDIATE ... COMMIT, rolled back unless committed.
class TSqliteServiceStore::TTransaction {
public:
    // BEGIN IMMEDIATE takes SQLite's write lock at once, so later steps do not fail on upgrading a
    // read lock. If it throws, no object exists and nothing is rolled back.
    explicit TTransaction(TSqliteServiceStore& store) : fStore(store) {
        fStore.Execute("BEGIN IMMEDIATE");
    }
    // Any exit before Commit, a thrown exception or an early return, rolls back. The ROLLBACK
    // result is ignored because a destructor must not throw.
    ~TTransaction() {
        if (!fDone)
            sqlite3_exec(fStore.fDb, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    // fDone is set only after COMMIT succeeds. If COMMIT throws, the destructor still rolls back.
    void Commit() {
        fStore.Execute("COMMIT");
        fDone = true;
    }

private:
    TSqliteServiceStore& fStore;
    bool fDone = false;
};

// Statements are finalised before the connection is closed. Without these resets the members would
// be destroyed after the body, that is after sqlite3_close, while statements still existed.
TSqliteServiceStore::TReader::~TReader() {
    candidates.reset();
    fingerprint.reset();
    if (db != nullptr)
        sqlite3_close(db);
}

// Blocks until an idle reader exists or a place is free. The most recently returned reader is
// handed out first.
std::unique_ptr<TSqliteServiceStore::TReader> TSqliteServiceStore::TakeReader() {
    {
        std::unique_lock lock(fReadersLock);
        fReaderReturned.wait(lock,
                             [&] { return !fIdleReaders.empty() || fReaders < kMostReaders; });
        if (!fIdleReaders.empty()) {
            std::unique_ptr<TReader> reader = std::move(fIdleReaders.back());
            fIdleReaders.pop_back();
            return reader;
        }
        // Counting the place before opening reserves it, so takers opening at the same time cannot
        // pass kMostReaders together.
        ++fReaders;
    }
    // Opened outside the lock; a failure gives its place back.
    try {
        // If opening or preparing throws, this TReader is destroyed on unwinding and closes
        // whatever handle sqlite3_open_v2 left in db.
        auto reader = std::make_unique<TReader>();
        if (sqlite3_open_v2(fPath.c_str(), &reader->db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK)
            throw EServiceStoreError(
                "cannot open " + fPath + " for reading: " +
                (reader->db != nullptr ? sqlite3_errmsg(reader->db) : "out of memory"));
        // A reader waits up to 5000 ms on a busy file before a step fails.
        sqlite3_busy_timeout(reader->db, 5000);
        // The result is ignored: without the mapping, reads still work through ordinary page
        // copies.
        sqlite3_exec(reader->db, kReaderMapping, nullptr, nullptr, nullptr);
        reader->candidates = std::make_unique<TStatement>(reader->db, kChromaprintCandidates);
        return reader;
    } catch (...) {
        // There is no reader to close; this only frees the reserved place and wakes a waiter.
        DropReader(nullptr);
        throw;
    }
}

// Only for readers whose last use did not throw; failed ones go to DropReader.
void TSqliteServiceStore::ReturnReader(std::unique_ptr<TReader> reader) {
    std::lock_guard lock(fReadersLock);
    fIdleReaders.push_back(std::move(reader));
    fReaderReturned.notify_one();
}

// The connection is closed before fReadersLock is taken, so closing never holds up other takers or
// returners.
void TSqliteServiceStore::DropReader(std::unique_ptr<TReader> reader) {
    reader.reset();
    std::lock_guard lock(fReadersLock);
    --fReaders;
    fReaderReturned.notify_one();
}

// Cached statements are finalised before the writing connection closes, for the same reason as in
// ~TReader.
TSqliteServiceStore::~TSqliteServiceStore() {
    // Readers first: the writer, closed last, ends the WAL.
    fIdleReaders.clear();
    fStatements.clear();
    if (fDb != nullptr)
        sqlite3_close(fDb);
}

// sqlite3_exec runs every statement in the text, which lets kSchema create all its tables in one
// call. SQLite's message is copied before it is freed, and sqlite3_errmsg stands in when no
// message was given.
void TSqliteServiceStore::Execute(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(fDb, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message != nullptr ? message : sqlite3_errmsg(fDb);
        sqlite3_free(message);
        throw EServiceStoreError(text);
    }
}

// Two literals with equal text but different addresses would be prepared twice. Callers pass only
// this file's literals, so each is prepared once.
TSqliteServiceStore::TStatement& TSqliteServiceStore::Prepared(const char* sql) {
    // The texts are literals of this file, so their addresses identify them.
    for (auto& [text, statement] : fStatements)
        if (text == sql)
            return *statement;
    // A statement that cannot be prepared throws before emplace_back, so it is never cached and
    // the next call tries again.
    fStatements.emplace_back(sql, std::make_unique<TStatement>(fDb, sql));
    return *fStatements.back().second;
}

void TSqliteServiceStore::Open(const std::string& path, bool syncFull) {
    std::lock_guard lock(fLock);
    fPath = path;
    // fDb can be set even when opening fails; it is then left for the destructor to close.
    if (sqlite3_open_v2(path.c_str(), &fDb,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        const std::string text = fDb != nullptr ? sqlite3_errmsg(fDb) : "out of memory";
        throw EServiceStoreError("cannot open " + path + ": " + text);
    }
    sqlite3_busy_timeout(fDb, 5000);
    // WAL persists in the file. Reader connections depend on it to read beside the writer without
    // waiting.
    Execute("PRAGMA journal_mode=WAL");
    // FULL syncs the WAL at every commit. NORMAL syncs at checkpoints, so after a power loss the
    // last commits can be lost, but the file stays consistent.
    Execute(syncFull ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
    // SQLite enforces the schema's REFERENCES clauses only on connections with this set.
    Execute("PRAGMA foreign_keys=ON");
    Execute(kSchema);
    // Readers map the file, and each change of its size makes every one of them map it anew:
    // the old mapping's page tables are torn down and faulted in again, which cost lookups more
    // than their searches while checkpoints grew the file a page at a time.
    int chunk = kFileChunkBytes;
    // The file then grows in 16 MiB steps (16 << 20 bytes), so mapped readers see far fewer size
    // changes. The control's result is ignored.
    sqlite3_file_control(fDb, "main", SQLITE_FCNTL_CHUNK_SIZE, &chunk);
}

void TSqliteServiceStore::OpenSource(const std::string& path) {
    std::lock_guard lock(fLock);
    fPath = path;
    // Read-only from the start: nothing is created in a file that is not ours, and its journal
    // mode stays as it is.
    if (sqlite3_open_v2(path.c_str(), &fDb, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        const std::string text = fDb != nullptr ? sqlite3_errmsg(fDb) : "out of memory";
        throw EServiceStoreError("cannot open " + path + ": " + text);
    }
    sqlite3_busy_timeout(fDb, 5000);
    // Every table and column an export reads must be there: anything else is not a database of
    // this service (or not a database at all).
    for (const char* sql : {kExportFingerprints, kExportTagSets, kExportObservations}) {
        try {
            Prepared(sql);
        } catch (const EServiceStoreError& failure) {
            throw EServiceStoreError(path + " is no database of verocantine-service (" +
                                     failure.what() + ")");
        }
    }
}

namespace {

// A row of "SELECT id, fguid, typ, revision, p1, p2 FROM fingerprints".
template <typename TRow> TServiceStore::TStoredFingerprint StoredFingerprintOf(TRow& select) {
    // Reads columns 0 to 5 in the order of the SELECTs in LoadFingerprints and ReadFingerprint.
    TServiceStore::TStoredFingerprint stored;
    stored.id = select.Int(0);
    stored.fguid = select.Text(1);
    const std::string typ = select.Text(2);
    // Only the low eight bits of the stored revision are kept.
    stored.revision = static_cast<uint8_t>(select.Int(3));
    // typ is stored as one-character text. Its first byte becomes the type, and empty text gives a
    // space.
    stored.afp.typ = typ.empty() ? u' ' : static_cast<char16_t>(typ[0]);
    stored.afp.p1 = select.Blob(4);
    stored.afp.p2 = select.Blob(5);
    // Marks the print as holding p1 and p2.
    stored.afp.loaded = true;
    return stored;
}

} // namespace

// afterId 0 yields every row with a positive id; passing the last id seen yields only later rows.
void TSqliteServiceStore::LoadFingerprints(
    int64_t afterId, const std::function<void(const TStoredFingerprint&)>& each) {
    std::lock_guard lock(fLock);
    TStatement& select = Prepared(
        "SELECT id, fguid, typ, revision, p1, p2 FROM fingerprints WHERE id > ? ORDER BY id");
    // Declared before Bind and the steps, so the statement is reset even if each throws.
    TResetOnExit<TStatement> reset{select};
    select.Bind(1, afterId);
    while (select.Step())
        each(StoredFingerprintOf(select));
}

std::optional<int64_t> TSqliteServiceStore::FindFingerprint(const std::string& fguid) {
    std::lock_guard lock(fLock);
    TStatement& select = Prepared("SELECT id FROM fingerprints WHERE fguid = ?");
    TResetOnExit<TStatement> reset{select};
    select.Bind(1, fguid);
    // No row means no such fguid; fguid is UNIQUE, so at most one row can come back.
    if (!select.Step())
        return std::nullopt;
    return select.Int(0);
}

// nullopt when no fingerprint has this id.
std::optional<TServiceStore::TStoredFingerprint> TSqliteServiceStore::ReadFingerprint(int64_t id) {
    // On a reader: the writer's lock may be held by the contribution that asks.
    std::unique_ptr<TReader> reader = TakeReader();
    std::optional<TStoredFingerprint> stored;
    try {
        // Prepared on the first use of this reader and kept with it, so a reader that never reads
        // a fingerprint never prepares it.
        if (!reader->fingerprint)
            reader->fingerprint = std::make_unique<TStatement>(
                reader->db,
                "SELECT id, fguid, typ, revision, p1, p2 FROM fingerprints WHERE id = ?");
        TStatement& select = *reader->fingerprint;
        TResetOnExit<TStatement> reset{select};
        select.Bind(1, id);
        if (select.Step())
            stored = StoredFingerprintOf(select);
    } catch (...) {
        // A reader whose read threw is closed rather than reused, and its place is freed.
        DropReader(std::move(reader));
        throw;
    }
    ReturnReader(std::move(reader));
    return stored;
}

int64_t TSqliteServiceStore::FingerprintCount() {
    std::lock_guard lock(fLock);
    TStatement& select = Prepared("SELECT count(*) FROM fingerprints");
    TResetOnExit<TStatement> reset{select};
    // count(*) always gives one row; the 0 covers a step that yields none.
    return select.Step() ? select.Int(0) : 0;
}

// The tag set is found or created, then the voter's single vote per fingerprint is moved to it.
// Example: a voter moves from set 7 (3 votes) to set 9 (1 vote); set 7 drops to 2 and set 9 rises
// to 2. A repeated vote for the same set changes nothing, not even the vote's time.
int64_t TSqliteServiceStore::VoteLocked(int64_t fingerprintId, const TServiceTags& tags,
                                        const std::string& voter) {
    // Votes are keyed by voter, so an empty voter would make all anonymous votes one vote.
    if (voter.empty())
        throw EServiceStoreError("vote without a voter");
    const int64_t now = ServiceNowMilliseconds();
    int64_t id = 0;
    {
        // The tag set, new without votes: the voter's vote is counted below.
        TStatement& upsert = Prepared(
            "INSERT INTO tagsets(fingerprint_id, tguid, title, artist, album, track, year, genre, "
            "bpm, synpos, votes, rating, created) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 0, ?) "
            "ON CONFLICT(fingerprint_id, title, artist, album, track, year, genre, bpm, synpos) "
            "DO UPDATE SET votes = votes RETURNING id");
        TResetOnExit<TStatement> reset{upsert};
        upsert.Bind(1, fingerprintId).Bind(2, NewServiceIdentifier());
        upsert.BindTags(3, tags).Bind(11, now);
        // The upsert always returns a row, so getting none is an error.
        if (!upsert.Step())
            throw EServiceStoreError("vote: no tag set");
        id = upsert.Int(0);
        // Steps the RETURNING statement to its end so the insert is complete before the statement
        // is reset.
        while (upsert.Step()) {
        }
    }
    std::optional<int64_t> earlier;
    {
        TStatement& select =
            Prepared("SELECT tagset_id FROM voters WHERE fingerprint_id = ? AND voter = ?");
        TResetOnExit<TStatement> reset{select};
        select.Bind(1, fingerprintId).Bind(2, voter);
        if (select.Step())
            earlier = select.Int(0);
    }
    // With no earlier vote the optional is empty and never equals id.
    if (earlier == id)
        return id;
    TStatement& keep =
        Prepared("INSERT INTO voters(fingerprint_id, voter, tagset_id, time) VALUES(?, ?, ?, ?) "
                 "ON CONFLICT(fingerprint_id, voter) DO UPDATE SET tagset_id = excluded.tagset_id, "
                 "time = excluded.time");
    {
        TResetOnExit<TStatement> reset{keep};
        keep.Bind(1, fingerprintId).Bind(2, voter).Bind(3, id).Bind(4, now);
        keep.Step();
    }
    // The max(..., 0) keeps a count from going below zero.
    TStatement& count = Prepared("UPDATE tagsets SET votes = max(votes + ?, 0) WHERE id = ?");
    // The earlier set loses this voter's vote before the new set gains it.
    if (earlier) {
        TResetOnExit<TStatement> reset{count};
        count.Bind(1, int64_t{-1}).Bind(2, *earlier);
        count.Step();
    }
    {
        TResetOnExit<TStatement> reset{count};
        count.Bind(1, int64_t{1}).Bind(2, id);
        count.Step();
    }
    return id;
}

// Parameters 5 to 12 hold the eight tag fields and 13 the record. A rating, for example, passes no
// tags or record but the rated tag set's id.
void TSqliteServiceStore::ObserveLocked(int64_t fingerprintId, TTagFunction function,
                                        const TServiceTags* tags, std::optional<int64_t> tagSetId,
                                        const std::vector<uint8_t>* record) {
    TStatement& insert = Prepared(
        "INSERT INTO observations(time, function, fingerprint_id, tagset_id, title, artist, "
        "album, track, year, genre, bpm, synpos, record) "
        "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    TResetOnExit<TStatement> reset{insert};
    // The time is wall-clock milliseconds. The function is stored as ServiceFunctionName's short
    // text, such as "A" for Add.
    insert.Bind(1, ServiceNowMilliseconds())
        .Bind(2, ServiceFunctionName(function))
        .Bind(3, fingerprintId);
    if (tagSetId)
        insert.Bind(4, *tagSetId);
    else
        insert.BindNull(4);
    if (tags != nullptr)
        insert.BindTags(5, *tags);
    else
        for (int index = 5; index <= 12; ++index)
            insert.BindNull(index);
    if (record != nullptr)
        insert.Bind(13, *record);
    else
        insert.BindNull(13);
    insert.Step();
}

std::vector<TServiceStore::TChange> TSqliteServiceStore::Changes(int64_t after, int64_t most) {
    std::lock_guard lock(fLock);
    // p1 and p2 are read only for kind 1. Other kinds get empty blobs, because their entry only
    // names the fingerprint the chromaprint belongs to.
    TStatement& select =
        Prepared("SELECT c.position, c.kind, f.id, f.fguid, f.typ, f.revision, "
                 "CASE WHEN c.kind = 1 THEN f.p1 ELSE x'' END, "
                 "CASE WHEN c.kind = 1 THEN f.p2 ELSE x'' END FROM changes c "
                 "JOIN fingerprints f ON f.id = c.fingerprint_id WHERE c.position > ? "
                 "ORDER BY c.position LIMIT ?");
    TResetOnExit<TStatement> reset{select};
    select.Bind(1, after).Bind(2, most);
    std::vector<TChange> changes;
    while (select.Step()) {
        TChange& change = changes.emplace_back();
        change.position = select.Int(0);
        // Kind 1 is read back as Fingerprint and any other value as Chromaprint.
        change.kind = select.Int(1) == 1 ? TChangeKind::Fingerprint : TChangeKind::Chromaprint;
        TStoredFingerprint& stored = change.fingerprint;
        stored.id = select.Int(2);
        stored.fguid = select.Text(3);
        const std::string typ = select.Text(4);
        stored.revision = static_cast<uint8_t>(select.Int(5));
        stored.afp.typ = typ.empty() ? u' ' : static_cast<char16_t>(typ[0]);
        stored.afp.p1 = select.Blob(6);
        stored.afp.p2 = select.Blob(7);
        stored.afp.loaded = true;
    }
    return changes;
}

int64_t TSqliteServiceStore::ChangeLogEnd() {
    std::lock_guard lock(fLock);
    // 0 when the log is empty; passing that value to Changes then reads the log from its start.
    TStatement& select = Prepared("SELECT coalesce(max(position), 0) FROM changes");
    TResetOnExit<TStatement> reset{select};
    return select.Step() ? select.Int(0) : 0;
}

// Expects fLock and an open transaction; the entry commits or rolls back with the caller's write.
void TSqliteServiceStore::LogChangeLocked(TChangeKind kind, int64_t fingerprintId) {
    // Writers take the file's write lock (BEGIN IMMEDIATE) before a position, so positions are
    // in commit order.
    TStatement& insert = Prepared("INSERT INTO changes(kind, fingerprint_id) VALUES(?, ?)");
    TResetOnExit<TStatement> reset{insert};
    // The kind is stored as its uint8_t value; Changes reads 1 back as Fingerprint.
    insert.Bind(1, int64_t{static_cast<uint8_t>(kind)}).Bind(2, fingerprintId);
    insert.Step();
}

// On entry logPosition is the last change the caller has applied; on return it is the last one
// replayed here. created is set only after the commit, so it is left unchanged when anything
// throws, and the transaction then rolls back.
TServiceStore::TMatch TSqliteServiceStore::Contribute(
    int64_t& logPosition, const std::function<void(const TChange&)>& caughtUp,
    const std::function<std::optional<TMatch>()>& match, const RAFP& afp, uint8_t revision,
    const std::vector<uint8_t>& sentRecord, const TServiceTags& tags, const std::string& voter,
    bool& created) {
    // One process owns the file and its caller serialises contributions: the search runs outside
    // the database lock, so that updates and ratings are not held up by it.
    constexpr int64_t kPage = 1000;
    // Replays changes in pages of 1000 until a page comes back short. With 2500 pending changes
    // the pages hold 1000, 1000 and 500.
    for (;;) {
        const std::vector<TChange> changes = Changes(logPosition, kPage);
        for (const TChange& change : changes) {
            caughtUp(change);
            // logPosition moves after each caughtUp, so if caughtUp throws it still names the last
            // change applied.
            logPosition = change.position;
        }
        if (static_cast<int64_t>(changes.size()) < kPage)
            break;
    }
    // match runs before fLock is taken. It can use ReadFingerprint, which reads through a reader
    // connection.
    const std::optional<TMatch> matched = match();
    std::lock_guard lock(fLock);
    TTransaction transaction(*this);
    TMatch result;
    if (matched) {
        result = *matched;
    } else {
        // A new fingerprint gets a fresh fguid. Its published record is built from that fguid, the
        // revision and the print, and stored with it.
        result.fguid = NewServiceIdentifier();
        TStatement& insert =
            Prepared("INSERT INTO fingerprints(fguid, typ, revision, p1, p2, record, created) "
                     "VALUES(?, ?, ?, ?, ?, ?, ?)");
        TResetOnExit<TStatement> reset{insert};
        // The type is stored as one character made of the low seven bits of afp.typ, which
        // StoredFingerprintOf reads back as the text's first byte.
        insert.Bind(1, result.fguid)
            .Bind(2, std::string(1, static_cast<char>(afp.typ & 0x7F)))
            .Bind(3, revision)
            .Bind(4, afp.p1)
            .Bind(5, afp.p2)
            .Bind(6, PublishedRecord(result.fguid, revision, afp))
            .Bind(7, ServiceNowMilliseconds());
        insert.Step();
        // The rowid of the insert just made: fLock is held, and no other insert on this connection
        // can come between.
        result.id = sqlite3_last_insert_rowid(fDb);
        LogChangeLocked(TChangeKind::Fingerprint, result.id);
    }
    std::optional<int64_t> tagSet;
    // A file without any tag teaches nothing about its title: no vote for the empty set, which
    // would otherwise win ties against the first real contribution.
    if (!tags.Empty())
        tagSet = VoteLocked(result.id, tags, voter);
    // Every contribution is observed as an Add with the record as it was sent, even one without
    // tags.
    ObserveLocked(result.id, TTagFunction::Add, &tags, tagSet, &sentRecord);
    transaction.Commit();
    created = !matched;
    return result;
}

// Adds a vote and an observation to a fingerprint whose id the caller already has. It neither
// replays nor writes the change log.
void TSqliteServiceStore::ContributeTo(int64_t fingerprintId,
                                       const std::vector<uint8_t>& sentRecord,
                                       const TServiceTags& tags, const std::string& voter) {
    std::lock_guard lock(fLock);
    TTransaction transaction(*this);
    std::optional<int64_t> tagSet;
    if (!tags.Empty())
        tagSet = VoteLocked(fingerprintId, tags, voter);
    ObserveLocked(fingerprintId, TTagFunction::Add, &tags, tagSet, &sentRecord);
    transaction.Commit();
}

// Records the observation, and the vote only when asked and when there are tags.
void TSqliteServiceStore::Observe(int64_t fingerprintId, TTagFunction function,
                                  const TServiceTags& tags, bool vote, const std::string& voter) {
    std::lock_guard lock(fLock);
    TTransaction transaction(*this);
    std::optional<int64_t> tagSet;
    if (vote && !tags.Empty())
        tagSet = VoteLocked(fingerprintId, tags, voter);
    ObserveLocked(fingerprintId, function, &tags, tagSet, nullptr);
    // Update and UpdateEdited count as demand for the fingerprint, in the same transaction as the
    // observation.
    if (function == TTagFunction::Update || function == TTagFunction::UpdateEdited)
        CountDemandLocked(fingerprintId);
    transaction.Commit();
}

// Expects fLock and an open transaction; it counts one ask for today's day number.
void TSqliteServiceStore::CountDemandLocked(int64_t fingerprintId) {
    TStatement& count = Prepared(kCountDemand);
    TResetOnExit<TStatement> reset{count};
    count.Bind(1, fingerprintId).Bind(2, ServiceToday());
    count.Step();
}

void TSqliteServiceStore::CountDemand(const std::vector<int64_t>& fingerprintIds) {
    // An empty list returns before any lock or transaction is taken.
    if (fingerprintIds.empty())
        return;
    std::lock_guard lock(fLock);
    // All counts of one call commit together or not at all.
    TTransaction transaction(*this);
    for (const int64_t id : fingerprintIds)
        CountDemandLocked(id);
    transaction.Commit();
}

// Days before sinceDay are deleted on the writer, in autocommit, before the read. Records are then
// passed to each in order of asks summed over the remaining days up to untilDay, highest first,
// and at most `most` of them. Example: fingerprint 4 with 2 + 3 asks and fingerprint 9 with 5 both
// have 5, so 4 comes first.
void TSqliteServiceStore::DemandedRecords(
    int64_t sinceDay, int64_t untilDay, int64_t most,
    const std::function<void(const std::vector<uint8_t>&)>& each) {
    {
        std::lock_guard lock(fLock);
        TStatement& prune = Prepared("DELETE FROM demand WHERE day < ?");
        TResetOnExit<TStatement> reset{prune};
        prune.Bind(1, sinceDay);
        prune.Step();
    }
    // On a reader: writing the files must not hold up the requests that write.
    std::unique_ptr<TReader> reader = TakeReader();
    try {
        // Prepared for each call and not cached on the reader. It is finalised when the try block
        // ends, before the reader goes back.
        TStatement select(reader->db,
                          "SELECT f.record FROM (SELECT fingerprint_id, sum(asks) AS asks FROM "
                          "demand WHERE day <= ? GROUP BY fingerprint_id) d "
                          "JOIN fingerprints f ON f.id = d.fingerprint_id "
                          "ORDER BY d.asks DESC, f.id LIMIT ?");
        select.Bind(1, untilDay).Bind(2, most);
        while (select.Step())
            each(select.Blob(0));
    } catch (...) {
        DropReader(std::move(reader));
        throw;
    }
    ReturnReader(std::move(reader));
}

// Stores a fingerprint's chromaprint and its index terms once. It returns false when one is
// already stored; the transaction then rolls back, though nothing was written.
bool TSqliteServiceStore::KeepChromaprint(int64_t fingerprintId, const RChromaprint& print) {
    std::lock_guard lock(fLock);
    TTransaction transaction(*this);
    TStatement& insert = Prepared("INSERT INTO chromaprints(fingerprint_id, print) VALUES(?, ?) "
                                  "ON CONFLICT(fingerprint_id) DO NOTHING");
    {
        TResetOnExit<TStatement> reset{insert};
        insert.Bind(1, fingerprintId).Bind(2, ChromaprintToBytes(print));
        insert.Step();
    }
    // Counts the rows changed by the last statement on this connection, which under fLock is the
    // insert above: 0 means the row already existed.
    if (sqlite3_changes(fDb) == 0)
        return false;
    // OR IGNORE lets a term that appears more than once in a print be stored once.
    TStatement& term = Prepared("INSERT OR IGNORE INTO chromaprint_terms(term, fingerprint_id) "
                                "VALUES(?, ?)");
    // Terms are stored as signed 32-bit values with the same bits. The lookup list is built with
    // the same conversion, so both match.
    for (const int32_t value : ChromaprintStoredTerms(ChromaprintIndexTerms(print))) {
        TResetOnExit<TStatement> reset{term};
        term.Bind(1, int64_t{value}).Bind(2, fingerprintId);
        term.Step();
    }
    // Logged so that copies replaying the change log learn of the new chromaprint.
    LogChangeLocked(TChangeKind::Chromaprint, fingerprintId);
    transaction.Commit();
    return true;
}

// Result list i belongs to term list i. An empty term list gives an empty result without a query,
// and most <= 0 returns all lists empty without taking a reader.
std::vector<std::vector<TServiceStore::TChromaprintCandidate>>
TSqliteServiceStore::ChromaprintCandidates(const std::vector<std::vector<uint32_t>>& termLists,
                                           int most) {
    std::vector<std::vector<TChromaprintCandidate>> found(termLists.size());
    if (most <= 0)
        return found;
    std::unique_ptr<TReader> reader = TakeReader();
    // The statement belongs to this reader. It was prepared when the reader was opened, so no
    // other thread uses it now.
    TStatement& select = *reader->candidates;
    try {
        for (std::size_t list = 0; list < termLists.size(); ++list) {
            if (termLists[list].empty())
                continue;
            TResetOnExit<TStatement> reset{select};
            // The terms go in as a JSON array such as "[3,-1,7]", which json_each in the query
            // splits. The second parameter is the LIMIT on candidates per list.
            select.Bind(1, ChromaprintTermList(termLists[list], '[', ']')).Bind(2, int64_t{most});
            while (select.Step()) {
                TChromaprintCandidate candidate;
                candidate.id = select.Int(0);
                candidate.fguid = select.Text(1);
                // A row that does not decode is no candidate (it was checked when it was stored).
                if (!ChromaprintFromBytes(select.Blob(2), candidate.print))
                    continue;
                candidate.shared = select.Int(3);
                // Candidates keep the query's order: most shared terms first, lower id first on a
                // tie.
                found[list].push_back(std::move(candidate));
            }
        }
    } catch (...) {
        DropReader(std::move(reader));
        throw;
    }
    ReturnReader(std::move(reader));
    return found;
}

// Sets the voter's +1 or -1 on the fingerprint's tag set with this tguid and records the
// observation. A function other than Rate or Degrate throws before any lock is taken.
bool TSqliteServiceStore::Rate(int64_t fingerprintId, const std::string& tguid,
                               TTagFunction function, const std::string& voter) {
    if (voter.empty())
        throw EServiceStoreError("rating without a voter");
    const int rating = ServiceRatingOf(function);
    std::lock_guard lock(fLock);
    TTransaction transaction(*this);
    std::optional<int64_t> tagSet;
    {
        TStatement& select =
            Prepared("SELECT id FROM tagsets WHERE tguid = ? AND fingerprint_id = ?");
        TResetOnExit<TStatement> reset{select};
        select.Bind(1, tguid).Bind(2, fingerprintId);
        if (select.Step())
            tagSet = select.Int(0);
    }
    // A tguid that does not belong to this fingerprint returns false. Nothing is written, and the
    // empty transaction rolls back.
    if (!tagSet)
        return false;
    // 0 stands for no earlier rating: stored ratings are only -1 or 1.
    int64_t earlier = 0;
    {
        TStatement& select =
            Prepared("SELECT rating FROM ratings WHERE tagset_id = ? AND voter = ?");
        TResetOnExit<TStatement> reset{select};
        select.Bind(1, *tagSet).Bind(2, voter);
        if (select.Step())
            earlier = select.Int(0);
    }
    // A repeated rating changes no counts, but it is still observed below.
    if (earlier != rating) {
        TStatement& keep =
            Prepared("INSERT INTO ratings(tagset_id, voter, rating, time) VALUES(?, ?, ?, ?) "
                     "ON CONFLICT(tagset_id, voter) DO UPDATE SET rating = excluded.rating, "
                     "time = excluded.time");
        {
            TResetOnExit<TStatement> reset{keep};
            keep.Bind(1, *tagSet)
                .Bind(2, voter)
                .Bind(3, int64_t{rating})
                .Bind(4, ServiceNowMilliseconds());
            keep.Step();
        }
        // The voter's earlier rating is taken back as the new one is counted.
        TStatement& count = Prepared("UPDATE tagsets SET rating = rating + ? WHERE id = ?");
        TResetOnExit<TStatement> reset{count};
        // Adds the difference, so a change from -1 to +1 adds 2 and a first +1 adds 1.
        count.Bind(1, rating - earlier).Bind(2, *tagSet);
        count.Step();
    }
    ObserveLocked(fingerprintId, function, nullptr, tagSet, nullptr);
    transaction.Commit();
    return true;
}

// The tag set with the highest votes plus rating wins, with the lower id winning ties. Example:
// votes 3 with rating -1 and votes 1 with rating 1 both score 2, so the older set wins. A
// fingerprint without tag sets gives a default TConsensus.
TConsensus TSqliteServiceStore::Consensus(int64_t fingerprintId) {
    std::lock_guard lock(fLock);
    TStatement& select = Prepared(
        "SELECT tguid, title, artist, album, track, year, genre, bpm, synpos, votes, rating "
        "FROM tagsets WHERE fingerprint_id = ? ORDER BY votes + rating DESC, id ASC LIMIT 1");
    TResetOnExit<TStatement> reset{select};
    select.Bind(1, fingerprintId);
    TConsensus consensus;
    if (!select.Step())
        return consensus;
    consensus.tguid = select.Text(0);
    consensus.tags.Title = select.Text(1);
    consensus.tags.Artist = select.Text(2);
    consensus.tags.Album = select.Text(3);
    consensus.tags.Track = static_cast<int32_t>(select.Int(4));
    consensus.tags.Year = static_cast<int32_t>(select.Int(5));
    consensus.tags.Genre = select.Text(6);
    consensus.tags.BPM = static_cast<int32_t>(select.Int(7));
    consensus.tags.SynPos = static_cast<int32_t>(select.Int(8));
    consensus.votes = static_cast<int32_t>(select.Int(9));
    consensus.rating = static_cast<int32_t>(select.Int(10));
    return consensus;
}

// first is a zero-based offset in id order. SQLite treats a negative LIMIT as no limit, so a
// negative count returns every row from first on.
std::vector<std::vector<uint8_t>> TSqliteServiceStore::PublishedRecords(int64_t first,
                                                                        int64_t count) {
    std::lock_guard lock(fLock);
    TStatement& select = Prepared("SELECT record FROM fingerprints ORDER BY id LIMIT ? OFFSET ?");
    TResetOnExit<TStatement> reset{select};
    select.Bind(1, count).Bind(2, first);
    std::vector<std::vector<uint8_t>> records;
    while (select.Step())
        records.push_back(select.Blob(0));
    return records;
}

// Sizes come in the same id order as PublishedRecords, so size i belongs to the record at offset
// i.
std::vector<int64_t> TSqliteServiceStore::PublishedRecordSizes() {
    std::lock_guard lock(fLock);
    TStatement& select = Prepared("SELECT length(record) FROM fingerprints ORDER BY id");
    TResetOnExit<TStatement> reset{select};
    std::vector<int64_t> sizes;
    while (select.Step())
        sizes.push_back(select.Int(0));
    return sizes;
}

TServiceStore::TTotals TSqliteServiceStore::Totals() {
    std::lock_guard lock(fLock);
    TTotals totals;
    TStatement& fingerprints = Prepared("SELECT count(*) FROM fingerprints");
    {
        TResetOnExit<TStatement> reset{fingerprints};
        if (fingerprints.Step())
            totals.fingerprints = fingerprints.Int(0);
    }
    TStatement& tagSets =
        Prepared("SELECT count(*), coalesce(sum(votes), 0), coalesce(sum(rating), 0) FROM tagsets");
    {
        TResetOnExit<TStatement> reset{tagSets};
        if (tagSets.Step()) {
            totals.tagSets = tagSets.Int(0);
            totals.votes = tagSets.Int(1);
            totals.rating = tagSets.Int(2);
        }
    }
    TStatement& observations = Prepared("SELECT count(*) FROM observations");
    {
        TResetOnExit<TStatement> reset{observations};
        if (observations.Step())
            totals.observations = observations.Int(0);
    }
    return totals;
}

TServiceStore::TOverview TSqliteServiceStore::Overview() {
    std::lock_guard lock(fLock);
    TOverview overview;
    // titles counts fingerprints that have at least one tag set, and ratedTagSets counts sets
    // whose net rating is not zero (sum over the 0/1 results of rating <> 0).
    TStatement& counts = Prepared("SELECT (SELECT count(*) FROM fingerprints), count(*), "
                                  "count(DISTINCT fingerprint_id), coalesce(sum(votes), 0), "
                                  "coalesce(sum(rating <> 0), 0) FROM tagsets");
    {
        TResetOnExit<TStatement> reset{counts};
        if (counts.Step()) {
            overview.fingerprints = counts.Int(0);
            overview.tagSets = counts.Int(1);
            overview.titles = counts.Int(2);
            overview.votes = counts.Int(3);
            overview.ratedTagSets = counts.Int(4);
        }
    }
    // The newest tag set is the one with the highest id; no row leaves the newest fields at their
    // defaults.
    TStatement& newest =
        Prepared("SELECT title, artist, created FROM tagsets ORDER BY id DESC LIMIT 1");
    {
        TResetOnExit<TStatement> reset{newest};
        if (newest.Step()) {
            overview.newestTitle = newest.Text(0);
            overview.newestArtist = newest.Text(1);
            overview.newestTime = newest.Int(2);
        }
    }
    return overview;
}

// Touches the file under the writer's lock with a one-row read; the row itself is not used.
void TSqliteServiceStore::Reachable() {
    std::lock_guard lock(fLock);
    TStatement& select = Prepared("SELECT id FROM fingerprints LIMIT 1");
    TResetOnExit<TStatement> reset{select};
    select.Step();
}

// Rows go to the sink in this order: fingerprints, tag sets, voters, ratings, observations,
// chromaprints, demand. Rows that refer to other tables come after the rows they refer to. Sink
// handlers that test false, and tables the file lacks, are skipped.
void TSqliteServiceStore::Export(const TCommunitySink& sink) {
    std::lock_guard lock(fLock);
    // One read transaction: a consistent picture even while another process writes.
    Execute("BEGIN");
    // Ends the read transaction on every exit, including a sink callback that throws. The COMMIT
    // result is ignored.
    struct TEnd {
        TSqliteServiceStore& store;
        ~TEnd() { sqlite3_exec(store.fDb, "COMMIT", nullptr, nullptr, nullptr); }
    } end{*this};
    TStatement& fingerprints = Prepared(kExportFingerprints);
    {
        TResetOnExit<TStatement> reset{fingerprints};
        while (fingerprints.Step())
            sink.fingerprint({fingerprints.Int(0), fingerprints.Text(1), fingerprints.Text(2),
                              fingerprints.Int(3), fingerprints.Blob(4), fingerprints.Blob(5),
                              fingerprints.Blob(6), fingerprints.Int(7)});
    }
    TStatement& tagSets = Prepared(kExportTagSets);
    {
        TResetOnExit<TStatement> reset{tagSets};
        while (tagSets.Step()) {
            TTagSetRow row;
            row.id = tagSets.Int(0);
            row.fingerprintId = tagSets.Int(1);
            row.tguid = tagSets.Text(2);
            row.title = tagSets.Text(3);
            row.artist = tagSets.Text(4);
            row.album = tagSets.Text(5);
            row.track = tagSets.Int(6);
            row.year = tagSets.Int(7);
            row.genre = tagSets.Text(8);
            row.bpm = tagSets.Int(9);
            row.synpos = tagSets.Int(10);
            row.votes = tagSets.Int(11);
            row.rating = tagSets.Int(12);
            row.created = tagSets.Int(13);
            sink.tagSet(row);
        }
    }
    // A database of a version before the voters has no such table.
    if (sink.vote && HasTable("voters")) {
        TStatement& voters = Prepared(kExportVoters);
        TResetOnExit<TStatement> reset{voters};
        while (voters.Step())
            sink.vote({voters.Int(0), voters.Text(1), voters.Int(2), voters.Int(3)});
    }
    // A database of a version before the voters' ratings has no such table.
    if (sink.rating && HasTable("ratings")) {
        TStatement& ratings = Prepared(kExportRatings);
        TResetOnExit<TStatement> reset{ratings};
        while (ratings.Step())
            sink.rating({ratings.Int(0), ratings.Text(1), ratings.Int(2), ratings.Int(3)});
    }
    TStatement& observations = Prepared(kExportObservations);
    {
        TResetOnExit<TStatement> reset{observations};
        while (observations.Step()) {
            TObservationRow row;
            row.id = observations.Int(0);
            row.time = observations.Int(1);
            row.function = observations.Text(2);
            row.fingerprintId = observations.Int(3);
            // A NULL tag set id stays unset in the row.
            if (!observations.IsNull(4))
                row.tagSetId = observations.Int(4);
            // Each helper fills its optional only when the column is not NULL, so missing tags
            // stay empty rather than becoming "" or 0.
            const auto text = [&](int column, std::optional<std::string>& out) {
                if (!observations.IsNull(column))
                    out = observations.Text(column);
            };
            const auto number = [&](int column, std::optional<int64_t>& out) {
                if (!observations.IsNull(column))
                    out = observations.Int(column);
            };
            text(5, row.title);
            text(6, row.artist);
            text(7, row.album);
            number(8, row.track);
            number(9, row.year);
            text(10, row.genre);
            number(11, row.bpm);
            number(12, row.synpos);
            if (!observations.IsNull(13))
                row.record = observations.Blob(13);
            sink.observation(row);
        }
    }
    // A database of a version before the second fingerprint has no such table.
    if (sink.chromaprint && HasTable("chromaprints")) {
        TStatement& chromaprints = Prepared(kExportChromaprints);
        TResetOnExit<TStatement> reset{chromaprints};
        while (chromaprints.Step())
            sink.chromaprint(chromaprints.Int(0), chromaprints.Blob(1));
    }
    // Nor one before the demand counts.
    if (sink.demand && HasTable("demand")) {
        TStatement& demand = Prepared(kExportDemand);
        TResetOnExit<TStatement> reset{demand};
        while (demand.Step())
            sink.demand({demand.Int(0), demand.Int(1), demand.Int(2)});
    }
}

// Looks the name up in sqlite_master with a cached statement, so it expects fLock.
bool TSqliteServiceStore::HasTable(const char* name) {
    TStatement& select = Prepared("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    TResetOnExit<TStatement> reset{select};
    select.Bind(1, std::string(name));
    return select.Step();
}

TServiceStore::TImportReport TSqliteServiceStore::Import(const TCommunitySource&) {
    // This store kind only serves as a copy's source or its own live store; importing always
    // throws.
    throw EServiceStoreError("a community is copied from SQLite to PostgreSQL, not into SQLite");
}

// ---- shared -------------------------------------------------------------------------------------

std::vector<int32_t> ChromaprintStoredTerms(const std::vector<uint32_t>& terms) {
    // Keeps each term's bits and reads them as signed, so 4294967295 becomes -1.
    std::vector<int32_t> stored;
    stored.reserve(terms.size());
    for (const uint32_t term : terms)
        stored.push_back(static_cast<int32_t>(term));
    return stored;
}

// Converts to the stored signed form first, so a list built from raw terms matches the values in
// chromaprint_terms.
std::string ChromaprintTermList(const std::vector<uint32_t>& terms, char open, char close) {
    return ChromaprintTermList(ChromaprintStoredTerms(terms), open, close);
}

// A comma goes before every term but the first, because only then is the text longer than the
// opening character. {3, -1, 7} with '[' and ']' gives "[3,-1,7]", and no terms give "[]".
std::string ChromaprintTermList(const std::vector<int32_t>& stored, char open, char close) {
    std::string list(1, open);
    for (const int32_t term : stored) {
        if (list.size() > 1)
            list += ',';
        list += std::to_string(term);
    }
    list += close;
    return list;
}

// A user id is used when given, else the client address. The prefixes keep a user id and an
// address with the same text apart. The key is SHA-256 hashed, and its hex text is stored as the
// voter.
std::string ServiceVoter(const std::string& userid, const std::string& clientAddress) {
    const std::string key = userid.empty() ? "address:" + clientAddress : "userid:" + userid;
    return Sha256Hex(Sha256Of({reinterpret_cast<const uint8_t*>(key.data()), key.size()}));
}

// Exactly 64 characters, each a digit or a lower-case a to f; upper-case hex fails.
bool IsServiceVoter(std::string_view voter) {
    return voter.size() == 64 && std::all_of(voter.begin(), voter.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Milliseconds since the Unix epoch by the system clock.
int64_t ServiceNowMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int64_t ServiceToday() {
    // Whole days since the epoch at 86,400,000 ms a day, so one day and 1 ms gives 1. These day
    // numbers key the demand table.
    return ServiceNowMilliseconds() / (24 * 60 * 60 * 1000);
}

// The short texts stored in observations.function. A value outside the listed cases gives "?".
const char* ServiceFunctionName(TTagFunction function) {
    switch (function) {
    case TTagFunction::Add:
        return "A";
    case TTagFunction::Update:
        return "U";
    case TTagFunction::UpdateEdited:
        return "U2";
    case TTagFunction::Test:
        return "T";
    case TTagFunction::Rate:
        return "R";
    case TTagFunction::Degrate:
        return "D";
    }
    return "?";
}

// +1 and -1 are the only values the ratings CHECK accepts; the other functions throw.
int ServiceRatingOf(TTagFunction function) {
    switch (function) {
    case TTagFunction::Rate:
        return 1;
    case TTagFunction::Degrate:
        return -1;
    case TTagFunction::Add:
    case TTagFunction::Update:
    case TTagFunction::UpdateEdited:
    case TTagFunction::Test:
        break;
    }
    throw EServiceStoreError(std::string("not a rating: ") + ServiceFunctionName(function));
}

// If Open throws, the unique_ptr destroys the store, which closes any handle Open left behind.
std::unique_ptr<TServiceStore> OpenSqliteServiceStore(const std::string& path, bool syncFull) {
    auto store = std::make_unique<TSqliteServiceStore>();
    store->Open(path, syncFull);
    return store;
}

// The source is opened read-only, and a file without the checked tables throws.
std::unique_ptr<TServiceStore> OpenSqliteServiceSource(const std::string& path) {
    auto store = std::make_unique<TSqliteServiceStore>();
    store->OpenSource(path);
    return store;
}

// True for the two URL schemes, and for any string containing '=' without the sqlite: prefix,
// which is taken as a key=value connection string. "host=db dbname=x" gives true and "sqlite:a=b"
// gives false.
bool IsPostgresDatabase(const std::string& database) {
    return database.starts_with("postgresql://") || database.starts_with("postgres://") ||
           (!database.starts_with("sqlite:") && database.find('=') != std::string::npos);
}

// An empty string opens the default SQLite file. A bare path without "sqlite:" and without '=' is
// not accepted and throws.
std::unique_ptr<TServiceStore> OpenServiceStore(const std::string& database,
                                                const std::filesystem::path& defaultSqlite,
                                                bool syncFull, const TDatabaseTimeouts& timeouts) {
    if (database.empty())
        return OpenSqliteServiceStore(defaultSqlite.string(), syncFull);
    if (database.starts_with("sqlite:")) {
        // Strips the seven characters of "sqlite:", so "sqlite:/srv/x.db" opens "/srv/x.db".
        const std::string path = database.substr(7);
        if (path.empty())
            throw EServiceStoreError("sqlite: needs a file name");
        return OpenSqliteServiceStore(path, syncFull);
    }
    // Checked only after the sqlite: prefix, so "sqlite:" paths containing '=' still open as
    // SQLite.
    if (IsPostgresDatabase(database))
        return OpenPostgresServiceStore(database, timeouts);
    // Not echoed: a misspelt URL may well hold a password.
    throw EServiceStoreError("unknown kind of database: give sqlite:PATH, postgresql://... or a "
                             "connection string (key=value ...)");
}
