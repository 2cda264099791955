/*
 * Picks the header reader by the file's extension and counts every read request in a process-wide
 * counter. It also condenses a filled record into a summary that does not depend on the format.
 * Summarize uses a record only when both the reader's result and FormatReadOk are true; otherwise
 * it returns the default summary.
 */
#include "mediainfo_unit.h"

#include "mediaformat_unit.h"
#include "mediainfo_FLAC_unit.h"
#include "mediainfo_MP3_unit.h"
#include "mediainfo_WAV_unit.h"

#include <atomic>
#include <cmath>

namespace {
// Raised once per ReadFrameHeader call before the reader is chosen, so files with unknown
// extensions are counted too.
std::atomic<std::uint64_t> gReads{0};

// Gives 0 for NaN, infinity, negative values and values of 2e9 and above, so the cast to int32
// cannot overflow.
std::int32_t Rounded(double value) {
    return std::isfinite(value) && value >= 0 && value < 2e9
               ? static_cast<std::int32_t>(std::lround(value))
               : 0;
}
} // namespace

std::uint64_t TMediaInfo::Reads() {
    return gReads.load();
}

RMediaSummary TMediaInfo::Summarize(const RHeaderinf& Headerinf, bool read, std::int64_t fileSize) {
    RMediaSummary summary;
    if (!read || !Headerinf.FormatReadOk)
        return summary;
    summary.format = Headerinf.Format;
    // Negative, NaN or infinite lengths become 0, which also skips the FLAC bit rate below.
    summary.seconds =
        std::isfinite(Headerinf.TimeSec) && Headerinf.TimeSec > 0 ? Headerinf.TimeSec : 0.0;
    switch (Headerinf.Format) {
    case HIF_MPEG: {
        const RHeaderInfMpeg& mpeg = Headerinf.Mpeg;
        summary.bitrate = mpeg.bitrate;
        summary.sampleRate = mpeg.samplingrate;
        summary.channels = mpeg.channels;
        summary.vbr = Headerinf.isVBR;
        summary.details = "MPEG " + mpeg.vers + " Layer " + std::to_string(mpeg.layer);
        if (!mpeg.channelmode.empty())
            summary.details += ", " + mpeg.channelmode;
        break;
    }
    case HIF_FLAC: {
        const RHeaderInfFLAC& flac = Headerinf.Flac;
        summary.sampleRate = flac.samlingRate;
        summary.channels = flac.channels;
        summary.bitsPerSample = flac.bitsPerSample;
        // Averages over the bytes behind the metadata only. For example, 30 000 000 bytes with
        // datapos 8 192 over 180 s gives 29 991 808 × 8 / 1000 / 180 ≈ 1333 kbit/s.
        if (summary.seconds > 0 && fileSize > flac.datapos)
            summary.bitrate =
                Rounded(static_cast<double>(fileSize - flac.datapos) * 8 / 1000 / summary.seconds);
        summary.details = "FLAC";
        break;
    }
    case HIF_WAV: {
        const TWaveFormatEx& format = Headerinf.Wave.WaveFormatEx;
        summary.sampleRate = static_cast<std::int32_t>(format.nSamplesPerSec);
        summary.channels = format.nChannels;
        summary.bitsPerSample = format.wBitsPerSample;
        // Bytes per second × 8 / 1000 gives kbit/s: 176 400 gives 1411.2, which rounds to 1411.
        summary.bitrate = Rounded(static_cast<double>(format.nAvgBytesPerSec) * 8 / 1000);
        summary.details = "WAV format " + std::to_string(format.wFormatTag);
        break;
    }
    case HIF_UNKNOWN:
        break;
    }
    return summary;
}

bool TMediaInfo::ReadFrameHeader(const std::string& Filename, bool doalwaysframescan,
                                 bool donotframescan, const PcbStatus& cb_status,
                                 RHeaderinf& Headerinf) {
    // The reset comes first, so an unknown extension or a failed read never leaves a previous
    // file's values in the record.
    Headerinf = RHeaderinf{};
    gReads.fetch_add(1);
    switch (MediaFormatOf(Filename).header) {
    case RHeaderReader::mpeg:
        return TMediaInfoMP3::ReadFrameHeaderMP3(Filename, doalwaysframescan, donotframescan,
                                                 cb_status, Headerinf);
    case RHeaderReader::wav:
        return TMediaInfoWAV::ReadFrameHeaderWAV(Filename, Headerinf);
    case RHeaderReader::flac:
        return TMediaInfoFLAC::ReadFrameHeaderFLAC(Filename, Headerinf);
    case RHeaderReader::none:
        break;
    }
    return false;
}
