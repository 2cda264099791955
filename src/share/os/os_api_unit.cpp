#include "os_api_unit.h"

#include "commandline_unit.h"
#include "program_end_unit.h"
#include "version_unit.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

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

// ---- Child processes ----

using TClock = std::chrono::steady_clock;

// One read from a pipe, and the pipe size asked for (the system's default limit for a user).
constexpr size_t kReadChunkSize = 1 << 20;
// How often a wait looks at the request to end the program.
constexpr int kEndRequestPollMs = 100;
// Bytes taken from the pipes after the child ended; more can only come from a grandchild that
// keeps writing, and is not waited for.
constexpr int64_t kFinalDrainLimit = 16 << 20;
constexpr int kUnreadableExitCode = 255;
// How long ShellOpen waits for xdg-open to report.
constexpr int kShellOpenWaitMs = 5000;
constexpr int kNullDevice = -1;
constexpr int kInheritDescriptor = -2;

std::string SystemErrorText(int error) {
    return std::generic_category().message(error);
}

void CloseDescriptor(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Keeps a descriptor above 0, 1 and 2, so that putting the child's standard handles in place
// cannot overwrite it (a program started with a standard handle closed gets low numbers back).
bool MoveAboveStandardDescriptors(int& fd) {
    if (fd > STDERR_FILENO)
        return true;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    int error = errno;
    ::close(fd);
    fd = moved;
    errno = error;
    return moved >= 0;
}

// A pipe whose ends are closed on exec, so that children started by other threads at the same time
// do not inherit them and keep them open.
struct TPipe {
    int readEnd = -1;
    int writeEnd = -1;
    ~TPipe() {
        CloseDescriptor(readEnd);
        CloseDescriptor(writeEnd);
    }
    // 0 or the error.
    int Open() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return errno;
        readEnd = ends[0];
        writeEnd = ends[1];
        if (!MoveAboveStandardDescriptors(readEnd) || !MoveAboveStandardDescriptors(writeEnd))
            return errno;
        // a larger pipe means fewer turns for big outputs; a refused size is no failure
        ::fcntl(writeEnd, F_SETPIPE_SZ, static_cast<int>(kReadChunkSize));
        return 0;
    }
};

struct TSpawnOptions {
    int stdoutFd = kNullDevice; // a descriptor, kNullDevice or kInheritDescriptor
    int stderrFd = kNullDevice;
    std::string directory; // working directory; empty keeps the caller's
};

// Starts the program (found on PATH) in a process group of its own, with default signal handling
// and only the standard handles open. 0 or the error.
int SpawnChild(const std::vector<std::string>& arguments, const TSpawnOptions& options,
               pid_t& pid) {
    if (arguments.empty() || arguments.front().empty())
        return ENOENT;
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    int error = ::posix_spawn_file_actions_init(&actions);
    if (error != 0)
        return error;
    error = ::posix_spawnattr_init(&attributes);
    if (error != 0) {
        ::posix_spawn_file_actions_destroy(&actions);
        return error;
    }
    auto place = [&](int target, int source, int nullMode) {
        if (error != 0 || source == kInheritDescriptor)
            return;
        error = source >= 0 ? ::posix_spawn_file_actions_adddup2(&actions, source, target)
                            : ::posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                                                 nullMode, 0);
    };
    place(STDOUT_FILENO, options.stdoutFd, O_WRONLY);
    place(STDERR_FILENO, options.stderrFd, O_WRONLY);
    place(STDIN_FILENO, kNullDevice, O_RDONLY);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // descriptors other code opened without close-on-exec (lock files, sockets) stay ours
    if (error == 0)
        error = ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif
    if (error == 0 && !options.directory.empty())
        error = ::posix_spawn_file_actions_addchdir_np(&actions, options.directory.c_str());

    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t allSignals;
    sigfillset(&allSignals);
    sigdelset(&allSignals, SIGKILL);
    sigdelset(&allSignals, SIGSTOP);
    if (error == 0)
        error = ::posix_spawnattr_setsigmask(&attributes, &noSignals);
    if (error == 0)
        error = ::posix_spawnattr_setsigdefault(&attributes, &allSignals);
    if (error == 0)
        error = ::posix_spawnattr_setpgroup(&attributes, 0);
    if (error == 0)
        error = ::posix_spawnattr_setflags(
            &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (error == 0)
        error = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    return error;
}

// A descriptor that becomes readable when the child ends, or -1 where the kernel has none.
int OpenProcessDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

int ExitCodeOf(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return kUnreadableExitCode;
}

