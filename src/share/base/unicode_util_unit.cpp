/*
 * Provides the conversion steps that the decode and encode units build on. UTF-8 and UTF-16 are
 * converted through DecodeUtf8CodePoint and AppendUtf8, and the Windows-1252 table is read in both
 * directions. It also has an upper-casing pass for ASCII and German umlauts, and small byte-array
 * helpers ending in PutBytes, which writes fixed-width fields. The functions keep no state, and
 * the one table is read-only.
 */
#include "unicode_util_unit.h"

#include <algorithm>
#include <array>

namespace {

// Windows-1252 bytes 0x80 to 0x9F; all other bytes are the code point of the same number.
constexpr std::array<char16_t, 32> kWindows1252HighControls{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, // 98-9F
};

const std::uint8_t* BytesOf(std::string_view text) {
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

// The surrogate split holds for code points up to U+10FFFF. For example, U+10000 becomes D800
// DC00.
void AppendUtf16(std::u16string& units, char32_t codePoint) {
    if (codePoint < 0x10000) {
        units.push_back(static_cast<char16_t>(codePoint));
        return;
    }
    codePoint -= 0x10000;
    units.push_back(static_cast<char16_t>(0xD800 + (codePoint >> 10)));
    units.push_back(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)));
}

} // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string units;
    // The number of UTF-16 units never exceeds the number of UTF-8 bytes. One byte gives one unit,
    // four bytes give two units, and each broken sequence of at least one byte gives one U+FFFD.
    units.reserve(text.size());
    const std::uint8_t* data = BytesOf(text);
    std::size_t position = 0;
    while (position < text.size()) {
        AppendUtf16(units, DecodeUtf8CodePoint(data, text.size(), position));
    }
    return units;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t index = 0; index < text.size(); ++index) {
        const char16_t unit = text[index];
        // A pair is combined only when a low surrogate really follows. A lone high or low unit
        // goes to AppendUtf8 alone.
        if (unit >= 0xD800 && unit <= 0xDBFF && index + 1 < text.size() &&
            text[index + 1] >= 0xDC00 && text[index + 1] <= 0xDFFF) {
            const char32_t high = unit - 0xD800u;
            const char32_t low = text[index + 1] - 0xDC00u;
            AppendUtf8(result, 0x10000 + (high << 10) + low);
            ++index;
        } else {
            // AppendUtf8 turns an unpaired surrogate into U+FFFD.
            AppendUtf8(result, unit);
        }
    }
    return result;
}

char32_t Windows1252ToCodePoint(std::uint8_t byte) {
    // Only 0x80 to 0x9F go through the table. Every other byte equals its code point, so 0xE9
    // becomes U+00E9.
    if (byte >= 0x80 && byte <= 0x9F) {
        return kWindows1252HighControls[byte - 0x80];
    }
    return byte;
}

std::optional<std::uint8_t> CodePointToWindows1252(char32_t codePoint) {
    // The two direct ranges are tried first. Code points 0x80 to 0x9F are found only if the table
    // lists them, so U+0081 maps back to 0x81 but U+0080 has no byte. The search is linear over 32
    // entries.
    if (codePoint < 0x80 || (codePoint >= 0xA0 && codePoint <= 0xFF)) {
        return static_cast<std::uint8_t>(codePoint);
    }
    for (std::size_t index = 0; index < kWindows1252HighControls.size(); ++index) {
        if (kWindows1252HighControls[index] == codePoint) {
            return static_cast<std::uint8_t>(0x80 + index);
        }
    }
    return std::nullopt;
}

