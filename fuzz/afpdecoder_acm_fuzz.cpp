// The compressed-audio decoder over arbitrary bytes, with input chunks of 700 bytes so that chunk
// borders fall inside small inputs: the bytes as an MP3 (libmpg123's feed API), and as a WAV
// (libsndfile's virtual I/O, or libmpg123 when the header says MPEG layer 3).
#include "afpdecoder_acm_unit.h"
#include "mediainfo_WAV_unit.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <sstream>
#include <string>

namespace {
struct TCountingSink {
    std::int64_t samples = 0;
    void operator()(int16_t, int32_t samplespersec) {
        if (samplespersec <= 0)
            __builtin_trap(); // the codecs report real rates
        ++samples;
    }
};

void Decode(TAFPDecoder_acm& decoder, std::span<const std::uint8_t> bytes, const std::string& name,
            const RHeaderinf& header) {
    TCountingSink sink;
    std::string error;
    try {
        decoder.acmdodecode(bytes, name, header, sink, error);
    } catch (const EAFPDecodeError&) {
        // opening failed: a reported error, not a fault
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TAFPDecoder_acm decoder(700);
    const std::span<const std::uint8_t> bytes(data, size);
    Decode(decoder, bytes, "fuzz.mp3", RHeaderinf{});

    RHeaderinf header;
    std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
    TMediaInfoWAV::ReadFrameHeaderWAV(stream, header);
    Decode(decoder, bytes, "fuzz.wav", header);
    return 0;
}
