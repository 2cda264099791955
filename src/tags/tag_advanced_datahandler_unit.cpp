#include "tag_advanced_datahandler_unit.h"

#include "fileidentity_stat_unit.h"
#include "program_end_unit.h"
#include "regularfile_unit.h"
#include "syspfadutil_unit.h"
#include "textutil_unit.h"
#include "translate_unit.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <signal.h>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {
std::string SystemErrorText(int error) {
    return std::generic_category().message(error);
}

[[noreturn]] void RaiseFileError(const std::string& text) {
    throw ETagFileError(text);
}

// A text of the form Windows gives for a stream that ends before the bytes asked for.
constexpr const char* kStreamReadError = "Stream read error";

// The file a name finally refers to when it is a symbolic link, else the name itself: temporary
// file and replacement then happen beside the real file and the link stays a link.
std::filesystem::path ResolvedTarget(const std::string& filename) {
    std::error_code error;
    const std::filesystem::path path(filename);
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) {
        std::filesystem::path target = std::filesystem::canonical(path, error);
        if (!error)
            return target;
    }
    return path;
}

int OpenFile(const std::string& filename, int flags, mode_t mode = 0) {
    int handle = -1;
    do {
        handle = ::open(filename.c_str(), flags | O_CLOEXEC, mode);
    } while (handle < 0 && errno == EINTR);
    if (handle < 0)
        RaiseFileError(SystemErrorText(errno));
    return handle;
}

// A file of the user: only a regular one, so that a named pipe never blocks reading or writing.
int OpenExisting(const std::string& filename, int flags) {
    std::error_code error;
    const int handle = OpenRegularFile(filename, flags, error);
    if (handle < 0)
        RaiseFileError(error.message());
    return handle;
}

// Moves the next count bytes from FileR's position to FileW's position, through the kernel where
// it can copy between the two files itself, else through buffer.
void CopyChunk(TFileStream& FileR, TFileStream& FileW, std::int64_t count,
               std::span<std::uint8_t> buffer, bool& kernelCopy) {
    while (count > 0 && kernelCopy) {
        off64_t readOffset = FileR.Position();
        off64_t writeOffset = FileW.Position();
        const ssize_t copied = ::copy_file_range(FileR.Handle(), &readOffset, FileW.Handle(),
                                                 &writeOffset, static_cast<std::size_t>(count), 0);
        if (copied < 0) {
            if (errno == EINTR)
                continue;
            if (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP ||
                errno == EBADF) {
                kernelCopy = false; // this pair of files needs the plain copy
                break;
            }
            RaiseFileError(SystemErrorText(errno));
        }
        if (copied == 0) {
            // The end of the source, or a file system that copies nothing this way: the plain
            // copy tells the two apart.
            kernelCopy = false;
            break;
        }
        FileR.Seek(FileR.Position() + copied);
        FileW.Seek(FileW.Position() + copied);
        count -= copied;
    }
    while (count > 0) {
        const std::size_t part =
            static_cast<std::size_t>(std::min<std::int64_t>(count, std::ssize(buffer)));
        FileR.ReadBuffer(buffer.first(part));
        FileW.WriteBuffer(buffer.first(part));
        count -= static_cast<std::int64_t>(part);
    }
}

std::string LocalTimeStamp() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    char stamp[96];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d%03d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(now.tv_nsec / 1'000'000));
    return stamp;
}

std::atomic<std::uint64_t> gTemporaryNameCounter{0};

// The start time of a process in clock ticks since boot (field 22 of /proc/PID/stat); nothing
// when the process does not exist. With the process id it names one process: an id is reused
// only by a process that starts later.
std::optional<std::uint64_t> ProcessStartTicks(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return std::nullopt;
    // The command name in parentheses may hold blanks and parentheses itself.
    const std::size_t end = line.rfind(')');
    if (end == std::string::npos)
        return std::nullopt;
    std::size_t position = end + 1;
    for (int field = 3; field <= 22; ++field) {
        position = line.find_first_not_of(' ', position);
        if (position == std::string::npos)
            return std::nullopt;
        const std::size_t next = line.find(' ', position);
        if (field == 22) {
            try {
                return std::stoull(line.substr(position, next - position));
            } catch (const std::exception&) {
                return std::nullopt;
            }
        }
        position = next;
    }
    return std::nullopt;
}

std::uint64_t OwnStartTicks() {
    // Read again in a forked child, which is a process of its own start time.
    static std::atomic<pid_t> cachedPid{0};
    static std::atomic<std::uint64_t> cachedTicks{0};
    const pid_t pid = ::getpid();
    if (cachedPid.load() != pid) {
        cachedTicks.store(ProcessStartTicks(pid).value_or(0));
        cachedPid.store(pid);
    }
    return cachedTicks.load();
}

bool ProcessRuns(long pid) {
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH);
}

// Directories this process has already cleared of stale temporary files.
std::mutex gClearedDirectoriesMutex;
std::set<std::string> gClearedDirectories;

