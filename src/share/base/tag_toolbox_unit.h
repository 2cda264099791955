#pragma once

#include "byteorder_unit.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// Integers in tag bytes. All formats go through these, so they agree on byte order and on the
// bound of a 32-bit value: a 32-bit length read from a file is never negative.

// b0 b1 b2 b3 as a big-endian number with bit 31 cleared (0 to 2,147,483,647). A little-endian
// field passes its bytes reversed.
constexpr std::int32_t Int32FromBytes(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2,
                                      std::uint8_t b3) {
    return static_cast<std::int32_t>((std::uint32_t{b0 & 0x7Fu} << 24) | (std::uint32_t{b1} << 16) |
                                     (std::uint32_t{b2} << 8) | b3);
}

// hi * 256 + lo.
constexpr std::uint16_t Int16FromBytes(std::uint8_t hi, std::uint8_t lo) {
    return static_cast<std::uint16_t>((hi << 8) | lo);
}

// The 28-bit value of four syncsafe bytes (seven low bits each, most significant first); the top
// bit of each byte is ignored.
constexpr std::int32_t SyncsafeFromBytes(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2,
                                         std::uint8_t b3) {
    return static_cast<std::int32_t>((std::uint32_t{b0 & 0x7Fu} << 21) |
                                     (std::uint32_t{b1 & 0x7Fu} << 14) |
                                     (std::uint32_t{b2 & 0x7Fu} << 7) | (b3 & 0x7Fu));
}

// The value as 4 bytes, most significant first.
constexpr std::array<std::uint8_t, 4> Int32ToBytesBE(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// Bits 21-27, 14-20, 7-13 and 0-6 of the value, one group per byte with the top bit 0; bits
// above 27 are dropped.
constexpr std::array<std::uint8_t, 4> SyncsafeToBytes(std::uint32_t value) {
    return {static_cast<std::uint8_t>((value >> 21) & 0x7F),
            static_cast<std::uint8_t>((value >> 14) & 0x7F),
            static_cast<std::uint8_t>((value >> 7) & 0x7F),
            static_cast<std::uint8_t>(value & 0x7F)};
}

// The same, read straight from a buffer: nothing when the field does not lie wholly within the
// bytes, so a reader can never step past its data.

std::optional<std::int32_t> Int32FromBytes(std::span<const std::uint8_t> bytes, std::size_t offset,
                                           TByteOrder order = TByteOrder::BigEndian);
std::optional<std::uint16_t> Int16FromBytes(std::span<const std::uint8_t> bytes, std::size_t offset,
                                            TByteOrder order = TByteOrder::BigEndian);
std::optional<std::int32_t> SyncsafeFromBytes(std::span<const std::uint8_t> bytes,
                                              std::size_t offset);
