#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

// A programming error caught by an assertion (misuse of a lock, a file operation without the
// table's lock). Nobody catches it on purpose: it names the source module and line.
class EAssertionFailed : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// Throws EAssertionFailed with the text message + " (" + sourceModule + ", line " + line + ")";
// line defaults to the caller's (std::source_location is missing in some of our compilers).
[[noreturn]] void AssertionFailure(const std::string& message, const char* sourceModule,
                                   int line = __builtin_LINE());

// Receives every log line of a section (the text without its time stamp).
using PcbEventOnLog = void (*)(const std::string& sLogAdd);

// A recursive lock that knows whether it is held, reports a second entry by the holding thread as
// a programming error instead of admitting it, and can log its last 100 events.
class TExtCriticalSection {
public:
    static constexpr int32_t kLogSlots = 100;
    static constexpr const char* kSourceModule = "_ShareCommunity/synobj/synobj_unit";

    explicit TExtCriticalSection(const std::string& sName);
    // Does not check whether the section is still held.
    ~TExtCriticalSection() = default;
    TExtCriticalSection(const TExtCriticalSection&) = delete;
    TExtCriticalSection& operator=(const TExtCriticalSection&) = delete;

    // Takes the lock if that is possible without waiting; no re-entry check.
    bool TryEnter(uint32_t DebugID);
    // Waits for the lock; a second entry by the holder fails with "TExtCriticalSection() still
    // active!" (the second acquisition is given back first, so the holder still holds it once).
    void Enter(uint32_t DebugID);
    void Acquire(uint32_t DebugID); // Enter with its own log words
    // Gives the lock back; fails with "TExtCriticalSection() not active!" when the section is not
    // held, or held by another thread (giving back a lock one does not hold is undefined).
    void Leave(uint32_t DebugID);
    void Release(uint32_t DebugID); // Leave with its own log words

    bool IsActive() const { return fbIsActive.load(std::memory_order_acquire); }
    bool DoLog() const { return fbLog.load(std::memory_order_relaxed); }
    void SetDoLog(bool value) { fbLog.store(value, std::memory_order_relaxed); }
    PcbEventOnLog onLog() const { return fonLog.load(std::memory_order_relaxed); }
    void SetonLog(PcbEventOnLog value) { fonLog.store(value, std::memory_order_relaxed); }
    // The 100 slots in slot order 0..99 (not oldest first), each followed by one CR.
    std::string GetLog() const;
    // The slot the next log line goes to.
    int32_t LogIndex() const;
    const std::string& DebugName() const { return fsDebugName; }

private:
    void EnterLogged(const char* requestWord, const char* doneWord, uint32_t DebugID);
    void LeaveLogged(const char* word, uint32_t DebugID);
    void AddLogLine(const std::string& text);

    std::recursive_mutex FCriticalSection;
    std::string fsDebugName;
    // Read by any thread (IsActive), written only by the holder.
    std::atomic<bool> fbIsActive{false};
    std::atomic<std::thread::id> fOwner{};
    std::atomic<bool> fbLog{false};
    // "request" lines come from threads that do not hold the section, so the ring has its own
    // small lock.
    mutable std::mutex fLogLock;
    int32_t fiLog = 0;
    std::array<std::string, kLogSlots> faLog;
    std::atomic<PcbEventOnLog> fonLog{nullptr};
};

// Enter(0) for a scope, Leave(0) at its end (also when an error leaves the scope).
class TExtCriticalSectionGuard {
public:
    explicit TExtCriticalSectionGuard(TExtCriticalSection& section) : fSection(section) {
        fSection.Enter(0);
    }
    ~TExtCriticalSectionGuard() { fSection.Leave(0); }
    TExtCriticalSectionGuard(const TExtCriticalSectionGuard&) = delete;
    TExtCriticalSectionGuard& operator=(const TExtCriticalSectionGuard&) = delete;

private:
    TExtCriticalSection& fSection;
};
