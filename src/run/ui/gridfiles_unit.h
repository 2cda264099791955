#pragma once

#include "ar_work_Unit.h"

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QPixmap>
#include <QPushButton>
#include <QSet>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <vector>

class QLabel;
class QScrollBar;

// The thumbs control of an entry's title row: a click on the left half rates the community entry
// up, on the right half (from exactly the middle on) down; with the focus, "+" and "-" do the
// same. It never hides itself; the grid's rating action does.
class TGridRate : public QFrame {
    Q_OBJECT
public:
    using TGridRateEvent =
        std::function<void(TGridRate* sender, const QString& filename, const QString& FGUID,
                           const QString& TGUID, bool bRate)>;

    TGridRate(QWidget* owner, const QPixmap& imageSource, TGridRateEvent rateEvent);

    QString RefFilename;
    QString RefFGUID;
    QString RefTGUID;
    // Unset: clicks are ignored.
    TGridRateEvent OnRate;

    // The picture, centred over the whole control.
    QLabel* Image() const { return fImage; }
    // Reports the rating to OnRate, when it is set.
    void Rate(bool positive);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* fImage = nullptr;
};

// A row button of a file row, with the entry it acts on.
class TGridButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;

    QString Kind; // "use", "refuse" or "tageditor"
    QString RefFilename;
    QString RefFGUID;
    QString RefTGUID;
    // False for "use" on a format whose tags cannot be written.
    bool Usable = true;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// One row of the comparison grid: four visible cells and the hidden marker (the file name on a
// file row, kTagChanged or kTagUnchanged on a field row), and the file of the entry it shows.
struct TGridRow {
    QString cells[4];
    QString marker;
    QString entry;
};

// A text as the grid draws it: the paint code draws exactly these.
struct TGridText {
    QRect rect;    // the room it has, in the grid's coordinates
    QString shown; // what is drawn: the whole text, or elided to fit the room
    QString full;  // the whole text
    QFont font;
    QColor colour;
    Qt::Alignment alignment;
};

// The comparison grid over a work list: the scroll bar beside it selects the first entry shown,
// and only the entries that fit on the screen are laid out, each a file row with its buttons
// followed by one row per field with the file's own value beside the community value. The grid
// holds no data of its own; every rebuild reads the work list.
//
// Columns 1 to 3 are as wide as their buttons, the thumbs and the match texts need; the field
// rows show the own value above the community value and take the whole width on rows without a
// cell control. The current entry is the first one shown: it is marked, and the keys act on it
// (Enter accepts, "+" and "-" rate, its buttons carry the mnemonics).
class TGridFiles : public QWidget {
    Q_OBJECT
public:
    static inline const QString kTagChanged = QStringLiteral("TAGCHANGED");
    static inline const QString kTagUnchanged = QStringLiteral("TAGUNCHANGED");
    // The columns of the title row's thumbs control and of its match and rating texts.
    static constexpr int kRateColumn = 2;
    static constexpr int kMatchColumn = 3;

    TGridFiles(Tar_work& work, QWidget* parent = nullptr);

    // The scroll bar whose position is the first entry shown; arrow keys and the wheel move it.
    void SetScrollBar(QScrollBar* scrollBar);
    QScrollBar* ScrollBar() const { return fScrollBar; }
    // The picture of the thumbs controls.
    void SetRatePicture(const QPixmap& picture);

    // The work list changed: the scroll range follows it and the grid is brought up to date.
    // Unless forced, a full screen whose first entry is unchanged is only repainted.
    void WorkListChanged(bool forced);
    // Queues WorkListChanged, so that an action never rebuilds the grid under its own control.
    void PostUpdate(bool forced);
    void GridUpdate(bool forced);
    // Empties the grid (a new run).
    void GridClear();

    // Unchanged fields are left out and no thumbs control is shown.
    void SetCompact(bool compact);
    bool Compact() const { return fCompact; }

    // An entry whose action runs: its buttons and thumbs are disabled and it is drawn dimmed
    // until it is set free again (a new run sets every entry free).
    void SetEntryBusy(const QString& file, bool busy);
    bool EntryBusy(const QString& file) const { return fBusy.contains(file); }

    // The file of the current entry (the first one shown); empty on an empty grid.
    QString CurrentFile() const;
    // The rows of the current entry, from row 0.
    int CurrentRowCount() const;

