// The fingerprint's smoothing filter in lanes against the filter sample by sample: the first two
// bytes are the start state, the rest 16-bit samples, taken as they are and repeated to a length
// at which every lane is long (so that small inputs reach the lanes too).
#include "afpfilterrun_unit.h"
#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {
void Check(int32_t start, const std::uint8_t* samples, std::size_t count) {
    int32_t expectedState = start;
    const TFilterRunSums expected = FilterRunPerSample(expectedState, samples, count);
    int32_t state = start;
    const TFilterRunSums sums = FilterRun(state, samples, count);
    Require(sums.level == expected.level);
    Require(sums.filterLevel == expected.filterLevel);
    Require(state == expectedState);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4)
        return 0;
    const auto start = static_cast<int16_t>(static_cast<uint16_t>(data[0] | (data[1] << 8)));
    const std::uint8_t* samples = data + 2;
    const std::size_t count = (size - 2) / 2;
    Check(start, samples, count);

    std::vector<std::uint8_t> repeated(2 * (4096 + data[2] % 64));
    for (std::size_t index = 0; index < repeated.size(); ++index)
        repeated[index] = samples[index % (2 * count)];
    Check(start, repeated.data(), repeated.size() / 2);
    return 0;
}
