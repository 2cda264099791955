// The web API client against a scripted service on loopback: the request documents as the server
// receives them, the answers as the client reads them, the retry rule and the class settings.
#include "base64_unit.h"
#include "misbehaving_server.h"
#include "test_support.h"
#include "web_test_server.h"
#include "webapi_unit.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using TElements = std::vector<std::pair<std::string, std::string>>;

// Paths under the base URL that SetUp sets; the fixture routes each of them to the current script.
const std::string kTagPath = "/api/v2/getAFPTag.php";
const std::string kStatePath = "/api/v2/getState.php";
const std::string kCacheInfPath = "/api/v2/getAFPCacheInf.php";

// The children of the request's remoteapi root in order, with their texts. The body must be a
// well-formed document with the declaration the service expects.
TElements RequestElements(const std::string& body) {
    // EXPECT is used rather than ASSERT so the function can still return a value; a failed parse
    // leaves an empty document and so an empty list.
    EXPECT_TRUE(body.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << body;
    pugi::xml_document document;
    EXPECT_TRUE(document.load_string(body.c_str())) << body;
    TElements elements;
    // child_value gives only the first text child, so an element with nested elements reads as
    // empty; order and duplicates survive because the result is a vector.
    for (const pugi::xml_node& child : document.child("remoteapi").children())
        elements.emplace_back(child.name(), child.child_value());
    return elements;
}

// A lenient decoder for checking what the client sent. Characters outside the alphabet are
// skipped, so CRLF breaks and padding cost nothing. Trailing bits that fill no byte are dropped:
// four characters give 24 bits and three bytes, while two characters give 12 bits, one byte and 4
// leftover bits.
std::vector<uint8_t> DecodeBase64(const std::string& text) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<uint8_t> bytes;
    uint32_t group = 0;
    int bits = 0;
    for (char c : text) {
        const size_t value = alphabet.find(c);
        if (value == std::string::npos)
            continue; // line breaks and padding
        // The unsigned shift lets old bits fall off the top; at most 13 meaningful bits are ever
        // pending, because bits is below 8 before six more are added.
        group = (group << 6) | static_cast<uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // Shifting right by the leftover count puts the oldest complete 8 bits at the bottom,
            // and the cast drops everything above them.
            bytes.push_back(static_cast<uint8_t>(group >> bits));
        }
    }
    return bytes;
}

void XmlAnswer(httplib::Response& response, const std::string& body) {
    response.set_content(body, "text/xml; charset=UTF-8");
}

// A full answer whose BPM is not a number and whose SYNPOS is empty, for checking how the client
// reads bad or absent numbers.
const std::string kTagAnswer = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><remoteapi>"
                               "<TITLE>Titel</TITLE><ARTIST>Künstler</ARTIST><ALBUM>Album</ALBUM>"
                               "<TRACK>3</TRACK><YEAR>2001</YEAR><GENRE>Pop</GENRE><BPM>12x</BPM>"
                               "<SYNPOS/><FGUID>FFFFFFFFFFFFFFFFFFFFFFFFFFFFF1</FGUID>"
                               "<TGUID>TTTTTTTTTTTTTTTTTTTTTTTTTTTTT2</TGUID><RATING>4</RATING>"
                               "</remoteapi>";

// What the scripted service does for a call (1 = first call of that script).
using TScript = std::function<void(int call, const httplib::Request&, httplib::Response&)>;

// Every route of the fixture server goes through Run, so one script answers state, cache-list, tag
// and file requests alike. Its call count starts over with each Script.
class WebAPITest : public ::testing::Test {
protected:
    void SetUp() override {
        // The settings are static and shared by all TWebAPI objects, so each test starts and ends
        // from the defaults; SetBaseURL then points every client at this server.
        TWebAPI::ResetSettings();
        for (const std::string& path : {kStatePath, kCacheInfPath})
            server.Get(path,
                       [this](const auto& request, auto& response) { Run(request, response); });
        server.Post(kTagPath,
                    [this](const auto& request, auto& response) { Run(request, response); });
        // The file route is a regular expression that catches any path under /files/.
        server.Get(R"(/files/.*)",
                   [this](const auto& request, auto& response) { Run(request, response); });
        server.Start();
        ASSERT_TRUE(TWebAPI::SetBaseURL(server.Url("/api/v2/")));
    }
    void TearDown() override {
        // The server stops first, so a handler that a script still holds in Stall returns at once
        // instead of delaying TearDown.
        server.Stop();
        TWebAPI::ResetSettings();
    }

    void Script(TScript next) {
        std::lock_guard guard(lock);
        script = std::move(next);
        // Resetting the count lets each scripted case see its own first request as call 1.
        calls = 0;
    }
    void Answer(const std::string& body) {
        Script([body](int, const auto&, auto& response) { XmlAnswer(response, body); });
    }
    // Needs at least one recorded request; it parses the body of the latest one.
    TElements LastRequest() const { return RequestElements(server.Requests().back().body); }

    TTestHttpServer server;

private:
    void Run(const httplib::Request& request, httplib::Response& response) {
        TScript current;
        int call = 0;
        {
            std::lock_guard guard(lock);
            // The script is copied under the lock and run outside it, so a script that stalls does
            // not block Script or other requests.
            current = script;
            call = ++calls;
        }
        // With no script set, every route answers 404.
        if (current)
            current(call, request, response);
        else
            response.status = 404;
    }

    std::mutex lock;
    TScript script;
    int calls = 0;
};

// The title holds non-ASCII letters and XML special characters, so the request checks cover both
// UTF-8 and escaping.
const TWebAPI_Tag kTag = {"Grüße & <Küsse>", "Artist", "Album", 7, 1999, "Rock", 120, 1500};

