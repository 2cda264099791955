/*
 * Runs the CLI's "info" command end to end as a separate process. It makes real audio files with
 * sox, lame and flac, and skips a test when a tool is missing. It reads the output both as JSON,
 * one object per line split by JsonLines, and as plain text. Exit status 2 marks a usage error,
 * and 1 marks a file that could not be read; such a file still gets its JSON line and a stderr
 * message. Named pipes are checked across the info, tags and fingerprint commands, so that none of
 * them blocks.
 */
#include "cli_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// A real WAV from sox, read as a user or script reads it.
TEST(CliInfo, JsonOfSoxWav) {
    if (!HaveProgram("sox"))
        GTEST_SKIP() << "sox is not installed";
    TTempDir dir;
    const std::filesystem::path wav = dir / "sine.wav";
    // "-n" gives sox no input file, so "synth" makes the 3 seconds of 440 Hz tone as a 44100 Hz,
    // stereo, 16-bit WAV; any failure there fails the test before the CLI runs.
    ASSERT_EQ(RunCommand("sox -n -r 44100 -c 2 -b 16 " + ShellQuote(wav.string()) +
                         " synth 3 sine 440 2>&1"),
              0);
    // The size is taken from the file sox wrote, so the datapos check below does not depend on how
    // long sox's header is.
    const auto fileSize = static_cast<std::int64_t>(std::filesystem::file_size(wav));

    std::string output;
    ASSERT_EQ(RunCommand(Cli() + " info --json " + ShellQuote(wav.string()), &output), 0);
    // One file on the command line must give exactly one JSON line; the raw output is printed when
    // it does not.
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
    // The expected rates come from the sox settings: 44100 samples × 2 channels × 2 bytes = 176400
    // bytes a second, and one block is 2 × 2 = 4 bytes.
    EXPECT_EQ(wave["nAvgBytesPerSec"], 176400);
    EXPECT_EQ(wave["nBlockAlign"], 4);
    EXPECT_EQ(wave["wBitsPerSample"], 16);
    // Three seconds of samples fill the file behind the data chunk's header.
    EXPECT_EQ(wave["datapos"], fileSize - 3 * 176400);
    // A WAV still carries the Mpeg and Flac objects with their keys; -1 here means no MPEG header
    // position was found.
    EXPECT_EQ(info["Mpeg"]["headerposfirst"], -1);
    EXPECT_TRUE(info["Mpeg"].contains("emphasis"));
    EXPECT_TRUE(info["Flac"].contains("md5AudioData"));

    // The text form is checked only for substrings; "3.000 s" shows the duration with three
    // decimals.
    ASSERT_EQ(RunCommand(Cli() + " info " + ShellQuote(wav.string()), &output), 0);
    EXPECT_NE(output.find("HIF_WAV"), std::string::npos) << output;
    EXPECT_NE(output.find("44100"), std::string::npos) << output;
    EXPECT_NE(output.find("3.000 s"), std::string::npos) << output;
}

