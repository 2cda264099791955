/*
 * Finds copies of the same audio files in chosen folders and lets the user move all copies but one
 * per group into the trash. The folder list keeps each path and its subdirectory flag in item
 * data. SearchClick reads them and starts a background job that collects the files, removes
 * repeated paths and runs TDuplicateSearch::Find. Progress goes into shared atomics that a timer
 * reads every 100 ms. The result fills a tree of groups, each with one checked "keep" member.
 * TrashClick moves the unchecked members through the change journal in a second job, and
 * RemoveMoved then removes those rows. fBusy blocks the controls during either job; fSearch being
 * set means the running job is a search.
 */
#include "duplicates_window_unit.h"

#include "afpdecode_unit.h"
#include "afpdecoder_ext_unit.h"
#include "afpstore_unit.h"
#include "backgroundjob_unit.h"
#include "change_journal_unit.h"
#include "duplicates_unit.h"
#include "folderchoice_unit.h"
#include "messagebox_unit.h"
#include "uidialogs_unit.h"
#include "verocantine_glob_unit.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {
constexpr int kDefaultWidth = 1000;
constexpr int kDefaultHeight = 640;
constexpr int kMinimumWidth = 640;
constexpr int kMinimumHeight = 440;
// The step label and bar are refreshed ten times a second from the atomics while a search runs.
constexpr int kProgressIntervalMs = 100;
// The file column starts at this width and stays user-resizable; every other column sizes to its
// contents, except the reasons column.
constexpr int kFileColumnWidth = 320;
// A box lists at most this many files; the rest are counted.
constexpr int kListedFiles = 15;

// The order must match the header labels set in the constructor; colCount is the number of columns
// and bounds the resize loop.
enum TColumn : int {
    colKeep = 0,
    colPlay,
    colFile,
    colFormat,
    colBitrate,
    colLength,
    colMatch,
    colReasons,
    colCount
};

// Where a folder item keeps whether its sub-directories are searched.
constexpr int kSubdirectoriesRole = Qt::UserRole + 1;

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// A count without group separators: the window's language and the system's locale may differ,
// and "1,284" reads as a decimal in German.
QString Count(qlonglong count) {
    return QString::number(count);
}

// Rounds to whole seconds and prints minutes without an hour field: 185.6 gives 186, shown as
// "3:06"; 3725 gives "62:05".
QString LengthText(double seconds) {
    const int whole = static_cast<int>(std::lround(seconds));
    return QString("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QChar('0'));
}

// A bitrate of zero or less leaves the cell empty; an estimated rate gets the "ca." prefix.
QString BitrateText(const RDuplicateMember& member) {
    if (member.bitrate <= 0)
        return {};
    return member.bitrateEstimated
               ? QCoreApplication::translate("TfrmDuplicates", "ca. %1 kbit/s").arg(member.bitrate)
               : QCoreApplication::translate("TfrmDuplicates", "%1 kbit/s").arg(member.bitrate);
}

// What the move into the trash came to.
struct RTrashOutcome {
    // The files actually moved; RemoveMoved uses them to remove their rows from the groups tree.
    QStringList moved;
    std::vector<std::pair<std::string, std::string>> failed; // file, reason
};

// Lists at most kListedFiles failures. Because listed++ is compared before it grows, the 16th
// entry triggers the tail line: with 20 failures, 15 are listed, followed by "… und 5 weitere".
// With exactly 15 failures, no tail line appears.
QString TrashOutcomeText(const RTrashOutcome& outcome) {
    QString text =
        QCoreApplication::translate("TfrmDuplicates", "In den Papierkorb verschoben: %1 Dateien")
            .arg(Count(static_cast<qlonglong>(outcome.moved.size())));
    if (!outcome.failed.empty()) {
        text +=
            "\n\n" + QCoreApplication::translate("TfrmDuplicates", "Nicht verschoben: %1 Dateien")
                         .arg(Count(static_cast<qlonglong>(outcome.failed.size())));
        int listed = 0;
        for (const auto& [file, reason] : outcome.failed) {
            if (listed++ == kListedFiles) {
                text +=
                    "\n" + QCoreApplication::translate("TfrmDuplicates", "… und %1 weitere")
                               .arg(static_cast<qlonglong>(outcome.failed.size()) - kListedFiles);
                break;
            }
            text += "\n" + Q(file) + "\n    " + Q(reason);
        }
    }
    // The undo hint appears only when at least one file was moved.
    if (!outcome.moved.isEmpty())
        text += "\n\n" +
                QCoreApplication::translate("TfrmDuplicates",
                                            "Das Verschieben lässt sich im Änderungsverlauf (Menü "
                                            "„Programm“) rückgängig machen.");
    return text;
}
} // namespace

