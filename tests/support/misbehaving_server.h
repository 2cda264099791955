#pragma once

// A bare HTTP server on 127.0.0.1 that answers every request badly on purpose: a body far longer
// than its Content-Length says, a body that stops after a few bytes, or one that trickles a byte
// at a time. Plain sockets, so that nothing in between smooths the misbehaviour away. Every
// answer stops on its own (bounded bytes and time) and when the server is destroyed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

class TMisbehavingServer {
public:
    enum class TBehaviour {
        Endless, // no Content-Length, bytes without end (up to kEndlessCap)
        Stall,   // headers and stallAfter bytes of a longer body, then silence
        Trickle, // headers, then one byte every trickleStep without end
    };
    static constexpr std::size_t kEndlessCap = 512u * 1024u * 1024u;
    static constexpr std::chrono::seconds kLongest{60};

    explicit TMisbehavingServer(TBehaviour behaviour, std::string contentType = "text/xml")
        : fBehaviour(behaviour), fContentType(std::move(contentType)) {
        fListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fListener < 0)
            throw std::runtime_error("socket");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fListener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(fListener, 8) != 0 ||
            ::getsockname(fListener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("bind");
        fPort = ntohs(address.sin_port);
    }
    ~TMisbehavingServer() {
        fStop.store(true);
        if (fThread.joinable())
            fThread.join();
        ::close(fListener);
    }
    // Serves in a thread from now on; set the fields below before.
    void Start() {
        fThread = std::thread([this] { Serve(); });
    }
    TMisbehavingServer(const TMisbehavingServer&) = delete;
    TMisbehavingServer& operator=(const TMisbehavingServer&) = delete;

    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(fPort) + path;
    }
    // Body bytes sent over all connections.
    std::size_t BytesSent() const { return fSent.load(); }

    std::size_t stallAfter = 10;                // Stall: bytes before the silence
    std::chrono::milliseconds trickleStep{400}; // Trickle: pause between bytes

private:
    bool Wait(int fd, short events, int ms) const {
        pollfd entry{fd, events, 0};
        return ::poll(&entry, 1, ms) > 0;
    }

    bool Send(int fd, const char* data, std::size_t size) {
        while (size > 0 && !fStop.load()) {
            if (!Wait(fd, POLLOUT, 100))
                continue;
            const ssize_t written = ::send(fd, data, size, MSG_NOSIGNAL);
            if (written <= 0)
                return false;
            data += written;
            size -= static_cast<std::size_t>(written);
        }
        return size == 0;
    }

    void Serve() {
        while (!fStop.load()) {
            if (!Wait(fListener, POLLIN, 100))
                continue;
            const int client = ::accept4(fListener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            Answer(client);
            ::close(client);
        }
    }

    void Answer(int client) {
        // The request head; its content does not matter.
        std::string request;
        char buffer[4096];
        const auto started = std::chrono::steady_clock::now();
        const auto timeLeft = [&] {
            return !fStop.load() && std::chrono::steady_clock::now() - started < kLongest;
        };
        while (request.find("\r\n\r\n") == std::string::npos && timeLeft()) {
            if (!Wait(client, POLLIN, 100))
                continue;
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0)
                return;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        // Endless: no length at all, the body ends when the connection does (which it never
        // does by itself); Stall: a length the body never reaches.
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + fContentType + "\r\n";
        if (fBehaviour == TBehaviour::Trickle)
            head += "Transfer-Encoding: chunked\r\n";
        else if (fBehaviour == TBehaviour::Stall)
            head += "Content-Length: " + std::to_string(stallAfter + 1000) + "\r\n";
        head += "Connection: close\r\n\r\n";
        if (!Send(client, head.data(), head.size()))
            return;
        switch (fBehaviour) {
        case TBehaviour::Endless: {
            const std::vector<char> block(65536, 'x');
            for (std::size_t sent = 0; sent < kEndlessCap && timeLeft(); sent += block.size()) {
                if (!Send(client, block.data(), block.size()))
                    return;
                fSent += block.size();
            }
            return;
        }
        case TBehaviour::Stall: {
            const std::string start(stallAfter, '<');
            if (!Send(client, start.data(), start.size()))
                return;
            fSent += start.size();
            while (timeLeft()) {
                // Ends when the client gives up and closes.
                if (Wait(client, POLLIN, 100) && ::recv(client, buffer, sizeof buffer, 0) <= 0)
                    return;
            }
            return;
        }
        case TBehaviour::Trickle:
            while (timeLeft()) {
                if (!Send(client, "1\r\n<\r\n", 6))
                    return;
                ++fSent;
                std::this_thread::sleep_for(trickleStep);
            }
            return;
        }
    }

    TBehaviour fBehaviour;
    std::string fContentType;
    int fListener = -1;
    int fPort = 0;
    std::atomic<bool> fStop{false};
    std::atomic<std::size_t> fSent{0};
    std::thread fThread;
};