// The replacements this process made: new identity -> old identity and the tag written, so that
// a save may follow the saves of the other tag since its load.
struct TOwnReplacement {
    RFileIdentity before;
    TTagWriter writer;
};
std::mutex gOwnReplacementsMutex;
std::map<RFileIdentity, TOwnReplacement> gOwnReplacements;
constexpr std::size_t kMaxOwnReplacements = 4096;

void RecordOwnReplacement(const RFileIdentity& before, const RFileIdentity& after,
                          TTagWriter writer) {
    const std::lock_guard lock(gOwnReplacementsMutex);
    if (gOwnReplacements.size() >= kMaxOwnReplacements)
        gOwnReplacements.clear(); // a later save then only counts as changed: refused, never lost
    gOwnReplacements[after] = {before, writer};
}

// Without the process table's start times only a writer that runs no more is known gone.
bool StartTimesKnown() {
    return ProcessStartTicks(::getpid()).has_value();
}

// Whether the process that wrote with this id and start time has ended; the same id with
// another start time was given to a later process.
bool WriterGone(long pid, std::uint64_t start, bool startTimesKnown) {
    return startTimesKnown ? ProcessStartTicks(pid) != start : !ProcessRuns(pid);
}

// Whether a file the temporary file was made for is still in its directory: a name that is no
// temporary file and starts with the temporary file's stem (shortened for long names). Without
// one the temporary file may be the only copy left of a file removed during the save.
bool OriginalBeside(const std::filesystem::path& temporary, const std::string& stem) {
    std::error_code error;
    std::filesystem::directory_iterator entries(temporary.parent_path(), error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const std::filesystem::path& path = entries->path();
        if (path.extension() != ".tmp" && path.filename().string().rfind(stem, 0) == 0)
            return true;
    }
    return false;
}

// Removes path when it is a temporary file of ours whose writer is gone and whose original is
// still there: a regular file of this user, named yyyymmddhhnnsszzz-pid-start-serial.tmp (or
// yyyymmddhhnnsszzz-pid-serial.tmp as earlier versions named them).
bool RemoveIfStale(const std::filesystem::path& path, bool startTimesKnown) {
    static const std::regex current(R"((.*)\.\d{17}-(\d{1,10})-(\d{1,20})-\d{1,20}\.tmp)");
    static const std::regex earlier(R"((.*)\.\d{17}-(\d{1,10})-\d{1,20}\.tmp)");
    const std::string name = path.filename().string();
    std::smatch match;
    bool stale = false;
    try {
        if (std::regex_match(name, match, current)) {
            stale =
                WriterGone(std::stol(match[2].str()), std::stoull(match[3].str()), startTimesKnown);
        } else if (std::regex_match(name, match, earlier)) {
            // Without a start time only a writer that runs no more is known to be gone; this
            // process never made such a name.
            const long pid = std::stol(match[2].str());
            stale = pid == ::getpid() || !ProcessRuns(pid);
        }
    } catch (const std::exception&) {
        stale = false; // a number out of range: not a name of ours
    }
    if (!stale || match[1].length() == 0 || !OriginalBeside(path, match[1].str()))
        return false;
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != ::geteuid())
        return false;
    std::error_code error;
    return std::filesystem::remove(path, error);
}

// The record of the temporary files of this process's saves under way (FIO_cleanupatstart):
// one small file per temporary file, holding its name, while the save runs.
std::mutex gRegistryMutex;
std::string gRegistryDirectory;
std::map<std::string, std::string> gRegistryEntries; // temporary file -> its record
std::uint64_t gRegistrySerial = 0;

