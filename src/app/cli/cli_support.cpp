#include "cli_support.h"

#include "syspfadutil_unit.h"
#include "verocantine_glob_unit.h"

#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <system_error>

int CliUsageError(const TCliCommand& command, const std::string& message) {
    std::cerr << "verocantine-cli " << command.name << ": " << message << "\n\n"
              << command.usage << std::flush;
    return kExitUsage;
}

const TCliCommand& CliCommand(const std::string& name) {
    for (const TCliCommand& command : CliCommands())
        if (command.name == name)
            return command;
    throw std::out_of_range("unknown command " + name);
}

bool IsHelpOption(const std::string& arg) {
    return arg == "-h" || arg == "--help";
}

std::string ExistingConfigurationFile() {
    const std::string dataDirectory = FindDataDirectory(ProductName, false);
    if (dataDirectory.empty())
        return {};
    startpfad_write = dataDirectory;
    std::error_code error;
    return std::filesystem::is_regular_file(ConfigurationFilePath(), error)
               ? ConfigurationFilePath()
               : std::string();
}
