/*
 * Builds the wizard menu: three step blocks, each a click area holding an icon, a caption, a
 * subtitle, a status picture and a ">" button, with "Neu beginnen" below them. The status pictures
 * take their pixmaps from two hidden template labels, and a label's "tag" property records which
 * one it shows, so the pixmap is set only on a change. A 500 ms timer calls statusdynrefresh,
 * which works each step's state out again. Opening step 0 or 1 and restarting first go through the
 * content page's close query.
 */
#include "DI_Menue_Unit.h"

#include "DI_Startseite_Unit.h"
#include "ar_dateien_Unit.h"
#include "clickarea_unit.h"
#include "debug_unit.h"
#include "mainunit.h"
#include "messagebox_unit.h"
#include "shellpictures_unit.h"
#include "textutil_unit.h"
#include "verocantine_glob_unit.h"

#include <QApplication>
#include <QCommandLinkButton>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {
constexpr int kStatusImageSize = 25;
constexpr int kStepIconSize = 32;
// Each tick flips an active picture's visibility, so it shows for 500 ms and hides for 500 ms.
constexpr int kTimerMs = 500;
// Dynamic property name: click areas and buttons hold their step number in it, status pictures the
// kTag value of the pixmap loaded.
const char* const kTag = "tag";

// Page names given to ContentPageIs, ShowContentPage and GetPageValue.
const QString kDirectoryPage = QStringLiteral("TDI_Verzeichniswahl");
const QString kCacheUpdatePage = QStringLiteral("TDI_Cacheupdate");
const QString kExecutePage = QStringLiteral("TDI_Execute");

// Step 1 counts as done once the first cell of ar_Dateien holds more than blanks and control
// bytes; an empty grid or a blank first cell leaves it not done.
bool FileListFilled() {
    const TdynGrid& files = ar_Dateien();
    return files.rowcount() > 0 && files.colcount() > 0 &&
           !TrimSpaceAndControls(files.getcell(0, 0)).empty();
}

// 2 done, 1 active, 0 inactive
int StepState(bool done, const QString& page) {
    // Done wins over active: a finished step whose page is still shown gets the steady done
    // picture.
    if (done)
        return 2;
    return ContentPageIs(page) ? 1 : 0;
}

// A missing property gives an invalid QVariant, whose toInt is 0, the same value as kTagNone.
int Tag(const QObject* object) {
    return object->property(kTag).toInt();
}
} // namespace

