// Undo from the desktop: what the grid's "Übernehmen", "Alle Übernehmen" and the tag editor's
// save and writing tools put into files of every format users have (made by lame, flac, oggenc
// and ffmpeg, tagged by mutagen) comes back byte for byte through the history window and the run
// page; a file another tagger changed since is named and left alone.

#include "Tageditor_unit.h"
#include "backgroundjob_unit.h"
#include "change_journal_unit.h"
#include "changehistory_unit.h"
#include "job_test_support.h"
#include "konfig_Unit.h"
#include "runfiles_model_unit.h"
#include "tag_advanced_datahandler_unit.h"
#include "tag_field_model_unit.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QtTest>

#include <filesystem>
#include <map>
#include <memory>

namespace fs = std::filesystem;

namespace {
// The formats, each made from the same piece and tagged with a wrong title.
const char* const kFormats[] = {"v23.mp3",  "v24.mp3",   "song.flac", "song.wma",
                                "song.ogg", "song.opus", "song.m4a"};
const char* const kWrongTitle = "Falscher Titel";

const char* const kTag = R"PY(
import sys, mutagen
path, title, artist = sys.argv[1:4]
name = path.rsplit('/', 1)[-1]
if name.endswith('.mp3'):
    from mutagen.id3 import ID3, TIT2, TPE1
    t = ID3()
    t.add(TIT2(encoding=1, text=title))
    t.add(TPE1(encoding=1, text=artist))
    t.save(path, v2_version=3 if name.startswith('v23') else 4, v1=2)
elif name.endswith('.wma'):
    from mutagen.asf import ASF
    f = ASF(path)
    f['Title'] = [title]
    f['Author'] = [artist]
    f.save()
else:
    f = mutagen.File(path, easy=True)
    f['title'] = title
    f['artist'] = artist
    f.save()
)PY";

QString Sha256(const fs::path& file) {
    const std::vector<uint8_t> bytes = ReadFileBytes(file);
    return QCryptographicHash::hash(QByteArrayView(bytes.data(), qsizetype(bytes.size())),
                                    QCryptographicHash::Sha256)
        .toHex();
}

QStringList Texts(const TScriptedMessageBox& boxes) {
    QStringList texts;
    for (const auto& box : boxes.shown())
        texts << QString::fromStdString(box.text);
    return texts;
}
} // namespace

class TUndoTest : public QObject, public TJobFixture {
    Q_OBJECT

    fs::path Format(const std::string& name) const { return suiteDir / "formats" / name; }

    static bool Tag(const fs::path& file, const std::string& title, const std::string& artist) {
        return RunPythonScript(kTag, {file.string(), title, artist}) == 0;
    }

    // A copy of a format's file below this test's directory.
    fs::path Copy(const std::string& format, const std::string& as) {
        return Own(Format(format), as);
    }

    // The journal of this test in its data directory, in which the grid, "Alle Übernehmen" and
    // the tag editor record what they write, as the program's start hands it to them.
    void OpenJournal(const fs::path& directory) {
        journal = std::make_unique<TChangeJournal>(directory.string());
        SetWizardJournal(journal.get());
        TTageditor::SetChangeJournal(journal.get());
    }

    void CloseJournal() {
        TTageditor::SetChangeJournal(nullptr);
        SetWizardJournal(nullptr);
        journal.reset();
    }

    // A history window on the journal once it has read it.
    std::unique_ptr<TfrmChangeHistory> History() {
        auto window = std::make_unique<TfrmChangeHistory>(*journal);
        window->show();
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!window->Busy(), kJobTimeoutMs); }();
        return window;
    }

    // Selects the action and undoes it (all its files, or with selectedFiles only the first),
    // the question answered as queued.
    static void Undo(TfrmChangeHistory& window, std::int64_t id, bool selectedFiles) {
        window.SelectAction(id);
        QCOMPARE(window.SelectedAction(), id);
        QTRY_VERIFY(!window.Busy());
        const QTreeWidgetItem* action = window.lstActions->currentItem();
        QVERIFY(window.lstFiles->topLevelItemCount() > 0);
        QPushButton* button = window.btnUndoAction;
        if (selectedFiles) {
            window.lstFiles->topLevelItem(0)->setSelected(true);
            button = window.btnUndoFiles;
        }
        QVERIFY2(button->isEnabled(),
                 qPrintable(action->text(2) + " " + action->text(4) + " " +
                            QString::number(window.lstFiles->selectedItems().size())));
        button->click();
        QTRY_VERIFY_WITH_TIMEOUT(!window.Busy(), kJobTimeoutMs);
    }

    std::unique_ptr<TChangeJournal> journal;

