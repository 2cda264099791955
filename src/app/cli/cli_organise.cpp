/*
 * Implements the organise command. ParseOptions fills TOptions, the pattern text is compiled into
 * a TNamingPattern, and every PATH is checked for existence. TOrganiser then plans a target for
 * each file and, unless --dry-run is given, moves the files as one change-journal action. Each
 * planned entry is printed as text or as one JSON line, and a count summary goes to stderr.
 * Interrupts are checked after planning and again after moving. The exit status combines the
 * result of Move, the per-entry errors and a pending stop request.
 */
#include "change_journal_unit.h"
#include "cli_support.h"
#include "organise_unit.h"
#include "translate_unit.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {
// CliOrganiseCommand joins this text and kOrganiseUsageEnd into one usage text. CliUsageError
// prints that whole text after each usage error, so the exit codes and examples appear there too.
const char* const kOrganiseUsage =
    R"usage(usage: verocantine-cli organise --pattern PATTERN [--to DIR] [--dry-run] [--json]
                                [--posix-names] [--with-folder-files] [--] PATH...

Renames and moves music files by their tags: every music file below a directory PATH (with its
sub-directories; audio and video files) and every other PATH as a file gets the path PATTERN gives
it, below DIR (default: the PATH it was found in; for a file given as itself, its directory).

PATTERN: fields between percent signs, "/" between directories:
  %artist% %albumartist% (the artist when empty) %album% %title% %track% %year% %genre% %bpm%
  %ext% (the extension) %filename% (the name without extension); a number padded with zeros as
  %track:2%; a part in square brackets is left out when a field inside it is empty; "%%" for "%".
  The file's extension is added unless the name ends with %ext%.
  Values are made safe for file names: "/", NUL and control characters are replaced by "_",
  bidirectional controls removed, leading dots and trailing dots and spaces removed, each name cut
  to 255 bytes (whole characters, the extension kept), and the characters Windows and FAT/exFAT
  refuse (< > : " \ | ? *) replaced by "_" unless --posix-names is given. A directory whose fields
  are all empty is left out; a file whose name would be empty is not moved.

A file is never overwritten: one that would land on a name taken (by a file there, by another
file of the call, or by a name that differs only in case) gets " (2)", " (3)" ... before its
extension, and the listing says so. All moves of one call are one action of the change journal:
"verocantine-cli undo" puts the files back. A file that cannot be moved is reported and the rest
go on. With --with-folder-files the other files of a directory whose music all goes to one other
directory (a cover, a playlist) go with it, under the same rule for names taken; without it they
stay. Directories the moves leave empty below a PATH are removed (never the PATH itself); one that
still holds anything, a hidden file too, stays. Undo makes them again before the files go back.

Every file is listed as "OLD -> NEW" (or "OLD: already in place", "OLD: error: REASON"), or with
--json as one object per line: {"file", "to", "moved", "numbered", "folder_file", "error"}. --dry-run lists
what would be done and moves nothing. A summary goes to stderr. Ctrl-C stops between files (the
moves made so far stay, one action of the journal). "--" ends the options.
)usage";
const char* const kOrganiseUsageEnd =
    R"usage(exit status: 0 every file is in place, 1 a PATH does not exist, a file could not be moved or
             the moves were stopped, 2 usage error (a pattern that cannot be used among them)

examples:
  verocantine-cli organise --dry-run --pattern '%artist%/%album%/[%track:2% ]%title%' ~/Musik
  verocantine-cli organise --pattern '%albumartist%/%album% [(%year%)]/%track:2% %title%' \
      --to ~/Musik/Sortiert ~/Downloads/Musik
)usage";

// The optional members tell "not given" apart from "given", which lets ParseOptions reject a
// second --pattern or --to. The flags start false and are only ever set to true.
struct TOptions {
    std::optional<std::string> pattern;
    std::optional<std::string> target;
    bool dryRun = false;
    bool json = false;
    bool posixNames = false;
    bool withFolderFiles = false;
    std::vector<std::string> paths;
};

