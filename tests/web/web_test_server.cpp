/*
 * Wraps a cpp-httplib server, plain or TLS, on 127.0.0.1. Get and Post register handlers that
 * first copy each request into a mutex-guarded list. Start binds a free port and runs the accept
 * loop on its own thread. Stop wakes any handler waiting in Stall before it stops the loop and
 * joins the thread. Requests, Count and Stall all use the same lock, so tests can inspect the
 * record while handlers run.
 */
#include "web_test_server.h"

#include "test_support.h"

#include <stdexcept>

TTestHttpServer::TTestHttpServer() : server(std::make_unique<httplib::Server>()) {}

TTestHttpServer::TTestHttpServer(const std::filesystem::path& certificate,
                                 const std::filesystem::path& key)
    : server(std::make_unique<httplib::SSLServer>(certificate.c_str(), key.c_str())), secure(true) {
    // The TLS server reports an unreadable certificate or key only through is_valid, so the
    // constructor throws rather than leaving a server that would never serve.
    if (!server->is_valid())
        throw std::runtime_error("TLS test server could not load its certificate");
}

TTestHttpServer::~TTestHttpServer() {
    // Stop sets the stopping flag and wakes stalled handlers, so a handler held in Stall returns
    // early instead of keeping the destructor waiting for its whole duration.
    Stop();
}

void TTestHttpServer::Record(const httplib::Request& request) {
    TRecordedRequest recorded;
    recorded.method = request.method;
    recorded.path = request.path;
    recorded.body = request.body;
    // Presence and value are kept apart so a test can tell a missing header from an empty one.
    recorded.hasContentType = request.has_header("Content-Type");
    recorded.contentType = request.get_header_value("Content-Type");
    recorded.hasReferer = request.has_header("Referer");
    recorded.referer = request.get_header_value("Referer");
    recorded.hasAuthorization = request.has_header("Authorization");
    std::lock_guard guard(lock);
    requests.push_back(std::move(recorded));
}

void TTestHttpServer::Get(const std::string& path, THandler handler) {
    server->Get(path,
                [this, handler](const httplib::Request& request, httplib::Response& response) {
                    // Recording comes before the handler, so a request whose handler stalls is
                    // already counted; tests poll Count to learn that a request has arrived.
                    Record(request);
                    handler(request, response);
                });
}

void TTestHttpServer::Post(const std::string& path, THandler handler) {
    server->Post(path,
                 [this, handler](const httplib::Request& request, httplib::Response& response) {
                     Record(request);
                     handler(request, response);
                 });
}

void TTestHttpServer::Start() {
    // Without it every answer on a kept-alive connection waits for the client's delayed ACK.
    server->set_tcp_nodelay(true);
    // Binding to any port yields an ephemeral port on loopback; a value of zero or below means
    // binding failed.
    port = server->bind_to_any_port("127.0.0.1");
    if (port <= 0)
        throw std::runtime_error("test server could not bind 127.0.0.1");
    thread = std::thread([this] { server->listen_after_bind(); });
    // Connections are accepted from the bind on; waiting for the loop keeps Stop well-defined.
    for (int i = 0; i < 500 && !server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void TTestHttpServer::Stop() {
    {
        std::lock_guard guard(lock);
        stopping = true;
    }
    // The flag is set under the lock before notifying, so a Stall that checks its predicate
    // afterwards sees it and does not start waiting.
    stopSignal.notify_all();
    server->stop();
    if (thread.joinable())
        thread.join();
}

std::string TTestHttpServer::Url(const std::string& path) const {
    return std::string(secure ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) + path;
}

std::vector<TRecordedRequest> TTestHttpServer::Requests() const {
    std::lock_guard guard(lock);
    return requests;
}

int TTestHttpServer::Count(const std::string& path) const {
    std::lock_guard guard(lock);
    int count = 0;
    for (const TRecordedRequest& request : requests)
        count += request.path == path ? 1 : 0;
    return count;
}

bool TTestHttpServer::Stall(std::chrono::milliseconds duration) {
    std::unique_lock guard(lock);
    // wait_for with a predicate returns the predicate's value, which is true when stopped;
    // negated, true means the whole duration passed.
    return !stopSignal.wait_for(guard, duration, [this] { return stopping; });
}

bool TTestHttpServer::Stopping() const {
    std::lock_guard guard(lock);
    return stopping;
}

bool MakeSelfSignedCertificate(const std::filesystem::path& certificate,
                               const std::filesystem::path& key) {
    if (!HaveProgram("openssl"))
        return false;
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
        " -addext subjectAltName=IP:127.0.0.1 -keyout " +
        ShellQuote(key.string()) + " -out " + ShellQuote(certificate.string()) + " >/dev/null 2>&1";
    return RunCommand(command) == 0;
}
