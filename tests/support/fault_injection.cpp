/*
 * Runs a write under an injected fault in a forked child and classifies what the write did to the
 * file and its directory. RunInChild forks, runs the body, and passes its TFaultOutcome back as
 * the exit status, which the parent turns back into an outcome. TBeforeWrite captures the file's
 * bytes and the directory's sorted names before the write, and its Judge compares them in the
 * child afterwards. The three Replace functions each set up one fault: a file size limit, a
 * read-only directory entered as an ordinary user, or a small tmpfs in a private mount namespace.
 */
#include "fault_injection.h"

#include "test_support.h"

#include <algorithm>
#include <csignal>
#include <cstdio>

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

// Crashed falls through to the final return, so even a value outside the listed cases prints as
// CRASHED.
std::ostream& operator<<(std::ostream& out, TFaultOutcome outcome) {
    switch (outcome) {
    case TFaultOutcome::FailedCleanly:
        return out << "failed cleanly";
    case TFaultOutcome::Written:
        return out << "written";
    case TFaultOutcome::OriginalChanged:
        return out << "ORIGINAL CHANGED";
    case TFaultOutcome::TemporaryLeft:
        return out << "TEMPORARY FILE LEFT";
    case TFaultOutcome::WrongError:
        return out << "WRONG ERROR TEXT";
    case TFaultOutcome::Skipped:
        return out << "skipped";
    case TFaultOutcome::Threw:
        return out << "THREW";
    case TFaultOutcome::Crashed:
        break;
    }
    return out << "CRASHED";
}

TFaultOutcome RunInChild(const std::function<TFaultOutcome()>& body) {
    // Flushing before the fork keeps text still buffered in the parent from being written a second
    // time by the child.
    std::fflush(nullptr); // buffered output must not come out twice
    const pid_t pid = ::fork();
    if (pid < 0)
        return TFaultOutcome::Crashed;
    if (pid == 0) {
        // Preset to Threw, so a body that throws ends the child with that status.
        TFaultOutcome outcome = TFaultOutcome::Threw;
        try {
            outcome = body();
        } catch (...) {
        }
        // _exit skips stdio's own flushing, so the child flushes here or loses its output.
        std::fflush(nullptr);
        ::_exit(static_cast<int>(outcome));
    }
    int status = 0;
    // Waits until waitpid reports on the child, retrying after each failed call.
    while (::waitpid(pid, &status, 0) < 0) {
    }
    if (!WIFEXITED(status))
        return TFaultOutcome::Crashed;
    // Only a status equal to a listed outcome is passed on; for example, exit status 5 becomes
    // Crashed.
    switch (const auto outcome = static_cast<TFaultOutcome>(WEXITSTATUS(status))) {
    case TFaultOutcome::FailedCleanly:
    case TFaultOutcome::Written:
    case TFaultOutcome::OriginalChanged:
    case TFaultOutcome::TemporaryLeft:
    case TFaultOutcome::WrongError:
    case TFaultOutcome::Skipped:
    case TFaultOutcome::Threw:
        return outcome;
    case TFaultOutcome::Crashed:
        break;
    }
    return TFaultOutcome::Crashed;
}

bool LimitFileSize(rlim_t bytes) {
    // With SIGXFSZ ignored, a write beyond the limit fails with an error instead of ending the
    // process. Only the soft limit changes, so a value above the hard limit makes setrlimit fail
    // and returns false.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit current{};
    if (::getrlimit(RLIMIT_FSIZE, &current) != 0)
        return false;
    current.rlim_cur = bytes;
    return ::setrlimit(RLIMIT_FSIZE, &current) == 0;
}

void LiftFileSizeLimit() {
    rlimit current{};
    if (::getrlimit(RLIMIT_FSIZE, &current) != 0)
        return;
    current.rlim_cur = current.rlim_max;
    ::setrlimit(RLIMIT_FSIZE, &current);
}

// Groups are dropped first, then the gid, then the uid, because once the uid is no longer root the
// process can no longer change its groups.
bool ActAsOrdinaryUser() {
    if (::geteuid() != 0)
        return true;
    return ::setgroups(0, nullptr) == 0 &&
           ::setresgid(kOrdinaryGroup, kOrdinaryGroup, kOrdinaryGroup) == 0 &&
           ::setresuid(kOrdinaryUser, kOrdinaryUser, kOrdinaryUser) == 0;
}

bool HasTemporaryFile(const fs::path& directory) {
    std::error_code error;
    // A directory that cannot be read gives no entries, so the result is then false.
    for (const auto& entry : fs::directory_iterator(directory, error)) {
        if (entry.path().filename().string().find(".tmp") != std::string::npos)
            return true;
    }
    return false;
}

