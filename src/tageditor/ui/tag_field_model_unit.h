#pragma once

#include "mediaformat_unit.h"
#include "tag_definitions_unit.h"
#include "tag_edit_unit.h"
#include "tag_fields_unit.h"

#include <QAbstractTableModel>
#include <QStyledItemDelegate>

#include <array>
#include <vector>

// One file's tags as the field model takes them.
struct RTagFieldFile {
    RAdvancedTags advanced;
    RSimpleTags simple;
    const RMediaFormat* format = nullptr; // which fields the extended tag keeps; nullptr: none
    bool simpleTag = false;               // the file has an ID3v1 tag to read and write
};

// The tag fields of one or more files as a table: a row per field of the field table (rating and
// groups have their own controls), a column for the extended tag and one for ID3v1. A field is
// listed when every file's format keeps it. A value the files share is shown; one that differs
// shows "<verschiedene>" and is left alone unless edited. Edits go through setData and are
// collected by Changes, so that only what the user touched is written.
class TTagFieldModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column : int { ExtendedColumn, SimpleColumn, ColumnCount };
    enum Role : int {
        VariousRole = Qt::UserRole + 1, // bool: the files differ and the cell was not edited
        EditedRole,                     // bool: the user changed the cell
    };

    explicit TTagFieldModel(QObject* parent = nullptr);

    // Shows the files' values, none edited; no files empties the table.
    void SetFiles(const std::vector<RTagFieldFile>& files);
    // A locked column shows its values but takes no edits (formats only read).
    void SetLocked(Column column, bool locked);
    // Empties the column's values (its tag was removed), as values to write, not edits.
    void ClearColumn(Column column);

    // The row of the field; -1 when it is not listed.
    int RowOf(TTagField field) const;
    TTagField FieldAt(int row) const;
    // The cell's value as it would be written (the shared value or the edit); empty for a cell
    // of a field that is not listed or whose files differ.
    QString Value(TTagField field, Column column) const;
    // Edits the cell as setData does; false when the field is not listed or refuses the value.
    bool SetValue(TTagField field, Column column, const QString& value);
    // The cells the user changed in the column, as changes for every file.
    std::vector<RTagFieldChange> Changes(Column column) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    struct RCell {
        QString value;
        bool held = false; // every file keeps the field in this tag
        bool various = false;
        bool edited = false;
    };
    struct RRow {
        TTagField field;
        std::array<RCell, ColumnCount> cells;
    };
    const RCell* CellAt(const QModelIndex& index) const;

    std::vector<RRow> fRows;
    std::array<bool, ColumnCount> fLocked{};
};

// Edits a cell of the field model with the control its field needs: the genre list (typed genres
// in the extended tag, only the list in ID3v1), a range for numbers, several lines for the
// comment.
class TTagFieldDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;
};
