/*
 * Tests how settings move between globals and an ini file in a temporary data directory.
 * LoadConfigurationValues fills the globals and, on some starts, writes the file straight away.
 * SaveConfigurationValues writes the globals out, and a fresh TIniFile or ReadFileText checks what
 * actually reached disk. Because these globals are shared by all tests, the fixture points
 * startpfad_write at the temporary directory, fixes ProgramVersion and clears the directory lists
 * and decoder settings, then restores them afterwards. Further tests cover resetting the
 * configuration through scripted message boxes, day numbers in local time, the memory-release
 * hooks and command-line parsing.
 */
#include "debug_unit.h"
#include "inifile_unit.h"
#include "scoped_env.h"
#include "syspfadutil_unit.h"
#include "test_support.h"
#include "verocantine_glob_unit.h"

#include <gtest/gtest.h>

#include <regex>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// A data directory of its own for every test, and the settings as at program start.
class Configuration : public ::testing::Test {
protected:
    // Backup is created because ResetConfiguration moves the old file there;
    // RefusedOrFailedResetChangesNothing deletes it to make that move fail. The decoder settings
    // and the selection are cleared so values set by one test do not reach the next.
    void SetUp() override {
        savedWrite = startpfad_write;
        savedVersion = ProgramVersion;
        startpfad_write = data.path().string();
        ProgramVersion = "1.00 64Bit";
        fs::create_directory(data / "Backup");
        SelectedDirectories.clear();
        ResetDecoderSettings();
    }
    // SavedDirectories is filled by loading, so it is cleared here as well as the selection.
    void TearDown() override {
        startpfad_write = savedWrite;
        ProgramVersion = savedVersion;
        SelectedDirectories.clear();
        SavedDirectories.clear();
    }
    // The path is asked for on every call and not stored, so it follows startpfad_write when
    // FirstStartChoosesFFmpegFromPath changes it in the middle of a test.
    std::string IniPath() const { return ConfigurationFilePath(); }
    // Turns every decoder global off or empty, DecoderSettingsChosen included. The FFmpeg tests
    // call it between loads to act as a fresh program start.
    static void ResetDecoderSettings() {
        ExtDecoderVerwenden = false;
        ExtDecoderPipeModus = false;
        ExtDecoderAlleFormate = false;
        ExtDecoderCMD.clear();
        ExtDecoderPipeoutParam.clear();
        ExtDecoderTempDir.clear();
        DecoderSettingsChosen = false;
    }

    // Each test gets its own directory; savedWrite and savedVersion hold the globals that TearDown
    // puts back.
    TTempDir data;
    std::string savedWrite;
    std::string savedVersion;
};

} // namespace

// With no file, loading at once writes PROGVERS, INSTDATUM as today's DayNumber, UCOUNT 1 and a
// 25-letter userid drawn from A to Y, and the global userid matches the written one. It also sets
// the defaults checked below, with CachePath as the data directory plus "/Cache/". A second load
// raises UCOUNT to 2 and keeps the id.
TEST_F(Configuration, FirstStartWritesIdentityAndCountersAtOnce) {
    ASSERT_FALSE(fs::exists(IniPath()));
    LoadConfigurationValues(IniPath());
    {
        // the file as it is on disk, before anything saves it
        TIniFile ini(IniPath());
        EXPECT_EQ(ini.ReadString("KONFIG", "PROGVERS", ""), "1.00 64Bit");
        EXPECT_EQ(ini.ReadInteger("KONFIG", "INSTDATUM", 0), DayNumber());
        EXPECT_EQ(ini.ReadInteger("KONFIG", "UCOUNT", 0), 1);
        const std::string id = ini.ReadString("KONFIG", "userid", "");
        EXPECT_TRUE(std::regex_match(id, std::regex("[A-Y]{25}"))) << id;
        EXPECT_EQ(id, userid);
    }
    EXPECT_EQ(UCOUNT, 1);
    EXPECT_FALSE(debugstart);
    EXPECT_TRUE(DPIscaling);
    EXPECT_EQ(dpabfragepos, 1);
    EXPECT_EQ(CachePath, data.path().string() + "/Cache/");

    const std::string firstId = userid;
    LoadConfigurationValues(IniPath());
    EXPECT_EQ(UCOUNT, 2);
    EXPECT_EQ(userid, firstId);
}

