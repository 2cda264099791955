// The PostgreSQL store: any number of service instances on one database.
#include "service_store_unit.h"

#include "service_migration_unit.h"

#include <libpq-fe.h>

#include <endian.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>

namespace {

// The keys of the transaction-scoped advisory locks ("vero" and a number): one for creating the
// schema, one that serialises the match-and-insert of contributions across all instances, one
// that every writer of the change log holds from taking its position to its commit.
constexpr int kLockClass = 0x7665726f;
constexpr int kSchemaLock = 1;
constexpr int kContributionLock = 2;
constexpr int kChangeLogLock = 3;

// The tables, as in the SQLite store. A tag set is unique per fingerprint by its fields; the texts
// (up to 2,048 characters each) go into the unique index as one digest, since a B-tree entry holds
// at most about 2,700 bytes. Stored texts hold no control characters, so \x01 separates them.
const char* const kSchema = R"sql(
BEGIN;
SELECT pg_advisory_xact_lock(1986359919, 1);
CREATE TABLE IF NOT EXISTS fingerprints(
    id BIGSERIAL PRIMARY KEY,
    fguid TEXT NOT NULL UNIQUE,
    typ TEXT NOT NULL,
    revision BIGINT NOT NULL,
    p1 BYTEA NOT NULL,
    p2 BYTEA NOT NULL,
    record BYTEA NOT NULL,
    created BIGINT NOT NULL);
CREATE TABLE IF NOT EXISTS tagsets(
    id BIGSERIAL PRIMARY KEY,
    fingerprint_id BIGINT NOT NULL REFERENCES fingerprints(id),
    tguid TEXT NOT NULL UNIQUE,
    title TEXT NOT NULL, artist TEXT NOT NULL, album TEXT NOT NULL, track BIGINT NOT NULL,
    year BIGINT NOT NULL, genre TEXT NOT NULL, bpm BIGINT NOT NULL, synpos BIGINT NOT NULL,
    votes BIGINT NOT NULL DEFAULT 0,
    rating BIGINT NOT NULL DEFAULT 0,
    created BIGINT NOT NULL,
    textkey BYTEA GENERATED ALWAYS AS (sha256(decode(replace(
        title || E'\x01' || artist || E'\x01' || album || E'\x01' || genre, '\', '\\'),
        'escape'))) STORED,
    UNIQUE(fingerprint_id, textkey, track, year, bpm, synpos));
CREATE TABLE IF NOT EXISTS voters(
    fingerprint_id BIGINT NOT NULL REFERENCES fingerprints(id),
    voter TEXT NOT NULL,
    tagset_id BIGINT NOT NULL REFERENCES tagsets(id),
    time BIGINT NOT NULL,
    PRIMARY KEY(fingerprint_id, voter));
CREATE TABLE IF NOT EXISTS ratings(
    tagset_id BIGINT NOT NULL REFERENCES tagsets(id),
    voter TEXT NOT NULL,
    rating BIGINT NOT NULL CHECK(rating IN (-1, 1)),
    time BIGINT NOT NULL,
    PRIMARY KEY(tagset_id, voter));
CREATE TABLE IF NOT EXISTS observations(
    id BIGSERIAL PRIMARY KEY,
    time BIGINT NOT NULL,
    function TEXT NOT NULL,
    fingerprint_id BIGINT NOT NULL REFERENCES fingerprints(id),
    tagset_id BIGINT REFERENCES tagsets(id),
    title TEXT, artist TEXT, album TEXT, track BIGINT, year BIGINT, genre TEXT, bpm BIGINT,
    synpos BIGINT,
    record BYTEA);
CREATE TABLE IF NOT EXISTS chromaprints(
    fingerprint_id BIGINT PRIMARY KEY REFERENCES fingerprints(id),
    print BYTEA NOT NULL);
CREATE TABLE IF NOT EXISTS chromaprint_terms(
    term INTEGER NOT NULL,
    fingerprint_id BIGINT NOT NULL REFERENCES fingerprints(id),
    PRIMARY KEY(term, fingerprint_id));
CREATE TABLE IF NOT EXISTS changes(
    position BIGSERIAL PRIMARY KEY,
    kind SMALLINT NOT NULL,
    fingerprint_id BIGINT NOT NULL REFERENCES fingerprints(id));
CREATE TABLE IF NOT EXISTS demand(
    fingerprint_id BIGINT NOT NULL REFERENCES fingerprints(id),
    day BIGINT NOT NULL,
    asks BIGINT NOT NULL,
    PRIMARY KEY(fingerprint_id, day));
COMMIT;
)sql";
static_assert(kLockClass == 1986359919 && kSchemaLock == 1, "the schema script's lock");

// Parameters of one statement: numbers and texts as text, byte arrays as binary.
class TParams {
public:
    TParams& Add(int64_t value) { return Push(std::to_string(value), 0); }
    TParams& Add(const std::string& value) { return Push(value, 0); }
    TParams& Add(const std::vector<uint8_t>& value) {
        return Push(std::string(value.begin(), value.end()), 1);
    }
    TParams& AddNull() {
        fValues.emplace_back();
        fNull.push_back(true);
        fFormats.push_back(0);
        return *this;
    }
    template <typename T> TParams& Add(const std::optional<T>& value) {
        return value ? Add(*value) : AddNull();
    }
    TParams& AddTags(const TServiceTags& tags) {
        return Add(tags.Title)
            .Add(tags.Artist)
            .Add(tags.Album)
            .Add(int64_t{tags.Track})
            .Add(int64_t{tags.Year})
            .Add(tags.Genre)
            .Add(int64_t{tags.BPM})
            .Add(int64_t{tags.SynPos});
    }
    int Count() const { return static_cast<int>(fValues.size()); }
    // Pointers into the parameters; valid while they are not changed.
    void Arrays(std::vector<const char*>& values, std::vector<int>& lengths) const {
        values.clear();
        lengths.clear();
        for (std::size_t i = 0; i < fValues.size(); ++i) {
            values.push_back(fNull[i] ? nullptr : fValues[i].data());
            lengths.push_back(static_cast<int>(fValues[i].size()));
        }
    }
    const int* Formats() const { return fFormats.data(); }

private:
    TParams& Push(std::string value, int format) {
        fValues.push_back(std::move(value));
        fNull.push_back(false);
        fFormats.push_back(format);
        return *this;
    }
    std::vector<std::string> fValues;
    std::vector<bool> fNull;
    std::vector<int> fFormats;
};

// A result in binary format, cleared when it goes.
class TResult {
public:
    explicit TResult(PGresult* result) : fResult(result) {}
    ~TResult() { PQclear(fResult); }
    TResult(TResult&& other) noexcept : fResult(std::exchange(other.fResult, nullptr)) {}
    TResult& operator=(TResult&& other) noexcept {
        if (this != &other) {
            PQclear(fResult);
            fResult = std::exchange(other.fResult, nullptr);
        }
        return *this;
    }
    TResult(const TResult&) = delete;
    TResult& operator=(const TResult&) = delete;

