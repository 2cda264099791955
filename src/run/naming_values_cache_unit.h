#pragma once

#include "naming_pattern_unit.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>

// The values of files planned before, kept while a file's size and modification time stay the
// same: a preview that follows a pattern as it is typed applies each new pattern without reading
// every tag again (ROrganiseSettings::valuesOf). A plan cut short may still read while the next
// one starts: the cache is shared between threads.
class TNamingValuesCache {
public:
    // The file's values as NamingValuesOf reads them, from the cache while the file is unchanged.
    RNamingValues ValuesOf(const std::string& file);

private:
    struct RKept {
        std::filesystem::file_time_type time;
        std::uintmax_t size = 0;
        RNamingValues values;
    };
    std::mutex fMutex;
    std::unordered_map<std::string, RKept> fValues;
};
