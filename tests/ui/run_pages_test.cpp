// The cache update page and the run page in the main window, against the real community service
// and music made by sox and lame: a job contributes a tagged library and then lists exactly the
// user's copies whose tags differ; a download answered with 404, a cancel while the cache loads,
// pause and stop of a run, errors of single files in the log window, and the steps that cannot
// start.
#include "DI_Cacheupdate_Unit.h"
#include "DI_Execute_Unit.h"
#include "ar_dateien_Unit.h"
#include "grid_test_support.h"
#include "log_unit.h"
#include "mainunit.h"
#include "music_test_support.h"
#include "qtbridge_unit.h"
#include "service_process.h"
#include "ui_test_support.h"
#include "webapi_unit.h"
#include "wizard_pages_unit.h"
#include "wizard_session_unit.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

#include <set>

namespace fs = std::filesystem;

namespace {

constexpr int kJobTimeoutMs = 120000;

const QString kPreparing = "Bereite lokalen Cache vor, einen Moment Geduld bitte...";
const QString kPrepared = "Lokaler Cache vorbereitet";

struct TTitle {
    const char* title;
    const char* artist;
};
const TTitle kTitles[] = {{"Erster Titel", "Die Band"}, {"Zweiter Titel", "Grüße & Co"}};

bool TagWithMutagen(const fs::path& mp3, const std::string& title, const std::string& artist) {
    return RunPythonScript("import sys\nfrom mutagen.easyid3 import EasyID3\n"
                           "t = EasyID3()\nt['title'] = sys.argv[2]\nt['artist'] = sys.argv[3]\n"
                           "t.save(sys.argv[1])\n",
                           {mp3.string(), title, artist}) == 0;
}

} // namespace

class TRunPagesTest : public QObject {
    Q_OBJECT
private slots:
    // Two pieces of music: the library's MP3, the WAV decoded from it, and the user's copy encoded
    // again at another bit rate.
    void initTestCase() {
        InstallQtBridges();
        RegisterWizardPages();
        for (int i = 0; i < 2; ++i) {
            const fs::path mp3 = Piece(i, "library.mp3");
            QVERIFY(MakeMusicMp3(i, 60, 12, suiteDir.path(), mp3));
            QCOMPARE(RunCommand("lame --quiet --decode " + ShellQuote(mp3.string()) + " " +
                                ShellQuote(Piece(i, ".wav").string()) + " 2>&1"),
                     0);
            QVERIFY(Lame(Piece(i, ".wav"), 192, Piece(i, "copy.mp3")));
        }
    }

    void init() {
        data = std::make_unique<TFreshDataDirectory>();
        boxes = std::make_unique<TScriptedMessageBox>();
        mainform = std::make_unique<TMainform>();
        logWindow = std::make_unique<TfrmLog>();
        mainform->show();
        // The start empties the file list: the files of a test come after it.
        QTRY_VERIFY(GetMenuPage());
        ClearPageValues();
        QVERIFY2(service.Start(dir.path() / QTest::currentTestFunction()), service.Error().c_str());
        QVERIFY(TWebAPI::SetBaseURL(service.BaseURL()));
    }

    void cleanup() {
        CloseContentPage();
        ReleaseWizardSession();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        mainform.reset();
        logWindow.reset();
        service.Stop();
        TWebAPI::ResetSettings();
        boxes.reset();
        data.reset();
    }