    PGresult* Get() const { return fResult; }
    int Rows() const { return PQntuples(fResult); }
    bool IsNull(int row, int column) const { return PQgetisnull(fResult, row, column) != 0; }
    int64_t Int(int row, int column) const {
        const char* data = PQgetvalue(fResult, row, column);
        switch (PQgetlength(fResult, row, column)) {
        case 8: {
            uint64_t value = 0;
            std::memcpy(&value, data, 8);
            return static_cast<int64_t>(be64toh(value));
        }
        case 4: {
            uint32_t value = 0;
            std::memcpy(&value, data, 4);
            return static_cast<int32_t>(be32toh(value));
        }
        default:
            throw EServiceStoreError("unexpected number in a result");
        }
    }
    std::string Text(int row, int column) const {
        return std::string(PQgetvalue(fResult, row, column),
                           static_cast<std::size_t>(PQgetlength(fResult, row, column)));
    }
    std::vector<uint8_t> Bytes(int row, int column) const {
        const auto* data = reinterpret_cast<const uint8_t*>(PQgetvalue(fResult, row, column));
        return std::vector<uint8_t>(data, data + PQgetlength(fResult, row, column));
    }

private:
    PGresult* fResult;
};

using TClock = std::chrono::steady_clock;

// Waits until the socket is ready for `events` or the deadline has passed; false then.
bool WaitFor(int socket, short events, TClock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
        if (left.count() <= 0)
            return false;
        pollfd ready{socket, events, 0};
        const int result =
            ::poll(&ready, 1, static_cast<int>(std::min<int64_t>(left.count(), 60000)));
        if (result > 0)
            return true;
        if (result < 0 && errno != EINTR)
            return false;
    }
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// The secrets libpq found in a connection text (passwords), so that a message can be cleaned of
// them whatever libpq quotes.
std::vector<std::string> SecretsOf(const std::string& connection) {
    std::vector<std::string> secrets;
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(connection.c_str(), &error);
    PQfreemem(error);
    if (options == nullptr)
        return secrets;
    for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option)
        if (option->val != nullptr && option->dispchar != nullptr && option->dispchar[0] == '*' &&
            std::strlen(option->val) >= 3)
            secrets.emplace_back(option->val);
    PQconninfoFree(options);
    return secrets;
}

std::string WithoutSecrets(std::string text, const std::vector<std::string>& secrets) {
    for (const std::string& secret : secrets)
        for (std::size_t at = text.find(secret); at != std::string::npos;
             at = text.find(secret, at + 3))
            text.replace(at, secret.size(), "***");
    return text;
}

// True when libpq takes the text as a connection string or URL.
bool IsConnectionText(const std::string& connection) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(connection.c_str(), &error);
    PQfreemem(error);
    PQconninfoFree(options);
    return options != nullptr;
}

// One connection with its own prepared statements, every wait bounded by a deadline: a server
// that stops answering (hung, stopped, its network gone) costs a request the time-out, not a
// thread for ever. A connection that failed or ran out of time is not used again.
class TConnection {
public:
    TConnection(const std::string& connection, const std::string& shownName,
                const std::vector<std::string>& secrets, const TDatabaseTimeouts& timeouts)
        : fSecrets(secrets), fStatementTime(timeouts.statement) {
        // The text is expanded as libpq reads it (URL or key=value); connecting is driven here so
        // that its time-out holds to the millisecond (libpq's own counts whole seconds, at least
        // two).
        const char* const keys[] = {"dbname", nullptr};
        const char* const values[] = {connection.c_str(), nullptr};
        fConnection = PQconnectStartParams(keys, values, 1);
        if (fConnection == nullptr)
            throw EServiceStoreError("cannot connect to " + shownName + ": out of memory", true);
        const auto deadline = TClock::now() + timeouts.connect;
        PostgresPollingStatusType state = PGRES_POLLING_WRITING;
        while (PQstatus(fConnection) != CONNECTION_BAD && state != PGRES_POLLING_OK &&
               state != PGRES_POLLING_FAILED) {
            if (!WaitFor(PQsocket(fConnection), state == PGRES_POLLING_READING ? POLLIN : POLLOUT,
                         deadline)) {
                PQfinish(fConnection);
                throw EServiceStoreError("cannot connect to " + shownName + ": no answer within " +
                                             std::to_string(timeouts.connect.count()) + " ms",
                                         true);
            }
            state = PQconnectPoll(fConnection);
        }
        if (PQstatus(fConnection) != CONNECTION_OK) {
            const std::string message = Clean(PQerrorMessage(fConnection));
            PQfinish(fConnection);
            throw EServiceStoreError("cannot connect to " + shownName + ": " + message, true);
        }
        // Non-blocking: a large parameter never blocks on a server that stopped reading.
        PQsetnonblocking(fConnection, 1);
        // The server's notices ("already exists, skipping") are no news for the log.
        PQsetNoticeProcessor(
            fConnection, [](void*, const char*) {}, nullptr);
        // A server that is alive but slow (a lock held elsewhere) ends the statement itself; the
        // deadline here catches one that does not answer at all.
        const std::string limit =
            "SET statement_timeout = " + std::to_string(timeouts.statement.count());
        try {
            Await(PQsendQuery(fConnection, limit.c_str()), "SET statement_timeout");
        } catch (...) {
            PQfinish(fConnection);
            throw;
        }
    }
    ~TConnection() { PQfinish(fConnection); }
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;

    bool Broken() const { return fBroken || PQstatus(fConnection) != CONNECTION_OK; }
    // A statement ran out of time: the server may hang.
    bool Unanswered() const { return fUnanswered; }

    // A fixed text of this file (no parameters), such as BEGIN or the schema.
    void Execute(const char* sql) { Await(PQsendQuery(fConnection, sql), sql); }
    // A statement of this file with parameters: prepared once per connection, then executed.
    TResult Run(const char* sql, const TParams& params = {}) {
        std::string name;
        for (std::size_t i = 0; i < fPrepared.size(); ++i)
            if (fPrepared[i] == sql)
                name = "s" + std::to_string(i);
        if (name.empty()) {
            name = "s" + std::to_string(fPrepared.size());
            Await(PQsendPrepare(fConnection, name.c_str(), sql, params.Count(), nullptr), sql);
            fPrepared.push_back(sql);
        }
        std::vector<const char*> values;
        std::vector<int> lengths;
        params.Arrays(values, lengths);
        return Await(PQsendQueryPrepared(fConnection, name.c_str(), params.Count(), values.data(),
                                         lengths.data(), params.Formats(), 1),
                     sql);
    }

private:
    // Collects the results of what was just sent, within the statement time; the first result
    // that failed, else the last one.
    TResult Await(int sent, const char* sql) {
        const auto deadline = TClock::now() + fStatementTime;
        if (sent == 0)
            Fail(sql, nullptr);
        for (;;) {
            const int flushed = PQflush(fConnection);
            if (flushed == 0)
                break;
            if (flushed < 0 || !WaitFor(PQsocket(fConnection), POLLIN | POLLOUT, deadline)) {
                if (flushed < 0)
                    Fail(sql, nullptr);
                TimedOut(sql);
            }
            if (PQconsumeInput(fConnection) == 0)
                Fail(sql, nullptr);
        }
        TResult kept(nullptr);
        for (;;) {
            while (PQisBusy(fConnection) != 0) {
                if (!WaitFor(PQsocket(fConnection), POLLIN, deadline))
                    TimedOut(sql);
                if (PQconsumeInput(fConnection) == 0)
                    Fail(sql, nullptr);
            }
            PGresult* result = PQgetResult(fConnection);
            if (result == nullptr)
                break;
            const bool failed = !Succeeded(result);
            if (kept.Get() == nullptr || (failed && Succeeded(kept.Get())))
                kept = TResult(result);
            else
                PQclear(result);
        }
        if (kept.Get() == nullptr || !Succeeded(kept.Get()))
            Fail(sql, kept.Get());
        return kept;
    }

