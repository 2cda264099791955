// Every way of closing a wizard page (the close image, the page's own button, a wizard step,
// "Neu beginnen", the program's exit) asks the page's close query exactly once, in the main window
// against the real community service and music made by sox and lame: a running scan, a running
// run and a finished run with open entries. "Nein" leaves everything as it was; "Ja" closes (a
// running run stops and keeps what it found). Afterwards the wizard's step marks tell the truth.
#include "DI_Menue_Unit.h"
#include "DI_Startseite_Unit.h"
#include "DI_Verzeichniswahl_Unit.h"
#include "Subdirectory_unit.h"
#include "grid_test_support.h"
#include "job_test_support.h"

#include <QCommandLinkButton>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

#include <csignal>
#include <utility>

namespace fs = std::filesystem;

namespace {

const QString kStopQuestion = "Wollen Sie die Verarbeitung abbrechen?";
// closing the page asks about the review; quitting asks about the program
const QString kDropQuestion = "Wollen Sie den Abgleich wirklich schließen? Nicht abgearbeitete "
                              "Einträge gehen dabei verloren.";
const QString kQuitQuestion = "Wollen Sie das Programm wirklich beenden? Nicht abgearbeitete "
                              "Einträge gehen dabei verloren.";
const QString kWaitForTheScan =
    "Bitte warten Sie, bis der Verzeichnisscan abgeschlossen ist, bevor Sie fortfahren.";

enum class TWay { CloseImage, OwnButton, Step, StartOver, Exit };

TDI_Menue* Menu() {
    return dynamic_cast<TDI_Menue*>(GetMenuPage());
}

bool StepDone(int step) {
    TDI_Menue* menu = Menu();
    return menu && menu->I_Schritt_status[step]->property("tag").toInt() == TDI_Menue::kTagDone;
}

} // namespace

Q_DECLARE_METATYPE(TWay)

class TClosingTest : public QObject, private TJobFixture {
    Q_OBJECT
private slots:
    void initTestCase() {
        StartJobSuite();
        for (int i = 0; i < 2; ++i)
            QVERIFY(Lame(Piece(i, ".wav"), 128, Piece(i, "untagged.mp3")));
    }

    void init() {
        StartJobFixture();
        dialogs = std::make_unique<TScriptedUiDialogs>();
    }

    void cleanup() {
        Resume();
        dialogs.reset();
        StopJobFixture();
    }

    void everyWayAsksTheRunPageOnce_data() {
        QTest::addColumn<TWay>("way");
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("yes");
        const std::pair<const char*, TWay> ways[] = {{"Schließen-Bild", TWay::CloseImage},
                                                     {"eigene Schaltfläche", TWay::OwnButton},
                                                     {"Schritt 1", TWay::Step},
                                                     {"Neu beginnen", TWay::StartOver},
                                                     {"Beenden", TWay::Exit}};
        for (const auto& [name, way] : ways)
            for (bool running : {true, false})
                for (bool yes : {false, true}) {
                    // the running run's own button is "Abbrechen": it stops without a question
                    if (running && way == TWay::OwnButton)
                        continue;
                    QTest::addRow("%s, %s, %s", name, running ? "Lauf läuft" : "Lauf beendet",
                                  yes ? "Ja" : "Nein")
                        << way << running << yes;
                }
    }
    void everyWayAsksTheRunPageOnce() {
        QFETCH(TWay, way);
        QFETCH(bool, running);
        QFETCH(bool, yes);
        TDI_Execute* run = running ? RunningRun() : EndedRunWithEntries();
        QVERIFY(run);
        QPointer<TDI_Execute> page(run);
        const size_t entries = WizardSession().WorkEntries().size();
        const size_t before = boxes->shown().size();

        boxes->Answer(yes ? TMsgAnswer::Yes : TMsgAnswer::No);
        Close(way);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        const auto shown = boxes->shown();
        QCOMPARE(shown.size(), before + 1);
        QCOMPARE(shown.back().kind, TMsgKind::Confirmation);
        QCOMPARE(shown.back().buttons, TMsgButtons::YesNo);
        QCOMPARE(QString::fromStdString(shown.back().text), running             ? kStopQuestion
                                                            : way == TWay::Exit ? kQuitQuestion
                                                                                : kDropQuestion);

        if (running) {
            // the run page never goes while its run goes on; "Ja" stops it, "Nein" lets it run
            QCOMPARE(GetContentPageOf<TDI_Execute>(), run);
            QVERIFY(mainform->isVisible());
            QCOMPARE(WizardSession().Engine().StopRequested(), yes);
            QVERIFY(run->isFunctionCW());
            Resume();
            QVERIFY(EndedRunPage() == run);
            QCOMPARE(WizardSession().Engine().Failed(), yes);
            // a run let go on lists every file; a stopped one keeps what it found, shown
            if (!yes)
                QCOMPARE(WizardSession().WorkEntries().size(),
                         static_cast<size_t>(ar_DateienCount()));
            QCOMPARE(static_cast<size_t>(!ListedFiles(run).isEmpty()),
                     static_cast<size_t>(!WizardSession().WorkEntries().empty()));
            return;
        }
        if (!yes) {
            QCOMPARE(GetContentPageOf<TDI_Execute>(), run);
            QCOMPARE(WizardSession().WorkEntries().size(), entries);
            QVERIFY(mainform->isVisible());
            return;
        }
        QVERIFY(page.isNull());
        QVERIFY(WizardSession().WorkEntries().empty());
        switch (way) {
        case TWay::Step:
            QVERIFY(ContentPageIs("TDI_Verzeichniswahl"));
            break;
        case TWay::StartOver:
            QVERIFY(GetContentPageOf<TDI_Startseite>());
            QCOMPARE(ar_DateienCount(), 0);
            break;
        case TWay::Exit:
            QVERIFY(!mainform->isVisible());
            break;
        default:
            QVERIFY(!GetContentPage());
            break;
        }
    }