// The search's progress, written by its thread and read by the window's timer.
struct TfrmDuplicates::RProgress {
    // Atomics because the search job's thread writes these values while the window's timer reads
    // them; the timer only reads them, never changes them.
    std::atomic<int> step{-1}; // -1: collecting the files, else a TDuplicateStep
    std::atomic<std::int64_t> done{0};
    std::atomic<std::int64_t> total{0};
};

TfrmDuplicates::TfrmDuplicates(TChangeJournal* journal, std::shared_ptr<TAFPStore> store,
                               QWidget* parent)
    : TFormHook(parent, Qt::Window), fJournal(journal), fStore(std::move(store)) {
    setObjectName("frmDuplicates");
    setWindowTitle(tr("Doppelte Titel finden"));
    resize(kDefaultWidth, kDefaultHeight);
    setMinimumSize(kMinimumWidth, kMinimumHeight);

    auto* lblFolders = new QLabel(tr("Ordner, in denen gesucht wird:"), this);
    lstFolders = new QListWidget(this);
    lstFolders->setObjectName("lstFolders");
    lstFolders->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lstFolders->setTextElideMode(Qt::ElideMiddle);
    // The folder list is held to six text lines, so the groups tree gets the rest of the height.
    lstFolders->setMaximumHeight(lstFolders->fontMetrics().height() * 6);
    lblFolders->setBuddy(lstFolders);
    btnAddFolder = new QPushButton(tr("Hinzufügen…"), this);
    btnAddFolder->setObjectName("btnAddFolder");
    btnRemoveFolder = new QPushButton(tr("Entfernen"), this);
    btnRemoveFolder->setObjectName("btnRemoveFolder");
    btnWizardSelection = new QPushButton(tr("Auswahl des Assistenten"), this);
    btnWizardSelection->setObjectName("btnWizardSelection");
    btnWizardSelection->setToolTip(
        tr("Die Verzeichnisse übernehmen, die im ersten Schritt des Assistenten gewählt sind"));
    chkSubdirectories = new QCheckBox(tr("Mit Unterverzeichnissen"), this);
    chkSubdirectories->setObjectName("chkSubdirectories");
    // The checkbox state is copied into folders added through SetFolders; wizard folders bring
    // their own flag.
    chkSubdirectories->setChecked(true);
    chkSubdirectories->setToolTip(tr("Gilt für Ordner, die hier hinzugefügt werden"));

    auto* folderButtons = new QVBoxLayout;
    folderButtons->addWidget(btnAddFolder);
    folderButtons->addWidget(btnRemoveFolder);
    folderButtons->addWidget(btnWizardSelection);
    folderButtons->addWidget(chkSubdirectories);
    folderButtons->addStretch(1);
    auto* folders = new QHBoxLayout;
    folders->addWidget(lstFolders, 1);
    folders->addLayout(folderButtons);

    btnSearch = new QPushButton(tr("Suchen"), this);
    btnSearch->setObjectName("btnSearch");
    btnSearch->setDefault(true);
    btnCancel = new QPushButton(tr("Abbrechen"), this);
    btnCancel->setObjectName("btnCancel");
    prgSearch = new QProgressBar(this);
    prgSearch->setObjectName("prgSearch");
    // A range of 0 to 1 at value 0 shows an empty bar while idle; SetBusy(false) restores exactly
    // this.
    prgSearch->setRange(0, 1);
    prgSearch->setValue(0);
    prgSearch->setTextVisible(false);
    lblStep = new QLabel(this);
    lblStep->setObjectName("lblStep");
    lblStep->setMinimumWidth(0);
    auto* search = new QHBoxLayout;
    search->addWidget(btnSearch);
    search->addWidget(btnCancel);
    search->addWidget(prgSearch, 1);
    search->addWidget(lblStep, 1);

    lstGroups = new QTreeWidget(this);
    lstGroups->setObjectName("lstGroups");
    lstGroups->setColumnCount(colCount);
    // the play column holds only its buttons: its name is their tooltip
    lstGroups->setHeaderLabels({tr("Behalten"), QString(), tr("Datei"), tr("Format"), tr("Bitrate"),
                                tr("Länge"), tr("Übereinstimmung"), tr("Gründe")});
    lstGroups->headerItem()->setToolTip(colPlay, tr("Abspielen"));
    lstGroups->setSelectionMode(QAbstractItemView::SingleSelection);
    lstGroups->setTextElideMode(Qt::ElideMiddle);
    lstGroups->header()->setStretchLastSection(false);
    for (int column = 0; column < colCount; ++column)
        lstGroups->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    // The file's name matters most: its column keeps its width at the window's minimum size (the
    // reasons scroll then), and the reasons take what is left.
    lstGroups->header()->setSectionResizeMode(colFile, QHeaderView::Interactive);
    lstGroups->header()->resizeSection(colFile, kFileColumnWidth);
    lstGroups->header()->setSectionResizeMode(colReasons, QHeaderView::Stretch);

    lblSummary = new QLabel(this);
    lblSummary->setObjectName("lblSummary");
    lblSummary->setWordWrap(true);
    btnTrash = new QPushButton(tr("Übrige in den Papierkorb"), this);
    btnTrash->setObjectName("btnTrash");
    btnTrash->setToolTip(
        tr("Jede nicht behaltene Datei jeder Gruppe in den Papierkorb verschieben"));
    btnClose = new QPushButton(tr("Schließen"), this);
    btnClose->setObjectName("btnClose");
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(lblSummary, 1);
    bottom->addWidget(btnTrash);
    bottom->addWidget(btnClose);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblFolders);
    layout->addLayout(folders);
    layout->addLayout(search);
    layout->addWidget(lstGroups, 1);
    layout->addLayout(bottom);

    // The timer only polls fProgress; SetBusy starts and stops it.
    fProgressTimer = new QTimer(this);
    fProgressTimer->setInterval(kProgressIntervalMs);
    connect(fProgressTimer, &QTimer::timeout, this, &TfrmDuplicates::UpdateProgress);

    connect(btnAddFolder, &QPushButton::clicked, this, &TfrmDuplicates::AddFolderClick);
    connect(btnRemoveFolder, &QPushButton::clicked, this, &TfrmDuplicates::RemoveFolderClick);
    connect(btnWizardSelection, &QPushButton::clicked, this,
            &TfrmDuplicates::TakeWizardSelectionClick);
    connect(btnSearch, &QPushButton::clicked, this, &TfrmDuplicates::SearchClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmDuplicates::CancelClick);
    connect(btnTrash, &QPushButton::clicked, this, &TfrmDuplicates::TrashClick);
    // Closing through the button still passes closeEvent, so it is refused while files are being
    // trashed.
    connect(btnClose, &QPushButton::clicked, this, &QWidget::close);
    connect(lstFolders, &QListWidget::itemSelectionChanged, this, &TfrmDuplicates::UpdateButtons);
    // Check marks raise itemChanged; KeepChanged keeps one member per group checked. ShowResult
    // and RemoveMoved block these signals while they rebuild rows.
    connect(lstGroups, &QTreeWidget::itemChanged, this, &TfrmDuplicates::KeepChanged);

    // the wizard's folders are where the user works: a first search covers them
    TakeWizardSelectionClick();
    UpdateButtons();
}

