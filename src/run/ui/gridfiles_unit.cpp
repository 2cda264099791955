#include "gridfiles_unit.h"

#include "debug_unit.h"
#include "execute_session_unit.h"
#include "webapi_unit.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>

namespace {

const QColor kGridColour(Qt::white);
const QColor kGridLineColour(208, 208, 208);
const QColor kFileRowColour(238, 238, 238);
const QColor kUnchangedText(109, 109, 109);
const QColor kBusyText(176, 176, 176);

constexpr int kFontSize = 8;
constexpr int kSmallFontSize = 7;
// Where the values start, after their labels, at the least.
constexpr int kValueOffset = 125;
constexpr int kLabelGap = 6;
constexpr int kFocusFrameWidth = 2;
constexpr int kWheelNotch = 120;
// The thumbs picture's width when none is set yet.
constexpr int kRatePictureWidth = 90;
// Widest numbers of the match and rating texts.
constexpr int kWidestMatch = 100;
constexpr int kWidestRating = 10;

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

// Tabs separate the parts of a row's text.
QString WithoutTabs(const std::string& text) {
    return Text(text).replace(QLatin1Char('\t'), QLatin1Char(' '));
}

} // namespace

QString TGridFiles::WithoutMnemonic(const QString& text) {
    QString plain;
    plain.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        plain += text[i];
    }
    return plain;
}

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
    // Tab reaches it; "+" and "-" rate then.
    setFocusPolicy(Qt::TabFocus);
    setToolTip(tr("Community-Eintrag bewerten: links gut, rechts schlecht (Tasten + und -)"));
}

void TGridButton::keyPressEvent(QKeyEvent* event) {
    // Enter acts on the entry of the button that has the focus, not on the current entry.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        click();
    else
        QPushButton::keyPressEvent(event);
}

void TGridRate::Rate(bool positive) {
    if (OnRate && isEnabled())
        OnRate(this, RefFilename, RefFGUID, RefTGUID, positive);
}

void TGridRate::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Plus)
        Rate(true);
    else if (event->key() == Qt::Key_Minus)
        Rate(false);
    else
        QFrame::keyPressEvent(event);
}

void TGridRate::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    if (!hasFocus())
        return;
    QStylePainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.backgroundColor = palette().color(QPalette::Base);
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, option);
}

