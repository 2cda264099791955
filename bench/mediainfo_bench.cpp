// Cost of the per-file decisions made for every file of a run: the extension test and the WAV
// header read (from memory, and from a file on disk); and of the MPEG frame scan of a real
// 128 kbit/s MP3 of three minutes, the quick constant-bit-rate read and the full scan.
#include "filetype_unit.h"
#include "mediainfo_MP3_unit.h"
#include "mediainfo_WAV_unit.h"
#include "mediainfo_unit.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {
void AppendLE(std::string& bytes, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i)
        bytes += static_cast<char>(value >> (8 * i));
}

// RIFF WAVE with a LIST chunk between fmt and data, so the walk needs a second window.
std::string SampleWav() {
    std::string body = "WAVEfmt ";
    AppendLE(body, 16, 4);
    AppendLE(body, 1, 2);
    AppendLE(body, 2, 2);
    AppendLE(body, 44100, 4);
    AppendLE(body, 176400, 4);
    AppendLE(body, 4, 2);
    AppendLE(body, 16, 2);
    body += "LIST";
    AppendLE(body, 200, 4);
    body += std::string(200, 'x');
    body += "data";
    AppendLE(body, 4096, 4);
    body += std::string(4096, '\0');
    std::string wav = "RIFF";
    AppendLE(wav, static_cast<std::uint32_t>(body.size()), 4);
    return wav + body;
}

void BM_FileExtInList(benchmark::State& state) {
    const std::vector<std::string> names = {"/music/Artist/Album/01 Title.flac",
                                            "/music/Artist/Album/cover.jpg",
                                            "/music/Artist/Album/notes.txt", "/music/readme"};
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(FileExtInList(names[i], ExtListAudio));
        i = (i + 1) % names.size();
    }
}
BENCHMARK(BM_FileExtInList);

void BM_ReadFrameHeaderWAV_Memory(benchmark::State& state) {
    const std::string wav = SampleWav();
    for (auto _ : state) {
        std::istringstream stream(wav);
        RHeaderinf header;
        benchmark::DoNotOptimize(TMediaInfoWAV::ReadFrameHeaderWAV(stream, header));
    }
}
BENCHMARK(BM_ReadFrameHeaderWAV_Memory);

void BM_ReadFrameHeader_File(benchmark::State& state) {
    char dir[] = "/tmp/verocantine-bench-XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const std::string path = std::string(dir) + "/sample.wav";
    std::ofstream(path, std::ios::binary) << SampleWav();
    for (auto _ : state) {
        RHeaderinf header;
        benchmark::DoNotOptimize(TMediaInfo::ReadFrameHeader(path, false, false, {}, header));
    }
    std::remove(path.c_str());
    rmdir(dir);
}
BENCHMARK(BM_ReadFrameHeader_File);
} // namespace

namespace {
// Three minutes of noise through sox and lame at 128 kbit/s, made once and removed at exit.
class TSampleMp3 {
public:
    TSampleMp3() {
        char pattern[] = "/tmp/verocantine-bench-XXXXXX";
        if (!mkdtemp(pattern))
            return;
        dir = pattern;
        const std::string wav = dir + "/noise.wav";
        const std::string mp3 = dir + "/noise.mp3";
        const std::string command = "sox -n -r 44100 -c 2 -b 16 '" + wav +
                                    "' synth 180 pinknoise vol 0.5 && lame --quiet -b 128 '" + wav +
                                    "' '" + mp3 + "'";
        if (std::system(command.c_str()) == 0)
            path = mp3;
        std::remove(wav.c_str());
    }
    ~TSampleMp3() {
        if (!dir.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    }
    const std::string& Path() const { return path; }

private:
    std::string dir;
    std::string path;
};

const std::string& SampleMp3() {
    static const TSampleMp3 sample;
    return sample.Path();
}

void ScanMp3(benchmark::State& state, bool doalwaysframescan) {
    const std::string& path = SampleMp3();
    if (path.empty()) {
        state.SkipWithError("sox or lame failed");
        return;
    }
    RHeaderinf header;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            TMediaInfoMP3::ReadFrameHeaderMP3(path, doalwaysframescan, false, {}, header));
    }
    state.counters["frames"] = static_cast<double>(header.Mpeg.headerreadcount);
    if (doalwaysframescan)
        state.SetBytesProcessed(state.iterations() *
                                static_cast<std::int64_t>(std::filesystem::file_size(path)));
}

// A constant bit rate: the first window, 10 frames, the time from the file size.
void BM_ReadFrameHeaderMP3_Cbr128(benchmark::State& state) {
    ScanMp3(state, false);
}
BENCHMARK(BM_ReadFrameHeaderMP3_Cbr128);

// Every frame of the file counted, as for a variable bit rate or a demanded scan.
void BM_ReadFrameHeaderMP3_FullScan128(benchmark::State& state) {
    ScanMp3(state, true);
}
BENCHMARK(BM_ReadFrameHeaderMP3_FullScan128)->Unit(benchmark::kMillisecond);
} // namespace