TfrmDuplicates::~TfrmDuplicates() {
    // the search's job ends at its next file; its result finds no window and is dropped
    if (fSearch)
        fSearch->Cancel();
}

void TfrmDuplicates::closeEvent(QCloseEvent* event) {
    // files on their way into the trash: the box with what came of it must still be shown
    if (fBusy && !fSearch) {
        event->ignore();
        return;
    }
    // Closing during a search cancels it and closes the window without waiting.
    if (fSearch)
        fSearch->Cancel();
    TFormHook::closeEvent(event);
}

void TfrmDuplicates::keyPressEvent(QKeyEvent* event) {
    // While a search runs, Escape only cancels it. fSearch stays set until the job's completion
    // callback, so further Escape presses cancel again rather than close.
    if (event->key() == Qt::Key_Escape) {
        if (fSearch)
            CancelClick();
        else
            close();
        return;
    }
    TFormHook::keyPressEvent(event);
}

// Rebuilds the whole list. Every folder, including ones already listed, gets the checkbox's
// current subdirectory flag.
void TfrmDuplicates::SetFolders(const QStringList& folders) {
    lstFolders->clear();
    for (const QString& folder : folders) {
        auto* item = new QListWidgetItem(QDir::toNativeSeparators(folder), lstFolders);
        // UserRole keeps the path as given, while the text shows native separators; Folders, the
        // duplicate check and the search all read UserRole.
        item->setData(Qt::UserRole, folder);
        item->setData(kSubdirectoriesRole, chkSubdirectories->isChecked());
        item->setToolTip(QDir::toNativeSeparators(folder));
    }
    UpdateButtons();
}

