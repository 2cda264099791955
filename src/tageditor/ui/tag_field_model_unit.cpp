/*
 * Holds the tag editor's field table: one row per tag field and two columns, the extended tag and
 * the ID3v1 tag, merged over one or more files. SetFiles builds the rows and marks a cell as
 * various when the files disagree. Edits arrive through setData, from the delegate or SetValue;
 * setData normalises numbers and ID3v1 genres and marks the cell edited. Changes later collects
 * exactly the edited cells of a column for saving. SetLocked and ClearColumn act on a whole
 * column, and TTagFieldDelegate picks an editor by field kind and writes its text back through
 * setData.
 */
#include "tag_field_model_unit.h"

#include "tageditor_text_unit.h"
#include "unicode_util_unit.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCoreApplication>
#include <QFont>
#include <QIntValidator>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QSpinBox>

#include <algorithm>
#include <climits>

namespace {

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// The field's value as the editor shows it: cleaned for display, line breaks as LF.
QString ShownValue(const std::string& stored, TTagField field) {
    // Only the comment keeps line breaks; CR LF and a lone CR both become LF, so "a\r\nb" and
    // "a\rb" compare equal across files and suit QPlainTextEdit.
    const bool multiline = field == TTagField::Comment;
    QString text = CleanForDisplay(Q(stored), multiline);
    if (multiline)
        text.replace("\r\n", "\n").replace('\r', '\n');
    return text;
}

// An ID3v1 genre as an entry of the genre list (compared without case); the empty entry when the
// list has none of that name.
QString SimpleGenreEntry(const std::string& stored) {
    // Both sides are trimmed and upper-cased with UpperCaseDE, so a stored " rock" matches an
    // entry "Rock" and the entry is returned as the list spells it.
    const std::string wanted = UpperCaseDE(TrimTagText(stored));
    for (const QString& entry : TagEditorGenres())
        if (UpperCaseDE(entry.trimmed().toStdString()) == wanted)
            return entry;
    return {};
}

// The text of a number field, normalised; false when it is no number in the field's range.
bool NumberText(TTagField field, QString& text) {
    const RTagFieldInfo& info = TagFieldInfo(field);
    text = text.trimmed();
    // An empty text is accepted as is: it clears the field.
    if (text.isEmpty())
        return true;
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    // Positions may be negative but must fit an int, the spin box's range; other numbers must lie
    // in 0..info.highest. On success the comma expression rewrites text to its plain form, so
    // "007" becomes "7".
    if (info.kind == TTagFieldKind::Position)
        return ok && value >= INT_MIN && value <= INT_MAX && (text = QString::number(value), true);
    return ok && value >= 0 && value <= info.highest && (text = QString::number(value), true);
}

// The typing limit of an edit, like a length limit of the platform's edits: typing or pasting
// cannot make the text longer than the limit, while a longer text set by the program (a track
// "3/12", a title taken over from the other tag) stays whole and can still be shortened. (Qt's own
// maximum length would cut such a text as soon as it is set.)
class TTypingLimit : public QObject {
public:
    // Parented to the edit, the filter is deleted with it.
    TTypingLimit(QLineEdit* edit, int limit) : QObject(edit), fEdit(edit), fLimit(limit) {
        edit->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // Only key presses are checked, and never on a read-only edit.
        if (event->type() != QEvent::KeyPress || fEdit->isReadOnly())
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        QString added = key->text();
        // A paste counts the whole clipboard text; other keys count only printable text, so
        // Backspace, arrows and shortcuts always pass.
        if (key->matches(QKeySequence::Paste))
            added = QApplication::clipboard()->text();
        else if (added.isEmpty() || !added[0].isPrint())
            return false;
        // after is the length once the selection is replaced. With limit 2 and "3/12" set by the
        // program, selecting "12" and typing "5" gives 3, which is over 2 but shorter than 4, so
        // it passes; typing with nothing selected gives 5 and is blocked.
        const qsizetype before = fEdit->text().size();
        const qsizetype after = before - fEdit->selectedText().size() + added.size();
        return after > fLimit && after > before;
    }

private:
    QLineEdit* fEdit;
    int fLimit;
};

void LimitTyping(QLineEdit* edit, int limit) {
    // A limit of 0, the extended comment's, installs no filter.
    if (limit > 0)
        new TTypingLimit(edit, limit);
}

// The typing limit of a field's edit: the ID3v1 tag's slots and the short numbers; none for the
// comment of the extended tag.
int TypingLimitOf(TTagField field, bool extended) {
    // Track, year and genre kinds have the same limit in both columns; other fields get 30 in the
    // ID3v1 column, 250 in the extended one, and none for the extended comment.
    switch (TagFieldInfo(field).kind) {
    case TTagFieldKind::Track:
        return 2;
    case TTagFieldKind::Year:
        return 4;
    case TTagFieldKind::Genre:
        return 25;
    default:
        break;
    }
    if (!extended)
        return 30;
    return field == TTagField::Comment ? 0 : 250;
}

// Fields of these kinds go through NumberText in setData.
bool IsNumberKind(TTagField field) {
    const TTagFieldKind kind = TagFieldInfo(field).kind;
    return kind == TTagFieldKind::Number || kind == TTagFieldKind::Position;
}

} // namespace

