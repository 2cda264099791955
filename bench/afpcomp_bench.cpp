// The comparison table at the size of a real cache: 1,000,000 reference fingerprints in cache
// files of 50,000 records, with lengths spread like tracks of 1 to 20 minutes (240 to 4784 values:
// log-normal, median 3.8 minutes, sigma 0.4, which puts the mean near 4.1 minutes).
//
//   BM_LoadCache     loading the files in reduced-memory mode: cache bytes per second, and resident
//                    bytes per row (resident set and heap in use after the load, minus before)
//   BM_Search        afpsearch of one fingerprint, quick copies resident, full rows from the files;
//                    arg 0: fingerprints of no cached title, arg 1: noisy copies of cached titles
//   BM_SearchTempo   afpsearchtempo of the same fingerprints: arg 0 misses every time, so it
//                    shows what the tempo search adds to a library of unknown titles (against
//                    BM_Search/0, which was the whole search before)
//   BM_PlainLoop     the same fingerprints through the plain loop (lock, pre-test, full test,
//                    unlock per row), with its results checked against afpsearch
//
// Figures per search are medians (counter "median_ms"). VEROCANTINE_BENCH_ROWS sets another row
// count; the files are written below $TMPDIR and removed at the end.
#include "afpcachebin_unit.h"
#include "afpcomp_unit.h"
#include "afpsearch_unit.h"
#include "plain_search.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kRowsPerFile = 50000;
constexpr int kQueries = 41;     // fingerprints searched by BM_Search
constexpr int kPlainQueries = 9; // of them through the plain loop (about 0.2 s each)

int RowCount() {
    if (const char* rows = std::getenv("VEROCANTINE_BENCH_ROWS"))
        return std::max(1, std::atoi(rows));
    return 1000000;
}

// A fast generator for a gigabyte and more of values.
struct TSplitMix {
    uint64_t state;
    uint64_t Next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int Between(int low, int high) {
        return low + static_cast<int>(Next() % static_cast<uint64_t>(high - low + 1));
    }
};

std::size_t TrackValues(std::mt19937& random) {
    std::lognormal_distribution<double> minutes(std::log(3.8), 0.4);
    return static_cast<std::size_t>(
        std::clamp(std::nearbyint(minutes(random) * 240.0), 240.0, 4784.0));
}

// Loudness that wanders slowly with a little noise, like the level values of music.
std::vector<uint8_t> Values(TSplitMix& random, std::size_t n) {
    std::vector<uint8_t> values(n);
    int level = random.Between(0, 127);
    for (std::size_t i = 0; i < n; ++i) {
        if (i % 8 == 0)
            level = std::clamp(level + random.Between(-30, 30), 0, 127);
        values[i] = static_cast<uint8_t>(std::clamp(level + random.Between(-6, 6), 0, 127));
    }
    return values;
}

RAFP Fingerprint(TSplitMix& values, std::size_t n) {
    RAFP afp;
    afp.typ = u'A';
    afp.p1 = Values(values, n);
    afp.p2 = Values(values, n);
    afp.loaded = true;
    return afp;
}

long ResidentBytes() {
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

long HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long>(info.uordblks + info.hblkhd);
}

// The cache files, written once per run.
struct TBenchCache {
    fs::path dir;
    int rows = 0;
    uint64_t bytes = 0;
    double meanValues = 0;

    TBenchCache() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            (fs::path(tmp && *tmp ? tmp : "/tmp") / "afpcomp_bench.XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("no temporary directory");
        dir = pattern;
        rows = RowCount();
        std::mt19937 lengths(1);
        TSplitMix values{2};
        std::vector<uint8_t> file;
        std::vector<uint8_t> record;
        uint64_t valueCount = 0;
        for (int r = 0; r < rows; ++r) {
            const std::size_t n = TrackValues(lengths);
            valueCount += n;
            TAfpCacheBin::afptoafpcacheentry(u'6', Fingerprint(values, n), record);
            const std::string id = std::to_string(r);
            std::copy(id.begin(), id.end(), record.begin() + 4);
            file.insert(file.end(), record.begin(), record.end());
            if ((r + 1) % kRowsPerFile == 0 || r + 1 == rows) {
                char name[32];
                std::snprintf(name, sizeof name, "afp%05d.afpbin", r / kRowsPerFile + 1);
                std::ofstream(dir / name, std::ios::binary)
                    .write(reinterpret_cast<const char*>(file.data()),
                           static_cast<std::streamsize>(file.size()));
                bytes += file.size();
                file.clear();
            }
        }
        meanValues = static_cast<double>(valueCount) / rows;
        file.shrink_to_fit();
        malloc_trim(0);
    }
    ~TBenchCache() {
        std::error_code error;
        fs::remove_all(dir, error);
    }
};

TBenchCache& Cache() {
    static TBenchCache cache;
    return cache;
}

// The loaded table with the search fingerprints appended (and locked, as the identification
// holds its own row): rows of kind 0 are new titles, of kind 1 noisy copies of cached ones.
struct TSearchTable {
    TAFPComp comp;
    std::vector<int32_t> own[2];

