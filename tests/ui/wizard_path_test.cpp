// The wizard's whole path as a user walks it, against the real community service: a community
// member has contributed a small library with correct tags (through the CLI); the user's copies,
// re-encoded and with wrong or missing tags, lie in a folder with sub-directories. The start page
// reads "Online", "Los geht's!" leads to the directory step, the folder is added with its
// sub-directories, "Weiter" runs the cache update, which hands over to the run, and the run lists
// exactly the copies whose tags differ; the three steps end as done.
#include "DI_Menue_Unit.h"
#include "DI_Startseite_Unit.h"
#include "DI_Verzeichniswahl_Unit.h"
#include "job_test_support.h"
#include "qtbridge_unit.h"
#include "wizard_pages_unit.h"

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

namespace fs = std::filesystem;

namespace {

// The wait for the run at the end of the whole path.
constexpr int kPathTimeoutMs = 180000;

const TTitle kTitles[] = {{"Morgenlicht", "Die Wellenreiter", "Küstenlieder"},
                          {"Regen über der Stadt", "Grüße & Co", "Sommerfest"}};

} // namespace

class TWizardPathTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (!HaveMutagen())
            QSKIP("mutagen is missing");
        InstallQtBridges();
        RegisterWizardPages();
        QVERIFY2(service.Start(root.path() / "service"), service.Error().c_str());

        // The member's library: two pieces of music with correct tags, contributed by the CLI.
        const fs::path library = root.path() / "library";
        fs::create_directories(library);
        for (int i = 0; i < 2; ++i) {
            const fs::path mp3 = library / ("track" + std::to_string(i + 1) + ".mp3");
            QVERIFY(MakeMusicMp3(i, 60, 12, root.path() / "work", mp3));
            QVERIFY(TagWithMutagen(mp3, {kTitles[i].title, kTitles[i].artist, kTitles[i].album}));
            const fs::path wav = root.path() / ("piece" + std::to_string(i) + ".wav");
            QVERIFY(DecodeMp3(mp3, wav));
        }
        std::string output;
        const int contributed = RunCommand(
            "XDG_DATA_HOME=" + ShellQuote((root.path() / "member").string()) + " " +
                ShellQuote((BinDir() / "verocantine-cli").string()) + " identify --service " +
                ShellQuote(service.BaseURL()) + " " + ShellQuote(library.string()) + " 2>&1",
            &output);
        QVERIFY2(contributed == 0, output.c_str());

        // The user's copies, encoded anew: one with a wrong title, one without tags, one right.
        user = root.path() / "user";
        fs::create_directories(user / "Rock" / "Live");
        fs::create_directories(user / "Pop");
        wrong = user / "Rock" / "Live" / "01 falsch.mp3";
        untagged = user / "Pop" / "Track 2.mp3";
        right = user / "Pop" / "richtig.mp3";
        QVERIFY(Lame(root.path() / "piece0.wav", 192, wrong));
        QVERIFY(TagWithMutagen(wrong, {"Track 01", kTitles[0].artist}));
        QVERIFY(Lame(root.path() / "piece1.wav", 160, untagged));
        QVERIFY(Lame(root.path() / "piece1.wav", 128, right));
        QVERIFY(TagWithMutagen(right, {kTitles[1].title, kTitles[1].artist, kTitles[1].album}));
        WriteFileText(user / "Pop" / "liesmich.txt", "kein Lied");
    }

    void cleanupTestCase() {
        ReleaseWizardSession();
        service.Stop();
        TWebAPI::ResetSettings();
    }

    void fromTheStartPageToAFinishedRun() {
        TFreshDataDirectory data;
        TScriptedMessageBox boxes;
        TScriptedUiDialogs dialogs;
        QVERIFY(TWebAPI::SetBaseURL(service.BaseURL()));
        TMainform mainform;
        TfrmLog logWindow;
        mainform.show();

        QTRY_VERIFY(GetMenuPage());
        auto* menu = dynamic_cast<TDI_Menue*>(GetMenuPage());
        QVERIFY(menu);
        for (QLabel* status : menu->I_Schritt_status)
            QVERIFY(status->isHidden());

        auto* start = GetContentPageOf<TDI_Startseite>();
        QVERIFY(start);
        QTRY_COMPARE_WITH_TIMEOUT(start->lbl_status->text(), QString("Online"), 10000);
        QTest::mouseClick(start->btnBeginnen, Qt::LeftButton);

        TDI_Verzeichniswahl* selection = nullptr;
        QTRY_VERIFY((selection = GetContentPageOf<TDI_Verzeichniswahl>()) != nullptr);
        QVERIFY(selection->cbmitUnterverz->isChecked());
        dialogs.Answer(QString::fromStdString(user.string()));
        QTest::mouseClick(selection->btnVerz, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(selection->Dateicountlabel->text(), QString("=> 3 Datei(n)"),
                                  30000);
        QCOMPARE(dialogs.titles, QStringList({"Bitte Verzeichnis wählen"}));
        QTRY_COMPARE(menu->I_Schritt_status[0]->property("tag").toInt(), int(TDI_Menue::kTagDone));
        QTest::mouseClick(selection->btnfertig, Qt::LeftButton);

        TDI_Execute* run = EndedRunPage(kPathTimeoutMs);
        QVERIFY(run);
        QCOMPARE(run->lblVerarbeitet->text(), QString("3 / 3"));
        QCOMPARE(run->btnAbort->text(), QString("Schließen"));

        QCOMPARE(WorkEntryFiles(), (std::set<std::string>{wrong.string(), untagged.string()}));
        for (const Tar_work_item& entry : WizardSession().WorkEntries())
            QCOMPARE(QString::fromStdString(entry.Remote.Title),
                     QString::fromUtf8(entry.Filename == wrong.string() ? kTitles[0].title
                                                                        : kTitles[1].title));

        for (QLabel* status : menu->I_Schritt_status)
            QTRY_COMPARE(status->property("tag").toInt(), int(TDI_Menue::kTagDone));
        for (const TScriptedMessageBox::Shown& box : boxes.shown())
            QFAIL(box.text.c_str()); // no box on the way

        // Leaving the finished run with entries left asks first; "Neu beginnen" then starts over.
        boxes.Answer(TMsgAnswer::Yes);
        QTest::mouseClick(menu->btn_neubeginnen, Qt::LeftButton);
        QTRY_VERIFY(GetContentPageOf<TDI_Startseite>());
        for (QLabel* status : menu->I_Schritt_status)
            QTRY_VERIFY(status->isHidden());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ReleaseWizardSession();
    }

private:
    TTempDir root;
    TServiceProcess service;
    fs::path user, wrong, untagged, right;
};

QTEST_MAIN(TWizardPathTest)
#include "wizard_path_test.moc"