bool TGridRate::eventFilter(QObject* watched, QEvent* event) {
    if (watched == fImage && event->type() == QEvent::MouseButtonRelease) {
        if (OnRate) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            const int x = static_cast<int>(mouse->position().x());
            // Exactly the middle is the thumb-down half.
            Rate(x * 2 < fImage->width());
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

void TGridFiles::SetRatePicture(const QPixmap& picture) {
    fRatePicture = picture;
    UpdateMetrics();
}

int TGridFiles::ButtonWidth(const QStringList& captions) const {
    // As wide as the style makes a button with the caption, and some air around the caption.
    QPushButton probe;
    probe.setFont(fFont);
    int width = 0;
    for (const QString& caption : captions) {
        probe.setText(caption);
        width = std::max(width, probe.sizeHint().width() + 2 * fMargin);
    }
    return width;
}

void TGridFiles::UpdateMetrics() {
    fFont = font();
    fFont.setPointSize(kFontSize);
    fBoldFont = fFont;
    fBoldFont.setBold(true);
    fSmallFont = fFont;
    fSmallFont.setPointSize(kSmallFontSize);
    const QFontMetrics metrics(fBoldFont);
    const QFontMetrics normal(fFont);
    const QFontMetrics small(fSmallFont);
    fLineHeight = std::max(metrics.height(), normal.height());
    // Room for a button, for the own value above the community value, and for the two lines of
    // the match and the rating.
    fRowHeight = std::max({24, metrics.height() + 10, 2 * fLineHeight + 2, 2 * small.height() + 4});
    fMargin = 3;
    // The values start after the widest label, also with a wide font or a translation.
    fValueOffset = kValueOffset;
    for (const QString& label : FieldLabels())
        for (const QString& text : {tr("Dein %1:").arg(label), tr("Community %1:").arg(label)})
            fValueOffset = std::max(fValueOffset, metrics.horizontalAdvance(text) + kLabelGap);
    // Columns 1 to 3 are as wide as what they hold needs, in the language shown; the values
    // take the rest. Controls lose a pixel on every side of their cell.
    const int pictureWidth = fRatePicture.isNull()
                                 ? kRatePictureWidth
                                 : qRound(fRatePicture.deviceIndependentSize().width());
    const int matchWidth =
        std::max(small.horizontalAdvance(tr("Titelerkennung: %1%").arg(kWidestMatch)),
                 small.horizontalAdvance(tr("Bewertung: %1").arg(kWidestRating))) +
        2 * fMargin;
    fColumnWidths[1] = ButtonWidth({tr("&Übernehmen"), tr("nicht unterstützt")}) + 2;
    fColumnWidths[kRateColumn] = std::max(ButtonWidth({tr("&Verwerfen")}), pictureWidth) + 2;
    fColumnWidths[kMatchColumn] = std::max(ButtonWidth({tr("&Bearbeiten")}) + 2, matchWidth);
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
    if (event->type() == QEvent::FontChange || event->type() == QEvent::LanguageChange) {
        UpdateMetrics();
        for (TGridButton* button : fButtons)
            button->setText({}); // takes the new font when it is handed out again
        PostUpdate(true);
    }
}

int TGridFiles::ColumnWidth(int column) const {
    if (column == 0)
        return std::max(0, width() - (fColumnWidths[1] + 1) - (fColumnWidths[2] + 1) -
                               (fColumnWidths[3] + 1));
    return fColumnWidths[static_cast<size_t>(column)];
}

bool TGridFiles::IsFieldRow(const TGridRow& row) const {
    return row.marker == kTagChanged || row.marker == kTagUnchanged;
}

QRect TGridFiles::TextCellRect(int row) const {
    QRect cell = CellRect(0, row);
    const TGridRow& contents = Row(row);
    if (!IsFieldRow(contents))
        return cell;
    // The match text comes with the thumbs control in the column before it.
    const bool rated = !contents.cells[kMatchColumn].isEmpty();
    for (int column = 1; column < 4; ++column) {
        if (!contents.cells[column].isEmpty() || (rated && column == kRateColumn))
            break;
        cell.setRight(CellRect(column, row).right());
    }
    return cell;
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
    fBusy.clear();
    fRows.assign(1, TGridRow{});
    if (fScrollBar)
        fScrollBar->setRange(0, 0);
    update();
}

void TGridFiles::SetCompact(bool compact) {
    fCompact = compact;
    PostUpdate(true);
}

void TGridFiles::SetEntryBusy(const QString& file, bool busy) {
    if (busy)
        fBusy.insert(file);
    else
        fBusy.remove(file);
    // At once, so that a second key press meanwhile finds the controls disabled.
    for (size_t i = 0; i < fButtonsUsed; ++i)
        if (fButtons[i]->RefFilename == file)
            fButtons[i]->setEnabled(fButtons[i]->Usable && !busy);
    for (size_t i = 0; i < fRatesUsed; ++i)
        if (fRates[i]->RefFilename == file)
            fRates[i]->setEnabled(!busy);
    update();
}

QString TGridFiles::CurrentFile() const {
    const TGridRow& first = fRows.front();
    return IsFieldRow(first) ? QString() : first.marker;
}

int TGridFiles::CurrentRowCount() const {
    if (CurrentFile().isEmpty())
        return 0;
    int rows = 1;
    while (rows < RowCount() && IsFieldRow(Row(rows)))
        ++rows;
    return rows;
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
    contents.entry = fRows[static_cast<size_t>(row - 1)].entry;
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
    fTabOrder.clear();
    fRows.assign(1, TGridRow{});
    const bool testMode = TWebAPI::GetTestMode();
    int row = 0;
    int entries = 0;
    // The entries shown whole: a page further brings the first one cut at the bottom to the top.
    int whole = 0;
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
        SetRow(row, {{file, {}, {}, {}}, file, file});
        const int fileRow = row;
        const bool current = entries == 0;
        PlaceButton(row, 1, QStringLiteral("use"), entry,
                    TExecuteSession::TagsWritable(entry.Filename), current);
        PlaceButton(row, 2, QStringLiteral("refuse"), entry, true, current);
        PlaceButton(row, 3, QStringLiteral("tageditor"), entry, true, current);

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
        if ((fRowHeight + 1) * (row + 1) <= height())
            ++whole;
    }
    fRows.resize(static_cast<size_t>(row) + 1);
    HideUnusedControls();
    // Tab goes from the grid through its controls as they are shown, top to bottom, left to
    // right, and then on to what follows the grid.
    QWidget* previous = this;
    for (QWidget* control : fTabOrder) {
        setTabOrder(previous, control);
        previous = control;
    }
    if (fScrollBar)
        fScrollBar->setPageStep(std::max(whole, 1));
    update();
}

void TGridFiles::PlaceButton(int row, int column, const QString& kind, const Tar_work_item& entry,
                             bool usable, bool current) {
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
    button->Usable = usable;
    const bool use = kind == QLatin1String("use");
    // Only the current entry's buttons carry the mnemonics: the same mnemonic on several shown
    // buttons would only move the focus between them.
    const QString caption = !usable                           ? tr("nicht unterstützt")
                            : use                             ? tr("&Übernehmen")
                            : kind == QLatin1String("refuse") ? tr("&Verwerfen")
                                                              : tr("&Bearbeiten");
    const QString text = current ? caption : WithoutMnemonic(caption);
    const QString key = QKeySequence::mnemonic(caption).toString(QKeySequence::NativeText);
    const QString hint =
        !usable    ? tr("Für dieses Format wird das Schreiben der Metadaten leider noch nicht "
                           "unterstützt")
        : !current ? QString()
        : use      ? tr("Tasten: %1 oder die Eingabetaste im Raster").arg(key)
                   : tr("Taste: %1").arg(key);
    // Only what changes is set: every change of a control costs events and a repaint.
    if (button->text() != text) {
        button->setText(text);
        button->setFont(fFont);
    }
    if (button->toolTip() != hint)
        button->setToolTip(hint);
    button->setEnabled(usable && !fBusy.contains(button->RefFilename));
    button->setGeometry(rect);
    button->show();
    fTabOrder.push_back(button);
}

void TGridFiles::PlaceRate(int row, const Tar_work_item& entry) {
    fRows[static_cast<size_t>(row)].cells[kMatchColumn] =
        QString::number(entry.Match) + QLatin1Char('\t') +
        QString::number(std::clamp(entry.Rating, 1, 10));
    // Which fingerprint found the title, when the run says.
    if (const std::string source = MatchSourceText(entry.How); !source.empty())
        fRows[static_cast<size_t>(row)].cells[kMatchColumn] +=
            QLatin1Char('\t') + QString::fromStdString(source);
    const QRect rect = ControlRect(kRateColumn, row);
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
    fTabOrder.push_back(rate);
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

void TGridFiles::ScrollTo(int entry) {
    if (fScrollBar)
        fScrollBar->setValue(std::clamp(entry, fScrollBar->minimum(), fScrollBar->maximum()));
}

TGridButton* TGridFiles::CurrentButton(const QString& kind) const {
    // The current entry's buttons are the first handed out.
    for (size_t i = 0; i < fButtonsUsed && i < 3; ++i) {
        TGridButton* button = fButtons[i];
        if (button->Kind == kind && button->RefFilename == CurrentFile())
            return button->isVisible() && button->isEnabled() ? button : nullptr;
    }
    return nullptr;
}

TGridRate* TGridFiles::CurrentRate() const {
    if (fRatesUsed == 0)
        return nullptr;
    TGridRate* rate = fRates.front();
    return rate->RefFilename == CurrentFile() && rate->isVisible() && rate->isEnabled() ? rate
                                                                                        : nullptr;
}

void TGridFiles::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Up:
        Scroll(-1);
        break;
    case Qt::Key_Down:
        Scroll(1);
        break;
    case Qt::Key_PageUp:
        if (fScrollBar)
            ScrollTo(fScrollBar->value() - fScrollBar->pageStep());
        break;
    case Qt::Key_PageDown:
        if (fScrollBar)
            ScrollTo(fScrollBar->value() + fScrollBar->pageStep());
        break;
    case Qt::Key_Home:
        ScrollTo(0);
        break;
    case Qt::Key_End:
        if (fScrollBar)
            ScrollTo(fScrollBar->maximum());
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (TGridButton* use = CurrentButton(QStringLiteral("use")))
            ButtonClicked(use);
        break;
    case Qt::Key_Plus:
    case Qt::Key_Minus:
        if (TGridRate* rate = CurrentRate())
            rate->Rate(event->key() == Qt::Key_Plus);
        break;
    default:
        break;
    }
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

void TGridFiles::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update(); // the focus frame of the current entry
}

