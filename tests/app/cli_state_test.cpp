// verocantine-cli state against a small scripted service on loopback.
#include "cli_test_support.h"
#include "misbehaving_server.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

namespace {

// Every prefix except "missing" gets this reply. The doubled backslash leaves a literal
// backslash-n in the XML. PrintsTheStateAnswerAsJson expects it back as a CR LF pair in
// message_de, and expects online 0 back as JSON false.
const std::string kStateAnswer =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><apistate><online>0</online>"
    "<message_de>Wartung\\nheute</message_de><message_en>Maintenance</message_en>"
    "<client_minvers>1.05</client_minvers></apistate>";

// Answers getState.php below /ini/, /env/ and /option/ and records which one was asked.
class TStateService {
public:
    // Registers the handler, binds to a free loopback port, then runs the accept loop on its own
    // thread. It polls up to 500 times 10 ms (5 s) for is_running, so that a test's first request
    // does not race the listener. If the server never comes up, the constructor still returns and
    // the test's requests fail.
    TStateService() {
        // The one capture group is the path segment before getState.php. It picks the answer and
        // is recorded, so a test can tell which base URL the command actually used.
        server.Get(R"(/(\w+)/getState.php)",
                   [this](const httplib::Request& request, httplib::Response& response) {
                       {
                           // The handler runs on the server's threads while the test calls Asked
                           // and LastReferer on its own, so both vectors are touched only under
                           // the lock. The scope closes before the response is built.
                           std::lock_guard guard(lock);
                           asked.push_back(request.matches[1]);
                           referers.push_back(request.get_header_value("Referer"));
                       }
                       if (request.matches[1] == "missing") {
                           response.status = 404;
                           response.set_content("<html>no service here</html>", "text/html");
                       } else {
                           response.set_content(kStateAnswer, "text/xml");
                       }
                   });
        // The port is chosen by the system. Home and Base read it, so they are meaningful only
        // after construction.
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        for (int i = 0; i < 500 && !server.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // stop must come before join: listen_after_bind returns only once the server is stopped, so
    // joining first would block for ever.
    ~TStateService() {
        server.stop();
        thread.join();
    }
    std::string Home() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }
    std::string Base(const std::string& prefix) const { return Home() + prefix + "/"; }
    // Returns a copy taken under the lock, so the caller can compare it while the handler thread
    // may still append.
    std::vector<std::string> Asked() {
        std::lock_guard guard(lock);
        return asked;
    }
    // Gives an empty string when no request has arrived yet.
    std::string LastReferer() {
        std::lock_guard guard(lock);
        return referers.empty() ? "" : referers.back();
    }

private:
    httplib::Server server;
    int port = 0;
    std::thread thread;
    std::mutex lock;
    std::vector<std::string> asked;
    std::vector<std::string> referers;
};

// Runs "verocantine-cli state" with its own data directory root and environment.
TCliRun RunStateCli(const TTempDir& dataRoot, const std::string& environmentURL,
                    const std::string& args) {
    // env -u drops any service URL inherited from the test's own environment, so only the one
    // passed here counts. XDG_DATA_HOME points the command at the temporary root, where tests
    // place Verocantine/Verocantine.ini.
    std::string environment =
        "env -u VEROCANTINE_SERVICE_URL XDG_DATA_HOME=" + ShellQuote(dataRoot.path().string());
    // An empty URL leaves the variable unset rather than set to an empty value.
    if (!environmentURL.empty())
        environment += " VEROCANTINE_SERVICE_URL=" + ShellQuote(environmentURL);
    return RunCli("state " + args, environment);
}

// Keeps only standard output and the exit status, for tests that ignore standard error.
int RunState(const TTempDir& dataRoot, const std::string& environmentURL, const std::string& args,
             std::string* output) {
    TCliRun run = RunStateCli(dataRoot, environmentURL, args);
    *output = std::move(run.out);
    return run.status;
}

} // namespace

TEST(CliState, PrintsTheStateAnswerAsJson) {
    TStateService service;
    const TTempDir dataRoot;
    std::string output;
    // The service comes only from the option here: no configuration file and no environment URL
    // exist.
    ASSERT_EQ(RunState(dataRoot, "", "--service " + service.Base("option"), &output), 0);
    const auto json = nlohmann::json::parse(output);
    EXPECT_EQ(json["ok"], true);
    EXPECT_EQ(json["online"], false);
    EXPECT_EQ(json["message_de"], "Wartung\r\nheute");
    EXPECT_EQ(json["message_en"], "Maintenance");
    EXPECT_EQ(json["client_minvers"], "1.05");
    EXPECT_EQ(json["api"], "Remote");
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items())
        keys.push_back(key);
    // Six keys, exactly the ones checked above, so the command prints no further field.
    EXPECT_EQ(keys.size(), 6u);
    // The referer names the service's home page and the program.
    EXPECT_TRUE(service.LastReferer().starts_with(service.Home() + "#Verocantine"))
        << service.LastReferer();
}