    static bool Succeeded(PGresult* result) {
        const ExecStatusType status = PQresultStatus(result);
        return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    }

    [[noreturn]] void TimedOut(const char* sql) {
        // What the server may still send would belong to this statement: the connection goes.
        fBroken = true;
        fUnanswered = true;
        throw EServiceStoreError("PostgreSQL: no answer within " +
                                     std::to_string(fStatementTime.count()) + " ms (" +
                                     StatementName(sql) + ")",
                                 true);
    }

    [[noreturn]] void Fail(const char* sql, PGresult* result) {
        const bool lost = PQstatus(fConnection) != CONNECTION_OK;
        if (lost || result == nullptr)
            fBroken = true;
        throw EServiceStoreError("PostgreSQL: " +
                                     Clean(result != nullptr ? PQresultErrorMessage(result)
                                                             : PQerrorMessage(fConnection)) +
                                     " (" + StatementName(sql) + ")",
                                 lost);
    }

    static std::string StatementName(const char* sql) {
        const std::string statement(sql);
        return statement.substr(0, statement.find_first_of("(\n"));
    }

    std::string Clean(const char* message) const {
        return WithoutSecrets(Trimmed(message != nullptr ? message : ""), fSecrets);
    }

    PGconn* fConnection = nullptr;
    bool fBroken = false;
    bool fUnanswered = false;
    const std::vector<std::string>& fSecrets;
    std::chrono::milliseconds fStatementTime;
    std::vector<const char*> fPrepared; // statement i is named "s<i>"
};

class TPostgresServiceStore final : public TServiceStore {
public:
    TPostgresServiceStore(const std::string& connection, const TDatabaseTimeouts& timeouts)
        : fConnectionText(connection), fShownName(MaskDatabasePassword(connection)),
          fSecrets(SecretsOf(connection)), fTimeouts(timeouts) {
        if (!IsConnectionText(connection))
            throw EServiceStoreError(fShownName);
        TLease lease(*this);
        lease->Execute(kSchema);
    }

    void LoadFingerprints(int64_t afterId,
                          const std::function<void(const TStoredFingerprint&)>& each) override {
        TLease lease(*this);
        LoadWith(*lease, afterId, each);
    }

    std::optional<int64_t> FindFingerprint(const std::string& fguid) override {
        TLease lease(*this);
        const TResult found =
            lease->Run("SELECT id FROM fingerprints WHERE fguid = $1::text", TParams().Add(fguid));
        if (found.Rows() == 0)
            return std::nullopt;
        return found.Int(0, 0);
    }

    std::optional<TStoredFingerprint> ReadFingerprint(int64_t id) override {
        TLease lease(*this);
        const TResult found =
            lease->Run("SELECT id, fguid, typ, revision, p1, p2 FROM fingerprints WHERE id = "
                       "$1::bigint",
                       TParams().Add(id));
        if (found.Rows() == 0)
            return std::nullopt;
        return StoredFingerprintOf(found, 0);
    }

    int64_t FingerprintCount() override {
        TLease lease(*this);
        return lease->Run("SELECT count(*) FROM fingerprints").Int(0, 0);
    }

    std::vector<TChange> Changes(int64_t after, int64_t most) override {
        TLease lease(*this);
        return ChangesWith(*lease, after, most);
    }

    int64_t ChangeLogEnd() override {
        TLease lease(*this);
        return lease->Run("SELECT coalesce(max(position), 0)::bigint FROM changes").Int(0, 0);
    }

    TMatch Contribute(int64_t& logPosition, const std::function<void(const TChange&)>& caughtUp,
                      const std::function<std::optional<TMatch>()>& match, const RAFP& afp,
                      uint8_t revision, const std::vector<uint8_t>& sentRecord,
                      const TServiceTags& tags, const std::string& voter, bool& created) override {
        TLease lease(*this);
        TTransaction transaction(*lease);
        // Every instance waits here: the fingerprints another one stored are committed (and seen)
        // before this one matches, so the same new title is never created twice.
        lease->Run("SELECT pg_advisory_xact_lock($1::integer, $2::integer)",
                   TParams().Add(int64_t{kLockClass}).Add(int64_t{kContributionLock}));
        constexpr int64_t kPage = 1000;
        for (;;) {
            const std::vector<TChange> changes = ChangesWith(*lease, logPosition, kPage);
            for (const TChange& change : changes) {
                caughtUp(change);
                logPosition = change.position;
            }
            if (static_cast<int64_t>(changes.size()) < kPage)
                break;
        }
        const std::optional<TMatch> matched = match();
        TMatch result;
        if (matched) {
            result = *matched;
        } else {
            result.fguid = NewServiceIdentifier();
            result.id =
                lease
                    ->Run("INSERT INTO fingerprints(fguid, typ, revision, p1, p2, record, created) "
                          "VALUES($1::text, $2::text, $3::bigint, $4::bytea, $5::bytea, $6::bytea, "
                          "$7::bigint) RETURNING id",
                          TParams()
                              .Add(result.fguid)
                              .Add(std::string(1, static_cast<char>(afp.typ & 0x7F)))
                              .Add(int64_t{revision})
                              .Add(afp.p1)
                              .Add(afp.p2)
                              .Add(PublishedRecord(result.fguid, revision, afp))
                              .Add(ServiceNowMilliseconds()))
                    .Int(0, 0);
        }
        std::optional<int64_t> tagSet;
        // A file without any tag teaches nothing about its title (as in the SQLite store).
        if (!tags.Empty())
            tagSet = Vote(*lease, result.id, tags, voter);
        ObserveWith(*lease, result.id, TTagFunction::Add, &tags, tagSet, &sentRecord);
        // Last, so that the log's lock is held only for the insert and the commit.
        if (!matched)
            LogChange(*lease, TChangeKind::Fingerprint, result.id);
        transaction.Commit();
        created = !matched;
        return result;
    }

