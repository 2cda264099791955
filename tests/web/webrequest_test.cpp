// The HTTP request layer against a real server on loopback that answers well and badly.
#include "WebRequest_Unit.h"
#include "test_support.h"
#include "web_test_server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using TSteady = std::chrono::steady_clock;

// Exercises the HTTP request class against test servers on loopback. Each test registers handlers
// on a TTestHttpServer, starts it, and drives one TWebRequest through several calls, so the checks
// also cover reuse: code, error number, message and status are read after each call and must
// reflect only that call. The Get helper runs one streaming GET and collects the result, body and
// content type. ServeSlowly supplies long or paced bodies, and ClosedPort supplies a port with no
// listener. The server's recorded requests and per-path counts show what actually reached it.
constexpr int64_t kMiB = 1024 * 1024;

// What one request gave back: the call's result, the bytes written to its output stream, and the
// content type it reported.
struct TAnswer {
    bool result = false;
    std::string body;
    std::string type;
};

// Passes an empty content type, false for the POST flag and no request body, so each call is a
// plain GET whose answer is streamed into a string; infinite is passed through unchanged.
TAnswer Get(TWebRequest& request, const std::string& url, bool infinite = false) {
    TAnswer answer;
    std::ostringstream body;
    answer.result =
        request.WebRequest_stream(url, "", false, infinite, nullptr, &body, answer.type);
    answer.body = body.str();
    return answer;
}

// A body of `size` bytes in 64 KiB pieces, one piece per `pause`, until the server stops.
void ServeSlowly(TTestHttpServer& server, httplib::Response& response, size_t size,
                 std::chrono::milliseconds pause) {
    // The provider is called with the next offset and the number of bytes still wanted until size
    // bytes are out; returning false ends the response early.
    response.set_content_provider(
        size, "application/octet-stream",
        [&server, pause](size_t offset, size_t length, httplib::DataSink& sink) {
            // Each piece is at most 64 KiB of one repeated byte, the offset cast to char, so the
            // pieces at offsets 0 and 65536 are both zero bytes; only the length matters to the
            // tests.
            const std::string piece(std::min<size_t>(length, 65536), static_cast<char>(offset));
            // A pause of zero skips the wait; otherwise a false from Stall, which comes when the
            // server stops, ends the transfer instead of writing more.
            if (pause > 0ms && !server.Stall(pause))
                return false;
            return sink.write(piece.data(), piece.size());
        });
}

// A port on which nothing listens: bound once, then released.
int ClosedPort() {
    // Starting a server binds a free port; stopping it releases that port, so a connect to it is
    // refused unless something else takes the port in between.
    TTestHttpServer probe;
    probe.Start();
    const int port = probe.Port();
    probe.Stop();
    return port;
}

} // namespace

// Any status delivers its body through the stream, 200 succeeds while 404 and 500 fail, and for an
// HTTP answer the error number equals the status code, 200 included.
TEST(WebRequest, StatusBodyContentTypeAndErrorTexts) {
    // 1000 x's plus tags make the body longer than 500 bytes, so the 404 case shows the message
    // cutting it.
    const std::string html = "<html><body>" + std::string(1000, 'x') + "</body></html>";
    TTestHttpServer server;
    server.Get("/ok",
               [](const auto&, auto& response) { response.set_content("hello", "text/plain"); });
    server.Get("/missing", [&](const auto&, auto& response) {
        response.status = 404;
        response.set_content(html, "text/html");
    });
    server.Get("/broken", [](const auto&, auto& response) {
        response.status = 500;
        response.set_content("kaputt", "text/plain");
    });
    server.Start();

    struct Case {
        std::string path;
        bool result;
        int32_t code;
        std::string body;
        std::string type;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"/ok", true, 200, "hello", "text/plain", "http responsecode:200 hello"},
        // Every status delivers its body; the error text keeps the first 500 bytes of it.
        {"/missing", false, 404, html, "text/html", "http responsecode:404 " + html.substr(0, 500)},
        {"/broken", false, 500, "kaputt", "text/plain", "http responsecode:500 kaputt"},
    };
    TWebRequest request;
    for (const Case& c : cases) {
        const TAnswer answer = Get(request, server.Url(c.path));
        EXPECT_EQ(answer.result, c.result) << c.path;
        EXPECT_EQ(request.ResponseCode(), c.code) << c.path;
        EXPECT_EQ(request.ErrorNumber(), c.code) << c.path;
        EXPECT_EQ(answer.body, c.body) << c.path;
        EXPECT_EQ(answer.type, c.type) << c.path;
        std::string type;
        request.GetResponseType(type);
        EXPECT_EQ(type, c.type) << c.path;
        EXPECT_EQ(request.ErrorMessage(), c.message) << c.path;
        EXPECT_EQ(request.Status(), StatusFinished) << c.path;
        EXPECT_GE(request.InquiryTime(), 0) << c.path;
    }
}

