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

// Every long command ends on SIGTERM (as on Ctrl-C) soon after, with the status of a failure and
// the word for it, the files as they were and nothing of its own left behind: the save under way
// abandoned or finished, the external decoder killed with its temporary WAV removed, the
// remaining files not touched.
TEST(CliSaveSignals, LongCommandsEndOnTermLeavingNothingBehind) {
    const std::vector<std::uint8_t> music = RepeatedMusicMp3(16 * 1024 * 1024);
    if (music.empty())
        GTEST_SKIP() << "sox or lame is not installed";
    TTempDir dir;
    const std::filesystem::path decoderTemp = dir / "decoder-temp";
    const std::filesystem::path memory = dir / "memory";
    std::filesystem::create_directories(decoderTemp);
    std::filesystem::create_directories(memory);
    const std::filesystem::path song = dir / "song.mp3";
    WriteFileBytes(song, music);
    // The same long file many times over: no command gets through it before the signal.
    const std::vector<std::string> many(40, song.string());
    const auto with = [&many](std::vector<std::string> args) {
        args.insert(args.end(), many.begin(), many.end());
        return args;
    };
    const std::string ffmpeg = "ffmpeg -loglevel quiet -i %i -f wav -y %o";
    struct TCase {
        const char* what;
        std::vector<std::string> args;
        std::filesystem::path watched; // empty: under way once it read two of the files
        const char* suffix;
        bool needsFFmpeg = false;
    };
    const std::vector<TCase> cases = {
        {"fingerprint", with({"fingerprint"}), {}, ""},
        {"fingerprint through FFmpeg writing a WAV file",
         with({"fingerprint", "--decoder", "file", "--decoder-cmd", ffmpeg, "--temp-dir",
               decoderTemp.string()}),
         decoderTemp, ".wav", true},
        {"fingerprint through FFmpeg's pipe",
         with({"fingerprint", "--decoder", "pipe", "--decoder-cmd", ffmpeg, "--pipe-param",
               "pipe:1"}),
         {},
         "",
         true},
        {"memory add", with({"memory", "add", memory.string()}), {}, ""},
        {"info --scan", with({"info", "--scan"}), {}, ""},
    };
    for (const TCase& run : cases) {
        SCOPED_TRACE(run.what);
        if (run.needsFFmpeg && !HaveProgram("ffmpeg"))
            continue;
        const TSignalledRun signalled =
            SignalCliUnderWay(run.args, run.watched, run.suffix, SIGTERM, 2 * music.size());
        ASSERT_TRUE(signalled.caughtUnderWay) << "ended before the signal: " << signalled.err;
        ASSERT_FALSE(signalled.hung) << signalled.err;
        ASSERT_TRUE(WIFEXITED(signalled.status))
            << "ended by signal " << WTERMSIG(signalled.status);
        EXPECT_EQ(WEXITSTATUS(signalled.status), 1) << signalled.err;
        EXPECT_NE(signalled.err.find("interrupted; the remaining files were not"),
                  std::string::npos)
            << signalled.err;
        EXPECT_TRUE(std::filesystem::is_empty(decoderTemp));
        EXPECT_TRUE(ReadFileBytes(song) == music);
    }

    // tags --set over many files: the save under way is finished or abandoned, the later files
    // keep their bytes.
    std::vector<std::string> files;
    for (int index = 0; index < 8; ++index) {
        files.push_back((dir / ("tagged" + std::to_string(index) + ".mp3")).string());
        WriteFileBytes(files.back(), music);
    }
    std::vector<std::string> args = {"tags", "--set", "title=Neu"};
    args.insert(args.end(), files.begin(), files.end());
    const TSignalledRun tags = SignalCliUnderWay(args, dir.path(), ".tmp", SIGTERM);
    ASSERT_TRUE(tags.caughtUnderWay) << tags.err;
    ASSERT_FALSE(tags.hung) << tags.err;
    ASSERT_TRUE(WIFEXITED(tags.status)) << "ended by signal " << WTERMSIG(tags.status);
    EXPECT_EQ(WEXITSTATUS(tags.status), 1) << tags.err;
    EXPECT_NE(tags.err.find("tags: interrupted; the remaining files were not changed"),
              std::string::npos)
        << tags.err;
    EXPECT_TRUE(TemporaryFileNames(dir.path()).empty());
    std::size_t changed = 0;
    for (const std::string& file : files)
        if (ReadFileBytes(file) != music) {
            ++changed;
            EXPECT_EQ(TitleOf(file), "Neu") << file;
        }
    EXPECT_LT(changed, files.size());
    EXPECT_TRUE(ReadFileBytes(files.back()) == music);
}

// "info --scan" of one long file (one that takes long to read, on a slow disk above all) ends
// within it when asked: the frames scanned so far are no header to print.
TEST(CliSaveSignals, InfoScanEndsWithinALongFile) {
    const std::vector<std::uint8_t> music = RepeatedMusicMp3(256 * 1024 * 1024);
    if (music.empty())
        GTEST_SKIP() << "sox or lame is not installed";
    TTempDir dir;
    const std::filesystem::path song = dir / "long.mp3";
    WriteFileBytes(song, music);
    TSignalledRun signalled;
    // From the cache the whole file takes a fraction of a second: a signal that came only after
    // the scan (a busy machine) is tried again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        signalled = SignalCliUnderWay({"info", "--scan", "--progress", song.string()}, {}, "",
                                      SIGINT, 16 * 1024 * 1024);
        if (signalled.caughtUnderWay && WIFEXITED(signalled.status) &&
            WEXITSTATUS(signalled.status) == 1)
            break;
    }
    ASSERT_TRUE(signalled.caughtUnderWay) << "ended before the signal: " << signalled.err;
    ASSERT_FALSE(signalled.hung) << signalled.err;
    ASSERT_TRUE(WIFEXITED(signalled.status)) << "ended by signal " << WTERMSIG(signalled.status);
    EXPECT_EQ(WEXITSTATUS(signalled.status), 1) << signalled.err;
    EXPECT_NE(signalled.err.find("info: interrupted; the remaining files were not read"),
              std::string::npos)
        << signalled.err;
    EXPECT_EQ(signalled.err.find("Framescan: 50%"), std::string::npos) << signalled.err;
}