TElements TagElements(const TWebAPI_Tag& tag) {
    // Non-positive numbers are expected as empty elements, which is what the zero-track,
    // negative-year case checks.
    auto number = [](int32_t value) { return value > 0 ? std::to_string(value) : std::string(); };
    return {{"TITLE", tag.Title},         {"ARTIST", tag.Artist},        {"ALBUM", tag.Album},
            {"TRACK", number(tag.Track)}, {"YEAR", number(tag.Year)},    {"GENRE", tag.Genre},
            {"BPM", number(tag.BPM)},     {"SYNPOS", number(tag.SynPos)}};
}

TElements Concat(TElements head, const TElements& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

} // namespace

TEST_F(WebAPITest, RequestDocumentsElementByElement) {
    Answer(kTagAnswer);
    const std::string fguid = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
    const std::string tguid = "0123ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    TWebAPI_Tag zeroTag = kTag;
    zeroTag.Track = 0;
    zeroTag.Year = -5;
    // 300 bytes encode to 400 Base64 characters, more than one 76-character line, so decoding
    // AFPPART also checks that line breaks inside the element survive; i * 7 wraps within uint8_t.
    std::vector<uint8_t> record(300);
    for (size_t i = 0; i < record.size(); ++i)
        record[i] = static_cast<uint8_t>(i * 7);

    struct Case {
        std::string name;
        bool testMode;
        std::function<bool(TWebAPI&)> call;
        TElements expected; // AFPPART is compared decoded
    };
    const std::vector<Case> cases = {
        {"update", false,
         [&](TWebAPI& api) {
             TWebAPI_Update update{fguid, kTag, {}, {}, 0, {}};
             return api.getAFPTag_Update(update, false);
         },
         Concat({{"FUNCTION", "U"}, {"FGUID", fguid}}, TagElements(kTag))},
        {"update highlighted", false,
         [&](TWebAPI& api) {
             TWebAPI_Update update{fguid, kTag, {}, {}, 0, {}};
             return api.getAFPTag_Update(update, true);
         },
         Concat({{"FUNCTION", "U2"}, {"FGUID", fguid}}, TagElements(kTag))},
        {"update without track and year", false,
         [&](TWebAPI& api) {
             TWebAPI_Update update{fguid, zeroTag, {}, {}, 0, {}};
             return api.getAFPTag_Update(update, false);
         },
         Concat({{"FUNCTION", "U"}, {"FGUID", fguid}}, TagElements(zeroTag))},
        {"add", false,
         [&](TWebAPI& api) {
             TWebAPI_Add add{record, kTag, {}, {}, {}};
             return api.getAFPTag_Add(add);
         },
         Concat({{"FUNCTION", "A"}, {"AFPPART", "record"}}, TagElements(kTag))},
        {"rate",
         false,
         [&](TWebAPI& api) { return api.getAFPTag_rate(fguid, tguid); },
         {{"FUNCTION", "R"}, {"FGUID", fguid}, {"TGUID", tguid}}},
        {"degrate",
         false,
         [&](TWebAPI& api) { return api.getAFPTag_degrate(fguid, tguid); },
         {{"FUNCTION", "D"}, {"FGUID", fguid}, {"TGUID", tguid}}},
        // The test mode turns updates into "T" and leaves every other call alone.
        {"update in test mode", true,
         [&](TWebAPI& api) {
             TWebAPI_Update update{fguid, kTag, {}, {}, 0, {}};
             return api.getAFPTag_Update(update, true);
         },
         Concat({{"FUNCTION", "T"}, {"FGUID", fguid}}, TagElements(kTag))},
        {"add in test mode", true,
         [&](TWebAPI& api) {
             TWebAPI_Add add{record, kTag, {}, {}, {}};
             return api.getAFPTag_Add(add);
         },
         Concat({{"FUNCTION", "A"}, {"AFPPART", "record"}}, TagElements(kTag))},
        {"rate in test mode",
         true,
         [&](TWebAPI& api) { return api.getAFPTag_rate(fguid, tguid); },
         {{"FUNCTION", "R"}, {"FGUID", fguid}, {"TGUID", tguid}}},
        {"degrate in test mode",
         true,
         [&](TWebAPI& api) { return api.getAFPTag_degrate(fguid, tguid); },
         {{"FUNCTION", "D"}, {"FGUID", fguid}, {"TGUID", tguid}}},
    };

    // The referer is set once before the loop and must come back unchanged on every request.
    TWebAPI::SetReferer("http://127.0.0.1/#Verocantine0.10 64Bit");
    for (const Case& c : cases) {
        // Test mode is only ever switched on here, never off, which is why all test-mode cases
        // come after the normal ones.
        if (c.testMode)
            TWebAPI::SetTestMode();
        TWebAPI api;
        EXPECT_TRUE(c.call(api)) << c.name << ": " << api.ErrorMessage();
        // Each case makes one call that the server answers at once, so the latest recorded request
        // is this case's.
        const TRecordedRequest request = server.Requests().back();
        EXPECT_EQ(request.method, "POST") << c.name;
        EXPECT_EQ(request.path, kTagPath) << c.name;
        // The content type must be exactly text/xml, with no charset parameter.
        EXPECT_EQ(request.contentType, "text/xml") << c.name;
        EXPECT_EQ(request.referer, "http://127.0.0.1/#Verocantine0.10 64Bit") << c.name;
        TElements elements = RequestElements(request.body);
        for (auto& [name, text] : elements)
            if (name == "AFPPART") {
                EXPECT_EQ(DecodeBase64(text), record) << c.name;
                text = "record";
            }
        EXPECT_EQ(elements, c.expected) << c.name;
    }
}