TTagFieldModel::TTagFieldModel(QObject* parent) : QAbstractTableModel(parent) {}

void TTagFieldModel::SetFiles(const std::vector<RTagFieldFile>& files) {
    beginResetModel();
    fRows.clear();
    // Rating and Groups never get a row, and with no files there are no rows at all.
    for (const RTagFieldInfo& info : kTagFields) {
        if (info.field == TTagField::Rating || info.field == TTagField::Groups || files.empty())
            continue;
        RRow row{info.field, {}};
        RCell& extended = row.cells[ExtendedColumn];
        RCell& simple = row.cells[SimpleColumn];
        extended.held = true;
        simple.held = info.id3v1 != nullptr;
        // A column is held only if every file holds it: the extended one needs each file's format
        // to hold the field, the ID3v1 one needs every file to have a simple tag and the field an
        // ID3v1 slot.
        for (const RTagFieldFile& file : files) {
            extended.held = extended.held && file.format != nullptr &&
                            FormatHoldsTagField(*file.format, info.field);
            simple.held = simple.held && file.simpleTag;
        }
        if (!extended.held && !simple.held)
            continue;
        for (std::size_t index = 0; index < files.size(); ++index) {
            const RTagFieldFile& file = files[index];
            // Both values are read for every file; cells not held are skipped below. An ID3v1
            // genre missing from the list shows empty.
            const QString values[ColumnCount] = {
                ShownValue(TagFieldText(file.advanced, info.field), info.field),
                info.id3v1 == nullptr            ? QString()
                : info.field == TTagField::Genre ? SimpleGenreEntry(file.simple.*info.id3v1)
                                                 : ShownValue(file.simple.*info.id3v1, info.field)};
            for (int column = 0; column < ColumnCount; ++column) {
                RCell& cell = row.cells[static_cast<std::size_t>(column)];
                if (!cell.held)
                    continue;
                // The first file sets the value and any later different value marks the cell
                // various: titles "A", "A", "B" turn various at the third file.
                if (index == 0)
                    cell.value = values[column];
                else if (cell.value != values[column])
                    cell.various = true;
            }
        }
        // A various cell holds an empty value, so the editor starts blank and Changes writes it
        // only once the user edits it.
        for (RCell& cell : row.cells)
            if (cell.various)
                cell.value.clear();
        fRows.push_back(row);
    }
    endResetModel();
}

// Locking drops ItemIsEditable in flags; the whole column is signalled so attached views update.
void TTagFieldModel::SetLocked(Column column, bool locked) {
    fLocked[static_cast<std::size_t>(column)] = locked;
    if (!fRows.empty())
        emit dataChanged(index(0, column), index(rowCount() - 1, column));
}

// Value, various and edited are reset while held is kept, so the column stays in the table, blank
// and unchanged.
void TTagFieldModel::ClearColumn(Column column) {
    for (RRow& row : fRows)
        row.cells[static_cast<std::size_t>(column)] = {
            {}, row.cells[static_cast<std::size_t>(column)].held, false, false};
    if (!fRows.empty())
        emit dataChanged(index(0, column), index(rowCount() - 1, column));
}

