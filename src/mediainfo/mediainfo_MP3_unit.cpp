#include "mediainfo_MP3_unit.h"
#include "mediainfo_stream_unit.h"

#include "filetype_unit.h"
#include "program_end_unit.h"
#include "tag_toolbox_unit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace {
constexpr std::int64_t kHeadSize = 100;
constexpr std::int64_t kFirstWindowSize = 10240;
constexpr std::int64_t kWindowSize = 102400;
constexpr std::int64_t kHeaderSize = 4;
// Bytes of a window kept when the next one is loaded, so that a header straddling the boundary
// can be assembled from both.
constexpr std::int64_t kCarriedBytes = kHeaderSize - 1;
// Audio of a RIFF-wrapped MPEG file begins behind a canonical 44-byte WAV header.
constexpr std::int64_t kRiffAudioStart = 44;
constexpr std::int64_t kId3HeaderSize = 10;
// Invalid positions allowed per valid frame once the error limit applies.
constexpr std::int64_t kErrorsPerFrame = 300;
// Change-counter value that forces a full scan (free format, low bit rate); the counter never
// passes it.
constexpr std::int32_t kForcedFullScan = 9999;
// A header that does not follow where the previous frame said is looked for this many bytes
// earlier, nearest first.
constexpr int kResyncFirstBack = 3;
constexpr int kResyncLastBack = 8;
constexpr int kProgressStep = 5;

// Bit rates in kbit/s by bit-rate index 0 to 14; index 0 is free format.
using TBitrateRow = std::array<std::int32_t, 15>;
constexpr TBitrateRow kBitratesV1L1 = {0,   32,  64,  96,  128, 160, 192, 224,
                                       256, 288, 320, 352, 384, 416, 448};
constexpr TBitrateRow kBitratesV1L2 = {0,   32,  48,  56,  64,  80,  96, 112,
                                       128, 160, 192, 224, 256, 320, 384};
constexpr TBitrateRow kBitratesV1L3 = {0,   32,  40,  48,  56,  64,  80, 96,
                                       112, 128, 160, 192, 224, 256, 320};
constexpr TBitrateRow kBitratesV2L1 = {0,   32,  48,  56,  64,  80,  96, 112,
                                       128, 144, 160, 176, 192, 224, 256};
constexpr TBitrateRow kBitratesV2L23 = {0,  8,  16, 24,  32,  40,  48, 56,
                                        64, 80, 96, 112, 128, 144, 160};

const char* const kChannelModes[4] = {"Stereo", "Joint stereo", "Dual channel", "Single channel"};
const char* const kModeExtensionsL12[4] = {"bands 4 - 31", "bands 8 - 31", "bands 12 - 31",
                                           "bands 16 - 31"};
const char* const kModeExtensionsL3[4] = {"-", "Intensity stereo", "MS stereo",
                                          "MS+Intensity stereo"};
const char* const kEmphases[4] = {"-", "50/12 ms", "reversed", "CCIT J.17"};

enum class TMpegVersion { V1, V2, V25 };

// The file from the audio start in windows of 10,240 and then 102,400 bytes, read in sequence.
// Reports the scan's progress as each window is loaded. Hands out only bytes of the stream.
class TFrameWindows {
public:
    TFrameWindows(std::istream& stream, std::int64_t fileSize, std::int64_t audioStart,
                  const PcbStatus& cb_status)
        : stream(stream), fileSize(fileSize), cb_status(cb_status), bufferStart(audioStart),
          windowOffset(audioStart), windowEnd(audioStart) {}

    // The 4 bytes at pos (pos at or behind every position asked for before). Null at the end of
    // the file, when a read fails (ReadFailed) or once the program is asked to end (Stopped).
    const std::uint8_t* HeaderAt(std::int64_t pos) {
        if (pos > fileSize - kHeaderSize)
            return nullptr;
        while (pos + kHeaderSize > windowEnd)
            if (!LoadNextWindow())
                return nullptr;
        if (pos < bufferStart)
            return nullptr;
        return At(pos);
    }

    // True when the 4 bytes at pos lie inside the window loaded last.
    bool InWindow(std::int64_t pos) const {
        return pos >= windowOffset && pos <= windowEnd - kHeaderSize;
    }

    // A byte held in the buffer: pos as handed out by HeaderAt or accepted by InWindow.
    const std::uint8_t* At(std::int64_t pos) const { return buffer.data() + (pos - bufferStart); }

