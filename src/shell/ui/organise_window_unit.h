#pragma once

#include "formhook_unit.h"

#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;
class TChangeJournal;
class TNamingValuesCache;
struct ROrganiseEntry;

// "Dateien ordnen": the user picks folders (or takes the wizard's), a naming pattern (common ones
// offered, the last one used remembered) and a target folder (none: each file stays below the
// folder it was found in). A preview lists every file's old and new path, the names numbered
// because they were taken and the files that cannot get a name; it follows the pattern as it is
// typed, planned in a background job. "Ordnen" moves the files in a background job with its
// progress, as one action of the change journal, so that the history window undoes it.
class TfrmOrganise : public TFormHook {
    Q_OBJECT
public:
    // Without a journal nothing can be moved (the preview is still shown).
    explicit TfrmOrganise(TChangeJournal* journal, QWidget* parent = nullptr);
    ~TfrmOrganise() override;

    void SetFolders(const QStringList& folders);
    QStringList Folders() const;
    // The folder the pattern's paths begin in; empty: the folder each file was found in.
    void SetTarget(const QString& folder);
    QString Target() const;
    void SetPattern(const QString& pattern);

    // Shows a plan (the background job's, or demo entries).
    void ShowPlan(const std::vector<ROrganiseEntry>& entries, const QStringList& hints = {});
    // True while the preview is planned or the files are moved.
    bool Planning() const;
    bool Moving() const { return fMoving; }
    bool Busy() const { return Planning() || Moving(); }

    // The preview's rows: a file's old and new path (absolute) and its note.
    int RowCount() const;
    QString OldPath(int row) const;
    QString NewPath(int row) const;
    QString Note(int row) const;

    void AddFolderClick();
    void RemoveFolderClick();
    void TakeWizardSelectionClick();
    void ChooseTargetClick();
    void OrganiseClick();
    void CancelClick();

    QListWidget* lstFolders = nullptr;
    QPushButton* btnAddFolder = nullptr;
    QPushButton* btnRemoveFolder = nullptr;
    QPushButton* btnWizardSelection = nullptr;
    QLineEdit* edtTarget = nullptr;
    QPushButton* btnChooseTarget = nullptr;
    QPushButton* btnNoTarget = nullptr;
    QComboBox* cboPattern = nullptr;
    QLabel* lblPatternError = nullptr;
    QCheckBox* chkWindowsNames = nullptr;
    QTreeWidget* lstPreview = nullptr;
    QLabel* lblSummary = nullptr;
    QProgressBar* prgMove = nullptr;
    QPushButton* btnOrganise = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnClose = nullptr;

signals:
    // A preview or a move has ended (the move's box answered).
    void Idle();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct RProgress;

    // The settings changed: the pattern is checked at once, the preview planned a moment later.
    void SettingsChanged();
    void StartPlan();
    void UpdateButtons();
    void UpdateProgress();

    TChangeJournal* fJournal;
    std::vector<ROrganiseEntry> fEntries; // the plan shown
    bool fPatternValid = false;
    bool fPlanValid = false; // fEntries belong to the settings shown
    bool fPlanning = false;
    bool fMoving = false;
    std::uint64_t fPlanNumber = 0; // a plan finished for older settings is dropped
    std::shared_ptr<std::atomic<bool>> fStopPlan;
    std::shared_ptr<RProgress> fProgress;        // of the moves, with their cancel
    std::shared_ptr<TNamingValuesCache> fValues; // the tags read for the preview
    QTimer* fPlanTimer = nullptr;
    QTimer* fProgressTimer = nullptr;
};
