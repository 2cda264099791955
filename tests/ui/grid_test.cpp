// The comparison grid of the run page: its rows, buttons and thumbs over a work list filled by
// hand, its layout and keyboard review in the main window at its default size, and its row
// actions on the entries of a real run against the real community service with music made by sox
// and lame, read back with mutagen.
#include "grid_test_support.h"
#include "job_test_support.h"
#include "language_unit.h"
#include "pattern_dialog_unit.h"
#include "tag_field_model_unit.h"
#include "tageditor_hook_unit.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleOptionViewItem>
#include <QTimer>
#include <QToolTip>
#include <QtTest>

#include <functional>
#include <map>
#include <optional>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Title and artist as mutagen reads them, "title|artist".
QString ReadWithMutagen(const std::string& mp3) {
    std::string out;
    if (RunPythonScript("import sys\nfrom mutagen.easyid3 import EasyID3\n"
                        "t = EasyID3(sys.argv[1])\n"
                        "print(t.get('title', [''])[0] + '|' + t.get('artist', [''])[0])\n",
                        {mp3}, &out) != 0)
        return "unreadable";
    return QString::fromStdString(out).trimmed();
}

// The consensus of the service for a fingerprint, asked in test mode so that nothing is recorded.
TWebAPI_Update Peek(const std::string& fguid) {
    const std::string base = TWebAPI::GetBaseURL();
    TWebAPI::SetTestMode();
    TWebAPI api;
    TWebAPI_Update update;
    update.FGUID = fguid;
    const bool answered = api.getAFPTag_Update(update, false);
    TWebAPI::ResetSettings(); // the only way out of the test mode
    TWebAPI::SetBaseURL(base);
    if (!answered)
        update.retRating = -1000;
    return update;
}

TWebAPI_Tag Tag(const char* title, const char* artist, const char* album, int32_t track,
                int32_t year, const char* genre, int32_t bpm = 0) {
    return {title, artist, album, track, year, genre, bpm, 0};
}

// A grid in a window of its own, over a work list of its own.
struct TGridHost {
    explicit TGridHost(QSize size = {900, 420}) {
        grid = new TGridView(work, &window);
        auto* layout = new QHBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(grid, 1);
        window.resize(size);
        window.show();
        QCoreApplication::processEvents();
    }
    void Add(const std::string& file, const TWebAPI_Tag& own, const TWebAPI_Tag& community,
             int32_t match = 87, int32_t rating = 4) {
        work.WorkAdd(file, "F" + file, "T" + file, match, rating, own, community);
        grid->WorkListChanged();
    }
    // Rows as "kind|label|own|community" ("+" changed, "=" unchanged), entry rows as
    // "file|path|rating".
    QStringList Rows() const {
        QStringList rows;
        const QAbstractItemModel* model = grid->model();
        for (int entry = 0; entry < model->rowCount(); ++entry)
            for (const TGridRow& row : RowsOf(grid, model->index(entry, 0)))
                rows << (row.kind == "file"
                             ? "file|" + row.file + "|" +
                                   row.index.data(TGridModel::RatingRole).toString()
                             : row.kind + "|" + row.label + "|" + row.own + "|" + row.community);
        return rows;
    }
    QModelIndex Entry(const QString& file) const {
        return grid->Filter()->mapFromSource(grid->GridModel()->EntryIndex(file));
    }

    Tar_work work;
    QWidget window;
    TGridView* grid = nullptr;
};

// The run page in the main window at its default size, with the program's texts in language
// ("DE" or "EN") as the user chooses it. Without a prepared cache the page's run is refused at
// once; the page stays and shows the work list the test fills.
struct TRunInMainWindow {
    explicit TRunInMainWindow(const QString& language) {
        QVERIFY(WriteLanguageOverride(language));
        InstallTranslations(*qApp, QLocale(language == "EN" ? "en_US" : "de_DE"));
        // nothing answers on the discard port
        QVERIFY(TWebAPI::SetBaseURL("http://127.0.0.1:9/api/v2/"));
        mainform = std::make_unique<TMainform>();
        mainform->show();
        QVERIFY(QTest::qWaitForWindowActive(mainform.get()));
        QTRY_VERIFY(GetMenuPage());
        ar_work().WorkClear();
        run = qobject_cast<TDI_Execute*>(ShowContentPage("TDI_Execute"));
        QVERIFY(run);
        QTRY_VERIFY(run->RunHasEnded());
    }
    ~TRunInMainWindow() {
        ar_work().WorkClear();
        CloseContentPage();
        ReleaseWizardSession();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        mainform.reset();
        TWebAPI::ResetSettings();
        WriteLanguageOverride("DE");
        InstallTranslations(*qApp, QLocale("de_DE"));
    }
    // The work list changed, as the run tells the page.
    void Changed() {
        run->WorkListChanged(true);
        QCoreApplication::processEvents();
    }

    TFreshDataDirectory data;
    TScriptedMessageBox boxes;
    std::unique_ptr<TMainform> mainform;
    TDI_Execute* run = nullptr;
};

// The text the grid draws whose whole text is full, on the rows of entry.
std::optional<TGridText> Drawn(const TGridView& grid, const QModelIndex& entry,
                               const QString& full) {
    for (const TGridRow& row : RowsOf(&grid, entry))
        for (const TGridText& text : grid.RowTexts(row.index))
            if (text.full == full)
                return text;
    return std::nullopt;
}

// Whether the rendered grid has ink (a pixel darker than light grey) inside rect.
bool HasInk(const QImage& image, const QRect& rect) {
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (image.rect().contains(x, y) && qGray(image.pixel(x, y)) < 160)
                return true;
    return false;
}

QString Tr(const char* text) {
    return QCoreApplication::translate("TGridDelegate", text);
}

} // namespace

class TGridTest : public QObject, private TJobFixture {
    Q_OBJECT
private slots:
    void initTestCase() { StartJobSuite(); }

