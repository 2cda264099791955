#pragma once

#include "mediainfo_definitions_unit.h"

#include <string>

// MPEG audio (MP3, and MP2/AAC/M4A which it reports as not analysed): technical values and playing
// time from the frame headers.
class TMediaInfoMP3 {
public:
    TMediaInfoMP3() = delete;

    // Sets Format to HIF_MPEG. The frame scanner is not built yet: until it is, this reports the
    // header as not read (result false, FormatReadOk false).
    static bool ReadFrameHeaderMP3(const std::string& Filename, bool doalwaysframescan,
                                   bool donotframescan, const PcbStatus& cb_status,
                                   RHeaderinf& Headerinf);
};
