#include "cli_support.h"

#include <iostream>
#include <stdexcept>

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

bool IsHelpOption(const std::string& arg) { return arg == "-h" || arg == "--help"; }
