/*
 * Collects helpers shared by the CLI commands. They cover usage errors and command lookup, finding
 * the configuration file, a Ctrl-C handler that turns the first signal into a program-end request,
 * and parsing decoder options and resolving them against the configuration. They also cover
 * escaping text for the terminal, a change journal opened lazily and shared by the process,
 * journal recording of tag saves, and a progress line on stderr. Several helpers share
 * process-wide state: startpfad_write, the program-end flag polled through TCliInterruptHandler,
 * and gJournal.
 */
#include "cli_support.h"

#include "afpstore_unit.h"
#include "commandline_unit.h"
#include "inifile_unit.h"
#include "program_end_unit.h"
#include "result_unit.h"
#include "syspfadutil_unit.h"
#include "unicode_util_unit.h"
#include "verocantine_glob_unit.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <system_error>

#include <unistd.h>

// Prints the command name, the message, a blank line and the command's full usage, then returns
// kExitUsage for the caller to use as its exit status.
int CliUsageError(const TCliCommand& command, const std::string& message) {
    std::cerr << "verocantine-cli " << command.name << ": " << message << "\n\n"
              << command.usage << std::flush;
    return kExitUsage;
}

// Linear search over CliCommands(). An unknown name throws std::out_of_range; the callers shown
// pass their own fixed name.
const TCliCommand& CliCommand(const std::string& name) {
    for (const TCliCommand& command : CliCommands())
        if (command.name == name)
            return command;
    throw std::out_of_range("unknown command " + name);
}

bool IsHelpOption(const std::string& arg) {
    return arg == "-h" || arg == "--help";
}

// Returns an empty string when no data directory is found or when the configuration file there is
// not a regular file. As a side effect, startpfad_write is set to the data directory before
// ConfigurationFilePath() is called, even when no configuration file exists.
std::string ExistingConfigurationFile() {
    const std::string dataDirectory = FindDataDirectory(ProductName, false);
    if (dataDirectory.empty())
        return {};
    startpfad_write = dataDirectory;
    std::error_code error;
    return std::filesystem::is_regular_file(ConfigurationFilePath(), error)
               ? ConfigurationFilePath()
               : std::string();
}

namespace {
// The first signal only requests a program end, which commands poll between files. A signal
// arriving while that request is still pending restores the default action and re-raises the
// signal.
extern "C" void OnInterruptRequest(int signalNumber) {
    if (ProgramEndRequested()) {
        // Asked again: the user insists, and the default action ends the program at once.
        std::signal(signalNumber, SIG_DFL);
        std::raise(signalNumber);
        return;
    }
    RequestProgramEnd();
}
} // namespace

// Clears any earlier request, so a previous stop does not carry over. It then installs the handler
// for each signal in kSignals and saves each old action in fPrevious at the same index. The
// destructor restores the old actions from there.
TCliInterruptHandler::TCliInterruptHandler() {
    ClearProgramEndRequest();
    struct sigaction action {};
    action.sa_handler = OnInterruptRequest;
    sigemptyset(&action.sa_mask);
    for (std::size_t index = 0; index < std::size(kSignals); ++index)
        sigaction(kSignals[index], &action, &fPrevious[index]);
}

TCliInterruptHandler::~TCliInterruptHandler() {
    for (std::size_t index = 0; index < std::size(kSignals); ++index)
        sigaction(kSignals[index], &fPrevious[index], nullptr);
}

bool TCliInterruptHandler::Requested() {
    return ProgramEndRequested();
}

// Returns false without output when no stop was requested. Otherwise it prints the interrupt line,
// with the caller's text for the remaining files, and returns true.
bool TCliInterruptHandler::StopsHere(const std::string& command, const char* remaining) {
    if (!Requested())
        return false;
    std::cerr << "verocantine-cli " << command << ": interrupted; the remaining files " << remaining
              << "\n";
    return true;
}

