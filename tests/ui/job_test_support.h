#pragma once

// Wizard jobs in the main window against the real community service, on music made by sox and
// lame and tagged with mutagen.
#include "DI_Cacheupdate_Unit.h"
#include "DI_Execute_Unit.h"
#include "ar_dateien_Unit.h"
#include "log_unit.h"
#include "mainunit.h"
#include "music_test_support.h"
#include "qtbridge_unit.h"
#include "service_process.h"
#include "ui_test_support.h"
#include "webapi_unit.h"
#include "wizard_pages_unit.h"
#include "wizard_session_unit.h"

#include <QStringList>
#include <QtTest>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

inline constexpr int kJobTimeoutMs = 120000;

struct TTitle {
    const char* title;
    const char* artist;
    const char* album = nullptr;
};

// The right tags of the two pieces of a job's library.
inline constexpr TTitle kLibraryTitles[] = {{"Erster Titel", "Die Band"},
                                            {"Zweiter Titel", "Grüße & Co"}};

// Tags an MP3 afresh with mutagen: title, artist and album, as many of them as are given.
inline bool TagWithMutagen(const std::filesystem::path& mp3,
                           const std::vector<std::string>& titleArtistAlbum) {
    std::vector<std::string> args{mp3.string()};
    args.insert(args.end(), titleArtistAlbum.begin(), titleArtistAlbum.end());
    return RunPythonScript("import sys\nfrom mutagen.easyid3 import EasyID3\nt = EasyID3()\n"
                           "for key, value in zip(('title', 'artist', 'album'), sys.argv[2:]):\n"
                           "    t[key] = value\n"
                           "t.save(sys.argv[1])\n",
                           args) == 0;
}

// Decodes an MP3 to a WAV with lame.
inline bool DecodeMp3(const std::filesystem::path& mp3, const std::filesystem::path& wav) {
    return RunCommand("lame --quiet --decode " + ShellQuote(mp3.string()) + " " +
                      ShellQuote(wav.string()) + " 2>&1") == 0;
}

// The run page once its run has ended; nullptr when it has not within timeoutMs.
inline TDI_Execute* EndedRunPage(int timeoutMs = kJobTimeoutMs) {
    TDI_Execute* run = nullptr;
    const bool ended = QTest::qWaitFor(
        [&] { return (run = GetContentPageOf<TDI_Execute>()) != nullptr && run->RunHasEnded(); },
        timeoutMs);
    return ended ? run : nullptr;
}

// The files of the wizard session's work entries.
inline std::set<std::string> WorkEntryFiles() {
    std::set<std::string> files;
    for (const Tar_work_item& entry : WizardSession().WorkEntries())
        files.insert(entry.Filename);
    return files;
}

// Two pieces of music made once for a suite, and per test a main window with a fresh data
// directory and a service of its own, in which whole jobs run.
class TJobFixture {
protected:
    // The Qt bridges, the wizard pages, and the two pieces, each as the library's MP3, the WAV
    // decoded from it, and the user's copy encoded again at another bit rate.
    void StartJobSuite() {
        InstallQtBridges();
        RegisterWizardPages();
        for (int i = 0; i < 2; ++i) {
            const std::filesystem::path mp3 = Piece(i, "library.mp3");
            QVERIFY(MakeMusicMp3(i, 60, 12, suiteDir.path(), mp3));
            QVERIFY(DecodeMp3(mp3, Piece(i, ".wav")));
            QVERIFY(Lame(Piece(i, ".wav"), 192, Piece(i, "copy.mp3")));
        }
    }

    void StartJobFixture() {
        data = std::make_unique<TFreshDataDirectory>();
        data->ChooseBuiltInDecoder();
        boxes = std::make_unique<TScriptedMessageBox>();
        mainform = std::make_unique<TMainform>();
        logWindow = std::make_unique<TfrmLog>();
        mainform->show();
        // The start empties the file list: the files of a test come after it.
        QTRY_VERIFY(GetMenuPage());
        ClearPageValues();
        QVERIFY2(service.Start(dir.path() / QTest::currentTestFunction()), service.Error().c_str());
        QVERIFY(TWebAPI::SetBaseURL(service.BaseURL()));
    }

    bool JobFixtureStarted() const { return mainform != nullptr; }

    void StopJobFixture() {
        CloseContentPage();
        ReleaseWizardSession();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        mainform.reset();
        logWindow.reset();
        service.Stop();
        TWebAPI::ResetSettings();
        boxes.reset();
        data.reset();
    }

    std::filesystem::path Piece(int index, const std::string& suffix) const {
        return suiteDir / ("piece" + std::to_string(index) + suffix);
    }

    // A copy of a file in this test's directory.
    std::string Own(const std::filesystem::path& from, const std::string& as) {
        const std::filesystem::path to = dir.path() / QTest::currentTestFunction() / "music" / as;
        std::filesystem::create_directories(to.parent_path());
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
        return to.string();
    }

    // The user's copy of a piece with the given title and the right artist; empty when it could
    // not be tagged.
    std::string UserCopy(int piece, const std::string& as, const std::string& title) {
        const std::string file = Own(Piece(piece, "copy.mp3"), as);
        return TagWithMutagen(file, {title, kLibraryTitles[piece].artist}) ? file : std::string();
    }

    // Copies of both library pieces with their right tags; empty when one could not be tagged.
    std::vector<std::string> TaggedLibrary() {
        std::vector<std::string> library;
        for (int i = 0; i < 2; ++i) {
            library.push_back(Own(Piece(i, "library.mp3"), "library" + std::to_string(i) + ".mp3"));
            if (!TagWithMutagen(library.back(),
                                {kLibraryTitles[i].title, kLibraryTitles[i].artist}))
                return {};
        }
        return library;
    }

    // The whole wizard job from the cache update page on, until the run page shows the end; the
    // update's action texts, each once in a row, go to actions.
    TDI_Execute* RunJob(const std::vector<std::string>& files, QStringList* actions = nullptr) {
        ar_DateienAssign(files);
        auto* page = qobject_cast<TDI_Cacheupdate*>(ShowContentPage("TDI_Cacheupdate"));
        if (!page)
            return nullptr;
        if (actions)
            QObject::connect(page, &TDI_Cacheupdate::ActionChanged, page,
                             [actions](const QString& action) {
                                 if (actions->isEmpty() || actions->back() != action)
                                     *actions << action;
                             });
        return EndedRunPage();
    }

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

    TTempDir suiteDir;
    TTempDir dir;
    TServiceProcess service;
    std::unique_ptr<TFreshDataDirectory> data;
    std::unique_ptr<TScriptedMessageBox> boxes;
    std::unique_ptr<TMainform> mainform;
    std::unique_ptr<TfrmLog> logWindow;
};
