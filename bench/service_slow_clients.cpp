// Load program for verocantine-service under slow clients, run by hand (not part of the test run):
//
//   build/bench/service_slow_clients [--seconds 10] [--threads 64] [--titles 50000]
//
// Starts the built service on 127.0.0.1 (default settings but --threads) for each attack in turn
// and measures a normal client's getState.php meanwhile: one request every 20 ms on a kept-alive
// connection, every tenth on a new connection, for `seconds`; prints the median, the 99th
// percentile, the slowest and the failures. The community holds `titles` fingerprints (filled
// through the store once, before the first start), so that the first published cache file is as
// large as a full one of the real community (about 17 MB at 50,000). The request attacks hold
// connections that never complete a request: half send one more header line every second, half
// announce a body of 1,000 bytes and send one byte of it every second; the reader attack asks for
// the first cache file and reads 1 KiB of the answer a second through a small receive buffer. A
// connection the service cuts off (or whose answer ends) is opened again at once.
//   none            no attack (the baseline)
//   few addresses   4 addresses x 16 connections (the default per-address limit at 64 threads)
//   many addresses  199 addresses x 1 connection
//   slow readers    4 addresses x 16 connections reading the cache file slowly
// The goal: a 99th percentile under 100 ms during every attack.
#include "afpcachebin_unit.h"
#include "service_process.h"
#include "service_store_unit.h"
#include "service_unit.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

// What a slow connection does slowly.
enum class TSlowKind { Head, Body, Reader };

// One slow connection from a loopback address of its own; it reconnects when it is cut off.
class TSlowConnection {
public:
    TSlowConnection(int port, std::string from, TSlowKind kind)
        : fPort(port), fFrom(std::move(from)), fKind(kind) {}
    ~TSlowConnection() { Close(); }
    TSlowConnection(const TSlowConnection&) = delete;
    TSlowConnection& operator=(const TSlowConnection&) = delete;