// A refused connect yields no HTTP status, so the code is -1 and the error number is curl's
// connect failure. It is not counted as aborted, and the finish callback fires exactly once, with
// StatusError, receiving the request itself as sender.
TEST(WebRequest, NoAnswerGivesMinusOneAndTheTransportError) {
    TWebRequest request;
    std::vector<TWebRequestEventsStatus> finished;
    request.SetOnReceiveFinished([&](TWebRequest& sender, TWebRequestEventsStatus status) {
        EXPECT_EQ(&sender, &request);
        finished.push_back(status);
    });
    const TAnswer answer = Get(request, "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/");
    EXPECT_FALSE(answer.result);
    EXPECT_EQ(request.ResponseCode(), -1);
    EXPECT_EQ(request.Status(), StatusError);
    EXPECT_EQ(request.ErrorNumber(), CURLE_COULDNT_CONNECT);
    EXPECT_FALSE(request.ErrorMessage().empty());
    EXPECT_FALSE(request.Aborted());
    EXPECT_EQ(finished, std::vector<TWebRequestEventsStatus>{StatusError});
}

// Every URL here must fail before any HTTP status: other schemes, names without a scheme, the
// empty string, and redirects from http to file or ftp. Each leaves code -1 and an empty body.
TEST(WebRequest, OnlyHttpAndHttpsAreRequestedAlsoAfterRedirects) {
    TTestHttpServer server;
    server.Get("/to-file",
               [](const auto&, auto& response) { response.set_redirect("file:///etc/passwd"); });
    server.Get("/to-ftp",
               [](const auto&, auto& response) { response.set_redirect("ftp://127.0.0.1/x"); });
    server.Start();
    const std::vector<std::string> urls = {"file:///etc/passwd",
                                           "ftp://127.0.0.1/afp1.afpbin",
                                           "gopher://127.0.0.1/",
                                           "dict://127.0.0.1/",
                                           "afp00001.afpbin",
                                           "127.0.0.1/api/v2/getState.php",
                                           "",
                                           server.Url("/to-file"),
                                           server.Url("/to-ftp")};
    TWebRequest request;
    for (const std::string& url : urls) {
        const TAnswer answer = Get(request, url);
        EXPECT_FALSE(answer.result) << url;
        EXPECT_EQ(request.ResponseCode(), -1) << url;
        EXPECT_EQ(request.Status(), StatusError) << url;
        EXPECT_TRUE(answer.body.empty()) << url;
    }
    EXPECT_FALSE(TWebRequest::IsHttpURL("file:///etc/passwd"));
    // The scheme is accepted in any letter case; three slashes in the next URL leave the host
    // empty, which is refused.
    EXPECT_TRUE(TWebRequest::IsHttpURL("HTTPS://example.org/api/v2/"));
    EXPECT_FALSE(TWebRequest::IsHttpURL("http:///etc/passwd"));
}

// Each /hop/N redirects to /hop/N-1 until /hop/0 answers, so /hop/N needs N redirects: 0 to 3
// arrive, while 4 fails with curl's too-many-redirects error and code -1.
TEST(WebRequest, FollowsAtMostThreeRedirects) {
    TTestHttpServer server;
    server.Get(R"(/hop/(\d+))", [&](const httplib::Request& request, httplib::Response& response) {
        const int left = std::stoi(request.matches[1]);
        if (left == 0)
            response.set_content("arrived", "text/plain");
        else
            response.set_redirect(server.Url("/hop/" + std::to_string(left - 1)));
    });
    server.Start();
    TWebRequest request;
    for (int hops = 0; hops <= 4; ++hops) {
        const TAnswer answer = Get(request, server.Url("/hop/" + std::to_string(hops)));
        if (hops <= 3) {
            EXPECT_TRUE(answer.result) << hops;
            EXPECT_EQ(answer.body, "arrived") << hops;
        } else {
            EXPECT_FALSE(answer.result);
            EXPECT_EQ(request.ResponseCode(), -1);
            EXPECT_EQ(request.ErrorNumber(), CURLE_TOO_MANY_REDIRECTS);
        }
    }
}

