#pragma once

#include <functional>
#include <string>
#include <vector>

// One subcommand of verocantine-cli. Run gets the arguments after the command's name and returns
// the process exit status: 0 done, 1 failed, 2 usage error.
struct TCliCommand {
    std::string name;
    std::string summary; // one line for the overview
    std::string usage;   // the command's own help text
    std::function<int(const std::vector<std::string>& args)> run;
};

const std::vector<TCliCommand>& CliCommands();

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Prints "verocantine-cli <name>: <message>" and the command's usage to stderr; returns kExitUsage.
int CliUsageError(const TCliCommand& command, const std::string& message);
// The command of that name; throws std::out_of_range for an unknown name.
const TCliCommand& CliCommand(const std::string& name);
// True for "-h" and "--help".
bool IsHelpOption(const std::string& arg);

// Verocantine.ini of the data directory ($XDG_DATA_HOME/Verocantine, ...), or empty when there is
// none yet; sets startpfad_write when the data directory exists. Nothing is created.
std::string ExistingConfigurationFile();
