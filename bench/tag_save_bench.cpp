// Rewriting the tag of a large MP3 against copying the file with cp. A save reads and writes the
// whole file once (temporary file beside it, flushed to disk, renamed over the original), so its
// floor is a copy: cp alone, and cp followed by an fsync of the copy (what a save must add to be
// safe against a crash).
//
// The files lie in $VEROCANTINE_BENCH_DIR, else $TMPDIR, else /tmp; all on one file system.

#include "tag_advanced_unit.h"
#include "tag_simple_unit.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr std::size_t kFileSize = 50 * 1000 * 1000;

class TBenchFiles {
public:
    TBenchFiles() {
        const char* base = std::getenv("VEROCANTINE_BENCH_DIR");
        if (base == nullptr || *base == '\0')
            base = std::getenv("TMPDIR");
        if (base == nullptr || *base == '\0')
            base = "/tmp";
        directory = std::filesystem::path(base) /
                    ("verocantine-tag-save-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(directory);
        mp3 = (directory / "song.mp3").string();
        // An ID3v2.3 tag with a title, then audio-like bytes, then an ID3v1 tag.
        std::vector<char> bytes = {'I', 'D', '3', 3, 0, 0, 0, 0, 0,   30,  'T', 'I', 'T',
                                   '2', 0,   0,   0, 6, 0, 0, 0, 'T', 'i', 't', 'l', 'e'};
        bytes.resize(40, 0);
        bytes.reserve(kFileSize);
        std::uint32_t state = 12345;
        while (bytes.size() < kFileSize - 128) {
            state = state * 1664525u + 1013904223u;
            bytes.push_back(static_cast<char>(state >> 24));
        }
        const TID3v1Block v1 = EncodeID3v1Block({.Title = "Title"});
        bytes.insert(bytes.end(), v1.begin(), v1.end());
        std::ofstream(mp3, std::ios::binary).write(bytes.data(), std::ssize(bytes));

        // The same bytes as a Windows Media file: a header holding one empty Extended Content
        // Description object, then a Data object around them.
        wma = (directory / "song.wma").string();
        const auto little = [](std::vector<char>& out, std::uint64_t value, int width) {
            for (int index = 0; index < width; ++index)
                out.push_back(static_cast<char>(value >> (8 * index)));
        };
        const std::vector<unsigned char> headerGuid = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66,
                                                       0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA,
                                                       0x00, 0x62, 0xCE, 0x6C};
        const std::vector<unsigned char> descriptionGuid = {0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3,
                                                            0xD2, 0x11, 0x97, 0xF0, 0x00, 0xA0,
                                                            0xC9, 0x5E, 0xA8, 0x50};
        std::vector<unsigned char> dataGuid = headerGuid;
        dataGuid[0] = 0x36;
        std::vector<char> asf(headerGuid.begin(), headerGuid.end());
        little(asf, 30 + 26, 8);
        little(asf, 1, 4);
        asf.push_back(1);
        asf.push_back(2);
        asf.insert(asf.end(), descriptionGuid.begin(), descriptionGuid.end());
        little(asf, 26, 8);
        little(asf, 0, 2);
        asf.insert(asf.end(), dataGuid.begin(), dataGuid.end());
        little(asf, 24 + bytes.size(), 8);
        std::ofstream file(wma, std::ios::binary);
        file.write(asf.data(), std::ssize(asf));
        file.write(bytes.data(), std::ssize(bytes));
    }
    ~TBenchFiles() {
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }
    std::filesystem::path directory;
    std::string mp3;
    std::string wma;
};

TBenchFiles& Files() {
    static TBenchFiles files;
    return files;
}

void RunCp(const std::string& from, const std::string& to) {
    const char* arguments[] = {"cp", from.c_str(), to.c_str(), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "cp", nullptr, nullptr, const_cast<char**>(arguments), environ) != 0)
        throw std::runtime_error("cannot start cp");
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("cp failed");
}

void FsyncFile(const std::string& name) {
    const int handle = ::open(name.c_str(), O_RDONLY);
    ::fsync(handle);
    ::close(handle);
}

void BM_CopyWithCp(benchmark::State& state) {
    const std::string copy = (Files().directory / "copy.mp3").string();
    for (auto _ : state) {
        RunCp(Files().mp3, copy);
        state.PauseTiming();
        std::filesystem::remove(copy);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

void BM_CopyWithCpAndFsync(benchmark::State& state) {
    const std::string copy = (Files().directory / "copy.mp3").string();
    for (auto _ : state) {
        RunCp(Files().mp3, copy);
        FsyncFile(copy);
        state.PauseTiming();
        std::filesystem::remove(copy);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

// The copy a save makes, without the flush: the copy engine against cp.
void BM_CopyWithFIO(benchmark::State& state) {
    const std::string copy = (Files().directory / "copy.mp3").string();
    std::vector<std::uint8_t> buffer(kBufRWSize);
    for (auto _ : state) {
        TFileStream source = TFileStream::OpenRead(Files().mp3);
        TFileStream target = FIO_createtmpfilestream(copy);
        FIO_copyfiledata(source, target, "(copy data)", PcbTagUserProcess{}, 0, 0, buffer);
        target.Close();
        state.PauseTiming();
        std::filesystem::remove(copy);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

// What the comparison grid does when the user accepts: load, change a field, save.
void BM_SaveID3v2(benchmark::State& state) {
    TAdvancedTag tag;
    int round = 0;
    for (auto _ : state) {
        if (!tag.loadfromfile(Files().mp3, true))
            state.SkipWithError(tag.Error().c_str());
        tag.setTitle("Title " + std::to_string(++round));
        if (!tag.savetofile(Files().mp3, PcbTagUserProcess{}, true))
            state.SkipWithError(tag.Error().c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

void BM_SaveID3v1(benchmark::State& state) {
    TSimpleTag tag;
    int round = 0;
    for (auto _ : state) {
        tag.setTitle("Title " + std::to_string(++round));
        if (!tag.savetofile(Files().mp3))
            state.SkipWithError(tag.error().c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

// The same for Windows Media attributes: the header is rebuilt, the Data object copied.
void BM_SaveWMA(benchmark::State& state) {
    TAdvancedTag tag;
    int round = 0;
    for (auto _ : state) {
        if (!tag.loadfromfile(Files().wma, true))
            state.SkipWithError(tag.Error().c_str());
        tag.setTitle("Title " + std::to_string(++round));
        tag.setAlbum("Album");
        if (!tag.savetofile(Files().wma, PcbTagUserProcess{}, true))
            state.SkipWithError(tag.Error().c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

// Reading the attributes touches only the header, whatever the size of the file.
void BM_LoadWMA(benchmark::State& state) {
    TAdvancedTag tag;
    for (auto _ : state) {
        if (!tag.loadfromfile(Files().wma, false))
            state.SkipWithError(tag.Error().c_str());
    }
}

} // namespace

BENCHMARK(BM_CopyWithCp)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_CopyWithCpAndFsync)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_CopyWithFIO)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_SaveID3v2)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_SaveID3v1)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_SaveWMA)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_LoadWMA)->Unit(benchmark::kMicrosecond);