// Reaps the child when it has ended (or, with wait, once it ends); true then, with its exit code.
bool ReapChild(pid_t pid, bool wait, int& exitCode) {
    int status = 0;
    for (;;) {
        pid_t reaped = ::waitpid(pid, &status, wait ? 0 : WNOHANG);
        if (reaped == pid) {
            exitCode = ExitCodeOf(status);
            return true;
        }
        if (reaped == 0)
            return false;
        if (errno == EINTR)
            continue;
        // ECHILD: the child was reaped elsewhere (SIGCHLD ignored); its code is lost
        exitCode = kUnreadableExitCode;
        return true;
    }
}

// Where the output of one pipe goes: appended to the stream while it holds less than maxSize,
// or handed to a consumer until it asks to stop.
struct TOutputSink {
    std::iostream* stream;
    int64_t size;
    int64_t maxSize;
    int fd; // the pipe's read end, -1 once it reached its end
    const TOutputConsumer* consumer = nullptr;
    bool stopped = false; // the consumer took what it needed

    void Append(const char* data, size_t count) {
        if (consumer != nullptr) {
            if (!stopped && !(*consumer)(data, count))
                stopped = true;
            return;
        }
        if (size >= maxSize)
            return; // read anyway, so that the child does not stall on a full pipe
        stream->write(data, static_cast<std::streamsize>(count));
        size += static_cast<int64_t>(count);
    }
};

enum class TReadResult { Data, Empty, End };

TReadResult ReadChunk(TOutputSink& sink, std::vector<char>& buffer, int64_t& bytesRead) {
    for (;;) {
        ssize_t got = ::read(sink.fd, buffer.data(), buffer.size());
        if (got > 0) {
            sink.Append(buffer.data(), static_cast<size_t>(got));
            bytesRead += got;
            return TReadResult::Data;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return TReadResult::Empty;
        CloseDescriptor(sink.fd); // end of the pipe (or a read error, which ends it as well)
        return TReadResult::End;
    }
}

struct TChildEnd {
    bool ended = false;    // reaped, exitCode valid
    bool timedOut = false; // still running at the deadline (not reaped, not killed)
    bool stopped = false;  // a consumer wants no more output (not reaped, not killed)
    bool ending = false;   // the program is to end (not reaped, not killed)
    int exitCode = kUnreadableExitCode;
};

// Waits for the child until it ends or the time-out (from start; negative: none) passes, draining
// the sinks' pipes meanwhile. After the child's end, takes what it left in the pipes.
TChildEnd SuperviseChild(pid_t pid, const std::vector<TOutputSink*>& sinks, int timeoutMs,
                         TClock::time_point start) {
    TChildEnd end;
    std::vector<char> buffer(sinks.empty() ? 0 : kReadChunkSize);
    for (TOutputSink* sink : sinks)
        ::fcntl(sink->fd, F_SETFL, ::fcntl(sink->fd, F_GETFL) | O_NONBLOCK);
    int processFd = OpenProcessDescriptor(pid);
    const TClock::time_point deadline = start + std::chrono::milliseconds(std::max(timeoutMs, 0));
    int64_t ignored = 0;
    std::vector<pollfd> watched;
    for (;;) {
        if (ReapChild(pid, false, end.exitCode)) {
            end.ended = true;
            break;
        }
        int waitMs = -1;
        if (timeoutMs >= 0) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now());
            if (left.count() <= 0) {
                end.timedOut = true;
                break;
            }
            waitMs = static_cast<int>(std::min<int64_t>(left.count(), 1 << 30));
        }
        if (ProgramEndRequested()) {
            end.ending = true;
            break;
        }
        if (processFd < 0) // without a process descriptor, look at the child every 10 ms
            waitMs = waitMs < 0 ? 10 : std::min(waitMs, 10);
        // The signal that asks the program to end may interrupt another thread's wait.
        waitMs = waitMs < 0 ? kEndRequestPollMs : std::min(waitMs, kEndRequestPollMs);
        watched.clear();
        for (TOutputSink* sink : sinks)
            if (sink->fd >= 0)
                watched.push_back({sink->fd, POLLIN, 0});
        if (processFd >= 0)
            watched.push_back({processFd, POLLIN, 0});
        if (watched.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(waitMs < 0 ? 10 : waitMs));
            continue;
        }
        if (::poll(watched.data(), watched.size(), waitMs) <= 0)
            continue; // time passed, or a signal: check the child and the clock again
        for (TOutputSink* sink : sinks)
            if (sink->fd >= 0)
                for (const pollfd& entry : watched)
                    if (entry.fd == sink->fd && entry.revents != 0)
                        ReadChunk(*sink, buffer, ignored);
        if (std::any_of(sinks.begin(), sinks.end(),
                        [](const TOutputSink* sink) { return sink->stopped; })) {
            end.stopped = true;
            break;
        }
    }
    if (processFd >= 0)
        ::close(processFd);
    if (end.ended) {
        // What the child wrote before it ended is in the pipes already.
        int64_t drained = 0;
        for (TOutputSink* sink : sinks)
            while (sink->fd >= 0 && drained < kFinalDrainLimit &&
                   ReadChunk(*sink, buffer, drained) == TReadResult::Data) {
            }
    }
    return end;
}

