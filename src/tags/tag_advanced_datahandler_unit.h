#pragma once

#include "fileidentity_unit.h"
#include "tag_cover_unit.h"
#include "tag_definitions_unit.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

// The values of the extended tag of one file, the one work buffer of a tag object, and the file
// operations under the one save skeleton (TTagFileSave) through which every tag writer replaces
// a user's file safely:
//
//   FIO_checkreplace(file)             refuses a file that may not be replaced, before any work
//   hold the original (TSaveOriginal)  locked, checked against the load
//   tmp = FIO_createtmpfilename(file)  unique name beside the file (symbolic links resolved),
//   out = FIO_createtmpfilestream(tmp) created exclusively; never an existing file
//   ... write the new tag, FIO_copyfiledata(original, out, ...) for the audio ...
//   out.Close()                        reports write errors that surface late
//   FIO_movefile(tmp, file)            checks again, fsync, original's owner, group and
//                                      permission bits, journal record, rename, dir fsync
//   on any failure: FIO_deletetmpfile(tmp, file), and the original is untouched
//
// The original is held (TSaveOriginal) from before it is read until after the rename: locked with
// flock against every other save, and checked unchanged (device, inode, size, modification time)
// just before the rename, so that neither a concurrent save nor a program still writing the file
// loses bytes. A save whose tags were loaded earlier also checks that the file is still the one
// loaded. Temporary names carry the writer's process id and start time; a temporary file whose
// writer is gone is removed at the next save in its folder.
//
// File operations raise ETagFileError with a German or system text; the writers catch it and put
// its text into their error.

// A failed file operation; what() is the text for the user.
class ETagFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file opened for reading or writing at an explicit position. Every read and write either
// transfers all its bytes or raises ETagFileError with the system's text, so a short file can
// never be taken for data. Other processes may read and write the file meanwhile (no locks).
class TFileStream {
public:
    // Opens an existing file read-only.
    static TFileStream OpenRead(const std::string& filename);
    // Opens an existing file for reading and writing (never creates it).
    static TFileStream OpenReadWrite(const std::string& filename);
    // Creates a new file (mode 0600, read-write); raises when the name already exists, so a
    // stale or foreign file is never appended to or overwritten.
    static TFileStream CreateExclusive(const std::string& filename);

    TFileStream(TFileStream&& other) noexcept;
    TFileStream& operator=(TFileStream&& other) noexcept;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;
    ~TFileStream(); // closes without raising; call Close to learn of late write errors

    const std::string& FileName() const { return fFileName; }
    bool IsOpen() const { return fHandle >= 0; }
    int Handle() const { return fHandle; }

    std::int64_t Size() const;      // current size of the file
    RFileIdentity Identity() const; // what the open file is and holds now
    std::int64_t Position() const { return fPosition; }
    void Seek(std::int64_t position); // any position >= 0

    // Reads exactly bytes.size() bytes at the position and advances it; raises at the end of
    // the file as for any read error.
    void ReadBuffer(std::span<std::uint8_t> bytes);
    // Reads up to bytes.size() bytes; returns how many (0 only at the end of the file).
    std::size_t Read(std::span<std::uint8_t> bytes);
    // Writes all bytes at the position and advances it.
    void WriteBuffer(std::span<const std::uint8_t> bytes);
    void Truncate(std::int64_t size);
    // fsync: the data is on the disk when this returns.
    void Flush();
    // Closes the file; raises when the system reports a pending write error.
    void Close();

private:
    TFileStream(int handle, std::string filename);
    [[noreturn]] void RaiseSystemError(int error) const;

    int fHandle = -1;
    std::string fFileName;
    std::int64_t fPosition = 0;
};

// The identity of the file filename finally refers to; nothing when it cannot be read.
std::optional<RFileIdentity> FIO_fileidentity(const std::string& filename);

// Which tag a save writes. A save of the ID3v1 tag leaves the extended tag as it was and the
// other way round, so each may follow the other's saves of this process since its load.
enum class TTagWriter { Simple, Advanced };

// Whether a file with identity now still holds what a reader loaded as identity loaded: equal, or
// changed only by saves of this process that wrote the other tag.
bool FIO_unchangedsinceload(const RFileIdentity& loaded, const RFileIdentity& now,
                            TTagWriter writer);

// The text of a save refused because another program or save changes the file.
std::string FIO_busytext(const std::string& filename);

