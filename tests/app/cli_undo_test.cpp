// The change journal as a user meets it: files from real encoders, tagged by mutagen, changed
// with "tags --set" and restored byte for byte with "undo"; a file another program changed since
// is left alone and a plain undo does not choose its action again; history shows the fields an
// action changed and clears; files the journal moved (to a folder, into the trash) are shown
// with where they went and "undo" puts them back.
#include "change_journal_unit.h"
#include "cli_test_support.h"
#include "music_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct TUndoFormat {
    const char* name;
    const char* extension;
    const char* kind;   // for the mutagen script
    const char* encode; // %i the WAV, %o the file made
    const char* program;
    bool tagOnly;  // our own writer: the journal keeps the tag regions only
    bool pictures; // the format's tag holds pictures
};

const TUndoFormat kUndoFormats[] = {
    {"Mp3Id3v23", "mp3", "id3v2.3", "lame --quiet -b 192 %i %o", "lame", true, true},
    {"Mp3Id3v24", "mp3", "id3v2.4", "lame --quiet -V 2 %i %o", "lame", true, true},
    {"Flac", "flac", "flac", "flac --silent -o %o %i", "flac", true, true},
    {"Wma", "wma", "asf", "ffmpeg -v error -i %i -c:a wmav2 -b:a 128k %o", "ffmpeg", true, false},
    {"OggVorbis", "ogg", "ogg", "oggenc -Q -q 4 -o %o %i", "oggenc", false, true},
    {"Opus", "opus", "opus", "ffmpeg -v error -i %i -c:a libopus -b:a 96k %o", "ffmpeg", false,
     true},
    {"M4aAac", "m4a", "mp4", "ffmpeg -v error -i %i -c:a aac -b:a 128k %o", "ffmpeg", false, true},
};

// Writes a title, an artist and (argument 3, when given) a comment as the format's taggers do.
constexpr const char* kTagScript = R"(
import sys, mutagen
kind, path = sys.argv[1:3]
title = sys.argv[3] if len(sys.argv) > 3 else 'Alter Titel'
if kind.startswith('id3'):
    from mutagen.id3 import ID3, TIT2, TPE1
    tags = ID3()
    tags.add(TIT2(encoding=3 if kind.endswith('4') else 1, text=[title]))
    tags.add(TPE1(encoding=3 if kind.endswith('4') else 1, text=['Alte Band']))
    tags.save(path, v2_version=int(kind[-1]))
elif kind == 'mp4':
    audio = mutagen.File(path)
    audio['\xa9nam'] = [title]
    audio['\xa9ART'] = ['Alte Band']
    audio.save()
elif kind == 'asf':
    audio = mutagen.File(path)
    audio['Title'] = [title]
    audio['Author'] = ['Alte Band']
    audio.save()
else:
    audio = mutagen.File(path)
    audio['TITLE'] = [title]
    audio['ARTIST'] = ['Alte Band']
    audio.save()
)";

bool Encode(std::string command, const fs::path& wav, const fs::path& file) {
    for (const auto& [mark, path] : {std::pair{"%i", wav}, std::pair{"%o", file}})
        command.replace(command.find(mark), 2, ShellQuote(path.string()));
    return RunCommand(command + " </dev/null 2>&1") == 0;
}

std::string MissingTool(const TUndoFormat& format) {
    for (const char* program : {"sox", format.program})
        if (!HaveProgram(program))
            return program;
    if (!HaveMutagen())
        return "mutagen";
    return "";
}

// Every run of the program with a data directory of the test's own.
class CliUndo : public ::testing::Test {
protected:
    TCliRun Cli(const std::string& args) {
        return RunCli(args, "XDG_DATA_HOME=" + ShellQuote((dir / "data").string()));
    }
    std::vector<nlohmann::json> History() { return JsonLines(Cli("history --json").out); }

    // A file of the format from real music, tagged by mutagen.
    fs::path MakeFile(const TUndoFormat& format, const std::string& stem) {
        if (!fs::exists(wav)) {
            EXPECT_TRUE(MakeMusicWav(7, 20, 8, dir.path(), wav));
        }
        const fs::path file = dir / (stem + "." + format.extension);
        EXPECT_TRUE(Encode(format.encode, wav, file)) << format.encode;
        EXPECT_EQ(RunPythonScript(kTagScript, {format.kind, file.string()}), 0);
        return file;
    }

