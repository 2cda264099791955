#include "mediainfo_FLAC_unit.h"

// Placeholder until the FLAC header reader comes with the frame scanner: marks the record as FLAC
// and not read.
bool TMediaInfoFLAC::ReadFrameHeaderFLAC(const std::string& /*Filename*/, RHeaderinf& Headerinf) {
    Headerinf.Format = HIF_FLAC;
    Headerinf.FormatReadOk = false;
    Headerinf.TimeSec = 0.0;
    Headerinf.isScan = false;
    Headerinf.isVBR = false;
    return false;
}