    std::int64_t WindowOffset() const { return windowOffset; }
    bool ReadFailed() const { return readFailed; }
    bool Stopped() const { return stopped; }

private:
    bool LoadNextWindow() {
        if (windowEnd >= fileSize)
            return false;
        // A scan of a huge file (or one on a slow disk) ends within a window when asked to.
        if (ProgramEndRequested()) {
            stopped = true;
            return false;
        }
        const std::int64_t offset = windowEnd;
        const std::int64_t size = std::min(nextWindowSize, fileSize - offset);
        const std::int64_t keepFrom = std::max(bufferStart, windowEnd - kCarriedBytes);
        buffer.erase(buffer.begin(), buffer.begin() + (keepFrom - bufferStart));
        bufferStart = keepFrom;
        const std::size_t carried = buffer.size();
        buffer.resize(carried + static_cast<std::size_t>(size));
        stream.clear();
        stream.seekg(offset, std::ios::beg);
        stream.read(reinterpret_cast<char*>(buffer.data() + carried),
                    static_cast<std::streamsize>(size));
        if (!stream || stream.gcount() != size) {
            buffer.resize(carried);
            readFailed = true;
            return false;
        }
        windowOffset = offset;
        windowEnd = offset + size;
        nextWindowSize = kWindowSize;
        ReportProgress();
        return true;
    }

    void ReportProgress() {
        const auto percent = static_cast<int>(std::nearbyint(static_cast<double>(windowOffset) /
                                                             static_cast<double>(fileSize) * 100));
        if (percent - reportedPercent < kProgressStep)
            return;
        reportedPercent = percent;
        if (cb_status)
            cb_status("Framescan: " + std::to_string(percent) + "%");
    }

    std::istream& stream;
    const std::int64_t fileSize;
    const PcbStatus& cb_status;
    std::vector<std::uint8_t> buffer;
    std::int64_t bufferStart;
    std::int64_t windowOffset;
    std::int64_t windowEnd;
    std::int64_t nextWindowSize = kFirstWindowSize;
    int reportedPercent = 0;
    bool readFailed = false;
    bool stopped = false;
};

enum class TWalkEnd { EndOfFile, ReadFailure, EnoughFrames, TooManyErrors, Stopped };

struct TScanCounters {
    std::int64_t frames = 0;
    std::int64_t invalidPositions = 0;
    std::int32_t changes = 0; // bit-rate changes; kForcedFullScan forces a full scan
    std::int64_t bitrateSum = 0;
    double timeSum = 0.0;
    std::int32_t previousBitrate = 0;
};

RFrameHeaderBuf HeaderBytes(const std::uint8_t* p) {
    return {p[0], p[1], p[2], p[3]};
}

bool LooksLikeSync(const std::uint8_t* p) {
    return p[0] == 0xFF && (p[1] & 0xE0) == 0xE0;
}

// Where the audio begins: behind an ID3v2 tag or a WAV header.
std::int64_t AudioStart(const std::uint8_t* head) {
    if (std::memcmp(head, "ID3", 3) == 0)
        return SyncsafeFromBytes(head[6], head[7], head[8], head[9]) + kId3HeaderSize;
    if (std::memcmp(head, "RIFF", 4) == 0)
        return kRiffAudioStart;
    return 0;
}

// The stream's size, -1 when it cannot be told.
std::int64_t StreamSizeOrNone(std::istream& stream) {
    try {
        return StreamSize(stream);
    } catch (const EStreamReadFailure&) {
        return -1;
    }
}

// Reads the first bytes of the stream; false when that fails.
bool ReadHead(std::istream& stream, std::array<std::uint8_t, kHeadSize>& head) {
    stream.clear();
    stream.seekg(0, std::ios::beg);
    stream.read(reinterpret_cast<char*>(head.data()), kHeadSize);
    return stream && stream.gcount() == kHeadSize;
}

// Counts one valid frame header found at pos.
void CountFrame(const RFrameHeaderBuf& header, std::int64_t pos, TScanCounters& counters,
                RHeaderInfMpeg& mpeg) {
    const std::int32_t bitrate = mpeg.bitrate;
    if (bitrate == 0) {
        counters.changes = kForcedFullScan;
    } else {
        if (counters.previousBitrate != 0 && bitrate != counters.previousBitrate)
            counters.changes = std::min(counters.changes + 1, kForcedFullScan);
        if (bitrate <= TMediaInfoMP3::MP3SCAN_LOWBITRATE)
            counters.changes = kForcedFullScan;
    }
    counters.previousBitrate = bitrate;
    counters.timeSum += mpeg.framezeit;
    counters.bitrateSum += bitrate;
    mpeg.headerbuflastread = header;
    if (counters.frames == 0) {
        mpeg.headerbuffirst = header;
        mpeg.headerposfirst = pos;
    }
    ++counters.frames;
}