void RegisterTemporary(const std::string& temporary) {
    const std::lock_guard lock(gRegistryMutex);
    if (gRegistryDirectory.empty())
        return;
    const std::string entry =
        (std::filesystem::path(gRegistryDirectory) /
         ("save-" + std::to_string(::getpid()) + "-" + std::to_string(OwnStartTicks()) + "-" +
          std::to_string(++gRegistrySerial)))
            .string();
    std::error_code error;
    const std::string absolute = std::filesystem::absolute(temporary, error).string();
    if (error)
        return;
    const int handle = ::open(entry.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (handle < 0)
        return; // only the next save in the folder clears this one, should it be left
    const bool written = ::write(handle, absolute.c_str(), absolute.size() + 1) ==
                         static_cast<ssize_t>(absolute.size() + 1);
    ::close(handle);
    if (written)
        gRegistryEntries[temporary] = entry;
    else
        ::unlink(entry.c_str());
}

void UnregisterTemporary(const std::string& temporary) {
    const std::lock_guard lock(gRegistryMutex);
    const auto found = gRegistryEntries.find(temporary);
    if (found == gRegistryEntries.end())
        return;
    ::unlink(found->second.c_str());
    gRegistryEntries.erase(found);
}

// How long a save waits for another save of the same file to finish.
constexpr auto kLockWait = std::chrono::seconds(3);
constexpr auto kLockPoll = std::chrono::milliseconds(20);

std::string MoveFailedText(const std::string& filenamesource, const std::string& filenamedest) {
    return filenamedest + " Fehler beim Entfernen/Überschreiben der Datei " + filenamesource + " !";
}

std::string ForeignOwnerText(const std::string& filename) {
    return filename + " Datei gehört einem anderen Benutzer: Besitzer und Gruppe blieben beim "
                      "Speichern nicht erhalten";
}

std::string ForeignGroupText(const std::string& filename) {
    return filename + " Datei gehört einer Gruppe, der dieser Benutzer nicht angehört: die "
                      "Gruppe bliebe beim Speichern nicht erhalten";
}

bool IsMemberOfGroup(gid_t group) {
    if (group == ::getegid())
        return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int filled = ::getgroups(count, groups.data());
    return filled > 0 &&
           std::find(groups.begin(), groups.begin() + filled, group) != groups.begin() + filled;
}

// The file is replaced by a new one through its directory, which the directory's rights allow
// even where the file's own rights forbid writing it, and which gives the new file the writer as
// owner. So the file's own rights are checked here as for writing it in place, and a file whose
// owner and group the new file cannot get is refused rather than handed to the writer.
void CheckReplaceable(const std::filesystem::path& target, const struct stat& status,
                      const std::string& filename) {
    if (!S_ISREG(status.st_mode))
        RaiseFileError(filename + " ist keine gewöhnliche Datei");
    if (status.st_nlink > 1)
        RaiseFileError(filename + " Datei hat " + std::to_string(status.st_nlink) +
                       " harte Links: beim Ersetzen behielten die anderen Namen den alten Inhalt");
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        RaiseFileError(filename + " Keine Schreibberechtigung für die Datei (" +
                       SystemErrorText(errno) + ")");
    // Only a privileged process may give a file away or to a group it is not in; whether it
    // really may is known when FIO_movefile tries.
    if (::geteuid() != 0) {
        if (status.st_uid != ::geteuid())
            RaiseFileError(ForeignOwnerText(filename));
        if (!IsMemberOfGroup(status.st_gid))
            RaiseFileError(ForeignGroupText(filename));
    }
}

// The names of a file's extended attributes; empty where the file system keeps none.
std::vector<std::string> AttributeNames(int handle) {
    std::vector<char> list;
    for (;;) {
        const ssize_t size = ::flistxattr(handle, nullptr, 0);
        if (size < 0) {
            if (errno == ENOTSUP)
                return {};
            RaiseFileError(SystemErrorText(errno));
        }
        list.resize(static_cast<std::size_t>(size));
        const ssize_t filled = ::flistxattr(handle, list.data(), list.size());
        if (filled >= 0) {
            list.resize(static_cast<std::size_t>(filled));
            break;
        }
        if (errno != ERANGE) // else the list grew meanwhile: ask again
            RaiseFileError(SystemErrorText(errno));
    }
    std::vector<std::string> names;
    for (std::size_t start = 0; start < list.size();) {
        const std::size_t end =
            std::find(list.begin() + static_cast<std::ptrdiff_t>(start), list.end(), '\0') -
            list.begin();
        if (end > start)
            names.emplace_back(list.data() + start, end - start);
        start = end + 1;
    }
    return names;
}

// The value of an attribute; nothing when the file has no such attribute.
std::optional<std::vector<char>> AttributeValue(int handle, const std::string& name) {
    for (;;) {
        const ssize_t size = ::fgetxattr(handle, name.c_str(), nullptr, 0);
        if (size < 0) {
            if (errno == ENODATA || errno == ENOTSUP)
                return std::nullopt;
            RaiseFileError(SystemErrorText(errno));
        }
        std::vector<char> value(static_cast<std::size_t>(size));
        const ssize_t filled = ::fgetxattr(handle, name.c_str(), value.data(), value.size());
        if (filled >= 0) {
            value.resize(static_cast<std::size_t>(filled));
            return value;
        }
        if (errno != ERANGE)
            RaiseFileError(SystemErrorText(errno));
    }
}

std::string AttributeLostText(const std::string& filename, const std::string& name, int error) {
    return FormatText(tr_("%s Erweitertes Attribut %s blieb beim Speichern nicht erhalten (%s)"),
                      {filename, name, SystemErrorText(error)});
}

// Gives the replacement exactly the original's extended attributes: the access control list
// (system.posix_acl_access) among them, and none the directory's default list gave the new file
// that the original lacks. Values that are already equal (a security label the new file got
// from its directory) are left alone, so only a real difference can fail the save.
void CopyAttributes(int original, int replacement, const std::string& filename) {
    const std::vector<std::string> wanted = AttributeNames(original);
    for (const std::string& name : AttributeNames(replacement)) {
        if (std::find(wanted.begin(), wanted.end(), name) == wanted.end() &&
            ::fremovexattr(replacement, name.c_str()) != 0 && errno != ENODATA)
            RaiseFileError(AttributeLostText(filename, name, errno));
    }
    for (const std::string& name : wanted) {
        const std::optional<std::vector<char>> value = AttributeValue(original, name);
        if (!value || AttributeValue(replacement, name) == value)
            continue;
        if (::fsetxattr(replacement, name.c_str(), value->data(), value->size(), 0) != 0)
            RaiseFileError(AttributeLostText(filename, name, errno));
    }
}

// Signatures of containers that must begin with their own header; MPEG audio frames begin with
// the sync byte 0xFF, which none of them starts with.
struct TContainerSignature {
    std::size_t offset;
    std::string_view bytes;
    const char* name;
};

constexpr TContainerSignature kContainerSignatures[] = {
    {0, "RIFF", "RIFF"},
    {0, "RIFX", "RIFF"},
    {0, "RF64", "RF64"},
    {0, "OggS", "Ogg"},
    {0, "fLaC", "FLAC"},
    {4, "ftyp", "MP4"},
    {0, std::string_view("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16),
     "ASF"},
    {0, "\x1A\x45\xDF\xA3", "Matroska"},
    {0, "FORM", "AIFF"},
    {0, "MThd", "MIDI"},
    {0, "wvpk", "WavPack"},
    {0, "MAC ", "Monkey's Audio"},
    {0, "caff", "CAF"},
    {0, ".snd", "AU"},
};
} // namespace

// --- TFileStream ---

TFileStream::TFileStream(int handle, std::string filename)
    : fHandle(handle), fFileName(std::move(filename)) {}

TFileStream TFileStream::OpenRead(const std::string& filename) {
    return TFileStream(OpenExisting(filename, O_RDONLY), filename);
}

TFileStream TFileStream::OpenReadWrite(const std::string& filename) {
    return TFileStream(OpenExisting(filename, O_RDWR), filename);
}

TFileStream TFileStream::CreateExclusive(const std::string& filename) {
    return TFileStream(OpenFile(filename, O_RDWR | O_CREAT | O_EXCL, 0600), filename);
}

TFileStream::TFileStream(TFileStream&& other) noexcept
    : fHandle(std::exchange(other.fHandle, -1)), fFileName(std::move(other.fFileName)),
      fPosition(other.fPosition) {}

TFileStream& TFileStream::operator=(TFileStream&& other) noexcept {
    if (this != &other) {
        if (fHandle >= 0)
            ::close(fHandle);
        fHandle = std::exchange(other.fHandle, -1);
        fFileName = std::move(other.fFileName);
        fPosition = other.fPosition;
    }
    return *this;
}

TFileStream::~TFileStream() {
    if (fHandle >= 0)
        ::close(fHandle);
}

void TFileStream::RaiseSystemError(int error) const {
    RaiseFileError(SystemErrorText(error));
}

std::int64_t TFileStream::Size() const {
    struct stat status {};
    if (::fstat(fHandle, &status) != 0)
        RaiseSystemError(errno);
    return status.st_size;
}

RFileIdentity TFileStream::Identity() const {
    struct stat status {};
    if (::fstat(fHandle, &status) != 0)
        RaiseSystemError(errno);
    return IdentityOf(status);
}

void TFileStream::Seek(std::int64_t position) {
    if (position < 0)
        RaiseSystemError(EINVAL);
    fPosition = position;
}

std::size_t TFileStream::Read(std::span<std::uint8_t> bytes) {
    std::size_t total = 0;
    while (total < bytes.size()) {
        const ssize_t count =
            ::pread(fHandle, bytes.data() + total, bytes.size() - total, fPosition);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            RaiseSystemError(errno);
        }
        if (count == 0)
            break;
        total += static_cast<std::size_t>(count);
        fPosition += count;
    }
    return total;
}

