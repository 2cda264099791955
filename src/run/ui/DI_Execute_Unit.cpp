/*
 * The run page of the wizard: a review grid of the entries whose metadata differs (from ar_work),
 * with buttons to use, refuse, edit or rate each, and a tab listing every file of the run with a
 * state filter and counts. The session's engine runs the identification and reports through
 * ShowProgress, WorkListChanged, RunFileChanged, AddLogLine and RunFinished. Accepting goes
 * through Commit, which writes in a TBackgroundJob while the entry is marked busy; "Alle
 * Übernehmen" queues the shown entries in fAutoCommitFiles and commits one after another as one
 * journal action, which btnUndoAlle can undo. Closing asks the engine's CloseQuery; the destructor
 * stops the engine and closes the session.
 */
#include "DI_Execute_Unit.h"

#include "afpidentify_unit.h"
#include "ar_dateien_Unit.h"
#include "ar_work_Unit.h"
#include "backgroundjob_unit.h"
#include "change_journal_unit.h"
#include "changehistory_unit.h"
#include "debug_unit.h"
#include "grid_view_unit.h"
#include "log_unit.h"
#include "messagebox_unit.h"
#include "result_unit.h"
#include "runfiles_model_unit.h"
#include "tageditor_hook_unit.h"
#include "translate_unit.h"
#include "verocantine_glob_unit.h"
#include "wizard_session_unit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

// Size of the thumbs picture handed to the grid's delegate for the rating controls.
const QSize kRatePictureSize(90, 20);

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

// One function-local TOpenTagEditor for the program; GridButtonTageditorClick tests it before
// calling it and reports when it is empty.
TOpenTagEditor& OpenTagEditor() {
    static TOpenTagEditor editor;
    return editor;
}

