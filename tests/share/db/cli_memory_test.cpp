/*
 * Runs the verocantine-cli binary's memory commands end to end through a shell and checks their
 * combined output and exit status. Inputs are WAV files of seeded noise: equal seeds give equal
 * recordings, different seeds give different ones. The first test takes a fresh database through
 * list, add, find, update and bad input. The second builds an outdated fingerprint table by hand
 * and checks that the command reports it and puts it aside.
 */
#include "dbdyngrid_unit.h"
#include "fingerprint_test_support.h"
#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

namespace {

// 25 seconds of mono 16-bit PCM at 8 kHz: noise under a slowly changing level, enough for a
// fingerprint.
void WriteTestWav(const std::filesystem::path& path, uint32_t seed) {
    const uint32_t rate = 8000;
    // 200000 samples of two bytes each, hence the reserve of 400000 bytes.
    const uint32_t samples = rate * 25;
    std::vector<uint8_t> data;
    data.reserve(samples * 2);
    uint32_t state = seed;
    for (uint32_t index = 0; index < samples; ++index) {
        // Linear congruential step: a seed always yields the same noise, so a copy of a file
        // fingerprints alike while another seed gives a different recording.
        state = state * 1664525u + 1013904223u;
        // The level stays between 0.2 and 0.9; for seed 1 at index 0 it is 0.2 + 0.7 * |sin 1|,
        // about 0.79.
        const double level = 0.2 + 0.7 * std::fabs(std::sin(index / (rate * 0.7) + seed));
        // The top 16 bits span 0..65535, shifted here to -32768..32767; scaled by at most 0.9, the
        // product fits in int16_t.
        const auto noise = static_cast<int32_t>(state >> 16) - 32768;
        PutSample16(data, static_cast<int16_t>(noise * level));
    }
    WriteFileBytes(path, WavFileBytes(1, 1, rate, 16, data));
}

std::string Cli(const std::string& arguments, int& status) {
    std::string output;
    // The language variable fixes English message texts, and 2>&1 folds stderr into the captured
    // text, so messages are compared whichever stream they use.
    status = RunCommand("VEROCANTINE_LANGUAGE=en " +
                            ShellQuote((BinDir() / "verocantine-cli").string()) + " " + arguments +
                            " 2>&1",
                        &output);
    return output;
}

TEST(CliMemory, AddListFindAndUpdate) {
    TTempDir dir;
    const std::string db = (dir / "db").string();
    const std::string first = (dir / "first.wav").string();
    const std::string second = (dir / "second.wav").string();
    WriteTestWav(first, 1);
    WriteTestWav(second, 2);
    int status = 0;

    // Before any add, list reports that no memory is stored and exits with 1.
    EXPECT_THAT(Cli("memory list " + ShellQuote(db), status), HasSubstr("no fingerprint memory"));
    EXPECT_EQ(status, 1);
    EXPECT_EQ(
        Cli("memory add " + ShellQuote(db) + " " + ShellQuote(first) + " " + ShellQuote(second),
            status),
        "added " + first + "\nadded " + second + "\n");
    EXPECT_EQ(status, 0);
    EXPECT_THAT(Cli("memory list " + ShellQuote(db), status),
                MatchesRegex("0\tA\t[0-9]+\t" + first + "\n1\tA\t[0-9]+\t" + second + "\n"));

    // find fingerprints the file and searches: a copy under another name finds the original, a
    // different recording finds nothing
    const std::string copy = (dir / "copy of first.wav").string();
    std::filesystem::copy_file(first, copy);
    EXPECT_THAT(Cli("memory find " + ShellQuote(db) + " " + ShellQuote(copy), status),
                MatchesRegex(first + "\n  row   0\n  match (9[5-9]|100) %\n"));
    EXPECT_EQ(status, 0);
    const std::string third = (dir / "third.wav").string();
    WriteTestWav(third, 3);
    EXPECT_THAT(Cli("memory find " + ShellQuote(db) + " " + ShellQuote(third), status),
                HasSubstr("no stored fingerprint matches " + third));
    EXPECT_EQ(status, 1);

    // a stored file gets its new fingerprint, and is found again afterwards
    EXPECT_EQ(Cli("memory add " + ShellQuote(db) + " " + ShellQuote(first), status),
              "updated " + first + "\n");
    EXPECT_THAT(Cli("memory find " + ShellQuote(db) + " " + ShellQuote(second), status),
                MatchesRegex(second + "\n  row   [0-9]+\n  match 100 %\n"));
    EXPECT_EQ(status, 0);
    EXPECT_THAT(
        Cli("memory add " + ShellQuote(db) + " " + ShellQuote((dir / "none.wav").string()), status),
        HasSubstr("none.wav"));
    EXPECT_EQ(status, 1);
    // remove with only the database path ends with status 2, distinct from the status 1 of a
    // failed lookup or a missing file.
    Cli("memory remove " + ShellQuote(db), status);
    EXPECT_EQ(status, 2);
}

// What the memory has to tell reaches stderr: a table of an old revision is put aside, and the
// user learns why the stored fingerprints are gone.
TEST(CliMemory, TellsWhatTheMemoryReports) {
    TTempDir dir;
    {
        // The inner scope destroys this table object before the command opens the directory.
        TDbDynGrid table("old");
        const std::vector<std::string> parameters = {"AFPREV=4"};
        ASSERT_TRUE(table.db_createfile((dir / "kovu_memory.db").string(), 4,
                                        {true, false, false, false}, "#AFPINF", &parameters));
    }
    int status = 0;
    EXPECT_EQ(Cli("memory list " + ShellQuote(dir.path().string()), status),
              "Information: Unfortunately, the information already stored has to be discarded and "
              "all files read again. This is necessary because something has been changed or "
              "improved.\n");
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(std::filesystem::exists(dir / "Backup"));
}

} // namespace
