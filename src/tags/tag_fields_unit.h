#pragma once

#include "mediaformat_unit.h"
#include "tag_definitions_unit.h"
#include "translate_unit.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

// The tag fields as data: one row per field with every name it goes by (the model's, the wire's,
// the label users read) and where each format keeps it. Codecs, the wire documents, the change
// journal and the accept path all look a field up here, so a field is named once.

enum class TTagField : std::uint8_t {
    Track,
    Title,
    Artist,
    Album,
    Year,
    Genre,
    Comment,
    OrigArtist,
    Composer,
    Url,
    Copyright,
    Encoder,
    Bpm,
    Groups,
    Rating,
    SynchPos,
};
inline constexpr std::size_t kTagFieldCount = 16;

// What a field's values are, for editing and checking.
enum class TTagFieldKind : std::uint8_t {
    Text,
    Number,   // digits as text in tags, an integer on the wire; range 1..highest
    Track,    // a number as stored, perhaps with the total (3/12); its number on the wire
    Year,     // a year as stored (1999, 1999-05); its number on the wire
    Genre,    // a genre name (ID3 references are resolved when read)
    Groups,   // the user's group names, separated by "/"
    Rating,   // 0 none, 1 to 5 stars
    Position, // milliseconds, 0 none
};

// Track, year and BPM are kept in tags as text of at most four digits (ID3v2 TYER holds exactly
// four; no album, box set or tempo needs more); a synchronisation position is any count of
// milliseconds.
inline constexpr std::int32_t kMostTagDigitsValue = 9999;

struct RTagFieldInfo {
    TTagField field;
    const char* name;  // in the change journal, the command line and JSON output
    const char* wire;  // element in the service's documents; "" when not sent
    const char* label; // German, marked for translation; shown through TagFieldLabel
    TTagFieldKind kind;
    std::int32_t highest; // number kinds: the highest value (0 or less always means none)
    std::string RAdvancedTags::*text;    // text fields
    std::int32_t RAdvancedTags::*number; // rating and position
    std::string RSimpleTags::*id3v1;     // the ID3v1 slot; nullptr when ID3v1 has none
    // Where each format keeps it; "" where the format cannot hold it.
    const char* id3v2;  // frame id (version 2.3; 2.4 keeps the year in TDRC)
    const char* vorbis; // comment name
    const char* asf;    // attribute name as Windows spells it
    const char* mp4;    // item key (Latin-1, "\251" is the copyright sign)
    const char* riff;   // INFO chunk id
};

// In the order of the common field set.
inline constexpr std::array<RTagFieldInfo, kTagFieldCount> kTagFields = {{
    {TTagField::Track, "Track", "TRACK", trNoop_("TrackNr"), TTagFieldKind::Track,
     kMostTagDigitsValue, &RAdvancedTags::Track, nullptr, &RSimpleTags::Track, "TRCK",
     "TRACKNUMBER", "WM/TrackNumber", "trkn", "ITRK"},
    {TTagField::Title, "Title", "TITLE", trNoop_("Titel"), TTagFieldKind::Text, 0,
     &RAdvancedTags::Title, nullptr, &RSimpleTags::Title, "TIT2", "TITLE", "Title", "\251nam",
     "INAM"},
    {TTagField::Artist, "Artist", "ARTIST", trNoop_("Künstler"), TTagFieldKind::Text, 0,
     &RAdvancedTags::Artist, nullptr, &RSimpleTags::Artist, "TPE1", "ARTIST", "Author", "\251ART",
     "IART"},
    {TTagField::Album, "Album", "ALBUM", trNoop_("Album"), TTagFieldKind::Text, 0,
     &RAdvancedTags::Album, nullptr, &RSimpleTags::Album, "TALB", "ALBUM", "WM/AlbumTitle",
     "\251alb", "IALB"},
    {TTagField::Year, "Year", "YEAR", trNoop_("Jahr"), TTagFieldKind::Year, kMostTagDigitsValue,
     &RAdvancedTags::Year, nullptr, &RSimpleTags::Year, "TYER", "DATE", "WM/Year", "\251day",
     "IYER"},
    {TTagField::Genre, "genre", "GENRE", trNoop_("Genre"), TTagFieldKind::Genre, 0,
     &RAdvancedTags::genre, nullptr, &RSimpleTags::genre, "TCON", "GENRE", "WM/Genre", "\251gen",
     "IGNR"},
    {TTagField::Comment, "comment", "", trNoop_("Kommentar"), TTagFieldKind::Text, 0,
     &RAdvancedTags::comment, nullptr, &RSimpleTags::comment, "COMM", "COMMENT", "Description",
     "\251cmt", "ICMT"},
    {TTagField::OrigArtist, "orgartist", "", trNoop_("Originalkünstler"), TTagFieldKind::Text, 0,
     &RAdvancedTags::orgartist, nullptr, nullptr, "TOPE", "PERFORMER", "WM/OriginalArtist",
     "----:com.apple.iTunes:PERFORMER", ""},
    {TTagField::Composer, "composer", "", trNoop_("Komponist"), TTagFieldKind::Text, 0,
     &RAdvancedTags::composer, nullptr, nullptr, "TCOM", "COMPOSER", "WM/Composer", "\251wrt",
     "ICOM"},
    {TTagField::Url, "url", "", trNoop_("URL"), TTagFieldKind::Text, 0, &RAdvancedTags::url,
     nullptr, nullptr, "WOAR", "", "WM/AuthorURL", "", "IURL"},
    {TTagField::Copyright, "copyright", "", trNoop_("Copyright"), TTagFieldKind::Text, 0,
     &RAdvancedTags::copyright, nullptr, nullptr, "TCOP", "COPYRIGHT", "Copyright", "cprt", "BCPR"},
    {TTagField::Encoder, "encoder", "", trNoop_("Encoder"), TTagFieldKind::Text, 0,
     &RAdvancedTags::encoder, nullptr, nullptr, "TENC", "ENCODER", "WM/EncodedBy", "\251too",
     "ISFT"},
    {TTagField::Bpm, "bpm", "BPM", trNoop_("BPM"), TTagFieldKind::Number, kMostTagDigitsValue,
     &RAdvancedTags::bpm, nullptr, nullptr, "TBPM", "BPM", "WM/BeatsPerMinute", "tmpo", "IPBM"},
    // Rating and groups travel together in our private data (ID3v2 PRIV, the WMA attribute
    // Rating); ID3v2 also keeps the rating in POPM for other players.
    {TTagField::Groups, "v_groups", "", trNoop_("Gruppen"), TTagFieldKind::Groups, 0,
     &RAdvancedTags::v_groups, nullptr, nullptr, "PRIV", "", "Rating", "", ""},
    {TTagField::Rating, "v_rating", "", trNoop_("Bewertung"), TTagFieldKind::Rating, 5, nullptr,
     &RAdvancedTags::v_rating, nullptr, "POPM", "", "Rating", "", ""},
    {TTagField::SynchPos, "v_synchpos", "SYNPOS", trNoop_("Synchronposition"),
     TTagFieldKind::Position, INT32_MAX, nullptr, &RAdvancedTags::v_synchpos, nullptr, "POSS", "",
     "", "", ""},
}};

