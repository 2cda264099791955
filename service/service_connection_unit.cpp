#include "service_connection_unit.h"

#include "service_request_unit.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

thread_local TConnectionStream* tCurrentStream = nullptr;
thread_local httplib::Ranges tCurrentRanges;

int PollMilliseconds(milliseconds wait) {
    return static_cast<int>(std::clamp<milliseconds::rep>(wait.count(), 0, 60 * 60 * 1000));
}

bool Poll(int socket, short events, milliseconds wait) {
    pollfd ready{socket, events, 0};
    int result = 0;
    do
        result = ::poll(&ready, 1, PollMilliseconds(wait));
    while (result < 0 && errno == EINTR);
    return result > 0;
}

milliseconds Timeout(time_t seconds, time_t microseconds) {
    return milliseconds(seconds * 1000 + microseconds / 1000);
}

std::string NumericHost(const sockaddr_storage& address, socklen_t length) {
    char host[NI_MAXHOST] = "";
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host,
                      nullptr, 0, NI_NUMERICHOST) != 0)
        return {};
    return host;
}

void Endpoint(int socket, bool peer, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int result = peer ? ::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length)
                            : ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    ip.clear();
    port = -1;
    if (result != 0)
        return;
    ip = NumericHost(address, length);
    if (address.ss_family == AF_INET)
        port = ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    else if (address.ss_family == AF_INET6)
        port = ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
}

// The client a connection counts against: its IPv4 address, or the /64 network of its IPv6
// address (one household or host gets a whole /64, as one gets one IPv4 address behind NAT).
std::string ClientKey(int socket) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    if (address.ss_family == AF_INET6) {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
            sockaddr_in v4{};
            v4.sin_family = AF_INET;
            std::memcpy(&v4.sin_addr, v6.sin6_addr.s6_addr + 12, 4);
            std::memcpy(&address, &v4, sizeof v4);
            length = sizeof v4;
        } else {
            std::memset(v6.sin6_addr.s6_addr + 8, 0, 8);
            v6.sin6_scope_id = 0;
            return NumericHost(address, length) + "/64";
        }
    }
    return NumericHost(address, length);
}

void WriteAll(int socket, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size() && Poll(socket, POLLOUT, milliseconds(1000))) {
        const ssize_t now = ::send(socket, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (now < 0 && errno == EINTR)
            continue;
        if (now <= 0)
            return;
        sent += static_cast<std::size_t>(now);
    }
}

} // namespace

// ---- TConnectionStream --------------------------------------------------------------------------

TConnectionStream::TConnectionStream(int socket, const TConnectionLimits& limits,
                                     milliseconds readTimeout, milliseconds writeTimeout,
                                     std::string client)
    : fSocket(socket), fClient(std::move(client)), fLimits(limits), fReadTimeout(readTimeout),
      fWriteTimeout(writeTimeout), fDeadline(steady_clock::now() + limits.requestTime) {}

void TConnectionStream::BeginRequest(steady_clock::time_point deadline) {
    fDeadline = deadline;
    fBudget = kMaxRequestHead;
    fHeadRead = false;
    fOverrun = TOverrun::None;
    fFailed = false;
    fCloseAfterAnswer = false;
}

void TConnectionStream::HeadRead() {
    if (fHeadRead)
        return;
    fHeadRead = true;
    fBudget = fLimits.maxBodyOnWire;
}

bool TConnectionStream::WaitReadable() const {
    const auto left = std::chrono::duration_cast<milliseconds>(fDeadline - steady_clock::now());
    if (left.count() <= 0) {
        fOverrun = TOverrun::Time;
        return false;
    }
    if (Poll(fSocket, POLLIN, std::min(left, fReadTimeout)))
        return true;
    // The request's deadline or the read time-out has passed.
    fOverrun = TOverrun::Time;
    return false;
}

bool TConnectionStream::is_readable() const {
    return HasBuffered() || WaitReadable();
}

bool TConnectionStream::is_writable() const {
    return Poll(fSocket, POLLOUT, fWriteTimeout);
}

ssize_t TConnectionStream::read(char* ptr, std::size_t size) {
    if (fBudget == 0) {
        fOverrun = TOverrun::Size;
        return -1;
    }
    if (!HasBuffered()) {
        if (!WaitReadable())
            return -1;
        ssize_t got = 0;
        do
            got = ::recv(fSocket, fBuffer, sizeof fBuffer, 0);
        while (got < 0 && errno == EINTR);
        if (got < 0)
            fFailed = true;
        if (got <= 0)
            return got;
        fStart = 0;
        fEnd = static_cast<std::size_t>(got);
    }
    const std::size_t count = std::min({size, fEnd - fStart, fBudget});
    std::memcpy(ptr, fBuffer + fStart, count);
    fStart += count;
    fBudget -= count;
    return static_cast<ssize_t>(count);
}

