#include "cli_support.h"

// Every command of verocantine-cli, in the order of the overview. A command is defined in its own
// file cli_<name>.cpp and declared here.

TCliCommand CliInfoCommand();
TCliCommand CliFingerprintCommand();
TCliCommand CliStateCommand();
TCliCommand CliCompareCommand();
TCliCommand CliCacheInfoCommand();
TCliCommand CliMemoryCommand();

const std::vector<TCliCommand>& CliCommands() {
    static const std::vector<TCliCommand> commands = {
        CliInfoCommand(),    CliFingerprintCommand(), CliStateCommand(),
        CliCompareCommand(), CliCacheInfoCommand(),   CliMemoryCommand(),
    };
    return commands;
}
