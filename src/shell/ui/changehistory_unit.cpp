/*
 * Shows the change journal as two linked lists, one of actions and one of the chosen action's
 * files with their before and after field values, and lets the user undo a whole action or
 * selected files, or clear the journal. Every journal call runs as a TBackgroundJob and reports
 * back on the user-interface thread. A busy counter (SetBusy) disables the buttons while any job
 * is running, and read counters drop answers that a later request has made stale. Undoing goes
 * through UndoJournalAction: a check run, a confirmation, then the real undo, and finally a
 * summary built by UndoOutcomeText. The free functions take the journal by reference, and it must
 * outlive the jobs they start.
 */
#include "changehistory_unit.h"

#include "backgroundjob_unit.h"
#include "change_journal_unit.h"
#include "language_unit.h"
#include "messagebox_unit.h"
#include "tag_fields_unit.h"
#include "verocantine_glob_unit.h"

#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>

namespace {
// The default and minimum sizes of the history window, plus the starting width of the Vorher and
// Nachher columns.
constexpr int kDefaultWidth = 900;
constexpr int kDefaultHeight = 600;
constexpr int kMinimumWidth = 560;
constexpr int kMinimumHeight = 380;
constexpr int kValueWidth = 170;
// A box lists at most this many files; the rest are counted.
constexpr int kListedFiles = 15;

// Short helper that turns the journal's std::string texts into Qt strings.
QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// The kind of an action in words.
QString KindText(const RJournalAction& action) {
    const std::string& kind = action.kind;
    // An undo that names the action it reversed shows its number, for example "Rückgängig gemacht:
    // Aktion 7"; with undoes 0 or less the number is left out.
    if (kind == "undo")
        return action.undoes > 0
                   ? QCoreApplication::translate("TfrmChangeHistory",
                                                 "Rückgängig gemacht: Aktion %1")
                         .arg(action.undoes)
                   : QCoreApplication::translate("TfrmChangeHistory", "Rückgängig gemacht");
    if (kind == "accept")
        return QCoreApplication::translate("TfrmChangeHistory", "Übernehmen");
    if (kind == "accept all")
        return QCoreApplication::translate("TfrmChangeHistory", "Alle Übernehmen");
    if (kind == "editor")
        return QCoreApplication::translate("TfrmChangeHistory", "Tag-Editor");
    if (kind == "save")
        return QCoreApplication::translate("TfrmChangeHistory", "Speichern");
    if (kind == "identify --accept-all")
        return QCoreApplication::translate("TfrmChangeHistory", "Alle Übernehmen (Kommandozeile)");
    if (kind == "duplicates")
        return QCoreApplication::translate("TfrmChangeHistory",
                                           "Doppelte Titel: Übrige in den Papierkorb");
    if (kind == "duplicates --keep-best")
        return QCoreApplication::translate("TfrmChangeHistory",
                                           "Doppelte Titel: Übrige verschoben (Kommandozeile)");
    if (kind == "move")
        return QCoreApplication::translate("TfrmChangeHistory", "Verschieben");
    if (kind == "tags --set")
        return QCoreApplication::translate("TfrmChangeHistory", "Tags setzen (Kommandozeile)");
    if (kind == "tags --from-path")
        return QCoreApplication::translate("TfrmChangeHistory",
                                           "Tags aus dem Dateipfad (Kommandozeile)");
    if (kind == "organise")
        return QCoreApplication::translate("TfrmChangeHistory",
                                           "Dateien nach Tags geordnet (Kommandozeile)");
    if (kind == "organise window")
        return QCoreApplication::translate("TfrmChangeHistory", "Dateien nach Tags geordnet");
    // Kinds that are not listed show their raw text, so new kinds still appear in the list.
    return Q(kind);
}

// A field of the tag model in the words of the tag editor; the ID3v1 tag's fields are marked.
QString FieldText(const std::string& name) {
    constexpr std::string_view kSimplePrefix = "ID3v1 ";
    // This is a starts-with test. For example, "ID3v1 Title" becomes "ID3v1: " followed by the
    // label of "Title", which is resolved through the same function.
    if (name.rfind(kSimplePrefix, 0) == 0)
        return "ID3v1: " + FieldText(name.substr(kSimplePrefix.size()));
    if (const RTagFieldInfo* field = TagFieldNamed(name))
        return Q(TagFieldLabel(field->field));
    // Names that are not known as tag fields appear unchanged.
    return Q(name);
}

QString TimeText(std::int64_t seconds) {
    // The journal stores times as seconds since the Unix epoch.
    return DateTimeText(QDateTime::fromSecsSinceEpoch(seconds), false);
}

// In a check run, a file counts as restorable when it has no reason attached; after a real undo,
// the restored flag decides. For example, for three files (restored; reason "changed"; neither), a
// real run counts 1 and a check run counts 2.
int CountRestorable(const std::vector<RUndoFile>& files, bool dryRun) {
    return static_cast<int>(std::count_if(files.begin(), files.end(), [dryRun](const RUndoFile& f) {
        return dryRun ? f.reason.empty() : f.restored;
    }));
}

// Refused means not restored and with a reason; files with neither count as neither restorable nor
// refused after a real undo.
int CountRefused(const std::vector<RUndoFile>& files) {
    return static_cast<int>(std::count_if(files.begin(), files.end(), [](const RUndoFile& f) {
        return !f.restored && !f.reason.empty();
    }));
}

// Which files were left alone and why, at most kListedFiles of them.
QString RefusalList(const std::vector<RUndoFile>& files) {
    QString text;
    int listed = 0;
    int more = 0;
    for (const RUndoFile& file : files) {
        if (file.restored || file.reason.empty())
            continue;
        // Once 15 files are listed, the rest are only counted; for example, 20 refusals list 15
        // files and end with "… und 5 weitere".
        if (listed == kListedFiles) {
            ++more;
            continue;
        }
        ++listed;
        // Each entry is the path followed by its reason, indented on the next line.
        text += "\n" + Q(file.path) + "\n    " + Q(file.reason);
    }
    if (more > 0)
        text +=
            "\n" + QCoreApplication::translate("TfrmChangeHistory", "… und %1 weitere").arg(more);
    return text;
}

// Qt keeps a stack of override cursors, so every true must be matched by a false, or the busy
// cursor stays.
void SetBusyCursor(bool busy) {
    if (busy)
        QApplication::setOverrideCursor(Qt::BusyCursor);
    else
        QApplication::restoreOverrideCursor();
}
} // namespace