// Without a CA file the self-signed certificate fails verification. With it as the CA file, https
// works and an http to https redirect is followed, but an https to http redirect fails. SetCAFile
// is called on the class, not on the request, so it is reset to empty at the end.
TEST(WebRequest, VerifiesCertificatesAndNeverRedirectsFromHttpsToHttp) {
    const TTempDir dir;
    const auto certificate = dir / "cert.pem";
    const auto key = dir / "key.pem";
    if (!MakeSelfSignedCertificate(certificate, key))
        GTEST_SKIP() << "openssl cannot make a test certificate";

    TTestHttpServer plain;
    TTestHttpServer secure(certificate, key);
    plain.Get("/plain",
              [](const auto&, auto& response) { response.set_content("plain", "text/plain"); });
    plain.Get("/up",
              [&](const auto&, auto& response) { response.set_redirect(secure.Url("/secure")); });
    secure.Get("/secure",
               [](const auto&, auto& response) { response.set_content("secure", "text/plain"); });
    secure.Get("/down",
               [&](const auto&, auto& response) { response.set_redirect(plain.Url("/plain")); });
    plain.Start();
    secure.Start();

    TWebRequest request;
    // A certificate nobody vouches for is refused.
    TWebRequest::SetCAFile("");
    EXPECT_FALSE(Get(request, secure.Url("/secure")).result);
    EXPECT_EQ(request.ResponseCode(), -1);
    EXPECT_EQ(request.ErrorNumber(), CURLE_PEER_FAILED_VERIFICATION);

    TWebRequest::SetCAFile(certificate.string());
    EXPECT_EQ(Get(request, secure.Url("/secure")).body, "secure");
    EXPECT_EQ(Get(request, plain.Url("/up")).body, "secure"); // http -> https is fine

    const TAnswer down = Get(request, secure.Url("/down"));
    EXPECT_FALSE(down.result);
    EXPECT_EQ(request.ResponseCode(), -1);
    // A count of 0 shows the downgrade was refused before any request reached the plain server,
    // not merely that its answer was discarded.
    EXPECT_EQ(plain.Count("/plain"), 0);
    TWebRequest::SetCAFile("");
}

// HOME points at a temporary directory whose .netrc holds credentials for the test server, and no
// recorded request may carry an Authorization header. The POST body holds a NUL, CR LF and 0xFF,
// and must arrive byte for byte.
TEST(WebRequest, SendsMethodBodyAndHeadersAsConfiguredAndNoCredentials) {
    // A .netrc for the server must not be used.
    const TTempDir home;
    WriteFileText(home / ".netrc", "machine 127.0.0.1 login user password secret\n");
    // The old value is copied at once, since setenv may invalidate the pointer getenv returned.
    const char* oldHome = std::getenv("HOME");
    const std::string keptHome = oldHome != nullptr ? oldHome : "";
    setenv("HOME", home.path().c_str(), 1);

    TTestHttpServer server;
    const auto answer = [](const auto&, auto& response) {
        response.set_content("ok", "text/plain");
    };
    server.Get("/get", answer);
    server.Post("/post", answer);
    server.Start();

    TWebRequest request;
    std::string type;
    const std::vector<uint8_t> body = {'a', 0, 'b', '\r', '\n', 0xFF};
    EXPECT_TRUE(
        request.WebRequest_stream(server.Url("/get"), "", false, false, nullptr, nullptr, type));
    // Set only after the first request, which is checked to carry no referer.
    request.SetRequestReferer("http://example.org/#Verocantine1.00 64Bit");
    EXPECT_TRUE(request.WebRequest_stream(server.Url("/post"), "application/x-test", true, false,
                                          &body, nullptr, type));
    // A POST without a content type or body sends neither.
    EXPECT_TRUE(
        request.WebRequest_stream(server.Url("/post"), "", true, false, nullptr, nullptr, type));

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_FALSE(requests[0].hasReferer);
    EXPECT_FALSE(requests[0].hasContentType);
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].body, std::string(body.begin(), body.end()));
    EXPECT_EQ(requests[1].contentType, "application/x-test");
    EXPECT_EQ(requests[1].referer, "http://example.org/#Verocantine1.00 64Bit");
    EXPECT_EQ(requests[2].method, "POST");
    EXPECT_TRUE(requests[2].body.empty());
    EXPECT_FALSE(requests[2].hasContentType);
    for (const TRecordedRequest& recorded : requests)
        EXPECT_FALSE(recorded.hasAuthorization);

    if (oldHome != nullptr)
        setenv("HOME", keptHome.c_str(), 1);
    else
        unsetenv("HOME");
}

