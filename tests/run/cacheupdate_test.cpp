// The cache update worker against a scripted service on loopback: what is deleted, fetched and
// loaded, and what the page is shown.
#include "afpcache_test_support.h"
#include "afpcomp_unit.h"
#include "cacheupdate_engine_unit.h"
#include "dispatcher_unit.h"
#include "misbehaving_server.h"
#include "test_support.h"
#include "web_test_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

namespace {

class TRecordingPage : public iCacheUpdateListener {
public:
    void SetAction(const std::string& text) override {
        if (actions.empty() || actions.back() != text)
            actions.push_back(text);
    }
    void SetMainProgress(int64_t max, int64_t position) override {
        mainMax = max;
        mainPosition = position;
    }
    void SetFileProgress(int64_t, int64_t, bool) override {}
    void CacheUpdateCompleted() override { ++completed; }

    bool Saw(const std::string& text) const {
        return std::find(actions.begin(), actions.end(), text) != actions.end();
    }

    std::vector<std::string> actions;
    int64_t mainMax = -1;
    int64_t mainPosition = -1;
    int completed = 0;
};

// A cache file of `count` usable records.
std::vector<uint8_t> CacheFile(int first, int count) {
    std::mt19937 random(static_cast<unsigned>(first));
    std::vector<uint8_t> bytes;
    for (int i = 0; i < count; ++i)
        AppendBytes(bytes, CacheRecord(MakeAfp(u'A', WanderingValues(random, 200),
                                               WanderingValues(random, 200)),
                                       Identifier(first + i)));
    return bytes;
}

class CacheUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        TWebAPI::ResetSettings();
        SetDispatcher(&dispatcher);
        files = {{"afp00001.afpbin", CacheFile(1, 3)},
                 {"afp00002.afpbin", CacheFile(10, 2)},
                 {"afp00003.afpbin", CacheFile(20, 4)}};
        server.Get("/api/v2/getAFPCacheInf.php",
                   [this](const httplib::Request&, httplib::Response& response) {
                       if (listStatus != 200) {
                           response.status = listStatus;
                           return;
                       }
                       if (!listBody.empty()) {
                           response.set_content(listBody, "text/xml");
                           return;
                       }
                       std::string body = "<afpcache>";
                       for (const auto& [name, bytes] : files)
                           body += "<afpcachefile size=\"" + std::to_string(bytes.size()) + "\">" +
                                   server.Url("/files/" + name) + "</afpcachefile>";
                       response.set_content(body + "</afpcache>", "text/xml");
                   });
        server.Get(R"(/files/(afp\d+\.afpbin))",
                   [this](const httplib::Request& request, httplib::Response& response) {
                       const std::string name = request.matches[1];
                       if (name == missingFile) {
                           response.status = 404;
                           response.set_content("nicht da", "text/plain");
                           return;
                       }
                       const auto& bytes = files.at(name);
                       response.set_content(std::string(bytes.begin(), bytes.end()),
                                            "application/octet-stream");
                   });
        server.Start();
        ASSERT_TRUE(TWebAPI::SetBaseURL(server.Url("/api/v2/")));
    }
    void TearDown() override {
        SetDispatcher(nullptr);
        TWebAPI::ResetSettings();
    }

    void RunUpdate(bool cancelFirst = false, int64_t maxBytes = -1) {
        TWebAPICacheUpdateThread thread;
        thread.SetDestForm(&page);
        thread.SetCachePath(dir.path().string());
        thread.SetMaxCacheBytes(maxBytes);
        if (cancelFirst)
            thread.Cancel();
        thread.Start();
        dispatcher.ProcessUntil([&thread] { return thread.Finished(); }, 20);
        dispatcher.ProcessPending();
        comp = thread.AfpComp();
        error = thread.CurrentMessage();
        notice = thread.LimitNotice();
    }

    TLoopDispatcher dispatcher;
    TTestHttpServer server;
    TTempDir dir;
    TRecordingPage page;
    std::map<std::string, std::vector<uint8_t>> files;
    int listStatus = 200;
    std::string listBody; // set: the list answered instead of the files above
    std::string missingFile;
    std::shared_ptr<TAFPComp> comp;
    std::string error;
    std::string notice;
};

