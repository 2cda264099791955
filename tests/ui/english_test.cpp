// The desktop program in English. With "EN" chosen as the user chooses it (the stored language,
// then the translators installed as at start), every window, page, menu and box shows English
// texts, and each text fits its widget at the window's smallest size. With "DE" the German texts
// stand. Also the language rule itself and the start-up boxes' translation of engine texts.

#include "DI_Cacheupdate_Unit.h"
#include "DI_Execute_Unit.h"
#include "DI_Menue_Unit.h"
#include "DI_Startseite_Unit.h"
#include "DI_Verzeichniswahl_Unit.h"
#include "Subdirectory_unit.h"
#include "Tageditor_CoverDlg_unit.h"
#include "Tageditor_unit.h"
#include "ar_work_Unit.h"
#include "change_journal_unit.h"
#include "changehistory_unit.h"
#include "dateiwahl_simple_unit.h"
#include "duplicates_unit.h"
#include "duplicates_window_unit.h"
#include "execute_engine_unit.h"
#include "grid_test_support.h"
#include "konfig_Unit.h"
#include "language_unit.h"
#include "log_unit.h"
#include "mainunit.h"
#include "memoryinfo_unit.h"
#include "organise_unit.h"
#include "organise_window_unit.h"
#include "pattern_dialog_unit.h"
#include "productinfo_unit.h"
#include "qtbridge_unit.h"
#include "tag_field_model_unit.h"
#include "translate_unit.h"
#include "ui_test_support.h"
#include "webapi_unit.h"
#include "wizard_pages_unit.h"
#include "wizard_session_unit.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QTimer>
#include <QXmlStreamReader>
#include <QtTest>

#include <ctime>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
QString Q(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// Mnemonic marks are not part of what the user reads.
QString Readable(QString text) {
    // Drops every '&', including one that stands for a literal ampersand, so "Band & Co" is
    // checked as "Band  Co".
    return text.remove(QChar('&'));
}

// Letters, digits and '_' count as word characters; ContainsWord uses this for its boundary tests.
bool IsWordChar(QChar c) {
    return c.isLetterOrNumber() || c == '_';
}

// The German texts of the translation whose English differs. A text the user sees is German when
// one of its lines equals one of them, or when it holds a piece of one (split at the placeholders)
// of five or more characters as whole words that no English text has.
class TGermanTexts {
public:
    // Reads the translation file as XML, walking only start elements. A <translation> is paired
    // with the most recent <source> before it. The constructor throws if the file cannot be
    // opened; because GermanTexts builds this once, that exception reaches initTestCase.
    TGermanTexts() {
        QFile file(VEROCANTINE_TS_FILE);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot read " VEROCANTINE_TS_FILE);
        QXmlStreamReader xml(&file);
        QString source;
        std::vector<std::pair<QString, QString>> pairs;
        while (!xml.atEnd()) {
            if (!xml.readNextStartElement())
                continue;
            if (xml.name() == QLatin1String("source"))
                source = Readable(xml.readElementText());
            else if (xml.name() == QLatin1String("translation"))
                pairs.emplace_back(source, Readable(xml.readElementText()));
        }
        // Holds every trimmed translation. These are the texts that may legitimately appear in an
        // English window, so a German word that also occurs in one of them cannot prove a text
        // German.
        QStringList english;
        for (const auto& [german, translation] : pairs)
            english << translation.trimmed();
        // Splits a source at Qt-style %1, %2 … and printf-style %s and %d, so a piece never spans
        // a value filled in at run time.
        const QRegularExpression placeholder("%\\d+|%[sd]");
        for (const auto& [german, translation] : pairs) {
            // A source equal to its translation (such as "Genre"), or equal to some English
            // translation, is the same in both languages and cannot mark German.
            if (german.trimmed() == translation.trimmed() || english.contains(german.trimmed()))
                continue;
            whole << german.trimmed();
            // Example: "Datei %s existiert nicht!" gives "Datei" and "existiert nicht!". Each is
            // kept if it has at least five characters and no English translation holds it as whole
            // words.
            for (const QString& part : german.split(placeholder)) {
                const QString piece = part.trimmed();
                if (piece.size() >= 5 &&
                    !std::any_of(english.begin(), english.end(),
                                 [&](const QString& text) { return ContainsWord(text, piece); }))
                    pieces << piece;
            }
        }
        // Duplicates come from sources that share a fragment; removing them keeps the first
        // position of each.
        pieces.removeDuplicates();
    }

    // Why text is German; empty when it is not.
    QString Why(const QString& shown) const {
        // The checks run in a fixed order and the first hit decides the reason: a whole line
        // matches a German text, a German piece is held, an umlaut or ß appears, or a dotted date
        // appears.
        const QString text = Readable(shown);
        // Splits at any run of CR and LF, so one line of a multi-line message box can match a
        // whole German text on its own.
        for (const QString& line : text.split(QRegularExpression("[\r\n]+")))
            if (whole.contains(line.trimmed()))
                return "untranslated: " + line.trimmed();
        for (const QString& piece : pieces)
            if (ContainsWord(text, piece))
                return "holds German: " + piece;
        // Catches German words built at run time that appear nowhere in the translation file.
        static const QRegularExpression umlaut("[äöüÄÖÜß]");
        if (text.contains(umlaut))
            return "umlaut";
        // a date written day.month.year is German; an English window writes English dates
        static const QRegularExpression germanDate(
            "(?<![\\d.])\\d{1,2}\\.\\d{1,2}\\.\\d{4}(?![\\d.])");
        // "15.03.2024" and "1.2.2024" match, while "3/15/2024" and "2024-03-15" do not. The
        // lookarounds reject a match that sits inside a longer dotted number such as
        // "1.15.03.2024".
        if (text.contains(germanDate))
            return "German date";
        return {};
    }

private:
    // Tries every occurrence of word. Each side passes if it lies at the text's edge, if the
    // neighbour is not a word character, or if the word's own edge character is not a word
    // character. So "Datei" fails inside "Dateien" but passes in "Datei: a.mp3", and "nicht!" may
    // be followed by a letter.
    static bool ContainsWord(const QString& text, const QString& word) {
        for (qsizetype at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + 1)) {
            const qsizetype end = at + word.size();
            if ((at == 0 || !IsWordChar(text[at - 1]) || !IsWordChar(word[0])) &&
                (end == text.size() || !IsWordChar(text[end]) || !IsWordChar(word.back())))
                return true;
        }
        return false;
    }

    // Full trimmed German texts, compared exactly with each trimmed line of a shown text.
    QSet<QString> whole;
    // German fragments of five or more characters, looked up as whole words anywhere in a shown
    // text.
    QStringList pieces;
};