// WebRequest_xml succeeds for every answered request here, yet fills the document only when the
// content type names XML, in any letter case and with parameters, and the body parses. JSON, HTML,
// malformed and empty bodies leave it without the root element.
TEST(WebRequest, XmlAnswersAreParsedOnlyForXmlContentTypes) {
    const std::string document = "<?xml version=\"1.0\"?><apistate><online>1</online></apistate>";
    struct Case {
        std::string path;
        std::string type;
        std::string body;
        bool parsed;
    };
    const std::vector<Case> cases = {
        {"/xml", "text/xml", document, true},
        {"/mixed", "Text/XML; charset=UTF-8", document, true},
        {"/application", "application/xml", document, true},
        {"/json", "application/json", R"({"online": 1})", false},
        {"/html", "text/html", document, false},
        {"/malformed", "text/xml", "<apistate><online>1</apistate>", false},
        {"/empty", "text/xml", "", false},
    };
    TTestHttpServer server;
    for (const Case& c : cases)
        server.Get(c.path,
                   [c](const auto&, auto& response) { response.set_content(c.body, c.type); });
    server.Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
        response.set_content(request.body, "text/xml");
    });
    server.Start();

    TWebRequest request;
    for (const Case& c : cases) {
        pugi::xml_document answer;
        EXPECT_TRUE(request.WebRequest_xml(server.Url(c.path), false, nullptr, answer)) << c.path;
        // The apistate child exists only if the body was parsed; an empty node converts to false.
        EXPECT_EQ(static_cast<bool>(answer.child("apistate")), c.parsed) << c.path;
    }

    // The request document travels as text/xml with the declaration version 1.0, UTF-8.
    pugi::xml_document sent;
    TWebRequest::EmptyXMLDocument(sent);
    // Non-ASCII letters, an ampersand and angle brackets must be escaped on the way out and
    // restored by parsing the echo.
    sent.append_child("remoteapi").append_child("TITLE").text().set("Grüße & <Küsse>");
    pugi::xml_document echoed;
    EXPECT_TRUE(request.WebRequest_xml(server.Url("/echo"), true, &sent, echoed));
    const TRecordedRequest received = server.Requests().back();
    EXPECT_EQ(received.contentType, "text/xml");
    EXPECT_TRUE(received.body.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"))
        << received.body;
    EXPECT_STREQ(echoed.child("remoteapi").child_value("TITLE"), "Grüße & <Küsse>");
}

// One byte over kMaxXMLResponseSize ends the transfer as a write error with code -1, a message
// naming the limit, and an empty document. The body is spaces only, so size alone decides.
TEST(WebRequest, OversizedXmlAnswerEndsTheRequestAsFailed) {
    TTestHttpServer server;
    const size_t size = TWebRequest::kMaxXMLResponseSize + 1;
    server.Get("/huge", [&](const auto&, httplib::Response& response) {
        response.set_content_provider(
            size, "text/xml", [](size_t, size_t length, httplib::DataSink& sink) {
                const std::string piece(std::min<size_t>(length, 65536), ' ');
                return sink.write(piece.data(), piece.size());
            });
    });
    server.Start();
    TWebRequest request;
    pugi::xml_document answer;
    EXPECT_FALSE(request.WebRequest_xml(server.Url("/huge"), false, nullptr, answer));
    EXPECT_EQ(request.ResponseCode(), -1);
    EXPECT_EQ(request.ErrorNumber(), CURLE_WRITE_ERROR);
    EXPECT_NE(request.ErrorMessage().find("larger than"), std::string::npos);
    EXPECT_FALSE(answer.first_child());
}

