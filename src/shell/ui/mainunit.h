#pragma once

#include "mcutil_unit.h"

#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>

class QAction;
class QGroupBox;
class QMenuBar;
class QTimer;
class QToolButton;
class TIniFile;
class TChangeJournal;
class TAFPStore;
class TfrmChangeHistory;
class TfrmDuplicates;
class TfrmOrganise;
class TfrmKonfig;
class TfrmMemoryInfo;

// What modules that come later do at start and exit of the main window; an unset hook is skipped.
// They are set before the main window is made.
struct RMainformHooks {
    // web layer: the referer is the service's home page + "#" + product name + version
    std::function<void(const std::string& productName, const std::string& version)> SetWebReferer;
    std::function<void()> CreateRunFileList;       // the run's file list with its 5 columns, empty
    std::function<void()> InitMediaFileTypes;      // the media file-type table
    std::function<void()> CloseDirectoryScanner;   // at exit
    std::function<void()> ReleaseComparisonTable;  // at exit: stop and release the shared table
    std::function<void()> EndWorkerThreads;        // at exit: tell the workers to end
    std::function<void()> ResetDirectorySelection; // "Neu beginnen": the directory step starts anew
};
RMainformHooks& MainformHooks();

// The user tag of support requests: userid + "_U" + UCOUNT + "_D" + days since the first start of
// this version.
std::string UserTag();

// The main window: menu bar, keyboard actions and the two panels of the page host.
class TMainform : public TFormHook, public iMainInterface {
    Q_OBJECT
public:
    // Runs the start-up; when it ends the program (no data directory, ...), ApplicationTerminated()
    // is true afterwards.
    explicit TMainform(const QStringList& arguments = {}, QWidget* parent = nullptr);
    ~TMainform() override;

    void RefreshHost() override;
    QWidget* GetMenuPanel() override { return pnlMenuContent; }
    QWidget* GetContentPanel() override { return pnlMainContent; }

    // The settings and the window's placement; both are saved whenever a setting changes and at
    // the exit.
    void LoadConfiguration();
    // False when the file could not be written.
    bool SaveConfiguration();
    // After a setting changed: saves, and tells the user when that failed.
    void SaveChangedSettings();
    void StarttimerTimer();
    // The exit's close query; when it allows closing, the configuration has been saved.
    bool FormCloseQuery();
    // The system asks the program to end (SIGTERM, the session closing): ends without questions,
    // the configuration saved and the work stopped as at the exit.
    void CloseOnSystemRequest();
    // The handler of errors that no other code handled.
    void AppException(const std::string& errorText);

    QWidget* pnlMenu = nullptr;
    QGroupBox* grpMenu = nullptr;
    QWidget* pnlMenuContent = nullptr;
    QWidget* pnlMain = nullptr;
    QGroupBox* grpMain = nullptr;
    QWidget* pnlMainContent = nullptr;
    QToolButton* imgClose = nullptr;
    QTimer* Starttimer = nullptr;

    QMenuBar* MainMenu = nullptr;
    QAction* mnuLogAnzeigen = nullptr;
    QAction* mnuAenderungsverlauf = nullptr;
    QAction* mnuDoppelteTitel = nullptr;
    QAction* mnuDateienOrdnen = nullptr;
    QAction* mnuBeenden = nullptr;
    QAction* mnuDpiScaling = nullptr;
    QAction* mnuEinstellungen = nullptr;
    QAction* mnuProgrammdebug = nullptr;
    QAction* mnuKonfigZuruecksetzen = nullptr;
    QAction* mnuProgrammverzeichnisse = nullptr;
    QAction* mnuSpracheDeutsch = nullptr;
    QAction* mnuSpracheEnglisch = nullptr;
    QAction* mnuSprachcodeEingeben = nullptr;
    QAction* mnuSpracheZuruecksetzen = nullptr;
    QAction* mnuProgrammdokumentation = nullptr;
    QAction* mnuBenutzerinformationen = nullptr;
    QAction* mnuProgramminformationen = nullptr;
    QAction* actHelp = nullptr;       // F1
    QAction* actMemoryInfo = nullptr; // Ctrl+Shift+M
    QAction* actTestMode = nullptr;   // Ctrl+Shift+T
    QAction* actLocalMode = nullptr;  // Ctrl+Shift+L

    // Menu functions.
    void ShowLogWindow();
    void ShowChangeHistory();
    void ShowDuplicates();
    void ShowOrganise();
    void SwitchDpiScaling(bool checked);
    void ShowSettings();
    void SwitchProgramDebug(bool checked);
    void ResetProgramConfiguration();
    void ShowProgramDirectories();
    void ShowUserInformation();
    void SetLanguage(const QString& code);
    void EnterLanguageCode();
    void ResetLanguage();
    void ShowHelp();
    void ShowProductInformation();
    void ShowMemoryInformation();
    void SwitchTestMode();
    void SwitchLocalMode();

    // the settings dialog, made once and reused
    QPointer<TfrmKonfig> frmKonfig;
    // the memory information window, made when first asked for
    QPointer<TfrmMemoryInfo> frmMemoryInfo;
    // the history window, made when first asked for
    QPointer<TfrmChangeHistory> frmChangeHistory;
    // the window of duplicate tracks, made when first asked for
    QPointer<TfrmDuplicates> frmDuplicates;
    // the window that organises files by their tags, made when first asked for
    QPointer<TfrmOrganise> frmOrganise;

    // The journal of the program's writes, owned by the program's start; without one (no data
    // directory, the database could not be opened) the history is not offered.
    void SetChangeJournal(TChangeJournal* journal);
    TChangeJournal* ChangeJournal() const { return fJournal; }
    // The fingerprints kept from run to run (nullptr: none), which spare the search for duplicate
    // tracks its decodes.
    void SetFingerprintStore(std::shared_ptr<TAFPStore> store) { fStore = std::move(store); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateLayout();
    void CreateMenu();
    void FormCreate(const QStringList& arguments);
    void OnRefreshHostNotification();
    void PlaceCloseImage();
    void OpenStartPaths();
    // What the exit does once closing is allowed: saves the configuration, closes the scanner,
    // releases the run's session and ends the worker threads.
    void EndProgramWork();
    // Places the window as stored; a stored position off every screen is ignored.
    void RestorePlacement(const TIniFile& ini);

    bool closeAllowed = false;
    TChangeJournal* fJournal = nullptr;
    std::shared_ptr<TAFPStore> fStore;
    // Files and folders named on the command line (a desktop's "open with"): they go to the
    // directory step once the wizard stands.
    QStringList startPaths;
};
