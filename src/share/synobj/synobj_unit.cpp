/*
 * Implements the checked recursive lock. Enter and Acquire share EnterLogged, and Leave and
 * Release share LeaveLogged; while the mutex is held, fbIsActive and fOwner mark the holder.
 * Logging is switched by DoLog. Each line goes time-stamped into a ring of kLogSlots strings under
 * its own mutex, then without its time stamp to the onLog callback outside that mutex. Misuse ends
 * in AssertionFailure, which throws EAssertionFailed.
 */
#include "synobj_unit.h"

#include <cstdio>
#include <ctime>

void AssertionFailure(const std::string& message, const char* sourceModule, int line) {
    throw EAssertionFailed(message + " (" + sourceModule + ", line " + std::to_string(line) + ")");
}

namespace {
// Eight upper-case hex digits, zero-padded: DebugID 255 gives "000000FF", and the ninth byte holds
// the terminator.
std::string HexId(uint32_t DebugID) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", DebugID);
    return text;
}

// Local wall-clock time as HH:MM:SS for the ring's time stamp; localtime_r fills the caller's
// std::tm rather than a shared buffer.
std::string LocalClockText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}
} // namespace

TExtCriticalSection::TExtCriticalSection(const std::string& sName) : fsDebugName(sName) {}

bool TExtCriticalSection::TryEnter(uint32_t DebugID) {
    const bool taken = FCriticalSection.try_lock();
    if (taken) {
        fOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
        fbIsActive.store(true, std::memory_order_release);
    }
    if (DoLog())
        AddLogLine((taken ? "TryEnter (done)" : "TryEnter (fail)") + HexId(DebugID));
    return taken;
}

void TExtCriticalSection::Enter(uint32_t DebugID) {
    EnterLogged("Enter (request)", "Enter (done)", DebugID);
}

void TExtCriticalSection::Acquire(uint32_t DebugID) {
    EnterLogged("Acquire (request)", "Acquire (done)", DebugID);
}

void TExtCriticalSection::Leave(uint32_t DebugID) {
    LeaveLogged("Leave", DebugID);
}

void TExtCriticalSection::Release(uint32_t DebugID) {
    LeaveLogged("Release", DebugID);
}

void TExtCriticalSection::EnterLogged(const char* requestWord, const char* doneWord,
                                      uint32_t DebugID) {
    if (DoLog())
        AddLogLine(requestWord + HexId(DebugID));
    // Blocks while another thread holds the section; the holder itself passes at once, which the
    // flag check below turns into an assertion.
    FCriticalSection.lock();
    if (fbIsActive.load(std::memory_order_acquire)) {
        // The recursive lock admitted its holder a second time. Give that entry back so that the
        // holder's own Leave still frees the lock for other threads.
        FCriticalSection.unlock();
        AssertionFailure("TExtCriticalSection() still active!", kSourceModule);
    }
    fOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    fbIsActive.store(true, std::memory_order_release);
    if (DoLog())
        AddLogLine(doneWord + HexId(DebugID));
}

void TExtCriticalSection::LeaveLogged(const char* word, uint32_t DebugID) {
    // Checks both the flag and the owner, so a thread that does not hold the section fails before
    // it could unlock a mutex it does not own.
    if (!fbIsActive.load(std::memory_order_acquire) ||
        fOwner.load(std::memory_order_relaxed) != std::this_thread::get_id())
        AssertionFailure("TExtCriticalSection() not active!", kSourceModule);
    // Owner and flag are cleared before the unlock; otherwise the next thread's EnterLogged could
    // still see fbIsActive set and throw.
    fOwner.store(std::thread::id{}, std::memory_order_relaxed);
    fbIsActive.store(false, std::memory_order_release);
    if (DoLog())
        AddLogLine(word + HexId(DebugID));
    FCriticalSection.unlock();
}

void TExtCriticalSection::AddLogLine(const std::string& text) {
    {
        std::lock_guard lock(fLogLock);
        faLog[fiLog] = LocalClockText() + "> " + text;
        // fiLog wraps from 99 back to 0, so the ring keeps the last 100 lines and each new one
        // overwrites the oldest.
        ++fiLog;
        if (fiLog > kLogSlots - 1)
            fiLog = 0;
    }
    // The callback runs after fLogLock is released, so it may call GetLog or LogIndex without
    // blocking on that lock.
    if (PcbEventOnLog callback = onLog())
        callback(text);
}

std::string TExtCriticalSection::GetLog() const {
    std::lock_guard lock(fLogLock);
    std::string log;
    // Slots not yet written, before the ring first fills, still add their CR.
    for (const std::string& line : faLog) {
        log += line;
        log += '\r';
    }
    return log;
}

int32_t TExtCriticalSection::LogIndex() const {
    std::lock_guard lock(fLogLock);
    return fiLog;
}
