// The identification run over real audio files against a scripted tag service: what the work list
// and the log get, pause and stop, the remaining time, and accepting an entry.
#include "afpcache_test_support.h"
#include "afpcomp_unit.h"
#include "ar_dateien_Unit.h"
#include "ar_work_Unit.h"
#include "change_journal_unit.h"
#include "dispatcher_unit.h"
#include "execute_engine_unit.h"
#include "fake_tag_service.h"
#include "fingerprint_test_support.h"
#include "tag_advanced_unit.h"
#include "tag_simple_unit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include <unistd.h>

namespace {

class TRecordingRunPage : public iExecuteListener {
public:
    void WorkListChanged(bool forced) override { (forced ? forcedUpdates : updates)++; }
    void ShowProgress(int32_t, int32_t, const std::string& processedText,
                      const std::string&) override {
        processed = processedText;
    }
    void RunFinished(bool failedRun) override {
        finished = true;
        failed = failedRun;
    }
    void AddLogLine(const std::string& line) override { log.push_back(line); }

    int updates = 0;
    int forcedUpdates = 0;
    std::string processed;
    bool finished = false;
    bool failed = false;
    std::vector<std::string> log;
};

// Three titles of 20 seconds that the fingerprint tells apart, as WAV files, known to the cache
// under Identifier(1 ... 3).
const char* const kSounds[] = {
    "synth 20 sine 100:1600 synth 20 square mix 300-900 tremolo 0.3 85 gain -6",
    "synth 20 pinknoise tremolo 0.17 70 gain -8",
    "synth 20 triangle 2000:150 synth 20 sawtooth mix 80-400 tremolo 0.23 70 gain -6",
};

class ExecuteEngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        suiteDir = std::make_unique<TTempDir>();
        std::vector<uint8_t> cache;
        TAFPDecoder decoder;
        for (int i = 0; i < 3; ++i) {
            const auto wav = *suiteDir / ("title" + std::to_string(i + 1) + ".wav");
            ASSERT_TRUE(Sox("-n -r 22050 -c 1 -b 16", wav, kSounds[i]));
            RAFP afp;
            ASSERT_TRUE(decoder.AFPDecode(wav.string(), afp)) << decoder.LastError();
            AppendBytes(cache, CacheRecord(afp, Identifier(i + 1)));
        }
        std::filesystem::create_directory(*suiteDir / "cache");
        WriteFileBytes(*suiteDir / "cache" / "afp00001.afpbin", cache);
    }
    static void TearDownTestSuite() { suiteDir.reset(); }

    void SetUp() override {
        TWebAPI::ResetSettings();
        ASSERT_TRUE(TWebAPI::SetBaseURL(service.BaseUrl()));
        SetDispatcher(&dispatcher);
    }
    void TearDown() override {
        SetDispatcher(nullptr);
        TWebAPI::ResetSettings();
    }

    std::shared_ptr<TAFPComp> LoadedTable() {
        auto comp = std::make_shared<TAFPComp>();
        comp->loadfromafpcache((*suiteDir / "cache").string(), TAfpCacheLoadMode::QuickCopies);
        return comp;
    }
    static std::string Title(int n) {
        return (*suiteDir / ("title" + std::to_string(n) + ".wav")).string();
    }
    void WaitForEnd() {
        dispatcher.ProcessUntil([this] { return page.finished; }, 20);
    }

    static inline std::unique_ptr<TTempDir> suiteDir;
    TLoopDispatcher dispatcher;
    TFakeTagService service;
    TRecordingRunPage page;
    Tar_work work;
    TDI_ExecuteEngine engine{page, ar_Dateien(), work};
};

