/*
 * Reads and writes ID3v2 frames: it checks the tag header, undoes unsynchronisation, skips the
 * extended header and walks the frames of versions 2.2, 2.3 and 2.4 into one view whose flags and
 * prefix bytes follow version 2.3. Decoders turn frame contents into text or values (comments,
 * user URLs, genres, ratings, positions, private data, pictures), and converters carry version-2.2
 * frames and 2.3/2.4 contents from one version to the other. Encoders build the contents of the
 * frames written here. TID3v2TagBuilder lays frames into a caller's buffer behind a 10-byte header
 * and fills in the tag size in Finish. The usual order is ParseID3v2Header, PrepareID3v2FrameArea,
 * then WalkID3v2Frames; the frame views point into the body the caller owns, which
 * unsynchronisation removal changes in place.
 */
#include "id3v2_frames_unit.h"

#include "tag_definitions_unit.h"
#include "tag_simple_unit.h"
#include "tag_toolbox_unit.h"
#include "unicode_decode_unit.h"
#include "unicode_encode_unit.h"
#include "unicode_util_unit.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace {

// Private data must begin with this marker once decoded (DecodeID3v2PrivateData), and
// EncodeID3v2PrivateFrame writes it right after an empty owner identifier.
constexpr std::string_view kPrivateMarker = "QUELMOR";
// Decoded, the separator is one UTF-16 unit. With the seven-character marker this puts the rating
// digit at character 8 and the groups from character 10 on, the offsets DecodeID3v2PrivateData
// reads.
constexpr std::uint8_t kPrivateSeparator = 0xA1; // "¡" in Windows-1252
// Written as the email field of a popularimeter frame; decoding skips that field without looking
// at it.
constexpr std::string_view kPopularimeterEmail = "Windows Media Player 9 Series";
// Time-stamp format byte of a position frame; DecodeID3v2Position accepts no other format.
constexpr std::uint8_t kPositionFormatMilliseconds = 2;
// Picture contents shorter than this are not decoded as pictures. ID3v23FrameContents also refuses
// a re-encoding that would move an APIC frame across this bound.
constexpr std::size_t kPictureMinContents = 100;
// At least this many bytes of picture data must follow the description, or DecodeID3v2Picture
// gives nothing.
constexpr std::size_t kPictureMinData = 2;
// Comment, lyrics and terms-of-use frames hold a language code of exactly this many bytes behind
// the encoding byte.
constexpr std::size_t kCommentLanguageSize = 3;
constexpr std::uint32_t kSyncsafeLimit = 1U << 28; // the first value 4 syncsafe bytes cannot hold

// POPM rating bytes of 1 to 5 stars, as Windows Media Player writes them.
constexpr std::array<std::uint8_t, 6> kPopularimeterBytes{0, 1, 64, 128, 196, 255};

// Both UTF-16 encodings end a value with two zero bytes rather than one, which is what
// NextTextValue checks this for.
bool IsUtf16Encoding(std::uint8_t encoding) {
    return encoding == kID3v2EncodingUtf16 || encoding == kID3v2EncodingUtf16BE;
}

