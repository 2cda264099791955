// The cache update page and the run page in the main window, against the real community service
// and music made by sox and lame: a job contributes a tagged library and then lists exactly the
// user's copies whose tags differ; a download answered with 404, a cancel while the cache loads,
// pause and stop of a run, errors of single files in the log window, the summary and the log of
// files the run skipped, the caption at the end, and the steps that cannot start.
#include "grid_test_support.h"
#include "job_test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QtTest>

#include <csignal>

namespace fs = std::filesystem;

namespace {

const QString kPreparing = "Bereite lokalen Cache vor, einen Moment Geduld bitte...";
const QString kPrepared = "Lokaler Cache vorbereitet";
const QString kRunning = "Abgleich läuft, abweichende Metadaten werden angezeigt";
const QString kFinished = "Abgleich beendet, abweichende Metadaten werden angezeigt";
const QString kStopped = "Abgleich abgebrochen, abweichende Metadaten werden angezeigt";
// A log line about one file: the time, the file and the reason.
const QString kFileLine = "^\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d> %1 : %2$";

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
        QCOMPARE(ListedFiles(run), QStringList());
        QVERIFY(WizardSession().WorkEntries().empty());
        // Nothing to review: the page shows the list of files, each one contributed.
        QCOMPARE(run->tabsRun->currentIndex(), 1);
        QCOMPARE(run->tabsRun->tabText(1), QString("Alle Dateien (%1)").arg(library.size()));
        QStringList contributed;
        for (const std::string& file : library)
            contributed << QString::fromStdString(file) + "|Neu beigetragen|";
        QCOMPARE(ShownFiles(run), contributed);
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
        QCOMPARE(run->GetCaptionCW(), kFinished);
        QTRY_COMPARE(mainform->grpMain->title(), kFinished);
        QCOMPARE(run->lblSummary->text(),
                 QString("3 Dateien: 2 mit neuen Daten, 1 unverändert, 0 neu beigetragen, 0 nicht "
                         "gefunden, 0 nicht unterstützt, 0 ohne Fingerabdruck, 0 mit unbrauchbarem "
                         "Fingerabdruck, 0 mit Fehler"));
        QCOMPARE(run->tabsRun->currentIndex(), 0); // entries to review
        QVERIFY(logWindow->Text().isEmpty());      // every file identified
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
        run->csCompact->setChecked(false); // the fields that agree too
        const std::vector<TGridRow> wrongEntry = EntryRows(run, wrong);
        QCOMPARE(wrongEntry.at(1).label, QString("Titel"));
        const TGridRow* title = FieldRow(wrongEntry, "Titel");
        QCOMPARE(FieldParts(title),
                 QStringList({"Titel", "falsch", QString::fromUtf8(kLibraryTitles[0].title)}));
        QCOMPARE(title->kind, QString("+"));
        // Score, rating, and which fingerprint found the title.
        const QModelIndex entry = wrongEntry.front().index;
        QVERIFY(entry.data(TGridModel::MatchRole).toInt() > 0);
        QVERIFY(entry.data(TGridModel::RatingRole).toInt() >= 1);
        QCOMPARE(entry.data(TGridModel::SourceRole).toString(), QString("eigener Fingerabdruck"));
        const TGridRow* artist = FieldRow(wrongEntry, "Künstler");
        QCOMPARE(FieldParts(artist).value(2), QString::fromUtf8(kLibraryTitles[0].artist));
        QCOMPARE(artist->kind, QString("="));

