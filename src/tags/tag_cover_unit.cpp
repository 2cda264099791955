#include "tag_cover_unit.h"

#include "byteorder_unit.h"
#include "tag_toolbox_unit.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>

namespace {

bool HasSignature(std::span<const std::uint8_t> bytes, std::string_view signature) {
    return bytes.size() >= signature.size() &&
           std::equal(signature.begin(), signature.end(), bytes.begin(),
                      [](char expected, std::uint8_t byte) {
                          return static_cast<std::uint8_t>(expected) == byte;
                      });
}

std::unique_ptr<TCoverPicture> Picture(std::string_view mime, std::uint32_t width,
                                       std::uint32_t height, int depth, int channels) {
    constexpr std::uint32_t kMaxSide = std::numeric_limits<int>::max();
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide)
        return nullptr;
    auto picture = std::make_unique<TCoverPicture>();
    picture->mime = mime;
    picture->width = static_cast<int>(width);
    picture->height = static_cast<int>(height);
    picture->depth = depth;
    picture->channels = channels;
    return picture;
}

// The first chunk is always IHDR.
std::unique_ptr<TCoverPicture> ReadPngHeader(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 29 || !HasSignature(bytes, "\x89PNG\r\n\x1A\n") ||
        ReadU32BE(bytes, 8) != 13u || !HasSignature(bytes.subspan(12), "IHDR"))
        return nullptr;
    const std::uint32_t width = *ReadU32BE(bytes, 16);
    const std::uint32_t height = *ReadU32BE(bytes, 20);
    const int bitDepth = bytes[24];
    const int colourType = bytes[25];
    if (bytes[26] != 0 || bytes[27] != 0 || bytes[28] > 1) // compression, filter, interlace
        return nullptr;
    const auto depthIn = [bitDepth](std::initializer_list<int> allowed) {
        return std::find(allowed.begin(), allowed.end(), bitDepth) != allowed.end();
    };
    int samples = 0;
    int channels = 0;
    switch (colourType) {
    case 0: // grey
        samples = channels = depthIn({1, 2, 4, 8, 16}) ? 1 : 0;
        break;
    case 2: // RGB
        samples = channels = depthIn({8, 16}) ? 3 : 0;
        break;
    case 3: // palette: one index per pixel, colours from the palette
        samples = depthIn({1, 2, 4, 8}) ? 1 : 0;
        channels = 3;
        break;
    case 4: // grey + alpha
        samples = channels = depthIn({8, 16}) ? 2 : 0;
        break;
    case 6: // RGBA
        samples = channels = depthIn({8, 16}) ? 4 : 0;
        break;
    default:
        break;
    }
    if (samples == 0)
        return nullptr;
    return Picture("image/png", width, height, bitDepth * samples, channels);
}

bool IsJpegFrameMarker(std::uint8_t marker) {
    // SOF0 to SOF15 without DHT (C4), JPG (C8) and DAC (CC), which share the range.
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Walks the segments up to the frame header. Every segment before it is passed by its declared
// length, so a thumbnail inside an APP segment (with its own frame header) is never taken.
std::unique_ptr<TCoverPicture> ReadJpegHeader(std::span<const std::uint8_t> bytes) {
    // Only the start of image marker: decoders pass over whatever stands between it and the
    // first segment, and so does this reader.
    if (!HasSignature(bytes, "\xFF\xD8"))
        return nullptr;
    std::size_t position = 2;
    while (position < bytes.size()) {
        // Bytes other than a marker between segments are skipped, as JPEG decoders do.
        if (bytes[position] != 0xFF) {
            ++position;
            continue;
        }
        while (position < bytes.size() && bytes[position] == 0xFF)
            ++position; // fill bytes
        if (position >= bytes.size())
            return nullptr;
        const std::uint8_t marker = bytes[position++];
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue; // no segment behind it
        if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA)
            return nullptr; // a new image, the end or a scan before any frame header
        const std::optional<std::uint16_t> length =
            Int16FromBytes(bytes, position, TByteOrder::BigEndian);
        if (!length || *length < 2)
            return nullptr;
        if (IsJpegFrameMarker(marker)) {
            // length, precision, height, width, components, then 3 bytes per component
            if (*length < 8 || *length > bytes.size() - position)
                return nullptr;
            const int precision = bytes[position + 2];
            const std::uint16_t height =
                *Int16FromBytes(bytes, position + 3, TByteOrder::BigEndian);
            const std::uint16_t width = *Int16FromBytes(bytes, position + 5, TByteOrder::BigEndian);
            const int components = bytes[position + 7];
            // A height of 0 would come later in a DNL segment; covers never do that.
            if (precision < 1 || precision > 16 || components < 1 || components > 4 ||
                *length != 8 + 3 * components)
                return nullptr;
            return Picture("image/jpeg", width, height, precision * components, components);
        }
        position += *length;
    }
    return nullptr;
}

