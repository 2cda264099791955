/*
 * Qt Test cases drive the directory step: the folder chooser, the manual file choice, drops, the
 * format hint, moving on, repeating the last selection, and stopping or watching a background
 * scan. init builds a fresh data directory, scripted message boxes and directory chooser, a
 * temporary tree and the main window. It waits for the start to release the selection, empties the
 * global selection state and opens the step page. Each test creates empty files, acts through
 * buttons, scripted answers, drops or direct calls, waits for the scanner to go idle, and then
 * compares the global file grid, SelectedDirectories and SavedDirectories, the page labels and the
 * recorded boxes. cleanup tears everything down in reverse order.
 */
#include "DI_Cacheupdate_Unit.h"
#include "DI_Verzeichniswahl_Unit.h"
#include "Subdirectory_unit.h"
#include "ar_dateien_Unit.h"
#include "dateiwahl_simple_unit.h"
#include "mainunit.h"
#include "qtbridge_unit.h"
#include "ui_test_support.h"
#include "wizard_pages_unit.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
// This entry appears in SelectedDirectories for files added by the manual choice or dropped one by
// one.
const std::string kManual = "[manuelle Dateiauswahl]";

// Empty files: the step decides by name alone.
void MakeFiles(const fs::path& directory, const QStringList& names) {
    // Unlike the screenshot helper, this version throws when a file cannot be created, so a test
    // never runs on a partial tree.
    for (const QString& name : names) {
        const fs::path file = directory / name.toStdString();
        fs::create_directories(file.parent_path());
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            throw std::runtime_error("cannot create " + file.string());
        ::close(fd);
    }
}

