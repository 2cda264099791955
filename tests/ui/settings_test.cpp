// The settings dialog: loading and taking over the decoder and cache settings, the FFmpeg preset in
// the normal and the packaged mode, the decoder test with the real FFmpeg and sox on a piece of
// music whose file name holds blanks and quotes, the cache directory and its deletion, and the
// main window's menu entry.

#include "clickarea_unit.h"
#include "inifile_unit.h"
#include "konfig_Unit.h"
#include "mainunit.h"
#include "music_test_support.h"
#include "syspfadutil_unit.h"
#include "ui_test_support.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QtTest>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
// Every decoder test shows this information box first, before any check, even when no command is
// configured and no file chooser opens.
constexpr const char* kChooseText =
    "Bitte wählen Sie eine Mediendatei eines beliebigen Formates, um den Decoder zu testen";
// A successful run adds its run time after this text, such as "(1,234 s)"; the decoder test
// matches that tail with a regular expression instead of comparing it.
constexpr const char* kSuccessText =
    "Der Decoder wurde erfolgreich getestet. (Ausgabedaten sind PCM)\n\r";
constexpr const char* kUnreadableText = "Die Decoder-Ausgabedatei konnte nicht gelesen werden";
// The decoder test appends the four hex digits of the format tag it found, for example 0003 for
// sox's float output or FFFE for FFmpeg's extensible header.
constexpr const char* kNotPcmText =
    "Der Decoder erzeugt kein PCM, Formattag ist kein WAVE_FORMAT_PCM(0x0001) : 0x";
// Two sparse cache files of 1 GiB and 1.5 GiB add up to 2.5 GiB, which the dialog is expected to
// show as "2,5 GB"; the label therefore divides by 2^30 and uses a decimal comma.
constexpr uintmax_t kGiB = 1073741824;

// Message box texts are kept as std::string; this turns one into a QString for QCOMPARE.
QString Text(const TScriptedMessageBox::Shown& box) {
    return QString::fromStdString(box.text);
}

// A cache file of the given size that takes no room on the disk.
void SparseFile(const fs::path& file, uintmax_t size) {
    // The file is created empty and then extended with resize_file, so its reported size is the
    // full value while no data blocks are written.
    WriteFileText(file, "");
    fs::resize_file(file, size);
}

// Sets or clears the immutable attribute, which stops even root from deleting the file; false where
// the file system or the rights refuse it.
bool SetImmutable(const fs::path& file, bool on) {
    // Read-only access is enough for the flag ioctls; O_CLOEXEC keeps the descriptor out of
    // processes the dialog starts.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    // The current flags are read first so that only the immutable bit changes and every other flag
    // is written back as it was.
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    // The descriptor is closed on every path after a successful open; the result is true only if
    // both ioctls succeeded.
    return done;
}

// Sets an environment variable for its own lifetime and removes it afterwards; an empty name does
// nothing, which the "normal" preset row relies on. Removal is correct only because initTestCase
// has already cleared these variables.
class TScopedVariable {
public:
    // The parameter, not the member, is passed to qputenv; both hold the same bytes.
    TScopedVariable(const char* name, const QByteArray& value) : name(name) {
        if (!this->name.isEmpty())
            qputenv(name, value);
    }
    ~TScopedVariable() {
        if (!name.isEmpty())
            qunsetenv(name.constData());
    }

private:
    // A copy of the name is kept, so the destructor does not depend on the caller's buffer.
    QByteArray name;
};
} // namespace

// Tests the settings dialog against the global decoder and cache settings. The music file is made
// once per run in suite; each test gets a fresh data directory and scripted message boxes and
// dialogs, which queue answers and record what was shown.
class TSettingsTest : public QObject {
    Q_OBJECT
private slots:
    // The packaging variables are cleared so the dialog starts in normal mode; only the preset
    // test sets one again, and only for the length of one row.
    void initTestCase() {
        for (const char* name : {"FLATPAK_ID", "SNAP", "APPIMAGE"})
            qunsetenv(name);
        // Without any one of the three programs no music is made and haveMusic stays false, so
        // theDecoderTest skips itself instead of failing.
        if (!HaveProgram("sox") || !HaveProgram("lame") || !HaveProgram("ffmpeg"))
            return;
        // music with a quiet start, as FLAC under a name a shell would misread
        const fs::path mp3 = suite / "piece.mp3";
        // The name contains double quotes, an ampersand, an apostrophe and a command substitution,
        // so a decoder call that leaves %i unquoted or wrongly quoted fails or reads the wrong
        // file.
        music = suite / "Mein \"Lied\" & 's $(date).flac";
        // Both steps must succeed. The MP3 is converted to FLAC with quoted paths, and the exit
        // code of the whole ffmpeg call decides.
        haveMusic = MakeMusicMp3(0, 8, 3, suite.path(), mp3) &&
                    RunCommand("ffmpeg -loglevel error -i " + ShellQuote(mp3.string()) + " -y " +
                               ShellQuote(music.string()) + " 2>&1") == 0;
    }