void TFileStream::ReadBuffer(std::span<std::uint8_t> bytes) {
    if (Read(bytes) != bytes.size())
        RaiseFileError(kStreamReadError);
}

void TFileStream::WriteBuffer(std::span<const std::uint8_t> bytes) {
    std::size_t total = 0;
    while (total < bytes.size()) {
        const ssize_t count =
            ::pwrite(fHandle, bytes.data() + total, bytes.size() - total, fPosition);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            RaiseSystemError(errno);
        }
        total += static_cast<std::size_t>(count);
        fPosition += count;
    }
}

void TFileStream::Truncate(std::int64_t size) {
    while (::ftruncate(fHandle, size) != 0) {
        if (errno != EINTR)
            RaiseSystemError(errno);
    }
}

void TFileStream::Flush() {
    while (::fsync(fHandle) != 0) {
        if (errno != EINTR)
            RaiseSystemError(errno);
    }
}

void TFileStream::Close() {
    if (fHandle < 0)
        return;
    const int handle = std::exchange(fHandle, -1);
    // After close() the handle is gone whatever it returns, also for EINTR: never retry.
    if (::close(handle) != 0 && errno != EINTR)
        RaiseSystemError(errno);
}

// --- file operations ---

std::string FIO_createtmpfilename(const std::string& filenamesource) {
    std::filesystem::path name = ResolvedTarget(filenamesource);
    std::filesystem::path directory = name.parent_path();
    if (directory.empty())
        directory = ".";
    bool firstInDirectory = false;
    {
        const std::lock_guard lock(gClearedDirectoriesMutex);
        firstInDirectory = gClearedDirectories.insert(directory.string()).second;
    }
    if (firstInDirectory)
        FIO_removestaletmpfiles(directory.string());
    const std::uint64_t serial = ++gTemporaryNameCounter;
    // The process id and a per-process serial make the name unique beyond the millisecond of the
    // time stamp: two writers in one directory never meet in one temporary file. The start time
    // tells the file of a killed writer from one of a later process that got the same id.
    const std::string suffix = "." + LocalTimeStamp() + "-" + std::to_string(::getpid()) + "-" +
                               std::to_string(OwnStartTicks()) + "-" + std::to_string(serial) +
                               ".tmp";
    // A long name may leave no room for the suffix within the file system's limit of 255
    // bytes per name: shorten the stem (whole UTF-8 characters only) rather than fail the save.
    constexpr std::size_t kMaxNameBytes = 255;
    const std::string stem = Utf8Prefix(name.stem().string(), kMaxNameBytes - suffix.size());
    return (name.parent_path() / (stem + suffix)).string();
}

