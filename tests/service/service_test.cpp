// The web API client against the real verocantine-service on loopback: state, cache list and
// download, contributions, updates and ratings with the consensus rules, matching of the same
// audio from a second client, refused requests, concurrency and durability after SIGKILL.
#include "afpcachebin_unit.h"
#include "afpcomp_unit.h"
#include "base64_unit.h"
#include "fingerprint_test_support.h"
#include "service_process.h"
#include "service_store_unit.h"
#include "service_unit.h"
#include "test_support.h"
#include "webapi_unit.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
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

// One contribution through the client; the answer's fields.
TWebAPI_Add Contribute(const RAFP& afp, const TWebAPI_Tag& tags) {
    TWebAPI api;
    TWebAPI_Add add;
    add.AFPpart = RecordOf(afp);
    add.Tag = tags;
    EXPECT_TRUE(api.getAFPTag_Add(add)) << api.ErrorMessage();
    return add;
}

TWebAPI_Update Update(const std::string& fguid, const TWebAPI_Tag& tags, bool edited) {
    TWebAPI api;
    TWebAPI_Update update;
    update.FGUID = fguid;
    update.Tag = tags;
    EXPECT_TRUE(api.getAFPTag_Update(update, edited)) << api.ErrorMessage();
    return update;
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

TServiceStore::TTotals Totals(const std::filesystem::path& dataDir) {
    TServiceStore store;
    store.Open((dataDir / TCommunityService::kDatabaseFileName).string(), false);
    return store.Totals();
}

bool SameTotals(const TServiceStore::TTotals& a, const TServiceStore::TTotals& b) {
    return a.fingerprints == b.fingerprints && a.tagSets == b.tagSets && a.votes == b.votes &&
           a.rating == b.rating && a.observations == b.observations;
}

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        TWebAPI::ResetSettings();
        ASSERT_TRUE(service.Start(dataDir())) << service.Error();
        ASSERT_TRUE(TWebAPI::SetBaseURL(service.BaseURL()));
    }
    void TearDown() override {
        EXPECT_EQ(service.Stop(), 0) << service.Log();
        TWebAPI::ResetSettings();
    }
    std::filesystem::path dataDir() const { return temp / "data"; }

    TTempDir temp;
    TServiceProcess service;
};

TEST_F(ServiceTest, StateComesFromTheConfigurationFile) {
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

TEST_F(ServiceTest, ContributionsArePublishedInCacheFiles) {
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

TEST_F(ServiceTest, VotesRatingsAndConsensus) {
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
        {"second U2: 2 : 1", 'E', "Edited", 0},
        {"rating +1: 2 : 2, older again", 'R', "Older", 1},
        {"rating +1: 3 : 2", 'R', "Older", 2},
        {"rating -1 twice: 1 : 2", 'D', "Older", 1},
        {"", 'D', "Edited", 0},
    };
    std::string editedId;
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.what);
        const TServiceStore::TTotals before = Totals(dataDir());
        TWebAPI_Update update;
        if (step.function == 'R' || step.function == 'D') {
            TWebAPI api;
            ASSERT_TRUE(step.function == 'R' ? api.getAFPTag_rate(fguid, olderId)
                                             : api.getAFPTag_degrate(fguid, olderId))
                << api.ErrorMessage();
            update = Peek(fguid);
        } else if (step.function == 'T') {
            update = Peek(fguid, edited);
            EXPECT_TRUE(SameTotals(before, Totals(dataDir())));
        } else {
            update = Update(fguid, edited, step.function == 'E');
        }
        if (step.function != 'T') {
            EXPECT_EQ(Totals(dataDir()).observations, before.observations + 1);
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
    const TServiceStore::TTotals totals = Totals(dataDir());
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

TEST_F(ServiceTest, SameAudioFromASecondClientAttaches) {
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
    const TWebAPI_Add second = Contribute(fromMp3, Tags("sweeps (mp3)", "sox"));
    EXPECT_EQ(second.retFGUID, first.retFGUID);
    EXPECT_EQ(second.Tag.Title, "Sweeps"); // 1 : 1, the older set
    const TWebAPI_Add third = Contribute(fromMp3, Tags("sweeps (mp3)", "sox"));
    EXPECT_EQ(third.retFGUID, first.retFGUID);
    EXPECT_EQ(third.Tag.Title, "sweeps (mp3)"); // 2 : 1

    const TWebAPI_Add different = Contribute(fromOther, Tags("Saws", "Sox"));
    EXPECT_NE(different.retFGUID, first.retFGUID);
    EXPECT_EQ(Totals(dataDir()).fingerprints, 2);
}

TEST_F(ServiceTest, ConcurrentClientsAreAllCounted) {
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
    const TServiceStore::TTotals totals = Totals(dataDir());
    EXPECT_EQ(totals.fingerprints, 1 + 5); // equal contributions attach to one fingerprint
    EXPECT_EQ(totals.votes, 1 + 2 * kThreads * kRounds);
    EXPECT_EQ(totals.rating, kThreads * kRounds);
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

TEST_F(ServiceTest, BadRequestsAreRefusedAndChangeNothing) {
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

    struct TCase {
        const char* name;
        std::string body;
        int status;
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
    };
    httplib::Client raw("127.0.0.1", service.Port());
    const std::vector<uint8_t> databaseBefore =
        ReadFileBytes(dataDir() / TCommunityService::kDatabaseFileName);
    const TServiceStore::TTotals before = Totals(dataDir());
    for (const TCase& c : cases) {
        const auto answer = raw.Post("/api/v2/getAFPTag.php", c.body, "text/xml");
        ASSERT_TRUE(answer) << c.name;
        EXPECT_EQ(answer->status, c.status) << c.name << ": " << answer->body;
    }
    const auto wrongMethod = raw.Get("/api/v2/getAFPTag.php");
    ASSERT_TRUE(wrongMethod);
    EXPECT_EQ(wrongMethod->status, 405);

    EXPECT_TRUE(SameTotals(before, Totals(dataDir())));
    EXPECT_EQ(ReadFileBytes(dataDir() / TCommunityService::kDatabaseFileName), databaseBefore);
    // Still serving, and the good record is still welcome.
    const auto state = raw.Get("/api/v2/getState.php");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 200);
    const auto accepted = raw.Post("/api/v2/getAFPTag.php", AddDocument(good), "text/xml");
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->status, 200) << accepted->body;
}

// ---- durability ---------------------------------------------------------------------------------

TEST_F(ServiceTest, AcknowledgedRequestsSurviveSigkill) {
    std::vector<TWebAPI_Add> added;
    for (uint32_t seed = 31; seed < 36; ++seed)
        added.push_back(
            Contribute(SyntheticFingerprint(seed), Tags("T" + std::to_string(seed), "K")));
    Update(added[0].retFGUID, Tags("Edited", "K"), true);
    Update(added[0].retFGUID, Tags("Edited", "K"), true);
    TWebAPI api;
    ASSERT_TRUE(api.getAFPTag_rate(added[1].retFGUID, added[1].retTGUID));
    ASSERT_TRUE(api.getAFPTag_degrate(added[2].retFGUID, added[2].retTGUID));
    ASSERT_TRUE(api.getAFPTag_degrate(added[2].retFGUID, added[2].retTGUID));
    const TServiceStore::TTotals acknowledged = Totals(dataDir());

    service.Kill(); // right after the last answer
    ASSERT_TRUE(service.Start(dataDir())) << service.Error();
    ASSERT_TRUE(TWebAPI::SetBaseURL(service.BaseURL()));

    EXPECT_TRUE(SameTotals(acknowledged, Totals(dataDir())));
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

} // namespace
