/*
 * Implements the duplicates command. It first takes --to DIR out of the arguments, parses the rest
 * with the decoding parser, checks the option combinations and that every PATH exists, then
 * collects the files and runs TDuplicateSearch with an optional fingerprint store; progress is
 * shown and Ctrl-C cancels. With --keep-best, KeepBest moves every member but the first of each
 * group and records each outcome by file name in a map that PrintGroup and GroupJson read when the
 * groups are printed. A summary goes to stderr. The exit status is 1 after a stop or a failed
 * move.
 */
#include "afpdecode_unit.h"
#include "afpstore_unit.h"
#include "change_journal_unit.h"
#include "cli_support.h"
#include "duplicates_unit.h"
#include "translate_unit.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {
const char* const kDuplicatesUsage =
    R"usage(usage: verocantine-cli duplicates [--json] [--keep-best (--to DIR | --trash)]
                                  [DECODER OPTIONS] [--] PATH...

Finds the copies of one recording by their sound: scans every directory PATH with its
sub-directories (audio and video files) and takes every other PATH as a file as it is, takes each
file's fingerprint and compares them as the identification does (85 % of equal values). Files
whose fingerprints match form a group; members that differ in length by more than 10 % (an edit
of a recording) are not copies of each other. Groups are printed one after the other, the best
copy first: lossless before lossy, then the higher bit rate, then more of the tags title, artist,
album, track, year and cover, then the older file. Nothing is changed.

Fingerprints are kept in the data directory ($XDG_DATA_HOME/Verocantine, default
~/.local/share/Verocantine) as by "identify": a file decoded once is not decoded again while it is
unchanged. Files are decoded as by "fingerprint": formats other than WAV, MP3, FLAC, Ogg Vorbis
and Opus need an external decoder (see the decoder options).

Each group is printed as its files with the share of equal values against the best one and the
reasons of the ranking, or with --json as one object per line:
  {"files": [{"file", "format", "bitrate", "length", "match", "reasons": [...]}, ...]}
  best file first; bitrate in kbit/s, length in seconds, match in percent.
Progress, files without a fingerprint and a summary go to stderr. Ctrl-C stops the search.
"--" ends the options, for paths that begin with "-".

  --keep-best             keeps the best copy of every group and moves the others away:
    --to DIR              into DIR, with the folders below the PATH they were found in
    --trash               into the desktop's trash
                          Nothing is deleted, no file is overwritten. All moves of one call are
                          one action of the change journal: "verocantine-cli undo" puts the
                          files back. A moved file is printed with "-> TARGET" below it (in
                          JSON: "moved_to"), a file that could not be moved with its reason.
)usage";
const char* const kDuplicatesUsageEnd =
    R"usage(exit status: 0 the search finished (also when some files gave no fingerprint), 1 a PATH does not
             exist, the search was stopped or a file could not be moved, 2 usage error

examples:
  verocantine-cli duplicates ~/Musik
  verocantine-cli duplicates --json ~/Musik /media/usb/Musik
  verocantine-cli duplicates --keep-best --trash ~/Musik
)usage";

// The translated label for the progress line. It is empty for a value outside the three handled
// steps.
std::string StepText(TDuplicateStep step) {
    switch (step) {
    case TDuplicateStep::fingerprints:
        return tr_("Fingerabdrücke");
    case TDuplicateStep::comparing:
        return tr_("Vergleich");
    case TDuplicateStep::ranking:
        return tr_("Bewertung");
    }
    return "";
}

// Scales, rounds in the current rounding mode and scales back. Example: Rounded(12.345, 1) scales
// to about 123.45, nearbyint gives 123, and dividing by 10 gives 12.3.
double Rounded(double seconds, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::nearbyint(seconds * scale) / scale;
}

// Where --keep-best put a file, or why it could not.
struct RMoveOutcome {
    // On success only target is filled, with the path the file went to. On a failed move only
    // error is filled, because the move throws before target is assigned.
    std::string target;
    std::string error;
};
using TMoveOutcomes = std::map<std::string, RMoveOutcome>;