bool StartsWith(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// A text value at the start of bytes: its length up to the terminator of its encoding (one zero
// byte; for UTF-16 two zero bytes at an even offset), and where the next value begins.
struct RTextValue {
    // Bytes of the value before its terminator.
    std::size_t length = 0;
    // Offset of the following value: past the terminator, or the end of the bytes when there is
    // none.
    std::size_t next = 0;
    // False when the bytes ended before a terminator; length and next then both equal the size of
    // the bytes.
    bool terminated = false;
};

// UTF-16 terminators are searched only at even offsets. In 41 00 00 42 00 00 the zero pair at
// offsets 1 and 2 lies inside two characters and is skipped, so the value ends at offset 4.
RTextValue NextTextValue(std::span<const std::uint8_t> bytes, std::uint8_t encoding) {
    if (IsUtf16Encoding(encoding)) {
        // A last odd byte is never read as part of a pair; it falls into the unterminated case
        // below.
        for (std::size_t index = 0; index + 1 < bytes.size(); index += 2) {
            if (bytes[index] == 0 && bytes[index + 1] == 0) {
                return {index, index + 2, true};
            }
        }
    } else {
        const auto zero = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
        if (zero != bytes.end()) {
            const auto index = static_cast<std::size_t>(zero - bytes.begin());
            return {index, index + 1, true};
        }
    }
    // No terminator: the rest of the bytes is one value.
    return {bytes.size(), bytes.size(), false};
}

// Decodes one text value (without terminator) in its encoding. UTF-16 without byte-order mark is
// taken as little-endian, as Windows writes it; a dangling zero byte behind UTF-16 (a one-byte
// terminator some writers use) is dropped.
std::string DecodeTextValue(std::span<const std::uint8_t> bytes, std::uint8_t encoding) {
    switch (encoding) {
    case kID3v2EncodingUtf16:
    case kID3v2EncodingUtf16BE: {
        // The odd zero byte is dropped before byte-order detection so the UTF-16 decoder gets
        // whole code units.
        if (bytes.size() % 2 == 1 && bytes.back() == 0) {
            bytes = bytes.first(bytes.size() - 1);
        }
        // The encoding byte only sets the default order; a byte-order mark overrides it and is
        // removed before decoding.
        int codePage = encoding == kID3v2EncodingUtf16BE ? kCodePageUtf16BE : kCodePageUtf16LE;
        if (StartsWith(bytes, {0xFF, 0xFE})) {
            codePage = kCodePageUtf16LE;
            bytes = bytes.subspan(2);
        } else if (StartsWith(bytes, {0xFE, 0xFF})) {
            codePage = kCodePageUtf16BE;
            bytes = bytes.subspan(2);
        }
        return BytesToText(bytes, codePage);
    }
    case kID3v2EncodingUtf8:
        // A UTF-8 byte-order mark is removed so it does not turn up as a character in the text.
        if (StartsWith(bytes, {0xEF, 0xBB, 0xBF})) {
            bytes = bytes.subspan(3);
        }
        return BytesToText(bytes, kCodePageUtf8);
    default:
        // Windows-1252, unless a byte-order mark says otherwise.
        return BytesToText(bytes, kCodePageAnsi);
    }
}

// Decodes every value of bytes, trims each, and joins the non-empty ones with "/".
std::string DecodeTextValues(std::span<const std::uint8_t> bytes, std::uint8_t encoding) {
    // Only non-empty trimmed values are joined, so Latin-1 bytes "Rock\0\0Pop" give "Rock/Pop",
    // not "Rock//Pop".
    std::string joined;
    // Each pass moves at least one byte forward (next is past a terminator or at the end), so the
    // loop always ends.
    while (!bytes.empty()) {
        const RTextValue value = NextTextValue(bytes, encoding);
        const std::string text = TrimTagText(DecodeTextValue(bytes.first(value.length), encoding));
        if (!text.empty()) {
            if (!joined.empty()) {
                joined += '/';
            }
            joined += text;
        }
        bytes = bytes.subspan(value.next);
    }
    return joined;
}

// The encoding of bytes that have no encoding byte (URL frames): a byte-order mark decides, else
// Windows-1252.
std::uint8_t EncodingOfUnmarkedBytes(std::span<const std::uint8_t> bytes) {
    // Both marks map to encoding 1, because DecodeTextValue lets the mark itself choose little or
    // big endian.
    if (StartsWith(bytes, {0xFF, 0xFE}) || StartsWith(bytes, {0xFE, 0xFF})) {
        return kID3v2EncodingUtf16;
    }
    if (StartsWith(bytes, {0xEF, 0xBB, 0xBF})) {
        return kID3v2EncodingUtf8;
    }
    return kID3v2EncodingLatin1;
}

std::string DecodeUnmarkedText(std::span<const std::uint8_t> bytes) {
    return DecodeTextValues(bytes, EncodingOfUnmarkedBytes(bytes));
}

// Frame ids may hold only upper-case ASCII letters and digits; lower case does not count.
bool IsFrameIdCharacter(std::uint8_t byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
}

// Whether a frame of the trial walk may end at pos: the end of the area, padding, or the start of
// another frame id.
bool LandsOnFrameBoundary(std::span<const std::uint8_t> frames, std::size_t pos) {
    // Ending exactly at the end of the area is a clean end.
    if (pos == frames.size()) {
        return true;
    }
    // A frame reaching past the area cannot be right in this coding.
    if (pos > frames.size()) {
        return false;
    }
    // A zero byte starts the padding.
    if (frames[pos] == 0) {
        return true;
    }
    // Fewer than four bytes left cannot hold the next frame's id.
    if (frames.size() - pos < 4) {
        return false;
    }
    return std::all_of(frames.begin() + static_cast<std::ptrdiff_t>(pos),
                       frames.begin() + static_cast<std::ptrdiff_t>(pos + 4), IsFrameIdCharacter);
}

// Reads the four size bytes at pos; callers make sure they are inside frames. Syncsafe 00 00 02 01
// is 2*128+1 = 257, while the plain reading of the same bytes is 513.
std::int64_t FrameSizeV4(std::span<const std::uint8_t> frames, std::size_t pos,
                         TID3v2SizeCoding coding) {
    const std::uint8_t* field = frames.data() + pos;
    return coding == TID3v2SizeCoding::Syncsafe
               ? SyncsafeFromBytes(field[0], field[1], field[2], field[3])
               : Int32FromBytes(field[0], field[1], field[2], field[3]);
}

struct RTrialWalk {
    // True when the walk reached the end of the area or padding with every frame ending on a
    // boundary.
    bool clean = false;
    // Frames accepted before the walk stopped; DetectID3v2SizeCoding compares these counts when
    // neither walk is clean.
    std::size_t frameCount = 0;
};

// Walks the area with every frame size read in one coding and stops, not clean, at the first
// header that is cut short, has an id outside A-Z and 0-9, or ends off a boundary.
RTrialWalk TrialWalk(std::span<const std::uint8_t> frames, TID3v2SizeCoding coding) {
    RTrialWalk result;
    std::size_t pos = 0;
    // The walk ends at the end of the area or at the first zero byte, which counts as padding.
    while (pos < frames.size() && frames[pos] != 0) {
        if (frames.size() - pos < kID3v2FrameHeaderSize ||
            !std::all_of(frames.begin() + static_cast<std::ptrdiff_t>(pos),
                         frames.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                         IsFrameIdCharacter)) {
            return result;
        }
        const std::int64_t size = FrameSizeV4(frames, pos + 4, coding);
        // next may lie beyond the area; LandsOnFrameBoundary then rejects it.
        const std::size_t next = pos + kID3v2FrameHeaderSize + static_cast<std::size_t>(size);
        if (!LandsOnFrameBoundary(frames, next)) {
            return result;
        }
        ++result.frameCount;
        pos = next;
    }
    result.clean = true;
    return result;
}

// WalkID3v2Frames treats an id that comes out of this empty as the start of padding.
std::string FrameIdOf(std::span<const std::uint8_t> idBytes) {
    return UpperCaseDE(
        TrimTagText(BytesToLatin1Text(idBytes, 0, static_cast<std::ptrdiff_t>(idBytes.size()))));
}

// Fills the frame view of version 2.3 contents: the bytes its flags add before the frame data
// (decompressed size, encryption method, group id) and the data behind them.
void ViewFrameV3(std::span<const std::uint8_t> content, RID3v2Frame& frame) {
    // Version-2.3 format flags: 0x80 compression adds a 4-byte decompressed size, 0x40 encryption
    // a method byte, 0x20 grouping a group id byte, in that order before the data.
    const std::uint8_t format = frame.flags[1];
    const bool compressed = (format & 0x80) != 0;
    const bool encrypted = (format & 0x40) != 0;
    const bool grouped = (format & 0x20) != 0;
    frame.compressedOrEncrypted = compressed || encrypted;
    // With flags 0xA0 (compressed and grouped) five prefix bytes come before the data.
    const std::size_t extra = (compressed ? 4 : 0) + (encrypted ? 1 : 0) + (grouped ? 1 : 0);
    // Too short for its announced prefix: prefixLength stays 0 and the whole contents count as
    // data.
    if (extra > content.size()) {
        frame.data = content; // broken; kept as it is
        return;
    }
    // The prefix bytes are copied so they can be written back in front of the data unchanged.
    std::copy_n(content.begin(), extra, frame.prefixBytes.begin());
    frame.prefixLength = extra;
    frame.data = content.subspan(extra);
}

// Version 2.4 contents in the form of version 2.3: the group id, encryption method and data
// length indicator removed from the front, unsynchronisation undone (in place), then the bytes of
// version 2.3 for the same flags put in front, and the flags translated.
void ViewFrameV4(std::span<std::uint8_t> content, bool tagUnsynchronised, RID3v2Frame& frame) {
    // Version-2.4 status bits 0x40, 0x20 and 0x10 move one place up to the version-2.3 positions
    // 0x80, 0x40 and 0x20; status 0x60 becomes 0xC0. Format bits are rebuilt the same way.
    const std::uint8_t status = frame.flags[0];
    const std::uint8_t format = frame.flags[1];
    const bool grouped = (format & 0x40) != 0;
    const bool compressed = (format & 0x08) != 0;
    const bool encrypted = (format & 0x04) != 0;
    // The tag's unsynchronisation flag counts for every frame in version 2.4, as well as the
    // frame's own flag.
    const bool unsynchronised = (format & 0x02) != 0 || tagUnsynchronised;
    const bool hasDataLength = (format & 0x01) != 0;
    frame.compressedOrEncrypted = compressed || encrypted;
    frame.flags[0] = static_cast<std::uint8_t>(
        ((status & 0x40) ? 0x80 : 0) | ((status & 0x20) ? 0x40 : 0) | ((status & 0x10) ? 0x20 : 0));
    frame.flags[1] = static_cast<std::uint8_t>((compressed ? 0x80 : 0) | (encrypted ? 0x40 : 0) |
                                               (grouped ? 0x20 : 0));

    // In version 2.4 the group id comes first, then the encryption method, then a 4-byte syncsafe
    // data length; grouped with a data length means five bytes.
    const std::size_t extra = (grouped ? 1 : 0) + (encrypted ? 1 : 0) + (hasDataLength ? 4 : 0);
    if (extra > content.size()) {
        // Broken; kept as it is, so it has no group id in front either (written back as version
        // 2.3, the flag would make its first byte one).
        frame.data = content;
        frame.flags[1] = static_cast<std::uint8_t>(frame.flags[1] & ~0x20);
        return;
    }
    std::size_t pos = 0;
    const std::uint8_t groupId = grouped ? content[pos++] : 0;
    const std::uint8_t method = encrypted ? content[pos++] : 0;
    std::int32_t dataLength = 0;
    if (hasDataLength) {
        // The data length is read for every frame that has one but only kept in the prefix of
        // compressed frames.
        dataLength =
            SyncsafeFromBytes(content[pos], content[pos + 1], content[pos + 2], content[pos + 3]);
        pos += 4;
    }
    std::span<std::uint8_t> data = content.subspan(pos);
    // Done in the caller's buffer, so an area must be walked only once; a second walk would undo
    // unsynchronisation again.
    if (unsynchronised) {
        data = data.first(RemoveUnsynchronisation(data));
    }
    // The prefix is rebuilt in version-2.3 order (size, method, group), the order ViewFrameV3
    // uses, with the size now plain big-endian.
    if (compressed) {
        const auto sizeBytes = Int32ToBytesBE(static_cast<std::uint32_t>(dataLength));
        std::copy(sizeBytes.begin(), sizeBytes.end(), frame.prefixBytes.begin());
        frame.prefixLength = 4;
    }
    if (encrypted) {
        frame.prefixBytes[frame.prefixLength++] = method;
    }
    if (grouped) {
        frame.prefixBytes[frame.prefixLength++] = groupId;
    }
    frame.data = data;
}

// At most nine digits keep the value below 1,000,000,000, inside a 32-bit int, so from_chars
// cannot overflow; signs, spaces and other characters are refused.
bool ParseSmallNumber(std::string_view text, int& number) {
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    const auto result = std::from_chars(text.data(), text.data() + text.size(), number);
    return result.ec == std::errc{};
}

void AppendBytes(TBytes& bytes, std::span<const std::uint8_t> more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
}

void AppendText(TBytes& bytes, std::string_view text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
}

// A conversion that fails gives no bytes rather than raising, so the frame is written without that
// text.
TBytes EncodeText(std::string_view text, bool unicode) {
    return TextToBytes(text, unicode ? kCodePageUtf16LE : kCodePageWindows1252, unicode)
        .value_or(TBytes{});
}

// Checked unit by unit, so one character outside Windows-1252 sends the whole text to UTF-16.
bool FitsWindows1252(std::string_view text) {
    const std::u16string units = Utf8ToUtf16(text);
    return std::all_of(units.begin(), units.end(),
                       [](char16_t unit) { return CodePointToWindows1252(unit).has_value(); });
}

// Version-2.2 frame ids and their version-2.3 counterparts: the standard's table, and the frames
// iTunes writes in version 2.2 under the ids it uses in version 2.3.
constexpr std::array<std::pair<std::string_view, std::string_view>, 74> kID3v22FrameIds{{
    {"BUF", "RBUF"},
    {"CNT", "PCNT"},
    {"COM", "COMM"},
    {"CRA", "AENC"},
    {"ETC", "ETCO"},
    {"EQU", "EQUA"},
    {"GEO", "GEOB"},
    {"IPL", "IPLS"},
    {"LNK", "LINK"},
    {"MCI", "MCDI"},
    {"MLL", "MLLT"},
    {"PIC", "APIC"},
    {"POP", "POPM"},
    {"REV", "RVRB"},
    {"RVA", "RVAD"},
    {"SLT", "SYLT"},
    {"STC", "SYTC"},
    {"TAL", "TALB"},
    {"TBP", "TBPM"},
    {"TCM", "TCOM"},
    {"TCO", "TCON"},
    {"TCR", "TCOP"},
    {"TDA", "TDAT"},
    {"TDY", "TDLY"},
    {"TEN", "TENC"},
    {"TFT", "TFLT"},
    {"TIM", "TIME"},
    {"TKE", "TKEY"},
    {"TLA", "TLAN"},
    {"TLE", "TLEN"},
    {"TMT", "TMED"},
    {"TOA", "TOPE"},
    {"TOF", "TOFN"},
    {"TOL", "TOLY"},
    {"TOR", "TORY"},
    {"TOT", "TOAL"},
    {"TP1", "TPE1"},
    {"TP2", "TPE2"},
    {"TP3", "TPE3"},
    {"TP4", "TPE4"},
    {"TPA", "TPOS"},
    {"TPB", "TPUB"},
    {"TRC", "TSRC"},
    {"TRD", "TRDA"},
    {"TRK", "TRCK"},
    {"TSI", "TSIZ"},
    {"TSS", "TSSE"},
    {"TT1", "TIT1"},
    {"TT2", "TIT2"},
    {"TT3", "TIT3"},
    {"TXT", "TEXT"},
    {"TXX", "TXXX"},
    {"TYE", "TYER"},
    {"UFI", "UFID"},
    {"ULT", "USLT"},
    {"WAF", "WOAF"},
    {"WAR", "WOAR"},
    {"WAS", "WOAS"},
    {"WCM", "WCOM"},
    {"WCP", "WCOP"},
    {"WPB", "WPUB"},
    {"WXX", "WXXX"},
    // iTunes
    {"TCP", "TCMP"},
    {"TST", "TSOT"},
    {"TSA", "TSOA"},
    {"TSP", "TSOP"},
    {"TS2", "TSO2"},
    {"TSC", "TSOC"},
    {"PCS", "PCST"},
    {"TDS", "TDES"},
    {"TID", "TGID"},
    {"TKW", "TKWD"},
    {"WFD", "WFED"},
    {"GP1", "GRP1"},
}};

// The MIME type of PIC's image format: "JPG" image/jpeg, "PNG" image/png, "-->" (a link) as it
// is, any other image/ + the format in lower case.
std::string MimeOfImageFormat(std::span<const std::uint8_t> format) {
    // Trimmed and read as Latin-1 bytes: "PNG" gives image/png, "GIF" image/gif and "JPG"
    // image/jpeg.
    std::string name =
        TrimTagText(BytesToLatin1Text(format, 0, static_cast<std::ptrdiff_t>(format.size())));
    std::erase(name, '\0'); // would end the MIME type early
    if (name == "-->") {
        return name;
    }
    // Lower-cases ASCII letters only, so the locale plays no part.
    std::transform(name.begin(), name.end(), name.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return "image/" + (name == "jpg" ? std::string("jpeg") : name);
}

// Re-encodes the text values at the start of bytes from a version-2.4 encoding to UTF-16 with
// byte-order mark, each with its terminator where it had one, and appends them to out: all of
// them, or with onlyOne the first, which must be terminated (what follows it is no text). Returns
// what follows them; nothing when onlyOne finds no terminator.
std::optional<std::span<const std::uint8_t>> RecodeTextValues(std::span<const std::uint8_t> bytes,
                                                              std::uint8_t encoding, bool onlyOne,
                                                              TBytes& out) {
    // A UTF-8 value "ab\0" is appended as UTF-16 text followed by the two-byte terminator 00 00.
    while (!bytes.empty()) {
        const RTextValue value = NextTextValue(bytes, encoding);
        // With onlyOne, an unterminated first value means the text runs into what follows, so the
        // caller keeps the frame as it was.
        if (onlyOne && !value.terminated) {
            return std::nullopt;
        }
        AppendBytes(out, EncodeText(DecodeTextValue(bytes.first(value.length), encoding), true));
        if (value.terminated) {
            AppendBytes(out, std::array<std::uint8_t, 2>{0, 0});
        }
        bytes = bytes.subspan(value.next);
        if (onlyOne) {
            break;
        }
    }
    // The bytes not taken as text, which the caller appends unchanged.
    return bytes;
}

} // namespace

// Needs the 10-byte header starting with "ID3". The body size is syncsafe and excludes the header;
// versions and flags are returned without checking.
std::optional<RID3v2Header> ParseID3v2Header(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kID3v2HeaderSize || !StartsWith(bytes, {'I', 'D', '3'})) {
        return std::nullopt;
    }
    RID3v2Header header;
    header.majorVersion = bytes[3];
    header.revision = bytes[4];
    header.flags = bytes[5];
    header.bodySize = SyncsafeFromBytes(bytes[6], bytes[7], bytes[8], bytes[9]);
    return header;
}

