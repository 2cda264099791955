#include "scoped_env.h"
#include "startoncemutex_unit.h"
#include "syspfadutil_unit.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

TEST(DataDirectory, SearchOrderAndCreation) {
    TTempDir dir;
    const std::string user = (dir / "user").string();
    const std::string common = (dir / "common").string();
    fs::create_directories(user);
    fs::create_directories(common);
    TScriptedMessageBox boxes;

    // nothing exists and nothing may be created
    EXPECT_EQ(FindDataDirectoryIn(user, common, "Verocantine", false), "");
    // an existing common directory wins over creating the user's one, also where earlier versions
    // made it
    fs::create_directories(common + "/Anwendungsdaten/Verocantine");
    EXPECT_EQ(FindDataDirectoryIn(user + "/", common, "Verocantine", true),
              common + "/Anwendungsdaten/Verocantine");
    EXPECT_FALSE(fs::exists(user + "/Verocantine"));
    EXPECT_FALSE(fs::exists(common + "/Verocantine"));
    fs::create_directories(common + "/Verocantine");
    EXPECT_EQ(FindDataDirectoryIn(user, common, "Verocantine", true), common + "/Verocantine");
    fs::remove(common + "/Verocantine");
    // without a user directory a new common one is made under the name alone
    EXPECT_EQ(FindDataDirectoryIn("", common, "VerocantineNeu", true), common + "/VerocantineNeu");
    EXPECT_FALSE(fs::exists(common + "/Anwendungsdaten/VerocantineNeu"));
    // the user's directory is created when nothing exists yet, and found first afterwards
    EXPECT_EQ(FindDataDirectoryIn(user, common, "Verocantine_UWP", true),
              user + "/Verocantine_UWP");
    EXPECT_TRUE(fs::is_directory(user + "/Verocantine_UWP"));
    fs::create_directories(user + "/Verocantine");
    EXPECT_EQ(FindDataDirectoryIn(user, common, "Verocantine", true), user + "/Verocantine");
    // a missing root gives no candidate: nothing is made below "/"
    EXPECT_EQ(FindDataDirectoryIn("", (dir / "nowhere").string(), "VerocantineTestName", true), "");
    EXPECT_FALSE(fs::exists("/VerocantineTestName"));
    EXPECT_FALSE(fs::exists("/Anwendungsdaten"));
    EXPECT_TRUE(boxes.shown().empty());

    // a creation that fails says so and the search goes on
    WriteFileText(dir / "user" / "blocked", "a file, not a directory");
    TResult problem;
    EXPECT_EQ(FindDataDirectoryIn(user, "", "blocked/Verocantine", true, &problem), "");
    EXPECT_TRUE(boxes.shown().empty()); // the caller shows it
    EXPECT_EQ(problem,
              TResult::Warning(user + "/blocked/Verocantine\n\rFehler: "
                                      "Verzeichnisstruktur konnte nicht angelegt werden!"));
}

TEST(DataDirectory, RootsFromTheEnvironment) {
    TScopedEnv home("HOME", "/home/someone");
    {
        TScopedEnv xdg("XDG_DATA_HOME", "/srv/data/");
        EXPECT_EQ(DataRootUser(), "/srv/data");
    }
    {
        TScopedEnv xdg("XDG_DATA_HOME", "relative/dir");
        EXPECT_EQ(DataRootUser(), "/home/someone/.local/share");
    }
    TScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(DataRootUser(), "/home/someone/.local/share");
    EXPECT_EQ(DataRootCommon(), "/var/lib");

    // a fresh account without ~/.local/share gets it, private to the user
    TTempDir dir;
    TScopedEnv freshHome("HOME", dir.path().string());
    EXPECT_EQ(FindDataDirectory("Verocantine", false), "");
    EXPECT_FALSE(fs::exists(dir / ".local"));
    EXPECT_EQ(FindDataDirectory("Verocantine", true),
              dir.path().string() + "/.local/share/Verocantine");
    EXPECT_EQ(fs::status(dir / ".local" / "share").permissions(), fs::perms::owner_all);
}

TEST(DataDirectory, WriteTestLeavesNothingBehind) {
    TTempDir dir;
    EXPECT_TRUE(WriteTest(dir.path().string()));
    EXPECT_TRUE(WriteTest(dir.path().string() + "/"));
    EXPECT_TRUE(fs::is_empty(dir.path()));
    EXPECT_FALSE(WriteTest(""));
    EXPECT_FALSE(WriteTest((dir / "missing").string()));
    EXPECT_TRUE(ForceDirectory((dir / "a" / "b" / "c").string()));
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
    EXPECT_FALSE(ForceDirectory(""));
}

