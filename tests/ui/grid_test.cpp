// The comparison grid of the run page: its rows, buttons and thumbs over a work list filled by
// hand, its layout and keyboard review in the main window at its default size, and its row
// actions on the entries of a real run against the real community service with music made by sox
// and lame, read back with mutagen.
#include "grid_test_support.h"
#include "gridfiles_unit.h"
#include "job_test_support.h"
#include "language_unit.h"
#include "pattern_dialog_unit.h"
#include "tag_field_model_unit.h"
#include "tageditor_hook_unit.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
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

// A grid beside its scroll bar in a window of its own, over a work list of its own.
struct TGridHost {
    explicit TGridHost(QSize size = {900, 420}) {
        grid = new TGridFiles(work, &window);
        bar = new QScrollBar(Qt::Vertical, &window);
        grid->SetScrollBar(bar);
        auto* layout = new QHBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(grid, 1);
        layout->addWidget(bar);
        window.resize(size);
        window.show();
        QCoreApplication::processEvents();
    }
    void Add(const std::string& file, const TWebAPI_Tag& own, const TWebAPI_Tag& community,
             int32_t match = 87, int32_t rating = 4) {
        work.WorkAdd(file, "F" + file, "T" + file, match, rating, own, community);
    }
    // Rows as "marker|cells..." with the marker of field rows shortened to "+" (changed) or "="
    // (unchanged), and file rows as "file|path".
    QStringList Rows() const {
        QStringList rows;
        for (int row = 0; row < grid->RowCount(); ++row) {
            const TGridRow& contents = grid->Row(row);
            const QString kind = contents.marker == TGridFiles::kTagChanged     ? "+"
                                 : contents.marker == TGridFiles::kTagUnchanged ? "="
                                                                                : "file";
            rows << kind + "|" + contents.cells[0] + "|" + contents.cells[TGridFiles::kMatchColumn];
        }
        return rows;
    }
    QList<TGridRate*> ShownRates() const {
        QList<TGridRate*> shown;
        for (TGridRate* rate : grid->findChildren<TGridRate*>())
            if (rate->isVisible())
                shown << rate;
        return shown;
    }

    Tar_work work;
    QWidget window;
    TGridFiles* grid = nullptr;
    QScrollBar* bar = nullptr;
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

// The text the grid draws whose whole text is full, and its row.
std::optional<std::pair<int, TGridText>> Drawn(const TGridFiles& grid, const QString& full) {
    for (int row = 0; row < grid.RowCount(); ++row)
        for (const TGridText& text : grid.RowTexts(row))
            if (text.full == full)
                return std::pair{row, text};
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
    return QCoreApplication::translate("TGridFiles", text);
}

} // namespace

class TGridTest : public QObject, private TJobFixture {
    Q_OBJECT
private slots:
    void initTestCase() { StartJobSuite(); }

