/*
 * Implements the identify command. It parses the options into TOptions and builds
 * RExecuteSessionSettings from the configuration file, the options and the journal. It then drives
 * a TExecuteSession through a TLoopDispatcher on this thread. The steps run in a fixed order:
 * configure the session, collect the files, update the fingerprint cache, run identification, and,
 * with --accept-all, write the community tags file by file inside one journal action.
 * TCliCacheUpdatePage and TCliRunPage receive the session's callbacks and show them on the status
 * line. Results go to stdout; progress, errors and summaries go to stderr.
 */
#include "ar_work_Unit.h"
#include "cacheupdate_engine_unit.h"
#include "cli_support.h"
#include "dispatcher_unit.h"
#include "execute_engine_unit.h"
#include "execute_session_unit.h"
#include "filetype_unit.h"
#include "inifile_unit.h"
#include "multicoreadapter_unit.h"
#include "result_unit.h"
#include "subdirectory_engine_unit.h"
#include "translate_unit.h"
#include "verocantine_glob_unit.h"
#include "webapi_unit.h"

#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <charconv>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {
const char* const kIdentifyUsage =
    R"usage(usage: verocantine-cli identify [--service URL] [--json] [--accept-all] [--threads N]
                                [--no-subdirs] [--max-cache-mb N] [DECODER OPTIONS] [--] PATH...

Identifies music files by their sound and compares their tags with the community's: scans every
directory PATH (with its sub-directories unless --no-subdirs; the file types of the directory
step: audio, video and pictures) and takes every other PATH as a file as it is; brings the local
fingerprint cache up to date from the service and loads it; then identifies every file on N
worker threads (default: the processors but one). A title the cache does not know is contributed
to the service with the file's tags (counted as contributed, not as unchanged). Files are decoded as by "fingerprint": formats other than
WAV, MP3, FLAC, Ogg Vorbis and Opus need an external decoder (see the decoder options), else they
count as "without fingerprint".

Progress (files processed / total, remaining time) goes to stderr, as do the errors of single
files (two lines each: "time> file : message" and the step reached), a line "time> file : reason"
for every file that was not identified (not found, no decoder, too short, ...) or not written,
and a summary of the results (after a stop: how many files were processed and how many not; with
--accept-all a second line counts each file's end: written, differing, unchanged, contributed,
not identified, failed). Every file whose community values differ from its own is printed
on stdout:
  as a table of its own and the community's values, changed fields marked with "*", or
  with --json as one object per line:
  {"file", "FGUID", "TGUID", "match", "rating",
   "local": {"Title", "Artist", "Album", "Track", "Year", "Genre", "BPM", "SynPos"},
   "remote": {same fields}}
With --accept-all the community values of every listed file are written into its tags (empty
community texts and numbers of 0 leave the file's value); each entry then reports "written" (in
the table a line "-> written" or "-> not written"); formats whose tags cannot be written (WAV,
MIDI) report "written": false without counting as a failure.

The service's base URL as for "state": --service URL, VEROCANTINE_SERVICE_URL, [WEBSERVICE]
BaseURL in Verocantine.ini, or http://localhost:8080/api/v2/. The cache lives in the data
directory's Cache/ ($XDG_DATA_HOME/Verocantine, default ~/.local/share/Verocantine).
--max-cache-mb N bounds the cache to N MB (decimals allowed; default [CACHE] MaxSizeMB of
Verocantine.ini, else 2048). When the community's files add up to more, the titles most asked for
are downloaded, as many as fit, every other cache file is removed, and a line says how many titles
are local; every file the local cache does not identify is looked up at the service. 0 downloads
nothing and looks every file up.
Ctrl-C (or SIGTERM) stops the run at once, the files being identified with it, and writes
nothing more (exit status 1); a second Ctrl-C ends the program at once. "--" ends the options,
for paths that begin with "-".
)usage";
const char* const kIdentifyUsageEnd =
    R"usage(exit status: 0 the run finished, 1 the cache update or the run failed (or was stopped, or a file
             could not be written), 2 usage error

examples:
  verocantine-cli identify ~/Musik
  verocantine-cli identify --json --no-subdirs ~/Musik/Neu lied.mp3
)usage";

// haveServiceURL tells an explicit --service apart from none. A threads value of 0 leaves the
// worker count to the session. An unset maxCacheBytes keeps the limit from the configuration or
// the default.
struct TOptions {
    std::string serviceURL;
    bool haveServiceURL = false;
    bool json = false;
    bool acceptAll = false;
    int32_t threads = 0;
    std::optional<int64_t> maxCacheBytes;
    bool subdirectories = true;
    TCliDecoderOptions decoder;
    std::vector<std::string> paths;
};

