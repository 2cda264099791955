#pragma once

#include "result_unit.h"

#include <string>

// Directory helpers. All results without trailing path delimiter, empty when not found.

// Directory of the running program file (/proc/self/exe).
std::string GetProgramDirectory();
// True when the program directory contains "WindowsApps" (compared in lower case).
bool IsUWPPath();
// True when the program runs from a self-contained package that brings its own decoder: the
// WindowsApps rule of IsUWPPath, or a Flatpak, Snap or AppImage (their runtimes set FLATPAK_ID,
// SNAP or APPIMAGE). Kept apart from IsUWPPath because that one also names the data directory.
bool IsPackagedMode();
// The data directory for name: first <R1>/<name>, then <R2>/<name>, then
// <R2>/Anwendungsdaten/<name> (where earlier versions made it: found, never made), then the first
// two with creation (when create is set). R1 is $XDG_DATA_HOME (default ~/.local/share), R2 is
// /var/lib. A root that names no existing directory is skipped. A failed creation is a warning in
// problem (when given) for the caller to show; the search goes on. Empty when no writable
// directory was found.
std::string FindDataDirectory(const std::string& name, bool create, TResult* problem = nullptr);
// Same search over explicitly given roots (an empty root is skipped).
std::string FindDataDirectoryIn(const std::string& userRoot, const std::string& commonRoot,
                                const std::string& name, bool create, TResult* problem = nullptr);
// True when the file "schreibtest.debug" (16 zero bytes) can be created in the directory; the file
// is deleted again.
bool WriteTest(const std::string& directory);
// True when the path names an existing directory (false for an empty path or any error).
bool IsDirectory(const std::string& path);
// Creates the path with all missing parents; true when it is a directory afterwards.
bool ForceDirectory(const std::string& path);
// $TMPDIR, else /tmp.
std::string GetTempDirectory();
// The first absolute directory of PATH that holds an executable file "ffmpeg"; empty when none.
std::string FFmpegDirectoryOnPath();
// Where decoder programs are looked for: the directory of ffmpeg found on PATH, else /usr/bin.
std::string GetProgramFilesDirectory();
std::string GetProgramFiles64Directory();

// The FFmpeg preset: ffmpeg in programDirectory writing the first 21 minutes of the audio as WAV
// to "%o", and the pipe output that sends it to standard output.
std::string FFmpegPresetCmd(const std::string& programDirectory);
inline constexpr const char* kFFmpegPresetPipeOutParam = "pipe:1";
// Turns the FFmpeg preset of earlier versions (a WAV cut at 50 MB, under 5 minutes of CD audio)
// into the current one, for ffmpeg in any directory; true when cmd was such a preset. Any other
// command stays as it is.
bool MendOldFFmpegPresetCmd(std::string& cmd);

// The two roots of the data directory search as configured by the environment (before the
// existence check).
std::string DataRootUser();   // $XDG_DATA_HOME, else $HOME/.local/share
std::string DataRootCommon(); // /var/lib
