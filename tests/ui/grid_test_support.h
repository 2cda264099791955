#pragma once

// Reading the run page's comparison grid as the user sees it, and acting on it with the mouse.
#include "DI_Execute_Unit.h"
#include "ar_work_Unit.h"
#include "grid_view_unit.h"

#include <QStringList>
#include <QTableView>
#include <QtTest>

#include <string>
#include <vector>

// One row of the grid: an entry's own row (kind "file") or one of its field rows ("+": the
// community value differs, "=": it does not).
struct TGridRow {
    QString kind;
    QString file;
    QString label;
    QString own;
    QString community;
    bool chosen = false; // the field's tick
    QModelIndex index;   // in the view's model
};

// The rows of an entry of a grid, from its own row on.
inline std::vector<TGridRow> RowsOf(const TGridView* grid, const QModelIndex& entry) {
    std::vector<TGridRow> rows;
    if (!entry.isValid())
        return rows;
    const QAbstractItemModel* model = grid->model();
    const QString file = entry.data(TGridModel::FileRole).toString();
    rows.push_back({"file", file, {}, {}, {}, false, entry});
    for (int field = 0; field < model->rowCount(entry); ++field) {
        const QModelIndex label = model->index(field, TGridModel::ColumnField, entry);
        rows.push_back({label.data(TGridModel::ChangedRole).toBool() ? "+" : "=", file,
                        label.data().toString(),
                        model->index(field, TGridModel::ColumnOwn, entry).data().toString(),
                        model->index(field, TGridModel::ColumnCommunity, entry).data().toString(),
                        label.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked,
                        label});
    }
    return rows;
}

// The grid's rows of the entry of file, made current and brought to the top; empty when the
// grid does not list it.
inline std::vector<TGridRow> EntryRows(TDI_Execute* run, const std::string& file) {
    run->gridFiles->WorkListChanged();
    if (!run->gridFiles->ShowEntry(QString::fromStdString(file)))
        return {};
    QCoreApplication::processEvents();
    return RowsOf(run->gridFiles, run->gridFiles->CurrentEntry());
}

// The field row of an entry whose label is label ("Titel", "Jahr", ...); nullptr when missing.
inline const TGridRow* FieldRow(const std::vector<TGridRow>& rows, const QString& label) {
    for (const TGridRow& row : rows)
        if (row.kind != "file" && row.label == label)
            return &row;
    return nullptr;
}

// A field row's parts: label, own value, community value.
inline QStringList FieldParts(const TGridRow* row) {
    return row ? QStringList({row->label, row->own, row->community}) : QStringList();
}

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

// The files of the grid's entries in the order shown.
inline QStringList ListedFiles(const TGridView* grid) {
    QStringList listed;
    const QAbstractItemModel* model = grid->model();
    for (int row = 0; row < model->rowCount(); ++row)
        listed << model->index(row, 0).data(TGridModel::FileRole).toString();
    return listed;
}

inline QStringList ListedFiles(TDI_Execute* run) {
    run->gridFiles->WorkListChanged();
    return ListedFiles(run->gridFiles);
}

// Clicks an action of the entry of file as the user does; false when it is not shown. The rate
// action is clicked on its left (positive) or right half.
inline bool ClickAction(TGridView* grid, const QString& file, TGridAction action,
                        bool positive = true) {
    grid->WorkListChanged();
    if (!grid->ShowEntry(file))
        return false;
    QCoreApplication::processEvents();
    const QRect rect = grid->ActionRect(grid->CurrentEntry(), action);
    if (rect.isEmpty())
        return false;
    const QPoint at = action != TGridAction::Rate ? rect.center()
                      : positive ? QPoint(rect.left() + rect.width() / 4, rect.center().y())
                                 : QPoint(rect.left() + rect.width() / 2, rect.center().y());
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, at);
    return true;
}

inline bool ClickAction(TDI_Execute* run, const std::string& file, TGridAction action,
                        bool positive = true) {
    return ClickAction(run->gridFiles, QString::fromStdString(file), action, positive);
}