// The original of a save, held for the whole save: open for reading and locked (flock, exclusive)
// against every other save of it; a lock another save holds is waited for a few seconds at most.
// Raises ETagFileError with FIO_busytext when the lock is not got, when the file is not the one
// loaded (loaded given), or when it changes while it is held (CheckUnchanged).
class TSaveOriginal {
public:
    TSaveOriginal(const std::string& filename, const std::optional<RFileIdentity>& loaded,
                  TTagWriter writer);
    TSaveOriginal(const TSaveOriginal&) = delete;
    TSaveOriginal& operator=(const TSaveOriginal&) = delete;

    const std::string& FileName() const { return fFileName; }
    TFileStream& Stream() { return fStream; }
    // The identity when the lock was got.
    const RFileIdentity& Identity() const { return fIdentity; }
    // Raises the busy text unless both the open file and the name still show Identity().
    void CheckUnchanged() const;
    // After FIO_movefile: the identity of the file that replaced the original.
    const std::optional<RFileIdentity>& Replacement() const { return fReplacement; }
    // Called by FIO_movefile once the replacement holds the name.
    void Replaced(const RFileIdentity& replacement);

private:
    std::string fFileName;
    TTagWriter fWriter;
    TFileStream fStream;
    RFileIdentity fIdentity;
    std::optional<RFileIdentity> fReplacement;
};

// One replacement of a user's file by a tag writer, the only way a writer replaces one: the file
// is refused when it may not be replaced (FIO_checkreplace), then held (TSaveOriginal) for the
// whole save. The writer reads the original, writes the new file into CreateTemporary() and calls
// Replace(), which checks the original unchanged, has the replacement recorded in the change
// journal and renames. A writer that finds nothing to change calls neither, and the file stays as
// it is. Whatever ends the save before Replace() succeeds removes the temporary file. Raises
// ETagFileError.
class TTagFileSave {
public:
    TTagFileSave(const std::string& filename, const std::optional<RFileIdentity>& loaded,
                 TTagWriter writer);
    ~TTagFileSave(); // removes the temporary file unless it replaced the original
    TTagFileSave(const TTagFileSave&) = delete;
    TTagFileSave& operator=(const TTagFileSave&) = delete;

    const std::string& FileName() const { return fHeld.FileName(); }
    // The original, open for reading and locked.
    TFileStream& Original() { return fHeld.Stream(); }
    // Creates the temporary file beside the original (once per save).
    TFileStream CreateTemporary();
    // Empty until CreateTemporary.
    const std::string& TemporaryName() const { return fTemporaryName; }
    // Replaces the original by the closed temporary file (FIO_movefile).
    void Replace();
    // After Replace: the identity of the file that now holds the name; nothing before.
    const std::optional<RFileIdentity>& Replacement() const { return fHeld.Replacement(); }

private:
    TSaveOriginal fHeld;
    std::string fTemporaryName;
};

// Size of the work buffer: 5 MiB + 1. Chunked copies move at most this much at once; the whole
// ID3v2 tag is read into it.
inline constexpr std::size_t kBufRWSize = 5'242'881;

// The file operations, usable without a data handler (the ID3v1 tag has none). Each raises
// ETagFileError.

// The source name with its extension replaced by "." + local time "yyyymmddhhnnsszzz" + "-" +
// process id + "-" + the process's start time (clock ticks since boot) + "-" + a serial + ".tmp",
// in the directory of the file the source name finally refers to (a symbolic link is followed,
// so replacing keeps the link): /m/song.mp3 at 2015-03-07 14:05:09.123 gives
// /m/song.20150307140509123-4711-88123-1.tmp. Two calls never give the same name, also within one
// millisecond and across processes. The first call for a directory in this process removes the
// stale temporary files there (FIO_removestaletmpfiles).
std::string FIO_createtmpfilename(const std::string& filenamesource);
// Removes the temporary files of saves whose process has ended (killed during a save): only
// regular files of this user named as FIO_createtmpfilename names them (or as earlier versions
// did, "yyyymmddhhnnsszzz-pid-serial.tmp"), whose process id runs no more or now belongs to a
// process of another start time, and only while a file of the temporary file's stem is still
// beside it (else it may be the only copy left). Returns how many were removed; never raises.
int FIO_removestaletmpfiles(const std::string& directory);
// The directory where the saves of this user note their temporary files while they run:
// $XDG_RUNTIME_DIR/verocantine-saves, else verocantine-saves-<uid> in the temporary directory;
// created when missing. Empty when it cannot be made private to the user.
std::string FIO_saveregistrydirectory();
// Called by the programs at start: from now on every temporary file is noted in
// registryDirectory while its save runs, and the temporary files noted there by saves whose
// process has ended (killed during a save) are removed as FIO_removestaletmpfiles would remove
// them. An empty directory notes nothing. Returns how many files were removed; never raises.
int FIO_cleanupatstart(const std::string& registryDirectory);
// Creates the temporary file; an existing file of that name is an error (never appended to).
TFileStream FIO_createtmpfilestream(const std::string& filenametmp);
// Copies from FileR at offsetR: lenR bytes, or to its end when lenR <= 0, to FileW at its
// position, in chunks of at most buffer.size() bytes (through buffer where the system cannot
// copy between the files itself). Reports (0, 0, inf) first, then (total, done, inf) before each
// chunk; total is lenR, or the whole size of FileR (done starting at offsetR) when copying to
// the end. Raises on read and write errors, when FileR ends early and, with ProgramEndingText,
// when the program is asked to end (program_end_unit.h); otherwise true.
bool FIO_copyfiledata(TFileStream& FileR, TFileStream& FileW, const std::string& inf,
                      const PcbTagUserProcess& userprocesspointer, std::int64_t offsetR,
                      std::int64_t lenR, std::span<std::uint8_t> buffer);