TEST_F(ExecuteEngineTest, ListsDifferencesLogsErrorsAndGoesOn) {
    // Title 1 differs, title 2 agrees, the service fails for title 3.
    service.Script([](const TFakeTagService::TElements& request) {
        TFakeTagService::TReply reply;
        reply.fguid = request.at("FGUID");
        if (request.at("FGUID") == Identifier(1))
            reply.tag.Title = "Neu";
        if (request.at("FGUID") == Identifier(3))
            reply.status = 500;
        return reply;
    });
    const std::string missing = (suiteDir->path() / "missing.wav").string();
    ar_DateienAssign({Title(1), Title(2), missing, Title(3)});
    engine.SetWorkerCount(2);
    ASSERT_TRUE(engine.StartExecute(LoadedTable(), ar_DateienCount()));
    WaitForEnd();

    EXPECT_FALSE(page.failed);
    EXPECT_TRUE(engine.Finished());
    EXPECT_EQ(page.processed, "4 / 4");
    ASSERT_EQ(work.WorkCount(), 1);
    const auto entry = work.WorkGet(0);
    EXPECT_EQ(entry->Filename, Title(1));
    EXPECT_EQ(entry->FGUID, Identifier(1));
    EXPECT_EQ(entry->Remote.Title, "Neu");
    EXPECT_EQ(entry->Match, 100);
    EXPECT_TRUE(entry->Rateable);
    EXPECT_GE(page.updates, 1);
    // The error's two lines stay together; the missing file has its own line.
    ASSERT_EQ(page.log.size(), 3u);
    const auto error = std::find_if(page.log.begin(), page.log.end(), [](const std::string& line) {
        return line.find("Fehler beim WebRequest") != std::string::npos;
    });
    ASSERT_NE(error, page.log.end());
    EXPECT_NE(error->find("> " + Title(3) +
                          " : Fehler beim WebRequest(Update): 500 : http responsecode:500"),
              std::string::npos)
        << *error;
    ASSERT_NE(error + 1, page.log.end());
    EXPECT_EQ(error[1], "Webserviceaufruf");
    EXPECT_TRUE(std::any_of(page.log.begin(), page.log.end(), [&](const std::string& line) {
        return line.ends_with("> " + missing + " : Datei nicht gefunden");
    }));
    EXPECT_EQ(engine.Summary().Text(),
              "4 Dateien: 1 mit neuen Daten, 1 unverändert, 0 neu beigetragen, 1 nicht gefunden, "
              "0 nicht unterstützt, 0 ohne Fingerabdruck, 0 mit unbrauchbarem Fingerabdruck, 1 "
              "mit Fehler");
    // Only the paths stay in the file list after the run.
    EXPECT_EQ(ar_Dateien().getcell(0, 0), Title(1));

    // Each file's end in the run's list, with the log's reasons; then the user's decisions.
    const TRunFiles& files = engine.RunFiles();
    const auto stateOf = [&](const std::string& file) {
        const RRunFile* row = files.Find(file);
        return row ? std::pair(row->state, row->reason)
                   : std::pair(TRunFileState::NotProcessed, std::string("no row"));
    };
    EXPECT_EQ(stateOf(Title(1)).first, TRunFileState::Differs);
    EXPECT_EQ(stateOf(Title(2)), std::pair(TRunFileState::Unchanged, std::string()));
    EXPECT_EQ(stateOf(missing),
              std::pair(TRunFileState::NotIdentified, std::string("Datei nicht gefunden")));
    EXPECT_EQ(stateOf(Title(3)).first, TRunFileState::Failed);
    EXPECT_NE(stateOf(Title(3)).second.find("Fehler beim WebRequest(Update): 500"),
              std::string::npos);
    EXPECT_EQ(files.CountsText(), "1 abweichend, 1 unverändert, 1 nicht identifiziert, 1 Fehler");
    engine.Refuse(Title(1));
    EXPECT_EQ(work.WorkCount(), 0);
    EXPECT_EQ(stateOf(Title(1)).first, TRunFileState::Kept);
    EXPECT_EQ(files.Count(TRunFileState::Differs), 0);
}

// Each file that gives no fingerprint has one log line with its reason, and the summary counts
// it; a file the run never reached after a stop is in no count but the number of files.
TEST_F(ExecuteEngineTest, WithoutTheServiceLocalMissesAreCountedAsNotLookedUp) {
    // The cache was updated; then the service went away. Titles the cache knows still fail on
    // their values, titles it does not know are neither contributed nor failed: not looked up.
    const std::string unknown = (suiteDir->path() / "unknown.wav").string();
    ASSERT_TRUE(Sox("-n -r 22050 -c 1 -b 16", unknown,
                    "synth 20 sawtooth 60:3000 tremolo 0.41 60 gain -7"));
    const std::string unknown2 = (suiteDir->path() / "unknown2.wav").string();
    ASSERT_TRUE(
        Sox("-n -r 22050 -c 1 -b 16", unknown2, "synth 20 brownnoise tremolo 0.11 90 gain -9"));
    ASSERT_TRUE(TWebAPI::SetBaseURL("http://127.0.0.1:1/api/v2/"));
    ar_DateienAssign({unknown, Title(1), unknown2});
    engine.SetWorkerCount(2);
    ASSERT_TRUE(engine.StartExecute(LoadedTable(), ar_DateienCount()));
    WaitForEnd();

    EXPECT_FALSE(page.failed);
    const RExecuteSummary& summary = engine.Summary();
    EXPECT_EQ(summary.notLookedUp, 2);
    EXPECT_EQ(summary.failed, 1);
    EXPECT_EQ(summary.unchanged, 0);
    EXPECT_NE(summary.Text().find("; 2 nicht im lokalen Cache und beim Service nicht "
                                  "nachgeschlagen"),
              std::string::npos)
        << summary.Text();
    for (const std::string& file : {unknown, unknown2})
        EXPECT_EQ(std::count_if(page.log.begin(), page.log.end(),
                                [&](const std::string& line) {
                                    return line.find("> " + file + " : nicht im lokalen Cache") !=
                                           std::string::npos;
                                }),
                  1)
            << file;
}

