#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

// SHA-256 (FIPS 180-4): the digest that proves a file is byte for byte what was recorded.

using RSha256 = std::array<std::uint8_t, 32>;

// The digest of bytes given in pieces of any size.
class TSha256 {
public:
    TSha256();
    void Add(std::span<const std::uint8_t> bytes);
    // The digest of everything added; the object starts anew afterwards.
    RSha256 Digest();

private:
    void Compress(const std::uint8_t* block);

    std::array<std::uint32_t, 8> fState{};
    std::array<std::uint8_t, 64> fBlock{};
    std::size_t fFilled = 0;   // bytes waiting in fBlock
    std::uint64_t fLength = 0; // bytes added in all
};

RSha256 Sha256Of(std::span<const std::uint8_t> bytes);
// 64 lower-case hexadecimal digits.
std::string Sha256Hex(const RSha256& digest);
