// The compressed-audio decoder over arbitrary bytes, with input chunks of 700 bytes so that chunk
// borders fall inside small inputs: the bytes as an MP3 (libmpg123's feed API), as a WAV
// (libsndfile's virtual I/O, or libmpg123 when the header says MPEG layer 3), and as a FLAC and an
// Ogg file (Vorbis or Opus; libsndfile's virtual I/O). Each decode feeds
// the fingerprint twice, through the sample runs that take mono blocks whole and sample by sample;
// both must close the same windows.
#include "afpdecoder_acm_unit.h"
#include "fuzz_support.h"
#include "mediainfo_WAV_unit.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <sstream>
#include <string>

namespace {
struct TPerSampleSink {
    TAFPDecoder& decoder;
    void operator()(int16_t sample, int32_t samplespersec) {
        Require(samplespersec > 0); // the codecs report real rates
        decoder.Sampleprocessing(sample, samplespersec);
    }
};

template <typename TSink>
void Decode(TAFPDecoder_acm& decoder, std::span<const std::uint8_t> bytes, const std::string& name,
            const RHeaderinf& header, TSink& sink) {
    std::string error;
    try {
        decoder.acmdodecode(bytes, name, header, sink, error);
    } catch (const EAFPDecodeError&) {
        // opening failed: a reported error, not a fault
    }
}

void DecodeTwice(TAFPDecoder_acm& decoder, std::span<const std::uint8_t> bytes,
                 const std::string& name, const RHeaderinf& header) {
    static TAFPDecoder byBlock;
    static TAFPDecoder bySample;
    byBlock.ResetData(true);
    bySample.ResetData(true);
    TAFPSampleSink blockSink(byBlock);
    TPerSampleSink sampleSink{bySample};
    Decode(decoder, bytes, name, header, blockSink);
    Decode(decoder, bytes, name, header, sampleSink);
    const RAFPDecoderData& blocks = byBlock.AFPDecoderData();
    const RAFPDecoderData& samples = bySample.AFPDecoderData();
    Require(blocks.afpdatenindex == samples.afpdatenindex);
    Require(blocks.afpdaten.size() == samples.afpdaten.size());
    for (std::size_t index = 0; index < blocks.afpdaten.size(); ++index) {
        Require(blocks.afpdaten[index].mp == samples.afpdaten[index].mp);
        Require(blocks.afpdaten[index].zc == samples.afpdaten[index].zc);
    }
}
} // namespace

// libsndfile 1.2.0 leaks libvorbis's info block (about 6 KB) when it gives up on the header of a
// damaged Ogg Vorbis stream; the leak is the library's and bounded per file, so it is not reported.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:vorbis_info_init\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TAFPDecoder_acm decoder(700);
    const std::span<const std::uint8_t> bytes(data, size);
    DecodeTwice(decoder, bytes, "fuzz.mp3", RHeaderinf{});

    RHeaderinf header;
    std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
    TMediaInfoWAV::ReadFrameHeaderWAV(stream, header);
    DecodeTwice(decoder, bytes, "fuzz.wav", header);
    DecodeTwice(decoder, bytes, "fuzz.flac", RHeaderinf{});
    DecodeTwice(decoder, bytes, "fuzz.ogg", RHeaderinf{});
    return 0;
}