// The texts are parsed on the first call only and shared by all later calls. initTestCase makes
// that first call so that a parse failure shows up before any walk.
const TGermanTexts& GermanTexts() {
    static const TGermanTexts texts;
    return texts;
}

// What a walk through the windows saw: every text with where it stands, and the texts cut off.
class TWalk {
public:
    // Collects the texts of window and its children (shown or not: every state counts) and, at
    // the window's smallest size, the visible labels and buttons that do not fit.
    void Check(QWidget* window) {
        // expandedTo takes the larger value per dimension. For example, minimumSize 0×0 with a
        // hint of 420×300 gives 420×300. Only a top-level window is resized; a page inside the
        // main window keeps the size its parent gives it.
        const QSize smallest = window->minimumSize().expandedTo(window->minimumSizeHint());
        if (window->isWindow())
            window->resize(smallest);
        // Activating the layout places the children for the new size before their widths are
        // compared.
        if (window->layout())
            window->layout()->activate();
        window->grab(); // delivers the pending resize events of a window never shown
        // Delivers the layout and resize events posted by the steps above, so widget widths are
        // final when measured.
        QCoreApplication::processEvents();
        const QString name = window->metaObject()->className();
        // findChildren searches recursively and includes hidden widgets, so texts of inactive tabs
        // and hidden states are collected too. The window itself is prepended so its own title and
        // tool tip are checked.
        QList<QWidget*> widgets = window->findChildren<QWidget*>();
        widgets.prepend(window);
        for (QWidget* widget : widgets) {
            // The class of the window, then the class and object name of the widget; this is what
            // failure messages and the dump show.
            const QString where =
                name + "/" + widget->metaObject()->className() + " " + widget->objectName();
            if (widget->isWindow())
                Add(widget->windowTitle(), where + " title");
            Add(widget->toolTip(), where + " tool tip");
            // The branches are exclusive and run in order. QListWidget is tested before the
            // general QAbstractItemView branch, so a list widget reports its items but not its
            // header.
            if (auto* label = qobject_cast<QLabel*>(widget)) {
                // Rich text is reduced to plain text, so HTML tags neither count as words nor
                // enter the label's text.
                const QString text =
                    Qt::mightBeRichText(label->text())
                        ? QTextDocumentFragment::fromHtml(label->text()).toPlainText()
                        : label->text();
                Add(text, where);
                // paths are shortened or scrolled to fit by design
                if (!label->wordWrap() && !text.isEmpty() && !text.startsWith('/'))
                    Fits(widget, where, text);
            } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
                Add(button->text(), where);
                if (!button->text().isEmpty())
                    Fits(widget, where, button->text());
            } else if (auto* box = qobject_cast<QGroupBox*>(widget)) {
                Add(box->title(), where);
            } else if (auto* tabs = qobject_cast<QTabWidget*>(widget)) {
                for (int i = 0; i < tabs->count(); ++i)
                    Add(tabs->tabText(i), where + " tab");
            } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
                for (int i = 0; i < combo->count(); ++i)
                    Add(combo->itemText(i), where + " item");
            } else if (auto* list = qobject_cast<QListWidget*>(widget)) {
                for (int i = 0; i < list->count(); ++i)
                    Add(list->item(i)->text(), where + " item");
            } else if (auto* view = qobject_cast<QAbstractItemView*>(widget)) {
                // Only horizontal headers are read; a view without a model adds nothing.
                if (QAbstractItemModel* model = view->model())
                    for (int i = 0; i < model->columnCount(); ++i)
                        Add(model->headerData(i, Qt::Horizontal).toString(), where + " header");
            } else if (auto* memo = qobject_cast<QPlainTextEdit*>(widget)) {
                // Only read-only editors are read, because an editable one holds the user's data
                // rather than the program's texts.
                if (memo->isReadOnly())
                    Add(memo->toPlainText(), where);
            } else if (auto* edit = qobject_cast<QTextEdit*>(widget)) {
                if (edit->isReadOnly())
                    Add(edit->toPlainText(), where);
            } else if (auto* line = qobject_cast<QLineEdit*>(widget)) {
                Add(line->placeholderText(), where + " placeholder");
            }
        }
        // Actions are not widgets, and no branch above reads a menu's title, so both are collected
        // here from the whole object tree.
        for (QAction* action : window->findChildren<QAction*>())
            Add(action->text(), name + "/action " + action->objectName());
        for (QMenu* menu : window->findChildren<QMenu*>())
            Add(menu->title(), name + "/menu " + menu->objectName());
    }

    // Blank and whitespace-only texts are skipped; any other text is stored untouched, including
    // its surrounding spaces.
    void Add(const QString& text, const QString& where) {
        if (!text.trimmed().isEmpty())
            texts.emplace_back(text, where);
    }

    // Every collected text with its place, in the order seen; repeats are kept here and merged
    // only in the report.
    std::vector<std::pair<QString, QString>> texts;
    // One message per label or button that is narrower than its size hint asks for.
    QStringList cutOff;

