#pragma once

#include <compare>
#include <cstdint>

// What tells a file's contents apart without reading them: the file (device, inode), its size, its
// last modification and its last change (both to the nanosecond). The modification time can be set
// back by any program (touch -d); the change time cannot, so other bytes written under the same
// size and modification time still give another identity. A file with an equal identity holds
// what was read.
struct RFileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedSeconds = 0;
    std::int64_t changedNanoseconds = 0;
    auto operator<=>(const RFileIdentity&) const = default;
};
