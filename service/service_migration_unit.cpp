/*
 * Checks each row copied from a source database against what a contribution through the service
 * could have made. TMigrationCheck remembers the ids of the fingerprints and tag sets it took and
 * the voter pairs it saw, so a later row is refused when it refers to something not taken or
 * repeats a voter; fingerprints must therefore come before tag sets, and tag sets before the
 * votes, ratings and observations naming them. Every refusal writes a reason that begins with the
 * row's kind and id, through Refuse, so each check ends in a single return.
 */
#include "service_migration_unit.h"

#include "afpcachebin_unit.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <optional>

namespace {

bool Refuse(std::string& why, std::string text) {
    why = std::move(text);
    return false;
}

// The eight tag fields as a contribution carries them (title, artist, album, genre; track, year,
// BPM, sync position): texts without control characters, numbers from 0 up to what their tag
// holds. Unset fields (observations of ratings) pass. why starts with id.
struct TTagFields {
    // Null for a field the row does not give; only the given fields are checked.
    const std::string* texts[4];
    std::optional<int64_t> numbers[4];
};

bool CheckTags(const TTagFields& fields, const std::string& id, std::string& why) {
    // Both name tables follow the field order of TTagFields, so index i names field i.
    static constexpr const char* kTextNames[4] = {"TITLE", "ARTIST", "ALBUM", "GENRE"};
    static constexpr const char* kNumberNames[4] = {"TRACK", "YEAR", "BPM", "SYNPOS"};
    for (int i = 0; i < 4; ++i)
        if (fields.texts[i] != nullptr && !IsAcceptableTagText(*fields.texts[i]))
            return Refuse(why, id + kTextNames[i] +
                                   " is no tag text (control characters, not UTF-8 or too long)");
    for (int i = 0; i < 4; ++i) {
        if (!fields.numbers[i])
            continue;
        // The highest value of each number comes from kWireTagFields by element name; a name not
        // found there refuses the row as an out-of-range value does.
        const TWireTagField* field = nullptr;
        for (const TWireTagField& candidate : kWireTagFields)
            if (std::string_view(candidate.element) == kNumberNames[i])
                field = &candidate;
        const int64_t value = *fields.numbers[i];
        if (field == nullptr || value < 0 || value > field->highest)
            return Refuse(why, id + kNumberNames[i] + " is out of range");
    }
    return true;
}

// Id("tag set", 7) gives "tag set 7: ", so a reason reads "tag set 7: votes out of range".
std::string Id(const char* what, int64_t id) {
    return std::string(what) + " " + std::to_string(id) + ": ";
}

} // namespace

bool TMigrationCheck::Fingerprint(const TServiceStore::TFingerprintRow& row, std::string& why) {
    const std::string id = Id("fingerprint", row.id);
    // Ids of 0 and below are refused, as are ids seen before, so the first row with an id is taken
    // and later ones are reported.
    if (row.id <= 0)
        return Refuse(why, id + "no identifier");
    if (!IsServiceIdentifier(row.fguid))
        return Refuse(why, id + "FGUID is not an identifier");
    if (fFingerprints.contains(row.id))
        return Refuse(why, id + "given twice");
    // The published record must be one a client takes, the very record the service would have
    // made of this fingerprint: checked as a contribution is, then compared field by field.
    RAFP afp;
    uint8_t revision = 0;
    TRequestError error;
    // The stored record is parsed as a contribution would be, into afp and its revision; the row's
    // own columns are then compared with it.
    if (!ValidateContributedRecord(row.record, afp, revision, error))
        return Refuse(why, id + "record: " + error.reason);
    // typ must be one byte, widened as unsigned so that a byte above 127 compares as 128 to 255
    // with the char16_t kind, not as a negative value.
    if (row.typ.size() != 1 ||
        static_cast<char16_t>(static_cast<unsigned char>(row.typ[0])) != afp.typ)
        return Refuse(why, id + "kind differs from its record");
    if (row.revision != revision)
        return Refuse(why, id + "revision differs from its record");
    if (row.p1 != afp.p1 || row.p2 != afp.p2)
        return Refuse(why, id + "values differ from its record");
    // Rebuilding the published record from the FGUID, the revision and the parsed data and
    // requiring the same bytes ties the record to this row's FGUID.
    if (PublishedRecord(row.fguid, revision, afp) != row.record)
        return Refuse(why, id + "record does not carry its FGUID");
    // The id is remembered only on success, so rows referring to a refused fingerprint are refused
    // in turn.
    fFingerprints.insert(row.id);
    return true;
}

