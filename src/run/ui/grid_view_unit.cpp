#include "grid_view_unit.h"

#include "debug_unit.h"
#include "webapi_documents_unit.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QTimer>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <array>

namespace {

const QColor kEntryRowColour(238, 238, 238);
const QColor kUnchangedText(109, 109, 109);
const QColor kBusyText(176, 176, 176);
const QColor kFailedText(160, 0, 0);

constexpr int kFontSize = 8;
constexpr int kSmallFontSize = 7;
constexpr int kMargin = 3;
constexpr int kGap = 2;
constexpr int kFocusFrameWidth = 2;
constexpr int kWheelNotch = 120;
constexpr int kRatePictureWidth = 90;
constexpr int kWidestMatch = 100;
constexpr int kWidestRating = 10;

constexpr std::array<TGridAction, 3> kButtons = {TGridAction::Use, TGridAction::Refuse,
                                                 TGridAction::Edit};

// The entry row of a row of the grid's model.
QModelIndex EntryOf(const QModelIndex& index) {
    if (!index.isValid())
        return {};
    const QModelIndex entry = index.parent().isValid() ? index.parent() : index;
    return entry.siblingAtColumn(0);
}

QString MatchLine(int match) {
    return TGridDelegate::tr("Titelerkennung: %1%").arg(match);
}

QString RatingLine(int rating) {
    return TGridDelegate::tr("Bewertung: %1").arg(rating);
}

} // namespace

TGridDelegate::TGridDelegate(QObject* parent) : QStyledItemDelegate(parent) {
    // The grid's own sizes, so that five entries with three fields each fit the default window.
    fFont = QApplication::font();
    fFont.setPointSize(kFontSize);
    fBoldFont = fFont;
    fBoldFont.setBold(true);
    fSmallFont = fFont;
    fSmallFont.setPointSize(kSmallFontSize);
    // An entry's row holds its buttons and two lines of the small font (match and rating).
    fRowHeight = std::max(QFontMetrics(fFont).height() + 9, 2 * QFontMetrics(fSmallFont).height());
    fFieldRowHeight = QFontMetrics(fFont).height() + 4;
}

QString TGridDelegate::WithoutMnemonic(const QString& text) {
    QString plain;
    plain.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        plain += text[i];
    }
    return plain;
}