// Each change stays inside one byte, so the length is kept. An ASCII letter drops by 0x20, and C3
// A4 (ä) becomes C3 84 (Ä).
std::string UpperCaseDE(std::string_view text) {
    std::string result(text);
    for (std::size_t index = 0; index < result.size(); ++index) {
        const auto byte = static_cast<std::uint8_t>(result[index]);
        if (byte >= 'a' && byte <= 'z') {
            result[index] = static_cast<char>(byte - ('a' - 'A'));
        } else if (byte == 0xC3 && index + 1 < result.size()) {
            // ä ö ü are C3 A4 / C3 B6 / C3 BC; Ä Ö Ü are 0x20 lower. C3 is only ever a lead
            // byte, so this cannot hit the middle of another character.
            const auto next = static_cast<std::uint8_t>(result[index + 1]);
            if (next == 0xA4 || next == 0xB6 || next == 0xBC) {
                result[index + 1] = static_cast<char>(next - 0x20);
                // This skips the trail byte that was just changed, which is not a lead byte.
                ++index;
            }
        }
    }
    return result;
}

// Going through UTF-16 gives one byte per unit of the Basic Multilingual Plane. C3 A9 becomes
// U+00E9 and then 0xE9, while U+20AC becomes 0xAC.
TBytes TextLowBytes(std::string_view text) {
    TBytes bytes;
    bytes.reserve(text.size());
    for (const char16_t unit : Utf8ToUtf16(text)) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    }
    return bytes;
}

TBytes CopyBytes(std::span<const std::uint8_t> bytes, std::ptrdiff_t index, std::ptrdiff_t count) {
    // An index at or past the end gives empty, and count is cut at the end. With 4 bytes, index 2
    // and count 9, two bytes are returned.
    if (index < 0 || count < 1 || static_cast<std::size_t>(index) >= bytes.size()) {
        return {};
    }
    const std::size_t start = static_cast<std::size_t>(index);
    const std::size_t length = std::min(static_cast<std::size_t>(count), bytes.size() - start);
    const auto piece = bytes.subspan(start, length);
    return TBytes(piece.begin(), piece.end());
}

TBytes ConcatBytes(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
    TBytes result;
    result.reserve(first.size() + second.size());
    result.insert(result.end(), first.begin(), first.end());
    result.insert(result.end(), second.begin(), second.end());
    return result;
}

// TBytePosition has only two values, so exactly one of the two pushes runs.
TBytes AddByte(std::span<const std::uint8_t> bytes, std::uint8_t byte, TBytePosition where) {
    TBytes result;
    result.reserve(bytes.size() + 1);
    if (where == TBytePosition::Front) {
        result.push_back(byte);
    }
    result.insert(result.end(), bytes.begin(), bytes.end());
    if (where == TBytePosition::Behind) {
        result.push_back(byte);
    }
    return result;
}

bool PutBytes(std::span<const std::uint8_t> bytes, std::span<std::uint8_t> buffer,
              std::ptrdiff_t& position, std::ptrdiff_t count, std::uint8_t fill) {
    // A negative position is rejected before the cast to size_t, where it would wrap.
    if (position < 0) {
        return false;
    }
    // Empty bytes return here, before count or the buffer size is checked.
    if (bytes.empty()) {
        return true;
    }
    const std::size_t start = static_cast<std::size_t>(position);
    const std::size_t length = count > 0 ? static_cast<std::size_t>(count) : bytes.size();
    // start > size is tested first so buffer.size() - start cannot wrap. Comparing against that
    // remainder avoids overflowing start + length.
    if (start > buffer.size() || length > buffer.size() - start) {
        return false;
    }
    // The first copied bytes come from the input and the rest is fill. With 3 bytes, count 5 and
    // position 2, bytes 2 to 4 are copied, bytes 5 and 6 are filled, and position becomes 7.
    const std::size_t copied = std::min(length, bytes.size());
    std::copy_n(bytes.begin(), copied, buffer.begin() + static_cast<std::ptrdiff_t>(start));
    std::fill_n(buffer.begin() + static_cast<std::ptrdiff_t>(start + copied), length - copied,
                fill);
    position += static_cast<std::ptrdiff_t>(length);
    return true;
}