void PrintGroup(std::ostream& out, const RDuplicateGroup& group, std::size_t number,
                const TMoveOutcomes& moves) {
    // number counts from 1; the caller increments it before each call.
    out << "Gruppe " << number << "\n";
    bool best = true;
    for (const RDuplicateMember& member : group.members) {
        std::string reasons;
        for (const std::string& reason : member.reasons)
            reasons += (reasons.empty() ? "" : "; ") + reason;
        // The first member gets "*" because the search lists the best copy first. File names and
        // reasons pass through TerminalText before they reach the terminal.
        out << (best ? "  * " : "    ") << TerminalText(member.file) << "\n      " << member.match
            << " %, " << Rounded(member.seconds, 1) << " s, " << TerminalText(reasons) << "\n";
        // Files missing from moves get no extra line. These are the best copies, and every file
        // when --keep-best is not given.
        if (const auto moved = moves.find(member.file); moved != moves.end())
            out << "      "
                << (moved->second.error.empty() ? "-> " + TerminalText(moved->second.target)
                                                : "! " + TerminalText(moved->second.error))
                << "\n";
        best = false;
    }
    out << "\n";
}

nlohmann::ordered_json GroupJson(const RDuplicateGroup& group, const TMoveOutcomes& moves) {
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const RDuplicateMember& member : group.members) {
        // length is rounded to two decimals here but to one in the text output.
        nlohmann::ordered_json file = {
            {"file", member.file},       {"format", member.format},
            {"bitrate", member.bitrate}, {"length", Rounded(member.seconds, 2)},
            {"match", member.match},     {"reasons", member.reasons}};
        // The entry holds either a target or an error, so a file gets either moved_to or
        // move_error, never both.
        if (const auto moved = moves.find(member.file); moved != moves.end()) {
            if (moved->second.error.empty())
                file["moved_to"] = moved->second.target;
            else
                file["move_error"] = moved->second.error;
        }
        files.push_back(std::move(file));
    }
    return {{"files", std::move(files)}};
}

// Where --to puts file: DIR with the folders below the PATH the file was found in (a file given
// as PATH itself goes straight into DIR).
std::filesystem::path KeepBestTarget(const std::string& file, const std::vector<std::string>& paths,
                                     const std::filesystem::path& toDirectory) {
    namespace fs = std::filesystem;
    std::error_code error;
    // weakly_canonical brings the file and each PATH into one form, resolving the parts that
    // exist, so that lexically_relative can compare them.
    const fs::path canonicalFile = fs::weakly_canonical(file, error);
    for (const std::string& path : paths) {
        const fs::path root = fs::weakly_canonical(path, error);
        // A PATH that is a file cannot hold other files. Its files fall through to the name-only
        // target below.
        if (!fs::is_directory(root, error))
            continue;
        // Example: with root /music, the file /music/a/b.mp3 gives a/b.mp3 and so DIR/a/b.mp3. A
        // file outside root gives a path that begins with "..", which is skipped. The first
        // directory PATH that holds the file wins.
        const fs::path below = canonicalFile.lexically_relative(root);
        if (!below.empty() && *below.begin() != "..")
            return toDirectory / below;
    }
    return toDirectory / canonicalFile.filename();
}

