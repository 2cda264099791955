// The web API client against the real verocantine-service on loopback: state, cache list and
// download, contributions, updates and ratings with the consensus rules, matching of the same
// audio from a second client, refused requests, concurrency, durability after SIGKILL, and
// hostile peers (huge and slow requests, range amplification, wildcard listening, the cache
// directory's foreign files).
#include "afpcachebin_unit.h"
#include "afpcomp_unit.h"
#include "base64_unit.h"
#include "chromaprint_test_support.h"
#include "fingerprint_test_support.h"
#include "postgres_cluster.h"
#include "service_process.h"
#include "service_store_unit.h"
#include "service_unit.h"
#include "test_support.h"
#include "verocantine_glob_unit.h"
#include "webapi_unit.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <pugixml.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

namespace {

// A fingerprint of `values` random values per array: fingerprints of different seeds never match.
RAFP SyntheticFingerprint(uint32_t seed, std::size_t values = 200) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(0, 127);
    RAFP afp;
    afp.typ = u'A';
    for (std::size_t i = 0; i < values; ++i) {
        afp.p1.push_back(static_cast<uint8_t>(value(random)));
        afp.p2.push_back(static_cast<uint8_t>(value(random)));
    }
    afp.loaded = true;
    return afp;
}

std::vector<uint8_t> RecordOf(const RAFP& afp, char16_t revision = kAfpRevisionWritten) {
    std::vector<uint8_t> record;
    TAfpCacheBin::afptoafpcacheentry(revision, afp, record);
    return record;
}

TWebAPI_Tag Tags(const std::string& title, const std::string& artist, int32_t year = 0) {
    TWebAPI_Tag tag;
    tag.Title = title;
    tag.Artist = artist;
    tag.Album = "Album";
    tag.Track = 3;
    tag.Year = year;
    tag.Genre = "Rock";
    return tag;
}

std::string Describe(const TWebAPI_Tag& tag) {
    return tag.Title + "|" + tag.Artist + "|" + tag.Album + "|" + std::to_string(tag.Track) + "|" +
           std::to_string(tag.Year) + "|" + tag.Genre + "|" + std::to_string(tag.BPM) + "|" +
           std::to_string(tag.SynPos);
}

// Requests made meanwhile carry this installation's user id (none: the address counts).
class TVoterScope {
public:
    explicit TVoterScope(const std::string& id) : fSaved(userid) { userid = id; }
    ~TVoterScope() { userid = fSaved; }
    TVoterScope(const TVoterScope&) = delete;
    TVoterScope& operator=(const TVoterScope&) = delete;

private:
    std::string fSaved;
};

// One contribution through the client, as the installation voter (empty: the one of the test
// program); the answer's fields.
TWebAPI_Add Contribute(const RAFP& afp, const TWebAPI_Tag& tags, const std::string& voter = {}) {
    const TVoterScope scope(voter.empty() ? userid : voter);
    TWebAPI api;
    TWebAPI_Add add;
    add.AFPpart = RecordOf(afp);
    add.Tag = tags;
    EXPECT_TRUE(api.getAFPTag_Add(add)) << api.ErrorMessage();
    return add;
}

TWebAPI_Update Update(const std::string& fguid, const TWebAPI_Tag& tags, bool edited,
                      const std::string& voter = {}) {
    const TVoterScope scope(voter.empty() ? userid : voter);
    TWebAPI api;
    TWebAPI_Update update;
    update.FGUID = fguid;
    update.Tag = tags;
    EXPECT_TRUE(api.getAFPTag_Update(update, edited)) << api.ErrorMessage();
    return update;
}

// A rating through the client: 'R' confirms the tag set, 'D' rejects it; as the installation
// voter (empty: the one of the test program).
void Rate(const std::string& fguid, const std::string& tguid, char function,
          const std::string& voter = {}) {
    const TVoterScope scope(voter.empty() ? userid : voter);
    TWebAPI api;
    EXPECT_TRUE(function == 'R' ? api.getAFPTag_rate(fguid, tguid)
                                : api.getAFPTag_degrate(fguid, tguid))
        << api.ErrorMessage();
}

// The consensus as a test-mode update sees it (nothing recorded).
TWebAPI_Update Peek(const std::string& fguid, const TWebAPI_Tag& tags = {}) {
    TWebAPI::SetTestMode();
    TWebAPI_Update update = Update(fguid, tags, false);
    const std::string base = TWebAPI::GetBaseURL();
    TWebAPI::ResetSettings(); // the only way out of the test mode
    TWebAPI::SetBaseURL(base);
    return update;
}

bool SameTotals(const TServiceStore::TTotals& a, const TServiceStore::TTotals& b) {
    return a.fingerprints == b.fingerprints && a.tagSets == b.tagSets && a.votes == b.votes &&
           a.rating == b.rating && a.observations == b.observations;
}

// One throw-away PostgreSQL cluster for the whole test program (a database per test); null with
// the reason when it cannot run here.
TPostgresCluster* SharedCluster(std::string& why) {
    static TPostgresCluster cluster;
    static const bool started = cluster.Start();
    static const std::string error = cluster.Error();
    why = error;
    return started ? &cluster : nullptr;
}

// Skips the test where no PostgreSQL server is installed; fails it where one is but the cluster
// does not start (which must not pass unnoticed).
#define REQUIRE_POSTGRES()                                                                         \
    do {                                                                                           \
        std::string why;                                                                           \
        if (SharedCluster(why) == nullptr) {                                                       \
            if (TPostgresCluster::ServerPrograms().empty())                                        \
                GTEST_SKIP() << "no PostgreSQL server here: " << why;                              \
            FAIL() << why;                                                                         \
        }                                                                                          \
    } while (false)

// A new, empty PostgreSQL database; empty with the test skipped when there is no server.
std::string NewPostgresDatabase() {
    static int databases = 0;
    std::string why;
    TPostgresCluster* cluster = SharedCluster(why);
    if (cluster == nullptr)
        return {};
    return cluster->CreateDatabase("community" + std::to_string(++databases));
}

TServiceStore::TTotals TotalsOf(const std::string& database, const std::filesystem::path& dataDir) {
    return OpenServiceStore(database, dataDir / TCommunityService::kDatabaseFileName, false)
        ->Totals();
}

// The service with one backend: "sqlite" (its file in the data directory) or "postgresql" (a
// fresh database of the shared cluster).
class ServiceFixture : public ::testing::Test {
protected:
    virtual std::string Backend() const { return "sqlite"; }
    void SetUp() override {
        TWebAPI::ResetSettings();
        if (Backend() == "postgresql") {
            REQUIRE_POSTGRES();
            database = NewPostgresDatabase();
            ASSERT_FALSE(database.empty());
            service.SetDefaultArgs({"--db", database});
        }
        ASSERT_TRUE(service.Start(dataDir())) << service.Error();
        ASSERT_TRUE(TWebAPI::SetBaseURL(service.BaseURL()));
    }
    void TearDown() override {
        if (service.Running()) {
            EXPECT_EQ(service.Stop(), 0) << service.Log();
        }
        TWebAPI::ResetSettings();
    }
    std::filesystem::path dataDir() const { return temp / "data"; }
    TServiceStore::TTotals Totals() const { return TotalsOf(database, dataDir()); }

    TTempDir temp;
    std::string database; // empty: the SQLite file in dataDir()
    TServiceProcess service;
};

// What depends on the database runs on both backends.
class ServiceTest : public ServiceFixture, public ::testing::WithParamInterface<const char*> {
protected:
    std::string Backend() const override { return GetParam(); }
};
INSTANTIATE_TEST_SUITE_P(Backends, ServiceTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return std::string(info.param); });

// The HTTP layer, the same whatever the database.
using ServiceHttpTest = ServiceFixture;

TEST_P(ServiceTest, StateComesFromTheConfigurationFile) {
    TWebAPI api;
    bool online = false;
    std::string de, en, minimum;
    ASSERT_TRUE(api.getState(online, de, en, minimum)) << api.ErrorMessage();
    EXPECT_TRUE(online);
    EXPECT_EQ(de, "");
    EXPECT_EQ(minimum, "");

    // An administrator's change is answered without a restart.
    WriteFileText(dataDir() / "service.ini", "[state]\nonline=0\nmessage_de=Wartung\\nheute\n"
                                             "message_en=Maintenance\nclient_minvers=1.05\n");
    ASSERT_TRUE(api.getState(online, de, en, minimum)) << api.ErrorMessage();
    EXPECT_FALSE(online);
    EXPECT_EQ(de, "Wartung\r\nheute");
    EXPECT_EQ(en, "Maintenance");
    EXPECT_EQ(minimum, "1.05");

    // The command-line client reports the same service.
    std::string output;
    EXPECT_EQ(RunCommand("env -u VEROCANTINE_SERVICE_URL XDG_DATA_HOME=" +
                             ShellQuote((temp / "xdg").string()) + " " +
                             ShellQuote((BinDir() / "verocantine-cli").string()) +
                             " state --service " + ShellQuote(service.BaseURL()) + " 2>&1",
                         &output),
              0)
        << output;
    EXPECT_NE(output.find("\"ok\":true"), std::string::npos) << output;
    EXPECT_NE(output.find("\"client_minvers\":\"1.05\""), std::string::npos) << output;
}

TEST_P(ServiceTest, ContributionsArePublishedInCacheFiles) {
    TWebAPI api;
    TWebAPI_CacheFiles files;
    ASSERT_TRUE(api.getCacheInf(files)) << api.ErrorMessage();
    EXPECT_TRUE(files.empty());

    const TWebAPI_Add first = Contribute(SyntheticFingerprint(1), Tags("One", "A"));
    const TWebAPI_Add second = Contribute(SyntheticFingerprint(2), Tags("Two", "B"));
    ASSERT_EQ(first.retFGUID.size(), 30u);
    ASSERT_EQ(second.retFGUID.size(), 30u);
    EXPECT_NE(first.retFGUID, second.retFGUID);

    // The next list already holds both, in one file, downloaded and loaded as a client does.
    ASSERT_TRUE(api.getCacheInf(files)) << api.ErrorMessage();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].name, service.BaseURL() + "afp00001.afpbin");
    TTempDir cache;
    {
        std::ofstream out(cache / "afp00001.afpbin", std::ios::binary);
        ASSERT_TRUE(api.getCacheFile(files[0].name, &out)) << api.ErrorMessage();
    }
    EXPECT_EQ(std::to_string(std::filesystem::file_size(cache / "afp00001.afpbin")),
              files[0].value);
    TAFPComp comp;
    comp.loadfromafpcache(cache.path().string() + "/", TAfpCacheLoadMode::QuickCopies);
    ASSERT_EQ(comp.datacount(), 2);
    std::string fguid;
    RAFP afp;
    ASSERT_TRUE(comp.AfpCache()->Get(0, fguid, afp));
    EXPECT_EQ(fguid, first.retFGUID);
    EXPECT_EQ(afp.p1, SyntheticFingerprint(1).p1);
    ASSERT_TRUE(comp.AfpCache()->Get(1, fguid));
    EXPECT_EQ(fguid, second.retFGUID);

    // Only names on the list are served.
    httplib::Client raw("127.0.0.1", service.Port());
    for (const char* path : {"/api/v2/afp00002.afpbin", "/api/v2/../service.ini",
                             "/api/v2/cache/afp00001.afpbin", "/service.ini"}) {
        const auto answer = raw.Get(path);
        ASSERT_TRUE(answer) << path;
        EXPECT_EQ(answer->status, 404) << path;
    }
}

TEST_P(ServiceTest, TheTitlesMostAskedForArePublishedInOrderBesideTheWholeList) {
    // One title per demand file, today's demand at once.
    ASSERT_EQ(service.Stop(), 0) << service.Log();
    ASSERT_TRUE(service.Start(dataDir(), {"--demand-today", "--demand-file-titles", "1"}))
        << service.Error();
    ASSERT_TRUE(TWebAPI::SetBaseURL(service.BaseURL()));
    TWebAPI api;
    std::vector<std::string> fguids;
    for (uint32_t title = 0; title < 4; ++title) {
        TWebAPI_Add add;
        add.AFPpart = RecordOf(SyntheticFingerprint(300 + title));
        add.Chromaprint = SyntheticChromaprint(400 + title);
        add.Tag = Tags("Title " + std::to_string(title), "D");
        ASSERT_TRUE(api.getAFPTag_Add(add)) << api.ErrorMessage();
        fguids.push_back(add.retFGUID);
    }
    TWebAPI_CacheFiles before, demand;
    ASSERT_TRUE(api.getCacheInf(before, &demand)) << api.ErrorMessage();
    EXPECT_TRUE(demand.empty()) << "contributions are no demand";

    // Title 2 is asked for three times (two updates, one lookup), title 0 twice (an update and a
    // lookup), title 3 once; a test-mode update and a lookup that finds nothing count for none.
    Update(fguids[2], {}, false);
    Update(fguids[2], Tags("Title 2", "D"), true);
    Update(fguids[0], {}, false);
    Update(fguids[3], {}, false);
    Peek(fguids[1]);
    std::vector<TWebAPI_Lookup> batch(3);
    batch[0].Chromaprint = NoisyChromaprintCopy(SyntheticChromaprint(402), 0.03, 4, 3);
    batch[1].Chromaprint = NoisyChromaprintCopy(SyntheticChromaprint(400), 0.03, 4, 3);
    batch[2].Chromaprint = SyntheticChromaprint(499);
    ASSERT_TRUE(api.getAFPLookup(batch)) << api.ErrorMessage();
    ASSERT_EQ(batch[0].retFGUID, fguids[2]);
    ASSERT_EQ(batch[1].retFGUID, fguids[0]);

    TWebAPI_CacheFiles files;
    ASSERT_TRUE(api.getCacheInf(files, &demand)) << api.ErrorMessage();
    // What a client before the demand files reads is the list it always got.
    ASSERT_EQ(files.size(), before.size());
    for (std::size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(files[i].name + " " + files[i].value, before[i].name + " " + before[i].value);
    ASSERT_EQ(demand.size(), 3u);
    TTempDir cache;
    const std::vector<std::string> expected = {fguids[2], fguids[0], fguids[3]};
    for (std::size_t i = 0; i < demand.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(demand[i].titles, 1);
        const std::filesystem::path local = cache / "afp.afpbin";
        {
            std::ofstream out(local, std::ios::binary);
            ASSERT_TRUE(api.getCacheFile(demand[i].name, &out)) << api.ErrorMessage();
        }
        EXPECT_EQ(std::to_string(std::filesystem::file_size(local)), demand[i].value);
        TAFPComp comp;
        comp.loadfromafpcache(cache.path().string() + "/", TAfpCacheLoadMode::QuickCopies);
        ASSERT_EQ(comp.datacount(), 1);
        std::string fguid;
        ASSERT_TRUE(comp.AfpCache()->Get(0, fguid));
        EXPECT_EQ(fguid, expected[i]);
    }

    // Without --demand-today, today's demand waits for the next day: every instance of a database
    // publishes the same files all day.
    ASSERT_EQ(service.Stop(), 0) << service.Log();
    ASSERT_TRUE(service.Start(dataDir())) << service.Error();
    ASSERT_TRUE(TWebAPI::SetBaseURL(service.BaseURL()));
    ASSERT_TRUE(api.getCacheInf(files, &demand)) << api.ErrorMessage();
    EXPECT_EQ(files.size(), before.size());
    EXPECT_TRUE(demand.empty());

    // Lookups are counted in memory and written a few seconds later: a stop writes what is left.
    batch.resize(1);
    batch[0] = TWebAPI_Lookup();
    batch[0].Chromaprint = NoisyChromaprintCopy(SyntheticChromaprint(401), 0.03, 4, 3);
    ASSERT_TRUE(api.getAFPLookup(batch)) << api.ErrorMessage();
    ASSERT_EQ(batch[0].retFGUID, fguids[1]);
    ASSERT_EQ(service.Stop(), 0) << service.Log();
    int demanded = 0;
    OpenServiceStore(database, dataDir() / TCommunityService::kDatabaseFileName, false)
        ->DemandedRecords(ServiceToday(), ServiceToday(), 10,
                          [&demanded](const std::vector<uint8_t>&) { ++demanded; });
    EXPECT_EQ(demanded, 4);
}

TEST_P(ServiceTest, VotesRatingsAndConsensus) {
    const TWebAPI_Tag older = Tags("Older", "Band", 1999);
    const TWebAPI_Tag edited = Tags("Edited", "Band", 2001);
    const TWebAPI_Add added = Contribute(SyntheticFingerprint(7), older);
    const std::string fguid = added.retFGUID;
    const std::string olderId = added.retTGUID;
    EXPECT_EQ(Describe(added.Tag), Describe(older));
    ASSERT_EQ(olderId.size(), 30u);

    struct TStep {
        const char* what;
        char function; // 'U' update, 'E' edited update (U2), 'T' test mode, 'R' rate, 'D' degrate
        std::string expectedTitle;
        int32_t expectedRating;
    };
    // older: 1 vote from the contribution.
    const std::vector<TStep> steps = {
        {"U only observes", 'U', "Older", 0},
        {"U2 votes: 1 : 1, the tie goes to the older set", 'E', "Older", 0},
        {"test mode records nothing", 'T', "Older", 0},
        {"second U2 of another installation: 2 : 1", 'E', "Edited", 0},
        {"rating +1: 2 : 2, older again", 'R', "Older", 1},
        {"rating +1: 3 : 2", 'R', "Older", 2},
        {"rating -1 twice: 1 : 2", 'D', "Older", 1},
        {"", 'D', "Edited", 0},
    };
    std::string editedId;
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.what);
        const TServiceStore::TTotals before = Totals();
        TWebAPI_Update update;
        if (step.function == 'R' || step.function == 'D') {
            // Each rating from an installation of its own.
            Rate(fguid, olderId, step.function, "RATER" + std::to_string(&step - steps.data()));
            update = Peek(fguid);
        } else if (step.function == 'T') {
            update = Peek(fguid, edited);
            EXPECT_TRUE(SameTotals(before, Totals()));
        } else {
            // Each edited update from an installation of its own.
            update = Update(fguid, edited, step.function == 'E',
                            "EDITOR" + std::to_string(&step - steps.data()));
        }
        if (step.function != 'T') {
            EXPECT_EQ(Totals().observations, before.observations + 1);
        }
        EXPECT_EQ(update.Tag.Title, step.expectedTitle);
        EXPECT_EQ(update.retRating, step.expectedRating);
        EXPECT_EQ(update.retFGUID, fguid);
        if (step.expectedTitle == "Older") {
            EXPECT_EQ(update.retTGUID, olderId);
            EXPECT_EQ(Describe(update.Tag), Describe(older));
        } else {
            EXPECT_NE(update.retTGUID, olderId);
            EXPECT_EQ(Describe(update.Tag), Describe(edited));
            editedId = update.retTGUID;
        }
    }
    const TServiceStore::TTotals totals = Totals();
    EXPECT_EQ(totals.fingerprints, 1);
    EXPECT_EQ(totals.tagSets, 2);
    EXPECT_EQ(totals.votes, 3); // A, U2, U2
    EXPECT_EQ(totals.rating, 0);

    // A tag set is rated only together with its own fingerprint.
    const TWebAPI_Add other = Contribute(SyntheticFingerprint(8), Tags("Other", "X"));
    TWebAPI api;
    EXPECT_FALSE(api.getAFPTag_rate(other.retFGUID, olderId));
    EXPECT_EQ(api.ResponseCode(), 404);
    EXPECT_TRUE(api.getAFPTag_rate(fguid, editedId)) << api.ErrorMessage();
}

