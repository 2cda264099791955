// Slow work off the user-interface thread: the background-job helper itself, a rating while the
// real service is stopped (SIGSTOP) and the window keeps turning, and "Übernehmen" / "Alle
// Übernehmen" on a real run with a write that fails and a format that cannot be written.
#include "backgroundjob_unit.h"
#include "grid_test_support.h"
#include "job_test_support.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <optional>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <sys/types.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A directory in which no file can be created, replaced or renamed, whoever the test runs as:
// immutable for root (who passes permission checks), read-only for anyone else.
class TLockedDirectory {
public:
    explicit TLockedDirectory(fs::path directory) : fDirectory(std::move(directory)) {
        if (geteuid() == 0)
            fLocked = RunCommand("chattr +i " + ShellQuote(fDirectory.string()) + " 2>&1") == 0;
        else
            fs::permissions(fDirectory, fs::perms::owner_read | fs::perms::owner_exec);
        if (geteuid() != 0)
            fLocked = true;
        // The lock must really hold here, or the test proves nothing.
        const fs::path probe = fDirectory / "probe";
        if (fLocked) {
            if (std::FILE* file = std::fopen(probe.c_str(), "w")) {
                std::fclose(file);
                fs::remove(probe);
                fLocked = false;
            }
        }
    }
    ~TLockedDirectory() {
        if (geteuid() == 0)
            RunCommand("chattr -i " + ShellQuote(fDirectory.string()) + " 2>&1");
        else
            fs::permissions(fDirectory, fs::perms::owner_all);
    }
    bool Locked() const { return fLocked; }

private:
    fs::path fDirectory;
    bool fLocked = false;
};

// The service stopped by SIGSTOP: it takes connections (the kernel queues them) but answers
// nothing until it goes on.
class TStoppedService {
public:
    explicit TStoppedService(pid_t pid) : fPid(pid) { ::kill(fPid, SIGSTOP); }
    ~TStoppedService() { ::kill(fPid, SIGCONT); }

private:
    pid_t fPid;
};

QString Title(int piece) {
    return QString::fromUtf8(kLibraryTitles[piece].title);
}

} // namespace

class TJobsTest : public QObject, private TJobFixture {
    Q_OBJECT
private slots:
    void initTestCase() { StartJobSuite(); }

    void init() {
        if (QByteArray(QTest::currentTestFunction()).startsWith("job"))
            StartJobFixture();
    }

    void cleanup() {
        if (JobFixtureStarted())
            StopJobFixture();
    }