private:
    // Widgets hidden relative to their window, such as those on a tab that is not current, are
    // skipped. This is why the walks switch through every tab and check each one.
    void Fits(QWidget* widget, const QString& where, const QString& text) {
        // a command link's size hint keeps room for a description
        if (!widget->isVisibleTo(widget->window()) || widget->inherits("QCommandLinkButton"))
            return;
        // One pixel of rounding is allowed. A hint of 101 at width 100 passes; a hint of 102 is
        // reported as "needs 102, has 100".
        if (widget->sizeHint().width() > widget->width() + 1)
            cutOff << where + " \"" + text + "\": needs " +
                          QString::number(widget->sizeHint().width()) + ", has " +
                          QString::number(widget->width());
    }
};

// A folder tree with a few files, as the directory step and the scanner read it.
fs::path MakeTree(const TTempDir& dir) {
    // Five empty files in four folders, including a text file and a WAV, under a folder named
    // "Music".
    const fs::path root = dir.path() / "Music";
    for (const char* name : {"Rock/Band/01 Opening.mp3", "Rock/Band/02 Closing.mp3",
                             "Jazz/Quartet/Blue Hour.flac", "Jazz/notes.txt", "Live/demo.wav"}) {
        fs::create_directories((root / name).parent_path());
        // O_TRUNC empties a file that already exists; a file that cannot be opened is simply left
        // out.
        const int fd =
            ::open((root / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0)
            ::close(fd);
    }
    return root;
}

// Runs fn once a visible top-level window of type TWindow is up (a dialog with its own loop).
template <class TWindow> void WhenShown(std::function<void(TWindow&)> fn) {
    // A click that opens a modal dialog does not return until the dialog closes, so the dialog is
    // found by polling every 10 ms instead. On the first visible match the timer stops, schedules
    // its own deletion and runs fn. Until then it keeps polling.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, fn] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* window = qobject_cast<TWindow*>(widget); window && window->isVisible()) {
                timer->stop();
                timer->deleteLater();
                fn(*window);
                return;
            }
    });
    timer->start(10);
}

// A main window after its start: the wizard menu and the start page with the service status.
struct TStartedMainform {
    // Waits for the wizard menu and the start page. It then waits up to 15 s for the status to
    // leave "bitte warten", because the service check against the address set in init must fail
    // first.
    TStartedMainform() {
        mainform.show();
        QTRY_VERIFY(GetMenuPage() != nullptr);
        QTRY_VERIFY(GetContentPageOf<TDI_Startseite>() != nullptr);
        auto* start = GetContentPageOf<TDI_Startseite>();
        QTRY_VERIFY_WITH_TIMEOUT(start->lbl_status->text() !=
                                     QCoreApplication::translate("TDI_Startseite", "bitte warten"),
                                 15000);
    }
    // Constructed before the constructor body runs, so show() acts on a fully built window.
    TMainform mainform;
};

// The work list of a run with three entries, as the community answers them.
void FillWorkList() {
    // The list is cleared first, so repeated walks do not pile up entries. The paths, hashes and
    // tags are all English or neutral, so any German in the grid comes from the program.
    Tar_work& work = ar_work();
    work.WorkClear();
    work.WorkAdd("/home/ann/Music/track01.mp3", "F0123456789ABCDEF0123456789AB",
                 "T0123456789ABCDEF0123456789AB", 97, 3, {"Track 01", "", "", 1, 0, "", 0, 0},
                 {"Morning Light", "The Wave Riders", "Coast Songs", 1, 2019, "Pop", 118, 0});
    work.WorkAdd(
        "/home/ann/Music/Live/04 Rain over the City.flac", "F1123456789ABCDEF0123456789AB",
        "T1123456789ABCDEF0123456789AB", 91, 15,
        {"Rain over the City", "Band & Co", "Summer Fest", 4, 2021, "Rock", 0, 0},
        {"Rain over the City (live)", "Band & Co", "Summer Fest 2021", 4, 2021, "Rock", 96, 0});
    work.WorkAdd("/home/ann/Music/probe.wav", "F2123456789ABCDEF0123456789AB",
                 "T2123456789ABCDEF0123456789AB", 76, 2, {"probe", "", "", 0, 0, "", 0, 0},
                 {"Tuesday Rehearsal", "West Choir", "", 0, 2020, "Classical", 0, 0});
}