// Drops the zero behind each FF, in place: FF 00 E0 becomes FF E0 and 2 is returned. The write
// position never passes the read position, so copying forward is sound. FF 00 00 keeps its second
// zero.
std::size_t RemoveUnsynchronisation(std::span<std::uint8_t> bytes) {
    std::size_t write = 0;
    for (std::size_t read = 0; read < bytes.size(); ++read) {
        bytes[write++] = bytes[read];
        if (bytes[read] == 0xFF && read + 1 < bytes.size() && bytes[read + 1] == 0x00) {
            ++read; // the inserted zero
        }
    }
    return write;
}

// Syncsafe wins whenever its walk is clean. Plain sizes win only when their walk is clean or
// accepts more frames; a tie stays syncsafe.
TID3v2SizeCoding DetectID3v2SizeCoding(std::span<const std::uint8_t> frames) {
    const RTrialWalk syncsafe = TrialWalk(frames, TID3v2SizeCoding::Syncsafe);
    if (syncsafe.clean) {
        return TID3v2SizeCoding::Syncsafe;
    }
    const RTrialWalk plain = TrialWalk(frames, TID3v2SizeCoding::Plain);
    if (plain.clean || plain.frameCount > syncsafe.frameCount) {
        return TID3v2SizeCoding::Plain;
    }
    return TID3v2SizeCoding::Syncsafe;
}