constexpr const RTagFieldInfo& TagFieldInfo(TTagField field) {
    return kTagFields[static_cast<std::size_t>(field)];
}

// The field's label in the language the texts are shown in ("Künstler", or "Artist" in English);
// every window that names a field takes it from here.
std::string TagFieldLabel(TTagField field);

// Whether the extended tag of a file of the format keeps the field (rating and groups only where
// the format keeps a rating).
bool FormatHoldsTagField(const RMediaFormat& format, TTagField field);

// The field of a model name ("Title", "genre", "v_rating"); nullptr for none.
const RTagFieldInfo* TagFieldNamed(std::string_view name);

// A set of fields, for choosing which ones an action takes.
class TTagFieldSet {
public:
    constexpr TTagFieldSet() = default;
    constexpr TTagFieldSet(std::initializer_list<TTagField> fields) {
        for (TTagField field : fields)
            Add(field);
    }
    static constexpr TTagFieldSet All() {
        TTagFieldSet all;
        all.fBits = (1U << kTagFieldCount) - 1;
        return all;
    }
    constexpr void Add(TTagField field) { fBits |= Bit(field); }
    constexpr void Remove(TTagField field) { fBits &= ~Bit(field); }
    constexpr bool Contains(TTagField field) const { return (fBits & Bit(field)) != 0; }
    constexpr bool Empty() const { return fBits == 0; }
    constexpr bool operator==(const TTagFieldSet&) const = default;

private:
    static constexpr std::uint32_t Bit(TTagField field) {
        return 1U << static_cast<unsigned>(field);
    }
    std::uint32_t fBits = 0;
};

// The field's value as text: a text field as stored, a number field in decimal ("" for 0 or less).
std::string TagFieldText(const RAdvancedTags& tags, TTagField field);
// Sets the field from text; a number field takes the text's number (0 when it is none).
void SetTagFieldText(RAdvancedTags& tags, TTagField field, const std::string& value);

// The text fields of either record by their model names: those with an ID3v1 slot (the seven
// both records share) and, for the common field set only, the other text fields after them.
template <typename TTags>
inline constexpr auto kSharedTextFields = [] {
    std::array<TTextField<TTags>, 7> rows{};
    std::size_t count = 0;
    for (const RTagFieldInfo& info : kTagFields) {
        if (info.id3v1 == nullptr)
            continue;
        if constexpr (std::is_same_v<TTags, RSimpleTags>)
            rows[count++] = {info.name, info.id3v1};
        else
            rows[count++] = {info.name, info.text};
    }
    return rows;
}();

inline constexpr auto kMoreAdvancedTextFields = [] {
    std::array<TTextField<RAdvancedTags>, 7> rows{};
    std::size_t count = 0;
    for (const RTagFieldInfo& info : kTagFields)
        if (info.id3v1 == nullptr && info.text != nullptr)
            rows[count++] = {info.name, info.text};
    return rows;
}();

// A text field as one format keeps it.
struct RTagFieldKey {
    std::string_view key;
    std::string RAdvancedTags::*text;
};

constexpr std::size_t TextFieldKeyCount(const char* RTagFieldInfo::*format) {
    std::size_t count = 0;
    for (const RTagFieldInfo& info : kTagFields)
        if (info.text != nullptr && *(info.*format) != '\0')
            ++count;
    return count;
}

// The text fields a format keeps, with their keys there, in table order.
template <const char* RTagFieldInfo::*Format>
inline constexpr auto kTextFieldKeys = [] {
    std::array<RTagFieldKey, TextFieldKeyCount(Format)> keys{};
    std::size_t count = 0;
    for (const RTagFieldInfo& info : kTagFields)
        if (info.text != nullptr && *(info.*Format) != '\0')
            keys[count++] = {info.*Format, info.text};
    return keys;
}();
