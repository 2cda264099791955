/*
 * Holds the program's global settings and paths, and moves them between these variables and the
 * configuration INI file. InitGlobals must run first: it sets the read path (program directory),
 * the write path (data directory) and IsUWP, which InitProgramVersion, CheckStartPaths,
 * CreateDataSubdirectories and ConfigurationFilePath depend on. LoadConfigurationValues then fills
 * the globals from the file and writes back the start counter, identity and decoder defaults.
 * SaveConfigurationValues writes the session's values in one held save. The journal, organise and
 * tag-editor accessors each open the file for a single value and fall back to defaults when no
 * write path is known. Speicherfreigabe calls hooks that other parts register.
 */
#include "verocantine_glob_unit.h"

#include "debug_unit.h"
#include "inifile_unit.h"
#include "os_api_unit.h"
#include "syspfadutil_unit.h"
#include "textutil_unit.h"
#include "translate_unit.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

// Shown until InitProgramVersion replaces it.
std::string ProgramVersion = "?.??";
std::string ProgramDate;
bool IsUWP = false;
// Directory of the program file; empty when /proc/self/exe cannot be read.
std::string startpfad_read;
// Writable data directory found by InitGlobals; when it is empty, the per-value accessors below
// return defaults and refuse to store.
std::string startpfad_write;
std::string userid;
// Number of starts: increased and stored by every LoadConfigurationValues.
int32_t UCOUNT = 0;
// Day number (see DayNumber) of the first start of the current version; set anew when the stored
// version differs.
int32_t INSTDATUM = 0;
bool debugstart = false;
bool DPIscaling = true;
int32_t dpabfragepos = 1;
std::vector<std::string> SavedDirectories;
std::vector<std::string> SelectedDirectories;
bool ExtDecoderVerwenden = false;
bool ExtDecoderPipeModus = false;
bool ExtDecoderAlleFormate = false;
std::string ExtDecoderCMD;
std::string ExtDecoderPipeoutParam;
std::string ExtDecoderTempDir;
// True once the file has a DECODER section or the first-start preset was applied; it decides
// whether decoder values are written and whether the preset may apply.
bool DecoderSettingsChosen = false;
std::string CachePath;
int32_t CacheMaxSizeMB = kCacheMaxSizeMBDefault;

namespace {

const char* const kLfCr = "\n\r";
const std::string kSectionKonfig = "KONFIG";
const std::string kSectionManuell = "MANUELLEAUSWAHL";
const std::string kSectionVerz = "VERZEICHNISAUTOMATIK";
const std::string kSectionDecoder = "DECODER";
const std::string kSectionCache = "CACHE";
const std::string kSectionJournal = "JOURNAL";
const std::string kSectionOrganise = "ORGANISE";
const std::string kSectionTagEditor = "TAGEDITOR";
// Keys verz1 to verz25 are read at most.
constexpr int kMaxSavedDirectories = 25;
constexpr int kUseridLength = 25;

// Callbacks set by other parts of the program; Speicherfreigabe skips any that is unset.
struct THooks {
    std::function<void()> fileListClearResults;
    std::function<void()> fileListEmpty;
    std::function<void()> scannerListsClear;
    std::function<void()> refreshAllPages;
};

// A function-local static is built on first use, so setting a hook from another unit's static
// initialisation cannot meet an unbuilt object.
THooks& Hooks() {
    static THooks hooks;
    return hooks;
}

// Trims like the rest of the program: every control character and the space.
std::tm LocalTime(std::chrono::system_clock::time_point when) {
    // localtime_r fills a struct owned by the caller instead of a shared one, so concurrent
    // callers cannot overwrite each other's result.
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

std::string FormatLocal(std::chrono::system_clock::time_point when, const char* format) {
    std::tm local = LocalTime(when);
    char text[64];
    // The longest format used here, "%Y-%m-%d_%H_%M_%S", gives 19 characters, well within the
    // buffer.
    std::strftime(text, sizeof text, format, &local);
    return text;
}

std::string ReplaceChar(std::string text, char from, char to) {
    for (char& c : text)
        if (c == from)
            c = to;
    return text;
}

std::string NewUserid() {
    // seeded by the clock, mixed with the system's entropy so that two installations started in
    // the same instant still differ
    std::seed_seq seed{
        static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()),
        static_cast<uint64_t>(std::random_device{}())};
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> letter(0, 24); // A to Y; Z never occurs
    std::string id;
    // Always 25 upper-case letters, each drawn from 25 possible values.
    for (int i = 0; i < kUseridLength; ++i)
        id += static_cast<char>('A' + letter(generator));
    return id;
}

// True when the path already is a directory or mkdir makes it (0755 reduced by the umask). Only
// the last component is made, so the parent must exist; a non-directory already there gives false.
bool MakeDirectory(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return true;
    return ::mkdir(path.c_str(), 0755) == 0;
}

} // namespace

