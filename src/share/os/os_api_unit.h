#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

// Operating-system services used through plain functions. Free of shared state (but for the
// request to end the program, program_end_unit.h); safe on any thread.

// ---- Running programs -----------------------------------------------------------------------
//
// A program runs as a child process of its own process group, found on PATH, with the caller's
// environment and working directory, standard input /dev/null and every other descriptor of ours
// closed. No shell is involved: the program and its arguments are an argument vector, so nothing
// inside an argument (quotes, blanks, $(...), ;, backticks, newlines) can change what runs. The
// forms that take one command line split it with SplitCommandLine (commandline_unit.h) first.
//
// The time-out counts from the start of the child; when it passes, the child's whole process group
// is killed. A negative time-out waits without limit. The results are reported by the boolean and
// by these texts:
//   "processtimeout after %d ms"  the time-out passed (the time-out in milliseconds)
//   "process exit code %d"        the child ended with another code than 0; a child ended by a
//                                 signal reports 128 + the signal number (as a shell does), and
//                                 255 stands for a code that cannot be read
//   the system's error text       the program could not be started (e.g. "No such file or
//                                 directory"), or the command line's split error
//   "process ended: the program is ending"
//                                 the program was asked to end (program_end_unit.h): the child's
//                                 process group is killed within a tenth of a second

// Runs the program and captures its standard output into stdoutStream and its standard error into
// stderrStream, appending at each stream's end. Both pipes are drained while the child runs, so it
// never blocks on a full pipe. Output is stored only while a stream holds less than maxSize bytes
// (the last chunk read, at most 1 MiB, may cross the limit); the rest is read and dropped. True
// when the child ended by itself with exit code 0. Otherwise the reason is appended to
// stderrStream as one line after the child's own error output. Both streams are left at position 0
// (read and write). The call returns when the child has ended: a grandchild that still holds the
// pipes open is not waited for.
bool ExecuteProcessPiped(const std::vector<std::string>& arguments, std::iostream& stdoutStream,
                         std::iostream& stderrStream, int timeoutMs, int64_t maxSize);
bool ExecuteProcessPiped(const std::string& commandLine, std::iostream& stdoutStream,
                         std::iostream& stderrStream, int timeoutMs, int64_t maxSize);

// Takes one piece of a program's output as it comes (at most 1 MiB); false when it needs no more.
using TOutputConsumer = std::function<bool(const char* data, size_t count)>;

// Runs the program as ExecuteProcessPiped does, but hands its standard output to consume piece by
// piece instead of keeping it, so its size is not limited. When consume returns false, the
// child's whole process group is killed at once, stopped is set and the result is true (the
// caller has what it needs, however the child would have ended). An exception from consume kills
// the child too and passes on. The error output is kept in stderrStream up to maxErrorSize.
bool ExecuteProcessStreamed(const std::vector<std::string>& arguments,
                            const TOutputConsumer& consume, std::iostream& stderrStream,
                            int timeoutMs, int64_t maxErrorSize, bool& stopped);

// Runs the program with all standard handles on /dev/null (its output is discarded). True for exit
// code 0 with errorText empty; otherwise errorText tells why.
bool ExecuteProcess(const std::vector<std::string>& arguments, std::string& errorText,
                    int timeoutMs);
bool ExecuteProcess(const std::string& commandLine, std::string& errorText, int timeoutMs);

// ---- System information ---------------------------------------------------------------------

// The number of logical processors this process may run on (at least 1).
int ProcessorCount();

// major, minor: the kernel's version; text: "<system> <major>.<minor> [<distribution>] (<kernel
// release> <machine>)", e.g. "Linux 6.1 [Debian GNU/Linux 12 (bookworm)] (6.1.0-18-amd64 x86_64)".
// False, with text "Windows Version nicht ermittelbar" and 0.0, when the system cannot tell.
bool GetOSVersion(int& major, int& minor, std::string& text);

// The distribution's name from the contents of an os-release file: PRETTY_NAME, else NAME and
// VERSION; empty when neither is there.
std::string OsReleaseName(const std::string& osReleaseContent);

// Whether the program runs on a compatibility layer that emulates another system. Never here.
bool IsCompatibilityLayer();

// Which form of the version text GetAppVersionStr builds (an enum instead of a bare boolean, so a
// call site cannot confuse the two forms).
enum class TVersionForm {
    Short, // "%d.%0.2d" of major and minor, then 'a' + release - 1 when release is not 0 ("1.02c")
    Long   // "%d.%0.2d.%0.2d.%0.2d" of major, minor, release and build ("1.02.03.07")
};

// The program's own version (compiled in). On failure shows "GetAppVersionStr() : " + the error and
// returns an empty text.
std::string GetAppVersionStr(TVersionForm form);
// The same formatting over given numbers.
std::string FormatAppVersion(int major, int minor, int release, int build, TVersionForm form);

// ---- Shell and files ------------------------------------------------------------------------

// The result of ShellOpen when operation or file is empty (nothing is started).
inline constexpr int kShellOpenNotCalled = 2147483647;
// Results of ShellOpen: above 32 means success, as with the shell of the system this program
// comes from; the errors keep that shell's numbers.
inline constexpr int kShellOpenOk = 42;
inline constexpr int kShellOpenFileNotFound = 2;
inline constexpr int kShellOpenPathNotFound = 3;
inline constexpr int kShellOpenNoAssociation = 31;

// Hands a file, directory or URL (mailto:, https:, ...) to the desktop's default handler through
// xdg-open. operation "open" or "explore" (any case) opens it, "properties" does what
// ShowFileProperties does; other operations give kShellOpenNoAssociation. file and directory may
// be enclosed in double quotes. A relative file is taken relative to directory, which is also the
// opener's working directory (kShellOpenPathNotFound when it does not exist); a file that neither
// exists nor looks like a URL gives kShellOpenFileNotFound. parameters and
// showCmd have no counterpart in xdg-open and are not used. Waits a few seconds for xdg-open to
// answer; a handler that keeps running counts as started.
int ShellOpen(const std::string& operation, const std::string& file, const std::string& parameters,
              const std::string& directory, int showCmd);

// The desktop has no common properties dialog: opens the directory that holds the file in the file
// manager. False when the file does not exist or nothing could be opened.
bool ShowFileProperties(const std::string& file);

// The size of the file in bytes; -1 when it cannot be read or is not a regular file.
int64_t FileSize64(const std::string& file);

// Renames or moves a file. With failIfExists an existing target makes the move fail (atomically:
// renameat2 RENAME_NOREPLACE, or link + unlink where the file system lacks it); otherwise an
// existing target is replaced. Moves across file systems copy the file and delete the source.
bool MoveFileTo(const std::string& source, const std::string& target, bool failIfExists);

// Binds the whole process (every thread now running, and threads created later) to its first
// permitted processor. False when the system refuses.
bool ProcessorAffinityFirstCore();
