// Fingerprint speed. Goals: a 16-bit stereo PCM WAV from the page cache at 300 MB/s or more per
// core; decoding and fingerprinting a 128 kbit/s MP3 at most 1.15 times the time libmpg123 needs
// to decode it alone. Also measured: libmpg123 decoding only the left channel (MPG123_MONO_LEFT),
// and whether its samples equal the left channel of the full decode ("differing_samples").
#include "afpdecode_unit.h"
#include "afpdecoder_acm_unit.h"
#include "mpg123_decode.h"

#include <benchmark/benchmark.h>
#include <mpg123.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
namespace fs = std::filesystem;

// Two minutes at 44100 Hz gives 5,292,000 frames per channel; the x_realtime counters below count
// 120 s of audio per iteration from this constant.
constexpr int kSeconds = 120;
constexpr int kRate = 44100;

// Two minutes of stereo audio whose loudness and timbre change, as a WAV and a 128 kbit/s MP3
// (made by lame), in a directory that lives as long as the program.
class TBenchAudio {
public:
    TBenchAudio() {
        // The process id in the directory name keeps two runs at once from writing into the same
        // directory.
        dir = fs::temp_directory_path() / ("afpdecode_bench_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        wav = (dir / "piece.wav").string();
        mp3 = (dir / "piece.mp3").string();
        WriteWav();
        // If lame is missing or fails, haveMp3 stays false and every MP3 benchmark skips with an
        // error instead of reading a file that does not exist.
        const std::string command = "lame --quiet -b 128 '" + wav + "' '" + mp3 + "'";
        haveMp3 = std::system(command.c_str()) == 0;
        // Reading each file once beforehand puts it in the page cache, so the timed runs measure
        // decoding from memory, as the WAV goal states, and not disk reads.
        Warm(wav);
        if (haveMp3)
            Warm(mp3);
    }
    ~TBenchAudio() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    std::string wav;
    std::string mp3;
    bool haveMp3 = false;

private:
    void WriteWav() const {
        std::vector<uint8_t> data;
        // Four bytes per frame, two 16-bit channels: 120 × 44100 × 4 = 21,168,000 bytes, reserved
        // so the loop never reallocates.
        data.reserve(static_cast<size_t>(kSeconds) * kRate * 4);
        // Writes the low 16 bits of value, low byte first.
        const auto put16 = [&](int value) {
            data.push_back(static_cast<uint8_t>(value & 0xFF));
            data.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
        };
        for (int index = 0; index < kSeconds * kRate; ++index) {
            const double time = static_cast<double>(index) / kRate;
            // Loudness swings between 0.1 and 1.0 about every 7 s (2π / 0.9), so the level values
            // of the fingerprint change over the piece.
            const double loudness = 0.55 + 0.45 * std::sin(time * 0.9);
            const double tone = std::sin(time * (600.0 + 400.0 * std::sin(time * 0.3))) +
                                0.3 * std::sin(time * 7000.0);
            // The tone sums to at most 1.3 in magnitude, so the sample peaks near 26,000 and stays
            // inside the 16-bit range.
            const int sample = static_cast<int>(loudness * tone * 20000.0);
            put16(sample);
            // The right channel is the left inverted at half level, so the two channels are never
            // equal.
            put16(-sample / 2);
        }
        std::vector<uint8_t> header = {'R', 'I', 'F',  'F',  0,   0,   0,    0,    'W', 'A', 'V',
                                       'E', 'f', 'm',  't',  ' ', 16,  0,    0,    0,   1,   0,
                                       2,   0,   0x44, 0xAC, 0,   0,   0x10, 0xB1, 2,   0,   4,
                                       0,   16,  0,    'd',  'a', 't', 'a',  0,    0,   0,   0};
        // Both size fields are set only after the data is known: 21,168,000 at offset 40 and
        // 21,168,036 (data plus 36 header bytes) at offset 4.
        const auto size = static_cast<uint32_t>(data.size());
        for (int byte = 0; byte < 4; ++byte) {
            header[40 + byte] = static_cast<uint8_t>(size >> (8 * byte));
            header[4 + byte] = static_cast<uint8_t>((size + 36) >> (8 * byte));
        }
        std::ofstream out(wav, std::ios::binary);
        out.write(reinterpret_cast<const char*>(header.data()),
                  static_cast<std::streamsize>(header.size()));
        out.write(reinterpret_cast<const char*>(data.data()),
                  static_cast<std::streamsize>(data.size()));
    }

    static void Warm(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::vector<char> buffer(1 << 20);
        // The loop body is empty because only the reading matters; the gcount test also takes the
        // final partial read before the end of the file.
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) ||
               in.gcount() > 0) {
        }
    }

    fs::path dir;
};

const TBenchAudio& Audio() {
    // A function-local static, built on the first benchmark that asks for it and destroyed at
    // exit, which removes the directory.
    static const TBenchAudio audio;
    return audio;
}

