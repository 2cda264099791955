// MP3 fingerprint speed, whole processes, run by hand (not part of the test run):
//
//   build/bench/mp3_speed_bench [--pieces 7] [--seconds 300] [--repeat 5] [--dir DIR]
//                               [--cli PROGRAM] [--decode-only PROGRAM] [--before PROGRAM]
//                               [--no-fpcalc]
//
// Makes `pieces` pieces of music-like audio of `seconds` each with sox (music_test_support.h) and
// encodes them with lame at 128 kbit/s (joint stereo). With --dir the MP3 files are kept there and
// reused by the next run.
//
// Checks first that the fingerprint of every file (the decoder front, as the CLI makes it) matches
// the fingerprint of the stereo decode's first channel (libmpg123 in one go) by the full
// comparison, and counts the samples in which the two decodes differ.
//
// Then times, one process per file and `repeat` rounds (the files and programs interleaved, so
// that a busy machine slows all of them alike):
//   verocantine-cli fingerprint --decoder acm FILE
//   fpcalc -length 0 FILE
//   mp3_decode_only FILE               libmpg123 alone, fed like our decoder, samples discarded
//   mp3_decode_only --mono-left FILE   the same decoding the first channel only
//   PROGRAM fingerprint --decoder acm FILE   with --before PROGRAM: an earlier build
// and prints per program the median over the rounds of the CPU time of all files (user + system
// of the child processes, from wait4) and of the wall time, and the ratios between them.
#include "afpdecode_unit.h"
#include "afpdecoder_acm_unit.h"
#include "fingerprint_test_support.h"
#include "mpg123_decode.h"
#include "music_test_support.h"

#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <spawn.h>
#include <string>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {
namespace fs = std::filesystem;

struct TOptions {
    int pieces = 7;
    int seconds = 300;
    int repeat = 5;
    std::string dir;
    std::string cli = VEROCANTINE_CLI_PROGRAM;
    std::string decodeOnly = MP3_DECODE_ONLY_PROGRAM;
    std::string before; // an earlier build of verocantine-cli, timed in the same rounds
    bool fpcalc = true;
};

bool ParseOptions(int argc, char** argv, TOptions& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--no-fpcalc") {
            options.fpcalc = false;
            continue;
        }
        if (i + 1 >= argc)
            return false;
        const std::string value = argv[++i];
        if (arg == "--pieces")
            options.pieces = std::atoi(value.c_str());
        else if (arg == "--seconds")
            options.seconds = std::atoi(value.c_str());
        else if (arg == "--repeat")
            options.repeat = std::atoi(value.c_str());
        else if (arg == "--dir")
            options.dir = value;
        else if (arg == "--cli")
            options.cli = value;
        else if (arg == "--decode-only")
            options.decodeOnly = value;
        else if (arg == "--before")
            options.before = value;
        else
            return false;
    }
    return options.pieces > 0 && options.seconds >= 30 && options.repeat > 0;
}

// False when a fingerprint is missing or differs from the stereo decode's.
bool CheckFingerprints(const std::vector<std::string>& files) {
    std::printf("\nfingerprint of the decoder front vs the stereo decode's first channel:\n");
    bool allMatch = true;
    for (const std::string& file : files) {
        const std::vector<int16_t> stereo = DecodeMp3InOneGo(file);
        TAFPDecoder_acm acm;
        TSampleRecorder ours;
        std::string error;
        acm.acmdodecode(file, RHeaderinf{}, ours, error);
        int64_t differing = 0;
        int maxDifference = 0;
        for (size_t i = 0; i < std::min(stereo.size(), ours.samples.size()); ++i) {
            const int difference = std::abs(stereo[i] - ours.samples[i]);
            differing += difference != 0 ? 1 : 0;
            maxDifference = std::max(maxDifference, difference);
        }
        TAFPDecoder front;
        RAFP afp;
        const bool decoded = front.AFPDecode(file, afp);
        const int32_t rate = ours.rates.empty() ? 44100 : ours.rates.front();
        TAFPDecoder referenceDecoder;
        std::string referenceError;
        const RAFP reference = AccumulateSamples(referenceDecoder, stereo, rate, referenceError);
        const bool bothDecoded = decoded && referenceError.empty();
        const TComparison comparison =
            bothDecoded ? CompareFingerprints(afp, reference) : TComparison{};
        const bool identical = bothDecoded && afp.p1 == reference.p1 && afp.p2 == reference.p2;
        std::printf("  %s: %zu samples (stereo %zu), %lld differ (at most by %d); "
                    "%zu values, match %d %%%s\n",
                    fs::path(file).filename().c_str(), ours.samples.size(), stereo.size(),
                    static_cast<long long>(differing), maxDifference, afp.p1.size(),
                    comparison.share, identical ? ", identical" : "");
        allMatch = allMatch && comparison.sameTitle && comparison.share >= 99;
    }
    return allMatch;
}

struct TTimes {
    double cpu = 0;  // user + system of the child, seconds
    double wall = 0; // seconds
    bool ok = false;
};

