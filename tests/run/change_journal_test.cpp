// The change journal. What it keeps to restore a file: the old file must come back exactly from
// the new one and the stored blocks, while only the bytes the write changed are stored, for the
// ways our writers and TagLib change files (tag regions replaced at the start and the end, Ogg
// page headers rewritten throughout, an MP4 index moved to the front). And the journal itself:
// the fields a save changed, undo of whole actions and of single files with its refusals, undo
// of an undo, a file another program shortens while it is read, actions of several threads, the
// age limit and clearing, and a save killed around its rename.
#include "change_journal_unit.h"
#include "music_test_support.h"
#include "tag_advanced_unit.h"
#include "tag_simple_unit.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using TBytes = std::vector<std::uint8_t>;

TBytes Random(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    TBytes bytes(size);
    for (std::uint8_t& byte : bytes)
        byte = static_cast<std::uint8_t>(random());
    return bytes;
}

TBytes Join(std::initializer_list<TBytes> parts) {
    TBytes joined;
    for (const TBytes& part : parts)
        joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

// The audio cut into pages of 4 KiB, each behind a 27-byte header made from seed and its number
// (as an Ogg writer's sequence numbers and checksums).
TBytes Paged(const TBytes& audio, unsigned seed) {
    TBytes paged;
    for (std::size_t offset = 0, page = 0; offset < audio.size(); offset += 4096, ++page) {
        const TBytes header = Random(27, seed * 100000 + static_cast<unsigned>(page));
        paged.insert(paged.end(), header.begin(), header.end());
        paged.insert(paged.end(), audio.begin() + static_cast<std::ptrdiff_t>(offset),
                     audio.begin() +
                         static_cast<std::ptrdiff_t>(std::min(offset + 4096, audio.size())));
    }
    return paged;
}

const TBytes kAudio = Random(1 << 20, 1);

struct TCase {
    const char* name;
    std::function<TBytes()> oldFile, newFile;
    std::int64_t maxStored; // what may be kept at most
};

const TCase kCases[] = {
    {"unchanged", [] { return kAudio; }, [] { return kAudio; }, 0},
    {"head tag grows",
     [] {
         return Join({Random(2000, 2), kAudio});
     },
     [] {
         return Join({Random(3000, 3), kAudio});
     },
     2000},
    {"head tag shrinks",
     [] {
         return Join({Random(5000, 2), kAudio});
     },
     [] {
         return Join({Random(300, 3), kAudio});
     },
     5000},
    {"head and tail tag change",
     [] {
         return Join({Random(2000, 2), kAudio, Random(128, 4)});
     },
     [] {
         return Join({Random(2600, 3), kAudio, Random(128, 5)});
     },
     2000 + 128},
    {"tail tag removed",
     [] {
         return Join({kAudio, Random(128, 4)});
     },
     [] { return kAudio; }, 128},
    {"every page header rewritten",
     [] {
         return Join({Random(900, 2), Paged(kAudio, 6)});
     },
     [] {
         return Join({Random(1500, 3), Paged(kAudio, 7)});
     },
     900 + 257 * 27},
    {"index moved to the front",
     [] {
         return Join({Random(32, 8), kAudio, Random(2000, 9)});
     },
     [] {
         return Join({Random(32, 8), Random(2100, 10), kAudio});
     },
     2000},
    {"new file empty", [] { return Random(3000, 2); }, [] { return TBytes(); }, 3000},
    {"old file empty", [] { return TBytes(); }, [] { return Random(3000, 2); }, 0},
    {"unrelated contents", [] { return Random(50000, 11); }, [] { return Random(40000, 12); },
     50000},
};

TEST(ChangeJournalRestore, RebuildsTheOldFileAndStoresOnlyWhatChanged) {
    for (const TCase& test : kCases) {
        SCOPED_TRACE(test.name);
        const TBytes oldFile = test.oldFile();
        const TBytes newFile = test.newFile();
        const std::vector<RRestoreBlock> blocks = RestoreBlocks(oldFile, newFile);
        EXPECT_TRUE(RebuildOld(newFile, blocks) == oldFile);
        EXPECT_LE(StoredBytes(blocks), test.maxStored);
    }
}

// Blocks that do not fit the file they are applied to (another file, a damaged record) are
// refused instead of reading outside the file.
TEST(ChangeJournalRestore, BlocksOutsideTheFileAreRefused) {
    const TBytes file = Random(100, 1);
    for (const RRestoreBlock& block :
         {RRestoreBlock{90, 11, {}}, RRestoreBlock{101, 0, {}}, RRestoreBlock{0, -1, {}},
          RRestoreBlock{-1, 5, {1, 2}}, RRestoreBlock{INT64_MAX, 2, {}}}) {
        EXPECT_THROW(RebuildOld(file, {block}), EChangeJournalError)
            << block.newOffset << " " << block.length;
    }
}

namespace fs = std::filesystem;

RSha256 FileSha(const fs::path& file) {
    return Sha256Of(ReadFileBytes(file));
}

// Writes the fields with the tag model, as the program's saves do.
bool SaveTags(const fs::path& file, const std::vector<std::pair<std::string, std::string>>& set) {
    TAdvancedTag tag;
    if (!tag.loadfromfile(file.string(), true))
        return false;
    for (const auto& [field, value] : set) {
        if (field == "Title")
            tag.setTitle(value);
        else if (field == "Artist")
            tag.setArtist(value);
        else if (field == "Album")
            tag.setAlbum(value);
    }
    return tag.savetofile(file.string(), {}, true);
}

// A journal in a folder of the test's own, files of real encoders beside it.
class ChangeJournal : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {"sox", "lame", "flac"})
            if (!HaveProgram(program))
                GTEST_SKIP() << program << " is not installed";
        ASSERT_TRUE(MakeMusicWav(3, 6, 4, dir.path(), wav));
        fs::create_directories(journalDir);
    }

    // A file of the encoder's with a title and an artist written before the journal looks.
    fs::path Make(const std::string& stem, const std::string& extension) {
        const fs::path file = dir / (stem + "." + extension);
        const std::string command = extension == "mp3"
                                        ? "lame --quiet -b 128 " + ShellQuote(wav.string()) + " " +
                                              ShellQuote(file.string())
                                        : "flac -f --silent -o " + ShellQuote(file.string()) + " " +
                                              ShellQuote(wav.string());
        EXPECT_EQ(RunCommand(command + " 2>&1"), 0) << command;
        EXPECT_TRUE(SaveTags(file, {{"Title", "Alt"}, {"Artist", "Band"}}));
        return file;
    }

    TTempDir dir;
    const fs::path wav = dir / "music.wav";
    const fs::path journalDir = dir / "journal";
};

