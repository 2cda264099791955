// The cache update page and the run page in the main window, against the real community service
// and music made by sox and lame: a job contributes a tagged library and then lists exactly the
// user's copies whose tags differ; a download answered with 404, a cancel while the cache loads,
// pause and stop of a run, errors of single files in the log window, and the steps that cannot
// start.
#include "grid_test_support.h"
#include "job_test_support.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

namespace fs = std::filesystem;

namespace {

const QString kPreparing = "Bereite lokalen Cache vor, einen Moment Geduld bitte...";
const QString kPrepared = "Lokaler Cache vorbereitet";

} // namespace

class TRunPagesTest : public QObject, private TJobFixture {
    Q_OBJECT
private slots:
    void initTestCase() { StartJobSuite(); }

    void init() { StartJobFixture(); }

    void cleanup() { StopJobFixture(); }

    void aJobListsExactlyTheCopiesWhoseTagsDiffer() {
        if (!HaveMutagen())
            QSKIP("mutagen is missing");
        const std::vector<std::string> library = TaggedLibrary();
        QVERIFY(!library.empty());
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
        const std::string wrong = UserCopy(0, "wrong.mp3", "falsch");
        QVERIFY(!wrong.empty());
        const std::string untagged = Own(Piece(1, "copy.mp3"), "untagged.mp3");
        const std::string right = UserCopy(1, "right.mp3", kLibraryTitles[1].title);
        QVERIFY(!right.empty());
        QStringList actions;
        run = RunJob({wrong, untagged, right}, &actions);
        QVERIFY(run);
        QCOMPARE(actions, QStringList({"Abfrage der Cache-Informationen", "Bereinige lokalen Cache",
                                       "Download der Cache-Dateien 1 / 1", kPreparing, kPrepared}));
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

        QCOMPARE(WorkEntryFiles(), (std::set<std::string>{wrong, untagged}));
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
                                                 QString::fromUtf8(kLibraryTitles[0].title)}));
        QCOMPARE(title->marker, TGridFiles::kTagChanged);
        QVERIFY2(QRegularExpression("^\\d+\t\\d+$").match(title->cells[2]).hasMatch(),
                 qPrintable(title->cells[2]));
        const TGridRow* artist = FieldRow(wrongEntry, "Künstler");
        QCOMPARE(FieldParts(artist).value(3), QString::fromUtf8(kLibraryTitles[0].artist));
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
        QVERIFY2(shown.startsWith("Abgebrochen http responsecode:404 "), qPrintable(shown));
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
                " : Fehler beim WebRequest\\(Add\\): ");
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
};

QTEST_MAIN(TRunPagesTest)
#include "run_pages_test.moc"