// offsetInTag starts at 10 because frame offsets are counted from the first byte of the tag,
// header included. Every failure returns an area built with no bytes.
RID3v2FrameArea PrepareID3v2FrameArea(const RID3v2Header& header, std::span<std::uint8_t> body) {
    RID3v2FrameArea area{body, static_cast<std::int32_t>(kID3v2HeaderSize)};
    const bool shortIds = header.majorVersion < 3;
    if (shortIds && (header.flags & kID3v2FlagExtendedHeader) != 0) {
        return {}; // a compressed version-2.2 tag: no compression was ever defined for it
    }
    // Up to version 2.3 the whole tag is unsynchronised; version 2.4 does it frame by frame.
    if (header.majorVersion < 4 && (header.flags & kID3v2FlagUnsynchronisation) != 0) {
        // Done before the extended header is read, because up to version 2.3 that header lies
        // inside the unsynchronised bytes too.
        area.frames = body.first(RemoveUnsynchronisation(body));
    }
    if (!shortIds && (header.flags & kID3v2FlagExtendedHeader) != 0) {
        const std::span<std::uint8_t> frames = area.frames;
        if (frames.size() < 4) {
            return {};
        }
        std::size_t extendedSize = 0;
        // A version-2.3 size field of 6 gives an extended header of 10 bytes.
        if (header.majorVersion == 3) {
            // Version 2.3 counts the bytes behind the size field.
            extendedSize = 4 + static_cast<std::size_t>(
                                   Int32FromBytes(frames[0], frames[1], frames[2], frames[3]));
        } else {
            // Version 2.4 counts the whole extended header, syncsafe; at least size and flags.
            extendedSize = static_cast<std::size_t>(
                SyncsafeFromBytes(frames[0], frames[1], frames[2], frames[3]));
            // Below 6 the size cannot cover its own size and flag fields.
            if (extendedSize < 6) {
                return {};
            }
        }
        // A declared size larger than the frames left makes the whole area unusable rather than
        // cutting it.
        if (extendedSize > frames.size()) {
            return {};
        }
        // The offset moves with the skipped bytes so frame offsets still count from the tag start.
        area.frames = frames.subspan(extendedSize);
        area.offsetInTag += static_cast<std::int32_t>(extendedSize);
    }
    return area;
}

// Frame headers are 6 bytes in version 2.2 (3-byte id and size, no flags) and 10 bytes later. The
// size coding is chosen once for the whole version-2.4 area; version 2.3 is always plain.
void WalkID3v2Frames(const RID3v2Header& header, RID3v2FrameArea area,
                     const std::function<void(const RID3v2Frame&)>& onFrame) {
    const std::span<std::uint8_t> frames = area.frames;
    const bool shortIds = header.majorVersion < 3;
    const bool version4 = header.majorVersion >= 4;
    const bool tagUnsynchronised = (header.flags & kID3v2FlagUnsynchronisation) != 0;
    const std::size_t headerSize = shortIds ? kID3v2FrameHeaderSizeV2 : kID3v2FrameHeaderSize;
    const std::size_t idLength = shortIds ? 3 : 4;
    const TID3v2SizeCoding coding =
        version4 ? DetectID3v2SizeCoding(frames) : TID3v2SizeCoding::Plain;

    std::size_t pos = 0;
    // Bytes too few for a whole header count as padding.
    while (frames.size() - pos >= headerSize) {
        RID3v2Frame frame;
        frame.id = FrameIdOf(frames.subspan(pos, idLength));
        if (frame.id.empty()) {
            break; // padding
        }
        const std::uint8_t* field = frames.data() + pos + idLength;
        std::int64_t size = 0;
        if (shortIds) {
            // Version 2.2 stores a 24-bit big-endian size; 01 00 00 is 65536.
            size = (std::int64_t{field[0]} << 16) | (std::int64_t{field[1]} << 8) | field[2];
        } else {
            size = FrameSizeV4(frames, pos + idLength, version4 ? coding : TID3v2SizeCoding::Plain);
            frame.flags = {field[4], field[5]};
        }
        const std::size_t contentStart = pos + headerSize;
        frame.headerOffset = area.offsetInTag + static_cast<std::int32_t>(pos);
        frame.storedSize = static_cast<std::int32_t>(size);
        // A frame running past the area is passed on once with no data, and the walk stops there.
        frame.contentInside = static_cast<std::uint64_t>(size) <= frames.size() - contentStart;
        if (!frame.contentInside) {
            onFrame(frame);
            break;
        }
        const std::span<std::uint8_t> content =
            frames.subspan(contentStart, static_cast<std::size_t>(size));
        if (shortIds) {
            frame.data = content;
        } else if (version4) {
            ViewFrameV4(content, tagUnsynchronised, frame);
        } else {
            ViewFrameV3(content, frame);
        }
        onFrame(frame);
        // The next frame starts right after this frame's stored contents, prefix bytes included.
        pos = contentStart + static_cast<std::size_t>(size);
    }
}

