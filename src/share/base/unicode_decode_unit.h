#pragma once

#include "unicode_def_unit.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// Bytes of a code page to UTF-8 text. The results are always valid UTF-8; bytes that are broken
// in their encoding become U+FFFD. Zero bytes decode to NUL characters like any other: trimming
// padding is the caller's business.

// The bytes decoded in codePage.
// codePage < 1: a byte-order mark at the start (UTF-8, UTF-16LE, UTF-16BE) selects that
// encoding and is skipped; without one the bytes are Windows-1252.
// 1252: Windows-1252; 1200 / 1201: UTF-16LE / BE; 65001: UTF-8. With these a byte-order mark is
// an ordinary character (U+FEFF).
// UTF-16 with an odd number of bytes ends in U+FFFD for the dangling byte.
// Empty for empty bytes and for any other code page.
std::string BytesToText(std::span<const std::uint8_t> bytes, int codePage);

// BytesToText of the count bytes from index on; empty when index < 0, count <= 0 or the range
// does not lie within the bytes.
std::string BytesToTextCP(std::span<const std::uint8_t> bytes, std::ptrdiff_t index,
                          std::ptrdiff_t count, int codePage);

// One character per byte, the byte being its code (ISO 8859-1), for the count bytes from index on,
// cut at the end of the bytes; empty when index < 0 or count <= 0.
std::string BytesToLatin1Text(std::span<const std::uint8_t> bytes, std::ptrdiff_t index,
                              std::ptrdiff_t count);