// Moves every member but the best of every group away, all as one action of the journal; false
// when a file could not be moved (its reason is in moves) or the journal cannot be opened.
bool KeepBest(const std::vector<RDuplicateGroup>& groups, const std::vector<std::string>& paths,
              const std::optional<std::string>& toDirectory, TMoveOutcomes& moves) {
    std::string error;
    // When CliJournal returns null, it has filled error, and nothing is moved.
    TChangeJournal* journal = CliJournal(error);
    if (journal == nullptr) {
        std::cerr << "verocantine-cli duplicates: " << TerminalText(error)
                  << "; no file was moved\n";
        return false;
    }
    bool allMoved = true;
    try {
        // The scope makes every move of this call one journal action, which undo reverses
        // together. An EChangeJournalError outside a single move, such as from opening the action,
        // is caught by the outer handler and makes the result false.
        const TJournalActionScope action(journal, "duplicates --keep-best");
        // The inner loop starts at index 1 because member 0 is the best copy and stays where it
        // is.
        for (const RDuplicateGroup& group : groups)
            for (std::size_t index = 1; index < group.members.size(); ++index) {
                const std::string& file = group.members[index].file;
                // Checked before each move. A stop returns false and leaves the remaining files in
                // place, while the moves already done stay in the action.
                if (TCliInterruptHandler::StopsHere("duplicates", "were not moved"))
                    return false;
                try {
                    if (toDirectory) {
                        const std::string target =
                            KeepBestTarget(file, paths, *toDirectory).string();
                        journal->Move(file, target);
                        moves[file].target = target;
                    } else {
                        moves[file].target = journal->MoveToTrash(file);
                    }
                } catch (const EChangeJournalError& failure) {
                    // A failed move is recorded against its file and the loop goes on with the
                    // next one.
                    moves[file].error = failure.what();
                    allMoved = false;
                }
            }
    } catch (const EChangeJournalError& failure) {
        std::cerr << "verocantine-cli duplicates: " << TerminalText(failure.what()) << "\n";
        return false;
    }
    return allMoved;
}

// --to takes a value, which the decoding arguments' parser does not know: it is taken out first.
std::string TakeToDirectory(const std::vector<std::string>& args, std::vector<std::string>& rest,
                            std::optional<std::string>& toDirectory) {
    // Returns a usage-error message, or an empty string when the arguments are fine. Every
    // argument except --to and its value is copied to rest in order.
    for (std::size_t index = 0; index < args.size(); ++index) {
        // Everything from "--" on, "--" included, goes to rest unchanged. This way a path named
        // "--to" after it stays a PATH, and the decoding parser still sees the end of the options.
        if (args[index] == "--") {
            rest.insert(rest.end(), args.begin() + static_cast<std::ptrdiff_t>(index), args.end());
            break;
        }
        if (args[index] != "--to") {
            rest.push_back(args[index]);
            continue;
        }
        if (toDirectory)
            return "--to is given twice";
        // A --to at the end or with an empty value is an error. Any other next argument is taken
        // as DIR, even one that begins with "-".
        if (index + 1 >= args.size() || args[index + 1].empty())
            return "--to needs a DIR";
        // The pre-increment skips the value so that it is not copied into rest.
        toDirectory = args[++index];
    }
    return {};
}