// Walks the frames from the audio start until the scan may stop, the errors grow too many or the
// file ends.
TWalkEnd WalkFrames(TFrameWindows& windows, std::int64_t audioStart, bool doalwaysframescan,
                    bool donotframescan, TScanCounters& counters, RHeaderInfMpeg& mpeg) {
    bool previousWasFrame = false;
    for (std::int64_t pos = audioStart;;) {
        const std::uint8_t* bytes = windows.HeaderAt(pos);
        if (bytes == nullptr)
            return windows.Stopped()      ? TWalkEnd::Stopped
                   : windows.ReadFailed() ? TWalkEnd::ReadFailure
                                          : TWalkEnd::EndOfFile;
        RFrameHeaderBuf header = HeaderBytes(bytes);
        bool valid = TMediaInfoMP3::ParseFrameHeader(header, mpeg);
        // A frame that ends a few bytes early still counts when its successor is found just
        // before the expected place; the walk keeps its own pace.
        for (int back = kResyncFirstBack; !valid && previousWasFrame && back <= kResyncLastBack;
             ++back) {
            const std::int64_t candidatePos = pos - back;
            if (!windows.InWindow(candidatePos) || !LooksLikeSync(windows.At(candidatePos)))
                continue;
            const RFrameHeaderBuf candidate = HeaderBytes(windows.At(candidatePos));
            if (TMediaInfoMP3::ParseFrameHeader(candidate, mpeg)) {
                header = candidate;
                valid = true;
            }
        }

        if (valid) {
            CountFrame(header, pos, counters, mpeg);
            previousWasFrame = true;
            pos += mpeg.framegr >= 1 ? mpeg.framegr : 1;
        } else {
            ++counters.invalidPositions;
            previousWasFrame = false;
            ++pos;
        }

        const bool enoughFrames = counters.frames >= TMediaInfoMP3::MP3SCAN_MINFRAMES;
        if (!doalwaysframescan && enoughFrames &&
            (counters.changes < TMediaInfoMP3::MP3SCAN_VBRCOUNT || donotframescan))
            return TWalkEnd::EnoughFrames;
        if (windows.WindowOffset() + mpeg.headerposfirst > TMediaInfoMP3::MP3SCAN_ERRCHECKPOS &&
            counters.invalidPositions > kErrorsPerFrame * counters.frames)
            return TWalkEnd::TooManyErrors;
    }
}
} // namespace

