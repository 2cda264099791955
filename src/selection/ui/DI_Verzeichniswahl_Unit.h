#pragma once

#include "mcutil_unit.h"

#include <QString>

#include <functional>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;
class QRadioButton;

// A directory to add and how.
struct RDirectoryToAdd {
    QString path;
    bool withSubdirectories = true;
    bool allFileTypes = false;
};

// The first wizard step, "Verzeichniswahl": collects the files of one identification run into the
// run's file list, from directories (scanned with or without sub-directories), from a manual
// choice of files, from drops on the main window, or from the directories of the last selection.
// "Weiter" stores the selection and moves on to the cache update step.
//
// The page holds no data of its own: the file list and both directory lists are process-wide and
// outlive it.
class TDI_Verzeichniswahl : public TCWPage, public iCWDragDropInterface {
    Q_OBJECT
public:
    explicit TDI_Verzeichniswahl(QWidget* parent = nullptr);
    ~TDI_Verzeichniswahl() override;

    void RefreshCW() override { ShowSelection(); }
    // Refused while the scanner window is on screen.
    bool CloseQuery() override;
    void DropFile(const QString& path) override { AddDroppedPath(path); }
    void DropFinished() override;

    // One dropped file or directory: a file is taken once, a directory scanned (in the
    // background, after the directories dropped before it) with the sub-directory choice of the
    // radio buttons and registered file types only.
    void AddDroppedPath(const QString& path);
    // Shows the hint about the external decoder exactly when it is off and the file list holds
    // files that need it (audio or video other than WAV and MP3).
    void FormatHint();
    // Count label, the list of selected directories (shortened to the list's width) and whether
    // the last selection can be repeated.
    void ShowSelection();

    void btnVerzClick();
    void btnDateienClick();
    void btnletztezusammenstellungClick();
    void btnzusammenstellungneustartenClick();
    void btnfertigClick();

    QLabel* lblverzgewaehlt = nullptr;
    QListWidget* LB_verzgewaehlt = nullptr;
    QLabel* Dateicountlabel = nullptr;
    QPushButton* btnVerz = nullptr;
    QRadioButton* cbmitUnterverz = nullptr;
    QRadioButton* cbohneunterverz = nullptr;
    QCheckBox* cbnurregistrierteDateitypen = nullptr;
    QPushButton* btnDateien = nullptr;
    QPushButton* btnletztezusammenstellung = nullptr;
    QPushButton* btnzusammenstellungneustarten = nullptr;
    QPushButton* btnfertig = nullptr;
    QLabel* lblFormatInformation = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    void AfterChange();

    void ScanNextDroppedDirectory();

    // Dropped directories waiting for their scan, whether one is scanned, and whether the drop's
    // end waits for them.
    std::vector<RDirectoryToAdd> fDroppedDirectories;
    bool fScanningDrops = false;
    bool fDropFinishPending = false;
};

// Scans a directory (with sub-directories, all file types or only the registered ones) and appends
// the files found to the run's file list; the directory joins the selected directories. A
// directory selected already is refused with a warning. The scan runs in the background: the
// call returns at once, and then follows when the files are in the list (or nothing was
// scanned).
void AddDirectory(const QString& path, bool withSubdirectories, bool allFileTypes,
                  std::function<void()> then = {});
// Adds the directories one after the other (each as AddDirectory), then runs then.
void AddDirectoriesInTurn(std::vector<RDirectoryToAdd> directories, std::function<void()> then);
// The selected directories get the entry "[manuelle Dateiauswahl]" once.
void MarkManualSelection();
// Forgets the folder chooser's last folder, empties the run's file list and the selected
// directories; a running scan is stopped and its results are dropped.
void VerzeichniswahlZuruecksetzen();

// Sets the main window's hooks of this step (the wizard menu's "Neu beginnen", the scanner window
// at exit); called with the registration of the wizard pages.
void RegisterSelectionStep();