QString Path(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// Reads column 0 of each grid row, in row order, and skips empty cells, so blank rows are not
// counted as files.
std::vector<std::string> RunFiles() {
    std::vector<std::string> files;
    TdynGrid& grid = ar_Dateien();
    for (int32_t row = 0; row < grid.rowcount(); ++row)
        if (!grid.getcellRaw(0, row).empty())
            files.push_back(grid.getcellRaw(0, row));
    return files;
}

// Returns the expected absolute paths in the order given. Callers sort both sides wherever scan
// order is not fixed.
std::vector<std::string> Under(const fs::path& root, const QStringList& names) {
    std::vector<std::string> files;
    for (const QString& name : names)
        files.push_back((root / name.toStdString()).string());
    return files;
}

// Takes the vector by value, so the caller's vector stays in its order.
std::vector<std::string> Sorted(std::vector<std::string> files) {
    std::sort(files.begin(), files.end());
    return files;
}

// Returns the text of every box recorded so far, in shown() order. front() is the first box and
// last() the newest.
QStringList BoxTexts(const TScriptedMessageBox& boxes) {
    QStringList texts;
    for (const auto& box : boxes.shown())
        texts << QString::fromStdString(box.text);
    return texts;
}

// Runs fn on the manual file choice once it is on screen.
void WhenFileChoiceShows(QWidget* mainWindow, std::function<void(Tdateiwahl_simple&)> fn) {
    // The timer is parented to the main window, so it is deleted with the window even if the
    // dialog never appears. It polls every 5 ms. Once the dialog is visible it stops and schedules
    // its own deletion, so fn runs only once, inside the dialog's modal loop.
    auto* poll = new QTimer(mainWindow);
    QObject::connect(poll, &QTimer::timeout, mainWindow, [poll, mainWindow, fn] {
        auto* dialog = mainWindow->findChild<Tdateiwahl_simple*>();
        if (!dialog || !dialog->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        fn(*dialog);
    });
    poll->start(5);
}

QStringList ItemTexts(const QListWidget& list) {
    QStringList texts;
    for (int row = 0; row < list.count(); ++row)
        texts << list.item(row)->text();
    return texts;
}
} // namespace

// Each private slot is a test. Qt Test calls init before each test and cleanup after it, and calls
// initTestCase once before all of them.
class TSelectionTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        InstallQtBridges(); // the scanner's notices reach the window through queued calls
        // The wizard pages are registered once, so ShowContentPage can create the step page by
        // type.
        RegisterWizardPages();
    }
    void init() {
        // The data directory is created before the main window, so the window starts on the fresh
        // configuration.
        data = std::make_unique<TFreshDataDirectory>();
        data->ChooseBuiltInDecoder();
        // The scripted boxes and dialogs are set up before the main window is built, so nothing
        // shown at start-up or later reaches a real dialog.
        boxes = std::make_unique<TScriptedMessageBox>();
        dialogs = std::make_unique<TScriptedUiDialogs>();
        tree = std::make_unique<TTempDir>();
        mainform = std::make_unique<TMainform>();
        mainform->show();
        // the start releases every selection; wait for it before making one
        QTRY_VERIFY(GetMenuPage());
        // These globals outlive each test, so they are reset after the start and before the page
        // is shown.
        VerzeichniswahlZuruecksetzen();
        SavedDirectories.clear();
        ExtDecoderVerwenden = false;
        ClearPageValues();
        page = ShowContentPage<TDI_Verzeichniswahl>();
        QVERIFY(page);
    }
    void cleanup() {
        // The scanner is closed before the window is destroyed. Sending DeferredDelete runs the
        // pending deleteLater calls before the temporary tree and the data directory are removed.
        CloseDirectoryScanner();
        mainform.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        tree.reset();
        dialogs.reset();
        boxes.reset();
        data.reset();
    }

    // There are three rows: recursive with registered types only, the folder's own files only, and
    // recursive with every file type.
    void addingAFolder_data() {
        QTest::addColumn<bool>("withSubdirectories");
        QTest::addColumn<bool>("registeredOnly");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("with sub-directories")
            << true << true << QStringList{"a.mp3", "sub/b.ogg", "sub/deeper/c.flac"};
        QTest::newRow("only the folder's own files") << false << true << QStringList{"a.mp3"};
        QTest::newRow("every file type")
            << true << false << QStringList{"a.mp3", "notes.txt", "sub/b.ogg", "sub/deeper/c.flac"};
    }
    void addingAFolder() {
        QFETCH(bool, withSubdirectories);
        QFETCH(bool, registeredOnly);
        QFETCH(QStringList, expected);
        const fs::path root = tree->path() / "Musik";
        MakeFiles(root, {"a.mp3", "notes.txt", "sub/b.ogg", "sub/deeper/c.flac"});
        (withSubdirectories ? page->cbmitUnterverz : page->cbohneunterverz)->setChecked(true);
        page->cbnurregistrierteDateitypen->setChecked(registeredOnly);

        // The chooser's next question is answered with this folder. The click then opens the
        // chooser through the scripted dialogs.
        dialogs->Answer(Path(root));
        QTest::mouseClick(page->btnVerz, Qt::LeftButton);
        WaitForScan();

        QCOMPARE(dialogs->titles, QStringList{"Bitte Verzeichnis wählen"});
        QCOMPARE(Sorted(RunFiles()), Under(root, expected));
        // The entry always ends in "/". It carries the "!" prefix exactly when subdirectories were
        // included.
        const std::string entry = root.string() + "/";
        QCOMPARE(SelectedDirectories,
                 std::vector<std::string>{withSubdirectories ? "!" + entry : entry});
        QCOMPARE(page->LB_verzgewaehlt->count(), 1);
        QCOMPARE(page->LB_verzgewaehlt->item(0)->toolTip(), QString::fromStdString(entry));
        // The count label follows the number of files. For example, the recursive row with
        // registered types gives "=> 3 Datei(n)".
        QCOMPARE(page->Dateicountlabel->text(), QString("=> %1 Datei(n)").arg(expected.size()));
        QVERIFY(!DirectoryScanner().isVisible());
        QVERIFY(boxes->shown().empty());
    }

    void aFolderAddedTwiceWarnsAndASubfolderAddsItsFilesAgain() {
        const fs::path root = tree->path() / "Musik";
        MakeFiles(root, {"a.mp3", "Rock/b.mp3", "Rock/c.mp3"});
        dialogs->Answer(Path(root));
        QTest::mouseClick(page->btnVerz, Qt::LeftButton);
        WaitForScan();
        QCOMPARE(RunFiles().size(), size_t(3));

        // again by the chooser, and as a drop (which gives the path without trailing delimiter)
        dialogs->Answer(Path(root));
        QTest::mouseClick(page->btnVerz, Qt::LeftButton);
        WaitForScan();
        page->AddDroppedPath(Path(root));
        // Both the second chooser answer and the drop are rejected with the same warning. The drop
        // is recognised even though its path has no trailing "/".
        QCOMPARE(BoxTexts(*boxes), QStringList(2, "Dieser Pfad wurde schon hinzugefügt!"));
        QCOMPARE(boxes->shown().front().kind, TMsgKind::Warning);
        QCOMPARE(RunFiles().size(), size_t(3));

        // overlapping folders give their files twice, as the user asked for both
        dialogs->Answer(Path(root / "Rock"));
        QTest::mouseClick(page->btnVerz, Qt::LeftButton);
        WaitForScan();
        QCOMPARE(Sorted(RunFiles()), Sorted(Under(root, {"a.mp3", "Rock/b.mp3", "Rock/c.mp3",
                                                         "Rock/b.mp3", "Rock/c.mp3"})));
        QCOMPARE(page->LB_verzgewaehlt->count(), 2);
        QCOMPARE(page->Dateicountlabel->text(), QString("=> 5 Datei(n)"));
    }

    void theManualFileChoiceAddsCheckedFilesAndMarksTheSelectionOnce() {
        const fs::path folder = tree->path() / "Einzeln";
        MakeFiles(folder, {"b.mp3", "a.wav", "c.txt", ".versteckt.mp3", "unter/d.mp3"});
        const QString chooserTitle =
            "Bitte wählen Sie zunächst das Verzeichnis, die Dateiauswahl folgt im Anschluss:";

        // highlighted items are checked through the pop-up menu
        dialogs->Answer(Path(folder));
        QStringList shownNames;
        QString countText, checkedText;
        // The callback is registered before the click because the click does not return until the
        // dialog has closed.
        WhenFileChoiceShows(mainform.get(), [&](Tdateiwahl_simple& dialog) {
            shownNames = ItemTexts(*dialog.lbDateien);
            countText = dialog.lblinfc->text();
            dialog.lbDateien->item(1)->setSelected(true); // a.wav
            dialog.lbDateien->item(3)->setSelected(true); // c.txt
            dialog.mnuAuswahlWaehlen->trigger();
            checkedText = dialog.lblinfs->text();
            QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
        });
        QTest::mouseClick(page->btnDateien, Qt::LeftButton);
        // The list is sorted. It includes the dot file and the .txt file, because "." sorts before
        // letters, and it leaves out the subfolder "unter".
        QCOMPARE(shownNames, (QStringList{".versteckt.mp3", "a.wav", "b.mp3", "c.txt"}));
        QCOMPARE(countText, QString("4 Dateien"));
        QCOMPARE(checkedText, QString("2 gewählt"));
        // Only the checked items are added, in list order, under the single manual marker.
        QCOMPARE(RunFiles(), Under(folder, {"a.wav", "c.txt"}));
        QCOMPARE(SelectedDirectories, std::vector<std::string>{kManual});

        // a second choice asks for the folder again and adds without a duplicate check
        dialogs->Answer(Path(folder));
        WhenFileChoiceShows(mainform.get(), [&](Tdateiwahl_simple& dialog) {
            dialog.mnuAlleWaehlen->trigger();
            checkedText = dialog.lblinfs->text();
            QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
        });
        QTest::mouseClick(page->btnDateien, Qt::LeftButton);
        QCOMPARE(checkedText, QString("4 gewählt"));
        // The second choice adds all four files again with no duplicate check: 2 + 4 = 6.
        QCOMPARE(RunFiles().size(), size_t(6));
        QCOMPARE(SelectedDirectories, std::vector<std::string>{kManual});
        QCOMPARE(ItemTexts(*page->LB_verzgewaehlt), QStringList{QString::fromStdString(kManual)});

        // nothing checked, or the window cancelled: nothing is added
        bool escaped = false;
        // In the first round everything is checked and then cleared before OK is pressed. In the
        // second round everything is checked and then Escape is pressed.
        for (const bool cancel : {false, true}) {
            dialogs->Answer(Path(folder));
            WhenFileChoiceShows(mainform.get(), [&](Tdateiwahl_simple& dialog) {
                dialog.mnuAlleWaehlen->trigger();
                if (cancel) {
                    // Escape is the window's Abort button
                    connect(dialog.btnAbort, &QPushButton::clicked, [&] { escaped = true; });
                    dialog.activateWindow();
                    // Escape is sent only if the dialog becomes the active window. Otherwise a
                    // modal result of 0 ends the dialog so the test cannot hang, and escaped stays
                    // false.
                    if (QTest::qWaitForWindowActive(&dialog))
                        QTest::keyClick(dialog.lbDateien, Qt::Key_Escape);
                    if (!escaped)
                        dialog.SetModalResult(0);
                    return;
                }
                dialog.mnuAuswahlAufheben->trigger();
                checkedText = dialog.lblinfs->text();
                QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
            });
            QTest::mouseClick(page->btnDateien, Qt::LeftButton);
        }
        // checkedText comes from the first round, because the cancel round returns before it sets
        // the text.
        QCOMPARE(checkedText, QString("0 gewählt"));
        QVERIFY(escaped);
        QCOMPARE(RunFiles().size(), size_t(6));

        // cancelling the folder question never shows the window
        QTest::mouseClick(page->btnDateien, Qt::LeftButton);
        QCOMPARE(RunFiles().size(), size_t(6));
        // Five chooser questions were asked: the two choices, the two loop rounds and this last
        // one.
        QCOMPARE(dialogs->titles, QStringList(5, chooserTitle));
        QVERIFY(boxes->shown().empty());
    }

    void dropsTakeAFileOnceAndScanADirectory() {
        const fs::path root = tree->path() / "Abgelegt";
        MakeFiles(root, {"lied.mp3", "Lied.mp3", "liste.txt", "unter/tief.mp3"});
        const QString file = Path(root / "lied.mp3");
        // One drop holds the same file twice, a missing file and an empty string. Only one copy of
        // lied.mp3 is added, and dropping it again adds nothing.
        QVERIFY(DeliverDroppedFiles({file, file, Path(root / "fehlt.mp3"), QString()}));
        WaitForScan();
        QVERIFY(DeliverDroppedFiles({file}));
        WaitForScan();
        QCOMPARE(RunFiles(), Under(root, {"lied.mp3"}));
        QCOMPARE(SelectedDirectories, std::vector<std::string>{kManual});

        // names that differ in case are different files here
        QVERIFY(DeliverDroppedFiles({Path(root / "Lied.mp3")}));
        WaitForScan();
        QCOMPARE(RunFiles(), Under(root, {"lied.mp3", "Lied.mp3"}));

        // a directory: the radio buttons' choice, registered types only, whatever the check box
        page->cbohneunterverz->setChecked(true);
        page->cbnurregistrierteDateitypen->setChecked(false);
        QVERIFY(DeliverDroppedFiles({Path(root)}));
        WaitForScan();
        // The folder drop lists only the folder's own files of registered types: the two lied
        // files again, for four in all. liste.txt and unter/tief.mp3 are left out.
        QCOMPARE(Sorted(RunFiles()),
                 Sorted(Under(root, {"lied.mp3", "Lied.mp3", "Lied.mp3", "lied.mp3"})));
        // The folder entry keeps the dropped path without "/", and it has no "!" because the
        // without-subdirectories radio button is checked.
        QCOMPARE(SelectedDirectories, (std::vector<std::string>{kManual, root.string()}));
        QCOMPARE(page->LB_verzgewaehlt->count(), 2);
        QVERIFY(boxes->shown().empty());
    }

    void theFormatHint_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("externalDecoder");
        QTest::addColumn<bool>("hint");
        QTest::newRow("m4a needs the external decoder")
            << QStringList{"a.mp3", "b.m4a"} << false << true;
        QTest::newRow("m4a with the external decoder on") << QStringList{"b.m4a"} << true << false;
        QTest::newRow("what the built-in decoder reads")
            << QStringList{"a.mp3", "b.WAV", "c.mp3(d)", "d.flac", "e.ogg", "f.oga", "g.Opus"}
            << false << false;
        QTest::newRow("a video") << QStringList{"film.mkv"} << false << true;
        QTest::newRow("pictures and other files")
            << QStringList{"cover.jpg", "notes.txt"} << false << false;
    }
    void theFormatHint() {
        QFETCH(QStringList, files);
        QFETCH(bool, externalDecoder);
        QFETCH(bool, hint);
        ExtDecoderVerwenden = externalDecoder;
        // The decoder command is set only when the external decoder is on, so each row starts from
        // a clear decoder state.
        ExtDecoderCMD = externalDecoder ? "ffmpeg -i \"%i\" \"%o\"" : "";
        MakeFiles(tree->path(), files);
        QStringList dropped;
        for (const QString& name : files)
            dropped << Path(tree->path() / name.toStdString());
        QVERIFY(DeliverDroppedFiles(dropped));
        WaitForScan();
        // The hint is visible exactly when the row expects it.
        QCOMPARE(!page->lblFormatInformation->isHidden(), hint);

        // starting over takes the hint away
        QTest::mouseClick(page->btnzusammenstellungneustarten, Qt::LeftButton);
        QVERIFY(page->lblFormatInformation->isHidden());
    }

    void weiterWithoutASelectionAsksFirst_data() {
        QTest::addColumn<bool>("yes");
        QTest::newRow("yes moves on") << true;
        QTest::newRow("no stays") << false;
    }
    void weiterWithoutASelectionAsksFirst() {
        QFETCH(bool, yes);
        // The saved list has an entry while the selection is empty, which is the case that
        // triggers the question.
        SavedDirectories = {"!/ältere/Auswahl/"};
        boxes->Answer(yes ? TMsgAnswer::Yes : TMsgAnswer::No);
        QTest::mouseClick(page->btnfertig, Qt::LeftButton);

        QCOMPARE(BoxTexts(*boxes),
                 QStringList{"Es wurden keine Verzeichnisse gewählt, trotzdem schließen?"});
        QCOMPARE(boxes->shown().front().kind, TMsgKind::Confirmation);
        QCOMPARE(boxes->shown().front().buttons, TMsgButtons::YesNo);
        // "Finished" is set whatever the answer. Only "yes" moves on to the cache update and
        // empties the saved list.
        QCOMPARE(GetPageValue("TDI_Verzeichniswahl", "Finished"), QString("1"));
        QCOMPARE(GetContentPageOf<TDI_Cacheupdate>() != nullptr, yes);
        QCOMPARE(SavedDirectories.empty(), yes);
    }

    void weiterStoresTheSelectionAndMovesOn() {
        MakeFiles(tree->path(), {"a.mp3"});
        dialogs->Answer(Path(tree->path()));
        QTest::mouseClick(page->btnVerz, Qt::LeftButton);
        WaitForScan();
        QTest::mouseClick(page->btnfertig, Qt::LeftButton);
        QVERIFY(boxes->shown().empty());
        QVERIFY(GetContentPageOf<TDI_Cacheupdate>());
        // Moving on copies the selection into the saved list, including the "!" prefix and the
        // trailing "/".
        QCOMPARE(SavedDirectories, SelectedDirectories);
        QCOMPARE(SavedDirectories, std::vector<std::string>{"!" + tree->path().string() + "/"});
        // the file list outlives the page
        QCOMPARE(RunFiles(), Under(tree->path(), {"a.mp3"}));
    }

    void hintsKeepTheScannerWindowOpenAndTheStepWaitsForIt() {
        const fs::path root = tree->path() / "Quelle";
        MakeFiles(root, {"a.mp3", "Windows/b.mp3"});
        TSubdirectoryWindow& scanner = DirectoryScanner();
        // The scanner window stays on top, and its minimum size equals its maximum size, so it
        // cannot be resized.
        QVERIFY(scanner.windowFlags() & Qt::WindowStaysOnTopHint);
        QCOMPARE(scanner.minimumSize(), scanner.maximumSize());
        // with debug on, the skipped system directory is a hint
        bool ended = false;
        // The start call returns true, and the callback gets a null exception_ptr when the walk
        // ends without error.
        QVERIFY(scanner.StartLeseverzeichnis(
            root.string(), "", true, false, true,
            [&ended](const std::exception_ptr& error) { ended = !error; }));
        QTRY_VERIFY(ended);
        // The scanner's notices reach the window through queued calls, so they are delivered
        // before the window is checked.
        QCoreApplication::sendPostedEvents();

        QVERIFY(scanner.isVisible());
        QCOMPARE(scanner.windowTitle(), QString("Lese Verzeichnisse (abgeschlossen)"));
        QCOMPARE(scanner.abbrechen->text(), QString("schließen"));
        QCOMPARE(scanner.statuslabel->text(), QString("--"));
        QVERIFY(scanner.Log->toPlainText().contains(
            QString("Hinweis: \"Windows\" in \"%1/\" wird nicht erfasst").arg(Path(root))));
        QCOMPARE(BoxTexts(*boxes),
                 QStringList{"Verzeichnisse und Dateien wurden erfasst.\n\rAufgrund von "
                             "Berechtigungsbeschränkungen nicht eingelesene Verzeichnisse werden "
                             "angezeigt!"});
        QCOMPARE(boxes->shown().front().kind, TMsgKind::Information);
        scanner.clear();

        // leaving the step and adding a folder wait until the window is closed
        boxes->Answer(TMsgAnswer::Yes);
        QTest::mouseClick(page->btnfertig, Qt::LeftButton);
        QTest::mouseClick(page->btnVerz, Qt::LeftButton);
        WaitForScan();
        // The step page is still current, the last box asks the user to wait, and no chooser was
        // opened.
        QCOMPARE(GetContentPageOf<TDI_Verzeichniswahl>(), page);
        QCOMPARE(BoxTexts(*boxes).last(), QString("Bitte warten Sie, bis der Verzeichnisscan "
                                                  "abgeschlossen ist, bevor Sie fortfahren."));
        QVERIFY(dialogs->titles.isEmpty());

        // Closing the scanner window releases the step, so the same answer now moves on to the
        // cache update.
        QTest::mouseClick(scanner.abbrechen, Qt::LeftButton);
        QVERIFY(!scanner.isVisible());
        boxes->Answer(TMsgAnswer::Yes);
        QTest::mouseClick(page->btnfertig, Qt::LeftButton);
        QVERIFY(GetContentPageOf<TDI_Cacheupdate>());
    }

    void aMissingFolderIsReportedAndAddsNothing() {
        AddDirectory(Path(tree->path() / "gibt es nicht"), true, false);
        WaitForScan();
        QCOMPARE(BoxTexts(*boxes), QStringList{"Übergebenes Startverzeichnis muss existieren!"});
        QCOMPARE(boxes->shown().front().kind, TMsgKind::Warning);
        QVERIFY(RunFiles().empty());
        // Queued events are delivered first, so the window's final state is in place before its
        // visibility is checked.
        QCoreApplication::sendPostedEvents();
        QVERIFY(!DirectoryScanner().isVisible());
    }

    void repeatingTheLastSelectionSkipsMissingFolders() {
        const fs::path a = tree->path() / "A";
        const fs::path b = tree->path() / "B";
        MakeFiles(a, {"1.mp3", "unter/2.mp3"});
        MakeFiles(b, {"3.mp3", "unter/4.mp3"});
        // The button is disabled while the saved list is empty. The direct call still runs and
        // reports that nothing was found.
        QVERIFY(!page->btnletztezusammenstellung->isEnabled());
        page->btnletztezusammenstellungClick();
        WaitForScan();
        QCOMPARE(BoxTexts(*boxes),
                 QStringList{"Es wurde keine gespeicherte Zusammenstellung gefunden!"});

        MakeFiles(tree->path(), {"handverlesen.mp3"});
        QVERIFY(DeliverDroppedFiles({Path(tree->path() / "handverlesen.mp3")}));
        WaitForScan();
        // The saved list mixes a "!" entry without "/", a folder that does not exist, the manual
        // marker, a blank entry and a plain folder with "/".
        SavedDirectories = {"!" + a.string(), (tree->path() / "weg").string(), kManual, "  ",
                            b.string() + "/"};
        page->ShowSelection();
        QVERIFY(page->btnletztezusammenstellung->isEnabled());
        QTest::mouseClick(page->btnletztezusammenstellung, Qt::LeftButton);
        WaitForScan();

        // Only the two existing folders come back, normalised with a trailing "/". The file
        // dropped earlier is gone, because repeating replaces the current selection.
        QCOMPARE(SelectedDirectories,
                 (std::vector<std::string>{"!" + a.string() + "/", b.string() + "/"}));
        // B was saved without "!", so only its own file 3.mp3 is listed, not unter/4.mp3.
        QCOMPARE(Sorted(RunFiles()), Sorted({(a / "1.mp3").string(), (a / "unter/2.mp3").string(),
                                             (b / "3.mp3").string()}));
        // The only box is the earlier "nothing saved" message. Missing or blank entries are
        // skipped without one.
        QCOMPARE(boxes->shown().size(), size_t(1));
    }

    void startingOverForgetsTheSelection() {
        MakeFiles(tree->path(), {"a.m4a"});
        // A dropped folder holding an .m4a file turns the hint on, so the test can see the reset
        // turn it off.
        QVERIFY(DeliverDroppedFiles({Path(tree->path())}));
        WaitForScan();
        QVERIFY(!page->lblFormatInformation->isHidden());
        QVERIFY(MainformHooks().ResetDirectorySelection);
        MainformHooks().ResetDirectorySelection(); // the wizard menu's "Neu beginnen"
        QVERIFY(RunFiles().empty());
        QVERIFY(SelectedDirectories.empty());
        QCOMPARE(page->LB_verzgewaehlt->count(), 0);
        QCOMPARE(page->Dateicountlabel->text(), QString("=> keine Dateien gewählt"));
        QVERIFY(page->lblFormatInformation->isHidden());
    }

    void stoppingARunningScan_data() {
        QTest::addColumn<bool>("startOver");
        QTest::newRow("abbrechen keeps what was found") << false;
        QTest::newRow("Neu beginnen drops it") << true;
    }
    void stoppingARunningScan() {
        QFETCH(bool, startOver);
        const fs::path root = tree->path() / "Gross";
        QStringList own;
        // The tree has 10 files in the start folder plus 3000 folders d0000 to d2999 with 3 files
        // each, 9010 files in all.
        for (int i = 0; i < 10; ++i)
            own << QString("eigen%1.mp3").arg(i);
        MakeFiles(root, own);
        QStringList deep;
        for (int d = 0; d < 3000; ++d)
            for (int f = 0; f < 3; ++f)
                deep << QString("d%1/f%2.mp3").arg(d, 4, 10, QChar('0')).arg(f);
        MakeFiles(root, deep);

        // pressed as soon as the walk has left the start directory
        TSubdirectoryWindow& scanner = DirectoryScanner();
        QPushButton* button = startOver ? page->btnzusammenstellungneustarten : scanner.abbrechen;
        // The prefix start + "d" matches any of the deep folders. It is compared with the tooltip
        // of the scanner's current-directory field.
        const QString start = Path(root) + "/";
        QTimer watch;
        bool clicked = false;
        // The timer has an interval of 0, so it checks on every pass of the event loop. It clicks
        // once, and only while the window is visible and already inside a deep folder.
        connect(&watch, &QTimer::timeout, [&] {
            if (clicked || !scanner.isVisible() ||
                !scanner.aktuellesverzeichnis->toolTip().startsWith(start + "d"))
                return;
            clicked = true;
            QTest::mouseClick(button, Qt::LeftButton);
        });
        watch.start(0);
        AddDirectory(Path(root), true, false);
        WaitForScan();
        watch.stop();

        QVERIFY(clicked);
        QVERIFY(!scanner.isVisible());
        QVERIFY(!scanner.Busy());
        QVERIFY(boxes->shown().empty());
        const std::vector<std::string> found = RunFiles();
        if (startOver) {
            QVERIFY(found.empty());
            QVERIFY(SelectedDirectories.empty());
            return;
        }
        // Fewer than all 9010 files are found, yet every file in the start folder is there,
        // because they are listed before the walk goes deeper.
        QVERIFY(found.size() < size_t(own.size() + deep.size()));
        for (const std::string& file : Under(root, own))
            QVERIFY(std::find(found.begin(), found.end(), file) != found.end());
        // The entry keeps the path as passed to AddDirectory, with no trailing "/".
        QCOMPARE(SelectedDirectories, std::vector<std::string>{"!" + root.string()});
    }

    void theProgramStaysResponsiveDuringABigScan() {
        QStringList names;
        // 20 folders of 1000 files each give 20000 files.
        for (int d = 0; d < 20; ++d)
            for (int f = 0; f < 1000; ++f)
                names << QString("cd%1/track%2.mp3").arg(d).arg(f);
        MakeFiles(tree->path(), names);

        // the UI thread keeps handling timers and the window shows the walk
        TSubdirectoryWindow& scanner = DirectoryScanner();
        int ticksDuringTheScan = 0;
        bool windowShown = false;
        QTimer tick;
        // Ticks are counted only while the scanner is busy. A count above 0 therefore shows that
        // the UI thread handled timers during the walk.
        connect(&tick, &QTimer::timeout, [&] {
            if (!scanner.Busy())
                return;
            ++ticksDuringTheScan;
            windowShown = windowShown || scanner.isVisible();
        });
        tick.start(0);
        dialogs->Answer(Path(tree->path()));
        QTest::mouseClick(page->btnVerz, Qt::LeftButton);
        WaitForScan();
        tick.stop();

        QVERIFY(ticksDuringTheScan > 0);
        QVERIFY(windowShown);
        QCOMPARE(RunFiles().size(), size_t(20000));
        QCOMPARE(page->Dateicountlabel->text(), QString("=> 20000 Datei(n)"));
        QVERIFY(!scanner.isVisible());
    }

private:
    // Scans run in the background: waits until the last one has ended and its files are listed.
    static void WaitForScan() { QTRY_VERIFY_WITH_TIMEOUT(!DirectoryScannerBusy(), 120000); }

    // These members are recreated in init and reset in cleanup, in reverse order.
    std::unique_ptr<TFreshDataDirectory> data;
    std::unique_ptr<TScriptedMessageBox> boxes;
    std::unique_ptr<TScriptedUiDialogs> dialogs;
    std::unique_ptr<TTempDir> tree;
    std::unique_ptr<TMainform> mainform;
    // Points to the page shown in init. It is used only while mainform exists.
    TDI_Verzeichniswahl* page = nullptr;
};

// QTEST_MAIN provides main. It creates the application object and runs each test slot with init
// and cleanup around it.
QTEST_MAIN(TSelectionTest)
#include "selection_test.moc"
