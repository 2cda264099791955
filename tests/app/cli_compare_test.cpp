/*
 * Runs the CLI's compare and cache-info subcommands as separate processes and checks their exit
 * status, their first line of standard error and, on success, their JSON output. RunJson parses
 * standard output, while RunCli and RunCommand capture the error stream for the failure cases. The
 * compare tests build sound files with sox: a file against itself, against unrelated noise, and
 * against a copy with its first five seconds cut off, with and without --slide. The cache-info
 * tests write cache files built by Record, and the M4A test picks the decoder through the data
 * home, PATH and --decoder.
 */
#include "afpcachebin_unit.h"
#include "cli_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// Phrases inside vglinfo1 and vglinfo2; a file compared with itself reports "100% " + phrase + "
// 0%".
const std::string K = "Übereinstimmung durch die kleinere Datei bei Position";
const std::string G = "Übereinstimmung in der größeren Datei bei Position";

// A wrong status is recorded without stopping the test. Empty output gives a null json, so failing
// runs that print nothing can still be checked; any other output must be valid JSON or parse
// throws.
nlohmann::json RunJson(const std::string& args, int expectedStatus) {
    std::string output;
    EXPECT_EQ(RunCommand(Cli() + " " + args, &output), expectedStatus) << args;
    return output.empty() ? nlohmann::json() : nlohmann::json::parse(output);
}

// Forty seconds of sound whose loudness and colour change, so that the fingerprint has dynamics.
void MakeSound(const std::string& path, const std::string& synth, const std::string& extra = "") {
    // extra goes after "2>&1", so a caller can chain a second command with "&&" that runs only
    // when the synthesis succeeded. The ASSERT returns only from this function, not from the test.
    ASSERT_EQ(RunCommand("sox -n -r 44100 -c 1 -b 16 " + ShellQuote(path) + " " + synth + " 2>&1" +
                         extra),
              0);
}

// Builds one cache record of n items with p1 = i*7 % 128 and p2 = i*3 % 128 (i = 20 gives 12 and
// 60), then overwrites the bytes from offset 4 with identifier so that records can be told apart.
// The record must be at least 4 + identifier.size() bytes long.
std::vector<uint8_t> Record(std::size_t n, char16_t revision, const std::string& identifier) {
    RAFP afp;
    afp.typ = u'A';
    for (std::size_t i = 0; i < n; ++i) {
        afp.p1.push_back(static_cast<uint8_t>(i * 7 % 128));
        afp.p2.push_back(static_cast<uint8_t>(i * 3 % 128));
    }
    std::vector<uint8_t> record;
    TAfpCacheBin::afptoafpcacheentry(revision, afp, record);
    std::copy(identifier.begin(), identifier.end(), record.begin() + 4);
    return record;
}

} // namespace

TEST(CliCompare, SameDifferentAndShifted) {
    if (!HaveProgram("sox"))
        GTEST_SKIP() << "sox is not installed";
    TTempDir dir;
    const std::string a = (dir / "a.wav").string();
    const std::string b = (dir / "b.wav").string();
    const std::string cut = (dir / "cut.wav").string();
    // cut.wav is a.wav with its first 5 seconds trimmed off, leaving 35 of the 40 seconds.
    MakeSound(a, "synth 40 sine 100:1600 synth 40 square mix 300-900 tremolo 0.3 85 gain -6",
              " && sox " + ShellQuote(a) + " " + ShellQuote(cut) + " trim 5");
    MakeSound(b, "synth 40 pinknoise tremolo 0.17 70 gain -8");

    // Identity must give this exact object, including offset 0 and bit error rates of 0.0.
    const nlohmann::json same = RunJson("compare " + ShellQuote(a) + " " + ShellQuote(a), 0);
    EXPECT_EQ(same, nlohmann::json::parse(R"({"match": true, "vglresproz": 100, "vglresofs": 0,
        "vglinfo1": "100% )" + K + R"( 0%", "vglinfo2": "100% )" +
                                          G + R"( 0%", "second": {"match": true, "score": 100,
        "bit_error_rate": 0.0, "worst_quarter_bit_error_rate": 0.0, "offset": 0}})"));

    const nlohmann::json different = RunJson("compare " + ShellQuote(a) + " " + ShellQuote(b), 0);
    EXPECT_EQ(different["match"], false);
    // Unrelated pink noise must stay below 85 and be rejected by both comparisons.
    EXPECT_LT(different["vglresproz"].get<int>(), 85);
    EXPECT_EQ(different["second"]["match"], false);

    // 35 of 40 seconds: too short without sliding, so nothing is counted.
    const nlohmann::json unslid = RunJson("compare " + ShellQuote(a) + " " + ShellQuote(cut), 0);
    // Without --slide the trimmed copy gives 0 and an empty info text.
    EXPECT_EQ(unslid["vglresproz"], 0);
    EXPECT_EQ(unslid["vglinfo1"], "");
    // The second fingerprint always slides: 5 s are about 40 of its items.
    EXPECT_EQ(unslid["second"]["match"], true);
    // Five seconds giving about 40 items means roughly 8 items per second; the tolerance of 3
    // allows for alignment.
    EXPECT_NEAR(unslid["second"]["offset"].get<int>(), 40, 3);
    // With sliding the offset is that of the second file in the first; swapped, it turns negative.
    const nlohmann::json slid =
        RunJson("compare --slide " + ShellQuote(a) + " " + ShellQuote(cut), 0);
    const nlohmann::json swapped =
        RunJson("compare --slide -- " + ShellQuote(cut) + " " + ShellQuote(a), 0);
    EXPECT_GT(slid["vglresproz"].get<int>(), 0);
    EXPECT_GT(slid["vglresofs"].get<int>(), 0);
    // Swapping the files negates the offset, keeps the share, and exchanges the two info texts.
    EXPECT_EQ(swapped["vglresofs"], -slid["vglresofs"].get<int>());
    EXPECT_EQ(swapped["vglresproz"], slid["vglresproz"]);
    EXPECT_EQ(swapped["vglinfo1"], slid["vglinfo2"]);
    EXPECT_NE(slid["vglinfo1"].get<std::string>().find(K), std::string::npos);
}

