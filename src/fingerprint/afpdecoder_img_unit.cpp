/*
 * Turns a picture into a picture fingerprint. An external decoder program writes the picture as a
 * 15 x 15 BMP of 24 bits per pixel. ExtDoDecode builds the program's path, runs it with piped
 * output and a timeout, and passes the captured stream to CreateAfp. CreateAfp turns any exception
 * of ConvertBmp into lasterror text. ConvertBmp copies the stream into the member buffer, which is
 * reused for every picture, and checks the header. It then fills p1 with the brightness of each
 * pixel and p2 with the change from its left neighbour, and scales both by the mean brightness.
 */
#include "afpdecoder_img_unit.h"

#include "afpdecoder_ext_unit.h"
#include "afpdecoder_pcm_unit.h"
#include "byteorder_unit.h"
#include "os_api_unit.h"
#include "translate_unit.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <sstream>
#include <system_error>

namespace {
// A 14-byte file header followed by the 40-byte info block, so the pixel rows start right behind
// the two headers.
constexpr int64_t kPixelDataOffset = 54;
constexpr int32_t kInfoBlockSize = 40;
constexpr int32_t kBitsPerPixel = 24;

// Header fields of the BMP in the buffer; the buffer is far larger than the header, so a field
// outside it means a broken buffer, not a broken picture.
int32_t Int32At(std::span<const uint8_t> bytes, size_t pos) {
    return static_cast<int32_t>(ReadU32LE(bytes, pos).value());
}

int32_t UInt16At(std::span<const uint8_t> bytes, size_t pos) {
    return ReadU16LE(bytes, pos).value();
}

// Scales the values so that twice the mean level (of p1, for both rows) becomes 127.
void Normalise(RAFPValArray& values, int64_t levelSum) {
    // The mean is taken over size - 1 values and rounded. Example: 225 values summing to 11200
    // give 11200 / 224 = 50, so limit is 100; a value of 60 becomes 76, and 120 gives 152, capped
    // to 127.
    const double limit = 2.0 * std::nearbyint(static_cast<double>(levelSum) /
                                              static_cast<double>(values.size() - 1));
    for (uint8_t& value : values) {
        // A small positive sum can still round the mean to 0; every value is then set to 0 instead
        // of being divided by zero.
        if (limit == 0.0) {
            value = 0;
            continue;
        }
        const double scaled = std::min(std::nearbyint(value / limit * 127.0), 255.0);
        value = static_cast<uint8_t>(std::min(scaled, 127.0));
    }
}

} // namespace

TAFPDecoder_img::TAFPDecoder_img() : FbmpBuffer(static_cast<size_t>(kBmpBufferSize), 0) {}

bool TAFPDecoder_img::ExtDoDecode(const std::string& filename, RAFP& afp, std::string& lasterror) {
    lasterror.clear();
    afp.loaded = false;
    if (fExtDecoderPath.empty())
        return false;
    std::string directory = fExtDecoderPath;
    // Trailing slashes are dropped, but a lone "/" is kept and then joined as "", so the program
    // path is never "//ImgDecoder.exe".
    while (directory.size() > 1 && directory.back() == '/')
        directory.pop_back();
    const std::string program = (directory == "/" ? "" : directory) + "/" + kImgDecoderProgram;
    std::error_code error;
    // With an error_code, a failed check counts as a missing program instead of throwing
    // filesystem_error.
    if (!std::filesystem::exists(program, error))
        throw EAFPDecodeError(FormatText(tr_("Decoder nicht gefunden: %s"), {kImgDecoderProgram}));

    // The picture's name is one argument of its own: no shell, no quoting to break out of.
    const std::vector<std::string> arguments = {program, filename, std::to_string(kAfpImageSize),
                                                "pipe:1"};
    std::stringstream output;
    std::stringstream errors;
    if (!ExecuteProcessPiped(arguments, output, errors, FTimeoutMs, kMaxOutputSize)) {
        lasterror = JoinedDecoderErrorLines(errors);
        return false;
    }
    // PcmStreamSize also rewinds the stream, so CreateAfp reads the BMP from its first byte.
    if (PcmStreamSize(output) == 0) {
        lasterror = "decoderoutputstream error (empty)";
        return false;
    }
    return CreateAfp(output, afp, lasterror);
}

bool TAFPDecoder_img::CreateAfp(std::istream& bmp, RAFP& afp, std::string& lasterror) {
    try {
        ConvertBmp(bmp, afp);
        return true;
    } catch (const std::exception& error) {
        lasterror = std::string("CreateAfp(img): ") + error.what();
        return false;
    }
}