void TGridFiles::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

bool TGridFiles::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        QRect area;
        const QString whole = ToolTipAt(help->pos(), &area);
        if (whole.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), whole, this, area); // gone when the mouse leaves
        return true;
    }
    return QWidget::event(event);
}

QString TGridFiles::ToolTipAt(const QPoint& pos, QRect* area) const {
    const int row = pos.y() / (fRowHeight + 1);
    if (pos.y() < 0 || row >= RowCount())
        return {};
    for (const TGridText& text : RowTexts(row))
        if (text.rect.contains(pos) && text.shown != text.full) {
            if (area)
                *area = text.rect;
            return text.full;
        }
    return {};
}

int TGridFiles::CentredTop(const QRect& cell) const {
    return cell.top() + (cell.height() - QFontMetrics(fFont).height()) / 2;
}

std::vector<TGridText> TGridFiles::RowTexts(int row) const {
    std::vector<TGridText> texts;
    const TGridRow& contents = Row(row);
    if (contents.marker.isEmpty())
        return texts; // the row of an empty grid
    if (IsFieldRow(contents)) {
        FieldTexts(texts, TextCellRect(row), contents);
        if (!contents.cells[kMatchColumn].isEmpty())
            MatchTexts(texts, CellRect(kMatchColumn, row), contents);
    } else {
        FileTexts(texts, CellRect(0, row), contents);
    }
    if (fBusy.contains(contents.entry))
        for (TGridText& text : texts)
            text.colour = kBusyText;
    return texts;
}

