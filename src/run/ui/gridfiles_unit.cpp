#include "gridfiles_unit.h"

#include "debug_unit.h"
#include "execute_session_unit.h"
#include "webapi_unit.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>

namespace {

const QColor kGridColour(Qt::white);
const QColor kGridLineColour(208, 208, 208);
const QColor kFileRowColour(238, 238, 238);
const QColor kUnchangedText(109, 109, 109);

constexpr int kFontSize = 8;
constexpr int kSmallFontSize = 7;
// Where the own value and the community value start, after their labels, at the least.
constexpr int kOwnValueOffset = 85;
constexpr int kCommunityValueOffset = 125;
constexpr int kLabelGap = 6;
constexpr int kCommunityTop = 4;
constexpr int kWheelNotch = 120;

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

// Tabs separate the parts of a row's text.
QString WithoutTabs(const std::string& text) {
    return Text(text).replace(QLatin1Char('\t'), QLatin1Char(' '));
}

} // namespace

QString TGridFiles::ElideFront(const QFontMetrics& metrics, const QString& text, int width) {
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    const QString dots = QStringLiteral("..");
    // The width of ".." + the rest shrinks as more is dropped: the least dropped that fits.
    qsizetype low = 1;
    qsizetype high = text.size();
    while (low < high) {
        const qsizetype mid = low + (high - low) / 2;
        if (metrics.horizontalAdvance(dots + text.mid(mid)) <= width)
            high = mid;
        else
            low = mid + 1;
    }
    return dots + text.mid(low);
}

TGridRate::TGridRate(QWidget* owner, const QPixmap& imageSource, TGridRateEvent rateEvent)
    : QFrame(owner), OnRate(std::move(rateEvent)) {
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, colours.color(QPalette::Base));
    setPalette(colours);
    fImage = new QLabel(this);
    fImage->setObjectName("fImage");
    fImage->setAlignment(Qt::AlignCenter);
    fImage->setPixmap(imageSource);
    fImage->installEventFilter(this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(fImage);
    setCursor(Qt::PointingHandCursor);
    setToolTip(tr("Community-Eintrag bewerten: links gut, rechts schlecht"));
}

bool TGridRate::eventFilter(QObject* watched, QEvent* event) {
    if (watched == fImage && event->type() == QEvent::MouseButtonRelease) {
        if (OnRate) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            const int x = static_cast<int>(mouse->position().x());
            // Exactly the middle is the thumb-down half.
            OnRate(this, RefFilename, RefFGUID, RefTGUID, x * 2 < fImage->width());
        }
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

TGridFiles::TGridFiles(Tar_work& work, QWidget* parent) : QWidget(parent), fWork(work) {
    setObjectName("gridFiles");
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    fRows.assign(1, TGridRow{});
    UpdateMetrics();
}

void TGridFiles::SetScrollBar(QScrollBar* scrollBar) {
    fScrollBar = scrollBar;
    fScrollBar->setRange(0, 0);
    fScrollBar->setSingleStep(1);
    // Any move of the scroll bar shows its entry at the top.
    connect(fScrollBar, &QScrollBar::valueChanged, this, [this] { PostUpdate(true); });
}

void TGridFiles::UpdateMetrics() {
    fFont = font();
    fFont.setPointSize(kFontSize);
    fBoldFont = fFont;
    fBoldFont.setBold(true);
    fSmallFont = fFont;
    fSmallFont.setPointSize(kSmallFontSize);
    const QFontMetrics metrics(fBoldFont);
    const QFontMetrics small(fSmallFont);
    // Room for a button and for the two lines of the match and the rating.
    fRowHeight = std::max({24, metrics.height() + 10, 2 * small.height() + 4});
    fMargin = 3;
    // The values start after the widest label, also with a wide font or a translation.
    fOwnValueOffset = kOwnValueOffset;
    fCommunityValueOffset = kCommunityValueOffset;
    for (const QString& label : FieldLabels()) {
        fOwnValueOffset = std::max(
            fOwnValueOffset, metrics.horizontalAdvance(tr("Dein %1:").arg(label)) + kLabelGap);
        fCommunityValueOffset =
            std::max(fCommunityValueOffset,
                     metrics.horizontalAdvance(tr("Community %1:").arg(label)) + kLabelGap);
    }
}

QStringList TGridFiles::FieldLabels() {
    return {QStringLiteral("FGUID"),
            QStringLiteral("TGUID"),
            tr("Titel"),
            tr("Künstler"),
            tr("Album"),
            tr("TrackNr"),
            tr("Jahr"),
            tr("Genre"),
            tr("BPM"),
            tr("SynPos")};
}

void TGridFiles::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        UpdateMetrics();
        for (TGridButton* button : fButtons)
            button->setText({}); // takes the new font when it is handed out again
        PostUpdate(true);
    }
}

