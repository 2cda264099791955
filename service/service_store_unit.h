#pragma once

#include "service_request_unit.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// Any failure of the database; the request that met it is answered with 500 and its transaction is
// rolled back.
class EServiceStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The service's SQLite database (WAL): fingerprints with their identifier, kind and both value
// arrays; tag sets per fingerprint with votes and rating; an observation log of the requests that
// carried tags or ratings. One connection, used under one lock; every statement is prepared once.
//
// Durability: synchronous=NORMAL in WAL mode. A commit has been written into the WAL file (through
// the kernel) before the answer goes out, so an acknowledged request survives the service being
// killed; only a crash of the whole machine may lose the last commits, never the database's
// consistency. FULL would add an fsync per request and cap the request rate at the disk's flush
// rate; the --sync-full option chooses it where power loss matters more.
class TServiceStore {
public:
    TServiceStore();
    ~TServiceStore();
    TServiceStore(const TServiceStore&) = delete;
    TServiceStore& operator=(const TServiceStore&) = delete;

    // Opens (or creates) the database file. Throws EServiceStoreError.
    void Open(const std::string& path, bool syncFull);

    struct TStoredFingerprint {
        int64_t id = 0;
        std::string fguid;
        uint8_t revision = 0;
        RAFP afp;
    };
    // Every fingerprint in creation order.
    void LoadFingerprints(const std::function<void(const TStoredFingerprint&)>& each);
    std::optional<int64_t> FindFingerprint(const std::string& fguid);
    std::string FingerprintGuid(int64_t fingerprintId);
    int64_t FingerprintCount();

    // A contribution (one transaction): a new fingerprint when fingerprintId is empty (its
    // identifier newFguid), the tags as a vote unless they are empty, and the observation with the
    // record as sent. Returns the fingerprint's id.
    int64_t Contribute(std::optional<int64_t> fingerprintId, const std::string& newFguid,
                       const RAFP& afp, uint8_t revision, const std::vector<uint8_t>& sentRecord,
                       const TServiceTags& tags);
    // An update: logged as an observation; with vote (U2) the tags also count as a vote.
    void Observe(int64_t fingerprintId, TTagFunction function, const TServiceTags& tags, bool vote);
    // R / D: delta added to the rating of tag set tguid of the fingerprint. False when the
    // fingerprint has no such tag set (nothing changed).
    bool Rate(int64_t fingerprintId, const std::string& tguid, TTagFunction function, int delta);
    // The tag set with the most votes + rating; ties go to the older set.
    TConsensus Consensus(int64_t fingerprintId);

    // Published records of the fingerprints in creation order, from position first on.
    std::vector<std::vector<uint8_t>> PublishedRecords(int64_t first, int64_t count);
    // Sizes of all published records in creation order.
    std::vector<int64_t> PublishedRecordSizes();

    // Sums over all tag sets, for checks after load runs.
    struct TTotals {
        int64_t fingerprints = 0;
        int64_t tagSets = 0;
        int64_t votes = 0;
        int64_t rating = 0;
        int64_t observations = 0;
    };
    TTotals Totals();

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
    TOverview Overview();
    // Reads the first fingerprint row: throws EServiceStoreError when the database cannot be read.
    void Reachable();

private:
    class TStatement;
    class TTransaction;

    int64_t VoteLocked(int64_t fingerprintId, const TServiceTags& tags);
    void ObserveLocked(int64_t fingerprintId, TTagFunction function, const TServiceTags* tags,
                       std::optional<int64_t> tagSetId, const std::vector<uint8_t>* record);
    void Execute(const char* sql);
    TStatement& Prepared(const char* sql);

    std::mutex fLock;
    sqlite3* fDb = nullptr;
    std::vector<std::pair<const char*, std::unique_ptr<TStatement>>> fStatements;
};