    void ContributeTo(int64_t fingerprintId, const std::vector<uint8_t>& sentRecord,
                      const TServiceTags& tags, const std::string& voter) override {
        TLease lease(*this);
        TTransaction transaction(*lease);
        std::optional<int64_t> tagSet;
        if (!tags.Empty())
            tagSet = Vote(*lease, fingerprintId, tags, voter);
        ObserveWith(*lease, fingerprintId, TTagFunction::Add, &tags, tagSet, &sentRecord);
        transaction.Commit();
    }

    void Observe(int64_t fingerprintId, TTagFunction function, const TServiceTags& tags, bool vote,
                 const std::string& voter) override {
        TLease lease(*this);
        TTransaction transaction(*lease);
        std::optional<int64_t> tagSet;
        if (vote && !tags.Empty())
            tagSet = Vote(*lease, fingerprintId, tags, voter);
        ObserveWith(*lease, fingerprintId, function, &tags, tagSet, nullptr);
        if (function == TTagFunction::Update || function == TTagFunction::UpdateEdited)
            CountDemandWith(*lease, {fingerprintId});
        transaction.Commit();
    }

    void CountDemand(const std::vector<int64_t>& fingerprintIds) override {
        if (fingerprintIds.empty())
            return;
        TLease lease(*this);
        TTransaction transaction(*lease);
        CountDemandWith(*lease, fingerprintIds);
        transaction.Commit();
    }

    void DemandedRecords(int64_t sinceDay, int64_t untilDay, int64_t most,
                         const std::function<void(const std::vector<uint8_t>&)>& each) override {
        TLease lease(*this);
        lease->Run("DELETE FROM demand WHERE day < $1::bigint", TParams().Add(sinceDay));
        // Through a cursor, a file's worth at a time: the titles of a large community do not fit
        // in one answer.
        TTransaction transaction(*lease);
        lease->Run("DECLARE demand_records NO SCROLL CURSOR FOR "
                   "SELECT f.record FROM (SELECT fingerprint_id, sum(asks) AS asks FROM demand "
                   "WHERE day <= $1::bigint GROUP BY fingerprint_id) d "
                   "JOIN fingerprints f ON f.id = d.fingerprint_id "
                   "ORDER BY d.asks DESC, f.id LIMIT $2::bigint",
                   TParams().Add(untilDay).Add(most));
        for (;;) {
            const TResult page = lease->Run("FETCH 1000 FROM demand_records");
            if (page.Rows() == 0)
                break;
            for (int row = 0; row < page.Rows(); ++row)
                each(page.Bytes(row, 0));
        }
        transaction.Commit();
    }

    bool KeepChromaprint(int64_t fingerprintId, const RChromaprint& print) override {
        TLease lease(*this);
        // Most titles have theirs already: those are answered without the log's lock.
        if (lease
                ->Run("SELECT 1 FROM chromaprints WHERE fingerprint_id = $1::bigint",
                      TParams().Add(fingerprintId))
                .Rows() > 0)
            return false;
        TTransaction transaction(*lease);
        // The log's lock before the print's row: an import holds the lock and may insert the same
        // row, so taking them the other way round could deadlock.
        LockChangeLog(*lease);
        const bool kept = KeepChromaprintWith(*lease, fingerprintId, ChromaprintToBytes(print),
                                              ChromaprintIndexTerms(print));
        if (kept)
            LogChange(*lease, TChangeKind::Chromaprint, fingerprintId);
        transaction.Commit();
        return kept;
    }

    std::vector<std::vector<TChromaprintCandidate>>
    ChromaprintCandidates(const std::vector<std::vector<uint32_t>>& termLists, int most) override {
        std::vector<std::vector<TChromaprintCandidate>> found(termLists.size());
        // Every list's terms beside the number of their list, as two arrays of one length.
        std::vector<int32_t> lists, terms;
        for (std::size_t list = 0; list < termLists.size(); ++list)
            for (const int32_t term : ChromaprintStoredTerms(termLists[list])) {
                lists.push_back(static_cast<int32_t>(list));
                terms.push_back(term);
            }
        if (terms.empty() || most <= 0)
            return found;
        TLease lease(*this);
        const TResult rows = lease->Run(
            "WITH shared AS (SELECT q.list, c.fingerprint_id, count(*) AS shared "
            "FROM unnest($1::integer[], $2::integer[]) AS q(list, term) "
            "JOIN chromaprint_terms c ON c.term = q.term GROUP BY q.list, c.fingerprint_id), "
            "ranked AS (SELECT list, fingerprint_id, shared, row_number() OVER (PARTITION BY list "
            "ORDER BY shared DESC, fingerprint_id) AS rank FROM shared) "
            "SELECT r.list, f.id, f.fguid, c.print, r.shared FROM ranked r "
            "JOIN fingerprints f ON f.id = r.fingerprint_id "
            "JOIN chromaprints c ON c.fingerprint_id = r.fingerprint_id "
            "WHERE r.rank <= $3::bigint ORDER BY r.list, r.shared DESC, f.id",
            TParams()
                .Add(ChromaprintTermList(lists, '{', '}'))
                .Add(ChromaprintTermList(terms, '{', '}'))
                .Add(int64_t{most}));
        for (int row = 0; row < rows.Rows(); ++row) {
            const int64_t list = rows.Int(row, 0);
            if (list < 0 || static_cast<std::size_t>(list) >= found.size())
                continue;
            TChromaprintCandidate candidate;
            candidate.id = rows.Int(row, 1);
            candidate.fguid = rows.Text(row, 2);
            // A row that does not decode is no candidate (it was checked when it was stored).
            if (!ChromaprintFromBytes(rows.Bytes(row, 3), candidate.print))
                continue;
            candidate.shared = rows.Int(row, 4);
            found[static_cast<std::size_t>(list)].push_back(std::move(candidate));
        }
        return found;
    }

    bool Rate(int64_t fingerprintId, const std::string& tguid, TTagFunction function,
              const std::string& voter) override {
        if (voter.empty())
            throw EServiceStoreError("rating without a voter");
        const int rating = ServiceRatingOf(function);
        TLease lease(*this);
        TTransaction transaction(*lease);
        // The tag set's row stays locked to the end: one voter's ratings of it, from any
        // instance, are counted one after the other, so that none is counted twice.
        const TResult tagSet = lease->Run("SELECT id FROM tagsets WHERE tguid = $1::text AND "
                                          "fingerprint_id = $2::bigint FOR NO KEY UPDATE",
                                          TParams().Add(tguid).Add(fingerprintId));
        if (tagSet.Rows() == 0)
            return false;
        const int64_t id = tagSet.Int(0, 0);
        const TResult earlier = lease->Run(
            "SELECT rating FROM ratings WHERE tagset_id = $1::bigint AND voter = $2::text",
            TParams().Add(id).Add(voter));
        const int64_t taken = earlier.Rows() > 0 ? earlier.Int(0, 0) : 0;
        if (taken != rating) {
            lease->Run(
                "INSERT INTO ratings(tagset_id, voter, rating, time) VALUES($1::bigint, "
                "$2::text, $3::bigint, $4::bigint) ON CONFLICT(tagset_id, voter) DO UPDATE "
                "SET rating = excluded.rating, time = excluded.time",
                TParams().Add(id).Add(voter).Add(int64_t{rating}).Add(ServiceNowMilliseconds()));
            // The voter's earlier rating is taken back as the new one is counted.
            lease->Run("UPDATE tagsets SET rating = rating + $1::bigint WHERE id = $2::bigint",
                       TParams().Add(rating - taken).Add(id));
        }
        ObserveWith(*lease, fingerprintId, function, nullptr, id, nullptr);
        transaction.Commit();
        return true;
    }

