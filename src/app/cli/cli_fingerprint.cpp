#include "afpdecode_unit.h"
#include "afpdecoder_ext_unit.h"
#include "cli_support.h"
#include "commandline_unit.h"
#include "inifile_unit.h"
#include "syspfadutil_unit.h"
#include "verocantine_glob_unit.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

namespace {
const char* const kFingerprintUsage =
    R"(usage: verocantine-cli fingerprint [--json] [--decoder acm|file|pipe] [--decoder-cmd TEMPLATE]
                                   [--pipe-param TEXT] [--temp-dir DIR] [--] FILE...

Decodes each FILE and prints its acoustic fingerprint: the kind ("A" audio, "I" picture) and two
value rows with one value (0 to 127) per quarter second of audio. Plain PCM WAV is read
directly; MP3 and other WAV codecs (ADPCM, A-law, mu-law, GSM, float, MPEG) are decoded by the
built-in decoder, every other format by an external decoder program such as FFmpeg when one is
chosen. Audio must last about 19 seconds after its leading quiet part.

options:
  --json                   one JSON object per file and line:
                           {"file", "ok", "error", "typ", "p1": [values], "p2": [values]}
                           "error" is the decoder's message ("" when ok or when the file type
                           gives no fingerprint, such as MIDI)
  --decoder acm|file|pipe  acm: the built-in decoder; file: an external decoder program that
                           writes a WAV file (%o, a temporary file); pipe: one that writes the WAV
                           to its standard output (%o is replaced by the pipe output TEXT)
  --decoder-cmd TEMPLATE   the external decoder's command line: the program and its arguments,
                           quoted as in a shell; %i is the input file, %o the output. No shell
                           runs it, so a file name is always one argument
  --pipe-param TEXT        what replaces %o in pipe mode
  --temp-dir DIR           where file mode writes its temporary WAV (default: $TMPDIR or /tmp)
  --                       end of options, for file names that begin with "-"

Without these options the decoder settings of Verocantine.ini in the data directory
($XDG_DATA_HOME/Verocantine, default ~/.local/share/Verocantine, section [DECODER]) apply, as in an
identification run. An option replaces only its own setting. --decoder file or pipe without any
command uses the FFmpeg preset (ffmpeg from PATH, pipe output "pipe:1"):
  "/usr/bin/ffmpeg" -loglevel quiet -i "%i" -f wav -fs 50000000 -y "%o"

Without --json each fingerprint is printed as its kind and its two rows in the text form of the
fingerprint memory (one character per value, code 48 + value).

exit status: 0 every file gave a fingerprint, 1 a file gave none, 2 usage error

examples:
  verocantine-cli fingerprint --json music/song.mp3 music/other.wav
  verocantine-cli fingerprint --decoder pipe music/song.flac video/clip.mkv
)";

