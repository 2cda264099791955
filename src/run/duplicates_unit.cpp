/*
 * Finds files that hold copies of one recording and ranks the copies in each set. Find
 * fingerprints each file and loads each accepted fingerprint into a TAFPComp table, keeping its
 * rows list in the same order, so a row number names the same file in both. It then searches each
 * row for matches, joins matching rows in a union-find, and splits each connected set by
 * fingerprint length. Each remaining group is described by format, length, bitrate and tags,
 * ranked, and scored against its best copy. A cancel flag is checked before each file, row and
 * member, and progress is reported through an optional callback in three steps.
 */
#include "duplicates_unit.h"

#include "afpcomp_unit.h"
#include "afpdecode_unit.h"
#include "afpidentify_unit.h"
#include "afpstore_unit.h"
#include "filetype_unit.h"
#include "mediaformat_unit.h"
#include "subdirectory_engine_unit.h"
#include "tag_advanced_datahandler_unit.h"
#include "tag_advanced_unit.h"
#include "tag_simple_unit.h"
#include "translate_unit.h"
#include "webapi_unit.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numeric>
#include <optional>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>

namespace {

// One file whose fingerprint is in the comparison table; its row is its place in the list.
struct RFingerprinted {
    std::string file;
    RMediaSummary header;
    std::size_t values = 0; // of the fingerprint: its length, alike in every copy's format
};

// The connected sets of the matches.
class TUnionFind {
public:
    // Every row starts as its own set, pointing to itself.
    explicit TUnionFind(std::size_t n) : fParent(n) {
        std::iota(fParent.begin(), fParent.end(), std::size_t{0});
    }
    std::size_t Root(std::size_t at) {
        // Path halving: each step points the row at its grandparent, so later searches over the
        // same chain are shorter.
        while (fParent[at] != at) {
            fParent[at] = fParent[fParent[at]];
            at = fParent[at];
        }
        return at;
    }
    void Join(std::size_t a, std::size_t b) {
        const std::size_t ra = Root(a);
        const std::size_t rb = Root(b);
        // The lower root always becomes the parent, so every set's root is its lowest row; Find
        // relies on this to index sets by root.
        if (ra != rb)
            fParent[std::max(ra, rb)] = std::min(ra, rb);
    }

private:
    // Parent row of each row; a root is its own parent.
    std::vector<std::size_t> fParent;
};

// The tags that rank a member: the file's values as the identification reads them (the ID3v1
// tag's overridden by the extended tag's), and whether the extended tag holds a cover.
void ReadTagFields(RDuplicateMember& member) {
    TSimpleTag simple;
    TAdvancedTag advanced;
    simple.loadfromfile(member.file);
    advanced.loadfromfile(member.file, true); // covers are binary objects
    TWebAPI_Tag values;
    // The tag record is prepared before BuildLocalTag fills it from both tags.
    TWebAPI::getAFPTag_Pepare(values);
    TAFPIdentify::BuildLocalTag(simple, advanced, values);
    // A cover counts only when the extended tag is present and holds at least one.
    member.cover = advanced.TagPresent() && !advanced.Covers().empty();
    // BuildLocalTag takes no blank text.
    member.tags = !values.Title.empty() + !values.Artist.empty() + !values.Album.empty() +
                  (values.Track > 0) + (values.Year > 0) + member.cover;
}

// A fingerprint holds one value per quarter second of the audio after its quiet start, without
// the windows dropped at both ends.
double FingerprintSeconds(std::size_t values) {
    // The dropped windows are added back at both ends, so 400 values give 100 s plus half a second
    // for each dropped window.
    return static_cast<double>(values + 2 * TAFPDecoder::kDroppedWindows) / 4.0;
}

// Parts of one connected set whose lengths lie within the allowed difference: sorted by length,
// a part ends before the first file more than 10 % longer than the part's shortest. The lengths
// are the fingerprints': a header's length counts the quiet start that a fingerprint leaves out,
// and Ogg has no header reader.
std::vector<std::vector<std::size_t>> SplitByLength(std::vector<std::size_t> rows,
                                                    const std::vector<RFingerprinted>& files) {
    // Ties in length sort by name, so the parts do not depend on the input order.
    std::sort(rows.begin(), rows.end(), [&](std::size_t a, std::size_t b) {
        return std::tie(files[a].values, files[a].file) < std::tie(files[b].values, files[b].file);
    });
    std::vector<std::vector<std::size_t>> parts;
    for (const std::size_t row : rows) {
        // Rows arrive sorted by length, so a part's front is its shortest.
        const auto shortest =
            static_cast<double>(parts.empty() ? 0 : files[parts.back().front()].values);
        // Each file is measured against the part's shortest, not its neighbour, so a chain of
        // slowly growing lengths still splits. With a limit of 0.1 and lengths 100, 105 and 111,
        // 105 joins 100's part, while 111 exceeds 110 and starts a new part.
        if (parts.empty() || static_cast<double>(files[row].values) >
                                 shortest * (1.0 + TDuplicateSearch::kMostLengthDifference))
            parts.emplace_back();
        parts.back().push_back(row);
    }
    return parts;
}

} // namespace

