#include "tag_cover_unit.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstring>
#include <filesystem>
#include <vector>

// The decoder itself is compiled in tag_cover_decoder_unit.cpp.
#define STBI_NO_STDIO
#include <stb/stb_image.h>

namespace {
// Reads a byte stream the way the JPEG decoder does: past the end every byte is 0.
class TJpegReader {
public:
    explicit TJpegReader(std::span<const std::uint8_t> bytes) : fBytes(bytes) {}
    bool AtEnd() const { return fPosition >= fBytes.size(); }
    std::uint8_t Byte() { return AtEnd() ? 0 : fBytes[fPosition++]; }
    int Word() {
        const int high = Byte();
        return (high << 8) | Byte();
    }
    void Skip(std::size_t count) { fPosition = std::min(fBytes.size(), fPosition + count); }
    std::size_t Position() const { return fPosition; }
    void SetPosition(std::size_t position) { fPosition = std::min(fBytes.size(), position); }

    // The decoder's marker read: 0 (none) unless the next byte is 0xFF; fill bytes skipped.
    std::uint8_t Marker() {
        std::uint8_t byte = Byte();
        if (byte != 0xFF)
            return 0;
        while (byte == 0xFF && !AtEnd())
            byte = Byte();
        return byte == 0xFF ? 0 : byte;
    }

private:
    std::span<const std::uint8_t> fBytes;
    std::size_t fPosition = 0;
};

enum class TJpegCheck { Continue, DecoderStops, Unsafe };

// Which Huffman tables a DHT segment has defined so far: [class: 0 DC, 1 AC][id 0 to 3].
using TJpegTablesDefined = std::array<std::array<bool, 4>, 2>;

// One marker segment as the decoder handles it. Segments it accepts it reads to their exact
// declared length; only the Huffman tables and the scan headers need a look inside.
TJpegCheck CheckJpegSegment(TJpegReader& reader, std::uint8_t marker, TJpegTablesDefined& defined) {
    constexpr std::size_t kMaxHuffmanSymbols = 256;
    const std::size_t start = reader.Position();
    const int length = reader.Word();
    if (marker == 0xC4) {
        int remaining = length - 2;
        while (remaining > 0) {
            const std::uint8_t tableClassAndId = reader.Byte();
            const int tableClass = tableClassAndId >> 4;
            const int tableId = tableClassAndId & 15;
            if (tableClass > 1 || tableId > 3)
                return TJpegCheck::DecoderStops;
            std::size_t symbols = 0;
            for (int bits = 0; bits < 16; ++bits)
                symbols += reader.Byte();
            if (symbols > kMaxHuffmanSymbols)
                return TJpegCheck::Unsafe; // the decoder would write past its code tables
            defined[tableClass][tableId] = true;
            reader.Skip(symbols);
            remaining -= 17 + static_cast<int>(symbols);
        }
        return remaining == 0 ? TJpegCheck::Continue : TJpegCheck::DecoderStops;
    }
    if (length < 2)
        return TJpegCheck::DecoderStops;
    if (marker == 0xDA) {
        // The decoder does not clear its tables: a scan that names one no DHT segment defined
        // would decode with whatever the memory held and index far outside the table.
        const int components = reader.Byte();
        std::vector<std::uint8_t> selectors;
        for (int index = 0; index < components && index < 4; ++index) {
            reader.Byte(); // component id
            selectors.push_back(reader.Byte());
        }
        const int spectralStart = reader.Byte();
        const int spectralEnd = reader.Byte();
        for (const std::uint8_t selector : selectors) {
            const int dcTable = selector >> 4;
            const int acTable = selector & 15;
            if (dcTable > 3 || acTable > 3)
                return TJpegCheck::DecoderStops;
            if ((spectralStart == 0 && !defined[0][dcTable]) ||
                (spectralEnd > 0 && !defined[1][acTable]))
                return TJpegCheck::Unsafe;
        }
    }
    reader.SetPosition(start + static_cast<std::size_t>(length));
    return TJpegCheck::Continue;
}

// Skips entropy-coded data up to the marker behind it (0xFF followed by neither 0 nor a restart
// marker); the marker, or 0 at the end.
std::uint8_t SkipJpegScanData(TJpegReader& reader) {
    while (!reader.AtEnd()) {
        if (reader.Byte() != 0xFF)
            continue;
        std::uint8_t next = reader.Byte();
        while (next == 0xFF && !reader.AtEnd())
            next = reader.Byte();
        if (next != 0 && next != 0xFF && (next < 0xD0 || next > 0xD7))
            return next;
    }
    return 0;
}
} // namespace

bool JpegHuffmanTablesFit(std::span<const std::uint8_t> bytes) {
    TJpegReader reader(bytes);
    if (reader.Marker() != 0xD8)
        return true; // not a JPEG: the JPEG decoder never sees it
    TJpegTablesDefined defined{};
    // Up to the frame header, the decoder passes over padding between segments.
    std::uint8_t marker = reader.Marker();
    while (marker < 0xC0 || marker > 0xC2) {
        if (marker != 0) {
            const TJpegCheck check = CheckJpegSegment(reader, marker, defined);
            if (check != TJpegCheck::Continue)
                return check != TJpegCheck::Unsafe;
        }
        if (reader.AtEnd())
            return true;
        marker = reader.Marker();
    }
    if (CheckJpegSegment(reader, marker, defined) != TJpegCheck::Continue)
        return true;
    marker = reader.Marker();
    while (marker != 0xD9 && marker != 0) {
        const TJpegCheck check = CheckJpegSegment(reader, marker, defined);
        if (check != TJpegCheck::Continue)
            return check != TJpegCheck::Unsafe;
        marker = marker == 0xDA ? SkipJpegScanData(reader) : reader.Marker();
    }
    return true;
}

namespace {
std::string LowerAscii(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char character) {
        return static_cast<char>(std::tolower(character));
    });
    return lower;
}
} // namespace

std::unique_ptr<TCoverPicture> DecodeCoverPicture(std::span<const std::uint8_t> bytes,
                                                  std::string_view /*mime*/) {
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX))
        return nullptr;
    if (!JpegHuffmanTablesFit(bytes))
        return nullptr;
    const int length = static_cast<int>(bytes.size());
    int width = 0;
    int height = 0;
    int channels = 0;
    if (stbi_info_from_memory(bytes.data(), length, &width, &height, &channels) == 0)
        return nullptr;
    if (width <= 0 || height <= 0 ||
        static_cast<std::int64_t>(width) * static_cast<std::int64_t>(height) > kCoverMaxPixels)
        return nullptr;
    constexpr int kRgba = 4;
    stbi_uc* pixels =
        stbi_load_from_memory(bytes.data(), length, &width, &height, &channels, kRgba);
    if (pixels == nullptr)
        return nullptr;
    auto picture = std::make_unique<TCoverPicture>();
    picture->width = width;
    picture->height = height;
    picture->channels = channels;
    const std::size_t size =
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * kRgba;
    picture->pixels.assign(pixels, pixels + size);
    stbi_image_free(pixels);
    return picture;
}

std::string CoverMimeFromFileName(const std::string& filename) {
    const std::string extension = LowerAscii(std::filesystem::path(filename).extension().string());
    if (extension == ".bmp")
        return "image/bmp";
    if (extension == ".jpg" || extension == ".jpeg")
        return "image/jpeg";
    if (extension == ".png")
        return "image/png";
    return "";
}
