#pragma once

#include "asf_header_unit.h"
#include "tag_advanced_datahandler_unit.h"
#include "tag_codec_unit.h"
#include "tag_definitions_unit.h"

#include <cstdint>
#include <optional>
#include <string>

// Windows Media attributes of .wma and .wmv files, read and written through our ASF header
// editor.
//
// Mapping (names compared in upper case; strings unless said otherwise):
//   Artist AUTHOR, Title TITLE, genre WM/GENRE, copyright COPYRIGHT (read also WM/PUBLISHER),
//   composer WM/COMPOSER, comment DESCRIPTION, url WM/AUTHORURL, bpm WM/BEATSPERMINUTE (read also
//   WM/BPM), encoder WM/ENCODEDBY, orgartist WM/ORIGINALARTIST, Album WM/ALBUMTITLE, Year WM/YEAR,
//   Track WM/TRACKNUMBER (32-bit number), v_rating WM/SHAREDUSERRATING (32-bit number 1, 25, 50,
//   75, 99 for 1 to 5 stars), v_rating and v_groups the private RATING text
//   "QUELMOR¡" + rating + "¡" + groups.
// Every other attribute is kept in the unmapped items as display text.
//
// A save changes only the attributes of the fields the user changed (compared with the values as
// loaded): those the reader took into such a field (all of them, aliases such as WM/Publisher
// included) are replaced by the field's new value, or deleted when it is empty. Everything else
// stays as stored, every value of it (several Author attributes, for example), and so does an
// attribute the reader left in the unmapped items (a foreign Rating text; a WM/TrackNumber stored
// as text, until a new track number takes its place). The rating attributes are written only for
// a rating (the RATING text also for groups).

inline constexpr const char* kWmaRatingMarker = "QUELMOR\u00A1";

// The private RATING text for a rating and groups.
std::string WmaRatingText(std::int32_t rating, const std::string& groups);

// Rating and groups from a RATING text; nothing when it is not the private text (fewer than 9
// characters or not beginning with "QUELMOR"). The rating is set only when character 8 is a
// digit; the groups are characters 10 on.
struct RWmaRating {
    std::optional<std::int32_t> rating;
    std::string groups;
};
std::optional<RWmaRating> ParseWmaRatingText(const std::string& text);

// An attribute's value as display text: numbers in decimal (BITRATE as kBit, FILESIZE as MB with
// the decimal separator, DURATION as m:ss or h:mm:ss), booleans "Ja"/"Nein", strings as text,
// binary values and GUIDs empty.
std::string WmaValueText(const RAsfAttribute& attribute, char decimalSeparator);

class TAdvancedWMA : public ITagCodec {
public:
    using ITagCodec::ITagCodec;

    // Reads every attribute of the file (tagtyp tt_wma). False, Error ending in
    // " (loadfromfile_wma Verarbeitung)", when the file cannot be read or its header is broken.
    bool Load(const std::string& filename, bool readbinaryobjects) override;
    bool Writes() const override { return true; }
    bool RemovalResetsValues() const override { return true; }
    // Writes the fields the user changed; keintag deletes every attribute the reader takes into a
    // field instead. Through a temporary file: on failure nothing is written and Error is
    // TagNotSavedText of the failure. A file whose attributes stay as they are is not written.
    void Write(TTagFileSave& save, const RTagSaveRequest& request) override;

private:
    void ApplyAttribute(const RAsfAttribute& attribute, char decimalSeparator);

    TAsfMetadataEditor fWMMetadataEditor;
};
