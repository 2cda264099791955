#pragma once

// A throw-away PostgreSQL cluster for tests and load programs: initdb into a temporary directory,
// a server on a free loopback port with its socket in that directory, removed again by Stop() or
// the destructor. The server refuses to run as root, so under root the cluster belongs to the
// "postgres" system user (else "nobody") and its programs run through runuser. Free of the test
// framework.
//
//   TPostgresCluster cluster;
//   if (!cluster.Start()) GTEST_SKIP() << cluster.Error();
//   const std::string url = cluster.CreateDatabase("community"); // postgresql://...
#include <filesystem>
#include <string>

class TPostgresCluster {
public:
    TPostgresCluster() = default;
    ~TPostgresCluster() { Stop(); }
    TPostgresCluster(const TPostgresCluster&) = delete;
    TPostgresCluster& operator=(const TPostgresCluster&) = delete;

    // The newest /usr/lib/postgresql/*/bin with initdb, pg_ctl and createdb; empty when there is
    // none. $VEROCANTINE_PG_BIN, when set, names the directory instead.
    static std::filesystem::path ServerPrograms();

    // Creates and starts the cluster. durable=false turns fsync off (a test needs the server's
    // commits to survive the service, not the machine). settings: more server settings, as
    // "-c name=value ...". False with Error() set.
    bool Start(bool durable = false, const std::string& settings = "");
    // Stops the server at once and removes its directory.
    void Stop();
    // Stops the server at once, as a crash does (open transactions are lost, connections
    // broken), and starts it again on the same port with the same data. False with Error() set.
    bool Restart();

    // Creates a database; its URL, empty with Error() set on failure.
    std::string CreateDatabase(const std::string& name);

    bool Running() const { return fRunning; }
    int Port() const { return fPort; }
    const std::string& Error() const { return fError; }
    const std::filesystem::path& Directory() const { return fDirectory; }

private:
    bool Fail(const std::string& text);
    int Run(const std::string& command, bool asOwner);
    bool StartServer();

    std::filesystem::path fPrograms;
    std::filesystem::path fDirectory;
    std::string fOwner;   // runuser -u fOwner, when running as root
    std::string fOptions; // the server's, as started
    int fPort = 0;
    bool fRunning = false;
    std::string fError;
};