    // Every test changes the global settings that the dialog loads, so they are reset here to the
    // values a fresh installation would have.
    void init() {
        data = std::make_unique<TFreshDataDirectory>();
        boxes = std::make_unique<TScriptedMessageBox>();
        dialogs = std::make_unique<TScriptedUiDialogs>();
        ExtDecoderVerwenden = false;
        ExtDecoderPipeModus = false;
        ExtDecoderAlleFormate = false;
        ExtDecoderCMD.clear();
        ExtDecoderPipeoutParam.clear();
        ExtDecoderTempDir.clear();
        // This is the default cache path, with a trailing slash, that btnCacheStandard is expected
        // to restore.
        CachePath = startpfad_write + "/Cache/";
        CacheMaxSizeMB = kCacheMaxSizeMBDefault;
    }
    void cleanup() {
        // Objects queued with deleteLater, such as a dialog the main window owns, are destroyed
        // now, while the scripted boxes and dialogs they may still use exist. The fixtures are
        // then freed in the reverse order of their creation.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        dialogs.reset();
        boxes.reset();
        data.reset();
    }

    // There are five ways to close the dialog; only OK and Enter in an input field accept the
    // edits.
    void theEditsAreTakenOverOnlyOnOk_data() {
        QTest::addColumn<QString>("finish");
        QTest::addColumn<bool>("taken");
        QTest::newRow("OK") << "ok" << true;
        QTest::newRow("Enter im Eingabefeld") << "enter" << true;
        QTest::newRow("Abbrechen") << "abort" << false;
        QTest::newRow("Escape") << "escape" << false;
        QTest::newRow("Fensterrahmen") << "frame" << false;
    }
    // The globals get surrounding blanks on purpose: the dialog shows them trimmed, while a
    // cancelled dialog must leave the untrimmed originals untouched.
    void theEditsAreTakenOverOnlyOnOk() {
        QFETCH(QString, finish);
        QFETCH(bool, taken);
        ExtDecoderVerwenden = true;
        ExtDecoderPipeModus = false;
        ExtDecoderCMD = "  ffmpeg -i \"%i\" \"%o\"  ";
        ExtDecoderAlleFormate = true;
        ExtDecoderPipeoutParam = " pipe:1 ";
        ExtDecoderTempDir = " /var/tmp/ ";
        CachePath = "/srv/cache/";
        CacheMaxSizeMB = 300;

        TfrmKonfig dialog;
        // The tab and the command field are changed before anzeigen, which is expected to reload
        // everything and return to the first tab ("0" in loaded).
        dialog.PageControl->setCurrentIndex(1);
        dialog.edtExtDecoderCmd->setText("von vorher");
        QStringList loaded;
        // anzeigen blocks in a modal loop, so a zero-delay timer is the way to act inside the open
        // dialog.
        QTimer::singleShot(0, &dialog, [&] {
            // rgExtDecoder shows "1" because ExtDecoderVerwenden is true, and rgExtDecoderFileMode
            // shows "1" because the pipe mode is off.
            loaded << QString::number(dialog.PageControl->currentIndex())
                   << QString::number(dialog.rgExtDecoder->isChecked())
                   << QString::number(dialog.rgExtDecoderFileMode->isChecked())
                   << QString::number(dialog.chkExtDecoderAlleFormate->isChecked())
                   << dialog.edtExtDecoderCmd->text() << dialog.edtExtDecoderPipeParam->text()
                   << dialog.edtextDecoderTempDir->text() << dialog.edtCacheDir->text()
                   << QString::number(dialog.spnCacheMaxSize->value());
            dialog.rgDefaultDecoder->setChecked(true);
            // Zero is a value the spin box accepts and passes on unchanged when the edits are
            // taken over.
            dialog.spnCacheMaxSize->setValue(0);
            dialog.rgExtDecoderPipeMode->setChecked(true);
            dialog.edtExtDecoderCmd->setText("  sox \"%i\" -t wav \"%o\" ");
            dialog.chkExtDecoderAlleFormate->setChecked(false);
            dialog.edtExtDecoderPipeParam->setText(" - ");
            dialog.edtextDecoderTempDir->setText("/tmp/");
            // This returns the cache field to the default path under startpfad_write, replacing
            // /srv/cache/.
            dialog.btnCacheStandard->click();
            if (finish == "ok")
                dialog.btnOK->click();
            else if (finish == "enter")
                QTest::keyClick(dialog.edtExtDecoderCmd, Qt::Key_Return);
            else if (finish == "abort")
                dialog.btnAbbrechen->click();
            else if (finish == "escape")
                QTest::keyClick(dialog.edtExtDecoderCmd, Qt::Key_Escape);
            else
                dialog.close();
        });
        // anzeigen returns true only for the rows that accept; Enter in the command field counts
        // as OK.
        QCOMPARE(dialog.anzeigen(), taken);
        QCOMPARE(loaded, QStringList({"0", "1", "1", "1", "ffmpeg -i \"%i\" \"%o\"", "pipe:1",
                                      "/var/tmp/", "/srv/cache/", "300"}));
        // The dialog is hidden again after every one of the five ways of closing it.
        QVERIFY(dialog.isHidden());
        if (taken) {
            QCOMPARE(ExtDecoderVerwenden, false);
            QCOMPARE(ExtDecoderPipeModus, true);
            // The taken-over texts are trimmed: the blanks typed around the sox command and around
            // "-" are gone.
            QCOMPARE(ExtDecoderCMD, std::string("sox \"%i\" -t wav \"%o\""));
            QCOMPARE(ExtDecoderAlleFormate, false);
            QCOMPARE(ExtDecoderPipeoutParam, std::string("-"));
            QCOMPARE(ExtDecoderTempDir, std::string("/tmp/"));
            QCOMPARE(CachePath, startpfad_write + "/Cache/");
            QCOMPARE(CacheMaxSizeMB, 0);
        } else {
            QCOMPARE(ExtDecoderVerwenden, true);
            QCOMPARE(ExtDecoderPipeModus, false);
            QCOMPARE(ExtDecoderCMD, std::string("  ffmpeg -i \"%i\" \"%o\"  "));
            QCOMPARE(ExtDecoderAlleFormate, true);
            QCOMPARE(ExtDecoderPipeoutParam, std::string(" pipe:1 "));
            QCOMPARE(ExtDecoderTempDir, std::string(" /var/tmp/ "));
            QCOMPARE(CachePath, std::string("/srv/cache/"));
            QCOMPARE(CacheMaxSizeMB, 300);
        }
        // None of the five ways of closing the dialog shows a message box.
        QVERIFY(boxes->shown().empty());
    }