// One vote per installation and title: an installation that sends the same wrong tags again and
// again (as the tag editor did on every cancel) adds no weight, its new vote replaces its earlier
// one, its contribution is its vote too, and requests without a user id count for their address.
TEST_P(ServiceTest, ThreeVotesOfOneVoterDoNotOutweighOneOfAnother) {
    const TWebAPI_Tag right = Tags("Right", "Band");
    const TWebAPI_Tag wrong = Tags("Track 01", "Unknown Artist");
    const std::string fguid = Contribute(SyntheticFingerprint(71), right, "KNOWNGOOD").retFGUID;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Update(fguid, wrong, true, "CANCELLER").Tag.Title, "Right") << i; // 1 : 1
    EXPECT_EQ(Contribute(SyntheticFingerprint(71), wrong, "CANCELLER").Tag.Title, "Right");
    EXPECT_EQ(Totals().votes, 2);
    EXPECT_EQ(Totals().tagSets, 2);

    // The installation changes its mind: its vote moves to the other set, and back.
    Update(fguid, right, true, "CANCELLER");
    EXPECT_EQ(Totals().votes, 2);
    EXPECT_EQ(Peek(fguid).Tag.Title, "Right"); // 2 : 0
    Update(fguid, wrong, true, "CANCELLER");
    EXPECT_EQ(Peek(fguid).Tag.Title, "Right"); // 1 : 1 again, the older set
    EXPECT_EQ(Update(fguid, wrong, true, "ANOTHER").Tag.Title, "Track 01"); // 1 : 2
    EXPECT_EQ(Totals().votes, 3);

    // Without a user id the address is the voter: the test's requests all come from loopback.
    const std::string second = Contribute(SyntheticFingerprint(72), right, "KNOWNGOOD").retFGUID;
    {
        const TVoterScope anonymous("");
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(Update(second, wrong, true).Tag.Title, "Right") << i;
    }
    EXPECT_EQ(Totals().votes, 5);
    // A user id is a voter of its own, not the address it comes from.
    EXPECT_EQ(Update(second, wrong, true, "THIRD").Tag.Title, "Track 01");
}

// One rating per installation and tag set: the same rating again adds nothing, the opposite one
// replaces it, ratings of two installations both count, and an installation's rating of one tag
// set leaves its rating of another as it is. Every rating request is still logged.
TEST_P(ServiceTest, RatingsCountOncePerVoterAndTagSet) {
    const TWebAPI_Tag right = Tags("Right", "Band");
    const TWebAPI_Add added = Contribute(SyntheticFingerprint(74), right, "KNOWNGOOD");
    const std::string fguid = added.retFGUID;
    const std::string rightId = added.retTGUID;
    Update(fguid, Tags("Wrong", "Band"), true, "OTHER");
    const TWebAPI_Update wrong = Update(fguid, Tags("Wrong", "Band"), true, "THIRD");
    ASSERT_EQ(wrong.Tag.Title, "Wrong"); // 2 votes : 1
    const std::string wrongId = wrong.retTGUID;

    struct TStep {
        const char* what;
        const char* voter; // "": no user id, the address rates
        char function;
        bool ofRight; // the tag set rated: Right, else Wrong
        const char* expectedTitle;
        int32_t expectedRating; // the winning tag set's
        int64_t expectedTotal;  // of all tag sets
    };
    const std::vector<TStep> steps = {
        {"R: 2 + 0 : 1 + 1, the tie goes to the older set", "A", 'R', true, "Right", 1, 1},
        {"the same R again adds nothing", "A", 'R', true, "Right", 1, 1},
        {"and a third time", "A", 'R', true, "Right", 1, 1},
        {"D after R: the R taken back, the D counted", "A", 'D', true, "Wrong", 0, -1},
        {"the same D again adds nothing", "A", 'D', true, "Wrong", 0, -1},
        {"R after D", "A", 'R', true, "Right", 1, 1},
        {"an R of another installation counts", "B", 'R', true, "Right", 2, 2},
        {"a rating of the other set keeps the first", "A", 'D', false, "Right", 2, 1},
        {"without a user id the address rates", "", 'R', true, "Right", 3, 2},
        {"once", "", 'R', true, "Right", 3, 2},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.what);
        const TServiceStore::TTotals before = Totals();
        {
            const TVoterScope scope(step.voter);
            TWebAPI api;
            const std::string& tguid = step.ofRight ? rightId : wrongId;
            ASSERT_TRUE(step.function == 'R' ? api.getAFPTag_rate(fguid, tguid)
                                             : api.getAFPTag_degrate(fguid, tguid))
                << api.ErrorMessage();
        }
        const TWebAPI_Update seen = Peek(fguid);
        EXPECT_EQ(seen.Tag.Title, step.expectedTitle);
        EXPECT_EQ(seen.retRating, step.expectedRating);
        const TServiceStore::TTotals after = Totals();
        EXPECT_EQ(after.rating, step.expectedTotal);
        EXPECT_EQ(after.observations, before.observations + 1);
        EXPECT_EQ(after.votes, 3); // ratings are no votes
    }
}

TEST_P(ServiceTest, SameAudioFromASecondClientAttaches) {
    if (!HaveProgram("sox") || !HaveProgram("lame"))
        GTEST_SKIP() << "sox and lame are needed";
    const std::filesystem::path wav = temp / "piece.wav";
    const std::filesystem::path mp3 = temp / "piece.mp3";
    const std::filesystem::path otherWav = temp / "other.wav";
    ASSERT_TRUE(Sox("-n -r 44100 -b 16 -c 2", wav,
                    "synth 40 sine 100:1600 synth 40 square mix 300-900 tremolo 0.15 85 gain -6"));
    ASSERT_TRUE(Lame(wav, 128, mp3));
    ASSERT_TRUE(Sox("-n -r 44100 -b 16 -c 2", otherWav,
                    "synth 40 triangle 2000:150 synth 40 sawtooth mix 80-400 tremolo 0.23 70 "
                    "gain -6"));
    RAFP fromWav, fromMp3, fromOther;
    for (auto [file, afp] : {std::pair{wav, &fromWav}, {mp3, &fromMp3}, {otherWav, &fromOther}}) {
        TAFPDecoder decoder;
        ASSERT_TRUE(decoder.AFPDecode(file.string(), *afp)) << file << decoder.LastError();
    }
    ASSERT_NE(fromWav.p1, fromMp3.p1); // the same audio, not the same values

    const TWebAPI_Add first = Contribute(fromWav, Tags("Sweeps", "Sox"));
    // The second client's file carries other tags: its contribution is a vote on the same title.
    const TWebAPI_Add second = Contribute(fromMp3, Tags("sweeps (mp3)", "sox"), "SECONDCLIENT");
    EXPECT_EQ(second.retFGUID, first.retFGUID);
    EXPECT_EQ(second.Tag.Title, "Sweeps"); // 1 : 1, the older set
    const TWebAPI_Add third = Contribute(fromMp3, Tags("sweeps (mp3)", "sox"), "THIRDCLIENT");
    EXPECT_EQ(third.retFGUID, first.retFGUID);
    EXPECT_EQ(third.Tag.Title, "sweeps (mp3)"); // 2 : 1

    const TWebAPI_Add different = Contribute(fromOther, Tags("Saws", "Sox"));
    EXPECT_NE(different.retFGUID, first.retFGUID);
    EXPECT_EQ(Totals().fingerprints, 2);
}

TEST_P(ServiceTest, ConcurrentClientsAreAllCounted) {
    const TWebAPI_Add added = Contribute(SyntheticFingerprint(11), Tags("Start", "S"));
    constexpr int kThreads = 8;
    constexpr int kRounds = 25;
    std::vector<std::thread> clients;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t)
        clients.emplace_back([&, t] {
            TWebAPI api; // one connection per client, kept alive
            for (int round = 0; round < kRounds; ++round) {
                TWebAPI_Add add;
                add.AFPpart = RecordOf(SyntheticFingerprint(1000 + (t * kRounds + round) % 5));
                add.Tag = Tags("Title " + std::to_string(t % 3), "T");
                TWebAPI_Update update;
                update.FGUID = added.retFGUID;
                update.Tag = Tags("Edit", "E");
                const bool ok = api.getAFPTag_Add(add) && api.getAFPTag_Update(update, true) &&
                                api.getAFPTag_rate(added.retFGUID, added.retTGUID);
                if (!ok)
                    ++failures;
            }
        });
    for (std::thread& client : clients)
        client.join();
    EXPECT_EQ(failures.load(), 0);
    const TServiceStore::TTotals totals = Totals();
    EXPECT_EQ(totals.fingerprints, 1 + 5); // equal contributions attach to one fingerprint
    // Every request comes from the one installation: whatever order its votes arrived in, it has
    // one on each title, and its ratings of the one tag set count once.
    EXPECT_EQ(totals.votes, 1 + 5);
    EXPECT_EQ(totals.rating, 1);
    EXPECT_EQ(totals.observations, 1 + 3 * kThreads * kRounds);
}

// ---- refused requests ---------------------------------------------------------------------------

std::string Document(const std::string& children) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><remoteapi>" + children + "</remoteapi>";
}

std::string AddDocument(const std::vector<uint8_t>& record, const std::string& more = "") {
    return Document("<FUNCTION>A</FUNCTION><AFPPART>" + Base64Encode(record) + "</AFPPART>" +
                    "<TITLE>x</TITLE>" + more);
}

TEST_P(ServiceTest, BadRequestsAreRefusedAndChangeNothing) {
    const TWebAPI_Add known = Contribute(SyntheticFingerprint(21), Tags("Known", "K"));
    const TWebAPI_Add other = Contribute(SyntheticFingerprint(22), Tags("Other", "O"));
    const std::vector<uint8_t> good = RecordOf(SyntheticFingerprint(23));

    std::vector<uint8_t> lyingLength = good;
    lyingLength[1] = static_cast<uint8_t>(lyingLength[1] + 1);
    std::vector<uint8_t> lyingBlock = good;
    lyingBlock[39] = static_cast<uint8_t>(lyingBlock[39] - 1); // m1 one byte short
    std::vector<uint8_t> extraField = good;
    extraField.insert(extraField.end() - 1, {kAfpFieldByte, 'x'});
    extraField[1] = static_cast<uint8_t>((extraField.size() - 3) & 0xFF);
    extraField[2] = static_cast<uint8_t>((extraField.size() - 3) >> 8);
    RAFP picture = SyntheticFingerprint(24);
    picture.typ = u'X';
    const std::string update = "<FUNCTION>U</FUNCTION><FGUID>" + known.retFGUID + "</FGUID>";

    RAFP longest = SyntheticFingerprint(27, 4784); // the decoder's most windows, less 2 x 8 dropped
    RAFP tooLong = SyntheticFingerprint(27, 4785);
    RAFP huge = SyntheticFingerprint(28, 37000);
    RAFP unequal = SyntheticFingerprint(29, 61);
    unequal.p2 = huge.p2;
    RAFP bigPicture = SyntheticFingerprint(30, 5000);
    bigPicture.typ = u'I';
    RAFP smallPicture = SyntheticFingerprint(31, 224);
    smallPicture.typ = u'I';
    RAFP rightPicture = SyntheticFingerprint(32, 225); // 15 x 15 pixels
    rightPicture.typ = u'I';
    const std::string edited = "<FUNCTION>U2</FUNCTION><FGUID>" + known.retFGUID + "</FGUID>";

    struct TCase {
        const char* name;
        std::string body;
        int status;
        const char* reason = ""; // a part of the answer's text
    };
    const std::vector<TCase> cases = {
        {"not XML", "this is not xml", 400},
        {"unclosed element", Document("<FUNCTION>U</FUNCTION><FGUID>"), 400},
        {"other root", "<?xml version=\"1.0\"?><apistate/>", 400},
        {"too large", Document(std::string(300 * 1024, 'a')), 413},
        {"no FUNCTION", Document("<FGUID>" + known.retFGUID + "</FGUID>"), 400},
        {"unknown FUNCTION", Document("<FUNCTION>X</FUNCTION>"), 400},
        {"FUNCTION twice", Document("<FUNCTION>U</FUNCTION>" + update), 400},
        {"broken Base64", Document("<FUNCTION>A</FUNCTION><AFPPART>8A*=</AFPPART>"), 400},
        {"Base64 without padding", Document("<FUNCTION>A</FUNCTION><AFPPART>8AB</AFPPART>"), 400},
        {"no AFPPART", Document("<FUNCTION>A</FUNCTION><TITLE>x</TITLE>"), 400},
        {"record length lies", AddDocument(lyingLength), 400},
        {"block length lies", AddDocument(lyingBlock), 400},
        {"record with a field too many", AddDocument(extraField), 400},
        {"record cut short", AddDocument({good.begin(), good.begin() + 50}), 400},
        {"fingerprint too short", AddDocument(RecordOf(SyntheticFingerprint(25, 60))), 422},
        {"unknown kind", AddDocument(RecordOf(picture)), 422},
        {"old revision", AddDocument(RecordOf(SyntheticFingerprint(26), u'4')), 422},
        {"number not a number", AddDocument(good, "<TRACK>3a</TRACK>"), 400},
        {"text too long", AddDocument(good, "<ARTIST>" + std::string(5000, 'b') + "</ARTIST>"),
         400},
        {"text not UTF-8", AddDocument(good, "<ARTIST>\xC3\x28</ARTIST>"), 400},
        {"unknown FGUID",
         Document("<FUNCTION>U</FUNCTION><FGUID>" + std::string(30, 'Z') + "</FGUID>"), 404},
        {"FGUID not an identifier", Document("<FUNCTION>U2</FUNCTION><FGUID>abc</FGUID>"), 400},
        {"rating a tag set of another fingerprint",
         Document("<FUNCTION>R</FUNCTION><FGUID>" + known.retFGUID + "</FGUID><TGUID>" +
                  other.retTGUID + "</TGUID>"),
         404},
        {"rating without TGUID",
         Document("<FUNCTION>D</FUNCTION><FGUID>" + known.retFGUID + "</FGUID>"), 400},
        // Fingerprints no client makes.
        {"one value more than the decoder makes", AddDocument(RecordOf(tooLong)), 422, "too long"},
        {"37,000 values", AddDocument(RecordOf(huge)), 422, "too long"},
        {"arrays of unequal length", AddDocument(RecordOf(unequal)), 422, "differ"},
        {"picture of 5,000 values", AddDocument(RecordOf(bigPicture)), 422, "picture"},
        {"picture of 224 values", AddDocument(RecordOf(smallPicture)), 422, "picture"},
        {"revision 0xFF", AddDocument(RecordOf(SyntheticFingerprint(33), 0xFF)), 422, "revision"},
        {"revision 7", AddDocument(RecordOf(SyntheticFingerprint(34), u'7')), 422, "revision"},
        // Texts and numbers no tag holds.
        {"terminal escape in a voted title",
         Document(edited + "<TITLE>\x1B]0;owned\x07\x1B[2JHit</TITLE>"), 400, "TITLE"},
        {"escape as a character reference", Document(edited + "<TITLE>&#x1B;[31mHit</TITLE>"), 400,
         "TITLE"},
        {"C1 control (CSI)",
         AddDocument(good, "<ARTIST>A\xC2\x9B"
                           "2J</ARTIST>"),
         400, "ARTIST"},
        {"line break", AddDocument(good, "<ALBUM>One&#10;Two</ALBUM>"), 400, "ALBUM"},
        {"tab", AddDocument(good, "<GENRE>Rock\tPop</GENRE>"), 400, "GENRE"},
        {"DEL", AddDocument(good, "<ARTIST>A\x7F</ARTIST>"), 400, "ARTIST"},
        // User ids go into the database (as digests): bounded in length and characters.
        {"user id with a path", Document(edited + "<USERID>../ABC</USERID>"), 400, "USERID"},
        {"user id with a quote", Document(edited + "<USERID>A' OR '1'='1</USERID>"), 400, "USERID"},
        {"user id of 65 letters",
         Document(edited + "<USERID>" + std::string(65, 'A') + "</USERID>"), 400, "USERID"},
        {"user id twice", Document(edited + "<USERID>ABC</USERID><USERID>DEF</USERID>"), 400,
         "USERID"},
        {"year 2147483647", Document(edited + "<YEAR>2147483647</YEAR>"), 400, "YEAR"},
        {"year 10000", AddDocument(good, "<YEAR>10000</YEAR>"), 400, "YEAR"},
        {"track 10000", AddDocument(good, "<TRACK>10000</TRACK>"), 400, "TRACK"},
        {"BPM 10000", Document(edited + "<BPM>10000</BPM>"), 400, "BPM"},
        // A NUL would end the text where it stands; the rest would be lost unnoticed.
        {"NUL as a character reference", Document(edited + "<TITLE>Hit&#0;junk</TITLE>"), 400,
         "NUL"},
        {"NUL with leading zeros", Document(edited + "<TITLE>Hit&#x0000;</TITLE>"), 400, "NUL"},
        {"reference wrapping round to NUL", Document(edited + "<TITLE>Hit&#x100000000;</TITLE>"),
         400, "NUL"},
        {"NUL cutting FUNCTION short",
         Document("<FUNCTION>U2&#0;x</FUNCTION><FGUID>" + known.retFGUID + "</FGUID>"), 400, "NUL"},
        {"raw NUL byte", Document(edited + std::string("<TITLE>Hit\0junk</TITLE>", 23)), 400,
         "NUL"},
        // Texts that pose as others.
        {"right-to-left override", AddDocument(good, "<ARTIST>evil\xE2\x80\xAEgpj.exe</ARTIST>"),
         400, "ARTIST"},
        {"line separator as a reference", Document(edited + "<TITLE>One&#x2028;Two</TITLE>"), 400,
         "TITLE"},
        {"byte order mark", Document(edited + "<ALBUM>&#65279;Album</ALBUM>"), 400, "ALBUM"},
    };
    httplib::Client raw("127.0.0.1", service.Port());
    const std::filesystem::path sqliteFile = dataDir() / TCommunityService::kDatabaseFileName;
    const std::vector<uint8_t> databaseBefore =
        database.empty() ? ReadFileBytes(sqliteFile) : std::vector<uint8_t>();
    const TServiceStore::TTotals before = Totals();
    for (const TCase& c : cases) {
        const auto answer = raw.Post("/api/v2/getAFPTag.php", c.body, "text/xml");
        ASSERT_TRUE(answer) << c.name;
        EXPECT_EQ(answer->status, c.status) << c.name << ": " << answer->body;
        EXPECT_NE(answer->body.find(c.reason), std::string::npos) << c.name << ": " << answer->body;
    }
    const auto wrongMethod = raw.Get("/api/v2/getAFPTag.php");
    ASSERT_TRUE(wrongMethod);
    EXPECT_EQ(wrongMethod->status, 405);

    EXPECT_TRUE(SameTotals(before, Totals()));
    if (database.empty()) {
        EXPECT_EQ(ReadFileBytes(sqliteFile), databaseBefore);
    }
    // Still serving, and what a client makes is still welcome, up to the limits.
    const auto state = raw.Get("/api/v2/getState.php");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 200);
    const std::vector<std::pair<const char*, std::string>> welcome = {
        {"good record", AddDocument(good)},
        {"longest audio", AddDocument(RecordOf(longest))},
        {"picture", AddDocument(RecordOf(rightPicture))},
        {"older revision 5", AddDocument(RecordOf(SyntheticFingerprint(35), u'5'))},
        {"highest numbers, any letters",
         Document(edited + "<TITLE>Caf\xC3\xA9 \xE2\x80\x93 \xE2\x98\x83</TITLE><TRACK>9999</TRACK>"
                           "<YEAR>9999</YEAR><BPM>9999</BPM><SYNPOS>2147483647</SYNPOS>")},
        // Texts the database must take as they are, not as escapes.
        {"backslashes", Document(edited + "<TITLE>AC\\DC \\001 \\x41 \\</TITLE>")},
    };
    for (const auto& [name, body] : welcome) {
        const auto accepted = raw.Post("/api/v2/getAFPTag.php", body, "text/xml");
        ASSERT_TRUE(accepted) << name;
        EXPECT_EQ(accepted->status, 200) << name << ": " << accepted->body;
    }
    // A second vote makes the backslashes the consensus (2 : 1); they come back as sent.
    const auto again = raw.Post("/api/v2/getAFPTag.php", welcome.back().second, "text/xml");
    ASSERT_TRUE(again);
    EXPECT_NE(again->body.find("<TITLE>AC\\DC \\001 \\x41 \\</TITLE>"), std::string::npos)
        << again->body;
}

