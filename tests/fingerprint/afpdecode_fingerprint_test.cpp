#include "afpdecode_unit.h"
#include "fingerprint_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {
// The fingerprint computed the plain way: every window kept, the filter in doubles with a rounding
// call per sample. The decoder's accumulator must give the same bytes.
class TPlainFingerprint {
public:
    void Sample(int16_t sample, int32_t samplespersec) {
        if (!started) {
            if (sample < 25)
                return;
            started = true;
        }
        ++samples;
        if (!haveFilter) {
            filter = sample;
            haveFilter = true;
        } else {
            filter = static_cast<int32_t>(std::nearbyint((1.0 - 0.5) * filter + 0.5 * sample));
        }
        const int32_t level = std::abs(static_cast<int32_t>(sample));
        levelSum += level;
        filterSum += level - std::abs(filter);
        if (samples < samplespersec / 4)
            return;
        windows.push_back({WindowValue(levelSum), WindowValue(filterSum)});
        samples = 0;
        levelSum = 0;
        filterSum = 0;
    }

    // The fingerprint, or an empty record when the audio is too short.
    RAFP Finish() const {
        RAFP afp;
        afp.typ = u'A';
        auto n = static_cast<int64_t>(windows.size());
        if (n < 60)
            return afp;
        n = std::min<int64_t>(n, 4800);
        std::vector<TWindow> entries(windows.begin(), windows.begin() + n);
        entries.push_back(static_cast<size_t>(n) < windows.size() ? windows[n] : TWindow{});
        int64_t levelTotal = 0;
        int64_t filterTotal = 0;
        for (const TWindow& entry : entries) {
            levelTotal += entry.level;
            filterTotal += entry.filter;
        }
        const int64_t levelLimit =
            2 * static_cast<int64_t>(
                    std::nearbyint(static_cast<double>(levelTotal) / static_cast<double>(n)));
        const int64_t filterLimit =
            2 * static_cast<int64_t>(
                    std::nearbyint(static_cast<double>(filterTotal) / static_cast<double>(n)));
        for (TWindow& entry : entries) {
            entry.level = Normalised(entry.level, levelLimit);
            entry.filter = Normalised(entry.filter, filterLimit);
        }
        int64_t end = n;
        while (end >= 1 && entries[end].level < 6.35 && entries[end].filter < 6.35)
            --end;
        end = std::min(end + 1, n);
        if (end + 1 - 16 < 60)
            return afp;
        for (int64_t index = 8; index <= end - 9; ++index) {
            afp.p1.push_back(static_cast<uint8_t>(entries[index].level & 0xFF));
            afp.p2.push_back(static_cast<uint8_t>(entries[index].filter & 0xFF));
        }
        afp.loaded = true;
        return afp;
    }

private:
    struct TWindow {
        int64_t level = 0;
        int64_t filter = 0;
    };

    int64_t WindowValue(int64_t sum) const {
        const double value = std::nearbyint(static_cast<double>(sum) / samples / 2.0);
        return value < 0 ? 127 : static_cast<int64_t>(value);
    }

    static int64_t Normalised(int64_t value, int64_t limit) {
        if (limit <= 0)
            return value;
        const int64_t scaled =
            value > limit ? limit
                          : static_cast<int64_t>(std::nearbyint(
                                static_cast<double>(value) / static_cast<double>(limit) * 127.0));
        return std::min<int64_t>(scaled, 127);
    }

    bool started = false;
    bool haveFilter = false;
    int32_t samples = 0;
    int32_t filter = 0;
    int64_t levelSum = 0;
    int64_t filterSum = 0;
    std::vector<TWindow> windows;
};

