// Organising a library by its tags, run by hand (not part of the test run):
//
//   build/bench/organise_bench [--files 5000] [--albums 250] [--seconds 1]
//
// Makes a library of `files` MP3 files of `seconds` each (one lame encoding at 128 kbit/s, copied,
// each with its own ID3v2 tag written by our writer: `albums` albums of one artist each) in one
// flat folder, then plans the moves by "%artist%/%album%/%track:2% %title%" (the dry run; then as a
// preview does, once reading the tags into a cache and once more for another pattern from it),
// moves every file through the change journal as one action, and undoes it. Prints the time of each
// step, the time per file, and whether every file is back byte for byte.
#include "bench_options.h"

#include "change_journal_unit.h"
#include "naming_values_cache_unit.h"
#include "organise_unit.h"
#include "tag_advanced_unit.h"
#include "test_support.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {
namespace fs = std::filesystem;

double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::map<std::string, std::vector<std::uint8_t>> Contents(const fs::path& folder) {
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).string()] = ReadFileBytes(entry.path());
    return files;
}

} // namespace

int main(int argc, char** argv) {
    int files = 5000;
    int albums = 250;
    int seconds = 1;
    if (!ReadBenchOptions(argc, argv,
                          {{"--files", &files}, {"--albums", &albums}, {"--seconds", &seconds}}) ||
        files < 1 || albums < 1 || seconds < 1) {
        std::fprintf(stderr, "usage: organise_bench [--files N] [--albums N] [--seconds N]\n");
        return 2;
    }
    TTempDir dir;
    const fs::path library = dir / "library";
    fs::create_directories(library);
    const fs::path wav = dir / "piece.wav";
    const fs::path mp3 = dir / "piece.mp3";
    if (RunCommand("sox -n -r 44100 -c 2 -b 16 " + ShellQuote(wav.string()) + " synth " +
                   std::to_string(seconds) + " pinknoise gain -9") != 0 ||
        RunCommand("lame --quiet -b 128 " + ShellQuote(wav.string()) + " " +
                   ShellQuote(mp3.string())) != 0) {
        std::fprintf(stderr, "organise_bench: sox and lame are needed\n");
        return 1;
    }
    std::printf("making %d files in %d albums ...\n", files, albums);
    for (int i = 0; i < files; ++i) {
        const fs::path file = library / ("file" + std::to_string(i) + ".mp3");
        fs::copy_file(mp3, file);
        TAdvancedTag tag;
        tag.loadfromfile(file.string(), true);
        const int album = i % albums;
        tag.setArtist("Artist " + std::to_string(album % 40));
        tag.setAlbum("Album " + std::to_string(album));
        tag.setTitle("Title " + std::to_string(i));
        tag.setTrack(std::to_string(i / albums + 1));
        if (!tag.savetofile(file.string(), {}, true)) {
            std::fprintf(stderr, "organise_bench: %s\n", tag.Error().c_str());
            return 1;
        }
    }
    const auto before = Contents(library);

    ROrganiseSettings settings;
    settings.paths = {library.string()};
    const TOrganiser organiser(TNamingPattern("%artist%/%album%/%track:2% %title%"), settings);
    auto start = std::chrono::steady_clock::now();
    std::vector<ROrganiseEntry> entries = organiser.Plan();
    const double plan = Since(start);

    // A preview that follows the pattern as it is typed: the first plan reads the tags into the
    // cache, a plan for another pattern takes them from there.
    TNamingValuesCache cache;
    settings.valuesOf = [&cache](const std::string& file) { return cache.ValuesOf(file); };
    start = std::chrono::steady_clock::now();
    TOrganiser(TNamingPattern("%artist%/%album%/%track:2% %title%"), settings).Plan();
    const double planFilling = Since(start);
    start = std::chrono::steady_clock::now();
    TOrganiser(TNamingPattern("%artist% - %album% - %track:2% - %title%"), settings).Plan();
    const double planCached = Since(start);

    fs::create_directories(dir / "data");
    TChangeJournal journal((dir / "data").string());
    start = std::chrono::steady_clock::now();
    const bool moved = TOrganiser::Move(entries, journal, "organise");
    const double move = Since(start);

    start = std::chrono::steady_clock::now();
    const std::vector<RUndoFile> undone = journal.Undo(journal.LastUndoable(), false);
    const double undo = Since(start);
    std::size_t failedUndo = 0;
    for (const RUndoFile& file : undone)
        failedUndo += !file.reason.empty();
    const bool same = Contents(library) == before;

    const double perFile = 1000.0 / static_cast<double>(entries.size());
    std::printf("files %zu\n", entries.size());
    std::printf("dry run (scan, tags, names): %.2f s (%.3f ms per file)\n", plan, plan * perFile);
    std::printf("dry run reading into the values cache: %.2f s; again with another pattern: %.2f "
                "s (%.3f ms per file)\n",
                planFilling, planCached, planCached * perFile);
    std::printf("moves through the journal: %.2f s (%.3f ms per file)%s\n", move, move * perFile,
                moved ? "" : ", some files NOT moved");
    std::printf("dry run + moves: %.2f s\n", plan + move);
    std::printf("undo: %.2f s (%.3f ms per file), %zu refused\n", undo, undo * perFile, failedUndo);
    std::printf("every file back byte for byte: %s\n", same ? "yes" : "NO");
    return moved && same && failedUndo == 0 ? 0 : 1;
}
