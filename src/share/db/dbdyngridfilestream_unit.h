#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

// The POSIX side of the record store's files: the open file with its writer's lock, and the few
// whole-file operations of the file layer.

// An open record store file. A writable one holds the writer's lock (an advisory lock of its open
// file description), so that other processes, and other tables of this process, open it only for
// reading.
class TDbFileStream {
public:
    ~TDbFileStream();
    TDbFileStream(const TDbFileStream&) = delete;
    TDbFileStream& operator=(const TDbFileStream&) = delete;

    // Opens for reading and writing and takes the writer's lock. Fails (nullptr, error = errno)
    // when the file cannot be opened so or is not a regular file; lockedByOther tells that
    // another open file holds the lock.
    static std::unique_ptr<TDbFileStream> OpenForWriting(const std::string& path, int& error,
                                                         bool& lockedByOther);
    static std::unique_ptr<TDbFileStream> OpenForReading(const std::string& path, int& error);

    // Reads up to count bytes; done tells how many (fewer at the end of the file).
    bool ReadAt(int64_t offset, void* buffer, std::size_t count, std::size_t& done);
    // Writes all count bytes or fails (errno set).
    bool WriteAt(int64_t offset, const void* data, std::size_t count);
    // Cuts the file to size bytes (errno set on failure).
    bool Truncate(int64_t size);
    int64_t Size() const;
    // Makes what was written so far durable.
    bool Sync();
    // Closes; false with error = errno when closing reported an error.
    bool Close(int& error);
    bool Dirty() const { return fDirty; }

private:
    explicit TDbFileStream(int fd) : fFd(fd) {}
    int fFd = -1;
    bool fDirty = false; // written since the last Sync
};

bool DbFileExists(const std::string& path);

// The text behind "Fehler beim ... %s" LF CR for a system error: the sharing-violation text when
// another writer holds the file, else the error's own text; both with the error number.
std::string DbFileErrorText(int error, bool sharingViolation);

// Gives path exactly these bytes: written beside it, made durable, renamed over it and the
// directory synced, so that the file appears complete or not at all. With keepMode an existing
// file's permission bits carry over. False with error = errno; the temporary file is removed.
bool DbReplaceFile(const std::string& path, std::span<const uint8_t> bytes, bool keepMode,
                   int& error);
