// The commands that decode share one decoder rule: the same options, the same errors for bad ones,
// the configuration's decoder when none is given.
#include "cli_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Crosses each decoding command with each bad decoder option, which makes 5 times 5 = 25 runs.
// Every run must exit with status 2, print nothing on stdout and begin its stderr with the
// command's prefix and the option's message.
TEST(CliDecoder, BadOptionsGiveTheSameUsageErrorOnEveryCommand) {
    TTempDir dir;
    // The data home exists but holds no configuration. The check at the end that it is still empty
    // shows that no usage error wrote settings into it.
    std::filesystem::create_directories(dir / "home");
    const std::string file = ShellQuote((dir / "song.flac").string());
    const std::string db = ShellQuote((dir / "db").string());
    struct TCommand {
        std::string name;
        std::string args; // the decoder options follow them
    };
    // Both memory subcommands report under the name "memory", so the prefix checked is the
    // command's name, not the subcommand's.
    const std::vector<TCommand> commands = {
        {"fingerprint", "fingerprint " + file},
        {"compare", "compare " + file + " " + file},
        {"memory", "memory add " + db + " " + file},
        {"memory", "memory find " + db + " " + file},
        {"identify", "identify " + file},
    };
    struct TOption {
        std::string options;
        std::string error; // the start of the message
    };
    // The options go after the file arguments, so a bare --decoder ends the command line and gets
    // the missing-value message. The --decoder-cmd case relies on the empty data home, whose
    // absent configuration means the built-in decoder. The temp-dir message is matched only up to
    // the path that follows it.
    const std::vector<TOption> options = {
        {"--decoder mp3", "--decoder: acm, file or pipe, not \"mp3\""},
        {"--decoder", "--decoder needs a value"},
        {"--decoder-cmd 'ffmpeg -i %i %o'",
         "--decoder-cmd, --pipe-param and --temp-dir need --decoder file or pipe (the "
         "configuration uses the built-in decoder)"},
        {"--decoder file --temp-dir " + ShellQuote((dir / "missing").string()),
         "--temp-dir: not a directory: "},
        {"--decoder pipe --decoder-cmd 'ffmpeg \"%i'", "decoder command: "},
    };
    // Stderr goes to a file while stdout is captured on its own. The test can then require an
    // empty stdout and still read the whole message.
    const std::filesystem::path errors = dir / "errors.txt";
    for (const TCommand& command : commands) {
        for (const TOption& option : options) {
            // The decoder options always follow the positional arguments here, so every command
            // must accept options after its files.
            const std::string args = command.args + " " + option.options;
            std::string output;
            EXPECT_EQ(RunCommand("XDG_DATA_HOME=" + ShellQuote((dir / "home").string()) + " " +
                                     Cli() + " " + args + " 2>" + ShellQuote(errors.string()),
                                 &output),
                      2)
                << args;
            EXPECT_EQ(output, "") << args;
            const std::string message = ReadFileText(errors);
            // rfind with start 0 can only return 0 when the message begins with the expected text,
            // so this is a starts-with test.
            EXPECT_EQ(message.rfind("verocantine-cli " + command.name + ": " + option.error, 0), 0u)
                << args << "\n"
                << message;
            // The usage shown lists the decoder options and says when they are needed.
            EXPECT_NE(message.find("usage: verocantine-cli " + command.name), std::string::npos)
                << args;
            EXPECT_NE(message.find("--decoder acm|file|pipe"), std::string::npos) << args;
            EXPECT_NE(message.find("format (AAC, MP4, WMA, MKV, ...) needs an external decoder"),
                      std::string::npos)
                << args;
        }
    }
    // list decodes nothing; nothing was created on the way.
    const TCliRun list = RunCli("memory list --decoder pipe " + db);
    // A decoder option on list is refused as a usage error rather than ignored.
    EXPECT_EQ(list.status, 2);
    EXPECT_EQ(list.firstErrorLine(),
              "verocantine-cli memory: list decodes nothing and takes no decoder option");
    // Neither the 25 failing runs nor list created the database at dir/db, so each usage error is
    // raised before anything is opened or written.
    EXPECT_FALSE(std::filesystem::exists(dir / "db"));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "home"));
}

