#include "afpdecode_unit.h"
#include "afpfilterrun_unit.h"
#include "fingerprint_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {
std::vector<uint8_t> LittleEndian(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> bytes;
    bytes.reserve(2 * samples.size());
    for (const int16_t sample : samples)
        PutSample16(bytes, sample);
    return bytes;
}

// Tones whose loudness swells and fades, with noise: a signal the lanes' guesses join quickly.
std::vector<int16_t> Music(uint32_t seed, size_t count) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 600.0);
    std::vector<int16_t> samples(count);
    for (size_t index = 0; index < count; ++index) {
        const double time = static_cast<double>(index) / 44100.0;
        const double loudness = 0.5 + 0.5 * std::sin(time * 1.7);
        const double value =
            loudness * (9000.0 * std::sin(time * 2764.6) + 5000.0 * std::sin(time * 4146.9)) +
            noise(random);
        samples[index] = static_cast<int16_t>(std::clamp(value, -32768.0, 32767.0));
    }
    return samples;
}

// A flat odd level keeps states one apart for ever (1 stays 1, 0 stays 0, 2 stays 2): the lanes'
// guesses (the level itself) never join a true state of 0 or 2.
std::vector<int16_t> FlatOdd(size_t count) {
    return std::vector<int16_t>(count, 1);
}

// Full-scale square waves: the largest magnitudes the 32-bit lane sums must hold.
std::vector<int16_t> FullScale(size_t count) {
    std::vector<int16_t> samples(count);
    for (size_t index = 0; index < count; ++index)
        samples[index] = (index / 3000) % 2 == 0 ? int16_t{-32768} : int16_t{32767};
    return samples;
}
} // namespace

// The lanes give exactly the sums and the final state of the filter run sample by sample: on
// music (guesses join), on a flat odd level (guesses never join, every lane is run again), at
// full scale over more than 32767 steps per lane, for runs shorter and longer than the lanes
// need and with a remainder after the lanes, from every kind of start state.
TEST(AFPFilterRun, LanesEqualPerSample) {
    struct TSignal {
        std::string name;
        std::vector<int16_t> samples;
    };
    const std::vector<TSignal> signals = {
        {"music", Music(1, 400000)},
        {"flat odd", FlatOdd(40000)},
        {"full scale", FullScale(8 * 33000 + 5)},
        {"lowest", std::vector<int16_t>(8 * 33000 + 3, -32768)},
    };
    for (const TSignal& signal : signals) {
        const std::vector<uint8_t> bytes = LittleEndian(signal.samples);
        for (const size_t count : {size_t{0}, size_t{1}, size_t{1023}, size_t{1024}, size_t{1029},
                                   size_t{11025}, signal.samples.size()}) {
            if (count > signal.samples.size())
                continue;
            for (const int32_t start : {-32768, -1, 0, 2, 1234, 32767}) {
                int32_t expectedState = start;
                const TFilterRunSums expected =
                    FilterRunPerSample(expectedState, bytes.data(), count);
                int32_t state = start;
                const TFilterRunSums sums = FilterRun(state, bytes.data(), count);
                EXPECT_EQ(sums.level, expected.level)
                    << signal.name << " " << count << " " << start;
                EXPECT_EQ(sums.filterLevel, expected.filterLevel)
                    << signal.name << " " << count << " " << start;
                EXPECT_EQ(state, expectedState) << signal.name << " " << count << " " << start;
            }
        }
    }
}

// Sample runs fed whole blocks close the same windows as the accumulator fed sample by sample,
// whatever the block sizes: through the leading quiet samples, at a rate that makes every sample
// a window, after a change to a lower rate in the middle of a window, and with the state carried
// on into the next block.
TEST(AFPFilterRun, SampleRunBlocksEqualPerSample) {
    std::vector<int16_t> samples(30000, 0);
    for (size_t index = 0; index < samples.size(); index += 7)
        samples[index] = static_cast<int16_t>(index % 2 == 0 ? 24 : -3000); // quiet, then not yet
    const std::vector<int16_t> music = Music(2, 600000);
    samples.insert(samples.end(), music.begin(), music.end());
    const std::vector<uint8_t> bytes = LittleEndian(samples);

    struct TCase {
        std::string name;
        std::function<int32_t(size_t)> rate; // by sample index
        std::vector<size_t> blocks;          // sizes, repeated until the samples are used up
    };
    const std::vector<TCase> cases = {
        {"44100", [](size_t) { return 44100; }, {1152, 1, 65536 / 2, 3000, 7}},
        {"rate 4", [](size_t) { return 4; }, {5000, 1, 2}},
        {"lower rate", [](size_t index) { return index < 300000 ? 48000 : 22050; }, {20000, 333}},
    };
    for (const TCase& test : cases) {
        TAFPDecoder perSample;
        perSample.ResetData(true);
        for (size_t index = 0; index < samples.size(); ++index)
            perSample.Sampleprocessing(samples[index], test.rate(index));

        TAFPDecoder blocks;
        blocks.ResetData(true);
        size_t block = 0;
        for (size_t index = 0; index < samples.size(); ++block) {
            // A block never spans a change of rate, as decoders deliver them.
            size_t length =
                std::min(test.blocks[block % test.blocks.size()], samples.size() - index);
            while (test.rate(index + length - 1) != test.rate(index))
                --length;
            TAFPDecoder::TSampleRun run = blocks.BeginSampleRun();
            run.Samples(bytes.data() + 2 * index, length, test.rate(index));
            blocks.EndSampleRun(run);
            index += length;
        }
        // The same samples after the blocks: a difference in the carried state shows here.
        for (const int16_t sample : Music(3, 50000)) {
            perSample.Sampleprocessing(sample, 44100);
            blocks.Sampleprocessing(sample, 44100);
        }
        const RAFPDecoderData& expected = perSample.AFPDecoderData();
        const RAFPDecoderData& actual = blocks.AFPDecoderData();
        ASSERT_EQ(actual.afpdatenindex, expected.afpdatenindex) << test.name;
        ASSERT_GT(actual.afpdatenindex, 40) << test.name;
        for (int32_t window = 0; window < std::min(actual.afpdatenindex, 4801); ++window) {
            const auto at = static_cast<size_t>(window);
            ASSERT_EQ(actual.afpdaten[at].mp, expected.afpdaten[at].mp) << test.name << window;
            ASSERT_EQ(actual.afpdaten[at].zc, expected.afpdaten[at].zc) << test.name << window;
        }
    }
}