// Receives the cache update's callbacks. The current action text is kept so file progress can
// repeat it, overall progress is ignored, and completed records the completion callback.
class TCliCacheUpdatePage : public iCacheUpdateListener {
public:
    explicit TCliCacheUpdatePage(TStatusLine& status) : fStatus(status) {}
    void SetAction(const std::string& text) override {
        fAction = text;
        fStatus.Show(fAction);
    }
    void SetMainProgress(int64_t, int64_t) override {}
    // Progress is shown only for a visible bar with a positive maximum. Both 64-bit values are
    // clamped for the status line's 32-bit counts, so a maximum of 5000000000 is shown as
    // 2147483647.
    void SetFileProgress(int64_t max, int64_t position, bool visible) override {
        if (visible && max > 0)
            fStatus.Show(fAction, static_cast<int32_t>(std::min<int64_t>(max, INT32_MAX)),
                         static_cast<int32_t>(std::min<int64_t>(position, INT32_MAX)));
    }
    void CacheUpdateCompleted() override { completed = true; }
    bool completed = false;

private:
    TStatusLine& fStatus;
    std::string fAction;
};

// Receives the identification run's callbacks. Progress and log lines go to the status line, and
// RunFinished sets finished and failed, which RunIdentify's wait loop and exit status read.
class TCliRunPage : public iExecuteListener {
public:
    explicit TCliRunPage(TStatusLine& status) : fStatus(status) {}
    void WorkListChanged(bool) override {}
    void ShowProgress(int32_t max, int32_t position, const std::string& processed,
                      const std::string& remaining) override {
        fStatus.Show(FormatText(tr_("Verarbeitet: %s  Restzeit: (ca.) %s"), {processed, remaining}),
                     max, position);
    }
    void RunFinished(bool failedRun) override {
        finished = true;
        failed = failedRun;
        fStatus.End();
    }
    void AddLogLine(const std::string& line) override { fStatus.Message(TerminalText(line)); }

    bool finished = false;
    bool failed = false;

private:
    TStatusLine& fStatus;
};

// Lists the eight tag fields in one fixed order, used for both local and remote in each JSON line.
nlohmann::ordered_json TagJson(const TWebAPI_Tag& tag) {
    return {{"Title", tag.Title}, {"Artist", tag.Artist}, {"Album", tag.Album},
            {"Track", tag.Track}, {"Year", tag.Year},     {"Genre", tag.Genre},
            {"BPM", tag.BPM},     {"SynPos", tag.SynPos}};
}

// One table cell: a TAB would break the columns, other controls the terminal.
std::string NoTabs(std::string text) {
    for (char& c : text)
        if (c == '\t')
            c = ' ';
    return TerminalText(text);
}

// Text that already fills or exceeds the width still gets one space, so the next column stays
// apart. For example, "Café" is 5 bytes but 4 columns, so Pad("Café", 8) appends 4 spaces.
std::string Pad(const std::string& text, std::size_t width) {
    // Width in characters, not bytes: UTF-8 continuation bytes take no column.
    std::size_t columns = 0;
    for (const char c : text)
        columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return columns >= width ? text + " " : text + std::string(width - columns, ' ');
}

