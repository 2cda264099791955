// Moves of users' files through the change journal: to a folder (in the same file system and
// across file systems), into the desktop's trash with its .trashinfo, undo of each back to the
// old paths byte for byte, the refusals of undo, and a move killed around its rename.
#include "change_journal_unit.h"
#include "music_test_support.h"
#include "test_support.h"
#include "textutil_unit.h"
#include "trash_unit.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Every regular file below root (path relative to root) with its SHA-256.
std::map<std::string, RSha256> Contents(const fs::path& root) {
    std::map<std::string, RSha256> contents;
    if (!fs::exists(root))
        return contents;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            contents[fs::relative(entry.path(), root).string()] =
                Sha256Of(ReadFileBytes(entry.path()));
    return contents;
}

struct stat StatOf(const fs::path& file) {
    struct stat status {};
    EXPECT_EQ(::stat(file.c_str(), &status), 0) << file;
    return status;
}

// A small library of real encoders' files in two folders, the journal and the home trash
// ($XDG_DATA_HOME) in folders of the test's own.
class JournalMove : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* previous = std::getenv("XDG_DATA_HOME"); previous != nullptr)
            savedDataHome = previous;
        for (const char* program : {"sox", "lame", "flac"})
            if (!HaveProgram(program))
                GTEST_SKIP() << program << " is not installed";
        const fs::path wav = dir / "music.wav";
        ASSERT_TRUE(MakeMusicWav(5, 5, 4, dir.path(), wav));
        fs::create_directories(library / "Album A");
        fs::create_directories(library / "Album B");
        fs::create_directories(journalDir);
        for (const auto& [file, command] : std::vector<std::pair<fs::path, std::string>>{
                 {library / "Album A" / "Lied ä 1.flac", "flac -f --silent -o %o %i"},
                 {library / "Album A" / "Lied.mp3", "lame --quiet -b 320 %i %o"},
                 {library / "Album B" / "Lied.mp3", "lame --quiet -b 128 %i %o"}}) {
            std::string line = command;
            line.replace(line.find("%i"), 2, ShellQuote(wav.string()));
            line.replace(line.find("%o"), 2, ShellQuote(file.string()));
            ASSERT_EQ(RunCommand(line + " 2>&1"), 0) << line;
            // Modes and times a copy must keep.
            fs::permissions(file,
                            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
            const timespec times[2] = {{1'500'000'000, 123'456'789}, {1'500'000'000, 123'456'789}};
            ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
            files.push_back(file);
        }
        fs::remove(wav);
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        before = Contents(library);
    }
    void TearDown() override {
        if (savedDataHome)
            ::setenv("XDG_DATA_HOME", savedDataHome->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }

    TTempDir dir;
    const fs::path library = dir / "library";
    const fs::path journalDir = dir / "journal";
    std::vector<fs::path> files;
    std::map<std::string, RSha256> before;
    std::optional<std::string> savedDataHome;
};

// The moves into destination of the files, keeping the folders below the library, as one action;
// then its undo. Checks the files at both places, their modes and times, and what the history
// says.
void MoveAndUndo(const fs::path& library, const std::vector<fs::path>& files,
                 const fs::path& destination, TChangeJournal& journal) {
    const std::map<std::string, RSha256> before = Contents(library);
    std::map<std::string, struct stat> statusBefore;
    for (const fs::path& file : files)
        statusBefore[fs::relative(file, library).string()] = StatOf(file);
    std::int64_t action = 0;
    {
        const TJournalActionScope scope(&journal, "keep best");
        action = scope.Id();
        for (const fs::path& file : files)
            journal.Move(file.string(), (destination / fs::relative(file, library)).string());
    }
    EXPECT_TRUE(Contents(library).empty());
    EXPECT_EQ(Contents(destination), before);
    for (const auto& [name, status] : statusBefore) {
        SCOPED_TRACE(name);
        const struct stat moved = StatOf(destination / name);
        EXPECT_EQ(moved.st_mode, status.st_mode);
        EXPECT_EQ(moved.st_mtim.tv_sec, status.st_mtim.tv_sec);
        EXPECT_EQ(moved.st_mtim.tv_nsec, status.st_mtim.tv_nsec);
    }
    const std::vector<RJournalFile> recorded = journal.Files(action);
    ASSERT_EQ(recorded.size(), files.size());
    for (std::size_t index = 0; index < files.size(); ++index) {
        EXPECT_EQ(recorded[index].path, files[index].string());
        EXPECT_EQ(recorded[index].movedTo,
                  (destination / fs::relative(files[index], library)).string());
    }

    ASSERT_EQ(journal.LastUndoable(), action);
    for (const RUndoFile& file : journal.Undo(action, false))
        EXPECT_TRUE(file.restored) << file.path << ": " << file.reason;
    EXPECT_EQ(Contents(library), before) << "not restored byte for byte";
    EXPECT_TRUE(Contents(destination).empty());
    EXPECT_TRUE(journal.Actions()[1].undone);
}