QString TGridDelegate::ElideFront(const QFontMetrics& metrics, const QString& text, int width) {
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

QString TGridDelegate::Caption(TGridAction action, const QModelIndex& entry) {
    switch (action) {
    case TGridAction::Use:
        return entry.data(TGridModel::WritableRole).toBool() ? tr("&Übernehmen")
                                                             : tr("nicht unterstützt");
    case TGridAction::Refuse:
        return tr("&Verwerfen");
    case TGridAction::Edit:
        return tr("&Bearbeiten");
    default:
        return {};
    }
}

QString TGridDelegate::Hint(TGridAction action, const QModelIndex& entry) {
    const QString key =
        QKeySequence::mnemonic(Caption(action, entry)).toString(QKeySequence::NativeText);
    switch (action) {
    case TGridAction::Use:
        return entry.data(TGridModel::WritableRole).toBool()
                   ? tr("Nimmt die angehakten Werte der Community in die Datei (Tasten: %1 oder "
                        "die Eingabetaste im Raster)")
                         .arg(key)
                   : tr("Für dieses Format wird das Schreiben der Metadaten leider noch nicht "
                        "unterstützt");
    case TGridAction::Refuse:
    case TGridAction::Edit:
        return tr("Taste: %1").arg(key);
    case TGridAction::Rate:
        return tr("Community-Eintrag bewerten: links gut, rechts schlecht (Tasten + und -)");
    default:
        return {};
    }
}

bool TGridDelegate::Enabled(TGridAction action, const QModelIndex& entry) {
    if (!entry.isValid() || entry.data(TGridModel::BusyRole).toBool())
        return false;
    switch (action) {
    case TGridAction::Use:
        return entry.data(TGridModel::WritableRole).toBool();
    case TGridAction::Rate:
        return entry.data(TGridModel::RateableRole).toBool();
    case TGridAction::None:
        return false;
    default:
        return true;
    }
}

int TGridDelegate::FieldColumnWidth(const QStyle* style) const {
    const QFontMetrics metrics(fBoldFont);
    int widest = metrics.horizontalAdvance(QStringLiteral("TGUID"));
    for (const TWireTagField& wire : kWireTagFields)
        widest = std::max(widest, metrics.horizontalAdvance(TGridModel::FieldLabel(wire.field)));
    return widest + style->pixelMetric(QStyle::PM_IndicatorWidth) + 4 * kMargin + 8;
}

int TGridDelegate::ButtonWidth() const {
    const QFontMetrics metrics(fFont);
    int widest = 0;
    for (const char* caption : {"&Übernehmen", "&Verwerfen", "&Bearbeiten", "nicht unterstützt"})
        widest = std::max(widest, metrics.horizontalAdvance(WithoutMnemonic(tr(caption))));
    return widest + 16;
}

TGridDelegate::REntryLayout TGridDelegate::EntryLayout(const QRect& row,
                                                       const QModelIndex& entry) const {
    REntryLayout layout;
    const QRect inner = row.adjusted(kMargin, 1, -kMargin, -1);
    int right = inner.right();
    const int button = ButtonWidth();
    QRect* buttons[] = {&layout.edit, &layout.refuse, &layout.use};
    for (QRect* rect : buttons) {
        *rect = QRect(right - button + 1, inner.top(), button, inner.height());
        right -= button + kGap;
    }
    const QFontMetrics small(fSmallFont);
    const int matchWidth = std::max(small.horizontalAdvance(MatchLine(kWidestMatch)),
                                    small.horizontalAdvance(RatingLine(kWidestRating))) +
                           2 * kMargin;
    layout.match = QRect(right - matchWidth + 1, inner.top(), matchWidth, inner.height());
    right -= matchWidth + kGap;
    const int rateWidth =
        fRatePicture.isNull()
            ? kRatePictureWidth
            : static_cast<int>(fRatePicture.width() / fRatePicture.devicePixelRatio());
    // The thumbs' place is kept when they are gone, so that the match stays put.
    if (entry.data(TGridModel::RateableRole).toBool())
        layout.rate = QRect(right - rateWidth + 1, inner.top(), rateWidth, inner.height());
    right -= rateWidth + kGap;
    layout.file =
        QRect(inner.left(), inner.top(), std::max(0, right - inner.left() + 1), inner.height());
    return layout;
}

std::vector<TGridText> TGridDelegate::Texts(const QRect& rect, const QModelIndex& index) const {
    std::vector<TGridText> texts;
    if (!index.isValid())
        return texts;
    const bool busy = index.data(TGridModel::BusyRole).toBool();
    if (index.data(TGridModel::EntryRole).toBool()) {
        const REntryLayout layout = EntryLayout(rect, index);
        QRect room = layout.file;
        const QString failure = index.data(TGridModel::FailureRole).toString();
        if (!failure.isEmpty())
            room.setLeft(room.left() + room.height()); // the warning icon
        const QString file = index.data(TGridModel::FileRole).toString();
        const QFontMetrics bold(fBoldFont);
        // With a failure, the reason takes what the file's name leaves of the room.
        QRect fileRoom = room;
        if (!failure.isEmpty())
            fileRoom.setWidth(std::min(room.width() / 2, bold.horizontalAdvance(file) + kMargin));
        texts.push_back({fileRoom, ElideFront(bold, file, fileRoom.width()), file, fBoldFont,
                         busy ? kBusyText : QColor(Qt::black), Qt::AlignLeft | Qt::AlignVCenter});
        if (!failure.isEmpty()) {
            const QRect reason(fileRoom.right() + kMargin, room.top(),
                               std::max(0, room.right() - fileRoom.right() - kMargin),
                               room.height());
            texts.push_back(
                {reason, QFontMetrics(fFont).elidedText(failure, Qt::ElideRight, reason.width()),
                 failure, fFont, kFailedText, Qt::AlignLeft | Qt::AlignVCenter});
        }
        const QRect inner = layout.match.adjusted(kMargin, 0, -kMargin, 0);
        const int half = inner.height() / 2;
        const int match = index.data(TGridModel::MatchRole).toInt();
        const QString source = index.data(TGridModel::SourceRole).toString();
        const QString lines[2] = {MatchLine(match),
                                  RatingLine(index.data(TGridModel::RatingRole).toInt())};
        const QString full[2] = {source.isEmpty()
                                     ? lines[0]
                                     : lines[0] + QStringLiteral(" (") + source + QLatin1Char(')'),
                                 lines[1]};
        const Qt::Alignment alignments[2] = {Qt::AlignLeft | Qt::AlignTop,
                                             Qt::AlignLeft | Qt::AlignBottom};
        const QFontMetrics small(fSmallFont);
        for (int line = 0; line < 2; ++line) {
            const QRect lineRoom(inner.left(), inner.top() + line * (inner.height() - half),
                                 inner.width(), half);
            texts.push_back(
                {lineRoom, small.elidedText(lines[line], Qt::ElideRight, lineRoom.width()),
                 full[line], fSmallFont, busy ? kBusyText : kUnchangedText, alignments[line]});
        }
        return texts;
    }
    const int column = index.column();
    if (column != TGridModel::ColumnOwn && column != TGridModel::ColumnCommunity)
        return texts;
    const bool changed = index.data(TGridModel::ChangedRole).toBool();
    const QModelIndex tick = index.siblingAtColumn(TGridModel::ColumnField);
    const bool dropped = column == TGridModel::ColumnCommunity && changed &&
                         tick.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Unchecked;
    QFont font = fFont;
    font.setStrikeOut(dropped); // left out of "Übernehmen"
    const QColor colour = busy                  ? kBusyText
                          : changed && !dropped ? QColor(Qt::black)
                                                : kUnchangedText;
    const QString value = index.data().toString();
    const QRect room = rect.adjusted(kMargin, 0, -kMargin, 0);
    // A value too long for its room keeps its start and its end ("… (live)").
    texts.push_back({room, QFontMetrics(font).elidedText(value, Qt::ElideMiddle, room.width()),
                     value, font, colour, Qt::AlignLeft | Qt::AlignVCenter});
    return texts;
}

void TGridDelegate::PaintEntry(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index, bool current) const {
    const QRect row = option.rect;
    painter->fillRect(row, kEntryRowColour);
    if (current) {
        QColor fill = option.palette.color(QPalette::Highlight);
        fill.setAlpha(48);
        painter->fillRect(row, fill); // the entry the keys act on
    }
    const REntryLayout layout = EntryLayout(row, index);
    if (index.data(TGridModel::FailedRole).toBool()) {
        const int side = std::min(layout.file.height(), 16);
        const QIcon warning = index.data(Qt::DecorationRole).value<QIcon>();
        warning.paint(painter,
                      QRect(layout.file.left(),
                            layout.file.top() + (layout.file.height() - side) / 2, side, side));
    }
    for (const TGridText& text : Texts(row, index)) {
        painter->setFont(text.font);
        painter->setPen(text.colour);
        painter->drawText(text.rect, static_cast<int>(text.alignment), text.shown);
    }
    if (!layout.rate.isEmpty() && !fRatePicture.isNull()) {
        painter->save();
        if (!Enabled(TGridAction::Rate, index))
            painter->setOpacity(0.4);
        const QSize size = fRatePicture.deviceIndependentSize().toSize();
        painter->drawPixmap(QRect(layout.rate.left() + (layout.rate.width() - size.width()) / 2,
                                  layout.rate.top() + (layout.rate.height() - size.height()) / 2,
                                  size.width(), size.height()),
                            fRatePicture);
        painter->restore();
    }
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    const QRect* rects[] = {&layout.use, &layout.refuse, &layout.edit};
    for (size_t i = 0; i < kButtons.size(); ++i) {
        // Only the current entry's actions show their keys: the keys act on it alone.
        const QString caption = Caption(kButtons[i], index);
        const QString text = current ? caption : WithoutMnemonic(caption);
        const bool enabled = Enabled(kButtons[i], index);
        const QRect& rect = *rects[i];
        // Drawn once per look and reused: a styled button costs more than the rest of a row.
        const qreal ratio = painter->device()->devicePixelRatio();
        const QString key = QStringLiteral("verocantine-grid-button:%1:%2:%3:%4:%5:%6")
                                .arg(text)
                                .arg(enabled)
                                .arg(rect.width())
                                .arg(rect.height())
                                .arg(ratio)
                                .arg(option.palette.cacheKey());
        QPixmap drawn;
        if (!QPixmapCache::find(key, &drawn)) {
            drawn = QPixmap(rect.size() * ratio);
            drawn.setDevicePixelRatio(ratio);
            drawn.fill(Qt::transparent);
            QStyleOptionButton button;
            button.initFrom(widget);
            button.palette = option.palette;
            button.rect = QRect(QPoint(0, 0), rect.size());
            button.fontMetrics = QFontMetrics(fFont);
            button.text = text;
            button.state = QStyle::State_Raised;
            if (enabled)
                button.state |= QStyle::State_Enabled;
            else
                button.state &= ~QStyle::State_Enabled;
            QPainter buttonPainter(&drawn);
            buttonPainter.setFont(fFont);
            style->drawControl(QStyle::CE_PushButton, &button, &buttonPainter, widget);
            buttonPainter.end();
            QPixmapCache::insert(key, drawn);
        }
        painter->drawPixmap(rect.topLeft(), drawn);
    }
}

void TGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const {
    if (index.column() == TGridModel::ColumnField) {
        // The tick where the style takes clicks on it (editorEvent), then the label.
        QStyleOptionViewItem label = option;
        initStyleOption(&label, index);
        const QWidget* widget = option.widget;
        const QStyle* style = widget ? widget->style() : QApplication::style();
        painter->fillRect(option.rect, option.palette.color(QPalette::Base));
        const bool busy = index.data(TGridModel::BusyRole).toBool();
        int textLeft = option.rect.left() + kMargin;
        if (label.features.testFlag(QStyleOptionViewItem::HasCheckIndicator)) {
            const QRect tick =
                style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &label, widget);
            // Drawn once per look and reused, as the buttons are.
            const qreal ratio = painter->device()->devicePixelRatio();
            const QString key = QStringLiteral("verocantine-grid-tick:%1:%2:%3:%4:%5")
                                    .arg(static_cast<int>(label.checkState))
                                    .arg(busy)
                                    .arg(tick.width())
                                    .arg(tick.height())
                                    .arg(ratio);
            QPixmap drawn;
            if (!QPixmapCache::find(key, &drawn)) {
                drawn = QPixmap(tick.size() * ratio);
                drawn.setDevicePixelRatio(ratio);
                drawn.fill(Qt::transparent);
                QStyleOptionViewItem box = label;
                box.rect = QRect(QPoint(0, 0), tick.size());
                box.state = busy ? QStyle::State_None : QStyle::State_Enabled;
                box.state |= label.checkState == Qt::Checked ? QStyle::State_On : QStyle::State_Off;
                QPainter boxPainter(&drawn);
                style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &box, &boxPainter,
                                     widget);
                boxPainter.end();
                QPixmapCache::insert(key, drawn);
            }
            painter->drawPixmap(tick.topLeft(), drawn);
            textLeft = tick.right() + 1 + 2 * kMargin;
        }
        painter->setFont(fBoldFont);
        painter->setPen(busy                                           ? kBusyText
                        : index.data(TGridModel::ChangedRole).toBool() ? QColor(Qt::black)
                                                                       : kUnchangedText);
        const QRect room(textLeft, option.rect.top(),
                         std::max(0, option.rect.right() - kMargin - textLeft + 1),
                         option.rect.height());
        painter->drawText(
            room, Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(fBoldFont).elidedText(label.text, Qt::ElideRight, room.width()));
        return;
    }
    painter->fillRect(option.rect, option.palette.color(QPalette::Base));
    for (const TGridText& text : Texts(option.rect, index)) {
        painter->setFont(text.font);
        painter->setPen(text.colour);
        painter->drawText(text.rect, static_cast<int>(text.alignment), text.shown);
    }
}

