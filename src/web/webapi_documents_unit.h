#pragma once

#include "tag_fields_unit.h"

#include <pugixml.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The XML documents the client and the community service exchange: element names, the tag fields
// and how values are read from and written into elements. Pure document code (no network, no
// store), so that the service shares it without linking the HTTP client.

// The service's scripts, each below the base URL.
inline constexpr char kWireStateScript[] = "getState.php";
inline constexpr char kWireCacheInfScript[] = "getAFPCacheInf.php";
inline constexpr char kWireTagScript[] = "getAFPTag.php";
inline constexpr char kWireLookupScript[] = "getAFPLookup.php";

// Root element of the getAFPTag.php requests and of their answers.
inline constexpr char kWireRemoteAPI[] = "remoteapi";

// getState.php answer.
inline constexpr char kWireStateRoot[] = "apistate";
inline constexpr char kWireStateOnline[] = "online";
inline constexpr char kWireStateMessageDE[] = "message_de";
inline constexpr char kWireStateMessageEN[] = "message_en";
inline constexpr char kWireStateClientMinVers[] = "client_minvers";

// getAFPCacheInf.php answer: one element per cache file, its text the download URL.
inline constexpr char kWireCacheInfRoot[] = "afpcache";
inline constexpr char kWireCacheFile[] = "afpcachefile";
inline constexpr char kWireCacheFileSize[] = "size";
// The titles (records) a cache file holds; services before it do not send it.
inline constexpr char kWireCacheFileTitles[] = "titles";
// The same titles again, most asked for first, as files of their own for clients whose cache is
// limited: one element per file, as afpcachefile. Clients before them skip the element, so they
// still take exactly the files in creation order.
inline constexpr char kWireDemandFile[] = "afpdemandfile";

// getAFPTag.php elements besides the tag fields.
inline constexpr char kWireFunction[] = "FUNCTION";
inline constexpr char kWireFGUID[] = "FGUID";
inline constexpr char kWireAFPPart[] = "AFPPART";
inline constexpr char kWireTGUID[] = "TGUID";
inline constexpr char kWireRating[] = "RATING";
// The second fingerprint (Base64 of its stored form) in A, U, U2, T, R and D; services before it
// ignore it.
inline constexpr char kWireChromaprint[] = "CHROMAPRINT";
// The installation's user id in every getAFPTag.php request, so that the service counts one vote
// per installation and title; services before it ignore it.
inline constexpr char kWireUserId[] = "USERID";

// getAFPLookup.php: in the request one LOOKUP element per file (text: Base64 of its second
// fingerprint's stored form) with the client's own number in attribute id; in the answer one
// RESULT element per one found, with that id and the title's FGUID and SCORE (0..100) as elements.
// A LOOKUP may also hold our own fingerprint as a child element AFPPART (Base64 of its cache
// record, as a contribution sends it), beside the second fingerprint or alone (then the text is
// empty); services before it ignore the child. The answer then says in FOUNDBY which fingerprint
// found the title (AFP or CHROMAPRINT; missing from services before it: the second one) and in
// TEMPO the file's tempo against the title's in 0.1 % when our fingerprint found it only with its
// tempo adjusted.
inline constexpr char kWireLookup[] = "LOOKUP";
inline constexpr char kWireLookupId[] = "id";
inline constexpr char kWireResult[] = "RESULT";
inline constexpr char kWireScore[] = "SCORE";
inline constexpr char kWireFoundBy[] = "FOUNDBY";
inline constexpr char kWireFoundByAFP[] = "AFP";
inline constexpr char kWireFoundByChromaprint[] = "CHROMAPRINT";
inline constexpr char kWireTempo[] = "TEMPO";
// The tempo search tries a few percent either way: a larger TEMPO is no answer of a service.
inline constexpr int32_t kWireMostTempoPermille = 100;
// Second fingerprints in one lookup; a longer batch is refused with 413.
inline constexpr std::size_t kWireMostLookups = 50;

// The values of FUNCTION.
inline constexpr char kWireFunctionAdd[] = "A";
inline constexpr char kWireFunctionUpdate[] = "U";
inline constexpr char kWireFunctionUpdateEdited[] = "U2";
inline constexpr char kWireFunctionTest[] = "T";
inline constexpr char kWireFunctionRate[] = "R";
inline constexpr char kWireFunctionDegrate[] = "D";

