#include "chromaprint_unit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include <chromaprint.h>

namespace {
// The rate Chromaprint works at; it resamples everything else itself, which costs several times
// its own work at 44.1 kHz.
constexpr std::int32_t kWorkingRate = 11025;
constexpr std::size_t kChunkSamples = 4096;
// Taps of the decimation filter per unit of the factor: the pass band reaches 0.4 of the
// output rate, and what would fold below Chromaprint's highest band is damped. In whole lanes of
// independent sums, so that the filter runs at the speed of the multiplier, not of one chain of
// additions.
constexpr std::int32_t kTapsPerFactor = 12;
constexpr std::size_t kLanes = 8;
// Taps in fixed point: the same result on every machine. The taps' absolute sum stays near 1, so
// a sum of 16-bit samples times taps fits in 32 bits.
constexpr int kTapBits = 15;
} // namespace

struct TChromaprintBuilder::TContext {
    ChromaprintContext* context = nullptr;
    std::int64_t remaining = 0; // samples still taken before kSeconds
    bool started = false;
    // Decimation by an integer factor before Chromaprint: a low-pass FIR over the samples, every
    // factor-th output taken.
    std::int32_t factor = 1;
    std::vector<std::int32_t> taps;
    std::vector<std::int32_t> window; // the last taps - 1 samples, then the chunk being filtered
    std::size_t next = 0;             // where in window the next output's span begins
    std::vector<std::int16_t> out;

    ~TContext() {
        if (context != nullptr)
            chromaprint_free(context);
    }

    void DesignFilter() {
        const std::size_t count =
            (static_cast<std::size_t>(kTapsPerFactor * factor) + kLanes - 1) / kLanes * kLanes;
        taps.assign(count, 0);
        const double cutoff = 0.4 / factor; // in cycles per input sample
        const double middle = static_cast<double>(count - 1) / 2.0;
        double sum = 0;
        std::vector<double> values(count);
        for (std::size_t k = 0; k < count; ++k) {
            const double x = static_cast<double>(k) - middle;
            const double sinc =
                x == 0 ? 2 * cutoff
                       : std::sin(2 * std::numbers::pi * cutoff * x) / (std::numbers::pi * x);
            const double phase =
                2 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(count - 1);
            const double blackman = 0.42 - 0.5 * std::cos(phase) + 0.08 * std::cos(2 * phase);
            values[k] = sinc * blackman;
            sum += values[k];
        }
        for (std::size_t k = 0; k < count; ++k)
            taps[k] = static_cast<std::int32_t>(std::lround(values[k] / sum * (1 << kTapBits)));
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
        const std::size_t step = static_cast<std::size_t>(factor);
        const std::size_t length = taps.size();
        for (; next + length <= window.size(); next += step) {
            const std::int32_t* span = window.data() + next;
            std::int32_t lanes[kLanes] = {};
            for (std::size_t k = 0; k < length; k += kLanes)
                for (std::size_t lane = 0; lane < kLanes; ++lane)
                    lanes[lane] += taps[k + lane] * span[k + lane];
            std::int32_t value = 1 << (kTapBits - 1);
            for (const std::int32_t lane : lanes)
                value += lane;
            out.push_back(static_cast<std::int16_t>(std::clamp(value >> kTapBits, -32768, 32767)));
        }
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
    if (samplespersec <= 0)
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
