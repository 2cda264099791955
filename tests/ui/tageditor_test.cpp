// The tag editor on files as encoders and taggers make them (lame, flac, oggenc, ffmpeg, mutagen):
// what it shows against what mutagen reads, what it saves as mutagen reads it back, the locked
// read-only formats, a save that fails part-way, its tools, and the stored fingerprint that
// follows its saves.

#include "Tageditor_CoverDlg_unit.h"
#include "Tageditor_unit.h"
#include "afpidentify_unit.h"
#include "afpstore_unit.h"
#include "change_journal_unit.h"
#include "fault_injection.h"
#include "language_unit.h"
#include "mainunit.h"
#include "pattern_dialog_unit.h"
#include "tag_advanced_datahandler_unit.h"
#include "tag_advanced_unit.h"
#include "tag_edit_unit.h"
#include "tag_field_model_unit.h"
#include "tag_simple_unit.h"
#include "tageditor_text_unit.h"
#include "ui_test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <filesystem>
#include <functional>
#include <memory>

namespace fs = std::filesystem;

namespace {
// Python run once through mutagen in initTestCase, with the fixtures folder as its only argument.
// It reads cover.jpg and cover.png, so it must run after ffmpeg has made them. It tags the two MP3
// copies with an ID3v2.3 tag holding a JPEG cover and an ID3v2.4 tag holding a PNG cover. v1=2
// makes mutagen write an ID3v1 tag as well. It gives the FLAC two ARTIST values and a 64x48
// front-cover picture, and writes title, author and album into the WMA.
const char* const kMakeFixtures = R"PY(
import os, sys
from mutagen.id3 import ID3, TIT2, TPE1, TALB, TRCK, TCON, COMM, APIC, TXXX
from mutagen.flac import FLAC, Picture
from mutagen.asf import ASF
d = sys.argv[1]
jpg = open(os.path.join(d, 'cover.jpg'), 'rb').read()
png = open(os.path.join(d, 'cover.png'), 'rb').read()

def id3(name, version, cover, mime):
    t = ID3()
    t.add(TIT2(encoding=1, text='Schrei nach Liebe'))
    t.add(TPE1(encoding=1, text='Die Ärzte'))
    t.add(TALB(encoding=1, text='Die Bestie in Menschengestalt'))
    t.add(TRCK(encoding=1, text='3/12'))
    t.add(TCON(encoding=1, text='Punk'))
    t.add(COMM(encoding=1, lang='deu', desc='', text='Zeile eins\nZeile zwei'))
    t.add(TXXX(encoding=1, desc='MusicBrainz Album Id', text='1234-abcd'))
    t.add(APIC(encoding=0, mime=mime, type=3, desc='', data=cover))
    t.save(os.path.join(d, name), v2_version=version, v1=2)

id3('v23.mp3', 3, jpg, 'image/jpeg')
id3('v24.mp3', 4, png, 'image/png')

f = FLAC(os.path.join(d, 'song.flac'))
f['TITLE'] = 'Flac Titel'
f['ARTIST'] = ['Erste', 'Zweite']
f['ALBUM'] = 'Flac Album'
p = Picture()
p.type = 3
p.mime = 'image/png'
p.data = png
p.width, p.height, p.depth = 64, 48, 24
f.add_picture(p)
f.save()

w = ASF(os.path.join(d, 'song.wma'))
w['Title'] = ['Wma Titel']
w['Author'] = ['Wma Artist']
w['WM/AlbumTitle'] = ['Wma Album']
w.save()
)PY";

// Title, artist, album, number of pictures, ID3 version and ID3v1 title as mutagen reads them.
const char* const kRead = R"PY(
import sys
f = sys.argv[1]
ext = f.rsplit('.', 1)[1].lower()
out = ['', '', '', '0', '', '']
if ext == 'mp3':
    from mutagen.id3 import ID3, ParseID3v1, ID3NoHeaderError
    try:
        t = ID3(f, load_v1=False)
        g = lambda k: '/'.join(str(x) for x in t[k].text) if k in t else ''
        out[:5] = [g('TIT2'), g('TPE1'), g('TALB'), str(len(t.getall('APIC'))),
                   '%d.%d' % t.version[:2]]
    except ID3NoHeaderError:
        pass
    tail = open(f, 'rb').read()[-128:]
    if tail[:3] == b'TAG':
        v1 = ParseID3v1(tail)
        out[5] = str(v1['TIT2'].text[0]) if v1 and 'TIT2' in v1 else ''
elif ext == 'flac':
    # of several comments of one name the last one counts, as in our reader
    from mutagen.flac import FLAC
    t = FLAC(f)
    g = lambda k: t.get(k, [''])[-1]
    out[:4] = [g('title'), g('artist'), g('album'), str(len(t.pictures))]
elif ext in ('ogg', 'opus'):
    from mutagen.oggvorbis import OggVorbis
    from mutagen.oggopus import OggOpus
    t = (OggVorbis if ext == 'ogg' else OggOpus)(f)
    g = lambda k: t.get(k, [''])[-1]
    out[:4] = [g('title'), g('artist'), g('album'),
               str(len(t.get('metadata_block_picture', [])))]
elif ext == 'm4a':
    from mutagen.mp4 import MP4
    t = MP4(f).tags or {}
    g = lambda k: str(t.get(k, [''])[-1])
    out[:4] = [g('\xa9nam'), g('\xa9ART'), g('\xa9alb'), str(len(t.get('covr', [])))]
elif ext == 'wma':
    from mutagen.asf import ASF
    t = ASF(f)
    g = lambda k: '/'.join(str(x) for x in t.get(k, []))
    out[:3] = [g('Title'), g('Author'), g('WM/AlbumTitle')]
print('\n'.join(out))
)PY";

// The six lines the kRead script prints, in the same order. An empty pictures line turns into 0
// through toInt. id3version holds "2.3" or "2.4" and stays empty when the MP3 has no ID3v2 header.
struct TRead {
    QString title, artist, album;
    int pictures = 0;
    QString id3version, v1title;
};

// QString::fromStdString reads the narrow path as UTF-8, so paths with umlauts reach the editor
// unchanged only where the file system encoding is UTF-8.
QString Q(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// A small MIDI file with a track name and a copyright text, past the reader's size minimum.
std::vector<uint8_t> MidiFile() {
    using namespace std::string_literals;
    // Built with the s literal so the embedded zero bytes stay in the string; a plain character
    // literal would end at the first zero byte.
    const std::string events = "\x00\xFF\x03\x09Midi Lied"s + "\x00\xFF\x02\x0D(c) Komponist"s +
                               "\x00\x90\x3C\x64\x60\x80\x3C\x00"s + "\x00\xFF\x2F\x00"s;
    // The track chunk's length is three zero bytes plus one byte cast from events.size(), so the
    // events must stay under 256 bytes. A further chunk header and the zero padding follow the
    // track.
    std::string file = "MThd\x00\x00\x00\x06\x00\x00\x00\x01\x00\x60"s + "MTrk\x00\x00\x00"s +
                       static_cast<char>(events.size()) + events + "XFIL\x00\x00\x02\x00"s +
                       std::string(512, '\0');
    // Copies the bytes of the string into the vector that WriteFileBytes expects.
    return {file.begin(), file.end()};
}

// Records the value each text input proposes, then answers from the script.
class TRecordingDialogs : public TScriptedUiDialogs {
public:
    // Stores the value the editor offers before the script replaces it, so a test can compare the
    // proposal with the answer it scripted.
    bool InputText(QWidget* parent, const QString& title, const QString& prompt,
                   QString& value) override {
        // Appended on every call, in call order, including calls whose answer is a cancel.
        proposed << value;
        return TScriptedUiDialogs::InputText(parent, title, prompt, value);
    }
    // One entry per text input shown since this object was created in init.
    QStringList proposed;
};

// Runs fn once the pattern dialog of "Aus Dateiname" or of renaming is up (it runs its own modal
// loop); fn accepts or rejects it.
void WithPatternDialog(std::function<void(TPatternDialog&)> fn) {
    // Created without a parent so it outlives this function. The caller blocks in the dialog's
    // modal loop right after its click, and the timer's timeouts are delivered inside that loop.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, fn] {
        // Scans all top-level widgets on each 10 ms tick. qobject_cast passes only pattern
        // dialogs, and the visibility check skips hidden ones.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<TPatternDialog*>(widget);
                dialog && dialog->isVisible()) {
                // Stopped and scheduled for deletion before fn runs, so fn acts on exactly one
                // dialog even if it opens another.
                timer->stop();
                timer->deleteLater();
                fn(*dialog);
                return;
            }
    });
    // Must be started before the click that opens the dialog, because that click does not return
    // until the dialog is closed.
    timer->start(10);
}

// The rows of the dialog's preview of fields: "field|now|then".
QStringList PreviewRows(const TPatternDialog& dialog) {
    // One string per top-level preview item. Columns 0, 1 and 2 are joined with "|", for example
    // "track|3/12|07".
    QStringList rows;
    for (int i = 0; i < dialog.lstFields->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = dialog.lstFields->topLevelItem(i);
        rows << item->text(0) + "|" + item->text(1) + "|" + item->text(2);
    }
    return rows;
}

// Runs fn once the cover-type dialog is up (it runs its own modal loop).
void WithCoverDialog(std::function<void(TTagEditorCoverDlg&)> fn) {
    // Same polling scheme as WithPatternDialog, matching the cover-type dialog instead.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, fn] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<TTagEditorCoverDlg*>(widget);
                dialog && dialog->isVisible()) {
                // Stops before fn so that the same dialog is not handled twice by later ticks.
                timer->stop();
                timer->deleteLater();
                fn(*dialog);
                return;
            }
    });
    // Must be set up before the click on the add-cover button, which blocks in the dialog.
    timer->start(10);
}
} // namespace

// initTestCase builds the fixtures once into the static dir. Each test function gets a fresh work
// directory, scripted message boxes and scripted dialogs from init, and cleanup releases them
// again. The editor is created anew by every Open, and its saves and loads run in the background
// until WaitForWork sees them done.
class TTageditorTest : public QObject {
    Q_OBJECT

    static fs::path Fixture(const std::string& name) { return dir->path() / "fixtures" / name; }

    // A working copy of a fixture at a path below the test's directory.
    fs::path Copy(const std::string& fixture, const std::string& relative) const {
        // The target lies under the per-test work directory, so each test edits its own copy and
        // the fixtures stay untouched.
        const fs::path target = work->path() / relative;
        // Relative targets such as "Album Name/CD 2/x.mp3" need their folders made first; the
        // folder names feed the album and rename tools.
        fs::create_directories(target.parent_path());
        // overwrite_existing lets a test copy to a name that is already there.
        fs::copy_file(Fixture(fixture), target, fs::copy_options::overwrite_existing);
        return target;
    }

    // Throws with the command in the message, so a failed encoder run stops fixture creation
    // instead of leaving a missing file behind.
    static void Run(const std::string& command) {
        // Any nonzero exit status counts as failure.
        if (RunCommand(command) != 0)
            throw std::runtime_error("failed: " + command);
    }

