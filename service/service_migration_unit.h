#pragma once

// The check a migration applies to every row it copies from another database: a row is taken only
// when a contribution through the service could have made it, so that a broken or forged source
// cannot publish a record every client fails on or counts the database cannot add up. Pure (no
// store, no network), so that a fuzzer can drive it.

#include "service_store_unit.h"

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

class TMigrationCheck {
public:
    // Each returns false with the reason when the row is refused. Rows are checked in the order a
    // source gives them (fingerprints, tag sets, votes, ratings, observations); a row that refers
    // to a refused or unknown fingerprint or tag set is refused too.
    bool Fingerprint(const TServiceStore::TFingerprintRow& row, std::string& why);
    bool TagSet(const TServiceStore::TTagSetRow& row, std::string& why);
    bool Observation(const TServiceStore::TObservationRow& row, std::string& why);
    // A vote: a voter as the service keeps them, once per fingerprint, for a tag set taken of
    // that very fingerprint.
    bool Vote(const TServiceStore::TVoteRow& row, std::string& why);
    // A rating: +1 or -1 of a voter as the service keeps them, once per tag set taken.
    bool Rating(const TServiceStore::TRatingRow& row, std::string& why);
    bool Demand(const TServiceStore::TDemandRow& row, std::string& why);

private:
    std::unordered_set<int64_t> fFingerprints;         // ids taken
    std::unordered_map<int64_t, int64_t> fTagSets;     // ids taken: their fingerprint
    std::set<std::pair<int64_t, std::string>> fVoters; // (fingerprint, voter) taken
    std::set<std::pair<int64_t, std::string>> fRaters; // (tag set, voter) taken
};