    // The work runs on another thread and Start returns before it has; its value, or what it
    // threw, arrives in the event loop of the receiver's thread.
    void theResultArrivesInTheEventLoop() {
        QObject receiver;
        const std::thread::id uiThread = std::this_thread::get_id();
        std::atomic<bool> release{false};
        std::thread::id workThread;
        std::thread::id doneThread;
        int value = 0;
        TBackgroundJob::Start(
            &receiver,
            [&] {
                workThread = std::this_thread::get_id();
                while (!release.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return 42;
            },
            [&](TJobResult<int>& result) {
                doneThread = std::this_thread::get_id();
                value = result.Get();
            });
        QCOMPARE(value, 0);
        release.store(true);
        QTRY_COMPARE(value, 42);
        QVERIFY(workThread != uiThread);
        QVERIFY(doneThread == uiThread);

        QString error;
        bool threw = false;
        TBackgroundJob::Start(
            &receiver, []() -> int { throw std::runtime_error("kaputt"); },
            [&](TJobResult<int>& result) {
                error = QString::fromStdString(result.ErrorText());
                try {
                    result.Get();
                } catch (const std::runtime_error&) {
                    threw = true;
                }
            });
        QTRY_VERIFY(threw);
        QCOMPARE(error, QString("kaputt"));
    }

    // A receiver that is gone when the work returns takes nothing; WaitForAll waits for work that
    // still runs.
    void aGoneReceiverTakesNothing() {
        auto* receiver = new QObject;
        std::atomic<bool> release{false};
        std::atomic<bool> workDone{false};
        bool called = false;
        TBackgroundJob::Start(
            receiver,
            [&] {
                while (!release.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                workDone.store(true);
            },
            [&](TJobResult<void>&) { called = true; });
        delete receiver;
        release.store(true);
        TBackgroundJob::WaitForAll();
        QVERIFY(workDone.load());
        QTRY_COMPARE(TBackgroundJob::Pending(), 0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!called);
    }

    // At the program's end the user-interface thread waits for the jobs: a box that a job asks
    // for then is answered at once, as a box closed by its frame, instead of each waiting for the
    // other.
    void aBoxAskedWhileTheProgramWaitsIsAnsweredAtOnce() {
        QObject receiver;
        std::atomic<bool> started{false};
        std::atomic<int> answer{-1};
        TBackgroundJob::Start(
            &receiver,
            [&] {
                started.store(true);
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                answer.store(static_cast<int>(
                    TQtMessageBox().Show(TMsgKind::Confirmation, TMsgButtons::YesNo, "Weiter?")));
            },
            [](TJobResult<void>&) {});
        QTRY_VERIFY(started.load());
        TBackgroundJob::WaitForAll();
        QCOMPARE(answer.load(), static_cast<int>(TMsgAnswer::No));
        QTRY_COMPARE(TBackgroundJob::Pending(), 0);
    }

    // With the service stopped, a rating waits for its time-out in the background: the window's
    // event loop keeps turning (a 20 ms timer never waits long), the entry is busy meanwhile,
    // and the time-out ends in a box.
    void jobARatingWaitsWithoutFreezingTheWindow() {
        QVERIFY(ContributeLibrary());
        const std::string file = UserCopy(0, "langsam.mp3", "falsch");
        QVERIFY(!file.empty());
        TDI_Execute* run = RunJob({file});
        QVERIFY(run);
        QVERIFY(!EntryRows(run, file).empty());
        QVERIFY(!run->gridFiles->ActionRect(run->gridFiles->CurrentEntry(), TGridAction::Rate)
                     .isEmpty());

        TWebRequestTimeouts timeouts = TWebAPI::DefaultTimeouts();
        timeouts.receive = 3000;
        timeouts.answerWhole = true;
        TWebAPI::SetDefaultTimeouts(timeouts);

        QElapsedTimer sinceTick;
        qint64 largestGap = 0;
        QTimer ticker;
        ticker.setInterval(20);
        connect(&ticker, &QTimer::timeout,
                [&] { largestGap = std::max(largestGap, sinceTick.restart()); });
        {
            const TStoppedService stopped(service.Pid());
            QElapsedTimer waited;
            waited.start();
            sinceTick.start();
            ticker.start();
            QVERIFY(ClickAction(run, file, TGridAction::Rate, true));
            QVERIFY(run->gridFiles->ActionRect(run->gridFiles->CurrentEntry(), TGridAction::Rate)
                        .isEmpty());
            QVERIFY(run->gridFiles->EntryBusy(QString::fromStdString(file)));
            QTRY_VERIFY_WITH_TIMEOUT(!boxes->shown().empty(), 30000);
            ticker.stop();
            qInfo("rating waited %lld ms for the stopped service; largest gap between two 20 ms "
                  "ticks: %lld ms",
                  static_cast<long long>(waited.elapsed()), static_cast<long long>(largestGap));
            QVERIFY(waited.elapsed() >= 2500); // it really waited for the time-out
        }
        QVERIFY2(largestGap < 500, qPrintable(QString::number(largestGap)));
        QCOMPARE(boxes->shown().size(), size_t(1));
        QCOMPARE(boxes->shown()[0].kind, TMsgKind::Warning);
        QVERIFY(!run->gridFiles->EntryBusy(QString::fromStdString(file)));
        QCOMPARE(ar_work().WorkCount(), 1);
    }

    // "Übernehmen" of a file whose directory refuses the write says so in a box; "Alle
    // Übernehmen" then writes what it can, skips the format it cannot write (the entry stays)
    // and ends with one box that counts written, skipped and failed files.
    void jobAcceptingCountsWrittenSkippedAndFailed() {
        if (!HaveMutagen())
            QSKIP("mutagen is missing");
        QVERIFY(ContributeLibrary());
        const std::string good = UserCopy(0, "gut.mp3", "falsch");
        const std::string lockedOne = UserCopy(0, "gesperrt/eins.mp3", "falsch");
        const std::string lockedTwo = UserCopy(1, "gesperrt/zwei.mp3", "falsch");
        const std::string wav = Own(Piece(1, ".wav"), "roh.wav");
        QVERIFY(!good.empty() && !lockedOne.empty() && !lockedTwo.empty());
        TDI_Execute* run = RunJob({good, lockedOne, lockedTwo, wav});
        QVERIFY(run);
        QCOMPARE(WorkEntryFiles(), (std::set<std::string>{good, lockedOne, lockedTwo, wav}));
        std::optional<TLockedDirectory> locked(std::in_place, fs::path(lockedOne).parent_path());
        if (!locked->Locked())
            QSKIP("the directory cannot be locked here");
        const std::vector<uint8_t> lockedBytes = ReadFileBytes(lockedTwo);

        QVERIFY(ClickAction(run, lockedOne, TGridAction::Use));
        QVERIFY(run->gridFiles->EntryBusy(QString::fromStdString(lockedOne)));
        QTRY_COMPARE(boxes->shown().size(), size_t(1));
        // A warning that names the file and says what failed, in words.
        QCOMPARE(boxes->shown()[0].kind, TMsgKind::Warning);
        const QString warning = QString::fromStdString(boxes->shown()[0].text);
        QVERIFY2(
            warning.startsWith(QString::fromStdString(lockedOne) + " wurde nicht geschrieben: ") &&
                warning.contains("Fehler beim Schreiben der Metadaten") &&
                !warning.contains("savtofile"),
            qPrintable(warning));
        QVERIFY(!run->gridFiles->EntryBusy(QString::fromStdString(lockedOne)));
        // The entry stays, marked failed, for another attempt.
        const QModelIndex failed =
            run->gridFiles->GridModel()->EntryIndex(QString::fromStdString(lockedOne));
        QVERIFY(failed.data(TGridModel::FailedRole).toBool());
        QCOMPARE(failed.data(TGridModel::FailureRole).toString(), warning);

        boxes->Answer(TMsgAnswer::Yes);
        run->btnAlleUebernehmen->click();
        QVERIFY(run->AutoCommitRunning());
        QTRY_VERIFY_WITH_TIMEOUT(!run->AutoCommitRunning(), kJobTimeoutMs);
        QCOMPARE(boxes->shown().size(), size_t(3));
        QCOMPARE(boxes->shown()[2].kind, TMsgKind::Warning);
        QCOMPARE(QString::fromStdString(boxes->shown()[2].text),
                 QString("Alle Übernehmen ist beendet.\n\n"
                         "Geschrieben: 1\n"
                         "Übersprungen, da das Schreiben der Metadaten für ihr Format nicht "
                         "unterstützt wird: 1\n"
                         "Fehlgeschlagen (die Gründe stehen im Log): 2"));
        // The format that cannot be written keeps its entry and so do the failed ones; the
        // written one is done with.
        QCOMPARE(WorkEntryFiles(), (std::set<std::string>{wav, lockedOne, lockedTwo}));
        QCOMPARE(ReadWithMutagenTitle(good), Title(0));
        QCOMPARE(ReadFileBytes(lockedTwo), lockedBytes);

        // The cause fixed, "Übernehmen" on the failed entry writes it and the entry is done.
        locked.reset();
        QVERIFY(ClickAction(run, lockedTwo, TGridAction::Use));
        QTRY_COMPARE(WorkEntryFiles(), (std::set<std::string>{wav, lockedOne}));
        QCOMPARE(ReadWithMutagenTitle(lockedTwo), Title(1));
        QCOMPARE(boxes->shown().size(), size_t(3));
        run->gridFiles->WorkListChanged();
        QVERIFY(!run->gridFiles->GridModel()
                     ->EntryIndex(QString::fromStdString(lockedOne))
                     .data(TGridModel::BusyRole)
                     .toBool());
    }

private:
    static QString ReadWithMutagenTitle(const std::string& mp3) {
        std::string out;
        if (RunPythonScript("import sys\nfrom mutagen.easyid3 import EasyID3\n"
                            "print(EasyID3(sys.argv[1]).get('title', [''])[0])\n",
                            {mp3}, &out) != 0)
            return "unreadable";
        return QString::fromStdString(out).trimmed();
    }
};

QTEST_MAIN(TJobsTest)
#include "jobs_test.moc"
