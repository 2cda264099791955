// A cache limited below the community: the client keeps the titles most asked for and looks the
// rest up at the real service, and finds the same titles in a real-music library as a client with
// the whole cache; with no cache at all its cache directory stays empty.
#include "afpcachebin_unit.h"
#include "cli_test_support.h"
#include "music_test_support.h"
#include "service_process.h"
#include "webapi_unit.h"

#include <gtest/gtest.h>

#include <charconv>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kPieces = 6;
// The pieces the community asks for most: a limit that holds two titles keeps these.
const std::set<int> kPopular = {4, 5};

class CliCacheLimit : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"sox", "lame"})
            if (!HaveProgram(tool))
                GTEST_SKIP() << tool << " is not installed";
        // One title per demand file, and today's demand published at once, so that a small
        // community shows what a large one does.
        ASSERT_TRUE(service.Start(dir / "service", {"--demand-file-titles", "1", "--demand-today"}))
            << service.Error();
    }
    void TearDown() override { TWebAPI::ResetSettings(); }

    fs::path Home(const std::string& name) const { return dir / "homes" / name; }
    fs::path CacheDir(const std::string& home) const {
        return Home(home) / "Verocantine" / "Cache";
    }
    TCliRun Identify(const std::string& home, const std::string& args) {
        return RunCli("identify --json --service " + ShellQuote(service.BaseURL()) + " " + args,
                      "XDG_DATA_HOME=" + ShellQuote(Home(home).string()));
    }
    // What a run found: the community's title of each file, and how.
    struct TFound {
        std::map<std::string, std::string> title;
        std::map<std::string, std::string> how;
    };
    static TFound Found(const TCliRun& run) {
        TFound found;
        for (const nlohmann::json& line : JsonLines(run.out)) {
            found.title[line["file"]] = line["remote"]["Title"];
            found.how[line["file"]] = line["matched_by"];
        }
        return found;
    }
    static std::set<std::string> FileNames(const fs::path& directory) {
        std::set<std::string> names;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(directory, error))
            names.insert(entry.path().filename().string());
        return names;
    }

    TTempDir dir;
    TServiceProcess service;
};

TEST_F(CliCacheLimit, LimitedAndEmptyCachesFindWhatTheWholeCacheFinds) {
    const fs::path work = dir / "work", originals = dir / "originals", library = dir / "library",
                   popular = dir / "popular";
    for (const fs::path& folder : {work, originals, library, popular})
        fs::create_directories(folder);
    std::map<std::string, std::string> titleOf;
    std::map<std::string, int> pieceOf;
    for (int piece = 0; piece < kPieces; ++piece) {
        const std::string name = "piece" + std::to_string(piece);
        const fs::path wav = work / (name + ".wav");
        ASSERT_TRUE(MakeMusicWav(piece, 40, 10, work, wav));
        const fs::path original = originals / (name + ".mp3");
        const fs::path copy = library / (name + ".mp3");
        ASSERT_TRUE(Lame(wav, 192, original));
        ASSERT_TRUE(Lame(wav, 128, copy));
        const std::string title = "Stück " + std::to_string(piece + 1);
        ASSERT_EQ(RunCli("tags " + ShellQuote(original.string()) +
                         " --set Title=" + ShellQuote(title) + " --set Artist=Quelle")
                      .status,
                  0);
        titleOf[copy.string()] = title;
        pieceOf[copy.string()] = piece;
        if (kPopular.contains(piece))
            fs::copy_file(copy, popular / (name + ".mp3"));
        fs::remove(wav);
    }
    const TCliRun contributed = Identify("contributor", ShellQuote(originals.string()));
    ASSERT_EQ(contributed.status, 0) << contributed.err;

    // The whole cache (a fresh installation's limit holds it): every copy is found locally.
    const TCliRun whole = Identify("whole", ShellQuote(library.string()));
    ASSERT_EQ(whole.status, 0) << whole.err;
    const TFound wholeFound = Found(whole);
    ASSERT_EQ(wholeFound.title, titleOf) << whole.err;
    EXPECT_EQ(whole.err.find("Titeln lokal"), std::string::npos) << whole.err;
    // Other members ask for the popular pieces again.
    const TCliRun fans = Identify("fans", ShellQuote(popular.string()));
    ASSERT_EQ(fans.status, 0) << fans.err;

    // The list: the files in creation order, then one file per title, most asked for first.
    ASSERT_TRUE(TWebAPI::SetBaseURL(service.BaseURL()));
    TWebAPI api;
    TWebAPI_CacheFiles files, demand;
    ASSERT_TRUE(api.getCacheInf(files, &demand)) << api.ErrorMessage();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].titles, kPieces);
    ASSERT_EQ(demand.size(), static_cast<std::size_t>(kPieces));
    // A limit that holds the first two demand files and half the third.
    const int64_t bytes =
        CacheFileSize(demand, 0) + CacheFileSize(demand, 1) + CacheFileSize(demand, 2) / 2;
    char limit[32];
    const auto written =
        std::to_chars(limit, limit + sizeof limit, static_cast<double>(bytes) / (1024 * 1024),
                      std::chars_format::fixed, 9);
    const std::string megabytes(limit, written.ptr);

    struct TCase {
        const char* name;
        std::string limit;
        bool startWithWholeCache; // the limit applies to a directory that holds everything
        std::string notice;
        std::set<int> local; // the pieces found in the local cache
    };
    const TCase cases[] = {
        {"partial", megabytes, true, "2 von 6 Titeln lokal, der Rest wird beim Service gesucht",
         kPopular},
        {"none", "0", false, "0 von 6 Titeln lokal, der Rest wird beim Service gesucht", {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.startWithWholeCache) {
            fs::create_directories(CacheDir(c.name));
            fs::copy(CacheDir("whole"), CacheDir(c.name));
            ASSERT_FALSE(FileNames(CacheDir(c.name)).empty());
        }
        const TCliRun run =
            Identify(c.name, "--max-cache-mb " + c.limit + " " + ShellQuote(library.string()));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find(c.notice), std::string::npos) << run.err;
        const TFound found = Found(run);
        EXPECT_EQ(found.title, wholeFound.title) << run.err;
        for (const auto& [file, how] : found.how)
            EXPECT_EQ(how, c.local.contains(pieceOf[file]) ? "own" : "lookup") << file;
        // Exactly the demand files that fit; everything beyond the limit is gone.
        std::set<std::string> expected;
        for (std::size_t i = 0; i < c.local.size(); ++i)
            expected.insert(fs::path(demand[i].name).filename().string());
        EXPECT_EQ(FileNames(CacheDir(c.name)), expected);
    }
}