int FIO_removestaletmpfiles(const std::string& directory) {
    const bool startTimesKnown = StartTimesKnown();
    int removed = 0;
    std::error_code error;
    std::filesystem::directory_iterator entries(directory, error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        if (RemoveIfStale(entries->path(), startTimesKnown))
            ++removed;
    }
    return removed;
}

std::string FIO_saveregistrydirectory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::filesystem::path directory =
        runtime != nullptr && *runtime != '\0'
            ? std::filesystem::path(runtime) / "verocantine-saves"
            : std::filesystem::path(GetTempDirectory()) /
                  ("verocantine-saves-" + std::to_string(::geteuid()));
    ::mkdir(directory.c_str(), 0700);
    // Only a directory of this user that nobody else may write: what is listed there decides
    // which files are removed.
    struct stat status {};
    if (::lstat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::geteuid() || (status.st_mode & 077) != 0)
        return {};
    return directory.string();
}

int FIO_cleanupatstart(const std::string& registryDirectory) {
    {
        const std::lock_guard lock(gRegistryMutex);
        gRegistryDirectory = registryDirectory;
    }
    if (registryDirectory.empty())
        return 0;
    static const std::regex entryName(R"(save-(\d{1,10})-(\d{1,20})-\d{1,20})");
    const bool startTimesKnown = StartTimesKnown();
    int removed = 0;
    std::error_code error;
    std::filesystem::directory_iterator entries(registryDirectory, error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        std::smatch match;
        if (!std::regex_match(name, match, entryName))
            continue;
        try {
            if (!WriterGone(std::stol(match[1].str()), std::stoull(match[2].str()),
                            startTimesKnown))
                continue; // a save under way
        } catch (const std::exception&) {
            continue;
        }
        std::ifstream entry(entries->path());
        std::string temporary;
        std::getline(entry, temporary, '\0');
        if (!temporary.empty() && RemoveIfStale(temporary, startTimesKnown))
            ++removed;
        std::error_code removeError;
        std::filesystem::remove(entries->path(), removeError);
    }
    return removed;
}

TFileStream FIO_createtmpfilestream(const std::string& filenametmp) {
    // Noted before it exists, so that no moment leaves a file the record does not name.
    RegisterTemporary(filenametmp);
    try {
        return TFileStream::CreateExclusive(filenametmp);
    } catch (...) {
        UnregisterTemporary(filenametmp);
        throw;
    }
}

bool FIO_copyfiledata(TFileStream& FileR, TFileStream& FileW, const std::string& inf,
                      const PcbTagUserProcess& userprocesspointer, std::int64_t offsetR,
                      std::int64_t lenR, std::span<std::uint8_t> buffer) {
    if (buffer.empty())
        RaiseFileError(SystemErrorText(EINVAL));
    if (userprocesspointer)
        userprocesspointer(0, 0, inf);
    FileR.Seek(offsetR);
    std::int64_t total = 0;
    std::int64_t done = 0;
    std::int64_t remaining = 0;
    if (lenR <= 0) {
        total = FileR.Size();
        done = offsetR;
        remaining = std::max<std::int64_t>(0, total - offsetR);
    } else {
        total = lenR;
        remaining = lenR;
    }
    bool kernelCopy = true;
    while (remaining > 0) {
        if (ProgramEndRequested())
            RaiseFileError(ProgramEndingText());
        if (userprocesspointer)
            userprocesspointer(total, done, inf);
        const std::int64_t chunk = std::min<std::int64_t>(remaining, std::ssize(buffer));
        const std::int64_t written = FileW.Position();
        CopyChunk(FileR, FileW, chunk, buffer, kernelCopy);
        // Start writing the chunk to the disk now, so that the flush before the file replaces
        // the original finds little left to do. Only a hint: errors surface at the flush.
        ::sync_file_range(FileW.Handle(), written, chunk, SYNC_FILE_RANGE_WRITE);
        done += chunk;
        remaining -= chunk;
    }
    return true;
}

