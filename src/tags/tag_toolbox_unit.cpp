/*
 * Reads fixed-width integers out of a byte span at a given offset, and returns nothing instead of
 * reading past the end. Each span overload first checks that the field fits. It then passes the
 * single bytes, most significant first, to the byte-wise overload of the same name.
 */
#include "tag_toolbox_unit.h"

namespace {

bool FieldFits(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t length) {
    // The subtraction happens only after offset is checked against the size, so offset + length
    // can never overflow. For example, size 10, offset 8 and length 4 do not fit, because 4 > 2.
    return offset <= bytes.size() && length <= bytes.size() - offset;
}

} // namespace

std::optional<std::int32_t> Int32FromBytes(std::span<const std::uint8_t> bytes, std::size_t offset,
                                           TByteOrder order) {
    if (!FieldFits(bytes, offset, 4)) {
        return std::nullopt;
    }
    const std::uint8_t* field = bytes.data() + offset;
    // Little-endian fields are passed in reverse order, so the byte-wise overload always receives
    // the most significant byte first.
    if (order == TByteOrder::LittleEndian) {
        return Int32FromBytes(field[3], field[2], field[1], field[0]);
    }
    return Int32FromBytes(field[0], field[1], field[2], field[3]);
}

std::optional<std::uint16_t> Int16FromBytes(std::span<const std::uint8_t> bytes, std::size_t offset,
                                            TByteOrder order) {
    if (!FieldFits(bytes, offset, 2)) {
        return std::nullopt;
    }
    const std::uint8_t* field = bytes.data() + offset;
    if (order == TByteOrder::LittleEndian) {
        return Int16FromBytes(field[1], field[0]);
    }
    return Int16FromBytes(field[0], field[1]);
}

// Uses the same fit check; the four bytes go in stored order to the byte-wise decoder.
std::optional<std::int32_t> SyncsafeFromBytes(std::span<const std::uint8_t> bytes,
                                              std::size_t offset) {
    if (!FieldFits(bytes, offset, 4)) {
        return std::nullopt;
    }
    const std::uint8_t* field = bytes.data() + offset;
    return SyncsafeFromBytes(field[0], field[1], field[2], field[3]);
}
