#include "afpcomp_unit.h"
#include "afpdecode_unit.h"
#include "music_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

// Copies of music played a few percent faster or slower, as sox makes them: "tempo" keeps the
// pitch, "speed" moves it as a tape or turntable running off speed does.

namespace {

namespace fs = std::filesystem;

constexpr int kSeconds = 90;
constexpr int kSegments = 12;
constexpr int kOriginals = 4;
constexpr int kNegatives = 20;

struct TAlteredCopy {
    int piece;
    const char* effect; // sox effect
    double tempo;       // the copy's tempo against the original
};

RAFP Fingerprint(const fs::path& file) {
    TAFPDecoder decoder;
    RAFP afp;
    EXPECT_TRUE(decoder.AFPDecode(file.string(), afp))
        << file.filename() << ": " << decoder.LastError();
    return afp;
}

} // namespace

// Each altered copy (an MP3) is found by the tempo search as its own original (an MP3 as well)
// with about its tempo; pieces that are not in the table never match any, at any factor.
TEST(TempoSearch, AlteredCopiesMatchTheirOriginalUnrelatedPiecesNone) {
    if (!HaveProgram("sox") || !HaveProgram("lame"))
        GTEST_SKIP() << "sox and lame are needed";
    TTempDir dir;
    TAFPComp comp;
    std::vector<fs::path> originals;
    for (int piece = 0; piece < kOriginals; ++piece) {
        const fs::path wav = dir / ("original" + std::to_string(piece) + ".wav");
        const fs::path mp3 = dir / ("original" + std::to_string(piece) + ".mp3");
        ASSERT_TRUE(MakeMusicWav(100 + piece, kSeconds, kSegments, dir.path(), wav) &&
                    Lame(wav, 192, mp3));
        originals.push_back(wav);
        ASSERT_EQ(comp.afpstore(-1, Fingerprint(mp3), true), piece);
    }
    comp.MarkLoaded();

    const TAlteredCopy copies[] = {
        {0, "tempo 1.01", 1.01},   {1, "tempo 0.99", 0.99},   {2, "tempo 1.02", 1.02},
        {3, "tempo 0.98", 0.98},   {0, "tempo 1.03", 1.03},   {1, "tempo 0.97", 0.97},
        {2, "speed 1.01", 1.01},   {3, "speed 0.99", 0.99},   {0, "speed 1.02", 1.02},
        {1, "speed 0.98", 0.98},   {2, "speed 1.03", 1.03},   {3, "speed 0.97", 0.97},
        {0, "tempo 1.013", 1.013}, {1, "speed 0.976", 0.976},
    };
    int index = 0;
    for (const TAlteredCopy& copy : copies) {
        const fs::path wav = dir / ("copy" + std::to_string(index) + ".wav");
        const fs::path mp3 = dir / ("copy" + std::to_string(index) + ".mp3");
        ++index;
        ASSERT_TRUE(Sox(ShellQuote(originals[static_cast<std::size_t>(copy.piece)].string()), wav,
                        copy.effect) &&
                    Lame(wav, 128, mp3))
            << copy.effect;
        const int32_t own = comp.afpload(-1, Fingerprint(mp3));
        comp.afpLockRow(own);
        const TAFPSearchResult normal = comp.afpsearch(own);
        const TAFPSearchResult found = comp.afpsearchtempo(own);
        comp.afpUnlockRow(own);
        std::printf("%-12s piece %d: normal %d (row %d)  tempo %d (row %d) factor %.4f  "
                    "pretests %lld full %lld\n",
                    copy.effect, copy.piece, normal.match, normal.bestRow, found.match,
                    found.bestRow, found.tempoFactor, static_cast<long long>(found.tempoPretests),
                    static_cast<long long>(found.fullTests));
        EXPECT_EQ(found.bestRow, copy.piece) << copy.effect << ": " << found.match << " %";
        EXPECT_NEAR(found.tempoFactor, copy.tempo, 0.006) << copy.effect;
    }

    for (int negative = 0; negative < kNegatives; ++negative) {
        const fs::path wav = dir / ("other" + std::to_string(negative) + ".wav");
        // Lengths around the originals', so that the length rule lets every comparison happen.
        const int seconds = kSeconds - 6 + negative % 12;
        ASSERT_TRUE(MakeMusicWav(200 + negative, seconds, kSegments, dir.path(), wav));
        const int32_t own = comp.afpload(-1, Fingerprint(wav));
        comp.afpLockRow(own);
        const TAFPSearchResult found = comp.afpsearchtempo(own);
        comp.afpUnlockRow(own);
        std::printf("negative %d: %d (row %d) passed %lld\n", negative, found.match, found.bestRow,
                    static_cast<long long>(found.pretestPassed));
        EXPECT_EQ(found.bestRow, -1)
            << "piece " << negative << " matched row " << found.bestRow << " with " << found.match
            << " % at tempo " << found.tempoFactor;
    }
}