    int RowHeight() const { return fRowHeight; }
    int RowCount() const { return static_cast<int>(fRows.size()); }
    const TGridRow& Row(int row) const { return fRows[static_cast<size_t>(row)]; }
    // How often the grid was laid out anew (a repaint alone does not count).
    int RebuildCount() const { return fRebuilds; }
    // The rectangle of a cell in the grid's coordinates.
    QRect CellRect(int column, int row) const;
    int ColumnWidth(int column) const;
    // The cell a row's first text takes: column 0, on a field row widened over the columns that
    // hold nothing.
    QRect TextCellRect(int row) const;
    // The texts of a row as they are drawn.
    std::vector<TGridText> RowTexts(int row) const;
    // The whole text under pos when it is drawn elided (shown as its tool tip), and where it is
    // drawn; else empty.
    QString ToolTipAt(const QPoint& pos, QRect* area = nullptr) const;
    // text, or when it is wider than width: characters dropped from the front until ".." and the
    // rest fit (the end of a path says most).
    static QString ElideFront(const QFontMetrics& metrics, const QString& text, int width);
    // text without its mnemonic marks ("&&" stays as "&").
    static QString WithoutMnemonic(const QString& text);

signals:
    void UseClicked(const QString& filename);
    void RefuseClicked(const QString& filename);
    void EditClicked(const QString& filename, const QString& FGUID, const QString& TGUID);
    void Rated(TGridRate* sender, const QString& filename, const QString& FGUID,
               const QString& TGUID, bool positive);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // The labels of the field rows, in their order.
    static QStringList FieldLabels();
    void UpdateMetrics();
    void Rebuild(int first, int count);
    // Row row (grown as needed) becomes row.
    void SetRow(int row, TGridRow contents);
    // The next field row after row when the field is listed; row is advanced then.
    bool AddField(int& row, const QString& label, const QString& own, const QString& community);
    bool AddNumberField(int& row, const QString& label, int32_t own, int32_t community);
    // The rectangle a cell control takes, or an empty one when the row is not on the screen.
    QRect ControlRect(int column, int row) const;
    // The button of kind for entry on row; current: the entry the keys act on.
    void PlaceButton(int row, int column, const QString& kind, const Tar_work_item& entry,
                     bool usable, bool current);
    void PlaceRate(int row, const Tar_work_item& entry);
    // All cell controls are free for the next rebuild; HideUnusedControls hides those it did not
    // hand out again.
    void ReleaseControls();
    void HideUnusedControls();
    void ButtonClicked(TGridButton* button);
    void Scroll(int entries);
    // Scrolls to entry, kept within the list.
    void ScrollTo(int entry);
    // The width a button needs for each of the captions.
    int ButtonWidth(const QStringList& captions) const;
    // The control of the current entry that acts, when it is shown and may be used.
    TGridButton* CurrentButton(const QString& kind) const;
    TGridRate* CurrentRate() const;

    void FileTexts(std::vector<TGridText>& texts, const QRect& cell, const TGridRow& row) const;
    void FieldTexts(std::vector<TGridText>& texts, const QRect& cell, const TGridRow& row) const;
    void MatchTexts(std::vector<TGridText>& texts, const QRect& cell, const TGridRow& row) const;
    // The offset of vertically centred text within a cell.
    int CentredTop(const QRect& cell) const;
    bool IsFieldRow(const TGridRow& row) const;

    Tar_work& fWork;
    QScrollBar* fScrollBar = nullptr;
    QPixmap fRatePicture;
    bool fCompact = false;
    std::vector<TGridRow> fRows;
    // Cell controls, kept from one rebuild to the next and handed out again in order.
    std::vector<TGridButton*> fButtons;
    std::vector<TGridRate*> fRates;
    size_t fButtonsUsed = 0;
    size_t fRatesUsed = 0;
    // The controls handed out by the last rebuild, in the order Tab visits them.
    std::vector<QWidget*> fTabOrder;
    QSet<QString> fBusy;
    int fRebuilds = 0;
    int fWheelAngle = 0;

    QFont fFont;
    QFont fBoldFont;
    QFont fSmallFont;
    int fRowHeight = 24;
    int fLineHeight = 13;
    int fMargin = 3;
    // Where a field row's values start after their labels.
    int fValueOffset = 125;
    // The widths of columns 1 to 3 (index 0 unused: column 0 takes the rest).
    std::array<int, 4> fColumnWidths{0, 100, 100, 100};
};
