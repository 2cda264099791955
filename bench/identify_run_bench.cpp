// Throughput of the identification run, run by hand (not part of the test run):
//
//   build/bench/identify_run_bench [--files 200] [--seconds 180] [--rows 100000] [--threads N]
//                                  [--distinct 8]
//
// Makes `distinct` pieces of `seconds` of audio with sox, encodes them with lame at 128 kbit/s and
// copies them into `files` MP3 files. Starts the real verocantine-service on loopback, lets it
// learn the pieces (one contribution each), and builds a cache of `rows` made-up reference
// fingerprints followed by the service's own cache file, so that every search walks all rows
// before it finds its title. Then runs the identification over all files (the run engine with N
// workers, default the processors but one) and prints files per second; and, as a yardstick,
// the same files through "fpcalc -length 0" one at a time and N at a time.
#include "bench_options.h"

#include "afpcachebin_unit.h"
#include "afpcomp_unit.h"
#include "afpdecode_unit.h"
#include "afpsearch_unit.h"
#include "ar_dateien_Unit.h"
#include "ar_work_Unit.h"
#include "cacheupdate_engine_unit.h"
#include "dispatcher_unit.h"
#include "execute_engine_unit.h"
#include "service_process.h"
#include "webapi_unit.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

struct TOptions {
    int files = 200;
    int seconds = 180;
    int rows = 100000;
    int threads = 0;
    int distinct = 8;
};

int Shell(const std::string& command) {
    return std::system(command.c_str());
}

std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Values that wander like the loudness of music, so that made-up rows behave like real ones in
// the pre-test.
std::vector<uint8_t> Wandering(std::mt19937& random, std::size_t n) {
    std::vector<uint8_t> values(n);
    int level = std::uniform_int_distribution<int>(0, 127)(random);
    std::uniform_int_distribution<int> step(-30, 30);
    std::uniform_int_distribution<int> noise(-6, 6);
    for (std::size_t i = 0; i < n; ++i) {
        if (i % 8 == 0)
            level = std::clamp(level + step(random), 0, 127);
        values[i] = static_cast<uint8_t>(std::clamp(level + noise(random), 0, 127));
    }
    return values;
}

class TQuietRunPage : public iExecuteListener {
public:
    void WorkListChanged(bool) override {}
    void ShowProgress(int32_t, int32_t, const std::string&, const std::string&) override {}
    void RunFinished(bool failedRun) override {
        finished = true;
        failed = failedRun;
    }
    void AddLogLine(const std::string& line) override {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    void FileIdentified(const std::string&, TAFPIdentifyResult result) override {
        ++results[static_cast<int>(result)];
    }
    bool finished = false;
    bool failed = false;
    int results[7] = {};
};

double Seconds(TClock::time_point since) {
    return std::chrono::duration<double>(TClock::now() - since).count();
}

bool ParseOptions(int argc, char** argv, TOptions& options) {
    if (!ReadBenchOptions(argc, argv,
                          {{"--files", &options.files},
                           {"--seconds", &options.seconds},
                           {"--rows", &options.rows},
                           {"--threads", &options.threads},
                           {"--distinct", &options.distinct}}))
        return false;
    return options.files > 0 && options.seconds >= 20 && options.rows >= 0 && options.distinct > 0;
}

} // namespace