// Walks args once and returns kExitOk or the usage status from CliUsageError. Example: "--pattern
// X -- --to a" yields pattern X and paths ["--to", "a"], because everything after "--" is a path.
int ParseOptions(const TCliCommand& command, const std::vector<std::string>& args,
                 TOptions& options) {
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Takes the next argument as the option's value and advances the loop index, so the value
        // is not parsed again as an option. An empty next argument counts as missing. A next
        // argument such as "--dry-run" is taken as the value.
        const auto value = [&](std::optional<std::string>& into, const char* what) {
            if (into)
                return std::string(arg) + " is given twice";
            if (i + 1 >= args.size() || args[i + 1].empty())
                return std::string(arg) + " needs " + what;
            into = args[++i];
            return std::string();
        };
        std::string error;
        // An empty argument, a lone "-", any argument not starting with '-', and every argument
        // after "--" (a further "--" too) are paths.
        if (optionsEnded || arg.empty() || arg.front() != '-' || arg == "-")
            options.paths.push_back(arg);
        else if (arg == "--")
            optionsEnded = true;
        else if (arg == "--pattern")
            error = value(options.pattern, "a PATTERN");
        else if (arg == "--to")
            error = value(options.target, "a DIR");
        else if (arg == "--dry-run")
            options.dryRun = true;
        else if (arg == "--json")
            options.json = true;
        else if (arg == "--posix-names")
            options.posixNames = true;
        else if (arg == "--with-folder-files")
            options.withFolderFiles = true;
        else
            error = "unknown option \"" + arg + "\"";
        // The first error ends parsing, so later arguments are not checked.
        if (!error.empty())
            return CliUsageError(command, error);
    }
    // The required parts are checked after the loop, so options and paths may come in any order.
    if (!options.pattern)
        return CliUsageError(command, "--pattern PATTERN is needed");
    if (options.paths.empty())
        return CliUsageError(command, "at least one PATH is needed");
    return kExitOk;
}

// An error wins over "in place". In a real run, an entry that has no error, is not in place and
// was not moved is shown as stopped. In a dry run, that same entry shows its planned target
// instead.
void PrintEntry(const ROrganiseEntry& entry, bool dryRun) {
    std::cout << TerminalText(entry.from);
    if (!entry.error.empty())
        std::cout << ": " << tr_("Fehler") << ": " << TerminalText(entry.error);
    else if (entry.inPlace)
        std::cout << ": " << tr_("bereits am Platz");
    else if (!entry.moved && !dryRun)
        std::cout << ": " << tr_("nicht verschoben (abgebrochen)");
    else
        std::cout << " -> " << TerminalText(entry.to)
                  << (entry.numbered ? "  (" + tr_("Name vergeben, Nummer angehängt") + ")" : "");
    std::cout << "\n";
}

