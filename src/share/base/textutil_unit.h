#pragma once

#include <string>
#include <string_view>

// Small text helpers the engine shares. Texts are UTF-8: the helpers touch only ASCII bytes, so a
// multi-byte character is never split or changed.

// The text without the spaces and control characters (bytes up to 0x20) at either end.
std::string TrimSpaceAndControls(std::string_view text);

// The text without the ASCII white space (space, TAB, CR, LF, VT, FF) at either end; other control
// characters stay. For configuration values and texts from the wire.
std::string TrimWhitespace(std::string_view text);

// The text without the spaces and tabs at either end (the optional white space around an HTTP
// header value or parameter); a view into text.
std::string_view TrimBlanks(std::string_view text);

// ASCII letters in upper / lower case; every other byte as it was.
std::string AsciiUpper(std::string text);
std::string AsciiLower(std::string text);

// value in fixed notation with decimals places behind decimalSeparator, padded with spaces on the
// left to width. Independent of the C library's locale, which a Qt program takes from the
// environment (printf would write "1,5" there, whatever separator the text asks for).
std::string FixedDecimal(double value, int decimals, char decimalSeparator, int width = 0);

// True when the bytes are well-formed UTF-8: no stray or truncated sequences, overlong forms,
// surrogates or code points beyond U+10FFFF.
bool IsValidUtf8(std::string_view text);

// The longest start of text of at most maxBytes bytes that cuts no UTF-8 character (file names
// shortened to the file system's limit).
std::string Utf8Prefix(std::string_view text, std::size_t maxBytes);