// Only four-character ids of A-Z and 0-9 pass; three-character version-2.2 ids do not.
bool IsID3v2FrameId(std::string_view id) {
    return id.size() == 4 && std::all_of(id.begin(), id.end(), [](char c) {
               return IsFrameIdCharacter(static_cast<std::uint8_t>(c));
           });
}

// Frames whose contents are binary data rather than text, by id of either version.
bool IsID3v2BinaryFrame(std::string_view id) {
    static constexpr std::array<std::string_view, 17> kBinaryIds{
        "UFID", "MCDI", "SYTC", "APIC", "GEOB", "AENC", "COMR", "ENCR", "GRID", "SIGN",
        // Version 2.2 (CRM, the encrypted frame, has no version-2.3 counterpart).
        "UFI", "MCI", "STC", "PIC", "GEO", "CRA", "CRM"};
    return std::find(kBinaryIds.begin(), kBinaryIds.end(), id) != kBinaryIds.end();
}

// Linear search of the table; an id it lacks gives an empty view.
std::string_view ID3v22FrameIdTo23(std::string_view id) {
    for (const auto& [id22, id23] : kID3v22FrameIds) {
        if (id22 == id) {
            return id23;
        }
    }
    return {};
}

// Returns nothing for an id without a version-2.3 counterpart or contents too short to convert.
// PIC needs five bytes: encoding, three format bytes and the picture type.
std::optional<RID3v22Conversion> ConvertID3v22Frame(std::string_view id,
                                                    std::span<const std::uint8_t> data) {
    RID3v22Conversion converted{std::string(ID3v22FrameIdTo23(id)), {}};
    if (converted.id.empty()) {
        return std::nullopt;
    }
    if (id == "PIC") {
        // encoding, image format (3 bytes), picture type, description, picture data
        if (data.size() < 5) {
            return std::nullopt;
        }
        // PIC bytes 00 'J' 'P' 'G' 03 ... become 00 "image/jpeg" 00 03 ..., the encoding and
        // everything from the picture type on kept as they were.
        converted.contents.push_back(data[0]);
        AppendBytes(converted.contents, TextLowBytes(MimeOfImageFormat(data.subspan(1, 3))));
        converted.contents.push_back(0);
        AppendBytes(converted.contents, data.subspan(4));
    } else if (id == "LNK") {
        // the linked frame's id, then URL and id data
        if (data.size() < 3) {
            return std::nullopt;
        }
        // The linked frame's three-character id becomes its four-character one; a link to an id
        // the table lacks is not converted.
        const std::string_view linked =
            ID3v22FrameIdTo23(std::string_view(reinterpret_cast<const char*>(data.data()), 3));
        if (linked.empty()) {
            return std::nullopt;
        }
        AppendText(converted.contents, linked);
        AppendBytes(converted.contents, data.subspan(3));
    } else {
        converted.contents.assign(data.begin(), data.end());
    }
    return converted;
}

// Re-encodes text from the version-2.4 encodings 2 and 3, which version 2.3 lacks, to encoding 1.
// The flags are in version-2.3 form, and any group id byte stays in front. In every case it cannot
// handle, it returns the contents unchanged.
TBytes ID3v23FrameContents(std::string_view id, std::span<const std::uint8_t> flags,
                           std::span<const std::uint8_t> contents) {
    const TBytes unchanged(contents.begin(), contents.end());
    if (flags.size() != 2 || (flags[1] & 0xC0) != 0) {
        return unchanged; // compressed or encrypted: the text cannot be reached
    }
    const std::size_t prefix = (flags[1] & 0x20) != 0 ? 1 : 0; // group id
    if (contents.size() <= prefix) {
        return unchanged;
    }
    const std::uint8_t encoding = contents[prefix];
    if (encoding != kID3v2EncodingUtf16BE && encoding != kID3v2EncodingUtf8) {
        return unchanged;
    }
    const std::span<const std::uint8_t> data = contents.subspan(prefix);
    TBytes out(contents.begin(), contents.begin() + static_cast<std::ptrdiff_t>(prefix));
    out.push_back(kID3v2EncodingUtf16);
    std::optional<std::span<const std::uint8_t>> rest = data.subspan(1);
    // Every four-character id beginning with T counts as text, TXXX included, whose description
    // and value are both values here.
    if ((id.starts_with('T') && id.size() == 4) || id == "IPLS") {
        rest = RecodeTextValues(*rest, encoding, false, out);
    } else if (id == "COMM" || id == "USLT" || id == "USER") {
        // The three language bytes are copied as they are before the text values.
        if (rest->size() < kCommentLanguageSize) {
            return unchanged;
        }
        AppendBytes(out, rest->first(kCommentLanguageSize));
        rest = RecodeTextValues(rest->subspan(kCommentLanguageSize), encoding, false, out);
    } else if (id == "WXXX") {
        // WXXX: only the description is re-encoded.
        rest = RecodeTextValues(*rest, encoding, true, out); // the URL behind has no encoding
    } else if (id == "APIC") {
        // MIME type (always Latin-1) and picture type stay; the description follows.
        const auto mimeEnd = std::find(rest->begin(), rest->end(), std::uint8_t{0});
        // Needs the zero ending the MIME type and the picture type byte behind it.
        if (rest->end() - mimeEnd < 2) {
            return unchanged;
        }
        const auto head = static_cast<std::size_t>(mimeEnd - rest->begin()) + 2;
        AppendBytes(out, rest->first(head));
        rest = RecodeTextValues(rest->subspan(head), encoding, true, out);
    } else {
        return unchanged;
    }
    if (!rest) {
        return unchanged;
    }
    AppendBytes(out, *rest);
    // Whether a picture frame is long enough to be read as a cover stays as it was.
    if (id == "APIC" &&
        (data.size() < kPictureMinContents) != (out.size() - prefix < kPictureMinContents)) {
        return unchanged;
    }
    return out;
}

