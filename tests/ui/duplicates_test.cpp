// The window of duplicate tracks on a small library made by real encoders: one recording as FLAC
// and as MP3 at two bit rates, another alone. The search runs in the background and finds the one
// group with the FLAC first and kept; the user keeps another copy instead, plays one, and moves
// the others into the desktop's trash through the change journal; the history window's undo
// brings them back byte for byte.

#include "afpstore_unit.h"
#include "change_journal_unit.h"
#include "changehistory_unit.h"
#include "duplicates_window_unit.h"
#include "mainunit.h"
#include "music_test_support.h"
#include "ui_test_support.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

#include <filesystem>
#include <map>
#include <memory>

namespace fs = std::filesystem;

namespace {
constexpr int kSearchTimeoutMs = 120000;

QString Sha256(const fs::path& file) {
    const std::vector<uint8_t> bytes = ReadFileBytes(file);
    return QCryptographicHash::hash(QByteArrayView(bytes.data(), qsizetype(bytes.size())),
                                    QCryptographicHash::Sha256)
        .toHex();
}

// The text of the first box shown, for a failure's message.
std::string FirstText(const TScriptedMessageBox& boxes) {
    const auto shown = boxes.shown();
    return shown.empty() ? std::string() : shown.front().text;
}

QString S(const fs::path& path) {
    return QString::fromStdString(path.string());
}
} // namespace

class TDuplicatesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TTempDir> dir;
    fs::path library, flac, mp3High, mp3Low, single;