// Raises unless the file filename refers to may be replaced by a new file (FIO_movefile): it is a
// regular file with no other hard link (replacing would leave the other names with the old
// contents), the process may write it as for an in-place write, and the new file can get its
// owner and group (without the right to change owners: the process's own file, of one of its
// groups). The texts start with filename. A writer calls it before it writes anything, so that
// a refused save costs no copy; FIO_movefile checks again before the rename.
void FIO_checkreplace(const std::string& filename);
// The name of the container format ("RIFF", "Ogg", "FLAC", "MP4", ...) whose signature starts at
// offset of file, or "" for anything else. Only signatures that MPEG audio never starts with are
// known, so MPEG audio, also after leading junk, always gives "".
std::string FIO_containername(TFileStream& file, std::int64_t offset);
// Records every replacement of a user's file before it happens, so that it can be undone. The
// change journal implements it; whoever saves installs it for its thread (TReplaceRecorderScope).
class IFileReplaceRecorder {
public:
    virtual ~IFileReplaceRecorder() = default;
    // Called by FIO_movefile when replacement, complete and on the disk, is about to replace
    // target, which original (open for reading) holds. Returns once the record is durable, with
    // a ticket for Replaced. Raises ETagFileError when it cannot record: the save is refused and
    // the original stays untouched.
    virtual std::int64_t Recording(const std::string& target, TFileStream& original,
                                   const std::string& replacement, const RFileIdentity& before,
                                   const RFileIdentity& after) = 0;
    // After the rename (replaced) or when the save was given up before it. Never raises.
    virtual void Replaced(std::int64_t ticket, bool replaced) noexcept = 0;
};
// Installs recorder for the calling thread while the scope lives: every FIO_movefile of this
// thread that replaces a file calls it (nullptr records nothing). Scopes nest; the end of one
// brings back the recorder before it. The recorder must outlive the scope.
class TReplaceRecorderScope {
public:
    explicit TReplaceRecorderScope(IFileReplaceRecorder* recorder);
    ~TReplaceRecorderScope();
    TReplaceRecorderScope(const TReplaceRecorderScope&) = delete;
    TReplaceRecorderScope& operator=(const TReplaceRecorderScope&) = delete;

private:
    IFileReplaceRecorder* fPrevious;
};
// The calling thread's recorder; nullptr when none is installed.
IFileReplaceRecorder* FIO_replacerecorder();

// Replaces filenamedest by filenamesource in one step: checks the destination (FIO_checkreplace),
// flushes the source to disk, gives it the destination's owner, group, extended attributes (and
// so its access control list) and permission bits, checks that the held original is unchanged
// (original, when given), has the replacement recorded (the thread's FIO_replacerecorder), renames
// it over the destination (over the file a symbolic link refers to) and flushes the directory.
// Texts: either name empty "Fehler beim Copy/Move"; source missing "Datei existiert nicht"; those
// of FIO_checkreplace; an attribute that cannot be carried over (translated) filenamedest + "
// Erweitertes Attribut " + name + " blieb beim Speichern nicht erhalten (" + system text + ")";
// FIO_busytext; otherwise filenamedest + " Fehler beim entfernen/überschreiben der Datei " +
// filenamesource + " !". Until the rename the destination is untouched; after it, the source name
// is gone.
bool FIO_movefile(const std::string& filenamesource, const std::string& filenamedest,
                  TSaveOriginal* original = nullptr);
