/*
 * Counts the byte positions of two fingerprint arrays that lie within a tolerance, and runs the
 * candidate pre-test, through kernels chosen once per process from the processor's features: AVX2
 * or SSE2 on x86, a plain loop elsewhere. Each vector kernel takes |x - y| as the OR of the two
 * saturating differences, and marks a lane as within tolerance when subtracting the tolerance
 * saturates to zero. The pre-test turns the required share sum into the fewest matches a candidate
 * still needs, then counts p1 head, p1 tail and p2 in that order, dropping a candidate once found
 * plus remaining matches fall short.
 */
#include "afpsearch_unit.h"

#include <bit>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Marks x86 builds; it guards the SSE2 and AVX2 kernels and their choice in ChooseKernels.
#define VEROCANTINE_X86 1
#endif

// Assumes every one of the n2 p2 values matches, so the result is a lower bound that drops
// candidates before p2 is read. Example: divisor 200, neededShareSum 140, n2 100 gives share2 =
// 50, needed = 90 and matches = (18000 + 99) / 100 = 180; indeed 180 * 100 / 200 = 90, while 179
// gives only 89.
uint32_t TQuickPretest::MinMatches1() const {
    // The best the p2 values can add.
    const int64_t share2 = static_cast<int64_t>(n2) * 100 / divisor;
    const int64_t needed = neededShareSum - share2;
    if (needed <= 0)
        return 0;
    // c * 100 div d >= t  <=>  c * 100 >= t * d
    const int64_t matches = (needed * divisor + 99) / 100;
    // Needing more than n1 matches means no candidate can pass; n1 + 1 is the signal the callers
    // test with "> n1".
    return matches > n1 ? n1 + 1 : static_cast<uint32_t>(matches);
}

// The same bound for p2 once c1 is known. The p1 share is floored exactly as Passes floors it, so
// a candidate with MinMatches2(c1) p2 matches passes.
uint32_t TQuickPretest::MinMatches2(uint32_t c1) const {
    const int64_t needed = neededShareSum - static_cast<int64_t>(c1) * 100 / divisor;
    if (needed <= 0)
        return 0;
    const int64_t matches = (needed * divisor + 99) / 100;
    return matches > n2 ? n2 + 1 : static_cast<uint32_t>(matches);
}

// Each share is floored on its own, so two shares of 89.5 add up to 178, not 179.
bool TQuickPretest::Passes(uint32_t c1, uint32_t c2) const {
    return static_cast<int64_t>(c1) * 100 / divisor + static_cast<int64_t>(c2) * 100 / divisor >=
           neededShareSum;
}

namespace {

inline uint32_t AbsDiff(uint8_t a, uint8_t b) {
    return a > b ? static_cast<uint32_t>(a - b) : static_cast<uint32_t>(b - a);
}

// Plain loop, used alone on non-x86 builds and for the values after the last whole vector in
// CountSse2.
std::size_t CountScalar(const uint8_t* a, const uint8_t* b, std::size_t n, uint8_t tolerance) {
    std::size_t matches = 0;
    for (std::size_t i = 0; i < n; ++i)
        matches += AbsDiff(a[i], b[i]) <= tolerance;
    return matches;
}

// The counting steps of the pre-test: add the matches of n values to `matches` and give up
// (false) once, with `later` values still to come after these, fewer than minMatches remain
// possible.

inline bool CountAtLeastScalar(const uint8_t* a, const uint8_t* b, uint32_t n, uint8_t tolerance,
                               uint32_t minMatches, uint32_t later, uint32_t& matches) {
    // matches is not reset, so a tail run continues the count its head run left.
    for (uint32_t i = 0; i < n; ++i) {
        matches += AbsDiff(a[i], b[i]) <= tolerance;
        // Matches so far, plus every value left in this run, plus the `later` values of following
        // runs. Example: minMatches 20, n 32, later 0, with 5 matches after i = 20: 5 + 11 < 20,
        // so it stops.
        if (matches + (n - i - 1) + later < minMatches)
            return false;
    }
    return true;
}

#ifdef VEROCANTINE_X86

// Counts 16 lanes at a time with unaligned loads and leaves the last n mod 16 values to
// CountScalar. Unlike the pre-test kernels, it therefore reads nothing past n.
std::size_t CountSse2(const uint8_t* a, const uint8_t* b, std::size_t n, uint8_t tolerance) {
    const __m128i limit = _mm_set1_epi8(static_cast<char>(tolerance));
    const __m128i zero = _mm_setzero_si128();
    std::size_t matches = 0;
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        // One of the two saturating differences is 0 and the other is |x - y|, so their OR is the
        // distance without widening to 16 bits.
        const __m128i distance = _mm_or_si128(_mm_subs_epu8(x, y), _mm_subs_epu8(y, x));
        // distance - tolerance saturates to 0 exactly when distance <= tolerance; the compare sets
        // those lanes to 0xFF, and movemask collects one bit per lane.
        const __m128i within = _mm_cmpeq_epi8(_mm_subs_epu8(distance, limit), zero);
        matches += static_cast<std::size_t>(
            std::popcount(static_cast<uint32_t>(_mm_movemask_epi8(within))));
    }
    return matches + CountScalar(a + i, b + i, n - i, tolerance);
}