// A FLAC header or a lossless container name is enough; WAV is decided by the header's format tag.
bool TDuplicateSearch::IsLossless(const std::string& format, const RMediaSummary& header) {
    if (header.format == HIF_FLAC || format == "FLAC" || format == "AIFF" || format == "APE" ||
        format == "WV" || format == "TTA")
        return true;
    // WAV: integer or float PCM, as such or in the extensible form; every other format tag is
    // a codec.
    return header.format == HIF_WAV &&
           (header.details == "WAV format 1" || header.details == "WAV format 3" ||
            header.details == "WAV format 65534");
}

std::vector<std::string> TDuplicateSearch::Reasons(const RDuplicateMember& member) {
    std::vector<std::string> reasons;
    const std::string format = member.format.empty() ? tr_("unbekanntes Format") : member.format;
    // Only the first matching quality line is used: bit depth for lossless, then estimated
    // bitrate, then VBR, then plain bitrate, then the bare format.
    if (member.lossless && member.header.bitsPerSample > 0)
        reasons.push_back(
            FormatText(tr_("%s, %d bit"), {format, std::to_string(member.header.bitsPerSample)}));
    else if (member.bitrate > 0 && member.bitrateEstimated)
        reasons.push_back(
            FormatText(tr_("%s ca. %d kbit/s"), {format, std::to_string(member.bitrate)}));
    else if (member.bitrate > 0 && member.header.vbr)
        reasons.push_back(
            FormatText(tr_("%s %d kbit/s (VBR)"), {format, std::to_string(member.bitrate)}));
    else if (member.bitrate > 0)
        reasons.push_back(
            FormatText(tr_("%s %d kbit/s"), {format, std::to_string(member.bitrate)}));
    else
        reasons.push_back(format);
    const std::string tags = std::to_string(member.tags);
    // The count out of 6 matches the six fields that ReadTagFields adds up.
    reasons.push_back(member.cover ? FormatText(tr_("Tags: %d von 6, Cover"), {tags})
                                   : FormatText(tr_("Tags: %d von 6"), {tags}));
    return reasons;
}

void TDuplicateSearch::Rank(std::vector<RDuplicateMember>& members) {
    // Lossless sorts first, then higher bitrate, more tags, the older modification time, and the
    // path as the final tie-break, so the order is fully determined.
    std::sort(members.begin(), members.end(),
              [](const RDuplicateMember& a, const RDuplicateMember& b) {
                  // Each key so that the better value sorts first.
                  return std::make_tuple(!a.lossless, -a.bitrate, -a.tags, a.modified,
                                         std::string_view(a.file)) <
                         std::make_tuple(!b.lossless, -b.bitrate, -b.tags, b.modified,
                                         std::string_view(b.file));
              });
    for (RDuplicateMember& member : members)
        member.reasons = Reasons(member);
}

