/*
 * A window that moves music files into names made from their tags. The user picks source folders,
 * an optional target folder and a naming pattern. Each change runs SettingsChanged, which checks
 * the pattern and restarts a 300 ms single-shot timer; StartPlan then plans on a background job,
 * and ShowPlan fills the preview. fPlanNumber marks which result still counts, and fStopPlan cuts
 * a stale plan short. OrganiseClick moves the previewed entries on another job, writing to the
 * change journal; RProgress carries the counts and the cancel between that job and the window's
 * timer, and the finished job shows the outcome and plans again.
 */
#include "organise_window_unit.h"

#include "backgroundjob_unit.h"
#include "change_journal_unit.h"
#include "folderchoice_unit.h"
#include "messagebox_unit.h"
#include "naming_pattern_unit.h"
#include "naming_values_cache_unit.h"
#include "organise_unit.h"
#include "patternfield_unit.h"
#include "uidialogs_unit.h"
#include "verocantine_glob_unit.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <utility>

namespace {
// The window's first size and the smallest it may be made, in pixels.
constexpr int kDefaultWidth = 1000;
constexpr int kDefaultHeight = 640;
constexpr int kMinimumWidth = 640;
constexpr int kMinimumHeight = 460;
// While files move, the repeating timer copies the job's counts into the bar and the summary at
// this interval.
constexpr int kProgressIntervalMs = 100;
// The preview waits this long after a key before it reads the tags again.
constexpr int kPlanDelayMs = 300;
// A box lists at most this many files; the rest are counted.
constexpr int kListedFiles = 15;
// The journal's name of the window's moves.
const char* const kJournalKind = "organise window";

// The patterns users of taggers use most; the remembered one is offered first.
const char* const kCommonPatterns[] = {
    "%artist%/%album%/%track:2% %title%", "%artist%/%album%/[%track:2% - ]%title%",
    "%artist% - %title%", "%albumartist%/%album% [(%year%)]/%track:2% %title%"};

// The preview's columns; colCount is their number, given to setColumnCount.
enum TColumn : int { colOld = 0, colNew, colNote, colCount };

// QString::fromStdString reads the bytes as UTF-8.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// A count without group separators: the window's language and the system's locale may differ.
QString Count(qlonglong count) {
    return QString::number(count);
}

// What a plan or the moves came to, counted.
struct RCounts {
    // failed, inPlace and toMove split the entries between them; numbered, moved and notMoved
    // count only among toMove.
    qlonglong toMove = 0, inPlace = 0, numbered = 0, failed = 0, moved = 0, notMoved = 0;
};

// Each entry counts once, checked in this order: an error makes it failed even when inPlace is
// set. Example: entries {error; in place; moved; numbered, not moved} give failed 1, inPlace 1,
// toMove 2, numbered 1, moved 1, notMoved 1.
RCounts CountsOf(const std::vector<ROrganiseEntry>& entries) {
    RCounts counts;
    for (const ROrganiseEntry& entry : entries) {
        if (!entry.error.empty())
            ++counts.failed;
        else if (entry.inPlace)
            ++counts.inPlace;
        else {
            ++counts.toMove;
            counts.numbered += entry.numbered;
            counts.moved += entry.moved;
            // With moved and notMoved counted side by side, moved + notMoved equals toMove.
            counts.notMoved += !entry.moved;
        }
    }
    return counts;
}

// Text of the box shown after moving: the moved count, the failed files with their errors, the
// files a cancel left behind, and the undo hint when anything moved.
QString MoveOutcomeText(const std::vector<ROrganiseEntry>& entries, bool stopped) {
    const RCounts counts = CountsOf(entries);
    QString text = QCoreApplication::translate("TfrmOrganise", "Verschoben: %1 Dateien")
                       .arg(Count(counts.moved));
    if (counts.failed > 0) {
        text += "\n\n" + QCoreApplication::translate("TfrmOrganise", "Nicht verschoben: %1 Dateien")
                             .arg(Count(counts.failed));
        int listed = 0;
        for (const ROrganiseEntry& entry : entries) {
            if (entry.error.empty())
                continue;
            // listed is compared before it grows, so errors 1 to 15 are listed and a 16th writes
            // the rest and stops. Example: 20 failures list 15 and add "… und 5 weitere"; exactly
            // 15 add no such line.
            if (listed++ == kListedFiles) {
                text += "\n" + QCoreApplication::translate("TfrmOrganise", "… und %1 weitere")
                                   .arg(counts.failed - kListedFiles);
                break;
            }
            // Each failure takes two lines: the source path with native separators, then its error
            // indented by four spaces.
            text += "\n" + QDir::toNativeSeparators(Q(entry.from)) + "\n    " + Q(entry.error);
        }
    }
    // Entries left unmoved are reported only when the run was stopped.
    if (stopped && counts.notMoved > 0)
        text += "\n\n" + QCoreApplication::translate(
                             "TfrmOrganise", "Abgebrochen: %1 Dateien bleiben, wo sie sind.")
                             .arg(Count(counts.notMoved));
    // The undo hint appears only when at least one file moved.
    if (counts.moved > 0)
        text += "\n\n" + QCoreApplication::translate(
                             "TfrmOrganise",
                             "Das Ordnen lässt sich im Änderungsverlauf (Menü „Programm“) "
                             "rückgängig machen.");
    return text;
}

// A planned preview: the entries and what the folder scan says.
struct RPlan {
    // The planned entries, in the order Plan returned them.
    std::vector<ROrganiseEntry> entries;
    // Filled through Plan's hints argument; ShowPlan shows them as the summary's tooltip.
    std::vector<std::string> hints;
    // Whether the stop flag was set when Plan returned; such a plan is cut short and is not shown.
    bool stopped = false;
};
} // namespace