// INSTDATUM and PROGVERS are renewed, and the main window's placement forgotten, only on a first
// start of this version.
TEST_F(Configuration, VersionChangeErasesMainWindowPlacement) {
    // An older stored version renews both values. A version that differs only by surrounding
    // spaces does not, so the comparison ignores them. A stored day of 0 renews even though the
    // version matches. Only FORM_Mainform is erased, and PROGVERS ends as the current version in
    // every case.
    const struct {
        const char* storedVersion;
        int storedDay;
        bool renewed;
    } cases[] = {
        {"0.99 64Bit", 45000, true}, {" 1.00 64Bit ", 45000, false}, {"1.00 64Bit", 0, true}};
    for (const auto& c : cases) {
        WriteFileText(IniPath(), std::string("[KONFIG]\nPROGVERS=") + c.storedVersion +
                                     "\nINSTDATUM=" + std::to_string(c.storedDay) +
                                     "\n[FORM_Mainform]\nTOP=5\n[FORM_Other]\nTOP=7\n");
        LoadConfigurationValues(IniPath());
        TIniFile ini(IniPath());
        EXPECT_EQ(ini.SectionExists("FORM_Mainform"), !c.renewed) << c.storedVersion;
        EXPECT_TRUE(ini.SectionExists("FORM_Other"));
        EXPECT_EQ(INSTDATUM, c.renewed ? DayNumber() : c.storedDay);
        EXPECT_EQ(ini.ReadInteger("KONFIG", "INSTDATUM", -1), INSTDATUM);
        EXPECT_EQ(ini.ReadString("KONFIG", "PROGVERS", ""), "1.00 64Bit");
    }
}

TEST_F(Configuration, StoredDirectoriesAreReadUpToTheFirstEmptyKeyAndAtMost25) {
    // Builds lines verzN=/music/N for N from `from` to `to`, so entry N can be recognised by its
    // path.
    auto keys = [](int from, int to) {
        std::string text;
        for (int i = from; i <= to; ++i)
            text += "verz" + std::to_string(i) + "=/music/" + std::to_string(i) + "\n";
        return text;
    };
    const struct {
        const char* name;
        std::string section;
        size_t expected;
    } cases[] = {
        {"thirty keys", keys(1, 30), 25},
        {"first empty", "verz1=\n" + keys(2, 5), 0},
        {"gap at three", keys(1, 2) + "verz3=  \n" + keys(4, 9), 2},
        {"none", "", 0},
    };
    // Reading stops at the first empty or blank value ("verz3=  " counts as empty) and after 25
    // entries. Loading also empties SelectedDirectories, shown by the "stale" entry vanishing. The
    // last element is /music/N with N equal to the count, so the order is kept.
    for (const auto& c : cases) {
        WriteFileText(IniPath(), "[VERZEICHNISAUTOMATIK]\n" + c.section);
        SelectedDirectories = {"stale"};
        LoadConfigurationValues(IniPath());
        EXPECT_EQ(SavedDirectories.size(), c.expected) << c.name;
        EXPECT_TRUE(SelectedDirectories.empty());
        if (c.expected > 0) {
            EXPECT_EQ(SavedDirectories.back(), "/music/" + std::to_string(c.expected)) << c.name;
        }
    }
}