bool TMigrationCheck::TagSet(const TServiceStore::TTagSetRow& row, std::string& why) {
    const std::string id = Id("tag set", row.id);
    if (row.id <= 0)
        return Refuse(why, id + "no identifier");
    if (!IsServiceIdentifier(row.tguid))
        return Refuse(why, id + "TGUID is not an identifier");
    if (fTagSets.contains(row.id))
        return Refuse(why, id + "given twice");
    if (!fFingerprints.contains(row.fingerprintId))
        return Refuse(why, id + "its fingerprint is not copied");
    // All four texts of a tag set are checked, since each is given as a pointer to the row's
    // field.
    const TTagFields fields{{&row.title, &row.artist, &row.album, &row.genre},
                            {row.track, row.year, row.bpm, row.synpos}};
    if (!CheckTags(fields, id, why))
        return false;
    // One vote per contribution, one step per rating: what 32 bits count, so that no sum over a
    // community leaves the database's numbers.
    if (row.votes < 0 || row.votes > INT32_MAX)
        return Refuse(why, id + "votes out of range");
    if (row.rating < INT32_MIN || row.rating > INT32_MAX)
        return Refuse(why, id + "rating out of range");
    // The fingerprint is kept with the id so that Vote can check that a vote's tag set belongs to
    // the fingerprint voted on.
    fTagSets.emplace(row.id, row.fingerprintId);
    return true;
}

bool TMigrationCheck::Observation(const TServiceStore::TObservationRow& row, std::string& why) {
    const std::string id = Id("observation", row.id);
    if (row.id <= 0)
        return Refuse(why, id + "no identifier");
    // function must equal one of these names exactly, by case-sensitive string comparison.
    static constexpr const char* kFunctions[] = {"A", "U", "U2", "T", "R", "D"};
    if (std::none_of(std::begin(kFunctions), std::end(kFunctions),
                     [&row](const char* name) { return row.function == name; }))
        return Refuse(why, id + "unknown function");
    if (!fFingerprints.contains(row.fingerprintId))
        return Refuse(why, id + "its fingerprint is not copied");
    // An observation may name no tag set; when it names one, that one must have been taken.
    if (row.tagSetId && !fTagSets.contains(*row.tagSetId))
        return Refuse(why, id + "its tag set is not copied");
    // Absent texts become null pointers, which CheckTags lets pass.
    const TTagFields fields{{row.title ? &*row.title : nullptr, row.artist ? &*row.artist : nullptr,
                             row.album ? &*row.album : nullptr, row.genre ? &*row.genre : nullptr},
                            {row.track, row.year, row.bpm, row.synpos}};
    if (!CheckTags(fields, id, why))
        return false;
    // A record, when present, only has to validate as a contribution; unlike a fingerprint's, it
    // is not compared with other columns.
    if (row.record) {
        RAFP afp;
        uint8_t revision = 0;
        TRequestError error;
        if (!ValidateContributedRecord(*row.record, afp, revision, error))
            return Refuse(why, id + "record: " + error.reason);
    }
    return true;
}

bool TMigrationCheck::Vote(const TServiceStore::TVoteRow& row, std::string& why) {
    // A vote row is named by its fingerprint in reasons.
    const std::string id = Id("vote on fingerprint", row.fingerprintId);
    if (!IsServiceVoter(row.voter))
        return Refuse(why, id + "voter is not a voter digest");
    if (!fFingerprints.contains(row.fingerprintId))
        return Refuse(why, id + "its fingerprint is not copied");
    const auto tagSet = fTagSets.find(row.tagSetId);
    if (tagSet == fTagSets.end())
        return Refuse(why, id + "its tag set is not copied");
    if (tagSet->second != row.fingerprintId)
        return Refuse(why, id + "its tag set belongs to another fingerprint");
    // emplace fails for a pair already present, so a second vote of one voter on one fingerprint
    // is refused even for another tag set.
    if (!fVoters.emplace(row.fingerprintId, row.voter).second)
        return Refuse(why, id + "voter given twice");
    return true;
}

bool TMigrationCheck::Demand(const TServiceStore::TDemandRow& row, std::string& why) {
    const std::string id = Id("demand of fingerprint", row.fingerprintId);
    if (!fFingerprints.contains(row.fingerprintId))
        return Refuse(why, id + "its fingerprint is not copied");
    // A day of this calendar's years 1970-9999; asks are counted one at a time in 32 bits.
    if (row.day < 0 || row.day > 2932896)
        return Refuse(why, id + "day out of range");
    // 0 asks is refused: a demand row stands for one ask or more.
    if (row.asks < 1 || row.asks > INT32_MAX)
        return Refuse(why, id + "asks out of range");
    return true;
}

bool TMigrationCheck::Rating(const TServiceStore::TRatingRow& row, std::string& why) {
    const std::string id = Id("rating of tag set", row.tagSetId);
    if (!IsServiceVoter(row.voter))
        return Refuse(why, id + "voter is not a voter digest");
    if (row.rating != 1 && row.rating != -1)
        return Refuse(why, id + "rating is neither +1 nor -1");
    if (!fTagSets.contains(row.tagSetId))
        return Refuse(why, id + "its tag set is not copied");
    // The pair is per tag set, so a voter may rate many tag sets, each once.
    if (!fRaters.emplace(row.tagSetId, row.voter).second)
        return Refuse(why, id + "voter given twice");
    return true;
}
