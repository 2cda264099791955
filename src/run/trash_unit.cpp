#include "trash_unit.h"

#include "change_journal_unit.h"
#include "textutil_unit.h"
#include "translate_unit.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A directory of this user's own, made with mode 0700 when missing; false when it cannot be made
// or what is there is no such directory (a symbolic link, another user's).
bool OwnDirectory(const fs::path& directory) {
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat status {};
    return ::lstat(directory.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == ::getuid();
}

// The trash directory with files/ and info/, when they can be had.
bool UsableTrash(const fs::path& directory) {
    return OwnDirectory(directory) && OwnDirectory(directory / "files") &&
           OwnDirectory(directory / "info");
}

std::optional<dev_t> DeviceOf(const fs::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return status.st_dev;
}

// The device of path, or of its nearest existing ancestor (a home trash not made yet).
std::optional<dev_t> DeviceOfNearest(fs::path path) {
    for (;;) {
        if (const std::optional<dev_t> device = DeviceOf(path))
            return device;
        if (!path.has_relative_path())
            return std::nullopt;
        path = path.parent_path();
    }
}

// The top directory of the mount that holds directory: the highest ancestor on its device.
fs::path TopDirectory(const fs::path& directory, dev_t device) {
    std::error_code error;
    fs::path top = fs::canonical(directory, error);
    if (error)
        return directory;
    while (top.has_relative_path()) {
        const fs::path parent = top.parent_path();
        if (DeviceOf(parent) != device)
            break;
        top = parent;
    }
    return top;
}

std::string HomeDirectory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;
    return {};
}

} // namespace

std::string HomeTrashDirectory() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/')
        return (fs::path(data) / "Trash").string();
    const std::string home = HomeDirectory();
    if (home.empty())
        return {};
    return (fs::path(home) / ".local" / "share" / "Trash").string();
}

std::string TrashDirectoryFor(const std::string& absolutePath) {
    const fs::path folder = fs::path(absolutePath).parent_path();
    const std::optional<dev_t> device = DeviceOf(folder);
    if (!device)
        throw EChangeJournalError(FormatText(tr_("%s: der Ordner der Datei ist nicht lesbar (%s)."),
                                             {absolutePath, std::strerror(errno)}));
    const fs::path home = HomeTrashDirectory();
    const auto homeTrash = [&]() -> std::string {
        std::error_code error;
        if (!home.empty())
            fs::create_directories(home.parent_path(), error);
        if (home.empty() || error || !UsableTrash(home))
            throw EChangeJournalError(
                FormatText(tr_("Der Papierkorb %s kann nicht angelegt werden."), {home.string()}));
        return home.string();
    };
    if (!home.empty() && DeviceOfNearest(home) == device)
        return homeTrash();

    // Another mount: its own trash, so that trashing is a rename and not a copy.
    const fs::path top = TopDirectory(folder, *device);
    const std::string uid = std::to_string(::getuid());
    const fs::path shared = top / ".Trash";
    struct stat status {};
    if (::lstat(shared.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
        (status.st_mode & S_ISVTX) != 0 && UsableTrash(shared / uid))
        return (shared / uid).string();
    if (const fs::path own = top / (".Trash-" + uid); UsableTrash(own))
        return own.string();
    return homeTrash();
}

std::string PercentEncodedPath(const std::string& path) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string encoded;
    for (const char character : path) {
        const auto byte = static_cast<unsigned char>(character);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                           byte == '_' || byte == '~' || byte == '/';
        if (plain) {
            encoded += character;
        } else {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 15];
        }
    }
    return encoded;
}

std::string TrashInfoText(const std::string& absolutePath, std::time_t when) {
    std::tm parts{};
    localtime_r(&when, &parts);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &parts);
    return "[Trash Info]\nPath=" + PercentEncodedPath(absolutePath) + "\nDeletionDate=" + date +
           "\n";
}

std::string TrashEntryName(const std::string& name, int n) {
    // NAME.trashinfo must fit the file system's 255 bytes of a name: a longer name is shortened
    // in its stem (whole characters), its extension kept where it is an extension at all.
    constexpr std::size_t kMaxEntryBytes = 255 - std::string_view(".trashinfo").size();
    if (n <= 1 && name.size() <= kMaxEntryBytes)
        return name;
    const fs::path path(name);
    std::string extension = path.extension().string();
    std::string stem = path.stem().string();
    if (extension.size() > 32) {
        stem = name;
        extension.clear();
    }
    const std::string number = n > 1 ? "." + std::to_string(n) : std::string();
    return Utf8Prefix(stem, kMaxEntryBytes - number.size() - extension.size()) + number + extension;
}
