#include "subdirectory_engine_unit.h"

#include "test_support.h"
#include "verocantine_glob_unit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kLfCr = "\n\r";

// Records what the progress window would show.
class TRecordingListener : public iSubdirectoryListener {
public:
    std::vector<std::string> events;
    std::vector<std::string> log;
    std::function<void(const std::string&)> onDirectory;
    std::function<void()> onProcessMessages;

    void ShowWindow() override { events.push_back("show"); }
    void CloseWindow() override { events.push_back("close"); }
    void SetCaption(const std::string& text) override { events.push_back("caption " + text); }
    void SetCurrentDirectory(const std::string& text) override {
        if (onDirectory)
            onDirectory(text);
    }
    void SetStatusText(const std::string& text) override { events.push_back("status " + text); }
    void SetSpinner(const std::string&) override {}
    void SetButtonText(const std::string& text) override { events.push_back("button " + text); }
    void ClearLog() override { events.push_back("clearlog"); }
    void AddLogLine(const std::string& line) override { log.push_back(line); }
    void ProcessMessages() override {
        if (onProcessMessages)
            onProcessMessages();
    }
};

void MakeFile(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path).put('x');
}

std::vector<std::string> Column(TdynGrid& grid) {
    std::vector<std::string> values;
    for (int32_t r = 0; r < grid.rowcount(); ++r)
        values.push_back(grid.getcell(0, r));
    return values;
}

class SubdirectoryTest : public ::testing::Test {
protected:
    TTempDir temp;
    std::string root = temp.path().string() + "/";
    TScriptedMessageBox boxes;
    TRecordingListener listener;

    std::string P(const std::string& relative) const { return root + relative; }
};

} // namespace

TEST_F(SubdirectoryTest, ReadsBreadthFirstWithTheFilter) {
    for (const char* file : {"a.mp3", "b.txt", "README", "A/x.mp3", "A/A1/deep.MP3", "B/y.Mp3",
                             "B/.hidden.mp3", "C/song.mp3(d)"})
        MakeFile(P(file));
    fs::create_directories(P("A/A1/A2"));

    struct TCase {
        std::string filter;
        bool unterverz;
        std::vector<std::string> directories;
        std::vector<std::string> files;
    };
    const std::vector<TCase> cases = {
        {".MP3,",
         true,
         {root, P("A"), P("B"), P("C"), P("A/A1"), P("A/A1/A2")},
         {P("a.mp3"), P("A/x.mp3"), P("B/.hidden.mp3"), P("B/y.Mp3"), P("A/A1/deep.MP3")}},
        {" .mp3, ", false, {root}, {P("a.mp3")}},
        // An empty filter takes every file, also one without an extension.
        {"", false, {root}, {P("README"), P("a.mp3"), P("b.txt")}},
        {".MP3(D),.TXT,",
         true,
         {root, P("A"), P("B"), P("C"), P("A/A1"), P("A/A1/A2")},
         {P("b.txt"), P("C/song.mp3(d)")}},
    };
    for (const TCase& c : cases) {
        Tsubdirectory scanner(&listener);
        EXPECT_TRUE(
            scanner.Leseverzeichnis(temp.path().string(), c.filter, c.unterverz, false, false)
                .Empty());
        EXPECT_EQ(Column(scanner.sd_verzeichnisse()), c.directories) << c.filter;
        EXPECT_EQ(Column(scanner.sd_dateien()), c.files) << c.filter;
        EXPECT_TRUE(scanner.Log().empty());
    }
    EXPECT_TRUE(boxes.shown().empty());
    // The window's texts of a walk without hints, which closes the window at its end.
    listener.events.resize(std::min<size_t>(listener.events.size(), 12));
    EXPECT_EQ(listener.events,
              (std::vector<std::string>{
                  "caption Lese Verzeichnisse", "status Verzeichnisscanner wird gestartet...",
                  "button abbrechen", "clearlog", "show",
                  "status Dateien und Unterverzeichnisse werden ermittelt...",
                  "caption Lese Verzeichnisse (abgeschlossen)", "status --", "close",
                  "caption Lese Verzeichnisse", "status Verzeichnisscanner wird gestartet...",
                  "button abbrechen"}));
}