// Real MP3 and FLAC files in one call, and the MPEG scan options.
TEST(CliInfo, JsonOfLameMp3AndFlac) {
    for (const char* program : {"sox", "lame", "flac"})
        if (!HaveProgram(program))
            GTEST_SKIP() << program << " is not installed";
    TTempDir dir;
    const std::string wav = (dir / "sine.wav").string();
    const std::string mp3 = (dir / "sine.mp3").string();
    const std::string flac = (dir / "sine.flac").string();
    // The commands are chained with &&, so the first tool that fails stops the chain and gives a
    // non-zero status.
    ASSERT_EQ(RunCommand("sox -n -r 44100 -c 2 -b 16 " + ShellQuote(wav) +
                         " synth 6 sine 440 2>&1 && lame --quiet -b 128 " + ShellQuote(wav) + " " +
                         ShellQuote(mp3) + " && flac -s " + ShellQuote(wav) + " -o " +
                         ShellQuote(flac)),
              0);

    std::string output;
    ASSERT_EQ(
        RunCommand(Cli() + " info --json " + ShellQuote(mp3) + " " + ShellQuote(flac), &output), 0);
    std::vector<nlohmann::json> objects = JsonLines(output);
    ASSERT_EQ(objects.size(), 2u) << output;
    const nlohmann::json& mpeg = objects[0];
    EXPECT_EQ(mpeg["Format"], "HIF_MPEG");
    EXPECT_EQ(mpeg["ok"], true);
    EXPECT_EQ(mpeg["TimeSec"], 6.0);
    EXPECT_EQ(mpeg["isVBR"], false);
    EXPECT_EQ(mpeg["Mpeg"]["headerposfirst"], 0);
    // Without --scan the count is 10, far fewer than the frames in six seconds; the scan below
    // must read many more.
    EXPECT_EQ(mpeg["Mpeg"]["headerreadcount"], 10);
    EXPECT_EQ(mpeg["Mpeg"]["bitrate"], 128);
    EXPECT_EQ(mpeg["Mpeg"]["samplingrate"], 44100);
    EXPECT_EQ(mpeg["Mpeg"]["vers"], "1");
    EXPECT_EQ(mpeg["Mpeg"]["layer"], 3);
    // The header is given as hex; "fffb" is the frame sync followed by MPEG-1, Layer III, with no
    // CRC.
    EXPECT_EQ(mpeg["Mpeg"]["headerbuffirst"].get<std::string>().substr(0, 4), "fffb");
    const nlohmann::json& lossless = objects[1];
    EXPECT_EQ(lossless["Format"], "HIF_FLAC");
    EXPECT_EQ(lossless["ok"], true);
    EXPECT_DOUBLE_EQ(lossless["TimeSec"].get<double>(), 6.0);
    EXPECT_EQ(lossless["Flac"]["samlingRate"], 44100);
    EXPECT_EQ(lossless["Flac"]["channels"], 2);
    EXPECT_EQ(lossless["Flac"]["bitsPerSample"], 16);
    // 6 × 44100 = 264600 samples per channel.
    EXPECT_EQ(lossless["Flac"]["totalNumberOfSamples"], 6 * 44100);
    // An MD5 digest is 128 bits, which is 32 hex digits.
    EXPECT_EQ(lossless["Flac"]["md5AudioData"].get<std::string>().size(), 32u);

    std::string progress;
    ASSERT_EQ(
        RunCommand(Cli() + " info --json --scan --progress " + ShellQuote(mp3) + " 2>&1 >/dev/null",
                   &progress),
        0);
    EXPECT_NE(progress.find(mp3 + ": Framescan: "), std::string::npos) << progress;
    ASSERT_EQ(RunCommand(Cli() + " info --json --scan " + ShellQuote(mp3), &output), 0);
    objects = JsonLines(output);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0]["isScan"], true);
    EXPECT_EQ(objects[0]["Mpeg"]["framegr"], -1);
    // Layer III frames hold 1152 samples each, and 6 × 44100 / 1152 is 229 in integer division, so
    // a full scan must count more headers than that.
    EXPECT_GT(objects[0]["Mpeg"]["headerreadcount"].get<int>(), 6 * 44100 / 1152);
    // A scanned duration comes from the counted frames, so it is checked within 0.1 s instead of
    // exactly.
    EXPECT_NEAR(objects[0]["TimeSec"].get<double>(), 6.0, 0.1);

    ASSERT_EQ(RunCommand(Cli() + " info " + ShellQuote(mp3), &output), 0);
    EXPECT_NE(output.find("Joint stereo"), std::string::npos) << output;
    EXPECT_NE(output.find("6.000 s"), std::string::npos) << output;
}

// Usage errors, unreadable files and unsupported types, each with its exit status, JSON line count
// and exact stderr text.
TEST(CliInfo, ExitStatus) {
    TTempDir dir;
    const std::string text = (dir / "notes.txt").string();
    WriteFileText(text, "not audio");
    const std::string missing = (dir / "missing.wav").string();
    const std::string missingMp3 = (dir / "missing.mp3").string();
    const std::string mp2 = (dir / "song.mp2").string();
    // The bytes are all 0xFF, but the name ends in .mp2; the expected message says MPEG headers
    // are analysed only for .mp3 files.
    WriteFileText(mp2, std::string(5000, '\xff'));
    const std::string notFlac = (dir / "song.flac").string();
    WriteFileText(notFlac, std::string(5000, 'x'));
    struct TCase {
        std::string args;
        int status;
        // A file that fails still produces its JSON line, while a usage error produces none.
        std::size_t jsonLines;
        std::string stderrText; // of a usage error: the message, before the usage
    };
    const std::string prefix = "verocantine-cli info: ";
    const std::string usage = "\n\nusage: verocantine-cli info [--json]";
    const std::string noReader = ": no media header reader for this file type\n";
    const std::string noFile = ": No such file or directory\n";
    const std::vector<TCase> cases = {
        {"info", 2, 0, prefix + "no FILE given" + usage},
        {"info --json", 2, 0, prefix + "no FILE given" + usage},
        {"info --bogus " + ShellQuote(text), 2, 0, prefix + "unknown option \"--bogus\"" + usage},
        {"info --json " + ShellQuote(missing), 1, 1, prefix + missing + noFile},
        {"info --json " + ShellQuote(text), 1, 1, prefix + text + noReader},
        {"info --json -- " + ShellQuote(text) + " " + ShellQuote(missing), 1, 2,
         prefix + text + noReader + prefix + missing + noFile},
        {"info --json " + ShellQuote(missingMp3), 1, 1, prefix + missingMp3 + noFile},
        {"info --json " + ShellQuote(mp2), 1, 1,
         prefix + mp2 + ": MPEG header not analysed for this file type (only .mp3 files are)\n"},
        {"info --json " + ShellQuote(notFlac), 1, 1,
         prefix + notFlac + ": no FLAC STREAMINFO at the start of the file\n"},
        {"info --scan --quick " + ShellQuote(mp2), 2, 0,
         prefix + "--scan and --quick exclude each other" + usage},
    };
    for (const TCase& c : cases) {
        const TCliRun run = RunCli(c.args);
        EXPECT_EQ(run.status, c.status) << c.args;
        EXPECT_EQ(JsonLines(run.out).size(), c.jsonLines) << c.args;
        // Usage text follows the message, so for status 2 only the start of stderr is compared.
        if (c.status == 2) {
            EXPECT_TRUE(run.err.starts_with(c.stderrText)) << c.args << "\n" << run.err;
        } else {
            EXPECT_EQ(run.err, c.stderrText) << c.args;
        }
    }

    std::string errors;
    // Only stderr is captured here, which shows that the plain-text mode reports the reason there
    // too.
    EXPECT_EQ(RunCommand(Cli() + " info " + ShellQuote(missing) + " 2>&1 >/dev/null", &errors), 1);
    EXPECT_NE(errors.find("missing.wav: No such file or directory"), std::string::npos) << errors;
    // The MPEG and FLAC readers only answer false; the reason still reaches the user.
    EXPECT_EQ(RunCommand(Cli() + " info --json " + ShellQuote(missingMp3) + " 2>&1", &errors), 1);
    EXPECT_NE(errors.find("missing.mp3: No such file or directory"), std::string::npos) << errors;
    EXPECT_NE(errors.find("\"error\":\"No such file or directory\""), std::string::npos) << errors;
    EXPECT_EQ(RunCommand(Cli() + " info " + ShellQuote(mp2) + " 2>&1 >/dev/null", &errors), 1);
    EXPECT_NE(errors.find("only .mp3 files are"), std::string::npos) << errors;
    EXPECT_EQ(RunCommand(Cli() + " help info", &errors), 0);
    EXPECT_NE(errors.find("examples:"), std::string::npos);
    EXPECT_NE(errors.find("--scan"), std::string::npos);
}