void FIO_checkreplace(const std::string& filename) {
    const std::filesystem::path target = ResolvedTarget(filename);
    struct stat status {};
    if (::stat(target.c_str(), &status) != 0)
        RaiseFileError(filename + " " + SystemErrorText(errno));
    CheckReplaceable(target, status, filename);
}

std::string FIO_containername(TFileStream& file, std::int64_t offset) {
    std::array<std::uint8_t, 16> head{};
    if (offset < 0 || offset >= file.Size())
        return {};
    file.Seek(offset);
    const std::size_t count = file.Read(head);
    for (const TContainerSignature& signature : kContainerSignatures) {
        if (signature.offset + signature.bytes.size() <= count &&
            std::equal(signature.bytes.begin(), signature.bytes.end(),
                       head.begin() + static_cast<std::ptrdiff_t>(signature.offset),
                       [](char expected, std::uint8_t actual) {
                           return static_cast<std::uint8_t>(expected) == actual;
                       }))
            return signature.name;
    }
    return {};
}

std::optional<RFileIdentity> FIO_fileidentity(const std::string& filename) {
    struct stat status {};
    if (::stat(ResolvedTarget(filename).c_str(), &status) != 0)
        return std::nullopt;
    return IdentityOf(status);
}

bool FIO_unchangedsinceload(const RFileIdentity& loaded, const RFileIdentity& now,
                            TTagWriter writer) {
    const std::lock_guard lock(gOwnReplacementsMutex);
    RFileIdentity current = now;
    for (std::size_t step = 0; step <= gOwnReplacements.size(); ++step) {
        if (current == loaded)
            return true;
        const auto found = gOwnReplacements.find(current);
        if (found == gOwnReplacements.end() || found->second.writer == writer)
            return false;
        current = found->second.before;
    }
    return false;
}

std::string FIO_busytext(const std::string& filename) {
    return FormatText(tr_("%s wird gerade von einem anderen Programm geändert; nichts wurde "
                          "gespeichert, die Datei blieb unverändert."),
                      {filename});
}

// --- TSaveOriginal ---