TEST_F(ChangeJournal, KeepsTheFieldsAWriteChangedAndUndoesSingleFiles) {
    const fs::path mp3 = Make("a", "mp3");
    const fs::path flac = Make("b", "flac");
    const RSha256 mp3Before = FileSha(mp3);
    const RSha256 flacBefore = FileSha(flac);
    TChangeJournal journal(journalDir.string());
    std::int64_t action = 0;
    {
        const TJournalActionScope scope(&journal, "editor");
        action = scope.Id();
        ASSERT_TRUE(SaveTags(mp3, {{"Title", "Neu"}, {"Album", "Platte"}}));
        ASSERT_TRUE(SaveTags(flac, {{"Title", "Neu"}, {"Album", "Platte"}}));
    }
    const RSha256 mp3After = FileSha(mp3);
    const RSha256 flacAfter = FileSha(flac);

    const std::vector<RJournalAction> actions = journal.Actions();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].id, action);
    EXPECT_EQ(actions[0].kind, "editor");
    EXPECT_EQ(actions[0].files, 2);
    std::vector<RJournalFile> files = journal.Files(action);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].path, fs::absolute(mp3).lexically_normal().string());
    const std::vector<RJournalField> expected = {{"Title", "Alt", "Neu"}, {"Album", "", "Platte"}};
    for (const RJournalFile& file : files) {
        SCOPED_TRACE(file.path);
        EXPECT_EQ(file.fields, expected);
        EXPECT_FALSE(file.undone);
    }

    // One file alone: the other stays as written.
    const std::vector<RUndoFile> first = journal.Undo(action, false, {files[0].id});
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(first[0].restored) << first[0].reason;
    EXPECT_EQ(FileSha(mp3), mp3Before);
    EXPECT_EQ(FileSha(flac), flacAfter);
    files = journal.Files(action);
    EXPECT_TRUE(files[0].undone);
    EXPECT_FALSE(files[1].undone);
    EXPECT_FALSE(journal.Actions().back().undone);

    // The whole action then restores only what is left; asking for the restored file again is
    // answered with nothing to do.
    const std::vector<RUndoFile> rest = journal.Undo(action, false);
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_TRUE(rest[0].restored) << rest[0].reason;
    EXPECT_EQ(FileSha(flac), flacBefore);
    EXPECT_TRUE(journal.Actions().back().undone);
    EXPECT_THROW(journal.Undo(action, false, {files[0].id}), EChangeJournalError);

    // Each undo is an action of its own, and undoing it brings the write back.
    const std::vector<RJournalAction> undos = journal.Actions();
    ASSERT_EQ(undos.size(), 3u);
    EXPECT_EQ(undos[0].kind, "undo");
    EXPECT_EQ(undos[0].undoes, action);
    EXPECT_EQ(journal.Files(undos[0].id)[0].fields,
              (std::vector<RJournalField>{{"Title", "Neu", "Alt"}, {"Album", "Platte", ""}}));
    ASSERT_EQ(journal.LastUndoable(), undos[0].id);
    EXPECT_TRUE(journal.Undo(undos[0].id, false)[0].restored);
    EXPECT_EQ(FileSha(flac), flacAfter);
    EXPECT_EQ(FileSha(mp3), mp3Before);
    EXPECT_TRUE(journal.Undo(undos[1].id, false)[0].restored);
    EXPECT_EQ(FileSha(mp3), mp3After);
}

