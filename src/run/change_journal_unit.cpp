#include "change_journal_unit.h"

#include "afpstore_unit.h"
#include "fileidentity_stat_unit.h"
#include "program_end_unit.h"
#include "sqlite_statement_unit.h"
#include "tag_advanced_unit.h"
#include "tag_fields_unit.h"
#include "tag_simple_unit.h"
#include "translate_unit.h"
#include "trash_unit.h"
#include "verocantine_glob_unit.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <utility>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void RaiseJournalError(const std::string& text) {
    throw EChangeJournalError(text);
}

// Reads into.size() bytes at offset. Read rather than mapped: another program shortening a mapped
// file would end this one with SIGBUS. False when the file ends before them.
bool ReadAt(int handle, std::int64_t offset, std::span<std::uint8_t> into) {
    std::size_t done = 0;
    while (done < into.size()) {
        const ssize_t got = ::pread(handle, into.data() + done, into.size() - done,
                                    static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            RaiseJournalError(tr_("Die Datei konnte nicht gelesen werden."));
        if (got == 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// Gives the first size bytes of an open file to take, block by block. False when the file ends
// before size bytes.
bool ReadFirst(int handle, std::int64_t size,
               const std::function<void(std::span<const std::uint8_t>)>& take) {
    if (size < 0)
        return false;
    std::vector<std::uint8_t> block(std::min<std::int64_t>(size, 1 << 20));
    for (std::int64_t done = 0; done < size;) {
        const auto want = static_cast<std::size_t>(
            std::min<std::int64_t>(size - done, static_cast<std::int64_t>(block.size())));
        if (!ReadAt(handle, done, std::span(block.data(), want)))
            return false;
        take(std::span<const std::uint8_t>(block.data(), want));
        done += static_cast<std::int64_t>(want);
    }
    return true;
}

std::optional<RSha256> DigestOfFirst(int handle, std::int64_t size) {
    TSha256 digest;
    if (!ReadFirst(handle, size, [&](std::span<const std::uint8_t> bytes) { digest.Add(bytes); }))
        return std::nullopt;
    return digest.Digest();
}

std::optional<std::vector<std::uint8_t>> BytesOfFirst(int handle, std::int64_t size) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)));
    if (!ReadFirst(handle, size, [&](std::span<const std::uint8_t> block) {
            bytes.insert(bytes.end(), block.begin(), block.end());
        }))
        return std::nullopt;
    return bytes;
}

// SQLite's failures on the journal's database: a damaged file (found at any time, also when
// another program overwrote it while this one runs) is said as the journal's damage, with the way
// out, never as SQLite's bare text.
struct TJournalSqlErrors {
    [[noreturn]] static void Raise(sqlite3* db);
};

// Statements are prepared, values bound: paths and kinds never become SQL.
using TStatement = TSqliteStatement<TJournalSqlErrors>;

// Whether the file at path holds size bytes of the digest (size first, then the digest).
bool HoldsDigest(const std::string& path, std::int64_t size, const RSha256& digest) {
    try {
        TFileStream stream = TFileStream::OpenRead(path);
        return stream.Size() == size && DigestOfFirst(stream.Handle(), size) == digest;
    } catch (const std::exception&) {
        return false;
    }
}

// Whether path, when there, leads to a regular file without any symbolic link.
bool LinkFree(const std::string& path) {
    std::error_code error;
    struct stat status {};
    return ::lstat(path.c_str(), &status) != 0 ||
           (S_ISREG(status.st_mode) && std::filesystem::canonical(path, error) == path);
}

// Raises unless path leads to a regular file without any symbolic link: a restore writes only to
// the file recorded, never to where a link put in its place since points.
void RefuseLinkedPath(const std::string& path) {
    if (!LinkFree(path))
        RaiseJournalError(tr_("der Weg zu der Datei führt jetzt über eine symbolische "
                              "Verknüpfung; ihr wird nicht gefolgt"));
}

bool Exists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// The columns of a file's record that the journal's checks need, with those of its move (read
// by ReadWritten) and its action (column 11), then its identity and its folders', then the
// identities a move without digests is known by; a condition on f or m follows.
std::string SelectWritten(const char* condition) {
    return std::string("SELECT f.id, f.path, f.state, f.after_size, f.before_sha256, "
                       "f.after_sha256, m.target, m.temporary, m.info_path, m.info_text, "
                       "m.info_at_target, f.action, f.before_device, f.before_inode, "
                       "m.from_device, m.from_inode, m.to_device, m.to_inode, f.before_mtime_s, "
                       "f.before_mtime_ns, f.after_device, f.after_inode, f.after_mtime_s, "
                       "f.after_mtime_ns, f.after_ctime_s, f.after_ctime_ns FROM files f LEFT "
                       "JOIN moves m ON m.file = f.id ") +
           condition;
}

std::int64_t Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

RSha256 DigestOfBlob(const std::vector<std::uint8_t>& blob) {
    RSha256 digest{};
    if (blob.size() == digest.size())
        std::copy(blob.begin(), blob.end(), digest.begin());
    return digest;
}

constexpr std::size_t kAnchorLength = 32;
constexpr int kMaxDepth = 48;

void AddLiteral(std::span<const std::uint8_t> oldFile, std::size_t begin, std::size_t end,
                std::vector<RRestoreBlock>& blocks) {
    if (begin >= end)
        return;
    RRestoreBlock block;
    block.length = static_cast<std::int64_t>(end - begin);
    block.bytes.assign(oldFile.begin() + static_cast<std::ptrdiff_t>(begin),
                       oldFile.begin() + static_cast<std::ptrdiff_t>(end));
    blocks.push_back(std::move(block));
}

void AddCopy(std::size_t newOffset, std::size_t length, std::vector<RRestoreBlock>& blocks) {
    if (length == 0)
        return;
    blocks.push_back({static_cast<std::int64_t>(newOffset), static_cast<std::int64_t>(length), {}});
}

// The old range [oldBegin, oldEnd) from runs of the new range [newBegin, newEnd): a run around
// the middle of the old range found again in the new one, then the same for both sides.
void DiffMiddle(std::span<const std::uint8_t> oldFile, std::size_t oldBegin, std::size_t oldEnd,
                std::span<const std::uint8_t> newFile, std::size_t newBegin, std::size_t newEnd,
                std::size_t minRun, int depth, std::vector<RRestoreBlock>& blocks) {
    const std::size_t oldLength = oldEnd - oldBegin;
    const std::size_t newLength = newEnd - newBegin;
    if (oldLength < std::max(minRun, kAnchorLength) || newLength < minRun || depth > kMaxDepth) {
        AddLiteral(oldFile, oldBegin, oldEnd, blocks);
        return;
    }
    // An anchor in bytes the write changed (an Ogg page header, say) is found nowhere; a few
    // more, beside it and at the quarters, find the run the range still shares.
    const std::size_t last = oldEnd - kAnchorLength;
    const std::size_t middle = oldBegin + (oldLength - kAnchorLength) / 2;
    const std::size_t candidates[] = {
        middle, std::min(last, middle + 300), middle >= oldBegin + 300 ? middle - 300 : oldBegin,
        oldBegin + (oldLength - kAnchorLength) / 4, oldBegin + 3 * (oldLength - kAnchorLength) / 4};
    const auto searchBegin = newFile.begin() + static_cast<std::ptrdiff_t>(newBegin);
    const auto searchEnd = newFile.begin() + static_cast<std::ptrdiff_t>(newEnd);
    std::size_t runOld = 0, runNew = 0, runLength = 0;
    for (const std::size_t candidate : candidates) {
        const auto anchorBegin = oldFile.begin() + static_cast<std::ptrdiff_t>(candidate);
        const auto found =
            std::search(searchBegin, searchEnd,
                        std::boyer_moore_horspool_searcher(
                            anchorBegin, anchorBegin + static_cast<std::ptrdiff_t>(kAnchorLength)));
        if (found == searchEnd)
            continue;
        // Widen the match to the whole run of equal bytes.
        runOld = candidate;
        runNew = static_cast<std::size_t>(found - newFile.begin());
        runLength = kAnchorLength;
        while (runOld > oldBegin && runNew > newBegin &&
               oldFile[runOld - 1] == newFile[runNew - 1]) {
            --runOld;
            --runNew;
            ++runLength;
        }
        while (runOld + runLength < oldEnd && runNew + runLength < newEnd &&
               oldFile[runOld + runLength] == newFile[runNew + runLength])
            ++runLength;
        if (runLength >= minRun)
            break;
    }
    if (runLength < minRun) {
        AddLiteral(oldFile, oldBegin, oldEnd, blocks);
        return;
    }
    DiffMiddle(oldFile, oldBegin, runOld, newFile, newBegin, runNew, minRun, depth + 1, blocks);
    AddCopy(runNew, runLength, blocks);
    DiffMiddle(oldFile, runOld + runLength, oldEnd, newFile, runNew + runLength, newEnd, minRun,
               depth + 1, blocks);
}

const char* const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS actions(
    id INTEGER PRIMARY KEY,
    time INTEGER NOT NULL,
    kind TEXT NOT NULL,
    state TEXT NOT NULL,            -- open, done, undone
    undoes INTEGER);
CREATE TABLE IF NOT EXISTS files(
    id INTEGER PRIMARY KEY,
    action INTEGER NOT NULL REFERENCES actions(id),
    path TEXT NOT NULL,
    state TEXT NOT NULL,            -- pending, done, undone
    before_device INTEGER, before_inode INTEGER, before_size INTEGER,
    before_mtime_s INTEGER, before_mtime_ns INTEGER, before_sha256 BLOB,
    after_device INTEGER, after_inode INTEGER, after_size INTEGER,
    after_mtime_s INTEGER, after_mtime_ns INTEGER, after_sha256 BLOB,
    after_ctime_s INTEGER, after_ctime_ns INTEGER);
CREATE INDEX IF NOT EXISTS files_action ON files(action);
CREATE INDEX IF NOT EXISTS files_state ON files(state);
CREATE TABLE IF NOT EXISTS restore_blocks(
    file INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
    seq INTEGER NOT NULL,
    new_offset INTEGER,             -- NULL: the old bytes are stored
    length INTEGER NOT NULL,
    bytes BLOB,
    PRIMARY KEY(file, seq));
CREATE TABLE IF NOT EXISTS fields(
    file INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
    seq INTEGER NOT NULL,
    name TEXT NOT NULL,
    before TEXT NOT NULL,
    after TEXT NOT NULL,
    PRIMARY KEY(file, seq));
CREATE INDEX IF NOT EXISTS actions_time ON actions(time);
CREATE TABLE IF NOT EXISTS moves(
    file INTEGER PRIMARY KEY REFERENCES files(id) ON DELETE CASCADE,
    target TEXT NOT NULL,           -- where the file went (files.path: where it was)
    temporary TEXT,                 -- the copy beside the target while it is made
    info_path TEXT,                 -- a .trashinfo that belongs with the file
    info_text TEXT,
    info_at_target INTEGER,         -- 1: there while the file is at the target, 0: at the source
    from_device INTEGER, from_inode INTEGER, -- the folder the file left
    to_device INTEGER, to_inode INTEGER);    -- the folder it went to
CREATE TABLE IF NOT EXISTS folders(
    id INTEGER PRIMARY KEY,
    action INTEGER NOT NULL REFERENCES actions(id) ON DELETE CASCADE,
    path TEXT NOT NULL,             -- a folder a move left empty, removed by the action
    state TEXT NOT NULL,            -- pending, done, undone (made again)
    mode INTEGER NOT NULL,
    device INTEGER, inode INTEGER,  -- the folder itself
    parent_device INTEGER, parent_inode INTEGER);
CREATE INDEX IF NOT EXISTS folders_action ON folders(action);
CREATE TABLE IF NOT EXISTS made_folders(
    id INTEGER PRIMARY KEY,
    action INTEGER NOT NULL REFERENCES actions(id) ON DELETE CASCADE,
    path TEXT NOT NULL,             -- a folder the action made for a move's target
    state TEXT NOT NULL,            -- pending, done, removed (by an undo)
    device INTEGER, inode INTEGER); -- the folder made
CREATE INDEX IF NOT EXISTS made_folders_action ON made_folders(action);
)sql";

struct RStoredFile {
    std::int64_t id = 0;
    std::string path;
    std::int64_t afterSize = 0;
    RSha256 beforeSha{}, afterSha{};
};

} // namespace

