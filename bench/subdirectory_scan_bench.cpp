// Speed of the directory scanner over a generated tree of 100,000 files (100 directories with 10
// sub-directories of 100 files each; 1,111 directories), reported as files per second, with the
// directory step's filter (audio, video and image extensions), a single extension and no filter.
// The tree is made once under $TMPDIR (or /tmp) and removed at the end; the file system's caches
// are warm after the first round; rates are by wall-clock time. Also the text grid's file form for
// a list of that size.
#include "dyngrid_unit.h"
#include "filetype_unit.h"
#include "messagebox_unit.h"
#include "subdirectory_engine_unit.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int kTop = 100;
constexpr int kSub = 10;
constexpr int kFilesPerDirectory = 100;
constexpr int kFiles = kTop * kSub * kFilesPerDirectory;

struct TTree {
    std::string root;
    TTree() {
        const char* base = std::getenv("TMPDIR");
        root = std::string(base && *base ? base : "/tmp") + "/verocantine-scan-bench-XXXXXX";
        if (!mkdtemp(root.data()))
            throw std::runtime_error("mkdtemp failed");
        const char* extensions[] = {".mp3", ".flac", ".jpg", ".txt"};
        for (int t = 0; t < kTop; ++t)
            for (int s = 0; s < kSub; ++s) {
                const std::string dir =
                    root + "/artist " + std::to_string(t) + "/album " + std::to_string(s);
                fs::create_directories(dir);
                for (int f = 0; f < kFilesPerDirectory; ++f) {
                    const std::string file =
                        dir + "/" + std::to_string(f) + " title" + extensions[f % 4];
                    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                    if (fd < 0)
                        throw std::runtime_error("cannot create " + file);
                    ::close(fd);
                }
            }
    }
    ~TTree() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

const TTree& Tree() {
    static const TTree tree;
    return tree;
}

void Scan(benchmark::State& state, const std::string& filter) {
    const std::string& root = Tree().root;
    Tsubdirectory scanner(nullptr);
    int32_t found = 0;
    for (auto _ : state) {
        scanner.Leseverzeichnis(root, filter, true, false, false);
        found = scanner.sd_dateien().rowcount();
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
    state.counters["files_listed"] = found;
    state.counters["files_per_s"] = benchmark::Counter(
        static_cast<double>(kFiles), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ScanDirectoryStepFilter(benchmark::State& state) {
    Scan(state, ExtListAudio + ExtListVideo + ExtListImage);
}
BENCHMARK(BM_ScanDirectoryStepFilter)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScanSingleExtension(benchmark::State& state) {
    Scan(state, ".MP3,");
}
BENCHMARK(BM_ScanSingleExtension)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScanEveryFile(benchmark::State& state) {
    Scan(state, "");
}
BENCHMARK(BM_ScanEveryFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// Saving and loading a file list of 100,000 rows and 5 columns (the run's file list).
void BM_GridFileRoundTrip(benchmark::State& state) {
    TdynGrid grid("ar_Dateien");
    grid.setcolcount(5);
    grid.setrowcount(kFiles);
    for (int32_t r = 0; r < kFiles; ++r)
        grid.setcell(0, r, Tree().root + "/artist/album/" + std::to_string(r) + " title.mp3");
    const std::string file = Tree().root + "/grid.txt";
    TdynGrid loaded("ar_Dateien");
    loaded.setcolcount(5);
    for (auto _ : state) {
        if (!grid.savetofile(file, "") || !loaded.loadfromfile(file, ""))
            state.SkipWithError("save or load failed");
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
    state.counters["bytes"] = static_cast<double>(fs::file_size(file));
}
BENCHMARK(BM_GridFileRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