// Gives the count of restorable or restored files and, when some were refused, their count and the
// list from RefusalList.
QString UndoOutcomeText(const std::vector<RUndoFile>& files, bool dryRun) {
    const int restorable = CountRestorable(files, dryRun);
    const int refused = CountRefused(files);
    QString text =
        dryRun ? QCoreApplication::translate("TfrmChangeHistory", "Wiederherstellbare Dateien: %1")
                     .arg(restorable)
               : QCoreApplication::translate("TfrmChangeHistory", "Wiederhergestellte Dateien: %1")
                     .arg(restorable);
    if (refused > 0)
        text += "\n\n" +
                QCoreApplication::translate(
                    "TfrmChangeHistory",
                    "Unverändert gelassene Dateien (seit der Änderung anders geändert oder nicht "
                    "lesbar): %1")
                    .arg(refused) +
                RefusalList(files);
    return text;
}

// Runs in two stages on worker threads. First a call with true (read as a check run) reports what
// can be restored. The user confirms, and then the real undo follows. An empty fileIds is what
// UndoActionClick passes for the whole action. finished runs once on each path, with true only
// when at least one file was restored, as long as owner still exists.
void UndoJournalAction(QWidget* owner, TChangeJournal& journal, std::int64_t action,
                       const std::vector<std::int64_t>& fileIds,
                       std::function<void(bool undone)> finished) {
    // The jobs capture a pointer to the journal, so the journal must outlive both jobs.
    TChangeJournal* journalPointer = &journal;
    SetBusyCursor(true);
    TBackgroundJob::Start(
        owner,
        [journalPointer, action, fileIds] { return journalPointer->Undo(action, true, fileIds); },
        [owner, journalPointer, action, fileIds,
         finished](TJobResult<std::vector<RUndoFile>>& check) {
            SetBusyCursor(false);
            if (check.Failed()) {
                ShowMessage(TMsgKind::Error, TMsgButtons::Ok, check.ErrorText());
                finished(false);
                return;
            }
            const std::vector<RUndoFile>& files = *check.value;
            const int restorable = CountRestorable(files, true);
            // When nothing can be restored, no question is asked; the refusal list is appended
            // only when there are refusals to explain.
            if (restorable == 0) {
                ShowMessage(
                    TMsgKind::Warning, TMsgButtons::Ok,
                    (QCoreApplication::translate("TfrmChangeHistory",
                                                 "Keine Datei kann wiederhergestellt werden.") +
                     (CountRefused(files) > 0 ? "\n\n" + UndoOutcomeText(files, true) : QString()))
                        .toStdString());
                finished(false);
                return;
            }
            // The question is worded after the check: with refusals it asks about the remaining
            // files, and otherwise it asks to undo the changes.
            const QString question =
                CountRefused(files) > 0
                    ? UndoOutcomeText(files, true) + "\n\n" +
                          QCoreApplication::translate("TfrmChangeHistory",
                                                      "Die übrigen Dateien wiederherstellen?")
                    : QCoreApplication::translate("TfrmChangeHistory",
                                                  "Die Änderungen rückgängig machen?") +
                          "\n\n" + UndoOutcomeText(files, true);
            if (ShowMessage(TMsgKind::Confirmation, TMsgButtons::YesNo, question.toStdString()) !=
                TMsgAnswer::Yes) {
                finished(false);
                return;
            }
            // The undo checks every file again: one changed since the check stays alone too.
            SetBusyCursor(true);
            // The second job is started from inside the first one's done, so it runs only after a
            // confirmed check.
            TBackgroundJob::Start(
                owner,
                [journalPointer, action, ids = fileIds] {
                    return journalPointer->Undo(action, false, ids);
                },
                [finished](TJobResult<std::vector<RUndoFile>>& result) {
                    SetBusyCursor(false);
                    if (result.Failed()) {
                        ShowMessage(TMsgKind::Error, TMsgButtons::Ok, result.ErrorText());
                        finished(false);
                        return;
                    }
                    const std::vector<RUndoFile>& done = *result.value;
                    ShowMessage(CountRefused(done) > 0 ? TMsgKind::Warning : TMsgKind::Information,
                                TMsgButtons::Ok, UndoOutcomeText(done, false).toStdString());
                    // A real undo in which every file was refused reports false, even though the
                    // journal call itself succeeded.
                    finished(CountRestorable(done, false) > 0);
                });
        });
}

