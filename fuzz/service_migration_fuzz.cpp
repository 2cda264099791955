// The migration's row check over rows made of arbitrary bytes: a fingerprint it takes publishes a
// record that reads back as that very fingerprint, and every tag set, vote, rating and observation
// it takes holds only what a contribution could carry and refers only to rows it took.
#include "afpcachebin_unit.h"
#include "fuzz_support.h"
#include "service_migration_unit.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// Half the time the identifier is any string of up to 40 bytes. Otherwise it is exactly
// kIdentifierLength characters, each picked from the 36 digits and capital letters.
std::string Identifier(FuzzedDataProvider& in) {
    // Mostly well-formed, so that the checks behind the identifier are reached.
    if (in.ConsumeBool())
        return in.ConsumeRandomLengthString(40);
    std::string identifier(kIdentifierLength, '0');
    for (char& c : identifier)
        c = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[in.ConsumeIntegralInRange<int>(0, 35)];
    return identifier;
}

// Fills `count` bytes, taking one provider byte each, so a count of 225 costs 225 bytes of input.
std::vector<uint8_t> Values(FuzzedDataProvider& in, std::size_t count) {
    std::vector<uint8_t> values(count);
    for (uint8_t& value : values)
        value = in.ConsumeIntegral<uint8_t>();
    return values;
}

// A record: the one the service would publish for the row (perhaps with a byte changed), or bytes.
std::vector<uint8_t> Record(FuzzedDataProvider& in, const std::string& fguid, uint8_t revision,
                            const RAFP& afp) {
    // Half the time the record is just raw bytes, up to 300 of them, which the check has to refuse
    // or read correctly.
    if (in.ConsumeBool())
        return in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 300));
    std::vector<uint8_t> record;
    // It is built from `revision` and `afp`, not from the row's fields. When `row.revision`,
    // `row.p2` or the byte flip below differ from them, the row and the record disagree.
    try {
        record = PublishedRecord(fguid, revision, afp);
    } catch (const std::length_error&) {
        // When PublishedRecord throws std::length_error, the row carries an empty record.
        return record;
    }
    // The `!record.empty()` test keeps `record.size() - 1` from wrapping below zero.
    if (!record.empty() && in.ConsumeBool())
        record[in.ConsumeIntegralInRange<std::size_t>(0, record.size() - 1)] =
            in.ConsumeIntegral<uint8_t>();
    return record;
}

// Half the time the number falls near the edges of small ranges (-2 to 10001). Otherwise it is any
// int64, which tests the int32 bounds checked below.
int64_t Number(FuzzedDataProvider& in) {
    return in.ConsumeBool() ? in.ConsumeIntegralInRange<int64_t>(-2, 10001)
                            : in.ConsumeIntegral<int64_t>();
}