// An accept of an MP3 replaces it twice (the extended tag, then the ID3v1 tag's removal): the
// user sees one file with the fields of both, and a dry run as well as the undo go back through
// both records.
TEST_F(ChangeJournal, AFileReplacedTwiceByOneActionIsOneFile) {
    const fs::path mp3 = Make("twice", "mp3");
    {
        TSimpleTag simple;
        ASSERT_TRUE(simple.loadfromfile(mp3.string()));
        simple.setTitle("Alt");
        ASSERT_TRUE(simple.savetofile(mp3.string()));
    }
    const std::vector<std::uint8_t> original = ReadFileBytes(mp3);
    TChangeJournal journal(journalDir.string());
    std::int64_t action = 0;
    {
        const TJournalActionScope scope(&journal, "accept");
        action = scope.Id();
        ASSERT_TRUE(SaveTags(mp3, {{"Title", "Neu"}}));
        TSimpleTag simple;
        ASSERT_TRUE(simple.kill(mp3.string()));
    }
    const std::vector<RJournalFile> files = journal.Files(action);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].fields,
              (std::vector<RJournalField>{{"Title", "Alt", "Neu"}, {"ID3v1 Title", "Alt", ""}}));
    for (const bool dryRun : {true, false}) {
        const std::vector<RUndoFile> undo = journal.Undo(action, dryRun, {files[0].id});
        ASSERT_EQ(undo.size(), 1u);
        EXPECT_EQ(undo[0].id, files[0].id);
        EXPECT_TRUE(undo[0].restored) << undo[0].reason;
    }
    EXPECT_TRUE(ReadFileBytes(mp3) == original) << "not restored byte for byte";
    EXPECT_TRUE(journal.Files(action)[0].undone);
}

