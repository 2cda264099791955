#pragma once

#include "result_unit.h"

#include <string>

// Single-instance guard: a lock file held with flock. The lock belongs to the open file
// description, so it ends with the process, however it ends; the file itself is never truncated
// or deleted, so a second instance leaves the first one's lock alone.
class TStartOnceMutex {
public:
    enum class TState {
        Acquired,    // this object holds the lock
        HeldByOther, // another process (or open file description) holds it
        Unavailable  // no lock could be made (no name, no directory, foreign file): start anyway
    };

    // The lock file is directory + "/" + name + ".lock".
    TStartOnceMutex(const std::string& name, const std::string& directory);
    ~TStartOnceMutex(); // releases the lock
    TStartOnceMutex(const TStartOnceMutex&) = delete;
    TStartOnceMutex& operator=(const TStartOnceMutex&) = delete;

    TState Acquire();
    void Release();
    bool Held() const { return fd >= 0; }
    const std::string& LockFilePath() const { return path; }

private:
    std::string path;
    int fd = -1;
};

// The directory of the lock file: $XDG_RUNTIME_DIR, else the temporary directory (where, being
// shared by all users, the lock's name gets "-" + the user id, e.g. "verocantine-1000.lock").
std::string StartOnceMutexDirectory();

// The process-wide guard, called by main() right after InitGlobals. Named after the trimmed file
// name of the running program (or the given one). When another instance holds it, the result is
// the warning "Anwendung "%s" läuft bereits!": main() shows it and ends at once; else it is empty.
// The lock is kept until StartOnceMutex_Release or the end of the process.
TResult StartOnceMutex_Check();
TResult StartOnceMutex_Check(const std::string& programFileName);
void StartOnceMutex_Release();