int TGridFiles::ColumnWidth(int column) const {
    if (column == 0)
        return std::max(0, width() - 3 * (kSideColumnWidth + 1));
    return kSideColumnWidth;
}

QRect TGridFiles::CellRect(int column, int row) const {
    int x = 0;
    for (int c = 0; c < column; ++c)
        x += ColumnWidth(c) + 1;
    return {x, row * (fRowHeight + 1), ColumnWidth(column), fRowHeight};
}

QRect TGridFiles::ControlRect(int column, int row) const {
    const QRect rect = CellRect(column, row).adjusted(1, 1, -1, -1);
    return rect.bottom() < height() ? rect : QRect();
}

void TGridFiles::WorkListChanged(bool forced) {
    if (fScrollBar)
        fScrollBar->setRange(0, std::max(fWork.WorkCount() - 1, 0));
    GridUpdate(forced);
}

void TGridFiles::PostUpdate(bool forced) {
    QMetaObject::invokeMethod(
        this, [this, forced] { WorkListChanged(forced); }, Qt::QueuedConnection);
}

void TGridFiles::GridClear() {
    ReleaseControls();
    HideUnusedControls();
    fRows.assign(1, TGridRow{});
    if (fScrollBar)
        fScrollBar->setRange(0, 0);
    update();
}

void TGridFiles::SetEntryBusy(const QString& file, bool busy) {
    const bool changed = busy ? !fBusy.contains(file) : fBusy.remove(file);
    if (busy)
        fBusy.insert(file);
    if (changed)
        PostUpdate(true);
}

void TGridFiles::SetCompact(bool compact) {
    fCompact = compact;
    PostUpdate(true);
}

void TGridFiles::GridUpdate(bool forced) {
    const int first = fScrollBar ? fScrollBar->value() : 0;
    const int count = fWork.WorkCount();
    if (count == 0) {
        Debug_Log("TDI_Execute.Gridupdate() count 0");
        ReleaseControls();
        HideUnusedControls();
        fRows.assign(1, TGridRow{});
        update();
        return;
    }
    if (first < 0 || first > count - 1)
        return;
    // New entries of the workers do not rebuild a full screen whose first entry is unchanged.
    if (!forced && fRowHeight * RowCount() >= height() &&
        fRows.front().marker == Text(fWork.WorkFilename(first))) {
        update();
        return;
    }
    Rebuild(first, count);
}

void TGridFiles::SetRow(int row, TGridRow contents) {
    if (static_cast<size_t>(row) >= fRows.size())
        fRows.resize(static_cast<size_t>(row) + 1);
    fRows[static_cast<size_t>(row)] = std::move(contents);
}

bool TGridFiles::AddField(int& row, const QString& label, const QString& own,
                          const QString& community) {
    if (community.isEmpty() || (fCompact && own == community))
        return false;
    ++row;
    TGridRow contents;
    contents.cells[0] = tr("Dein %1:").arg(label) + QLatin1Char('\t') + own + QLatin1Char('\t') +
                        tr("Community %1:").arg(label) + QLatin1Char('\t') + community;
    contents.marker = own == community ? kTagUnchanged : kTagChanged;
    SetRow(row, std::move(contents));
    return true;
}

bool TGridFiles::AddNumberField(int& row, const QString& label, int32_t own, int32_t community) {
    if (community <= 0)
        return false;
    return AddField(row, label, QString::number(own), QString::number(community));
}