TEST(SystemDirectories, TempProgramAndDecoderDirectories) {
    {
        TScopedEnv tmp("TMPDIR", "/var/tmp/");
        EXPECT_EQ(GetTempDirectory(), "/var/tmp");
    }
    {
        TScopedEnv tmp("TMPDIR", std::nullopt);
        EXPECT_EQ(GetTempDirectory(), "/tmp");
    }
    TTempDir dir;
    fs::create_directories(dir / "bin");
    WriteFileText(dir / "bin" / "ffmpeg", "#!/bin/sh\n");
    fs::permissions(dir / "bin" / "ffmpeg", fs::perms::owner_all);
    {
        TScopedEnv path("PATH", (dir / "empty").string() + ":relative:" + (dir / "bin").string() +
                                    "/:/usr/bin");
        EXPECT_EQ(GetProgramFilesDirectory(), (dir / "bin").string());
        EXPECT_EQ(GetProgramFiles64Directory(), (dir / "bin").string());
    }
    TScopedEnv path("PATH", (dir / "empty").string());
    EXPECT_EQ(GetProgramFilesDirectory(), "/usr/bin");

    EXPECT_EQ(fs::canonical(GetProgramDirectory()), fs::canonical(BinDir()));
    EXPECT_FALSE(IsUWPPath());
}

// A Flatpak, Snap or AppImage runtime announces itself by its variable; an empty one does not.
TEST(SystemDirectories, PackagedModeFollowsThePackageRuntimes) {
    TScopedEnv flatpak("FLATPAK_ID", std::nullopt);
    TScopedEnv snap("SNAP", std::nullopt);
    TScopedEnv appimage("APPIMAGE", std::nullopt);
    EXPECT_FALSE(IsPackagedMode());
    for (const char* name : {"FLATPAK_ID", "SNAP", "APPIMAGE"}) {
        TScopedEnv empty(name, "");
        EXPECT_FALSE(IsPackagedMode()) << name;
        TScopedEnv set(name, "/opt/paket");
        EXPECT_TRUE(IsPackagedMode()) << name;
    }
}

// Two holders of the same lock: the second is refused, and the lock file stays as it was.
TEST(StartOnceMutex, SecondHolderIsRefused) {
    TTempDir dir;
    TStartOnceMutex first("verocantine", dir.path().string());
    TStartOnceMutex second("verocantine", dir.path().string());
    EXPECT_EQ(first.LockFilePath(), dir.path().string() + "/verocantine.lock");
    ASSERT_EQ(first.Acquire(), TStartOnceMutex::TState::Acquired);
    WriteFileText(first.LockFilePath(), "first instance");
    EXPECT_EQ(second.Acquire(), TStartOnceMutex::TState::HeldByOther);
    EXPECT_FALSE(second.Held());
    EXPECT_EQ(ReadFileText(first.LockFilePath()), "first instance");
    first.Release();
    EXPECT_EQ(second.Acquire(), TStartOnceMutex::TState::Acquired);

    EXPECT_EQ(TStartOnceMutex("", dir.path().string()).Acquire(),
              TStartOnceMutex::TState::Unavailable);
    EXPECT_EQ(TStartOnceMutex("x", (dir / "missing").string()).Acquire(),
              TStartOnceMutex::TState::Unavailable);
}

// The process-wide guard against a second process: refused with the warning while the first runs,
// allowed once the first has ended.
TEST(StartOnceMutex, SecondProcessEndsWithTheBox) {
    TTempDir runtime;
    TScopedEnv xdg("XDG_RUNTIME_DIR", runtime.path().string());
    EXPECT_EQ(StartOnceMutexDirectory(), runtime.path().string());
    const std::string name = "  verocantine-guard-test ";
    auto runSecondInstance = [&] {
        pid_t child = ::fork();
        if (child == 0) {
            const TResult refused = StartOnceMutex_Check(name);
            const bool warningRight =
                refused == TResult::Warning("Anwendung \"verocantine-guard-test\" läuft bereits!");
            ::_exit(refused.Empty() ? 0 : warningRight ? 3 : 4);
        }
        int status = -1;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };

    ASSERT_TRUE(StartOnceMutex_Check(name).Empty());
    EXPECT_TRUE(fs::exists(runtime / "verocantine-guard-test.lock"));
    EXPECT_EQ(runSecondInstance(), 3);
    StartOnceMutex_Release();
    EXPECT_EQ(runSecondInstance(), 0);
    EXPECT_TRUE(fs::exists(runtime / "verocantine-guard-test.lock"));

    // without a private runtime directory the shared temporary directory gets a per-user name
    TScopedEnv noRuntime("XDG_RUNTIME_DIR", std::nullopt);
    TScopedEnv tmp("TMPDIR", runtime.path().string());
    ASSERT_EQ(::chmod(runtime.path().c_str(), 01777), 0);
    ASSERT_TRUE(StartOnceMutex_Check("verocantine-guard-test").Empty());
    EXPECT_TRUE(
        fs::exists(runtime / ("verocantine-guard-test-" + std::to_string(::geteuid()) + ".lock")));
    StartOnceMutex_Release();
}
