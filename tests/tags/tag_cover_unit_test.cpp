/*
 * Checks how DecodeCoverPicture reads picture headers, through HeaderOf, which reduces its result
 * to a comparable THeader. Small helpers build PNG, BMP, GIF and JPEG byte strings: each buffer is
 * sized first, PutLE/PutBE write fields at fixed offsets, and Join or Segment put the parts
 * together. The first test reads ffmpeg-made files whole and then cut at every shorter length. The
 * second feeds forged headers at and past the size limits. The third puts JPEG segments of many
 * kinds before the frame header.
 */
#include "tag_cover_unit.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The fields the tests compare; the defaulted == lets EXPECT_EQ compare std::optional<THeader>
// values directly.
struct THeader {
    std::string mime;
    int width = 0;
    int height = 0;
    int depth = 0;
    int channels = 0;
    bool operator==(const THeader&) const = default;
};

// Lets gtest print a mismatch readably, for example "image/png 37x23 depth 24 channels 3".
std::ostream& operator<<(std::ostream& out, const THeader& header) {
    return out << header.mime << " " << header.width << "x" << header.height << " depth "
               << header.depth << " channels " << header.channels;
}

// A null decoder result becomes nullopt. The type hint is "image/jpeg" for every input, yet the
// cases expect image/png, image/bmp or image/gif, so the expected type follows the bytes.
std::optional<THeader> HeaderOf(std::span<const std::uint8_t> bytes) {
    const std::unique_ptr<TCoverPicture> picture = DecodeCoverPicture(bytes, "image/jpeg");
    if (!picture)
        return std::nullopt;
    return THeader{picture->mime, picture->width, picture->height, picture->depth,
                   picture->channels};
}

// Concatenates the parts in the order given; an empty list gives an empty vector.
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes bytes;
    for (const Bytes& part : parts)
        bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

// Writes the low byte first, with byte index taking bits 8*index: 0x0102 with size 2 gives 02 01.
// Nothing checks bounds, so the caller must have sized the vector.
void PutLE(Bytes& bytes, std::size_t offset, std::uint32_t value, int size) {
    for (int index = 0; index < size; ++index)
        bytes[offset + index] = static_cast<std::uint8_t>(value >> (8 * index));
}

// Writes the most significant byte first: 37 with size 4 at offset 16 gives 00 00 00 25.
void PutBE(Bytes& bytes, std::size_t offset, std::uint32_t value, int size) {
    for (int index = 0; index < size; ++index)
        bytes[offset + index] = static_cast<std::uint8_t>(value >> (8 * (size - 1 - index)));
}

// Signature and IHDR (the CRC is not looked at), then the end chunk.
Bytes Png(std::uint32_t width, std::uint32_t height, std::uint8_t bitDepth, std::uint8_t colourType,
          std::uint8_t interlace = 0) {
    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // 33 = 8 signature + 4 length + 4 type + 13 IHDR data + 4 CRC; compression, filter and the CRC
    // stay zero.
    png.resize(33, 0);
    PutBE(png, 16, width, 4);
    PutBE(png, 20, height, 4);
    // Bit depth sits at 24, colour type at 25 and interlace at 28; bytes 26 and 27 stay zero.
    png[24] = bitDepth;
    png[25] = colourType;
    png[28] = interlace;
    const Bytes end = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    return Join({png, end});
}

