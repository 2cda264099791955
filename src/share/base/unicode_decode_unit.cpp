/*
 * Turns bytes in a code page into UTF-8 text. BytesToText picks a decoder from the code page or,
 * for code pages below 1, from a leading byte-order mark. The two range functions first check or
 * cut a slice of the bytes and then decode it. Each decoder copies ASCII bytes straight through
 * and sends every other byte to AppendUtf8, DecodeUtf8CodePoint or Windows1252ToCodePoint, and
 * that is how broken input becomes U+FFFD. No state is kept between calls.
 */
#include "unicode_decode_unit.h"

#include "unicode_util_unit.h"

#include <algorithm>

namespace {

// The size test comes first, so std::equal never reads past the end of bytes.
bool StartsWith(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// Each byte gives exactly one code point. Bytes 0x80 to 0x9F go through the table, so 0x80 becomes
// U+20AC, which is three UTF-8 bytes.
std::string DecodeWindows1252(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (const std::uint8_t byte : bytes) {
        if (byte < 0x80) {
            text.push_back(static_cast<char>(byte));
        } else {
            AppendUtf8(text, Windows1252ToCodePoint(byte));
        }
    }
    return text;
}

// unitAt builds each 16-bit unit from its two bytes in the chosen order. A high surrogate followed
// by a low one makes one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
std::string DecodeUtf16(std::span<const std::uint8_t> bytes, bool bigEndian) {
    const std::size_t unitCount = bytes.size() / 2;
    const auto unitAt = [&](std::size_t index) -> char32_t {
        const std::uint8_t first = bytes[2 * index];
        const std::uint8_t second = bytes[2 * index + 1];
        return bigEndian ? (char32_t{first} << 8) | second : (char32_t{second} << 8) | first;
    };
    std::string text;
    // This is only a guess at the UTF-8 size; the string grows if more is needed.
    text.reserve(unitCount + unitCount / 2);
    for (std::size_t index = 0; index < unitCount; ++index) {
        const char32_t unit = unitAt(index);
        // The index + 1 < unitCount test keeps the lookahead inside whole units. A high surrogate
        // in the last unit therefore goes to AppendUtf8 alone.
        if (unit >= 0xD800 && unit <= 0xDBFF && index + 1 < unitCount) {
            const char32_t next = unitAt(index + 1);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                AppendUtf8(text, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                ++index;
                continue;
            }
        }
        // AppendUtf8 turns an unpaired surrogate into U+FFFD.
        AppendUtf8(text, unit);
    }
    // unitCount rounds down, so unitAt never reads an odd last byte. With 5 bytes, the result is 2
    // units and then one U+FFFD.
    if (bytes.size() % 2 != 0) {
        AppendUtf8(text, kReplacementCharacter);
    }
    return text;
}

std::string DecodeUtf8(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t position = 0;
    while (position < bytes.size()) {
        if (bytes[position] < 0x80) {
            text.push_back(static_cast<char>(bytes[position++]));
            continue;
        }
        const std::size_t start = position;
        // DecodeUtf8CodePoint moves position at least one byte, so the loop always ends. A valid
        // sequence is copied as its own bytes rather than encoded again.
        const char32_t codePoint = DecodeUtf8CodePoint(bytes.data(), bytes.size(), position);
        if (codePoint == kReplacementCharacter) {
            AppendUtf8(text, codePoint);
        } else {
            text.append(reinterpret_cast<const char*>(bytes.data() + start), position - start);
        }
    }
    return text;
}

} // namespace

// Code pages below 1 include kCodePageAnsi and negative values. Only these look for a mark, and
// the subspan drops the mark so it does not become U+FEFF.
std::string BytesToText(std::span<const std::uint8_t> bytes, int codePage) {
    if (bytes.empty()) {
        return {};
    }
    if (codePage < 1) {
        if (StartsWith(bytes, kByteOrderMarkUtf8)) {
            return DecodeUtf8(bytes.subspan(kByteOrderMarkUtf8.size()));
        }
        if (StartsWith(bytes, kByteOrderMarkUtf16LE)) {
            return DecodeUtf16(bytes.subspan(kByteOrderMarkUtf16LE.size()), false);
        }
        if (StartsWith(bytes, kByteOrderMarkUtf16BE)) {
            return DecodeUtf16(bytes.subspan(kByteOrderMarkUtf16BE.size()), true);
        }
        return DecodeWindows1252(bytes);
    }
    switch (codePage) {
    case kCodePageWindows1252:
        return DecodeWindows1252(bytes);
    case kCodePageUtf16LE:
        return DecodeUtf16(bytes, false);
    case kCodePageUtf16BE:
        return DecodeUtf16(bytes, true);
    case kCodePageUtf8:
        return DecodeUtf8(bytes);
    default:
        // An unknown code page gives the same empty string as empty input.
        return {};
    }
}

std::string BytesToTextCP(std::span<const std::uint8_t> bytes, std::ptrdiff_t index,
                          std::ptrdiff_t count, int codePage) {
    if (index < 0 || count <= 0) {
        return {};
    }
    const auto start = static_cast<std::size_t>(index);
    const auto length = static_cast<std::size_t>(count);
    // Testing start > size first keeps size - start from wrapping, and the subtraction avoids
    // overflowing start + length. With 10 bytes, index 8 and count 3, 3 > 2 gives empty.
    if (start > bytes.size() || length > bytes.size() - start) {
        return {};
    }
    return BytesToText(bytes.subspan(start, length), codePage);
}

std::string BytesToLatin1Text(std::span<const std::uint8_t> bytes, std::ptrdiff_t index,
                              std::ptrdiff_t count) {
    // Unlike BytesToTextCP, this cuts count at the end instead of rejecting it. With 10 bytes,
    // index 8 and count 5, the length is 2.
    if (index < 0 || count <= 0 || static_cast<std::size_t>(index) >= bytes.size()) {
        return {};
    }
    const auto start = static_cast<std::size_t>(index);
    const std::size_t length = std::min(static_cast<std::size_t>(count), bytes.size() - start);
    std::string text;
    text.reserve(2 * length);
    for (const std::uint8_t byte : bytes.subspan(start, length)) {
        // A byte below 0x80 becomes one UTF-8 byte and any other byte becomes two, so the reserve
        // above covers the worst case. For example, 0xE9 becomes C3 A9.
        AppendUtf8(text, byte);
    }
    return text;
}
