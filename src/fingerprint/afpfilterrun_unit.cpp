#include "afpfilterrun_unit.h"

#include "afpdecode_unit.h"
#include "afpdecoder_pcm_unit.h"

#include <algorithm>
#include <array>

namespace {
// Four 32-bit lanes: one SSE2 or NEON register. GCC and Clang lower the operators to vector
// instructions on every target.
using TLanes = int32_t __attribute__((vector_size(16)));
constexpr int kGroups = 2;
constexpr size_t kLanes = 4 * kGroups;
// Runs too short for lanes of this length go sample by sample: the lanes' set-up and joins would
// cost more than they save.
constexpr size_t kFewestLaneSamples = 128;
// How far the joining of a lane is followed before the lane is run again in full.
constexpr size_t kJoinWithin = 96;
// Steps summed in 32-bit lanes before they are added up: 32767 values of at most 32768.
constexpr size_t kStepsPer32BitSum = 32767;

// The step helpers are forced inline: a call inside the lane loop would move every lane through
// memory.
[[gnu::always_inline]] inline int16_t SampleAt(const uint8_t* samples, size_t index) {
    return Pcm16BitSample(samples + 2 * index);
}

int32_t Magnitude(int32_t value) {
    return value < 0 ? -value : value;
}

[[gnu::always_inline]] inline TLanes Magnitude(TLanes value) {
    const TLanes sign = value >> 31;
    return (value ^ sign) - sign;
}

[[gnu::always_inline]] inline TLanes LoadLanes(const uint8_t* samples, size_t first,
                                               size_t stride) {
    return TLanes{SampleAt(samples, first), SampleAt(samples, first + stride),
                  SampleAt(samples, first + 2 * stride), SampleAt(samples, first + 3 * stride)};
}

// HalfSumRoundedToEven in every lane.
[[gnu::always_inline]] inline TLanes FilterStep(TLanes tpval, TLanes sample) {
    const TLanes sum = tpval + sample;
    const TLanes half = sum >> 1;
    return half + (half & sum & 1);
}

// Lane j covers the samples j * length ... (j + 1) * length - 1.
struct TLaneResults {
    std::array<int32_t, kLanes> start{};
    std::array<int32_t, kLanes> end{};
    std::array<int64_t, kLanes> filterLevel{};
    int64_t level = 0;
};

// One step of four lanes: the filter and both sums.
struct TLaneGroup {
    TLanes tpval;
    TLanes levelSum;
    TLanes filterSum;

    [[gnu::always_inline]] void Step(TLanes sample) {
        levelSum += Magnitude(sample);
        tpval = FilterStep(tpval, sample);
        filterSum += Magnitude(tpval);
    }
};

void RunLanes(const uint8_t* samples, size_t length, TLaneResults& lanes) {
    static_assert(kGroups == 2);
    // Two groups in named variables rather than an array: the compilers then keep all lanes in
    // registers instead of going through memory from step to step.
    TLaneGroup first{};
    TLaneGroup second{};
    for (size_t lane = 0; lane < 4; ++lane) {
        first.tpval[lane] = lanes.start[lane];
        second.tpval[lane] = lanes.start[4 + lane];
    }
    const auto addUp = [&](const TLaneGroup& group, size_t firstLane) {
        for (size_t lane = 0; lane < 4; ++lane) {
            lanes.level += group.levelSum[lane];
            lanes.filterLevel[firstLane + lane] += group.filterSum[lane];
            lanes.end[firstLane + lane] = group.tpval[lane];
        }
    };
    for (size_t step = 0; step < length;) {
        const size_t stop = std::min(length, step + kStepsPer32BitSum);
        first.levelSum = first.filterSum = second.levelSum = second.filterSum = TLanes{};
        for (; step < stop; ++step) {
            first.Step(LoadLanes(samples, step, length));
            second.Step(LoadLanes(samples, 4 * length + step, length));
        }
        addUp(first, 0);
        addUp(second, 4);
    }
}
} // namespace

TFilterRunSums FilterRunPerSample(int32_t& tpval, const uint8_t* samples, size_t count) {
    TFilterRunSums sums;
    int32_t state = tpval;
    for (size_t index = 0; index < count; ++index) {
        const int16_t sample = SampleAt(samples, index);
        state = HalfSumRoundedToEven(state, sample);
        sums.level += Magnitude(sample);
        sums.filterLevel += Magnitude(state);
    }
    tpval = state;
    return sums;
}

TFilterRunSums FilterRun(int32_t& tpval, const uint8_t* samples, size_t count) {
    const size_t length = count / kLanes;
    if (length < kFewestLaneSamples)
        return FilterRunPerSample(tpval, samples, count);

    TLaneResults lanes;
    lanes.start[0] = tpval;
    // The filter follows the signal closely: the sample before a lane is a near guess.
    for (size_t lane = 1; lane < kLanes; ++lane)
        lanes.start[lane] = SampleAt(samples, lane * length - 1);
    RunLanes(samples, length, lanes);

    TFilterRunSums sums;
    sums.level = lanes.level;
    int32_t state = lanes.end[0];
    sums.filterLevel = lanes.filterLevel[0];
    for (size_t lane = 1; lane < kLanes; ++lane) {
        const uint8_t* laneSamples = samples + 2 * lane * length;
        int32_t truth = state;
        int32_t guess = lanes.start[lane];
        int64_t correction = 0;
        for (size_t step = 0; truth != guess && step < std::min(length, kJoinWithin); ++step) {
            const int16_t sample = SampleAt(laneSamples, step);
            truth = HalfSumRoundedToEven(truth, sample);
            guess = HalfSumRoundedToEven(guess, sample);
            correction += Magnitude(truth) - Magnitude(guess);
        }
        if (truth == guess) {
            sums.filterLevel += lanes.filterLevel[lane] + correction;
            state = lanes.end[lane];
        } else {
            sums.filterLevel += FilterRunPerSample(state, laneSamples, length).filterLevel;
        }
    }
    const size_t done = kLanes * length;
    const TFilterRunSums tail = FilterRunPerSample(state, samples + 2 * done, count - done);
    sums.level += tail.level;
    sums.filterLevel += tail.filterLevel;
    tpval = state;
    return sums;
}