// With an empty selection, saving leaves all 40 stored keys as they were, even the 15 past the 25
// that loading reads.
TEST_F(Configuration, SaveReplacesStoredDirectoriesOnlyWithANewSelection) {
    std::string stored;
    for (int i = 1; i <= 40; ++i)
        stored += "verz" + std::to_string(i) + "=/old/" + std::to_string(i) + "\n";
    WriteFileText(IniPath(), "[VERZEICHNISAUTOMATIK]\n" + stored);

    SelectedDirectories.clear();
    SaveConfigurationValues(IniPath());
    {
        TIniFile ini(IniPath());
        EXPECT_EQ(ini.ReadSection("VERZEICHNISAUTOMATIK").size(), 40u);
        EXPECT_EQ(ini.ReadString("VERZEICHNISAUTOMATIK", "verz40", ""), "/old/40");
    }

    // A non-empty selection replaces the whole section: its 30 keys are written in full, although
    // loading would take only 25, and verz31 to verz40 are gone.
    for (int i = 1; i <= 30; ++i)
        SelectedDirectories.push_back("/new/" + std::to_string(i));
    SaveConfigurationValues(IniPath());
    TIniFile ini(IniPath());
    EXPECT_EQ(ini.ReadSection("VERZEICHNISAUTOMATIK").size(), 30u);
    EXPECT_EQ(ini.ReadString("VERZEICHNISAUTOMATIK", "verz30", ""), "/new/30");
    EXPECT_FALSE(ini.ValueExists("VERZEICHNISAUTOMATIK", "verz31"));
}

