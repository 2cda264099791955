#include "bitstream7_unit.h"

#include <bit>
#include <cstring>
#include <string>

std::vector<uint8_t> TBitStream7::Encode(std::span<const uint8_t> RawData) {
    const std::size_t n = RawData.size();
    if (n > kMaxValues)
        throw std::length_error("TBitStream7 Encode() max " + std::to_string(kMaxValues));
    std::vector<uint8_t> block(EncodedSize(n), 0);
    block[0] = static_cast<uint8_t>(n & 0xFF);
    block[1] = static_cast<uint8_t>(n >> 8);
    // Value k takes bits 7k .. 7k+6 of the packed data; a 64-bit accumulator collects whole bytes.
    uint64_t bits = 0;
    unsigned bitCount = 0;
    std::size_t out = DataOffset();
    for (uint8_t value : RawData) {
        bits |= static_cast<uint64_t>(value & 0x7F) << bitCount;
        bitCount += 7;
        while (bitCount >= 8) {
            block[out++] = static_cast<uint8_t>(bits);
            bits >>= 8;
            bitCount -= 8;
        }
    }
    if (bitCount > 0)
        block[out] = static_cast<uint8_t>(bits);
    return block;
}

bool TBitStream7::Decode(std::span<const uint8_t> EncData, std::vector<uint8_t>& values) {
    values.clear();
    if (EncData.size() < DataOffset())
        return false;
    const std::size_t n = EncData[0] | (static_cast<std::size_t>(EncData[1]) << 8);
    if (EncData.size() < EncodedSize(n))
        return false;
    values.resize(n);
    const uint8_t* packed = EncData.data() + DataOffset();
    uint8_t* out = values.data();
    // Eight values come from each group of seven bytes. The group is read as one little-endian
    // number; groups with a byte to spare behind them are read eight bytes at once.
    const std::size_t groups = n / 8;
    const std::size_t packedSize = EncData.size() - DataOffset();
    std::size_t group = 0;
    for (; group < groups; ++group) {
        const uint8_t* source = packed + 7 * group;
        uint64_t word = 0;
        if (7 * group + 8 <= packedSize) {
            std::memcpy(&word, source, 8);
            if constexpr (std::endian::native == std::endian::big)
                word = __builtin_bswap64(word);
        } else {
            for (int byte = 0; byte < 7; ++byte)
                word |= static_cast<uint64_t>(source[byte]) << (8 * byte);
        }
        uint8_t* target = out + 8 * group;
        for (int k = 0; k < 8; ++k)
            target[k] = static_cast<uint8_t>((word >> (7 * k)) & 0x7F);
    }
    // The rest (fewer than eight values) bit by bit from the bytes that hold them.
    for (std::size_t k = 8 * groups; k < n; ++k) {
        const std::size_t bit = 7 * k;
        const std::size_t byte = bit / 8;
        unsigned word = packed[byte];
        if ((bit % 8) > 1)
            word |= static_cast<unsigned>(packed[byte + 1]) << 8;
        out[k] = static_cast<uint8_t>((word >> (bit % 8)) & 0x7F);
    }
    return true;
}

std::vector<uint8_t> TBitStream7::Decode(std::span<const uint8_t> EncData) {
    std::vector<uint8_t> values;
    Decode(EncData, values);
    return values;
}
