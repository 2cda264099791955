/*
 * Converts an older line-based record store file into revision C. TDBdyngridimport's constructor
 * runs DoConvert. DoConvert locks the old file, keeps it under a backup name and streams its bytes
 * through TDbOldLineReader. It parses the first line with DbParseOldHeader and every later line
 * with DbParseOldRecord, and adds the live records to a TDbDynGrid that writes a new file beside
 * the old one; that file is then renamed over the old name. Progress goes to a process-wide hook
 * guarded by a mutex, and checkheaderrevision lets callers test a file before converting it.
 */
#include "dbdyngridimport_unit.h"

#include "dbdyngrid_unit.h"
#include "debug_unit.h"
#include "os_api_unit.h"
#include "textutil_unit.h"
#include "translate_unit.h"
#include "unicode_util_unit.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex progressHookLock;
TDbImportProgressHook progressHook;

// The hook is copied under the lock and called outside it. A hook that itself calls
// SetDbImportProgressHook therefore does not block on the non-recursive mutex, and a concurrent
// replacement cannot destroy the function while it runs.
void ReportProgress(int percent) {
    TDbImportProgressHook hook;
    {
        std::lock_guard lock(progressHookLock);
        hook = progressHook;
    }
    if (hook)
        hook(percent);
}

// Each byte is the character of the same code; 0xBF, the old sub-field separator, becomes the
// record store's TAB where asked.
std::string Latin1Text(std::string_view bytes, bool subSeparatorToTab) {
    std::string text;
    text.reserve(bytes.size());
    // Each byte's unsigned value is used as the code point, so 0xE9 becomes U+00E9.
    for (char byte : bytes) {
        if (subSeparatorToTab && byte == kDbOldSubSeparator)
            text.push_back('\t');
        else
            AppendUtf8(text, static_cast<uint8_t>(byte));
    }
    return text;
}

// The pieces between the separators; the text after the last one is a piece as well.
std::vector<std::string_view> SplitAt(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // This always yields at least one piece: "a|b|" split at '|' gives "a", "b" and an empty
    // piece, and an empty text gives one empty piece.
    while (true) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// "yyyymmddhhnnsszzz" of the local time.
std::string TimeStampWithMilliseconds() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The millisecond part is the remainder of the same time point's milliseconds since the epoch,
    // taken modulo 1000.
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[96];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d%03d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(milliseconds));
    return text;
}

bool IsRegularFile(const std::string& path) {
    struct stat status {};
    // A missing path, a failing stat and a directory all count as no file.
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// This makes directory entries created by link, rename or unlink durable; a failure to open the
// directory is ignored, and so is fsync's result.
void SyncDirectory(const std::string& directory) {
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}

} // namespace

void SetDbImportProgressHook(TDbImportProgressHook hook) {
    std::lock_guard lock(progressHookLock);
    progressHook = std::move(hook);
}

bool DbParseOldHeader(std::string_view line, RDbOldHeader& header, std::string& error) {
    header = RDbOldHeader{};
    const std::vector<std::string_view> fields = SplitAt(line, kDbOldFieldSeparator);
    const auto field = [&](std::size_t index) {
        return index < fields.size() ? fields[index] : std::string_view();
    };
    // The first field must be "#DB" or a beginning of it, such as "#D". The DC and CC fields are
    // trimmed and uppercased before the digit check, and the revision is the last byte of the
    // third field.
    if (field(0).size() > kDbFileIdentifier.size() || !kDbFileIdentifier.starts_with(field(0))) {
        error = tr_("Dies ist keine für diesen Betriebsmodus gültige Datei! (DATEIKENNUNG)");
        return false;
    }
    if (!DbIsNumber(DbAsciiUpper(TrimSpaceAndControls(field(1))), &header.dc)) {
        error = tr_("Dies ist keine für diesen Betriebsmodus gültige Datei! (DC)");
        return false;
    }
    header.revision = field(2).empty() ? '\0' : field(2).back();
    // A converted table needs one index byte per column in the new header: more than 60 columns
    // could be written but never loaded again.
    if (!DbIsNumber(DbAsciiUpper(TrimSpaceAndControls(field(3))), &header.cc) || header.cc < 1 ||
        header.cc > kDbMaxColumns) {
        error = tr_("Dies ist keine für diesen Betriebsmodus gültige Datei! (CC)");
        return false;
    }
    // Every column starts out indexed. Each given index byte then sets its column, '1' to true and
    // anything else to false, and a short field leaves the rest true: for cc 4 the field "10"
    // gives true, false, true, true.
    header.indexeinstellungen.assign(static_cast<std::size_t>(header.cc), true);
    const std::string_view index = field(4);
    for (std::size_t column = 0; column < index.size() && column < header.indexeinstellungen.size();
         ++column)
        header.indexeinstellungen[column] = index[column] == '1';
    return true;
}

