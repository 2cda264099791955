#pragma once

#include "service_request_unit.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Any failure of the database; the request that met it is refused and its transaction is rolled
// back. Unavailable: the database could not be reached or did not answer in time (as opposed to a
// statement it refused). The text is for the log only: it may name hosts, users and databases.
class EServiceStoreError : public std::runtime_error {
public:
    explicit EServiceStoreError(const std::string& text, bool unavailable = false)
        : std::runtime_error(text), fUnavailable(unavailable) {}
    bool Unavailable() const { return fUnavailable; }

private:
    bool fUnavailable;
};

// How long the PostgreSQL store waits for the server: to connect (the whole start-up of a
// connection) and for each statement. A server that does not answer in time ends the statement
// (and its connection) with an EServiceStoreError that is Unavailable.
struct TDatabaseTimeouts {
    std::chrono::milliseconds connect{5000};
    std::chrono::milliseconds statement{10000};
};

// The service's database: fingerprints with their identifier, kind and both value arrays; tag sets
// per fingerprint with votes and rating; an observation log of the requests that carried tags or
// ratings. Two implementations: SQLite (one process) and PostgreSQL (any number of instances on
// one database). Every method may be called from many threads at once; every statement is
// prepared, outside input only ever goes into parameters. A method returns once its change is
// committed, so an acknowledged request survives the service being killed.
class TServiceStore {
public:
    virtual ~TServiceStore() = default;

    struct TStoredFingerprint {
        int64_t id = 0;
        std::string fguid;
        uint8_t revision = 0;
        RAFP afp;
    };
    // Every fingerprint with an id above afterId, in creation order.
    virtual void LoadFingerprints(int64_t afterId,
                                  const std::function<void(const TStoredFingerprint&)>& each) = 0;
    virtual std::optional<int64_t> FindFingerprint(const std::string& fguid) = 0;
    // One stored fingerprint by its id (none when there is no such id). Reads beside the writer,
    // so that it may be called while a contribution is being matched.
    virtual std::optional<TStoredFingerprint> ReadFingerprint(int64_t id) = 0;
    virtual int64_t FingerprintCount() = 0;

    struct TMatch {
        int64_t id = 0;
        std::string fguid;
    };
    // The change log: every change of what instances keep in memory (a new fingerprint, a title's
    // second fingerprint), written in the same transaction as the change, at increasing positions.
    // Positions are taken in commit order, so a reader that goes on from the last position it
    // applied misses none and repeats none; rolled-back changes leave gaps that stay gaps.
    enum class TChangeKind : uint8_t { Fingerprint = 1, Chromaprint = 2 };
    struct TChange {
        int64_t position = 0;
        TChangeKind kind = TChangeKind::Fingerprint;
        // Its id always; fguid, revision and values for a new fingerprint.
        TStoredFingerprint fingerprint;
    };
    // The changes behind position `after`, in order, at most `most`.
    virtual std::vector<TChange> Changes(int64_t after, int64_t most) = 0;
    // The newest position (0: none yet); every change up to it is committed.
    virtual int64_t ChangeLogEnd() = 0;

    // A contribution, matched and stored as one step for the whole database: the changes behind
    // logPosition (by this or another instance) go to caughtUp in order and logPosition moves on;
    // then match names the fingerprint the contribution belongs to, or none, in which case a new
    // fingerprint is created (and logged). The tags count as the voter's vote unless they are
    // empty; the observation keeps the record as sent. Returns the fingerprint; created tells
    // whether it is new.
    //
    // Votes: each voter (ServiceVoter) has at most one vote per fingerprint. A voter's new vote
    // replaces its earlier one: the vote moves from the old tag set to the new (a tag set's votes
    // count the voters on it, plus the votes cast before voters were kept).
    virtual TMatch Contribute(int64_t& logPosition,
                              const std::function<void(const TChange&)>& caughtUp,
                              const std::function<std::optional<TMatch>()>& match, const RAFP& afp,
                              uint8_t revision, const std::vector<uint8_t>& sentRecord,
                              const TServiceTags& tags, const std::string& voter,
                              bool& created) = 0;
    // A contribution to a stored fingerprint that it is known to match (equal values): the vote and
    // the observation, without the contribution lock, as nothing is created.
    virtual void ContributeTo(int64_t fingerprintId, const std::vector<uint8_t>& sentRecord,
                              const TServiceTags& tags, const std::string& voter) = 0;
    // An update: logged as an observation; with vote (U2) the tags also count as the voter's vote.
    virtual void Observe(int64_t fingerprintId, TTagFunction function, const TServiceTags& tags,
                         bool vote, const std::string& voter) = 0;
    // The second fingerprint of a title, kept with its index terms (and logged) unless the title
    // has one already (one per title is enough). True when it was kept.
    virtual bool KeepChromaprint(int64_t fingerprintId, const RChromaprint& print) = 0;
    struct TChromaprintCandidate {
        int64_t id = 0;
        std::string fguid;
        RChromaprint print;
        int64_t shared = 0; // index terms in common
    };
    // For each list of index terms (sorted, as ChromaprintIndexTerms gives them) the titles whose
    // second fingerprints share the most of them, at most `most` of them, most shared first; an
    // empty list finds none. A whole lookup batch is one call, so that a database server is asked
    // once, not once per entry.
    virtual std::vector<std::vector<TChromaprintCandidate>>
    ChromaprintCandidates(const std::vector<std::vector<uint32_t>>& termLists, int most) = 0;