    // Runs the mutagen script on the file and turns its printed lines into a TRead. A script
    // failure throws and names the file.
    static TRead Read(const fs::path& file) {
        std::string output;
        // The output holds one value per line; print adds a final newline, which only yields an
        // extra empty entry that is never read.
        if (RunPythonScript(kRead, {file.string()}, &output) != 0)
            throw std::runtime_error("mutagen cannot read " + file.string());
        // Splitting on '\n' alone keeps a comment's inner line break out of the picture, since the
        // script prints only title, artist and album text.
        const QStringList lines = QString::fromStdString(output).split('\n');
        // QStringList::value returns an empty string for an index past the end, so short output
        // gives empty fields rather than an out-of-range access.
        return {lines.value(0),         lines.value(1), lines.value(2),
                lines.value(3).toInt(), lines.value(4), lines.value(5)};
    }

    // The editor hides tag pages instead of removing them, so visibility is asked of the tab's
    // index in the page control.
    bool PageVisible(QWidget* page) const {
        return editor->PageControl_Tageditor->isTabVisible(
            editor->PageControl_Tageditor->indexOf(page));
    }

    // Static so the fixtures made in initTestCase serve every test function; it is released only
    // in cleanupTestCase.
    static inline std::unique_ptr<TTempDir> dir;
    // Made in init and dropped in cleanup, so every test starts in an empty directory.
    std::unique_ptr<TTempDir> work;
    // Records every message box the editor shows and answers from a queue that tests fill with
    // Answer.
    std::unique_ptr<TScriptedMessageBox> boxes;
    // Answers file and text inputs from a script and records what the editor proposed and which
    // URLs it opened.
    std::unique_ptr<TRecordingDialogs> dialogs;
    // Replaced by each Open, so a second Open in one test discards the first window with its
    // state.
    std::unique_ptr<TTageditor> editor;

    // Loads the file and waits until the window shows it (the load runs in the background).
    void Open(const fs::path& file) {
        // A fresh window, so nothing from an earlier Open in the same test carries over.
        editor = std::make_unique<TTageditor>();
        editor->Open(Q(file));
        // Without waiting, the fields would still be empty when the test reads them.
        WaitForWork();
    }

    // "OK", and the background write that follows.
    void Save() {
        // The same slot the "Ok" button runs. Afterwards ModalResult is 1 when the window closed
        // after the write and 0 when it stays open.
        editor->OkClick();
        // The write runs in the background; reading the file before it ends would see the old
        // bytes.
        WaitForWork();
    }

    // QTRY_VERIFY_WITH_TIMEOUT runs the event loop while it polls, so the background work can
    // report its end to the window; it gives up after 30 s.
    void WaitForWork() { QTRY_VERIFY_WITH_TIMEOUT(!editor->Working(), 30000); }

    // The fields as the window shows them, and edits of them, through its field model.
    TTagFieldModel& Fields() const { return editor->Fields(); }
    // The extended tag's column, for example ID3v2, Vorbis comments, MP4 or WMA.
    QString Ext(TTagField field) const {
        return Fields().Value(field, TTagFieldModel::ExtendedColumn);
    }
    // The ID3v1 column, which only files with such a tag offer.
    QString V1(TTagField field) const {
        return Fields().Value(field, TTagFieldModel::SimpleColumn);
    }
    // Returns what the model's SetValue returns; false means the edit was refused, as for a locked
    // cell.
    bool SetExt(TTagField field, const QString& value) {
        return Fields().SetValue(field, TTagFieldModel::ExtendedColumn, value);
    }
    // Same as SetExt, on the ID3v1 column.
    bool SetV1(TTagField field, const QString& value) {
        return Fields().SetValue(field, TTagFieldModel::SimpleColumn, value);
    }
    // Looks up the field's row and tests the cell's flags for Qt::ItemIsEditable.
    bool Editable(TTagField field, TTagFieldModel::Column column) const {
        return Fields().flags(Fields().index(Fields().RowOf(field), column)) & Qt::ItemIsEditable;
    }
    // Matches a name from the tools data such as "Title" against kTagFields, ignoring case.
    static TTagField FieldCalled(const QString& name) {
        for (const RTagFieldInfo& info : kTagFields)
            if (QString::fromLatin1(info.name).compare(name, Qt::CaseInsensitive) == 0)
                return info.field;
        // Thrown when a data row names a field the table lacks, so a misspelled row fails loudly.
        throw std::runtime_error("no field " + name.toStdString());
    }

    // Turns the recorded boxes into texts for QVERIFY2 messages, so a failure shows which boxes
    // appeared.
    QStringList BoxTexts() const {
        QStringList texts;
        for (const auto& box : boxes->shown())
            texts << QString::fromStdString(box.text);
        return texts;
    }

private slots:
    // Every fixture is made here from one sox recording, so a single missing program or mutagen
    // skips the whole test case.
    void initTestCase() {
        for (const char* program : {"sox", "lame", "flac", "oggenc", "ffmpeg"})
            if (!HaveProgram(program))
                QSKIP("an encoder is missing");
        if (!HaveMutagen())
            QSKIP("python3-mutagen is missing");
        // Created only after the checks, so a skipped run leaves no temporary directory.
        dir = std::make_unique<TTempDir>();
        const fs::path fixtures = dir->path() / "fixtures";
        fs::create_directories(fixtures);
        // Each path is shell-quoted, since the commands are run through a shell.
        auto at = [&](const char* name) { return ShellQuote((fixtures / name).string()); };
        // music-like material: plucked notes with a quiet start and a fade
        Run("sox -n -r 44100 -c 2 -b 16 " + at("song.wav") +
            " synth 4 pluck C3 pluck E3 pluck G3 remix - - fade q 0.3 4 1 vol 0.6 2>/dev/null");
        // plain.mp3 is written by lame without any tag; several tests rely on it carrying neither
        // ID3v1 nor ID3v2.
        Run("lame --quiet -b 128 " + at("song.wav") + " " + at("plain.mp3"));
        // v23.mp3 and v24.mp3 start as copies of plain.mp3 and get their tags later from make.py.
        for (const char* name : {"v23.mp3", "v24.mp3"})
            fs::copy_file(fixtures / "plain.mp3", fixtures / name);
        // -p makes lame add CRC protection to the frames, which fullHeaderScan expects to see
        // reported as "Ja".
        Run("lame --quiet -p -b 128 " + at("song.wav") + " " + at("crc.mp3"));
        // An MP3 whose only tag is an ID3v1 tag; its last 128 bytes begin with "TAG".
        Run("lame --quiet -b 128 --id3v1-only --tt 'Alter Titel' --ta 'Alte Band' " +
            at("song.wav") + " " + at("v1only.mp3"));
        // -f overwrites; make.py opens this file afterwards to add the Vorbis comments and the
        // picture.
        Run("flac -s -f " + at("song.wav") + " -o " + at("song.flac"));
        // oggenc writes title, artist and album straight into the Vorbis comments.
        Run("oggenc -Q -t 'Ogg Titel' -a 'Ogg Artist' -l 'Ogg Album' -o " + at("song.ogg") + " " +
            at("song.wav"));
        // -c copy keeps the PCM data, and the metadata goes into the WAV's INFO list. stdin comes
        // from /dev/null so ffmpeg does not read from the terminal.
        Run("ffmpeg -loglevel error -y -i " + at("song.wav") +
            " -metadata title='Wav Titel' -metadata artist='Wav Artist' -c copy " + at("info.wav") +
            " </dev/null");
        // A WMA without tags; make.py fills them in.
        Run("ffmpeg -loglevel error -y -i " + at("song.wav") + " -c:a wmav2 " + at("song.wma") +
            " </dev/null");
        // An Opus file whose tags come from ffmpeg.
        Run("ffmpeg -loglevel error -y -i " + at("song.wav") +
            " -metadata title='Opus Titel' -metadata artist='Opus Artist' -c:a libopus " +
            at("song.opus") + " </dev/null");
        // An AAC file in an MP4 container, with title and artist written by ffmpeg.
        Run("ffmpeg -loglevel error -y -i " + at("song.wav") +
            " -metadata title='MP4 Titel' -metadata artist='MP4 Artist' -c:a aac " +
            at("song.m4a") + " </dev/null");
        // A single 64x48 JPEG frame; the tests check this size and the chosen colour.
        Run("ffmpeg -loglevel error -y -f lavfi -i color=c=orange:s=64x48 -frames:v 1 " +
            at("cover.jpg") + " </dev/null");
        // A 64x48 PNG in a different colour, so covers() can tell it from the JPEG by one pixel.
        Run("ffmpeg -loglevel error -y -f lavfi -i color=c=teal:s=64x48 -frames:v 1 " +
            at("cover.png") + " </dev/null");
        // Written next to the fixtures and run only now, once every file it opens exists.
        WriteFileText(fixtures / "make.py", kMakeFixtures);
        // A nonzero exit of the tagging script fails initTestCase.
        QCOMPARE(RunCommand(std::string(kMutagenPython) + " " + at("make.py") + " " +
                            ShellQuote(fixtures.string())),
                 0);
        // The MIDI fixture that showsReadOnlyFormatsLocked opens.
        WriteFileBytes(fixtures / "song.mid", MidiFile());
        WriteFileText(fixtures / "notes.txt", "not a picture");
    }

    // Fresh per test, so recorded boxes, queued answers and files from one test never reach the
    // next.
    void init() {
        work = std::make_unique<TTempDir>();
        boxes = std::make_unique<TScriptedMessageBox>();
        dialogs = std::make_unique<TRecordingDialogs>();
    }

    // The editor goes first, while the scripted boxes and dialogs it was built alongside still
    // exist.
    void cleanup() {
        editor.reset();
        dialogs.reset();
        boxes.reset();
        work.reset();
    }

    // Removes the shared fixtures once every test function has run.
    void cleanupTestCase() { dir.reset(); }

    // One row per writable format as its encoder or tagger wrote it. The sampling text differs by
    // format: "Hz" appears only on the MP3 rows, FLAC shows the bare number, and the rest show
    // nothing.
    void showsWhatMutagenReads_data() {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("tagType");  // start of the tag display
        QTest::addColumn<bool>("writable");    // the tag pages are unlocked
        QTest::addColumn<bool>("simplePage");  // the ID3v1 page is there
        QTest::addColumn<bool>("coverPage");   // the cover page is there
        QTest::addColumn<bool>("rating");      // the rating box is unlocked
        QTest::addColumn<QString>("sampling"); // beside "Samplingrate:"
        // Both MP3 rows have the ID3v1 page, because make.py wrote an ID3v1 tag beside the ID3v2
        // tag.
        QTest::newRow("mp3 id3v2.3 jpeg")
            << "v23.mp3"
            << "ID3v2.3" << true << true << true << true << "44100 Hz";
        QTest::newRow("mp3 id3v2.4 png") << "v24.mp3"
                                         << "ID3v2.4" << true << true << true << true << "44100 Hz";
        // The FLAC row has a cover page but no rating box.
        QTest::newRow("flac picture") << "song.flac"
                                      << "Flac" << true << false << true << false << "44100";
        QTest::newRow("ogg") << "song.ogg"
                             << "Vorbis" << true << false << true << false << "";
        QTest::newRow("opus") << "song.opus"
                              << "Vorbis" << true << false << true << false << "";
        QTest::newRow("m4a") << "song.m4a"
                             << "MP4" << true << false << true << false << "";
        // The WMA row has a rating box but no cover page.
        QTest::newRow("wma") << "song.wma"
                             << "WMA" << true << false << false << true << "";
    }

