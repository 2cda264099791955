/*
 * Checks how the command-line programs answer help and usage requests: each case runs
 * verocantine-cli through RunCli, then compares the exit status, a text expected in standard
 * output and the first line of standard error; the service program is run with --help and its
 * output searched.
 */
#include "cli_test_support.h"

#include <gtest/gtest.h>

TEST(CliUsage, HelpAndUsageErrors) {
    struct Case {
        std::string args;
        int status;
        std::string expectedInOutput;
        std::string error; // first line of the standard error
    };
    // Status 2 marks usage errors. An empty expectedInOutput always passes, because find("")
    // returns 0 on any output.
    const std::vector<Case> cases = {
        {"--help", 0, "usage: verocantine-cli", ""},
        {"help", 0, "commands:", ""},
        {"--version", 0, "0.1.0.0", ""},
        {"", 2, "",
         "verocantine-cli 0.1.0.0 - identifies music files by their sound and completes "
         "their tags"},
        {"no-such-command", 2, "", "verocantine-cli: unknown command \"no-such-command\""},
        {"help no-such-command", 2, "", "verocantine-cli: unknown command \"no-such-command\""},
    };
    for (const Case& c : cases) {
        const TCliRun run = RunCli(c.args);
        EXPECT_EQ(run.status, c.status) << c.args;
        EXPECT_NE(run.out.find(c.expectedInOutput), std::string::npos) << c.args;
        EXPECT_EQ(run.firstErrorLine(), c.error) << c.args;
    }
    // A usage error shows the usage after the message; a wrong command, the list of commands.
    EXPECT_NE(RunCli("no-such-command").err.find("\ncommands:\n"), std::string::npos);
}

TEST(ServiceUsage, PrintsUsage) {
    std::string output;
    // RunCommand fills output with standard output only, so the option text must appear there.
    EXPECT_EQ(
        RunCommand(ShellQuote((BinDir() / "verocantine-service").string()) + " --help", &output),
        0);
    EXPECT_NE(output.find("--listen HOST:PORT"), std::string::npos);
}
