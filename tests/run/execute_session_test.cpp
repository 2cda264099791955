// The session of the main job without a client around it, against the real community service: a
// tagged library is contributed, copies with wrong tags are listed and accepted (read back with an
// independent reader); what the settings are refused for; and a session that ends while its run
// is busy.
#include "afpdecode_unit.h"
#include "afpidentify_unit.h"
#include "afpstore_unit.h"
#include "dispatcher_unit.h"
#include "execute_session_unit.h"
#include "fingerprint_test_support.h"
#include "mediainfo_unit.h"
#include "service_process.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>

namespace {

class TUpdatePage : public iCacheUpdateListener {
public:
    void SetAction(const std::string& text) override { action = text; }
    void SetMainProgress(int64_t, int64_t) override {}
    void SetFileProgress(int64_t, int64_t, bool) override {}
    void CacheUpdateCompleted() override { ++completed; }

    std::string action;
    int completed = 0;
};

class TRunPage : public iExecuteListener {
public:
    void WorkListChanged(bool forced) override {
        (forced ? forcedUpdates : updates)++;
        ++notifications;
    }
    void ShowProgress(int32_t, int32_t, const std::string&, const std::string&) override {
        ++notifications;
    }
    void RunFinished(bool failedRun) override {
        ++notifications;
        ++finished;
        failed = failedRun;
    }
    void AddLogLine(const std::string& line) override { log.push_back(line); }
    void FileIdentified(const std::string& file, TAFPIdentifyResult result) override {
        results[file] = result;
        ++identified;
        ++notifications;
    }
    void FileFailed(const std::string& file) override {
        failedFiles.push_back(file);
        ++notifications;
    }

    int updates = 0;
    int forcedUpdates = 0;
    int finished = 0;
    bool failed = false;
    std::vector<std::string> log;
    std::map<std::string, TAFPIdentifyResult> results;
    int identified = 0;
    std::vector<std::string> failedFiles;
    int notifications = 0;
};

struct TTitle {
    const char* sound; // sox synthesis
    const char* title;
    const char* artist;
};
const TTitle kTitles[] = {
    {"synth 20 sine 100:1600 synth 20 square mix 300-900 tremolo 0.3 85 gain -6", "Erster Titel",
     "Die Band"},
    {"synth 20 triangle 2000:150 synth 20 sawtooth mix 80-400 tremolo 0.23 70 gain -6",
     "Zweiter Titel", "Grüße & Co"},
};

// Sets the ID3v2 title and artist with mutagen, as another tagger would.
void TagWithMutagen(const std::filesystem::path& mp3, const std::string& title,
                    const std::string& artist) {
    ASSERT_EQ(RunPythonScript("import sys\nfrom mutagen.easyid3 import EasyID3\n"
                              "t = EasyID3()\nt['title'] = sys.argv[2]\nt['artist'] = sys.argv[3]\n"
                              "t.save(sys.argv[1])\n",
                              {mp3.string(), title, artist}),
              0);
}

std::string TitleByMutagen(const std::filesystem::path& mp3) {
    std::string out;
    EXPECT_EQ(RunPythonScript("import sys, mutagen\nt = mutagen.File(sys.argv[1]).tags\n"
                              "print(t['TIT2'], t['TPE1'], sep='|')\n",
                              {mp3.string()}, &out),
              0);
    return out;
}

class ExecuteSessionTest : public ::testing::Test {
protected:
    // Each title as a WAV and as MP3 at two bit rates: the library's and the user's copy.
    static void SetUpTestSuite() {
        suiteDir = std::make_unique<TTempDir>();
        for (std::size_t i = 0; i < std::size(kTitles); ++i) {
            const auto wav = Wav(i);
            ASSERT_TRUE(Sox("-n -r 44100 -c 2 -b 16", wav, kTitles[i].sound));
            ASSERT_TRUE(Lame(wav, 128, *suiteDir / ("library" + std::to_string(i) + ".mp3")));
            ASSERT_TRUE(Lame(wav, 192, *suiteDir / ("copy" + std::to_string(i) + ".mp3")));
        }
    }
    static void TearDownTestSuite() { suiteDir.reset(); }
    static std::filesystem::path Wav(std::size_t i) {
        return *suiteDir / ("title" + std::to_string(i) + ".wav");
    }

    void SetUp() override {
        TWebAPI::ResetSettings();
        SetDispatcher(&loop);
        ASSERT_TRUE(service.Start(dir / "service")) << service.Error();
    }
    void TearDown() override {
        SetDispatcher(nullptr);
        TWebAPI::ResetSettings();
    }