QStringList TfrmDuplicates::Folders() const {
    QStringList folders;
    for (int row = 0; row < lstFolders->count(); ++row)
        folders << lstFolders->item(row)->data(Qt::UserRole).toString();
    return folders;
}

void TfrmDuplicates::AddFolderClick() {
    // The dialog opens at the last listed folder, or at the home directory when the list is empty.
    const QString start =
        lstFolders->count() > 0
            ? lstFolders->item(lstFolders->count() - 1)->data(Qt::UserRole).toString()
            : QDir::homePath();
    const QString folder = UiDialogs().ChooseDirectory(this, tr("Ordner wählen"), start);
    // An empty result (dialog cancelled) or a folder already listed changes nothing.
    if (folder.isEmpty() || Folders().contains(folder))
        return;
    SetFolders(Folders() << folder);
}

void TfrmDuplicates::RemoveFolderClick() {
    // Deleting the items also removes them from the list.
    qDeleteAll(lstFolders->selectedItems());
    UpdateButtons();
}

// Appends only wizard folders not already listed, each with the wizard's own subdirectory flag.
// Entries already listed keep theirs.
void TfrmDuplicates::TakeWizardSelectionClick() {
    const QStringList present = Folders();
    for (const RWizardFolder& chosen : WizardFolders()) {
        if (present.contains(chosen.folder))
            continue;
        const QString shown = QDir::toNativeSeparators(chosen.folder);
        auto* item = new QListWidgetItem(shown, lstFolders);
        item->setData(Qt::UserRole, chosen.folder);
        item->setData(kSubdirectoriesRole, chosen.subdirectories);
        item->setToolTip(chosen.subdirectories ? shown
                                               : tr("%1 (ohne Unterverzeichnisse)").arg(shown));
    }
    UpdateButtons();
}

// When busy, the progress timer starts. When idle, the bar goes back to its empty 0..1 state and
// the step text is cleared.
void TfrmDuplicates::SetBusy(bool busy) {
    fBusy = busy;
    prgSearch->setTextVisible(busy);
    if (busy) {
        fProgressTimer->start();
    } else {
        fProgressTimer->stop();
        prgSearch->setRange(0, 1);
        prgSearch->setValue(0);
        lblStep->clear();
    }
    UpdateButtons();
}

