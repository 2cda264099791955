#include "cli_support.h"

// Every command of verocantine-cli, in the order of the overview. A command is defined in its own
// file cli_<name>.cpp and declared here.

TCliCommand CliInfoCommand();
TCliCommand CliFingerprintCommand();
TCliCommand CliMemoryCommand();
TCliCommand CliTagsCommand();
TCliCommand CliStateCommand();
TCliCommand CliCompareCommand();
TCliCommand CliCacheInfoCommand();
TCliCommand CliIdentifyCommand();
TCliCommand CliHistoryCommand();
TCliCommand CliUndoCommand();
TCliCommand CliDuplicatesCommand();
TCliCommand CliOrganiseCommand();

const std::vector<TCliCommand>& CliCommands() {
    static const std::vector<TCliCommand> commands = {
        CliInfoCommand(),    CliFingerprintCommand(), CliMemoryCommand(),     CliTagsCommand(),
        CliStateCommand(),   CliCompareCommand(),     CliCacheInfoCommand(),  CliIdentifyCommand(),
        CliHistoryCommand(), CliUndoCommand(),        CliDuplicatesCommand(), CliOrganiseCommand(),
    };
    return commands;
}