TEST_F(WebAPITest, TextsTheXmlCannotCarryAreCleanedBeforeSending) {
    Answer(kTagAnswer);
    TWebAPI api;
    TWebAPI_Update update;
    // The control byte must vanish from the FGUID entirely, leaving the letters on either side
    // joined.
    update.FGUID = "F\x01G";
    // The literal is split because a hex escape takes every hex digit that follows, and b is one.
    // The tab must be kept while the two other control bytes are dropped.
    update.Tag.Title = "a\x02"
                       "b\tc\x1F";
    update.Tag.Artist = "M\xFCller"; // Latin-1, not UTF-8
    ASSERT_TRUE(api.getAFPTag_Update(update, false));
    const TElements elements = LastRequest(); // parses strictly: no control characters left
    // Index 0 is FUNCTION, so FGUID, TITLE and ARTIST sit at indexes 1 to 3; the Latin-1 artist
    // must arrive converted to UTF-8.
    EXPECT_EQ(elements[1], (std::pair<std::string, std::string>{"FGUID", "FG"}));
    EXPECT_EQ(elements[2], (std::pair<std::string, std::string>{"TITLE", "ab\tc"}));
    EXPECT_EQ(elements[3], (std::pair<std::string, std::string>{"ARTIST", "Müller"}));
}