    // Any one of the three packaging variables switches the dialog into packaged mode.
    void thePresetFillsInTheFFmpegOnThePath_data() {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<bool>("packaged");
        QTest::newRow("normal") << QByteArray() << false;
        QTest::newRow("Flatpak") << QByteArray("FLATPAK_ID") << true;
        QTest::newRow("Snap") << QByteArray("SNAP") << true;
        QTest::newRow("AppImage") << QByteArray("APPIMAGE") << true;
    }
    void thePresetFillsInTheFFmpegOnThePath() {
        QFETCH(QByteArray, variable);
        QFETCH(bool, packaged);
        // Only whether the variable is set matters here; its value is never checked.
        const TScopedVariable packageRuntime(variable.constData(), "/opt/paket");
        // an ffmpeg of the user's own, in a directory whose name needs quoting
        TTempDir tools;
        // A do-nothing ffmpeg script in a directory whose name has blanks and double quotes is put
        // first on PATH, so the preset has to find it and quote its full path.
        const fs::path bin = tools / "meine \"Werkzeuge\"";
        fs::create_directories(bin);
        WriteFileText(bin / "ffmpeg", "#!/bin/sh\n");
        // The script needs the owner's execute bit to count as a program on PATH.
        fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QByteArray::fromStdString(bin.string()) + ":" + path);

