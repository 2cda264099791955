// The change journal's records as another program could have written them: any states, paths
// among the files of a small library (through a symbolic link to another folder and through ".."
// too), digests, sizes, identities, folders of moves, temporary names, .trashinfo files and
// restore blocks. Opening the journal (which resolves pending records), listing it and undoing
// every action, dry and for real, must neither crash nor touch the other folder, which the
// records reach only through the link or "..".
#include "change_journal_unit.h"
#include "fuzz_support.h"
#include "sha256_unit.h"

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// Reads the input as a stream of choices; past its end every choice is 0.
class TChoices {
public:
    // The span is held, not copied, so the input bytes must outlive the reader; the fuzzer's data
    // does for the whole run.
    explicit TChoices(std::span<const std::uint8_t> data) : fData(data) {}
    // Past the end every call returns 0, so a short input still drives every choice below, each
    // falling to its first case.
    std::uint8_t Byte() { return fPosition < fData.size() ? fData[fPosition++] : 0; }
    // Reads eight bytes most significant first, so any 64-bit value, negative ones included, can
    // reach a column; with no input left it gives 0.
    std::int64_t Int() {
        std::uint64_t value = 0;
        for (int index = 0; index < 8; ++index)
            value = value << 8 | Byte();
        return static_cast<std::int64_t>(value);
    }
    std::vector<std::uint8_t> Bytes(std::size_t most) {
        // The length is one byte modulo most + 1, so 0 to most bytes: with most 40 and a byte of
        // 100, 100 % 41 gives 18 bytes.
        std::vector<std::uint8_t> bytes(Byte() % (most + 1));
        for (std::uint8_t& byte : bytes)
            byte = Byte();
        return bytes;
    }

private:
    std::span<const std::uint8_t> fData;
    std::size_t fPosition = 0;
};

// Two contents of different sizes (300 and 200) and so of different digests, which lets a record's
// size or digest match one file and not the other.
const std::vector<std::uint8_t> kAudioA(300, 0xA1);
const std::vector<std::uint8_t> kAudioB(200, 0xB2);

void WriteBytes(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
    WriteFuzzInput(file.string(), bytes.data(), bytes.size());
}

// SQLITE_TRANSIENT makes SQLite copy the blob at bind time, so a temporary vector such as
// digest()'s result may end before the statement runs.
void Bind(sqlite3_stmt* statement, int index, const std::vector<std::uint8_t>& blob) {
    sqlite3_bind_blob(statement, index, blob.data(), static_cast<int>(blob.size()),
                      SQLITE_TRANSIENT);
}

void BindText(sqlite3_stmt* statement, int index, const std::string& text) {
    sqlite3_bind_text(statement, index, text.c_str(), -1, SQLITE_TRANSIENT);
}

// An integer column: NULL, the real value, or any.
void BindChoice(sqlite3_stmt* statement, int index, TChoices& choices, std::int64_t real) {
    // Each case uses up a different number of input bytes (one, one, nine), which shifts every
    // later choice.
    switch (choices.Byte() % 3) {
    case 0:
        sqlite3_bind_null(statement, index);
        break;
    case 1:
        sqlite3_bind_int64(statement, index, real);
        break;
    default:
        sqlite3_bind_int64(statement, index, choices.Int());
    }
}