// The moves' progress, written by their thread and read by the window's timer; stop is the
// cancel.
struct TfrmOrganise::RProgress {
    // Written by the progress callback in the moving job; UpdateProgress reads them.
    std::atomic<std::int64_t> done{0};
    std::atomic<std::int64_t> total{0};
    // Set by CancelClick; the job's stop callback polls it, and the result handler reads it to
    // word the outcome.
    std::atomic<bool> stop{false};
};

// fJournal may be null: then the organise button stays disabled and says why in its tooltip.
TfrmOrganise::TfrmOrganise(TChangeJournal* journal, QWidget* parent)
    : TFormHook(parent, Qt::Window), fJournal(journal) {
    setObjectName("frmOrganise");
    setWindowTitle(tr("Dateien ordnen"));
    resize(kDefaultWidth, kDefaultHeight);
    setMinimumSize(kMinimumWidth, kMinimumHeight);

    auto* lblFolders =
        new QLabel(tr("&Ordner, deren Dateien geordnet werden (mit Unterordnern):"), this);
    lstFolders = new QListWidget(this);
    lstFolders->setObjectName("lstFolders");
    lstFolders->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lstFolders->setTextElideMode(Qt::ElideMiddle);
    // About five text lines tall at most, so the preview keeps the window's room.
    lstFolders->setMaximumHeight(lstFolders->fontMetrics().height() * 5);
    lblFolders->setBuddy(lstFolders);
    btnAddFolder = new QPushButton(tr("&Hinzufügen…"), this);
    btnAddFolder->setObjectName("btnAddFolder");
    btnRemoveFolder = new QPushButton(tr("&Entfernen"), this);
    btnRemoveFolder->setObjectName("btnRemoveFolder");
    btnWizardSelection = new QPushButton(tr("Auswahl des &Assistenten"), this);
    btnWizardSelection->setObjectName("btnWizardSelection");
    btnWizardSelection->setToolTip(
        tr("Die Verzeichnisse übernehmen, die im ersten Schritt des Assistenten gewählt sind"));
    auto* folderButtons = new QVBoxLayout;
    folderButtons->addWidget(btnAddFolder);
    folderButtons->addWidget(btnRemoveFolder);
    folderButtons->addWidget(btnWizardSelection);
    folderButtons->addStretch(1);
    auto* folders = new QHBoxLayout;
    folders->addWidget(lstFolders, 1);
    folders->addLayout(folderButtons);

    auto* lblTarget = new QLabel(tr("&Zielordner:"), this);
    edtTarget = new QLineEdit(this);
    edtTarget->setObjectName("edtTarget");
    edtTarget->setReadOnly(true);
    // An empty target is the "none" state; Target() then returns an empty string.
    edtTarget->setPlaceholderText(tr("keiner: jede Datei wird in ihrem gewählten Ordner geordnet"));
    lblTarget->setBuddy(edtTarget);
    btnChooseTarget = new QPushButton(tr("&Wählen…"), this);
    btnChooseTarget->setObjectName("btnChooseTarget");
    btnNoTarget = new QPushButton(tr("&Kein Zielordner"), this);
    btnNoTarget->setObjectName("btnNoTarget");
    btnNoTarget->setToolTip(tr("Jede Datei wird unterhalb des Ordners geordnet, in dem sie "
                               "gefunden wurde"));
    auto* target = new QHBoxLayout;
    target->addWidget(edtTarget, 1);
    target->addWidget(btnChooseTarget);
    target->addWidget(btnNoTarget);

    auto* lblPattern = new QLabel(tr("&Muster:"), this);
    cboPattern = NewPatternBox(this);
    lblPattern->setBuddy(cboPattern);
    // The remembered pattern is item 0, and each common pattern follows only when it differs, so
    // no text is listed twice.
    const QString remembered = Q(OrganisePattern());
    cboPattern->addItem(remembered);
    for (const char* pattern : kCommonPatterns)
        if (Q(pattern) != remembered)
            cboPattern->addItem(Q(pattern));
    cboPattern->setCurrentIndex(0);
    lblPatternError = NewPatternErrorLabel(this);
    chkWindowsNames =
        new QCheckBox(tr("Für Windows &taugliche Namen (ohne < > : \" \\ | ? *)"), this);
    chkWindowsNames->setObjectName("chkWindowsNames");
    chkWindowsNames->setToolTip(tr("Ersetzt die Zeichen, die Windows und FAT/exFAT-Speicher nicht "
                                   "annehmen, durch „_“"));
    // Starts from the remembered choice; OrganiseClick stores the new one.
    chkWindowsNames->setChecked(OrganiseWindowsNames());

    auto* settings = new QGridLayout;
    settings->addWidget(lblTarget, 0, 0);
    settings->addLayout(target, 0, 1);
    settings->addWidget(lblPattern, 1, 0);
    settings->addWidget(cboPattern, 1, 1);
    settings->addWidget(lblPatternError, 2, 1);
    settings->addWidget(chkWindowsNames, 3, 1);
    settings->setColumnStretch(1, 1);

    lstPreview = new QTreeWidget(this);
    lstPreview->setObjectName("lstPreview");
    lstPreview->setColumnCount(colCount);
    lstPreview->setHeaderLabels({tr("Bisheriger Pfad"), tr("Neuer Pfad"), tr("Hinweis")});
    lstPreview->setRootIsDecorated(false);
    lstPreview->setUniformRowHeights(true);
    lstPreview->setSelectionMode(QAbstractItemView::SingleSelection);
    lstPreview->setTextElideMode(Qt::ElideMiddle);
    // Old and new paths share the width; the note column keeps the width set below, and the user
    // may drag it.
    lstPreview->header()->setStretchLastSection(false);
    lstPreview->header()->setSectionResizeMode(colOld, QHeaderView::Stretch);
    lstPreview->header()->setSectionResizeMode(colNew, QHeaderView::Stretch);
    lstPreview->header()->setSectionResizeMode(colNote, QHeaderView::Interactive);
    // the notes of a numbered name and of a file in place are read whole; errors are elided, the
    // whole text is their tooltip
    const int noteWidth =
        std::max(lstPreview->fontMetrics().horizontalAdvance(tr("Name vergeben: Nummer angehängt")),
                 lstPreview->fontMetrics().horizontalAdvance(tr("bereits am Platz"))) +
        2 * lstPreview->style()->pixelMetric(QStyle::PM_SmallIconSize) +
        4 * lstPreview->fontMetrics().averageCharWidth();
    // The wider of the two fixed notes, plus room for two small icons and four average characters
    // as margin.
    lstPreview->header()->resizeSection(colNote, noteWidth);

    lblSummary = new QLabel(this);
    lblSummary->setObjectName("lblSummary");
    lblSummary->setWordWrap(true);
    prgMove = new QProgressBar(this);
    prgMove->setObjectName("prgMove");
    // Range 0..1 at value 0 shows an empty bar until UpdateProgress switches to thousandths.
    prgMove->setRange(0, 1);
    prgMove->setValue(0);
    prgMove->setTextVisible(false);
    btnOrganise = new QPushButton(tr("O&rdnen"), this);
    btnOrganise->setObjectName("btnOrganise");
    // The default button; keyPressEvent still decides itself what Enter does.
    btnOrganise->setDefault(true);
    btnOrganise->setToolTip(tr("Die Dateien wie in der Vorschau verschieben"));
    btnCancel = new QPushButton(tr("Abbrechen"), this);
    btnCancel->setObjectName("btnCancel");
    btnClose = new QPushButton(tr("&Schließen"), this);
    btnClose->setObjectName("btnClose");
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(lblSummary, 1);
    bottom->addWidget(prgMove);
    bottom->addWidget(btnOrganise);
    bottom->addWidget(btnCancel);
    bottom->addWidget(btnClose);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblFolders);
    layout->addLayout(folders);
    layout->addLayout(settings);
    layout->addWidget(lstPreview, 1);
    layout->addLayout(bottom);

    // Tab moves top to bottom, in the order the widgets are laid out.
    setTabOrder(lstFolders, btnAddFolder);
    setTabOrder(btnAddFolder, btnRemoveFolder);
    setTabOrder(btnRemoveFolder, btnWizardSelection);
    setTabOrder(btnWizardSelection, edtTarget);
    setTabOrder(edtTarget, btnChooseTarget);
    setTabOrder(btnChooseTarget, btnNoTarget);
    setTabOrder(btnNoTarget, cboPattern);
    setTabOrder(cboPattern, chkWindowsNames);
    setTabOrder(chkWindowsNames, lstPreview);
    setTabOrder(lstPreview, btnOrganise);
    setTabOrder(btnOrganise, btnCancel);
    setTabOrder(btnCancel, btnClose);

    // Single shot and restarted by each SettingsChanged, so typing keeps postponing the plan until
    // 300 ms pass without a change.
    fPlanTimer = new QTimer(this);
    fPlanTimer->setSingleShot(true);
    fPlanTimer->setInterval(kPlanDelayMs);
    connect(fPlanTimer, &QTimer::timeout, this, &TfrmOrganise::StartPlan);
    // Repeats while files move; the moving job's result handler stops it.
    fProgressTimer = new QTimer(this);
    fProgressTimer->setInterval(kProgressIntervalMs);
    connect(fProgressTimer, &QTimer::timeout, this, &TfrmOrganise::UpdateProgress);

    connect(btnAddFolder, &QPushButton::clicked, this, &TfrmOrganise::AddFolderClick);
    connect(btnRemoveFolder, &QPushButton::clicked, this, &TfrmOrganise::RemoveFolderClick);
    connect(btnWizardSelection, &QPushButton::clicked, this,
            &TfrmOrganise::TakeWizardSelectionClick);
    connect(btnChooseTarget, &QPushButton::clicked, this, &TfrmOrganise::ChooseTargetClick);
    // Clearing the target also clears the "folder" property and replans.
    connect(btnNoTarget, &QPushButton::clicked, this, [this] { SetTarget({}); });
    connect(btnOrganise, &QPushButton::clicked, this, &TfrmOrganise::OrganiseClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmOrganise::CancelClick);
    // Goes through closeEvent, which refuses while files move.
    connect(btnClose, &QPushButton::clicked, this, &QWidget::close);
    connect(lstFolders, &QListWidget::itemSelectionChanged, this, &TfrmOrganise::UpdateButtons);
    // editTextChanged comes with each keystroke and with each pick from the list.
    connect(cboPattern, &QComboBox::editTextChanged, this, &TfrmOrganise::SettingsChanged);
    connect(chkWindowsNames, &QCheckBox::toggled, this, &TfrmOrganise::SettingsChanged);

    // the wizard's folders are where the user works: the first preview covers them
    TakeWizardSelectionClick();
    // TakeWizardSelectionClick replans only when it adds a folder; this call checks the pattern
    // and sets the summary even when no folder came.
    SettingsChanged();
}