private slots:
    void initTestCase() {
        for (const char* program : {"sox", "lame", "flac", "oggenc", "ffmpeg"})
            if (!HaveProgram(program))
                QSKIP("an encoder is missing");
        if (!HaveMutagen())
            QSKIP("python3-mutagen is missing");
        // nothing of the test reaches the user's home (each job test gets its XDG folders)
        fs::create_directories(suiteDir / "home");
        qputenv("HOME", QByteArray::fromStdString((suiteDir / "home").string()));
        StartJobSuite();
        fs::create_directories(suiteDir / "formats");
        const std::string wav = ShellQuote(Piece(0, ".wav").string());
        auto at = [&](const char* name) { return ShellQuote(Format(name).string()); };
        auto run = [](const std::string& command) { QCOMPARE(RunCommand(command), 0); };
        run("lame --quiet -b 160 " + wav + " " + at("v23.mp3"));
        fs::copy_file(Format("v23.mp3"), Format("v24.mp3"));
        run("flac -s -f " + wav + " -o " + at("song.flac"));
        run("oggenc -Q -o " + at("song.ogg") + " " + wav);
        const std::string ffmpeg = "ffmpeg -loglevel error -y -i " + wav;
        run(ffmpeg + " -c:a wmav2 " + at("song.wma") + " </dev/null");
        run(ffmpeg + " -c:a libopus " + at("song.opus") + " </dev/null");
        run(ffmpeg + " -c:a aac " + at("song.m4a") + " </dev/null");
        for (const char* format : kFormats)
            QVERIFY2(Tag(Format(format), kWrongTitle, kLibraryTitles[0].artist), format);
    }

    void cleanup() {
        if (JobFixtureStarted())
            StopJobFixture();
        CloseJournal();
        boxes.reset();
    }

    // The tag editor's save and its tools that write at once, each one action: the history
    // window lists it with the file and its changed fields, and its undo restores the file.
    void editorActions_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("act"); // "save", "delete tag", "delete ID3v1 tag"
        for (const char* format : kFormats) {
            QTest::addRow("%s save", format) << format << "save";
            QTest::addRow("%s delete tag", format) << format << "delete tag";
        }
        for (const char* format : {"v23.mp3", "v24.mp3"})
            QTest::addRow("%s delete ID3v1 tag", format) << format << "delete ID3v1 tag";
    }

    void editorActions() {
        QFETCH(QString, format);
        QFETCH(QString, act);
        TTempDir journalDirectory;
        OpenJournal(journalDirectory.path());
        boxes = std::make_unique<TScriptedMessageBox>();
        const fs::path file = Copy(format.toStdString(), format.toStdString());
        const QString original = Sha256(file);

        auto editor = std::make_unique<TTageditor>();
        editor->Open(QString::fromStdString(file.string()));
        QTRY_VERIFY_WITH_TIMEOUT(!editor->Working(), 30000);
        if (act == "save") {
            editor->Fields().SetValue(TTagField::Title, TTagFieldModel::ExtendedColumn,
                                      "Neuer Titel");
            editor->OkClick();
        } else {
            boxes->Answer(TMsgAnswer::Yes);
            (act == "delete tag" ? editor->btnloescheadvancedtag : editor->btnloeschesimpletag)
                ->click();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!editor->Working(), 30000);
        editor.reset();
        QVERIFY2(Sha256(file) != original, "the action wrote nothing");

        auto window = History();
        QCOMPARE(window->lstActions->topLevelItemCount(), 1);
        QCOMPARE(window->lstActions->topLevelItem(0)->text(2), QString("Tag-Editor"));
        QCOMPARE(window->lstActions->topLevelItem(0)->text(3), QString("1"));
        QCOMPARE(window->lstFiles->topLevelItemCount(), 1);
        QTreeWidgetItem* shown = window->lstFiles->topLevelItem(0);
        QCOMPARE(shown->text(0), QString::fromStdString(file.string()));
        if (act == "save") {
            bool titleShown = false;
            for (int i = 0; i < shown->childCount(); ++i)
                titleShown = titleShown || (shown->child(i)->text(1) == kWrongTitle &&
                                            shown->child(i)->text(2) == "Neuer Titel");
            QVERIFY2(titleShown, "the title's change is not listed");
        }
        const std::size_t before = boxes->shown().size();
        boxes->Answer(TMsgAnswer::Yes);
        Undo(*window, window->SelectedAction(), false);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(Sha256(file), original);
        // the question, then what the undo came to
        const QStringList texts = Texts(*boxes).mid(int(before));
        QCOMPARE(texts,
                 QStringList({"Die Änderungen rückgängig machen?\n\nWiederherstellbare Dateien: 1",
                              "Wiederhergestellte Dateien: 1"}));
        // the undo is an action of its own, and the undone action is marked
        QCOMPARE(window->lstActions->topLevelItemCount(), 2);
        QCOMPARE(window->lstActions->topLevelItem(1)->text(4), QString("rückgängig gemacht"));
        QVERIFY(!window->btnUndoAction->isEnabled());
    }

    // Another program damages the journal while the window runs: the editor's next save says
    // the journal's text with its way out (not SQLite's, not as the music file's fault) and
    // leaves the file as the save before wrote it.
    void editorSaveFindingADamagedJournal() {
        if (!HaveProgram("sqlite3"))
            QSKIP("sqlite3 is missing");
        TTempDir journalDirectory;
        OpenJournal(journalDirectory.path());
        boxes = std::make_unique<TScriptedMessageBox>();
        const fs::path file = Copy("v23.mp3", "v23.mp3");
        const auto save = [&](const char* title) {
            auto editor = std::make_unique<TTageditor>();
            editor->Open(QString::fromStdString(file.string()));
            QTRY_VERIFY_WITH_TIMEOUT(!editor->Working(), 30000);
            editor->Fields().SetValue(TTagField::Title, TTagFieldModel::ExtendedColumn, title);
            editor->OkClick();
            QTRY_VERIFY_WITH_TIMEOUT(!editor->Working(), 30000);
        };
        save("Erster Titel");
        QVERIFY(boxes->shown().empty());
        const QString saved = Sha256(file);
        // Everything in the database file, then overwritten by another program.
        const fs::path database = journalDirectory / TChangeJournal::DatabaseName();
        QCOMPARE(RunCommand("sqlite3 " + ShellQuote(database.string()) +
                            " 'PRAGMA wal_checkpoint(TRUNCATE)' >/dev/null"),
                 0);
        WriteFileText(database, std::string(8192, 'x'));

        save("Zweiter Titel");
        QCOMPARE(Sha256(file), saved);
        const QStringList texts = Texts(*boxes);
        QCOMPARE(texts.size(), 1);
        for (const QString& part :
             {QString::fromStdString(database.string()), QString("history --reset")})
            QVERIFY2(texts[0].contains(part), qPrintable(texts[0]));
        QVERIFY2(!texts[0].contains(QString::fromStdString(file.filename().string())),
                 qPrintable(texts[0]));
    }

    // The settings keep the history a year unless the user chooses otherwise; OK removes the
    // records older than the new age at once.
    void historyAgeSetting() {
        StartJobFixture();
        OpenJournal(data->DataDirectory());
        mainform->SetChangeJournal(journal.get());
        const fs::path file = Copy("song.flac", "song.flac");
        auto editor = std::make_unique<TTageditor>();
        editor->Open(QString::fromStdString(file.string()));
        QTRY_VERIFY_WITH_TIMEOUT(!editor->Working(), 30000);
        editor->Fields().SetValue(TTagField::Title, TTagFieldModel::ExtendedColumn, "Neuer Titel");
        editor->OkClick();
        QTRY_VERIFY_WITH_TIMEOUT(!editor->Working(), 30000);
        editor.reset();
        QCOMPARE(journal->Actions().size(), std::size_t(1));

        bool shown = false;
        QTimer::singleShot(0, mainform.get(), [&] {
            TfrmKonfig* dialog = mainform->frmKonfig;
            QVERIFY(dialog);
            QCOMPARE(dialog->spnHistoryMaxAge->value(), 365);
            dialog->spnHistoryMaxAge->setValue(0);
            QCOMPARE(dialog->spnHistoryMaxAge->text(), QString("unbegrenzt"));
            dialog->spnHistoryMaxAge->setValue(30);
            shown = true;
            dialog->btnOK->click();
        });
        mainform->mnuEinstellungen->trigger();
        QVERIFY(shown);
        QCOMPARE(JournalMaxAgeDays(), 30);
        // a record made now is younger than any age: it stays
        QTRY_VERIFY(TBackgroundJob::Pending() == 0);
        QCOMPARE(journal->Actions().size(), std::size_t(1));
    }

    // One run over a folder of every format twice: one copy accepted in the grid, one by
    // "Alle Übernehmen", and a further MP3 that mutagen changes after it. The run page undoes
    // "Alle Übernehmen" and names the changed file, which it leaves alone; the history window
    // undoes each grid accept (by action, or by the selected file), then empties the history.
    void runActions() {
        StartJobFixture();
        OpenJournal(data->DataDirectory());
        mainform->SetChangeJournal(journal.get());
        QVERIFY(ContributeLibrary());
        // ffmpeg decodes the formats the built-in decoder does not (WMA, M4A)
        DecoderSettingsChosen = false;
        QVERIFY(ApplyFirstStartDecoderPreset());

        std::vector<std::string> files;
        std::map<std::string, QString> originals;
        for (const char* folder : {"grid", "all"})
            for (const char* format : kFormats)
                files.push_back(Copy(format, std::string(folder) + "/" + format).string());
        const std::string changedLater = Copy("v24.mp3", "all/changed later.mp3").string();
        files.push_back(changedLater);
        for (const std::string& file : files)
            originals[file] = Sha256(file);

        TDI_Execute* run = RunJob(files);
        QVERIFY(run);
        QCOMPARE(ar_work().WorkCount(), int(files.size()));
        for (std::size_t i = 0; i < std::size(kFormats); ++i) {
            const std::string file = files[i];
            run->GridButtonUseCommunityTagsClick(QString::fromStdString(file));
            QTRY_VERIFY_WITH_TIMEOUT(!ar_work().WorkFind(file), kJobTimeoutMs);
        }
        QVERIFY(!run->btnUndoAlle->isVisible());
        boxes->Answer(TMsgAnswer::Yes);
        run->btnAlleUebernehmen->click();
        QTRY_VERIFY_WITH_TIMEOUT(!run->AutoCommitRunning(), kJobTimeoutMs);
        QCOMPARE(ar_work().WorkCount(), 0);
        for (const std::string& file : files)
            QVERIFY2(Sha256(file) != originals[file], file.c_str());
        QVERIFY(run->btnUndoAlle->isVisible());

        QVERIFY(TagWithMutagen(changedLater, {"Von Hand", kLibraryTitles[0].artist}));
        const QString changedBytes = Sha256(changedLater);
        const std::size_t before = boxes->shown().size();
        boxes->Answer(TMsgAnswer::Yes);
        run->btnUndoAlle->click();
        QVERIFY(run->UndoRunning());
        QTRY_VERIFY_WITH_TIMEOUT(!run->UndoRunning(), kJobTimeoutMs);
        for (std::size_t i = std::size(kFormats); i < files.size() - 1; ++i)
            QVERIFY2(Sha256(files[i]) == originals[files[i]], files[i].c_str());
        QCOMPARE(Sha256(changedLater), changedBytes);
        const QStringList texts = Texts(*boxes).mid(int(before));
        QCOMPARE(texts.size(), 2);
        // the refusal is shown before anything is restored, with the question for the rest
        QVERIFY2(texts[0].contains(QString::fromStdString(changedLater)) &&
                     texts[0].startsWith("Wiederherstellbare Dateien: 7\n") &&
                     texts[0].endsWith("Die übrigen Dateien wiederherstellen?"),
                 qPrintable(texts[0]));
        QVERIFY2(texts[1].startsWith("Wiederhergestellte Dateien: 7\n") &&
                     texts[1].contains(QString::fromStdString(changedLater)),
                 qPrintable(texts[1]));
        QVERIFY(!run->btnUndoAlle->isVisible());

        mainform->mnuAenderungsverlauf->trigger();
        TfrmChangeHistory* window = mainform->frmChangeHistory;
        QVERIFY(window);
        QTRY_VERIFY(!window->Busy());
        // newest first: the undo, "Alle Übernehmen", then one accept per format
        QCOMPARE(window->lstActions->topLevelItemCount(), 2 + int(std::size(kFormats)));
        QCOMPARE(window->lstActions->topLevelItem(1)->text(2), QString("Alle Übernehmen"));
        QCOMPARE(window->lstActions->topLevelItem(1)->text(3), QString("8"));
        std::vector<std::int64_t> accepts;
        for (int i = 0; i < int(std::size(kFormats)); ++i) {
            QTreeWidgetItem* row = window->lstActions->topLevelItem(2 + i);
            QCOMPARE(row->text(2), QString("Übernehmen"));
            QCOMPARE(row->text(3), QString("1"));
            accepts.push_back(row->text(0).toLongLong());
        }
        for (std::size_t i = 0; i < accepts.size(); ++i) {
            boxes->Answer(TMsgAnswer::Yes);
            Undo(*window, accepts[i], i % 2 == 1);
            if (QTest::currentTestFailed())
                return;
        }
        for (std::size_t i = 0; i < std::size(kFormats); ++i)
            QVERIFY2(Sha256(files[i]) == originals[files[i]], files[i].c_str());

        boxes->Answer(TMsgAnswer::No);
        window->btnClear->click();
        QTRY_VERIFY(!window->Busy());
        QVERIFY(window->lstActions->topLevelItemCount() > 0);
        boxes->Answer(TMsgAnswer::Yes);
        window->btnClear->click();
        QTRY_VERIFY(!window->Busy());
        QCOMPARE(window->lstActions->topLevelItemCount(), 0);
        QVERIFY(journal->Actions().empty());
    }

    // "Übernommene umbenennen" on the run page, off on a fresh install: once checked (and
    // remembered), each file a grid accept or "Alle Übernehmen" writes takes the name part of the
    // remembered organise pattern in its folder (a name taken: " (2)"), the list of files follows,
    // and undoing the accepts gives back the old names with the old bytes; unchecked, the names
    // stay.
    void acceptsRenameByTheRememberedPattern() {
        StartJobFixture();
        OpenJournal(data->DataDirectory());
        mainform->SetChangeJournal(journal.get());
        QVERIFY(ContributeLibrary());
        QVERIFY(SetOrganisePattern("%artist%/%album%/[%track:2% ]%title%"));
        std::vector<std::string> files;
        std::map<std::string, QString> originals;
        for (const char* name : {"a.mp3", "b.mp3", "c.mp3", "d.mp3"}) {
            files.push_back(Copy("v23.mp3", std::string("rename/") + name).string());
            originals[files.back()] = Sha256(files.back());
        }
        const fs::path folder = fs::path(files[0]).parent_path();
        const std::string title = kLibraryTitles[0].title;
        const fs::path renamed[] = {folder / (title + ".mp3"), folder / (title + " (2).mp3"),
                                    folder / (title + " (3).mp3")};

        TDI_Execute* run = RunJob(files);
        QVERIFY(run);
        QCOMPARE(ar_work().WorkCount(), int(files.size()));
        QVERIFY(!run->csRenameAfterAccept->isChecked());
        run->GridButtonUseCommunityTagsClick(QString::fromStdString(files[0]));
        QTRY_VERIFY_WITH_TIMEOUT(!ar_work().WorkFind(files[0]), kJobTimeoutMs);
        QVERIFY(Sha256(files[0]) != originals[files[0]]);

        run->csRenameAfterAccept->click();
        QVERIFY(OrganiseRenameAfterAccept());
        run->GridButtonUseCommunityTagsClick(QString::fromStdString(files[1]));
        QTRY_VERIFY_WITH_TIMEOUT(!ar_work().WorkFind(files[1]), kJobTimeoutMs);
        boxes->Answer(TMsgAnswer::Yes);
        run->btnAlleUebernehmen->click();
        QTRY_VERIFY_WITH_TIMEOUT(!run->AutoCommitRunning(), kJobTimeoutMs);
        QVERIFY2(Texts(*boxes).back().contains("Geschrieben: 2"),
                 qPrintable(Texts(*boxes).join(" | ")));
        QVERIFY(fs::exists(files[0]));
        for (std::size_t i = 1; i < files.size(); ++i) {
            QVERIFY2(!fs::exists(files[i]), files[i].c_str());
            QVERIFY2(fs::exists(renamed[i - 1]), renamed[i - 1].c_str());
        }
        QStringList listed;
        for (int row = 0; row < run->runFilesModel->rowCount(); ++row)
            listed << run->runFilesModel->index(row, TRunFilesModel::ColumnFile).data().toString();
        QVERIFY2(listed.contains(QString::fromStdString(renamed[0].string())) &&
                     !listed.contains(QString::fromStdString(files[1])),
                 qPrintable(listed.join(" | ")));

        // "Rückgängig" of the run page, then the history for the single accept
        boxes->Answer(TMsgAnswer::Yes);
        run->btnUndoAlle->click();
        QTRY_VERIFY_WITH_TIMEOUT(!run->UndoRunning(), kJobTimeoutMs);
        std::int64_t accept = 0; // the newest single accept: the renamed one
        for (const RJournalAction& action : journal->Actions())
            if (action.kind == "accept" && accept == 0)
                accept = action.id;
        QVERIFY(accept != 0);
        for (const RUndoFile& file : journal->Undo(accept, false))
            QVERIFY2(file.restored, file.reason.c_str());
        for (std::size_t i = 1; i < files.size(); ++i)
            QVERIFY2(
                fs::exists(files[i]) && Sha256(files[i]) == originals[files[i]],
                qPrintable(QString::fromStdString(files[i]) + ": " + Texts(*boxes).join(" | ")));
        for (const fs::path& name : renamed)
            QVERIFY2(!fs::exists(name), name.c_str());
    }
};

QTEST_MAIN(TUndoTest)
#include "undo_test.moc"