TEST_F(WebAPITest, TagAnswersAreRead) {
    Answer(kTagAnswer);
    TWebAPI api;
    // Every field starts with a stale value, so the test sees which ones the answer overwrites.
    TWebAPI_Update update{"FGUID-SENT", kTag, "old", "old", 9, {}};
    ASSERT_TRUE(api.getAFPTag_Update(update, false));
    EXPECT_EQ(update.Tag.Title, "Titel");
    EXPECT_EQ(update.Tag.Artist, "Künstler");
    EXPECT_EQ(update.Tag.Album, "Album");
    EXPECT_EQ(update.Tag.Track, 3);
    EXPECT_EQ(update.Tag.Year, 2001);
    EXPECT_EQ(update.Tag.Genre, "Pop");
    EXPECT_EQ(update.Tag.BPM, 0);    // "12x" is not a number
    EXPECT_EQ(update.Tag.SynPos, 0); // empty
    EXPECT_EQ(update.retFGUID, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFF1");
    EXPECT_EQ(update.retTGUID, "TTTTTTTTTTTTTTTTTTTTTTTTTTTTT2");
    EXPECT_EQ(update.retRating, 4);

    TWebAPI_Add add{{1, 2, 3}, kTag, "old", "old", {}};
    ASSERT_TRUE(api.getAFPTag_Add(add));
    EXPECT_EQ(add.Tag.Artist, "Künstler");
    EXPECT_EQ(add.retFGUID, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFF1");
    EXPECT_EQ(add.retTGUID, "TTTTTTTTTTTTTTTTTTTTTTTTTTTTT2");

    // No RATING reads as 0; missing texts read as empty.
    Answer("<remoteapi><TITLE> x </TITLE><TRACK> 5 </TRACK></remoteapi>");
    // This answer has no XML declaration and only two elements. The update object still holds the
    // values read above, so every field absent here must be overwritten rather than kept.
    ASSERT_TRUE(api.getAFPTag_Update(update, false));
    EXPECT_EQ(update.retRating, 0);
    // The title keeps its blanks, yet the track reads as 5 despite the blanks around it, so
    // numbers are read tolerantly while texts are taken as they are.
    EXPECT_EQ(update.Tag.Title, " x ");
    EXPECT_EQ(update.Tag.Track, 5);
    EXPECT_EQ(update.Tag.Artist, "");
    EXPECT_EQ(update.retFGUID, "");
}

TEST_F(WebAPITest, UpdateAndAddRetryOnlyWhenNoAnswerArrived) {
    enum class TFirst { TimeOut, Status500, NotXml, OtherRoot };
    struct Case {
        std::string name;
        bool add;
        TFirst first;
        bool secondTimesOutToo;
        bool result;
        int requests;
    };
    const std::vector<Case> cases = {
        {"update: time-out, then answer", false, TFirst::TimeOut, false, true, 2},
        {"update: two time-outs", false, TFirst::TimeOut, true, false, 2},
        {"update: 500", false, TFirst::Status500, false, false, 1},
        {"update: 200 that is not XML", false, TFirst::NotXml, false, false, 1},
        {"update: 200 with another root", false, TFirst::OtherRoot, false, false, 1},
        {"add: time-out, then answer", true, TFirst::TimeOut, false, true, 2},
        {"add: 500", true, TFirst::Status500, false, false, 1},
    };
    for (const Case& c : cases) {
        const int before = server.Count(kTagPath);
        // With secondTimesOutToo every call misbehaves, otherwise only the first; any call that
        // does not misbehave gets the normal answer.
        Script([&](int call, const auto&, auto& response) {
            if (call == 1 || c.secondTimesOutToo) {
                switch (c.first) {
                case TFirst::TimeOut:
                    // The stall outlasts the 500 ms receive limit set below, so the client gives
                    // up first; the handler itself stays held until its time runs out or the
                    // server stops.
                    server.Stall(60s);
                    break;
                case TFirst::Status500:
                    response.status = 500;
                    response.set_content("<remoteapi/>", "text/xml");
                    return;
                case TFirst::NotXml:
                    response.set_content(R"({"TITLE": "x"})", "application/json");
                    return;
                case TFirst::OtherRoot:
                    XmlAnswer(response, "<error>nope</error>");
                    return;
                }
            }
            XmlAnswer(response, kTagAnswer);
        });
        TWebAPI api;
        TWebRequestTimeouts timeouts;
        // 500 ms keeps each time-out case short: the two-time-out case takes about a second.
        timeouts.receive = 500;
        api.SetTimeouts(timeouts);
        bool result = false;
        if (c.add) {
            TWebAPI_Add add{{1, 2, 3}, kTag, {}, {}, {}};
            result = api.getAFPTag_Add(add);
        } else {
            TWebAPI_Update update{"F", kTag, {}, {}, 0, {}};
            result = api.getAFPTag_Update(update, false);
        }
        EXPECT_EQ(result, c.result) << c.name;
        // The count is taken relative to before, since the server's record spans all cases of this
        // test.
        EXPECT_EQ(server.Count(kTagPath) - before, c.requests) << c.name;
        // Only a case that fails through time-outs is expected to report the curl time-out code;
        // the others fail on the answer itself.
        if (!c.result && c.first == TFirst::TimeOut) {
            EXPECT_EQ(api.ErrorNumber(), CURLE_OPERATION_TIMEDOUT) << c.name;
        }
    }
}

// An abort must end the call without the repeat that a time-out gets, so the server sees exactly
// one request.
TEST_F(WebAPITest, AbortedUpdateIsNotSentAgain) {
    Script([&](int, const auto&, auto& response) {
        server.Stall(60s);
        XmlAnswer(response, kTagAnswer);
    });
    TWebAPI api;
    std::thread aborter([&] {
        // The aborter waits up to about 30 s for the request to reach the server, so the abort
        // hits a transfer in progress and not one not yet started.
        for (int i = 0; i < 3000 && server.Count(kTagPath) == 0; ++i)
            std::this_thread::sleep_for(10ms);
        api.AbortRequest();
    });
    TWebAPI_Update update{"F", kTag, {}, {}, 0, {}};
    EXPECT_FALSE(api.getAFPTag_Update(update, false));
    aborter.join();
    EXPECT_TRUE(api.Aborted());
    EXPECT_EQ(server.Count(kTagPath), 1);
}

TEST_F(WebAPITest, StateAnswers) {
    struct Case {
        std::string name;
        int status;
        std::string type;
        std::string body;
        bool result;
        bool online;
        std::string de;
        std::string en;
        std::string minvers;
    };
    // The escaped \n in message_de must come back as CRLF, and the root matches in any case.
    // online counts only when its trimmed text is 1, and a text/html type fails even with an XML
    // body. On failure, online reads false and the texts empty.
    const std::vector<Case> cases = {
        {"offline with message", 200, "text/xml",
         "<apistate><online>0</online><message_de>Wartung\\nheute</message_de>"
         "<message_en>Maintenance</message_en><client_minvers>1.05</client_minvers></apistate>",
         true, false, "Wartung\r\nheute", "Maintenance", "1.05"},
        {"online", 200, "application/xml", "<apistate><online> 1 </online></apistate>", true, true,
         "", "", ""},
        {"root in other case", 200, "text/xml", "<APIState><online>1</online></APIState>", true,
         true, "", "", ""},
        {"online is not 1", 200, "text/xml", "<apistate><online>2</online></apistate>", true, false,
         "", "", ""},
        {"other root", 200, "text/xml", "<remoteapi><online>1</online></remoteapi>", false, false,
         "", "", ""},
        {"not XML", 200, "text/html", "<apistate><online>1</online></apistate>", false, false, "",
         "", ""},
        {"status 503", 503, "text/xml", "<apistate><online>1</online></apistate>", false, false, "",
         "", ""},
    };
    for (const Case& c : cases) {
        Script([&](int, const auto&, auto& response) {
            response.status = c.status;
            response.set_content(c.body, c.type);
        });
        TWebAPI api;
        bool online = true;
        // The outputs start with values no answer gives, so each case proves they are written, on
        // failure too.
        std::string de = "x", en = "x", minvers = "x";
        EXPECT_EQ(api.getState(online, de, en, minvers), c.result) << c.name;
        EXPECT_EQ(online, c.online) << c.name;
        EXPECT_EQ(de, c.de) << c.name;
        EXPECT_EQ(en, c.en) << c.name;
        EXPECT_EQ(minvers, c.minvers) << c.name;
    }
    // The state is fetched with GET, unlike the tag calls, which POST.
    EXPECT_EQ(server.Requests().back().method, "GET");
}

TEST_F(WebAPITest, CacheListAnswers) {
    struct Case {
        std::string name;
        std::string body;
        bool result;
        TWebAPI_CacheFiles files;
    };
    // Names are trimmed, element names match in any case, a missing size gives an empty value, and
    // unknown elements are skipped. A name with .., a backslash, a file that does not look like a
    // cache file, or no name at all rejects the whole list.
    const std::vector<Case> cases = {
        {"three files and another element",
         "<afpcache><afpcachefile size=\"1000\">http://h/api/v2/afp00001.afpbin</afpcachefile>"
         "<other>x</other><AFPCacheFile size=\"20\">\n  http://h/api/v2/afp00002.afpbin\n"
         "</AFPCacheFile><afpcachefile>http://h/api/v2/afp00003.afpbin</afpcachefile></afpcache>",
         true,
         {{"http://h/api/v2/afp00001.afpbin", "1000"},
          {"http://h/api/v2/afp00002.afpbin", "20"},
          {"http://h/api/v2/afp00003.afpbin", ""}}},
        {"empty list", "<AFPCACHE/>", true, {}},
        {"other root", "<apistate/>", false, {}},
        {"path in the name",
         "<afpcache><afpcachefile size=\"1\">http://h/../afp1.afpbin</afpcachefile></afpcache>",
         false,
         {}},
        {"not a cache file",
         "<afpcache><afpcachefile size=\"1\">http://h/passwd</afpcachefile></afpcache>",
         false,
         {}},
        {"backslash",
         "<afpcache><afpcachefile size=\"1\">http://h/a\\afp1.afpbin</afpcachefile></afpcache>",
         false,
         {}},
        {"empty name", "<afpcache><afpcachefile size=\"1\"/></afpcache>", false, {}},
    };
    for (const Case& c : cases) {
        Answer(c.body);
        TWebAPI api;
        // The stale entry shows that the list is cleared, also when the answer is rejected.
        TWebAPI_CacheFiles files = {{"stale", "1"}};
        EXPECT_EQ(api.getCacheInf(files), c.result) << c.name;
        ASSERT_EQ(files.size(), c.files.size()) << c.name;
        for (size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(files[i].name, c.files[i].name) << c.name;
            EXPECT_EQ(files[i].value, c.files[i].value) << c.name;
        }
    }
}

TEST_F(WebAPITest, CacheListWithDemandFiles) {
    // A reader that knows no demand files gets exactly the files in creation order; one that does
    // gets them as a list of their own, in their order; a bad name in either spoils the whole list.
    const std::string list =
        "<afpcache><afpcachefile size=\"900\" titles=\"3\">http://h/afp00001.afpbin</afpcachefile>"
        "<afpdemandfile size=\"300\" titles=\"1\">http://h/afpd-00000000000000b2.afpbin"
        "</afpdemandfile><afpdemandfile size=\"600\" titles=\"x\">"
        "http://h/afpd-00000000000000a1.afpbin</afpdemandfile></afpcache>";
    Answer(list);
    TWebAPI api;
    // Only demand starts stale; files starts empty and is refilled by each call.
    TWebAPI_CacheFiles files, demand = {{"stale", "1"}};
    ASSERT_TRUE(api.getCacheInf(files));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].titles, 3);
    // The same answer, read a second time with a demand list, still gives the one cache file in
    // files.
    ASSERT_TRUE(api.getCacheInf(files, &demand));
    ASSERT_EQ(files.size(), 1u);
    ASSERT_EQ(demand.size(), 2u);
    EXPECT_EQ(demand[0].name, "http://h/afpd-00000000000000b2.afpbin");
    EXPECT_EQ(demand[0].value, "300");
    EXPECT_EQ(demand[0].titles, 1);
    EXPECT_EQ(demand[1].titles, -1) << "a count that is no number is not said";

    Answer("<afpcache><afpcachefile size=\"9\">http://h/afp00001.afpbin</afpcachefile>"
           "<afpdemandfile size=\"3\">http://h/../afpd.afpbin</afpdemandfile></afpcache>");
    // The cache file itself is fine here; the bad demand name alone makes the call fail.
    EXPECT_FALSE(api.getCacheInf(files, &demand));
    EXPECT_TRUE(files.empty());
    EXPECT_TRUE(demand.empty());
}

