// The cache update page (downloading, failed) and the run page (running with entries, finished,
// compact view, test mode, accepting all), each at its smallest size and larger; the update page
// also in the main window. The pages get their demo data through the notifications the engine
// sends them.

#include "DI_Cacheupdate_Unit.h"
#include "DI_Execute_Unit.h"
#include "ar_dateien_Unit.h"
#include "ar_work_Unit.h"
#include "grid_view_unit.h"
#include "mainunit.h"
#include "runfiles_model_unit.h"
#include "screenshots.h"
#include "test_support.h"
#include "translate_unit.h"
#include "webapi_unit.h"
#include "wizard_session_unit.h"

#include <QCheckBox>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>

#include <stdexcept>

namespace {

const QSize kLarge(1200, 760);

// A cache update page that shows only what the shot tells it: the update it starts (which finds
// no service here) is ended and no longer reaches it.
void Detach(TDI_Cacheupdate* page) {
    UnsetWizardUpdatePage(page);
    ReleaseWizardSession();
}

void ShowDownloading(TDI_Cacheupdate* page) {
    page->SetAction(tr_("Download der Cache-Dateien") + " 2 / 5");
    page->SetMainProgress(4, 1);
    page->SetFileProgress(7340032, 3145728, true);
}

void Shoot(TScreenshotContext& shot, QWidget* page, QSize size, const QString& suffix) {
    page->resize(size.expandedTo(page->minimumSize()));
    if (page->layout())
        page->layout()->activate();
    // A page that is never shown gets its resize events only when it is rendered: once to
    // deliver them, so that the comparison grid lays itself out for the new size.
    page->grab();
    shot.Settle(50);
    shot.Save(page, suffix);
}

TScreenshot updateInMainWindow("vorbereitung_hauptfenster", [](TScreenshotContext& shot) {
    TScriptedMessageBox boxes;
    TMainform mainform;
    mainform.show();
    shot.Settle(400);                   // the start timer makes the menu page
    ar_DateienAssign({"/musik/a.mp3"}); // step 1 is done when step 2 runs
    auto* page = qobject_cast<TDI_Cacheupdate*>(ShowContentPage("TDI_Cacheupdate"));
    if (!page)
        throw std::runtime_error("no cache update page");
    Detach(page);
    ShowDownloading(page);
    shot.Save(&mainform);
    CloseContentPage();
    ar_DateienAssign({});
});

TScreenshot updateDownloading("vorbereitung_download", [](TScreenshotContext& shot) {
    TDI_Cacheupdate page;
    Detach(&page);
    ShowDownloading(&page);
    page.show();
    Shoot(shot, &page, kLarge, "_gross");
    Shoot(shot, &page, page.minimumSize(), "_klein");
});

TScreenshot updateFailed("vorbereitung_abgebrochen", [](TScreenshotContext& shot) {
    TDI_Cacheupdate page;
    Detach(&page);
    page.SetMainProgress(4, 2);
    page.SetFileProgress(7340032, 0, false);
    page.SetAction(tr_("Abgebrochen") +
                   " http responsecode:404 <?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                   "<error>not found</error>");
    page.show();
    Shoot(shot, &page, kLarge, "_gross");
    Shoot(shot, &page, page.minimumSize(), "_klein");
});

void FillWorkList() {
    Tar_work& work = ar_work();
    work.WorkClear();
    struct TDemo {
        const char* file;
        TWebAPI_Tag own;
        TWebAPI_Tag community;
        int32_t match;
        int32_t rating;
    };
    const TDemo demos[] = {
        {"/home/anna/Musik/Unsortiert/track01.mp3",
         {"Track 01", "", "", 1, 0, "", 0, 0},
         {"Morgenlicht", "Die Wellenreiter", "Küstenlieder", 1, 2019, "Pop", 118, 0},
         97,
         3},
        {"/home/anna/Musik/Konzerte/2021-07 Sommerfest/04 - Regen über der Stadt (live).flac",
         {"Regen uber der Stadt", "Grüße & Co", "Sommerfest", 4, 2021, "Rock", 0, 0},
         {"Regen über der Stadt (live, Sommer 2021)", "Grüße & Co",
          "Sommerfest 2021 - Live aus dem Stadtpark mit Gästen und Zugaben (Deluxe)", 4, 2021,
          "Rock", 96, 0},
         91,
         15},
        {"/home/anna/Musik/Hörbuch-Pausen/pause.ogg",
         {"", "", "", 0, 0, "", 0, 0},
         {"Zwischenspiel", "Studio Nord", "Klangbilder", 7, 2015, "Ambient", 0, 0},
         88,
         0},
        {"/home/anna/Musik/Sammlung/Jazz/Quartett Süd/1998 - Nachtcafé/07 - Blaue Stunde.mp3",
         {"Blaue Stunde", "Quartett Süd", "Nachtcafé", 7, 1998, "Jazz", 0, 0},
         {"Blaue Stunde", "Quartett Süd", "Nachtcafé", 7, 1999, "Jazz", 0, 0},
         99,
         7},
        {"/home/anna/Musik/Aufnahmen/probe.wav",
         {"probe", "", "", 0, 0, "", 0, 0},
         {"Probe am Dienstag", "Chor West", "", 0, 2020, "Klassik", 0, 0},
         76,
         2},
    };
    for (const TDemo& demo : demos)
        work.WorkAdd(demo.file, "F0123456789ABCDEF0123456789AB", "T0123456789ABCDEF0123456789AB",
                     demo.match, demo.rating, demo.own, demo.community);
}

// The page as it is while the run goes on: its first state, the entries found so far and a
// progress report. It is never shown, since showing it starts a run.
void ShowRunning(TDI_Execute& page, TScreenshotContext& shot) {
    FillWorkList();
    page.WorkListChanged(false);
    page.ShowProgress(1200, 347, "347 / 1200", "2 " + tr_("Stunden") + " 5 " + tr_("Minuten"));
    shot.Settle(300);
}

TScreenshot runRunning("abgleich_laeuft", [](TScreenshotContext& shot) {
    TDI_Execute page;
    ShowRunning(page, shot);
    Shoot(shot, &page, page.minimumSize(), "_klein");
    Shoot(shot, &page, kLarge, "_gross");
    ar_work().WorkClear();
});

// The run page in the main window at its default size, the grid with the focus. Without a
// prepared cache the page's run is refused at once; the page shows the demo entries all the same.
TScreenshot runInMainWindow("abgleich_hauptfenster", [](TScreenshotContext& shot) {
    TScriptedMessageBox boxes;
    TMainform mainform;
    mainform.show();
    shot.Settle(400); // the start timer makes the menu page
    auto* page = qobject_cast<TDI_Execute*>(ShowContentPage("TDI_Execute"));
    if (!page)
        throw std::runtime_error("no run page");
    shot.Settle(100);
    FillWorkList();
    page->WorkListChanged(true);
    page->gridFiles->setFocus();
    shot.Settle(300);
    shot.Save(&mainform);
    ar_work().WorkClear();
    CloseContentPage();
    ReleaseWizardSession();
});

TScreenshot runCompact("abgleich_kompakt", [](TScreenshotContext& shot) {
    TDI_Execute page;
    ShowRunning(page, shot);
    page.csCompact->setChecked(true);
    Shoot(shot, &page, page.minimumSize(), "_klein");
    Shoot(shot, &page, kLarge, "_gross");
    ar_work().WorkClear();
});

TScreenshot runTestMode("abgleich_testmodus", [](TScreenshotContext& shot) {
    const std::string base = TWebAPI::GetBaseURL();
    TWebAPI::SetTestMode();
    TDI_Execute page;
    ShowRunning(page, shot);
    Shoot(shot, &page, kLarge, "");
    ar_work().WorkClear();
    TWebAPI::ResetSettings(); // the only way out of the test mode
    TWebAPI::SetBaseURL(base);
});

// "Alle Übernehmen" at its second of five files, the second entry scrolled to the top.
TScreenshot runAcceptAll("abgleich_alle_uebernehmen", [](TScreenshotContext& shot) {
    TDI_Execute page;
    ShowRunning(page, shot);
    page.ProgressBarAutoCommit->setRange(0, 5);
    page.ProgressBarAutoCommit->setValue(2);
    page.ProgressBarAutoCommit->show();
    page.btnAlleUebernehmen->setChecked(true);
    page.btnAlleUebernehmen->setEnabled(false);
    // the entries waiting for their turn take no other action
    for (const std::string& file : ar_work().WorkFilenames())
        page.gridFiles->SetEntryBusy(QString::fromStdString(file), true);
    Shoot(shot, &page, QSize(900, 560), "");
    page.gridFiles->ShowEntry(QString::fromStdString(ar_work().WorkFilename(1)));
    Shoot(shot, &page, QSize(900, 560), "_gescrollt");
    ar_work().WorkClear();
});

TScreenshot runFinished("abgleich_beendet", [](TScreenshotContext& shot) {
    TDI_Execute page;
    ShowRunning(page, shot);
    page.ShowProgress(1200, 1200, "1200 / 1200", "--.--.--");
    page.RunFinished(false);
    page.ShowSummary({1200, 14, 1080, 20, 2, 3, 57, 1, 23});
    page.btnUndoAlle->show(); // as after an "Alle Übernehmen" that wrote files
    Shoot(shot, &page, QSize(900, 560), "");
    Shoot(shot, &page, page.minimumSize(), "_klein");
    ar_work().WorkClear();
});

// The list of every file after a run, each with its result and the reason where there is one.
TScreenshot runFileList("abgleich_dateiliste", [](TScreenshotContext& shot) {
    TDI_Execute page;
    ShowRunning(page, shot);
    TRunFiles files;
    const struct {
        const char* file;
        TRunFileState state;
        std::string reason;
    } rows[] = {
        {"/home/anna/Musik/Unsortiert/track01.mp3", TRunFileState::Written, {}},
        {"/home/anna/Musik/Unsortiert/track02.mp3", TRunFileState::Differs, {}},
        {"/home/anna/Musik/Unsortiert/track03.mp3", TRunFileState::Kept, {}},
        {"/home/anna/Musik/Sammlung/Jazz/Quartett Süd/1998 - Nachtcafé/07 - Blaue Stunde.mp3",
         TRunFileState::Unchanged,
         {}},
        {"/home/anna/Musik/Aufnahmen/probe.wav", TRunFileState::Contributed, {}},
        {"/home/anna/Musik/Aufnahmen/klingelton.mp3", TRunFileState::NotIdentified,
         FormatText(tr_("zu kurz für einen Fingerabdruck, weniger als %d Sekunden hörbarer Ton "
                        "(oder die Datei ist beschädigt)"),
                    {"19"})},
        {"/home/anna/Musik/Videos/konzert.mkv", TRunFileState::NotIdentified,
         tr_("kein Decoder für dieses Format, ein externer Decoder lässt sich unter "
             "Konfiguration -> Einstellungen einrichten")},
        {"/home/anna/Musik/Unsortiert/track04.mp3", TRunFileState::Failed,
         FormatText(tr_("Metadaten nicht geschrieben: %s"),
                    {tr_("Fehler beim Schreiben der Metadaten") + " (Permission denied)"})},
        {"/home/anna/Musik/Unsortiert/track05.mp3", TRunFileState::NotProcessed, {}},
    };
    std::vector<std::string> names;
    for (const auto& row : rows)
        names.push_back(row.file);
    files.Reset(names);
    for (const auto& row : rows)
        files.Set(row.file, row.state, row.reason);
    page.runFilesModel->SetFiles(&files);
    page.RunFinished(true);
    page.ShowSummary({9, 3, 1, 1, 0, 0, 2, 0, 1});
    page.tabsRun->setCurrentIndex(1);
    Shoot(shot, &page, QSize(900, 560), "");
    page.runFilesModel->SetFiles(nullptr);
    ar_work().WorkClear();
});

} // namespace
