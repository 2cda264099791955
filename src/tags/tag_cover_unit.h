#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

// Embedded cover pictures as the engine knows them: format, size and depth, read from the
// picture's header alone. The engine never decodes pixels (showing a picture is the UI's job), so
// a forged size is only a number and outside bytes reach no decoder here. The formats covers come
// in are recognised: JPEG, PNG, BMP and GIF.

// What a picture's header says, owned by whoever asked for it.
struct TCoverPicture {
    std::string mime; // "image/jpeg", "image/png", "image/bmp" or "image/gif"
    int width = 0;
    int height = 0;
    int depth = 0;    // bits per pixel (PNG and GIF: per palette index for palette pictures)
    int channels = 0; // 1 grey, 2 grey + alpha, 3 colour, 4 colour + alpha (or CMYK for JPEG)
};

// Reads the header of a picture file's bytes. The format is recognised from the data, so a wrong
// or empty MIME type (mime is only a hint, kept for callers that have one) still gives the
// picture. Nothing when the bytes are no picture of these formats, or their header is cut off or
// impossible (no size, unknown depth).
std::unique_ptr<TCoverPicture> DecodeCoverPicture(std::span<const std::uint8_t> bytes,
                                                  std::string_view mime);