// A file that is no longer what the action wrote is left alone with its reason; the others of
// the action are restored. A plain undo passes over an action with nothing left to restore. A
// link put in the file's place is never followed.
TEST_F(ChangeJournal, RefusesFilesChangedSinceAndSaysWhy) {
    struct TCase {
        const char* name;
        std::function<void(const fs::path&)> change;
        const char* reason; // part of it
    };
    const TCase cases[] = {
        {"another program",
         [](const fs::path& file) {
             std::vector<std::uint8_t> bytes = ReadFileBytes(file);
             bytes.back() ^= 1;
             WriteFileBytes(file, bytes);
         },
         "anderen Programm"},
        {"a later action of ours",
         [](const fs::path& file) {
             ASSERT_TRUE(SaveTags(file, {{"Title", "Später"}}));
         },
         "Aktion"},
        {"removed", [](const fs::path& file) { fs::remove(file); }, ""},
        {"replaced by a link to another file of the same bytes",
         [](const fs::path& file) {
             const fs::path other = file.parent_path() / "elsewhere" / file.filename();
             fs::create_directories(other.parent_path());
             fs::copy_file(file, other);
             fs::remove(file);
             fs::create_symlink(other, file);
         },
         "symbolische Verknüpfung"},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.name);
        fs::remove_all(journalDir);
        fs::create_directories(journalDir);
        const fs::path kept = Make("kept", "flac");
        const fs::path changed = Make("changed", "mp3");
        const RSha256 keptBefore = FileSha(kept);
        TChangeJournal journal(journalDir.string());
        const fs::path older = Make("older", "flac");
        {
            const TJournalActionScope scope(&journal, "older");
            ASSERT_TRUE(SaveTags(older, {{"Title", "Neu"}}));
        }
        std::int64_t action = 0;
        {
            const TJournalActionScope scope(&journal, "tags --set");
            action = scope.Id();
            ASSERT_TRUE(SaveTags(kept, {{"Title", "Neu"}}));
            ASSERT_TRUE(SaveTags(changed, {{"Title", "Neu"}}));
        }
        {
            const TJournalActionScope later(&journal, "later");
            test.change(changed);
        }
        const std::vector<std::uint8_t> changedNow =
            fs::exists(changed) ? ReadFileBytes(changed) : std::vector<std::uint8_t>();

        const std::vector<RUndoFile> dry = journal.Undo(action, true);
        ASSERT_EQ(dry.size(), 2u);
        EXPECT_TRUE(dry[0].restored);
        EXPECT_FALSE(dry[1].restored);
        EXPECT_NE(FileSha(kept), keptBefore) << "a dry run changed a file";

        const std::vector<RUndoFile> undo = journal.Undo(action, false);
        ASSERT_EQ(undo.size(), 2u);
        EXPECT_TRUE(undo[0].restored) << undo[0].reason;
        EXPECT_EQ(FileSha(kept), keptBefore);
        EXPECT_FALSE(undo[1].restored);
        EXPECT_NE(undo[1].reason.find(test.reason), std::string::npos) << undo[1].reason;
        EXPECT_FALSE(undo[1].reason.empty());
        if (fs::exists(changed)) {
            EXPECT_TRUE(ReadFileBytes(changed) == changedNow) << "undo overwrote another change";
        }

        // An action whose every remaining file was refused is passed over by a plain undo, or
        // it would be chosen again and again.
        const fs::path last = Make("last", "flac");
        std::int64_t lastAction = 0;
        {
            const TJournalActionScope scope(&journal, "last");
            lastAction = scope.Id();
            ASSERT_TRUE(SaveTags(last, {{"Title", "Neu"}}));
        }
        test.change(last);
        EXPECT_FALSE(journal.Undo(lastAction, false)[0].restored);
        EXPECT_NE(journal.LastUndoable(), lastAction);
        EXPECT_NE(journal.LastUndoable(), 0);
    }
}

