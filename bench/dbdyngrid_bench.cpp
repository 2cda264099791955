// The record store holding the fingerprint memory: adding fingerprints of five-minute songs (1200
// values per array, as the memory stores them) and loading them back.
//
//   MemoryAddDurable    TAFPmemory::Add as the program uses it: every row durable before Add
//                       returns (two fdatasync per row)
//   TableAddUnsynced    the same rows through the table with syncwrites off (the file made
//                       durable once, when it is closed): the cost of the store itself
//   TableLoad           db_init in memory mode 5 (file names in memory, fingerprints on demand)
//   MemoryLoadCallback  TAFPmemory::Init with a callback: every fingerprint decoded and handed
//                       over, as the comparison table loads it
//   MemoryGetRandom     reading single rows back from the file in random order
//
// Counters: rows/s and the file's bytes per row. The files lie in $VEROCANTINE_BENCH_DIR, else
// $TMPDIR, else /tmp.

#include "afpmemory_unit.h"
#include "dbdyngrid_unit.h"
#include "messagebox_unit.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr int64_t kManyRows = 100000;
constexpr std::size_t kValues = 1200;

class TQuietBox : public iMessageBox {
public:
    TMsgAnswer Show(TMsgKind, TMsgButtons buttons, const std::string&) override {
        return DefaultAnswer(buttons);
    }
};

std::filesystem::path BenchDirectory(const std::string& name) {
    const char* base = std::getenv("VEROCANTINE_BENCH_DIR");
    if (base == nullptr || *base == '\0')
        base = std::getenv("TMPDIR");
    if (base == nullptr || *base == '\0')
        base = "/tmp";
    std::filesystem::path directory =
        std::filesystem::path(base) /
        ("verocantine-db-bench-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    return directory;
}

RAFP SongFingerprint(std::mt19937& random) {
    RAFP afp;
    afp.typ = u'A';
    afp.loaded = true;
    std::uniform_int_distribution<int> value(0, 127);
    for (std::size_t index = 0; index < kValues; ++index) {
        afp.p1.push_back(static_cast<uint8_t>(value(random)));
        afp.p2.push_back(static_cast<uint8_t>(value(random)));
    }
    return afp;
}

std::string SongPath(int64_t row) {
    return "/home/user/Musik/Interpret " + std::to_string(row % 997) + "/Album " +
           std::to_string(row % 61) + "/" + std::to_string(row) + " - Titel.mp3";
}

dbrowdata MemoryRow(int64_t row, const RAFP& afp) {
    char16_t typ = u' ';
    std::string s1;
    std::string s2;
    AFPToText(afp, typ, s1, s2);
    return {SongPath(row), "A", s1, s2};
}

void SetRowCounters(benchmark::State& state, int64_t rows, const std::filesystem::path& file) {
    state.counters["rows_per_s"] =
        benchmark::Counter(static_cast<double>(rows) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.counters["bytes_per_row"] =
        static_cast<double>(std::filesystem::file_size(file)) / static_cast<double>(rows);
}

// The 100,000-row memory the load benchmarks read, written once and removed at the end.
struct TManyRows {
    std::filesystem::path directory;
    ~TManyRows() { std::filesystem::remove_all(directory); }
};

const std::filesystem::path& ManyRowsDirectory() {
    static const TManyRows manyRows{[] {
        std::filesystem::path dir = BenchDirectory("many");
        TQuietBox quiet;
        SetMessageBox(&quiet);
        {
            TAFPmemory create;
            create.Init(dir.string());
        }
        TDbDynGrid table("bench");
        table.setsyncwrites(false);
        table.db_init(dir.string(), {"kovu_memory"}, 5);
        std::mt19937 random(7);
        for (int64_t row = 0; row < kManyRows; ++row)
            table.db_addrow(MemoryRow(row, SongFingerprint(random)));
        table.db_done();
        SetMessageBox(nullptr);
        return dir;
    }()};
    return manyRows.directory;
}

void BM_MemoryAddDurable(benchmark::State& state) {
    const int64_t rows = state.range(0);
    std::mt19937 random(1);
    std::vector<RAFP> fingerprints;
    for (int64_t row = 0; row < rows; ++row)
        fingerprints.push_back(SongFingerprint(random));
    const std::filesystem::path dir = BenchDirectory("durable");
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(dir / "kovu_memory.db");
        TAFPmemory memory;
        memory.Init(dir.string());
        state.ResumeTiming();
        for (int64_t row = 0; row < rows; ++row)
            memory.Add(SongPath(row), fingerprints[static_cast<std::size_t>(row)]);
    }
    SetRowCounters(state, rows, dir / "kovu_memory.db");
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_MemoryAddDurable)
    ->Arg(1000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_TableAddUnsynced(benchmark::State& state) {
    const int64_t rows = state.range(0);
    const std::filesystem::path dir = BenchDirectory("unsynced");
    std::mt19937 random(2);
    std::vector<dbrowdata> values;
    for (int64_t row = 0; row < rows; ++row)
        values.push_back(MemoryRow(row, SongFingerprint(random)));
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(dir / "kovu_memory.db");
        {
            TAFPmemory create;
            create.Init(dir.string());
        }
        TDbDynGrid table("bench");
        table.setsyncwrites(false);
        table.db_init(dir.string(), {"kovu_memory"}, 5);
        state.ResumeTiming();
        for (const dbrowdata& row : values)
            table.db_addrow(row);
        table.db_done(); // includes the one fdatasync
    }
    SetRowCounters(state, rows, dir / "kovu_memory.db");
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_TableAddUnsynced)
    ->Arg(kManyRows)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_TableLoad(benchmark::State& state) {
    const std::filesystem::path& dir = ManyRowsDirectory();
    for (auto _ : state) {
        TDbDynGrid table("bench");
        if (!table.db_init(dir.string(), {"kovu_memory"}, 5) || table.rowcount() != kManyRows)
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(table.getcell(0, kManyRows - 1));
    }
    SetRowCounters(state, kManyRows, dir / "kovu_memory.db");
}
BENCHMARK(BM_TableLoad)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_MemoryLoadCallback(benchmark::State& state) {
    const std::filesystem::path& dir = ManyRowsDirectory();
    for (auto _ : state) {
        TAFPmemory memory;
        std::size_t values = 0;
        memory.Init(dir.string(), [&](int32_t, int32_t, const std::string&, const RAFP& afp) {
            values += afp.p1.size();
        });
        if (values != kManyRows * kValues)
            state.SkipWithError("not every fingerprint arrived");
    }
    SetRowCounters(state, kManyRows, dir / "kovu_memory.db");
}
BENCHMARK(BM_MemoryLoadCallback)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_MemoryGetRandom(benchmark::State& state) {
    const std::filesystem::path& dir = ManyRowsDirectory();
    TAFPmemory memory;
    memory.Init(dir.string());
    std::mt19937 random(3);
    std::uniform_int_distribution<int32_t> row(0, kManyRows - 1);
    for (auto _ : state) {
        std::string name;
        RAFP afp;
        benchmark::DoNotOptimize(memory.Get(row(random), name, afp));
    }
    state.counters["rows_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MemoryGetRandom)->UseRealTime();

} // namespace
