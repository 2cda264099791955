/*
 * Keeps one process-wide debug state behind a recursive mutex and maintains a record file that
 * survives a crash. Debug_Init closes any earlier file through Debug_Done, resets the counter and
 * the five-slot ring, and opens the file. Each Debug_Log then stamps the action into the next ring
 * slot, builds the whole record with BuildRecord and rewrites it from offset 0. Text goes in
 * through DebugTextToBytes, one byte per UTF-16 code unit. debug_dump reads it back through the
 * same descriptor and widens it with DebugBytesToText. The active flag is atomic, so Debug_Active
 * and the first check in Debug_Log need no lock.
 */
#include "debug_unit.h"

#include "result_unit.h"
#include "translate_unit.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kMaxRecordBytes = 10240;
// One byte more than kMaxRecordBytes, the most a record can fill.
constexpr size_t kDumpReadBytes = 10241;
constexpr int kRingSize = 5;
const char* const kFileName = "debug.tmp";
const char* const kLineBreak = "\r\n";

struct TDebugState {
    std::recursive_mutex lock; // Debug_Init calls Debug_Done while holding it
    std::atomic<bool> active{false};
    bool open = false;
    std::string directory;
    std::string header;
    int32_t counter = 0;
    // -1 so that the first Debug_Log after Debug_Init advances to slot 0.
    int ringIndex = -1;
    // Slots show "-" until five actions have been logged.
    std::array<std::string, kRingSize> ring{"-", "-", "-", "-", "-"};
    int fd = -1;
    TDebugClock clock;
};

// A function-local static is built on first use, so the state exists whenever any function here
// runs, without depending on the order static objects are built.
TDebugState& State() {
    static TDebugState state;
    return state;
}

std::string TimeStamp(std::chrono::system_clock::time_point when) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    // localtime_r rather than localtime, since the functions may run on several threads.
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%d.%m.%Y %H:%M:%S", &local);
    return text;
}

// Decodes one UTF-8 sequence at text[at]; an invalid byte stands for itself.
uint32_t NextCodePoint(const std::string& text, size_t& at) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    // The lead byte gives the length: 0xxxxxxx one, 110xxxxx two, 1110xxxx three, 11110xxx four; a
    // lone continuation byte or 0xF8 and above give 0.
    int length = lead < 0x80         ? 1
                 : (lead >> 5) == 6  ? 2
                 : (lead >> 4) == 14 ? 3
                 : (lead >> 3) == 30 ? 4
                                     : 0;
    // A sequence cut off at the end of the text also yields its lead byte alone.
    if (length == 1 || length == 0 || at + length > text.size()) {
        ++at;
        return lead;
    }
    // 0x7F >> length keeps the lead's payload bits: 5 for two bytes, 4 for three, 3 for four.
    // Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    uint32_t code = lead & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        unsigned char next = byte(at + i);
        // Only the lead is consumed, so the bytes after it are decoded again on their own by the
        // next calls.
        if ((next & 0xC0) != 0x80) {
            ++at;
            return lead;
        }
        code = (code << 6) | (next & 0x3F);
    }
    static const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // Overlong forms (below the smallest code of their length), codes beyond U+10FFFF and
    // surrogate codes are treated like an invalid lead byte.
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        ++at;
        return lead;
    }
    at += length;
    return code;
}

void AppendUtf8(std::string& out, uint32_t code) {
    // Called here only with byte values, which need at most two UTF-8 bytes; 0xE9 becomes C3 A9.
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The current record in its byte form, cut to the size limit.
std::string BuildRecord(const TDebugState& state, const std::string& action) {
    // The ring is written in slot order 0 to 4, not in time order, so after it wraps the oldest
    // action need not come first.
    std::string record = state.header + kLineBreak;
    record += "letzte Aktion: " + action + kLineBreak;
    record += std::string("->letzte Aktionen") + kLineBreak;
    for (const std::string& slot : state.ring)
        record += slot + kLineBreak;
    record += std::string("<-letzte Aktionen") + kLineBreak;
    std::string bytes = DebugTextToBytes(record);
    // The end marker is appended after conversion, so it stays plain ASCII; the zero bytes let
    // debug_dump find the end among older bytes left behind in the untruncated file.
    bytes += "(EOF)";
    bytes.push_back('\0');
    bytes.push_back('\0');
    if (bytes.size() > kMaxRecordBytes)
        bytes.resize(kMaxRecordBytes);
    return bytes;
}

} // namespace

std::string DebugTextToBytes(const std::string& utf8) {
    std::string bytes;
    bytes.reserve(utf8.size());
    for (size_t at = 0; at < utf8.size();) {
        uint32_t code = NextCodePoint(utf8, at);
        // Code points above U+FFFF become two UTF-16 units, each giving its low byte. Smaller
        // codes, and invalid bytes passed through by NextCodePoint, give their own low byte:
        // U+00E9 becomes 0xE9, U+20AC becomes 0xAC.
        if (code >= 0x10000) {
            // two UTF-16 code units: high and low surrogate
            uint32_t value = code - 0x10000;
            bytes.push_back(static_cast<char>((0xD800 | (value >> 10)) & 0xFF));
            bytes.push_back(static_cast<char>((0xDC00 | (value & 0x3FF)) & 0xFF));
        } else {
            bytes.push_back(static_cast<char>(code & 0xFF));
        }
    }
    return bytes;
}

std::string DebugBytesToText(const std::string& bytes) {
    std::string text;
    text.reserve(bytes.size());
    // Every byte maps to U+0000..U+00FF, so the result is valid UTF-8 whatever the bytes are.
    for (char c : bytes)
        AppendUtf8(text, static_cast<unsigned char>(c));
    return text;
}

