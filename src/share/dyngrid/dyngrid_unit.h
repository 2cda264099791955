#pragma once

#include "result_unit.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// An in-memory table of text cells, addressed by column and row like a spreadsheet grid. Its file
// form (written and read as a whole) is a UTF-8 text file with a byte order mark: an optional
// identifier line, then one line per row, each cell followed by the terminator U+00A1, lines ended
// by CR LF. A cell's U+00A1, LF and CR are saved as blanks, since the format cannot hold them.
//
// Cells are byte strings, normally UTF-8; other bytes (file names that are not UTF-8) are kept as
// they are, in memory and through the file form.
//
// Misuse (negative counts, cells out of range) and file errors become warnings that name the
// grid's debug name, kept for the caller to show (Results); the operation then does nothing or
// returns false / an empty text.

using rowdata = std::vector<std::string>;
using coldata = std::vector<rowdata>;

// The cell terminator U+00A1 in UTF-8.
inline constexpr const char* kDynGridCellEnd = "\xC2\xA1";

class TdynGrid {
public:
    static constexpr int32_t kInitialGrowthStep = 10000;

    explicit TdynGrid(const std::string& setdebugname);
    TdynGrid(const TdynGrid&) = delete;
    TdynGrid& operator=(const TdynGrid&) = delete;

    int32_t colcount() const;
    void setcolcount(int32_t value);
    // 0 while there are no columns.
    int32_t rowcount() const;
    void setrowcount(int32_t value);
    // Row capacity and growth step of the row arrays.
    int32_t capacity() const;
    int32_t growthstep() const;

    // A copy of the cell; empty (with a box) when out of range. Safe beside a writing thread.
    std::string getcell(int32_t c, int32_t r) const;
    // The cell itself, without lock or copy, for loops over large grids; the reference is valid
    // until the grid changes. Must not run while another thread changes the grid.
    const std::string& getcellRaw(int32_t c, int32_t r) const;
    void setcell(int32_t c, int32_t r, const std::string& strdaten);

    // No columns, no rows, growth step back to its initial value.
    void clearall();
    // Like an emptied string grid: the columns stay and there is one empty row.
    void clearlikestringgrid();

    // The first row whose cell in column col equals ssearchkey ignoring ASCII case; -1 when there
    // is none (also for a column out of range).
    int32_t indexofCIS(const std::string& ssearchkey, int32_t col) const;

    // Replaces the file safely (temporary file beside it, then renamed over it). The identifier,
    // trimmed and upper-cased, becomes the first line unless empty.
    bool savetofile(const std::string& filename, const std::string& optionalidentifier);
    // Reads the rows of a file into the grid, keeping the column count; cells beyond the last
    // column are dropped. With an identifier the first line must match it. On an error the rows
    // read so far stay and the result is false.
    bool loadfromfile(const std::string& filename, const std::string& optionalidentifier);
    // True when the file's first line matches the identifier (which must not be empty).
    bool checkfileidentifier(const std::string& filename, const std::string& identifier);

    const std::string& debugname() const { return fdebugname; }

    // The warnings of the grid's operations, oldest first (the latest TResultList::kMost), for
    // the caller to show.
    std::vector<TResult> Results() const { return fresults.Items(); }

private:
    void Warn(const std::string& text) const;
    std::string SourceLine() const;
    // Expects fcs_Base to be held.
    void ResizeColumns();

    // Held while a file is loaded or saved, and while the cells or their arrays change. (There is
    // no display grid attached in this program, so no lock guards one.)
    std::mutex fcs_FileIO;
    mutable std::mutex fcs_Base;
    std::string fdebugname;
    coldata fdaten;
    int32_t fdatamemblockcurrent = kInitialGrowthStep;
    int32_t fmrc = 0;
    int32_t ferc = 0;
    mutable TResultList fresults;
};