TEST_F(WebAPITest, CacheFileDownload) {
    // 70000 bytes exceed curl's 16 KiB write chunk, so the stream receives the body in several
    // pieces that must be joined in order.
    const std::string content(70000, '\xF0');
    Script([&](int, const httplib::Request& request, httplib::Response& response) {
        if (request.path == "/files/afp00001.afpbin") {
            response.set_content(content, "application/octet-stream");
        } else {
            response.status = 404;
            response.set_content("<html>not here</html>", "text/html");
        }
    });
    TWebAPI api;
    std::ostringstream stream;
    EXPECT_TRUE(api.getCacheFile(server.Url("/files/afp00001.afpbin"), &stream));
    EXPECT_EQ(stream.str(), content);

    std::ostringstream missing;
    EXPECT_FALSE(api.getCacheFile(server.Url("/files/afp00002.afpbin"), &missing));
    // The error message carries the status and the answer body.
    EXPECT_EQ(api.ErrorMessage(), "http responsecode:404 <html>not here</html>");

    // A null stream fails before any request leaves the client, so the server's record does not
    // grow.
    const size_t before = server.Requests().size();
    EXPECT_FALSE(api.getCacheFile(server.Url("/files/afp00001.afpbin"), nullptr));
    EXPECT_EQ(server.Requests().size(), before);
}

TEST_F(WebAPITest, WorkerThreadAbortAndProgress) {
    Script([&](int, const auto&, httplib::Response& response) {
        // A 1 GiB body sent in pieces of at most 64 KiB, one every 20 ms, so the download is still
        // running when the test stops the thread.
        response.set_content_provider(1 << 30, "application/octet-stream",
                                      [&](size_t, size_t length, httplib::DataSink& sink) {
                                          // Stall returns false once the server stops, which ends
                                          // the stream so TearDown need not wait out the transfer.
                                          if (!server.Stall(20ms))
                                              return false;
                                          const std::string piece(std::min<size_t>(length, 65536),
                                                                  'x');
                                          return sink.write(piece.data(), piece.size());
                                      });
    });
    class TDownloadThread : public TWebAPIRequestBaseThread {
    public:
        explicit TDownloadThread(std::string url) : url(std::move(url)) {}
        ~TDownloadThread() override { TerminateAndWait(); }
        std::atomic<int> requests{0};
        std::atomic<bool> result{true};

    protected:
        void Execute() override {
            TWebAPI api;
            // While it lives, the published object ties this api to the thread; the test relies on
            // it for ReceivedBytes to show the download and for Terminate to end it.
            TPublishedWebAPI published(*this, api);
            // Keeps asking until told to stop; each request after Terminate ends at once.
            for (int i = 0; i < 3; ++i) {
                std::ostringstream sink;
                ++requests;
                if (api.getCacheFile(url, &sink))
                    result = true;
                else
                    result = false;
            }
        }

    private:
        std::string url;
    };

    TDownloadThread thread(server.Url("/files/afp00001.afpbin"));
    EXPECT_EQ(thread.ReceivedBytes(), 0);
    thread.Start();
    int64_t seen = 0;
    // Polls for up to about 30 s until bytes arrive, so Terminate is known to hit a running
    // transfer.
    for (int i = 0; i < 3000 && seen == 0; ++i) {
        seen = thread.ReceivedBytes();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_GT(seen, 0);
    const auto stopAt = std::chrono::steady_clock::now();
    thread.Terminate();
    thread.WaitFor();
    // Ending within 5 s shows that Terminate cut the endless download short instead of waiting for
    // it.
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 5s);
    EXPECT_TRUE(thread.Finished());
    EXPECT_FALSE(thread.result.load());
    EXPECT_EQ(thread.requests.load(), 3);
    EXPECT_EQ(server.Count("/files/afp00001.afpbin"), 1); // the later ones never left the client
    EXPECT_EQ(thread.ReceivedBytes(), 0);                 // no longer published
}

