/*
 * Checks how a command line becomes an argument vector without a shell. SplitCommandLine quotes
 * and escapes like a POSIX shell, but expands nothing and treats operators as plain text.
 * ExpandCommandTemplate first splits a template, then puts the input and output names into the
 * already split arguments. The last test runs real programs from such templates through
 * ExecuteProcessPiped. It checks that a file name full of shell syntax reaches the program as one
 * argument and that no other command runs.
 */
#include "commandline_unit.h"
#include "os_api_unit.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

using TArgs = std::vector<std::string>;

TEST(SplitCommandLine, QuotingLikeAShellWithoutExpansionOrOperators) {
    struct Case {
        const char* line;
        TArgs expected;
    };
    // Single quotes keep everything literal, backslashes included. Adjacent quoted and unquoted
    // pieces join into one argument, and an empty quote pair still yields an empty argument. A
    // backslash before a newline removes both, inside double quotes too. 'it'\''s' closes the
    // quote, adds an escaped quote, and reopens it.
    const Case cases[] = {
        {"ffmpeg -i in.mp3 -f wav -", {"ffmpeg", "-i", "in.mp3", "-f", "wav", "-"}},
        {"  a \t b\n c\r\n", {"a", "b", "c"}},
        {R"("/opt/my tools/ffmpeg" -y)", {"/opt/my tools/ffmpeg", "-y"}},
        {R"('single $(x) `y` ; z \n' next)", {R"(single $(x) `y` ; z \n)", "next"}},
        {R"(a"b"'c'd)", {"abcd"}},
        {R"("" '' x)", {"", "", "x"}},
        {R"(a\ b c\"d \\e \$f)", {"a b", "c\"d", "\\e", "$f"}},
        // inside double quotes a backslash escapes only " \ $ `; before others it stays
        {R"("q\"q \\ \$ \` \n \a")", {R"(q"q \ $ ` \n \a)"}},
        {"a\\\nb \"c\\\nd\"", {"ab", "cd"}},
        {"x;y|z>w $(cmd) `cmd` &", {"x;y|z>w", "$(cmd)", "`cmd`", "&"}},
        {R"('it'\''s')", {"it's"}},
    };
    for (const Case& c : cases) {
        TArgs arguments;
        std::string error;
        // Every case must succeed and leave the error empty.
        EXPECT_TRUE(SplitCommandLine(c.line, arguments, error)) << c.line << ": " << error;
        EXPECT_EQ(arguments, c.expected) << c.line;
        EXPECT_EQ(error, "");
    }
}

TEST(SplitCommandLine, RefusesUnbalancedQuotesAndEmptyLines) {
    struct Case {
        const char* line;
        const char* error;
    };
    // Whitespace alone counts as empty, and an escaped quote at the end does not close an open
    // double quote.
    const Case cases[] = {
        {"", "command line is empty"},
        {" \t\n", "command line is empty"},
        {R"(dec "open -y)", "command line has an unterminated \" quote"},
        {R"(dec "ends with escaped quote\")", "command line has an unterminated \" quote"},
        {"dec 'open", "command line has an unterminated ' quote"},
        {"dec end\\", "command line ends with a backslash"},
    };
    for (const Case& c : cases) {
        // Starts non-empty to show that a failure clears the arguments instead of leaving them.
        TArgs arguments{"stale"};
        std::string error;
        EXPECT_FALSE(SplitCommandLine(c.line, arguments, error)) << c.line;
        EXPECT_EQ(error, c.error) << c.line;
        EXPECT_TRUE(arguments.empty()) << c.line;
    }
}