void TfrmDuplicates::UpdateButtons() {
    const bool idle = !fBusy;
    btnAddFolder->setEnabled(idle);
    btnRemoveFolder->setEnabled(idle && !lstFolders->selectedItems().isEmpty());
    btnWizardSelection->setEnabled(idle);
    btnSearch->setEnabled(idle && lstFolders->count() > 0);
    // Cancel depends only on a search being active, not on fBusy, so it stays off during the trash
    // job.
    btnCancel->setEnabled(fSearch != nullptr);
    // Trashing needs a journal and at least one group. Without a journal, the tooltip explains why
    // the button stays disabled.
    btnTrash->setEnabled(idle && fJournal != nullptr && GroupCount() > 0);
    if (!fJournal)
        btnTrash->setToolTip(tr("Ohne Änderungsverlauf wird keine Datei verschoben."));
    // The tree is disabled while busy, so keep marks cannot change under a running job.
    lstGroups->setEnabled(idle);
}

void TfrmDuplicates::UpdateProgress() {
    // Only a search has a progress record; during the trash job this returns at once.
    if (!fProgress)
        return;
    const int step = fProgress->step.load();
    const std::int64_t done = fProgress->done.load();
    const std::int64_t total = fProgress->total.load();
    const QString counts =
        tr("%1 von %2 Dateien")
            .arg(Count(static_cast<qlonglong>(done)), Count(static_cast<qlonglong>(total)));
    switch (step) {
    case static_cast<int>(TDuplicateStep::fingerprints):
        lblStep->setText(tr("Fingerabdrücke: %1").arg(counts));
        break;
    case static_cast<int>(TDuplicateStep::comparing):
        lblStep->setText(tr("Vergleichen: %1").arg(counts));
        break;
    case static_cast<int>(TDuplicateStep::ranking):
        lblStep->setText(tr("Tags lesen: %1").arg(counts));
        break;
    // The -1 "collecting" value and any unknown step show a busy bar (range 0..0). The method
    // returns before the numeric range is set.
    default:
        lblStep->setText(tr("Dateien werden gesammelt …"));
        prgSearch->setRange(0, 0);
        return;
    }
    // the bar counts in thousandths: a library's file count may exceed an int
    prgSearch->setRange(0, 1000);
    // For example, 642 done of 1284 gives 642000 / 1284 = 500, a half-full bar. A total of 0 shows
    // an empty bar.
    prgSearch->setValue(total > 0 ? static_cast<int>(done * 1000 / total) : 0);
}

void TfrmDuplicates::SearchClick() {
    if (fBusy || lstFolders->count() == 0)
        return;
    std::vector<std::pair<std::string, bool>> folders;
    for (int row = 0; row < lstFolders->count(); ++row)
        folders.emplace_back(lstFolders->item(row)->data(Qt::UserRole).toString().toStdString(),
                             lstFolders->item(row)->data(kSubdirectoriesRole).toBool());
    // Decoder settings are read here and copied into the job, which builds its own decoder from
    // them.
    const RExtDecoderSettings decoderSettings = ConfiguredExtDecoderSettings();
    // Searcher and progress are shared pointers held both by the window and by the job. The
    // destructor can cancel through fSearch while the job still has its own reference.
    auto searcher = std::make_shared<TDuplicateSearch>();
    auto progress = std::make_shared<RProgress>();
    fSearch = searcher;
    fProgress = progress;
    // Old groups are cleared before going busy, so the trash button is off for the whole search.
    lstGroups->clear();
    lblSummary->clear();
    SetBusy(true);
    // Shows the "collecting" text right away, since step starts at -1.
    UpdateProgress();
    // The store pointer is copied so the job captures no member of the window.
    std::shared_ptr<TAFPStore> store = fStore;
    TBackgroundJob::Start(
        this,
        [searcher, progress, store, folders, decoderSettings] {
            std::vector<std::string> files;
            // Each folder is collected with its own subdirectory flag.
            for (const auto& [folder, subdirectories] : folders) {
                const std::vector<std::string> found =
                    TDuplicateSearch::CollectFiles({folder}, subdirectories);
                files.insert(files.end(), found.begin(), found.end());
            }
            // Sorting and unique drop identical paths, for example when both a folder and its
            // parent are listed with subdirectories.
            std::sort(files.begin(), files.end());
            files.erase(std::unique(files.begin(), files.end()), files.end());
            TAFPDecoder decoder;
            ApplyExtDecoderSettings(decoder, decoderSettings);
            return searcher->Find(
                files, decoder, store.get(),
                [progress](TDuplicateStep step, std::int64_t done, std::int64_t total) {
                    progress->step.store(static_cast<int>(step));
                    progress->done.store(done);
                    progress->total.store(total);
                });
        },
        [this](TJobResult<RDuplicateResult>& result) {
            // fSearch is reset before SetBusy(false), so UpdateButtons disables Cancel. Idle is
            // emitted on every outcome: error, cancellation or result.
            fSearch.reset();
            fProgress.reset();
            SetBusy(false);
            if (result.Failed()) {
                ShowMessage(TMsgKind::Error, TMsgButtons::Ok, result.ErrorText());
            } else if (result.value->cancelled) {
                lblSummary->setText(tr("Die Suche wurde abgebrochen."));
            } else {
                ShowResult(*result.value);
            }
            emit Idle();
        });
}

