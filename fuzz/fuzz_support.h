#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

// What the fuzz targets share: a hard check and a scratch directory for targets that go through
// files.

inline void Require(bool condition) {
    if (!condition)
        std::abort();
}

// A directory of this process, on a memory file system when there is one (writers sync their
// files), removed again when the fuzzer ends.
inline const std::string& FuzzWorkDirectory() {
    struct TWorkDirectory {
        std::string path;
        TWorkDirectory() {
            path = (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                   std::string("/verocantine-fuzz-XXXXXX");
            Require(mkdtemp(path.data()) != nullptr);
        }
        ~TWorkDirectory() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const TWorkDirectory directory;
    return directory.path;
}

// Replaces the file at path by the input bytes.
inline void WriteFuzzInput(const std::string& path, const uint8_t* data, size_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Require(fd >= 0);
    Require(size == 0 || write(fd, data, size) == static_cast<ssize_t>(size));
    close(fd);
}

inline std::vector<uint8_t> ReadFuzzFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