TEST_F(ExecuteEngineTest, FilesWithoutFingerprintAreLoggedWithTheirReasonAndCounted) {
    if (!HaveProgram("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is missing";
    TTempDir dir;
    const auto shortWav = dir / "kurz.wav";
    ASSERT_TRUE(Sox("-n -r 22050 -c 1 -b 16", shortWav, "synth 5 pinknoise gain -8"));
    const auto shortMp3 = dir / "kurz.mp3";
    ASSERT_TRUE(Lame(shortWav, 128, shortMp3));
    // Garbage under an MP3 name: the frame reader finds a few frames of noise in it.
    std::vector<uint8_t> garbage(300000);
    uint32_t state = 7;
    for (uint8_t& byte : garbage)
        byte = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 24);
    const auto broken = dir / "kaputt.mp3";
    WriteFileBytes(broken, garbage);
    // AAC in MP4 has no built-in decoder, and the run has no external one.
    const auto mp4 = dir / "lied.m4a";
    ASSERT_EQ(RunCommand("ffmpeg -v error -i " + ShellQuote(Title(2)) + " -c:a aac " +
                         ShellQuote(mp4.string())),
              0);
    const auto midi = dir / "lied.mid";
    WriteFileText(midi, "MThd");
    const auto missing = dir / "fehlt.mp3";
    ar_DateienAssign({Title(1), shortMp3.string(), broken.string(), mp4.string(), midi.string(),
                      missing.string()});
    engine.SetWorkerCount(2);
    ASSERT_TRUE(engine.StartExecute(LoadedTable(), ar_DateienCount()));
    WaitForEnd();

    const std::string tooShort = "zu kurz für einen Fingerabdruck, weniger als 19 Sekunden "
                                 "hörbarer Ton (oder die Datei ist beschädigt)";
    const struct {
        std::filesystem::path file;
        std::string reason;
    } expected[] = {
        {shortMp3, tooShort},
        {broken, tooShort},
        {mp4, "kein Decoder für dieses Format, ein externer Decoder lässt sich unter "
              "Konfiguration -> Einstellungen einrichten"},
        {midi, "Format nicht unterstützt, eine MIDI-Datei enthält keine Aufnahme für einen "
               "Fingerabdruck"},
        {missing, "Datei nicht gefunden"},
    };
    EXPECT_EQ(page.log.size(), std::size(expected));
    for (const auto& c : expected) {
        const std::string tail = "> " + c.file.string() + " : " + c.reason;
        EXPECT_EQ(std::count_if(page.log.begin(), page.log.end(),
                                [&](const std::string& line) {
                                    return line.size() == 12 + tail.size() && line.ends_with(tail);
                                }),
                  1)
            << c.file << "\n"
            << ::testing::PrintToString(page.log);
    }
    EXPECT_EQ(engine.Summary().Text(),
              "6 Dateien: 0 mit neuen Daten, 1 unverändert, 0 neu beigetragen, 1 nicht gefunden, "
              "1 nicht unterstützt, 3 ohne Fingerabdruck, 0 mit unbrauchbarem Fingerabdruck, 0 "
              "mit Fehler");
}

// The counts as the run page and the command line show them, in every field's place; after a
// stop the files not reached are counted apart, not as any result.
TEST(ExecuteSummary, CountsEveryKindInItsPlace) {
    RExecuteSummary summary;
    summary.files = 50;
    const std::pair<TAFPIdentifyResult, int> counts[] = {
        {resultNewData, 1},           {resultUnchanged, 2},       {resultContributed, 9},
        {resultFileDoesNotExists, 3}, {resultFileUnsupported, 4}, {resultCantGenerateAFP, 5},
        {resultAFPError, 6},          {resultUnknown, 7}, // counted nowhere
    };
    for (const auto& [result, n] : counts)
        for (int i = 0; i < n; ++i)
            summary.Count(result);
    summary.failed = 8;
    const std::string counted = ": 1 mit neuen Daten, 2 unverändert, 9 neu beigetragen, 3 nicht "
                                "gefunden, 4 nicht unterstützt, 5 ohne Fingerabdruck, 6 mit "
                                "unbrauchbarem Fingerabdruck, 8 mit Fehler";
    EXPECT_EQ(summary.Processed(), 38);
    EXPECT_EQ(summary.Text(), "38 von 50 Dateien verarbeitet, 12 nicht verarbeitet" + counted);
    summary.files = 38;
    EXPECT_EQ(summary.Text(), "38 Dateien" + counted);
}

TEST_F(ExecuteEngineTest, PauseHoldsEveryFileAndStopEndsTheRunAsFailed) {
    std::vector<std::string> files;
    for (int i = 0; i < 6; ++i)
        files.push_back(Title(1 + i % 3));
    ar_DateienAssign(files);
    // Each file takes a fifth of a second at the service, longer than a status step.
    service.Script([](const TFakeTagService::TElements&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return TFakeTagService::TReply{};
    });
    engine.SetWorkerCount(1);
    ASSERT_TRUE(engine.StartExecute(LoadedTable(), ar_DateienCount()));
    engine.SetPaused(true);
    const auto processFor = [this](int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        dispatcher.ProcessUntil([until] { return std::chrono::steady_clock::now() >= until; }, 20);
    };
    processFor(400); // the file the worker had already taken finishes
    const std::size_t takenBeforePause = service.Requests().size();
    EXPECT_LE(takenBeforePause, 1u);
    processFor(300);
    EXPECT_EQ(service.Requests().size(), takenBeforePause);
    EXPECT_FALSE(page.finished);

    ASSERT_TRUE(engine.Stop());
    EXPECT_FALSE(engine.Paused());
    WaitForEnd();
    EXPECT_TRUE(page.failed);
    EXPECT_LE(service.Requests().size(), takenBeforePause + 1); // the file waiting in the pause
    const RExecuteSummary& summary = engine.Summary();
    EXPECT_EQ(summary.files, 6);
    EXPECT_EQ(summary.unchanged, static_cast<int32_t>(service.Requests().size()));
    // The files never reached are said to be so, in the counts and in the list.
    const int32_t left = 6 - summary.unchanged;
    EXPECT_NE(summary.Text().find(std::to_string(summary.unchanged) +
                                  " von 6 Dateien verarbeitet, " + std::to_string(left) +
                                  " nicht verarbeitet:"),
              std::string::npos)
        << summary.Text();
    EXPECT_EQ(engine.RunFiles().Count(TRunFileState::NotProcessed), left);
    EXPECT_FALSE(engine.Stop()); // finished: the page closes instead
}

// A service over its fair-use limit has the run wait, at most the bound however long it asks; the
// log and the progress say so, and a stop ends the wait at once: the files waiting are not
// processed rather than not looked up.
TEST_F(ExecuteEngineTest, AWaitForTheServiceIsShownAndEndsWithTheStop) {
    TTempDir dir;
    const std::string unknown = (dir.path() / "unknown.wav").string();
    ASSERT_TRUE(Sox("-n -r 22050 -c 1 -b 16", unknown,
                    "synth 20 sawtooth 60:3000 tremolo 0.41 60 gain -7"));
    service.ScriptLookup([](int) { return TFakeTagService::TLookupReply{429, "1000000000", ""}; });
    ar_DateienAssign({unknown, Title(1)});
    engine.SetWorkerCount(1);
    ASSERT_TRUE(engine.StartExecute(LoadedTable(), ar_DateienCount()));
    const std::string waitLine =
        "Der Service bittet, " + std::to_string(TAFPIdentify::kLongestLookupWait) + " s zu warten";
    const auto logged = [&] {
        return std::any_of(page.log.begin(), page.log.end(), [&](const std::string& line) {
            return line.find(waitLine) != std::string::npos;
        });
    };
    const auto waiting = [&] {
        return page.processed.find("der Service lässt noch") != std::string::npos;
    };
    dispatcher.ProcessUntil([&] { return (logged() && waiting()) || page.finished; }, 20);
    ASSERT_FALSE(page.finished);
    EXPECT_EQ(service.LookupCalls(), 1);

    ASSERT_TRUE(engine.Stop());
    // Long before the wait would be over.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    dispatcher.ProcessUntil(
        [&] { return page.finished || std::chrono::steady_clock::now() > deadline; }, 20);
    ASSERT_TRUE(page.finished) << "the stop did not end the wait";
    EXPECT_TRUE(page.failed);
    EXPECT_EQ(service.LookupCalls(), 1);
    EXPECT_EQ(engine.Summary().notLookedUp, 0);
    EXPECT_EQ(engine.Summary().unchanged, 1); // the title the cache knows
    EXPECT_EQ(engine.RunFiles().Count(TRunFileState::NotProcessed), 1);
}

