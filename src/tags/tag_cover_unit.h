#pragma once

#include "unicode_def_unit.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

// Embedded cover pictures decoded in the engine (size, depth, pixels), without a GUI toolkit.
// Only BMP, JPEG, PNG and GIF are decoded; anything else gives no picture.

// A decoded picture, owned by whoever asked for it.
struct TCoverPicture {
    int width = 0;
    int height = 0;
    int channels = 0; // components stored in the file: 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA
    TBytes pixels;    // width * height RGBA pixels, row by row from the top
};

// Pictures larger than this (in pixels) are refused instead of decoded, so a forged header cannot
// make the engine allocate gigabytes.
inline constexpr std::int64_t kCoverMaxPixels = 40'000'000;

// Decodes a picture file's bytes. Every decoder recognises its format from the data, so a wrong
// or empty MIME type (mime is only a hint) still gives the picture. Nothing when no decoder takes
// the bytes, they are empty, or the picture is too large.
std::unique_ptr<TCoverPicture> DecodeCoverPicture(std::span<const std::uint8_t> bytes,
                                                  std::string_view mime);

// False for a JPEG the JPEG decoder of the system's stb_image would read or write outside its
// Huffman tables with: a table of more than 256 symbols, or a scan that uses a table no DHT
// segment defined before it. These pictures are refused before the decoder sees them. True for
// everything else (also for other formats).
bool JpegHuffmanTablesFit(std::span<const std::uint8_t> bytes);

// MIME type of a picture file by its extension, compared in lower case: ".bmp" "image/bmp",
// ".jpg" and ".jpeg" "image/jpeg", ".png" "image/png", anything else empty.
std::string CoverMimeFromFileName(const std::string& filename);
