/*
 * Reads and writes Vorbis comment lists and pictures for FLAC files and Ogg Vorbis or Opus
 * streams. A load reads a window from the start of the file into the data handler's buffer. For
 * Ogg, the first two packets of the first logical stream are pieced together and the comment
 * packet is parsed. For FLAC, the metadata blocks are walked, then the comment block and each
 * PICTURE block are parsed. Known names fill the fields, other comments go to fMoreTags, and
 * pictures go to fCovers. A save, for FLAC only, reads the stored blocks back and rebuilds the
 * comment and picture blocks, keeping stored bytes for unchanged fields and pictures, then writes
 * a temporary file: the kept blocks, the new blocks, one last padding block, then the audio.
 */
#include "tag_advanced_vorbis_unit.h"

#include "byteorder_unit.h"
#include "tag_cover_unit.h"
#include "tag_fields_unit.h"
#include "tag_toolbox_unit.h"
#include "unicode_decode_unit.h"
#include "unicode_encode_unit.h"
#include "unicode_util_unit.h"

#include <taglib/tbytevector.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <string_view>
#include <utility>

namespace {

// A field and the comments that carry it: written under its names (the composer under both),
// read from those and from an alias.
struct TVorbisField {
    // The member of RAdvancedTags that the comment's value is read into and written from.
    std::string RAdvancedTags::*field;
    std::array<std::string_view, 2> names; // "" when unused
    // Only matched on reading; FlacCommentsToWrite writes a changed field under names alone, so a
    // value read from an alias goes back under the field's names.
    std::string_view alias = {};
};

// The field under its name from the field table; first under an older name too when given.
constexpr TVorbisField VorbisField(TTagField field, std::string_view olderName = {},
                                   std::string_view alias = {}) {
    // The field table supplies both the member pointer (text) and the Vorbis name written for the
    // field.
    const RTagFieldInfo& info = TagFieldInfo(field);
    // With no older name, the second slot stays empty and the writer skips it. With one, as for
    // Composer with "ORGANIZATION", the older name is written first and the table's name second.
    if (olderName.empty())
        return {info.text, {info.vorbis, ""}, alias};
    return {info.text, {olderName, info.vorbis}, alias};
}

// In the order the writer writes them.
constexpr TVorbisField kVorbisFields[] = {
    VorbisField(TTagField::Title),
    VorbisField(TTagField::Artist),
    VorbisField(TTagField::Album),
    VorbisField(TTagField::Track),
    VorbisField(TTagField::Genre),
    VorbisField(TTagField::Year),
    VorbisField(TTagField::Copyright),
    VorbisField(TTagField::OrigArtist),
    VorbisField(TTagField::Composer, "ORGANIZATION"),
    VorbisField(TTagField::Comment),
    VorbisField(TTagField::Bpm),
    VorbisField(TTagField::Encoder, {}, "ENCODED_USING"),
};

// The field a comment of this (trimmed, upper-cased, never empty) name is read into, if any.
const TVorbisField* FieldOfComment(std::string_view name) {
    // First match in table order wins. The empty second names and empty aliases can never match,
    // because a parsed name is never empty.
    for (const TVorbisField& field : kVorbisFields) {
        if (name == field.names[0] || name == field.names[1] || name == field.alias)
            return &field;
    }
    // A comment of no known field ends up in fMoreTags; on a save it comes back only through that
    // list, never from the stored comments.
    return nullptr;
}

// Written as the vendor of every new comment block; the vendor string read from a file is not
// kept.
constexpr std::string_view kVendor = "reference tag_advanced_vorbis";
// Cap on the blocks one walk collects; reaching it ends the walk with TooManyBlocks, which
// ReadStoredTag refuses.
constexpr std::size_t kFlacMaxBlocks = 65'536;

// Used when the stored tag cannot be read back completely for a save, so the save stops instead of
// dropping what it could not see.
const char* const kNotReadWhole = "FLAC-Tag not read completely";
const char* const kTooLarge = "FLAC-Tag too large";

void AppendUInt32LE(TBytes& bytes, std::uint32_t value) {
    AppendUInt(bytes, value, 4, TByteOrder::LittleEndian);
}

void AppendUInt32BE(TBytes& bytes, std::uint32_t value) {
    AppendUInt(bytes, value, 4, TByteOrder::BigEndian);
}

// FLAC block header: one byte holding the type (bit 7 is the last-block flag, set by the caller as
// the padding does with 0x80), then the length as 24-bit big-endian. Bits of length above the low
// 24 are not written.
void AppendBlockHeader(TBytes& bytes, std::uint8_t type, std::uint32_t length) {
    bytes.push_back(type);
    bytes.push_back(static_cast<std::uint8_t>(length >> 16));
    bytes.push_back(static_cast<std::uint8_t>(length >> 8));
    bytes.push_back(static_cast<std::uint8_t>(length));
}

// The cast lets prefixes with bytes above 0x7F, such as the PNG signature's 0x89, compare
// correctly against unsigned bytes; a shorter span is never a match.
bool StartsWith(std::span<const std::uint8_t> bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                      [](char expected, std::uint8_t byte) {
                          return static_cast<std::uint8_t>(expected) == byte;
                      });
}

