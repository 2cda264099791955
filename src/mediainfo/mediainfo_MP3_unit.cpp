#include "mediainfo_MP3_unit.h"

// Placeholder until the MPEG frame scanner comes: marks the record as MPEG and not read.
bool TMediaInfoMP3::ReadFrameHeaderMP3(const std::string& /*Filename*/, bool /*doalwaysframescan*/,
                                       bool /*donotframescan*/, const PcbStatus& /*cb_status*/,
                                       RHeaderinf& Headerinf) {
    Headerinf.Format = HIF_MPEG;
    Headerinf.FormatReadOk = false;
    Headerinf.TimeSec = 0.0;
    Headerinf.isScan = false;
    Headerinf.isVBR = false;
    return false;
}