// Either a short text or one of up to 2100 bytes.
std::string Text(FuzzedDataProvider& in) {
    return in.ConsumeRandomLengthString(in.ConsumeBool() ? 16 : 2100);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    TMigrationCheck check;
    // Rows the check has already taken. Every later taken row must be new in its set and may point
    // only at entries here.
    std::set<int64_t> fingerprints;
    std::map<int64_t, int64_t> tagSets; // id: fingerprint
    std::set<std::pair<int64_t, std::string>> voters;
    std::set<std::pair<int64_t, std::string>> raters; // (tag set, voter)
    std::string why;
    // Each pass draws one row kind. The loop stops when the provider has no bytes left.
    while (in.remaining_bytes() > 0) {
        switch (in.ConsumeIntegralInRange<int>(0, 4)) {
        case 0: {
            TServiceStore::TFingerprintRow row;
            // Ids from -1 to 8 make repeats and negative ids common. A repeated id that is taken
            // again trips the uniqueness Require.
            row.id = in.ConsumeIntegralInRange<int64_t>(-1, 8);
            row.fguid = Identifier(in);
            RAFP afp;
            // The type is 'A' half the time, 'I' a quarter and 'X' a quarter.
            afp.typ = in.ConsumeBool() ? u'A' : (in.ConsumeBool() ? u'I' : u'X');
            // Either 225 values, or any count from 0 to 400.
            const std::size_t count = in.ConsumeBool() ? 225 : in.ConsumeIntegralInRange(0, 400);
            afp.p1 = Values(in, count);
            // Half the time p2 is one value longer than p1, so the lengths differ.
            afp.p2 = Values(in, in.ConsumeBool() ? count : count + 1);
            afp.loaded = true;
            const uint8_t revision =
                in.ConsumeBool() ? uint8_t{'6'} : in.ConsumeIntegral<uint8_t>();
            row.typ = std::string(1, static_cast<char>(afp.typ));
            row.revision = in.ConsumeBool() ? revision : Number(in);
            row.p1 = afp.p1;
            row.p2 = in.ConsumeBool() ? afp.p2 : afp.p1;
            row.record = Record(in, row.fguid, revision, afp);
            if (!check.Fingerprint(row, why)) {
                Require(!why.empty());
                break;
            }
            // A fingerprint id may be taken only once.
            Require(fingerprints.insert(row.id).second);
            // What is taken is published: it must read back as the row.
            std::string readGuid;
            uint8_t readRevision = 0;
            RAFP read;
            // The record comes out of the cache parser, which must give back the row's guid,
            // revision, both value lists and type.
            ParseAfpCacheRecord(row.record, readGuid, readRevision, read);
            Require(read.loaded && readGuid == row.fguid && readRevision == row.revision &&
                    read.p1 == row.p1 && read.p2 == row.p2 && read.typ == afp.typ);
            break;
        }
        case 1: {
            TServiceStore::TTagSetRow row;
            row.id = in.ConsumeIntegralInRange<int64_t>(-1, 8);
            row.fingerprintId = in.ConsumeIntegralInRange<int64_t>(-1, 8);
            row.tguid = Identifier(in);
            row.title = Text(in);
            row.artist = Text(in);
            row.album = Text(in);
            row.genre = Text(in);
            row.track = Number(in);
            row.year = Number(in);
            row.bpm = Number(in);
            row.synpos = Number(in);
            row.votes = Number(in);
            row.rating = Number(in);
            if (!check.TagSet(row, why)) {
                Require(!why.empty());
                break;
            }
            // A taken tag set must point at a fingerprint already taken, and its own id must be
            // new.
            Require(fingerprints.contains(row.fingerprintId) &&
                    tagSets.emplace(row.id, row.fingerprintId).second);
            TWebAPI_Tag tags;
            tags.Title = row.title;
            tags.Artist = row.artist;
            tags.Album = row.album;
            tags.Genre = row.genre;
            // These are checked against the int32 range before the narrowing casts below.
            // Otherwise a wrapped value could slip past UnacceptableTagField.
            for (const int64_t number : {row.track, row.year, row.bpm, row.synpos})
                Require(number >= 0 && number <= INT32_MAX);
            tags.Track = static_cast<int32_t>(row.track);
            tags.Year = static_cast<int32_t>(row.year);
            tags.BPM = static_cast<int32_t>(row.bpm);
            tags.SynPos = static_cast<int32_t>(row.synpos);
            Require(UnacceptableTagField(tags) == nullptr);
            // Votes may not go below zero, but a rating may be any int32.
            Require(row.votes >= 0 && row.votes <= INT32_MAX && row.rating >= INT32_MIN &&
                    row.rating <= INT32_MAX);
            break;
        }
        case 2: {
            TServiceStore::TVoteRow row;
            row.fingerprintId = in.ConsumeIntegralInRange<int64_t>(-1, 8);
            // Mostly a voter as the service makes them, so that the checks behind it are reached.
            row.voter = in.ConsumeBool() ? ServiceVoter(in.ConsumeRandomLengthString(30), "fuzz")
                                         : in.ConsumeRandomLengthString(70);
            row.tagSetId = in.ConsumeIntegralInRange<int64_t>(-1, 8);
            // The time is any int64. None of the checks after a taken row look at it.
            row.time = in.ConsumeIntegral<int64_t>();
            if (!check.Vote(row, why)) {
                Require(!why.empty());
                break;
            }
            Require(IsServiceVoter(row.voter) && fingerprints.contains(row.fingerprintId));
            // The tag set the vote names must exist and belong to the same fingerprint the vote
            // names.
            const auto tagSet = tagSets.find(row.tagSetId);
            Require(tagSet != tagSets.end() && tagSet->second == row.fingerprintId);
            // Each voter may vote only once per fingerprint.
            Require(voters.emplace(row.fingerprintId, row.voter).second);
            break;
        }
        case 3: {
            TServiceStore::TRatingRow row;
            row.tagSetId = in.ConsumeIntegralInRange<int64_t>(-1, 8);
            row.voter = in.ConsumeBool() ? ServiceVoter(in.ConsumeRandomLengthString(30), "fuzz")
                                         : in.ConsumeRandomLengthString(70);
            // Mostly -2 to 2, so that 0, ±1 and ±2 all come up. Only ±1 may be taken.
            row.rating = in.ConsumeBool() ? in.ConsumeIntegralInRange<int64_t>(-2, 2)
                                          : in.ConsumeIntegral<int64_t>();
            row.time = in.ConsumeIntegral<int64_t>();
            if (!check.Rating(row, why)) {
                Require(!why.empty());
                break;
            }
            Require(IsServiceVoter(row.voter) && (row.rating == 1 || row.rating == -1) &&
                    tagSets.contains(row.tagSetId));
            // Each voter may rate a tag set only once.
            Require(raters.emplace(row.tagSetId, row.voter).second);
            break;
        }
        default: {
            TServiceStore::TObservationRow row;
            row.id = in.ConsumeIntegralInRange<int64_t>(-1, 8);
            row.function = in.ConsumeRandomLengthString(3);
            row.fingerprintId = in.ConsumeIntegralInRange<int64_t>(-1, 8);
            // Each optional field is left unset half the time. The checks below apply only to
            // fields that are present.
            if (in.ConsumeBool())
                row.tagSetId = in.ConsumeIntegralInRange<int64_t>(-1, 8);
            if (in.ConsumeBool())
                row.title = Text(in);
            if (in.ConsumeBool())
                row.year = Number(in);
            if (in.ConsumeBool())
                row.record =
                    in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 300));
            if (!check.Observation(row, why)) {
                Require(!why.empty());
                break;
            }
            Require(fingerprints.contains(row.fingerprintId));
            Require(!row.tagSetId || tagSets.contains(*row.tagSetId));
            Require(!row.title || IsAcceptableTagText(*row.title));
            // A taken year stays within 0 to 9999.
            Require(!row.year || (*row.year >= 0 && *row.year <= 9999));
            break;
        }
        }
    }
    return 0;
}
