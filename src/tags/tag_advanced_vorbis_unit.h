#pragma once

#include "tag_advanced_datahandler_unit.h"
#include "tag_codec_unit.h"
#include "tag_definitions_unit.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Vorbis comments: read from Ogg Vorbis and Opus files (pictures as METADATA_BLOCK_PICTURE
// comments), read and written in FLAC files together with the FLAC PICTURE blocks. Ogg files are
// written through TagLib (tag_advanced_taglib_unit.h) with the comments made here.
//
// Field mapping (names compared trimmed and in upper case; values UTF-8):
//   Title TITLE, Artist ARTIST, Album ALBUM, Track TRACKNUMBER, genre GENRE, Year DATE,
//   copyright COPYRIGHT, orgartist PERFORMER, composer ORGANIZATION and COMPOSER (both written),
//   comment COMMENT, bpm BPM, encoder ENCODER (read also from ENCODED_USING).
// The last of several comments of one field wins; a save keeps them all as stored while the user
// leaves the field alone. Every other comment with a name and a value is kept in the unmapped
// items (frametype tt_vorbis, also for FLAC) and written back as stored. Rating, sync position and
// groups have no Vorbis form.

// One comment with a name and a value.
struct RVorbisComment {
    std::string name;        // trimmed, upper case
    std::string value;       // trimmed
    TBytes raw;              // "name=value" as stored
    std::int32_t offset = 0; // of its length field inside the comment data
    std::int32_t length = 0; // stored length, without the length field
};

// What the comment data of a Vorbis comment (vendor, count, comments) holds.
struct RVorbisCommentList {
    std::vector<RVorbisComment> comments; // with a name and a value, in stored order
    std::int32_t size = 0;                // each comment read whole: its length + 4
    // Every comment the count announced was read whole (comments without "=", name or value are
    // read and left out on purpose). False when the count is out of range or the parse ended
    // early: a writer then cannot rewrite the comment without losing some of it.
    bool complete = false;
};

inline constexpr std::uint32_t kVorbisMaxComments = 250;
inline constexpr std::uint32_t kVorbisMaxCommentLength = 0xFFFFF;

// The comments of comment data. A count outside 1 to 250 reads no comment; the parse ends at a
// comment of length 0 or above kVorbisMaxCommentLength and at a comment that does not lie wholly
// within the data.
RVorbisCommentList ParseVorbisCommentData(std::span<const std::uint8_t> data);

// The codec of the Ogg stream that begins the file, by its first packet.
enum class TOggCodec { Unknown, Vorbis, Opus };
TOggCodec OggStreamCodec(std::span<const std::uint8_t> window);

// The comment packet of an Ogg Vorbis or Opus stream.
struct ROggCommentPacket {
    TOggCodec codec = TOggCodec::Unknown;
    TBytes data;        // behind the "\x03vorbis" or "OpusTags" header
    bool whole = false; // the packet ended within the window
};
// The second packet of the stream that begins the file, put together from its pages; only the
// part that lies within window. Nothing when the file does not begin with a Vorbis or Opus
// identification header or the packet is not the comment header of that codec.
std::optional<ROggCommentPacket> OggCommentPacket(std::span<const std::uint8_t> window);
// Its comment data alone.
std::optional<TBytes> OggVorbisCommentData(std::span<const std::uint8_t> window);

// The comment name of a picture in a Vorbis comment: a FLAC PICTURE block's data in Base64.
inline constexpr std::string_view kVorbisPictureName = "METADATA_BLOCK_PICTURE";

// FLAC metadata blocks.
inline constexpr std::uint8_t kFlacBlockPadding = 1;
inline constexpr std::uint8_t kFlacBlockVorbisComment = 4;
inline constexpr std::uint8_t kFlacBlockPicture = 6;
inline constexpr std::uint8_t kFlacBlockInvalid = 127;
inline constexpr std::uint32_t kFlacMaxBlockLength = 0xFFFFFF;

struct RFlacMetadataBlock {
    std::uint8_t type = 0;
    bool last = false;
    std::int64_t offset = 0; // of the 4-byte header
    std::int64_t length = 0; // of the data behind the header
    std::int64_t DataOffset() const { return offset + 4; }
    std::int64_t End() const { return offset + 4 + length; }
};

enum class TFlacWalkEnd {
    LastBlock,    // after the block with the last-block flag
    InvalidBlock, // before a block of type 127
    AudioFrame,   // before bytes that look like an audio frame (FF F8 to FF FB)
    EndOfData,    // no further header within the data
    TooManyBlocks // more blocks than any real file has; the rest is not walked
};

// The metadata blocks behind "fLaC" (not checked) and where the audio begins.
struct RFlacMetadata {
    std::vector<RFlacMetadataBlock> blocks;
    std::int64_t audioOffset = 4; // where the walk stopped; beyond the data when a block overruns
    TFlacWalkEnd end = TFlacWalkEnd::EndOfData;
};

// Reads the 4 header bytes at offset; false when they are not all there.
using TFlacHeaderReader =
    std::function<bool(std::int64_t offset, std::array<std::uint8_t, 4>& header)>;

// Walks the block headers from offset 4 of data of the given size.
RFlacMetadata WalkFlacMetadata(std::int64_t size, const TFlacHeaderReader& readHeader);
RFlacMetadata WalkFlacMetadata(std::span<const std::uint8_t> bytes);

// Where a PICTURE block's data lies in the read buffer.
struct RFlacCoverFrame {
    std::int32_t offset = 0;
    std::int32_t len = 0;
};
using RFlacCoverFrames = std::vector<RFlacCoverFrame>;