bool DbParseOldRecord(std::string_view line, const RDbOldHeader& header, int64_t recordNumber,
                      bool& deleted, dbrowdata& values, std::string& error) {
    deleted = false;
    values.clear();
    if (recordNumber < 1) {
        error = "dsverarbeiten() darf nicht mit dsnr < 1 aufgerufen werden!";
        return false;
    }
    if (line.empty() || line.front() != kDbOldSubSeparator) {
        error = "Lesefehler(Start) bei pos " + std::to_string(recordNumber);
        return false;
    }
    // The revision is checked only after splitting, so an invalid revision is reported only for
    // lines that start with 0xBF.
    const std::vector<std::string_view> pieces = SplitAt(line.substr(1), kDbOldFieldSeparator);
    if (header.revision != 'A' && header.revision != 'B') {
        error = tr_("Ungültige Dateirev: ") +
                Latin1Text(std::string_view(&header.revision, header.revision == 0 ? 0 : 1), false);
        return false;
    }
    // SplitAt always returns a first piece, so head[0] holds the id even when the line has no
    // second 0xBF.
    const std::vector<std::string_view> head = SplitAt(pieces.front(), kDbOldSubSeparator);
    const std::string id = TrimSpaceAndControls(head[0]);
    if (id.size() != kDbNumberWidth || !DbIsNumber(id)) {
        error = "Lesefehler(Pos) bei " + std::to_string(recordNumber) + " (" +
                Latin1Text(id, false) + ")";
        return false;
    }
    const std::string flag = TrimSpaceAndControls(head.size() > 1 ? head[1] : std::string_view());
    if (flag.size() != 1 || !DbIsNumber(flag)) {
        error = "Lesefehler(Flag) bei " + std::to_string(recordNumber) + " (" +
                Latin1Text(flag, false) + ")";
        return false;
    }
    // Any digit other than '0' marks the record deleted, and a deleted record leaves values empty.
    deleted = flag != "0";
    if (deleted)
        return true;
    // values always gets exactly cc entries: missing pieces stay empty, and pieces beyond cc are
    // ignored, as is the empty piece behind the final 0xA1 that EmitLine supplies.
    values.assign(static_cast<std::size_t>(header.cc), std::string());
    for (std::size_t column = 0; column < values.size() && column + 1 < pieces.size(); ++column)
        values[column] = Latin1Text(pieces[column + 1], true);
    return true;
}

void TDbOldLineReader::Feed(std::string_view bytes,
                            const std::function<void(std::string_view)>& onLine) {
    // CR ends a line, even an empty one. LF and zero bytes are dropped wherever they stand, so CR
    // LF and LF CR each end one line and a lone LF ends none.
    for (char byte : bytes) {
        if (byte == '\r') {
            EmitLine(onLine);
            continue;
        }
        if (byte == '\n' || byte == '\0')
            continue;
        // Bytes beyond 102400 in one line are dropped until the next CR, so one oversized line
        // does not grow the buffer further.
        if (fLine.size() < kDbOldLineLength)
            fLine.push_back(byte);
    }
}

void TDbOldLineReader::Finish(const std::function<void(std::string_view)>& onLine) {
    // A file without a final CR still delivers its last line; nothing is emitted when the last
    // byte was a CR.
    if (!fLine.empty())
        EmitLine(onLine);
}

void TDbOldLineReader::EmitLine(const std::function<void(std::string_view)>& onLine) {
    // The final 0xA1 is added only when it is missing, so the lines "x" and "x" 0xA1 arrive the
    // same, and an empty line arrives as a single 0xA1.
    if (fLine.empty() || fLine.back() != kDbOldFieldSeparator)
        fLine.push_back(kDbOldFieldSeparator);
    onLine(fLine);
    fLine.clear();
}

