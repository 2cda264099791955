/*
 * A wizard page that brings the session's cache up to date, showing what the update reports
 * through its listener calls. SetAction fills the action label and emits ActionChanged;
 * SetMainProgress and SetFileProgress drive the two bars through SetProgressBar. The constructor
 * clears the "Finished" marks of this step and of TDI_Execute, registers the page with
 * SetWizardUpdatePage and calls StartUpdate, which polls every 50 ms while an earlier update or
 * the engine has not finished. CacheUpdateCompleted marks the step done, closes the page and shows
 * TDI_Execute. The close button and the destructor cancel only the update whose serial this page
 * stored, and only while fCompleted is false.
 */
#include "DI_Cacheupdate_Unit.h"

#include "debug_unit.h"
#include "wizard_session_unit.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

namespace {
// A QProgressBar counts in int: byte counts beyond it are scaled down; a maximum of 0 or less
// shows an empty bar rather than Qt's busy animation.
void SetProgressBar(QProgressBar* bar, int64_t max, int64_t position) {
    if (max <= 0) {
        bar->setRange(0, 1);
        bar->setValue(0);
        return;
    }
    int64_t scale = 1;
    // Scale grows by 1024 until the maximum fits an int: a max of 5,000,000,000 (above INT_MAX,
    // 2,147,483,647) gives scale 1024 and a range of 0 to 4,882,812; the position is divided by
    // the same scale, so the bar's fill ratio is kept.
    while (max / scale > INT_MAX)
        scale *= 1024;
    const int64_t scaledMax = max / scale;
    bar->setRange(0, static_cast<int>(scaledMax));
    // Clamped into the range, so a position below 0 or beyond max shows an empty or a full bar
    // instead of being refused by Qt.
    bar->setValue(static_cast<int>(std::clamp<int64_t>(position / scale, 0, scaledMax)));
}
} // namespace

TDI_Cacheupdate::TDI_Cacheupdate(QWidget* parent) : TCWPage(parent) {
    Debug_Log("TDI_Cacheupdate.FormCreate()");
    setObjectName("DI_Cacheupdate");
    setWindowTitle(tr("Vorbereitung"));
    setMinimumSize(500, 300);

    Label1 = new QLabel(tr("Download und Vorbereitung des lokalen Caches"), this);
    Label1->setObjectName("Label1");
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);
    Label1->setAlignment(Qt::AlignCenter);
    Label1->setWordWrap(true);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName("Memo1");
    Memo1->setReadOnly(true);
    Memo1->setFrameShape(QFrame::NoFrame);
    Memo1->setFocusPolicy(Qt::NoFocus);
    Memo1->viewport()->setAutoFillBackground(false);
    Memo1->setPlainText(QStringList{
        tr("Um die Verarbeitung möglichst effizient zu gestalten und den Datenschutz "
           "zu gewährleisten, "),
        tr("wird der für die Titelerkennung benötigte Teil der Datenbank "
           "heruntergeladen und ein lokaler Cache angelegt."),
        QString(),
        tr("Dieser Vorgang kann, abhängig von Ihrer Internetgeschwindigkeit, "
           "insbesondere bei der ersten Verwendung, "),
        tr("einen Moment dauern. Bei jeder weiteren Verwendung wird lediglich eine "
           "Aktualisierung durchgeführt."),
        QString(), tr("Während dieses Vorgangs können größere Datenmengen übertragen werden.")}
                            .join('\n'));

    Label4 = new QLabel(tr("Aktion:"), this);
    Label4->setObjectName("Label4");
    lblAction = new QLabel(QStringLiteral("- -"), this);
    lblAction->setObjectName("lblAction");
    lblAction->setWordWrap(true);
    lblAction->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblAction->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    ProgressBarMain = new QProgressBar(this);
    ProgressBarMain->setObjectName("ProgressBarMain");
    ProgressBarMain->setTextVisible(false);
    ProgressBarFile = new QProgressBar(this);
    ProgressBarFile->setObjectName("ProgressBarFile");
    ProgressBarFile->setTextVisible(false);
    ProgressBarFile->setFixedHeight(6);
    // Appearing and hiding with every download must not shift the page.
    QSizePolicy keepSpace = ProgressBarFile->sizePolicy();
    keepSpace.setRetainSizeWhenHidden(true);
    ProgressBarFile->setSizePolicy(keepSpace);
    // Starts hidden; SetFileProgress shows or hides it with each report, and the retained size
    // keeps the layout still.
    ProgressBarFile->hide();

    btnClose = new QPushButton(QIcon(QStringLiteral(":/run/cancel.svg")), tr("Abbrechen"), this);
    btnClose->setObjectName("btnClose");
    btnClose->setDefault(true);
    connect(btnClose, &QPushButton::clicked, this, &TDI_Cacheupdate::btnCloseClick);

    auto* actionRow = new QHBoxLayout;
    actionRow->addWidget(Label4, 0, Qt::AlignTop);
    actionRow->addWidget(lblAction, 1);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch(1);
    buttonRow->addWidget(btnClose);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->addWidget(Label1);
    layout->addSpacing(8);
    layout->addWidget(Memo1, 1);
    layout->addLayout(actionRow);
    layout->addWidget(ProgressBarMain);
    layout->addWidget(ProgressBarFile);
    layout->addSpacing(8);
    layout->addLayout(buttonRow);
    setFocusProxy(btnClose);

    // Fires StartUpdate every 50 ms until StartUpdate finds nothing running and stops it.
    fStartRetry = new QTimer(this);
    fStartRetry->setInterval(50);
    connect(fStartRetry, &QTimer::timeout, this, &TDI_Cacheupdate::StartUpdate);

    // A new update makes the marks of this step and of the run after it stale: the step shows
    // "done" again only when this update has handed over.
    SetPageValue(QStringLiteral("TDI_Cacheupdate"), QStringLiteral("Finished"), QString());
    SetPageValue(QStringLiteral("TDI_Execute"), QStringLiteral("Finished"), QString());
    // The page is registered as the update's page before StartUpdate runs, so it is in place when
    // the update begins.
    SetWizardUpdatePage(this);
    StartUpdate();
    // Deferred to the event loop, so the refresh sees the page once the constructor has returned.
    QTimer::singleShot(0, this, [] { RefreshAllPages(); });
}