// A Vorbis header packet: its type byte followed by "vorbis".
bool IsVorbisHeader(std::span<const std::uint8_t> packet, std::uint8_t type) {
    // Type 1 marks the identification header and type 3 the comment header.
    return !packet.empty() && packet[0] == type && StartsWith(packet.subspan(1), "vorbis");
}

// Progress carries only the step name; both counters are 0.
void Report(const PcbTagUserProcess& userprocesspointer, const std::string& inf) {
    if (userprocesspointer)
        userprocesspointer(0, 0, inf);
}

// Does no bounds check of its own; LoadFlac checks that the block ends inside the window before
// each call.
std::span<const std::uint8_t> BlockData(std::span<const std::uint8_t> bytes, std::int64_t offset,
                                        std::int64_t length) {
    return bytes.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
}

// The stored picture a cover still equals and no other cover took yet (marked used), so an
// unchanged cover is written back as stored.
const RFlacStoredPicture* TakeStoredPicture(const RFlacStoredTag& stored, const RCover& cover,
                                            std::vector<bool>& used) {
    // used holds one flag per stored picture, so two identical covers take two different stored
    // blocks, and a third identical cover, with none left, gets a newly built block.
    for (std::size_t index = 0; index < stored.pictures.size(); ++index)
        if (!used[index] && stored.pictures[index].cover == cover) {
            used[index] = true;
            return &stored.pictures[index];
        }
    return nullptr;
}
} // namespace

// Parses a comment list body: a vendor length and string, a count, then length-prefixed
// "NAME=value" entries, all lengths little-endian. complete tells whether every counted entry was
// read; ReadStoredTag refuses a save on an incomplete list.
RVorbisCommentList ParseVorbisCommentData(std::span<const std::uint8_t> data) {
    RVorbisCommentList list;
    if (data.empty()) {
        list.complete = true; // nothing there, nothing to lose
        return list;
    }
    const std::optional<std::uint32_t> vendorLength = ReadU32LE(data, 0);
    // A vendor length beyond the data gives an empty list with complete false.
    if (!vendorLength || *vendorLength > data.size() - 4)
        return list;
    std::size_t position = 4 + std::size_t{*vendorLength};
    const std::optional<std::uint32_t> count = ReadU32LE(data, position);
    // A count above the limit rejects the whole list, not just the surplus.
    if (!count || *count > kVorbisMaxComments)
        return list;
    position += 4;
    std::uint32_t read = 0;
    for (; read < *count; ++read) {
        const std::optional<std::uint32_t> length = ReadU32LE(data, position);
        // Stops at a zero-length, oversized or truncated entry. The entries before it are kept,
        // but read stays below count, so complete ends up false.
        if (!length || *length == 0 || *length > kVorbisMaxCommentLength ||
            *length > data.size() - position - 4)
            break;
        const std::span<const std::uint8_t> bytes = data.subspan(position + 4, *length);
        // Counts every entry read, with its 4 length bytes, including entries dropped below. For
        // "TITLE=A" (7 bytes) and "X" (1 byte) the size is 11 + 5 = 16, which becomes ftagsize.
        list.size += static_cast<std::int32_t>(*length) + 4;
        const std::string text = BytesToText(bytes, kCodePageUtf8);
        const std::size_t equals = text.find('=');
        if (equals != std::string::npos) {
            RVorbisComment comment;
            // Name and value are trimmed and the name upper-cased, so "title = Song " gives name
            // "TITLE" and value "Song".
            comment.name = UpperCaseDE(TrimTagText(std::string_view(text).substr(0, equals)));
            comment.value = TrimTagText(std::string_view(text).substr(equals + 1));
            // An entry with no '=', or with an empty name or value, is dropped entirely: it
            // reaches neither the fields nor fMoreTags, so a save does not write it back.
            if (!comment.name.empty() && !comment.value.empty()) {
                // The untouched bytes, so unchanged fields and unknown items can be written back
                // byte for byte.
                comment.raw.assign(bytes.begin(), bytes.end());
                // Offset of the entry's length prefix within the list data, not within the file.
                comment.offset = static_cast<std::int32_t>(position);
                comment.length = static_cast<std::int32_t>(*length);
                list.comments.push_back(std::move(comment));
            }
        }
        position += 4 + std::size_t{*length};
    }
    list.complete = read == *count;
    return list;
}

// Looks only at the first page: the body starts after the 27-byte page header and the segment
// table, whose entry count is byte 26. A body cut off by the window reads as empty and gives
// Unknown.
TOggCodec OggStreamCodec(std::span<const std::uint8_t> window) {
    constexpr std::size_t kPageHeaderSize = 27;
    if (window.size() < kPageHeaderSize || !StartsWith(window, "OggS"))
        return TOggCodec::Unknown;
    const std::span<const std::uint8_t> body =
        window.subspan(std::min(window.size(), kPageHeaderSize + window[26]));
    if (IsVorbisHeader(body, 1))
        return TOggCodec::Vorbis;
    if (StartsWith(body, "OpusHead"))
        return TOggCodec::Opus;
    return TOggCodec::Unknown;
}

