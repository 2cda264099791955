// Cover pictures come straight out of the user's files: decoding arbitrary bytes must give a
// picture whose pixel buffer matches its size, or none.

#include "tag_cover_unit.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    for (const char* mime : {"", "image/png"}) {
        const std::unique_ptr<TCoverPicture> picture = DecodeCoverPicture(bytes, mime);
        if (picture &&
            (picture->width <= 0 || picture->height <= 0 ||
             picture->pixels.size() != static_cast<std::size_t>(picture->width) *
                                           static_cast<std::size_t>(picture->height) * 4 ||
             static_cast<std::int64_t>(picture->width) * picture->height > kCoverMaxPixels))
            std::abort();
    }
    return 0;
}
