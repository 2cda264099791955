#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

// The media header record shared by the WAV, MPEG and FLAC readers, with its types. A record is a
// plain value that the caller owns; a default-constructed record is in the reset state.

// Which reader filled the record.
enum RHeaderInfFormat : std::uint8_t {
    HIF_UNKNOWN = 0,
    HIF_MPEG = 1,
    HIF_FLAC = 2,
    HIF_WAV = 3,
};

// Progress texts of the MPEG frame scanner; may be empty, so callers check before calling.
using PcbStatus = std::function<void(const std::string& Status)>;

// One MPEG audio frame header as it stands in the file, first byte first.
using RFrameHeaderBuf = std::array<std::uint8_t, 4>;

// The seven fields of the Windows WAVEFORMATEX structure, in its order.
struct TWaveFormatEx {
    std::uint16_t wFormatTag = 0; // 1: integer PCM
    std::uint16_t nChannels = 0;
    std::uint32_t nSamplesPerSec = 0;
    std::uint32_t nAvgBytesPerSec = 0;
    std::uint16_t nBlockAlign = 0;
    std::uint16_t wBitsPerSample = 0;
    std::uint16_t cbSize = 0; // always 0: the extra format bytes are not kept
};

struct RHeaderInfWav {
    // File offset of the first payload byte of the data chunk; 0 while not found. 64 bits wide so
    // that a data chunk behind 2 GiB of other chunks keeps its true offset.
    std::int64_t datapos = 0;
    // The data chunk's length as its header states it. A writer that cannot seek back (FFmpeg
    // into a pipe) states more than follows; the audio then runs to the end of the stream.
    std::uint32_t datasize = 0;
    TWaveFormatEx WaveFormatEx;
};

struct RHeaderInfMpeg {
    std::int64_t headerposfirst = -1; // offset of the first valid frame header; -1: none found
    RFrameHeaderBuf headerbuffirst{};
    RFrameHeaderBuf headerbuflastread{};
    std::int64_t headerreadcount = 0;
    std::int32_t framegr = 0; // frame length in bytes; -1 after a VBR or full scan
    double framezeit = 0.0;   // seconds per frame; -1.0 after a VBR or full scan
    std::string vers;         // "1", "2" or "2.5"
    std::int32_t layer = 0;
    bool prot = false;        // frames carry a CRC
    std::int32_t bitrate = 0; // kbit/s
    std::int32_t samplingrate = 0;
    bool padding = false;
    bool privatebit = false;
    std::int32_t channels = 0;
    std::string channelmode;
    std::string modeextension;
    bool copyright = false;
    bool original = false;
    std::string emphasis;
};

struct RHeaderInfFLAC {
    // Just behind the last metadata block. 64 bits wide like the WAV offset: metadata blocks of up
    // to 16 MiB each (pictures) may put the audio behind 2 GiB.
    std::int64_t datapos = 0;
    std::int32_t minBlockSize = 0;
    std::int32_t maxBlockSize = 0;
    std::int32_t minFrameSize = 0;
    std::int32_t maxFrameSize = 0;
    std::int32_t samlingRate = 0;
    std::int32_t channels = 0;
    std::int32_t bitsPerSample = 0;
    std::int64_t totalNumberOfSamples = 0;
    std::array<std::uint8_t, 16> md5AudioData{};
};

struct RHeaderinf {
    RHeaderInfFormat Format = HIF_UNKNOWN;
    bool FormatReadOk = false; // the other values mean something only when this is true
    double TimeSec = 0.0;
    bool isScan = false; // MPEG: the values come from a complete frame scan
    bool isVBR = false;  // MPEG: variable bit rate detected
    RHeaderInfMpeg Mpeg;
    RHeaderInfFLAC Flac;
    RHeaderInfWav Wave;
};

// "HIF_UNKNOWN", "HIF_MPEG", "HIF_FLAC" or "HIF_WAV".
const char* HeaderInfFormatName(RHeaderInfFormat Format);
