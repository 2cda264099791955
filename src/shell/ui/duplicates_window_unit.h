#pragma once

#include "formhook_unit.h"

#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QTimer;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class TAFPStore;
class TChangeJournal;
class TDuplicateSearch;
struct RDuplicateResult;

// "Doppelte Titel finden": the user picks folders (or takes the wizard's), the search for copies
// of one recording runs in a background job with its progress, and the groups are listed with
// each member's format, bit rate, length, match and reasons, the best copy marked to be kept. The
// user may keep another one per group and play any member; "Übrige in den Papierkorb" moves every
// member not kept into the desktop's trash as one action of the change journal, so that the
// history window undoes it. Nothing is deleted.
class TfrmDuplicates : public TFormHook {
    Q_OBJECT
public:
    // store may be nullptr (every file is decoded); without a journal nothing can be moved.
    TfrmDuplicates(TChangeJournal* journal, std::shared_ptr<TAFPStore> store,
                   QWidget* parent = nullptr);
    ~TfrmDuplicates() override;

    void SetFolders(const QStringList& folders);
    QStringList Folders() const;
    // Shows the groups of a finished search (the search's own result, or demo groups).
    void ShowResult(const RDuplicateResult& result);
    // True while a search or the move into the trash runs.
    bool Busy() const { return fBusy; }

    // Groups shown, and a member's file (group and member as listed, best first).
    int GroupCount() const;
    int MemberCount(int group) const;
    QString MemberFile(int group, int member) const;
    // The member kept of a group; every other one goes into the trash.
    int Kept(int group) const;
    void SetKept(int group, int member);
    // The files "Übrige in den Papierkorb" would move.
    QStringList FilesToTrash() const;

    void AddFolderClick();
    void RemoveFolderClick();
    void TakeWizardSelectionClick();
    void SearchClick();
    void CancelClick();
    void TrashClick();
    void PlayMember(int group, int member);

    QListWidget* lstFolders = nullptr;
    QPushButton* btnAddFolder = nullptr;
    QPushButton* btnRemoveFolder = nullptr;
    QPushButton* btnWizardSelection = nullptr;
    QCheckBox* chkSubdirectories = nullptr;
    QPushButton* btnSearch = nullptr;
    QPushButton* btnCancel = nullptr;
    QProgressBar* prgSearch = nullptr;
    QLabel* lblStep = nullptr;
    QTreeWidget* lstGroups = nullptr;
    QLabel* lblSummary = nullptr;
    QPushButton* btnTrash = nullptr;
    QPushButton* btnClose = nullptr;

signals:
    // A search or a move into the trash has ended (its box, if any, answered).
    void Idle();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct RProgress;

    void SetBusy(bool busy);
    void UpdateButtons();
    void UpdateProgress();
    void KeepChanged(QTreeWidgetItem* item, int column);
    QTreeWidgetItem* MemberItem(int group, int member) const;
    // Takes the moved files out of the list; a group with a single file left goes.
    void RemoveMoved(const QStringList& moved);

    TChangeJournal* fJournal;
    std::shared_ptr<TAFPStore> fStore;
    std::shared_ptr<TDuplicateSearch> fSearch; // the running search, for its cancel
    std::shared_ptr<RProgress> fProgress;
    QTimer* fProgressTimer = nullptr;
    bool fBusy = false;
    bool fUpdatingKeep = false;
};
