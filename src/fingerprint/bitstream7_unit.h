#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

// Packs values of which only the low 7 bits matter (fingerprint values 0..127) into a dense bit
// stream: a 2-byte little-endian count, then eight values in every seven bytes, least significant
// bit first. The fingerprint cache files store p1 and p2 in this form.
class TBitStream7 {
public:
    static constexpr std::size_t kMaxValues = 65535;

    // Size of the count in front of the packed values.
    static constexpr uint16_t DataOffset() { return 2; }

    // Size of the block holding n values: 2 + ceil(7n / 8).
    static constexpr std::size_t EncodedSize(std::size_t n) {
        return DataOffset() + (7 * n + 7) / 8;
    }

    // The block of RawData; bit 7 of every value is ignored. Throws std::length_error
    // "TBitStream7 Encode() max 65535" for more than 65535 values.
    static std::vector<uint8_t> Encode(std::span<const uint8_t> RawData);

    // The values of a block, each 0..127. Reads only what the count announces; a block too short
    // for its count (or for the count itself) yields no values.
    static std::vector<uint8_t> Decode(std::span<const uint8_t> EncData);

    // The same into values, whose storage is reused (no allocation once it is large enough).
    // False, with values empty, for a block too short for its count.
    static bool Decode(std::span<const uint8_t> EncData, std::vector<uint8_t>& values);
};
