#include "chromaprint_unit.h"

#include <algorithm>
#include <limits>

#include <chromaprint.h>

struct TChromaprintBuilder::TContext {
    ChromaprintContext* context = nullptr;
    std::int64_t remaining = 0; // samples still taken before kSeconds
    bool started = false;

    ~TContext() {
        if (context != nullptr)
            chromaprint_free(context);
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
    if (c.context == nullptr || chromaprint_start(c.context, samplespersec, 1) == 0)
        return;
    c.started = true;
    c.remaining = static_cast<std::int64_t>(kSeconds) * samplespersec;
}

void TChromaprintBuilder::Feed(const std::int16_t* samples, std::size_t count) {
    TContext& c = *fContext;
    if (!c.started || c.remaining <= 0 || count == 0)
        return;
    auto taken = static_cast<std::int64_t>(
        std::min<std::size_t>(count, static_cast<std::size_t>(std::numeric_limits<int>::max())));
    taken = std::min(taken, c.remaining);
    if (chromaprint_feed(c.context, samples, static_cast<int>(taken)) == 0) {
        c.started = false;
        return;
    }
    c.remaining -= taken;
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