namespace {

// The blocks for two files that share their first head and last tail bytes, from the ranges
// between them (the old and the new middle).
std::vector<RRestoreBlock> BlocksAround(std::size_t head, std::size_t tail,
                                        std::span<const std::uint8_t> oldMiddle,
                                        std::span<const std::uint8_t> newMiddle,
                                        std::size_t newSize, std::size_t minRun) {
    std::vector<RRestoreBlock> blocks;
    AddCopy(0, head, blocks);
    const std::size_t middleFirst = blocks.size();
    DiffMiddle(oldMiddle, 0, oldMiddle.size(), newMiddle, 0, newMiddle.size(),
               std::max<std::size_t>(minRun, kAnchorLength), 0, blocks);
    for (std::size_t i = middleFirst; i < blocks.size(); ++i)
        if (blocks[i].newOffset >= 0)
            blocks[i].newOffset += static_cast<std::int64_t>(head);
    AddCopy(newSize - tail, tail, blocks);
    return blocks;
}

// How many bytes two open files share at their start (fromEnd false) or their end, up to most,
// read block by block; nullopt when one of them ends early.
std::optional<std::int64_t> SharedRun(int oldHandle, std::int64_t oldSize, int newHandle,
                                      std::int64_t newSize, std::int64_t most, bool fromEnd) {
    constexpr std::int64_t kBlock = 1 << 20;
    std::vector<std::uint8_t> oldBlock(static_cast<std::size_t>(std::min(most, kBlock)));
    std::vector<std::uint8_t> newBlock(oldBlock.size());
    std::int64_t shared = 0;
    while (shared < most) {
        const std::int64_t length = std::min(most - shared, kBlock);
        const auto size = static_cast<std::size_t>(length);
        const std::int64_t oldAt = fromEnd ? oldSize - shared - length : shared;
        const std::int64_t newAt = fromEnd ? newSize - shared - length : shared;
        if (!ReadAt(oldHandle, oldAt, std::span(oldBlock.data(), size)) ||
            !ReadAt(newHandle, newAt, std::span(newBlock.data(), size)))
            return std::nullopt;
        std::size_t equal = 0;
        if (fromEnd) {
            while (equal < size && oldBlock[size - 1 - equal] == newBlock[size - 1 - equal])
                ++equal;
        } else {
            equal = static_cast<std::size_t>(
                std::mismatch(oldBlock.begin(), oldBlock.begin() + length, newBlock.begin()).first -
                oldBlock.begin());
        }
        shared += static_cast<std::int64_t>(equal);
        if (equal < size)
            break;
    }
    return shared;
}

// RestoreBlocks for two open files of the given sizes, holding only their differing middles in
// memory (a tag's worth, where whole files may be videos of gigabytes); nullopt when one of
// them ends before its size.
std::optional<std::vector<RRestoreBlock>>
RestoreBlocksOfFiles(int oldHandle, std::int64_t oldSize, int newHandle, std::int64_t newSize) {
    const std::int64_t common = std::min(oldSize, newSize);
    const std::optional<std::int64_t> head =
        SharedRun(oldHandle, oldSize, newHandle, newSize, common, false);
    if (!head)
        return std::nullopt;
    const std::optional<std::int64_t> tail =
        SharedRun(oldHandle, oldSize, newHandle, newSize, common - *head, true);
    if (!tail)
        return std::nullopt;
    std::vector<std::uint8_t> oldMiddle(static_cast<std::size_t>(oldSize - *head - *tail));
    std::vector<std::uint8_t> newMiddle(static_cast<std::size_t>(newSize - *head - *tail));
    if (!ReadAt(oldHandle, *head, oldMiddle) || !ReadAt(newHandle, *head, newMiddle))
        return std::nullopt;
    return BlocksAround(static_cast<std::size_t>(*head), static_cast<std::size_t>(*tail), oldMiddle,
                        newMiddle, static_cast<std::size_t>(newSize), 256);
}

} // namespace

std::vector<RRestoreBlock> RestoreBlocks(std::span<const std::uint8_t> oldFile,
                                         std::span<const std::uint8_t> newFile,
                                         std::size_t minRun) {
    const std::size_t common = std::min(oldFile.size(), newFile.size());
    std::size_t head = 0;
    while (head < common && oldFile[head] == newFile[head])
        ++head;
    std::size_t tail = 0;
    while (tail < common - head &&
           oldFile[oldFile.size() - 1 - tail] == newFile[newFile.size() - 1 - tail])
        ++tail;
    return BlocksAround(head, tail, oldFile.subspan(head, oldFile.size() - tail - head),
                        newFile.subspan(head, newFile.size() - tail - head), newFile.size(),
                        minRun);
}

std::vector<std::uint8_t> RebuildOld(std::span<const std::uint8_t> newFile,
                                     const std::vector<RRestoreBlock>& blocks) {
    std::vector<std::uint8_t> old;
    for (const RRestoreBlock& block : blocks) {
        if (block.newOffset < 0) {
            if (static_cast<std::int64_t>(block.bytes.size()) != block.length)
                RaiseJournalError(tr_("Der Eintrag im Änderungsverlauf ist beschädigt."));
            old.insert(old.end(), block.bytes.begin(), block.bytes.end());
            continue;
        }
        if (block.length < 0 || block.newOffset > static_cast<std::int64_t>(newFile.size()) ||
            block.length > static_cast<std::int64_t>(newFile.size()) - block.newOffset)
            RaiseJournalError(tr_("Der Eintrag im Änderungsverlauf ist beschädigt."));
        const auto begin = newFile.begin() + static_cast<std::ptrdiff_t>(block.newOffset);
        old.insert(old.end(), begin, begin + static_cast<std::ptrdiff_t>(block.length));
    }
    return old;
}

std::int64_t StoredBytes(const std::vector<RRestoreBlock>& blocks) {
    std::int64_t stored = 0;
    for (const RRestoreBlock& block : blocks)
        stored += static_cast<std::int64_t>(block.bytes.size());
    return stored;
}

namespace {

using TFieldValues = std::vector<std::pair<std::string, std::string>>;

std::string NumberField(std::int32_t value) {
    return value != 0 ? std::to_string(value) : std::string();
}

// The fields of the file's tags as the tag model reads them; nothing when they cannot be read.
// Reading them is a courtesy to the user: it never stands in the way of a save.
std::optional<TFieldValues> ReadFields(const std::string& path) noexcept {
    try {
        TFieldValues values;
        if (TAdvancedTag::tagsupport(path).supportread) {
            TAdvancedTag advanced;
            if (!advanced.loadfromfile(path, false))
                return std::nullopt;
            const RAdvancedTags tags = advanced.supportedtags();
            for (const TTextField<RAdvancedTags>& field : kSharedTextFields<RAdvancedTags>)
                values.emplace_back(field.name, tags.*field.member);
            for (const TTextField<RAdvancedTags>& field : kMoreAdvancedTextFields)
                values.emplace_back(field.name, tags.*field.member);
            values.emplace_back("v_rating", NumberField(tags.v_rating));
            values.emplace_back("v_synchpos", NumberField(tags.v_synchpos));
        }
        if (TSimpleTag::tagsupport(path)) {
            TSimpleTag simple;
            if (!simple.loadfromfile(path))
                return std::nullopt;
            const RSimpleTags tags = simple.supportedtags();
            for (const TTextField<RSimpleTags>& field : kSharedTextFields<RSimpleTags>)
                values.emplace_back(std::string("ID3v1 ") + field.name, tags.*field.member);
        }
        return values;
    } catch (...) {
        return std::nullopt;
    }
}

// The fields whose values differ; both lists come from ReadFields, so their names line up
// unless the file changed its kind.
std::vector<RJournalField> ChangedFields(const TFieldValues& before, const TFieldValues& after) {
    std::vector<RJournalField> changed;
    if (before.size() != after.size())
        return changed;
    for (std::size_t index = 0; index < before.size(); ++index)
        if (before[index].first == after[index].first &&
            before[index].second != after[index].second)
            changed.push_back({before[index].first, before[index].second, after[index].second});
    return changed;
}

} // namespace

// --- TChangeJournal ---

namespace {

// Raises unless the open file at path is a regular file of this user that no other user may
// write: the journal restores and removes the user's files as its records say, so records
// another user could have written are never followed. One readable by others (as earlier
// versions made them) is made private: the records hold every saved path and the removed tags.
[[noreturn]] void RaiseLinkedJournal(const std::string& path) {
    RaiseJournalError(
        FormatText(tr_("%s ist eine symbolische Verknüpfung; dem Änderungsverlauf wird so nicht "
                       "vertraut. Ersetzen Sie sie durch die Datei selbst oder entfernen Sie sie."),
                   {path}));
}

void CheckOwnFile(int handle, const std::string& path) {
    struct stat status {};
    if (::fstat(handle, &status) != 0)
        RaiseJournalError(path + ": " + std::strerror(errno));
    if (S_ISLNK(status.st_mode))
        RaiseLinkedJournal(path);
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid())
        RaiseJournalError(FormatText(
            tr_("%s gehört nicht Ihnen (oder ist keine gewöhnliche Datei); dem Änderungsverlauf "
                "wird so nicht vertraut. Entfernen Sie die Datei (ein neuer Änderungsverlauf wird "
                "angelegt) oder geben Sie sie Ihrem Benutzer mit den Rechten 600."),
            {path}));
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        RaiseJournalError(FormatText(
            tr_("%s kann auch von anderen Benutzern geändert werden; dem Änderungsverlauf wird "
                "so nicht vertraut. Prüfen Sie die Datei und geben Sie nur sich selbst Rechte "
                "(chmod 600 %s), oder entfernen Sie sie."),
            {path, path}));
    // A descriptor opened only for its path cannot change the mode itself; its name in /proc
    // leads to the same file.
    if ((status.st_mode & 077) != 0 && ::fchmod(handle, status.st_mode & 0700) != 0)
        ::chmod(("/proc/self/fd/" + std::to_string(handle)).c_str(), status.st_mode & 0700);
}

// Opens a file of the journal (never through a symbolic link), made with mode 0600 when missing
// and create is set, and checks it (CheckOwnFile). -1 when it is not there and create is unset.
// pathOnly opens it only for its path (O_PATH), so that closing the descriptor leaves alone the
// record locks an open SQLite connection of this process holds on the file.
int OpenOwnFile(const std::string& path, bool create, bool pathOnly) {
    const int flags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
    int handle = pathOnly
                     ? ::open(path.c_str(), O_PATH | flags)
                     : ::open(path.c_str(), (create ? O_RDWR | O_CREAT : O_RDONLY) | flags, 0600);
    if (handle < 0 && errno == ENOENT && create && pathOnly) {
        // A new file: no lock of this process is on it yet.
        const int made = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | flags, 0600);
        if (made >= 0)
            ::close(made);
        handle = ::open(path.c_str(), O_PATH | flags);
    }
    if (handle < 0) {
        const int error = errno;
        if (error == ENOENT && !create)
            return -1;
        if (error == ELOOP)
            RaiseLinkedJournal(path);
        RaiseJournalError(
            FormatText(tr_("Der Änderungsverlauf %s kann nicht geöffnet werden (%s)."),
                       {path, std::strerror(error)}));
    }
    try {
        CheckOwnFile(handle, path);
    } catch (...) {
        ::close(handle);
        throw;
    }
    return handle;
}

bool IsDamage(int code) {
    return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
}

std::string DamagedText(const std::string& path, const std::string& error) {
    return FormatText(
        tr_("Der Änderungsverlauf %s ist beschädigt (%s); mit ihm kann nichts gespeichert "
            "werden. \"verocantine-cli history --reset\" oder das Programm auf seine Frage beim "
            "Start legt ihn in den Ordner Backup und beginnt einen neuen (was er enthielt, kann "
            "dann nicht mehr rückgängig gemacht werden)."),
        {path, error});
}

void TJournalSqlErrors::Raise(sqlite3* db) {
    const std::string error = sqlite3_errmsg(db);
    if (IsDamage(sqlite3_errcode(db))) {
        const char* path = sqlite3_db_filename(db, "main");
        throw EChangeJournalDamaged(DamagedText(path != nullptr ? path : "", error));
    }
    throw EChangeJournalError(error);
}

} // namespace

TChangeJournal::TChangeJournal(const std::string& directory) {
    const std::string path = (std::filesystem::path(directory) / DatabaseName()).string();
    // The database and its companions are checked on the descriptors that opened them; SQLite
    // then opens the same names (it makes the others with the database's mode).
    const int database = OpenOwnFile(path, true, true);
    struct stat checked {};
    ::fstat(database, &checked);
    ::close(database);
    for (const char* companion : {"-wal", "-shm"})
        if (const int handle = OpenOwnFile(path + companion, false, true); handle >= 0)
            ::close(handle);
    fLockFile =
        OpenOwnFile((std::filesystem::path(directory) / "journal.lock").string(), true, false);
    if (sqlite3_open_v2(path.c_str(), &fDb,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX |
                            SQLITE_OPEN_NOFOLLOW,
                        nullptr) != SQLITE_OK) {
        const std::string error = fDb != nullptr ? sqlite3_errmsg(fDb) : "out of memory";
        sqlite3_close(fDb);
        fDb = nullptr;
        ::close(fLockFile);
        RaiseJournalError(FormatText(
            tr_("Der Änderungsverlauf %s kann nicht geöffnet werden (%s)."), {path, error}));
    }
    try {
        // The file SQLite opened is the one checked (the name was not given to another file
        // in between).
        struct stat opened {};
        if (::lstat(path.c_str(), &opened) != 0 || opened.st_dev != checked.st_dev ||
            opened.st_ino != checked.st_ino)
            RaiseJournalError(FormatText(
                tr_("Der Änderungsverlauf %s wurde beim Öffnen ersetzt; bitte erneut versuchen."),
                {path}));
        sqlite3_busy_timeout(fDb, 10000);
        Execute("PRAGMA journal_mode=WAL");
        // A commit is on the disk when it returns: the record must survive a crash that follows.
        Execute("PRAGMA synchronous=FULL");
        Execute("PRAGMA foreign_keys=ON");
        Execute(kSchema);
        Upgrade();
        // A pending record may belong to a save another program is making right now: the
        // records are resolved only by the one program that has the journal open. Every open
        // journal holds the lock shared; whoever gets it alone resolves first.
        const bool alone = ::flock(fLockFile, LOCK_EX | LOCK_NB) == 0;
        if (alone)
            fResolvedAtOpen = ResolvePending();
        ::flock(fLockFile, LOCK_SH);
    } catch (const EChangeJournalError&) {
        // Named as the caller named it.
        const int code = sqlite3_errcode(fDb);
        const std::string error = sqlite3_errmsg(fDb);
        ::close(fLockFile);
        sqlite3_close(fDb);
        fDb = nullptr;
        if (IsDamage(code))
            throw EChangeJournalDamaged(DamagedText(path, error));
        throw;
    } catch (...) {
        ::close(fLockFile);
        sqlite3_close(fDb);
        fDb = nullptr;
        throw;
    }
}