    TSearchTable() {
        TBenchCache& cache = Cache();
        comp.loadfromafpcache(cache.dir.string(), TAfpCacheLoadMode::QuickCopies);
        std::mt19937 lengths(3);
        TSplitMix values{4};
        for (int q = 0; q < kQueries; ++q)
            own[0].push_back(comp.afpload(-1, Fingerprint(values, TrackValues(lengths))));
        std::mt19937 pick(5);
        for (int q = 0; q < kQueries; ++q) {
            std::string id;
            RAFP afp;
            const auto row =
                std::uniform_int_distribution<int32_t>(0, comp.datacountloaded() - 1)(pick);
            comp.getsourceafp(row, id, afp);
            // Every value replaced with probability 0 to 12 %: shares from about 90 to 100.
            const double noise = 0.12 * q / kQueries;
            std::bernoulli_distribution replace(noise);
            for (std::vector<uint8_t>* values : {&afp.p1, &afp.p2})
                for (uint8_t& value : *values)
                    if (replace(pick))
                        value = static_cast<uint8_t>(pick() % 128);
            own[1].push_back(comp.afpload(-1, afp));
        }
        for (const std::vector<int32_t>& rows : own)
            for (int32_t row : rows)
                comp.afpLockRow(row);
    }
};

TSearchTable& SearchTable() {
    static TSearchTable table;
    return table;
}

// CPU time of this thread in milliseconds: the machine is shared, so wall time includes waiting.
double ThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void BM_LoadCache(benchmark::State& state) {
    TBenchCache& cache = Cache();
    double residentPerRow = 0;
    double heapPerRow = 0;
    int64_t rows = 0;
    for (auto _ : state) {
        malloc_trim(0);
        const long residentBefore = ResidentBytes();
        const long heapBefore = HeapInUse();
        auto comp = std::make_unique<TAFPComp>();
        comp->loadfromafpcache(cache.dir.string(), TAfpCacheLoadMode::QuickCopies);
        rows = comp->datacount();
        residentPerRow = static_cast<double>(ResidentBytes() - residentBefore) / rows;
        heapPerRow = static_cast<double>(HeapInUse() - heapBefore) / rows;
        state.PauseTiming();
        comp.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(cache.bytes) * state.iterations());
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["file_MB"] = static_cast<double>(cache.bytes) / 1e6;
    state.counters["mean_values"] = cache.meanValues;
    state.counters["resident_B_per_row"] = residentPerRow;
    state.counters["heap_B_per_row"] = heapPerRow;
}
BENCHMARK(BM_LoadCache)->Unit(benchmark::kMillisecond)->Iterations(3);

// Wall and CPU time of each call, for medians.
struct TTimes {
    std::vector<double> wall;
    std::vector<double> cpu;

    template <typename TCall> auto Measure(TCall&& call) {
        const double cpuStart = ThreadCpuMs();
        const auto start = std::chrono::steady_clock::now();
        auto result = call();
        wall.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        cpu.push_back(ThreadCpuMs() - cpuStart);
        return result;
    }
    void Report(benchmark::State& state) const {
        state.counters["median_ms"] = Median(wall);
        state.counters["median_cpu_ms"] = Median(cpu);
    }
};

template <TAFPSearchResult (TAFPComp::*kSearch)(int32_t, int32_t, int32_t, int32_t)>
void Search(benchmark::State& state) {
    TSearchTable& table = SearchTable();
    const std::vector<int32_t>& own = table.own[state.range(0)];
    TTimes times;
    double compared = 0;
    double passed = 0;
    double fullTests = 0;
    double tempoPretests = 0;
    int found = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        const TAFPSearchResult result = times.Measure([&] {
            return (table.comp.*kSearch)(own[i], TAFPComp::kMinShareAudio, TAFPComp::kMinShareImage,
                                         TAFPComp::kStopShare);
        });
        compared += static_cast<double>(result.quickCompared);
        passed += static_cast<double>(result.pretestPassed);
        fullTests += static_cast<double>(result.fullTests);
        tempoPretests += static_cast<double>(result.tempoPretests);
        found += result.match > 0;
        i = (i + 1) % own.size();
    }
    const auto n = static_cast<double>(state.iterations());
    times.Report(state);
    state.counters["quick_compared"] = compared / n;
    state.counters["pretest_passed"] = passed / n;
    state.counters["full_tests"] = fullTests / n;
    state.counters["tempo_pretests"] = tempoPretests / n;
    state.counters["found_share"] = found / n;
    state.SetLabel(QuickKernelName());
}
void BM_Search(benchmark::State& state) {
    Search<&TAFPComp::afpsearch>(state);
}
BENCHMARK(BM_Search)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_SearchTempo(benchmark::State& state) {
    Search<&TAFPComp::afpsearchtempo>(state);
}
BENCHMARK(BM_SearchTempo)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_PlainLoop(benchmark::State& state) {
    TSearchTable& table = SearchTable();
    const std::vector<int32_t>& own = table.own[state.range(0)];
    TTimes times;
    int different = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        const TAFPSearchResult plain =
            times.Measure([&] { return PlainSearch(table.comp, own[i]); });
        state.PauseTiming();
        const TAFPSearchResult fast = table.comp.afpsearch(own[i]);
        different += fast.bestRow != plain.bestRow || fast.match != plain.match ||
                     fast.ref != plain.ref || fast.stopped != plain.stopped;
        state.ResumeTiming();
        i = (i + 1) % own.size();
    }
    times.Report(state);
    state.counters["results_differing"] = different;
    if (different > 0)
        state.SkipWithError("afpsearch and the plain loop found different rows");
}
BENCHMARK(BM_PlainLoop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(kPlainQueries);

} // namespace