TEST_F(SubdirectoryTest, SkipsExcludedDirectories) {
    for (const char* dir :
         {"windows", "WINDOWS NT", "$Recycle.Bin", "program files (x86)",
          "System Volume Information", "Windowsx", "Win", "skipme", "SKIPME", "keep/skipme"})
        MakeFile(P(dir) + "/f.mp3");
    std::vector<std::string> excluded = ResolveExcludedDirectoryNames();
    excluded.push_back(P("skipme")); // a full path matches only that directory, case and all

    for (const bool debugaktiv : {false, true}) {
        TRecordingListener window;
        Tsubdirectory scanner(&window, excluded);
        const TResult result = scanner.Leseverzeichnis(root, ".MP3,", true, false, debugaktiv);
        EXPECT_EQ(Column(scanner.sd_verzeichnisse()),
                  (std::vector<std::string>{root, P("SKIPME"), P("Win"), P("Windowsx"), P("keep"),
                                            P("keep/skipme")}));
        EXPECT_EQ(scanner.sd_dateien().rowcount(), 4);
        if (!debugaktiv) {
            EXPECT_TRUE(scanner.Log().empty());
            EXPECT_TRUE(result.Empty());
            continue;
        }
        std::vector<std::string> log = scanner.Log();
        std::sort(log.begin(), log.end());
        std::vector<std::string> expected;
        for (const char* name : {"$Recycle.Bin", "System Volume Information", "WINDOWS NT",
                                 "program files (x86)", "skipme", "windows"})
            expected.push_back("Hinweis: \"" + std::string(name) + "\" in \"" + root +
                               "\" wird nicht erfasst (ausgeschlossen wegen Namen)");
        EXPECT_EQ(log, expected);
        EXPECT_EQ(window.log, scanner.Log());
        // Hints keep the window open with "schließen" and an information for the caller.
        EXPECT_EQ(result, TResult::Information(
                              "Verzeichnisse und Dateien wurden erfasst." + kLfCr +
                              "Aufgrund von Berechtigungsbeschr\xC3\xA4nkungen nicht eingelesene "
                              "Verzeichnisse werden angezeigt!"));
        EXPECT_EQ(window.events.back(), "button schlie\xC3\x9F"
                                        "en");
    }
}

TEST(ResolveExcludedDirectoryNames, MapsTheSystemDirectories) {
    const char* oldTmp = std::getenv("TMPDIR");
    const std::string saved = oldTmp ? oldTmp : "";
    setenv("TMPDIR", "/var/tmp/scan-test/", 1);
    const std::vector<std::string> entries = ResolveExcludedDirectoryNames();
    if (oldTmp)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    for (const char* path :
         {"/var/lib", "/usr", "/opt", "/proc", "/sys", "/dev", "/run", "/var/tmp/scan-test",
          "Windows", "$Recycle.Bin", "ElevatedDiagnostics"})
        EXPECT_NE(std::find(entries.begin(), entries.end(), path), entries.end()) << path;
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const std::string& e) { return e.find('/') == std::string::npos; }),
              17);
}

TEST_F(SubdirectoryTest, RemovesOnlyDirectoriesThatAreEmpty) {
    fs::create_directories(P("empty"));
    MakeFile(P("hiddenonly/.h"));
    fs::create_directories(P("nested/inner"));
    fs::create_directories(P("linkonly"));
    fs::create_symlink("nowhere", P("linkonly/dangling"));
    Tsubdirectory scanner(&listener);
    scanner.Leseverzeichnis(root, "", true, true, false);
    EXPECT_FALSE(fs::exists(P("empty")));
    EXPECT_FALSE(fs::exists(P("nested/inner")));
    EXPECT_TRUE(fs::exists(P("nested"))); // it held inner when it was read
    EXPECT_TRUE(fs::exists(P("hiddenonly/.h")));
    EXPECT_TRUE(fs::is_symlink(P("linkonly/dangling")));
    EXPECT_TRUE(scanner.Log().empty());
    EXPECT_NE(std::find(listener.events.begin(), listener.events.end(),
                        "status entferne leeres Verzeichnis"),
              listener.events.end());
}