void TChangeJournal::Upgrade() {
    const auto addMissing = [this](const std::string& table,
                                   std::initializer_list<const char*> wanted) {
        std::vector<std::string> columns;
        {
            TStatement query(fDb, ("PRAGMA table_info(" + table + ")").c_str());
            while (query.Step())
                columns.push_back(query.Text(1));
        }
        for (const char* column : wanted)
            if (std::find(columns.begin(), columns.end(), column) == columns.end())
                Execute(("ALTER TABLE " + table + " ADD COLUMN " + column + " INTEGER").c_str());
    };
    // Moves recorded before keep no folders (NULL): their move back is held to the user's own
    // folders.
    addMissing("moves", {"from_device", "from_inode", "to_device", "to_inode"});
    // Moves recorded before keep digests, which prove them without the status change time.
    addMissing("files", {"after_ctime_s", "after_ctime_ns"});
}

std::string TChangeJournal::MoveAside(const std::string& directory) {
    const std::filesystem::path folder(directory);
    const std::string path = (folder / DatabaseName()).string();
    // Only while no program has it open: one that has would go on writing into the old file.
    const int lock = OpenOwnFile((folder / "journal.lock").string(), true, false);
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock);
        RaiseJournalError(FormatText(tr_("Der Änderungsverlauf %s ist von einem anderen "
                                         "Programm geöffnet; es zuerst beenden."),
                                     {path}));
    }
    std::string backup;
    const std::string name =
        BackupFileName(DatabaseName() + ".backup", std::chrono::system_clock::now());
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0) {
        // The command line program never made the folder the desktop program makes at start.
        ::mkdir((folder / "Backup").c_str(), 0700);
        backup = MoveIntoBackup(directory, path, name);
        if (backup.empty()) {
            const int error = errno;
            ::close(lock);
            RaiseJournalError(FormatText(
                tr_("Der Änderungsverlauf %s kann nicht in den Ordner Backup verschoben werden "
                    "(%s)."),
                {path, std::strerror(error)}));
        }
        // Its write-ahead log belongs with it; without the database it would be applied to the
        // new one.
        for (const char* companion : {"-wal", "-shm"})
            if (::lstat((path + companion).c_str(), &status) == 0 &&
                MoveIntoBackup(directory, path + companion, name + companion).empty())
                ::unlink((path + companion).c_str());
    }
    ::close(lock);
    return backup;
}

TChangeJournal::~TChangeJournal() {
    sqlite3_close(fDb);
    if (fLockFile >= 0)
        ::close(fLockFile);
}

std::string TChangeJournal::Damage() const {
    std::lock_guard lock(fDamageLock);
    return fDamage;
}

void TChangeJournal::NoteDamage(const std::string& text) {
    std::lock_guard lock(fDamageLock);
    if (fDamage.empty())
        fDamage = text;
}

void TChangeJournal::Execute(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(fDb, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        sqlite3_free(message); // the connection's error message says the same
        TJournalSqlErrors::Raise(fDb);
    }
}