TTimes RunChild(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    TTimes times;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return times;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return times;
    times.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto seconds = [](const timeval& value) {
        return static_cast<double>(value.tv_sec) + static_cast<double>(value.tv_usec) / 1e6;
    };
    times.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    // fpcalc 1.5 with FFmpeg 5 ends every MP3 with "Error decoding audio frame (End of file)"
    // and status 3 after printing the fingerprint; its output is checked separately.
    times.ok = WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3);
    return times;
}

struct TProgram {
    std::string name;
    std::vector<std::string> args; // the file is appended
    std::vector<double> cpu;       // per round, all files
    std::vector<double> wall;
    bool failed = false;
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}
} // namespace

int main(int argc, char** argv) {
    TOptions options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: mp3_speed_bench [--pieces N] [--seconds S] [--repeat R] [--dir DIR] "
                     "[--cli PROGRAM] [--decode-only PROGRAM] [--before PROGRAM] [--no-fpcalc]\n");
        return 2;
    }
    if (!HaveProgram("sox") || !HaveProgram("lame") || (options.fpcalc && !HaveProgram("fpcalc"))) {
        std::fprintf(stderr, "sox, lame and fpcalc are needed (or --no-fpcalc)\n");
        return 1;
    }
    std::unique_ptr<TTempDir> temp;
    fs::path dir = options.dir;
    if (dir.empty()) {
        temp = std::make_unique<TTempDir>();
        dir = temp->path();
    }
    fs::create_directories(dir);

    std::vector<std::string> files;
    for (int i = 0; i < options.pieces; ++i) {
        const fs::path mp3 =
            dir / ("piece" + std::to_string(i) + "-" + std::to_string(options.seconds) + "s.mp3");
        if (!fs::exists(mp3)) {
            std::printf("making %s ...\n", mp3.filename().c_str());
            std::fflush(stdout);
            if (!MakeMusicMp3(i, options.seconds, 24, dir, mp3))
                return 1;
        }
        files.push_back(mp3.string());
    }

    const bool fingerprintsMatch = CheckFingerprints(files);
    if (options.fpcalc) {
        std::string output;
        RunCommand("fpcalc -length 0 " + ShellQuote(files.front()) + " 2>/dev/null", &output);
        if (output.find("FINGERPRINT=") == std::string::npos) {
            std::fprintf(stderr, "fpcalc gave no fingerprint\n");
            return 1;
        }
    }

    // Fixed places: ours, the two yardsticks, then fpcalc and an earlier build when asked for.
    std::vector<TProgram> programs = {
        {"verocantine-cli fingerprint", {options.cli, "fingerprint", "--decoder", "acm"}, {}, {}},
        {"libmpg123 decode (stereo)", {options.decodeOnly}, {}, {}},
        {"libmpg123 decode (mono-left)", {options.decodeOnly, "--mono-left"}, {}, {}},
        {"fpcalc -length 0", {"fpcalc", "-length", "0"}, {}, {}},
        {"verocantine-cli (before)", {options.before, "fingerprint", "--decoder", "acm"}, {}, {}},
    };
    if (options.before.empty())
        programs.pop_back();
    if (!options.fpcalc)
        programs.erase(programs.begin() + 3);

    std::printf("\ntiming %d rounds of %zu files (%d s each), one process per file ...\n",
                options.repeat, files.size(), options.seconds);
    std::fflush(stdout);
    for (int round = 0; round < options.repeat; ++round) {
        for (TProgram& program : programs) {
            program.cpu.push_back(0);
            program.wall.push_back(0);
        }
        for (const std::string& file : files) {
            for (TProgram& program : programs) {
                std::vector<std::string> args = program.args;
                args.push_back(file);
                const TTimes times = RunChild(args);
                program.failed = program.failed || !times.ok;
                program.cpu.back() += times.cpu;
                program.wall.back() += times.wall;
            }
        }
    }

    std::printf("\n%-32s %12s %12s   (median of %d rounds, all files)\n", "program", "CPU s",
                "wall s", options.repeat);
    for (const TProgram& program : programs)
        std::printf("%-32s %12.3f %12.3f%s\n", program.name.c_str(), Median(program.cpu),
                    Median(program.wall), program.failed ? "   FAILED" : "");
    const auto ratio = [&](const char* text, const TProgram& numerator, const TProgram& denominator,
                           const char* goal) {
        std::printf("  %-42s %6.3f %6.3f   %s\n", text,
                    Median(numerator.cpu) / Median(denominator.cpu),
                    Median(numerator.wall) / Median(denominator.wall), goal);
    };
    std::printf("\nratios (CPU, wall):\n");
    std::vector<size_t> clis = {0};
    if (!options.before.empty())
        clis.push_back(programs.size() - 1);
    for (const size_t cli : clis) {
        std::printf(" %s\n", programs[cli].name.c_str());
        if (options.fpcalc)
            ratio("fpcalc / it", programs[3], programs[cli], "(goal >= 1.35)");
        ratio("it / libmpg123 stereo", programs[cli], programs[1], "(goal <= 1.2)");
        ratio("it / libmpg123 mono-left", programs[cli], programs[2], "");
    }
    std::printf("\nfingerprints %s\n",
                fingerprintsMatch ? "match the stereo decode's (>= 99 %)" : "DIFFER");
    bool failed = !fingerprintsMatch;
    for (const TProgram& program : programs)
        failed = failed || program.failed;
    return failed ? 1 : 0;
}