void TGridFiles::Rebuild(int first, int count) {
    Debug_Log("TDI_Execute.GridUpdate()");
    ++fRebuilds;
    ReleaseControls();
    fRows.assign(1, TGridRow{});
    const bool testMode = TWebAPI::GetTestMode();
    int row = 0;
    int entries = 0;
    while ((fRowHeight + 1) * row < height() && first <= count - 1) {
        // An accept in the background may remove entries meanwhile; a missing one ends the
        // screen, and the update that follows the removal shows the rest.
        const std::optional<Tar_work_item> found = fWork.WorkGet(first);
        if (!found)
            break;
        const Tar_work_item& entry = *found;
        if (row > 0)
            ++row;
        const QString file = Text(entry.Filename);
        SetRow(row, {{file, {}, {}, {}}, file});
        const int fileRow = row;
        PlaceButton(row, 1, QStringLiteral("use"), entry,
                    TExecuteSession::TagsWritable(entry.Filename));
        PlaceButton(row, 2, QStringLiteral("refuse"), entry, true);
        PlaceButton(row, 3, QStringLiteral("tageditor"), entry, true);

        const TWebAPI_Tag& own = entry.Local;
        const TWebAPI_Tag& community = entry.Remote;
        if (testMode) {
            AddField(row, QStringLiteral("FGUID"), {}, Text(entry.FGUID));
            AddField(row, QStringLiteral("TGUID"), {}, Text(entry.TGUID));
        }
        AddField(row, tr("Titel"), WithoutTabs(own.Title), WithoutTabs(community.Title));
        // The thumbs go on the row written last, the title's when it is listed; never onto the
        // file row, whose first cell holds "Übernehmen": then onto the next field row.
        bool ratePending = entry.Rateable && !fCompact;
        const auto placeRate = [&] {
            if (ratePending && row != fileRow) {
                PlaceRate(row, entry);
                ratePending = false;
            }
        };
        placeRate();
        const auto field = [&](bool written) {
            if (written)
                placeRate();
        };
        field(
            AddField(row, tr("Künstler"), WithoutTabs(own.Artist), WithoutTabs(community.Artist)));
        field(AddField(row, tr("Album"), WithoutTabs(own.Album), WithoutTabs(community.Album)));
        field(AddNumberField(row, tr("TrackNr"), own.Track, community.Track));
        field(AddNumberField(row, tr("Jahr"), own.Year, community.Year));
        field(AddField(row, tr("Genre"), WithoutTabs(own.Genre), WithoutTabs(community.Genre)));
        field(AddNumberField(row, tr("BPM"), own.BPM, community.BPM));
        field(AddNumberField(row, tr("SynPos"), own.SynPos, community.SynPos));
        ++first;
        ++entries;
    }
    fRows.resize(static_cast<size_t>(row) + 1);
    HideUnusedControls();
    if (fScrollBar)
        fScrollBar->setPageStep(std::max(entries, 1));
    update();
}

void TGridFiles::PlaceButton(int row, int column, const QString& kind, const Tar_work_item& entry,
                             bool usable) {
    const QRect rect = ControlRect(column, row);
    if (rect.isEmpty())
        return;
    if (fButtonsUsed == fButtons.size()) {
        auto* button = new TGridButton(this);
        connect(button, &QPushButton::clicked, this, [this, button] { ButtonClicked(button); });
        fButtons.push_back(button);
    }
    TGridButton* button = fButtons[fButtonsUsed++];
    button->setObjectName(QStringLiteral("GridButton_%1_%2").arg(kind).arg(row));
    button->Kind = kind;
    button->RefFilename = Text(entry.Filename);
    button->RefFGUID = Text(entry.FGUID);
    button->RefTGUID = Text(entry.TGUID);
    const QString text = !usable                           ? tr("nicht unterstützt")
                         : kind == QLatin1String("use")    ? tr("Übernehmen")
                         : kind == QLatin1String("refuse") ? tr("Verwerfen")
                                                           : tr("Bearbeiten");
    const QString hint =
        usable ? QString()
               : tr("Für dieses Format wird das Schreiben der Metadaten leider noch nicht "
                    "unterstützt");
    // Only what changes is set: every change of a control costs events and a repaint.
    if (button->text() != text) {
        button->setText(text);
        // A caption that does not fit the cell ("nicht unterstützt", a translation) gets a
        // smaller font rather than losing its end.
        QFont font = fFont;
        while (font.pointSize() > kSmallFontSize - 1 &&
               QFontMetrics(font).horizontalAdvance(text) > rect.width() - 12)
            font.setPointSize(font.pointSize() - 1);
        button->setFont(font);
    }
    if (button->toolTip() != hint)
        button->setToolTip(hint);
    button->setEnabled(usable && !fBusy.contains(button->RefFilename));
    button->setGeometry(rect);
    button->show();
}

