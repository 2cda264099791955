// The second fingerprint's stored form, comparison at the best alignment, score and index terms.
#include "chromaprint_unit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>

namespace {

RChromaprint RandomPrint(uint32_t seed, std::size_t items) {
    std::mt19937 random(seed);
    RChromaprint print;
    print.algorithm = 1;
    for (std::size_t i = 0; i < items; ++i)
        print.items.push_back(static_cast<uint32_t>(random()));
    return print;
}

} // namespace

TEST(ChromaprintBytes, RoundTripAndRefusals) {
    const RChromaprint print = RandomPrint(1, 300);
    const std::vector<uint8_t> bytes = ChromaprintToBytes(print);
    ASSERT_EQ(bytes.size(), 5u + 4 * 300);
    RChromaprint read;
    ASSERT_TRUE(ChromaprintFromBytes(bytes, read));
    EXPECT_EQ(read, print);

    std::vector<uint8_t> countTooHigh = bytes;
    countTooHigh[1] = static_cast<uint8_t>(countTooHigh[1] + 1);
    std::vector<uint8_t> trailing = bytes;
    trailing.push_back(0);
    const std::vector<uint8_t> tooMany =
        ChromaprintToBytes(RandomPrint(2, kChromaprintMostItems + 1));
    const std::vector<uint8_t> hugeCount = {1, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    const std::vector<uint8_t> none = {1, 0, 0, 0, 0};
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> refused = {
        {"empty", {}},
        {"header cut", {1, 1, 0}},
        {"no items", none},
        {"count too high", countTooHigh},
        {"trailing byte", trailing},
        {"too many items", tooMany},
        {"count beyond 32 bits of items", hugeCount},
    };
    for (const auto& [name, input] : refused) {
        read = print;
        EXPECT_FALSE(ChromaprintFromBytes(input, read)) << name;
        EXPECT_TRUE(read.Empty()) << name;
    }
    EXPECT_TRUE(
        ChromaprintFromBytes(ChromaprintToBytes(RandomPrint(3, kChromaprintMostItems)), read));
}

TEST(ChromaprintCompare, FindsTheAlignmentAndTellsCopiesFromOthers) {
    const RChromaprint a = RandomPrint(4, 900);
    std::mt19937 random(5);
    std::bernoulli_distribution flip(0.05);
    // b starts 30 items into a: a[i + 30] is b[i]; then a copy of a with a lead-in of 20 items.
    RChromaprint b;
    b.algorithm = a.algorithm;
    for (std::size_t i = 30; i < a.items.size(); ++i) {
        uint32_t item = a.items[i];
        for (int bit = 0; bit < 32; ++bit)
            if (flip(random))
                item ^= uint32_t{1} << bit;
        b.items.push_back(item);
    }
    RChromaprintMatch match = ChromaprintCompare(a, b);
    EXPECT_EQ(match.offset, 30);
    EXPECT_NEAR(match.bitErrorRate, 0.05, 0.01);
    EXPECT_TRUE(ChromaprintMatches(match));
    EXPECT_NEAR(ChromaprintScore(match), 90, 2);

    RChromaprint leadIn = RandomPrint(6, 20);
    leadIn.items.insert(leadIn.items.end(), a.items.begin(), a.items.end());
    match = ChromaprintCompare(a, leadIn);
    EXPECT_EQ(match.offset, -20);
    EXPECT_EQ(match.bitErrorRate, 0.0);
    EXPECT_EQ(ChromaprintScore(match), 100);

    const RChromaprintMatch other = ChromaprintCompare(a, RandomPrint(7, 900));
    EXPECT_FALSE(ChromaprintMatches(other));
    EXPECT_GT(other.bitErrorRate, 0.4);
    EXPECT_EQ(ChromaprintScore({0.5, 0}), 0);

    // Too little overlap, or items of another algorithm, tell nothing.
    EXPECT_EQ(ChromaprintCompare(a, RandomPrint(8, 10)).bitErrorRate, 1.0);
    RChromaprint otherAlgorithm = a;
    otherAlgorithm.algorithm = 2;
    EXPECT_FALSE(ChromaprintMatches(ChromaprintCompare(a, otherAlgorithm)));
}

TEST(ChromaprintIndexTerms, SameItemsGiveTheSameTermsWhereverTheyStand) {
    const RChromaprint a = RandomPrint(9, 900);
    const std::vector<uint32_t> terms = ChromaprintIndexTerms(a);
    EXPECT_GT(terms.size(), 150u); // about one in four
    EXPECT_LT(terms.size(), 300u);
    EXPECT_TRUE(std::is_sorted(terms.begin(), terms.end()));
    RChromaprint shifted = a;
    shifted.items.erase(shifted.items.begin(), shifted.items.begin() + 100);
    const std::vector<uint32_t> shiftedTerms = ChromaprintIndexTerms(shifted);
    EXPECT_TRUE(
        std::includes(terms.begin(), terms.end(), shiftedTerms.begin(), shiftedTerms.end()));
    EXPECT_LE(ChromaprintIndexTerms(RandomPrint(10, kChromaprintMostItems)).size(), 512u);
}

TEST(ChromaprintIndexTerms, ALookupsFirstTermsAreAQuarterChosenByValue) {
    const std::vector<uint32_t> terms = ChromaprintIndexTerms(RandomPrint(11, 900));
    std::vector<uint32_t> first, rest;
    ChromaprintSplitTerms(terms, first, rest);
    EXPECT_GT(first.size(), terms.size() / 8);
    EXPECT_LT(first.size(), terms.size() / 2);
    EXPECT_TRUE(std::is_sorted(first.begin(), first.end()));
    EXPECT_TRUE(std::is_sorted(rest.begin(), rest.end()));
    std::vector<uint32_t> both;
    std::merge(first.begin(), first.end(), rest.begin(), rest.end(), std::back_inserter(both));
    EXPECT_EQ(both, terms); // every term asked exactly once
    // A term lands in the same part whatever print it comes from, so that the first terms of a
    // copy meet the first terms of its original.
    std::vector<uint32_t> one, others;
    for (const uint32_t term : first) {
        ChromaprintSplitTerms({term}, one, others);
        EXPECT_EQ(one.size(), 1u);
    }
}
