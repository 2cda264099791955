/*
 * Implements the fingerprint command. It parses the options and file names and resolves the
 * external decoder settings. It then decodes each file in turn with one TAFPDecoder and prints the
 * fingerprint, either as one JSON object per line or as a short text block. A failed decode is
 * reported on stderr and sets exit status 1, but the loop goes on to the next file; only an
 * interrupt ends it early. Errors in the arguments or decoder settings return through
 * CliUsageError before any file is read.
 */
#include "afpdecode_unit.h"
#include "cli_support.h"

#include <nlohmann/json.hpp>

#include <iostream>
#include <string>
#include <vector>

namespace {
const char* const kFingerprintUsage =
    R"(usage: verocantine-cli fingerprint [--json] [--decoder acm|file|pipe] [--decoder-cmd TEMPLATE]
                                   [--pipe-param TEXT] [--temp-dir DIR] [--] FILE...

Decodes each FILE and prints its acoustic fingerprint: the kind ("A" audio, "I" picture) and two
value rows with one value (0 to 127) per quarter second of audio. Formats other than WAV, MP3,
FLAC, Ogg Vorbis and Opus need an external decoder (see the decoder options). Audio must last
about 19 seconds after its leading quiet part.

options:
  --json                   one JSON object per file and line:
                           {"file", "ok", "error", "typ", "p1": [values], "p2": [values],
                            "chromaprint": {"algorithm": N, "items": [32-bit values]}}
                           "chromaprint" is the second fingerprint (Chromaprint's raw items of
                           the first 120 seconds); its items are empty for a picture
                           "error" is the decoder's message ("" when ok or when the file type
                           gives no fingerprint, such as MIDI)
  --                       end of options, for file names that begin with "-"
)";
const char* const kFingerprintUsageEnd =
    R"(Without --json each fingerprint is printed as its kind and its two rows in the text form of the
fingerprint memory (one character per value, code 48 + value).

exit status: 0 every file gave a fingerprint, 1 a file gave none, 2 usage error

examples:
  verocantine-cli fingerprint --json music/song.mp3 music/other.wav
  verocantine-cli fingerprint --decoder pipe music/song.flac video/clip.mkv
)";

// File names need not be UTF-8; invalid bytes become U+FFFD instead of aborting the output.
std::string JsonLine(const nlohmann::ordered_json& object) {
    // Indent -1 keeps each object on a single line, as --json promises. The false leaves valid
    // non-ASCII text unescaped.
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

int RunFingerprint(const std::vector<std::string>& args) {
    const TCliCommand& command = CliCommand("fingerprint");
    bool json = false;
    TCliDecoderOptions decoderOptions;
    std::vector<std::string> files;
    // --json is the only flag of this command passed to the shared parser. Any error text it
    // returns becomes a usage error.
    if (const std::string error =
            ParseDecodingArguments(args, 0, {{"--json", &json}}, decoderOptions, files);
        !error.empty())
        return CliUsageError(command, error);
    if (files.empty())
        return CliUsageError(command, "no FILE given");
    RExtDecoderSettings settings;
    if (const std::string error = ResolveDecoderSettings(decoderOptions, settings); !error.empty())
        return CliUsageError(command, error);

    // One decoder serves every file. LastError and LastChromaprint are read right after that
    // file's AFPDecode call.
    TAFPDecoder decoder;
    ApplyExtDecoderSettings(decoder, settings);
    bool allOk = true;
    for (const std::string& file : files) {
        // Checked before each file. Once an interrupt is requested, the files not yet read count
        // as failed and the loop ends, so the exit status is 1.
        if (TCliInterruptHandler::StopsHere("fingerprint", "were not read")) {
            allOk = false;
            break;
        }
        RAFP afp;
        const bool ok = decoder.AFPDecode(file, afp);
        if (!ok) {
            allOk = false;
            std::cerr << "verocantine-cli fingerprint: " << TerminalText(file) << ": "
                      << DecodeFailureText(decoder) << "\n";
        }
        // The JSON line is written for failed files too, with ok false and the decoder's error, so
        // every FILE gets a line. The text form prints successes only.
        if (json) {
            std::cout << JsonLine({{"file", file},
                                   {"ok", ok},
                                   {"error", decoder.LastError()},
                                   {"typ", TypText(afp.typ)},
                                   {"p1", afp.p1},
                                   {"p2", afp.p2},
                                   {"chromaprint",
                                    {{"algorithm", decoder.LastChromaprint().algorithm},
                                     {"items", decoder.LastChromaprint().items}}}})
                      << "\n";
        } else if (ok) {
            char16_t typ = u' ';
            std::string s1;
            std::string s2;
            // AFPToText fills in the kind and both rows in their text form. typ starts as a space
            // so it holds a defined value before the call.
            AFPToText(afp, typ, s1, s2);
            std::cout << TerminalText(file) << "\n"
                      << "  typ " << TypText(typ) << "\n"
                      << "  p1  " << s1 << "\n"
                      << "  p2  " << s2 << "\n";
        }
    }
    std::cout << std::flush;
    return allOk ? kExitOk : kExitFailed;
}
} // namespace

// Registers the command with its name, one-line summary, help text built from the two usage parts
// and the decoder options, and RunFingerprint as its handler.
TCliCommand CliFingerprintCommand() {
    return {"fingerprint", "decodes files and prints their acoustic fingerprints",
            UsageWithDecoderOptions(kFingerprintUsage, kFingerprintUsageEnd), RunFingerprint};
}