// Another program shortens the file after its size was taken and before its bytes are read: a
// save, an undo and a move each end with "changed by another program", not with a signal, and
// leave the file as the other program left it, with nothing of ours beside it.
TEST_F(ChangeJournal, AFileShortenedWhileReadGivesAnErrorNotASignal) {
    enum class TStep { Save, Undo, Move };
    for (const TStep step : {TStep::Save, TStep::Undo, TStep::Move}) {
        SCOPED_TRACE(static_cast<int>(step));
        fs::remove_all(journalDir);
        fs::create_directories(journalDir);
        const fs::path file = Make("shortened", "mp3");
        const fs::path target = dir / "moved.mp3";
        TChangeJournal journal(journalDir.string());
        std::int64_t action = 0;
        if (step == TStep::Undo) {
            const TJournalActionScope scope(&journal, "editor");
            action = scope.Id();
            ASSERT_TRUE(SaveTags(file, {{"Title", "Neu"}}));
        }
        const std::string path = fs::absolute(file).lexically_normal().string();
        const auto half = static_cast<off_t>(fs::file_size(file) / 2);
        int shortened = 0;
        journal.SetReadHook([&](const std::string& read) {
            if (fs::absolute(read).lexically_normal().string() == path && shortened++ == 0) {
                ASSERT_EQ(::truncate(path.c_str(), half), 0);
            }
        });
        std::string error;
        if (step == TStep::Save) {
            const TJournalActionScope scope(&journal, "editor");
            TAdvancedTag tag;
            ASSERT_TRUE(tag.loadfromfile(file.string(), true));
            tag.setTitle("Neu");
            EXPECT_FALSE(tag.savetofile(file.string(), {}, true));
            error = tag.Error();
        } else if (step == TStep::Undo) {
            const std::vector<RUndoFile> undo = journal.Undo(action, false);
            ASSERT_EQ(undo.size(), 1u);
            EXPECT_FALSE(undo[0].restored);
            error = undo[0].reason;
        } else {
            try {
                journal.Move(file.string(), target.string());
                ADD_FAILURE() << "moved";
            } catch (const EChangeJournalError& failure) {
                error = failure.what();
            }
            EXPECT_FALSE(fs::exists(target));
        }
        EXPECT_EQ(shortened, 1);
        EXPECT_NE(error.find("anderen Programm"), std::string::npos) << error;
        EXPECT_EQ(fs::file_size(file), static_cast<std::uintmax_t>(half));
        std::vector<std::string> left;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir.path()))
            if (entry.is_regular_file())
                left.push_back(entry.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"music.wav", "shortened.mp3"}));
        // Nothing recorded that the journal would later take for ours.
        if (step != TStep::Undo) {
            EXPECT_TRUE(journal.Actions().empty());
        }
        EXPECT_EQ(journal.LastUndoable(), 0);
    }
}

// Another program damages the journal while it is open, between two saves: the second save is
// refused with the journal's own text (its name and the way out, as at the start), the music file
// stays as it was, and an undo stops with the same text instead of failing file by file.
TEST_F(ChangeJournal, ADamagedJournalFoundWhileOpenIsNamedAndChangesNothing) {
    const fs::path database = journalDir / TChangeJournal::DatabaseName();
    // The pages the journal holds are in its database file (none left in the write-ahead log),
    // then damage hits what the next save and undo read.
    const auto checkpointed = [&](const std::function<void(sqlite3*)>& damage) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        damage(db);
        sqlite3_close(db);
    };
    const auto garbleTable = [&](sqlite3* db) {
        sqlite3_stmt* query = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db,
                                     "SELECT rootpage, (SELECT page_size FROM pragma_page_size) "
                                     "FROM sqlite_master WHERE name = 'restore_blocks'",
                                     -1, &query, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(query), SQLITE_ROW);
        const std::int64_t page = sqlite3_column_int64(query, 0);
        const std::int64_t size = sqlite3_column_int64(query, 1);
        sqlite3_finalize(query);
        std::vector<std::uint8_t> bytes = ReadFileBytes(database);
        ASSERT_GE(static_cast<std::int64_t>(bytes.size()), page * size);
        std::fill_n(bytes.begin() + (page - 1) * size, size, 0x5A);
        WriteFileBytes(database, bytes);
    };
    const auto overwrite = [&](sqlite3*) { WriteFileText(database, std::string(8192, 'x')); };
    const std::pair<const char*, std::function<void(sqlite3*)>> damages[] = {
        {"overwritten by another program", overwrite},
        {"a table's page garbled", garbleTable},
    };
    for (const auto& [what, damage] : damages) {
        SCOPED_TRACE(what);
        fs::remove_all(journalDir);
        fs::create_directories(journalDir);
        const fs::path file = Make("damaged", "mp3");
        TChangeJournal journal(journalDir.string());
        std::int64_t first = 0;
        {
            const TJournalActionScope scope(&journal, "editor");
            first = scope.Id();
            ASSERT_TRUE(SaveTags(file, {{"Title", "Eins"}}));
        }
        checkpointed(damage);
        const std::vector<std::uint8_t> saved = ReadFileBytes(file);

        std::string error;
        try {
            const TJournalActionScope scope(&journal, "editor");
            TAdvancedTag tag;
            ASSERT_TRUE(tag.loadfromfile(file.string(), true));
            tag.setTitle("Zwei");
            EXPECT_FALSE(tag.savetofile(file.string(), {}, true));
            error = tag.Error();
        } catch (const EChangeJournalDamaged& refused) {
            error = refused.what(); // found when the action began
        }
        const std::string damageText = journal.Damage();
        for (const std::string& part : {database.string(), std::string("history --reset")}) {
            EXPECT_NE(error.find(part), std::string::npos) << error;
            EXPECT_NE(damageText.find(part), std::string::npos) << damageText;
        }
        EXPECT_EQ(error.find(file.string()), std::string::npos) << error;
        EXPECT_TRUE(ReadFileBytes(file) == saved) << "changed without a record";

        try {
            journal.Undo(first, false);
            ADD_FAILURE() << "undone";
        } catch (const EChangeJournalDamaged& refused) {
            EXPECT_NE(std::string(refused.what()).find("history --reset"), std::string::npos)
                << refused.what();
        }
        EXPECT_TRUE(ReadFileBytes(file) == saved) << "changed by the undo";
    }
}

