#pragma once

#include <string>

// Operating-system services used through plain functions. Free of shared state; safe on any thread.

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

// Renames or moves a file. With failIfExists an existing target makes the move fail (atomically:
// renameat2 RENAME_NOREPLACE, or link + unlink where the file system lacks it); otherwise an
// existing target is replaced. Moves across file systems copy the file and delete the source.
bool MoveFileTo(const std::string& source, const std::string& target, bool failIfExists);

// Binds the whole process (every thread now running, and threads created later) to its first
// permitted processor. False when the system refuses.
bool ProcessorAffinityFirstCore();