// The flag is shared with the planning job, so setting it here stays valid after the window is
// gone.
TfrmOrganise::~TfrmOrganise() {
    // a plan still running ends at its next file; its result finds no window and is dropped
    if (fStopPlan)
        fStopPlan->store(true);
}

// Closing while planning stops the plan but keeps fPlanNumber, so its stopped result is dropped
// and showEvent plans afresh.
void TfrmOrganise::closeEvent(QCloseEvent* event) {
    // files on their way: the box with what came of them must still be shown
    if (fMoving) {
        // The window stays open; the result handler shows the outcome box.
        event->ignore();
        return;
    }
    // A running plan stops at its next file.
    if (fStopPlan)
        fStopPlan->store(true);
    // a library's values are not kept while the window is closed
    fValues.reset();
    // Hands over to the base once nothing is moving.
    TFormHook::closeEvent(event);
}

// Spontaneous shows come from the window system, such as a restore from minimised; only a show by
// the program replans, and only when no move, wait or plan is pending.
void TfrmOrganise::showEvent(QShowEvent* event) {
    // shown again: the files may have moved meanwhile (an undo, another program), and a preview
    // cut short by closing is made afresh
    if (!event->spontaneous() && !fMoving && !fPlanTimer->isActive() && !fPlanning)
        SettingsChanged();
    TFormHook::showEvent(event);
}

