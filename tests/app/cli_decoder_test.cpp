// The commands that decode share one decoder rule: the same options, the same errors for bad ones,
// the configuration's decoder when none is given.
#include "cli_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

TEST(CliDecoder, BadOptionsGiveTheSameUsageErrorOnEveryCommand) {
    TTempDir dir;
    std::filesystem::create_directories(dir / "home");
    const std::string file = ShellQuote((dir / "song.flac").string());
    const std::string db = ShellQuote((dir / "db").string());
    struct TCommand {
        std::string name;
        std::string args; // the decoder options follow them
    };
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
    const std::filesystem::path errors = dir / "errors.txt";
    for (const TCommand& command : commands) {
        for (const TOption& option : options) {
            const std::string args = command.args + " " + option.options;
            std::string output;
            EXPECT_EQ(RunCommand("XDG_DATA_HOME=" + ShellQuote((dir / "home").string()) + " " +
                                     Cli() + " " + args + " 2>" + ShellQuote(errors.string()),
                                 &output),
                      2)
                << args;
            EXPECT_EQ(output, "") << args;
            const std::string message = ReadFileText(errors);
            EXPECT_EQ(message.rfind("verocantine-cli " + command.name + ": " + option.error, 0), 0u)
                << args << "\n"
                << message;
            // The usage shown lists the decoder options and says when they are needed.
            EXPECT_NE(message.find("usage: verocantine-cli " + command.name), std::string::npos)
                << args;
            EXPECT_NE(message.find("--decoder acm|file|pipe"), std::string::npos) << args;
            EXPECT_NE(message.find("every other format (FLAC, Ogg,"), std::string::npos) << args;
        }
    }
    // list decodes nothing; nothing was created on the way.
    const TCliRun list = RunCli("memory list --decoder pipe " + db);
    EXPECT_EQ(list.status, 2);
    EXPECT_EQ(list.firstErrorLine(),
              "verocantine-cli memory: list decodes nothing and takes no decoder option");
    EXPECT_FALSE(std::filesystem::exists(dir / "db"));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "home"));
}

// The memory stores and finds a FLAC through the external decoder in file mode, chosen by the
// options or by the configuration.
TEST(CliDecoder, MemoryAddAndFindAFlac) {
    if (!HaveProgram("sox") || !HaveProgram("flac") || !HaveProgram("ffmpeg"))
        GTEST_SKIP() << "sox, flac and ffmpeg are needed";
    TTempDir dir;
    const std::filesystem::path flacPath = dir / "song.flac";
    ASSERT_TRUE(MakeWavAndFlac(dir / "song.wav", flacPath));
    const std::filesystem::path plain = dir / "plain";
    const std::filesystem::path configured = dir / "configured";
    const std::filesystem::path temp = dir / "temp";
    std::filesystem::create_directories(plain);
    std::filesystem::create_directories(temp);
    ConfigureFFmpeg(configured, false);
    const std::string flac = ShellQuote(flacPath.string());
    const std::string db = ShellQuote((dir / "db").string());
    const std::string fileDecoder = "--decoder file --temp-dir " + ShellQuote(temp.string());
    const std::string found = flacPath.string() + "\n  row   0\n  match 100 %\n";

    struct TCase {
        std::filesystem::path dataHome;
        std::string args;
        int status;
        std::string output; // stdout and stderr
    };
    const std::vector<TCase> cases = {
        {plain, "memory add " + db + " " + flac, 1,
         "verocantine-cli memory: " + flacPath.string() + ": acm decode init error\n"},
        {plain, "memory add " + fileDecoder + " " + db + " " + flac, 0,
         "added " + flacPath.string() + "\n"},
        {plain, "memory find " + db + " " + flac, 1,
         "verocantine-cli memory: " + flacPath.string() + ": acm decode init error\n"},
        {plain, "memory find " + fileDecoder + " -- " + db + " " + flac, 0, found},
        {configured, "memory find " + db + " " + flac, 0, found},
        {configured, "memory add " + db + " " + flac, 0, "updated " + flacPath.string() + "\n"},
    };
    for (const TCase& test : cases) {
        std::string output;
        EXPECT_EQ(RunCommand("XDG_DATA_HOME=" + ShellQuote(test.dataHome.string()) + " " + Cli() +
                                 " " + test.args + " 2>&1",
                             &output),
                  test.status)
            << test.args;
        EXPECT_EQ(output, test.output) << test.args;
    }
    EXPECT_TRUE(std::filesystem::is_empty(temp));
}

} // namespace
