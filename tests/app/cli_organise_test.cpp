// Organising a library by its tags as a user does it: files from real encoders tagged by
// mutagen, a cover beside them, a dry run first, then the moves, then undo; names taken get a
// number, tag values never leave the target, and a pattern that cannot be used is refused with
// its place.
#include "cli_test_support.h"
#include "music_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char* kTagScript = R"(
import sys, mutagen
path, title, artist, album, track = sys.argv[1:6]
audio = mutagen.File(path, easy=True)
if audio.tags is None:
    audio.add_tags()
audio['title'] = [title]
audio['artist'] = [artist]
audio['album'] = [album]
if track:
    audio['tracknumber'] = [track]
audio.save()
)";

class CliOrganise : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {"sox", "lame", "flac", "oggenc"})
            if (!HaveProgram(program))
                GTEST_SKIP() << program << " is not installed";
        if (!HaveMutagen())
            GTEST_SKIP() << "mutagen is not installed";
        ASSERT_TRUE(MakeMusicWav(7, 12, 8, dir.path(), wav));
    }
    TCliRun Cli(const std::string& args) {
        return RunCli(args, "XDG_DATA_HOME=" + ShellQuote((dir / "data").string()));
    }
    // A file from a real encoder, tagged as mutagen tags it.
    fs::path Make(const fs::path& relative, const std::string& title, const std::string& artist,
                  const std::string& album, const std::string& track) {
        const fs::path file = dir / "music" / relative;
        fs::create_directories(file.parent_path());
        const std::string ext = file.extension().string();
        const std::string in = ShellQuote(wav.string()), out = ShellQuote(file.string());
        const std::string encode = ext == ".mp3"    ? "lame --quiet -b 128 " + in + " " + out
                                   : ext == ".flac" ? "flac --silent -o " + out + " " + in
                                                    : "oggenc -Q -q 3 -o " + out + " " + in;
        EXPECT_EQ(RunCommand(encode + " 2>&1"), 0) << encode;
        EXPECT_EQ(RunPythonScript(kTagScript, {file.string(), title, artist, album, track}), 0);
        return file;
    }
    std::map<std::string, std::vector<uint8_t>> Tree() {
        std::map<std::string, std::vector<uint8_t>> files;
        for (const auto& entry : fs::recursive_directory_iterator(dir / "music"))
            if (entry.is_regular_file())
                files[fs::relative(entry.path(), dir / "music").string()] =
                    ReadFileBytes(entry.path());
        return files;
    }

    // Every folder below music, with its permissions.
    std::map<std::string, fs::perms> Folders() {
        std::map<std::string, fs::perms> folders;
        for (const auto& entry : fs::recursive_directory_iterator(dir / "music"))
            if (entry.is_directory())
                folders[fs::relative(entry.path(), dir / "music").string()] =
                    entry.status().permissions();
        return folders;
    }

    TTempDir dir;
    const fs::path wav = dir / "music.wav";
};

