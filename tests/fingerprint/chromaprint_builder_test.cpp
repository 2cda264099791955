// The second fingerprint as the decoders build it in their one pass: from the same sample our
// fingerprint starts at, cut after two minutes, the same whichever way the samples come, and the
// same for an MP3 and the WAV it was made from.
#include "afpdecode_unit.h"
#include "chromaprint_unit.h"
#include "music_test_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>

namespace {

constexpr int32_t kRate = 11025;

// Leading silence and low noise below the start threshold, then sound that changes like music:
// chords of changing roots with a beat, and noise.
std::vector<int16_t> SoundAfterQuiet(int seconds, int32_t rate) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> low(-20, 20);
    std::normal_distribution<double> noise(0.0, 600.0);
    std::vector<int16_t> samples;
    for (int i = 0; i < 3 * rate; ++i)
        samples.push_back(static_cast<int16_t>(low(random)));
    const double roots[] = {110.0, 146.8, 164.8, 98.0, 130.8};
    for (int i = 0; i < seconds * rate; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double root = roots[static_cast<int>(t / 1.7) % 5];
        const double beat = 0.5 + 0.5 * std::cos(2 * M_PI * 2.0 * t);
        double value = 0;
        for (const double ratio : {1.0, 1.25, 1.5, 2.0})
            value += std::sin(2 * M_PI * root * ratio * t);
        value = 3000 * beat * value + noise(random);
        samples.push_back(static_cast<int16_t>(std::clamp(value, -32000.0, 32000.0)));
    }
    return samples;
}

// The samples the second fingerprint takes: from the first our fingerprint takes, two minutes.
std::vector<int16_t> FromFirstLoud(const std::vector<int16_t>& samples, int32_t rate) {
    const auto start = std::find_if(samples.begin(), samples.end(), [](int16_t sample) {
        return sample >= TAFPDecoder::kStartThreshold;
    });
    const auto count = std::min<std::size_t>(static_cast<std::size_t>(samples.end() - start),
                                             std::size_t{TChromaprintBuilder::kSeconds} *
                                                 static_cast<std::size_t>(rate));
    return {start, start + static_cast<std::ptrdiff_t>(count)};
}

RChromaprint Reference(const std::vector<int16_t>& samples, int32_t rate) {
    const std::vector<int16_t> sound = FromFirstLoud(samples, rate);
    TChromaprintBuilder builder;
    builder.Start(rate);
    builder.Feed(sound.data(), sound.size());
    RChromaprint print;
    builder.Finish(print);
    return print;
}

// Items equal at the best alignment, of the shorter.
double EqualShare(const RChromaprint& a, const RChromaprint& b) {
    std::size_t best = 0;
    for (int offset = -3; offset <= 3; ++offset) {
        std::size_t equal = 0;
        for (std::size_t i = 0; i < a.items.size(); ++i) {
            const auto j = static_cast<std::ptrdiff_t>(i) + offset;
            if (j >= 0 && j < static_cast<std::ptrdiff_t>(b.items.size()) &&
                a.items[i] == b.items[static_cast<std::size_t>(j)])
                ++equal;
        }
        best = std::max(best, equal);
    }
    return static_cast<double>(best) /
           static_cast<double>(std::max<std::size_t>(1, std::min(a.items.size(), b.items.size())));
}