// Rebuilds the first two packets of the first stream in the window from the pages' lacing values,
// then returns the comment packet without its signature. whole is true only when both packets
// ended inside the window.
std::optional<ROggCommentPacket> OggCommentPacket(std::span<const std::uint8_t> window) {
    constexpr std::size_t kPageHeaderSize = 27;
    std::optional<std::uint32_t> streamSerial;
    std::array<TBytes, 2> packets; // identification header, comment header
    std::size_t packetIndex = 0;
    bool windowEnded = false;
    TOggCodec codec = TOggCodec::Unknown;
    std::size_t position = 0;
    // Stops after two packets, at a segment cut by the window, when less than a page header
    // remains, or where no "OggS" follows. The position check guards the subtraction, since
    // segmentStart can run past the window.
    while (packetIndex < 2 && !windowEnded && position <= window.size() &&
           window.size() - position >= kPageHeaderSize &&
           StartsWith(window.subspan(position), "OggS")) {
        const std::size_t segmentCount = window[position + 26];
        const std::size_t bodyStart = position + kPageHeaderSize + segmentCount;
        // A segment table reaching past the window ends the walk.
        if (bodyStart > window.size())
            break;
        const std::span<const std::uint8_t> segments =
            window.subspan(position + kPageHeaderSize, segmentCount);
        // The stream serial sits at bytes 14 to 17 of the page header, inside the 27 bytes checked
        // above.
        const std::uint32_t serial = *ReadU32LE(window, position + 14);
        // The first page fixes the stream; segments of pages with another serial (multiplexed
        // streams) are skipped.
        if (!streamSerial)
            streamSerial = serial;
        std::size_t segmentStart = bodyStart;
        for (const std::uint8_t segmentLength : segments) {
            if (serial != *streamSerial || packetIndex >= 2) {
                segmentStart += segmentLength; // a page of another stream
                continue;
            }
            // The part of the segment inside the window; 0 when the segment starts beyond it.
            const std::size_t available =
                segmentStart >= window.size()
                    ? 0
                    : std::min<std::size_t>(segmentLength, window.size() - segmentStart);
            const auto bytes = window.subspan(std::min(segmentStart, window.size()), available);
            packets[packetIndex].insert(packets[packetIndex].end(), bytes.begin(), bytes.end());
            segmentStart += segmentLength;
            if (available < segmentLength) {
                windowEnded = true; // the rest of the packet is not seen
                break;
            }
            // A lacing value of 255 continues the packet into the next segment. For example, a
            // 600-byte packet is laced as 255, 255, 90.
            if (segmentLength < 255) { // the packet ends in this segment
                // The first packet decides the codec; if it is neither a Vorbis nor an Opus
                // identification header, there is no comment packet to find.
                if (packetIndex == 0) {
                    if (IsVorbisHeader(packets[0], 1))
                        codec = TOggCodec::Vorbis;
                    else if (StartsWith(packets[0], "OpusHead"))
                        codec = TOggCodec::Opus;
                    else
                        return std::nullopt;
                }
                ++packetIndex;
            }
        }
        position = segmentStart;
    }
    std::size_t headerSize = 0;
    // The stripped signature is 7 bytes for Vorbis (type byte plus "vorbis") and 8 for "OpusTags".
    // Any bytes after the list, such as the Vorbis framing bit, stay in data; the parser does not
    // look past the counted entries.
    if (packetIndex > 0 && codec == TOggCodec::Vorbis && IsVorbisHeader(packets[1], 3))
        headerSize = 7;
    else if (packetIndex > 0 && codec == TOggCodec::Opus && StartsWith(packets[1], "OpusTags"))
        headerSize = 8;
    else
        return std::nullopt;
    ROggCommentPacket packet;
    packet.codec = codec;
    packet.data.assign(packets[1].begin() + static_cast<std::ptrdiff_t>(headerSize),
                       packets[1].end());
    // False when the window ended inside the comment packet; Load then rereads with a larger
    // window.
    packet.whole = packetIndex == 2;
    return packet;
}

std::optional<TBytes> OggVorbisCommentData(std::span<const std::uint8_t> window) {
    std::optional<ROggCommentPacket> packet = OggCommentPacket(window);
    if (!packet)
        return std::nullopt;
    return std::move(packet->data);
}

// Walks the metadata from byte 4, just after "fLaC", reading only 4-byte headers through
// readHeader, so the same walk works on a memory window or an open file. end records why the walk
// stopped.
RFlacMetadata WalkFlacMetadata(std::int64_t size, const TFlacHeaderReader& readHeader) {
    RFlacMetadata metadata;
    std::int64_t position = 4;
    std::array<std::uint8_t, 4> header{};
    while (true) {
        // Set before each header, so on an early end audioOffset is the position of the header
        // that was not taken.
        metadata.audioOffset = position;
        // Fewer than 4 bytes left, or a failed header read.
        if (size - position < 4 || !readHeader(position, header)) {
            metadata.end = TFlacWalkEnd::EndOfData;
            break;
        }
        // A FLAC frame sync (0xFFF8 or 0xFFF9 in the first 14 bits) ends the walk at the audio
        // even without a block flagged as last.
        if (header[0] == 0xFF && (header[1] & 0xFC) == 0xF8) {
            metadata.end = TFlacWalkEnd::AudioFrame;
            break;
        }
        RFlacMetadataBlock block;
        block.type = header[0] & 0x7F;
        if (block.type == kFlacBlockInvalid) {
            metadata.end = TFlacWalkEnd::InvalidBlock;
            break;
        }
        if (metadata.blocks.size() >= kFlacMaxBlocks) {
            metadata.end = TFlacWalkEnd::TooManyBlocks;
            break;
        }
        block.last = (header[0] & 0x80) != 0;
        block.offset = position;
        // A header that cannot be read as a length gives 0.
        block.length = ReadU24BE(header, 1).value_or(0);
        metadata.blocks.push_back(block);
        position = block.End();
        // audioOffset lies just past the last block; the walk does not check that this is really
        // audio.
        if (block.last) {
            metadata.audioOffset = position;
            metadata.end = TFlacWalkEnd::LastBlock;
            break;
        }
    }
    return metadata;
}