// A title contributed before the second fingerprint existed (an older client sent ours alone) is
// found by a client without any cache through our fingerprint, and then goes on as a local match
// does; a piece never contributed is not taken for it.
TEST_F(CliCacheLimit, WithoutACacheOurFingerprintFindsTitlesWithoutASecondOne) {
    const fs::path work = dir / "work", library = dir / "library";
    fs::create_directories(work);
    fs::create_directories(library);
    std::vector<std::string> copies;
    for (int piece = 0; piece < 2; ++piece) {
        const fs::path wav = work / ("piece" + std::to_string(piece) + ".wav");
        ASSERT_TRUE(MakeMusicWav(piece, 40, 10, work, wav));
        const fs::path original = work / ("piece" + std::to_string(piece) + ".mp3");
        const fs::path copy = library / ("piece" + std::to_string(piece) + ".mp3");
        ASSERT_TRUE(Lame(wav, 192, original));
        ASSERT_TRUE(Lame(wav, 128, copy));
        copies.push_back(copy.string());
        if (piece > 0)
            continue;
        const TCliRun printed = RunCli("fingerprint --json " + ShellQuote(original.string()));
        ASSERT_EQ(printed.status, 0) << printed.err;
        const nlohmann::json line = JsonLines(printed.out).at(0);
        RAFP afp;
        afp.typ = u'A';
        afp.p1 = line["p1"].get<RAFPValArray>();
        afp.p2 = line["p2"].get<RAFPValArray>();
        afp.loaded = true;
        ASSERT_TRUE(TWebAPI::SetBaseURL(service.BaseURL()));
        TWebAPI api;
        TWebAPI_Add add;
        TAfpCacheBin::afptoafpcacheentry(kAfpRevisionWritten, afp, add.AFPpart);
        add.Tag.Title = "Alter Titel";
        add.Tag.Artist = "Quelle";
        ASSERT_TRUE(api.getAFPTag_Add(add)) << api.ErrorMessage();
    }

    const TCliRun run = Identify("empty", "--max-cache-mb 0 " + ShellQuote(library.string()));
    ASSERT_EQ(run.status, 0) << run.err;
    TFound found = Found(run);
    EXPECT_EQ(found.title[copies[0]], "Alter Titel") << run.out << run.err;
    EXPECT_EQ(found.how[copies[0]], "lookup-own") << run.out;
    EXPECT_NE(found.title[copies[1]], "Alter Titel") << run.out;
    EXPECT_NE(found.how[copies[1]], "lookup-own") << run.out;
    EXPECT_TRUE(FileNames(CacheDir("empty")).empty());
}

TEST(CliCacheLimitOption, RefusesWhatIsNoSize) {
    for (const char* value : {"-1", "abc", "1e99", "5MB", ""}) {
        const TCliRun run =
            RunCli(std::string("identify --max-cache-mb ") + ShellQuote(value) + " /nonexistent");
        EXPECT_EQ(run.status, 2) << value;
        EXPECT_NE(run.firstErrorLine().find("--max-cache-mb"), std::string::npos) << run.err;
    }
}

} // namespace