TSaveOriginal::TSaveOriginal(const std::string& filename,
                             const std::optional<RFileIdentity>& loaded, TTagWriter writer)
    : fFileName(filename), fWriter(writer), fStream(TFileStream::OpenRead(filename)) {
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    for (;;) {
        if (::flock(fStream.Handle(), LOCK_EX | LOCK_NB) == 0) {
            // A save that held the lock may have replaced the file meanwhile: the lock must be
            // on the file the name now refers to.
            struct stat held {};
            struct stat named {};
            if (::fstat(fStream.Handle(), &held) != 0)
                RaiseFileError(SystemErrorText(errno));
            if (::stat(ResolvedTarget(filename).c_str(), &named) == 0 &&
                held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
                fIdentity = IdentityOf(held);
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                RaiseFileError(FIO_busytext(filename));
            fStream = TFileStream::OpenRead(filename);
            continue;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            // A file system without locks (some network shares): the check before the rename
            // still holds.
            if (errno == ENOLCK || errno == EOPNOTSUPP) {
                struct stat held {};
                if (::fstat(fStream.Handle(), &held) != 0)
                    RaiseFileError(SystemErrorText(errno));
                fIdentity = IdentityOf(held);
                break;
            }
            RaiseFileError(SystemErrorText(errno));
        }
        if (std::chrono::steady_clock::now() >= deadline)
            RaiseFileError(FIO_busytext(filename));
        std::this_thread::sleep_for(kLockPoll);
    }
    if (loaded && !FIO_unchangedsinceload(*loaded, fIdentity, fWriter))
        RaiseFileError(FIO_busytext(filename));
}

void TSaveOriginal::CheckUnchanged() const {
    struct stat held {};
    struct stat named {};
    if (::fstat(fStream.Handle(), &held) != 0 ||
        ::stat(ResolvedTarget(fFileName).c_str(), &named) != 0 || IdentityOf(held) != fIdentity ||
        IdentityOf(named) != fIdentity)
        RaiseFileError(FIO_busytext(fFileName));
}

void TSaveOriginal::Replaced(const RFileIdentity& replacement) {
    fReplacement = replacement;
    RecordOwnReplacement(fIdentity, replacement, fWriter);
}

// --- TTagFileSave ---

namespace {
// Refused before the original is opened, so a refused save costs no lock and no copy.
const std::string& CheckedReplaceable(const std::string& filename) {
    FIO_checkreplace(filename);
    return filename;
}
} // namespace

TTagFileSave::TTagFileSave(const std::string& filename, const std::optional<RFileIdentity>& loaded,
                           TTagWriter writer)
    : fHeld(CheckedReplaceable(filename), loaded, writer) {}

TTagFileSave::~TTagFileSave() {
    if (!fTemporaryName.empty() && !fHeld.Replacement())
        FIO_deletetmpfile(fTemporaryName, fHeld.FileName());
}

TFileStream TTagFileSave::CreateTemporary() {
    if (!fTemporaryName.empty())
        throw ETagFileError("temporary file created twice");
    fTemporaryName = FIO_createtmpfilename(fHeld.FileName());
    return FIO_createtmpfilestream(fTemporaryName);
}

void TTagFileSave::Replace() {
    FIO_movefile(fTemporaryName, fHeld.FileName(), &fHeld);
}

namespace {
// Each thread saves for its own action: the run's workers for one "accept all", the editor's
// worker for one save, at the same time.
thread_local IFileReplaceRecorder* tReplaceRecorder = nullptr;
} // namespace

TReplaceRecorderScope::TReplaceRecorderScope(IFileReplaceRecorder* recorder)
    : fPrevious(tReplaceRecorder) {
    tReplaceRecorder = recorder;
}

TReplaceRecorderScope::~TReplaceRecorderScope() {
    tReplaceRecorder = fPrevious;
}

IFileReplaceRecorder* FIO_replacerecorder() {
    return tReplaceRecorder;
}

bool FIO_movefile(const std::string& filenamesource, const std::string& filenamedest,
                  TSaveOriginal* original) {
    if (filenamesource.empty() || filenamedest.empty())
        RaiseFileError("Fehler beim Copy/Move");
    struct stat sourceStatus {};
    if (::lstat(filenamesource.c_str(), &sourceStatus) != 0)
        RaiseFileError("Datei existiert nicht");
    const std::filesystem::path target = ResolvedTarget(filenamedest);
    struct stat targetStatus {};
    const bool replacing = ::stat(target.c_str(), &targetStatus) == 0;
    if (replacing)
        CheckReplaceable(target, targetStatus, filenamedest);

    // The new contents must be on the disk before the name points at them, or a crash right
    // after the rename could leave an empty file where the user's file was.
    TFileStream source = TFileStream::OpenRead(filenamesource);
    source.Flush();
    if (replacing) {
        // Owner and group first: changing them clears set-id bits that fchmod then restores.
        if (::fchown(source.Handle(), targetStatus.st_uid, targetStatus.st_gid) != 0)
            RaiseFileError(targetStatus.st_uid != ::geteuid() ? ForeignOwnerText(filenamedest)
                                                              : ForeignGroupText(filenamedest));
        // The attributes before the mode: an access control list sets the group bits itself,
        // and fchmod then gives the list's mask the original's group bits again.
        if (original != nullptr) {
            CopyAttributes(original->Stream().Handle(), source.Handle(), filenamedest);
        } else {
            const TFileStream held = TFileStream::OpenRead(target.string());
            CopyAttributes(held.Handle(), source.Handle(), filenamedest);
        }
        if (::fchmod(source.Handle(), targetStatus.st_mode & 07777) != 0)
            RaiseFileError(SystemErrorText(errno));
    }
    struct stat replacementStatus {};
    if (::fstat(source.Handle(), &replacementStatus) != 0)
        RaiseFileError(SystemErrorText(errno));

    // The record of what the rename changes is durable before the rename, so that a crash in
    // between leaves a file in one of the two states the record describes.
    IFileReplaceRecorder* const recorder = replacing ? FIO_replacerecorder() : nullptr;
    std::optional<std::int64_t> ticket;
    if (recorder != nullptr) {
        std::optional<TFileStream> opened;
        if (original == nullptr)
            opened.emplace(TFileStream::OpenRead(target.string()));
        TFileStream& held = original != nullptr ? original->Stream() : *opened;
        ticket = recorder->Recording(filenamedest, held, filenamesource,
                                     original != nullptr ? original->Identity() : held.Identity(),
                                     IdentityOf(replacementStatus));
    }
    try {
        // The last moment to find that another program wrote to the original since it was read:
        // the rename would drop what it wrote.
        if (original != nullptr)
            original->CheckUnchanged();
        // rename() replaces the destination in one step: at every moment the name holds either
        // the old or the new file.
        if (::rename(filenamesource.c_str(), target.c_str()) != 0)
            RaiseFileError(MoveFailedText(filenamesource, filenamedest));
    } catch (...) {
        if (ticket)
            recorder->Replaced(*ticket, false);
        throw;
    }
    if (ticket)
        recorder->Replaced(*ticket, true);
    UnregisterTemporary(filenamesource);
    // The rename gave the file a new change time: its identity is taken from the open file now.
    if (::fstat(source.Handle(), &replacementStatus) != 0)
        replacementStatus.st_ctim = {};
    if (original != nullptr)
        original->Replaced(IdentityOf(replacementStatus));

    // Make the rename itself durable. Some file systems cannot flush a directory; the file is
    // replaced either way, so that is not a failure.
    std::filesystem::path directory = target.parent_path();
    if (directory.empty())
        directory = ".";
    const int directoryHandle = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directoryHandle >= 0) {
        ::fsync(directoryHandle);
        ::close(directoryHandle);
    }
    return true;
}