// Double quotes in decoder values are stored as '#' and turned back into quotes on load. The debug
// flag is written under the key DebugStart and still read back, and dpabfragepos sits in
// [MANUELLEAUSWAHL].
TEST_F(Configuration, QuotedDecoderCommandLineSurvivesTheFile) {
    const std::string command = "\"/usr/bin/ffmpeg\" -v quiet -i \"%i\" -f wav \"%o\"";
    ExtDecoderCMD = command;
    ExtDecoderPipeoutParam = "-f wav -";
    ExtDecoderTempDir = "/tmp/dec oder";
    ExtDecoderVerwenden = true;
    ExtDecoderPipeModus = false;
    debugstart = true;
    DPIscaling = false;
    dpabfragepos = 3;
    CachePath = "/var/cache/afp/";
    SaveConfigurationValues(IniPath());
    const std::string text = ReadFileText(IniPath());
    EXPECT_NE(text.find("ExtDecoderCMD=#/usr/bin/ffmpeg# -v quiet -i #%i# -f wav #%o#\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("DebugStart=1\n"), std::string::npos);
    EXPECT_NE(text.find("[MANUELLEAUSWAHL]\ndpabfragepos=3\n"), std::string::npos);

    // Each global is changed to something else before loading, so every assertion below proves
    // that the value came from the file.
    ExtDecoderCMD.clear();
    ExtDecoderVerwenden = false;
    debugstart = false;
    DPIscaling = true;
    dpabfragepos = 1;
    CachePath.clear();
    LoadConfigurationValues(IniPath());
    EXPECT_EQ(ExtDecoderCMD, command);
    EXPECT_EQ(ExtDecoderPipeoutParam, "-f wav -");
    EXPECT_EQ(ExtDecoderTempDir, "/tmp/dec oder");
    EXPECT_TRUE(ExtDecoderVerwenden);
    EXPECT_FALSE(ExtDecoderPipeModus);
    EXPECT_TRUE(debugstart); // written as "DebugStart", read as "debugstart"
    EXPECT_FALSE(DPIscaling);
    EXPECT_EQ(dpabfragepos, 3);
    EXPECT_EQ(CachePath, "/var/cache/afp/");
}

// The cache's limit: 2048 MB on a first start, 0 kept as "no cache", what is no size read as the
// default; it survives a save of the other settings.
TEST_F(Configuration, CacheMaxSizeMB) {
    // With no file the limit is 2048. A stored "-1" or a value that is not a number also gives
    // 2048, while "0" is kept. After a save with 0, loading returns 0 although the global was set
    // to 2048 in between.
    LoadConfigurationValues(IniPath());
    EXPECT_EQ(CacheMaxSizeMB, 2048);
    for (const auto& [text, megabytes] : {std::pair{"500", 500}, std::pair{"0", 0},
                                          std::pair{"-1", 2048}, std::pair{"viel", 2048}}) {
        WriteFileText(IniPath(), std::string("[CACHE]\nMaxSizeMB=") + text + "\n");
        LoadConfigurationValues(IniPath());
        EXPECT_EQ(CacheMaxSizeMB, megabytes) << text;
    }
    CacheMaxSizeMB = 0;
    SaveConfigurationValues(IniPath());
    CacheMaxSizeMB = 2048;
    LoadConfigurationValues(IniPath());
    EXPECT_EQ(CacheMaxSizeMB, 0);
}

// The change journal's longest age: a year without a setting or with one that is no number of
// days, 0 kept as "no limit", and the setting survives a save of the other settings.
TEST_F(Configuration, JournalMaxAgeDays) {
    // The value follows the file without a LoadConfigurationValues call, so the getter reads what
    // is on disk. A negative value or one that is not a number gives 365. The setter refuses -1,
    // and after setting 90 a full save still writes [JOURNAL] MaxAgeDays=90.
    EXPECT_EQ(JournalMaxAgeDays(), 365);
    for (const auto& [text, days] :
         {std::pair{"30", 30}, std::pair{"0", 0}, std::pair{"-5", 365}, std::pair{"viele", 365}}) {
        WriteFileText(IniPath(), std::string("[JOURNAL]\nMaxAgeDays=") + text + "\n");
        EXPECT_EQ(JournalMaxAgeDays(), days) << text;
    }
    EXPECT_FALSE(SetJournalMaxAgeDays(-1));
    ASSERT_TRUE(SetJournalMaxAgeDays(90));
    SaveConfigurationValues(IniPath());
    EXPECT_NE(ReadFileText(IniPath()).find("[JOURNAL]\nMaxAgeDays=90\n"), std::string::npos);
    EXPECT_EQ(JournalMaxAgeDays(), 90);
}

// A start without decoder settings chooses FFmpeg when it is on PATH and saves that; decoder
// settings once chosen (the built-in decoder among them) are never replaced, and a configuration
// saved while ffmpeg was missing still counts as "never chosen".
TEST_F(Configuration, FirstStartChoosesFFmpegFromPath) {
    // One directory holds an executable script named ffmpeg; owner_all sets its execute bit. The
    // other holds only ffmpeg.txt. XDG_DATA_HOME under the fake HOME makes FindDataDirectory
    // return home/data/ProductName, and IniPath follows it from here on.
    TTempDir home;
    const fs::path withFFmpeg = home / "with ffmpeg";
    const fs::path withoutFFmpeg = home / "bin";
    fs::create_directories(withFFmpeg);
    fs::create_directories(withoutFFmpeg);
    WriteFileText(withFFmpeg / "ffmpeg", "#!/bin/sh\nexit 0\n");
    fs::permissions(withFFmpeg / "ffmpeg", fs::perms::owner_all);
    WriteFileText(withoutFFmpeg / "ffmpeg.txt", "not a program");
    const TScopedEnv homeEnv("HOME", home.path().string());
    const TScopedEnv dataEnv("XDG_DATA_HOME", (home / "data").string());
    fs::create_directories(home / "data");
    startpfad_write = FindDataDirectory(ProductName, true);
    ASSERT_EQ(startpfad_write, (home / "data" / ProductName).string());
    // The expected command for a preset found in withFFmpeg, compared against ExtDecoderCMD after
    // each load.
    const std::string preset = FFmpegPresetCmd(withFFmpeg.string());
    const std::string builtIn = "[DECODER]\nExtDecoderVerwenden=0\nExtDecoderPipeModus=0\n"
                                "ExtDecoderCMD=\nExtDecoderPipeoutParam=\nExtDecoderTempDir=\n";
    const std::string own = "[DECODER]\nExtDecoderVerwenden=1\nExtDecoderPipeModus=0\n"
                            "ExtDecoderCMD=avconv -i #%i# #%o#\n";

    struct TCase {
        std::string name;
        std::string stored; // the configuration before the start; empty: none
        fs::path path;      // PATH
        bool preset;        // the FFmpeg preset is chosen
        std::string command;
    };
    // With no file and ffmpeg on PATH, loading picks the preset in pipe mode with "pipe:1" and
    // writes [DECODER] at once. Without ffmpeg nothing is chosen and no section is written. Stored
    // built-in or own settings are kept even with ffmpeg present, and the own command's '#' comes
    // back as quotes.
    const std::vector<TCase> cases = {
        {"no settings, ffmpeg on PATH", "", withFFmpeg, true, preset},
        {"no settings, no ffmpeg", "", withoutFFmpeg, false, ""},
        {"built-in chosen", builtIn, withFFmpeg, false, ""},
        {"own decoder chosen", own, withFFmpeg, false, "avconv -i \"%i\" \"%o\""},
    };
    for (const TCase& test : cases) {
        fs::remove(IniPath());
        if (!test.stored.empty())
            WriteFileText(IniPath(), test.stored);
        ResetDecoderSettings();
        // The first PATH entry does not exist, so the search must skip it and reach test.path.
        const TScopedEnv pathEnv("PATH", "/nonexistent:" + test.path.string());
        LoadConfigurationValues(IniPath());
        EXPECT_EQ(ExtDecoderVerwenden, test.preset || !test.command.empty()) << test.name;
        EXPECT_EQ(ExtDecoderPipeModus, test.preset) << test.name;
        EXPECT_EQ(ExtDecoderCMD, test.command) << test.name;
        EXPECT_EQ(ExtDecoderPipeoutParam, test.preset ? "pipe:1" : "") << test.name;
        {
            // saved at once, before anything else saves the file
            const TIniFile ini(IniPath());
            EXPECT_EQ(ini.SectionExists("DECODER"), test.preset || !test.stored.empty())
                << test.name;
            if (test.preset) {
                EXPECT_TRUE(ini.ReadBool("DECODER", "ExtDecoderVerwenden", false));
                EXPECT_TRUE(ini.ReadBool("DECODER", "ExtDecoderPipeModus", false));
                EXPECT_EQ(DecoderValueFromIni(ini.ReadString("DECODER", "ExtDecoderCMD", "")),
                          preset);
                EXPECT_EQ(ini.ReadString("DECODER", "ExtDecoderPipeoutParam", ""), "pipe:1");
            }
        }
        // Closing saves; a start with ffmpeg then finds the settings as they were.
        ASSERT_TRUE(SaveConfigurationValues(IniPath())) << test.name;
        ResetDecoderSettings();
        const TScopedEnv laterPath("PATH", withFFmpeg.string());
        LoadConfigurationValues(IniPath());
        // A later start with ffmpeg finds the preset in two cases: where it was chosen, and in "no
        // settings, no ffmpeg", whose save did not count as a choice. Stored settings keep their
        // command and stay out of pipe mode.
        const bool presetLater = test.preset || test.stored.empty();
        EXPECT_EQ(ExtDecoderCMD, presetLater ? preset : test.command) << test.name;
        EXPECT_EQ(ExtDecoderPipeModus, presetLater) << test.name;
    }

    // The built-in decoder taken over in the settings dialog is saved as a choice.
    fs::remove(IniPath());
    ResetDecoderSettings();
    DecoderSettingsChosen = true; // what the dialog's OK sets
    ASSERT_TRUE(SaveConfigurationValues(IniPath()));
    ResetDecoderSettings();
    const TScopedEnv pathEnv("PATH", withFFmpeg.string());
    // Even with ffmpeg on PATH, the saved choice keeps the built-in decoder: it is not used and
    // its command stays empty.
    LoadConfigurationValues(IniPath());
    EXPECT_FALSE(ExtDecoderVerwenden);
    EXPECT_EQ(ExtDecoderCMD, "");
}

// The FFmpeg preset an earlier version stored (cut at 50 MB) is mended and saved at start; a
// command of the user's own stays; the all-formats choice is read and written.
TEST_F(Configuration, OldFFmpegPresetIsMendedAtStart) {
    // The old preset carries -fs 50000000. Loading replaces it with FFmpegPresetCmd("/opt/ff") and
    // writes that back at once. The own command with -fs 90000000 stays as it is, and its
    // ExtDecoderAlleFormate=1 is read.
    const std::string old = "[DECODER]\nExtDecoderVerwenden=1\nExtDecoderPipeModus=1\n"
                            "ExtDecoderCMD=#/opt/ff/ffmpeg# -loglevel quiet -i #%i# -f wav -fs "
                            "50000000 -y #%o#\nExtDecoderPipeoutParam=pipe:1\n";
    const std::string own = "[DECODER]\nExtDecoderVerwenden=1\nExtDecoderPipeModus=1\n"
                            "ExtDecoderCMD=#/opt/ff/ffmpeg# -loglevel quiet -i #%i# -f wav -fs "
                            "90000000 -y #%o#\nExtDecoderAlleFormate=1\n";
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {old, FFmpegPresetCmd("/opt/ff"), false},
        {own, R"("/opt/ff/ffmpeg" -loglevel quiet -i "%i" -f wav -fs 90000000 -y "%o")", true},
    };
    for (const auto& [stored, command, allFormats] : cases) {
        WriteFileText(IniPath(), stored);
        ResetDecoderSettings();
        LoadConfigurationValues(IniPath());
        EXPECT_EQ(ExtDecoderCMD, command);
        EXPECT_EQ(ExtDecoderAlleFormate, allFormats);
        const TIniFile ini(IniPath());
        // DecoderValueFromIni turns the file's '#' form back into quotes, so the stored value can
        // be compared with the global.
        EXPECT_EQ(DecoderValueFromIni(ini.ReadString("DECODER", "ExtDecoderCMD", "")), command);
    }
    ExtDecoderAlleFormate = true;
    ASSERT_TRUE(SaveConfigurationValues(IniPath()));
    EXPECT_TRUE(TIniFile(IniPath()).ReadBool("DECODER", "ExtDecoderAlleFormate", false));
}

// The file ends in NUL and 0xFF bytes. Its UCOUNT=9 is not taken: the count is 1, as on a first
// start. The file is rewritten so that it loads, with UCOUNT 1 and the new userid.
TEST_F(Configuration, CorruptFileStartsWithDefaults) {
    WriteFileBytes(IniPath(), {'[', 'K', 'O', 'N', 'F', 'I', 'G',  ']', '\n', 'U',  'C',
                               'O', 'U', 'N', 'T', '=', '9', '\n', 0,   0xff, 0x00, 'x'});
    LoadConfigurationValues(IniPath());
    EXPECT_EQ(UCOUNT, 1);
    EXPECT_TRUE(DPIscaling);
    TIniFile ini(IniPath());
    EXPECT_TRUE(ini.Loaded());
    EXPECT_EQ(ini.ReadInteger("KONFIG", "UCOUNT", 0), 1);
    EXPECT_EQ(ini.ReadString("KONFIG", "userid", ""), userid);
}

// A confirmed reset leaves only [KONFIG] with the old userid and moves the previous file,
// unchanged, into Backup under a time-stamped name. The next load keeps the id and counts UCOUNT
// from 1 again. It also restores the default debug flag and finds no saved directories.
TEST_F(Configuration, ResetKeepsOnlyTheIdentity) {
    LoadConfigurationValues(IniPath());
    SelectedDirectories = {"/music"};
    debugstart = true;
    SaveConfigurationValues(IniPath());
    const std::string id = userid;
    const std::string before = ReadFileText(IniPath());

    {
        // Each scripted answer serves one box; shown() records which boxes appeared and with which
        // buttons.
        TScriptedMessageBox boxes;
        boxes.Answer(TMsgAnswer::Ok);
        TResult told;
        EXPECT_EQ(ResetConfiguration(AskResult, told), TResetResult::Done);
        const auto shown = boxes.shown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].buttons, TMsgButtons::OkAbort);
        EXPECT_EQ(told, TResult::Information("Konfiguration wurde entfernt, Startkonfiguration "
                                             "wird wiederhergestellt!\n\r\n\rBitte Anwendung "
                                             "neu starten!"));
    }
    EXPECT_EQ(ReadFileText(IniPath()), "[KONFIG]\nuserid=" + id + "\n");
    std::vector<fs::path> backups;
    for (const auto& entry : fs::directory_iterator(data / "Backup"))
        backups.push_back(entry.path());
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_TRUE(
        std::regex_match(backups[0].filename().string(),
                         std::regex(R"(Verocantine\.inibackup_\d{4}-\d\d-\d\d_\d\d_\d\d_\d\d)")));
    EXPECT_EQ(ReadFileText(backups[0]), before);

    LoadConfigurationValues(IniPath());
    EXPECT_EQ(userid, id);
    EXPECT_EQ(UCOUNT, 1);
    EXPECT_FALSE(debugstart);
    EXPECT_TRUE(SavedDirectories.empty());
}