void TGridFiles::FileTexts(std::vector<TGridText>& texts, const QRect& cell,
                           const TGridRow& row) const {
    const QFontMetrics metrics(fBoldFont);
    const QRect room(cell.left() + fMargin, CentredTop(cell), cell.width() - 2 * fMargin,
                     metrics.height());
    // The end of a path says most.
    texts.push_back({room, ElideFront(metrics, row.cells[0], room.width()), row.cells[0], fBoldFont,
                     Qt::black, Qt::AlignLeft | Qt::AlignTop});
}

void TGridFiles::FieldTexts(std::vector<TGridText>& texts, const QRect& cell,
                            const TGridRow& row) const {
    const QStringList parts = row.cells[0].split(QLatin1Char('\t'));
    if (parts.size() < 4)
        return;
    const QColor colour = row.marker == kTagChanged ? QColor(Qt::black) : kUnchangedText;
    // The own value above the community value, both after the widest label: the two are
    // compared letter by letter, and each has the whole width the row's controls leave.
    const int top = cell.top() + (cell.height() - 2 * fLineHeight) / 2;
    const int labelLeft = cell.left() + fMargin;
    const int valueLeft = std::min(labelLeft + fValueOffset, cell.right() - fMargin);
    const int right = cell.right() - fMargin;
    const auto add = [&](const QFont& font, int left, int y, int end, const QString& text,
                         Qt::TextElideMode mode) {
        const QRect room(left, y, std::max(0, end - left + 1), fLineHeight);
        texts.push_back({room, QFontMetrics(font).elidedText(text, mode, room.width()), text, font,
                         colour, Qt::AlignLeft | Qt::AlignVCenter});
    };
    for (int line = 0; line < 2; ++line) {
        const int y = top + line * fLineHeight;
        add(fBoldFont, labelLeft, y, valueLeft - 1, parts[2 * line], Qt::ElideRight);
        // A value too long for its room keeps its start and its end ("… (live)"), where a
        // title, album or artist tells most.
        add(fFont, valueLeft, y, right, parts[2 * line + 1], Qt::ElideMiddle);
    }
}