// The step's result is not checked: a row the schema rejects is simply left out and the run goes
// on with the rows that went in.
void Run(sqlite3_stmt* statement) {
    sqlite3_step(statement);
    sqlite3_finalize(statement);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The whole tree is removed and built again on every input, so files one run moved or restored
    // cannot carry into the next.
    const fs::path root = fs::path(FuzzWorkDirectory()) / "journal";
    std::error_code ignored;
    fs::remove_all(root, ignored);
    const fs::path library = root / "lib", other = root / "other", journal = root / "j";
    for (const fs::path& folder :
         {library / "sub", library / "Trash" / "files", library / "Trash" / "info", other, journal})
        fs::create_directories(folder);
    // From here "lib/link" leads into "other"; together with the ".." path below, these are the
    // only ways a record reaches that folder.
    fs::create_directory_symlink(other, library / "link");
    WriteBytes(library / "a.mp3", kAudioA);
    WriteBytes(library / "b.mp3", kAudioB);
    WriteBytes(library / "Trash" / "files" / "a.mp3", kAudioA);
    WriteBytes(library / "Trash" / "info" / "a.mp3.trashinfo", kAudioB);
    WriteBytes(library / "a.20260101000000000-1-1-1.tmp", kAudioB);
    WriteBytes(other / "victim", kAudioA);
    WriteBytes(other / "a.20260101000000000-1-1-1.tmp", kAudioB);
    // Ten paths chosen by one byte modulo their count: files that exist, one that does not, trash
    // entries, a temporary name, and three ways into "other" through the link or "..".
    const std::vector<std::string> paths = {
        (library / "a.mp3").string(),
        (library / "b.mp3").string(),
        (library / "sub" / "new.mp3").string(),
        (library / "Trash" / "files" / "a.mp3").string(),
        (library / "Trash" / "info" / "a.mp3.trashinfo").string(),
        (library / "a.20260101000000000-1-1-1.tmp").string(),
        (library / "link" / "victim").string(),
        (library / "link" / "a.20260101000000000-1-1-1.tmp").string(),
        (library / ".." / "other" / "victim").string(),
        (library / "link").string(),
    };
    // The digests of the two real contents, offered below beside arbitrary bytes so that checks on
    // a digest can pass as well as fail.
    const RSha256 shaA = Sha256Of(kAudioA), shaB = Sha256Of(kAudioB);

    { const TChangeJournal create(journal.string()); }
    sqlite3* db = nullptr;
    // The journal object made just above has created the database and is already gone, so this raw
    // connection is the only one writing rows.
    Require(sqlite3_open((journal / TChangeJournal::DatabaseName()).c_str(), &db) == SQLITE_OK);
    TChoices choices({data, size});
    // Besides known states, "open" and an empty string test how the journal treats a state it does
    // not expect.
    const char* const states[] = {"pending", "done", "undone", "open", ""};
    // One to three actions; ids run 1, 2, 3 so later references can hit them.
    const int actions = 1 + choices.Byte() % 3;
    for (int action = 1; action <= actions; ++action) {
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO actions(id, time, kind, state, undoes) VALUES(?, ?, "
                           "'fuzz', ?, ?)",
                           -1, &insert, nullptr);
        sqlite3_bind_int64(insert, 1, action);
        sqlite3_bind_int64(insert, 2, choices.Int());
        BindText(insert, 3, states[choices.Byte() % 5]);
        // undoes is NULL, the previous action (0 for the first, which names none) or any number.
        BindChoice(insert, 4, choices, action - 1);
        Run(insert);
    }
    // Zero to five file records, each under an action chosen from those just inserted.
    const int files = choices.Byte() % 6;
    for (int file = 1; file <= files; ++file) {
        const std::string path = paths[choices.Byte() % paths.size()];
        // Zero-initialised, so a path that does not exist (lstat fails) gives device and inode 0
        // as the "real" values.
        struct stat status {};
        ::lstat(path.c_str(), &status);
        const auto digest = [&]() -> std::vector<std::uint8_t> {
            switch (choices.Byte() % 3) {
            case 0:
                return {shaA.begin(), shaA.end()};
            case 1:
                return {shaB.begin(), shaB.end()};
            default:
                return choices.Bytes(40);
            }
        };
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO files(id, action, path, state, before_device, "
                           "before_inode, before_size, before_sha256, after_size, "
                           "after_sha256) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                           -1, &insert, nullptr);
        sqlite3_bind_int64(insert, 1, file);
        sqlite3_bind_int64(insert, 2, 1 + choices.Byte() % actions);
        BindText(insert, 3, path);
        BindText(insert, 4, states[choices.Byte() % 5]);
        BindChoice(insert, 5, choices, static_cast<std::int64_t>(status.st_dev));
        BindChoice(insert, 6, choices, static_cast<std::int64_t>(status.st_ino));
        // The real before size is b.mp3's and the real after size a.mp3's, so a record matches a
        // file on disk only in some combinations.
        BindChoice(insert, 7, choices, static_cast<std::int64_t>(kAudioB.size()));
        Bind(insert, 8, digest());
        BindChoice(insert, 9, choices, static_cast<std::int64_t>(kAudioA.size()));
        Bind(insert, 10, digest());
        Run(insert);
        // An even byte makes the record a move; continue then skips restore blocks and fields for
        // it.
        if (choices.Byte() % 2 == 0) {
            // A move: where the file went, its temporary name, its .trashinfo, its folders.
            const std::string target = paths[choices.Byte() % paths.size()];
            struct stat from {
            }, to{};
            ::stat(fs::path(path).parent_path().c_str(), &from);
            ::stat(fs::path(target).parent_path().c_str(), &to);
            sqlite3_prepare_v2(db,
                               "INSERT INTO moves(file, target, temporary, info_path, "
                               "info_text, info_at_target, from_device, from_inode, "
                               "to_device, to_inode) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                               -1, &insert, nullptr);
            sqlite3_bind_int64(insert, 1, file);
            BindText(insert, 2, target);
            BindText(insert, 3, paths[choices.Byte() % paths.size()]);
            // On an odd byte the info columns stay unbound, which SQLite stores as NULL.
            if (choices.Byte() % 2 == 0) {
                BindText(insert, 4, paths[choices.Byte() % paths.size()]);
                Bind(insert, 5, choices.Byte() % 2 == 0 ? kAudioB : choices.Bytes(16));
                sqlite3_bind_int64(insert, 6, choices.Byte() % 2);
            }
            BindChoice(insert, 7, choices, static_cast<std::int64_t>(from.st_dev));
            BindChoice(insert, 8, choices, static_cast<std::int64_t>(from.st_ino));
            BindChoice(insert, 9, choices, static_cast<std::int64_t>(to.st_dev));
            BindChoice(insert, 10, choices, static_cast<std::int64_t>(to.st_ino));
            Run(insert);
            continue;
        }
        // Zero to three restore blocks numbered from 0, with offset and length around 0 and 100
        // and up to 120 bytes each.
        const int blocks = choices.Byte() % 4;
        for (int seq = 0; seq < blocks; ++seq) {
            sqlite3_prepare_v2(db,
                               "INSERT INTO restore_blocks(file, seq, new_offset, length, "
                               "bytes) VALUES(?, ?, ?, ?, ?)",
                               -1, &insert, nullptr);
            sqlite3_bind_int64(insert, 1, file);
            sqlite3_bind_int64(insert, 2, seq);
            BindChoice(insert, 3, choices, 0);
            BindChoice(insert, 4, choices, 100);
            Bind(insert, 5, choices.Bytes(120));
            Run(insert);
        }
        sqlite3_prepare_v2(db,
                           "INSERT INTO fields(file, seq, name, before, after) VALUES(?, 0, "
                           "?, ?, ?)",
                           -1, &insert, nullptr);
        sqlite3_bind_int64(insert, 1, file);
        // name, before and after all as blobs of up to 12 bytes, so names need not be text.
        for (int column = 2; column <= 4; ++column)
            Bind(insert, column, choices.Bytes(12));
        Run(insert);
    }
    // Closing ends this connection before the journal opens the file, so each inserted row is
    // committed and visible to it.
    sqlite3_close(db);

    try {
        TChangeJournal opened(journal.string());
        for (const RJournalAction& action : opened.Actions())
            opened.Files(action.id);
        opened.LastUndoable();
        // Every action is first undone dry, then for real; an error on one action is caught so the
        // later ones are still tried.
        for (const bool dryRun : {true, false})
            for (int action = 1; action <= actions; ++action) {
                try {
                    opened.Undo(action, dryRun);
                } catch (const EChangeJournalError&) {
                }
            }
    } catch (const EChangeJournalError&) {
    }
    // The other folder is reached only through the link or "..": never touched.
    const std::vector<std::uint8_t> victim = ReadFuzzFile((other / "victim").string());
    // "other" must still hold victim with its original bytes and its temporary file.
    if (victim != kAudioA || !fs::exists(other / "a.20260101000000000-1-1-1.tmp"))
        __builtin_trap();
    std::size_t entries = 0;
    // Counting entries catches anything created in "other"; exactly the two files written there
    // must remain.
    for (auto it = fs::directory_iterator(other); it != fs::directory_iterator(); ++it)
        ++entries;
    if (entries != 2)
        __builtin_trap();
    return 0;
}
