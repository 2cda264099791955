#pragma once

#include "fingerprint_test_support.h"
#include "private_data_home.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// The tests read the CLI's German texts whatever the machine's locale: every command run from a
// test inherits this unless it sets it itself.
inline const bool kCliInGerman = ::setenv("VEROCANTINE_LANGUAGE", "de", 1) == 0;

// The built verocantine-cli, quoted for the shell.
inline std::string Cli() {
    return ShellQuote((BinDir() / "verocantine-cli").string());
}

// What a run of verocantine-cli left: its exit status, standard output and standard error.
struct TCliRun {
    int status = -1;
    std::string out;
    std::string err;
    // The first line of the standard error (the error message; a usage follows it).
    std::string firstErrorLine() const { return err.substr(0, err.find('\n')); }
};

// Runs verocantine-cli with the arguments (quoted for the shell) behind the environment
// assignments (e.g. "XDG_DATA_HOME=..."), standard input from /dev/null.
inline TCliRun RunCli(const std::string& args, const std::string& environment = "") {
    TTempDir dir;
    const std::filesystem::path errors = dir / "stderr";
    TCliRun run;
    run.status = RunCommand(environment + (environment.empty() ? "" : " ") + Cli() + " " + args +
                                " </dev/null 2>" + ShellQuote(errors.string()),
                            &run.out);
    run.err = ReadFileText(errors);
    return run;
}

// One JSON object per output line, as the commands print them with --json.
inline std::vector<nlohmann::json> JsonLines(const std::string& output) {
    std::vector<nlohmann::json> objects;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        objects.push_back(nlohmann::json::parse(line));
    return objects;
}

// Half a minute of music-like stereo sound as a WAV file: a quiet start, loudness and colour that
// change, a fade-out.
inline bool MakeMusicWav(const std::filesystem::path& wav) {
    return Sox("-n -r 44100 -c 2 -b 16", wav,
               "synth 30 sine 100:1600 synth 30 square mix 300-900 tremolo 0.3 85 gain -6 "
               "fade 0 30 4 pad 1.5");
}

// The music of MakeMusicWav, and the same as FLAC.
inline bool MakeWavAndFlac(const std::filesystem::path& wav, const std::filesystem::path& flac) {
    return MakeMusicWav(wav) && RunCommand("flac --silent -o " + ShellQuote(flac.string()) + " " +
                                           ShellQuote(wav.string()) + " 2>&1") == 0;
}

// The music of MakeMusicWav, and the same as AAC in MP4, a format only an external decoder reads.
inline bool MakeWavAndM4a(const std::filesystem::path& wav, const std::filesystem::path& m4a) {
    return MakeMusicWav(wav) &&
           RunCommand("ffmpeg -v quiet -i " + ShellQuote(wav.string()) + " -c:a aac -b:a 128k " +
                      ShellQuote(m4a.string()) + " 2>&1") == 0;
}

// A configuration in the data directory DATAHOME/Verocantine that decodes with FFmpeg, as the
// settings dialog's preset writes it ('#' for '"').
inline void ConfigureFFmpeg(const std::filesystem::path& dataHome, bool pipeMode) {
    std::filesystem::create_directories(dataHome / "Verocantine");
    WriteFileText(dataHome / "Verocantine" / "Verocantine.ini",
                  std::string("[DECODER]\nExtDecoderVerwenden=1\nExtDecoderPipeModus=") +
                      (pipeMode ? "1" : "0") +
                      "\nExtDecoderCMD=ffmpeg -loglevel quiet -i #%i# -f wav -y #%o#\n"
                      "ExtDecoderPipeoutParam=pipe:1\n");
}

// A run of verocantine-cli asked to end from outside while it works.
struct TSignalledRun {
    bool caughtUnderWay = false; // the signal came while it worked
    bool hung = false;           // still running a minute after the signal, then killed
    int status = 0;              // the wait status
    std::string err;             // its standard error
};

// Starts verocantine-cli with args (standard output and error into files of their own) and
// sends the signal once it is under way: once a file whose name ends in suffix is created in
// watched, or, with watched empty, once it has read more than readBeforeSignal bytes. Nothing is
// sent when it ends before (caughtUnderWay false).
inline TSignalledRun SignalCliUnderWay(const std::vector<std::string>& args,
                                       const std::filesystem::path& watched,
                                       const std::string& suffix, int signal,
                                       std::uint64_t readBeforeSignal = 0) {
    TTempDir outputs;
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    EXPECT_GE(watch, 0);
    if (!watched.empty())
        ::inotify_add_watch(watch, watched.c_str(), IN_CREATE);
    const std::string program = (BinDir() / "verocantine-cli").string();
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const std::filesystem::path out = outputs / "stdout";
    const std::filesystem::path err = outputs / "stderr";
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
    ::posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    ::posix_spawn_file_actions_destroy(&actions);
    TSignalledRun run;
    const auto waitUntil = [&](std::chrono::steady_clock::time_point deadline,
                               const std::function<bool()>& done) {
        while (std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(pid, &run.status, WNOHANG) == pid)
                return true;
            if (done && done())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    };
    const bool ended = waitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(60), [&] {
        if (watched.empty()) {
            std::ifstream io("/proc/" + std::to_string(pid) + "/io");
            std::string key;
            std::uint64_t value = 0;
            while (io >> key >> value)
                if (key == "rchar:")
                    return value > readBeforeSignal;
            return false;
        }
        alignas(inotify_event) char buffer[4096];
        const ssize_t length = ::read(watch, buffer, sizeof buffer);
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            if (event->len > 0 && std::string_view(event->name).ends_with(suffix))
                return true;
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
        return false;
    });
    if (!ended) {
        run.caughtUnderWay = true;
        ::kill(pid, signal);
        if (!waitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(60), {})) {
            run.hung = true;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &run.status, 0);
        }
    }
    ::close(watch);
    run.err = ReadFileText(err);
    return run;
}

// Starts "verocantine-cli tags --set title=TITLE FILE", waits until its temporary file appears
// (the save is under way) and sends the signal; returns the wait status of the program.
inline int SignalDuringSave(const std::filesystem::path& file, const std::string& title, int signal,
                            bool& caughtUnderWay) {
    const TSignalledRun run = SignalCliUnderWay({"tags", "--set", "title=" + title, file.string()},
                                                file.parent_path(), ".tmp", signal);
    caughtUnderWay = run.caughtUnderWay;
    return run.status;
}

// A program named ffmpeg in folder that notes each start (its arguments, one line per start) in
// log and then runs the real ffmpeg; put folder first on PATH. False when ffmpeg is missing.
inline bool MakeCountingFFmpeg(const std::filesystem::path& folder,
                               const std::filesystem::path& log) {
    std::string ffmpeg;
    if (RunCommand("command -v ffmpeg", &ffmpeg) != 0)
        return false;
    ffmpeg = ffmpeg.substr(0, ffmpeg.find('\n'));
    std::filesystem::create_directories(folder);
    WriteFileText(folder / "ffmpeg", "#!/bin/sh\necho \"$*\" >> " + ShellQuote(log.string()) +
                                         "\nexec " + ShellQuote(ffmpeg) + " \"$@\"\n");
    std::filesystem::permissions(folder / "ffmpeg", std::filesystem::perms::owner_all);
    return true;
}
