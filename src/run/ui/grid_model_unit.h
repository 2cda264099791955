#pragma once

#include "ar_work_Unit.h"
#include "tag_fields_unit.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QSortFilterProxyModel>
#include <QString>

#include <optional>
#include <vector>

// The comparison grid's rows over a work list: each entry a top-level row (its file, match and
// rating), its fields as child rows with the own value beside the community value. A field row's
// check state says whether "Übernehmen" takes the community value (ticked by default). The model
// keeps a copy of what it shows and follows the work list when told (Refresh).
class TGridModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum TColumn { ColumnField, ColumnOwn, ColumnCommunity, ColumnMatch, ColumnCount };
    enum TRole {
        FileRole = Qt::UserRole + 1, // the entry's file, on every row of it
        EntryRole,                   // true on an entry's own row
        ChangedRole,                 // a field row whose community value would change the file
        BusyRole,                    // an action of the entry runs
        RateableRole,                // the community entry may still be rated
        WritableRole,                // the format's tags can be written
        FailedRole,                  // the last write of the entry failed
        FailureRole,                 // why, in words
        MatchRole,                   // title recognition in percent
        RatingRole,                  // the community rating, 1 ... 10
        SourceRole,                  // which fingerprint found the title ("" when not told)
        SortRole,                    // what the entry sorts by in the column
    };

    explicit TGridModel(Tar_work& work, QObject* parent = nullptr);

    // Brings the rows up to date with the work list: removed entries go, new ones are appended,
    // changed ones are updated in place (their ticks kept where the field still differs).
    void Refresh();
    // Compact (as at first): only the fields that differ are listed; else all with a value.
    void SetCompact(bool compact);
    bool Compact() const { return fCompact; }

    void SetBusy(const QString& file, bool busy);
    bool Busy(const QString& file) const;
    // A failed write: the entry stays and says why until the next attempt.
    void SetFailed(const QString& file, const QString& reason);

    // The fields whose community value the user keeps ticked.
    TTagFieldSet Chosen(const QString& file) const;
    // The entry's top-level index; invalid when it is not listed.
    QModelIndex EntryIndex(const QString& file) const;
    int EntryCount() const { return static_cast<int>(fEntries.size()); }
    // The work-list item an index belongs to; nothing for an invalid index.
    const Tar_work_item* Item(const QModelIndex& index) const;

    // A field's label as users read it, in the language shown.
    static QString FieldLabel(TTagField field);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    // One listed field of an entry; field is empty for the service's ids (shown in test mode).
    struct RField {
        std::optional<TTagField> field;
        QString label;
        QString own;
        QString community;
        bool changed = false;
    };
    struct REntry {
        quintptr id = 0; // the internal id of its field rows, kept while it is listed
        Tar_work_item item;
        QString file;
        std::vector<RField> fields;
        TTagFieldSet chosen = TTagFieldSet::All();
        bool busy = false;
        bool writable = true;
        QString failure;
    };

    std::vector<RField> FieldsOf(const Tar_work_item& item) const;
    // Replaces the item of entry row and its fields, announcing what changed.
    void Update(int row, Tar_work_item item);
    void Append(std::vector<Tar_work_item> items);
    void EntryChanged(int row);
    int RowOf(const QString& file) const;
    // The look-ups of the rows from from on follow their new places.
    void Reindex(int from);

    Tar_work& fWork;
    std::vector<REntry> fEntries;
    QHash<QString, int> fRows;      // file -> row
    QHash<quintptr, int> fRowsById; // entry id -> row
    quintptr fLastId = 0;
    // The list's count of changes at the last full comparison.
    uint64_t fSeenChanges = 0;
    bool fSynced = false;
    bool fCompact = true;
};

// The grid's order and filter: entries sort by file, match or rating (fields keep their order)
// and are shown when a text is found in the file name or one of their values.
class TGridFilter : public QSortFilterProxyModel {
    Q_OBJECT
public:
    enum TOrder { OrderRun, OrderFile, OrderMatch, OrderRating };

    explicit TGridFilter(QObject* parent = nullptr);
    void SetOrder(TOrder order);
    TOrder Order() const { return fOrder; }
    void SetText(const QString& text);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    TOrder fOrder = OrderRun;
    QString fText;
};
