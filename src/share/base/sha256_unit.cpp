/*
 * Computes SHA-256 incrementally: Add buffers input into 64-byte blocks and hands each full block
 * to Compress, which folds it into the eight-word state. Digest pads the tail, compresses the last
 * one or two blocks and writes the state out big-endian. The object then resets itself, so one
 * instance can hash several messages in turn. Sha256Of wraps these steps for one buffer, and
 * Sha256Hex turns a digest into text.
 */
#include "sha256_unit.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// One constant per round, added in round t of Compress.
constexpr std::array<std::uint32_t, 64> kRound = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// The state a hash starts from, set by the constructor and again after each Digest.
constexpr std::array<std::uint32_t, 8> kInitial = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

std::uint32_t BigEndian32(const std::uint8_t* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

} // namespace

TSha256::TSha256() : fState(kInitial) {}

// Expands the 16 big-endian words of the block to 64 schedule words, runs 64 rounds on a copy of
// the state, then adds the result into fState word by word, wrapping modulo 2^32.
void TSha256::Compress(const std::uint8_t* block) {
    std::array<std::uint32_t, 64> w{};
    for (int t = 0; t < 16; ++t)
        w[t] = BigEndian32(block + 4 * t);
    for (int t = 16; t < 64; ++t) {
        const std::uint32_t s0 =
            std::rotr(w[t - 15], 7) ^ std::rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
        const std::uint32_t s1 =
            std::rotr(w[t - 2], 17) ^ std::rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    auto [a, b, c, d, e, f, g, h] = fState;
    for (int t = 0; t < 64; ++t) {
        const std::uint32_t sum1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
        const std::uint32_t choose = (e & f) ^ (~e & g);
        const std::uint32_t t1 = h + sum1 + choose + kRound[t] + w[t];
        const std::uint32_t sum0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
        const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const std::uint32_t t2 = sum0 + majority;
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    const std::uint32_t result[] = {a, b, c, d, e, f, g, h};
    for (std::size_t i = 0; i < fState.size(); ++i)
        fState[i] += result[i];
}

// Counts every byte first, for the length Digest appends. With 60 bytes pending and 10 added, 4
// complete the block, which is compressed, and the other 6 are kept with fFilled = 6. Whole blocks
// in the input are compressed in place without copying.
void TSha256::Add(std::span<const std::uint8_t> bytes) {
    fLength += bytes.size();
    std::size_t position = 0;
    if (fFilled > 0) {
        const std::size_t take = std::min(bytes.size(), fBlock.size() - fFilled);
        std::memcpy(fBlock.data() + fFilled, bytes.data(), take);
        fFilled += take;
        position = take;
        if (fFilled < fBlock.size())
            return;
        Compress(fBlock.data());
        fFilled = 0;
    }
    for (; bytes.size() - position >= fBlock.size(); position += fBlock.size())
        Compress(bytes.data() + position);
    fFilled = bytes.size() - position;
    if (fFilled > 0)
        std::memcpy(fBlock.data(), bytes.data() + position, fFilled);
}

RSha256 TSha256::Digest() {
    // The message, a one bit, zeros, and its length in bits as 64 bits, to whole blocks.
    const std::uint64_t bits = fLength * 8;
    // fFilled is at most 63 here, so the marker byte fits. With 55 bytes pending, marker and
    // length fit in one block; with 56 or more the length no longer fits, and a second block of
    // zeros carries it.
    fBlock[fFilled++] = 0x80;
    if (fFilled > 56) {
        std::memset(fBlock.data() + fFilled, 0, fBlock.size() - fFilled);
        Compress(fBlock.data());
        fFilled = 0;
    }
    std::memset(fBlock.data() + fFilled, 0, 56 - fFilled);
    // The bit count is stored most significant byte first.
    for (int i = 0; i < 8; ++i)
        fBlock[56 + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    Compress(fBlock.data());

    RSha256 digest{};
    for (std::size_t i = 0; i < fState.size(); ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<std::uint8_t>(fState[i] >> (24 - 8 * j));
    *this = TSha256();
    return digest;
}

RSha256 Sha256Of(std::span<const std::uint8_t> bytes) {
    TSha256 sha;
    sha.Add(bytes);
    return sha.Digest();
}

std::string Sha256Hex(const RSha256& digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * digest.size());
    for (const std::uint8_t byte : digest) {
        text += kHex[byte >> 4];
        text += kHex[byte & 15];
    }
    return text;
}
