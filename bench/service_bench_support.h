#pragma once

// What the benches of the service share: a title stored as a contribution stores it, and the
// resident memory of a process.
#include "afpcachebin_unit.h"
#include "service_request_unit.h"
#include "service_store_unit.h"

#include <sys/types.h>

#include <cstdio>
#include <optional>
#include <string>

// Stores afp with tags as a contribution of a new title would; the stored title.
inline TServiceStore::TMatch ContributeTitle(TServiceStore& store, const RAFP& afp,
                                             const TWebAPI_Tag& tags, int64_t& lastSeen) {
    std::vector<uint8_t> record;
    TAfpCacheBin::afptoafpcacheentry(kAfpRevisionWritten, afp, record);
    bool created = false;
    return store.Contribute(
        lastSeen, [](const TServiceStore::TChange&) {},
        [] { return std::optional<TServiceStore::TMatch>(); }, afp,
        static_cast<uint8_t>(kAfpRevisionWritten), record, tags, ServiceVoter("", "bench"),
        created);
}

// Resident memory (VmRSS) of a process in bytes; 0 when unreadable.
inline double ResidentBytes(pid_t pid) {
    std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (file == nullptr)
        return 0;
    char line[256];
    double kilobytes = 0;
    while (std::fgets(line, sizeof line, file) != nullptr)
        if (std::sscanf(line, "VmRSS: %lf kB", &kilobytes) == 1)
            break;
    std::fclose(file);
    return kilobytes * 1024;
}