// Prunes the journal to the configured maximum age in the background; the result, failed or not,
// is dropped and nothing is shown.
void RemoveOldJournalRecords(QObject* owner, TChangeJournal& journal) {
    TChangeJournal* journalPointer = &journal;
    const std::int32_t days = JournalMaxAgeDays();
    TBackgroundJob::Start(
        owner, [journalPointer, days] { ApplyJournalMaxAge(*journalPointer, days); },
        [](TJobResult<void>&) {});
}

void ClearJournal(QWidget* owner, TChangeJournal& journal, std::function<void(bool)> finished) {
    // The confirmation comes before any work; a refusal calls finished(false) at once on this
    // thread.
    if (ShowMessage(TMsgKind::Confirmation, TMsgButtons::YesNo,
                    QCoreApplication::translate(
                        "TfrmChangeHistory",
                        "Den ganzen Änderungsverlauf löschen? Danach kann keine der bisherigen "
                        "Änderungen mehr rückgängig gemacht werden.")
                        .toStdString()) != TMsgAnswer::Yes) {
        finished(false);
        return;
    }
    TChangeJournal* journalPointer = &journal;
    SetBusyCursor(true);
    TBackgroundJob::Start(
        owner, [journalPointer] { journalPointer->Clear(); },
        [finished](TJobResult<void>& result) {
            SetBusyCursor(false);
            if (result.Failed())
                ShowMessage(TMsgKind::Error, TMsgButtons::Ok, result.ErrorText());
            // finished gets true only when Clear returned without throwing.
            finished(!result.Failed());
        });
}