// Whole vectors that may reach past n (the caller guarantees readable padding); lanes past n are
// masked off.
inline bool CountAtLeastSse2(const uint8_t* a, const uint8_t* b, uint32_t n, uint8_t tolerance,
                             uint32_t minMatches, uint32_t later, uint32_t& matches) {
    const __m128i limit = _mm_set1_epi8(static_cast<char>(tolerance));
    const __m128i zero = _mm_setzero_si128();
    // Steps in whole vectors even past n; kQuickReadPadding keeps the bytes after the last value
    // readable.
    for (uint32_t i = 0; i < n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const __m128i distance = _mm_or_si128(_mm_subs_epu8(x, y), _mm_subs_epu8(y, x));
        const __m128i within = _mm_cmpeq_epi8(_mm_subs_epu8(distance, limit), zero);
        uint32_t mask = static_cast<uint32_t>(_mm_movemask_epi8(within));
        // Example: n = 20 gives 16 lanes, then 4; the second mask keeps bits 0..3, since (1 << 4)
        // - 1 = 0xF.
        const uint32_t lanes = std::min<uint32_t>(16, n - i);
        if (lanes < 16)
            mask &= (1u << lanes) - 1;
        matches += static_cast<uint32_t>(std::popcount(mask));
        // n - i - lanes is the number of values of this run after this vector.
        if (matches + (n - i - lanes) + later < minMatches)
            return false;
    }
    return true;
}

// Compiled for AVX2 whatever the build's target flags. It is reached only from PretestAvx2, which
// ChooseKernels picks only after finding AVX2 and POPCNT.
__attribute__((target("avx2,popcnt"))) inline bool
CountAtLeastAvx2(const uint8_t* a, const uint8_t* b, uint32_t n, uint8_t tolerance,
                 uint32_t minMatches, uint32_t later, uint32_t& matches) {
    const __m256i limit = _mm256_set1_epi8(static_cast<char>(tolerance));
    const __m256i zero = _mm256_setzero_si256();
    for (uint32_t i = 0; i < n; i += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
        const __m256i distance = _mm256_or_si256(_mm256_subs_epu8(x, y), _mm256_subs_epu8(y, x));
        const __m256i within = _mm256_cmpeq_epi8(_mm256_subs_epu8(distance, limit), zero);
        uint32_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(within));
        const uint32_t lanes = std::min<uint32_t>(32, n - i);
        // The lanes < 32 test keeps the shift below 32, where 1u << 32 would be undefined.
        if (lanes < 32)
            mask &= (1u << lanes) - 1;
        matches += static_cast<uint32_t>(__builtin_popcount(mask));
        if (matches + (n - i - lanes) + later < minMatches)
            return false;
    }
    return true;
}

#endif