// Escape and Enter are handled here; any other key goes to the base.
void TfrmOrganise::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape:
        // While moving, Escape asks for the cancel, as closing would be refused.
        if (fMoving)
            CancelClick();
        else
            close();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter presses the button that has the focus; elsewhere (the pattern's field) it takes
        // the pattern at once, then moves once its preview stands (a second Enter)
        if (auto* button = qobject_cast<QPushButton*>(focusWidget());
            button && button->isEnabled()) {
            // A disabled focused button falls through to the cases below.
            button->click();
        } else if (fPlanTimer->isActive()) {
            fPlanTimer->stop();
            StartPlan();
        } else if (btnOrganise->isEnabled()) {
            btnOrganise->click();
        }
        return;
    default:
        TFormHook::keyPressEvent(event);
    }
}

// Each item shows native separators and keeps the path as given in UserRole; Folders reads that
// back, so duplicates are compared in the given form.
void TfrmOrganise::SetFolders(const QStringList& folders) {
    lstFolders->clear();
    for (const QString& folder : folders) {
        auto* item = new QListWidgetItem(QDir::toNativeSeparators(folder), lstFolders);
        item->setData(Qt::UserRole, folder);
        item->setToolTip(QDir::toNativeSeparators(folder));
    }
    // Replans with the new list.
    SettingsChanged();
}