    void aJobListsExactlyTheCopiesWhoseTagsDiffer() {
        if (!HaveMutagen())
            QSKIP("mutagen is missing");
        std::vector<std::string> library;
        for (int i = 0; i < 2; ++i) {
            library.push_back(Own(Piece(i, "library.mp3"), "library" + std::to_string(i) + ".mp3"));
            QVERIFY(TagWithMutagen(library.back(), kTitles[i].title, kTitles[i].artist));
        }
        // The library is contributed: nothing differs, and the finished page closes unasked.
        TDI_Execute* run = RunJob(library);
        QVERIFY(run);
        QCOMPARE(run->gridFiles->RowCount(), 1);
        QCOMPARE(run->gridFiles->Row(0).marker, QString());
        QVERIFY(WizardSession().WorkEntries().empty());
        run->btnAbort->click();
        QTRY_VERIFY(!GetContentPage());
        QVERIFY(boxes->shown().empty());

        ClearPageValues();
        const std::string wrong = Own(Piece(0, "copy.mp3"), "wrong.mp3");
        QVERIFY(TagWithMutagen(wrong, "falsch", kTitles[0].artist));
        const std::string untagged = Own(Piece(1, "copy.mp3"), "untagged.mp3");
        const std::string right = Own(Piece(1, "copy.mp3"), "right.mp3");
        QVERIFY(TagWithMutagen(right, kTitles[1].title, kTitles[1].artist));
        QStringList actions;
        run = RunJob({wrong, untagged, right}, &actions);
        QVERIFY(run);
        QCOMPARE(actions, QStringList({"Abfrage der Cache Informationen", "Bereinige lokalen Cache",
                                       "Download der Cache Dateien 1 / 1", kPreparing, kPrepared}));
        QCOMPARE(GetPageValue("TDI_Cacheupdate", "Finished"), QString("1"));
        QCOMPARE(GetPageValue("TDI_Execute", "Finished"), QString("1"));
        QCOMPARE(run->GetCaptionCW(),
                 QString("Abgleich läuft, abweichende Metadaten werden angezeigt"));
        QCOMPARE(run->lblVerarbeitet->text(), QString("3 / 3"));
        QCOMPARE(run->lblRestzeit->text(), QString("--.--.--"));
        QCOMPARE(run->ProgressBar_fortschritt->value(), 3);
        QCOMPARE(run->btnAbort->text(), QString("Schließen"));
        QVERIFY(!run->btnPause->isEnabled());
        QVERIFY(!run->isFunctionCW());

        std::set<std::string> listed;
        for (const Tar_work_item& entry : WizardSession().WorkEntries())
            listed.insert(entry.Filename);
        QCOMPARE(listed, (std::set<std::string>{wrong, untagged}));
        QStringList shown = ListedFiles(run);
        shown.sort();
        QCOMPARE(shown,
                 QStringList({QString::fromStdString(untagged), QString::fromStdString(wrong)}));
        // The wrong title beside the community's, marked as differing, with the recognition and
        // the rating.
        const std::vector<TGridRow> wrongEntry = EntryRows(run, wrong);
        QCOMPARE(wrongEntry.at(1).cells[0].section('\t', 0, 0), QString("Dein Titel:"));
        const TGridRow* title = FieldRow(wrongEntry, "Titel");
        QCOMPARE(FieldParts(title), QStringList({"Dein Titel:", "falsch", "Community Titel:",
                                                 QString::fromUtf8(kTitles[0].title)}));
        QCOMPARE(title->marker, TGridFiles::kTagChanged);
        QVERIFY2(QRegularExpression("^\\d+\t\\d+$").match(title->cells[2]).hasMatch(),
                 qPrintable(title->cells[2]));
        const TGridRow* artist = FieldRow(wrongEntry, "Künstler");
        QCOMPARE(FieldParts(artist).value(3), QString::fromUtf8(kTitles[0].artist));
        QCOMPARE(artist->marker, TGridFiles::kTagUnchanged);

        // Closing with entries left asks; No keeps the page and the entries.
        const QString question = "Wollen Sie das Menü wirklich schließen? Nicht abgearbeitete "
                                 "Einträge gehen dabei verloren.";
        boxes->Answer(TMsgAnswer::No);
        run->btnAbort->click();
        QCOMPARE(boxes->shown().size(), size_t(1));
        QCOMPARE(QString::fromStdString(boxes->shown()[0].text), question);
        QCOMPARE(boxes->shown()[0].kind, TMsgKind::Confirmation);
        QCOMPARE(boxes->shown()[0].buttons, TMsgButtons::YesNo);
        QCoreApplication::processEvents();
        QCOMPARE(GetContentPageOf<TDI_Execute>(), run);
        QCOMPARE(WizardSession().WorkEntries().size(), size_t(2));
        boxes->Answer(TMsgAnswer::Yes);
        run->btnAbort->click();
        QTRY_VERIFY(!GetContentPage());
        QVERIFY(WizardSession().WorkEntries().empty());
    }

