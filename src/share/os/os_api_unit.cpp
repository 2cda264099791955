#include "os_api_unit.h"

#include "version_unit.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string TwoDigits(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

// Copies source to target (created exclusively, so nothing is overwritten) for moves between file
// systems, keeping the permission bits. A partly written target is removed again.
bool CopyFileExclusive(const std::string& source, const std::string& target) {
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat info {};
    if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(in);
        return false;
    }
    int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 07777);
    if (out < 0) {
        ::close(in);
        return false;
    }
    std::vector<char> buffer(1 << 16);
    bool ok = true;
    for (;;) {
        ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        for (ssize_t done = 0; done < got;) {
            ssize_t put = ::write(out, buffer.data() + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0) {
                ok = false;
                break;
            }
            done += put;
        }
        if (!ok)
            break;
    }
    if (ok && ::fsync(out) != 0)
        ok = false;
    if (::close(out) != 0)
        ok = false;
    ::close(in);
    if (!ok)
        ::unlink(target.c_str());
    return ok;
}

bool MoveNoReplace(const std::string& source, const std::string& target) {
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    int error = errno;
    if (error == EXDEV)
        return CopyFileExclusive(source, target) && ::unlink(source.c_str()) == 0;
    if (error != EINVAL && error != ENOSYS && error != ENOTSUP)
        return false;
    // The file system cannot rename without replacing: a hard link fails on an existing target.
    if (::link(source.c_str(), target.c_str()) != 0)
        return false;
    if (::unlink(source.c_str()) != 0) {
        ::unlink(target.c_str());
        return false;
    }
    return true;
}

} // namespace

std::string FormatAppVersion(int major, int minor, int release, int build, TVersionForm form) {
    std::string text = std::to_string(major) + "." + TwoDigits(minor);
    if (form == TVersionForm::Long)
        return text + "." + TwoDigits(release) + "." + TwoDigits(build);
    if (release > 0 && 96 + release <= 126)
        text += static_cast<char>(96 + release);
    else if (release != 0)
        text += std::to_string(release); // no letter left for it
    return text;
}

std::string GetAppVersionStr(TVersionForm form) {
    // The version is compiled in, so there is nothing that can fail to be read.
    return FormatAppVersion(kVersionMajor, kVersionMinor, kVersionRelease, kVersionBuild, form);
}

bool MoveFileTo(const std::string& source, const std::string& target, bool failIfExists) {
    if (source.empty() || target.empty())
        return false;
    if (failIfExists)
        return MoveNoReplace(source, target);
    if (::rename(source.c_str(), target.c_str()) == 0)
        return true;
    if (errno != EXDEV)
        return false;
    // Another file system: copy beside the target, then replace the target in one step.
    std::string temporary = target + ".move-" + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    if (!CopyFileExclusive(source, temporary))
        return false;
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return ::unlink(source.c_str()) == 0;
}

bool ProcessorAffinityFirstCore() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return false;
    int first = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            first = cpu;
            break;
        }
    if (first < 0)
        return false;
    cpu_set_t mask;
    CPU_ZERO(&mask);
    CPU_SET(first, &mask);

    // The affinity belongs to a thread; binding the process means binding every thread it already
    // has (new threads inherit the mask of the thread that creates them).
    bool ok = ::sched_setaffinity(0, sizeof mask, &mask) == 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(tasks)) {
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
                continue;
            pid_t thread = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
            // a thread may end meanwhile; that is no failure
            if (::sched_setaffinity(thread, sizeof mask, &mask) != 0 && errno != ESRCH)
                ok = false;
        }
        ::closedir(tasks);
    }
    return ok;
}
