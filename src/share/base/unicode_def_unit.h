#pragma once

#include <array>
#include <cstdint>
#include <vector>

// Shared vocabulary of the byte and text helpers. Engine text is always UTF-8 in std::string;
// bytes of a file are TBytes (owned) or std::span<const std::uint8_t> (borrowed).

using TBytes = std::vector<std::uint8_t>;

// Encodings are named by their Windows code-page numbers, because the tag formats and the
// community data were defined in those terms.
inline constexpr int kCodePageAnsi = 0; // Windows-1252; when decoding, a byte-order mark wins
inline constexpr int kCodePageUtf16LE = 1200;
inline constexpr int kCodePageUtf16BE = 1201;
inline constexpr int kCodePageWindows1252 = 1252;
inline constexpr int kCodePageUtf8 = 65001;

inline constexpr std::array<std::uint8_t, 3> kByteOrderMarkUtf8{0xEF, 0xBB, 0xBF};
inline constexpr std::array<std::uint8_t, 2> kByteOrderMarkUtf16LE{0xFF, 0xFE};
inline constexpr std::array<std::uint8_t, 2> kByteOrderMarkUtf16BE{0xFE, 0xFF};

// Stands for every byte sequence that is not valid in its encoding (broken UTF-8, an unpaired
// UTF-16 surrogate, a dangling odd byte of UTF-16), so bad input shows up instead of vanishing.
inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// Written for a character that Windows-1252 cannot represent, as Windows does.
inline constexpr std::uint8_t kAnsiReplacementByte = '?';