    // A scan cannot be interrupted by closing its page: every way refuses with one box and the
    // scan ends with all its files.
    void everyWayWaitsForARunningScan_data() {
        QTest::addColumn<TWay>("way");
        QTest::newRow("Schließen-Bild") << TWay::CloseImage;
        QTest::newRow("Neu beginnen") << TWay::StartOver;
        QTest::newRow("Beenden") << TWay::Exit;
    }
    void everyWayWaitsForARunningScan() {
        QFETCH(TWay, way);
        const fs::path root = dir.path() / "scan";
        for (int d = 0; d < 2000; ++d) {
            fs::create_directories(root / std::to_string(d));
            for (int f = 0; f < 3; ++f)
                WriteFileText(root / std::to_string(d) / ("f" + std::to_string(f) + ".mp3"), "");
        }
        Menu()->btn_Schritt[0]->click();
        auto* page = GetContentPageOf<TDI_Verzeichniswahl>();
        QVERIFY(page);
        ar_DateienAssign({});

        TSubdirectoryWindow& scanner = DirectoryScanner();
        bool closed = false;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            if (closed || !scanner.isVisible())
                return;
            closed = true;
            Close(way);
        });
        watch.start(0);
        dialogs->Answer(QString::fromStdString(root.string()));
        page->btnVerz->click();
        QTRY_VERIFY_WITH_TIMEOUT(!scanner.Busy() && closed, kJobTimeoutMs);
        watch.stop();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        QCOMPARE(boxes->shown().size(), size_t(1));
        QCOMPARE(boxes->shown()[0].kind, TMsgKind::Information);
        QCOMPARE(QString::fromStdString(boxes->shown()[0].text), kWaitForTheScan);
        QCOMPARE(GetContentPageOf<TDI_Verzeichniswahl>(), page);
        QVERIFY(mainform->isVisible());
        QCOMPARE(ar_DateienCount(), 6000);
    }

    // A closed update page is deleted later than it closes; by then a new page may have started
    // its own update, which the old page must leave running.
    void aClosedUpdatePageLeavesTheNextUpdateRunning() {
        const std::vector<std::string> copies = UntaggedCopies(2);
        QVERIFY(!copies.empty());
        ar_DateienAssign(copies);
        QPointer<TDI_Cacheupdate> first =
            qobject_cast<TDI_Cacheupdate*>(ShowContentPage("TDI_Cacheupdate"));
        QVERIFY(first);
        const std::uint64_t firstUpdate = WizardSession().CacheUpdateSerial();
        first->btnClose->click();
        auto* second = qobject_cast<TDI_Cacheupdate*>(ShowContentPage("TDI_Cacheupdate"));
        QVERIFY(second);
        // Events without deferred deletions, until the new page has started its update.
        QElapsedTimer waited;
        waited.start();
        while (WizardSession().CacheUpdateSerial() == firstUpdate && waited.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QVERIFY(WizardSession().CacheUpdateSerial() > firstUpdate);
        QVERIFY(first); // not deleted yet
        delete first;
        QVERIFY(EndedRunPage());
        QCOMPARE(WorkEntryFiles(), std::set<std::string>(copies.begin(), copies.end()));
    }

    // A cancelled update and a stopped run are no finished steps, even after an earlier job
    // finished both.
    void theStepMarksShowOnlyWhatWasFinished() {
        TDI_Execute* run = EndedRunWithEntries();
        QVERIFY(run);
        QTRY_VERIFY(StepDone(1) && StepDone(2));
        boxes->Answer(TMsgAnswer::Yes);
        run->btnAbort->click();
        QTRY_VERIFY(!GetContentPage());
        QVERIFY(StepDone(1) && StepDone(2));

        // a new update that is cancelled
        auto* update = qobject_cast<TDI_Cacheupdate*>(ShowContentPage("TDI_Cacheupdate"));
        QVERIFY(update);
        Menu()->statusdynrefresh();
        QVERIFY(!StepDone(1) && !StepDone(2));
        update->btnClose->click();
        QTRY_VERIFY(!GetContentPage());
        Menu()->statusdynrefresh();
        QVERIFY(!StepDone(1) && !StepDone(2));

        // a run that is stopped and closed
        run = RunningRun();
        QVERIFY(run);
        run->btnAbort->click();
        Resume();
        QVERIFY(EndedRunPage() == run);
        QVERIFY(StepDone(1));
        if (!WizardSession().WorkEntries().empty())
            boxes->Answer(TMsgAnswer::Yes);
        run->btnAbort->click();
        QTRY_VERIFY(!GetContentPage());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Menu()->statusdynrefresh();
        QVERIFY(StepDone(1));
        QVERIFY(!StepDone(2));
    }

private:
    // The user's copies without tags: the community knows every one of them, so each gets an
    // entry. The library is contributed once per service.
    std::vector<std::string> UntaggedCopies(int count) {
        if (!contributed.count(QTest::currentTestFunction())) {
            const std::vector<std::string> library = TaggedLibrary();
            if (library.empty())
                return {};
            TDI_Execute* run = RunJob(library);
            if (!run)
                return {};
            run->btnAbort->click(); // nothing differs: closes unasked
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            contributed.insert(QTest::currentTestFunction());
        }
        // New names each time: a file identified before may be answered from memory, and a running
        // run must take its time.
        std::vector<std::string> copies;
        ++copySet;
        for (int i = 0; i < count; ++i)
            copies.push_back(
                Own(Piece(i % 2, "untagged.mp3"),
                    "untagged" + std::to_string(copySet) + "_" + std::to_string(i) + ".mp3"));
        return copies;
    }

    TDI_Execute* EndedRunWithEntries() {
        const std::vector<std::string> copies = UntaggedCopies(2);
        TDI_Execute* run = copies.empty() ? nullptr : RunJob(copies);
        return run && WizardSession().WorkEntries().size() == 2 ? run : nullptr;
    }

    // A run that cannot end by itself: the service stops answering once the cache is ready, so
    // the first file waits for its answer until Resume().
    TDI_Execute* RunningRun() {
        const std::vector<std::string> copies = UntaggedCopies(4);
        if (copies.empty())
            return nullptr;
        ar_DateienAssign(copies);
        auto* update = qobject_cast<TDI_Cacheupdate*>(ShowContentPage("TDI_Cacheupdate"));
        if (!update)
            return nullptr;
        WizardSession().Engine().SetWorkerCount(1); // taken over when the run starts
        connect(update, &TDI_Cacheupdate::ActionChanged, update, [this](const QString& action) {
            if (action == "Lokaler Cache vorbereitet" && ::kill(service.Pid(), SIGSTOP) == 0)
                serviceStopped = true;
        });
        TDI_Execute* run = nullptr;
        const bool running = QTest::qWaitFor(
            [&] {
                return (run = GetContentPageOf<TDI_Execute>()) != nullptr && run->isFunctionCW();
            },
            kJobTimeoutMs);
        return running && serviceStopped ? run : nullptr;
    }

    void Resume() {
        if (std::exchange(serviceStopped, false))
            ::kill(service.Pid(), SIGCONT);
    }

    void Close(TWay way) {
        switch (way) {
        case TWay::CloseImage:
            mainform->imgClose->click();
            break;
        case TWay::OwnButton:
            if (auto* run = GetContentPageOf<TDI_Execute>())
                run->btnAbort->click();
            break;
        case TWay::Step:
            Menu()->btn_Schritt[0]->click();
            break;
        case TWay::StartOver:
            Menu()->btn_neubeginnen->click();
            break;
        case TWay::Exit:
            mainform->mnuBeenden->trigger();
            break;
        }
    }

    std::unique_ptr<TScriptedUiDialogs> dialogs;
    std::set<QString> contributed;
    int copySet = 0;
    bool serviceStopped = false;
};

QTEST_MAIN(TClosingTest)
#include "closing_test.moc"