// The copy has no bounds check because the walk calls it only when at least 4 bytes remain.
RFlacMetadata WalkFlacMetadata(std::span<const std::uint8_t> bytes) {
    return WalkFlacMetadata(static_cast<std::int64_t>(bytes.size()),
                            [bytes](std::int64_t offset, std::array<std::uint8_t, 4>& header) {
                                const auto start = static_cast<std::size_t>(offset);
                                std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(start), 4,
                                            header.begin());
                                return true;
                            });
}

// Parses a PICTURE body: type, then length-prefixed MIME (Latin-1) and description (UTF-8), then
// 16 bytes of dimensions, then length-prefixed data, all big-endian. Any length running past the
// block gives nullopt.
std::optional<RCover> ParseFlacPicture(std::span<const std::uint8_t> blockData) {
    const std::optional<std::uint32_t> type = ReadU32BE(blockData, 0);
    const std::optional<std::uint32_t> mimeLength = ReadU32BE(blockData, 4);
    if (!type || !mimeLength || *mimeLength > blockData.size() - 8)
        return std::nullopt;
    std::size_t position = 8;
    const std::string mime = BytesToLatin1Text(blockData, static_cast<std::ptrdiff_t>(position),
                                               static_cast<std::ptrdiff_t>(*mimeLength));
    position += *mimeLength;
    const std::optional<std::uint32_t> descriptionLength = ReadU32BE(blockData, position);
    if (!descriptionLength || *descriptionLength > blockData.size() - position - 4)
        return std::nullopt;
    const std::span<const std::uint8_t> description =
        blockData.subspan(position + 4, *descriptionLength);
    position += 4 + std::size_t{*descriptionLength};
    // width, height, depth and colours: a picture written anew takes them from its data
    position += 16;
    std::optional<std::uint32_t> dataLength = ReadU32BE(blockData, position);
    if (!dataLength)
        return std::nullopt;
    // A data length with the top bit set is treated as 0, and so refused like an empty picture.
    if ((*dataLength & 0x80000000u) != 0)
        dataLength = 0;
    position += 4;
    if (*dataLength == 0 || *dataLength > blockData.size() - position)
        return std::nullopt;
    RCover cover;
    // Only the low byte of the 32-bit picture type is kept.
    cover.CoverType = static_cast<std::uint8_t>(*type & 0xFF);
    cover.CoverTypeText = CoverTypeDescription(cover.CoverType);
    const auto data = blockData.subspan(position, *dataLength);
    cover.CoverStream.assign(data.begin(), data.end());
    cover.CoverMime = mime;
    cover.CoverDescription = BytesToText(description, kCodePageUtf8);
    return cover;
}

// Width and height come from decoding the picture. The depth comes from the format's signature:
// bits per pixel at offset 28 for BMP, 8 or 24 by channel count for JPEG, the header's bit depth
// for PNG, and 24 otherwise. An undecodable picture gives a default RFlacPictureSize.
RFlacPictureSize FlacPictureSize(const RCover& cover) {
    const std::unique_ptr<TCoverPicture> picture =
        DecodeCoverPicture(cover.CoverStream, cover.CoverMime);
    if (!picture)
        return {};
    const std::span<const std::uint8_t> bytes = cover.CoverStream;
    RFlacPictureSize size;
    size.width = static_cast<std::uint32_t>(picture->width);
    size.height = static_cast<std::uint32_t>(picture->height);
    size.depth = 24;
    if (bytes.size() >= 30 && StartsWith(bytes, "BM")) {
        size.depth = ReadU16LE(bytes, 28).value_or(0);
    } else if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
        size.depth = picture->channels == 1 ? 8 : 24;
    } else if (bytes.size() >= 25 && StartsWith(bytes, "\x89PNG\r\n\x1A\n")) {
        size.depth = bytes[24]; // the header's bit depth
    }
    return size;
}