// Each of the three runs adds one source: first the configuration file alone, then the environment
// over it, then the option over both. The order "ini", "env", "option" in Asked shows which source
// won each time.
TEST(CliState, BaseUrlFromOptionEnvironmentConfigurationFile) {
    TStateService service;
    const TTempDir dataRoot;
    std::filesystem::create_directories(dataRoot / "Verocantine");
    WriteFileText(dataRoot / "Verocantine" / "Verocantine.ini",
                  "[WEBSERVICE]\nBaseURL=" + service.Base("ini") + "\n");
    std::string output;
    EXPECT_EQ(RunState(dataRoot, "", "", &output), 0);
    EXPECT_EQ(RunState(dataRoot, service.Base("env"), "", &output), 0);
    EXPECT_EQ(
        RunState(dataRoot, service.Base("env"), "--service " + service.Base("option"), &output), 0);
    EXPECT_EQ(service.Asked(), (std::vector<std::string>{"ini", "env", "option"}));
}

TEST(CliState, FailuresAndUsageErrors) {
    TStateService service;
    const TTempDir dataRoot;
    std::string output;
    // The 404 answer still leads to a JSON object on standard output, besides the error line and
    // exit status 1.
    const TCliRun failed = RunStateCli(dataRoot, "", "--service " + service.Base("missing"));
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "verocantine-cli state: " + service.Base("missing") +
                              "getState.php: http responsecode:404 <html>no service here</html>\n");
    const auto json = nlohmann::json::parse(failed.out);
    EXPECT_EQ(json["ok"], false);
    EXPECT_EQ(json["online"], false);
    EXPECT_EQ(json["message_de"], "http responsecode:404 <html>no service here</html>");
    // On failure both message fields carry the same error text.
    EXPECT_EQ(json["message_en"], json["message_de"]);
    EXPECT_EQ(json["client_minvers"], "");

    struct Case {
        std::string environmentURL;
        std::string args;
        std::string error; // first line of the standard error
    };
    // Shared by the three URL cases below, all of which are refused with exit status 2.
    const std::string notUsable = "not an http or https URL without query: ";
    const std::vector<Case> cases = {
        {"", "--bogus", "unexpected argument \"--bogus\""},
        {"", "--service", "--service needs a URL"},
        {"", "--service ftp://127.0.0.1/api/v2/",
         "--service: " + notUsable + "\"ftp://127.0.0.1/api/v2/\""},
        {"", "--service 'http://127.0.0.1/api/v2/?x=1'",
         "--service: " + notUsable + "\"http://127.0.0.1/api/v2/?x=1\""},
        // an unusable configured URL is not replaced silently
        {"file:///etc/passwd", "",
         "VEROCANTINE_SERVICE_URL: " + notUsable + "\"file:///etc/passwd\""},
    };
    // Usage errors exit with 2 and print nothing to standard output, unlike the service failure
    // above.
    for (const Case& c : cases) {
        const TCliRun run = RunStateCli(dataRoot, c.environmentURL, c.args);
        EXPECT_EQ(run.status, 2) << c.args;
        EXPECT_EQ(run.firstErrorLine(), "verocantine-cli state: " + c.error) << c.args;
        EXPECT_EQ(run.out, "") << c.args;
    }
    // Only the 404 run reached the service; every case in the table, the unusable environment URL
    // included, stopped before any request.
    EXPECT_EQ(service.Asked().size(), 1u);
}

// A service that trickles its state answer a byte at a time, fast enough to pass every silence
// check, does not hold the command: the whole answer has the receive time-out of the
// configuration, and the server's bytes reach the terminal escaped.
TEST(CliState, TricklingAnswerEndsAfterTheReceiveTimeout) {
    // Bytes come every 200 ms, while the configuration below allows 1000 ms to receive. The run
    // must end in failure with "Timeout" well before the 40 s bound, which leaves room for a slow
    // machine.
    TMisbehavingServer service(TMisbehavingServer::TBehaviour::Trickle);
    service.trickleStep = std::chrono::milliseconds(200);
    service.Start();
    const TTempDir dataRoot;
    std::filesystem::create_directories(dataRoot / "Verocantine");
    WriteFileText(dataRoot / "Verocantine" / "Verocantine.ini",
                  "[WEBSERVICE]\nReceiveTimeout=1000\n");
    const auto started = std::chrono::steady_clock::now();
    const TCliRun run = RunStateCli(dataRoot, "", "--service " + service.Url("/api/v2/"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(40));
    EXPECT_EQ(run.status, 1) << run.err;
    const auto json = nlohmann::json::parse(run.out);
    EXPECT_EQ(json["ok"], false);
    EXPECT_NE(run.err.find("Timeout"), std::string::npos) << run.err;
}