// -1 when the field has no row: Rating, Groups, or a field neither column holds.
int TTagFieldModel::RowOf(TTagField field) const {
    for (std::size_t row = 0; row < fRows.size(); ++row)
        if (fRows[row].field == field)
            return static_cast<int>(row);
    return -1;
}

// at() throws std::out_of_range for a row outside the table.
TTagField TTagFieldModel::FieldAt(int row) const {
    return fRows.at(static_cast<std::size_t>(row)).field;
}

QString TTagFieldModel::Value(TTagField field, Column column) const {
    const int row = RowOf(field);
    if (row < 0)
        return {};
    return fRows[static_cast<std::size_t>(row)].cells[static_cast<std::size_t>(column)].value;
}

// Goes through setData, so this edit is normalised and marked like one made in the view. It
// returns false for a missing row, a locked or unheld cell, or a rejected number.
bool TTagFieldModel::SetValue(TTagField field, Column column, const QString& value) {
    const int row = RowOf(field);
    return row >= 0 && setData(index(row, column), value);
}

// Only held and edited cells: an untouched various cell is never written, so each file keeps its
// own value.
std::vector<RTagFieldChange> TTagFieldModel::Changes(Column column) const {
    std::vector<RTagFieldChange> changes;
    for (const RRow& row : fRows) {
        const RCell& cell = row.cells[static_cast<std::size_t>(column)];
        if (cell.held && cell.edited)
            changes.push_back({row.field, cell.value.toStdString()});
    }
    return changes;
}

int TTagFieldModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(fRows.size());
}

int TTagFieldModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

// A cell the files do not hold is treated as no cell: no data and no flags.
const TTagFieldModel::RCell* TTagFieldModel::CellAt(const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= ColumnCount)
        return nullptr;
    const RCell& cell = fRows[static_cast<std::size_t>(index.row())]
                            .cells[static_cast<std::size_t>(index.column())];
    return cell.held ? &cell : nullptr;
}

QVariant TTagFieldModel::data(const QModelIndex& index, int role) const {
    const RCell* cell = CellAt(index);
    if (cell == nullptr)
        return {};
    switch (role) {
    // The display shows lines joined by " / "; EditRole gives the stored value with its LF.
    case Qt::DisplayRole:
        if (cell->various)
            return tr("<verschiedene>");
        // one line in the table; the editor shows all of them
        return QString(cell->value).replace('\n', QStringLiteral(" / "));
    case Qt::EditRole:
        return cell->value;
    case Qt::ToolTipRole:
        return cell->various ? tr("Die Dateien haben hier verschiedene Werte; sie bleiben, wie sie "
                                  "sind, solange Sie das Feld nicht ändern.")
                             : QVariant();
    case Qt::FontRole:
        if (cell->various) {
            QFont font;
            font.setItalic(true);
            return font;
        }
        return {};
    case Qt::ForegroundRole:
        return cell->various ? QVariant(QPalette().brush(QPalette::Disabled, QPalette::Text))
                             : QVariant();
    case VariousRole:
        return cell->various;
    case EditedRole:
        return cell->edited;
    default:
        return {};
    }
}

bool TTagFieldModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // Rejected for other roles and for cells that are not editable, whether not held or in a
    // locked column.
    if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable))
        return false;
    RRow& row = fRows[static_cast<std::size_t>(index.row())];
    RCell& cell = row.cells[static_cast<std::size_t>(index.column())];
    QString text = value.toString();
    // A rejected number leaves the cell unchanged, and the editor's text is dropped.
    if (IsNumberKind(row.field) && !NumberText(row.field, text))
        return false;
    // ID3v1 stores only the genres of its list: another name is no genre
    if (row.field == TTagField::Genre && index.column() == SimpleColumn)
        text = SimpleGenreEntry(text.toStdString());
    // The same text on a cell that is not various is accepted without marking it edited, so
    // retyping the current value writes nothing; a various cell always counts as edited, even with
    // an empty text.
    if (!cell.various && text == cell.value)
        return true;
    cell.value = text;
    cell.various = false;
    cell.edited = true;
    emit dataChanged(index, index);
    return true;
}