    // Compares what the editor shows after a load with what mutagen reads from the same untouched
    // copy.
    void showsWhatMutagenReads() {
        QFETCH(QString, fixture);
        QFETCH(QString, tagType);
        QFETCH(bool, writable);
        QFETCH(bool, simplePage);
        QFETCH(bool, coverPage);
        QFETCH(bool, rating);
        QFETCH(QString, sampling);
        // The copy keeps the fixture's name; the file type label is taken from that extension.
        const fs::path file = Copy(fixture.toStdString(), fixture.toStdString());
        // Read before Open, so the comparison is against the file before the editor touched it.
        const TRead read = Read(file);
        Open(file);

        // The load must show no box; if it does, the message lists the box texts.
        QVERIFY2(boxes->shown().empty(), qPrintable(BoxTexts().join(" | ")));
        QCOMPARE(Ext(TTagField::Title), read.title);
        // several values per field as taggers write them
        QCOMPARE(Ext(TTagField::Artist), read.artist);
        QCOMPARE(Ext(TTagField::Album), read.album);
        // The label carries more text after the type, so only its start is compared.
        QVERIFY2(editor->Tag2typvers->text().startsWith(tagType),
                 qPrintable(editor->Tag2typvers->text()));
        // Negating both sides compares editability with the writable column.
        QCOMPARE(!Editable(TTagField::Title, TTagFieldModel::ExtendedColumn), !writable);
        QCOMPARE(editor->btnDateinameZuTagAdvanced->isEnabled(), writable);
        QVERIFY(PageVisible(editor->Tab_Tag));
        QVERIFY(PageVisible(editor->Tab_TagExt));
        QCOMPARE(PageVisible(editor->Tab_TagAbwaertskompatibel), simplePage);
        QCOMPARE(PageVisible(editor->Tab_Cover), coverPage);
        QCOMPARE(editor->gr_hinzf->isEnabled(), rating);
        // One combo entry per stored picture.
        QCOMPARE(editor->cbxCover->count(), read.pictures);
        if (read.pictures > 0) {
            // Picture type 3 is shown as "Cover (front)".
            QCOMPARE(editor->cbxCover->currentText(), QString("Cover (front)"));
            // 64x48 is the size ffmpeg gave both cover fixtures.
            QCOMPARE(editor->ShownCover().size(), QSize(64, 48));
        }
        QCOMPARE(editor->HI_samplingrate->text(), sampling);
        // The first word of the type label is the upper-cased extension with a dot, for example
        // ".MP3" for "v23.mp3".
        QCOMPARE(editor->DI_dateityp->text().section(' ', 0, 0),
                 "." + fixture.section('.', -1).toUpper());
        QVERIFY(editor->DI_dateigroesse->text().endsWith(" MB"));
        // The file date as dd.MM.yyyy hh:mm:ss.
        QVERIFY(QRegularExpression("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d$")
                    .match(editor->DI_Dateidatum->text())
                    .hasMatch());
        QVERIFY(!editor->Modified());
        QCOMPARE(editor->windowTitle(), QString("Dateiinformationen / Tageditor"));
        // Only the MP3 fixtures carry the full tag set from make.py, so the detailed checks are
        // limited to them.
        if (fixture.endsWith(".mp3")) {
            // mid(4) turns "ID3v2.3" into "2.3", the form the read script prints.
            QCOMPARE(read.id3version, tagType.mid(4));
            // a track "3/12" stays whole in its two-character field
            QCOMPARE(Ext(TTagField::Track), QString("3/12"));
            QCOMPARE(Ext(TTagField::Genre), QString("Punk"));
            QCOMPARE(Ext(TTagField::Comment), QString("Zeile eins\nZeile zwei"));
            // The ID3v1 title as mutagen parses it from the file's last 128 bytes.
            QCOMPARE(V1(TTagField::Title), read.v1title);
            QCOMPARE(V1(TTagField::Genre), QString("Punk"));
            QCOMPARE(editor->Tag1typvers->text(), QString("ID3v1.1 (128 Bytes)"));
            QVERIFY(editor->lbmoretags->count() > 0);
            // The TXXX frame has no field of its own and appears exactly once among the further
            // tags.
            QVERIFY(editor->lbmoretags->findItems("1234-abcd", Qt::MatchContains).size() == 1);
            // lame was called with -b 128.
            QCOMPARE(editor->HI_Bitrate->text(), QString("128 kBit"));
            QCOMPARE(editor->HI_Layer->text(), QString("Layer 3"));
            QCOMPARE(editor->HI_version->text(), QString("Version 1"));
            QCOMPARE(editor->HI_CRC->text(), QString("Nein"));
            QVERIFY(editor->HI_frameinf->text().endsWith(" Bytes/Frame"));
            // The sox recording lasts 4 seconds.
            QCOMPARE(editor->HI_Spieldauer->text(), QString("00:04"));
        }
    }

    // Formats the editor reads but does not write: a WAV with an INFO list and the MIDI file.
    void showsReadOnlyFormatsLocked_data() {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("bitrate");
        // 44100 Hz × 2 channels × 2 bytes = 176400 bytes per second, which is 172 when counted in
        // units of 1024 bytes.
        QTest::newRow("wav with INFO list") << "info.wav"
                                            << "Wav Titel"
                                            << "2 Channels"
                                            << "172 kByte/sec";
        // MIDI has no channel mode or byte rate, so both labels stay empty.
        QTest::newRow("midi") << "song.mid"
                              << "Midi Lied"
                              << ""
                              << "";
    }

    // Shown read-only; a change and "Ok" write nothing and close the window.
    void showsReadOnlyFormatsLocked() {
        // Opens a read-only format, tries an edit, saves, and checks that the file's bytes are
        // unchanged.
        QFETCH(QString, fixture);
        QFETCH(QString, title);
        QFETCH(QString, mode);
        QFETCH(QString, bitrate);
        const fs::path file = Copy(fixture.toStdString(), fixture.toStdString());
        // The bytes before Open, compared after the save.
        const auto before = ReadFileBytes(file);
        Open(file);
        QVERIFY2(boxes->shown().empty(), qPrintable(BoxTexts().join(" | ")));
        QCOMPARE(Ext(TTagField::Title), title);
        // Title, comment and genre all stay locked in the extended column.
        QVERIFY(!Editable(TTagField::Title, TTagFieldModel::ExtendedColumn));
        QVERIFY(!Editable(TTagField::Comment, TTagFieldModel::ExtendedColumn));
        QVERIFY(!Editable(TTagField::Genre, TTagFieldModel::ExtendedColumn));
        // The delete button for the extended tag is disabled too.
        QVERIFY(!editor->btnloescheadvancedtag->isEnabled());
        QVERIFY(!PageVisible(editor->Tab_Cover));
        QVERIFY(!PageVisible(editor->Tab_TagAbwaertskompatibel));
        QVERIFY(!editor->gr_hinzf->isEnabled());
        QCOMPARE(editor->HI_mode->text(), mode);
        QCOMPARE(editor->HI_Bitrate->text(), bitrate);
        if (fixture.endsWith(".wav")) {
            QCOMPARE(editor->HI_samplingrate->text(), QString("44100 Hz"));
            QCOMPARE(editor->HI_Spieldauer->text(), QString("00:04"));
            QCOMPARE(editor->HI_CRC->text(), QString());
        }
        // a field the format cannot keep is not listed; the locked ones take no edit
        QCOMPARE(Fields().RowOf(TTagField::SynchPos), -1);
        // The locked model refuses the edit, and the shown value stays the file's title.
        QVERIFY(!SetExt(TTagField::Title, "Neu"));
        QCOMPARE(Ext(TTagField::Title), title);
        // Marks the window as changed without an edit, so "Ok" takes the save path.
        editor->globchange();
        QVERIFY(editor->Modified());
        Save();
        // The window closes as after a successful save, even though nothing is written.
        QCOMPARE(editor->ModalResult(), 1);
        QVERIFY(boxes->shown().empty());
        QVERIFY(ReadFileBytes(file) == before);
    }

    // Every format the editor writes, each edited through the same steps.
    void editsAndSaves_data() {
        QTest::addColumn<QString>("fixture");
        QTest::newRow("mp3 id3v2.3") << "v23.mp3";
        QTest::newRow("mp3 id3v2.4") << "v24.mp3";
        QTest::newRow("flac") << "song.flac";
        QTest::newRow("wma") << "song.wma";
        QTest::newRow("ogg") << "song.ogg";
        QTest::newRow("opus") << "song.opus";
        QTest::newRow("m4a") << "song.m4a";
    }

    // Edits title, artist and album, plus rating and groups where offered, then compares what
    // mutagen reads after the save.
    void editsAndSaves() {
        QFETCH(QString, fixture);
        const fs::path file = Copy(fixture.toStdString(), fixture.toStdString());
        // The picture count before the edit; the save must keep every picture.
        const int pictures = Read(file).pictures;
        Open(file);
        // Appending " xü" checks that a non-ASCII character survives the write in each format.
        SetExt(TTagField::Title, Ext(TTagField::Title) + " xü");
        QVERIFY(editor->Modified());
        // A changed window adds " (geändert)" to its title.
        QCOMPARE(editor->windowTitle(), QString("Dateiinformationen / Tageditor (geändert)"));
        SetExt(TTagField::Artist, "Neuer Artist");
        // A second edit leaves the title as it is; the marker is not appended twice.
        QCOMPARE(editor->windowTitle(), QString("Dateiinformationen / Tageditor (geändert)"));
        // An empty album must leave mutagen reading an empty string.
        SetExt(TTagField::Album, "");
        const QString title = Ext(TTagField::Title);
        // Rating and groups are set only where both controls are enabled; per the data above,
        // those are the MP3 and WMA rows.
        if (editor->cb_wertungeinaus->isEnabled() && editor->gr_hinzf->isEnabled()) {
            // The checkbox unlocks the rating slider.
            editor->cb_wertungeinaus->click();
            editor->trwertung->setValue(4);
            editor->mp3gruppenwahl->setCurrentText("Party");
            // Adds the group typed into the drop-down to the file's groups.
            editor->gr_hinzf->click();
        }
        // The ID3v1 page exists only for the MP3 fixtures.
        if (PageVisible(editor->Tab_TagAbwaertskompatibel))
            SetV1(TTagField::Artist, "V1 Artist");
        Save();
        QVERIFY2(boxes->shown().empty(), qPrintable(BoxTexts().join(" | ")));
        // 1 means the window closed after a successful write.
        QCOMPARE(editor->ModalResult(), 1);

        const TRead read = Read(file);
        QCOMPARE(read.title, title);
        QCOMPARE(read.artist, QString("Neuer Artist"));
        QCOMPARE(read.album, QString());
        // Compared with the count read before the edit.
        QCOMPARE(read.pictures, pictures);
        // and our own reader finds rating, groups and the ID3v1 tag again
        TAdvancedTag again;
        QVERIFY(again.loadfromfile(file.string(), true));
        // The same condition as the rating branch above, spelled by extension.
        if (fixture.endsWith(".mp3") || fixture.endsWith(".wma")) {
            QCOMPARE(again.v_rating(), 4);
            QCOMPARE(QString::fromStdString(again.v_groups()), QString("Party"));
        }
        if (fixture.endsWith(".mp3")) {
            TSimpleTag simple;
            QVERIFY(simple.loadfromfile(file.string()));
            QCOMPARE(QString::fromStdString(simple.Artist()), QString("V1 Artist"));
            // Only the ID3v1 artist was edited, so the ID3v1 title keeps the fixture's value.
            QCOMPARE(read.v1title, QString("Schrei nach Liebe"));
        }
    }

