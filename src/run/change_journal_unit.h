#pragma once

#include "result_unit.h"
#include "sha256_unit.h"
#include "tag_advanced_datahandler_unit.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;
class TAFPStore;

// The change journal: every replacement of a user's file by this program, recorded before the
// rename with what restores the old file byte for byte, and every move of a user's file (to a
// folder, into the desktop's trash), recorded before the move, so that an action (one save, one
// "accept all", one clean-up of copies) can be undone. It lives in an SQLite database (WAL) in
// the data directory.
//
// What restores a file: the writers copy the audio unchanged and replace tag regions, so the old
// file is described as blocks, each either a range of the new file or the old bytes themselves
// (RRestoreBlock); only the bytes the write changed are stored. SHA-256 of the whole old and new
// file prove that a file still is what we wrote and that a restore rebuilt the old file exactly.
//
// Errors: TChangeJournal raises EChangeJournalError (what() is the text for the user); as the
// tags layer's recorder (TJournalAction) it raises ETagFileError, which refuses the save.
//
// The longest age of its records is a setting (JournalMaxAgeDays); the programs apply it when
// they open the journal.

class EChangeJournalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// The journal's file is damaged (no database, or a damaged one); what() names it and the way
// out (TChangeJournal::MoveAside).
class EChangeJournalDamaged : public EChangeJournalError {
public:
    using EChangeJournalError::EChangeJournalError;
};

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
    std::int64_t time = 0;   // seconds since 1970 (UTC)
    std::string kind;        // "tags --set", "identify --accept-all", "accept", "accept all",
                             // "editor", "undo", "save", ...
    std::int64_t files = 0;  // files it replaced (each once, as Files lists them)
    std::int64_t undoes = 0; // the action an undo restored, else 0
    bool undone = false;     // every file of it was restored by later undos
    std::int64_t stored = 0; // bytes of old files the journal keeps for it
};

// One tag field a write changed, named as in the tag model (RAdvancedTags: "Title", "genre",
// "v_rating", ...; the ID3v1 tag's fields as "ID3v1 Title", ...).
struct RJournalField {
    std::string name, before, after;
    bool operator==(const RJournalField&) const = default;
};

// One file an action replaced or moved.
struct RJournalFile {
    std::int64_t id = 0;
    std::string path; // of a move: where the file was
    // The fields the write changed; empty when they could not be read (the save went on) and for
    // a move.
    std::vector<RJournalField> fields;
    bool undone = false;     // restored by a later undo
    std::int64_t stored = 0; // bytes of the old file the journal keeps
    std::string movedTo;     // where the action moved the file; empty for a replacement
};

// One file of an undo: restored, or why not.
struct RUndoFile {
    std::int64_t id = 0; // the file's record (RJournalFile::id)
    std::string path;
    bool restored = false;
    std::string reason; // empty when restored (or restorable on a dry run)
};

// The journal database. Every call may come from any thread; each raises EChangeJournalError.
// Writes are recorded through a TJournalAction installed for the saving thread.
class TChangeJournal {
public:
    // Opens (creates, mode 0600) the journal in directory and resolves the records a crash left
    // pending, when no other program has the journal open (a record may be of a save it is
    // making). Refuses a journal or lock file that is not the user's own, that others may write,
    // or that is a symbolic link; raises EChangeJournalDamaged for a damaged one.
    explicit TChangeJournal(const std::string& directory);
    ~TChangeJournal();
    TChangeJournal(const TChangeJournal&) = delete;
    TChangeJournal& operator=(const TChangeJournal&) = delete;

    static std::string DatabaseName() { return "journal.sqlite"; }
    // Moves the journal of directory (a damaged one, say) into directory/Backup under a
    // time-stamped name, so that the next open begins a new one; returns where it went (empty
    // when there was none). Raises while a program has the journal open.
    static std::string MoveAside(const std::string& directory);

    // The actions, newest first.
    std::vector<RJournalAction> Actions();
    // The files of action, in the order they were written; a file the action replaced more than
    // once (an MP3's extended tag, then its ID3v1 tag) is one entry, under its first record's id.
    std::vector<RJournalFile> Files(std::int64_t action);
    // What a plain "undo" takes: the newest action with a file not undone yet that still holds
    // what the action wrote (a moved file: at its new place, with its old place free), so an
    // action whose remaining files were all changed since is passed over; 0 when there is none.
    std::int64_t LastUndoable();
    // Restores the files of action (only those of fileIds, ids as Files gives them, when given)
    // that still hold what it wrote, as an action of its own (kind "undo"); a moved file goes
    // back to its old place (with the .trashinfo of a trashed one removed). A file changed since,
    // gone, undone already, or whose old place is taken again, is not touched and gets its
    // reason. Once the program is asked to end (program_end_unit.h), a file not begun is not
    // touched either (reason ProgramEndingText). Then the folders the action made for its moves
    // (those of the chosen files) go when they are empty, as steps of the undo, so that undoing
    // the undo makes them again. dryRun only checks. Raises for an action with no file that
    // could be undone.
    std::vector<RUndoFile> Undo(std::int64_t action, bool dryRun,
                                const std::vector<std::int64_t>& fileIds = {});

