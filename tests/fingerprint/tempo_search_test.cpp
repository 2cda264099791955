#include "afpcomp_unit.h"
#include "afpdecode_unit.h"
#include "music_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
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

// Runs make(i) for i = 0 .. count - 1 on two threads (sox and lame are single-threaded);
// true when every call succeeded.
template <typename TMake> bool MakeAll(int count, TMake make) {
    std::atomic<int> next{0};
    std::atomic<bool> ok{true};
    const auto work = [&] {
        for (int i = next++; i < count; i = next++)
            if (!make(i))
                ok = false;
    };
    std::thread other(work);
    work();
    other.join();
    return ok;
}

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
    const auto original = [&](int piece, const char* suffix) {
        return dir / ("original" + std::to_string(piece) + suffix);
    };
    ASSERT_TRUE(MakeAll(kOriginals, [&](int piece) {
        return MakeMusicWav(100 + piece, kSeconds, kSegments, dir.path(),
                            original(piece, ".wav")) &&
               Lame(original(piece, ".wav"), 192, original(piece, ".mp3"));
    }));
    for (int piece = 0; piece < kOriginals; ++piece)
        ASSERT_EQ(comp.afpstore(-1, Fingerprint(original(piece, ".mp3")), true), piece);
    comp.MarkLoaded();

    const TAlteredCopy copies[] = {
        {0, "tempo 1.01", 1.01},   {1, "tempo 0.99", 0.99},   {2, "tempo 1.02", 1.02},
        {3, "tempo 0.98", 0.98},   {0, "tempo 1.03", 1.03},   {1, "tempo 0.97", 0.97},
        {2, "speed 1.01", 1.01},   {3, "speed 0.99", 0.99},   {0, "speed 1.02", 1.02},
        {1, "speed 0.98", 0.98},   {2, "speed 1.03", 1.03},   {3, "speed 0.97", 0.97},
        {0, "tempo 1.013", 1.013}, {1, "speed 0.976", 0.976},
    };
    const int copyCount = static_cast<int>(std::size(copies));
    const auto copyFile = [&](int index, const char* suffix) {
        return dir / ("copy" + std::to_string(index) + suffix);
    };
    ASSERT_TRUE(MakeAll(copyCount, [&](int index) {
        const TAlteredCopy& copy = copies[index];
        return Sox(ShellQuote(original(copy.piece, ".wav").string()), copyFile(index, ".wav"),
                   copy.effect) &&
               Lame(copyFile(index, ".wav"), 128, copyFile(index, ".mp3"));
    }));
    for (int index = 0; index < copyCount; ++index) {
        const TAlteredCopy& copy = copies[index];
        const int32_t own = comp.afpload(-1, Fingerprint(copyFile(index, ".mp3")));
        comp.afpLockRow(own);
        const TAFPSearchResult found = comp.afpsearchtempo(own);
        comp.afpUnlockRow(own);
        EXPECT_EQ(found.bestRow, copy.piece) << copy.effect << ": " << found.match << " %";
        EXPECT_NEAR(found.tempoFactor, copy.tempo, 0.006) << copy.effect;
    }

    // Lengths around the originals', so that the length rule lets every comparison happen.
    const auto other = [&](int negative) {
        return dir / ("other" + std::to_string(negative) + ".wav");
    };
    ASSERT_TRUE(MakeAll(kNegatives, [&](int negative) {
        return MakeMusicWav(200 + negative, kSeconds - 6 + negative % 12, kSegments, dir.path(),
                            other(negative));
    }));
    for (int negative = 0; negative < kNegatives; ++negative) {
        const int32_t own = comp.afpload(-1, Fingerprint(other(negative)));
        comp.afpLockRow(own);
        const TAFPSearchResult found = comp.afpsearchtempo(own);
        comp.afpUnlockRow(own);
        EXPECT_EQ(found.bestRow, -1)
            << "piece " << negative << " matched row " << found.bestRow << " with " << found.match
            << " % at tempo " << found.tempoFactor;
    }
}