TEST_F(JournalMove, AFolderInTheSameFileSystemAndUndo) {
    TChangeJournal journal(journalDir.string());
    MoveAndUndo(library, files, dir / "kept aside", journal);

    // The undo is an action of its own: undoing it moves the files away again.
    const std::vector<RJournalAction> actions = journal.Actions();
    ASSERT_EQ(actions[0].kind, "undo");
    for (const RUndoFile& file : journal.Undo(actions[0].id, false))
        EXPECT_TRUE(file.restored) << file.path << ": " << file.reason;
    EXPECT_EQ(Contents(dir / "kept aside"), before);
}

// Every folder below root (relative to root).
std::set<std::string> FoldersBelow(const fs::path& root) {
    std::set<std::string> folders;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
        if (entry.is_directory())
            folders.insert(fs::relative(entry.path(), root).string());
    return folders;
}

// The folders the moves made for their targets go with their undo once they are empty again,
// the tree's root too; undoing the undo makes them again, and undoing that removes them again. A
// folder the user put a file into since stays with the file and the folders above it. A move
// that fails leaves no folder made for it.
TEST_F(JournalMove, UndoRemovesTheFoldersTheMovesMade) {
    TChangeJournal journal(journalDir.string());
    const fs::path tree = dir / "sorted";
    const auto moveIntoTree = [&] {
        const TJournalActionScope scope(&journal, "organise");
        journal.Move(files[0].string(), (tree / "A" / "x" / "1.flac").string());
        journal.Move(files[1].string(), (tree / "A" / "y" / "2.mp3").string());
        journal.Move(files[2].string(), (tree / "B" / "3.mp3").string());
        return scope.Id();
    };
    const auto undo = [&](std::int64_t action) {
        for (const RUndoFile& file : journal.Undo(action, false))
            EXPECT_TRUE(file.restored) << file.path << ": " << file.reason;
    };

    const std::int64_t organised = moveIntoTree();
    const std::map<std::string, RSha256> sorted = Contents(tree);
    undo(organised);
    EXPECT_EQ(Contents(library), before) << "not back byte for byte";
    EXPECT_FALSE(fs::exists(tree)) << "the folders made stayed";
    undo(journal.Actions()[0].id); // the undo's
    EXPECT_EQ(Contents(tree), sorted);
    undo(journal.Actions()[0].id);
    EXPECT_EQ(Contents(library), before);
    EXPECT_FALSE(fs::exists(tree)) << "the folders made again stayed";

    moveIntoTree();
    WriteFileText(tree / "A" / "y" / "notes.txt", "the user's");
    undo(journal.Actions()[0].id);
    EXPECT_EQ(Contents(library), before);
    EXPECT_EQ(FoldersBelow(tree), (std::set<std::string>{"A", "A/y"}));
    EXPECT_EQ(ReadFileText(tree / "A" / "y" / "notes.txt"), "the user's");

    const fs::path other = dir / "elsewhere";
    EXPECT_THROW(journal.Move((library / "missing.mp3").string(), (other / "a" / "b.mp3").string()),
                 EChangeJournalError);
    EXPECT_FALSE(fs::exists(other));
}

// A destination on another file system (/dev/shm, where it is one) is a copy that keeps mode and
// time, and the source goes only once the copy is in place.
TEST_F(JournalMove, AFolderInAnotherFileSystemAndUndo) {
    char pattern[] = "/dev/shm/verocantine-move-XXXXXX";
    if (::access("/dev/shm", W_OK) != 0 || ::mkdtemp(pattern) == nullptr)
        GTEST_SKIP() << "no /dev/shm";
    const fs::path other = pattern;
    if (StatOf(other).st_dev == StatOf(library).st_dev) {
        fs::remove_all(other);
        GTEST_SKIP() << "/dev/shm is in the same file system";
    }
    {
        TChangeJournal journal(journalDir.string());
        MoveAndUndo(library, files, other / "elsewhere", journal);
    }
    EXPECT_TRUE(Contents(other).empty()) << "a copy was left behind";
    fs::remove_all(other);
}

