/*
 * Implements the history and undo commands on the change journal. history does one of four things:
 * it lists every action newest first, prints the files of one action, clears the journal, or with
 * --reset moves the journal file aside without opening it. undo takes the given action, or else
 * the journal's LastUndoable, and asks the journal to restore that action's files, or only to
 * check them with --dry-run. Both commands share ParseActionArguments and print text or JSON.
 * Every journal call sits inside a try block, and an EChangeJournalError becomes a message on
 * stderr with exit status 1.
 */
#include "cli_support.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <ctime>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

// The change journal's two commands: history lists the recorded actions, undo restores one.

namespace {
const char* const kHistoryUsage =
    R"usage(usage: verocantine-cli history [ACTION] [--json]
       verocantine-cli history --clear
       verocantine-cli history --reset

Lists the actions recorded in the change journal (journal.sqlite in the data directory), newest
first: every save of tags by this program is recorded before the file is replaced, with what
restores the file byte for byte, and every move of a file (to a folder or into the desktop's
trash) before it is moved. One call of "tags --set" or "identify --accept-all" is one action.
Records older than the configuration's [JOURNAL] MaxAgeDays (default 365, 0 keeps them) are
removed when the journal is opened.

Each line: ID, time (UTC), kind, number of files, and "undone" or "undoes ID" where that holds.
With ACTION: the files of that action, each with the tag fields the action changed
(field: before -> after) or, for a moved file, "moved to PATH", and "undone" when an undo has
restored it.
  --json                  one JSON object per line: for actions
                          {"id", "time", "kind", "files", "undone", "undoes",
                          "stored"}; "stored" is how many bytes of the old files
                          the journal keeps to restore them; for files {"id", "path",
                          "undone", "stored", "fields": [{"name", "before", "after"}]},
                          a moved file with "moved_to" (where it went) and no fields
  --clear                 removes every record (nothing can be undone afterwards)
  --reset                 moves the journal file (a damaged one, say) into the data
                          directory's Backup folder under a time-stamped name; the next
                          command begins a new journal (nothing recorded before can be
                          undone then). Refused while another program has it open.

exit status: 0 listed (or cleared, or reset), 1 the journal could not be read (or moved),
             2 usage error
)usage";

const char* const kUndoUsage =
    R"usage(usage: verocantine-cli undo [ACTION] [--dry-run] [--json]

Restores the files of an action of the change journal byte for byte as they were before it; a
file the action moved goes back to where it was (out of the trash, too). A file that something
else has changed since the action wrote or moved it is not touched and the reason is shown; the
others are restored. The undo is an action of its own, so it can be undone in turn.

Without ACTION the newest action is taken that still has a file to restore: one not undone yet
that holds what the action wrote. An action whose remaining files were all changed since is
passed over (undo it by its ID to see why); right after an undo that undo is the newest such
action, so a second plain "undo" brings the change back.

  --dry-run               only checks which files would be restored
  --json                  one JSON object: {"action", "dry_run", "files": [{"id", "path",
                          "restored", "reason"}]}

exit status: 0 every file restored (or restorable), 1 a file was not restored or there is nothing
             to undo, 2 usage error

examples:
  verocantine-cli history
  verocantine-cli undo --dry-run
  verocantine-cli undo 12
)usage";

