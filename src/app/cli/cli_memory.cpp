/*
 * Implements the memory command, which keeps fingerprints of the user's files in a table under
 * DBDIR. RunMemory checks the action and operands. Then add decodes each file with TAFPDecoder and
 * stores or replaces its fingerprint in a TAFPmemory under the file's full path. find loads the
 * memory into a TAFPComp, appends the file's fingerprint as one more row and searches it, and list
 * prints the stored rows. After each call that can produce messages, ShowResults shows them, and
 * any failing file makes the exit status a failure.
 */
#include "afpcomp_unit.h"
#include "afpdecode_unit.h"
#include "afpmemory_unit.h"
#include "cli_support.h"

#include <charconv>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

namespace {
// Passed with kMemoryUsageEnd to UsageWithDecoderOptions in CliMemoryCommand to form the command's
// usage text.
const char* const kMemoryUsage =
    R"(usage: verocantine-cli memory add [DECODER OPTIONS] [--] DBDIR FILE...
       verocantine-cli memory find [DECODER OPTIONS] [--] DBDIR FILE
       verocantine-cli memory list [--] DBDIR

The fingerprint memory keeps the acoustic fingerprints of your own files in the table
DBDIR/kovu_memory.db, so that they can be searched again without decoding the files. Files
are stored under their full path.

  add    decodes each FILE, fingerprints it and stores the fingerprint; a file that is
         already stored gets the new one. DBDIR is created when it is missing.
  find   decodes FILE, fingerprints it and searches the memory the way the
         identification searches: prints the stored file that sounds the same, its row
         and the share of equal values in percent (85 or more for audio, 95 or more
         for pictures)
  list   prints one line per stored file: row, kind, number of values, path

add and find decode as "fingerprint" does: formats other than WAV, MP3, FLAC, Ogg Vorbis and
Opus need an external decoder (see the decoder options). "--" ends the options, for names that begin with "-".
)";
const char* const kMemoryUsageEnd =
    R"(Only one program at a time may write the memory; while another one holds it, add fails.

exit status: 0 done, 1 a file gave no fingerprint, find found nothing, or the memory cannot
be opened or written, 2 usage error

