#pragma once

#include "afpcachebin_unit.h"
#include "test_support.h"

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

// Fingerprints and cache records for the tests of the cache files, the comparison table and its
// search.

inline RAFP MakeAfp(char16_t typ, std::vector<uint8_t> p1, std::vector<uint8_t> p2) {
    RAFP afp;
    afp.typ = typ;
    afp.p1 = std::move(p1);
    afp.p2 = std::move(p2);
    afp.loaded = true;
    return afp;
}

// A cache record as the service writes it: afptoafpcacheentry with the identifier filled in.
inline std::vector<uint8_t> CacheRecord(const RAFP& afp, const std::string& identifier,
                                        char16_t revision = u'6') {
    std::vector<uint8_t> record;
    TAfpCacheBin::afptoafpcacheentry(revision, afp, record);
    for (std::size_t i = 0; i < identifier.size() && i < kAfpIdentifierLength; ++i)
        record[4 + i] = static_cast<uint8_t>(identifier[i]);
    return record;
}

// A 30-character identifier made of a number.
inline std::string Identifier(int64_t number) {
    std::string text = std::to_string(number);
    return std::string(kAfpIdentifierLength - text.size(), 'G') + text;
}

inline void AppendBytes(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
}

// Level values that wander like the loudness of music: slow steps every few values plus a little
// noise, so that unrelated fingerprints rarely agree.
inline std::vector<uint8_t> WanderingValues(std::mt19937& random, std::size_t n, int low = 0,
                                            int high = 127) {
    std::vector<uint8_t> values(n);
    int level = std::uniform_int_distribution<int>(low, high)(random);
    std::uniform_int_distribution<int> step(-30, 30);
    std::uniform_int_distribution<int> noise(-6, 6);
    for (std::size_t i = 0; i < n; ++i) {
        if (i % 8 == 0)
            level = std::clamp(level + step(random), low, high);
        values[i] = static_cast<uint8_t>(std::clamp(level + noise(random), low, high));
    }
    return values;
}