TEST(ExpandCommandTemplate, PlaceholdersInsideArgumentsAfterSplitting) {
    // Holds quotes, command substitution, a semicolon, a newline and placeholder text. It shows
    // that a substituted name is taken exactly as it is.
    const std::string hostile = "/music/a\"b; $(touch pwned) `x`\n'c' %o \\.wav";
    struct Case {
        const char* commandTemplate;
        std::string input;
        std::string output;
        TArgs expected;
    };
    const Case cases[] = {
        // the preset of the settings dialog
        {R"("/usr/bin/ffmpeg" -loglevel quiet -i "%i" -f wav -t 1260 -y "%o")",
         "/music/a b.mp3",
         "pipe:1",
         {"/usr/bin/ffmpeg", "-loglevel", "quiet", "-i", "/music/a b.mp3", "-f", "wav", "-t",
          "1260", "-y", "pipe:1"}},
        {"dec %I --out=%O '%i'", "/x/in", "/y/out", {"dec", "/x/in", "--out=/y/out", "/x/in"}},
        // text of a file name is not looked at again: no placeholder, no quoting, no splitting
        {"dec %i %o", "/m/100%o 50%i.mp3", "/t/%i.wav", {"dec", "/m/100%o 50%i.mp3", "/t/%i.wav"}},
        {"dec -i \"%i\" -o %o", hostile, hostile, {"dec", "-i", hostile, "-o", hostile}},
        {"dec %%i 100% %x", "IN", "OUT", {"dec", "%IN", "100%", "%x"}},
        {"dec %i", "", "", {"dec", ""}},
    };
    for (const Case& c : cases) {
        TArgs arguments;
        std::string error;
        EXPECT_TRUE(ExpandCommandTemplate(c.commandTemplate, c.input, c.output, arguments, error))
            << c.commandTemplate;
        EXPECT_EQ(arguments, c.expected) << c.commandTemplate;
    }
    TArgs arguments;
    std::string error;
    // Splitting comes before substitution, so an unbalanced quote in the template fails with the
    // splitter's error.
    EXPECT_FALSE(ExpandCommandTemplate("dec \"%i", "in", "out", arguments, error));
    EXPECT_EQ(error, "command line has an unterminated \" quote");
}

// A file whose name would run commands in a shell reaches a real program as the one argument it
// is, and nothing else runs.
TEST(ExpandCommandTemplate, HostileFileNameRunsNothingElse) {
    TTempDir dir;
    // Quotes, both kinds of command substitution, semicolons, a backslash and a newline, all in
    // one file name.
    const std::string name = "a\"b; $(touch pwned) `touch pwned2`; touch pwned3 'q' \\\n.wav";
    const std::string file = (dir / name).string();
    WriteFileText(file, "AUDIO");

    // the child works in the caller's directory: make that the temporary one, so a shell's
    // touch would leave its files there
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    // Restores the working directory even when an ASSERT leaves the test early.
    struct TRestore {
        std::filesystem::path path;
        ~TRestore() { std::filesystem::current_path(path); }
    } restore{previous};

    struct Case {
        const char* commandTemplate;
        std::string expectedOutput;
    };
    // Quoted and unquoted %i must give the same single argument; printf and echo print it back, so
    // their output shows it arrived whole.
    const Case cases[] = {
        {R"(cat "%i")", "AUDIO"},
        {"cat %i", "AUDIO"},
        {"printf '[%s]' %i", "[" + file + "]"},
        {"/bin/echo -n %i", file},
    };
    for (const Case& c : cases) {
        TArgs arguments;
        std::string error;
        ASSERT_TRUE(ExpandCommandTemplate(c.commandTemplate, file, "", arguments, error));
        std::stringstream out, err;
        // Time-out in milliseconds, then the cap on kept output in bytes.
        EXPECT_TRUE(ExecuteProcessPiped(arguments, out, err, 20000, 1 << 20))
            << c.commandTemplate << ": " << err.str();
        EXPECT_EQ(out.str(), c.expectedOutput) << c.commandTemplate;
    }
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        entries.push_back(entry.path().filename().string());
    // Only the audio file may remain; a touch run by any shell would have added a file here.
    EXPECT_EQ(entries, std::vector<std::string>{name});
}
