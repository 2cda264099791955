/*
 * Appends the low width bytes of value in the chosen order, with width clamped to 8; a width of 0
 * appends nothing.
 */
#include "byteorder_unit.h"

#include <algorithm>

void AppendUInt(std::vector<std::uint8_t>& bytes, std::uint64_t value, std::size_t width,
                TByteOrder order) {
    width = std::min<std::size_t>(width, 8);
    for (std::size_t index = 0; index < width; ++index) {
        // For 0x0102 at width 2, little-endian appends 02 01 and big-endian appends 01 02.
        const std::size_t shift = order == TByteOrder::LittleEndian ? index : width - 1 - index;
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * shift)));
    }
}