    TConsensus Consensus(int64_t fingerprintId) override {
        TLease lease(*this);
        const TResult found = lease->Run(
            "SELECT tguid, title, artist, album, track, year, genre, bpm, synpos, votes, rating "
            "FROM tagsets WHERE fingerprint_id = $1::bigint "
            "ORDER BY votes + rating DESC, id ASC LIMIT 1",
            TParams().Add(fingerprintId));
        TConsensus consensus;
        if (found.Rows() == 0)
            return consensus;
        consensus.tguid = found.Text(0, 0);
        consensus.tags.Title = found.Text(0, 1);
        consensus.tags.Artist = found.Text(0, 2);
        consensus.tags.Album = found.Text(0, 3);
        consensus.tags.Track = static_cast<int32_t>(found.Int(0, 4));
        consensus.tags.Year = static_cast<int32_t>(found.Int(0, 5));
        consensus.tags.Genre = found.Text(0, 6);
        consensus.tags.BPM = static_cast<int32_t>(found.Int(0, 7));
        consensus.tags.SynPos = static_cast<int32_t>(found.Int(0, 8));
        consensus.votes = static_cast<int32_t>(found.Int(0, 9));
        consensus.rating = static_cast<int32_t>(found.Int(0, 10));
        return consensus;
    }

    std::vector<std::vector<uint8_t>> PublishedRecords(int64_t first, int64_t count) override {
        TLease lease(*this);
        // The order of the database's sequence, the same for every instance.
        const TResult found = lease->Run(
            "SELECT record FROM fingerprints ORDER BY id LIMIT $1::bigint OFFSET $2::bigint",
            TParams().Add(count).Add(first));
        std::vector<std::vector<uint8_t>> records;
        for (int row = 0; row < found.Rows(); ++row)
            records.push_back(found.Bytes(row, 0));
        return records;
    }

    std::vector<int64_t> PublishedRecordSizes() override {
        TLease lease(*this);
        const TResult found =
            lease->Run("SELECT length(record)::bigint FROM fingerprints ORDER BY id");
        std::vector<int64_t> sizes;
        for (int row = 0; row < found.Rows(); ++row)
            sizes.push_back(found.Int(row, 0));
        return sizes;
    }

    TTotals Totals() override {
        TLease lease(*this);
        const TResult found = lease->Run(
            "SELECT (SELECT count(*) FROM fingerprints), (SELECT count(*) FROM tagsets), "
            "(SELECT coalesce(sum(votes), 0)::bigint FROM tagsets), "
            "(SELECT coalesce(sum(rating), 0)::bigint FROM tagsets), "
            "(SELECT count(*) FROM observations)");
        return {found.Int(0, 0), found.Int(0, 1), found.Int(0, 2), found.Int(0, 3),
                found.Int(0, 4)};
    }

    TOverview Overview() override {
        TLease lease(*this);
        TOverview overview;
        const TResult counts =
            lease->Run("SELECT (SELECT count(*) FROM fingerprints), count(*), "
                       "count(DISTINCT fingerprint_id), coalesce(sum(votes), 0)::bigint, "
                       "count(*) FILTER (WHERE rating <> 0) FROM tagsets");
        overview.fingerprints = counts.Int(0, 0);
        overview.tagSets = counts.Int(0, 1);
        overview.titles = counts.Int(0, 2);
        overview.votes = counts.Int(0, 3);
        overview.ratedTagSets = counts.Int(0, 4);
        const TResult newest =
            lease->Run("SELECT title, artist, created FROM tagsets ORDER BY id DESC LIMIT 1");
        if (newest.Rows() > 0) {
            overview.newestTitle = newest.Text(0, 0);
            overview.newestArtist = newest.Text(0, 1);
            overview.newestTime = newest.Int(0, 2);
        }
        return overview;
    }

    void Reachable() override {
        TLease lease(*this);
        lease->Run("SELECT id FROM fingerprints LIMIT 1");
    }

    void Export(const TCommunitySink&) override {
        throw EServiceStoreError("a community is copied from SQLite to PostgreSQL");
    }

