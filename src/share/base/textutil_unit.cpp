/*
 * Small helpers on UTF-8 byte strings: trimming by three definitions of blank, case change for
 * ASCII only, cutting to a byte limit on a character boundary, validity checking, and fixed-point
 * number formatting.
 */
#include "textutil_unit.h"

#include "unicode_util_unit.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace {

// Bytes are tested as unsigned char, so UTF-8 bytes of 0x80 and above never count as blank.
template <typename TIsTrimmed> std::string TrimIf(std::string_view text, TIsTrimmed isTrimmed) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && isTrimmed(static_cast<unsigned char>(text[first])))
        ++first;
    while (last > first && isTrimmed(static_cast<unsigned char>(text[last - 1])))
        --last;
    return std::string(text.substr(first, last - first));
}

} // namespace

// Trims every byte from 0 to 32, NUL and tab included; DEL (127) stays.
std::string TrimSpaceAndControls(std::string_view text) {
    return TrimIf(text, [](unsigned char c) { return c <= ' '; });
}

std::string TrimWhitespace(std::string_view text) {
    return TrimIf(text, [](unsigned char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
    });
}

// Returns a view into the caller's text, valid only as long as that text.
std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Only a-z change; the UTF-8 bytes of other letters pass untouched.
std::string AsciiUpper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string AsciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string Utf8Prefix(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes)
        return std::string(text);
    std::size_t end = maxBytes;
    // text[end] is the first byte left out: a continuation byte there means a cut character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return std::string(text.substr(0, end));
}

bool IsValidUtf8(std::string_view text) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    std::size_t position = 0;
    while (position < text.size()) {
        const std::size_t start = position;
        // The decoder gives U+FFFD for broken input too; only the whole three bytes EF BF BD are
        // the character itself (a broken four-byte sequence may also stop after three bytes).
        if (DecodeUtf8CodePoint(data, text.size(), position) == kReplacementCharacter &&
            (position - start != 3 || data[start] != 0xEF))
            return false;
    }
    return true;
}

// A failed conversion leaves the text empty, and it comes back as width spaces. For 3.14159, 2
// decimals, ',' and width 6 the result is "  3,14".
std::string FixedDecimal(double value, int decimals, char decimalSeparator, int width) {
    char digits[400]; // the largest double has 309 digits before the point
    const std::to_chars_result result =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, decimals);
    std::string text(digits, result.ec == std::errc() ? result.ptr : digits);
    std::replace(text.begin(), text.end(), '.', decimalSeparator);
    if (static_cast<int>(text.size()) < width)
        text.insert(0, static_cast<size_t>(width) - text.size(), ' ');
    return text;
}