// File header and BITMAPINFOHEADER (or a header of another size with the same first fields).
Bytes Bmp(std::uint32_t headerSize, std::int32_t width, std::int32_t height, std::uint16_t bitCount,
          std::uint16_t planes = 1) {
    // 14-byte file header, then an info header of at least 16 bytes so the planes and bit-count
    // fields at 26..29 always fit, then 16 spare bytes. Header size 40 gives 14 + 40 + 16 = 70
    // bytes.
    Bytes bmp(14 + std::max<std::uint32_t>(headerSize, 16) + 16, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    // The file-size field at offset 2 holds the whole buffer length.
    PutLE(bmp, 2, static_cast<std::uint32_t>(bmp.size()), 4);
    PutLE(bmp, 14, headerSize, 4);
    PutLE(bmp, 18, static_cast<std::uint32_t>(width), 4);
    // The height goes in as 32-bit two's complement, so -14 for a top-down picture is stored as F2
    // FF FF FF.
    PutLE(bmp, 22, static_cast<std::uint32_t>(height), 4);
    PutLE(bmp, 26, planes, 2);
    PutLE(bmp, 28, bitCount, 2);
    return bmp;
}

// The OS/2 1.x core header: 16-bit sizes.
Bytes CoreBmp(std::uint16_t width, std::uint16_t height, std::uint16_t bitCount) {
    // A 12-byte core header, with 16-bit width at 18, height at 20, planes at 22 and bit count at
    // 24.
    Bytes bmp(14 + 12 + 16, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    PutLE(bmp, 14, 12, 4);
    PutLE(bmp, 18, width, 2);
    PutLE(bmp, 20, height, 2);
    PutLE(bmp, 22, 1, 2);
    PutLE(bmp, 24, bitCount, 2);
    return bmp;
}

// Layout: 6-byte version, little-endian screen width at 6 and height at 8, packed flags at 10,
// then two 3-byte table entries and the trailer, 20 bytes in all.
Bytes Gif(const char* version, std::uint16_t width, std::uint16_t height, std::uint8_t packed) {
    // Sized first and filled in place: growing a vector trips GCC 12's bounds check at -O3.
    Bytes gif(13 + 3 * 2 + 1, 0);
    // Copies exactly six characters, so version must have at least that many.
    std::copy(version, version + 6, gif.begin());
    PutLE(gif, 6, width, 2);
    PutLE(gif, 8, height, 2);
    gif[10] = packed;
    gif.back() = 0x3B;
    return gif;
}

// A frame header (SOF0 unless given) of a picture with 1, 3 or 4 components.
Bytes Sof(std::uint16_t width, std::uint16_t height, std::uint8_t components,
          std::uint8_t precision = 8, std::uint8_t marker = 0xC0) {
    // 10 bytes cover the marker, length, precision, height, width and component count, plus 3 per
    // component.
    Bytes sof(10 + 3 * std::size_t{components}, 0);
    sof[0] = 0xFF;
    sof[1] = marker;
    // The length leaves out the marker: 3 components give 8 + 9 = 17.
    sof[3] = static_cast<std::uint8_t>(8 + 3 * components);
    sof[4] = precision;
    // The frame header stores the height before the width.
    PutBE(sof, 5, height, 2);
    PutBE(sof, 7, width, 2);
    sof[9] = components;
    for (std::uint8_t component = 1; component <= components; ++component) {
        // Component ids run from 1, with sampling 0x11; the table byte stays zero.
        sof[10 + 3 * std::size_t{component - 1u}] = component;
        sof[11 + 3 * std::size_t{component - 1u}] = 0x11;
    }
    return sof;
}

const Bytes kSoi = {0xFF, 0xD8};
const Bytes kEoi = {0xFF, 0xD9};

// A segment with the given marker and contents, its length in front.
Bytes Segment(std::uint8_t marker, const Bytes& contents) {
    // The length field counts its own 2 bytes but not the marker: 6 content bytes give 8.
    Bytes segment(4 + contents.size(), 0);
    segment[0] = 0xFF;
    segment[1] = marker;
    PutBE(segment, 2, static_cast<std::uint32_t>(contents.size() + 2), 2);
    std::copy(contents.begin(), contents.end(), segment.begin() + 4);
    return segment;
}

} // namespace

// Pictures as ffmpeg writes them, read whole and cut before the header's end.
TEST(CoverPictureHeader, PicturesAsEncodersWriteThem) {
    if (!HaveProgram("ffmpeg"))
        GTEST_SKIP() << "needs ffmpeg";
    TTempDir dir;
    struct Case {
        const char* name;
        const char* size;
        const char* pixelFormat;
        THeader header;
        std::size_t headerEnd; // 0: behind the JPEG frame header
    };
    // headerEnd is the shortest length that must decode. PNG 29 is the end of the IHDR data (8 + 4
    // + 4 + 13), BMP 30 is just past the bit count at 28..29, and GIF 13 is the end of the screen
    // descriptor.
    const Case cases[] = {
        {"rgb.png", "37x23", "rgb24", {"image/png", 37, 23, 24, 3}, 29},
        {"rgba.png", "17x9", "rgba", {"image/png", 17, 9, 32, 4}, 29},
        {"grey.png", "8x8", "gray", {"image/png", 8, 8, 8, 1}, 29},
        {"greyalpha.png", "5x5", "ya8", {"image/png", 5, 5, 16, 2}, 29},
        {"palette.png", "12x10", "pal8", {"image/png", 12, 10, 8, 3}, 29},
        {"deep.png", "20x10", "rgb48be", {"image/png", 20, 10, 48, 3}, 29},
        {"mono.png", "9x9", "monob", {"image/png", 9, 9, 1, 1}, 29},
        {"colour.jpg", "64x48", "yuvj420p", {"image/jpeg", 64, 48, 24, 3}, 0},
        {"full.jpg", "33x17", "yuvj444p", {"image/jpeg", 33, 17, 24, 3}, 0},
        {"rgb.bmp", "22x14", "bgr24", {"image/bmp", 22, 14, 24, 3}, 30},
        {"rgba.bmp", "8x8", "bgra", {"image/bmp", 8, 8, 32, 4}, 30},
        {"palette.bmp", "9x7", "pal8", {"image/bmp", 9, 7, 8, 3}, 30},
        {"mono.bmp", "13x3", "monob", {"image/bmp", 13, 3, 1, 3}, 30},
        {"565.bmp", "6x6", "rgb565le", {"image/bmp", 6, 6, 16, 3}, 30},
        {"anim.gif", "16x16", "rgb8", {"image/gif", 16, 16, 8, 3}, 13},
        {"grey.gif", "7x5", "gray", {"image/gif", 7, 5, 8, 3}, 13},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string path = (dir / test.name).string();
        // Renders one testsrc frame in the requested pixel format; ffmpeg picks the format from
        // the file extension.
        ASSERT_EQ(RunCommand("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=" +
                             std::string(test.size) + ":rate=1 -frames:v 1 -pix_fmt " +
                             test.pixelFormat + " " + ShellQuote(path) + " </dev/null 2>&1"),
                  0);
        const Bytes bytes = ReadFileBytes(path);
        EXPECT_EQ(HeaderOf(bytes), test.header);
        std::size_t headerEnd = test.headerEnd;
        if (headerEnd == 0) {
            const Bytes sof0 = {0xFF, 0xC0};
            const auto frame = std::search(bytes.begin(), bytes.end(), sof0.begin(), sof0.end());
            ASSERT_NE(frame, bytes.end());
            const std::size_t offset = static_cast<std::size_t>(frame - bytes.begin());
            // The big-endian length follows the 2 marker bytes and counts itself: a marker at 158
            // with length 17 gives 177.
            headerEnd = offset + 2 + (std::size_t{bytes[offset + 2]} << 8 | bytes[offset + 3]);
        }
        // Every shorter prefix, the empty one included, must give no picture; ASSERT stops at the
        // first failing length, which it prints.
        for (std::size_t length = 0; length < headerEnd; ++length)
            ASSERT_EQ(HeaderOf(std::span(bytes).first(length)), std::nullopt) << length;
        // The prefix ending exactly at headerEnd must decode to the same header as the whole file.
        EXPECT_EQ(HeaderOf(std::span(bytes).first(headerEnd)), test.header);
    }
}

// Headers no encoder writes: sizes at and past the limits are numbers only (nothing is allocated
// for them), impossible fields are no picture.
TEST(CoverPictureHeader, ForgedAndBrokenHeaders) {
    // The largest signed 32-bit value; the cases accept it and reject kMax + 1 as a PNG width.
    constexpr std::uint32_t kMax = 0x7FFFFFFF;
    // A start marker, a stray byte, then a frame marker with no length or body behind it.
    const Bytes notAJpeg = {0xFF, 0xD8, 0x00, 0xFF, 0xC0};
    struct Case {
        const char* what;
        Bytes bytes;
        std::optional<THeader> header;
    };
    // Expected depths follow the fields: 16-bit PNG colour type 6 gives 4 × 16 = 64, 12-bit JPEG
    // with 3 components gives 36, and GIF packed 0x50 gives 6 (colour-resolution bits 5, plus
    // one).
    const Case cases[] = {
        {"PNG of the largest size", Png(kMax, kMax, 16, 6),
         THeader{"image/png", kMax, kMax, 64, 4}},
        {"interlaced PNG", Png(3, 2, 8, 2, 1), THeader{"image/png", 3, 2, 24, 3}},
        {"PNG 2^31 wide", Png(kMax + 1, 1, 8, 2), std::nullopt},
        {"PNG without height", Png(1, 0, 8, 2), std::nullopt},
        {"PNG RGB of 4 bits", Png(1, 1, 4, 2), std::nullopt},
        {"PNG palette of 16 bits", Png(1, 1, 16, 3), std::nullopt},
        {"PNG colour type 5", Png(1, 1, 8, 5), std::nullopt},
        {"PNG interlace 2", Png(1, 1, 8, 2, 2), std::nullopt},
        {"PNG with another first chunk",
         [] {
             Bytes png = Png(1, 1, 8, 2);
             // Offset 12 is the first letter of the first chunk type, so IHDR becomes CHDR.
             png[12] = 'C';
             return png;
         }(),
         std::nullopt},
        {"JPEG of the largest size", Join({kSoi, Sof(65535, 65535, 3), kEoi}),
         THeader{"image/jpeg", 65535, 65535, 24, 3}},
        {"grey JPEG", Join({kSoi, Sof(16, 8, 1), kEoi}), THeader{"image/jpeg", 16, 8, 8, 1}},
        {"CMYK progressive JPEG", Join({kSoi, Sof(5, 4, 4, 8, 0xC2), kEoi}),
         THeader{"image/jpeg", 5, 4, 32, 4}},
        {"12-bit JPEG", Join({kSoi, Sof(5, 4, 3, 12, 0xC1), kEoi}),
         THeader{"image/jpeg", 5, 4, 36, 3}},
        {"JPEG height in a DNL segment", Join({kSoi, Sof(16, 0, 3), kEoi}), std::nullopt},
        {"JPEG of 5 components", Join({kSoi, Sof(16, 8, 5), kEoi}), std::nullopt},
        {"JPEG frame longer than the file",
         [] {
             Bytes jpeg = Join({kSoi, Sof(16, 8, 3)});
             // Dropping the last byte leaves the frame segment ending past the data.
             jpeg.pop_back();
             return jpeg;
         }(),
         std::nullopt},
        {"JPEG frame length not matching its components",
         [] {
             Bytes jpeg = Join({kSoi, Sof(16, 8, 3), kEoi});
             // Index 5 is the low byte of the frame length: 2 start bytes, 2 marker bytes, then
             // the high byte at 4. The value 20 contradicts the 17 that 3 components need.
             jpeg[5] = 20;
             return jpeg;
         }(),
         std::nullopt},
        {"JPEG segment length 1", Join({kSoi, {0xFF, 0xE0, 0, 1}, Sof(1, 1, 1)}), std::nullopt},
        {"JPEG with a scan before the frame",
         Join({kSoi, Segment(0xDA, {1, 1, 0, 0, 63, 0}), Sof(1, 1, 1)}), std::nullopt},
        {"JPEG start only", notAJpeg, std::nullopt},
        {"BMP top-down", Bmp(40, 22, -14, 24), THeader{"image/bmp", 22, 14, 24, 3}},
        {"BMP of the largest size", Bmp(124, kMax, -static_cast<std::int32_t>(kMax), 32),
         THeader{"image/bmp", kMax, kMax, 32, 4}},
        {"BMP height -2^31", Bmp(40, 1, INT32_MIN, 24), std::nullopt},
        {"BMP of negative width", Bmp(40, -5, 5, 24), std::nullopt},
        {"BMP V4 header", Bmp(108, 3, 3, 16), THeader{"image/bmp", 3, 3, 16, 3}},
        {"BMP OS/2 2.x short header", Bmp(16, 3, 3, 8), THeader{"image/bmp", 3, 3, 8, 3}},
        {"BMP core header", CoreBmp(300, 200, 24), THeader{"image/bmp", 300, 200, 24, 3}},
        {"BMP core header of 32 bits", CoreBmp(3, 2, 32), std::nullopt},
        {"BMP unknown header size", Bmp(41, 3, 3, 24), std::nullopt},
        {"BMP of 2 planes", Bmp(40, 3, 3, 24, 2), std::nullopt},
        {"BMP of 7 bits", Bmp(40, 3, 3, 7), std::nullopt},
        {"BMP compressed into a JPEG (0 bits)", Bmp(40, 3, 3, 0), std::nullopt},
        {"GIF87a of the largest size", Gif("GIF87a", 65535, 65535, 0x00),
         THeader{"image/gif", 65535, 65535, 1, 3}},
        {"GIF without a global colour table", Gif("GIF89a", 4, 4, 0x50),
         THeader{"image/gif", 4, 4, 6, 3}},
        {"GIF without width", Gif("GIF89a", 0, 4, 0xF7), std::nullopt},
        {"GIF88a", Gif("GIF88a", 4, 4, 0xF7), std::nullopt},
        {"nothing", {}, std::nullopt},
        {"text", Bytes{'B', 'M', 'P', ' ', 'i', 's', ' ', 'a', ' ', 'f', 'o', 'r', 'm', 'a', 't',
                       ' ', 'w', 'i', 't', 'h', ' ', 'a', ' ', 'h', 'e', 'a', 'd', 'e', 'r', '.'},
         std::nullopt},
        {"WebP",
         Bytes{'R', 'I', 'F', 'F', 30, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' ', 0, 0, 0, 0},
         std::nullopt},
    };
    // EXPECT rather than ASSERT, so every failing case is reported by name.
    for (const Case& test : cases)
        EXPECT_EQ(HeaderOf(test.bytes), test.header) << test.what;
}

// Whatever comes before the frame header is passed by its declared length: tables of any size,
// fill bytes, a thumbnail with its own frame header inside an APP segment.
TEST(CoverPictureHeader, JpegSegmentsBeforeTheFrame) {
    // Builds a table segment: a class/id byte, 16 code-length counts, then the symbols. Each count
    // is symbols/16, with the remainder added to the first: 300 gives 30 then fifteen 18s, which
    // sum to 300.
    const auto dht = [](std::uint8_t classAndId, std::size_t symbols) {
        Bytes contents = {classAndId};
        for (int bits = 0; bits < 16; ++bits)
            contents.push_back(
                static_cast<std::uint8_t>(symbols / 16 + (bits == 0 ? symbols % 16 : 0)));
        contents.resize(contents.size() + symbols, 0x01);
        return Segment(0xC4, contents);
    };
    // Every case must find this 2x1, one-component, 8-bit frame.
    const Bytes frame = Sof(2, 1, 1);
    const Bytes sos = Segment(0xDA, {1, 1, 0, 0, 63, 0});
    // Scan data with a stuffed FF 00 and a restart marker FF D0, both of which skipping must pass
    // over.
    const Bytes scanData = {0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56};
    Bytes thumbnail = {'E', 'x', 'i', 'f', 0, 0};
    const Bytes thumbnailJpeg = Join({kSoi, Sof(160, 120, 3), sos, scanData, kEoi});
    thumbnail.insert(thumbnail.end(), thumbnailJpeg.begin(), thumbnailJpeg.end());
    // An APP1 segment holding a complete 160x120 JPEG comes before the real frame; since 2x1 is
    // expected, the inner frame header must not be taken.
    const Bytes hiddenFrame = Join({kSoi, Segment(0xE1, thumbnail), frame});
    // 60000 fill bytes inside a comment, whose length of 60002 still fits in 16 bits.
    const Bytes comment = Segment(0xFE, Bytes(60000, 0xFF));
    struct Case {
        const char* what;
        Bytes bytes;
    };
    const Case cases[] = {
        {"tables of 256 and 300 symbols", Join({kSoi, dht(0x00, 256), dht(0x10, 300), frame})},
        {"tables nobody uses", Join({kSoi, dht(0x01, 16), frame, sos, scanData, kEoi})},
        {"bytes and fill bytes between segments",
         Join({kSoi, {0, 0, 7}, dht(0x00, 400), {0xFF, 0xFF, 0xFF}, frame})},
        {"restart and stuffed markers before the frame",
         Join({kSoi, {0xFF, 0xD3, 0xFF, 0}, frame})},
        {"a thumbnail in the EXIF segment", hiddenFrame},
        {"a comment of fill bytes", Join({kSoi, comment, frame})},
        {"lossless frame after a DAC segment",
         Join({kSoi, Segment(0xCC, {0, 0x10}), Sof(2, 1, 1, 8, 0xC3)})},
    };
    for (const Case& test : cases)
        EXPECT_EQ(HeaderOf(test.bytes), (THeader{"image/jpeg", 2, 1, 8, 1})) << test.what;
    // With only the thumbnail's frame present there is no picture, so the contents of an APP
    // segment are never read as the frame.
    EXPECT_EQ(HeaderOf(Join({kSoi, Segment(0xE1, thumbnail)})), std::nullopt);
    // An end marker before the frame ends the picture.
    EXPECT_EQ(HeaderOf(Join({kSoi, kEoi, frame})), std::nullopt);
    // Without a start marker at the front, a lone table segment gives no picture.
    EXPECT_EQ(HeaderOf(dht(0x00, 300)), std::nullopt);
}
