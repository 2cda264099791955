#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// The counting kernels of the fingerprint comparison: how many positions of two value arrays lie
// within the tolerance of each other. They use the widest vector unit the processor offers and
// give exactly the counts of a plain loop.

// Number of positions i < n with |a[i] - b[i]| <= tolerance. Reads nothing outside a[0..n) and
// b[0..n).
std::size_t CountWithinTolerance(const uint8_t* a, const uint8_t* b, std::size_t n,
                                 uint8_t tolerance);

// Storage scanned by PretestEntries must stay readable this many bytes behind its last value, so
// that the kernels may load whole vectors.
inline constexpr std::size_t kQuickReadPadding = 64;

// The quick copies of a run of candidates that share kind and quick lengths q1 and q2. The first
// kQuickHead values of each p1 lie together in `head`, so that a candidate whose start already
// fails is dropped without reading the rest: entry k's p1 is head[k * HeadWidth() ..] followed
// by tail[k * TailWidth() ..]; its p2 is p2[k * q2 ..].
inline constexpr uint32_t kQuickHead = 32;

struct TQuickEntries {
    const uint8_t* head = nullptr;
    const uint8_t* tail = nullptr;
    const uint8_t* p2 = nullptr;
    uint32_t q1 = 0;
    uint32_t q2 = 0;
    uint32_t count = 0;

    static uint32_t HeadWidth(uint32_t q1) { return std::min(q1, kQuickHead); }
    uint32_t HeadWidth() const { return HeadWidth(q1); }
    uint32_t TailWidth() const { return q1 - HeadWidth(); }
};

// The pre-test without sliding of one own quick copy against such candidates. A candidate passes
// when (c1 * 100 div divisor + c2 * 100 div divisor) >= neededShareSum, with c1 the matches over
// the first n1 values of p1 and c2 those over the first n2 values of p2.
struct TQuickPretest {
    const uint8_t* ownP1 = nullptr; // readable for n1 + kQuickReadPadding bytes
    const uint8_t* ownP2 = nullptr; // readable for n2 + kQuickReadPadding bytes
    uint32_t n1 = 0;                // at most the candidates' q1
    uint32_t n2 = 0;                // at most the candidates' q2
    uint32_t divisor = 1;           // length of the shorter p1
    int64_t neededShareSum = 0;     // twice the required share
    uint8_t tolerance = 0;

    // Fewest p1 matches with which a candidate can still pass (n1 + 1 when none can).
    uint32_t MinMatches1() const;
    // Fewest p2 matches a candidate with c1 p1 matches needs (n2 + 1 when none suffice).
    uint32_t MinMatches2(uint32_t c1) const;
    bool Passes(uint32_t c1, uint32_t c2) const;
};

// Appends the number k of every entry that passes. An entry is dropped as soon as too few
// matches remain possible. All areas must be readable kQuickReadPadding bytes behind their last
// entry.
void PretestEntries(const TQuickPretest& test, const TQuickEntries& entries,
                    std::vector<uint32_t>& passed);

// The same one value at a time, without vector loads: the reference the kernels are checked
// against.
void PretestEntriesPlain(const TQuickPretest& test, const TQuickEntries& entries,
                         std::vector<uint32_t>& passed);

// Name of the kernel in use ("avx2", "sse2" or "scalar"), for benchmark reports.
const char* QuickKernelName();