TEST_F(ExecuteEngineTest, CloseQueryAsksBeforeLosingWorkNamingWhatCloses) {
    using TScope = TDI_ExecuteEngine::TCloseScope;
    const struct {
        TScope scope;
        const char* question;
    } cases[] = {{TScope::Page, "Wollen Sie den Abgleich wirklich schließen? Nicht abgearbeitete "
                                "Einträge gehen dabei verloren."},
                 {TScope::Program, "Wollen Sie das Programm wirklich beenden? Nicht abgearbeitete "
                                   "Einträge gehen dabei verloren."}};
    for (const auto& c : cases) {
        TScriptedMessageBox box;
        work.WorkAdd("a.mp3", "F", "T", 90, 1, {}, {});
        box.Answer(TMsgAnswer::No);
        EXPECT_FALSE(engine.CloseQuery(c.scope, AskResult));
        EXPECT_EQ(work.WorkCount(), 1);
        box.Answer(TMsgAnswer::Yes);
        EXPECT_TRUE(engine.CloseQuery(c.scope, AskResult));
        EXPECT_EQ(work.WorkCount(), 0);
        EXPECT_TRUE(engine.CloseQuery(c.scope, AskResult)); // nothing left: no question
        ASSERT_EQ(box.shown().size(), 2u);
        for (const auto& shown : box.shown())
            EXPECT_EQ(shown.text, c.question);
    }
}