    // Removes the records of the actions made more than seconds ago; the file shrinks when much
    // was removed.
    void RemoveOlderThan(std::int64_t seconds);
    // Removes every record (but those of saves running right now) and shrinks the file.
    void Clear();

    // Moves the file from to to as a step of the calling thread's action (TJournalActionScope of
    // this journal) or, without one, as an action of its own (kind "move"). Recorded durably
    // before, marked done after; a crash in between is resolved at the next open. Within one
    // file system a rename, and the file's identity (RFileIdentity, taken after the rename) tells
    // undo that it is still what was moved; across file systems a copy beside the target, whose
    // SHA-256 is recorded before it is renamed into place and the source goes. Never replaces an
    // existing file; mode and modification time stay. The missing folders of to are made, each
    // recorded in the action before it is made; undo removes them again once the files went
    // back, those that are empty then (and still the folders made). Undo moves the file back.
    // Raises with the file left where it was and no folder made for it left behind.
    void Move(const std::string& from, const std::string& to);
    // What came of one move of many: moved, or why not (the file left where it was); neither
    // when it was not begun because stop said so.
    struct RMoveOutcome {
        bool moved = false;
        bool taken = false; // the target (or the .trashinfo's name) was taken: nothing was done
        std::string error;
    };
    // How many moves are recorded, made and marked done at once: the durable steps (a commit, a
    // sync of each folder) are taken per chunk, not per file.
    static constexpr std::size_t kMovesAtOnce = 256;
    // Moves each file (from, to) as Move does, in chunks of kMovesAtOnce: a chunk's moves are
    // recorded durably in one transaction before any of them is made, then made, each folder they
    // went into or left synced once, then marked done in one transaction; a crash in between is
    // resolved at the next open, each move as a single one. A move that cannot be made gets its
    // reason and the rest go on; once the journal is found damaged (Damage()), nothing more is
    // moved and the moves left get that text. progress(done) after each move; stop is asked
    // before each and leaves the moves not begun (their outcomes neither moved nor with an
    // error).
    std::vector<RMoveOutcome> Move(const std::vector<std::pair<std::string, std::string>>& moves,
                                   const std::function<void(std::size_t)>& progress = {},
                                   const std::function<bool()>& stop = {});
    // Removes folder when it is empty (nothing in it, hidden files included), as a step of the
    // calling thread's action, recorded as Move records: undo makes it again (with its mode)
    // before it moves the action's files back into it. False, with nothing recorded, when the
    // folder holds anything, is not there, or there is no action. Never follows a symbolic link.
    // Raises when it cannot be removed for another reason.
    bool RemoveEmptyFolder(const std::string& folder);
    // Moves the file into the desktop's trash (trash_unit.h) as Move does, with its .trashinfo
    // written first; returns the file's path in the trash. Undo moves it back and removes the
    // .trashinfo. Nothing is deleted.
    std::string MoveToTrash(const std::string& file);
    // The stored fingerprints follow the files this journal moves by a rename (an undo's move
    // back too), so that the next run does not decode them again under their new names; a copy
    // to another file system is a new file and is decoded again. store is asked for the store at
    // the first such move (opening one reads it whole); it may give nullptr.
    void SetFingerprintStore(std::function<std::shared_ptr<TAFPStore>()> store);

    // For tests of crashes: called with "recorded" once the records of a chunk of moves are
    // durable, with "moved" once each file is at its target, and with "synced" once the folders
    // are synced, before the records are marked done; for a folder removed, with
    // "folder-recorded" and "folder-removed" likewise.
    void SetMoveStepHook(std::function<void(const char* step)> hook) {
        fMoveStepHook = std::move(hook);
    }

    // For tests of other programs at work: called with a file's path once its size is taken,
    // before its bytes are read (a save's original, a file to undo, a file to move).
    void SetReadHook(std::function<void(const std::string& path)> hook) {
        fReadHook = std::move(hook);
    }

    // How many records the open found pending and resolved.
    int ResolvedAtOpen() const { return fResolvedAtOpen; }
    // The text of the damage (EChangeJournalDamaged's) that a save or an undo through this
    // journal found in its file since it was opened; empty while none was found. The writers
    // wrap a refused save's text in their own: whoever reports such a save says this instead.
    std::string Damage() const;