int RunDuplicates(const std::vector<std::string>& args) {
    const TCliCommand& command = CliCommand("duplicates");
    bool json = false;
    bool keepBest = false;
    bool trash = false;
    std::optional<std::string> toDirectory;
    std::vector<std::string> rest;
    if (const std::string error = TakeToDirectory(args, rest, toDirectory); !error.empty())
        return CliUsageError(command, error);
    TCliDecoderOptions decoderOptions;
    std::vector<std::string> paths;
    if (const std::string error = ParseDecodingArguments(
            rest, 0, {{"--json", &json}, {"--keep-best", &keepBest}, {"--trash", &trash}},
            decoderOptions, paths);
        !error.empty())
        return CliUsageError(command, error);
    if (paths.empty())
        return CliUsageError(command, "at least one PATH is needed");
    // --keep-best needs exactly one destination. has_value() == trash is true when both --to and
    // --trash are given or neither is.
    if (keepBest && toDirectory.has_value() == trash)
        return CliUsageError(command, "--keep-best needs either --to DIR or --trash");
    if (!keepBest && (toDirectory || trash))
        return CliUsageError(command, "--to and --trash go with --keep-best");
    RExtDecoderSettings settings;
    if (const std::string error = ResolveDecoderSettings(decoderOptions, settings); !error.empty())
        return CliUsageError(command, error);
    for (const std::string& path : paths) {
        std::error_code error;
        // A missing PATH stops the command before any search, with exit status 1.
        if (!std::filesystem::exists(path, error)) {
            std::cerr << "verocantine-cli duplicates: " << TerminalText(path)
                      << ": no such file or directory\n";
            return kExitFailed;
        }
    }

    TStatusLine status;
    std::vector<std::string> hints;
    status.Show("Verzeichnisse einlesen");
    // Hints from collecting the files are shown as messages above the status line.
    const std::vector<std::string> files = TDuplicateSearch::CollectFiles(paths, true, &hints);
    for (const std::string& hint : hints)
        status.Message(TerminalText(hint));

    // Without the store every file is decoded: slower, the same groups.
    std::string storeError;
    // The store is opened with default settings. If it fails to open, the failure is only reported
    // and the search runs without it.
    const std::shared_ptr<TAFPStore> store = TAFPStore::OpenShared({}, storeError);
    if (!store)
        status.Message("verocantine-cli duplicates: fingerprints are not kept: " +
                       TerminalText(storeError));

    TAFPDecoder decoder;
    ApplyExtDecoderSettings(decoder, settings);
    TDuplicateSearch search;
    const RDuplicateResult result =
        search.Find(files, decoder, store.get(),
                    [&](TDuplicateStep step, std::int64_t done, std::int64_t total) {
                        // Ctrl-C is turned into Cancel from inside the progress callback, so the
                        // search stops at its next progress report.
                        if (TCliInterruptHandler::Requested())
                            search.Cancel();
                        // done and total are clamped to INT32_MAX because the status line takes
                        // int32_t values.
                        status.Show(StepText(step) + ": " + std::to_string(done) + " / " +
                                        std::to_string(total),
                                    static_cast<int32_t>(std::min<std::int64_t>(total, INT32_MAX)),
                                    static_cast<int32_t>(std::min<std::int64_t>(done, INT32_MAX)));
                    });
    status.End();
    // A cancelled search prints none of its groups and exits with status 1.
    if (result.cancelled) {
        std::cerr << "verocantine-cli duplicates: abgebrochen\n";
        return kExitFailed;
    }
    for (const RDuplicateFailure& failure : result.failures)
        status.Message(TerminalText(failure.file) + " : " + TerminalText(failure.reason));

    TMoveOutcomes moves;
    // Without --keep-best, moved is simply true. KeepBest runs before printing so that each group
    // can show where its files went.
    const bool moved = !keepBest || KeepBest(result.groups, paths, toDirectory, moves);
    std::size_t number = 0;
    std::size_t copies = 0;
    for (const RDuplicateGroup& group : result.groups) {
        copies += group.members.size();
        // JSON output is one object per group per line. Invalid UTF-8 in names is replaced instead
        // of making dump throw.
        if (json)
            std::cout << GroupJson(group, moves)
                             .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                      << "\n";
        else
            PrintGroup(std::cout, group, ++number, moves);
    }
    std::cout << std::flush;
    // copies counts every member of every group, best copies included.
    std::cerr << FormatText(tr_("Dateien: %d, Gruppen: %d mit %d Dateien, decodiert: %d, ohne "
                                "Fingerabdruck: %d"),
                            {std::to_string(result.files), std::to_string(result.groups.size()),
                             std::to_string(copies), std::to_string(result.decoded),
                             std::to_string(result.failures.size())})
              << "\n";
    // Exit status is 1 when any move failed, but only after all groups have been printed.
    return moved ? kExitOk : kExitFailed;
}
} // namespace

TCliCommand CliDuplicatesCommand() {
    return {"duplicates", "finds the copies of one recording by their sound, best copy first",
            UsageWithDecoderOptions(kDuplicatesUsage, kDuplicatesUsageEnd), RunDuplicates};
}