// The common tag fields exchanged with the service (elements TITLE ... SYNPOS).
struct TWebAPI_Tag {
    std::string Title;
    std::string Artist;
    std::string Album;
    int32_t Track = 0;
    int32_t Year = 0;
    std::string Genre;
    int32_t BPM = 0;
    int32_t SynPos = 0;

    bool Empty() const;
    bool operator==(const TWebAPI_Tag&) const = default;
};

// One tag field: its field, its element and either its text or its number member; a number field
// also has the highest value it may take (0 or less always means "none").
struct TWireTagField {
    TTagField field;
    const char* element;
    std::string TWebAPI_Tag::*text;
    int32_t TWebAPI_Tag::*number;
    int32_t highest = 0;
};

inline constexpr int32_t kWireMostTagDigits = kMostTagDigitsValue;

constexpr TWireTagField WireTagField(TTagField field, std::string TWebAPI_Tag::*text) {
    return {field, TagFieldInfo(field).wire, text, nullptr, 0};
}

constexpr TWireTagField WireTagField(TTagField field, int32_t TWebAPI_Tag::*number) {
    return {field, TagFieldInfo(field).wire, nullptr, number, TagFieldInfo(field).highest};
}

// The tag fields in the order every document carries them; names and ranges from the field table.
inline constexpr std::array<TWireTagField, 8> kWireTagFields = {{
    WireTagField(TTagField::Title, &TWebAPI_Tag::Title),
    WireTagField(TTagField::Artist, &TWebAPI_Tag::Artist),
    WireTagField(TTagField::Album, &TWebAPI_Tag::Album),
    WireTagField(TTagField::Track, &TWebAPI_Tag::Track),
    WireTagField(TTagField::Year, &TWebAPI_Tag::Year),
    WireTagField(TTagField::Genre, &TWebAPI_Tag::Genre),
    WireTagField(TTagField::Bpm, &TWebAPI_Tag::BPM),
    WireTagField(TTagField::SynchPos, &TWebAPI_Tag::SynPos),
}};

// Longest tag text either side takes, in bytes.
inline constexpr std::size_t kWireMaxTagText = 2048;

// The rule both sides apply to community tag texts: well-formed UTF-8 of at most kWireMaxTagText
// bytes without control characters (C0, DEL, C1) and without invisible layout controls (bidi
// overrides, line separators, byte order marks). Such texts end up in tags, grids and terminals,
// where an escape sequence, a line break or a reversed text from a stranger does harm.
bool IsAcceptableTagText(std::string_view text);
// A number within its field's range (anything of 0 or less, which means "none", included).
bool IsAcceptableTagNumber(const TWireTagField& field, int32_t value);
// The first field of the tag set that breaks either rule, nullptr when every field is acceptable.
const TWireTagField* UnacceptableTagField(const TWebAPI_Tag& tag);

// The text of an element: its text and CDATA children, in order (empty for a missing element).
std::string ElementText(const pugi::xml_node& element);
// The text of the first child element of that name (names match exactly).
std::string ChildText(const pugi::xml_node& parent, const char* name);

// An identifier of a fingerprint (FGUID) or tag set (TGUID): 30 characters of [0-9A-Z].
inline constexpr std::size_t kWireIdentifierLength = 30;
bool IsWireIdentifier(std::string_view text);

// A user id both sides take: 1 to kWireMostUserIdLength characters of [0-9A-Za-z] (an
// installation makes 25 letters). Anything else is no user id: the client leaves it out, the
// service refuses the request.
inline constexpr std::size_t kWireMostUserIdLength = 64;
bool IsWireUserId(std::string_view text);

// A decimal 32-bit integer with an optional sign and nothing around it; false (value untouched)
// for anything else, the empty text included.
bool ParseWireNumber(std::string_view text, int32_t& value);

// Empties the document and gives it the XML declaration (version 1.0, UTF-8) and the root element.
pugi::xml_node NewWireDocument(pugi::xml_document& document, const char* root);
// Appends an element holding the value; an empty value gives an empty element.
void AppendTextElement(pugi::xml_node parent, const char* name, const std::string& value);
// Numbers of 0 or less go as an empty element.
void AppendNumberElement(pugi::xml_node parent, const char* name, int32_t value);
// The tag fields, TITLE to SYNPOS, as they are.
void AppendTagElements(pugi::xml_node parent, const TWebAPI_Tag& tag);
