// The window that organises files by their tags, on a small library made by lame and tagged by
// mutagen: the preview follows the pattern as it is typed (and tags changed since), a pattern that
// cannot be used stops "Ordnen" and names its place, two files that would get one name are
// numbered, the moves are one action of the change journal, which the history window's undo
// takes back byte for byte; a file that cannot move is reported, and cancelled moves lose
// nothing.

#include "change_journal_unit.h"
#include "changehistory_unit.h"
#include "mainunit.h"
#include "music_test_support.h"
#include "organise_window_unit.h"
#include "ui_test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace fs = std::filesystem;

namespace {
constexpr int kTimeoutMs = 60000;

constexpr const char* kTagScript = R"(
import sys
from mutagen.easyid3 import EasyID3
path, title, artist, album, track = sys.argv[1:6]
tags = EasyID3()
tags['title'] = [title]
tags['artist'] = [artist]
tags['album'] = [album]
tags['tracknumber'] = [track]
tags.save(path)
)";

QString S(const fs::path& path) {
    return QString::fromStdString(path.string());
}

std::string FirstText(const TScriptedMessageBox& boxes) {
    const auto shown = boxes.shown();
    return shown.empty() ? std::string() : shown.front().text;
}

// The preview as old path -> (new path, note).
std::map<QString, std::pair<QString, QString>> Preview(const TfrmOrganise& window) {
    std::map<QString, std::pair<QString, QString>> rows;
    for (int row = 0; row < window.RowCount(); ++row)
        rows[window.OldPath(row)] = {window.NewPath(row), window.Note(row)};
    return rows;
}

// Every file below folder with its bytes, by its path inside it.
std::map<std::string, std::vector<uint8_t>> Tree(const fs::path& folder) {
    std::map<std::string, std::vector<uint8_t>> files;
    if (!fs::exists(folder))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).string()] = ReadFileBytes(entry.path());
    return files;
}
} // namespace

class TOrganiseTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TTempDir> dir;
    fs::path library;

    // The library afresh: two pieces of one album, one of another artist in a sub-folder, and a
    // copy of the first with its tags, which must not land on its name.
    void MakeLibrary() {
        fs::remove_all(library);
        const fs::path wav = dir->path() / "music.wav";
        struct RFile {
            const char* path;
            const char* title;
            const char* artist;
            const char* album;
            const char* track;
        };
        for (const RFile& file :
             {RFile{"a.mp3", "Erstes Lied", "Die Band", "Album Eins", "1"},
              RFile{"b.mp3", "Zweites Lied", "Die Band", "Album Eins", "2"},
              RFile{"neu/c.mp3", "Drittes", "Grüße & Co", "Live", "3"},
              RFile{"kopie.mp3", "Erstes Lied", "Die Band", "Album Eins", "1"}}) {
            const fs::path mp3 = library / file.path;
            fs::create_directories(mp3.parent_path());
            QVERIFY(Lame(wav, 128, mp3));
            QCOMPARE(RunPythonScript(kTagScript, {mp3.string(), file.title, file.artist, file.album,
                                                  file.track}),
                     0);
        }
    }

