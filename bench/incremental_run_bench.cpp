// What the fingerprint store saves, run by hand (not part of the test run):
//
//   VEROCANTINE_BIN_DIR=build/bin build/bench/incremental_run_bench [--files 200] [--seconds 60]
//                                                                   [--distinct 20]
//
// Makes `distinct` music-like pieces of `seconds` with sox, encodes them with lame and lets the
// real verocantine-service on loopback learn them with their titles. The library is `files`
// untagged copies of them. Then three jobs, each in a session of its own as each program start
// is (settings, cache update, run), over the library: the first, the second over the unchanged
// library, after which half of the entries are accepted (our own tag writes), and a third. Prints
// for each the decoder's invocations and the process's CPU time (all threads; the service is
// another process), for the whole job and for the run alone, and the ratios to the first job.
#include "bench_options.h"

#include "afpdecode_unit.h"
#include "dispatcher_unit.h"
#include "execute_session_unit.h"
#include "service_process.h"
#include "tag_advanced_unit.h"
#include "webapi_unit.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace {

struct TOptions {
    int files = 200;
    int seconds = 60;
    int distinct = 20;
};

bool ParseOptions(int argc, char** argv, TOptions& options) {
    if (!ReadBenchOptions(argc, argv,
                          {{"--files", &options.files},
                           {"--seconds", &options.seconds},
                           {"--distinct", &options.distinct}}))
        return false;
    return options.files > 1 && options.seconds >= 20 && options.distinct > 0;
}

std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

class TQuietUpdatePage : public iCacheUpdateListener {
public:
    void SetAction(const std::string&) override {}
    void SetMainProgress(int64_t, int64_t) override {}
    void SetFileProgress(int64_t, int64_t, bool) override {}
    void CacheUpdateCompleted() override {}
};

class TQuietRunPage : public iExecuteListener {
public:
    void WorkListChanged(bool) override {}
    void ShowProgress(int32_t, int32_t, const std::string&, const std::string&) override {}
    void RunFinished(bool failedRun) override {
        finished = true;
        failed = failedRun;
    }
    void AddLogLine(const std::string&) override {}
    bool finished = false;
    bool failed = false;
};

struct TJob {
    uint64_t decoded = 0;
    double jobCpu = 0;
    double runCpu = 0;
    int entries = 0;
    bool ok = false;
};

// One program start: a session over files with the store in storePath; accepts the first
// `accept` entries of the work list when the run has ended.
TJob RunJob(TLoopDispatcher& loop, const std::string& serviceURL, const std::string& cachePath,
            const std::string& storePath, const std::vector<std::string>& files, int accept) {
    TJob job;
    TQuietUpdatePage updatePage;
    TQuietRunPage page;
    const uint64_t decodedBefore = TAFPDecoder::Invocations();
    const double jobStart = CpuSeconds();
    TExecuteSession session(updatePage, page);
    RExecuteSessionSettings settings;
    settings.serviceURL = serviceURL;
    settings.cachePath = cachePath;
    settings.fingerprintStorePath = storePath;
    std::string error;
    std::string notice;
    if (session.Configure(settings, error, notice) != TExecuteSessionSetup::Ok) {
        std::fprintf(stderr, "configure: %s\n", error.c_str());
        return job;
    }
    session.SetFiles(files);
    if (!session.StartCacheUpdate())
        return job;
    loop.ProcessUntil([&] { return session.CacheUpdateFinished(); });
    loop.ProcessPending();
    const double runStart = CpuSeconds();
    if (!session.CacheReady() || !session.StartRun()) {
        std::fprintf(stderr, "cache: %s\n", session.CacheUpdateError().c_str());
        return job;
    }
    loop.ProcessUntil([&] { return page.finished; });
    job.runCpu = CpuSeconds() - runStart;
    job.jobCpu = CpuSeconds() - jobStart;
    job.decoded = TAFPDecoder::Invocations() - decodedBefore;
    const std::vector<Tar_work_item> entries = session.WorkEntries();
    job.entries = static_cast<int>(entries.size());
    for (int i = 0; i < accept && i < job.entries; ++i)
        session.Accept(entries[static_cast<std::size_t>(i)].Filename, false);
    session.Close();
    job.ok = !page.failed;
    return job;
}

} // namespace

