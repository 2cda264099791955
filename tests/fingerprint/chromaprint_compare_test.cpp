// The second fingerprint's stored form, comparison at the best alignment, score and index terms.
#include "chromaprint_test_support.h"
#include "chromaprint_unit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>

namespace {} // namespace

TEST(ChromaprintBytes, RoundTripAndRefusals) {
    const RChromaprint print = SyntheticChromaprint(1, 300);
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
        ChromaprintToBytes(SyntheticChromaprint(2, kChromaprintMostItems + 1));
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
    EXPECT_TRUE(ChromaprintFromBytes(
        ChromaprintToBytes(SyntheticChromaprint(3, kChromaprintMostItems)), read));
}

TEST(ChromaprintCompare, FindsTheAlignmentAndTellsCopiesFromOthers) {
    const RChromaprint a = SyntheticChromaprint(4, 900);
    // b starts 30 items into a: a[i + 30] is b[i]; then a copy of a with a lead-in of 20 items.
    const RChromaprint b = NoisyChromaprintCopy(a, 0.05, 30, 5);
    RChromaprintMatch match = ChromaprintCompare(a, b);
    EXPECT_EQ(match.offset, 30);
    EXPECT_NEAR(match.bitErrorRate, 0.05, 0.01);
    EXPECT_TRUE(ChromaprintMatches(match));
    EXPECT_NEAR(ChromaprintScore(match), 90, 2);

    RChromaprint leadIn = SyntheticChromaprint(6, 20);
    leadIn.items.insert(leadIn.items.end(), a.items.begin(), a.items.end());
    match = ChromaprintCompare(a, leadIn);
    EXPECT_EQ(match.offset, -20);
    EXPECT_EQ(match.bitErrorRate, 0.0);
    EXPECT_EQ(ChromaprintScore(match), 100);

    const RChromaprintMatch other = ChromaprintCompare(a, SyntheticChromaprint(7, 900));
    EXPECT_FALSE(ChromaprintMatches(other));
    EXPECT_GT(other.bitErrorRate, 0.4);
    EXPECT_EQ(ChromaprintScore({0.5, 0}), 0);

    // A match must hold throughout: an overall rate that is low because one part is equal (a
    // shared intro) is none.
    const struct {
        double rate, worstPart;
        bool matches;
    } decisions[] = {{0.15, 0.21, true}, {0.15, 0.30, false}, {0.23, 0.24, false}};
    for (const auto& decision : decisions)
        EXPECT_EQ(ChromaprintMatches({decision.rate, 0, decision.worstPart}), decision.matches)
            << decision.rate << " with a worst part of " << decision.worstPart;
    RChromaprint sharedIntro = SyntheticChromaprint(10, 900);
    std::copy(a.items.begin(), a.items.begin() + 200, sharedIntro.items.begin());
    const RChromaprintMatch intro = ChromaprintCompare(a, sharedIntro);
    EXPECT_LT(intro.bitErrorRate, 0.40);
    EXPECT_FALSE(ChromaprintMatches(intro));

    // Too little overlap, or items of another algorithm, tell nothing.
    EXPECT_EQ(ChromaprintCompare(a, SyntheticChromaprint(8, 10)).bitErrorRate, 1.0);
    RChromaprint otherAlgorithm = a;
    otherAlgorithm.algorithm = 2;
    EXPECT_FALSE(ChromaprintMatches(ChromaprintCompare(a, otherAlgorithm)));
}

TEST(ChromaprintIndexTerms, SameItemsGiveTheSameTermsWhereverTheyStand) {
    const RChromaprint a = SyntheticChromaprint(9, 900);
    const std::vector<uint32_t> terms = ChromaprintIndexTerms(a);
    EXPECT_GT(terms.size(), 75u); // about one in eight
    EXPECT_LT(terms.size(), 150u);
    EXPECT_TRUE(std::is_sorted(terms.begin(), terms.end()));
    RChromaprint shifted = a;
    shifted.items.erase(shifted.items.begin(), shifted.items.begin() + 100);
    const std::vector<uint32_t> shiftedTerms = ChromaprintIndexTerms(shifted);
    EXPECT_TRUE(
        std::includes(terms.begin(), terms.end(), shiftedTerms.begin(), shiftedTerms.end()));
    EXPECT_LE(ChromaprintIndexTerms(SyntheticChromaprint(10, kChromaprintMostItems)).size(), 512u);
}

TEST(ChromaprintIndexTerms, ALookupsFirstTermsAreHalfChosenByValue) {
    const std::vector<uint32_t> terms = ChromaprintIndexTerms(SyntheticChromaprint(11, 900));
    std::vector<uint32_t> first, rest;
    ChromaprintSplitTerms(terms, first, rest);
    EXPECT_GT(first.size(), terms.size() / 4);
    EXPECT_LT(first.size(), 3 * terms.size() / 4);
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