TEST(RemainingTime, Texts) {
    struct TCase {
        int32_t position, max;
        double elapsed;
        const char* expected;
    };
    const TCase cases[] = {
        {1000, 1000, 50, "--.--.--"},
        {100, 1000, 50, "wird berechnet..."},
        {101, 1000, 101, "0 Stunden 14 Minuten"},
        {101, 1000, 1010, "2 Stunden 29 Minuten"},
        {500, 1000, 0, "--.--.--"},
        {200, 100000, 200, "1,2 Tag(e)"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(TDI_ExecuteEngine::RemainingTimeText(c.position, c.max, c.elapsed), c.expected)
            << c.position << " of " << c.max;
}

// Accepting an entry writes the community values and keeps what only the old ID3v1 tag held.
TEST_F(ExecuteEngineTest, CommitWritesTheCommunityValues) {
    TTempDir dir;
    const auto mp3 = dir / "lied.mp3";
    ASSERT_TRUE(Lame(Title(1), 128, mp3));
    TSimpleTag simple;
    simple.setArtist("Nur im Alten");
    simple.setTitle("Alter Titel");
    ASSERT_TRUE(simple.savetofile(mp3.string()));
    const auto aiff = dir / "lied.aiff";
    ASSERT_TRUE(Sox(ShellQuote(Title(2)), aiff, ""));

    TScriptedMessageBox box;
    const TWebAPI_Tag community = {"Gemeinschaft", "", "Platte", 4, 2003, "Jazz", 96, 0};
    for (const auto& file : {mp3, aiff})
        work.WorkAdd(file.string(), "F", "T", 99, 3, {}, community);
    work.WorkAdd((dir / "weg.mp3").string(), "F", "T", 99, 3, {}, community);

    EXPECT_TRUE(engine.Commit(mp3.string(), true));
    TAdvancedTag written;
    ASSERT_TRUE(written.loadfromfile(mp3.string(), false));
    EXPECT_EQ(written.Title(), "Gemeinschaft");
    EXPECT_EQ(written.Artist(), "Nur im Alten");
    EXPECT_EQ(written.Track(), "4");
    EXPECT_EQ(written.Year(), "2003");
    EXPECT_EQ(written.Bpm(), "96");
    ASSERT_TRUE(simple.loadfromfile(mp3.string()));
    EXPECT_EQ(simple.Title(), "");

    EXPECT_TRUE(engine.Commit(aiff.string(), false));
    ASSERT_TRUE(simple.loadfromfile(aiff.string()));
    EXPECT_EQ(simple.Title(), "Gemeinschaft");
    EXPECT_EQ(simple.Year(), "2003");

    std::string problem;
    EXPECT_FALSE(engine.Commit((dir / "weg.mp3").string(), false, &problem));
    // What failed and why, in words (no name of a step of the tag code).
    EXPECT_EQ(problem.rfind("Fehler beim Laden der Metadaten: ", 0), 0u) << problem;
    EXPECT_EQ(problem.find("(loadfromfile)"), std::string::npos) << problem;
    EXPECT_TRUE(box.shown().empty()); // the caller shows it
    // A failed write keeps its entry for another attempt.
    EXPECT_EQ(work.WorkFilenames(), std::vector<std::string>{(dir / "weg.mp3").string()});
    dispatcher.ProcessPending();
    EXPECT_EQ(page.forcedUpdates, 1);
}

// Accepting with fields chosen takes only those; every other field keeps the file's value.
TEST_F(ExecuteEngineTest, CommitWritesOnlyTheChosenFields) {
    TTempDir dir;
    const auto mp3 = dir / "lied.mp3";
    ASSERT_TRUE(Lame(Title(1), 128, mp3));
    {
        TAdvancedTag own;
        ASSERT_TRUE(own.loadfromfile(mp3.string(), true));
        own.setTitle("Eigener Titel");
        own.setAlbum("Eigenes Album");
        own.setTrack("2");
        own.setYear("1990");
        ASSERT_TRUE(own.savetofile(mp3.string(), {}, true));
    }
    const auto aiff = dir / "lied.aiff";
    ASSERT_TRUE(Sox(ShellQuote(Title(2)), aiff, ""));
    TSimpleTag simple;
    simple.setTitle("Eigener Titel");
    simple.setAlbum("Eigenes Album");
    ASSERT_TRUE(simple.savetofile(aiff.string()));

    const TWebAPI_Tag community = {"Gemeinschaft", "Andere", "Platte", 4, 2003, "Jazz", 96, 0};
    for (const auto& file : {mp3, aiff})
        work.WorkAdd(file.string(), "F", "T", 99, 3, {}, community);
    const TTagFieldSet chosen = {TTagField::Title, TTagField::Year};
    EXPECT_TRUE(engine.Commit(mp3.string(), false, nullptr, false, chosen));
    TAdvancedTag written;
    ASSERT_TRUE(written.loadfromfile(mp3.string(), false));
    RAdvancedTags expected;
    expected.Title = "Gemeinschaft";
    expected.Album = "Eigenes Album";
    expected.Track = "2";
    expected.Year = "2003";
    EXPECT_EQ(written.supportedtags(), expected);

    EXPECT_TRUE(engine.Commit(aiff.string(), false, nullptr, false, chosen));
    ASSERT_TRUE(simple.loadfromfile(aiff.string()));
    EXPECT_EQ(simple.Title(), "Gemeinschaft");
    EXPECT_EQ(simple.Year(), "2003");
    EXPECT_EQ(simple.Album(), "Eigenes Album");
    EXPECT_EQ(simple.Artist(), "");
    EXPECT_EQ(simple.genre(), "");
}

// With a journal each accept is one action, and an "accept all" is one action whatever threads
// accept for it, also while a single accept of another entry runs beside it; its id is kept for
// the run page's undo, which gives every file back byte for byte.
TEST_F(ExecuteEngineTest, AcceptsAreActionsOfTheJournal) {
    TTempDir dir;
    std::vector<std::filesystem::path> files;
    std::vector<std::vector<uint8_t>> originals;
    for (int i = 0; i < 4; ++i) {
        files.push_back(dir / ("lied" + std::to_string(i) + ".mp3"));
        ASSERT_TRUE(Lame(Title(1 + i % 3), 128, files.back()));
        originals.push_back(ReadFileBytes(files.back()));
    }
    TChangeJournal journal((dir / "").string());
    engine.SetJournal(&journal);
    const TWebAPI_Tag community = {"Gemeinschaft", "Band", "Platte", 4, 2003, "Jazz", 96, 0};
    for (const auto& file : files)
        work.WorkAdd(file.string(), "F", "T", 99, 3, {}, community);

    EXPECT_TRUE(engine.Commit(files[0].string(), false));
    engine.BeginAcceptAll();
    EXPECT_EQ(engine.EndAcceptAll(), 0) << "an accept all that wrote nothing is no action";
    engine.BeginAcceptAll();
    std::thread second(
        [&] { EXPECT_TRUE(engine.Commit(files[2].string(), false, nullptr, true)); });
    EXPECT_TRUE(engine.Commit(files[1].string(), false, nullptr, true));
    EXPECT_TRUE(engine.Commit(files[3].string(), false)); // a single accept meanwhile
    second.join();
    const std::int64_t acceptAll = engine.EndAcceptAll();
    engine.Close(); // no "accept all" runs any more: the last one stays known
    EXPECT_NE(acceptAll, 0);
    EXPECT_EQ(engine.LastAcceptAllAction(), acceptAll);

    const std::vector<RJournalAction> actions = journal.Actions();
    ASSERT_EQ(actions.size(), 3u);
    const auto kindOf = [&](std::int64_t id) {
        for (const RJournalAction& action : actions)
            if (action.id == id)
                return action.kind + " " + std::to_string(action.files);
        return std::string();
    };
    EXPECT_EQ(kindOf(acceptAll), "accept all 2");
    EXPECT_EQ(std::count_if(actions.begin(), actions.end(),
                            [](const RJournalAction& action) {
                                return action.kind == "accept" && action.files == 1;
                            }),
              2);
    for (const RJournalFile& file : journal.Files(acceptAll))
        EXPECT_NE(std::find(file.fields.begin(), file.fields.end(),
                            RJournalField{"Title", "", "Gemeinschaft"}),
                  file.fields.end())
            << file.path;

    for (const RUndoFile& file : journal.Undo(acceptAll, false))
        EXPECT_TRUE(file.restored) << file.path << ": " << file.reason;
    EXPECT_TRUE(ReadFileBytes(files[1]) == originals[1]);
    EXPECT_TRUE(ReadFileBytes(files[2]) == originals[2]);
    EXPECT_FALSE(ReadFileBytes(files[3]) == originals[3]) << "another action's file was undone";
}

// With a pattern, each file an accept writes is renamed in its folder by the pattern's name part,
// in the accept's own action: a name taken gets " (2)" and the file there is left alone, and the
// undo of the accept (single or "accept all") brings the file back to its old name byte for byte.
// Without one the files keep their names.
TEST_F(ExecuteEngineTest, AcceptedFilesAreRenamedByThePatternWithinTheAccept) {
    TTempDir dir;
    std::vector<std::filesystem::path> files;
    std::vector<std::vector<uint8_t>> originals;
    for (int i = 0; i < 4; ++i) {
        files.push_back(dir / "Album" / ("lied" + std::to_string(i) + ".mp3"));
        std::filesystem::create_directories(files.back().parent_path());
        ASSERT_TRUE(Lame(Title(1 + i % 3), 128, files.back()));
        originals.push_back(ReadFileBytes(files.back()));
    }
    const auto taken = dir / "Album" / "04 Erster.mp3";
    WriteFileText(taken, "schon da");
    TChangeJournal journal((dir / "").string());
    engine.SetJournal(&journal);
    const char* const titles[] = {"Erster", "Zweiter", "Dritter", "Vierter"};
    for (int i = 0; i < 4; ++i)
        work.WorkAdd(files[i].string(), "F", "T", 99, 3, {},
                     {titles[i], "Band", "Platte", 4, 2003, "Jazz", 0, 0});

    engine.SetRenameAfterAccept(TNamingPattern("%artist%/%album%/%track:2% %title%"));
    EXPECT_TRUE(engine.Commit(files[0].string(), false));
    engine.BeginAcceptAll();
    EXPECT_TRUE(engine.Commit(files[1].string(), false, nullptr, true));
    EXPECT_TRUE(engine.Commit(files[2].string(), false, nullptr, true));
    const std::int64_t acceptAll = engine.EndAcceptAll();
    engine.SetRenameAfterAccept(std::nullopt);
    EXPECT_TRUE(engine.Commit(files[3].string(), false));

    const auto album = dir / "Album";
    EXPECT_FALSE(std::filesystem::exists(files[0]));
    EXPECT_TRUE(std::filesystem::exists(album / "04 Erster (2).mp3"));
    EXPECT_EQ(ReadFileText(taken), "schon da");
    EXPECT_TRUE(std::filesystem::exists(album / "04 Zweiter.mp3"));
    EXPECT_TRUE(std::filesystem::exists(album / "04 Dritter.mp3"));
    EXPECT_TRUE(std::filesystem::exists(files[3])) << "renamed with the option off";
    TAdvancedTag written;
    ASSERT_TRUE(written.loadfromfile((album / "04 Zweiter.mp3").string(), false));
    EXPECT_EQ(written.Title(), "Zweiter");

    const std::vector<RJournalAction> actions = journal.Actions();
    ASSERT_EQ(actions.size(), 3u) << "the renames are no actions of their own";
    const std::int64_t singleAccept = actions.back().id;
    EXPECT_EQ(actions.back().kind, "accept");
    // the dry run (the run page's and the history's question) finds the renamed files too
    for (const std::int64_t action : {singleAccept, acceptAll})
        for (const bool dryRun : {true, false})
            for (const RUndoFile& file : journal.Undo(action, dryRun))
                EXPECT_TRUE(file.restored) << dryRun << " " << file.path << ": " << file.reason;
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(ReadFileBytes(files[i]) == originals[i]) << files[i];
    EXPECT_EQ(ReadFileText(taken), "schon da");
    EXPECT_FALSE(std::filesystem::exists(album / "04 Zweiter.mp3"));
}

// A write that fails leaves a log line with the reason, as does a format whose tags cannot be
// written; the entries are gone all the same.
TEST_F(ExecuteEngineTest, CommitLogsEveryFileNotWritten) {
    TTempDir dir;
    const auto mp3 = dir / "lied.mp3";
    ASSERT_TRUE(Lame(Title(1), 128, mp3));
    // Another name for the file: replacing it would leave that name with the old content.
    const auto linked = dir / "verlinkt.mp3";
    std::filesystem::copy_file(mp3, linked);
    std::filesystem::create_hard_link(linked, dir / "zweiter Name.mp3");
    const auto readOnly = dir / "schreibgeschützt.mp3";
    std::filesystem::copy_file(mp3, readOnly);
    std::filesystem::permissions(readOnly, std::filesystem::perms(0444));
    const auto wav = dir / "lied.wav";
    std::filesystem::copy_file(Title(1), wav);
    const auto gone = dir / "weg.mp3";

    const std::string notWritten = "Metadaten nicht geschrieben: ";
    struct TCase {
        std::filesystem::path file;
        std::string reason; // what failed
        std::string detail; // and why, in the tag code's words
    };
    std::vector<TCase> cases = {
        {linked, "Fehler beim Schreiben der Metadaten", "2 harte Links"},
        {wav, "die Tags dieses Formats lassen sich nicht schreiben", ""},
        {gone, "Fehler beim Laden der Metadaten", "nicht gefunden"},
    };
    // The permission bits do not hold for root.
    if (::geteuid() != 0)
        cases.push_back({readOnly, "Fehler beim Schreiben der Metadaten", "Schreibberechtigung"});

    TScriptedMessageBox box;
    const TWebAPI_Tag community = {"Gemeinschaft", "", "", 0, 0, "", 0, 0};
    const std::regex stamped("^\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d> .*");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.file.string());
        page.log.clear();
        work.WorkAdd(c.file.string(), "F", "T", 99, 3, {}, community);
        EXPECT_FALSE(engine.Commit(c.file.string(), false));
        // A failed write keeps its entry for another attempt; a format without a writer is done.
        EXPECT_EQ(work.WorkFind(c.file.string()).has_value(), c.file != wav);
        dispatcher.ProcessPending();
        ASSERT_EQ(page.log.size(), 1u);
        const std::string& line = page.log[0];
        EXPECT_TRUE(std::regex_match(line, stamped)) << line;
        const std::string expected = "> " + c.file.string() + " : " + notWritten + c.reason;
        EXPECT_EQ(line.substr(12, expected.size()), expected) << line;
        if (c.detail.empty())
            EXPECT_EQ(line.size(), 12 + expected.size()) << line;
        else
            EXPECT_NE(line.find(c.detail, 12 + expected.size()), std::string::npos) << line;
    }
    TAdvancedTag unchanged;
    ASSERT_TRUE(unchanged.loadfromfile(linked.string(), false));
    EXPECT_EQ(unchanged.Title(), "");
}

