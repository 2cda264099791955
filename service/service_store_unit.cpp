#include "service_store_unit.h"

#include <sqlite3.h>

#include <chrono>
#include <memory>

namespace {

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
CREATE TABLE IF NOT EXISTS observations(
    id INTEGER PRIMARY KEY,
    time INTEGER NOT NULL,
    function TEXT NOT NULL,
    fingerprint_id INTEGER NOT NULL REFERENCES fingerprints(id),
    tagset_id INTEGER REFERENCES tagsets(id),
    title TEXT, artist TEXT, album TEXT, track INTEGER, year INTEGER, genre TEXT, bpm INTEGER,
    synpos INTEGER,
    record BLOB);
)sql";

int64_t NowMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

const char* FunctionName(TTagFunction function) {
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

} // namespace

// One prepared statement, reset after every use.
class TServiceStore::TStatement {
public:
    TStatement(sqlite3* db, const char* sql) : fDb(db) {
        if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &fStatement, nullptr) !=
            SQLITE_OK)
            throw EServiceStoreError(std::string("prepare: ") + sqlite3_errmsg(db));
    }
    ~TStatement() { sqlite3_finalize(fStatement); }
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;

    TStatement& Bind(int index, int64_t value) {
        Check(sqlite3_bind_int64(fStatement, index, value));
        return *this;
    }
    TStatement& Bind(int index, const std::string& value) {
        Check(sqlite3_bind_text(fStatement, index, value.data(), static_cast<int>(value.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    TStatement& Bind(int index, const std::vector<uint8_t>& value) {
        Check(sqlite3_bind_blob(fStatement, index, value.data(), static_cast<int>(value.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    TStatement& BindNull(int index) {
        Check(sqlite3_bind_null(fStatement, index));
        return *this;
    }
    // Binds the eight tag fields to index .. index + 7.
    TStatement& BindTags(int index, const TServiceTags& tags) {
        return Bind(index, tags.Title)
            .Bind(index + 1, tags.Artist)
            .Bind(index + 2, tags.Album)
            .Bind(index + 3, tags.Track)
            .Bind(index + 4, tags.Year)
            .Bind(index + 5, tags.Genre)
            .Bind(index + 6, tags.BPM)
            .Bind(index + 7, tags.SynPos);
    }
    // True while a row is there.
    bool Step() {
        const int status = sqlite3_step(fStatement);
        if (status == SQLITE_ROW)
            return true;
        if (status == SQLITE_DONE)
            return false;
        throw EServiceStoreError(std::string("step: ") + sqlite3_errmsg(fDb));
    }
    void Reset() {
        sqlite3_reset(fStatement);
        sqlite3_clear_bindings(fStatement);
    }
    int64_t Int(int column) { return sqlite3_column_int64(fStatement, column); }
    std::string Text(int column) {
        const auto* text = sqlite3_column_text(fStatement, column);
        return text == nullptr ? std::string()
                               : std::string(reinterpret_cast<const char*>(text),
                                             static_cast<std::size_t>(
                                                 sqlite3_column_bytes(fStatement, column)));
    }
    std::vector<uint8_t> Blob(int column) {
        const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(fStatement, column));
        const int size = sqlite3_column_bytes(fStatement, column);
        return data == nullptr ? std::vector<uint8_t>() : std::vector<uint8_t>(data, data + size);
    }

private:
    void Check(int status) {
        if (status != SQLITE_OK)
            throw EServiceStoreError(std::string("bind: ") + sqlite3_errmsg(fDb));
    }

    sqlite3* fDb;
    sqlite3_stmt* fStatement = nullptr;
};

// Resets a statement when the scope ends, whatever happened.
namespace {
template <typename T> struct TResetOnExit {
    T& statement;
    ~TResetOnExit() { statement.Reset(); }
};
} // namespace

// BEGIN IMMEDIATE ... COMMIT, rolled back unless committed.
class TServiceStore::TTransaction {
public:
    explicit TTransaction(TServiceStore& store) : fStore(store) {
        fStore.Execute("BEGIN IMMEDIATE");
    }
    ~TTransaction() {
        if (!fDone)
            sqlite3_exec(fStore.fDb, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void Commit() {
        fStore.Execute("COMMIT");
        fDone = true;
    }

private:
    TServiceStore& fStore;
    bool fDone = false;
};

TServiceStore::TServiceStore() = default;

TServiceStore::~TServiceStore() {
    fStatements.clear();
    if (fDb != nullptr)
        sqlite3_close(fDb);
}

void TServiceStore::Execute(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(fDb, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message != nullptr ? message : sqlite3_errmsg(fDb);
        sqlite3_free(message);
        throw EServiceStoreError(text);
    }
}

TServiceStore::TStatement& TServiceStore::Prepared(const char* sql) {
    // The texts are literals of this file, so their addresses identify them.
    for (auto& [text, statement] : fStatements)
        if (text == sql)
            return *statement;
    fStatements.emplace_back(sql, std::make_unique<TStatement>(fDb, sql));
    return *fStatements.back().second;
}

void TServiceStore::Open(const std::string& path, bool syncFull) {
    std::lock_guard lock(fLock);
    if (sqlite3_open_v2(path.c_str(), &fDb,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        const std::string text = fDb != nullptr ? sqlite3_errmsg(fDb) : "out of memory";
        throw EServiceStoreError("cannot open " + path + ": " + text);
    }
    sqlite3_busy_timeout(fDb, 5000);
    Execute("PRAGMA journal_mode=WAL");
    Execute(syncFull ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
    Execute("PRAGMA foreign_keys=ON");
    Execute(kSchema);
}

void TServiceStore::LoadFingerprints(const std::function<void(const TStoredFingerprint&)>& each) {
    std::lock_guard lock(fLock);
    TStatement& select =
        Prepared("SELECT id, fguid, typ, revision, p1, p2 FROM fingerprints ORDER BY id");
    TResetOnExit<TStatement> reset{select};
    TStoredFingerprint stored;
    while (select.Step()) {
        stored.id = select.Int(0);
        stored.fguid = select.Text(1);
        const std::string typ = select.Text(2);
        stored.revision = static_cast<uint8_t>(select.Int(3));
        stored.afp = RAFP();
        stored.afp.typ = typ.empty() ? u' ' : static_cast<char16_t>(typ[0]);
        stored.afp.p1 = select.Blob(4);
        stored.afp.p2 = select.Blob(5);
        stored.afp.loaded = true;
        each(stored);
    }
}

std::optional<int64_t> TServiceStore::FindFingerprint(const std::string& fguid) {
    std::lock_guard lock(fLock);
    TStatement& select = Prepared("SELECT id FROM fingerprints WHERE fguid = ?");
    TResetOnExit<TStatement> reset{select};
    select.Bind(1, fguid);
    if (!select.Step())
        return std::nullopt;
    return select.Int(0);
}

std::string TServiceStore::FingerprintGuid(int64_t fingerprintId) {
    std::lock_guard lock(fLock);
    TStatement& select = Prepared("SELECT fguid FROM fingerprints WHERE id = ?");
    TResetOnExit<TStatement> reset{select};
    select.Bind(1, fingerprintId);
    return select.Step() ? select.Text(0) : std::string();
}

int64_t TServiceStore::FingerprintCount() {
    std::lock_guard lock(fLock);
    TStatement& select = Prepared("SELECT count(*) FROM fingerprints");
    TResetOnExit<TStatement> reset{select};
    return select.Step() ? select.Int(0) : 0;
}

int64_t TServiceStore::VoteLocked(int64_t fingerprintId, const TServiceTags& tags) {
    TStatement& upsert = Prepared(
        "INSERT INTO tagsets(fingerprint_id, tguid, title, artist, album, track, year, genre, "
        "bpm, synpos, votes, rating, created) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, 0, ?) "
        "ON CONFLICT(fingerprint_id, title, artist, album, track, year, genre, bpm, synpos) "
        "DO UPDATE SET votes = votes + 1 RETURNING id");
    TResetOnExit<TStatement> reset{upsert};
    upsert.Bind(1, fingerprintId)
        .Bind(2, NewServiceIdentifier())
        .BindTags(3, tags)
        .Bind(11, NowMilliseconds());
    if (!upsert.Step())
        throw EServiceStoreError("vote: no tag set");
    const int64_t id = upsert.Int(0);
    while (upsert.Step()) {
    }
    return id;
}

void TServiceStore::ObserveLocked(int64_t fingerprintId, TTagFunction function,
                                  const TServiceTags* tags, std::optional<int64_t> tagSetId,
                                  const std::vector<uint8_t>* record) {
    TStatement& insert = Prepared(
        "INSERT INTO observations(time, function, fingerprint_id, tagset_id, title, artist, "
        "album, track, year, genre, bpm, synpos, record) "
        "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    TResetOnExit<TStatement> reset{insert};
    insert.Bind(1, NowMilliseconds()).Bind(2, FunctionName(function)).Bind(3, fingerprintId);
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

int64_t TServiceStore::Contribute(std::optional<int64_t> fingerprintId, const std::string& newFguid,
                                  const RAFP& afp, uint8_t revision,
                                  const std::vector<uint8_t>& sentRecord,
                                  const TServiceTags& tags) {
    std::lock_guard lock(fLock);
    TTransaction transaction(*this);
    int64_t id = 0;
    if (fingerprintId) {
        id = *fingerprintId;
    } else {
        TStatement& insert =
            Prepared("INSERT INTO fingerprints(fguid, typ, revision, p1, p2, record, created) "
                     "VALUES(?, ?, ?, ?, ?, ?, ?)");
        TResetOnExit<TStatement> reset{insert};
        insert.Bind(1, newFguid)
            .Bind(2, std::string(1, static_cast<char>(afp.typ & 0x7F)))
            .Bind(3, revision)
            .Bind(4, afp.p1)
            .Bind(5, afp.p2)
            .Bind(6, PublishedRecord(newFguid, revision, afp))
            .Bind(7, NowMilliseconds());
        insert.Step();
        id = sqlite3_last_insert_rowid(fDb);
    }
    std::optional<int64_t> tagSet;
    // A file without any tag teaches nothing about its title: no vote for the empty set, which
    // would otherwise win ties against the first real contribution.
    if (!tags.Empty())
        tagSet = VoteLocked(id, tags);
    ObserveLocked(id, TTagFunction::Add, &tags, tagSet, &sentRecord);
    transaction.Commit();
    return id;
}

void TServiceStore::Observe(int64_t fingerprintId, TTagFunction function, const TServiceTags& tags,
                            bool vote) {
    std::lock_guard lock(fLock);
    TTransaction transaction(*this);
    std::optional<int64_t> tagSet;
    if (vote && !tags.Empty())
        tagSet = VoteLocked(fingerprintId, tags);
    ObserveLocked(fingerprintId, function, &tags, tagSet, nullptr);
    transaction.Commit();
}

bool TServiceStore::Rate(int64_t fingerprintId, const std::string& tguid, TTagFunction function,
                         int delta) {
    std::lock_guard lock(fLock);
    TTransaction transaction(*this);
    TStatement& update = Prepared("UPDATE tagsets SET rating = rating + ? "
                                  "WHERE tguid = ? AND fingerprint_id = ? RETURNING id");
    std::optional<int64_t> tagSet;
    {
        TResetOnExit<TStatement> reset{update};
        update.Bind(1, delta).Bind(2, tguid).Bind(3, fingerprintId);
        if (update.Step())
            tagSet = update.Int(0);
        while (update.Step()) {
        }
    }
    if (!tagSet)
        return false;
    ObserveLocked(fingerprintId, function, nullptr, tagSet, nullptr);
    transaction.Commit();
    return true;
}

TConsensus TServiceStore::Consensus(int64_t fingerprintId) {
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

std::vector<std::vector<uint8_t>> TServiceStore::PublishedRecords(int64_t first, int64_t count) {
    std::lock_guard lock(fLock);
    TStatement& select = Prepared("SELECT record FROM fingerprints ORDER BY id LIMIT ? OFFSET ?");
    TResetOnExit<TStatement> reset{select};
    select.Bind(1, count).Bind(2, first);
    std::vector<std::vector<uint8_t>> records;
    while (select.Step())
        records.push_back(select.Blob(0));
    return records;
}

std::vector<int64_t> TServiceStore::PublishedRecordSizes() {
    std::lock_guard lock(fLock);
    TStatement& select = Prepared("SELECT length(record) FROM fingerprints ORDER BY id");
    TResetOnExit<TStatement> reset{select};
    std::vector<int64_t> sizes;
    while (select.Step())
        sizes.push_back(select.Int(0));
    return sizes;
}

TServiceStore::TTotals TServiceStore::Totals() {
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

TServiceStore::TOverview TServiceStore::Overview() {
    std::lock_guard lock(fLock);
    TOverview overview;
    TStatement& fingerprints = Prepared("SELECT count(*) FROM fingerprints");
    {
        TResetOnExit<TStatement> reset{fingerprints};
        if (fingerprints.Step())
            overview.fingerprints = fingerprints.Int(0);
    }
    TStatement& tagSets = Prepared("SELECT count(*), count(DISTINCT fingerprint_id), "
                                   "coalesce(sum(votes), 0), coalesce(sum(rating <> 0), 0) "
                                   "FROM tagsets");
    {
        TResetOnExit<TStatement> reset{tagSets};
        if (tagSets.Step()) {
            overview.tagSets = tagSets.Int(0);
            overview.titles = tagSets.Int(1);
            overview.votes = tagSets.Int(2);
            overview.ratedTagSets = tagSets.Int(3);
        }
    }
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

void TServiceStore::Reachable() {
    std::lock_guard lock(fLock);
    TStatement& select = Prepared("SELECT id FROM fingerprints LIMIT 1");
    TResetOnExit<TStatement> reset{select};
    select.Step();
}
