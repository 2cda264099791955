#include "cli_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// A save of a large file ended from outside: SIGTERM and SIGHUP (as Ctrl-C) make the command
// finish or abandon it cleanly, so the file is either the old or the new one and no temporary
// file is left; SIGKILL leaves a temporary file that the next start of the program or the next
// save in that folder removes.

namespace {

// Starts "verocantine-cli tags --set title=TITLE FILE", waits until its temporary file appears
// (the save is under way) and sends the signal; returns the wait status of the program.
int SignalDuringSave(const std::filesystem::path& file, const std::string& title, int signal,
                     bool& caughtUnderWay) {
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    EXPECT_GE(watch, 0);
    ::inotify_add_watch(watch, file.parent_path().c_str(), IN_CREATE);
    const std::string program = (BinDir() / "verocantine-cli").string();
    const std::string setting = "title=" + title;
    std::vector<char*> argv = {
        const_cast<char*>(program.c_str()), const_cast<char*>("tags"),
        const_cast<char*>("--set"),         const_cast<char*>(setting.c_str()),
        const_cast<char*>(file.c_str()),    nullptr};
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    caughtUnderWay = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!caughtUnderWay && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{watch, POLLIN, 0};
        if (::poll(&ready, 1, 10) > 0) {
            alignas(inotify_event) char buffer[4096];
            const ssize_t length = ::read(watch, buffer, sizeof buffer);
            for (ssize_t offset = 0; offset < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                if (event->len > 0 && std::filesystem::path(event->name).extension() == ".tmp")
                    caughtUnderWay = true;
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        if (::waitpid(pid, nullptr, WNOHANG) == pid) // ended before anything could be sent
            return 0;
    }
    if (caughtUnderWay)
        ::kill(pid, signal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(watch);
    return status;
}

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
