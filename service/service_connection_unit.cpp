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
#include <sys/sendfile.h>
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

// The whole answer to a request refused before any handler saw it; the connection ends with it.
std::string RefusalAnswer(int status, const std::string& reason) {
    static constexpr std::pair<int, const char*> kPhrases[] = {
        {400, "Bad Request"}, {413, "Payload Too Large"}, {501, "Not Implemented"}};
    const char* phrase = "Bad Request";
    for (const auto& [code, text] : kPhrases)
        if (code == status)
            phrase = text;
    const std::string body = ErrorAnswer(reason);
    return "HTTP/1.1 " + std::to_string(status) + " " + phrase +
           "\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace

// ---- TConnectionStream --------------------------------------------------------------------------

TConnectionStream::TConnectionStream(int socket, std::string client, std::string gathered,
                                     TOverrun cut)
    : fSocket(socket), fClient(std::move(client)), fGathered(std::move(gathered)), fCut(cut) {}

TConnectionStream::~TConnectionStream() {
    if (fFile >= 0)
        ::close(fFile);
}

bool TConnectionStream::is_readable() const {
    return fPosition < fGathered.size();
}

bool TConnectionStream::is_writable() const {
    return !fWriteFailed;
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
    if (fWriteFailed || fFile >= 0)
        return -1;
    std::size_t sent = 0;
    // Once something waits, the rest queues behind it.
    while (fPending.empty() && sent < size) {
        const ssize_t now = ::send(fSocket, ptr + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (now > 0) {
            sent += static_cast<std::size_t>(now);
        } else if (now < 0 && errno == EINTR) {
            continue;
        } else if (now < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            fWriteFailed = true;
            return -1;
        }
    }
    if (fPending.size() + (size - sent) > kMostPendingAnswer) {
        fWriteFailed = true;
        return -1;
    }
    fPending.append(ptr + sent, size - sent);
    return static_cast<ssize_t>(size);
}

bool TConnectionStream::SendFileTail(int descriptor, off_t offset, std::size_t length) {
    if (fWriteFailed || fFile >= 0)
        return false;
    fFile = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (fFile < 0)
        return false;
    fFileOffset = offset;
    fFileLength = length;
    return true;
}

int TConnectionStream::TakeFile(off_t& offset, std::size_t& length) {
    offset = fFileOffset;
    length = fFileLength;
    return std::exchange(fFile, -1);
}

void TConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    Endpoint(fSocket, true, ip, port);
}

void TConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
    Endpoint(fSocket, false, ip, port);
}

// ---- TGuardedServer -----------------------------------------------------------------------------

// A connection between requests, while its request is gathered, or while the rest of an answer
// goes out.
struct TGuardedServer::TConnection {
    TConnection() = default;
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;
    ~TConnection() {
        if (file >= 0)
            ::close(file);
    }