void TGridFiles::PlaceRate(int row, const Tar_work_item& entry) {
    fRows[static_cast<size_t>(row)].cells[2] = QString::number(entry.Match) + QLatin1Char('\t') +
                                               QString::number(std::clamp(entry.Rating, 1, 10));
    const QRect rect = ControlRect(1, row);
    if (rect.isEmpty())
        return;
    if (fRatesUsed == fRates.size()) {
        auto* rate = new TGridRate(this, fRatePicture,
                                   [this](TGridRate* sender, const QString& filename,
                                          const QString& FGUID, const QString& TGUID, bool bRate) {
                                       emit Rated(sender, filename, FGUID, TGUID, bRate);
                                   });
        fRates.push_back(rate);
    }
    TGridRate* rate = fRates[fRatesUsed++];
    rate->setObjectName(QStringLiteral("GridRateButton_rate_%1").arg(row));
    rate->RefFilename = Text(entry.Filename);
    rate->RefFGUID = Text(entry.FGUID);
    rate->RefTGUID = Text(entry.TGUID);
    rate->setEnabled(!fBusy.contains(rate->RefFilename));
    rate->setGeometry(rect);
    rate->show();
}

void TGridFiles::ReleaseControls() {
    // The controls stay where they are until the rebuild has handed them out again: hiding and
    // showing every one of them would cost more than the rebuild itself.
    fButtonsUsed = 0;
    fRatesUsed = 0;
}

void TGridFiles::HideUnusedControls() {
    // Hidden controls keep no name, so that only the shown ones are found by it.
    for (size_t i = fButtonsUsed; i < fButtons.size() && !fButtons[i]->isHidden(); ++i) {
        fButtons[i]->hide();
        fButtons[i]->setObjectName({});
    }
    for (size_t i = fRatesUsed; i < fRates.size(); ++i) {
        if (fRates[i]->isHidden() && fRates[i]->objectName().isEmpty())
            continue;
        fRates[i]->hide();
        fRates[i]->setObjectName({});
    }
}

void TGridFiles::ButtonClicked(TGridButton* button) {
    if (button->Kind == QLatin1String("use"))
        emit UseClicked(button->RefFilename);
    else if (button->Kind == QLatin1String("refuse"))
        emit RefuseClicked(button->RefFilename);
    else
        emit EditClicked(button->RefFilename, button->RefFGUID, button->RefTGUID);
}

void TGridFiles::Scroll(int entries) {
    if (!fScrollBar)
        return;
    const int target = fScrollBar->value() + entries;
    if (target >= fScrollBar->minimum() && target <= fScrollBar->maximum())
        fScrollBar->setValue(target);
}

void TGridFiles::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Up)
        Scroll(-1);
    else if (event->key() == Qt::Key_Down)
        Scroll(1);
    event->accept();
}

void TGridFiles::wheelEvent(QWheelEvent* event) {
    fWheelAngle += event->angleDelta().y();
    for (; fWheelAngle >= kWheelNotch; fWheelAngle -= kWheelNotch)
        Scroll(-1);
    for (; fWheelAngle <= -kWheelNotch; fWheelAngle += kWheelNotch)
        Scroll(1);
    event->accept();
}

void TGridFiles::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    PostUpdate(true);
}

