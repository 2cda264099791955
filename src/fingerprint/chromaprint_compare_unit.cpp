#include "chromaprint_unit.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace {

constexpr std::size_t kHeaderSize = 5;
// Alignments tried in each direction: about 12 s of items, enough for a copy with a different
// lead-in or a trimmed start.
constexpr std::int32_t kMostOffset = 100;
// Fewer items in common than about 8 s tell nothing about two recordings.
constexpr std::size_t kFewestOverlap = 64;
// The coarse pass compares every kCoarseStride-th item at every alignment; the best few
// alignments are then compared in full. Neighbouring items are alike, so the true alignment is
// among the best of the coarse pass.
constexpr std::size_t kCoarseStride = 4;
constexpr std::size_t kRefined = 3;
// Chosen from measurement (bench/chromaprint_measure: 24 music-like pieces, 6 of them altered 8
// ways, against each other and against 20 short repetitive ones). Noisy, re-encoded, resampled
// and tempo +-1 % copies reached at most 0.155 overall and 0.212 in their worst quarter;
// unrelated pieces no less than 0.244 overall (short pieces that open with the same chord as
// another) and 0.285 in their worst quarter. Tempo +3 % and speed +2 % copies (0.198-0.248) are
// not told apart from those here: the local tempo search finds them. A match must hold in each
// of kParts parts of the overlap, so that a shared intro or sample does not make one.
constexpr double kMatchBitErrorRate = 0.20;
constexpr double kMatchWorstPartRate = 0.25;
constexpr std::size_t kParts = 4;
// The index keeps one item value in kTermBuckets, chosen by a hash of the value, at most
// kMostTerms of them. With one value in eight, every measured copy that matches shares at least
// 7 terms with its original (tempo +1 %; noisy ones 15 and more, re-encoded ones 31 and more;
// bench/chromaprint_measure), unrelated pieces at most 6, which the full comparison then turns
// down. One in four kept twice the rows per title and cost a lookup twice the probes. Databases
// that kept one value in four still answer: the terms asked for now are among those.
constexpr std::uint32_t kTermBuckets = 8;
constexpr std::size_t kMostTerms = 512;
// A lookup asks for one term in kFirstTermShare first.
constexpr std::uint32_t kFirstTermShare = 2;

void PutU32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::uint32_t GetU32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} | (std::uint32_t{bytes[at + 1]} << 8) |
           (std::uint32_t{bytes[at + 2]} << 16) | (std::uint32_t{bytes[at + 3]} << 24);
}

// a[i + offset] against b[i] over their overlap, every stride-th item: differing bits and bits
// compared.
struct TBitCount {
    std::uint64_t differing = 0;
    std::uint64_t compared = 0;
};

// Built twice: with the processor's popcount instruction where it has one (nearly every x86-64
// today; the portable build counts bits in a library call that costs several times as much) and
// without, chosen when the program starts.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("popcnt", "default")))
#endif
TBitCount
CountAt(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
        std::int32_t offset, std::size_t stride, std::size_t part = 0, std::size_t parts = 1) {
    const std::size_t aFirst = offset > 0 ? static_cast<std::size_t>(offset) : 0;
    const std::size_t bFirst = offset < 0 ? static_cast<std::size_t>(-offset) : 0;
    if (aFirst >= a.size() || bFirst >= b.size())
        return {};
    const std::size_t overlap = std::min(a.size() - aFirst, b.size() - bFirst);
    if (overlap < kFewestOverlap)
        return {};
    const std::uint32_t* pa = a.data() + aFirst;
    const std::uint32_t* pb = b.data() + bFirst;
    // Only the part-th of `parts` equal parts of the overlap.
    const std::size_t first = overlap * part / parts;
    const std::size_t end = overlap * (part + 1) / parts;
    TBitCount count;
    for (std::size_t i = first; i < end; i += stride)
        count.differing += static_cast<std::uint64_t>(std::popcount(pa[i] ^ pb[i]));
    count.compared = 32 * ((end - first + stride - 1) / stride);
    return count;
}

double Rate(const TBitCount& count) {
    return count.compared == 0
               ? 1.0
               : static_cast<double>(count.differing) / static_cast<double>(count.compared);
}

