// The FLAC header reader over arbitrary bytes, as it meets any file named .flac.
#include "mediainfo_FLAC_unit.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
    RHeaderinf header;
    const bool result = TMediaInfoFLAC::ReadFrameHeaderFLAC(stream, header);
    // Whatever the bytes: the audio start lies inside them, the values fit their bit fields and
    // the playing time is a real duration.
    const RHeaderInfFLAC& flac = header.Flac;
    const auto streamSize = static_cast<std::int64_t>(size);
    if (header.Format != HIF_FLAC || result != (size >= 100) || flac.datapos < 0 ||
        flac.datapos > streamSize || flac.samlingRate < 0 || flac.samlingRate > 0xFFFFF ||
        flac.channels < 0 || flac.channels > 8 || flac.bitsPerSample < 0 ||
        flac.bitsPerSample > 32 || flac.totalNumberOfSamples < 0 ||
        !std::isfinite(header.TimeSec) || header.TimeSec < 0.0 ||
        (!header.FormatReadOk && header.TimeSec != 0.0))
        __builtin_trap();
    return 0;
}