// An MP3 made by sox and lame with English tags and a cover, and a cover picture beside it.
fs::path MakeSong(const TTempDir& dir) {
    // sox synthesises three seconds of a plucked chord, lame encodes it, and mutagen writes
    // English ID3 tags. A non-zero exit from any of the three throws, which ends the test that
    // called this.
    const fs::path wav = dir.path() / "song.wav";
    const fs::path mp3 = dir.path() / "Music" / "Rock" / "01 Morning Light.mp3";
    fs::create_directories(mp3.parent_path());
    if (RunCommand("sox -n -r 44100 -c 2 -b 16 " + ShellQuote(wav.string()) +
                   " synth 3 pluck C3 pluck E3 pluck G3 remix - - fade q 0.3 3 1 vol 0.6 "
                   "2>/dev/null") != 0 ||
        RunCommand("lame --quiet -V 2 " + ShellQuote(wav.string()) + " " +
                   ShellQuote(mp3.string())) != 0 ||
        RunPythonScript("import sys\nfrom mutagen.easyid3 import EasyID3\nt = EasyID3()\n"
                        "t['title'] = 'Morning Light'\nt['artist'] = 'The Wave Riders'\n"
                        "t['album'] = 'Coast Songs'\nt['genre'] = 'Pop'\nt.save(sys.argv[1])\n",
                        {mp3.string()}) != 0)
        throw std::runtime_error("sox, lame and mutagen are needed");
    // A plain 64×64 picture beside the song; the tag editor walk gives it as the cover chooser's
    // answer.
    QImage cover(64, 64, QImage::Format_RGB32);
    cover.fill(Qt::darkCyan);
    cover.save(Q(dir.path() / "cover.png"));
    return mp3;
}

using TWalkFunction = std::function<void(TWalk&, TScriptedMessageBox&, TScriptedUiDialogs&)>;

// The walk of a window that needs nothing but to be made and shown.
template <class TWindow> void CheckWindow(TWalk& walk, TScriptedMessageBox&, TScriptedUiDialogs&) {
    // Shown so that Fits measures it; the window is destroyed when the walk returns.
    TWindow window;
    window.show();
    walk.Check(&window);
}