// The trash: each file in files/ with its .trashinfo (the path percent-encoded, the local time),
// a second file of the same name under a name of its own; undo puts them back and takes the
// .trashinfo files away.
TEST_F(JournalMove, TheTrashAndUndo) {
    const fs::path trash = dir / "data" / "Trash";
    EXPECT_EQ(HomeTrashDirectory(), trash.string());
    TChangeJournal journal(journalDir.string());
    std::int64_t action = 0;
    std::vector<std::string> trashed;
    {
        const TJournalActionScope scope(&journal, "keep best");
        action = scope.Id();
        for (const fs::path& file : files)
            trashed.push_back(journal.MoveToTrash(file.string()));
    }
    EXPECT_TRUE(Contents(library).empty());
    EXPECT_EQ(trashed, (std::vector<std::string>{(trash / "files" / "Lied ä 1.flac").string(),
                                                 (trash / "files" / "Lied.mp3").string(),
                                                 (trash / "files" / "Lied.2.mp3").string()}));
    EXPECT_EQ(fs::status(trash).permissions(), fs::perms::owner_all);
    const std::string info = ReadFileText(trash / "info" / "Lied ä 1.flac.trashinfo");
    const std::string encoded =
        PercentEncodedPath((library / "Album A").string()) + "/Lied%20%C3%A4%201.flac";
    EXPECT_TRUE(std::regex_match(info, std::regex("\\[Trash Info\\]\nPath=" + encoded +
                                                  "\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:"
                                                  "\\d\\d:\\d\\d\n")))
        << info;
    EXPECT_NE(ReadFileText(trash / "info" / "Lied.2.mp3.trashinfo").find("Album%20B/Lied.mp3"),
              std::string::npos);
    EXPECT_EQ(journal.Files(action)[2].movedTo, trashed[2]);

    for (const RUndoFile& file : journal.Undo(action, false))
        EXPECT_TRUE(file.restored) << file.path << ": " << file.reason;
    EXPECT_EQ(Contents(library), before) << "not restored byte for byte";
    EXPECT_TRUE(Contents(trash).empty()) << "files or .trashinfo left in the trash";

    // Undoing the undo trashes them again, each with its .trashinfo.
    for (const RUndoFile& file : journal.Undo(journal.LastUndoable(), false))
        EXPECT_TRUE(file.restored) << file.path << ": " << file.reason;
    EXPECT_EQ(Contents(trash).size(), 6u);
    EXPECT_EQ(ReadFileText(trash / "info" / "Lied ä 1.flac.trashinfo"), info);
}

// A file on another mount goes to the trash at the top of that mount ($topdir/.Trash-$uid when
// there is no shared .Trash), by a rename, and comes back from there.
TEST_F(JournalMove, AFileOnAnotherMountGoesToThatMountsTrash) {
    char pattern[] = "/dev/shm/verocantine-trash-XXXXXX";
    if (::access("/dev/shm", W_OK) != 0 || fs::exists("/dev/shm/.Trash") ||
        ::mkdtemp(pattern) == nullptr)
        GTEST_SKIP() << "no /dev/shm of our own use";
    const fs::path folder = pattern;
    const fs::path topTrash = "/dev/shm/.Trash-" + std::to_string(::getuid());
    const bool trashExisted = fs::exists(topTrash);
    if (StatOf(folder).st_dev == StatOf(library).st_dev ||
        StatOf("/dev").st_dev == StatOf(folder).st_dev) {
        fs::remove_all(folder);
        GTEST_SKIP() << "/dev/shm is no mount of its own";
    }
    const fs::path file = folder / "Lied.flac";
    fs::copy_file(files[0], file);
    const RSha256 digest = Sha256Of(ReadFileBytes(file));
    const ino_t inode = StatOf(file).st_ino;
    {
        TChangeJournal journal(journalDir.string());
        const std::string trashed = journal.MoveToTrash(file.string());
        EXPECT_EQ(fs::path(trashed).parent_path(), topTrash / "files");
        EXPECT_EQ(StatOf(trashed).st_ino, inode) << "a copy instead of a rename";
        EXPECT_NE(
            ReadFileText(topTrash / "info" / (fs::path(trashed).filename().string() + ".trashinfo"))
                .find("Path=" + PercentEncodedPath(file.string()) + "\n"),
            std::string::npos);
        for (const RUndoFile& undone : journal.Undo(journal.LastUndoable(), false))
            EXPECT_TRUE(undone.restored) << undone.reason;
    }
    EXPECT_EQ(Sha256Of(ReadFileBytes(file)), digest);
    fs::remove_all(folder);
    if (!trashExisted)
        fs::remove_all(topTrash);
}

