#include "tag_advanced_wma_unit.h"

#include "tag_fields_unit.h"
#include "textutil_unit.h"
#include "unicode_util_unit.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <exception>

namespace {

constexpr std::array<std::uint32_t, 5> kSharedRatings = {1, 25, 50, 75, 99};

std::optional<std::int32_t> StarsOfSharedRating(std::uint64_t value) {
    for (std::size_t index = 0; index < kSharedRatings.size(); ++index) {
        if (value == kSharedRatings[index])
            return static_cast<std::int32_t>(index + 1);
    }
    return std::nullopt;
}

enum class TWmaSlotKind : std::uint8_t {
    Text,         // a string that is the field's value
    RatingText,   // our private RATING string: rating and groups
    TrackNumber,  // a 32-bit number
    SharedRating, // a 32-bit number 1, 25, 50, 75 or 99
};

// The attributes that carry fields. Each slot is written under its name; the reader takes an
// attribute of the slot's name (or alias) into the field only when it is of the slot's kind.
struct RWmaSlot {
    const char* name; // as Windows spells it
    TWmaSlotKind kind;
    std::string RAdvancedTags::*field = nullptr; // Text slots
    const char* alias = nullptr;                 // read also from this name, never written
};

constexpr RWmaSlot TextSlot(TTagField field, const char* alias = nullptr) {
    const RTagFieldInfo& info = TagFieldInfo(field);
    return {info.asf, TWmaSlotKind::Text, info.text, alias};
}

// In the order a save writes them.
constexpr std::array<RWmaSlot, 15> kSlots = {{
    TextSlot(TTagField::Artist),
    TextSlot(TTagField::Title),
    TextSlot(TTagField::Genre),
    TextSlot(TTagField::Copyright, "WM/PUBLISHER"),
    TextSlot(TTagField::Composer),
    TextSlot(TTagField::Comment),
    TextSlot(TTagField::Url),
    TextSlot(TTagField::Bpm, "WM/BPM"),
    TextSlot(TTagField::Encoder),
    TextSlot(TTagField::OrigArtist),
    TextSlot(TTagField::Album),
    TextSlot(TTagField::Year),
    {TagFieldInfo(TTagField::Rating).asf, TWmaSlotKind::RatingText},
    {TagFieldInfo(TTagField::Track).asf, TWmaSlotKind::TrackNumber},
    {"WM/SharedUserRating", TWmaSlotKind::SharedRating},
}};

// Attribute names compare without regard to case (the upper-cased name against the slot's).
bool IsSlotName(const std::string& upperName, const char* slotName) {
    return slotName != nullptr && upperName == UpperCaseDE(slotName);
}

// The slot whose field(s) the reader takes the attribute into; nothing for an attribute it keeps
// in the unmapped items.
const RWmaSlot* SlotOf(const RAsfAttribute& attribute) {
    const std::string name = UpperCaseDE(attribute.name);
    for (const RWmaSlot& slot : kSlots) {
        if (!IsSlotName(name, slot.name) && !IsSlotName(name, slot.alias))
            continue;
        bool taken = false;
        switch (slot.kind) {
        case TWmaSlotKind::Text:
            taken = attribute.type == TAsfAttributeType::String;
            break;
        case TWmaSlotKind::RatingText:
            taken = attribute.type == TAsfAttributeType::String &&
                    ParseWmaRatingText(AsfStringText(attribute)).has_value();
            break;
        case TWmaSlotKind::TrackNumber:
            taken = attribute.type == TAsfAttributeType::Dword;
            break;
        case TWmaSlotKind::SharedRating:
            taken = attribute.type == TAsfAttributeType::Dword &&
                    StarsOfSharedRating(AsfNumberValue(attribute).value_or(0)).has_value();
            break;
        }
        return taken ? &slot : nullptr;
    }
    return nullptr;
}

// Read from an alias: the slot's own attribute, which a save writes, wins over it wherever each
// is stored, so that what was saved is what is read back.
bool ReadFromAlias(const RAsfAttribute& attribute) {
    const RWmaSlot* slot = SlotOf(attribute);
    return slot != nullptr && IsSlotName(UpperCaseDE(attribute.name), slot->alias);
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
            return FixedDecimal(static_cast<double>(*number) / 1024, 0, decimalSeparator, 3) +
                   " kBit";
        return std::to_string(*number);
    case TAsfAttributeType::Qword:
        if (!number)
            return "";
        if (name == "FILESIZE")
            return FixedDecimal(static_cast<double>(*number) / 1'048'576, 2, decimalSeparator, 3) +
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
    const RWmaSlot* slot = SlotOf(attribute);
    if (slot == nullptr) {
        RAdvancedRawTag item;
        item.frametype = tt_wma;
        item.framename = UpperCaseDE(attribute.name);
        item.framewertString = WmaValueText(attribute, decimalSeparator);
        fDataHandler.fMoreTags.push_back(std::move(item));
        return;
    }
    const std::uint64_t number = AsfNumberValue(attribute).value_or(0);
    switch (slot->kind) {
    case TWmaSlotKind::Text:
        tags.*slot->field = AsfStringText(attribute);
        break;
    case TWmaSlotKind::RatingText: {
        const std::optional<RWmaRating> rating = ParseWmaRatingText(AsfStringText(attribute));
        if (rating->rating)
            tags.v_rating = *rating->rating;
        tags.v_groups = rating->groups;
        break;
    }
    case TWmaSlotKind::TrackNumber:
        tags.Track = std::to_string(number);
        break;
    case TWmaSlotKind::SharedRating:
        tags.v_rating = *StarsOfSharedRating(number);
        break;
    }
}

bool TAdvancedWMA::Load(const std::string& filename, bool /*readbinaryobjects*/) {
    TAdvancedDatahandler& handler = fDataHandler;
    handler.BeginLoad(tt_wma);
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
                    ReadFromAlias(attribute) != aliases)
                    continue;
                ApplyAttribute(attribute, decimalSeparator);
            }
        }
        // What a save compares the fields with, also when the reader is used on its own.
        handler.fLoadedTags = handler.fTags;
    } catch (const std::exception& failure) {
        handler.fError = std::string(failure.what()) + " (loadfromfile_wma Verarbeitung)";
        ok = false;
    }
    fWMMetadataEditor.Close();
    return ok;
}

