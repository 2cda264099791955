#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {
std::string Cli() {
    return ShellQuote((BinDir() / "verocantine-cli").string());
}

std::vector<nlohmann::json> JsonLines(const std::string& output) {
    std::vector<nlohmann::json> objects;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        objects.push_back(nlohmann::json::parse(line));
    return objects;
}
} // namespace

// A real WAV from sox, read as a user or script reads it.
TEST(CliInfo, JsonOfSoxWav) {
    if (!HaveProgram("sox"))
        GTEST_SKIP() << "sox is not installed";
    TTempDir dir;
    const std::filesystem::path wav = dir / "sine.wav";
    ASSERT_EQ(RunCommand("sox -n -r 44100 -c 2 -b 16 " + ShellQuote(wav.string()) +
                         " synth 3 sine 440 2>&1"),
              0);
    const auto fileSize = static_cast<std::int64_t>(std::filesystem::file_size(wav));

    std::string output;
    ASSERT_EQ(RunCommand(Cli() + " info --json " + ShellQuote(wav.string()), &output), 0);
    const std::vector<nlohmann::json> objects = JsonLines(output);
    ASSERT_EQ(objects.size(), 1u) << output;
    const nlohmann::json& info = objects[0];
    EXPECT_EQ(info["file"], wav.string());
    EXPECT_EQ(info["ok"], true);
    EXPECT_EQ(info["Format"], "HIF_WAV");
    EXPECT_EQ(info["FormatReadOk"], true);
    EXPECT_NEAR(info["TimeSec"].get<double>(), 3.0, 1e-6);
    EXPECT_EQ(info["isScan"], false);
    EXPECT_EQ(info["isVBR"], false);
    const nlohmann::json& wave = info["Wave"];
    EXPECT_EQ(wave["wFormatTag"], 1);
    EXPECT_EQ(wave["nChannels"], 2);
    EXPECT_EQ(wave["nSamplesPerSec"], 44100);
    EXPECT_EQ(wave["nAvgBytesPerSec"], 176400);
    EXPECT_EQ(wave["nBlockAlign"], 4);
    EXPECT_EQ(wave["wBitsPerSample"], 16);
    // Three seconds of samples fill the file behind the data chunk's header.
    EXPECT_EQ(wave["datapos"], fileSize - 3 * 176400);
    EXPECT_EQ(info["Mpeg"]["headerposfirst"], -1);
    EXPECT_TRUE(info["Mpeg"].contains("emphasis"));
    EXPECT_TRUE(info["Flac"].contains("md5AudioData"));

    ASSERT_EQ(RunCommand(Cli() + " info " + ShellQuote(wav.string()), &output), 0);
    EXPECT_NE(output.find("HIF_WAV"), std::string::npos) << output;
    EXPECT_NE(output.find("44100"), std::string::npos) << output;
    EXPECT_NE(output.find("3.000 s"), std::string::npos) << output;
}

TEST(CliInfo, ExitStatus) {
    TTempDir dir;
    const std::string text = (dir / "notes.txt").string();
    WriteFileText(text, "not audio");
    const std::string missing = (dir / "missing.wav").string();
    struct TCase {
        std::string args;
        int status;
        std::size_t jsonLines;
    };
    const std::vector<TCase> cases = {
        {"info", 2, 0},
        {"info --json", 2, 0},
        {"info --bogus " + ShellQuote(text), 2, 0},
        {"info --json " + ShellQuote(missing), 1, 1},
        {"info --json " + ShellQuote(text), 1, 1},
        {"info --json -- " + ShellQuote(text) + " " + ShellQuote(missing), 1, 2},
    };
    for (const TCase& c : cases) {
        std::string output;
        EXPECT_EQ(RunCommand(Cli() + " " + c.args + " 2>/dev/null", &output), c.status) << c.args;
        EXPECT_EQ(JsonLines(output).size(), c.jsonLines) << c.args;
    }

    std::string errors;
    EXPECT_EQ(RunCommand(Cli() + " info " + ShellQuote(missing) + " 2>&1 >/dev/null", &errors), 1);
    EXPECT_NE(errors.find("missing.wav: No such file or directory"), std::string::npos) << errors;
    EXPECT_EQ(RunCommand(Cli() + " help info", &errors), 0);
    EXPECT_NE(errors.find("example:"), std::string::npos);
}