        TfrmKonfig dialog;
        dialog.LoadFromSettings();
        // Only the second preset button is visible; its label and the FFmpeg panel depend on the
        // packaged mode.
        QVERIFY(dialog.btnVoreinstellung1->isHidden());
        QVERIFY(!dialog.btnVoreinstellung2->isHidden());
        QCOMPARE(dialog.btnVoreinstellung2->text(),
                 packaged ? QString("Voreinstellungen anwenden")
                          : QString("Voreinstellungen für FFmpeg anwenden"));
        QCOMPARE(dialog.pnlffmpeg->isHidden(), packaged);
        // With the defaults from init, the built-in decoder and the file mode are selected.
        QVERIFY(dialog.rgDefaultDecoder->isChecked());
        QVERIFY(dialog.rgExtDecoderFileMode->isChecked());

        dialog.btnVoreinstellung2->click();
        // The preset looks up ffmpeg when the button is clicked, so PATH is restored right away,
        // before any check below can end the test.
        qputenv("PATH", path);
        // Expected preset: the path in double quotes with its inner quotes escaped by backslashes,
        // a 1260-second limit, and output to pipe:1. The preset also switches to the external
        // decoder in pipe mode.
        QCOMPARE(dialog.edtExtDecoderCmd->text().toStdString(),
                 "\"" + tools.path().string() +
                     "/meine \\\"Werkzeuge\\\"/ffmpeg\" -loglevel quiet -i \"%i\" -f wav -t 1260 "
                     "-y \"%o\"");
        QCOMPARE(dialog.edtExtDecoderPipeParam->text(), QString("pipe:1"));
        QVERIFY(dialog.rgExtDecoder->isChecked());
        QVERIFY(dialog.rgExtDecoderPipeMode->isChecked());
        // Exactly one information box tells the user that the call was inserted.
        const auto shown = boxes->shown();
        QCOMPARE(shown.size(), size_t(1));
        QCOMPARE(shown[0].kind, TMsgKind::Information);
        QCOMPARE(Text(shown[0]),
                 QString("Aufruf für Decoder/Encoder wurde eingefügt. Nach der Installation des "
                         "externen Decoders sollten Sie die Konfiguration über den Button "
                         "\"Einstellungen testen\" überprüfen."));