        // The list of files follows the decisions; it filters by result and by text.
        run->GridButtonRefuseCommunityTagsClick(QString::fromStdString(untagged));
        const auto file = [](const std::string& path, const char* state) {
            return QString::fromStdString(path) + "|" + state + "|";
        };
        QCOMPARE(ShownFiles(run),
                 QStringList({file(wrong, "Abweichend"), file(untagged, "Abgelehnt"),
                              file(right, "Unverändert")}));
        QTRY_COMPARE(run->tabsRun->tabText(0), QString("Abweichende Metadaten (1)"));
        const int unchanged =
            run->cbFileState->findData(static_cast<int>(TRunFileState::Unchanged));
        QTRY_COMPARE(run->cbFileState->itemText(unchanged), QString("Unverändert (1)"));
        run->cbFileState->setCurrentIndex(unchanged);
        QCOMPARE(ShownFiles(run), QStringList({file(right, "Unverändert")}));
        run->cbFileState->setCurrentIndex(0);
        run->edFileFilter->setText("WRONG");
        QCOMPARE(ShownFiles(run), QStringList({file(wrong, "Abweichend")}));
        run->edFileFilter->clear();

        // Closing with entries left asks; No keeps the page and the entries.
        const QString question = "Wollen Sie den Abgleich wirklich schließen? Nicht abgearbeitete "
                                 "Einträge gehen dabei verloren.";
        boxes->Answer(TMsgAnswer::No);
        run->btnAbort->click();
        QCOMPARE(boxes->shown().size(), size_t(1));
        QCOMPARE(QString::fromStdString(boxes->shown()[0].text), question);
        QCOMPARE(boxes->shown()[0].kind, TMsgKind::Confirmation);
        QCOMPARE(boxes->shown()[0].buttons, TMsgButtons::YesNo);
        QCoreApplication::processEvents();
        QCOMPARE(GetContentPageOf<TDI_Execute>(), run);
        QCOMPARE(WizardSession().WorkEntries().size(), size_t(1));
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
        // Sixty files of their own, each decoded: the run would find a file it has fingerprinted
        // already in the store and be over before it could be paused.
        std::vector<std::string> files;
        for (int i = 0; i < 60; ++i)
            files.push_back(Own(Piece(i % 2, "copy.mp3"), "f" + std::to_string(i) + ".mp3"));
        ar_DateienAssign(files);
        QVERIFY(ShowContentPage("TDI_Cacheupdate"));
        WizardSession().Engine().SetWorkerCount(1); // taken over when the run starts
        TDI_Execute* run = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((run = GetContentPageOf<TDI_Execute>()) != nullptr &&
                                     run->ProgressBar_fortschritt->value() >= 3,
                                 kJobTimeoutMs);
        QCOMPARE(run->ProgressBar_fortschritt->maximum(), 60);
        QVERIFY(run->isFunctionCW());
        QCOMPARE(run->GetCaptionCW(), kRunning);
        QCOMPARE(mainform->grpMain->title(), kRunning);
        QVERIFY(run->lblSummary->isHidden());

