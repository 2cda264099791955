#pragma once

// The command line of verocantine-service: what it asks for, read and checked before anything
// starts.
#include "service_store_unit.h"

#include <filesystem>
#include <optional>
#include <string>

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

// Reads the command line into `options`. The exit status when the program ends here (--help,
// --version, or a usage error, which is printed with the usage); nothing when it goes on.
std::optional<int> ParseMainOptions(int argc, char** argv, TMainOptions& options);

// A host as it stands in a URL: an IPv6 address in brackets.
std::string HostForUrl(const std::string& host);
