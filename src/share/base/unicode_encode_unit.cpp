/*
 * Turns UTF-8 text into the bytes of a code page. TextToBytes chooses an encoder and writes the
 * optional byte-order mark. Each encoder walks the text with DecodeUtf8CodePoint, so a broken
 * sequence is handled once. PutAnsiText chains the Windows-1252 form of TextToBytes with PutBytes
 * to fill a fixed-width field in a buffer.
 */
#include "unicode_encode_unit.h"

#include "unicode_util_unit.h"

#include <algorithm>

namespace {

const std::uint8_t* BytesOf(std::string_view text) {
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

// Each non-ASCII sequence, valid or broken, yields exactly one byte. E2 82 AC (U+20AC) becomes
// 0x80. A character outside the table, and U+FFFD from broken input, becomes kAnsiReplacementByte.
void EncodeWindows1252(std::string_view text, TBytes& bytes) {
    const std::uint8_t* data = BytesOf(text);
    std::size_t position = 0;
    while (position < text.size()) {
        if (data[position] < 0x80) {
            bytes.push_back(data[position++]);
            continue;
        }
        const char32_t codePoint = DecodeUtf8CodePoint(data, text.size(), position);
        bytes.push_back(CodePointToWindows1252(codePoint).value_or(kAnsiReplacementByte));
    }
}

// Callers pass either a code point below 0x10000 or one surrogate half, so both fit in 16 bits.
void PutUtf16Unit(TBytes& bytes, char32_t unit, bool bigEndian) {
    const auto high = static_cast<std::uint8_t>(unit >> 8);
    const auto low = static_cast<std::uint8_t>(unit & 0xFF);
    if (bigEndian) {
        bytes.push_back(high);
        bytes.push_back(low);
    } else {
        bytes.push_back(low);
        bytes.push_back(high);
    }
}

// Broken input decodes to U+FFFD, which is one unit. U+1F600 has offset 0xF600, which splits into
// D800 + 0x3D = D83D and DC00 + 0x200 = DE00.
void EncodeUtf16(std::string_view text, bool bigEndian, TBytes& bytes) {
    const std::uint8_t* data = BytesOf(text);
    std::size_t position = 0;
    while (position < text.size()) {
        const char32_t codePoint = DecodeUtf8CodePoint(data, text.size(), position);
        if (codePoint < 0x10000) {
            PutUtf16Unit(bytes, codePoint, bigEndian);
        } else {
            const char32_t offset = codePoint - 0x10000;
            PutUtf16Unit(bytes, 0xD800 + (offset >> 10), bigEndian);
            PutUtf16Unit(bytes, 0xDC00 + (offset & 0x3FF), bigEndian);
        }
    }
}

// Copies valid UTF-8 as it is and replaces whatever is broken, so the bytes are always valid.
void EncodeUtf8(std::string_view text, TBytes& bytes) {
    const std::uint8_t* data = BytesOf(text);
    std::size_t position = 0;
    while (position < text.size()) {
        if (data[position] < 0x80) {
            bytes.push_back(data[position++]);
            continue;
        }
        // A valid sequence is copied byte for byte from start to the new position.
        const std::size_t start = position;
        const char32_t codePoint = DecodeUtf8CodePoint(data, text.size(), position);
        if (codePoint == kReplacementCharacter) {
            bytes.insert(bytes.end(), {0xEF, 0xBF, 0xBD}); // also right for a U+FFFD in the text
        } else {
            bytes.insert(bytes.end(), data + start, data + position);
        }
    }
}

} // namespace

std::optional<TBytes> TextToBytes(std::string_view text, int codePage, bool withBOM) {
    // Code page 0 is mapped before the switch, so it shares the Windows-1252 case.
    if (codePage == kCodePageAnsi) {
        codePage = kCodePageWindows1252;
    }
    TBytes bytes;
    switch (codePage) {
    case kCodePageWindows1252:
        bytes.reserve(text.size());
        EncodeWindows1252(text, bytes);
        return bytes;
    case kCodePageUtf16LE:
    case kCodePageUtf16BE: {
        // Empty text returns before the mark is written, so a result never holds a mark alone.
        if (text.empty()) {
            return bytes;
        }
        const bool bigEndian = codePage == kCodePageUtf16BE;
        // Two bytes per input byte is enough: a one-, two- or three-byte sequence gives one unit,
        // a four-byte one gives two units, and a broken byte gives at most one unit. The extra 2
        // is for the mark.
        bytes.reserve(2 * text.size() + 2);
        if (withBOM) {
            const auto& mark = bigEndian ? kByteOrderMarkUtf16BE : kByteOrderMarkUtf16LE;
            bytes.insert(bytes.end(), mark.begin(), mark.end());
        }
        EncodeUtf16(text, bigEndian, bytes);
        return bytes;
    }
    case kCodePageUtf8:
        if (text.empty()) {
            return bytes;
        }
        // The reserve fits valid text. Each broken byte can grow into three bytes, so the vector
        // may still grow.
        bytes.reserve(text.size() + 3);
        if (withBOM) {
            bytes.insert(bytes.end(), kByteOrderMarkUtf8.begin(), kByteOrderMarkUtf8.end());
        }
        EncodeUtf8(text, bytes);
        return bytes;
    default:
        // Other code pages give no value, which differs from the empty array given for empty text.
        return std::nullopt;
    }
}

// position, count and fill pass to PutBytes unchanged. "Ab" with count 4 and fill 0 writes 41 62
// 00 00 and moves position by 4.
bool PutAnsiText(std::string_view text, std::span<std::uint8_t> buffer, std::ptrdiff_t& position,
                 std::ptrdiff_t count, std::uint8_t fill) {
    if (position < 0) {
        return false;
    }
    // Windows-1252 always converts; the optional only guards against a code-page slip here.
    const std::optional<TBytes> encoded = TextToBytes(text, kCodePageWindows1252, false);
    if (!encoded) {
        return false;
    }
    return PutBytes(*encoded, buffer, position, count, fill);
}