TResult InitGlobals() {
    // IsUWP must be known before the search, because it adds "_UWP" to the data directory name.
    startpfad_read = GetProgramDirectory();
    IsUWP = IsUWPPath();
    TResult problem;
    // The search may create directories; a failed creation comes back as a warning while the
    // search goes on, so startpfad_write may still be set.
    startpfad_write = FindDataDirectory(IsUWP ? ProductName + "_UWP" : ProductName, true, &problem);
    return problem;
}

void InitProgramVersion() {
    struct stat info {};
    // The program date is the program file's modification time in local time, as YYYY-MM-DD; it
    // stays empty when stat fails.
    if (::stat("/proc/self/exe", &info) == 0)
        ProgramDate =
            FormatLocal(std::chrono::system_clock::from_time_t(info.st_mtime), "%Y-%m-%d");
    ProgramVersion = "?.??";
    // The version becomes the short version plus " 64Bit", and " UWP" when IsUWP was set by
    // InitGlobals.
    ProgramVersion = GetAppVersionStr(TVersionForm::Short);
    ProgramVersion += " 64Bit";
    if (IsUWP)
        ProgramVersion += " UWP";
}

TResult CheckStartPaths() {
    // Both paths must be known; otherwise a warning lists both, an empty one showing nothing after
    // its colon.
    if (!startpfad_read.empty() && !startpfad_write.empty())
        return {};
    return TResult::Warning(
        tr_("Interner Fehler: Es konnte kein Datenpfad gefunden/erzeugt werden!") + kLfCr +
        tr_("Sollte dieses Problem permanent auftreten, wenden Sie sich bitte an den "
            "technischen Support!") +
        kLfCr + "startpfad_read:" + startpfad_read + kLfCr + "startpfad_write:" + startpfad_write +
        kLfCr);
}

TResult CreateDataSubdirectories() {
    // Cache and Backup are made directly below the write path, which must already exist; the first
    // failure returns a warning and the second directory is not tried.
    for (const char* sub : {"Cache", "Backup"}) {
        if (!MakeDirectory(startpfad_write + "/" + sub))
            return TResult::Warning(
                tr_("Fehler: Verzeichnisstruktur konnte nicht angelegt werden!") + kLfCr +
                "startpfad_write: " + startpfad_write);
    }
    return {};
}

std::string DebugHeaderText() {
    return ProductName + " " + ProgramVersion + " RP: " + startpfad_read +
           " WP: " + startpfad_write;
}

std::string ConfigurationFilePath() {
    // With an empty write path this would point to the file system root, so the accessors below
    // test startpfad_write first.
    return startpfad_write + "/" + ProductName + ConfigFileExt;
}

// Counts local calendar days since 30 December 1899: 1 January 1900 gives 2, and 1 January 2000
// gives 36526. Going through year_month_day ignores the time of day and daylight-saving shifts.
int32_t DayNumber(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    std::tm local = LocalTime(when);
    year_month_day date{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
                        day{static_cast<unsigned>(local.tm_mday)}};
    constexpr year_month_day epoch{year{1899}, month{12}, day{30}};
    return static_cast<int32_t>((sys_days{date} - sys_days{epoch}).count());
}

// Quotes are stored as '#' and turned back on reading, so "ffmpeg" in quotes is stored as
// #ffmpeg#.
std::string DecoderValueToIni(const std::string& value) {
    return ReplaceChar(value, '"', '#');
}
std::string DecoderValueFromIni(const std::string& value) {
    return ReplaceChar(value, '#', '"');
}

