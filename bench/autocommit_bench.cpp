// One step of "Alle Übernehmen" on the user-interface thread: the community values of one
// work-list entry written into a real MP3 (a four-minute piece encoded by lame, tagged as a tagger
// leaves it), the file replaced safely, the entry removed. Together with a forced update of the
// grid (grid_bench) this is the longest step the event loop takes while all entries are accepted.
#include "ar_work_Unit.h"
#include "dyngrid_unit.h"
#include "execute_engine_unit.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

class TQuietRunPage : public iExecuteListener {
public:
    void WorkListChanged(bool) override {}
    void ShowProgress(int32_t, int32_t, const std::string&, const std::string&) override {}
    void RunFinished(bool) override {}
    void AddLogLine(const std::string&) override {}
};

TWebAPI_Tag Tags(const std::string& title) {
    return {title, "Die Wellenreiter", "Küstenlieder", 3, 2019, "Pop", 118, 0};
}

// A four-minute MP3 with ID3v2 and ID3v1 tags, made once.
const fs::path& Original() {
    static const fs::path mp3 = [] {
        const fs::path dir = fs::temp_directory_path() / "verocantine-autocommit-bench";
        fs::create_directories(dir);
        const fs::path file = dir / "original.mp3";
        if (!fs::exists(file)) {
            const std::string wav = (dir / "piece.wav").string();
            const std::string command =
                "sox -n -r 44100 -c 2 -b 16 '" + wav +
                "' synth 240 sine 100:1600 synth 240 pinknoise mix tremolo 0.3 70 gain -8 && "
                "lame --quiet -b 128 --add-id3v2 --tt 'Track 01' --ta Unbekannt '" +
                wav + "' '" + file.string() + "'";
            if (std::system(command.c_str()) != 0)
                std::abort();
        }
        return file;
    }();
    return mp3;
}

void BM_AutoCommitStep(benchmark::State& state) {
    const fs::path file = Original().parent_path() / "accepted.mp3";
    TQuietRunPage page;
    TdynGrid files("ar_Dateien");
    Tar_work work;
    TDI_ExecuteEngine engine(page, files, work);
    for (auto _ : state) {
        state.PauseTiming();
        fs::copy_file(Original(), file, fs::copy_options::overwrite_existing);
        work.WorkAdd(file.string(), "F1", "T1", 97, 5, Tags("Track 01"), Tags("Morgenlicht"));
        state.ResumeTiming();
        if (!engine.Commit(file.string(), false))
            state.SkipWithError("the commit failed");
    }
    state.counters["file_MB"] = static_cast<double>(fs::file_size(Original())) / 1e6;
}
BENCHMARK(BM_AutoCommitStep)->Unit(benchmark::kMillisecond)->Iterations(40);

} // namespace

BENCHMARK_MAIN();
