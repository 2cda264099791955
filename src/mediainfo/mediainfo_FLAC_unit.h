#pragma once

#include "mediainfo_definitions_unit.h"

#include <istream>
#include <string>

// FLAC: the STREAMINFO values and where the audio frames begin.
class TMediaInfoFLAC {
public:
    TMediaInfoFLAC() = delete;

    // Sets Format to HIF_FLAC. False for an empty name and for a file that cannot be opened. A name
    // outside ExtListFLAC is not read (result true). Otherwise the stream form runs on the file.
    static bool ReadFrameHeaderFLAC(const std::string& Filename, RHeaderinf& Headerinf);

    // Reads a FLAC header from a seekable stream, starting at offset 0. False when the stream is
    // shorter than 100 bytes or cannot be read. True otherwise, with FormatReadOk telling whether
    // the stream begins with "fLaC" and a STREAMINFO block; a "fLaC" stream also gets
    // Flac.datapos, the offset behind its metadata blocks (never beyond the end of the stream).
    static bool ReadFrameHeaderFLAC(std::istream& FileStream, RHeaderinf& Headerinf);
};