TEST_F(CliOrganise, MovesByTheTagsAndUndoPutsEveryFileBack) {
    Make("neu/track1.mp3", "Morgenlicht", "Die Wellenreiter", "Küstenlieder", "1");
    Make("neu/track2.flac", "Ebbe", "Die Wellenreiter", "Küstenlieder", "2/12");
    Make("alt/lied.flac", "Ebbe", "die wellenreiter", "küstenlieder", "2"); // the same name
    Make("alt/drei.ogg", "Drei", "Die Wellenreiter", "Küstenlieder", "3");
    Make("alt/ohne.mp3", "AC/DC: Live?", "", "", "");
    WriteFileText(dir / "music" / "neu" / "cover.jpg", "not really a picture");
    const auto before = Tree();
    const std::string pattern = ShellQuote("%artist%/%album%/[%track:2% ]%title%");
    const std::string music = ShellQuote((dir / "music").string());

    TCliRun run = Cli("organise --dry-run --pattern " + pattern + " " + music);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Tree(), before) << "a dry run moves nothing";
    const std::string root = (dir / "music").string() + "/";
    for (const std::string& line :
         {root + "neu/track1.mp3 -> " + root + "Die Wellenreiter/Küstenlieder/01 Morgenlicht.mp3",
          root + "alt/lied.flac -> " + root + "die wellenreiter/küstenlieder/02 Ebbe.flac",
          root + "alt/ohne.mp3 -> " + root + "AC_DC_ Live_.mp3"})
        EXPECT_NE(run.out.find(line + "\n"), std::string::npos) << line << "\n" << run.out;
    EXPECT_NE(run.err.find("5 Dateien: 5 würden verschoben (1 mit Nummer), 0 bereits am Platz, 0 "
                           "mit Fehler"),
              std::string::npos)
        << run.err;

    run = Cli("organise --json --pattern " + pattern + " " + music);
    ASSERT_EQ(run.status, 0) << run.err;
    std::map<std::string, nlohmann::json> moves;
    for (const nlohmann::json& line : JsonLines(run.out))
        moves[fs::relative(line["file"].get<std::string>(), dir / "music").string()] = line;
    ASSERT_EQ(moves.size(), 5u) << run.out;
    EXPECT_TRUE(moves["neu/track1.mp3"]["moved"]);
    // The two FLAC files' names differ only in case: a file system that cannot tell them apart
    // would have put one over the other.
    EXPECT_FALSE(moves["alt/lied.flac"]["numbered"]);
    EXPECT_TRUE(moves["neu/track2.flac"]["numbered"]);
    EXPECT_EQ(moves["neu/track2.flac"]["to"],
              root + "Die Wellenreiter/Küstenlieder/02 Ebbe (2).flac");
    EXPECT_EQ(moves["alt/drei.ogg"]["to"], root + "Die Wellenreiter/Küstenlieder/03 Drei.ogg");
    std::map<std::string, std::vector<uint8_t>> after = Tree();
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(after.at("Die Wellenreiter/Küstenlieder/01 Morgenlicht.mp3"),
              before.at("neu/track1.mp3"));
    EXPECT_EQ(after.count("neu/cover.jpg"), 1u) << "other files stay";

    // Organised once, the files are in place.
    run = Cli("organise --pattern " + pattern + " " + music);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("5 Dateien: 0 verschoben (0 mit Nummer), 5 bereits am Platz"),
              std::string::npos)
        << run.err;

    run = Cli("undo");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Tree(), before);
}

// A target folder of its own, and tag values that try to leave it.
TEST_F(CliOrganise, TagValuesNeverLeaveTheTarget) {
    Make("a.mp3", "../../../ausgebrochen", "..",
         "\xE2\x80\xAE"
         "evil",
         "");
    Make("b.mp3", "...", "x", "y", "");
    const fs::path sorted = dir / "sortiert";
    const TCliRun run =
        Cli("organise --json --to " + ShellQuote(sorted.string()) + " --pattern " +
            ShellQuote("%artist%/%album%/%title%") + " " + ShellQuote((dir / "music").string()));
    EXPECT_EQ(run.status, 1) << "the file without a name is not moved";
    std::map<std::string, nlohmann::json> moves;
    for (const nlohmann::json& line : JsonLines(run.out))
        moves[fs::path(line["file"].get<std::string>()).filename().string()] = line;
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves["a.mp3"]["to"], (sorted / "evil" / "_.._.._ausgebrochen.mp3").string());
    EXPECT_TRUE(fs::exists(sorted / "evil" / "_.._.._ausgebrochen.mp3"));
    EXPECT_FALSE(moves["b.mp3"]["moved"]);
    EXPECT_NE(moves["b.mp3"]["error"].get<std::string>().find("keinen Namen"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "music" / "b.mp3"));
}

TEST_F(CliOrganise, APatternThatCannotBeUsedIsRefusedWithItsPlace) {
    Make("a.mp3", "Titel", "Band", "Album", "1");
    const auto before = Tree();
    const struct {
        const char* pattern;
        const char* says;
    } cases[] = {
        {"%artist%/%titel%", "Unbekanntes Feld „titel“ an Position 10"},
        {"%artist%/[%track% %title%", "Die Klammer „[“ an Position 10 ist nicht geschlossen"},
        {"%artist%/../%title%", "„..“ im Muster an Position 10"},
        {"/tmp/%title%", "beginnt mit „/“"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        const TCliRun run = Cli("organise --pattern " + ShellQuote(c.pattern) + " " +
                                ShellQuote((dir / "music").string()));
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.firstErrorLine().find(c.says), std::string::npos) << run.err;
    }
    EXPECT_EQ(Tree(), before);
}

