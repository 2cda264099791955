#pragma once

#include "unicode_def_unit.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Code points, UTF-8 and UTF-16 code units, Windows-1252, German upper-casing and byte arrays.
// Every function is pure and bounds every read by the length it is given.

// Decodes the code point that starts at data[position] and advances position past it (always by
// at least one byte). Broken UTF-8 gives kReplacementCharacter once per maximal ill-formed
// subsequence, as Unicode recommends; overlong forms, surrogates and values above U+10FFFF count
// as broken. Requires position < size.
inline char32_t DecodeUtf8CodePoint(const std::uint8_t* data, std::size_t size,
                                    std::size_t& position) {
    const std::uint8_t lead = data[position++];
    if (lead < 0x80) {
        return lead;
    }
    int continuationCount = 0;
    std::uint8_t lowest = 0x80;
    std::uint8_t highest = 0xBF;
    char32_t codePoint = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuationCount = 1;
        codePoint = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuationCount = 2;
        codePoint = lead & 0x0Fu;
        if (lead == 0xE0) {
            lowest = 0xA0; // no overlong forms
        } else if (lead == 0xED) {
            highest = 0x9F; // no surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuationCount = 3;
        codePoint = lead & 0x07u;
        if (lead == 0xF0) {
            lowest = 0x90; // no overlong forms
        } else if (lead == 0xF4) {
            highest = 0x8F; // nothing above U+10FFFF
        }
    } else {
        return kReplacementCharacter;
    }
    for (int index = 0; index < continuationCount; ++index) {
        if (position >= size) {
            return kReplacementCharacter;
        }
        const std::uint8_t next = data[position];
        if (next < lowest || next > highest) {
            return kReplacementCharacter; // the offending byte starts the next sequence
        }
        lowest = 0x80;
        highest = 0xBF;
        codePoint = (codePoint << 6) | (next & 0x3Fu);
        ++position;
    }
    return codePoint;
}

// Appends a code point as UTF-8. Surrogates and values above U+10FFFF become
// kReplacementCharacter, so the result is always valid UTF-8.
inline void AppendUtf8(std::string& text, char32_t codePoint) {
    if (codePoint < 0x80) {
        text.push_back(static_cast<char>(codePoint));
        return;
    }
    if ((codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF) {
        codePoint = kReplacementCharacter;
    }
    if (codePoint < 0x800) {
        text.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
    } else if (codePoint < 0x10000) {
        text.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        text.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    } else {
        text.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        text.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    }
    text.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
}

// Characters that are not seen themselves but change how the text around them is shown: the
// bidirectional marks, embeddings, overrides and isolates, the line and paragraph separators, the
// deprecated format controls, the byte order mark and the interlinear annotation controls. In text
// from strangers they make one text pose as another (a title read backwards, a line that seems to
// end where it does not).
constexpr bool IsInvisibleLayoutControl(char32_t codePoint) {
    return codePoint == 0x061C || codePoint == 0x200E || codePoint == 0x200F ||
           (codePoint >= 0x2028 && codePoint <= 0x202E) ||
           (codePoint >= 0x2066 && codePoint <= 0x206F) || codePoint == 0xFEFF ||
           (codePoint >= 0xFFF9 && codePoint <= 0xFFFB);
}

// UTF-8 text as UTF-16 code units, for the places that count characters or take a character's
// 16-bit code. Broken UTF-8 becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

// UTF-16 code units as UTF-8 text; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

// The character a Windows-1252 byte stands for. The five bytes the code page leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for the control characters of the same number, as on
// Windows, so every byte survives a round trip.
char32_t Windows1252ToCodePoint(std::uint8_t byte);

// The Windows-1252 byte of a character, or nothing when the code page has none.
std::optional<std::uint8_t> CodePointToWindows1252(char32_t codePoint);

// a to z become A to Z and ä, ö, ü become Ä, Ö, Ü; everything else (ß, é, broken bytes) stays.
// The result has the same length in bytes as the text.
std::string UpperCaseDE(std::string_view text);

// One byte per UTF-16 code unit of the text: the unit's low 8 bits (a character outside the
// Basic Multilingual Plane therefore gives two bytes).
TBytes TextLowBytes(std::string_view text);

// The count bytes from index on, cut at the end of the bytes; empty when index < 0, count < 1 or
// index lies at or beyond the end.
TBytes CopyBytes(std::span<const std::uint8_t> bytes, std::ptrdiff_t index, std::ptrdiff_t count);

// first followed by second.
TBytes ConcatBytes(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second);

enum class TBytePosition { Front, Behind };

// The bytes with one byte put in front of or behind them.
TBytes AddByte(std::span<const std::uint8_t> bytes, std::uint8_t byte, TBytePosition where);

// Writes exactly count bytes into buffer at position: the bytes, cut to count or padded with
// fill (count <= 0 means the bytes' own length); then advances position by that count.
// Empty bytes write nothing, leave position as it is and give true (even with count > 0).
// False, with buffer and position untouched, when position is negative or the count bytes would
// not fit into the buffer.
bool PutBytes(std::span<const std::uint8_t> bytes, std::span<std::uint8_t> buffer,
              std::ptrdiff_t& position, std::ptrdiff_t count, std::uint8_t fill);
