#pragma once

#include "execute_engine_unit.h"
#include "mcutil_unit.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;

// Step 3 of the wizard: the identification run over the run's file list. Showing the page starts
// the run; the status panel shows its progress and the remaining time and pauses, stops and closes
// it; the work list of files whose community values differ from their own grows above it while the
// run goes on. Errors of single files go to the log window.
class TDI_Execute : public TCWPage, public iExecuteListener {
    Q_OBJECT
public:
    explicit TDI_Execute(QWidget* parent = nullptr);
    ~TDI_Execute() override;

    // Busy while the run has not finished.
    bool isFunctionCW() override;
    void RefreshCW() override;
    // Asks before stopping a run or dropping entries left; true: the page may close.
    bool CloseQuery() override;

    void WorkListChanged(bool forced) override;
    void ShowProgress(int32_t max, int32_t position, const std::string& processed,
                      const std::string& remaining) override;
    void RunFinished(bool failed) override;
    void AddLogLine(const std::string& line) override;

    // Starts the run (done once when the page is first shown).
    void StartExecute();
    // The run has ended and the page shows the finished state.
    bool RunHasEnded() const { return fRunEnded; }

    void btnPauseClick(bool down);
    void btnAbortClick();
    void btnLogClick();

    QTreeWidget* gridFiles = nullptr;
    QProgressBar* ProgressBar_fortschritt = nullptr;
    QLabel* Label_verarbeitet = nullptr;
    QLabel* lblVerarbeitet = nullptr;
    QLabel* Label_restzeit = nullptr;
    QLabel* lblRestzeit = nullptr;
    QPushButton* btnPause = nullptr;
    QPushButton* btnAbort = nullptr;
    QPushButton* btnLog = nullptr;
    QCheckBox* csCompact = nullptr;
    QPushButton* btnAlleUebernehmen = nullptr;
    QProgressBar* ProgressBarAutoCommit = nullptr;

signals:
    // The finished state is shown (after the run ended or was stopped).
    void RunEnded(bool failed);

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Brings the work list view up to date: new entries are appended, a forced change rebuilds it.
    void UpdateWorkList();
    void ShowFinishedState();
    void ClosePage();

    bool fStarted = false;
    bool fRunEnded = false;
    // Entries shown, in list order; workers only append during a run.
    int fShownEntries = 0;
    bool fRebuildWorkList = false;
    // Gathers the notifications of many new entries into one update of the view.
    QTimer* fWorkListTimer = nullptr;
};
