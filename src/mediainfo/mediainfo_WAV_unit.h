#pragma once

#include "mediainfo_definitions_unit.h"

#include <istream>
#include <string>

// Reads the header of a RIFF WAVE file: the fmt chunk's format values, where the data chunk's
// payload begins, and the playing time. Only headers are read, in windows of at most 100 bytes.
class TMediaInfoWAV {
public:
    TMediaInfoWAV() = delete;

    // False for an empty name. A name without a WAV extension is not read (result true, record
    // untouched). Otherwise the file is read with the stream form; a file that cannot be opened
    // throws std::system_error carrying the system's message.
    static bool ReadFrameHeaderWAV(const std::string& Filename, RHeaderinf& Headerinf);

    // Parses a RIFF WAVE header from a seekable stream, starting at offset 0. Sets Format to
    // HIF_WAV. Result false when the stream is shorter than 100 bytes or cannot be read; true
    // otherwise, with FormatReadOk telling whether a usable fmt chunk was found. Never reads
    // outside the stream. The stream's position afterwards is unspecified.
    static bool ReadFrameHeaderWAV(std::istream& FileStream, RHeaderinf& Headerinf);
};