int RunOrganise(const std::vector<std::string>& args) {
    const TCliCommand& command = CliCommand("organise");
    TOptions options;
    if (const int status = ParseOptions(command, args, options); status != kExitOk)
        return status;
    // The pattern is held in an optional so that an ENamingPattern failure becomes a usage error
    // (exit 2) before any file is read. The compiled pattern is then moved into the organiser.
    std::optional<TNamingPattern> pattern;
    try {
        pattern.emplace(*options.pattern);
    } catch (const ENamingPattern& error) {
        return CliUsageError(command, "--pattern: " + std::string(error.what()));
    }
    // One missing PATH ends the call with kExitFailed before anything is planned. The error_code
    // overload makes an unreadable path count as missing rather than throw.
    for (const std::string& path : options.paths) {
        std::error_code error;
        if (!std::filesystem::exists(path, error)) {
            std::cerr << "verocantine-cli organise: " << TerminalText(path)
                      << ": no such file or directory\n";
            return kExitFailed;
        }
    }

    ROrganiseSettings settings;
    settings.paths = options.paths;
    settings.targetDirectory = options.target;
    // Windows-safe names are the default; --posix-names turns them off.
    settings.naming.windowsSafe = !options.posixNames;
    settings.withFolderFiles = options.withFolderFiles;
    const TOrganiser organiser(std::move(*pattern), settings);
    TStatusLine status;
    status.Show(tr_("Dateien einlesen"));
    std::vector<std::string> hints;
    // Plan polls the callback so that Ctrl-C can stop it. Its hints are printed only after
    // status.End(), so the progress line does not overwrite them.
    std::vector<ROrganiseEntry> entries =
        organiser.Plan(&hints, [] { return TCliInterruptHandler::Requested(); });
    status.End();
    for (const std::string& hint : hints)
        status.Message(TerminalText(hint));
    // A stop during planning ends the call before the journal is opened, so no file has moved.
    if (TCliInterruptHandler::StopsHere("organise", "were not moved"))
        return kExitFailed;

    // allMoved stays true in a dry run, so there only per-entry errors and an interrupt decide the
    // exit status.
    bool allMoved = true;
    if (!options.dryRun) {
        std::string error;
        // The journal is only opened for a real run; a dry run never touches it.
        TChangeJournal* journal = CliJournal(error);
        if (journal == nullptr) {
            std::cerr << "verocantine-cli organise: " << TerminalText(error)
                      << "; no file was moved\n";
            return kExitFailed;
        }
        try {
            // All moves are recorded under one journal action named "organise". The callback
            // redraws the progress bar as done of total, and the return value becomes allMoved.
            allMoved = TOrganiser::Move(
                entries, *journal, "organise",
                [&](std::size_t done, std::size_t total) {
                    status.Show(tr_("Verschieben"), static_cast<int32_t>(total),
                                static_cast<int32_t>(done));
                },
                [] { return TCliInterruptHandler::Requested(); });
        } catch (const EChangeJournalError& failure) {
            // The status line is cleared first so the error starts on a clean line.
            status.End();
            std::cerr << "verocantine-cli organise: " << TerminalText(failure.what())
                      << "; no file was moved\n";
            return kExitFailed;
        }
        status.End();
    }

    std::size_t moved = 0, inPlace = 0, failed = 0, numbered = 0;
    for (const ROrganiseEntry& entry : entries) {
        // In a dry run nothing moves, so an entry without error that is not in place counts as
        // would-be-moved. Example: a dry run with 3 entries, one in place and one with an error,
        // counts moved = 1.
        moved += entry.moved || (options.dryRun && entry.error.empty() && !entry.inPlace);
        inPlace += entry.inPlace;
        failed += !entry.error.empty();
        // Numbered entries that failed are not counted, so the numbered count stays within the
        // moved count.
        numbered += entry.numbered && entry.error.empty();
        // ordered_json keeps the key order given in the usage text. The replace error handler
        // substitutes invalid UTF-8 in file names instead of throwing during dump.
        if (options.json)
            std::cout << nlohmann::ordered_json{{"file", entry.from},
                                                {"to", entry.to},
                                                {"moved", entry.moved},
                                                {"numbered", entry.numbered},
                                                {"folder_file", entry.folderFile},
                                                {"error", entry.error}}
                             .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                      << "\n";
        else
            PrintEntry(entry, options.dryRun);
    }
    // Flushing stdout before writing the summary to stderr keeps the listing ahead of the summary
    // when both reach the same terminal.
    std::cout << std::flush;
    std::cerr << FormatText(
                     options.dryRun ? tr_("%d Dateien: %d würden verschoben (%d mit Nummer), "
                                          "%d bereits am Platz, %d mit Fehler")
                                    : tr_("%d Dateien: %d verschoben (%d mit Nummer), %d "
                                          "bereits am Platz, %d mit Fehler"),
                     {std::to_string(entries.size()), std::to_string(moved),
                      std::to_string(numbered), std::to_string(inPlace), std::to_string(failed)})
              << "\n";
    // This second check catches a stop requested during the moves; its message follows the
    // summary.
    const bool stopped = TCliInterruptHandler::StopsHere("organise", "were not moved");
    // Exit 0 needs all three: Move reported success, no entry has an error, and no stop was
    // requested.
    return allMoved && failed == 0 && !stopped ? kExitOk : kExitFailed;
}
} // namespace

// Builds the command record: the name, a one-line description, the full usage text, and
// RunOrganise as its handler.
TCliCommand CliOrganiseCommand() {
    return {"organise", "renames and moves music files by their tags, as one undoable action",
            kOrganiseUsage + std::string(kOrganiseUsageEnd), RunOrganise};
}