Qt::ItemFlags TTagFieldModel::flags(const QModelIndex& index) const {
    if (CellAt(index) == nullptr)
        return Qt::NoItemFlags;
    Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (!fLocked[static_cast<std::size_t>(index.column())])
        result |= Qt::ItemIsEditable;
    return result;
}

QVariant TTagFieldModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Vertical)
        return section >= 0 && section < rowCount()
                   ? QVariant(Q(TagFieldLabel(fRows[static_cast<std::size_t>(section)].field)))
                   : QVariant();
    switch (section) {
    case ExtendedColumn:
        return tr("Tag");
    case SimpleColumn:
        return tr("ID3v1-Tag");
    default:
        return {};
    }
}

// ---- delegate --------------------------------------------------------------------------------

QWidget* TTagFieldDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const {
    // Other models get the default editor.
    const auto* model = qobject_cast<const TTagFieldModel*>(index.model());
    if (model == nullptr)
        return QStyledItemDelegate::createEditor(parent, option, index);
    const TTagField field = model->FieldAt(index.row());
    const RTagFieldInfo& info = TagFieldInfo(field);
    const bool extended = index.column() == TTagFieldModel::ExtendedColumn;
    switch (info.kind) {
    case TTagFieldKind::Genre: {
        auto* box = new QComboBox(parent);
        // ID3v1 stores only the genres of its list
        box->setEditable(extended);
        box->setInsertPolicy(QComboBox::NoInsert);
        box->addItems(TagEditorGenres());
        box->setMaxVisibleItems(20);
        if (extended)
            LimitTyping(box->lineEdit(), TypingLimitOf(field, extended));
        return box;
    }
    case TTagFieldKind::Position: {
        auto* spin = new QSpinBox(parent);
        // The range matches NumberText's check for positions; one step is 250 ms.
        spin->setRange(INT_MIN, INT_MAX);
        spin->setSingleStep(250);
        spin->setSuffix(" " + QCoreApplication::translate("TTagFieldModel", "ms"));
        return spin;
    }
    case TTagFieldKind::Number: {
        auto* edit = new QLineEdit(parent);
        // The validator blocks values outside 0..info.highest while typing; setData checks again
        // through NumberText.
        edit->setValidator(new QIntValidator(0, info.highest, edit));
        return edit;
    }
    default:
        if (field == TTagField::Comment && extended) {
            auto* memo = new QPlainTextEdit(parent);
            // Tab moves focus instead of inserting a tab into the comment.
            memo->setTabChangesFocus(true);
            return memo;
        }
        auto* edit = new QLineEdit(parent);
        LimitTyping(edit, TypingLimitOf(field, extended));
        return edit;
    }
}

void TTagFieldDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    const QString value = index.data(Qt::EditRole).toString();
    if (auto* box = qobject_cast<QComboBox*>(editor)) {
        if (box->isEditable())
            box->setCurrentText(value);
        else
            box->setCurrentIndex(std::max(0, box->findText(value)));
    } else if (auto* spin = qobject_cast<QSpinBox*>(editor)) {
        // An empty value gives 0.
        spin->setValue(value.toInt());
    } else if (auto* memo = qobject_cast<QPlainTextEdit*>(editor)) {
        memo->setPlainText(value);
    } else if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
        edit->setText(value);
    } else {
        QStyledItemDelegate::setEditorData(editor, index);
    }
}

void TTagFieldDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                     const QModelIndex& index) const {
    if (auto* box = qobject_cast<QComboBox*>(editor))
        model->setData(index, box->currentText());
    else if (auto* spin = qobject_cast<QSpinBox*>(editor))
        model->setData(index, spin->value() == 0 ? QString() : QString::number(spin->value()));
    else if (auto* memo = qobject_cast<QPlainTextEdit*>(editor))
        model->setData(index, memo->toPlainText());
    else if (auto* edit = qobject_cast<QLineEdit*>(editor))
        model->setData(index, edit->text());
    else
        QStyledItemDelegate::setModelData(editor, model, index);
}
