#pragma once

// Reading the run page's comparison grid as the user sees it.
#include "DI_Execute_Unit.h"
#include "ar_work_Unit.h"
#include "gridfiles_unit.h"

#include <QScrollBar>
#include <QStringList>
#include <QTableView>

#include <algorithm>
#include <string>
#include <vector>

// The grid's rows of the entry of file, brought to the top by its scroll bar; empty when the
// work list has no such entry.
inline std::vector<TGridRow> EntryRows(TDI_Execute* run, const std::string& file) {
    const std::vector<std::string> files = ar_work().WorkFilenames();
    const auto found = std::find(files.begin(), files.end(), file);
    if (found == files.end())
        return {};
    run->ScrollBarFiles->setValue(static_cast<int>(found - files.begin()));
    run->gridFiles->WorkListChanged(true);
    std::vector<TGridRow> rows;
    for (int row = 0; row < run->gridFiles->RowCount(); ++row) {
        const TGridRow& contents = run->gridFiles->Row(row);
        if (row > 0 && contents.marker != TGridFiles::kTagChanged &&
            contents.marker != TGridFiles::kTagUnchanged)
            break;
        rows.push_back(contents);
    }
    return rows;
}

// The field row of an entry whose label is label ("Titel", "Jahr", ...); nullptr when missing.
inline const TGridRow* FieldRow(const std::vector<TGridRow>& rows, const QString& label) {
    for (const TGridRow& row : rows)
        if (row.cells[0].startsWith("Dein " + label + ":\t"))
            return &row;
    return nullptr;
}

// A field row's parts: label, own value, community label, community value.
inline QStringList FieldParts(const TGridRow* row) {
    return row ? row->cells[0].split('\t') : QStringList();
}

// The file names of the grid's entries, each shown at the top in turn, in list order.
// The run page's list of files as it shows them now (filtered and sorted): "file|result|reason".
inline QStringList ShownFiles(TDI_Execute* run) {
    QStringList shown;
    const QAbstractItemModel* model = run->tvFiles->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < model->columnCount(); ++column)
            cells << model->index(row, column).data().toString();
        shown << cells.join('|');
    }
    return shown;
}

inline QStringList ListedFiles(TDI_Execute* run) {
    QStringList listed;
    for (const std::string& file : ar_work().WorkFilenames()) {
        const std::vector<TGridRow> rows = EntryRows(run, file);
        if (!rows.empty() && rows.front().cells[0] == QString::fromStdString(file))
            listed << rows.front().marker;
    }
    return listed;
}
