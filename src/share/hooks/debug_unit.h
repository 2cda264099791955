#pragma once

#include "result_unit.h"

#include <chrono>
#include <functional>
#include <string>

// The debug record: a crash-surviving file "debug.tmp" that every Debug_Log rewrites from offset 0
// with a header, the latest action and the five latest actions. One byte per character (the low
// 8 bits of its 16-bit code), at most 10,240 bytes, "(EOF)" and two zero bytes at the end; the file
// is never truncated. All functions may be called from any thread.

// Opens "debug.tmp" in directory (without truncating it) and starts logging. False when the file
// cannot be opened (with the warning in problem, for the caller to show) or the directory is
// empty.
bool Debug_Init(const std::string& header, const std::string& directory, TResult& problem);
// Closes the file (logging stops) and deletes it when deleteFile is set. False with the warning in
// problem when that fails.
bool Debug_Done(bool deleteFile, TResult& problem);
// Records one action; a no-op unless active and open; never disturbs the caller.
void Debug_Log(const std::string& text);
// The active flag (read without the lock).
bool Debug_Active();
// The current record as text (UTF-8), or an error text.
std::string debug_dump();

// The clock of the time stamps; tests set a fixed one. nullptr restores the system clock.
using TDebugClock = std::function<std::chrono::system_clock::time_point()>;
void Debug_SetClock(TDebugClock clock);

// The byte form of a text in the record: each UTF-16 code unit's low 8 bits.
std::string DebugTextToBytes(const std::string& utf8);
// And back: each byte as the character of that code (Latin-1) in UTF-8.
std::string DebugBytesToText(const std::string& bytes);
