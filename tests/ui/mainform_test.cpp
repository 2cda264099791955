/*
 * Tests the main window against a fresh data directory and scripted message boxes: first start,
 * window geometry across two screens, settings written as they change, closes refused by a page,
 * the user ID box, the debug switch, the per-path language choice, the log window and the
 * configuration reset. Each slot builds its own TMainform, and init gives it an empty data
 * directory and a new message-box script. cleanup removes them again once deferred deletions have
 * run. main fakes two screens on the offscreen platform before the application exists, so the
 * geometry test does not depend on the machine.
 */
#include "inifile_unit.h"
#include "konfig_Unit.h"
#include "language_unit.h"
#include "log_unit.h"
#include "mainunit.h"
#include "ui_test_support.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QtTest>

#include <regex>

namespace fs = std::filesystem;

// Every slot runs between init and cleanup, so each TMainform starts with no ini file and no boxes
// recorded; values the form keeps in globals (userid, UCOUNT, debugstart) are set by the test
// itself where a check depends on them.
class TMainformTest : public QObject {
    Q_OBJECT
private slots:
    void init() {
        data = std::make_unique<TFreshDataDirectory>();
        boxes = std::make_unique<TScriptedMessageBox>();
    }
    void cleanup() {
        // Objects queued with deleteLater are destroyed here, before the boxes script and the data
        // directory are reset; those two go in the reverse order of their creation in init.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        boxes.reset();
        data.reset();
    }

    void aFirstStartPreparesTheDataDirectoryAndSavesOnClose() {
        // No ini file yet, so the constructor below really takes the first-start path.
        QVERIFY(!fs::exists(data->IniFile()));
        TMainform mainform;
        // Constructing alone must not end the application; only the close below does.
        QVERIFY(!ApplicationTerminated());
        QVERIFY(fs::is_directory(data->DataDirectory() / "Cache"));
        QVERIFY(fs::is_directory(data->DataDirectory() / "Backup"));
        QCOMPARE(mainform.size(), QSize(1000, 620));
        QCOMPARE(mainform.minimumSize(), QSize(1000, 620));
        QVERIFY(mainform.windowTitle().startsWith("Verocantine - v"));
        QVERIFY(mainform.windowTitle().endsWith(" 64Bit"));

        {
            // written at once, before any exit
            const TIniFile ini(data->IniFile().string());
            // UCOUNT counts starts: 1 after this first construction, 2 after the second one in the
            // geometry test.
            QCOMPARE(ini.ReadInteger("KONFIG", "UCOUNT", 0), 1);
            QVERIFY(ini.ReadInteger("KONFIG", "INSTDATUM", 0) > 0);
            QVERIFY(!ini.ReadString("KONFIG", "PROGVERS", "").empty());
            // The generated userid is 25 capitals from A to Y.
            QVERIFY(
                std::regex_match(ini.ReadString("KONFIG", "userid", ""), std::regex("[A-Y]{25}")));
            // DebugStart and the FORM_Mainform section are only written on close, so their absence
            // shows that just the start data was written by the constructor.
            QVERIFY(!ini.ValueExists("KONFIG", "DebugStart"));
            QVERIFY(!ini.SectionExists("FORM_Mainform"));
        }
        QVERIFY(mainform.mnuDpiScaling->isChecked());
        QVERIFY(!mainform.mnuProgrammdebug->isChecked());

        mainform.show();
        QVERIFY(mainform.close());
        QVERIFY(ApplicationTerminated());
        const TIniFile ini(data->IniFile().string());
        QVERIFY(ini.ValueExists("KONFIG", "DebugStart"));
        QVERIFY(ini.ValueExists("KONFIG", "DPIscaling"));
        QVERIFY(ini.ValueExists("MANUELLEAUSWAHL", "dpabfragepos"));
        QVERIFY(ini.ValueExists("CACHE", "CachePath"));
        // WINDOWSTATE 0 is the state of a normal window that was neither maximised nor minimised
        // here.
        QCOMPARE(ini.ReadInteger("FORM_Mainform", "WINDOWSTATE", -1), 0);
        // DPI scaling is on by default: the sizes are stored as scaled ones
        QVERIFY(ini.ReadBool("FORM_Mainform", "SCALED", false));
        // Both screens have 96 logical DPI and AA_Use96Dpi is set, so the stored scaled width
        // equals the 1000 pixel default.
        QCOMPARE(ini.ReadInteger("FORM_Mainform", "WIDTH_SCALED", 0), 1000);
        // A plain start and close shows no box at all.
        QVERIFY(boxes->shown().empty());
    }