    // R / D (function): the voter's rating (R +1 confirms, D -1 rejects) of tag set tguid of the
    // fingerprint, logged as an observation. Each voter has at most one rating per tag set: the
    // same rating again changes nothing, the opposite one replaces it (a tag set's rating sums its
    // voters' ratings, plus the ratings cast before voters were kept). False when the fingerprint
    // has no such tag set (nothing changed).
    virtual bool Rate(int64_t fingerprintId, const std::string& tguid, TTagFunction function,
                      const std::string& voter) = 0;
    // The tag set with the most votes + rating; ties go to the older set.
    virtual TConsensus Consensus(int64_t fingerprintId) = 0;

    // Demand: how often each title was asked for, counted per title and day (days since 1970,
    // UTC). An update (U, U2) counts in its own transaction; the titles a lookup found are counted
    // here, one ask each, in one transaction.
    virtual void CountDemand(const std::vector<int64_t>& fingerprintIds) = 0;
    // The published records of the titles asked for on the days sinceDay ... untilDay, most asked
    // for first (ties: the older title), at most `most`, to each in that order. Counts of days
    // before sinceDay are deleted first.
    virtual void DemandedRecords(int64_t sinceDay, int64_t untilDay, int64_t most,
                                 const std::function<void(const std::vector<uint8_t>&)>& each) = 0;

    // Published records of the fingerprints in creation order, from position first on.
    virtual std::vector<std::vector<uint8_t>> PublishedRecords(int64_t first, int64_t count) = 0;
    // Sizes of all published records in creation order.
    virtual std::vector<int64_t> PublishedRecordSizes() = 0;

    // Sums over all tag sets, for checks after load runs.
    struct TTotals {
        int64_t fingerprints = 0;
        int64_t tagSets = 0;
        int64_t votes = 0;
        int64_t rating = 0;
        int64_t observations = 0;
    };
    virtual TTotals Totals() = 0;

    // What the service's home page shows. Read only; costs a pass over the tag sets.
    struct TOverview {
        int64_t fingerprints = 0;
        int64_t titles = 0; // fingerprints with at least one tag set
        int64_t tagSets = 0;
        int64_t votes = 0;
        int64_t ratedTagSets = 0; // tag sets whose rating is not 0
        // The newest tag set: its title and artist as contributed, its time in milliseconds since
        // 1970 (0: none yet).
        std::string newestTitle;
        std::string newestArtist;
        int64_t newestTime = 0;
    };
    virtual TOverview Overview() = 0;
    // Reads the first fingerprint row: throws EServiceStoreError when the database cannot be read.
    virtual void Reachable() = 0;

    // Every row of a community, as a migration copies it. Identifiers and creation times are
    // kept, so the copy publishes the same files and decides ties as the original.
    struct TFingerprintRow {
        int64_t id = 0;
        std::string fguid, typ;
        int64_t revision = 0;
        std::vector<uint8_t> p1, p2, record;
        int64_t created = 0;
    };
    struct TTagSetRow {
        int64_t id = 0, fingerprintId = 0;
        std::string tguid;
        std::string title, artist, album;
        int64_t track = 0, year = 0;
        std::string genre;
        int64_t bpm = 0, synpos = 0, votes = 0, rating = 0, created = 0;
    };
    struct TObservationRow {
        int64_t id = 0, time = 0;
        std::string function;
        int64_t fingerprintId = 0;
        std::optional<int64_t> tagSetId;
        std::optional<std::string> title, artist, album;
        std::optional<int64_t> track, year;
        std::optional<std::string> genre;
        std::optional<int64_t> bpm, synpos;
        std::optional<std::vector<uint8_t>> record;
    };
    // A voter's vote on a title: the tag set it counts for, since when.
    struct TVoteRow {
        int64_t fingerprintId = 0;
        std::string voter;
        int64_t tagSetId = 0;
        int64_t time = 0;
    };
    // A voter's rating of a tag set (+1 or -1), since when.
    struct TRatingRow {
        int64_t tagSetId = 0;
        std::string voter;
        int64_t rating = 0;
        int64_t time = 0;
    };
    // How often a title was asked for on a day (days since 1970, UTC).
    struct TDemandRow {
        int64_t fingerprintId = 0;
        int64_t day = 0;
        int64_t asks = 0;
    };
    // Receives the rows of a community, table by table in id order.
    struct TCommunitySink {
        std::function<void(const TFingerprintRow&)> fingerprint;
        std::function<void(const TTagSetRow&)> tagSet;
        // The voters (after the tag sets; none from a database of a version before them), by
        // fingerprint and voter.
        std::function<void(const TVoteRow&)> vote;
        // The voters' ratings (after the votes; none from a database of a version before them),
        // by tag set and voter.
        std::function<void(const TRatingRow&)> rating;
        std::function<void(const TObservationRow&)> observation;
        // The titles' second fingerprints in their stored form (after the fingerprints).
        std::function<void(int64_t fingerprintId, const std::vector<uint8_t>& print)> chromaprint;
        // The demand counts (last; none from a database of a version before them), by title
        // and day.
        std::function<void(const TDemandRow&)> demand;
    };
    // Hands every row to the sink, one at a time (a community may not fit in memory), as one
    // consistent picture.
    virtual void Export(const TCommunitySink& sink) = 0;
    // What an import reads: hands every row of a community to the sink, as Export does.
    using TCommunitySource = std::function<void(const TCommunitySink&)>;
    // What an import did: rows read from the source, added, and refused by the row check (with
    // the reasons of the first few).
    struct TImportReport {
        int64_t fingerprints = 0, tagSets = 0, votes = 0, ratings = 0, observations = 0,
                demand = 0; // read
        int64_t added = 0;
        int64_t skippedFingerprints = 0, skippedTagSets = 0, skippedVotes = 0, skippedRatings = 0,
                skippedObservations = 0, skippedDemand = 0;
        std::vector<std::string> reasons;
        int64_t Skipped() const {
            return skippedFingerprints + skippedTagSets + skippedVotes + skippedRatings +
                   skippedObservations + skippedDemand;
        }
    };
    // Adds the rows of the source this database lacks (by id), in one transaction; rows it has stay
    // as they are, so importing twice changes nothing. Every row passes the migration's row check
    // (TMigrationCheck) first: a row a contribution could not have made is skipped and counted,
    // as are the rows that refer to it. Rows of another community under the same identifiers end
    // it unchanged. Throws only before the transaction is committed.
    virtual TImportReport Import(const TCommunitySource& source) = 0;
};

