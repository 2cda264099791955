#pragma once

// The connections of the service's HTTP server, guarded against clients that hold them. A client
// that sends its request slowly (a header line now and then, a body a byte at a time) must cost a
// buffer, not a thread: one reader thread waits on every connection at once (epoll) and gathers
// each request, head and body, within a time and a byte budget; only a complete request (or one
// that broke a budget, to be answered so) goes to a worker, and a kept-alive connection goes back
// to the reader between requests. Answers go out the same way: a worker writes what the socket
// takes at once and leaves the rest (a cache file's bytes) to the reader, which sends it as the
// client reads, so that a client that reads slowly costs a connection, not a thread. One client
// address holds only a few connections at once. cpp-httplib's own loop would give every connection
// a thread for its whole life, so this server runs its own and hands each request to the library's
// request processing.

#include <httplib.h>

#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

// Largest request head (request line and header lines) taken.
inline constexpr std::size_t kMaxRequestHead = 64 * 1024;
// Most of an answer kept in memory while the client reads it (files are sent from the file).
inline constexpr std::size_t kMostPendingAnswer = 8 * 1024 * 1024;

struct TConnectionLimits {
    std::chrono::milliseconds requestTime{30000}; // to send one request, head and body
    int perAddress = 16;                          // connections served at once per client address
    std::size_t maxBodyOnWire = 0; // bytes a body may take on the wire, framing of chunks included
    // Request paths (exactly, without a query) whose bodies may take more: path and bytes.
    std::vector<std::pair<std::string, std::size_t>> largerBodiesOnWire;
    int workers = 64;            // threads that answer complete requests
    int mostConnections = 10000; // connections held at once, all clients together
};

// The socket of one connection as cpp-httplib reads and writes it while a worker answers one
// request: reads come from what the reader gathered; writes never wait for the client: what the
// socket does not take at once is kept, and the connection's reader sends it (and a file's part
// handed over with SendFileTail) as the client reads, so that a slow reader holds no worker.
class TConnectionStream final : public httplib::Stream {
public:
    enum class TOverrun { None, Time, Size };

    // gathered: the request's bytes (and any that followed); cut: why the reader stopped before
    // the request was complete (None: it is complete).
    TConnectionStream(int socket, std::string client, std::string gathered, TOverrun cut);
    ~TConnectionStream() override;
    TConnectionStream(const TConnectionStream&) = delete;
    TConnectionStream& operator=(const TConnectionStream&) = delete;

    // The client the connection counts against: its IPv4 address or its IPv6 /64.
    const std::string& Client() const { return fClient; }

    // The head has been parsed (kept for the handlers; the budgets are the reader's).
    void HeadRead() {}
    // Why a read of the request failed: its time or its byte budget ran out before it was whole.
    TOverrun Overrun() const { return fOverrun; }
    // A read went beyond what the request holds.
    bool Failed() const { return fFailed; }
    // The request was answered without reading all of it: the connection ends after the answer.
    void CloseAfterAnswer() { fCloseAfterAnswer = true; }
    bool CloseRequested() const { return fCloseAfterAnswer; }
    // The bytes not read, the start of the next request.
    std::string TakeRest() { return fGathered.substr(fPosition); }
    // How far the request was read.
    std::size_t Position() const { return fPosition; }

    // The rest of the answer is `length` bytes of the open file `descriptor` from `offset`, sent
    // by the connection's reader after what was written. False when it cannot be handed over
    // (the caller then writes the bytes itself).
    bool SendFileTail(int descriptor, off_t offset, std::size_t length);
    // What the socket has not taken yet, and the file's part: for the connection's reader.
    std::string TakePending() { return std::exchange(fPending, {}); }
    int TakeFile(off_t& offset, std::size_t& length);
    // A write failed: the client is gone, or the answer outgrew what is kept for it.
    bool WriteFailed() const { return fWriteFailed; }

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, std::size_t size) override;
    ssize_t write(const char* ptr, std::size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return fSocket; }

private:
    int fSocket;
    std::string fClient;
    std::string fGathered;
    std::size_t fPosition = 0;
    TOverrun fCut;
    mutable TOverrun fOverrun = TOverrun::None;
    bool fFailed = false;
    bool fCloseAfterAnswer = false;
    std::string fPending;
    bool fWriteFailed = false;
    int fFile = -1;
    off_t fFileOffset = 0;
    std::size_t fFileLength = 0;
};

class TGuardedServer final : public httplib::Server {
public:
    explicit TGuardedServer(const TConnectionLimits& limits);
    ~TGuardedServer() override;
    TGuardedServer(const TGuardedServer&) = delete;
    TGuardedServer& operator=(const TGuardedServer&) = delete;

    // Lets the kernel queue this many connections that wait to be accepted (the library listens
    // with a queue of 5: a burst of clients beyond it waits for their connection attempt to be
    // repeated, a second and more). After binding.
    bool WidenBacklog(int connections) { return ::listen(svr_sock_, connections) == 0; }
    // Ends the reader and the workers: connections still gathering are closed, requests being
    // answered are finished. After the library's loop has ended; the destructor calls it too.
    void StopConnections();

    // The stream of the request the calling thread serves (handlers run on that thread); nullptr
    // on any other thread.
    static TConnectionStream* CurrentStream();
    // The ranges of the current request's Range header. The library's own range handling is
    // switched off (it serves overlapping ranges in full, each one again); handlers that serve
    // parts of a file use these.
    static const httplib::Ranges& CurrentRanges();

private:
    struct TConnection;

    // Runs on the library's thread for a new connection: admits it to the reader or refuses it.
    bool process_and_close_socket(socket_t socket) override;

    void ReadLoop();
    // The reader takes a connection (new, or back from a worker) and looks at what it holds.
    void Watch(std::unique_ptr<TConnection> connection);
    // Under the reader: the connection's request is whole or cut; false while it is being read.
    bool Gathered(TConnection& connection) const;
    // What the body of the request with this head may take on the wire.
    std::size_t BodyLimit(std::string_view head) const;
    void WorkLoop();
    void Answer(std::unique_ptr<TConnection> connection);
    void Close(std::unique_ptr<TConnection> connection);

    TConnectionLimits fLimits;
    int fEpoll = -1;
    int fWake = -1; // eventfd: connections handed to the reader, or the stop

    std::mutex fLock;
    std::unordered_map<std::string, int> fConnections;   // per client address
    int fOpen = 0;                                       // all connections
    std::vector<std::unique_ptr<TConnection>> fHandedIn; // for the reader
    std::deque<std::unique_ptr<TConnection>> fComplete;  // for the workers
    std::condition_variable fWork;
    bool fStopping = false;

    std::thread fReader;
    std::vector<std::thread> fWorkers;
};

// Ends the sending side of a connection whose client may still be sending: the answer already
// written goes out first, what the client sends within `wait` is read and dropped, so that the
// client is not reset before it reads the answer.
void CloseLingering(int socket, std::chrono::milliseconds wait);