// ---- durability ---------------------------------------------------------------------------------

TEST_P(ServiceTest, AcknowledgedRequestsSurviveSigkill) {
    std::vector<TWebAPI_Add> added;
    for (uint32_t seed = 31; seed < 36; ++seed)
        added.push_back(
            Contribute(SyntheticFingerprint(seed), Tags("T" + std::to_string(seed), "K")));
    Update(added[0].retFGUID, Tags("Edited", "K"), true);
    Update(added[0].retFGUID, Tags("Edited", "K"), true);
    TWebAPI api;
    ASSERT_TRUE(api.getAFPTag_rate(added[1].retFGUID, added[1].retTGUID));
    ASSERT_TRUE(api.getAFPTag_degrate(added[2].retFGUID, added[2].retTGUID));
    Rate(added[2].retFGUID, added[2].retTGUID, 'D', "SECONDRATER");
    const TServiceStore::TTotals acknowledged = Totals();

    service.Kill(); // right after the last answer
    ASSERT_TRUE(service.Start(dataDir())) << service.Error();
    ASSERT_TRUE(TWebAPI::SetBaseURL(service.BaseURL()));

    EXPECT_TRUE(SameTotals(acknowledged, Totals()));
    EXPECT_EQ(Update(added[0].retFGUID, {}, false).Tag.Title, "Edited");
    EXPECT_EQ(Update(added[1].retFGUID, {}, false).retRating, 1);
    EXPECT_EQ(Update(added[2].retFGUID, {}, false).retRating, -2);
    // The fingerprints are matched and published as before.
    EXPECT_EQ(Contribute(SyntheticFingerprint(33), Tags("T33", "K")).retFGUID, added[2].retFGUID);
    TWebAPI_CacheFiles files;
    ASSERT_TRUE(api.getCacheInf(files));
    ASSERT_EQ(files.size(), 1u);
    TTempDir cache;
    {
        std::ofstream out(cache / "afp00001.afpbin", std::ios::binary);
        ASSERT_TRUE(api.getCacheFile(files[0].name, &out));
    }
    TAFPComp comp;
    comp.loadfromafpcache(cache.path().string() + "/", TAfpCacheLoadMode::QuickCopies);
    EXPECT_EQ(comp.datacount(), 5);
}

// ---- hostile peers ------------------------------------------------------------------------------

// A raw TCP connection to the service, for requests no HTTP client sends; optionally from another
// loopback address (all of 127/8 is this machine), so that it counts as another client.
class TRawConnection {
public:
    // receiveBuffer: the socket's receive buffer in bytes (0: the system's), set before the
    // connection so that the window the service may fill stays that small.
    explicit TRawConnection(int port, const char* from = nullptr, int receiveBuffer = 0) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && receiveBuffer > 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        if (from != nullptr) {
            ::inet_pton(AF_INET, from, &address.sin_addr);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                Close();
                return;
            }
        }
        address.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            Close();
    }
    ~TRawConnection() { Close(); }
    TRawConnection(const TRawConnection&) = delete;
    TRawConnection& operator=(const TRawConnection&) = delete;

    bool Connected() const { return fd >= 0; }
    bool Send(std::string_view data) { return Flood(data, data.size()) == data.size(); }
    // Sends `piece` again and again, up to `most` bytes, while the service reads and has not
    // answered; the bytes sent.
    std::size_t Flood(std::string_view piece, std::size_t most) {
        std::size_t sent = 0;
        while (fd >= 0 && sent < most) {
            pollfd ready{fd, POLLIN | POLLOUT, 0};
            if (::poll(&ready, 1, 5000) <= 0 || (ready.revents & (POLLIN | POLLHUP | POLLERR)) != 0)
                break;
            const std::size_t offset = sent % piece.size();
            const ssize_t now = ::send(fd, piece.data() + offset,
                                       std::min(piece.size() - offset, most - sent), MSG_NOSIGNAL);
            if (now <= 0)
                break;
            sent += static_cast<std::size_t>(now);
        }
        return sent;
    }
    // Everything the service sends until it closes the connection or the deadline passes; closed
    // tells which.
    std::string Receive(std::chrono::steady_clock::time_point deadline, bool* closed = nullptr) {
        std::string received;
        bool ended = false;
        while (fd >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
                break;
            char buffer[4096];
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                ended = true;
                break;
            }
            received.append(buffer, static_cast<std::size_t>(got));
        }
        if (closed != nullptr)
            *closed = ended;
        return received;
    }

private:
    void Close() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    int fd = -1;
};

std::chrono::steady_clock::time_point In(std::chrono::milliseconds wait) {
    return std::chrono::steady_clock::now() + wait;
}

// The peak resident memory of a process in MiB (VmHWM).
double PeakMemoryMiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:"))
            return std::stod(line.substr(6)) / 1024.0;
    return -1;
}

// The body limit holds while a body arrives, whatever its framing: the answer is 413 as soon as
// the limit is passed, and the service's memory stays bounded however much the client sends.
TEST_F(ServiceHttpTest, OversizedBodiesAreRefusedWhileTheyArrive) {
    if (!HaveProgram("gzip"))
        GTEST_SKIP() << "gzip is needed";
    // 200 MB of zeros in a gzip body of about 200 KB, under the body limit until inflated.
    ASSERT_EQ(RunCommand("head -c 200000000 /dev/zero | gzip -c > " +
                         ShellQuote((temp / "zeros.gz").string())),
              0);
    const std::string inflating = ReadFileText(temp / "zeros.gz");
    ASSERT_LT(inflating.size(), 256u * 1024);

    const std::string head = "POST /api/v2/getAFPTag.php HTTP/1.1\r\nHost: service\r\n"
                             "Content-Type: text/xml\r\n";
    const std::string chunk = "10000\r\n" + std::string(0x10000, 'a') + "\r\n"; // 64 KiB
    constexpr std::size_t kFlood = 400u << 20;
    struct TCase {
        const char* name;
        std::string head;
        std::string piece; // sent again and again
        std::size_t most;  // bytes of it
    };
    const std::vector<TCase> cases = {
        {"chunks", head + "Transfer-Encoding: chunked\r\n\r\n", chunk, kFlood},
        {"a length beyond the limit", head + "Content-Length: 1000000000\r\n\r\n",
         std::string(0x10000, 'a'), kFlood},
        {"gzip",
         head + "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(inflating.size()) +
             "\r\n\r\n",
         inflating, inflating.size()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TRawConnection connection(service.Port());
        ASSERT_TRUE(connection.Connected());
        ASSERT_TRUE(connection.Send(c.head));
        const std::size_t sent = connection.Flood(c.piece, c.most);
        if (sent == kFlood)
            connection.Send("0\r\n\r\n");
        const std::string answer = connection.Receive(In(std::chrono::seconds(30)));
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 413")) << answer.substr(0, 200);
        // Whatever the socket buffers held when the answer came, not the flood.
        EXPECT_LT(sent, 64u << 20);
        std::cout << c.name << ": " << (sent >> 10) << " KiB sent before the answer\n";
    }
    const double peak = PeakMemoryMiB(service.Pid());
    std::cout << "service peak memory (VmHWM): " << peak << " MiB\n";
    RecordProperty("peak_memory_mib", std::to_string(peak));
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 200);
    // And it still serves.
    EXPECT_EQ(Contribute(SyntheticFingerprint(41), Tags("After", "Flood")).retFGUID.size(), 30u);
}

// Clients that send their request a line at a time hold neither the service nor each other's
// place: beyond its few connections an address is refused at once, the admitted ones are cut off
// when the request time has passed, and other clients are answered meanwhile.
TEST_F(ServiceHttpTest, SlowClientsDoNotHoldTheService) {
    constexpr int kPerClient = 10;
    constexpr int kSlow = 70;
    ASSERT_TRUE(service.Start(dataDir(),
                              {"--per-client", std::to_string(kPerClient), "--request-time", "3"}))
        << service.Error();
    const auto attackStart = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<TRawConnection>> slow;
    for (int i = 0; i < kSlow; ++i) {
        slow.push_back(std::make_unique<TRawConnection>(service.Port(), "127.0.0.2"));
        ASSERT_TRUE(slow.back()->Connected());
        slow.back()->Send("GET /api/v2/getState.php HTTP/1.1\r\nHost: service\r\n");
    }
    // One more header line every second, well within the read time-out.
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        while (!stop.load()) {
            for (auto& connection : slow)
                connection->Send("X-Slow: 1\r\n");
            for (int step = 0; step < 10 && !stop.load(); ++step)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));

    httplib::Client client("127.0.0.1", service.Port());
    client.set_connection_timeout(5);
    client.set_read_timeout(5);
    const auto asked = std::chrono::steady_clock::now();
    const auto answer = client.Get("/api/v2/getState.php");
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - asked);
    std::cout << "normal client answered after " << waited.count() << " ms while " << kSlow
              << " slow clients sent header lines\n";
    RecordProperty("normal_client_ms", std::to_string(waited.count()));
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, 200);
    EXPECT_LT(waited, std::chrono::seconds(5));

    int refused = 0;
    int cutOff = 0;
    for (auto& connection : slow) {
        bool closed = false;
        const std::string text =
            connection->Receive(attackStart + std::chrono::seconds(10), &closed);
        if (text.starts_with("HTTP/1.1 503"))
            ++refused;
        else if (closed)
            ++cutOff;
    }
    stop.store(true);
    feeder.join();
    EXPECT_EQ(refused, kSlow - kPerClient) << service.Log();
    EXPECT_EQ(cutOff, kPerClient);
}

// Slow clients from many addresses, each within its own limit, and more of them than the service
// has threads: heads and bodies are gathered without a thread, so a normal client is answered at
// once however many requests are still dribbling in.
TEST_F(ServiceHttpTest, SlowClientsFromManyAddressesHoldNoThread) {
    constexpr int kThreads = 4;
    constexpr int kSlow = 40;
    ASSERT_TRUE(service.Start(dataDir(), {"--threads", std::to_string(kThreads), "--per-client",
                                          "4", "--request-time", "8"}))
        << service.Error();
    std::vector<std::unique_ptr<TRawConnection>> slow;
    for (int i = 0; i < kSlow; ++i) {
        const std::string from = "127.0.0." + std::to_string(10 + i);
        slow.push_back(std::make_unique<TRawConnection>(service.Port(), from.c_str()));
        ASSERT_TRUE(slow.back()->Connected()) << from;
        // Half dribble their head, half a body.
        slow.back()->Send(i % 2 == 0 ? "GET /api/v2/getState.php HTTP/1.1\r\nHost: service\r\n"
                                     : "POST /api/v2/getAFPTag.php HTTP/1.1\r\nHost: service\r\n"
                                       "Content-Type: text/xml\r\nContent-Length: 1000\r\n\r\n<");
    }
    std::jthread feeder([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            for (std::size_t i = 0; i < slow.size(); ++i)
                slow[i]->Send(i % 2 == 0 ? "X-Slow: 1\r\n" : "a");
            for (int step = 0; step < 5 && !stop.stop_requested(); ++step)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));

    std::chrono::milliseconds slowest{0};
    for (int request = 0; request < 10; ++request) {
        httplib::Client client("127.0.0.1", service.Port()); // a new connection each time
        client.set_read_timeout(10);
        const auto asked = std::chrono::steady_clock::now();
        const auto answer = client.Get("/api/v2/getState.php");
        slowest = std::max(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - asked));
        ASSERT_TRUE(answer) << httplib::to_string(answer.error());
        EXPECT_EQ(answer->status, 200);
    }
    std::cout << "slowest of 10 state requests while " << kSlow << " slow clients hold " << kThreads
              << " threads' worth: " << slowest.count() << " ms\n";
    EXPECT_LT(slowest, std::chrono::milliseconds(1000));
    ASSERT_TRUE(TWebAPI::SetBaseURL(service.BaseURL()));
    EXPECT_EQ(Contribute(SyntheticFingerprint(151), Tags("Meanwhile", "M")).retFGUID.size(), 30u);

    // A client that waits for "100 Continue" before its body is asked for it at once.
    const std::string body =
        Document("<FUNCTION>T</FUNCTION><FGUID>" + std::string(30, 'Z') + "</FGUID>");
    TRawConnection waiting(service.Port());
    ASSERT_TRUE(
        waiting.Send("POST /api/v2/getAFPTag.php HTTP/1.1\r\nHost: service\r\n"
                     "Content-Type: text/xml\r\nConnection: close\r\nExpect: 100-continue\r\n"
                     "Content-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n"));
    EXPECT_TRUE(waiting.Receive(In(std::chrono::milliseconds(500)))
                    .starts_with("HTTP/1.1 100 Continue\r\n\r\n"));
    ASSERT_TRUE(waiting.Send(body));
    EXPECT_NE(waiting.Receive(In(std::chrono::seconds(5))).find("HTTP/1.1 404"), std::string::npos);
}

// A Range header gets at most one range of a file: many overlapping ranges get the file once.
TEST_F(ServiceHttpTest, RangesServeAFileAtMostOnce) {
    for (uint32_t seed = 51; seed < 54; ++seed)
        Contribute(SyntheticFingerprint(seed), Tags("R" + std::to_string(seed), "R"));
    TWebAPI api;
    TWebAPI_CacheFiles files;
    ASSERT_TRUE(api.getCacheInf(files)) << api.ErrorMessage();
    httplib::Client raw("127.0.0.1", service.Port());
    const std::string path = "/api/v2/afp00001.afpbin";
    const auto whole = raw.Get(path);
    ASSERT_TRUE(whole);
    ASSERT_EQ(whole->status, 200);
    const std::string file = whole->body;
    const std::string size = std::to_string(file.size());
    ASSERT_GT(file.size(), 100u);

    std::string overlapping = "bytes=0-";
    for (int i = 0; i < 700; ++i)
        overlapping += ",0-";
    struct TCase {
        std::string range;
        int status;
        std::string body;
        std::string contentRange;
    };
    const std::vector<TCase> cases = {
        {overlapping, 200, file, ""},
        {"bytes=0-9,5-20", 200, file, ""},
        {"bytes=10-19", 206, file.substr(10, 10), "bytes 10-19/" + size},
        {"bytes=-5", 206, file.substr(file.size() - 5),
         "bytes " + std::to_string(file.size() - 5) + "-" + std::to_string(file.size() - 1) + "/" +
             size},
        {"bytes=5-", 206, file.substr(5),
         "bytes 5-" + std::to_string(file.size() - 1) + "/" + size},
        {"bytes=0-99999999", 206, file, "bytes 0-" + std::to_string(file.size() - 1) + "/" + size},
        {"bytes=" + size + "-", 416, "", "bytes */" + size},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.range.substr(0, 40));
        const auto answer = raw.Get(path, {{"Range", c.range}});
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        if (c.status != 416) {
            EXPECT_EQ(answer->body, c.body);
        }
        EXPECT_EQ(answer->get_header_value("Content-Range"), c.contentRange);
    }
    // The API's answers are never cut into ranges.
    const auto plain = raw.Get("/api/v2/getState.php");
    const auto ranged = raw.Get("/api/v2/getState.php", {{"Range", overlapping}});
    ASSERT_TRUE(plain);
    ASSERT_TRUE(ranged);
    EXPECT_EQ(ranged->status, 200);
    EXPECT_EQ(ranged->body, plain->body);
}

// Every spelling of "all addresses" needs --public-url: the cache list would otherwise name an
// address no client can reach.
TEST(ServiceStart, WildcardListeningNeedsAPublicUrl) {
    TTempDir temp;
    for (const char* host : {"0.0.0.0", "0", "0x0", "000.000.000.000", "0.0.0.00", "[::]", "[::0]",
                             "[0:0:0:0:0:0:0:0]", "[::ffff:0.0.0.0]", "*"}) {
        SCOPED_TRACE(host);
        const std::filesystem::path errors = temp / "errors.txt";
        std::string output;
        const int status = RunCommand(
            "timeout 10 " + ShellQuote(TServiceProcess::DefaultProgram().string()) + " --listen " +
                ShellQuote(std::string(host) + ":0") + " --data " +
                ShellQuote((temp / "data").string()) + " 2>" + ShellQuote(errors.string()),
            &output);
        EXPECT_EQ(status, 2) << output;
        EXPECT_EQ(output, ""); // no listening line
        EXPECT_NE(ReadFileText(errors).find("--public-url is needed"), std::string::npos)
            << ReadFileText(errors);
    }
}