QStringList TfrmOrganise::Folders() const {
    QStringList folders;
    for (int row = 0; row < lstFolders->count(); ++row)
        folders << lstFolders->item(row)->data(Qt::UserRole).toString();
    return folders;
}

// The path as given is kept in the "folder" property and shown with native separators; Target
// reads the property back.
void TfrmOrganise::SetTarget(const QString& folder) {
    edtTarget->setText(QDir::toNativeSeparators(folder));
    edtTarget->setProperty("folder", folder);
    edtTarget->setToolTip(QDir::toNativeSeparators(folder));
    SettingsChanged();
}

QString TfrmOrganise::Target() const {
    return edtTarget->property("folder").toString();
}

// setEditText emits editTextChanged when the text differs, which runs SettingsChanged.
void TfrmOrganise::SetPattern(const QString& pattern) {
    cboPattern->setEditText(pattern);
}

// The dialog starts at the last folder listed, or at home when none is.
void TfrmOrganise::AddFolderClick() {
    const QStringList present = Folders();
    const QString start = present.isEmpty() ? QDir::homePath() : present.last();
    const QString folder = UiDialogs().ChooseDirectory(this, tr("Ordner wählen"), start);
    // An empty result means the dialog was cancelled; a folder already listed is not added twice.
    if (folder.isEmpty() || present.contains(folder))
        return;
    SetFolders(present + QStringList{folder});
}

void TfrmOrganise::RemoveFolderClick() {
    if (lstFolders->selectedItems().isEmpty())
        return;
    // Deleting the items takes them out of the list.
    qDeleteAll(lstFolders->selectedItems());
    SettingsChanged();
}

// Appends the wizard's folders that are missing, keeping the order of both lists.
void TfrmOrganise::TakeWizardSelectionClick() {
    QStringList folders = Folders();
    for (const RWizardFolder& chosen : WizardFolders())
        if (!folders.contains(chosen.folder))
            folders << chosen.folder;
    // An unchanged list leaves the running preview alone.
    if (folders != Folders())
        SetFolders(folders);
}

// The dialog starts at the current target, else the first folder, else home.
void TfrmOrganise::ChooseTargetClick() {
    const QString start = !Target().isEmpty()    ? Target()
                          : !Folders().isEmpty() ? Folders().first()
                                                 : QDir::homePath();
    const QString folder = UiDialogs().ChooseDirectory(this, tr("Zielordner wählen"), start);
    if (!folder.isEmpty())
        SetTarget(folder);
}