// The inverse of the version-2.4 view: status bits move one place down (0x80 to 0x40), and the
// prefix is reordered to group id, method, syncsafe data length.
RID3v24FrameContents ID3v24FrameContents(std::span<const std::uint8_t> flags,
                                         std::span<const std::uint8_t> contents) {
    RID3v24FrameContents out;
    const std::uint8_t status = flags.size() == 2 ? flags[0] : 0;
    const std::uint8_t format = flags.size() == 2 ? flags[1] : 0;
    const bool compressed = (format & 0x80) != 0;
    const bool encrypted = (format & 0x40) != 0;
    const bool grouped = (format & 0x20) != 0;
    out.flags[0] = static_cast<std::uint8_t>(
        ((status & 0x80) ? 0x40 : 0) | ((status & 0x40) ? 0x20 : 0) | ((status & 0x20) ? 0x10 : 0));
    const std::size_t needed = (compressed ? 4 : 0) + (encrypted ? 1 : 0) + (grouped ? 1 : 0);
    // Contents too short for their announced prefix fall through to the fallback below.
    if (contents.size() >= needed) {
        std::size_t pos = 0;
        std::uint32_t dataLength = 0;
        if (compressed) {
            dataLength = static_cast<std::uint32_t>(
                Int32FromBytes(contents[0], contents[1], contents[2], contents[3]));
            pos += 4;
        }
        const std::uint8_t method = encrypted ? contents[pos++] : 0;
        const std::uint8_t groupId = grouped ? contents[pos++] : 0;
        // A data length of 300,000,000 exceeds the syncsafe maximum of 268,435,455 and takes the
        // fallback. Uncompressed frames keep a length of 0 and always pass.
        if (dataLength < kSyncsafeLimit) {
            // Compression requires the data length indicator in version 2.4.
            out.flags[1] = static_cast<std::uint8_t>(
                (grouped ? 0x40 : 0) | (compressed ? 0x08 | 0x01 : 0) | (encrypted ? 0x04 : 0));
            if (grouped) {
                out.contents.push_back(groupId);
            }
            if (encrypted) {
                out.contents.push_back(method);
            }
            if (compressed) {
                AppendBytes(out.contents, SyncsafeToBytes(dataLength));
            }
            AppendBytes(out.contents, contents.subspan(pos));
            return out;
        }
    }
    // Group id and data length indicator announced: at least five bytes the walk looks for in
    // front of the data, more than such contents hold, so it takes them whole again.
    out.flags[1] =
        static_cast<std::uint8_t>(0x40 | 0x01 | (compressed ? 0x08 : 0) | (encrypted ? 0x04 : 0));
    out.contents.assign(contents.begin(), contents.end());
    return out;
}

// Exact layouts only, so "2004-07" is refused. "2004-07-15T21:30" gives year "2004", date "1507"
// and time "2130", version-2.3 TDAT and TIME order (day before month, hour before minute).
std::optional<RID3v23RecordingTime> ID3v23RecordingTime(std::string_view timestamp) {
    // yyyy, yyyy-MM-dd or yyyy-MM-ddTHH:mm; '#' stands for a digit.
    static constexpr std::array<std::string_view, 3> kLayouts{"####", "####-##-##",
                                                              "####-##-##T##:##"};
    const auto fits = [&](std::string_view layout) {
        return timestamp.size() == layout.size() &&
               std::equal(layout.begin(), layout.end(), timestamp.begin(), [](char want, char c) {
                   return want == '#' ? c >= '0' && c <= '9' : c == want;
               });
    };
    if (std::none_of(kLayouts.begin(), kLayouts.end(), fits)) {
        return std::nullopt;
    }
    RID3v23RecordingTime result{std::string(timestamp.substr(0, 4)), {}, {}};
    if (timestamp.size() >= 10) {
        result.date = std::string(timestamp.substr(8, 2)) + std::string(timestamp.substr(5, 2));
    }
    if (timestamp.size() >= 16) {
        result.time = std::string(timestamp.substr(11, 2)) + std::string(timestamp.substr(14, 2));
    }
    return result;
}

