/*
 * Serves a file's naming values from a map keyed by path, valid while the stored modification time
 * and size still match; otherwise reads the file again and stores the result.
 */
#include "naming_values_cache_unit.h"

#include "organise_unit.h"

#include <system_error>

namespace fs = std::filesystem;

RNamingValues TNamingValuesCache::ValuesOf(const std::string& file) {
    std::error_code timeError, sizeError;
    const fs::file_time_type time = fs::last_write_time(file, timeError);
    const std::uintmax_t size = fs::file_size(file, sizeError);
    // If either query fails, the file is read every time and nothing is stored.
    const bool known = !timeError && !sizeError;
    if (known) {
        const std::lock_guard<std::mutex> lock(fMutex);
        const auto kept = fValues.find(file);
        if (kept != fValues.end() && kept->second.time == time && kept->second.size == size)
            return kept->second.values;
    }
    // The read runs outside the lock, so threads reading different files do not wait on each
    // other.
    RNamingValues values = NamingValuesOf(file);
    if (known) {
        const std::lock_guard<std::mutex> lock(fMutex);
        fValues[file] = {time, size, values};
    }
    return values;
}