TDI_Execute::TDI_Execute(QWidget* parent) : TCWPage(parent) {
    Debug_Log("TDI_Execute.FormCreate()");
    setObjectName("DI_Execute");
    // Starts with the caption of a running comparison; ShowFinishedState switches it when the run
    // ends.
    ShowCaption(false, false);
    // Column 0 of the grid keeps room for both values beside the three button columns.
    setMinimumSize(720, 300);

    gridFiles = new TGridView(ar_work(), this);
    // The thumbs picture of the rating controls; the image itself is never shown.
    img_rate = new QLabel(this);
    img_rate->setObjectName("img_rate");
    img_rate->setPixmap(
        QIcon(QStringLiteral(":/run/thumbs.svg")).pixmap(kRatePictureSize, devicePixelRatioF()));
    img_rate->hide();
    // The delegate gets the pixmap of the hidden label, drawn at the screen's device pixel ratio.
    gridFiles->Delegate()->SetRatePicture(img_rate->pixmap());
    connect(gridFiles, &TGridView::UseClicked, this, &TDI_Execute::GridButtonUseCommunityTagsClick);
    connect(gridFiles, &TGridView::RefuseClicked, this,
            &TDI_Execute::GridButtonRefuseCommunityTagsClick);
    connect(gridFiles, &TGridView::EditClicked, this, &TDI_Execute::GridButtonTageditorClick);
    connect(gridFiles, &TGridView::Rated, this, &TDI_Execute::GridRate);

    ProgressBar_fortschritt = new QProgressBar(this);
    ProgressBar_fortschritt->setObjectName("ProgressBar_fortschritt");
    ProgressBar_fortschritt->setTextVisible(false);
    // A range of 0 to 1 at value 0 shows an empty bar until StartExecute sets the range to the
    // file count.
    ProgressBar_fortschritt->setRange(0, 1);
    ProgressBar_fortschritt->setValue(0);
    ProgressBarAutoCommit = new QProgressBar(this);
    ProgressBarAutoCommit->setObjectName("ProgressBarAutoCommit");
    ProgressBarAutoCommit->setTextVisible(false);
    ProgressBarAutoCommit->setFixedHeight(6);
    ProgressBarAutoCommit->hide();

    Label_verarbeitet = new QLabel(tr("Verarbeitet:"), this);
    Label_verarbeitet->setObjectName("Label_verarbeitet");
    lblVerarbeitet = new QLabel(this);
    lblVerarbeitet->setObjectName("lblVerarbeitet");
    // Wide enough for five-digit counts, so the row does not shift as the numbers grow.
    lblVerarbeitet->setMinimumWidth(
        lblVerarbeitet->fontMetrics().horizontalAdvance("00000 / 00000"));
    Label_restzeit = new QLabel(tr("Restzeit: (ca.)"), this);
    Label_restzeit->setObjectName("Label_restzeit");
    lblRestzeit = new QLabel(this);
    lblRestzeit->setObjectName("lblRestzeit");
    // room for the longest remaining time the engine writes, in the language shown
    lblRestzeit->setMinimumWidth(lblRestzeit->fontMetrics().horizontalAdvance(
        QString::fromStdString("00 " + tr_("Stunden") + " 00 " + tr_("Minuten"))));

    lblSummary = new QLabel(this);
    lblSummary->setObjectName("lblSummary");
    lblSummary->setWordWrap(true);
    lblSummary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblSummary->hide();

    csCompact = new QCheckBox(tr("Kompaktansicht"), this);
    csCompact->setObjectName("csCompact");
    // At first the grid lists only what would change: more entries fit on the screen.
    csCompact->setChecked(gridFiles->GridModel()->Compact());
    csCompact->setToolTip(tr("Nur die Felder zeigen, die sich ändern würden"));
    csRenameAfterAccept = new QCheckBox(tr("Übernommene umbenennen"), this);
    csRenameAfterAccept->setObjectName("csRenameAfterAccept");
    csRenameAfterAccept->setChecked(OrganiseRenameAfterAccept());
    connect(csRenameAfterAccept, &QCheckBox::toggled, this, [this](bool on) {
        // The choice is stored first, then ApplyRenameAfterAccept hands the pattern (or none) to a
        // running engine.
        SetOrganiseRenameAfterAccept(on);
        ApplyRenameAfterAccept();
    });
    btnAlleUebernehmen = new QPushButton(tr("Alle Übernehmen"), this);
    btnAlleUebernehmen->setObjectName("btnAlleUebernehmen");
    btnAlleUebernehmen->setCheckable(true);
    // Ctrl+Return on the main keyboard; the keypad's Enter is added by the shortcut below.
    btnAlleUebernehmen->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
    btnAlleUebernehmen->setToolTip(
        tr("Die angehakten Werte aller angezeigten Einträge übernehmen (%1)")
            .arg(btnAlleUebernehmen->shortcut().toString(QKeySequence::NativeText)));
    // Enter on the keypad too.
    auto* acceptAllKeypad = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Enter), this);
    // click() goes through the button's clicked signal, so the keypad takes the same path as a
    // mouse click, including btnAlleUebernehmenClick's guard against a second start.
    connect(acceptAllKeypad, &QShortcut::activated, btnAlleUebernehmen, &QPushButton::click);
    connect(csCompact, &QCheckBox::toggled, gridFiles, &TGridView::SetCompact);
    connect(btnAlleUebernehmen, &QPushButton::clicked, this, &TDI_Execute::btnAlleUebernehmenClick);
    btnUndoAlle = new QPushButton(tr("Rückgängig"), this);
    btnUndoAlle->setObjectName("btnUndoAlle");
    btnUndoAlle->setToolTip(tr("Was „Alle Übernehmen“ geschrieben hat, wiederherstellen"));
    // Shown by AutoCommitFinish once an "Alle Übernehmen" has written a journal action.
    btnUndoAlle->hide();
    connect(btnUndoAlle, &QPushButton::clicked, this, &TDI_Execute::btnUndoAlleClick);

    btnLog = new QPushButton(tr("Log"), this);
    btnLog->setObjectName("btnLog");
    btnPause = new QPushButton(tr("Pause"), this);
    btnPause->setObjectName("btnPause");
    btnPause->setCheckable(true);
    btnAbort = new QPushButton(tr("Abbrechen"), this);
    btnAbort->setObjectName("btnAbort");
    // "Schließen" must fit without the panel moving when the text changes.
    btnAbort->setMinimumWidth(
        std::max(btnAbort->sizeHint().width(),
                 btnAbort->fontMetrics().horizontalAdvance(tr("Schließen")) + 32));
    connect(btnPause, &QPushButton::toggled, this, &TDI_Execute::btnPauseClick);
    connect(btnAbort, &QPushButton::clicked, this, &TDI_Execute::btnAbortClick);
    connect(btnLog, &QPushButton::clicked, this, &TDI_Execute::btnLogClick);

    auto* countRow = new QHBoxLayout;
    countRow->addWidget(Label_verarbeitet);
    countRow->addWidget(lblVerarbeitet);
    countRow->addSpacing(12);
    countRow->addWidget(Label_restzeit);
    countRow->addWidget(lblRestzeit);
    countRow->addStretch(1);
    // up here, where the row has room in every language
    countRow->addWidget(csRenameAfterAccept);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(csCompact);
    buttonRow->addWidget(btnAlleUebernehmen);
    buttonRow->addWidget(btnUndoAlle);
    buttonRow->addStretch(1);
    buttonRow->addWidget(btnLog);
    buttonRow->addWidget(btnPause);
    buttonRow->addWidget(btnAbort);

    auto* statusPanel = new QWidget(this);
    statusPanel->setObjectName("pnlStatus");
    auto* statusLayout = new QVBoxLayout(statusPanel);
    statusLayout->setContentsMargins(0, 6, 0, 0);
    statusLayout->addLayout(countRow);
    statusLayout->addWidget(ProgressBar_fortschritt);
    statusLayout->addWidget(ProgressBarAutoCommit);
    statusLayout->addWidget(lblSummary);
    statusLayout->addLayout(buttonRow);

    auto* reviewTab = new QWidget(this);
    reviewTab->setObjectName("pnlReview");
    edGridFilter = new QLineEdit(reviewTab);
    edGridFilter->setObjectName("edGridFilter");
    edGridFilter->setPlaceholderText(tr("Datei oder Wert suchen"));
    edGridFilter->setClearButtonEnabled(true);
    cbGridOrder = new QComboBox(reviewTab);
    cbGridOrder->setObjectName("cbGridOrder");
    cbGridOrder->addItem(tr("Abgleich"), TGridFilter::OrderRun);
    cbGridOrder->addItem(tr("Datei"), TGridFilter::OrderFile);
    cbGridOrder->addItem(tr("Erkennung"), TGridFilter::OrderMatch);
    cbGridOrder->addItem(tr("Bewertung"), TGridFilter::OrderRating);
    cbGridOrder->setToolTip(tr("Reihenfolge der Einträge: wie der Abgleich sie fand, nach "
                               "Dateiname, nach Titelerkennung (die beste zuerst) oder nach "
                               "Bewertung (die beste zuerst)"));
    cbGridOrder->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    auto* orderLabel = new QLabel(tr("&Sortieren:"), reviewTab);
    orderLabel->setBuddy(cbGridOrder);
    auto* filterLabel = new QLabel(tr("Su&chen:"), reviewTab);
    filterLabel->setBuddy(edGridFilter);
    connect(edGridFilter, &QLineEdit::textChanged, gridFiles->Filter(), &TGridFilter::SetText);
    connect(cbGridOrder, &QComboBox::currentIndexChanged, this, [this] {
        // The current file is read before the order changes and shown again afterwards, so a new
        // order keeps the user's place in the grid.
        const QString current = gridFiles->CurrentFile();
        gridFiles->Filter()->SetOrder(
            static_cast<TGridFilter::TOrder>(cbGridOrder->currentData().toInt()));
        gridFiles->ShowEntry(current);
    });
    // Beside the tabs, where they take no row of the grid's room.
    auto* gridTools = new QWidget(this);
    gridTools->setObjectName("pnlGridTools");
    auto* gridToolsLayout = new QHBoxLayout(gridTools);
    gridToolsLayout->setContentsMargins(12, 0, 0, 2);
    gridToolsLayout->addWidget(filterLabel);
    gridToolsLayout->addWidget(edGridFilter, 1);
    gridToolsLayout->addSpacing(8);
    gridToolsLayout->addWidget(orderLabel);
    gridToolsLayout->addWidget(cbGridOrder);
    edGridFilter->setMinimumWidth(
        edGridFilter->fontMetrics().horizontalAdvance(QStringLiteral("0000000000000")));
    auto* gridColumn = new QVBoxLayout(reviewTab);
    gridColumn->setContentsMargins(0, 0, 0, 0);
    gridColumn->setSpacing(0);
    gridColumn->addWidget(gridFiles, 1);

    // Every file of the run with its result: what the counts below add up, file by file.
    auto* filesTab = new QWidget(this);
    filesTab->setObjectName("pnlFiles");
    cbFileState = new QComboBox(filesTab);
    cbFileState->setObjectName("cbFileState");
    cbFileState->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    edFileFilter = new QLineEdit(filesTab);
    edFileFilter->setObjectName("edFileFilter");
    edFileFilter->setPlaceholderText(tr("Datei oder Grund suchen"));
    edFileFilter->setClearButtonEnabled(true);
    auto* stateLabel = new QLabel(tr("&Zeigen:"), filesTab);
    stateLabel->setBuddy(cbFileState);
    runFilesModel = new TRunFilesModel(this);
    runFilesFilter = new TRunFilesFilter(this);
    runFilesFilter->setSourceModel(runFilesModel);
    tvFiles = new QTableView(filesTab);
    tvFiles->setObjectName("tvFiles");
    tvFiles->setModel(runFilesFilter);
    tvFiles->setSortingEnabled(true);
    tvFiles->sortByColumn(-1, Qt::AscendingOrder); // the run's order until the user sorts
    tvFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
    tvFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvFiles->setAlternatingRowColors(true);
    tvFiles->setWordWrap(false);
    tvFiles->setItemDelegateForColumn(TRunFilesModel::ColumnFile,
                                      new TMiddleElidingDelegate(tvFiles));
    tvFiles->verticalHeader()->hide();
    tvFiles->verticalHeader()->setDefaultSectionSize(tvFiles->fontMetrics().height() + 6);
    tvFiles->horizontalHeader()->setSectionResizeMode(TRunFilesModel::ColumnFile,
                                                      QHeaderView::Interactive);
    tvFiles->horizontalHeader()->setSectionResizeMode(TRunFilesModel::ColumnState,
                                                      QHeaderView::ResizeToContents);
    tvFiles->horizontalHeader()->setStretchLastSection(true);
    // Only the file column gets a fixed start width; the state column follows its contents and the
    // last section takes the rest.
    tvFiles->setColumnWidth(TRunFilesModel::ColumnFile, 360);
    auto* filterRow = new QHBoxLayout;
    filterRow->addWidget(stateLabel);
    filterRow->addWidget(cbFileState);
    filterRow->addWidget(edFileFilter, 1);
    auto* filesLayout = new QVBoxLayout(filesTab);
    filesLayout->setContentsMargins(0, 6, 0, 0);
    filesLayout->addLayout(filterRow);
    filesLayout->addWidget(tvFiles, 1);
    connect(cbFileState, &QComboBox::currentIndexChanged, this, &TDI_Execute::FileStateChosen);
    connect(edFileFilter, &QLineEdit::textChanged, runFilesFilter, &TRunFilesFilter::SetText);
    // Single-shot 100 ms timer that gathers many count changes into one ShowFileCounts.
    fCountsTimer = new QTimer(this);
    fCountsTimer->setSingleShot(true);
    fCountsTimer->setInterval(100);
    connect(fCountsTimer, &QTimer::timeout, this, &TDI_Execute::ShowFileCounts);

    tabsRun = new QTabWidget(this);
    tabsRun->setObjectName("tabsRun");
    tabsRun->setDocumentMode(true);
    // Both tab titles are left empty here; ShowFileCounts writes them with their counts.
    tabsRun->addTab(reviewTab, QString());
    tabsRun->addTab(filesTab, QString());
    tabsRun->setCornerWidget(gridTools, Qt::TopRightCorner);
    // The page's focus goes to what the current tab shows; the grid's search and order show
    // with the grid.
    connect(tabsRun, &QTabWidget::currentChanged, this, [this, gridTools](int tab) {
        // Tab 0 is the review grid, tab 1 the list of all files.
        setFocusProxy(tab == 0 ? static_cast<QWidget*>(gridFiles) : tvFiles);
        gridTools->setVisible(tab == 0);
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(tabsRun, 1);
    layout->addWidget(statusPanel);

    // The tabs, the review (or the list), then the panel's controls.
    setTabOrder(tabsRun->tabBar(), edGridFilter);
    setTabOrder(edGridFilter, cbGridOrder);
    setTabOrder(cbGridOrder, gridFiles);
    setTabOrder(gridFiles, cbFileState);
    setTabOrder(cbFileState, edFileFilter);
    setTabOrder(edFileFilter, tvFiles);
    setTabOrder(tvFiles, csRenameAfterAccept);
    setTabOrder(csRenameAfterAccept, csCompact);
    setTabOrder(csCompact, btnAlleUebernehmen);
    setTabOrder(btnAlleUebernehmen, btnUndoAlle);
    setTabOrder(btnUndoAlle, btnLog);
    setTabOrder(btnLog, btnPause);
    setTabOrder(btnPause, btnAbort);
    // Fills the tab titles and the state filter before any run exists; the counts show 0 until
    // StartExecute hands over the run's files.
    ShowFileCounts();
    // With no session yet, this only sets the tooltip.
    ApplyRenameAfterAccept();
    // The review is done in the grid: Enter, the arrows and the entries' mnemonics act there.
    setFocusProxy(gridFiles);

    // Registered as the session's run page; the destructor unregisters it first thing.
    SetWizardRunPage(this);
}

TDI_Execute::~TDI_Execute() {
    UnsetWizardRunPage(this);
    if (TExecuteSession* session = ExistingWizardSession()) {
        // Every way of closing the page asks its close query, which refuses while the run goes
        // on: only the program's end (the system's request, a reset of the configuration) closes
        // it unfinished, and the run must not go on alone.
        session->Engine().Stop();
        // A run that was stopped is no finished step of the wizard.
        if (!session->Engine().Finished() || session->Engine().Failed())
            SetPageValue(QStringLiteral("TDI_Execute"), QStringLiteral("Finished"), QString());
        // The session is closed after the engine has been told to stop.
        session->Close();
    }
    RefreshAllPages();
}

// True while a session exists whose engine has not finished.
bool TDI_Execute::isFunctionCW() {
    const TExecuteSession* session = ExistingWizardSession();
    return session && !session->Engine().Finished();
}

void TDI_Execute::RefreshCW() {
    update();
}

bool TDI_Execute::CloseQuery() {
    return AskToClose(TDI_ExecuteEngine::TCloseScope::Page);
}

bool TDI_Execute::QuitQuery() {
    return AskToClose(TDI_ExecuteEngine::TCloseScope::Program);
}

bool TDI_Execute::AskToClose(TDI_ExecuteEngine::TCloseScope scope) {
    TExecuteSession* session = ExistingWizardSession();
    if (!session)
        return true;
    TDI_ExecuteEngine& engine = session->Engine();
    // Read before CloseQuery, which may ask a running engine to stop.
    const bool running = !engine.Finished();
    const bool mayClose = engine.CloseQuery(scope, AskResult);
    // Once a stop was asked, pausing means nothing: the button is unchecked without signal, so
    // btnPauseClick does not run, and is disabled.
    if (running && engine.StopRequested()) {
        QSignalBlocker quiet(btnPause);
        btnPause->setChecked(false);
        btnPause->setEnabled(false);
    }
    if (mayClose)
        fAutoCommitFiles.reset(); // the entries are gone
    return mayClose;
}

void TDI_Execute::showEvent(QShowEvent* event) {
    TCWPage::showEvent(event);
    // Only the first show starts the run; later shows (after hiding the page) change nothing.
    if (fStarted)
        return;
    fStarted = true;
    // A keyboard user goes on in the new page, not in the menu that opened it.
    setFocus(Qt::OtherFocusReason);
    // After the page is in place, so that a box about a refused start has its window.
    QTimer::singleShot(0, this, &TDI_Execute::StartExecute);
}

void TDI_Execute::StartExecute() {
    fStarted = true;
    if (TfrmLog* log = frmLog())
        log->Clear();
    lblVerarbeitet->clear();
    lblRestzeit->clear();
    lblSummary->clear();
    lblSummary->hide();
    ShowCaption(false, false);
    // A negative file count is clamped to an empty range.
    ProgressBar_fortschritt->setRange(0, std::max(ar_DateienCount(), 0));
    ProgressBar_fortschritt->setValue(0);
    {
        // Blocked so that unchecking does not call btnPauseClick and tell the engine.
        QSignalBlocker quiet(btnPause);
        btnPause->setChecked(false);
    }
    btnPause->setEnabled(true);
    btnAbort->setEnabled(true);
    btnAbort->setText(tr("Abbrechen"));
    fRunEnded = false;
    fAutoCommitFiles.reset();
    ProgressBarAutoCommit->hide();
    // The undo of a previous run's "Alle Übernehmen" is no longer offered.
    fAcceptAllAction = 0;
    btnUndoAlle->hide();
    Debug_Log("TDI_Execute.GridPrepare()");
    gridFiles->WorkListChanged();

    tabsRun->setCurrentIndex(0);
    // StartRun's result decides between a running page and the finished state below.
    const bool started = WizardSession().StartRun();
    // The list shows the new run's files (all, or none when it did not start).
    runFilesModel->SetFiles(&WizardSession().Engine().RunFiles());
    ShowFileCounts();
    if (!started) {
        // A refused start takes the stopped caption ("abgebrochen") and the "Schließen" button
        // before the warning is shown.
        ShowFinishedState(true);
        ShowMessage(TMsgKind::Warning, TMsgButtons::Ok,
                    tr("Der Abgleich konnte nicht gestartet werden, der lokale Cache ist nicht "
                       "vorbereitet.")
                        .toStdString());
        return;
    }
    update();
}

// Forced or not: the grid compares what it shows with the list.
void TDI_Execute::WorkListChanged(bool) {
    // The timer is restarted on each call here, so a burst of list changes refreshes the counts
    // once, 100 ms after the last one.
    gridFiles->WorkListChanged();
    fCountsTimer->start();
}

void TDI_Execute::RunFileChanged(std::size_t row) {
    runFilesModel->RowChanged(row);
    // Unlike WorkListChanged, a running timer is not restarted, so a steady stream of file changes
    // still refreshes the counts every 100 ms.
    if (!fCountsTimer->isActive())
        fCountsTimer->start();
}

void TDI_Execute::ShowFileCounts() {
    const TRunFiles* files = runFilesModel->Files();
    // No files handed over yet counts as 0.
    const int total = files ? static_cast<int>(files->Rows().size()) : 0;
    tabsRun->setTabText(0, tr("Abweichende Metadaten (%1)").arg(ar_work().WorkCount()));
    tabsRun->setTabText(1, tr("Alle Dateien (%1)").arg(total));
    // The filter names each result with its count; the choice stays while the counts change.
    const QVariant chosen = cbFileState->currentData();
    // Blocked so the rebuild does not call FileStateChosen with the transient selections.
    QSignalBlocker quiet(cbFileState);
    cbFileState->clear();
    // Data -1 stands for all states; FileStateChosen turns any negative value into no state
    // filter.
    cbFileState->addItem(tr("Alle (%1)").arg(total), -1);
    for (std::size_t state = 0; state < kRunFileStateCount; ++state) {
        const auto named = static_cast<TRunFileState>(state);
        cbFileState->addItem(QStringLiteral("%1 (%2)")
                                 .arg(TRunFilesModel::StateName(named))
                                 .arg(files ? files->Count(named) : 0),
                             static_cast<int>(state));
    }
    cbFileState->setCurrentIndex(
        std::max(0, cbFileState->findData(chosen.isValid() ? chosen : -1)));
}

void TDI_Execute::FileStateChosen() {
    const int state = cbFileState->currentData().toInt();
    runFilesFilter->SetState(state < 0 ? std::nullopt
                                       : std::optional(static_cast<TRunFileState>(state)));
}

void TDI_Execute::ShowProgress(int32_t max, int32_t position, const std::string& processed,
                               const std::string& remaining) {
    // A negative maximum becomes an empty range and the position is clamped into it, so an
    // out-of-range report does not reach the bar unchecked.
    ProgressBar_fortschritt->setRange(0, std::max(max, 0));
    ProgressBar_fortschritt->setValue(std::clamp(position, 0, std::max(max, 0)));
    lblVerarbeitet->setText(Text(processed));
    lblRestzeit->setText(Text(remaining));
}

void TDI_Execute::RunFinished(bool failed) {
    // Marked done even when the run failed; the destructor clears the mark again for a failed or
    // unfinished run.
    SetPageValue(QStringLiteral("TDI_Execute"), QStringLiteral("Finished"), QStringLiteral("1"));
    gridFiles->WorkListChanged();
    if (const TExecuteSession* session = ExistingWizardSession())
        ShowSummary(session->Engine().Summary());
    ShowFileCounts();
    // Nothing left to review: the list of files tells what the run came to.
    if (ar_work().WorkCount() == 0)
        tabsRun->setCurrentIndex(1);
    ShowFinishedState(failed);
    // Emitted after the page has taken its finished state.
    emit RunEnded(failed);
}

void TDI_Execute::ShowSummary(const RExecuteSummary& summary) {
    lblSummary->setText(Text(summary.Text()));
    lblSummary->show();
}

void TDI_Execute::ShowFinishedState(bool stopped) {
    // The run is over: pause is disabled and the abort button becomes "Schließen".
    fRunEnded = true;
    {
        QSignalBlocker quiet(btnPause);
        btnPause->setChecked(false);
    }
    btnPause->setEnabled(false);
    btnAbort->setEnabled(true);
    btnAbort->setText(tr("Schließen"));
    ShowCaption(true, stopped);
    // The main window takes the new caption from the page through this refresh.
    RefreshAllPages(); // the main window shows the caption
}

void TDI_Execute::ShowCaption(bool ended, bool stopped) {
    setWindowTitle(!ended    ? tr("Abgleich läuft, abweichende Metadaten werden angezeigt")
                   : stopped ? tr("Abgleich abgebrochen, abweichende Metadaten werden angezeigt")
                             : tr("Abgleich beendet, abweichende Metadaten werden angezeigt"));
}

void TDI_Execute::AddLogLine(const std::string& line) {
    // Without a log window the line is dropped.
    if (TfrmLog* log = frmLog())
        log->AddLine(Text(line));
}

void TDI_Execute::btnPauseClick(bool down) {
    // Called on toggled, so the button's checked state is the paused state passed to the engine.
    if (TExecuteSession* session = ExistingWizardSession())
        session->Engine().SetPaused(down);
}

void TDI_Execute::btnAbortClick() {
    TExecuteSession* session = ExistingWizardSession();
    // With no session or a finished run, the button means "Schließen" and closes the page when the
    // close query allows it.
    if (!session || session->Engine().Finished()) {
        if (CloseQuery())
            ClosePage();
        return;
    }
    // The files being identified finish; the finished state follows when the workers are done.
    {
        QSignalBlocker quiet(btnPause);
        btnPause->setChecked(false);
    }
    btnPause->setEnabled(false);
    // Only asks the engine to stop; RunFinished brings the finished state later.
    session->Engine().Stop();
}

void TDI_Execute::btnLogClick() {
    if (TfrmLog* log = frmLog())
        log->ShowLog();
}

QString TDI_Execute::FailureText(const QString& file, const std::string& problem) {
    // An empty problem text is shown as "unbekannter Fehler".
    return tr("%1 wurde nicht geschrieben: %2")
        .arg(file, problem.empty() ? tr("unbekannter Fehler") : Text(problem));
}

void TDI_Execute::ShowGridMessage(TMsgKind kind, const QString& text) {
    ShowMessage(kind, TMsgButtons::Ok, text.toStdString());
    // Focus goes back to the grid only while the review tab is shown.
    if (tabsRun->currentIndex() == 0)
        gridFiles->setFocus(Qt::OtherFocusReason);
}

void TDI_Execute::ClosePage() {
    // The host closes the page when it is its current content page; otherwise it is deleted from
    // the event loop.
    if (GetContentPageOf<TDI_Execute>() == this)
        CloseContentPage();
    else
        deleteLater();
}

void TDI_Execute::ApplyRenameAfterAccept() {
    const QString stored = Text(OrganisePattern());
    std::optional<TNamingPattern> pattern;
    QString tip = tr("Benennt jede Datei nach dem Übernehmen in ihrem Ordner nach dem Muster aus "
                     "„Programm → Dateien ordnen…“ um (ohne dessen Ordner): %1")
                      .arg(stored);
    try {
        // A pattern the parser refuses leaves pattern empty and adds the error to the tooltip, so
        // the engine gets no pattern even with the box checked.
        pattern.emplace(stored.toStdString());
    } catch (const ENamingPattern& error) {
        tip += "\n" + Text(error.what());
    }
    csRenameAfterAccept->setToolTip(tip);
    // Without a session only the tooltip changes.
    if (TExecuteSession* session = ExistingWizardSession())
        session->Engine().SetRenameAfterAccept(csRenameAfterAccept->isChecked() ? std::move(pattern)
                                                                                : std::nullopt,
                                               RNamingOptions{OrganiseWindowsNames()});
}

void TDI_Execute::Commit(
    const std::string& file,
    std::function<void(TExecuteSessionAccept result, const std::string& problem)> done,
    bool ofAcceptAll) {
    // Re-applied before each commit, so the engine uses the pattern as the settings hold it now.
    ApplyRenameAfterAccept();
    TExecuteSession* session = &WizardSession();
    const QString shown = Text(file);
    // Only the fields the user kept ticked are written (and sent).
    const TTagFieldSet chosen = gridFiles->GridModel()->Chosen(shown);
    gridFiles->SetEntryBusy(shown, true);
    using TOutcome = std::pair<TExecuteSessionAccept, std::string>;
    TBackgroundJob::Start(
        this,
        [session, file, ofAcceptAll, chosen, hold = HoldWizardSession()]() mutable {
            std::string problem;
            const TExecuteSessionAccept result =
                session->Accept(file, false, &problem, ofAcceptAll, chosen);
            hold.reset();
            return TOutcome{result, problem};
        },
        [this, shown, done = std::move(done)](TJobResult<TOutcome>& outcome) {
            gridFiles->SetEntryBusy(shown, false);
            // A job that threw counts as NotWritten, with the error text as its problem.
            const TExecuteSessionAccept result =
                outcome.Failed() ? TExecuteSessionAccept::NotWritten : outcome.value->first;
            const std::string problem =
                outcome.Failed() ? outcome.ErrorText() : outcome.value->second;
            // A failed write keeps its entry, with the reason, for another attempt.
            if (result == TExecuteSessionAccept::NotWritten)
                gridFiles->GridModel()->SetFailed(shown, FailureText(shown, problem));
            gridFiles->PostUpdate();
            // done is called after the entry's busy mark is cleared, so the next step may act on
            // it again.
            done(result, problem);
        });
}

void TDI_Execute::GridButtonUseCommunityTagsClick(const QString& file) {
    Debug_Log("TDI_Execute.GridButtonUseCommunityTagsClick()");
    // A click on an entry whose job still runs is ignored; the same holds for refuse and edit.
    if (gridFiles->EntryBusy(file))
        return;
    Commit(file.toStdString(),
           [this, file](TExecuteSessionAccept result, const std::string& problem) {
               // Unsupported format: information; NotWritten: warning with the reason; written
               // with a problem text: that text as information; written without a problem: nothing
               // shown.
               if (result == TExecuteSessionAccept::Unsupported)
                   ShowGridMessage(TMsgKind::Information,
                                   tr("Für dieses Format wird das Schreiben der Metadaten leider "
                                      "noch nicht unterstützt"));
               else if (result == TExecuteSessionAccept::NotWritten)
                   ShowGridMessage(TMsgKind::Warning, FailureText(file, problem));
               else if (!problem.empty())
                   ShowGridMessage(TMsgKind::Information, Text(problem));
           });
}

void TDI_Execute::GridButtonRefuseCommunityTagsClick(const QString& file) {
    Debug_Log("TDI_Execute.GridButtonRefuseCommunityTagsClick()");
    if (gridFiles->EntryBusy(file))
        return;
    // Refusing runs at once on the GUI thread, with no job and no busy mark.
    WizardSession().Engine().Refuse(file.toStdString());
    gridFiles->PostUpdate();
}

void TDI_Execute::GridButtonTageditorClick(const QString& file, const QString& FGUID,
                                           const QString& TGUID) {
    Debug_Log("TDI_Execute.GridButtonTageditorClick()");
    if (gridFiles->EntryBusy(file))
        return;
    const TOpenTagEditor& editor = OpenTagEditor();
    if (!editor) {
        ShowGridMessage(TMsgKind::Information, tr("Der Tag-Editor steht nicht zur Verfügung."));
        return;
    }
    QString currentFile = file;
    // currentFile is passed by reference; when the editor renames the file, it returns holding the
    // new name.
    const TTagEditorOutcome outcome = editor(this, file, currentFile);
    // The review goes on in the grid, at the entry edited.
    gridFiles->setFocus(Qt::OtherFocusReason);
    if (outcome == TTagEditorOutcome::Unchanged)
        return;
    // Only a save that changed the file's values is the user's vote; the service then answers
    // with the community's values now. A rename or a deleted tag only updates the entry.
    const std::optional<Tar_work_item> before = ar_work().WorkFind(file.toStdString());
    std::optional<TWebAPI_Tag> voteAgainst;
    if (before && outcome == TTagEditorOutcome::TagsSaved)
        voteAgainst = before->Local;
    using TTags = std::pair<TWebAPI_Tag, TWebAPI_Tag>;
    gridFiles->SetEntryBusy(file, true);
    TBackgroundJob::Start(
        this,
        [current = currentFile.toStdString(), fguid = FGUID.toStdString(),
         tguid = TGUID.toStdString(), voteAgainst, before] {
            TTags tags;
            // When TagUpdate fails and the entry existed, the remote values fall back to those the
            // entry had.
            if (!TAFPIdentify::TagUpdate(current, fguid, tguid, tags.first, tags.second,
                                         voteAgainst ? &*voteAgainst : nullptr) &&
                before)
                tags.second = before->Remote;
            return tags;
        },
        [this, file, currentFile](TJobResult<TTags>& result) {
            gridFiles->SetEntryBusy(file, false);
            if (result.Failed()) {
                ShowGridMessage(TMsgKind::Warning, Text(result.ErrorText()));
                return;
            }
            const auto& [local, remote] = *result.value;
            // Same name: only the entry's tags are replaced.
            if (currentFile == file) {
                ar_work().WorkSetTags(file.toStdString(), local, remote);
            } else if (const std::optional<Tar_work_item> entry =
                           ar_work().WorkFind(file.toStdString())) {
                // Renamed in the editor: the entry follows the file under its new name.
                ar_work().WorkDelete(file.toStdString());
                if (TExecuteSession* session = ExistingWizardSession())
                    session->Engine().EntryRenamed(file.toStdString(), currentFile.toStdString());
                // The entry is added again under the new name with its GUIDs, match and rating
                // kept and the new tags.
                ar_work().WorkAdd(currentFile.toStdString(), entry->FGUID, entry->TGUID,
                                  entry->Match, entry->Rating, local, remote);
                // WorkAdd makes the entry rateable again only as far as the old entry was; a used
                // rating stays used.
                if (!entry->Rateable)
                    ar_work().WorkClearRateable(currentFile.toStdString());
            }
            gridFiles->PostUpdate();
            // The grid moves to the entry under its current name.
            gridFiles->ShowEntry(currentFile);
        });
}

void TDI_Execute::GridRate(const QString& file, const QString& FGUID, const QString& TGUID,
                           bool positive) {
    Debug_Log("TDI_Execute.GridRate()");
    // At most once per entry, also when the service refuses: gone now and never shown again.
    ar_work().WorkClearRateable(file.toStdString());
    // Tells the grid at once so the rating controls disappear before the answer comes.
    gridFiles->WorkListChanged();
    gridFiles->SetEntryBusy(file, true);
    TBackgroundJob::Start(
        this,
        [fguid = FGUID.toStdString(), tguid = TGUID.toStdString(), positive] {
            if (positive)
                TAFPIdentify::TagRate(fguid, tguid);
            else
                TAFPIdentify::TagDegrate(fguid, tguid);
        },
        [this, file](TJobResult<void>& result) {
            gridFiles->SetEntryBusy(file, false);
            if (result.Failed())
                ShowGridMessage(TMsgKind::Warning, Text(result.ErrorText()));
        });
}

void TDI_Execute::btnAlleUebernehmenClick() {
    if (fAutoCommitFiles) {
        // The button is checkable, so a click while the queue runs would uncheck it; this sets it
        // back.
        btnAlleUebernehmen->setChecked(true); // runs already
        return;
    }
    // Unchecked while the question is asked; a No leaves it unchecked.
    btnAlleUebernehmen->setChecked(false);
    if (ShowMessage(TMsgKind::Confirmation, TMsgButtons::YesNo,
                    tr("Metadaten für alle angezeigten Mediendateien übernehmen?").toStdString()) !=
        TMsgAnswer::Yes) {
        gridFiles->setFocus(Qt::OtherFocusReason);
        return;
    }
    std::deque<std::string> files;
    // The entries shown (the filter may hide some), in their order; an entry whose own action
    // runs is left to it.
    const QAbstractItemModel* shown = gridFiles->model();
    // Rows of the grid's view model, so the filter and the order chosen decide which entries and
    // in which order.
    for (int row = 0; row < shown->rowCount(); ++row) {
        const QString file = shown->index(row, 0).data(TGridModel::FileRole).toString();
        if (!gridFiles->EntryBusy(file))
            files.push_back(file.toStdString());
    }
    // Nothing to accept: returns before BeginAcceptAll, so no journal action is opened.
    if (files.empty())
        return;
    // Every entry waits for its turn: none of them takes another action meanwhile.
    for (const std::string& file : files)
        gridFiles->SetEntryBusy(Text(file), true);
    fAutoCommitCounts = {};
    ProgressBarAutoCommit->setRange(0, static_cast<int>(files.size()));
    ProgressBarAutoCommit->setValue(0);
    ProgressBarAutoCommit->show();
    fAutoCommitFiles.emplace(std::move(files));
    // The undo of an earlier accept-all waits until this one has ended.
    btnUndoAlle->setEnabled(false); // until this one has ended
    // Everything it writes is one action of the change journal.
    WizardSession().BeginAcceptAll();
    btnAlleUebernehmen->setChecked(true);
    btnAlleUebernehmen->setEnabled(false);
    // The first step runs from the event loop, after the button's click handling has returned.
    QTimer::singleShot(0, this, &TDI_Execute::AutoCommitStep);
}

void TDI_Execute::AutoCommitStep() {
    if (!fAutoCommitFiles || fAutoCommitFiles->empty()) {
        AutoCommitFinish();
        return;
    }
    // Counts the file about to start: with a range of 0 to 5 and five files queued, position is 1;
    // with one left, 5.
    const int position =
        ProgressBarAutoCommit->maximum() - static_cast<int>(fAutoCommitFiles->size()) + 1;
    if (position >= ProgressBarAutoCommit->minimum() &&
        position <= ProgressBarAutoCommit->maximum())
        ProgressBarAutoCommit->setValue(position);
    // Copied before pop_front, which destroys the front element.
    const std::string file = fAutoCommitFiles->front();
    fAutoCommitFiles->pop_front();
    // One file per job, the next when it is done: the page stays responsive and the workers'
    // new entries show meanwhile.
    Commit(
        file,
        [this](TExecuteSessionAccept result, const std::string&) {
            // The page's close dropped the list meanwhile: nothing more is written or told.
            if (!fAutoCommitFiles)
                return;
            // Each result is counted for the report that AutoCommitFinish shows.
            switch (result) {
            case TExecuteSessionAccept::Written:
                ++fAutoCommitCounts.written;
                break;
            case TExecuteSessionAccept::Unsupported:
                ++fAutoCommitCounts.unsupported;
                break;
            case TExecuteSessionAccept::NotWritten:
                ++fAutoCommitCounts.failed;
                break;
            }
            // The next file starts from this file's completion, so at most one accept-all write
            // runs at a time.
            AutoCommitStep();
        },
        true);
}

void TDI_Execute::AutoCommitFinish() {
    ProgressBarAutoCommit->hide();
    TExecuteSession* session = ExistingWizardSession();
    // What it wrote is one action of the journal, which can be undone from here.
    // A run that wrote nothing leaves the undo of the one before on offer.
    if (const std::int64_t action = session ? session->EndAcceptAll() : 0; action != 0)
        fAcceptAllAction = action;
    // Shown only when a journal action exists to undo and the session keeps a journal.
    btnUndoAlle->setVisible(fAcceptAllAction != 0 && session && session->Journal());
    btnUndoAlle->setEnabled(true);
    // Entries still waiting (the list was dropped) take actions again.
    if (fAutoCommitFiles)
        for (const std::string& file : *fAutoCommitFiles)
            gridFiles->SetEntryBusy(Text(file), false);
    fAutoCommitFiles.reset();
    btnAlleUebernehmen->setEnabled(true);
    btnAlleUebernehmen->setChecked(false);
    gridFiles->PostUpdate();
    // Copied before the message box, which waits for the user.
    const RAutoCommitCounts counts = fAutoCommitCounts;
    QString text = tr("Alle Übernehmen ist beendet.") + "\n\n" +
                   tr("Geschrieben: %1").arg(counts.written) + "\n" +
                   tr("Übersprungen, da das Schreiben der Metadaten für ihr Format nicht "
                      "unterstützt wird: %1")
                       .arg(counts.unsupported) +
                   "\n" + tr("Fehlgeschlagen (die Gründe stehen im Log): %1").arg(counts.failed);
    // A single failure makes the report a warning.
    ShowGridMessage(counts.failed > 0 ? TMsgKind::Warning : TMsgKind::Information, text);
    emit AcceptAllFinished();
}

void TDI_Execute::btnUndoAlleClick() {
    TExecuteSession* session = ExistingWizardSession();
    TChangeJournal* journal = session ? session->Journal() : nullptr;
    // Refused without a journal or action, while an undo runs, or while an accept-all is still
    // writing.
    if (!journal || fAcceptAllAction == 0 || fUndoRunning || fAutoCommitFiles)
        return;
    fUndoRunning = true;
    btnUndoAlle->setEnabled(false);
    btnAlleUebernehmen->setEnabled(false);
    // The buttons stay disabled until the callback reports how the undo went.
    UndoJournalAction(this, *journal, fAcceptAllAction, {}, [this](bool undone) {
        fUndoRunning = false;
        btnAlleUebernehmen->setEnabled(true);
        // Undone once is done: a second undo would find nothing of the action left.
        if (undone) {
            fAcceptAllAction = 0;
            btnUndoAlle->hide();
        } else {
            // A failed undo leaves the action on offer for another attempt.
            btnUndoAlle->setEnabled(true);
        }
        emit UndoFinished();
    });
}
