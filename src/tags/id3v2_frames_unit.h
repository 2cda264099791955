#pragma once

#include "unicode_def_unit.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// ID3v2 at the byte level: the tag header, unsynchronisation, the extended header, the frame walk
// of versions 2.2, 2.3 and 2.4, the text encodings of frame contents, and the frame layouts the
// writer emits. Every read is bounded by the span it is given.

inline constexpr std::size_t kID3v2HeaderSize = 10;
inline constexpr std::size_t kID3v2FooterSize = 10;
inline constexpr std::size_t kID3v2FrameHeaderSize = 10;  // versions 2.3 and 2.4
inline constexpr std::size_t kID3v2FrameHeaderSizeV2 = 6; // version 2.2

// Flags of the tag header.
inline constexpr std::uint8_t kID3v2FlagUnsynchronisation = 0x80;
inline constexpr std::uint8_t kID3v2FlagExtendedHeader = 0x40; // version 2.2: compressed tag
inline constexpr std::uint8_t kID3v2FlagFooter = 0x10;         // version 2.4

// Text encoding bytes of frame contents.
inline constexpr std::uint8_t kID3v2EncodingLatin1 = 0; // read as Windows-1252, as Windows does
inline constexpr std::uint8_t kID3v2EncodingUtf16 = 1;  // with byte-order mark
inline constexpr std::uint8_t kID3v2EncodingUtf16BE = 2;
inline constexpr std::uint8_t kID3v2EncodingUtf8 = 3;

struct RID3v2Header {
    std::uint8_t majorVersion = 0;
    std::uint8_t revision = 0;
    std::uint8_t flags = 0;
    std::int32_t bodySize = 0; // the syncsafe size: bytes behind the header, a footer excluded

    bool HasFooter() const { return majorVersion == 4 && (flags & kID3v2FlagFooter) != 0; }
    // Everything the tag occupies at the start of the file: header, body and footer.
    std::int64_t SizeInFile() const {
        return static_cast<std::int64_t>(kID3v2HeaderSize) + bodySize +
               (HasFooter() ? static_cast<std::int64_t>(kID3v2FooterSize) : 0);
    }
};

// The header at the start of bytes; nothing when they are fewer than 10 or do not begin with
// "ID3".
std::optional<RID3v2Header> ParseID3v2Header(std::span<const std::uint8_t> bytes);

// Undoes unsynchronisation in place (every FF 00 becomes FF) and returns the new length; the
// bytes behind that length are left over.
std::size_t RemoveUnsynchronisation(std::span<std::uint8_t> bytes);

// Frame sizes of version 2.4 are syncsafe, but some writers put plain big-endian sizes there.
enum class TID3v2SizeCoding { Plain, Syncsafe };

// Which size coding describes the frames of a version-2.4 frame area: syncsafe when its walk lands
// on a frame id, padding or the end after every frame; otherwise plain when that walk does;
// otherwise the one that walks further (syncsafe on a tie).
TID3v2SizeCoding DetectID3v2SizeCoding(std::span<const std::uint8_t> frames);

// One frame as the walk finds it. The contents are given in the form of version 2.3, one form for
// every version (the writer turns it back into version 2.4 for a tag of that version): the
// transport encodings of version 2.4 (unsynchronisation, data length indicator) are undone and
// its flags translated.
struct RID3v2Frame {
    std::string id;                // one character per byte, trimmed, upper-cased; never empty
    std::int32_t headerOffset = 0; // offset of the frame header from the start of the tag
    std::int32_t storedSize = 0;   // size of the contents as stored
    bool contentInside = false;    // the stored contents lie wholly within the tag
    bool compressedOrEncrypted = false;
    // Flags in the meaning of version 2.3 (00 00 for version 2.2).
    std::array<std::uint8_t, 2> flags{};
    // Bytes version 2.3 puts before the frame data for its flags (decompressed size, encryption
    // method, group id), then the frame data itself. Both are empty when !contentInside.
    std::array<std::uint8_t, 6> prefixBytes{};
    std::size_t prefixLength = 0;
    std::span<const std::uint8_t> data;

    std::span<const std::uint8_t> Prefix() const { return {prefixBytes.data(), prefixLength}; }
};

// The frame area of a tag: what follows the header (and an extended header), ready for the walk.
struct RID3v2FrameArea {
    std::span<std::uint8_t> frames;
    std::int32_t offsetInTag = 0; // where frames[0] lies, counted from the start of the tag
};

// Prepares the bytes behind the tag header: undoes the unsynchronisation of a version-2.2/2.3 tag
// in place and skips an extended header by its size. Empty when nothing of the tag can be read
// (a compressed version-2.2 tag, an extended header larger than the tag).
RID3v2FrameArea PrepareID3v2FrameArea(const RID3v2Header& header, std::span<std::uint8_t> body);