// Writes on several threads at once: each thread's own action gets only its files, and an action
// shared by threads (the run's "accept all") gets the files of all of them.
TEST_F(ChangeJournal, ActionsFollowTheirThreads) {
    const fs::path files[] = {Make("t1", "flac"), Make("t2", "mp3"), Make("t3", "flac"),
                              Make("t4", "mp3")};
    TChangeJournal journal(journalDir.string());
    const auto shared = std::make_shared<TJournalAction>(journal, "accept all");
    std::int64_t own[2] = {};
    {
        std::vector<std::thread> threads;
        for (int index = 0; index < 2; ++index) {
            threads.emplace_back([&, index] {
                {
                    const TJournalActionScope scope(&journal, "editor");
                    own[index] = scope.Id();
                    EXPECT_TRUE(SaveTags(files[index], {{"Title", "Eigen"}}));
                }
                const TJournalActionScope joined(shared);
                EXPECT_TRUE(SaveTags(files[2 + index], {{"Title", "Geteilt"}}));
            });
        }
        for (std::thread& thread : threads)
            thread.join();
    }
    // No recorder is left on this thread.
    EXPECT_EQ(FIO_replacerecorder(), nullptr);
    for (int index = 0; index < 2; ++index) {
        const std::vector<RJournalFile> written = journal.Files(own[index]);
        ASSERT_EQ(written.size(), 1u);
        EXPECT_EQ(written[0].path, fs::absolute(files[index]).lexically_normal().string());
    }
    EXPECT_EQ(journal.Files(shared->Id()).size(), 2u);
}

// Random bytes in place of a file's tag region: the journal keeps the whole old file, so its
// size shows what removing records gives back.
void ReplaceWithRandom(const fs::path& file, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(1 << 20);
    for (std::uint8_t& byte : bytes)
        byte = static_cast<std::uint8_t>(random());
    const std::string temporary = FIO_createtmpfilename(file.string());
    WriteFileBytes(temporary, bytes);
    FIO_movefile(temporary, file.string());
}

std::uintmax_t JournalSize(const fs::path& directory) {
    std::uintmax_t size = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory))
        size += entry.file_size();
    return size;
}

