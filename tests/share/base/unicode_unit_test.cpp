/*
 * Exercises the conversions between raw bytes and UTF-8 strings. BytesToText and its range forms
 * decode bytes in a numbered code page, TextToBytes encodes them back, and helpers copy, join and
 * write bytes into fixed buffers. The round-trip tests feed the output of one direction into the
 * other, so the two directions must agree. Expectations are compared as hex dumps made by Hex, so
 * a failure shows every byte, including NULs and broken UTF-8. The code pages follow the tables'
 * labels: 1200 and 1201 for UTF-16 little and big endian, 65001 for UTF-8 and 1252 for single-byte
 * ANSI, while 0 and -1 pick the encoding from a byte order mark.
 */
#include "unicode_decode_unit.h"
#include "unicode_encode_unit.h"
#include "unicode_util_unit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Writes each byte as two uppercase hex digits and a space, so {0x41, 0x00} gives "41 00 " and an
// empty span gives "". The digits buffer holds the two digits, the space and the NUL that snprintf
// adds.
std::string Hex(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (const std::uint8_t byte : bytes) {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02X ", byte);
        text += digits;
    }
    return text;
}

// Reads the chars as unsigned bytes, so 0xC3 prints as C3 and not as a sign-extended value. The
// view's size bounds the dump, so embedded NULs are shown.
std::string Hex(std::string_view text) {
    return Hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Texts that every Unicode code page must carry unchanged.
const std::string kRoundTripTexts[] = {
    "A",
    "Hello, World",
    "äöüßÄÖÜ",
    "€ Š ‚ … Ÿ",
    "Ā 中文 😀 \U0010FFFF",
    std::string("with\0zero", 9),
    "\uFEFFleading mark kept as a character",
};

// With code page 0 or -1, a whole UTF-8 or UTF-16 mark chooses the decoding and is dropped. A
// partial mark, or no mark, falls back to ANSI. With an explicit code page the mark stays as text:
// U+FEFF, or ï»¿ under 1252. In UTF-16 each leftover odd byte and each unpaired surrogate becomes
// one U+FFFD. In UTF-8 the overlong, surrogate and above-U+10FFFF rows yield one U+FFFD per byte.
// Unknown pages such as 437 give an empty string.
TEST(UnicodeDecode, BytesToText) {
    struct Case {
        const char* what;
        TBytes bytes;
        int codePage;
        std::string expected;
    };
    const Case cases[] = {
        {"empty", {}, 0, ""},
        {"empty utf-16", {}, 1200, ""},
        {"ansi ascii", {0x41, 0x62}, 0, "Ab"},
        {"ansi umlauts", {0xE4, 0xF6, 0xFC, 0xDF, 0xC4, 0xD6, 0xDC}, 1252, "äöüßÄÖÜ"},
        {"ansi 0x80-0x9F", {0x80, 0x8A, 0x82, 0x85, 0x9F, 0x9E}, 1252, "€Š‚…Ÿž"},
        {"ansi undefined bytes",
         {0x81, 0x8D, 0x8F, 0x90, 0x9D},
         1252,
         "\u0081\u008D\u008F\u0090\u009D"},
        {"ansi keeps zero bytes", {0x41, 0x00, 0x42}, 1252, std::string("A\0B", 3)},
        {"cp 0: utf-8 mark", {0xEF, 0xBB, 0xBF, 0x41}, 0, "A"},
        {"cp 1252: utf-8 mark is text", {0xEF, 0xBB, 0xBF, 0x41}, 1252, "ï»¿A"},
        {"cp 0: utf-16le mark", {0xFF, 0xFE, 0x41, 0x00}, 0, "A"},
        {"cp 0: utf-16be mark", {0xFE, 0xFF, 0x00, 0x41}, 0, "A"},
        {"cp -1 looks for a mark too", {0xFE, 0xFF, 0x00, 0xE4}, -1, "ä"},
        {"cp 0: mark only", {0xFF, 0xFE}, 0, ""},
        {"cp 0: partial utf-8 mark is ansi", {0xEF, 0xBB}, 0, "ï»"},
        {"cp 0: no mark is ansi", {0xE4, 0x80}, 0, "ä€"},
        {"cp 0: utf-8 after mark", {0xEF, 0xBB, 0xBF, 0xC3, 0xA4}, 0, "ä"},
        {"utf-16le", {0x41, 0x00, 0xE4, 0x00, 0xAC, 0x20}, 1200, "Aä€"},
        {"utf-16le mark is text", {0xFF, 0xFE, 0x41, 0x00}, 1200, "\uFEFFA"},
        {"utf-16be", {0x00, 0x41, 0x00, 0xDF}, 1201, "Aß"},
        {"utf-16le pair", {0x3D, 0xD8, 0x00, 0xDE}, 1200, "😀"},
        {"utf-16be pair", {0xD8, 0x3D, 0xDE, 0x00}, 1201, "😀"},
        {"utf-16 odd byte count", {0x41, 0x00, 0x42}, 1200, "A\uFFFD"},
        {"utf-16 single byte", {0x41}, 1201, "\uFFFD"},
        {"cp 0: odd utf-16 after mark", {0xFF, 0xFE, 0x41, 0x00, 0x42}, 0, "A\uFFFD"},
        {"utf-16 lone high surrogate", {0x3D, 0xD8, 0x41, 0x00}, 1200, "\uFFFDA"},
        {"utf-16 high surrogate at end", {0x41, 0x00, 0x3D, 0xD8}, 1200, "A\uFFFD"},
        {"utf-16 lone low surrogate", {0x00, 0xDE, 0x3D, 0xD8, 0x00, 0xDE}, 1200, "\uFFFD😀"},
        {"utf-8", {0x61, 0xC3, 0xA4, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80}, 65001, "aä€😀"},
        {"utf-8 mark is text", {0xEF, 0xBB, 0xBF, 0x41}, 65001, "\uFEFFA"},
        {"utf-8 stray continuation", {0x41, 0x80, 0x42}, 65001, "A\uFFFDB"},
        {"utf-8 broken sequence", {0xC3, 0x28}, 65001, "\uFFFD("},
        {"utf-8 truncated at end", {0x41, 0xF0, 0x9F, 0x98}, 65001, "A\uFFFD"},
        {"utf-8 overlong", {0xC0, 0xAF, 0xE0, 0x80, 0xAF}, 65001, "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"utf-8 surrogate", {0xED, 0xA0, 0x80}, 65001, "\uFFFD\uFFFD\uFFFD"},
        {"utf-8 above U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, 65001, "\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"utf-8 ansi byte", {0x4D, 0xFC, 0x6C}, 65001, "M\uFFFDl"},
        {"unknown code page", {0x41}, 437, ""},
        {"unknown code page 28591", {0x41}, 28591, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Comparing hex dumps instead of strings makes a failure print U+FFFD as EF BF BD and a
        // lost NUL as a missing 00.
        EXPECT_EQ(Hex(BytesToText(c.bytes, c.codePage)), Hex(c.expected));
    }
}

// Decodes only bytes[index, index + count). A negative start, a zero or negative count, or a range
// running past the eight bytes gives "" and not a shortened result, unlike BytesToLatin1Text and
// CopyBytes, which cut at the end. For example, 6 + 3 needs bytes 6 to 8 and is refused. The
// PTRDIFF_MAX row, where index + count overflows the type, also expects "".
TEST(UnicodeDecode, BytesToTextCPTakesOnlyWholeRanges) {
    const TBytes bytes{0x54, 0x41, 0x47, 0xFF, 0xFE, 0x41, 0x00, 0xE4};
    struct Case {
        std::ptrdiff_t index;
        std::ptrdiff_t count;
        int codePage;
        std::string expected;
    };
    // Bytes 3 to 6 are FF FE 41 00. Under detection they are a UTF-16LE mark plus 'A'. Under 1252
    // they are ÿ, þ, A and a NUL, which is six UTF-8 bytes because ÿ and þ take two each.
    const Case cases[] = {
        {0, 3, 0, "TAG"},
        {3, 4, 0, "A"}, // a field of its own may start with a mark
        {3, 4, 1252, std::string("ÿþA\0", 6)},
        {7, 1, 0, "ä"},
        {0, 8, 1252, std::string("TAGÿþA\0ä", 11)},
        {-1, 3, 0, ""},
        {0, 0, 0, ""},
        {0, -5, 0, ""},
        {6, 3, 0, ""}, // runs past the end
        {8, 1, 0, ""},
        {9, 1, 0, ""},
        {0, 3, 437, ""},
        {PTRDIFF_MAX, PTRDIFF_MAX, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << "+" << c.count << " cp " << c.codePage);
        EXPECT_EQ(Hex(BytesToTextCP(bytes, c.index, c.count, c.codePage)), Hex(c.expected));
    }
}

// Maps each byte to the code point of the same value: 0x80 becomes U+0080, not € as with 1252. NUL
// is kept, and a count past the end is clamped, so index 3 with count 100 yields the last two
// bytes. A bad start or a zero count gives "".
TEST(UnicodeDecode, BytesToLatin1Text) {
    const TBytes bytes{0x41, 0xE4, 0x80, 0xFF, 0x00};
    EXPECT_EQ(BytesToLatin1Text(bytes, 0, 5), std::string("Aä\u0080ÿ\0", 8));
    EXPECT_EQ(BytesToLatin1Text(bytes, 1, 2), "ä\u0080");
    EXPECT_EQ(BytesToLatin1Text(bytes, 3, 100), std::string("ÿ\0", 3)); // cut at the end
    EXPECT_EQ(BytesToLatin1Text(bytes, 5, 1), "");
    EXPECT_EQ(BytesToLatin1Text(bytes, -1, 2), "");
    EXPECT_EQ(BytesToLatin1Text(bytes, 0, 0), "");
    EXPECT_EQ(BytesToLatin1Text(bytes, PTRDIFF_MAX, PTRDIFF_MAX), "");
}

// A mark is written only for UTF-8 and UTF-16, and only for non-empty text. Each character that
// 1252 lacks becomes one '?' (0x3F): Ā, 中, the emoji and U+0080 alike. U+0081 and U+009D map back
// to their own bytes. Broken UTF-8 becomes '?' in ANSI and U+FFFD in the Unicode pages: FF FD in
// big endian, EF BF BD in UTF-8.
TEST(UnicodeEncode, TextToBytes) {
    struct Case {
        const char* what;
        std::string text;
        int codePage;
        bool withBOM;
        TBytes expected;
    };
    const Case cases[] = {
        {"empty ansi", "", 0, false, {}},
        {"empty utf-16 has no mark", "", 1200, true, {}},
        {"empty utf-8 has no mark", "", 65001, true, {}},
        {"ansi", "Ab", 0, false, {0x41, 0x62}},
        {"ansi has no mark", "A", 1252, true, {0x41}},
        {"ansi umlauts", "äöüßÄÖÜ", 0, false, {0xE4, 0xF6, 0xFC, 0xDF, 0xC4, 0xD6, 0xDC}},
        {"ansi 0x80-0x9F", "€Š‚…Ÿž", 1252, false, {0x80, 0x8A, 0x82, 0x85, 0x9F, 0x9E}},
        {"ansi undefined bytes", "\u0081\u009D", 1252, false, {0x81, 0x9D}},
        {"ansi lacks these", "Ā中😀\u0080x", 1252, false, {0x3F, 0x3F, 0x3F, 0x3F, 0x78}},
        {"ansi broken utf-8", "\xC3(", 1252, false, {0x3F, 0x28}},
        {"ansi keeps zero", std::string("A\0B", 3), 1252, false, {0x41, 0x00, 0x42}},
        {"utf-16le", "Aä€", 1200, false, {0x41, 0x00, 0xE4, 0x00, 0xAC, 0x20}},
        {"utf-16le mark", "A", 1200, true, {0xFF, 0xFE, 0x41, 0x00}},
        {"utf-16be mark", "A", 1201, true, {0xFE, 0xFF, 0x00, 0x41}},
        {"utf-16le pair", "😀", 1200, false, {0x3D, 0xD8, 0x00, 0xDE}},
        {"utf-16be pair", "😀", 1201, false, {0xD8, 0x3D, 0xDE, 0x00}},
        {"utf-16 broken utf-8", "\xFF", 1201, false, {0xFF, 0xFD}},
        {"utf-8", "aä", 65001, false, {0x61, 0xC3, 0xA4}},
        {"utf-8 mark", "A", 65001, true, {0xEF, 0xBB, 0xBF, 0x41}},
        {"utf-8 broken", "A\xE2\x82", 65001, false, {0x41, 0xEF, 0xBF, 0xBD}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<TBytes> bytes = TextToBytes(c.text, c.codePage, c.withBOM);
        // ASSERT_TRUE ends the test before *bytes could dereference an empty optional.
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(Hex(*bytes), Hex(c.expected));
    }
    // Encoding accepts fewer code pages than decoding: -1, which BytesToText takes as mark
    // detection, is refused here, as are 1, 437, 1250 and 28591.
    for (const int unknown : {-1, 1, 437, 1250, 28591}) {
        SCOPED_TRACE(unknown);
        EXPECT_FALSE(TextToBytes("A", unknown, false).has_value());
    }
}

// Every text must come back byte for byte from each Unicode page, including the embedded NUL,
// U+10FFFF and a leading U+FEFF. That leading U+FEFF survives the markless pass because an
// explicit code page keeps a mark as text.
TEST(UnicodeRoundTrip, UnicodeCodePagesAreLossless) {
    for (const std::string& text : kRoundTripTexts) {
        for (const int codePage : {1200, 1201, 65001}) {
            SCOPED_TRACE(testing::Message() << Hex(text) << " cp " << codePage);
            EXPECT_EQ(BytesToText(*TextToBytes(text, codePage, false), codePage), text);
            // The mark lets the ANSI default find the encoding again.
            EXPECT_EQ(BytesToText(*TextToBytes(text, codePage, true), kCodePageAnsi), text);
        }
        // The UTF-16 round trip must also keep surrogate pairs and NULs for well-formed input.
        EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text);
    }
}

// The two single-byte mappings must be inverses on all 256 byte values, including the ones 1252
// leaves undefined. The filled buffer must then survive both the 1252 path and the Latin-1 path
// unchanged.
TEST(UnicodeRoundTrip, EveryAnsiByteSurvives) {
    TBytes all(256);
    for (int byte = 0; byte < 256; ++byte) {
        // The buffer is filled inside the same loop, so after it ends `all` holds 0 to 255 in
        // order.
        all[static_cast<std::size_t>(byte)] = static_cast<std::uint8_t>(byte);
        const auto codePoint = Windows1252ToCodePoint(static_cast<std::uint8_t>(byte));
        EXPECT_EQ(CodePointToWindows1252(codePoint), byte);
    }
    EXPECT_EQ(*TextToBytes(BytesToText(all, 1252), 1252, false), all);
    // Keeping the low byte of each UTF-16 unit undoes the Latin-1 mapping exactly, because each
    // byte became a code point below U+0100.
    EXPECT_EQ(TextLowBytes(BytesToLatin1Text(all, 0, 256)), all);
}

// A lone lead byte C3 becomes one U+FFFD and the following "(" is kept. The truncated F0 9F at the
// end becomes a single U+FFFD. In the reverse direction, the unpaired high surrogate and the stray
// low one each become U+FFFD around 'A'.
TEST(UnicodeUtil, Utf16CodeUnits) {
    EXPECT_EQ(Utf8ToUtf16("Aä€😀"), (std::u16string{u'A', 0x00E4, 0x20AC, 0xD83D, 0xDE00}));
    EXPECT_EQ(Utf8ToUtf16("\xC3(\xF0\x9F"), u"\uFFFD(\uFFFD");
    EXPECT_EQ(Utf8ToUtf16(""), u"");
    EXPECT_EQ(Utf16ToUtf8(std::u16string{0xD83D, u'A', 0xDE00}), "\uFFFDA\uFFFD");
    EXPECT_EQ(Utf16ToUtf8(std::u16string{u'A', 0xD83D}), "A\uFFFD");
}

// Only a to z and ä ö ü are raised, so ß, é, à and œ stay. Bytes that do not form a complete
// character are copied unchanged and do not stop the scan, which is why the C3 A4 after a lone E2
// still becomes C3 84.
TEST(UnicodeUtil, UpperCaseDE) {
    const std::pair<std::string, std::string> cases[] = {
        {"müller", "MÜLLER"},
        {"straße", "STRAßE"},
        {"äöü ÄÖÜ", "ÄÖÜ ÄÖÜ"},
        {"abc xyz 09", "ABC XYZ 09"},
        {"café à œ", "CAFé à œ"}, // only a-z and ä ö ü change
        {"", ""},
        {"\xC3", "\xC3"},                 // a broken lead byte at the end stays
        {"\xE2\xC3\xA4", "\xE2\xC3\x84"}, // ä behind a broken byte is still ä
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(UpperCaseDE(text), expected);
    }
}

// Gives one byte per UTF-16 code unit, keeping its low 8 bits. € (U+20AC) gives AC, Ā (U+0100)
// gives 00, and the emoji's units D83D and DE00 give 3D and 00.
TEST(UnicodeUtil, TextLowBytes) {
    EXPECT_EQ(Hex(TextLowBytes("QUELMOR¡3¡")), "51 55 45 4C 4D 4F 52 A1 33 A1 ");
    EXPECT_EQ(Hex(TextLowBytes("€Ā")), "AC 00 ");
    EXPECT_EQ(Hex(TextLowBytes("😀")), "3D 00 "); // one byte per UTF-16 code unit
    EXPECT_TRUE(TextLowBytes("").empty());
}

// CopyBytes clamps the same way as BytesToLatin1Text: a start past the end, a negative start, a
// zero count or a PTRDIFF_MAX range give an empty vector. AddByte and ConcatBytes return vectors
// with the byte or the second vector placed as asked.
TEST(UnicodeUtil, CopyConcatAddByte) {
    const TBytes bytes{1, 2, 3, 4};
    EXPECT_EQ(CopyBytes(bytes, 1, 2), (TBytes{2, 3}));
    EXPECT_EQ(CopyBytes(bytes, 2, 10), (TBytes{3, 4})); // cut at the end
    EXPECT_EQ(CopyBytes(bytes, 4, 1), TBytes{});
    EXPECT_EQ(CopyBytes(bytes, -1, 2), TBytes{});
    EXPECT_EQ(CopyBytes(bytes, 0, 0), TBytes{});
    EXPECT_EQ(CopyBytes(bytes, PTRDIFF_MAX, PTRDIFF_MAX), TBytes{});

    EXPECT_EQ(ConcatBytes(bytes, TBytes{9}), (TBytes{1, 2, 3, 4, 9}));
    EXPECT_EQ(ConcatBytes(TBytes{}, TBytes{}), TBytes{});

    EXPECT_EQ(AddByte(bytes, 0, TBytePosition::Front), (TBytes{0, 1, 2, 3, 4}));
    EXPECT_EQ(AddByte(bytes, 5, TBytePosition::Behind), (TBytes{1, 2, 3, 4, 5}));
    EXPECT_EQ(AddByte(TBytes{}, 7, TBytePosition::Behind), TBytes{7});
}

// Writes the text as ANSI bytes (ü as FC, ß as DF) at position, cut or padded with the fill byte
// to exactly count bytes, then advances position by count. A count of zero or less means the
// text's own length, 3 for "abc". Empty text writes nothing and keeps position. A negative
// position, a position past the buffer, or an end past the buffer fails and touches neither the
// buffer nor position: 35 + 6 = 41 > 40 fails, while 37 + 3 = 40 fits.
TEST(UnicodePut, PutAnsiTextWritesExactlyCountBytes) {
    struct Case {
        const char* what;
        std::string text;
        std::ptrdiff_t position;
        std::ptrdiff_t count;
        bool result;
        std::ptrdiff_t positionAfter;
        std::string bufferAfter; // the buffer starts as 40 dots; '#' is the fill byte
    };
    const std::string dots(40, '.');
    const std::string forty = "0123456789012345678901234567890123456789";
    const Case cases[] = {
        {"cut", forty, 0, 30, true, 30, forty.substr(0, 30) + ".........."},
        {"padded", "abc", 5, 30, true, 35,
         "....."
         "abc" +
             std::string(27, '#') + "....."},
        {"own length", "abc", 2, 0, true, 5, "..abc" + dots.substr(5)},
        {"own length, negative count", "abc", 2, -1, true, 5, "..abc" + dots.substr(5)},
        {"umlauts are one byte each", "Müßig", 0, 6, true, 6, "M\xFC\xDFig#" + dots.substr(6)},
        {"empty text writes nothing", "", 3, 30, true, 3, dots},
        {"negative position", "abc", -1, 3, false, -1, dots},
        {"does not fit", "abc", 35, 6, false, 35, dots},
        {"fits exactly", "abc", 37, 3, true, 40, dots.substr(0, 37) + "abc"},
        {"position beyond buffer", "abc", 41, 0, false, 41, dots},
        {"huge count", "abc", 0, PTRDIFF_MAX, false, 0, dots},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets a fresh buffer of 40 dots, so a failed row can be checked for untouched
        // bytes.
        TBytes buffer(dots.begin(), dots.end());
        std::ptrdiff_t position = c.position;
        EXPECT_EQ(PutAnsiText(c.text, buffer, position, c.count, '#'), c.result);
        EXPECT_EQ(position, c.positionAfter);
        EXPECT_EQ(std::string(buffer.begin(), buffer.end()), c.bufferAfter);
    }
}

// Trace from position 1: C3 A4 is padded with two zeros to 4 bytes, moving position to 5. Then {1,
// 2, 3} is cut to {1, 2}, moving it to 7. The empty vector writes nothing and leaves 7 despite
// count 5. Last, count 0 means two bytes, and 7 + 2 = 9 > 8 fails with position still 7.
TEST(UnicodePut, PutBytesLikePutAnsiTextWithoutConversion) {
    TBytes buffer(8, 0xEE);
    std::ptrdiff_t position = 1;
    EXPECT_TRUE(PutBytes(TBytes{0xC3, 0xA4}, buffer, position, 4, 0));
    EXPECT_TRUE(PutBytes(TBytes{1, 2, 3}, buffer, position, 2, 0));
    EXPECT_TRUE(PutBytes(TBytes{}, buffer, position, 5, 0));
    EXPECT_EQ(position, 7);
    EXPECT_EQ(buffer, (TBytes{0xEE, 0xC3, 0xA4, 0, 0, 1, 2, 0xEE}));
    EXPECT_FALSE(PutBytes(TBytes{9, 9}, buffer, position, 0, 0));
    EXPECT_EQ(position, 7);
}

} // namespace