    RExecuteSessionSettings Settings() const {
        RExecuteSessionSettings settings;
        settings.serviceURL = service.BaseURL();
        settings.cachePath = (dir / "cache").string();
        settings.fingerprintStorePath = (dir / "store").string();
        settings.workerCount = 2;
        return settings;
    }
    void Configure(TExecuteSession& session) {
        std::string error, notice;
        ASSERT_EQ(session.Configure(Settings(), error, notice), TExecuteSessionSetup::Ok) << error;
    }
    // Brings the cache up to date and waits until the update page has heard the outcome.
    void UpdateCache(TExecuteSession& session) {
        ASSERT_TRUE(session.StartCacheUpdate());
        loop.ProcessUntil([&] { return session.CacheUpdateFinished(); }, 20);
        loop.ProcessPending();
        ASSERT_TRUE(session.CacheReady()) << session.CacheUpdateError();
    }
    // The whole job over files until the run page hears that the run has ended.
    void RunJob(TExecuteSession& session, TRunPage& page, const std::vector<std::string>& files) {
        ASSERT_NO_FATAL_FAILURE(Configure(session));
        session.SetFiles(files);
        ASSERT_NO_FATAL_FAILURE(UpdateCache(session));
        ASSERT_TRUE(session.StartRun());
        loop.ProcessUntil([&] { return page.finished > 0; }, 20);
        EXPECT_FALSE(page.failed);
        EXPECT_TRUE(page.failedFiles.empty()) << page.log.front();
    }
    // A copy of a suite file in this test's directory.
    std::string Own(const std::string& name, const std::string& as) {
        std::filesystem::copy_file(*suiteDir / name, dir / as);
        return (dir / as).string();
    }

    static inline std::unique_ptr<TTempDir> suiteDir;
    TTempDir dir;
    TServiceProcess service;
    TLoopDispatcher loop;
    TUpdatePage updatePage;
};

TEST_F(ExecuteSessionTest, ContributedLibraryCorrectsTheCopies) {
    if (!HaveMutagen())
        GTEST_SKIP() << "mutagen is missing";
    std::vector<std::string> library;
    for (std::size_t i = 0; i < std::size(kTitles); ++i) {
        library.push_back(
            Own("library" + std::to_string(i) + ".mp3", "l" + std::to_string(i) + ".mp3"));
        ASSERT_NO_FATAL_FAILURE(
            TagWithMutagen(library.back(), kTitles[i].title, kTitles[i].artist));
    }
    {
        TRunPage page;
        TExecuteSession session(updatePage, page);
        ASSERT_NO_FATAL_FAILURE(RunJob(session, page, library));
        ASSERT_EQ(page.results.size(), library.size());
        for (const auto& [file, result] : page.results)
            EXPECT_EQ(result, resultContributed) << file;
        EXPECT_TRUE(session.WorkEntries().empty());
        session.Close();
    }

    // The user's copies: a wrong title, and no tags at all.
    const std::string wrong = Own("copy0.mp3", "wrong.mp3");
    ASSERT_NO_FATAL_FAILURE(TagWithMutagen(wrong, "falsch", kTitles[0].artist));
    const std::string untagged = Own("copy1.mp3", "untagged.mp3");
    TRunPage page;
    TExecuteSession session(updatePage, page);
    ASSERT_NO_FATAL_FAILURE(RunJob(session, page, {wrong, untagged, Wav(0).string()}));
    EXPECT_EQ(updatePage.completed, 2);
    std::map<std::string, Tar_work_item> entries;
    for (Tar_work_item& item : session.WorkEntries())
        entries[item.Filename] = item;
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[wrong].Local.Title, "falsch");
    EXPECT_EQ(entries[wrong].Remote.Title, kTitles[0].title);
    EXPECT_EQ(entries[untagged].Remote.Artist, kTitles[1].artist);
    EXPECT_EQ(entries[Wav(0).string()].Remote.Title, kTitles[0].title);

    // Accepting as the grid does: written, the entry gone and the grid rebuilt.
    EXPECT_EQ(session.Accept(wrong, true), TExecuteSessionAccept::Written);
    EXPECT_EQ(session.Accept(untagged, true), TExecuteSessionAccept::Written);
    EXPECT_EQ(session.Accept(Wav(0).string(), true), TExecuteSessionAccept::Unsupported);
    loop.ProcessPending();
    EXPECT_EQ(page.forcedUpdates, 2);
    ASSERT_EQ(session.WorkEntries().size(), 1u); // the WAV stays listed
    EXPECT_EQ(TitleByMutagen(wrong),
              std::string(kTitles[0].title) + "|" + kTitles[0].artist + "\n");
    EXPECT_EQ(TitleByMutagen(untagged),
              std::string(kTitles[1].title) + "|" + kTitles[1].artist + "\n");
    session.Close();
    EXPECT_TRUE(session.WorkEntries().empty());
}