int main(int argc, char** argv) {
    TOptions options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: identify_run_bench [--files N] [--seconds S] [--rows R] "
                             "[--threads T] [--distinct D]\n");
        return 2;
    }
    const int workers =
        options.threads > 0 ? options.threads : TDI_ExecuteEngine::DefaultWorkerCount();
    char pattern[] = "/tmp/identify_run_bench.XXXXXX";
    const std::filesystem::path dir = mkdtemp(pattern);
    std::filesystem::create_directories(dir / "music");
    std::filesystem::create_directories(dir / "cache");

    std::printf("making %d pieces of %d s (128 kbit/s MP3) as %d files ...\n", options.distinct,
                options.seconds, options.files);
    std::fflush(stdout);
    std::vector<std::filesystem::path> pieces;
    for (int i = 0; i < options.distinct; ++i) {
        const auto wav = dir / ("piece" + std::to_string(i) + ".wav");
        const auto mp3 = dir / ("piece" + std::to_string(i) + ".mp3");
        const std::string sound =
            "synth " + std::to_string(options.seconds) + " sine " + std::to_string(100 + 37 * i) +
            ":" + std::to_string(1600 + 91 * i) + " synth " + std::to_string(options.seconds) +
            " pinknoise mix tremolo 0." + std::to_string(11 + 7 * i) + " 80 gain -6";
        if (Shell("sox -n -r 44100 -c 2 -b 16 " + Quote(wav) + " " + sound + " 2>/dev/null") != 0 ||
            Shell("lame --quiet -b 128 " + Quote(wav) + " " + Quote(mp3)) != 0) {
            std::fprintf(stderr, "sox or lame failed\n");
            return 1;
        }
        std::filesystem::remove(wav);
        pieces.push_back(mp3);
    }
    std::vector<std::string> files;
    for (int i = 0; i < options.files; ++i) {
        const auto file = dir / "music" / ("file" + std::to_string(i) + ".mp3");
        std::filesystem::copy_file(pieces[static_cast<std::size_t>(i % options.distinct)], file);
        files.push_back(file.string());
    }

    TServiceProcess service;
    if (!service.Start(dir / "service")) {
        std::fprintf(stderr, "service: %s\n", service.Error().c_str());
        return 1;
    }
    TWebAPI::SetBaseURL(service.BaseURL());
    TLoopDispatcher loop;
    SetDispatcher(&loop);

    // The service learns each piece: a run over the pieces against an empty table contributes them.
    TQuietRunPage learnPage;
    {
        std::vector<std::string> learn;
        for (const auto& piece : pieces)
            learn.push_back(piece.string());
        ar_DateienAssign(learn);
        TDI_ExecuteEngine engine(learnPage, ar_Dateien(), ar_work());
        engine.SetWorkerCount(workers);
        engine.StartExecute(std::make_shared<TAFPComp>(), ar_DateienCount());
        loop.ProcessUntil([&] { return learnPage.finished; });
    }

    std::printf("learnt: %d contributed, %d other\n", learnPage.results[5],
                options.distinct - learnPage.results[5]);
    // The service's cache files, fetched as the cache update step fetches them.
    {
        TWebAPICacheUpdateThread update;
        update.SetCachePath((dir / "cache").string());
        update.Start();
        loop.ProcessUntil([&] { return update.Finished(); });
        if (update.Error()) {
            std::fprintf(stderr, "cache update: %s\n", update.CurrentMessage().c_str());
            return 1;
        }
    }
    // The made-up rows come first (afp00000 sorts before the service's afp00001).
    {
        std::mt19937 random(42);
        std::ofstream out(dir / "cache" / "afp00000.afpbin", std::ios::binary);
        std::vector<uint8_t> record;
        for (int row = 0; row < options.rows; ++row) {
            const std::size_t n = 600 + random() % 240; // 2.5 to 3.5 minutes
            RAFP afp;
            afp.typ = u'A';
            afp.p1 = Wandering(random, n);
            afp.p2 = Wandering(random, n);
            afp.loaded = true;
            TAfpCacheBin::afptoafpcacheentry(u'6', afp, record);
            const std::string id = std::to_string(row);
            std::fill(record.begin() + 4, record.begin() + 4 + kAfpIdentifierLength, 'B');
            std::copy(id.begin(), id.end(), record.begin() + 4);
            out.write(reinterpret_cast<const char*>(record.data()),
                      static_cast<std::streamsize>(record.size()));
        }
    }
    auto comp = std::make_shared<TAFPComp>();
    const auto loadStart = TClock::now();
    comp->loadfromafpcache((dir / "cache").string(), TAfpCacheLoadMode::QuickCopies);
    const double loadSeconds = Seconds(loadStart);
    std::printf("cache: %d rows loaded in %.2f s (quick kernel %s)\n", comp->datacountloaded(),
                loadSeconds, QuickKernelName());

    TQuietRunPage page;
    ar_DateienAssign(files);
    TDI_ExecuteEngine engine(page, ar_Dateien(), ar_work());
    engine.SetWorkerCount(workers);
    const auto runStart = TClock::now();
    engine.StartExecute(std::move(comp), ar_DateienCount());
    loop.ProcessUntil([&] { return page.finished; });
    const double runSeconds = Seconds(runStart);
    std::printf("run: %d files, %d workers, %.2f s, %.2f files/s (unchanged %d, new data %d, "
                "other %d)\n",
                options.files, workers, runSeconds, options.files / runSeconds, page.results[5],
                page.results[6], options.files - page.results[5] - page.results[6]);
    multicoreTerminate();
    SetDispatcher(nullptr);
    service.Stop();

    if (Shell("command -v fpcalc >/dev/null") == 0) {
        const std::string list = (dir / "files.txt").string();
        {
            std::ofstream out(list);
            for (const std::string& file : files)
                out << file << '\n';
        }
        auto start = TClock::now();
        Shell("while IFS= read -r f; do fpcalc -length 0 \"$f\" >/dev/null 2>&1; done < " +
              Quote(list));
        const double sequential = Seconds(start);
        start = TClock::now();
        Shell("xargs -d '\\n' -P " + std::to_string(workers) + " -n 1 fpcalc -length 0 < " +
              Quote(list) + " >/dev/null 2>&1");
        const double parallel = Seconds(start);
        std::printf("fpcalc -length 0: one at a time %.2f s (%.2f files/s), %d at a time %.2f s "
                    "(%.2f files/s)\n",
                    sequential, options.files / sequential, workers, parallel,
                    options.files / parallel);
    } else {
        std::printf("fpcalc not found (Debian package libchromaprint-tools)\n");
    }
    std::filesystem::remove_all(dir);
    return 0;
}