    // The window comes back with the size and place it had, also on the second screen; a place
    // that no screen shows (a monitor unplugged since) gives the default place.
    void theWindowComesBackWhereItWas_data() {
        // place is where the first window is moved; restored is where the second window must
        // appear.
        QTest::addColumn<QPoint>("place");
        QTest::addColumn<QPoint>("restored");
        QTest::newRow("erster Bildschirm") << QPoint(150, 120) << QPoint(150, 120);
        QTest::newRow("zweiter Bildschirm") << QPoint(2100, 200) << QPoint(2100, 200);
        // The screens span x 0 to 3839 and y 0 to 1079, so (6000, 3000) lies on neither and the
        // default (100, 100) is expected instead.
        QTest::newRow("kein Bildschirm") << QPoint(6000, 3000) << QPoint(100, 100);
    }
    void theWindowComesBackWhereItWas() {
        QFETCH(QPoint, place);
        QFETCH(QPoint, restored);
        // Relies on the two screens that main configures.
        QCOMPARE(QGuiApplication::screens().size(), 2);
        {
            // The inner scope destroys the first window before the second one reads the file.
            TMainform first;
            first.show();
            first.resize(1234, 700);
            first.move(place);
            QCOMPARE(first.pos(), place);
            QVERIFY(first.close());
        }
        TMainform second;
        // 1234 x 700 is above the 1000 x 620 minimum, so the stored size is taken unchanged.
        QCOMPARE(second.size(), QSize(1234, 700));
        QCOMPARE(second.pos(), restored);
        QCOMPARE(TIniFile(data->IniFile().string()).ReadInteger("KONFIG", "UCOUNT", 0), 2);
    }

    // What the user sets is in the file at once, not only after a clean exit.
    void settingsAreWrittenWhenTheyChange() {
        TMainform mainform;
        mainform.show();
        // The file is read afresh for each check, so every comparison sees what is on disk at that
        // moment.
        auto ini = [this] { return TIniFile(data->IniFile().string()); };
        QVERIFY(!ini().ValueExists("KONFIG", "DPIscaling"));

        mainform.mnuDpiScaling->trigger(); // on by default: now off
        QCOMPARE(ini().ReadInteger("KONFIG", "DPIscaling", -1), 0);
        QVERIFY(ini().SectionExists("FORM_Mainform"));

        // Yes answers the debug question, so the debug switch actually turns on.
        boxes->Answer(TMsgAnswer::Yes);
        mainform.mnuProgrammdebug->trigger();
        QCOMPARE(ini().ReadInteger("KONFIG", "DebugStart", -1), 1);

        // the settings dialog's OK; its cancel changes nothing
        const std::string cacheDirectory = (data->DataDirectory() / "AndererCache").string() + "/";
        // Cancel runs first, then OK: the new path may only appear after OK, which the comparison
        // checks with ok.
        for (bool ok : {false, true}) {
            // The zero timer can only fire while trigger() is still running (the comparison
            // follows it), so it fills the open settings dialog and clicks one of its buttons.
            QTimer::singleShot(0, &mainform, [&mainform, &cacheDirectory, ok] {
                QVERIFY(mainform.frmKonfig && mainform.frmKonfig->isVisible());
                mainform.frmKonfig->edtCacheDir->setText(QString::fromStdString(cacheDirectory));
                (ok ? mainform.frmKonfig->btnOK : mainform.frmKonfig->btnAbbrechen)->click();
            });
            mainform.mnuEinstellungen->trigger();
            QCOMPARE(ini().ReadString("CACHE", "CachePath", "") == cacheDirectory, ok);
        }
        // At least the debug question and its note have been shown by now.
        QVERIFY(boxes->shown().size() >= 2);

        // a file that cannot be written is said, not passed over
        fs::remove(data->IniFile());
        // A directory with the ini file's name makes the next save fail.
        fs::create_directory(data->IniFile());
        const size_t before = boxes->shown().size();
        mainform.mnuDpiScaling->trigger();
        const auto shown = boxes->shown();
        // The failed save adds two boxes; the first new one is a warning that names the file.
        QCOMPARE(shown.size(), before + 2);
        QCOMPARE(shown[before].kind, TMsgKind::Warning);
        QCOMPARE(QString::fromStdString(shown[before].text),
                 "Die Einstellungen konnten nicht gespeichert werden:\n" +
                     QString::fromStdString(data->IniFile().string()));
        // Removes the directory so no directory sits in the ini file's place afterwards.
        fs::remove(data->IniFile());
    }