// Noise whose loudness changes slowly, like music; never quiet.
std::vector<int16_t> LoudNoise(uint32_t seed, size_t count) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-32768, 32767);
    std::vector<int16_t> samples(count);
    for (size_t index = 0; index < count; ++index) {
        const double loudness =
            0.3 + 0.6 * (0.5 + 0.5 * std::sin(static_cast<double>(index) / 977.0));
        samples[index] = static_cast<int16_t>(noise(random) * loudness);
    }
    samples[0] = 20000; // starts the fingerprint at once
    return samples;
}

RAFP PlainFingerprint(const std::vector<int16_t>& samples, int32_t rate) {
    TPlainFingerprint plain;
    for (int16_t sample : samples)
        plain.Sample(sample, rate);
    return plain.Finish();
}
} // namespace

// The integer form of the filter's rounding equals the double formula for every sum of two
// 16-bit values, ties included.
TEST(AFPAccumulator, FilterRoundingEqualsDoubleFormula) {
    for (int32_t a : {-32768, -32767, -25, -1, 0, 1, 2, 25, 12345, 32767}) {
        for (int32_t b = -32768; b <= 32767; ++b) {
            const auto expected = static_cast<int32_t>(std::nearbyint((1.0 - 0.5) * a + 0.5 * b));
            ASSERT_EQ(HalfSumRoundedToEven(a, static_cast<int16_t>(b)), expected) << a << " " << b;
        }
    }
}

// Streams of different lengths and rates, through every path of FinishData (clipping to 4800
// windows, growth-step entry, trim), give the bytes of the plain computation.
TEST(AFPAccumulator, EqualsPlainComputation) {
    struct TCase {
        uint32_t seed;
        int32_t rate;
        size_t samples;
        size_t quietTail;
    };
    const std::vector<TCase> cases = {
        {1, 44100, 44100 * 30, 0},       // 120 windows: the entry behind the last is a zero entry
        {2, 22050, 22050 * 25 + 17, 0},  // an incomplete last window is dropped
        {3, 8000, 8000 * 40, 8000 * 20}, // a quiet end is trimmed
        {4, 40, 10 * 5000, 0},           // clipped to 4800 windows, the 4801st used in the sums
        {5, 40, 10 * 4800, 0},           // exactly 4800 windows: no clipping
        {6, 44, 11 * 900 + 5, 11 * 40},  // an odd window length
        {7, 16000, 16000 * 19, 0},       // 76 windows
    };
    TAFPDecoder decoder;
    for (const TCase& test : cases) {
        std::vector<int16_t> samples = LoudNoise(test.seed, test.samples);
        samples.insert(samples.end(), test.quietTail, int16_t{3});
        std::string error;
        const RAFP afp = AccumulateSamples(decoder, samples, test.rate, error);
        const RAFP expected = PlainFingerprint(samples, test.rate);
        ASSERT_TRUE(expected.loaded) << test.seed;
        EXPECT_EQ(error, "") << test.seed;
        EXPECT_EQ(afp.p1, expected.p1) << test.seed;
        EXPECT_EQ(afp.p2, expected.p2) << test.seed;
        EXPECT_TRUE(afp.loaded);
    }
}

// The length rules: fewer than 60 windows are dropped by FinishData, fewer than 75 fail the copy,
// more than 4800 are clipped. Windows of 10 samples (rate 40).
TEST(AFPAccumulator, WindowCountRules) {
    struct TCase {
        int32_t windows;
        int32_t indexAfterFinish;
        std::string error;
        size_t values;
    };
    const std::vector<TCase> cases = {
        {59, 0, "decode result fehler (length)", 0},
        {60, 60, "decode result fehler (length)", 0},
        {74, 74, "decode result fehler (length)", 0},
        {75, 75, "", 59},
        {5000, 4800, "", 4784},
    };
    TAFPDecoder decoder;
    for (const TCase& test : cases) {
        std::string error;
        const RAFP afp = AccumulateSamples(
            decoder, LoudNoise(9, static_cast<size_t>(test.windows) * 10), 40, error);
        EXPECT_EQ(decoder.AFPDecoderData().afpdatenindex, test.indexAfterFinish) << test.windows;
        EXPECT_EQ(error, test.error) << test.windows;
        EXPECT_EQ(afp.p1.size(), test.values) << test.windows;
        EXPECT_EQ(afp.p2.size(), test.values) << test.windows;
        EXPECT_EQ(afp.loaded, test.error.empty());
    }
}

