#pragma once

// The connections of the service's HTTP server, guarded against clients that hold them: every
// request (head and body) must arrive within a time and a byte budget, and one client address
// holds only a few connections at once. cpp-httplib's own socket loop restarts its read time-out
// with every byte and takes any number of connections per address, so this server runs its own
// loop over its own stream and hands each request to the library's request processing.

#include <httplib.h>

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

// Largest request head (request line and header lines) taken.
inline constexpr std::size_t kMaxRequestHead = 64 * 1024;

struct TConnectionLimits {
    std::chrono::milliseconds requestTime{30000}; // to send one request, head and body
    int perAddress = 16;                          // connections served at once per client address
    std::size_t maxBodyOnWire = 0; // bytes a body may take on the wire, framing of chunks included
};

// The socket of one connection as cpp-httplib reads and writes it: reads are buffered and bounded
// by the deadline and the byte budget of the request being read.
class TConnectionStream final : public httplib::Stream {
public:
    enum class TOverrun { None, Time, Size };

    TConnectionStream(int socket, const TConnectionLimits& limits,
                      std::chrono::milliseconds readTimeout, std::chrono::milliseconds writeTimeout,
                      std::string client);

    // The client the connection counts against: its IPv4 address or its IPv6 /64.
    const std::string& Client() const { return fClient; }

    // A request begins: its head must arrive within the head budget and the whole request by the
    // deadline.
    void BeginRequest(std::chrono::steady_clock::time_point deadline);
    // The head has been parsed: from now on the budget of a body.
    void HeadRead();
    // Why a read of the request failed: its time (the deadline or the read time-out) or its byte
    // budget ran out.
    TOverrun Overrun() const { return fOverrun; }
    // The socket failed while the request was read.
    bool Failed() const { return fFailed; }
    // The request was answered without reading all of it: the connection ends after the answer.
    void CloseAfterAnswer() { fCloseAfterAnswer = true; }
    bool CloseRequested() const { return fCloseAfterAnswer; }
    bool HasBuffered() const { return fStart < fEnd; }

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, std::size_t size) override;
    ssize_t write(const char* ptr, std::size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return fSocket; }

private:
    bool WaitReadable() const;

    int fSocket;
    std::string fClient;
    const TConnectionLimits& fLimits;
    std::chrono::milliseconds fReadTimeout;
    std::chrono::milliseconds fWriteTimeout;
    std::chrono::steady_clock::time_point fDeadline;
    std::size_t fBudget = kMaxRequestHead;
    bool fHeadRead = false;
    mutable TOverrun fOverrun = TOverrun::None;
    bool fFailed = false;
    bool fCloseAfterAnswer = false;
    char fBuffer[16 * 1024];
    std::size_t fStart = 0;
    std::size_t fEnd = 0;
};

class TGuardedServer final : public httplib::Server {
public:
    explicit TGuardedServer(const TConnectionLimits& limits) : fLimits(limits) {}

    // Lets the kernel queue this many connections that wait to be accepted (the library listens
    // with a queue of 5: a burst of clients beyond it waits for their connection attempt to be
    // repeated, a second and more). After binding.
    bool WidenBacklog(int connections) { return ::listen(svr_sock_, connections) == 0; }

    // The stream of the request the calling thread serves (handlers run on that thread); nullptr
    // on any other thread.
    static TConnectionStream* CurrentStream();
    // The ranges of the current request's Range header. The library's own range handling is
    // switched off (it serves overlapping ranges in full, each one again); handlers that serve
    // parts of a file use these.
    static const httplib::Ranges& CurrentRanges();

private:
    bool process_and_close_socket(socket_t socket) override;
    void ServeConnection(int socket, const std::string& client);
    // Waits for the first byte of the next request; false when the client stays silent for the
    // keep-alive time or the server stops.
    bool WaitForRequest(const TConnectionStream& stream, int socket) const;

    TConnectionLimits fLimits;
    std::mutex fLock;
    std::unordered_map<std::string, int> fConnections; // per client address
};

// Ends the sending side of a connection whose client may still be sending: the answer already
// written goes out first, what the client sends within `wait` is read and dropped, so that the
// client is not reset before it reads the answer.
void CloseLingering(int socket, std::chrono::milliseconds wait);