namespace {
std::vector<std::string> NamesIn(const fs::path& directory) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(directory, error))
        names.push_back(entry.path().filename().string());
    // Sorted, because directory_iterator yields entries in no set order and Judge compares two of
    // these lists for equality.
    std::sort(names.begin(), names.end());
    return names;
}
} // namespace

// Built in the parent before the fork, so the child's copy records the state from before the fault
// was set up.
TBeforeWrite::TBeforeWrite(const fs::path& file)
    : fFile(file), fBytes(ReadFileBytes(file)), fNames(NamesIn(file.parent_path())) {}

TFaultOutcome TBeforeWrite::Judge(bool written, const std::string& error,
                                  const std::string& expectedError) const {
    LiftFileSizeLimit();
    // Checks run in a fixed order and the first match wins: a failed write that both changed the
    // file and left a .tmp file counts as OriginalChanged.
    if (written)
        return TFaultOutcome::Written;
    std::error_code missing;
    if (!fs::exists(fFile, missing) || ReadFileBytes(fFile) != fBytes)
        return TFaultOutcome::OriginalChanged;
    if (NamesIn(fFile.parent_path()) != fNames)
        return TFaultOutcome::TemporaryLeft;
    // The default empty expectedError is found in any text, so it accepts every error message.
    if (error.find(expectedError) == std::string::npos) {
        std::fprintf(stderr, "unexpected error text \"%s\", expected \"%s\"\n", error.c_str(),
                     expectedError.c_str());
        return TFaultOutcome::WrongError;
    }
    return TFaultOutcome::FailedCleanly;
}

TFaultOutcome ReplaceUnderFileSizeLimit(rlim_t limit, const fs::path& file,
                                        const TFaultWrite& write,
                                        const std::string& expectedError) {
    const TBeforeWrite before(file);
    return RunInChild([&] {
        // RLIM_INFINITY sets no limit at all; a limit that cannot be set makes the outcome Skipped
        // instead of a failure.
        if (limit != RLIM_INFINITY && !LimitFileSize(limit))
            return TFaultOutcome::Skipped;
        std::string error;
        const bool written = write(file.string(), error);
        return before.Judge(written, error, expectedError);
    });
}

TFaultOutcome ReplaceInReadOnlyDirectory(const std::vector<uint8_t>& original,
                                         const std::string& fileName, const TFaultWrite& write) {
    TTempDir dir;
    const fs::path directory = dir / "album";
    fs::create_directory(directory);
    const fs::path file = directory / fileName;
    WriteFileBytes(file, original);
    // The ordinary user reaches the directory and owns the file: only the directory refuses.
    fs::permissions(dir.path(), fs::perms(0755));
    // Only root needs to hand the file over; otherwise the caller already owns it and keeps its
    // own rights in the child.
    if (::geteuid() == 0 && ::chown(file.c_str(), kOrdinaryUser, kOrdinaryGroup) != 0)
        return TFaultOutcome::Skipped;
    fs::permissions(file, fs::perms(0644));
    fs::permissions(directory, fs::perms(0555));
    const TBeforeWrite before(file);
    const TFaultOutcome outcome = RunInChild([&] {
        if (!ActAsOrdinaryUser())
            return TFaultOutcome::Skipped;
        std::string error;
        const bool written = write(file.string(), error);
        return before.Judge(written, error);
    });
    // The directory is made writable again once the child is done, because the child's permission
    // change happened in the parent's directory too.
    fs::permissions(directory, fs::perms(0755));
    return outcome;
}

TFaultOutcome ReplaceOnSmallFileSystem(const std::vector<uint8_t>& original, std::uint64_t fsBytes,
                                       const std::string& fileName, const TFaultWrite& write) {
    TTempDir dir;
    const fs::path mountPoint = dir / "small";
    fs::create_directory(mountPoint);
    return RunInChild([&] {
        // A new mount namespace with every mount made private, so the tmpfs below is seen only by
        // this child and disappears when it exits.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return TFaultOutcome::Skipped;
        const std::string options = "size=" + std::to_string(fsBytes);
        if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, options.c_str()) != 0)
            return TFaultOutcome::Skipped;
        const fs::path file = mountPoint / fileName;
        // The original bytes go onto the tmpfs before the capture, so the space left for the write
        // is fsBytes minus the file's size.
        WriteFileBytes(file, original);
        const TBeforeWrite before(file);
        std::string error;
        const bool written = write(file.string(), error);
        return before.Judge(written, error);
    });
}
