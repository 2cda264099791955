/*
 * Runs the fingerprint command on files made with sox, lame and ffmpeg, and on a fake MIDI file
 * and a missing one. It checks the JSON line of each file, the text form, the exit status and the
 * stderr messages. TextForm rebuilds the text form's value rows from the JSON values, so both
 * outputs must carry the same numbers. Status 0 means every file was fingerprinted, 1 that some
 * file failed, and 2 a usage error with no JSON output. Decoder options override the decoder
 * settings of the configuration under XDG_DATA_HOME; without either, FFmpeg from PATH is used.
 */
#include "cli_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {
// The text form of a value row: the character with code 48 + value, in UTF-8.
std::string TextForm(const nlohmann::json& values) {
    std::string text;
    for (int value : values) {
        // Values are capped at 200, so codes stay below 0x800 and need at most two UTF-8 bytes.
        // Value 20 gives code 68, the single byte 'D'. Value 100 gives code 148, which becomes
        // 0xC2 (0xC0 | 148 >> 6) followed by 0x94 (0x80 | 148 & 0x3F).
        const int code = 48 + std::min(value, 200);
        if (code < 0x80) {
            text += static_cast<char>(code);
        } else {
            text += static_cast<char>(0xC0 | (code >> 6));
            text += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return text;
}
} // namespace

// An MP3 made by lame, fingerprinted as a script would: both output forms carry the same values.
TEST(CliFingerprint, JsonAndTextOfAnMp3) {
    if (!HaveProgram("sox") || !HaveProgram("lame"))
        GTEST_SKIP() << "sox and lame are needed";
    TTempDir dir;
    const std::string wav = (dir / "piece.wav").string();
    const std::string mp3 = (dir / "piece.mp3").string();
    // Thirty seconds of 44.1 kHz 16-bit stereo, mixing a sweep, a square wave and tremolo so the
    // content keeps changing.
    ASSERT_EQ(RunCommand("sox -n -r 44100 -c 2 -b 16 " + ShellQuote(wav) +
                         " synth 30 sine 100:1600 synth 30 square mix 300-900 tremolo 0.3 85 "
                         "gain -6 2>&1 && lame --quiet -b 128 " +
                         ShellQuote(wav) + " " + ShellQuote(mp3)),
              0);

    std::string output;
    ASSERT_EQ(RunCommand(Cli() + " fingerprint --json " + ShellQuote(mp3), &output), 0);
    const std::vector<nlohmann::json> objects = JsonLines(output);
    ASSERT_EQ(objects.size(), 1u) << output;
    const nlohmann::json& fingerprint = objects[0];
    EXPECT_EQ(fingerprint["file"], mp3);
    EXPECT_EQ(fingerprint["ok"], true);
    EXPECT_EQ(fingerprint["error"], "");
    EXPECT_EQ(fingerprint["typ"], "A");
    // About four values a second minus 16: 30 seconds give 104, plus or minus 1.
    ASSERT_NEAR(fingerprint["p1"].size(), 30 * 4 - 16, 1);
    EXPECT_EQ(fingerprint["p2"].size(), fingerprint["p1"].size());
    // A p1 value of at most 127 has a text code of at most 175, so it is written as two bytes.
    for (int value : fingerprint["p1"])
        EXPECT_LE(value, 127);
    // The second fingerprint: about 8 items a second.
    EXPECT_EQ(fingerprint["chromaprint"]["algorithm"], 1);
    EXPECT_NEAR(fingerprint["chromaprint"]["items"].size(), 30 * 8, 20);

    ASSERT_EQ(RunCommand(Cli() + " fingerprint " + ShellQuote(mp3), &output), 0);
    // The text form has the file, then indented typ, p1 and p2 lines, with each row written as by
    // TextForm.
    EXPECT_EQ(output, mp3 + "\n  typ A\n  p1  " + TextForm(fingerprint["p1"]) + "\n  p2  " +
                          TextForm(fingerprint["p2"]) + "\n");
}

TEST(CliFingerprint, FailuresAndExitStatus) {
    if (!HaveProgram("sox"))
        GTEST_SKIP() << "sox is needed";
    TTempDir dir;
    const std::string missing = (dir / "missing.wav").string();
    const std::string midi = (dir / "song.mid").string();
    // Only the four header bytes, under a .mid name: the CLI reports it as a type without a
    // fingerprint.
    WriteFileText(midi, "MThd");
    const std::string shortWav = (dir / "short.wav").string();
    // Two seconds of 8 kHz mono audio, too short for a fingerprint, so decoding fails with the
    // length error.
    ASSERT_EQ(
        RunCommand("sox -n -r 8000 -c 1 -b 16 " + ShellQuote(shortWav) + " synth 2 sine 440 2>&1"),
        0);
    struct TCase {
        std::string args;
        int status;
        std::vector<std::string> errors; // "error" of each JSON line
        std::string stderrStart;         // a usage follows a usage error's message
    };
    const std::string prefix = "verocantine-cli fingerprint: ";
    // A usage error prints no JSON, and its message is followed by a blank line and the usage. The
    // MIDI file gets a JSON line with an empty error but a message on stderr. With two files the
    // run goes on past the first failure, giving one line per file in argument order.
    const std::vector<TCase> cases = {
        {"fingerprint", 2, {}, prefix + "no FILE given\n\nusage: "},
        {"fingerprint --json", 2, {}, prefix + "no FILE given\n\nusage: "},
        {"fingerprint --bogus " + ShellQuote(midi),
         2,
         {},
         prefix + "unknown option \"--bogus\"\n\nusage: "},
        {"fingerprint --json " + ShellQuote(midi),
         1,
         {""},
         prefix + midi + ": no fingerprint for this file type\n"},
        {"fingerprint --json " + ShellQuote(shortWav) + " " + ShellQuote(missing),
         1,
         {"decode result fehler (length)", missing + ": No such file or directory"},
         prefix + shortWav + ": decode result fehler (length)\n" + prefix + missing + ": " +
             missing + ": No such file or directory\n"},
    };
    for (const TCase& test : cases) {
        const TCliRun run = RunCli(test.args);
        EXPECT_EQ(run.status, test.status) << test.args;
        // Only the start is checked, because a usage follows a usage error's message. For status 1
        // the whole stderr must match, so no usage is shown.
        EXPECT_TRUE(run.err.starts_with(test.stderrStart)) << test.args << "\n" << run.err;
        if (test.status == 1) {
            EXPECT_EQ(run.err, test.stderrStart) << test.args;
        }
        const std::vector<nlohmann::json> objects = JsonLines(run.out);
        ASSERT_EQ(objects.size(), test.errors.size()) << test.args;
        for (size_t index = 0; index < objects.size(); ++index) {
            EXPECT_EQ(objects[index]["ok"], false);
            EXPECT_EQ(objects[index]["error"], test.errors[index]);
            // A failed file has an empty p1 row.
            EXPECT_TRUE(objects[index]["p1"].empty());
        }
    }

    std::string errors;
    // 2>&1 points stderr at the captured pipe first, then >/dev/null discards stdout, so only the
    // error messages are captured. The text form reports the same message as the JSON form.
    EXPECT_EQ(RunCommand(Cli() + " fingerprint " + ShellQuote(midi) + " 2>&1 >/dev/null", &errors),
              1);
    EXPECT_EQ(errors,
              "verocantine-cli fingerprint: " + midi + ": no fingerprint for this file type\n");
}

// The decoder options, and the decoder settings of the configuration file when they are absent:
// an M4A file needs the external decoder, which the options or the configuration choose; without
// any, FFmpeg from PATH as at the desktop program's first start, which the CLI does not save.
TEST(CliFingerprint, DecoderOptionsAndConfiguration) {
    if (!HaveProgram("sox") || !HaveProgram("ffmpeg"))
        GTEST_SKIP() << "sox and ffmpeg are needed";
    TTempDir dir;
    const std::string wav = (dir / "piece.wav").string();
    const std::string m4a = (dir / "piece.m4a").string();
    ASSERT_EQ(RunCommand("sox -n -r 44100 -c 2 -b 16 " + ShellQuote(wav) +
                         " synth 25 sine 100:1600 synth 25 square mix 300-900 tremolo 0.3 85 "
                         "gain -6 2>&1 && ffmpeg -v quiet -i " +
                         ShellQuote(wav) + " -c:a aac " + ShellQuote(m4a)),
              0);
    const std::filesystem::path noFFmpeg = dir / "bin";
    std::filesystem::create_directories(noFFmpeg);
    const std::filesystem::path noData = dir / "no-data";
    const std::filesystem::path withData = dir / "with-data";
    const std::filesystem::path tempDir = dir / "temp";
    std::filesystem::create_directories(noData);
    std::filesystem::create_directories(withData / "Verocantine");
    std::filesystem::create_directories(tempDir);
    // The configuration stores every double quote of a decoder value as '#'.
    const std::string ini = "[DECODER]\nExtDecoderVerwenden=1\nExtDecoderPipeModus=0\n"
                            "ExtDecoderCMD=ffmpeg -loglevel quiet -i #%i# -f wav -y #%o#\n"
                            "ExtDecoderPipeoutParam=pipe:1\nExtDecoderTempDir=" +
                            tempDir.string() + "\n";
    WriteFileText(withData / "Verocantine" / "Verocantine.ini", ini);
    const std::filesystem::path builtIn = dir / "built-in";
    std::filesystem::create_directories(builtIn / "Verocantine");
    // The external decoder is switched off and no command is given. The cases show this refuses
    // the FFmpeg fallback from PATH that an empty data home allows.
    WriteFileText(builtIn / "Verocantine" / "Verocantine.ini",
                  "[DECODER]\nExtDecoderVerwenden=0\nExtDecoderCMD=\n");

    struct TCase {
        std::filesystem::path dataHome;
        std::string options;
        int status;
        std::string error; // "error" of the JSON line; of a usage error, its message on stderr
        bool ffmpegOnPath = true;
    };
    // The "--" ends the options, so the file is never taken for one. With a bare --decoder, "--"
    // itself becomes the value and gives the "not \"--\"" error.
    const std::string file = " -- " + ShellQuote(m4a);
    // Status 0 expects a full fingerprint. Status 1 expects one JSON line with the error and the
    // same message on stderr. Status 2 expects no JSON and the message as the first stderr line.
    const std::vector<TCase> cases = {
        {noData, "", 1, "acm decode init error", false},
        {noData, "", 0, ""},                       // FFmpeg found on PATH
        {builtIn, "", 1, "acm decode init error"}, // chosen on purpose: no FFmpeg from PATH
        {noData, "--decoder pipe", 0, ""},         // the FFmpeg preset
        {noData, "--decoder file --temp-dir " + ShellQuote(tempDir.string()), 0, ""},
        {noData, "--decoder pipe --decoder-cmd 'ffmpeg -loglevel quiet -i %i -f wav %o'", 1,
         "ext decode error (pipemode)"}, // %o without a pipe output
        {noData,
         "--decoder pipe --decoder-cmd 'ffmpeg -loglevel quiet -i %i -f wav %o' --pipe-param "
         "pipe:1",
         0, ""},
        {noData, "--decoder pipe --decoder-cmd 'true %i'", 1, "ext decode error (pipemode)"},
        {withData, "", 0, ""},
        {withData, "--decoder acm", 1, "acm decode init error"},
        {withData, "--decoder-cmd 'true %i'", 1, "decode result fehler (length)"},
        {noData, "--decoder mp3", 2, "--decoder: acm, file or pipe, not \"mp3\""},
        {noData, "--decoder", 2,
         "--decoder: acm, file or pipe, not \"--\""}, // "--" taken as the value
        {noData, "--decoder file --temp-dir " + ShellQuote((dir / "missing").string()), 2,
         "--temp-dir: not a directory: \"" + (dir / "missing").string() + "\""},
        {noData, "--decoder-cmd 'ffmpeg -i %i %o'", 2, // the built-in decoder is configured
         "--decoder-cmd, --pipe-param and --temp-dir need --decoder file or pipe (the "
         "configuration uses the built-in decoder)"},
        {noData, "--decoder pipe --decoder-cmd 'ffmpeg \"%i'", 2,
         "decoder command: command line has an unterminated \" quote"},
    };
    for (const TCase& test : cases) {
        const TCliRun run =
            RunCli("fingerprint --json " + test.options + file,
                   "XDG_DATA_HOME=" + ShellQuote(test.dataHome.string()) +
                       (test.ffmpegOnPath ? "" : " PATH=" + ShellQuote(noFFmpeg.string())));
        EXPECT_EQ(run.status, test.status) << test.options;
        const std::vector<nlohmann::json> objects = JsonLines(run.out);
        if (test.status == 2) {
            EXPECT_TRUE(objects.empty()) << test.options;
            EXPECT_EQ(run.firstErrorLine(), "verocantine-cli fingerprint: " + test.error)
                << test.options;
            continue;
        }
        // A failure writes exactly one stderr line: prefix, file and error.
        EXPECT_EQ(run.err, test.status == 0
                               ? std::string()
                               : "verocantine-cli fingerprint: " + m4a + ": " + test.error + "\n")
            << test.options;
        ASSERT_EQ(objects.size(), 1u) << test.options;
        EXPECT_EQ(objects[0]["error"], test.error) << test.options;
        if (test.status == 0) {
            // Twenty-five seconds give 4 * 25 - 16 = 84 values, plus or minus 1, and about 200
            // items, plus or minus 20.
            EXPECT_NEAR(objects[0]["p1"].size(), 25 * 4 - 16, 1) << test.options;
            EXPECT_NEAR(objects[0]["chromaprint"]["items"].size(), 25 * 8, 20) << test.options;
        }
    }
    // Neither the PATH fallback nor any option stored a configuration in the data home without
    // one.
    EXPECT_TRUE(std::filesystem::is_empty(noData)); // nothing saved
}
