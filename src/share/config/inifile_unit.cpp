/*
 * Keeps an INI file in memory: the constructor reads the whole file (size-limited, refused when it
 * holds NUL bytes) and parses it into the library's store. Reads go only to that store. Each write
 * or section erase changes the store, then formats the whole store and replaces the file through
 * WriteFileSafely. HoldSaves turns Save into marking the store as unsaved, and Flush (also run by
 * the destructor) then writes it once. WriteFileSafely writes a uniquely named temporary file
 * beside the target, carries over the old permission bits, syncs it and renames it over the
 * target.
 */
#include "inifile_unit.h"

#include "textutil_unit.h"

// Texts are UTF-8 bytes throughout; no wide-character conversion is wanted.
#define SI_NO_CONVERSION
// The template bodies are compiled here (only this file uses the library), not taken from the
// packaged library, which is built for a different conversion mode.
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Larger files are no configuration; reading them would only cost memory.
constexpr off_t kMaxIniFileSize = 16 * 1024 * 1024;

// Reads the whole file; false when it cannot be read or is too large.
bool ReadWholeFile(const std::string& fileName, std::string& data, std::string& error) {
    int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat info {};
    // fstat runs on the descriptor that will be read, so the checked file is the read file; a
    // directory, device or pipe, or a size over the limit, is refused before any byte is read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxIniFileSize) {
        error = "not a configuration file";
        ::close(fd);
        return false;
    }
    data.clear();
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (got == 0)
            break;
        data.append(buffer, static_cast<size_t>(got));
        // The file may grow after fstat, so the limit is checked again on the bytes actually
        // collected.
        if (data.size() > static_cast<size_t>(kMaxIniFileSize)) {
            error = "not a configuration file";
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    return true;
}

bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t put = ::write(fd, data.data() + done, data.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        // A zero-byte write would loop forever, so it fails like an error.
        if (put <= 0)
            return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

std::string UniqueSuffix() {
    static std::atomic<unsigned long> sequence{0};
    auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    // Process id, a per-process counter and the steady clock tick: two threads differ by the
    // counter, two processes by the pid.
    return ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(sequence.fetch_add(1)) + "_" +
           std::to_string(static_cast<unsigned long long>(now));
}

} // namespace

bool WriteFileSafely(const std::string& fileName, const std::string& data, std::string* error) {
    // The message is built from errno at the time fail runs, so errno must still hold the failing
    // call's code; the write path restores it before calling.
    auto fail = [&](const std::string& what) {
        if (error)
            *error = what + ": " + std::strerror(errno);
        return false;
    };
    namespace fs = std::filesystem;
    std::error_code code;
    fs::path target(fileName);
    // Replace what a link points to, so the link itself stays.
    if (fs::is_symlink(target, code)) {
        // When resolving fails, the link path itself stays the target.
        fs::path resolved = fs::weakly_canonical(target, code);
        if (!code)
            target = resolved;
    }
    // Without an existing target the new file is created with 0666 reduced by the umask; with one,
    // all its permission bits (07777) are copied later by fchmod.
    mode_t mode = 0666;
    bool keepMode = false;
    struct stat info {};
    if (::stat(target.c_str(), &info) == 0) {
        mode = info.st_mode & 07777;
        keepMode = true;
    }

    std::string temporary;
    int fd = -1;
    // O_EXCL: a temporary name is never reused, not even one left behind by a crash.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = target.string() + UniqueSuffix();
        // When bits are to be copied, the temporary starts at 0600, so no other user can open it
        // before fchmod applies the old bits.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    keepMode ? 0600 : mode);
        // Only a name collision leads to another try; any other open error ends at once.
        if (fd < 0 && errno != EEXIST)
            return fail("create " + temporary);
    }
    if (fd < 0)
        return fail("create " + temporary);
    bool ok = WriteAll(fd, data);
    if (ok && keepMode)
        ok = ::fchmod(fd, mode) == 0;
    if (ok)
        ok = ::fsync(fd) == 0;
    // Saved before close, so a successful close cannot hide the earlier failure's code from the
    // message.
    int savedErrno = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    if (ok && ::rename(temporary.c_str(), target.c_str()) != 0) {
        ok = false;
        savedErrno = errno;
    }
    // The rename did not happen on any failure path, so the target keeps its old content and only
    // the temporary is removed.
    if (!ok) {
        ::unlink(temporary.c_str());
        errno = savedErrno;
        return fail("write " + target.string());
    }
    fs::path directory = target.parent_path();
    if (directory.empty())
        directory = ".";
    // Syncing the directory makes the rename itself durable; a failure here is ignored because the
    // file already holds the new data.
    int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