    TTempDir dir;
    const fs::path wav = dir / "music.wav";
};

TEST_F(CliUndo, TagsSetThenUndoGivesEveryFormatBackByteForByte) {
    for (const TUndoFormat& format : kUndoFormats) {
        SCOPED_TRACE(format.name);
        if (const std::string missing = MissingTool(format); !missing.empty()) {
            std::printf("[ SKIPPED  ] %s: %s is not installed\n", format.name, missing.c_str());
            continue;
        }
        const fs::path file = MakeFile(format, format.name);
        const std::vector<std::uint8_t> original = ReadFileBytes(file);
        ASSERT_FALSE(original.empty());

        const TCliRun set = Cli("tags " + ShellQuote(file.string()) +
                                " --set 'Title=Ein neuer, deutlich längerer Titel' "
                                "--set Album=Zwischenräume");
        ASSERT_EQ(set.status, 0) << set.err;
        ASSERT_TRUE(ReadFileBytes(file) != original);
        const std::vector<nlohmann::json> history = History();
        ASSERT_FALSE(history.empty());
        EXPECT_EQ(history[0]["kind"], "tags --set");
        EXPECT_EQ(history[0]["files"], 1);
        // Only what the write changed is kept: for our own writers well under 1 % of the file.
        const double share = history[0]["stored"].get<double>() / double(original.size());
        std::printf("[   INFO   ] %s: %zu bytes, journal keeps %lld (%.3f %%)\n", format.name,
                    original.size(), history[0]["stored"].get<long long>(), 100 * share);
        if (format.tagOnly) {
            EXPECT_LT(share, 0.01);
        }

        const TCliRun undo = Cli("undo");
        ASSERT_EQ(undo.status, 0) << undo.out << undo.err;
        EXPECT_TRUE(ReadFileBytes(file) == original) << "not restored byte for byte";
        // The undo is an action of its own: undoing it brings the change back.
        const TCliRun redo = Cli("undo");
        ASSERT_EQ(redo.status, 0) << redo.out << redo.err;
        EXPECT_TRUE(ReadFileBytes(file) != original);
        ASSERT_EQ(Cli("undo").status, 0);
        EXPECT_TRUE(ReadFileBytes(file) == original);

        // A picture makes the tag span many more bytes: TagLib then lays out every Ogg page
        // anew (sequence numbers and checksums change throughout); the journal still keeps only
        // a small part of the file.
        if (!format.pictures || !HaveProgram("ffmpeg"))
            continue;
        const fs::path picture = dir / "cover.jpg";
        ASSERT_EQ(RunCommand("ffmpeg -y -v error -f lavfi -i 'nullsrc=s=800x800,geq=random(1)*255:"
                             "128:128' -frames:v 1 -q:v 2 " +
                             ShellQuote(picture.string()) + " </dev/null 2>&1"),
                  0);
        const TCliRun covered = Cli("tags " + ShellQuote(file.string()) +
                                    " --cover-add 3:" + ShellQuote(picture.string()));
        ASSERT_EQ(covered.status, 0) << covered.err;
        const std::vector<nlohmann::json> withCover = History();
        ASSERT_FALSE(withCover.empty());
        std::printf("[   INFO   ] %s with a picture of %ju bytes: journal keeps %lld\n",
                    format.name, static_cast<std::uintmax_t>(fs::file_size(picture)),
                    withCover[0]["stored"].get<long long>());
        EXPECT_LT(withCover[0]["stored"].get<double>() / double(original.size()), 0.05);
        ASSERT_EQ(Cli("undo").status, 0);
        EXPECT_TRUE(ReadFileBytes(file) == original) << "not restored after the picture";
    }
}