// Sets the window back to "preview outdated" and schedules a new plan; each control that changes
// the plan's input ends here.
void TfrmOrganise::SettingsChanged() {
    // While moving, the settings stay as they are; the moving job's handler calls this once it is
    // done.
    if (fMoving)
        return;
    // the preview shown no longer belongs to what is set
    fPlanValid = false;
    // A plan still running is stopped, and the raised fPlanNumber drops its result.
    if (fStopPlan)
        fStopPlan->store(true);
    fPlanning = false;
    ++fPlanNumber;
    try {
        // Built only to check the pattern; ENamingPattern carries the message shown below the box.
        TNamingPattern pattern(cboPattern->currentText().toStdString());
        fPatternValid = true;
        lblPatternError->clear();
        lblPatternError->hide();
    } catch (const ENamingPattern& error) {
        fPatternValid = false;
        lblPatternError->setText(Q(error.what()));
        lblPatternError->show();
    }
    // The old preview stays greyed until a new plan is shown; ShowPlan enables it again.
    lstPreview->setEnabled(false);
    // Both a valid pattern and at least one folder are needed to plan.
    if (fPatternValid && lstFolders->count() > 0) {
        fPlanTimer->start();
    } else {
        fPlanTimer->stop();
        // With no folders the preview and entries are cleared; with only a bad pattern the old
        // preview stays, greyed.
        if (lstFolders->count() == 0) {
            lstPreview->clear();
            fEntries.clear();
            lblSummary->setText(tr("Wählen Sie die Ordner, deren Dateien geordnet werden."));
        }
    }
    // Organise stays disabled, as fPlanValid is now false.
    UpdateButtons();
}

// Runs from the plan timer or from Enter; the checks repeat because the state may have changed
// since.
void TfrmOrganise::StartPlan() {
    if (fMoving || !fPatternValid || lstFolders->count() == 0)
        return;
    // Optional because the constructor may throw, and the pattern is moved into the organiser.
    std::optional<TNamingPattern> pattern;
    try {
        pattern.emplace(cboPattern->currentText().toStdString());
    } catch (const ENamingPattern&) {
        return; // SettingsChanged has shown why
    }
    ROrganiseSettings settings;
    for (const QString& folder : Folders())
        settings.paths.push_back(folder.toStdString());
    if (!Target().isEmpty())
        settings.targetDirectory = Target().toStdString();
    settings.naming.windowsSafe = chkWindowsNames->isChecked();
    // The values cache is made on first use, shared by later plans, and dropped on close.
    if (!fValues)
        fValues = std::make_shared<TNamingValuesCache>();
    // The lambda holds its own shared_ptr to the cache, so the job may use it after fValues is
    // reset.
    settings.valuesOf = [values = fValues](const std::string& file) {
        return values->ValuesOf(file);
    };
    // Each plan gets its own stop flag; the flag of the plan before was already set by
    // SettingsChanged.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    fStopPlan = stop;
    fPlanning = true;
    // The result is accepted only while fPlanNumber still has this value.
    const std::uint64_t number = fPlanNumber;
    lblSummary->setText(tr("Die Vorschau wird erstellt …"));
    UpdateButtons();
    TBackgroundJob::Start(
        this,
        [organiser = TOrganiser(std::move(*pattern), std::move(settings)), stop] {
            RPlan plan;
            // Plan polls the flag through this callback.
            plan.entries = organiser.Plan(&plan.hints, [stop] { return stop->load(); });
            plan.stopped = stop->load();
            return plan;
        },
        [this, number](TJobResult<RPlan>& result) {
            // Any SettingsChanged or ShowPlan since raised fPlanNumber.
            if (number != fPlanNumber)
                return; // planned for settings changed since
            fPlanning = false;
            fStopPlan.reset();
            if (result.Failed()) {
                lstPreview->clear();
                fEntries.clear();
                lblSummary->setText(Q(result.ErrorText()));
            } else if (!result.value->stopped) {
                QStringList hints;
                for (const std::string& hint : result.value->hints)
                    hints << Q(hint);
                ShowPlan(result.value->entries, hints);
                fPlanValid = true;
            }
            UpdateButtons();
            // Emitted after each plan result that still counts.
            emit Idle();
        });
}