// The scan over the entries, written out once per kernel: a function compiled for AVX2 can only
// inline counting code that is compiled for AVX2 too.
#define VEROCANTINE_PRETEST_LOOP(countAtLeast)                                                     \
    const uint32_t minMatches1 = test.MinMatches1();                                               \
    if (minMatches1 > test.n1)                                                                     \
        return;                                                                                    \
    const uint32_t headWidth = entries.HeadWidth();                                                \
    const uint32_t tailWidth = entries.TailWidth();                                                \
    const uint32_t fromHead = std::min(test.n1, headWidth);                                        \
    const uint32_t fromTail = test.n1 - fromHead;                                                  \
    for (uint32_t k = 0; k < entries.count; ++k) {                                                 \
        uint32_t c1 = 0;                                                                           \
        if (!countAtLeast(test.ownP1, entries.head + std::size_t{k} * headWidth, fromHead,         \
                          test.tolerance, minMatches1, fromTail, c1))                              \
            continue;                                                                              \
        if (fromTail > 0 &&                                                                        \
            !countAtLeast(test.ownP1 + fromHead, entries.tail + std::size_t{k} * tailWidth,        \
                          fromTail, test.tolerance, minMatches1, 0, c1))                           \
            continue;                                                                              \
        const uint32_t minMatches2 = test.MinMatches2(c1);                                         \
        if (minMatches2 > test.n2)                                                                 \
            continue;                                                                              \
        uint32_t c2 = 0;                                                                           \
        if (minMatches2 > 0 && !countAtLeast(test.ownP2, entries.p2 + std::size_t{k} * entries.q2, \
                                             test.n2, test.tolerance, minMatches2, 0, c2))         \
            continue;                                                                              \
        passed.push_back(k);                                                                       \
    }

// The loop's early return leaves passed untouched when MinMatches1 already exceeds n1.
void PretestScalar(const TQuickPretest& test, const TQuickEntries& entries,
                   std::vector<uint32_t>& passed) {
    VEROCANTINE_PRETEST_LOOP(CountAtLeastScalar)
}

#ifdef VEROCANTINE_X86
void PretestSse2(const TQuickPretest& test, const TQuickEntries& entries,
                 std::vector<uint32_t>& passed) {
    VEROCANTINE_PRETEST_LOOP(CountAtLeastSse2)
}

