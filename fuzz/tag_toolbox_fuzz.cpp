// Feeds arbitrary bytes through every byte and text helper and checks the promises the tag
// readers rely on: decoders give valid UTF-8, lossless encodings round-trip, range arguments never
// lead outside the buffer.

#include "tag_toolbox_unit.h"
#include "unicode_decode_unit.h"
#include "unicode_encode_unit.h"
#include "unicode_util_unit.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace {

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

std::span<const std::uint8_t> BytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Valid UTF-8 passes the UTF-8 decoder unchanged.
bool IsValidUtf8(const std::string& text) {
    return BytesToText(BytesOf(text), kCodePageUtf8) == text;
}

// Int16FromBytes gives the two bytes as one unsigned 16-bit value; the cast to std::int16_t makes
// it signed, so the fuzzer reaches negative indices and counts as well (0xFF, 0xFE gives -2).
std::ptrdiff_t SignedFrom(std::uint8_t high, std::uint8_t low) {
    return static_cast<std::int16_t>(Int16FromBytes(high, low));
}

void CheckDecoders(std::span<const std::uint8_t> bytes) {
    // The list includes -1 and 0 beside real code pages. Every decoding must give valid UTF-8,
    // whose upper-casing keeps the byte length and does not change on a second pass.
    for (const int codePage : {-1, 0, 1200, 1201, 1252, 65001, 437}) {
        const std::string text = BytesToText(bytes, codePage);
        Require(IsValidUtf8(text));
        const std::string upper = UpperCaseDE(text);
        Require(upper.size() == text.size() && UpperCaseDE(upper) == upper);
        Require(Utf16ToUtf8(Utf8ToUtf16(text)) == text);
        // For these three code pages, text encoded either way must decode back to itself: with
        // false under the same code page, with true under kCodePageAnsi.
        if (codePage == 1200 || codePage == 1201 || codePage == 65001) {
            Require(BytesToText(*TextToBytes(text, codePage, false), codePage) == text);
            Require(BytesToText(*TextToBytes(text, codePage, true), kCodePageAnsi) == text);
        }
        // Windows-1252 must give back exactly the input bytes, so every byte value decodes to a
        // character that encodes to the same byte.
        if (codePage == 1252) {
            const TBytes encoded = *TextToBytes(text, codePage, false);
            Require(std::ranges::equal(encoded, bytes));
        }
    }
    // The raw bytes may be invalid UTF-8; the UTF-16 round trip and the UTF-8 decoder must treat
    // such sequences the same way.
    const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    Require(Utf16ToUtf8(Utf8ToUtf16(raw)) == BytesToText(bytes, kCodePageUtf8));
    // Encoding arbitrary text with the flag set must not fail for any of these code pages.
    for (const int codePage : {0, 1200, 1201, 1252, 65001}) {
        const std::optional<TBytes> encoded = TextToBytes(raw, codePage, true);
        Require(encoded.has_value());
        Require(IsValidUtf8(BytesToText(*encoded, codePage)));
    }
    // Latin-1 decoding is one character per byte: taking each character's low byte gives the input
    // back.
    Require(TextLowBytes(BytesToLatin1Text(bytes, 0, static_cast<std::ptrdiff_t>(bytes.size()))) ==
            TBytes(bytes.begin(), bytes.end()));
}

void CheckRanges(std::span<const std::uint8_t> bytes) {
    // Bytes 0 to 3 give index and count, byte 4 the code page, bytes 5 to 7 the write test; the
    // text written starts at byte 8.
    if (bytes.size() < 8) {
        return;
    }
    const std::ptrdiff_t index = SignedFrom(bytes[0], bytes[1]);
    const std::ptrdiff_t count = SignedFrom(bytes[2], bytes[3]);
    const auto size = static_cast<std::ptrdiff_t>(bytes.size());
    // For example, with 8 bytes, index 2 and count 3 lie inside, while index 6 and count 3 end at
    // 9 and do not, so the part must be empty.
    const bool inside = index >= 0 && count > 0 && index + count <= size;
    const int codePage = bytes[4] % 2 == 0 ? kCodePageAnsi : kCodePageUtf16LE;
    const std::string part = BytesToTextCP(bytes, index, count, codePage);
    Require(part == (inside ? BytesToText(bytes.subspan(static_cast<std::size_t>(index),
                                                        static_cast<std::size_t>(count)),
                                          codePage)
                            : std::string()));
    const TBytes copy = CopyBytes(bytes, index, count);
    // A negative count allows no bytes at all; a range inside the buffer is copied in full.
    Require(copy.size() <= static_cast<std::size_t>(count < 0 ? 0 : count));
    if (inside) {
        Require(copy.size() == static_cast<std::size_t>(count));
    }
    Require(IsValidUtf8(BytesToLatin1Text(bytes, index, count)));

    // The buffer holds 0 to 63 bytes, and the start position runs from -8 to 247, so writes may
    // begin before the buffer or past its end; the count runs from -128 to 127.
    TBytes buffer(bytes[5] % 64, 0xAA);
    std::ptrdiff_t position = SignedFrom(0, bytes[6]) - 8;
    const std::ptrdiff_t before = position;
    const std::ptrdiff_t putCount = static_cast<std::int8_t>(bytes[7]);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data() + 8), bytes.size() - 8);
    // Empty input writes nothing and leaves the position, wherever it is.
    const auto writtenWithin = [&](std::ptrdiff_t after) {
        return text.empty() ? after == before
                            : after > before && after <= static_cast<std::ptrdiff_t>(buffer.size());
    };
    if (PutAnsiText(text, buffer, position, putCount, 0)) {
        Require(writtenWithin(position));
    } else {
        Require(position == before);
    }
    // PutBytes is checked from the same start position, with the same count, as PutAnsiText.
    position = before;
    if (PutBytes(bytes.subspan(8), buffer, position, putCount, 0)) {
        Require(writtenWithin(position));
    } else {
        Require(position == before);
    }
}

void CheckNumbers(std::span<const std::uint8_t> bytes) {
    // The offset runs up to two past the end, so reads that start at, near or beyond the end are
    // all checked.
    for (std::size_t offset = 0; offset <= bytes.size() + 1; ++offset) {
        const bool fits = offset + 4 <= bytes.size();
        const auto big = Int32FromBytes(bytes, offset);
        const auto little = Int32FromBytes(bytes, offset, TByteOrder::LittleEndian);
        const auto syncsafe = SyncsafeFromBytes(bytes, offset);
        Require(big.has_value() == fits && little.has_value() == fits &&
                syncsafe.has_value() == fits);
        Require(Int16FromBytes(bytes, offset).has_value() == (offset + 2 <= bytes.size()));
        if (fits) {
            // Syncsafe numbers carry 7 bits per byte, 28 in all, so they stay below 1 << 28.
            Require(*big >= 0 && *little >= 0 && *syncsafe >= 0 && *syncsafe < (1 << 28));
            const auto safe = SyncsafeToBytes(static_cast<std::uint32_t>(*syncsafe));
            Require(SyncsafeFromBytes(safe[0], safe[1], safe[2], safe[3]) == *syncsafe);
            const auto be = Int32ToBytesBE(static_cast<std::uint32_t>(*big));
            Require(Int32FromBytes(be[0], be[1], be[2], be[3]) == *big);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    CheckDecoders(bytes);
    CheckRanges(bytes);
    CheckNumbers(bytes);
    return 0;
}
