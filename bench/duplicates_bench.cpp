// The search for copies over a library whose fingerprints are stored, run by hand (not part of the
// test run):
//
//   build/bench/duplicates_bench [--files 2000] [--distinct 250] [--seconds 120]
//
// Makes `distinct` music-like pieces of `seconds` with sox and fingerprints them, then a library
// of `files` small files whose identities the fingerprint store holds with those fingerprints
// (file i sounds as piece i mod distinct, so each piece has several copies) and header summaries
// of varying bit rates. Then opens the store as a program start does and searches the library
// twice. Prints for each search the time of every step, the groups found and the decoder's
// invocations (which must stay 0).
#include "bench_options.h"

#include "afpdecode_unit.h"
#include "afpstore_unit.h"
#include "duplicates_unit.h"
#include "music_test_support.h"
#include "tag_advanced_datahandler_unit.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {
namespace fs = std::filesystem;

struct TOptions {
    int files = 2000;
    int distinct = 250;
    int seconds = 120;
};

bool ParseOptions(int argc, char** argv, TOptions& options) {
    if (!ReadBenchOptions(argc, argv,
                          {{"--files", &options.files},
                           {"--distinct", &options.distinct},
                           {"--seconds", &options.seconds}}))
        return false;
    return options.files > 1 && options.distinct > 0 && options.seconds >= 30;
}

double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Search(const char* label, const std::vector<std::string>& files, TAFPStore& store) {
    TAFPDecoder decoder;
    TDuplicateSearch search;
    const std::uint64_t decodes = TAFPDecoder::Invocations();
    const auto start = std::chrono::steady_clock::now();
    double stepStart[3] = {0, 0, 0};
    const RDuplicateResult result = search.Find(
        files, decoder, &store, [&](TDuplicateStep step, std::int64_t done, std::int64_t) {
            if (done == 0)
                stepStart[static_cast<int>(step)] = Since(start);
        });
    const double total = Since(start);
    std::size_t members = 0;
    for (const RDuplicateGroup& group : result.groups)
        members += group.members.size();
    std::printf("%s: %.3f s (fingerprints %.3f s, comparing %.3f s, ranking %.3f s), %zu groups "
                "with %zu files, decoder invocations %llu, failures %zu\n",
                label, total, stepStart[1], stepStart[2] - stepStart[1], total - stepStart[2],
                result.groups.size(), members,
                static_cast<unsigned long long>(TAFPDecoder::Invocations() - decodes),
                result.failures.size());
}

} // namespace

int main(int argc, char** argv) {
    TOptions options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: duplicates_bench [--files N] [--distinct N] [--seconds N]\n");
        return 2;
    }
    TTempDir dir;
    fs::create_directories(dir / "work");
    fs::create_directories(dir / "library");

    // The pieces' fingerprints.
    auto start = std::chrono::steady_clock::now();
    std::vector<RAFP> pieces;
    TAFPDecoder decoder;
    for (int piece = 0; piece < options.distinct; ++piece) {
        const fs::path wav = dir / "work" / "piece.wav";
        RAFP afp;
        if (!MakeMusicWav(piece, options.seconds, 12, dir / "work", wav) ||
            !decoder.AFPDecode(wav.string(), afp)) {
            std::fprintf(stderr, "piece %d could not be made: %s\n", piece,
                         decoder.LastError().c_str());
            return 1;
        }
        pieces.push_back(std::move(afp));
    }
    std::printf("%d pieces of %d s made and fingerprinted in %.1f s\n", options.distinct,
                options.seconds, Since(start));

    // The library and its stored fingerprints.
    std::vector<std::string> files;
    {
        TAFPStore store;
        std::string error;
        if (!store.Open((dir / "data").string(), error)) {
            std::fprintf(stderr, "store: %s\n", error.c_str());
            return 1;
        }
        static constexpr int kBitrates[] = {128, 192, 256, 320};
        for (int i = 0; i < options.files; ++i) {
            const fs::path file = dir / "library" / ("Interpret " + std::to_string(i % 97)) /
                                  ("Titel " + std::to_string(i) + ".mp3");
            fs::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary) << std::string(4096 + i, 'x');
            const std::optional<RFileIdentity> identity = FIO_fileidentity(file.string());
            RMediaSummary header;
            header.format = HIF_MPEG;
            header.seconds = options.seconds;
            header.bitrate = kBitrates[i % 4];
            header.sampleRate = 44100;
            header.channels = 2;
            header.details = "MPEG 1 Layer 3, Joint stereo";
            if (!identity ||
                !store.Put(file.string(), *identity,
                           pieces[static_cast<std::size_t>(i % options.distinct)], header)) {
                std::fprintf(stderr, "%s could not be stored\n", file.c_str());
                return 1;
            }
        }
    }

    start = std::chrono::steady_clock::now();
    const std::vector<std::string> collected =
        TDuplicateSearch::CollectFiles({(dir / "library").string()}, true);
    std::printf("%zu files collected by the directory scanner in %.3f s\n", collected.size(),
                Since(start));
    start = std::chrono::steady_clock::now();
    TAFPStore store;
    std::string error;
    if (!store.Open((dir / "data").string(), error)) {
        std::fprintf(stderr, "store: %s\n", error.c_str());
        return 1;
    }
    std::printf("store of %zu entries opened in %.3f s\n", store.Count(), Since(start));
    Search("first search", collected, store);
    Search("second search", collected, store);
    return 0;
}