// The start removes only the service's own files that are not published; what an administrator
// keeps in the cache directory stays, and the log says so.
TEST_P(ServiceTest, StartLeavesForeignFilesInTheCacheDirectory) {
    Contribute(SyntheticFingerprint(61), Tags("Kept", "K"));
    TWebAPI api;
    TWebAPI_CacheFiles files;
    ASSERT_TRUE(api.getCacheInf(files)) << api.ErrorMessage();
    EXPECT_EQ(service.Stop(), 0);

    const std::filesystem::path cache = dataDir() / "cache";
    const std::vector<uint8_t> published = ReadFileBytes(cache / "afp00001.afpbin");
    WriteFileText(cache / "README.txt", "mirror notes");
    WriteFileText(cache / "afp1.afpbin", "not a name the service writes");
    std::filesystem::create_directories(cache / "mirror");
    WriteFileText(cache / "mirror" / "afp00001.afpbin", "a mirror's copy");
    WriteFileText(cache / "afp00002.afpbin", "of a database that was replaced");
    WriteFileText(cache / "afp00001.afpbin.tmp123_4_5678", "left by a crash");

    ASSERT_TRUE(service.Start(dataDir())) << service.Error();
    ASSERT_TRUE(TWebAPI::SetBaseURL(service.BaseURL()));
    EXPECT_EQ(ReadFileText(cache / "README.txt"), "mirror notes");
    EXPECT_EQ(ReadFileText(cache / "afp1.afpbin"), "not a name the service writes");
    EXPECT_EQ(ReadFileText(cache / "mirror" / "afp00001.afpbin"), "a mirror's copy");
    EXPECT_FALSE(std::filesystem::exists(cache / "afp00002.afpbin"));
    EXPECT_FALSE(std::filesystem::exists(cache / "afp00001.afpbin.tmp123_4_5678"));
    EXPECT_EQ(ReadFileBytes(cache / "afp00001.afpbin"), published);
    const std::string log = service.Log();
    for (const char* name : {"README.txt", "afp1.afpbin", "mirror"})
        EXPECT_NE(log.find(std::string("left ") + name), std::string::npos) << log;
    // Only the published file is on the list and served.
    ASSERT_TRUE(api.getCacheInf(files)) << api.ErrorMessage();
    ASSERT_EQ(files.size(), 1u);
    httplib::Client raw("127.0.0.1", service.Port());
    const auto foreign = raw.Get("/api/v2/README.txt");
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 404);
}

// ---- fair use, pages, health --------------------------------------------------------------------

struct TRawAnswer {
    int status = 0;
    std::string head; // status line and headers
    std::string body;
    std::string Header(const std::string& name) const {
        const std::size_t at = head.find("\r\n" + name + ": ");
        if (at == std::string::npos)
            return {};
        const std::size_t from = at + name.size() + 4;
        return head.substr(from, head.find("\r\n", from) - from);
    }
};

// The content type of our client's documents, as a header line.
const std::string kXmlType = "Content-Type: text/xml\r\n";

// One request on its own connection from a loopback address of the caller's.
TRawAnswer RawRequest(int port, const char* from, const std::string& method,
                      const std::string& target, const std::string& body = "",
                      const std::string& headers = "") {
    TRawConnection connection(port, from);
    TRawAnswer answer;
    if (!connection.Connected())
        return answer;
    connection.Send(method + " " + target + " HTTP/1.1\r\nHost: test\r\nConnection: close\r\n" +
                    headers +
                    (body.empty() && method == "GET"
                         ? std::string()
                         : "Content-Length: " + std::to_string(body.size()) + "\r\n") +
                    "\r\n" + body);
    const std::string received = connection.Receive(In(std::chrono::seconds(10)));
    const std::size_t end = received.find("\r\n\r\n");
    if (!received.starts_with("HTTP/1.1 ") || end == std::string::npos)
        return answer;
    answer.status = std::atoi(received.c_str() + 9);
    answer.head = received.substr(0, end + 2);
    answer.body = received.substr(end + 4);
    return answer;
}

// Clients that ask for a large cache file and never read it hold no thread: with one thread, a
// normal request is answered meanwhile, and another client downloads the same file whole. (The
// time-outs only catch a service that waits for the readers.)
TEST_F(ServiceHttpTest, ReadersThatNeverReadHoldNoThread) {
    ASSERT_EQ(service.Stop(), 0);
    {
        // About 20 MB of the longest fingerprints, more than the sockets' buffers take.
        auto store = OpenServiceStore("", dataDir() / TCommunityService::kDatabaseFileName, false);
        int64_t lastSeen = 0;
        for (uint32_t seed = 0; seed < 2100; ++seed) {
            const RAFP afp = SyntheticFingerprint(
                1000 + seed, TAFPDecoder::kMostWindows - 2 * TAFPDecoder::kDroppedWindows);
            bool created = false;
            store->Contribute(
                lastSeen, [](const TServiceStore::TChange&) {},
                [] { return std::optional<TServiceStore::TMatch>(); }, afp,
                static_cast<uint8_t>(kAfpRevisionWritten), RecordOf(afp), Tags("Big", "B"),
                ServiceVoter("", "test"), created);
        }
    }
    ASSERT_TRUE(service.Start(dataDir(), {"--threads", "1", "--per-client", "4"}))
        << service.Error();
    const std::filesystem::path published = dataDir() / "cache" / "afp00001.afpbin";
    ASSERT_GT(std::filesystem::file_size(published), 16u << 20);
    const std::string request = "GET /api/v2/afp00001.afpbin HTTP/1.1\r\nHost: service\r\n\r\n";
    std::vector<std::unique_ptr<TRawConnection>> readers;
    for (const char* from : {"127.0.0.2", "127.0.0.2", "127.0.0.3"}) {
        readers.push_back(std::make_unique<TRawConnection>(service.Port(), from, 4096));
        ASSERT_TRUE(readers.back()->Connected());
        ASSERT_TRUE(readers.back()->Send(request));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    httplib::Client client("127.0.0.1", service.Port());
    client.set_read_timeout(10);
    const auto state = client.Get("/api/v2/getState.php");
    ASSERT_TRUE(state) << httplib::to_string(state.error());
    EXPECT_EQ(state->status, 200);
    const auto file = client.Get("/api/v2/afp00001.afpbin");
    ASSERT_TRUE(file) << httplib::to_string(file.error());
    EXPECT_EQ(file->status, 200);
    EXPECT_TRUE(file->body == ReadFileText(published));
    // The connection stays usable after the file.
    const auto again = client.Get("/api/v2/getState.php");
    ASSERT_TRUE(again) << httplib::to_string(again.error());
    EXPECT_EQ(again->body, state->body);
}

// The number of answers in what a connection received.
int AnswerCount(const std::string& received) {
    int answers = 0;
    for (std::size_t at = received.find("HTTP/1.1 "); at != std::string::npos;
         at = received.find("HTTP/1.1 ", at + 1))
        ++answers;
    return answers;
}

// A request whose body's end two readers could see in different places (behind a proxy that reads
// it the other way) is refused and its connection ends: a request hidden in its body, sent in the
// same write, is never answered. Requests framed plainly still share a connection.
TEST_F(ServiceHttpTest, SmuggledRequestsAreNeverAnswered) {
    const std::string hidden = "GET /api/v2/getState.php HTTP/1.1\r\nHost: service\r\n\r\n";
    const std::string post = "POST /api/v2/getAFPTag.php HTTP/1.1\r\nHost: service\r\n" + kXmlType;
    const std::string get = "GET /api/v2/getState.php HTTP/1.1\r\nHost: service\r\n";
    struct TCase {
        const char* name;
        std::string request; // with the hidden request after or inside its body
        int status;
    };
    const std::vector<TCase> cases = {
        {"gzip with a length",
         post + "Transfer-Encoding: gzip\r\nContent-Length: 0\r\n\r\n" + hidden, 400},
        {"identity then chunked with a length",
         post + "Transfer-Encoding: identity, chunked\r\nContent-Length: 0\r\n\r\n" + hidden, 400},
        {"identity then chunked",
         post + "Transfer-Encoding: identity, chunked\r\n\r\n0\r\n\r\n" + hidden, 501},
        {"gzip then chunked", get + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n" + hidden,
         501},
        {"gzip alone", get + "Transfer-Encoding: gzip\r\n\r\n" + hidden, 400},
        {"identity alone", get + "Transfer-Encoding: identity\r\n\r\n" + hidden, 400},
        {"chunked twice in one header",
         post + "Transfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n" + hidden, 400},
        {"two Transfer-Encoding headers",
         post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n0\r\n\r\n" + hidden,
         400},
        {"chunked with a length",
         post + "Transfer-Encoding: chunked\r\nContent-Length: " +
             std::to_string(5 + hidden.size()) + "\r\n\r\n0\r\n\r\n" + hidden,
         400},
        {"two lengths",
         post + "Content-Length: 0\r\nContent-Length: " + std::to_string(hidden.size()) +
             "\r\n\r\n" + hidden,
         400},
        {"a signed length", post + "Content-Length: +0\r\n\r\n" + hidden, 400},
        {"chunked in HTTP/1.0",
         "POST /api/v2/getAFPTag.php HTTP/1.0\r\nHost: service\r\n" + kXmlType +
             "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + hidden,
         400},
        {"a folded Transfer-Encoding",
         get + "X-Note: a\r\n Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + hidden, 400},
        {"a blank before the colon", get + "Transfer-Encoding : chunked\r\n\r\n0\r\n\r\n" + hidden,
         400},
        {"a line ended by LF alone",
         get + "X-Note: a\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + hidden, 400},
        {"chunk data longer than its size",
         post + "Transfer-Encoding: chunked\r\n\r\n1\r\nab\r\n0\r\n\r\n" + hidden, 400},
        {"a chunk size with 0x", post + "Transfer-Encoding: chunked\r\n\r\n0x0\r\n\r\n" + hidden,
         400},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TRawConnection connection(service.Port());
        ASSERT_TRUE(connection.Connected());
        ASSERT_TRUE(connection.Send(c.request));
        bool closed = false;
        const std::string received = connection.Receive(In(std::chrono::seconds(10)), &closed);
        EXPECT_TRUE(received.starts_with("HTTP/1.1 " + std::to_string(c.status)))
            << received.substr(0, 200);
        EXPECT_EQ(AnswerCount(received), 1) << received;
        EXPECT_TRUE(closed);
    }
    // Plainly framed requests in one write are all answered, in order, on the one connection.
    const std::string test =
        Document("<FUNCTION>T</FUNCTION><FGUID>" + std::string(30, 'Z') + "</FGUID>");
    std::ostringstream size;
    size << std::hex << test.size();
    TRawConnection pipelined(service.Port());
    ASSERT_TRUE(pipelined.Connected());
    ASSERT_TRUE(pipelined.Send(post + "Transfer-Encoding: chunked\r\n\r\n" + size.str() +
                               ";note=1\r\n" + test + "\r\n0\r\n\r\n" + post +
                               "Content-Length: " + std::to_string(test.size()) + "\r\n\r\n" +
                               test + get + "Connection: close\r\n\r\n"));
    bool closed = false;
    const std::string received = pipelined.Receive(In(std::chrono::seconds(10)), &closed);
    EXPECT_EQ(AnswerCount(received), 3) << received;
    EXPECT_NE(received.rfind("<online>"), std::string::npos) << received;
    EXPECT_TRUE(closed);
}

TEST_F(ServiceHttpTest, FairUseLimitsRefuseOneClientAndServeAnother) {
    EXPECT_EQ(service.Stop(), 0);
    const std::filesystem::path limited = temp / "limited";
    std::filesystem::create_directories(limited);
    WriteFileText(limited / "service.ini",
                  "[limits]\nrequests_per_minute=6\ncontributions_per_minute=2\n");
    service.highLimits = false;
    ASSERT_TRUE(service.Start(limited)) << service.Error();
    const int port = service.Port();
    const std::string state = "/api/v2/getState.php";

    // A minute's worth at once, then 429 with the time until the next request is taken (one every
    // ten seconds); the health check is not counted and never refused.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(RawRequest(port, "127.0.0.1", "GET", state).status, 200) << i;
    const TRawAnswer refused = RawRequest(port, "127.0.0.1", "GET", state);
    EXPECT_EQ(refused.status, 429);
    const int retryAfter = std::atoi(refused.Header("Retry-After").c_str());
    EXPECT_GE(retryAfter, 1) << refused.head;
    EXPECT_LE(retryAfter, 10) << refused.head;
    EXPECT_EQ(RawRequest(port, "127.0.0.1", "GET", "/").status, 429);
    EXPECT_EQ(RawRequest(port, "127.0.0.1", "GET", "/health").status, 200);
    // Another address is served meanwhile.
    EXPECT_EQ(RawRequest(port, "127.0.0.2", "GET", state).status, 200);

    // Contributions and ratings have their own, lower limit; a test query is no contribution.
    const std::string tagScript = "/api/v2/getAFPTag.php";
    const TRawAnswer added = RawRequest(port, "127.0.0.3", "POST", tagScript,
                                        AddDocument(RecordOf(SyntheticFingerprint(71))), kXmlType);
    ASSERT_EQ(added.status, 200) << added.body;
    const std::string fguid = added.body.substr(added.body.find("<FGUID>") + 7, kIdentifierLength);
    const std::string edited = Document("<FUNCTION>U2</FUNCTION><FGUID>" + fguid +
                                        "</FGUID><TITLE>y</TITLE><USERID>EDITOR</USERID>");
    EXPECT_EQ(RawRequest(port, "127.0.0.3", "POST", tagScript, edited, kXmlType).status, 200);
    const TRawAnswer overLimit = RawRequest(port, "127.0.0.3", "POST", tagScript, edited, kXmlType);
    EXPECT_EQ(overLimit.status, 429) << overLimit.body;
    EXPECT_FALSE(overLimit.Header("Retry-After").empty()) << overLimit.head;
    const std::string test = Document("<FUNCTION>T</FUNCTION><FGUID>" + fguid + "</FGUID>");
    EXPECT_EQ(RawRequest(port, "127.0.0.3", "POST", tagScript, test, kXmlType).status, 200);
    EXPECT_EQ(TotalsOf({}, limited).votes, 2);

    const std::string log = service.Log();
    EXPECT_NE(log.find("429 "), std::string::npos) << log;
    EXPECT_NE(log.find("requests limit 127.0.0.1"), std::string::npos) << log;
    EXPECT_NE(log.find("contributions limit 127.0.0.3"), std::string::npos) << log;
}

// Votes cast by web pages: any page can make its visitors' browsers POST a form or plain text to
// the service without asking, and the browser names the page in Origin. Only XML, as our client
// sends it, from no other site changes anything.
TEST_F(ServiceHttpTest, CrossSiteVotesAreRefused) {
    const TWebAPI_Add added = Contribute(SyntheticFingerprint(111), Tags("Rated", "R"));
    // Each case rates as an installation of its own, so that every rating taken counts.
    const auto rate = [&added](std::size_t installation) {
        return Document("<FUNCTION>R</FUNCTION><FGUID>" + added.retFGUID + "</FGUID><TGUID>" +
                        added.retTGUID + "</TGUID><USERID>CASE" + std::to_string(installation) +
                        "</USERID>");
    };
    const std::string ownOrigin = "http://127.0.0.1:" + std::to_string(service.Port());
    struct TCase {
        const char* name;
        std::string headers;
        int status;
    };
    const std::vector<TCase> cases = {
        {"plain text", "Content-Type: text/plain\r\n", 415},
        {"form", "Content-Type: application/x-www-form-urlencoded\r\n", 415},
        {"multipart form", "Content-Type: multipart/form-data; boundary=b\r\n", 415},
        {"no content type", "", 415},
        {"XML in another word", "Content-Type: text/xmlx\r\n", 415},
        {"XML from another site", kXmlType + "Origin: http://evil.example\r\n", 403},
        {"XML from a sandboxed page", kXmlType + "Origin: null\r\n", 403},
        {"XML from another port", kXmlType + "Origin: http://127.0.0.1:1\r\n", 403},
        {"our client", kXmlType, 200},
        {"XML with a charset", "Content-Type: Text/XML; charset=utf-8\r\n", 200},
        {"application/xml", "Content-Type: application/xml\r\n", 200},
        {"the service's own origin", kXmlType + "Origin: " + ownOrigin + "\r\n", 200},
    };
    int taken = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TRawAnswer answer =
            RawRequest(service.Port(), "127.0.0.1", "POST", "/api/v2/getAFPTag.php",
                       rate(static_cast<std::size_t>(&c - cases.data())), c.headers);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        taken += answer.status == 200;
    }
    EXPECT_EQ(Peek(added.retFGUID).retRating, taken);
    EXPECT_EQ(taken, 4);
}

// The buckets on a clock of the test's: the wait told, idle addresses forgotten, and a flood of
// distinct addresses held to the bound.
TEST(ServiceRateLimiter, WaitsForgetsAndStaysBounded) {
    using namespace std::chrono_literals;
    const TRateLimiter::TClock::time_point start{};
    TRateLimiter limiter(6, 1000); // one request every ten seconds, six at once
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(limiter.Admit("a", start), 0) << i;
    EXPECT_EQ(limiter.Admit("a", start), 10);
    EXPECT_EQ(limiter.Admit("a", start + 7s), 3);
    EXPECT_EQ(limiter.Admit("a", start + 10s), 0);
    EXPECT_EQ(limiter.Admit("b", start + 10s), 0);
    EXPECT_EQ(limiter.Addresses(), 2u);
    // Refilled after a minute without requests: forgotten.
    limiter.ForgetIdle(start + 69s);
    EXPECT_EQ(limiter.Addresses(), 1u); // b is full again, a lacks a little
    limiter.ForgetIdle(start + 70s);
    EXPECT_EQ(limiter.Addresses(), 0u);

    for (int i = 0; i < 100000; ++i)
        limiter.Admit("flood" + std::to_string(i), start + 300s + std::chrono::microseconds(i));
    EXPECT_LE(limiter.Addresses(), 1000u);
    EXPECT_EQ(TRateLimiter(0).Admit("a", start), 0); // 0: no limit
}

// A batch costs its entries: taken whole from a bucket that holds them, from a full one when it
// is larger than a minute's worth, and then waited off as its entries one by one would be.
TEST(ServiceRateLimiter, ABatchCostsItsEntries) {
    using namespace std::chrono_literals;
    const TRateLimiter::TClock::time_point start{};
    TRateLimiter limiter(6, 1000); // one every ten seconds, six at once
    EXPECT_EQ(limiter.AdmitMany("a", 4, start), 0);
    EXPECT_NEAR(limiter.AdmitMany("a", 4, start), 20, 1); // two left, two more wanted
    EXPECT_EQ(limiter.Admit("a", start), 0);              // the refusal took nothing
    EXPECT_EQ(limiter.AdmitMany("a", 0, start), 0);
    EXPECT_NEAR(limiter.AdmitMany("a", 4, start + 25s), 5, 1);
    EXPECT_EQ(limiter.AdmitMany("a", 4, start + 31s), 0);

    EXPECT_EQ(limiter.AdmitMany("b", 50, start), 0);
    // 44 below empty: 50 to the next batch of 50 (a full bucket), 45 to a single request.
    EXPECT_NEAR(limiter.AdmitMany("b", 50, start + 60s), 440, 1);
    EXPECT_NEAR(limiter.Admit("b", start + 60s), 390, 1);
    EXPECT_EQ(limiter.Admit("b", start + 451s), 0);
}

TEST_F(ServiceHttpTest, LimitsComeFromTheStateFile) {
    // A new data directory gets the defaults written; a value that is no count stops the start.
    EXPECT_EQ(service.Stop(), 0);
    service.highLimits = false;
    const std::filesystem::path fresh = temp / "fresh";
    ASSERT_TRUE(service.Start(fresh)) << service.Error();
    EXPECT_EQ(service.Stop(), 0);
    const std::string written = ReadFileText(fresh / "service.ini");
    EXPECT_NE(written.find("[limits]"), std::string::npos) << written;
    EXPECT_NE(written.find("requests_per_minute=6000"), std::string::npos) << written;
    EXPECT_NE(written.find("contributions_per_minute=3000"), std::string::npos) << written;
    EXPECT_NE(written.find("lookups_per_minute=6000"), std::string::npos) << written;
    EXPECT_NE(written.find("[state]"), std::string::npos) << written;

    for (const char* value : {"-1", "many", "1e3", "99999999999"}) {
        const std::filesystem::path bad = temp / (std::string("bad") + value);
        std::filesystem::create_directories(bad);
        WriteFileText(bad / "service.ini", std::string("[limits]\nrequests_per_minute=") + value);
        EXPECT_FALSE(service.Start(bad, {}, std::chrono::seconds(10))) << value;
        EXPECT_NE(service.Error().find("requests_per_minute"), std::string::npos)
            << service.Error();
    }
    ASSERT_TRUE(service.Start(dataDir())) << service.Error();
}

TEST_P(ServiceTest, PagesShowTheCommunityInBothLanguages) {
    const TWebAPI_Add first = Contribute(SyntheticFingerprint(81), Tags("First", "F"));
    Contribute(SyntheticFingerprint(82), Tags("Plain", "P"));
    // The newest tag set, a second one of the first title, is hostile.
    Update(first.retFGUID, Tags("<script>alert(1)</script>", "A&B \"Q\""), true);
    TWebAPI api;
    ASSERT_TRUE(api.getAFPTag_rate(first.retFGUID, first.retTGUID)) << api.ErrorMessage();

    httplib::Client client("127.0.0.1", service.Port());
    const auto page = [&client](const std::string& path, const std::string& language) {
        const auto answer = client.Get(path, {{"Accept-Language", language}});
        EXPECT_TRUE(answer) << path;
        if (!answer)
            return std::string();
        EXPECT_EQ(answer->status, 200) << path;
        EXPECT_EQ(answer->get_header_value("Content-Type"), "text/html; charset=utf-8") << path;
        // Self-contained: nothing loaded from elsewhere.
        EXPECT_EQ(answer->body.find("src="), std::string::npos) << path;
        EXPECT_EQ(answer->body.find("<link"), std::string::npos) << path;
        EXPECT_TRUE(answer->body.starts_with("<!DOCTYPE html>")) << path;
        return answer->body;
    };
    const auto count = [](const std::string& label, int value) {
        return "<td>" + label + "</td><td class=\"n\">" + std::to_string(value) + "</td>";
    };

    const std::string german = page("/", "de-AT,de;q=0.9,en;q=0.5");
    EXPECT_NE(german.find("<html lang=\"de\">"), std::string::npos) << german;
    EXPECT_NE(german.find(count("Fingerabdrücke", 2)), std::string::npos) << german;
    EXPECT_NE(german.find(count("Titel mit Tags", 2)), std::string::npos) << german;
    EXPECT_NE(german.find(count("Tag-Sätze", 3)), std::string::npos) << german;
    EXPECT_NE(german.find(count("Bewertete Tag-Sätze", 1)), std::string::npos) << german;
    const std::string english = page("/api/v2/", "en-GB,en;q=0.9,de;q=0.8");
    EXPECT_NE(english.find("<html lang=\"en\">"), std::string::npos) << english;
    EXPECT_NE(english.find(count("Fingerprints", 2)), std::string::npos) << english;
    EXPECT_NE(english.find("Last contribution: <q>&lt;script&gt;alert(1)&lt;/script&gt; \u2013 "
                           "A&amp;B &quot;Q&quot;</q>"),
              std::string::npos)
        << english;
    EXPECT_NE(page("/", "fr, de;q=0.9").find("<html lang=\"en\">"), std::string::npos);

    // version.html: the newest version from the state file, the asked one from the query, as
    // the desktop program asks for it below the service's home page.
    WriteFileText(dataDir() / "service.ini",
                  "[state]\nclient_newest=1.10\n[limits]\nrequests_per_minute=0\n");
    const std::string versionPage = TWebAPI::ServiceHomePage() + "Verocantine/version.html";
    ASSERT_TRUE(versionPage.starts_with("http://127.0.0.1:"));
    const std::string versionPath = versionPage.substr(versionPage.find('/', 7));
    struct TCase {
        std::string target;
        std::string language;
        std::string shows;
    };
    const std::vector<TCase> cases = {
        {versionPath + "?1.10", "en", "Your version 1.10 is current."},
        {versionPath + "?1.11", "en", "Your version 1.11 is current."},
        {versionPath + "?1.9", "en", "Your version 1.9 is outdated: please update to 1.10."},
        {versionPath + "?1.02", "de", "Ihre Version 1.02 ist veraltet"},
        {"/version.html?version=1.10%20beta", "en", "Your version 1.10 is current."},
        {"/version.html", "en", "Newest version: <strong>1.10</strong></p>\n</body>"},
        {"/version.html?%3Cb%3E", "en", "Your version &lt;b&gt; is"},
        {"/privacy.html", "en", "acoustic fingerprints"},
        {"/datenschutz.html", "de-DE", "Adressen der Clients"},
        {"/api/v2/privacy.html", "en", "clients' addresses"},
        {"/privacy.html", "en", "only looked up are not stored"},
        {"/datenschutz.html", "de", "die nur nachgeschlagen werden, speichert"},
    };
    for (const TCase& c : cases) {
        const std::string body = page(c.target, c.language);
        EXPECT_NE(body.find(c.shows), std::string::npos) << c.target << "\n" << body;
    }
    for (const std::string& body : {german, english, page("/version.html?<i>", "en")}) {
        EXPECT_EQ(body.find("<script>"), std::string::npos) << body;
        EXPECT_EQ(body.find("<i>"), std::string::npos) << body;
    }
    WriteFileText(dataDir() / "service.ini", "[state]\n");
    EXPECT_NE(page(versionPath + "?1.10", "en").find("No newest version has been announced."),
              std::string::npos);
}

TEST_F(ServiceHttpTest, HealthTellsWhetherTheDatabaseCanBeRead) {
    httplib::Client client("127.0.0.1", service.Port());
    for (const char* path : {"/health", "/api/v2/health"}) {
        const auto answer = client.Get(path);
        ASSERT_TRUE(answer) << path;
        EXPECT_EQ(answer->status, 200) << path;
        EXPECT_EQ(answer->body, "ok\n") << path;
    }
    // The database overwritten under the running service (its WAL index too, so that the
    // service cannot go on from what it holds in memory).
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::fstream file(dataDir() / (std::string(TCommunityService::kDatabaseFileName) + suffix),
                          std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(file) << suffix;
        file << std::string(512, 'x');
    }
    const auto broken = client.Get("/health");
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->status, 503);
    EXPECT_EQ(broken->body, "database unavailable\n");
    EXPECT_NE(service.Log().find("health: "), std::string::npos) << service.Log();
}

} // namespace

