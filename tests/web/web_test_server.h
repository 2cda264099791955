#pragma once

// A real HTTP (or HTTPS) server on 127.0.0.1 with an ephemeral port, running in a thread, whose
// handlers the tests script to answer well or badly. It records every request it handles.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct TRecordedRequest {
    std::string method;
    std::string path;
    std::string body;
    std::string contentType;
    std::string referer;
    bool hasAuthorization = false;
    bool hasContentType = false;
    bool hasReferer = false;
};

class TTestHttpServer {
public:
    // Plain HTTP.
    TTestHttpServer();
    // HTTPS with the given certificate and key (PEM files).
    TTestHttpServer(const std::filesystem::path& certificate, const std::filesystem::path& key);
    ~TTestHttpServer();
    TTestHttpServer(const TTestHttpServer&) = delete;
    TTestHttpServer& operator=(const TTestHttpServer&) = delete;

    using THandler = std::function<void(const httplib::Request&, httplib::Response&)>;
    // Routes that record each request before the handler answers it.
    void Get(const std::string& path, THandler handler);
    void Post(const std::string& path, THandler handler);

    // Binds 127.0.0.1 on a free port and serves in a thread until Stop or destruction.
    void Start();
    void Stop();

    int Port() const { return port; }
    // "http://127.0.0.1:<port>" (or https) followed by path.
    std::string Url(const std::string& path) const;

    std::vector<TRecordedRequest> Requests() const;
    int Count(const std::string& path) const;

    // Holds a handler for up to `duration`; returns early (false) once the server stops.
    bool Stall(std::chrono::milliseconds duration);
    bool Stopping() const;

private:
    void Record(const httplib::Request& request);

    std::unique_ptr<httplib::Server> server;
    bool secure = false;
    int port = 0;
    std::thread thread;
    mutable std::mutex lock;
    std::condition_variable stopSignal;
    bool stopping = false;
    std::vector<TRecordedRequest> requests;
};

// Writes a self-signed certificate for 127.0.0.1 and its key (openssl command line). False when
// openssl is missing or fails.
bool MakeSelfSignedCertificate(const std::filesystem::path& certificate,
                               const std::filesystem::path& key);