namespace {

// Replaces the attributes the reader took into the slot by value: the first of them under the
// slot's name is changed, the others are deleted; without one, an attribute of another kind
// under that name takes the value (a WM/TrackNumber stored as text becomes the number; a foreign
// RATING text stays beside ours), else one is added. Without value they are all deleted.
void RewriteSlot(TAsfHeader& header, const RWmaSlot& slot, TAsfAttributeType type,
                 const std::optional<TBytes>& value) {
    std::vector<std::size_t> items;
    std::optional<std::size_t> kept;
    for (std::size_t index = 0; index < header.GetAttributeCount(); ++index) {
        const RAsfAttribute& attribute = header.GetAttributeByIndex(index);
        if (SlotOf(attribute) != &slot)
            continue;
        items.push_back(index);
        if (value && !kept && IsSlotName(UpperCaseDE(attribute.name), slot.name))
            kept = index;
    }
    if (value && !kept && items.empty() && slot.kind != TWmaSlotKind::RatingText) {
        const std::vector<std::size_t> foreign = header.GetAttributeIndices(slot.name);
        if (!foreign.empty())
            kept = foreign.front();
    }
    if (kept)
        header.ModifyAttribute(*kept, type, *value);
    for (auto index = items.rbegin(); index != items.rend(); ++index) {
        if (*index != kept)
            header.DeleteAttribute(*index);
    }
    if (value && !kept)
        header.AddAttribute(slot.name, type, *value);
}

// Whether the user changed a field the slot carries.
bool SlotChanged(const TAdvancedDatahandler& handler, const RWmaSlot& slot) {
    switch (slot.kind) {
    case TWmaSlotKind::Text:
        return handler.FieldChanged(slot.field);
    case TWmaSlotKind::RatingText:
        return handler.FieldChanged(&RAdvancedTags::v_rating) ||
               handler.FieldChanged(&RAdvancedTags::v_groups);
    case TWmaSlotKind::TrackNumber:
        return handler.FieldChanged(&RAdvancedTags::Track);
    case TWmaSlotKind::SharedRating:
        return handler.FieldChanged(&RAdvancedTags::v_rating);
    }
    return false;
}

} // namespace

void TAdvancedWMA::Write(TTagFileSave& save, const RTagSaveRequest& request) {
    TAdvancedDatahandler& handler = fDataHandler;
    const bool keintag = request.keintag;
    // Closed however the save ends: the next load or save opens it again.
    struct TCloseEditor {
        TAsfMetadataEditor& editor;
        ~TCloseEditor() { editor.Close(); }
    } closeEditor{fWMMetadataEditor};
    fWMMetadataEditor.Open(save.Original());
    const RAdvancedTags& tags = handler.fTags;
    for (const RWmaSlot& slot : kSlots) {
        // What the user did not change stays as stored, every value of it.
        if (!keintag && !SlotChanged(handler, slot))
            continue;
        const bool text = slot.kind == TWmaSlotKind::Text || slot.kind == TWmaSlotKind::RatingText;
        std::optional<TBytes> value; // nothing: the slot's attributes are deleted
        if (!keintag) {
            switch (slot.kind) {
            case TWmaSlotKind::Text:
                if (!(tags.*slot.field).empty())
                    value = AsfStringValue(tags.*slot.field);
                break;
            case TWmaSlotKind::RatingText:
                // Only where there is something to keep: a rating or groups.
                if (tags.v_rating != 0 || !tags.v_groups.empty())
                    value = AsfStringValue(WmaRatingText(tags.v_rating, tags.v_groups));
                break;
            case TWmaSlotKind::TrackNumber: {
                const std::optional<std::uint32_t> track = WholeNumber(tags.Track);
                if (!tags.Track.empty() && !track)
                    continue; // no number to store: the stored one stays
                if (track.value_or(0) != 0)
                    value = AsfDwordValue(*track);
                break;
            }
            case TWmaSlotKind::SharedRating:
                if (tags.v_rating >= 1 && tags.v_rating <= 5)
                    value =
                        AsfDwordValue(kSharedRatings[static_cast<std::size_t>(tags.v_rating - 1)]);
                break;
            }
        }
        RewriteSlot(fWMMetadataEditor.Header(), slot,
                    text ? TAsfAttributeType::String : TAsfAttributeType::Dword, value);
    }
    // Written only when every change succeeded: a half-applied set of changes is never
    // stored.
    fWMMetadataEditor.Flush(save, handler.buffer(), PcbTagUserProcess{});
}
