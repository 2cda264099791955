/*
 * Runs child processes through ExecuteProcessPiped, ExecuteProcess and ExecuteProcessStreamed. It
 * checks their results, output and error texts, output limits, time-outs, parallel calls, and
 * ending by RequestProgramEnd. Several children write their own process id and their grandchild's
 * to a file. The tests read these back and poll /proc and kill(0) until every process is gone.
 */
#include "os_api_unit.h"
#include "program_end_unit.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

namespace {

// After a call, both streams must be positioned at their start for reading and for writing.
void ExpectAtStart(std::stringstream& stream, const std::string& label) {
    EXPECT_EQ(stream.tellg(), 0) << label;
    EXPECT_EQ(stream.tellp(), 0) << label;
}

// Gone, or a zombie nobody reaps (an orphan's zombie stays when process 1 does not reap).
bool ProcessGone(pid_t pid) {
    // ESRCH means no such process; other errors, such as a lack of permission, do not count as
    // gone.
    if (::kill(pid, 0) != 0 && errno == ESRCH)
        return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // No stat file means the process vanished between the two checks.
    if (!std::getline(stat, line))
        return true;
    // The state letter follows the last ')' and a space, because the name in parentheses may
    // itself hold ')'. For "123 (sh) Z ...", close is 7 and line[9] is 'Z'.
    size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Polls every 20 ms until the process is gone, and returns false once the limit has passed.
bool ProcessGoneWithin(pid_t pid, std::chrono::seconds limit) {
    const auto deadline = TClock::now() + limit;
    while (!ProcessGone(pid)) {
        if (TClock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Reads whitespace-separated ids up to the first non-number or the end; a missing file gives none.
std::vector<pid_t> ReadPids(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<pid_t> pids;
    for (pid_t pid; in >> pid;)
        pids.push_back(pid);
    return pids;
}

} // namespace

TEST(ExecuteProcessPiped, OutcomesAndTheirTexts) {
    struct Case {
        const char* commandLine;
        bool ok;
        std::string out;
        std::string err;
    };
    // A non-zero exit gives false and appends "process exit code N" after the child's own error
    // output. The shell killed by signal 9 is reported as 137, that is 128 + 9. A program that
    // cannot start yields the system's error text.
    const Case cases[] = {
        {R"(printf '%s|' "a b" 'c d')", true, "a b|c d|", ""},
        {"sh -c 'echo oops >&2; exit 2'", false, "", "oops\nprocess exit code 2\n"},
        {"no-such-program-verocantine", false, "", "No such file or directory\n"},
        {"sh -c 'printf partial; kill -9 $$'", false, "partial", "process exit code 137\n"},
        // standard input is none: cat ends at once
        {"cat", true, "", ""},
        {"\"unbalanced", false, "", "command line has an unterminated \" quote\n"},
    };
    for (const Case& c : cases) {
        std::stringstream out, err;
        // Time-out in milliseconds, then the cap on kept output in bytes.
        EXPECT_EQ(ExecuteProcessPiped(c.commandLine, out, err, 20000, 1 << 20), c.ok)
            << c.commandLine;
        EXPECT_EQ(out.str(), c.out) << c.commandLine;
        EXPECT_EQ(err.str(), c.err) << c.commandLine;
        ExpectAtStart(out, c.commandLine);
        ExpectAtStart(err, c.commandLine);
    }
}

// Megabytes on both pipes, standard output first: reading one pipe to its end before the other
// would leave the child stuck on a full error pipe.
TEST(ExecuteProcessPiped, LargeOutputOnBothPipesWithoutStalling) {
    // Writes 6 MB to output, 6 MB to error, then 3 MB to output. yes writes a letter and a
    // newline, so half of each block is letters: 3000000 'o' and 1500000 'O'.
    const std::vector<std::string> arguments{
        "sh", "-c",
        "yes o | head -c 6000000; yes e | head -c 6000000 >&2; yes O | head -c 3000000"};
    {
        std::stringstream out, err;
        ASSERT_TRUE(ExecuteProcessPiped(arguments, out, err, 120000, 262144000)) << err.str();
        const std::string text = out.str();
        EXPECT_EQ(text.size(), 9000000u);
        EXPECT_EQ(std::count(text.begin(), text.end(), 'o'), 3000000);
        EXPECT_EQ(std::count(text.begin(), text.end(), 'O'), 1500000);
        EXPECT_EQ(err.str().size(), 6000000u);
        ExpectAtStart(out, "out");
        ExpectAtStart(err, "err");
    }
    {
        // over the limit the output is still read (the child finishes) but no longer kept
        const int64_t limit = 1000000;
        std::stringstream out, err;
        ASSERT_TRUE(ExecuteProcessPiped(arguments, out, err, 120000, limit));
        for (std::stringstream* stream : {&out, &err}) {
            const int64_t size = static_cast<int64_t>(stream->str().size());
            EXPECT_GE(size, limit);
            // The kept size reaches the limit and may pass it only by a bounded amount, far short
            // of the 6 or 9 MB written.
            EXPECT_LE(size, limit + 0xA00000);
        }
    }
}

// The child and the grandchild it started are both ended at the time-out, and what the child
// wrote before is kept.
TEST(ExecuteProcessPiped, TimeoutEndsTheWholeProcessGroup) {
    TTempDir dir;
    const auto pidFile = dir / "pids";
    // The shell starts sleep in the background, writes its id ($!) and its own ($$) to the file
    // named by $1, then waits; only the time-out can end it.
    const std::vector<std::string> arguments{
        "sh", "-c", "sleep 60 & echo $! $$ > \"$1\"; echo started; wait", "sh", pidFile.string()};
    std::stringstream out, err;
    const auto start = TClock::now();
    EXPECT_FALSE(ExecuteProcessPiped(arguments, out, err, 2000, 1 << 20));
    EXPECT_LT(TClock::now() - start, 30s);
    EXPECT_EQ(out.str(), "started\n");
    EXPECT_EQ(err.str(), "processtimeout after 2000 ms\n");
    ExpectAtStart(out, "out");
    ExpectAtStart(err, "err");
    const std::vector<pid_t> pids = ReadPids(pidFile);
    // "started" was printed after the ids were written, so both ids are present before the
    // time-out strikes.
    ASSERT_EQ(pids.size(), 2u);
    for (pid_t pid : pids)
        EXPECT_TRUE(ProcessGoneWithin(pid, 10s)) << pid;
}

// The call ends with the child, even when a grandchild it left behind holds the pipes open.
TEST(ExecuteProcessPiped, ReturnsWhenTheChildEndsDespiteABackgroundGrandchild) {
    TTempDir dir;
    const auto pidFile = dir / "pids";
    // The background sleep inherits the output pipes and keeps them open for 60 s, yet the call
    // must return soon after the shell exits.
    const std::vector<std::string> arguments{"sh", "-c", "sleep 60 & echo $! > \"$1\"; echo done",
                                             "sh", pidFile.string()};
    std::stringstream out, err;
    const auto start = TClock::now();
    EXPECT_TRUE(ExecuteProcessPiped(arguments, out, err, 50000, 1 << 20)) << err.str();
    EXPECT_LT(TClock::now() - start, 30s);
    EXPECT_EQ(out.str(), "done\n");
    // Kills the leftover sleep so it does not outlive the test.
    for (pid_t pid : ReadPids(pidFile))
        ::kill(pid, SIGKILL);
}

TEST(ExecuteProcessPiped, ParallelCallsKeepTheirOwnOutput) {
    constexpr int kCalls = 4;
    std::string outs[kCalls], errs[kCalls];
    bool results[kCalls] = {};
    {
        // The jthreads join when this vector leaves its block, before the results are read.
        std::vector<std::jthread> threads;
        for (int i = 0; i < kCalls; ++i)
            threads.emplace_back([&, i] {
                std::stringstream out, err;
                // Each child writes its index to both pipes with a pause in between, so the calls
                // overlap in time.
                results[i] = ExecuteProcessPiped(
                    std::vector<std::string>{"sh", "-c", "echo out$1; sleep 0.3; echo err$1 >&2",
                                             "sh", std::to_string(i)},
                    out, err, 30000, 1 << 20);
                outs[i] = out.str();
                errs[i] = err.str();
            });
    }
    for (int i = 0; i < kCalls; ++i) {
        EXPECT_TRUE(results[i]);
        EXPECT_EQ(outs[i], "out" + std::to_string(i) + "\n");
        EXPECT_EQ(errs[i], "err" + std::to_string(i) + "\n");
    }
}

TEST(ExecuteProcess, OutcomesAndTheirTexts) {
    struct Case {
        const char* commandLine;
        int timeoutMs;
        bool ok;
        const char* errorText;
    };
    // Success sets errorText to empty, overwriting "stale". The time-out case would sleep 60 s but
    // must return after about 300 ms.
    const Case cases[] = {
        {"true", 20000, true, ""},
        {"sh -c 'exit 3'", 20000, false, "process exit code 3"},
        {"no-such-program-verocantine", 20000, false, "No such file or directory"},
        {"sleep 60", 300, false, "processtimeout after 300 ms"},
        // the output goes nowhere, so nothing can fill up
        {"sh -c 'yes | head -c 20000000'", 60000, true, ""},
        {"cat", 20000, true, ""},
        {"", 20000, false, "command line is empty"},
    };
    for (const Case& c : cases) {
        std::string errorText = "stale";
        const auto start = TClock::now();
        EXPECT_EQ(ExecuteProcess(c.commandLine, errorText, c.timeoutMs), c.ok) << c.commandLine;
        EXPECT_EQ(errorText, c.errorText) << c.commandLine;
        EXPECT_LT(TClock::now() - start, 40s) << c.commandLine;
    }
}

// A request to end the program, made on another thread with no signal to wake the wait, kills
// the child and its grandchild in every form of the call, however long they would run (no
// time-out), and says why.
TEST(ExecuteProcess, TheRequestToEndTheProgramEndsTheWholeProcessGroup) {
    using TRun = std::function<std::string(const std::vector<std::string>&)>;
    // Each form runs with -1 as its time-out, so only the end request can stop the 60 s sleep.
    const std::vector<std::pair<const char*, TRun>> forms = {
        {"plain",
         [](const std::vector<std::string>& arguments) {
             std::string errorText;
             EXPECT_FALSE(ExecuteProcess(arguments, errorText, -1));
             return errorText;
         }},
        {"piped",
         [](const std::vector<std::string>& arguments) {
             std::stringstream out, err;
             EXPECT_FALSE(ExecuteProcessPiped(arguments, out, err, -1, 1 << 20));
             return err.str();
         }},
        {"streamed",
         [](const std::vector<std::string>& arguments) {
             std::stringstream err;
             bool stopped = false;
             EXPECT_FALSE(ExecuteProcessStreamed(
                 arguments, [](const char*, size_t) { return true; }, err, -1, 1 << 20, stopped));
             EXPECT_FALSE(stopped);
             return err.str();
         }},
    };
    for (const auto& [form, run] : forms) {
        SCOPED_TRACE(form);
        TTempDir dir;
        const auto pidFile = dir / "pids";
        // The ids go to a .new file that is then renamed, so the requester never sees a
        // half-written file.
        const std::vector<std::string> arguments{
            "sh", "-c", "sleep 60 & echo $! $$ > \"$1.new\"; mv \"$1.new\" \"$1\"; wait", "sh",
            pidFile.string()};
        std::jthread requester([&pidFile] {
            const auto deadline = TClock::now() + 30s;
            // Waits up to 30 s for the ids, so the request arrives while the grandchild runs.
            while (!std::filesystem::exists(pidFile) && TClock::now() < deadline)
                std::this_thread::sleep_for(10ms);
            RequestProgramEnd();
        });
        const auto start = TClock::now();
        const std::string errorText = run(arguments);
        requester.join();
        // Clears the request so the next form and later tests can run children again.
        ClearProgramEndRequest();
        EXPECT_LT(TClock::now() - start, 30s);
        EXPECT_NE(errorText.find("process ended: the program is ending"), std::string::npos)
            << errorText;
        const std::vector<pid_t> pids = ReadPids(pidFile);
        ASSERT_EQ(pids.size(), 2u);
        for (pid_t pid : pids)
            EXPECT_TRUE(ProcessGoneWithin(pid, 10s)) << pid;
    }
}