    void aDownloadAnsweredWith404StopsTheStep() {
        QVERIFY(RunJob({Piece(0, ".wav").string()})); // contributes the piece
        CloseContentPage();
        // The service lists its cache file but has lost it.
        {
            TWebAPI api;
            TWebAPI_CacheFiles files;
            QVERIFY(api.getCacheInf(files));
            QCOMPARE(files.size(), size_t(1));
        }
        const fs::path published = dir.path() / QTest::currentTestFunction() / "cache";
        QVERIFY(fs::remove(published / "afp00001.afpbin"));
        ClearPageValues();

        auto* page = qobject_cast<TDI_Cacheupdate*>(ShowContentPage("TDI_Cacheupdate"));
        QVERIFY(page);
        QTRY_VERIFY_WITH_TIMEOUT(page->lblAction->text().startsWith("Abgebrochen"), kJobTimeoutMs);
        const QString shown = page->lblAction->text();
        QVERIFY2(shown.startsWith("Abgebrochen http reponsecode:404 "), qPrintable(shown));
        QVERIFY2(shown.contains("not found"), qPrintable(shown));
        QTRY_VERIFY(WizardSession().CacheUpdateFinished());
        QTest::qWait(200);
        QCOMPARE(GetContentPageOf<TDI_Cacheupdate>(), page);
        QVERIFY(!WizardSession().CacheReady());
        QCOMPARE(GetPageValue("TDI_Cacheupdate", "Finished"), QString());
        QCOMPARE(page->btnClose->text(), QString("Abbrechen"));
        page->btnClose->click();
        QTRY_VERIFY(!GetContentPage());
    }

    void abbrechenWhileTheCacheLoadsClosesThePageWithoutTheRun() {
        QVERIFY(RunJob({Piece(0, ".wav").string(), Piece(1, ".wav").string()}));
        CloseContentPage();
        ClearPageValues();

        // "Abbrechen" as soon as the page says that the cache is being loaded.
        QPointer<TDI_Cacheupdate> page =
            qobject_cast<TDI_Cacheupdate*>(ShowContentPage("TDI_Cacheupdate"));
        QVERIFY(page);
        connect(page, &TDI_Cacheupdate::ActionChanged, page, [&page](const QString& action) {
            if (action == kPreparing)
                page->btnClose->click();
        });
        QTRY_VERIFY_WITH_TIMEOUT(page.isNull(), kJobTimeoutMs);
        QTRY_VERIFY(WizardSession().CacheUpdateFinished());
        QTest::qWait(300);
        QVERIFY(!GetContentPage());
        QVERIFY(!WizardSession().CacheReady());
        QCOMPARE(GetPageValue("TDI_Cacheupdate", "Finished"), QString());

        // The wizard starts anew while an update runs: it ends and nothing comes after it.
        page = qobject_cast<TDI_Cacheupdate*>(ShowContentPage("TDI_Cacheupdate"));
        QVERIFY(page);
        CloseContentPage();
        QVERIFY(MainformHooks().ReleaseComparisonTable);
        MainformHooks().ReleaseComparisonTable();
        QVERIFY(!ExistingWizardSession());
        QTest::qWait(300);
        QVERIFY(!GetContentPage());
        QVERIFY(page.isNull());
    }