// The window is built with its own layout, then filled by Reload; the file list follows from the
// action selection.
TfrmChangeHistory::TfrmChangeHistory(TChangeJournal& journal, QWidget* parent)
    : TFormHook(parent, Qt::Window), fJournal(journal) {
    setObjectName("frmChangeHistory");
    setWindowTitle(tr("Änderungsverlauf"));
    resize(kDefaultWidth, kDefaultHeight);
    setMinimumSize(kMinimumWidth, kMinimumHeight);

    lstActions = new QTreeWidget(this);
    lstActions->setObjectName("lstActions");
    lstActions->setRootIsDecorated(false);
    lstActions->setUniformRowHeights(true);
    lstActions->setSelectionMode(QAbstractItemView::SingleSelection);
    lstActions->setHeaderLabels(
        {tr("Nr."), tr("Zeit"), tr("Aktion"), tr("Dateien"), tr("Zustand")});
    lstActions->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    lstActions->header()->setStretchLastSection(true);

    auto* filesPanel = new QWidget(this);
    lblFiles = new QLabel(tr("Dateien der gewählten Aktion:"), filesPanel);
    lblFiles->setObjectName("lblFiles");
    lstFiles = new QTreeWidget(filesPanel);
    lstFiles->setObjectName("lstFiles");
    lstFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lstFiles->setUniformRowHeights(true);
    lstFiles->setHeaderLabels({tr("Datei / Feld"), tr("Vorher"), tr("Nachher")});
    // the file's name stays in sight: its folder is elided, the whole path is the tooltip
    lstFiles->setTextElideMode(Qt::ElideMiddle);
    // The path column takes the spare width, while the two value columns keep kValueWidth until
    // the user resizes them.
    lstFiles->header()->setStretchLastSection(false);
    lstFiles->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    lstFiles->header()->setSectionResizeMode(1, QHeaderView::Interactive);
    lstFiles->header()->setSectionResizeMode(2, QHeaderView::Interactive);
    lstFiles->header()->resizeSection(1, kValueWidth);
    lstFiles->header()->resizeSection(2, kValueWidth);
    lblFiles->setBuddy(lstFiles);
    auto* filesLayout = new QVBoxLayout(filesPanel);
    filesLayout->setContentsMargins(0, 0, 0, 0);
    filesLayout->addWidget(lblFiles);
    filesLayout->addWidget(lstFiles, 1);

    splitter = new QSplitter(Qt::Vertical, this);
    splitter->setObjectName("splitter");
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(lstActions);
    splitter->addWidget(filesPanel);
    // The file list gets three fifths of the height, the action list two fifths.
    splitter->setStretchFactor(0, 2);
    splitter->setStretchFactor(1, 3);

    lblBusy = new QLabel(this);
    lblBusy->setObjectName("lblBusy");
    prgBusy = new QProgressBar(this);
    prgBusy->setObjectName("prgBusy");
    prgBusy->setRange(0, 0); // the journal tells no progress: a running bar
    prgBusy->setTextVisible(false);
    prgBusy->setMaximumWidth(160);
    prgBusy->hide();

    btnUndoAction = new QPushButton(tr("Rückgängig"), this);
    btnUndoAction->setObjectName("btnUndoAction");
    btnUndoAction->setToolTip(tr("Alle Dateien der gewählten Aktion wiederherstellen"));
    btnUndoFiles = new QPushButton(tr("Gewählte Dateien rückgängig"), this);
    btnUndoFiles->setObjectName("btnUndoFiles");
    btnClear = new QPushButton(tr("Verlauf leeren"), this);
    btnClear->setObjectName("btnClear");
    btnClose = new QPushButton(tr("Schließen"), this);
    btnClose->setObjectName("btnClose");

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnUndoAction);
    buttons->addWidget(btnUndoFiles);
    buttons->addWidget(prgBusy);
    buttons->addWidget(lblBusy, 1);
    buttons->addWidget(btnClear);
    buttons->addWidget(btnClose);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(splitter, 1);
    layout->addLayout(buttons);

    setTabOrder(lstActions, lstFiles);
    setTabOrder(lstFiles, btnUndoAction);
    setTabOrder(btnUndoAction, btnUndoFiles);
    setTabOrder(btnUndoFiles, btnClear);
    setTabOrder(btnClear, btnClose);

    // Changing the action reloads the file list; the buttons depend on both lists.
    connect(lstActions, &QTreeWidget::itemSelectionChanged, this, [this] {
        LoadFiles();
        UpdateButtons();
    });
    connect(lstFiles, &QTreeWidget::itemSelectionChanged, this, &TfrmChangeHistory::UpdateButtons);
    connect(btnUndoAction, &QPushButton::clicked, this, &TfrmChangeHistory::UndoActionClick);
    connect(btnUndoFiles, &QPushButton::clicked, this, &TfrmChangeHistory::UndoFilesClick);
    connect(btnClear, &QPushButton::clicked, this, &TfrmChangeHistory::ClearClick);
    connect(btnClose, &QPushButton::clicked, this, &QWidget::close);

    UpdateButtons();
    Reload();
}

