/*
 * Reads and rewrites the metadata in the header object at the start of an ASF file. Parse keeps
 * every top-level object as raw bytes. It then turns the first File Properties, Content
 * Description and Extended Content Description objects, and the first Metadata and Metadata
 * Library children of the Header Extension, into one flat list of attributes, each tagged with the
 * place it came from. Edits change that list and mark the affected places dirty. Render rebuilds
 * only dirty places, copies every other object byte for byte, appends objects for places that gain
 * their first attribute and patches the file size. TAsfMetadataEditor reads the header from a file
 * and, in Flush, writes the rendered header plus the untouched rest to a temporary file that
 * replaces the original.
 */
#include "asf_header_unit.h"

#include "byteorder_unit.h"
#include "unicode_decode_unit.h"
#include "unicode_encode_unit.h"
#include "unicode_util_unit.h"

#include <algorithm>
#include <cstring>

namespace {

// A GUID in its usual text form, as the 16 bytes a file holds (the first three groups
// little-endian, the last two as written).
constexpr TAsfGuid GuidFromText(const char (&text)[37]) {
    // Accepts digits and upper-case A to F only; every text passed in below is written that way.
    const auto nibble = [](char c) -> std::uint8_t {
        if (c >= '0' && c <= '9')
            return static_cast<std::uint8_t>(c - '0');
        return static_cast<std::uint8_t>(c - 'A' + 10);
    };
    std::array<std::uint8_t, 16> plain{};
    std::size_t out = 0;
    // Walks the 36 characters, skipping the four dashes, and fills 32 nibbles: an even nibble
    // count goes to the high half of a byte, an odd one to the low half.
    for (std::size_t index = 0; index < 36; ++index) {
        if (text[index] == '-')
            continue;
        plain[out / 2] = static_cast<std::uint8_t>(plain[out / 2] |
                                                   (nibble(text[index]) << ((out % 2) ? 0 : 4)));
        ++out;
    }
    // The first group's four bytes are reversed, the next two groups have their byte pairs
    // swapped, and the last eight bytes stay. "00112233-4455-6677-8899-AABBCCDDEEFF" becomes 33 22
    // 11 00 55 44 77 66 88 99 AA BB CC DD EE FF.
    return {plain[3], plain[2], plain[1],  plain[0],  plain[5],  plain[4],  plain[7],  plain[6],
            plain[8], plain[9], plain[10], plain[11], plain[12], plain[13], plain[14], plain[15]};
}

constexpr TAsfGuid kHeaderGuid = GuidFromText("75B22630-668E-11CF-A6D9-00AA0062CE6C");
constexpr TAsfGuid kFilePropertiesGuid = GuidFromText("8CABDCA1-A947-11CF-8EE4-00C00C205365");
constexpr TAsfGuid kContentDescriptionGuid = GuidFromText("75B22633-668E-11CF-A6D9-00AA0062CE6C");
constexpr TAsfGuid kExtendedContentDescriptionGuid =
    GuidFromText("D2D0A440-E307-11D2-97F0-00A0C95EA850");
constexpr TAsfGuid kHeaderExtensionGuid = GuidFromText("5FBF03B5-A92E-11CF-8EE3-00C00C205365");
constexpr TAsfGuid kHeaderExtensionReservedGuid =
    GuidFromText("ABD3D211-A9BA-11CF-8EE6-00C00C205365");
constexpr TAsfGuid kMetadataGuid = GuidFromText("C5F8CBEA-5BAF-4877-8467-AA8C44FA4CCA");
constexpr TAsfGuid kMetadataLibraryGuid = GuidFromText("44231C94-9498-49D1-A141-1D134E457054");
constexpr TAsfGuid kContentEncryptionGuid = GuidFromText("2211B3FB-BD23-11D2-B4B7-00A0C955FC6E");
constexpr TAsfGuid kExtendedContentEncryptionGuid =
    GuidFromText("298AE614-2622-4C17-B935-DAE07EE9289C");

constexpr std::size_t kObjectHeaderSize = 24; // GUID and 64-bit size
constexpr std::size_t kFilePropertiesDataSize = 80;
// Counted from the start of the File Properties object: 24 header bytes, then the 16-byte file id.
// This matches offset 16 within the data, where ParseFileProperties reads the size.
constexpr std::size_t kFileSizeOffset = kObjectHeaderSize + 16; // behind the file id
constexpr std::uint32_t kBroadcastFlag = 1;
constexpr std::uint32_t kSeekableFlag = 2;

// The five strings of the Content Description object, in stored order.
constexpr std::array<const char*, 5> kContentDescriptionNames = {"Title", "Author", "Copyright",
                                                                 "Description", "Rating"};

// Usual spellings of the names the tag writers use, so that other programs find what we add.
constexpr std::array<const char*, 18> kKnownNames = {"Title",
                                                     "Author",
                                                     "Copyright",
                                                     "Description",
                                                     "Rating",
                                                     "WM/Genre",
                                                     "WM/Composer",
                                                     "WM/AuthorURL",
                                                     "WM/BeatsPerMinute",
                                                     "WM/EncodedBy",
                                                     "WM/OriginalArtist",
                                                     "WM/AlbumTitle",
                                                     "WM/Year",
                                                     "WM/TrackNumber",
                                                     "WM/SharedUserRating",
                                                     "WM/Publisher",
                                                     "WM/AlbumArtist",
                                                     "WM/Lyrics"};

// Every parse failure leaves through this ETagFileError with a common prefix. Open catches it and
// adds the file name.
[[noreturn]] void Invalid(const std::string& what) {
    throw ETagFileError("ungültiger ASF-Header: " + what);
}

// A field the caller has already found within the bytes.
std::uint64_t ReadLE(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t width) {
    // Calls value() on the optional result, so an out-of-range read throws
    // std::bad_optional_access instead of ETagFileError; callers check the length first.
    return ReadUInt(bytes, offset, width, TByteOrder::LittleEndian).value();
}

// A bounded reader over one object's data: a field that is not there makes the header invalid.
class TCursor {
public:
    // Each Number or Take advances the position. A read past the end throws through Invalid,
    // naming the object given as what.
    TCursor(std::span<const std::uint8_t> bytes, const char* what) : fReader(bytes), fWhat(what) {}
    std::uint64_t Number(std::size_t width) {
        return Need(fReader.UInt(width, TByteOrder::LittleEndian));
    }
    std::span<const std::uint8_t> Take(std::uint64_t count) { return Need(fReader.Take(count)); }
    std::size_t Position() const { return fReader.Position(); }
    std::size_t Remaining() const { return fReader.Remaining(); }

private:
    template <typename T> T Need(std::optional<T> value) const {
        if (!value)
            Invalid(std::string(fWhat) + " endet vorzeitig");
        return *value;
    }
    TByteReader fReader;
    const char* fWhat;
};

void AppendLE(TBytes& bytes, std::uint64_t value, std::size_t width) {
    AppendUInt(bytes, value, width, TByteOrder::LittleEndian);
}

void AppendBytes(TBytes& bytes, std::span<const std::uint8_t> more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
}

std::string Utf16LEText(std::span<const std::uint8_t> bytes) {
    // Decodes through BytesToText and drops trailing NUL characters, since stored names and
    // strings end with a UTF-16 terminator.
    std::string text = BytesToText(bytes, 1200);
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

TBytes TextUtf16LE(std::string_view text) {
    // A text that cannot be encoded gives no bytes rather than an error; AddAttribute's empty-name
    // check only looks at the name before encoding.
    return TextToBytes(text, 1200, false).value_or(TBytes{});
}

// The stored type codes, indexed by TAsfAttributeType, and back.
constexpr std::array<std::uint16_t, 7> kStoredTypeCode = {3, 0, 1, 2, 4, 5, 6};
// Stored code 0 is String, 1 Binary, 2 Bool, 3 Dword, 4 Qword, 5 Word and 6 Guid. kStoredTypeCode
// must stay the inverse of this table, or written type codes will not read back as the same type.
constexpr std::array<TAsfAttributeType, 7> kTypeOfStoredCode = {
    TAsfAttributeType::String, TAsfAttributeType::Binary, TAsfAttributeType::Bool,
    TAsfAttributeType::Dword,  TAsfAttributeType::Qword,  TAsfAttributeType::Word,
    TAsfAttributeType::Guid};

std::uint16_t StoredTypeCode(TAsfAttributeType type) {
    return kStoredTypeCode[static_cast<std::size_t>(type)];
}

bool SameName(std::string_view first, std::string_view second) {
    // Names compare case-insensitively under the German upper-casing, so "wm/genre" finds
    // "WM/Genre".
    return UpperCaseDE(first) == UpperCaseDE(second);
}

// The attribute as the interfaces see it, from its stored value bytes.
RAsfAttribute AttributeFromStored(std::string name, std::uint16_t typeCode,
                                  std::span<const std::uint8_t> stored, TAsfPlace place) {
    RAsfAttribute attribute;
    attribute.name = std::move(name);
    attribute.place = place;
    attribute.storedSize = stored.size();
    // An unknown type is shown as binary; its record is written back as stored.
    attribute.type = typeCode < kTypeOfStoredCode.size() ? kTypeOfStoredCode[typeCode]
                                                         : TAsfAttributeType::Binary;
    if (attribute.type == TAsfAttributeType::String) {
        // The length is rounded down to whole UTF-16 units, then trailing zero units are cut. The
        // seven bytes 41 00 42 00 00 00 00 keep six, then four: 41 00 42 00.
        std::size_t size = stored.size() & ~std::size_t{1};
        while (size >= 2 && stored[size - 1] == 0 && stored[size - 2] == 0)
            size -= 2;
        attribute.value.assign(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(size));
    } else if (attribute.type == TAsfAttributeType::Bool) {
        // Any non-zero byte counts as true. The value is always normalised to a 4-byte DWORD,
        // whatever width was stored; storedSize still records the original width.
        const bool set = std::any_of(stored.begin(), stored.end(), [](auto b) { return b != 0; });
        attribute.value = AsfDwordValue(set ? 1 : 0);
    } else {
        attribute.value.assign(stored.begin(), stored.end());
    }
    return attribute;
}

// The value bytes as a place stores them.
TBytes StoredValue(const RAsfAttribute& attribute) {
    // Strings get their two-byte terminator back. Booleans are re-encoded at the width of their
    // place: 4 bytes in the Extended Content Description and 2 elsewhere. Other types go out
    // unchanged.
    TBytes stored = attribute.value;
    if (attribute.type == TAsfAttributeType::String) {
        stored.push_back(0);
        stored.push_back(0);
    } else if (attribute.type == TAsfAttributeType::Bool) {
        const bool set = AsfNumberValue(attribute).value_or(0) != 0;
        stored.clear();
        AppendLE(stored, set ? 1 : 0,
                 attribute.place == TAsfPlace::ExtendedContentDescription ? 4 : 2);
    }
    return stored;
}

TBytes StoredName(std::string_view name) {
    TBytes bytes = TextUtf16LE(name);
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

// The size field counts the 24-byte object header plus the data, so 10 data bytes give a size of
// 34.
TBytes ObjectBytes(const TAsfGuid& guid, std::span<const std::uint8_t> data) {
    TBytes bytes(guid.begin(), guid.end());
    AppendLE(bytes, kObjectHeaderSize + data.size(), 8);
    AppendBytes(bytes, data);
    return bytes;
}

std::size_t PlaceIndex(TAsfPlace place) {
    return static_cast<std::size_t>(place);
}

} // namespace

TBytes AsfDwordValue(std::uint32_t value) {
    TBytes bytes;
    AppendLE(bytes, value, 4);
    return bytes;
}

TBytes AsfStringValue(std::string_view text) {
    return TextUtf16LE(text);
}

std::optional<std::uint64_t> AsfNumberValue(const RAsfAttribute& attribute) {
    std::size_t width = 0;
    switch (attribute.type) {
    case TAsfAttributeType::Dword:
    case TAsfAttributeType::Bool:
        width = 4;
        break;
    case TAsfAttributeType::Qword:
        width = 8;
        break;
    case TAsfAttributeType::Word:
        width = 2;
        break;
    default:
        return std::nullopt;
    }
    return ReadUInt(attribute.value, 0, width, TByteOrder::LittleEndian);
}

std::string AsfStringText(const RAsfAttribute& attribute) {
    return Utf16LEText(attribute.value);
}

std::uint64_t TAsfHeader::DeclaredSize(std::span<const std::uint8_t> first30) {
    // Needs at least kAsfHeaderFieldsSize bytes starting with the header GUID. The 64-bit size at
    // offset 16 is returned unchecked, so the caller compares it with what it has.
    if (first30.size() < kAsfHeaderFieldsSize ||
        !std::equal(kHeaderGuid.begin(), kHeaderGuid.end(), first30.begin()))
        Invalid("kein ASF-Header-Objekt");
    return ReadLE(first30, 16, 8);
}

TAsfHeader TAsfHeader::Parse(std::span<const std::uint8_t> headerBytes) {
    const std::uint64_t declared = DeclaredSize(headerBytes);
    // The buffer must hold exactly the declared header, neither more nor less.
    if (declared != headerBytes.size())
        Invalid("Größe des Header-Objekts");
    TAsfHeader header;
    header.fStoredSize = declared;
    TCursor cursor(headerBytes, "Header-Objekt");
    // Skips the GUID and size already checked. Then come the 32-bit object count and two reserved
    // bytes, kept for Render to write back unchanged.
    cursor.Take(24);
    const std::uint64_t count = cursor.Number(4);
    header.fReserved = {headerBytes[28], headerBytes[29]};
    cursor.Take(2);
    for (std::uint64_t index = 0; index < count; ++index) {
        if (cursor.Remaining() < kObjectHeaderSize)
            Invalid("mehr Objekte angegeben als vorhanden");
        const std::size_t start = cursor.Position();
        const std::span<const std::uint8_t> guid = cursor.Take(16);
        const std::uint64_t size = cursor.Number(8);
        // size is checked against 24 before subtracting, so a size below 24 cannot wrap into a
        // huge length.
        if (size < kObjectHeaderSize || size - kObjectHeaderSize > cursor.Remaining())
            Invalid("Objektgröße");
        cursor.Take(size - kObjectHeaderSize);
        RObject object;
        std::copy(guid.begin(), guid.end(), object.guid.begin());
        // Each object keeps its full bytes, header included, so an unchanged object can be written
        // back as read.
        object.bytes.assign(headerBytes.begin() + static_cast<std::ptrdiff_t>(start),
                            headerBytes.begin() + static_cast<std::ptrdiff_t>(cursor.Position()));
        header.fObjects.push_back(std::move(object));
    }
    // Bytes after the declared number of objects are kept as the tail and appended unchanged by
    // Render.
    const std::span<const std::uint8_t> tail = cursor.Take(cursor.Remaining());
    header.fTail.assign(tail.begin(), tail.end());

    // Which objects hold what: the first of each kind; further ones stay as stored.
    bool isProtected = false;
    // Only the first object of each kind is parsed and can be rebuilt. Further ones stay as stored
    // objects. Either encryption object marks the file protected.
    for (std::size_t index = 0; index < header.fObjects.size(); ++index) {
        const TAsfGuid& guid = header.fObjects[index].guid;
        if (guid == kFilePropertiesGuid && !header.fFileProperties)
            header.fFileProperties = index;
        else if (guid == kContentDescriptionGuid && !header.fContentDescription)
            header.fContentDescription = index;
        else if (guid == kExtendedContentDescriptionGuid && !header.fExtendedContentDescription)
            header.fExtendedContentDescription = index;
        else if (guid == kHeaderExtensionGuid && !header.fExtensionIndex)
            header.fExtensionIndex = index;
        else if (guid == kContentEncryptionGuid || guid == kExtendedContentEncryptionGuid)
            isProtected = true;
    }
    // The derived File Properties attributes and Is_Protected exist only when there is a File
    // Properties object. They come first in the attribute list, ahead of the other places.
    if (header.fFileProperties) {
        header.ParseFileProperties(
            std::span<const std::uint8_t>(header.fObjects[*header.fFileProperties].bytes)
                .subspan(kObjectHeaderSize));
        RAsfAttribute protectedFlag;
        protectedFlag.name = "Is_Protected";
        protectedFlag.type = TAsfAttributeType::Bool;
        protectedFlag.value = AsfDwordValue(isProtected ? 1 : 0);
        protectedFlag.storedSize = 4;
        protectedFlag.place = TAsfPlace::FileProperties;
        header.fAttributes.push_back(std::move(protectedFlag));
    }
    // Attributes are appended in the order their objects appear, which decides the indices
    // GetAttributeIndices returns.
    for (std::size_t index = 0; index < header.fObjects.size(); ++index) {
        const std::span<const std::uint8_t> data =
            std::span<const std::uint8_t>(header.fObjects[index].bytes).subspan(kObjectHeaderSize);
        if (header.fContentDescription == index)
            header.ParseContentDescription(data);
        else if (header.fExtendedContentDescription == index)
            header.ParseExtendedContentDescription(data);
        else if (header.fExtensionIndex == index)
            header.ParseHeaderExtension(header.fObjects[index]);
    }
    return header;
}

void TAsfHeader::ParseFileProperties(std::span<const std::uint8_t> data) {
    if (data.size() < kFilePropertiesDataSize)
        Invalid("File-Properties-Objekt zu kurz");
    // Fixed offsets within the data: file size at 16, play duration at 40, preroll at 56, flags at
    // 64 and maximum bitrate at 76. The 80-byte minimum checked above covers them all.
    const std::uint64_t fileSize = ReadLE(data, 16, 8);
    const std::uint64_t playDuration = ReadLE(data, 40, 8);
    const std::uint64_t prerollMs = ReadLE(data, 56, 8);
    const auto flags = static_cast<std::uint32_t>(ReadLE(data, 64, 4));
    const auto maxBitrate = static_cast<std::uint32_t>(ReadLE(data, 76, 4));
    fBroadcast = (flags & kBroadcastFlag) != 0;
    // The play duration includes the preroll; what the listener hears starts after it.
    const std::uint64_t preroll = prerollMs > UINT64_MAX / 10'000 ? UINT64_MAX : prerollMs * 10'000;
    const std::uint64_t duration = playDuration > preroll ? playDuration - preroll : 0;
    // Derived attributes carry no record. Nothing in Render rebuilds the File Properties object
    // from them; only its file size field is patched.
    const auto derived = [this](const char* name, TAsfAttributeType type, TBytes value) {
        RAsfAttribute attribute;
        attribute.name = name;
        attribute.type = type;
        attribute.storedSize = value.size();
        attribute.value = std::move(value);
        attribute.place = TAsfPlace::FileProperties;
        fAttributes.push_back(std::move(attribute));
    };
    TBytes durationBytes, sizeBytes;
    AppendLE(durationBytes, duration, 8);
    AppendLE(sizeBytes, fileSize, 8);
    derived("Duration", TAsfAttributeType::Qword, durationBytes);
    derived("Bitrate", TAsfAttributeType::Dword, AsfDwordValue(maxBitrate));
    derived("FileSize", TAsfAttributeType::Qword, sizeBytes);
    derived("Seekable", TAsfAttributeType::Bool, AsfDwordValue((flags & kSeekableFlag) ? 1 : 0));
    derived("Broadcast", TAsfAttributeType::Bool, AsfDwordValue(fBroadcast ? 1 : 0));
}

void TAsfHeader::ParseContentDescription(std::span<const std::uint8_t> data) {
    TCursor cursor(data, "Content-Description-Objekt");
    std::array<std::uint64_t, 5> lengths{};
    // Five 16-bit lengths come first, then the five strings in kContentDescriptionNames order. An
    // empty string produces no attribute at all.
    for (std::uint64_t& length : lengths)
        length = cursor.Number(2);
    for (std::size_t index = 0; index < lengths.size(); ++index) {
        const std::span<const std::uint8_t> stored = cursor.Take(lengths[index]);
        if (stored.empty())
            continue;
        RAsfAttribute attribute = AttributeFromStored(kContentDescriptionNames[index], 0, stored,
                                                      TAsfPlace::ContentDescription);
        // Here the record is just the string bytes, unlike other places. RenderPlace writes the
        // record back as the slot's text when it has not been cleared.
        attribute.record.assign(stored.begin(), stored.end());
        fAttributes.push_back(std::move(attribute));
    }
}

void TAsfHeader::ParseExtendedContentDescription(std::span<const std::uint8_t> data) {
    TCursor cursor(data, "Extended-Content-Description-Objekt");
    // Each record holds a 16-bit name length, the name, a 16-bit type code, a 16-bit value length
    // and the value. The record keeps all of these bytes so an unchanged attribute is written back
    // exactly.
    const std::uint64_t count = cursor.Number(2);
    for (std::uint64_t index = 0; index < count; ++index) {
        const std::size_t start = cursor.Position();
        const std::span<const std::uint8_t> name = cursor.Take(cursor.Number(2));
        const auto typeCode = static_cast<std::uint16_t>(cursor.Number(2));
        const std::span<const std::uint8_t> stored = cursor.Take(cursor.Number(2));
        RAsfAttribute attribute = AttributeFromStored(Utf16LEText(name), typeCode, stored,
                                                      TAsfPlace::ExtendedContentDescription);
        attribute.record.assign(data.begin() + static_cast<std::ptrdiff_t>(start),
                                data.begin() + static_cast<std::ptrdiff_t>(cursor.Position()));
        fAttributes.push_back(std::move(attribute));
    }
}

void TAsfHeader::ParseMetadata(std::span<const std::uint8_t> data, TAsfPlace place) {
    TCursor cursor(data,
                   place == TAsfPlace::Metadata ? "Metadata-Objekt" : "Metadata-Library-Objekt");
    const std::uint64_t count = cursor.Number(2);
    for (std::uint64_t index = 0; index < count; ++index) {
        const std::size_t start = cursor.Position();
        const auto language = static_cast<std::uint16_t>(cursor.Number(2));
        const auto stream = static_cast<std::uint16_t>(cursor.Number(2));
        const std::uint64_t nameLength = cursor.Number(2);
        const auto typeCode = static_cast<std::uint16_t>(cursor.Number(2));
        const std::uint64_t valueLength = cursor.Number(4);
        const std::span<const std::uint8_t> name = cursor.Take(nameLength);
        const std::span<const std::uint8_t> stored = cursor.Take(valueLength);
        RAsfAttribute attribute = AttributeFromStored(Utf16LEText(name), typeCode, stored, place);
        // Only the Metadata Library keeps a language; Metadata attributes get 0. Both keep their
        // stream number, which RenderPlace writes back.
        attribute.language = place == TAsfPlace::MetadataLibrary ? language : 0;
        attribute.stream = stream;
        attribute.record.assign(data.begin() + static_cast<std::ptrdiff_t>(start),
                                data.begin() + static_cast<std::ptrdiff_t>(cursor.Position()));
        fAttributes.push_back(std::move(attribute));
    }
}

void TAsfHeader::ParseHeaderExtension(const RObject& object) {
    const std::span<const std::uint8_t> data =
        std::span<const std::uint8_t>(object.bytes).subspan(kObjectHeaderSize);
    TCursor cursor(data, "Header-Extension-Objekt");
    // Skips the 16-byte reserved GUID and the 2-byte reserved field; RenderExtension copies these
    // 18 bytes back from the original.
    cursor.Take(18);
    const std::uint64_t dataSize = cursor.Number(4);
    // Children are read only within the declared data size; anything after it in the object is
    // kept as fExtensionTail.
    TCursor children(cursor.Take(dataSize), "Header-Extension-Objekt");
    while (children.Remaining() > 0) {
        const std::span<const std::uint8_t> guid = children.Take(16);
        const std::uint64_t size = children.Number(8);
        if (size < kObjectHeaderSize)
            Invalid("Objektgröße in der Header-Extension");
        const std::span<const std::uint8_t> childData = children.Take(size - kObjectHeaderSize);
        RObject child;
        std::copy(guid.begin(), guid.end(), child.guid.begin());
        // The child's bytes are rebuilt from its data with the same size field, so they match what
        // was stored.
        child.bytes = ObjectBytes(child.guid, childData);
        const std::size_t childIndex = fExtensionObjects.size();
        // Only the first Metadata and the first Metadata Library child are parsed. childIndex is
        // the child's position in fExtensionObjects, which RenderExtension uses to put a rebuilt
        // object back at the same spot.
        if (child.guid == kMetadataGuid && !fMetadata) {
            fMetadata = childIndex;
            ParseMetadata(childData, TAsfPlace::Metadata);
        } else if (child.guid == kMetadataLibraryGuid && !fMetadataLibrary) {
            fMetadataLibrary = childIndex;
            ParseMetadata(childData, TAsfPlace::MetadataLibrary);
        }
        fExtensionObjects.push_back(std::move(child));
    }
    const std::span<const std::uint8_t> tail = cursor.Take(cursor.Remaining());
    fExtensionTail.assign(tail.begin(), tail.end());
}

const RAsfAttribute& TAsfHeader::GetAttributeByIndex(std::size_t index) const {
    if (index >= fAttributes.size())
        throw ETagFileError("Attributindex außerhalb des Bereichs");
    return fAttributes[index];
}

std::vector<std::size_t> TAsfHeader::GetAttributeIndices(std::string_view name) const {
    // Matches by SameName, so a name can give several indices, in list order, or none.
    std::vector<std::size_t> indices;
    for (std::size_t index = 0; index < fAttributes.size(); ++index) {
        if (SameName(fAttributes[index].name, name))
            indices.push_back(index);
    }
    return indices;
}

void TAsfHeader::CheckValue(TAsfAttributeType type, std::span<const std::uint8_t> value) const {
    std::size_t expected = 0;
    // Fixed-size types must match their width exactly.
    switch (type) {
    case TAsfAttributeType::Dword:
    case TAsfAttributeType::Bool:
        expected = 4;
        break;
    case TAsfAttributeType::Qword:
        expected = 8;
        break;
    case TAsfAttributeType::Word:
        expected = 2;
        break;
    case TAsfAttributeType::Guid:
        expected = 16;
        break;
    case TAsfAttributeType::String:
        // Strings must be whole UTF-16 units, and their length plus the 2-byte terminator must fit
        // a 32-bit length.
        if (value.size() % 2 != 0 || value.size() > 0xFFFF'FFFFu - 2)
            throw ETagFileError("Bearbeiten fehlgeschlagen (Textlänge)");
        return;
    case TAsfAttributeType::Binary:
        if (value.size() > 0xFFFF'FFFFu)
            throw ETagFileError("Bearbeiten fehlgeschlagen (Wertlänge)");
        return;
    }
    if (value.size() != expected)
        throw ETagFileError("Bearbeiten fehlgeschlagen (Wertlänge)");
}

TAsfPlace TAsfHeader::PlaceFor(std::string_view name, TAsfAttributeType type, std::size_t size,
                               std::size_t ignoredIndex) const {
    // The stored size of a string includes its terminator; 16-bit lengths limit the two
    // description objects.
    const std::size_t storedSize = type == TAsfAttributeType::String ? size + 2 : size;
    // A GUID, or any value whose stored size exceeds 16 bits, can only go to the Metadata Library.
    // A 70,000-byte "Title" string is stored as 70,002 bytes and lands there.
    if (type == TAsfAttributeType::Guid || storedSize > 0xFFFF)
        return TAsfPlace::MetadataLibrary;
    if (type == TAsfAttributeType::String) {
        for (const char* descriptionName : kContentDescriptionNames) {
            if (!SameName(name, descriptionName))
                continue;
            // The Content Description has one slot per name. If an attribute other than
            // ignoredIndex already holds it, the string goes to the Extended Content Description
            // instead.
            for (std::size_t index = 0; index < fAttributes.size(); ++index) {
                if (index != ignoredIndex &&
                    fAttributes[index].place == TAsfPlace::ContentDescription &&
                    SameName(fAttributes[index].name, descriptionName))
                    return TAsfPlace::ExtendedContentDescription; // the one slot is taken
            }
            return TAsfPlace::ContentDescription;
        }
    }
    return TAsfPlace::ExtendedContentDescription;
}

void TAsfHeader::ModifyAttribute(std::size_t index, TAsfAttributeType type,
                                 std::span<const std::uint8_t> value) {
    if (index >= fAttributes.size())
        throw ETagFileError("Bearbeiten fehlgeschlagen (Index)");
    RAsfAttribute& attribute = fAttributes[index];
    // ReadOnly attributes are refused before any state changes, and so are values CheckValue
    // rejects.
    if (attribute.ReadOnly())
        throw ETagFileError("Bearbeiten fehlgeschlagen (" + attribute.name +
                            " ist schreibgeschützt)");
    CheckValue(type, value);
    const std::size_t storedSize =
        type == TAsfAttributeType::String ? value.size() + 2 : value.size();
    // Stay where the attribute is when that place can hold the new value.
    bool fits = true;
    // The Metadata Library accepts every type and size, so an attribute there always fits and
    // never moves.
    switch (attribute.place) {
    case TAsfPlace::ContentDescription:
        fits = type == TAsfAttributeType::String && storedSize <= 0xFFFF;
        break;
    case TAsfPlace::ExtendedContentDescription:
        fits = type != TAsfAttributeType::Guid && storedSize <= 0xFFFF;
        break;
    case TAsfPlace::Metadata:
        fits = type != TAsfAttributeType::Guid;
        break;
    default:
        break;
    }
    // The old place is marked dirty whether the attribute stays or moves, so it is rebuilt either
    // with the new value or without the attribute.
    fDirty[PlaceIndex(attribute.place)] = true;
    if (!fits) {
        // Passing index as ignoredIndex keeps the attribute from counting as occupying its own
        // Content Description slot. The language is reset because only the Metadata Library writes
        // one; the stream number survives only when the new place is the Metadata Library.
        attribute.place = PlaceFor(attribute.name, type, value.size(), index);
        attribute.language = 0;
        if (attribute.place != TAsfPlace::MetadataLibrary)
            attribute.stream = 0;
        fDirty[PlaceIndex(attribute.place)] = true;
    }
    attribute.type = type;
    attribute.value.assign(value.begin(), value.end());
    attribute.storedSize = storedSize;
    // Clearing the record makes RenderPlace encode the attribute from its new value instead of
    // writing the old bytes.
    attribute.record.clear();
    fModified = true;
}

std::size_t TAsfHeader::AddAttribute(std::string_view name, TAsfAttributeType type,
                                     std::span<const std::uint8_t> value) {
    CheckValue(type, value);
    // The name is stored with a 16-bit length, so its UTF-16 form plus terminator must fit 0xFFFF
    // bytes.
    if (name.empty() || TextUtf16LE(name).size() + 2 > 0xFFFF)
        throw ETagFileError("Bearbeiten fehlgeschlagen (Name)");
    RAsfAttribute attribute;
    attribute.name = std::string(name);
    // A name that matches a known one case-insensitively takes that spelling: "wm/year" is stored
    // as "WM/Year".
    for (const char* known : kKnownNames) {
        if (SameName(name, known))
            attribute.name = known;
    }
    attribute.type = type;
    attribute.value.assign(value.begin(), value.end());
    attribute.storedSize = type == TAsfAttributeType::String ? value.size() + 2 : value.size();
    // fAttributes.size() is not yet an index, so every existing attribute counts when checking for
    // a taken Content Description slot. The new attribute's index is the returned last position.
    attribute.place = PlaceFor(attribute.name, type, value.size(), fAttributes.size());
    fDirty[PlaceIndex(attribute.place)] = true;
    fAttributes.push_back(std::move(attribute));
    fModified = true;
    return fAttributes.size() - 1;
}

void TAsfHeader::DeleteAttribute(std::size_t index) {
    if (index >= fAttributes.size())
        throw ETagFileError("Bearbeiten fehlgeschlagen (Index)");
    if (fAttributes[index].ReadOnly())
        throw ETagFileError("Bearbeiten fehlgeschlagen (" + fAttributes[index].name +
                            " ist schreibgeschützt)");
    fDirty[PlaceIndex(fAttributes[index].place)] = true;
    // Erasing shifts every later attribute down by one, so indices obtained before a delete must
    // be looked up again.
    fAttributes.erase(fAttributes.begin() + static_cast<std::ptrdiff_t>(index));
    fModified = true;
}

TBytes TAsfHeader::RenderPlace(TAsfPlace place) const {
    TBytes data;
    if (place == TAsfPlace::ContentDescription) {
        std::array<TBytes, 5> texts;
        // For each slot the last matching attribute wins. All five lengths are written before any
        // text, as the object stores them, and a missing slot writes length 0. An existing object
        // whose attributes were all removed is still written, with five empty strings.
        for (std::size_t slot = 0; slot < texts.size(); ++slot) {
            for (const RAsfAttribute& attribute : fAttributes) {
                if (attribute.place == place &&
                    SameName(attribute.name, kContentDescriptionNames[slot]))
                    texts[slot] =
                        attribute.record.empty() ? StoredValue(attribute) : attribute.record;
            }
            AppendLE(data, texts[slot].size(), 2);
        }
        for (const TBytes& text : texts)
            AppendBytes(data, text);
        return ObjectBytes(kContentDescriptionGuid, data);
    }
    std::size_t count = 0;
    TBytes records;
    for (const RAsfAttribute& attribute : fAttributes) {
        if (attribute.place != place)
            continue;
        ++count;
        // Records read from the file and not modified are copied unchanged, including unknown type
        // codes.
        if (!attribute.record.empty()) {
            AppendBytes(records, attribute.record);
            continue;
        }
        const TBytes name = StoredName(attribute.name);
        const TBytes value = StoredValue(attribute);
        // The two layouts differ. The Extended Content Description puts the name right after its
        // length and uses a 16-bit value length. Metadata and the Metadata Library write language,
        // stream, name length, type and a 32-bit value length before the name.
        if (place == TAsfPlace::ExtendedContentDescription) {
            AppendLE(records, name.size(), 2);
            AppendBytes(records, name);
            AppendLE(records, StoredTypeCode(attribute.type), 2);
            AppendLE(records, value.size(), 2);
        } else {
            AppendLE(records, attribute.language, 2);
            AppendLE(records, attribute.stream, 2);
            AppendLE(records, name.size(), 2);
            AppendLE(records, StoredTypeCode(attribute.type), 2);
            AppendLE(records, value.size(), 4);
            AppendBytes(records, name);
        }
        AppendBytes(records, value);
    }
    // The count field is 16 bits, so more than 65535 attributes in one place cannot be written.
    if (count > 0xFFFF)
        throw ETagFileError("Bearbeiten fehlgeschlagen (zu viele Attribute)");
    AppendLE(data, count, 2);
    AppendBytes(data, records);
    // Any place other than the Extended Content Description and Metadata gets the Metadata Library
    // GUID; callers only pass these three here.
    const TAsfGuid& guid = place == TAsfPlace::ExtendedContentDescription
                               ? kExtendedContentDescriptionGuid
                           : place == TAsfPlace::Metadata ? kMetadataGuid
                                                          : kMetadataLibraryGuid;
    return ObjectBytes(guid, data);
}

TBytes TAsfHeader::RenderExtension(const RObject* original) const {
    TBytes children;
    bool libraryWritten = false;
    for (std::size_t index = 0; index < fExtensionObjects.size(); ++index) {
        // A clean child is copied as read. PlaceFor never chooses Metadata, so the Metadata place
        // is marked dirty only by attributes read from the existing Metadata child.
        if (fMetadata == index && fDirty[PlaceIndex(TAsfPlace::Metadata)]) {
            AppendBytes(children, RenderPlace(TAsfPlace::Metadata));
        } else if (fMetadataLibrary == index) {
            libraryWritten = true;
            AppendBytes(children, fDirty[PlaceIndex(TAsfPlace::MetadataLibrary)]
                                      ? RenderPlace(TAsfPlace::MetadataLibrary)
                                      : fExtensionObjects[index].bytes);
        } else {
            AppendBytes(children, fExtensionObjects[index].bytes);
        }
    }
    // A Metadata Library that had no child object gets one appended after all existing children.
    if (!libraryWritten && fDirty[PlaceIndex(TAsfPlace::MetadataLibrary)])
        AppendBytes(children, RenderPlace(TAsfPlace::MetadataLibrary));
    TBytes data;
    // An existing extension keeps its 18 reserved bytes. A new one writes the reserved GUID
    // followed by the 16-bit value 6.
    if (original != nullptr) {
        const std::span<const std::uint8_t> stored(original->bytes);
        AppendBytes(data, stored.subspan(kObjectHeaderSize, 18));
    } else {
        AppendBytes(data, kHeaderExtensionReservedGuid);
        AppendLE(data, 6, 2);
    }
    if (children.size() > 0xFFFF'FFFFu)
        throw ETagFileError("Bearbeiten fehlgeschlagen (Header-Extension zu groß)");
    AppendLE(data, children.size(), 4);
    AppendBytes(data, children);
    AppendBytes(data, fExtensionTail);
    return ObjectBytes(kHeaderExtensionGuid, data);
}

TBytes TAsfHeader::Render(std::uint64_t trailingSize) const {
    // Tells whether any attribute is in a place, to decide whether a place without an object needs
    // a new one.
    const auto used = [this](TAsfPlace place) {
        return std::any_of(fAttributes.begin(), fAttributes.end(),
                           [place](const RAsfAttribute& a) { return a.place == place; });
    };
    const bool extensionDirty =
        fDirty[PlaceIndex(TAsfPlace::Metadata)] || fDirty[PlaceIndex(TAsfPlace::MetadataLibrary)];
    TBytes children;
    std::uint64_t count = 0;
    std::optional<std::size_t> filePropertiesOffset;
    // count runs with index, so every existing object is counted once, whether it is copied or
    // rebuilt.
    for (std::size_t index = 0; index < fObjects.size(); ++index, ++count) {
        if (fContentDescription == index && fDirty[PlaceIndex(TAsfPlace::ContentDescription)]) {
            AppendBytes(children, RenderPlace(TAsfPlace::ContentDescription));
        } else if (fExtendedContentDescription == index &&
                   fDirty[PlaceIndex(TAsfPlace::ExtendedContentDescription)]) {
            AppendBytes(children, RenderPlace(TAsfPlace::ExtendedContentDescription));
        } else if (fExtensionIndex == index && extensionDirty) {
            AppendBytes(children, RenderExtension(&fObjects[index]));
        } else {
            // The File Properties object is never rebuilt, only copied. Its offset in the new
            // header is the 30 header bytes plus what has been appended so far, and the file size
            // is patched there later.
            if (fFileProperties == index)
                filePropertiesOffset = kAsfHeaderFieldsSize + children.size();
            AppendBytes(children, fObjects[index].bytes);
        }
    }
    // Places that gain their first attribute get their object behind the others.
    if (!fContentDescription && used(TAsfPlace::ContentDescription)) {
        AppendBytes(children, RenderPlace(TAsfPlace::ContentDescription));
        ++count;
    }
    if (!fExtendedContentDescription && used(TAsfPlace::ExtendedContentDescription)) {
        AppendBytes(children, RenderPlace(TAsfPlace::ExtendedContentDescription));
        ++count;
    }
    // A new Header Extension is only needed for the Metadata Library, the one new place PlaceFor
    // can pick inside it.
    if (!fExtensionIndex && used(TAsfPlace::MetadataLibrary)) {
        AppendBytes(children, RenderExtension(nullptr));
        ++count;
    }
    TBytes header(kHeaderGuid.begin(), kHeaderGuid.end());
    const std::uint64_t headerSize = kAsfHeaderFieldsSize + children.size() + fTail.size();
    // The count must fit its 32-bit field, and the whole header must stay within
    // kAsfMaxHeaderSize, the same limit ReadHeader enforces.
    if (count > 0xFFFF'FFFFu || headerSize > kAsfMaxHeaderSize)
        throw ETagFileError("Bearbeiten fehlgeschlagen (Header zu groß)");
    AppendLE(header, headerSize, 8);
    AppendLE(header, count, 4);
    AppendBytes(header, fReserved);
    AppendBytes(header, children);
    AppendBytes(header, fTail);
    // A broadcast file's size field is not valid and stays as it is.
    if (filePropertiesOffset && !fBroadcast) {
        const std::uint64_t fileSize = headerSize + trailingSize;
        // Writes the new file size little-endian over the File Properties field. A 1,000-byte
        // header with 5,000,000 trailing bytes stores 5,001,000.
        for (std::size_t byte = 0; byte < 8; ++byte)
            header[*filePropertiesOffset + kFileSizeOffset + byte] =
                static_cast<std::uint8_t>(fileSize >> (8 * byte));
    }
    return header;
}

void TAsfMetadataEditor::Open(const std::string& filename) {
    // Resets before reading, so a failed open leaves no header behind, and the error names the
    // file.
    fHeader.reset();
    fFileName = filename;
    try {
        TFileStream file = TFileStream::OpenRead(filename);
        ReadHeader(file);
        file.Close();
    } catch (const ETagFileError& failure) {
        throw ETagFileError(filename + " konnte nicht geöffnet werden! (" + failure.what() + ")");
    }
}

void TAsfMetadataEditor::Open(TFileStream& file) {
    fHeader.reset();
    fFileName = file.FileName();
    try {
        // Unlike the other overload, the caller's stream is left open.
        ReadHeader(file);
    } catch (const ETagFileError& failure) {
        throw ETagFileError(fFileName + " konnte nicht geöffnet werden! (" + failure.what() + ")");
    }
}

void TAsfMetadataEditor::ReadHeader(TFileStream& file) {
    fFileSize = file.Size();
    std::array<std::uint8_t, kAsfHeaderFieldsSize> first{};
    // The file must hold at least the 30 fixed header bytes before the declared size can be read.
    if (fFileSize < static_cast<std::int64_t>(first.size()))
        Invalid("Datei zu kurz");
    file.Seek(0);
    file.ReadBuffer(first);
    const std::uint64_t size = TAsfHeader::DeclaredSize(first);
    // The declared size must cover the fixed fields, fit in the file and stay within
    // kAsfMaxHeaderSize before a buffer of that size is allocated.
    if (size < kAsfHeaderFieldsSize || size > static_cast<std::uint64_t>(fFileSize))
        Invalid("Header größer als die Datei");
    if (size > kAsfMaxHeaderSize)
        Invalid("Header zu groß");
    TBytes bytes(static_cast<std::size_t>(size));
    std::copy(first.begin(), first.end(), bytes.begin());
    // Reads the rest of the header right after the 30 bytes already read, so the stream position
    // carries over from the first read.
    file.ReadBuffer(std::span<std::uint8_t>(bytes).subspan(first.size()));
    fHeader = TAsfHeader::Parse(bytes);
}

TAsfHeader& TAsfMetadataEditor::Header() {
    // Throws when no file is open or after Flush has written changes.
    if (!fHeader)
        throw ETagFileError("keine Datei geöffnet");
    return *fHeader;
}

void TAsfMetadataEditor::Flush(TTagFileSave& save, std::span<std::uint8_t> buffer,
                               const PcbTagUserProcess& userprocesspointer) {
    // Without changes nothing is written, and no temporary file is created.
    if (!fHeader || !fHeader->Modified())
        return;
    TFileStream& original = save.Original();
    // Everything after the stored header, such as the data and index objects, is copied unchanged
    // behind the new header.
    const std::uint64_t trailingSize =
        static_cast<std::uint64_t>(fFileSize) - fHeader->StoredSize();
    const TBytes header = fHeader->Render(trailingSize);
    // What we write must read back: never leave a file our own reader refuses.
    TAsfHeader::Parse(header);
    // The re-parse above throws before this point, so a rejected header never reaches a temporary
    // file and the original stays unchanged.
    TFileStream temporary = save.CreateTemporary();
    temporary.WriteBuffer(header);
    if (trailingSize > 0)
        FIO_copyfiledata(original, temporary, "CopyData", userprocesspointer,
                         static_cast<std::int64_t>(fHeader->StoredSize()), 0, buffer);
    temporary.Close();
    save.Replace();
    // The header kept here no longer describes the file; the next change starts with Open.
    fHeader.reset();
}

void TAsfMetadataEditor::Close() {
    // Also forgets the file name and size, so Header throws until the next Open.
    fHeader.reset();
    fFileName.clear();
    fFileSize = 0;
}