// An .mp3 without a single MPEG frame is no MPEG audio: "ok" is false and the reason is given.
TEST(CliInfo, Mp3WithoutFramesIsNotOk) {
    TTempDir dir;
    // A fixed seed gives the same random bytes on every run, so any failure can be repeated.
    std::mt19937 generator(12345);
    std::string random(50000, '\0');
    for (char& c : random)
        c = static_cast<char>(generator() & 0xFF);
    const std::vector<std::pair<std::string, std::string>> files = {
        {"empty.mp3", ""}, {"zeros.mp3", std::string(100000, '\0')}, {"random.mp3", random}};
    for (const auto& [name, content] : files) {
        SCOPED_TRACE(name);
        const std::string path = (dir / name).string();
        WriteFileText(path, content);
        const TCliRun run = RunCli("info --json " + ShellQuote(path));
        EXPECT_EQ(run.status, 1);
        const std::vector<nlohmann::json> lines = JsonLines(run.out);
        ASSERT_EQ(lines.size(), 1u) << run.out;
        EXPECT_EQ(lines[0]["ok"], false);
        EXPECT_EQ(lines[0]["error"], "no MPEG audio frame found");
        EXPECT_EQ(lines[0]["Mpeg"]["headerposfirst"], -1);
        // stderr must be exactly one line: the command prefix, the path, and the same reason as
        // the JSON "error".
        EXPECT_EQ(run.err, "verocantine-cli info: " + path + ": no MPEG audio frame found\n");
    }
}

// Named pipes with the names of music files are refused at once with a clear text, by every
// command that reads files; none blocks waiting for a writer.
TEST(CliInfo, NamedPipesAreRefusedNotWaitedFor) {
    TTempDir dir;
    struct TCase {
        std::string command;
        std::string name;
    };
    // Every command is paired with every file type it reads, so each reader is made to open a pipe
    // that has no writer.
    const std::vector<TCase> cases = {
        {"info", "x.mp3"},        {"info", "x.wav"},         {"info", "x.flac"},
        {"tags", "x.mp3"},        {"tags", "x.wav"},         {"tags", "x.flac"},
        {"tags", "x.ogg"},        {"tags", "x.wma"},         {"fingerprint", "x.mp3"},
        {"fingerprint", "x.wav"}, {"fingerprint", "x.flac"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.command + " " + c.name);
        const std::filesystem::path fifo = dir / c.name;
        // Names repeat across commands; mkfifo on an existing path would fail, so each pipe is
        // made only once.
        if (!std::filesystem::exists(fifo)) {
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        }
        // "timeout" only keeps the test run from hanging on the fault itself.
        const std::string options = c.command == "fingerprint" ? " --decoder acm " : " ";
        // If the command hung, timeout would end it with status 124, which fails the check for 1.
        const TCliRun run = RunCli(c.command + options + ShellQuote(fifo.string()), "timeout 30");
        EXPECT_EQ(run.status, 1) << run.err;
        // The message shows that the file was refused because it was not a regular file, not
        // because a read failed.
        EXPECT_NE(run.err.find("not a regular file"), std::string::npos) << run.err;
    }
}
