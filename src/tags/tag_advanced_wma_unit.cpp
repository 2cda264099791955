#include "tag_advanced_wma_unit.h"

#include "unicode_util_unit.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <exception>

namespace {

// Field of each string attribute the reader maps.
struct RWmaStringField {
    const char* name; // upper case
    std::string RAdvancedTags::*field;
};

// Second names a field is read from; the field's own attribute, which the writer sets, wins over
// them wherever each is stored, so that what was saved is what is read back.
constexpr std::array<const char*, 2> kAliasNames = {"WM/PUBLISHER", "WM/BPM"};

bool IsAlias(const std::string& upperName) {
    return std::find(kAliasNames.begin(), kAliasNames.end(), upperName) != kAliasNames.end();
}

constexpr std::array<RWmaStringField, 14> kReadStrings = {{
    {"AUTHOR", &RAdvancedTags::Artist},
    {"TITLE", &RAdvancedTags::Title},
    {"WM/GENRE", &RAdvancedTags::genre},
    {"COPYRIGHT", &RAdvancedTags::copyright},
    {"WM/PUBLISHER", &RAdvancedTags::copyright},
    {"WM/COMPOSER", &RAdvancedTags::composer},
    {"DESCRIPTION", &RAdvancedTags::comment},
    {"WM/AUTHORURL", &RAdvancedTags::url},
    {"WM/BEATSPERMINUTE", &RAdvancedTags::bpm},
    {"WM/BPM", &RAdvancedTags::bpm},
    {"WM/ENCODEDBY", &RAdvancedTags::encoder},
    {"WM/ORIGINALARTIST", &RAdvancedTags::orgartist},
    {"WM/ALBUMTITLE", &RAdvancedTags::Album},
    {"WM/YEAR", &RAdvancedTags::Year},
}};

// The string attributes the writer sets, in this order, before RATING.
constexpr std::array<RWmaStringField, 12> kWrittenStrings = {{
    {"AUTHOR", &RAdvancedTags::Artist},
    {"TITLE", &RAdvancedTags::Title},
    {"WM/GENRE", &RAdvancedTags::genre},
    {"COPYRIGHT", &RAdvancedTags::copyright},
    {"WM/COMPOSER", &RAdvancedTags::composer},
    {"DESCRIPTION", &RAdvancedTags::comment},
    {"WM/AUTHORURL", &RAdvancedTags::url},
    {"WM/BEATSPERMINUTE", &RAdvancedTags::bpm},
    {"WM/ENCODEDBY", &RAdvancedTags::encoder},
    {"WM/ORIGINALARTIST", &RAdvancedTags::orgartist},
    {"WM/ALBUMTITLE", &RAdvancedTags::Album},
    {"WM/YEAR", &RAdvancedTags::Year},
}};

constexpr const char* kRating = "RATING";
constexpr const char* kTrackNumber = "WM/TRACKNUMBER";
constexpr const char* kSharedUserRating = "WM/SHAREDUSERRATING";
constexpr std::array<std::uint32_t, 5> kSharedRatings = {1, 25, 50, 75, 99};

std::optional<std::int32_t> StarsOfSharedRating(std::uint64_t value) {
    for (std::size_t index = 0; index < kSharedRatings.size(); ++index) {
        if (value == kSharedRatings[index])
            return static_cast<std::int32_t>(index + 1);
    }
    return std::nullopt;
}

// Whether the reader takes the attribute into a field (rather than the unmapped items).
bool TakenIntoField(const RAsfAttribute& attribute) {
    const std::string name = UpperCaseDE(attribute.name);
    if (attribute.type == TAsfAttributeType::String) {
        if (name == kRating)
            return ParseWmaRatingText(AsfStringText(attribute)).has_value();
        for (const RWmaStringField& entry : kReadStrings) {
            if (name == entry.name)
                return true;
        }
        return false;
    }
    if (attribute.type != TAsfAttributeType::Dword)
        return false;
    if (name == kTrackNumber)
        return true;
    if (name == kSharedUserRating)
        return StarsOfSharedRating(AsfNumberValue(attribute).value_or(0)).has_value();
    return false;
}

std::string Formatted(const char* format, double value, char decimalSeparator) {
    char digits[64];
    std::snprintf(digits, sizeof digits, format, value);
    std::string text = digits;
    for (char& character : text) {
        if (character == '.')
            character = decimalSeparator;
    }
    return text;
}

std::string DurationText(std::uint64_t hundredNanoseconds) {
    const std::uint64_t seconds = hundredNanoseconds / 10'000'000;
    char text[64];
    if (seconds < 3600)
        std::snprintf(text, sizeof text, "%llu:%2.2llu",
                      static_cast<unsigned long long>(seconds / 60),
                      static_cast<unsigned long long>(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%llu:%2.2llu:%2.2llu",
                      static_cast<unsigned long long>(seconds / 3600),
                      static_cast<unsigned long long>(seconds / 60 % 60),
                      static_cast<unsigned long long>(seconds % 60));
    return text;
}

// A track number the attribute can hold: whole, decimal, within 32 bits.
std::optional<std::uint32_t> WholeNumber(const std::string& text) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

std::string WmaRatingText(std::int32_t rating, const std::string& groups) {
    return std::string(kWmaRatingMarker) + std::to_string(rating) + "\u00A1" + groups;
}

std::optional<RWmaRating> ParseWmaRatingText(const std::string& text) {
    const std::u16string units = Utf8ToUtf16(text);
    if (units.size() < 9 || units.compare(0, 7, u"QUELMOR") != 0)
        return std::nullopt;
    RWmaRating result;
    if (units[8] >= u'0' && units[8] <= u'9')
        result.rating = units[8] - u'0';
    if (units.size() >= 11)
        result.groups = Utf16ToUtf8(std::u16string_view(units).substr(10));
    return result;
}

std::string WmaValueText(const RAsfAttribute& attribute, char decimalSeparator) {
    const std::string name = UpperCaseDE(attribute.name);
    const std::optional<std::uint64_t> number = AsfNumberValue(attribute);
    switch (attribute.type) {
    case TAsfAttributeType::String:
        return AsfStringText(attribute);
    case TAsfAttributeType::Bool:
        return number.value_or(0) != 0 ? "Ja" : "Nein";
    case TAsfAttributeType::Dword:
        if (!number)
            return "";
        if (name == "BITRATE")
            return Formatted("%3.0f", static_cast<double>(*number) / 1024, decimalSeparator) +
                   " kBit";
        return std::to_string(*number);
    case TAsfAttributeType::Qword:
        if (!number)
            return "";
        if (name == "FILESIZE")
            return Formatted("%3.2f", static_cast<double>(*number) / 1'048'576, decimalSeparator) +
                   " MB";
        if (name == "DURATION")
            return DurationText(*number);
        return std::to_string(*number);
    case TAsfAttributeType::Word:
        return number ? std::to_string(*number) : "";
    case TAsfAttributeType::Binary:
    case TAsfAttributeType::Guid:
        break;
    }
    return "";
}

void TAdvancedWMA::ApplyAttribute(const RAsfAttribute& attribute, char decimalSeparator) {
    RAdvancedTags& tags = fDataHandler.fTags;
    const std::string name = UpperCaseDE(attribute.name);
    if (TakenIntoField(attribute)) {
        if (attribute.type == TAsfAttributeType::String) {
            const std::string text = AsfStringText(attribute);
            if (name == kRating) {
                const std::optional<RWmaRating> rating = ParseWmaRatingText(text);
                if (rating->rating)
                    tags.v_rating = *rating->rating;
                tags.v_groups = rating->groups;
                return;
            }
            for (const RWmaStringField& entry : kReadStrings) {
                if (name == entry.name)
                    tags.*entry.field = text;
            }
            return;
        }
        const std::uint64_t value = AsfNumberValue(attribute).value_or(0);
        if (name == kTrackNumber)
            tags.Track = std::to_string(value);
        else
            tags.v_rating = *StarsOfSharedRating(value);
        return;
    }
    RAdvancedRawTag item;
    item.frametype = tt_wma;
    item.framename = name;
    item.framewertString = WmaValueText(attribute, decimalSeparator);
    fDataHandler.fMoreTags.push_back(std::move(item));
}

bool TAdvancedWMA::loadfromfile_wma(const std::string& filename, RTagtyp tagtyp_) {
    TAdvancedDatahandler& handler = fDataHandler;
    handler.BeginLoad(tagtyp_);
    bool ok = true;
    try {
        fWMMetadataEditor.Open(filename);
        const TAsfHeader& header = fWMMetadataEditor.Header();
        handler.ftagpresent = true;
        const char decimalSeparator = UserDecimalSeparator();
        for (const bool aliases : {true, false}) {
            for (std::size_t index = 0; index < header.GetAttributeCount(); ++index) {
                const RAsfAttribute& attribute = header.GetAttributeByIndex(index);
                if (attribute.name.empty() || attribute.storedSize == 0 ||
                    (IsAlias(UpperCaseDE(attribute.name)) && TakenIntoField(attribute)) != aliases)
                    continue;
                ApplyAttribute(attribute, decimalSeparator);
            }
        }
    } catch (const std::exception& failure) {
        handler.fError = std::string(failure.what()) + " (loadfromfile_wma verabeitung)";
        ok = false;
    }
    fWMMetadataEditor.Close();
    return ok;
}

namespace {

// Writes the attribute name as a save must: without a value the attribute the reader took into
// the field is deleted (one it did not take is data the user never saw); with a value that
// attribute is changed, else the first of that name (unless foreign ones stay beside ours), else
// one is added.
void WriteAttribute(TAsfHeader& header, const char* name, TAsfAttributeType type,
                    const std::optional<TBytes>& value, bool foreignStays) {
    const std::vector<std::size_t> candidates = header.GetAttributeIndices(name);
    std::optional<std::size_t> taken;
    for (const std::size_t index : candidates) {
        if (TakenIntoField(header.GetAttributeByIndex(index))) {
            taken = index;
            break;
        }
    }
    if (!value) {
        if (taken)
            header.DeleteAttribute(*taken);
        return;
    }
    if (!taken && !candidates.empty() && !foreignStays)
        taken = candidates.front();
    if (taken)
        header.ModifyAttribute(*taken, type, *value);
    else
        header.AddAttribute(name, type, *value);
}

} // namespace

void TAdvancedWMA::SetString(const char* name, const std::string& value) {
    // A foreign RATING text stays; ours goes beside it.
    WriteAttribute(fWMMetadataEditor.Header(), name, TAsfAttributeType::String,
                   value.empty() ? std::nullopt : std::optional<TBytes>(AsfStringValue(value)),
                   std::string(name) == kRating);
}

void TAdvancedWMA::SetNumber(const char* name, std::optional<std::uint32_t> value) {
    WriteAttribute(
        fWMMetadataEditor.Header(), name, TAsfAttributeType::Dword,
        !value || *value == 0 ? std::nullopt : std::optional<TBytes>(AsfDwordValue(*value)), false);
}

bool TAdvancedWMA::savetofile_wma(const std::string& filename, bool /*keintag*/) {
    TAdvancedDatahandler& handler = fDataHandler;
    handler.fError.clear();
    bool ok = true;
    try {
        fWMMetadataEditor.Open(filename);
        const RAdvancedTags& tags = handler.fTags;
        for (const RWmaStringField& entry : kWrittenStrings)
            SetString(entry.name, tags.*entry.field);
        SetString(kRating, WmaRatingText(tags.v_rating, tags.v_groups));
        if (tags.Track.empty())
            SetNumber(kTrackNumber, std::nullopt);
        else if (const std::optional<std::uint32_t> track = WholeNumber(tags.Track))
            SetNumber(kTrackNumber, track);
        if (tags.v_rating >= 1 && tags.v_rating <= 5)
            SetNumber(kSharedUserRating,
                      kSharedRatings[static_cast<std::size_t>(tags.v_rating - 1)]);
        else
            SetNumber(kSharedUserRating, std::nullopt);
        // Written only when every change succeeded: a half-applied set of changes is never
        // stored.
        fWMMetadataEditor.Flush(handler.buffer(), PcbTagUserProcess{});
    } catch (const std::exception& failure) {
        handler.fError = std::string(failure.what()) + " (savetofile_wma verabeitung)";
        ok = false;
    }
    fWMMetadataEditor.Close();
    return ok;
}