    TImportReport Import(const TCommunitySource& source) override {
        TLease lease(*this);
        TTransaction transaction(*lease);
        // No contribution may take an identifier meanwhile, nor any change a position: the copied
        // titles are logged, so that running instances take them in.
        lease->Run("SELECT pg_advisory_xact_lock($1::integer, $2::integer)",
                   TParams().Add(int64_t{kLockClass}).Add(int64_t{kContributionLock}));
        LockChangeLog(*lease);
        TImportReport report;
        int64_t& added = report.added;
        TMigrationCheck check;
        const auto skip = [&report](int64_t& count, std::string why) {
            ++count;
            if (report.reasons.size() < 20)
                report.reasons.push_back(std::move(why));
        };
        TCommunitySink sink;
        sink.fingerprint = [&](const TFingerprintRow& row) {
            ++report.fingerprints;
            if (std::string why; !check.Fingerprint(row, why))
                return skip(report.skippedFingerprints, why);
            const int64_t inserted =
                lease
                    ->Run("INSERT INTO fingerprints(id, fguid, typ, revision, p1, p2, "
                          "record, created) VALUES($1::bigint, $2::text, $3::text, "
                          "$4::bigint, $5::bytea, $6::bytea, $7::bytea, $8::bigint) "
                          "ON CONFLICT DO NOTHING RETURNING id",
                          TParams()
                              .Add(row.id)
                              .Add(row.fguid)
                              .Add(row.typ)
                              .Add(row.revision)
                              .Add(row.p1)
                              .Add(row.p2)
                              .Add(row.record)
                              .Add(row.created))
                    .Rows();
            if (inserted == 0)
                SameRow(
                    *lease, "SELECT 1 FROM fingerprints WHERE id = $1::bigint AND fguid = $2::text",
                    TParams().Add(row.id).Add(row.fguid), "fingerprint " + std::to_string(row.id));
            else
                LogChange(*lease, TChangeKind::Fingerprint, row.id);
            added += inserted;
        };
        sink.tagSet = [&](const TTagSetRow& row) {
            ++report.tagSets;
            if (std::string why; !check.TagSet(row, why))
                return skip(report.skippedTagSets, why);
            const int64_t inserted =
                lease
                    ->Run("INSERT INTO tagsets(id, fingerprint_id, tguid, title, artist, "
                          "album, track, year, genre, bpm, synpos, votes, rating, created) "
                          "VALUES($1::bigint, $2::bigint, $3::text, $4::text, $5::text, "
                          "$6::text, $7::bigint, $8::bigint, $9::text, $10::bigint, "
                          "$11::bigint, $12::bigint, $13::bigint, $14::bigint) "
                          "ON CONFLICT DO NOTHING RETURNING id",
                          TParams()
                              .Add(row.id)
                              .Add(row.fingerprintId)
                              .Add(row.tguid)
                              .Add(row.title)
                              .Add(row.artist)
                              .Add(row.album)
                              .Add(row.track)
                              .Add(row.year)
                              .Add(row.genre)
                              .Add(row.bpm)
                              .Add(row.synpos)
                              .Add(row.votes)
                              .Add(row.rating)
                              .Add(row.created))
                    .Rows();
            if (inserted == 0)
                SameRow(*lease,
                        "SELECT 1 FROM tagsets WHERE id = $1::bigint AND tguid = $2::text AND "
                        "fingerprint_id = $3::bigint",
                        TParams().Add(row.id).Add(row.tguid).Add(row.fingerprintId),
                        "tag set " + std::to_string(row.id));
            added += inserted;
        };
        sink.vote = [&](const TVoteRow& row) {
            ++report.votes;
            if (std::string why; !check.Vote(row, why))
                return skip(report.skippedVotes, why);
            const int64_t inserted =
                lease
                    ->Run("INSERT INTO voters(fingerprint_id, voter, tagset_id, time) "
                          "VALUES($1::bigint, $2::text, $3::bigint, $4::bigint) "
                          "ON CONFLICT DO NOTHING RETURNING fingerprint_id",
                          TParams()
                              .Add(row.fingerprintId)
                              .Add(row.voter)
                              .Add(row.tagSetId)
                              .Add(row.time))
                    .Rows();
            // A vote the database has stays as it is: its voter may have voted anew since the
            // first copy.
            added += inserted;
        };
        sink.rating = [&](const TRatingRow& row) {
            ++report.ratings;
            if (std::string why; !check.Rating(row, why))
                return skip(report.skippedRatings, why);
            // As with votes: a rating the database has stays as it is.
            added +=
                lease
                    ->Run("INSERT INTO ratings(tagset_id, voter, rating, time) "
                          "VALUES($1::bigint, $2::text, $3::bigint, $4::bigint) "
                          "ON CONFLICT DO NOTHING RETURNING tagset_id",
                          TParams().Add(row.tagSetId).Add(row.voter).Add(row.rating).Add(row.time))
                    .Rows();
        };
        sink.observation = [&](const TObservationRow& row) {
            ++report.observations;
            if (std::string why; !check.Observation(row, why))
                return skip(report.skippedObservations, why);
            const int64_t inserted =
                lease
                    ->Run("INSERT INTO observations(id, time, function, fingerprint_id, "
                          "tagset_id, title, artist, album, track, year, genre, bpm, "
                          "synpos, record) VALUES($1::bigint, $2::bigint, $3::text, "
                          "$4::bigint, $5::bigint, $6::text, $7::text, $8::text, "
                          "$9::bigint, $10::bigint, $11::text, $12::bigint, $13::bigint, "
                          "$14::bytea) ON CONFLICT DO NOTHING RETURNING id",
                          TParams()
                              .Add(row.id)
                              .Add(row.time)
                              .Add(row.function)
                              .Add(row.fingerprintId)
                              .Add(row.tagSetId)
                              .Add(row.title)
                              .Add(row.artist)
                              .Add(row.album)
                              .Add(row.track)
                              .Add(row.year)
                              .Add(row.genre)
                              .Add(row.bpm)
                              .Add(row.synpos)
                              .Add(row.record))
                    .Rows();
            if (inserted == 0)
                SameRow(
                    *lease,
                    "SELECT 1 FROM observations WHERE id = $1::bigint AND time = $2::bigint AND "
                    "function = $3::text AND fingerprint_id = $4::bigint",
                    TParams().Add(row.id).Add(row.time).Add(row.function).Add(row.fingerprintId),
                    "observation " + std::to_string(row.id));
            added += inserted;
        };
        sink.chromaprint = [&](int64_t fingerprintId, const std::vector<uint8_t>& bytes) {
            RChromaprint print;
            // Only a second fingerprint a request could have stored, of a title copied.
            if (!ChromaprintFromBytes(bytes, print) ||
                lease->Run("SELECT 1 FROM fingerprints WHERE id = $1::bigint",
                           TParams().Add(fingerprintId))
                        .Rows() == 0)
                return;
            if (KeepChromaprintWith(*lease, fingerprintId, ChromaprintToBytes(print),
                                    ChromaprintIndexTerms(print))) {
                LogChange(*lease, TChangeKind::Chromaprint, fingerprintId);
                ++added;
            }
        };
        sink.demand = [&](const TDemandRow& row) {
            ++report.demand;
            if (std::string why; !check.Demand(row, why))
                return skip(report.skippedDemand, why);
            // A day the database counted already stays as it is, as votes do.
            added += lease
                         ->Run("INSERT INTO demand(fingerprint_id, day, asks) "
                               "VALUES($1::bigint, $2::bigint, $3::bigint) "
                               "ON CONFLICT DO NOTHING RETURNING fingerprint_id",
                               TParams().Add(row.fingerprintId).Add(row.day).Add(row.asks))
                         .Rows();
        };
        source(sink);
        // The sequences continue behind the copied identifiers.
        for (const char* sql : {"SELECT setval(pg_get_serial_sequence('fingerprints', 'id'), "
                                "greatest((SELECT max(id) FROM fingerprints), 1))",
                                "SELECT setval(pg_get_serial_sequence('tagsets', 'id'), "
                                "greatest((SELECT max(id) FROM tagsets), 1))",
                                "SELECT setval(pg_get_serial_sequence('observations', 'id'), "
                                "greatest((SELECT max(id) FROM observations), 1))"})
            lease->Run(sql);
        transaction.Commit();
        return report;
    }

private:
    // A connection of the pool for one call; a broken one is dropped instead of returned. A call
    // waits for a free connection no longer than a statement may take; while the server has just
    // failed to answer, calls fail at once rather than queue up behind it.
    class TLease {
    public:
        explicit TLease(TPostgresServiceStore& store) : fStore(store) {
            std::unique_lock lock(store.fPoolLock);
            const auto now = TClock::now();
            if (now < store.fSilentUntil)
                throw EServiceStoreError("PostgreSQL unreachable a moment ago: " + store.fSilence,
                                         true);
            if (!store.fPoolFree.wait_until(lock, now + store.fTimeouts.statement, [&store] {
                    return !store.fIdle.empty() || store.fOpen < kMostConnections;
                }))
                throw EServiceStoreError("PostgreSQL: every connection busy for " +
                                             std::to_string(store.fTimeouts.statement.count()) +
                                             " ms",
                                         true);
            if (!store.fIdle.empty()) {
                fConnection = std::move(store.fIdle.back());
                store.fIdle.pop_back();
                return;
            }
            ++store.fOpen;
            lock.unlock();
            try {
                fConnection = std::make_unique<TConnection>(store.fConnectionText, store.fShownName,
                                                            store.fSecrets, store.fTimeouts);
            } catch (const EServiceStoreError& failure) {
                lock.lock();
                --store.fOpen;
                store.NoteSilence(failure);
                store.fPoolFree.notify_one();
                throw;
            } catch (...) {
                lock.lock();
                --store.fOpen;
                store.fPoolFree.notify_one();
                throw;
            }
        }
        ~TLease() {
            std::lock_guard lock(fStore.fPoolLock);
            if (fConnection->Unanswered())
                fStore.NoteSilence(
                    EServiceStoreError("a statement was not answered in time", true));
            if (fConnection->Broken())
                --fStore.fOpen;
            else
                fStore.fIdle.push_back(std::move(fConnection));
            fStore.fPoolFree.notify_one();
        }
        TLease(const TLease&) = delete;
        TLease& operator=(const TLease&) = delete;
        TConnection* operator->() { return fConnection.get(); }
        TConnection& operator*() { return *fConnection; }