// Abort gives Cancelled, shows no message, and leaves neither a file change nor a backup. With
// Backup removed the move fails: the result is MoveFailed, an error naming startpfad_write is
// reported, and the file keeps its content.
TEST_F(Configuration, RefusedOrFailedResetChangesNothing) {
    LoadConfigurationValues(IniPath());
    const std::string before = ReadFileText(IniPath());
    {
        TScriptedMessageBox boxes;
        boxes.Answer(TMsgAnswer::Abort);
        TResult told;
        EXPECT_EQ(ResetConfiguration(AskResult, told), TResetResult::Cancelled);
        EXPECT_EQ(boxes.shown().size(), 1u);
        EXPECT_TRUE(told.Empty());
    }
    EXPECT_EQ(ReadFileText(IniPath()), before);
    EXPECT_TRUE(fs::is_empty(data / "Backup"));

    fs::remove(data / "Backup"); // the move has nowhere to go
    {
        TScriptedMessageBox boxes;
        boxes.Answer(TMsgAnswer::Ok);
        TResult told;
        EXPECT_EQ(ResetConfiguration(AskResult, told), TResetResult::MoveFailed);
        EXPECT_EQ(boxes.shown().size(), 1u);
        EXPECT_EQ(told, TResult::Error("Fehler beim Löschen der Konfigurationsdatei. Bitte "
                                       "Anwendung schließen und Datei manuell löschen.\n\r"
                                       "startpfad_write: " +
                                       startpfad_write));
    }
    EXPECT_EQ(ReadFileText(IniPath()), before);
}

