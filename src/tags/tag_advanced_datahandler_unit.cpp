#include "tag_advanced_datahandler_unit.h"

#include "regularfile_unit.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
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
    const std::uint64_t serial = ++gTemporaryNameCounter;
    // The process id and a per-process serial make the name unique beyond the millisecond of the
    // time stamp: two writers in one directory never meet in one temporary file.
    const std::string suffix = "." + LocalTimeStamp() + "-" + std::to_string(::getpid()) + "-" +
                               std::to_string(serial) + ".tmp";
    // A long name may leave no room for the suffix within the file system's limit of 255
    // bytes per name: shorten the stem (whole UTF-8 characters only) rather than fail the save.
    constexpr std::size_t kMaxNameBytes = 255;
    std::string stem = name.stem().string();
    if (stem.size() + suffix.size() > kMaxNameBytes) {
        stem.resize(kMaxNameBytes - suffix.size());
        while (!stem.empty() && (static_cast<unsigned char>(stem.back()) & 0xC0) == 0x80)
            stem.pop_back(); // continuation bytes of a cut character
        if (!stem.empty() && static_cast<unsigned char>(stem.back()) >= 0xC0)
            stem.pop_back(); // its lead byte
    }
    return (name.parent_path() / (stem + suffix)).string();
}

TFileStream FIO_createtmpfilestream(const std::string& filenametmp) {
    return TFileStream::CreateExclusive(filenametmp);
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

bool FIO_movefile(const std::string& filenamesource, const std::string& filenamedest) {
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
        if (::fchmod(source.Handle(), targetStatus.st_mode & 07777) != 0)
            RaiseFileError(SystemErrorText(errno));
    }
    source.Close();

    // rename() replaces the destination in one step: at every moment the name holds either the
    // old or the new file.
    if (::rename(filenamesource.c_str(), target.c_str()) != 0)
        RaiseFileError(MoveFailedText(filenamesource, filenamedest));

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
    ClearCovers();
    if (!keepmoretags)
        fMoreTags.clear();
}

std::string TAdvancedDatahandler::FIO_createtmpfilename(const std::string& filenamesource) const {
    return ::FIO_createtmpfilename(filenamesource);
}

TFileStream TAdvancedDatahandler::FIO_createtmpfilestream(const std::string& filenametmp) const {
    return ::FIO_createtmpfilestream(filenametmp);
}

bool TAdvancedDatahandler::FIO_copyfiledata(TFileStream& FileR, TFileStream& FileW,
                                            const std::string& inf,
                                            const PcbTagUserProcess& userprocesspointer,
                                            std::int64_t offsetR, std::int64_t lenR) {
    return ::FIO_copyfiledata(FileR, FileW, inf, userprocesspointer, offsetR, lenR, buffer());
}

bool TAdvancedDatahandler::FIO_movefile(const std::string& filenamesource,
                                        const std::string& filenamedest) const {
    return ::FIO_movefile(filenamesource, filenamedest);
}

void TAdvancedDatahandler::FIO_deletetmpfile(const std::string& filenametmp,
                                             const std::string& filenameoriginal) const {
    ::FIO_deletetmpfile(filenametmp, filenameoriginal);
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