    void pauseHoldsTheRunAndStopEndsItAfterTheCurrentFile() {
        std::vector<std::string> files;
        for (int i = 0; i < 60; ++i)
            files.push_back(Piece(i % 2, ".wav").string());
        ar_DateienAssign(files);
        QVERIFY(ShowContentPage("TDI_Cacheupdate"));
        WizardSession().Engine().SetWorkerCount(1); // taken over when the run starts
        TDI_Execute* run = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((run = GetContentPageOf<TDI_Execute>()) != nullptr &&
                                     run->ProgressBar_fortschritt->value() >= 3,
                                 kJobTimeoutMs);
        QCOMPARE(run->ProgressBar_fortschritt->maximum(), 60);
        QVERIFY(run->isFunctionCW());

        run->btnPause->click();
        QVERIFY(run->btnPause->isChecked());
        QVERIFY(WizardSession().Engine().Paused());
        // The file being identified finishes, then nothing moves.
        int held = -1;
        QVERIFY(QTest::qWaitFor(
            [&] {
                held = run->ProgressBar_fortschritt->value();
                QTest::qWait(1000);
                return run->ProgressBar_fortschritt->value() == held;
            },
            kJobTimeoutMs));
        const QString heldText = run->lblVerarbeitet->text();
        QTest::qWait(1500);
        QCOMPARE(run->ProgressBar_fortschritt->value(), held);
        QCOMPARE(run->lblVerarbeitet->text(), heldText);
        run->btnPause->click();
        QVERIFY(!WizardSession().Engine().Paused());
        QTRY_VERIFY_WITH_TIMEOUT(run->ProgressBar_fortschritt->value() > held, kJobTimeoutMs);

        // Another wizard step asks first; No keeps the run going.
        boxes->Answer(TMsgAnswer::No);
        QVERIFY(!ShowContentPage("TDI_Startseite"));
        QCOMPARE(boxes->shown().size(), size_t(1));
        QCOMPARE(QString::fromStdString(boxes->shown()[0].text),
                 QString("Wollen Sie die Verarbeitung abbrechen?"));
        QCOMPARE(GetContentPageOf<TDI_Execute>(), run);
        QVERIFY(!WizardSession().Engine().StopRequested());

        // Stop: the current file finishes, then the page shows the end.
        QSignalSpy ended(run, &TDI_Execute::RunEnded);
        run->btnAbort->click();
        QVERIFY(!run->btnPause->isEnabled());
        QCOMPARE(run->btnAbort->text(), QString("Abbrechen"));
        QVERIFY(!run->RunHasEnded());
        QTRY_VERIFY_WITH_TIMEOUT(ended.count() == 1, kJobTimeoutMs);
        QCOMPARE(ended[0][0].toBool(), true); // stopped
        QCOMPARE(run->btnAbort->text(), QString("Schließen"));
        QVERIFY(!run->isFunctionCW());
        QCOMPARE(GetPageValue("TDI_Execute", "Finished"), QString("1"));
        QVERIFY(run->ProgressBar_fortschritt->value() < 60);
        run->btnAbort->click();
        QTRY_VERIFY(!GetContentPage());
    }

    void errorsOfSingleFilesGoToTheLogWindow() {
        logWindow->AddLine("Zeile eines früheren Laufs");
        const std::vector<std::string> files = {Piece(0, ".wav").string(),
                                                Piece(1, ".wav").string()};
        ar_DateienAssign(files);
        auto* page = qobject_cast<TDI_Cacheupdate*>(ShowContentPage("TDI_Cacheupdate"));
        QVERIFY(page);
        WizardSession().Engine().SetWorkerCount(1);
        // The service goes away once the cache is ready: every file's request fails.
        connect(page, &TDI_Cacheupdate::ActionChanged, page, [this](const QString& action) {
            if (action == kPrepared)
                service.Kill();
        });
        TDI_Execute* run = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((run = GetContentPageOf<TDI_Execute>()) != nullptr &&
                                     run->RunHasEnded(),
                                 kJobTimeoutMs);
        QCOMPARE(run->btnAbort->text(), QString("Schließen"));
        const QStringList lines = logWindow->Text().split('\n');
        QCOMPARE(lines.size(), 4);
        for (int i = 0; i < 2; ++i) {
            const QRegularExpression message(
                "^\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d> " +
                QRegularExpression::escape(QString::fromStdString(files[i])) +
                " : Fehler beim WebRequst\\(Add\\): ");
            QVERIFY2(message.match(lines[2 * i]).hasMatch(), qPrintable(lines[2 * i]));
            QCOMPARE(lines[2 * i + 1], QString("Webserviceaufruf"));
        }
        QVERIFY(WizardSession().WorkEntries().empty());
        QVERIFY(!logWindow->isVisible());
        run->btnLog->click();
        QVERIFY(logWindow->isVisible());
    }