    // A save and the deletion of a tag leave the audio as it was: the fingerprint the store kept
    // for the file follows it to the identity the write left, so that the next run finds it there
    // instead of decoding the file again.
    void savesKeepTheStoredFingerprint_data() {
        // Three saves of different formats and one deletion of the ID3v2 tag.
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<bool>("deleteTag");
        QTest::newRow("mp3 save") << "v24.mp3" << false;
        QTest::newRow("flac save") << "song.flac" << false;
        QTest::newRow("ogg save") << "song.ogg" << false;
        QTest::newRow("mp3 tag deleted") << "v23.mp3" << true;
    }

    // Stores a fingerprint under the file's current identity, lets the editor change the file,
    // then expects the same fingerprint under the file's new identity.
    void savesKeepTheStoredFingerprint() {
        QFETCH(QString, fixture);
        QFETCH(bool, deleteTag);
        const fs::path file = Copy(fixture.toStdString(), fixture.toStdString());
        // Shared between the test and the editor, so the test can still query the store after the
        // editor's write.
        auto store = std::make_shared<TAFPStore>();
        std::string error;
        QVERIFY2(store->Open((work->path() / "store").string(), error), error.c_str());
        // Made-up fingerprint data: p1 runs 0 to 99 and p2 runs 100 down to 1, so a match with the
        // stored entry cannot happen by chance.
        RAFP afp;
        afp.typ = u'A';
        afp.loaded = true;
        for (int i = 0; i < 100; ++i) {
            afp.p1.push_back(static_cast<uint8_t>(i));
            afp.p2.push_back(static_cast<uint8_t>(100 - i));
        }
        // The identity before the write, under which the entry is first stored.
        const std::optional<RFileIdentity> before = FIO_fileidentity(file.string());
        QVERIFY(before);
        QVERIFY(store->Put(file.string(), *before, afp, std::nullopt));

        // Built here rather than through Open, so the store is attached before the load starts.
        editor = std::make_unique<TTageditor>();
        editor->SetFingerprintStore(store);
        editor->Open(Q(file));
        WaitForWork();
        if (deleteTag) {
            // The answer is queued before the click, because the confirmation box appears during
            // the click.
            boxes->Answer(TMsgAnswer::Yes);
            editor->btnloescheadvancedtag->click();
            WaitForWork();
            // An empty version means mutagen found no ID3v2 header any more.
            QCOMPARE(Read(file).id3version, QString());
        } else {
            SetExt(TTagField::Title, "Neuer Titel");
            Save();
            QCOMPARE(Read(file).title, QString("Neuer Titel"));
        }
        const std::optional<RFileIdentity> after = FIO_fileidentity(file.string());
        // The write must change the identity; otherwise finding the entry would prove nothing
        // about it being moved.
        QVERIFY(after && !(*after == *before));
        // Looked up under the new identity only.
        const std::optional<RAFPStoreEntry> found = store->Find(file.string(), *after);
        QVERIFY(found);
        QCOMPARE(found->afp.p1, afp.p1);
        QCOMPARE(found->afp.p2, afp.p2);
    }

    // "Ok" without a change and a typed character with "Abbruch" write nothing and report
    // nothing (what was cancelled is no vote); a typed character with "Ok" is a save. Driven
    // through the modal window.
    void reportsChangesOfTheModalWindow_data() {
        // Whether a character is typed, which button is pressed, and the outcome anzeigen must
        // return.
        QTest::addColumn<bool>("type");
        QTest::addColumn<QString>("button");
        QTest::addColumn<TTagEditorOutcome>("outcome");
        QTest::newRow("ok untouched") << false << "Ok" << TTagEditorOutcome::Unchanged;
        QTest::newRow("typed, cancelled") << true << "Abbruch" << TTagEditorOutcome::Unchanged;
        QTest::newRow("typed, saved") << true << "Ok" << TTagEditorOutcome::TagsSaved;
    }

    // Runs the window through anzeigen, which blocks until the window closes, and drives it from a
    // timer.
    void reportsChangesOfTheModalWindow() {
        QFETCH(bool, type);
        QFETCH(QString, button);
        QFETCH(TTagEditorOutcome, outcome);
        const fs::path file = Copy("v23.mp3", "song.mp3");
        const auto before = ReadFileBytes(file);
        // On the stack, so the window, the driver and the lambda's captures share one lifetime.
        TTageditor window;
        QTimer driver;
        connect(&driver, &QTimer::timeout, [&] {
            // Waits until the window is shown and its load is done; before that the fields are
            // empty.
            if (!window.isVisible() || window.Working())
                return;
            // Stopped first, so the driver acts once.
            driver.stop();
            if (type)
                window.Fields().SetValue(
                    TTagField::Title, TTagFieldModel::ExtendedColumn,
                    window.Fields().Value(TTagField::Title, TTagFieldModel::ExtendedColumn) + "x");
            // The buttons are found by object names equal to their captions.
            window.findChild<QPushButton*>(button)->click();
        });
        driver.start(10);
        QCOMPARE(window.anzeigen(Q(file)), outcome);
        QVERIFY(!window.isVisible());
        // The file changes exactly when the outcome reports a save.
        QCOMPARE(ReadFileBytes(file) == before, outcome == TTagEditorOutcome::Unchanged);
        // After anzeigen returns, the window forgets the file and its scrolling label shows "--".
        QCOMPARE(window.CurrentFile(), QString()); // cleared again
        QCOMPARE(window.scrollname->text(), QString("--"));
    }

    // A disk that fills up while the extended tag is written: the error with " (advanced tag)",
    // the window stays modified, the file byte for byte as it was.
    void failedSaveLeavesTheFile() {
        // Makes a save fail part-way by capping the process's file size, then checks the warning
        // and the window state.
        const fs::path file = Copy("v23.mp3", "song.mp3");
        // once through our writers, so that the ID3v1 tag is written back unchanged
        Open(file);
        // Marks the window as changed with no edit, so the first save rewrites both tags through
        // the editor's writers.
        editor->globchange();
        Save();
        Open(file);
        // A 200000-character comment makes the extended tag far larger than the 1000 bytes of room
        // left below.
        SetExt(TTagField::Comment, QString(200000, 'k'));
        // The size after the first save, which is the base for the limit.
        const auto size = static_cast<rlim_t>(fs::file_size(file));
        // Runs the lambda while writes past size + 1000 bytes fail. The last argument is the start
        // of the error text expected.
        const TFaultOutcome outcome = ReplaceUnderFileSizeLimit(
            size + 1000, file,
            [&](const std::string&, std::string& error) {
                // The save runs while the limit is in force.
                Save();
                const auto shown = boxes->shown();
                // Exactly one warning, the window still changed and not closed; anything else is
                // reported as "unexpected window state".
                if (shown.size() != 1 || shown[0].kind != TMsgKind::Warning ||
                    !editor->Modified() || editor->ModalResult() != 0) {
                    error = "unexpected window state";
                    return true;
                }
                // Passes the box text back for the helper to compare with the expected prefix.
                error = shown[0].text;
                return false;
            },
            "Es ist ein Fehler beim Speichern aufgetreten (advanced tag)\n\r(");
        QCOMPARE(outcome, TFaultOutcome::FailedCleanly);
    }

    // A failure of the ID3v1 write keeps the extended tag from being written.
    void failedSimpleSaveStopsTheWrite() {
        // plain.mp3 has no ID3v1 tag, so writing one appends 128 bytes, which the limit of exactly
        // the current size refuses.
        const fs::path file = Copy("plain.mp3", "plain.mp3");
        Open(file);
        // Both columns get an edit, so the save has both tags to write.
        SetV1(TTagField::Title, "Titel");
        SetExt(TTagField::Title, "Titel");
        const TFaultOutcome outcome = ReplaceUnderFileSizeLimit(
            static_cast<rlim_t>(fs::file_size(file)), file,
            [&](const std::string&, std::string& error) {
                Save();
                const auto shown = boxes->shown();
                // With no box shown, the error stays empty and the lambda returns true.
                error = shown.empty() ? std::string() : shown.back().text;
                return shown.empty();
            },
            "Es ist ein Fehler beim Speichern aufgetreten (simple tag)");
        QCOMPARE(outcome, TFaultOutcome::FailedCleanly);
    }

