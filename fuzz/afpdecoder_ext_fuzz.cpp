// The pipe reader of the external decoder over arbitrary bytes, as a decoder program could print
// them: the WAV header checks, then the PCM sample loop into the fingerprint accumulator. A pipe
// hands the output over in pieces of any size, so the same bytes go through once in large pieces
// and once in small ones that split the header and the samples anywhere; both must give the same.
#include "afp_fuzz_support.h"
#include "afpdecode_unit.h"
#include "afpdecoder_ext_unit.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {
struct TOutcome {
    bool ok = false;
    std::string lasterror;
    bool fingerprinted = false;
    RAFP afp;
};

TOutcome Finished(TAFPDecoder& accumulator, bool ok, const std::string& lasterror) {
    // Failing without a text means that no chunk could be read, so no sample went through.
    Require(ok || !lasterror.empty() || accumulator.AFPDecoderData().afpdatenindex == 0);
    TOutcome outcome{ok, lasterror, false, {}};
    RequireSoundFingerprint(accumulator);
    try {
        accumulator.CopyDataToAFP(outcome.afp);
        outcome.fingerprinted = true;
    } catch (const EAFPDecodeError&) {
        // too little audio for a fingerprint
    }
    return outcome;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TAFPDecoder_ext reader; // its 10 MiB buffer is made once
    static std::vector<std::uint8_t> pieceBuffer(TAFPDecoder_ext::kPcmBufferSize);
    static TAFPDecoder accumulator;

    accumulator.ResetData(true);
    TOutcome whole;
    {
        TAFPSampleSink sampleprocessing(accumulator);
        std::istringstream output(std::string(reinterpret_cast<const char*>(data), size));
        std::string lasterror;
        const bool ok = reader.DecodeWavStream(output, sampleprocessing, lasterror);
        whole = Finished(accumulator, ok, lasterror);
    }

    // Piece lengths from 1 to 64 bytes, drawn from the input itself so that a run repeats.
    accumulator.ResetData(true);
    TAFPSampleSink sampleprocessing(accumulator);
    TAFPDecoder_ext::TWavStreamFeeder<TAFPSampleSink> feeder(pieceBuffer, sampleprocessing);
    std::uint32_t draw = static_cast<std::uint32_t>(size) * 2654435761u;
    for (std::size_t offset = 0; offset < size;) {
        draw = draw * 1664525u + 1013904223u + data[offset];
        const std::size_t piece = std::min<std::size_t>(1 + (draw >> 26), size - offset);
        if (!feeder.Take(data + offset, piece))
            break;
        offset += piece;
    }
    std::string lasterror;
    const bool ok = feeder.Finish(lasterror);
    const TOutcome pieces = Finished(accumulator, ok, lasterror);

    Require(pieces.ok == whole.ok && pieces.lasterror == whole.lasterror);
    Require(pieces.fingerprinted == whole.fingerprinted);
    Require(pieces.afp.p1 == whole.afp.p1 && pieces.afp.p2 == whole.afp.p2);
    return 0;
}
