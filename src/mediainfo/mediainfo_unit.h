#pragma once

#include "mediainfo_definitions_unit.h"

#include <cstdint>
#include <string>

// What a header tells of a file's audio, in the terms copies of one recording are compared by
// (format, length, bit rate); kept with the file's fingerprint so that it is not read again.
struct RMediaSummary {
    RHeaderInfFormat format = HIF_UNKNOWN; // unknown: no header reader took the file
    double seconds = 0.0;
    std::int32_t bitrate = 0;    // kbit/s; the average of the whole file for VBR, FLAC, WAV
    std::int32_t sampleRate = 0; // Hz
    std::int32_t channels = 0;
    std::int32_t bitsPerSample = 0; // FLAC and WAV; 0 for MPEG
    bool vbr = false;               // MPEG with a variable bit rate
    // The coding in words, e.g. "MPEG 1 Layer 3, Joint stereo", "FLAC", "WAV format 1".
    std::string details;
    bool operator==(const RMediaSummary&) const = default;
};

// The entry point for every header read: picks the reader by the file's extension.
class TMediaInfo {
public:
    TMediaInfo() = delete;

    // Resets Headerinf, then reads the header with the reader for the extension (MP3/MP2/AAC: MPEG
    // frame scanner, WAV, FLAC). A name in none of these lists yields false and the reset record.
    // The scan flags and cb_status reach only the MPEG frame scanner. The header is usable only
    // when the result and Headerinf.FormatReadOk are both true. A WAV file that cannot be opened
    // throws std::system_error; for an MPEG or FLAC file the result is false instead.
    static bool ReadFrameHeader(const std::string& Filename, bool doalwaysframescan,
                                bool donotframescan, const PcbStatus& cb_status,
                                RHeaderinf& Headerinf);
    // How often ReadFrameHeader was called in this process: what a kept summary saves shows here.
    static std::uint64_t Reads();

    // The summary of a header the reader filled (read: its result); fileSize gives the average
    // bit rate of FLAC. Unusable headers give the empty summary.
    static RMediaSummary Summarize(const RHeaderinf& Headerinf, bool read, std::int64_t fileSize);
};
