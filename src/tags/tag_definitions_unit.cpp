/*
 * Turns tag format codes and picture type codes into display text, and trims the common text
 * fields. TagTypeText builds the editor's label from the format's display name, its version and
 * its size scaled to bytes, kB or MB. The decimal separator is either passed in or, in the short
 * overload, taken from the user's locale through UserDecimalSeparator, which works it out once per
 * run. CoverTypeDescription maps APIC picture types through a fixed table, and TrimTagTexts
 * applies TrimTagText to thirteen fields of the common set; v_groups is not among them.
 */
#include "tag_definitions_unit.h"
#include "textutil_unit.h"

#include <array>
#include <cstdio>
#include <locale>
#include <stdexcept>

// The return after the switch covers any byte value outside the enumerators, since the enum is
// stored as one byte; such a value still yields "tt_unsupported".
const char* TagTypeName(RTagtyp tagtyp) {
    switch (tagtyp) {
    case tt_unsupported:
        return "tt_unsupported";
    case tt_id3v1:
        return "tt_id3v1";
    case tt_id3v2:
        return "tt_id3v2";
    case tt_vorbis:
        return "tt_vorbis";
    case tt_flac:
        return "tt_flac";
    case tt_wma:
        return "tt_wma";
    case tt_midi:
        return "tt_midi";
    case tt_wav:
        return "tt_wav";
    case tt_mp4:
        return "tt_mp4";
    }
    return "tt_unsupported";
}

namespace {
// Gives nullptr for tt_unsupported and for any value outside the enumerators, and TagTypeText
// turns that into "-".
const char* TagFormatDisplayName(RTagtyp tagtyp) {
    switch (tagtyp) {
    case tt_id3v1:
        return "ID3v1";
    case tt_id3v2:
        return "ID3v2";
    case tt_vorbis:
        return "Vorbis";
    case tt_flac:
        return "Flac";
    case tt_wma:
        return "WMA";
    case tt_midi:
        return "MIDI";
    case tt_wav:
        return "WAV";
    case tt_mp4:
        return "MP4";
    case tt_unsupported:
        break;
    }
    return nullptr;
}

// value with two decimals and the given separator.
std::string FormatTwoDecimals(double value, char decimalSeparator) {
    return FixedDecimal(value, 2, decimalSeparator);
}

} // namespace

// The lambda runs only at the first call, and the language makes the static's initialisation
// happen once even when threads race to it.
char UserDecimalSeparator() {
    // Building the user's locale costs more than reading a whole tag, and the environment that
    // names it does not change while the program runs: asked once.
    static const char separator = [] {
        try {
            // std::locale("") builds the locale the environment names; decimal_point then gives
            // that locale's separator, for example ',' in a German locale.
            return std::use_facet<std::numpunct<char>>(std::locale("")).decimal_point();
        } catch (const std::runtime_error&) {
            return '.'; // the environment names a locale the system does not have
        }
    }();
    return separator;
}

// Version 0 or less and size 0 or less add nothing. Example with '.': 1536 bytes gives 1536 / 1024
// = 1.5 kB shown with two decimals, so "ID3v2.4 (1.50 kB)".
std::string TagTypeText(RTagtyp tagtyp, int tagvers, std::int64_t tagsize, char decimalSeparator) {
    const char* name = TagFormatDisplayName(tagtyp);
    if (name == nullptr)
        return "-";
    std::string text = name;
    if (tagvers > 0)
        text += "." + std::to_string(tagvers);
    if (tagsize > 0) {
        constexpr std::int64_t kKiB = 1024;
        constexpr std::int64_t kMiB = 1024 * 1024;
        // The kB branch runs up to and including 1,048,576 bytes, because kMiB + 1 is exclusive;
        // exactly one MiB therefore reads as 1024 kB with two decimals, not as 1 MB.
        if (tagsize <= kKiB)
            text += " (" + std::to_string(tagsize) + " Bytes)";
        else if (tagsize < kMiB + 1)
            text += " (" +
                    FormatTwoDecimals(static_cast<double>(tagsize) / kKiB, decimalSeparator) +
                    " kB)";
        else
            text += " (" +
                    FormatTwoDecimals(static_cast<double>(tagsize) / kMiB, decimalSeparator) +
                    " MB)";
    }
    return text;
}

// The locale lookup costs only the first call of the run; after that UserDecimalSeparator returns
// its stored value.
std::string TagTypeText(RTagtyp tagtyp, int tagvers, std::int64_t tagsize) {
    return TagTypeText(tagtyp, tagvers, tagsize, UserDecimalSeparator());
}

// A type byte from 0 to 20 (kCoverTypeMax) indexes the 21 entries one to one; any higher byte,
// kCoverTypeReleased (255) among them, reads "Other".
std::string CoverTypeDescription(std::uint8_t coverType) {
    static constexpr std::array<const char*, kCoverTypeMax + 1> kDescriptions = {
        "Other",
        "32x32 pixels file icon",
        "Other file icon",
        "Cover (front)",
        "Cover (back)",
        "Leaflet page",
        "Media (e.g. label side of CD)",
        "Lead artist/lead performer/soloist",
        "Artist/performer",
        "Conductor",
        "Band/Orchestra",
        "Composer",
        "Lyricist/text writer",
        "Recording Location",
        "During recording",
        "During performance",
        "Movie/video screen capture",
        "A bright coloured fish",
        "Illustration",
        "Band/artist logotype",
        "Publisher/Studio logotype"};
    return coverType <= kCoverTypeMax ? kDescriptions[coverType] : "Other";
}

std::string TrimTagText(std::string_view text) {
    return TrimSpaceAndControls(text);
}

// Pointers to members let one loop trim each listed field in place; v_groups and the two number
// fields are not in the list and stay as they are.
void TrimTagTexts(RAdvancedTags& tags) {
    for (std::string* field : {&tags.Track, &tags.Title, &tags.Artist, &tags.Album, &tags.Year,
                               &tags.genre, &tags.comment, &tags.orgartist, &tags.composer,
                               &tags.url, &tags.copyright, &tags.encoder, &tags.bpm})
        *field = TrimTagText(*field);
}