TEST_F(CacheUpdateTest, FetchesWhatIsMissingDeletesWhatIsStaleAndLoads) {
    WriteFileBytes(dir / "afp00001.afpbin", files["afp00001.afpbin"]); // up to date
    WriteFileBytes(dir / "afp00003.afpbin", {1, 2, 3});                // another size
    WriteFileBytes(dir / "afp00099.afpbin", files["afp00002.afpbin"]); // no longer listed
    RunUpdate();

    EXPECT_EQ(server.Count("/files/afp00001.afpbin"), 0);
    EXPECT_EQ(server.Count("/files/afp00002.afpbin"), 1);
    EXPECT_EQ(server.Count("/files/afp00003.afpbin"), 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "afp00099.afpbin"));
    EXPECT_EQ(ReadFileBytes(dir / "afp00003.afpbin"), files["afp00003.afpbin"]);
    for (const char* action :
         {"Abfrage der Cache-Informationen", "Bereinige lokalen Cache",
          "Download der Cache-Dateien 1 / 2", "Download der Cache-Dateien 2 / 2",
          "Bereite lokalen Cache vor, einen Moment Geduld bitte...", "Lokaler Cache vorbereitet"})
        EXPECT_TRUE(page.Saw(action)) << action;
    EXPECT_EQ(page.completed, 1);
    ASSERT_TRUE(comp);
    EXPECT_EQ(comp->datacountloaded(), 9);

    // A second update finds everything in place and fetches nothing.
    page = TRecordingPage();
    RunUpdate();
    EXPECT_EQ(server.Count("/files/afp00002.afpbin"), 1);
    EXPECT_FALSE(page.Saw("Download der Cache-Dateien 1 / 0"));
    EXPECT_EQ(page.completed, 1);
}

TEST_F(CacheUpdateTest, ALimitKeepsTheFilesThatFitAndSaysHowManyTitlesAreLocal) {
    // A service that publishes no demand files and does not say how many titles a file holds:
    // the files in creation order as many as fit, the whole estimated by size.
    const auto size = [this](const char* name) { return static_cast<int64_t>(files[name].size()); };
    RunUpdate();
    ASSERT_EQ(page.completed, 1);
    EXPECT_EQ(notice, "") << "the whole fits";

    page = TRecordingPage();
    RunUpdate(false, size("afp00001.afpbin") + size("afp00002.afpbin") + 1);
    EXPECT_EQ(page.completed, 1);
    EXPECT_TRUE(std::filesystem::exists(dir / "afp00002.afpbin"));
    EXPECT_FALSE(std::filesystem::exists(dir / "afp00003.afpbin")) << "beyond the limit";
    ASSERT_TRUE(comp);
    EXPECT_EQ(comp->datacountloaded(), 5);
    EXPECT_EQ(notice, "5 von 9 Titeln lokal, der Rest wird beim Service gesucht");
    EXPECT_TRUE(page.Saw("Lokaler Cache vorbereitet: " + notice));

    // No cache: an empty directory and an empty table are a run's start like any other.
    page = TRecordingPage();
    RunUpdate(false, 0);
    EXPECT_EQ(page.completed, 1) << error;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    ASSERT_TRUE(comp);
    EXPECT_EQ(comp->datacountloaded(), 0);
    EXPECT_EQ(notice, "0 Titel lokal, der Rest wird beim Service gesucht");
}

TEST_F(CacheUpdateTest, ALimitTakesTheDemandFilesInOrderAndAnOverlongDemandListOnlyLosesItsEnd) {
    std::string body = "<afpcache>";
    for (const auto& [name, bytes] : files)
        body += "<afpcachefile size=\"" + std::to_string(bytes.size()) + "\">" +
                server.Url("/files/" + name) + "</afpcachefile>";
    const int64_t second = static_cast<int64_t>(files["afp00002.afpbin"].size());
    body += "<afpdemandfile size=\"" + std::to_string(second) + "\">" +
            server.Url("/files/afp00002.afpbin") + "</afpdemandfile>";
    for (int i = 0; i < 10000; ++i)
        body += "<afpdemandfile size=\"10\">" +
                server.Url("/files/afp" + std::to_string(100000 + i) + ".afpbin") +
                "</afpdemandfile>";
    listBody = body + "</afpcache>";
    WriteFileBytes(dir / "afp00001.afpbin", files["afp00001.afpbin"]);
    RunUpdate(false, second + 5);
    EXPECT_EQ(page.completed, 1) << error;
    EXPECT_EQ(server.Count("/files/afp00002.afpbin"), 1);
    EXPECT_EQ(server.Count("/files/afp100000.afpbin"), 0) << "does not fit after the first";
    EXPECT_FALSE(std::filesystem::exists(dir / "afp00001.afpbin")) << "beyond the limit";
    ASSERT_TRUE(comp);
    EXPECT_EQ(comp->datacountloaded(), 2);
    EXPECT_EQ(notice, "2 von 9 Titeln lokal, der Rest wird beim Service gesucht");
}