bool TfrmChangeHistory::event(QEvent* event) {
    // Reactivating the window rereads the journal, so changes made elsewhere show up; this is
    // skipped while a job runs, so the busy count and lists are not disturbed.
    if (event->type() == QEvent::WindowActivate && isVisible() && !Busy())
        Reload();
    return TFormHook::event(event);
}

// Escape closes the window instead of being passed to the base class.
void TfrmChangeHistory::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    TFormHook::keyPressEvent(event);
}

std::int64_t TfrmChangeHistory::SelectedAction() const {
    const QList<QTreeWidgetItem*> selected = lstActions->selectedItems();
    // 0 stands for no selection; the action's id is kept in column 0 under Qt::UserRole.
    return selected.isEmpty() ? 0 : selected.front()->data(0, Qt::UserRole).toLongLong();
}

// Makes the action with the given id current; if there is no such row, the selection stays
// unchanged.
void TfrmChangeHistory::SelectAction(std::int64_t action) {
    for (int row = 0; row < lstActions->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = lstActions->topLevelItem(row);
        if (item->data(0, Qt::UserRole).toLongLong() == action) {
            lstActions->setCurrentItem(item);
            return;
        }
    }
}

void TfrmChangeHistory::SetBusy(bool busy) {
    // A counter rather than a flag: overlapping jobs, such as Reload and LoadFiles, raise it to 2,
    // and the bar stays until both have ended. Each SetBusy(true) needs exactly one
    // SetBusy(false).
    fBusy += busy ? 1 : -1;
    prgBusy->setVisible(fBusy > 0);
    lblBusy->setText(fBusy > 0 ? tr("Der Änderungsverlauf arbeitet …") : QString());
    UpdateButtons();
    // Idle is emitted each time the count returns to zero.
    if (fBusy == 0)
        emit Idle();
}

void TfrmChangeHistory::UpdateButtons() {
    const bool idle = fBusy == 0;
    bool undoable = false;
    for (QTreeWidgetItem* item : lstActions->selectedItems())
        undoable = !item->data(1, Qt::UserRole).toBool();
    btnUndoAction->setEnabled(idle && undoable);
    bool fileSelected = false;
    for (QTreeWidgetItem* item : lstFiles->selectedItems())
        fileSelected = fileSelected || !item->data(0, Qt::UserRole).isNull() ||
                       (item->parent() && !item->parent()->data(0, Qt::UserRole).isNull());
    btnUndoFiles->setEnabled(idle && undoable && fileSelected);
    // Clearing needs at least one action in the list.
    btnClear->setEnabled(idle && lstActions->topLevelItemCount() > 0);
}

void TfrmChangeHistory::Reload() {
    const std::int64_t keep = SelectedAction();
    // Each reload gets a new number; an answer that arrives after a later Reload has started is
    // discarded.
    const int read = ++fActionsRead;
    SetBusy(true);
    TChangeJournal* journal = &fJournal;
    TBackgroundJob::Start(
        this, [journal] { return journal->Actions(); },
        [this, read, keep](TJobResult<std::vector<RJournalAction>>& result) {
            // SetBusy(false) runs before the staleness check, so a discarded answer still balances
            // the busy count.
            SetBusy(false);
            if (read != fActionsRead)
                return;
            if (result.Failed()) {
                ShowMessage(TMsgKind::Error, TMsgButtons::Ok, result.ErrorText());
                return;
            }
            // The blocker stops clear and setCurrentItem from firing itemSelectionChanged, so
            // LoadFiles runs once, explicitly, after the rebuild.
            const QSignalBlocker blocker(lstActions);
            lstActions->clear();
            for (const RJournalAction& action : *result.value) {
                auto* item = new QTreeWidgetItem(lstActions);
                item->setText(0, QString::number(action.id));
                item->setTextAlignment(0, Qt::AlignRight | Qt::AlignVCenter);
                item->setText(1, TimeText(action.time));
                item->setText(2, KindText(action));
                item->setText(3, ProgramLocale().toString(static_cast<qlonglong>(action.files)));
                item->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
                item->setText(4, action.undone ? tr("rückgängig gemacht") : QString());
                // The id and the undone flag are stored with the row for SelectedAction,
                // SelectAction and UpdateButtons.
                item->setData(0, Qt::UserRole, static_cast<qlonglong>(action.id));
                item->setData(1, Qt::UserRole, action.undone);
                // Undone actions are drawn in the disabled text colour in every column.
                if (action.undone)
                    for (int column = 0; column < lstActions->columnCount(); ++column)
                        item->setForeground(column,
                                            palette().brush(QPalette::Disabled, QPalette::Text));
            }
            QTreeWidgetItem* current = nullptr;
            // The previously selected action is kept if it is still listed; otherwise the first
            // row becomes current, and an empty list selects nothing.
            for (int row = 0; row < lstActions->topLevelItemCount() && keep != 0; ++row)
                if (lstActions->topLevelItem(row)->data(0, Qt::UserRole).toLongLong() == keep)
                    current = lstActions->topLevelItem(row);
            if (!current && lstActions->topLevelItemCount() > 0)
                current = lstActions->topLevelItem(0);
            if (current)
                lstActions->setCurrentItem(current);
            LoadFiles();
            UpdateButtons();
        });
}

