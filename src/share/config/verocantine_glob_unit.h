#pragma once

#include "result_unit.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Process-wide settings of the program and the operations on them. Plain global values, read and
// written from the user-interface thread only (no lock).

// Fixed names.
inline const std::string ProductName = "Verocantine";
inline const std::string ConfigFileExt = ".ini";
inline const std::string BackupFileExt = ".inibackup";
inline const std::string ProgramFileName = "verocantine"; // the executable's file name here
inline const std::string ManualFileName = "Verocantine_Handbuch.pdf";

extern std::string ProgramVersion; // "?.??" until InitProgramVersion
extern std::string ProgramDate;    // program file's modification date "yyyy-mm-dd", or empty
extern bool IsUWP;
extern std::string startpfad_read;  // program directory, no trailing delimiter
extern std::string startpfad_write; // data directory, no trailing delimiter; empty when none found
extern std::string userid;          // anonymous 25-letter identity (A..Y)
extern int32_t UCOUNT;              // number of program starts
extern int32_t INSTDATUM;           // day number of the first start of this program version
extern bool debugstart;
extern bool DPIscaling;
extern int32_t dpabfragepos; // kept in the file and written back unchanged
extern std::vector<std::string> SavedDirectories;
extern std::vector<std::string> SelectedDirectories;
extern bool ExtDecoderVerwenden;
extern bool ExtDecoderPipeModus;
// The external decoder takes every format, not only those the built-in decoder cannot read.
extern bool ExtDecoderAlleFormate;
extern std::string ExtDecoderCMD;
extern std::string ExtDecoderPipeoutParam;
extern std::string ExtDecoderTempDir;
// The decoder settings were chosen: the configuration holds them, the user took them over in the
// settings dialog, or the first start chose the FFmpeg preset. Until then they are not saved, so
// a later start can still find ffmpeg and choose the preset.
extern bool DecoderSettingsChosen;
extern std::string CachePath; // with trailing delimiter; default startpfad_write + "/Cache/"
// The most the cache files may take, in MB (2^20 bytes); 0: none, every file is looked up at the
// service.
inline constexpr int32_t kCacheMaxSizeMBDefault = 2048;
extern int32_t CacheMaxSizeMB;
inline int64_t CacheMaxBytes(int64_t megabytes) {
    return megabytes * 1024 * 1024;
}

// Module initialisation (first thing main() does, before the single-instance guard):
// startpfad_read, IsUWP, and startpfad_write through FindDataDirectory(name, create = true). The
// result, for the caller to show: a data directory that could not be made.
TResult InitGlobals();

// ProgramDate from the program file, and ProgramVersion := short version text + " 64Bit"
// (+ " UWP" when IsUWP).
void InitProgramVersion();

// The warning "Interner Fehler: Es konnte kein Datenpfad ..." when startpfad_read or
// startpfad_write is empty (the caller shows it and terminates), else empty.
TResult CheckStartPaths();
// Creates "Cache" and then "Backup" in the data directory when missing (one level). On failure
// the warning "Fehler: Verzeichnisstruktur konnte nicht angelegt werden!" (the caller shows it
// and terminates), else empty.
TResult CreateDataSubdirectories();
// Header text of the debug file: product name, version, program and data directory.
std::string DebugHeaderText();

// The configuration file: startpfad_write + "/Verocantine.ini".
std::string ConfigurationFilePath();