// The fields the community has a value for, own value beside the community value; "*" marks
// the ones that differ.
void PrintTable(std::ostream& out, const Tar_work_item& item) {
    // The match source is added in parentheses only when MatchSourceText gives a non-empty name.
    const std::string source = MatchSourceText(item.How);
    out << TerminalText(item.Filename) << "\n  "
        << FormatText(tr_("Titelerkennung: %d%"), {std::to_string(item.Match)})
        << (source.empty() ? "" : " (" + source + ")") << "  "
        << FormatText(tr_("Bewertung: %d"), {std::to_string(item.Rating)}) << "\n";
    struct TRow {
        const char* label;
        std::string own;
        std::string community;
    };
    // Numbers of 0 or less are "none", as on the wire.
    const auto number = [](int32_t value) { return value > 0 ? std::to_string(value) : ""; };
    const TRow rows[] = {
        {"Title", NoTabs(item.Local.Title), NoTabs(item.Remote.Title)},
        {"Artist", NoTabs(item.Local.Artist), NoTabs(item.Remote.Artist)},
        {"Album", NoTabs(item.Local.Album), NoTabs(item.Remote.Album)},
        {"Track", number(item.Local.Track), number(item.Remote.Track)},
        {"Year", number(item.Local.Year), number(item.Remote.Year)},
        {"Genre", NoTabs(item.Local.Genre), NoTabs(item.Remote.Genre)},
        {"BPM", number(item.Local.BPM), number(item.Remote.BPM)},
        {"SynPos", number(item.Local.SynPos), number(item.Remote.SynPos)},
    };
    // The header starts four spaces in to line up with each row's two spaces plus its
    // two-character marker.
    out << "    " << Pad("field", 8) << Pad("own", 32) << "community\n";
    for (const TRow& row : rows) {
        // Rows without a community value are left out. This includes community numbers of 0 or
        // less, which number() turns into empty text.
        if (row.community.empty())
            continue;
        // Values are compared as displayed. An own Track of 0 against a community 5 compares ""
        // with "5", so the row gets a star.
        out << "  " << (row.own != row.community ? "* " : "  ") << Pad(row.label, 8)
            << Pad(row.own, 32) << row.community << "\n";
    }
}

// Walks the arguments once, moving i past option values. Returns kExitOk, or on the first bad
// argument the status from CliUsageError.
int ParseOptions(const TCliCommand& command, const std::vector<std::string>& args,
                 TOptions& options) {
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::string optionError;
        // An argument is a PATH if it does not start with '-', is a lone "-", is empty, or comes
        // after "--".
        if (optionsEnded || arg.empty() || arg.front() != '-' || arg == "-") {
            options.paths.push_back(arg);
        } else if (TakeDecoderOption(args, i, options.decoder, optionError)) {
            if (!optionError.empty())
                return CliUsageError(command, optionError);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--service") {
            if (i + 1 >= args.size())
                return CliUsageError(command, "--service needs a URL");
            options.serviceURL = args[++i];
            options.haveServiceURL = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--accept-all") {
            options.acceptAll = true;
        } else if (arg == "--no-subdirs") {
            options.subdirectories = false;
        } else if (arg == "--threads") {
            if (i + 1 >= args.size())
                return CliUsageError(command, "--threads needs a number");
            const std::string& value = args[++i];
            // stoi must consume the whole text. "4x" parses 4 with used set to 1, so it becomes 0
            // and is rejected; text out of int range throws and also becomes 0.
            int number = 0;
            try {
                std::size_t used = 0;
                number = std::stoi(value, &used);
                if (used != value.size())
                    number = 0;
            } catch (const std::exception&) {
                number = 0;
            }
            if (number < 1 || number > kMulticoreMaxThreads)
                return CliUsageError(command, "--threads needs a number from 1 to " +
                                                  std::to_string(kMulticoreMaxThreads));
            options.threads = number;
        } else if (arg == "--max-cache-mb") {
            if (i + 1 >= args.size())
                return CliUsageError(command, "--max-cache-mb needs a number");
            const std::string& value = args[++i];
            double megabytes = -1;
            const auto [end, error] =
                std::from_chars(value.data(), value.data() + value.size(), megabytes);
            // from_chars must take the whole text, and the negated range test also rejects NaN.
            // Megabytes are binary: 1.5 becomes 1.5 × 1048576 = 1572864 bytes, and the 1e9 cap
            // keeps the product within int64.
            constexpr double kMostMegabytes = 1e9;
            if (error != std::errc() || end != value.data() + value.size() ||
                !(megabytes >= 0 && megabytes <= kMostMegabytes))
                return CliUsageError(command, "--max-cache-mb needs a number of megabytes from 0 "
                                              "to 1000000000, not \"" +
                                                  value + "\"");
            options.maxCacheBytes = static_cast<int64_t>(megabytes * 1024 * 1024);
        } else {
            return CliUsageError(command, "unknown option \"" + arg + "\"");
        }
    }
    if (options.paths.empty())
        return CliUsageError(command, "at least one PATH is needed");
    return kExitOk;
}

