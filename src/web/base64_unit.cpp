/*
 * Encodes bytes as standard Base64 with '=' padding, with CR LF after every 76 characters, and
 * decodes such text strictly. Decoding looks each character up in a table built at compile time.
 * It gathers four values into a 24-bit group and emits up to three bytes per group, refusing any
 * text that could be read more than one way.
 */
#include "base64_unit.h"

#include <array>

namespace {
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each byte's value in the alphabet, -1 for a byte outside it: looked up once per character of
// texts that reach a megabyte (a lookup batch).
constexpr std::array<signed char, 256> kValues = [] {
    std::array<signed char, 256> values{};
    // '=' and CR LF also stay -1; the decoder deals with them before any lookup.
    values.fill(-1);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i)
        values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
    return values;
}();

int Base64Value(char c) {
    // Through unsigned char, bytes of 0x80 and above index 128..255, never a negative slot.
    return kValues[static_cast<unsigned char>(c)];
}
} // namespace

std::string Base64Encode(std::span<const uint8_t> bytes) {
    // 58 bytes make 20 groups and 80 characters; the reserve adds room for one CR LF per full
    // line.
    const std::size_t characters = (bytes.size() + 2) / 3 * 4;
    std::string text;
    text.reserve(characters + characters / kBase64LineLength * 2);
    std::size_t lineLength = 0;
    auto put = [&](char c) {
        // The break goes in before a line's 77th character, so 57 bytes (76 characters) end
        // without CR LF.
        if (lineLength == kBase64LineLength) {
            text += "\r\n";
            lineLength = 0;
        }
        text += c;
        ++lineLength;
    };
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t group =
            (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | uint32_t{bytes[i + 2]};
        put(kAlphabet[(group >> 18) & 0x3F]);
        put(kAlphabet[(group >> 12) & 0x3F]);
        put(kAlphabet[(group >> 6) & 0x3F]);
        put(kAlphabet[group & 0x3F]);
    }
    const std::size_t rest = bytes.size() - i;
    // One leftover byte gives two characters and "==", two leftover bytes give three characters
    // and "=".
    if (rest > 0) {
        uint32_t group = uint32_t{bytes[i]} << 16;
        if (rest == 2)
            group |= uint32_t{bytes[i + 1]} << 8;
        put(kAlphabet[(group >> 18) & 0x3F]);
        put(kAlphabet[(group >> 12) & 0x3F]);
        put(rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=');
        put('=');
    }
    return text;
}

bool Base64DecodeStrict(std::string_view text, std::vector<uint8_t>& bytes) {
    bytes.clear();
    bytes.reserve(text.size() / 4 * 3);
    std::array<int, 4> group{};
    std::size_t filled = 0;
    std::size_t padding = 0;
    for (char c : text) {
        if (c == '\r' || c == '\n')
            continue;
        if (c == '=') {
            // Padding only in the last two places of the last group.
            if (filled < 2)
                return false;
            ++padding;
            group[filled++] = 0;
        } else {
            const int value = Base64Value(c);
            // A character after '=' is refused, whether it is in the same group or a later one.
            if (value < 0 || padding > 0)
                return false;
            group[filled++] = value;
        }
        if (filled == 4) {
            const uint32_t triple =
                (static_cast<uint32_t>(group[0]) << 18) | (static_cast<uint32_t>(group[1]) << 12) |
                (static_cast<uint32_t>(group[2]) << 6) | static_cast<uint32_t>(group[3]);
            bytes.push_back(static_cast<uint8_t>(triple >> 16));
            if (padding < 2)
                bytes.push_back(static_cast<uint8_t>((triple >> 8) & 0xFF));
            if (padding < 1)
                bytes.push_back(static_cast<uint8_t>(triple & 0xFF));
            // Bits below the padding must be zero, so that each text has one meaning.
            if ((padding == 1 && (group[2] & 0x03) != 0) ||
                (padding == 2 && (group[1] & 0x0F) != 0))
                return false;
            filled = 0;
            if (padding > 0) {
                // Nothing but line breaks may follow the padding.
                padding = 3;
            }
        }
    }
    // A partial last group fails, and an empty text gives true with no bytes. On false, bytes may
    // still hold the groups decoded before the fault.
    return filled == 0;
}