QSize TGridDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(index.data(TGridModel::EntryRole).toBool() ? fRowHeight : fFieldRowHeight);
    return size;
}

TGridView::TGridView(Tar_work& work, QWidget* parent) : QTreeView(parent) {
    setObjectName("gridFiles");
    fModel = new TGridModel(work, this);
    fFilter = new TGridFilter(this);
    fFilter->setSourceModel(fModel);
    fDelegate = new TGridDelegate(this);
    setItemDelegate(fDelegate);
    setModel(fFilter);
    // An entry's row is higher than its fields' rows (it holds buttons).
    setUniformRowHeights(false);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setExpandsOnDoubleClick(false);
    setIndentation(0);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextElideMode(Qt::ElideRight);
    setAllColumnsShowFocus(false);
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
    // As wide as the widest label with its tick: the values take the rest, half each.
    header()->setSectionResizeMode(TGridModel::ColumnField, QHeaderView::Fixed);
    header()->resizeSection(TGridModel::ColumnField, fDelegate->FieldColumnWidth(style()));
    header()->setSectionResizeMode(TGridModel::ColumnOwn, QHeaderView::Stretch);
    header()->setSectionResizeMode(TGridModel::ColumnCommunity, QHeaderView::Stretch);
    // The match of an entry shows on its own row, beside its actions.
    header()->hideSection(TGridModel::ColumnMatch);
    setAccessibleName(tr("Abweichende Metadaten"));

    connect(fFilter, &QAbstractItemModel::rowsInserted, this, &TGridView::ExpandNew);
    connect(fFilter, &QAbstractItemModel::modelReset, this, [this] { expandAll(); });
    connect(fFilter, &QAbstractItemModel::layoutChanged, this, [this] { expandAll(); });
    // A new first entry becomes current, so that the keys act at once.
    connect(fFilter, &QAbstractItemModel::rowsInserted, this, [this] {
        if (!currentIndex().isValid() && fFilter->rowCount() > 0)
            MakeCurrent(fFilter->index(0, 0));
    });

    // The current entry gone (accepted, refused), the next one takes its place at the top.
    connect(fFilter, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex& parent) {
        if (parent.isValid() || fCurrentAfterRemoval < 0)
            return;
        const int row = std::min(fCurrentAfterRemoval, fFilter->rowCount() - 1);
        fCurrentAfterRemoval = -1;
        if (row >= 0)
            MakeCurrent(fFilter->index(row, 0));
    });

    // The current entry's actions by their mnemonics, wherever the focus is in the window: the
    // buttons they are drawn as are no widgets.
    for (const TGridAction action : kButtons) {
        auto* shortcut = new QAction(this);
        shortcut->setShortcutContext(Qt::WindowShortcut);
        connect(shortcut, &QAction::triggered, this, [this, action] {
            setFocus(Qt::ShortcutFocusReason);
            Act(action, CurrentEntry());
        });
        addAction(shortcut);
    }
    const auto setKeys = [this] {
        const QList<QAction*> shortcuts = actions();
        for (size_t i = 0; i < kButtons.size() && i < static_cast<size_t>(shortcuts.size()); ++i) {
            const QString caption = kButtons[i] == TGridAction::Use
                                        ? TGridDelegate::tr("&Übernehmen")
                                        : TGridDelegate::Caption(kButtons[i], {});
            shortcuts[static_cast<qsizetype>(i)]->setText(caption);
            shortcuts[static_cast<qsizetype>(i)]->setShortcut(QKeySequence::mnemonic(caption));
        }
    };
    setKeys();
}