// One action over two files; mutagen changes one of them afterwards. Undo leaves that one as
// mutagen left it, says why, and restores the other; a dry run changes nothing.
TEST_F(CliUndo, AFileChangedByAnotherProgramIsNotTouched) {
    const TUndoFormat& format = kUndoFormats[2]; // FLAC
    if (const std::string missing = MissingTool(format); !missing.empty())
        GTEST_SKIP() << missing << " is not installed";
    const fs::path kept = MakeFile(format, "kept");
    const fs::path changed = MakeFile(format, "changed");
    const std::vector<std::uint8_t> keptOriginal = ReadFileBytes(kept);
    ASSERT_EQ(Cli("tags " + ShellQuote(kept.string()) + " " + ShellQuote(changed.string()) +
                  " --set Title=Neu")
                  .status,
              0);
    ASSERT_EQ(RunPythonScript(kTagScript, {format.kind, changed.string(), "Von Hand"}), 0);
    const std::vector<std::uint8_t> changedByMutagen = ReadFileBytes(changed);
    const std::vector<std::uint8_t> keptWritten = ReadFileBytes(kept);

    const TCliRun dry = Cli("undo --dry-run --json");
    EXPECT_EQ(dry.status, 1);
    EXPECT_TRUE(ReadFileBytes(kept) == keptWritten) << "a dry run changed a file";

    const TCliRun undo = Cli("undo --json");
    EXPECT_EQ(undo.status, 1) << "a refused file must not be reported as success";
    const std::vector<nlohmann::json> answer = JsonLines(undo.out);
    ASSERT_EQ(answer.size(), 1u) << undo.out << undo.err;
    for (const nlohmann::json& result : answer[0]["files"]) {
        const bool isChanged = result["path"] == fs::absolute(changed).lexically_normal().string();
        EXPECT_EQ(result["restored"], !isChanged) << result.dump();
        EXPECT_EQ(result["reason"].get<std::string>().empty(), !isChanged) << result.dump();
    }
    EXPECT_TRUE(ReadFileBytes(kept) == keptOriginal);
    EXPECT_TRUE(ReadFileBytes(changed) == changedByMutagen) << "undo overwrote another's change";

    // The action's only file left is refused: a plain undo goes on to another action (here the
    // undo just made) instead of refusing the same file again.
    const std::vector<nlohmann::json> next = JsonLines(Cli("undo --dry-run --json").out);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_NE(next[0]["action"], answer[0]["action"]);
}

// "history ACTION" shows each file with the fields the action changed; "history --clear" leaves
// nothing to undo.
TEST_F(CliUndo, HistoryShowsTheChangedFieldsAndClears) {
    const TUndoFormat& format = kUndoFormats[0]; // MP3, ID3v2.3
    if (const std::string missing = MissingTool(format); !missing.empty())
        GTEST_SKIP() << missing << " is not installed";
    const fs::path file = MakeFile(format, "fields");
    ASSERT_EQ(
        Cli("tags " + ShellQuote(file.string()) + " --set Title=Neu --set Album=Platte").status, 0);
    const std::vector<nlohmann::json> history = History();
    ASSERT_EQ(history.size(), 1u);
    const TCliRun files = Cli("history --json " + history[0]["id"].dump());
    ASSERT_EQ(files.status, 0) << files.err;
    const std::vector<nlohmann::json> lines = JsonLines(files.out);
    ASSERT_EQ(lines.size(), 1u) << files.out;
    EXPECT_EQ(lines[0]["path"], fs::absolute(file).lexically_normal().string());
    EXPECT_EQ(lines[0]["undone"], false);
    EXPECT_EQ(lines[0]["fields"], nlohmann::json::parse(R"([
        {"name": "Title", "before": "Alter Titel", "after": "Neu"},
        {"name": "Album", "before": "", "after": "Platte"}])"));

    const TCliRun clear = Cli("history --clear");
    ASSERT_EQ(clear.status, 0) << clear.err;
    EXPECT_TRUE(History().empty());
    EXPECT_EQ(Cli("undo").status, 1);
    EXPECT_EQ(Cli("history --clear --json").status, 2);
}

