#include "startoncemutex_unit.h"

#include "syspfadutil_unit.h"
#include "textutil_unit.h"
#include "translate_unit.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsPrivateDirectory(const std::string& directory) {
    struct stat info {};
    return !directory.empty() && directory.front() == '/' &&
           ::stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::unique_ptr<TStartOnceMutex> processGuard;

} // namespace

TStartOnceMutex::TStartOnceMutex(const std::string& name, const std::string& directory) {
    if (!name.empty() && !directory.empty())
        path = directory + "/" + name + ".lock";
}

TStartOnceMutex::~TStartOnceMutex() {
    Release();
}

TStartOnceMutex::TState TStartOnceMutex::Acquire() {
    if (fd >= 0)
        return TState::Acquired;
    if (path.empty())
        return TState::Unavailable;
    // Never truncate: the file may belong to a running first instance. Close-on-exec, so decoder
    // processes started later do not keep the lock alive after the program ends.
    int handle = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (handle < 0)
        return TState::Unavailable;
    struct stat info {};
    if (::fstat(handle, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        // A file planted by someone else must not be able to keep this program from starting.
        ::close(handle);
        return TState::Unavailable;
    }
    for (;;) {
        if (::flock(handle, LOCK_EX | LOCK_NB) == 0) {
            fd = handle;
            return TState::Acquired;
        }
        if (errno == EINTR)
            continue;
        int error = errno;
        ::close(handle);
        return error == EWOULDBLOCK ? TState::HeldByOther : TState::Unavailable;
    }
}

void TStartOnceMutex::Release() {
    if (fd >= 0) {
        ::close(fd); // ends the lock; the file stays for the next start
        fd = -1;
    }
}

std::string StartOnceMutexDirectory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && IsPrivateDirectory(runtime))
        return std::filesystem::path(runtime).lexically_normal().string();
    return GetTempDirectory();
}

TResult StartOnceMutex_Check(const std::string& programFileName) {
    std::string name = TrimWhitespace(programFileName);
    if (name.empty())
        return {};
    std::string directory = StartOnceMutexDirectory();
    std::string lockName = name;
    // The temporary directory is shared by all users; each user gets a lock of their own there.
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "-" + std::string.
    if (!IsPrivateDirectory(directory)) {
        lockName += '-';
        lockName += std::to_string(::geteuid());
    }
    while (directory.size() > 1 && directory.back() == '/')
        directory.pop_back();
    processGuard = std::make_unique<TStartOnceMutex>(lockName, directory);
    if (processGuard->Acquire() != TStartOnceMutex::TState::HeldByOther)
        return {};
    processGuard.reset();
    std::string text = tr_("Anwendung \"%s\" läuft bereits!");
    if (size_t at = text.find("%s"); at != std::string::npos)
        text.replace(at, 2, name);
    return TResult::Warning(text);
}

TResult StartOnceMutex_Check() {
    std::error_code error;
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return StartOnceMutex_Check(error ? std::string() : program.filename().string());
}

void StartOnceMutex_Release() {
    processGuard.reset();
}