// Walks the frames of the area, calling onFrame for each, until the frame headers run out or an
// id is empty (padding). A frame whose contents reach beyond the area is reported with
// contentInside false and ends the walk. Version-2.4 contents are de-unsynchronised in place.
void WalkID3v2Frames(const RID3v2Header& header, RID3v2FrameArea area,
                     const std::function<void(const RID3v2Frame&)>& onFrame);

// Whether id is a frame id as versions 2.3 and 2.4 define them: four capital letters or digits.
bool IsID3v2FrameId(std::string_view id);

// Frame ids whose contents are binary: never decoded as text, kept only on request.
bool IsID3v2BinaryFrame(std::string_view id);

// A version-2.2 frame as its version-2.3 counterpart: the id (TT2 TIT2, PIC APIC, ULT USLT, TXX
// TXXX, COM COMM, ...) and the contents in that frame's layout (PIC's three-letter image format
// becomes a MIME type, the frame id LNK refers to a four-letter one; every other frame has the
// same layout in both versions).
struct RID3v22Conversion {
    std::string id;
    TBytes contents;
};
// Nothing when version 2.3 has no such frame (CRM, unknown ids) or the contents are too short to
// convert.
std::optional<RID3v22Conversion> ConvertID3v22Frame(std::string_view id,
                                                    std::span<const std::uint8_t> data);
// The version-2.3 id of a version-2.2 frame id; empty when version 2.3 has none.
std::string_view ID3v22FrameIdTo23(std::string_view id);

// The contents of a frame (version-2.3 flags and contents, flag bytes included) as a tag of
// version 2.3 may hold them: texts in the encodings only version 2.4 has (2, UTF-16BE, and 3,
// UTF-8) become UTF-16 with byte-order mark, value by value with their terminators, in the frames
// whose layout is known (text frames, TXXX, IPLS, COMM, USLT, USER, and the descriptions of WXXX
// and APIC). Every other frame, and compressed or encrypted contents, stay as they are.
TBytes ID3v23FrameContents(std::string_view id, std::span<const std::uint8_t> flags,
                           std::span<const std::uint8_t> contents);

// A frame as the walk gives it (version-2.3 flags, the bytes they put before the data, the data)
// in the form of version 2.4, which the walk takes back into exactly that form: flags translated,
// group id, encryption method and data length indicator (syncsafe) in the order of version 2.4,
// nothing unsynchronised. Contents shorter than their flags announce stay as they are, under flags
// that again announce more than there is.
struct RID3v24FrameContents {
    std::array<std::uint8_t, 2> flags{};
    TBytes contents;
};
RID3v24FrameContents ID3v24FrameContents(std::span<const std::uint8_t> flags,
                                         std::span<const std::uint8_t> contents);

// A recording time of version 2.4 (TDRC) as the frames of version 2.3: TYER "yyyy", TDAT "DDMM"
// and TIME "HHMM", the last two empty for a time without day or time of day. Nothing unless the
// text is such a time that version 2.3 holds whole: a year, a day or a minute (a month alone,
// seconds, several values or other text are lost in its frames).
struct RID3v23RecordingTime {
    std::string year;
    std::string date;
    std::string time;
};
std::optional<RID3v23RecordingTime> ID3v23RecordingTime(std::string_view timestamp);

// The year of a recording time of version 2.4 (TDRC "2004-05-06T10:00", also several values
// joined with "/"): its first four characters when they are digits, else the text as it is.
std::string ID3v2YearOfTimestamp(std::string_view text);

// Contents as text, for display and for the text fields: by the encoding byte, the text values
// of the frame decoded, each trimmed, empty ones dropped, joined with "/" (the ID3v2.3 separator
// of several values), so the result never holds a zero character. COMM and USLT skip their
// language code and give description and text joined with "/", USER skips its language code;
// a first byte above 3 means the frame has no encoding byte (URL frames): all bytes are read as
// Windows-1252 unless they begin with a byte-order mark.
std::string DecodeID3v2FrameText(std::span<const std::uint8_t> data, std::string_view id);

// A COMM frame: its description and its text (several values joined with "/"), both trimmed.
// Also reads the layouts this program wrote before (an empty description as one zero byte, also
// with UTF-16 text). Nothing when the contents are too short for encoding and language.
struct RID3v2Comment {
    std::string description;
    std::string text;
};
std::optional<RID3v2Comment> DecodeID3v2Comment(std::span<const std::uint8_t> data);

// The URL of a WXXX frame (behind its description). Nothing when the description is not ended.
std::optional<std::string> DecodeID3v2UserUrl(std::span<const std::uint8_t> data);

// A genre text with references resolved: "(17)" gives "Rock", "(17)Rock" gives "Rock", "(200)"
// and "(RX)" stay as they are, "Rock" stays "Rock".
std::string ResolveID3v2Genre(std::string_view text);