    // Each row names a tool button, the path of the copy that decides what the tool takes, and the
    // cells expected afterwards as "ext:" or "v1:" followed by field=value.
    void tools_data() {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("path");     // where the file lies, below the test directory
        QTest::addColumn<QStringList>("want"); // control=value, read after the tool
        QTest::newRow("artist and title from the name")
            << "btnDateinameZuTagAdvanced"
            << "Musik/Some Band - Best Song.mp3"
            << QStringList{"ext:Artist=Some Band", "ext:Title=Best Song"};
        // A name without " - " becomes the title and leaves the artist empty.
        QTest::newRow("title only")
            << "btnDateinameZuTagSimple"
            << "Musik/Track01.mp3" << QStringList{"v1:Artist=", "v1:Title=Track01"};
        QTest::newRow("further dashes dropped")
            << "btnDateinameZuTagAdvanced"
            << "Musik/A - B-C.mp3" << QStringList{"ext:Artist=A", "ext:Title=BC"};
        QTest::newRow("a name without title part is all title")
            << "btnDateinameZuTagSimple"
            << "Musik/Nur Band - .mp3" << QStringList{"v1:Artist=", "v1:Title=Nur Band"};
        // The fixture's artist and title trade places in the extended tag.
        QTest::newRow("swap") << "btntauschenadvanced"
                              << "x.mp3"
                              << QStringList{"ext:Artist=Schrei nach Liebe", "ext:Title=Die Ärzte"};
        // The test first sets the ID3v1 artist to "Die Arzte", which becomes the ID3v1 title after
        // the swap.
        QTest::newRow("swap simple")
            << "btntauschentagsimple"
            << "x.mp3" << QStringList{"v1:Artist=Schrei nach Liebe", "v1:Title=Die Arzte"};
        // "CD 2" is taken as a disc folder, so the album comes from the folder above it.
        QTest::newRow("album of a disc folder")
            << "btnAlbzuTagadvanced"
            << "Album Name/CD 2/x.mp3" << QStringList{"ext:Album=Album Name"};
        QTest::newRow("album of the folder")
            << "btnAlbzuTagsimple"
            << "Album Name/x.mp3" << QStringList{"v1:Album=Album Name"};
        QTest::newRow("album: Discography counts as a disc")
            << "btnAlbzuTagadvanced"
            << "Band/Discography/x.mp3" << QStringList{"ext:Album=Band"};
        // The expected ID3v1 comment is only the first line of the two-line comment.
        QTest::newRow("copy to the ID3v1 tag, long texts whole")
            << "ID3v2ID3v1"
            << "x.mp3"
            << QStringList{"v1:Title=Schrei nach Liebe", "v1:Track=3/12",
                           "v1:Album=Die Bestie in Menschengestalt", "v1:Genre=Punk",
                           "v1:Comment=Zeile eins"};
        // The test first sets the ID3v1 artist and comment. The extended track becomes "3", the
        // number the ID3v1 tag holds in place of "3/12".
        QTest::newRow("copy to the extended tag")
            << "ID3v1ID3v2"
            << "x.mp3"
            << QStringList{"ext:Artist=Die Arzte", "ext:Comment=Zeile eins", "ext:Genre=Punk",
                           "ext:Track=3"};
    }

    // Applies one tool to a copy of v23.mp3 placed where the row's path says, then compares the
    // cells named in want.
    void tools() {
        QFETCH(QString, tool);
        QFETCH(QString, path);
        QFETCH(QStringList, want);
        // The path's folders and file name are what the name and album tools read.
        const fs::path file = Copy("v23.mp3", path.toStdString());
        Open(file);
        QVERIFY(!editor->Modified());
        if (tool == "btntauschentagsimple")
            SetV1(TTagField::Artist, "Die Arzte");
        if (tool == "ID3v1ID3v2") {
            SetV1(TTagField::Artist, "Die Arzte");
            SetV1(TTagField::Comment, "Zeile eins");
        }
        // Shows the ID3v1 page for tools whose name contains "simple" in any case and for
        // ID3v1ID3v2; all other tools get the extended page.
        editor->PageControl_Tageditor->setCurrentWidget(
            tool.contains("simple", Qt::CaseInsensitive) || tool == "ID3v1ID3v2"
                ? editor->Tab_TagAbwaertskompatibel
                : editor->Tab_Tag);
        // Found by object name, which is the row's tool string.
        auto* button = editor->findChild<QAbstractButton*>(tool);
        QVERIFY(button);
        QVERIFY(button->isEnabled());
        // taken from the name by the default pattern, confirmed as it is offered
        if (tool.startsWith("btnDateinameZuTag"))
            WithPatternDialog([](TPatternDialog& dialog) { dialog.accept(); });
        button->click();
        // Each pair such as "ext:Title=Best Song" splits at its first "=", so the value keeps any
        // later "=".
        for (const QString& pair : want) {
            const QString cell = pair.section('=', 0, 0); // ext:Title or v1:Title
            const QString value = pair.section('=', 1);
            // The part after ":" names the field, for example "Title".
            const TTagField field = FieldCalled(cell.section(':', 1));
            QCOMPARE(cell.startsWith("ext:") ? Ext(field) : V1(field), value);
        }
        // the album tool too, through the change of its field
        QVERIFY(editor->Modified());
        // No tool may show a box on these inputs.
        QVERIFY(boxes->shown().empty());
    }

    // Checks the text helpers without a window.
    void textRules() {
        // 59.4 s gives "00:59".
        QCOMPARE(PlayingTimeText(59.4), QString("00:59"));
        // 3725.4 s is 62 min 5.4 s, and the minutes count past 60 instead of turning into hours.
        QCOMPARE(PlayingTimeText(3725.4), QString("62:05"));
        QCOMPARE(PlayingTimeText(2.5), QString("00:02")); // halves to the even number
        // A file directly under the root has no folder to take an album from.
        QCOMPARE(AlbumFromFolder("/x.mp3"), QString());
        // "Disc 2" is skipped, so the album is the folder above it.
        QCOMPARE(AlbumFromFolder("/m/Album/Disc 2/x.mp3"), QString("Album"));
        // the rename's default pattern names files as the editor did before it took patterns
        const TNamingPattern renaming(kTagEditorRenamePatternDefault);
        // In the title the slash and the colon each become a space and the question mark is
        // dropped, which leaves two spaces after "DC".
        QCOMPARE(NameByPattern(renaming, {"Band", "", "", "AC/DC: Live?", "", "mp3", "x"}),
                 QString("Band - AC DC  Live.mp3"));
        // With no artist, " - " is left out, and the spaces and dots around the title are trimmed.
        QCOMPARE(NameByPattern(renaming, {"", "", "", " .Titel. ", "", "mp3", "x"}),
                 QString("Titel.mp3"));
        // With every text empty, no name is produced.
        QCOMPARE(NameByPattern(renaming, {"", "", "", "", "", "mp3", "x"}), QString());
        QCOMPARE(TagEditorGenres().size(), 149);
        QCOMPARE(FileTypeText("/m/film.mp4"), QString(".MP4 (Audio) (Video)"));
        // The control characters and the tab are dropped and the outer spaces trimmed; with the
        // flag true, CR LF stays.
        QCOMPARE(CleanForDisplay(QString("\x01 a\tb\r\nc \x02"), true), QString("ab\r\nc"));
    }

    // A genre the ID3v1 table spells otherwise shows the empty entry and saves as none.
    void variantGenreOfTheId3v1Tag() {
        const fs::path file = Copy("plain.mp3", "plain.mp3");
        TSimpleTag simple;
        simple.setTitle("T");
        // This spelling is not among the editor's genres, so the cell shows empty.
        simple.setgenre("Psychadelic");
        QVERIFY(simple.savetofile(file.string()));
        Open(file);
        QCOMPARE(V1(TTagField::Genre), QString());
        // The list's spelling has no number in the ID3v1 table, so the saved tag carries no genre.
        SetV1(TTagField::Genre, "Psychedelic");
        Save();
        TSimpleTag again;
        QVERIFY(again.loadfromfile(file.string()));
        QCOMPARE(again.genre(), std::string());
    }

    // "Ändern" proposes the name the remembered pattern (here the default) gives from the tags
    // shown; the user may type another one before confirming.
    void renames_data() {
        // What is typed over the proposal, whether the dialog is confirmed, the file name
        // afterwards, and whether a rename warning appears.
        QTest::addColumn<QString>("typed"); // the name typed over the proposal, if any
        QTest::addColumn<bool>("confirmed");
        QTest::addColumn<QString>("result"); // the file's name afterwards
        QTest::addColumn<bool>("warned");
        QTest::newRow("from the tag") << "" << true << "Band - AC DC  Live.mp3" << false;
        QTest::newRow("typed name") << "Neu.mp3" << true << "Neu.mp3" << false;
        QTest::newRow("same name") << "song.mp3" << true << "song.mp3" << false;
        // A colon is refused with a warning, and the file keeps its name.
        QTest::newRow("colon") << "a:b.mp3" << true << "song.mp3" << true;
        // A name reaching into another folder is refused.
        QTest::newRow("other folder") << "../song.mp3" << true << "song.mp3" << true;
        // other.mp3 exists beside the file, so the rename is refused and that file is kept.
        QTest::newRow("existing file kept") << "other.mp3" << true << "song.mp3" << true;
        // A cancelled dialog renames nothing and warns about nothing.
        QTest::newRow("cancelled") << "" << false << "song.mp3" << false;
    }

    // Renames the copy through the pattern dialog and checks the proposed name, the result and the
    // file the editor keeps.
    void renames() {
        QFETCH(QString, typed);
        QFETCH(bool, confirmed);
        QFETCH(QString, result);
        QFETCH(bool, warned);
        const fs::path file = Copy("v23.mp3", "album/song.mp3");
        // A second file in the same folder, whose name is taken by the "existing file kept" row.
        const fs::path other = Copy("plain.mp3", "album/other.mp3");
        const auto otherBytes = ReadFileBytes(other);
        Open(file);
        // The title with slash, colon and question mark, together with the artist, gives the
        // proposal "Band - AC DC  Live.mp3".
        SetExt(TTagField::Title, "AC/DC: Live?");
        SetExt(TTagField::Artist, "Band");
        QString proposed;
        // Registered before the click, which blocks in the dialog.
        WithPatternDialog([&](TPatternDialog& dialog) {
            proposed = dialog.edtName->text();
            if (!typed.isEmpty())
                dialog.edtName->setText(typed);
            confirmed ? dialog.accept() : dialog.reject();
        });
        // "Ändern" opens the pattern dialog for renaming.
        editor->aendern->click();
        WaitForWork();
        QCOMPARE(proposed, QString("Band - AC DC  Live.mp3"));
        const fs::path now = file.parent_path() / result.toStdString();
        QVERIFY(fs::exists(now));
        // Current file, last file and tooltip all follow a rename, or stay on song.mp3 when none
        // happens.
        QCOMPARE(editor->CurrentFile(), Q(now));
        QCOMPARE(editor->LastFile(), Q(now));
        QCOMPARE(editor->scrollname->toolTip(), Q(now));
        // Modified because of the two edits above, not because of the rename.
        QVERIFY(editor->Modified());
        // Exactly one box for a refused rename, none otherwise.
        QCOMPARE(boxes->shown().size(), size_t(warned ? 1 : 0));
        if (warned)
            QVERIFY2(QString::fromStdString(boxes->shown().back().text)
                         .startsWith("Fehler beim Umbenennen der Datei"),
                     qPrintable(BoxTexts().join(" | ")));
        QVERIFY(ReadFileBytes(other) == otherBytes);
        // saving afterwards writes into the renamed file
        Save();
        // The save goes to whatever name the file has now.
        QCOMPARE(Read(now).title, QString("AC/DC: Live?"));
    }

    // Deletes either the extended tag or the ID3v1 tag.
    void deletesATagAtOnce_data() {
        QTest::addColumn<bool>("advanced");
        QTest::newRow("extended") << true;
        QTest::newRow("ID3v1") << false;
    }