// The files of the run: directories scanned, everything else taken as it is (a missing file then
// shows in the summary).
std::vector<std::string> CollectFiles(const TOptions& options, TStatusLine& status) {
    std::vector<std::string> files;
    // One filter of audio, video and picture extensions is used for every directory.
    const std::string filter = ExtListAudio + ExtListVideo + ExtListImage;
    Tsubdirectory scanner;
    for (const std::string& path : options.paths) {
        std::error_code error;
        // The error_code overloads keep a missing or unreadable path from throwing. Such a path is
        // not a directory, so it is added as an absolute path.
        if (!std::filesystem::is_directory(path, error)) {
            files.push_back(std::filesystem::absolute(path, error).string());
            continue;
        }
        status.Show("Verzeichnis einlesen: " + path);
        ShowResult(scanner.Leseverzeichnis(std::filesystem::absolute(path, error).string(), filter,
                                           options.subdirectories, false, false));
        TdynGrid& found = scanner.sd_dateien();
        for (int32_t row = 0; row < found.rowcount(); ++row) {
            const std::string& file = found.getcellRaw(0, row);
            // Rows that are empty or hold only blanks and tabs are skipped.
            if (file.find_first_not_of(" \t") != std::string::npos)
                files.push_back(file);
        }
        for (const std::string& hint : scanner.Log())
            status.Message(TerminalText(hint));
    }
    status.End();
    return files;
}

