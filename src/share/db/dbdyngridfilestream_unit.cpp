/*
 * Gives the database layer direct POSIX access to its files. A file opens either for writing,
 * which needs an exclusive lock on the whole file, or for reading only, and it must be a regular
 * file. Positioned reads and writes retry after interrupts and partial transfers. The stream
 * records unsynced changes so that Close makes them durable. DbReplaceFile writes a whole new file
 * beside the target, syncs it and renames it over the target.
 */
#include "dbdyngridfilestream_unit.h"

#include "translate_unit.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The writer's lock: an advisory write lock of the whole file, held by this open file description
// (so that a second open of the same file, also in this process, cannot take it). Where open file
// description locks are missing, flock gives the same semantics.
bool TakeWriterLock(int fd, bool& lockedByOther) {
    lockedByOther = false;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    // A length of zero locks from the start to any end, so the lock also covers bytes the file
    // later grows by.
    lock.l_len = 0;
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0)
        return true;
    // EINVAL means this system does not support open file description locks. LOCK_NB makes flock
    // fail at once instead of waiting.
    if (errno == EINVAL) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
    }
    // errno here comes from whichever call failed last. Only contention errors set lockedByOther,
    // so callers can tell a busy file from other failures.
    lockedByOther = errno == EAGAIN || errno == EACCES || errno == EWOULDBLOCK;
    return false;
}

bool IsRegularFile(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0)
        return false;
    if (!S_ISREG(status.st_mode)) {
        // fstat succeeded, so errno would otherwise be stale. Setting it gives callers that read
        // errno a fitting code.
        errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    return true;
}

bool SyncDirectoryOf(const std::string& path) {
    std::string directory = std::filesystem::path(path).parent_path().string();
    // A bare name such as "t.db" has no parent part, so the current directory is synced.
    if (directory.empty())
        directory = ".";
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Syncing the directory makes a rename in it durable.
    const bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
}

// A name beside the target that no other writer uses: the process id and a counter of this
// process, so a temporary name is never reused.
std::string TemporaryNameBeside(const std::string& path) {
    static std::atomic<uint64_t> counter{0};
    return path + ".tmp" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

} // namespace

std::string DbFileErrorText(int error, bool sharingViolation) {
    if (sharingViolation)
        return tr_("Datei wird von einem anderen Prozess belegt") +
               " (err=" + std::to_string(error) + ")";
    return std::string(std::strerror(error)) + "(err=" + std::to_string(error) + ")";
}

bool DbFileExists(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0;
}

TDbFileStream::~TDbFileStream() {
    int error = 0;
    Close(error);
}

std::unique_ptr<TDbFileStream> TDbFileStream::OpenForWriting(const std::string& path, int& error,
                                                             bool& lockedByOther) {
    lockedByOther = false;
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    // errno is saved before close, which may change it.
    if (!IsRegularFile(fd) || !TakeWriterLock(fd, lockedByOther)) {
        error = errno;
        close(fd);
        return nullptr;
    }
    return std::unique_ptr<TDbFileStream>(new TDbFileStream(fd));
}

std::unique_ptr<TDbFileStream> TDbFileStream::OpenForReading(const std::string& path, int& error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    if (!IsRegularFile(fd)) {
        error = errno;
        close(fd);
        return nullptr;
    }
    return std::unique_ptr<TDbFileStream>(new TDbFileStream(fd));
}

bool TDbFileStream::ReadAt(int64_t offset, void* buffer, std::size_t count, std::size_t& done) {
    done = 0;
    auto* bytes = static_cast<char*>(buffer);
    while (done < count) {
        // pread leaves the file offset alone, so positioned reads and writes do not disturb each
        // other.
        const ssize_t got = pread(fFd, bytes + done, count - done, offset + done);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // End of file ends the loop with a true result and done below count, so callers must check
        // done.
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool TDbFileStream::WriteAt(int64_t offset, const void* data, std::size_t count) {
    const auto* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    // The stream is marked dirty before writing, so even a write that fails partway is synced on
    // Close.
    fDirty = true;
    while (done < count) {
        const ssize_t put = pwrite(fFd, bytes + done, count - done, offset + done);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

bool TDbFileStream::Truncate(int64_t size) {
    fDirty = true;
    while (ftruncate(fFd, size) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

int64_t TDbFileStream::Size() const {
    struct stat status {};
    if (fstat(fFd, &status) != 0)
        return -1;
    return status.st_size;
}

bool TDbFileStream::Sync() {
    if (fdatasync(fFd) != 0)
        return false;
    // The dirty mark is cleared only after a successful sync.
    fDirty = false;
    return true;
}

bool TDbFileStream::Close(int& error) {
    if (fFd < 0)
        return true;
    bool closed = true;
    // The first error is the one reported. The descriptor is closed even if the sync fails, and
    // fFd becomes -1 so that a later Close, such as the destructor's, returns true.
    if (fDirty && fdatasync(fFd) != 0) {
        error = errno;
        closed = false;
    }
    if (close(fFd) != 0 && closed) {
        error = errno;
        closed = false;
    }
    fFd = -1;
    return closed;
}

bool DbReplaceFile(const std::string& path, std::span<const uint8_t> bytes, bool keepMode,
                   int& error) {
    // 0666 is reduced by the umask when the old mode is not kept or the target does not exist.
    mode_t mode = 0666;
    if (keepMode) {
        struct stat status {};
        if (stat(path.c_str(), &status) == 0)
            mode = status.st_mode & 07777;
    }
    const std::string temporary = TemporaryNameBeside(path);
    // O_EXCL fails instead of writing into a file that already has this name.
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    bool written = fd >= 0;
    if (!written)
        error = errno;
    // open's mode is filtered by the umask, so fchmod sets the kept mode exactly.
    if (written && keepMode && fchmod(fd, mode) != 0) {
        error = errno;
        written = false;
    }
    std::size_t done = 0;
    while (written && done < bytes.size()) {
        const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0) {
            error = errno;
            written = false;
            break;
        }
        done += static_cast<std::size_t>(put);
    }
    // The data is synced before the rename, so the target's name never points at incomplete
    // content.
    if (written && fsync(fd) != 0) {
        error = errno;
        written = false;
    }
    if (fd >= 0 && close(fd) != 0 && written) {
        error = errno;
        written = false;
    }
    // rename swaps the target atomically: readers see either the old file or the new one.
    if (written && rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
        written = false;
    }
    // The target stays unchanged on every failure, and a temporary that was created is removed.
    if (!written) {
        if (fd >= 0)
            unlink(temporary.c_str());
        return false;
    }
    // The directory sync's result is ignored, so the call returns true once the rename has
    // succeeded.
    SyncDirectoryOf(path);
    return true;
}
