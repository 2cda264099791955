#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// The second fingerprint, beside our own: Chromaprint's sub-fingerprints (one 32-bit value about
// every 0.124 s) of the first two minutes of audible sound. It survives noise and a change of
// sample rate that our own fingerprint does not, and it is what the service's lookup searches.
struct RChromaprint {
    std::vector<std::uint32_t> items;
    std::uint8_t algorithm = 0; // Chromaprint's algorithm id the items were made with

    bool Empty() const { return items.empty(); }
    bool operator==(const RChromaprint&) const = default;
};

// Builds the second fingerprint from the samples a decoder already produces (mono, 16 bit, at
// the file's own rate); no second decode. One per decoder; not thread-safe.
class TChromaprintBuilder {
public:
    // Only the start of a title is fingerprinted.
    static constexpr std::int32_t kSeconds = 120;
    // The sample rates it takes; other audio gets none.
    static constexpr std::int32_t kLowestRate = 4000;
    static constexpr std::int32_t kHighestRate = 384000;

    TChromaprintBuilder();
    ~TChromaprintBuilder();
    TChromaprintBuilder(const TChromaprintBuilder&) = delete;
    TChromaprintBuilder& operator=(const TChromaprintBuilder&) = delete;

    // Begins a new fingerprint of audio at samplespersec (forgetting what came before).
    void Start(std::int32_t samplespersec);
    // Feeds mono samples; what comes after kSeconds is ignored.
    void Feed(const std::int16_t* samples, std::size_t count);
    // The fingerprint of what was fed; false (result empty) when it was too little.
    bool Finish(RChromaprint& result);

private:
    struct TContext;
    std::unique_ptr<TContext> fContext;
};

// The stored and sent form: algorithm (u8), item count (u32 LE), items (u32 LE each).
inline constexpr std::size_t kChromaprintMostItems = 2048;
std::vector<std::uint8_t> ChromaprintToBytes(const RChromaprint& print);
// Takes any bytes; false for anything ChromaprintToBytes would not have made (more than
// kChromaprintMostItems items, a length that does not fit, no items).
bool ChromaprintFromBytes(std::span<const std::uint8_t> bytes, RChromaprint& print);

// How alike two second fingerprints are: the bit error rate (0 equal .. 0.5 unrelated) at the
// best alignment of the two, and that alignment (items b lies behind a). 1.0 when they overlap
// too little to tell. worstPartRate is the rate of the worst quarter of the overlap at that
// alignment: a copy is alike throughout, two pieces that share only an intro are not.
struct RChromaprintMatch {
    double bitErrorRate = 1.0;
    std::int32_t offset = 0;
    double worstPartRate = 1.0;
};
RChromaprintMatch ChromaprintCompare(const RChromaprint& a, const RChromaprint& b);
// Whether a comparison means the same recording.
bool ChromaprintMatches(const RChromaprintMatch& match);
// The score shown to users, 0..100: 100 for equal fingerprints.
std::int32_t ChromaprintScore(const RChromaprintMatch& match);

// The terms under which the service's index finds a fingerprint: a sample of its distinct item
// values chosen by value (so a copy whose items are unchanged yields the same terms), sorted.
std::vector<std::uint32_t> ChromaprintIndexTerms(const RChromaprint& print);
// A lookup asks the index for half of a fingerprint's terms first (chosen by value, so a copy's
// half is the original's) and for the rest only when the first ones found no match: a copy that
// kept enough of its items costs half of the probes, anything else the same as asking for all at
// once. Both parts stay sorted.
void ChromaprintSplitTerms(const std::vector<std::uint32_t>& terms,
                           std::vector<std::uint32_t>& first, std::vector<std::uint32_t>& rest);