std::vector<std::string> TDuplicateSearch::CollectFiles(const std::vector<std::string>& paths,
                                                        bool subdirectories,
                                                        std::vector<std::string>* hints) {
    std::vector<std::string> files;
    // Directory scans keep only names with the audio and video extensions.
    const std::string filter = ExtListAudio + ExtListVideo;
    Tsubdirectory scanner;
    for (const std::string& path : paths) {
        std::error_code error;
        const std::string absolute = std::filesystem::absolute(path, error).string();
        // A path that is not a directory, including one that does not exist, goes straight into
        // the list; Find reports the missing ones.
        if (!std::filesystem::is_directory(path, error)) {
            files.push_back(absolute);
            continue;
        }
        // Only the found-files grid's first column is read, and blank rows are skipped.
        scanner.Leseverzeichnis(absolute, filter, subdirectories, false, false);
        TdynGrid& found = scanner.sd_dateien();
        for (int32_t row = 0; row < found.rowcount(); ++row) {
            const std::string& file = found.getcellRaw(0, row);
            if (file.find_first_not_of(" \t") != std::string::npos)
                files.push_back(file);
        }
        // The scanner's log messages are passed on only when the caller asks for them.
        if (hints != nullptr)
            hints->insert(hints->end(), scanner.Log().begin(), scanner.Log().end());
    }
    // A file given twice (as itself and inside its directory) is one file.
    std::sort(files.begin(), files.end());
    // Sorting first lets unique remove every repeat of an equal path string.
    files.erase(std::unique(files.begin(), files.end()), files.end());
    return files;
}

