#pragma once

#include "tag_advanced_datahandler_unit.h"

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;

// The change journal: every replacement of a user's file by this program, recorded before the
// rename with what restores the old file byte for byte, so that an action (one save, one "accept
// all") can be undone. It lives in an SQLite database (WAL) in the data directory.
//
// What restores a file: the writers copy the audio unchanged and replace tag regions, so the old
// file is described as blocks, each either a range of the new file or the old bytes themselves
// (RRestoreBlock); only the bytes the write changed are stored. SHA-256 of the whole old and new
// file prove that a file still is what we wrote and that a restore rebuilt the old file exactly.
//
// Errors: TChangeJournal raises EChangeJournalError (what() is the text for the user); as the
// tags layer's recorder it raises ETagFileError, which refuses the save.

class EChangeJournalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using RSha256 = std::array<std::uint8_t, 32>;
RSha256 Sha256Of(std::span<const std::uint8_t> bytes);
std::string Sha256Hex(const RSha256& digest);

// One piece of the old file: length bytes copied from the new file at newOffset, or (newOffset
// < 0) the stored bytes.
struct RRestoreBlock {
    std::int64_t newOffset = -1;
    std::int64_t length = 0;
    std::vector<std::uint8_t> bytes;
    bool operator==(const RRestoreBlock&) const = default;
};

// The blocks that rebuild oldFile from newFile: common head and tail, and inside the differing
// middle the longest runs found again in the new file (audio moved by a tag of another size),
// down to runs of minRun bytes.
std::vector<RRestoreBlock> RestoreBlocks(std::span<const std::uint8_t> oldFile,
                                         std::span<const std::uint8_t> newFile,
                                         std::size_t minRun = 256);
// The old file rebuilt; raises EChangeJournalError for a block outside newFile.
std::vector<std::uint8_t> RebuildOld(std::span<const std::uint8_t> newFile,
                                     const std::vector<RRestoreBlock>& blocks);
// Bytes the blocks store (what the journal grows by for the file).
std::int64_t StoredBytes(const std::vector<RRestoreBlock>& blocks);

struct RJournalAction {
    std::int64_t id = 0;
    std::int64_t time = 0; // seconds since 1970 (UTC)
    std::string kind;      // "tags --set", "identify --accept-all", "undo", "save", ...
    std::int64_t files = 0;
    std::int64_t undoes = 0; // the action an undo restored, else 0
    bool undone = false;     // every file of it was restored
    std::int64_t stored = 0; // bytes of old files the journal keeps for it
};

// One file of an undo: restored, or why not.
struct RUndoFile {
    std::string path;
    bool restored = false;
    std::string reason; // empty when restored (or restorable on a dry run)
};

class TChangeJournal : public IFileReplaceRecorder {
public:
    // Opens (creates) the journal in directory and resolves the records a crash left pending.
    explicit TChangeJournal(const std::string& directory);
    ~TChangeJournal() override;
    TChangeJournal(const TChangeJournal&) = delete;
    TChangeJournal& operator=(const TChangeJournal&) = delete;

    static std::string DatabaseName() { return "journal.sqlite"; }

    // The actions, newest first.
    std::vector<RJournalAction> Actions();
    // The newest action that was not undone, 0 when none.
    std::int64_t LastUndoable();
    // Restores the files of action that still hold what it wrote, as an action of its own
    // (kind "undo"); a file changed since is not touched. dryRun only checks.
    std::vector<RUndoFile> Undo(std::int64_t action, bool dryRun);

    // The action every following write belongs to until EndAction; without one each write is an
    // action of kind "save" of its own.
    std::int64_t BeginAction(const std::string& kind, std::int64_t undoes = 0);
    void EndAction();
    // How many records the last open found pending and resolved.
    int ResolvedAtOpen() const { return fResolvedAtOpen; }

    std::int64_t Recording(const std::string& target, TFileStream& original,
                           const std::string& replacement, const RFileIdentity& before,
                           const RFileIdentity& after) override;
    void Replaced(std::int64_t ticket, bool replaced) noexcept override;

private:
    void Execute(const char* sql);
    int ResolvePending();

    std::recursive_mutex fLock;
    sqlite3* fDb = nullptr;
    std::int64_t fCurrentAction = 0;
    int fResolvedAtOpen = 0;
};

// Groups the writes made while it lives into one action of the journal (nothing without one).
class TJournalActionScope {
public:
    TJournalActionScope(TChangeJournal* journal, const std::string& kind);
    ~TJournalActionScope();
    TJournalActionScope(const TJournalActionScope&) = delete;
    TJournalActionScope& operator=(const TJournalActionScope&) = delete;

private:
    TChangeJournal* fJournal;
};