// The parsed store lives behind TImpl, so the header does not need the library.
struct TIniFile::TImpl {
    CSimpleIniA ini{true, false,
                    false}; // case-insensitive, UTF-8, one value per key, one line each
};

TIniFile::TIniFile(const std::string& fileName)
    : impl(std::make_unique<TImpl>()), fileName(fileName) {
    // Saved lines read key=value, without spaces around the '='.
    impl->ini.SetSpaces(false);
    std::string data;
    // A missing or unreadable file leaves the store empty and loaded false; lastError tells why.
    if (!ReadWholeFile(fileName, data, lastError))
        return;
    // NUL bytes never occur in a text file; such a file is treated as empty rather than half read.
    if (data.find('\0') != std::string::npos) {
        lastError = "not a text file";
        return;
    }
    if (impl->ini.LoadData(data.data(), data.size()) < 0) {
        // Reset discards whatever a failed parse had already stored, so the object behaves as for
        // an empty file.
        impl->ini.Reset();
        lastError = "cannot parse";
        return;
    }
    loaded = true;
}

TIniFile::~TIniFile() {
    // Held writes reach the file here; a failure cannot be reported from a destructor.
    Flush();
}

bool TIniFile::Flush() {
    // Cleared first, so that Save writes instead of only marking again.
    holdSaves = false;
    if (!unsaved)
        return true;
    return Save();
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const {
    const char* value = impl->ini.GetValue(section.c_str(), key.c_str(), nullptr);
    return value ? std::string(value) : defaultValue;
}

int32_t TIniFile::ReadInteger(const std::string& section, const std::string& key,
                              int32_t defaultValue) const {
    std::string text = TrimWhitespace(ReadString(section, key, std::string()));
    if (text.empty())
        return defaultValue;
    const char* begin = text.data();
    // from_chars accepts a minus sign but not a plus, so a '+' is skipped. The whole text must
    // parse without a range error: "+7" gives 7, while "7x" and "3000000000" give the default.
    if (*begin == '+')
        ++begin;
    int32_t value = 0;
    auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return defaultValue;
    return value;
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key,
                        bool defaultValue) const {
    std::string text = TrimWhitespace(ReadString(section, key, std::string()));
    if (text.empty())
        return defaultValue;
    int64_t number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // Only text that parses completely as a number decides by its value ("0" false, "-3" true);
    // text such as "no" or "false" gives true.
    if (error == std::errc() && end == text.data() + text.size())
        return number != 0;
    return true; // anything but 0
}

bool TIniFile::WriteString(const std::string& section, const std::string& key,
                           const std::string& value) {
    std::string stored = value;
    for (char& c : stored)
        if (c == '\r' || c == '\n')
            c = ' ';
    // A negative return means the store refused the value; otherwise the store is saved at once,
    // or only marked when saves are held.
    if (impl->ini.SetValue(section.c_str(), key.c_str(), stored.c_str()) < 0) {
        lastError = "cannot store " + section + "/" + key;
        return false;
    }
    return Save();
}

bool TIniFile::WriteInteger(const std::string& section, const std::string& key, int32_t value) {
    return WriteString(section, key, std::to_string(value));
}

bool TIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
    return WriteString(section, key, value ? "1" : "0");
}

bool TIniFile::EraseSection(const std::string& section) {
    // Delete returns false when no such section existed; the file is then not rewritten.
    if (!impl->ini.Delete(section.c_str(), nullptr))
        return true; // nothing to erase
    return Save();
}

bool TIniFile::SectionExists(const std::string& section) const {
    return impl->ini.GetSection(section.c_str()) != nullptr;
}

bool TIniFile::ValueExists(const std::string& section, const std::string& key) const {
    return impl->ini.GetValue(section.c_str(), key.c_str(), nullptr) != nullptr;
}

std::vector<std::string> TIniFile::ReadSection(const std::string& section) const {
    CSimpleIniA::TNamesDepend keys;
    impl->ini.GetAllKeys(section.c_str(), keys);
    // GetAllKeys returns the keys in no set order; sorting by load order restores file order, with
    // keys added later placed after them.
    keys.sort(CSimpleIniA::Entry::LoadOrder());
    std::vector<std::string> names;
    for (const auto& entry : keys)
        names.emplace_back(entry.pItem);
    return names;
}

bool TIniFile::Save() {
    if (holdSaves) {
        // Only marks the store as changed; Flush does the write.
        unsaved = true;
        return true;
    }
    // Cleared before writing, so a failed write is not retried by Flush or by the destructor.
    unsaved = false;
    std::string data;
    if (impl->ini.Save(data) < 0) {
        lastError = "cannot format " + fileName;
        return false;
    }
    return WriteFileSafely(fileName, data, &lastError);
}
