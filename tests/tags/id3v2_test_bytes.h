#pragma once

// Hand-built ID3v2 bytes for the reader and writer tests.

#include "tag_toolbox_unit.h"
#include "unicode_encode_unit.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace id3test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes operator+(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The characters of an ASCII text, one byte each.
inline Bytes Ascii(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// The same for a text holding zero bytes.
inline Bytes Ascii(const char* text, std::size_t length) {
    return Ascii(std::string_view(text, length));
}

// A UTF-8 text as Windows-1252 bytes.
inline Bytes Ansi(std::string_view text) {
    return TextToBytes(text, 1252, false).value();
}

inline Bytes Utf16LE(std::string_view text, bool withMark) {
    return TextToBytes(text, 1200, withMark).value();
}

inline Bytes Utf8(std::string_view text) {
    return Ascii(text);
}

inline Bytes Utf8(const char* text, std::size_t length) {
    return Ascii(text, length);
}

inline Bytes Syncsafe(std::uint32_t value) {
    const auto bytes = SyncsafeToBytes(value);
    return Bytes(bytes.begin(), bytes.end());
}

inline Bytes BigEndian(std::uint32_t value) {
    const auto bytes = Int32ToBytesBE(value);
    return Bytes(bytes.begin(), bytes.end());
}

// A text frame's contents: encoding byte 0 and Windows-1252.
inline Bytes AnsiText(std::string_view text) {
    return Bytes{0} + Ansi(text);
}

using Flags = std::array<std::uint8_t, 2>;

inline Bytes FrameV3(std::string_view id, const Bytes& contents, Flags flags = {0, 0}) {
    return Ascii(id) + BigEndian(static_cast<std::uint32_t>(contents.size())) +
           Bytes{flags[0], flags[1]} + contents;
}

// Version 2.4 frame with a syncsafe size, or with a plain size as some writers put it.
inline Bytes FrameV4(std::string_view id, const Bytes& contents, Flags flags = {0, 0},
                     bool plainSize = false) {
    const auto size = static_cast<std::uint32_t>(contents.size());
    return Ascii(id) + (plainSize ? BigEndian(size) : Syncsafe(size)) + Bytes{flags[0], flags[1]} +
           contents;
}

inline Bytes FrameV2(std::string_view id, const Bytes& contents) {
    const auto size = static_cast<std::uint32_t>(contents.size());
    return Ascii(id) +
           Bytes{static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 8),
                 static_cast<std::uint8_t>(size)} +
           contents;
}

// Header + body + padding zero bytes; the size counts body and padding.
inline Bytes Tag(std::uint8_t version, std::uint8_t flags, const Bytes& body,
                 std::size_t padding = 0) {
    return Ascii("ID3") + Bytes{version, 0, flags} +
           Syncsafe(static_cast<std::uint32_t>(body.size() + padding)) + body + Bytes(padding, 0);
}

// Unsynchronisation: a zero byte after every FF (always allowed; readers remove each FF 00).
inline Bytes Unsynchronised(const Bytes& bytes) {
    Bytes result;
    for (const std::uint8_t byte : bytes) {
        result.push_back(byte);
        if (byte == 0xFF) {
            result.push_back(0);
        }
    }
    return result;
}

// Stands in for MPEG audio behind the tag: frame sync bytes and a pattern that never repeats
// within a few kilobytes, so a shifted or cut copy is noticed.
inline Bytes Audio(std::size_t count = 3000) {
    Bytes bytes(count);
    for (std::size_t index = 0; index < count; ++index) {
        bytes[index] = static_cast<std::uint8_t>(index * 31 + index / 256);
    }
    bytes[0] = 0xFF;
    bytes[1] = 0xFB;
    return bytes;
}

} // namespace id3test