// The memory stores and finds an M4A through the external decoder in file mode, chosen by the
// options or by the configuration, or without either through FFmpeg from PATH.
TEST(CliDecoder, MemoryAddAndFindAnM4a) {
    if (!HaveProgram("sox") || !HaveProgram("ffmpeg"))
        GTEST_SKIP() << "sox and ffmpeg are needed";
    TTempDir dir;
    const std::filesystem::path m4aPath = dir / "song.m4a";
    ASSERT_TRUE(MakeWavAndM4a(dir / "song.wav", m4aPath));
    // This empty directory becomes the whole PATH in cases with ffmpegOnPath false, so no FFmpeg
    // can be found there.
    const std::filesystem::path noFFmpeg = dir / "bin";
    std::filesystem::create_directories(noFFmpeg);
    const std::filesystem::path plain = dir / "plain";
    const std::filesystem::path configured = dir / "configured";
    const std::filesystem::path temp = dir / "temp";
    std::filesystem::create_directories(plain);
    std::filesystem::create_directories(temp);
    ConfigureFFmpeg(configured, false);
    const std::string m4a = ShellQuote(m4aPath.string());
    const std::string db = ShellQuote((dir / "db").string());
    const std::string fileDecoder = "--decoder file --temp-dir " + ShellQuote(temp.string());
    // Finding the very file that was added yields its path, row 0 and a 100 % match.
    const std::string found = m4aPath.string() + "\n  row   0\n  match 100 %\n";

    struct TCase {
        std::filesystem::path dataHome;
        std::string args;
        int status;
        std::string output; // stdout and stderr
        // Only cases that set this to false run with PATH replaced by the empty directory.
        bool ffmpegOnPath = true;
    };
    // The order matters. Without FFmpeg the first add fails, so the file-mode add creates row 0.
    // The finds then succeed through PATH, through explicit options (the "--" ends the options
    // before db) and through the configuration, and the last add reports "updated" because the row
    // already exists.
    const std::vector<TCase> cases = {
        {plain, "memory add " + db + " " + m4a, 1,
         "verocantine-cli memory: " + m4aPath.string() + ": acm decode init error\n", false},
        {plain, "memory add " + fileDecoder + " " + db + " " + m4a, 0,
         "added " + m4aPath.string() + "\n"},
        {plain, "memory find " + db + " " + m4a, 1,
         "verocantine-cli memory: " + m4aPath.string() + ": acm decode init error\n", false},
        {plain, "memory find " + db + " " + m4a, 0, found},
        {plain, "memory find " + fileDecoder + " -- " + db + " " + m4a, 0, found},
        {configured, "memory find " + db + " " + m4a, 0, found},
        {configured, "memory add " + db + " " + m4a, 0, "updated " + m4aPath.string() + "\n"},
    };
    for (const TCase& test : cases) {
        std::string output;
        const std::string path =
            test.ffmpegOnPath ? "" : "PATH=" + ShellQuote(noFFmpeg.string()) + " ";
        // Because of 2>&1 stderr is captured with stdout, so each expected output covers both
        // streams exactly.
        EXPECT_EQ(RunCommand(path + "XDG_DATA_HOME=" + ShellQuote(test.dataHome.string()) + " " +
                                 Cli() + " " + test.args + " 2>&1",
                             &output),
                  test.status)
            << test.args;
        EXPECT_EQ(output, test.output) << test.args;
    }
    // File mode decodes into temp, so an empty temp shows that each temporary file was removed
    // after use.
    EXPECT_TRUE(std::filesystem::is_empty(temp));
    EXPECT_TRUE(std::filesystem::is_empty(plain)); // FFmpeg from PATH is not saved
}

