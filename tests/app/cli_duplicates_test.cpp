#include "cli_test_support.h"
#include "duplicate_library_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
namespace fs = std::filesystem;

std::vector<std::string> Files(const nlohmann::json& group) {
    std::vector<std::string> files;
    for (const nlohmann::json& member : group["files"])
        files.push_back(member["file"].get<std::string>());
    return files;
}

TEST(CliDuplicates, ListsTheGroupsBestFirstAndDecodesNothingTheSecondTime) {
    if (const std::string missing = MissingDuplicateLibraryTool(); !missing.empty())
        GTEST_SKIP() << missing << " is not installed";
    TTempDir dir;
    fs::create_directories(dir / "work");
    RDuplicateLibrary library;
    ASSERT_TRUE(MakeDuplicateLibrary(dir / "work", dir / "library", library));
    const std::string environment = "XDG_DATA_HOME=" + ShellQuote((dir / "data").string());
    const std::string args = "duplicates --json " + ShellQuote((dir / "library").string());

    const TCliRun run = RunCli(args, environment);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<nlohmann::json> groups = JsonLines(run.out);
    ASSERT_EQ(groups.size(), 2u) << run.out;
    EXPECT_EQ(Files(groups[0]),
              (std::vector<std::string>{library.flac.string(), library.mp3High.string(),
                                        library.ogg.string(), library.mp3Low.string()}));
    const nlohmann::json& best = groups[0]["files"][0];
    EXPECT_EQ(best["format"], "FLAC");
    EXPECT_GT(best["bitrate"].get<int>(), 320);
    EXPECT_NEAR(best["length"].get<double>(), 43.0, 1.0);
    EXPECT_EQ(best["match"], 100);
    EXPECT_EQ(best["reasons"], (nlohmann::json{"FLAC, 16 bit", "Tags: 0 von 6"}));
    EXPECT_EQ(groups[0]["files"][1]["bitrate"], 320);
    EXPECT_EQ(Files(groups[1]),
              (std::vector<std::string>{library.tagged.string(), library.sparse.string()}));
    EXPECT_NE(run.err.find("decodiert: 8"), std::string::npos) << run.err;

    const TCliRun again = RunCli(args, environment);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(JsonLines(again.out), groups);
    EXPECT_NE(again.err.find("decodiert: 0"), std::string::npos) << again.err;

    // The text form lists the same files, the best marked.
    const TCliRun text =
        RunCli("duplicates " + ShellQuote((dir / "library").string()), environment);
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("  * " + library.flac.string() + "\n"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find(library.edit.string()), std::string::npos) << text.out;
}

TEST(CliDuplicates, RefusesMissingPaths) {
    TTempDir dir;
    const std::string environment = "XDG_DATA_HOME=" + ShellQuote((dir / "data").string());
    EXPECT_EQ(RunCli("duplicates", environment).status, 2);
    EXPECT_EQ(RunCli("duplicates --no-such-option " + ShellQuote(dir.path().string()), environment)
                  .status,
              2);
    const TCliRun missing =
        RunCli("duplicates " + ShellQuote((dir / "nowhere").string()), environment);
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("no such file or directory"), std::string::npos) << missing.err;
}

} // namespace
