/*
 * Runs the duplicates command on a generated library that holds the same recordings in several
 * formats and qualities. It checks the JSON and text listings, the moves --keep-best makes into a
 * folder or the trash, undo of those moves, and the usage and missing-path errors. Each test
 * points XDG_DATA_HOME into its own temporary directory, so what one run stores there (decode
 * results, the change journal, the trash) is what the next run of the same test finds. Contents
 * snapshots a tree as relative path to bytes, so states before and after can be compared exactly.
 */
#include "cli_test_support.h"
#include "duplicate_library_test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {
namespace fs = std::filesystem;

// Keeps the members' order, so comparing the result also checks the ranking within the group.
std::vector<std::string> Files(const nlohmann::json& group) {
    std::vector<std::string> files;
    for (const nlohmann::json& member : group["files"])
        files.push_back(member["file"].get<std::string>());
    return files;
}

TEST(CliDuplicates, ListsTheGroupsBestFirstAndDecodesNothingTheSecondTime) {
    // A non-empty result names the tool, and the test is skipped.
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
    // One group holds the four encodings of one recording; the other holds the tagged and sparse
    // pair.
    ASSERT_EQ(groups.size(), 2u) << run.out;
    // Best first: the FLAC, then the 320 kbit/s MP3, the OGG and the low-bitrate MP3.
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
    // The first run decodes 8 files. The second, with the same data home, must list identical
    // groups while decoding none.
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
    // The edited file belongs to no group, so the text form never names it.
    EXPECT_EQ(text.out.find(library.edit.string()), std::string::npos) << text.out;
}

// Every file below root, by its path relative to root, with its bytes.
std::map<std::string, std::vector<uint8_t>> Contents(const fs::path& root) {
    // A std::map orders entries by relative path, so two snapshots are equal only when they hold
    // the same files with the same bytes. A missing root gives an empty map, so the kept and trash
    // folders can be checked whether or not they still exist.
    std::map<std::string, std::vector<uint8_t>> contents;
    if (fs::exists(root))
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.is_regular_file())
                contents[entry.path().lexically_relative(root).string()] =
                    ReadFileBytes(entry.path());
    return contents;
}

// --keep-best moves every copy but the best away, into a folder (with the folders below the
// searched path) or into the trash, as one action of the change journal that undo takes back
// byte for byte.
TEST(CliDuplicates, KeepBestMovesTheOthersAwayAndUndoPutsThemBack) {
    if (const std::string missing = MissingDuplicateLibraryTool(); !missing.empty())
        GTEST_SKIP() << missing << " is not installed";
    TTempDir dir;
    fs::create_directories(dir / "work");
    RDuplicateLibrary library;
    ASSERT_TRUE(MakeDuplicateLibrary(dir / "work", dir / "library", library));
    const std::string environment = "XDG_DATA_HOME=" + ShellQuote((dir / "data").string());
    const std::string libraryArg = ShellQuote((dir / "library").string());
    const auto before = Contents(dir / "library");
    // Everything but the best of each group, which are the FLAC and the tagged file.
    const std::vector<fs::path> others = {library.mp3High, library.ogg, library.mp3Low,
                                          library.sparse};

    const TCliRun toFolder = RunCli("duplicates --json --keep-best --to " +
                                        ShellQuote((dir / "kept").string()) + " " + libraryArg,
                                    environment);
    ASSERT_EQ(toFolder.status, 0) << toFolder.err;
    std::map<std::string, std::string> movedTo;
    // Only moved members carry moved_to; this maps each original path to its target.
    for (const nlohmann::json& group : JsonLines(toFolder.out))
        for (const nlohmann::json& member : group["files"])
            if (member.contains("moved_to"))
                movedTo[member["file"]] = member["moved_to"];
    ASSERT_EQ(movedTo.size(), others.size()) << toFolder.out;
    for (const fs::path& other : others) {
        // The target keeps the file's path below the searched library, placed under the --to
        // folder.
        const fs::path target = dir / "kept" / other.lexically_relative(dir / "library");
        EXPECT_EQ(movedTo[other.string()], target.string());
        EXPECT_FALSE(fs::exists(other));
        EXPECT_EQ(ReadFileBytes(target), before.at(other.lexically_relative(dir / "library")));
    }
    EXPECT_TRUE(fs::exists(library.flac));
    EXPECT_TRUE(fs::exists(library.tagged));
    const TCliRun undo = RunCli("undo", environment);
    ASSERT_EQ(undo.status, 0) << undo.err;
    // Undo restores every file of the library byte for byte and leaves nothing in the kept folder.
    EXPECT_EQ(Contents(dir / "library"), before);
    EXPECT_TRUE(Contents(dir / "kept").empty());

    const TCliRun toTrash = RunCli("duplicates --keep-best --trash " + libraryArg, environment);
    ASSERT_EQ(toTrash.status, 0) << toTrash.err;
    // The trash under the data home holds the moved files in files and one entry per file in info,
    // the trash layout used on freedesktop systems.
    EXPECT_EQ(Contents(dir / "data" / "Trash" / "files").size(), others.size());
    EXPECT_EQ(Contents(dir / "data" / "Trash" / "info").size(), others.size());
    EXPECT_NE(toTrash.out.find("      -> " + (dir / "data" / "Trash" / "files").string()),
              std::string::npos)
        << toTrash.out;
    ASSERT_EQ(RunCli("undo", environment).status, 0);
    EXPECT_EQ(Contents(dir / "library"), before);
    EXPECT_TRUE(Contents(dir / "data" / "Trash").empty());

    // Each of these is refused with status 2: --keep-best without a destination, --trash or --to
    // without --keep-best, and both destinations at once.
    for (const char* usage : {"--keep-best", "--trash", "--keep-best --trash --to x", "--to"})
        EXPECT_EQ(RunCli(std::string("duplicates ") + usage + " " + libraryArg, environment).status,
                  2)
            << usage;
}

TEST(CliDuplicates, RefusesMissingPaths) {
    TTempDir dir;
    const std::string environment = "XDG_DATA_HOME=" + ShellQuote((dir / "data").string());
    // Usage errors exit with 2, while a path that does not exist is a failure of the run and exits
    // with 1.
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