// Clean-up after a failed write: deletes the temporary file when it exists and the original
// still exists (a temporary file that is the only copy left is kept). Never raises.
void FIO_deletetmpfile(const std::string& filenametmp, const std::string& filenameoriginal);

// The values of the extended tag of one file; one per TAdvancedTag, shared by reference with
// every format class. Readers and writers work on the fields directly; the rest of the program
// goes through TAdvancedTag.
class TAdvancedDatahandler {
public:
    TAdvancedDatahandler(); // allocates bufRW once
    ~TAdvancedDatahandler();
    TAdvancedDatahandler(const TAdvancedDatahandler&) = delete;
    TAdvancedDatahandler& operator=(const TAdvancedDatahandler&) = delete;

    std::string fError;               // last error, empty when none
    RTagtyp ftagtyp = tt_unsupported; // format of the tag last read
    std::uint8_t ftagvers = 0;        // format version (ID3v2: major version 2, 3 or 4)
    std::int32_t ftagsize = 0;        // size of the tag as found in the file
    bool ftagpresent = false;         // a tag was found
    RAdvancedTags fTags;              // the field values
    // The field values as the last load left them. A writer compares fTags with them field by
    // field: what the user did not change is written back from the stored items as they were
    // read (every value, in its order), not from the one value the field shows.
    RAdvancedTags fLoadedTags;
    RAdvancedRawTags fMoreTags;            // unmapped items
    RCovers fCovers;                       // embedded pictures
    std::unique_ptr<std::uint8_t[]> bufRW; // kBufRWSize bytes, allocated with the handler
    // The file the fields were loaded from and its identity before it was read, so that a save
    // never writes back fields of a file that has changed since (a lost update).
    std::string fLoadedFile;
    std::optional<RFileIdentity> fLoadedIdentity;

    const std::string& error() const { return fError; }
    RTagtyp tagTyp() const { return ftagtyp; }
    std::uint8_t tagVers() const { return ftagvers; }
    std::int32_t tagSize() const { return ftagsize; }
    bool tagPresent() const { return ftagpresent; }
    std::span<std::uint8_t> buffer() { return {bufRW.get(), kBufRWSize}; }

    // Clears the error, the tag type, version, size and presence, every field, the loaded
    // file's identity and all covers;
    // the unmapped items unless keepmoretags. bufRW keeps its bytes: clearing 5 MiB for every
    // file read would cost more than reading the tag, and no reader looks beyond the bytes it
    // has read into it. A writer that relies on zero bytes (padding) clears what it uses.
    void cleanup(bool keepmoretags);
    // Whether the user changed the field since the load.
    template <typename TValue> bool FieldChanged(TValue RAdvancedTags::*field) const {
        return fTags.*field != fLoadedTags.*field;
    }

    // What every reader does first: the error cleared, the tag type set, no version, size or tag
    // yet. Fields and covers stay for the reader to fill.
    void BeginLoad(RTagtyp tagtyp);

    // The identity taken at the load of filename; nothing for another file or without a load.
    std::optional<RFileIdentity> LoadedIdentity(const std::string& filename) const;
    // Takes the identity of filename as loaded (before a reader reads it).
    void RememberLoad(const std::string& filename);
    // After a save of filename: the file, of identity replacement, holds the fields as saved.
    void RememberSave(const std::string& filename, const std::optional<RFileIdentity>& replacement);

    // FIO_copyfiledata above, through bufRW.
    bool FIO_copyfiledata(TFileStream& FileR, TFileStream& FileW, const std::string& inf,
                          const PcbTagUserProcess& userprocesspointer, std::int64_t offsetR,
                          std::int64_t lenR);

    // Marks every cover released (CoverType 255, texts and stream cleared), then empties the list.
    void ClearCovers();
    // What the header of cover iCoverIndex says (format, size, depth); nothing for an index out
    // of range, an empty stream or bytes that are no picture.
    std::unique_ptr<TCoverPicture> GetNewCoverInstance(std::int32_t iCoverIndex) const;
    // Appends the whole file as a cover of CoverType, with the MIME type of the picture its bytes
    // hold. False with fError set for an empty file or one that is no picture (nothing appended);
    // raises ETagFileError when the file cannot be read.
    bool SetCoverFromFile(const std::string& CoverFile, std::uint8_t CoverType);
};