TEST(WebAPISettings, ApiInfBaseUrlAndReferer) {
    TWebAPI::ResetSettings();
    // The defaults are a local base URL and the local label.
    EXPECT_EQ(TWebAPI::GetBaseURL(), "http://localhost:8080/api/v2/");
    EXPECT_EQ(TWebAPI::GetAPIInf(), "Lokal");

    struct Case {
        std::string url;
        bool accepted;
        std::string base;
        std::string apiInf;
    };
    // A trailing slash is added, blanks are trimmed, https is labelled as TLS and localhost as
    // local. A rejected URL leaves the previous base in place, which is why each failing case
    // expects the base of the last accepted one.
    const std::vector<Case> cases = {
        {"https://community.example.org/api/v2", true, "https://community.example.org/api/v2/",
         "Remote (TLS)"},
        {"http://127.0.0.1:9000/api/v2/", true, "http://127.0.0.1:9000/api/v2/", "Remote"},
        {"  http://localhost:81/x/v2/ ", true, "http://localhost:81/x/v2/", "Lokal"},
        {"ftp://example.org/api/v2/", false, "http://localhost:81/x/v2/", "Lokal"},
        {"example.org/api/v2/", false, "http://localhost:81/x/v2/", "Lokal"},
        {"http://example.org/api/v2/?a=b", false, "http://localhost:81/x/v2/", "Lokal"},
        {"http:///api/v2/", false, "http://localhost:81/x/v2/", "Lokal"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TWebAPI::SetBaseURL(c.url), c.accepted) << c.url;
        EXPECT_EQ(TWebAPI::GetBaseURL(), c.base) << c.url;
        EXPECT_EQ(TWebAPI::GetAPIInf(), c.apiInf) << c.url;
    }

    ASSERT_TRUE(TWebAPI::SetBaseURL("https://community.example.org:8443/api/v2/"));
    // The home page is the base's scheme, host and port with the path dropped; the referer text
    // appends a hash, a fixed name and the given version to it.
    EXPECT_EQ(TWebAPI::ServiceHomePage(), "https://community.example.org:8443/");
    EXPECT_EQ(TWebAPI::RefererText("1.02 64Bit"),
              "https://community.example.org:8443/#Verocantine1.02 64Bit");
    TWebAPI::SetReferer(TWebAPI::RefererText("1.02 64Bit"));
    EXPECT_EQ(TWebAPI().Referer(), "https://community.example.org:8443/#Verocantine1.02 64Bit");

    // In local mode the base becomes localhost with the port set here, and test mode adds its mark
    // to the label.
    ASSERT_TRUE(TWebAPI::SetLocalPort(9090));
    TWebAPI::SetLocalMode();
    TWebAPI::SetTestMode();
    EXPECT_EQ(TWebAPI::GetBaseURL(), "http://localhost:9090/api/v2/");
    EXPECT_TRUE(TWebAPI::GetTestMode());
    EXPECT_EQ(TWebAPI::GetAPIInf(), "Lokal (Test)");

    TWebAPI_Tag tag = kTag;
    // With these settings getAFPTag_Pepare leaves an emptied tag: texts blank and the numbers
    // summing to zero.
    TWebAPI::getAFPTag_Pepare(tag);
    EXPECT_EQ(tag.Title, "");
    EXPECT_EQ(tag.Genre, "");
    EXPECT_EQ(tag.Track + tag.Year + tag.BPM + tag.SynPos, 0);
    TWebAPI::ResetSettings();
}