    // The rows of one entry whose community data differ from its own only in the year, in the
    // views the user can switch to; numbers show in decimal and none (0) shows empty, tabs in
    // values become blanks, and the rating shows clamped to 1 ... 10. The compact view, the
    // first one, lists only the fields that differ; the thumbs are offered in either.
    void rowsOfAnEntry_data() {
        QTest::addColumn<bool>("compact");
        QTest::addColumn<bool>("testMode");
        QTest::addColumn<int32_t>("rating");
        QTest::addColumn<QStringList>("rows");
        const QStringList unchanged = {
            "=|Künstler|Die Band|Die Band",
            "+|Album|Album A B|Album A B",
            "=|TrackNr|3|3",
        };
        // a tab in a value shows as a blank, but accepting would still replace it
        const QString year = "+|Jahr||2001";
        const QString genre = "=|Genre|Pop|Pop";
        QTest::newRow("compact") << true << false << int32_t(4)
                                 << QStringList({"file|/music/a.mp3|4", unchanged[1], year});
        QTest::newRow("full, rating 0 shows as 1")
            << false << false << int32_t(0)
            << QStringList({"file|/music/a.mp3|1", "=|Titel|T|T"}) + unchanged +
                   QStringList({year, genre});
        QTest::newRow("full, rating 15 shows as 10")
            << false << false << int32_t(15)
            << QStringList({"file|/music/a.mp3|10", "=|Titel|T|T"}) + unchanged +
                   QStringList({year, genre});
        QTest::newRow("test mode") << false << true << int32_t(4)
                                   << QStringList({"file|/music/a.mp3|4", "+|FGUID||F/music/a.mp3",
                                                   "+|TGUID||T/music/a.mp3", "=|Titel|T|T"}) +
                                          unchanged + QStringList({year, genre});
    }
    void rowsOfAnEntry() {
        QFETCH(bool, compact);
        QFETCH(bool, testMode);
        QFETCH(int32_t, rating);
        QFETCH(QStringList, rows);
        const std::string base = TWebAPI::GetBaseURL();
        if (testMode)
            TWebAPI::SetTestMode();
        TGridHost host;
        host.grid->SetCompact(compact);
        host.Add("/music/a.mp3", Tag("T", "Die Band", "Album\tA\tB", 3, 0, "Pop"),
                 Tag("T", "Die Band", "Album A B", 3, 2001, "Pop"), 87, rating);
        QCoreApplication::processEvents();
        TWebAPI::ResetSettings();
        TWebAPI::SetBaseURL(base);
        QCOMPARE(host.Rows(), rows);
        const QModelIndex entry = host.Entry("/music/a.mp3");
        QVERIFY(!host.grid->ActionRect(entry, TGridAction::Rate).isEmpty());
        // Only the fields that differ can be ticked, and they are ticked at first.
        for (const TGridRow& row : RowsOf(host.grid, entry))
            if (row.kind != "file")
                QCOMPARE(row.index.flags().testFlag(Qt::ItemIsUserCheckable),
                         row.kind == "+" && !row.label.endsWith("GUID"));
        QCOMPARE(FieldRow(RowsOf(host.grid, entry), "Jahr")->chosen, true);
    }

    // Entries follow each other, each with its actions on its own row beside the thumbs and the
    // match; only the current entry's actions show their mnemonics, and the mnemonics act on it.
    void entriesFollowEachOther() {
        TGridHost host;
        host.Add("/music/a.mp3", {}, Tag("", "Künstler A", "", 0, 0, ""));
        host.Add("/music/b.mp3", {}, Tag("Titel B", "", "", 0, 0, ""));
        QCOMPARE(host.Rows(), QStringList({"file|/music/a.mp3|4", "+|Künstler||Künstler A",
                                           "file|/music/b.mp3|4", "+|Titel||Titel B"}));
        QCOMPARE(host.grid->CurrentFile(), QString("/music/a.mp3"));
        for (const QString file : {"/music/a.mp3", "/music/b.mp3"}) {
            const QModelIndex entry = host.Entry(file);
            const QRect row = host.grid->visualRect(entry);
            QRect previous;
            // left to right: thumbs, then the three actions, all within the entry's row
            for (TGridAction action :
                 {TGridAction::Rate, TGridAction::Use, TGridAction::Refuse, TGridAction::Edit}) {
                const QRect rect = host.grid->ActionRect(entry, action);
                QVERIFY(!rect.isEmpty());
                QVERIFY(rect.top() >= row.top() && rect.bottom() <= row.bottom());
                QVERIFY(previous.isNull() || rect.left() > previous.right());
                previous = rect;
            }
        }
        QSignalSpy refused(host.grid, &TGridView::RefuseClicked);
        host.grid->setFocus();
        QTest::keyClick(host.grid, Qt::Key_Down);
        QTest::keyClick(host.grid, Qt::Key_V, Qt::AltModifier);
        QCOMPARE(refused, QList<QVariantList>({{"/music/b.mp3"}}));
    }

