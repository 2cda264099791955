#include "textutil_unit.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

// Every kind of ill-formed UTF-8 is refused, its well-formed neighbours at the limits are taken.
TEST(TextUtil, IsValidUtf8) {
    struct TCase {
        std::string text;
        bool valid;
    };
    const TCase cases[] = {
        {"", true},
        {"plain ASCII\t\r\n", true},
        {"K\xC3\xB6ln \xE2\x82\xAC \xF0\x9F\x8E\xB5", true}, // two, three and four bytes
        {"\xEF\xBF\xBD", true},                              // U+FFFD itself
        {"\xED\x9F\xBF", true},                              // U+D7FF, below the surrogates
        {"\xF4\x8F\xBF\xBF", true},                          // U+10FFFF
        {"\x80", false},                                     // stray continuation byte
        {"\xC0\xAF", false},                                 // overlong two bytes
        {"\xC1\xBF", false},
        {"\xE0\x80\xAF", false},     // overlong three bytes
        {"\xF0\x8F\xBF\xBF", false}, // overlong four bytes
        {"\xED\xA0\x80", false},     // surrogate U+D800
        {"\xF4\x90\x80\x80", false}, // beyond U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\xFF", false},
        {"ab\xC3", false}, // truncated at the end
        {"\xE2\x82", false},
        {"\xF0\x9F\x8E", false}, // three of four bytes: as long as U+FFFD, yet broken
        {"\xF0\x9F\x8E!", false},
        {"\xC3\x28", false}, // continuation missing
    };
    for (const TCase& c : cases)
        EXPECT_EQ(IsValidUtf8(c.text), c.valid) << testing::PrintToString(c.text);
}

// A shortened name keeps whole characters: a cut inside one of two, three or four bytes drops
// it, a cut right after it keeps it.
TEST(TextUtil, Utf8PrefixCutsNoCharacter) {
    struct TCase {
        std::string text;
        std::size_t maxBytes;
        std::string prefix;
    };
    const TCase cases[] = {
        {"abc", 5, "abc"},
        {"abc", 3, "abc"},
        {"abc", 0, ""},
        {"a\xC3\xB6", 2, "a"}, // inside two bytes
        {"a\xC3\xB6"
         "b",
         3, "a\xC3\xB6"},                                            // right after them
        {"a\xE2\x82\xAC", 3, "a"},                                   // inside three bytes
        {"\xF0\x9F\x8E\xB5\xF0\x9F\x8E\xB5", 7, "\xF0\x9F\x8E\xB5"}, // inside the second of four
        {"\xF0\x9F\x8E\xB5", 1, ""},
    };
    for (const TCase& c : cases) {
        const std::string prefix = Utf8Prefix(c.text, c.maxBytes);
        EXPECT_EQ(prefix, c.prefix) << testing::PrintToString(c.text) << " " << c.maxBytes;
        EXPECT_TRUE(IsValidUtf8(prefix));
    }
}

// The two trims differ in NUL padding and the other control characters; neither touches the inside
// of a text or a multi-byte character at its ends.
TEST(TextUtil, TrimSets) {
    struct TCase {
        std::string text;
        std::string spaceAndControls;
        std::string whitespace;
    };
    const TCase cases[] = {
        {"", "", ""},
        {" \t\r\n\v\f", "", ""},
        {" a b\t", "a b", "a b"},
        {std::string("Titel\0\0", 7), "Titel", std::string("Titel\0\0", 7)},
        {"\x01x\x1F", "x", "\x01x\x1F"},
        {"\xC3\xA4 \x7F", "\xC3\xA4 \x7F", "\xC3\xA4 \x7F"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(TrimSpaceAndControls(c.text), c.spaceAndControls)
            << testing::PrintToString(c.text);
        EXPECT_EQ(TrimWhitespace(c.text), c.whitespace) << testing::PrintToString(c.text);
    }
}

// Fixed notation with the separator asked for, also where the C library's locale writes a comma
// (as in a Qt program started under a German locale, where printf gives "1,5").
TEST(TextUtil, FixedDecimalIgnoresTheCLocale) {
    struct Case {
        double value;
        int decimals;
        char separator;
        int width;
        const char* text;
    };
    const Case cases[] = {
        {1.25, 2, ',', 0, "1,25"},   {1.25, 2, '.', 0, "1.25"}, {96.4, 0, ',', 3, " 96"},
        {1280.0, 0, ',', 3, "1280"}, {3.25, 2, ',', 3, "3,25"}, {1.0 / 3, 3, ',', 0, "0,333"},
        {1.15, 1, '.', 0, "1.1"},    {0.0, 1, ',', 0, "0,0"},   {1024.0, 2, ',', 0, "1024,00"},
    };
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    for (const char* locale : {"C", "de_DE.UTF-8", "de_DE.utf8"}) {
        const bool set = std::setlocale(LC_NUMERIC, locale) != nullptr;
        for (const Case& c : cases)
            EXPECT_EQ(FixedDecimal(c.value, c.decimals, c.separator, c.width), c.text)
                << locale << (set ? "" : " (not installed)") << " " << c.value;
    }
    std::setlocale(LC_NUMERIC, saved.c_str());
}
