/*
 * Parses the service's command line into TMainOptions and prints its usage. ParseMainOptions walks
 * the arguments once, each option taking its value from the next argument, and returns an exit
 * code when the run ends there (0 after help or version, 2 after a usage error) or nothing to go
 * on. After the loop it checks combinations: migration needs a PostgreSQL database and skips the
 * serving checks; serving needs --listen and --data, and a public URL when the listen host
 * resolves to the wildcard address. The small parsers take plain decimal digits only, and
 * HostForUrl brackets IPv6 hosts for URLs.
 */
#include "service_options_unit.h"

#include "version_unit.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <chrono>
#include <cstring>
#include <iostream>

namespace {

// Printed to stdout for --help and to stderr after every usage error.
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

// 1 to 9999 as plain digits.
bool ParseCount(const std::string& text, int& value) {
    // Four digits at most keep stoi from overflowing and the value at 9999 or below; digits only
    // means no sign or spaces. "0" passes the digit test and fails the final check; "0042" is
    // taken as 42.
    if (text.empty() || text.size() > 4 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoi(text);
    return value >= 1;
}

// Five digits at most, so stoi cannot overflow. 0 is taken and lets the server pick a free port;
// 65536 to 99999 are refused.
bool ParsePort(const std::string& text, int& port) {
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    port = std::stoi(text);
    return port <= 65535;
}

// HOST:PORT or [IPv6]:PORT.
bool ParseListen(const std::string& text, std::string& host, int& port) {
    // The port is split off at the last colon, so hosts with colons still parse: "[::1]:8080"
    // splits before 8080. An empty host, as in ":80", is refused.
    std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    host = text.substr(0, colon);
    // Brackets are stripped, "[::1]" giving "::1"; "[]" fails the size check. An unbracketed IPv6
    // host such as "::1:80" also parses, the host being all before the last colon.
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
    // "*" stands for all addresses without any lookup.
    if (host == "*")
        return true;
    addrinfo hints{};
    // Both families are asked for, since a name may resolve to IPv4, IPv6 or both, and any
    // wildcard among them counts.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), "0", &hints, &found) != 0)
        return false; // binding fails and says so
    bool wildcard = false;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET) {
            const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
            // INADDR_ANY is put into network order to compare with s_addr, which getaddrinfo fills
            // in network order.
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

// 2 is the exit code ParseMainOptions passes back for every usage error.
int UsageError(const std::string& text) {
    std::cerr << "verocantine-service: " << text << "\n\n" << kUsage;
    return 2;
}

} // namespace

std::string HostForUrl(const std::string& host) {
    // "::1" becomes "[::1]"; a name or an IPv4 address, having no colon, is left as it is.
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

std::optional<int> ParseMainOptions(int argc, char** argv, TMainOptions& options) {
    bool haveListen = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // value advances i, so the loop's own increment then steps past the consumed argument;
        // with nothing left it returns false, which each option turns into a usage error.
        const auto value = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string text;
        // Help and version answer at once, whatever follows; an error in an argument before them
        // is reported first, since arguments are handled in order.
        if (arg == "-h" || arg == "--help") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--version") {
            std::cout << "verocantine-service " << kVersionText << "\n";
            return 0;
        }
        if (arg == "--listen") {
            // A repeated option overwrites the earlier value, here and for every other option.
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
            // ".." and escape, query, backslash and space characters are refused; the path then
            // gets a leading and a trailing slash: "api/v2" becomes "/api/v2/", and an empty value
            // becomes "/".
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
            // One parse serves both timeouts; the conditional picks which field of
            // databaseTimeouts is assigned.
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
    // For a migration the serving options are neither needed nor checked; only the database must
    // be PostgreSQL.
    if (!options.migrateFrom.empty()) {
        if (!IsPostgresDatabase(options.database))
            return UsageError("--migrate-from-sqlite needs --db with a PostgreSQL database");
        return std::nullopt;
    }
    // haveListen is kept apart because the parsed host and port would not show whether --listen
    // was given.
    if (!haveListen || options.dataDir.empty())
        return UsageError("--listen and --data are required");
    // The wildcard test resolves the host, so it runs only when no public URL was given; a host
    // that does not resolve is not taken for a wildcard here.
    if (options.publicUrl.empty() && IsWildcard(options.host))
        return UsageError("--public-url is needed when listening on all addresses");
    return std::nullopt;
}