void TGridFiles::MatchTexts(std::vector<TGridText>& texts, const QRect& cell,
                            const TGridRow& row) const {
    const QStringList parts = row.cells[kMatchColumn].split(QLatin1Char('\t'));
    if (parts.size() < 2)
        return;
    const QFontMetrics metrics(fSmallFont);
    const QRect inner = cell.adjusted(fMargin, 1, -fMargin, -1);
    const int half = inner.height() / 2;
    const QString lines[2] = {tr("Titelerkennung: %1%").arg(parts[0]),
                              tr("Bewertung: %1").arg(parts[1])};
    // Which fingerprint found the title is told where the whole text shows.
    const QString source = parts.size() > 2 ? parts[2] : QString();
    const QString full[2] = {
        source.isEmpty() ? lines[0] : lines[0] + QStringLiteral(" (") + source + QLatin1Char(')'),
        lines[1]};
    const Qt::Alignment alignments[2] = {Qt::AlignLeft | Qt::AlignTop,
                                         Qt::AlignLeft | Qt::AlignBottom};
    for (int line = 0; line < 2; ++line) {
        const QRect room(inner.left(), inner.top() + line * (inner.height() - half), inner.width(),
                         half);
        texts.push_back({room, metrics.elidedText(lines[line], Qt::ElideRight, room.width()),
                         full[line], fSmallFont, kUnchangedText, alignments[line]});
    }
}

void TGridFiles::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), kGridColour);
    const QString current = CurrentFile();
    const QColor highlight = palette().color(QPalette::Highlight);
    QColor currentFill = highlight;
    currentFill.setAlpha(48);
    for (int row = 0; row < RowCount(); ++row) {
        const QRect line(0, row * (fRowHeight + 1), width(), fRowHeight + 1);
        if (line.top() >= height())
            break;
        if (!line.intersects(event->rect()))
            continue;
        painter.fillRect(line, kGridLineColour);
        const TGridRow& contents = Row(row);
        const bool fileRow = !contents.marker.isEmpty() && !IsFieldRow(contents);
        const QRect textCell = TextCellRect(row);
        painter.fillRect(textCell, fileRow ? kFileRowColour : kGridColour);
        if (fileRow && contents.entry == current)
            painter.fillRect(textCell, currentFill); // the entry the keys act on
        for (int column = 1; column < 4; ++column) {
            const QRect cell = CellRect(column, row);
            if (!textCell.contains(cell))
                painter.fillRect(cell, kGridColour);
        }
        for (const TGridText& text : RowTexts(row)) {
            painter.setFont(text.font);
            painter.setPen(text.colour);
            painter.drawText(text.rect, static_cast<int>(text.alignment), text.shown);
        }
    }
    // The focus frame around the current entry.
    if (hasFocus() && !current.isEmpty()) {
        const QRect entry(0, 0, width(), std::min(height(), CurrentRowCount() * (fRowHeight + 1)));
        QPen pen(highlight, kFocusFrameWidth);
        pen.setJoinStyle(Qt::MiterJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(entry.adjusted(1, 1, -1, -1));
    }
}
