// verocantine-service: the community service over HTTP.
#include "service_connection_unit.h"
#include "service_limits_unit.h"
#include "service_pages_unit.h"
#include "service_unit.h"
#include "version_unit.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace {

const char* const kUsage =
    R"usage(usage: verocantine-service --listen HOST:PORT --data DIR [--public-url URL] [--prefix /api/v2/]
                           [--threads N] [--per-client N] [--request-time SECONDS] [--sync-full]
                           [--db DATABASE] [--db-connect-time SECONDS] [--db-statement-time SECONDS]
                           [--demand-file-titles N] [--demand-today] [--reduced-memory]
       verocantine-service --migrate-from-sqlite FILE --db postgresql://...

Serves the Verocantine community web API (state, fingerprint cache files, title metadata,
contributions and ratings) from an SQLite database in DIR or from PostgreSQL.

  --listen HOST:PORT  address to listen on; port 0 takes a free port. The line
                      "listening on http://HOST:PORT/PREFIX" is printed once requests are taken.
  --data DIR          database (verocantine-service.sqlite), published cache files (cache/) and
                      the state answer (service.ini, created when missing: [state] online,
                      message_de, message_en, client_minvers, client_newest; "\n" in a message is
                      a line break; and the fair-use [limits] below)
  --public-url URL    scheme, host and port clients reach the service by, used in the cache file
                      list (default http://HOST:PORT of --listen; needed when HOST is 0.0.0.0 or ::)
  --prefix PATH       path below which the API answers (default /api/v2/)
  --threads N         requests answered at once (default 64); a request is gathered, however
                      slowly it comes, before a thread takes it, an answer goes out however
                      slowly it is read without one, and kept-alive connections hold no thread
                      between requests
  --per-client N      connections one client address (an IPv6 /64) holds at once; more are
                      answered 503 (default a quarter of --threads)
  --request-time S    seconds a client may take to send one request, head and body (default 30)
  --sync-full         flush every commit to the disk (survives power loss; slower). Without it a
                      commit survives the service being killed, only not a crash of the machine.
                      (SQLite; PostgreSQL commits as its server is configured.)
  --db DATABASE       sqlite:PATH (default: verocantine-service.sqlite in DIR), or a PostgreSQL
                      URL postgresql://USER@HOST:PORT/NAME or libpq connection string. Any number
                      of instances, each with its own --data, may share one PostgreSQL database.
                      Better keep the password out of the command line (PGPASSFILE, ~/.pgpass).
  --db-connect-time S    seconds to wait for PostgreSQL to take a connection (default 5)
  --db-statement-time S  seconds to wait for PostgreSQL to answer one statement (default 10); a
                      request that meets a database that does not answer is refused with 503
                      "database unavailable". At most half of --threads requests use the
                      database at once (more get 503 at once), so the state, the pages and the
                      published cache files are served whatever the database does (the home
                      page with its last counts, the cache list with the files published so far).
  --demand-file-titles N
                      titles per file of the titles most asked for (default 1000; see below)
  --demand-today      today's demand is published at once (with the next cache list after a
                      change) rather than from the next day on; for a single instance, since
                      instances on one database then publish different files
  --reduced-memory    keep only the quick copies of the fingerprints in memory and read the full
                      fingerprint of a candidate that passes the pre-test from the database
                      (also [memory] reduced = 1 in service.ini; default off): for communities
                      whose fingerprints outgrow the memory, at the cost of a database read per
                      candidate
  --migrate-from-sqlite FILE
                      copies the community in the SQLite FILE (fingerprints, tag sets with votes
                      and ratings, who cast them, observations, with their identifiers) into the
                      PostgreSQL database of --db and exits; rows already there are kept, so
                      running it again changes nothing. FILE is only read, and must be a database of this
                      service; rows no contribution could have made (broken records, control
                      characters, impossible numbers) and the rows that refer to them are
                      skipped, counted and named.