// Each run is a session of its own, as each start of the program is: what the decoder is asked
// shows which files were decoded again. A file whose folder was renamed is not: that keeps the
// file's device, inode, size, modification and change time, so its stored fingerprint is still
// the file's.
TEST_F(ExecuteSessionTest, LaterRunsDecodeOnlyFilesThatChanged) {
    if (!HaveMutagen())
        GTEST_SKIP() << "mutagen is missing";
    const std::string first = Own("library0.mp3", "first.mp3");
    ASSERT_NO_FATAL_FAILURE(TagWithMutagen(first, kTitles[0].title, kTitles[0].artist));
    std::filesystem::create_directory(dir / "album");
    std::string second = Own("library1.mp3", "album/second.mp3");
    ASSERT_NO_FATAL_FAILURE(TagWithMutagen(second, kTitles[1].title, kTitles[1].artist));
    const std::string wrong = Own("copy0.mp3", "wrong.mp3");
    ASSERT_NO_FATAL_FAILURE(TagWithMutagen(wrong, "falsch", kTitles[0].artist));
    const std::string touched = Own("copy1.mp3", "touched.mp3");
    ASSERT_NO_FATAL_FAILURE(TagWithMutagen(touched, kTitles[1].title, kTitles[1].artist));

    // Runs the files in a new session; the decoder's invocations and the results. A file not
    // decoded has its header from the store: the header reader is not asked either.
    const auto run = [&](const std::vector<std::string>& files, uint64_t& decoded,
                         std::map<std::string, TAFPIdentifyResult>& results,
                         const std::string& accept = {}) {
        TRunPage page;
        TExecuteSession session(updatePage, page);
        const uint64_t before = TAFPDecoder::Invocations();
        const uint64_t headersBefore = TMediaInfo::Reads();
        ASSERT_NO_FATAL_FAILURE(RunJob(session, page, files));
        decoded = TAFPDecoder::Invocations() - before;
        EXPECT_EQ(TMediaInfo::Reads() - headersBefore, decoded) << "headers read";
        results = page.results;
        if (!accept.empty()) {
            EXPECT_EQ(session.Accept(accept, false), TExecuteSessionAccept::Written);
        }
        session.Close();
    };
    uint64_t decoded = 0;
    std::map<std::string, TAFPIdentifyResult> results;
    // The library is contributed; then the user's copies come, and the wrong one is accepted.
    ASSERT_NO_FATAL_FAILURE(run({first, second}, decoded, results));
    EXPECT_EQ(decoded, 2u);
    ASSERT_NO_FATAL_FAILURE(run({first, second, wrong, touched}, decoded, results, wrong));
    EXPECT_EQ(decoded, 2u) << "the library was decoded again";
    EXPECT_EQ(results[wrong], resultNewData);
    {
        // What the store keeps beside the fingerprint is what the file's header says.
        TAFPStore store;
        std::string error;
        ASSERT_TRUE(store.Open((dir / "store").string(), error)) << error;
        const std::optional<RAFPStoreEntry> entry = store.Lookup(second);
        ASSERT_TRUE(entry && entry->header);
        RHeaderinf header;
        ASSERT_TRUE(TMediaInfo::ReadFrameHeader(second, false, false, {}, header));
        EXPECT_EQ(*entry->header,
                  TMediaInfo::Summarize(header, true, std::filesystem::file_size(second)));
        EXPECT_EQ(entry->header->format, HIF_MPEG);
        EXPECT_EQ(entry->header->bitrate, 128);
        EXPECT_EQ(entry->header->sampleRate, 44100);
        EXPECT_EQ(entry->header->channels, 2);
        EXPECT_NEAR(entry->header->seconds, 20.0, 0.5);
    }
    EXPECT_EQ(TitleByMutagen(wrong),
              std::string(kTitles[0].title) + "|" + kTitles[0].artist + "\n");

    const std::string renamed = (dir / "renamed" / "second.mp3").string();
    std::filesystem::rename(dir / "album", dir / "renamed");
    std::filesystem::last_write_time(touched, std::filesystem::last_write_time(touched) +
                                                  std::chrono::seconds(1));
    ASSERT_NO_FATAL_FAILURE(run({first, renamed, wrong, touched}, decoded, results));
    EXPECT_EQ(decoded, 1u) << "only the touched file";
    // The service was asked for every file: the accepted one now agrees with the community.
    ASSERT_EQ(results.size(), 4u);
    for (const auto& [file, result] : results)
        EXPECT_EQ(result, resultUnchanged) << file;

    // A file another program tags is decoded again, once.
    ASSERT_NO_FATAL_FAILURE(TagWithMutagen(first, "anders", kTitles[0].artist));
    ASSERT_NO_FATAL_FAILURE(run({first, renamed, wrong, touched}, decoded, results));
    EXPECT_EQ(decoded, 1u);
    EXPECT_EQ(results[first], resultNewData);
}

