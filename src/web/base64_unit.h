#pragma once

#include <cstdint>
#include <span>
#include <string>

// Base64 with the standard alphabet and "=" padding, broken into lines of 76 characters that are
// separated by CR LF (no line break after the last line). This is how a contributed fingerprint
// travels in the AFPPART element of the web API.
inline constexpr std::size_t kBase64LineLength = 76;

std::string Base64Encode(std::span<const uint8_t> bytes);