namespace {
const char* const kDecoderOptionsHelp =
    R"(decoder options: plain PCM WAV is read directly; MP3, FLAC, Ogg Vorbis, Opus and the other WAV
codecs (ADPCM, A-law, mu-law, GSM, float, MPEG) are decoded by the built-in decoder; every other
format (AAC, MP4, WMA, MKV, ...) needs an external decoder program such as FFmpeg, chosen by these
options or in the configuration. An external decoder of the configuration decodes only the formats
the built-in decoder cannot read (unless ExtDecoderAlleFormate=1 in [DECODER]); one chosen with
--decoder file or pipe decodes every format but plain PCM WAV.
  --decoder acm|file|pipe  acm: the built-in decoder; file: an external decoder program that
                           writes a WAV file (%o, a temporary file); pipe: one that writes the WAV
                           to its standard output (%o is replaced by the pipe output TEXT)
  --decoder-cmd TEMPLATE   the external decoder's command line: the program and its arguments,
                           quoted as in a shell; %i is the input file, %o the output. No shell
                           runs it, so a file name is always one argument
  --pipe-param TEXT        what replaces %o in pipe mode
  --temp-dir DIR           where file mode writes its temporary WAV (default: $TMPDIR or /tmp)

Without these options the decoder settings of Verocantine.ini in the data directory
($XDG_DATA_HOME/Verocantine, default ~/.local/share/Verocantine, section [DECODER]) apply, as in an
identification run. An option replaces only its own setting. When the configuration holds no
decoder settings (as before the desktop program's first start) and no decoder option is given,
FFmpeg in pipe mode is used if ffmpeg is on PATH, else the built-in decoder. --decoder file or
pipe without any command uses the FFmpeg preset (ffmpeg from PATH, pipe output "pipe:1"):
  "/usr/bin/ffmpeg" -loglevel quiet -i "%i" -f wav -t 1260 -y "%o"
(-t 1260: the first 21 minutes; a fingerprint keeps at most 20). A stored preset of an earlier
version with -fs 50000000 (which cut the audio after under 5 minutes) is read as this one.
)";
} // namespace

// Joins the command's own usage, the shared decoder help and the rest, separated by newlines.
std::string UsageWithDecoderOptions(const char* ownPart, const char* rest) {
    return std::string(ownPart) + "\n" + kDecoderOptionsHelp + "\n" + rest;
}

// Returns false, leaving i unchanged, only when arg is none of the four decoder options. Otherwise
// it returns true and consumes the value by advancing i. error is set when the value is missing,
// or when --decoder gets something other than acm, file or pipe. The three text options accept any
// value, even one starting with '-'.
bool TakeDecoderOption(const std::vector<std::string>& args, std::size_t& i,
                       TCliDecoderOptions& options, std::string& error) {
    error.clear();
    const std::string& arg = args[i];
    std::optional<std::string>* text = arg == "--decoder-cmd"  ? &options.cmd
                                       : arg == "--pipe-param" ? &options.pipeParam
                                       : arg == "--temp-dir"   ? &options.tempDir
                                                               : nullptr;
    if (text == nullptr && arg != "--decoder")
        return false;
    if (i + 1 >= args.size()) {
        error = arg + " needs a value";
        return true;
    }
    const std::string& value = args[++i];
    if (text != nullptr)
        *text = value;
    else if (value == "acm" || value == "file" || value == "pipe")
        options.decoder = value;
    else
        error = "--decoder: acm, file or pipe, not \"" + value + "\"";
    return true;
}

// Returns an error text, or an empty string on success. An operand is an argument shorter than two
// characters (so "" and "-"), one not starting with '-', or any argument after "--". Decoder
// options are tried before "--" and the switches; a known switch sets its bool to true and may
// repeat.
std::string ParseDecodingArguments(const std::vector<std::string>& args, std::size_t first,
                                   std::initializer_list<TCliSwitch> switches,
                                   TCliDecoderOptions& decoderOptions,
                                   std::vector<std::string>& operands) {
    bool optionsEnded = false;
    for (std::size_t i = first; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg.front() != '-') {
            operands.push_back(arg);
            continue;
        }
        std::string optionError;
        if (TakeDecoderOption(args, i, decoderOptions, optionError)) {
            if (!optionError.empty())
                return optionError;
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        const auto known = std::find_if(switches.begin(), switches.end(),
                                        [&](const TCliSwitch& entry) { return arg == entry.name; });
        if (known == switches.end())
            return "unknown option \"" + arg + "\"";
        *known->value = true;
    }
    return {};
}

