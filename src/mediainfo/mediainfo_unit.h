#pragma once

#include "mediainfo_definitions_unit.h"

#include <string>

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
};
