#pragma once

#include "afpdecode_unit.h"
#include "mediainfo_definitions_unit.h"

#include <string>

// Runs the user-configured command-line decoder (for example FFmpeg) that turns any audio file
// into WAV, written to a temporary file (file mode) or to its standard output (pipe mode).
// The decoder is not built yet: both modes raise kExtDecoderMissing until it is.
class TAFPDecoder_ext {
public:
    static constexpr const char* kExtDecoderMissing =
        "external decoder not available in this build";

    TAFPDecoder_ext();

    std::string Fextdecodercmd;          // command line template with %i and %o
    std::string FextDecoderPipeOutParam; // what replaces %o in pipe mode
    std::string FTempdir;                // directory of the temporary WAV file

    // File mode: decodes sinputfile into a temporary WAV file and names it in soutputfile.
    bool extdodecodetofile(const std::string& sinputfile, std::string& soutputfile);

    // Pipe mode: decodes filename and feeds the WAV on the decoder's output to sampleprocessing.
    template <PcbSampleprocessing TCallback>
    bool extdodecode(const std::string& filename, const RHeaderinf& hi, TCallback& sampleprocessing,
                     std::string& lasterror) {
        (void)filename;
        (void)hi;
        (void)sampleprocessing;
        lasterror.clear();
        throw EAFPDecodeError(std::string(kExtDecoderMissing) + " (pipemode)");
    }
};
