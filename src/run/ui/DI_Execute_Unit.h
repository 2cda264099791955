#pragma once

#include "execute_engine_unit.h"
#include "execute_session_unit.h"
#include "mcutil_unit.h"
#include "messagebox_unit.h"

#include <deque>
#include <functional>
#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableView;
class QTabWidget;
class QTimer;
class TGridView;
class TRunFilesFilter;
class TRunFilesModel;

// Step 3 of the wizard: the identification run over the run's file list. Showing the page starts
// the run; the status panel shows its progress and the remaining time and pauses, stops and closes
// it; the comparison grid of the files whose community values differ from their own grows above it
// while the run goes on, and the user accepts, refuses, edits or rates its entries meanwhile.
// When the run ends, the caption says so and the panel counts what the files came to; every file
// not identified or not written goes to the log window with its reason. A second tab lists every
// file of the run with its result and reason, filtered by result or text, and follows the user's
// decisions.
class TDI_Execute : public TCWPage, public iExecuteListener {
    Q_OBJECT
public:
    explicit TDI_Execute(QWidget* parent = nullptr);
    ~TDI_Execute() override;

    // Busy while the run has not finished.
    bool isFunctionCW() override;
    void RefreshCW() override;
    // Ask before stopping a run or dropping entries left (naming the page, or the program when it
    // quits); true: the page may close.
    bool CloseQuery() override;
    bool QuitQuery() override;

    void WorkListChanged(bool forced) override;
    void ShowProgress(int32_t max, int32_t position, const std::string& processed,
                      const std::string& remaining) override;
    void RunFinished(bool failed) override;
    void AddLogLine(const std::string& line) override;
    void RunFileChanged(std::size_t row) override;
    // Shows what the run's files came to (done when the run has ended).
    void ShowSummary(const RExecuteSummary& summary);

    // Starts the run (done once when the page is first shown).
    void StartExecute();
    // The run has ended and the page shows the finished state.
    bool RunHasEnded() const { return fRunEnded; }

    void btnPauseClick(bool down);
    void btnAbortClick();
    void btnLogClick();

    // The grid's row actions.
    void GridButtonUseCommunityTagsClick(const QString& file);
    void GridButtonRefuseCommunityTagsClick(const QString& file);
    void GridButtonTageditorClick(const QString& file, const QString& FGUID, const QString& TGUID);
    void GridRate(const QString& file, const QString& FGUID, const QString& TGUID, bool positive);
    // "Alle Übernehmen": asks, then accepts every entry listed now, one per queued step.
    void btnAlleUebernehmenClick();
    bool AutoCommitRunning() const { return fAutoCommitFiles.has_value(); }
    // "Rückgängig" after "Alle Übernehmen" has finished: restores what it wrote through the
    // change journal, off the user-interface thread, with the journal's refusals shown.
    void btnUndoAlleClick();
    bool UndoRunning() const { return fUndoRunning; }

    // The review (the comparison grid) and the list of every file.
    QTabWidget* tabsRun = nullptr;
    TGridView* gridFiles = nullptr;
    // The grid's order and filter.
    QComboBox* cbGridOrder = nullptr;
    QLineEdit* edGridFilter = nullptr;
    QComboBox* cbFileState = nullptr;
    QLineEdit* edFileFilter = nullptr;
    QTableView* tvFiles = nullptr;
    TRunFilesModel* runFilesModel = nullptr;
    TRunFilesFilter* runFilesFilter = nullptr;
    QProgressBar* ProgressBar_fortschritt = nullptr;
    QLabel* Label_verarbeitet = nullptr;
    QLabel* lblVerarbeitet = nullptr;
    QLabel* Label_restzeit = nullptr;
    QLabel* lblRestzeit = nullptr;
    // What the files came to, shown when the run has ended.
    QLabel* lblSummary = nullptr;
    QPushButton* btnPause = nullptr;
    QPushButton* btnAbort = nullptr;
    QPushButton* btnLog = nullptr;
    QCheckBox* csCompact = nullptr;
    // Renames each file an accept writes by the remembered pattern of "Dateien ordnen".
    QCheckBox* csRenameAfterAccept = nullptr;
    QPushButton* btnAlleUebernehmen = nullptr;
    // shown once "Alle Übernehmen" has written files
    QPushButton* btnUndoAlle = nullptr;
    QProgressBar* ProgressBarAutoCommit = nullptr;
    QLabel* img_rate = nullptr;

signals:
    // The finished state is shown (after the run ended or was stopped).
    void RunEnded(bool failed);
    // "Alle Übernehmen" has ended and its box was shown.
    void AcceptAllFinished();
    // An undo of "Alle Übernehmen" has ended (its boxes shown).
    void UndoFinished();

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool AskToClose(TDI_ExecuteEngine::TCloseScope scope);
    // stopped: the run was stopped or could not start.
    void ShowFinishedState(bool stopped);
    void ShowCaption(bool ended, bool stopped);
    void ClosePage();
    // A box about the review; the focus goes back to the grid when it closes.
    void ShowGridMessage(TMsgKind kind, const QString& text);
    // Why the write of file failed, for its entry and its box: the file and the reason in words.
    static QString FailureText(const QString& file, const std::string& problem);
    // Writes the community values of file's entry and removes it (the run's engine) in a
    // background job, the entry shown busy meanwhile; then done(result, problem) follows here.
    // ofAcceptAll: part of the running "Alle Übernehmen" (one action of the change journal).
    void Commit(const std::string& file,
                std::function<void(TExecuteSessionAccept result, const std::string& problem)> done,
                bool ofAcceptAll = false);
    // Hands the engine the rename after an accept as the check box and the remembered pattern
    // say now (the pattern may have changed in "Dateien ordnen" meanwhile).
    void ApplyRenameAfterAccept();
    void AutoCommitStep();
    void AutoCommitFinish();
    // The tabs' and the filter's counts, at most every tenth of a second while files come in.
    void ShowFileCounts();
    void FileStateChosen();

    // The journal's action of the last "Alle Übernehmen", 0: none to undo.
    std::int64_t fAcceptAllAction = 0;
    bool fUndoRunning = false;
    QTimer* fCountsTimer = nullptr;
    bool fStarted = false;
    bool fRunEnded = false;
    // The files "Alle Übernehmen" has still to accept; none while it does not run.
    std::optional<std::deque<std::string>> fAutoCommitFiles;
    // What "Alle Übernehmen" came to so far, for its closing box.
    struct RAutoCommitCounts {
        int written = 0;
        int unsupported = 0;
        int failed = 0;
    } fAutoCommitCounts;
};