// POPM: the rating of the rating byte behind the e-mail (1, 64, 128, 196, 255 give 1 to 5, any
// other byte 0). Nothing when the e-mail is not ended or no rating byte follows.
std::optional<std::int32_t> DecodeID3v2PopularimeterRating(std::span<const std::uint8_t> data);

// POSS: the position in milliseconds; nothing unless the contents are 5 bytes with format 2.
std::optional<std::int32_t> DecodeID3v2Position(std::span<const std::uint8_t> data);

// The program's private PRIV frame: "QUELMOR¡" + rating digit + "¡" + groups.
struct RID3v2PrivateData {
    std::optional<std::int32_t> rating; // 0 to 5, when the digit is one
    std::string groups;
};
// Nothing when the frame is not the program's.
std::optional<RID3v2PrivateData> DecodeID3v2PrivateData(std::span<const std::uint8_t> data);

// APIC.
struct RID3v2Picture {
    std::string mime;
    std::uint8_t pictureType = 0;
    std::string description; // decoded as stored, not trimmed
    std::span<const std::uint8_t> pictureData;
};
// Nothing when the contents are shorter than 100 bytes, the MIME type or description is not ended
// or fewer than 2 picture bytes follow.
std::optional<RID3v2Picture> DecodeID3v2Picture(std::span<const std::uint8_t> data);

// Frame contents as the writer builds them. An empty value gives empty contents (no frame).

// Encoding byte and the text: UTF-16LE with byte-order mark when unicode, else Windows-1252.
TBytes EncodeID3v2TextFrame(std::string_view text, bool unicode);
// WOAR: the URL as Windows-1252 without encoding byte (URL frames have no encoding).
TBytes EncodeID3v2UrlFrame(std::string_view url);
// COMM: encoding byte, language, an empty description, the comment.
TBytes EncodeID3v2CommentFrame(std::string_view comment, std::string_view language, bool unicode);
// PRIV of the program when rating is 1 to 5 or groups is not empty (a rating outside 0 to 5 is
// written as 0).
TBytes EncodeID3v2PrivateFrame(std::int32_t rating, std::string_view groups);
// POPM of "Windows Media Player 9 Series" for ratings 1 to 5.
TBytes EncodeID3v2PopularimeterFrame(std::int32_t rating);
// POSS for positions above 0.
TBytes EncodeID3v2PositionFrame(std::int32_t positionMs);
// APIC; empty when the picture or the MIME type is empty. An empty description is one zero byte
// under encoding 0; any other is UTF-16 with byte-order mark when unicode or when Windows-1252
// lacks one of its characters, else Windows-1252.
TBytes EncodeID3v2PictureFrame(std::string_view mime, std::uint8_t pictureType,
                               std::string_view description, std::span<const std::uint8_t> picture,
                               bool unicode);

// The COMM language: ISO 639-2 code of the user's language (LC_ALL, LC_MESSAGES, LANG), "eng"
// for the C locale, "xxx" (unknown) for a language not in the table. Always three letters.
std::string ID3v2CommentLanguage();
// The same for a locale name such as "de_DE.UTF-8".
std::string ID3v2CommentLanguageOf(std::string_view localeName);

// Builds an ID3v2.3 or ID3v2.4 tag in a buffer: header, frames, padding.
class TID3v2TagBuilder {
public:
    static constexpr std::size_t kPaddingSize = 41;

    // Starts the tag of majorVersion (3, or 4) with its header (size still 0) at the start of
    // buffer.
    explicit TID3v2TagBuilder(std::span<std::uint8_t> buffer, std::uint8_t majorVersion = 3);

    std::uint8_t MajorVersion() const { return majorVersion; }

    // Appends a frame (id as 4 bytes, the low 8 bits of each character; the size plain big-endian
    // in version 2.3, syncsafe in version 2.4; flags and contents in the form of the tag's
    // version). False, with nothing written, when the frame and the padding would not fit into
    // the buffer. The id must have 4 characters.
    bool AddFrame(std::string_view id, std::span<const std::uint8_t> flags,
                  std::span<const std::uint8_t> prefix, std::span<const std::uint8_t> contents);
    bool AddFrame(std::string_view id, std::span<const std::uint8_t> contents) {
        static constexpr std::array<std::uint8_t, 2> noFlags{};
        return AddFrame(id, noFlags, {}, contents);
    }

    std::size_t FrameCount() const { return frameCount; }

    // Appends the padding and sets the header size; returns the tag's length, or 0 when no frame
    // was added (then the file is written without tag).
    std::size_t Finish();

private:
    std::span<std::uint8_t> buffer;
    std::uint8_t majorVersion = 3;
    std::size_t position = 0;
    std::size_t frameCount = 0;
};