    // One more piece of the request; a new connection when the old one has ended.
    void Step() {
        if (fKind == TSlowKind::Reader)
            return Read();
        if (fSocket >= 0 && Ended())
            Close();
        if (fSocket < 0 && !Open())
            return;
        const char* piece = fKind == TSlowKind::Body ? "a" : "X-Slow: 1\r\n";
        if (::send(fSocket, piece, std::strlen(piece), MSG_NOSIGNAL) <= 0)
            Close();
    }
    int Reconnects() const { return fOpened - 1; }

private:
    // 1 KiB of the answer; a new request when it has ended.
    void Read() {
        if (fSocket < 0 && !Open())
            return;
        char piece[1024];
        const ssize_t got = ::recv(fSocket, piece, sizeof piece, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
            Close();
    }

    bool Open() {
        fSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fSocket >= 0 && fKind == TSlowKind::Reader) {
            // Before the connection: the window the service may fill stays small.
            const int bytes = 4096;
            ::setsockopt(fSocket, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, fFrom.c_str(), &address.sin_addr);
        if (fSocket < 0 ||
            ::bind(fSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return Close(), false;
        address.sin_port = htons(static_cast<uint16_t>(fPort));
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        if (::connect(fSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return Close(), false;
        ++fOpened;
        const std::string head =
            fKind == TSlowKind::Body
                ? "POST /api/v2/getAFPTag.php HTTP/1.1\r\nHost: service\r\nContent-Type: "
                  "text/xml\r\nContent-Length: 1000\r\n\r\n<"
            : fKind == TSlowKind::Head
                ? "GET /api/v2/getState.php HTTP/1.1\r\nHost: service\r\n"
                : "GET /api/v2/afp00001.afpbin HTTP/1.1\r\nHost: service\r\nConnection: "
                  "close\r\n\r\n";
        return ::send(fSocket, head.data(), head.size(), MSG_NOSIGNAL) > 0 || (Close(), false);
    }
    // The service answered or closed: the attack on this connection is over.
    bool Ended() const {
        pollfd ready{fSocket, POLLIN, 0};
        return ::poll(&ready, 1, 0) > 0;
    }
    void Close() {
        if (fSocket >= 0)
            ::close(fSocket);
        fSocket = -1;
    }

    int fPort;
    std::string fFrom;
    TSlowKind fKind;
    int fSocket = -1;
    int fOpened = 0;
};

struct TFigures {
    double median = 0, p99 = 0, slowest = 0;
    int requests = 0, failures = 0, reconnects = 0;
};

double Percentile(std::vector<double> values, double share) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t index = std::min(
        values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size())));
    return values[index];
}

// A community of `titles` fingerprints of about 350 bytes each in the cache file, as contributions
// store them; the size of the first cache file. Nothing when the directory holds them already.
int64_t Fill(const std::filesystem::path& dataDir, int titles) {
    std::filesystem::create_directories(dataDir);
    {
        auto store = OpenServiceStore("", dataDir / TCommunityService::kDatabaseFileName, false);
        std::mt19937 random(7);
        std::uniform_int_distribution<int> value(0, 127);
        int64_t lastSeen = 0;
        TServiceTags tags;
        tags.Title = "Title";
        for (int64_t title = store->FingerprintCount(); title < titles; ++title) {
            RAFP afp;
            afp.typ = u'A';
            for (int i = 0; i < 160; ++i) {
                afp.p1.push_back(static_cast<uint8_t>(value(random)));
                afp.p2.push_back(static_cast<uint8_t>(value(random)));
            }
            afp.loaded = true;
            std::vector<uint8_t> record;
            TAfpCacheBin::afptoafpcacheentry(kAfpRevisionWritten, afp, record);
            bool created = false;
            store->Contribute(
                lastSeen, [](const TServiceStore::TChange&) {},
                [] { return std::optional<TServiceStore::TMatch>(); }, afp,
                static_cast<uint8_t>(kAfpRevisionWritten), record, tags, ServiceVoter("", "bench"),
                created);
        }
    }
    // The service publishes the files when it starts.
    TServiceProcess service;
    if (!service.Start(dataDir, {}, std::chrono::seconds(600), TServiceProcess::BenchProgram()))
        return -1;
    service.Stop();
    std::error_code error;
    const auto size = std::filesystem::file_size(dataDir / "cache" / "afp00001.afpbin", error);
    return error ? -1 : static_cast<int64_t>(size);
}

TFigures Measure(const std::filesystem::path& program, const std::filesystem::path& dataDir,
                 int threads, int addresses, int perAddress, TSlowKind kind, int seconds) {
    TFigures figures;
    TServiceProcess service;
    if (!service.Start(dataDir, {"--threads", std::to_string(threads)}, std::chrono::seconds(30),
                       program)) {
        std::fprintf(stderr, "service_slow_clients: %s\n", service.Error().c_str());
        figures.failures = -1;
        return figures;
    }
    std::vector<std::unique_ptr<TSlowConnection>> slow;
    for (int a = 0; a < addresses; ++a)
        for (int c = 0; c < perAddress; ++c)
            slow.push_back(std::make_unique<TSlowConnection>(service.Port(),
                                                             "127.0.1." + std::to_string(1 + a),
                                                             kind == TSlowKind::Reader ? kind
                                                             : c % 2 == 1 ? TSlowKind::Body
                                                                          : TSlowKind::Head));
    std::atomic<bool> stop{false};
    std::thread attacker([&] {
        while (!stop.load()) {
            for (auto& connection : slow)
                connection->Step();
            for (int step = 0; step < 10 && !stop.load(); ++step)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::this_thread::sleep_for(std::chrono::seconds(2)); // the attack in place

    std::vector<double> latencies;
    httplib::Client kept("127.0.0.1", service.Port());
    kept.set_keep_alive(true);
    kept.set_read_timeout(30, 0);
    const auto end = TClock::now() + std::chrono::seconds(seconds);
    for (int request = 0; TClock::now() < end; ++request) {
        const auto asked = TClock::now();
        const auto ask = [](httplib::Client& client) {
            const auto answer = client.Get("/api/v2/getState.php");
            return answer && answer->status == 200;
        };
        bool answered = false;
        if (request % 10 == 9) {
            httplib::Client fresh("127.0.0.1", service.Port());
            fresh.set_read_timeout(30, 0);
            answered = ask(fresh);
        } else {
            answered = ask(kept);
        }
        const double ms = std::chrono::duration<double, std::milli>(TClock::now() - asked).count();
        ++figures.requests;
        if (!answered)
            ++figures.failures;
        latencies.push_back(ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop.store(true);
    attacker.join();
    for (const auto& connection : slow)
        figures.reconnects += std::max(0, connection->Reconnects());
    slow.clear();
    service.Stop();
    figures.median = Percentile(latencies, 0.5);
    figures.p99 = Percentile(latencies, 0.99);
    figures.slowest = latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end());
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    int seconds = 10;
    int threads = 64;
    int titles = 50000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--seconds")
            seconds = std::max(1, std::atoi(argv[i + 1]));
        else if (arg == "--threads")
            threads = std::max(1, std::atoi(argv[i + 1]));
        else if (arg == "--titles")
            titles = std::max(1, std::atoi(argv[i + 1]));
        else {
            std::fprintf(stderr, "usage: service_slow_clients [--seconds N] [--threads N] "
                                 "[--titles N]\n");
            return 2;
        }
    }
    const std::filesystem::path program = TServiceProcess::BenchProgram();
    const std::filesystem::path root = std::filesystem::temp_directory_path() /
                                       ("service-slow-clients-" + std::to_string(::getpid()));
    struct TAttack {
        const char* name;
        int addresses;
        int perAddress;
        TSlowKind kind;
    };
    const int perAddress = std::max(1, threads / 4); // the service's default per-address limit
    const TAttack attacks[] = {{"none", 0, 0, TSlowKind::Head},
                               {"few addresses", 4, perAddress, TSlowKind::Head},
                               {"many addresses", 199, 1, TSlowKind::Head},
                               {"slow readers", 4, perAddress, TSlowKind::Reader}};
    const std::filesystem::path dataDir = root / "data";
    const int64_t fileSize = Fill(dataDir, titles);
    if (fileSize < 0) {
        std::fprintf(stderr, "service_slow_clients: the community could not be filled\n");
        return 1;
    }
    bool met = true;
    std::printf(
        "getState.php of a normal client, %d threads, %d s each, first cache file %.1f MB:\n",
        threads, seconds, static_cast<double>(fileSize) / 1e6);
    for (const TAttack& attack : attacks) {
        const TFigures figures = Measure(program, dataDir, threads, attack.addresses,
                                         attack.perAddress, attack.kind, seconds);
        std::printf("  %-15s %3d x %2d slow  requests %5d  failed %3d  median %7.2f ms  p99 "
                    "%7.2f ms  slowest %8.2f ms  (slow connections reopened %d times)\n",
                    attack.name, attack.addresses, attack.perAddress, figures.requests,
                    figures.failures, figures.median, figures.p99, figures.slowest,
                    figures.reconnects);
        met = met && figures.failures == 0 && figures.p99 < 100;
    }
    std::error_code error;
    std::filesystem::remove_all(root, error);
    std::printf(met ? "goal met: p99 under 100 ms, no failures\n" : "goal missed\n");
    return met ? 0 : 1;
}