Endpoints below the prefix: getState.php, getAFPCacheInf.php, getAFPLookup.php (POST, up to 50
entries of a second fingerprint, our own (AFPPART) or both), getAFPTag.php (POST of text/xml or
application/xml, not from another site's web page; FUNCTION A, U, U2, T, R, D) and the cache files
afp00001.afpbin, ...
The cache list (getAFPCacheInf.php, root afpcache) names every cache file in an element
afpcachefile (text: its URL; attributes size in bytes and titles), in creation order: these files
hold the whole community, each title once. Then, for clients whose cache is limited, elements
afpdemandfile (same form) name files of the titles most asked for (updates U and U2 and the
titles lookups found, counted per title over the last 90 days up to yesterday), most asked for
first, at most 1,000,000 titles. A limited client takes those in order as many as fit and looks
the rest up; clients that know no afpdemandfile skip it and take the files in creation order. The
demand files are named by their content (afpd-HASH.afpbin) and built again once a day.
Web pages, in German or English by the browser's Accept-Language, at / and below the prefix (and
below /Verocantine/): the home page (what the community holds), version.html?VERSION (the newest
client version, [state] client_newest of service.ini, and whether VERSION is current) and
privacy.html (also as datenschutz.html).
Health check for load balancers: GET /health (also below the prefix) answers 200 "ok", or 503 and
the reason when the database cannot be read or does not answer within 1.5 seconds. It is exempt
from the limits.

Fair use: service.ini's section [limits] (read at the start; written with the defaults when
missing) sets per client address (an IPv4 address, an IPv6 /64):
  requests_per_minute       every request but the health check (default 6000)
  contributions_per_minute  getAFPTag.php FUNCTION A, U2, R and D (default 3000)
  lookups_per_minute        fingerprints sent to getAFPLookup.php, each entry of a batch
                            counted (default 6000); a batch over a minute's worth is taken
                            when the client has its whole minute, and then waited off
  addresses                 addresses remembered at most per limit (default 100000)
A client may use up to a minute's worth at once, then at the rate per minute; a request over a
limit gets 429 with Retry-After and is logged with the client's address. 0 switches a limit off.

SIGTERM or SIGINT stop the service. One line per request goes to stderr.
)usage";

struct TMainOptions {
    std::string host;
    int port = -1;
    std::filesystem::path dataDir;
    std::string publicUrl;
    std::string prefix = "/api/v2/";
    int threads = 64;
    int perClient = 0; // 0: a quarter of threads
    int requestSeconds = 30;
    bool syncFull = false;
    std::string database;
    TDatabaseTimeouts databaseTimeouts;
    std::string migrateFrom;
    int demandTitlesPerFile = 1000;
    bool demandToday = false;
    bool reducedMemory = false;
};

// 1 to 9999 as plain digits.
bool ParseCount(const std::string& text, int& value) {
    if (text.empty() || text.size() > 4 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoi(text);
    return value >= 1;
}

bool ParsePort(const std::string& text, int& port) {
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    port = std::stoi(text);
    return port <= 65535;
}

// HOST:PORT or [IPv6]:PORT.
bool ParseListen(const std::string& text, std::string& host, int& port) {
    std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    host = text.substr(0, colon);
    if (host.front() == '[') {
        if (host.back() != ']' || host.size() < 3)
            return false;
        host = host.substr(1, host.size() - 2);
    }
    return ParsePort(text.substr(colon + 1), port);
}

// True when the host stands for every address of the machine, however it is spelt ("0", "0x0",
// "000.000.000.000", "[::0]", a name that resolves to it): decided on the addresses it resolves
// to, as the server binds them, not on the text.
bool IsWildcard(const std::string& host) {
    if (host == "*")
        return true;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), "0", &hints, &found) != 0)
        return false; // binding fails and says so
    bool wildcard = false;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET) {
            const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
            wildcard = wildcard || address->sin_addr.s_addr == htonl(INADDR_ANY);
        } else if (entry->ai_family == AF_INET6) {
            const in6_addr& address =
                reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr;
            static constexpr uint8_t kZero[4] = {};
            wildcard = wildcard || IN6_IS_ADDR_UNSPECIFIED(&address) ||
                       (IN6_IS_ADDR_V4MAPPED(&address) &&
                        std::memcmp(address.s6_addr + 12, kZero, sizeof kZero) == 0);
        }
    }
    ::freeaddrinfo(found);
    return wildcard;
}

