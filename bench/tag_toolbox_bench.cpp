// Hot conversions of the tag readers and writers: every frame or comment of every file goes
// through one of these.

#include "tag_toolbox_unit.h"
#include "unicode_decode_unit.h"
#include "unicode_encode_unit.h"
#include "unicode_util_unit.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// A typical tag text: mostly ASCII with German letters, about 1 KiB.
std::string SampleText() {
    std::string text;
    while (text.size() < 1024) {
        text += "Die Ärzte – Männer sind Schweine (Live in Köln, Straße 7) ";
    }
    return text;
}

void BM_BytesToText(benchmark::State& state) {
    const int codePage = static_cast<int>(state.range(0));
    const TBytes bytes = *TextToBytes(SampleText(), codePage, false);
    for (auto _ : state) {
        benchmark::DoNotOptimize(BytesToText(bytes, codePage));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_BytesToText)->Arg(1252)->Arg(1200)->Arg(1201)->Arg(65001);

void BM_TextToBytes(benchmark::State& state) {
    const int codePage = static_cast<int>(state.range(0));
    const std::string text = SampleText();
    for (auto _ : state) {
        benchmark::DoNotOptimize(TextToBytes(text, codePage, true));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TextToBytes)->Arg(1252)->Arg(1200)->Arg(65001);

void BM_Utf8ToUtf16(benchmark::State& state) {
    const std::string text = SampleText();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Utf8ToUtf16(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Utf8ToUtf16);

void BM_UpperCaseDE(benchmark::State& state) {
    const std::string text = SampleText();
    for (auto _ : state) {
        benchmark::DoNotOptimize(UpperCaseDE(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_UpperCaseDE);

// A frame walk reads one size per frame; this is that read with its bounds check.
void BM_Int32FromBuffer(benchmark::State& state) {
    TBytes bytes(4096);
    for (std::size_t index = 0; index < bytes.size(); ++index) {
        bytes[index] = static_cast<std::uint8_t>(index * 31);
    }
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (std::size_t offset = 0; offset + 4 <= bytes.size(); offset += 4) {
            sum += *Int32FromBytes(bytes, offset);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Int32FromBuffer);

} // namespace