TEST(CliCompare, ExitStatus) {
    TTempDir dir;
    const std::string text = (dir / "notes.txt").string();
    WriteFileText(text, "not audio");
    const std::string missing = (dir / "missing.wav").string();
    struct TCase {
        std::string args;
        int status;
        std::string error; // first line of the standard error
    };
    // Too few or too many file arguments both produce this message with status 2.
    const std::string twoFiles = "verocantine-cli compare: two files are needed";
    const std::vector<TCase> cases = {
        {"compare", 2, twoFiles},
        {"compare " + ShellQuote(text), 2, twoFiles},
        {"compare --bogus " + ShellQuote(text) + " " + ShellQuote(text), 2,
         "verocantine-cli compare: unknown option \"--bogus\""},
        {"compare " + ShellQuote(text) + " " + ShellQuote(text) + " " + ShellQuote(text), 2,
         twoFiles},
        {"compare " + ShellQuote(missing) + " " + ShellQuote(missing), 1,
         "verocantine-cli compare: " + missing + ": " + missing + ": No such file or directory"},
        {"compare " + ShellQuote(text) + " " + ShellQuote(text), 1,
         "verocantine-cli compare: " + text + ": acm decode init error"},
        {"compare --help", 0, ""},
    };
    for (const TCase& c : cases) {
        // No configuration and no ffmpeg on PATH: the built-in decoder.
        const TCliRun run = RunCli(c.args, "PATH=" + ShellQuote(dir.path().string()) +
                                               " XDG_DATA_HOME=" + ShellQuote(dir.path().string()));
        EXPECT_EQ(run.status, c.status) << c.args;
        EXPECT_EQ(run.firstErrorLine(), c.error) << c.args;
        // Every failing case must leave standard output empty.
        if (c.status != 0) {
            EXPECT_EQ(run.out, "") << c.args;
        }
    }
    // A usage error shows the command's usage after the message.
    EXPECT_NE(RunCli("compare").err.find("\n\nusage: verocantine-cli compare [--slide]"),
              std::string::npos);
}

TEST(CliCacheInfo, CountsFilesRecordsAndUsableRows) {
    TTempDir dir;
    // afp00001 holds two records (FIRST and SHORT), and afp00002 and afp00003 hold one each,
    // giving 4 records in 3 files. readme.txt is not counted as a file, and only 2 of the records
    // count as usable.
    std::vector<uint8_t> first = Record(100, u'6', "FIRST");
    const std::vector<uint8_t> tooShort = Record(60, u'6', "SHORT");
    const std::vector<uint8_t> oldRevision = Record(100, u'4', "OLD");
    first.insert(first.end(), tooShort.begin(), tooShort.end());
    WriteFileBytes(dir / "afp00001.afpbin", first);
    WriteFileBytes(dir / "afp00002.afpbin", oldRevision);
    WriteFileBytes(dir / "afp00003.afpbin", Record(61, u'5', "THIRD"));
    WriteFileBytes(dir / "readme.txt", {1, 2, 3});
    EXPECT_EQ(RunJson("cache-info " + ShellQuote(dir.path().string()), 0),
              nlohmann::json::parse(R"({"files": 3, "records": 4, "usable": 2})"));

    // An empty directory reports zeros and not an error.
    TTempDir empty;
    EXPECT_EQ(RunJson("cache-info " + ShellQuote(empty.path().string()), 0),
              nlohmann::json::parse(R"({"files": 0, "records": 0, "usable": 0})"));
}

