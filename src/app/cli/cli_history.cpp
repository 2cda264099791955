#include "cli_support.h"

#include <nlohmann/json.hpp>

#include <ctime>
#include <iostream>
#include <string>
#include <vector>

// The change journal's two commands: history lists the recorded actions, undo restores one.

namespace {
const char* const kHistoryUsage =
    R"usage(usage: verocantine-cli history [--json]

Lists the actions recorded in the change journal (journal.sqlite in the data directory), newest
first: every save of tags by this program is recorded before the file is replaced, with what
restores the file byte for byte. One call of "tags --set" or "identify --accept-all" is one action.

Each line: ID, time (UTC), kind, number of files, and "undone" or "undoes ID" where that holds.
  --json                  one JSON object per line:
                          {"id", "time", "kind", "files", "undone", "undoes",
                          "stored"}; "stored" is how many bytes of the old files
                          the journal keeps to restore them

exit status: 0 listed, 1 the journal could not be read, 2 usage error
)usage";

const char* const kUndoUsage =
    R"usage(usage: verocantine-cli undo [ACTION] [--dry-run] [--json]

Restores the files of an action of the change journal (the newest one not undone when ACTION is
not given) byte for byte as they were before it. A file that something else has changed since the
action wrote it is not touched; the others are restored. The undo is an action of its own, so it
can be undone in turn.

  --dry-run               only checks which files would be restored
  --json                  one JSON object: {"action", "dry_run", "files": [{"path", "restored",
                          "reason"}]}

exit status: 0 every file restored (or restorable), 1 a file was not restored or there is nothing
             to undo, 2 usage error

examples:
  verocantine-cli history
  verocantine-cli undo --dry-run
  verocantine-cli undo 12
)usage";

std::string TimeText(std::int64_t seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&time, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::string Dump(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

int RunHistory(const std::vector<std::string>& args) {
    const TCliCommand& command = CliCommand("history");
    bool json = false;
    for (const std::string& arg : args) {
        if (arg == "--json")
            json = true;
        else
            return CliUsageError(command, "unexpected argument \"" + arg + "\"");
    }
    std::string error;
    TChangeJournal* journal = CliJournal(error);
    if (journal == nullptr) {
        std::cerr << "verocantine-cli history: " << TerminalText(error) << "\n";
        return kExitFailed;
    }
    try {
        for (const RJournalAction& action : journal->Actions()) {
            if (json) {
                std::cout << Dump({{"id", action.id},
                                   {"time", TimeText(action.time)},
                                   {"kind", action.kind},
                                   {"files", action.files},
                                   {"undone", action.undone},
                                   {"undoes", action.undoes},
                                   {"stored", action.stored}})
                          << "\n";
            } else {
                std::cout << action.id << "  " << TimeText(action.time) << "  "
                          << TerminalText(action.kind) << "  " << action.files
                          << (action.files == 1 ? " file" : " files")
                          << (action.undone ? "  undone" : "")
                          << (action.undoes > 0 ? "  undoes " + std::to_string(action.undoes) : "")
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

int RunUndo(const std::vector<std::string>& args) {
    const TCliCommand& command = CliCommand("undo");
    bool json = false;
    bool dryRun = false;
    std::int64_t action = 0;
    for (const std::string& arg : args) {
        if (arg == "--json") {
            json = true;
        } else if (arg == "--dry-run") {
            dryRun = true;
        } else if (action == 0 && !arg.empty() &&
                   arg.find_first_not_of("0123456789") == std::string::npos && arg.size() < 19) {
            action = std::stoll(arg);
            if (action == 0)
                return CliUsageError(command, "ACTION must be a number above 0");
        } else {
            return CliUsageError(command, "unexpected argument \"" + arg + "\"");
        }
    }
    std::string error;
    TChangeJournal* journal = CliJournal(error);
    if (journal == nullptr) {
        std::cerr << "verocantine-cli undo: " << TerminalText(error) << "\n";
        return kExitFailed;
    }
    std::signal(SIGXFSZ, SIG_IGN);
    std::vector<RUndoFile> files;
    try {
        if (action == 0)
            action = journal->LastUndoable();
        if (action == 0) {
            std::cerr << "verocantine-cli undo: the change journal holds nothing to undo\n";
            return kExitFailed;
        }
        files = journal->Undo(action, dryRun);
    } catch (const EChangeJournalError& failure) {
        std::cerr << "verocantine-cli undo: " << TerminalText(failure.what()) << "\n";
        return kExitFailed;
    }
    bool all = true;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const RUndoFile& file : files) {
        all = all && file.restored;
        if (json) {
            list.push_back(
                {{"path", file.path}, {"restored", file.restored}, {"reason", file.reason}});
        } else if (file.restored) {
            std::cout << (dryRun ? "would restore: " : "restored: ") << TerminalText(file.path)
                      << "\n";
        } else {
            std::cout << "not restored: " << TerminalText(file.path) << ": "
                      << TerminalText(file.reason) << "\n";
        }
    }
    if (json)
        std::cout << Dump({{"action", action}, {"dry_run", dryRun}, {"files", list}}) << "\n";
    std::cout << std::flush;
    return all ? kExitOk : kExitFailed;
}
} // namespace

TCliCommand CliHistoryCommand() {
    return {"history", "lists the actions of the change journal (saves that can be undone)",
            kHistoryUsage, RunHistory};
}

TCliCommand CliUndoCommand() {
    return {"undo", "restores the files of an action of the change journal as they were",
            kUndoUsage, RunUndo};
}