TEST(ChangeJournalRecords, OldActionsAgeOutAndClearEmptiesTheFile) {
    const TTempDir dir;
    const fs::path journalDir = dir / "journal";
    fs::create_directories(journalDir);
    const fs::path file = dir / "file.bin";
    WriteFileBytes(file, std::vector<std::uint8_t>(100, 7));
    std::vector<std::int64_t> ids;
    {
        TChangeJournal journal(journalDir.string());
        for (unsigned round = 0; round < 4; ++round) {
            const TJournalActionScope scope(&journal, "save");
            ids.push_back(scope.Id());
            ReplaceWithRandom(file, round);
        }
    }
    // The first two actions were made 400 and 30 days ago.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((journalDir / TChangeJournal::DatabaseName()).c_str(), &db), SQLITE_OK);
    const std::string backdate =
        "UPDATE actions SET time = time - 400 * 86400 WHERE id = " + std::to_string(ids[0]) +
        "; UPDATE actions SET time = time - 30 * 86400 WHERE id = " + std::to_string(ids[1]);
    EXPECT_EQ(sqlite3_exec(db, backdate.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    const auto remaining = [&] {
        TChangeJournal journal(journalDir.string());
        std::vector<std::int64_t> left;
        for (const RJournalAction& action : journal.Actions())
            left.insert(left.begin(), action.id);
        return left;
    };
    {
        TChangeJournal journal(journalDir.string());
        ApplyJournalMaxAge(journal, 0); // no limit
        ApplyJournalMaxAge(journal, 365);
    }
    EXPECT_EQ(remaining(), (std::vector<std::int64_t>{ids[1], ids[2], ids[3]}));
    {
        TChangeJournal journal(journalDir.string());
        journal.RemoveOlderThan(7 * 86400);
    }
    EXPECT_EQ(remaining(), (std::vector<std::int64_t>{ids[2], ids[3]}));

    const std::uintmax_t before = JournalSize(journalDir);
    EXPECT_GT(before, 2u << 20);
    {
        TChangeJournal journal(journalDir.string());
        journal.Clear();
        EXPECT_EQ(journal.LastUndoable(), 0);
    }
    EXPECT_TRUE(remaining().empty());
    EXPECT_LT(JournalSize(journalDir), 200u << 10) << "was " << before;
}

// A save killed by SIGKILL right after its record is durable, or right after its rename: at the
// next start the journal finds the file in one of its two states and says which (once no other
// program has the journal open).
TEST_F(ChangeJournal, ASaveKilledAroundTheRenameIsResolvedAtTheNextStart) {
    for (const char* point : {"record", "rename"}) {
        SCOPED_TRACE(point);
        fs::remove_all(journalDir);
        fs::create_directories(journalDir);
        const fs::path file = Make(std::string("crash-") + point, "mp3");
        const std::vector<std::uint8_t> original = ReadFileBytes(file);

        const std::string program = JOURNAL_CRASH_CHILD;
        const std::string directory = journalDir.string();
        const std::string path = file.string();
        std::vector<char*> argv = {const_cast<char*>(program.c_str()),
                                   const_cast<char*>(directory.c_str()), const_cast<char*>(point),
                                   const_cast<char*>(path.c_str()), nullptr};
        // Another program has the journal open the whole time.
        std::optional<TChangeJournal> other(std::in_place, directory);
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the save did not reach the point: " << status;

        const bool renamed = std::string(point) == "rename";
        EXPECT_EQ(ReadFileBytes(file) != original, renamed);
        {
            // The record might be of a save the other program is making: it is left alone.
            TChangeJournal beside(directory);
            EXPECT_EQ(beside.ResolvedAtOpen(), 0);
            EXPECT_TRUE(beside.Actions().empty());
        }
        other.reset();
        TChangeJournal journal(directory);
        EXPECT_EQ(journal.ResolvedAtOpen(), 1);
        const std::vector<RJournalAction> actions = journal.Actions();
        ASSERT_EQ(actions.size(), renamed ? 1u : 0u);
        if (!renamed)
            continue;
        ASSERT_EQ(journal.Files(actions[0].id).size(), 1u);
        const std::vector<RUndoFile> undo = journal.Undo(actions[0].id, false);
        ASSERT_EQ(undo.size(), 1u);
        EXPECT_TRUE(undo[0].restored) << undo[0].reason;
        EXPECT_TRUE(ReadFileBytes(file) == original) << "not restored byte for byte";
    }
}

} // namespace