TEST_F(SubdirectoryTest, NeitherFollowsNorListsLinksAndSpecialFiles) {
    MakeFile(P("real/s.mp3"));
    fs::create_directory_symlink(P("real"), P("linkdir"));
    fs::create_directory_symlink(".", P("real/self"));
    fs::create_directory_symlink("..", P("real/up"));
    fs::create_symlink(P("real/s.mp3"), P("link.mp3"));
    fs::create_symlink("missing.mp3", P("dangling.mp3"));
    ASSERT_EQ(mkfifo(P("fifo.mp3").c_str(), 0600), 0);

    Tsubdirectory scanner(&listener);
    scanner.Leseverzeichnis(root, "", true, false, false);
    EXPECT_EQ(Column(scanner.sd_verzeichnisse()), (std::vector<std::string>{root, P("real")}));
    EXPECT_EQ(Column(scanner.sd_dateien()), std::vector<std::string>{P("real/s.mp3")});
    EXPECT_TRUE(scanner.Log().empty());

    // A start directory chosen through a link is read.
    scanner.Leseverzeichnis(P("linkdir"), "", true, false, false);
    EXPECT_EQ(Column(scanner.sd_dateien()), std::vector<std::string>{P("linkdir/s.mp3")});
}

TEST_F(SubdirectoryTest, BindMountLoopEnds) {
    // A private mount namespace keeps the mount away from the rest of the machine; it needs root.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr))
        GTEST_SKIP() << "cannot create a private mount namespace";
    MakeFile(P("a/song.mp3"));
    fs::create_directories(P("a/b/loop"));
    ASSERT_EQ(mount(P("a").c_str(), P("a/b/loop").c_str(), nullptr, MS_BIND, nullptr), 0);
    Tsubdirectory scanner(&listener);
    scanner.Leseverzeichnis(root, ".MP3,", true, false, false);
    umount2(P("a/b/loop").c_str(), MNT_DETACH);
    EXPECT_EQ(Column(scanner.sd_verzeichnisse()),
              (std::vector<std::string>{root, P("a"), P("a/b"), P("a/b/loop")}));
    EXPECT_EQ(Column(scanner.sd_dateien()), std::vector<std::string>{P("a/song.mp3")});
}

TEST_F(SubdirectoryTest, UnreadableDirectoryGivesAHintAndTheWalkGoesOn) {
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not deny root";
    MakeFile(P("locked/hidden.mp3"));
    MakeFile(P("open/song.mp3"));
    ASSERT_EQ(chmod(P("locked").c_str(), 0), 0);
    Tsubdirectory scanner(&listener);
    const TResult result = scanner.Leseverzeichnis(root, ".MP3,", true, false, false);
    chmod(P("locked").c_str(), 0700);
    EXPECT_EQ(Column(scanner.sd_dateien()), std::vector<std::string>{P("open/song.mp3")});
    EXPECT_EQ(scanner.Log(),
              std::vector<std::string>{"Hinweis: \"" + P("locked/") +
                                       "\" wird nicht erfasst. Permission denied (13)"});
    EXPECT_EQ(result.kind, TMsgKind::Information);
    EXPECT_FALSE(result.Empty());
}

TEST_F(SubdirectoryTest, MissingStartDirectoryWarnsAndLeavesListsCleared) {
    MakeFile(P("file.mp3"));
    for (const std::string& start : {P("missing"), P("file.mp3")}) {
        TRecordingListener window;
        Tsubdirectory scanner(&window);
        EXPECT_EQ(scanner.Leseverzeichnis(start, "", true, false, false),
                  TResult::Warning("\xC3\x9C"
                                   "bergebenes Startverzeichnis muss existieren!"));
        EXPECT_EQ(Column(scanner.sd_verzeichnisse()), std::vector<std::string>{""});
        EXPECT_EQ(Column(scanner.sd_dateien()), std::vector<std::string>{""});
        EXPECT_EQ(window.events.back(), "close");
    }
    Tsubdirectory scanner(&listener);
    EXPECT_TRUE(scanner.Leseverzeichnis("", "", true, false, false).Empty());
    EXPECT_TRUE(listener.events.empty());
    EXPECT_TRUE(boxes.shown().empty()); // the engine shows nothing itself
}

