#include "chromaprint_unit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include <chromaprint.h>

namespace {
// The rate Chromaprint works at; it resamples everything else itself, which costs several times
// its own work at 44.1 kHz.
constexpr std::int32_t kWorkingRate = 11025;
constexpr std::size_t kChunkSamples = 4096;
// Chromaprint's features use frequencies up to about 3.5 kHz. So the decimation filter needs a
// flat pass band only up to there, and must damp only what would fold below it at the output
// rate: the transition band reaches from 3.5 kHz to the output rate less 3.5 kHz, centred on the
// output's Nyquist frequency. A Kaiser window of this many taps per unit of the factor keeps the
// pass band within 0.02 dB and damps by at least 53 dB for the factors of the common rates.
constexpr std::int32_t kTapsPerFactor = 10;
constexpr double kKaiserBeta = 5.0;
// Taps come in whole vectors of 16-bit values.
constexpr std::size_t kTapMultiple = 8;
// Taps in 16-bit fixed point: the same result on every machine, and 16-bit products summed in 32
// bits are one multiply-add instruction for 8 taps. The taps' absolute sum stays below 1.7 (it
// is below 2 for any factor), so a sum of 16-bit samples times taps fits in 32 bits.
constexpr int kTapBits = 15;

// The modified Bessel function of the first kind, order 0, by its power series.
double BesselI0(double x) {
    double sum = 1;
    double term = 1;
    for (int k = 1; term > 1e-12 * sum; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

// The decimated outputs of window (taps.size() - 1 samples of history, then new ones) from
// *next on, every factor-th input sample, appended to out; *next is left at the first output not
// yet possible. Taps is the tap count known when compiling (0: the count of taps): a fixed count
// lets the compiler keep the taps in registers and sum in whole vectors.
template <std::size_t Taps>
void DecimateRun(const std::vector<std::int16_t>& taps, const std::vector<std::int16_t>& window,
                 std::size_t factor, std::size_t& next, std::vector<std::int16_t>& out) {
    const std::size_t length = Taps != 0 ? Taps : taps.size();
    if (next + length > window.size())
        return;
    const std::size_t outputs = (window.size() - length - next) / factor + 1;
    const std::size_t first = out.size();
    out.resize(first + outputs);
    // A local copy of a fixed count of taps: the stores of outputs cannot change it, so it stays
    // in registers.
    std::array<std::int16_t, Taps != 0 ? Taps : 1> fixed{};
    if constexpr (Taps != 0)
        std::copy_n(taps.data(), Taps, fixed.data());
    const std::int16_t* tap = Taps != 0 ? fixed.data() : taps.data();
    const std::int16_t* span = window.data() + next;
    std::int16_t* target = out.data() + first;
    for (std::size_t index = 0; index < outputs; ++index, span += factor) {
        std::int32_t sum = 0;
#pragma GCC unroll 16
        for (std::size_t k = 0; k < length; ++k)
            sum += std::int32_t{tap[k]} * span[k];
        sum += 1 << (kTapBits - 1);
        target[index] = static_cast<std::int16_t>(std::clamp(sum >> kTapBits, -32768, 32767));
    }
    next += outputs * factor;
}

using TDecimator = void (*)(const std::vector<std::int16_t>&, const std::vector<std::int16_t>&,
                            std::size_t, std::size_t&, std::vector<std::int16_t>&);

// The tap counts of the factors of 22.05 / 32, 37.8, 44.1 / 48 and 88.2 / 96 kHz.
TDecimator DecimatorFor(std::size_t taps) {
    switch (taps) {
    case 24:
        return DecimateRun<24>;
    case 32:
        return DecimateRun<32>;
    case 40:
        return DecimateRun<40>;
    case 80:
        return DecimateRun<80>;
    default:
        return DecimateRun<0>;
    }
}
} // namespace

struct TChromaprintBuilder::TContext {
    ChromaprintContext* context = nullptr;
    std::int64_t remaining = 0; // samples still taken before kSeconds
    bool started = false;
    // Decimation by an integer factor before Chromaprint: a low-pass FIR over the samples, only
    // every factor-th output computed.
    std::int32_t factor = 1;
    std::vector<std::int16_t> taps;
    TDecimator decimate = nullptr;
    std::vector<std::int16_t> window; // the last taps - 1 samples, then the chunk being filtered
    std::size_t next = 0;             // where in window the next output's span begins
    std::vector<std::int16_t> out;

    ~TContext() {
        if (context != nullptr)
            chromaprint_free(context);
    }

    void DesignFilter() {
        const std::size_t count =
            (static_cast<std::size_t>(kTapsPerFactor * factor) + kTapMultiple - 1) / kTapMultiple *
            kTapMultiple;
        const double cutoff = 0.5 / factor; // in cycles per input sample
        const double middle = static_cast<double>(count - 1) / 2.0;
        double sum = 0;
        std::vector<double> values(count);
        for (std::size_t k = 0; k < count; ++k) {
            const double x = static_cast<double>(k) - middle;
            const double sinc =
                x == 0 ? 2 * cutoff
                       : std::sin(2 * std::numbers::pi * cutoff * x) / (std::numbers::pi * x);
            const double r = x / middle;
            values[k] = sinc * BesselI0(kKaiserBeta * std::sqrt(std::max(0.0, 1 - r * r)));
            sum += values[k];
        }
        taps.assign(count, 0);
        for (std::size_t k = 0; k < count; ++k)
            taps[k] = static_cast<std::int16_t>(std::lround(values[k] / sum * (1 << kTapBits)));
        decimate = DecimatorFor(count);
        window.assign(count - 1, 0);
        window.reserve(count - 1 + kChunkSamples);
        out.reserve(kChunkSamples / static_cast<std::size_t>(factor) + 1);
        next = 0;
    }

    bool Decimate(const std::int16_t* samples, std::size_t count) {
        const std::size_t history = taps.size() - 1;
        window.resize(history);
        window.insert(window.end(), samples, samples + count);
        out.clear();
        decimate(taps, window, static_cast<std::size_t>(factor), next, out);
        // Keep the last history samples; next moves with them.
        const std::size_t dropped = window.size() - history;
        std::copy(window.end() - static_cast<std::ptrdiff_t>(history), window.end(),
                  window.begin());
        next -= dropped;
        return out.empty() ||
               chromaprint_feed(context, out.data(), static_cast<int>(out.size())) != 0;
    }
};

TChromaprintBuilder::TChromaprintBuilder() : fContext(std::make_unique<TContext>()) {}

TChromaprintBuilder::~TChromaprintBuilder() = default;

void TChromaprintBuilder::Start(std::int32_t samplespersec) {
    TContext& c = *fContext;
    c.started = false;
    c.remaining = 0;
    // A header may claim any rate: Chromaprint would size its resampler by it (gigabytes for a
    // rate of 2^31) and refuses what is below 1 kHz. Audio outside these rates gets no second
    // fingerprint.
    if (samplespersec < kLowestRate || samplespersec > kHighestRate)
        return;
    // One context per builder: its buffers are made once and reused by every start.
    if (c.context == nullptr)
        c.context = chromaprint_new(CHROMAPRINT_ALGORITHM_DEFAULT);
    c.factor = samplespersec / kWorkingRate;
    if (c.factor < 2 || samplespersec % c.factor != 0)
        c.factor = 1;
    if (c.factor > 1)
        c.DesignFilter();
    if (c.context == nullptr || chromaprint_start(c.context, samplespersec / c.factor, 1) == 0)
        return;
    c.started = true;
    c.remaining = static_cast<std::int64_t>(kSeconds) * samplespersec;
}

void TChromaprintBuilder::Feed(const std::int16_t* samples, std::size_t count) {
    TContext& c = *fContext;
    while (c.started && c.remaining > 0 && count > 0) {
        const auto taken = static_cast<std::size_t>(std::min<std::int64_t>(
            c.remaining, static_cast<std::int64_t>(std::min(count, kChunkSamples))));
        const bool fed = c.factor > 1
                             ? c.Decimate(samples, taken)
                             : chromaprint_feed(c.context, samples, static_cast<int>(taken)) != 0;
        if (!fed) {
            c.started = false;
            return;
        }
        c.remaining -= static_cast<std::int64_t>(taken);
        samples += taken;
        count -= taken;
    }
}

bool TChromaprintBuilder::Finish(RChromaprint& result) {
    TContext& c = *fContext;
    result = RChromaprint{};
    if (!c.started)
        return false;
    c.started = false;
    std::uint32_t* items = nullptr;
    int size = 0;
    if (chromaprint_finish(c.context) == 0 ||
        chromaprint_get_raw_fingerprint(c.context, &items, &size) == 0)
        return false;
    if (items != nullptr && size > 0) {
        // The stored and sent form holds no more; 120 s give about 950.
        const auto count =
            std::min<std::size_t>(static_cast<std::size_t>(size), kChromaprintMostItems);
        result.items.assign(items, items + count);
        // The library declares chromaprint_get_algorithm but does not export it; the context was
        // made with this one.
        result.algorithm = static_cast<std::uint8_t>(CHROMAPRINT_ALGORITHM_DEFAULT);
    }
    chromaprint_dealloc(items);
    return !result.items.empty();
}