// At Chromaprint's own rate, and at rates the builder decimates itself (by 4 with a filter of a
// fixed length, by 5 with one of any length): the filter's history crosses every block boundary.
TEST(ChromaprintBuilderTest, StartsWithOurFingerprintAndStopsAfterTwoMinutesWhateverTheBlocks) {
    for (const int32_t rate : {kRate, 44100, 64000}) {
        SCOPED_TRACE(rate);
        const std::vector<int16_t> samples = SoundAfterQuiet(130, rate);
        const RChromaprint reference = Reference(samples, rate);
        // About 8 items a second of the two minutes.
        ASSERT_GT(reference.items.size(), 900u);
        ASSERT_LT(reference.items.size(), 1000u);

        TAFPDecoder perSample;
        perSample.ResetData(true);
        for (const int16_t sample : samples)
            perSample.Sampleprocessing(sample, rate);
        perSample.FinishData();
        EXPECT_EQ(perSample.LastChromaprint(), reference);

        std::vector<uint8_t> bytes;
        for (const int16_t sample : samples)
            PutSample16(bytes, sample);
        TAFPDecoder byBlock;
        byBlock.ResetData(true);
        std::mt19937 random(3);
        std::size_t at = 0;
        while (at < samples.size()) {
            const std::size_t length = std::min(
                samples.size() - at, std::uniform_int_distribution<std::size_t>(1, 9000)(random));
            TAFPDecoder::TSampleRun run = byBlock.BeginSampleRun();
            run.Samples(bytes.data() + 2 * at, length, rate);
            byBlock.EndSampleRun(run);
            at += length;
        }
        byBlock.FinishData();
        EXPECT_EQ(byBlock.LastChromaprint(), reference);

        // The builder itself fed in pieces of any length (the decoder's feed always gives it
        // the same blocks): its filter does not depend on where a piece ends.
        const std::vector<int16_t> sound = FromFirstLoud(samples, rate);
        TChromaprintBuilder direct;
        direct.Start(rate);
        for (std::size_t from = 0; from < sound.size();) {
            const std::size_t length = std::min(
                sound.size() - from, std::uniform_int_distribution<std::size_t>(1, 9000)(random));
            direct.Feed(sound.data() + from, length);
            from += length;
        }
        RChromaprint directPrint;
        direct.Finish(directPrint);
        EXPECT_EQ(directPrint, reference);

        // A new stream forgets the last one; too little sound gives none.
        byBlock.ResetData(true);
        for (int i = 0; i < rate / 10; ++i)
            byBlock.Sampleprocessing(1000, rate);
        byBlock.FinishData();
        EXPECT_TRUE(byBlock.LastChromaprint().Empty());
    }
}

// A header may claim any rate: outside what the builder takes there is no second fingerprint,
// and nothing is allocated by the claimed rate (2^31 made Chromaprint ask for gigabytes).
TEST(ChromaprintBuilderTest, RatesOutsideTheRangeGiveNone) {
    std::vector<std::int16_t> samples(8192);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(8000.0 * std::sin(0.05 * static_cast<double>(i)));
    TChromaprintBuilder builder;
    for (const std::int32_t rate : {1, 500, TChromaprintBuilder::kLowestRate - 1,
                                    TChromaprintBuilder::kHighestRate + 1, 2030051136}) {
        SCOPED_TRACE(rate);
        builder.Start(rate);
        builder.Feed(samples.data(), samples.size());
        RChromaprint print;
        EXPECT_FALSE(builder.Finish(print));
        EXPECT_TRUE(print.Empty());
    }
}

// The built-in MP3 decoder and the PCM reader of the WAV the MP3 was made from give nearly the same
// second fingerprint; another piece shares almost none of it. A failed decode leaves none.
TEST(ChromaprintBuilderTest, AnMp3AndItsWavGiveTheSameSecondFingerprint) {
    TTempDir dir;
    const auto wav = dir / "piece.wav";
    const auto mp3 = dir / "piece.mp3";
    const auto other = dir / "other.mp3";
    ASSERT_TRUE(MakeMusicWav(0, 45, 10, dir.path(), wav));
    ASSERT_TRUE(Lame(wav, 192, mp3));
    ASSERT_TRUE(MakeMusicMp3(1, 45, 10, dir.path(), other));
    TAFPDecoder decoder;
    RAFP afp;
    ASSERT_TRUE(decoder.AFPDecode(wav.string(), afp)) << decoder.LastError();
    const RChromaprint fromWav = decoder.LastChromaprint();
    ASSERT_TRUE(decoder.AFPDecode(mp3.string(), afp)) << decoder.LastError();
    const RChromaprint fromMp3 = decoder.LastChromaprint();
    ASSERT_TRUE(decoder.AFPDecode(other.string(), afp)) << decoder.LastError();
    const RChromaprint fromOther = decoder.LastChromaprint();

    EXPECT_GT(fromWav.items.size(), 300u);
    EXPECT_NEAR(static_cast<double>(fromMp3.items.size()),
                static_cast<double>(fromWav.items.size()), 3.0);
    EXPECT_EQ(fromMp3.algorithm, fromWav.algorithm);
    const double same = EqualShare(fromWav, fromMp3);
    const double unrelated = EqualShare(fromWav, fromOther);
    // Measured: 0.89 for the copy, 0.09 for the other piece.
    EXPECT_GT(same, 0.6);
    EXPECT_LT(unrelated, 0.3);

    EXPECT_FALSE(decoder.AFPDecode((dir / "missing.mp3").string(), afp));
    EXPECT_TRUE(decoder.LastChromaprint().Empty());
}

} // namespace
