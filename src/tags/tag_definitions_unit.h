#pragma once

#include "unicode_def_unit.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Types every tag format shares: the format enumeration, the common field set, the items a reader
// could not map (kept for display and written back), embedded pictures and the progress callback.

// The tag format; stored as one byte, the order is fixed.
enum RTagtyp : std::uint8_t {
    tt_unsupported = 0, // no tag read (also the state after a reset)
    tt_id3v1 = 1,
    tt_id3v2 = 2,
    tt_vorbis = 3, // Vorbis comment in an Ogg file
    tt_flac = 4,   // Vorbis comment in a FLAC file
    tt_wma = 5,
    tt_midi = 6,
    tt_wav = 7, // RIFF INFO list
    tt_mp4 = 8  // iTunes items of an MP4 file
};

// "tt_unsupported" ... "tt_mp4": the enumerator's own name (machine-readable output).
const char* TagTypeName(RTagtyp tagtyp);

// Display name of a tag for the tag editor: "-" for tt_unsupported; otherwise "ID3v1", "ID3v2",
// "Vorbis", "Flac", "WMA", "MIDI", "WAV" or "MP4", then "." + version when above 0, then the size
// when above 0: " (n Bytes)" up to 1024 bytes, " (x,xx kB)" below 1,048,577, " (x,xx MB)" above.
// The decimal separator is the user's (German: comma), so a 1280-byte ID3v2.3 tag is "ID3v2.3 (1,25
// kB)".
std::string TagTypeText(RTagtyp tagtyp, int tagvers, std::int64_t tagsize, char decimalSeparator);
// The same with the decimal separator of the user's locale (environment; "." when unknown).
std::string TagTypeText(RTagtyp tagtyp, int tagvers, std::int64_t tagsize);
// The decimal separator of the user's locale (environment at the first call; "." when unknown).
char UserDecimalSeparator();

// The ID3v1 field set.
struct RSimpleTags {
    std::string Track{};
    std::string Title{};
    std::string Artist{};
    std::string Album{};
    std::string Year{};
    std::string genre{};
    std::string comment{};

    bool operator==(const RSimpleTags&) const = default;
};

// The program's common field set. Everything is text, so what a tag holds survives unchanged
// (track "3/12", year "1999-05"); only the rating and the sync position are numbers.
struct RAdvancedTags {
    std::string Track{};
    std::string Title{};
    std::string Artist{};
    std::string Album{};
    std::string Year{};
    std::string genre{}; // a name; ID3 genre references are resolved when read
    std::string comment{};
    std::string orgartist{};
    std::string composer{};
    std::string url{};
    std::string copyright{};
    std::string encoder{};
    std::string bpm{};
    std::string v_groups{};      // the user's group names, separated by "/"
    std::int32_t v_rating = 0;   // 0 none, 1 to 5 stars
    std::int32_t v_synchpos = 0; // milliseconds (ID3v2 POSS); 0 none

    bool operator==(const RAdvancedTags&) const = default;
};

// The text fields by the names users and the change journal know them.
template <typename TTags> struct TTextField {
    const char* name;
    std::string TTags::*member;
};

// The field table (tag_fields_unit.h) lists them: kSharedTextFields, kMoreAdvancedTextFields.

// One tag item the reader did not map onto the common fields.
struct RAdvancedRawTag {
    RTagtyp frametype = tt_unsupported;       // format the item came from
    std::string framename{};                  // frame id or field name
    TBytes frameflags{};                      // flag bytes as stored (ID3v2: 2 bytes)
    bool frameiscompressedorencryped = false; // its value cannot be interpreted
    TBytes framewertraw{};                    // raw contents
    std::string framewertString{};            // contents as text, where the format gives one
    std::int32_t DebugFrameOffset = 0;        // offset inside the tag, for display
    std::int32_t DebugFrameLen = 0;           // length, for display

    bool operator==(const RAdvancedRawTag&) const = default;
};
using RAdvancedRawTags = std::vector<RAdvancedRawTag>;

// Picture types of the ID3v2 APIC frame.
inline constexpr std::uint8_t kCoverTypeDefault = 3;    // "Cover (front)", offered for a new cover
inline constexpr std::uint8_t kCoverTypeMax = 20;       // above: described as "Other"
inline constexpr std::uint8_t kCoverTypeReleased = 255; // marks a released entry

// "Other", "32x32 pixels file icon", ... "Publisher/Studio logotype"; "Other" above 20.
std::string CoverTypeDescription(std::uint8_t coverType);

// One embedded picture.
struct RCover {
    std::uint8_t CoverType = kCoverTypeDefault;
    std::string CoverTypeText{};    // CoverTypeDescription(CoverType)
    TBytes CoverStream{};           // the picture file's bytes
    std::string CoverMime{};        // for example "image/jpeg"; may be empty
    std::string CoverDescription{}; // the picture's own description, written back as read

    bool operator==(const RCover&) const = default;
};
using RCovers = std::vector<RCover>;

// Progress of a tag operation: ges = total bytes, done = bytes done, inf = what is being done.
// May be empty; every caller checks before calling.
using PcbTagUserProcess =
    std::function<void(std::int64_t ges, std::int64_t done, const std::string& inf)>;

// The text without leading and trailing spaces and control characters (every character up to
// U+0020, the zero padding of fixed fields included). Every format trims its values with it.
std::string TrimTagText(std::string_view text);
// Trims every text field of tags so (what a writer does before it writes them).
void TrimTagTexts(RAdvancedTags& tags);
