#include "cli_test_support.h"

#include <gtest/gtest.h>

TEST(CliUsage, HelpAndUsageErrors) {
    struct Case {
        std::string args;
        int status;
        std::string expectedInOutput;
    };
    const std::vector<Case> cases = {
        {"--help", 0, "usage: verocantine-cli"},
        {"help", 0, "commands:"},
        {"--version", 0, "0.1.0.0"},
        {"", 2, ""},
        {"no-such-command", 2, ""},
        {"help no-such-command", 2, ""},
    };
    for (const Case& c : cases) {
        std::string output;
        EXPECT_EQ(RunCommand(Cli() + " " + c.args + " 2>/dev/null", &output), c.status) << c.args;
        EXPECT_NE(output.find(c.expectedInOutput), std::string::npos) << c.args;
    }
}

TEST(ServiceUsage, PrintsUsage) {
    std::string output;
    EXPECT_EQ(
        RunCommand(ShellQuote((BinDir() / "verocantine-service").string()) + " --help", &output),
        0);
    EXPECT_NE(output.find("--listen HOST:PORT"), std::string::npos);
}
