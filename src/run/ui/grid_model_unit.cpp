#include "grid_model_unit.h"

#include "accept_unit.h"
#include "execute_session_unit.h"
#include "match_source_unit.h"
#include "tag_document_unit.h"
#include "webapi_unit.h"

#include <QApplication>
#include <QIcon>
#include <QStyle>

#include <algorithm>

namespace {

// Tabs separate nothing in a value shown on one line.
QString OneLine(const std::string& text) {
    return QString::fromStdString(text).replace(QLatin1Char('\t'), QLatin1Char(' '));
}

} // namespace

TGridModel::TGridModel(Tar_work& work, QObject* parent) : QAbstractItemModel(parent), fWork(work) {}

QString TGridModel::FieldLabel(TTagField field) {
    return QString::fromStdString(TagFieldLabel(field));
}

std::vector<TGridModel::RField> TGridModel::FieldsOf(const Tar_work_item& item) const {
    std::vector<RField> fields;
    if (TWebAPI::GetTestMode()) {
        fields.push_back({std::nullopt, QStringLiteral("FGUID"), {}, OneLine(item.FGUID), true});
        fields.push_back({std::nullopt, QStringLiteral("TGUID"), {}, OneLine(item.TGUID), true});
    }
    // Numbers in decimal, 0 (none) empty: as the accept path sees them.
    const TTagDocument own = CommunityDocument(item.Local);
    const TTagDocument community = CommunityDocument(item.Remote);
    TTagFieldSet changed;
    for (const RTagChange& change : Diff(own, community))
        changed.Add(change.field);
    for (const TWireTagField& wire : kWireTagFields) {
        const bool differs = changed.Contains(wire.field);
        const std::string ownValue = own.Value(wire.field);
        const std::string communityValue = community.Value(wire.field);
        if (!differs && (fCompact || (ownValue.empty() && communityValue.empty())))
            continue;
        fields.push_back({wire.field, FieldLabel(wire.field), OneLine(ownValue),
                          OneLine(communityValue), differs});
    }
    return fields;
}

void TGridModel::Reindex(int from) {
    for (int row = std::max(from, 0); row < EntryCount(); ++row) {
        const REntry& entry = fEntries[static_cast<size_t>(row)];
        fRows.insert(entry.file, row);
        fRowsById.insert(entry.id, row);
    }
}

int TGridModel::RowOf(const QString& file) const {
    return fRows.value(file, -1);
}

void TGridModel::Append(std::vector<Tar_work_item> items) {
    std::vector<REntry> added;
    for (Tar_work_item& item : items) {
        REntry entry;
        entry.file = QString::fromStdString(item.Filename);
        if (fRows.contains(entry.file))
            continue;
        entry.id = ++fLastId;
        entry.writable = TExecuteSession::TagsWritable(item.Filename);
        entry.fields = FieldsOf(item);
        entry.item = std::move(item);
        added.push_back(std::move(entry));
    }
    if (added.empty())
        return;
    const int first = EntryCount();
    beginInsertRows({}, first, first + static_cast<int>(added.size()) - 1);
    for (REntry& entry : added)
        fEntries.push_back(std::move(entry));
    Reindex(first);
    endInsertRows();
}

void TGridModel::Refresh() {
    // Read first: a change after it is seen by the next refresh.
    const uint64_t changes = fWork.WorkChanges();
    if (fSynced && changes == fSeenChanges) {
        // Only appended since: the new entries alone are read.
        Append(fWork.WorkItemsFrom(EntryCount()));
        return;
    }
    fSynced = true;
    fSeenChanges = changes;
    const std::vector<std::pair<std::string, uint64_t>> listed = fWork.WorkStamps();
    // The list only grows at its end and loses entries anywhere: the entries kept stay in order.
    std::vector<int> removed;
    std::vector<int> changed;
    size_t next = 0;
    for (int row = 0; row < EntryCount(); ++row) {
        const REntry& entry = fEntries[static_cast<size_t>(row)];
        if (next < listed.size() && listed[next].first == entry.item.Filename) {
            if (listed[next].second != entry.item.Stamp)
                changed.push_back(row);
            ++next;
        } else {
            removed.push_back(row);
        }
    }
    // From the end, a run of neighbours at a time.
    for (auto last = removed.rbegin(); last != removed.rend();) {
        auto first = last;
        while (std::next(first) != removed.rend() && *std::next(first) == *first - 1)
            ++first;
        beginRemoveRows({}, *first, *last);
        for (int row = *first; row <= *last; ++row) {
            fRows.remove(fEntries[static_cast<size_t>(row)].file);
            fRowsById.remove(fEntries[static_cast<size_t>(row)].id);
        }
        fEntries.erase(fEntries.begin() + *first, fEntries.begin() + *last + 1);
        endRemoveRows();
        last = std::next(first);
    }
    if (!removed.empty())
        Reindex(removed.front());
    // Rows moved up by the removals before them.
    for (int& row : changed)
        row -= static_cast<int>(std::lower_bound(removed.begin(), removed.end(), row) -
                                removed.begin());
    for (int row : changed)
        if (std::optional<Tar_work_item> item =
                fWork.WorkFind(fEntries[static_cast<size_t>(row)].item.Filename))
            Update(row, std::move(*item));

    std::vector<Tar_work_item> items;
    for (; next < listed.size(); ++next) {
        // Found by its place when nothing moved meanwhile, else by its name.
        std::optional<Tar_work_item> item = fWork.WorkGet(static_cast<int32_t>(next));
        if (!item || item->Filename != listed[next].first)
            item = fWork.WorkFind(listed[next].first);
        if (item)
            items.push_back(std::move(*item));
    }
    Append(std::move(items));
}

