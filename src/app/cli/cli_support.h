#pragma once

#include "afpdecode_unit.h"
#include "afpdecoder_ext_unit.h"
#include "change_journal_unit.h"

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One subcommand of verocantine-cli. Run gets the arguments after the command's name and returns
// the process exit status: 0 done, 1 failed, 2 usage error.
struct TCliCommand {
    std::string name;
    std::string summary; // one line for the overview
    std::string usage;   // the command's own help text
    std::function<int(const std::vector<std::string>& args)> run;
};

const std::vector<TCliCommand>& CliCommands();

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Prints "verocantine-cli <name>: <message>" and the command's usage to stderr; returns kExitUsage.
int CliUsageError(const TCliCommand& command, const std::string& message);
// The command of that name; throws std::out_of_range for an unknown name.
const TCliCommand& CliCommand(const std::string& name);
// True for "-h" and "--help".
bool IsHelpOption(const std::string& arg);

// Verocantine.ini of the data directory ($XDG_DATA_HOME/Verocantine, ...), or empty when there is
// none yet; sets startpfad_write when the data directory exists. Nothing is created.
std::string ExistingConfigurationFile();

// The decoder of every command that decodes: the decoder settings of the configuration
// ([DECODER] of Verocantine.ini), each replaced by its option when that is given.
struct TCliDecoderOptions {
    std::string decoder; // "acm", "file", "pipe", or empty: as configured
    std::optional<std::string> cmd, pipeParam, tempDir;
    bool Given() const { return !decoder.empty() || cmd || pipeParam || tempDir; }
};

// The usage text of a command that decodes: its own part, the decoder options, then the rest.
std::string UsageWithDecoderOptions(const char* ownPart, const char* rest);

// When args[i] is a decoder option: takes it and its value (i moves to the value) and returns
// true; error then holds the usage error of a missing or bad value, else it is empty.
bool TakeDecoderOption(const std::vector<std::string>& args, std::size_t& i,
                       TCliDecoderOptions& options, std::string& error);

// Termination requests while a command runs (Ctrl-C, SIGTERM from kill or a service manager,
// SIGHUP when the terminal goes away), installed once around every command: the first only asks
// the program to end (program_end_unit.h), which the commands look at between files and the
// engine inside long work, so that a save under way is finished or abandoned cleanly, a child
// program is killed and no temporary file is left; the command then says what was not done and
// ends with kExitFailed. A second request ends the program at once (the user insists). The
// previous handlers come back when the command ends.
class TCliInterruptHandler {
public:
    TCliInterruptHandler();
    ~TCliInterruptHandler();
    TCliInterruptHandler(const TCliInterruptHandler&) = delete;
    TCliInterruptHandler& operator=(const TCliInterruptHandler&) = delete;

    static bool Requested();
    // When the program is asked to end: says so on stderr for the command, with what became of
    // the files not done yet (e.g. "were not changed"), and returns true.
    static bool StopsHere(const std::string& command, const char* remaining);

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction fPrevious[std::size(kSignals)]{};
};

// Progress and messages on stderr: one rewritten line with a bar on a terminal, else a line per
// second at most.
class TStatusLine {
public:
    TStatusLine();
    // The progress text, with a bar of position of max when max > 0.
    void Show(const std::string& text, int32_t max = 0, int32_t position = 0);
    // A message of its own line.
    void Message(const std::string& text);
    void End();

private:
    bool fTerminal;
    bool fOpen = false;
    std::string fLast;
    std::chrono::steady_clock::time_point fLastTime{};
};

// A switch of a command (such as "--json"), set when given.
struct TCliSwitch {
    const char* name;
    bool* value;
};

// The arguments of a command that decodes, from args[first] on: decoder options, the command's
// switches, "--" ending the options; everything else is an operand. Empty when they parse, else
// the usage error (a bad decoder option or an unknown option).
std::string ParseDecodingArguments(const std::vector<std::string>& args, std::size_t first,
                                   std::initializer_list<TCliSwitch> switches,
                                   TCliDecoderOptions& decoderOptions,
                                   std::vector<std::string>& operands);

// The settings the options choose over those of the configuration. Empty when they are usable,
// else the usage error.
std::string ResolveDecoderSettings(const TCliDecoderOptions& options,
                                   RExtDecoderSettings& settings);

// Why the decoder gave no fingerprint for the last file.
std::string DecodeFailureText(const TAFPDecoder& decoder);

// Text from outside (tags, file names) as it may go to a terminal: control characters (C0 but
// TAB, DEL, C1), invisible layout controls (bidi overrides, line separators, byte order marks)
// and bytes that are not UTF-8 are written as \xNN, so that no escape sequence reaches the
// terminal and no text poses as another. Everything else stays as it is.
std::string TerminalText(std::string_view text);

// A fingerprint's kind ("A", "I", ...) in UTF-8.
std::string TypText(char16_t typ);

// The change journal of the data directory, opened (and the data directory created) at its first
// use; nullptr with error set when it cannot be opened.
TChangeJournal* CliJournal(std::string& error);
// The damage a save or an undo found in the open journal (TChangeJournal::Damage); empty while
// none was found or no journal is open.
std::string CliJournalDamage();
// The data directory that holds the journal (created when missing); empty with error set when
// there is none.
std::string CliDataDirectory(std::string& error);
// For the life of a command, on its thread: a save that no action of the journal covers (the
// commands begin one for what they write, TJournalActionScope) is recorded as an action of its
// own; a save is refused when the journal cannot be opened.
class TCliSaveRecording : public IFileReplaceRecorder {
public:
    TCliSaveRecording() : fScope(this) {}
    std::int64_t Recording(const std::string& target, TFileStream& original,
                           const std::string& replacement, const RFileIdentity& before,
                           const RFileIdentity& after) override;
    void Replaced(std::int64_t ticket, bool replaced) noexcept override;

private:
    std::map<std::int64_t, std::unique_ptr<TJournalAction>> fOpen;
    TReplaceRecorderScope fScope;
};
