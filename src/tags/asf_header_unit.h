#pragma once

#include "tag_advanced_datahandler_unit.h"
#include "tag_definitions_unit.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The header of an ASF file (.wma, .wmv): its attributes wherever the file keeps them, and the
// header rewritten with changed attributes. The attribute operations are those of a metadata
// editor: count, by index, indices by name, modify, add, delete, flush, close.
//
// Attributes live in four places: the Content Description object (Title, Author, Copyright,
// Description, Rating; strings only), the Extended Content Description object, and the Metadata
// and Metadata Library objects inside the Header Extension object. A few read-only attributes
// are derived from the File Properties object (Duration, Bitrate, FileSize, Seekable, Broadcast)
// and from the presence of an encryption object (Is_Protected).
//
// Rewriting keeps every object it does not change byte for byte (unknown objects, padding,
// stream properties, the Data object and everything after the header); a changed object keeps the
// records of its unchanged attributes as stored. Object sizes, the header's object count and the
// File Properties object's file size are set to match the new file.

// Attribute value types, numbered as the Windows Media metadata interfaces number them (the file
// numbers them differently).
enum class TAsfAttributeType : std::uint16_t {
    Dword = 0,
    String = 1,
    Binary = 2,
    Bool = 3,
    Qword = 4,
    Word = 5,
    Guid = 6
};

enum class TAsfPlace : std::uint8_t {
    FileProperties, // derived, read only
    ContentDescription,
    ExtendedContentDescription,
    Metadata,
    MetadataLibrary
};

using TAsfGuid = std::array<std::uint8_t, 16>;

struct RAsfAttribute {
    std::string name; // UTF-8, spelled as stored
    TAsfAttributeType type = TAsfAttributeType::String;
    // Strings: UTF-16LE without the terminator; booleans: 4 bytes (0 or 1); numbers little-endian
    // in their width; binary and GUID values as stored.
    TBytes value;
    std::size_t storedSize = 0; // value bytes in the file (strings with their terminator)
    std::uint16_t language = 0; // index into the language list (Metadata Library)
    std::uint16_t stream = 0;   // 0: the whole file
    TAsfPlace place = TAsfPlace::ExtendedContentDescription;
    // The attribute's bytes exactly as stored while it is unchanged; empty for a changed or new
    // attribute, which is rendered from the fields above.
    TBytes record;

    bool ReadOnly() const { return place == TAsfPlace::FileProperties; }
};

// Headers larger than this are refused (real headers, pictures included, are far smaller).
inline constexpr std::uint64_t kAsfMaxHeaderSize = 64ull * 1024 * 1024;
// Size of the header object's own fields (GUID, size, object count, two reserved bytes).
inline constexpr std::size_t kAsfHeaderFieldsSize = 30;

// A value of a type in the little-endian bytes attributes hold.
TBytes AsfDwordValue(std::uint32_t value);
TBytes AsfStringValue(std::string_view text);
// The value as a number, when the type is a number or boolean and the value is complete.
std::optional<std::uint64_t> AsfNumberValue(const RAsfAttribute& attribute);
// The string value as UTF-8, trailing zero characters removed.
std::string AsfStringText(const RAsfAttribute& attribute);

// The parsed header object. Every read is bounded by the bytes given; a structural fault raises
// ETagFileError with a text naming the object.
class TAsfHeader {
public:
    // headerBytes: the header object exactly as stored, from its GUID to its last byte.
    static TAsfHeader Parse(std::span<const std::uint8_t> headerBytes);
    // The size the header object declares, from its first 30 bytes; raises when they are not an
    // ASF header object.
    static std::uint64_t DeclaredSize(std::span<const std::uint8_t> first30);

    std::size_t GetAttributeCount() const { return fAttributes.size(); }
    const RAsfAttribute& GetAttributeByIndex(std::size_t index) const;
    // Indices of the attributes of this name (compared without regard to case), in order.
    std::vector<std::size_t> GetAttributeIndices(std::string_view name) const;
    // Raise for an index out of range, a read-only attribute, or a value the type cannot hold.
    void ModifyAttribute(std::size_t index, TAsfAttributeType type,
                         std::span<const std::uint8_t> value);
    // A known name is stored in its usual spelling (WM/ALBUMTITLE as WM/AlbumTitle). Returns the
    // new attribute's index (the last).
    std::size_t AddAttribute(std::string_view name, TAsfAttributeType type,
                             std::span<const std::uint8_t> value);
    void DeleteAttribute(std::size_t index);

    bool Modified() const { return fModified; }
    std::uint64_t StoredSize() const { return fStoredSize; }
    // The header object for a file whose bytes behind the header number trailingSize.
    TBytes Render(std::uint64_t trailingSize) const;

private:
    struct RObject {
        TAsfGuid guid{};
        TBytes bytes; // the whole object as stored
    };

    void ParseFileProperties(std::span<const std::uint8_t> data);
    void ParseContentDescription(std::span<const std::uint8_t> data);
    void ParseExtendedContentDescription(std::span<const std::uint8_t> data);
    void ParseMetadata(std::span<const std::uint8_t> data, TAsfPlace place);
    void ParseHeaderExtension(const RObject& object);
    TAsfPlace PlaceFor(std::string_view name, TAsfAttributeType type, std::size_t size,
                       std::size_t ignoredIndex) const;
    TBytes RenderPlace(TAsfPlace place) const;
    TBytes RenderExtension(const RObject* original) const; // nullptr: a new one
    void CheckValue(TAsfAttributeType type, std::span<const std::uint8_t> value) const;

    std::vector<RObject> fObjects;          // top-level children in stored order
    std::vector<RObject> fExtensionObjects; // children of the header extension
    std::optional<std::size_t> fExtensionIndex;
    TBytes fExtensionTail; // bytes of the extension object behind its children
    std::array<std::uint8_t, 2> fReserved{0x01, 0x02};
    TBytes fTail; // bytes of the header behind its last child
    std::vector<RAsfAttribute> fAttributes;
    // Which objects hold attributes (index into fObjects or fExtensionObjects), and which changed.
    std::optional<std::size_t> fContentDescription, fExtendedContentDescription;
    std::optional<std::size_t> fMetadata, fMetadataLibrary; // in fExtensionObjects
    std::optional<std::size_t> fFileProperties;
    bool fBroadcast = false;
    std::array<bool, 5> fDirty{};
    bool fModified = false;
    std::uint64_t fStoredSize = 0;
};

// A metadata editor on one file: Open reads its header, the attribute operations work on it, and
// Flush writes the changes through the save that holds the file. Raises ETagFileError.
class TAsfMetadataEditor {
public:
    void Open(const std::string& filename);
    // Reads the header of a file already open (the original a save holds).
    void Open(TFileStream& file);
    bool IsOpen() const { return fHeader.has_value(); }
    TAsfHeader& Header();
    // Writes the file through save when an attribute changed (the header, then the rest of the
    // original copied through buffer, progress "CopyData"); otherwise leaves it alone. After
    // writing, the editor must be opened again for further changes.
    void Flush(TTagFileSave& save, std::span<std::uint8_t> buffer,
               const PcbTagUserProcess& userprocesspointer);
    void Close();

private:
    void ReadHeader(TFileStream& file);

    std::string fFileName;
    std::optional<TAsfHeader> fHeader;
    std::int64_t fFileSize = 0;
};