// What undo refuses, with the file left as it is: the moved file was changed or is gone, or its
// old place is taken again. A move onto an existing file is refused before anything happens.
TEST_F(JournalMove, RefusalsLeaveTheFilesAlone) {
    struct TCase {
        const char* name;
        std::function<void(const fs::path& from, const fs::path& to)> change;
        const char* reason; // part of it
    };
    const TCase cases[] = {
        {"changed at the new place",
         [](const fs::path&, const fs::path& to) {
             std::vector<std::uint8_t> bytes = ReadFileBytes(to);
             bytes[bytes.size() / 2] ^= 1;
             WriteFileBytes(to, bytes);
         },
         "geändert"},
        // As a tagger that writes in place and keeps the file's times leaves it.
        {"changed in place, its size and times kept",
         [](const fs::path&, const fs::path& to) {
             const struct stat status = StatOf(to);
             const int handle = ::open(to.c_str(), O_WRONLY);
             ASSERT_GE(handle, 0);
             ASSERT_EQ(::pwrite(handle, "x", 1, status.st_size / 2), 1);
             ::close(handle);
             const timespec times[2] = {status.st_atim, status.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, to.c_str(), times, 0), 0);
         },
         "geändert"},
        {"gone from the new place", [](const fs::path&, const fs::path& to) { fs::remove(to); },
         "nicht mehr vorhanden"},
        {"old place taken",
         [](const fs::path& from, const fs::path&) { WriteFileText(from, "neu"); }, "alten Ort"},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.name);
        fs::remove_all(journalDir);
        fs::create_directories(journalDir);
        TChangeJournal journal(journalDir.string());
        const fs::path from = files[0];
        const fs::path to = dir / "aside" / test.name / from.filename();
        const std::vector<std::uint8_t> bytes = ReadFileBytes(from);
        journal.Move(from.string(), to.string()); // an action of its own
        test.change(from, to);
        const auto now = [&] { return std::make_pair(Contents(library), Contents(dir / "aside")); };
        const auto changed = now();

        const std::int64_t action = journal.Actions()[0].id;
        EXPECT_EQ(journal.Actions()[0].kind, "move");
        const std::vector<RUndoFile> undo = journal.Undo(action, false);
        ASSERT_EQ(undo.size(), 1u);
        EXPECT_FALSE(undo[0].restored);
        EXPECT_NE(undo[0].reason.find(test.reason), std::string::npos) << undo[0].reason;
        EXPECT_TRUE(now() == changed) << "a refused undo touched a file";
        if (fs::exists(from))
            fs::remove(from);
        if (fs::exists(to))
            fs::remove(to);
        WriteFileBytes(from, bytes);
    }

    TChangeJournal journal(journalDir.string());
    const std::size_t actions = journal.Actions().size();
    EXPECT_THROW(journal.Move(files[1].string(), files[2].string()), EChangeJournalError);
    EXPECT_EQ(Contents(library), before);
    EXPECT_EQ(journal.Actions().size(), actions);
}