// The cover in a PICTURE block's data: type (low byte), MIME type, description (UTF-8) and picture
// data; the stored size is not kept. Nothing when a field does not lie within the block or the
// picture data is empty.
std::optional<RCover> ParseFlacPicture(std::span<const std::uint8_t> blockData);

// Width, height and colour depth written for a picture: decoded by the cover decoder; depth the
// bits per pixel of a BMP, 8 for a grey and 24 for a colour JPEG, the PNG header's bit depth, 24
// for other formats. All 0 when the picture cannot be decoded.
struct RFlacPictureSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 0;
};
RFlacPictureSize FlacPictureSize(const RCover& cover);

// The comments a save writes, as stored bytes ("name=value"). Field by field in the order of the
// mapping: a field the user did not change keeps its stored comments exactly as they are (every
// one, in their order, under their own names such as ORGANIZATION or ENCODED_USING); a changed
// field gets its new comment(s), none when it is empty. Then every unmapped Vorbis item.
std::vector<TBytes> FlacCommentsToWrite(const TAdvancedDatahandler& handler,
                                        std::span<const RVorbisComment> stored);

// The blocks the writer makes, header included (last-block flag clear). Raise ETagFileError when
// the result could not be read back whole (more than 250 comments, a comment longer than
// kVorbisMaxCommentLength, a block longer than kFlacMaxBlockLength).
TBytes BuildFlacVorbisCommentBlock(std::span<const TBytes> comments);
// Header and fields of a PICTURE block (the cover's description included), without the picture
// data that follows them.
TBytes BuildFlacPictureBlockHead(const RCover& cover);

// What a FLAC file holds of the tag as the reader takes it: the comments of its comment block,
// and each picture with its block's data as stored.
struct RFlacStoredPicture {
    RCover cover;
    TBytes block;
};
struct RFlacStoredTag {
    std::vector<RVorbisComment> comments;
    std::vector<RFlacStoredPicture> pictures;
};

// Comments and pictures of an Ogg comment: each METADATA_BLOCK_PICTURE whose value decodes to a
// picture becomes a picture (block = the decoded PICTURE data); the rest stay comments, in order.
RFlacStoredTag SplitVorbisPictures(std::vector<RVorbisComment> comments);

// The comments a save of an Ogg file writes: those of FlacCommentsToWrite, then one
// METADATA_BLOCK_PICTURE per cover, a stored picture's data as stored while the cover is
// unchanged.
std::vector<TBytes> OggCommentsToWrite(const TAdvancedDatahandler& handler,
                                       const RFlacStoredTag& stored);

class TAdvancedVORBIS : public ITagCodec {
public:
    // Bytes read from the start of the file; comments and pictures beyond are not seen.
    // Ogg: a comment packet (with its pictures) that runs beyond the first window is read again
    // with the larger one.
    static constexpr std::int64_t kOggReadWindow = 102'400;
    static constexpr std::int64_t kOggFullReadWindow = 5'241'857;
    static constexpr std::int64_t kFlacReadWindow = 5'241'857;
    // Files of this size or smaller are refused.
    static constexpr std::int64_t kMinFileSize = 512;
    static constexpr std::uint32_t kPaddingLength = 256;

    // tagtyp tt_flac: FLAC files; tt_vorbis: Ogg Vorbis and Opus files (read only).
    TAdvancedVORBIS(TAdvancedDatahandler& dataHandler, RTagtyp tagtyp)
        : ITagCodec(dataHandler), fTagtyp(tagtyp) {}

    // tagtyp tt_vorbis reads an Ogg Vorbis or Opus file (its pictures from the
    // METADATA_BLOCK_PICTURE comments), tt_flac a FLAC file. True with tagPresent false when the
    // file has no signature or no comment; false, Error ending in
    // " (loadfromfile_vorbis)", for a file of 512 bytes or less (filename + " < 512") or a read
    // error.
    bool Load(const std::string& filename, bool readbinaryobjects) override;
    bool Writes() const override { return true; }

    // Rewrites a FLAC file: "fLaC", every metadata block but padding, comment and pictures as it
    // was (in order), then the comment block and one PICTURE block per cover (unless keintag),
    // then 256 bytes of padding as the last block (more where the file would otherwise be too
    // short for the reader), then the audio unchanged. Only what the user changed changes: the
    // comments are those of FlacCommentsToWrite (the fields compared with the values as loaded),
    // and a cover equal to a stored picture keeps that PICTURE block as stored. Text fields are
    // trimmed in the data handler first (all but v_groups). Through a temporary file that
    // replaces the original; on any failure the original stays as it was and Error is
    // TagNotSavedText of the failure. Refused without touching the file: no FLAC signature, a
    // block beyond the end of the file, and (unless keintag) a comment or picture the reader
    // could not take whole, or a new tag the reader could not read back whole. Progress:
    // "Preset", "CopyMetaBlockData", "CreateTagFrame", "CreateCoverFrame", "CopyAudioData",
    // "movefile", and the copies with "CopyMetaBlockData" and "CopyAudioData".
    void Write(TTagFileSave& save, const RTagSaveRequest& request) override;

private:
    void ApplyComments(const RVorbisCommentList& list);
    void LoadOgg(std::span<const std::uint8_t> window);
    void LoadFlac(std::span<const std::uint8_t> window);
    // The comment and pictures of the file; raises when a comment or picture block was not read
    // whole by the reader.
    RFlacStoredTag ReadStoredTag(TFileStream& original, const RFlacMetadata& metadata);

    RTagtyp fTagtyp;
};