int TGridFiles::CentredTop(const QRect& cell) const {
    return cell.top() + (cell.height() - QFontMetrics(fFont).height()) / 2;
}

void TGridFiles::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), kGridColour);
    for (int row = 0; row < RowCount(); ++row) {
        const QRect line(0, row * (fRowHeight + 1), width(), fRowHeight + 1);
        if (line.top() >= height())
            break;
        if (!line.intersects(event->rect()))
            continue;
        painter.fillRect(line, kGridLineColour);
        const TGridRow& contents = Row(row);
        for (int column = 0; column < 4; ++column) {
            const QRect cell = CellRect(column, row);
            if (cell.isEmpty())
                continue;
            painter.save();
            painter.setClipRect(cell);
            painter.setPen(Qt::black);
            if (column > 0) {
                painter.fillRect(cell, kGridColour);
                DrawSideCell(painter, cell, contents.cells[column]);
            } else if (contents.marker == kTagChanged || contents.marker == kTagUnchanged) {
                painter.fillRect(cell, kGridColour);
                DrawFieldCell(painter, cell, contents);
            } else if (contents.marker.isEmpty()) {
                painter.fillRect(cell, kGridColour); // the row of an empty grid
            } else {
                DrawFileCell(painter, cell, contents.cells[0]);
            }
            painter.restore();
        }
    }
}

void TGridFiles::DrawFileCell(QPainter& painter, const QRect& cell, const QString& text) const {
    painter.fillRect(cell, kFileRowColour);
    painter.setFont(fBoldFont);
    const QFontMetrics metrics(fBoldFont);
    const int width = cell.width() - 2 * fMargin;
    painter.drawText(QRect(cell.left() + fMargin, CentredTop(cell), width, metrics.height()),
                     Qt::AlignLeft | Qt::AlignTop, ElideFront(metrics, text, width));
}

void TGridFiles::DrawFieldCell(QPainter& painter, const QRect& cell, const TGridRow& row) const {
    const QStringList parts = row.cells[0].split(QLatin1Char('\t'));
    if (parts.size() < 4)
        return;
    painter.setPen(row.marker == kTagChanged ? QColor(Qt::black) : kUnchangedText);
    const QFontMetrics bold(fBoldFont);
    const QFontMetrics normal(fFont);
    const int top = CentredTop(cell);
    const int ownLeft = cell.left() + fMargin;
    const int communityLeft = cell.left() + fMargin + cell.width() / 2;
    const int communityTop = cell.top() + kCommunityTop;
    const auto draw = [&](const QFont& font, const QFontMetrics& metrics, int x, int y, int right,
                          const QString& text) {
        if (right <= x)
            return;
        painter.setFont(font);
        // A long value ends in "…" before the next part instead of running into it.
        painter.drawText(QRect(x, y, right - x, metrics.height()), Qt::AlignLeft | Qt::AlignTop,
                         metrics.elidedText(text, Qt::ElideRight, right - x));
    };
    draw(fBoldFont, bold, ownLeft, top, communityLeft - fMargin, parts[0]);
    draw(fFont, normal, ownLeft + fOwnValueOffset, top, communityLeft - fMargin, parts[1]);
    draw(fBoldFont, bold, communityLeft, communityTop, cell.right() - fMargin, parts[2]);
    draw(fFont, normal, communityLeft + fCommunityValueOffset, communityTop, cell.right() - fMargin,
         parts[3]);
}

void TGridFiles::DrawSideCell(QPainter& painter, const QRect& cell, const QString& text) const {
    const QStringList parts = text.split(QLatin1Char('\t'));
    if (parts.size() < 2)
        return;
    painter.setFont(fSmallFont);
    painter.setPen(kUnchangedText);
    const QRect inner = cell.adjusted(fMargin, 1, -fMargin, -1);
    painter.drawText(inner, Qt::AlignLeft | Qt::AlignTop, tr("Titelerkennung: %1%").arg(parts[0]));
    painter.drawText(inner, Qt::AlignLeft | Qt::AlignBottom, tr("Bewertung: %1").arg(parts[1]));
}