// Builds the comment list in table order. An unchanged field takes its stored raw comments,
// including those under an alias. A changed field with a value is written under each name, and an
// empty one writes nothing, removing it. Matching raw items of fMoreTags follow. For example, a
// changed Composer "X" yields "ORGANIZATION=X", then the same value under the table's name.
std::vector<TBytes> FlacCommentsToWrite(const TAdvancedDatahandler& handler,
                                        std::span<const RVorbisComment> stored) {
    std::vector<TBytes> comments;
    for (const TVorbisField& field : kVorbisFields) {
        // Load stores fLoadedTags, which is what this check compares against; Write trims the
        // fields first.
        if (!handler.FieldChanged(field.field)) {
            for (const RVorbisComment& comment : stored) {
                if (FieldOfComment(comment.name) == &field)
                    comments.push_back(comment.raw);
            }
            continue;
        }
        // The value's bytes are copied as they are in the field, with no conversion.
        const std::string& value = handler.fTags.*field.field;
        if (value.empty())
            continue;
        for (const std::string_view name : field.names) {
            if (name.empty())
                continue;
            TBytes comment(name.begin(), name.end());
            comment.push_back('=');
            comment.insert(comment.end(), value.begin(), value.end());
            comments.push_back(std::move(comment));
        }
    }
    for (const RAdvancedRawTag& item : handler.fMoreTags) {
        // Items of another format are no Vorbis comments.
        if ((item.frametype == tt_vorbis || item.frametype == tt_flac) &&
            !item.framewertraw.empty())
            comments.push_back(item.framewertraw);
    }
    return comments;
}

// Splits base64 picture comments out of a list. A picture comment that does not decode into a
// valid PICTURE body stays an ordinary comment, and so ends up in fMoreTags.
RFlacStoredTag SplitVorbisPictures(std::vector<RVorbisComment> comments) {
    RFlacStoredTag stored;
    for (RVorbisComment& comment : comments) {
        if (comment.name == kVorbisPictureName) {
            const TagLib::ByteVector decoded = TagLib::ByteVector::fromBase64(TagLib::ByteVector(
                comment.value.data(), static_cast<unsigned>(comment.value.size())));
            const std::span<const std::uint8_t> block(
                reinterpret_cast<const std::uint8_t*>(decoded.data()), decoded.size());
            if (std::optional<RCover> cover = ParseFlacPicture(block)) {
                stored.pictures.push_back({std::move(*cover), TBytes(block.begin(), block.end())});
                continue;
            }
        }
        stored.comments.push_back(std::move(comment));
    }
    return stored;
}

// The Ogg variant of the list: the FLAC-style comments, then one base64 picture comment per cover,
// reusing a stored block while the cover is unchanged.
std::vector<TBytes> OggCommentsToWrite(const TAdvancedDatahandler& handler,
                                       const RFlacStoredTag& stored) {
    std::vector<TBytes> comments = FlacCommentsToWrite(handler, stored.comments);
    std::vector<bool> used(stored.pictures.size(), false);
    for (const RCover& cover : handler.fCovers) {
        if (cover.CoverStream.empty())
            continue; // nothing to show, and the reader would not take it
        TBytes block;
        if (const RFlacStoredPicture* picture = TakeStoredPicture(stored, cover, used)) {
            block = picture->block;
        } else {
            const TBytes head = BuildFlacPictureBlockHead(cover);
            // A PICTURE body inside a comment carries no 4-byte block header.
            block.assign(head.begin() + 4, head.end()); // without the block header
            block.insert(block.end(), cover.CoverStream.begin(), cover.CoverStream.end());
        }
        const TagLib::ByteVector base64 =
            TagLib::ByteVector(reinterpret_cast<const char*>(block.data()),
                               static_cast<unsigned>(block.size()))
                .toBase64();
        TBytes comment(kVorbisPictureName.begin(), kVorbisPictureName.end());
        comment.push_back('=');
        comment.insert(comment.end(), base64.begin(), base64.end());
        comments.push_back(std::move(comment));
    }
    return comments;
}

// Builds a whole VORBIS_COMMENT block, header included. The length is patched in at the end, once
// known. With the 29-byte vendor and one comment "TITLE=A", the body is 4 + 29 + 4 + 4 + 7 = 48
// bytes, so the header is 04 00 00 30.
TBytes BuildFlacVorbisCommentBlock(std::span<const TBytes> comments) {
    // The reader reads no comment at all from a longer list.
    if (comments.size() > kVorbisMaxComments)
        throw ETagFileError(std::string(kTooLarge) + " [> 250 comments]");
    TBytes block;
    // No last-block flag: padding always follows as the last block.
    AppendBlockHeader(block, kFlacBlockVorbisComment, 0);
    AppendUInt32LE(block, static_cast<std::uint32_t>(kVendor.size()));
    block.insert(block.end(), kVendor.begin(), kVendor.end());
    AppendUInt32LE(block, static_cast<std::uint32_t>(comments.size()));
    for (const TBytes& comment : comments) {
        // The reader would end at such a comment and lose every comment behind it.
        if (comment.size() > kVorbisMaxCommentLength)
            throw ETagFileError(std::string(kTooLarge) + " [comment > 1 MiB]");
        AppendUInt32LE(block, static_cast<std::uint32_t>(comment.size()));
        block.insert(block.end(), comment.begin(), comment.end());
    }
    // No bytes behind the last comment: readers that parse the comment instead of trusting the
    // block length (mutagen) would take them for the next block header.
    const std::size_t length = block.size() - 4;
    if (length > kFlacMaxBlockLength)
        throw ETagFileError(kTooLarge);
    block[1] = static_cast<std::uint8_t>(length >> 16);
    block[2] = static_cast<std::uint8_t>(length >> 8);
    block[3] = static_cast<std::uint8_t>(length);
    return block;
}