void TAFPDecoder_img::ConvertBmp(std::istream& bmp, RAFP& afp) {
    const int64_t size = PcmStreamSize(bmp);
    // A 15 x 15 BMP takes 54 + 15 * 48 = 774 bytes, well inside the 10240-byte buffer.
    if (size > FbmpBufferSize)
        throw EAFPDecodeError("BMP>Buffersize");
    // Zeroed for every picture: a short BMP must not pick up bytes of the one before.
    std::fill(FbmpBuffer.begin(), FbmpBuffer.end(), uint8_t{0});
    bmp.read(reinterpret_cast<char*>(FbmpBuffer.data()), static_cast<std::streamsize>(size));
    if (bmp.gcount() != size)
        throw EAFPDecodeError("streamreaderror");
    const std::vector<uint8_t>& bytes = FbmpBuffer;

    if (bytes[0] != 'B' || bytes[1] != 'M')
        throw EAFPDecodeError("BMP Header");
    if (Int32At(bytes, 10) != kPixelDataOffset)
        throw EAFPDecodeError("BMP Header (offset)");
    if (Int32At(bytes, 14) != kInfoBlockSize)
        throw EAFPDecodeError("BMP Header (infoblocksize)");
    const int32_t width = Int32At(bytes, 18);
    const int32_t height = Int32At(bytes, 22);
    if (width == 0 || height == 0)
        throw EAFPDecodeError("BMP Header (h/w=0)");
    if (width != kAfpImageSize || height != kAfpImageSize)
        throw EAFPDecodeError("BMP Header (h/w<>afpimagesaize)");
    if (UInt16At(bytes, 28) != kBitsPerPixel)
        throw EAFPDecodeError("BMP Header (pixelformat)");
    if (Int32At(bytes, 30) != 0)
        throw EAFPDecodeError("BMP Header (compression)");

    // Each row is padded to a multiple of 4 bytes: a width of 15 gives 45 bytes, remainder 1,
    // padding 3, so a row takes 48 bytes.
    const int32_t remainder = (3 * width) % 4;
    const int32_t padding = remainder != 0 ? 4 - remainder : 0;
    const auto count = static_cast<size_t>(width) * static_cast<size_t>(height);
    afp.p1.assign(count, 0);
    afp.p2.assign(count, 0);
    size_t pos = kPixelDataOffset;
    // Rows are stored bottom row first; the fingerprint reads top row first.
    for (int32_t row = 0; row < height; ++row) {
        int32_t previous = 0;
        for (int32_t column = 0; column < width; ++column) {
            // BMP stores each pixel as blue, green, red.
            const double blue = bytes[pos];
            const double green = bytes[pos + 1];
            const double red = bytes[pos + 2];
            pos += 3;
            // The weights add up to 1, so the brightness stays within 0...255. Example: red 200,
            // green 100, blue 50 gives 124.5, which nearbyint rounds to the even 124 in the
            // default rounding mode.
            const auto brightness =
                static_cast<int32_t>(std::nearbyint(red * 0.3 + green * 0.59 + blue * 0.11));
            // The difference to the pixel on the left is shifted by 128 so that no change sits
            // mid-range. Example: 100 then 124 gives 152. The first column has no neighbour and
            // stays 0.
            const int32_t change =
                column == 0 ? 0 : std::clamp(brightness - previous + 128, 0, 255);
            previous = brightness;
            const auto index = static_cast<size_t>(height - row - 1) * static_cast<size_t>(width) +
                               static_cast<size_t>(column);
            // Integer scaling to 0...127: 124 * 127 / 255 gives 61, and a change of 152 gives 75.
            afp.p1[index] = static_cast<uint8_t>(brightness * 127 / 255);
            afp.p2[index] = static_cast<uint8_t>(change * 127 / 255);
        }
        pos += static_cast<size_t>(padding);
    }

    int64_t levelSum = 0;
    for (uint8_t value : afp.p1)
        levelSum += value;
    // A black picture has a sum of 0; normalising is skipped, so p1 stays all zero.
    if (levelSum > 0) {
        Normalise(afp.p1, levelSum);
        // p2 is scaled by the brightness sum of p1 as well, so both arrays share one scale.
        Normalise(afp.p2, levelSum);
    }
    int64_t changeSum = 0;
    for (uint8_t value : afp.p2)
        changeSum += value;
    // Of the 225 values of p2, the first column is always 0, so the remaining 210 must add up to
    // more than 1000.
    afp.loaded = changeSum > 1000;
}