std::string HostForUrl(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

int UsageError(const std::string& text) {
    std::cerr << "verocantine-service: " << text << "\n\n" << kUsage;
    return 2;
}

// A path as it may go into the log: no control characters, no line breaks.
std::string LogText(const std::string& text) {
    std::string out = text.substr(0, 200);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return out;
}

thread_local std::chrono::steady_clock::time_point requestStart;
// Why the current request was refused by a limit (for its log line); empty otherwise.
thread_local std::string refusedBy;

void Answer(httplib::Response& response, const TServiceAnswer& answer) {
    response.status = answer.status;
    response.set_content(answer.body, answer.contentType.c_str());
}

void AnswerError(httplib::Response& response, int status, const std::string& reason) {
    response.status = status;
    response.set_content(ErrorAnswer(reason), "text/xml; charset=utf-8");
}

// The part of a file of `size` bytes that a Range header asks for: first byte and length. Only a
// single range is served (a download resumed); several ranges, which could ask for the file many
// times over, get the whole file once, as a server may ignore Range. False when the one range lies
// wholly behind the end.
bool ResolveRange(const httplib::Ranges& ranges, std::size_t size, std::size_t& first,
                  std::size_t& length) {
    first = 0;
    length = size;
    if (ranges.size() != 1)
        return true;
    const auto [from, to] = ranges.front();
    if (from < 0) { // the last `to` bytes
        const std::size_t tail = to < 0 ? 0 : std::min(static_cast<std::size_t>(to), size);
        first = size - tail;
        length = tail;
        return tail > 0;
    }
    if (static_cast<std::size_t>(from) >= size)
        return false;
    first = static_cast<std::size_t>(from);
    const std::size_t last = to < 0 ? size - 1 : std::min(static_cast<std::size_t>(to), size - 1);
    length = last - first + 1;
    return true;
}

// Streams a published cache file from an open descriptor: a rename that replaces the file during
// the download does not change what this download sends.
bool ServeCacheFile(const std::filesystem::path& path, httplib::Response& response) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        ::close(fd);
        return false;
    }
    auto descriptor = std::shared_ptr<int>(new int(fd), [](int* owned) {
        ::close(*owned);
        delete owned;
    });
    const auto size = static_cast<std::size_t>(status.st_size);
    std::size_t first = 0;
    std::size_t length = size;
    const httplib::Ranges& ranges = TGuardedServer::CurrentRanges();
    if (!ResolveRange(ranges, size, first, length)) {
        response.set_header("Content-Range", "bytes */" + std::to_string(size));
        AnswerError(response, 416, "range not satisfiable");
        return true;
    }
    if (ranges.size() == 1) {
        response.status = 206;
        response.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                 std::to_string(first + length - 1) + "/" +
                                                 std::to_string(size));
    }
    response.set_header("Accept-Ranges", "bytes");
    response.set_content_provider(
        length, "application/octet-stream",
        [descriptor, first](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            // The connection sends the file as the client reads it; this thread is free at once.
            // Declining to write more ends the library's writing there, the answer goes on.
            if (TConnectionStream* stream = TGuardedServer::CurrentStream();
                stream != nullptr &&
                stream->SendFileTail(*descriptor, static_cast<off_t>(first + offset), length))
                return false;
            char buffer[64 * 1024];
            const std::size_t want = std::min(length, sizeof buffer);
            const ssize_t got =
                ::pread(*descriptor, buffer, want, static_cast<off_t>(first + offset));
            if (got <= 0)
                return false;
            sink.write(buffer, static_cast<std::size_t>(got));
            return true;
        });
    return true;
}

