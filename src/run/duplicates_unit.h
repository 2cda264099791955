#pragma once

#include "mediainfo_unit.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TAFPDecoder;
class TAFPStore;

// One file of a group of copies, with what ranks it.
struct RDuplicateMember {
    std::string file;
    RMediaSummary header;     // as kept with the fingerprint
    std::string format;       // "FLAC", "MP3", "Ogg", ... (the format table's name)
    bool lossless = false;    // FLAC, uncompressed WAV, AIFF, APE, WavPack, TTA
    std::int32_t bitrate = 0; // kbit/s; estimated from size and length when no header tells it
    bool bitrateEstimated = false;
    double seconds = 0.0;  // the header's length, else the fingerprint's
    std::int32_t tags = 0; // of title, artist, album, track, year and cover
    bool cover = false;
    std::int64_t modified = 0; // seconds since the epoch
    std::int32_t match = 0; // share of equal values against the group's best member (its own 100)
    // Why it ranks where it does, in the program's language: "FLAC, 16 bit", "MP3 320 kbit/s",
    // "Tags: 5 von 6, Cover".
    std::vector<std::string> reasons;
};

// Files that hold one recording, best first: the one to keep.
struct RDuplicateGroup {
    std::vector<RDuplicateMember> members;
};

// A file that gave no fingerprint, and why (in the program's language).
struct RDuplicateFailure {
    std::string file;
    std::string reason;
};

struct RDuplicateResult {
    std::vector<RDuplicateGroup> groups; // in the order of their best members' names
    std::vector<RDuplicateFailure> failures;
    std::int64_t files = 0;   // searched
    std::int64_t decoded = 0; // fingerprints not found in the store
    bool cancelled = false;   // Cancel came before the end: groups and failures are empty
};

// What the search is doing, for its progress.
enum class TDuplicateStep : std::uint8_t {
    fingerprints, // taking each file's fingerprint (stored or decoded)
    comparing,    // searching each file's copies
    ranking,      // reading the tags of the groups' members
};

// Finds the copies of one recording among files by their sound. Each file's fingerprint and
// header summary come from the fingerprint store (a file is decoded only when its identity is not
// stored, and what is decoded is stored), so that a second search over an unchanged library
// decodes nothing. All fingerprints go into one comparison table; each file's copies are the rows
// its search finds with the identification's pre-test, full comparison and shares (audio 85 %).
// A group is a connected set of such matches, split by length: its members sorted by the length of
// their fingerprints, a new group begins where a file is more than 10 % longer than the shortest
// of the current one, so that an edit is not a copy of the album version. Groups of one file are
// dropped.
//
// Inside a group, best first: lossless before lossy, then the higher bit rate, then more of the
// six tags (title, artist, album, track, year, cover), then the older file (modification time),
// then the name.
class TDuplicateSearch {
public:
    static constexpr double kMostLengthDifference = 0.10;
    static constexpr std::int32_t kTagFields = 6;

    // Called on the searching thread: the step, and files done of total in it.
    using TProgress =
        std::function<void(TDuplicateStep step, std::int64_t done, std::int64_t total)>;

    // The files a search covers: every directory of paths read by the directory scanner (with its
    // sub-directories when subdirectories is set; audio and video files), every other path taken
    // as it is. hints (when given) gets the scanner's hints.
    static std::vector<std::string> CollectFiles(const std::vector<std::string>& paths,
                                                 bool subdirectories,
                                                 std::vector<std::string>* hints = nullptr);

    // Groups the copies among files (see above). decoder decodes what store does not hold; store
    // may be nullptr (everything is decoded). progress may be empty.
    RDuplicateResult Find(const std::vector<std::string>& files, TAFPDecoder& decoder,
                          TAFPStore* store, const TProgress& progress = {});
    // Ends a running Find at its next file; any thread.
    void Cancel() { fCancel.store(true, std::memory_order_relaxed); }

    // Ranks the members of one group (best first) and fills their reasons; match is left alone.
    static void Rank(std::vector<RDuplicateMember>& members);
    // The member's reasons as Rank gives them.
    static std::vector<std::string> Reasons(const RDuplicateMember& member);
    // Whether a file of that format and header holds lossless audio.
    static bool IsLossless(const std::string& format, const RMediaSummary& header);

private:
    std::atomic<bool> fCancel{false};
};