// Two passes per batch: first the heads of all entries in a branch-free loop that keeps the
// survivors, then the rest of the survivors (few) one by one.
__attribute__((target("avx2,popcnt"))) void PretestAvx2(const TQuickPretest& test,
                                                        const TQuickEntries& entries,
                                                        std::vector<uint32_t>& passed) {
    const uint32_t minMatches1 = test.MinMatches1();
    if (minMatches1 > test.n1)
        return;
    const uint32_t headWidth = entries.HeadWidth();
    const uint32_t tailWidth = entries.TailWidth();
    const uint32_t fromHead = std::min(test.n1, headWidth);
    const uint32_t fromTail = test.n1 - fromHead;
    // Lanes beyond fromHead hold the next entry's head or padding. fromHead is at most kQuickHead
    // (32), and 32 takes ~0u because a shift by 32 is undefined.
    const uint32_t headMask = fromHead >= 32 ? ~0u : (1u << fromHead) - 1;
    // Own p1 is loaded once for the whole scan; 32 bytes are readable because ownP1 carries
    // kQuickReadPadding bytes.
    const __m256i own = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(test.ownP1));
    const __m256i limit = _mm256_set1_epi8(static_cast<char>(test.tolerance));
    const __m256i zero = _mm256_setzero_si256();
    constexpr uint32_t kBatch = 128;
    // kBatch bounds the stack arrays. found never exceeds the entry index k within a batch, so
    // every write stays below kBatch.
    uint32_t survivors[kBatch];
    uint32_t headMatches[kBatch];
    for (uint32_t base = 0; base < entries.count; base += kBatch) {
        const uint32_t batch = std::min(kBatch, entries.count - base);
        const uint8_t* head = entries.head + std::size_t{base} * headWidth;
        uint32_t found = 0;
        for (uint32_t k = 0; k < batch; ++k) {
            // Each head is loaded as 32 bytes from its start even when headWidth is smaller;
            // headMask removes what belongs to later entries.
            const __m256i x = _mm256_loadu_si256(
                reinterpret_cast<const __m256i*>(head + std::size_t{k} * headWidth));
            const __m256i distance =
                _mm256_or_si256(_mm256_subs_epu8(x, own), _mm256_subs_epu8(own, x));
            const __m256i within = _mm256_cmpeq_epi8(_mm256_subs_epu8(distance, limit), zero);
            const auto matches = static_cast<uint32_t>(
                __builtin_popcount(static_cast<uint32_t>(_mm256_movemask_epi8(within)) & headMask));
            // Written for every entry but kept only when found advances: a rejected entry's slot
            // is overwritten by the next entry, which avoids a branch.
            survivors[found] = base + k;
            headMatches[found] = matches;
            // The bound of CountAtLeastScalar with nothing left in the head: the head matches plus
            // every tail value must reach minMatches1.
            found += matches + fromTail >= minMatches1;
        }
        for (uint32_t j = 0; j < found; ++j) {
            const uint32_t k = survivors[j];
            uint32_t c1 = headMatches[j];
            // The tail continues from the head count, with later 0 because p2 is judged by
            // MinMatches2.
            if (fromTail > 0 &&
                !CountAtLeastAvx2(test.ownP1 + fromHead, entries.tail + std::size_t{k} * tailWidth,
                                  fromTail, test.tolerance, minMatches1, 0, c1))
                continue;
            const uint32_t minMatches2 = test.MinMatches2(c1);
            if (minMatches2 > test.n2)
                continue;
            uint32_t c2 = 0;
            // minMatches2 == 0 means p1 alone suffices, so p2 is not read.
            if (minMatches2 > 0 &&
                !CountAtLeastAvx2(test.ownP2, entries.p2 + std::size_t{k} * entries.q2, test.n2,
                                  test.tolerance, minMatches2, 0, c2))
                continue;
            passed.push_back(k);
        }
    }
}
#endif

#undef VEROCANTINE_PRETEST_LOOP

// count serves CountWithinTolerance, pretest serves PretestEntries, and name is what
// QuickKernelName reports.
struct TKernels {
    std::size_t (*count)(const uint8_t*, const uint8_t*, std::size_t, uint8_t);
    void (*pretest)(const TQuickPretest&, const TQuickEntries&, std::vector<uint32_t>&);
    const char* name;
};

TKernels ChooseKernels() {
#ifdef VEROCANTINE_X86
    // Fills the processor feature data that __builtin_cpu_supports reads.
    __builtin_cpu_init();
    // The AVX2 pre-test also needs POPCNT because its functions are compiled for both. Counting
    // uses SSE2 at either level.
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt"))
        return {CountSse2, PretestAvx2, "avx2"};
    return {CountSse2, PretestSse2, "sse2"};
#else
    return {CountScalar, PretestScalar, "scalar"};
#endif
}

const TKernels& Kernels() {
    // A function-local static is initialised once, thread-safely, on first use, so the processor
    // is probed once per process.
    static const TKernels kernels = ChooseKernels();
    return kernels;
}

} // namespace

std::size_t CountWithinTolerance(const uint8_t* a, const uint8_t* b, std::size_t n,
                                 uint8_t tolerance) {
    return Kernels().count(a, b, n, tolerance);
}

void PretestEntries(const TQuickPretest& test, const TQuickEntries& entries,
                    std::vector<uint32_t>& passed) {
    Kernels().pretest(test, entries, passed);
}

void PretestEntriesPlain(const TQuickPretest& test, const TQuickEntries& entries,
                         std::vector<uint32_t>& passed) {
    // Always the scalar loop, whatever the processor, so that the vector kernels' results can be
    // compared with it.
    PretestScalar(test, entries, passed);
}

const char* QuickKernelName() {
    return Kernels().name;
}