    // The rows of one entry whose community data differ from its own only in the year, in the
    // views the user can switch to; numbers show in decimal (the own 0 too), tabs in values
    // become blanks, and the rating shows clamped to 1 ... 10.
    void rowsOfAnEntry_data() {
        QTest::addColumn<bool>("compact");
        QTest::addColumn<bool>("testMode");
        QTest::addColumn<int32_t>("rating");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<int>("rateRow");
        const QString file = "file|/music/a.mp3|";
        const QStringList unchanged = {
            "=|Dein Künstler:\tDie Band\tCommunity Künstler:\tDie Band|",
            "=|Dein Album:\tAlbum A B\tCommunity Album:\tAlbum A B|",
            "=|Dein TrackNr:\t3\tCommunity TrackNr:\t3|",
        };
        const QString year = "+|Dein Jahr:\t0\tCommunity Jahr:\t2001|";
        const QString genre = "=|Dein Genre:\tPop\tCommunity Genre:\tPop|";
        QTest::newRow("compact") << true << false << int32_t(4) << QStringList({file, year}) << -1;
        QTest::newRow("full, rating 0 shows as 1")
            << false << false << int32_t(0)
            << QStringList({file, "=|Dein Titel:\tT\tCommunity Titel:\tT|87\t1"}) + unchanged +
                   QStringList({year, genre})
            << 1;
        QTest::newRow("full, rating 15 shows as 10")
            << false << false << int32_t(15)
            << QStringList({file, "=|Dein Titel:\tT\tCommunity Titel:\tT|87\t10"}) + unchanged +
                   QStringList({year, genre})
            << 1;
        QTest::newRow("test mode")
            << false << true << int32_t(4)
            << QStringList({file, "+|Dein FGUID:\t\tCommunity FGUID:\tF/music/a.mp3|",
                            "+|Dein TGUID:\t\tCommunity TGUID:\tT/music/a.mp3|",
                            "=|Dein Titel:\tT\tCommunity Titel:\tT|87\t4"}) +
                   unchanged + QStringList({year, genre})
            << 3;
    }
    void rowsOfAnEntry() {
        QFETCH(bool, compact);
        QFETCH(bool, testMode);
        QFETCH(int32_t, rating);
        QFETCH(QStringList, rows);
        QFETCH(int, rateRow);
        const std::string base = TWebAPI::GetBaseURL();
        if (testMode)
            TWebAPI::SetTestMode();
        TGridHost host;
        host.Add("/music/a.mp3", Tag("T", "Die Band", "Album\tA\tB", 3, 0, "Pop"),
                 Tag("T", "Die Band", "Album A B", 3, 2001, "Pop"), 87, rating);
        host.grid->SetCompact(compact);
        QCoreApplication::processEvents();
        TWebAPI::ResetSettings();
        TWebAPI::SetBaseURL(base);
        QCOMPARE(host.Rows(), rows);
        const QList<TGridRate*> rates = host.ShownRates();
        if (rateRow < 0) {
            QVERIFY(rates.isEmpty());
        } else {
            QCOMPARE(rates.size(), 1);
            QCOMPARE(rates[0]->objectName(), QString("GridRateButton_rate_%1").arg(rateRow));
            QCOMPARE(rates[0]->geometry(),
                     host.grid->CellRect(TGridFiles::kRateColumn, rateRow).adjusted(1, 1, -1, -1));
            QCOMPARE(rates[0]->RefFilename, QString("/music/a.mp3"));
            QCOMPARE(rates[0]->RefFGUID, QString("F/music/a.mp3"));
            QCOMPARE(rates[0]->RefTGUID, QString("T/music/a.mp3"));
        }
    }

    // Entries follow each other without blank rows, each with its three buttons; without a
    // community title the thumbs go to the next field row, never over the file row's buttons.
    // Only the first entry's buttons carry the mnemonics.
    void entriesFollowEachOther() {
        TGridHost host;
        host.Add("/music/a.mp3", {}, Tag("", "Künstler A", "", 0, 0, ""));
        host.Add("/music/b.mp3", {}, Tag("Titel B", "", "", 0, 0, ""));
        host.grid->WorkListChanged(true);
        QCOMPARE(host.Rows(),
                 QStringList({"file|/music/a.mp3|",
                              "+|Dein Künstler:\t\tCommunity Künstler:\tKünstler A|87\t4",
                              "file|/music/b.mp3|",
                              "+|Dein Titel:\t\tCommunity Titel:\tTitel B|87\t4"}));
        QStringList names;
        for (TGridRate* rate : host.ShownRates())
            names << rate->objectName() + " " + rate->RefFilename;
        names.sort();
        QCOMPARE(names, QStringList({"GridRateButton_rate_1 /music/a.mp3",
                                     "GridRateButton_rate_3 /music/b.mp3"}));
        const QStringList captions = {"&Übernehmen", "&Verwerfen", "&Bearbeiten"};
        for (int row : {0, 2})
            for (int kind = 0; kind < 3; ++kind) {
                auto* button = host.grid->findChild<TGridButton*>(
                    QString("GridButton_%1_%2")
                        .arg(QStringList{"use", "refuse", "tageditor"}[kind])
                        .arg(row));
                QVERIFY(button && button->isVisible());
                QCOMPARE(button->RefFilename, QString(row == 0 ? "/music/a.mp3" : "/music/b.mp3"));
                QCOMPARE(button->text(), row == 0 ? captions[kind] : captions[kind].mid(1));
            }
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
        host.grid->WorkListChanged(true);
        auto* use = host.grid->findChild<TGridButton*>("GridButton_use_0");
        QVERIFY(use);
        QCOMPARE(use->isEnabled(), writable);
        QCOMPARE(use->text(), writable ? QString("&Übernehmen") : QString("nicht unterstützt"));
        QCOMPARE(use->toolTip(),
                 writable ? QString("Tasten: Alt+Ü oder die Eingabetaste im Raster")
                          : QString("Für dieses Format wird das Schreiben der Metadaten leider "
                                    "noch nicht unterstützt"));
        for (const char* name : {"GridButton_refuse_0", "GridButton_tageditor_0"}) {
            auto* button = host.grid->findChild<TGridButton*>(name);
            QVERIFY2(button && button->isEnabled(), name);
        }
        QCOMPARE(host.grid->findChild<TGridButton*>("GridButton_refuse_0")->text(),
                 QString("&Verwerfen"));
        QCOMPARE(host.grid->findChild<TGridButton*>("GridButton_tageditor_0")->text(),
                 QString("&Bearbeiten"));
        // Every caption shows whole.
        for (TGridButton* button : host.grid->findChildren<TGridButton*>())
            if (button->isVisible())
                QVERIFY2(button->sizeHint().width() <= button->width(), qPrintable(button->text()));
    }

