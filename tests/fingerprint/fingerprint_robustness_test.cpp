#include "afpdecode_unit.h"
#include "fingerprint_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

// The same piece as 16-bit WAV, 8-bit WAV and MP3 at 128 and 192 kbit/s must give fingerprints
// that the comparison table takes as the same title (85 %); different pieces must not. The pieces
// change loudness (tremolo) and timbre (sweeps) like music; the 16-bit WAVs are above 10 MiB, so
// the PCM reader works across chunks.

namespace {
struct TPiece {
    std::string name;
    int seconds;
    int channels;
    std::string synthesis; // sox effects after "-n"
};

// The four copies of a piece, fingerprinted.
std::map<std::string, RAFP> FingerprintCopies(const TTempDir& dir, const TPiece& piece) {
    std::map<std::string, RAFP> copies;
    const std::filesystem::path wav = dir / (piece.name + ".wav");
    const std::filesystem::path wav8 = dir / (piece.name + "-8bit.wav");
    const std::filesystem::path mp3128 = dir / (piece.name + "-128.mp3");
    const std::filesystem::path mp3192 = dir / (piece.name + "-192.mp3");
    const bool made =
        Sox("-n -r 44100 -b 16 -c " + std::to_string(piece.channels), wav, piece.synthesis) &&
        Sox(ShellQuote(wav.string()) + " -b 8", wav8, "") && // unsigned 8-bit
        Lame(wav, 128, mp3128) && Lame(wav, 192, mp3192);
    EXPECT_TRUE(made) << piece.name;
    if (!made)
        return copies;
    EXPECT_GT(std::filesystem::file_size(wav), 10u * 1024 * 1024);
    for (const std::filesystem::path& file : {wav, wav8, mp3128, mp3192}) {
        TAFPDecoder decoder;
        RAFP afp;
        EXPECT_TRUE(decoder.AFPDecode(file.string(), afp))
            << file.filename() << ": " << decoder.LastError();
        // One value per quarter second, less the 8 windows dropped at each end.
        EXPECT_NEAR(static_cast<double>(afp.p1.size()), piece.seconds * 4 - 16, 2)
            << file.filename();
        copies[file.filename().string()] = afp;
    }
    return copies;
}

void ExpectAllMatch(const std::map<std::string, RAFP>& copies) {
    for (const auto& [nameA, afpA] : copies)
        for (const auto& [nameB, afpB] : copies) {
            const TComparison comparison = CompareFingerprints(afpA, afpB);
            EXPECT_TRUE(comparison.sameTitle)
                << nameA << " / " << nameB << ": " << comparison.share << " %";
        }
}
} // namespace

TEST(FingerprintRobustness, CopiesMatchOtherPiecesDoNot) {
    if (!HaveProgram("sox") || !HaveProgram("lame"))
        GTEST_SKIP() << "sox and lame are needed";
    TTempDir dir;
    const auto sweeps = FingerprintCopies(
        dir, {"sweeps", 70, 2,
              "synth 70 sine 100:1600 synth 70 square mix 300-900 tremolo 0.15 85 gain -6"});
    const auto saws = FingerprintCopies(
        dir, {"saws", 70, 2,
              "synth 70 triangle 2000:150 synth 70 sawtooth mix 80-400 tremolo 0.23 70 gain -6"});
    ASSERT_EQ(sweeps.size(), 4u);
    ASSERT_EQ(saws.size(), 4u);
    ExpectAllMatch(sweeps);
    ExpectAllMatch(saws);
    for (const auto& [nameA, afpA] : sweeps)
        for (const auto& [nameB, afpB] : saws) {
            const TComparison comparison = CompareFingerprints(afpA, afpB);
            EXPECT_FALSE(comparison.sameTitle)
                << nameA << " / " << nameB << ": " << comparison.share << " %";
        }
}

TEST(FingerprintRobustness, TenMinutePieceMatchesAcrossFormats) {
    if (!HaveProgram("sox") || !HaveProgram("lame"))
        GTEST_SKIP() << "sox and lame are needed";
    TTempDir dir;
    const auto copies = FingerprintCopies(
        dir, {"ten-minutes", 600, 1, // mono halves the time lame needs
              "synth 600 pinknoise synth 600 sine mix 200:3000 tremolo 0.1 90 gain -8"});
    ASSERT_EQ(copies.size(), 4u);
    ExpectAllMatch(copies);
}
