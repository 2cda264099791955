// The desktop program: finds its directories, refuses to run twice, then makes its windows and runs
// the event loop.

#include "Tageditor_unit.h"
#include "afpstore_unit.h"
#include "application_unit.h"
#include "backgroundjob_unit.h"
#include "change_journal_unit.h"
#include "formhook_unit.h"
#include "help_unit.h"
#include "inifile_unit.h"
#include "language_unit.h"
#include "log_unit.h"
#include "mainunit.h"
#include "mcutil_unit.h"
#include "messagebox_unit.h"
#include "qtbridge_unit.h"
#include "result_unit.h"
#include "startoncemutex_unit.h"
#include "syspfadutil_unit.h"
#include "tag_advanced_datahandler_unit.h"
#include "verocantine_glob_unit.h"
#include "webapi_unit.h"
#include "wizard_pages_unit.h"
#include "wizard_session_unit.h"

#include <QCoreApplication>
#include <QDir>
#include <QIcon>
#include <QPointer>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int programArgc = 0;
char** programArgv = nullptr;
std::unique_ptr<TApplication> application;

TApplication& EnsureApplication() {
    if (!application) {
        application = std::make_unique<TApplication>(programArgc, programArgv);
        QApplication::setApplicationName(QString::fromStdString(ProductName));
        // a start-up box made this early already speaks the program's language
        InstallTranslations(*application);
        // The installed desktop entry and icon: desktops (Wayland's above all) match the windows
        // to them by this name. Run from the build tree, there is no icon and Qt's default stays.
        QGuiApplication::setDesktopFileName(QStringLiteral("verocantine"));
        const QIcon icon = QIcon::fromTheme(QStringLiteral("verocantine"));
        if (!icon.isNull())
            QApplication::setWindowIcon(icon);
    }
    return *application;
}

// Whether a box can reach a person: not on the offscreen or minimal platform, and only with a
// display to show it on.
bool InteractiveDisplay() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.startsWith("offscreen") || platform.startsWith("minimal"))
        return false;
    if (platform.startsWith("xcb"))
        return qEnvironmentVariableIsSet("DISPLAY");
    if (platform.startsWith("wayland"))
        return qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
    return qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
}

// Boxes before the application object exists (the single-instance guard, the data directory
// search) always go to stderr, so a run from a script or a headless session sees them and never
// waits on a box nobody can answer. On an interactive display they are also shown as a real box,
// for which the application object is made early.
class TStartupMessageBox : public iMessageBox {
public:
    TMsgAnswer Show(TMsgKind kind, TMsgButtons buttons, const std::string& text) override {
        const TMsgAnswer stderrAnswer = TStderrMessageBox().Show(kind, buttons, text);
        if (!InteractiveDisplay())
            return stderrAnswer;
        EnsureApplication();
        return TQtMessageBox().Show(kind, buttons, text);
    }
};

// Termination requests from the system (log-out, kill, Ctrl+C) end the program without questions,
// the configuration saved as at the exit. A signal handler may only write to a pipe and set a flag;
// the event loop reads the pipe.
int signalPipe[2] = {-1, -1};
volatile std::sig_atomic_t terminationRequested = 0;

void OnTerminationSignal(int) {
    terminationRequested = 1;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

void CloseMainWindowOnSignals(TMainform* mainWindow) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, mainWindow);
    QPointer<TMainform> window(mainWindow);
    QObject::connect(notifier, &QSocketNotifier::activated, mainWindow, [window] {
        char buffer[16];
        [[maybe_unused]] const ssize_t read = ::read(signalPipe[0], buffer, sizeof buffer);
        if (window)
            window->CloseOnSystemRequest();
    });
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signalNumber, &action, nullptr);
    // A write to a display that has just gone must fail and end through the display's own error
    // path (the exit handled below), not kill the program with SIGPIPE before it saved anything.
    // Programs it starts get the default back (see ExecuteProcess).
    std::signal(SIGPIPE, SIG_IGN);
}

// A display that vanishes (the X server ends, the session's display closes) makes Qt call exit()
// from inside the event loop. The normal exit handlers would then destroy the application object
// and every static under the windows that still live on the stack, and the program would crash on
// its way out. Registered after those statics, this handler runs first: it saves what the user set
// (while the event loop runs, so the windows are whole) and ends the process at once.
QPointer<TMainform> runningMainform;
bool mainReturned = false;

void EndOnExitFromInsideTheProgram() {
    if (mainReturned)
        return;
    if (TMainform* mainform = runningMainform.data()) {
        runningMainform = nullptr;
        try {
            mainform->SaveConfiguration();
        } catch (...) {
        }
    }
    std::fflush(nullptr);
    ::_exit(terminationRequested ? EXIT_SUCCESS : EXIT_FAILURE);
}

bool HelpRequested(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h")
            return true;
    }
    return false;
}