bool TDBdyngridimport::checkheaderrevision(const std::string& datei, bool& istkonvertierbaredatei,
                                           TResult& problem) {
    istkonvertierbaredatei = false;
    problem = {};
    // Only the first 16 bytes are read. A file that cannot be opened or read, or is shorter, gets
    // the size message. The specific reason goes to the debug log while the user sees only a
    // general warning. A revision C file returns true with istkonvertierbaredatei false.
    if (!IsRegularFile(datei)) {
        problem = TResult::Warning("TDBdyngridimport DoConvert(): " +
                                   DbFormat(tr_("%s existiert nicht!"), {datei}));
        return false;
    }
    const int fd = open(datei.c_str(), O_RDONLY | O_CLOEXEC);
    unsigned char head[16] = {};
    ssize_t got = -1;
    if (fd >= 0) {
        got = pread(fd, head, sizeof head, 0);
        close(fd);
    }
    std::string error;
    if (got < static_cast<ssize_t>(sizeof head))
        error = "Header ungültig (Size)";
    else if (head[0] != '#' || head[1] != 'D' || head[2] != 'B')
        error = tr_("Dies ist keine gültige Datei! (HEADER)");
    else if (head[15] == 0)
        error = tr_("Dies ist keine gültige Datei! (HEADER Rev)");
    if (!error.empty()) {
        Debug_Log("checkheader(): " + error);
        problem = TResult::Warning("checkheader(): " + tr_("Headerprüfung fehlgeschlagen"));
        return false;
    }
    istkonvertierbaredatei = head[15] == 'A' || head[15] == 'B';
    return true;
}

TDBdyngridimport::TDBdyngridimport(const std::string& datei, TResultList* reportTo)
    : fresults(reportTo != nullptr ? reportTo : &fownresults) {
    fConverted = DoConvert(datei);
    if (!fConverted)
        DbWarning(DbFormat(tr_("Datenkonvertierung von %s fehlgeschlagen"), {datei}));
}

