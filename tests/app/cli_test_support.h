#pragma once

#include "test_support.h"

#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

// The built verocantine-cli, quoted for the shell.
inline std::string Cli() {
    return ShellQuote((BinDir() / "verocantine-cli").string());
}

// One JSON object per output line, as the commands print them with --json.
inline std::vector<nlohmann::json> JsonLines(const std::string& output) {
    std::vector<nlohmann::json> objects;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        objects.push_back(nlohmann::json::parse(line));
    return objects;
}
