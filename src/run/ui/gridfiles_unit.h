#pragma once

#include "ar_work_Unit.h"

#include <QFrame>
#include <QPixmap>
#include <QPushButton>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QScrollBar;

// The thumbs control of an entry's title row: a click on the left half rates the community entry
// up, on the right half (from exactly the middle on) down. It never hides itself; the grid's
// rating action does.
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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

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
};

// One row of the comparison grid: four visible cells and the hidden marker (the file name on a
// file row, kTagChanged or kTagUnchanged on a field row).
struct TGridRow {
    QString cells[4];
    QString marker;
};

// The comparison grid over a work list: the scroll bar beside it selects the first entry shown,
// and only the entries that fit on the screen are laid out, each a file row with its buttons
// followed by one row per field with the file's own value beside the community value. The grid
// holds no data of its own; every rebuild reads the work list.
class TGridFiles : public QWidget {
    Q_OBJECT
public:
    static inline const QString kTagChanged = QStringLiteral("TAGCHANGED");
    static inline const QString kTagUnchanged = QStringLiteral("TAGUNCHANGED");
    static constexpr int kSideColumnWidth = 100;

    TGridFiles(Tar_work& work, QWidget* parent = nullptr);

    // The scroll bar whose position is the first entry shown; arrow keys and the wheel move it.
    void SetScrollBar(QScrollBar* scrollBar);
    QScrollBar* ScrollBar() const { return fScrollBar; }
    // The picture of the thumbs controls.
    void SetRatePicture(const QPixmap& picture) { fRatePicture = picture; }

    // The work list changed: the scroll range follows it and the grid is brought up to date.
    // Unless forced, a full screen whose first entry is unchanged is only repainted.
    void WorkListChanged(bool forced);
    // Queues WorkListChanged, so that an action never rebuilds the grid under its own control.
    void PostUpdate(bool forced);
    void GridUpdate(bool forced);
    // Empties the grid (a new run).
    void GridClear();
    // While an action on file's entry runs, its buttons and thumbs take no clicks.
    void SetEntryBusy(const QString& file, bool busy);
    bool EntryBusy(const QString& file) const { return fBusy.contains(file); }

    // Unchanged fields are left out and no thumbs control is shown.
    void SetCompact(bool compact);
    bool Compact() const { return fCompact; }

    int RowHeight() const { return fRowHeight; }
    int RowCount() const { return static_cast<int>(fRows.size()); }
    const TGridRow& Row(int row) const { return fRows[static_cast<size_t>(row)]; }
    // How often the grid was laid out anew (a repaint alone does not count).
    int RebuildCount() const { return fRebuilds; }
    // The rectangle of a cell in the grid's coordinates.
    QRect CellRect(int column, int row) const;
    int ColumnWidth(int column) const;
    // text, or when it is wider than width: characters dropped from the front until ".." and the
    // rest fit (the end of a path says most).
    static QString ElideFront(const QFontMetrics& metrics, const QString& text, int width);

signals:
    void UseClicked(const QString& filename);
    void RefuseClicked(const QString& filename);
    void EditClicked(const QString& filename, const QString& FGUID, const QString& TGUID);
    void Rated(TGridRate* sender, const QString& filename, const QString& FGUID,
               const QString& TGUID, bool positive);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void changeEvent(QEvent* event) override;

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
    void PlaceButton(int row, int column, const QString& kind, const Tar_work_item& entry,
                     bool usable);
    void PlaceRate(int row, const Tar_work_item& entry);
    // All cell controls are free for the next rebuild; HideUnusedControls hides those it did not
    // hand out again.
    void ReleaseControls();
    void HideUnusedControls();
    void ButtonClicked(TGridButton* button);
    void Scroll(int entries);

    void DrawFileCell(QPainter& painter, const QRect& cell, const QString& text) const;
    void DrawFieldCell(QPainter& painter, const QRect& cell, const TGridRow& row) const;
    void DrawSideCell(QPainter& painter, const QRect& cell, const QString& text) const;
    // The offset of vertically centred text within a cell.
    int CentredTop(const QRect& cell) const;

    Tar_work& fWork;
    QScrollBar* fScrollBar = nullptr;
    QPixmap fRatePicture;
    bool fCompact = false;
    QSet<QString> fBusy;
    std::vector<TGridRow> fRows;
    // Cell controls, kept from one rebuild to the next and handed out again in order.
    std::vector<TGridButton*> fButtons;
    std::vector<TGridRate*> fRates;
    size_t fButtonsUsed = 0;
    size_t fRatesUsed = 0;
    int fRebuilds = 0;
    int fWheelAngle = 0;

    QFont fFont;
    QFont fBoldFont;
    QFont fSmallFont;
    int fRowHeight = 24;
    int fMargin = 3;
    // Where a field row's own value and community value start after their labels.
    int fOwnValueOffset = 85;
    int fCommunityValueOffset = 125;
};
