#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Unsigned integers stored in either byte order, read from and appended to bytes. Every read is
// bounded: a field that does not lie wholly within the bytes gives nothing, so a parser of outside
// bytes can never step past its data.

enum class TByteOrder { BigEndian, LittleEndian };

// The width bytes (1 to 8) at offset as an unsigned number; nothing when they do not lie wholly
// within the bytes or the width is outside 1 to 8.
inline std::optional<std::uint64_t> ReadUInt(std::span<const std::uint8_t> bytes,
                                             std::size_t offset, std::size_t width,
                                             TByteOrder order) {
    if (width == 0 || width > 8 || offset > bytes.size() || bytes.size() - offset < width)
        return std::nullopt;
    const std::uint8_t* field = bytes.data() + offset;
    std::uint64_t value = 0;
    for (std::size_t index = 0; index < width; ++index) {
        const std::size_t at = order == TByteOrder::BigEndian ? index : width - 1 - index;
        value = (value << 8) | field[at];
    }
    return value;
}

namespace byteorder_detail {
template <typename T, std::size_t Width, TByteOrder Order>
std::optional<T> Read(std::span<const std::uint8_t> bytes, std::size_t offset) {
    const std::optional<std::uint64_t> value = ReadUInt(bytes, offset, Width, Order);
    return value ? std::optional<T>(static_cast<T>(*value)) : std::nullopt;
}
} // namespace byteorder_detail

inline std::optional<std::uint16_t> ReadU16LE(std::span<const std::uint8_t> bytes,
                                              std::size_t offset) {
    return byteorder_detail::Read<std::uint16_t, 2, TByteOrder::LittleEndian>(bytes, offset);
}
inline std::optional<std::uint32_t> ReadU32LE(std::span<const std::uint8_t> bytes,
                                              std::size_t offset) {
    return byteorder_detail::Read<std::uint32_t, 4, TByteOrder::LittleEndian>(bytes, offset);
}
inline std::optional<std::uint64_t> ReadU64LE(std::span<const std::uint8_t> bytes,
                                              std::size_t offset) {
    return byteorder_detail::Read<std::uint64_t, 8, TByteOrder::LittleEndian>(bytes, offset);
}
inline std::optional<std::uint16_t> ReadU16BE(std::span<const std::uint8_t> bytes,
                                              std::size_t offset) {
    return byteorder_detail::Read<std::uint16_t, 2, TByteOrder::BigEndian>(bytes, offset);
}
inline std::optional<std::uint32_t> ReadU24BE(std::span<const std::uint8_t> bytes,
                                              std::size_t offset) {
    return byteorder_detail::Read<std::uint32_t, 3, TByteOrder::BigEndian>(bytes, offset);
}
inline std::optional<std::uint32_t> ReadU32BE(std::span<const std::uint8_t> bytes,
                                              std::size_t offset) {
    return byteorder_detail::Read<std::uint32_t, 4, TByteOrder::BigEndian>(bytes, offset);
}
inline std::optional<std::uint64_t> ReadU64BE(std::span<const std::uint8_t> bytes,
                                              std::size_t offset) {
    return byteorder_detail::Read<std::uint64_t, 8, TByteOrder::BigEndian>(bytes, offset);
}

// Appends the width (1 to 8) low bytes of value in the given order.
void AppendUInt(std::vector<std::uint8_t>& bytes, std::uint64_t value, std::size_t width,
                TByteOrder order);

// Reads fields one after another from the start of the bytes. A read that does not fit gives
// nothing and leaves the position where it was.
class TByteReader {
public:
    explicit TByteReader(std::span<const std::uint8_t> bytes) noexcept : fBytes(bytes) {}

    std::optional<std::uint64_t> UInt(std::size_t width, TByteOrder order) {
        const std::optional<std::uint64_t> value = ReadUInt(fBytes, fPosition, width, order);
        if (value)
            fPosition += width;
        return value;
    }
    std::optional<std::uint16_t> U16LE() { return Next(ReadU16LE, 2); }
    std::optional<std::uint32_t> U32LE() { return Next(ReadU32LE, 4); }
    std::optional<std::uint64_t> U64LE() { return Next(ReadU64LE, 8); }
    std::optional<std::uint16_t> U16BE() { return Next(ReadU16BE, 2); }
    std::optional<std::uint32_t> U24BE() { return Next(ReadU24BE, 3); }
    std::optional<std::uint32_t> U32BE() { return Next(ReadU32BE, 4); }

    // The next count bytes; nothing when fewer remain.
    std::optional<std::span<const std::uint8_t>> Take(std::uint64_t count) {
        if (count > Remaining())
            return std::nullopt;
        const std::span<const std::uint8_t> taken =
            fBytes.subspan(fPosition, static_cast<std::size_t>(count));
        fPosition += taken.size();
        return taken;
    }
    bool Skip(std::uint64_t count) { return Take(count).has_value(); }

    std::size_t Position() const noexcept { return fPosition; }
    std::size_t Remaining() const noexcept { return fBytes.size() - fPosition; }

private:
    template <typename T>
    std::optional<T> Next(std::optional<T> (*read)(std::span<const std::uint8_t>, std::size_t),
                          std::size_t width) {
        const std::optional<T> value = read(fBytes, fPosition);
        if (value)
            fPosition += width;
        return value;
    }

    std::span<const std::uint8_t> fBytes;
    std::size_t fPosition = 0;
};