        // Only in normal mode is the download link shown; clicking it must open that address
        // through the scripted dialogs.
        if (!packaged) {
            QCOMPARE(dialog.lblffmpegUrl->text(), QString("https://ffmpeg.org/download.html"));
            QTest::mouseClick(dialog.lblffmpegUrl, Qt::LeftButton);
            QCOMPARE(dialogs->opened, QList<QUrl>{QUrl("https://ffmpeg.org/download.html")});
        }
    }

    // The kind column holds TMsgKind as an int, so the rows can be built without registering the
    // enum as a metatype.
    void theDecoderTest_data() {
        QTest::addColumn<bool>("pipeMode");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("pipeParam");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("expected"); // a success text is followed by the run time
        const int information = int(TMsgKind::Information);
        const int error = int(TMsgKind::Error);
        const QString preset = "ffmpeg -loglevel quiet -i \"%i\" -f wav -t 1260 -y \"%o\"";
        const QString upper = "ffmpeg -loglevel quiet -i \"%I\" -f wav -y \"%O\"";
        const QString soxFloat = "sox \"%i\" -e floating-point -b 32 -t wav \"%o\"";
        const QString ffmpegFloat =
            "ffmpeg -loglevel quiet -i \"%i\" -c:a pcm_f32le -f wav -y \"%o\"";
        // Each command runs once in file mode and once in pipe mode, because the dialog reads the
        // result through different paths.
        QTest::newRow("Datei") << false << preset << "" << information << kSuccessText;
        QTest::newRow("Pipe") << true << preset << "pipe:1" << information << kSuccessText;
        QTest::newRow("Datei %I %O") << false << upper << "" << information << kSuccessText;
        QTest::newRow("Pipe %I %O") << true << upper << "pipe:1" << information << kSuccessText;
        QTest::newRow("Datei 32 Bit float")
            << false << soxFloat << "" << error << QString(kNotPcmText) + "0003";
        QTest::newRow("Pipe 32 Bit float")
            << true << soxFloat << "-" << error << QString(kNotPcmText) + "0003";
        // FFmpeg writes float samples with the extensible format header
        QTest::newRow("Pipe FFmpeg float")
            << true << ffmpegFloat << "pipe:1" << error << QString(kNotPcmText) + "FFFE";
        // "true" writes nothing. In pipe mode the message adds "(size=0)"; output without a WAV
        // header adds "(readheader)".
        QTest::newRow("Datei ohne Ausgabe") << false << "true"
                                            << "" << error << kUnreadableText;
        QTest::newRow("Pipe ohne Ausgabe")
            << true << "true"
            << "pipe:1" << error << QString(kUnreadableText) + "\n\r(size=0)";
        QTest::newRow("Pipe ohne WAV")
            << true << "echo kein WAV"
            << "pipe:1" << error << QString(kUnreadableText) + "\n\r (readheader)";
        // A failing decoder is reported with an Information box, not an Error box, and shows the
        // process exit code.
        QTest::newRow("Datei Fehler")
            << false << "false"
            << "" << information << "Decodierfehler\n\rprocess exit code 1";
        // In pipe mode, whatever the decoder wrote to stderr comes before the exit code in the
        // message.
        QTest::newRow("Pipe Fehler")
            << true << "sh -c \"echo kaputt >&2; exit 3\""
            << "pipe:1" << information << "Decodierfehler\n\rkaputt process exit code 3 ";
        // A command line with an unterminated quote cannot be run at all and yields a warning that
        // quotes the parser's message.
        QTest::newRow("Datei unvollständiger Aufruf")
            << false << "ffmpeg -i \"%i"
            << "" << int(TMsgKind::Warning)
            << "Fehler beim Ausführen des Befehls: command line has an unterminated \" quote";
    }
    void theDecoderTest() {
        QFETCH(bool, pipeMode);
        QFETCH(QString, command);
        QFETCH(QString, pipeParam);
        QFETCH(int, kind);
        QFETCH(QString, expected);
        // The rows need the real music made in initTestCase.
        if (!haveMusic)
            QSKIP("sox, lame and ffmpeg are needed");
        TTempDir temp;
        TfrmKonfig dialog;
        dialog.LoadFromSettings();
        (pipeMode ? dialog.rgExtDecoderPipeMode : dialog.rgExtDecoderFileMode)->setChecked(true);
        dialog.edtExtDecoderCmd->setText(command);
        dialog.edtExtDecoderPipeParam->setText(pipeParam);
        // The temporary directory is given with a trailing slash, matching how the dialog stores
        // directory paths.
        dialog.edtextDecoderTempDir->setText(QString::fromStdString(temp.path().string()) + "/");
        // The queued answer is what the next file chooser returns.
        dialogs->Answer(QString::fromStdString(music.string()));
        dialog.btnTesten->click();
        // The test runs in the background; the event loop keeps turning for up to 60 s until it
        // has finished.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.DecoderTestRunning(), 60000);

        QCOMPARE(dialogs->filters, QStringList{"Audio-/Videodateien (*)"});
        const auto shown = boxes->shown();
        // Two boxes: the prompt to choose a file, then the result.
        QCOMPARE(shown.size(), size_t(2));
        QCOMPARE(shown[0].kind, TMsgKind::Information);
        QCOMPARE(Text(shown[0]), QString(kChooseText));
        QCOMPARE(int(shown[1].kind), kind);
        // For a success the text must be the fixed text, then a run time with a comma and three
        // decimals, such as "(0,812 s)", and nothing else.
        if (expected == kSuccessText)
            QVERIFY2(QRegularExpression(
                         QRegularExpression::anchoredPattern(QRegularExpression::escape(expected) +
                                                             "\\(\\d+,\\d{3} s\\)"))
                         .match(Text(shown[1]))
                         .hasMatch(),
                     qPrintable(Text(shown[1])));
        else
            QCOMPARE(Text(shown[1]), expected);
        // the output file and its directory are gone
        QVERIFY(fs::is_empty(temp.path()));
        QVERIFY(!dialog.DecoderTestRunning());
        // Once the run has finished, the test button is enabled again.
        QVERIFY(dialog.btnTesten->isEnabled());
    }

    // These rows end inside the click, before any process is started, so no waiting is needed.
    void theDecoderTestStopsEarly_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("tempDir");
        QTest::addColumn<bool>("fileChosen");
        QTest::addColumn<QStringList>("expected"); // the boxes after the first
        QTest::addColumn<int>("choosers");
        // A command of blanks counts as none: the prompt is still shown first, but no file chooser
        // opens.
        QTest::newRow("kein Aufruf")
            << "   "
            << "" << true << QStringList{"Kein externer Decoder konfiguriert"} << 0;
        // An empty chooser answer ends the test silently after the prompt.
        QTest::newRow("keine Datei gewählt") << "ffmpeg -i %i %o"
                                             << "" << false << QStringList{} << 1;
        // The directory is checked only after a file was chosen, and the message names it trimmed.
        QTest::newRow("fehlendes Verzeichnis")
            << "ffmpeg -i %i %o"
            << " /gibt/es/nicht/ " << true
            << QStringList{"Das angegebene Verzeichnis /gibt/es/nicht/ existiert nicht!"} << 1;
    }
    void theDecoderTestStopsEarly() {
        QFETCH(QString, command);
        QFETCH(QString, tempDir);
        QFETCH(bool, fileChosen);
        QFETCH(QStringList, expected);
        QFETCH(int, choosers);
        TfrmKonfig dialog;
        dialog.LoadFromSettings();
        dialog.rgExtDecoderFileMode->setChecked(true);
        dialog.edtExtDecoderCmd->setText(command);
        dialog.edtextDecoderTempDir->setText(tempDir);
        if (fileChosen)
            dialogs->Answer("/musik/titel.flac");
        dialog.btnTesten->click();
        // The count of chooser titles shows how many file choosers opened.
        QCOMPARE(dialogs->titles.size(), choosers);
        QStringList texts;
        for (const auto& box : boxes->shown())
            texts << Text(box);
        QCOMPARE(texts, QStringList{kChooseText} + expected);
    }

    // The chooser starts at the current value and adds a trailing slash to the answer. Each click
    // first shows a tip naming the value configured at that moment, even when the choice is then
    // cancelled.
    void theTemporaryDirectoryChooser() {
        ExtDecoderTempDir = "/var/tmp/";
        TfrmKonfig dialog;
        dialog.LoadFromSettings();
        dialogs->Answer("/srv/schnell");
        dialog.btnTempDirWaehlen->click();
        QCOMPARE(dialog.edtextDecoderTempDir->text(), QString("/srv/schnell/"));
        // No answer is queued, so the chooser returns as if cancelled.
        dialog.btnTempDirWaehlen->click(); // cancelled: the value stays
        QCOMPARE(dialog.edtextDecoderTempDir->text(), QString("/srv/schnell/"));
        QCOMPARE(dialogs->starts, QStringList({"/var/tmp/", "/srv/schnell/"}));
        const auto shown = boxes->shown();
        QCOMPARE(shown.size(), size_t(2));
        QCOMPARE(
            Text(shown[0]),
            QString("Tuning-Tipp: Legen Sie diesen Pfad auf ein möglichst schnelles lokales "
                    "Laufwerk, damit die Verarbeitung nicht durch langsame Festplattenzugriffe "
                    "für temporäre Decoderdaten ausgebremst wird. Derzeit konfiguriert ist "
                    "/var/tmp/"));
        QVERIFY(Text(shown[1]).endsWith("Derzeit konfiguriert ist /srv/schnell/"));
    }

    // 1 GiB + 1.5 GiB of sparse cache files give "2,5 GB"; the text file is not cache and must
    // survive every deletion.
    void theCacheDirectoryAndItsDeletion() {
        TTempDir cache;
        SparseFile(cache / "afp0001.afpbin", kGiB);
        SparseFile(cache / "afp0002.afpbin", kGiB + kGiB / 2);
        WriteFileText(cache / "notiz.txt", "kein Cache");
        const QString cacheDir = QString::fromStdString(cache.path().string()) + "/";
        CachePath = cacheDir.toStdString();
        TfrmKonfig dialog;
        dialog.LoadFromSettings();
        QCOMPARE(dialog.lblCacheInfo->text(), QString("2,5 GB"));

        // The default cache directory of the fresh data directory holds nothing, hence "0,0 GB".
        dialog.btnCacheStandard->click();
        QCOMPARE(dialog.edtCacheDir->text(), QString::fromStdString(startpfad_write + "/Cache/"));
        QCOMPARE(dialog.lblCacheInfo->text(), QString("0,0 GB"));
        dialogs->Answer(cacheDir);
        dialog.btnCacheDirWaehlen->click();
        // The chooser opens at the directory currently in the field.
        QCOMPARE(dialogs->starts, QStringList{QString::fromStdString(startpfad_write + "/Cache/")});
        QCOMPARE(dialog.edtCacheDir->text(), cacheDir);
        QCOMPARE(dialog.lblCacheInfo->text(), QString("2,5 GB"));

        // Answering No to the question leaves every file in place.
        boxes->Answer(TMsgAnswer::No);
        dialog.btnCacheLeeren->click();
        QCOMPARE(dialog.lblCacheInfo->text(), QString("2,5 GB"));

        // one file that cannot be deleted: immutable for root, whom permissions do not stop,
        // otherwise the whole directory read-only
        const fs::path locked = cache / "afp0002.afpbin";
        // Root ignores permission bits, so it gets the immutable flag; anyone else gets a
        // read-only directory, where no file can be unlinked. The comma expression makes the
        // non-root branch never skip.
        const bool root = ::geteuid() == 0;
        if (root ? !SetImmutable(locked, true)
                 : (fs::permissions(cache.path(), fs::perms(0555)), false))
            QSKIP("the file system cannot make a file undeletable");
        boxes->Answer(TMsgAnswer::Yes);
        // Root can delete afp0001 but not the locked file, leaving 1,5 GB; otherwise nothing goes,
        // and 2,5 GB stays.
        dialog.btnCacheLeeren->click();
        // The lock is removed before the checks, so later steps and the temporary directory's
        // cleanup can delete the file.
        if (root)
            SetImmutable(locked, false);
        else
            fs::permissions(cache.path(), fs::perms(0755));
        QCOMPARE(dialog.lblCacheInfo->text(), root ? QString("1,5 GB") : QString("2,5 GB"));
        QVERIFY(fs::exists(locked));

        // With nothing locked, the third attempt removes both cache files.
        boxes->Answer(TMsgAnswer::Yes);
        dialog.btnCacheLeeren->click();
        QCOMPARE(dialog.lblCacheInfo->text(), QString("0,0 GB"));
        QVERIFY(!fs::exists(locked));
        QVERIFY(fs::exists(cache / "notiz.txt"));

        QStringList texts;
        for (const auto& box : boxes->shown())
            texts << Text(box);
        const QString question =
            "Wollen Sie den lokalen Cache jetzt löschen? Er muss dann bei der "
            "nächsten Programmausführung neu aufgebaut/heruntergeladen werden.";
        // Expected order: question (answered No), question, partial failure, question, success.
        QCOMPARE(texts, QStringList({question, question,
                                     "Cache konnte nicht vollständig gelöscht werden. Bitte "
                                     "starten Sie das Programm neu und versuchen Sie es erneut.",
                                     question, "Cache erfolgreich gelöscht"}));
        // The question offers Yes and No, so the queued answers decide it.
        QCOMPARE(boxes->shown()[0].buttons, TMsgButtons::YesNo);
    }

    // The dialog opens modally from the menu, is kept by the main window and reused, and reloads
    // the settings each time it opens.
    void theMenuEntryOpensTheOneDialog() {
        data->ChooseBuiltInDecoder();
        TMainform mainform;
        mainform.show();
        QVERIFY(mainform.mnuEinstellungen->isEnabled());
        QPointer<TfrmKonfig> first;
        bool shownModally = false;
        // The trigger blocks while the dialog is modal, so the timer acts inside it; first stays
        // null if no dialog was made.
        QTimer::singleShot(0, &mainform, [&] {
            first = mainform.frmKonfig;
            if (!first)
                return;
            shownModally =
                first->isVisible() && first->isModal() && first->windowTitle() == "Einstellungen";
            // The edit is cancelled, so the next opening must show the stored value again.
            first->edtExtDecoderCmd->setText("verworfen");
            first->btnAbbrechen->click();
        });
        mainform.mnuEinstellungen->trigger();
        QVERIFY(first);
        QVERIFY(shownModally);

        QString reloaded;
        // The lambda acts only if the second opening reuses the same dialog object.
        QTimer::singleShot(0, &mainform, [&] {
            if (mainform.frmKonfig != first)
                return;
            reloaded = mainform.frmKonfig->edtExtDecoderCmd->text();
            mainform.frmKonfig->rgExtDecoder->setChecked(true);
            mainform.frmKonfig->edtExtDecoderCmd->setText("ffmpeg -i \"%i\" -f wav \"%o\"");
            mainform.frmKonfig->btnOK->click();
        });
        mainform.mnuEinstellungen->trigger();
        // The empty stored command was reloaded, replacing the cancelled "verworfen".
        QCOMPARE(reloaded, QString(""));
        QVERIFY(ExtDecoderVerwenden);
        QCOMPARE(ExtDecoderCMD, std::string("ffmpeg -i \"%i\" -f wav \"%o\""));

        // written at exit
        QVERIFY(mainform.close());
        const TIniFile ini(data->IniFile().string());
        QVERIFY(ini.ReadBool("DECODER", "ExtDecoderVerwenden", false));
        // In the INI file the double quotes of the command are stored as '#'.
        QCOMPARE(ini.ReadString("DECODER", "ExtDecoderCMD", ""),
                 std::string("ffmpeg -i #%i# -f wav #%o#"));
    }

    // The decoder test runs inside the modal dialog's event loop. Every 50 ms the ticker checks,
    // while the test runs, that the buttons are disabled, the wait cursor is shown and the dialog
    // cannot be closed.
    void theDialogKeepsRunningWhileTheDecoderDoes() {
        TfrmKonfig dialog;
        int ticks = 0;
        bool controlsDisabled = true;
        bool busyCursor = true;
        bool closeRefused = false;
        QTimer ticker;
        ticker.setInterval(50);
        connect(&ticker, &QTimer::timeout, &dialog, [&] {
            if (!dialog.DecoderTestRunning())
                return;
            // Closing and Escape are tried once, on the first tick of the run.
            if (++ticks == 1) {
                closeRefused = !dialog.close();
                QTest::keyClick(&dialog, Qt::Key_Escape);
            }
            // These flags are ANDed over every tick, so a single tick with an enabled button or a
            // different cursor clears them.
            controlsDisabled = controlsDisabled && !dialog.btnTesten->isEnabled() &&
                               !dialog.btnOK->isEnabled() && !dialog.btnAbbrechen->isEnabled();
            busyCursor = busyCursor && QApplication::overrideCursor() &&
                         QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        });
        int resultAfterTest = -1;
        bool returnedAtOnce = false;
        // ModalResult is read before the cancel click, so it shows whether Escape or close had
        // already ended the dialog; then the dialog is closed.
        connect(&dialog, &TfrmKonfig::DecoderTestFinished, &dialog, [&] {
            ticker.stop();
            resultAfterTest = dialog.ModalResult();
            dialog.btnAbbrechen->click();
        });
        // This runs inside anzeigen's modal loop.
        QTimer::singleShot(0, &dialog, [&] {
            dialog.rgExtDecoderFileMode->setChecked(true);
            // "sleep 1" runs about a second and writes no output, which leaves about 20 ticks and
            // ends with the unreadable-output message.
            dialog.edtExtDecoderCmd->setText("sleep 1");
            dialogs->Answer("/musik/titel.flac");
            ticker.start();
            dialog.btnTesten->click();
            // the click starts the test and returns; the result comes in the event loop
            returnedAtOnce = dialog.DecoderTestRunning();
        });
        // The dialog was closed with Abbrechen, so anzeigen returns false.
        QVERIFY(!dialog.anzeigen());
        QVERIFY(returnedAtOnce);
        // At least 10 ticks of 50 ms prove that the event loop kept running for about half a
        // second or more during the test.
        QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
        QVERIFY(controlsDisabled);
        QVERIFY(busyCursor);
        QVERIFY(closeRefused);
        QCOMPARE(resultAfterTest, 0); // Escape did not end the dialog
        // The wait cursor is removed once the test ends.
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(dialog.btnTesten->isEnabled());
        const auto shown = boxes->shown();
        QCOMPARE(shown.size(), size_t(2));
        QCOMPARE(Text(shown[1]), QString(kUnreadableText));
    }

private:
    // The suite directory holds the music for the whole run; the three pointers are created in
    // init and freed in cleanup for each test.
    TTempDir suite;
    fs::path music;
    bool haveMusic = false;
    std::unique_ptr<TFreshDataDirectory> data;
    std::unique_ptr<TScriptedMessageBox> boxes;
    std::unique_ptr<TScriptedUiDialogs> dialogs;
};

QTEST_MAIN(TSettingsTest)
#include "settings_test.moc"