    private:
        TPostgresServiceStore& fStore;
        std::unique_ptr<TConnection> fConnection;
    };

    // Under fPoolLock: a failure to reach the server makes the next second's calls fail at once.
    void NoteSilence(const EServiceStoreError& failure) {
        if (!failure.Unavailable())
            return;
        fSilentUntil = TClock::now() + std::chrono::seconds(1);
        fSilence = failure.what();
    }

    // BEGIN ... COMMIT on one connection, rolled back unless committed.
    class TTransaction {
    public:
        explicit TTransaction(TConnection& connection) : fConnection(connection) {
            fConnection.Execute("BEGIN");
        }
        ~TTransaction() {
            if (!fDone && !fConnection.Broken()) {
                try {
                    fConnection.Execute("ROLLBACK");
                } catch (const EServiceStoreError&) {
                }
            }
        }
        void Commit() {
            fConnection.Execute("COMMIT");
            fDone = true;
        }

    private:
        TConnection& fConnection;
        bool fDone = false;
    };

    // A row the database already has must be the row copied before, not one of another
    // community: anything else ends the copy (and its transaction) unchanged.
    static void SameRow(TConnection& connection, const char* sql, const TParams& params,
                        const std::string& what) {
        if (connection.Run(sql, params).Rows() == 0)
            throw EServiceStoreError("the database holds another community (" + what +
                                     " differs); nothing was copied");
    }

    // Row `row` of "SELECT id, fguid, typ, revision, p1, p2 FROM fingerprints".
    static TStoredFingerprint StoredFingerprintOf(const TResult& found, int row) {
        TStoredFingerprint stored;
        stored.id = found.Int(row, 0);
        stored.fguid = found.Text(row, 1);
        const std::string typ = found.Text(row, 2);
        stored.revision = static_cast<uint8_t>(found.Int(row, 3));
        stored.afp.typ = typ.empty() ? u' ' : static_cast<char16_t>(typ[0]);
        stored.afp.p1 = found.Bytes(row, 4);
        stored.afp.p2 = found.Bytes(row, 5);
        stored.afp.loaded = true;
        return stored;
    }

    // In pages, so that a large community never sits in memory twice (as a result and as rows).
    static void LoadWith(TConnection& connection, int64_t afterId,
                         const std::function<void(const TStoredFingerprint&)>& each) {
        constexpr int64_t kPage = 5000;
        TStoredFingerprint stored;
        for (;;) {
            const TResult found = connection.Run(
                "SELECT id, fguid, typ, revision, p1, p2 FROM fingerprints WHERE id > $1::bigint "
                "ORDER BY id LIMIT $2::bigint",
                TParams().Add(afterId).Add(kPage));
            for (int row = 0; row < found.Rows(); ++row) {
                stored = StoredFingerprintOf(found, row);
                each(stored);
                afterId = stored.id;
            }
            if (found.Rows() < kPage)
                return;
        }
    }

    static std::vector<TChange> ChangesWith(TConnection& connection, int64_t after, int64_t most) {
        const TResult found = connection.Run(
            "SELECT c.position, c.kind::bigint, f.id, f.fguid, f.typ, f.revision, "
            "CASE WHEN c.kind = 1 THEN f.p1 ELSE ''::bytea END, "
            "CASE WHEN c.kind = 1 THEN f.p2 ELSE ''::bytea END FROM changes c "
            "JOIN fingerprints f ON f.id = c.fingerprint_id WHERE c.position > $1::bigint "
            "ORDER BY c.position LIMIT $2::bigint",
            TParams().Add(after).Add(most));
        std::vector<TChange> changes(static_cast<std::size_t>(found.Rows()));
        for (int row = 0; row < found.Rows(); ++row) {
            TChange& change = changes[static_cast<std::size_t>(row)];
            change.position = found.Int(row, 0);
            change.kind =
                found.Int(row, 1) == 1 ? TChangeKind::Fingerprint : TChangeKind::Chromaprint;
            TStoredFingerprint& stored = change.fingerprint;
            stored.id = found.Int(row, 2);
            stored.fguid = found.Text(row, 3);
            const std::string typ = found.Text(row, 4);
            stored.revision = static_cast<uint8_t>(found.Int(row, 5));
            stored.afp.typ = typ.empty() ? u' ' : static_cast<char16_t>(typ[0]);
            stored.afp.p1 = found.Bytes(row, 6);
            stored.afp.p2 = found.Bytes(row, 7);
            stored.afp.loaded = true;
        }
        return changes;
    }

    // Held to the end of the caller's transaction. A reader must never see a position while a
    // smaller one can still commit (it would go on past it for good): with one writer at a time
    // from position to commit, positions are committed in their order, and whatever a reader
    // sees is a complete beginning of the log. Reading up to the oldest open transaction instead
    // would need no lock but a reader that waits on every long transaction; only new titles and
    // their second fingerprints are logged, so the writers are few and brief.
    static void LockChangeLog(TConnection& connection) {
        connection.Run("SELECT pg_advisory_xact_lock($1::integer, $2::integer)",
                       TParams().Add(int64_t{kLockClass}).Add(int64_t{kChangeLogLock}));
    }

    // Within the caller's transaction, as late in it as can be: the log's lock is held from here
    // to the commit.
    static void LogChange(TConnection& connection, TChangeKind kind, int64_t fingerprintId) {
        LockChangeLog(connection);
        connection.Run("INSERT INTO changes(kind, fingerprint_id) VALUES($1::smallint, $2::bigint)",
                       TParams().Add(int64_t{static_cast<uint8_t>(kind)}).Add(fingerprintId));
    }