// Builds the PICTURE block header and every body field up to and including the data length, but
// not the data. The caller writes the picture straight from CoverStream. The 32 fixed bytes are
// the eight 32-bit fields.
TBytes BuildFlacPictureBlockHead(const RCover& cover) {
    // MIME is converted to ANSI, and is empty if that fails. The description bytes go in as
    // stored; the reader decodes them as UTF-8.
    const TBytes mime = TextToBytes(cover.CoverMime, kCodePageAnsi, false).value_or(TBytes{});
    const std::string_view description = cover.CoverDescription;
    const std::size_t length = 32 + mime.size() + description.size() + cover.CoverStream.size();
    if (length > kFlacMaxBlockLength)
        throw ETagFileError(std::string(kTooLarge) + " [picture > 16 MiB]");
    const RFlacPictureSize size = FlacPictureSize(cover);
    TBytes head;
    AppendBlockHeader(head, kFlacBlockPicture, static_cast<std::uint32_t>(length));
    AppendUInt32BE(head, cover.CoverType);
    AppendUInt32BE(head, static_cast<std::uint32_t>(mime.size()));
    head.insert(head.end(), mime.begin(), mime.end());
    AppendUInt32BE(head, static_cast<std::uint32_t>(description.size()));
    head.insert(head.end(), description.begin(), description.end());
    AppendUInt32BE(head, size.width);
    AppendUInt32BE(head, size.height);
    AppendUInt32BE(head, size.depth);
    AppendUInt32BE(head, 0); // number of colours
    AppendUInt32BE(head, static_cast<std::uint32_t>(cover.CoverStream.size()));
    return head;
}

// --- TAdvancedVORBIS ---

void TAdvancedVORBIS::ApplyComments(const RVorbisCommentList& list) {
    // A known name overwrites its field, so with two TITLE comments the later one wins. A composer
    // stored under both names likewise keeps the last one read.
    TAdvancedDatahandler& handler = fDataHandler;
    for (const RVorbisComment& comment : list.comments) {
        if (const TVorbisField* field = FieldOfComment(comment.name)) {
            handler.fTags.*field->field = comment.value;
            continue;
        }
        RAdvancedRawTag item;
        item.frametype = tt_vorbis;
        item.framename = comment.name;
        item.framewertraw = comment.raw;
        item.framewertString = comment.value;
        item.DebugFrameOffset = comment.offset;
        // Adds the 4 length bytes, so the length spans the whole entry that offset points at.
        item.DebugFrameLen = comment.length + 4;
        handler.fMoreTags.push_back(std::move(item));
    }
    // The size of the comment list read, pictures included in the Ogg case, since they were
    // counted before being split out.
    handler.ftagsize = list.size;
}

// Nothing is marked present unless a comment packet is found. A packet cut by the window is still
// parsed as far as it goes; the list is then simply incomplete.
void TAdvancedVORBIS::LoadOgg(std::span<const std::uint8_t> window) {
    const std::optional<ROggCommentPacket> packet = OggCommentPacket(window);
    if (!packet)
        return;
    fDataHandler.ftagpresent = true;
    RVorbisCommentList list = ParseVorbisCommentData(packet->data);
    // Pictures are split out first so that they become covers rather than fMoreTags items.
    RFlacStoredTag split = SplitVorbisPictures(std::move(list.comments));
    list.comments = std::move(split.comments);
    ApplyComments(list);
    for (RFlacStoredPicture& picture : split.pictures)
        fDataHandler.fCovers.push_back(std::move(picture.cover));
}

// Without the "fLaC" signature nothing is read and the tag stays absent. Blocks listed past the
// window are skipped rather than read, and when several comment blocks exist only the last is
// applied.
void TAdvancedVORBIS::LoadFlac(std::span<const std::uint8_t> window) {
    if (!StartsWith(window, "fLaC"))
        return;
    const RFlacMetadata metadata = WalkFlacMetadata(window);
    std::optional<RFlacMetadataBlock> commentBlock;
    RFlacCoverFrames coverFrames;
    for (const RFlacMetadataBlock& block : metadata.blocks) {
        if (block.type == kFlacBlockVorbisComment)
            commentBlock = block;
        else if (block.type == kFlacBlockPicture)
            coverFrames.push_back({static_cast<std::int32_t>(block.DataOffset()),
                                   static_cast<std::int32_t>(block.length)});
    }
    const auto size = static_cast<std::int64_t>(window.size());
    // Present when either a comment block or a picture block was listed, even if it lies outside
    // the window.
    fDataHandler.ftagpresent = commentBlock || !coverFrames.empty();
    if (commentBlock && commentBlock->End() <= size)
        ApplyComments(ParseVorbisCommentData(
            BlockData(window, commentBlock->DataOffset(), commentBlock->length)));
    for (const RFlacCoverFrame& frame : coverFrames) {
        if (std::int64_t{frame.offset} + frame.len > size)
            continue;
        if (std::optional<RCover> cover =
                ParseFlacPicture(BlockData(window, frame.offset, frame.len)))
            fDataHandler.fCovers.push_back(std::move(*cover));
    }
}