TEST_F(SubdirectoryTest, AbortFromTheWindowKeepsWhatWasFound) {
    for (int i = 0; i < 20; ++i)
        MakeFile(P("d" + std::to_string(100 + i) + "/f.mp3"));
    Tsubdirectory scanner(&listener);
    // The window is closed while the second sub-directory is about to be read.
    listener.onDirectory = [&](const std::string& directory) {
        if (directory == P("d101"))
            scanner.Abort();
    };
    scanner.Leseverzeichnis(root, ".MP3,", true, true, false);
    EXPECT_TRUE(scanner.AbortRequested());
    EXPECT_EQ(scanner.sd_verzeichnisse().rowcount(), 21); // all found in the start directory
    EXPECT_EQ(Column(scanner.sd_dateien()), std::vector<std::string>{P("d100/f.mp3")});
    // The directory whose listing was cut short was not taken for empty.
    EXPECT_TRUE(fs::exists(P("d101")));
}

TEST_F(SubdirectoryTest, AbortFromAnotherThread) {
    for (int i = 0; i < 30; ++i)
        MakeFile(P("d" + std::to_string(100 + i) + "/f.mp3"));
    Tsubdirectory scanner(&listener);
    std::mutex lock;
    std::condition_variable changed;
    bool waiting = false;
    // The first time the user interface gets its turn, the walk waits until the other thread
    // has aborted it.
    listener.onProcessMessages = [&] {
        std::unique_lock guard(lock);
        if (waiting)
            return;
        waiting = true;
        changed.notify_all();
        changed.wait(guard, [&] { return scanner.AbortRequested(); });
    };
    std::thread aborter([&] {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return waiting; });
        scanner.Abort();
        changed.notify_all();
    });
    scanner.Leseverzeichnis(root, ".MP3,", true, false, false);
    aborter.join();
    EXPECT_TRUE(scanner.AbortRequested());
    EXPECT_LE(scanner.sd_dateien().rowcount(), 4); // at most the four directories before
}

TEST_F(SubdirectoryTest, NamesThatAreNotUtf8AreListedAsTheyAre) {
    const std::string badFile = "\xFF\xFE-song.mp3";
    const std::string badDir = "dir-\xC3\x28";
    MakeFile(P(badDir + "/" + badFile));
    MakeFile(P("ok-\xC3\xA4.mp3"));
    Tsubdirectory scanner(&listener);
    scanner.Leseverzeichnis(root, ".MP3,", true, false, false);
    EXPECT_EQ(Column(scanner.sd_verzeichnisse()), (std::vector<std::string>{root, P(badDir)}));
    EXPECT_EQ(Column(scanner.sd_dateien()),
              (std::vector<std::string>{P("ok-\xC3\xA4.mp3"), P(badDir + "/" + badFile)}));
}

TEST_F(SubdirectoryTest, LargeTreeIsReadCompletely) {
    // More files than the lists' first capacity step, spread over three levels.
    const int kTop = 12;
    const int kSub = 10;
    const int kFiles = 90;
    std::vector<std::string> expected;
    for (int t = 0; t < kTop; ++t)
        for (int s = 0; s < kSub; ++s) {
            const std::string dir = P("t" + std::to_string(t) + "/s" + std::to_string(s));
            fs::create_directories(dir);
            for (int f = 0; f < kFiles; ++f) {
                const std::string file = dir + "/f" + std::to_string(f) + ".wav";
                std::ofstream{file};
                expected.push_back(file);
            }
        }
    Tsubdirectory scanner(&listener);
    scanner.Leseverzeichnis(root, ".WAV,", true, false, false);
    std::vector<std::string> files = Column(scanner.sd_dateien());
    EXPECT_EQ(files.size(), expected.size());
    std::sort(files.begin(), files.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files, expected);
    EXPECT_EQ(scanner.sd_verzeichnisse().rowcount(), 1 + kTop + kTop * kSub);
}

TEST_F(SubdirectoryTest, ReleaseOfRunResultsClearsTheLists) {
    MakeFile(P("song.mp3"));
    {
        Tsubdirectory scanner(&listener);
        scanner.RegisterClearHook();
        scanner.Leseverzeichnis(root, "", false, false, false);
        ASSERT_EQ(Column(scanner.sd_dateien()), std::vector<std::string>{P("song.mp3")});
        Speicherfreigabe(false, "test");
        EXPECT_EQ(Column(scanner.sd_dateien()), std::vector<std::string>{P("song.mp3")});
        Speicherfreigabe(true, "test");
        EXPECT_EQ(Column(scanner.sd_dateien()), std::vector<std::string>{""});
        EXPECT_EQ(Column(scanner.sd_verzeichnisse()), std::vector<std::string>{""});
    }
    Speicherfreigabe(true, "test"); // the destroyed scanner is no longer called
}
