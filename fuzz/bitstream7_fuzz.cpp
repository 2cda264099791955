// TBitStream7.Decode over arbitrary blocks (the p1 / p2 fields of downloaded cache records), and
// the way back through Encode.
#include "bitstream7_unit.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> block(data, size);
    std::vector<std::uint8_t> values;
    const bool ok = TBitStream7::Decode(block, values);
    if (ok) {
        const std::size_t count = data[0] | (std::size_t{data[1]} << 8);
        if (values.size() != count || TBitStream7::EncodedSize(count) > size)
            __builtin_trap();
        for (std::uint8_t value : values)
            if (value > 0x7F)
                __builtin_trap();
        if (TBitStream7::Decode(TBitStream7::Encode(values)) != values)
            __builtin_trap();
    } else if (!values.empty()) {
        __builtin_trap();
    }
    // The input as values: encoding keeps their low seven bits.
    if (size <= TBitStream7::kMaxValues) {
        const std::vector<std::uint8_t> encoded = TBitStream7::Encode(block);
        const std::vector<std::uint8_t> decoded = TBitStream7::Decode(encoded);
        if (decoded.size() != size)
            __builtin_trap();
        for (std::size_t i = 0; i < size; ++i)
            if (decoded[i] != (data[i] & 0x7F))
                __builtin_trap();
    }
    return 0;
}