    void stepsThatCannotStartSaySo() {
        // The run page without a prepared cache.
        ar_DateienAssign({Piece(0, ".wav").string()});
        auto* run = qobject_cast<TDI_Execute*>(ShowContentPage("TDI_Execute"));
        QVERIFY(run);
        QTRY_COMPARE(boxes->shown().size(), size_t(1));
        QCOMPARE(boxes->shown()[0].kind, TMsgKind::Warning);
        QCOMPARE(QString::fromStdString(boxes->shown()[0].text),
                 QString("Der Abgleich konnte nicht gestartet werden, der lokale Cache ist nicht "
                         "vorbereitet."));
        QCOMPARE(run->btnAbort->text(), QString("Schließen"));
        QVERIFY(!run->isFunctionCW());
        QCOMPARE(GetPageValue("TDI_Execute", "Finished"), QString());
        run->btnAbort->click();
        QTRY_VERIFY(!GetContentPage());

        // A cache directory that cannot be made.
        WriteFileText(dir.path() / "file", "");
        CachePath = (dir.path() / "file" / "Cache").string() + "/";
        auto* page = qobject_cast<TDI_Cacheupdate*>(ShowContentPage("TDI_Cacheupdate"));
        QVERIFY(page);
        QVERIFY2(
            page->lblAction->text().startsWith("Abgebrochen " + QString::fromStdString(CachePath)),
            qPrintable(page->lblAction->text()));
        QTest::qWait(200);
        QCOMPARE(GetContentPageOf<TDI_Cacheupdate>(), page);
    }

private:
    fs::path Piece(int index, const std::string& suffix) const {
        return suiteDir / ("piece" + std::to_string(index) + suffix);
    }

    // A copy of a file in this test's directory.
    std::string Own(const fs::path& from, const std::string& as) {
        const fs::path to = dir.path() / QTest::currentTestFunction() / "music" / as;
        fs::create_directories(to.parent_path());
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        return to.string();
    }

    // The whole wizard job from the cache update page on, until the run page shows the end; the
    // update's action texts, each once in a row, go to actions.
    TDI_Execute* RunJob(const std::vector<std::string>& files, QStringList* actions = nullptr) {
        ar_DateienAssign(files);
        auto* page = qobject_cast<TDI_Cacheupdate*>(ShowContentPage("TDI_Cacheupdate"));
        if (!page)
            return nullptr;
        if (actions)
            connect(page, &TDI_Cacheupdate::ActionChanged, page, [actions](const QString& action) {
                if (actions->isEmpty() || actions->back() != action)
                    *actions << action;
            });
        TDI_Execute* run = nullptr;
        const bool ended = QTest::qWaitFor(
            [&] {
                return (run = GetContentPageOf<TDI_Execute>()) != nullptr && run->RunHasEnded();
            },
            kJobTimeoutMs);
        return ended ? run : nullptr;
    }

    TTempDir suiteDir;
    TTempDir dir;
    TServiceProcess service;
    std::unique_ptr<TFreshDataDirectory> data;
    std::unique_ptr<TScriptedMessageBox> boxes;
    std::unique_ptr<TMainform> mainform;
    std::unique_ptr<TfrmLog> logWindow;
};

QTEST_MAIN(TRunPagesTest)
#include "run_pages_test.moc"