TEST(WebAPISettings, ConfigurationFileAndEnvironment) {
    TWebAPI::ResetSettings();
    // The variable is cleared first, so a value from the outer environment cannot leak into the
    // defaults check.
    unsetenv(kWebServiceUrlEnvironment.c_str());
    const TTempDir dir;
    const auto ini = (dir / "Verocantine.ini").string();
    std::string error;

    // No file: defaults stay.
    EXPECT_TRUE(TWebAPI::LoadConfiguration(ini, error)) << error;
    EXPECT_EQ(TWebAPI::GetBaseURL(), kWebServiceDefaultBaseURL);

    // A base URL without a trailing slash gains one; later files write the section and keys in
    // other cases, so both match in any case.
    WriteFileText(ini,
                  "[webservice]\nbaseurl=https://service.example.org/api/v2\nLocalPort=8181\n");
    EXPECT_TRUE(TWebAPI::LoadConfiguration(ini, error)) << error;
    EXPECT_EQ(TWebAPI::GetBaseURL(), "https://service.example.org/api/v2/");

    // The environment overrides the file's base URL, and local mode then takes the file's
    // LocalPort.
    setenv(kWebServiceUrlEnvironment.c_str(), "http://127.0.0.1:7000/api/v2/", 1);
    EXPECT_TRUE(TWebAPI::LoadConfiguration(ini, error)) << error;
    EXPECT_EQ(TWebAPI::GetBaseURL(), "http://127.0.0.1:7000/api/v2/");
    TWebAPI::SetLocalMode();
    EXPECT_EQ(TWebAPI::GetBaseURL(), "http://localhost:8181/api/v2/");

    // Unusable values are named and ignored.
    TWebAPI::ResetSettings();
    setenv(kWebServiceUrlEnvironment.c_str(), "file:///etc/passwd", 1);
    WriteFileText(ini, "[WEBSERVICE]\nBaseURL=gopher://x/\nLocalPort=70000\n");
    EXPECT_FALSE(TWebAPI::LoadConfiguration(ini, error));
    EXPECT_NE(error.find("BaseURL"), std::string::npos);
    EXPECT_NE(error.find("LocalPort"), std::string::npos);
    EXPECT_NE(error.find(kWebServiceUrlEnvironment), std::string::npos);
    // With every source rejected, the default base stays, and the error above names each bad
    // source.
    EXPECT_EQ(TWebAPI::GetBaseURL(), kWebServiceDefaultBaseURL);
    unsetenv(kWebServiceUrlEnvironment.c_str());

    // The receive time-out reaches every TWebAPI made afterwards; nonsense is named and ignored.
    WriteFileText(ini, "[WEBSERVICE]\nReceiveTimeout=1500\n");
    EXPECT_TRUE(TWebAPI::LoadConfiguration(ini, error)) << error;
    EXPECT_EQ(TWebAPI().Timeouts().receive, 1500);
    // Zero is refused and the earlier 1500 kept, so a failed load does not undo good settings from
    // before.
    WriteFileText(ini, "[WEBSERVICE]\nReceiveTimeout=0\n");
    EXPECT_FALSE(TWebAPI::LoadConfiguration(ini, error));
    EXPECT_NE(error.find("ReceiveTimeout"), std::string::npos);
    EXPECT_EQ(TWebAPI().Timeouts().receive, 1500);
    TWebAPI::ResetSettings();
    // ResetSettings brings back the default receive time-out of TWebRequestTimeouts.
    EXPECT_EQ(TWebAPI().Timeouts().receive, TWebRequestTimeouts{}.receive);
}

// Servers that never finish their answer: every request still ends, with a time-out or because
// the body is longer than the cache list said, and nothing beyond the listed size is stored.
TEST(WebAPIMisbehavingServer, EveryTransferEnds) {
    using TBehaviour = TMisbehavingServer::TBehaviour;
    using namespace std::chrono_literals;
    TWebAPI::ResetSettings();
    TWebRequestTimeouts timeouts;
    timeouts.receive = 1000;
    // Default time-outs reach every TWebAPI that ends creates below.
    TWebAPI::SetDefaultTimeouts(timeouts);
    // ends checks that a call fails within 40 s with the given curl error and that ResponseCode
    // stays -1.
    const auto ends = [](const std::function<bool(TWebAPI&)>& call, int32_t expectedError) {
        TWebAPI api;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(call(api));
        EXPECT_LT(std::chrono::steady_clock::now() - started, 40s);
        EXPECT_EQ(api.ErrorNumber(), expectedError) << api.ErrorMessage();
        EXPECT_EQ(api.ResponseCode(), -1);
    };

    {
        // Listed as 591 bytes, announced as such, streamed without end.
        TMisbehavingServer endless(TBehaviour::Endless, "application/octet-stream");
        endless.Start();
        std::ostringstream stored;
        ends(
            [&](TWebAPI& api) {
                // 591 is the listed size handed to getCacheFile; a body that runs past it is cut
                // off with a write error, storing at most 591 bytes.
                return api.getCacheFile(endless.Url("/afp1.afpbin"), &stored, 591);
            },
            CURLE_WRITE_ERROR);
        EXPECT_LE(stored.str().size(), 591u);
    }
    {
        // Ten bytes, then silence: a download has no limit on its whole time, but on silence.
        TMisbehavingServer stall(TBehaviour::Stall, "application/octet-stream");
        stall.Start();
        std::ostringstream stored;
        ends(
            [&](TWebAPI& api) {
                // 1010 allows far more than the ten bytes sent, so the end must come from the
                // receive time-out after the silence, not from the size limit.
                return api.getCacheFile(stall.Url("/afp1.afpbin"), &stored, 1010);
            },
            CURLE_OPERATION_TIMEDOUT);
        EXPECT_EQ(stored.str().size(), 10u);
    }
    {
        // A download that trickles slower than a byte a second never pauses for a whole receive
        // limit, yet moves nothing worth waiting for.
        TWebRequestTimeouts slow = timeouts;
        // With a 2000 ms receive limit and a byte every 1200 ms, no gap reaches the silence limit,
        // so the failure must come from a speed check.
        slow.receive = 2000;
        TWebAPI::SetDefaultTimeouts(slow);
        TMisbehavingServer trickle(TBehaviour::Trickle, "application/octet-stream");
        trickle.trickleStep = 1200ms;
        trickle.Start();
        std::ostringstream stored;
        ends([&](TWebAPI& api) { return api.getCacheFile(trickle.Url("/afp1.afpbin"), &stored); },
             CURLE_OPERATION_TIMEDOUT);
        // Restores the shorter defaults for the next block.
        TWebAPI::SetDefaultTimeouts(timeouts);
    }
    {
        // A state answer that trickles fast enough to pass every silence and speed check is
        // still bounded as a whole.
        TMisbehavingServer trickle(TBehaviour::Trickle);
        // 200 ms steps pass both the silence and the speed checks, leaving only the bound on the
        // whole request.
        trickle.trickleStep = 200ms;
        trickle.Start();
        // The base URL now points at the misbehaving server; the ResetSettings at the end restores
        // it.
        ASSERT_TRUE(TWebAPI::SetBaseURL(trickle.Url("/api/v2/")));
        bool online = true;
        std::string de, en, minimum;
        ends([&](TWebAPI& api) { return api.getState(online, de, en, minimum); },
             CURLE_OPERATION_TIMEDOUT);
        // A failed state call still reports offline.
        EXPECT_FALSE(online);
    }
    TWebAPI::ResetSettings();
}