// A configured or found external decoder takes only the formats the built-in decoder cannot read:
// an MP3 stays built in on a fresh installation with FFmpeg on PATH, and goes through FFmpeg when
// the command line asks for it by name or the configuration for all formats. The FFmpeg on PATH
// notes each start.
TEST(CliDecoder, AnMp3GoesToTheExternalDecoderOnlyWhenAskedFor) {
    if (!HaveProgram("sox") || !HaveProgram("lame") || !HaveProgram("ffmpeg"))
        GTEST_SKIP() << "sox, lame and ffmpeg are needed";
    TTempDir dir;
    const std::filesystem::path wavPath = dir / "song.wav";
    const std::filesystem::path mp3Path = dir / "song.mp3";
    const std::filesystem::path m4aPath = dir / "song.m4a";
    ASSERT_TRUE(MakeWavAndM4a(wavPath, m4aPath));
    // The MP3 comes from the same WAV as the M4A, so the formats differ only in how they must be
    // decoded.
    ASSERT_TRUE(Lame(wavPath, 128, mp3Path));
    const std::filesystem::path bin = dir / "bin";
    const std::filesystem::path starts = dir / "starts.log";
    ASSERT_TRUE(MakeCountingFFmpeg(bin, starts));
    // The log starts empty, and each case still counts only the difference from before its own
    // run.
    WriteFileText(starts, "");
    // Each start adds one line, so the number of newlines is the number of starts so far.
    const auto startCount = [&] {
        const std::string log = ReadFileText(starts);
        return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
    };

    const std::filesystem::path fresh = dir / "fresh";
    const std::filesystem::path allFormats = dir / "all";
    const std::filesystem::path temp = dir / "temp";
    std::filesystem::create_directories(fresh);
    std::filesystem::create_directories(temp);
    std::filesystem::create_directories(allFormats / "Verocantine");
    // This configuration sends every format to the external decoder in pipe mode, MP3 included.
    // Each '#' in the stored command stands for a double quote.
    WriteFileText(
        allFormats / "Verocantine" / "Verocantine.ini",
        "[DECODER]\nExtDecoderVerwenden=1\nExtDecoderPipeModus=1\nExtDecoderAlleFormate=1\n"
        "ExtDecoderCMD=ffmpeg -loglevel quiet -i #%i# -f wav -y #%o#\n"
        "ExtDecoderPipeoutParam=pipe:1\n");
    const std::string mp3 = ShellQuote(mp3Path.string());
    const std::string wav = ShellQuote(wavPath.string());
    struct TCase {
        std::filesystem::path dataHome;
        std::string args;
        int starts;
    };
    // Expected starts: on the fresh home an MP3 or WAV needs none, while the M4A needs one. Naming
    // a decoder sends the MP3 through FFmpeg once; in the compare the WAV is read directly, so it
    // adds no start. The all-formats configuration also costs one start.
    const std::vector<TCase> cases = {
        {fresh, "fingerprint " + mp3, 0},
        {fresh, "compare " + mp3 + " " + wav, 0},
        {fresh, "fingerprint " + ShellQuote(m4aPath.string()), 1},
        {fresh, "fingerprint --decoder pipe " + mp3, 1},
        {fresh, "compare --decoder pipe " + mp3 + " " + wav, 1}, // plain PCM is read directly
        {fresh, "fingerprint --decoder file --temp-dir " + ShellQuote(temp.string()) + " " + mp3,
         1},
        {allFormats, "fingerprint " + mp3, 1},
    };
    for (const TCase& test : cases) {
        const int before = startCount();
        // The counting directory comes first on PATH, so its ffmpeg is found before any other
        // while the rest of PATH stays searchable.
        const TCliRun run =
            RunCli(test.args, "PATH=" + ShellQuote(bin.string() + ":" + std::getenv("PATH")) +
                                  " XDG_DATA_HOME=" + ShellQuote(test.dataHome.string()));
        EXPECT_EQ(run.status, 0) << test.args << "\n" << run.err;
        // The difference between line counts isolates the starts of this one case.
        EXPECT_EQ(startCount() - before, test.starts) << test.args;
    }
    EXPECT_TRUE(std::filesystem::is_empty(temp));
    EXPECT_TRUE(std::filesystem::is_empty(fresh)); // FFmpeg from PATH is not saved
}

} // namespace