    // The parts of an action; TJournalAction uses them.
    std::int64_t BeginAction(const std::string& kind, std::int64_t undoes = 0);
    // Closes the action; an action that recorded no file goes. Never raises.
    void EndAction(std::int64_t action) noexcept;
    std::int64_t Record(std::int64_t action, const std::string& target, TFileStream& original,
                        const std::string& replacement, const RFileIdentity& before,
                        const RFileIdentity& after);
    void Replaced(std::int64_t ticket, bool replaced) noexcept;

private:
    // A .trashinfo that belongs with a moved file: there while the file is at the move's target
    // (atTarget: written before the move) or while it is at its source (removed after the move).
    struct RMoveInfo {
        std::string path, text;
        bool atTarget = true;
    };
    // A folder's (or file's) device and inode; 0, 0 when not known.
    struct RFolderId {
        std::int64_t device = 0, inode = 0;
        bool Known() const { return device != 0 || inode != 0; }
        bool operator==(const RFolderId&) const = default;
    };
    // The folders a move back must find again: the one the file is in and the one it goes to.
    struct RMoveBack {
        RFolderId from, to;
    };
    struct RWrittenFile;
    // A folder an action removed.
    struct RRemovedFolder {
        std::int64_t id = 0;
        std::string path;
        std::int64_t mode = 0;
        RFolderId self, parent;
    };
    // A folder an action made for a move's target.
    struct RMadeFolder {
        std::int64_t id = 0;
        std::string path;
        RFolderId self;
    };
    // A row of the columns kWrittenColumns names.
    template <class TRow> static RWrittenFile ReadWritten(TRow& row);

    void Execute(const char* sql);
    // Adds what later versions keep to a journal of an earlier one.
    void Upgrade();
    int ResolvePending();
    void ResolvePendingMove(const RWrittenFile& file);
    int ResolvePendingFolders();
    // Marks a move's record done, with the file's identity at its new place when known.
    void MarkMoved(std::int64_t fileId, const std::optional<RFileIdentity>& after);
    // Makes a folder the action removed again (or takes the user's own folder made there since)
    // and points the records that named the removed folder at it. A folder made again is
    // recorded as made by undoAction, so that undoing the undo removes it when it is empty then.
    // Raises with the reason.
    RFolderId MakeFolderAgain(const RRemovedFolder& folder, std::int64_t undoAction);
    // A folder to make (its parent there, or one made before it in the same call), with its
    // mode; its parent must be the folder recorded, when given (as CheckFolder checks it).
    struct RFolderToMake {
        std::string path;
        unsigned mode = 0777;
        std::optional<RFolderId> parent;
    };
    // A folder made: its record (id 0 when a folder of that name was there: not ours), or why
    // it could not be made.
    struct RFolderMaking {
        RMadeFolder made;
        std::string error;
    };
    // Makes the folders, recorded in action in one transaction before any is made; each parent
    // is synced once, then the records of those made are marked done in one transaction.
    std::vector<RFolderMaking> MakeFoldersRecorded(std::int64_t action,
                                                   const std::vector<RFolderToMake>& folders);
    // The folders, links resolved, that folders name, with the folders missing on the way made
    // as action's (MakeFoldersRecorded; those made are added to made); for each, the folder, or
    // why it is not there.
    std::vector<std::pair<std::filesystem::path, std::string>>
    MakeFolders(std::int64_t action, const std::vector<std::filesystem::path>& folders,
                std::vector<RMadeFolder>& made);
    // Removes the folders made (in the order made) that are still empty and still those made,
    // with their records: what a move that failed made for itself. Never raises.
    void DropMadeFolders(const std::vector<RMadeFolder>& made) noexcept;
    // RemoveEmptyFolder as a step of action, only when the folder there is expected (when
    // given).
    bool RemoveFolderIfEmpty(std::int64_t action, const std::string& folder,
                             const std::optional<RFolderId>& expected);
    // After an undo (undoAction) of action moved its files back: removes the folders action made
    // that are empty now, deepest first; with a choice, only those a chosen file (files) was in.
    void RemoveMadeFolders(std::int64_t action, std::int64_t undoAction,
                           const std::vector<RWrittenFile>& files, bool chosen);
    // The fingerprint store follows a file renamed from from to to.
    void FollowRenamed(const std::string& from, const std::string& to, const RFileIdentity& before,
                       const RFileIdentity& after) noexcept;
    void Shrink(bool always);
    std::int64_t CurrentAction();
    // One move of a chunk: a new one, or a move back (back) that goes only through the folders
    // recorded with the move, never through a symbolic link, and fails with the reason when one
    // of them changed; a move back of an undo (undoing: the move it takes back, checked by
    // UndoMoveRefusal right before its record, and marked undone with it).
    struct RMoveRequest {
        std::string from, to;
        std::optional<RMoveInfo> info = std::nullopt;
        std::optional<RMoveBack> back = std::nullopt;
        const RWrittenFile* undoing = nullptr;
    };
    // The moves of Move (and of MoveToTrash and Undo) as one chunk: recorded in one transaction,
    // made, their folders synced once each, marked done in one transaction; the folders made for
    // them that hold nothing in the end go again. progress after each move; stop is asked before
    // each. Raises only when the records cannot be written (nothing is moved then).
    std::vector<RMoveOutcome> MoveChunk(std::int64_t action,
                                        const std::vector<RMoveRequest>& requests,
                                        const std::function<bool()>& stop = {},
                                        const std::function<void()>& progress = {});
    // Why the move's file cannot go back; empty when it can. oldFolderMadeFirst: on a dry run,
    // its old folder is one the undo makes again first.
    std::string UndoMoveRefusal(const RWrittenFile& file, bool oldFolderMadeFirst) const;
    void MoveStep(const char* step) const {
        if (fMoveStepHook)
            fMoveStepHook(step);
    }