// ---- several instances on one PostgreSQL database
// ------------------------------------------------

namespace {

// The FGUID of an answer, empty when the request failed.
// A contribution as the installation voter (empty: none sent, the address votes).
std::string PostAdd(httplib::Client& client, const RAFP& afp, const std::string& title,
                    const std::string& voter = {}) {
    const auto answer = client.Post(
        "/api/v2/getAFPTag.php",
        AddDocument(RecordOf(afp), "<ARTIST>" + title + "</ARTIST>" +
                                       (voter.empty() ? "" : "<USERID>" + voter + "</USERID>")),
        "text/xml");
    if (!answer || answer->status != 200)
        return {};
    const std::size_t start = answer->body.find("<FGUID>");
    const std::size_t end = answer->body.find("</FGUID>");
    return start == std::string::npos || end == std::string::npos
               ? std::string()
               : answer->body.substr(start + 7, end - start - 7);
}

// The cache list (names without the instance's address) and the files' bytes.
std::vector<std::pair<std::string, std::string>> PublishedFiles(const TServiceProcess& instance) {
    httplib::Client client("127.0.0.1", instance.Port());
    std::vector<std::pair<std::string, std::string>> files;
    TWebAPI::SetBaseURL(instance.BaseURL());
    TWebAPI api;
    TWebAPI_CacheFiles list;
    if (!api.getCacheInf(list))
        return files;
    for (const auto& file : list) {
        const std::string name = file.name.substr(instance.BaseURL().size());
        const auto body = client.Get("/api/v2/" + name);
        files.emplace_back(name + " " + file.value, body ? body->body : "(not served)");
    }
    return files;
}

} // namespace

class SeveralInstancesTest : public ::testing::Test {
protected:
    void SetUp() override {
        TWebAPI::ResetSettings();
        REQUIRE_POSTGRES();
        database = NewPostgresDatabase();
        ASSERT_FALSE(database.empty());
        for (TServiceProcess* instance : {&first, &second}) {
            instance->SetDefaultArgs({"--db", database});
            ASSERT_TRUE(instance->Start(DataDir(*instance))) << instance->Error();
        }
    }
    void TearDown() override {
        for (TServiceProcess* instance : {&first, &second})
            if (instance->Running()) {
                EXPECT_EQ(instance->Stop(), 0) << instance->Log();
            }
        TWebAPI::ResetSettings();
    }
    std::filesystem::path DataDir(const TServiceProcess& instance) const {
        return temp / (&instance == &first ? "first" : "second");
    }
    TServiceStore::TTotals Totals() const { return TotalsOf(database, {}); }

    TTempDir temp;
    std::string database;
    TServiceProcess first;
    TServiceProcess second;
};

TEST_F(SeveralInstancesTest, OneCommunityThroughEveryInstance) {
    httplib::Client toFirst("127.0.0.1", first.Port());
    httplib::Client toSecond("127.0.0.1", second.Port());
    // The same audio through the other instance attaches, whether equal or only alike (a few
    // values differ, as another encoding of the same piece gives): the other instance's table
    // has caught up with the fingerprint before it matches.
    const RAFP known = SyntheticFingerprint(71, 400);
    RAFP alike = known;
    for (std::size_t i = 0; i < alike.p1.size(); i += 25)
        alike.p1[i] = static_cast<uint8_t>((alike.p1[i] + 1) & 0x7F);
    const std::string fguid = PostAdd(toFirst, known, "First", "ONE");
    ASSERT_EQ(fguid.size(), 30u);
    EXPECT_EQ(PostAdd(toSecond, known, "Second", "TWO"), fguid);
    EXPECT_EQ(PostAdd(toSecond, alike, "Second", "THREE"), fguid);
    EXPECT_EQ(PostAdd(toFirst, alike, "First", "FOUR"), fguid);

    // One new title, sent by many clients through both instances at the same moment: one
    // fingerprint. Each two clients are one installation, one through each instance, and each
    // voter's votes move between two tag sets meanwhile: one vote per installation remains.
    const RAFP fresh = SyntheticFingerprint(72, 400);
    constexpr int kClients = 8;
    constexpr int kRounds = 6;
    std::vector<std::string> answers(kClients * kRounds);
    std::atomic<int> ready{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", (c % 2 == 0 ? first : second).Port());
            ++ready;
            while (ready.load() < kClients) {
            }
            for (int round = 0; round < kRounds; ++round)
                answers[static_cast<std::size_t>(c * kRounds + round)] =
                    PostAdd(client, fresh, "Voice " + std::to_string((c + round) % 2),
                            "VOTER" + std::to_string(c / 2));
        });
    for (std::thread& client : clients)
        client.join();
    EXPECT_EQ(answers[0].size(), 30u);
    for (const std::string& answer : answers)
        EXPECT_EQ(answer, answers[0]);
    TServiceStore::TTotals totals = Totals();
    EXPECT_EQ(totals.fingerprints, 2);
    EXPECT_EQ(totals.votes, 4 + kClients / 2);

    // Titles added through either instance: both publish the same files, byte for byte.
    for (uint32_t seed = 73; seed < 79; ++seed)
        ASSERT_EQ(
            PostAdd(seed % 2 == 0 ? toFirst : toSecond, SyntheticFingerprint(seed), "T").size(),
            30u);
    const auto published = PublishedFiles(first);
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published, PublishedFiles(second));

    // An instance killed right after its answers has lost none of them; the other carries on with
    // everything it confirmed.
    std::vector<std::string> confirmed;
    for (uint32_t seed = 80; seed < 85; ++seed)
        confirmed.push_back(PostAdd(toSecond, SyntheticFingerprint(seed), "Before the kill"));
    totals = Totals();
    second.Kill();
    const TServiceStore::TTotals after = Totals();
    EXPECT_TRUE(SameTotals(totals, after));
    for (uint32_t seed = 80; seed < 85; ++seed)
        EXPECT_EQ(PostAdd(toFirst, SyntheticFingerprint(seed), "After"), confirmed[seed - 80]);
    EXPECT_EQ(Totals().fingerprints, after.fingerprints);
}

// Every instance's home page counts the whole community, whichever instance took the
// contributions: counted from the database, kept only briefly.
TEST_F(SeveralInstancesTest, EveryHomePageCountsTheWholeCommunity) {
    httplib::Client toFirst("127.0.0.1", first.Port());
    const auto fingerprints = [](const TServiceProcess& instance) {
        httplib::Client client("127.0.0.1", instance.Port());
        const auto page = client.Get("/", {{"Accept-Language", "en"}});
        const std::string label = "<td>Fingerprints</td><td class=\"n\">";
        if (!page || page->status != 200 || page->body.find(label) == std::string::npos)
            return -1;
        return std::atoi(page->body.c_str() + page->body.find(label) + label.size());
    };
    EXPECT_EQ(fingerprints(second), 0);
    for (uint32_t seed = 141; seed < 143; ++seed)
        ASSERT_EQ(PostAdd(toFirst, SyntheticFingerprint(seed), "Counted").size(), 30u);
    const auto start = std::chrono::steady_clock::now();
    int counted = fingerprints(second);
    while (counted != 2 && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        counted = fingerprints(second);
    }
    std::cout << "the other instance's page counted them after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - start)
                     .count()
              << " ms\n";
    EXPECT_EQ(counted, 2);
    EXPECT_EQ(fingerprints(first), 2);
}

// ---- migration ----------------------------------------------------------------------------------

// A community built on SQLite, copied to PostgreSQL: the same rows, consensus and published files;
// a second run changes nothing; the copy takes new contributions with new identifiers.
TEST_F(ServiceHttpTest, MigrationFromSqliteKeepsTheCommunity) {
    REQUIRE_POSTGRES();
    std::vector<TWebAPI_Add> added;
    for (uint32_t seed = 91; seed < 95; ++seed)
        added.push_back(
            Contribute(SyntheticFingerprint(seed), Tags("M" + std::to_string(seed), "Mig")));
    Contribute(SyntheticFingerprint(91), Tags("Other", "Mig"), "OTHERCLIENT"); // a second set
    Update(added[0].retFGUID, Tags("Edited", "Mig"), true);
    Update(added[1].retFGUID, Tags("Seen", "Mig"), false);
    TWebAPI api;
    ASSERT_TRUE(api.getAFPTag_rate(added[2].retFGUID, added[2].retTGUID));
    ASSERT_TRUE(api.getAFPTag_degrate(added[3].retFGUID, added[3].retTGUID));
    TWebAPI_CacheFiles files;
    ASSERT_TRUE(api.getCacheInf(files));
    ASSERT_EQ(service.Stop(), 0);
    const std::filesystem::path sqliteFile = dataDir() / TCommunityService::kDatabaseFileName;
    const std::vector<uint8_t> sqliteBytes = ReadFileBytes(sqliteFile);
    const std::vector<uint8_t> publishedBySqlite =
        ReadFileBytes(dataDir() / "cache/afp00001.afpbin");

    const std::string target = NewPostgresDatabase();
    ASSERT_FALSE(target.empty());
    const std::string migrate = ShellQuote(TServiceProcess::DefaultProgram().string()) +
                                " --migrate-from-sqlite " + ShellQuote(sqliteFile.string()) +
                                " --db " + ShellQuote(target) + " 2>&1";
    const auto compare = [&] {
        const auto source = OpenServiceStore({}, sqliteFile, false);
        const auto copy = OpenServiceStore(target, {}, false);
        EXPECT_TRUE(SameTotals(source->Totals(), copy->Totals()));
        std::vector<std::pair<int64_t, std::string>> sourceRows, copyRows;
        source->LoadFingerprints(0, [&](const auto& row) {
            sourceRows.push_back({row.id, row.fguid});
        });
        copy->LoadFingerprints(0, [&](const auto& row) {
            copyRows.push_back({row.id, row.fguid});
        });
        EXPECT_EQ(sourceRows, copyRows);
        for (const auto& [id, fguid] : sourceRows) {
            const TConsensus a = source->Consensus(id);
            const TConsensus b = copy->Consensus(id);
            EXPECT_EQ(a.tguid, b.tguid) << fguid;
            EXPECT_EQ(a.votes, b.votes) << fguid;
            EXPECT_EQ(a.rating, b.rating) << fguid;
            EXPECT_EQ(a.tags.Title, b.tags.Title) << fguid;
        }
        EXPECT_EQ(sourceRows.size(), 4u);
    };
    std::string output;
    ASSERT_EQ(RunCommand(migrate, &output), 0) << output;
    compare();
    ASSERT_EQ(RunCommand(migrate, &output), 0) << output;
    EXPECT_NE(output.find("(0 rows added)"), std::string::npos) << output;
    compare();
    EXPECT_EQ(ReadFileBytes(sqliteFile), sqliteBytes); // the source is only read
    // The demand came along: the two updated titles were asked for today.
    EXPECT_NE(output.find("2 days of demand"), std::string::npos) << output;
    int demanded = 0;
    OpenServiceStore(target, {}, false)
        ->DemandedRecords(0, ServiceToday(), 10,
                          [&demanded](const std::vector<uint8_t>&) { ++demanded; });
    EXPECT_EQ(demanded, 2);

    // The copy serves the same files and goes on where the original stopped.
    service.SetDefaultArgs({"--db", target});
    ASSERT_TRUE(service.Start(temp / "migrated")) << service.Error();
    ASSERT_TRUE(TWebAPI::SetBaseURL(service.BaseURL()));
    ASSERT_TRUE(api.getCacheInf(files));
    EXPECT_EQ(ReadFileBytes(temp / "migrated/cache/afp00001.afpbin"), publishedBySqlite);
    // The voters came along: the installation's new votes on titles it voted for replace them.
    const int64_t votes = TotalsOf(target, {}).votes;
    EXPECT_EQ(Contribute(SyntheticFingerprint(93), Tags("Again", "Mig")).retFGUID,
              added[2].retFGUID);
    Update(added[1].retFGUID, Tags("Moved", "Mig"), true);
    EXPECT_EQ(TotalsOf(target, {}).votes, votes);
    // So did the raters: the installation's ratings again add nothing, the opposite one replaces.
    const int64_t rating = TotalsOf(target, {}).rating;
    Rate(added[2].retFGUID, added[2].retTGUID, 'R');
    Rate(added[3].retFGUID, added[3].retTGUID, 'D');
    EXPECT_EQ(TotalsOf(target, {}).rating, rating);
    Rate(added[3].retFGUID, added[3].retTGUID, 'R');
    EXPECT_EQ(TotalsOf(target, {}).rating, rating + 2);
    const TWebAPI_Add fresh = Contribute(SyntheticFingerprint(96), Tags("New", "Mig"));
    EXPECT_EQ(fresh.retFGUID.size(), 30u);
    EXPECT_EQ(TotalsOf(target, {}).fingerprints, 5);
    EXPECT_EQ(TotalsOf(target, {}).votes, votes + 1);
    EXPECT_EQ(service.Stop(), 0);

    // A database that holds another community is not mixed with this one.
    const std::string other = NewPostgresDatabase();
    service.SetDefaultArgs({"--db", other});
    ASSERT_TRUE(service.Start(temp / "other")) << service.Error();
    ASSERT_TRUE(TWebAPI::SetBaseURL(service.BaseURL()));
    Contribute(SyntheticFingerprint(97), Tags("Elsewhere", "Mig"));
    const TServiceStore::TTotals before = TotalsOf(other, {});
    EXPECT_EQ(RunCommand(ShellQuote(TServiceProcess::DefaultProgram().string()) +
                             " --migrate-from-sqlite " + ShellQuote(sqliteFile.string()) +
                             " --db " + ShellQuote(other) + " 2>&1",
                         &output),
              1);
    EXPECT_NE(output.find("another community"), std::string::npos) << output;
    EXPECT_TRUE(SameTotals(before, TotalsOf(other, {})));
}

