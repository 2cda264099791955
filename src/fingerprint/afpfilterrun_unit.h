#pragma once

#include <cstddef>
#include <cstdint>

// The sums that a run of samples adds to the window being filled.
struct TFilterRunSums {
    int64_t level = 0;       // sum of |sample|
    int64_t filterLevel = 0; // sum of |tpval| after each sample
};

// Runs the fingerprint's smoothing filter (tpval = Round((tpval + sample) / 2), halves to even)
// over count 16-bit little-endian mono samples, from the state tpval (within the 16-bit range),
// and leaves the state after the last sample in tpval. The result is exactly that of the filter
// applied sample by sample.
//
// The filter is a chain from one sample to the next, and a chain runs no faster than its latency.
// A long run is therefore cut into lanes that run side by side, each from a guess of its start
// state: the filter forgets its past (two states come closer by half each sample), so a lane's
// guess joins the true state after a few dozen samples. Once the lane before is done, the lane's
// first samples are run again from the true state until the two meet, and the difference of those
// samples is corrected; a lane whose guess does not join (a flat signal can hold two states one
// apart for ever) is run again in full.
TFilterRunSums FilterRun(int32_t& tpval, const uint8_t* samples, size_t count);

// The same, one sample after the other: the definition that FilterRun reproduces.
TFilterRunSums FilterRunPerSample(int32_t& tpval, const uint8_t* samples, size_t count);
