/*
 * Reads integers from a buffer within bounds: ReadUInt fetches the field, and the value is reduced
 * as the byte forms in the header reduce it.
 */
#include "tag_toolbox_unit.h"

std::optional<std::int32_t> Int32FromBytes(std::span<const std::uint8_t> bytes, std::size_t offset,
                                           TByteOrder order) {
    const std::optional<std::uint64_t> value = ReadUInt(bytes, offset, 4, order);
    if (!value)
        return std::nullopt;
    // Clears bit 31, so FF FF FF FF gives 2,147,483,647.
    return static_cast<std::int32_t>(*value & 0x7FFFFFFFu);
}

std::optional<std::uint16_t> Int16FromBytes(std::span<const std::uint8_t> bytes, std::size_t offset,
                                            TByteOrder order) {
    const std::optional<std::uint64_t> value = ReadUInt(bytes, offset, 2, order);
    if (!value)
        return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

std::optional<std::int32_t> SyncsafeFromBytes(std::span<const std::uint8_t> bytes,
                                              std::size_t offset) {
    const std::optional<std::uint64_t> value = ReadUInt(bytes, offset, 4, TByteOrder::BigEndian);
    if (!value)
        return std::nullopt;
    // Splits the big-endian value back into bytes for the byte form; 00 00 02 01 gives 2 * 128 + 1
    // = 257.
    return SyncsafeFromBytes(
        static_cast<std::uint8_t>(*value >> 24), static_cast<std::uint8_t>(*value >> 16),
        static_cast<std::uint8_t>(*value >> 8), static_cast<std::uint8_t>(*value));
}
