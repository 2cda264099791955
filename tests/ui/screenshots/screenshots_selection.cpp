// The directory step with a selection, the scanner window during a walk and with hints, and the
// manual file choice.

#include "DI_Verzeichniswahl_Unit.h"
#include "Subdirectory_unit.h"
#include "dateiwahl_simple_unit.h"
#include "mainunit.h"
#include "screenshots.h"
#include "test_support.h"
#include "translate_unit.h"
#include "uidialogs_unit.h"
#include "verocantine_glob_unit.h"

#include <QAction>
#include <QListWidget>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

namespace {
// Creates each name as an empty file under root and makes any missing parent folders first. If a
// file cannot be opened, it is left out without notice, so the picture is still taken from
// whatever tree was built.
void MakeFiles(const std::filesystem::path& root, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const std::filesystem::path file = root / name;
        std::filesystem::create_directories(file.parent_path());
        // O_TRUNC empties a file that already exists. O_CLOEXEC keeps the descriptor from passing
        // to any child process started later.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0)
            ::close(fd);
    }
}

// A music collection as users have it: albums in artist folders, some deep.
void MakeCollection(const std::filesystem::path& root) {
    // The names mix umlauts, spaces, parentheses and one path six folders deep. The lists and
    // tooltips therefore show long and non-ASCII entries.
    MakeFiles(root, {"Rock/Kraftklub/Mit K/01 Songs für Liam.mp3",
                     "Rock/Kraftklub/Mit K/02 Eure Mädchen.mp3",
                     "Rock/Die Ärzte/Planet Punk/01 Der Graff.ogg",
                     "Rock/Die Ärzte/Planet Punk/02 Schrei nach Liebe.ogg",
                     "Klassik/Beethoven/Sinfonien/Karajan 1963/Berliner Philharmoniker/Sinfonie "
                     "Nr. 5 c-Moll op. 67/01 Allegro con brio.flac",
                     "Klassik/Beethoven/Sinfonien/Karajan 1963/Berliner Philharmoniker/Sinfonie "
                     "Nr. 5 c-Moll op. 67/02 Andante con moto.flac",
                     "Hörbuch/Kapitel 01.mp3", "Hörbuch/Kapitel 02.mp3", "Hörbuch/cover.jpg",
                     "Einzeln/Aufnahme 2019-04-12.wav", "Einzeln/Demo (alt).mp3",
                     "Einzeln/Demo (neu).mp3", "Einzeln/Notizen.txt", "Einzeln/Probe.flac"});
}

// While an object lives, it is the registered dialog provider: the constructor registers it and
// the destructor removes it. ChooseDirectory then returns the fixed folder whatever title or start
// path it is given, without showing a dialog. Other dialog calls keep the TQtUiDialogs behaviour.
class TFixedFolderDialogs : public TQtUiDialogs {
public:
    explicit TFixedFolderDialogs(QString folder) : folder(std::move(folder)) { SetUiDialogs(this); }
    ~TFixedFolderDialogs() override { SetUiDialogs(nullptr); }
    QString ChooseDirectory(QWidget*, const QString&, const QString&) override { return folder; }

private:
    QString folder;
};

