/*
 * Builds an RFileIdentity from a stat result, so two files can be compared by their metadata
 * without reading them.
 */
#pragma once

#include "fileidentity_unit.h"

#include <sys/stat.h>

// The identity of the file status describes.
inline RFileIdentity IdentityOf(const struct stat& status) {
    // The values go in RFileIdentity's declaration order: device, inode, size, then the
    // modification and change times, each as seconds and nanoseconds.
    return {static_cast<std::uint64_t>(status.st_dev),
            static_cast<std::uint64_t>(status.st_ino),
            status.st_size,
            status.st_mtim.tv_sec,
            status.st_mtim.tv_nsec,
            status.st_ctim.tv_sec,
            status.st_ctim.tv_nsec};
}
