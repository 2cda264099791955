#pragma once

#include "afpdecode_unit.h"
#include "fuzz_support.h"

#include <cstddef>

// Finishes what the decoder accumulated and checks the fingerprint that results, if any: both
// arrays of one length and every value within seven bits.
inline void RequireSoundFingerprint(TAFPDecoder& accumulator) {
    accumulator.FinishData();
    RAFP afp;
    try {
        accumulator.CopyDataToAFP(afp);
    } catch (const EAFPDecodeError&) {
        return; // too little audio for a fingerprint
    }
    Require(afp.p1.size() == afp.p2.size());
    for (std::size_t index = 0; index < afp.p1.size(); ++index)
        Require(afp.p1[index] <= 127 && afp.p2[index] <= 127);
}
