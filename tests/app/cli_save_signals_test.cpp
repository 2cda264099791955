#include "cli_test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/wait.h>

// A save of a large file ended from outside: SIGTERM and SIGHUP (as Ctrl-C) make the command
// finish or abandon it cleanly, so the file is either the old or the new one and no temporary
// file is left; SIGKILL leaves a temporary file that the next start of the program or the next
// save in that folder removes.

namespace {

std::string TitleOf(const std::filesystem::path& file) {
    const TCliRun run = RunCli("tags --json " + ShellQuote(file.string()));
    const std::vector<nlohmann::json> lines = JsonLines(run.out);
    if (lines.size() != 1)
        return "(unreadable)";
    return lines[0]["advanced"]["fields"].value("Title", "");
}

} // namespace

TEST(CliSaveSignals, TermAndHangUpLeaveOldOrNewFileAndNoTemporaryFile) {
    const std::vector<std::uint8_t> music = RepeatedMusicMp3(64 * 1024 * 1024);
    if (music.empty())
        GTEST_SKIP() << "sox or lame is not installed";
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(::strsignal(signal));
        TTempDir dir;
        const std::filesystem::path file = dir / "long.mp3";
        WriteFileBytes(file, music);
        bool caught = false;
        const int status = SignalDuringSave(file, "Changed", signal, caught);
        ASSERT_TRUE(caught) << "the save ended before its temporary file was seen";
        // The program ends by itself (it handles the signal) and says whether the save happened.
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_TRUE(TemporaryFileNames(dir.path()).empty());
        if (WEXITSTATUS(status) == 0) {
            EXPECT_EQ(TitleOf(file), "Changed");
        } else {
            EXPECT_TRUE(ReadFileBytes(file) == music) << "failed, but the file changed";
        }
    }
}

// A killed save leaves its temporary file; the next start of the program (here to read a file
// elsewhere) removes it, and so does, without that record, the next save in that folder.
TEST(CliSaveSignals, KilledSavesLeaveNothingBehindForLong) {
    const std::vector<std::uint8_t> music = RepeatedMusicMp3(64 * 1024 * 1024);
    if (music.empty())
        GTEST_SKIP() << "sox or lame is not installed";
    TTempDir elsewhere;
    WriteFileBytes(elsewhere / "short.mp3", RepeatedMusicMp3(200'000));
    for (const bool nextStart : {true, false}) {
        SCOPED_TRACE(nextStart ? "next start" : "next save in the folder");
        // Each run gets a runtime directory of its own, so the second finds no record.
        TTempDir runtime;
        ASSERT_EQ(::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1), 0);
        TTempDir dir;
        const std::filesystem::path file = dir / "long.mp3";
        WriteFileBytes(file, music);
        bool caught = false;
        const int status = SignalDuringSave(file, "Killed", SIGKILL, caught);
        ASSERT_TRUE(caught) << "the save ended before its temporary file was seen";
        ASSERT_TRUE(WIFSIGNALED(status));
        ASSERT_EQ(TemporaryFileNames(dir.path()).size(), 1u) << "a killed save leaves its file";
        EXPECT_TRUE(ReadFileBytes(file) == music);

        TTempDir otherRuntime;
        if (!nextStart) {
            ASSERT_EQ(::setenv("XDG_RUNTIME_DIR", otherRuntime.path().c_str(), 1), 0);
        }
        const std::filesystem::path next = nextStart ? elsewhere / "short.mp3" : dir / "short.mp3";
        if (!nextStart)
            WriteFileBytes(next, RepeatedMusicMp3(200'000));
        const TCliRun run =
            RunCli(nextStart ? "tags " + ShellQuote(next.string())
                             : "tags --set title=Next " + ShellQuote(next.string()));
        ::unsetenv("XDG_RUNTIME_DIR");
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(TemporaryFileNames(dir.path()).empty());
        EXPECT_TRUE(ReadFileBytes(file) == music);
    }
}
