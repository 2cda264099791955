#pragma once

#include "formhook_unit.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QSplitter;
class QObject;
class QTreeWidget;
class TChangeJournal;
struct RUndoFile;

// Undoes action of journal (only the files fileIds when not empty) without blocking the window
// owner: a dry run first, whose refusals (files changed since our write) are shown with the
// question whether to restore the rest; then the undo itself and a box with what it came to.
// Both run in background jobs; finished(undone) follows on the user-interface thread (undone:
// at least one file was restored). Nothing follows when owner is gone by then.
void UndoJournalAction(QWidget* owner, TChangeJournal& journal, std::int64_t action,
                       const std::vector<std::int64_t>& fileIds,
                       std::function<void(bool undone)> finished);

// "Verlauf leeren": asks, then empties the journal in a background job; finished(cleared)
// follows on the user-interface thread.
void ClearJournal(QWidget* owner, TChangeJournal& journal, std::function<void(bool)> finished);

// Removes the records older than the user keeps (the setting of the change history) in a
// background job.
void RemoveOldJournalRecords(QObject* owner, TChangeJournal& journal);

// The text of an undo's outcome: how many files were (or would be) restored, and which were left
// alone and why.
QString UndoOutcomeText(const std::vector<RUndoFile>& files, bool dryRun);

// "Änderungsverlauf": the actions of the change journal, newest first; for the selected action
// its files with the values of the fields before and after; undo of the action or of the
// selected files, and emptying the journal. A window of its own beside the main window; the
// journal's work runs in background jobs and the window shows itself busy meanwhile.
class TfrmChangeHistory : public TFormHook {
    Q_OBJECT
public:
    TfrmChangeHistory(TChangeJournal& journal, QWidget* parent = nullptr);

    // Reads the actions again (the selection kept where it still exists).
    void Reload();
    // True while the journal works for the window (reading, undoing, clearing).
    bool Busy() const { return fBusy > 0; }
    // The selected action, 0 when none.
    std::int64_t SelectedAction() const;
    // Selects the action with this id (when listed).
    void SelectAction(std::int64_t action);

    void UndoActionClick();
    void UndoFilesClick();
    void ClearClick();

    QSplitter* splitter = nullptr;
    QTreeWidget* lstActions = nullptr;
    QTreeWidget* lstFiles = nullptr;
    QLabel* lblFiles = nullptr;
    QLabel* lblBusy = nullptr;
    QProgressBar* prgBusy = nullptr;
    QPushButton* btnUndoAction = nullptr;
    QPushButton* btnUndoFiles = nullptr;
    QPushButton* btnClear = nullptr;
    QPushButton* btnClose = nullptr;

protected:
    // Coming back to the window shows what was written meanwhile; Escape closes it.
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

signals:
    // The window is idle again after reading, an undo or clearing.
    void Idle();

private:
    void LoadFiles();
    void SetBusy(bool busy);
    void UpdateButtons();

    TChangeJournal& fJournal;
    int fBusy = 0;
    // Results of reads that a newer read overtook are dropped.
    int fActionsRead = 0;
    int fFilesRead = 0;
};
