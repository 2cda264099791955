#pragma once

#include "tag_cover_unit.h"
#include "tag_definitions_unit.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

// The values of the extended tag of one file, the one work buffer of a tag object, and the file
// operations every tag writer uses to replace a user's file safely:
//
//   FIO_checkreplace(file)                  refuses a file that may not be replaced, before any
//   work tmp = FIO_createtmpfilename(file)       unique name beside the file (symbolic links
//   resolved) out = FIO_createtmpfilestream(tmp)      created exclusively; never an existing file
//   ... write the new tag, FIO_copyfiledata(original, out, ...) for the audio ...
//   out.Close()                             reports write errors that surface late
//   FIO_movefile(tmp, file)                 checks again, fsync, original's owner, group and
//                                           permission bits, rename, dir fsync
//   on any failure: FIO_deletetmpfile(tmp, file), and the original is untouched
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

    std::int64_t Size() const; // current size of the file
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

// Size of the work buffer: 5 MiB + 1. Chunked copies move at most this much at once; the whole
// ID3v2 tag is read into it.
inline constexpr std::size_t kBufRWSize = 5'242'881;

// The file operations, usable without a data handler (the ID3v1 tag has none). Each raises
// ETagFileError.

// The source name with its extension replaced by "." + local time "yyyymmddhhnnsszzz" + "-" +
// a part unique to this process and call + ".tmp", in the directory of the file the source name
// finally refers to (a symbolic link is followed, so replacing keeps the link):
// /m/song.mp3 at 2015-03-07 14:05:09.123 gives /m/song.20150307140509123-4711-1.tmp. Two calls
// never give the same name, also within one millisecond and across processes.
std::string FIO_createtmpfilename(const std::string& filenamesource);
// Creates the temporary file; an existing file of that name is an error (never appended to).
TFileStream FIO_createtmpfilestream(const std::string& filenametmp);
// Copies from FileR at offsetR: lenR bytes, or to its end when lenR <= 0, to FileW at its
// position, in chunks of at most buffer.size() bytes (through buffer where the system cannot
// copy between the files itself). Reports (0, 0, inf) first, then (total, done, inf) before each
// chunk; total is lenR, or the whole size of FileR (done starting at offsetR) when copying to
// the end. Raises on read and write errors and when FileR ends early; otherwise true.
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
// Replaces filenamedest by filenamesource in one step: checks the destination (FIO_checkreplace),
// flushes the source to disk, gives it the destination's owner, group and permission bits,
// renames it over the destination (over the file a symbolic link refers to) and flushes the
// directory. Texts: either name empty "Fehler beim Copy/Move"; source missing "Datei existiert
// nicht"; those of FIO_checkreplace; otherwise filenamedest + " Fehler beim
// entfernen/überschreiben der Datei " + filenamesource + " !". Until the rename the destination
// is untouched; after it, the source name is gone.
bool FIO_movefile(const std::string& filenamesource, const std::string& filenamedest);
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

    const std::string& error() const { return fError; }
    RTagtyp tagTyp() const { return ftagtyp; }
    std::uint8_t tagVers() const { return ftagvers; }
    std::int32_t tagSize() const { return ftagsize; }
    bool tagPresent() const { return ftagpresent; }
    std::span<std::uint8_t> buffer() { return {bufRW.get(), kBufRWSize}; }

    // Clears the error, the tag type, version, size and presence, every field and all covers;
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

    // The file operations above; FIO_copyfiledata copies through bufRW.
    std::string FIO_createtmpfilename(const std::string& filenamesource) const;
    TFileStream FIO_createtmpfilestream(const std::string& filenametmp) const;
    bool FIO_copyfiledata(TFileStream& FileR, TFileStream& FileW, const std::string& inf,
                          const PcbTagUserProcess& userprocesspointer, std::int64_t offsetR,
                          std::int64_t lenR);
    bool FIO_movefile(const std::string& filenamesource, const std::string& filenamedest) const;
    void FIO_deletetmpfile(const std::string& filenametmp,
                           const std::string& filenameoriginal) const;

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

// Base of the format readers and writers (TAdvancedID3; later TAdvancedVORBIS, TAdvancedWav,
// TAdvancedWMA, TAdvancedMIDI): each keeps only the reference to the facade's data handler.
class TAdvancedFormat {
public:
    explicit TAdvancedFormat(TAdvancedDatahandler& dataHandler) : fDataHandler(dataHandler) {}

protected:
    TAdvancedDatahandler& fDataHandler;
};