// "1999-05-01" gives "1999"; text that does not begin with four digits comes back whole.
std::string ID3v2YearOfTimestamp(std::string_view text) {
    if (text.size() >= 4 &&
        std::all_of(text.begin(), text.begin() + 4, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::string(text.substr(0, 4));
    }
    return std::string(text);
}

// An encoding byte above 3 means no encoding byte, so the whole data, first byte included, is
// decoded by byte-order mark or as Windows-1252. Other frames decode every value behind the
// encoding byte and join them with "/".
std::string DecodeID3v2FrameText(std::span<const std::uint8_t> data, std::string_view id) {
    if (data.empty()) {
        return {};
    }
    const std::uint8_t encoding = data[0];
    if (encoding > kID3v2EncodingUtf8) {
        return DecodeUnmarkedText(data);
    }
    // Lyrics have the layout of a comment; the terms of use only its language.
    if (id == "USER") {
        // USER is the encoding byte, three language bytes and the text; nothing behind the
        // language gives empty text.
        return data.size() <= 1 + kCommentLanguageSize
                   ? std::string()
                   : DecodeTextValues(data.subspan(1 + kCommentLanguageSize), encoding);
    }
    if (id == "COMM" || id == "COM" || id == "USLT" || id == "ULT") {
        const auto comment = DecodeID3v2Comment(data);
        if (!comment) {
            return {};
        }
        // Description and text are joined with "/" only when both exist, so neither end gets a
        // lone slash.
        if (comment->description.empty() || comment->text.empty()) {
            return comment->description + comment->text;
        }
        return comment->description + '/' + comment->text;
    }
    return DecodeTextValues(data.subspan(1), encoding);
}

// Layout: encoding byte, three language bytes, description, text. An unknown encoding is read as
// Latin-1, still skipping its byte.
std::optional<RID3v2Comment> DecodeID3v2Comment(std::span<const std::uint8_t> data) {
    if (data.size() < 1 + kCommentLanguageSize) {
        return std::nullopt;
    }
    std::uint8_t encoding = data[0];
    if (encoding > kID3v2EncodingUtf8) {
        encoding = kID3v2EncodingLatin1;
    }
    const std::span<const std::uint8_t> rest = data.subspan(1 + kCommentLanguageSize);
    RID3v2Comment comment;
    // Layouts this program wrote: an empty UTF-16 description with byte-order marks also under
    // encoding 0, and an empty description as a single zero byte before UTF-16 text.
    if (encoding <= kID3v2EncodingUtf16 && StartsWith(rest, {0xFF, 0xFE, 0x00, 0x00, 0xFF, 0xFE})) {
        // The first four bytes are skipped, so the text is decoded from its own byte-order mark.
        comment.text = DecodeTextValues(rest.subspan(4), kID3v2EncodingUtf16);
        return comment;
    }
    // A single zero byte, then a non-zero byte, is taken as the empty description.
    if (encoding == kID3v2EncodingUtf16 && rest.size() >= 2 && rest[0] == 0 && rest[1] != 0) {
        comment.text = DecodeTextValues(rest.subspan(1), kID3v2EncodingUtf16);
        return comment;
    }
    const RTextValue description = NextTextValue(rest, encoding);
    comment.description = TrimTagText(DecodeTextValue(rest.first(description.length), encoding));
    comment.text = DecodeTextValues(rest.subspan(description.next), encoding);
    return comment;
}

// The URL behind the description is always decoded as unmarked text, whatever encoding the
// description uses.
std::optional<std::string> DecodeID3v2UserUrl(std::span<const std::uint8_t> data) {
    if (data.empty()) {
        return std::nullopt;
    }
    const std::uint8_t encoding = data[0];
    const std::span<const std::uint8_t> rest = data.subspan(1);
    if (encoding > kID3v2EncodingUtf8) {
        return DecodeUnmarkedText(rest);
    }
    const RTextValue description = NextTextValue(rest, encoding);
    if (!description.terminated) {
        return DecodeUnmarkedText(rest); // a writer that left out the description
    }
    return DecodeUnmarkedText(rest.subspan(description.next));
}

// "(17)" becomes the name of version-1 genre 17, and "(17)Rock" becomes "Rock". "(RX)", a number
// out of range and text not starting with "(" come back as they are.
std::string ResolveID3v2Genre(std::string_view text) {
    if (text.size() < 3 || text.front() != '(') {
        return std::string(text);
    }
    if (text.back() == ')') {
        int index = 0;
        if (ParseSmallNumber(text.substr(1, text.size() - 2), index) && index >= 0 &&
            index < static_cast<int>(kID3v1GenreCount)) {
            return ID3v1GenreName(index);
        }
        return std::string(text);
    }
    const std::size_t close = text.find(')');
    if (close == std::string_view::npos) {
        return std::string(text); // no reference at all: the text is the genre
    }
    return TrimTagText(text.substr(close + 1));
}

// The rating byte follows the first zero (the end of the email). 128 gives 3 stars; bytes not in
// the table, 0 among them, give 0; without a zero and a byte after it there is nothing.
std::optional<std::int32_t> DecodeID3v2PopularimeterRating(std::span<const std::uint8_t> data) {
    const auto zero = std::find(data.begin(), data.end(), std::uint8_t{0});
    if (zero == data.end() || zero + 1 == data.end()) {
        return std::nullopt;
    }
    const std::uint8_t ratingByte = *(zero + 1);
    const auto found =
        std::find(kPopularimeterBytes.begin() + 1, kPopularimeterBytes.end(), ratingByte);
    if (found == kPopularimeterBytes.end()) {
        return 0;
    }
    return static_cast<std::int32_t>(found - kPopularimeterBytes.begin());
}

// Exactly a format byte and four value bytes, as EncodeID3v2PositionFrame writes them.
std::optional<std::int32_t> DecodeID3v2Position(std::span<const std::uint8_t> data) {
    if (data.size() != 5 || data[0] != kPositionFormatMilliseconds) {
        return std::nullopt;
    }
    return Int32FromBytes(data[1], data[2], data[3], data[4]);
}

std::optional<RID3v2PrivateData> DecodeID3v2PrivateData(std::span<const std::uint8_t> data) {
    // The empty owner identifier's zero byte is read as encoding 0, so the rest is decoded as
    // Windows-1252, with values joined by "/".
    const std::string text = DecodeID3v2FrameText(data, "PRIV");
    if (!text.starts_with(kPrivateMarker)) {
        return std::nullopt;
    }
    const std::u16string characters = Utf8ToUtf16(text);
    // Eight characters or fewer leave no room for the rating digit.
    if (characters.size() <= 8) {
        return std::nullopt;
    }
    RID3v2PrivateData result;
    // Ratings are 0 to 5; any other character is no rating.
    if (characters[8] >= u'0' && characters[8] <= u'5') {
        result.rating = characters[8] - u'0';
    }
    // Groups are the characters behind the second separator; none when the text ends there.
    if (characters.size() > 10) {
        result.groups = Utf16ToUtf8(characters.substr(10));
    }
    return result;
}

// Layout: encoding byte, MIME type in Latin-1 ended by a zero, picture type, description in the
// encoding, picture data. Unknown encodings are read as Latin-1.
std::optional<RID3v2Picture> DecodeID3v2Picture(std::span<const std::uint8_t> data) {
    if (data.size() < kPictureMinContents) {
        return std::nullopt;
    }
    std::uint8_t encoding = data[0];
    if (encoding > kID3v2EncodingUtf8) {
        encoding = kID3v2EncodingLatin1;
    }
    const auto mimeEnd = std::find(data.begin() + 1, data.end(), std::uint8_t{0});
    // The picture type byte must follow the MIME type's zero.
    if (mimeEnd == data.end() || mimeEnd + 1 == data.end()) {
        return std::nullopt;
    }
    RID3v2Picture picture;
    const auto mimeLength = mimeEnd - (data.begin() + 1);
    picture.mime = BytesToLatin1Text(data, 1, mimeLength);
    picture.pictureType = *(mimeEnd + 1);
    const std::span<const std::uint8_t> rest =
        data.subspan(static_cast<std::size_t>(mimeEnd - data.begin()) + 2);
    std::size_t pictureStart = 0;
    if (encoding == kID3v2EncodingUtf16 && rest.size() >= 2 && rest[0] == 0 && rest[1] != 0) {
        pictureStart = 1; // an empty description ended by one zero byte despite UTF-16
    } else {
        const RTextValue description = NextTextValue(rest, encoding);
        // A description without terminator leaves no way to tell where the picture starts.
        if (!description.terminated) {
            return std::nullopt;
        }
        picture.description = DecodeTextValue(rest.first(description.length), encoding);
        pictureStart = description.next;
    }
    picture.pictureData = rest.subspan(pictureStart);
    if (picture.pictureData.size() < kPictureMinData) {
        return std::nullopt;
    }
    return picture;
}

// Encoding byte 1 with UTF-16 text, or 0 with Windows-1252; no terminator follows. Empty text
// gives empty contents.
TBytes EncodeID3v2TextFrame(std::string_view text, bool unicode) {
    if (text.empty()) {
        return {};
    }
    TBytes bytes{unicode ? kID3v2EncodingUtf16 : kID3v2EncodingLatin1};
    AppendBytes(bytes, EncodeText(text, unicode));
    return bytes;
}

// URL frames have no encoding byte, so the URL is always written as Windows-1252.
TBytes EncodeID3v2UrlFrame(std::string_view url) {
    if (url.empty()) {
        return {};
    }
    return EncodeText(url, false);
}

// The language is cut or padded with 'x' to three bytes: "de" becomes "dex", "engl" "eng". Empty
// comment text gives empty contents.
TBytes EncodeID3v2CommentFrame(std::string_view comment, std::string_view language, bool unicode) {
    if (comment.empty()) {
        return {};
    }
    TBytes bytes{unicode ? kID3v2EncodingUtf16 : kID3v2EncodingLatin1};
    TBytes languageBytes = TextLowBytes(language);
    languageBytes.resize(kCommentLanguageSize, 'x');
    AppendBytes(bytes, languageBytes);
    // The empty description with the terminator of its encoding; UTF-16 with its byte-order mark,
    // a layout readers of every version of this program understand.
    if (unicode) {
        // The bytes DecodeID3v2Comment recognises first: a byte-order mark and zero terminator for
        // the empty description, then the text, which it decodes from its own mark.
        AppendBytes(bytes, std::array<std::uint8_t, 4>{0xFF, 0xFE, 0x00, 0x00});
    } else {
        bytes.push_back(0);
    }
    AppendBytes(bytes, EncodeText(comment, unicode));
    return bytes;
}

// Layout: zero byte, marker, separator, rating digit, separator, groups in Windows-1252. A rating
// outside 1 to 5 is written as '0' when there are groups, and nothing is written without either.
TBytes EncodeID3v2PrivateFrame(std::int32_t rating, std::string_view groups) {
    const bool hasRating = rating >= 1 && rating <= 5;
    if (!hasRating && groups.empty()) {
        return {};
    }
    TBytes bytes{0}; // empty owner identifier
    AppendText(bytes, kPrivateMarker);
    bytes.push_back(kPrivateSeparator);
    bytes.push_back(static_cast<std::uint8_t>('0' + (hasRating ? rating : 0)));
    bytes.push_back(kPrivateSeparator);
    AppendBytes(bytes, EncodeText(groups, false));
    return bytes;
}

// Rating 3 writes byte 128, which DecodeID3v2PopularimeterRating reads back as 3.
TBytes EncodeID3v2PopularimeterFrame(std::int32_t rating) {
    if (rating < 1 || rating > 5) {
        return {};
    }
    TBytes bytes;
    AppendText(bytes, kPopularimeterEmail);
    bytes.push_back(0);
    bytes.push_back(kPopularimeterBytes[static_cast<std::size_t>(rating)]);
    return bytes;
}

// Only positive positions are written, as a format byte and four big-endian bytes.
TBytes EncodeID3v2PositionFrame(std::int32_t positionMs) {
    if (positionMs <= 0) {
        return {};
    }
    TBytes bytes{kPositionFormatMilliseconds};
    AppendBytes(bytes, Int32ToBytesBE(static_cast<std::uint32_t>(positionMs)));
    return bytes;
}

TBytes EncodeID3v2PictureFrame(std::string_view mime, std::uint8_t pictureType,
                               std::string_view description, std::span<const std::uint8_t> picture,
                               bool unicode) {
    // MIME type bytes without zeros; no picture or no MIME type gives empty contents.
    TBytes mimeBytes = TextLowBytes(mime);
    std::erase(mimeBytes, std::uint8_t{0}); // would end the MIME type early
    if (picture.empty() || mimeBytes.empty()) {
        return {};
    }
    // A description is the user's text, never cut to what Windows-1252 holds.
    const bool utf16 = !description.empty() && (unicode || !FitsWindows1252(description));
    TBytes bytes{utf16 ? kID3v2EncodingUtf16 : kID3v2EncodingLatin1};
    AppendBytes(bytes, mimeBytes);
    bytes.push_back(0);
    bytes.push_back(pictureType);
    AppendBytes(bytes, EncodeText(description, utf16));
    bytes.push_back(0);
    // UTF-16 descriptions end with two zero bytes, which DecodeID3v2Picture needs to find the
    // picture.
    if (utf16) {
        bytes.push_back(0);
    }
    AppendBytes(bytes, picture);
    return bytes;
}

// "de_DE.UTF-8" gives "deu", and "C", "POSIX" or an empty name give "eng". A three-letter
// lower-case code such as "fil" is kept, and any other code, such as "xy", gives "xxx".
std::string ID3v2CommentLanguageOf(std::string_view localeName) {
    const std::string_view language = localeName.substr(0, localeName.find_first_of("_.@"));
    if (language.empty() || language == "C" || language == "POSIX") {
        return "eng";
    }
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 40> kLanguages{{
        {"ar", "ara"}, {"bg", "bul"}, {"ca", "cat"}, {"cs", "ces"}, {"da", "dan"}, {"de", "deu"},
        {"el", "ell"}, {"en", "eng"}, {"es", "spa"}, {"et", "est"}, {"eu", "eus"}, {"fi", "fin"},
        {"fr", "fra"}, {"ga", "gle"}, {"gl", "glg"}, {"he", "heb"}, {"hr", "hrv"}, {"hu", "hun"},
        {"is", "isl"}, {"it", "ita"}, {"ja", "jpn"}, {"ko", "kor"}, {"lt", "lit"}, {"lv", "lav"},
        {"nb", "nob"}, {"nl", "nld"}, {"nn", "nno"}, {"no", "nor"}, {"pl", "pol"}, {"pt", "por"},
        {"ro", "ron"}, {"ru", "rus"}, {"sk", "slk"}, {"sl", "slv"}, {"sr", "srp"}, {"sv", "swe"},
        {"tr", "tur"}, {"uk", "ukr"}, {"vi", "vie"}, {"zh", "zho"},
    }};
    for (const auto& [twoLetters, threeLetters] : kLanguages) {
        if (language == twoLetters) {
            return std::string(threeLetters);
        }
    }
    if (language.size() == 3 && std::all_of(language.begin(), language.end(),
                                            [](char c) { return c >= 'a' && c <= 'z'; })) {
        return std::string(language); // already a three-letter code
    }
    return "xxx"; // the code ID3 gives an unknown language
}

std::string ID3v2CommentLanguage() {
    // The first variable that is set and not empty wins, in the usual POSIX order of precedence.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            return ID3v2CommentLanguageOf(value);
        }
    }
    return ID3v2CommentLanguageOf("");
}