// Names that differ only in case, accented capitals too, are one name on FAT, exFAT and NTFS.
TEST_F(CliOrganise, NamesThatDifferOnlyInCaseGetANumber) {
    Make("a.mp3", "Schrei nach Liebe", "Die Ärzte", "", "");
    Make("b.mp3", "SCHREI NACH LIEBE", "DIE ÄRZTE", "", "");
    Make("c.mp3", "Ωδή", "Σωκράτης", "", "");
    Make("d.mp3", "ωδή", "σωκράτης", "", "");
    const TCliRun run =
        Cli("organise --json --dry-run --pattern " + ShellQuote("%artist%/%title%") + " " +
            ShellQuote((dir / "music").string()));
    ASSERT_EQ(run.status, 0) << run.err;
    std::map<std::string, bool> numbered;
    for (const nlohmann::json& line : JsonLines(run.out))
        numbered[fs::path(line["file"].get<std::string>()).filename().string()] =
            line["numbered"].get<bool>();
    EXPECT_EQ(numbered, (std::map<std::string, bool>{
                            {"a.mp3", false}, {"b.mp3", true}, {"c.mp3", false}, {"d.mp3", true}}))
        << run.out;
}

// A cover goes with the music of its folder when that all goes to one place, not otherwise.
TEST_F(CliOrganise, FolderFilesGoWithTheirMusic) {
    Make("a/1.mp3", "Eins", "Band", "Album", "1");
    Make("a/2.mp3", "Zwei", "Band", "Album", "2");
    WriteFileText(dir / "music" / "a" / "cover.jpg", "cover a");
    Make("b/1.mp3", "Eins", "Band", "Anderes", "1");
    Make("b/2.mp3", "Zwei", "Andere Band", "Album", "2");
    WriteFileText(dir / "music" / "b" / "cover.jpg", "cover b");
    const auto before = Tree();
    const TCliRun run = Cli("organise --with-folder-files --pattern " +
                            ShellQuote("%artist%/%album%/%track:2% %title%") + " " +
                            ShellQuote((dir / "music").string()));
    ASSERT_EQ(run.status, 0) << run.err;
    const auto after = Tree();
    EXPECT_EQ(after.count("Band/Album/cover.jpg"), 1u) << run.out;
    EXPECT_EQ(after.count("b/cover.jpg"), 1u) << "b's music went two ways: its cover stays";
    EXPECT_EQ(after.count("Band/Album/02 Zwei.mp3"), 1u);
    EXPECT_EQ(after.count("Band/Album/02 Zwei (2).mp3"), 0u) << "b/2.mp3 is Andere Band's";
    ASSERT_EQ(Cli("undo").status, 0);
    EXPECT_EQ(Tree(), before);
}

// Folders the moves leave empty go, those above them too when that empties them, but never the
// folder given (here emptied as well, the music going to a folder of its own); a folder that
// holds anything the call did not move (a cover without --with-folder-files, a hidden file)
// stays. Undo makes the folders again, with their modes, before the files go back.
TEST_F(CliOrganise, FoldersLeftEmptyGoAndUndoMakesThemAgain) {
    struct TCase {
        const char* options;
        std::vector<std::string> gone, kept; // folders below music after the moves
    };
    const TCase cases[] = {
        {"--with-folder-files", {"Band", "Band/CD 1", "Solo", "Leer", "Leer/Tief"}, {}},
        {"", {"Leer", "Leer/Tief"}, {"Band", "Band/CD 1", "Solo"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.options);
        fs::remove_all(dir / "music");
        fs::remove_all(dir / "sorted");
        Make("Band/CD 1/1.mp3", "Eins", "Band", "Album", "1");
        WriteFileText(dir / "music" / "Band" / "CD 1" / "cover.jpg", "cover");
        Make("Solo/2.flac", "Zwei", "Solo", "Album", "2");
        WriteFileText(dir / "music" / "Solo" / ".notizen", "hidden");
        Make("Leer/Tief/3.ogg", "Drei", "Band", "Album", "3");
        fs::permissions(dir / "music" / "Leer" / "Tief", fs::perms::owner_all);
        const auto before = Tree();
        const auto foldersBefore = Folders();

        const TCliRun run = Cli("organise " + std::string(c.options) + " --to " +
                                ShellQuote((dir / "sorted").string()) + " --pattern " +
                                ShellQuote("%artist%/%album%/%track:2% %title%") + " " +
                                ShellQuote((dir / "music").string()));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(fs::is_directory(dir / "music")) << "the folder given was removed";
        for (const std::string& folder : c.gone)
            EXPECT_FALSE(fs::exists(dir / "music" / folder)) << folder;
        for (const std::string& folder : c.kept)
            EXPECT_TRUE(fs::is_directory(dir / "music" / folder)) << folder;
        EXPECT_TRUE(fs::exists(dir / "sorted" / "Band" / "Album" / "03 Drei.ogg"));

        const TCliRun undo = Cli("undo");
        ASSERT_EQ(undo.status, 0) << undo.err;
        EXPECT_EQ(Folders(), foldersBefore);
        EXPECT_EQ(Tree(), before) << "not every file back byte for byte";
        EXPECT_FALSE(fs::exists(dir / "sorted")) << "the new tree stayed";
    }
}

// A few hundred files (more than the journal moves at once) organised and undone: every file
// back byte for byte, and undo leaves of the new tree only what the user put into it since: that
// file, untouched, and the folders it is in.
TEST_F(CliOrganise, UndoKeepsWhatTheUserPutIntoTheNewTree) {
    const fs::path first = Make("a/1.mp3", "Eins", "Band", "Album", "1");
    Make("b/2.flac", "Zwei", "Andere Band", "Platte", "2");
    for (int copy = 0; copy < 300; ++copy) {
        const fs::path file = dir / "music" / ("Kopien " + std::to_string(copy % 3)) /
                              ("kopie " + std::to_string(copy) + ".mp3");
        fs::create_directories(file.parent_path());
        fs::copy_file(first, file);
    }
    const auto before = Tree();
    const fs::path sorted = dir / "sorted";
    const TCliRun run =
        Cli("organise --to " + ShellQuote(sorted.string()) + " --pattern " +
            ShellQuote("%artist%/%album%/%title%") + " " + ShellQuote((dir / "music").string()));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::exists(sorted / "Band" / "Album" / "Eins (301).mp3"));
    WriteFileText(sorted / "Band" / "Album" / "notes.txt", "the user's");
    const TCliRun undo = Cli("undo");
    ASSERT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(Tree(), before);
    EXPECT_EQ(ReadFileText(sorted / "Band" / "Album" / "notes.txt"), "the user's");
    EXPECT_FALSE(fs::exists(sorted / "Andere Band"));
}

