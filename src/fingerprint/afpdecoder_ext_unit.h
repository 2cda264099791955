#pragma once

#include "afpdecode_unit.h"
#include "afpdecoder_pcm_unit.h"
#include "afpdecoder_settings_unit.h"
#include "mediainfo_WAV_unit.h"
#include "mediainfo_definitions_unit.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <istream>
#include <sstream>
#include <string>
#include <vector>

// Runs the user-configured command-line decoder (for example FFmpeg) that turns any audio file
// into WAV, written to a temporary file (file mode) or to its standard output (pipe mode). The
// template is split into arguments before the file names go in, and no shell runs it, so a file
// name is always exactly one argument whatever characters it holds.
class TAFPDecoder_ext {
public:
    static constexpr int32_t kPcmBufferSize = 10485760;
    static constexpr int kTimeoutMs = 60000;
    static constexpr int64_t kMaxOutputSize = 262144000;
    static constexpr int kToleratedChunkErrors = 3;

    TAFPDecoder_ext();

    std::string Fextdecodercmd;          // command line template with %i and %o
    std::string FextDecoderPipeOutParam; // what replaces %o in pipe mode
    std::string FTempdir;                // directory of the temporary WAV file
    int FTimeoutMs = kTimeoutMs;         // how long the decoder program may run

    // "<thread id>_<GUID>", fixed for the object's life: decoders of different threads never
    // share a temporary file.
    const std::string& InstanceUniqueTmpName() const { return Finstanceuniquetmpname; }

    // File mode: runs the decoder to write sinputfile as WAV into a temporary file in FTempdir
    // (the system's temporary directory when FTempdir is empty or missing) and names that file in
    // soutputfile. True when the decoder ended with exit code 0. The caller deletes the file.
    bool extdodecodetofile(const std::string& sinputfile, std::string& soutputfile);

    // Pipe mode: runs the decoder on filename and feeds the WAV on its standard output to
    // sampleprocessing. False with lasterror on failure: the joined error lines of the decoder
    // (each followed by a blank; the time-out and exit-code lines among them) or "unknown error",
    // or a text of DecodeWavStream.
    template <PcbSampleprocessing TCallback>
    bool extdodecode(const std::string& filename, const RHeaderinf& hi, TCallback& sampleprocessing,
                     std::string& lasterror) {
        (void)hi; // the decoder program reads the file itself
        lasterror.clear();
        std::stringstream output;
        if (!RunPipeDecoder(filename, output, lasterror))
            return false;
        return DecodeWavStream(output, sampleprocessing, lasterror);
    }

    // Feeds the WAV in output (a decoder's standard output) to sampleprocessing: the PCM reader's
    // sample loop over the data chunk in chunks of kPcmBufferSize.
    // False with "decoderoutputstream error (empty)", "... (read header)" or "... (not pcm)" when
    // the stream holds no plain PCM WAV. A chunk that raises is counted; at the fourth, lasterror
    // is "pcm read error <message>" and reading stops. True when at least one chunk went through.
    template <PcbSampleprocessing TCallback>
    bool DecodeWavStream(std::istream& output, TCallback& sampleprocessing, std::string& lasterror);

private:
    bool RunPipeDecoder(const std::string& filename, std::stringstream& output,
                        std::string& lasterror);
    std::vector<uint8_t>& ChunkBuffer();

    int32_t FpcmBufferSize = kPcmBufferSize;
    // Allocated on the first pipe decode: a decoder in file mode or with the built-in decoder
    // never needs it.
    std::vector<uint8_t> FpcmBuffer;
    std::string Finstanceuniquetmpname;
};

// What a failed decoder program reported on its error output, as one text: every line followed by
// one blank; "unknown error" when it reported nothing.
std::string JoinedDecoderErrorLines(std::istream& errors);

void ApplyExtDecoderSettings(TAFPDecoder& decoder, const RExtDecoderSettings& settings);

template <PcbSampleprocessing TCallback>
bool TAFPDecoder_ext::DecodeWavStream(std::istream& output, TCallback& sampleprocessing,
                                      std::string& lasterror) {
    const int64_t size = PcmStreamSize(output);
    if (size == 0) {
        lasterror = "decoderoutputstream error (empty)";
        return false;
    }
    RHeaderinf header;
    if (!TMediaInfoWAV::ReadFrameHeaderWAV(output, header)) {
        lasterror = "decoderoutputstream error (read header)";
        return false;
    }
    if (!IsPlainPcm(header)) {
        lasterror = "decoderoutputstream error (not pcm)";
        return false;
    }
    const RPcmReadResult result =
        ReadPcmData(output, header, ChunkBuffer(), kToleratedChunkErrors, sampleprocessing);
    if (result.failed)
        lasterror = result.error;
    return result.anyChunkDone;
}