// Any version but 4 is written as 3. A buffer smaller than the header leaves position at 0, and
// every AddFrame then fails. The size bytes stay zero until Finish.
TID3v2TagBuilder::TID3v2TagBuilder(std::span<std::uint8_t> buffer, std::uint8_t majorVersion)
    : buffer(buffer), majorVersion(majorVersion == 4 ? 4 : 3) {
    const std::array<std::uint8_t, kID3v2HeaderSize> header{
        'I', 'D', '3', this->majorVersion, 0, 0, 0, 0, 0, 0};
    if (buffer.size() >= header.size()) {
        std::copy(header.begin(), header.end(), buffer.begin());
        position = header.size();
    }
}

// Refuses a frame whose id is not four bytes, whose flags are not two, whose size exceeds the
// version's limit, or which would leave no room for the padding Finish writes. The prefix bytes go
// between frame header and contents and count in the size.
bool TID3v2TagBuilder::AddFrame(std::string_view id, std::span<const std::uint8_t> flags,
                                std::span<const std::uint8_t> prefix,
                                std::span<const std::uint8_t> contents) {
    const TBytes idBytes = TextLowBytes(id);
    const std::size_t size = prefix.size() + contents.size();
    if (position == 0 || idBytes.size() != 4 || flags.size() != 2 ||
        size > static_cast<std::size_t>(majorVersion == 4 ? kSyncsafeLimit - 1 : INT32_MAX) ||
        buffer.size() - position < kID3v2FrameHeaderSize + kPaddingSize ||
        size > buffer.size() - position - kID3v2FrameHeaderSize - kPaddingSize) {
        return false;
    }
    std::uint8_t* out = buffer.data() + position;
    out = std::copy(idBytes.begin(), idBytes.end(), out);
    // Version 2.4 frame sizes are syncsafe; version 2.3 sizes plain big-endian.
    const auto sizeBytes = majorVersion == 4 ? SyncsafeToBytes(static_cast<std::uint32_t>(size))
                                             : Int32ToBytesBE(static_cast<std::uint32_t>(size));
    out = std::copy(sizeBytes.begin(), sizeBytes.end(), out);
    out = std::copy(flags.begin(), flags.end(), out);
    out = std::copy(prefix.begin(), prefix.end(), out);
    std::copy(contents.begin(), contents.end(), out);
    position += kID3v2FrameHeaderSize + size;
    ++frameCount;
    return true;
}

// Returns the tag's full length, or 0 when no frame was added. The padding always fits, because
// AddFrame kept room for it.
std::size_t TID3v2TagBuilder::Finish() {
    if (frameCount == 0) {
        return 0;
    }
    std::fill_n(buffer.begin() + static_cast<std::ptrdiff_t>(position), kPaddingSize, 0);
    position += kPaddingSize;
    // The tag size counts everything behind the 10-byte header, padding included, and is syncsafe
    // in both versions: one frame of 20 content bytes gives 30 plus the padding size.
    const auto sizeBytes = SyncsafeToBytes(static_cast<std::uint32_t>(position - kID3v2HeaderSize));
    std::copy(sizeBytes.begin(), sizeBytes.end(), buffer.begin() + 6);
    return position;
}
