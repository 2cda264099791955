// Reading both tags of MP3 files as each worker of the identification run does: the ID3v1 tag
// (TSimpleTag) and the extended tag (TAdvancedTag without binary objects), over 10,000 files,
// warm cache, one thread. Goal: at least 20,000 files per second.
//
// The files carry a typical ID3v2.3 tag (ten text frames, the private rating frame, POPM, 1 KB of
// padding), with or without a cover picture of the size in the benchmark's argument, audio-like
// bytes and an ID3v1 tag. They lie in $VEROCANTINE_BENCH_DIR, else $TMPDIR, else /tmp.

#include "id3v2_frames_unit.h"
#include "tag_advanced_unit.h"
#include "tag_simple_unit.h"
#include "tag_toolbox_unit.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kFileCount = 10'000;
constexpr std::size_t kAudioSize = 4096;
constexpr std::size_t kExtraPadding = 1024;

Bytes MakeTag(int index, std::size_t coverSize) {
    Bytes buffer(coverSize + 64 * 1024);
    TID3v2TagBuilder builder(buffer);
    const std::string number = std::to_string(index);
    builder.AddFrame("TIT2", EncodeID3v2TextFrame("Titel Nummer " + number, true));
    builder.AddFrame("TPE1", EncodeID3v2TextFrame("Die Ärzte", true));
    builder.AddFrame("TALB", EncodeID3v2TextFrame("Album " + std::to_string(index / 12), true));
    builder.AddFrame("TYER", EncodeID3v2TextFrame("1999", true));
    builder.AddFrame("TCON", EncodeID3v2TextFrame("(17)", false));
    builder.AddFrame("TRCK", EncodeID3v2TextFrame(std::to_string(index % 12 + 1) + "/12", true));
    builder.AddFrame("TCOM", EncodeID3v2TextFrame("Komponist", true));
    builder.AddFrame("TENC", EncodeID3v2TextFrame("LAME 3.100", true));
    builder.AddFrame("TBPM", EncodeID3v2TextFrame("120", true));
    builder.AddFrame("COMM", EncodeID3v2CommentFrame("Ein Kommentar", "deu", true));
    builder.AddFrame("PRIV", EncodeID3v2PrivateFrame(index % 6, "Party/Auto"));
    builder.AddFrame("POPM", EncodeID3v2PopularimeterFrame(index % 6));
    if (coverSize > 0) {
        Bytes picture(coverSize, 0x5A);
        picture[0] = 0xFF;
        picture[1] = 0xD8;
        builder.AddFrame("APIC", EncodeID3v2PictureFrame("image/jpeg", 3, "", picture, false));
    }
    buffer.resize(builder.Finish());
    // More padding, as most writers leave room for later edits.
    buffer.resize(buffer.size() + kExtraPadding, 0);
    const auto size = SyncsafeToBytes(static_cast<std::uint32_t>(buffer.size() - 10));
    std::copy(size.begin(), size.end(), buffer.begin() + 6);
    return buffer;
}

class TBenchFiles {
public:
    explicit TBenchFiles(std::size_t coverSize) {
        const char* base = std::getenv("VEROCANTINE_BENCH_DIR");
        if (base == nullptr || *base == '\0') {
            base = std::getenv("TMPDIR");
        }
        if (base == nullptr || *base == '\0') {
            base = "/tmp";
        }
        directory =
            std::filesystem::path(base) / ("verocantine-id3v2-bench-" + std::to_string(::getpid()) +
                                           "-" + std::to_string(coverSize));
        std::filesystem::create_directories(directory);
        Bytes audio(kAudioSize);
        std::uint32_t state = 12345;
        for (std::uint8_t& byte : audio) {
            state = state * 1664525u + 1013904223u;
            byte = static_cast<std::uint8_t>(state >> 24);
        }
        for (int index = 0; index < kFileCount; ++index) {
            Bytes file = MakeTag(index, coverSize);
            file.insert(file.end(), audio.begin(), audio.end());
            const TID3v1Block v1 =
                EncodeID3v1Block({.Track = "1", .Title = "Titel", .Year = "1999"});
            file.insert(file.end(), v1.begin(), v1.end());
            const std::string path =
                (directory / ("file" + std::to_string(index) + ".mp3")).string();
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(file.data()), std::ssize(file));
            paths.push_back(path);
        }
    }
    ~TBenchFiles() {
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }
    TBenchFiles(const TBenchFiles&) = delete;
    TBenchFiles& operator=(const TBenchFiles&) = delete;

    std::vector<std::string> paths;

private:
    std::filesystem::path directory;
};

const TBenchFiles& Files(std::size_t coverSize) {
    static std::map<std::size_t, std::unique_ptr<TBenchFiles>> files;
    auto& entry = files[coverSize];
    if (!entry) {
        entry = std::make_unique<TBenchFiles>(coverSize);
    }
    return *entry;
}

// Both tags of one file per iteration, cycling through the 10,000 files.
void BM_ReadBothTags(benchmark::State& state) {
    const TBenchFiles& files = Files(static_cast<std::size_t>(state.range(0)));
    TSimpleTag simple;
    TAdvancedTag advanced;
    for (const std::string& path : files.paths) { // warm the cache
        simple.loadfromfile(path);
        advanced.loadfromfile(path, false);
    }
    std::size_t index = 0;
    for (auto _ : state) {
        const std::string& path = files.paths[index];
        if (!simple.loadfromfile(path) || !advanced.loadfromfile(path, false) ||
            advanced.Title().empty() || advanced.Genre() != "Rock") {
            state.SkipWithError("a file was not read");
            break;
        }
        index = (index + 1) % files.paths.size();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("items/s = files/s");
}
BENCHMARK(BM_ReadBothTags)->Arg(0)->Arg(30'000)->MinTime(2.0)->UseRealTime();

// The extended tag alone, for the share of the ID3v2 reader.
void BM_ReadID3v2Only(benchmark::State& state) {
    const TBenchFiles& files = Files(static_cast<std::size_t>(state.range(0)));
    TAdvancedTag advanced;
    std::size_t index = 0;
    for (auto _ : state) {
        if (!advanced.loadfromfile(files.paths[index], false)) {
            state.SkipWithError("a file was not read");
            break;
        }
        index = (index + 1) % files.paths.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadID3v2Only)->Arg(0)->Arg(30'000)->MinTime(2.0)->UseRealTime();

} // namespace