void TGridView::ExpandNew(const QModelIndex& parent, int first, int last) {
    if (parent.isValid())
        return;
    if (last - first > 64) {
        expandAll(); // one layout for many
        return;
    }
    for (int row = first; row <= last; ++row)
        expand(fFilter->index(row, 0));
}

void TGridView::WorkListChanged() {
    Debug_Log("TDI_Execute.GridUpdate()");
    fModel->Refresh();
    if (!currentIndex().isValid() && fFilter->rowCount() > 0)
        MakeCurrent(fFilter->index(0, 0));
}

void TGridView::PostUpdate() {
    if (fUpdatePosted)
        return;
    fUpdatePosted = true;
    QTimer::singleShot(0, this, [this] {
        fUpdatePosted = false;
        WorkListChanged();
    });
}

void TGridView::SetCompact(bool compact) {
    const QString current = CurrentFile();
    fModel->SetCompact(compact);
    if (!ShowEntry(current) && fFilter->rowCount() > 0)
        MakeCurrent(fFilter->index(0, 0));
}

QModelIndex TGridView::CurrentEntry() const {
    return EntryOf(currentIndex());
}

QString TGridView::CurrentFile() const {
    return CurrentEntry().data(TGridModel::FileRole).toString();
}

void TGridView::MakeCurrent(const QModelIndex& entry) {
    if (!entry.isValid())
        return;
    setCurrentIndex(entry);
    scrollTo(entry, QAbstractItemView::PositionAtTop);
    viewport()->update();
}