// A body that streams without end and a handler that stays silent for a minute must both end
// within five seconds of AbortRequest from a second thread, with code -1 and Aborted set.
TEST(WebRequest, AbortFromAnotherThreadIsNoticedAtOnce) {
    TTestHttpServer server;
    // One endpoint sends slowly without end, the other never begins its answer.
    server.Get("/slow", [&](const auto&, auto& response) {
        ServeSlowly(server, response, 1024 * kMiB, 50ms);
    });
    server.Get("/silent", [&](const auto&, auto& response) {
        server.Stall(60s);
        response.set_content("late", "text/plain");
    });
    server.Start();

    for (const std::string path : {"/slow", "/silent"}) {
        TWebRequest request;
        std::atomic<bool> done{false};
        TSteady::time_point abortedAt;
        // The aborter waits until the request is under way, the call has returned, or 30 s pass,
        // then waits 200 ms more, so the abort lands during the transfer rather than before it.
        std::thread aborter([&] {
            // Abort once the request is under way: bytes arrive, or the server holds it.
            const auto deadline = TSteady::now() + 30s;
            // For /silent no bytes ever arrive, so only the server's count for the path shows the
            // request reached it.
            while (!done && TSteady::now() < deadline &&
                   !(request.ReceivedBytes() > 0 || server.Count(path) > 0))
                std::this_thread::sleep_for(10ms);
            std::this_thread::sleep_for(200ms);
            abortedAt = TSteady::now();
            request.AbortRequest();
        });
        const TAnswer answer = Get(request, server.Url(path), true);
        const auto returnedAt = TSteady::now();
        // Setting done ends the aborter's polling, but it still sleeps and calls AbortRequest once
        // on the finished request before join returns.
        done = true;
        aborter.join();
        EXPECT_FALSE(answer.result) << path;
        EXPECT_EQ(request.ResponseCode(), -1) << path;
        EXPECT_TRUE(request.Aborted()) << path;
        // Noticed within about a second; generous for a loaded machine.
        EXPECT_LT(returnedAt - abortedAt, 5s) << path;
    }
}

// A cancel flag that is already set stops the request before any connection: it fails, counts as
// aborted, and the server never sees it. Once the flag is cleared, the same object succeeds, so a
// cancel does not stick.
TEST(WebRequest, CancelFlagStopsRequestsBeforeTheyStart) {
    TTestHttpServer server;
    server.Get("/ok",
               [](const auto&, auto& response) { response.set_content("ok", "text/plain"); });
    server.Start();
    std::atomic<bool> stop{true};
    TWebRequest request;
    request.SetCancelFlag(&stop);
    EXPECT_FALSE(Get(request, server.Url("/ok")).result);
    EXPECT_TRUE(request.Aborted());
    EXPECT_EQ(server.Count("/ok"), 0);
    stop = false;
    EXPECT_TRUE(Get(request, server.Url("/ok")).result);
}

// A 12 MiB body sent without pauses gives exactly two OnReceive events, both flagged as byte
// counts: the first just past 5 MiB and the second more than 5 MiB later. The second lies below 12
// MiB, so no event comes at completion; the finish callback fires once with StatusFinished.
TEST(WebRequest, ReportsProgressEveryFiveMiB) {
    const size_t size = 12 * kMiB;
    TTestHttpServer server;
    server.Get("/cache",
               [&](const auto&, auto& response) { ServeSlowly(server, response, size, 0ms); });
    server.Start();

    TWebRequest request;
    std::vector<std::pair<int64_t, bool>> events;
    std::vector<TWebRequestEventsStatus> finished;
    request.SetOnReceive([&](int64_t received, bool isReceivedBytes) {
        events.emplace_back(received, isReceivedBytes);
    });
    request.SetOnReceiveFinished(
        [&](TWebRequest&, TWebRequestEventsStatus status) { finished.push_back(status); });
    const TAnswer answer = Get(request, server.Url("/cache"), true);
    ASSERT_TRUE(answer.result);
    EXPECT_EQ(answer.body.size(), size);
    EXPECT_EQ(request.ReceivedBytes(), static_cast<int64_t>(size));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_GT(events[0].first, 5 * kMiB);
    EXPECT_LT(events[0].first, 6 * kMiB);
    EXPECT_GT(events[1].first - events[0].first, 5 * kMiB);
    EXPECT_LT(events[1].first, 12 * kMiB);
    EXPECT_TRUE(events[0].second && events[1].second);
    EXPECT_EQ(finished, std::vector<TWebRequestEventsStatus>{StatusFinished});
}

