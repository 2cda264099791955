/*
 * Checks the conversions between integers and 4-byte or 2-byte fields. Int32FromBytes reads
 * big-endian and clears bit 31. The syncsafe forms keep 7 bits per byte and ignore each byte's top
 * bit. The encoders drop the bits a field cannot hold, so a round trip returns the value masked to
 * 31 or 28 bits. The buffer overloads give an empty optional whenever the field would run past the
 * end, including offsets where offset plus width would wrap.
 */
#include "tag_toolbox_unit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace {

using Four = std::array<std::uint8_t, 4>;

// Worked example: {0x80, 0x00, 0x00, 0x2A} is 0x8000002A, and clearing bit 31 leaves 42. All 0xFF
// bytes give 0x7FFFFFFF.
TEST(TagToolbox, Int32FromBytesClearsBit31) {
    struct Case {
        Four bytes;
        std::int32_t expected;
    };
    const Case cases[] = {
        {{0x00, 0x00, 0x00, 0x00}, 0},          {{0x00, 0x00, 0x01, 0x00}, 256},
        {{0x12, 0x34, 0x56, 0x78}, 0x12345678}, {{0x7F, 0xFF, 0xFF, 0xFF}, 2147483647},
        {{0xFF, 0xFF, 0xFF, 0xFF}, 2147483647}, {{0x80, 0x00, 0x00, 0x00}, 0},
        {{0x80, 0x00, 0x00, 0x2A}, 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(Int32FromBytes(c.bytes[0], c.bytes[1], c.bytes[2], c.bytes[3]), c.expected);
    }
}

// No bit is cleared at 16 bits: 0xFFFF reads as 65535.
TEST(TagToolbox, Int16FromBytes) {
    EXPECT_EQ(Int16FromBytes(0x00, 0x00), 0);
    EXPECT_EQ(Int16FromBytes(0x01, 0x02), 258);
    EXPECT_EQ(Int16FromBytes(0xFF, 0xFF), 65535);
}

// Worked example: {0x00, 0x00, 0x02, 0x01} is 2 << 7 | 1 = 257. Setting the top bit of every byte,
// as in {0x80, 0x80, 0x82, 0x81}, changes nothing.
TEST(TagToolbox, SyncsafeFromBytesIgnoresHighBits) {
    struct Case {
        Four bytes;
        std::int32_t expected;
    };
    const Case cases[] = {
        {{0x00, 0x00, 0x00, 0x00}, 0},          {{0x00, 0x00, 0x02, 0x01}, 257},
        {{0x00, 0x00, 0x01, 0x7F}, 255},        {{0x7F, 0x7F, 0x7F, 0x7F}, 0x0FFFFFFF},
        {{0xFF, 0xFF, 0xFF, 0xFF}, 0x0FFFFFFF}, {{0x80, 0x80, 0x80, 0x80}, 0},
        {{0x80, 0x80, 0x82, 0x81}, 257},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(SyncsafeFromBytes(c.bytes[0], c.bytes[1], c.bytes[2], c.bytes[3]), c.expected);
    }
}

// Worked example: 0x12345678 cut into 7-bit groups from the low end gives 0x78, 0x2C, 0x51 and
// 0x11, written high group first.
TEST(TagToolbox, ToBytes) {
    struct Case {
        std::uint32_t value;
        Four bigEndian;
        Four syncsafe;
    };
    const Case cases[] = {
        {0, {0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00}},
        {257, {0x00, 0x00, 0x01, 0x01}, {0x00, 0x00, 0x02, 0x01}},
        {0x12345678, {0x12, 0x34, 0x56, 0x78}, {0x11, 0x51, 0x2C, 0x78}},
        {0x0FFFFFFF, {0x0F, 0xFF, 0xFF, 0xFF}, {0x7F, 0x7F, 0x7F, 0x7F}},
        // Bits above 27 do not fit a syncsafe field and are dropped.
        {0xF0000000, {0xF0, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00}},
        {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}, {0x7F, 0x7F, 0x7F, 0x7F}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(Int32ToBytesBE(c.value), c.bigEndian);
        EXPECT_EQ(SyncsafeToBytes(c.value), c.syncsafe);
    }
}

// Every syncsafe byte must stay below 0x80. Reading back returns the input masked to 31 bits for
// the big-endian form and to 28 bits for the syncsafe form.
TEST(TagToolbox, RoundTrips) {
    const std::uint32_t values[] = {0,          1,          127,        128,        257,
                                    0x3FFF,     0x4000,     0x1FFFFF,   0x200000,   0x0ABCDEF1,
                                    0x0FFFFFFF, 0x10000000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    for (const std::uint32_t value : values) {
        SCOPED_TRACE(value);
        const Four be = Int32ToBytesBE(value);
        EXPECT_EQ(Int32FromBytes(be[0], be[1], be[2], be[3]),
                  static_cast<std::int32_t>(value & 0x7FFFFFFF));
        const Four safe = SyncsafeToBytes(value);
        for (const std::uint8_t byte : safe) {
            EXPECT_LT(byte, 0x80);
        }
        EXPECT_EQ(SyncsafeFromBytes(safe[0], safe[1], safe[2], safe[3]),
                  static_cast<std::int32_t>(value & 0x0FFFFFFF));
    }
}

TEST(TagToolbox, BufferReadsStayInside) {
    const std::vector<std::uint8_t> bytes{0x01, 0x02, 0x03, 0x04, 0x85};
    EXPECT_EQ(Int32FromBytes(bytes, 0), 0x01020304);
    EXPECT_EQ(Int32FromBytes(bytes, 1), 0x02030485);
    // The bytes 02 03 04 85 read little-endian give 0x85040302, and clearing bit 31 leaves
    // 0x05040302.
    EXPECT_EQ(Int32FromBytes(bytes, 1, TByteOrder::LittleEndian), 0x05040302); // bit 31 cleared
    EXPECT_EQ(Int16FromBytes(bytes, 3), 0x0485);
    EXPECT_EQ(Int16FromBytes(bytes, 3, TByteOrder::LittleEndian), 0x8504);
    // The last byte 0x85 loses its top bit and contributes 5.
    EXPECT_EQ(SyncsafeFromBytes(bytes, 1), (2 << 21) | (3 << 14) | (4 << 7) | 5);

    // The last offset makes offset plus width wrap past SIZE_MAX, so the bounds check must not
    // rely on that sum.
    const std::size_t outside[] = {2, 4, 5, 6, std::numeric_limits<std::size_t>::max() - 1};
    for (const std::size_t offset : outside) {
        SCOPED_TRACE(offset);
        EXPECT_FALSE(Int32FromBytes(bytes, offset).has_value());
        EXPECT_FALSE(SyncsafeFromBytes(bytes, offset).has_value());
        // At offset 2 a 2-byte field still fits the 5 bytes, so only offsets from 4 up must fail
        // for Int16FromBytes.
        if (offset >= 4) {
            EXPECT_FALSE(Int16FromBytes(bytes, offset).has_value());
        }
    }
    EXPECT_FALSE(Int16FromBytes(std::span<const std::uint8_t>{}, 0).has_value());
}

} // namespace
