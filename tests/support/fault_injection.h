#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>

// Faults injected into writes of a user's file: a file size limit at a chosen byte count (the
// stand-in for a disk that fills up part-way), a read-only directory, a small full file system.
// Each write runs in a forked child, which sets up the fault, writes, checks and reports the
// outcome by its exit status; so a fault never reaches the test program itself.

// What a write under a fault came to.
enum class TFaultOutcome : int {
    FailedCleanly = 0,   // failure reported, file as before byte for byte, no temporary file
    Written = 1,         // the write reported success
    OriginalChanged = 2, // failure reported, but the file differs from before
    TemporaryLeft = 3,   // failure reported, but a temporary file is left in the directory
    WrongError = 4,      // failed cleanly, but without the expected error text
    Skipped = 77,        // the fault cannot be set up here (no rights to it)
    Threw = 99,          // the child ended by an exception
    Crashed = 100,       // the child died by a signal or ended with another status
};

std::ostream& operator<<(std::ostream& out, TFaultOutcome outcome);

// The ordinary user (nobody) and its group, whose rights a child takes with ActAsOrdinaryUser.
inline constexpr uid_t kOrdinaryUser = 65534;
inline constexpr gid_t kOrdinaryGroup = 65534;

// A write under test: true when it reports success; on failure error holds its text.
using TFaultWrite = std::function<bool(const std::string& file, std::string& error)>;

// Runs body in a forked child and returns the outcome it reported.
TFaultOutcome RunInChild(const std::function<TFaultOutcome()>& body);

// In the child: files may grow to bytes at most; a write beyond fails with EFBIG instead of the
// signal ending the process (as in the programs). False when the limit cannot be set.
bool LimitFileSize(rlim_t bytes);
// In the child: no file size limit again (the hard limit is left alone), so checks after the
// write do not run into the fault themselves.
void LiftFileSizeLimit();
// In the child: as root, takes the rights of kOrdinaryUser (supplementary groups dropped), whom the
// system holds to permissions; as another user, keeps its rights. False when the rights cannot be
// dropped.
bool ActAsOrdinaryUser();

// True when the directory holds a file whose name has ".tmp" in it (the writers' temporary files:
// name.tmp, or the file's name + ".tmp" + digits).
bool HasTemporaryFile(const std::filesystem::path& directory);

// A file and its directory before a write, to judge the write by.
class TBeforeWrite {
public:
    explicit TBeforeWrite(const std::filesystem::path& file);
    // In the child, after a write that replaces the file safely: Written when it reported success;
    // otherwise the file must be as before byte for byte, its directory must hold the names it
    // held before and no other, and error must contain expectedError. Lifts a file size limit
    // first.
    TFaultOutcome Judge(bool written, const std::string& error,
                        const std::string& expectedError = {}) const;

private:
    std::filesystem::path fFile;
    std::vector<uint8_t> fBytes;
    std::vector<std::string> fNames;
};

// Runs write on file in a child under a file size limit of limit bytes (RLIM_INFINITY: none),
// judged by TBeforeWrite.
TFaultOutcome ReplaceUnderFileSizeLimit(rlim_t limit, const std::filesystem::path& file,
                                        const TFaultWrite& write,
                                        const std::string& expectedError = {});

// Runs write in a child as an ordinary user on a file of the original bytes named fileName, the
// user's own and writable, in a read-only directory; judged by TBeforeWrite.
TFaultOutcome ReplaceInReadOnlyDirectory(const std::vector<uint8_t>& original,
                                         const std::string& fileName, const TFaultWrite& write);

// Runs write in a child on a file of the original bytes named fileName on a file system of
// fsBytes bytes of its own (a tmpfs in a mount namespace of the child, gone with it), judged by
// TBeforeWrite. Skipped without the rights to mount.
TFaultOutcome ReplaceOnSmallFileSystem(const std::vector<uint8_t>& original, std::uint64_t fsBytes,
                                       const std::string& fileName, const TFaultWrite& write);
