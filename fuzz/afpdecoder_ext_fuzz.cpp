// The pipe reader of the external decoder over arbitrary bytes, as a decoder program could print
// them: the WAV header checks, then the PCM sample loop into the fingerprint accumulator.
#include "afp_fuzz_support.h"
#include "afpdecode_unit.h"
#include "afpdecoder_ext_unit.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TAFPDecoder_ext reader; // its 10 MiB buffer is made once
    static TAFPDecoder accumulator;
    accumulator.ResetData(true);
    TAFPSampleSink sampleprocessing(accumulator);
    std::istringstream output(std::string(reinterpret_cast<const char*>(data), size));
    std::string lasterror;
    const bool ok = reader.DecodeWavStream(output, sampleprocessing, lasterror);
    // Failing without a text means that no chunk could be read, so no sample went through.
    Require(ok || !lasterror.empty() || accumulator.AFPDecoderData().afpdatenindex == 0);
    RequireSoundFingerprint(accumulator);
    return 0;
}
