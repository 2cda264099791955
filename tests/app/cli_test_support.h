#pragma once

#include "fingerprint_test_support.h"
#include "test_support.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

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
