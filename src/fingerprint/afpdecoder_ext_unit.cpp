/*
 * Implements the external decoder's two run modes and its settings. File mode builds a
 * per-instance WAV path in the temporary directory, deletes any stale file there and runs the
 * expanded command template. Pipe mode runs the same template with the pipe-out parameter in place
 * of the output file and streams standard output to a consumer. On failure, the decoder's error
 * output is joined into lasterror.
 */
#include "afpdecoder_ext_unit.h"

#include "commandline_unit.h"
#include "os_api_unit.h"
#include "syspfadutil_unit.h"
#include "verocantine_glob_unit.h"

#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>
#include <unistd.h>

namespace {
// A random (version 4) GUID in its usual text form without braces, upper case.
std::string NewGuidText() {
    std::random_device entropy;
    std::uniform_int_distribution<unsigned> byteValue(0, 255);
    unsigned char bytes[16];
    for (unsigned char& byte : bytes)
        byte = static_cast<unsigned char>(byteValue(entropy));
    // Forces the version nibble to 4 and the top variant bits to 10, as a version 4 GUID requires.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    std::string text;
    char hex[3];
    for (int index = 0; index < 16; ++index) {
        // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 hex-digit grouping.
        if (index == 4 || index == 6 || index == 8 || index == 10)
            text += '-';
        std::snprintf(hex, sizeof hex, "%02X", bytes[index]);
        text += hex;
    }
    return text;
}

} // namespace

TAFPDecoder_ext::TAFPDecoder_ext()
    : FTempdir(GetTempDirectory()),
      Finstanceuniquetmpname(std::to_string(::gettid()) + "_" + NewGuidText()) {}

std::vector<uint8_t>& TAFPDecoder_ext::ChunkBuffer() {
    // Allocates and zeroes only when the size differs, so repeated pipe decodes reuse one buffer.
    if (FpcmBuffer.size() != static_cast<size_t>(FpcmBufferSize))
        FpcmBuffer.assign(static_cast<size_t>(FpcmBufferSize), 0);
    return FpcmBuffer;
}

bool TAFPDecoder_ext::extdodecodetofile(const std::string& sinputfile, std::string& soutputfile) {
    std::string directory = IsDirectory(FTempdir) ? FTempdir : GetTempDirectory();
    // Trims trailing slashes so "/tmp/" yields "/tmp/name.wav"; the root "/" is kept and then
    // mapped to "", giving "/name.wav" rather than "//name.wav".
    while (directory.size() > 1 && directory.back() == '/')
        directory.pop_back();
    soutputfile = (directory == "/" ? "" : directory) + "/" + Finstanceuniquetmpname + ".wav";
    // A file left by an earlier decode must never pass for this file's audio.
    std::error_code ignored;
    std::filesystem::remove(soutputfile, ignored);

    std::vector<std::string> arguments;
    std::string errorText;
    if (!ExpandCommandTemplate(Fextdecodercmd, sinputfile, soutputfile, arguments, errorText))
        return false;
    return ExecuteProcess(arguments, errorText, FTimeoutMs);
}

bool TAFPDecoder_ext::RunPipeDecoder(const std::string& filename, const TOutputConsumer& consume,
                                     std::string& lasterror) {
    std::stringstream errors;
    std::vector<std::string> arguments;
    std::string errorText;
    bool ok = false;
    if (ExpandCommandTemplate(Fextdecodercmd, filename, FextDecoderPipeOutParam, arguments,
                              errorText)) {
        // Ended by us once the fingerprint has all it keeps: that is no failure of the decoder.
        bool stopped = false;
        ok = ExecuteProcessStreamed(arguments, consume, errors, FTimeoutMs, kMaxErrorOutputSize,
                                    stopped);
    } else
        errors << errorText << '\n';
    // When template expansion fails, its text is the only line joined.
    if (!ok)
        lasterror = JoinedDecoderErrorLines(errors);
    return ok;
}

std::string JoinedDecoderErrorLines(std::istream& errors) {
    std::string joined;
    for (std::string line; std::getline(errors, line);) {
        // Drops the carriage return of CRLF output, so "bad\r\n" becomes "bad ".
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        joined += line;
        joined += ' ';
    }
    return joined.empty() ? "unknown error" : joined;
}

RExtDecoderSettings ConfiguredExtDecoderSettings() {
    return {ExtDecoderVerwenden,    ExtDecoderPipeModus, ExtDecoderCMD,
            ExtDecoderPipeoutParam, ExtDecoderTempDir,   ExtDecoderAlleFormate};
}

void ApplyExtDecoderSettings(TAFPDecoder& decoder, const RExtDecoderSettings& settings) {
    // Nothing changes unless the external decoder is enabled and has a command.
    if (!settings.ExtDecoderVerwenden || settings.ExtDecoderCMD.empty())
        return;
    decoder.SetDecodertype(settings.ExtDecoderPipeModus ? dtExtPipe : dtExtFile);
    decoder.SetExtDecodercmd(settings.ExtDecoderCMD);
    decoder.SetExtDecoderPipeOutParam(settings.ExtDecoderPipeoutParam);
    decoder.SetExtDecoderForAllFormats(settings.ExtDecoderAlleFormate);
    // A configured directory that does not exist is ignored, leaving the decoder's own temporary
    // directory.
    if (IsDirectory(settings.ExtDecoderTempDir))
        decoder.SetTempDir(settings.ExtDecoderTempDir);
}
