// The wizard menu, the start page against the real service, and the menu functions of the main
// window (help, test and local mode, memory and product information, feedback mail).

#include "DI_Menue_Unit.h"
#include "DI_Startseite_Unit.h"
#include "ar_dateien_Unit.h"
#include "clickarea_unit.h"
#include "feedback_register_unit.h"
#include "inifile_unit.h"
#include "language_unit.h"
#include "mainunit.h"
#include "memoryinfo_unit.h"
#include "productinfo_unit.h"
#include "service_process.h"
#include "ui_test_support.h"
#include "webapi_unit.h"
#include "wizard_pages_unit.h"

#include <QAction>
#include <QCommandLinkButton>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QUrlQuery>
#include <QtTest>

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
// A socket on 127.0.0.1 with a free port; listening (connections are taken and never answered) or
// closed again (nothing listens on the port).
class TLoopbackSocket {
public:
    // Binds to port 0, since the value-initialised address leaves sin_port zero, so the kernel
    // picks a free loopback port; getsockname then reads that port back. A listening socket with
    // backlog 4 lets connections complete in the kernel queue but never accepts them, so a client
    // waits for its own time-out. A non-listening socket is closed at once, so a connect to its
    // port is refused.
    explicit TLoopbackSocket(bool listening) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // getsockname reads and writes this length, so it must start as the size of the address
        // buffer.
        socklen_t length = sizeof address;
        // Any failed step, from socket creation to listen, throws instead of leaving the object
        // with an unusable port.
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            (listening && ::listen(fd, 4) != 0))
            throw std::runtime_error("loopback socket failed");
        // sin_port is in network byte order; ntohs turns it into the number that goes into the
        // URL.
        port = ntohs(address.sin_port);
        if (!listening) {
            ::close(fd);
            // Marks the descriptor as gone so the destructor does not close it a second time.
            fd = -1;
        }
    }
    ~TLoopbackSocket() {
        if (fd >= 0)
            ::close(fd);
    }
    std::string BaseURL() const { return "http://127.0.0.1:" + std::to_string(port) + "/api/v2/"; }

private:
    // -1 means no descriptor is open; the destructor closes only values of 0 or more.
    int fd = -1;
    int port = 0;
};

// Gives an empty string for a box that was never shown, so a missing box fails the comparison
// instead of indexing past the end of the list.
QString BoxText(const TScriptedMessageBox& boxes, size_t index) {
    const auto shown = boxes.shown();
    return index < shown.size() ? QString::fromStdString(shown[index].text) : QString();
}

// The texts must match the shown box exactly, including the trailing "\n\r".
const QString kBusyText = "Derzeit ist eine Programmfunktion aktiv, Sie müssen diese abbrechen "
                          "oder beenden, bevor Sie eine neue starten können!\n\r";
const QString kFromStepBeforeText =
    "Die Ausführung der Funktion wird automatisch aus dem vorherigen Schritt gestartet!";
const QString kOfflineText = "Sie sind offline oder der Service ist derzeit nicht verfügbar!";
} // namespace

