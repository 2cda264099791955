/*
 * Starts the built verocantine binary as a child process whose XDG data, config and runtime
 * directories lie in a temporary root, and checks its behaviour only from outside. The checks
 * cover refusal of a second instance in the locale's or the chosen language, saving on SIGTERM,
 * reporting a journal that cannot be opened, ending cleanly when SIGTERM and the end of its X
 * display coincide, and the --help text for three installation layouts. Results are read back
 * through the ini file via TIniFile, standard output and error, and exit status and code. Snapshot
 * records the data directory so the test can prove the refused instances wrote nothing.
 */
#include "inifile_unit.h"
#include "language_unit.h"
#include "service_process.h"
#include "test_support.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

#include <csignal>
#include <map>

namespace fs = std::filesystem;

namespace {
// Every file of a directory tree with its size and modification time.
std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> Snapshot(const fs::path& root) {
    // Keys are path strings, so two snapshots compare with ==. Directories get size 0, but their
    // modification time still counts, so any added, removed or rewritten entry makes snapshots
    // differ.
    std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        files[entry.path().string()] = {entry.is_regular_file() ? entry.file_size() : 0,
                                        entry.last_write_time()};
    return files;
}
} // namespace

// Runs the real program on the offscreen platform with its own data, configuration and runtime
// directories.
class TProgramTest : public QObject {
    Q_OBJECT
private slots:
    void startsRefusesASecondInstanceAndSavesOnSigterm() {
        TTempDir root;
        for (const char* name : {"data", "config", "run"})
            fs::create_directories(root / name);
        // The program keeps its data in a Verocantine folder under XDG_DATA_HOME.
        const fs::path dataDirectory = root / "data" / "Verocantine";
        const fs::path iniFile = dataDirectory / "Verocantine.ini";

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the program build its windows without a display.
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("XDG_DATA_HOME", QString::fromStdString((root / "data").string()));
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString((root / "config").string()));
        // The second instances below get this same environment, so they meet the first instance in
        // the same directories.
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString((root / "run").string()));
        const QString program = QString::fromStdString((BinDir() / "verocantine").string());

        QProcess first;
        first.setProcessEnvironment(environment);
        first.start(program, {});
        QVERIFY(first.waitForStarted());
        // The first instance counts as started once its ini file exists and KONFIG/UCOUNT reads 1.
        auto started = [&] {
            return fs::exists(iniFile) &&
                   TIniFile(iniFile.string()).ReadInteger("KONFIG", "UCOUNT", 0) == 1;
        };
        QTRY_VERIFY_WITH_TIMEOUT(started(), 30000);
        QVERIFY(fs::is_directory(dataDirectory / "Cache"));
        QVERIFY(fs::is_directory(dataDirectory / "Backup"));
        QVERIFY(first.state() == QProcess::Running);
        QTest::qWait(500); // let the start timer run
        // Taken after the start timer has run, so the comparison below only catches writes made
        // while the second instances ran.
        const auto before = Snapshot(dataDirectory);

        // The refusal comes before the program's windows exist, in the language of the locale
        // or the one chosen.
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((root / "config").string()));
        // LANGUAGE is removed so that only LC_ALL and the language override decide the language of
        // the refusal.
        environment.remove("LANGUAGE");
        // Each row gives the locale, the chosen language override (empty for none), and the
        // expected refusal. Rows three and four show that the chosen language wins over the
        // locale.
        const struct {
            const char* locale;
            const char* chosen;
            const char* refusal;
        } seconds[] = {
            {"de_DE.UTF-8", "", "Anwendung \"verocantine\" läuft bereits!"},
            {"C", "", "The application \"verocantine\" is already running!"},
            {"C", "DE", "Anwendung \"verocantine\" läuft bereits!"},
            {"de_DE.UTF-8", "EN", "The application \"verocantine\" is already running!"}};
        for (const auto& run : seconds) {
            // WriteLanguageOverride and RemoveLanguageOverride run in this test process, after its
            // own XDG_CONFIG_HOME was pointed at the program's config directory.
            if (*run.chosen)
                QVERIFY(WriteLanguageOverride(run.chosen));
            else
                QVERIFY(RemoveLanguageOverride());
            environment.insert("LC_ALL", run.locale);
            QProcess second;
            second.setProcessEnvironment(environment);
            second.start(program, {});
            QVERIFY(second.waitForFinished(30000));
            QCOMPARE(second.exitStatus(), QProcess::NormalExit);
            // A refused instance exits normally but with a nonzero code.
            QVERIFY(second.exitCode() != 0);
            const QString refusal = QString::fromUtf8(second.readAllStandardError());
            QVERIFY2(refusal.contains(run.refusal), qPrintable(refusal));
        }
        // No refused instance added or changed any file in the data directory, and the first
        // instance is still running.
        QVERIFY(Snapshot(dataDirectory) == before);
        QVERIFY(first.state() == QProcess::Running);

        first.terminate(); // SIGTERM
        if (!first.waitForFinished(30000)) {
            first.kill();
            QFAIL("the program did not end on SIGTERM");
        }
        // SIGTERM is handled as a normal end with exit code 0, not as a death by signal.
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.exitCode(), 0);
        const TIniFile ini(iniFile.string());
        QVERIFY(ini.ValueExists("KONFIG", "DebugStart"));
        QVERIFY(ini.SectionExists("FORM_Mainform"));
        // UCOUNT is still 1, so the refused instances did not count as starts.
        QCOMPARE(ini.ReadInteger("KONFIG", "UCOUNT", 0), 1);
    }
    // A change journal that cannot be opened does not stop the program, but the user is told
    // that what is saved now cannot be undone.
    void anUnopenableJournalIsReportedAndTheProgramRuns() {
        TTempDir root;
        for (const char* name : {"data", "config", "run"})
            fs::create_directories(root / name);
        // A folder where the database should be: SQLite cannot open it.
        fs::create_directories(root / "data" / "Verocantine" / "journal.sqlite");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("LC_ALL", "de_DE.UTF-8");
        environment.remove("LANGUAGE");
        environment.insert("XDG_DATA_HOME", QString::fromStdString((root / "data").string()));
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString((root / "config").string()));
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString((root / "run").string()));
        // Set in the test's own environment as well, so the language override written next lands
        // in the program's config directory.
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((root / "config").string()));
        QVERIFY(WriteLanguageOverride("DE"));
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QString::fromStdString((BinDir() / "verocantine").string()), {});
        QVERIFY(program.waitForStarted());
        QString errors;
        // readAllStandardError drains the pipe, so each poll appends to errors, and the condition
        // is checked on everything read so far.
        QTRY_VERIFY_WITH_TIMEOUT((errors += QString::fromUtf8(program.readAllStandardError()))
                                     .contains("Der Änderungsverlauf kann nicht geöffnet werden ("),
                                 30000);
        // The rest of the message is checked on the collected text, since it may arrive after the
        // part polled for.
        QVERIFY2(errors.contains("kann nicht rückgängig gemacht werden."), qPrintable(errors));
        QTest::qWait(500);
        // Half a second after the report the program is still running, so the failed journal did
        // not end it.
        QVERIFY(program.state() == QProcess::Running);
        program.terminate();
        if (!program.waitForFinished(30000)) {
            program.kill();
            QFAIL("the program did not end on SIGTERM");
        }
        QCOMPARE(program.exitCode(), 0);
    }

    // The system ends the program (SIGTERM) while its display goes away at the same moment, as
    // when a session ends: the program ends by itself, never by a crash, with what the user set
    // written. Each try has an X server of its own and a fresh data directory; the moment varies
    // from the start page waiting for the service to the page showing its answer.
    void sigtermWhileTheDisplayEndsEndsCleanly() {
        // The test needs a real X server it can kill, so it fails early without Xvfb.
        const QString xvfb = QStandardPaths::findExecutable("Xvfb");
        QVERIFY2(!xvfb.isEmpty(), "Xvfb is missing: scripts/install-deps installs it");
        TTempDir root;
        // One service serves all tries; each try points the program at its BaseURL.
        TServiceProcess service;
        QVERIFY2(service.Start(root / "service"), service.Error().c_str());
        const QString program = QString::fromStdString((BinDir() / "verocantine").string());

        for (int attempt = 0; attempt < 20; ++attempt) {
            const fs::path home = root / ("try" + std::to_string(attempt));
            for (const char* name : {"data", "config", "run"})
                fs::create_directories(home / name);
            // owner_all gives mode 0700, which is what the XDG rules require of a runtime
            // directory.
            fs::permissions(home / "run", fs::perms::owner_all);
            const fs::path iniFile = home / "data" / "Verocantine" / "Verocantine.ini";

            // the server picks a free display and names it on its standard output
            QProcess display;
            // -displayfd 1 makes Xvfb choose a free display and write its number to standard
            // output; -nolisten tcp keeps it local.
            display.start(xvfb, {"-displayfd", "1", "-nolisten", "tcp"});
            QVERIFY(display.waitForStarted());
            QVERIFY(QTest::qWaitFor([&] { return display.canReadLine(); }, 30000));
            const QString number = QString::fromLatin1(display.readLine()).trimmed();
            QVERIFY2(!number.isEmpty(), "Xvfb named no display");

            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            // xcb with the try's own DISPLAY makes the program depend on the X server killed
            // below.
            environment.insert("QT_QPA_PLATFORM", "xcb");
            environment.insert("DISPLAY", ":" + number);
            // Without WAYLAND_DISPLAY the program cannot reach a Wayland session instead.
            environment.remove("WAYLAND_DISPLAY");
            environment.insert("XDG_DATA_HOME", QString::fromStdString((home / "data").string()));
            environment.insert("XDG_CONFIG_HOME",
                               QString::fromStdString((home / "config").string()));
            environment.insert("XDG_RUNTIME_DIR", QString::fromStdString((home / "run").string()));
            environment.insert("VEROCANTINE_SERVICE_URL",
                               QString::fromStdString(service.BaseURL()));
            QProcess verocantine;
            verocantine.setProcessEnvironment(environment);
            verocantine.start(program, {});
            QVERIFY(verocantine.waitForStarted());
            // An existing ini file shows the program has started far enough to have something to
            // save.
            QTRY_VERIFY_WITH_TIMEOUT(fs::exists(iniFile), 30000);
            // The delay cycles through 150 to 1050 ms in steps of 100: tries 0 and 10 wait 150 ms,
            // and tries 9 and 19 wait 1050 ms.
            QTest::qWait(150 + 100 * (attempt % 10));

            ::kill(static_cast<pid_t>(verocantine.processId()), SIGTERM);
            ::kill(static_cast<pid_t>(display.processId()), SIGTERM);
            if (!verocantine.waitForFinished(30000)) {
                verocantine.kill();
                QFAIL(qPrintable(QString("try %1: the program did not end").arg(attempt)));
            }
            // The display's end is awaited so that no Xvfb outlives its try.
            display.waitForFinished(30000);
            QVERIFY2(verocantine.exitStatus() == QProcess::NormalExit,
                     qPrintable(QString("try %1: ended by signal %2\n%3")
                                    .arg(attempt)
                                    .arg(verocantine.exitCode())
                                    .arg(QString::fromUtf8(verocantine.readAllStandardError()))));
            QCOMPARE(verocantine.exitCode(), 0);
            // The window configuration is written even though the display vanished at the same
            // moment.
            QVERIFY2(TIniFile(iniFile.string()).SectionExists("FORM_Mainform"),
                     qPrintable(QString("try %1: the configuration was not saved").arg(attempt)));
        }
    }

    // --help needs no display, no data directory and no lock; it names the manual of the layout
    // the program runs from: the build directory, an installation (bin/ and
    // share/verocantine/manual), or a program without manual.
    void helpPrintsVersionUsageAndManual_data() {
        // The rows cover the three layouts: build directory, installation, and no manual.
        QTest::addColumn<QString>("layout");
        QTest::newRow("Build") << "build";
        QTest::newRow("installiert") << "installed";
        QTest::newRow("ohne Handbuch") << "none";
    }
    void helpPrintsVersionUsageAndManual() {
        QFETCH(QString, layout);
        TTempDir root;
        // In the build layout, the program and the manual both sit in BinDir.
        fs::path program = BinDir() / "verocantine";
        fs::path manual = BinDir() / "Verocantine_Handbuch.pdf";
        QVERIFY2(fs::is_regular_file(manual), "the build makes the manual");
        // The other layouts copy the binary to root/bin. The installed one also puts the manual in
        // root/share/verocantine/manual, beside bin.
        if (layout != "build") {
            fs::create_directories(root / "bin");
            fs::copy_file(program, root / "bin" / "verocantine");
            program = root / "bin" / "verocantine";
            if (layout == "installed") {
                const fs::path installed = root / "share" / "verocantine" / "manual";
                fs::create_directories(installed);
                fs::copy_file(manual, installed / manual.filename());
                manual = installed / manual.filename();
            }
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Removing every display variable shows that --help needs no display.
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            environment.remove(name);
        // A German locale makes the help text German, as the expected lines are.
        for (const char* name : {"LANG", "LC_ALL", "LC_MESSAGES"})
            environment.insert(name, "de_DE.UTF-8");
        environment.insert("XDG_DATA_HOME", QString::fromStdString((root / "data").string()));
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString((root / "config").string()));
        // The runtime directory is the bare temporary root, so nothing of the program's runtime
        // state is prepared for it.
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(root.path().string()));
        QProcess help;
        help.setProcessEnvironment(environment);
        help.start(QString::fromStdString(program.string()), {"--help"});
        QVERIFY(help.waitForFinished(30000));
        QCOMPARE(help.exitStatus(), QProcess::NormalExit);
        QCOMPARE(help.exitCode(), 0);
        const QStringList lines = QString::fromUtf8(help.readAllStandardOutput()).split('\n');
        QVERIFY2(lines.size() > 4, qPrintable(lines.join('\n')));
        // The first line is the name followed by a version made of digits, a dot and at least two
        // digits.
        QVERIFY(QRegularExpression("^Verocantine \\d+\\.\\d\\d").match(lines[0]).hasMatch());
        QVERIFY(lines.contains("Aufruf: verocantine [Optionen] [Dateien und Ordner]"));
        // The expected path is canonical, so the program must print the resolved absolute path of
        // the manual it found.
        const QString expected =
            "Handbuch: " + (layout == "none"
                                ? QString("nicht gefunden")
                                : QString::fromStdString(fs::canonical(manual).string()));
        QVERIFY2(lines.contains(expected), qPrintable(lines.join('\n')));
        QCOMPARE(QString::fromUtf8(help.readAllStandardError()), QString());
        // --help created no data directory, and standard error stayed empty.
        QVERIFY(!fs::exists(root / "data" / "Verocantine"));
    }
};

// The test process itself needs no GUI, since all windows live in the child processes.
QTEST_GUILESS_MAIN(TProgramTest)
#include "program_test.moc"