void TfrmChangeHistory::LoadFiles() {
    lstFiles->clear();
    const std::int64_t action = SelectedAction();
    // The counter is raised even when nothing is selected, so an older answer still on its way
    // cannot fill the list that was just cleared.
    const int read = ++fFilesRead;
    if (action == 0)
        return;
    SetBusy(true);
    TChangeJournal* journal = &fJournal;
    TBackgroundJob::Start(
        this, [journal, action] { return journal->Files(action); },
        [this, read](TJobResult<std::vector<RJournalFile>>& result) {
            SetBusy(false);
            if (read != fFilesRead)
                return;
            if (result.Failed()) {
                ShowMessage(TMsgKind::Error, TMsgButtons::Ok, result.ErrorText());
                return;
            }
            for (const RJournalFile& file : *result.value) {
                auto* item = new QTreeWidgetItem(lstFiles);
                item->setText(0, Q(file.path));
                item->setToolTip(0, Q(file.path));
                // File rows carry the file id in column 0 under Qt::UserRole; field rows carry
                // none and map to their parent in UndoFilesClick.
                item->setData(0, Qt::UserRole, static_cast<qlonglong>(file.id));
                if (file.undone)
                    item->setText(1, tr("rückgängig gemacht"));
                for (const RJournalField& field : file.fields) {
                    auto* child = new QTreeWidgetItem(item);
                    child->setText(0, FieldText(field.name));
                    child->setText(1, Q(field.before));
                    child->setText(2, Q(field.after));
                    child->setToolTip(1, Q(field.before));
                    child->setToolTip(2, Q(field.after));
                }
                // Expanded so that every changed field is visible without clicking.
                item->setExpanded(true);
            }
            UpdateButtons();
        });
}

void TfrmChangeHistory::UndoActionClick() {
    const std::int64_t action = SelectedAction();
    // Ignored while any job runs, so two undos or an undo and a reload never overlap.
    if (action == 0 || Busy())
        return;
    SetBusy(true);
    // The page stays busy across both undo stages; afterwards, whatever the outcome, the list is
    // reread to show the new undone states.
    UndoJournalAction(this, fJournal, action, {}, [this](bool) {
        SetBusy(false);
        Reload();
    });
}

void TfrmChangeHistory::UndoFilesClick() {
    const std::int64_t action = SelectedAction();
    if (action == 0 || Busy())
        return;
    std::vector<std::int64_t> ids;
    for (QTreeWidgetItem* item : lstFiles->selectedItems()) {
        // A field row stands for its file, and duplicates are dropped; for example, a file row
        // plus two of its field rows yield a single id.
        QTreeWidgetItem* fileItem = item->parent() ? item->parent() : item;
        const std::int64_t id = fileItem->data(0, Qt::UserRole).toLongLong();
        if (std::find(ids.begin(), ids.end(), id) == ids.end())
            ids.push_back(id);
    }
    // With no file selected, nothing is started.
    if (ids.empty())
        return;
    SetBusy(true);
    UndoJournalAction(this, fJournal, action, ids, [this](bool) {
        SetBusy(false);
        Reload();
    });
}

void TfrmChangeHistory::ClearClick() {
    if (Busy())
        return;
    SetBusy(true);
    // Cleared or not, the lists are reread once the journal call or the refusal has ended.
    ClearJournal(this, fJournal, [this](bool) {
        SetBusy(false);
        Reload();
    });
}