// The old file keeps its content under the backup name from the start (a second name, where
// the file system has them), and the converted file takes its place only when it is complete.
// Cut off at any moment, the table's name holds either the old file, which is converted again,
// or the whole new one.
bool TDBdyngridimport::DoConvert(const std::string& datei) {
    const std::string prefix = "TDBdyngridimport DoConvert(): ";
    if (!IsRegularFile(datei)) {
        DbWarning(prefix + DbFormat(tr_("%s existiert nicht!"), {datei}));
        return false;
    }
    // The same stamp names both the backup and the new file, which ties the two together.
    const std::string stamp = TimeStampWithMilliseconds();
    fBackupName = datei + ".oldrevision" + stamp;
    int openError = 0;
    bool lockedByOther = false;
    // The writer's lock keeps a second process from converting the same file at the same time.
    std::unique_ptr<TDbFileStream> old =
        TDbFileStream::OpenForWriting(datei, openError, lockedByOther);
    bool linked = false;
    bool movedAway = false;
    if (old) {
        // A hard link leaves the data under both names. The file is moved to the backup name only
        // where the file system refuses links, and any other link error ends the conversion.
        // Either way the open descriptor keeps reading the old content.
        if (link(datei.c_str(), fBackupName.c_str()) == 0)
            linked = true;
        else if (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP || errno == EMLINK)
            movedAway = MoveFileTo(datei, fBackupName, true);
    }
    // This is also reached when the file could not be opened or locked, since then neither step
    // was tried.
    if (!linked && !movedAway) {
        DbWarning(prefix + DbFormat(tr_("%s konnte nicht umbenannt werden!"), {datei}));
        return false;
    }
    const std::filesystem::path oldPath(datei);
    std::string directory = oldPath.parent_path().string();
    if (directory.empty())
        directory = ".";
    // The backup name is made durable before the new file is written, so it exists whatever
    // happens later.
    SyncDirectory(directory);

    // The new file lies in the same directory, so the final rename stays within one file system,
    // and the process id keeps two processes with the same stamp apart. db_init receives this name
    // without the extension that newPath carries.
    const std::string newName =
        DbAsciiLower(oldPath.stem().string()) + ".import" + stamp + "_" + std::to_string(getpid());
    const std::string newPath = directory + "/" + newName + std::string(kDbFileExtension);
    TDbDynGrid table("Importer", fresults);
    // The new file is made durable once, when it is closed, before it takes the old one's place.
    table.setsyncwrites(false);
    ReportProgress(0);
    bool created = false;
    try {
        RDbOldHeader header;
        bool headerRead = false;
        int64_t recordNumber = 0;
        int percentShown = 0;
        TDbOldLineReader lines;
        // Lines arrive through Feed. An EDbError thrown in here leaves Feed and the read loop and
        // is caught below.
        const auto onLine = [&](std::string_view line) {
            std::string error;
            if (!headerRead) {
                // Before the header, lines under two bytes are skipped, such as an empty line that
                // is only the supplied 0xA1.
                if (line.size() < 2)
                    return;
                if (!DbParseOldHeader(line, header, error)) {
                    Debug_Log(prefix + error);
                    throw EDbError("Datei " + datei +
                                   tr_(" kann aufgrund des Headers nicht verarbeitet werden!"));
                }
                headerRead = true;
                // The table is created with the old header's column count and index settings, and
                // with no content type or parameters.
                if (!table.db_createfile(newPath, header.cc, header.indexeinstellungen, "",
                                         nullptr))
                    throw EDbError("Datei " + datei +
                                   tr_(" kann nicht reinitialisiert werden! db_createfile()"));
                created = true;
                if (!table.db_init(directory, {newName}, dbmemory_indexed))
                    throw EDbError("Datei " + datei +
                                   tr_(" kann nicht reinitialisiert werden! db_init()"));
                return;
            }
            // Record lines of 15 bytes or fewer are skipped and do not count as records.
            if (line.size() <= 15)
                return;
            ++recordNumber;
            // A percentage is reported only while recordNumber + 1 is below DC and only when it
            // changes: with DC 200, record 99 gives 100 * 100 / 200 = 50. The final 100 is
            // reported after the loop.
            if (header.dc > 0 && recordNumber + 1 < header.dc) {
                const auto percent =
                    static_cast<int>(std::nearbyint(100.0 * static_cast<double>(recordNumber + 1) /
                                                    static_cast<double>(header.dc)));
                if (percent != percentShown) {
                    percentShown = percent;
                    ReportProgress(percent);
                }
            }
            bool deleted = false;
            dbrowdata values;
            if (!DbParseOldRecord(line, header, recordNumber, deleted, values, error)) {
                Debug_Log(prefix + error);
                throw EDbError("Datei " + datei + tr_(" Datensatz kann nicht verarbeitet werden!"));
            }
            // Deleted records are dropped, so only live ones reach the new file.
            if (!deleted && table.db_addrow(values) < 0)
                throw EDbError("db_addrow() Fehler");
        };
        std::vector<char> chunk(kDbFileChunk);
        int64_t position = 0;
        while (true) {
            std::size_t got = 0;
            // A read failure ends the loop with the system error text, and a read of zero bytes
            // marks the end of the file.
            if (!old->ReadAt(position, chunk.data(), chunk.size(), got))
                throw EDbError(std::strerror(errno));
            if (got == 0)
                break;
            lines.Feed(std::string_view(chunk.data(), got), onLine);
            position += static_cast<int64_t>(got);
        }
        // Finish delivers a last line that has no closing CR. A file that never yields a header
        // line is an error as well.
        lines.Finish(onLine);
        if (!headerRead)
            throw EDbError("Datei " + datei +
                           tr_(" kann aufgrund des Headers nicht verarbeitet werden!"));
    } catch (const EDbError& failure) {
        Debug_Log(prefix + failure.what());
        DbWarning(prefix + DbFormat(tr_("Die Altdaten konnten nicht konvertiert werden, ein "
                                        "Backup der Daten wird in der Datei %s gehalten!"),
                                    {fBackupName}));
    }
    // db_done runs after both success and a caught failure, so the table is finished before its
    // file is renamed.
    table.db_done();
    bool replaced = true;
    // Whenever the new file was created, it takes the old name by rename, also after a failure
    // caught above.
    if (created)
        replaced = rename(newPath.c_str(), datei.c_str()) == 0;
    else if (linked)
        // Nothing could be converted: like after a rename, only the backup is left.
        replaced = unlink(datei.c_str()) == 0;
    SyncDirectory(directory);
    // The lock is held until the rename or unlink is done and synced, so no other process starts
    // converting the file in between.
    old.reset();
    ReportProgress(100);
    // The result depends only on the final rename or unlink; a failure caught above was already
    // reported as a warning.
    if (!replaced) {
        DbWarning(prefix + DbFormat(tr_("%s konnte nicht umbenannt werden!"), {datei}));
        return false;
    }
    return true;
}