    // The left half rates up; from exactly the middle on, down. Without OnRate nothing happens.
    void thumbsTellTheHalfClicked_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("x");
        QTest::addColumn<bool>("positive");
        QTest::newRow("left edge") << 98 << 0 << true;
        QTest::newRow("just left of the middle") << 98 << 48 << true;
        QTest::newRow("exactly the middle") << 98 << 49 << false;
        QTest::newRow("right edge") << 98 << 97 << false;
        QTest::newRow("odd width, left") << 97 << 48 << true;
        QTest::newRow("odd width, right") << 97 << 49 << false;
    }
    void thumbsTellTheHalfClicked() {
        QFETCH(int, width);
        QFETCH(int, x);
        QFETCH(bool, positive);
        QWidget window;
        QList<QVariantList> calls;
        auto* rate = new TGridRate(
            &window, QPixmap(90, 20),
            [&calls](TGridRate* sender, const QString& file, const QString& fguid,
                     const QString& tguid, bool up) {
                calls.append({QVariant::fromValue<void*>(sender), file, fguid, tguid, up});
            });
        rate->RefFilename = "/music/a.mp3";
        rate->RefFGUID = "F1";
        rate->RefTGUID = "T1";
        rate->setGeometry(0, 0, width, 22);
        window.show();
        QCoreApplication::processEvents();
        QCOMPARE(rate->Image()->width(), width);
        QTest::mouseClick(rate->Image(), Qt::LeftButton, {}, QPoint(x, 10));
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0], (QVariantList{QVariant::fromValue<void*>(rate), "/music/a.mp3", "F1",
                                         "T1", positive}));
        QVERIFY(rate->isVisible()); // the grid's action hides it

        rate->OnRate = nullptr;
        QTest::mouseClick(rate->Image(), Qt::LeftButton, {}, QPoint(x, 10));
        QCOMPARE(calls.size(), 1);
    }

    // Workers' new entries do not rebuild a full screen whose first entry is unchanged; a forced
    // update, a new first entry or a screen that is not full yet do.
    void newEntriesRebuildOnlyWhatTheyChange() {
        TGridHost host({900, 300});
        const TWebAPI_Tag community = Tag("Titel", "Künstler", "Album", 1, 2000, "Pop");
        host.Add("/music/0.mp3", {}, community);
        host.grid->WorkListChanged(false);
        QVERIFY(host.grid->RowHeight() * host.grid->RowCount() < host.grid->height());
        int rebuilds = host.grid->RebuildCount();
        host.Add("/music/1.mp3", {}, community);
        host.grid->WorkListChanged(false);
        QCOMPARE(host.grid->RebuildCount(), ++rebuilds); // not full yet
        QVERIFY(host.grid->RowHeight() * host.grid->RowCount() >= host.grid->height());
        QCOMPARE(host.bar->maximum(), 1);

        for (int i = 2; i < 50; ++i) {
            host.Add("/music/" + std::to_string(i) + ".mp3", {}, community);
            host.grid->WorkListChanged(false);
        }
        QCOMPARE(host.grid->RebuildCount(), rebuilds);
        QCOMPARE(host.bar->maximum(), 49);
        host.grid->WorkListChanged(true);
        QCOMPARE(host.grid->RebuildCount(), ++rebuilds);

        host.work.WorkDelete("/music/0.mp3");
        host.grid->WorkListChanged(false);
        QCOMPARE(host.grid->RebuildCount(), ++rebuilds);
        QCOMPARE(host.grid->Row(0).marker, QString("/music/1.mp3"));
        QCOMPARE(host.bar->maximum(), 48);

        // Cell controls exist only for rows inside the grid.
        for (TGridButton* button : host.grid->findChildren<TGridButton*>())
            if (button->isVisible())
                QVERIFY(button->geometry().bottom() < host.grid->height());

        // The last entry gone from a grid scrolled to it: the grid shows the new last one.
        host.bar->setValue(48);
        QCoreApplication::processEvents();
        QCOMPARE(host.grid->Row(0).marker, QString("/music/49.mp3"));
        host.work.WorkDelete("/music/49.mp3");
        host.grid->WorkListChanged(true);
        QCoreApplication::processEvents();
        QCOMPARE(host.grid->Row(0).marker, QString("/music/48.mp3"));

        host.work.WorkClear();
        host.grid->WorkListChanged(false);
        QCOMPARE(host.grid->RowCount(), 1);
        QCOMPARE(host.grid->Row(0).marker, QString());
        QVERIFY(host.grid->findChildren<TGridButton*>().size() > 0);
        for (TGridButton* button : host.grid->findChildren<TGridButton*>())
            QVERIFY(!button->isVisible());
    }

    // Arrow keys and the wheel move one entry at a time, never past either end.
    void scrollingMovesByEntry() {
        TGridHost host;
        for (int i = 0; i < 3; ++i)
            host.Add("/music/" + std::to_string(i) + ".mp3", {}, Tag("T", "", "", 0, 0, ""));
        host.grid->WorkListChanged(false);
        host.grid->setFocus();
        const auto first = [&] {
            QCoreApplication::processEvents();
            return host.grid->Row(0).marker;
        };
        QTest::keyClick(host.grid, Qt::Key_Up);
        QCOMPARE(first(), QString("/music/0.mp3"));
        QTest::keyClick(host.grid, Qt::Key_Down);
        QCOMPARE(first(), QString("/music/1.mp3"));
        QTest::keyClick(host.grid, Qt::Key_Down);
        QTest::keyClick(host.grid, Qt::Key_Down);
        QCOMPARE(host.bar->value(), 2);
        QCOMPARE(first(), QString("/music/2.mp3"));
        QTest::keyClick(host.grid, Qt::Key_Up);
        QCOMPARE(first(), QString("/music/1.mp3"));

        const auto wheel = [&](int angle) {
            QWheelEvent event(QPointF(50, 50), host.grid->mapToGlobal(QPointF(50, 50)), {},
                              {0, angle}, Qt::NoButton, {}, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(host.grid, &event);
            return first();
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
        QCOMPARE(TGridFiles::ElideFront(metrics, path, metrics.horizontalAdvance(path)), path);
        const int width = metrics.horizontalAdvance("07 - Blaue Stunde.mp3") + 40;
        const QString shown = TGridFiles::ElideFront(metrics, path, width);
        QVERIFY2(shown.startsWith("..") && path.endsWith(shown.mid(2)), qPrintable(shown));
        QVERIFY(metrics.horizontalAdvance(shown) <= width);
        // No character more would fit.
        QVERIFY(metrics.horizontalAdvance(".." + path.right(shown.size() - 1)) > width);
    }

    // At the main window's default size the values take the width the buttons and the match cell
    // leave: a 40-character title shows whole, own and community alike, and so do the match and
    // rating texts; a longer value loses its middle and shows whole as its tool tip. Checked on
    // the texts the paint code draws and on the rendered grid.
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
        TGridFiles* grid = window.run->gridFiles;
        const QImage image = grid->grab().toImage();

        auto* rate = grid->findChild<TGridRate*>("GridRateButton_rate_1");
        QVERIFY(rate && rate->isVisible());
        for (const QString& value : {own, community}) {
            const auto drawn = Drawn(*grid, value);
            QVERIFY2(drawn, qPrintable(value));
            const auto& [row, text] = *drawn;
            QCOMPARE(row, 1);
            QCOMPARE(text.shown, value);
            const int end = text.rect.left() + QFontMetrics(text.font).horizontalAdvance(value);
            QVERIFY2(end <= text.rect.right() + 1, qPrintable(QString::number(end)));
            // clear of the thumbs beside it
            QVERIFY(text.rect.right() < rate->geometry().left());
            // drawn up to its last letter, and nothing after it
            QVERIFY(HasInk(image, QRect(end - 5, text.rect.top(), 5, text.rect.height())));
            QVERIFY(!HasInk(image, QRect(end + 2, text.rect.top(), text.rect.right() - end - 2,
                                         text.rect.height())));
            QCOMPARE(grid->ToolTipAt(text.rect.center()), QString());
        }

        // The match cell beside the thumbs, with the widest figures.
        for (const QString& line :
             {Tr("Titelerkennung: %1%").arg(100), Tr("Bewertung: %1").arg(10)}) {
            const auto drawn = Drawn(*grid, line);
            QVERIFY2(drawn, qPrintable(line));
            const TGridText& text = drawn->second;
            QCOMPARE(text.shown, line);
            QVERIFY(QFontMetrics(text.font).horizontalAdvance(line) <= text.rect.width());
            QVERIFY(text.rect.left() > rate->geometry().right());
            QVERIFY(text.rect.right() < grid->width());
        }

        // A value too long keeps its start and its end; the tool tip shows it whole.
        const auto drawn = Drawn(*grid, album);
        QVERIFY(drawn);
        const TGridText& text = drawn->second;
        QVERIFY2(text.shown != album && text.shown.contains(QChar(0x2026)), qPrintable(text.shown));
        QVERIFY2(text.shown.startsWith(album.left(15)) && text.shown.endsWith(album.right(8)),
                 qPrintable(text.shown));
        QVERIFY(QFontMetrics(text.font).horizontalAdvance(text.shown) <= text.rect.width());
        QVERIFY(text.rect.right() < grid->width());
        QCOMPARE(grid->ToolTipAt(text.rect.center()), album);
        QHelpEvent hover(QEvent::ToolTip, text.rect.center(),
                         grid->mapToGlobal(text.rect.center()));
        QCoreApplication::sendEvent(grid, &hover);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), album);
        QToolTip::hideText();

        // Every button caption of the page whole, and no mnemonic twice in the window.
        std::map<QString, QString> mnemonics;
        for (QAbstractButton* button : window.mainform->findChildren<QAbstractButton*>()) {
            if (!button->isVisible())
                continue;
            if (window.run->isAncestorOf(button))
                QVERIFY2(button->sizeHint().width() <= button->width(), qPrintable(button->text()));
            const QString key = QKeySequence::mnemonic(button->text()).toString();
            if (key.isEmpty())
                continue;
            QVERIFY2(mnemonics.emplace(key, button->text()).second,
                     qPrintable(key + ": " + button->text() + ", " + mnemonics[key]));
        }
        for (QAction* menu : window.mainform->findChild<QMenuBar*>()->actions()) {
            const QString key = QKeySequence::mnemonic(menu->text()).toString();
            QVERIFY2(key.isEmpty() || mnemonics.emplace(key, menu->text()).second,
                     qPrintable(menu->text()));
        }
        QCOMPARE(mnemonics.size(), size_t(3)); // the current entry's buttons
    }

    // Enter on a focused button acts on that button's entry; in the grid, on the current one.
    void enterActsOnTheFocusedEntry() {
        TGridHost host;
        host.Add("/music/a.mp3", {}, Tag("Titel A", "", "", 0, 0, ""));
        host.Add("/music/b.mp3", {}, Tag("Titel B", "", "", 0, 0, ""));
        host.grid->WorkListChanged(true);
        QSignalSpy accepted(host.grid, &TGridFiles::UseClicked);
        QSignalSpy refused(host.grid, &TGridFiles::RefuseClicked);
        host.grid->findChild<TGridButton*>("GridButton_refuse_2")->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        host.grid->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter);
        QCOMPARE(refused, QList<QVariantList>({{"/music/b.mp3"}}));
        QCOMPARE(accepted, QList<QVariantList>({{"/music/a.mp3"}}));
    }

    // An entry whose action runs is dimmed and cannot be acted on until it is set free; a
    // rebuild meanwhile keeps it so.
    void busyEntriesWait() {
        TGridHost host;
        host.Add("/music/a.mp3", {}, Tag("Titel A", "", "", 0, 0, ""));
        host.Add("/music/b.wav", {}, Tag("Titel B", "", "", 0, 0, ""));
        host.grid->WorkListChanged(true);
        host.grid->setFocus();
        QSignalSpy accepted(host.grid, &TGridFiles::UseClicked);
        QSignalSpy rated(host.grid, &TGridFiles::Rated);
        const auto controls = [&](const QString& file) {
            QList<QWidget*> found;
            for (TGridButton* button : host.grid->findChildren<TGridButton*>())
                if (button->isVisible() && button->RefFilename == file)
                    found << button;
            for (TGridRate* rate : host.ShownRates())
                if (rate->RefFilename == file)
                    found << rate;
            return found;
        };
        const auto enabled = [&](const QString& file) {
            QStringList states;
            for (QWidget* control : controls(file))
                states << control->objectName() + (control->isEnabled() ? " on" : " off");
            states.sort();
            return states;
        };
        const QStringList a = {"GridButton_refuse_0 on", "GridButton_tageditor_0 on",
                               "GridButton_use_0 on", "GridRateButton_rate_1 on"};
        const QStringList b = {"GridButton_refuse_2 on", "GridButton_tageditor_2 on",
                               "GridButton_use_2 off", "GridRateButton_rate_3 on"};
        QCOMPARE(enabled("/music/a.mp3"), a);
        const QColor black = Drawn(*host.grid, "Titel A")->second.colour;

        for (const char* file : {"/music/a.mp3", "/music/b.wav"})
            host.grid->SetEntryBusy(file, true);
        for (int pass = 0; pass < 2; ++pass) {
            for (const char* file : {"/music/a.mp3", "/music/b.wav"})
                for (QWidget* control : controls(file))
                    QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
            QVERIFY(Drawn(*host.grid, "Titel A")->second.colour != black);
            QTest::keyClick(host.grid, Qt::Key_Return);
            QTest::keyClick(host.grid, Qt::Key_Plus);
            host.grid->WorkListChanged(true);
        }
        QCOMPARE(accepted.size(), 0);
        QCOMPARE(rated.size(), 0);

        for (const char* file : {"/music/a.mp3", "/music/b.wav"})
            host.grid->SetEntryBusy(file, false);
        QCOMPARE(enabled("/music/a.mp3"), a);
        QCOMPARE(enabled("/music/b.wav"), b); // still no format to write
        QCOMPARE(Drawn(*host.grid, "Titel A")->second.colour, black);
        QTest::keyClick(host.grid, Qt::Key_Return);
        QCOMPARE(accepted.size(), 1);
    }

    // The whole review by keyboard in the main window: the page hands the focus to the grid, the
    // keys move through it and act on the current entry, which is framed; Tab visits every
    // control in order. A hundred entries of real files are accepted (Enter and Alt+Ü), one that
    // cannot be written is refused (Alt+V) and one is rated ("+").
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
        TGridFiles* grid = window.run->gridFiles;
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
        const int page = window.run->ScrollBarFiles->pageStep();
        const int entryHeight = grid->CurrentRowCount() * (grid->RowHeight() + 1);
        QVERIFY(page >= 1);
        QVERIFY(page * entryHeight <= grid->height());
        QVERIFY((page + 1) * entryHeight > grid->height());
        key(Qt::Key_End);
        QCOMPARE(current(), files.back());
        key(Qt::Key_Home);
        QCOMPARE(current(), files.front());
        key(Qt::Key_PageDown);
        QCOMPARE(current(), files[page]);
        key(Qt::Key_Down);
        QCOMPARE(current(), files[page + 1]);
        key(Qt::Key_PageUp);
        QCOMPARE(current(), files[1]);
        key(Qt::Key_PageUp);
        key(Qt::Key_Up);
        QCOMPARE(current(), files.front());

        // The current entry is framed while the grid has the focus.
        const QColor highlight = grid->palette().color(QPalette::Highlight);
        const int frameY = grid->CurrentRowCount() * (grid->RowHeight() + 1) / 2;
        QCOMPARE(grid->grab().toImage().pixelColor(1, frameY), highlight);

        // Tab visits the grid's controls as shown, top to bottom and left to right, then the
        // page's; Shift+Tab goes back.
        QList<QWidget*> shown;
        for (QWidget* control : grid->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (control->isVisible() && control->isEnabled())
                shown << control;
        std::sort(shown.begin(), shown.end(), [](QWidget* a, QWidget* b) {
            return std::pair(a->y(), a->x()) < std::pair(b->y(), b->x());
        });
        shown << window.run->csRenameAfterAccept << window.run->csCompact
              << window.run->btnAlleUebernehmen << window.run->btnLog
              << window.run->btnAbort; // "Pause" is off once the run has ended
        QList<QWidget*> visited;
        for (int i = 0; i < shown.size(); ++i) {
            key(Qt::Key_Tab);
            visited << QApplication::focusWidget();
        }
        QCOMPARE(visited, shown);
        QVERIFY(grid->grab().toImage().pixelColor(1, frameY) != highlight);
        for (int i = 0; i < shown.size(); ++i)
            key(Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), grid);

        // "+" rates the current entry once.
        const size_t boxes = window.boxes.shown().size();
        auto* rate = grid->findChild<TGridRate*>("GridRateButton_rate_1");
        QVERIFY(rate && rate->isVisible());
        key(Qt::Key_Plus);
        QTRY_VERIFY(!ar_work().WorkGet(0)->Rateable);
        QTRY_VERIFY(!rate->isVisible());
        QTRY_COMPARE(window.boxes.shown().size(), boxes + 1); // no service answers here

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
            QVERIFY(grid->isAncestorOf(QApplication::focusWidget()) ||
                    QApplication::focusWidget() == grid);
        }
        QTRY_COMPARE(current(), QString());
        QCOMPARE(window.boxes.shown().size(), boxes + 1);

        // Read back with mutagen.
        std::string out;
        std::vector<std::string> mp3s;
        for (const QString& file : files)
            if (file.endsWith(".mp3"))
                mp3s.push_back(file.toStdString());
        QCOMPARE(RunPythonScript("import sys\nfrom mutagen.easyid3 import EasyID3\n"
                                 "for f in sys.argv[1:]:\n"
                                 "    print(EasyID3(f).get('title', [''])[0])\n",
                                 mp3s, &out),
                 0);
        QStringList expected;
        for (int i = 0; i <= kEntries; ++i)
            if (i != kEntries / 2)
                expected << QString::asprintf("Titel %03d", i);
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
                 QStringList({"Dein Titel:", "auch falsch",
                              "Community Titel:", QString::fromUtf8(kLibraryTitles[1].title)}));
        Button("refuse")->click();
        QTRY_COMPARE(ar_work().WorkCount(), 1);
        QCOMPARE(ar_work().WorkFilename(0), accepted);
        QTRY_COMPARE(run->gridFiles->Row(0).marker, QString::fromStdString(accepted));
        QCOMPARE(ReadFileBytes(refused), refusedBytes);

        QVERIFY(!EntryRows(run, accepted).empty());
        Button("use")->click();
        QTRY_COMPARE(ar_work().WorkCount(), 0);
        QTRY_COMPARE(run->gridFiles->Row(0).marker, QString());
        QCOMPARE(ReadWithMutagen(accepted), QString::fromUtf8(kLibraryTitles[0].title) + "|" +
                                                QString::fromUtf8(kLibraryTitles[0].artist));
        QVERIFY(boxes->shown().empty());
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
            auto* rate = run->findChild<TGridRate*>("GridRateButton_rate_1");
            QVERIFY(rate && rate->isVisible());
            QCOMPARE(rate->RefTGUID, QString::fromStdString(entry.TGUID));
            const int width = rate->Image()->width();
            QTest::mouseClick(rate->Image(), Qt::LeftButton, {},
                              QPoint(positive ? width / 4 : width / 2, 5));
            QVERIFY(!rate->isVisible());
            QVERIFY(!ar_work().WorkGet(IndexOf(file))->Rateable);
            // the rating goes to the service in the background
            QTRY_COMPARE(Peek(entry.FGUID).retRating, before + (positive ? 1 : -1));
        }
        // Scrolled away and back: no thumbs any more, and the entries stay.
        for (const std::string& file : {up, down}) {
            QVERIFY(!EntryRows(run, file).empty());
            QVERIFY(!run->findChild<TGridRate*>("GridRateButton_rate_1"));
            QCOMPARE(EntryRows(run, file)[1].cells[TGridFiles::kMatchColumn], QString());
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
        QCOMPARE(ar_work().WorkFilenames(), std::vector<std::string>{"/music/late.mp3"});
        QTRY_COMPARE(run->gridFiles->Row(0).marker, QString("/music/late.mp3"));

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
        QVERIFY(!EntryRows(run, file).empty());

        // Without an editor (the program registers the real one) a box says so.
        OpenTagEditor() = nullptr;
        Button("tageditor")->click();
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
        Button("tageditor")->click();
        QCoreApplication::processEvents();
        QCOMPARE(FieldParts(FieldRow(EntryRows(run, file), "Titel")).value(1), QString("falsch"));

        changed = true;
        Button("tageditor")->click();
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
        Button("tageditor")->click();
        QTRY_VERIFY(!EntryRows(run, renamed).empty());
        QVERIFY(EntryRows(run, file).empty());
        QCOMPARE(ar_work().WorkFilenames(), std::vector<std::string>{renamed});
        QCOMPARE(boxes->shown().size(), size_t(1));

        OpenTagEditor() = [&](QWidget*, const QString& shown, QString&) {
            TagWithMutagen(shown.toStdString(), {"Nach dem Ende", kLibraryTitles[0].artist});
            return TTagEditorOutcome::TagsSaved;
        };
        service.Kill();
        Button("tageditor")->click();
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
        Button("tageditor")->click();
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
        Button("tageditor")->click();
        QTRY_VERIFY(!EntryRows(run, renamed).empty());
        QCOMPARE(tagRequests(), before);

        // A save that changed the title is the user's vote.
        whenShown([](TTageditor& editor) {
            editor.Fields().SetValue(TTagField::Title, TTagFieldModel::ExtendedColumn, "Richtig");
            editor.findChild<QPushButton*>("Ok")->click();
        });
        Button("tageditor")->click();
        QTRY_COMPARE(tagRequests(), before + 1);
        QTRY_COMPARE(FieldParts(FieldRow(EntryRows(run, renamed), "Titel")).value(1),
                     QString("Richtig"));
        QVERIFY(boxes->shown().empty() || boxes->shown().back().kind != TMsgKind::Warning);
    }

private:
    // A button of the entry at the top of the run page's grid.
    TGridButton* Button(const QString& kind) const {
        auto* run = GetContentPageOf<TDI_Execute>();
        return run ? run->findChild<TGridButton*>("GridButton_" + kind + "_0") : nullptr;
    }

    static int32_t IndexOf(const std::string& file) {
        const std::vector<std::string> files = ar_work().WorkFilenames();
        return static_cast<int32_t>(std::find(files.begin(), files.end(), file) - files.begin());
    }
};

QTEST_MAIN(TGridTest)
#include "grid_test.moc"