// A migration takes only what a contribution could have made: a broken fingerprint row (which
// every client's cache update would trip over), counts beyond what the database adds up, control
// characters; each is skipped and counted with what refers to it, and the rest is copied and
// served. The source is only read, and a file that is not a service database is refused untouched.
TEST_F(ServiceHttpTest, MigrationTakesOnlyWhatAContributionCouldMake) {
    REQUIRE_POSTGRES();
    std::vector<TWebAPI_Add> added;
    for (uint32_t seed = 131; seed < 134; ++seed)
        added.push_back(Contribute(SyntheticFingerprint(seed), Tags("Good", "G")));
    ASSERT_EQ(service.Stop(), 0);
    const std::filesystem::path sqliteFile = dataDir() / TCommunityService::kDatabaseFileName;
    const auto python = [](const std::string& script, const std::filesystem::path& file) {
        return RunCommand("/usr/bin/python3 -c " + ShellQuote(script) + " " +
                          ShellQuote(file.string()) + " 2>&1");
    };
    ASSERT_EQ(python(R"py(
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("INSERT INTO fingerprints VALUES(100, ?, 'A', 54, x'01', x'01', x'F00100FF', 0)",
           ("Z" * 30,))
db.execute("INSERT INTO tagsets VALUES(100, 100, ?, 'On', 'Broken', '', 0, 0, '', 0, 0, 1, 0, 0)",
           ("Y" * 30,))
db.execute("INSERT INTO tagsets VALUES(101, 1, ?, 'Huge', '', '', 0, 0, '', 0, 0, "
           "9223372036854775807, 0, 0)", ("X" * 30,))
db.execute("INSERT INTO tagsets VALUES(102, 2, ?, 'Bad' || char(27) || '[2J', '', '', 0, 0, '', "
           "0, 0, 1, 0, 0)", ("W" * 30,))
db.execute("INSERT INTO observations(id, time, function, fingerprint_id) VALUES(100, 0, 'R', 100)")
db.execute("INSERT INTO voters VALUES(1, 'a user id in clear', 1, 0)")
db.execute("INSERT INTO voters VALUES(3, ?, 1, 0)", ("e" * 64,))
db.execute("INSERT INTO ratings VALUES(1, ?, 1, 0)", ("e" * 64,))
db.execute("INSERT INTO ratings VALUES(2, ?, 1, 0)", ("E" * 64,))
db.execute("INSERT INTO ratings VALUES(100, ?, -1, 0)", ("e" * 64,))
db.commit()
db.close()
)py",
                     sqliteFile),
              0);
    const std::vector<uint8_t> sqliteBytes = ReadFileBytes(sqliteFile);
    const std::string target = NewPostgresDatabase();
    ASSERT_FALSE(target.empty());
    const auto migrate = [&target](const std::filesystem::path& file, std::string& output) {
        return RunCommand(ShellQuote(TServiceProcess::DefaultProgram().string()) +
                              " --migrate-from-sqlite " + ShellQuote(file.string()) + " --db " +
                              ShellQuote(target) + " 2>&1",
                          &output);
    };
    std::string output;
    ASSERT_EQ(migrate(sqliteFile, output), 0) << output;
    EXPECT_NE(output.find("migrated 3 fingerprints, 3 tag sets, 3 observations, 3 voters' votes, "
                          "1 voters' ratings"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("skipped what no contribution could have made: 1 fingerprints, 3 tag "
                          "sets, 2 voters' votes, 1 observations, 2 voters' ratings"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("skipped rating of tag set 2: voter is not a voter digest"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("skipped rating of tag set 100: its tag set is not copied"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("skipped vote on fingerprint 1: voter is not a voter digest"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("skipped vote on fingerprint 3: its tag set belongs to another "
                          "fingerprint"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("skipped fingerprint 100: record: "), std::string::npos) << output;
    EXPECT_NE(output.find("skipped tag set 101: votes out of range"), std::string::npos) << output;
    EXPECT_NE(output.find("skipped tag set 102: TITLE is no tag text"), std::string::npos)
        << output;
    EXPECT_EQ(ReadFileBytes(sqliteFile), sqliteBytes);
    const TServiceStore::TTotals copied = TotalsOf(target, {});
    EXPECT_EQ(copied.fingerprints, 3);
    EXPECT_EQ(copied.tagSets, 3);
    EXPECT_EQ(copied.votes, 3);

    // The copy serves its home page and a cache file every client loads.
    service.SetDefaultArgs({"--db", target});
    ASSERT_TRUE(service.Start(temp / "migrated")) << service.Error();
    ASSERT_TRUE(TWebAPI::SetBaseURL(service.BaseURL()));
    httplib::Client client("127.0.0.1", service.Port());
    const auto home = client.Get("/");
    ASSERT_TRUE(home);
    EXPECT_EQ(home->status, 200) << home->body;
    TWebAPI api;
    TWebAPI_CacheFiles files;
    ASSERT_TRUE(api.getCacheInf(files)) << api.ErrorMessage();
    ASSERT_EQ(files.size(), 1u);
    TTempDir cache;
    {
        std::ofstream out(cache / "afp00001.afpbin", std::ios::binary);
        ASSERT_TRUE(api.getCacheFile(files[0].name, &out)) << api.ErrorMessage();
    }
    TAFPComp comp;
    comp.loadfromafpcache(cache.path().string() + "/", TAfpCacheLoadMode::QuickCopies);
    EXPECT_EQ(comp.datacount(), 3);

    // Files that are not a service database are refused, and stay as they were.
    const std::filesystem::path foreign = temp / "other-program.sqlite";
    ASSERT_EQ(python("import sqlite3, sys\ndb = sqlite3.connect(sys.argv[1])\n"
                     "db.execute('CREATE TABLE notes(text TEXT)')\ndb.commit()\n",
                     foreign),
              0);
    const std::filesystem::path text = temp / "notes.txt";
    WriteFileText(text, "not a database at all\n");
    for (const std::filesystem::path& file : {foreign, text}) {
        SCOPED_TRACE(file.filename().string());
        const std::vector<uint8_t> before = ReadFileBytes(file);
        EXPECT_EQ(migrate(file, output), 1) << output;
        EXPECT_NE(output.find("is no database of verocantine-service"), std::string::npos)
            << output;
        EXPECT_EQ(ReadFileBytes(file), before);
        EXPECT_FALSE(std::filesystem::exists(file.string() + "-wal"));
        EXPECT_FALSE(std::filesystem::exists(file.string() + "-shm"));
    }
    EXPECT_TRUE(SameTotals(copied, TotalsOf(target, {})));
}

// A password in the database's name is never shown: not in messages, not in the log, however it is
// spelt. libpq's own reading of the name decides what is a password; a name libpq does not take
// is not shown at all.
TEST(ServiceStart, DatabasePasswordsAreMasked) {
    struct TCase {
        std::string database;
        std::string secret;
        std::string shows; // a part of what is shown
    };
    const std::vector<TCase> cases = {
        {"postgresql://user:s3cret@127.0.0.1:1/community", "s3cret", "host=127.0.0.1"},
        {"postgres://user:s3cr@t@127.0.0.1:1/community", "s3cr@t", "password=***"},
        {"postgresql://127.0.0.1:1/community?user=u&password=s3cret&sslmode=disable", "s3cret",
         "sslmode=disable"},
        {"postgresql://127.0.0.1:1/community?pass%77ord=s3cret", "s3cret", "password=***"},
        {"host=127.0.0.1 port=1 password=s3cret dbname=community", "s3cret", "dbname=community"},
        {"host=127.0.0.1 port=1 password\t=s3cret dbname=community", "s3cret", "password=***"},
        {"host=127.0.0.1 port=1 password = 's3 \\' cret' dbname=community", "cret", "password=***"},
        {"host=127.0.0.1 port=1 password=wr\\ ong dbname=community", "ong", "password=***"},
        // Not taken by libpq (keywords are lower case; so is the scheme), or a URL it refuses,
        // quoting it in its complaint.
        {"host=127.0.0.1 port=1 PASSWORD=s3cret dbname=community", "s3cret", "not shown"},
        {"POSTGRESQL://user:s3cret@127.0.0.1:1/community", "s3cret", "not shown"},
        {"postgresql://user:s3cret@[::1:1/community", "s3cret", "not shown"},
        {"postgresql://user:s3cr%zzet@127.0.0.1:1/community", "s3cr", "not shown"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.database);
        const std::string shown = MaskDatabasePassword(c.database);
        EXPECT_EQ(shown.find(c.secret), std::string::npos) << shown;
        EXPECT_NE(shown.find(c.shows), std::string::npos) << shown;
    }
    EXPECT_EQ(MaskDatabasePassword("sqlite:/var/lib/community.sqlite"),
              "sqlite:/var/lib/community.sqlite");

    // Nor when the service cannot start with it (nobody listens on port 1).
    TTempDir temp;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.database);
        std::string output;
        const int status =
            RunCommand("timeout 20 " + ShellQuote(TServiceProcess::DefaultProgram().string()) +
                           " --listen 127.0.0.1:0 --data " + ShellQuote((temp / "data").string()) +
                           " --db " + ShellQuote(c.database) + " 2>&1",
                       &output);
        EXPECT_EQ(status, 1) << output;
        EXPECT_EQ(output.find(c.secret), std::string::npos) << output;
    }
}

// A database that goes away under a running service: every answer that needs it says only that
// the database is unavailable (no host, port, user, database name or libpq text reaches a
// client); the log tells the administrator, without the password. The home page and the cache
// list are answered from what the service has.
TEST(ServiceDatabaseFailure, PublicAnswersKeepTheConnectionToThemselves) {
    if (TPostgresCluster::ServerPrograms().empty())
        GTEST_SKIP() << "no PostgreSQL server here";
    TPostgresCluster cluster; // of its own: it is stopped below
    ASSERT_TRUE(cluster.Start()) << cluster.Error();
    std::string database = cluster.CreateDatabase("gonecommunity");
    ASSERT_FALSE(database.empty()) << cluster.Error();
    // Trust authentication takes any password.
    const std::string secret = "Pw-s3cret-42";
    database.replace(database.find("verocantine@"), 12, "verocantine:" + secret + "@");
    TTempDir temp;
    TServiceProcess service;
    service.SetDefaultArgs(
        {"--db", database, "--db-connect-time", "2", "--db-statement-time", "2"});
    ASSERT_TRUE(service.Start(temp / "data")) << service.Error();
    ASSERT_TRUE(TWebAPI::SetBaseURL(service.BaseURL()));
    const TWebAPI_Add added = Contribute(SyntheticFingerprint(101), Tags("Gone", "G"));
    ASSERT_EQ(added.retFGUID.size(), 30u);
    cluster.Stop();

    httplib::Client client("127.0.0.1", service.Port());
    client.set_read_timeout(20);
    const std::string update =
        Document("<FUNCTION>U</FUNCTION><FGUID>" + added.retFGUID + "</FGUID><TITLE>x</TITLE>");
    const std::string add = AddDocument(RecordOf(SyntheticFingerprint(102)));
    const std::vector<std::string> revealing = {
        secret,          "verocantine", "127.0.0.1", std::to_string(cluster.Port()),
        "gonecommunity", "PostgreSQL",  "connect",   "server"};
    struct TCase {
        const char* name;
        httplib::Result answer;
    };
    TCase cases[] = {
        {"health", client.Get("/health")},
        {"update", client.Post("/api/v2/getAFPTag.php", update, "text/xml")},
        {"contribution", client.Post("/api/v2/getAFPTag.php", add, "text/xml")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.answer);
        EXPECT_EQ(c.answer->status, 503);
        EXPECT_NE(c.answer->body.find("database unavailable"), std::string::npos) << c.answer->body;
        for (const std::string& word : revealing)
            EXPECT_EQ(c.answer->body.find(word), std::string::npos) << word << c.answer->body;
        for (const auto& [name, value] : c.answer->headers)
            for (const std::string& word : revealing)
                EXPECT_EQ(value.find(word), std::string::npos) << name << ": " << value;
    }
    // What needs no database is served as before.
    for (const char* path : {"/api/v2/getState.php", "/", "/api/v2/getAFPCacheInf.php"}) {
        const auto answer = client.Get(path);
        ASSERT_TRUE(answer) << path;
        EXPECT_EQ(answer->status, 200) << path;
    }

    const std::string log = service.Log();
    EXPECT_NE(log.find("getAFPTag.php: "), std::string::npos) << log;
    EXPECT_NE(log.find("cannot connect to"), std::string::npos) << log;
    EXPECT_NE(log.find("dbname=gonecommunity"), std::string::npos) << log;
    EXPECT_EQ(log.find(secret), std::string::npos) << log;
    EXPECT_EQ(service.Stop(), 0);
    TWebAPI::ResetSettings();
}

namespace {

// Stops (SIGSTOP) a PostgreSQL server and every process it started, as a server hangs: its
// connections stay open and nothing answers. Lets it go on again when it goes out of scope.
class TFrozenServer {
public:
    explicit TFrozenServer(const std::filesystem::path& dataDirectory) {
        std::ifstream pidFile(dataDirectory / "postmaster.pid");
        pid_t server = 0;
        pidFile >> server;
        if (server <= 0)
            return;
        fPids.push_back(server);
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            if (!std::getline(stat, line))
                continue;
            // pid (name) state ppid ...: the name may hold blanks, it ends at the last ')'.
            std::istringstream rest(line.substr(line.rfind(')') + 1));
            std::string state;
            pid_t parent = 0;
            rest >> state >> parent;
            if (parent == server)
                fPids.push_back(std::atoi(entry.path().filename().c_str()));
        }
        for (const pid_t pid : fPids)
            ::kill(pid, SIGSTOP);
    }
    ~TFrozenServer() { Thaw(); }
    TFrozenServer(const TFrozenServer&) = delete;
    TFrozenServer& operator=(const TFrozenServer&) = delete;

    bool Frozen() const { return !fPids.empty(); }
    void Thaw() {
        for (const pid_t pid : fPids)
            ::kill(pid, SIGCONT);
        fPids.clear();
    }

private:
    std::vector<pid_t> fPids;
};

std::chrono::milliseconds Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
}

} // namespace

// A PostgreSQL server that hangs (stopped, not gone): what needs no database (the state, the
// pages, the published cache files) is served at once, the home page with its last counts and
// the cache list with the files published before; /health answers 503 within its wait,
// requests that need the database are refused once the statement time has passed, and the service
// is whole again as soon as the server answers.
TEST(ServiceDatabaseFailure, AHungDatabaseHoldsOnlyWhatNeedsIt) {
    if (TPostgresCluster::ServerPrograms().empty())
        GTEST_SKIP() << "no PostgreSQL server here";
    // The HTTP client writes to connections the service may have closed meanwhile.
    ::signal(SIGPIPE, SIG_IGN);
    TPostgresCluster cluster; // of its own: it is stopped below
    ASSERT_TRUE(cluster.Start()) << cluster.Error();
    const std::string database = cluster.CreateDatabase("hungcommunity");
    ASSERT_FALSE(database.empty()) << cluster.Error();
    TTempDir temp;
    TServiceProcess service;
    service.SetDefaultArgs(
        {"--db", database, "--db-connect-time", "1", "--db-statement-time", "2"});
    ASSERT_TRUE(service.Start(temp / "data")) << service.Error();
    ASSERT_TRUE(TWebAPI::SetBaseURL(service.BaseURL()));
    std::vector<TWebAPI_Add> added;
    for (uint32_t seed = 121; seed < 124; ++seed)
        added.push_back(Contribute(SyntheticFingerprint(seed), Tags("Hung", "H")));
    TWebAPI api;
    TWebAPI_CacheFiles files;
    ASSERT_TRUE(api.getCacheInf(files)) << api.ErrorMessage();
    ASSERT_EQ(files.size(), 1u);
    const auto homeBefore = httplib::Client("127.0.0.1", service.Port()).Get("/");
    ASSERT_TRUE(homeBefore);

    TFrozenServer frozen(cluster.Directory() / "data");
    ASSERT_TRUE(frozen.Frozen());
    // Clients that keep asking the database meanwhile, each on a connection of its own.
    std::atomic<int> refused{0};
    std::vector<std::jthread> busy; // stopped and joined however the test ends
    for (int c = 0; c < 12; ++c)
        busy.emplace_back([&, c](std::stop_token stop) {
            httplib::Client client("127.0.0.1", service.Port());
            client.set_read_timeout(30);
            const std::string update =
                Document("<FUNCTION>U</FUNCTION><FGUID>" + added[c % 3].retFGUID + "</FGUID>");
            while (!stop.stop_requested()) {
                const auto answer = client.Post("/api/v2/getAFPTag.php", update, "text/xml");
                refused += answer && answer->status == 503;
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    httplib::Client client("127.0.0.1", service.Port());
    client.set_read_timeout(30);
    struct TCase {
        const char* name;
        std::string path;
        int status;
        std::chrono::milliseconds within;
    };
    const std::vector<TCase> cases = {
        {"state", "/api/v2/getState.php", 200, std::chrono::milliseconds(500)},
        {"privacy page", "/privacy.html", 200, std::chrono::milliseconds(500)},
        {"published cache file", "/api/v2/afp00001.afpbin", 200, std::chrono::milliseconds(500)},
        {"health", "/health", 503, std::chrono::milliseconds(2500)},
        {"cache list", "/api/v2/getAFPCacheInf.php", 200, std::chrono::milliseconds(5000)},
        {"home page", "/", 200, std::chrono::milliseconds(5000)},
        {"cache list again", "/api/v2/getAFPCacheInf.php", 200, std::chrono::milliseconds(500)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto asked = std::chrono::steady_clock::now();
        const auto answer = client.Get(c.path);
        const auto waited = Since(asked);
        std::cout << c.name << " while the database hangs: " << waited.count() << " ms\n";
        ASSERT_TRUE(answer) << httplib::to_string(answer.error());
        EXPECT_EQ(answer->status, c.status) << answer->body;
        EXPECT_LT(waited, c.within);
    }
    // The list is the files published before, the page the counts taken before.
    TWebAPI_CacheFiles listed;
    ASSERT_TRUE(api.getCacheInf(listed)) << api.ErrorMessage();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, files[0].name);
    EXPECT_EQ(listed[0].value, files[0].value);
    const auto home = client.Get("/");
    ASSERT_TRUE(home);
    EXPECT_EQ(home->body, homeBefore->body);
    const auto asked = std::chrono::steady_clock::now();
    const auto update = client.Post(
        "/api/v2/getAFPTag.php",
        Document("<FUNCTION>U</FUNCTION><FGUID>" + added[0].retFGUID + "</FGUID>"), "text/xml");
    std::cout << "update while the database hangs: " << Since(asked).count() << " ms\n";
    ASSERT_TRUE(update);
    EXPECT_EQ(update->status, 503) << update->body;
    EXPECT_LT(Since(asked), std::chrono::milliseconds(5000));

    // The server answers again: so does the service, without a restart.
    frozen.Thaw();
    const auto thawed = std::chrono::steady_clock::now();
    int health = 0;
    while (Since(thawed) < std::chrono::seconds(20)) {
        const auto answer = client.Get("/health");
        health = answer ? answer->status : 0;
        if (health == 200)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    std::cout << "healthy again " << Since(thawed).count() << " ms after the server\n";
    busy.clear();
    EXPECT_EQ(health, 200);
    EXPECT_GT(refused.load(), 0);
    EXPECT_EQ(Contribute(SyntheticFingerprint(121), Tags("Hung", "H")).retFGUID, added[0].retFGUID);
    EXPECT_EQ(service.Stop(), 0) << service.Log();
    TWebAPI::ResetSettings();
}

// ---- the second fingerprint and the lookup ------------------------------------------------------

namespace {

std::string PrintText(const RChromaprint& print) {
    return Base64Encode(ChromaprintToBytes(print));
}

std::string LookupDocument(const std::vector<std::pair<int, RChromaprint>>& entries) {
    std::string children;
    for (const auto& [id, print] : entries)
        children += "<LOOKUP id=\"" + std::to_string(id) + "\">" + PrintText(print) + "</LOOKUP>";
    return Document(children);
}

// The answer's RESULT elements: id -> (FGUID, SCORE).
std::map<int, std::pair<std::string, int>> LookupResults(const std::string& answer) {
    pugi::xml_document document;
    EXPECT_TRUE(document.load_string(answer.c_str())) << answer;
    std::map<int, std::pair<std::string, int>> results;
    for (const pugi::xml_node& result : document.child("remoteapi").children("RESULT"))
        results[result.attribute("id").as_int()] = {result.child_value("FGUID"),
                                                    std::atoi(result.child_value("SCORE"))};
    return results;
}

std::string AddWithChromaprint(httplib::Client& client, const RAFP& afp,
                               const RChromaprint& print) {
    const auto answer = client.Post(
        "/api/v2/getAFPTag.php",
        AddDocument(RecordOf(afp), "<CHROMAPRINT>" + PrintText(print) + "</CHROMAPRINT>"),
        "text/xml");
    EXPECT_TRUE(answer && answer->status == 200) << (answer ? answer->body : "no answer");
    pugi::xml_document document;
    document.load_string(answer ? answer->body.c_str() : "");
    return document.child("remoteapi").child_value("FGUID");
}

} // namespace

TEST_P(ServiceTest, LookupFindsANoisyCopyOfAContributedTitle) {
    httplib::Client client("127.0.0.1", service.Port());
    const RChromaprint original = SyntheticChromaprint(1);
    const std::string fguid = AddWithChromaprint(client, SyntheticFingerprint(61), original);
    ASSERT_EQ(fguid.size(), 30u);
    // A title that gets its second fingerprint only with a later update.
    const TWebAPI_Add later = Contribute(SyntheticFingerprint(62), Tags("Later", "L"));
    const RChromaprint laterPrint = SyntheticChromaprint(2);
    const auto update =
        client.Post("/api/v2/getAFPTag.php",
                    Document("<FUNCTION>U</FUNCTION><FGUID>" + later.retFGUID +
                             "</FGUID><CHROMAPRINT>" + PrintText(laterPrint) + "</CHROMAPRINT>"),
                    "text/xml");
    ASSERT_TRUE(update && update->status == 200) << (update ? update->body : "");
    // A second one for the same title changes nothing: the first is kept.
    AddWithChromaprint(client, SyntheticFingerprint(61), SyntheticChromaprint(3));

    // A copy that shares none of the terms a lookup asks for first: found through the others.
    RChromaprint withoutFirstTerms = NoisyChromaprintCopy(original, 0.02, 5, 4);
    {
        std::vector<uint32_t> first, rest;
        ChromaprintSplitTerms(ChromaprintIndexTerms(original), first, rest);
        for (uint32_t& item : withoutFirstTerms.items)
            if (std::binary_search(first.begin(), first.end(), item))
                item ^= 1u << 7;
    }
    const auto answer =
        client.Post("/api/v2/getAFPLookup.php",
                    LookupDocument({{7, NoisyChromaprintCopy(original, 0.05, 9, 1)},
                                    {8, SyntheticChromaprint(4)},
                                    {9, NoisyChromaprintCopy(laterPrint, 0.05, 0, 2)},
                                    {10, SyntheticChromaprint(3)},
                                    {11, withoutFirstTerms}}),
                    "text/xml");
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200) << answer->body;
    const auto results = LookupResults(answer->body);
    ASSERT_EQ(results.size(), 3u) << answer->body;
    EXPECT_EQ(results.at(7).first, fguid);
    EXPECT_GE(results.at(7).second, 75);
    EXPECT_LT(results.at(7).second, 100);
    EXPECT_EQ(results.at(9).first, later.retFGUID);
    EXPECT_EQ(results.at(11).first, fguid);
}

TEST_P(ServiceTest, BadSecondFingerprintsAndLongBatchesAreRefused) {
    httplib::Client client("127.0.0.1", service.Port());
    const auto before = Totals();
    std::vector<uint8_t> tooMany = ChromaprintToBytes(SyntheticChromaprint(5));
    tooMany[1] = 0xFF; // a count beyond the items
    const std::string add = "<FUNCTION>A</FUNCTION><AFPPART>" +
                            Base64Encode(RecordOf(SyntheticFingerprint(63))) + "</AFPPART>";
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"not Base64", Document(add + "<CHROMAPRINT>**</CHROMAPRINT>")},
        {"count beyond the items",
         Document(add + "<CHROMAPRINT>" + Base64Encode(tooMany) + "</CHROMAPRINT>")},
        {"empty", Document(add + "<CHROMAPRINT></CHROMAPRINT>")},
        {"too long", Document(add + "<CHROMAPRINT>" + PrintText(SyntheticChromaprint(6, 2049)) +
                              "</CHROMAPRINT>")},
        {"twice", Document(add + "<CHROMAPRINT>" + PrintText(SyntheticChromaprint(7)) +
                           "</CHROMAPRINT><CHROMAPRINT>" + PrintText(SyntheticChromaprint(7)) +
                           "</CHROMAPRINT>")},
    };
    for (const auto& [name, body] : refused) {
        const auto answer = client.Post("/api/v2/getAFPTag.php", body, "text/xml");
        ASSERT_TRUE(answer) << name;
        EXPECT_EQ(answer->status, 400) << name << ": " << answer->body;
    }
    EXPECT_TRUE(SameTotals(Totals(), before));

    std::vector<std::pair<int, RChromaprint>> batch;
    for (int id = 0; id < 51; ++id)
        batch.emplace_back(id, SyntheticChromaprint(100 + static_cast<uint32_t>(id), 960));
    const std::string longBatch = LookupDocument(batch);
    ASSERT_GT(longBatch.size(), kMaxRequestBody); // beyond what other requests may take
    const auto over = client.Post("/api/v2/getAFPLookup.php", longBatch, "text/xml");
    ASSERT_TRUE(over);
    EXPECT_EQ(over->status, 413);
    EXPECT_NE(over->body.find("more than 50"), std::string::npos) << over->body;
    batch.pop_back();
    const auto full = client.Post("/api/v2/getAFPLookup.php", LookupDocument(batch), "text/xml");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->status, 200) << full->body;
    EXPECT_TRUE(LookupResults(full->body).empty());

    const std::vector<std::pair<std::string, std::string>> badLookups = {
        {"no entry", Document("")},
        {"no id", Document("<LOOKUP>" + PrintText(SyntheticChromaprint(8)) + "</LOOKUP>")},
        {"id twice", LookupDocument({{1, SyntheticChromaprint(8)}, {1, SyntheticChromaprint(9)}})},
        {"not a print", Document("<LOOKUP id=\"1\">AAAA</LOOKUP>")},
    };
    for (const auto& [name, body] : badLookups) {
        const auto answer = client.Post("/api/v2/getAFPLookup.php", body, "text/xml");
        ASSERT_TRUE(answer) << name;
        EXPECT_EQ(answer->status, 400) << name << ": " << answer->body;
    }
    // Our own fingerprint in a lookup: refused as a contribution's would be, with its reason.
    std::vector<uint8_t> broken = RecordOf(SyntheticFingerprint(64));
    broken.back() = 0x00; // no end byte
    const std::string ownEntry = "<LOOKUP id=\"1\"><AFPPART>" +
                                 Base64Encode(RecordOf(SyntheticFingerprint(64))) + "</AFPPART>";
    const struct {
        const char* name;
        std::string body;
        int status;
        const char* reason;
    } badOwn[] = {
        {"not Base64", Document("<LOOKUP id=\"1\"><AFPPART>**</AFPPART></LOOKUP>"), 400,
         "AFPPART is not Base64"},
        {"no record",
         Document("<LOOKUP id=\"1\"><AFPPART>" + Base64Encode(broken) + "</AFPPART></LOOKUP>"), 400,
         "AFPPART"},
        {"too short",
         Document("<LOOKUP id=\"1\"><AFPPART>" +
                  Base64Encode(RecordOf(SyntheticFingerprint(65, 40))) + "</AFPPART></LOOKUP>"),
         422, "AFPPART fingerprint is too short"},
        {"too long",
         Document("<LOOKUP id=\"1\"><AFPPART>" +
                  Base64Encode(RecordOf(SyntheticFingerprint(66, 12000))) + "</AFPPART></LOOKUP>"),
         400, "AFPPART too long"},
        {"twice", Document(ownEntry + ownEntry.substr(ownEntry.find("<AFPPART>")) + "</LOOKUP>"),
         400, "AFPPART given twice"},
        {"neither fingerprint", Document("<LOOKUP id=\"1\"></LOOKUP>"), 400, "LOOKUP"},
    };
    for (const auto& c : badOwn) {
        const auto answer = client.Post("/api/v2/getAFPLookup.php", c.body, "text/xml");
        ASSERT_TRUE(answer) << c.name;
        EXPECT_EQ(answer->status, c.status) << c.name << ": " << answer->body;
        EXPECT_NE(answer->body.find(c.reason), std::string::npos) << c.name << ": " << answer->body;
    }
    const auto get = client.Get("/api/v2/getAFPLookup.php");
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 405);
}

