// Cover pictures come straight out of the user's files: reading the header of arbitrary bytes must
// stay within them and give a picture with a format, a positive size and a known depth, or none.

#include "tag_cover_unit.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const std::unique_ptr<TCoverPicture> picture = DecodeCoverPicture(bytes, "");
    if (!picture)
        return 0;
    const std::string_view mime = picture->mime;
    const bool known =
        mime == "image/jpeg" || mime == "image/png" || mime == "image/bmp" || mime == "image/gif";
    if (!known || picture->width <= 0 || picture->height <= 0 || picture->depth < 1 ||
        picture->depth > 64 || picture->channels < 1 || picture->channels > 4)
        std::abort();
    // The hint never changes what the bytes are.
    const std::unique_ptr<TCoverPicture> hinted = DecodeCoverPicture(bytes, "image/png");
    if (!hinted || hinted->mime != picture->mime || hinted->width != picture->width ||
        hinted->height != picture->height)
        std::abort();
    return 0;
}
