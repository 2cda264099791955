#pragma once

// Making real audio files with the encoders and asking independent tools about them.

#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

// Runs a command of the test set-up; on failure the assertion carries its output.
inline ::testing::AssertionResult Shell(const std::string& command) {
    std::string output;
    const int status = RunCommand(command + " 2>&1", &output);
    if (status == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << command << " -> " << status << "\n" << output;
}

// The whitespace-separated words a command prints (empty when it fails).
inline std::vector<std::string> ShellWords(const std::string& command) {
    std::string output;
    if (RunCommand(command, &output) != 0)
        return {};
    std::istringstream stream(output);
    std::vector<std::string> words;
    for (std::string word; stream >> word;)
        words.push_back(word);
    return words;
}

// Debian's python with mutagen, the independent reader of the tests.
inline std::string Mutagen() {
    return "/usr/bin/python3 -c ";
}

inline std::int64_t FileSize(const std::string& path) {
    return static_cast<std::int64_t>(std::filesystem::file_size(path));
}