// A stopped run keeps what it had done: the next one decodes only the files the first did not
// reach. (Files the cache does not know wait for the service's lookup after they are decoded, so
// what the first run reached is counted in decodes.)
TEST_F(ExecuteSessionTest, AStoppedRunGoesOnWhereItStopped) {
    std::vector<std::string> files;
    for (int i = 0; i < 40; ++i)
        files.push_back(Own((i % 2 == 0 ? "library" : "copy") + std::to_string(i / 2 % 2) + ".mp3",
                            "f" + std::to_string(i) + ".mp3"));
    uint64_t reached = 0;
    {
        TRunPage page;
        TExecuteSession session(updatePage, page);
        ASSERT_NO_FATAL_FAILURE(Configure(session));
        session.Engine().SetWorkerCount(1);
        session.SetFiles(files);
        ASSERT_NO_FATAL_FAILURE(UpdateCache(session));
        const uint64_t first = TAFPDecoder::Invocations();
        ASSERT_TRUE(session.StartRun());
        loop.ProcessUntil([&] { return TAFPDecoder::Invocations() - first >= 2; }, 20);
        ASSERT_TRUE(session.Engine().Stop());
        loop.ProcessUntil([&] { return page.finished > 0; }, 20);
        ASSERT_TRUE(page.failedFiles.empty());
        reached = TAFPDecoder::Invocations() - first;
        ASSERT_LT(reached, files.size()) << "the run ended before it was stopped";
    }
    TRunPage page;
    TExecuteSession session(updatePage, page);
    const uint64_t before = TAFPDecoder::Invocations();
    ASSERT_NO_FATAL_FAILURE(RunJob(session, page, files));
    EXPECT_EQ(TAFPDecoder::Invocations() - before, files.size() - reached);
    EXPECT_EQ(page.identified, static_cast<int>(files.size()));
}

// More local misses than the service's fair-use limit takes: it answers the lookup 429, the run
// waits as asked (the log says so) and goes on, and every file is identified all the same. The
// user's cache was brought up to date before another installation contributed the library, so
// only the lookup finds its titles.
TEST_F(ExecuteSessionTest, LookupsOverTheLimitWaitAndIdentifyEveryFile) {
    EXPECT_EQ(service.Stop(), 0);
    const auto limited = dir / "limited";
    std::filesystem::create_directories(limited);
    WriteFileText(limited / "service.ini", "[limits]\nrequests_per_minute=0\n"
                                           "contributions_per_minute=0\nlookups_per_minute=50\n");
    service.highLimits = false;
    ASSERT_TRUE(service.Start(limited)) << service.Error();

    std::vector<std::string> copies;
    for (int i = 0; i < 60; ++i)
        copies.push_back(
            Own("copy" + std::to_string(i % 2) + ".mp3", "c" + std::to_string(i) + ".mp3"));
    RExecuteSessionSettings settings = Settings();
    settings.cachePath = (dir / "user-cache").string();
    settings.fingerprintStorePath = (dir / "user-store").string();
    TRunPage page;
    TExecuteSession user(updatePage, page);
    std::string error, notice;
    ASSERT_EQ(user.Configure(settings, error, notice), TExecuteSessionSetup::Ok) << error;
    user.SetFiles(copies);
    ASSERT_NO_FATAL_FAILURE(UpdateCache(user));
    {
        TRunPage libraryPage;
        TExecuteSession library(updatePage, libraryPage);
        ASSERT_NO_FATAL_FAILURE(RunJob(
            library, libraryPage, {Own("library0.mp3", "l0.mp3"), Own("library1.mp3", "l1.mp3")}));
        for (const auto& [file, result] : libraryPage.results)
            ASSERT_EQ(result, resultContributed) << file;
    }

    user.SetFiles(copies); // the program's one file list held the library's meanwhile
    ASSERT_TRUE(user.StartRun());
    loop.ProcessUntil([&] { return page.finished > 0; }, 20);
    EXPECT_FALSE(page.failed);
    std::string log;
    for (const std::string& line : page.log)
        log += line + "\n";
    EXPECT_NE(log.find("Der Service bittet, "), std::string::npos) << log;
    ASSERT_EQ(page.results.size(), copies.size()) << log;
    for (const auto& [file, result] : page.results)
        EXPECT_TRUE(result == resultUnchanged || result == resultNewData) << file << ": " << result;
    EXPECT_EQ(user.Engine().Summary().notLookedUp, 0);
    EXPECT_NE(service.Log().find("lookups limit 127.0.0.1"), std::string::npos);
}