TEST(CliCacheInfo, Failures) {
    TTempDir dir;
    // A two-byte file cannot be converted, so cache-info exits with 1.
    WriteFileBytes(dir / "afp00001.afpbin", {0x00, 0x01});
    std::string output;
    EXPECT_EQ(
        RunCommand(Cli() + " cache-info " + ShellQuote(dir.path().string()) + " 2>&1 >/dev/null",
                   &output),
        1);
    EXPECT_NE(output.find("AfpCache DoConvert(): Fehler beim Konvertieren des AFP-Caches:"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("afpds_start"), std::string::npos) << output;
    // A missing directory is status 1; any argument count other than one is a usage error with
    // status 2.
    const struct {
        std::string args;
        int status;
        std::string error; // first line of the standard error
    } cases[] = {
        {"cache-info " + ShellQuote((dir / "missing").string()), 1,
         "verocantine-cli cache-info: " + (dir / "missing").string() + ": no such directory"},
        {"cache-info", 2, "verocantine-cli cache-info: one DIR is needed"},
        {"cache-info a b", 2, "verocantine-cli cache-info: one DIR is needed"},
    };
    for (const auto& c : cases) {
        const TCliRun run = RunCli(c.args);
        EXPECT_EQ(run.status, c.status) << c.args;
        EXPECT_EQ(run.firstErrorLine(), c.error) << c.args;
        EXPECT_EQ(run.out, "") << c.args;
    }
}

// An M4A needs the external decoder, which the configuration or the options choose as for
// fingerprint, or else FFmpeg found on PATH; without one the M4A gives no fingerprint.
TEST(CliCompare, M4aThroughTheExternalDecoder) {
    if (!HaveProgram("sox") || !HaveProgram("ffmpeg"))
        GTEST_SKIP() << "sox and ffmpeg are needed";
    TTempDir dir;
    const std::string wav = ShellQuote((dir / "studio.wav").string());
    const std::string m4a = ShellQuote((dir / "studio.m4a").string());
    ASSERT_TRUE(MakeWavAndM4a(dir / "studio.wav", dir / "studio.m4a"));
    const std::filesystem::path noFFmpeg = dir / "bin";
    std::filesystem::create_directories(noFFmpeg);
    const std::filesystem::path configured = dir / "configured";
    const std::filesystem::path plain = dir / "plain";
    // configured gets its decoder settings from ConfigureFFmpeg, while plain is an empty data
    // home.
    ConfigureFFmpeg(configured, false);
    std::filesystem::create_directories(plain);

    struct TCase {
        std::filesystem::path dataHome;
        std::string args;
        int status;
        // The share -1 marks a case that only needs 95 or more, because the WAV and its lossy M4A
        // are not bit-identical.
        int share; // vglresproz; -1: a match at 95 % or more
        bool ffmpegOnPath = true;
    };
    // A WAV and its M4A are the same audio whichever decoder reads them; the same file is 100.
    const std::vector<TCase> cases = {
        {plain, "--slide " + wav + " " + m4a, 1, 0, false},
        {plain, "--slide " + wav + " " + m4a, 0, -1},
        {configured, "--slide " + wav + " " + m4a, 0, -1},
        {configured, m4a + " " + m4a, 0, 100},
        {configured, "--decoder acm " + wav + " " + m4a, 1, 0},
        {plain, "--decoder pipe " + wav + " " + m4a, 0, -1},
        {plain, "--decoder pipe -- " + m4a + " " + m4a, 0, 100},
        {plain, "--decoder file " + m4a + " " + wav, 0, -1},
    };
    const std::filesystem::path errors = dir / "errors.txt";
    for (const TCase& test : cases) {
        std::string output;
        // PATH is overridden only when ffmpegOnPath is false; otherwise the caller's PATH still
        // finds ffmpeg.
        const std::string path =
            test.ffmpegOnPath ? "" : "PATH=" + ShellQuote(noFFmpeg.string()) + " ";
        EXPECT_EQ(RunCommand(path + "XDG_DATA_HOME=" + ShellQuote(test.dataHome.string()) + " " +
                                 Cli() + " compare " + test.args + " 2>" +
                                 ShellQuote(errors.string()),
                             &output),
                  test.status)
            << test.args << "\n"
            << ReadFileText(errors);
        // A failed run prints nothing to standard output, and its whole standard error is the
        // single decode error naming the M4A.
        if (test.status != 0) {
            EXPECT_EQ(output, "") << test.args;
            EXPECT_EQ(ReadFileText(errors),
                      "verocantine-cli compare: " + (dir / "studio.m4a").string() +
                          ": acm decode init error\n")
                << test.args;
            continue;
        }
        const nlohmann::json result = nlohmann::json::parse(output);
        const int share = result["vglresproz"].get<int>();
        if (test.share < 0) {
            EXPECT_GE(share, 95) << test.args;
            EXPECT_EQ(result["match"], true) << test.args;
        } else {
            // Comparing the M4A with itself must give exactly 100 whichever decoder reads it.
            EXPECT_EQ(share, test.share) << test.args;
            EXPECT_EQ(result["match"], true) << test.args;
        }
    }
}