// receive is in milliseconds, 3000 for the 3 s limit, and bounds silence. /silent fails with
// curl's timeout error, not as an abort, while /steady, about 4 s long with 200 ms gaps,
// completes.
TEST(WebRequest, ReceiveLimitBoundsSilenceNotTheWholeTransfer) {
    TTestHttpServer server;
    server.Get("/silent", [&](const auto&, auto& response) {
        server.Stall(60s);
        response.set_content("late", "text/plain");
    });
    // Takes about 4 s in all, longer than the receive limit, but never pauses longer than 200 ms.
    // (The limit is 3 s: curl checks the speed in whole seconds, so a limit of 1 s could end a
    // steady transfer on a loaded machine.)
    server.Get("/steady", [&](const auto&, auto& response) {
        ServeSlowly(server, response, 20 * 65536, 200ms);
    });
    server.Start();

    TWebRequest request;
    TWebRequestTimeouts timeouts;
    timeouts.receive = 3000;
    request.SetTimeouts(timeouts);
    const auto started = TSteady::now();
    EXPECT_FALSE(Get(request, server.Url("/silent")).result);
    // Far above the 3 s limit but below the 60 s stall, so it shows the limit ended the call.
    EXPECT_LT(TSteady::now() - started, 30s);
    EXPECT_EQ(request.ResponseCode(), -1);
    EXPECT_EQ(request.ErrorNumber(), CURLE_OPERATION_TIMEDOUT);
    EXPECT_FALSE(request.Aborted());

    const TAnswer steady = Get(request, server.Url("/steady"));
    EXPECT_TRUE(steady.result) << request.ErrorMessage();
    EXPECT_EQ(steady.body.size(), 20u * 65536u);
}

// A stream with badbit set fails the write, which is reported as curl's write error with code -1,
// not as an HTTP answer.
TEST(WebRequest, FailedWriteOfTheResponseStreamFailsTheRequest) {
    TTestHttpServer server;
    server.Get("/data",
               [](const auto&, auto& response) { response.set_content("data", "text/plain"); });
    server.Start();
    TWebRequest request;
    std::ostringstream broken;
    broken.setstate(std::ios::badbit);
    std::string type;
    EXPECT_FALSE(
        request.WebRequest_stream(server.Url("/data"), "", false, true, nullptr, &broken, type));
    EXPECT_EQ(request.ResponseCode(), -1);
    EXPECT_EQ(request.ErrorNumber(), CURLE_WRITE_ERROR);
}

// ResponseBytesToText keeps valid UTF-8 and converts every other byte on its own into a two-byte
// sequence. An incomplete sequence at the end is dropped only when the caller marks the bytes as
// truncated, and encoded surrogates count as invalid.
TEST(WebRequest, ResponseBytesBecomeValidUtf8Text) {
    struct Case {
        std::string bytes;
        bool truncated;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"plain", false, "plain"},
        {"gr\xC3\xBC\xC3\x9F", false, "gr\xC3\xBC\xC3\x9F"}, // UTF-8 stays
        {"gr\xFC\xDF"
         "e",
         false,
         "gr\xC3\xBC\xC3\x9F"
         "e"},                                               // Latin-1 bytes are converted
        {"M\xFCll\xE4", false, "M\xC3\xBCll\xC3\xA4"},       // also at the end
        {"cut \xE2\x82", true, "cut "},                      // cut off by truncation: dropped
        {"cut \xE2\x82", false, "cut \xC3\xA2\xC2\x82"},     // a broken end: converted
        {"\xED\xA0\x80", false, "\xC3\xAD\xC2\xA0\xC2\x80"}, // no surrogates
    };
    for (const Case& c : cases)
        EXPECT_EQ(TWebRequest::ResponseBytesToText(
                      std::span(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()),
                      c.truncated),
                  c.text)
            << c.bytes;
}