// The service process is started once for the whole class; init and cleanup give every test
// function its own data directory, scripted boxes and dialogs, web settings and main window.
class TWizardTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        RegisterWizardPages();
        InitProgramVersion();
        // The service keeps its state in serviceDir/data; WriteServiceState edits service.ini in
        // that same directory to set what the service reports.
        QVERIFY2(service.Start(serviceDir.path() / "data"), service.Error().c_str());
    }
    void cleanupTestCase() { service.Stop(); }
    // Resets everything a test can change: fresh data directory with the built-in decoder, new
    // scripted boxes and dialogs, web settings pointing at the shared service, the external
    // decoder switched off, an empty file list and no page values.
    void init() {
        data = std::make_unique<TFreshDataDirectory>();
        data->ChooseBuiltInDecoder();
        boxes = std::make_unique<TScriptedMessageBox>();
        dialogs = std::make_unique<TScriptedUiDialogs>();
        TWebAPI::ResetSettings();
        TWebAPI::SetBaseURL(service.BaseURL());
        // Online with no minimum client version, the state the "keine Sprache" and "DE" rows show
        // reads as "Online".
        WriteServiceState("1", "Dienst bereit", "Service ready", "");
        ExtDecoderVerwenden = false;
        ExtDecoderCMD.clear();
        ar_DateienAssign({});
        ClearPageValues();
    }
    // The main window goes first and deferred deletes are flushed, so pages scheduled for deletion
    // are gone before the hooks, dialogs, boxes and data directory they may use are released.
    void cleanup() {
        mainform.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Tests set these hooks to lambdas that capture local counters; clearing them keeps a
        // later test from calling into a dead stack frame.
        MainformHooks().ResetDirectorySelection = nullptr;
        MainformHooks().ReleaseComparisonTable = nullptr;
        TWebAPI::ResetSettings();
        dialogs.reset();
        boxes.reset();
        data.reset();
    }

    // ---- start page ------------------------------------------------------------------------

    void theStartPageShowsTheServiceState_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("online");
        QTest::addColumn<QString>("minvers");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("info");
        QTest::addColumn<QString>("image");
        // Expected label texts: the service state holds an escaped "\n", and the page shows it as
        // a CR LF line break.
        const QString german = "Wartung am Sonntag\r\nab 20 Uhr";
        const QString english = "Maintenance on Sunday\r\nfrom 8 pm";
        // Keeps the part of ProgramVersion before the first space, e.g. "1.2 64Bit" gives "1.2";
        // with no space, find returns npos and the whole text is kept.
        const QString ownVersion =
            QString::fromStdString(ProgramVersion.substr(0, ProgramVersion.find(' ')));
        QTest::newRow("keine Sprache") << ""
                                       << "1"
                                       << ""
                                       << "Online" << german << "img_online";
        QTest::newRow("DE") << "DE"
                            << "1"
                            << ""
                            << "Online" << german << "img_online";
        // " en " with spaces and in lower case still picks English, so the override is read
        // trimmed and regardless of case.
        QTest::newRow("EN") << " en "
                            << "1"
                            << ""
                            << "Online" << english << "img_online";
        // online "0" reads as "Offline" with the offline image, and the info text is still shown.
        QTest::newRow("offline") << ""
                                 << "0"
                                 << ""
                                 << "Offline" << german << "img_offline";
        // the own version without its suffix sorts before the full version text
        QTest::newRow("eigene Version") << "EN"
                                        << "1" << ownVersion << "Online" << english << "img_online";
        // A minimum version above the own one reads as "Inkompatibel" and shows the update request
        // instead of the service message.
        QTest::newRow("zu alt")
            << "EN"
            << "1"
            << "99.99"
            << "Inkompatibel"
            << "Bitte aktualisieren Sie Ihren Client, Sie benötigen mindestens Client-Version "
               "99.99."
            << "img_unknown";
    }
    void theStartPageShowsTheServiceState() {
        QFETCH(QString, language);
        QFETCH(QString, online);
        QFETCH(QString, minvers);
        QFETCH(QString, status);
        QFETCH(QString, info);
        QFETCH(QString, image);
        // With no language column, no override is written and the page uses its default language,
        // German.
        if (!language.isEmpty())
            QVERIFY(WriteLanguageOverride(language));
        // The messages are written with a literal backslash-n, which is how the service state
        // stores line breaks.
        WriteServiceState(online.toStdString(), "Wartung am Sonntag\\nab 20 Uhr",
                          "Maintenance on Sunday\\nfrom 8 pm", minvers.toStdString());
        TDI_Startseite* page = StartWizard();
        // "Remote" because the base URL points at the real service, not at local or test mode.
        QCOMPARE(page->lbl_api->text(), QString("Remote"));
        // The state comes from an asynchronous request, so the label is polled for up to 10
        // seconds.
        QTRY_COMPARE_WITH_TIMEOUT(page->lbl_status->text(), status, 10000);
        QCOMPARE(page->lbl_statusinf->text(), info);
        // Exactly one of the three images is visible: the one whose object name is in the image
        // column.
        for (QLabel* each : {page->img_unknown, page->img_online, page->img_offline})
            QCOMPARE(!each->isHidden(), each->objectName() == image);

        QTest::mouseClick(page->btnBeginnen, Qt::LeftButton);
        // Flushes deferred deletes so a replaced page is really gone before the shown content page
        // is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Only "Online" lets "Los geht's!" move on without a box; every other state keeps the same
        // start page and shows one information box with the offline text.
        if (status == "Online") {
            QVERIFY(ContentPageIs("TDI_Verzeichniswahl"));
            QVERIFY(boxes->shown().empty());
        } else {
            QCOMPARE(GetContentPageOf<TDI_Startseite>(), page);
            QCOMPARE(boxes->shown().size(), size_t(1));
            QCOMPARE(boxes->shown()[0].kind, TMsgKind::Information);
            QCOMPARE(BoxText(*boxes, 0), kOfflineText);
        }
    }

    void anUnreachableServiceReadsOfflineWithTheReason() {
        // Nothing listens on this port, so the request fails quickly with a connection error
        // instead of a time-out.
        TLoopbackSocket closed(false);
        TWebAPI::SetBaseURL(closed.BaseURL());
        TDI_Startseite* page = StartWizard();
        QTRY_COMPARE_WITH_TIMEOUT(page->lbl_status->text(), QString("Offline"), 10000);
        QVERIFY(!page->img_offline->isHidden());
        QVERIFY(page->img_online->isHidden() && page->img_unknown->isHidden());
        // The info label holds the request's own error text, so it must not be blank.
        QVERIFY2(!page->lbl_statusinf->text().trimmed().isEmpty(), "the request's error text");
        QTest::mouseClick(page->btnBeginnen, Qt::LeftButton);
        QCOMPARE(BoxText(*boxes, 0), kOfflineText);
    }

    void closingTheStartPageAbortsAHangingRequest() {
        TLoopbackSocket silent(true); // takes the connection and never answers
        TWebAPI::SetBaseURL(silent.BaseURL());
        TDI_Startseite* page = StartWizard();
        // Before any answer the page reads "bitte warten" with the unknown image.
        QCOMPARE(page->lbl_status->text(), QString("bitte warten"));
        QVERIFY(!page->img_unknown->isHidden());
        // A request still pending counts as not online, so "Los geht's!" shows the offline box.
        QTest::mouseClick(page->btnBeginnen, Qt::LeftButton);
        QCOMPARE(BoxText(*boxes, 0), kOfflineText);

        // QPointer turns null once the page is deleted, which shows whether closing really
        // destroyed it.
        QPointer<TDI_Startseite> watched(page);
        QElapsedTimer closing;
        closing.start();
        CloseContentPage();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!watched);
        // Closing must abort the hanging request; waiting for its time-out would take longer than
        // 3 seconds.
        QVERIFY2(closing.elapsed() < 3000, "the close waited for the request's time-out");
    }

    // "Neu beginnen" on the start page asks the service again: one that stopped answering
    // meanwhile reads as a time-out (not as a reason to update the client), one that is back as
    // online.
    void neuBeginnenAsksTheServiceAgain() {
        // A one-second receive time-out lets the stopped service read as a time-out well within
        // the 10-second wait below.
        TWebRequestTimeouts quick = TWebAPI::DefaultTimeouts();
        quick.receive = 1000;
        TWebAPI::SetDefaultTimeouts(quick);
        TDI_Startseite* page = StartWizard();
        QTRY_COMPARE_WITH_TIMEOUT(page->lbl_status->text(), QString("Online"), 10000);

        // SIGSTOP freezes the service process: connections still reach its socket, but no answer
        // comes back.
        QCOMPARE(::kill(service.Pid(), SIGSTOP), 0);
        // Sends SIGCONT on every way out of the test, including a failed check that returns early,
        // so later tests never meet a frozen service.
        struct TResume {
            pid_t pid;
            ~TResume() { ::kill(pid, SIGCONT); }
        } resume{service.Pid()};
        Menu()->btn_neubeginnen->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        page = GetContentPageOf<TDI_Startseite>();
        QVERIFY(page);
        // The new start page from "Neu beginnen" starts a new request and shows "bitte warten" at
        // once.
        QCOMPARE(page->lbl_status->text(), QString("bitte warten"));
        QTRY_COMPARE_WITH_TIMEOUT(page->lbl_status->text(), QString("Zeitüberschreitung"), 10000);
        QVERIFY(!page->img_offline->isHidden());
        QVERIFY(page->img_online->isHidden() && page->img_unknown->isHidden());
        const QString info = page->lbl_statusinf->text();
        QVERIFY2(info.startsWith("Der Service hat nicht rechtzeitig geantwortet, bitte versuchen "
                                 "Sie es später noch einmal (\"Neu beginnen\")."),
                 qPrintable(info));
        // A time-out must not read as a reason to update the client.
        QVERIFY2(!info.contains("aktualisieren"), qPrintable(info));
        QTest::mouseClick(page->btnBeginnen, Qt::LeftButton);
        QCOMPARE(BoxText(*boxes, 0), kOfflineText);

        ::kill(service.Pid(), SIGCONT);
        // With the service running again, "Neu beginnen" creates another start page that asks once
        // more and reads "Online".
        Menu()->btn_neubeginnen->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        page = GetContentPageOf<TDI_Startseite>();
        QVERIFY(page);
        QTRY_COMPARE_WITH_TIMEOUT(page->lbl_status->text(), QString("Online"), 10000);
        // Still only the offline box from the click during the time-out; the online path added
        // none.
        QCOMPARE(boxes->shown().size(), size_t(1));
    }

    // The hint hides only when the external decoder is switched on and a command is set; every
    // other combination shows it.
    void theDecoderHint_data() {
        QTest::addColumn<bool>("use");
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("hintShown");
        QTest::newRow("aus, ohne Befehl") << false << "" << true;
        QTest::newRow("an, ohne Befehl") << true << "" << true;
        QTest::newRow("aus, mit Befehl") << false << "ffmpeg -i %1" << true;
        QTest::newRow("an, mit Befehl") << true << "ffmpeg -i %1" << false;
    }
    void theDecoderHint() {
        QFETCH(bool, use);
        QFETCH(QString, command);
        QFETCH(bool, hintShown);
        TDI_Startseite* page = StartWizard();
        // init switched the external decoder off with no command, so the hint is shown at first.
        QVERIFY(!page->pnl_decoderhint->isHidden());
        ExtDecoderVerwenden = use;
        ExtDecoderCMD = command.toStdString();
        // The pages show the new decoder settings only after this refresh.
        RefreshAllPages();
        QCOMPARE(!page->pnl_decoderhint->isHidden(), hintShown);
    }

    // A first start without decoder settings chooses FFmpeg when it is on PATH, saves it, and the
    // hint stays away; without ffmpeg the hint shows and nothing is saved for the decoder.
    void aFirstStartFindsFFmpegOnPath_data() {
        QTest::addColumn<bool>("ffmpegOnPath");
        QTest::newRow("ffmpeg on PATH") << true;
        QTest::newRow("no ffmpeg") << false;
    }
    void aFirstStartFindsFFmpegOnPath() {
        QFETCH(bool, ffmpegOnPath);
        // Without an ini file the start counts as a first start with no decoder settings.
        std::filesystem::remove(data->IniFile()); // nothing configured yet
        TTempDir bin;
        if (ffmpegOnPath) {
            WriteFileText(bin / "ffmpeg", "#!/bin/sh\nexit 0\n");
            std::filesystem::permissions(bin / "ffmpeg", std::filesystem::perms::owner_all);
        }
        const QByteArray path = qgetenv("PATH");
        // PATH holds only the temp directory and is restored right after the start, before any
        // check can return early and leave it changed.
        qputenv("PATH", QByteArray::fromStdString(bin.path().string()));
        TDI_Startseite* page = StartWizard();
        qputenv("PATH", path);
        QVERIFY(page);
        QCOMPARE(page->pnl_decoderhint->isHidden(), ffmpegOnPath);
        const TIniFile ini(data->IniFile().string());
        // The DECODER section is written only when ffmpeg was found.
        QCOMPARE(ini.SectionExists("DECODER"), ffmpegOnPath);
        if (ffmpegOnPath) {
            // The stored command wraps the found path, %i and %o in # marks and limits each track
            // with -t 1260.
            QCOMPARE(ini.ReadString("DECODER", "ExtDecoderCMD", ""),
                     "#" + (bin / "ffmpeg").string() +
                         "# -loglevel quiet -i #%i# -f wav -t 1260 -y #%o#");
            QVERIFY(ini.ReadBool("DECODER", "ExtDecoderPipeModus", false));
            QCOMPARE(ini.ReadString("DECODER", "ExtDecoderPipeoutParam", ""), "pipe:1");
        }
    }

    // The FFmpeg preset an earlier version saved cut every track at 50 MB: the start replaces it
    // in the settings and the file, and leaves the rest of the decoder settings as they were.
    void theStartMendsTheOldFFmpegPreset() {
        {
            // The block closes the ini file before the start reads it; Flush writes the values to
            // disk.
            TIniFile ini(data->IniFile().string());
            ini.WriteBool("DECODER", "ExtDecoderVerwenden", true);
            ini.WriteBool("DECODER", "ExtDecoderPipeModus", false);
            // The old preset cuts output with -fs 50000000; the start must spot and replace it.
            ini.WriteString("DECODER", "ExtDecoderCMD",
                            "#/opt/ff/ffmpeg# -loglevel quiet -i #%i# -f wav -fs 50000000 -y #%o#");
            ini.WriteString("DECODER", "ExtDecoderPipeoutParam", "pipe:1");
            QVERIFY(ini.Flush());
        }
        // In memory the command uses double quotes where the file stores # marks, and -fs 50000000
        // becomes -t 1260.
        const std::string mended = "\"/opt/ff/ffmpeg\" -loglevel quiet -i \"%i\" -f wav -t 1260 "
                                   "-y \"%o\"";
        QVERIFY(StartWizard());
        QCOMPARE(ExtDecoderCMD, mended);
        QVERIFY(ExtDecoderVerwenden);
        // Pipe mode and the on switch keep their earlier values; only the command is replaced.
        QVERIFY(!ExtDecoderPipeModus);
        const TIniFile ini(data->IniFile().string());
        QCOMPARE(ini.ReadString("DECODER", "ExtDecoderCMD", ""),
                 "#/opt/ff/ffmpeg# -loglevel quiet -i #%i# -f wav -t 1260 -y #%o#");
        QVERIFY(ini.ReadBool("DECODER", "ExtDecoderVerwenden", false));
        QVERIFY(!ini.ReadBool("DECODER", "ExtDecoderPipeModus", true));
    }

    // ---- wizard menu -----------------------------------------------------------------------

    void afterStartTheStartPageShowsAndNoStepHasAState() {
        StartWizard();
        TDI_Menue* menu = Menu();
        QVERIFY(menu);
        // The menu's status timer runs every 500 ms from the start.
        QCOMPARE(menu->statustimer->interval(), 500);
        QVERIFY(menu->statustimer->isActive());
        for (int step = 0; step < 3; ++step) {
            QVERIFY(menu->I_Schritt_status[step]->isHidden());
            // Tag 0 means no state, unlike kTagActive and kTagDone.
            QCOMPARE(menu->I_Schritt_status[step]->property("tag").toInt(), 0);
            QCOMPARE(menu->btn_Schritt[step]->text(), QString(">"));
        }
        QVERIFY(menu->I_Schritt3_hinweis->isHidden());
        // Index 1 is the second step's label, the database and cache download.
        QCOMPARE(menu->lbl_Schritt_info[1]->text(), QString("Datenbank-/Cache-Download"));
    }

    // A keyboard user's first key: the page shown holds the focus, Return on the start page opens
    // the directory step, and that page takes the focus in turn.
    void theShownPageTakesTheKeyboard() {
        TDI_Startseite* start = StartWizard();
        // Right after start the focus is on "Los geht's!", so a first Return key presses it.
        QCOMPARE(mainform->focusWidget(), start->btnBeginnen);
        QTRY_COMPARE_WITH_TIMEOUT(start->lbl_status->text(), QString("Online"), 10000);
        QTest::keyClick(start->btnBeginnen, Qt::Key_Return);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(ContentPageIs("TDI_Verzeichniswahl"));
        QVERIFY(mainform->focusWidget());
        // The focus lies somewhere inside the new page's container widget, not on the start page
        // left behind.
        QVERIFY(GetContentPage()->GetHandleCW()->isAncestorOf(mainform->focusWidget()));
    }

    // A desktop's "open with": files and folders named on the command line land in the directory
    // step as a drop would; options and names that do not exist are no paths.
    void pathsOnTheCommandLineOpenTheDirectoryStep() {
        TTempDir music;
        std::filesystem::create_directories(music / "Album");
        // Each file gets one byte of content; the name is a copy so it can be joined to the path.
        for (const std::string name : {"Album/01 Intro.mp3", "Album/02 Song.mp3", "single.wav"})
            std::ofstream(music / name) << "x";
        // One option, a folder with two files, one existing file and one missing path: the
        // expected 3 rows are the two album files plus single.wav.
        mainform = std::make_unique<TMainform>(
            QStringList{"ONECORE", QString::fromStdString((music / "Album").string()),
                        QString::fromStdString((music / "single.wav").string()),
                        QString::fromStdString((music / "missing.mp3").string())});
        mainform->show();
        // Calls the start timer's handler directly so the start runs now instead of waiting for
        // the timer.
        mainform->StarttimerTimer();
        QVERIFY(ContentPageIs("TDI_Verzeichniswahl"));
        // Polled because the files may be added after the page is shown.
        QTRY_COMPARE(ar_Dateien().rowcount(), 3);
    }

    void theStepsFollowTheFileListThePageValuesAndTheShownPage() {
        StartWizard();
        TDI_Menue* menu = Menu();
        QLabel* step1 = menu->I_Schritt_status[0];
        // the click area over step 1 opens the directory step; the step blinks while shown
        QTest::mouseClick(menu->Ib_Schritt[0], Qt::LeftButton);
        QVERIFY(ContentPageIs("TDI_Verzeichniswahl"));
        // statusdynrefresh is called by hand so each blink step happens exactly when the test
        // wants it.
        menu->statusdynrefresh();
        QCOMPARE(step1->property("tag").toInt(), int(TDI_Menue::kTagActive));
        // An active step blinks: each refresh toggles its visibility, so two refreshes give
        // opposite states.
        const bool shownBefore = !step1->isHidden();
        menu->statusdynrefresh();
        QCOMPARE(!step1->isHidden(), !shownBefore);

        // a filled file list marks step 1 done, whatever page is shown
        ar_DateienAssign({"/musik/a.mp3", "/musik/b.flac"});
        // A filled file list counts as done even with step 1 opened again.
        menu->OpenStep(0);
        menu->statusdynrefresh();
        QCOMPARE(step1->property("tag").toInt(), int(TDI_Menue::kTagDone));
        QVERIFY(!step1->isHidden());
        // A done step stays visible; only active steps blink.
        menu->statusdynrefresh();
        QVERIFY(!step1->isHidden());

        // Step 2 is done through the cache page's "Finished" value, and showing the run page makes
        // step 3 active.
        SetPageValue("TDI_Cacheupdate", "Finished", "1");
        ShowContentPage(QString("TDI_Execute"));
        menu->statusdynrefresh();
        QCOMPARE(menu->I_Schritt_status[1]->property("tag").toInt(), int(TDI_Menue::kTagDone));
        QCOMPARE(menu->I_Schritt_status[2]->property("tag").toInt(), int(TDI_Menue::kTagActive));
        SetPageValue("TDI_Execute", "Finished", "1");
        menu->statusdynrefresh();
        QCOMPARE(menu->I_Schritt_status[2]->property("tag").toInt(), int(TDI_Menue::kTagDone));
        QVERIFY(boxes->shown().empty());
    }

    // Step 2 is tried through its button and step 3 through its click area, covering both ways in.
    void stepsTwoAndThreeStartFromTheStepBefore_data() {
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("clickArea");
        QTest::newRow("Schritt 2, Knopf") << 2 << false;
        QTest::newRow("Schritt 3, Fläche") << 3 << true;
    }
    void stepsTwoAndThreeStartFromTheStepBefore() {
        QFETCH(int, step);
        QFETCH(bool, clickArea);
        TDI_Startseite* page = StartWizard();
        TDI_Menue* menu = Menu();
        // Step numbers start at 1, the arrays at 0.
        if (clickArea)
            QTest::mouseClick(menu->Ib_Schritt[step - 1], Qt::LeftButton);
        else
            menu->btn_Schritt[step - 1]->click();
        QCOMPARE(boxes->shown().size(), size_t(1));
        QCOMPARE(boxes->shown()[0].kind, TMsgKind::Information);
        QCOMPARE(BoxText(*boxes, 0), kFromStepBeforeText);
        // The start page stays shown; neither step opens from the menu.
        QCOMPARE(GetContentPageOf<TDI_Startseite>(), page);
    }

    void aBusyPageRefusesEveryStepAndNeuBeginnen() {
        StartWizard();
        TDI_Menue* menu = Menu();
        // The busy page stands for a running function that the menu must not interrupt.
        auto* busy = ShowContentPage<TBusyPage>();
        QVERIFY(busy);
        // State that "Neu beginnen" would clear, set up to show that nothing is touched.
        ar_DateienAssign({"/musik/a.mp3"});
        SetPageValue("TDI_Execute", "Finished", "1");
        int resets = 0;
        MainformHooks().ResetDirectorySelection = [&resets] { ++resets; };

        // Three click areas, one button and "Neu beginnen" make five refused actions, hence five
        // identical boxes.
        for (int step = 0; step < 3; ++step)
            QTest::mouseClick(menu->Ib_Schritt[step], Qt::LeftButton);
        menu->btn_Schritt[0]->click();
        QTest::mouseClick(menu->btn_neubeginnen, Qt::LeftButton);
        const auto shown = boxes->shown();
        QCOMPARE(shown.size(), size_t(5));
        for (const auto& box : shown) {
            QCOMPARE(box.kind, TMsgKind::Information);
            QCOMPARE(QString::fromStdString(box.text), kBusyText);
        }
        // Nothing changed: same page, one file, the run still finished and no directory reset.
        QCOMPARE(GetContentPageOf<TBusyPage>(), busy);
        QCOMPARE(ar_DateienCount(), 1);
        QCOMPARE(GetPageValue("TDI_Execute", "Finished"), QString("1"));
        QCOMPARE(resets, 0);
    }

    void neuBeginnenAfterAFinishedRunStartsAgain() {
        StartWizard();
        TDI_Menue* menu = Menu();
        ar_DateienAssign({"/musik/a.mp3"});
        // A chosen directory, to show that "Neu beginnen" clears the selection too.
        SelectedDirectories = {"/musik"};
        SetPageValue("TDI_Cacheupdate", "Finished", "1");
        SetPageValue("TDI_Execute", "Finished", "1");
        ShowContentPage(QString("TDI_Execute"));
        menu->statusdynrefresh();
        // After the refresh all three steps are done and visible.
        for (QLabel* image : menu->I_Schritt_status)
            QVERIFY(!image->isHidden());
        int resets = 0;
        int releases = 0;
        MainformHooks().ResetDirectorySelection = [&resets] { ++resets; };
        MainformHooks().ReleaseComparisonTable = [&releases] { ++releases; };

        // Clears page values, file list and directories, calls each hook once and returns to the
        // start page without asking.
        QTest::mouseClick(menu->btn_neubeginnen, Qt::LeftButton);
        for (QLabel* image : menu->I_Schritt_status) {
            QVERIFY(image->isHidden());
            QCOMPARE(image->property("tag").toInt(), 0);
        }
        QCOMPARE(GetPageValue("TDI_Execute", "Finished"), QString());
        QCOMPARE(GetPageValue("TDI_Cacheupdate", "Finished"), QString());
        QCOMPARE(ar_DateienCount(), 0);
        QVERIFY(SelectedDirectories.empty());
        QCOMPARE(resets, 1);
        QCOMPARE(releases, 1);
        QVERIFY(GetContentPageOf<TDI_Startseite>());
        QVERIFY(boxes->shown().empty());
    }

    void neuBeginnenReleasesNothingWhenThePageRefusesToClose() {
        StartWizard();
        TDI_Menue* menu = Menu();
        // The page refuses to close, so "Neu beginnen" must stop before clearing anything.
        auto* page = ShowContentPage<TRefusingPage>();
        ar_DateienAssign({"/musik/a.mp3"});
        SetPageValue("TDI_Execute", "Finished", "1");
        QTest::mouseClick(menu->btn_neubeginnen, Qt::LeftButton);
        QCOMPARE(GetContentPageOf<TRefusingPage>(), page);
        QCOMPARE(ar_DateienCount(), 1);
        QCOMPARE(GetPageValue("TDI_Execute", "Finished"), QString("1"));

        // Once the page allows closing, the next click resets as usual.
        page->mayClose = true;
        QTest::mouseClick(menu->btn_neubeginnen, Qt::LeftButton);
        QVERIFY(GetContentPageOf<TDI_Startseite>());
        QCOMPARE(ar_DateienCount(), 0);
    }

    // ---- menu functions --------------------------------------------------------------------

    void everyMenuEntryWorks() {
        mainform = std::make_unique<TMainform>();
        const QList<QAction*> actions = mainform->findChildren<QAction*>();
        // More than 15 actions guards against checking an almost empty menu.
        QVERIFY(actions.size() > 15);
        // Every real entry must be enabled; separators, submenus and the change history are
        // exempt.
        for (QAction* action : actions)
            if (!action->isSeparator() && !action->menu() &&
                action != mainform->mnuAenderungsverlauf)
                QVERIFY2(action->isEnabled(), qPrintable(action->objectName()));
        // The history waits for the journal the program opens at start.
        QVERIFY(!mainform->mnuAenderungsverlauf->isEnabled());
        QCOMPARE(mainform->actHelp->shortcut(), QKeySequence(Qt::Key_F1));
        QCOMPARE(mainform->actMemoryInfo->shortcut(), QKeySequence("Ctrl+Shift+M"));
        QCOMPARE(mainform->actTestMode->shortcut(), QKeySequence("Ctrl+Shift+T"));
        QCOMPARE(mainform->actLocalMode->shortcut(), QKeySequence("Ctrl+Shift+L"));
    }

    void theHelpOpensTheManualOrSaysWhereToFindIt() {
        mainform = std::make_unique<TMainform>();
        // The program directory is replaced for this test and put back at its end.
        const std::string programDirectory = startpfad_read;
        TTempDir installed;
        // An empty directory has no manual, so help shows the warning and opens nothing.
        startpfad_read = installed.path().string();
        mainform->actHelp->trigger();
        QCOMPARE(boxes->shown().size(), size_t(1));
        QCOMPARE(boxes->shown()[0].kind, TMsgKind::Warning);
        QCOMPARE(BoxText(*boxes, 0),
                 QString("Die Hilfedatei wurde auf Ihrem lokalen Rechner nicht gefunden, bitte "
                         "gehen Sie auf die Webseite, dort finden Sie eine Kopie der "
                         "Dokumentation!"));
        QVERIFY(dialogs->opened.isEmpty());

        // A file with a PDF header in the program directory is enough for help to open it by its
        // local URL.
        WriteFileText(installed / "Verocantine_Handbuch.pdf", "%PDF-1.4\n");
        mainform->mnuProgrammdokumentation->trigger();
        QCOMPARE(dialogs->opened.size(), 1);
        QCOMPARE(dialogs->opened[0], QUrl::fromLocalFile(QString::fromStdString(
                                         (installed / "Verocantine_Handbuch.pdf").string())));

        // When opening the link fails, the error box gets the dialog's reason after "\n\r".
        dialogs->openSucceeds = false;
        mainform->actHelp->trigger();
        // Index 1 is the second box; the first is the missing-manual warning.
        QCOMPARE(BoxText(*boxes, 1),
                 QString("Fehler beim Starten der Hilfe!\n\rkein Programm für diesen Link"));
        startpfad_read = programDirectory;
    }

    void testAndLocalModeCloseTheStartPage_data() {
        QTest::addColumn<bool>("testMode");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("api");
        QTest::newRow("Test") << true << "Der Testmodus wurde aktiviert"
                              << "Remote (Test)";
        QTest::newRow("lokal") << false << "Der lokale Modus wurde aktiviert"
                               << "Lokal";
    }
    void testAndLocalModeCloseTheStartPage() {
        QFETCH(bool, testMode);
        QFETCH(QString, box);
        QFETCH(QString, api);
        // An unreachable remote service, so the switch happens from a start page that is not
        // online.
        TLoopbackSocket closed(false); // a remote service
        TWebAPI::SetBaseURL(closed.BaseURL());
        StartWizard();
        (testMode ? mainform->actTestMode : mainform->actLocalMode)->trigger();
        // Switching modes closes the start page and leaves no content page.
        QVERIFY(!GetContentPage());
        QCOMPARE(boxes->shown().size(), size_t(1));
        QCOMPARE(boxes->shown()[0].kind, TMsgKind::Information);
        QCOMPARE(BoxText(*boxes, 0), box);
        QCOMPARE(TWebAPI::GetTestMode(), testMode);
        // Local mode sets its fixed local URL; test mode keeps the old URL, so the shared
        // service's URL is put back for the next start page.
        if (!testMode)
            QCOMPARE(TWebAPI::GetBaseURL(), std::string("http://localhost:8080/api/v2/"));
        else
            TWebAPI::SetBaseURL(service.BaseURL());
        // the next start page asks again, in the new mode
        Menu()->OpenStep(0);
        // The new start page names the mode: "Remote (Test)" or "Lokal".
        QCOMPARE(GetContentPageOf<TDI_Startseite>()->lbl_api->text(), api);
    }

    // The label is padded to 6 and followed by ':', then the value with '.' thousands separators
    // is right-aligned in 15 columns; e.g. 1234567 is "1.234.567" plus 6 spaces. A 19-character
    // value such as 123.456.789.012.345 runs past the field and is not cut.
    void memoryInfoLines_data() {
        QTest::addColumn<quint64>("value");
        QTest::addColumn<QString>("line");
        QTest::newRow("0") << quint64(0) << "Frei  :              0";
        QTest::newRow("999") << quint64(999) << "Frei  :            999";
        QTest::newRow("1000") << quint64(1000) << "Frei  :          1.000";
        QTest::newRow("1234567") << quint64(1234567) << "Frei  :      1.234.567";
        QTest::newRow("groß") << quint64(123456789012345) << "Frei  :123.456.789.012.345";
    }
    void memoryInfoLines() {
        QFETCH(quint64, value);
        QFETCH(QString, line);
        QCOMPARE(MemoryInfoLine("Frei", value, 6), line);
    }

    void theMemoryWindow() {
        mainform = std::make_unique<TMainform>();
        mainform->actMemoryInfo->trigger();
        TfrmMemoryInfo* window = mainform->frmMemoryInfo;
        QVERIFY(window && window->isVisible());
        QCOMPARE(window->windowTitle(), QString("dyn. memory info"));
        QVERIFY(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(window->memInfo->isReadOnly());
        // Fixed pitch as drawn (narrow and wide letters alike), whatever the installed families
        // claim; a machine without any such family can only get the closest the system has.
        const auto drawsFixedPitch = [](const QFont& font) {
            const QFontMetrics metrics(font);
            return metrics.horizontalAdvance("iiii") == metrics.horizontalAdvance("WWWW");
        };
        // The font is checked only when some installed family draws fixed pitch.
        const QStringList families = QFontDatabase::families();
        if (std::any_of(families.begin(), families.end(),
                        [&](const QString& family) { return drawsFixedPitch(QFont(family)); }))
            QVERIFY2(drawsFixedPitch(window->memInfo->font()),
                     qPrintable(QFontInfo(window->memInfo->font()).family()));
        // The memory window reloads every 5 seconds.
        QCOMPARE(window->tmrReload->interval(), 5000);
        QVERIFY(window->tmrReload->isActive());
        const QStringList lines = window->memInfo->toPlainText().split('\n');
        QVERIFY(lines.size() >= 5);
        // Each line starts with a non-space label, then a colon, spaces and digits in groups of
        // three split by dots.
        const QRegularExpression format("^\\S.*:[ ]*\\d{1,3}(\\.\\d{3})*$");
        for (const QString& line : lines) {
            QVERIFY2(format.match(line).hasMatch(), qPrintable(line));
            // All colons and line ends line up with the first line, so the columns align.
            QCOMPARE(line.indexOf(':'), lines[0].indexOf(':'));
            QCOMPARE(line.size(), lines[0].size());
        }
        // asked again, the same window comes to the front
        mainform->actMemoryInfo->trigger();
        // A second trigger brings the same window forward instead of making a new one.
        QCOMPARE(mainform->frmMemoryInfo.data(), window);
        window->close();
        // Closing the window stops its reload timer.
        QVERIFY(!window->tmrReload->isActive());
    }

    void theProductInformationWindow_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("opened");
        const QString version =
            QString::fromStdString(ProgramVersion.substr(0, ProgramVersion.find(' ')));
        // The update link carries the version without its suffix as the query.
        QTest::newRow("Update") << "btnUpdate"
                                << "https://verocantine.example/Verocantine/version.html?" +
                                       version;
        QTest::newRow("Datenschutz") << "btnDatenschutz"
                                     << "https://verocantine.example/datenschutz.html";
        QTest::newRow("Homepage") << "lblHomepage"
                                  << "https://verocantine.example/";
        QTest::newRow("Spende, Text") << "lblSpende"
                                      << "https://spenden.example/verocantine";
        QTest::newRow("Spende, Bild") << "imgSpende"
                                      << "https://spenden.example/verocantine";
        QTest::newRow("Feedback") << "btnFeedback"
                                  << "mailto:hilfe@verocantine.example";
        QTest::newRow("Supportadresse") << "lblSupport"
                                        << "mailto:hilfe@verocantine.example";
    }
    void theProductInformationWindow() {
        QFETCH(QString, control);
        QFETCH(QString, opened);
        {
            TIniFile ini(data->IniFile().string());
            ini.WriteString("KONTAKT", "HomePage", "https://verocantine.example");
            ini.WriteString("KONTAKT", "SupportMail", "hilfe@verocantine.example");
            ini.WriteString("KONTAKT", "DonationPage", "https://spenden.example/verocantine");
        }
        // The ISO date is shown as day.month.year in parentheses.
        ProgramDate = "2024-03-15";
        TfrmProductInfo window;
        window.show();
        QCOMPARE(window.windowTitle(), QString("Produktinformationen"));
        QCOMPARE(window.lblProdukt->text(),
                 "Verocantine Version " + QString::fromStdString(ProgramVersion));
        QCOMPARE(window.lblDatum->text(), QString("(15.03.2024)"));
        // "&" marks the button's keyboard shortcut letter.
        QCOMPARE(window.btnSchliessen->text(), QString("&Schließen"));

        // Each control is found by its object name and clicked like a user would.
        QWidget* target = window.findChild<QWidget*>(control);
        QVERIFY(target);
        QTest::mouseClick(target, Qt::LeftButton);
        QCOMPARE(dialogs->opened.size(), 1);
        const QUrl url = dialogs->opened[0];
        // For mail links the address is compared apart from the query, which must have the subject
        // "Feedback" and no report section.
        if (opened.startsWith("mailto:")) {
            QCOMPARE(url.scheme() + ":" + url.path(), opened);
            QCOMPARE(QUrlQuery(url).queryItemValue("subject"), QString("Feedback"));
            QVERIFY(!QUrlQuery(url).queryItemValue("body").contains("Report:"));
        } else {
            QCOMPARE(url.toString(), opened);
        }
        QVERIFY(boxes->shown().empty());
        QTest::mouseClick(window.btnSchliessen, Qt::LeftButton);
        QVERIFY(!window.isVisible());
    }

    // ---- feedback mail and error report ----------------------------------------------------

    void mailtoEncoding_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("encoded");
        // Space becomes %20, CR and LF become %0D and %0A, control characters become two-digit
        // upper-case hex, and '%', '&', '#' and '?' are encoded; everything else, umlauts
        // included, stays as it is.
        QTest::newRow("Leerzeichen") << "a b"
                                     << "a%20b";
        QTest::newRow("Zeilenwechsel") << "x\r\ny\n\r"
                                       << "x%0D%0Ay%0A%0D";
        QTest::newRow("Steuerzeichen") << QString("\t") + QChar(0) + QChar(31) << "%09%00%1F";
        QTest::newRow("Prozent") << "100 %"
                                 << "100%20%25";
        QTest::newRow("Trenner") << "Tom & Jerry #1?"
                                 << "Tom%20%26%20Jerry%20%231%3F";
        QTest::newRow("der Rest bleibt") << "<ä>=+/;:@!"
                                         << "<ä>=+/;:@!";
    }
    void mailtoEncoding() {
        QFETCH(QString, text);
        QFETCH(QString, encoded);
        QCOMPARE(QString::fromStdString(MailtoEncode(text.toStdString())), encoded);
    }

    void theFeedbackMailCarriesTheWholeBody() {
        // The report holds every character that must be encoded, and a "\n\r" break that must
        // survive as it is.
        const std::string report = "Exception: Zugriff verweigert & mehr #2? 100%\n\rZeile 2";
        // The user id and the two numbers form the user line "ABCDEFGHIJKLMNOPQRSTUVWXY_U17_D3".
        SendFeedbackMail("Verocantine", "0.01 64Bit", "ABCDEFGHIJKLMNOPQRSTUVWXY", 17, 3,
                         "Feedback & Fehler", report);
        QCOMPARE(dialogs->opened.size(), 1);
        const QUrl url = dialogs->opened[0];
        const QByteArray encoded = url.toEncoded();
        // The raw URL shows the subject and body encoded by MailtoEncode.
        QVERIFY2(encoded.startsWith("mailto:support@127.0.0.1?subject=Feedback%20%26%20Fehler&body="
                                    "%3CIhre%20Nachricht%3E%0D%0A%0D%0A----------"),
                 encoded.constData());
        QVERIFY(
            encoded.contains("Zugriff%20verweigert%20%26%20mehr%20%232%3F%20100%25%0A%0DZeile"));

        const QUrlQuery query(url);
        QCOMPARE(query.queryItemValue("subject", QUrl::FullyDecoded), QString("Feedback & Fehler"));
        const QString body = query.queryItemValue("body", QUrl::FullyDecoded);
        // The body is split at CR LF; the report's own "\n\r" break is no split point, so lines
        // from 8 on join back into the exact report.
        const QStringList lines = body.split("\r\n");
        QCOMPARE(lines[0], QString("<Ihre Nachricht>"));
        QCOMPARE(lines[1], QString());
        // A line of 42 dashes separates the user's message from the system details.
        QCOMPARE(lines[2], QString(42, '-'));
        QVERIFY(lines[3].startsWith("Betriebssystem: Linux "));
        QCOMPARE(lines[4], QString("Programmversion: Verocantine 0.01 64Bit"));
        QCOMPARE(lines[5], QString("User: ABCDEFGHIJKLMNOPQRSTUVWXY_U17_D3"));
        QCOMPARE(lines[6], QString());
        QCOMPARE(lines[7], QString("Report:"));
        QCOMPARE(lines.mid(8).join("\r\n"), QString::fromStdString(report));

        // a blank report adds nothing
        SendFeedbackMail("Verocantine", "0.01 64Bit", "A", 1, 0, "Feedback", " \r\n ");
        QVERIFY(!QUrlQuery(dialogs->opened[1])
                     .queryItemValue("body", QUrl::FullyDecoded)
                     .contains("Report"));
    }

    void aMailThatCannotBeHandedOnSaysWhy() {
        dialogs->openSucceeds = false;
        SendMail("support@127.0.0.1", "Feedback", "Text");
        QCOMPARE(boxes->shown().size(), size_t(1));
        QCOMPARE(boxes->shown()[0].kind, TMsgKind::Warning);
        QCOMPARE(BoxText(*boxes, 0), QString("kein Programm für diesen Link"));
    }

    void theErrorReportIsMailedOnlyWhenTheUserAgrees_data() {
        QTest::addColumn<int>("answer");
        QTest::newRow("Ja") << int(TMsgAnswer::Yes);
        QTest::newRow("Nein") << int(TMsgAnswer::No);
    }
    void theErrorReportIsMailedOnlyWhenTheUserAgrees() {
        QFETCH(int, answer);
        StartWizard();
        // The scripted answer is given to the yes/no question the exception brings up.
        boxes->Answer(static_cast<TMsgAnswer>(answer));
        mainform->AppException("Lesefehler & Abbruch");
        const auto shown = boxes->shown();
        // Both boxes appear whatever the answer: the question, then the hint to check for a newer
        // version.
        QCOMPARE(shown.size(), size_t(2));
        QCOMPARE(shown[0].kind, TMsgKind::Warning);
        QCOMPARE(shown[0].buttons, TMsgButtons::YesNo);
        QCOMPARE(BoxText(*boxes, 0),
                 QString("Es ist folgendes Problem aufgetreten:\n\rLesefehler & "
                         "Abbruch\n\r\n\r\n\rWollen Sie das Problem zur allgemeinen "
                         "Programmverbesserung an die Entwicklung schicken?"));
        QCOMPARE(shown[1].kind, TMsgKind::Information);
        QCOMPARE(BoxText(*boxes, 1), QString("Bitte überprüfen Sie bei Problemen immer, ob eine "
                                             "neuere Programmversion vorliegt."));
        // Without "Yes" no mail link is opened.
        if (static_cast<TMsgAnswer>(answer) != TMsgAnswer::Yes) {
            QVERIFY(dialogs->opened.isEmpty());
            return;
        }
        QCOMPARE(dialogs->opened.size(), 1);
        const QUrlQuery query(dialogs->opened[0]);
        QCOMPARE(query.queryItemValue("subject"), QString("ExceptionReport"));
        const QString body = query.queryItemValue("body", QUrl::FullyDecoded);
        QVERIFY2(body.contains("\r\nReport:\r\nException: Lesefehler & Abbruch\n\r"),
                 qPrintable(body));
        // The report names the content page that was shown when the exception happened.
        QVERIFY(body.contains("Aktiver Content: DI_Startseite\n\r"));
    }

