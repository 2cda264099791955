/*
 * Checks system queries and the opener calls: processor count, OS version text, the distribution
 * name read from os-release, file sizes past 32 bits, and ShellOpen and ShowFileProperties handing
 * their target to xdg-open. The ShellOpenTest fixture puts its own xdg-open script first on PATH.
 * That script appends its argument count, arguments and working directory to a log file. Calls
 * reads and deletes the log, so each check sees only its own call. Every environment change made
 * through TScopedEnv is undone when that object ends.
 */
#include "os_api_unit.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sets an environment variable for the lifetime of the object.
class TScopedEnv {
public:
    // Keeps the old value, if any, so the destructor can restore it, or unset the variable when
    // there was none.
    TScopedEnv(const char* name, const std::string& value) : name(name) {
        if (const char* old = std::getenv(name))
            previous = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~TScopedEnv() {
        if (previous)
            ::setenv(name.c_str(), previous->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    // Not copyable, since two copies would each restore the variable.
    TScopedEnv(const TScopedEnv&) = delete;
    TScopedEnv& operator=(const TScopedEnv&) = delete;

private:
    std::string name;
    std::optional<std::string> previous;
};

} // namespace

TEST(SystemInformation, ProcessorsAndVersionText) {
    const int processors = ProcessorCount();
    EXPECT_GE(processors, 1);
    // The count may be below the configured processors but never above them.
    EXPECT_LE(processors, ::sysconf(_SC_NPROCESSORS_CONF));

    int major = -1, minor = -1;
    std::string text;
    ASSERT_TRUE(GetOSVersion(major, minor, text));
    // The text starts with "Linux major.minor [" and, when os-release exists, carries the
    // distribution name in brackets.
    EXPECT_GE(major, 2);
    EXPECT_GE(minor, 0);
    const std::string expectedStart =
        "Linux " + std::to_string(major) + "." + std::to_string(minor) + " [";
    EXPECT_EQ(text.substr(0, expectedStart.size()), expectedStart) << text;
    if (std::filesystem::exists("/etc/os-release")) {
        EXPECT_NE(text.find("[" + OsReleaseName(ReadFileText("/etc/os-release")) + "]"),
                  std::string::npos)
            << text;
    }
    EXPECT_EQ(text.find("[WINE]"), std::string::npos);
    EXPECT_FALSE(IsCompatibilityLayer());
}

TEST(SystemInformation, DistributionNameFromOsRelease) {
    struct Case {
        const char* content;
        const char* name;
    };
    // PRETTY_NAME wins over NAME; without it, NAME and VERSION are joined by a space. Single
    // quotes are literal, and double quotes take backslash escapes. An empty PRETTY_NAME falls
    // back to NAME, with trailing blanks and CR cut off. No name keys at all give an empty result.
    const Case cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"NAME=Fedora\nVERSION=\"39 (Workstation Edition)\"\n", "Fedora 39 (Workstation Edition)"},
        {"PRETTY_NAME='Single $quoted'\n", "Single $quoted"},
        {"PRETTY_NAME=\"Esc \\\"q\\\" \\$x \\\\\"\n", "Esc \"q\" $x \\"},
        {"PRETTY_NAME=\nNAME=Plain  \r\n", "Plain"},
        {"# comment\nID=x\nbroken line\n", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OsReleaseName(c.content), c.name) << c.content;
}

TEST(FileSize64, RegularFilesOnlyAndBeyondFourGigabytes) {
    TTempDir dir;
    WriteFileText(dir / "small", "12345");
    EXPECT_EQ(FileSize64(dir / "small"), 5);

    const auto sparse = dir / "sparse";
    int fd = ::open(sparse.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // 5 GiB lies beyond 32-bit range. ftruncate makes a sparse file that uses little disk space,
    // and the size is checked only when the file system allows the growth.
    const int64_t fiveGiB = int64_t{5} << 30;
    const bool grown = ::ftruncate(fd, fiveGiB) == 0;
    ::close(fd);
    if (grown) {
        EXPECT_EQ(FileSize64(sparse), fiveGiB);
    }

    EXPECT_EQ(FileSize64(dir / "missing"), -1);
    // A missing file or a directory gives -1; only regular files have a size.
    EXPECT_EQ(FileSize64(dir.path()), -1);
    EXPECT_EQ(FileSize64(""), -1);
}

// ShellOpen and ShowFileProperties hand their target to xdg-open as one argument; a stand-in
// xdg-open on PATH records what it was given.
class ShellOpenTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(dir / "bin");
        // printf writes $#, each argument and $(pwd) on lines of their own. XDG_OPEN_EXIT sets the
        // script's exit code, 0 by default.
        WriteFileText(dir / "bin" / "xdg-open",
                      "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" \"$(pwd)\" >> \"$XDG_OPEN_LOG\"\n"
                      "exit ${XDG_OPEN_EXIT:-0}\n");
        ::chmod((dir / "bin" / "xdg-open").c_str(), 0755);
        // Put in front of the old PATH, so this script is found before any installed xdg-open.
        path.emplace("PATH", (dir / "bin").string() + ":" + std::getenv("PATH"));
        log.emplace("XDG_OPEN_LOG", (dir / "log").string());
        std::filesystem::create_directory(dir / "docs");
        // A name with a space and double quotes, to show that it reaches xdg-open as one argument.
        WriteFileText(dir / "docs" / "Hand buch \"1\".pdf", "pdf");
    }
    // The lines xdg-open logged since the last call: argument count, arguments, working directory.
    std::vector<std::string> Calls() {
        std::vector<std::string> lines;
        // No log means the script has not run since the last call.
        if (!std::filesystem::exists(dir / "log"))
            return lines;
        std::string text = ReadFileText(dir / "log");
        // Removing the log means the next call of Calls sees only new lines.
        std::filesystem::remove(dir / "log");
        for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
             start = end + 1)
            lines.push_back(text.substr(start, end - start));
        return lines;
    }

    TTempDir dir;
    // Held in optional so they can be set in SetUp, once dir exists, and restored when the fixture
    // ends.
    std::optional<TScopedEnv> path, log;
};