    void ReadStep(const std::string& path) const {
        if (fReadHook)
            fReadHook(path);
    }

    friend class TJournalAction;
    void NoteDamage(const std::string& text);

    std::recursive_mutex fLock;
    mutable std::mutex fDamageLock;
    std::string fDamage;
    sqlite3* fDb = nullptr;
    int fResolvedAtOpen = 0;
    int fLockFile = -1; // held shared while open (journal.lock beside the database)
    // The fields of each file being saved as they were before, until its rename.
    std::map<std::int64_t, std::vector<std::pair<std::string, std::string>>> fFieldsBefore;
    std::function<void(const char*)> fMoveStepHook;
    std::function<void(const std::string&)> fReadHook;
    std::mutex fStoreLock;
    std::function<std::shared_ptr<TAFPStore>()> fStoreOpener;
    std::shared_ptr<TAFPStore> fStore;
};

// Opens the journal of directory for a program with a user at hand: a damaged one is offered
// (ask) to be moved into Backup/ (TChangeJournal::MoveAside, as "verocantine-cli history
// --reset" does) so that a new one begins. Without a journal (nullptr) the result, for the caller
// to show, tells the user why and that saves cannot be undone then. Never raises.
struct ROpenedJournal {
    std::unique_ptr<TChangeJournal> journal;
    TResult result;
};
ROpenedJournal OpenJournalAskingUser(const std::string& directory, const TAsk& ask) noexcept;

// Applies the setting of the longest age in days (0: no limit) when a program opens the journal;
// a failure leaves the records as they are.
void ApplyJournalMaxAge(TChangeJournal& journal, std::int32_t days) noexcept;

// One action of the journal (one save, one "accept all"): begun when made, ended when the last
// holder lets go. As the recorder of the threads that save for it, it records their writes.
// Share it (std::shared_ptr) with the workers of an action spread over threads.
class TJournalAction : public IFileReplaceRecorder {
public:
    TJournalAction(TChangeJournal& journal, const std::string& kind, std::int64_t undoes = 0);
    ~TJournalAction() override;
    TJournalAction(const TJournalAction&) = delete;
    TJournalAction& operator=(const TJournalAction&) = delete;

    std::int64_t Id() const { return fId; }
    TChangeJournal& Journal() const { return fJournal; }

    std::int64_t Recording(const std::string& target, TFileStream& original,
                           const std::string& replacement, const RFileIdentity& before,
                           const RFileIdentity& after) override;
    void Replaced(std::int64_t ticket, bool replaced) noexcept override;

private:
    TChangeJournal& fJournal;
    std::int64_t fId = 0;
};

// Installs an action for the calling thread while it lives: a new one of kind (nothing without
// a journal), or a shared one that other threads record into as well.
class TJournalActionScope {
public:
    TJournalActionScope(TChangeJournal* journal, const std::string& kind);
    explicit TJournalActionScope(std::shared_ptr<TJournalAction> action);
    ~TJournalActionScope();
    TJournalActionScope(const TJournalActionScope&) = delete;
    TJournalActionScope& operator=(const TJournalActionScope&) = delete;

    // The action's id; 0 without one.
    std::int64_t Id() const { return fAction ? fAction->Id() : 0; }

private:
    std::shared_ptr<TJournalAction> fAction;
    std::optional<TReplaceRecorderScope> fRecorder;
};