ssize_t TConnectionStream::write(const char* ptr, std::size_t size) {
    if (!is_writable())
        return -1;
    ssize_t sent = 0;
    do
        sent = ::send(fSocket, ptr, size, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent;
}

void TConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    Endpoint(fSocket, true, ip, port);
}

void TConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
    Endpoint(fSocket, false, ip, port);
}

// ---- TGuardedServer -----------------------------------------------------------------------------

TConnectionStream* TGuardedServer::CurrentStream() {
    return tCurrentStream;
}

const httplib::Ranges& TGuardedServer::CurrentRanges() {
    return tCurrentRanges;
}

bool TGuardedServer::WaitForRequest(const TConnectionStream& stream, int socket) const {
    if (stream.HasBuffered())
        return true;
    const auto end = steady_clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
    // In short steps, so that a stopping server does not wait for idle clients.
    while (svr_sock_ != INVALID_SOCKET) {
        const auto left = std::chrono::duration_cast<milliseconds>(end - steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd ready{socket, POLLIN, 0};
        const int result = ::poll(&ready, 1, PollMilliseconds(std::min(left, milliseconds(100))));
        if (result > 0)
            return true;
        if (result < 0 && errno != EINTR)
            return false;
    }
    return false;
}

void TGuardedServer::ServeConnection(int socket, const std::string& client) {
    TConnectionStream stream(socket, fLimits, Timeout(read_timeout_sec_, read_timeout_usec_),
                             Timeout(write_timeout_sec_, write_timeout_usec_), client);
    tCurrentStream = &stream;
    // Range headers are parsed before the request reaches any handler: taken away here, they are
    // left to the handlers that can serve them sensibly.
    const auto takeRanges = [](httplib::Request& request) {
        tCurrentRanges = std::move(request.ranges);
        request.ranges.clear();
    };
    for (std::size_t left = keep_alive_max_count_; left > 0; --left) {
        if (!WaitForRequest(stream, socket))
            break;
        stream.BeginRequest(steady_clock::now() + fLimits.requestTime);
        tCurrentRanges.clear();
        bool connectionClosed = false;
        const bool answered = process_request(stream, left == 1, connectionClosed, takeRanges);
        // A request not read to its end leaves the connection out of step: it ends.
        if (stream.CloseRequested() || stream.Overrun() != TConnectionStream::TOverrun::None ||
            stream.Failed()) {
            CloseLingering(socket, std::chrono::seconds(1));
            break;
        }
        if (!answered || connectionClosed)
            break;
    }
    tCurrentStream = nullptr;
    tCurrentRanges.clear();
}

bool TGuardedServer::process_and_close_socket(socket_t socket) {
    const std::string client = ClientKey(socket);
    bool admitted = false;
    {
        std::lock_guard lock(fLock);
        auto [entry, added] = fConnections.try_emplace(client, 0);
        admitted = entry->second < fLimits.perAddress;
        if (admitted)
            ++entry->second;
        else if (added)
            fConnections.erase(entry);
    }
    if (admitted) {
        ServeConnection(socket, client);
        std::lock_guard lock(fLock);
        if (const auto entry = fConnections.find(client);
            entry != fConnections.end() && --entry->second <= 0)
            fConnections.erase(entry);
    } else {
        const std::string body = ErrorAnswer("too many connections from this address");
        WriteAll(socket, "HTTP/1.1 503 Service Unavailable\r\n"
                         "Content-Type: text/xml; charset=utf-8\r\n"
                         "Content-Length: " +
                             std::to_string(body.size()) +
                             "\r\nRetry-After: 5\r\nConnection: close\r\n\r\n" + body);
        // One write per line, as the request lines.
        std::fprintf(stderr, "- %s 503 too many connections\n", client.c_str());
        // No waiting: a client over its limit must not hold a thread. What it has sent already is
        // dropped, so that it reads the answer rather than a reset.
        CloseLingering(socket, milliseconds(0));
    }
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
    return admitted;
}

void CloseLingering(int socket, milliseconds wait) {
    ::shutdown(socket, SHUT_WR);
    // At most 256 KiB: a client that keeps sending is cut off then.
    const auto end = steady_clock::now() + wait;
    std::size_t dropped = 0;
    char sink[16 * 1024];
    while (dropped < 256 * 1024) {
        const auto left = std::chrono::duration_cast<milliseconds>(end - steady_clock::now());
        if (!Poll(socket, POLLIN, std::max(left, milliseconds(0))))
            return;
        const ssize_t got = ::recv(socket, sink, sizeof sink, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        dropped += static_cast<std::size_t>(got);
    }
}
