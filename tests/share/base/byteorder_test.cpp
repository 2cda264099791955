#include "byteorder_unit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {
const std::vector<std::uint8_t> kBytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xFF};
} // namespace

// Both byte orders at every width, and a field that reaches one byte past the end is refused
// however the offset and width add up (also where the sum would wrap).
TEST(ByteOrder, ReadsWithinBoundsOnly) {
    EXPECT_EQ(ReadU16LE(kBytes, 0), 0x0201u);
    EXPECT_EQ(ReadU16BE(kBytes, 0), 0x0102u);
    EXPECT_EQ(ReadU24BE(kBytes, 1), 0x020304u);
    EXPECT_EQ(ReadU32LE(kBytes, 5), 0xFF080706u); // all 32 bits, the top one included
    EXPECT_EQ(ReadU32BE(kBytes, 5), 0x060708FFu);
    EXPECT_EQ(ReadU64LE(kBytes, 0), 0x0807060504030201u);
    EXPECT_EQ(ReadU64BE(kBytes, 1), 0x02030405060708FFu);
    EXPECT_EQ(ReadUInt(kBytes, 8, 1, TByteOrder::LittleEndian), 0xFFu);

    EXPECT_FALSE(ReadU16LE(kBytes, 8));
    EXPECT_FALSE(ReadU32BE(kBytes, 6));
    EXPECT_FALSE(ReadU64LE(kBytes, 2));
    EXPECT_FALSE(ReadU16BE(kBytes, 9));
    EXPECT_FALSE(ReadU32LE(kBytes, SIZE_MAX - 1));
    EXPECT_FALSE(ReadU16LE({}, 0));
    EXPECT_FALSE(ReadUInt(kBytes, 0, 0, TByteOrder::BigEndian));
    EXPECT_FALSE(ReadUInt(kBytes, 0, 9, TByteOrder::BigEndian));
}

// Fields one after another; a read that does not fit gives nothing and the next smaller one still
// gets the bytes that are there.
TEST(ByteOrder, ReaderAdvancesOnlyOnSuccess) {
    TByteReader reader(kBytes);
    EXPECT_EQ(reader.U16BE(), 0x0102u);
    EXPECT_EQ(reader.U24BE(), 0x030405u);
    EXPECT_EQ(reader.Position(), 5u);
    EXPECT_FALSE(reader.U64LE());
    EXPECT_FALSE(reader.Take(5));
    EXPECT_EQ(reader.Position(), 5u);
    EXPECT_EQ(reader.U32LE(), 0xFF080706u);
    EXPECT_EQ(reader.Remaining(), 0u);
    EXPECT_FALSE(reader.U16LE());
    ASSERT_TRUE(reader.Take(0));
    EXPECT_TRUE(reader.Take(0)->empty());

    TByteReader skipping(kBytes);
    EXPECT_FALSE(skipping.Skip(UINT64_MAX));
    EXPECT_TRUE(skipping.Skip(7));
    EXPECT_EQ(skipping.UInt(2, TByteOrder::LittleEndian), 0xFF08u);
}

TEST(ByteOrder, AppendedValuesReadBack) {
    for (const TByteOrder order : {TByteOrder::LittleEndian, TByteOrder::BigEndian}) {
        std::vector<std::uint8_t> bytes;
        AppendUInt(bytes, 0x0102, 2, order);
        AppendUInt(bytes, 0xA1B2C3D4, 4, order);
        AppendUInt(bytes, 0x1122334455667788, 8, order);
        AppendUInt(bytes, 0xFFFFFF, 1, order); // only the low byte
        ASSERT_EQ(bytes.size(), 15u);
        EXPECT_EQ(ReadUInt(bytes, 0, 2, order), 0x0102u);
        EXPECT_EQ(ReadUInt(bytes, 2, 4, order), 0xA1B2C3D4u);
        EXPECT_EQ(ReadUInt(bytes, 6, 8, order), 0x1122334455667788u);
        EXPECT_EQ(bytes.back(), 0xFF);
    }
    std::vector<std::uint8_t> little;
    AppendUInt(little, 0x0102, 2, TByteOrder::LittleEndian);
    EXPECT_EQ(little, (std::vector<std::uint8_t>{0x02, 0x01}));
}