// Reads the configuration, applies the first-start preset when no decoder option is given, and
// starts from the configured settings. It then overlays the options, decides whether the external
// decoder is used, and fills in the FFmpeg preset when no command is set. Finally it checks that
// the command can be split. Returns an error text or an empty string.
std::string ResolveDecoderSettings(const TCliDecoderOptions& options,
                                   RExtDecoderSettings& settings) {
    if (const std::string iniPath = ExistingConfigurationFile(); !iniPath.empty())
        ReadDecoderSettings(TIniFile(iniPath));
    // Without decoder settings in the configuration and without a decoder option, the desktop
    // program's first-start rule: FFmpeg when it is on PATH. Only the desktop program saves it.
    if (!options.Given())
        ApplyFirstStartDecoderPreset();
    settings = ConfiguredExtDecoderSettings();
    if (options.cmd)
        settings.ExtDecoderCMD = *options.cmd;
    if (options.pipeParam)
        settings.ExtDecoderPipeoutParam = *options.pipeParam;
    if (options.tempDir) {
        std::error_code error;
        if (!std::filesystem::is_directory(*options.tempDir, error))
            return "--temp-dir: not a directory: \"" + *options.tempDir + "\"";
        settings.ExtDecoderTempDir = *options.tempDir;
    }
    // Without --decoder, the configured external decoder stays on only if it has a command.
    // Example: ExtDecoderVerwenden on with an empty command falls back to the built-in decoder.
    if (options.decoder.empty()) {
        settings.ExtDecoderVerwenden =
            settings.ExtDecoderVerwenden && !settings.ExtDecoderCMD.empty();
    } else {
        settings.ExtDecoderVerwenden = options.decoder != "acm";
        settings.ExtDecoderPipeModus = options.decoder == "pipe";
        // Asking for the external decoder by name means every file goes through it.
        settings.ExtDecoderAlleFormate = settings.ExtDecoderVerwenden;
    }
    // With the built-in decoder, the three external-decoder options have nothing to apply to and
    // are rejected. The message mentions the configuration when it was the configuration that
    // chose the built-in decoder.
    if (!settings.ExtDecoderVerwenden) {
        if (options.cmd || options.pipeParam || options.tempDir)
            return options.decoder.empty()
                       ? "--decoder-cmd, --pipe-param and --temp-dir need --decoder file or pipe "
                         "(the configuration uses the built-in decoder)"
                       : "--decoder-cmd, --pipe-param and --temp-dir need --decoder file or pipe";
        return {};
    }
    // This is reached only with the external decoder on and no command, for example "--decoder
    // pipe" alone. A --pipe-param that was given is kept.
    if (settings.ExtDecoderCMD.empty()) {
        settings.ExtDecoderCMD = FFmpegPresetCmd(GetProgramFilesDirectory());
        if (!options.pipeParam)
            settings.ExtDecoderPipeoutParam = kFFmpegPresetPipeOutParam;
    }
    // The split result is discarded; the split only checks that the command line can be parsed.
    std::vector<std::string> arguments;
    std::string splitError;
    if (!SplitCommandLine(settings.ExtDecoderCMD, arguments, splitError))
        return "decoder command: " + splitError;
    return {};
}

// An empty LastError is shown as the generic file-type text.
std::string DecodeFailureText(const TAFPDecoder& decoder) {
    return decoder.LastError().empty() ? "no fingerprint for this file type" : decoder.LastError();
}

// Encodes the single UTF-16 code unit as UTF-8 through AppendUtf8.
std::string TypText(char16_t typ) {
    std::string text;
    AppendUtf8(text, typ);
    return text;
}

// Decodes the text one code point at a time. Each byte of a broken sequence, a C0 control other
// than tab, DEL, a C1 control or an invisible layout control is written as "\xHH". Example: "a",
// newline, "b" becomes a\x0ab.
std::string TerminalText(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto escape = [](std::string& out, uint8_t byte) {
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0F];
    };
    std::string out;
    out.reserve(text.size());
    const auto* data = reinterpret_cast<const uint8_t*>(text.data());
    std::size_t position = 0;
    while (position < text.size()) {
        const std::size_t start = position;
        const char32_t codePoint = DecodeUtf8CodePoint(data, text.size(), position);
        const std::string_view sequence = text.substr(start, position - start);
        // A literal U+FFFD in the text (bytes EF BF BD) passes unchanged; only a replacement
        // produced by decoding broken bytes is escaped.
        const bool broken = codePoint == kReplacementCharacter && sequence != "\xEF\xBF\xBD";
        if (broken || (codePoint < 0x20 && codePoint != U'\t') ||
            (codePoint >= 0x7F && codePoint <= 0x9F) || IsInvisibleLayoutControl(codePoint)) {
            for (const char byte : sequence)
                escape(out, static_cast<uint8_t>(byte));
        } else {
            out += sequence;
        }
    }
    return out;
}

namespace {
// The one journal of the process. CliJournal creates it on the first successful call, and it stays
// open until exit.
std::unique_ptr<TChangeJournal> gJournal;
} // namespace