TEST_F(ShellOpenTest, HandsTheTargetToXdgOpenAsOneArgument) {
    const std::string docs = (dir / "docs").string();
    const std::string pdf = docs + "/Hand buch \"1\".pdf";
    const std::string cwd = std::filesystem::current_path().string();
    struct Case {
        std::string operation, file, directory;
        int result;
        std::vector<std::string> calls;
    };
    // An empty operation or file calls nothing, and operation names ignore case. Quotes around the
    // file or directory are removed. A relative file is joined to the directory, which also
    // becomes the working directory. A mailto link passes unchanged, and properties opens the
    // containing directory. A missing file, a missing directory or an unknown operation returns
    // its code without running the script.
    const Case cases[] = {
        {"", pdf, "", kShellOpenNotCalled, {}},
        {"Open", "", "", kShellOpenNotCalled, {}},
        {"Open", pdf, "", kShellOpenOk, {"1", pdf, cwd}},
        {"open", "\"" + pdf + "\"", "", kShellOpenOk, {"1", pdf, cwd}},
        {"OPEN", "Hand buch \"1\".pdf", "\"" + docs + "\"", kShellOpenOk, {"1", pdf, docs}},
        {"open",
         "mailto:a@b.example?subject=x%20y&body=z",
         "",
         kShellOpenOk,
         {"1", "mailto:a@b.example?subject=x%20y&body=z", cwd}},
        {"explore", docs, "", kShellOpenOk, {"1", docs, cwd}},
        {"properties", pdf, "", kShellOpenOk, {"1", docs, cwd}},
        {"open", docs + "/missing.pdf", "", kShellOpenFileNotFound, {}},
        {"open", pdf, docs + "/missing-dir", kShellOpenPathNotFound, {}},
        {"print", pdf, "", kShellOpenNoAssociation, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ShellOpen(c.operation, c.file, "", c.directory, 1), c.result)
            << c.operation << " " << c.file;
        EXPECT_EQ(Calls(), c.calls) << c.operation << " " << c.file;
    }

    // ShowFileProperties, too, opens the file's directory.
    EXPECT_TRUE(ShowFileProperties(pdf));
    EXPECT_EQ(Calls(), (std::vector<std::string>{"1", docs, cwd}));
    EXPECT_FALSE(ShowFileProperties(docs + "/missing.pdf"));
    EXPECT_TRUE(Calls().empty());
}

TEST_F(ShellOpenTest, FailuresOfTheOpener) {
    const std::string pdf = (dir / "docs" / "Hand buch \"1\".pdf").string();
    {
        // Exit code 4 from the opener maps to no association, and 2 to file not found.
        TScopedEnv failing("XDG_OPEN_EXIT", "4");
        EXPECT_EQ(ShellOpen("open", pdf, "", "", 1), kShellOpenNoAssociation);
    }
    {
        TScopedEnv missing("XDG_OPEN_EXIT", "2");
        EXPECT_EQ(ShellOpen("open", pdf, "", "", 1), kShellOpenFileNotFound);
    }
    {
        // With PATH holding only the docs directory, no xdg-open is found. ShellOpen then reports
        // no association, and ShowFileProperties returns false.
        TScopedEnv noOpener("PATH", (dir / "docs").string());
        EXPECT_EQ(ShellOpen("open", pdf, "", "", 1), kShellOpenNoAssociation);
        EXPECT_FALSE(ShowFileProperties(pdf));
    }
}
