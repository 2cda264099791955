#pragma once

#include "mediainfo_definitions_unit.h"

#include <string>

// FLAC: the STREAMINFO values and where the audio frames begin.
class TMediaInfoFLAC {
public:
    TMediaInfoFLAC() = delete;

    // Sets Format to HIF_FLAC. The STREAMINFO reader is not built yet: until it is, this reports
    // the header as not read (result false, FormatReadOk false).
    static bool ReadFrameHeaderFLAC(const std::string& Filename, RHeaderinf& Headerinf);
};