// A damaged journal is the journal's fault: the save names the journal and the way out (not the
// music file), changes nothing, and "history --reset" moves it into Backup/ so that the next
// save begins a new one. A journal other users may write is refused the same way.
TEST_F(CliUndo, ADamagedOrForeignJournalIsNamedAndResetMovesItAside) {
    const TUndoFormat& format = kUndoFormats[0]; // MP3, ID3v2.3
    if (const std::string missing = MissingTool(format); !missing.empty())
        GTEST_SKIP() << missing << " is not installed";
    const fs::path file = MakeFile(format, "damaged");
    ASSERT_EQ(Cli("history").status, 0);
    fs::path journal;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir / "data"))
        if (entry.path().filename() == TChangeJournal::DatabaseName())
            journal = entry.path();
    ASSERT_FALSE(journal.empty());
    const std::string damage(4096, 'x');
    WriteFileText(journal, damage);
    const std::string original = ReadFileText(file);

    const std::string set = "tags " + ShellQuote(file.string()) + " --set Title=Neu";
    for (const std::string& command : {set, std::string("history"), std::string("undo")}) {
        SCOPED_TRACE(command);
        const TCliRun run = Cli(command);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(journal.string()), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("history --reset"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("savtofile"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find(file.filename().string()), std::string::npos) << run.err;
    }
    EXPECT_EQ(ReadFileText(file), original) << "saved without a journal";

    EXPECT_EQ(Cli("history --reset --json").status, 2);
    const TCliRun reset = Cli("history --reset");
    ASSERT_EQ(reset.status, 0) << reset.err;
    const fs::path backup = journal.parent_path() / "Backup";
    ASSERT_TRUE(fs::is_directory(backup));
    std::vector<fs::path> kept;
    for (const fs::directory_entry& entry : fs::directory_iterator(backup))
        kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(ReadFileText(kept[0]), damage);
    EXPECT_NE(reset.out.find(kept[0].string()), std::string::npos) << reset.out;
    const TCliRun saved = Cli(set);
    EXPECT_EQ(saved.status, 0) << saved.err;
    EXPECT_EQ(History().size(), 1u);

    // Writable by others: refused, naming the file and what to do, and nothing is saved.
    fs::permissions(journal, fs::perms(0666));
    const std::string before = ReadFileText(file);
    const TCliRun foreign = Cli("tags " + ShellQuote(file.string()) + " --set Title=Anders");
    EXPECT_EQ(foreign.status, 1);
    EXPECT_NE(foreign.err.find(journal.string()), std::string::npos) << foreign.err;
    EXPECT_NE(foreign.err.find("chmod 600"), std::string::npos) << foreign.err;
    EXPECT_EQ(ReadFileText(file), before);
}

// Damage the start does not see (a page of the stored old bytes garbled by another program
// between two runs): the save that finds it says the journal's text once, not SQLite's as each
// file's, and changes no file; history --reset is the way out as at the start.
TEST_F(CliUndo, DamageFoundByASaveIsNamedAsTheJournals) {
    const TUndoFormat& format = kUndoFormats[0]; // MP3, ID3v2.3
    if (const std::string missing = MissingTool(format); !missing.empty())
        GTEST_SKIP() << missing << " is not installed";
    if (!HaveProgram("sqlite3"))
        GTEST_SKIP() << "sqlite3 is not installed";
    const fs::path first = MakeFile(format, "first");
    const fs::path second = MakeFile(format, "second");
    ASSERT_EQ(Cli("tags " + ShellQuote(first.string()) + " --set Title=Eins").status, 0);
    fs::path journal;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir / "data"))
        if (entry.path().filename() == TChangeJournal::DatabaseName())
            journal = entry.path();
    ASSERT_FALSE(journal.empty());
    std::string where;
    ASSERT_EQ(RunCommand("sqlite3 " + ShellQuote(journal.string()) +
                             " \"SELECT rootpage, (SELECT page_size FROM pragma_page_size) FROM "
                             "sqlite_master WHERE name = 'restore_blocks'\"",
                         &where),
              0);
    const std::size_t bar = where.find('|');
    ASSERT_NE(bar, std::string::npos) << where;
    const std::size_t page = std::stoul(where.substr(0, bar));
    const std::size_t size = std::stoul(where.substr(bar + 1));
    std::vector<std::uint8_t> bytes = ReadFileBytes(journal);
    ASSERT_GE(bytes.size(), page * size);
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>((page - 1) * size), size, 0x5A);
    WriteFileBytes(journal, bytes);
    const std::vector<std::uint8_t> firstBefore = ReadFileBytes(first);
    const std::vector<std::uint8_t> secondBefore = ReadFileBytes(second);

    const TCliRun run = Cli("tags " + ShellQuote(first.string()) + " " +
                            ShellQuote(second.string()) + " --set Title=Zwei");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(journal.string()), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("history --reset"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("savtofile"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("history --reset", run.err.find("history --reset") + 1),
              std::string::npos)
        << "said more than once: " << run.err;
    EXPECT_TRUE(ReadFileBytes(first) == firstBefore);
    EXPECT_TRUE(ReadFileBytes(second) == secondBefore);

    ASSERT_EQ(Cli("history --reset").status, 0);
    EXPECT_EQ(Cli("tags " + ShellQuote(second.string()) + " --set Title=Zwei").status, 0);
}