    void aBusyPageRefusesTheCloseWithABox() {
        TMainform mainform;
        mainform.show();
        auto* page = ShowContentPage<TBusyPage>();
        // A busy content page refuses the close and keeps itself shown.
        QVERIFY(!mainform.close());
        QVERIFY(mainform.isVisible());
        QCOMPARE(GetContentPageOf<TBusyPage>(), page);
        const auto shown = boxes->shown();
        QCOMPARE(shown.size(), size_t(1));
        QCOMPARE(shown[0].kind, TMsgKind::Information);
        QCOMPARE(shown[0].buttons, TMsgButtons::Ok);
        QCOMPARE(QString::fromStdString(shown[0].text),
                 QString("Derzeit ist eine Programmfunktion aktiv, brechen Sie diese ab und "
                         "schließen Sie dann das Programm!\n\r"));
        // A refused close saves nothing: DebugStart is only written by a close that goes through.
        QVERIFY(!TIniFile(data->IniFile().string()).ValueExists("KONFIG", "DebugStart"));

        // Once the page is no longer busy, the same close succeeds and saves.
        page->busy = false;
        QVERIFY(mainform.close());
        QVERIFY(TIniFile(data->IniFile().string()).ValueExists("KONFIG", "DebugStart"));
    }

    void aPageRefusingItsCloseQueryKeepsTheWindowOpenSilently() {
        TMainform mainform;
        mainform.show();
        ShowContentPage<TRefusingPage>();
        QVERIFY(!mainform.close());
        // Unlike the busy page, this refusal shows no box.
        QVERIFY(boxes->shown().empty());
        QVERIFY(!TIniFile(data->IniFile().string()).ValueExists("KONFIG", "DebugStart"));
    }

    void theUserInformationBox() {
        TMainform mainform;
        // The globals are set after construction, so the box shows these values and not those read
        // at start.
        userid = "ABCDEFGHIJKLMNOPQRSTUVWXY";
        UCOUNT = 17;
        // Three days back gives the suffix D3; with UCOUNT 17 the ID reads ABC…Y_U17_D3.
        INSTDATUM = DayNumber() - 3;
        mainform.mnuBenutzerinformationen->trigger();
        const auto shown = boxes->shown();
        QCOMPARE(shown.size(), size_t(1));
        QCOMPARE(shown[0].kind, TMsgKind::Information);
        QCOMPARE(QString::fromStdString(shown[0].text),
                 QString("Ihre UserID lautet:\n\rABCDEFGHIJKLMNOPQRSTUVWXY_U17_D3\n\r(diese "
                         "sollten Sie ggf. bei Anfragen an den technischen Support angeben)\n\r"));
    }