TEST(AFPAccumulator, LeadingQuietSamplesNeverEnter) {
    const std::vector<int16_t> music = LoudNoise(11, 44100 * 25);
    std::vector<int16_t> withSilence(441000, 0);
    // Low noise and every negative sample count as quiet until the first sample of 25.
    for (int16_t quiet : {24, 3, -30000, -25, 0, 24})
        withSilence.push_back(quiet);
    withSilence.insert(withSilence.end(), music.begin(), music.end());

    TAFPDecoder decoder;
    std::string error;
    const RAFP plain = AccumulateSamples(decoder, music, 44100, error);
    ASSERT_EQ(error, "");
    const RAFP delayed = AccumulateSamples(decoder, withSilence, 44100, error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(delayed.p1, plain.p1);
    EXPECT_EQ(delayed.p2, plain.p2);
}

// After the first sample of 25, quiet samples count: the window of 10 samples closes.
TEST(AFPAccumulator, QuietSamplesCountOnceStarted) {
    TAFPDecoder decoder;
    decoder.Sampleprocessing(25, 40);
    for (int index = 0; index < 9; ++index)
        decoder.Sampleprocessing(0, 40);
    EXPECT_EQ(decoder.AFPDecoderData().afpdatenindex, 1);
}

// A rate below 8 gives windows of at most one sample: every sample closes one.
TEST(AFPAccumulator, TinyRatesCloseAWindowPerSample) {
    for (int32_t rate : {7, 4, 1, 0, -9}) {
        TAFPDecoder decoder;
        for (int index = 0; index < 10; ++index)
            decoder.Sampleprocessing(1000, rate);
        EXPECT_EQ(decoder.AFPDecoderData().afpdatenindex, 10) << rate;
    }
}

// Windows of one sample: a drop from 1000 to 0 leaves the filter at 500, so the window's filter
// value is Round(-250) and is stored as 127; the level values are Round(|sample| / 2).
TEST(AFPAccumulator, NegativeWindowValueBecomes127) {
    TAFPDecoder decoder;
    decoder.Sampleprocessing(1000, 4);
    decoder.Sampleprocessing(0, 4);
    decoder.Sampleprocessing(-3, 4); // filter Round(250 - 1.5) = 248: Round(-245 / 2) = -122
    const RAFPDecoderData& data = decoder.AFPDecoderData();
    ASSERT_EQ(data.afpdatenindex, 3);
    EXPECT_EQ(data.afpdaten[0].mp, 500);
    EXPECT_EQ(data.afpdaten[0].zc, 0);
    EXPECT_EQ(data.afpdaten[1].mp, 0);
    EXPECT_EQ(data.afpdaten[1].zc, 127);
    EXPECT_EQ(data.afpdaten[2].mp, 2); // Round(1.5), half to even
    EXPECT_EQ(data.afpdaten[2].zc, 127);
}

// Constant level: the limit is twice the mean and every level value becomes Round(63.5) = 64.
TEST(AFPAccumulator, ConstantLevelGives64) {
    TAFPDecoder decoder;
    std::string error;
    const RAFP afp = AccumulateSamples(decoder, std::vector<int16_t>(100, 1000), 4, error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(afp.p1, RAFPValArray(84, 64));
    EXPECT_EQ(afp.p2, RAFPValArray(84, 0));
}

// Windows of 10,000 samples of constant level: 100 loud, 20 quiet, 100 loud, 240 quiet. The quiet
// end is trimmed back to its first window; the quiet windows inside stay.
TEST(AFPAccumulator, QuietEndTrimmedQuietMiddleKept) {
    std::vector<int16_t> samples;
    for (auto [windows, level] : {std::pair{100, 2000}, {20, 4}, {100, 2000}, {240, 4}})
        samples.insert(samples.end(), static_cast<size_t>(windows) * 10000,
                       static_cast<int16_t>(level));
    TAFPDecoder decoder;
    std::string error;
    const RAFP afp = AccumulateSamples(decoder, samples, 40000, error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(decoder.AFPDecoderData().afpdatenindex, 220);
    ASSERT_EQ(afp.p1.size(), 204u);
    EXPECT_GT(afp.p1[0], 100);
    for (size_t window = 100; window < 120; ++window)
        EXPECT_LT(afp.p1[window - 8], 7) << window;
    EXPECT_GT(afp.p1[203], 100);
}

// Silence after the first sample of 25: sums and limits are 0 and the trim leaves one window.
TEST(AFPAccumulator, AllSilentFails) {
    std::vector<int16_t> samples(100 * 200, 0);
    samples[0] = 25;
    TAFPDecoder decoder;
    std::string error;
    const RAFP afp = AccumulateSamples(decoder, samples, 400, error);
    EXPECT_EQ(decoder.AFPDecoderData().afpdatenindex, 1);
    EXPECT_EQ(error, "decode result fehler (length)");
    EXPECT_TRUE(afp.p1.empty());
    EXPECT_FALSE(afp.loaded);
}

TEST(AFPTextForm, ValuesToText) {
    struct TCase {
        RAFPValArray values;
        std::string text;
    };
    const std::vector<TCase> cases = {
        {{0, 17, 127}, "0A\u00AF"},
        {{200, 201, 250, 255}, "\u00F8\u00F8\u00F8\u00F8"}, // capped at 48 + 200
        {{79, 80}, "\u007F\u0080"},                         // the border of one-byte UTF-8
        {{}, ""},
    };
    for (const TCase& test : cases) {
        RAFP afp;
        afp.typ = u'A';
        afp.p1 = test.values;
        afp.p2 = RAFPValArray(test.values.rbegin(), test.values.rend());
        char16_t typ = u' ';
        std::string s1;
        std::string s2;
        AFPToText(afp, typ, s1, s2);
        EXPECT_EQ(typ, u'A');
        EXPECT_EQ(s1, test.text);
        RAFP back;
        TextToAFP(typ, s1, s2, back);
        RAFPValArray capped = test.values;
        for (uint8_t& value : capped)
            value = std::min<uint8_t>(value, 200);
        EXPECT_EQ(back.p1, capped);
        EXPECT_EQ(back.p2, RAFPValArray(capped.rbegin(), capped.rend()));
    }
}

// Any text is accepted: each UTF-16 code unit gives (low byte - 48) mod 256.
TEST(AFPTextForm, TextToValues) {
    struct TCase {
        std::string text;
        RAFPValArray values;
    };
    const std::vector<TCase> cases = {
        {"/0", {255, 0}},
        {"\u0130", {0x30 - 48}},          // U+0130: only the low byte counts
        {"\U0001F600", {0x3D - 48, 208}}, // two code units D83D DE00
        {"\xFF"
         "A",
         {0xFD - 48, 17}},     // a broken byte is U+FFFD
        {"\xC3", {0xFD - 48}}, // a cut sequence too
    };
    for (const TCase& test : cases) {
        RAFP afp;
        afp.internalRefCount = 3;
        TextToAFP(u'I', test.text, "0000", afp);
        EXPECT_EQ(afp.p1, test.values) << test.text;
        EXPECT_EQ(afp.p2, RAFPValArray(4, 0));
        EXPECT_EQ(afp.typ, u'I');
        EXPECT_TRUE(afp.loaded);
        EXPECT_EQ(afp.internalRefCount, 0);
    }
}
