// The PCM reader and the fingerprint over arbitrary bytes: the WAV header read from the bytes (as
// the decoder front reads it), or a layout and a data chunk taken from the first bytes so that the
// sample loop also sees channel counts, widths, rates and data lengths no header reader would hand
// it.
#include "afp_fuzz_support.h"
#include "afpdecode_unit.h"
#include "afpdecoder_pcm_unit.h"
#include "mediainfo_WAV_unit.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TAFPDecoder_pcm reader; // its 10 MiB buffer is made once
    static TAFPDecoder accumulator;
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    RHeaderinf header;
    std::istringstream headerStream(bytes);
    if (!TMediaInfoWAV::ReadFrameHeaderWAV(headerStream, header) || !header.FormatReadOk) {
        if (size < 8)
            return 0;
        TWaveFormatEx& format = header.Wave.WaveFormatEx;
        format.nChannels = data[0] % 9;
        format.wBitsPerSample = (data[1] & 1) != 0 ? 8 : (data[1] & 2) != 0 ? 16 : data[1];
        format.nSamplesPerSec = static_cast<std::uint32_t>(data[2]) * (data[3] + 1);
        header.Wave.datapos = 8;
        header.Wave.datasize = static_cast<std::uint32_t>(data[4]) | (data[5] << 8) |
                               (data[6] << 16) | (static_cast<std::uint32_t>(data[7]) << 24);
    }

    accumulator.ResetData(true);
    TAFPSampleSink sampleprocessing(accumulator);
    std::istringstream stream(bytes);
    std::string error;
    reader.pcmdodecode(stream, header, sampleprocessing, error);
    RequireSoundFingerprint(accumulator);
    return 0;
}