// Kills the child's whole process group (the child itself too, should it have left the group),
// reaps the child and takes what the group left in the pipes.
void KillChild(pid_t pid, const std::vector<TOutputSink*>& sinks) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int exitCode = 0;
    ReapChild(pid, true, exitCode);
    std::vector<char> buffer(sinks.empty() ? 0 : kReadChunkSize);
    int64_t drained = 0;
    for (TOutputSink* sink : sinks)
        while (sink->fd >= 0 && drained < kFinalDrainLimit &&
               ReadChunk(*sink, buffer, drained) == TReadResult::Data) {
        }
}

const char* const kEndingText = "process ended: the program is ending";

std::string TimeoutText(int timeoutMs) {
    return "processtimeout after " + std::to_string(timeoutMs) + " ms";
}

std::string ExitCodeText(int exitCode) {
    return "process exit code " + std::to_string(exitCode);
}

void WriteLine(std::iostream& stream, const std::string& text) {
    stream.write(text.data(), static_cast<std::streamsize>(text.size()));
    stream.put('\n');
}

int64_t SeekToEnd(std::iostream& stream) {
    stream.clear();
    stream.seekp(0, std::ios::end);
    std::streamoff position = stream.tellp();
    return position > 0 ? static_cast<int64_t>(position) : 0;
}

void Rewind(std::iostream& stream) {
    stream.clear();
    stream.seekg(0);
    stream.seekp(0);
}

// Waits for a started helper program (xdg-open) for a few seconds; one that keeps running is left
// to run and reaped in the background.
int WaitForHelper(pid_t pid) {
    TChildEnd end = SuperviseChild(pid, {}, kShellOpenWaitMs, TClock::now());
    if (end.ended)
        return end.exitCode;
    std::thread([pid] {
        int exitCode = 0;
        ReapChild(pid, true, exitCode);
    }).detach();
    return 0;
}

// ---- System information ----

std::string UnquoteOsReleaseValue(const std::string& raw) {
    if (raw.empty())
        return raw;
    if (raw.front() == '\'') {
        size_t close = raw.find('\'', 1);
        return raw.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    }
    if (raw.front() != '"') {
        size_t last = raw.find_last_not_of(" \t\r");
        return last == std::string::npos ? std::string() : raw.substr(0, last + 1);
    }
    std::string value;
    for (size_t i = 1; i < raw.size() && raw[i] != '"'; ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size())
            ++i;
        value += raw[i];
    }
    return value;
}

std::string ReadOsRelease() {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            continue;
        std::string content;
        char chunk[4096];
        while (content.size() < (64u << 10) && in.read(chunk, sizeof chunk).gcount() > 0)
            content.append(chunk, static_cast<size_t>(in.gcount()));
        return content;
    }
    return {};
}

// ---- Shell ----

std::string WithoutEnclosingQuotes(const std::string& text) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        return text.substr(1, text.size() - 2);
    return text;
}

