// The external decoder's own cost: fingerprinting a two-minute FLAC through FFmpeg in file mode
// and in pipe mode, against FFmpeg decoding the same file to /dev/null alone. The difference is
// what reading the decoder's WAV (from disk or from the captured pipe) and the fingerprint add.
#include "afpdecode_unit.h"
#include "afpdecoder_ext_unit.h"
#include "os_api_unit.h"
#include "syspfadutil_unit.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {
namespace fs = std::filesystem;

// Two minutes of stereo 16-bit FLAC made by sox in a directory per process; ready stays false if
// sox fails, and each benchmark then skips.
class TBenchFlac {
public:
    TBenchFlac() {
        dir = fs::temp_directory_path() / ("afpdecoder_ext_bench_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        flac = (dir / "piece.flac").string();
        const std::string command =
            "sox -n -r 44100 -c 2 -b 16 '" + flac +
            "' synth 120 sine 100:1600 synth 120 square mix 300-900 tremolo 0.3 85 gain -6";
        // The exit status of sox decides ready, so a missing sox skips every benchmark instead of
        // timing a file that does not exist.
        ready = std::system(command.c_str()) == 0;
    }
    ~TBenchFlac() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    fs::path dir;
    std::string flac;
    bool ready = false;
};

const TBenchFlac& Audio() {
    // Built on first use and destroyed at exit, which removes the FLAC and the directory.
    static const TBenchFlac audio;
    return audio;
}

void BM_FFmpegAlone(benchmark::State& state) {
    if (!Audio().ready) {
        state.SkipWithError("sox could not make the FLAC file");
        return;
    }
    // Decoding into a WAV written to /dev/null gives FFmpeg's own cost, the baseline that both
    // fingerprint modes are set against.
    const std::vector<std::string> arguments = {GetProgramFilesDirectory() + "/ffmpeg",
                                                "-loglevel",
                                                "quiet",
                                                "-i",
                                                Audio().flac,
                                                "-f",
                                                "wav",
                                                "-y",
                                                "/dev/null"};
    for (auto _ : state) {
        std::string error;
        if (!ExecuteProcess(arguments, error, 60000))
            state.SkipWithError(error.c_str());
    }
}
BENCHMARK(BM_FFmpegAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Fingerprint(benchmark::State& state, RAfpDecodertype mode) {
    if (!Audio().ready) {
        state.SkipWithError("sox could not make the FLAC file");
        return;
    }
    TAFPDecoder decoder;
    // The same preset command and pipe parameter serve both modes, so only the mode differs
    // between the two captured benchmarks.
    decoder.SetDecodertype(mode);
    decoder.SetExtDecodercmd(FFmpegPresetCmd(GetProgramFilesDirectory()));
    decoder.SetExtDecoderPipeOutParam(kFFmpegPresetPipeOutParam);
    // The temporary directory is the benchmark's own, removed at exit together with anything the
    // decoder writes there.
    decoder.SetTempDir(Audio().dir.string());
    for (auto _ : state) {
        RAFP afp;
        if (!decoder.AFPDecode(Audio().flac, afp))
            state.SkipWithError(decoder.LastError().c_str());
        benchmark::DoNotOptimize(afp.p1.data());
    }
}
// Registers BM_Fingerprint twice under the names file_mode and pipe_mode, each with its decoder
// type as the extra argument.
BENCHMARK_CAPTURE(BM_Fingerprint, file_mode, dtExtFile)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Fingerprint, pipe_mode, dtExtPipe)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
} // namespace