private slots:
    void initTestCase() {
        for (const char* program : {"sox", "lame"})
            if (!HaveProgram(program))
                QSKIP("an encoder is missing");
        if (!HaveMutagen())
            QSKIP("mutagen is missing");
        dir = std::make_unique<TTempDir>();
        library = dir->path() / "Musik";
        QVERIFY(MakeMusicWav(41, 12, 8, dir->path(), dir->path() / "music.wav"));
    }

    void cleanupTestCase() {
        SelectedDirectories.clear();
        dir.reset();
    }

    void init() { MakeLibrary(); }

    // The preview of the wizard's folder follows the pattern as it is typed; a pattern that cannot
    // be used names its place and stops "Ordnen"; Enter takes the pattern, then asks to move.
    void previewFollowsThePattern() {
        TScriptedMessageBox boxes;
        TTempDir journalDirectory;
        TChangeJournal journal(journalDirectory.path().string());
        SelectedDirectories = {"!" + library.string(), "[manuelle Dateiauswahl]"};
        TfrmOrganise window(&journal);
        window.show();
        QCOMPARE(window.Folders(), QStringList{S(library)});
        QVERIFY(window.chkWindowsNames->isChecked());
        QCOMPARE(window.cboPattern->currentText(), QString("%artist%/%album%/%track:2% %title%"));
        QVERIFY(window.cboPattern->findText("%albumartist%/%album% [(%year%)]/%track:2% %title%") >=
                0);
        QTRY_VERIFY_WITH_TIMEOUT(!window.Busy(), kTimeoutMs);
        QVERIFY2(boxes.shown().empty(), FirstText(boxes).c_str());

        const QString album = S(library / "Die Band" / "Album Eins");
        auto rows = Preview(window);
        QCOMPARE(rows.size(), std::size_t(4));
        QCOMPARE(rows[S(library / "b.mp3")].first, album + "/02 Zweites Lied.mp3");
        QCOMPARE(rows[S(library / "neu/c.mp3")].first,
                 S(library / "Grüße & Co" / "Live" / "03 Drittes.mp3"));
        // the two files of one name: one gets it, the other is numbered and marked
        const std::set<QString> first{rows[S(library / "a.mp3")].first,
                                      rows[S(library / "kopie.mp3")].first};
        QCOMPARE(first, (std::set<QString>{album + "/01 Erstes Lied.mp3",
                                           album + "/01 Erstes Lied (2).mp3"}));
        const QString numbered = rows[S(library / "a.mp3")].first.contains("(2)")
                                     ? rows[S(library / "a.mp3")].second
                                     : rows[S(library / "kopie.mp3")].second;
        QCOMPARE(numbered, QString("Name vergeben: Nummer angehängt"));
        QVERIFY(window.btnOrganise->isEnabled());

        // Typed key by key: the preview waits, then shows the new names.
        QLineEdit* edit = window.cboPattern->lineEdit();
        edit->selectAll();
        QTest::keyClicks(edit, "%artist% - [%track:2%. ]%title%");
        QVERIFY(window.Planning());
        QVERIFY(!window.btnOrganise->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!window.Busy(), kTimeoutMs);
        rows = Preview(window);
        QCOMPARE(rows[S(library / "neu/c.mp3")].first, S(library / "Grüße & Co - 03. Drittes.mp3"));
        QCOMPARE(rows[S(library / "b.mp3")].first, S(library / "Die Band - 02. Zweites Lied.mp3"));
        QVERIFY(window.lblPatternError->isHidden());
        QVERIFY(window.btnOrganise->isEnabled());

        // A pattern that cannot be used: its place is named, nothing can move.
        const struct {
            const char* pattern;
            const char* place;
        } broken[] = {{"%artist%/%titel%", "Position 10"},
                      {"%artist%/[%track% %title%", "Position 10"},
                      {"Grüße/%title", "Position 7"},
                      {"%artist%/../%title%", "Position 10"},
                      {"%title:2%", "Position 1"}};
        for (const auto& c : broken) {
            window.SetPattern(c.pattern);
            QVERIFY2(!window.lblPatternError->isHidden(), c.pattern);
            QVERIFY2(window.lblPatternError->text().contains(c.place),
                     qPrintable(window.lblPatternError->text()));
            QVERIFY2(!window.btnOrganise->isEnabled(), c.pattern);
            QVERIFY(!window.lstPreview->isEnabled());
            QTest::qWait(400); // no preview is planned for it
            QVERIFY(!window.btnOrganise->isEnabled());
        }

        // Enter in the pattern's field takes the pattern at once; once its preview stands, Enter
        // asks to move (answered no: nothing moves).
        const auto before = Tree(library);
        edit->selectAll();
        QTest::keyClicks(edit, "%artist% - %title%");
        QTest::keyClick(edit, Qt::Key_Return);
        QVERIFY(window.Planning());
        QTRY_VERIFY_WITH_TIMEOUT(!window.Busy(), kTimeoutMs);
        QCOMPARE(Preview(window)[S(library / "b.mp3")].first,
                 S(library / "Die Band - Zweites Lied.mp3"));
        boxes.Answer(TMsgAnswer::No);
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(boxes.shown().size(), std::size_t(1));
        QCOMPARE(boxes.shown().front().kind, TMsgKind::Confirmation);
        QVERIFY(!window.Moving());
        QVERIFY(journal.Actions().empty());
        QVERIFY(Tree(library) == before);

        // Tags changed since: the next preview reads them again.
        QCOMPARE(RunPythonScript(kTagScript, {(library / "b.mp3").string(), "Neuer Titel",
                                              "Die Band", "Album Eins", "2"}),
                 0);
        window.SetPattern("%title%");
        QTRY_VERIFY_WITH_TIMEOUT(!window.Busy(), kTimeoutMs);
        QCOMPARE(Preview(window)[S(library / "b.mp3")].first, S(library / "Neuer Titel.mp3"));

        // Without folders there is nothing to preview or move.
        window.lstFolders->item(0)->setSelected(true);
        window.btnRemoveFolder->click();
        QVERIFY(!window.Busy());
        QCOMPARE(window.RowCount(), 0);
        QVERIFY(!window.btnOrganise->isEnabled());
    }

    // "Ordnen" moves in the background as one action; the history window's undo brings every file
    // back byte for byte, and the pattern used is offered first next time.
    void moveAndUndo() {
        TScriptedMessageBox boxes;
        TFreshDataDirectory data; // the pattern is remembered in its configuration
        TTempDir journalDirectory;
        TChangeJournal journal(journalDirectory.path().string());
        SelectedDirectories.clear();
        const auto before = Tree(library);
        const fs::path sorted = dir->path() / "Sortiert";
        const QString pattern = "%artist%/%album%/[%track:2% ]%title%";

        TScriptedUiDialogs dialogs;
        dialogs.Answer(S(library));
        dialogs.Answer(S(sorted));
        TfrmOrganise window(&journal);
        window.show();
        QVERIFY(window.Folders().isEmpty());
        QVERIFY(!window.btnOrganise->isEnabled());
        window.btnAddFolder->click();
        window.btnChooseTarget->click();
        QCOMPARE(window.Folders(), QStringList{S(library)});
        QCOMPARE(window.Target(), S(sorted));
        window.SetPattern(pattern);
        QTRY_VERIFY_WITH_TIMEOUT(!window.Busy(), kTimeoutMs);
        QCOMPARE(window.RowCount(), 4);
        QCOMPARE(Preview(window)[S(library / "b.mp3")].first,
                 S(sorted / "Die Band" / "Album Eins" / "02 Zweites Lied.mp3"));

        boxes.Answer(TMsgAnswer::Yes);
        window.btnOrganise->click();
        QVERIFY(window.Moving());
        QVERIFY(!window.cboPattern->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!window.Moving(), kTimeoutMs);
        const auto shown = boxes.shown();
        QCOMPARE(shown.size(), std::size_t(2));
        QCOMPARE(shown.back().kind, TMsgKind::Information);
        QVERIFY2(QString::fromStdString(shown.back().text).contains(": 4"),
                 shown.back().text.c_str());
        QVERIFY2(QString::fromStdString(shown.back().text).contains("Änderungsverlauf"),
                 shown.back().text.c_str());

        // The files are where the preview showed them, the old folder holds none of them.
        const auto after = Tree(sorted);
        QCOMPARE(after.size(), std::size_t(4));
        QVERIFY(after.at("Die Band/Album Eins/02 Zweites Lied.mp3") == before.at("b.mp3"));
        QVERIFY(after.at("Grüße & Co/Live/03 Drittes.mp3") == before.at("neu/c.mp3"));
        QVERIFY(after.count("Die Band/Album Eins/01 Erstes Lied (2).mp3"));
        QVERIFY(Tree(library).empty());
        // The sub-folder left empty is gone, the folder chosen stays.
        QVERIFY(!fs::exists(library / "neu"));
        QVERIFY(fs::is_directory(library));
        // ... and the preview says so: nothing left to do
        QTRY_VERIFY_WITH_TIMEOUT(!window.Busy(), kTimeoutMs);
        QCOMPARE(window.RowCount(), 0);
        QVERIFY(!window.btnOrganise->isEnabled());

        // The pattern used is offered first next time.
        {
            TfrmOrganise next(&journal);
            QCOMPARE(next.cboPattern->currentText(), pattern);
            QVERIFY(next.cboPattern->findText("%artist% - %title%") >= 0);
        }

        // One action of the journal, which the history window names and undoes.
        const std::vector<RJournalAction> actions = journal.Actions();
        QCOMPARE(actions.size(), std::size_t(1));
        QCOMPARE(actions.front().kind, std::string("organise window"));
        TfrmChangeHistory history(journal);
        history.show();
        QTRY_VERIFY_WITH_TIMEOUT(!history.Busy(), kTimeoutMs);
        QCOMPARE(
            history.lstActions->findItems("Dateien nach Tags geordnet", Qt::MatchExactly, 2).size(),
            1);
        history.SelectAction(actions.front().id);
        QTRY_VERIFY(!history.Busy());
        QCOMPARE(history.lstFiles->topLevelItemCount(), 4);
        boxes.Answer(TMsgAnswer::Yes);
        history.btnUndoAction->click();
        QTRY_VERIFY_WITH_TIMEOUT(!history.Busy(), kTimeoutMs);
        QVERIFY(Tree(library) == before);
        QVERIFY(Tree(sorted).empty());
        QVERIFY(fs::is_directory(library / "neu"));
    }

    // A file gone between the preview and "Ordnen" is named in the box with its reason; the
    // others move, and the preview is made afresh.
    void aFileThatCannotMoveIsReportedAndTheRestGoOn() {
        TScriptedMessageBox boxes;
        TTempDir journalDirectory;
        TChangeJournal journal(journalDirectory.path().string());
        SelectedDirectories.clear();
        TfrmOrganise window(&journal);
        window.SetFolders({S(library)});
        window.SetPattern("%artist%/%title%");
        QTRY_VERIFY_WITH_TIMEOUT(!window.Busy(), kTimeoutMs);
        QCOMPARE(window.RowCount(), 4);
        const auto before = Tree(library);
        fs::remove(library / "b.mp3");

        boxes.Answer(TMsgAnswer::Yes);
        window.btnOrganise->click();
        QTRY_VERIFY_WITH_TIMEOUT(!window.Moving(), kTimeoutMs);
        const auto shown = boxes.shown();
        QCOMPARE(shown.size(), std::size_t(2));
        QCOMPARE(shown.back().kind, TMsgKind::Warning);
        const QString text = QString::fromStdString(shown.back().text);
        QVERIFY2(text.contains("Verschoben: 3 Dateien"), qPrintable(text));
        QVERIFY2(text.contains("Nicht verschoben: 1 Dateien"), qPrintable(text));
        QVERIFY2(text.contains(S(library / "b.mp3")), qPrintable(text));
        const auto after = Tree(library);
        QCOMPARE(after.size(), std::size_t(3));
        QVERIFY(after.at("Grüße & Co/Drittes.mp3") == before.at("neu/c.mp3"));
        QTRY_VERIFY_WITH_TIMEOUT(!window.Busy(), kTimeoutMs);
        QCOMPARE(window.RowCount(), 3);
        QVERIFY(!window.btnOrganise->isEnabled()); // every file is in place now
    }

    // Cancelled while the files move: each file is at its old or its new place, never lost or
    // twice, the box counts what stays, and the history window's undo takes back what moved.
    void cancelledMovesLoseNothing() {
        TScriptedMessageBox boxes;
        TTempDir journalDirectory;
        TChangeJournal journal(journalDirectory.path().string());
        SelectedDirectories.clear();
        constexpr int kCopies = 200;
        for (int copy = 0; copy < kCopies; ++copy)
            fs::copy_file(library / "b.mp3", library / ("b" + std::to_string(copy) + ".mp3"));
        const auto before = Tree(library);
        TfrmOrganise window(&journal);
        window.SetFolders({S(library)});
        window.SetPattern("%artist%/%title%");
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(!window.Busy(), kTimeoutMs);
        QCOMPARE(window.RowCount(), kCopies + 4);

        boxes.Answer(TMsgAnswer::Yes);
        window.btnOrganise->click();
        QVERIFY(window.btnCancel->isEnabled());
        QTest::keyClick(&window, Qt::Key_Escape); // cancels, and does not close
        QVERIFY(window.isVisible());
        QVERIFY(!window.btnCancel->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!window.Moving(), kTimeoutMs);

        std::map<std::string, std::vector<uint8_t>> now = Tree(library);
        QCOMPARE(now.size(), before.size());
        std::size_t stayed = 0;
        for (const auto& [file, bytes] : before)
            stayed += now.count(file) && now.at(file) == bytes;
        const QString text = QString::fromStdString(boxes.shown().back().text);
        QVERIFY2(stayed == 0 || text.contains(QString("Abgebrochen: %1 Dateien").arg(stayed)),
                 qPrintable(text));

        const std::vector<RJournalAction> actions = journal.Actions();
        if (stayed < before.size()) {
            QCOMPARE(actions.size(), std::size_t(1));
            TfrmChangeHistory history(journal);
            history.show();
            QTRY_VERIFY_WITH_TIMEOUT(!history.Busy(), kTimeoutMs);
            history.SelectAction(actions.front().id);
            QTRY_VERIFY(!history.Busy());
            boxes.Answer(TMsgAnswer::Yes);
            history.btnUndoAction->click();
            QTRY_VERIFY_WITH_TIMEOUT(!history.Busy(), kTimeoutMs);
        }
        QVERIFY(Tree(library) == before);
    }

    // "Programm" > "Dateien ordnen…" opens the window on the program's journal (last: the main
    // window takes a data directory of its own).
    void theProgramMenuOpensTheWindow() {
        TScriptedMessageBox boxes;
        TFreshDataDirectory data;
        data.ChooseBuiltInDecoder();
        TTempDir journalDirectory;
        TChangeJournal journal(journalDirectory.path().string());
        TMainform mainform;
        QVERIFY(!ApplicationTerminated());
        mainform.SetChangeJournal(&journal);
        QCOMPARE(mainform.mnuDateienOrdnen->text(), QString("Dateien ordnen…"));
        mainform.mnuDateienOrdnen->trigger();
        QVERIFY(mainform.frmOrganise);
        QVERIFY(mainform.frmOrganise->isVisible());
        mainform.frmOrganise->SetFolders({S(library)});
        QTRY_VERIFY_WITH_TIMEOUT(!mainform.frmOrganise->Busy(), kTimeoutMs);
        QCOMPARE(mainform.frmOrganise->RowCount(), 4);
        // the journal came with it: the files can move
        QVERIFY(mainform.frmOrganise->btnOrganise->isEnabled());
        // Escape closes the window, and so does Enter on "Schließen" (not "Ordnen"); the menu shows
        // the same one again
        QTest::keyClick(mainform.frmOrganise, Qt::Key_Escape);
        QVERIFY(!mainform.frmOrganise->isVisible());
        mainform.mnuDateienOrdnen->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!mainform.frmOrganise->Busy(), kTimeoutMs);
        mainform.frmOrganise->btnClose->setFocus();
        QTest::keyClick(mainform.frmOrganise->btnClose, Qt::Key_Return);
        QVERIFY(boxes.shown().empty());
        QVERIFY(!mainform.frmOrganise->isVisible());
        // shown again, it plans afresh: the files may have moved meanwhile
        fs::rename(library / "b.mp3", library / "neu" / "b.mp3");
        mainform.mnuDateienOrdnen->trigger();
        QVERIFY(mainform.frmOrganise->Planning());
        QTRY_VERIFY_WITH_TIMEOUT(!mainform.frmOrganise->Busy(), kTimeoutMs);
        QCOMPARE(mainform.frmOrganise->RowCount(), 4);
        QVERIFY(Preview(*mainform.frmOrganise).count(S(library / "neu" / "b.mp3")));
    }
};

QTEST_MAIN(TOrganiseTest)
#include "organise_test.moc"
