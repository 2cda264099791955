/*
 * Shows the rows of a TRunFiles, which it does not own and which may be null, as a flat
 * three-column table, and adds a proxy and a delegate for the run page's list. fRowsShown takes
 * the row count only at Reload, so rows added to the engine later stay hidden until the next
 * Reload. RowChanged refreshes a single row that is already shown. TRunFilesFilter sits above the
 * model: it sorts by SortRole and filters on StateRole and on the displayed text of the file and
 * reason columns.
 */
#include "runfiles_model_unit.h"

#include <QDir>

TRunFilesModel::TRunFilesModel(QObject* parent) : QAbstractTableModel(parent) {}

void TRunFilesModel::SetFiles(const TRunFiles* files) {
    fFiles = files;
    Reload();
}

void TRunFilesModel::Reload() {
    beginResetModel();
    // The count is taken between beginResetModel and endResetModel, so views never see a row count
    // that differs from what rowCount reports.
    fRowsShown = fFiles ? static_cast<int>(fFiles->Rows().size()) : 0;
    endResetModel();
}

void TRunFilesModel::RowChanged(std::size_t row) {
    // Views know nothing of rows at or past fRowsShown, so an index for them would be invalid;
    // such rows appear only after the next Reload.
    if (static_cast<int>(row) >= fRowsShown)
        return;
    emit dataChanged(index(static_cast<int>(row), 0),
                     index(static_cast<int>(row), ColumnCount - 1));
}

QString TRunFilesModel::StateName(TRunFileState state) {
    // Only the first character is raised, and an empty text stays empty; for example "abc" becomes
    // "Abc".
    QString name = QString::fromStdString(TRunFiles::StateText(state));
    if (!name.isEmpty())
        name[0] = name[0].toUpper();
    return name;
}

int TRunFilesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : fRowsShown;
}

int TRunFilesModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TRunFilesModel::data(const QModelIndex& index, int role) const {
    // Rows beyond the engine's belong to a run that has been replaced: Reload follows.
    if (!fFiles || !index.isValid() || index.row() >= fRowsShown ||
        index.row() >= static_cast<int>(fFiles->Rows().size()))
        return {};
    const RRunFile& file = fFiles->Rows()[static_cast<std::size_t>(index.row())];
    // The path is shown with the platform's separators, and both the display and the filter's text
    // search use this form.
    const QString path = QDir::toNativeSeparators(QString::fromStdString(file.file));
    const QString reason = QString::fromStdString(file.reason);
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case ColumnFile:
            return path;
        case ColumnState:
            return StateName(file.state);
        case ColumnReason:
            return reason;
        }
        break;
    case Qt::ToolTipRole:
        // The tooltip holds the full path, which the delegate may shorten on screen, and adds the
        // reason on a second line only when there is one.
        return reason.isEmpty() ? path : path + "\n" + reason;
    case SortRole:
        // The state column sorts by the enum's numeric value, not by its translated name.
        if (index.column() == ColumnState)
            return static_cast<int>(file.state);
        return index.column() == ColumnFile ? path : reason;
    case StateRole:
        return static_cast<int>(file.state);
    default:
        break;
    }
    return {};
}

QVariant TRunFilesModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case ColumnFile:
        return tr("Datei");
    case ColumnState:
        return tr("Ergebnis");
    case ColumnReason:
        return tr("Grund");
    }
    return {};
}

TRunFilesFilter::TRunFilesFilter(QObject* parent) : QSortFilterProxyModel(parent) {
    setSortRole(TRunFilesModel::SortRole);
    // With dynamic sorting, the dataChanged emitted by RowChanged makes the proxy sort and filter
    // the changed row again.
    setDynamicSortFilter(true);
}

void TRunFilesFilter::SetState(std::optional<TRunFileState> state) {
    fState = state;
    invalidateFilter();
}

void TRunFilesFilter::SetText(const QString& text) {
    // The text is trimmed, so text that is only whitespace counts as empty and every row passes
    // this test.
    fText = text.trimmed();
    invalidateFilter();
}

bool TRunFilesFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    const QAbstractItemModel* model = sourceModel();
    if (fState) {
        // StateRole does not depend on the column, so the file column's index is enough to read
        // the row's state.
        const QModelIndex at = model->index(sourceRow, TRunFilesModel::ColumnFile, sourceParent);
        if (model->data(at, TRunFilesModel::StateRole).toInt() != static_cast<int>(*fState))
            return false;
    }
    if (fText.isEmpty())
        return true;
    // The search covers the DisplayRole text of the path and reason columns only, ignoring case;
    // the state column is never searched.
    for (const int column : {int(TRunFilesModel::ColumnFile), int(TRunFilesModel::ColumnReason)})
        if (model->data(model->index(sourceRow, column, sourceParent))
                .toString()
                .contains(fText, Qt::CaseInsensitive))
            return true;
    return false;
}

void TMiddleElidingDelegate::initStyleOption(QStyleOptionViewItem* option,
                                             const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    option->textElideMode = Qt::ElideMiddle;
}