// DayNumber counts local calendar days from 1899-12-30. For 1900-03-01 that is 2 days to January
// 1, plus 31 to February 1, plus 28 to March 1, which makes 61. ConfigBackupFileName formats the
// local date and time with underscores between the time fields.
TEST(ConfigurationTime, DayNumbersAndBackupNamesUseLocalTime) {
    TScopedEnv zone("TZ", "UTC0");
    const auto moment = sys_days{2024y / March / 15} + hours{14} + minutes{5} + seconds{9};
    EXPECT_EQ(DayNumber(moment), 45366);
    EXPECT_EQ(DayNumber(sys_days{1899y / December / 30} + hours{12}), 0);
    EXPECT_EQ(DayNumber(sys_days{1900y / March / 1}), 61);
    EXPECT_EQ(ConfigBackupFileName(moment), "Verocantine.inibackup_2024-03-15_14_05_09");
    TScopedEnv east("TZ", "JST-9"); // 20:00 UTC is 05:00 of the next day there
    EXPECT_EQ(DayNumber(sys_days{2024y / March / 15} + hours{20}), 45367);
}

// Hooks run in a fixed order: results first, then, on a full release only, the list emptying and
// the scanner lists, and refresh last. Only the full release clears SelectedDirectories.
TEST(Speicherfreigabe, ClearsResultsAndOnFullEverythingThenRefreshes) {
    std::vector<std::string> calls;
    SetFileListClearResultsHook([&] { calls.push_back("results"); });
    SetFileListEmptyHook([&] { calls.push_back("empty"); });
    SetScannerListsClearHook([&] { calls.push_back("scanner"); });
    SetRefreshAllPagesHook([&] { calls.push_back("refresh"); });

    SelectedDirectories = {"/music"};
    Speicherfreigabe(false, "Funktionsende");
    EXPECT_EQ(calls, (std::vector<std::string>{"results", "refresh"}));
    EXPECT_EQ(SelectedDirectories.size(), 1u);

    calls.clear();
    Speicherfreigabe(true, "neustart");
    EXPECT_EQ(calls, (std::vector<std::string>{"results", "empty", "scanner", "refresh"}));
    EXPECT_TRUE(SelectedDirectories.empty());

    // The lambdas capture the local calls by reference, so they are removed before it goes out of
    // scope; the last call then checks that missing hooks are skipped.
    SetFileListClearResultsHook(nullptr);
    SetFileListEmptyHook(nullptr);
    SetScannerListsClearHook(nullptr);
    SetRefreshAllPagesHook(nullptr);
    Speicherfreigabe(true, "ohne Haken"); // unset hooks are skipped
}