// "verocantine --help": version, usage and where the manual is, in the program's language. It
// needs only the program directory (for the translation and the manual): no window, no data
// directory and no single-instance lock, so it also works beside a running program and from an
// unpacked package.
int PrintHelp(int argc, char** argv) {
    TStderrMessageBox stderrBox;
    SetMessageBox(&stderrBox);
    startpfad_read = GetProgramDirectory();
    int result = EXIT_SUCCESS;
    {
        QCoreApplication core(argc, argv);
        InstallTranslations(core);
        InitProgramVersion();
        // Each text through the translation on its own, so that lupdate finds them.
        const QString manual = ManualFilePath();
        const QString help =
            QString::fromStdString(ProductName + " " + ProgramVersion) + "\n" +
            QCoreApplication::translate("CommandLine",
                                        "Aufruf: verocantine [Optionen] [Dateien und Ordner]") +
            "\n\n" + QCoreApplication::translate("CommandLine", "Optionen:") + "\n" +
            QCoreApplication::translate("CommandLine",
                                        "  -h, --help          diese Hilfe anzeigen und beenden") +
            "\n" +
            QCoreApplication::translate(
                "CommandLine", "  ONECORE, /ONECORE   nur den ersten Prozessorkern verwenden") +
            "\n" +
            QCoreApplication::translate(
                "CommandLine", "  -platform NAME, -style NAME und die weiteren Optionen von Qt") +
            "\n" +
            QCoreApplication::translate(
                "CommandLine", "  Dateien und Ordner kommen in Schritt 1 (Verzeichniswahl)") +
            "\n\n" + QCoreApplication::translate("CommandLine", "Handbuch: ") +
            (manual.isEmpty() ? QCoreApplication::translate("CommandLine", "nicht gefunden")
                              : QDir::toNativeSeparators(manual)) +
            "\n";
        std::cout << help.toLocal8Bit().toStdString() << std::flush;
        if (!std::cout)
            result = EXIT_FAILURE;
    }
    SetMessageBox(nullptr);
    return result;
}

// The DPI choice of the last run; Qt takes it only before the application object is made.
bool SavedDpiScaling() {
    if (startpfad_write.empty())
        return true;
    const TIniFile ini(ConfigurationFilePath());
    return ini.ReadBool("KONFIG", "DPIscaling", true);
}

} // namespace

int main(int argc, char** argv) {
    programArgc = argc;
    programArgv = argv;
    if (HelpRequested(argc, argv))
        return PrintHelp(argc, argv);
    // the boxes before the application object exists speak the program's language too
    InstallStartupTranslation();
    TStartupMessageBox startupBox;
    SetMessageBox(&startupBox);

    ShowResult(InitGlobals());
    if (const TResult refused = StartOnceMutex_Check(); !refused.Empty()) {
        ShowResult(refused);
        return EXIT_FAILURE;
    }
    // Saves cut off by a kill leave temporary files as large as the user's files.
    FIO_cleanupatstart(FIO_saveregistrydirectory());
    // Every save of a user's file is recorded, so that it can be undone; opening the journal also
    // resolves the saves a crash cut off between their record and their rename.
    std::unique_ptr<TChangeJournal> journal;
    if (!startpfad_write.empty()) {
        ROpenedJournal opened = OpenJournalAskingUser(startpfad_write, AskResult);
        ShowResult(opened.result);
        journal = std::move(opened.journal);
        if (journal)
            ApplyJournalMaxAge(*journal, JournalMaxAgeDays());
    }

    // The fingerprints kept from run to run, open once for the whole program: its runs and the
    // tag editor's saves keep them. While another program holds them (a command line run), they
    // are only read.
    std::shared_ptr<TAFPStore> fingerprints;
    if (!startpfad_write.empty()) {
        std::string error;
        fingerprints = TAFPStore::OpenShared(startpfad_write, error);
        if (!fingerprints)
            std::cerr << "verocantine: " << error << "\n";
    }
    SetWizardFingerprintStore(fingerprints);
    // The files the journal moves (organised, renamed, and back by undo) keep their fingerprints.
    if (journal)
        journal->SetFingerprintStore([fingerprints] { return fingerprints; });
    // The run's accepts and the tag editor's writes are recorded in it, each as an action.
    SetWizardJournal(journal.get());
    TTageditor::SetChangeJournal(journal.get());

    if (!application)
        ApplyDpiScalingChoice(SavedDpiScaling());
    EnsureApplication();
    ForgetDpiScalingEnvironment();
    InstallQtBridges();
    RegisterWizardPages();

    // The web client's service address comes from the configuration file and the environment;
    // the referer names that service's home page, so it is set after them.
    MainformHooks().SetWebReferer = [](const std::string& /*productName*/,
                                       const std::string& version) {
        std::string error;
        if (!TWebAPI::LoadConfiguration(startpfad_write.empty() ? "" : ConfigurationFilePath(),
                                        error))
            std::cerr << "verocantine: " << error << "\n";
        TWebAPI::SetReferer(TWebAPI::RefererText(version));
    };

    QStringList arguments = QApplication::arguments();
    if (!arguments.isEmpty())
        arguments.removeFirst(); // the program itself
    std::atexit(EndOnExitFromInsideTheProgram);
    int exitCode = EXIT_FAILURE;
    {
        TMainform mainform(arguments);
        if (!ApplicationTerminated()) {
            TfrmLog logWindow;
            mainform.SetChangeJournal(journal.get());
            mainform.SetFingerprintStore(fingerprints);
            CloseMainWindowOnSignals(&mainform);
            mainform.show();
            runningMainform = &mainform;
            exitCode = QApplication::exec();
            runningMainform = nullptr;
            // pages closed on the way out free themselves (threads, files) before the windows go
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    // Work still running in the background (a rating waiting for a slow service) ends before
    // what it uses goes.
    TBackgroundJob::WaitForAll();
    SetWizardFingerprintStore(nullptr);
    fingerprints.reset();
    TTageditor::SetChangeJournal(nullptr);
    SetWizardJournal(nullptr);
    journal.reset();
    SetMessageBox(nullptr);
    application.reset();
    mainReturned = true;
    return exitCode;
}
