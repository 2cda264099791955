// The WAV header reader over arbitrary bytes, as it parses an external decoder's piped output.
#include "mediainfo_WAV_unit.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
    RHeaderinf header;
    const bool result = TMediaInfoWAV::ReadFrameHeaderWAV(stream, header);
    // Whatever the bytes, the results must describe a place inside them and a real duration.
    const auto streamSize = static_cast<std::int64_t>(size);
    if (header.Format != HIF_WAV || header.Wave.datapos < 0 || header.Wave.datapos > streamSize ||
        !std::isfinite(header.TimeSec) || header.TimeSec < 0.0 || (!result && size >= 100))
        __builtin_trap();
    return 0;
}
