/*
 * Keeps a grid of text cells column by column. fdaten holds one row vector per column, ferc is the
 * row count callers see, and fmrc is the allocated row count that every column is sized to. Row
 * capacity grows in steps chosen from the row count, and the step only grows until clearall. Bad
 * indexes and failed file operations do not throw: they add a warning to fresults, tagged with the
 * debug name, and give an empty value or false. fcs_Base guards the data, and fcs_FileIO
 * serializes saving and loading. The file form is an optional identifier line, then one line per
 * row with each cell closed by kDynGridCellEnd.
 */
#include "dyngrid_unit.h"

#include "TextFile_unit.h"
#include "textutil_unit.h"
#include "translate_unit.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

constexpr const char* kLfCr = "\n\r";
constexpr std::string_view kCellEnd = kDynGridCellEnd;

char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string FormatName(std::string text, const std::string& name) {
    const size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, name);
    return text;
}

bool FileExists(const std::string& filename) {
    struct stat info {};
    return !filename.empty() && ::stat(filename.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// The step by which the row arrays grow for a row count of value.
int32_t GrowthStepFor(int32_t value) {
    // Example: 60000 rows give a step of 50000, 1000001 give 1000000, and 50000 or fewer give
    // 10000.
    if (value >= 1000001)
        return 1000000;
    if (value >= 500001)
        return 500000;
    if (value >= 100001)
        return 100000;
    if (value >= 50001)
        return 50000;
    return 10000;
}

// A cell as the file form can hold it: its terminator and line breaks become blanks.
void AppendCleanCell(std::string& line, const std::string& cell) {
    // find_first_of stops at LF, CR and each 0xC2 byte, where a terminator may begin; a 0xC2 that
    // does not start a full terminator is copied. Example: "a\r\nb" becomes "a  b" with two
    // blanks, then the terminator closes the cell.
    size_t start = 0;
    while (start < cell.size()) {
        const size_t stop = cell.find_first_of("\xC2\n\r", start);
        if (stop == std::string::npos) {
            line.append(cell, start, std::string::npos);
            break;
        }
        line.append(cell, start, stop - start);
        if (cell[stop] != '\xC2') {
            line += ' ';
            start = stop + 1;
        } else if (cell.compare(stop, kCellEnd.size(), kCellEnd) == 0) {
            line += ' ';
            start = stop + kCellEnd.size();
        } else {
            line += cell[stop];
            start = stop + 1;
        }
    }
    line += kCellEnd;
}

// Makes a rename durable.
void SyncDirectoryOf(const std::string& filename) {
    const size_t slash = filename.rfind('/');
    // "a/b" syncs "a", "/b" syncs "/", and a bare "b" syncs the current directory; failures are
    // not reported.
    const std::string directory =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : filename.substr(0, slash));
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

TdynGrid::TdynGrid(const std::string& setdebugname) : fdebugname(setdebugname) {}

// Appended to warnings so that they name the grid by its debug name.
std::string TdynGrid::SourceLine() const {
    return kLfCr + tr_("Quelle:") + fdebugname;
}

void TdynGrid::Warn(const std::string& text) const {
    fresults.Add(TResult::Warning(text));
}

void TdynGrid::ResizeColumns() {
    // Every column is kept at fmrc entries; shrinking drops the rows beyond that, growing adds
    // empty ones.
    for (rowdata& column : fdaten)
        column.resize(static_cast<size_t>(fmrc));
}

int32_t TdynGrid::colcount() const {
    std::lock_guard lock(fcs_Base);
    return static_cast<int32_t>(fdaten.size());
}

void TdynGrid::setcolcount(int32_t value) {
    if (value < 0) {
        Warn("TdynGrid: setcolcount(): " + tr_("Wert unterschreitet 0!") + SourceLine());
        return;
    }
    std::lock_guard lock(fcs_Base);
    if (static_cast<size_t>(value) == fdaten.size())
        return;
    // New columns are resized to the current capacity, so the rows already counted exist in them.
    fdaten.resize(static_cast<size_t>(value));
    ResizeColumns();
}

int32_t TdynGrid::rowcount() const {
    std::lock_guard lock(fcs_Base);
    // With no columns there are no rows to show, whatever ferc holds.
    return fdaten.empty() ? 0 : ferc;
}

int32_t TdynGrid::capacity() const {
    std::lock_guard lock(fcs_Base);
    return fmrc;
}

int32_t TdynGrid::growthstep() const {
    std::lock_guard lock(fcs_Base);
    return fdatamemblockcurrent;
}

void TdynGrid::setrowcount(int32_t value) {
    if (value < 0) {
        Warn("TdynGrid: setrowcount(): " + tr_("Wert unterschreitet 0!") + SourceLine());
        return;
    }
    bool withoutColumns = false;
    {
        std::lock_guard lock(fcs_Base);
        // Capacity is the row count rounded up to a multiple of the step. Example: 25000 rows with
        // step 10000 give 30000, and 1500000 rows give step 1000000 and capacity 2000000.
        if (value == ferc)
            return;
        ferc = value;
        fdatamemblockcurrent = std::max(fdatamemblockcurrent, GrowthStepFor(value));
        const int64_t step = fdatamemblockcurrent;
        // The last multiple of a large step may lie beyond what a 32-bit count can hold.
        const int64_t wanted = std::min<int64_t>((value + step - 1) / step * step, INT32_MAX);
        // Example: 2147000000 rows round up to 2148000000, which is clamped to INT32_MAX.
        const auto newCapacity = static_cast<int32_t>(wanted);
        if (newCapacity != fmrc) {
            // The capacity is recorded also without columns, so that columns added later are
            // sized for the rows already counted.
            fmrc = newCapacity;
            withoutColumns = fdaten.empty();
            // Lowering the row count within the same capacity keeps the cells beyond ferc, so
            // raising it again shows their old text; a smaller capacity drops the rows past it.
            ResizeColumns();
        }
    }
    // The warning is added after fcs_Base is released; the rows are counted all the same.
    if (withoutColumns)
        Warn("TdynGrid: setrowcount(): " + tr_("Keine Rows vorhanden, da Colcount 0!") +
             SourceLine());
}

std::string TdynGrid::getcell(int32_t c, int32_t r) const {
    bool columnOk = false;
    {
        std::lock_guard lock(fcs_Base);
        columnOk = c >= 0 && static_cast<size_t>(c) < fdaten.size();
        // The cell is copied out under the lock. An out-of-range warning names the column when the
        // column is bad, otherwise the row.
        if (columnOk && r >= 0 && r < ferc)
            return fdaten[static_cast<size_t>(c)][static_cast<size_t>(r)];
    }
    Warn((columnOk ? "TdynGrid: getcell: r (" + std::to_string(r)
                   : "TdynGrid: getcell: c (" + std::to_string(c)) +
         ") " + tr_("Außerhalb Bereich") + SourceLine());
    return {};
}

const std::string& TdynGrid::getcellRaw(int32_t c, int32_t r) const {
    // Returns a reference into the column instead of a copy and takes no lock; out of range it
    // warns and returns a shared empty text.
    static const std::string empty;
    if (c < 0 || static_cast<size_t>(c) >= fdaten.size()) {
        Warn("TdynGrid: getcell: c (" + std::to_string(c) + ") " + tr_("Außerhalb Bereich") +
             SourceLine());
        return empty;
    }
    if (r < 0 || r >= ferc) {
        Warn("TdynGrid: getcell: r (" + std::to_string(r) + ") " + tr_("Außerhalb Bereich") +
             SourceLine());
        return empty;
    }
    return fdaten[static_cast<size_t>(c)][static_cast<size_t>(r)];
}

void TdynGrid::setcell(int32_t c, int32_t r, const std::string& strdaten) {
    bool columnOk = false;
    {
        std::lock_guard lock(fcs_Base);
        columnOk = c >= 0 && static_cast<size_t>(c) < fdaten.size();
        if (columnOk && r >= 0 && r < ferc) {
            fdaten[static_cast<size_t>(c)][static_cast<size_t>(r)] = strdaten;
            return;
        }
    }
    Warn((columnOk ? "TdynGrid: setcell: r (" + std::to_string(r)
                   : "TdynGrid: setcell: c (" + std::to_string(c)) +
         ") " + tr_("Außerhalb Bereich") + SourceLine());
}

void TdynGrid::clearall() {
    std::lock_guard lock(fcs_Base);
    // Also restores the initial growth step, so the next setrowcount chooses steps afresh.
    fdatamemblockcurrent = kInitialGrowthStep;
    fdaten.clear();
    fmrc = 0;
    ferc = 0;
}

void TdynGrid::clearlikestringgrid() {
    // Keeps the column count and leaves one empty row; each of these calls takes fcs_Base on its
    // own.
    const int32_t columns = colcount();
    clearall();
    setcolcount(columns);
    setrowcount(1);
}

int32_t TdynGrid::indexofCIS(const std::string& ssearchkey, int32_t col) const {
    // Case folding is ASCII only: the key is lowered once and each cell byte while comparing, and
    // other bytes must match exactly. Returns the first matching row, or -1 for a bad column or no
    // match.
    std::string key = ssearchkey;
    for (char& ch : key)
        ch = AsciiLower(ch);
    std::lock_guard lock(fcs_Base);
    if (col < 0 || static_cast<size_t>(col) >= fdaten.size())
        return -1;
    const rowdata& column = fdaten[static_cast<size_t>(col)];
    for (int32_t r = 0; r < ferc; ++r) {
        const std::string& cell = column[static_cast<size_t>(r)];
        if (cell.size() == key.size() &&
            std::equal(cell.begin(), cell.end(), key.begin(),
                       [](char a, char b) { return AsciiLower(a) == b; }))
            return r;
    }
    return -1;
}

bool TdynGrid::savetofile(const std::string& filename, const std::string& optionalidentifier) {
    std::string failure;
    {
        std::lock_guard io(fcs_FileIO);
        // The identifier line is written trimmed and upper-cased, and only when it is not empty.
        const std::string identifier = AsciiUpper(TrimSpaceAndControls(optionalidentifier));
        std::unique_ptr<TTextFileWriter> writer;
        try {
            writer = TTextFileWriter::CreateBeside(filename);
            if (!identifier.empty())
                writer->WriteLine(identifier);
            {
                std::lock_guard lock(fcs_Base);
                // fcs_Base is held only while the rows are written; a grid without columns saves
                // no rows.
                const int32_t rows = fdaten.empty() ? 0 : ferc;
                std::string line;
                for (int32_t r = 0; r < rows; ++r) {
                    line.clear();
                    for (const rowdata& column : fdaten)
                        AppendCleanCell(line, column[static_cast<size_t>(r)]);
                    writer->WriteLine(line);
                }
            }
            // The temporary is written, fsynced and closed before it replaces filename, and the
            // directory is synced after the rename, so filename is replaced only by a complete
            // file.
            writer->Close(true);
            if (::rename(writer->FileName().c_str(), filename.c_str()) != 0)
                throw ETextFileError(
                    FormatName(tr_("Datei %s kann nicht erstellt werden."), filename) + " " +
                    std::generic_category().message(errno));
            SyncDirectoryOf(filename);
        } catch (const std::exception& error) {
            // writer exists only after CreateBeside succeeded; its temporary is removed on
            // failure, before the destructor closes it.
            if (writer)
                ::unlink(writer->FileName().c_str());
            failure = "TdynGrid: savetofile(): " + std::string(error.what()) + SourceLine();
        }
    }
    if (failure.empty())
        return true;
    Warn(failure);
    return false;
}

bool TdynGrid::loadfromfile(const std::string& filename, const std::string& optionalidentifier) {
    std::string failure;
    {
        std::lock_guard io(fcs_FileIO);
        const std::string identifier = AsciiUpper(TrimSpaceAndControls(optionalidentifier));
        // FileExists accepts anything but a directory; the reader then refuses what is not a
        // regular file.
        if (!FileExists(filename)) {
            failure = FormatName(tr_("Datei %s existiert nicht!"), filename);
        } else {
            try {
                TTextFileReader reader(filename);
                // The first line is taken as the identifier only when one is asked for; without
                // one, the first line is read as data.
                if (!identifier.empty() &&
                    AsciiUpper(TrimSpaceAndControls(reader.ReadLine())) != identifier) {
                    failure = FormatName(tr_("Datei ist keine %s Datei!"), filename);
                } else {
                    // The grid keeps its column count and starts with one empty row, which stays
                    // when the file has no data lines. A failure after this point leaves the rows
                    // read so far.
                    clearlikestringgrid();
                    // Cells past this column count are ignored, and a line with fewer cells leaves
                    // the rest empty.
                    const int32_t columns = colcount();
                    int32_t row = 0;
                    while (!reader.EndOfFile()) {
                        std::string line = reader.ReadLine();
                        // Empty lines are skipped and take no row.
                        if (line.empty())
                            continue;
                        if (row == INT32_MAX)
                            throw ETextFileError(
                                tr_("Die Datei hat mehr Zeilen, als die Tabelle aufnehmen kann."));
                        // Capacity grows in steps, so most of these calls only raise ferc.
                        if (row >= ferc)
                            setrowcount(row + 1);
                        // A last cell without its terminator is closed here so that the search
                        // below finds it. Example: "a", terminator, "b" with three columns fills
                        // "a" and "b" and leaves the third cell empty.
                        if (line.size() < kCellEnd.size() ||
                            line.compare(line.size() - kCellEnd.size(), kCellEnd.size(),
                                         kCellEnd) != 0)
                            line += kCellEnd;
                        size_t start = 0;
                        for (int32_t c = 0; c < columns; ++c) {
                            const size_t stop = line.find(kCellEnd, start);
                            if (stop == std::string::npos)
                                break;
                            setcell(c, row, line.substr(start, stop - start));
                            start = stop + kCellEnd.size();
                        }
                        ++row;
                    }
                }
            } catch (const std::exception& error) {
                failure = "TdynGrid: loadfromfile(): " + std::string(error.what()) + SourceLine();
            }
        }
    }
    if (failure.empty())
        return true;
    Warn(failure);
    return false;
}

bool TdynGrid::checkfileidentifier(const std::string& filename, const std::string& identifier) {
    const std::string wanted = AsciiUpper(TrimSpaceAndControls(identifier));
    // Without an identifier there is nothing to compare, so the call fails. Otherwise only the
    // first line is read, trimmed and upper-cased.
    if (wanted.empty()) {
        Warn(tr_("int Fehler: checkfileidentifier: identifier muss übergeben werden!"));
        return false;
    }
    if (!FileExists(filename)) {
        Warn(FormatName(tr_("Datei %s existiert nicht!"), filename));
        return false;
    }
    std::string failure;
    try {
        TTextFileReader reader(filename);
        if (AsciiUpper(TrimSpaceAndControls(reader.ReadLine())) == wanted)
            return true;
        failure = FormatName(tr_("Datei ist keine %s Datei!"), filename);
    } catch (const std::exception& error) {
        failure = "TdynGrid: checkfileidentifier(): " + std::string(error.what()) + SourceLine();
    }
    Warn(failure);
    return false;
}