    // A confirmed deletion writes the file at once, without waiting for "Ok".
    void deletesATagAtOnce() {
        QFETCH(bool, advanced);
        const fs::path file = Copy("v23.mp3", "song.mp3");
        Open(file);
        // "No" leaves everything
        boxes->Answer(TMsgAnswer::No);
        (advanced ? editor->btnloescheadvancedtag : editor->btnloeschesimpletag)->click();
        // Answering "No" changes neither the window nor the file.
        QVERIFY(!editor->Modified());
        boxes->Answer(TMsgAnswer::Yes);
        (advanced ? editor->btnloescheadvancedtag : editor->btnloeschesimpletag)->click();
        WaitForWork();
        // The confirmation text, read from the last box shown.
        QCOMPARE(boxes->shown().back().text,
                 std::string("Tag vollständig löschen? (wird sofort ausgeführt)"));
        // After the deletion the window counts as changed.
        QVERIFY(editor->Modified());
        const TRead read = Read(file);
        // Deleting the extended tag leaves the ID3v1 tag, and hides the tag and cover pages.
        if (advanced) {
            QCOMPARE(read.id3version, QString());
            QCOMPARE(read.v1title, QString("Schrei nach Liebe"));
            QVERIFY(!PageVisible(editor->Tab_Tag));
            QVERIFY(!PageVisible(editor->Tab_Cover));
        } else {
            // Deleting the ID3v1 tag leaves the ID3v2 title.
            QCOMPARE(read.title, QString("Schrei nach Liebe"));
            QCOMPARE(read.v1title, QString());
            QVERIFY(!PageVisible(editor->Tab_TagAbwaertskompatibel));
        }
    }

    // "Löschen" on the ID3v1 page of files as lame writes them: one without an ID3v1 tag keeps
    // every byte, one with loses exactly the tag's 128 bytes; "Ok" afterwards adds none again.
    void deletingTheID3v1TagTakesOnlyItsBytes_data() {
        // plain.mp3 has no ID3v1 tag and v1only.mp3 has only one, so they lose 0 and 128 bytes.
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<int>("removed"); // bytes the file loses
        QTest::newRow("without ID3v1") << "plain.mp3" << 0;
        QTest::newRow("with ID3v1") << "v1only.mp3" << 128;
    }

    // Compares the file byte for byte with its copied bytes minus the ID3v1 block.
    void deletingTheID3v1TagTakesOnlyItsBytes() {
        QFETCH(QString, fixture);
        QFETCH(int, removed);
        const fs::path file = Copy(fixture.toStdString(), "song.mp3");
        const std::vector<uint8_t> original = ReadFileBytes(file);
        // The three bytes at the start of the last 128 are "TAG" where an ID3v1 tag is present.
        const std::string lastBlockStart(original.end() - 128, original.end() - 125);
        // Makes sure the fixture matches the row before the bytes expected after deletion are
        // derived from it.
        QCOMPARE(lastBlockStart == "TAG", removed == 128);
        // The copied bytes with the last removed bytes cut off.
        const std::vector<uint8_t> audio(original.begin(), original.end() - removed);
        Open(file);
        boxes->Answer(TMsgAnswer::Yes);
        editor->btnloeschesimpletag->click();
        WaitForWork();
        // The deletion must leave exactly those bytes.
        QVERIFY(ReadFileBytes(file) == audio);

        // The extended tag is written in front; the file still ends with its audio.
        Save();
        const std::vector<uint8_t> saved = ReadFileBytes(file);
        // 8192 bytes of audio are compared; 4 s at 128 kbit/s is about 64000 bytes, so the audio
        // is long enough.
        const std::ptrdiff_t tail = 8192;
        // The save may only add bytes, and they go in front.
        QVERIFY(saved.size() >= audio.size());
        QVERIFY(std::equal(audio.end() - tail, audio.end(), saved.end() - tail));
        // The save must not write an ID3v1 tag back.
        QCOMPARE(Read(file).v1title, QString());
    }

    // Drives the groups grid: loading, duplicates, removal, reuse of an emptied row, asking for a
    // new group, and saving.
    void groups() {
        const fs::path file = Copy("v23.mp3", "song.mp3");
        {
            TAdvancedTag tag;
            QVERIFY(tag.loadfromfile(file.string(), true));
            // The blank middle part is dropped on load, so the grid shows two rows.
            tag.setv_groups("Rock/ /Party");
            QVERIFY(tag.savetofile(file.string(), {}, true));
        }
        Open(file);
        QTableWidget* grid = editor->mp3gruppen;
        QCOMPARE(grid->rowCount(), 2);
        // The second column of each loaded row shows "[D]".
        QCOMPARE(grid->item(0, 0)->text() + grid->item(0, 1)->text(), QString("Rock[D]"));
        QCOMPARE(grid->item(1, 0)->text() + grid->item(1, 1)->text(), QString("Party[D]"));
        QVERIFY(!editor->Modified());

        // already there, whatever the case
        editor->mp3gruppenwahl->setCurrentText("rock");
        editor->gr_hinzf->click();
        QCOMPARE(boxes->shown().back().text, std::string("Diese Gruppe ist bereits zugeordnet!"));
        QVERIFY(!editor->Modified());

        // removing needs a selected row
        grid->clearSelection();
        editor->gr_entf->click();
        QCOMPARE(boxes->shown().back().text,
                 std::string(
                     "Bitte zuerst die Gruppe wählen, aus der diese Datei entfernt werden soll!"));
        grid->selectRow(0);
        // The Delete key empties row 0's text but keeps the row.
        QTest::keyClick(grid, Qt::Key_Delete);
        QCOMPARE(grid->item(0, 0)->text(), QString());
        QVERIFY(editor->Modified());

        // an emptied row is reused; Enter in the drop-down adds
        editor->mp3gruppenwahl->setCurrentText("  Jazz ");
        QTest::keyClick(editor->mp3gruppenwahl->lineEdit(), Qt::Key_Return);
        QCOMPARE(grid->rowCount(), 2);
        QCOMPARE(grid->item(0, 0)->text(), QString("Jazz"));
        // A group added here has an empty second column.
        QCOMPARE(grid->item(0, 1)->text(), QString());

        // an empty name asks for a new group
        editor->mp3gruppenwahl->setCurrentText("");
        boxes->Answer(TMsgAnswer::Yes);
        dialogs->Answer(" Blues ");
        editor->gr_hinzf->click();
        QCOMPARE(grid->rowCount(), 3);
        QCOMPARE(grid->item(2, 0)->text(), QString("Blues"));
        // The rows joined with "/" in grid order.
        QCOMPARE(editor->GroupsForSaving(), QString("Jazz/Party/Blues"));

        Save();
        TAdvancedTag again;
        QVERIFY(again.loadfromfile(file.string(), false));
        QCOMPARE(again.v_groups(), std::string("Jazz/Party/Blues"));
    }

    // Switches the rating on, saves 5, then switches it off and saves 0.
    void rating() {
        const fs::path file = Copy("v23.mp3", "song.mp3");
        Open(file);
        // The fixture has no rating, so the checkbox starts unchecked and the slider locked.
        QVERIFY(!editor->cb_wertungeinaus->isChecked());
        QVERIFY(!editor->trwertung->isEnabled());
        editor->cb_wertungeinaus->click();
        QVERIFY(editor->trwertung->isEnabled());
        editor->trwertung->setValue(5);
        Save();
        Open(file);
        QVERIFY(editor->cb_wertungeinaus->isChecked());
        QCOMPARE(editor->trwertung->value(), 5);
        editor->cb_wertungeinaus->click();
        // Unchecking resets the slider to 1 and locks it.
        QCOMPARE(editor->trwertung->value(), 1);
        QVERIFY(!editor->trwertung->isEnabled());
        Save();
        TAdvancedTag again;
        QVERIFY(again.loadfromfile(file.string(), false));
        // With the rating switched off, the saved rating reads 0.
        QCOMPARE(again.v_rating(), 0);
    }

    // Adds, exports and deletes covers on a copy of v23.mp3 and checks what is saved.
    void covers() {
        const fs::path file = Copy("v23.mp3", "album/song.mp3");
        Open(file);
        // The JPEG front cover from make.py.
        QCOMPARE(editor->cbxCover->count(), 1);

        // a cancelled type dialog adds nothing but marks the window
        dialogs->Answer(Q(Fixture("cover.png")));
        // Closing the type dialog is a cancel.
        WithCoverDialog([](TTagEditorCoverDlg& dialog) { dialog.close(); });
        editor->btnCoverhinzufuegen->click();
        QCOMPARE(editor->cbxCover->count(), 1);
        QVERIFY(editor->Modified());

        // a picture file that cannot be read
        dialogs->Answer(Q(work->path() / "missing.png"));
        WithCoverDialog([](TTagEditorCoverDlg& dialog) { dialog.btnOk->click(); });
        editor->btnCoverhinzufuegen->click();
        QCOMPARE(boxes->shown().back().text,
                 std::string("Fehler beim Laden des Covers, bitte wählen Sie eine andere Datei "
                             "bzw. einen anderen Dateityp"));
        QCOMPARE(editor->cbxCover->count(), 1);

        // a back cover, selected and shown after adding
        dialogs->Answer(Q(Fixture("cover.png")));
        // Picture type index 4 is shown as "Cover (back)".
        WithCoverDialog([](TTagEditorCoverDlg& dialog) {
            QCOMPARE(dialog.cbxPictureType->currentText(), QString("Cover (front)"));
            // The type list holds 21 entries.
            QCOMPARE(dialog.cbxPictureType->count(), 21);
            dialog.cbxPictureType->setCurrentIndex(4);
            dialog.btnOk->click();
        });
        editor->btnCoverhinzufuegen->click();
        QCOMPARE(editor->cbxCover->count(), 2);
        QCOMPARE(editor->cbxCover->currentText(), QString("Cover (back)"));
        // The shown picture is the PNG, as one pixel of the same colour proves.
        QCOMPARE(editor->ShownCover().pixelColor(5, 5),
                 QImage(Q(Fixture("cover.png"))).pixelColor(5, 5));

        // export of the front cover (a JPEG): proposed beside the file, over an existing file
        // only when confirmed
        editor->cbxCover->setCurrentIndex(0);
        const fs::path exported = file.parent_path() / "song_Cover.jpg";
        // Placeholder text in the target, so an overwrite can be detected.
        WriteFileText(exported, "keep");
        dialogs->Answer(Q(exported));
        // "No" to the overwrite question leaves the placeholder in place.
        boxes->Answer(TMsgAnswer::No);
        editor->btnCoverspeichernunter->click();
        QCOMPARE(ReadFileText(exported), std::string("keep"));
        QCOMPARE(boxes->shown().back().text,
                 std::string("Datei existiert bereits, überschreiben?"));
        dialogs->Answer(Q(exported));
        boxes->Answer(TMsgAnswer::Yes);
        editor->btnCoverspeichernunter->click();
        QImage written(Q(exported));
        // The written file is the 64x48 cover.
        QCOMPARE(written.size(), QSize(64, 48));

        Save();
        // Front and back cover are both saved.
        QCOMPARE(Read(file).pictures, 2);

        Open(file);
        // Deletes all covers in the window; the file changes only at the next save.
        editor->btnCoverAlleLoeschen->click();
        QCOMPARE(editor->cbxCover->count(), 0);
        QVERIFY(editor->ShownCover().isNull());
        Save();
        QCOMPARE(Read(file).pictures, 0);
    }