// Whole days since 30 December 1899 of the local date of the given time (default: now).
int32_t DayNumber(std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

// Reads the configuration file into the settings (creating the file empty when missing). On a first
// start or a version change writes PROGVERS and INSTDATUM and erases "FORM_Mainform"; draws and
// writes a new userid when there is none; writes UCOUNT + 1; without decoder settings applies
// ApplyFirstStartDecoderPreset and writes the preset when it was chosen; writes back an FFmpeg
// preset of an earlier version mended. Window placement and menu
// check marks are the caller's.
void LoadConfigurationValues(const std::string& iniPath);
// Writes the settings back, in one safe replacement of the file (called whenever a setting changes
// and when closing is allowed); false when the file could not be written. The decoder settings are
// written only when chosen (or changed from the built-in default). An empty
// SelectedDirectories leaves the stored directory list untouched. Window placement is the caller's.
bool SaveConfigurationValues(const std::string& iniPath);

// Reads only the decoder settings (section "DECODER") into ExtDecoderVerwenden ...
// ExtDecoderTempDir, as LoadConfigurationValues does, without writing anything;
// DecoderSettingsChosen tells whether the file holds them. An FFmpeg preset stored by an earlier
// version is mended (MendOldFFmpegPresetCmd); true then, and the caller that saves writes it back.
class TIniFile;
bool ReadDecoderSettings(const TIniFile& ini);
// Reads only the installation's user id (section "KONFIG") into userid, without writing; empty
// when the file holds none (the desktop program makes one at its start).
void ReadUserid(const TIniFile& ini);
// [CACHE] MaxSizeMB; a missing or negative value gives the default.
int32_t ReadCacheMaxSizeMB(const TIniFile& ini);

// The longest age of the change journal's records in whole days (section "JOURNAL", key
// "MaxAgeDays"); 0 keeps them until the user clears them. The default without a configuration
// file or a valid value is kJournalMaxAgeDaysDefault. SetJournalMaxAgeDays writes it (false
// when it could not, or for a negative number).
inline constexpr int32_t kJournalMaxAgeDaysDefault = 365;
int32_t JournalMaxAgeDays();
bool SetJournalMaxAgeDays(int32_t days);

// The naming pattern files were organised with last (section "ORGANISE", key "Pattern"), which
// the organise window offers again; kOrganisePatternDefault without a configuration file or a
// stored one. OrganiseWindowsNames: whether names avoid the characters Windows and FAT refuse
// (key "WindowsNames", on by default). The setters write at once (false when they could not).
inline const std::string kOrganisePatternDefault = "%artist%/%album%/%track:2% %title%";
std::string OrganisePattern();
bool SetOrganisePattern(const std::string& pattern);
bool OrganiseWindowsNames();
bool SetOrganiseWindowsNames(bool on);
// Whether each file an accept in the comparison grid writes is renamed in its folder by the name
// part of OrganisePattern (key "RenameAfterAccept", off by default).
bool OrganiseRenameAfterAccept();
bool SetOrganiseRenameAfterAccept(bool on);

// The patterns the tag editor used last for taking tags from the file name (section "TAGEDITOR",
// key "FromNamePattern") and for renaming (key "RenamePattern"); the defaults do what the editor
// did before it took patterns. The setters write at once (false when they could not).
inline const std::string kTagEditorFromNamePatternDefault = "[%artist%-]%title%";
inline const std::string kTagEditorRenamePatternDefault = "[%artist% - ]%title%";
std::string TagEditorFromNamePattern();
bool SetTagEditorFromNamePattern(const std::string& pattern);
std::string TagEditorRenamePattern();
bool SetTagEditorRenamePattern(const std::string& pattern);

// The first-start rule: when no decoder settings are chosen (DecoderSettingsChosen false) and
// ffmpeg is found on PATH, the external decoder becomes the settings dialog's FFmpeg preset in pipe
// mode and DecoderSettingsChosen true; the result says whether that happened. Chosen settings, the
// built-in decoder chosen on purpose among them, are never changed. LoadConfigurationValues applies
// it and saves the result.
bool ApplyFirstStartDecoderPreset();

// The three string values of the "DECODER" section are stored with '#' for every double quote.
std::string DecoderValueToIni(const std::string& value);   // '"' -> '#'
std::string DecoderValueFromIni(const std::string& value); // '#' -> '"'

enum class TResetResult {
    Cancelled,  // the user did not confirm; nothing changed
    MoveFailed, // the file could not be moved into "Backup"; nothing changed (an error told)
    Done        // reset done (an information told): the caller ends the program at once, without
                // the close query, so the old settings are not written back
};
// Asks first (OK / Abort), then moves the configuration file into "Backup" (fail-if-exists) under
// a time-stamped name and starts a new file that holds only the current userid. told: what the
// caller shows afterwards (empty when cancelled).
TResetResult ResetConfiguration(const TAsk& ask, TResult& told);
// The backup file name for a given moment: "Verocantine.inibackup_2024-03-15_14_05_09" (local
// time).
std::string ConfigBackupFileName(std::chrono::system_clock::time_point when);
// name + "_" + the local time "2024-03-15_14_05_09": the name of a file moved into "Backup".
std::string BackupFileName(const std::string& name, std::chrono::system_clock::time_point when);
// Moves file into the "Backup" folder of directory under backupName, never over an existing
// file. The path it has there; empty when it could not be moved (nothing
// changed).
std::string MoveIntoBackup(const std::string& directory, const std::string& file,
                           const std::string& backupName);

// Releases the results of a run: logs "Speicherfreigabe: " + reason; clears every column but the
// first of the run's file list; when full, empties the file list, SelectedDirectories and the
// scanner's result lists; finally asks all pages to refresh. The modules that own these lists
// register what to do; an unset hook is skipped.
void Speicherfreigabe(bool full, const std::string& reason);
void SetFileListClearResultsHook(std::function<void()> hook); // clear all columns but the first
void SetFileListEmptyHook(std::function<void()> hook);        // full: empty the file list
void SetScannerListsClearHook(std::function<void()> hook);    // full: clear the scanner's lists
void SetRefreshAllPagesHook(std::function<void()> hook);      // the UI refreshes all pages

// Command line: true when the argument is the option ONECORE (trimmed, an optional leading "/",
// compared upper-cased with a-z and ä ö ü folded).
bool IsOneCoreArgument(const std::string& argument);
// Examines the arguments after the program name one by one (trimmed, empty ones skipped); ONECORE
// binds the process to its first processor; a refusal sets problem to the warning "Fehler beim
// Ausführen der Prozessorzuordnung" for the caller to show. Other arguments are ignored. Returns
// true when ONECORE was given.
bool ApplyCommandLineOptions(const std::vector<std::string>& arguments, TResult& problem);