TDI_Menue::TDI_Menue(QWidget* parent) : TCWPage(parent) {
    Debug_Log("TDI_Menue.FormCreate()");
    setObjectName("DI_Menue");
    setWindowTitle(tr("Funktionsassistent"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    const QString captions[3] = {tr("Schritt 1"), tr("Schritt 2"), tr("Schritt 3")};
    const QString subtitles[3] = {tr("Verzeichnis(e) wählen"), tr("Datenbank-/Cache-Download"),
                                  tr("Titel-Identifikation und Abgleich")};
    for (int index = 0; index < 3; ++index) {
        // index is the array slot, and step, one higher, is the number shown and passed to
        // Ib_SchrittClick.
        const int step = index + 1;
        const QString number = QString::number(step);
        auto* block = new TClickArea(this);
        block->setObjectName("Ib_Schritt" + number);
        block->setProperty(kTag, step);
        block->setFrameShape(QFrame::StyledPanel);
        block->setToolTip(subtitles[index]);
        block->setFocusPolicy(Qt::NoFocus); // the step's button is the keyboard's way
        Ib_Schritt[index] = block;
        // step is captured by value, so each block opens its own step.
        connect(block, &TClickArea::clicked, this, [this, step] { Ib_SchrittClick(step); });

        auto* grid = new QGridLayout(block);
        grid->setContentsMargins(6, 6, 6, 6);
        grid->setHorizontalSpacing(8);
        grid->setVerticalSpacing(2);

        auto* icon = new QLabel(block);
        icon->setObjectName("I_Schritt" + number + "_icon");
        SetShellPicture(icon, "step" + number, kStepIconSize);
        I_Schritt_icon[index] = icon;
        grid->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);

        auto* caption = new QLabel(captions[index], block);
        caption->setObjectName("lbl_Schritt" + number);
        QFont captionFont = caption->font();
        captionFont.setBold(true);
        // The caption is 1.3 times the inherited point size, e.g. 9 pt becomes 11.7 pt.
        captionFont.setPointSizeF(captionFont.pointSizeF() * 1.3);
        caption->setFont(captionFont);
        lbl_Schritt[index] = caption;
        grid->addWidget(caption, 0, 1);

        auto* subtitle = new QLabel(subtitles[index], block);
        subtitle->setObjectName("lbl_Schritt" + number + "_info");
        QFont subtitleFont = subtitle->font();
        subtitleFont.setBold(true);
        subtitle->setFont(subtitleFont);
        subtitle->setWordWrap(true);
        lbl_Schritt_info[index] = subtitle;
        grid->addWidget(subtitle, 1, 1);

        auto* status = new QLabel(block);
        status->setObjectName("I_Schritt" + number + "_status");
        status->setFixedSize(kStatusImageSize, kStatusImageSize);
        // Starts as kTagNone, so the first active or done state loads its pixmap.
        status->setProperty(kTag, kTagNone);
        // a hidden picture keeps its place, so blinking does not move the texts
        QSizePolicy keepPlace = status->sizePolicy();
        keepPlace.setRetainSizeWhenHidden(true);
        status->setSizePolicy(keepPlace);
        status->hide();
        I_Schritt_status[index] = status;
        grid->addWidget(status, 0, 2, Qt::AlignCenter);

        auto* button = new QCommandLinkButton(QStringLiteral(">"), block);
        button->setObjectName("btn_Schritt" + number);
        button->setProperty(kTag, step);
        button->setIcon(QIcon());
        button->setFixedSize(34, 34);
        // The style draws no focus on a command link: keyboard users must see which step Enter
        // opens.
        button->setStyleSheet(QStringLiteral("QCommandLinkButton:focus { border: 2px solid "
                                             "palette(highlight); border-radius: 3px; }"));
        button->setToolTip(subtitles[index]);
        btn_Schritt[index] = button;
        connect(button, &QCommandLinkButton::clicked, this,
                [this, step] { Ib_SchrittClick(step); });
        grid->addWidget(button, 1, 2, Qt::AlignCenter);
        // Column 1, the texts, takes all spare width, while the icon and status/button columns
        // keep their natural size.
        grid->setColumnStretch(1, 1);

        // Only step 3 gets the note picture, in row 2 under its subtitle; it stays hidden here.
        if (step == 3) {
            I_Schritt3_hinweis = new QLabel(block);
            I_Schritt3_hinweis->setObjectName("I_Schritt3_hinweis");
            SetShellPicture(I_Schritt3_hinweis, "note", kStatusImageSize);
            I_Schritt3_hinweis->hide();
            grid->addWidget(I_Schritt3_hinweis, 2, 1, Qt::AlignLeft);
        }
        layout->addWidget(block);
    }
    // The stretch keeps the step blocks at the top and the restart button at the bottom.
    layout->addStretch(1);

    btn_neubeginnen = new QPushButton(tr("Neu beginnen"), this);
    btn_neubeginnen->setObjectName("btn_neubeginnen");
    connect(btn_neubeginnen, &QPushButton::clicked, this, &TDI_Menue::btn_neubeginnenClick);
    layout->addWidget(btn_neubeginnen);

    // Hidden templates: ShowStepState copies their pixmaps into the status pictures, so each
    // picture file is loaded only once.
    Iv_active = new QLabel(this);
    Iv_active->setObjectName("Iv_active");
    SetShellPicture(Iv_active, "active", kStatusImageSize);
    Iv_active->hide();
    iv_done = new QLabel(this);
    iv_done->setObjectName("iv_done");
    SetShellPicture(iv_done, "done", kStatusImageSize);
    iv_done->hide();

    // The timer is started only by statusrefresh.
    statustimer = new QTimer(this);
    statustimer->setObjectName("statustimer");
    statustimer->setInterval(kTimerMs);
    connect(statustimer, &QTimer::timeout, this, &TDI_Menue::statusdynrefresh);

    // Tab goes through the three step buttons and then to the restart button; the click areas take
    // no focus.
    setTabOrder(btn_Schritt[0], btn_Schritt[1]);
    setTabOrder(btn_Schritt[1], btn_Schritt[2]);
    setTabOrder(btn_Schritt[2], btn_neubeginnen);

    // This first refresh starts the timer; erststarthandling refreshes once more and opens the
    // start page.
    statusrefresh();
    erststarthandling();
}

TDI_Menue::~TDI_Menue() {
    // Stops the refresh ticks before the page's child widgets are destroyed.
    statustimer->stop();
}

void TDI_Menue::erststarthandling() {
    statusrefresh();
    // Step 0 keeps a start page already shown; any other content page must first accept its close
    // query.
    OpenStep(0);
}

void TDI_Menue::statusrefresh() {
    // Only the button texts are reset; the states are not stored and are worked out again just
    // below.
    for (QCommandLinkButton* button : btn_Schritt)
        button->setText(QStringLiteral(">"));
    statusdynrefresh();
    // A timer already running is not restarted, so repeated refreshes keep the blink rhythm.
    if (!statustimer->isActive())
        statustimer->start();
}

void TDI_Menue::statusdynrefresh() {
    ShowStepState(I_Schritt_status[0], StepState(FileListFilled(), kDirectoryPage));
    // Steps 2 and 3 are done when their page stored "1" under "Finished"; any other value, or
    // none, leaves them active or inactive.
    ShowStepState(I_Schritt_status[1],
                  StepState(GetPageValue(kCacheUpdatePage, "Finished") == "1", kCacheUpdatePage));
    ShowStepState(I_Schritt_status[2],
                  StepState(GetPageValue(kExecutePage, "Finished") == "1", kExecutePage));
}

void TDI_Menue::ShowStepState(QLabel* image, int state) {
    switch (state) {
    case 1:
        // The tag spares setting the same pixmap on every tick.
        if (Tag(image) != kTagActive) {
            image->setPixmap(Iv_active->pixmap());
            image->setProperty(kTag, kTagActive);
        }
        // Each call flips visibility, so the extra call from statusrefresh flips it one more time.
        image->setVisible(image->isHidden()); // blinks with the timer
        break;
    case 2:
        if (Tag(image) != kTagDone) {
            image->setPixmap(iv_done->pixmap());
            image->setProperty(kTag, kTagDone);
        }
        // Done is shown steady, even when the picture was hidden mid-blink.
        image->show();
        break;
    default:
        // Resetting the tag makes a later active or done state load its pixmap again.
        image->setProperty(kTag, kTagNone);
        image->hide();
        break;
    }
}

void TDI_Menue::Ib_SchrittClick(int step) {
    // Focus is cleared only when it lies inside this menu; focus elsewhere in the window is left
    // alone.
    if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused))
        focused->clearFocus();
    OpenStep(step);
}