TEST_F(ExecuteSessionTest, SettingsThatCannotBeUsed) {
    const auto badIni = dir / "Verocantine.ini";
    WriteFileText(badIni, "[WEBSERVICE]\nBaseURL=ftp://example.org/\n");
    WriteFileText(dir / "file", "");
    struct TCase {
        const char* name;
        std::string configurationFile;
        std::optional<std::string> serviceURL;
        std::string cachePath;
        TExecuteSessionSetup expected;
        bool notice;
    };
    const TCase cases[] = {
        {"bad configuration", badIni.string(), std::nullopt, (dir / "c1").string(),
         TExecuteSessionSetup::BadConfiguration, false},
        {"address given", badIni.string(), service.BaseURL(), (dir / "c2").string(),
         TExecuteSessionSetup::Ok, true},
        {"bad address", "", "http://127.0.0.1/?q=1", (dir / "c3").string(),
         TExecuteSessionSetup::BadServiceURL, false},
        {"cache below a file", "", service.BaseURL(), (dir / "file" / "cache").string(),
         TExecuteSessionSetup::CacheDirectoryFailed, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TRunPage page;
        TExecuteSession session(updatePage, page);
        RExecuteSessionSettings settings;
        settings.configurationFile = c.configurationFile;
        settings.serviceURL = c.serviceURL;
        settings.cachePath = c.cachePath;
        settings.fingerprintStorePath = (dir / "store").string();
        std::string error, notice;
        EXPECT_EQ(session.Configure(settings, error, notice), c.expected) << error;
        EXPECT_EQ(!notice.empty(), c.notice) << notice;
        if (c.expected == TExecuteSessionSetup::BadConfiguration) {
            EXPECT_NE(error.find("ftp://example.org/"), std::string::npos) << error;
        }
        if (c.expected == TExecuteSessionSetup::CacheDirectoryFailed) {
            EXPECT_NE(error.find(c.cachePath), std::string::npos) << error;
        }
        EXPECT_EQ(std::filesystem::is_directory(c.cachePath),
                  c.expected == TExecuteSessionSetup::Ok);
    }
}

TEST_F(ExecuteSessionTest, RefusesStepsOutOfOrderAndEndsABusyRun) {
    std::vector<std::string> files;
    for (int i = 0; i < 40; ++i)
        files.push_back(Wav(static_cast<std::size_t>(i % 2)).string());
    TRunPage page;
    {
        TExecuteSession session(updatePage, page);
        EXPECT_FALSE(session.StartCacheUpdate()); // no cache directory yet
        ASSERT_NO_FATAL_FAILURE(Configure(session));
        session.Engine().SetWorkerCount(1);
        session.SetFiles(files);
        EXPECT_FALSE(session.StartRun()); // no cache loaded yet
        ASSERT_NO_FATAL_FAILURE(UpdateCache(session));
        ASSERT_TRUE(session.StartRun());
        EXPECT_FALSE(session.StartRun());
        EXPECT_FALSE(session.StartCacheUpdate());
        loop.ProcessUntil([&] { return page.identified > 0; }, 20);
        ASSERT_EQ(page.finished, 0) << "the run ended before the session could";
    } // the page's session closes in the middle of the run
    // Nothing reaches the page once its session is gone, not even what was already posted.
    const int notifications = page.notifications;
    loop.ProcessPending();
    EXPECT_EQ(page.notifications, notifications);
    EXPECT_LT(page.identified, static_cast<int>(files.size()));

    // The next session runs from the start.
    TRunPage next;
    TExecuteSession session(updatePage, next);
    ASSERT_NO_FATAL_FAILURE(RunJob(session, next, files));
    EXPECT_EQ(next.identified, static_cast<int>(files.size()));
}

} // namespace