void TGridModel::Update(int row, Tar_work_item item) {
    REntry& entry = fEntries[static_cast<size_t>(row)];
    std::vector<RField> fields = FieldsOf(item);
    entry.item = std::move(item);
    const QModelIndex parent = index(row, 0);
    const int before = static_cast<int>(entry.fields.size());
    const int after = static_cast<int>(fields.size());
    // A field that no longer differs is ticked again should it differ later.
    for (const RField& field : fields)
        if (field.field && !field.changed)
            entry.chosen.Add(*field.field);
    if (after < before) {
        beginRemoveRows(parent, after, before - 1);
        entry.fields.resize(static_cast<size_t>(after));
        endRemoveRows();
    } else if (after > before) {
        beginInsertRows(parent, before, after - 1);
        entry.fields.resize(static_cast<size_t>(after));
        endInsertRows();
    }
    entry.fields = std::move(fields);
    if (after > 0)
        emit dataChanged(index(0, 0, parent), index(after - 1, ColumnCount - 1, parent));
    EntryChanged(row);
}

void TGridModel::EntryChanged(int row) {
    const QModelIndex first = index(row, 0);
    emit dataChanged(first, index(row, ColumnCount - 1));
    if (const int fields = rowCount(first); fields > 0)
        emit dataChanged(index(0, 0, first), index(fields - 1, ColumnCount - 1, first));
}

void TGridModel::SetCompact(bool compact) {
    if (compact == fCompact)
        return;
    fCompact = compact;
    beginResetModel();
    for (REntry& entry : fEntries)
        entry.fields = FieldsOf(entry.item);
    endResetModel();
}

void TGridModel::SetBusy(const QString& file, bool busy) {
    const int row = RowOf(file);
    if (row < 0 || fEntries[static_cast<size_t>(row)].busy == busy)
        return;
    REntry& entry = fEntries[static_cast<size_t>(row)];
    entry.busy = busy;
    if (busy)
        entry.failure.clear(); // another attempt
    EntryChanged(row);
}

bool TGridModel::Busy(const QString& file) const {
    const int row = RowOf(file);
    return row >= 0 && fEntries[static_cast<size_t>(row)].busy;
}

void TGridModel::SetFailed(const QString& file, const QString& reason) {
    const int row = RowOf(file);
    if (row < 0)
        return;
    fEntries[static_cast<size_t>(row)].failure = reason;
    EntryChanged(row);
}

TTagFieldSet TGridModel::Chosen(const QString& file) const {
    const int row = RowOf(file);
    return row < 0 ? TTagFieldSet::All() : fEntries[static_cast<size_t>(row)].chosen;
}

QModelIndex TGridModel::EntryIndex(const QString& file) const {
    const int row = RowOf(file);
    return row < 0 ? QModelIndex() : index(row, 0);
}

const Tar_work_item* TGridModel::Item(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this)
        return nullptr;
    const int row = index.internalId() == 0 ? index.row() : fRowsById.value(index.internalId(), -1);
    return row < 0 ? nullptr : &fEntries[static_cast<size_t>(row)].item;
}

QModelIndex TGridModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column < 0 || column >= ColumnCount)
        return {};
    if (!parent.isValid())
        return row < EntryCount() ? createIndex(row, column, quintptr(0)) : QModelIndex();
    if (parent.internalId() != 0 || parent.row() >= EntryCount())
        return {};
    const REntry& entry = fEntries[static_cast<size_t>(parent.row())];
    return row < static_cast<int>(entry.fields.size()) ? createIndex(row, column, entry.id)
                                                       : QModelIndex();
}

QModelIndex TGridModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == 0)
        return {};
    const int row = fRowsById.value(child.internalId(), -1);
    return row < 0 ? QModelIndex() : createIndex(row, 0, quintptr(0));
}

int TGridModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid())
        return EntryCount();
    if (parent.internalId() != 0 || parent.column() != 0 || parent.row() >= EntryCount())
        return 0;
    return static_cast<int>(fEntries[static_cast<size_t>(parent.row())].fields.size());
}

int TGridModel::columnCount(const QModelIndex&) const {
    return ColumnCount;
}

