// Cost of the per-file decisions made for every file of a run: the extension test and the WAV
// header read (from memory, and from a file on disk).
#include "filetype_unit.h"
#include "mediainfo_WAV_unit.h"
#include "mediainfo_unit.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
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