    // Within the caller's transaction: the print unless the title has one, then its terms.
    static bool KeepChromaprintWith(TConnection& connection, int64_t fingerprintId,
                                    const std::vector<uint8_t>& bytes,
                                    const std::vector<uint32_t>& terms) {
        if (connection
                .Run("INSERT INTO chromaprints(fingerprint_id, print) VALUES($1::bigint, "
                     "$2::bytea) ON CONFLICT DO NOTHING RETURNING fingerprint_id",
                     TParams().Add(fingerprintId).Add(bytes))
                .Rows() == 0)
            return false;
        connection.Run("INSERT INTO chromaprint_terms(term, fingerprint_id) SELECT DISTINCT "
                       "unnest($1::integer[]), $2::bigint ON CONFLICT DO NOTHING",
                       TParams().Add(ChromaprintTermList(terms, '{', '}')).Add(fingerprintId));
        return true;
    }

    static int64_t Vote(TConnection& connection, int64_t fingerprintId, const TServiceTags& tags,
                        const std::string& voter) {
        if (voter.empty())
            throw EServiceStoreError("vote without a voter");
        // Votes on one title wait for each other (the title's row is locked before any tag set),
        // so that a voter's vote moves atomically and two moves never lock tag sets crosswise.
        // Not a key lock: rows that merely refer to the title are not held up.
        connection.Run("SELECT 1 FROM fingerprints WHERE id = $1::bigint FOR NO KEY UPDATE",
                       TParams().Add(fingerprintId));
        const int64_t now = ServiceNowMilliseconds();
        const TResult voted = connection.Run(
            "INSERT INTO tagsets(fingerprint_id, tguid, title, artist, album, track, year, genre, "
            "bpm, synpos, votes, rating, created) VALUES($1::bigint, $2::text, $3::text, "
            "$4::text, $5::text, $6::bigint, $7::bigint, $8::text, $9::bigint, $10::bigint, 0, "
            "0, $11::bigint) ON CONFLICT(fingerprint_id, textkey, track, year, bpm, synpos) "
            "DO UPDATE SET votes = tagsets.votes RETURNING id",
            TParams().Add(fingerprintId).Add(NewServiceIdentifier()).AddTags(tags).Add(now));
        if (voted.Rows() != 1)
            throw EServiceStoreError("vote: no tag set");
        const int64_t id = voted.Int(0, 0);
        const TResult earlier = connection.Run(
            "SELECT tagset_id FROM voters WHERE fingerprint_id = $1::bigint AND voter = $2::text",
            TParams().Add(fingerprintId).Add(voter));
        if (earlier.Rows() > 0 && earlier.Int(0, 0) == id)
            return id;
        connection.Run("INSERT INTO voters(fingerprint_id, voter, tagset_id, time) "
                       "VALUES($1::bigint, $2::text, $3::bigint, $4::bigint) "
                       "ON CONFLICT(fingerprint_id, voter) DO UPDATE SET tagset_id = "
                       "excluded.tagset_id, time = excluded.time",
                       TParams().Add(fingerprintId).Add(voter).Add(id).Add(now));
        if (earlier.Rows() > 0)
            connection.Run(
                "UPDATE tagsets SET votes = greatest(votes - 1, 0) WHERE id = $1::bigint",
                TParams().Add(earlier.Int(0, 0)));
        connection.Run("UPDATE tagsets SET votes = votes + 1 WHERE id = $1::bigint",
                       TParams().Add(id));
        return id;
    }

    static void ObserveWith(TConnection& connection, int64_t fingerprintId, TTagFunction function,
                            const TServiceTags* tags, std::optional<int64_t> tagSetId,
                            const std::vector<uint8_t>* record) {
        TParams params;
        params.Add(ServiceNowMilliseconds())
            .Add(std::string(ServiceFunctionName(function)))
            .Add(fingerprintId)
            .Add(tagSetId);
        if (tags != nullptr)
            params.AddTags(*tags);
        else
            for (int i = 0; i < 8; ++i)
                params.AddNull();
        if (record != nullptr)
            params.Add(*record);
        else
            params.AddNull();
        connection.Run("INSERT INTO observations(time, function, fingerprint_id, tagset_id, title, "
                       "artist, album, track, year, genre, bpm, synpos, record) "
                       "VALUES($1::bigint, $2::text, $3::bigint, $4::bigint, $5::text, $6::text, "
                       "$7::text, $8::bigint, $9::bigint, $10::text, $11::bigint, $12::bigint, "
                       "$13::bytea)",
                       params);
    }

    // One statement for the whole list, in the order of the titles, so that two lists counted at
    // once never wait for each other crosswise.
    static void CountDemandWith(TConnection& connection, std::vector<int64_t> fingerprintIds) {
        std::sort(fingerprintIds.begin(), fingerprintIds.end());
        std::string list = "{";
        for (std::size_t i = 0; i < fingerprintIds.size(); ++i)
            list += (i > 0 ? "," : "") + std::to_string(fingerprintIds[i]);
        list += "}";
        connection.Run("INSERT INTO demand(fingerprint_id, day, asks) "
                       "SELECT id, $2::bigint, count(*) FROM unnest($1::bigint[]) AS id "
                       "GROUP BY id ORDER BY id "
                       "ON CONFLICT (fingerprint_id, day) DO UPDATE SET asks = demand.asks + "
                       "excluded.asks",
                       TParams().Add(list).Add(ServiceToday()));
    }

    // Enough for every request thread that talks to the database at once to have its own; more
    // would only queue inside the server.
    static constexpr int kMostConnections = 16;

    const std::string fConnectionText;
    const std::string fShownName; // without the password
    const std::vector<std::string> fSecrets;
    const TDatabaseTimeouts fTimeouts;
    std::mutex fPoolLock;
    TClock::time_point fSilentUntil;
    std::string fSilence; // why, for the log
    std::condition_variable fPoolFree;
    std::vector<std::unique_ptr<TConnection>> fIdle;
    int fOpen = 0;
};

} // namespace

std::unique_ptr<TServiceStore> OpenPostgresServiceStore(const std::string& connection,
                                                        const TDatabaseTimeouts& timeouts) {
    return std::make_unique<TPostgresServiceStore>(connection, timeouts);
}

std::string MaskDatabasePassword(const std::string& database) {
    if (database.empty() || database.starts_with("sqlite:"))
        return database;
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(database.c_str(), &error);
    // libpq's complaint may quote the text, password and all: not passed on.
    PQfreemem(error);
    if (options == nullptr)
        return "a database name libpq does not take (not shown: it may hold a password)";
    std::string shown;
    for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
        if (option->val == nullptr)
            continue;
        const bool secret = option->dispchar != nullptr && option->dispchar[0] == '*';
        std::string value = secret ? std::string("***") : std::string(option->val);
        if (value.empty() || value.find_first_of(" \t'\\") != std::string::npos) {
            std::string quoted = "'";
            for (const char c : value)
                quoted += c == '\'' || c == '\\' ? std::string("\\") + c : std::string(1, c);
            value = quoted + "'";
        }
        shown += (shown.empty() ? "" : " ") + std::string(option->keyword) + "=" + value;
    }
    PQconninfoFree(options);
    return shown;
}