RDuplicateResult TDuplicateSearch::Find(const std::vector<std::string>& files, TAFPDecoder& decoder,
                                        TAFPStore* store, const TProgress& progress) {
    RDuplicateResult result;
    result.files = static_cast<std::int64_t>(files.size());
    // The callback is optional; counts are widened to its signed type.
    const auto report = [&](TDuplicateStep step, std::size_t done, std::size_t total) {
        if (progress)
            progress(step, static_cast<std::int64_t>(done), static_cast<std::int64_t>(total));
    };
    // A cancel discards every partial group and failure, keeping only the file count and the flag.
    const auto cancelled = [&] {
        if (!fCancel.load(std::memory_order_relaxed))
            return false;
        result = RDuplicateResult{};
        result.files = static_cast<std::int64_t>(files.size());
        result.cancelled = true;
        return true;
    };

    TAFPComp comp;
    std::vector<RFingerprinted> rows;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (cancelled())
            return result;
        report(TDuplicateStep::fingerprints, i, files.size());
        const std::string& file = files[i];
        std::error_code error;
        // The error code keeps a missing or unreadable path from throwing; it is recorded as not
        // found.
        if (!std::filesystem::is_regular_file(file, error)) {
            result.failures.push_back({file, tr_("Datei nicht gefunden")});
            continue;
        }
        // MIDI holds no recording; a picture's fingerprint is no copy of a track.
        if (const RMediaFormat& format = MediaFormatOf(file);
            format.decode == RDecodeRoute::never || format.decode == RDecodeRoute::image)
            continue;
        RAFP afp;
        RFingerprinted entry{file, {}, 0};
        bool decoded = false;
        std::string failure;
        const bool ok = TAFPIdentify::FileFingerprint(file, decoder, store, afp, &entry.header,
                                                      &decoded, nullptr, &failure);
        // The count rises for each file whose fingerprint needed a decode.
        result.decoded += decoded;
        if (!ok) {
            result.failures.push_back(
                {file, TAFPIdentify::ResultReason(resultCantGenerateAFP, file, decoder, failure)});
            continue;
        }
        // Only a loaded audio fingerprint with both parts filled is compared; anything else is a
        // failure.
        if (!afp.loaded || afp.typ != u'A' || afp.p1.empty() || afp.p2.empty()) {
            result.failures.push_back(
                {file, TAFPIdentify::ResultReason(resultAFPError, file, decoder, failure)});
            continue;
        }
        entry.values = afp.p1.size();
        // The file is loaded and appended to rows in the same step, so table row and list index
        // stay equal.
        comp.afpload(-1, afp);
        rows.push_back(std::move(entry));
    }
    report(TDuplicateStep::fingerprints, files.size(), files.size());
    // The table is marked complete before any search runs.
    comp.MarkLoaded();

    // Each file's search finds its copies; the pre-test keeps it from comparing all in full.
    TUnionFind sets(rows.size());
    for (std::size_t row = 0; row < rows.size(); ++row) {
        if (cancelled())
            return result;
        report(TDuplicateStep::comparing, row, rows.size());
        const auto own = static_cast<int32_t>(row);
        // The searched row is locked during its search and unlocked on every exit; an exception is
        // rethrown only after unlocking.
        comp.afpLockRow(own);
        std::vector<TAFPSearchMatch> matches;
        try {
            matches = comp.afpsearchall(own);
        } catch (...) {
            comp.afpUnlockRow(own);
            throw;
        }
        comp.afpUnlockRow(own);
        // Every match joins both rows, so copies linked through a third file land in one set.
        for (const TAFPSearchMatch& match : matches)
            sets.Join(row, static_cast<std::size_t>(match.row));
    }
    report(TDuplicateStep::comparing, rows.size(), rows.size());

    // Since roots are the lowest rows, indexing by root stays in range.
    std::vector<std::vector<std::size_t>> connected(rows.size());
    for (std::size_t row = 0; row < rows.size(); ++row)
        connected[sets.Root(row)].push_back(row);
    std::vector<std::vector<std::size_t>> groups;
    // Single files, whether alone in a set or alone in a length part, are never reported as
    // groups.
    for (std::vector<std::size_t>& set : connected)
        if (set.size() > 1)
            for (std::vector<std::size_t>& part : SplitByLength(std::move(set), rows))
                if (part.size() > 1)
                    groups.push_back(std::move(part));

    std::size_t membersDone = 0;
    std::size_t membersTotal = 0;
    // The total covers all members of all groups, so ranking progress runs once across every
    // group.
    for (const auto& group : groups)
        membersTotal += group.size();
    for (const std::vector<std::size_t>& group : groups) {
        // A copy without a length in its header (Ogg, the external decoder's formats) has the
        // length of the copies with one; their recording is the same.
        double headerSeconds = 0.0;
        int withHeader = 0;
        for (const std::size_t row : group)
            if (rows[row].header.seconds > 0) {
                headerSeconds += rows[row].header.seconds;
                ++withHeader;
            }
        std::vector<RDuplicateMember> members;
        std::vector<std::pair<std::string, std::size_t>> rowOf;
        for (const std::size_t row : group) {
            if (cancelled())
                return result;
            report(TDuplicateStep::ranking, membersDone++, membersTotal);
            const RFingerprinted& entry = rows[row];
            RDuplicateMember member;
            member.file = entry.file;
            member.header = entry.header;
            member.format = std::string(MediaFormatOf(entry.file).name);
            member.lossless = IsLossless(member.format, entry.header);
            // For copies of 180 s and 182 s plus one without a header length, the third gets 181
            // s; with no header length in the group, the fingerprint length is used.
            member.seconds = entry.header.seconds > 0 ? entry.header.seconds
                             : withHeader > 0         ? headerSeconds / withHeader
                                                      : FingerprintSeconds(entry.values);
            member.bitrate = entry.header.bitrate;
            const std::optional<RFileIdentity> identity = FIO_fileidentity(entry.file);
            if (identity)
                member.modified = identity->modifiedSeconds;
            // Without a header reader: the average over the file.
            if (member.bitrate <= 0 && identity && member.seconds > 0) {
                member.bitrate = static_cast<std::int32_t>(std::nearbyint(
                    static_cast<double>(identity->size) * 8.0 / 1000.0 / member.seconds));
                member.bitrateEstimated = member.bitrate > 0;
            }
            ReadTagFields(member);
            // Rank reorders the members, so each file's table row is kept separately.
            rowOf.emplace_back(member.file, row);
            members.push_back(std::move(member));
        }
        Rank(members);
        // Every member's file was added to rowOf, so the search always finds it.
        const auto rowOfFile = [&](const std::string& file) {
            return static_cast<int32_t>(
                std::find_if(rowOf.begin(), rowOf.end(), [&](const auto& r) {
                    return r.first == file;
                })->second);
        };
        // After Rank the front member is the best copy; it scores 100 against itself.
        const int32_t best = rowOfFile(members.front().file);
        for (RDuplicateMember& member : members) {
            const int32_t row = rowOfFile(member.file);
            if (row == best) {
                member.match = 100;
                continue;
            }
            std::string info1;
            std::string info2;
            int32_t offset = 0;
            // The comparison writes its match share into the member; the info texts and offset are
            // not used.
            comp.afpcomp(best, row, false, false, TAFPComp::kMinShareAudio,
                         TAFPComp::kMinShareImage, info1, info2, offset, member.match);
        }
        result.groups.push_back({std::move(members)});
    }
    report(TDuplicateStep::ranking, membersTotal, membersTotal);
    // Groups are ordered by their best copy's path.
    std::sort(result.groups.begin(), result.groups.end(),
              [](const RDuplicateGroup& a, const RDuplicateGroup& b) {
                  return a.members.front().file < b.members.front().file;
              });
    return result;
}