TDI_Cacheupdate::~TDI_Cacheupdate() {
    // Unregistered first, so display steps of an update that is still ending find no page.
    UnsetWizardUpdatePage(this);
    // The update ends without waiting here: its remaining display steps reach no page, and the
    // next start waits for its end.
    if (TExecuteSession* session = ExistingWizardSession(); session && !fCompleted)
        session->CancelCacheUpdate(fStartedUpdate);
    RefreshAllPages();
}

void TDI_Cacheupdate::StartUpdate() {
    TExecuteSession& session = WizardSession();
    // Both the previous cache update and the engine must be finished before a new update may
    // start.
    if (!session.CacheUpdateFinished() || !session.Engine().Finished()) {
        // An update of an earlier page ends within about a second once cancelled.
        session.CancelCacheUpdate();
        fStartRetry->start();
        return;
    }
    fStartRetry->stop();
    std::string error;
    // A setup failure shows "Abgebrochen" with the error and leaves the page open; nothing retries
    // it.
    const TExecuteSessionSetup setup = ConfigureWizardSession(error);
    if (setup != TExecuteSessionSetup::Ok) {
        SetAction(tr("Abgebrochen").toStdString() + " " + error);
        return;
    }
    if (!session.StartCacheUpdate()) {
        SetAction(tr("Abgebrochen").toStdString());
        return;
    }
    // Stored only after a successful start; on a failed start it keeps its earlier value.
    fStartedUpdate = session.CacheUpdateSerial();
}

void TDI_Cacheupdate::SetAction(const std::string& text) {
    const QString action = QString::fromStdString(text);
    lblAction->setText(action);
    emit ActionChanged(action);
}

void TDI_Cacheupdate::SetMainProgress(int64_t max, int64_t position) {
    SetProgressBar(ProgressBarMain, max, position);
}

void TDI_Cacheupdate::SetFileProgress(int64_t max, int64_t position, bool visible) {
    SetProgressBar(ProgressBarFile, max, position);
    // The range is set even when the bar is being hidden, so it is current when it shows again.
    ProgressBarFile->setVisible(visible);
}

void TDI_Cacheupdate::CacheUpdateCompleted() {
    // A page the host has closed already (it hides it at once) hands over to nothing.
    if (isHidden())
        return;
    // Set before ClosePage, so the destructor and btnCloseClick no longer cancel the update that
    // has handed over.
    fCompleted = true;
    SetPageValue(QStringLiteral("TDI_Cacheupdate"), QStringLiteral("Finished"),
                 QStringLiteral("1"));
    // The update page closes before the run page is shown.
    ClosePage();
    ShowContentPage(QStringLiteral("TDI_Execute"));
}

void TDI_Cacheupdate::btnCloseClick() {
    // Stops the download and a loading of the table alike.
    if (TExecuteSession* session = ExistingWizardSession(); session && !fCompleted)
        session->CancelCacheUpdate(fStartedUpdate);
    // Stops a start still waiting for an earlier update, so no StartUpdate runs after the page is
    // closed.
    fStartRetry->stop();
    ClosePage();
}

// Unregisters before closing; the host closes the page when it is its current content page,
// otherwise the page is deleted from the event loop.
void TDI_Cacheupdate::ClosePage() {
    UnsetWizardUpdatePage(this);
    if (GetContentPageOf<TDI_Cacheupdate>() == this)
        CloseContentPage();
    else
        deleteLater();
}
