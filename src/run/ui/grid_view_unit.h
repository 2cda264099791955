#pragma once

#include "grid_model_unit.h"

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <vector>

// What a click or a key on an entry row does.
enum class TGridAction { None, Rate, Use, Refuse, Edit };

// A text as the grid draws it: the paint code draws exactly these.
struct TGridText {
    QRect rect;    // the room it has, in the viewport's coordinates
    QString shown; // what is drawn: the whole text, or elided to fit the room
    QString full;  // the whole text
    QFont font;
    QColor colour;
    Qt::Alignment alignment;
};

// Paints the grid's rows: an entry row as its file (the end of the path, a warning and the
// reason after a failed write), the thumbs, the match and rating and the three row actions; a
// field row as its tick and label, the own value and the community value.
class TGridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TGridDelegate(QObject* parent = nullptr);

    // Where the parts of an entry row go within the row's rectangle.
    struct REntryLayout {
        QRect file;
        QRect rate;
        QRect match;
        QRect use;
        QRect refuse;
        QRect edit;
    };
    REntryLayout EntryLayout(const QRect& row, const QModelIndex& entry) const;
    // The texts of a cell (of the whole row for an entry row) as they are drawn.
    std::vector<TGridText> Texts(const QRect& rect, const QModelIndex& index) const;
    // current: the entry the keys act on; its actions show their mnemonics.
    void PaintEntry(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                    bool current) const;
    // The caption of an action (with its mnemonic) and its tool tip for entry.
    static QString Caption(TGridAction action, const QModelIndex& entry);
    static QString Hint(TGridAction action, const QModelIndex& entry);
    // Whether the action can be taken on the entry now.
    static bool Enabled(TGridAction action, const QModelIndex& entry);

    void SetRatePicture(const QPixmap& picture) { fRatePicture = picture; }
    int RowHeight() const { return fRowHeight; }
    int FieldRowHeight() const { return fFieldRowHeight; }
    // The width of the field column: its widest label beside its tick.
    int FieldColumnWidth(const QStyle* style) const;

    // text, or when it is wider than width: characters dropped from the front until ".." and the
    // rest fit (the end of a path says most).
    static QString ElideFront(const QFontMetrics& metrics, const QString& text, int width);
    static QString WithoutMnemonic(const QString& text);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    int ButtonWidth() const;

    QPixmap fRatePicture;
    QFont fFont;
    QFont fBoldFont;
    QFont fSmallFont;
    int fRowHeight = 24;      // an entry's row
    int fFieldRowHeight = 18; // a field's row
};

// The comparison grid: a tree of the run's entries with their fields, always open. The current
// entry is the one the keys act on: Up and Down, Page Up and Down, Home and End move by entries
// (the entry shown at the top), Ctrl+Up and Ctrl+Down through its fields, Space ticks a field,
// Enter accepts, "+" and "-" rate, and the mnemonics of its actions take them.
class TGridView : public QTreeView {
    Q_OBJECT
public:
    TGridView(Tar_work& work, QWidget* parent = nullptr);

    TGridModel* GridModel() const { return fModel; }
    TGridFilter* Filter() const { return fFilter; }
    TGridDelegate* Delegate() const { return fDelegate; }

    // The work list changed: the rows follow it.
    void WorkListChanged();
    // Queues WorkListChanged, so that an action never changes the rows under its own event.
    void PostUpdate();
    void SetCompact(bool compact);
    void SetEntryBusy(const QString& file, bool busy) { fModel->SetBusy(file, busy); }
    bool EntryBusy(const QString& file) const { return fModel->Busy(file); }

    // The current entry (in the view's model) and its file; empty on an empty grid.
    QModelIndex CurrentEntry() const;
    QString CurrentFile() const;
    // Makes file's entry current and shows it at the top; false when it is not listed.
    bool ShowEntry(const QString& file);
    // The file of the entry at the top of the grid.
    QString FirstShownFile() const;
    // The entries shown whole from the top down (at least one).
    int WholeEntriesShown() const;
    // The rectangle of an action of an entry in the viewport; empty when it is not shown.
    QRect ActionRect(const QModelIndex& entry, TGridAction action) const;
    // The texts of the row of index as drawn, in the viewport's coordinates.
    std::vector<TGridText> RowTexts(const QModelIndex& index) const;
    // The whole text under pos when it is drawn elided (its tool tip), else empty.
    QString ToolTipAt(const QPoint& pos) const;
    // Takes action on entry when it may be taken now; positive: the thumbs' side.
    void Act(TGridAction action, const QModelIndex& entry, bool positive = true);

signals:
    void UseClicked(const QString& file);
    void RefuseClicked(const QString& file);
    void EditClicked(const QString& file, const QString& FGUID, const QString& TGUID);
    void Rated(const QString& file, const QString& FGUID, const QString& TGUID, bool positive);

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                 const QModelIndex& index) const override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    bool event(QEvent* event) override;

private:
    // The entry count entries on from the current one, kept within the list.
    void MoveBy(int entries);
    void MakeCurrent(const QModelIndex& entry);
    void ExpandNew(const QModelIndex& parent, int first, int last);

    TGridModel* fModel = nullptr;
    TGridFilter* fFilter = nullptr;
    TGridDelegate* fDelegate = nullptr;
    bool fUpdatePosted = false;
    // The row the current entry's neighbour takes when the current entry is removed; -1: none.
    int fCurrentAfterRemoval = -1;
    int fWheelAngle = 0;
};