// Reads the body of a POST into `body`, within `most` bytes whatever its framing (a length,
// chunks, compression): a body beyond it is refused with 413 as soon as it passes the limit, not
// once it has all been read. False with the refusal in `response`; the connection then ends.
bool ReadBody(const httplib::Request& request, const httplib::ContentReader& reader,
              std::size_t most, std::string& body, httplib::Response& response) {
    TConnectionStream* stream = TGuardedServer::CurrentStream();
    const auto refuse = [&](int status, const std::string& reason) {
        if (stream != nullptr)
            stream->CloseAfterAnswer();
        response.set_header("Connection", "close");
        AnswerError(response, status, reason);
        return false;
    };
    if (request.has_header("Content-Length")) {
        const std::string text = request.get_header_value("Content-Length");
        std::size_t length = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
        if (error == std::errc::result_out_of_range)
            return refuse(413, "request too large");
        if (error != std::errc() || end != text.data() + text.size())
            return refuse(400, "Content-Length is not a number");
        if (length > most)
            return refuse(413, "request too large");
    }
    // The library would hand the parts of a form to a receiver of its own.
    if (request.is_multipart_form_data())
        return refuse(415, "multipart bodies are not taken");
    bool tooLarge = false;
    const bool read = reader([&](const char* data, std::size_t size) {
        if (size > most - body.size()) {
            tooLarge = true;
            return false;
        }
        body.append(data, size);
        return true;
    });
    if (read)
        return true;
    const auto overrun = stream != nullptr ? stream->Overrun() : TConnectionStream::TOverrun::None;
    if (tooLarge || overrun == TConnectionStream::TOverrun::Size)
        return refuse(413, "request too large");
    if (overrun == TConnectionStream::TOverrun::Time)
        return refuse(408, "request not received in time");
    return refuse(response.status >= 400 && response.status < 500 ? response.status : 400,
                  "request body unreadable");
}

// Refuses a request over a limit: 429, the seconds to wait, and the limit and client for the log.
void AnswerOverLimit(httplib::Response& response, int64_t retryAfter, const char* limit,
                     const std::string& client) {
    response.set_header("Retry-After", std::to_string(retryAfter));
    AnswerError(response, 429, std::string("too many ") + limit + " from this address");
    refusedBy = std::string(limit) + " limit " + client;
}