bool TMediaInfoMP3::ParseFrameHeader(const RFrameHeaderBuf& Header, RHeaderInfMpeg& Mpeg) {
    const std::uint8_t b1 = Header[1];
    const std::uint8_t b2 = Header[2];
    const std::uint8_t b3 = Header[3];
    if (!LooksLikeSync(Header.data()))
        return false;

    TMpegVersion version;
    switch ((b1 >> 3) & 3) {
    case 0:
        version = TMpegVersion::V25;
        break;
    case 2:
        version = TMpegVersion::V2;
        break;
    case 3:
        version = TMpegVersion::V1;
        break;
    default:
        return false;
    }
    const int layerBits = (b1 >> 1) & 3;
    if (layerBits == 0)
        return false;
    const std::int32_t layer = 4 - layerBits;
    const int bitrateIndex = b2 >> 4;
    if (bitrateIndex == 15)
        return false;
    const int samplingIndex = (b2 >> 2) & 3;
    if (samplingIndex == 3)
        return false;

    const TBitrateRow* bitrates;
    if (version == TMpegVersion::V1)
        bitrates = layer == 1 ? &kBitratesV1L1 : layer == 2 ? &kBitratesV1L2 : &kBitratesV1L3;
    else
        bitrates = layer == 1 ? &kBitratesV2L1 : &kBitratesV2L23;
    static constexpr std::int32_t kSamplingRates[3][3] = {
        {44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
    const auto versionRow = static_cast<std::size_t>(version);
    const std::int32_t bitrate = (*bitrates)[static_cast<std::size_t>(bitrateIndex)];
    const std::int32_t samplingrate = kSamplingRates[versionRow][samplingIndex];
    const bool padding = (b2 >> 1) & 1;
    const int channelMode = b3 >> 6;
    const int modeExtension = (b3 >> 4) & 3;

    static const char* const kVersionNames[3] = {"1", "2", "2.5"};
    Mpeg.vers = kVersionNames[versionRow];
    Mpeg.layer = layer;
    Mpeg.prot = (b1 & 1) == 0;
    Mpeg.bitrate = bitrate;
    Mpeg.samplingrate = samplingrate;
    Mpeg.padding = padding;
    Mpeg.privatebit = (b2 & 1) != 0;
    Mpeg.channels = channelMode == 3 ? 1 : 2;
    Mpeg.channelmode = kChannelModes[channelMode];
    Mpeg.modeextension =
        layer == 3 ? kModeExtensionsL3[modeExtension] : kModeExtensionsL12[modeExtension];
    Mpeg.copyright = (b3 & 8) != 0;
    Mpeg.original = (b3 & 4) != 0;
    Mpeg.emphasis = kEmphases[b3 & 3];
    if (bitrate > 0 && samplingrate > 0) {
        // Integer arithmetic gives the integer part of the frame length exactly.
        const std::int32_t pad = padding ? 1 : 0;
        if (layer == 1)
            Mpeg.framegr = (bitrate * 12000 / samplingrate + pad) * 4;
        else if (layer == 3 && version != TMpegVersion::V1)
            Mpeg.framegr = bitrate * 72000 / samplingrate + pad;
        else
            Mpeg.framegr = bitrate * 144000 / samplingrate + pad;
        Mpeg.framezeit = static_cast<double>(Mpeg.framegr) / (bitrate * 1000.0) * 8;
    }
    return true;
}

bool TMediaInfoMP3::ReadFrameHeaderMP3(const std::string& Filename, bool doalwaysframescan,
                                       bool donotframescan, const PcbStatus& cb_status,
                                       RHeaderinf& Headerinf) {
    BeginHeaderRead(Headerinf, HIF_MPEG);
    if (Filename.empty())
        return false;
    if (!FileExtInList(Filename, ExtListMP3))
        return true;
    // A file that cannot be opened is not an MPEG file without frames.
    std::optional<std::ifstream> file = OpenMediaFile(Filename);
    return file &&
           ReadFrameHeaderMP3(*file, doalwaysframescan, donotframescan, cb_status, Headerinf);
}

bool TMediaInfoMP3::ReadFrameHeaderMP3(std::istream& FileStream, bool doalwaysframescan,
                                       bool donotframescan, const PcbStatus& cb_status,
                                       RHeaderinf& Headerinf) {
    BeginHeaderRead(Headerinf, HIF_MPEG);
    // A record used before must not keep an old first frame: "none found" is headerposfirst -1.
    Headerinf.Mpeg = RHeaderInfMpeg{};
    RHeaderInfMpeg& mpeg = Headerinf.Mpeg;

    TScanCounters counters;
    const std::int64_t fileSize = StreamSizeOrNone(FileStream);
    std::array<std::uint8_t, kHeadSize> head{};
    TWalkEnd walkEnd = TWalkEnd::EndOfFile;
    if (fileSize >= kHeadSize && ReadHead(FileStream, head)) {
        const std::int64_t audioStart = AudioStart(head.data());
        TFrameWindows windows(FileStream, fileSize, audioStart, cb_status);
        walkEnd =
            WalkFrames(windows, audioStart, doalwaysframescan, donotframescan, counters, mpeg);
    }
    // Values of part of the file would pass for the whole file's.
    if (walkEnd == TWalkEnd::Stopped)
        return false;
    // A whole file with only a few valid headers holds no MPEG stream, just false syncs.
    if (walkEnd == TWalkEnd::EndOfFile && counters.frames < MP3SCAN_MINFRAMES) {
        counters = TScanCounters{};
        mpeg = RHeaderInfMpeg{};
    }

    // The values describe the last valid frame.
    ParseFrameHeader(mpeg.headerbuflastread, mpeg);
    mpeg.headerreadcount = counters.frames;
    Headerinf.isVBR = counters.changes >= MP3SCAN_VBRCOUNT;
    Headerinf.isScan = doalwaysframescan;
    if (Headerinf.isVBR || Headerinf.isScan) {
        Headerinf.TimeSec = counters.timeSum;
        mpeg.bitrate = static_cast<std::int32_t>(
            std::nearbyint(static_cast<double>(counters.bitrateSum) /
                           static_cast<double>(std::max<std::int64_t>(counters.frames, 1))));
        mpeg.framegr = -1;
        mpeg.framezeit = -1.0;
    } else if (fileSize > 0 && counters.frames > 0 && mpeg.bitrate > 0) {
        // Constant bit rate: everything from the first frame to the end of the file is audio.
        Headerinf.TimeSec = std::nearbyint(static_cast<double>(fileSize - mpeg.headerposfirst) /
                                           mpeg.bitrate * 8 / 1000);
    }
    Headerinf.FormatReadOk = true;
    return true;
}
