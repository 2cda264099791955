#pragma once

#include "mediainfo_definitions_unit.h"

#include <cstdint>
#include <istream>
#include <string>

// MPEG audio (MP3, and MP2/AAC/M4A which it reports as not analysed): technical values and playing
// time from the frame headers.
class TMediaInfoMP3 {
public:
    TMediaInfoMP3() = delete;

    // Scanner limits.
    // The error limit applies only once the current window's offset plus the first frame's offset
    // exceeds this.
    static constexpr std::int64_t MP3SCAN_ERRCHECKPOS = 512000;
    // Valid frames needed before a constant-bit-rate file may stop early; a scan that reaches the
    // end of the file with fewer reports no frames at all (false syncs in other data).
    static constexpr std::int64_t MP3SCAN_MINFRAMES = 10;
    // Bit-rate changes (or forced marks) from which a file counts as variable bit rate.
    static constexpr std::int32_t MP3SCAN_VBRCOUNT = 1;
    // A frame of this many kbit/s or fewer marks the file for a full scan.
    static constexpr std::int32_t MP3SCAN_LOWBITRATE = 64;

    // Sets Format to HIF_MPEG. False for an empty name, for a file that cannot be opened and for
    // a scan stopped by the request to end the program (as the stream form below). A
    // name outside ExtListMP3 (MP2, AAC, M4A) is not analysed: result true, FormatReadOk false.
    // Otherwise the stream form runs on the file.
    //
    // doalwaysframescan counts every frame of the file (isScan); donotframescan stops after
    // MP3SCAN_MINFRAMES frames even for a variable bit rate. cb_status, when set, receives
    // "Framescan: <percent>%" as the scan advances.
    static bool ReadFrameHeaderMP3(const std::string& Filename, bool doalwaysframescan,
                                   bool donotframescan, const PcbStatus& cb_status,
                                   RHeaderinf& Headerinf);

    // Scans a seekable stream (positioned anywhere; the scan starts at offset 0) as an MPEG audio
    // file, without looking at any name. True with FormatReadOk true: a read error ends the
    // scan at the point reached, and a stream without MPEG audio reports 0 frames and TimeSec 0.
    // Once the program is asked to end (program_end_unit.h) the scan stops before its next window
    // of 102,400 bytes: false, FormatReadOk false. Never reads outside the stream.
    static bool ReadFrameHeaderMP3(std::istream& FileStream, bool doalwaysframescan,
                                   bool donotframescan, const PcbStatus& cb_status,
                                   RHeaderinf& Headerinf);

    // Decodes one frame header (4 bytes, first byte first) into Mpeg. False, and Mpeg untouched,
    // when any field is invalid. framegr and framezeit keep their values for a free-format header
    // (bit rate 0), whose frame length cannot be computed.
    static bool ParseFrameHeader(const RFrameHeaderBuf& Header, RHeaderInfMpeg& Mpeg);
};