// Runs the crash child (journal_crash_child.cpp) with args; true when it was killed at its point.
bool KilledAt(std::vector<std::string> args) {
    const std::string program = JOURNAL_CRASH_CHILD;
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    return ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0 &&
           ::waitpid(pid, &status, 0) == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// A move killed by SIGKILL right after its record is durable, or right after the file reached its
// target: the next open finds the file at one of the two places and the journal says which; the
// folder made for a move that did not happen goes.
TEST_F(JournalMove, AMoveKilledAroundItsRenameIsResolvedAtTheNextOpen) {
    for (const char* point : {"move-recorded", "move-moved"}) {
        SCOPED_TRACE(point);
        fs::remove_all(journalDir);
        fs::create_directories(journalDir);
        const fs::path from = files[0];
        const fs::path to = dir / "aside" / point / from.filename();
        const std::vector<std::uint8_t> bytes = ReadFileBytes(from);

        const std::string directory = journalDir.string();
        ASSERT_TRUE(KilledAt({directory, point, from.string(), to.string()}))
            << "the move did not reach the point";

        const bool moved = std::string(point) == "move-moved";
        EXPECT_EQ(fs::exists(to), moved);
        EXPECT_EQ(fs::exists(from), !moved);
        TChangeJournal journal(directory);
        EXPECT_EQ(journal.ResolvedAtOpen(), 1);
        EXPECT_EQ(fs::exists(to.parent_path()), moved) << "a folder made for no move stayed";
        const std::vector<RJournalAction> actions = journal.Actions();
        ASSERT_EQ(actions.size(), moved ? 1u : 0u);
        if (!moved) {
            EXPECT_TRUE(ReadFileBytes(from) == bytes);
            continue;
        }
        const std::vector<RUndoFile> undo = journal.Undo(actions[0].id, false);
        ASSERT_EQ(undo.size(), 1u);
        EXPECT_TRUE(undo[0].restored) << undo[0].reason;
        EXPECT_TRUE(ReadFileBytes(from) == bytes) << "not restored byte for byte";
    }
}

// A chunk of moves killed by SIGKILL once its records are durable, after its second file was
// moved, or once all were moved and their folders synced, before the records were marked done:
// every file is at exactly one of its two places with its bytes, the next open keeps the moves
// made (undo takes them back) and forgets the others, and no folder made for the moves stays.
TEST_F(JournalMove, AChunkOfMovesKilledMidwayIsResolvedAtTheNextOpen) {
    std::vector<fs::path> chunk = files;
    for (std::size_t index = 0; index < files.size(); ++index) {
        chunk.push_back(library / "Album B" /
                        ("Kopie " + std::to_string(index) + files[index].extension().string()));
        fs::copy_file(files[index], chunk.back());
    }
    const std::map<std::string, RSha256> library0 = Contents(library);
    const fs::path target = dir / "sorted";
    const std::pair<const char*, std::size_t> cases[] = {
        {"chunk-recorded", 0}, {"chunk-moved", 2}, {"chunk-synced", chunk.size()}};
    for (const auto& [point, moved] : cases) {
        SCOPED_TRACE(point);
        fs::remove_all(journalDir);
        fs::create_directories(journalDir);
        std::vector<std::string> args{journalDir.string(), point, target.string()};
        for (const fs::path& file : chunk)
            args.push_back(file.string());
        ASSERT_TRUE(KilledAt(args)) << "the moves did not reach the point";

        std::size_t atNewPlace = 0;
        for (std::size_t index = 0; index < chunk.size(); ++index) {
            const fs::path newPlace = target / std::to_string(index + 4) / chunk[index].filename();
            const bool old = fs::exists(chunk[index]), now = fs::exists(newPlace);
            EXPECT_NE(old, now) << chunk[index];
            EXPECT_EQ(Sha256Of(ReadFileBytes(now ? newPlace : chunk[index])),
                      library0.at(fs::relative(chunk[index], library).string()))
                << chunk[index];
            atNewPlace += now;
        }
        EXPECT_EQ(atNewPlace, moved);

        TChangeJournal journal(journalDir.string());
        EXPECT_EQ(journal.ResolvedAtOpen(), static_cast<int>(chunk.size()));
        const std::vector<RJournalAction> actions = journal.Actions();
        ASSERT_EQ(actions.size(), moved > 0 ? 1u : 0u);
        if (moved > 0) {
            EXPECT_EQ(journal.Files(actions[0].id).size(), moved);
            for (const RUndoFile& file : journal.Undo(actions[0].id, false))
                EXPECT_TRUE(file.restored) << file.path << ": " << file.reason;
        }
        EXPECT_EQ(Contents(library), library0) << "not every file back byte for byte";
        EXPECT_FALSE(fs::exists(target)) << "a folder made for the moves stayed";
    }
}

// A folder a move left empty, removed in the move's action by a program killed right after the
// removal's record is durable or right after the folder went: the next open resolves the record,
// and undo makes the folder again (with its mode) and puts the file back byte for byte.
TEST_F(JournalMove, AFolderRemovalKilledAroundItIsResolvedAtTheNextOpen) {
    for (const char* point : {"folder-recorded", "folder-removed"}) {
        SCOPED_TRACE(point);
        fs::remove_all(journalDir);
        fs::create_directories(journalDir);
        const fs::path folder = library / "Album C" / point;
        fs::create_directories(folder);
        fs::permissions(folder,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        const fs::path from = folder / "Lied.flac";
        fs::copy_file(files[0], from);
        const fs::path to = dir / "aside" / point / from.filename();
        ASSERT_TRUE(KilledAt({journalDir.string(), point, from.string(), to.string()}))
            << "the removal did not reach the point";

        const bool removed = std::string(point) == "folder-removed";
        EXPECT_EQ(fs::exists(folder), !removed);
        TChangeJournal journal(journalDir.string());
        EXPECT_EQ(journal.ResolvedAtOpen(), 1);
        ASSERT_EQ(journal.Actions().size(), 1u);
        const std::int64_t action = journal.Actions()[0].id;
        for (const bool dryRun : {true, false}) {
            const std::vector<RUndoFile> undo = journal.Undo(action, dryRun);
            ASSERT_EQ(undo.size(), 1u);
            EXPECT_TRUE(undo[0].restored) << "dry run " << dryRun << ": " << undo[0].reason;
        }
        EXPECT_TRUE(ReadFileBytes(from) == ReadFileBytes(files[0])) << "not back byte for byte";
        EXPECT_EQ(fs::status(folder).permissions(),
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        fs::remove(from);
        fs::remove(folder);
    }
}

// The names of the trash stay within the 255 bytes of a file name with their ".trashinfo": a
// long name is shortened in its stem, whole characters only, and numbered when taken.
TEST(TrashEntryNames, FitTheirInfoFileIntoANameAndKeepWholeCharacters) {
    const std::string longStem = std::string(3, 'x') + [] {
        std::string umlauts;
        for (int index = 0; index < 121; ++index)
            umlauts += "\xC3\xA4"; // ä
        return umlauts;
    }();
    struct TCase {
        std::string name;
        int n;
        std::string ending; // the entry ends so (the whole entry when short)
    };
    const TCase cases[] = {
        {"Lied.mp3", 1, "Lied.mp3"},
        {"Lied.mp3", 2, "Lied.2.mp3"},
        {std::string(245, 'a'), 1, std::string(245, 'a')},
        {longStem + ".flac", 1, ".flac"},          // 250 bytes
        {longStem + ".flac", 12, ".12.flac"},      // numbered, shortened further
        {std::string(255, 'b'), 1, "bbbb"},        // no extension at all
        {"a." + std::string(250, 'c'), 1, "cccc"}, // a dot, but no extension
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name.size());
        const std::string entry = TrashEntryName(c.name, c.n);
        EXPECT_LE(entry.size() + std::string(".trashinfo").size(), 255u);
        EXPECT_TRUE(entry.ends_with(c.ending)) << entry;
        if (c.name.size() + 10 > 255) {
            // As much of the name as fits: at most a character's bytes less.
            EXPECT_GE(entry.size() + 2, 245u) << entry;
            EXPECT_TRUE(c.name.starts_with(entry.substr(0, 3))) << entry;
        }
        // Whole characters only.
        EXPECT_TRUE(IsValidUtf8(entry));
    }
}

// A name of 246 to 255 bytes goes into the trash under a shortened entry; two of one name get
// two entries; the .trashinfo and the undo keep the full name.
TEST_F(JournalMove, ALongNameIsTrashedAndRestoredUnderItsFullName) {
    std::string name = "Ein sehr langer Titel mit \xC3\xA4 und \xE2\x82\xAC ";
    while (name.size() < 245)
        name += "\xC3\xB6";
    name += ".flac";
    ASSERT_GE(name.size(), 246u);
    ASSERT_LE(name.size(), 255u);
    std::vector<fs::path> longFiles;
    for (const char* album : {"Album A", "Album B"}) {
        longFiles.push_back(library / album / name);
        fs::copy_file(files[0], longFiles.back());
    }
    const std::map<std::string, RSha256> library0 = Contents(library);
    TChangeJournal journal(journalDir.string());
    std::int64_t action = 0;
    std::vector<std::string> trashed;
    {
        const TJournalActionScope scope(&journal, "keep best");
        action = scope.Id();
        for (const fs::path& file : longFiles)
            trashed.push_back(journal.MoveToTrash(file.string()));
    }
    ASSERT_EQ(trashed.size(), 2u);
    EXPECT_NE(trashed[0], trashed[1]);
    const fs::path trash = dir / "data" / "Trash";
    for (std::size_t index = 0; index < trashed.size(); ++index) {
        const std::string entry = fs::path(trashed[index]).filename().string();
        EXPECT_TRUE(entry.ends_with(".flac")) << entry;
        const std::string info = ReadFileText(trash / "info" / (entry + ".trashinfo"));
        EXPECT_NE(info.find("Path=" + PercentEncodedPath(longFiles[index].string()) + "\n"),
                  std::string::npos)
            << info;
        EXPECT_FALSE(fs::exists(longFiles[index]));
    }
    for (const RUndoFile& file : journal.Undo(action, false))
        EXPECT_TRUE(file.restored) << file.path << ": " << file.reason;
    EXPECT_EQ(Contents(library), library0) << "not restored under the full name byte for byte";
    EXPECT_TRUE(Contents(trash / "files").empty());
    EXPECT_TRUE(Contents(trash / "info").empty());
}

// Another user's folder replaces the folder a file left (a symbolic link to it, or a folder of
// its own under the same name) between the move into the trash and its undo, as anyone can in a
// world-writable folder without the sticky bit; or the folder the file went to is replaced. The
// undo is refused with the reason, on a dry run too, and the other folder stays as it was.
TEST_F(JournalMove, AFolderReplacedSinceTheMoveIsNeverFollowed) {
    struct TCase {
        const char* name;
        // Replaces a folder of the move by one that leads into other; the folder to check.
        std::function<void(const fs::path& left, const fs::path& went, const fs::path& other)>
            replace;
        const char* reason; // part of it
    };
    const TCase cases[] = {
        {"the folder it left by a link",
         [](const fs::path& left, const fs::path&, const fs::path& other) {
             fs::rename(left, left.string() + ".away");
             fs::create_directory_symlink(other, left);
         },
         "symbolische Verknüpfung"},
        {"a folder above the one it left by a link",
         [](const fs::path& left, const fs::path&, const fs::path& other) {
             const fs::path above = left.parent_path();
             fs::rename(above, above.string() + ".away");
             fs::create_directories(other / left.filename());
             fs::create_directory_symlink(other, above);
         },
         "symbolische Verknüpfung"},
        {"the folder it left by another folder",
         [](const fs::path& left, const fs::path&, const fs::path&) {
             fs::rename(left, left.string() + ".away");
             fs::create_directory(left);
         },
         "nicht mehr der Ordner"},
        {"the folder it went to by a link to a copy",
         [](const fs::path&, const fs::path& went, const fs::path& other) {
             for (const fs::directory_entry& entry : fs::directory_iterator(went))
                 fs::copy_file(entry.path(), other / entry.path().filename());
             fs::rename(went, went.string() + ".away");
             fs::create_directory_symlink(other, went);
         },
         "symbolische Verknüpfung"},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.name);
        const TTempDir scratch;
        const fs::path album = scratch / "shared" / "Album";
        const fs::path other = scratch / "other user";
        fs::create_directories(album);
        fs::create_directories(other);
        const fs::path file = album / files[0].filename();
        fs::copy_file(files[0], file);
        const fs::path journalFolder = scratch / "journal";
        fs::create_directories(journalFolder);
        TChangeJournal journal(journalFolder.string());
        const std::string trashed = journal.MoveToTrash(file.string());
        test.replace(album, fs::path(trashed).parent_path(), other);
        const std::map<std::string, RSha256> otherBefore = Contents(other);
        const std::int64_t action = journal.Actions()[0].id;

        for (const bool dryRun : {true, false}) {
            const std::vector<RUndoFile> undo = journal.Undo(action, dryRun);
            ASSERT_EQ(undo.size(), 1u);
            EXPECT_FALSE(undo[0].restored) << "dry run " << dryRun;
            EXPECT_NE(undo[0].reason.find(test.reason), std::string::npos) << undo[0].reason;
        }
        EXPECT_EQ(Contents(other), otherBefore) << "the other folder was written";
        EXPECT_TRUE(fs::exists(fs::path(trashed).parent_path().string() + ".away") ||
                    fs::exists(trashed))
            << "the file left the trash";
    }
}

// A journal of the earlier layout keeps no folders with its moves: it is upgraded when opened, and
// such a move goes back only into a folder that is the user's own, reached without a link.
TEST_F(JournalMove, MovesRecordedWithoutTheirFoldersGoBackOnlyIntoTheUsersOwn) {
    struct TCase {
        const char* name;
        std::function<void(const fs::path& left, const fs::path& other)> change;
        const char* reason; // part of it; empty: restored
    };
    const TCase cases[] = {
        {"unchanged", [](const fs::path&, const fs::path&) {}, ""},
        {"the folder it left by a link",
         [](const fs::path& left, const fs::path& other) {
             fs::rename(left, left.string() + ".away");
             fs::create_directory_symlink(other, left);
         },
         "symbolische Verknüpfung"},
        {"the folder it left another user's",
         [](const fs::path& left, const fs::path&) {
             if (::geteuid() == 0) {
                 ASSERT_EQ(::chown(left.c_str(), 65534, 65534), 0);
             }
         },
         "gehört nicht Ihnen"},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.name);
        if (std::string(test.reason) == "gehört nicht Ihnen" && ::geteuid() != 0)
            continue; // only root can give a folder to another user
        const TTempDir scratch;
        const fs::path album = scratch / "Album", other = scratch / "other";
        fs::create_directories(album);
        fs::create_directories(other);
        const fs::path file = album / files[0].filename();
        fs::copy_file(files[0], file);
        const fs::path journalFolder = scratch / "journal";
        fs::create_directories(journalFolder);
        { TChangeJournal(journalFolder.string()).MoveToTrash(file.string()); }
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((journalFolder / TChangeJournal::DatabaseName()).c_str(), &db),
                  SQLITE_OK);
        // The table as the earlier layout had it.
        EXPECT_EQ(sqlite3_exec(db,
                               "ALTER TABLE moves RENAME TO moves_now; CREATE TABLE moves(file "
                               "INTEGER PRIMARY KEY REFERENCES files(id) ON DELETE CASCADE, "
                               "target TEXT NOT NULL, temporary TEXT, info_path TEXT, info_text "
                               "TEXT, info_at_target INTEGER); INSERT INTO moves SELECT file, "
                               "target, temporary, info_path, info_text, info_at_target FROM "
                               "moves_now; DROP TABLE moves_now;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK)
            << sqlite3_errmsg(db);
        sqlite3_close(db);
        test.change(album, other);

        TChangeJournal journal(journalFolder.string());
        const std::vector<RUndoFile> undo = journal.Undo(journal.Actions()[0].id, false);
        ASSERT_EQ(undo.size(), 1u);
        if (test.reason[0] == '\0') {
            EXPECT_TRUE(undo[0].restored) << undo[0].reason;
            EXPECT_TRUE(ReadFileBytes(file) == ReadFileBytes(files[0]));
        } else {
            EXPECT_FALSE(undo[0].restored);
            EXPECT_NE(undo[0].reason.find(test.reason), std::string::npos) << undo[0].reason;
            EXPECT_TRUE(Contents(other).empty()) << "the other folder was written";
        }
    }
}

// Records another program put into the journal (the journal being the user's own, only a
// program of the user's could): a crash's pending move whose temporary name, source or
// .trashinfo names a file that is no part of the move leaves that file alone at the next open;
// a move whose place or new place was pointed elsewhere is not undone.
TEST_F(JournalMove, TamperedRecordsLeaveOtherFilesAlone) {
    struct TCase {
        const char* name;
        const char* sql;   // ?1 the victim's path, ?2 its text, ?3 a free name beside the target
        bool copyAtSource; // a copy of the file at its old place, as a crash of a copy leaves
        bool undo;         // undo the move instead of opening again
    };
    const TCase cases[] = {
        {"temporary name", "UPDATE moves SET temporary = ?1, target = ?3", true, false},
        {".trashinfo",
         "UPDATE moves SET info_path = ?1, info_text = ?2, info_at_target = 1, target = ?3", false,
         false},
        {"source beside a copy", "UPDATE files SET path = ?1", true, false},
        {"new place", "UPDATE moves SET target = ?1", false, true},
        {"old place", "UPDATE files SET path = ?1 || '.restored'", false, true},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.name);
        const TTempDir scratch;
        const fs::path journalFolder = scratch / "journal";
        const fs::path victims = scratch / "elsewhere";
        fs::create_directories(journalFolder);
        fs::create_directories(victims);
        const fs::path source = scratch / files[0].filename();
        fs::copy_file(files[0], source);
        // The victim holds the moved file's bytes, so that every digest check passes.
        const fs::path victim = victims / "victim.flac";
        fs::copy_file(files[0], victim);
        // A note that reads like a .trashinfo, for the record that names it as one.
        const fs::path note = victims / "note.txt";
        WriteFileText(note, "[Trash Info]\nPath=/elsewhere\nDeletionDate=2026-01-01T00:00:00\n");
        std::string trashed;
        {
            TChangeJournal journal(journalFolder.string());
            trashed = journal.MoveToTrash(source.string());
        }
        if (test.copyAtSource)
            fs::copy_file(trashed, source);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((journalFolder / TChangeJournal::DatabaseName()).c_str(), &db),
                  SQLITE_OK);
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, test.sql, -1, &statement, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        const std::string name = test.name;
        const std::string victimPath = name == "source beside a copy" ? source.string()
                                       : name == ".trashinfo"         ? note.string()
                                                                      : victim.string();
        const std::string victimText = ReadFileText(victimPath);
        const std::string freeName = trashed + ".free";
        sqlite3_bind_text(statement, 1, victimPath.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(statement, 2, victimText.data(), static_cast<int>(victimText.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_text(statement, 3, freeName.c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE) << sqlite3_errmsg(db);
        sqlite3_finalize(statement);
        if (!test.undo) {
            EXPECT_EQ(
                sqlite3_exec(db, "UPDATE files SET state = 'pending'", nullptr, nullptr, nullptr),
                SQLITE_OK);
        }
        sqlite3_close(db);
        const std::map<std::string, RSha256> victimsBefore = Contents(victims);
        const bool sourceThere = fs::exists(source);

        TChangeJournal journal(journalFolder.string());
        if (test.undo) {
            const std::vector<RUndoFile> undo = journal.Undo(journal.Actions()[0].id, false);
            ASSERT_EQ(undo.size(), 1u);
            EXPECT_FALSE(undo[0].restored);
            EXPECT_NE(undo[0].reason.find("nicht mehr der Ordner"), std::string::npos)
                << undo[0].reason;
        }
        EXPECT_EQ(Contents(victims), victimsBefore) << "a file elsewhere was touched";
        EXPECT_EQ(fs::exists(source), sourceThere) << "the copy at the source was removed";
        EXPECT_TRUE(fs::exists(trashed)) << "the trashed file was touched";
    }
}

} // namespace