void FIO_deletetmpfile(const std::string& filenametmp, const std::string& filenameoriginal) {
    if (filenametmp.empty())
        return;
    UnregisterTemporary(filenametmp);
    std::error_code error;
    const bool originalExists =
        std::filesystem::exists(std::filesystem::symlink_status(filenameoriginal, error));
    if (originalExists)
        std::filesystem::remove(filenametmp, error);
}

// --- TAdvancedDatahandler ---

TAdvancedDatahandler::TAdvancedDatahandler()
    : bufRW(std::make_unique<std::uint8_t[]>(kBufRWSize)) {}

TAdvancedDatahandler::~TAdvancedDatahandler() {
    ClearCovers();
}

void TAdvancedDatahandler::BeginLoad(RTagtyp tagtyp) {
    fError.clear();
    ftagtyp = tagtyp;
    ftagvers = 0;
    ftagsize = 0;
    ftagpresent = false;
}

void TAdvancedDatahandler::cleanup(bool keepmoretags) {
    fError.clear();
    ftagtyp = tt_unsupported;
    ftagvers = 0;
    ftagsize = 0;
    ftagpresent = false;
    fTags = RAdvancedTags{};
    fLoadedTags = RAdvancedTags{};
    fLoadedFile.clear();
    fLoadedIdentity.reset();
    ClearCovers();
    if (!keepmoretags)
        fMoreTags.clear();
}

bool TAdvancedDatahandler::FIO_copyfiledata(TFileStream& FileR, TFileStream& FileW,
                                            const std::string& inf,
                                            const PcbTagUserProcess& userprocesspointer,
                                            std::int64_t offsetR, std::int64_t lenR) {
    return ::FIO_copyfiledata(FileR, FileW, inf, userprocesspointer, offsetR, lenR, buffer());
}

std::optional<RFileIdentity>
TAdvancedDatahandler::LoadedIdentity(const std::string& filename) const {
    if (filename != fLoadedFile)
        return std::nullopt;
    return fLoadedIdentity;
}

void TAdvancedDatahandler::RememberLoad(const std::string& filename) {
    fLoadedFile = filename;
    fLoadedIdentity = ::FIO_fileidentity(filename);
}

void TAdvancedDatahandler::RememberSave(const std::string& filename,
                                        const std::optional<RFileIdentity>& replacement) {
    fLoadedFile = filename;
    fLoadedIdentity = replacement;
}

void TAdvancedDatahandler::ClearCovers() {
    for (RCover& cover : fCovers) {
        cover.CoverType = kCoverTypeReleased;
        cover.CoverTypeText.clear();
        cover.CoverMime.clear();
        cover.CoverDescription.clear();
        TBytes().swap(cover.CoverStream);
    }
    fCovers.clear();
}

std::unique_ptr<TCoverPicture>
TAdvancedDatahandler::GetNewCoverInstance(std::int32_t iCoverIndex) const {
    if (iCoverIndex < 0 || static_cast<std::size_t>(iCoverIndex) >= fCovers.size())
        return nullptr;
    const RCover& cover = fCovers[static_cast<std::size_t>(iCoverIndex)];
    return DecodeCoverPicture(cover.CoverStream, cover.CoverMime);
}

bool TAdvancedDatahandler::SetCoverFromFile(const std::string& CoverFile, std::uint8_t CoverType) {
    fError.clear();
    TFileStream file = TFileStream::OpenRead(CoverFile);
    const std::int64_t size = file.Size();
    RCover cover;
    cover.CoverType = CoverType;
    cover.CoverTypeText = CoverTypeDescription(CoverType);
    cover.CoverStream.resize(static_cast<std::size_t>(size));
    file.ReadBuffer(cover.CoverStream);
    // The picture's own bytes say what it is, whatever the file is called: a stored picture
    // always carries its MIME type, and what is no picture is never stored as one.
    const std::unique_ptr<TCoverPicture> picture = DecodeCoverPicture(cover.CoverStream, "");
    if (!picture) {
        fError =
            CoverFile + " " +
            (cover.CoverStream.empty() ? "ist leer" : "ist kein Bild (JPEG, PNG, BMP oder GIF)");
        return false;
    }
    cover.CoverMime = picture->mime;
    fCovers.push_back(std::move(cover));
    return true;
}