bool TGridView::ShowEntry(const QString& file) {
    const QModelIndex entry = fFilter->mapFromSource(fModel->EntryIndex(file));
    if (!entry.isValid())
        return false;
    MakeCurrent(entry);
    return true;
}

QString TGridView::FirstShownFile() const {
    return EntryOf(indexAt(QPoint(1, 1))).data(TGridModel::FileRole).toString();
}

int TGridView::WholeEntriesShown() const {
    QModelIndex entry = EntryOf(indexAt(QPoint(1, 1)));
    int whole = 0;
    while (entry.isValid()) {
        const int fields = fFilter->rowCount(entry);
        const QModelIndex last = fields > 0 ? fFilter->index(fields - 1, 0, entry) : entry;
        if (visualRect(last).bottom() >= viewport()->height())
            break;
        ++whole;
        entry = entry.siblingAtRow(entry.row() + 1);
    }
    return std::max(whole, 1);
}

void TGridView::MoveBy(int entries) {
    const int count = fFilter->rowCount();
    if (count == 0)
        return;
    const QModelIndex current = CurrentEntry();
    const int row = current.isValid() ? current.row() : 0;
    MakeCurrent(fFilter->index(std::clamp(row + entries, 0, count - 1), 0));
}

QRect TGridView::ActionRect(const QModelIndex& entry, TGridAction action) const {
    const QRect cell = visualRect(entry);
    if (!entry.isValid() || cell.isEmpty())
        return {};
    const TGridDelegate::REntryLayout layout =
        fDelegate->EntryLayout(QRect(0, cell.top(), viewport()->width(), cell.height()), entry);
    switch (action) {
    case TGridAction::Use:
        return layout.use;
    case TGridAction::Refuse:
        return layout.refuse;
    case TGridAction::Edit:
        return layout.edit;
    case TGridAction::Rate:
        return TGridDelegate::Enabled(TGridAction::Rate, entry) ? layout.rate : QRect();
    default:
        return {};
    }
}