    // Scans the CRC-protected MP3 in full and checks that the scan keeps an unsaved rating.
    void fullHeaderScan() {
        const fs::path file = Copy("crc.mp3", "crc.mp3");
        Open(file);
        // lame -p set the CRC flag.
        QCOMPARE(editor->HI_CRC->text(), QString("Ja"));
        // Rating set before the scan, to show that the scan leaves the slider alone.
        editor->cb_wertungeinaus->click();
        editor->trwertung->setValue(3);
        editor->dateiscannen->click();
        WaitForWork();
        // After a full scan the frame label counts the frames read.
        QVERIFY2(editor->HI_frameinf->text().endsWith(" Frames gelesen"),
                 qPrintable(editor->HI_frameinf->text()));
        QVERIFY2(editor->HI_Bitrate->text().endsWith(" (Scan)"),
                 qPrintable(editor->HI_Bitrate->text()));
        QCOMPARE(editor->trwertung->value(), 3);
        // The window is enabled again once the scan ends.
        QVERIFY(editor->isEnabled());
    }

    // Play, properties, copying the path and showing a further tag; none of these changes the tag.
    void fileActions() {
        const fs::path file = Copy("v23.mp3", "album/song.mp3");
        Open(file);
        // Playing opens the file, and the properties button opens its folder; the scripted dialogs
        // record both URLs in order.
        editor->abspielen->click();
        editor->B_dateieigenschaften->click();
        QCOMPARE(dialogs->opened, (QList<QUrl>{QUrl::fromLocalFile(Q(file)),
                                               QUrl::fromLocalFile(Q(file.parent_path()))}));
        // From now on opening fails, so playing shows one box.
        dialogs->openSucceeds = false;
        editor->abspielen->click();
        QCOMPARE(boxes->shown().size(), size_t(1));
        // The first action of the file name's menu copies the full path.
        editor->PopupMenu_Dateiname->actions().first()->trigger();
        QCOMPARE(QApplication::clipboard()->text(), Q(file));
        editor->lbmoretags->setCurrentRow(0);
        // A double click shows the selected row's text in a box.
        editor->lbmoretagsDblClick();
        QCOMPARE(QString::fromStdString(boxes->shown().back().text),
                 editor->lbmoretags->item(0)->text());
        QVERIFY(!editor->Modified());
    }

    // Typing stops at a field's limit; a longer text from the file stays whole.
    void typingLimits() {
        // Typing stops at a field's limit, while a longer text loaded from the file stays whole.
        const fs::path file = Copy("v23.mp3", "song.mp3");
        Open(file);
        // the cells' editors as the view makes them, through the delegate
        TTagFieldDelegate delegate;
        // Parent of the editors the delegate creates.
        QWidget parent;
        // Creates the cell's line edit through the delegate and fills it with the model's value,
        // as a view would.
        const auto editorOf = [&](TTagField field, TTagFieldModel::Column column) {
            const QModelIndex index = Fields().index(Fields().RowOf(field), column);
            auto* edit = qobject_cast<QLineEdit*>(
                delegate.createEditor(&parent, QStyleOptionViewItem(), index));
            delegate.setEditorData(edit, index);
            return std::pair{edit, index};
        };
        auto [year, yearIndex] = editorOf(TTagField::Year, TTagFieldModel::SimpleColumn);
        QVERIFY(year);
        year->clear();
        // Typing six digits into the ID3v1 year leaves the first four.
        QTest::keyClicks(year, "199912");
        delegate.setModelData(year, &Fields(), yearIndex);
        QCOMPARE(V1(TTagField::Year), QString("1999"));
        auto [track, trackIndex] = editorOf(TTagField::Track, TTagFieldModel::ExtendedColumn);
        // The file's "3/12" arrives whole.
        QCOMPARE(track->text(), QString("3/12"));
        QTest::keyClick(track, Qt::Key_End);
        QTest::keyClick(track, Qt::Key_Backspace);
        QCOMPARE(track->text(), QString("3/1"));
        // After the backspace the text is still over the limit, so the typed "9" is refused.
        QTest::keyClicks(track, "9");
        QCOMPARE(track->text(), QString("3/1"));
        // Writes the shortened value back through the delegate.
        delegate.setModelData(track, &Fields(), trackIndex);
        QCOMPARE(Ext(TTagField::Track), QString("3/1"));
    }

    // A file the ID3v1 reader refuses ends the load with the reader's error; a file gone before
    // "Ok" keeps the window open and modified.
    void loadAndSaveErrors() {
        // 100 bytes of text, which the ID3v1 reader refuses.
        const fs::path tiny = work->path() / "tiny.mp3";
        WriteFileText(tiny, std::string(100, 'x'));
        Open(tiny);
        QCOMPARE(boxes->shown().size(), size_t(1));
        // The reader's error follows the fixed prefix.
        QVERIFY(QString::fromStdString(boxes->shown()[0].text)
                    .startsWith("Es ist ein Fehler beim Laden aufgetreten (simple tag)\n\r( "));
        // A failed load leaves the tag page hidden.
        QVERIFY(!PageVisible(editor->Tab_Tag));

        const fs::path file = Copy("v23.mp3", "song.mp3");
        Open(file);
        SetExt(TTagField::Title, "Neu");
        // The file disappears between the edit and the save.
        fs::remove(file);
        Save();
        QCOMPARE(boxes->shown().back().text,
                 std::string("interner Fehler: geladener Dateiname existiert nicht!"));
        QVERIFY(editor->Modified());
        QCOMPARE(editor->ModalResult(), 0);
        // The failed save does not create the file again.
        QVERIFY(!fs::exists(file));
    }

    // A path wider than its label scrolls one character every 250 ms.
    void longPathScrolls() {
        // A path of more than 140 characters, too wide for the label at the window's default
        // width.
        const fs::path file = Copy("v23.mp3", std::string(20, 'a') + "/" + std::string(120, 'b') +
                                                  "/Die Ärzte - Schrei nach Liebe.mp3");
        Open(file);
        // Shown, so the label has a real width to scroll within.
        editor->show();
        // Passes once the text starts two characters in, which takes two scroll steps.
        QTRY_VERIFY(editor->scrollname->text().startsWith(Q(file).mid(2)));
        // The end of the path is followed by the separator before the start comes round again.
        QVERIFY(editor->scrollname->text().contains(Q(file).right(10) + "     ***     "));
        // 3000 px is wide enough for the whole path.
        editor->resize(3000, editor->height());
        QTRY_COMPARE(editor->scrollname->text(), Q(file)); // fits now: still
    }

    // Sets and resets the language override from the editor's language menu.
    void languageMenu() {
        TFreshDataDirectory data;
        TMainform mainform;
        const fs::path file = Copy("v23.mp3", "song.mp3");
        Open(file);
        // Found by object name in the popup menu.
        editor->PopupMenuSprache->findChild<QAction*>("mnuEN")->trigger();
        QCOMPARE(boxes->shown().back().text,
                 std::string("Sprache EN wurde eingestellt, bitte starten Sie die Anwendung neu, "
                             "damit die Änderung wirksam wird"));
        // The override stores the language code.
        QCOMPARE(ReadLanguageOverride(), QString("EN"));
        editor->PopupMenuSprache->findChild<QAction*>("mnuReset")->trigger();
        QCOMPARE(ReadLanguageOverride(), QString());
        // Choosing a language does not touch the tag.
        QVERIFY(!editor->Modified());
    }

    // Both tools with a pattern of the user's: a pattern with an error shows it with its position
    // and cannot be confirmed; the preview lists what changes before anything does; both patterns
    // are remembered; the rename is an action of the change journal that undo takes back.
    void patternsArePreviewedRememberedAndUndone() {
        // A fresh data directory, so the pattern settings start out unset.
        const TFreshDataDirectory data;
        fs::create_directories(work->path() / "journal");
        TChangeJournal journal((work->path() / "journal").string());
        // Static on TTageditor, so it is set before the editor exists and unset at the end of the
        // test.
        TTageditor::SetChangeJournal(&journal);
        // The path holds artist, album, track and title for the pattern to take.
        const fs::path file = Copy("v23.mp3", "Die Band/Das Album/07 - Ein Titel.mp3");
        // The bytes before any change, which undo must bring back.
        const std::vector<uint8_t> original = ReadFileBytes(file);
        Open(file);

        QString error;
        bool confirmable = true;
        QStringList rows;
        QString shownMeanwhile;
        WithPatternDialog([&](TPatternDialog& dialog) {
            // The misspelled placeholder "%titel%" starts after 27 characters, at position 28
            // counting from one.
            dialog.cboPattern->setEditText("%artist%/%album%/%track% - %titel%");
            error = dialog.lblPatternError->text();
            // The OK button stays disabled while the pattern has an error.
            confirmable = dialog.buttons->button(QDialogButtonBox::Ok)->isEnabled();
            dialog.cboPattern->setEditText("%artist%/%album%/%track% - %title%");
            // The preview lists only fields whose value would change, each with its value now and
            // then.
            rows = PreviewRows(dialog);
            // Read while the dialog is open, to show that the preview changes nothing yet.
            shownMeanwhile = Ext(TTagField::Title);
            dialog.accept();
        });
        editor->btnDateinameZuTagAdvanced->click();
        QVERIFY2(error.contains("titel") && error.contains("28"), qPrintable(error));
        QVERIFY(!confirmable);
        QCOMPARE(rows, QStringList({"artist|Die Ärzte|Die Band",
                                    "album|Die Bestie in Menschengestalt|Das Album",
                                    "track|3/12|07", "title|Schrei nach Liebe|Ein Titel"}));
        QCOMPARE(shownMeanwhile, QString("Schrei nach Liebe"));
        QCOMPARE(Ext(TTagField::Artist), QString("Die Band"));
        QCOMPARE(Ext(TTagField::Album), QString("Das Album"));
        QCOMPARE(Ext(TTagField::Track), QString("07"));
        QCOMPARE(Ext(TTagField::Title), QString("Ein Titel"));
        // The accepted pattern is remembered.
        QCOMPARE(TagEditorFromNamePattern(), std::string("%artist%/%album%/%track% - %title%"));

        QString proposed;
        WithPatternDialog([&](TPatternDialog& dialog) {
            // The proposal holds only "07 Ein Titel.mp3", and the file stays in its folder.
            dialog.cboPattern->setEditText("%artist%/%track:2% %title%");
            proposed = dialog.edtName->text();
            dialog.accept();
        });
        editor->aendern->click();
        WaitForWork();
        QCOMPARE(proposed, QString("07 Ein Titel.mp3"));
        const fs::path renamed = file.parent_path() / "07 Ein Titel.mp3";
        QCOMPARE(editor->CurrentFile(), Q(renamed));
        QVERIFY(fs::exists(renamed) && !fs::exists(file));
        QCOMPARE(TagEditorRenamePattern(), std::string("%artist%/%track:2% %title%"));
        QVERIFY2(boxes->shown().empty(), qPrintable(BoxTexts().join(" | ")));

        // The rename's journal action; 0 would mean none was recorded.
        const std::int64_t action = journal.LastUndoable();
        QVERIFY(action != 0);
        QCOMPARE(journal.Actions().front().kind, std::string("editor"));
        // Every file of the action must report itself restored, or the message gives the reason.
        for (const RUndoFile& undone : journal.Undo(action, false))
            QVERIFY2(undone.restored, undone.reason.c_str());
        // Undo puts the file back under its old name with its old bytes.
        QVERIFY(ReadFileBytes(file) == original);
        // The editor is dropped before the journal is unset.
        editor.reset();
        TTageditor::SetChangeJournal(nullptr);
    }