QVariant TGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    const bool entryRow = index.internalId() == 0;
    const int row = entryRow ? index.row() : fRowsById.value(index.internalId(), -1);
    if (row < 0 || row >= EntryCount())
        return {};
    const REntry& entry = fEntries[static_cast<size_t>(row)];
    switch (role) {
    case FileRole:
        return entry.file;
    case EntryRole:
        return entryRow;
    case BusyRole:
        return entry.busy;
    case RateableRole:
        return entry.item.Rateable;
    case WritableRole:
        return entry.writable;
    case FailedRole:
        return !entry.failure.isEmpty();
    case FailureRole:
        return entry.failure;
    case MatchRole:
        return entry.item.Match;
    case RatingRole:
        return std::clamp(entry.item.Rating, 1, 10);
    case SourceRole:
        return QString::fromStdString(MatchSourceText(entry.item.How));
    default:
        break;
    }
    if (entryRow) {
        if (role == Qt::DisplayRole || role == SortRole) {
            if (index.column() == ColumnField)
                return entry.file;
            if (index.column() == ColumnMatch)
                return role == SortRole ? QVariant(entry.item.Match)
                                        : QVariant(tr("Titelerkennung: %1%").arg(entry.item.Match));
            return {};
        }
        if (role == Qt::ToolTipRole && index.column() == ColumnField)
            return entry.failure.isEmpty() ? entry.file : entry.failure;
        if (role == Qt::DecorationRole && index.column() == ColumnField && !entry.failure.isEmpty())
            return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
        return {};
    }
    const RField& field = entry.fields[static_cast<size_t>(index.row())];
    if (role == ChangedRole)
        return field.changed;
    if (role == Qt::CheckStateRole && index.column() == ColumnField && field.changed && field.field)
        return entry.chosen.Contains(*field.field) ? Qt::Checked : Qt::Unchecked;
    if (role == Qt::DisplayRole || role == SortRole || role == Qt::ToolTipRole) {
        switch (index.column()) {
        case ColumnField:
            return field.label;
        case ColumnOwn:
            return field.own;
        case ColumnCommunity:
            return field.community;
        default:
            return {};
        }
    }
    return {};
}

bool TGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || !index.isValid() || index.internalId() == 0)
        return false;
    const int row = fRowsById.value(index.internalId(), -1);
    if (row < 0)
        return false;
    REntry& entry = fEntries[static_cast<size_t>(row)];
    const RField& field = entry.fields[static_cast<size_t>(index.row())];
    if (!field.field || !field.changed || entry.busy)
        return false;
    if (value.value<Qt::CheckState>() == Qt::Checked)
        entry.chosen.Add(*field.field);
    else
        entry.chosen.Remove(*field.field);
    const QModelIndex first = this->index(index.row(), 0, index.parent());
    emit dataChanged(first, this->index(index.row(), ColumnCount - 1, index.parent()));
    return true;
}

Qt::ItemFlags TGridModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.internalId() == 0) {
        // The entry row's cell editor: the thumbs and the row actions.
        if (index.column() == ColumnField)
            flags |= Qt::ItemIsEditable;
        return flags;
    }
    if (index.column() == ColumnField && data(index, ChangedRole).toBool() &&
        data(index, Qt::CheckStateRole).isValid() && !data(index, BusyRole).toBool())
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

QVariant TGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case ColumnField:
        return tr("Datei / Feld");
    case ColumnOwn:
        return tr("Dein Wert");
    case ColumnCommunity:
        return tr("Community");
    case ColumnMatch:
        return tr("Erkennung");
    default:
        return {};
    }
}

TGridFilter::TGridFilter(QObject* parent) : QSortFilterProxyModel(parent) {
    setDynamicSortFilter(true);
}

void TGridFilter::SetOrder(TOrder order) {
    fOrder = order;
    invalidate();
    sort(order == OrderRun ? -1 : 0, Qt::AscendingOrder);
}

void TGridFilter::SetText(const QString& text) {
    if (text == fText)
        return;
    fText = text;
    invalidateFilter();
}

bool TGridFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    if (fText.isEmpty() || sourceParent.isValid())
        return true; // an entry shown shows all its fields
    const QAbstractItemModel* model = sourceModel();
    const QModelIndex entry = model->index(sourceRow, 0);
    if (entry.data(TGridModel::FileRole).toString().contains(fText, Qt::CaseInsensitive))
        return true;
    for (int field = 0; field < model->rowCount(entry); ++field)
        for (int column : {TGridModel::ColumnOwn, TGridModel::ColumnCommunity})
            if (model->index(field, column, entry)
                    .data()
                    .toString()
                    .contains(fText, Qt::CaseInsensitive))
                return true;
    return false;
}

bool TGridFilter::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    // Fields stay in the order of the field table.
    if (left.parent().isValid())
        return left.row() < right.row();
    switch (fOrder) {
    case OrderFile:
        return QString::localeAwareCompare(left.data(TGridModel::FileRole).toString(),
                                           right.data(TGridModel::FileRole).toString()) < 0;
    case OrderMatch: // the best first
        return left.data(TGridModel::MatchRole).toInt() > right.data(TGridModel::MatchRole).toInt();
    case OrderRating:
        return left.data(TGridModel::RatingRole).toInt() >
               right.data(TGridModel::RatingRole).toInt();
    case OrderRun:
        break;
    }
    return left.row() < right.row();
}