void Debug_SetClock(TDebugClock clock) {
    TDebugState& state = State();
    std::lock_guard guard(state.lock);
    // An empty function brings back the system clock, since Debug_Log tests the clock before
    // calling it.
    state.clock = std::move(clock);
}

bool Debug_Done(bool deleteFile, TResult& problem) {
    TDebugState& state = State();
    std::lock_guard guard(state.lock);
    if (state.open) {
        // The state is marked closed before close runs, so even a failed close leaves the
        // descriptor forgotten and it is not closed again.
        int fd = state.fd;
        state.fd = -1;
        state.open = false;
        if (::close(fd) != 0) {
            problem = TResult::Warning(tr_("Debug_Done Fehler!") + std::string("\n") +
                                       std::strerror(errno));
            return false;
        }
    }
    state.open = false;
    if (deleteFile && !state.directory.empty()) {
        std::string file = state.directory + kFileName;
        struct stat info {};
        // With lstat first, a missing file is no error, so deleting twice succeeds; unlink removes
        // a symbolic link itself, not its target.
        if (::lstat(file.c_str(), &info) == 0 && ::unlink(file.c_str()) != 0) {
            // Permission and read-only errors get their own text; any other error carries the
            // system's message.
            if (errno == EACCES || errno == EPERM || errno == EROFS || errno == EBUSY)
                problem = TResult::Warning(tr_("Debug_Done Fehler beim Löschen der Debugdatei!"));
            else
                problem = TResult::Warning(tr_("Debug_Done Fehler!") + std::string("\n") +
                                           std::strerror(errno));
            return false;
        }
    }
    return true;
}

bool Debug_Init(const std::string& header, const std::string& directory, TResult& problem) {
    TDebugState& state = State();
    std::lock_guard guard(state.lock);
    // Closing first lets Debug_Init be called again with another directory or header; the old file
    // is not deleted here.
    if (TResult closing; !Debug_Done(false, closing)) {
        // Both in one box: why the old file would not close, and what follows.
        problem = TResult::Warning(closing.text + "\n\n" +
                                   tr_("Debug_Init konnte nicht gestartet werden!"));
        return false;
    }
    // An empty directory returns false with nothing in problem, after the old file has already
    // been closed.
    if (directory.empty())
        return false;
    // active is cleared before the reset, so the lock-free check in Debug_Log already skips while
    // the state changes.
    state.active = false;
    state.directory.clear();
    state.header.clear();
    state.counter = 0;
    state.ringIndex = -1;
    state.ring.fill("-");
    state.open = false;
    state.header = header;
    // directory.back() is reached only for a non-empty directory; the slash is added only when
    // missing, so "/tmp" and "/tmp/" name the same file.
    state.directory = directory.back() == '/' ? directory : directory + "/";

    std::string file = state.directory + kFileName;
    // No O_TRUNC: the old record stays until the first action overwrites it.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        problem =
            TResult::Warning(tr_("Debug_Init Fehler!") + std::string("\n") + std::strerror(errno));
        return false;
    }
    state.fd = fd;
    state.open = true;
    state.active = true;
    return true;
}

void Debug_Log(const std::string& text) {
    TDebugState& state = State();
    // Lock-free early exit while logging is off; the check is repeated under the lock because
    // Debug_Done or Debug_Init may run in between.
    if (!state.active)
        return;
    std::lock_guard guard(state.lock);
    if (!state.active || !state.open)
        return;
    int64_t next = static_cast<int64_t>(state.counter) + 1;
    // The counter runs 1, 2, … and after 2147483646 starts again at 0; the 64-bit sum keeps the
    // step itself from overflowing.
    state.counter = (state.counter == 2147483646 || next < 0) ? 0 : static_cast<int32_t>(next);
    // The ring index cycles 0, 1, 2, 3, 4, 0, …
    state.ringIndex = state.ringIndex + 1 > kRingSize - 1 ? 0 : state.ringIndex + 1;
    try {
        auto now = state.clock ? state.clock() : std::chrono::system_clock::now();
        state.ring[static_cast<size_t>(state.ringIndex)] =
            TimeStamp(now) + " (" + std::to_string(state.counter) + ")> " + text;
        std::string record = BuildRecord(state, text);
        size_t done = 0;
        // pwrite at the record's own offset writes from the start of the file whatever the
        // descriptor's position; a short write continues where it stopped, and EINTR retries.
        while (done < record.size()) {
            ssize_t put = ::pwrite(state.fd, record.data() + done, record.size() - done,
                                   static_cast<off_t>(done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                break; // logging never disturbs the caller
            done += static_cast<size_t>(put);
        }
    } catch (...) {
    }
}

bool Debug_Active() {
    return State().active;
}

std::string debug_dump() {
    TDebugState& state = State();
    std::lock_guard guard(state.lock);
    if (!state.active)
        return "debugdump fehler: debug nicht aktiv!";
    if (!state.open)
        return "debugdump fehler: debugdatei nicht offen!";
    // pread from offset 0 leaves the write position alone; a file shorter than the buffer ends the
    // loop at n == 0.
    std::string bytes(kDumpReadBytes, '\0');
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n =
            ::pread(state.fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return "debug_dump exception: " + std::string(std::strerror(errno));
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    // the record ends at the first zero byte after its first byte
    size_t end = bytes.empty() ? 0 : bytes.find('\0', 1);
    // With no zero byte in what was read, all of it is kept.
    if (end != std::string::npos)
        bytes.resize(end);
    // Each byte becomes its Latin-1 character, so the text shows the low byte of each code unit,
    // which for characters above U+00FF is not the character written.
    return DebugBytesToText(bytes);
}