TEST_F(CacheUpdateTest, FailuresStopBeforeTheRun) {
    struct TCase {
        const char* name;
        int listStatus;
        std::string missingFile;
        std::string shownPrefix;
    };
    const TCase cases[] = {
        {"list refused", 500, "",
         "Abgebrochen Es ist ein Problem beim Laden der Cache-Informationen aufgetreten"},
        {"download refused", 200, "afp00002.afpbin", "Abgebrochen http responsecode:404 nicht da"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        page = TRecordingPage();
        listStatus = c.listStatus;
        missingFile = c.missingFile;
        RunUpdate();
        ASSERT_FALSE(page.actions.empty());
        EXPECT_TRUE(page.actions.back().starts_with(c.shownPrefix)) << page.actions.back();
        EXPECT_EQ(page.completed, 0);
    }
    // The file fetched before the failure stays.
    EXPECT_EQ(ReadFileBytes(dir / "afp00001.afpbin"), files["afp00001.afpbin"]);
}

// The list comes from the network: a size that does not bound the download, an address that
// leaves the service or carries a query, or a list longer than any community fills refuses the
// update before anything is written.
TEST_F(CacheUpdateTest, HostileListsAreRefusedBeforeAnyDownload) {
    const auto entry = [](const std::string& size, const std::string& address) {
        return "<afpcachefile size=\"" + size + "\">" + address + "</afpcachefile>";
    };
    const std::string own = server.Url("/files/afp00001.afpbin");
    struct TCase {
        std::string list;
        std::string shownPrefix;
    };
    std::vector<TCase> cases;
    for (const char* size : {"abc", "-5", "", "1e9", "0x10", "+12", " 12", "99999999999999999999",
                             "999999999999999", "3276900001"})
        cases.push_back({entry(size, own), "Abgebrochen Die Liste der Cache-Dateien nennt für"});
    cases.push_back({entry("10", server.Url("/cgi-bin/reboot?confirm=yes&x=/afp00001.afpbin")),
                     "Abgebrochen Ungültiger Eintrag in der Liste der Cache-Dateien"});
    cases.push_back({entry("10", "http://user:secret@127.0.0.1:1/afp00001.afpbin"),
                     "Abgebrochen Ungültiger Eintrag in der Liste der Cache-Dateien"});
    std::string many;
    for (int i = 0; i <= 10000; ++i)
        many += entry("10", server.Url("/files/afp" + std::to_string(100000 + i) + ".afpbin"));
    cases.push_back({many, "Abgebrochen Die Liste der Cache-Dateien ist zu lang (10001 Einträge)"});
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.list.substr(0, 120));
        page = TRecordingPage();
        listBody = "<afpcache>" + c.list + "</afpcache>";
        RunUpdate();
        ASSERT_FALSE(page.actions.empty());
        EXPECT_TRUE(page.actions.back().starts_with(c.shownPrefix)) << page.actions.back();
        EXPECT_EQ(page.completed, 0);
        EXPECT_EQ(server.Count("/files/afp00001.afpbin"), 0);
        EXPECT_FALSE(std::filesystem::exists(dir / "afp00001.afpbin"));
    }
}

// A list naming another server (a device on the user's network) is fetched from the service's
// own scheme, host and port all the same.
TEST_F(CacheUpdateTest, CacheFilesComeOnlyFromTheServiceItself) {
    std::string body = "<afpcache>";
    for (const auto& [name, bytes] : files)
        body += "<afpcachefile size=\"" + std::to_string(bytes.size()) +
                "\">http://192.0.2.7:81/files/" + name + "</afpcachefile>";
    listBody = body + "</afpcache>";
    RunUpdate();
    EXPECT_EQ(page.completed, 1) << page.actions.back();
    for (const auto& [name, bytes] : files) {
        EXPECT_EQ(server.Count("/files/" + name), 1) << name;
        EXPECT_EQ(ReadFileBytes(dir / name), bytes) << name;
    }
}

// Only an answer the client cannot read suggests updating the client; a service that is silent or
// not there says so.
TEST_F(CacheUpdateTest, SilentOrAbsentServiceIsNamedAsSuch) {
    TMisbehavingServer silent(TMisbehavingServer::TBehaviour::Stall);
    silent.Start();
    TWebRequestTimeouts quick;
    quick.connect = quick.send = quick.receive = 800;
    TWebAPI::SetDefaultTimeouts(quick);
    ASSERT_TRUE(TWebAPI::SetBaseURL(silent.Url("/api/v2/")));
    RunUpdate();
    EXPECT_TRUE(page.actions.back().starts_with(
        "Abgebrochen Der Service hat nicht rechtzeitig geantwortet (Zeitüberschreitung)"))
        << page.actions.back();

    page = TRecordingPage();
    ASSERT_TRUE(TWebAPI::SetBaseURL("http://127.0.0.1:1/api/v2/"));
    RunUpdate();
    EXPECT_TRUE(page.actions.back().starts_with("Abgebrochen Der Service ist nicht erreichbar"))
        << page.actions.back();
    EXPECT_EQ(page.completed, 0);
}

TEST_F(CacheUpdateTest, CancelledUpdateNeitherFetchesNorCompletes) {
    RunUpdate(true);
    EXPECT_EQ(page.completed, 0);
    EXPECT_EQ(server.Count("/api/v2/getAFPCacheInf.php"), 0);
    // A stopping update drops what it has not shown yet; whatever it did show ends cancelled.
    if (!page.actions.empty()) {
        EXPECT_TRUE(page.actions.back().starts_with("Abgebrochen")) << page.actions.back();
    }
}

} // namespace