int RunIdentify(const std::vector<std::string>& args) {
    const TCliCommand& command = CliCommand("identify");
    TOptions options;
    if (const int status = ParseOptions(command, args, options); status != kExitOk)
        return status;

    // The configuration is only read, never written.
    RExecuteSessionSettings settings;
    settings.configurationFile = ExistingConfigurationFile();
    // Votes count once per installation: the desktop program's user id, when there is one (else
    // the service counts the address).
    settings.maxCacheBytes = CacheMaxBytes(kCacheMaxSizeMBDefault);
    if (!settings.configurationFile.empty()) {
        const TIniFile configuration(settings.configurationFile);
        ReadUserid(configuration);
        settings.maxCacheBytes = CacheMaxBytes(ReadCacheMaxSizeMB(configuration));
    }
    // The cache limit is the built-in default, replaced by the configuration file's value,
    // replaced in turn by --max-cache-mb.
    if (options.maxCacheBytes)
        settings.maxCacheBytes = *options.maxCacheBytes;
    if (const std::string error = ResolveDecoderSettings(options.decoder, settings.decoder);
        !error.empty())
        return CliUsageError(command, error);
    if (options.haveServiceURL)
        settings.serviceURL = options.serviceURL;
    // This is 0 when --threads was not given, leaving the choice to the session.
    settings.workerCount = options.threads;
    // Only --accept-all writes; without a journal each of its saves is refused with the reason.
    std::string journalError;
    settings.journal = options.acceptAll ? CliJournal(journalError) : nullptr;
    if (options.acceptAll && settings.journal == nullptr) {
        // The journal's fault, said once, not as every file's save refused.
        std::cerr << "verocantine-cli identify: " << TerminalText(journalError)
                  << "; --accept-all changes no file without it\n";
        return kExitFailed;
    }

    TStatusLine status;
    // The session reports through the dispatcher set here. The loop is driven by ProcessUntil and
    // ProcessPending below.
    TLoopDispatcher loop;
    SetDispatcher(&loop);
    // TRestore clears the dispatcher on every return from here on, so the global setting never
    // keeps pointing to this loop after it is destroyed.
    struct TRestore {
        ~TRestore() { SetDispatcher(nullptr); }
    } restore;
    TCliCacheUpdatePage updatePage(status);
    TCliRunPage runPage(status);
    TExecuteSession session(updatePage, runPage);

    std::string error;
    std::string notice;
    // A bad URL or configuration is a usage error; a missing data or cache directory is a run
    // failure with exit status 1.
    switch (session.Configure(settings, error, notice)) {
    case TExecuteSessionSetup::Ok:
        break;
    case TExecuteSessionSetup::BadServiceURL:
        return CliUsageError(command, "--service: not an http or https URL without query: \"" +
                                          options.serviceURL + "\"");
    case TExecuteSessionSetup::BadConfiguration:
        return CliUsageError(command, error);
    case TExecuteSessionSetup::NoDataDirectory:
        std::cerr << "verocantine-cli identify: no data directory could be created\n";
        return kExitFailed;
    case TExecuteSessionSetup::CacheDirectoryFailed:
        std::cerr << "verocantine-cli identify: " << error << "\n";
        return kExitFailed;
    }
    if (!notice.empty())
        std::cerr << "verocantine-cli identify: ignored: " << notice << "\n";

    // Files are collected only after setup succeeds, so a usage error never scans any directory.
    const std::vector<std::string> files = CollectFiles(options, status);
    session.SetFiles(files);

    // The cache first: the run compares with what it holds.
    session.StartCacheUpdate();
    // An interrupt cancels the update. The loop runs until the session reports it finished, and
    // ProcessPending then handles what was still queued.
    loop.ProcessUntil([&] {
        if (TCliInterruptHandler::Requested())
            session.CancelCacheUpdate();
        return session.CacheUpdateFinished();
    });
    loop.ProcessPending();
    status.End();
    // Without a ready cache no identification runs. An empty error text is shown as the cancel
    // message.
    if (!session.CacheReady()) {
        const std::string updateError = session.CacheUpdateError();
        std::cerr << "verocantine-cli identify: " << TWebAPI::GetBaseURL()
                  << ": the fingerprint cache could not be updated: "
                  << (updateError.empty() ? std::string("abgebrochen") : TerminalText(updateError))
                  << "\n";
        return kExitFailed;
    }
    if (const std::string notice = session.CacheLimitNotice(); !notice.empty())
        std::cerr << TerminalText(notice) << "\n";

    if (!session.StartRun()) {
        std::cerr << "verocantine-cli identify: the run could not be started\n";
        return kExitFailed;
    }
    // Stop is called on each pass while an interrupt is pending. The loop ends only when
    // RunFinished sets finished.
    loop.ProcessUntil([&] {
        if (TCliInterruptHandler::Requested())
            session.Engine().Stop();
        return runPage.finished;
    });
    status.End();
    std::cerr << session.Engine().Summary().Text() << "\n";

    // Everything one --accept-all writes is one step in the change journal, undone together.
    if (options.acceptAll)
        session.BeginAcceptAll("identify --accept-all");
    bool writeFailed = false;
    for (const Tar_work_item& item : session.WorkEntries()) {
        const std::string& file = item.Filename;
        std::optional<TExecuteSessionAccept> accepted;
        if (options.acceptAll) {
            std::string problem;
            // A format that cannot be written is no failure of the run. After Ctrl-C nothing more
            // is written; files are replaced whole, so none is damaged.
            accepted = !TExecuteSession::TagsWritable(file) ? TExecuteSessionAccept::Unsupported
                       : TCliInterruptHandler::Requested()
                           ? TExecuteSessionAccept::NotWritten
                           : session.Accept(file, false, &problem, true);
            ShowResult(TResult::Information(problem));
            writeFailed |= *accepted == TExecuteSessionAccept::NotWritten;
            loop.ProcessPending(); // the reason of a failed write
        }
        // written is false when nothing was accepted. The JSON key and the table line appear only
        // with --accept-all.
        const bool written = accepted == TExecuteSessionAccept::Written;
        if (options.json) {
            nlohmann::ordered_json line = {{"file", item.Filename},
                                           {"FGUID", item.FGUID},
                                           {"TGUID", item.TGUID},
                                           {"match", item.Match},
                                           {"matched_by", MatchSourceName(item.How)},
                                           {"rating", item.Rating},
                                           {"local", TagJson(item.Local)},
                                           {"remote", TagJson(item.Remote)}};
            if (accepted)
                line["written"] = written;
            std::cout << line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                      << "\n";
        } else {
            PrintTable(std::cout, item);
            if (accepted)
                std::cout << "  -> "
                          << (written ? tr_("geschrieben")
                              : *accepted == TExecuteSessionAccept::Unsupported
                                  ? tr_("nicht geschrieben: Format nicht unterstützt")
                                  : tr_("nicht geschrieben"))
                          << "\n";
            std::cout << "\n";
        }
    }
    std::cout << std::flush;
    if (options.acceptAll) {
        // EndAcceptAll closes the journal action that BeginAcceptAll opened. Only then are the
        // file states queued by the writes processed and counted.
        session.EndAcceptAll();
        loop.ProcessPending(); // the files' states the writes posted
        std::cerr << FormatText(tr_("Nach dem Übernehmen: %s"),
                                {session.Engine().RunFiles().CountsText()})
                  << "\n";
    }
    session.Close();
    // The exit status is 1 when the run reported a failure or any save ended NotWritten.
    // Unsupported formats leave it at 0.
    return runPage.failed || writeFailed ? kExitFailed : kExitOk;
}
} // namespace

// Registers the identify command with its help text, built from the two usage parts and the
// decoder options, and RunIdentify as its handler.
TCliCommand CliIdentifyCommand() {
    return {"identify",
            "identifies files by their sound and lists where the community's tags differ",
            UsageWithDecoderOptions(kIdentifyUsage, kIdentifyUsageEnd), RunIdentify};
}
