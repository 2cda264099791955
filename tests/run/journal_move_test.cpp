// Moves of users' files through the change journal: to a folder (in the same file system and
// across file systems), into the desktop's trash with its .trashinfo, undo of each back to the
// old paths byte for byte, the refusals of undo, and a move killed around its rename.
#include "change_journal_unit.h"
#include "music_test_support.h"
#include "test_support.h"
#include "trash_unit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <regex>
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

// A move killed by SIGKILL right after its record is durable, or right after the file reached its
// target: the next open finds the file at one of the two places and the journal says which.
TEST_F(JournalMove, AMoveKilledAroundItsRenameIsResolvedAtTheNextOpen) {
    for (const char* point : {"move-recorded", "move-moved"}) {
        SCOPED_TRACE(point);
        fs::remove_all(journalDir);
        fs::create_directories(journalDir);
        const fs::path from = files[0];
        const fs::path to = dir / "aside" / point / from.filename();
        const std::vector<std::uint8_t> bytes = ReadFileBytes(from);

        const std::string program = JOURNAL_CRASH_CHILD;
        const std::string directory = journalDir.string();
        std::vector<std::string> args = {program, directory, point, from.string(), to.string()};
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the move did not reach the point: " << status;

        const bool moved = std::string(point) == "move-moved";
        EXPECT_EQ(fs::exists(to), moved);
        EXPECT_EQ(fs::exists(from), !moved);
        TChangeJournal journal(directory);
        EXPECT_EQ(journal.ResolvedAtOpen(), 1);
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

} // namespace