    void theDebugSwitchFollowsTheAnswer_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("switchedOn");
        QTest::addColumn<QString>("note");
        QTest::newRow("Ja") << int(TMsgAnswer::Yes) << true
                            << "Achtung: Debugmodus aktiv!\n\rDamit diese Änderung gültig wird, "
                               "müssen Sie die Software neu starten!";
        // No note follows a No answer, so only the question box is expected.
        QTest::newRow("Nein") << int(TMsgAnswer::No) << false << QString();
    }
    void theDebugSwitchFollowsTheAnswer() {
        QFETCH(int, answer);
        QFETCH(bool, switchedOn);
        QFETCH(QString, note);
        TMainform mainform;
        boxes->Answer(static_cast<TMsgAnswer>(answer));
        mainform.mnuProgrammdebug->trigger();
        QCOMPARE(debugstart, switchedOn);
        QCOMPARE(mainform.mnuProgrammdebug->isChecked(), switchedOn);
        const auto shown = boxes->shown();
        QCOMPARE(shown[0].buttons, TMsgButtons::YesNo);
        QCOMPARE(QString::fromStdString(shown[0].text),
                 QString("Diese Funktion sollte nur in Absprache mit dem technischen Support "
                         "aktiviert werden!\n\rFunktion aktivieren?"));
        // Yes gives two boxes (question and restart note); No gives only the question.
        QCOMPARE(shown.size(), note.isEmpty() ? size_t(1) : size_t(2));
        if (!note.isEmpty())
            QCOMPARE(QString::fromStdString(shown[1].text), note);

        // what the switch says is what the next start gets
        QVERIFY(mainform.close());
        // The default is the opposite of the expected value, so a missing key fails the check.
        QCOMPARE(TIniFile(data->IniFile().string()).ReadBool("KONFIG", "debugstart", !switchedOn),
                 switchedOn);
    }

    void theLanguageChoiceIsKeptPerProgramPath() {
        TMainform mainform;
        // another installation's choice in the same file stays untouched
        const fs::path file = LanguageOverrideFile().toStdString();
        fs::create_directories(file.parent_path());
        // A percent-encoded entry for another program path, which both triggers must leave alone.
        WriteFileText(file, "%2Fopt%2Fandere%2Fverocantine=FR\n");

        mainform.mnuSpracheEnglisch->trigger();
        QCOMPARE(ReadLanguageOverride(), QString("EN"));
        // This program's key is stored percent-encoded, with EN as its value.
        QVERIFY(ReadFileText(file).find(
                    QUrl::toPercentEncoding(LanguageProgramKey()).toStdString() + "=EN") !=
                std::string::npos);
        mainform.mnuSpracheZuruecksetzen->trigger();
        QCOMPARE(ReadLanguageOverride(), QString());
        // The reset removes only this program's line, so the file is back to its first content
        // byte for byte.
        QCOMPARE(ReadFileText(file), std::string("%2Fopt%2Fandere%2Fverocantine=FR\n"));

        const auto shown = boxes->shown();
        QCOMPARE(shown.size(), size_t(2));
        QCOMPARE(QString::fromStdString(shown[0].text),
                 QString("Sprache EN wurde eingestellt, bitte starten Sie die Anwendung neu, damit "
                         "die Änderung wirksam wird"));
        QCOMPARE(QString::fromStdString(shown[1].text),
                 QString("Die Spracheinstellung wurde zurückgesetzt, bitte starten Sie die "
                         "Anwendung neu, damit die Änderung wirksam wird"));
    }

    void theLogWindowShowsLinesAsTheyAre() {
        TMainform mainform;
        mainform.mnuLogAnzeigen->trigger();
        TfrmLog* log = frmLog();
        QVERIFY(log && log->isVisible());
        QCOMPARE(log->windowTitle(), QString("Log"));
        // file names and messages are text, never markup
        log->AddLine("/musik/<b>fett</b> & co.mp3");
        log->AddLine("Fehler: <keine Daten>");
        // Text joins the added lines with a single newline and adds none at the end.
        QCOMPARE(log->Text(), QString("/musik/<b>fett</b> & co.mp3\nFehler: <keine Daten>"));
        log->Clear();
        QCOMPARE(log->Text(), QString());
    }

    void aConfigurationResetEndsWithoutSavingTheOldSettings() {
        std::string keptUserid;
        {
            TMainform mainform;
            keptUserid = userid;
            mainform.show();
            // Ok confirms the reset, which then ends the application at once.
            boxes->Answer(TMsgAnswer::Ok);
            mainform.mnuKonfigZuruecksetzen->trigger();
            QVERIFY(ApplicationTerminated());
        }
        const TIniFile ini(data->IniFile().string());
        // Only the userid survives the reset; the start count, the debug switch and the window
        // section are gone.
        QCOMPARE(ini.ReadString("KONFIG", "userid", ""), keptUserid);
        QVERIFY(!ini.ValueExists("KONFIG", "UCOUNT"));
        QVERIFY(!ini.ValueExists("KONFIG", "DebugStart"));
        QVERIFY(!ini.SectionExists("FORM_Mainform"));
        // The reset leaves exactly one entry in Backup.
        QCOMPARE(std::distance(fs::directory_iterator(data->DataDirectory() / "Backup"),
                               fs::directory_iterator()),
                 1);
    }

private:
    std::unique_ptr<TFreshDataDirectory> data;
    std::unique_ptr<TScriptedMessageBox> boxes;
};

// Two screens side by side (1920 x 1080 each), whatever the machine has: the window's place is
// checked on both and off them.
int main(int argc, char** argv) {
    // The screens file must outlive the application, so its temporary folder lives for all of
    // main.
    TTempDir screens;
    const fs::path config = screens / "screens.json";
    WriteFileText(config, R"({"screens": [
        {"name": "links", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96},
        {"name": "rechts", "x": 1920, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96}]})");
    // The platform and its screens are read when QApplication is built, so the variable has to be
    // set before it.
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + config.string().c_str());
    QApplication application(argc, argv);
    // AA_Use96Dpi is set before the tests run.
    application.setAttribute(Qt::AA_Use96Dpi, true);
    TMainformTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "mainform_test.moc"
