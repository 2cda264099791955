// The search for copies of one recording: a library made by real encoders, grouped and ranked, and
// the store that spares a second search every decode.
#include "afpdecode_unit.h"
#include "afpstore_unit.h"
#include "duplicate_library_test_support.h"
#include "duplicates_unit.h"
#include "tag_advanced_datahandler_unit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {
namespace fs = std::filesystem;

std::vector<std::string> Files(const RDuplicateGroup& group) {
    std::vector<std::string> files;
    for (const RDuplicateMember& member : group.members)
        files.push_back(member.file);
    return files;
}

TEST(DuplicateSearch, FindsTheCopiesOfARealLibraryRanksThemAndDecodesNothingTheSecondTime) {
    if (const std::string missing = MissingDuplicateLibraryTool(); !missing.empty())
        GTEST_SKIP() << missing << " is not installed";
    TTempDir dir;
    fs::create_directories(dir / "work");
    RDuplicateLibrary library;
    ASSERT_TRUE(MakeDuplicateLibrary(dir / "work", dir / "library", library));
    // The fully tagged copy is the newer one: its tags, not its age, put it first.
    fs::last_write_time(library.sparse, fs::file_time_type::clock::now() - std::chrono::hours(48));

    TAFPStore store;
    std::string error;
    ASSERT_TRUE(store.Open((dir / "store").string(), error)) << error;
    const std::vector<std::string> files =
        TDuplicateSearch::CollectFiles({(dir / "library").string()}, true);
    ASSERT_EQ(files.size(), 8u);

    TAFPDecoder decoder;
    TDuplicateSearch search;
    std::int64_t progressCalls = 0;
    const RDuplicateResult first = search.Find(
        files, decoder, &store, [&](TDuplicateStep, std::int64_t done, std::int64_t total) {
            EXPECT_LE(done, total);
            ++progressCalls;
        });
    EXPECT_GT(progressCalls, 8);
    EXPECT_TRUE(first.failures.empty()) << first.failures.front().reason;
    EXPECT_EQ(first.decoded, 8);
    ASSERT_EQ(first.groups.size(), 2u);

    // Sorted by their best member's name: the first piece's FLAC, then the second piece.
    const RDuplicateGroup& recording = first.groups[0];
    EXPECT_EQ(Files(recording),
              (std::vector<std::string>{library.flac.string(), library.mp3High.string(),
                                        library.ogg.string(), library.mp3Low.string()}));
    const std::vector<RDuplicateMember>& m = recording.members;
    EXPECT_TRUE(m[0].lossless);
    EXPECT_EQ(m[0].reasons, (std::vector<std::string>{"FLAC, 16 bit", "Tags: 0 von 6"}));
    EXPECT_EQ(m[1].reasons, (std::vector<std::string>{"MP3 320 kbit/s", "Tags: 0 von 6"}));
    // Ogg has no header reader: its bit rate is its average, near what oggenc was asked for.
    EXPECT_TRUE(m[2].bitrateEstimated);
    EXPECT_GT(m[2].bitrate, 128);
    EXPECT_LT(m[2].bitrate, 320);
    EXPECT_EQ(m[2].format, "Ogg");
    EXPECT_EQ(m[3].reasons[0], "MP3 128 kbit/s");
    EXPECT_EQ(m[0].match, 100);
    for (const RDuplicateMember& member : m) {
        EXPECT_GE(member.match, 85) << member.file;
        EXPECT_NEAR(member.seconds, 43.0, 1.0) << member.file;
    }

    const RDuplicateGroup& second = first.groups[1];
    EXPECT_EQ(Files(second),
              (std::vector<std::string>{library.tagged.string(), library.sparse.string()}));
    EXPECT_EQ(second.members[0].reasons,
              (std::vector<std::string>{"MP3 192 kbit/s", "Tags: 6 von 6, Cover"}));
    EXPECT_EQ(second.members[1].reasons,
              (std::vector<std::string>{"MP3 192 kbit/s", "Tags: 2 von 6"}));

    // The single piece and the edit are in no group.
    for (const RDuplicateGroup& group : first.groups)
        for (const RDuplicateMember& member : group.members) {
            EXPECT_NE(member.file, library.single.string());
            EXPECT_NE(member.file, library.edit.string());
        }

    // Over the unchanged library, in a new search with a new decoder: the store's fingerprints.
    const std::uint64_t decodesBefore = TAFPDecoder::Invocations();
    TAFPDecoder secondDecoder;
    const RDuplicateResult again = TDuplicateSearch().Find(files, secondDecoder, &store);
    EXPECT_EQ(TAFPDecoder::Invocations(), decodesBefore);
    EXPECT_EQ(again.decoded, 0);
    ASSERT_EQ(again.groups.size(), 2u);
    EXPECT_EQ(Files(again.groups[0]), Files(recording));
    EXPECT_EQ(Files(again.groups[1]), Files(second));
}

