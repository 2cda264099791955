#include "cli_support.h"

// Every command of verocantine-cli, in the order of the overview. A command is defined in its own
// file cli_<name>.cpp and declared here.

TCliCommand CliInfoCommand();

const std::vector<TCliCommand>& CliCommands() {
    static const std::vector<TCliCommand> commands = {
        CliInfoCommand(),
    };
    return commands;
}