TEST(Base64, StandardAlphabetPaddingAndLines) {
    const auto encode = [](const std::string& text) {
        return Base64Encode(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    };
    EXPECT_EQ(encode(""), "");
    EXPECT_EQ(encode("f"), "Zg==");
    EXPECT_EQ(encode("fo"), "Zm8=");
    EXPECT_EQ(encode("foo"), "Zm9v");
    EXPECT_EQ(encode("foobar"), "Zm9vYmFy");
    // The input bytes are chosen so the output uses both non-alphanumeric characters of the
    // standard alphabet.
    EXPECT_EQ(encode("\xFB\xFF\xBF"), "+/+/");
    EXPECT_EQ(encode(std::string(57, 'a')).size(), 76u); // exactly one full line, no break
    const std::string twoLines = encode(std::string(58, 'a'));
    // The first line holds 57 bytes, so the 58th byte starts a second line after a CRLF, with
    // padding.
    EXPECT_EQ(twoLines.substr(76), "\r\nYQ==");

    std::vector<uint8_t> bytes(1000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 31 + 7);
    const std::string text = Base64Encode(bytes);
    EXPECT_EQ(DecodeBase64(text), bytes);
    std::istringstream lines(text);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        // getline splits at the LF and leaves the CR on each line; only the last line, with no
        // break after it, has none.
        if (!lines.eof()) {
            EXPECT_EQ(line.size(), 77u); // 76 characters and the CR
            EXPECT_EQ(line.back(), '\r');
        }
    }
    // 1000 bytes give ceil(1000 / 3) * 4 = 1336 characters; at 76 per line that is ceil(1336 / 76)
    // = 18 lines, computed as (1336 + 75) / 76.
    EXPECT_EQ(count, (1336 + 75) / 76);
}

// What the service takes: every encoded text back to its bytes, and nothing that has a second
// spelling or is cut off.
TEST(Base64, StrictDecodingTakesOnlyCanonicalText) {
    std::vector<uint8_t> decoded;
    // The sizes cover empty input, both padding cases, one exact line, one byte past it and a text
    // of many lines, so the strict decoder must accept the encoder's own line breaks.
    for (std::size_t size : {0u, 1u, 2u, 3u, 57u, 58u, 1000u}) {
        std::vector<uint8_t> bytes(size);
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<uint8_t>(i * 37 + 250);
        ASSERT_TRUE(Base64DecodeStrict(Base64Encode(bytes), decoded)) << size;
        EXPECT_EQ(decoded, bytes) << size;
    }
    // The rejected texts cover missing, extra or misplaced padding, data after padding, characters
    // outside the alphabet, a blank, and final characters whose unused bits are not zero.
    for (const char* bad :
         {"Zg=", "Zg", "Zh==", "Zm9=", "Z===", "Zg==Zg==", "Zm9v!", "Zm 9v", "=Zm9"})
        EXPECT_FALSE(Base64DecodeStrict(bad, decoded)) << bad;
}

// The text rule for community tag values: UTF-8 without control characters, of bounded length.
TEST(WireTagText, OnlyValidUtf8WithoutControls) {
    // Accepted are empty text, ordinary UTF-8 up to kWireMaxTagText ASCII characters, emoji, a
    // real replacement character, a no-break space, Hebrew letters and the zero-width joiner.
    // Rejected are every C0 or C1 control including tab and DEL, invalid, truncated or surrogate
    // UTF-8, one character over the limit, and the invisible layout characters.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},
        {"Die \xC3\x84rzte \xE2\x80\x93 Live (1999)", true},
        {"tab\tin", false},
        {std::string(kWireMaxTagText, 'x'), true},
        {std::string(kWireMaxTagText + 1, 'x'), false},
        {"\xF0\x9F\x8E\xB5 \xEF\xBF\xBD", true}, // an emoji; a real U+FFFD
        {"a\x1b[31mb", false},                   // ESC
        {"line\nbreak", false},
        {"cr\r", false},
        {std::string("nul\0in", 6), false},
        {"del\x7F", false},
        {"csi\xC2\x9B", false}, // C1 control U+009B
        {"nbsp\xC2\xA0", true}, // U+00A0 is no control
        {"latin\xFC", false},   // not UTF-8
        {"cut\xE2\x82", false},
        {"\xF0\x90\x80", false}, // truncated four-byte sequence
        {"\xED\xA0\x80", false}, // surrogate
        // Invisible layout controls: a title that reads backwards, a line that seems to end.
        {"evil\xE2\x80\xAEgpj.exe", false}, // U+202E right-to-left override
        {"one\xE2\x80\xA8two", false},      // U+2028 line separator
        {"\xEF\xBB\xBF"
         "bom",
         false},                                    // U+FEFF byte order mark
        {"iso\xE2\x81\xA6late", false},             // U+2066 left-to-right isolate
        {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", true}, // Hebrew letters are welcome
        {"zw\xE2\x80\x8Dj", true},                  // U+200D joins emoji and scripts
    };
    for (const auto& [text, acceptable] : cases)
        EXPECT_EQ(IsAcceptableTagText(text), acceptable) << text;
}
