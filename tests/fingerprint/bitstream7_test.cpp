/*
 * Checks that TBitStream7 packs the low 7 bits of each byte into a block and unpacks it again. A
 * block starts with a 2-byte little-endian count, followed by the values' bits, lowest bit first.
 * In the case "1 and 3", 1 fills bits 0–6 and 3 fills bits 7–13, which gives 0x81 then 0x01.
 * Decode returns each value with bit 7 cleared. The two-argument Decode reports failure and leaves
 * the output empty.
 */
#include "bitstream7_unit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {
using TBytes = std::vector<uint8_t>;
}

TEST(BitStream7, EncodeKnownBlocks) {
    struct TCase {
        const char* what;
        TBytes values;
        TBytes block;
    };
    const std::vector<TCase> cases = {
        {"no values", {}, {0x00, 0x00}},
        {"one value 0x7F", {0x7F}, {0x01, 0x00, 0x7F}},
        {"bit 7 is ignored", {0xFF}, {0x01, 0x00, 0x7F}},
        {"eight values fill seven bytes",
         TBytes(8, 0x7F),
         {0x08, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"1 and 3", {1, 3}, {0x02, 0x00, 0x81, 0x01}},
        {"unused bits of the last byte stay 0", {0, 0, 0x7F}, {0x03, 0x00, 0x00, 0xC0, 0x1F}},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(TBitStream7::Encode(c.values), c.block) << c.what;
        // Encode drops bit 7, so the decoded values equal the inputs masked with 0x7F, as in the
        // 0xFF case.
        TBytes expected = c.values;
        for (uint8_t& value : expected)
            value &= 0x7F;
        EXPECT_EQ(TBitStream7::Decode(c.block), expected) << c.what;
    }
    EXPECT_EQ(TBitStream7::DataOffset(), 2);
}

TEST(BitStream7, RoundTripClearsBit7) {
    // The fixed seed makes the random lengths and values the same on every run.
    std::mt19937 random(7);
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 300; ++n)
        lengths.push_back(n);
    for (int i = 0; i < 50; ++i)
        lengths.push_back(std::uniform_int_distribution<std::size_t>(301, 65535)(random));
    // 65535 is the largest count the 2-byte header holds, so the upper edge is always tried.
    lengths.push_back(65535);
    for (std::size_t n : lengths) {
        TBytes values(n);
        for (uint8_t& value : values)
            value = static_cast<uint8_t>(random());
        const TBytes block = TBitStream7::Encode(values);
        // Each value takes 7 bits, rounded up to whole bytes: n = 3 gives 21 bits, so 3 bytes and
        // a 5-byte block.
        ASSERT_EQ(block.size(), 2 + (7 * n + 7) / 8) << n;
        TBytes expected = values;
        for (uint8_t& value : expected)
            value &= 0x7F;
        ASSERT_EQ(TBitStream7::Decode(block), expected) << n;
    }
}

TEST(BitStream7, EncodeRefusesMoreThan65535Values) {
    try {
        // 65536 values would not fit the 16-bit count, so Encode must throw.
        TBitStream7::Encode(TBytes(65536, 1));
        FAIL() << "no error";
    } catch (const std::length_error& error) {
        EXPECT_EQ(std::string(error.what()), "TBitStream7 Encode() max 65535");
    }
}

// A count that promises more values than the block holds must not make Decode read past it.
TEST(BitStream7, DecodeRefusesShortBlocks) {
    struct TCase {
        const char* what;
        TBytes block;
        bool ok;
        std::size_t values;
    };
    const std::vector<TCase> cases = {
        {"empty", {}, false, 0},
        {"half a count", {0x01}, false, 0},
        {"count 1 without data", {0x01, 0x00}, false, 0},
        {"count 8 with six bytes", {0x08, 0x00, 1, 2, 3, 4, 5, 6}, false, 0},
        {"count 65535 with one byte", {0xFF, 0xFF, 0x00}, false, 0},
        {"count 0 with spare bytes", {0x00, 0x00, 0xAA}, true, 0},
        {"count 2 with a spare byte", {0x02, 0x00, 0x81, 0x01, 0xEE}, true, 2},
    };
    for (const TCase& c : cases) {
        // Prefilled values show that a refused block empties the output rather than leaving old
        // contents; bytes after the counted data are accepted.
        TBytes values{9, 9};
        EXPECT_EQ(TBitStream7::Decode(c.block, values), c.ok) << c.what;
        EXPECT_EQ(values.size(), c.values) << c.what;
        EXPECT_EQ(TBitStream7::Decode(c.block).size(), c.values) << c.what;
    }
}