// Opens (or creates) the database named by `database`: empty for the SQLite file defaultSqlite,
// "sqlite:PATH", or for PostgreSQL a "postgresql://..." URL or a libpq connection string
// ("host=... dbname=..."). Throws EServiceStoreError (its text never holds a password).
// timeouts apply to PostgreSQL.
//
// SQLite durability: synchronous=NORMAL in WAL mode. A commit has been written into the WAL file
// (through the kernel) before the answer goes out, so an acknowledged request survives the service
// being killed; only a crash of the whole machine may lose the last commits, never the database's
// consistency. syncFull (FULL) adds an fsync per request where power loss matters more. PostgreSQL
// commits as the server is configured (synchronous_commit).
std::unique_ptr<TServiceStore> OpenServiceStore(const std::string& database,
                                                const std::filesystem::path& defaultSqlite,
                                                bool syncFull,
                                                const TDatabaseTimeouts& timeouts = {});
// True when `database` names a PostgreSQL database.
bool IsPostgresDatabase(const std::string& database);
// The database name as it may go into the log. Any name but an SQLite one is read by libpq's own
// parser and shown as the parameters it found, every secret one (the password) as "***", so that
// no spelling of a password slips through; a name libpq does not take is not shown at all (its
// error messages may quote it).
std::string MaskDatabasePassword(const std::string& database);

// Implementations, for OpenServiceStore.
std::unique_ptr<TServiceStore> OpenSqliteServiceStore(const std::string& path, bool syncFull);
// An SQLite database of the service opened read-only, as the source of a migration: nothing in the
// file changes (no tables, no journal mode). Throws EServiceStoreError when the file is no
// database of this service.
std::unique_ptr<TServiceStore> OpenSqliteServiceSource(const std::string& path);
std::unique_ptr<TServiceStore> OpenPostgresServiceStore(const std::string& connection,
                                                        const TDatabaseTimeouts& timeouts);

// Shared by the implementations: the index terms of a second fingerprint as the databases keep
// them (32-bit signed), written as one list literal for a bound parameter: "[1,-2]" (SQLite's
// json_each) or "{1,-2}" (a PostgreSQL array). Only numbers made here go into it.
std::vector<int32_t> ChromaprintStoredTerms(const std::vector<uint32_t>& terms);
std::string ChromaprintTermList(const std::vector<uint32_t>& terms, char open, char close);
std::string ChromaprintTermList(const std::vector<int32_t>& stored, char open, char close);

// The voter a request's vote counts for: the installation's user id, or the client's address (as
// the connection counts it) when the request carries none. Kept as a digest (64 hexadecimal digits)
// so that the database holds neither user ids nor addresses, and the two kinds never coincide.
std::string ServiceVoter(const std::string& userid, const std::string& clientAddress);
bool IsServiceVoter(std::string_view voter);

// Shared by the implementations: the clock of the rows' times, the observation's function name
// and what a rating function (R / D) counts: +1 or -1.
int64_t ServiceNowMilliseconds();
int64_t ServiceToday(); // days since 1970, UTC
const char* ServiceFunctionName(TTagFunction function);
int ServiceRatingOf(TTagFunction function);