// Every window and page of the desktop program, one entry each: a walk opens its window, drives a
// few of its boxes and hands the windows to TWalk::Check. A window that needs no setup takes one
// line: {"name", CheckWindow<TWindowClass>}.
const std::vector<std::pair<const char*, TWalkFunction>>& Walks() {
    // Built once. The position of an entry is the index that everyWindowSpeaksEnglishAndFits_data
    // gives its data row. In each walk, a scripted answer is queued before the call that opens the
    // box or chooser it answers.
    static const std::vector<std::pair<const char*, TWalkFunction>> walks{
        {"main window, wizard menu and start page",
         [](TWalk& walk, TScriptedMessageBox& boxes, TScriptedUiDialogs& dialogs) {
             TStartedMainform started;
             TMainform& mainform = started.mainform;
             walk.Check(&mainform);
             // Each menu entry is triggered for the boxes and dialogs it opens; their texts are
             // recorded by the scripted objects and checked after the walk.
             mainform.mnuBenutzerinformationen->trigger();
             mainform.mnuProgrammverzeichnisse->trigger();
             mainform.mnuDpiScaling->trigger();
             mainform.mnuDpiScaling->trigger();
             boxes.Answer(TMsgAnswer::No);
             mainform.mnuProgrammdebug->trigger();
             mainform.mnuSpracheEnglisch->trigger();
             // The answer to the input that the language-code entry asks for.
             dialogs.Answer("en");
             mainform.mnuSprachcodeEingeben->trigger();
             mainform.mnuProgrammdokumentation->trigger();
             boxes.Answer(TMsgAnswer::No);
             // Answered No, so the configuration is kept for the rest of the walk.
             mainform.mnuKonfigZuruecksetzen->trigger();
             dynamic_cast<TDI_Menue&>(*GetMenuPage()).OpenStep(2);
             // The main window is closed while a busy page is up, so the closing path taken with a
             // busy page is walked too. Busy is cleared before the page itself is closed.
             auto* busy = ShowContentPage<TBusyPage>();
             mainform.close();
             busy->busy = false;
             CloseContentPage();
         }},
        {"directory step",
         [](TWalk& walk, TScriptedMessageBox&, TScriptedUiDialogs& dialogs) {
             TTempDir dir;
             const fs::path tree = MakeTree(dir);
             TStartedMainform started;
             auto* page = ShowContentPage<TDI_Verzeichniswahl>();
             // Each step that starts the directory scanner is followed by a wait until it is idle,
             // so the next step does not meet a running scan.
             page->btnletztezusammenstellungClick();
             AddDirectory(Q(tree / "Rock"), true, false);
             QTRY_VERIFY(!DirectoryScannerBusy());
             // The chooser answer that btnVerzClick asks for.
             dialogs.Answer(Q(tree / "Rock"));
             page->btnVerzClick();
             QTRY_VERIFY(!DirectoryScannerBusy());
             AddDirectory(Q(tree / "Jazz"), false, true);
             QTRY_VERIFY(!DirectoryScannerBusy());
             page->AddDroppedPath(Q(tree / "Live" / "demo.wav"));
             page->DropFinished();
             page->FormatHint();
             walk.Check(&started.mainform);
             // The scanner and the directory choice live beyond this walk, so they are closed and
             // reset for the next test.
             CloseDirectoryScanner();
             CloseContentPage();
             VerzeichniswahlZuruecksetzen();
         }},
        {"scanner window",
         [](TWalk& walk, TScriptedMessageBox&, TScriptedUiDialogs&) {
             TTempDir dir;
             const fs::path tree = MakeTree(dir);
             fs::create_directories(tree / "System Volume Information");
             TStartedMainform started;
             TSubdirectoryWindow& scanner = DirectoryScanner();
             // The call returns false when no scan starts; the walk then waits until the scan has
             // ended before it checks the window.
             QVERIFY(scanner.StartLeseverzeichnis(tree.string(), "", true, false, true, {}));
             QTRY_VERIFY(!scanner.Busy());
             walk.Check(&scanner);
             CloseDirectoryScanner();
             // The scanner is a single shared window, so its content is cleared for the next test.
             scanner.clear();
         }},
        {"manual file choice",
         [](TWalk& walk, TScriptedMessageBox&, TScriptedUiDialogs& dialogs) {
             TTempDir dir;
             const fs::path tree = MakeTree(dir);
             TStartedMainform started;
             // Queued for the folder chooser that the dialog opens.
             dialogs.Answer(Q(tree / "Rock" / "Band"));
             Tdateiwahl_simple dialog(&started.mainform);
             // anzeigen runs the dialog's own loop, so the check happens in a timer callback. It
             // selects the first file and walks the dialog, and SetModalResult(0) then ends the
             // loop. Tying the callback to dialog drops it if the dialog is destroyed first.
             QTimer::singleShot(200, &dialog, [&] {
                 dialog.lbDateien->item(0)->setSelected(true);
                 walk.Check(&dialog);
                 dialog.SetModalResult(0);
             });
             QString folder;
             QStringList names;
             dialog.anzeigen({}, true, folder, names, &started.mainform);
         }},
        {"cache update page",
         [](TWalk& walk, TScriptedMessageBox&, TScriptedUiDialogs&) {
             TStartedMainform started;
             // The page is looked up by class name; qobject_cast yields null if the page found is
             // of another class, and the QVERIFY then stops the walk.
             auto* page = qobject_cast<TDI_Cacheupdate*>(ShowContentPage("TDI_Cacheupdate"));
             QVERIFY(page);
             // the update finds no service and ends with the engine's reason
             QTRY_VERIFY_WITH_TIMEOUT(
                 page->lblAction->text().startsWith(
                     QCoreApplication::translate("TDI_Cacheupdate", "Abgebrochen")),
                 30000);
             // Both the main window and the page are walked, the page with its own smallest size.
             walk.Check(&started.mainform);
             walk.Check(page);
             CloseContentPage();
             // The cache update holds a wizard session, which is released so the next test can
             // start one.
             ReleaseWizardSession();
         }},
        {"run page with a filled grid",
         [](TWalk& walk, TScriptedMessageBox& boxes, TScriptedUiDialogs&) {
             // never shown: showing it starts a run
             TDI_Execute page;
             FillWorkList();
             // Fills the grid from the three entries of FillWorkList and sets a progress of 347 of
             // 1200.
             page.WorkListChanged(false);
             page.ShowProgress(1200, 347, "347 / 1200",
                               TDI_ExecuteEngine::RemainingTimeText(347, 1200, 3600));
             walk.Check(&page);
             // The grid's texts are drawn by its delegate rather than held by widgets, so they are
             // read from the rows. Action captions and hints are added only for rows of kind
             // "file".
             for (const std::string& file : ar_work().WorkFilenames())
                 for (const TGridRow& row : EntryRows(&page, file)) {
                     walk.Add(row.label, "grid row");
                     for (const TGridText& text : page.gridFiles->RowTexts(row.index))
                         walk.Add(text.full, "grid row");
                     for (TGridAction action : {TGridAction::Use, TGridAction::Refuse,
                                                TGridAction::Edit, TGridAction::Rate})
                         if (row.kind == "file") {
                             walk.Add(TGridDelegate::Caption(action, row.index), "grid action");
                             walk.Add(TGridDelegate::Hint(action, row.index), "grid action");
                         }
                 }
             // Switches to the compact view, answers No to the box of the take-over-all button,
             // finishes the run and shows a summary. The second check covers the texts of this
             // state.
             page.csCompact->setChecked(true);
             boxes.Answer(TMsgAnswer::No);
             page.btnAlleUebernehmenClick();
             page.RunFinished(false);
             page.ShowSummary({3, 1, 1, 0, 0, 1, 0, 0});
             walk.Check(&page);
             ar_work().WorkClear();
         }},
        {"tag editor with its pages and dialogs",
         [](TWalk& walk, TScriptedMessageBox& boxes, TScriptedUiDialogs& dialogs) {
             TTempDir dir;
             const fs::path song = MakeSong(dir);
             TTageditor editor;
             editor.Open(Q(song));
             QTRY_VERIFY(!editor.Working());
             editor.show();
             // the field labels come from the field table through the translation hook
             const TTagFieldModel& fields = editor.Fields();
             // The tag field labels are the model's vertical header, which no widget branch of
             // TWalk reads.
             for (int row = 0; row < fields.rowCount(); ++row)
                 walk.Add(fields.headerData(row, Qt::Vertical).toString(), "tag editor field");
             // Each tab is made current in turn, because Fits measures only visible widgets.
             for (int page = 0; page < editor.PageControl_Tageditor->count(); ++page) {
                 editor.PageControl_Tageditor->setCurrentIndex(page);
                 walk.Check(&editor);
             }
             // The cover file is queued for the chooser, and the dialog handler is registered
             // before the click, because the click blocks until the dialog closes.
             dialogs.Answer(Q(dir.path() / "cover.png"));
             WhenShown<TTagEditorCoverDlg>([&](TTagEditorCoverDlg& dialog) {
                 walk.Check(&dialog);
                 dialog.btnOk->click();
             });
             editor.btnCoverhinzufuegen->click();
             boxes.Answer(TMsgAnswer::No);
             editor.btnloescheadvancedtag->click();
             // With no group selected, the remove-group button is clicked for whatever it shows in
             // that state.
             editor.mp3gruppen->clearSelection();
             editor.gr_entf->click();
             // the pattern dialogs of "From file name" and "Change"
             for (QPushButton* tool : {editor.btnDateinameZuTagAdvanced, editor.aendern}) {
                 WhenShown<TPatternDialog>([&](TPatternDialog& dialog) {
                     walk.Check(&dialog);
                     dialog.reject();
                 });
                 tool->click();
             }
             editor.globchange();
             walk.Check(&editor);
             editor.hide();
             editor.Finish();
         }},
        {"settings dialog with its boxes",
         [](TWalk& walk, TScriptedMessageBox& boxes, TScriptedUiDialogs&) {
             TfrmKonfig dialog;
             dialog.LoadFromSettings();
             dialog.show();
             for (int page = 0; page < dialog.PageControl->count(); ++page) {
                 dialog.PageControl->setCurrentIndex(page);
                 walk.Check(&dialog);
             }
             // The decoder command is cleared before the test button is clicked, so the test meets
             // an empty command.
             dialog.btnVoreinstellung2->click();
             dialog.edtExtDecoderCmd->clear();
             dialog.btnTesten->click();
             boxes.Answer(TMsgAnswer::No);
             dialog.btnCacheLeeren->click();
         }},
        {"product information", CheckWindow<TfrmProductInfo>},
        {"memory window", CheckWindow<TfrmMemoryInfo>},
        {"log window", CheckWindow<TfrmLog>},
        {"history window with its box",
         [](TWalk& walk, TScriptedMessageBox& boxes, TScriptedUiDialogs&) {
             TTempDir directory;
             TChangeJournal journal(directory.path().string());
             TfrmChangeHistory window(journal);
             window.show();
             // Waits until the window has finished reading the empty journal.
             QTRY_VERIFY(!window.Busy());
             walk.Check(&window);
             boxes.Answer(TMsgAnswer::No);
             // The clear box is answered No; the callback's result is not needed.
             ClearJournal(&window, journal, [](bool) {});
         }},
        {"duplicates window with a group and its box",
         [](TWalk& walk, TScriptedMessageBox& boxes, TScriptedUiDialogs&) {
             TTempDir directory;
             TChangeJournal journal(directory.path().string());
             RDuplicateResult result;
             result.files = 3;
             RDuplicateMember best;
             best.file = "/music/a.flac";
             best.format = "FLAC";
             best.lossless = true;
             best.header.bitsPerSample = 16;
             RDuplicateMember copy;
             copy.file = "/music/a.ogg";
             copy.format = "Ogg";
             copy.bitrate = 160;
             copy.bitrateEstimated = true;
             // The reasons are derived from the fields set above: the lossless FLAC with 16 bits
             // against the Ogg with an estimated 160 bitrate.
             best.reasons = TDuplicateSearch::Reasons(best);
             copy.reasons = TDuplicateSearch::Reasons(copy);
             result.groups.push_back({{best, copy}});
             // A file that could not be read, so the window shows its failure section too.
             result.failures.push_back({"/music/b.mp3", "?"});
             TfrmDuplicates window(&journal, nullptr);
             window.SetFolders({"/music"});
             window.ShowResult(result);
             window.show();
             walk.Check(&window);
             boxes.Answer(TMsgAnswer::No);
             // The trash box is answered No, so nothing is moved.
             window.btnTrash->click();
         }},
        {"organise window with its preview, a pattern error and its box",
         [](TWalk& walk, TScriptedMessageBox& boxes, TScriptedUiDialogs&) {
             TTempDir directory;
             TChangeJournal journal(directory.path().string());
             std::vector<ROrganiseEntry> plan(4);
             // Four plan entries: a plain move, one whose target carries " (2)", one whose target
             // equals its source, and one with no target but a last field set.
             plan[0] = {"/music/a.mp3", "/music/A/B/01 C.mp3", false, false, false, {}};
             plan[1] = {"/music/b.mp3", "/music/A/B/01 C (2).mp3", true, false, false, {}};
             plan[2] = {"/music/A/B/02 D.mp3", "/music/A/B/02 D.mp3", false, true, false, {}};
             plan[3] = {"/music/e.mp3", {}, false, false, false, "?"};
             TfrmOrganise window(&journal);
             window.SetFolders({"/music"});
             window.ShowPlan(plan);
             window.show();
             walk.Check(&window);
             // "%titel%" is not the "%title%" used afterwards; this check takes in what the window
             // shows for the former pattern.
             window.SetPattern("%artist%/%titel%");
             walk.Check(&window);
             window.SetPattern("%artist% - %title%");
             // A valid pattern and the plan are restored before the organise button, whose box is
             // answered No.
             window.ShowPlan(plan);
             boxes.Answer(TMsgAnswer::No);
             window.btnOrganise->click();
         }},
    };
    return walks;
}
} // namespace

