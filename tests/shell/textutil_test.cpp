#include "textutil_unit.h"

#include <gtest/gtest.h>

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
        {"\xC3\x28", false}, // continuation missing
    };
    for (const TCase& c : cases)
        EXPECT_EQ(IsValidUtf8(c.text), c.valid) << testing::PrintToString(c.text);
}