        run->btnPause->click();
        QVERIFY(run->btnPause->isChecked());
        QVERIFY(WizardSession().Engine().Paused());
        // The file being identified finishes, then nothing moves. Decoding one file can take
        // more than a second on a busy machine: the count must stand still for longer than that.
        int held = -1;
        QVERIFY(QTest::qWaitFor(
            [&] {
                held = run->ProgressBar_fortschritt->value();
                QTest::qWait(3000);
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
        QCOMPARE(run->GetCaptionCW(), kStopped);
        QTRY_COMPARE(mainform->grpMain->title(), kStopped);
        // The counts say how many files were processed and how many were not, and so does the
        // list.
        const QRegularExpression stoppedSummary(
            "^(\\d+) von 60 Dateien verarbeitet, (\\d+) nicht verarbeitet: 0 mit neuen Daten, "
            "(\\d+) unverändert, (\\d+) neu beigetragen, 0 nicht gefunden, 0 nicht unterstützt, 0 "
            "ohne Fingerabdruck, 0 mit unbrauchbarem Fingerabdruck, 0 mit Fehler$");
        const QRegularExpressionMatch counted = stoppedSummary.match(run->lblSummary->text());
        QVERIFY2(counted.hasMatch(), qPrintable(run->lblSummary->text()));
        QCOMPARE(counted.captured(1).toInt() + counted.captured(2).toInt(), 60);
        QCOMPARE(counted.captured(3).toInt() + counted.captured(4).toInt(),
                 counted.captured(1).toInt());
        QVERIFY(counted.captured(2).toInt() > 0);
        QCOMPARE(WizardSession().Engine().RunFiles().Count(TRunFileState::NotProcessed),
                 counted.captured(2).toInt());
        QVERIFY(run->lblSummary->isVisible());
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
        // The service goes away once the cache is ready: the files the cache does not know cannot
        // be looked up, and nothing is contributed.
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
        QCOMPARE(lines.size(), 2);
        for (int i = 0; i < 2; ++i) {
            const QRegularExpression message(
                "^\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d> " +
                QRegularExpression::escape(QString::fromStdString(files[i])) +
                " : nicht im lokalen Cache, beim Service nicht nachgeschlagen: Fehler beim "
                "WebRequest\\(Lookup\\): ");
            QVERIFY2(lines.filter(message).size() == 1, qPrintable(lines.join('\n')));
        }
        QVERIFY(WizardSession().WorkEntries().empty());
        QVERIFY2(
            run->lblSummary->text().endsWith(
                ", 0 mit Fehler; 2 nicht im lokalen Cache und beim Service nicht nachgeschlagen"),
            qPrintable(run->lblSummary->text()));
        QVERIFY(!logWindow->isVisible());
        run->btnLog->click();
        QVERIFY(logWindow->isVisible());
        // The lines are longer than the window: it opens at their start (time and file).
        QScrollBar* sideways = logWindow->memLog->horizontalScrollBar();
        QVERIFY(sideways->maximum() > 0);
        QCOMPARE(sideways->value(), 0);
    }

    // Nothing skipped in silence: every file the run could not identify is counted in the summary
    // and has a log line with its reason, and so has a file whose write fails.
    void theEndedRunCountsItsFilesAndLogsEachOneItSkipped() {
        if (!HaveProgram("ffmpeg"))
            QSKIP("ffmpeg is missing");
        const fs::path music = dir.path() / QTest::currentTestFunction() / "music";
        fs::create_directories(music);
        const std::string normal = Own(Piece(0, "copy.mp3"), "normal.mp3");
        const fs::path shortWav = music / "kurz.wav";
        QVERIFY(RunCommand("sox -n -r 44100 -c 2 -b 16 " + ShellQuote(shortWav.string()) +
                           " synth 4 pinknoise gain -8 2>&1") == 0);
        const fs::path shortMp3 = music / "kurz.mp3";
        QVERIFY(Lame(shortWav, 128, shortMp3));
        // Garbage under an MP3 name.
        std::vector<uint8_t> garbage(300000);
        uint32_t state = 11;
        for (uint8_t& byte : garbage)
            byte = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 24);
        const fs::path broken = music / "kaputt.mp3";
        WriteFileBytes(broken, garbage);
        // The program is set up without an external decoder, which AAC in MP4 needs.
        QVERIFY(!ExtDecoderVerwenden);
        const fs::path m4a = music / "lied.m4a";
        QVERIFY(RunCommand("ffmpeg -v quiet -i " + ShellQuote(Piece(1, ".wav").string()) +
                           " -c:a aac " + ShellQuote(m4a.string()) + " 2>&1") == 0);

        TDI_Execute* run = RunJob({normal, shortMp3.string(), broken.string(), m4a.string()});
        QVERIFY(run);
        QCOMPARE(run->GetCaptionCW(), kFinished);
        QTRY_COMPARE(mainform->grpMain->title(), kFinished);
        QVERIFY(run->lblSummary->isVisible());
        QCOMPARE(run->lblSummary->text(),
                 QString("4 Dateien: 0 mit neuen Daten, 0 unverändert, 1 neu beigetragen, 0 nicht "
                         "gefunden, 0 nicht unterstützt, 3 ohne Fingerabdruck, 0 mit unbrauchbarem "
                         "Fingerabdruck, 0 mit Fehler"));
        const QString tooShort = "zu kurz für einen Fingerabdruck, weniger als 19 Sekunden "
                                 "hörbarer Ton (oder die Datei ist beschädigt)";
        const QString noDecoder = "kein Decoder für dieses Format, ein externer Decoder lässt sich "
                                  "unter Konfiguration -> Einstellungen einrichten";
        QStringList lines = logWindow->Text().split('\n');
        QCOMPARE(lines.size(), 3);
        const struct {
            fs::path file;
            QString reason;
        } skipped[] = {{shortMp3, tooShort}, {broken, tooShort}, {m4a, noDecoder}};
        for (const auto& c : skipped) {
            const QRegularExpression line(
                kFileLine.arg(QRegularExpression::escape(QString::fromStdString(c.file.string())),
                              QRegularExpression::escape(c.reason)));
            QCOMPARE(lines.filter(line).size(), 1);
        }
        // The list gives each of them with the same reason.
        run->cbFileState->setCurrentIndex(
            run->cbFileState->findData(static_cast<int>(TRunFileState::NotIdentified)));
        QCOMPARE(
            ShownFiles(run),
            QStringList(
                {QString::fromStdString(shortMp3.string()) + "|Nicht identifiziert|" + tooShort,
                 QString::fromStdString(broken.string()) + "|Nicht identifiziert|" + tooShort,
                 QString::fromStdString(m4a.string()) + "|Nicht identifiziert|" + noDecoder}));

        // A write that fails, committed through the engine: its line follows.
        const fs::path linked = music / "verlinkt.mp3";
        fs::copy_file(normal, linked);
        fs::create_hard_link(linked, music / "zweiter Name.mp3");
        ar_work().WorkAdd(linked.string(), "F", "T", 99, 3, {}, {"Neu", "", "", 0, 0, "", 0, 0});
        QVERIFY(!WizardSession().Engine().Commit(linked.string(), true));
        QTRY_COMPARE(logWindow->Text().split('\n').size(), 4);
        const QString written = logWindow->Text().split('\n').back();
        QVERIFY2(
            QRegularExpression(
                kFileLine.arg(QRegularExpression::escape(QString::fromStdString(linked.string())),
                              "Metadaten nicht geschrieben: Fehler beim Schreiben der "
                              "Metadaten \\(.*harte Links.*\\)"))
                .match(written)
                .hasMatch(),
            qPrintable(written));
        run->btnAbort->click();
        QTRY_VERIFY(!GetContentPage());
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
        QCOMPARE(run->GetCaptionCW(), kStopped);
        QVERIFY(run->lblSummary->isHidden());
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

    // A service that does not answer the cache list in time reads as a time-out, not as a reason
    // to update the client; the step stays.
    void aSilentServiceReadsAsATimeOut() {
        TWebRequestTimeouts quick = TWebAPI::DefaultTimeouts();
        quick.receive = 1000;
        TWebAPI::SetDefaultTimeouts(quick);
        ar_DateienAssign({Piece(0, ".wav").string()});
        QCOMPARE(::kill(service.Pid(), SIGSTOP), 0);
        struct TResume {
            pid_t pid;
            ~TResume() { ::kill(pid, SIGCONT); }
        } resume{service.Pid()};
        auto* page = qobject_cast<TDI_Cacheupdate*>(ShowContentPage("TDI_Cacheupdate"));
        QVERIFY(page);
        QTRY_VERIFY_WITH_TIMEOUT(page->lblAction->text().startsWith("Abgebrochen"), 10000);
        const QString action = page->lblAction->text();
        QVERIFY2(action.startsWith("Abgebrochen Der Service hat nicht rechtzeitig geantwortet "
                                   "(Zeitüberschreitung), bitte versuchen Sie es später noch "
                                   "einmal."),
                 qPrintable(action));
        QVERIFY2(!action.contains("aktualisieren"), qPrintable(action));
        QCOMPARE(GetContentPageOf<TDI_Cacheupdate>(), page);
        QCOMPARE(GetPageValue("TDI_Cacheupdate", "Finished"), QString());
    }
};

QTEST_MAIN(TRunPagesTest)
#include "run_pages_test.moc"
