#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Base64 with the standard alphabet and "=" padding, broken into lines of 76 characters that are
// separated by CR LF (no line break after the last line). This is how a contributed fingerprint
// travels in the AFPPART element of the web API.
inline constexpr std::size_t kBase64LineLength = 76;

std::string Base64Encode(std::span<const uint8_t> bytes);

// Strict Base64 (standard alphabet, "=" padding); CR and LF between characters are skipped. False
// for any other character, bad padding or a length that is not a multiple of four.
bool Base64DecodeStrict(std::string_view text, std::vector<uint8_t>& bytes);