// readbinaryobjects is ignored: pictures are always read. FLAC reads one window; Ogg reads a first
// window and rereads a larger one only when the comment packet did not end inside the first.
bool TAdvancedVORBIS::Load(const std::string& filename, bool /*readbinaryobjects*/) {
    const RTagtyp tagtyp_ = fTagtyp;
    TAdvancedDatahandler& handler = fDataHandler;
    handler.BeginLoad(tagtyp_);
    try {
        TFileStream file = TFileStream::OpenRead(filename);
        const std::int64_t fileSize = file.Size();
        // Thrown and caught below, so a file this small gives false with the error text set.
        if (fileSize <= kMinFileSize)
            throw ETagFileError(filename + " < 512");
        std::int64_t windowSize =
            std::min(fileSize, tagtyp_ == tt_flac ? kFlacReadWindow : kOggReadWindow);
        std::size_t read = file.Read(handler.buffer().first(static_cast<std::size_t>(windowSize)));
        // A first window that already holds the whole file needs no second read.
        if (tagtyp_ != tt_flac && windowSize < fileSize) {
            // Most comment packets fit the first window; one with pictures may not.
            const std::optional<ROggCommentPacket> packet =
                OggCommentPacket(handler.buffer().first(read));
            if (packet && !packet->whole) {
                windowSize = std::min(fileSize, kOggFullReadWindow);
                file.Seek(0);
                read = file.Read(handler.buffer().first(static_cast<std::size_t>(windowSize)));
            }
        }
        file.Close();
        const std::span<const std::uint8_t> window = handler.buffer().first(read);
        if (tagtyp_ == tt_flac)
            LoadFlac(window);
        else
            LoadOgg(window);
        // What a save compares the fields with, also when the reader is used on its own.
        handler.fLoadedTags = handler.fTags;
        // True also when no tag was found; ftagpresent tells the two cases apart.
        return true;
    } catch (const std::exception& failure) {
        handler.fError = std::string(failure.what()) + " (loadfromfile_vorbis)";
        return false;
    }
}

// Reads the stored comment list and pictures again from the file for a save. It throws on too many
// blocks, on more than one comment block, on a block outside the load window, on an incomplete
// list or on an unparsable picture: each is a case where the load saw less than the file holds.
RFlacStoredTag TAdvancedVORBIS::ReadStoredTag(TFileStream& original,
                                              const RFlacMetadata& metadata) {
    if (metadata.end == TFlacWalkEnd::TooManyBlocks)
        throw ETagFileError(std::string(kNotReadWhole) + " [blocks]");
    const std::int64_t window = std::min(original.Size(), kFlacReadWindow);
    RFlacStoredTag stored;
    int commentBlocks = 0;
    for (const RFlacMetadataBlock& block : metadata.blocks) {
        if (block.type != kFlacBlockVorbisComment && block.type != kFlacBlockPicture)
            continue;
        // The reader takes only the last comment block, and nothing beyond its window.
        if (block.type == kFlacBlockVorbisComment && ++commentBlocks > 1)
            throw ETagFileError(std::string(kNotReadWhole) + " [VORBIS_COMMENT > 1]");
        if (block.End() > window)
            throw ETagFileError(std::string(kNotReadWhole) + " [>buffer]");
        // Each block is read into the shared buffer, which the next block overwrites. Both the
        // parsed comments and the picture blocks are therefore copied out, and the End check keeps
        // the length within the window the load read into this buffer.
        const std::span<std::uint8_t> data =
            fDataHandler.buffer().first(static_cast<std::size_t>(block.length));
        original.Seek(block.DataOffset());
        original.ReadBuffer(data);
        if (block.type == kFlacBlockVorbisComment) {
            RVorbisCommentList list = ParseVorbisCommentData(data);
            if (!list.complete)
                throw ETagFileError(std::string(kNotReadWhole) + " [VORBIS_COMMENT]");
            stored.comments = std::move(list.comments);
            continue;
        }
        std::optional<RCover> cover = ParseFlacPicture(data);
        if (!cover)
            throw ETagFileError(std::string(kNotReadWhole) + " [PICTURE]");
        stored.pictures.push_back({std::move(*cover), TBytes(data.begin(), data.end())});
    }
    return stored;
}