int main(int argc, char** argv) {
    TOptions options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: incremental_run_bench [--files N] [--seconds S] [--distinct D]\n");
        return 2;
    }
    char pattern[] = "/tmp/incremental_run_bench.XXXXXX";
    const std::filesystem::path dir = mkdtemp(pattern);
    std::filesystem::create_directories(dir / "music");
    std::filesystem::create_directories(dir / "pieces");

    std::printf("making %d pieces of %d s (lame, 128 kbit/s) as %d files ...\n", options.distinct,
                options.seconds, options.files);
    std::fflush(stdout);
    std::vector<std::string> pieces;
    for (int i = 0; i < options.distinct; ++i) {
        const auto wav = dir / ("piece" + std::to_string(i) + ".wav");
        const auto mp3 = dir / ("piece" + std::to_string(i) + ".mp3");
        const std::string s = std::to_string(options.seconds);
        const std::string sound = "synth " + s + " sine " + std::to_string(100 + 37 * i) + ":" +
                                  std::to_string(1600 + 91 * i) + " synth " + s +
                                  " pinknoise mix tremolo 0." + std::to_string(11 + 7 * i) +
                                  " 80 gain -6";
        if (std::system(("sox -n -r 44100 -c 2 -b 16 " + Quote(wav) + " " + sound +
                         " 2>/dev/null && lame --quiet -b 128 " + Quote(wav) + " " + Quote(mp3))
                            .c_str()) != 0) {
            std::fprintf(stderr, "sox or lame failed\n");
            return 1;
        }
        std::filesystem::remove(wav);
        // The library's copies stay untagged; the pieces the service learns carry their titles.
        const auto tagged = dir / "pieces" / mp3.filename();
        std::filesystem::copy_file(mp3, tagged);
        TAdvancedTag tag;
        tag.loadfromfile(tagged.string(), true);
        tag.setTitle("Stück " + std::to_string(i));
        tag.setArtist("Die Band");
        if (!tag.savetofile(tagged.string(), {}, true)) {
            std::fprintf(stderr, "tagging failed: %s\n", tag.Error().c_str());
            return 1;
        }
        pieces.push_back(tagged.string());
    }
    std::vector<std::string> files;
    for (int i = 0; i < options.files; ++i) {
        const auto file = dir / "music" / ("file" + std::to_string(i) + ".mp3");
        std::filesystem::copy_file(dir / ("piece" + std::to_string(i % options.distinct) + ".mp3"),
                                   file);
        files.push_back(file.string());
    }

    TServiceProcess service;
    if (!service.Start(dir / "service")) {
        std::fprintf(stderr, "service: %s\n", service.Error().c_str());
        return 1;
    }
    TLoopDispatcher loop;
    SetDispatcher(&loop);
    const std::string cache = (dir / "cache").string();
    const TJob learn =
        RunJob(loop, service.BaseURL(), cache, (dir / "learnstore").string(), pieces, 0);
    if (!learn.ok) {
        std::fprintf(stderr, "the service did not learn the pieces\n");
        return 1;
    }
    const std::string store = (dir / "store").string();
    const TJob first = RunJob(loop, service.BaseURL(), cache, store, files, 0);
    const TJob second = RunJob(loop, service.BaseURL(), cache, store, files, options.files / 2);
    const TJob third = RunJob(loop, service.BaseURL(), cache, store, files, 0);
    SetDispatcher(nullptr);

    std::printf("%-36s %8s %8s %10s %10s %8s %8s\n", "job", "decoded", "listed", "job CPU s",
                "run CPU s", "job %", "run %");
    const auto row = [&](const char* name, const TJob& job) {
        std::printf("%-36s %8llu %8d %10.2f %10.2f %7.1f%% %7.1f%%\n", name,
                    static_cast<unsigned long long>(job.decoded), job.entries, job.jobCpu,
                    job.runCpu, 100.0 * job.jobCpu / first.jobCpu,
                    100.0 * job.runCpu / first.runCpu);
    };
    row("first run", first);
    row("second run, unchanged library", second);
    row("after accepting half of them", third);
    std::filesystem::remove_all(dir);
    return first.ok && second.ok && third.ok ? 0 : 1;
}