// A chain of edits: each matches the next longer one, the shortest not the longest. The set is
// cut where a file is more than 10 % longer than the shortest of its part.
TEST(DuplicateSearch, SplitsAChainOfMatchesByLength) {
    if (!HaveProgram("sox"))
        GTEST_SKIP() << "sox is not installed";
    TTempDir dir;
    const fs::path wav = dir / "piece.wav";
    ASSERT_TRUE(MakeMusicWav(21, 180, 16, dir.path(), wav));
    TAFPDecoder decoder;
    RAFP full;
    ASSERT_TRUE(decoder.AFPDecode(wav.string(), full)) << decoder.LastError();

    // Stored as the fingerprints of files: what a decode of the cut recordings gives, the
    // beginning of the whole one's.
    TAFPStore store;
    std::string error;
    ASSERT_TRUE(store.Open((dir / "store").string(), error)) << error;
    std::vector<std::string> files;
    for (const double share : {1.0, 0.94, 0.88, 0.83}) {
        const fs::path file = dir / ("edit " + std::to_string(std::lround(share * 100)) + ".mp3");
        WriteFileText(file, "not decoded");
        RAFP cut = full;
        const auto values = static_cast<std::size_t>(double(full.p1.size()) * share);
        cut.p1.resize(values);
        cut.p2.resize(values);
        RMediaSummary header;
        header.format = HIF_MPEG;
        header.seconds = 180.0 * share;
        header.bitrate = 192;
        const std::optional<RFileIdentity> identity = FIO_fileidentity(file.string());
        ASSERT_TRUE(identity && store.Put(file.string(), *identity, cut, header));
        files.push_back(file.string());
    }
    const RDuplicateResult result = TDuplicateSearch().Find(files, decoder, &store);
    EXPECT_EQ(result.decoded, 0);
    // 83 % and 88 % together (88 is within 10 % of 83), then 94 % and 100 %.
    ASSERT_EQ(result.groups.size(), 2u);
    std::vector<std::vector<std::string>> groups;
    for (const RDuplicateGroup& group : result.groups) {
        std::vector<std::string> names = Files(group);
        std::sort(names.begin(), names.end());
        groups.push_back(names);
    }
    std::sort(groups.begin(), groups.end());
    EXPECT_EQ(groups,
              (std::vector<std::vector<std::string>>{{files[0], files[1]}, {files[3], files[2]}}));
}

// The ranking keys one after the other: each pair differs in one key, the better one second in
// the input, and every key before it equal.
TEST(DuplicateSearch, RanksLosslessThenBitRateThenTagsThenAge) {
    const auto member = [](const char* file, bool lossless, int bitrate, int tags, int modified) {
        RDuplicateMember m;
        m.file = file;
        m.format = lossless ? "FLAC" : "MP3";
        m.lossless = lossless;
        m.bitrate = bitrate;
        m.tags = tags;
        m.modified = modified;
        return m;
    };
    const struct {
        const char* key;
        RDuplicateMember worse, better;
    } cases[] = {
        {"lossless", member("b", false, 320, 6, 1), member("a", true, 200, 0, 9)},
        {"bit rate", member("b", false, 128, 6, 1), member("a", false, 192, 0, 9)},
        {"tags", member("b", true, 900, 4, 1), member("a", true, 900, 5, 9)},
        {"age", member("a", false, 256, 3, 9), member("b", false, 256, 3, 1)},
    };
    for (const auto& c : cases) {
        std::vector<RDuplicateMember> members = {c.worse, c.better};
        TDuplicateSearch::Rank(members);
        EXPECT_EQ(members[0].file, c.better.file) << c.key;
    }
}

TEST(DuplicateSearch, TellsLosslessWavFromCodecsInWav) {
    const auto wav = [](const char* details) {
        RMediaSummary header;
        header.format = HIF_WAV;
        header.details = details;
        return header;
    };
    EXPECT_TRUE(TDuplicateSearch::IsLossless("WAV", wav("WAV format 1")));
    EXPECT_TRUE(TDuplicateSearch::IsLossless("WAV", wav("WAV format 3")));
    EXPECT_FALSE(TDuplicateSearch::IsLossless("WAV", wav("WAV format 85"))); // MPEG audio in WAV
    EXPECT_FALSE(TDuplicateSearch::IsLossless("WAV", wav("WAV format 17"))); // IMA ADPCM
    EXPECT_FALSE(TDuplicateSearch::IsLossless("MP3", RMediaSummary{}));
}

} // namespace