    // Only formats whose tags can be written may be accepted; refusing and editing always work.
    void unwritableFormatsCannotBeAccepted_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("writable");
        QTest::newRow("mp3") << "/music/a.mp3" << true;
        QTest::newRow("flac") << "/music/a.flac" << true;
        QTest::newRow("wav") << "/music/a.wav" << false;
        QTest::newRow("ogg") << "/music/a.ogg" << true;
        QTest::newRow("m4a") << "/music/a.m4a" << true;
    }
    void unwritableFormatsCannotBeAccepted() {
        QFETCH(QString, file);
        QFETCH(bool, writable);
        TGridHost host;
        host.Add(file.toStdString(), {}, Tag("Titel", "", "", 0, 0, ""));
        const QModelIndex entry = host.Entry(file);
        QCOMPARE(TGridDelegate::Enabled(TGridAction::Use, entry), writable);
        QCOMPARE(TGridDelegate::Caption(TGridAction::Use, entry),
                 writable ? QString("&Übernehmen") : QString("nicht unterstützt"));
        QCOMPARE(host.grid->ToolTipAt(host.grid->ActionRect(entry, TGridAction::Use).center()),
                 writable ? QString("Nimmt die angehakten Werte der Community in die Datei "
                                    "(Tasten: Alt+Ü oder die Eingabetaste im Raster)")
                          : QString("Für dieses Format wird das Schreiben der Metadaten leider "
                                    "noch nicht unterstützt"));
        for (TGridAction action : {TGridAction::Refuse, TGridAction::Edit})
            QVERIFY(TGridDelegate::Enabled(action, entry));
        QCOMPARE(TGridDelegate::Caption(TGridAction::Refuse, entry), QString("&Verwerfen"));
        QCOMPARE(TGridDelegate::Caption(TGridAction::Edit, entry), QString("&Bearbeiten"));
        // Every caption fits its button.
        const QFontMetrics metrics(QApplication::font());
        for (TGridAction action : {TGridAction::Use, TGridAction::Refuse, TGridAction::Edit})
            QVERIFY(metrics.horizontalAdvance(
                        TGridDelegate::WithoutMnemonic(TGridDelegate::Caption(action, entry))) +
                        8 <=
                    host.grid->ActionRect(entry, action).width());
    }

    // The left half of the thumbs rates up; from exactly the middle on, down.
    void thumbsTellTheHalfClicked_data() {
        QTest::addColumn<double>("at"); // part of the width
        QTest::addColumn<bool>("positive");
        QTest::newRow("left edge") << 0.0 << true;
        QTest::newRow("just left of the middle") << 0.49 << true;
        QTest::newRow("exactly the middle") << 0.5 << false;
        QTest::newRow("right edge") << 0.99 << false;
    }
    void thumbsTellTheHalfClicked() {
        QFETCH(double, at);
        QFETCH(bool, positive);
        TGridHost host;
        host.Add("/music/a.mp3", {}, Tag("Titel", "", "", 0, 0, ""));
        QSignalSpy rated(host.grid, &TGridView::Rated);
        const QRect rate = host.grid->ActionRect(host.Entry("/music/a.mp3"), TGridAction::Rate);
        const int x = rate.left() + static_cast<int>(rate.width() * at);
        QTest::mouseClick(host.grid->viewport(), Qt::LeftButton, {}, QPoint(x, rate.center().y()));
        QCOMPARE(rated, QList<QVariantList>(
                            {{"/music/a.mp3", "F/music/a.mp3", "T/music/a.mp3", positive}}));
    }

    // The grid follows the work list row by row, never by starting over: workers' new entries are
    // appended, removed ones go, the current entry stays current while it is listed and its
    // neighbour takes over when it goes; an emptied list leaves an empty grid.
    void followsTheWorkList() {
        TGridHost host({900, 300});
        const TWebAPI_Tag community = Tag("Titel", "Künstler", "Album", 1, 2000, "Pop");
        QSignalSpy resets(host.grid->model(), &QAbstractItemModel::modelReset);
        QSignalSpy inserted(host.grid->model(), &QAbstractItemModel::rowsInserted);
        for (int i = 0; i < 50; ++i)
            host.Add("/music/" + std::to_string(i) + ".mp3", {}, community);
        QCOMPARE(host.grid->model()->rowCount(), 50);
        QVERIFY(inserted.size() >= 50);
        QCOMPARE(host.grid->CurrentFile(), QString("/music/0.mp3"));
        QVERIFY(host.grid->ShowEntry("/music/10.mp3"));

        host.work.WorkDelete("/music/0.mp3");
        host.work.WorkDelete("/music/1.mp3");
        host.grid->WorkListChanged();
        QCOMPARE(host.grid->model()->rowCount(), 48);
        QCOMPARE(host.grid->CurrentFile(), QString("/music/10.mp3"));
        QCOMPARE(ListedFiles(host.grid).front(), QString("/music/2.mp3"));

        // A changed entry shows its new values in place.
        host.work.WorkSetTags("/music/10.mp3", {}, Tag("Neu", "", "", 0, 0, ""));
        host.grid->WorkListChanged();
        QCOMPARE(FieldParts(FieldRow(RowsOf(host.grid, host.Entry("/music/10.mp3")), "Titel")),
                 QStringList({"Titel", "", "Neu"}));
        QCOMPARE(RowsOf(host.grid, host.Entry("/music/10.mp3")).size(), size_t(2));

        // The current entry gone: its neighbour is current.
        host.work.WorkDelete("/music/10.mp3");
        host.grid->WorkListChanged();
        QCOMPARE(host.grid->CurrentFile(), QString("/music/11.mp3"));
        QCOMPARE(resets.size(), 0);

        host.work.WorkClear();
        host.grid->WorkListChanged();
        QCOMPARE(host.grid->model()->rowCount(), 0);
        QCOMPARE(host.grid->CurrentFile(), QString());
    }

    // Arrow keys and the wheel move one entry at a time, never past either end; the current
    // entry is shown at the top.
    void scrollingMovesByEntry() {
        TGridHost host;
        for (int i = 0; i < 3; ++i)
            host.Add("/music/" + std::to_string(i) + ".mp3", {}, Tag("T", "", "", 0, 0, ""));
        // room for one entry, so that each can come to the top
        host.window.resize(900, host.window.height() - host.grid->viewport()->height() +
                                    2 * host.grid->Delegate()->RowHeight() + 2);
        QCoreApplication::processEvents();
        host.grid->setFocus();
        // the current entry, shown at the top
        const auto first = [&] {
            QCoreApplication::processEvents();
            return host.grid->FirstShownFile() == host.grid->CurrentFile()
                       ? host.grid->CurrentFile()
                       : "not at the top: " + host.grid->FirstShownFile();
        };
        QTest::keyClick(host.grid, Qt::Key_Up);
        QCOMPARE(first(), QString("/music/0.mp3"));
        QTest::keyClick(host.grid, Qt::Key_Down);
        QCOMPARE(first(), QString("/music/1.mp3"));
        QTest::keyClick(host.grid, Qt::Key_Down);
        QTest::keyClick(host.grid, Qt::Key_Down);
        QCOMPARE(host.grid->CurrentFile(), QString("/music/2.mp3"));
        QTest::keyClick(host.grid, Qt::Key_Up);
        QCOMPARE(first(), QString("/music/1.mp3"));

        const auto wheel = [&](int angle) {
            QWheelEvent event(QPointF(50, 50), host.grid->viewport()->mapToGlobal(QPointF(50, 50)),
                              {}, {0, angle}, Qt::NoButton, {}, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(host.grid->viewport(), &event);
            QCoreApplication::processEvents();
            return host.grid->CurrentFile();
        };
        QCOMPARE(wheel(-120), QString("/music/2.mp3"));
        QCOMPARE(wheel(-120), QString("/music/2.mp3"));
        QCOMPARE(wheel(240), QString("/music/0.mp3"));
        // Half notches of a touch pad add up.
        QCOMPARE(wheel(-60), QString("/music/0.mp3"));
        QCOMPARE(wheel(-60), QString("/music/1.mp3"));
    }

    // A path wider than its cell shows its end after "..".
    void longPathsShowTheirEnd() {
        const QFontMetrics metrics(QApplication::font());
        const QString path = "/home/anna/Musik/Sammlung/Jazz/Quartett Süd/1998 - Nachtcafé/07 - "
                             "Blaue Stunde.mp3";
        QCOMPARE(TGridDelegate::ElideFront(metrics, path, metrics.horizontalAdvance(path)), path);
        const int width = metrics.horizontalAdvance("07 - Blaue Stunde.mp3") + 40;
        const QString shown = TGridDelegate::ElideFront(metrics, path, width);
        QVERIFY2(shown.startsWith("..") && path.endsWith(shown.mid(2)), qPrintable(shown));
        QVERIFY(metrics.horizontalAdvance(shown) <= width);
        // No character more would fit.
        QVERIFY(metrics.horizontalAdvance(".." + path.right(shown.size() - 1)) > width);
    }

    // Sorted by file, match or rating (the fields keep their order) and filtered by a text in the
    // file name or a value, from the page's controls; the current entry stays current.
    void sortAndFilter() {
        TRunInMainWindow window("DE");
        QVERIFY(window.run);
        ar_work().WorkAdd("/music/c.mp3", "F", "T", 70, 2, Tag("x", "y", "", 0, 0, ""),
                          Tag("Regen", "Band C", "", 0, 0, ""));
        ar_work().WorkAdd("/music/a.mp3", "F", "T", 95, 9, {},
                          Tag("Sonne", "Band A", "", 0, 0, ""));
        ar_work().WorkAdd("/music/b.mp3", "F", "T", 80, 5, {}, Tag("Wind", "Band B", "", 0, 0, ""));
        window.Changed();
        TGridView* grid = window.run->gridFiles;
        QVERIFY(grid->ShowEntry("/music/b.mp3"));
        const auto order = [&](int choice) {
            window.run->cbGridOrder->setCurrentIndex(choice);
            QCoreApplication::processEvents();
            return ListedFiles(grid);
        };
        QCOMPARE(order(1), QStringList({"/music/a.mp3", "/music/b.mp3", "/music/c.mp3"}));
        QCOMPARE(order(2), QStringList({"/music/a.mp3", "/music/b.mp3", "/music/c.mp3"}));
        QCOMPARE(order(3), QStringList({"/music/a.mp3", "/music/b.mp3", "/music/c.mp3"}));
        ar_work().WorkAdd("/music/d.mp3", "F", "T", 99, 1, {}, Tag("Nebel", "", "", 0, 0, ""));
        window.Changed();
        QCOMPARE(ListedFiles(grid).back(), QString("/music/d.mp3")); // by rating, lowest last
        QCOMPARE(order(2).front(), QString("/music/d.mp3"));         // by match, best first
        QCOMPARE(order(0),
                 QStringList({"/music/c.mp3", "/music/a.mp3", "/music/b.mp3", "/music/d.mp3"}));
        QCOMPARE(grid->CurrentFile(), QString("/music/b.mp3"));
        // The fields stay in their order whatever the entries sort by.
        order(1);
        QStringList labels;
        for (const TGridRow& row : RowsOf(grid, grid->Filter()->mapFromSource(
                                                    grid->GridModel()->EntryIndex("/music/c.mp3"))))
            labels << row.label;
        QCOMPARE(labels, QStringList({"", "Titel", "Künstler"}));

        QTest::keyClicks(window.run->edGridFilter, "band a");
        QCOMPARE(ListedFiles(grid), QStringList({"/music/a.mp3"}));
        window.run->edGridFilter->setText("c.mp3");
        QCOMPARE(ListedFiles(grid), QStringList({"/music/c.mp3"}));
        QCOMPARE(RowsOf(grid, grid->model()->index(0, 0)).size(), size_t(3)); // with its fields
        window.run->edGridFilter->clear();
        QCOMPARE(ListedFiles(grid).size(), 4);
    }

    // At the main window's default size the values take the width the columns leave: a
    // 40-character title shows whole, own and community alike, and so do the match and rating
    // texts beside the entry's actions; a longer value loses its middle and shows whole as its
    // tool tip. Checked on the texts the paint code draws and on the rendered grid.
    void readableAtTheDefaultSize_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("German") << "DE";
        QTest::newRow("English") << "EN";
    }
    void readableAtTheDefaultSize() {
        QFETCH(QString, language);
        TRunInMainWindow window(language);
        QVERIFY(window.run);
        QCOMPARE(window.mainform->size(), QSize(1000, 620));
        const QString own = "Regen uber der Stadt (live, Sommer 2021)";
        const QString community = "Regen über der Stadt (live, Sommer 2021)";
        const QString album = "Sommerfest 2021 - Live aus dem Stadtpark mit Gästen, Zugaben und "
                              "der Probe vom Nachmittag (Deluxe)";
        QCOMPARE(own.size(), 40);
        QCOMPARE(community.size(), 40);
        const std::string file =
            "/home/anna/Musik/Konzerte/2021-07 Sommerfest/04 - Regen über der Stadt (live).mp3";
        ar_work().WorkAdd(
            file, "F1", "T1", 100, 15,
            Tag(own.toUtf8().constData(), "Grüße & Co", "Sommerfest", 4, 2021, "Rock"),
            Tag(community.toUtf8().constData(), "Grüße & Co", album.toUtf8().constData(), 4, 2021,
                "Rock"));
        window.Changed();
        TGridView* grid = window.run->gridFiles;
        const QModelIndex entry = grid->CurrentEntry();
        QVERIFY(entry.isValid());
        const QImage image = grid->viewport()->grab().toImage();
        const int right = grid->viewport()->width();

        for (const QString& value : {own, community}) {
            const auto text = Drawn(*grid, entry, value);
            QVERIFY2(text, qPrintable(value));
            QCOMPARE(text->shown, value);
            const int end = text->rect.left() + QFontMetrics(text->font).horizontalAdvance(value);
            QVERIFY2(end <= text->rect.right() + 1, qPrintable(QString::number(end)));
            QVERIFY(text->rect.right() < right);
            // drawn up to its last letter, and nothing after it
            QVERIFY(HasInk(image, QRect(end - 5, text->rect.top(), 5, text->rect.height())));
            QVERIFY(!HasInk(image, QRect(end + 2, text->rect.top(), text->rect.right() - end - 2,
                                         text->rect.height())));
            QCOMPARE(grid->ToolTipAt(text->rect.center()), QString());
        }

        // The match cell beside the thumbs, with the widest figures, clear of the actions.
        const QRect rate = grid->ActionRect(entry, TGridAction::Rate);
        const QRect use = grid->ActionRect(entry, TGridAction::Use);
        QVERIFY(!rate.isEmpty());
        for (const QString& line :
             {Tr("Titelerkennung: %1%").arg(100), Tr("Bewertung: %1").arg(10)}) {
            const auto text = Drawn(*grid, entry, line);
            QVERIFY2(text, qPrintable(line));
            QCOMPARE(text->shown, line);
            QVERIFY(QFontMetrics(text->font).horizontalAdvance(line) <= text->rect.width());
            QVERIFY(text->rect.left() > rate.right());
            QVERIFY(text->rect.right() < use.left());
        }

        // A value too long keeps its start and its end; the tool tip shows it whole.
        const auto text = Drawn(*grid, entry, album);
        QVERIFY(text);
        QVERIFY2(text->shown != album && text->shown.contains(QChar(0x2026)),
                 qPrintable(text->shown));
        QVERIFY2(text->shown.startsWith(album.left(15)) && text->shown.endsWith(album.right(8)),
                 qPrintable(text->shown));
        QVERIFY(QFontMetrics(text->font).horizontalAdvance(text->shown) <= text->rect.width());
        QVERIFY(text->rect.right() < right);
        QCOMPARE(grid->ToolTipAt(text->rect.center()), album);
        QHelpEvent hover(QEvent::ToolTip, text->rect.center(),
                         grid->viewport()->mapToGlobal(text->rect.center()));
        QCoreApplication::sendEvent(grid->viewport(), &hover);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), album);
        QToolTip::hideText();

        // Every button caption of the page whole, and no mnemonic twice in the window: buttons,
        // labels, the grid's actions and the menus.
        std::map<QString, QString> mnemonics;
        const auto add = [&](const QString& text) {
            const QString key = QKeySequence::mnemonic(text).toString();
            QVERIFY2(key.isEmpty() || mnemonics.emplace(key, text).second,
                     qPrintable(key + ": " + text + ", " + mnemonics[key]));
        };
        for (QAbstractButton* button : window.mainform->findChildren<QAbstractButton*>()) {
            if (!button->isVisible())
                continue;
            if (window.run->isAncestorOf(button))
                QVERIFY2(button->sizeHint().width() <= button->width(), qPrintable(button->text()));
            add(button->text());
        }
        for (QLabel* label : window.mainform->findChildren<QLabel*>())
            if (label->isVisible() && label->buddy())
                add(label->text());
        for (QAction* action : grid->actions())
            add(action->text());
        for (QAction* menu : window.mainform->findChild<QMenuBar*>()->actions())
            add(menu->text());
        for (const QString& caption :
             {QString("&Übernehmen"), QString("&Verwerfen"), QString("&Bearbeiten")}) {
            const QString shown = QCoreApplication::translate("TGridDelegate", caption.toUtf8());
            QVERIFY2(mnemonics.count(QKeySequence::mnemonic(shown).toString()), qPrintable(shown));
        }
    }

    // At the default size five entries with three changed fields each are seen whole, in
    // either language.
    void fiveEntriesFitTheDefaultSize_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("German") << "DE";
        QTest::newRow("English") << "EN";
    }
    void fiveEntriesFitTheDefaultSize() {
        QFETCH(QString, language);
        TRunInMainWindow window(language);
        QVERIFY(window.run);
        for (int i = 0; i < 8; ++i)
            ar_work().WorkAdd("/music/Sammlung/" + std::to_string(i) + " - Titel.mp3", "F", "T", 90,
                              4, Tag("falsch", "Falsche Band", "Altes Album", 1, 0, "Pop"),
                              Tag("Richtig", "Die Band", "Neues Album", 1, 0, "Pop"));
        window.Changed();
        TGridView* grid = window.run->gridFiles;
        QCOMPARE(RowsOf(grid, grid->CurrentEntry()).size(), size_t(4));
        QVERIFY2(grid->WholeEntriesShown() >= 5,
                 qPrintable(QString::number(grid->WholeEntriesShown())));
    }

    // Enter in the grid acts on the current entry; a click on an action, on its own entry.
    void enterActsOnTheCurrentEntry() {
        TGridHost host;
        host.Add("/music/a.mp3", {}, Tag("Titel A", "", "", 0, 0, ""));
        host.Add("/music/b.mp3", {}, Tag("Titel B", "", "", 0, 0, ""));
        QSignalSpy accepted(host.grid, &TGridView::UseClicked);
        QSignalSpy refused(host.grid, &TGridView::RefuseClicked);
        const QRect refuse = host.grid->ActionRect(host.Entry("/music/b.mp3"), TGridAction::Refuse);
        QTest::mouseClick(host.grid->viewport(), Qt::LeftButton, {}, refuse.center());
        QVERIFY(host.grid->ShowEntry("/music/a.mp3"));
        host.grid->setFocus();
        QTest::keyClick(host.grid, Qt::Key_Enter);
        QCOMPARE(refused, QList<QVariantList>({{"/music/b.mp3"}}));
        QCOMPARE(accepted, QList<QVariantList>({{"/music/a.mp3"}}));
    }

    // An entry whose action runs is dimmed and cannot be acted on, nor its ticks changed, until it
    // is set free; the list changing meanwhile keeps it so.
    void busyEntriesWait() {
        TGridHost host;
        host.Add("/music/a.mp3", {}, Tag("Titel A", "", "", 0, 0, ""));
        host.Add("/music/b.wav", {}, Tag("Titel B", "", "", 0, 0, ""));
        host.grid->setFocus();
        QSignalSpy accepted(host.grid, &TGridView::UseClicked);
        QSignalSpy rated(host.grid, &TGridView::Rated);
        const auto enabled = [&](const QString& file) {
            QStringList states;
            const QModelIndex entry = host.Entry(file);
            for (TGridAction action :
                 {TGridAction::Use, TGridAction::Refuse, TGridAction::Edit, TGridAction::Rate})
                states << QString::number(static_cast<int>(action)) +
                              (TGridDelegate::Enabled(action, entry) ? " on" : " off");
            return states;
        };
        const QStringList a = {"2 on", "3 on", "4 on", "1 on"};
        const QStringList b = {"2 off", "3 on", "4 on", "1 on"};
        QCOMPARE(enabled("/music/a.mp3"), a);
        const QColor black = Drawn(*host.grid, host.Entry("/music/a.mp3"), "Titel A")->colour;
        const QModelIndex tick =
            FieldRow(RowsOf(host.grid, host.Entry("/music/a.mp3")), "Titel")->index;

        for (const char* file : {"/music/a.mp3", "/music/b.wav"})
            host.grid->SetEntryBusy(file, true);
        for (int pass = 0; pass < 2; ++pass) {
            for (const char* file : {"/music/a.mp3", "/music/b.wav"})
                QCOMPARE(enabled(file), QStringList({"2 off", "3 off", "4 off", "1 off"}));
            QVERIFY(Drawn(*host.grid, host.Entry("/music/a.mp3"), "Titel A")->colour != black);
            QVERIFY(!host.grid->model()->setData(tick, Qt::Unchecked, Qt::CheckStateRole));
            QTest::keyClick(host.grid, Qt::Key_Return);
            QTest::keyClick(host.grid, Qt::Key_Plus);
            host.work.WorkAdd("/music/c.mp3", "F", "T", 90, 1, {}, Tag("C", "", "", 0, 0, ""));
            host.grid->WorkListChanged();
        }
        QCOMPARE(accepted.size(), 0);
        QCOMPARE(rated.size(), 0);

        for (const char* file : {"/music/a.mp3", "/music/b.wav"})
            host.grid->SetEntryBusy(file, false);
        QCOMPARE(enabled("/music/a.mp3"), a);
        QCOMPARE(enabled("/music/b.wav"), b); // still no format to write
        QCOMPARE(Drawn(*host.grid, host.Entry("/music/a.mp3"), "Titel A")->colour, black);
        QVERIFY(host.grid->ShowEntry("/music/a.mp3"));
        QTest::keyClick(host.grid, Qt::Key_Return);
        QCOMPARE(accepted.size(), 1);
    }

    // The whole review by keyboard in the main window: the page hands the focus to the grid, the
    // keys move through it and act on the current entry, which is framed; Tab goes on to the
    // page's controls and back. A hundred entries of real files are accepted (Enter and Alt+Ü),
    // one that cannot be written is refused (Alt+V) and one is rated ("+"); a field is unticked
    // by Ctrl+Down and Space and stays as it was in its file.
    void keyboardOnlyReview() {
        if (!HaveMutagen())
            QSKIP("mutagen is missing");
        const fs::path music = dir.path() / "keyboard";
        fs::create_directories(music);
        const fs::path clip = music / "clip.mp3";
        QVERIFY(MakeMusicMp3(0, 3, 2, music, clip));
        TRunInMainWindow window("DE");
        QVERIFY(window.run);
        constexpr int kEntries = 100;
        QStringList files;
        for (int i = 0; i <= kEntries; ++i) {
            // the one in the middle cannot be written
            const fs::path file = music / (QString::asprintf("%03d", i).toStdString() +
                                           (i == kEntries / 2 ? ".wav" : ".mp3"));
            if (i == kEntries / 2)
                fs::copy_file(Piece(0, ".wav"), file);
            else
                fs::copy_file(clip, file);
            files << QString::fromStdString(file.string());
            ar_work().WorkAdd(file.string(), "F", "T", 90, 5, {},
                              Tag(QString::asprintf("Titel %03d", i).toUtf8().constData(),
                                  "Die Band", "", i + 1, 2001, "Pop"));
        }
        window.Changed();
        TGridView* grid = window.run->gridFiles;
        QTRY_COMPARE(QApplication::focusWidget(), grid);
        const auto key = [](int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
            QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key), modifiers);
            QCoreApplication::processEvents();
        };
        const auto current = [&] {
            QCoreApplication::processEvents();
            return grid->CurrentFile();
        };

        // Moving: a page is the entries shown whole, so that the one cut at the bottom comes to
        // the top.
        const int page = grid->WholeEntriesShown();
        QVERIFY(page >= 1);
        key(Qt::Key_End);
        QCOMPARE(current(), files.back());
        key(Qt::Key_Home);
        QCOMPARE(current(), files.front());
        key(Qt::Key_PageDown);
        QCOMPARE(current(), files[page]);
        QCOMPARE(grid->FirstShownFile(), files[page]);
        key(Qt::Key_Down);
        QCOMPARE(current(), files[page + 1]);
        key(Qt::Key_PageUp);
        QCOMPARE(current(), files[1]);
        key(Qt::Key_PageUp);
        key(Qt::Key_Up);
        QCOMPARE(current(), files.front());

        // The current entry is framed while the grid has the focus.
        const QColor highlight = grid->palette().color(QPalette::Highlight);
        const int frameY = grid->visualRect(grid->CurrentEntry()).center().y();
        QCOMPARE(grid->viewport()->grab().toImage().pixelColor(1, frameY), highlight);

        // Tab goes from the grid to the page's controls, then back with Shift+Tab.
        const QList<QWidget*> shown = {window.run->csRenameAfterAccept, window.run->csCompact,
                                       window.run->btnAlleUebernehmen, window.run->btnLog,
                                       window.run->btnAbort}; // "Pause" is off once the run ended
        QList<QWidget*> visited;
        for (int i = 0; i < shown.size(); ++i) {
            key(Qt::Key_Tab);
            visited << QApplication::focusWidget();
        }
        QCOMPARE(visited, shown);
        QVERIFY(grid->viewport()->grab().toImage().pixelColor(1, frameY) != highlight);
        for (int i = 0; i < shown.size(); ++i)
            key(Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), grid);

        // "+" rates the current entry once.
        const size_t boxes = window.boxes.shown().size();
        QVERIFY(!grid->ActionRect(grid->CurrentEntry(), TGridAction::Rate).isEmpty());
        key(Qt::Key_Plus);
        QTRY_VERIFY(!ar_work().WorkGet(0)->Rateable);
        QTRY_COMPARE(window.boxes.shown().size(), boxes + 1); // no service answers here
        QTRY_VERIFY(grid->ActionRect(grid->CurrentEntry(), TGridAction::Rate).isEmpty());
        QCOMPARE(QApplication::focusWidget(), grid); // back from the box

        // The first entry's title unticked: Ctrl+Down to the field, Space.
        key(Qt::Key_Down, Qt::ControlModifier);
        key(Qt::Key_Space);
        QCOMPARE(FieldRow(RowsOf(grid, grid->CurrentEntry()), "Titel")->chosen, false);
        QCOMPARE(current(), files.front());

        // Accepting all, by Enter in the grid and by the mnemonic of "Übernehmen".
        for (int i = 0; i <= kEntries; ++i) {
            // an accept ends in the background; the grid follows the work list after it
            QTRY_COMPARE(current(), files[i]);
            if (i == kEntries / 2) {
                key(Qt::Key_Return); // nothing to write with
                QCOMPARE(ar_work().WorkCount(), kEntries + 1 - i);
                key(Qt::Key_V, Qt::AltModifier);
            } else if (i % 2) {
                key(Qt::Key_Udiaeresis, Qt::AltModifier);
            } else {
                key(Qt::Key_Return);
            }
            QTRY_COMPARE(ar_work().WorkCount(), kEntries - i);
            // the focus stays with the review
            QCOMPARE(QApplication::focusWidget(), grid);
        }
        QTRY_COMPARE(current(), QString());
        QCOMPARE(window.boxes.shown().size(), boxes + 1);

        // Read back with mutagen: the unticked title stayed as it was (none).
        std::string out;
        std::vector<std::string> mp3s;
        for (const QString& file : files)
            if (file.endsWith(".mp3"))
                mp3s.push_back(file.toStdString());
        QCOMPARE(RunPythonScript(
                     "import sys\nfrom mutagen.easyid3 import EasyID3\n"
                     "for f in sys.argv[1:]:\n"
                     "    t = EasyID3(f)\n"
                     "    print(t.get('title', ['-'])[0] + '|' + t.get('artist', [''])[0])\n",
                     mp3s, &out),
                 0);
        QStringList expected;
        for (int i = 0; i <= kEntries; ++i)
            if (i != kEntries / 2)
                expected << (i == 0 ? QString("-") : QString::asprintf("Titel %03d", i)) +
                                "|Die Band";
        QCOMPARE(QString::fromStdString(out).trimmed().split('\n'), expected);
    }

    void init() {
        if (QByteArray(QTest::currentTestFunction()).startsWith("job"))
            StartJobFixture();
    }

    void cleanup() {
        if (!JobFixtureStarted())
            return;
        OpenTagEditor() = nullptr;
        StopJobFixture();
    }

    // "Übernehmen" writes the community's values and removes the entry; "Verwerfen" removes it
    // and leaves the file as it was.
    void jobAcceptAndRefuse() {
        if (!HaveMutagen())
            QSKIP("mutagen is missing");
        QVERIFY(ContributeLibrary());
        const std::string accepted = UserCopy(0, "accepted.mp3", "falsch");
        const std::string refused = UserCopy(1, "refused.mp3", "auch falsch");
        const std::vector<uint8_t> refusedBytes = ReadFileBytes(refused);
        TDI_Execute* run = RunJob({accepted, refused});
        QVERIFY(run);
        QCOMPARE(ar_work().WorkCount(), 2);

        QCOMPARE(FieldParts(FieldRow(EntryRows(run, refused), "Titel")),
                 QStringList({"Titel", "auch falsch", QString::fromUtf8(kLibraryTitles[1].title)}));
        Click(TGridAction::Refuse);
        QTRY_COMPARE(ar_work().WorkCount(), 1);
        QCOMPARE(ar_work().WorkFilename(0), accepted);
        QTRY_COMPARE(ListedFiles(run), QStringList({QString::fromStdString(accepted)}));
        QCOMPARE(ReadFileBytes(refused), refusedBytes);

        QVERIFY(!EntryRows(run, accepted).empty());
        Click(TGridAction::Use);
        QTRY_COMPARE(ar_work().WorkCount(), 0);
        QTRY_COMPARE(ListedFiles(run), QStringList());
        QCOMPARE(ReadWithMutagen(accepted), QString::fromUtf8(kLibraryTitles[0].title) + "|" +
                                                QString::fromUtf8(kLibraryTitles[0].artist));
        QVERIFY(boxes->shown().empty());
    }

    // A field unticked before "Übernehmen" stays as it was in the file, the ticked ones are
    // written; the service is told nothing of the accept.
    void jobPerFieldAccept() {
        if (!HaveMutagen())
            QSKIP("mutagen is missing");
        QVERIFY(ContributeLibrary());
        const std::string file = Own(Piece(0, "copy.mp3"), "teilweise.mp3");
        QVERIFY(TagWithMutagen(file, {"falsch", "Falsche Band"}));
        TDI_Execute* run = RunJob({file});
        QVERIFY(run);
        const std::vector<TGridRow> rows = EntryRows(run, file);
        const TGridRow* title = FieldRow(rows, "Titel");
        const TGridRow* artist = FieldRow(rows, "Künstler");
        QVERIFY(title && artist && title->chosen && artist->chosen);
        QCOMPARE(title->kind, QString("+"));
        QCOMPARE(artist->kind, QString("+"));
        // Unticked with the mouse on its tick.
        TGridView* grid = run->gridFiles;
        QStyleOptionViewItem option;
        option.initFrom(grid);
        option.rect = grid->visualRect(title->index);
        option.features |= QStyleOptionViewItem::HasCheckIndicator;
        option.checkState = Qt::Checked;
        const QRect tick =
            grid->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, grid);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, tick.center());
        QVERIFY(!FieldRow(EntryRows(run, file), "Titel")->chosen);
        // Drawn struck out: it is not taken.
        const auto community = grid->RowTexts(FieldRow(EntryRows(run, file), "Titel")->index);
        QVERIFY(community.size() == 2 && community[1].font.strikeOut());

        const std::string before = service.Log();
        Click(TGridAction::Use);
        QTRY_COMPARE(ar_work().WorkCount(), 0);
        QCOMPARE(ReadWithMutagen(file), QString("falsch|") + kLibraryTitles[0].artist);
        QCOMPARE(service.Log(), before);
        QVERIFY(boxes->shown().empty());
    }

    // After the tag editor closes the grid has the focus again, and its keys and mnemonics act
    // on the entry edited.
    void jobKeyboardAfterTheEditorCloses() {
        QVERIFY(ContributeLibrary());
        const std::string first = UserCopy(0, "erste.mp3", "falsch");
        const std::string second = UserCopy(1, "zweite.mp3", "falsch");
        TDI_Execute* run = RunJob({first, second});
        QVERIFY(run);
        QVERIFY(!EntryRows(run, second).empty());
        QStringList opened;
        OpenTagEditor() = [&](QWidget* parent, const QString& shown, QString&) {
            opened << shown;
            // The editor took the focus meanwhile.
            auto* elsewhere = new QLineEdit(parent);
            elsewhere->show();
            elsewhere->setFocus();
            QCoreApplication::processEvents();
            delete elsewhere;
            return TTagEditorOutcome::Unchanged;
        };
        run->gridFiles->setFocus();
        QTest::keyClick(run->gridFiles, Qt::Key_B, Qt::AltModifier);
        QCOMPARE(opened, QStringList({QString::fromStdString(second)}));
        QTRY_COMPARE(QApplication::focusWidget(), run->gridFiles);
        QCOMPARE(run->gridFiles->CurrentFile(), QString::fromStdString(second));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_V, Qt::AltModifier);
        QTRY_COMPARE(ar_work().WorkFilenames(), std::vector<std::string>{first});
        QTRY_COMPARE(run->gridFiles->CurrentFile(), QString::fromStdString(first));
        QCOMPARE(QApplication::focusWidget(), run->gridFiles);
    }

    // The thumbs rate the title at the service once and go away for good.
    void jobThumbsRateTheTitleOnce() {
        QVERIFY(ContributeLibrary());
        const std::string up = UserCopy(0, "up.mp3", "falsch");
        const std::string down = UserCopy(1, "down.mp3", "falsch");
        TDI_Execute* run = RunJob({up, down});
        QVERIFY(run);
        for (const auto& [file, positive] : {std::pair{up, true}, std::pair{down, false}}) {
            const Tar_work_item entry = *ar_work().WorkGet(IndexOf(file));
            const int32_t before = Peek(entry.FGUID).retRating;
            QVERIFY(!EntryRows(run, file).empty());
            QVERIFY(ClickAction(run, file, TGridAction::Rate, positive));
            QVERIFY(run->gridFiles->ActionRect(run->gridFiles->CurrentEntry(), TGridAction::Rate)
                        .isEmpty());
            QVERIFY(!ar_work().WorkGet(IndexOf(file))->Rateable);
            // the rating goes to the service in the background
            QTRY_COMPARE(Peek(entry.FGUID).retRating, before + (positive ? 1 : -1));
        }
        // Scrolled away and back: no thumbs any more, and the entries stay.
        for (const std::string& file : {up, down}) {
            QVERIFY(!EntryRows(run, file).empty());
            QVERIFY(run->gridFiles->ActionRect(run->gridFiles->CurrentEntry(), TGridAction::Rate)
                        .isEmpty());
        }
        QCOMPARE(ar_work().WorkCount(), 2);
        QVERIFY(boxes->shown().empty());
    }

    // "Alle Übernehmen" accepts every entry listed when it starts, one per step, also past a file
    // that cannot be written; an entry added meanwhile stays.
    void jobAcceptAll() {
        if (!HaveMutagen())
            QSKIP("mutagen is missing");
        QVERIFY(ContributeLibrary());
        std::vector<std::string> files;
        for (int i = 0; i < 5; ++i)
            files.push_back(UserCopy(i % 2, "copy" + std::to_string(i) + ".mp3",
                                     "falsch " + std::to_string(i)));
        TDI_Execute* run = RunJob(files);
        QVERIFY(run);
        QCOMPARE(ar_work().WorkCount(), 5);
        // The third cannot be written: read-only, or gone where permissions do not hold (root).
        const std::string failing = ar_work().WorkFilename(2);
        if (geteuid() == 0) {
            fs::remove(failing);
        } else {
            fs::permissions(failing, fs::perms::owner_read | fs::perms::group_read);
        }

        QList<int> positions;
        connect(run->ProgressBarAutoCommit, &QProgressBar::valueChanged, run, [&](int value) {
            positions << value;
            if (value == 1)
                ar_work().WorkAdd("/music/late.mp3", "F", "T", 90, 1, {},
                                  Tag("T", "", "", 0, 0, ""));
        });
        boxes->Answer(TMsgAnswer::No);
        run->btnAlleUebernehmen->click();
        QCOMPARE(ar_work().WorkCount(), 5);
        QVERIFY(!run->ProgressBarAutoCommit->isVisible());
        QVERIFY(!run->btnAlleUebernehmen->isChecked());

        boxes->Answer(TMsgAnswer::Yes);
        run->btnAlleUebernehmen->click();
        QVERIFY(run->ProgressBarAutoCommit->isVisible());
        QVERIFY(run->AutoCommitRunning());
        QCOMPARE(run->ProgressBarAutoCommit->maximum(), 5);
        QTRY_VERIFY_WITH_TIMEOUT(!run->AutoCommitRunning(), kJobTimeoutMs);
        QCOMPARE(positions, QList<int>({0, 1, 2, 3, 4, 5}));
        QVERIFY(!run->ProgressBarAutoCommit->isVisible());
        QVERIFY(!run->btnAlleUebernehmen->isChecked());
        // The failed one stays for another attempt.
        QCOMPARE(ar_work().WorkFilenames(), (std::vector<std::string>{failing, "/music/late.mp3"}));
        QTRY_COMPARE(ListedFiles(run),
                     QStringList({QString::fromStdString(failing), "/music/late.mp3"}));

        // No box per file: one at the end counts them.
        QStringList texts;
        for (const auto& box : boxes->shown())
            texts << QString::fromStdString(box.text);
        QCOMPARE(texts.mid(0, 2),
                 QStringList(2, "Metadaten für alle angezeigten Mediendateien übernehmen?"));
        QCOMPARE(boxes->shown()[0].buttons, TMsgButtons::YesNo);
        QCOMPARE(texts.size(), 3);
        QVERIFY2(texts[2].contains("Geschrieben: 4\n") && texts[2].endsWith(": 1"),
                 qPrintable(texts[2]));
        QCOMPARE(boxes->shown()[2].kind, TMsgKind::Warning);
        for (int i = 0; i < 5; ++i)
            if (files[static_cast<size_t>(i)] != failing)
                QCOMPARE(ReadWithMutagen(files[static_cast<size_t>(i)]),
                         QString::fromUtf8(kLibraryTitles[i % 2].title) + "|" +
                             QString::fromUtf8(kLibraryTitles[i % 2].artist));
    }

    // "Bearbeiten" opens the tag editor; an edit goes to the service and the entry shows the new
    // values; without an editor, or when the service fails, a box says so and the entry stays.
    void jobEditInTheTagEditor() {
        if (!HaveMutagen())
            QSKIP("mutagen is missing");
        QVERIFY(ContributeLibrary());
        const std::string file = UserCopy(0, "edited.mp3", "falsch");
        TDI_Execute* run = RunJob({file});
        QVERIFY(run);
        run->csCompact->setChecked(false); // the title also when it no longer differs
        QVERIFY(!EntryRows(run, file).empty());

        // Without an editor (the program registers the real one) a box says so.
        OpenTagEditor() = nullptr;
        Click(TGridAction::Edit);
        QCOMPARE(boxes->shown().size(), size_t(1));
        QCOMPARE(boxes->shown()[0].kind, TMsgKind::Information);

        QStringList opened;
        bool changed = false;
        OpenTagEditor() = [&](QWidget* parent, const QString& shown, QString&) {
            opened << shown;
            if (parent != run)
                opened << "another parent";
            if (changed)
                TagWithMutagen(shown.toStdString(), {"Vom Editor", kLibraryTitles[0].artist});
            return changed ? TTagEditorOutcome::TagsSaved : TTagEditorOutcome::Unchanged;
        };
        Click(TGridAction::Edit);
        QCoreApplication::processEvents();
        QCOMPARE(FieldParts(FieldRow(EntryRows(run, file), "Titel")).value(1), QString("falsch"));

        changed = true;
        Click(TGridAction::Edit);
        QTRY_COMPARE(FieldParts(FieldRow(EntryRows(run, file), "Titel")).value(1),
                     QString("Vom Editor"));
        QCOMPARE(opened, QStringList(2, QString::fromStdString(file)));
        QCOMPARE(boxes->shown().size(), size_t(1));

        // Renamed in the editor: the entry follows the file under its new name.
        const std::string renamed =
            (std::filesystem::path(file).parent_path() / "neu.mp3").string();
        OpenTagEditor() = [&](QWidget*, const QString& shown, QString& currentFile) {
            std::filesystem::rename(shown.toStdString(), renamed);
            currentFile = QString::fromStdString(renamed);
            return TTagEditorOutcome::FileChanged;
        };
        Click(TGridAction::Edit);
        QTRY_VERIFY(!EntryRows(run, renamed).empty());
        QVERIFY(EntryRows(run, file).empty());
        QCOMPARE(ar_work().WorkFilenames(), std::vector<std::string>{renamed});
        QCOMPARE(boxes->shown().size(), size_t(1));

        OpenTagEditor() = [&](QWidget*, const QString& shown, QString&) {
            TagWithMutagen(shown.toStdString(), {"Nach dem Ende", kLibraryTitles[0].artist});
            return TTagEditorOutcome::TagsSaved;
        };
        service.Kill();
        Click(TGridAction::Edit);
        QTRY_COMPARE(boxes->shown().size(), size_t(2));
        QCOMPARE(boxes->shown()[1].kind, TMsgKind::Warning);
        QVERIFY2(!boxes->shown()[1].text.empty(), "the error text");
        QCOMPARE(ar_work().WorkCount(), 1);
    }

    // The real editor behind "Bearbeiten" against the real service, which logs every request:
    // "Ändern" with the rename cancelled in its pattern dialog, an edit typed and the editor
    // cancelled sends nothing (each such cancel used to vote for the file's wrong tags); a rename
    // alone is no vote either; only a save that changed the values is one.
    void jobEditorVotesOnlyWithASaveThatChangedTags() {
        if (!HaveMutagen())
            QSKIP("mutagen is missing");
        QVERIFY(ContributeLibrary());
        const std::string file = UserCopy(0, "wrong.mp3", "falsch");
        TDI_Execute* run = RunJob({file});
        QVERIFY(run);
        run->csCompact->setChecked(false); // the title also when it no longer differs
        QVERIFY(!EntryRows(run, file).empty());
        TScriptedUiDialogs dialogs;
        OpenTagEditor() = [](QWidget* parent, const QString& shown, QString& currentFile) {
            return OpenTagEditor(parent, shown, &currentFile);
        };
        const auto tagRequests = [this] {
            const std::string log = service.Log();
            int count = 0;
            for (std::size_t at = log.find("getAFPTag.php"); at != std::string::npos;
                 at = log.find("getAFPTag.php", at + 1))
                ++count;
            return count;
        };
        // Acts in the editor once it shows the file.
        const auto whenShown = [](std::function<void(TTageditor&)> act) {
            auto* timer = new QTimer;
            QObject::connect(timer, &QTimer::timeout, [timer, act] {
                for (QWidget* window : QApplication::topLevelWidgets())
                    if (auto* editor = qobject_cast<TTageditor*>(window);
                        editor && editor->isVisible() && !editor->Working()) {
                        timer->stop();
                        timer->deleteLater();
                        act(*editor);
                        return;
                    }
            });
            timer->start(10);
        };
        // Acts in the rename's pattern dialog once it is up (it runs its own modal loop).
        const auto whenRenaming = [](std::function<void(TPatternDialog&)> act) {
            auto* timer = new QTimer;
            QObject::connect(timer, &QTimer::timeout, [timer, act] {
                for (QWidget* window : QApplication::topLevelWidgets())
                    if (auto* dialog = qobject_cast<TPatternDialog*>(window);
                        dialog && dialog->isVisible()) {
                        timer->stop();
                        timer->deleteLater();
                        act(*dialog);
                        return;
                    }
            });
            timer->start(10);
        };
        const int before = tagRequests();

        whenShown([&whenRenaming](TTageditor& editor) {
            whenRenaming([](TPatternDialog& dialog) { dialog.reject(); }); // the rename cancelled
            editor.aendern->click();
            editor.Fields().SetValue(TTagField::Title, TTagFieldModel::ExtendedColumn,
                                     "Noch falscher");
            editor.findChild<QPushButton*>("Abbruch")->click();
        });
        Click(TGridAction::Edit);
        QTest::qWait(300);
        QTRY_VERIFY(!run->findChild<TTageditor*>());
        QCOMPARE(tagRequests(), before);
        QCOMPARE(ReadWithMutagen(file), QString("falsch|") + kLibraryTitles[0].artist);

        // Renamed, then "Ok" without an edit: the entry follows the file, nothing is sent.
        const std::string renamed =
            (std::filesystem::path(file).parent_path() / "umbenannt.mp3").string();
        whenShown([&whenRenaming](TTageditor& editor) {
            whenRenaming([](TPatternDialog& dialog) {
                dialog.edtName->setText("umbenannt.mp3");
                dialog.accept();
            });
            editor.aendern->click();
            QTRY_VERIFY(!editor.Working()); // the rename runs in the background
            editor.findChild<QPushButton*>("Ok")->click();
        });
        Click(TGridAction::Edit);
        QTRY_VERIFY(!EntryRows(run, renamed).empty());
        QCOMPARE(tagRequests(), before);

        // A save that changed the title is the user's vote.
        whenShown([](TTageditor& editor) {
            editor.Fields().SetValue(TTagField::Title, TTagFieldModel::ExtendedColumn, "Richtig");
            editor.findChild<QPushButton*>("Ok")->click();
        });
        Click(TGridAction::Edit);
        QTRY_COMPARE(tagRequests(), before + 1);
        QTRY_COMPARE(FieldParts(FieldRow(EntryRows(run, renamed), "Titel")).value(1),
                     QString("Richtig"));
        QVERIFY(boxes->shown().empty() || boxes->shown().back().kind != TMsgKind::Warning);
    }

private:
    // A button of the entry at the top of the run page's grid.
    // Clicks an action of the current entry of the run page's grid.
    void Click(TGridAction action) const {
        auto* run = GetContentPageOf<TDI_Execute>();
        QVERIFY(run);
        QVERIFY(ClickAction(run->gridFiles, run->gridFiles->CurrentFile(), action));
    }

    static int32_t IndexOf(const std::string& file) {
        const std::vector<std::string> files = ar_work().WorkFilenames();
        return static_cast<int32_t>(std::find(files.begin(), files.end(), file) - files.begin());
    }
};

QTEST_MAIN(TGridTest)
#include "grid_test.moc"