    // The model alone: a value the files share is shown, one that differs shows "<verschiedene>"
    // and stays out of the changes unless edited; a field a format cannot keep is not listed;
    // numbers keep to their range; the labels are the grid's German words.
    void fieldModelOfSeveralFiles() {
        // Builds the model's input by hand: an MP3 with an ID3v1 tag and a URL, and a FLAC that
        // shares only the title.
        RTagFieldFile mp3;
        // The model keeps the address of the format that MediaFormatOf returns.
        mp3.format = &MediaFormatOf("a.mp3");
        mp3.simpleTag = true;
        mp3.advanced.Title = "Gleich";
        mp3.advanced.Artist = "Eins";
        mp3.advanced.url = "http://a";
        mp3.simple.genre = "psychadelic"; // the ID3v1 table's spelling: no entry of the list
        RTagFieldFile flac;
        flac.format = &MediaFormatOf("b.flac");
        flac.advanced.Title = "Gleich";
        flac.advanced.Artist = "Zwei";

        TTagFieldModel model;
        // With the MP3 alone, the URL row is listed and the rating has no row.
        model.SetFiles({mp3});
        QVERIFY(model.RowOf(TTagField::Url) >= 0);
        QCOMPARE(model.Value(TTagField::Genre, TTagFieldModel::SimpleColumn), QString());
        QCOMPARE(model.RowOf(TTagField::Rating), -1); // the rating box shows it
        const int artistRow = model.RowOf(TTagField::Artist);
        // The header shows the field's German label.
        QCOMPARE(model.headerData(artistRow, Qt::Vertical).toString(), QString("Künstler"));
        QCOMPARE(model.headerData(model.RowOf(TTagField::Composer), Qt::Vertical).toString(),
                 QString("Komponist"));

        // With the FLAC added, fields that either format cannot keep disappear.
        model.SetFiles({mp3, flac});
        QCOMPARE(model.RowOf(TTagField::Url), -1);      // Vorbis comments have no URL field
        QCOMPARE(model.RowOf(TTagField::SynchPos), -1); // only ID3v2 keeps it
        const QModelIndex title = model.index(model.RowOf(TTagField::Title), 0);
        const QModelIndex artist = model.index(artistRow, 0);
        QCOMPARE(title.data().toString(), QString("Gleich"));
        QCOMPARE(artist.data().toString(), QString("<verschiedene>"));
        // For differing values the edit role is empty, so an edit starts from a blank cell.
        QCOMPARE(artist.data(Qt::EditRole).toString(), QString());
        QVERIFY(artist.data(TTagFieldModel::VariousRole).toBool());
        // ID3v1 only where every file has it
        QCOMPARE(model.flags(model.index(artistRow, TTagFieldModel::SimpleColumn)),
                 Qt::ItemFlags(Qt::NoItemFlags));
        QVERIFY(!model.setData(model.index(artistRow, TTagFieldModel::SimpleColumn), "x"));
        // Differing values that nobody edited produce no change.
        QVERIFY(model.Changes(TTagFieldModel::ExtendedColumn).empty());

        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QVERIFY(model.setData(title, "Gleich")); // the same value is no edit
        QCOMPARE(changed.count(), 0);
        const QModelIndex bpm = model.index(model.RowOf(TTagField::Bpm), 0);
        // A word, a negative number and 10000 are refused.
        for (const char* refused : {"schnell", "-1", "10000"})
            QVERIFY2(!model.setData(bpm, refused), refused);
        // Spaces and the leading zero go, leaving "120".
        QVERIFY(model.setData(bpm, " 0120 "));
        QVERIFY(model.setData(artist, "Neue Band"));
        QCOMPARE(artist.data().toString(), QString("Neue Band"));
        // The refused values and the unchanged title sent no signal; only the two accepted edits
        // did.
        QCOMPARE(changed.count(), 2);
        const std::vector<RTagFieldChange> changes = model.Changes(TTagFieldModel::ExtendedColumn);
        // Artist is listed before Bpm, although Bpm was edited first.
        QCOMPARE(changes.size(), std::size_t(2));
        QVERIFY(changes[0].field == TTagField::Artist && changes[0].value == "Neue Band");
        QVERIFY(changes[1].field == TTagField::Bpm && changes[1].value == "120");

        // A locked column refuses even a value that differs.
        model.SetLocked(TTagFieldModel::ExtendedColumn, true);
        QVERIFY(!model.setData(title, "Anders"));
    }

    // The editor on five files of five formats as encoders and taggers made them: the album they
    // share is shown, the titles that differ show "<verschiedene>" and stay as they are; the
    // artist typed is written to each file once, as one action of the change journal that one
    // undo takes back byte for byte.
    void editsSeveralFilesAtOnce() {
        // Edits five files of five formats as one, checks the shared and differing values, and
        // undoes the save in one step.
        std::vector<std::string> files;
        QStringList paths;
        for (const char* fixture : {"v23.mp3", "song.flac", "song.ogg", "song.m4a", "song.wma"}) {
            files.push_back(Copy(fixture, std::string("viele/") + fixture).string());
            paths << QString::fromStdString(files.back());
        }
        RTagEdits shared;
        shared.advanced = {{TTagField::Album, "Gemeinsames Album"}};
        // Gives all five files the same album first; the empty result is taken as success.
        QVERIFY(EditTagsOfFiles(files, shared, nullptr).empty());
        // The state with the shared album, which undo must restore.
        std::vector<std::vector<std::uint8_t>> before;
        std::vector<QString> titles;
        for (const std::string& file : files) {
            before.push_back(ReadFileBytes(file));
            titles.push_back(Read(file).title);
        }
        // the journal from here on: the album above is the files' state before
        const fs::path journalDirectory = work->path() / "journal";
        fs::create_directories(journalDirectory);
        TChangeJournal journal(journalDirectory.string());
        TTageditor::SetChangeJournal(&journal);
        // The deleter unsets the journal when the test leaves, even when a check returns early.
        const std::shared_ptr<void> unset(nullptr,
                                          [](void*) { TTageditor::SetChangeJournal(nullptr); });

        editor = std::make_unique<TTageditor>();
        // Opens the whole list at once.
        editor->Open(paths);
        WaitForWork();
        QVERIFY2(boxes->shown().empty(), qPrintable(BoxTexts().join(" | ")));
        QCOMPARE(editor->Files(), paths);
        QCOMPARE(Ext(TTagField::Album), QString("Gemeinsames Album"));
        const QModelIndex title = Fields().index(Fields().RowOf(TTagField::Title), 0);
        QCOMPARE(title.data().toString(), QString("<verschiedene>"));
        // The WMA, Ogg and FLAC files have no URL field.
        QCOMPARE(Fields().RowOf(TTagField::Url), -1);
        QVERIFY(PageVisible(editor->Tab_Tag));
        QVERIFY(!PageVisible(editor->Tab_TagAbwaertskompatibel)); // only the MP3 has one
        QVERIFY(!PageVisible(editor->Tab_Cover));
        // Renaming is disabled while several files are open.
        QVERIFY(!editor->aendern->isEnabled());
        QVERIFY(!editor->Modified());

        QVERIFY(SetExt(TTagField::Artist, "Neue Band"));
        QVERIFY(editor->Modified());
        Save();
        QVERIFY2(boxes->shown().empty(), qPrintable(BoxTexts().join(" | ")));
        QCOMPARE(editor->ModalResult(), 1);
        // Each file gets the new artist, while its own title and the shared album stay.
        for (std::size_t i = 0; i < files.size(); ++i) {
            const TRead read = Read(files[i]);
            QCOMPARE(read.artist, QString("Neue Band"));
            QCOMPARE(read.title, titles[i]);
            QCOMPARE(read.album, QString("Gemeinsames Album"));
        }
        const std::vector<RJournalAction> actions = journal.Actions();
        // One action for the whole save, counting five files.
        QCOMPARE(actions.size(), std::size_t(1));
        QCOMPARE(actions[0].kind, std::string("editor"));
        QCOMPARE(actions[0].files, std::int64_t(5));
        // Undo restores each file's bytes, checked file by file below.
        for (const RUndoFile& undone : journal.Undo(actions[0].id, false))
            QVERIFY2(undone.restored, undone.reason.c_str());
        for (std::size_t i = 0; i < files.size(); ++i)
            QVERIFY2(ReadFileBytes(files[i]) == before[i], files[i].c_str());
    }

    // A file that cannot be written (gone meanwhile) is reported by name and stays open with the
    // edit, to retry once the cause is fixed; the others are written.
    void severalFilesReportWhatFailed() {
        // Two files in different folders, so the box can name one path without the other.
        const fs::path good = Copy("v23.mp3", "a/good.mp3");
        const fs::path gone = Copy("song.flac", "b/gone.flac");
        editor = std::make_unique<TTageditor>();
        editor->Open(QStringList{Q(good), Q(gone)});
        WaitForWork();
        QVERIFY(SetExt(TTagField::Title, "Neuer Titel"));
        // Kept so the file can be put back for the second save.
        const auto bytes = ReadFileBytes(gone);
        fs::remove(gone);
        Save();
        // One warning that names only the file that failed.
        QCOMPARE(boxes->shown().size(), std::size_t(1));
        QCOMPARE(boxes->shown()[0].kind, TMsgKind::Warning);
        const QString box = QString::fromStdString(boxes->shown()[0].text);
        QVERIFY2(box.contains(Q(gone)) && !box.contains(Q(good)), qPrintable(box));
        QCOMPARE(Read(good).title, QString("Neuer Titel"));
        // Only the failed file remains open for a retry.
        QCOMPARE(editor->Files(), QStringList{Q(gone)});
        QCOMPARE(editor->ModalResult(), 0);
        QVERIFY(editor->Modified());
        // With the file back, the retry writes it and closes the window.
        WriteFileBytes(gone, bytes);
        Save();
        // Still the one box from before; the retry adds none.
        QCOMPARE(boxes->shown().size(), std::size_t(1));
        QCOMPARE(editor->ModalResult(), 1);
        QCOMPARE(Read(gone).title, QString("Neuer Titel"));
    }
};

// Creates the QApplication the widgets need and runs every private slot in declaration order.
QTEST_MAIN(TTageditorTest)
#include "tageditor_test.moc"