examples:
  verocantine-cli memory add ~/.local/share/Verocantine music/*.mp3
  verocantine-cli memory find ~/.local/share/Verocantine copies/song.mp3
  verocantine-cli memory add --decoder pipe ~/.local/share/Verocantine music/*.flac
)";

// Files are decoded, stored and looked up by absolute, lexically normalised path, so
// "music/../a.mp3" given in /home/u becomes "/home/u/a.mp3"; symbolic links are not resolved, and
// on error the name is kept as given.
std::string FullPath(const std::string& file) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(file, error);
    return error ? file : absolute.lexically_normal().string();
}

// What the memory or the comparison table has to tell, on stderr, as it comes.
template <class TTeller> void ShowResults(TTeller& teller) {
    // Called right after each memory or table operation, so its messages appear next to the file
    // they concern.
    for (const TResult& result : teller.TakeResults())
        ShowResult(result);
}

// Always returns kExitFailed, so a caller can end with return Fail(...) or use it as a plain
// report and go on.
int Fail(const std::string& message) {
    std::cerr << "verocantine-cli memory: " << TerminalText(message) << "\n";
    return kExitFailed;
}

bool OpenExisting(TAFPmemory& memory, const std::string& dbdir) {
    // Existence is checked first so that a missing memory gets its own message instead of whatever
    // Init would report.
    if (!TAFPmemory::DataMemoryExists(dbdir)) {
        Fail("no fingerprint memory in " + dbdir);
        return false;
    }
    const bool opened = memory.Init(dbdir);
    ShowResults(memory);
    if (!opened) {
        Fail("the fingerprint memory in " + dbdir + " cannot be opened");
        return false;
    }
    return true;
}

int AddFiles(const std::string& dbdir, const std::vector<std::string>& files,
             const RExtDecoderSettings& settings) {
    std::error_code error;
    // create_directories reports no error for a DBDIR that already exists, so only a real failure
    // stops add.
    std::filesystem::create_directories(dbdir, error);
    if (error)
        return Fail("cannot create " + dbdir + ": " + error.message());
    TAFPmemory memory;
    const bool opened = memory.Init(dbdir);
    ShowResults(memory);
    if (!opened)
        return Fail("the fingerprint memory in " + dbdir + " cannot be opened");
    // A memory opened read-only is held by another program; add fails here, before decoding any
    // file.
    if (memory.ReadOnly())
        return Fail("another program is writing the fingerprint memory in " + dbdir);
    TAFPDecoder decoder;
    ApplyExtDecoderSettings(decoder, settings);
    bool allStored = true;
    for (const std::string& file : files) {
        if (TCliInterruptHandler::StopsHere("memory", "were not added")) {
            allStored = false;
            break;
        }
        // The full path serves both decoding and storing, so a later add of the same file finds
        // its row.
        const std::string path = FullPath(file);
        RAFP afp;
        if (!decoder.AFPDecode(path, afp)) {
            allStored = false;
            Fail(file + ": " + DecodeFailureText(decoder));
            continue;
        }
        // A row of 0 or more means the path is stored already and its fingerprint is replaced
        // there; otherwise Add gives a new row, and a negative row from either way counts as a
        // failure.
        int32_t row = memory.FindExact(path);
        const bool update = row >= 0;
        if (update) {
            if (!memory.Update(row, afp))
                row = -1;
        } else {
            row = memory.Add(path, afp);
        }
        ShowResults(memory);
        // IsStored checks the row after the write, so a row number that came back but was not kept
        // still counts as a failure.
        if (row < 0 || !memory.IsStored(row)) {
            allStored = false;
            Fail(file + ": could not be stored");
            continue;
        }
        std::cout << (update ? "updated " : "added ") << TerminalText(path) << "\n";
    }
    std::cout << std::flush;
    return allStored ? kExitOk : kExitFailed;
}

int FindFile(const std::string& dbdir, const std::string& file,
             const RExtDecoderSettings& settings) {
    // Checked before decoding so that a missing memory fails without the decoding work.
    if (!TAFPmemory::DataMemoryExists(dbdir))
        return Fail("no fingerprint memory in " + dbdir);
    TAFPDecoder decoder;
    ApplyExtDecoderSettings(decoder, settings);
    RAFP afp;
    if (!decoder.AFPDecode(FullPath(file), afp))
        return Fail(file + ": " + DecodeFailureText(decoder));
    TAFPComp comparison;
    // The table is loaded only after the file decoded, and its messages are shown before the
    // result is judged.
    const bool loaded = comparison.loadfromafpmemory(dbdir, true);
    ShowResults(comparison);
    if (!loaded)
        return Fail("the fingerprint memory in " + dbdir + " cannot be opened");
    // The file's fingerprint joins the table as one more row, as in the identification.
    const int32_t ownRow = comparison.afpload(-1, afp);
    // The row stays locked for the search only and is unlocked before the results are shown.
    comparison.afpLockRow(ownRow);
    // A copy a few percent off tempo or speed is found by the tempo search after a miss.
    const TAFPSearchResult found = comparison.afpsearchtempo(ownRow);
    comparison.afpUnlockRow(ownRow);
    ShowResults(comparison);
    // A negative bestRow means no stored fingerprint matched.
    if (found.bestRow < 0)
        return Fail("no stored fingerprint matches " + file);
    std::cout << TerminalText(found.ref) << "\n"
              << "  row   " << found.bestRow << "\n"
              << "  match " << found.match << " %\n";
    // A tempo line appears only when the match needed a tempo change: a factor of 1.034 prints
    // "+3.4 %", one of 0.97 prints "-3.0 %", the minus coming from to_chars itself.
    if (found.tempoFactor != 1.0) {
        // not printf: the point must not follow the locale
        char percent[32];
        const auto written =
            std::to_chars(percent, percent + sizeof percent, (found.tempoFactor - 1.0) * 100.0,
                          std::chars_format::fixed, 1);
        // to_chars writes no terminating null, so the text is taken up to written.ptr.
        std::cout << "  tempo " << (found.tempoFactor > 1.0 ? "+" : "")
                  << std::string(percent, written.ptr) << " %\n";
    }
    std::cout << std::flush;
    return kExitOk;
}

int ListFiles(const std::string& dbdir) {
    TAFPmemory memory;
    if (!OpenExisting(memory, dbdir))
        return kExitFailed;
    // Walks every row below Count; a row not stored or not readable is skipped without a line of
    // its own, so the printed row numbers can have gaps.
    for (int32_t row = 0; row < memory.Count(); ++row) {
        std::string stored;
        RAFP afp;
        const bool read = memory.IsStored(row) && memory.Get(row, stored, afp);
        ShowResults(memory);
        if (!read)
            continue;
        // Tab-separated so the output can be split into columns: row, kind, number of p1 values,
        // path.
        std::cout << row << "\t" << TypText(afp.typ) << "\t" << afp.p1.size() << "\t"
                  << TerminalText(stored) << "\n";
    }
    std::cout << std::flush;
    return kExitOk;
}

int RunMemory(const std::vector<std::string>& args) {
    const TCliCommand& command = CliCommand("memory");
    // The action must be the first argument; options and operands are parsed only from the second
    // argument on.
    if (args.empty())
        return CliUsageError(command, "no action given (add, find or list)");
    const std::string& action = args[0];
    if (action != "add" && action != "find" && action != "list")
        return CliUsageError(command, "unknown action \"" + action + "\"");
    TCliDecoderOptions decoderOptions;
    std::vector<std::string> operands; // DBDIR, then the files
    if (const std::string error = ParseDecodingArguments(args, 1, {}, decoderOptions, operands);
        !error.empty())
        return CliUsageError(command, error);
    // An empty string given as DBDIR is rejected like a missing one.
    if (operands.empty() || operands[0].empty())
        return CliUsageError(command, "no DBDIR given");
    const std::string& dbdir = operands[0];
    const std::vector<std::string> files(operands.begin() + 1, operands.end());
    if (action == "list") {
        // list is checked in full before anything is opened, since it takes neither decoder
        // options nor files.
        if (decoderOptions.Given())
            return CliUsageError(command, "list decodes nothing and takes no decoder option");
        if (!files.empty())
            return CliUsageError(command, "list takes no FILE");
        return ListFiles(dbdir);
    }
    if (files.empty())
        return CliUsageError(command, "no FILE given");
    // find compares one file against the memory, so further files are a usage error rather than
    // ignored.
    if (action == "find" && files.size() != 1)
        return CliUsageError(command, "find takes one FILE");
    RExtDecoderSettings settings;
    // Decoder settings are resolved only once the operand counts are valid, so a wrong count is
    // reported before a problem with the decoder options.
    if (const std::string error = ResolveDecoderSettings(decoderOptions, settings); !error.empty())
        return CliUsageError(command, error);
    return action == "add" ? AddFiles(dbdir, files, settings) : FindFile(dbdir, files[0], settings);
}
} // namespace

// Registers memory with its summary, the full usage text and RunMemory as the handler.
TCliCommand CliMemoryCommand() {
    return {"memory", "keeps fingerprints of your own files: add, find, list",
            UsageWithDecoderOptions(kMemoryUsage, kMemoryUsageEnd), RunMemory};
}