std::vector<TGridText> TGridView::RowTexts(const QModelIndex& index) const {
    std::vector<TGridText> texts;
    if (!index.isValid())
        return texts;
    const QRect cell = visualRect(index);
    if (index.data(TGridModel::EntryRole).toBool())
        return fDelegate->Texts(QRect(0, cell.top(), viewport()->width(), cell.height()),
                                index.siblingAtColumn(0));
    for (int column : {TGridModel::ColumnOwn, TGridModel::ColumnCommunity}) {
        const QModelIndex value = index.siblingAtColumn(column);
        for (TGridText& text : fDelegate->Texts(visualRect(value), value))
            texts.push_back(std::move(text));
    }
    return texts;
}

QString TGridView::ToolTipAt(const QPoint& pos) const {
    const QModelIndex index = indexAt(pos);
    if (!index.isValid())
        return {};
    if (index.data(TGridModel::EntryRole).toBool()) {
        const QModelIndex entry = index.siblingAtColumn(0);
        for (const TGridAction action :
             {TGridAction::Use, TGridAction::Refuse, TGridAction::Edit, TGridAction::Rate})
            if (ActionRect(entry, action).contains(pos))
                return TGridDelegate::Hint(action, entry);
    }
    for (const TGridText& text : RowTexts(index))
        if (text.rect.contains(pos) && text.shown != text.full)
            return text.full;
    return {};
}

void TGridView::Act(TGridAction action, const QModelIndex& entry, bool positive) {
    if (!TGridDelegate::Enabled(action, entry))
        return;
    const QString file = entry.data(TGridModel::FileRole).toString();
    const Tar_work_item* item = fModel->Item(fFilter->mapToSource(entry));
    const QString fguid = item ? QString::fromStdString(item->FGUID) : QString();
    const QString tguid = item ? QString::fromStdString(item->TGUID) : QString();
    switch (action) {
    case TGridAction::Use:
        emit UseClicked(file);
        break;
    case TGridAction::Refuse:
        emit RefuseClicked(file);
        break;
    case TGridAction::Edit:
        emit EditClicked(file, fguid, tguid);
        break;
    case TGridAction::Rate:
        emit Rated(file, fguid, tguid, positive);
        break;
    case TGridAction::None:
        break;
    }
}

void TGridView::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const {
    if (index.parent().isValid()) {
        QTreeView::drawRow(painter, option, index);
        return;
    }
    QStyleOptionViewItem row = option;
    row.rect = QRect(0, option.rect.top(), viewport()->width(), option.rect.height());
    fDelegate->PaintEntry(painter, row, index.siblingAtColumn(0),
                          index.row() == CurrentEntry().row());
}