// Rewrites only FLAC. With keintag, no comment or picture block is written: the output holds the
// kept blocks, the padding and the audio.
void TAdvancedVORBIS::Write(TTagFileSave& save, const RTagSaveRequest& request) {
    TAdvancedDatahandler& handler = fDataHandler;
    const std::string& filename = save.FileName();
    const bool keintag = request.keintag;
    const RTagtyp tagtyp_ = fTagtyp;
    const PcbTagUserProcess& userprocesspointer = request.progress;
    TrimTagTexts(handler.fTags);
    Report(userprocesspointer, "Preset");
    TFileStream& original = save.Original();
    const std::int64_t fileSize = original.Size();
    if (fileSize <= kMinFileSize)
        throw ETagFileError(filename + " < 512");
    std::array<std::uint8_t, 4> signature{};
    original.ReadBuffer(signature);
    // Ogg files are refused here; only FLAC metadata is rebuilt by this writer.
    if (tagtyp_ == tt_vorbis || !StartsWith(signature, "fLaC"))
        throw ETagFileError(filename + " is no FLAC file");

    // The same walk as the load, now on the file itself, so blocks beyond the load window are
    // found too.
    const RFlacMetadata metadata = WalkFlacMetadata(
        fileSize, [&original](std::int64_t offset, std::array<std::uint8_t, 4>& header) {
            original.Seek(offset);
            return original.Read(header) == header.size();
        });
    // Audio would be cut where a block claims more than the file holds.
    for (const RFlacMetadataBlock& block : metadata.blocks) {
        if (block.End() > fileSize)
            throw ETagFileError("FLAC metadata block beyond the end of the file");
    }
    // Padding, comment and picture blocks are dropped and rebuilt. Every other block, STREAMINFO
    // first among them, is copied in its original order.
    const auto rewritten = [](const RFlacMetadataBlock& block) {
        return block.type == kFlacBlockPadding || block.type == kFlacBlockVorbisComment ||
               block.type == kFlacBlockPicture;
    };
    // Counts "fLaC", the kept blocks with headers and later the new blocks; the padding is not
    // included, as its size depends on this total.
    std::int64_t metadataSize = 4; // of the new file
    for (const RFlacMetadataBlock& block : metadata.blocks) {
        if (!rewritten(block))
            metadataSize += 4 + block.length;
    }

    // Each picture block: a stored one as it is, while its picture is unchanged; else a new
    // head followed by the picture.
    struct TPictureBlock {
        // Owned header bytes: only the 4-byte block header for a stored picture, the full head for
        // a new one.
        TBytes head;
        // A view into either a stored block in stored or a cover's CoverStream. Both must outlive
        // the writing, which is why stored is declared outside the if.
        std::span<const std::uint8_t> rest;
    };
    TBytes commentBlock;
    std::vector<TPictureBlock> pictureBlocks;
    RFlacStoredTag stored;
    if (!keintag) {
        stored = ReadStoredTag(original, metadata);
        commentBlock = BuildFlacVorbisCommentBlock(FlacCommentsToWrite(handler, stored.comments));
        std::vector<bool> used(stored.pictures.size(), false);
        for (const RCover& cover : handler.fCovers) {
            if (cover.CoverStream.empty())
                continue; // nothing to show, and the reader would not take it
            if (const RFlacStoredPicture* picture = TakeStoredPicture(stored, cover, used)) {
                const TBytes& data = picture->block;
                TBytes header;
                AppendBlockHeader(header, kFlacBlockPicture,
                                  static_cast<std::uint32_t>(data.size()));
                pictureBlocks.push_back({std::move(header), data});
            } else {
                pictureBlocks.push_back({BuildFlacPictureBlockHead(cover), cover.CoverStream});
            }
        }
        metadataSize += static_cast<std::int64_t>(commentBlock.size());
        for (const TPictureBlock& picture : pictureBlocks)
            metadataSize += static_cast<std::int64_t>(picture.head.size() + picture.rest.size());
        // What the reader does not see in its window would be lost at the next save.
        if (metadataSize > kFlacReadWindow)
            throw ETagFileError(std::string(kTooLarge) + " [>buffer]");
    }
    // The padding grows where the new file would be too short for the reader, which would
    // then refuse it.
    const std::int64_t audioSize = std::max<std::int64_t>(0, fileSize - metadata.audioOffset);
    const auto paddingLength = static_cast<std::uint32_t>(
        std::max<std::int64_t>(kPaddingLength, kMinFileSize + 1 - (metadataSize + 4 + audioSize)));

    // The temporary comes from the save skeleton; nothing is written into the original.
    TFileStream temporary = save.CreateTemporary();
    Report(userprocesspointer, "CopyMetaBlockData");
    temporary.WriteBuffer(signature);
    for (const RFlacMetadataBlock& block : metadata.blocks) {
        if (rewritten(block))
            continue;
        TBytes header;
        // The header is written afresh, without the last-block flag, since the padding block
        // closes the metadata.
        AppendBlockHeader(header, block.type, static_cast<std::uint32_t>(block.length));
        temporary.WriteBuffer(header);
        // A length of 0 would make the copy run to the end of the file.
        if (block.length > 0)
            handler.FIO_copyfiledata(original, temporary, "CopyMetaBlockData", userprocesspointer,
                                     block.DataOffset(), block.length);
    }
    Report(userprocesspointer, "CreateTagFrame");
    if (!keintag)
        temporary.WriteBuffer(commentBlock);
    Report(userprocesspointer, "CreateCoverFrame");
    for (const TPictureBlock& picture : pictureBlocks) {
        temporary.WriteBuffer(picture.head);
        temporary.WriteBuffer(picture.rest);
    }
    TBytes padding;
    // The padding is always written, and always flagged last, even when there are no comments or
    // pictures.
    AppendBlockHeader(padding, 0x80 | kFlacBlockPadding, paddingLength);
    padding.resize(padding.size() + paddingLength, 0);
    temporary.WriteBuffer(padding);
    Report(userprocesspointer, "CopyAudioData");
    // A length of 0 copies from audioOffset to the end of the file.
    handler.FIO_copyfiledata(original, temporary, "CopyAudioData", userprocesspointer,
                             metadata.audioOffset, 0);
    // The temporary is closed before Replace swaps it in.
    temporary.Close();
    Report(userprocesspointer, "movefile");
    // Reached only when every step above succeeded, since each failure throws past it.
    save.Replace();
}