std::string TypText(char16_t typ) {
    std::string text;
    if (typ < 0x80) {
        text += static_cast<char>(typ);
    } else if (typ < 0x800) {
        text += static_cast<char>(0xC0 | (typ >> 6));
        text += static_cast<char>(0x80 | (typ & 0x3F));
    } else {
        text += static_cast<char>(0xE0 | (typ >> 12));
        text += static_cast<char>(0x80 | ((typ >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (typ & 0x3F));
    }
    return text;
}

// File names need not be UTF-8; invalid bytes become U+FFFD instead of aborting the output.
std::string JsonLine(const nlohmann::ordered_json& object) {
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The decoder settings: the configuration's, then the options over them.
struct TDecoderOptions {
    std::string decoder; // "acm", "file", "pipe", or empty: as configured
    bool haveCmd = false, havePipeParam = false, haveTempDir = false;
    std::string cmd, pipeParam, tempDir;
};

// Empty when the settings are usable, else the usage error.
std::string ResolveDecoderSettings(const TDecoderOptions& options, RExtDecoderSettings& settings) {
    if (const std::string iniPath = ExistingConfigurationFile(); !iniPath.empty())
        ReadDecoderSettings(TIniFile(iniPath));
    settings = {ExtDecoderVerwenden, ExtDecoderPipeModus, ExtDecoderCMD, ExtDecoderPipeoutParam,
                ExtDecoderTempDir};
    if (options.haveCmd)
        settings.ExtDecoderCMD = options.cmd;
    if (options.havePipeParam)
        settings.ExtDecoderPipeoutParam = options.pipeParam;
    if (options.haveTempDir) {
        std::error_code error;
        if (!std::filesystem::is_directory(options.tempDir, error))
            return "--temp-dir: not a directory: \"" + options.tempDir + "\"";
        settings.ExtDecoderTempDir = options.tempDir;
    }
    if (options.decoder.empty()) {
        settings.ExtDecoderVerwenden =
            settings.ExtDecoderVerwenden && !settings.ExtDecoderCMD.empty();
    } else {
        settings.ExtDecoderVerwenden = options.decoder != "acm";
        settings.ExtDecoderPipeModus = options.decoder == "pipe";
    }
    if (!settings.ExtDecoderVerwenden) {
        if (options.haveCmd || options.havePipeParam || options.haveTempDir)
            return options.decoder.empty()
                       ? "--decoder-cmd, --pipe-param and --temp-dir need --decoder file or pipe "
                         "(the configuration uses the built-in decoder)"
                       : "--decoder-cmd, --pipe-param and --temp-dir need --decoder file or pipe";
        return {};
    }
    if (settings.ExtDecoderCMD.empty()) {
        settings.ExtDecoderCMD = FFmpegPresetCmd(GetProgramFilesDirectory());
        if (!options.havePipeParam)
            settings.ExtDecoderPipeoutParam = kFFmpegPresetPipeOutParam;
    }
    return {};
}

int RunFingerprint(const std::vector<std::string>& args) {
    const TCliCommand& command = CliCommand("fingerprint");
    bool json = false;
    TDecoderOptions decoderOptions;
    std::vector<std::string> files;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool valueOption = arg == "--decoder" || arg == "--decoder-cmd" ||
                                 arg == "--pipe-param" || arg == "--temp-dir";
        if (!optionsEnded && valueOption) {
            if (i + 1 >= args.size())
                return CliUsageError(command, arg + " needs a value");
            const std::string& value = args[++i];
            if (arg == "--decoder") {
                if (value != "acm" && value != "file" && value != "pipe")
                    return CliUsageError(command,
                                         "--decoder: acm, file or pipe, not \"" + value + "\"");
                decoderOptions.decoder = value;
            } else if (arg == "--decoder-cmd") {
                decoderOptions.haveCmd = true;
                decoderOptions.cmd = value;
            } else if (arg == "--pipe-param") {
                decoderOptions.havePipeParam = true;
                decoderOptions.pipeParam = value;
            } else {
                decoderOptions.haveTempDir = true;
                decoderOptions.tempDir = value;
            }
        } else if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && arg == "--json") {
            json = true;
        } else if (!optionsEnded && arg.size() > 1 && arg.front() == '-') {
            return CliUsageError(command, "unknown option \"" + arg + "\"");
        } else {
            files.push_back(arg);
        }
    }
    if (files.empty())
        return CliUsageError(command, "no FILE given");
    RExtDecoderSettings settings;
    if (const std::string error = ResolveDecoderSettings(decoderOptions, settings); !error.empty())
        return CliUsageError(command, error);
    if (settings.ExtDecoderVerwenden) {
        std::vector<std::string> arguments;
        std::string splitError;
        if (!SplitCommandLine(settings.ExtDecoderCMD, arguments, splitError))
            return CliUsageError(command, "decoder command: " + splitError);
    }

    TAFPDecoder decoder;
    ApplyExtDecoderSettings(decoder, settings);
    bool allOk = true;
    for (const std::string& file : files) {
        RAFP afp;
        const bool ok = decoder.AFPDecode(file, afp);
        if (!ok) {
            allOk = false;
            std::cerr << "verocantine-cli fingerprint: " << file << ": "
                      << (decoder.LastError().empty() ? "no fingerprint for this file type"
                                                      : decoder.LastError())
                      << "\n";
        }
        if (json) {
            std::cout << JsonLine({{"file", file},
                                   {"ok", ok},
                                   {"error", decoder.LastError()},
                                   {"typ", TypText(afp.typ)},
                                   {"p1", afp.p1},
                                   {"p2", afp.p2}})
                      << "\n";
        } else if (ok) {
            char16_t typ = u' ';
            std::string s1;
            std::string s2;
            AFPToText(afp, typ, s1, s2);
            std::cout << file << "\n"
                      << "  typ " << TypText(typ) << "\n"
                      << "  p1  " << s1 << "\n"
                      << "  p2  " << s2 << "\n";
        }
    }
    std::cout << std::flush;
    return allOk ? kExitOk : kExitFailed;
}
} // namespace

TCliCommand CliFingerprintCommand() {
    return {"fingerprint", "decodes files and prints their acoustic fingerprints",
            kFingerprintUsage, RunFingerprint};
}
