/*
 * Sets up a disposable PostgreSQL cluster for tests by running its server programs through the
 * shell. Start stops any earlier cluster, finds the programs, makes a temporary directory, hands
 * it to an unprivileged user when running as root, runs initdb, and then starts the server on a
 * free loopback port. CreateDatabase runs createdb and returns a connection URL, Restart does an
 * immediate stop followed by a start, and Stop shuts the server down and deletes the directory.
 * Every failure stores its text through Fail and returns false or an empty string; fPrograms,
 * fDirectory, fOwner, fPort, fOptions and fRunning carry state between the calls.
 */
#include "postgres_cluster.h"

#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// Quotes for a POSIX shell: single quotes around the text, with each ' written as '\'' (close the
// quote, an escaped quote, reopen), so it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// A port nobody listens on right now.
int FreePort() {
    // Binding to port 0 lets the kernel choose a free port, which is read back and released. It
    // returns 0 when no socket can be made or bound.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

std::string FileText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

std::filesystem::path TPostgresCluster::ServerPrograms() {
    // A set, non-empty variable wins outright: if its directory lacks initdb, the result is empty
    // and the standard directories are not searched.
    if (const char* dir = std::getenv("VEROCANTINE_PG_BIN"); dir != nullptr && *dir != '\0')
        return std::filesystem::exists(std::filesystem::path(dir) / "initdb")
                   ? std::filesystem::path(dir)
                   : std::filesystem::path();
    std::vector<std::filesystem::path> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", error)) {
        const std::filesystem::path bin = entry.path() / "bin";
        if (std::filesystem::exists(bin / "initdb") && std::filesystem::exists(bin / "pg_ctl") &&
            std::filesystem::exists(bin / "createdb"))
            found.push_back(bin);
    }
    if (found.empty())
        return {};
    // Versions are numbers: the longest, then the greatest name is the newest.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        const std::string x = a.parent_path().filename().string();
        const std::string y = b.parent_path().filename().string();
        return x.size() != y.size() ? x.size() < y.size() : x < y;
    });
    return found.back();
}

bool TPostgresCluster::Fail(const std::string& text) {
    fError = text;
    return false;
}

int TPostgresCluster::Run(const std::string& command, bool asOwner) {
    // When running as root, the owner's name is set and the command runs as that user through
    // runuser. The status comes from std::system, so any nonzero value means failure.
    const std::string full =
        (asOwner && !fOwner.empty() ? "runuser -u " + fOwner + " -- " : std::string()) + command;
    return std::system(full.c_str());
}

bool TPostgresCluster::Start(bool durable, const std::string& settings) {
    // Stopping first means a second Start also deletes the directory of the earlier cluster.
    Stop();
    fPrograms = ServerPrograms();
    if (fPrograms.empty())
        return Fail("no PostgreSQL server programs (initdb, pg_ctl) in /usr/lib/postgresql/*/bin; "
                    "scripts/install-deps installs them");
    std::string pattern = (std::filesystem::temp_directory_path() / "verocantine-pg-XXXXXX");
    // mkdtemp replaces the XXXXXX in the buffer itself, which is why the pattern is a writable
    // string.
    if (::mkdtemp(pattern.data()) == nullptr)
        return Fail("cannot create a temporary directory");
    fDirectory = pattern;
    if (::geteuid() == 0) {
        const passwd* user = ::getpwnam("postgres");
        if (user == nullptr)
            user = ::getpwnam("nobody");
        if (user == nullptr)
            return Fail("running as root and neither the postgres nor the nobody user exists");
        fOwner = user->pw_name;
        if (::chown(fDirectory.c_str(), user->pw_uid, user->pw_gid) != 0)
            return Fail("cannot hand " + fDirectory.string() + " to " + fOwner);
    }
    const std::filesystem::path data = fDirectory / "data";
    const std::filesystem::path log = fDirectory / "setup.log";
    // The cluster trusts every local connection for its superuser, and initdb's output goes to
    // setup.log so a failure can quote it.
    if (Run(Quoted((fPrograms / "initdb").string()) + " -D " + Quoted(data.string()) +
                " -A trust -U verocantine -E UTF8 --locale=C --no-sync > " + Quoted(log.string()) +
                " 2>&1",
            true) != 0)
        return Fail("initdb failed: " + FileText(log));
    // A port taken between the look and the start makes the start fail; try a few.
    for (int attempt = 0; attempt < 5 && !fRunning; ++attempt) {
        fPort = FreePort();
        fOptions = "-p " + std::to_string(fPort) + " -k " + fDirectory.string() +
                   " -c listen_addresses=127.0.0.1 -c max_connections=200" +
                   (durable ? "" : " -c fsync=off") + (settings.empty() ? "" : " " + settings);
        fRunning = StartServer();
    }
    if (!fRunning)
        return Fail("the PostgreSQL server did not start: " + FileText(fDirectory / "setup.log") +
                    FileText(fDirectory / "server.log"));
    return true;
}

bool TPostgresCluster::StartServer() {
    // -w -t 60 makes pg_ctl wait up to 60 seconds for the server, so exit status 0 means it is
    // accepting connections.
    return Run(Quoted((fPrograms / "pg_ctl").string()) + " -D " +
                   Quoted((fDirectory / "data").string()) + " -l " +
                   Quoted((fDirectory / "server.log").string()) + " -o " + Quoted(fOptions) +
                   " -w -t 60 start > " + Quoted((fDirectory / "setup.log").string()) + " 2>&1",
               true) == 0;
}

bool TPostgresCluster::Restart() {
    if (!fRunning)
        return Fail("the cluster is not running");
    // An immediate stop whose result is ignored; only the following start decides success.
    Run(Quoted((fPrograms / "pg_ctl").string()) + " -D " + Quoted((fDirectory / "data").string()) +
            " -m immediate -w stop > /dev/null 2>&1",
        true);
    fRunning = StartServer();
    if (!fRunning)
        return Fail("the PostgreSQL server did not start again: " +
                    FileText(fDirectory / "setup.log") + FileText(fDirectory / "server.log"));
    return true;
}

std::string TPostgresCluster::CreateDatabase(const std::string& name) {
    if (!fRunning) {
        Fail("the cluster is not running");
        return {};
    }
    const std::filesystem::path log = fDirectory / "createdb.log";
    // Runs as the caller and not as the owner, since it connects over TCP with trust
    // authentication.
    if (Run(Quoted((fPrograms / "createdb").string()) + " -h 127.0.0.1 -p " +
                std::to_string(fPort) + " -U verocantine " + Quoted(name) + " > " +
                Quoted(log.string()) + " 2>&1",
            false) != 0) {
        Fail("createdb failed: " + FileText(log));
        return {};
    }
    return "postgresql://verocantine@127.0.0.1:" + std::to_string(fPort) + "/" + name;
}

void TPostgresCluster::Stop() {
    if (fRunning)
        Run(Quoted((fPrograms / "pg_ctl").string()) + " -D " +
                Quoted((fDirectory / "data").string()) + " -m immediate -w stop > /dev/null 2>&1",
            true);
    fRunning = false;
    // remove_all with an error code never throws, and clearing the path makes a second Stop do
    // nothing.
    if (!fDirectory.empty()) {
        std::error_code error;
        std::filesystem::remove_all(fDirectory, error);
        fDirectory.clear();
    }
}