// Shows entries as the preview, whoever planned them: the pending timer and a running plan are
// stopped, and the raised number drops that plan's result.
void TfrmOrganise::ShowPlan(const std::vector<ROrganiseEntry>& entries, const QStringList& hints) {
    // this plan is the preview: one still being made is dropped
    fPlanTimer->stop();
    if (fStopPlan)
        fStopPlan->store(true);
    fStopPlan.reset();
    fPlanning = false;
    ++fPlanNumber;
    fEntries = entries;
    lstPreview->clear();
    lstPreview->setEnabled(true);
    const QStringList folders = Folders();
    // New paths are shown against the target, or against the source folders when there is none.
    const QStringList targets = Target().isEmpty() ? folders : QStringList{Target()};
    const QIcon numberedIcon = style()->standardIcon(QStyle::SP_MessageBoxWarning);
    const QIcon errorIcon = style()->standardIcon(QStyle::SP_MessageBoxCritical);
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(entries.size()));
    for (const ROrganiseEntry& entry : entries) {
        auto* item = new QTreeWidgetItem;
        const QString from = Q(entry.from);
        const QString to = Q(entry.to);
        // The full paths stay in UserRole for OldPath and NewPath; the text is ShownPath's form,
        // with the full path as tooltip.
        item->setData(colOld, Qt::UserRole, from);
        item->setData(colNew, Qt::UserRole, to);
        item->setText(colOld, QDir::toNativeSeparators(ShownPath(from, folders)));
        item->setToolTip(colOld, QDir::toNativeSeparators(from));
        // An empty to leaves the new-path cell blank.
        if (!to.isEmpty()) {
            item->setText(colNew, QDir::toNativeSeparators(ShownPath(to, targets)));
            item->setToolTip(colNew, QDir::toNativeSeparators(to));
        }
        // Same order as CountsOf: an error wins over in place and numbered.
        if (!entry.error.empty()) {
            item->setText(colNote, Q(entry.error));
            item->setToolTip(colNote, Q(entry.error));
            item->setIcon(colNote, errorIcon);
        } else if (entry.inPlace) {
            item->setText(colNote, tr("bereits am Platz"));
        } else if (entry.numbered) {
            item->setText(colNote, tr("Name vergeben: Nummer angehängt"));
            item->setToolTip(colNote, tr("Unter dem Namen, den das Muster ergibt, liegt schon "
                                         "eine Datei, oder eine andere Datei erhält ihn."));
            item->setIcon(colNote, numberedIcon);
        }
        items << item;
    }
    // Added in one call after all items are built.
    lstPreview->addTopLevelItems(items);

    const RCounts counts = CountsOf(entries);
    // Example: 10 entries with 1 failed, 2 in place and 7 to move, 1 of them numbered, read "10
    // Dateien: 7 zu verschieben, 2 bereits am Platz, 1 mit angehängter Nummer, 1 ohne neuen
    // Namen".
    QString summary = tr("%1 Dateien: %2 zu verschieben, %3 bereits am Platz")
                          .arg(Count(static_cast<qlonglong>(entries.size())), Count(counts.toMove),
                               Count(counts.inPlace));
    if (counts.numbered > 0)
        summary += ", " + tr("%1 mit angehängter Nummer").arg(Count(counts.numbered));
    if (counts.failed > 0)
        summary += ", " + tr("%1 ohne neuen Namen").arg(Count(counts.failed));
    lblSummary->setText(summary);
    // One folder-scan hint per tooltip line.
    lblSummary->setToolTip(hints.join("\n"));
    fPlanValid = true;
    UpdateButtons();
}

// True while waiting out the delay and while the job runs.
bool TfrmOrganise::Planning() const {
    return fPlanning || fPlanTimer->isActive();
}

int TfrmOrganise::RowCount() const {
    return lstPreview->topLevelItemCount();
}

QString TfrmOrganise::OldPath(int row) const {
    const QTreeWidgetItem* item = lstPreview->topLevelItem(row);
    // A row out of range gives an empty string, as topLevelItem returns null.
    return item ? item->data(colOld, Qt::UserRole).toString() : QString();
}

QString TfrmOrganise::NewPath(int row) const {
    const QTreeWidgetItem* item = lstPreview->topLevelItem(row);
    return item ? item->data(colNew, Qt::UserRole).toString() : QString();
}

QString TfrmOrganise::Note(int row) const {
    const QTreeWidgetItem* item = lstPreview->topLevelItem(row);
    // The note's shown text, not its tooltip.
    return item ? item->text(colNote) : QString();
}