namespace {
// Each write saves at once unless the caller held saves. Writing any key creates the DECODER
// section, so a later ReadDecoderSettings treats the settings as chosen.
void WriteDecoderSettings(TIniFile& ini) {
    ini.WriteBool(kSectionDecoder, "ExtDecoderVerwenden", ExtDecoderVerwenden);
    ini.WriteBool(kSectionDecoder, "ExtDecoderPipeModus", ExtDecoderPipeModus);
    ini.WriteBool(kSectionDecoder, "ExtDecoderAlleFormate", ExtDecoderAlleFormate);
    ini.WriteString(kSectionDecoder, "ExtDecoderCMD", DecoderValueToIni(ExtDecoderCMD));
    ini.WriteString(kSectionDecoder, "ExtDecoderPipeoutParam",
                    DecoderValueToIni(ExtDecoderPipeoutParam));
    ini.WriteString(kSectionDecoder, "ExtDecoderTempDir", DecoderValueToIni(ExtDecoderTempDir));
}
} // namespace

void LoadConfigurationValues(const std::string& iniPath) {
    // Create the file empty when missing (it holds the user's identity: private to the user).
    int fd = ::open(iniPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    TIniFile ini(iniPath);

    INSTDATUM = ini.ReadInteger(kSectionKonfig, "INSTDATUM", 0);
    std::string storedVersion = ini.ReadString(kSectionKonfig, "PROGVERS", "");
    // Compared after trimming, so stray spaces or control characters in the file do not count as a
    // new version; a missing INSTDATUM also counts as a first start.
    if (INSTDATUM == 0 ||
        TrimSpaceAndControls(storedVersion) != TrimSpaceAndControls(ProgramVersion)) {
        ini.WriteString(kSectionKonfig, "PROGVERS", TrimSpaceAndControls(ProgramVersion));
        INSTDATUM = DayNumber();
        ini.WriteInteger(kSectionKonfig, "INSTDATUM", INSTDATUM);
        // a new version starts with the default window placement
        ini.EraseSection("FORM_Mainform");
    }

    // An empty id is replaced by a new random one, which is stored at once so later starts keep
    // it.
    ReadUserid(ini);
    if (userid.empty()) {
        userid = NewUserid();
        ini.WriteString(kSectionKonfig, "userid", userid);
    }

    int32_t starts = ini.ReadInteger(kSectionKonfig, "UCOUNT", 0);
    // Counting stops at INT32_MAX instead of overflowing; a stored value that is not a number
    // reads as 0, so the count restarts at 1.
    UCOUNT = starts < INT32_MAX ? starts + 1 : starts;
    ini.WriteInteger(kSectionKonfig, "UCOUNT", UCOUNT);

    // Read as "debugstart" but saved as "DebugStart"; key names are compared without case, so both
    // are the same key.
    debugstart = ini.ReadBool(kSectionKonfig, "debugstart", false);
    DPIscaling = ini.ReadBool(kSectionKonfig, "DPIscaling", true);
    dpabfragepos = ini.ReadInteger(kSectionManuell, "dpabfragepos", 1);

    SavedDirectories.clear();
    SelectedDirectories.clear();
    // Keys are read in order until the first value that is blank after trimming, so a gap ends the
    // list: with verz1 and verz3 set, only verz1 is read.
    for (int i = 1; i <= kMaxSavedDirectories; ++i) {
        std::string directory = ini.ReadString(kSectionVerz, "verz" + std::to_string(i), "");
        if (!directory.empty())
            SavedDirectories.push_back(directory);
        if (TrimSpaceAndControls(directory).empty())
            break;
    }

    // Read first, so that the preset knows whether the file already made a choice. The preset call
    // comes first in the condition, so it runs whatever mended holds. The settings are written
    // back when the preset applied or an old FFmpeg command was mended.
    const bool mended = ReadDecoderSettings(ini);
    if (ApplyFirstStartDecoderPreset() || mended)
        WriteDecoderSettings(ini);
    // The default cache path ends with a delimiter, unlike the other paths here.
    CachePath = ini.ReadString(kSectionCache, "CachePath", startpfad_write + "/Cache/");
    CacheMaxSizeMB = ReadCacheMaxSizeMB(ini);
}

int32_t ReadCacheMaxSizeMB(const TIniFile& ini) {
    const int32_t megabytes = ini.ReadInteger(kSectionCache, "MaxSizeMB", kCacheMaxSizeMBDefault);
    // Only a negative size falls back to the default; 0 is kept.
    return megabytes >= 0 ? megabytes : kCacheMaxSizeMBDefault;
}

void ReadUserid(const TIniFile& ini) {
    userid = ini.ReadString(kSectionKonfig, "userid", "");
}

bool ReadDecoderSettings(const TIniFile& ini) {
    // The section's presence alone, even when it is empty, counts as the user's choice and blocks
    // the first-start preset.
    DecoderSettingsChosen = ini.SectionExists(kSectionDecoder);
    ExtDecoderVerwenden = ini.ReadBool(kSectionDecoder, "ExtDecoderVerwenden", false);
    ExtDecoderPipeModus = ini.ReadBool(kSectionDecoder, "ExtDecoderPipeModus", false);
    ExtDecoderAlleFormate = ini.ReadBool(kSectionDecoder, "ExtDecoderAlleFormate", false);
    ExtDecoderCMD = DecoderValueFromIni(ini.ReadString(kSectionDecoder, "ExtDecoderCMD", ""));
    ExtDecoderPipeoutParam =
        DecoderValueFromIni(ini.ReadString(kSectionDecoder, "ExtDecoderPipeoutParam", ""));
    ExtDecoderTempDir =
        DecoderValueFromIni(ini.ReadString(kSectionDecoder, "ExtDecoderTempDir", ""));
    // True when an old preset in ExtDecoderCMD was rewritten; the caller must write it back for
    // the change to persist.
    return MendOldFFmpegPresetCmd(ExtDecoderCMD);
}

int32_t JournalMaxAgeDays() {
    if (startpfad_write.empty())
        return kJournalMaxAgeDaysDefault;
    // Each accessor opens the file anew, so it reads the current file content, not the values
    // loaded at start.
    const TIniFile ini(ConfigurationFilePath());
    const int32_t days = ini.ReadInteger(kSectionJournal, "MaxAgeDays", kJournalMaxAgeDaysDefault);
    return days >= 0 ? days : kJournalMaxAgeDaysDefault;
}

bool SetJournalMaxAgeDays(int32_t days) {
    // A negative count is refused without touching the file.
    if (startpfad_write.empty() || days < 0)
        return false;
    TIniFile ini(ConfigurationFilePath());
    return ini.WriteInteger(kSectionJournal, "MaxAgeDays", days);
}

std::string OrganisePattern() {
    if (startpfad_write.empty())
        return kOrganisePatternDefault;
    const TIniFile ini(ConfigurationFilePath());
    const std::string pattern = ini.ReadString(kSectionOrganise, "Pattern", "");
    return pattern.empty() ? kOrganisePatternDefault : pattern;
}

bool SetOrganisePattern(const std::string& pattern) {
    // An empty pattern is refused: reading treats an empty value as absent and returns the
    // default.
    if (startpfad_write.empty() || pattern.empty())
        return false;
    TIniFile ini(ConfigurationFilePath());
    return ini.WriteString(kSectionOrganise, "Pattern", pattern);
}

bool OrganiseWindowsNames() {
    // Without a write path the result is true, the same default the ReadBool below uses.
    if (startpfad_write.empty())
        return true;
    const TIniFile ini(ConfigurationFilePath());
    return ini.ReadBool(kSectionOrganise, "WindowsNames", true);
}

bool SetOrganiseWindowsNames(bool on) {
    if (startpfad_write.empty())
        return false;
    TIniFile ini(ConfigurationFilePath());
    return ini.WriteBool(kSectionOrganise, "WindowsNames", on);
}

bool OrganiseRenameAfterAccept() {
    if (startpfad_write.empty())
        return false;
    const TIniFile ini(ConfigurationFilePath());
    return ini.ReadBool(kSectionOrganise, "RenameAfterAccept", false);
}

bool SetOrganiseRenameAfterAccept(bool on) {
    if (startpfad_write.empty())
        return false;
    TIniFile ini(ConfigurationFilePath());
    return ini.WriteBool(kSectionOrganise, "RenameAfterAccept", on);
}

namespace {
std::string StoredPattern(const std::string& key, const std::string& fallback) {
    if (startpfad_write.empty())
        return fallback;
    const TIniFile ini(ConfigurationFilePath());
    const std::string pattern = ini.ReadString(kSectionTagEditor, key, "");
    return pattern.empty() ? fallback : pattern;
}

bool StorePattern(const std::string& key, const std::string& pattern) {
    // Refused for the same reason as an empty organise pattern: reading would turn it into the
    // fallback.
    if (startpfad_write.empty() || pattern.empty())
        return false;
    TIniFile ini(ConfigurationFilePath());
    return ini.WriteString(kSectionTagEditor, key, pattern);
}
} // namespace

std::string TagEditorFromNamePattern() {
    return StoredPattern("FromNamePattern", kTagEditorFromNamePatternDefault);
}

bool SetTagEditorFromNamePattern(const std::string& pattern) {
    return StorePattern("FromNamePattern", pattern);
}

std::string TagEditorRenamePattern() {
    return StoredPattern("RenamePattern", kTagEditorRenamePatternDefault);
}

bool SetTagEditorRenamePattern(const std::string& pattern) {
    return StorePattern("RenamePattern", pattern);
}

bool ApplyFirstStartDecoderPreset() {
    // Applies only when no decoder choice exists yet and an executable ffmpeg is on PATH. It then
    // picks pipe mode with the FFmpeg preset and marks the choice as made, so later starts do not
    // apply it again; ExtDecoderAlleFormate and ExtDecoderTempDir are left as they are.
    if (DecoderSettingsChosen)
        return false;
    const std::string directory = FFmpegDirectoryOnPath();
    if (directory.empty())
        return false;
    ExtDecoderVerwenden = true;
    ExtDecoderPipeModus = true;
    ExtDecoderCMD = FFmpegPresetCmd(directory);
    ExtDecoderPipeoutParam = kFFmpegPresetPipeOutParam;
    DecoderSettingsChosen = true;
    return true;
}

bool SaveConfigurationValues(const std::string& iniPath) {
    TIniFile ini(iniPath);
    // All writes below change memory only; Flush at the end writes the file once.
    ini.HoldSaves();
    ini.WriteBool(kSectionKonfig, "DebugStart", debugstart);
    ini.WriteBool(kSectionKonfig, "DPIscaling", DPIscaling);
    ini.WriteInteger(kSectionManuell, "dpabfragepos", dpabfragepos);
    // Only a selection made in this session replaces the stored one.
    if (!SelectedDirectories.empty()) {
        // The old list is erased first, so a shorter new selection leaves no stale higher-numbered
        // keys.
        ini.EraseSection(kSectionVerz);
        for (size_t i = 0; i < SelectedDirectories.size(); ++i)
            ini.WriteString(kSectionVerz, "verz" + std::to_string(i + 1), SelectedDirectories[i]);
    }
    // The built-in default stays unwritten until chosen, so a later start may still choose FFmpeg.
    if (DecoderSettingsChosen || ExtDecoderVerwenden || ExtDecoderPipeModus ||
        ExtDecoderAlleFormate || !ExtDecoderCMD.empty() || !ExtDecoderPipeoutParam.empty() ||
        !ExtDecoderTempDir.empty())
        WriteDecoderSettings(ini);
    ini.WriteString(kSectionCache, "CachePath", CachePath);
    ini.WriteInteger(kSectionCache, "MaxSizeMB", CacheMaxSizeMB);
    // The result is that of the single held save.
    return ini.Flush();
}

std::string BackupFileName(const std::string& name, std::chrono::system_clock::time_point when) {
    // Appends the local time as YYYY-MM-DD_HH_MM_SS, so backups made in different seconds get
    // different names that sort by time.
    return name + "_" + FormatLocal(when, "%Y-%m-%d_%H_%M_%S");
}

std::string ConfigBackupFileName(std::chrono::system_clock::time_point when) {
    return BackupFileName(ProductName + BackupFileExt, when);
}

std::string MoveIntoBackup(const std::string& directory, const std::string& file,
                           const std::string& backupName) {
    const std::string backup = directory + "/Backup/" + backupName;
    // Returns the backup path, or empty when the move failed.
    if (!MoveFileTo(file, backup, true))
        return {};
    return backup;
}

TResetResult ResetConfiguration(const TAsk& ask, TResult& told) {
    if (!ask(TResult::Question(
            tr_("Achtung: Ihre aktuelle Konfiguration sowie gespeicherte Zustände werden "
                "gelöscht!") +
                kLfCr +
                tr_("Das Programm hat beim nächsten Start wieder seine ursprüngliche "
                    "Programmkonfiguration.") +
                kLfCr,
            TMsgButtons::OkAbort)))
        return TResetResult::Cancelled;

    const std::string iniPath = ConfigurationFilePath();
    std::string keptUserid;
    {
        // Read in its own scope, so this object is gone before the file is moved away.
        TIniFile ini(iniPath);
        keptUserid = ini.ReadString(kSectionKonfig, "userid", "");
    }
    if (MoveIntoBackup(startpfad_write, iniPath,
                       ConfigBackupFileName(std::chrono::system_clock::now()))
            .empty()) {
        told = TResult::Error(
            tr_("Fehler beim Löschen der Konfigurationsdatei. Bitte Anwendung schließen und "
                "Datei manuell löschen.") +
            kLfCr + "startpfad_write: " + startpfad_write);
        return TResetResult::MoveFailed;
    }
    {
        // A new file holding only the user id replaces the moved one, so the identity survives the
        // reset.
        TIniFile ini(iniPath);
        ini.WriteString(kSectionKonfig, "userid", keptUserid);
    }
    told = TResult::Information(
        tr_("Konfiguration wurde entfernt, Startkonfiguration wird wiederhergestellt!") +
        "\n\r\n\r" + tr_("Bitte Anwendung neu starten!"));
    return TResetResult::Done;
}

void SetFileListClearResultsHook(std::function<void()> hook) {
    Hooks().fileListClearResults = std::move(hook);
}
void SetFileListEmptyHook(std::function<void()> hook) {
    Hooks().fileListEmpty = std::move(hook);
}
void SetScannerListsClearHook(std::function<void()> hook) {
    Hooks().scannerListsClear = std::move(hook);
}
void SetRefreshAllPagesHook(std::function<void()> hook) {
    Hooks().refreshAllPages = std::move(hook);
}

void Speicherfreigabe(bool full, const std::string& reason) {
    Debug_Log("Speicherfreigabe: " + reason);
    THooks& hooks = Hooks();
    // Results are always cleared and pages are refreshed last; the steps between run only for
    // full.
    if (hooks.fileListClearResults)
        hooks.fileListClearResults();
    if (full) {
        if (hooks.fileListEmpty)
            hooks.fileListEmpty();
        // With the selection empty, SaveConfigurationValues keeps the stored directory list.
        SelectedDirectories.clear();
        if (hooks.scannerListsClear)
            hooks.scannerListsClear();
    }
    if (hooks.refreshAllPages)
        hooks.refreshAllPages();
}

// Accepts "onecore" or "/OneCore" in any a-z case, after spaces and control characters are
// trimmed.
bool IsOneCoreArgument(const std::string& argument) {
    std::string text = TrimSpaceAndControls(argument);
    if (!text.empty() && text.front() == '/')
        text.erase(0, 1);
    // Upper-casing a-z is all the comparison needs: folding ä, ö and ü as well cannot turn any
    // other text into "ONECORE".
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text == "ONECORE";
}

bool ApplyCommandLineOptions(const std::vector<std::string>& arguments, TResult& problem) {
    bool oneCore = false;
    for (const std::string& argument : arguments) {
        // Every matching argument binds to the first core again; a failure leaves a warning in
        // problem, but the option still counts as given.
        if (TrimSpaceAndControls(argument).empty() || !IsOneCoreArgument(argument))
            continue;
        oneCore = true;
        if (!ProcessorAffinityFirstCore())
            problem = TResult::Warning(tr_("Fehler beim Ausführen der Prozessorzuordnung"));
    }
    return oneCore;
}
