// The comparison grid of the run page: its rows, buttons and thumbs over a work list filled by
// hand, and its row actions on the entries of a real run against the real community service with
// music made by sox and lame, read back with mutagen.
#include "grid_test_support.h"
#include "gridfiles_unit.h"
#include "job_test_support.h"
#include "tageditor_hook_unit.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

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
            rows << kind + "|" + contents.cells[0] + "|" + contents.cells[2];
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
            QCOMPARE(rates[0]->geometry(), host.grid->CellRect(1, rateRow).adjusted(1, 1, -1, -1));
            QCOMPARE(rates[0]->RefFilename, QString("/music/a.mp3"));
            QCOMPARE(rates[0]->RefFGUID, QString("F/music/a.mp3"));
            QCOMPARE(rates[0]->RefTGUID, QString("T/music/a.mp3"));
        }
    }

    // Entries follow each other without blank rows, each with its three buttons; without a
    // community title the thumbs go to the next field row, never over the file row's buttons.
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
        for (int row : {0, 2})
            for (const char* kind : {"use", "refuse", "tageditor"}) {
                auto* button = host.grid->findChild<TGridButton*>(
                    QString("GridButton_%1_%2").arg(kind).arg(row));
                QVERIFY2(button && button->isVisible(), kind);
                QCOMPARE(button->RefFilename, QString(row == 0 ? "/music/a.mp3" : "/music/b.mp3"));
            }
    }

    // Only formats whose tags can be written may be accepted; refusing and editing always work.
    void unwritableFormatsCannotBeAccepted_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("writable");
        QTest::newRow("mp3") << "/music/a.mp3" << true;
        QTest::newRow("flac") << "/music/a.flac" << true;
        QTest::newRow("wav") << "/music/a.wav" << false;
        QTest::newRow("ogg") << "/music/a.ogg" << false;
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
        QCOMPARE(use->text(), writable ? QString("Übernehmen") : QString("nicht unterstützt"));
        QCOMPARE(use->toolTip(),
                 writable ? QString()
                          : QString("Für dieses Format wird das Schreiben der Metadaten leider "
                                    "noch nicht unterstützt"));
        for (const char* name : {"GridButton_refuse_0", "GridButton_tageditor_0"}) {
            auto* button = host.grid->findChild<TGridButton*>(name);
            QVERIFY2(button && button->isEnabled(), name);
        }
        QCOMPARE(host.grid->findChild<TGridButton*>("GridButton_refuse_0")->text(),
                 QString("Verwerfen"));
        QCOMPARE(host.grid->findChild<TGridButton*>("GridButton_tageditor_0")->text(),
                 QString("Bearbeiten"));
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
            QCOMPARE(EntryRows(run, file)[1].cells[2], QString());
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
            return changed;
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
            return true;
        };
        Button("tageditor")->click();
        QTRY_VERIFY(!EntryRows(run, renamed).empty());
        QVERIFY(EntryRows(run, file).empty());
        QCOMPARE(ar_work().WorkFilenames(), std::vector<std::string>{renamed});
        QCOMPARE(boxes->shown().size(), size_t(1));

        service.Kill();
        Button("tageditor")->click();
        QTRY_COMPARE(boxes->shown().size(), size_t(2));
        QCOMPARE(boxes->shown()[1].kind, TMsgKind::Warning);
        QVERIFY2(!boxes->shown()[1].text.empty(), "the error text");
        QCOMPARE(ar_work().WorkCount(), 1);
    }

private:
    // The service learns both pieces with their right tags; the finished page is closed.
    bool ContributeLibrary() {
        const std::vector<std::string> library = TaggedLibrary();
        if (library.empty())
            return false;
        TDI_Execute* run = RunJob(library);
        if (!run || ar_work().WorkCount() != 0)
            return false;
        CloseContentPage();
        ClearPageValues();
        return !GetContentPage();
    }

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
