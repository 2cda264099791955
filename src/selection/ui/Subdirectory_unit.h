#pragma once

#include "formhook_unit.h"
#include "subdirectory_engine_unit.h"

#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class QLabel;
class QPlainTextEdit;
class QPushButton;

// The directory scanner's progress window: caption, the directory being read, a status text, a
// spinner and the hints of the walk; "abbrechen" stops the walk. Stays on top, centred on the main
// window, fixed size.
//
// The walk itself runs in a background job, so the program stays responsive on large trees; the
// scanner's notices reach the window through the dispatcher, and the caller takes the results
// when the walk has ended.
class TSubdirectoryWindow : public TFormHook, public iSubdirectoryListener {
    Q_OBJECT
public:
    explicit TSubdirectoryWindow(QWidget* parent = nullptr);
    ~TSubdirectoryWindow() override;

    // Starts scanning verz into the scanner's lists (see Tsubdirectory::Leseverzeichnis) and
    // returns at once; done(error) follows on this thread when the walk has ended, with what
    // escaped the walk (or null), and reads the lists. Returns false without doing anything while
    // a walk is running already.
    bool StartLeseverzeichnis(const std::string& verz, const std::string& scanextfilter,
                              bool unterverz, bool leereverzentfernen, bool debugaktiv,
                              std::function<void(std::exception_ptr error)> done);
    // True from the start of a walk until its results are ready to read.
    bool Busy() const { return fbusy; }
    // Stops a running walk after the current entry and hides the window ("abbrechen").
    void CloseScanner();

    // The results; read them only while no walk runs.
    TdynGrid& sd_verzeichnisse() { return fengine.sd_verzeichnisse(); }
    TdynGrid& sd_dateien() { return fengine.sd_dateien(); }
    void clear();

    // iSubdirectoryListener: called on the walk's thread, shown on the UI thread.
    void ShowWindow() override;
    void CloseWindow() override;
    void SetCaption(const std::string& text) override;
    void SetCurrentDirectory(const std::string& text) override;
    void SetStatusText(const std::string& text) override;
    void SetSpinner(const std::string& text) override;
    void SetButtonText(const std::string& text) override;
    void ClearLog() override;
    void AddLogLine(const std::string& line) override;
    // Nothing to do: the UI thread is free while the walk runs.
    void ProcessMessages() override {}

    QLabel* aktuellesverzeichnis = nullptr;
    QLabel* statuslabel = nullptr;
    QLabel* p_status = nullptr;
    QPushButton* abbrechen = nullptr;
    QPlainTextEdit* Log = nullptr;

signals:
    // A walk has ended and its done has run.
    void WalkEnded();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Runs fn on the UI thread later, unless the window is gone by then.
    void ToWindow(std::function<void(TSubdirectoryWindow&)> fn);
    void ShowCurrentDirectory();
    void CentreOnMainWindow();

    Tsubdirectory fengine;
    // for the walk's thread, which must not make a guard of its own
    const QPointer<TSubdirectoryWindow> fself;
    bool fbusy = false;
    // The directory label changes once per directory; only its latest text is shown.
    std::mutex fcurrentLock;
    std::string fcurrentDirectory;
    bool fcurrentPending = false;
    QString fcurrentShown;
};

// The program's one scanner window, made hidden on first use; it lives until the application ends.
TSubdirectoryWindow& DirectoryScanner();
// Whether the scanner window exists and is on screen or a walk is running.
bool DirectoryScannerActive();
// Whether a walk is running.
bool DirectoryScannerBusy();
// At exit: stops a running walk and closes the window.
void CloseDirectoryScanner();