// Only asks the search to stop; fSearch is reset only when the job's callback comes. Until then,
// the button is disabled here by hand.
void TfrmDuplicates::CancelClick() {
    if (!fSearch)
        return;
    fSearch->Cancel();
    btnCancel->setEnabled(false);
    lblStep->setText(tr("Wird abgebrochen …"));
}

void TfrmDuplicates::ShowResult(const RDuplicateResult& result) {
    // Blocks itemChanged, so setting the initial check marks does not run KeepChanged.
    const QSignalBlocker blocker(lstGroups);
    lstGroups->clear();
    const QStringList folders = Folders();
    int number = 0;
    for (const RDuplicateGroup& group : result.groups) {
        auto* groupItem = new QTreeWidgetItem(lstGroups);
        ++number;
        groupItem->setText(0, tr("Gruppe %1: %2 Dateien")
                                  .arg(number)
                                  .arg(static_cast<qlonglong>(group.members.size())));
        groupItem->setFirstColumnSpanned(true);
        // Group rows are enabled but not selectable or checkable, and their title spans all
        // columns.
        groupItem->setFlags(Qt::ItemIsEnabled);
        bool first = true;
        for (const RDuplicateMember& member : group.members) {
            auto* item = new QTreeWidgetItem(groupItem);
            const QString file = Q(member.file);
            // The full path stays in the file column's UserRole; MemberFile, FilesToTrash and
            // RemoveMoved read it, not the shown text.
            item->setData(colFile, Qt::UserRole, file);
            item->setToolTip(colKeep, tr("Behalten"));
            // the engine ranks the best copy first: it is the one suggested to keep
            item->setCheckState(colKeep, first ? Qt::Checked : Qt::Unchecked);
            first = false;
            // The shown text comes from ShownPath with the searched folders; the tooltip keeps the
            // full native path.
            item->setText(colFile, QDir::toNativeSeparators(ShownPath(file, folders)));
            item->setToolTip(colFile, QDir::toNativeSeparators(file));
            item->setText(colFormat, Q(member.format));
            item->setText(colBitrate, BitrateText(member));
            item->setTextAlignment(colBitrate, Qt::AlignRight | Qt::AlignVCenter);
            item->setText(colLength, LengthText(member.seconds));
            item->setTextAlignment(colLength, Qt::AlignRight | Qt::AlignVCenter);
            item->setText(colMatch, tr("%1 %").arg(member.match));
            item->setTextAlignment(colMatch, Qt::AlignRight | Qt::AlignVCenter);
            QStringList reasons;
            for (const std::string& reason : member.reasons)
                reasons << Q(reason);
            item->setText(colReasons, reasons.join("; "));
            item->setToolTip(colReasons, reasons.join("\n"));
        }
        groupItem->setExpanded(true);
    }
    // The play buttons once the rows stand; each finds its row again by its file.
    for (int g = 0; g < lstGroups->topLevelItemCount(); ++g) {
        QTreeWidgetItem* groupItem = lstGroups->topLevelItem(g);
        for (int m = 0; m < groupItem->childCount(); ++m) {
            auto* play = new QToolButton(lstGroups);
            play->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
            play->setToolTip(tr("Mit dem Abspielprogramm des Systems öffnen"));
            play->setAutoRaise(true);
            QTreeWidgetItem* item = groupItem->child(m);
            // The lambda holds the item, not its indices, and looks up its position when clicked.
            // RemoveMoved can delete rows before it, which shifts the indices.
            connect(play, &QToolButton::clicked, this, [this, item] {
                QTreeWidgetItem* parent = item->parent();
                // A button whose item has left its group does nothing.
                if (parent)
                    PlayMember(lstGroups->indexOfTopLevelItem(parent), parent->indexOfChild(item));
            });
            lstGroups->setItemWidget(item, colPlay, play);
        }
    }
    // result.files is the number of files searched, not only those in groups.
    QString summary = tr("Durchsuchte Dateien: %1, Gruppen von Kopien: %2")
                          .arg(Count(static_cast<qlonglong>(result.files)),
                               Count(static_cast<qlonglong>(result.groups.size())));
    if (!result.failures.empty()) {
        summary +=
            ", " +
            tr("ohne Fingerabdruck: %1").arg(Count(static_cast<qlonglong>(result.failures.size())));
        QString failures;
        int listed = 0;
        for (const RDuplicateFailure& failure : result.failures) {
            // The tooltip lists at most 15 failures, with no count of the rest. Its full number is
            // already in the summary text.
            if (listed++ == kListedFiles)
                break;
            failures +=
                (failures.isEmpty() ? "" : "\n") + Q(failure.file) + ": " + Q(failure.reason);
        }
        lblSummary->setToolTip(failures);
    } else {
        lblSummary->setToolTip({});
    }
    lblSummary->setText(summary);
    UpdateButtons();
}