    // Reading: a request is gathered. Writing: the rest of an answer goes out, then `after`.
    // Draining: the sending side is shut; what the client still sends is dropped until it closes
    // or the time is up, so that it reads the answer rather than a reset.
    enum class TPhase { Reading, Writing, Draining };
    enum class TAfter { Next, Close, Linger };
    TPhase phase = TPhase::Reading;
    std::string pending; // Writing: the answer's bytes not sent yet, from pendingSent
    std::size_t pendingSent = 0;
    int file = -1; // Writing: then fileLeft bytes of this file from fileOffset
    off_t fileOffset = 0;
    std::size_t fileLeft = 0;
    TAfter after = TAfter::Next;
    steady_clock::time_point writeUntil; // Writing: without progress by then it ends; Draining: end
    std::size_t drained = 0;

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
        Close(std::move(connection));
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
    using TPhase = TConnection::TPhase;
    using TAfter = TConnection::TAfter;
    std::unordered_map<int, std::unique_ptr<TConnection>> watched;
    const milliseconds readTimeout = Timeout(read_timeout_sec_, read_timeout_usec_);
    const milliseconds writeTimeout = Timeout(write_timeout_sec_, write_timeout_usec_);
    const auto take = [this, &watched](int socket) {
        auto found = watched.find(socket);
        std::unique_ptr<TConnection> connection = std::move(found->second);
        watched.erase(found);
        ::epoll_ctl(fEpoll, EPOLL_CTL_DEL, socket, nullptr);
        return connection;
    };
    const auto handOver = [this, &take](int socket) {
        std::unique_ptr<TConnection> connection = take(socket);
        {
            std::lock_guard lock(fLock);
            fComplete.push_back(std::move(connection));
        }
        fWork.notify_one();
    };
    const auto drop = [this, &take](int socket) { Close(take(socket)); };
    const auto watchFor = [this](TConnection& connection, uint32_t events) {
        epoll_event event{};
        event.events = events;
        event.data.fd = connection.socket;
        ::epoll_ctl(fEpoll, EPOLL_CTL_MOD, connection.socket, &event);
    };
    // Sends what the socket takes; then, with the answer out, what follows it.
    const auto write = [&](int socket, steady_clock::time_point now) {
        TConnection& connection = *watched[socket];
        bool progress = false;
        bool failed = false;
        while (connection.pendingSent < connection.pending.size()) {
            const ssize_t sent = ::send(socket, connection.pending.data() + connection.pendingSent,
                                        connection.pending.size() - connection.pendingSent,
                                        MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) {
                connection.pendingSent += static_cast<std::size_t>(sent);
                progress = true;
                continue;
            }
            failed = sent == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK);
            if (failed || errno != EINTR)
                break;
        }
        while (!failed && connection.pendingSent == connection.pending.size() &&
               connection.fileLeft > 0) {
            const ssize_t sent =
                ::sendfile(socket, connection.file, &connection.fileOffset,
                           std::min<std::size_t>(connection.fileLeft, std::size_t{1} << 20));
            if (sent > 0) {
                connection.fileLeft -= static_cast<std::size_t>(sent);
                progress = true;
                continue;
            }
            // A file that ends early (shortened under the service) cannot keep the promised
            // length: the connection ends.
            failed = sent == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK);
            if (failed || errno != EINTR)
                break;
        }
        if (failed)
            return drop(socket);
        if (connection.pendingSent < connection.pending.size() || connection.fileLeft > 0) {
            if (progress)
                connection.writeUntil = now + writeTimeout;
            return;
        }
        connection.pending.clear();
        connection.pendingSent = 0;
        if (connection.file >= 0)
            ::close(connection.file);
        connection.file = -1;
        switch (connection.after) {
        case TAfter::Close:
            return drop(socket);
        case TAfter::Linger:
            ::shutdown(socket, SHUT_WR);
            connection.phase = TPhase::Draining;
            connection.writeUntil = now + milliseconds(1000);
            return watchFor(connection, EPOLLIN | EPOLLRDHUP);
        case TAfter::Next: {
            // Back through the hand-in, which looks at what was sent after the request.
            std::unique_ptr<TConnection> next = take(socket);
            next->phase = TPhase::Reading;
            return Watch(std::move(next));
        }
        }
    };
    // A request whose framing was refused is answered here, at once: no worker is needed.
    const auto complete = [&](int socket, steady_clock::time_point now) {
        TConnection& connection = *watched[socket];
        if (connection.refusal == 0)
            return handOver(socket);
        connection.pending = RefusalAnswer(connection.refusal, connection.refusalReason);
        connection.pendingSent = 0;
        // One write per line, as the request lines.
        std::fprintf(stderr, "- %s %d %s\n", connection.client.c_str(), connection.refusal,
                     connection.refusalReason.c_str());
        connection.after = TAfter::Linger;
        connection.phase = TPhase::Writing;
        connection.writeUntil = now + writeTimeout;
        watchFor(connection, EPOLLOUT);
        write(socket, now);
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
            epoll_event event{};
            event.data.fd = socket;
            if (connection->phase == TPhase::Writing) {
                connection->writeUntil = now + writeTimeout;
                event.events = EPOLLOUT;
                watched.emplace(socket, std::move(connection));
                ::epoll_ctl(fEpoll, EPOLL_CTL_ADD, socket, &event);
                write(socket, now);
                continue;
            }
            const bool whole = !connection->buffer.empty() && Gathered(*connection);
            if (!connection->buffer.empty() && !connection->started) {
                connection->started = true;
                connection->deadline = now + fLimits.requestTime;
                connection->lastRead = now;
            }
            watched.emplace(socket, std::move(connection));
            event.events = EPOLLIN | EPOLLRDHUP;
            ::epoll_ctl(fEpoll, EPOLL_CTL_ADD, socket, &event);
            if (whole)
                complete(socket, now);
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
            if (connection.phase == TPhase::Writing) {
                write(socket, now);
                continue;
            }
            char chunk[16 * 1024];
            if (connection.phase == TPhase::Draining) {
                // At most 256 KiB: a client that keeps sending is cut off then.
                for (;;) {
                    const ssize_t got = ::recv(socket, chunk, sizeof chunk, MSG_DONTWAIT);
                    if (got < 0 && errno == EINTR)
                        continue;
                    if (got > 0 &&
                        (connection.drained += static_cast<std::size_t>(got)) <= 256 * 1024)
                        continue;
                    if (got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                        drop(socket);
                    break;
                }
                continue;
            }
            bool ended = false;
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
                complete(socket, now);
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
        // in time is cut (answered 408 when its head came, else just closed), an answer the
        // client stopped reading ends.
        if (now >= nextSweep) {
            nextSweep = now + milliseconds(100);
            std::vector<int> late;
            for (const auto& [socket, connection] : watched) {
                const bool expired =
                    connection->phase != TPhase::Reading ? now >= connection->writeUntil
                    : connection->started
                        ? now >= connection->deadline || now >= connection->lastRead + readTimeout
                        : now >= connection->idleUntil;
                if (expired)
                    late.push_back(socket);
            }
            for (const int socket : late) {
                TConnection& connection = *watched[socket];
                if (connection.phase == TPhase::Reading && connection.started &&
                    connection.headEnd > 0 && connection.refusal == 0) {
                    connection.cut = TConnectionStream::TOverrun::Time;
                    handOver(socket);
                } else {
                    drop(socket);
                }
            }
        }
    }
    for (auto& [socket, connection] : watched)
        Close(std::move(connection));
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
    TConnectionStream stream(connection->socket, connection->client, std::move(connection->buffer),
                             connection->cut);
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
    if (stream.WriteFailed())
        return Close(std::move(connection));
    using TAfter = TConnection::TAfter;
    // A file's part handed to the reader ends the library's writing early: the answer goes on.
    connection->file = stream.TakeFile(connection->fileOffset, connection->fileLeft);
    connection->pending = stream.TakePending();
    connection->pendingSent = 0;
    // A request not read to its end, or read beyond it, leaves the connection out of step: it
    // ends, so that nothing after the end the reader saw is taken for a request.
    if (stream.CloseRequested() || stream.Overrun() != TConnectionStream::TOverrun::None ||
        stream.Failed() || connection->cut != TConnectionStream::TOverrun::None ||
        stream.Position() != connection->requestEnd)
        connection->after = TAfter::Linger;
    else if ((!answered && connection->file < 0) || connectionClosed || last)
        connection->after = TAfter::Close;
    else
        connection->after = TAfter::Next;
    if (connection->after == TAfter::Next) {
        connection->buffer = stream.TakeRest();
        connection->NextRequest(steady_clock::now() +
                                std::chrono::seconds(keep_alive_timeout_sec_));
    }
    const bool more = !connection->pending.empty() || connection->file >= 0;
    if (!more && connection->after == TAfter::Close)
        return Close(std::move(connection));
    // The rest of the answer, and a lingering close, are the reader's: no worker waits for a
    // client.
    connection->phase = more || connection->after == TAfter::Linger ? TConnection::TPhase::Writing
                                                                    : TConnection::TPhase::Reading;
    Watch(std::move(connection));
}

void TGuardedServer::Close(std::unique_ptr<TConnection> connection) {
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