// Formats Unix seconds as ISO 8601 in UTC; for example, 0 gives 1970-01-01T00:00:00Z. The
// 20-character result fits the 32-byte buffer.
std::string TimeText(std::int64_t seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&time, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// Writes one object per line. Invalid UTF-8 in paths or tag texts is replaced instead of making
// dump throw.
std::string Dump(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Accepts only plain decimal digits, at most 18 of them, so std::stoll can neither overflow nor
// throw. "12" gives 12, while "-3", "1e2" or a 19-digit number give nullopt. "0" passes here and
// is refused by the caller.
std::optional<std::int64_t> ActionNumber(const std::string& arg) {
    if (arg.empty() || arg.find_first_not_of("0123456789") != std::string::npos || arg.size() >= 19)
        return std::nullopt;
    return std::stoll(arg);
}

// In JSON, fields is always an array, which may be empty, and moved_to is added only for a moved
// file. In text each file gets one line, then its move target and one line per changed field,
// every part passed through TerminalText.
void PrintFiles(TChangeJournal& journal, std::int64_t action, bool json) {
    for (const RJournalFile& file : journal.Files(action)) {
        if (json) {
            nlohmann::ordered_json fields = nlohmann::ordered_json::array();
            for (const RJournalField& field : file.fields)
                fields.push_back(
                    {{"name", field.name}, {"before", field.before}, {"after", field.after}});
            nlohmann::ordered_json line = {{"id", file.id},
                                           {"path", file.path},
                                           {"undone", file.undone},
                                           {"stored", file.stored},
                                           {"fields", fields}};
            if (!file.movedTo.empty())
                line["moved_to"] = file.movedTo;
            std::cout << Dump(line) << "\n";
            continue;
        }
        std::cout << TerminalText(file.path) << (file.undone ? "  undone" : "") << "\n";
        if (!file.movedTo.empty())
            std::cout << "  moved to " << TerminalText(file.movedTo) << "\n";
        for (const RJournalField& field : file.fields)
            std::cout << "  " << TerminalText(field.name) << ": " << TerminalText(field.before)
                      << " -> " << TerminalText(field.after) << "\n";
    }
}

// The arguments both commands take: [ACTION] [--json] and a flag of the command's own. Nothing
// on success, else the usage error's exit status.
struct RActionArguments {
    bool json = false;
    bool flag = false;
    // 0 means no ACTION was given. A parsed 0 returns a usage error at once, so 0 never stands for
    // an explicit ACTION.
    std::int64_t action = 0;
};

// Each argument is tested in order: --json, the command's own flag, the first number, else a usage
// error. Only one ACTION is taken: once action is set, a second number falls through to the
// unexpected-argument branch, so "undo 3 4" reports "4". Repeating a flag is allowed.
std::optional<int> ParseActionArguments(const TCliCommand& command,
                                        const std::vector<std::string>& args,
                                        const std::string& flag, RActionArguments& parsed) {
    for (const std::string& arg : args) {
        if (arg == "--json") {
            parsed.json = true;
        } else if (arg == flag) {
            parsed.flag = true;
        } else if (const std::optional<std::int64_t> number = ActionNumber(arg);
                   number && parsed.action == 0) {
            parsed.action = *number;
            if (parsed.action == 0)
                return CliUsageError(command, "ACTION must be a number above 0");
        } else {
            return CliUsageError(command, "unexpected argument \"" + arg + "\"");
        }
    }
    return std::nullopt;
}

// history --reset: the journal is not opened, it may be the damaged one.
int ResetHistory() {
    std::string error;
    const std::string directory = CliDataDirectory(error);
    if (directory.empty()) {
        std::cerr << "verocantine-cli history: " << TerminalText(error) << "\n";
        return kExitFailed;
    }
    try {
        // An empty result means there was no journal file to move. That still counts as success,
        // with exit status 0.
        const std::string backup = TChangeJournal::MoveAside(directory);
        if (backup.empty())
            std::cout << "there is no change journal to move aside\n";
        else
            std::cout << "the change journal was moved to " << TerminalText(backup)
                      << "; the next command begins a new one\n";
    } catch (const EChangeJournalError& failure) {
        std::cerr << "verocantine-cli history: " << TerminalText(failure.what()) << "\n";
        return kExitFailed;
    }
    std::cout << std::flush;
    return kExitOk;
}

int RunHistory(const std::vector<std::string>& args) {
    const TCliCommand& command = CliCommand("history");
    // --reset may stand anywhere in the arguments but must be the only one. It is handled before
    // the shared parser, which would reject it as unexpected.
    if (std::find(args.begin(), args.end(), "--reset") != args.end()) {
        if (args.size() != 1)
            return CliUsageError(command, "--reset takes no other argument");
        return ResetHistory();
    }
    RActionArguments parsed;
    if (const std::optional<int> usage = ParseActionArguments(command, args, "--clear", parsed))
        return *usage;
    const bool json = parsed.json;
    const bool clear = parsed.flag;
    const std::int64_t action = parsed.action;
    // --clear must stand alone too. Combining it with --json or an ACTION is refused before the
    // journal is opened.
    if (clear && (json || action != 0))
        return CliUsageError(command, "--clear takes no other argument");
    std::string error;
    TChangeJournal* journal = CliJournal(error);
    if (journal == nullptr) {
        std::cerr << "verocantine-cli history: " << TerminalText(error) << "\n";
        return kExitFailed;
    }
    try {
        if (clear) {
            journal->Clear();
            std::cout << "the change journal is empty\n" << std::flush;
            return kExitOk;
        }
        // With an ACTION, that action's files are printed instead of the action list.
        if (action != 0) {
            PrintFiles(*journal, action, json);
            std::cout << std::flush;
            return kExitOk;
        }
        // The text line shows "undoes" only when the value is above 0. The JSON object always
        // includes it.
        for (const RJournalAction& entry : journal->Actions()) {
            if (json) {
                std::cout << Dump({{"id", entry.id},
                                   {"time", TimeText(entry.time)},
                                   {"kind", entry.kind},
                                   {"files", entry.files},
                                   {"undone", entry.undone},
                                   {"undoes", entry.undoes},
                                   {"stored", entry.stored}})
                          << "\n";
            } else {
                std::cout << entry.id << "  " << TimeText(entry.time) << "  "
                          << TerminalText(entry.kind) << "  " << entry.files
                          << (entry.files == 1 ? " file" : " files")
                          << (entry.undone ? "  undone" : "")
                          << (entry.undoes > 0 ? "  undoes " + std::to_string(entry.undoes) : "")
                          << "\n";
            }
        }
    } catch (const EChangeJournalError& failure) {
        std::cerr << "verocantine-cli history: " << TerminalText(failure.what()) << "\n";
        return kExitFailed;
    }
    std::cout << std::flush;
    return kExitOk;
}

// Opens the journal, chooses the action and lets the journal restore its files, or only check them
// with --dry-run, then reports each file. The exit status is 1 if any file is not restored; in a
// dry run, restored means restorable.
int RunUndo(const std::vector<std::string>& args) {
    const TCliCommand& command = CliCommand("undo");
    RActionArguments parsed;
    if (const std::optional<int> usage = ParseActionArguments(command, args, "--dry-run", parsed))
        return *usage;
    const bool json = parsed.json;
    const bool dryRun = parsed.flag;
    std::int64_t action = parsed.action;
    std::string error;
    TChangeJournal* journal = CliJournal(error);
    if (journal == nullptr) {
        std::cerr << "verocantine-cli undo: " << TerminalText(error) << "\n";
        return kExitFailed;
    }
    // With SIGXFSZ ignored, a write beyond the process's file size limit fails with an error the
    // journal can report, instead of the signal ending the process during a restore.
    std::signal(SIGXFSZ, SIG_IGN);
    std::vector<RUndoFile> files;
    try {
        // Without an ACTION, the journal's LastUndoable picks one. A 0 from it means nothing can
        // be restored.
        if (action == 0)
            action = journal->LastUndoable();
        if (action == 0) {
            std::cerr << "verocantine-cli undo: the change journal holds no file that can be "
                         "restored (each recorded file is undone already or was changed since; "
                         "\"undo ACTION\" tells why for one action)\n";
            return kExitFailed;
        }
        files = journal->Undo(action, dryRun);
    } catch (const EChangeJournalError& failure) {
        std::cerr << "verocantine-cli undo: " << TerminalText(failure.what()) << "\n";
        return kExitFailed;
    }
    // all stays true for an empty file list, which gives exit status 0.
    bool all = true;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const RUndoFile& file : files) {
        all = all && file.restored;
        if (json) {
            list.push_back({{"id", file.id},
                            {"path", file.path},
                            {"restored", file.restored},
                            {"reason", file.reason}});
        } else if (file.restored) {
            std::cout << (dryRun ? "would restore: " : "restored: ") << TerminalText(file.path)
                      << "\n";
        } else {
            std::cout << "not restored: " << TerminalText(file.path) << ": "
                      << TerminalText(file.reason) << "\n";
        }
    }
    // In JSON the file list is gathered first and written as a single object after the loop,
    // unlike history's one line per entry.
    if (json)
        std::cout << Dump({{"action", action}, {"dry_run", dryRun}, {"files", list}}) << "\n";
    std::cout << std::flush;
    return all ? kExitOk : kExitFailed;
}
} // namespace

// Neither journal command takes the decoder options, so the plain usage text is registered.
TCliCommand CliHistoryCommand() {
    return {"history", "lists the actions of the change journal (saves that can be undone)",
            kHistoryUsage, RunHistory};
}

TCliCommand CliUndoCommand() {
    return {"undo", "restores the files of an action of the change journal as they were",
            kUndoUsage, RunUndo};
}
