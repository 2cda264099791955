#pragma once

#include "unicode_def_unit.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

// UTF-8 text to the bytes of a code page.

// The text encoded in codePage: 0 and 1252 as Windows-1252, 1200 UTF-16LE, 1201 UTF-16BE,
// 65001 UTF-8. With withBOM the UTF-8 and UTF-16 results start with their byte-order mark
// (Windows-1252 has none). An empty text gives an empty array, without mark.
// Characters Windows-1252 lacks become kAnsiReplacementByte, one per character; broken UTF-8 in
// the text is encoded as U+FFFD (in Windows-1252 as kAnsiReplacementByte).
// Nothing for any other code page.
std::optional<TBytes> TextToBytes(std::string_view text, int codePage, bool withBOM);

// PutBytes of the text encoded in the ANSI code page (Windows-1252): writes exactly count bytes
// (cut, or padded with fill; count <= 0 means the encoded length) at position and advances
// position by that count. An empty text writes nothing, leaves position as it is and gives
// true. False, with buffer and position untouched, when position is negative or the bytes would
// not fit into the buffer.
bool PutAnsiText(std::string_view text, std::span<std::uint8_t> buffer, std::ptrdiff_t& position,
                 std::ptrdiff_t count, std::uint8_t fill);