// Each test runs against a fresh data directory with scripted message boxes and dialogs. init
// creates these objects and cleanup removes them in the reverse order.
class TEnglishTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TFreshDataDirectory> data;
    // Records every message box the program shows and answers each with the queued reply.
    std::unique_ptr<TScriptedMessageBox> boxes;
    // Answers file choosers and inputs in queue order and keeps their titles.
    std::unique_ptr<TScriptedUiDialogs> dialogs;

    // The language as the user chooses it: stored, then taken at the (next) start.
    static void Choose(const QString& code, const QLocale& locale = QLocale("en_US")) {
        // Mirrors a user's choice: an empty code removes the stored language, so the locale
        // decides; otherwise the code is stored. The translators are then installed just as at
        // start, with en_US as the default locale.
        if (code.isEmpty())
            QVERIFY(RemoveLanguageOverride());
        else
            QVERIFY(WriteLanguageOverride(code));
        InstallTranslations(*qApp, locale);
    }

private slots:
    // Runs once, before any test: the bridges and wizard pages are registered, and the German
    // texts are read.
    void initTestCase() {
        InstallQtBridges();
        RegisterWizardPages();
        GermanTexts();
    }

    void init() {
        data = std::make_unique<TFreshDataDirectory>();
        boxes = std::make_unique<TScriptedMessageBox>();
        dialogs = std::make_unique<TScriptedUiDialogs>();
        // nothing answers on the discard port: the start page shows the service offline
        QVERIFY(TWebAPI::SetBaseURL("http://127.0.0.1:9/api/v2/"));
    }

    void cleanup() {
        // Objects left to deleteLater, such as the WhenShown timers and closed windows, are
        // deleted first. After that, the settings, the scripted objects and the data directory go,
        // and the bridges of initTestCase are installed again for the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        TWebAPI::ResetSettings();
        dialogs.reset();
        boxes.reset();
        data.reset();
        InstallQtBridges();
    }

    // Example rows: a stored "EN" wins over de_DE; with nothing stored, de_AT gives German and
    // fr_FR gives English; " de-at " is trimmed and matched regardless of case.
    void theStoredChoiceDecidesElseTheLocale_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("shown");
        for (const char* locale : {"de_DE", "en_US", "C", "fr_FR"}) {
            const bool german = QString(locale) == "de_DE";
            QTest::addRow("DE, %s", locale) << "DE" << locale << "de";
            QTest::addRow("EN, %s", locale) << "EN" << locale << "en";
            QTest::addRow("none, %s", locale) << "" << locale << (german ? "de" : "en");
        }
        QTest::addRow("none, de_AT") << ""
                                     << "de_AT"
                                     << "de";
        // a language without a translation gets English, the one every user can be expected to
        // find their way in
        QTest::addRow("FR, de_DE") << "FR"
                                   << "de_DE"
                                   << "en";
        QTest::addRow("de-at typed in, en_US") << " de-at "
                                               << "en_US"
                                               << "de";
    }

    void theStoredChoiceDecidesElseTheLocale() {
        QFETCH(QString, stored);
        QFETCH(QString, locale);
        QFETCH(QString, shown);
        if (stored.isEmpty())
            QVERIFY(RemoveLanguageOverride());
        else
            QVERIFY(WriteLanguageOverride(stored));
        // InstallTranslations returns the code of the language it installed.
        QCOMPARE(InstallTranslations(*qApp, QLocale(locale)), shown);
        const bool german = shown == "de";
        QCOMPARE(QCoreApplication::translate("TMainform", "Sprache"),
                 german ? QString("Sprache") : QString("Language"));
        QCOMPARE(tr_("Bitte warten"), german ? std::string("Bitte warten") : "Please wait");
        // numbers inside the texts follow the language shown, whatever the locale writes
        QVERIFY(TDI_ExecuteEngine::RemainingTimeText(200, 100000, 200)
                    .starts_with(german ? "1,2 " : "1.2 "));
        // Qt's own buttons speak the same language (its German comes with Qt's translations)
        QMessageBox box;
        box.setStandardButtons(QMessageBox::Yes);
        const QString yes = Readable(box.button(QMessageBox::Yes)->text());
        // German Qt buttons are checked only where Qt's German translation is installed; English
        // is checked in every case.
        if (!german)
            QCOMPARE(yes, QString("Yes"));
        else if (QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) +
                               "/qtbase_de.qm"))
            QCOMPARE(yes, QString("Ja"));
    }

    void startUpBoxesTranslateEngineTextsBeforeTheApplicationIsSetUp() {
        for (const auto& [stored, expected] :
             {std::pair{"EN", "Please wait"}, std::pair{"DE", "Bitte warten"}}) {
            // The hook is cleared before each round, so the startup translation can be set up only
            // from the stored choice.
            SetTranslationHook(nullptr);
            QVERIFY(WriteLanguageOverride(stored));
            InstallStartupTranslation();
            QCOMPARE(tr_("Bitte warten"), std::string(expected));
            QCOMPARE(DecimalSeparator(), std::string(stored) == "EN" ? '.' : ',');
            // a text built from a translated template keeps the value as given
            QCOMPARE(FormatText(tr_("Datei %s existiert nicht!"), {"Bitte warten.mp3"}),
                     std::string(stored) == "EN" ? "The file Bitte warten.mp3 does not exist!"
                                                 : "Datei Bitte warten.mp3 existiert nicht!");
        }
    }

    // One data row per walk, named after the walk and holding its index into Walks().
    void everyWindowSpeaksEnglishAndFits_data() {
        QTest::addColumn<int>("walk");
        for (size_t i = 0; i < Walks().size(); ++i)
            QTest::newRow(Walks()[i].first) << static_cast<int>(i);
    }

    void everyWindowSpeaksEnglishAndFits() {
        QFETCH(int, walk);
        Choose("EN");
        TWalk seen;
        // A QVERIFY inside a walk returns only from the lambda or constructor it sits in, so the
        // test checks here whether one failed.
        Walks()[walk].second(seen, *boxes, *dialogs);
        if (QTest::currentTestFailed())
            return;
        // The texts of message boxes and the titles of choosers and inputs are checked with those
        // of the windows.
        for (const auto& box : boxes->shown())
            seen.Add(QString::fromStdString(box.text), "message box");
        for (const QString& title : dialogs->titles)
            seen.Add(title, "chooser or input title");
        QVERIFY(!seen.texts.empty());
        // With VEROCANTINE_WALK_DUMP set, every text is printed as "place | text", for example to
        // check what a walk covers.
        if (qEnvironmentVariableIsSet("VEROCANTINE_WALK_DUMP"))
            for (const auto& [text, where] : seen.texts)
                qInfo().noquote() << where << "|" << text;

        // All German texts are reported in one failure, each with its place and its reason;
        // repeats are merged first.
        QStringList german;
        for (const auto& [text, where] : seen.texts)
            if (const QString why = GermanTexts().Why(text); !why.isEmpty())
                german << where + ": \"" + text + "\" (" + why + ")";
        german.removeDuplicates();
        QVERIFY2(german.isEmpty(), qPrintable("\n" + german.join("\n")));
        seen.cutOff.removeDuplicates();
        QVERIFY2(seen.cutOff.isEmpty(), qPrintable("\n" + seen.cutOff.join("\n")));
    }

    // Whatever the system's locale, dates and numbers take the forms of the language shown; the
    // system's own forms only when it speaks that language.
    void datesAndNumbersTakeTheFormsOfTheLanguageShown_data() {
        // The locale never decides the forms when a language is stored. en_GB keeps its own forms
        // under EN because it speaks English, while "none, C" falls back to English and takes US
        // forms.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("fileDate");
        QTest::addColumn<QString>("programDate");
        QTest::addColumn<QString>("number");
        QTest::addRow("EN, de_DE") << "EN"
                                   << "de_DE"
                                   << "3/15/2024 2:05:09 PM"
                                   << "(3/15/2024)"
                                   << "1,234,567";
        QTest::addRow("none, C") << ""
                                 << "C"
                                 << "3/15/2024 2:05:09 PM"
                                 << "(3/15/2024)"
                                 << "1,234,567";
        QTest::addRow("EN, en_GB") << "EN"
                                   << "en_GB"
                                   << "15/03/2024 14:05:09"
                                   << "(15/03/2024)"
                                   << "1,234,567";
        QTest::addRow("DE, en_US") << "DE"
                                   << "en_US"
                                   << "15.03.2024 14:05:09"
                                   << "(15.03.2024)"
                                   << "1.234.567";
    }
    void datesAndNumbersTakeTheFormsOfTheLanguageShown() {
        QFETCH(QString, stored);
        QFETCH(QString, locale);
        QFETCH(QString, fileDate);
        QFETCH(QString, programDate);
        QFETCH(QString, number);
        Choose(stored, QLocale(locale));
        // CLDR versions differ in the kind of space before "PM"
        const auto spaced = [](QString text) {
            return text.replace(QChar(0x202F), ' ').replace(QChar(0x00A0), ' ');
        };

        // the tag editor's file date, of a file changed at 15 March 2024 14:05:09 local time
        TTempDir dir;
        const fs::path song = MakeSong(dir);
        // tm counts years from 1900 and months from 0, so 2 is March. tm_isdst of -1 lets mktime
        // decide daylight saving for that date.
        std::tm local{};
        local.tm_year = 2024 - 1900;
        local.tm_mon = 2;
        local.tm_mday = 15;
        local.tm_hour = 14;
        local.tm_min = 5;
        local.tm_sec = 9;
        local.tm_isdst = -1;
        // The access and modification times are both set to the same moment.
        const timespec changed[2] = {{std::mktime(&local), 0}, {std::mktime(&local), 0}};
        QCOMPARE(::utimensat(AT_FDCWD, song.c_str(), changed, 0), 0);
        TTageditor editor;
        editor.Open(Q(song));
        QTRY_VERIFY(!editor.Working());
        QCOMPARE(spaced(editor.DI_Dateidatum->text()), fileDate);
        const TTagFieldModel& fields = editor.Fields();
        const auto label = [&](TTagField field) {
            return fields.headerData(fields.RowOf(field), Qt::Vertical).toString();
        };
        // the field labels in the language shown, the grid's words in German
        const bool german = stored == "DE";
        QCOMPARE(label(TTagField::Artist), QString(german ? "Künstler" : "Artist"));
        QCOMPARE(label(TTagField::Composer), QString(german ? "Komponist" : "Composer"));
        QCOMPARE(label(TTagField::Genre), QString("Genre"));
        editor.Finish();

        // The product window shows the program date in the shown language's short form, in
        // parentheses.
        ProgramDate = "2024-03-15";
        TfrmProductInfo product;
        QCOMPARE(product.lblDatum->text(), programDate);
        // Example: 1234567 is written "1,234,567" under English and "1.234.567" under German.
        QVERIFY(MemoryInfoLine("Frei", 1234567, 4).endsWith(" " + number));
    }

    void withGermanChosenTheGermanTextsStand() {
        // Even with an English locale, the stored "DE" keeps the German menu texts and page
        // titles.
        Choose("DE", QLocale("en_US"));
        TStartedMainform started;
        QCOMPARE(started.mainform.mnuSpracheEnglisch->text(), QString("Englisch"));
        QCOMPARE(GetContentPageOf<TDI_Startseite>()->windowTitle(), QString("Startseite"));
        started.mainform.mnuSpracheDeutsch->trigger();
        // The last box shown is the one that the German menu entry opens.
        QCOMPARE(QString::fromStdString(boxes->shown().back().text),
                 QString("Sprache DE wurde eingestellt, bitte starten Sie die Anwendung neu, damit "
                         "die Änderung wirksam wird"));
        QCOMPARE(tr_("Bitte warten"), std::string("Bitte warten"));
        // Installing the English translators at run time switches texts from then on.
        Choose("EN");
        QCOMPARE(QCoreApplication::translate("TMainform", "Englisch"), QString("English"));
    }
};

// Creates the application, runs the private slots in declaration order, and includes moc output
// for the class declared in this file.
QTEST_MAIN(TEnglishTest)
#include "english_test.moc"
