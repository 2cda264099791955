#include "service_connection_unit.h"

#include "service_framing_unit.h"
#include "service_request_unit.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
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

void SetBlocking(int socket, bool blocking) {
    const int flags = ::fcntl(socket, F_GETFL, 0);
    if (flags >= 0)
        ::fcntl(socket, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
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

TConnectionStream::TConnectionStream(int socket, milliseconds writeTimeout, std::string client,
                                     std::string gathered, TOverrun cut)
    : fSocket(socket), fClient(std::move(client)), fWriteTimeout(writeTimeout),
      fGathered(std::move(gathered)), fCut(cut) {}

bool TConnectionStream::is_readable() const {
    return fPosition < fGathered.size();
}

bool TConnectionStream::is_writable() const {
    return Poll(fSocket, POLLOUT, fWriteTimeout);
}

ssize_t TConnectionStream::read(char* ptr, std::size_t size) {
    if (fPosition >= fGathered.size()) {
        // Beyond what the reader gathered: the request was cut there, or the library reads more
        // than the framing the reader saw.
        fOverrun = fCut;
        if (fCut == TOverrun::None)
            fFailed = true;
        return -1;
    }
    const std::size_t count = std::min(size, fGathered.size() - fPosition);
    std::memcpy(ptr, fGathered.data() + fPosition, count);
    fPosition += count;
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

// A connection between requests or while its request is gathered.
struct TGuardedServer::TConnection {
    int socket = -1;
    std::string client;
    std::string buffer;
    std::size_t served = 0; // requests answered
    // The request being gathered: its first byte has come (then the deadline runs), where its head
    // ends, how its body is framed and how far the chunks are scanned.
    bool started = false;
    steady_clock::time_point idleUntil;
    steady_clock::time_point deadline;
    steady_clock::time_point lastRead;
    std::size_t headEnd = 0;
    bool chunked = false;
    std::size_t requestEnd = 0;   // the offset just past the request, once it is known
    std::size_t scanned = 0;      // chunked: the offset of the next chunk's size line
    bool expectsContinue = false; // the client waits for "100 Continue" before its body
    std::size_t maxBody = 0;      // what this request's body may take on the wire
    TConnectionStream::TOverrun cut = TConnectionStream::TOverrun::None;
    // The framing refused the request: the status and reason it is answered with.
    int refusal = 0;
    std::string refusalReason;

    void NextRequest(steady_clock::time_point idle) {
        started = false;
        idleUntil = idle;
        headEnd = 0;
        chunked = false;
        requestEnd = 0;
        scanned = 0;
        expectsContinue = false;
        cut = TConnectionStream::TOverrun::None;
        refusal = 0;
        refusalReason.clear();
    }
};

TConnectionStream* TGuardedServer::CurrentStream() {
    return tCurrentStream;
}

const httplib::Ranges& TGuardedServer::CurrentRanges() {
    return tCurrentRanges;
}

TGuardedServer::TGuardedServer(const TConnectionLimits& limits) : fLimits(limits) {
    fEpoll = ::epoll_create1(EPOLL_CLOEXEC);
    fWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fEpoll < 0 || fWake < 0)
        throw std::runtime_error("epoll: " + std::string(std::strerror(errno)));
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fWake;
    ::epoll_ctl(fEpoll, EPOLL_CTL_ADD, fWake, &event);
    fReader = std::thread([this] { ReadLoop(); });
    for (int i = 0; i < std::max(1, fLimits.workers); ++i)
        fWorkers.emplace_back([this] { WorkLoop(); });
}

TGuardedServer::~TGuardedServer() {
    StopConnections();
    ::close(fEpoll);
    ::close(fWake);
}

void TGuardedServer::StopConnections() {
    {
        std::lock_guard lock(fLock);
        if (fStopping)
            return;
        fStopping = true;
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t woken = ::write(fWake, &one, sizeof one);
    fWork.notify_all();
    fReader.join();
    for (std::thread& worker : fWorkers)
        worker.join();
}

bool TGuardedServer::process_and_close_socket(socket_t socket) {
    const std::string client = ClientKey(socket);
    bool admitted = false;
    {
        std::lock_guard lock(fLock);
        auto [entry, added] = fConnections.try_emplace(client, 0);
        admitted =
            !fStopping && entry->second < fLimits.perAddress && fOpen < fLimits.mostConnections;
        if (admitted) {
            ++entry->second;
            ++fOpen;
        } else if (added) {
            fConnections.erase(entry);
        }
    }
    if (!admitted) {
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
        ::shutdown(socket, SHUT_RDWR);
        ::close(socket);
        return false;
    }
    // The connection goes to the reader; this thread is free at once.
    auto connection = std::make_unique<TConnection>();
    connection->socket = socket;
    connection->client = client;
    connection->NextRequest(steady_clock::now() + std::chrono::seconds(keep_alive_timeout_sec_));
    Watch(std::move(connection));
    return true;
}

void TGuardedServer::Watch(std::unique_ptr<TConnection> connection) {
    {
        std::lock_guard lock(fLock);
        if (!fStopping) {
            fHandedIn.push_back(std::move(connection));
        }
    }
    if (connection) { // the server stops
        Close(std::move(connection), false);
        return;
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t woken = ::write(fWake, &one, sizeof one);
}

std::size_t TGuardedServer::BodyLimit(std::string_view head) const {
    // The request line: METHOD SP TARGET SP VERSION; the path is the target up to a query.
    const std::size_t lineEnd = head.find("\r\n");
    std::string_view line = head.substr(0, lineEnd);
    const std::size_t first = line.find(' ');
    if (first != std::string_view::npos) {
        std::string_view target = line.substr(first + 1);
        target = target.substr(0, target.find(' '));
        const std::string_view path = target.substr(0, target.find('?'));
        for (const auto& [larger, bytes] : fLimits.largerBodiesOnWire)
            if (path == larger)
                return std::max(bytes, fLimits.maxBodyOnWire);
    }
    return fLimits.maxBodyOnWire;
}

bool TGuardedServer::Gathered(TConnection& connection) const {
    using TOverrun = TConnectionStream::TOverrun;
    const std::string& buffer = connection.buffer;
    if (connection.headEnd == 0) {
        const std::size_t end = buffer.find("\r\n\r\n");
        if (end == std::string::npos || end + 4 > kMaxRequestHead) {
            if (buffer.size() <= kMaxRequestHead)
                return false;
            connection.cut = TOverrun::Size;
            return true;
        }
        connection.headEnd = end + 4;
        connection.maxBody = BodyLimit(std::string_view(buffer.data(), end));
        const TRequestFraming framing =
            ReadRequestFraming(std::string_view(buffer.data(), end), connection.maxBody);
        if (framing.status != 0) {
            connection.refusal = framing.status;
            connection.refusalReason = framing.reason;
            return true;
        }
        connection.expectsContinue = framing.expectsContinue;
        connection.chunked = framing.body == TRequestFraming::TBody::Chunked;
        connection.requestEnd = connection.headEnd + framing.length;
        connection.scanned = connection.headEnd;
    }
    const std::size_t body = buffer.size() - connection.headEnd;
    if (!connection.chunked)
        return buffer.size() >= connection.requestEnd;
    const TChunkScan scan = ScanChunks(buffer, connection.scanned, connection.maxBody);
    if (scan.state == TChunkScan::TState::Broken) {
        connection.refusal = 400;
        connection.refusalReason = "malformed chunk";
        return true;
    }
    if (scan.state == TChunkScan::TState::Whole) {
        connection.requestEnd = scan.end;
        return true;
    }
    if (body > connection.maxBody) {
        connection.cut = TOverrun::Size;
        return true;
    }
    return false;
}

void TGuardedServer::ReadLoop() {
    std::unordered_map<int, std::unique_ptr<TConnection>> watched;
    const milliseconds readTimeout = Timeout(read_timeout_sec_, read_timeout_usec_);
    const auto handOver = [this, &watched](int socket) {
        auto found = watched.find(socket);
        std::unique_ptr<TConnection> connection = std::move(found->second);
        watched.erase(found);
        ::epoll_ctl(fEpoll, EPOLL_CTL_DEL, socket, nullptr);
        {
            std::lock_guard lock(fLock);
            fComplete.push_back(std::move(connection));
        }
        fWork.notify_one();
    };
    const auto drop = [this, &watched](int socket) {
        auto found = watched.find(socket);
        std::unique_ptr<TConnection> connection = std::move(found->second);
        watched.erase(found);
        ::epoll_ctl(fEpoll, EPOLL_CTL_DEL, socket, nullptr);
        Close(std::move(connection), false);
    };
    std::vector<epoll_event> events(256);
    auto nextSweep = steady_clock::now();
    for (;;) {
        const int ready = ::epoll_wait(fEpoll, events.data(), static_cast<int>(events.size()), 100);
        std::vector<std::unique_ptr<TConnection>> handedIn;
        {
            std::lock_guard lock(fLock);
            if (fStopping)
                break;
            handedIn.swap(fHandedIn);
        }
        const auto now = steady_clock::now();
        for (auto& connection : handedIn) {
            const int socket = connection->socket;
            SetBlocking(socket, false);
            const bool whole = !connection->buffer.empty() && Gathered(*connection);
            if (!connection->buffer.empty() && !connection->started) {
                connection->started = true;
                connection->deadline = now + fLimits.requestTime;
                connection->lastRead = now;
            }
            watched.emplace(socket, std::move(connection));
            epoll_event event{};
            event.events = EPOLLIN | EPOLLRDHUP;
            event.data.fd = socket;
            ::epoll_ctl(fEpoll, EPOLL_CTL_ADD, socket, &event);
            if (whole)
                handOver(socket);
        }
        for (int i = 0; i < ready; ++i) {
            const int socket = events[static_cast<std::size_t>(i)].data.fd;
            if (socket == fWake) {
                uint64_t count = 0;
                [[maybe_unused]] const ssize_t read = ::read(fWake, &count, sizeof count);
                continue;
            }
            const auto found = watched.find(socket);
            if (found == watched.end())
                continue;
            TConnection& connection = *found->second;
            bool ended = false;
            char chunk[16 * 1024];
            // No more than a request may hold, so that a flood stays in the socket's buffers.
            const std::size_t most =
                kMaxRequestHead +
                (connection.headEnd == 0 ? fLimits.maxBodyOnWire : connection.maxBody) +
                sizeof chunk;
            while (connection.buffer.size() < most) {
                const ssize_t got = ::recv(socket, chunk, sizeof chunk, 0);
                if (got > 0) {
                    connection.buffer.append(chunk, static_cast<std::size_t>(got));
                    continue;
                }
                if (got < 0 && errno == EINTR)
                    continue;
                ended = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
                break;
            }
            if (!connection.buffer.empty() && !connection.started) {
                connection.started = true;
                connection.deadline = now + fLimits.requestTime;
            }
            connection.lastRead = now;
            if (!connection.buffer.empty() && Gathered(connection)) {
                handOver(socket);
            } else if (ended) {
                drop(socket);
            } else if (connection.expectsContinue &&
                       connection.headEnd == connection.buffer.size()) {
                // Its body comes only once it is asked for (the worker would ask too late). A
                // second "100 Continue" from the library later is allowed and ignored.
                static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
                [[maybe_unused]] const ssize_t sent =
                    ::send(socket, kContinue, sizeof kContinue - 1, MSG_NOSIGNAL);
                connection.expectsContinue = false;
            }
        }
        // Deadlines, a few times a second: a silent connection ends, a request that is not whole
        // in time is cut (answered 408 when its head came, else just closed).
        if (now >= nextSweep) {
            nextSweep = now + milliseconds(100);
            std::vector<int> late;
            for (const auto& [socket, connection] : watched) {
                const bool expired =
                    connection->started
                        ? now >= connection->deadline || now >= connection->lastRead + readTimeout
                        : now >= connection->idleUntil;
                if (expired)
                    late.push_back(socket);
            }
            for (const int socket : late) {
                TConnection& connection = *watched[socket];
                if (connection.started && connection.headEnd > 0) {
                    connection.cut = TConnectionStream::TOverrun::Time;
                    handOver(socket);
                } else {
                    drop(socket);
                }
            }
        }
    }
    for (auto& [socket, connection] : watched)
        Close(std::move(connection), false);
    std::lock_guard lock(fLock);
    for (auto& connection : fHandedIn) {
        ::shutdown(connection->socket, SHUT_RDWR);
        ::close(connection->socket);
    }
    fHandedIn.clear();
}

void TGuardedServer::WorkLoop() {
    for (;;) {
        std::unique_ptr<TConnection> connection;
        {
            std::unique_lock lock(fLock);
            fWork.wait(lock, [this] { return fStopping || !fComplete.empty(); });
            if (fComplete.empty())
                return;
            connection = std::move(fComplete.front());
            fComplete.pop_front();
        }
        Answer(std::move(connection));
    }
}

void TGuardedServer::Answer(std::unique_ptr<TConnection> connection) {
    SetBlocking(connection->socket, true);
    if (connection->refusal != 0)
        return Refuse(std::move(connection));
    TConnectionStream stream(connection->socket, Timeout(write_timeout_sec_, write_timeout_usec_),
                             connection->client, std::move(connection->buffer), connection->cut);
    tCurrentStream = &stream;
    tCurrentRanges.clear();
    // Range headers are parsed before the request reaches any handler: taken away here, they are
    // left to the handlers that can serve them sensibly.
    const auto takeRanges = [](httplib::Request& request) {
        tCurrentRanges = std::move(request.ranges);
        request.ranges.clear();
    };
    ++connection->served;
    bool stopping = false;
    {
        std::lock_guard lock(fLock);
        stopping = fStopping;
    }
    const bool last = connection->served >= keep_alive_max_count_ || stopping;
    bool connectionClosed = false;
    const bool answered = process_request(stream, last, connectionClosed, takeRanges);
    tCurrentStream = nullptr;
    tCurrentRanges.clear();
    // A request not read to its end, or read beyond it, leaves the connection out of step: it
    // ends, so that nothing after the end the reader saw is taken for a request.
    if (stream.CloseRequested() || stream.Overrun() != TConnectionStream::TOverrun::None ||
        stream.Failed() || connection->cut != TConnectionStream::TOverrun::None ||
        stream.Position() != connection->requestEnd)
        return Close(std::move(connection), true);
    if (!answered || connectionClosed || last)
        return Close(std::move(connection), false);
    connection->buffer = stream.TakeRest();
    connection->NextRequest(steady_clock::now() + std::chrono::seconds(keep_alive_timeout_sec_));
    Watch(std::move(connection));
}

void TGuardedServer::Refuse(std::unique_ptr<TConnection> connection) {
    static constexpr std::pair<int, const char*> kReasons[] = {
        {400, "Bad Request"}, {413, "Payload Too Large"}, {501, "Not Implemented"}};
    const char* phrase = "Bad Request";
    for (const auto& [status, text] : kReasons)
        if (status == connection->refusal)
            phrase = text;
    const std::string body = ErrorAnswer(connection->refusalReason);
    WriteAll(connection->socket, "HTTP/1.1 " + std::to_string(connection->refusal) + " " + phrase +
                                     "\r\nContent-Type: text/xml; charset=utf-8\r\n"
                                     "Content-Length: " +
                                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                                     body);
    // One write per line, as the request lines.
    std::fprintf(stderr, "- %s %d %s\n", connection->client.c_str(), connection->refusal,
                 connection->refusalReason.c_str());
    Close(std::move(connection), true);
}

void TGuardedServer::Close(std::unique_ptr<TConnection> connection, bool linger) {
    if (linger)
        CloseLingering(connection->socket, std::chrono::seconds(1));
    ::shutdown(connection->socket, SHUT_RDWR);
    ::close(connection->socket);
    std::lock_guard lock(fLock);
    --fOpen;
    if (const auto entry = fConnections.find(connection->client);
        entry != fConnections.end() && --entry->second <= 0)
        fConnections.erase(entry);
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
