/*
 * Keeps the process's one file list grid: it is created and hooked on first use, filled with one
 * path per row with the result columns emptied, and counted without its trailing empty rows.
 */
#include "ar_dateien_Unit.h"

#include "verocantine_glob_unit.h"

namespace {
void ClearResultColumns(TdynGrid& grid) {
    for (int32_t row = 0; row < grid.rowcount(); ++row)
        for (int32_t column = 1; column < grid.colcount(); ++column)
            grid.setcell(column, row, "");
}
} // namespace

TdynGrid& ar_Dateien() {
    // The lambda runs only once, on the first call. It sizes the grid and registers the two hooks,
    // one clearing columns 1 and up and one emptying the whole list; both capture the same static
    // list.
    static TdynGrid& grid = []() -> TdynGrid& {
        static TdynGrid list("ar_Dateien");
        list.setcolcount(kArDateienColumns);
        list.clearlikestringgrid();
        SetFileListClearResultsHook([] { ClearResultColumns(list); });
        SetFileListEmptyHook([] { list.clearlikestringgrid(); });
        return list;
    }();
    return grid;
}

void ar_DateienAssign(const std::vector<std::string>& paths) {
    TdynGrid& grid = ar_Dateien();
    grid.clearlikestringgrid();
    if (paths.empty())
        return;
    grid.setrowcount(static_cast<int32_t>(paths.size()));
    for (std::size_t row = 0; row < paths.size(); ++row) {
        for (int32_t column = 0; column < grid.colcount(); ++column)
            grid.setcell(column, static_cast<int32_t>(row), column == 0 ? paths[row] : "");
    }
}

int32_t ar_DateienCount() {
    TdynGrid& grid = ar_Dateien();
    int32_t rows = grid.rowcount();
    // Trailing rows whose column 0 is empty are not counted. Three paths followed by one empty row
    // give 3, and an emptied grid whose only row is empty gives 0.
    while (rows > 0 && grid.getcellRaw(0, rows - 1).empty())
        --rows;
    return rows;
}
