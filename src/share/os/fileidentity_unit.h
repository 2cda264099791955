#pragma once

#include <cstdint>

// What tells a file's contents apart without reading them: the file (device, inode), its size and
// its last modification (to the nanosecond). A file with an equal identity holds what was read.
struct RFileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    bool operator==(const RFileIdentity&) const = default;
};