// The argument matches after trimming, in any case, with no slash or one leading slash. Two
// slashes, a dash, extra letters or an inner space do not match. For arguments without the option,
// ApplyCommandLineOptions returns false and reports no problem, even for "--other".
TEST(CommandLine, OneCoreOption) {
    const struct {
        const char* argument;
        bool oneCore;
    } cases[] = {{"ONECORE", true},    {"/onecore", true},  {"  /OneCore\t", true},
                 {"//ONECORE", false}, {"-ONECORE", false}, {"ONECORES", false},
                 {"ONE CORE", false},  {"", false},         {"/", false}};
    for (const auto& c : cases)
        EXPECT_EQ(IsOneCoreArgument(c.argument), c.oneCore) << c.argument;
    TResult problem;
    EXPECT_FALSE(ApplyCommandLineOptions({"", "  ", "--other", "ONECORES"}, problem));
    EXPECT_TRUE(problem.Empty());
}

// The organise window's pattern and its choice of Windows names: the defaults of a fresh
// installation, a pattern with the characters an ini file gives meaning to kept as it was, and
// both surviving a save of the other settings.
TEST_F(Configuration, OrganisePatternIsRemembered) {
    // A fresh installation gives the default pattern with Windows names on. An empty pattern is
    // refused. The stored pattern holds '#', which the decoder values use for a quote, so it must
    // come back as '#' and not as a quote.
    EXPECT_EQ(OrganisePattern(), kOrganisePatternDefault);
    EXPECT_TRUE(OrganiseWindowsNames());
    EXPECT_FALSE(SetOrganisePattern(""));
    const std::string pattern = "%albumartist%/[%year% ]%album%/%track:2% = %title% ; #1 100%%";
    ASSERT_TRUE(SetOrganisePattern(pattern));
    ASSERT_TRUE(SetOrganiseWindowsNames(false));
    SaveConfigurationValues(IniPath());
    EXPECT_EQ(OrganisePattern(), pattern);
    EXPECT_FALSE(OrganiseWindowsNames());
}
