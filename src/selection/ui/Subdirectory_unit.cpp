/*
 * Runs the directory scanner's walk in a background job and shows its progress in one shared
 * window that stays on top. The scanner engine reports from the walk's thread through the listener
 * methods. Each of them posts its change to the UI thread through ToWindow, whose QPointer guard
 * drops the change once the window is gone. Directory label updates are also coalesced, so only
 * the newest path waits to be shown. fbusy is set when a walk starts and cleared in the job's
 * completion before done runs; while it is set, clear() leaves the engine's lists alone.
 * DirectoryScanner makes the window on first use, and a post routine deletes it when the
 * application object is destroyed.
 */
#include "Subdirectory_unit.h"

#include "backgroundjob_unit.h"
#include "dispatcher_unit.h"
#include "mcutil_unit.h"
#include "pathdisplay_unit.h"
#include "verocantine_glob_unit.h"

#include <QCloseEvent>
#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTextOption>
#include <QVBoxLayout>

#include <exception>

namespace {
// The single scanner window; null until DirectoryScanner first makes it, and null again after
// DestroyScannerWindow.
TSubdirectoryWindow* scannerWindow = nullptr;

// Registered with qAddPostRoutine, so it runs while the application object is destroyed; resetting
// the pointer makes DirectoryScannerActive, DirectoryScannerBusy and CloseDirectoryScanner see no
// window afterwards.
void DestroyScannerWindow() {
    delete scannerWindow;
    scannerWindow = nullptr;
}

// Captions, status texts and button texts are read as UTF-8, while paths go through PathToDisplay
// with the file-name codec instead.
QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

// fself is built from this, so changes posted from the walk's thread can check later whether the
// window still exists.
TSubdirectoryWindow::TSubdirectoryWindow(QWidget* parent)
    : TFormHook(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint),
      fengine(this), fself(this) {
    setObjectName("subdirectory");
    setWindowTitle(tr("Lese Verzeichnisse"));

    aktuellesverzeichnis = new QLabel(QStringLiteral("--"), this);
    aktuellesverzeichnis->setObjectName("aktuellesverzeichnis");
    // long paths are shortened, they never widen the window
    aktuellesverzeichnis->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    aktuellesverzeichnis->setTextFormat(Qt::PlainText);
    aktuellesverzeichnis->installEventFilter(this);
    statuslabel = new QLabel(QStringLiteral("--"), this);
    statuslabel->setObjectName("statuslabel");
    statuslabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    statuslabel->setTextFormat(Qt::PlainText);
    p_status = new QLabel(QStringLiteral(" "), this);
    p_status->setObjectName("p_status");
    p_status->setTextFormat(Qt::PlainText);
    p_status->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    p_status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Reserves room for four characters of the fixed-width font, so changing spinner texts never
    // shift the status row.
    p_status->setMinimumWidth(p_status->fontMetrics().horizontalAdvance(QStringLiteral("----")));
    Log = new QPlainTextEdit(this);
    Log->setObjectName("Log");
    Log->setReadOnly(true);
    // the window has a fixed size: long hints wrap, at word ends where a path allows it
    Log->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    abbrechen = new QPushButton(tr("abbrechen"), this);
    abbrechen->setObjectName("abbrechen");
    abbrechen->setDefault(true);
    connect(abbrechen, &QPushButton::clicked, this, [this] { CloseScanner(); });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Escape clicks the button, so it stops the walk and hides the window exactly like
    // "abbrechen".
    connect(escape, &QShortcut::activated, abbrechen, &QPushButton::click);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(aktuellesverzeichnis);
    auto* statusRow = new QHBoxLayout();
    statusRow->addWidget(statuslabel, 1);
    statusRow->addWidget(p_status);
    layout->addLayout(statusRow);
    layout->addWidget(Log, 1);
    auto* buttonRow = new QHBoxLayout();
    buttonRow->addStretch(1);
    buttonRow->addWidget(abbrechen);
    layout->addLayout(buttonRow);
    // The window keeps the layout's natural size, but is never smaller than 520 by 280 pixels.
    setFixedSize(layout->sizeHint().expandedTo(QSize(520, 280)));

    // the release of run results clears the lists, but never under a running walk: its results
    // are taken and cleared by the caller when it ends
    SetScannerListsClearHook([this] { clear(); });
}

TSubdirectoryWindow::~TSubdirectoryWindow() {
    // Unhooked first, so releasing run results can no longer call clear() on a window that is
    // being destroyed.
    SetScannerListsClearHook(nullptr);
    if (fbusy) {
        // the walk uses this window's scanner
        fengine.Abort();
        TBackgroundJob::WaitForAll();
    }
}

// Reached through the clear hook; during a walk the lists belong to the walk, and its caller
// clears them after taking the results.
void TSubdirectoryWindow::clear() {
    if (!fbusy)
        fengine.clear();
}

bool TSubdirectoryWindow::StartLeseverzeichnis(const std::string& verz,
                                               const std::string& scanextfilter, bool unterverz,
                                               bool leereverzentfernen, bool debugaktiv,
                                               std::function<void(std::exception_ptr error)> done) {
    // Only one walk at a time, because the engine and its result lists exist once per window.
    if (fbusy)
        return false;
    fbusy = true;
    // The first lambda runs in the background and returns the walk's result; the second takes that
    // result or its failure afterwards.
    TBackgroundJob::Start(
        this,
        [this, verz, scanextfilter, unterverz, leereverzentfernen, debugaktiv] {
            return fengine.Leseverzeichnis(verz, scanextfilter, unterverz, leereverzentfernen,
                                           debugaktiv);
        },
        [this, done = std::move(done)](TJobResult<TResult>& result) {
            // A walk that threw has no value, so nothing is shown and the failure goes on to done.
            if (result.value)
                ShowResult(*result.value);
            // fbusy drops before done, so done may read the lists or even start the next walk;
            // WalkEnded is emitted only after done has returned.
            fbusy = false;
            if (done)
                done(result.failure);
            emit WalkEnded();
        });
    return true;
}

// Abort only asks the walk to stop after its current entry, so Busy() stays true until the job's
// completion clears fbusy.
void TSubdirectoryWindow::CloseScanner() {
    fengine.Abort();
    hide();
}

void TSubdirectoryWindow::closeEvent(QCloseEvent* event) {
    // closing by the window frame stops a walk like "abbrechen"
    fengine.Abort();
    TFormHook::closeEvent(event);
}

bool TSubdirectoryWindow::eventFilter(QObject* watched, QEvent* event) {
    // A resized label must shorten the path again; clearing fcurrentShown defeats the equal-text
    // check in ShowCurrentDirectory.
    if (watched == aktuellesverzeichnis && event->type() == QEvent::Resize) {
        fcurrentShown.clear();
        ShowCurrentDirectory();
    }
    return TFormHook::eventFilter(watched, event);
}

void TSubdirectoryWindow::ToWindow(std::function<void(TSubdirectoryWindow&)> fn) {
    // Captures the QPointer rather than this, so a change posted before the window was deleted
    // does nothing when it runs.
    Dispatcher().Post([window = fself, fn = std::move(fn)] {
        if (window)
            fn(*window);
    });
}

void TSubdirectoryWindow::CentreOnMainWindow() {
    QRect area;
    // Centres on the main window when it is on screen, otherwise on the primary screen's free
    // area; with neither, the window keeps its position.
    if (QWidget* mainWindow = MainForm(); mainWindow && mainWindow->isVisible())
        area = mainWindow->frameGeometry();
    else if (QScreen* screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    if (area.isValid())
        move(area.center() - QPoint(width() / 2, height() / 2));
}

void TSubdirectoryWindow::ShowWindow() {
    ToWindow([](TSubdirectoryWindow& window) {
        window.CentreOnMainWindow();
        window.show();
        window.raise();
    });
}

void TSubdirectoryWindow::CloseWindow() {
    ToWindow([](TSubdirectoryWindow& window) { window.hide(); });
}

void TSubdirectoryWindow::SetCaption(const std::string& text) {
    ToWindow([text](TSubdirectoryWindow& window) { window.setWindowTitle(Text(text)); });
}

// Called on the walk's thread once per directory. Every call stores the newest path, but only the
// first call since the last display posts a job, so a fast walk over thousands of directories
// queues at most one label update.
void TSubdirectoryWindow::SetCurrentDirectory(const std::string& text) {
    {
        std::lock_guard<std::mutex> guard(fcurrentLock);
        fcurrentDirectory = text;
        if (fcurrentPending)
            return;
        fcurrentPending = true;
    }
    ToWindow([](TSubdirectoryWindow& window) { window.ShowCurrentDirectory(); });
}

// On the UI thread, clearing fcurrentPending under the lock lets the next SetCurrentDirectory post
// again, and the path read under that same lock is the newest one.
void TSubdirectoryWindow::ShowCurrentDirectory() {
    QString full;
    {
        std::lock_guard<std::mutex> guard(fcurrentLock);
        fcurrentPending = false;
        full = PathToDisplay(fcurrentDirectory);
    }
    // An empty path shows "--", the same text the label starts with.
    if (full.isEmpty())
        full = QStringLiteral("--");
    if (full == fcurrentShown)
        return;
    fcurrentShown = full;
    // The label shows the path shortened to its width; the tooltip shows the whole path.
    aktuellesverzeichnis->setText(
        ShortenPath(full, aktuellesverzeichnis->fontMetrics(), aktuellesverzeichnis->width()));
    aktuellesverzeichnis->setToolTip(full);
}

void TSubdirectoryWindow::SetStatusText(const std::string& text) {
    ToWindow([text](TSubdirectoryWindow& window) { window.statuslabel->setText(Text(text)); });
}

void TSubdirectoryWindow::SetSpinner(const std::string& text) {
    ToWindow([text](TSubdirectoryWindow& window) { window.p_status->setText(Text(text)); });
}

void TSubdirectoryWindow::SetButtonText(const std::string& text) {
    ToWindow([text](TSubdirectoryWindow& window) { window.abbrechen->setText(Text(text)); });
}

void TSubdirectoryWindow::ClearLog() {
    ToWindow([](TSubdirectoryWindow& window) { window.Log->clear(); });
}

void TSubdirectoryWindow::AddLogLine(const std::string& line) {
    // hints break their lines with LF CR; the memo wants one line feed
    ToWindow([line](TSubdirectoryWindow& window) {
        // Hint lines may hold paths, so they are decoded with the file-name codec like any other
        // path.
        window.Log->appendPlainText(PathToDisplay(line).remove(QLatin1Char('\r')));
    });
}

// Made hidden on the first call; every later call returns the same window.
TSubdirectoryWindow& DirectoryScanner() {
    if (!scannerWindow) {
        scannerWindow = new TSubdirectoryWindow();
        // made once, freed with the application
        qAddPostRoutine(DestroyScannerWindow);
    }
    return *scannerWindow;
}

bool DirectoryScannerActive() {
    // Never creates the window: with no window, nothing counts as active. A hidden window with a
    // walk still running counts as active.
    return scannerWindow && (scannerWindow->isVisible() || scannerWindow->Busy());
}

bool DirectoryScannerBusy() {
    return scannerWindow && scannerWindow->Busy();
}

void CloseDirectoryScanner() {
    // Does nothing when no window has ever been made.
    if (scannerWindow)
        scannerWindow->CloseScanner();
}
