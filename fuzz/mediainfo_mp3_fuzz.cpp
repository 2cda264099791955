// The MPEG frame scanner over arbitrary bytes, as it meets any file named .mp3. The first byte
// chooses the scan mode, the rest is the file.
#include "mediainfo_MP3_unit.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const bool doalwaysframescan = (data[0] & 1) != 0;
    const bool donotframescan = (data[0] & 2) != 0;
    std::istringstream stream(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    const auto fileSize = static_cast<std::int64_t>(size - 1);
    int lastPercent = 0;
    bool badStatus = false;
    const PcbStatus status = [&](const std::string& text) {
        const int percent = std::stoi(text.substr(11));
        badStatus |=
            text.rfind("Framescan: ", 0) != 0 || percent < lastPercent + 5 || percent > 100;
        lastPercent = percent;
    };
    RHeaderinf header;
    const bool result = TMediaInfoMP3::ReadFrameHeaderMP3(stream, doalwaysframescan, donotframescan,
                                                          status, header);
    // Whatever the bytes: a successful scan, a first frame inside the file, counts and a playing
    // time that make sense.
    const RHeaderInfMpeg& mpeg = header.Mpeg;
    const bool noFrames = mpeg.headerreadcount == 0;
    if (!result || !header.FormatReadOk || header.Format != HIF_MPEG || badStatus ||
        (!noFrames && (mpeg.headerposfirst < 0 || mpeg.headerposfirst > fileSize - 4)) ||
        (noFrames && mpeg.headerposfirst != -1) || mpeg.headerreadcount > fileSize ||
        !std::isfinite(header.TimeSec) || header.TimeSec < 0.0 ||
        header.isScan != doalwaysframescan || (noFrames && header.TimeSec != 0.0) ||
        ((header.isVBR || header.isScan) && mpeg.framegr != -1))
        __builtin_trap();
    return 0;
}