// One action of the journal moves a file into a folder and another into the trash (of the same
// data directory the program uses); history shows where they went and "undo" brings both back
// byte for byte, leaving the trash empty.
TEST_F(CliUndo, HistoryShowsMovedFilesAndUndoPutsThemBack) {
    const TUndoFormat& format = kUndoFormats[2]; // FLAC
    if (const std::string missing = MissingTool(format); !missing.empty())
        GTEST_SKIP() << missing << " is not installed";
    const fs::path aside = MakeFile(format, "aside");
    const fs::path trashed = MakeFile(format, "trashed");
    const std::vector<std::uint8_t> asideBytes = ReadFileBytes(aside);
    const std::vector<std::uint8_t> trashedBytes = ReadFileBytes(trashed);
    ASSERT_EQ(Cli("history").status, 0); // makes the data directory with the journal
    fs::path journalDir;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir / "data"))
        if (entry.path().filename() == TChangeJournal::DatabaseName())
            journalDir = entry.path().parent_path();
    ASSERT_FALSE(journalDir.empty());

    const char* privateHome = std::getenv("XDG_DATA_HOME");
    const std::string dataHome = privateHome != nullptr ? privateHome : "";
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    const fs::path movedTo = dir / "kept aside" / aside.filename();
    std::string inTrash;
    {
        TChangeJournal journal(journalDir.string());
        const TJournalActionScope scope(&journal, "keep best");
        journal.Move(aside.string(), movedTo.string());
        inTrash = journal.MoveToTrash(trashed.string());
    }
    ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    EXPECT_EQ(fs::path(inTrash), dir / "data" / "Trash" / "files" / trashed.filename());

    const std::vector<nlohmann::json> history = History();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["kind"], "keep best");
    EXPECT_EQ(history[0]["files"], 2);
    const std::vector<nlohmann::json> files =
        JsonLines(Cli("history --json " + history[0]["id"].dump()).out);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0]["path"], aside.string());
    EXPECT_EQ(files[0]["moved_to"], movedTo.string());
    EXPECT_EQ(files[0]["fields"], nlohmann::json::array());
    EXPECT_EQ(files[1]["moved_to"], inTrash);
    const TCliRun text = Cli("history " + history[0]["id"].dump());
    EXPECT_NE(text.out.find(aside.string() + "\n  moved to " + movedTo.string() + "\n"),
              std::string::npos)
        << text.out;

    const TCliRun undo = Cli("undo");
    ASSERT_EQ(undo.status, 0) << undo.out << undo.err;
    EXPECT_TRUE(ReadFileBytes(aside) == asideBytes) << "not restored byte for byte";
    EXPECT_TRUE(ReadFileBytes(trashed) == trashedBytes) << "not restored byte for byte";
    EXPECT_FALSE(fs::exists(movedTo));
    EXPECT_TRUE(fs::is_empty(dir / "data" / "Trash" / "files"));
    EXPECT_TRUE(fs::is_empty(dir / "data" / "Trash" / "info"));
}

} // namespace