private:
    void WriteServiceState(const std::string& online, const std::string& de, const std::string& en,
                           const std::string& minvers) {
        // Writes service.ini in the data directory the service was started with.
        TIniFile state((serviceDir.path() / "data" / "service.ini").string());
        QVERIFY(state.WriteString("state", "online", online));
        QVERIFY(state.WriteString("state", "message_de", de));
        QVERIFY(state.WriteString("state", "message_en", en));
        QVERIFY(state.WriteString("state", "client_minvers", minvers));
    }

    // The main window after its start: the menu page and the start page.
    TDI_Startseite* StartWizard() {
        // Replaces any earlier main window, then calls the start timer's handler directly so the
        // start pages exist when this returns.
        mainform = std::make_unique<TMainform>();
        mainform->show();
        mainform->StarttimerTimer();
        // nullptr if the start shows some other content page.
        return GetContentPageOf<TDI_Startseite>();
    }
    // nullptr when the menu page is missing or of another type.
    static TDI_Menue* Menu() { return dynamic_cast<TDI_Menue*>(GetMenuPage()); }

    // Declared before the service, so the directory is removed only after the service is stopped
    // and destroyed.
    TTempDir serviceDir;
    TServiceProcess service;
    std::unique_ptr<TFreshDataDirectory> data;
    std::unique_ptr<TScriptedMessageBox> boxes;
    std::unique_ptr<TScriptedUiDialogs> dialogs;
    // Declared last, so the main window is destroyed before the dialogs, boxes and data directory
    // it uses.
    std::unique_ptr<TMainform> mainform;
};

QTEST_MAIN(TWizardTest)
#include "wizard_test.moc"
