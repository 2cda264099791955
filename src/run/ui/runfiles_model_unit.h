#pragma once

#include "run_files_unit.h"

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>

#include <cstddef>
#include <optional>

// The files of the run with what became of each, for the run page's list: the file, its result
// and the reason (why not identified, why it failed, what went wrong beside a write).
class TRunFilesModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum TColumn { ColumnFile, ColumnState, ColumnReason, ColumnCount };
    // The value the list sorts by: the path, the state's order, the reason.
    static constexpr int SortRole = Qt::UserRole + 1;
    // The row's TRunFileState as an int.
    static constexpr int StateRole = Qt::UserRole + 2;

    explicit TRunFilesModel(QObject* parent = nullptr);

    // The rows shown (none: the list is empty); Reload after they were reset for a new run.
    void SetFiles(const TRunFiles* files);
    const TRunFiles* Files() const { return fFiles; }
    void Reload();
    // Row row has a new state (or was renamed).
    void RowChanged(std::size_t row);

    // A state as the list names it: the engine's name, beginning with a capital.
    static QString StateName(TRunFileState state);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    const TRunFiles* fFiles = nullptr;
    int fRowsShown = 0;
};

// The list's filter: one state or all, and a text found in the path or the reason.
class TRunFilesFilter : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit TRunFilesFilter(QObject* parent = nullptr);
    void SetState(std::optional<TRunFileState> state);
    void SetText(const QString& text);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    std::optional<TRunFileState> fState;
    QString fText;
};

// Paths are cut in the middle, where the folders are, so that the file's name stays in view.
class TMiddleElidingDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};