private slots:
    void initTestCase() {
        for (const char* program : {"sox", "lame", "flac"})
            if (!HaveProgram(program))
                QSKIP("an encoder is missing");
        dir = std::make_unique<TTempDir>();
        // the trash and everything else of the desktop stay inside the test's folder
        fs::create_directories(dir->path() / "home");
        fs::create_directories(dir->path() / "data");
        qputenv("HOME", QByteArray::fromStdString((dir->path() / "home").string()));
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString((dir->path() / "data").string()));
        ExtDecoderVerwenden = false; // FLAC goes through the built-in decoder

        library = dir->path() / "Musik";
        fs::create_directories(library / "CD");
        fs::create_directories(library / "Alt");
        const fs::path work = dir->path() / "work";
        fs::create_directories(work);
        const fs::path first = work / "first.wav";
        const fs::path other = work / "other.wav";
        QVERIFY(MakeMusicWav(31, 30, 8, work, first));
        QVERIFY(MakeMusicWav(32, 30, 8, work, other));
        flac = library / "CD" / "01 Stück.flac";
        mp3High = library / "CD" / "01 Stück.mp3";
        mp3Low = library / "Alt" / "stueck_128.mp3";
        single = library / "CD" / "02 Anderes Stück.mp3";
        QCOMPARE(RunCommand("flac --silent -o " + ShellQuote(flac.string()) + " " +
                            ShellQuote(first.string()) + " 2>&1"),
                 0);
        QVERIFY(Lame(first, 320, mp3High));
        QVERIFY(Lame(first, 128, mp3Low));
        QVERIFY(Lame(other, 128, single));
        fs::remove_all(work);
    }

    void cleanupTestCase() {
        SelectedDirectories.clear();
        dir.reset();
    }

    void searchKeepTrashAndUndo() {
        TScriptedMessageBox boxes;
        TScriptedUiDialogs dialogs;
        fs::create_directories(dir->path() / "journal");
        TChangeJournal journal((dir->path() / "journal").string());
        std::string error;
        std::shared_ptr<TAFPStore> store =
            TAFPStore::OpenShared((dir->path() / "store").string(), error);
        QVERIFY2(store, error.c_str());
        std::map<fs::path, QString> before;
        for (const fs::path& file : {flac, mp3High, mp3Low, single})
            before[file] = Sha256(file);

        // The wizard's folders come in (with their sub-directory choice); its manual choice of
        // files is no folder.
        SelectedDirectories = {"!" + library.string(), "[manuelle Dateiauswahl]"};
        TfrmDuplicates window(&journal, store);
        window.show();
        QCOMPARE(window.Folders(), QStringList{S(library)});

        window.btnSearch->click();
        QVERIFY(window.Busy());
        QVERIFY(window.btnCancel->isEnabled());
        QVERIFY(!window.btnSearch->isEnabled());
        // the window keeps answering while the search runs: its step text shows up
        QTRY_VERIFY_WITH_TIMEOUT(!window.lblStep->text().isEmpty(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!window.Busy(), kSearchTimeoutMs);
        QVERIFY2(boxes.shown().empty(), FirstText(boxes).c_str());

        QCOMPARE(window.GroupCount(), 1);
        QCOMPARE(window.MemberCount(0), 3);
        QCOMPARE(window.MemberFile(0, 0), S(flac));
        QCOMPARE(window.MemberFile(0, 1), S(mp3High));
        QCOMPARE(window.MemberFile(0, 2), S(mp3Low));
        QCOMPARE(window.Kept(0), 0);
        const QTreeWidgetItem* best = window.lstGroups->topLevelItem(0)->child(0);
        QCOMPARE(best->text(3), QString("FLAC"));
        QVERIFY2(best->text(7).contains("FLAC, 16 bit"), qPrintable(best->text(7)));
        QCOMPARE(window.lstGroups->topLevelItem(0)->child(1)->text(4), QString("320 kbit/s"));
        QCOMPARE(window.FilesToTrash(), (QStringList{S(mp3High), S(mp3Low)}));

        // Each member's play button hands the file to the desktop's player.
        auto* play = qobject_cast<QToolButton*>(
            window.lstGroups->itemWidget(window.lstGroups->topLevelItem(0)->child(2), 1));
        QVERIFY(play);
        play->click();
        QCOMPARE(dialogs.opened, QList<QUrl>{QUrl::fromLocalFile(S(mp3Low))});

        // The user keeps the 320 kbit/s copy; the kept one cannot be left unmarked.
        window.SetKept(0, 1);
        QCOMPARE(window.Kept(0), 1);
        window.lstGroups->topLevelItem(0)->child(1)->setCheckState(0, Qt::Unchecked);
        QCOMPARE(window.Kept(0), 1);
        QCOMPARE(window.FilesToTrash(), (QStringList{S(flac), S(mp3Low)}));

        // Saying no moves nothing.
        boxes.Answer(TMsgAnswer::No);
        window.btnTrash->click();
        QVERIFY(!window.Busy());
        QVERIFY(fs::exists(flac));
        QVERIFY(journal.Actions().empty());

        boxes.Answer(TMsgAnswer::Yes);
        window.btnTrash->click();
        QTRY_VERIFY_WITH_TIMEOUT(!window.Busy(), kSearchTimeoutMs);
        const auto shown = boxes.shown();
        QVERIFY(shown.size() >= 3);
        QVERIFY2(QString::fromStdString(shown[1].text).startsWith("2 "), shown[1].text.c_str());
        QCOMPARE(shown.back().kind, TMsgKind::Information);
        QVERIFY2(QString::fromStdString(shown.back().text).contains(": 2"),
                 shown.back().text.c_str());
        QCOMPARE(window.GroupCount(), 0);

        const fs::path trash = dir->path() / "data" / "Trash";
        for (const fs::path& file : {flac, mp3Low}) {
            QVERIFY2(!fs::exists(file), file.c_str());
            const std::string name = file.filename().string();
            QCOMPARE(Sha256(trash / "files" / name), before[file]);
            const std::string info = ReadFileText(trash / "info" / (name + ".trashinfo"));
            QVERIFY2(info.find("[Trash Info]") != std::string::npos, info.c_str());
            QVERIFY2(info.find("Path=") != std::string::npos, info.c_str());
        }
        QVERIFY(fs::exists(mp3High));
        QVERIFY(fs::exists(single));

        // The clean-up is one action of the journal, which the history window undoes.
        const std::vector<RJournalAction> actions = journal.Actions();
        QCOMPARE(actions.size(), std::size_t(1));
        QCOMPARE(actions.front().kind, std::string("duplicates"));
        TfrmChangeHistory history(journal);
        history.show();
        QTRY_VERIFY_WITH_TIMEOUT(!history.Busy(), kSearchTimeoutMs);
        history.SelectAction(actions.front().id);
        QTRY_VERIFY(!history.Busy());
        QCOMPARE(history.lstFiles->topLevelItemCount(), 2);
        boxes.Answer(TMsgAnswer::Yes);
        history.btnUndoAction->click();
        QTRY_VERIFY_WITH_TIMEOUT(!history.Busy(), kSearchTimeoutMs);
        for (const auto& [file, sha] : before)
            QCOMPARE(Sha256(file), sha);
        QVERIFY(fs::is_empty(trash / "files"));
        QVERIFY(fs::is_empty(trash / "info"));
    }

    // Cancelling a search leaves the window idle and empty, ready for the next one.
    void cancelledSearch() {
        TScriptedMessageBox boxes;
        SelectedDirectories.clear();
        TfrmDuplicates window(nullptr, nullptr);
        QVERIFY(window.Folders().isEmpty());
        QVERIFY(!window.btnSearch->isEnabled());
        window.SetFolders({S(library)});
        window.btnSearch->click();
        window.btnCancel->click();
        QTRY_VERIFY_WITH_TIMEOUT(!window.Busy(), kSearchTimeoutMs);
        QCOMPARE(window.GroupCount(), 0);
        QVERIFY(window.btnSearch->isEnabled());
        // without a journal nothing can be moved
        QVERIFY(!window.btnTrash->isEnabled());
        QVERIFY(boxes.shown().empty());
    }

    // "Programm" > "Doppelte Titel finden…" opens the window on the program's journal (last: the
    // main window takes a data directory of its own).
    void theProgramMenuOpensTheWindow() {
        TScriptedMessageBox boxes;
        TFreshDataDirectory data;
        data.ChooseBuiltInDecoder();
        TTempDir journalDirectory;
        TChangeJournal journal(journalDirectory.path().string());
        TMainform mainform;
        QVERIFY(!ApplicationTerminated());
        mainform.SetChangeJournal(&journal);
        QCOMPARE(mainform.mnuDoppelteTitel->text(), QString("Doppelte Titel finden…"));
        mainform.mnuDoppelteTitel->trigger();
        QVERIFY(mainform.frmDuplicates);
        QVERIFY(mainform.frmDuplicates->isVisible());
        mainform.frmDuplicates->SetFolders({S(library)});
        mainform.frmDuplicates->btnSearch->click();
        QTRY_VERIFY_WITH_TIMEOUT(!mainform.frmDuplicates->Busy(), kSearchTimeoutMs);
        QCOMPARE(mainform.frmDuplicates->GroupCount(), 1);
        // the journal came with it: the others can go
        QVERIFY(mainform.frmDuplicates->btnTrash->isEnabled());
        mainform.frmDuplicates->close();
        mainform.mnuDoppelteTitel->trigger();
        QCOMPARE(mainform.frmDuplicates->GroupCount(), 1); // the same window again
    }
};

QTEST_MAIN(TDuplicatesTest)
#include "duplicates_test.moc"