// fromStdString reads the bytes as UTF-8, which the umlaut names need in order to come through
// unchanged.
QString Path(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

TScreenshot directoryStep("verzeichniswahl", [](TScreenshotContext& shot) {
    TScriptedMessageBox boxes;
    TTempDir tree;
    MakeCollection(tree.path());
    TMainform mainform;
    mainform.show();
    shot.Settle(400); // the start timer releases the selection first
    // The step is reset again after the start, so the saved list and the selected list hold only
    // what this shot puts in.
    VerzeichniswahlZuruecksetzen();
    // One saved entry, with the "!" prefix that the selection test expects for folders taken with
    // subdirectories.
    SavedDirectories = {"!/home/anna/Musik/"};
    auto* page = ShowContentPage<TDI_Verzeichniswahl>();
    // each scan runs in the background: one after the other
    AddDirectoriesInTurn(
        {{Path(tree / "Rock"), true, false},
         {Path(tree / "Klassik/Beethoven/Sinfonien/Karajan 1963/Berliner Philharmoniker"), true,
          false},
         {Path(tree / "Hörbuch"), false, true}},
        {});
    // The wait is bounded at 300 Settle calls, so a scan that never finishes still ends in a saved
    // picture rather than a hang.
    for (int waited = 0; DirectoryScannerBusy() && waited < 300; ++waited)
        shot.Settle();
    // A single dropped file is added as a manual entry. The selection test shows such drops adding
    // one file and the manual-choice marker.
    page->AddDroppedPath(Path(tree / "Einzeln/Probe.flac"));
    page->DropFinished();
    page->FormatHint();
    shot.Save(&mainform);
    // A second picture is taken at a fixed larger size and saved under the "_gross" suffix.
    mainform.resize(1400, 860);
    shot.Save(&mainform, "_gross");
    CloseContentPage();
    shot.Settle();
    // The selection and the saved list are globals that outlive the main window. They are emptied
    // so the next shot starts without them.
    VerzeichniswahlZuruecksetzen();
    SavedDirectories.clear();
});

TScreenshot scannerWindow("scanner", [](TScreenshotContext& shot) {
    TScriptedMessageBox boxes;
    TMainform mainform;
    mainform.show();
    shot.Settle(400);
    // as the walk shows itself, without a walk that ends before the picture is taken
    TSubdirectoryWindow& scanner = DirectoryScanner();
    // The window state is set by hand here, so the picture does not depend on how fast a real walk
    // runs.
    scanner.ClearLog();
    scanner.SetCaption(tr_("Lese Verzeichnisse"));
    scanner.SetCurrentDirectory("/home/anna/Musik/Klassik/Beethoven/Sinfonien/Karajan 1963/"
                                "Berliner Philharmoniker/Sinfonie Nr. 5 c-Moll op. 67");
    scanner.SetStatusText(tr_("Dateien und Unterverzeichnisse werden ermittelt..."));
    scanner.SetSpinner(" /");
    scanner.SetButtonText(tr_("abbrechen"));
    scanner.ShowWindow();
    shot.Settle();
    shot.Save(&scanner);

    // a walk with hints: the system directories in a copied disk are skipped and named
    TTempDir tree;
    MakeFiles(tree.path(), {"Musik/a.mp3", "Windows/system.ini", "$Recycle.Bin/x.mp3",
                            "System Volume Information/y.mp3"});
    // The argument pattern is the same as in the selection test's hint case. There the walk ends
    // with the window still open and the skipped system directories written to the log.
    scanner.StartLeseverzeichnis(tree.path().string(), "", true, false, true, {});
    for (int waited = 0; scanner.Busy() && waited < 300; ++waited)
        shot.Settle();
    // One more Settle after Busy goes false lets queued notices reach the window before it is
    // saved.
    shot.Settle();
    shot.Save(&scanner, "_hinweise");
    CloseDirectoryScanner();
    // Closing and clearing leaves the shared scanner window empty for later shots.
    scanner.clear();
});

TScreenshot fileChoice("dateiwahl", [](TScreenshotContext& shot) {
    TScriptedMessageBox boxes;
    TTempDir tree;
    MakeCollection(tree.path());
    TMainform mainform;
    mainform.show();
    shot.Settle(400);
    TFixedFolderDialogs dialogs(Path(tree / "Einzeln"));
    Tdateiwahl_simple dialog(&mainform);
    // The timer is armed before anzeigen is called. anzeigen does not return until the modal
    // result is set, so this callback runs inside its loop once the dialog is up.
    QTimer::singleShot(300, &dialog, [&] {
        // In the folder's five files, items 1 and 2 are highlighted and checked through the menu,
        // and item 4 is checked directly.
        dialog.lbDateien->item(1)->setSelected(true);
        dialog.lbDateien->item(2)->setSelected(true);
        dialog.mnuAuswahlWaehlen->trigger();
        dialog.lbDateien->item(4)->setCheckState(Qt::Checked);
        shot.Save(&dialog);
        dialog.resize(520, 560);
        shot.Save(&dialog, "_gross");
        // A modal result of 0 ends the dialog as a cancel. The selection test shows that a
        // cancelled choice adds nothing.
        dialog.SetModalResult(0);
    });
    // folder and names are output parameters. They are not read here.
    QString folder;
    QStringList names;
    dialog.anzeigen({}, true, folder, names, &mainform);
});
} // namespace