// Returns an empty string while no journal has been opened.
std::string CliJournalDamage() {
    return gJournal ? gJournal->Damage() : std::string();
}

// Passes true to FindDataDirectory and shows any problem through ShowResult. error is set only
// when no directory results.
std::string CliDataDirectory(std::string& error) {
    TResult problem;
    const std::string directory = FindDataDirectory(ProductName, true, &problem);
    ShowResult(problem);
    if (directory.empty())
        error = "no data directory for the change journal";
    return directory;
}

// Returns the cached journal when there is one. On failure it returns nullptr with error set and
// leaves gJournal empty, so a later call tries again. After a successful open it sets
// startpfad_write if empty, applies the maximum age, and installs a store factory that captures
// the directory by value.
TChangeJournal* CliJournal(std::string& error) {
    if (gJournal)
        return gJournal.get();
    const std::string directory = CliDataDirectory(error);
    if (directory.empty())
        return nullptr;
    try {
        gJournal = std::make_unique<TChangeJournal>(directory);
    } catch (const EChangeJournalError& failure) {
        error = failure.what();
        return nullptr;
    }
    // The configuration file lives in the data directory too.
    if (startpfad_write.empty())
        startpfad_write = directory;
    ApplyJournalMaxAge(*gJournal, JournalMaxAgeDays());
    // The files it moves keep their fingerprints; the store is read only once a file moved.
    gJournal->SetFingerprintStore([directory] {
        std::string storeError;
        return TAFPStore::OpenShared(directory, storeError);
    });
    return gJournal.get();
}

// Each save gets its own "save" action, kept in fOpen under its ticket until Replaced reports the
// outcome. A journal that cannot be opened, or an action that cannot be started, becomes an
// ETagFileError prefixed with the target.
std::int64_t TCliSaveRecording::Recording(const std::string& target, TFileStream& original,
                                          const std::string& replacement,
                                          const RFileIdentity& before, const RFileIdentity& after) {
    std::string error;
    TChangeJournal* journal = CliJournal(error);
    if (journal == nullptr)
        throw ETagFileError(target + ": " + error);
    std::unique_ptr<TJournalAction> action;
    try {
        action = std::make_unique<TJournalAction>(*journal, "save");
    } catch (const EChangeJournalError& failure) {
        throw ETagFileError(target + ": " + failure.what());
    }
    const std::int64_t ticket = action->Recording(target, original, replacement, before, after);
    fOpen[ticket] = std::move(action);
    return ticket;
}

// An unknown ticket is ignored. Otherwise the outcome goes to the action, and erasing the entry
// destroys the action.
void TCliSaveRecording::Replaced(std::int64_t ticket, bool replaced) noexcept {
    const auto found = fOpen.find(ticket);
    if (found == fOpen.end())
        return;
    found->second->Replaced(ticket, replaced);
    fOpen.erase(found);
}

// The terminal mode is decided once, when the object is built, from whether stderr is a terminal.
TStatusLine::TStatusLine() : fTerminal(isatty(STDERR_FILENO) == 1) {}

// On a terminal, the line is redrawn in place, and when max > 0 a 30-wide bar is shown. Example:
// position 5 of max 20 gives 30*5/20 = 7 '#' and 23 '.'; a position above max is clamped.
// Otherwise one line is printed per new text. A repeat within a second is suppressed unless
// position has reached max, and identical text is never repeated.
void TStatusLine::Show(const std::string& text, int32_t max, int32_t position) {
    if (fTerminal) {
        std::string line = text;
        if (max > 0) {
            constexpr int kWidth = 30;
            const int filled =
                static_cast<int>(static_cast<int64_t>(kWidth) * std::min(position, max) / max);
            line = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                   std::string(static_cast<std::size_t>(kWidth - filled), '.') + "] " + text;
        }
        std::cerr << "\r\033[K" << line << std::flush;
        fOpen = true;
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (text == fLast || (now - fLastTime < std::chrono::seconds(1) && position < max))
        return;
    fLast = text;
    fLastTime = now;
    std::cerr << text << "\n";
}

// Clears an open progress line first, so the message is not appended to the bar.
void TStatusLine::Message(const std::string& text) {
    End();
    std::cerr << text << "\n";
}

// Erases the line only if Show drew one on the terminal; otherwise nothing is written.
void TStatusLine::End() {
    if (fOpen)
        std::cerr << "\r\033[K" << std::flush;
    fOpen = false;
}