void BM_FingerprintPcmWav(benchmark::State& state) {
    const std::string& wav = Audio().wav;
    TAFPDecoder decoder;
    for (auto _ : state) {
        RAFP afp;
        if (!decoder.AFPDecode(wav, afp)) {
            state.SkipWithError(decoder.LastError().c_str());
            return;
        }
        // Keeps the fingerprint in use so the compiler cannot drop the decode.
        benchmark::DoNotOptimize(afp.p1.data());
    }
    // Bytes per second of WAV file, to set against the 300 MB/s goal.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(wav)));
}
BENCHMARK(BM_FingerprintPcmWav)->Unit(benchmark::kMillisecond)->UseRealTime();

// The accumulator alone, per sample, over two minutes of mono samples already in memory.
void BM_AccumulatorPerSample(benchmark::State& state) {
    // 5,292,000 mono samples, made before the loop so that only the accumulator is timed.
    std::vector<int16_t> samples(static_cast<size_t>(kSeconds) * kRate);
    for (size_t index = 0; index < samples.size(); ++index)
        samples[index] =
            static_cast<int16_t>(20000.0 * std::sin(static_cast<double>(index) * 0.05) *
                                 (0.55 + 0.45 * std::sin(static_cast<double>(index) / kRate)));
    TAFPDecoder decoder;
    for (auto _ : state) {
        // Each iteration starts from reset data, so every run accumulates the same two minutes
        // from the beginning.
        decoder.ResetData(true);
        TAFPDecoder::TSampleRun run = decoder.BeginSampleRun(); // as the sample loops feed it
        for (int16_t sample : samples)
            run(sample, kRate);
        decoder.EndSampleRun(run);
        decoder.FinishData();
        benchmark::DoNotOptimize(decoder.AFPDecoderData().afpdatenindex);
    }
    // Items per second here are samples per second through the accumulator.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(samples.size()));
}
BENCHMARK(BM_AccumulatorPerSample)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Mp3DecodeAlone(benchmark::State& state) {
    if (!Audio().haveMp3) {
        state.SkipWithError("lame is needed");
        return;
    }
    // The timed calls pass false; the comparison calls below pass true, and only their returned
    // samples are used.
    for (auto _ : state)
        DecodeMp3InOneGo(Audio().mp3, 0, false);
    // kIsRate divides by the elapsed seconds: with 3 iterations in 1.2 s the counter shows 360 /
    // 1.2 = 300 times real time.
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(kSeconds) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Mp3DecodeAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Mp3DecodeAloneMonoLeft(benchmark::State& state) {
    if (!Audio().haveMp3) {
        state.SkipWithError("lame is needed");
        return;
    }
    const std::vector<int16_t> stereo = DecodeMp3InOneGo(Audio().mp3, 0, true);
    const std::vector<int16_t> left = DecodeMp3InOneGo(Audio().mp3, MPG123_MONO_LEFT, true);
    // -1 marks unequal lengths; the loop condition then skips the sample comparison.
    int64_t differing = stereo.size() == left.size() ? 0 : -1;
    for (size_t index = 0; differing >= 0 && index < stereo.size(); ++index)
        differing += stereo[index] != left[index] ? 1 : 0;
    for (auto _ : state)
        DecodeMp3InOneGo(Audio().mp3, MPG123_MONO_LEFT, false);
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(kSeconds) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.counters["samples"] = static_cast<double>(stereo.size());
    state.counters["differing_samples"] = static_cast<double>(differing); // -1: lengths differ
}
BENCHMARK(BM_Mp3DecodeAloneMonoLeft)->Unit(benchmark::kMillisecond)->UseRealTime();

// The compressed-audio decoder (chunked feed) with a callback that only counts: what the decoder
// costs without the fingerprint.
void BM_Mp3AcmDecoderWithoutFingerprint(benchmark::State& state) {
    if (!Audio().haveMp3) {
        state.SkipWithError("lame is needed");
        return;
    }
    // One decoder for all iterations, so its construction is not timed.
    TAFPDecoder_acm decoder;
    for (auto _ : state) {
        int64_t samples = 0;
        // The callback only counts, so the time is the decoder's alone.
        auto count = [&samples](int16_t, int32_t) { ++samples; };
        std::string error;
        decoder.acmdodecode(Audio().mp3, RHeaderinf{}, count, error);
        benchmark::DoNotOptimize(samples);
    }
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(kSeconds) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Mp3AcmDecoderWithoutFingerprint)->Unit(benchmark::kMillisecond)->UseRealTime();

// Against BM_Mp3DecodeAlone this gives the ratio checked against the 1.15 goal.
void BM_Mp3DecodeAndFingerprint(benchmark::State& state) {
    if (!Audio().haveMp3) {
        state.SkipWithError("lame is needed");
        return;
    }
    TAFPDecoder decoder;
    for (auto _ : state) {
        RAFP afp;
        if (!decoder.AFPDecode(Audio().mp3, afp)) {
            state.SkipWithError(decoder.LastError().c_str());
            return;
        }
        benchmark::DoNotOptimize(afp.p1.data());
    }
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(kSeconds) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Mp3DecodeAndFingerprint)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
