#pragma once

#include "chromaprint_unit.h"

#include <cstddef>
#include <cstdint>
#include <random>

// A second fingerprint of random items: prints of different seeds never match.
inline RChromaprint SyntheticChromaprint(std::uint32_t seed, std::size_t items = 900) {
    std::mt19937 random(seed);
    RChromaprint print;
    print.algorithm = 1;
    for (std::size_t i = 0; i < items; ++i)
        print.items.push_back(static_cast<std::uint32_t>(random()));
    return print;
}

// A copy as noise and a later start make it: about share of the bits flipped, the first shift
// items missing (print's item shift + i is the copy's item i).
inline RChromaprint NoisyChromaprintCopy(const RChromaprint& print, double share, std::size_t shift,
                                         std::uint32_t seed) {
    std::mt19937 random(seed);
    std::bernoulli_distribution flip(share);
    RChromaprint copy;
    copy.algorithm = print.algorithm;
    for (std::size_t i = shift; i < print.items.size(); ++i) {
        std::uint32_t item = print.items[i];
        for (int bit = 0; bit < 32; ++bit)
            if (flip(random))
                item ^= std::uint32_t{1} << bit;
        copy.items.push_back(item);
    }
    return copy;
}