int TfrmDuplicates::GroupCount() const {
    return lstGroups->topLevelItemCount();
}

int TfrmDuplicates::MemberCount(int group) const {
    // An out-of-range group has no item, so it counts 0 members.
    QTreeWidgetItem* item = lstGroups->topLevelItem(group);
    return item ? item->childCount() : 0;
}

QTreeWidgetItem* TfrmDuplicates::MemberItem(int group, int member) const {
    QTreeWidgetItem* item = lstGroups->topLevelItem(group);
    return item ? item->child(member) : nullptr;
}

// Gives an empty string when the group or member does not exist; PlayMember relies on this.
QString TfrmDuplicates::MemberFile(int group, int member) const {
    QTreeWidgetItem* item = MemberItem(group, member);
    return item ? item->data(colFile, Qt::UserRole).toString() : QString();
}

// Index of the first checked member, or -1 when none is checked or the group does not exist.
int TfrmDuplicates::Kept(int group) const {
    for (int member = 0; member < MemberCount(group); ++member)
        if (MemberItem(group, member)->checkState(colKeep) == Qt::Checked)
            return member;
    return -1;
}

void TfrmDuplicates::SetKept(int group, int member) {
    // Signals are not blocked here, so KeepChanged unchecks the group's other members.
    if (QTreeWidgetItem* item = MemberItem(group, member))
        item->setCheckState(colKeep, Qt::Checked);
}

void TfrmDuplicates::KeepChanged(QTreeWidgetItem* item, int column) {
    QTreeWidgetItem* group = item->parent();
    // Only keep-column changes on member rows count. fUpdatingKeep stops the setCheckState calls
    // below from entering again through itemChanged.
    if (column != colKeep || !group || fUpdatingKeep)
        return;
    // One file of each group is kept, always: checking one unchecks the others, and the kept one
    // cannot be unchecked (another is chosen by checking it).
    fUpdatingKeep = true;
    if (item->checkState(colKeep) == Qt::Checked) {
        for (int member = 0; member < group->childCount(); ++member)
            if (group->child(member) != item)
                group->child(member)->setCheckState(colKeep, Qt::Unchecked);
    } else {
        item->setCheckState(colKeep, Qt::Checked);
    }
    fUpdatingKeep = false;
}