// scheme://host[:port] of a URL in lower case, without the scheme's default port: the form in
// which a browser names a page's origin.
std::string OriginOf(const std::string& url) {
    const std::size_t authority = url.find("://");
    if (authority == std::string::npos)
        return {};
    std::string origin = url.substr(0, url.find('/', authority + 3));
    std::transform(origin.begin(), origin.end(), origin.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (origin.starts_with("http://") && origin.ends_with(":80"))
        origin.resize(origin.size() - 3);
    else if (origin.starts_with("https://") && origin.ends_with(":443"))
        origin.resize(origin.size() - 4);
    return origin;
}

// Why a POST is refused before its body is read, or nothing. Our client sends its documents as
// XML and never from a web page. A web page can make its visitors' browsers send a form or plain
// text anywhere without asking (a vote cast by whoever visits it), but nothing else, and such
// browsers name the page in Origin: both are refused.
std::optional<std::pair<int, std::string>> CrossSiteRefusal(const httplib::Request& request,
                                                            const std::string& ownOrigin) {
    if (request.has_header("Origin") &&
        OriginOf(request.get_header_value("Origin") + "/") != ownOrigin)
        return std::pair{403, std::string("requests from other sites are not taken")};
    std::string type = request.get_header_value("Content-Type");
    type = type.substr(0, type.find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t'))
        type.pop_back();
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t'))
        type.erase(0, 1);
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (type != "text/xml" && type != "application/xml")
        return std::pair{415, std::string("the request document must be sent as text/xml")};
    return std::nullopt;
}

// The service's own pages: the name of the page a path asks for ("" for the home page), or
// nothing. They are answered at the root, below the prefix and below /Verocantine/, where the
// desktop program looks for them.
std::optional<std::string> PageName(const std::string& path, const std::string& prefix) {
    static const char* const kPages[] = {"", "index.html", "version.html", "privacy.html",
                                         "datenschutz.html"};
    for (const std::string& directory : {std::string("/"), prefix, std::string("/Verocantine/")}) {
        if (!path.starts_with(directory))
            continue;
        const std::string name = path.substr(directory.size());
        for (const char* page : kPages)
            if (name == page)
                return name;
    }
    return std::nullopt;
}

bool IsHealthCheck(const std::string& path, const std::string& prefix) {
    return path == "/health" || path == prefix + "health";
}

// Copies a community from an SQLite file into PostgreSQL; the exit status. Once the copy is
// committed, nothing can make it fail any more: what is printed then comes from the import alone.
int Migrate(const std::string& sqliteFile, const std::string& database,
            const TDatabaseTimeouts& timeouts) {
    TServiceStore::TImportReport report;
    try {
        if (!std::filesystem::is_regular_file(sqliteFile)) {
            std::cerr << "verocantine-service: " << LogText(sqliteFile) << " is not a file\n";
            return 1;
        }
        const auto source = OpenSqliteServiceSource(sqliteFile);
        const auto target = OpenServiceStore(database, {}, false, timeouts);
        report = target->Import(
            [&source](const TServiceStore::TCommunitySink& sink) { source->Export(sink); });
    } catch (const std::exception& failure) {
        std::cerr << "verocantine-service: migration failed, nothing was copied: "
                  << LogText(failure.what()) << "\n";
        return 1;
    }
    for (const std::string& reason : report.reasons)
        std::cerr << "verocantine-service: skipped " << LogText(reason) << "\n";
    std::cout << "migrated " << report.fingerprints - report.skippedFingerprints
              << " fingerprints, " << report.tagSets - report.skippedTagSets << " tag sets, "
              << report.observations - report.skippedObservations << " observations, "
              << report.votes - report.skippedVotes << " voters' votes, "
              << report.ratings - report.skippedRatings << " voters' ratings, "
              << report.demand - report.skippedDemand << " days of demand to "
              << MaskDatabasePassword(database) << " (" << report.added << " rows added)";
    if (report.Skipped() > 0)
        std::cout << "; skipped what no contribution could have made: "
                  << report.skippedFingerprints << " fingerprints, " << report.skippedTagSets
                  << " tag sets, " << report.skippedVotes << " voters' votes, "
                  << report.skippedObservations << " observations, " << report.skippedRatings
                  << " voters' ratings, " << report.skippedDemand << " days of demand";
    std::cout << std::endl;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    TMainOptions options;
    bool haveListen = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string text;
        if (arg == "-h" || arg == "--help") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--version") {
            std::cout << "verocantine-service " << kVersionText << "\n";
            return 0;
        }
        if (arg == "--listen") {
            if (!value(text) || !ParseListen(text, options.host, options.port))
                return UsageError("--listen needs HOST:PORT");
            haveListen = true;
        } else if (arg == "--data") {
            if (!value(text) || text.empty())
                return UsageError("--data needs a directory");
            options.dataDir = text;
        } else if (arg == "--public-url") {
            if (!value(text) || !(text.starts_with("http://") || text.starts_with("https://")) ||
                text.find_first_of("?# \t\r\n") != std::string::npos)
                return UsageError("--public-url needs an http or https URL without query");
            while (!text.empty() && text.back() == '/')
                text.pop_back();
            options.publicUrl = text;
        } else if (arg == "--prefix") {
            if (!value(text) || text.find("..") != std::string::npos ||
                text.find_first_of("?#% \t\r\n\\") != std::string::npos)
                return UsageError("--prefix needs a path such as /api/v2/");
            if (!text.starts_with("/"))
                text = "/" + text;
            if (!text.ends_with("/"))
                text += "/";
            options.prefix = text;
        } else if (arg == "--threads") {
            if (!value(text) || !ParseCount(text, options.threads))
                return UsageError("--threads needs a number from 1 to 9999");
        } else if (arg == "--per-client") {
            if (!value(text) || !ParseCount(text, options.perClient))
                return UsageError("--per-client needs a number from 1 to 9999");
        } else if (arg == "--request-time") {
            if (!value(text) || !ParseCount(text, options.requestSeconds))
                return UsageError("--request-time needs a number of seconds from 1 to 9999");
        } else if (arg == "--sync-full") {
            options.syncFull = true;
        } else if (arg == "--db") {
            if (!value(text) || text.empty())
                return UsageError("--db needs sqlite:PATH or a PostgreSQL URL");
            options.database = text;
        } else if (arg == "--db-connect-time" || arg == "--db-statement-time") {
            int seconds = 0;
            if (!value(text) || !ParseCount(text, seconds))
                return UsageError(arg + " needs a number of seconds from 1 to 9999");
            (arg == "--db-connect-time" ? options.databaseTimeouts.connect
                                        : options.databaseTimeouts.statement) =
                std::chrono::seconds(seconds);
        } else if (arg == "--demand-file-titles") {
            if (!value(text) || !ParseCount(text, options.demandTitlesPerFile))
                return UsageError("--demand-file-titles needs a number from 1 to 9999");
        } else if (arg == "--demand-today") {
            options.demandToday = true;
        } else if (arg == "--reduced-memory") {
            options.reducedMemory = true;
        } else if (arg == "--migrate-from-sqlite") {
            if (!value(text) || text.empty())
                return UsageError("--migrate-from-sqlite needs the SQLite file");
            options.migrateFrom = text;
        } else {
            return UsageError("unexpected argument \"" + arg + "\"");
        }
    }
    if (!options.migrateFrom.empty()) {
        if (!IsPostgresDatabase(options.database))
            return UsageError("--migrate-from-sqlite needs --db with a PostgreSQL database");
        return Migrate(options.migrateFrom, options.database, options.databaseTimeouts);
    }
    if (!haveListen || options.dataDir.empty())
        return UsageError("--listen and --data are required");
    if (options.publicUrl.empty() && IsWildcard(options.host))
        return UsageError("--public-url is needed when listening on all addresses");

    // SIGTERM and SIGINT are taken by one thread that stops the server; every other thread
    // (started below) inherits the blocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    std::unique_ptr<TCommunityService> service;
    try {
        TCommunityService::TOptions serviceOptions;
        serviceOptions.dataDir = options.dataDir;
        serviceOptions.syncFull = options.syncFull;
        serviceOptions.database = options.database;
        serviceOptions.databaseTimeouts = options.databaseTimeouts;
        serviceOptions.databaseRequests = std::max(1, options.threads / 2);
        serviceOptions.demandTitlesPerFile = options.demandTitlesPerFile;
        serviceOptions.demandToday = options.demandToday;
        serviceOptions.reducedMemory = options.reducedMemory;
        service = std::make_unique<TCommunityService>(serviceOptions);
    } catch (const std::exception& failure) {
        std::cerr << "verocantine-service: " << failure.what() << "\n";
        return 1;
    }

    for (const std::string& name : service->ForeignCacheEntries())
        std::cerr << "verocantine-service: left " << LogText(name)
                  << " in the cache directory alone: not a file of the service\n";

    // Every connection is a descriptor: as many as the system lets this process have.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
        ::getrlimit(RLIMIT_NOFILE, &files);
    }
    TConnectionLimits limits;
    // Room for the database's, the files' and the workers' descriptors besides the connections.
    limits.mostConnections =
        static_cast<int>(std::clamp<rlim_t>(files.rlim_cur, 256, 100256) - 256);
    limits.requestTime = std::chrono::seconds(options.requestSeconds);
    limits.perAddress =
        options.perClient > 0 ? options.perClient : std::max(1, options.threads / 4);
    // Room for the framing of chunks around the largest body.
    limits.maxBodyOnWire = 2 * kMaxRequestBody;
    // The lookup's batches of second fingerprints are larger than any other request.
    limits.largerBodiesOnWire = {{options.prefix + kWireLookupScript, 2 * kMaxLookupBody}};
    // The workers answer complete requests only; the reader gathers them, however slowly they come.
    limits.workers = options.threads;
    TGuardedServer server(limits);
    // The library's own threads only hand each new connection to the reader.
    server.new_task_queue = [] { return new httplib::ThreadPool(2); };
    // Answers are small and go out at once: no waiting for more data to fill a packet.
    server.set_tcp_nodelay(true);
    // The largest body of any endpoint; each endpoint's own limit is kept by ReadBody.
    server.set_payload_max_length(kMaxLookupBody);
    server.set_keep_alive_max_count(1000);
    server.set_read_timeout(10, 0); // a client that stops sending holds a thread no longer
    server.set_write_timeout(30, 0);
    const TServiceLimits& serviceLimits = service->Limits();
    TRateLimiter requestLimit(serviceLimits.requestsPerMinute, serviceLimits.addresses);
    TRateLimiter contributionLimit(serviceLimits.contributionsPerMinute, serviceLimits.addresses);
    TRateLimiter lookupLimit(serviceLimits.lookupsPerMinute, serviceLimits.addresses);
    const std::string prefix = options.prefix;
    server.set_pre_routing_handler(
        [&requestLimit, prefix](const httplib::Request& request, httplib::Response& response) {
            requestStart = std::chrono::steady_clock::now();
            refusedBy.clear();
            TConnectionStream* stream = TGuardedServer::CurrentStream();
            if (stream != nullptr)
                stream->HeadRead();
            if (stream != nullptr && !IsHealthCheck(request.path, prefix)) {
                if (const int64_t wait = requestLimit.Admit(stream->Client()); wait > 0) {
                    // A body not read leaves the connection out of step.
                    if (request.method == "POST" || request.method == "PUT" ||
                        request.has_header("Content-Length") ||
                        request.has_header("Transfer-Encoding")) {
                        stream->CloseAfterAnswer();
                        response.set_header("Connection", "close");
                    }
                    AnswerOverLimit(response, wait, "requests", stream->Client());
                    return httplib::Server::HandlerResponse::Handled;
                }
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
    // What a handler throws goes to the log; the client learns only that it failed (the library
    // would put the exception's text into a header).
    server.set_exception_handler([](const httplib::Request& request, httplib::Response& response,
                                    std::exception_ptr thrown) {
        std::string what = "unknown exception";
        try {
            std::rethrow_exception(thrown);
        } catch (const std::exception& failure) {
            what = failure.what();
        } catch (...) {
        }
        std::fprintf(stderr, "verocantine-service: %s: %s\n", LogText(request.path).c_str(),
                     LogText(what).c_str());
        AnswerError(response, 500, "internal error");
    });
    server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
        // Requests refused before routing (a request line that does not parse) have no start.
        std::string duration = "-";
        if (requestStart != std::chrono::steady_clock::time_point{}) {
            char text[32];
            std::snprintf(text, sizeof text, "%.1f",
                          std::chrono::duration<double, std::milli>(
                              std::chrono::steady_clock::now() - requestStart)
                              .count());
            duration = text;
        }
        requestStart = {};
        // One write per line, so that lines of parallel requests do not mix.
        std::fprintf(stderr, "%s %s %d %s ms%s%s\n", LogText(request.method).c_str(),
                     LogText(request.path).c_str(), response.status, duration.c_str(),
                     refusedBy.empty() ? "" : " ", LogText(refusedBy).c_str());
        refusedBy.clear();
    });

    std::string urlBase;   // public URL + prefix, set once the port is known
    std::string ownOrigin; // the origin of the public URL
    const auto apiName = [prefix](const std::string& path) -> std::string {
        return path.starts_with(prefix) ? path.substr(prefix.size()) : std::string("/");
    };
    server.Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
        if (IsHealthCheck(request.path, prefix)) {
            response.set_header("Cache-Control", "no-store");
            return Answer(response, service->Health());
        }
        if (const std::optional<std::string> page = PageName(request.path, prefix)) {
            const TPageLanguage language =
                PageLanguage(request.get_header_value("Accept-Language"));
            response.set_header("Vary", "Accept-Language");
            response.set_header("Content-Security-Policy",
                                "default-src 'none'; style-src 'unsafe-inline'");
            if (page->empty() || *page == "index.html")
                return Answer(response, service->HomePage(language));
            if (*page == "version.html") {
                const std::size_t query = request.target.find('?');
                return Answer(response, service->VersionPage(
                                            query == std::string::npos
                                                ? std::string()
                                                : QueriedVersion(request.target.substr(query + 1)),
                                            language));
            }
            return Answer(response, service->PrivacyPage(language));
        }
        const std::string name = apiName(request.path);
        if (name == kWireStateScript)
            return Answer(response, service->State());
        if (name == kWireCacheInfScript)
            return Answer(response, service->CacheInf(urlBase));
        if (name == kWireTagScript)
            return AnswerError(response, 405, "getAFPTag.php takes POST");
        if (name == kWireLookupScript)
            return AnswerError(response, 405, "getAFPLookup.php takes POST");
        if (const std::filesystem::path path = service->CacheFilePath(name); !path.empty())
            if (ServeCacheFile(path, response))
                return;
        AnswerError(response, 404, "not found");
    });
    server.Post(".*", [&](const httplib::Request& request, httplib::Response& response,
                          const httplib::ContentReader& reader) {
        if (const auto refusal = CrossSiteRefusal(request, ownOrigin)) {
            // The body is not read: the connection ends with the answer.
            if (TConnectionStream* stream = TGuardedServer::CurrentStream(); stream != nullptr)
                stream->CloseAfterAnswer();
            response.set_header("Connection", "close");
            return AnswerError(response, refusal->first, refusal->second);
        }
        const std::string name = apiName(request.path);
        std::string body;
        if (!ReadBody(request, reader, name == kWireLookupScript ? kMaxLookupBody : kMaxRequestBody,
                      body, response))
            return;
        if (name == kWireLookupScript) {
            TLookupRequest lookupRequest;
            TRequestError error;
            if (!ParseLookupRequest(body, lookupRequest, error))
                return AnswerError(response, error.status, error.reason);
            // Each fingerprint is a search of its own: a batch costs what its entries cost sent
            // one by one, so that batching saves round trips, not the limit.
            TConnectionStream* stream = TGuardedServer::CurrentStream();
            if (stream != nullptr)
                if (const int64_t wait = lookupLimit.AdmitMany(
                        stream->Client(), static_cast<int64_t>(lookupRequest.entries.size()));
                    wait > 0)
                    return AnswerOverLimit(response, wait, "lookups", stream->Client());
            return Answer(response, service->Lookup(lookupRequest));
        }
        if (name == kWireTagScript) {
            TTagRequest tagRequest;
            TRequestError error;
            if (!ParseTagRequest(body, tagRequest, error))
                return AnswerError(response, error.status, error.reason);
            // What changes the community's data has a limit of its own.
            const bool contribution = tagRequest.function == TTagFunction::Add ||
                                      tagRequest.function == TTagFunction::UpdateEdited ||
                                      tagRequest.function == TTagFunction::Rate ||
                                      tagRequest.function == TTagFunction::Degrate;
            TConnectionStream* stream = TGuardedServer::CurrentStream();
            if (contribution && stream != nullptr)
                if (const int64_t wait = contributionLimit.Admit(stream->Client()); wait > 0)
                    return AnswerOverLimit(response, wait, "contributions", stream->Client());
            return Answer(response,
                          service->Tag(tagRequest,
                                       stream != nullptr ? stream->Client() : request.remote_addr));
        }
        if (name == kWireStateScript || name == kWireCacheInfScript)
            return AnswerError(response, 405, name + " takes GET");
        AnswerError(response, 404, "not found");
    });

    int port = options.port;
    if (port == 0) {
        port = server.bind_to_any_port(options.host);
    } else if (!server.bind_to_port(options.host, port)) {
        port = -1;
    }
    if (port <= 0 || !server.WidenBacklog(SOMAXCONN)) {
        std::cerr << "verocantine-service: cannot listen on " << HostForUrl(options.host) << ":"
                  << options.port << "\n";
        return 1;
    }
    const std::string listenUrl = "http://" + HostForUrl(options.host) + ":" + std::to_string(port);
    urlBase = (options.publicUrl.empty() ? listenUrl : options.publicUrl) + options.prefix;
    ownOrigin = OriginOf(urlBase);

    // Addresses that stopped asking are forgotten, also while nobody asks.
    std::mutex sweepLock;
    std::condition_variable sweepWake;
    bool sweepStop = false;
    std::thread sweeper([&] {
        std::unique_lock lock(sweepLock);
        while (!sweepWake.wait_for(lock, std::chrono::seconds(30), [&] { return sweepStop; })) {
            requestLimit.ForgetIdle();
            contributionLimit.ForgetIdle();
            lookupLimit.ForgetIdle();
        }
    });

    std::atomic<bool> stopRequested{false};
    std::atomic<bool> listenEnded{false};
    std::thread stopper([&server, &stopSignals, &stopRequested, &listenEnded] {
        int received = 0;
        sigwait(&stopSignals, &received);
        stopRequested.store(true);
        // A signal right after the listening line can come before the server runs its loop, and
        // stop() ends only a running loop: wait for it to run.
        while (!server.is_running() && !listenEnded.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        server.stop();
    });

    std::cout << "listening on " << listenUrl << options.prefix << std::endl;
    const bool listened = server.listen_after_bind();
    listenEnded.store(true);
    server.StopConnections();
    if (!stopRequested.load())
        ::kill(::getpid(), SIGTERM); // the server ended by itself: wake the stopper
    stopper.join();
    {
        std::lock_guard lock(sweepLock);
        sweepStop = true;
    }
    sweepWake.notify_all();
    sweeper.join();
    std::cerr << "verocantine-service: stopped\n";
    return listened || stopRequested.load() ? 0 : 1;
}