namespace {

// A copy of afp with every value moved by up to `spread` either way: the same title, other bytes.
RAFP NoisyCopy(const RAFP& afp, uint32_t seed, int spread = 6) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> moved(-spread, spread);
    RAFP copy = afp;
    for (RAFPValArray* values : {&copy.p1, &copy.p2})
        for (uint8_t& value : *values)
            value = static_cast<uint8_t>(std::clamp(value + moved(random), 0, 127));
    return copy;
}

std::string OwnLookupEntry(int id, const std::string& printText, const std::string& recordText) {
    return "<LOOKUP id=\"" + std::to_string(id) + "\">" + printText + "<AFPPART>" + recordText +
           "</AFPPART></LOOKUP>";
}

} // namespace

// Titles contributed before the second fingerprint existed are found by our own fingerprint, with
// the full rows in memory and in the database (reduced-memory mode), and contributions match the
// same titles in both modes.
TEST_P(ServiceTest, LookupFindsTitlesByOurOwnFingerprintInBothMemoryModes) {
    const RAFP original = SyntheticFingerprint(70, 400);
    const TWebAPI_Add old = Contribute(original, Tags("Alt", "A"));
    ASSERT_EQ(old.retFGUID.size(), 30u);
    {
        httplib::Client client("127.0.0.1", service.Port());
        ASSERT_EQ(
            AddWithChromaprint(client, SyntheticFingerprint(71, 400), SyntheticChromaprint(20))
                .size(),
            30u);
    }
    const std::string copyRecord = Base64Encode(RecordOf(NoisyCopy(original, 1)));
    const std::string body = Document(
        // Ours alone, and beside a second fingerprint the service does not know.
        OwnLookupEntry(1, "", copyRecord) +
        OwnLookupEntry(2, PrintText(SyntheticChromaprint(21)), copyRecord) +
        // A piece never contributed, and a second fingerprint that finds its title first.
        OwnLookupEntry(3, "", Base64Encode(RecordOf(SyntheticFingerprint(72, 400)))) +
        OwnLookupEntry(4, PrintText(NoisyChromaprintCopy(SyntheticChromaprint(20), 0.03, 2, 5)),
                       copyRecord));
    for (const bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "reduced memory" : "full rows in memory");
        if (reduced) {
            ASSERT_EQ(service.Stop(), 0) << service.Log();
            ASSERT_TRUE(service.Start(dataDir(), {"--reduced-memory"})) << service.Error();
            ASSERT_TRUE(TWebAPI::SetBaseURL(service.BaseURL()));
        }
        httplib::Client client("127.0.0.1", service.Port());
        const auto answer = client.Post("/api/v2/getAFPLookup.php", body, "text/xml");
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, 200) << answer->body;
        pugi::xml_document document;
        ASSERT_TRUE(document.load_string(answer->body.c_str()));
        std::map<int, std::string> foundBy;
        for (const pugi::xml_node& result : document.child("remoteapi").children("RESULT"))
            foundBy[result.attribute("id").as_int()] = result.child_value("FOUNDBY");
        const auto results = LookupResults(answer->body);
        ASSERT_EQ(results.size(), 3u) << answer->body;
        for (const int id : {1, 2}) {
            EXPECT_EQ(results.at(id).first, old.retFGUID) << id;
            EXPECT_GE(results.at(id).second, TAFPComp::kMinShareAudio) << id;
            EXPECT_EQ(foundBy[id], "AFP") << id;
        }
        EXPECT_NE(results.at(4).first, old.retFGUID);
        EXPECT_EQ(foundBy[4], "CHROMAPRINT");

        // A contribution of another copy attaches to the title rather than making a new one.
        const auto before = Totals();
        EXPECT_EQ(Contribute(NoisyCopy(original, reduced ? 3 : 2), Tags("Alt", "A")).retFGUID,
                  old.retFGUID);
        EXPECT_EQ(Totals().fingerprints, before.fingerprints);
    }
}

// Every fingerprint of a lookup counts against lookups_per_minute; a client over it gets 429 with
// the seconds until its batch would be taken, others are served meanwhile.
TEST_F(ServiceHttpTest, LookupsCountEachFingerprintAgainstTheirLimit) {
    EXPECT_EQ(service.Stop(), 0);
    const std::filesystem::path limited = temp / "limited";
    std::filesystem::create_directories(limited);
    WriteFileText(limited / "service.ini",
                  "[limits]\nrequests_per_minute=0\ncontributions_per_minute=0\n"
                  "lookups_per_minute=4\n");
    service.highLimits = false;
    ASSERT_TRUE(service.Start(limited)) << service.Error();
    const std::string script = "/api/v2/getAFPLookup.php";
    const auto batch = [](int size) {
        std::vector<std::pair<int, RChromaprint>> entries;
        for (int id = 0; id < size; ++id)
            entries.emplace_back(id, SyntheticChromaprint(300 + static_cast<uint32_t>(id)));
        return LookupDocument(entries);
    };
    const auto lookup = [&](const char* from, int size) {
        return RawRequest(service.Port(), from, "POST", script, batch(size), kXmlType);
    };

    EXPECT_EQ(lookup("127.0.0.1", 3).status, 200);
    const TRawAnswer refused = lookup("127.0.0.1", 2);
    EXPECT_EQ(refused.status, 429) << refused.body;
    // One more wanted, at one every 15 seconds.
    const int retryAfter = std::atoi(refused.Header("Retry-After").c_str());
    EXPECT_GE(retryAfter, 1) << refused.head;
    EXPECT_LE(retryAfter, 15) << refused.head;
    EXPECT_EQ(lookup("127.0.0.1", 1).status, 200);
    // A batch over a minute's worth is taken from a full bucket, and waited off afterwards.
    EXPECT_EQ(lookup("127.0.0.2", 10).status, 200);
    const TRawAnswer indebted = lookup("127.0.0.2", 1);
    EXPECT_EQ(indebted.status, 429);
    EXPECT_GT(std::atoi(indebted.Header("Retry-After").c_str()), 60) << indebted.head;
    // A batch the service cannot read costs nothing of the limit.
    EXPECT_EQ(
        RawRequest(service.Port(), "127.0.0.3", "POST", script, Document(""), kXmlType).status,
        400);
    EXPECT_EQ(lookup("127.0.0.3", 4).status, 200);

    const std::string log = service.Log();
    EXPECT_NE(log.find("lookups limit 127.0.0.1"), std::string::npos) << log;
    EXPECT_NE(log.find("lookups limit 127.0.0.2"), std::string::npos) << log;
}