// A community value with control characters, broken UTF-8 or out of range is not written: the
// file keeps its own value, the other fields are written, and the log names the refused field.
TEST_F(ExecuteEngineTest, CommitRefusesCommunityTextsThatBreakTheTextRules) {
    TTempDir dir;
    const auto mp3 = dir / "lied.mp3";
    ASSERT_TRUE(Lame(Title(1), 128, mp3));
    TAdvancedTag own;
    ASSERT_TRUE(own.loadfromfile(mp3.string(), true));
    own.setTitle("Eigener Titel");
    own.setArtist("Eigene Band");
    own.setGenre("Rock");
    ASSERT_TRUE(own.savetofile(mp3.string(), {}, true));

    TScriptedMessageBox box;
    const TWebAPI_Tag community = {"Titel\x1b[2J", "Band\xFF",     "Platte", 4,
                                   123456,         "Jazz\xC2\x9B", 0,        0};
    work.WorkAdd(mp3.string(), "F", "T", 99, 3, {}, community);
    EXPECT_TRUE(engine.Commit(mp3.string(), false));
    TAdvancedTag written;
    ASSERT_TRUE(written.loadfromfile(mp3.string(), false));
    EXPECT_EQ(written.Title(), "Eigener Titel");
    EXPECT_EQ(written.Artist(), "Eigene Band");
    EXPECT_EQ(written.Genre(), "Rock");
    EXPECT_EQ(written.Album(), "Platte");
    EXPECT_EQ(written.Track(), "4");
    EXPECT_EQ(written.Year(), ""); // a year of six digits is no year
    EXPECT_TRUE(page.log.empty()); // posted: Commit may run on any thread
    dispatcher.ProcessPending();
    ASSERT_EQ(page.log.size(), 4u);
    const char* const refused[] = {"TITLE", "ARTIST", "YEAR", "GENRE"};
    for (std::size_t i = 0; i < std::size(refused); ++i)
        EXPECT_NE(page.log[i].find("> " + mp3.string() + " : " + refused[i] +
                                   ": Wert der Community abgelehnt"),
                  std::string::npos)
            << page.log[i];
    for (const std::string& line : page.log)
        EXPECT_EQ(line.find('\x1b'), std::string::npos);
}

} // namespace
