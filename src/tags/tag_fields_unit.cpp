/*
 * Answers questions about tag fields from the kTagFields table: a field's label, whether a media
 * format's tag keeps it, which field a model name stands for, and its value as text in both
 * directions. A compile-time check first proves two things about each row: it sits at the index of
 * its own TTagField, and it is either a text field or a number field. That is what lets
 * TagFieldInfo index the table directly and lets TagFieldText and SetTagFieldText pick one member
 * pointer.
 */
#include "tag_fields_unit.h"

#include <charconv>

namespace {

constexpr bool RowsInFieldOrder() {
    for (std::size_t index = 0; index < kTagFields.size(); ++index) {
        const RTagFieldInfo& info = kTagFields[index];
        if (static_cast<std::size_t>(info.field) != index)
            return false;
        // A field is either text or a number in the common field set, never both.
        if ((info.text == nullptr) == (info.number == nullptr))
            return false;
    }
    return true;
}
static_assert(RowsInFieldOrder(), "kTagFields lists every field once, in TTagField order");

} // namespace

std::string TagFieldLabel(TTagField field) {
    return tr_(TagFieldInfo(field).label);
}

// Rating and groups need the format's rating flag before the codec's key is looked at. A field
// whose key is "" for the codec is not kept, and MIDI uses a fixed list instead of a key column.
bool FormatHoldsTagField(const RMediaFormat& format, TTagField field) {
    const RTagFieldInfo& info = TagFieldInfo(field);
    if ((field == TTagField::Rating || field == TTagField::Groups) && !format.tagrating)
        return false;
    switch (format.tags) {
    case RTagCodec::id3v2:
        return *info.id3v2 != '\0';
    case RTagCodec::vorbis_flac:
    case RTagCodec::vorbis_ogg:
        return *info.vorbis != '\0';
    case RTagCodec::mp4:
        return *info.mp4 != '\0';
    case RTagCodec::asf:
        return *info.asf != '\0';
    case RTagCodec::riff_info:
        return *info.riff != '\0';
    case RTagCodec::midi:
        // the meta event texts the MIDI reader maps
        return field == TTagField::Title || field == TTagField::Artist ||
               field == TTagField::Comment || field == TTagField::Copyright;
    case RTagCodec::none:
        break;
    }
    return false;
}

// A linear, case-sensitive search: "genre" matches, "Genre" does not.
const RTagFieldInfo* TagFieldNamed(std::string_view name) {
    for (const RTagFieldInfo& info : kTagFields)
        if (name == info.name)
            return &info;
    return nullptr;
}

std::string TagFieldText(const RAdvancedTags& tags, TTagField field) {
    const RTagFieldInfo& info = TagFieldInfo(field);
    if (info.text != nullptr)
        return tags.*info.text;
    const std::int32_t value = tags.*info.number;
    return value > 0 ? std::to_string(value) : std::string();
}

void SetTagFieldText(RAdvancedTags& tags, TTagField field, const std::string& value) {
    const RTagFieldInfo& info = TagFieldInfo(field);
    if (info.text != nullptr) {
        tags.*info.text = value;
        return;
    }
    // from_chars must consume the whole text. "12" sets 12, while "+5", "12a", "" or a number
    // beyond int32 leave 0, and TagFieldText later shows 0 as empty.
    std::int32_t number = 0;
    const char* end = value.data() + value.size();
    if (std::from_chars(value.data(), end, number).ptr != end)
        number = 0;
    tags.*info.number = number;
}