// BITMAPFILEHEADER (14 bytes), then the core header of OS/2 1.x (12 bytes, 16-bit sizes) or one of
// the BITMAPINFOHEADER family (32-bit sizes; OS/2 2.x starts the same way).
std::unique_ptr<TCoverPicture> ReadBmpHeader(std::span<const std::uint8_t> bytes) {
    constexpr std::size_t kInfo = 14;
    if (!HasSignature(bytes, "BM"))
        return nullptr;
    const std::optional<std::uint32_t> headerSize = ReadU32LE(bytes, kInfo);
    if (!headerSize)
        return nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<std::uint16_t> planes;
    std::optional<std::uint16_t> bitCount;
    if (*headerSize == 12) {
        const std::optional<std::uint16_t> coreWidth =
            Int16FromBytes(bytes, kInfo + 4, TByteOrder::LittleEndian);
        const std::optional<std::uint16_t> coreHeight =
            Int16FromBytes(bytes, kInfo + 6, TByteOrder::LittleEndian);
        planes = Int16FromBytes(bytes, kInfo + 8, TByteOrder::LittleEndian);
        bitCount = Int16FromBytes(bytes, kInfo + 10, TByteOrder::LittleEndian);
        if (!coreWidth || !coreHeight || !planes || !bitCount ||
            (*bitCount != 1 && *bitCount != 4 && *bitCount != 8 && *bitCount != 24))
            return nullptr;
        width = *coreWidth;
        height = *coreHeight;
    } else {
        constexpr std::uint32_t kKnownSizes[] = {16, 40, 52, 56, 64, 108, 124};
        if (std::find(std::begin(kKnownSizes), std::end(kKnownSizes), *headerSize) ==
            std::end(kKnownSizes))
            return nullptr;
        const std::optional<std::uint32_t> infoWidth = ReadU32LE(bytes, kInfo + 4);
        const std::optional<std::uint32_t> infoHeight = ReadU32LE(bytes, kInfo + 8);
        planes = Int16FromBytes(bytes, kInfo + 12, TByteOrder::LittleEndian);
        bitCount = Int16FromBytes(bytes, kInfo + 14, TByteOrder::LittleEndian);
        constexpr std::uint16_t kBitCounts[] = {1, 2, 4, 8, 16, 24, 32};
        if (!infoWidth || !infoHeight || !planes || !bitCount ||
            std::find(std::begin(kBitCounts), std::end(kBitCounts), *bitCount) ==
                std::end(kBitCounts))
            return nullptr;
        // Both are signed; a negative height stores the rows from the top. A negative width has
        // no meaning and stays above the int range, where Picture refuses it.
        width = *infoWidth;
        const auto signedHeight = static_cast<std::int32_t>(*infoHeight);
        height = signedHeight < 0 ? 0u - *infoHeight : *infoHeight;
    }
    if (*planes != 1)
        return nullptr;
    return Picture("image/bmp", width, height, *bitCount, *bitCount == 32 ? 4 : 3);
}

// Header and logical screen descriptor: the size of the whole animation or picture.
std::unique_ptr<TCoverPicture> ReadGifHeader(std::span<const std::uint8_t> bytes) {
    if ((!HasSignature(bytes, "GIF87a") && !HasSignature(bytes, "GIF89a")) || bytes.size() < 13)
        return nullptr;
    const std::uint16_t width = *Int16FromBytes(bytes, 6, TByteOrder::LittleEndian);
    const std::uint16_t height = *Int16FromBytes(bytes, 8, TByteOrder::LittleEndian);
    const std::uint8_t packed = bytes[10];
    // With a global colour table, its size gives the bits per index; else the colour resolution.
    const int depth = (packed & 0x80) != 0 ? (packed & 0x07) + 1 : ((packed >> 4) & 0x07) + 1;
    return Picture("image/gif", width, height, depth, 3);
}

} // namespace

std::unique_ptr<TCoverPicture> DecodeCoverPicture(std::span<const std::uint8_t> bytes,
                                                  std::string_view /*mime*/) {
    // Each reader checks its own signature first, so at most one of them takes the bytes.
    for (const auto reader : {ReadJpegHeader, ReadPngHeader, ReadBmpHeader, ReadGifHeader}) {
        if (std::unique_ptr<TCoverPicture> picture = reader(bytes))
            return picture;
    }
    return nullptr;
}