// Every unchecked member of every group, in tree order.
QStringList TfrmDuplicates::FilesToTrash() const {
    QStringList files;
    for (int group = 0; group < GroupCount(); ++group)
        for (int member = 0; member < MemberCount(group); ++member)
            if (MemberItem(group, member)->checkState(colKeep) != Qt::Checked)
                files << MemberFile(group, member);
    return files;
}

void TfrmDuplicates::PlayMember(int group, int member) {
    const QString file = MemberFile(group, member);
    if (file.isEmpty())
        return;
    QString error;
    // Opens the file's URL with the system's handler; a failure shows the error text as a warning.
    if (!UiDialogs().OpenUrl(QUrl::fromLocalFile(file), error))
        ShowMessage(TMsgKind::Warning, TMsgButtons::Ok,
                    tr("%1 lässt sich nicht abspielen: %2")
                        .arg(QDir::toNativeSeparators(file), error)
                        .toStdString());
}

void TfrmDuplicates::TrashClick() {
    // Without a journal nothing is moved, so every move can be undone from the history.
    if (fBusy || !fJournal)
        return;
    const QStringList files = FilesToTrash();
    if (files.isEmpty())
        return;
    if (ShowMessage(TMsgKind::Confirmation, TMsgButtons::YesNo,
                    tr("%1 Dateien in den Papierkorb verschieben? Von jeder Gruppe bleibt die "
                       "markierte Datei.")
                        .arg(Count(static_cast<qlonglong>(files.size())))
                        .toStdString()) != TMsgAnswer::Yes)
        return;
    SetBusy(true);
    // No counts exist for this job: the bar runs as busy, and the timer is stopped.
    prgSearch->setRange(0, 0);
    lblStep->setText(tr("Dateien werden in den Papierkorb verschoben …"));
    fProgressTimer->stop();
    // The journal pointer is copied so the job does not read the window.
    TChangeJournal* journal = fJournal;
    TBackgroundJob::Start(
        this,
        [journal, files] {
            RTrashOutcome outcome;
            // one action: the history window undoes the whole clean-up at once
            TJournalActionScope action(journal, "duplicates");
            for (const QString& file : files) {
                // Each file is tried on its own: a journal error is recorded, and the remaining
                // files are still moved.
                try {
                    journal->MoveToTrash(file.toStdString());
                    outcome.moved << file;
                } catch (const EChangeJournalError& error) {
                    outcome.failed.emplace_back(file.toStdString(), error.what());
                }
            }
            return outcome;
        },
        [this](TJobResult<RTrashOutcome>& result) {
            SetBusy(false);
            if (result.Failed()) {
                ShowMessage(TMsgKind::Error, TMsgButtons::Ok, result.ErrorText());
            } else {
                // Moved rows are removed before the box is shown, so the tree already matches the
                // disk while the box is open.
                RemoveMoved(result.value->moved);
                ShowMessage(result.value->failed.empty() ? TMsgKind::Information
                                                         : TMsgKind::Warning,
                            TMsgButtons::Ok, TrashOutcomeText(*result.value).toStdString());
            }
            emit Idle();
        });
}

// Goes backwards over groups and members, so taking an item does not shift indices still to be
// visited.
void TfrmDuplicates::RemoveMoved(const QStringList& moved) {
    const QSignalBlocker blocker(lstGroups);
    for (int group = GroupCount() - 1; group >= 0; --group) {
        QTreeWidgetItem* groupItem = lstGroups->topLevelItem(group);
        for (int member = groupItem->childCount() - 1; member >= 0; --member)
            if (moved.contains(groupItem->child(member)->data(colFile, Qt::UserRole).toString()))
                delete groupItem->takeChild(member);
        // A group with fewer than two files left has no copies anymore and is removed. For
        // example, a group of 3 with 2 moved leaves 1 file, so the group goes.
        if (groupItem->childCount() < 2)
            delete lstGroups->takeTopLevelItem(group);
    }
    // When no group is left, the trash button is disabled.
    UpdateButtons();
}