// A cheap mixing hash: which values become index terms must not follow the bit patterns of
// the items themselves.
std::uint32_t Mix(std::uint32_t value) {
    value ^= value >> 16;
    value *= 0x7feb352dU;
    value ^= value >> 15;
    value *= 0x846ca68bU;
    value ^= value >> 16;
    return value;
}

} // namespace

std::vector<std::uint8_t> ChromaprintToBytes(const RChromaprint& print) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(kHeaderSize + 4 * print.items.size());
    bytes.push_back(print.algorithm);
    PutU32(bytes, static_cast<std::uint32_t>(print.items.size()));
    for (const std::uint32_t item : print.items)
        PutU32(bytes, item);
    return bytes;
}

bool ChromaprintFromBytes(std::span<const std::uint8_t> bytes, RChromaprint& print) {
    print = RChromaprint();
    if (bytes.size() < kHeaderSize)
        return false;
    const std::uint32_t count = GetU32(bytes, 1);
    if (count == 0 || count > kChromaprintMostItems)
        return false;
    if (bytes.size() != kHeaderSize + 4 * std::size_t{count})
        return false;
    print.algorithm = bytes[0];
    print.items.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        print.items[i] = GetU32(bytes, kHeaderSize + 4 * i);
    return true;
}

RChromaprintMatch ChromaprintCompare(const RChromaprint& a, const RChromaprint& b) {
    RChromaprintMatch best;
    // Items of different algorithms mean different things.
    if (a.algorithm != b.algorithm || a.items.empty() || b.items.empty())
        return best;
    struct TCandidate {
        double rate;
        std::int32_t offset;
    };
    std::vector<TCandidate> coarse;
    coarse.reserve(2 * kMostOffset + 1);
    for (std::int32_t offset = -kMostOffset; offset <= kMostOffset; ++offset) {
        const TBitCount count = CountAt(a.items, b.items, offset, kCoarseStride);
        if (count.compared != 0)
            coarse.push_back({Rate(count), offset});
    }
    const std::size_t refined = std::min(kRefined, coarse.size());
    std::partial_sort(coarse.begin(), coarse.begin() + static_cast<std::ptrdiff_t>(refined),
                      coarse.end(), [](const TCandidate& x, const TCandidate& y) {
                          return x.rate < y.rate || (x.rate == y.rate && x.offset < y.offset);
                      });
    for (std::size_t i = 0; i < refined; ++i) {
        const double rate = Rate(CountAt(a.items, b.items, coarse[i].offset, 1));
        if (rate < best.bitErrorRate) {
            best.bitErrorRate = rate;
            best.offset = coarse[i].offset;
        }
    }
    best.worstPartRate = 0.0;
    for (std::size_t part = 0; part < kParts; ++part)
        best.worstPartRate = std::max(
            best.worstPartRate, Rate(CountAt(a.items, b.items, best.offset, 1, part, kParts)));
    return best;
}

bool ChromaprintMatches(const RChromaprintMatch& match) {
    return match.bitErrorRate <= kMatchBitErrorRate && match.worstPartRate <= kMatchWorstPartRate;
}

std::int32_t ChromaprintScore(const RChromaprintMatch& match) {
    const double score = std::round(100.0 * (1.0 - 2.0 * match.bitErrorRate));
    return static_cast<std::int32_t>(std::clamp(score, 0.0, 100.0));
}

std::vector<std::uint32_t> ChromaprintIndexTerms(const RChromaprint& print) {
    std::vector<std::uint32_t> terms;
    for (const std::uint32_t item : print.items)
        if (Mix(item) % kTermBuckets == 0)
            terms.push_back(item);
    std::sort(terms.begin(), terms.end());
    terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
    // Capped by value, not by position, so that a copy keeps the same subset.
    if (terms.size() > kMostTerms) {
        std::sort(terms.begin(), terms.end(),
                  [](std::uint32_t x, std::uint32_t y) { return Mix(x) < Mix(y); });
        terms.resize(kMostTerms);
        std::sort(terms.begin(), terms.end());
    }
    return terms;
}

void ChromaprintSplitTerms(const std::vector<std::uint32_t>& terms,
                           std::vector<std::uint32_t>& first, std::vector<std::uint32_t>& rest) {
    first.clear();
    rest.clear();
    // Other bits of the hash than those that made the values terms.
    for (const std::uint32_t term : terms)
        (((Mix(term) >> 8) % kFirstTermShare) == 0 ? first : rest).push_back(term);
}