// Runs after each state change; the controls' enabled state follows from fMoving, the plan flags
// and the entries.
void TfrmOrganise::UpdateButtons() {
    const bool idle = !fMoving;
    btnAddFolder->setEnabled(idle);
    btnRemoveFolder->setEnabled(idle && !lstFolders->selectedItems().isEmpty());
    btnWizardSelection->setEnabled(idle);
    btnChooseTarget->setEnabled(idle);
    // Offered only when a target is set.
    btnNoTarget->setEnabled(idle && !Target().isEmpty());
    cboPattern->setEnabled(idle);
    chkWindowsNames->setEnabled(idle);
    // Organise needs a journal, a valid pattern, a finished preview that matches the settings and
    // at least one entry to move.
    btnOrganise->setEnabled(idle && fJournal != nullptr && fPatternValid && fPlanValid &&
                            !Planning() && CountsOf(fEntries).toMove > 0);
    if (!fJournal)
        btnOrganise->setToolTip(tr("Ohne Änderungsverlauf wird keine Datei verschoben."));
    // Cancel works once: after the stop is requested it turns disabled.
    btnCancel->setEnabled(fMoving && fProgress && !fProgress->stop.load());
    prgMove->setVisible(fMoving);
}

void TfrmOrganise::UpdateProgress() {
    if (!fProgress)
        return;
    const std::int64_t done = fProgress->done.load();
    const std::int64_t total = fProgress->total.load();
    // the bar counts in thousandths: a library's file count may exceed an int
    prgMove->setRange(0, 1000);
    // Example: done 2500 of total 10000 gives 2500·1000/10000 = 250 thousandths; the product is
    // formed in 64 bits. Total 0 shows an empty bar.
    prgMove->setValue(total > 0 ? static_cast<int>(done * 1000 / total) : 0);
    // After a cancel the summary keeps "Wird abgebrochen …".
    if (!fProgress->stop.load())
        lblSummary->setText(
            tr("Verschoben: %1 von %2 Dateien")
                .arg(Count(static_cast<qlonglong>(done)), Count(static_cast<qlonglong>(total))));
}

void TfrmOrganise::OrganiseClick() {
    // Enter reaches here through click as well; the same conditions as the button apply.
    if (!btnOrganise->isEnabled() || !fJournal)
        return;
    const RCounts counts = CountsOf(fEntries);
    // The confirmation names the count to move and the pattern.
    if (ShowMessage(TMsgKind::Confirmation, TMsgButtons::YesNo,
                    tr("%1 Dateien nach dem Muster „%2“ verschieben?")
                        .arg(Count(counts.toMove), cboPattern->currentText())
                        .toStdString()) != TMsgAnswer::Yes)
        return;
    // what was used is what the next organising offers first
    SetOrganisePattern(cboPattern->currentText().toStdString());
    SetOrganiseWindowsNames(chkWindowsNames->isChecked());

    // A fresh progress per run; the job and the result handler hold their own shared_ptr to it.
    auto progress = std::make_shared<RProgress>();
    fProgress = progress;
    fMoving = true;
    UpdateButtons();
    UpdateProgress();
    fProgressTimer->start();
    // The job gets the journal pointer, not the window.
    TChangeJournal* journal = fJournal;
    TBackgroundJob::Start(
        this,
        [journal, progress, entries = fEntries]() mutable {
            TOrganiser::Move(
                entries, *journal, kJournalKind,
                [progress](std::size_t done, std::size_t total) {
                    progress->done.store(static_cast<std::int64_t>(done));
                    progress->total.store(static_cast<std::int64_t>(total));
                },
                [progress] { return progress->stop.load(); });
            return entries;
        },
        [this, progress](TJobResult<std::vector<ROrganiseEntry>>& result) {
            fProgressTimer->stop();
            fMoving = false;
            fProgress.reset();
            UpdateButtons();
            // Any failed entry turns the box into a warning.
            if (result.Failed())
                ShowMessage(TMsgKind::Error, TMsgButtons::Ok, result.ErrorText());
            else
                ShowMessage(CountsOf(*result.value).failed > 0 ? TMsgKind::Warning
                                                               : TMsgKind::Information,
                            TMsgButtons::Ok,
                            MoveOutcomeText(*result.value, progress->stop.load()).toStdString());
            // the files are where they are now: the preview shows that
            SettingsChanged();
            // Emitted after the outcome box.
            emit Idle();
        });
}

// Sets the flag that Move's stop callback polls; the job's result handler then reports how many
// files were moved and how many stayed.
void TfrmOrganise::CancelClick() {
    if (!fMoving || !fProgress)
        return;
    fProgress->stop.store(true);
    lblSummary->setText(tr("Wird abgebrochen …"));
    UpdateButtons();
}