void TGridView::keyPressEvent(QKeyEvent* event) {
    const bool control = event->modifiers().testFlag(Qt::ControlModifier);
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (control) {
            // Through the fields of the entries, to tick them.
            const QModelIndex next =
                moveCursor(event->key() == Qt::Key_Up ? MoveUp : MoveDown, Qt::NoModifier);
            if (next.isValid()) {
                setCurrentIndex(next.siblingAtColumn(0));
                viewport()->update();
            }
        } else {
            MoveBy(event->key() == Qt::Key_Up ? -1 : 1);
        }
        break;
    case Qt::Key_PageUp:
        MoveBy(-WholeEntriesShown());
        break;
    case Qt::Key_PageDown:
        MoveBy(WholeEntriesShown());
        break;
    case Qt::Key_Home:
        MoveBy(-fFilter->rowCount());
        break;
    case Qt::Key_End:
        MoveBy(fFilter->rowCount());
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        Act(TGridAction::Use, CurrentEntry());
        break;
    case Qt::Key_Plus:
    case Qt::Key_Minus:
        Act(TGridAction::Rate, CurrentEntry(), event->key() == Qt::Key_Plus);
        break;
    case Qt::Key_Space: {
        const QModelIndex tick = currentIndex().siblingAtColumn(TGridModel::ColumnField);
        if (tick.isValid() && tick.flags().testFlag(Qt::ItemIsUserCheckable))
            model()->setData(tick,
                             tick.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked
                                 ? Qt::Unchecked
                                 : Qt::Checked,
                             Qt::CheckStateRole);
        break;
    }
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        event->ignore(); // on to the page's next control
        return;
    default:
        QTreeView::keyPressEvent(event);
        return;
    }
    event->accept();
}

void TGridView::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    if (index.isValid() && !index.parent().isValid() && event->button() == Qt::LeftButton) {
        const QModelIndex entry = index.siblingAtColumn(0);
        setCurrentIndex(entry);
        viewport()->update();
        for (const TGridAction action : {TGridAction::Use, TGridAction::Refuse, TGridAction::Edit})
            if (ActionRect(entry, action).contains(pos)) {
                Act(action, entry);
                event->accept();
                return;
            }
        if (const QRect rate = ActionRect(entry, TGridAction::Rate); rate.contains(pos)) {
            // The left half rates up, from exactly the middle on down.
            Act(TGridAction::Rate, entry, (pos.x() - rate.left()) * 2 < rate.width());
            event->accept();
            return;
        }
        event->accept();
        return;
    }
    QTreeView::mouseReleaseEvent(event);
}

void TGridView::wheelEvent(QWheelEvent* event) {
    // One entry a notch, as the keys move.
    fWheelAngle += event->angleDelta().y();
    for (; fWheelAngle >= kWheelNotch; fWheelAngle -= kWheelNotch)
        MoveBy(-1);
    for (; fWheelAngle <= -kWheelNotch; fWheelAngle += kWheelNotch)
        MoveBy(1);
    event->accept();
}

bool TGridView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const QString text = ToolTipAt(help->pos());
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, viewport());
        return true;
    }
    const bool handled = QTreeView::viewportEvent(event);
    if (event->type() == QEvent::Paint && hasFocus()) {
        // The frame around the current entry, its fields included.
        const QModelIndex entry = CurrentEntry();
        if (entry.isValid()) {
            const int fields = fFilter->rowCount(entry);
            const QRect top = visualRect(entry);
            const QRect bottom =
                fields > 0 ? visualRect(fFilter->index(fields - 1, 0, entry)) : top;
            if (!top.isEmpty() || !bottom.isEmpty()) {
                QPainter painter(viewport());
                QPen pen(palette().color(QPalette::Highlight), kFocusFrameWidth);
                pen.setJoinStyle(Qt::MiterJoin);
                painter.setPen(pen);
                painter.setBrush(Qt::NoBrush);
                painter.drawRect(
                    QRect(0, top.top(), viewport()->width(), bottom.bottom() - top.top() + 1)
                        .adjusted(1, 1, -1, -1));
            }
        }
    }
    return handled;
}

void TGridView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTreeView::currentChanged(current, previous);
    viewport()->update(); // the current entry's marks
}

bool TGridView::event(QEvent* event) {
    const bool handled = QTreeView::event(event);
    // The frame of the current entry shows while the grid has the focus.
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
        viewport()->update();
    return handled;
}

void TGridView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
    if (const QModelIndex entry = CurrentEntry();
        !parent.isValid() && entry.isValid() && entry.row() >= start && entry.row() <= end)
        fCurrentAfterRemoval = start;
    QTreeView::rowsAboutToBeRemoved(parent, start, end);
}