bool TDI_Menue::RefuseWhileBusy() {
    // Busy means the content page shown reports isFunctionCW; with no page, or one that does not,
    // the step goes on.
    iCWInterface* content = GetContentPage();
    if (!content || !content->isFunctionCW())
        return false;
    ShowBusyBox();
    return true;
}

void TDI_Menue::ShowBusyBox() {
    ShowMessage(TMsgKind::Information, TMsgButtons::Ok,
                (tr("Derzeit ist eine Programmfunktion aktiv, Sie müssen diese abbrechen oder "
                    "beenden, bevor Sie eine neue starten können!") +
                 "\n\r")
                    .toStdString());
}

bool TDI_Menue::LeaveContentPage() {
    // Closed means the page is gone; Busy means it runs a function, and the box tells the user.
    // Refused leaves the page shown with no further message.
    switch (QueryCloseContentPage()) {
    case TPageCloseResult::Closed:
        return true;
    case TPageCloseResult::Busy:
        ShowBusyBox();
        return false;
    case TPageCloseResult::Refused:
        break;
    }
    return false;
}

void TDI_Menue::OpenStep(int step) {
    switch (step) {
    case 0:
        // the page shown stays; any other is asked once whether it may go
        if (!GetContentPageOf<TDI_Startseite>() && !LeaveContentPage())
            return;
        ShowContentPage<TDI_Startseite>();
        break;
    case 1:
        // Step 1 likewise skips the close query when the directory page is already shown.
        if (!ContentPageIs(kDirectoryPage) && !LeaveContentPage())
            return;
        ShowContentPage(kDirectoryPage);
        break;
    case 2:
    case 3:
        // Steps 2 and 3 are never opened from here: the user is told that the previous step starts
        // them, and while a function runs only the busy box appears.
        if (RefuseWhileBusy())
            return;
        ShowMessage(TMsgKind::Information, TMsgButtons::Ok,
                    tr("Die Ausführung der Funktion wird automatisch aus dem vorherigen Schritt "
                       "gestartet!")
                        .toStdString());
        break;
    default:
        break;
    }
    // Any step number, even an unknown one, ends with a refresh of all pages; only the early
    // returns skip it.
    RefreshAllPages();
}

void TDI_Menue::btn_neubeginnenClick() {
    // The shown page may still hold results the user wants to keep (a finished run with open
    // entries asks): it is asked before anything is released, and a refusal changes nothing. The
    // start page goes too, so that the new one asks the service again.
    if (!LeaveContentPage())
        return;
    // Hides all three status pictures at once, without waiting for the next tick.
    for (QLabel* image : I_Schritt_status)
        ShowStepState(image, 0);
    // Clearing the page values also drops the "Finished" values that mark steps 2 and 3 done.
    ClearPageValues();
    const RMainformHooks& hooks = MainformHooks();
    // Each hook is optional; one that is not set is skipped.
    if (hooks.ResetDirectorySelection)
        hooks.ResetDirectorySelection();
    if (hooks.ReleaseComparisonTable)
        hooks.ReleaseComparisonTable();
    Speicherfreigabe(true, "neustart");
    // Refreshes the states from the cleared values and opens step 0.
    erststarthandling();
}
