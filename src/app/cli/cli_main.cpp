/*
 * Entry point of the command-line tool: it sets the message language, answers the overview,
 * version and help requests itself, and hands every other first argument to the matching command
 * from CliCommands along with the remaining arguments. Before a command runs, leftover temporary
 * save files are removed, and a save recording and an interrupt handler are kept alive for the
 * whole of command.run.
 */
#include "cli_language.h"
#include "cli_support.h"
#include "tag_advanced_datahandler_unit.h"
#include "version_unit.h"

#include <iostream>
#include <string>
#include <vector>

namespace {
void PrintOverview(std::ostream& out) {
    out << "verocantine-cli " << kVersionText
        << " - identifies music files by their sound and completes their tags\n\n"
           "usage: verocantine-cli COMMAND [OPTIONS] [ARGUMENTS]\n"
           "       verocantine-cli help COMMAND\n"
           "       verocantine-cli --version\n\n"
           "commands:\n";
    // Pads each name to 12 columns so the summaries line up, so "info" gets eight spaces; a name
    // of 12 or more characters gets a single space.
    for (const TCliCommand& command : CliCommands())
        out << "  " << command.name
            << std::string(command.name.size() < 12 ? 12 - command.name.size() : 1, ' ')
            << command.summary << "\n";
    out << "\nexit status: 0 done, 1 failed, 2 usage error\n"
           "messages: German in a German locale (LC_ALL, LC_MESSAGES or LANG), English otherwise;\n"
           "          VEROCANTINE_LANGUAGE=de or =en chooses\n";
}
} // namespace

int main(int argc, char** argv) {
    // Called before any command runs, so the engine's texts come out in the chosen language from
    // the start.
    UseCliLanguage();
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        // With no arguments at all the overview goes to stderr with the usage-error status, unlike
        // an explicit help request.
        PrintOverview(std::cerr);
        return kExitUsage;
    }
    const std::string& first = args.front();
    if (IsHelpOption(first)) {
        PrintOverview(std::cout);
        return kExitOk;
    }
    if (first == "--version") {
        std::cout << "verocantine-cli " << kVersionText << "\n";
        return kExitOk;
    }
    if (first == "help") {
        if (args.size() == 1) {
            PrintOverview(std::cout);
            return kExitOk;
        }
        for (const TCliCommand& command : CliCommands())
            if (command.name == args[1]) {
                std::cout << command.usage;
                return kExitOk;
            }
        std::cerr << "verocantine-cli: unknown command \"" << args[1] << "\"\n";
        return kExitUsage;
    }
    for (const TCliCommand& command : CliCommands()) {
        if (command.name != first)
            continue;
        std::vector<std::string> rest(args.begin() + 1, args.end());
        // A help option anywhere after the command name shows that command's usage instead of
        // running it.
        for (const std::string& arg : rest)
            if (IsHelpOption(arg)) {
                std::cout << command.usage;
                return kExitOk;
            }
        // Saves cut off by a kill leave temporary files as large as the user's files.
        FIO_cleanupatstart(FIO_saveregistrydirectory());
        // Both objects are built after the cleanup and destroyed when run returns, so they cover
        // the whole command.
        const TCliSaveRecording recording;
        const TCliInterruptHandler interrupt;
        return command.run(rest);
    }
    std::cerr << "verocantine-cli: unknown command \"" << first << "\"\n\n";
    PrintOverview(std::cerr);
    return kExitUsage;
}