bool LooksLikeUrl(const std::string& text) {
    size_t colon = text.find(':');
    if (colon == std::string::npos || colon < 2 ||
        !std::isalpha(static_cast<unsigned char>(text[0])))
        return false;
    return std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

int StartOpener(const std::string& target, const std::string& directory) {
    TSpawnOptions options;
    options.stdoutFd = kNullDevice;
    options.stderrFd = kInheritDescriptor; // the opener's complaints belong on our error output
    options.directory = directory;
    pid_t pid = 0;
    if (SpawnChild({"xdg-open", target}, options, pid) != 0)
        return kShellOpenNoAssociation;
    switch (WaitForHelper(pid)) {
    case 0:
        return kShellOpenOk;
    case 2: // xdg-open: "one of the files passed on the command line did not exist"
        return kShellOpenFileNotFound;
    default:
        return kShellOpenNoAssociation;
    }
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

namespace {
// Runs the program with its standard output into out and its error output into err (whose stream
// takes the reason of a failure). A consumer's stop ends the child at once and counts as success.
bool RunPiped(const std::vector<std::string>& arguments, TOutputSink& out, TOutputSink& err,
              int timeoutMs) {
    std::iostream& stderrStream = *err.stream;
    auto rewind = [&] {
        if (out.stream != nullptr)
            Rewind(*out.stream);
        Rewind(stderrStream);
    };
    auto fail = [&](const std::string& text) {
        WriteLine(stderrStream, text);
        rewind();
        return false;
    };
    if (arguments.empty())
        return fail("command line is empty");

    const TClock::time_point start = TClock::now();
    TPipe outPipe;
    TPipe errPipe;
    if (int error = outPipe.Open(); error != 0)
        return fail(SystemErrorText(error));
    if (int error = errPipe.Open(); error != 0)
        return fail(SystemErrorText(error));
    TSpawnOptions options;
    options.stdoutFd = outPipe.writeEnd;
    options.stderrFd = errPipe.writeEnd;
    pid_t pid = 0;
    int error = SpawnChild(arguments, options, pid);
    // only the child may hold the write ends, or the pipes never reach their end
    CloseDescriptor(outPipe.writeEnd);
    CloseDescriptor(errPipe.writeEnd);
    if (error != 0)
        return fail(SystemErrorText(error));

    std::swap(out.fd, outPipe.readEnd);
    std::swap(err.fd, errPipe.readEnd);
    const std::vector<TOutputSink*> sinks{&out, &err};
    TChildEnd end;
    try {
        end = SuperviseChild(pid, sinks, timeoutMs, start);
        if (end.timedOut || end.stopped || end.ending)
            KillChild(pid, sinks);
    } catch (...) {
        // a stream that cannot grow any more, or a consumer that failed: the child must not
        // outlive the call
        KillChild(pid, {});
        CloseDescriptor(out.fd);
        CloseDescriptor(err.fd);
        throw;
    }
    CloseDescriptor(out.fd);
    CloseDescriptor(err.fd);

    if (end.stopped) {
        rewind();
        return true;
    }
    if (end.ending)
        return fail(kEndingText);
    if (end.timedOut)
        return fail(TimeoutText(timeoutMs));
    if (end.exitCode != 0)
        return fail(ExitCodeText(end.exitCode));
    rewind();
    return true;
}
} // namespace

bool ExecuteProcessPiped(const std::vector<std::string>& arguments, std::iostream& stdoutStream,
                         std::iostream& stderrStream, int timeoutMs, int64_t maxSize) {
    TOutputSink out{&stdoutStream, SeekToEnd(stdoutStream), maxSize, -1};
    TOutputSink err{&stderrStream, SeekToEnd(stderrStream), maxSize, -1};
    return RunPiped(arguments, out, err, timeoutMs);
}

bool ExecuteProcessStreamed(const std::vector<std::string>& arguments,
                            const TOutputConsumer& consume, std::iostream& stderrStream,
                            int timeoutMs, int64_t maxErrorSize, bool& stopped) {
    TOutputSink out{nullptr, 0, 0, -1, &consume};
    TOutputSink err{&stderrStream, SeekToEnd(stderrStream), maxErrorSize, -1};
    const bool ok = RunPiped(arguments, out, err, timeoutMs);
    stopped = out.stopped;
    return ok;
}

bool ExecuteProcessPiped(const std::string& commandLine, std::iostream& stdoutStream,
                         std::iostream& stderrStream, int timeoutMs, int64_t maxSize) {
    std::vector<std::string> arguments;
    std::string errorText;
    if (!SplitCommandLine(commandLine, arguments, errorText)) {
        SeekToEnd(stderrStream);
        WriteLine(stderrStream, errorText);
        Rewind(stdoutStream);
        Rewind(stderrStream);
        return false;
    }
    return ExecuteProcessPiped(arguments, stdoutStream, stderrStream, timeoutMs, maxSize);
}

bool ExecuteProcess(const std::vector<std::string>& arguments, std::string& errorText,
                    int timeoutMs) {
    errorText.clear();
    if (arguments.empty()) {
        errorText = "command line is empty";
        return false;
    }
    const TClock::time_point start = TClock::now();
    pid_t pid = 0;
    if (int error = SpawnChild(arguments, TSpawnOptions{}, pid); error != 0) {
        errorText = SystemErrorText(error);
        return false;
    }
    TChildEnd end = SuperviseChild(pid, {}, timeoutMs, start);
    if (end.ending) {
        KillChild(pid, {});
        errorText = kEndingText;
        return false;
    }
    if (end.timedOut) {
        KillChild(pid, {});
        errorText = TimeoutText(timeoutMs);
        return false;
    }
    if (end.exitCode != 0) {
        errorText = ExitCodeText(end.exitCode);
        return false;
    }
    return true;
}

bool ExecuteProcess(const std::string& commandLine, std::string& errorText, int timeoutMs) {
    std::vector<std::string> arguments;
    if (!SplitCommandLine(commandLine, arguments, errorText))
        return false;
    return ExecuteProcess(arguments, errorText, timeoutMs);
}

int ProcessorCount() {
    // the processors this process may use: what a run can keep busy (a binding to one core
    // included)
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return CPU_COUNT(&allowed);
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(std::min<long>(online, 1 << 20)) : 1;
}

std::string OsReleaseName(const std::string& osReleaseContent) {
    std::string prettyName, name, version;
    size_t lineStart = 0;
    while (lineStart < osReleaseContent.size()) {
        size_t lineEnd = osReleaseContent.find('\n', lineStart);
        if (lineEnd == std::string::npos)
            lineEnd = osReleaseContent.size();
        std::string line = osReleaseContent.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        std::string key = line.substr(0, equals);
        std::string value = UnquoteOsReleaseValue(line.substr(equals + 1));
        if (key == "PRETTY_NAME")
            prettyName = value;
        else if (key == "NAME")
            name = value;
        else if (key == "VERSION")
            version = value;
    }
    if (!prettyName.empty())
        return prettyName;
    if (!name.empty() && !version.empty())
        return name + " " + version;
    return name;
}

bool GetOSVersion(int& major, int& minor, std::string& text) {
    major = 0;
    minor = 0;
    text.clear();
    bool ok = false;
    struct utsname system {};
    if (::uname(&system) != 0) {
        text = "Betriebssystemversion nicht ermittelbar";
    } else {
        if (std::sscanf(system.release, "%d.%d", &major, &minor) != 2)
            minor = 0;
        text = std::string(system.sysname) + " " + std::to_string(major) + "." +
               std::to_string(minor) + " [" + OsReleaseName(ReadOsRelease()) + "] (" +
               system.release + " " + system.machine + ")";
        ok = true;
    }
    if (IsCompatibilityLayer())
        text += " [WINE]";
    return ok;
}

bool IsCompatibilityLayer() {
    return false;
}

int ShellOpen(const std::string& operation, const std::string& file, const std::string& parameters,
              const std::string& directory, int showCmd) {
    (void)parameters;
    (void)showCmd;
    if (operation.empty() || file.empty())
        return kShellOpenNotCalled;
    std::string verb = operation;
    std::transform(verb.begin(), verb.end(), verb.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::string target = WithoutEnclosingQuotes(file);
    const std::string workingDirectory = WithoutEnclosingQuotes(directory);
    std::error_code ignored;
    if (!workingDirectory.empty() && !std::filesystem::is_directory(workingDirectory, ignored))
        return kShellOpenPathNotFound;

    std::filesystem::path local(target);
    if (local.is_relative() && !workingDirectory.empty())
        local = std::filesystem::path(workingDirectory) / local;
    const bool isLocal = std::filesystem::exists(local, ignored);
    if (!isLocal && !LooksLikeUrl(target))
        return kShellOpenFileNotFound;

    if (verb == "properties")
        return ShowFileProperties(local.string()) ? kShellOpenOk : kShellOpenNoAssociation;
    if (verb != "open" && verb != "explore")
        return kShellOpenNoAssociation;
    // a local file goes as an absolute path: xdg-open would take a name beginning with "-" for an
    // option
    return StartOpener(isLocal ? std::filesystem::absolute(local, ignored).string() : target,
                       workingDirectory);
}

bool ShowFileProperties(const std::string& file) {
    std::error_code ignored;
    const std::filesystem::path path(WithoutEnclosingQuotes(file));
    if (file.empty() || !std::filesystem::exists(path, ignored))
        return false;
    std::filesystem::path folder = std::filesystem::absolute(path, ignored).parent_path();
    return StartOpener(folder.string(), "") == kShellOpenOk;
}

int64_t FileSize64(const std::string& file) {
    struct stat info {};
    if (file.empty() || ::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    return static_cast<int64_t>(info.st_size);
}