// What is known of a file the journal recorded as written or moved.
struct TChangeJournal::RWrittenFile {
    std::int64_t id = 0;
    std::string path;
    std::string state;
    std::int64_t afterSize = 0;
    RSha256 beforeSha{}, afterSha{};
    // Of a move: where the file went, the copy's temporary name, the .trashinfo with it.
    std::optional<std::string> movedTo;
    std::string temporary;
    std::optional<RMoveInfo> info;
    // The moved file's identity, and the folders it left and went to (0: not recorded).
    RFolderId identity, fromFolder, toFolder;
    // A move by a rename within one file system keeps no digests: the file is known by its
    // identity, as it was before (before.size and the times filled), and once at its new place
    // (after; none while the record is pending).
    bool hasDigest = true;
    RFileIdentity before;
    std::optional<RFileIdentity> after;
    // Where the file that holds what was written or moved is.
    const std::string& Current() const { return movedTo ? *movedTo : path; }
    // Whether the file at where holds what was written or moved: by the digests where they were
    // taken, else by the moved file's identity at its new place (not known yet: as it was
    // before, which a rename keeps but for the change time).
    bool HeldAt(const std::string& where) const {
        if (hasDigest)
            return HoldsDigest(where, afterSize, afterSha);
        struct stat status {};
        if (::lstat(where.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
            return false;
        const RFileIdentity now = IdentityOf(status);
        if (after)
            return now == *after;
        return now.device == before.device && now.inode == before.inode &&
               now.size == before.size && now.modifiedSeconds == before.modifiedSeconds &&
               now.modifiedNanoseconds == before.modifiedNanoseconds;
    }
};

template <class TRow> TChangeJournal::RWrittenFile TChangeJournal::ReadWritten(TRow& row) {
    RWrittenFile file{row.Int(0),
                      row.Text(1),
                      row.Text(2),
                      row.Int(3),
                      DigestOfBlob(row.Blob(4)),
                      DigestOfBlob(row.Blob(5)),
                      std::nullopt,
                      {},
                      std::nullopt,
                      {},
                      {},
                      {},
                      !row.IsNull(5),
                      {},
                      std::nullopt};
    if (!row.IsNull(6)) {
        file.movedTo = row.Text(6);
        file.temporary = row.IsNull(7) ? std::string() : row.Text(7);
        if (!row.IsNull(8))
            file.info = RMoveInfo{row.Text(8), row.Text(9), row.Int(10) != 0};
        file.identity = {row.Int(12), row.Int(13)};
        file.fromFolder = {row.Int(14), row.Int(15)};
        file.toFolder = {row.Int(16), row.Int(17)};
    }
    file.before = {static_cast<std::uint64_t>(row.Int(12)),
                   static_cast<std::uint64_t>(row.Int(13)),
                   file.afterSize,
                   row.Int(18),
                   row.Int(19),
                   0,
                   0};
    if (!row.IsNull(21))
        file.after = RFileIdentity{static_cast<std::uint64_t>(row.Int(20)),
                                   static_cast<std::uint64_t>(row.Int(21)),
                                   file.afterSize,
                                   row.Int(22),
                                   row.Int(23),
                                   row.Int(24),
                                   row.Int(25)};
    return file;
}

// A record left pending by a crash between record and rename: the file shows which state it is
// in. Written: done. Still the old file, or anything else (then nothing of ours is there to
// undo): the record goes.
int TChangeJournal::ResolvePending() {
    std::vector<RWrittenFile> moves;
    {
        TStatement query(
            fDb, SelectWritten("WHERE f.state = 'pending' AND m.target IS NOT NULL").c_str());
        while (query.Step())
            moves.push_back(ReadWritten(query));
    }
    for (const RWrittenFile& file : moves)
        ResolvePendingMove(file);
    int folders = ResolvePendingFolders();
    // A folder's making cut off: whether it was made is not known; one made is left as it is
    // (empty: nothing is lost), the record goes.
    Execute("DELETE FROM made_folders WHERE state = 'pending'");
    folders += sqlite3_changes(fDb);
    std::vector<RStoredFile> pending;
    {
        TStatement query(fDb, "SELECT id, path, after_size, after_sha256 FROM files "
                              "WHERE state = 'pending'");
        while (query.Step())
            pending.push_back(
                {query.Int(0), query.Text(1), query.Int(2), {}, DigestOfBlob(query.Blob(3))});
    }
    for (const RStoredFile& file : pending) {
        if (HoldsDigest(file.path, file.afterSize, file.afterSha)) {
            TStatement(fDb, "UPDATE files SET state = 'done' WHERE id = ?").Bind(1, file.id).Step();
        } else {
            TStatement(fDb, "DELETE FROM files WHERE id = ?").Bind(1, file.id).Step();
        }
    }
    // Actions a crash left open, and those that lost every file, with the folders they made for
    // the moves cut off.
    Execute("UPDATE actions SET state = 'done' WHERE state = 'open'");
    std::vector<RMadeFolder> unused;
    {
        TStatement query(fDb, "SELECT id, path, device, inode FROM made_folders m WHERE state = "
                              "'done' AND NOT EXISTS (SELECT 1 FROM files WHERE files.action = "
                              "m.action) ORDER BY id");
        while (query.Step())
            unused.push_back({query.Int(0), query.Text(1), {query.Int(2), query.Int(3)}});
    }
    DropMadeFolders(unused);
    Execute("DELETE FROM actions WHERE NOT EXISTS (SELECT 1 FROM files WHERE files.action = "
            "actions.id)");
    return static_cast<int>(moves.size() + pending.size()) + folders;
}

namespace {

[[noreturn]] void RaiseSystem(const std::string& path, int error) {
    RaiseJournalError(path + ": " + std::strerror(error));
}

// A folder opened by its absolute path one name at a time, never through a symbolic link, so
// that what is moved into or out of it cannot land anywhere else. Raises with the reason.
class TFolder {
public:
    explicit TFolder(const std::filesystem::path& folder) : fPath(folder.string()) {
        // The journal writes absolute paths without "." and "..": a record with them is none
        // of its own.
        if (!folder.is_absolute() || folder.lexically_normal() != folder)
            RaiseJournalError(FormatText(
                tr_("der Ordner %s ist kein Weg, wie ihn der Änderungsverlauf schreibt"), {fPath}));
        fHandle = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (const std::filesystem::path& part : folder.relative_path()) {
            if (fHandle < 0)
                break;
            const int next =
                ::openat(fHandle, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            const int error = errno;
            ::close(fHandle);
            fHandle = next;
            errno = error;
        }
        if (fHandle >= 0)
            return;
        if (errno == ENOENT)
            RaiseJournalError(FormatText(tr_("der Ordner %s ist nicht mehr vorhanden"), {fPath}));
        if (errno == ELOOP || errno == ENOTDIR)
            RaiseJournalError(FormatText(tr_("der Weg zum Ordner %s führt über eine symbolische "
                                             "Verknüpfung; ihr wird nicht gefolgt"),
                                         {fPath}));
        RaiseSystem(fPath, errno);
    }
    ~TFolder() { ::close(fHandle); }
    TFolder(const TFolder&) = delete;
    TFolder& operator=(const TFolder&) = delete;

    int Handle() const { return fHandle; }
    const std::string& Path() const { return fPath; }
    struct stat Status() const {
        struct stat status {};
        if (::fstat(fHandle, &status) != 0)
            RaiseSystem(fPath, errno);
        return status;
    }
    bool Has(const std::string& name) const {
        struct stat status {};
        return ::fstatat(fHandle, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    }
    void Sync() const { ::fsync(fHandle); }

private:
    std::string fPath;
    int fHandle = -1;
};

// Removes the .trashinfo at path when it still holds text (ours; never another's): a trash's
// info file, reached without a link, so that no record can make the journal remove another file
// of the same bytes.
void RemoveInfo(const std::string& path, const std::string& text) {
    const std::filesystem::path info(path);
    if (info.extension() != ".trashinfo" || info.parent_path().filename() != "info" ||
        !text.starts_with("[Trash Info]\n"))
        return;
    try {
        const TFolder folder(info.parent_path());
        const std::string name = info.filename().string();
        const int handle =
            ::openat(folder.Handle(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (handle < 0)
            return;
        std::string bytes(text.size() + 1, '\0');
        const ssize_t count = ::read(handle, bytes.data(), bytes.size());
        ::close(handle);
        if (count == static_cast<ssize_t>(text.size()) && bytes.compare(0, text.size(), text) == 0)
            ::unlinkat(folder.Handle(), name.c_str(), 0);
    } catch (const std::exception&) {
    }
}

// Removes temporary when it is a name our writer derives for a copy to target
// (FIO_createtmpfilename: beside it, its stem, possibly shortened, with a time stamp, process and
// serial), in the folder recorded for the target and reached without a link, and a regular file of
// this user: only such a file is removed for a move a crash cut off.
void RemoveOwnTemporary(const std::string& temporary, const std::string& target,
                        std::int64_t folderDevice, std::int64_t folderInode) {
    static const std::regex derived(R"((.+)\.\d{17}-\d{1,10}-\d{1,20}-\d{1,20}\.tmp)");
    const std::filesystem::path name(temporary), original(target);
    std::smatch match;
    const std::string file = name.filename().string();
    if (name.parent_path() != original.parent_path() || !std::regex_match(file, match, derived) ||
        !original.stem().string().starts_with(match[1].str()))
        return;
    try {
        const TFolder folder(name.parent_path());
        const struct stat here = folder.Status();
        if (static_cast<std::int64_t>(here.st_dev) != folderDevice ||
            static_cast<std::int64_t>(here.st_ino) != folderInode)
            return;
        struct stat status {};
        if (::fstatat(folder.Handle(), file.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(status.st_mode) && status.st_uid == ::geteuid())
            ::unlinkat(folder.Handle(), file.c_str(), 0);
    } catch (const std::exception&) {
    }
}

// Removes the source a copy across file systems left behind: only the very file recorded, in
// the folder recorded, reached without a link (a record of an earlier version without the
// folder leaves it: a second copy, nothing lost).
void RemoveMovedSource(const std::string& path, std::int64_t device, std::int64_t inode,
                       std::int64_t folderDevice, std::int64_t folderInode) {
    const std::filesystem::path source(path);
    try {
        const TFolder folder(source.parent_path());
        const struct stat here = folder.Status();
        struct stat status {};
        const std::string name = source.filename().string();
        if (static_cast<std::int64_t>(here.st_dev) == folderDevice &&
            static_cast<std::int64_t>(here.st_ino) == folderInode &&
            ::fstatat(folder.Handle(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(status.st_mode) && static_cast<std::int64_t>(status.st_dev) == device &&
            static_cast<std::int64_t>(status.st_ino) == inode &&
            ::unlinkat(folder.Handle(), name.c_str(), 0) == 0)
            folder.Sync();
    } catch (const std::exception&) {
    }
}

void SyncDirectoryOf(const std::string& path) {
    const int handle = ::open(std::filesystem::path(path).parent_path().c_str(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle >= 0) {
        ::fsync(handle);
        ::close(handle);
    }
}

} // namespace

// A move a crash interrupted: the file at its target is the whole file (a copy is synced before
// it gets the target's name and its digest is recorded before that; a rename keeps the file's
// identity), so the move happened; a copy may have lost only the removal of its source then,
// which is finished. Otherwise the file is still at its source and a half-made copy beside the
// target or a .trashinfo written for it go.
void TChangeJournal::ResolvePendingMove(const RWrittenFile& file) {
    if (file.HeldAt(*file.movedTo)) {
        // The source goes only when it is the very file recorded and the copy one of its own on
        // another file system: nothing is lost whatever the record says.
        struct stat copy {};
        if (file.hasDigest && file.HeldAt(file.path) &&
            ::lstat(file.movedTo->c_str(), &copy) == 0 &&
            static_cast<std::int64_t>(copy.st_dev) != file.identity.device)
            RemoveMovedSource(file.path, file.identity.device, file.identity.inode,
                              file.fromFolder.device, file.fromFolder.inode);
        if (file.info && !file.info->atTarget)
            RemoveInfo(file.info->path, file.info->text);
        struct stat moved {};
        if (!file.hasDigest && ::lstat(file.movedTo->c_str(), &moved) == 0)
            MarkMoved(file.id, IdentityOf(moved));
        else
            TStatement(fDb, "UPDATE files SET state = 'done' WHERE id = ?").Bind(1, file.id).Step();
        return;
    }
    if (!file.temporary.empty() && Exists(file.path))
        RemoveOwnTemporary(file.temporary, *file.movedTo, file.toFolder.device,
                           file.toFolder.inode);
    if (file.info && file.info->atTarget)
        RemoveInfo(file.info->path, file.info->text);
    TStatement(fDb, "DELETE FROM files WHERE id = ?").Bind(1, file.id).Step();
}

std::int64_t TChangeJournal::BeginAction(const std::string& kind, std::int64_t undoes) {
    std::lock_guard lock(fLock);
    TStatement insert(fDb,
                      "INSERT INTO actions(time, kind, state, undoes) VALUES(?, ?, 'open', ?)");
    insert.Bind(1, Now()).Bind(2, kind);
    if (undoes > 0)
        insert.Bind(3, undoes);
    else
        insert.BindNull(3);
    insert.Step();
    return sqlite3_last_insert_rowid(fDb);
}

void TChangeJournal::EndAction(std::int64_t action) noexcept {
    try {
        std::lock_guard lock(fLock);
        TStatement(fDb, "UPDATE actions SET state = 'done' WHERE id = ? AND state = 'open'")
            .Bind(1, action)
            .Step();
        // An action that wrote nothing is no step the user could undo.
        TStatement(fDb, "DELETE FROM actions WHERE id = ? AND NOT EXISTS "
                        "(SELECT 1 FROM files WHERE files.action = actions.id)")
            .Bind(1, action)
            .Step();
    } catch (const std::exception&) {
        // The action stays open; the next open closes it.
    }
}

std::int64_t TChangeJournal::Record(std::int64_t action, const std::string& target,
                                    TFileStream& original, const std::string& replacement,
                                    const RFileIdentity& before, const RFileIdentity& after) {
    TFileStream replacementStream = TFileStream::OpenRead(replacement);
    const std::int64_t oldSize = original.Size();
    const std::int64_t newSize = replacementStream.Size();
    ReadStep(target);
    // Shortened while read: the save's own refusal (another program is changing the file), not a
    // failure of the journal.
    const std::optional<RSha256> beforeSha = DigestOfFirst(original.Handle(), oldSize);
    const std::optional<RSha256> afterSha =
        beforeSha ? DigestOfFirst(replacementStream.Handle(), newSize) : std::nullopt;
    const std::optional<std::vector<RRestoreBlock>> found =
        afterSha
            ? RestoreBlocksOfFiles(original.Handle(), oldSize, replacementStream.Handle(), newSize)
            : std::nullopt;
    if (!found)
        throw ETagFileError(FIO_busytext(target));
    const std::vector<RRestoreBlock>& blocks = *found;
    // The target still is the original: its fields as they were.
    std::optional<TFieldValues> fields = ReadFields(target);

    // The file the save replaces, links resolved: an undo writes to this name only while no
    // link leads anywhere else.
    std::error_code resolveError;
    const std::string path = std::filesystem::canonical(target, resolveError).string();
    if (resolveError)
        RaiseJournalError(target + ": " + resolveError.message());
    std::lock_guard lock(fLock);
    Execute("BEGIN IMMEDIATE");
    try {
        TStatement insert(
            fDb, "INSERT INTO files(action, path, state, before_device, before_inode, "
                 "before_size, before_mtime_s, before_mtime_ns, before_sha256, after_device, "
                 "after_inode, after_size, after_mtime_s, after_mtime_ns, after_sha256) "
                 "VALUES(?, ?, 'pending', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        insert.Bind(1, action).Bind(2, path);
        insert.Bind(3, static_cast<std::int64_t>(before.device))
            .Bind(4, static_cast<std::int64_t>(before.inode))
            .Bind(5, before.size)
            .Bind(6, before.modifiedSeconds)
            .Bind(7, before.modifiedNanoseconds)
            .Bind(8, std::span<const std::uint8_t>(*beforeSha));
        insert.Bind(9, static_cast<std::int64_t>(after.device))
            .Bind(10, static_cast<std::int64_t>(after.inode))
            .Bind(11, after.size)
            .Bind(12, after.modifiedSeconds)
            .Bind(13, after.modifiedNanoseconds)
            .Bind(14, std::span<const std::uint8_t>(*afterSha));
        insert.Step();
        const std::int64_t fileId = sqlite3_last_insert_rowid(fDb);
        std::int64_t seq = 0;
        for (const RRestoreBlock& piece : blocks) {
            TStatement row(fDb, "INSERT INTO restore_blocks(file, seq, new_offset, length, "
                                "bytes) VALUES(?, ?, ?, ?, ?)");
            row.Bind(1, fileId).Bind(2, seq++).Bind(4, piece.length);
            if (piece.newOffset >= 0) {
                row.Bind(3, piece.newOffset).BindNull(5);
            } else {
                row.BindNull(3).Bind(5, std::span<const std::uint8_t>(piece.bytes));
            }
            row.Step();
        }
        Execute("COMMIT");
        if (fields)
            fFieldsBefore[fileId] = std::move(*fields);
        return fileId;
    } catch (...) {
        sqlite3_exec(fDb, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void TChangeJournal::Replaced(std::int64_t ticket, bool replaced) noexcept {
    try {
        std::optional<TFieldValues> before;
        std::string path;
        {
            std::lock_guard lock(fLock);
            if (const auto found = fFieldsBefore.find(ticket); found != fFieldsBefore.end()) {
                before = std::move(found->second);
                fFieldsBefore.erase(found);
            }
            if (!replaced) {
                TStatement(fDb, "DELETE FROM files WHERE id = ?").Bind(1, ticket).Step();
                return;
            }
            TStatement(fDb, "UPDATE files SET state = 'done' WHERE id = ?").Bind(1, ticket).Step();
            TStatement query(fDb, "SELECT path FROM files WHERE id = ?");
            query.Bind(1, ticket);
            if (query.Step())
                path = query.Text(0);
        }
        if (!before || path.empty())
            return;
        const std::optional<TFieldValues> after = ReadFields(path);
        if (!after)
            return;
        std::lock_guard lock(fLock);
        Execute("BEGIN IMMEDIATE");
        try {
            std::int64_t seq = 0;
            for (const RJournalField& field : ChangedFields(*before, *after))
                TStatement(fDb, "INSERT INTO fields(file, seq, name, before, after) "
                                "VALUES(?, ?, ?, ?, ?)")
                    .Bind(1, ticket)
                    .Bind(2, seq++)
                    .Bind(3, field.name)
                    .Bind(4, field.before)
                    .Bind(5, field.after)
                    .Step();
            Execute("COMMIT");
        } catch (...) {
            sqlite3_exec(fDb, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    } catch (const std::exception&) {
        // Left pending; the next open looks at the file and resolves it. Fields not noted stay
        // unknown.
    }
}

// --- Moves ---

namespace {

std::string ChangedWhileMovedText(const std::string& path) {
    return FormatText(
        tr_("%s wird gerade von einem anderen Programm geändert; nichts wurde verschoben."),
        {path});
}

// Raises ChangedWhileMovedText unless the held file is still what was opened.
void CheckStillUnchanged(const TSaveOriginal& held) {
    try {
        held.CheckUnchanged();
    } catch (const ETagFileError&) {
        RaiseJournalError(ChangedWhileMovedText(held.FileName()));
    }
}

std::string OldPlaceTakenText() {
    return tr_("an seinem alten Ort liegt wieder eine Datei");
}

std::string TargetTakenText(const std::string& target) {
    return FormatText(tr_("%s: dort liegt schon eine Datei; nichts wurde verschoben."), {target});
}

[[noreturn]] void RaiseTargetTaken(const std::string& target) {
    RaiseJournalError(TargetTakenText(target));
}

// Gives from the name to, unless to exists. false when the file system cannot do this in one
// step (another file system: errno EXDEV).
bool RenameNoReplace(int fromFolder, const std::string& from, int toFolder, const std::string& to,
                     const std::string& toPath) {
    if (::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) {
        // A file system without the flag: a second name, then the first goes.
        if (::linkat(fromFolder, from.c_str(), toFolder, to.c_str(), 0) == 0) {
            ::unlinkat(fromFolder, from.c_str(), 0);
            return true;
        }
    }
    if (errno == EEXIST)
        RaiseTargetTaken(toPath);
    if (errno == EXDEV)
        return false;
    RaiseSystem(toPath, errno);
}

// The copy across file systems: into temporary beside to (made in to's folder, never through a
// link), with the source's mode and times, synced, its digest given to copied, renamed into
// place; then the source goes. On failure the source stays and no copy is left behind.
void CopyAcross(TSaveOriginal& held, const TFolder& fromFolder, const std::string& from,
                const TFolder& toFolder, const std::string& to, const std::string& temporary,
                const std::function<void(const RSha256&)>& copied) {
    const std::string toPath = (std::filesystem::path(toFolder.Path()) / to).string();
    const std::string temporaryName = std::filesystem::path(temporary).filename().string();
    struct stat status {};
    if (::fstat(held.Stream().Handle(), &status) != 0)
        RaiseSystem(held.FileName(), errno);
    int out = ::openat(toFolder.Handle(), temporaryName.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0)
        RaiseSystem(temporary, errno);
    try {
        std::vector<std::uint8_t> buffer(1 << 20);
        TFileStream& in = held.Stream();
        in.Seek(0);
        TSha256 digest;
        std::int64_t total = 0;
        for (std::size_t read = in.Read(buffer); read > 0; read = in.Read(buffer)) {
            digest.Add(std::span<const std::uint8_t>(buffer.data(), read));
            total += static_cast<std::int64_t>(read);
            for (std::size_t written = 0; written < read;) {
                const ssize_t count = ::write(out, buffer.data() + written, read - written);
                if (count < 0 && errno == EINTR)
                    continue;
                if (count <= 0)
                    RaiseSystem(toPath, count < 0 ? errno : ENOSPC);
                written += static_cast<std::size_t>(count);
            }
        }
        // Shortened or grown while copied: another program is at work on it.
        if (total != held.Identity().size)
            RaiseJournalError(ChangedWhileMovedText(held.FileName()));
        const timespec times[2] = {status.st_atim, status.st_mtim};
        if (::fchmod(out, status.st_mode & 07777) != 0 || ::futimens(out, times) != 0 ||
            ::fsync(out) != 0)
            RaiseSystem(toPath, errno);
        const int closed = ::close(std::exchange(out, -1));
        if (closed != 0 && errno != EINTR)
            RaiseSystem(toPath, errno);
        CheckStillUnchanged(held);
        copied(digest.Digest());
        if (!RenameNoReplace(toFolder.Handle(), temporaryName, toFolder.Handle(), to, toPath))
            RaiseSystem(toPath, EXDEV);
    } catch (...) {
        if (out >= 0)
            ::close(out);
        ::unlinkat(toFolder.Handle(), temporaryName.c_str(), 0);
        throw;
    }
    toFolder.Sync();
    if (::unlinkat(fromFolder.Handle(), from.c_str(), 0) != 0) {
        // The source must go, or the file would be in two places: the copy goes instead.
        const int error = errno;
        ::unlinkat(toFolder.Handle(), to.c_str(), 0);
        toFolder.Sync();
        RaiseSystem(held.FileName(), error);
    }
    fromFolder.Sync();
}

} // namespace

std::int64_t TChangeJournal::CurrentAction() {
    const auto* action = dynamic_cast<TJournalAction*>(FIO_replacerecorder());
    return action != nullptr && &action->Journal() == this ? action->Id() : 0;
}

namespace {

// Raises unless folder is the one recorded; for a record without it (of an earlier version) the
// folder must at least be the user's own, where no other user could have put it.
void CheckFolder(const TFolder& folder, std::int64_t device, std::int64_t inode) {
    const struct stat status = folder.Status();
    if (device != 0 || inode != 0) {
        if (static_cast<std::int64_t>(status.st_dev) != device ||
            static_cast<std::int64_t>(status.st_ino) != inode)
            RaiseJournalError(FormatText(tr_("der Ordner %s ist nicht mehr der Ordner, den die "
                                             "Datei verlassen hat (ersetzt oder verschoben)"),
                                         {folder.Path()}));
    } else if (status.st_uid != ::geteuid()) {
        RaiseJournalError(FormatText(tr_("der Ordner %s gehört nicht Ihnen, und der Eintrag "
                                         "nennt nicht, welcher Ordner es war"),
                                     {folder.Path()}));
    }
}

} // namespace

std::vector<TChangeJournal::RMoveOutcome>
TChangeJournal::MoveChunk(std::int64_t action, const std::vector<RMoveRequest>& requests,
                          const std::function<bool()>& stop,
                          const std::function<void()>& progress) {
    namespace fs = std::filesystem;
    std::vector<RMoveOutcome> outcomes(requests.size());
    // What each move needs between its record and its done mark.
    struct RPlanned {
        fs::path source, target;
        std::optional<TSaveOriginal> held;
        RFolderId from, to;
        std::string temporary;
        std::int64_t fileId = 0;
        std::optional<RFileIdentity> after; // of a rename: the file at its new place
    };
    std::vector<RPlanned> planned(requests.size());
    // The folders made for these moves; those that hold no moved file in the end go again.
    std::vector<RMadeFolder> made;
    struct TDropEmptyMade {
        TChangeJournal& journal;
        std::vector<RMadeFolder>& made;
        ~TDropEmptyMade() { journal.DropMadeFolders(made); }
    } dropEmptyMade{*this, made};
    const auto failed = [&](std::size_t index, const std::exception& failure) {
        // The journal's damage is no reason of one file's: it stops the moves.
        if (dynamic_cast<const EChangeJournalDamaged*>(&failure) != nullptr)
            throw;
        outcomes[index].error = failure.what();
    };

    // The new moves' target folders, the missing ones made, all recorded before.
    std::vector<fs::path> targetFolders;
    for (const RMoveRequest& request : requests)
        if (!request.back)
            targetFolders.push_back(fs::absolute(request.to).lexically_normal().parent_path());
    const std::vector<std::pair<fs::path, std::string>> folders =
        MakeFolders(action, targetFolders, made);

    // Each move checked and its file held (locked against saves) until it is made.
    for (std::size_t index = 0, newMove = 0; index < requests.size(); ++index) {
        const RMoveRequest& request = requests[index];
        RPlanned& move = planned[index];
        try {
            move.source = fs::absolute(request.from).lexically_normal();
            move.target = fs::absolute(request.to).lexically_normal();
            if (!request.back) {
                // A new move records the folders as they are, links resolved: a move back walks
                // the same names again without following any link.
                const auto& [folder, folderError] = folders[newMove++];
                if (!folderError.empty())
                    RaiseJournalError(folderError);
                std::error_code error;
                move.source =
                    fs::canonical(move.source.parent_path(), error) / move.source.filename();
                if (error)
                    RaiseJournalError(move.source.string() + ": " + error.message());
                move.target = folder / move.target.filename();
            }
            if (request.undoing) {
                if (const std::string refusal = UndoMoveRefusal(*request.undoing, false);
                    !refusal.empty())
                    RaiseJournalError(refusal);
            }
            const std::string sourceName = move.source.filename().string();
            const std::string targetName = move.target.filename().string();
            const TFolder fromFolder(move.source.parent_path());
            const TFolder toFolder(move.target.parent_path());
            if (request.back) {
                CheckFolder(fromFolder, request.back->from.device, request.back->from.inode);
                CheckFolder(toFolder, request.back->to.device, request.back->to.inode);
            }
            struct stat status {};
            if (::fstatat(fromFolder.Handle(), sourceName.c_str(), &status, AT_SYMLINK_NOFOLLOW) !=
                0)
                RaiseSystem(move.source.string(), errno);
            if (!S_ISREG(status.st_mode))
                RaiseJournalError(FormatText(tr_("%s: nur gewöhnliche Dateien werden verschoben."),
                                             {move.source.string()}));
            if (toFolder.Has(targetName) ||
                (request.info && request.info->atTarget && Exists(request.info->path))) {
                outcomes[index].taken = true;
                continue;
            }
            try {
                move.held.emplace(move.source.string(), std::nullopt, TTagWriter::Advanced);
            } catch (const ETagFileError& failure) {
                RaiseJournalError(failure.what());
            }
            const RFileIdentity& identity = move.held->Identity();
            if (identity.device != status.st_dev || identity.inode != status.st_ino)
                RaiseJournalError(FormatText(
                    tr_("%s wurde während des Verschiebens ersetzt; nichts wurde verschoben."),
                    {move.source.string()}));
            const struct stat fromStatus = fromFolder.Status();
            const struct stat toStatus = toFolder.Status();
            move.from = {static_cast<std::int64_t>(fromStatus.st_dev),
                         static_cast<std::int64_t>(fromStatus.st_ino)};
            move.to = {static_cast<std::int64_t>(toStatus.st_dev),
                       static_cast<std::int64_t>(toStatus.st_ino)};
            ReadStep(move.source.string());
            move.temporary = FIO_createtmpfilename(move.target.string());
        } catch (const std::exception& failure) {
            move.held.reset();
            failed(index, failure);
        }
    }

    // Every move of the chunk recorded durably, in one transaction, before any of them is made.
    {
        std::lock_guard lock(fLock);
        Execute("BEGIN IMMEDIATE");
        try {
            // No digests: a rename keeps the file, its identity proves it (RWrittenFile::HeldAt).
            // Only a copy takes them (CopyAcross).
            TStatement insert(fDb,
                              "INSERT INTO files(action, path, state, before_device, before_inode, "
                              "before_size, before_mtime_s, before_mtime_ns, after_size) "
                              "VALUES(?, ?, 'pending', ?, ?, ?, ?, ?, ?)");
            TStatement insertMove(fDb, "INSERT INTO moves(file, target, temporary, info_path, "
                                       "info_text, info_at_target, from_device, from_inode, "
                                       "to_device, to_inode) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
            for (std::size_t index = 0; index < requests.size(); ++index) {
                RPlanned& move = planned[index];
                if (!move.held)
                    continue;
                const RFileIdentity& identity = move.held->Identity();
                insert.Reset();
                insert.Bind(1, action)
                    .Bind(2, move.source.string())
                    .Bind(3, static_cast<std::int64_t>(identity.device))
                    .Bind(4, static_cast<std::int64_t>(identity.inode))
                    .Bind(5, identity.size)
                    .Bind(6, identity.modifiedSeconds)
                    .Bind(7, identity.modifiedNanoseconds)
                    .Bind(8, identity.size);
                insert.Step();
                move.fileId = sqlite3_last_insert_rowid(fDb);
                const std::optional<RMoveInfo>& info = requests[index].info;
                insertMove.Reset();
                insertMove.Bind(1, move.fileId)
                    .Bind(2, move.target.string())
                    .Bind(3, move.temporary);
                if (info)
                    insertMove.Bind(4, info->path)
                        .Bind(5, info->text)
                        .Bind(6, info->atTarget ? 1 : 0);
                else
                    insertMove.BindNull(4).BindNull(5).BindNull(6);
                insertMove.Bind(7, move.from.device)
                    .Bind(8, move.from.inode)
                    .Bind(9, move.to.device)
                    .Bind(10, move.to.inode);
                insertMove.Step();
            }
            Execute("COMMIT");
        } catch (...) {
            sqlite3_exec(fDb, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }
    if (std::any_of(planned.begin(), planned.end(),
                    [](const RPlanned& move) { return move.held.has_value(); }))
        MoveStep("recorded");

    // The moves, each through the folders recorded for it; the folders renamed in are synced
    // once each afterwards.
    std::set<std::string> touched;
    const auto moveOne = [&](std::size_t index) {
        RPlanned& move = planned[index];
        if (!move.held)
            return;
        const std::optional<RMoveInfo>& info = requests[index].info;
        bool infoWritten = false;
        try {
            // Not begun: recorded, but nothing happened; its record goes below.
            if (stop && stop()) {
                move.held.reset();
                return;
            }
            const std::string sourceName = move.source.filename().string();
            const std::string targetName = move.target.filename().string();
            const TFolder fromFolder(move.source.parent_path());
            const TFolder toFolder(move.target.parent_path());
            CheckFolder(fromFolder, move.from.device, move.from.inode);
            CheckFolder(toFolder, move.to.device, move.to.inode);
            if (info && info->atTarget) {
                // Written first and exclusively: the name is ours, and a trash never holds a
                // file without its info.
                const int handle = ::open(
                    info->path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
                if (handle < 0 && errno == EEXIST) {
                    outcomes[index].taken = true;
                    move.held.reset();
                    return;
                }
                if (handle < 0)
                    RaiseSystem(info->path, errno);
                infoWritten = true;
                const bool written = ::write(handle, info->text.data(), info->text.size()) ==
                                         static_cast<ssize_t>(info->text.size()) &&
                                     ::fsync(handle) == 0;
                const int writeError = errno;
                ::close(handle);
                if (!written)
                    RaiseSystem(info->path, writeError);
                SyncDirectoryOf(info->path);
            }
            CheckStillUnchanged(*move.held);
            if (RenameNoReplace(fromFolder.Handle(), sourceName, toFolder.Handle(), targetName,
                                move.target.string())) {
                touched.insert(toFolder.Path());
                touched.insert(fromFolder.Path());
                struct stat moved {};
                if (::fstat(move.held->Stream().Handle(), &moved) == 0)
                    move.after = IdentityOf(moved);
            } else {
                // A copy is a new file: only its bytes prove it is the one moved. Their digest is
                // durable before the copy takes the target's name, so that a crash is resolved by
                // it.
                const std::int64_t fileId = move.fileId;
                CopyAcross(*move.held, fromFolder, sourceName, toFolder, targetName, move.temporary,
                           [&](const RSha256& digest) {
                               std::lock_guard lock(fLock);
                               TStatement(fDb, "UPDATE files SET before_sha256 = ?1, "
                                               "after_sha256 = ?1 WHERE id = ?2")
                                   .Bind(1, std::span<const std::uint8_t>(digest))
                                   .Bind(2, fileId)
                                   .Step();
                           });
            }
            outcomes[index].moved = true;
            MoveStep("moved");
        } catch (const std::exception& failure) {
            if (infoWritten)
                ::unlink(info->path.c_str());
            move.held.reset();
            failed(index, failure);
        }
    };
    for (std::size_t index = 0; index < requests.size(); ++index) {
        moveOne(index);
        if (progress)
            progress();
    }
    // Synced before the moves are marked done: a crash after the mark finds every file at its
    // new place.
    for (const std::string& folder : touched) {
        try {
            TFolder(folder).Sync();
        } catch (const EChangeJournalError&) {
            // gone meanwhile: nothing of it to sync
        }
    }
    MoveStep("synced");

    // Marked done (the moves made) or forgotten (those that failed or were not begun) in one
    // transaction. Should that fail, the records stay pending and the next open resolves them
    // by where the files are.
    try {
        std::lock_guard lock(fLock);
        Execute("BEGIN IMMEDIATE");
        try {
            for (std::size_t index = 0; index < requests.size(); ++index) {
                const RPlanned& move = planned[index];
                if (move.fileId == 0)
                    continue;
                if (!outcomes[index].moved) {
                    TStatement(fDb, "DELETE FROM files WHERE id = ?").Bind(1, move.fileId).Step();
                    continue;
                }
                MarkMoved(move.fileId, move.after);
                if (const RWrittenFile* undoing = requests[index].undoing)
                    TStatement(fDb, "UPDATE files SET state = 'undone' WHERE id = ?")
                        .Bind(1, undoing->id)
                        .Step();
            }
            Execute("COMMIT");
        } catch (...) {
            sqlite3_exec(fDb, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    } catch (const EChangeJournalDamaged&) {
        throw;
    } catch (const EChangeJournalError&) {
    }
    for (std::size_t index = 0; index < requests.size(); ++index) {
        const RPlanned& move = planned[index];
        if (!outcomes[index].moved)
            continue;
        if (const std::optional<RMoveInfo>& info = requests[index].info; info && !info->atTarget)
            RemoveInfo(info->path, info->text);
        if (move.after)
            FollowRenamed(move.source.string(), move.target.string(), move.held->Identity(),
                          *move.after);
    }
    return outcomes;
}

void TChangeJournal::SetFingerprintStore(std::function<std::shared_ptr<TAFPStore>()> store) {
    std::lock_guard lock(fStoreLock);
    fStoreOpener = std::move(store);
    fStore.reset();
}

void TChangeJournal::FollowRenamed(const std::string& from, const std::string& to,
                                   const RFileIdentity& before,
                                   const RFileIdentity& after) noexcept {
    try {
        std::shared_ptr<TAFPStore> store;
        {
            std::lock_guard lock(fStoreLock);
            if (!fStore && fStoreOpener)
                fStore = std::exchange(fStoreOpener, nullptr)();
            store = fStore;
        }
        if (store)
            store->Renamed(from, to, before, after);
    } catch (const std::exception&) {
        // the next run decodes the file again: slower, never wrong
    }
}

std::vector<TChangeJournal::RFolderMaking>
TChangeJournal::MakeFoldersRecorded(std::int64_t action,
                                    const std::vector<RFolderToMake>& folders) {
    std::vector<RFolderMaking> makings(folders.size());
    if (folders.empty())
        return makings;
    {
        std::lock_guard lock(fLock);
        Execute("BEGIN IMMEDIATE");
        try {
            TStatement insert(
                fDb, "INSERT INTO made_folders(action, path, state) VALUES(?, ?, 'pending')");
            for (std::size_t index = 0; index < folders.size(); ++index) {
                insert.Reset();
                insert.Bind(1, action).Bind(2, folders[index].path).Step();
                makings[index].made = {sqlite3_last_insert_rowid(fDb), folders[index].path, {}};
            }
            Execute("COMMIT");
        } catch (...) {
            sqlite3_exec(fDb, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }
    std::map<std::string, std::string> failedAt; // a folder not made: why
    std::set<std::string> parents;
    for (std::size_t index = 0; index < folders.size(); ++index) {
        RFolderMaking& making = makings[index];
        const std::filesystem::path path(folders[index].path);
        try {
            if (const auto above = failedAt.find(path.parent_path().string());
                above != failedAt.end())
                RaiseJournalError(above->second);
            const TFolder parent(path.parent_path());
            if (folders[index].parent)
                CheckFolder(parent, folders[index].parent->device, folders[index].parent->inode);
            const std::string name = path.filename().string();
            if (::mkdirat(parent.Handle(), name.c_str(),
                          static_cast<mode_t>(folders[index].mode)) != 0) {
                if (errno != EEXIST)
                    RaiseSystem(making.made.path, errno);
                continue; // made by another meanwhile: not ours to remove
            }
            struct stat status {};
            if (::fstatat(parent.Handle(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
                RaiseSystem(making.made.path, errno);
            making.made.self = {static_cast<std::int64_t>(status.st_dev),
                                static_cast<std::int64_t>(status.st_ino)};
            parents.insert(parent.Path());
        } catch (const EChangeJournalError& failure) {
            making.error = failure.what();
            failedAt[making.made.path] = making.error;
        }
    }
    for (const std::string& parent : parents) {
        try {
            TFolder(parent).Sync();
        } catch (const EChangeJournalError&) {
        }
    }
    std::lock_guard lock(fLock);
    Execute("BEGIN IMMEDIATE");
    try {
        for (RFolderMaking& making : makings) {
            if (!making.made.self.Known()) {
                TStatement(fDb, "DELETE FROM made_folders WHERE id = ?")
                    .Bind(1, making.made.id)
                    .Step();
                making.made.id = 0;
                continue;
            }
            TStatement(fDb,
                       "UPDATE made_folders SET state = 'done', device = ?, inode = ? WHERE id = ?")
                .Bind(1, making.made.self.device)
                .Bind(2, making.made.self.inode)
                .Bind(3, making.made.id)
                .Step();
        }
        Execute("COMMIT");
    } catch (...) {
        sqlite3_exec(fDb, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    return makings;
}

std::vector<std::pair<std::filesystem::path, std::string>>
TChangeJournal::MakeFolders(std::int64_t action, const std::vector<std::filesystem::path>& folders,
                            std::vector<RMadeFolder>& made) {
    namespace fs = std::filesystem;
    std::vector<std::pair<fs::path, std::string>> result(folders.size());
    std::vector<RFolderToMake> toMake;
    std::map<std::string, std::size_t> toMakeIndex;
    std::vector<std::vector<std::size_t>> needs(folders.size());
    for (std::size_t index = 0; index < folders.size(); ++index) {
        try {
            // The deepest folder there (followed through links, as the user sees the path) and
            // the names missing below it.
            std::vector<std::string> missing;
            fs::path there = folders[index];
            std::error_code error;
            while (there.has_relative_path() && !fs::exists(there, error) && !error) {
                missing.push_back(there.filename().string());
                there = there.parent_path();
            }
            fs::path at = fs::canonical(there, error);
            if (error)
                RaiseJournalError(there.string() + ": " + error.message());
            if (!fs::is_directory(at, error))
                RaiseSystem(at.string(), ENOTDIR);
            for (auto name = missing.rbegin(); name != missing.rend(); ++name) {
                at /= *name;
                const auto [known, added] = toMakeIndex.emplace(at.string(), toMake.size());
                if (added)
                    toMake.push_back({at.string(), 0777, std::nullopt});
                needs[index].push_back(known->second);
            }
            result[index].first = at;
        } catch (const EChangeJournalError& failure) {
            result[index].second = failure.what();
        }
    }
    const std::vector<RFolderMaking> makings = MakeFoldersRecorded(action, toMake);
    for (const RFolderMaking& making : makings)
        if (making.made.id != 0)
            made.push_back(making.made);
    for (std::size_t index = 0; index < folders.size(); ++index)
        for (const std::size_t needed : needs[index])
            if (!makings[needed].error.empty()) {
                result[index].second = makings[needed].error;
                break;
            }
    return result;
}

void TChangeJournal::DropMadeFolders(const std::vector<RMadeFolder>& made) noexcept {
    for (auto folder = made.rbegin(); folder != made.rend(); ++folder) {
        try {
            const std::filesystem::path path(folder->path);
            const TFolder parent(path.parent_path());
            const std::string name = path.filename().string();
            struct stat status {};
            if (::fstatat(parent.Handle(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISDIR(status.st_mode) &&
                RFolderId{static_cast<std::int64_t>(status.st_dev),
                          static_cast<std::int64_t>(status.st_ino)} == folder->self &&
                ::unlinkat(parent.Handle(), name.c_str(), AT_REMOVEDIR) != 0)
                continue; // something is in it now: it stays, and so does its record
            parent.Sync();
            std::lock_guard lock(fLock);
            TStatement(fDb, "DELETE FROM made_folders WHERE id = ?").Bind(1, folder->id).Step();
        } catch (const std::exception&) {
            // left as it is: an empty folder, nothing lost
        }
    }
}

void TChangeJournal::MarkMoved(std::int64_t fileId, const std::optional<RFileIdentity>& after) {
    if (!after) {
        TStatement(fDb, "UPDATE files SET state = 'done' WHERE id = ?").Bind(1, fileId).Step();
        return;
    }
    TStatement(fDb, "UPDATE files SET state = 'done', after_device = ?, after_inode = ?, "
                    "after_mtime_s = ?, after_mtime_ns = ?, after_ctime_s = ?, after_ctime_ns = ? "
                    "WHERE id = ?")
        .Bind(1, static_cast<std::int64_t>(after->device))
        .Bind(2, static_cast<std::int64_t>(after->inode))
        .Bind(3, after->modifiedSeconds)
        .Bind(4, after->modifiedNanoseconds)
        .Bind(5, after->changedSeconds)
        .Bind(6, after->changedNanoseconds)
        .Bind(7, fileId)
        .Step();
}

void TChangeJournal::Move(const std::string& from, const std::string& to) {
    const RMoveOutcome outcome = Move({{from, to}})[0];
    if (outcome.moved)
        return;
    if (const std::string damage = Damage(); !damage.empty() && outcome.error == damage)
        throw EChangeJournalDamaged(damage);
    RaiseJournalError(outcome.error);
}

std::vector<TChangeJournal::RMoveOutcome>
TChangeJournal::Move(const std::vector<std::pair<std::string, std::string>>& moves,
                     const std::function<void(std::size_t)>& progress,
                     const std::function<bool()>& stop) {
    std::optional<TJournalAction> own;
    std::int64_t action = CurrentAction();
    if (action == 0)
        action = own.emplace(*this, "move").Id();
    // The moves into one folder, and from one, go in one chunk where they can: a chunk syncs each
    // folder it touched once, so the fewer folders a chunk touches the fewer syncs it waits for.
    std::vector<std::pair<std::string, std::string>> folders;
    folders.reserve(moves.size());
    for (const auto& [from, to] : moves)
        folders.emplace_back(std::filesystem::path(to).parent_path().string(),
                             std::filesystem::path(from).parent_path().string());
    std::vector<std::size_t> order(moves.size());
    for (std::size_t index = 0; index < order.size(); ++index)
        order[index] = index;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return folders[a] < folders[b]; });
    std::vector<RMoveOutcome> outcomes(moves.size());
    std::size_t done = 0;
    for (std::size_t first = 0; first < order.size(); first += kMovesAtOnce) {
        if (stop && stop())
            break; // the moves not begun are left as they are
        const std::size_t end = std::min(order.size(), first + kMovesAtOnce);
        std::vector<RMoveRequest> chunk;
        for (std::size_t index = first; index < end; ++index)
            chunk.push_back({moves[order[index]].first, moves[order[index]].second});
        std::vector<RMoveOutcome> made;
        try {
            made = MoveChunk(action, chunk, stop, [&] {
                if (progress)
                    progress(++done);
            });
        } catch (const EChangeJournalDamaged& damage) {
            // Nothing more is moved; the records of this chunk are resolved at the next open.
            NoteDamage(damage.what());
            for (std::size_t index = first; index < order.size(); ++index)
                outcomes[order[index]].error = damage.what();
            break;
        } catch (const EChangeJournalError& failure) {
            // Its records could not be written: nothing of this chunk was moved.
            made.assign(chunk.size(), RMoveOutcome{false, false, failure.what()});
        }
        for (std::size_t index = first; index < end; ++index) {
            RMoveOutcome& outcome = made[index - first];
            if (outcome.taken)
                outcome.error =
                    TargetTakenText(std::filesystem::absolute(moves[order[index]].second)
                                        .lexically_normal()
                                        .string());
            outcomes[order[index]] = std::move(outcome);
        }
    }
    return outcomes;
}

std::string TChangeJournal::MoveToTrash(const std::string& file) {
    const std::string source = std::filesystem::absolute(file).lexically_normal().string();
    const std::filesystem::path trash = TrashDirectoryFor(source);
    const std::string text = TrashInfoText(source, std::time(nullptr));
    std::optional<TJournalAction> own;
    std::int64_t action = CurrentAction();
    if (action == 0)
        action = own.emplace(*this, "move").Id();
    const std::string name = std::filesystem::path(source).filename().string();
    for (int n = 1; n <= 10000; ++n) {
        const std::string entry = TrashEntryName(name, n);
        const std::string target = (trash / "files" / entry).string();
        const RMoveOutcome outcome = MoveChunk(
            action,
            {{source, target,
              RMoveInfo{(trash / "info" / (entry + ".trashinfo")).string(), text, true}}})[0];
        if (outcome.moved)
            return target;
        if (!outcome.taken)
            RaiseJournalError(outcome.error);
    }
    RaiseJournalError(
        FormatText(tr_("%s: im Papierkorb %s ist kein Name mehr frei."), {source, trash.string()}));
}

bool TChangeJournal::RemoveEmptyFolder(const std::string& folder) {
    return RemoveFolderIfEmpty(CurrentAction(), folder, std::nullopt);
}

bool TChangeJournal::RemoveFolderIfEmpty(std::int64_t action, const std::string& folder,
                                         const std::optional<RFolderId>& expected) {
    namespace fs = std::filesystem;
    fs::path path = fs::absolute(folder).lexically_normal();
    if (!path.has_filename())
        path = path.parent_path();
    const std::string name = path.filename().string();
    std::error_code error;
    const fs::path parentPath = fs::canonical(path.parent_path(), error);
    // Without an action there is nothing to undo it by.
    if (action == 0 || error || name.empty() || name == "." || name == "..")
        return false;
    const TFolder parent(parentPath);
    struct stat status {};
    {
        const int handle = ::openat(parent.Handle(), name.c_str(),
                                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (handle < 0)
            return false; // gone, a link, or no folder
        DIR* listing = ::fdopendir(handle);
        if (listing == nullptr) {
            ::close(handle);
            return false;
        }
        bool empty =
            ::fstat(handle, &status) == 0 &&
            (!expected || *expected == RFolderId{static_cast<std::int64_t>(status.st_dev),
                                                 static_cast<std::int64_t>(status.st_ino)});
        while (empty) {
            const dirent* item = ::readdir(listing);
            if (item == nullptr)
                break;
            empty = std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0;
        }
        ::closedir(listing);
        if (!empty)
            return false;
    }
    const struct stat parentStatus = parent.Status();
    const std::string recorded = (parentPath / name).string();
    std::int64_t folderId = 0;
    {
        std::lock_guard lock(fLock);
        TStatement(fDb, "INSERT INTO folders(action, path, state, mode, device, inode, "
                        "parent_device, parent_inode) VALUES(?, ?, 'pending', ?, ?, ?, ?, ?)")
            .Bind(1, action)
            .Bind(2, recorded)
            .Bind(3, static_cast<std::int64_t>(status.st_mode & 07777))
            .Bind(4, static_cast<std::int64_t>(status.st_dev))
            .Bind(5, static_cast<std::int64_t>(status.st_ino))
            .Bind(6, static_cast<std::int64_t>(parentStatus.st_dev))
            .Bind(7, static_cast<std::int64_t>(parentStatus.st_ino))
            .Step();
        folderId = sqlite3_last_insert_rowid(fDb);
    }
    MoveStep("folder-recorded");
    if (::unlinkat(parent.Handle(), name.c_str(), AT_REMOVEDIR) != 0) {
        const int removeError = errno;
        {
            std::lock_guard lock(fLock);
            TStatement(fDb, "DELETE FROM folders WHERE id = ?").Bind(1, folderId).Step();
        }
        // Something came into it meanwhile: it stays, as a folder that holds anything does.
        if (removeError == ENOTEMPTY || removeError == EEXIST || removeError == ENOENT)
            return false;
        RaiseSystem(recorded, removeError);
    }
    parent.Sync();
    MoveStep("folder-removed");
    std::lock_guard lock(fLock);
    TStatement(fDb, "UPDATE folders SET state = 'done' WHERE id = ?").Bind(1, folderId).Step();
    return true;
}

// A folder removal a crash interrupted: the folder recorded still there means it was not
// removed, and the record goes; otherwise it was. Returns how many it resolved.
int TChangeJournal::ResolvePendingFolders() {
    std::vector<std::pair<std::int64_t, bool>> resolved;
    {
        TStatement query(fDb, "SELECT id, path, device, inode FROM folders WHERE state = "
                              "'pending'");
        while (query.Step()) {
            struct stat status {};
            const bool there = ::lstat(query.Text(1).c_str(), &status) == 0 &&
                               static_cast<std::int64_t>(status.st_dev) == query.Int(2) &&
                               static_cast<std::int64_t>(status.st_ino) == query.Int(3);
            resolved.emplace_back(query.Int(0), !there);
        }
    }
    for (const auto& [id, removed] : resolved)
        TStatement(fDb, removed ? "UPDATE folders SET state = 'done' WHERE id = ?"
                                : "DELETE FROM folders WHERE id = ?")
            .Bind(1, id)
            .Step();
    return static_cast<int>(resolved.size());
}

TChangeJournal::RFolderId TChangeJournal::MakeFolderAgain(const RRemovedFolder& folder,
                                                          std::int64_t undoAction) {
    namespace fs = std::filesystem;
    const fs::path path(folder.path);
    const std::string name = path.filename().string();
    const TFolder parent(path.parent_path());
    CheckFolder(parent, folder.parent.device, folder.parent.inode);
    const RFolderMaking making =
        MakeFoldersRecorded(undoAction, {{folder.path, 0700, folder.parent}})[0];
    if (!making.error.empty())
        RaiseJournalError(making.error);
    const bool made = making.made.id != 0;
    // One there already (made by the user since) is taken only when it is the user's own.
    const TFolder again(path);
    const struct stat status = again.Status();
    if (!made && status.st_uid != ::geteuid())
        RaiseJournalError(FormatText(
            tr_("an der Stelle des entfernten Ordners %s gibt es wieder einen Ordner, der nicht "
                "Ihnen gehört"),
            {folder.path}));
    if (made) {
        ::fchmod(again.Handle(), static_cast<mode_t>(folder.mode & 07777));
        parent.Sync();
    }
    const RFolderId now{static_cast<std::int64_t>(status.st_dev),
                        static_cast<std::int64_t>(status.st_ino)};
    // The records that named the removed folder (its files' old places, the folders below it)
    // name this one now, so that the moves back find it.
    const std::string prefix = folder.path + "/";
    const char* const inFolder = "substr(%s, 1, length(?5)) = ?5 AND "
                                 "instr(substr(%s, length(?5) + 1), '/') = 0";
    const auto within = [&](const char* column) {
        std::string condition = inFolder;
        for (std::size_t at; (at = condition.find("%s")) != std::string::npos;)
            condition.replace(at, 2, column);
        return condition;
    };
    std::lock_guard lock(fLock);
    Execute("BEGIN IMMEDIATE");
    try {
        const std::string statements[] = {
            "UPDATE moves SET from_device = ?1, from_inode = ?2 WHERE from_device = ?3 AND "
            "from_inode = ?4 AND file IN (SELECT id FROM files f WHERE " +
                within("f.path") + ")",
            "UPDATE moves SET to_device = ?1, to_inode = ?2 WHERE to_device = ?3 AND to_inode = "
            "?4 AND " +
                within("target"),
            "UPDATE folders SET parent_device = ?1, parent_inode = ?2 WHERE parent_device = ?3 "
            "AND parent_inode = ?4 AND " +
                within("path")};
        for (const std::string& sql : statements)
            TStatement(fDb, sql.c_str())
                .Bind(1, now.device)
                .Bind(2, now.inode)
                .Bind(3, folder.self.device)
                .Bind(4, folder.self.inode)
                .Bind(5, prefix)
                .Step();
        TStatement(fDb, "UPDATE folders SET state = 'undone' WHERE id = ?")
            .Bind(1, folder.id)
            .Step();
        Execute("COMMIT");
    } catch (...) {
        sqlite3_exec(fDb, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    return now;
}

std::string TChangeJournal::UndoMoveRefusal(const RWrittenFile& file,
                                            bool oldFolderMadeFirst) const {
    const std::string& target = *file.movedTo;
    const std::filesystem::path here(target), there(file.path);
    // Back only through the folders the move went through: one replaced since (by a link to
    // another user's folder, say) is refused with the reason.
    {
        const TFolder now(here.parent_path());
        CheckFolder(now, file.toFolder.device, file.toFolder.inode);
        std::optional<TFolder> old;
        if (!oldFolderMadeFirst) {
            old.emplace(there.parent_path());
            CheckFolder(*old, file.fromFolder.device, file.fromFolder.inode);
        }
        if (!now.Has(here.filename().string()))
            return FormatText(tr_("an seinem neuen Ort %s nicht mehr vorhanden"), {target});
        if (old && old->Has(there.filename().string()))
            return OldPlaceTakenText();
    }
    if (!file.HeldAt(target))
        return FormatText(tr_("seit dem Verschieben nach %s geändert"), {target});
    return {};
}

std::vector<RJournalAction> TChangeJournal::Actions() {
    std::lock_guard lock(fLock);
    std::vector<RJournalAction> actions;
    TStatement query(
        fDb, "SELECT a.id, a.time, a.kind, COALESCE(a.undoes, 0), "
             "(SELECT COUNT(DISTINCT f.path) FROM files f WHERE f.action = a.id AND f.state != "
             "'pending'), "
             "(SELECT COUNT(*) FROM files f WHERE f.action = a.id AND f.state != 'undone'), "
             "(SELECT COALESCE(SUM(LENGTH(b.bytes)), 0) FROM files f JOIN "
             "restore_blocks b ON b.file = f.id WHERE f.action = a.id) "
             "FROM actions a ORDER BY a.id DESC");
    while (query.Step()) {
        const std::int64_t files = query.Int(4);
        if (files == 0)
            continue; // an action still being recorded, with no file written yet
        actions.push_back({query.Int(0), query.Int(1), query.Text(2), files, query.Int(3),
                           query.Int(5) == 0, query.Int(6)});
    }
    return actions;
}

std::vector<RJournalFile> TChangeJournal::Files(std::int64_t action) {
    std::lock_guard lock(fLock);
    std::vector<RJournalFile> files;
    {
        TStatement query(fDb, "SELECT f.id, f.path, f.state, (SELECT COALESCE(SUM(LENGTH("
                              "b.bytes)), 0) FROM restore_blocks b WHERE b.file = f.id), "
                              "m.target FROM files f LEFT JOIN moves m ON m.file = f.id "
                              "WHERE f.action = ? AND f.state != 'pending' ORDER BY f.id");
        query.Bind(1, action);
        while (query.Step())
            files.push_back({query.Int(0),
                             query.Text(1),
                             {},
                             query.Text(2) == "undone",
                             query.Int(3),
                             query.IsNull(4) ? std::string() : query.Text(4)});
    }
    for (RJournalFile& file : files) {
        TStatement query(fDb, "SELECT name, before, after FROM fields WHERE file = ? ORDER BY seq");
        query.Bind(1, file.id);
        while (query.Step())
            file.fields.push_back({query.Text(0), query.Text(1), query.Text(2)});
    }
    // One save may replace a file twice (the extended tag, then the ID3v1 tag's removal): the
    // user sees one file, with the values before the first and after the last.
    std::vector<RJournalFile> merged;
    for (RJournalFile& file : files) {
        const auto same = std::find_if(merged.begin(), merged.end(), [&](const RJournalFile& seen) {
            return seen.path == file.path && seen.movedTo.empty() && file.movedTo.empty();
        });
        if (same == merged.end()) {
            merged.push_back(std::move(file));
            continue;
        }
        same->undone = same->undone && file.undone;
        same->stored += file.stored;
        for (RJournalField& field : file.fields) {
            const auto known =
                std::find_if(same->fields.begin(), same->fields.end(),
                             [&](const RJournalField& seen) { return seen.name == field.name; });
            if (known == same->fields.end())
                same->fields.push_back(std::move(field));
            else
                known->after = std::move(field.after);
        }
        std::erase_if(same->fields,
                      [](const RJournalField& field) { return field.before == field.after; });
    }
    return merged;
}

std::int64_t TChangeJournal::LastUndoable() {
    std::vector<std::pair<std::int64_t, RWrittenFile>> candidates;
    {
        std::lock_guard lock(fLock);
        TStatement query(
            fDb, SelectWritten("WHERE f.state = 'done' ORDER BY f.action DESC, f.id").c_str());
        while (query.Step())
            candidates.push_back({query.Int(11), ReadWritten(query)});
    }
    for (const auto& [action, file] : candidates)
        // A moved file whose old place is taken again cannot go back.
        if (file.HeldAt(file.Current()) &&
            (file.movedTo ? !Exists(file.path) : LinkFree(file.path)))
            return action;
    return 0;
}

std::vector<RUndoFile> TChangeJournal::Undo(std::int64_t action, bool dryRun,
                                            const std::vector<std::int64_t>& fileIds) {
    // The lock is taken for each use of the database only: reading and writing the files may
    // take long, and other threads show the journal or record their saves meanwhile.
    std::vector<RWrittenFile> files;
    {
        std::lock_guard lock(fLock);
        TStatement query(
            fDb, SelectWritten("WHERE f.action = ? AND f.state != 'pending' ORDER BY f.id DESC")
                     .c_str());
        query.Bind(1, action);
        while (query.Step())
            files.push_back(ReadWritten(query));
    }
    // A file chosen is chosen with every record the action has of it (see Files).
    std::vector<std::string> chosenPaths;
    for (const RWrittenFile& file : files)
        if (std::find(fileIds.begin(), fileIds.end(), file.id) != fileIds.end())
            chosenPaths.push_back(file.path);
    const auto chosen = [&](const RWrittenFile& file) {
        return fileIds.empty() ||
               std::find(chosenPaths.begin(), chosenPaths.end(), file.path) != chosenPaths.end();
    };
    // Without a choice, the files undone already are no part of the answer.
    std::erase_if(files, [&](const RWrittenFile& file) {
        return !chosen(file) || (fileIds.empty() && file.state != "done");
    });
    if (std::none_of(files.begin(), files.end(),
                     [](const RWrittenFile& file) { return file.state == "done"; }))
        RaiseJournalError(FormatText(tr_("Im Änderungsverlauf gibt es keine Aktion %s, die "
                                         "rückgängig gemacht werden kann."),
                                     {std::to_string(action)}));

    // The restores are written as an action of their own, so that they can be undone in turn.
    std::shared_ptr<TJournalAction> undo;
    std::optional<TReplaceRecorderScope> recorder;
    if (!dryRun) {
        undo = std::make_shared<TJournalAction>(*this, "undo", action);
        recorder.emplace(undo.get());
    }
    // The folders the action removed (a move left them empty), made again before its files go
    // back into them: those the chosen files go into, all without a choice; parents first. A dry
    // run only notes them.
    std::set<std::string> madeFirst;
    {
        std::vector<RRemovedFolder> removed;
        {
            std::lock_guard lock(fLock);
            TStatement query(fDb, "SELECT id, path, mode, device, inode, parent_device, "
                                  "parent_inode FROM folders WHERE action = ? AND state = 'done'");
            query.Bind(1, action);
            while (query.Step())
                removed.push_back({query.Int(0),
                                   query.Text(1),
                                   query.Int(2),
                                   {query.Int(3), query.Int(4)},
                                   {query.Int(5), query.Int(6)}});
        }
        const auto in = [](const std::string& path, const std::string& folder) {
            return std::filesystem::path(path).parent_path() == folder;
        };
        std::erase_if(removed, [&](const RRemovedFolder& folder) {
            return !fileIds.empty() &&
                   std::none_of(files.begin(), files.end(), [&](const RWrittenFile& file) {
                       return file.movedTo && file.path.starts_with(folder.path + "/");
                   });
        });
        std::sort(removed.begin(), removed.end(),
                  [](const RRemovedFolder& a, const RRemovedFolder& b) {
                      return a.path.size() < b.path.size();
                  });
        for (const RRemovedFolder& folder : removed) {
            if (dryRun) {
                madeFirst.insert(folder.path);
                continue;
            }
            try {
                const RFolderId now = MakeFolderAgain(folder, undo->Id());
                for (RWrittenFile& file : files) {
                    if (file.fromFolder == folder.self && in(file.path, folder.path))
                        file.fromFolder = now;
                    if (file.movedTo && file.toFolder == folder.self &&
                        in(*file.movedTo, folder.path))
                        file.toFolder = now;
                }
                for (RRemovedFolder& below : removed)
                    if (below.parent == folder.self && in(below.path, folder.path))
                        below.parent = now;
            } catch (const EChangeJournalDamaged&) {
                throw;
            } catch (const EChangeJournalError&) {
                // Not made: the files that go back into it say why they cannot.
            }
        }
    }
    // Newest record first: a file the action replaced twice goes back through both. A dry run
    // checks the older record against the bytes the newer one would restore.
    std::map<std::string, std::vector<std::uint8_t>> dryRestored;
    // A dry run moves nothing: an older record of a file the action wrote and then moved (a
    // rename after an accept) is checked where the file is now.
    std::map<std::string, std::string> dryMovedFrom;
    std::vector<RUndoFile> result;
    // The moves back go in chunks (MoveChunk), each checked again right before its record; a
    // restore of a written file waits for those before it.
    std::vector<RMoveRequest> movesBack;
    std::vector<std::size_t> movesBackAt; // their entries in result
    const auto moveBack = [&] {
        if (movesBack.empty())
            return;
        std::vector<RMoveOutcome> outcomes;
        try {
            outcomes = MoveChunk(undo->Id(), movesBack);
        } catch (const EChangeJournalDamaged& damage) {
            NoteDamage(damage.what());
            throw;
        } catch (const std::exception& error) {
            outcomes.assign(movesBack.size(), RMoveOutcome{false, false, error.what()});
        }
        for (std::size_t index = 0; index < outcomes.size(); ++index) {
            RUndoFile& entry = result[movesBackAt[index]];
            entry.restored = outcomes[index].moved;
            entry.reason = outcomes[index].moved   ? std::string()
                           : outcomes[index].taken ? OldPlaceTakenText()
                                                   : outcomes[index].error;
        }
        movesBack.clear();
        movesBackAt.clear();
    };
    for (const RWrittenFile& file : files) {
        // A file begun goes back through all its records; the ones after wait for another undo.
        const bool ending = ProgramEndRequested() &&
                            std::none_of(result.begin(), result.end(), [&](const RUndoFile& seen) {
                                return seen.path == file.path;
                            });
        if (ending) {
            result.push_back({file.id, file.path, false, ProgramEndingText()});
            continue;
        }
        if (file.movedTo) {
            RUndoFile moved{file.id, file.path, false, {}};
            if (file.state != "done") {
                moved.reason = tr_("bereits rückgängig gemacht");
            } else if (dryRun) {
                try {
                    moved.reason = UndoMoveRefusal(
                        file, madeFirst.count(
                                  std::filesystem::path(file.path).parent_path().string()) > 0);
                } catch (const std::exception& error) {
                    moved.reason = error.what();
                }
                moved.restored = moved.reason.empty();
                if (moved.restored)
                    dryMovedFrom[file.path] = *file.movedTo;
            } else {
                // Going back is a move of its own, so that it can be undone in turn; a
                // .trashinfo that was there with the file goes with the move back, and comes
                // again with its undo.
                std::optional<RMoveInfo> info = file.info;
                if (info)
                    info->atTarget = !info->atTarget;
                movesBack.push_back({*file.movedTo, file.path, info,
                                     RMoveBack{file.toFolder, file.fromFolder}, &file});
                movesBackAt.push_back(result.size());
            }
            result.push_back(std::move(moved));
            if (movesBack.size() >= kMovesAtOnce)
                moveBack();
            continue;
        }
        moveBack(); // this file may be one of them
        const auto earlier = std::find_if(result.begin(), result.end(), [&](const RUndoFile& seen) {
            return seen.path == file.path;
        });
        RUndoFile outcome{file.id, file.path, false, {}};
        if (earlier != result.end() && !earlier->restored) {
            earlier->id = file.id; // a newer record of the file was refused: so is this one
            continue;
        }
        if (file.state != "done") {
            outcome.reason = tr_("bereits rückgängig gemacht");
        } else {
            std::string temporaryName;
            try {
                std::optional<TSaveOriginal> held;
                std::optional<std::vector<std::uint8_t>> read;
                std::span<const std::uint8_t> current;
                if (const auto simulated = dryRestored.find(file.path);
                    simulated != dryRestored.end()) {
                    current = simulated->second;
                } else {
                    const auto movedFrom = dryMovedFrom.find(file.path);
                    const std::string& at =
                        movedFrom != dryMovedFrom.end() ? movedFrom->second : file.path;
                    RefuseLinkedPath(at);
                    held.emplace(at, std::nullopt, TTagWriter::Advanced);
                    const std::int64_t size = held->Stream().Size();
                    ReadStep(at);
                    read = BytesOfFirst(held->Stream().Handle(), size);
                    // Shortened while read: changed by another program, as below.
                    if (read)
                        current = *read;
                }
                if ((held && !read) ||
                    static_cast<std::int64_t>(current.size()) != file.afterSize ||
                    Sha256Of(current) != file.afterSha) {
                    // A later save of ours that started from what this action wrote: undo that
                    // one first.
                    std::lock_guard lock(fLock);
                    TStatement later(fDb,
                                     "SELECT action FROM files WHERE path = ? AND id > ? AND "
                                     "state = 'done' AND before_sha256 = ? ORDER BY id LIMIT 1");
                    later.Bind(1, file.path)
                        .Bind(2, file.id)
                        .Bind(3, std::span<const std::uint8_t>(file.afterSha));
                    outcome.reason =
                        later.Step()
                            ? FormatText(tr_("danach von Aktion %s dieses Programms geändert; "
                                             "diese zuerst rückgängig machen"),
                                         {std::to_string(later.Int(0))})
                            : tr_("seit dem Speichern von einem anderen Programm geändert");
                } else {
                    std::vector<RRestoreBlock> blocks;
                    {
                        std::lock_guard lock(fLock);
                        TStatement query(fDb, "SELECT new_offset, length, bytes FROM "
                                              "restore_blocks WHERE file = ? ORDER BY seq");
                        query.Bind(1, file.id);
                        while (query.Step())
                            blocks.push_back(
                                {query.IsNull(0) ? -1 : query.Int(0), query.Int(1), query.Blob(2)});
                    }
                    std::vector<std::uint8_t> old = RebuildOld(current, blocks);
                    if (Sha256Of(old) != file.beforeSha)
                        RaiseJournalError(tr_("Der Eintrag im Änderungsverlauf ist beschädigt."));
                    if (dryRun) {
                        dryRestored[file.path] = std::move(old);
                    } else {
                        FIO_checkreplace(file.path);
                        temporaryName = FIO_createtmpfilename(file.path);
                        TFileStream out = FIO_createtmpfilestream(temporaryName);
                        out.WriteBuffer(old);
                        out.Close();
                        FIO_movefile(temporaryName, file.path, &*held);
                        temporaryName.clear();
                        std::lock_guard lock(fLock);
                        TStatement(fDb, "UPDATE files SET state = 'undone' WHERE id = ?")
                            .Bind(1, file.id)
                            .Step();
                    }
                    outcome.restored = true;
                }
            } catch (const std::exception& error) {
                if (!temporaryName.empty())
                    FIO_deletetmpfile(temporaryName, file.path);
                // The journal's damage is no reason of this file's: it stops the undo.
                if (dynamic_cast<const EChangeJournalDamaged*>(&error) != nullptr)
                    NoteDamage(error.what());
                if (const std::string damage = Damage(); !damage.empty())
                    throw EChangeJournalDamaged(damage);
                outcome.reason = error.what();
            }
        }
        if (earlier != result.end()) {
            // One entry per file, under its first record's id, as Files gives it.
            earlier->id = file.id;
            earlier->restored = outcome.restored;
            earlier->reason = outcome.reason;
        } else {
            result.push_back(std::move(outcome));
        }
    }
    moveBack();
    if (!dryRun)
        RemoveMadeFolders(action, undo->Id(), files, !fileIds.empty());
    std::reverse(result.begin(), result.end());
    return result;
}

void TChangeJournal::RemoveMadeFolders(std::int64_t action, std::int64_t undoAction,
                                       const std::vector<RWrittenFile>& files, bool chosen) {
    std::vector<RMadeFolder> made;
    {
        std::lock_guard lock(fLock);
        TStatement query(fDb, "SELECT id, path, device, inode FROM made_folders WHERE action = ? "
                              "AND state = 'done'");
        query.Bind(1, action);
        while (query.Step())
            made.push_back({query.Int(0), query.Text(1), {query.Int(2), query.Int(3)}});
    }
    // With a choice, the folders the other files are in are none of its business, even when
    // emptied by other means.
    std::erase_if(made, [&](const RMadeFolder& folder) {
        return chosen && std::none_of(files.begin(), files.end(), [&](const RWrittenFile& file) {
                   return file.movedTo && file.movedTo->starts_with(folder.path + "/");
               });
    });
    // Deepest first: a folder that held only folders made is empty once they are gone.
    std::sort(made.begin(), made.end(), [](const RMadeFolder& a, const RMadeFolder& b) {
        return a.path.size() > b.path.size();
    });
    for (const RMadeFolder& folder : made) {
        try {
            // Recorded as removed by the undo: undoing the undo makes it again.
            if (!RemoveFolderIfEmpty(undoAction, folder.path, folder.self))
                continue;
            std::lock_guard lock(fLock);
            TStatement(fDb, "UPDATE made_folders SET state = 'removed' WHERE id = ?")
                .Bind(1, folder.id)
                .Step();
        } catch (const EChangeJournalDamaged&) {
            throw;
        } catch (const EChangeJournalError&) {
            // A folder that cannot be removed stays; nothing is lost by it.
        }
    }
}

void TChangeJournal::RemoveOlderThan(std::int64_t seconds) {
    std::lock_guard lock(fLock);
    const std::int64_t limit = Now() - std::max<std::int64_t>(seconds, 0);
    Execute("BEGIN IMMEDIATE");
    try {
        // Saves running right now keep their records.
        TStatement(fDb, "DELETE FROM files WHERE state != 'pending' AND action IN (SELECT id "
                        "FROM actions WHERE time < ? AND state = 'done')")
            .Bind(1, limit)
            .Step();
        TStatement(fDb, "DELETE FROM actions WHERE time < ? AND state = 'done' AND NOT EXISTS "
                        "(SELECT 1 FROM files WHERE files.action = actions.id)")
            .Bind(1, limit)
            .Step();
        Execute("COMMIT");
    } catch (...) {
        sqlite3_exec(fDb, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    Shrink(false);
}

void TChangeJournal::Clear() {
    std::lock_guard lock(fLock);
    Execute("BEGIN IMMEDIATE");
    try {
        Execute("DELETE FROM files WHERE state != 'pending'");
        Execute("DELETE FROM actions WHERE state = 'done' AND NOT EXISTS (SELECT 1 FROM files "
                "WHERE files.action = actions.id)");
        Execute("COMMIT");
    } catch (...) {
        sqlite3_exec(fDb, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    Shrink(true);
}

// Gives the pages freed back to the file system: always, or when a quarter of the file is free.
// Another program reading the journal at the same time may keep it from shrinking now; the
// records are gone all the same.
void TChangeJournal::Shrink(bool always) {
    try {
        if (!always) {
            TStatement free(fDb, "PRAGMA freelist_count");
            TStatement pages(fDb, "PRAGMA page_count");
            if (!free.Step() || !pages.Step() || free.Int(0) * 4 <= pages.Int(0))
                return;
        }
        Execute("PRAGMA wal_checkpoint(TRUNCATE)");
        Execute("VACUUM");
        Execute("PRAGMA wal_checkpoint(TRUNCATE)");
    } catch (const EChangeJournalError&) {
    }
}

ROpenedJournal OpenJournalAskingUser(const std::string& directory, const TAsk& ask) noexcept {
    // The program still works without a journal, but the user must know that saves cannot be
    // undone.
    const auto withoutJournal = [](const std::string& why) {
        std::fprintf(stderr, "verocantine: %s\n", why.c_str());
        return ROpenedJournal{
            nullptr, TResult::Warning(FormatText(
                         tr_("Der Änderungsverlauf kann nicht geöffnet werden (%s). Was Sie "
                             "jetzt speichern, kann nicht rückgängig gemacht werden."),
                         {why}))};
    };
    // The user has just read why in the question: the warning says only what follows.
    const auto keptDamaged = [](const std::string& why) {
        std::fprintf(stderr, "verocantine: %s\n", why.c_str());
        return ROpenedJournal{
            nullptr, TResult::Warning(tr_("Der beschädigte Änderungsverlauf bleibt, wie er ist. "
                                          "Was Sie jetzt speichern, kann nicht rückgängig "
                                          "gemacht werden."))};
    };
    try {
        try {
            return {std::make_unique<TChangeJournal>(directory), {}};
        } catch (const EChangeJournalDamaged& damage) {
            if (!ask(TResult::Question(std::string(damage.what()) + "\n\n" +
                                       tr_("Den beschädigten Änderungsverlauf jetzt in den Ordner "
                                           "Backup legen und einen neuen beginnen?"))))
                return keptDamaged(damage.what());
            TChangeJournal::MoveAside(directory);
            return {std::make_unique<TChangeJournal>(directory), {}};
        }
    } catch (const std::exception& error) {
        return withoutJournal(error.what());
    }
}

void ApplyJournalMaxAge(TChangeJournal& journal, std::int32_t days) noexcept {
    if (days <= 0)
        return;
    try {
        journal.RemoveOlderThan(static_cast<std::int64_t>(days) * 24 * 60 * 60);
    } catch (const EChangeJournalError&) {
        // Kept for now; the next open tries again.
    }
}

// --- TJournalAction ---

TJournalAction::TJournalAction(TChangeJournal& journal, const std::string& kind,
                               std::int64_t undoes)
    : fJournal(journal) {
    try {
        fId = journal.BeginAction(kind, undoes);
    } catch (const EChangeJournalDamaged& damage) {
        journal.NoteDamage(damage.what());
        throw;
    }
}

TJournalAction::~TJournalAction() {
    fJournal.EndAction(fId);
}

std::int64_t TJournalAction::Recording(const std::string& target, TFileStream& original,
                                       const std::string& replacement, const RFileIdentity& before,
                                       const RFileIdentity& after) {
    try {
        return fJournal.Record(fId, target, original, replacement, before, after);
    } catch (const EChangeJournalDamaged& damage) {
        // The journal's fault, said as at the start, not as this file's.
        fJournal.NoteDamage(damage.what());
        throw ETagFileError(damage.what());
    } catch (const EChangeJournalError& error) {
        throw ETagFileError(FormatText(tr_("%s: die Änderung kann nicht im Änderungsverlauf "
                                           "vermerkt werden (%s); nichts wurde "
                                           "gespeichert, die Datei blieb unverändert."),
                                       {target, error.what()}));
    }
}

void TJournalAction::Replaced(std::int64_t ticket, bool replaced) noexcept {
    fJournal.Replaced(ticket, replaced);
}

// --- TJournalActionScope ---

TJournalActionScope::TJournalActionScope(TChangeJournal* journal, const std::string& kind) {
    if (journal == nullptr)
        return;
    fAction = std::make_shared<TJournalAction>(*journal, kind);
    fRecorder.emplace(fAction.get());
}

TJournalActionScope::TJournalActionScope(std::shared_ptr<TJournalAction> action)
    : fAction(std::move(action)) {
    if (fAction)
        fRecorder.emplace(fAction.get());
}

TJournalActionScope::~TJournalActionScope() = default;