// Organised files keep their stored fingerprints under their new names, and again once undo put
// them back: a run over them decodes none.
TEST_F(CliOrganise, OrganisedFilesAreNotDecodedAgain) {
    Make("a/1.mp3", "Eins", "Band", "Album", "1");
    Make("a/2.flac", "Zwei", "Band", "Album", "2");
    Make("b/3.ogg", "Drei", "Solo", "Platte", "3");
    // What the copy search over folder says it decoded.
    const auto decoded = [&](const fs::path& folder) {
        const TCliRun run = Cli("duplicates " + ShellQuote(folder.string()));
        EXPECT_EQ(run.status, 0) << run.err;
        std::smatch count;
        const std::regex said("decodiert: (\\d+)");
        return std::regex_search(run.err, count, said) ? std::stoi(count[1]) : -1;
    };
    ASSERT_EQ(decoded(dir / "music"), 3);
    const TCliRun run =
        Cli("organise --to " + ShellQuote((dir / "sorted").string()) + " --pattern " +
            ShellQuote("%artist%/%album%/%title%") + " " + ShellQuote((dir / "music").string()));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(decoded(dir / "sorted"), 0);
    ASSERT_EQ(Cli("undo").status, 0);
    EXPECT_EQ(decoded(dir / "music"), 0);
}

// The way back: fields read from a well-named path, shown first, then written as one action.
TEST_F(CliOrganise, TagsFromThePathWithDryRunAndUndo) {
    const fs::path file = Make("Band X/Album Y/07 - Ein Titel.mp3", "alt", "Alte Band", "", "");
    const fs::path other = Make("lose.flac", "Lose", "", "", "");
    const auto before = Tree();
    const std::string pattern = ShellQuote("%artist%/%album%/%track% - %title%");
    TCliRun run = Cli("tags --from-path " + pattern + " --dry-run " + ShellQuote(file.string()));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, file.string() +
                           "\n  Artist: Alte Band -> Band X\n  Album:  -> Album Y\n  Track:  -> "
                           "7\n  Title: alt -> Ein Titel\n");
    EXPECT_EQ(Tree(), before);

    // The FLAC file's name has no track number: it does not fit.
    run = Cli("tags --from-path " + pattern + " " + ShellQuote(file.string()) + " " +
              ShellQuote(other.string()));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("der Pfad passt nicht zum Muster"), std::string::npos) << run.err;
    std::string tags;
    ASSERT_EQ(RunPythonScript("import sys, mutagen\nt = mutagen.File(sys.argv[1], easy=True)\n"
                              "print(t['artist'][0], t['album'][0], t['tracknumber'][0], "
                              "t['title'][0], sep='|')",
                              {file.string()}, &tags),
              0);
    EXPECT_EQ(tags, "Band X|Album Y|7|Ein Titel\n");

    run = Cli("undo");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Tree(), before);
}

} // namespace
