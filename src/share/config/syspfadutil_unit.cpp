#include "syspfadutil_unit.h"

#include "translate_unit.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string StripTrailingDelimiters(std::string path) {
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return path;
}

std::string EnvValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// A root as the search uses it: without trailing delimiter, and empty when it names no existing
// directory. "/" itself becomes empty too: the search never works directly below the file system
// root.
std::string ExistingRoot(const std::string& root) {
    std::string stripped = StripTrailingDelimiters(root);
    return IsDirectory(stripped) ? stripped : std::string();
}

} // namespace

bool IsDirectory(const std::string& path) {
    std::error_code error;
    return !path.empty() && fs::is_directory(path, error);
}

std::string GetProgramDirectory() {
    std::error_code error;
    fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    return StripTrailingDelimiters(program.parent_path().string());
}

bool IsUWPPath() {
    std::string directory = GetProgramDirectory();
    std::transform(directory.begin(), directory.end(), directory.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return directory.find("windowsapps") != std::string::npos;
}

bool IsPackagedMode() {
    for (const char* name : {"FLATPAK_ID", "SNAP", "APPIMAGE"})
        if (!EnvValue(name).empty())
            return true;
    return IsUWPPath();
}

std::string DataRootUser() {
    // A relative XDG_DATA_HOME is invalid and ignored.
    std::string value = EnvValue("XDG_DATA_HOME");
    if (!value.empty() && value.front() == '/')
        return StripTrailingDelimiters(value);
    std::string home = EnvValue("HOME");
    if (home.empty() || home.front() != '/')
        return {};
    return StripTrailingDelimiters(home) + "/.local/share";
}

std::string DataRootCommon() {
    return "/var/lib";
}

bool WriteTest(const std::string& directory) {
    if (directory.empty() || !IsDirectory(directory))
        return false;
    std::string file = StripTrailingDelimiters(directory) + "/schreibtest.debug";
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return false;
    const char zeros[16] = {};
    bool ok = ::write(fd, zeros, sizeof zeros) == static_cast<ssize_t>(sizeof zeros);
    if (::close(fd) != 0)
        ok = false;
    if (::unlink(file.c_str()) != 0)
        ok = false;
    return ok;
}

bool ForceDirectory(const std::string& path) {
    if (path.empty())
        return false;
    std::error_code error;
    fs::create_directories(path, error);
    return IsDirectory(path);
}

std::string FindDataDirectoryIn(const std::string& userRoot, const std::string& commonRoot,
                                const std::string& name, bool create, TResult* problem) {
    struct TCandidate {
        std::string root;
        std::string path;
    };
    std::string r1 = ExistingRoot(userRoot);
    std::string r2 = ExistingRoot(commonRoot);
    // A root that does not exist gives no candidate (rather than a path right below "/").
    const TCandidate c1{r1, r1.empty() ? std::string() : r1 + "/" + name};
    const TCandidate c2{r2, r2.empty() ? std::string() : r2 + "/" + name};
    // Where earlier versions made the common directory: still used where it exists, never made.
    const TCandidate earlier{r2, r2.empty() ? std::string() : r2 + "/Anwendungsdaten/" + name};
    const struct {
        const TCandidate& candidate;
        bool withCreation;
    } passes[] = {{c1, false}, {c2, false}, {earlier, false}, {c1, true}, {c2, true}};

    for (const auto& pass : passes) {
        const TCandidate& candidate = pass.candidate;
        if (candidate.path.empty())
            continue;
        if (pass.withCreation && create && IsDirectory(candidate.root) &&
            WriteTest(candidate.root) && !fs::exists(fs::path(candidate.path))) {
            if (!ForceDirectory(candidate.path) && problem != nullptr)
                *problem = TResult::Warning(
                    candidate.path + "\n\r" +
                    tr_("Fehler: Verzeichnisstruktur konnte nicht angelegt werden!"));
        }
        if (IsDirectory(candidate.path) && WriteTest(candidate.path))
            return candidate.path;
    }
    return {};
}

std::string FindDataDirectory(const std::string& name, bool create, TResult* problem) {
    std::string userRoot = DataRootUser();
    // The per-user data directory may be missing on a fresh account; like every program using it,
    // create it (private to the user) when allowed to create.
    if (create && !userRoot.empty() && !IsDirectory(userRoot)) {
        std::string home = StripTrailingDelimiters(EnvValue("HOME"));
        if (!home.empty() && IsDirectory(home)) {
            std::error_code error;
            fs::create_directories(userRoot, error);
            if (!error)
                fs::permissions(userRoot, fs::perms::owner_all, fs::perm_options::replace, error);
        }
    }
    return FindDataDirectoryIn(userRoot, DataRootCommon(), name, create, problem);
}

std::string GetTempDirectory() {
    std::string value = StripTrailingDelimiters(EnvValue("TMPDIR"));
    if (!value.empty() && value.front() == '/')
        return value;
    return "/tmp";
}

std::string FFmpegDirectoryOnPath() {
    std::string path = EnvValue("PATH");
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        std::string directory = StripTrailingDelimiters(path.substr(start, end - start));
        // only absolute entries: a relative one would depend on the current directory
        if (!directory.empty() && directory.front() == '/') {
            std::string program = directory + "/ffmpeg";
            struct stat info {};
            if (::stat(program.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                ::access(program.c_str(), X_OK) == 0)
                return directory;
        }
        start = end + 1;
    }
    return {};
}

std::string GetProgramFilesDirectory() {
    std::string directory = FFmpegDirectoryOnPath();
    return directory.empty() ? "/usr/bin" : directory;
}

std::string GetProgramFiles64Directory() {
    return GetProgramFilesDirectory();
}

namespace {
// Puts text inside a double-quoted argument of a command template: \ " $ ` are escaped.
std::string DoubleQuoted(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"' || c == '$' || c == '`')
            quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}
} // namespace

namespace {
// Duration, not size, bounds the output: the fingerprint keeps at most 20 minutes whatever the
// rate and channel count, and the extra minute leaves room for leading silence, which it skips.
constexpr const char* kFFmpegPresetArguments =
    " -loglevel quiet -i \"%i\" -f wav -t 1260 -y \"%o\"";
constexpr std::string_view kOldFFmpegPresetArguments =
    " -loglevel quiet -i \"%i\" -f wav -fs 50000000 -y \"%o\"";
constexpr std::string_view kFFmpegProgramEnd = "/ffmpeg\"";
} // namespace

std::string FFmpegPresetCmd(const std::string& programDirectory) {
    std::string directory = programDirectory;
    while (!directory.empty() && directory.back() == '/')
        directory.pop_back();
    return DoubleQuoted(directory + "/ffmpeg") + kFFmpegPresetArguments;
}

bool MendOldFFmpegPresetCmd(std::string& cmd) {
    if (!cmd.ends_with(kOldFFmpegPresetArguments))
        return false;
    const std::string program = cmd.substr(0, cmd.size() - kOldFFmpegPresetArguments.size());
    if (program.size() <= kFFmpegProgramEnd.size() || program.front() != '"' ||
        !program.ends_with(kFFmpegProgramEnd))
        return false;
    cmd = program + kFFmpegPresetArguments;
    return true;
}