TEST_P(ServiceTest, ADatabaseOfTheEarlierLayoutIsUpgraded) {
    const TWebAPI_Add old = Contribute(SyntheticFingerprint(64), Tags("Old", "O"));
    Rate(old.retFGUID, old.retTGUID, 'R', "EARLY");
    ASSERT_EQ(service.Stop(), 0) << service.Log();
    // The layout before the second fingerprint, the voters of votes and ratings and the change
    // log: their tables gone.
    const std::string drop = " 'DROP TABLE changes; DROP TABLE chromaprint_terms; DROP TABLE "
                             "chromaprints; DROP TABLE voters; DROP TABLE ratings;' 2>&1";
    const std::string databaseClient =
        database.empty()
            ? "sqlite3 " + ShellQuote((dataDir() / TCommunityService::kDatabaseFileName).string())
            : ShellQuote((TPostgresCluster::ServerPrograms() / "psql").string()) + " -q " +
                  ShellQuote(database) + " -c";
    std::string output;
    ASSERT_EQ(RunCommand(databaseClient + drop, &output), 0) << output;
    ASSERT_TRUE(service.Start(dataDir())) << service.Error();
    ASSERT_TRUE(TWebAPI::SetBaseURL(service.BaseURL()));
    EXPECT_EQ(Peek(old.retFGUID).Tag.Title, "Old");
    // The votes cast before voters were kept stay; from now on each voter counts once.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Update(old.retFGUID, Tags("New", "N"), true, "UPGRADED").Tag.Title, "Old") << i;
    EXPECT_EQ(Totals().votes, 2);
    // So do the ratings: the earlier one has no voter any more, so its voter's next rating is
    // counted once more, and only once.
    for (int i = 0; i < 3; ++i)
        Rate(old.retFGUID, old.retTGUID, 'R', "EARLY");
    EXPECT_EQ(Totals().rating, 2);
    Rate(old.retFGUID, old.retTGUID, 'D', "EARLY");
    EXPECT_EQ(Totals().rating, 0);
    httplib::Client client("127.0.0.1", service.Port());
    const RChromaprint print = SyntheticChromaprint(10);
    const auto test =
        client.Post("/api/v2/getAFPTag.php",
                    Document("<FUNCTION>U</FUNCTION><FGUID>" + old.retFGUID +
                             "</FGUID><CHROMAPRINT>" + PrintText(print) + "</CHROMAPRINT>"),
                    "text/xml");
    ASSERT_TRUE(test && test->status == 200);
    const auto answer =
        client.Post("/api/v2/getAFPLookup.php",
                    LookupDocument({{1, NoisyChromaprintCopy(print, 0.03, 4, 3)}}), "text/xml");
    ASSERT_TRUE(answer && answer->status == 200);
    EXPECT_EQ(LookupResults(answer->body)[1].first, old.retFGUID) << answer->body;
    // Titles from before the log are in the table; new ones follow through it.
    EXPECT_EQ(Contribute(SyntheticFingerprint(64), Tags("Old", "O")).retFGUID, old.retFGUID);
    const std::string fresh = Contribute(SyntheticFingerprint(67), Tags("New", "N")).retFGUID;
    EXPECT_EQ(Contribute(SyntheticFingerprint(67), Tags("New", "N")).retFGUID, fresh);
    EXPECT_EQ(Totals().fingerprints, 2);
}

TEST_F(ServiceHttpTest, TheClientSendsSecondFingerprintsAndLooksThemUp) {
    TWebAPI api;
    TWebAPI_Add add;
    add.AFPpart = RecordOf(SyntheticFingerprint(65));
    add.Chromaprint = SyntheticChromaprint(11);
    add.Tag = Tags("Client", "C");
    ASSERT_TRUE(api.getAFPTag_Add(add)) << api.ErrorMessage();
    TWebAPI_Update update;
    update.FGUID = Contribute(SyntheticFingerprint(66), Tags("Second", "S")).retFGUID;
    update.Chromaprint = SyntheticChromaprint(12);
    ASSERT_TRUE(api.getAFPTag_Update(update, true)) << api.ErrorMessage();

    std::vector<TWebAPI_Lookup> batch(4);
    batch[0].Chromaprint = SyntheticChromaprint(13); // never contributed
    batch[1].Chromaprint = NoisyChromaprintCopy(SyntheticChromaprint(11), 0.06, 20, 4);
    batch[3].Chromaprint =
        NoisyChromaprintCopy(SyntheticChromaprint(12), 0.02, 0, 5); // [2]: none to send
    batch[0].retFGUID = "left from before";
    ASSERT_TRUE(api.getAFPLookup(batch)) << api.ErrorMessage();
    EXPECT_EQ(batch[0].retFGUID, "");
    EXPECT_EQ(batch[1].retFGUID, add.retFGUID);
    EXPECT_GT(batch[1].retScore, 50);
    EXPECT_EQ(batch[2].retFGUID, "");
    EXPECT_EQ(batch[3].retFGUID, update.FGUID);

    std::vector<TWebAPI_Lookup> tooLong(kWireMostLookups + 1);
    tooLong[0].Chromaprint = SyntheticChromaprint(11);
    EXPECT_FALSE(api.getAFPLookup(tooLong));

    // Our own fingerprint: alone, beside a second one that finds the title first, a stranger.
    std::vector<TWebAPI_Lookup> own(3);
    own[0].AFPpart = RecordOf(NoisyCopy(SyntheticFingerprint(66), 4));
    own[1].Chromaprint = NoisyChromaprintCopy(SyntheticChromaprint(11), 0.02, 3, 6);
    own[1].AFPpart = RecordOf(SyntheticFingerprint(67));
    own[2].AFPpart = RecordOf(SyntheticFingerprint(68));
    ASSERT_TRUE(api.getAFPLookup(own)) << api.ErrorMessage();
    EXPECT_EQ(own[0].retFGUID, update.FGUID);
    EXPECT_TRUE(own[0].retByOwn);
    EXPECT_EQ(own[1].retFGUID, add.retFGUID);
    EXPECT_FALSE(own[1].retByOwn);
    EXPECT_EQ(own[2].retFGUID, "");
}

// A service from before our own fingerprint in the lookup refuses an entry without a second
// fingerprint: the client asks again without such entries and takes what the rest found.
TEST(ServiceLookupClient, AnEarlierServiceIsAskedAgainWithoutTheEntriesOfOursAlone) {
    httplib::Server earlier;
    std::vector<std::string> bodies;
    earlier.Post("/api/v2/getAFPLookup.php", [&](const httplib::Request& request,
                                                 httplib::Response& response) {
        bodies.push_back(request.body);
        pugi::xml_document document;
        document.load_string(request.body.c_str());
        std::string results;
        for (const pugi::xml_node& entry : document.child("remoteapi").children("LOOKUP")) {
            if (std::string(entry.text().get()).empty()) {
                response.status = 400;
                response.set_content("<error>LOOKUP is no second fingerprint</error>", "text/xml");
                return;
            }
            results += "<RESULT id=\"" + std::string(entry.attribute("id").value()) +
                       "\"><FGUID>ABCDEFGHIJKLMNOPQRST0123456789</FGUID><SCORE>90</SCORE></RESULT>";
        }
        response.set_content("<remoteapi>" + results + "</remoteapi>", "text/xml");
    });
    earlier.set_keep_alive_max_count(1); // no connection left open to wait for at the end
    const int port = earlier.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { earlier.listen_after_bind(); });
    TWebAPI::ResetSettings();
    ASSERT_TRUE(TWebAPI::SetBaseURL("http://127.0.0.1:" + std::to_string(port) + "/api/v2/"));
    std::vector<TWebAPI_Lookup> batch(2);
    batch[0].AFPpart = RecordOf(SyntheticFingerprint(69));
    batch[1].Chromaprint = SyntheticChromaprint(14);
    batch[1].AFPpart = RecordOf(SyntheticFingerprint(70));
    TWebAPI api;
    EXPECT_TRUE(api.getAFPLookup(batch)) << api.ErrorMessage();
    earlier.stop();
    serving.join();
    TWebAPI::ResetSettings();
    EXPECT_EQ(bodies.size(), 2u);
    EXPECT_EQ(batch[0].retFGUID, "");
    EXPECT_EQ(batch[1].retFGUID, "ABCDEFGHIJKLMNOPQRST0123456789");
    EXPECT_FALSE(batch[1].retByOwn);
}

// ---- instances in step through the database's change log ----------------------------------------

namespace {

// An instance of the service in this process (the same core as the program's) on `database`.
std::unique_ptr<TCommunityService> InstanceOn(const std::string& database,
                                              const std::filesystem::path& dataDir,
                                              const TDatabaseTimeouts& timeouts = {}) {
    TCommunityService::TOptions options;
    options.dataDir = dataDir;
    options.database = database;
    options.databaseTimeouts = timeouts;
    return std::make_unique<TCommunityService>(options);
}

std::string FguidOf(const TServiceAnswer& answer) {
    if (answer.status != 200)
        return {};
    pugi::xml_document document;
    document.load_string(answer.body.c_str());
    return document.child("remoteapi").child_value("FGUID");
}

std::vector<int64_t> Sorted(std::vector<int64_t> ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The identifiers of every stored fingerprint, in order.
std::vector<int64_t> StoredFingerprints(const std::string& database) {
    std::vector<int64_t> ids;
    OpenServiceStore(database, {}, false)
        ->LoadFingerprints(0, [&ids](const TServiceStore::TStoredFingerprint& stored) {
            ids.push_back(stored.id);
        });
    return ids;
}

// Waits (at most `most`) until the instance's table holds exactly the stored fingerprints, each
// once; the time it took, or -1 ms.
std::chrono::milliseconds InStep(TCommunityService& instance, const std::string& database,
                                 std::chrono::seconds most) {
    const auto start = std::chrono::steady_clock::now();
    const std::vector<int64_t> stored = StoredFingerprints(database);
    while (Sorted(instance.TableFingerprints()) != stored) {
        if (std::chrono::steady_clock::now() - start > most)
            return std::chrono::milliseconds(-1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
}

} // namespace

// A title contributed at one instance is found at the other by a lookup and by the contribution
// check (the other's table holds it, without a contribution there to catch up), and an instance
// started later holds every title once.
TEST(ServiceChangeLog, ATitleStoredAtOneInstanceIsFoundAtTheOther) {
    REQUIRE_POSTGRES();
    const std::string database = NewPostgresDatabase();
    ASSERT_FALSE(database.empty());
    TTempDir temp;
    auto first = InstanceOn(database, temp / "first");
    auto second = InstanceOn(database, temp / "second");
    std::vector<std::string> titles;
    for (uint32_t seed = 161; seed < 165; ++seed) {
        const RChromaprint print = SyntheticChromaprint(seed);
        const std::string fguid =
            FguidOf(first->Tag(AddDocument(RecordOf(SyntheticFingerprint(seed, 400)),
                                           "<CHROMAPRINT>" + PrintText(print) + "</CHROMAPRINT>"),
                               "127.0.0.1"));
        ASSERT_EQ(fguid.size(), 30u);
        titles.push_back(fguid);
        const std::string lookup = LookupDocument({{1, NoisyChromaprintCopy(print, 0.04, 3, 1)}});
        const auto start = std::chrono::steady_clock::now();
        auto found = LookupResults(second->Lookup(lookup).body);
        while (found[1].first != fguid &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            found = LookupResults(second->Lookup(lookup).body);
        }
        EXPECT_EQ(found[1].first, fguid);
        const auto lookedUp = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        const auto held = InStep(*second, database, std::chrono::seconds(10));
        EXPECT_GE(held.count(), 0) << "the other instance's table never held title " << seed;
        std::cout << "title " << seed << ": found by a lookup at the other instance after "
                  << lookedUp.count() << " ms, in its table " << held.count() << " ms later\n";
    }
    // The same audio, a few values apart, through the other instance: attached, nothing new.
    RAFP alike = SyntheticFingerprint(162, 400);
    for (std::size_t i = 0; i < alike.p1.size(); i += 25)
        alike.p1[i] = static_cast<uint8_t>((alike.p1[i] + 1) & 0x7F);
    EXPECT_EQ(FguidOf(second->Tag(AddDocument(RecordOf(alike)), "127.0.0.2")), titles[1]);
    EXPECT_EQ(StoredFingerprints(database).size(), titles.size());

    auto third = InstanceOn(database, temp / "third");
    // In step from the start: no wait.
    EXPECT_GE(InStep(*third, database, std::chrono::seconds(0)).count(), 0);
    const std::string later =
        FguidOf(third->Tag(AddDocument(RecordOf(SyntheticFingerprint(166))), "127.0.0.3"));
    ASSERT_EQ(later.size(), 30u);
    for (TCommunityService* instance : {first.get(), second.get(), third.get()})
        EXPECT_GE(InStep(*instance, database, std::chrono::seconds(10)).count(), 0);
}

// A community copied into the database while an instance already serves it: the instance takes
// the copied titles in through the log.
TEST(ServiceChangeLog, ACopiedCommunityReachesARunningInstance) {
    REQUIRE_POSTGRES();
    const std::string database = NewPostgresDatabase();
    ASSERT_FALSE(database.empty());
    TTempDir temp;
    auto running = InstanceOn(database, temp / "running");
    const std::string sqliteFile = (temp / "community.sqlite").string();
    {
        auto source = OpenServiceStore("sqlite:" + sqliteFile, {}, false);
        int64_t position = 0;
        for (uint32_t seed = 171; seed < 174; ++seed) {
            const RAFP afp = SyntheticFingerprint(seed);
            bool created = false;
            const TServiceStore::TMatch stored = source->Contribute(
                position, [](const TServiceStore::TChange&) {},
                [] { return std::optional<TServiceStore::TMatch>(); }, afp,
                static_cast<uint8_t>(kAfpRevisionWritten), RecordOf(afp), Tags("Copied", "C"),
                ServiceVoter("", "test"), created);
            source->KeepChromaprint(stored.id, SyntheticChromaprint(seed));
        }
    }
    const auto source = OpenSqliteServiceSource(sqliteFile);
    const auto report = OpenServiceStore(database, {}, false)
                            ->Import([&source](const TServiceStore::TCommunitySink& sink) {
                                source->Export(sink);
                            });
    EXPECT_EQ(report.Skipped(), 0);
    ASSERT_EQ(StoredFingerprints(database).size(), 3u);
    EXPECT_GE(InStep(*running, database, std::chrono::seconds(10)).count(), 0);
    // Matched by the running instance, not stored again.
    const std::string fguid =
        FguidOf(running->Tag(AddDocument(RecordOf(SyntheticFingerprint(172))), "127.0.0.4"));
    EXPECT_EQ(fguid.size(), 30u);
    EXPECT_EQ(StoredFingerprints(database).size(), 3u);
}

// Contributions through two instances while the database goes down at once and comes back: every
// acknowledged title is stored, and both tables end up holding every stored title exactly once
// (commits the crash cut off leave gaps in the log that are skipped, changes read before it are
// not read again).
TEST(ServiceChangeLog, ADatabaseRestartUnderLoadLosesAndRepeatsNoTitle) {
    if (TPostgresCluster::ServerPrograms().empty())
        GTEST_SKIP() << "no PostgreSQL server here";
    TPostgresCluster cluster; // of its own: it is restarted below
    ASSERT_TRUE(cluster.Start()) << cluster.Error();
    const std::string database = cluster.CreateDatabase("restarted");
    ASSERT_FALSE(database.empty()) << cluster.Error();
    TTempDir temp;
    const TDatabaseTimeouts timeouts{std::chrono::milliseconds(1000),
                                     std::chrono::milliseconds(3000)};
    auto first = InstanceOn(database, temp / "first", timeouts);
    auto second = InstanceOn(database, temp / "second", timeouts);

    constexpr int kClients = 4;
    std::atomic<bool> stop{false};
    std::atomic<int> acknowledged{0}, refused{0};
    std::mutex keptLock;
    std::vector<std::string> kept;
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back([&, c] {
            TCommunityService& instance = c % 2 == 0 ? *first : *second;
            for (uint32_t n = 0; !stop.load(); ++n) {
                const uint32_t seed = 100000 * static_cast<uint32_t>(c + 1) + n;
                // Every other title with a second fingerprint: its change goes into the log too.
                const std::string more =
                    n % 2 == 0 ? "<CHROMAPRINT>" + PrintText(SyntheticChromaprint(seed, 300)) +
                                     "</CHROMAPRINT>"
                               : std::string();
                const TServiceAnswer answer =
                    instance.Tag(AddDocument(RecordOf(SyntheticFingerprint(seed)), more),
                                 "127.0.0." + std::to_string(c + 1));
                if (answer.status == 200) {
                    std::lock_guard lock(keptLock);
                    kept.push_back(FguidOf(answer));
                    ++acknowledged;
                } else {
                    ++refused;
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
            }
        });
    const auto waitFor = [&](int count) {
        const auto start = std::chrono::steady_clock::now();
        while (acknowledged.load() < count &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    waitFor(40);
    const int before = acknowledged.load();
    ASSERT_TRUE(cluster.Restart()) << cluster.Error();
    waitFor(before + 80);
    stop = true;
    for (std::thread& client : clients)
        client.join();
    std::cout << acknowledged.load() << " contributions acknowledged, " << refused.load()
              << " refused while the database was down\n";
    EXPECT_GE(acknowledged.load(), before + 80);

    auto store = OpenServiceStore(database, {}, false);
    for (const std::string& fguid : kept)
        EXPECT_TRUE(store->FindFingerprint(fguid)) << fguid;
    const std::vector<int64_t> stored = StoredFingerprints(database);
    EXPECT_GE(stored.size(), kept.size());
    for (TCommunityService* instance : {first.get(), second.get()}) {
        EXPECT_GE(InStep(*instance, database, std::chrono::seconds(10)).count(), 0);
        const std::vector<int64_t> held = Sorted(instance->TableFingerprints());
        EXPECT_EQ(std::adjacent_find(held.begin(), held.end()), held.end());
        EXPECT_EQ(held.size(), stored.size());
    }
}
