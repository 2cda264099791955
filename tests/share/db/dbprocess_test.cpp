/*
 * Checks that a table file stays consistent when several processes use it. In the first test a
 * parent keeps the table open for writing while a forked child opens it too. The child must get
 * read-only access with exactly one warning, and its attempted changes must leave the file's bytes
 * unchanged. In the second test, each round forks a child that runs an endless, deterministic
 * series of adds, updates and deletes. The child reports each finished operation as an int32
 * through a pipe and is killed after a random delay. The parent replays the series from the state
 * it last verified, since NextOperation and Payload depend only on round, index and state, and
 * requires the reloaded file to match.
 */
#include "db_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

namespace {

// Runs body in a child process and returns what it wrote to its pipe.
std::string RunInChild(const std::function<std::string()>& body) {
    // The pipe is made before fork so both processes share it. Each side closes the end it does
    // not use; the parent's read loop reaches end of file only because no write end stays open
    // after the child exits.
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    const pid_t child = fork();
    // In the child the result goes out in one write, and _exit ends the process without running
    // the atexit handlers or static destructors copied from the parent.
    if (child == 0) {
        close(fds[0]);
        const std::string result = body();
        const ssize_t written = write(fds[1], result.data(), result.size());
        _exit(written == static_cast<ssize_t>(result.size()) ? 0 : 1);
    }
    close(fds[1]);
    std::string result;
    char buffer[256];
    ssize_t got;
    // Reads in 256-byte pieces until read returns 0 at end of file, or a negative value on error.
    while ((got = read(fds[0], buffer, sizeof buffer)) > 0)
        result.append(buffer, static_cast<std::size_t>(got));
    close(fds[0]);
    int status = 0;
    // Reaps the child so no zombie is left; the status is not used, so an incomplete write shows
    // only as a shorter text.
    waitpid(child, &status, 0);
    return result;
}

TEST(TwoProcesses, SecondWriterIsRefusedAndTheFileStaysValid) {
    TTempDir dir;
    {
        // The creator lives in its own block so it is gone before the writer opens the table.
        TDbDynGrid creator("creator");
        ASSERT_TRUE(creator.db_createfile((dir / "t.db").string(), 2, {true, true}, "", nullptr));
        EXPECT_THAT(creator.Results(), IsEmpty());
    }
    TDbDynGrid writer("writer");
    ASSERT_TRUE(OpenTable(writer, dir.path(), {"t"}));
    writer.db_addrow({"parent", "1"});
    // Snapshot of the file bytes while the writer holds the table, compared after the child has
    // run.
    const std::string before = FileText(dir / "t.db");

    // Capturing by reference works after fork because the child has its own copy of the parent's
    // memory; only the pipe carries anything back.
    const std::string child = RunInChild([&] {
        TDbDynGrid second("second");
        std::string report = OpenTable(second, dir.path(), {"t"}) ? "opened" : "failed";
        report += second.db_isreadonly() ? " readonly" : " writable";
        second.db_addrow({"child", "2"});
        second.db_updaterow(0, {"child changed", "3"});
        second.db_done();
        for (const std::string& text : Texts(second.Results()))
            report += "|" + text;
        return report;
    });
    EXPECT_THAT(child, StartsWith("opened readonly|Achtung: ein anderer Prozess blockiert den "
                                  "Schreibzugriff auf " +
                                  (dir / "t.db").string()));
    // A single separator means exactly one result text, so the refused add, update and db_done
    // added no messages.
    EXPECT_EQ(std::count(child.begin(), child.end(), '|'), 1);
    EXPECT_EQ(FileText(dir / "t.db"), before);

    // The writer can still change the table after the child, and a fresh reader sees only its two
    // rows.
    writer.db_addrow({"parent again", "4"});
    writer.db_done();
    TDbDynGrid check("check");
    ASSERT_TRUE(OpenTable(check, dir.path(), {"t"}));
    EXPECT_EQ(check.rowcount(), 2);
    EXPECT_THAT(Row(check, 0), ElementsAre("parent", "1"));
    EXPECT_THAT(Row(check, 1), ElementsAre("parent again", "4"));
    EXPECT_THAT(writer.Results(), IsEmpty());
    EXPECT_THAT(check.Results(), IsEmpty());
}

// ---- Fault safety: updates cut off by SIGKILL -------------------------------------------------
//
// A child adds, changes and deletes rows in a loop and reports every finished operation through a
// pipe; it is killed at a random moment. The file must then load, hold every reported operation,
// and at most the one operation that was running, complete (never a torn row).

using TState = std::map<std::string, int64_t>; // key -> version

// Deterministic 64-bit mixing function: the same input gives the same value in parent and child,
// which makes the replay possible.
uint64_t Mix(uint64_t value) {
    value += 0x9E3779B97F4A7C15ull;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
    return value ^ (value >> 31);
}

// Long enough to span several pages of the file, of a length that differs from version to
// version so that free segments are reused.
std::string Payload(const std::string& key, int64_t version) {
    // The length is 50 plus hash modulo 12000, so 50 to 12049 characters; a remainder of 7 gives
    // 57. Each filler letter depends on its position and the hash, so ReadState can recompute the
    // payload from the key and version columns.
    const uint64_t hash = Mix(std::hash<std::string>{}(key) ^ static_cast<uint64_t>(version));
    std::string payload = key + "/" + std::to_string(version) + ":";
    const std::size_t length = 50 + hash % 12000;
    while (payload.size() < length)
        payload += static_cast<char>('a' + (payload.size() * 7 + hash) % 26);
    return payload;
}

struct TOperation {
    enum Kind { Add, Update, Delete } kind;
    std::string key;
    int64_t version;
};

// The hash picks the kind. With fewer than three keys, or choice 0 to 4, it adds the new key
// "k<round>_<index>" (round 2, index 4 gives "k2_4"). Choice 5 to 7 updates an existing key and 8
// or 9 deletes one. Parent and child agree only while they start from the same state.
TOperation NextOperation(const TState& state, uint64_t round, int64_t index) {
    const uint64_t hash = Mix(round * 1000003ull + static_cast<uint64_t>(index));
    const int choice = static_cast<int>(hash % 10);
    if (state.size() < 3 || choice < 5)
        return {TOperation::Add, "k" + std::to_string(round) + "_" + std::to_string(index), 0};
    auto pick = state.begin();
    // std::map iterates in key order, so the same position picks the same key in both processes.
    std::advance(pick, static_cast<long>((hash / 10) % state.size()));
    if (choice < 8)
        return {TOperation::Update, pick->first, index + 1};
    return {TOperation::Delete, pick->first, 0};
}

void Apply(TState& state, const TOperation& operation) {
    if (operation.kind == TOperation::Delete)
        state.erase(operation.key);
    else
        state[operation.key] = operation.version;
}

// The table's rows as a state; false for a row whose values do not belong together.
bool ReadState(TDbDynGrid& table, TState& state, std::string& problem) {
    state.clear();
    for (int64_t row = 0; row < table.rowcount(); ++row) {
        // Rows that db_checkrow rejects are skipped, not reported as problems.
        if (!table.db_checkrow(row))
            continue;
        dbrowdata values;
        if (!table.db_getrow(row, values) || values.size() != 3) {
            problem = "row " + std::to_string(row) + " unreadable";
            return false;
        }
        const int64_t version = std::stoll(values[1]);
        // A stored payload that differs from the recomputed one means the row's columns come from
        // different writes.
        if (values[2] != Payload(values[0], version)) {
            problem = "row " + std::to_string(row) + " torn: " + values[0];
            return false;
        }
        if (!state.emplace(values[0], version).second) {
            problem = "key twice: " + values[0];
            return false;
        }
    }
    return true;
}

// Never returns: each way out is _exit with its own code, from 3 to 7. It sends -1 once the table
// is loaded, then each index after that operation returned without results.
[[noreturn]] void ChildLoop(const std::filesystem::path& dir, uint64_t round, int reportFd) {
    TDbDynGrid table("child");
    // Without waiting for the disk, operations are short and a kill often lands inside a write;
    // with it, inside the pauses between the writes of one operation.
    table.setsyncwrites(round % 2 == 0);
    TState state;
    std::string problem;
    if (!OpenTable(table, dir, {"t"}) || table.db_isreadonly() || !ReadState(table, state, problem))
        _exit(3);
    int32_t ready = -1;
    if (write(reportFd, &ready, sizeof ready) != sizeof ready)
        _exit(4);
    for (int32_t index = 0;; ++index) {
        const TOperation operation = NextOperation(state, round, index);
        if (operation.kind == TOperation::Add) {
            table.db_addrow({operation.key, std::to_string(operation.version),
                             Payload(operation.key, operation.version)});
        } else {
            // A key missing from column 0 means file and state disagree, so the child stops with
            // code 5.
            const int64_t row = table.indexof(operation.key, 0);
            if (row < 0)
                _exit(5);
            if (operation.kind == TOperation::Update)
                table.db_updaterow(row, {operation.key, std::to_string(operation.version),
                                         Payload(operation.key, operation.version)});
            else
                table.db_delrow(row);
        }
        if (!table.Results().empty())
            _exit(6);
        Apply(state, operation);
        // Written only after Apply, so the pipe holds 0, 1, 2 and so on without gaps.
        if (write(reportFd, &index, sizeof index) != sizeof index)
            _exit(7);
    }
}

TEST(FaultSafety, UpdatesKilledAtRandomMomentsLeaveALoadableCompleteFile) {
    TTempDir dir;
    {
        TDbDynGrid creator("creator");
        ASSERT_TRUE(
            creator.db_createfile((dir / "t.db").string(), 3, {true, false, false}, "", nullptr));
    }
    // Fixed seed, so every run uses the same series of delays.
    std::mt19937 random(20240305);
    // Synced rounds wait up to 120 ms and unsynced ones up to 8 ms, matching how long their
    // operations take.
    std::uniform_int_distribution<int> syncedDelayUs(0, 120000);
    std::uniform_int_distribution<int> unsyncedDelayUs(0, 8000);
    TState state;
    int64_t completedTotal = 0;
    int runningOperationFound = 0;
    constexpr uint64_t kRounds = 40;
    for (uint64_t round = 0; round < kRounds; ++round) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            ChildLoop(dir.path(), round, fds[1]);
        }
        // Closing the parent's write end lets the reads after the kill reach end of file.
        close(fds[1]);
        int32_t message = 0;
        ASSERT_EQ(read(fds[0], &message, sizeof message), static_cast<ssize_t>(sizeof message))
            << "child did not start in round " << round;
        // The delay starts only after this ready marker, that is, once the child holds the table.
        ASSERT_EQ(message, -1);
        std::this_thread::sleep_for(std::chrono::microseconds(
            round % 2 == 0 ? syncedDelayUs(random) : unsyncedDelayUs(random)));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself with " << WEXITSTATUS(status);
        int64_t completed = 0;
        // Four-byte writes to a pipe are atomic, so each message arrives whole.
        while (read(fds[0], &message, sizeof message) == static_cast<ssize_t>(sizeof message)) {
            ASSERT_EQ(message, completed);
            ++completed;
        }
        close(fds[0]);
        completedTotal += completed;

        // state is what the previous round found on disk, the same rows this child loaded.
        // withRunning adds the operation that may have been interrupted.
        TState expected = state;
        for (int64_t index = 0; index < completed; ++index)
            Apply(expected, NextOperation(expected, round, index));
        TState withRunning = expected;
        Apply(withRunning, NextOperation(withRunning, round, completed));

        TDbDynGrid check("check");
        ASSERT_TRUE(OpenTable(check, dir.path(), {"t"})) << "round " << round;
        TState found;
        std::string problem;
        ASSERT_TRUE(ReadState(check, found, problem)) << problem << " in round " << round;
        for (const std::string& text : Texts(check.Results()))
            EXPECT_THAT(text, StartsWith("Warnung beim Laden von ")) << "round " << round;
        ASSERT_TRUE(found == expected || found == withRunning)
            << "round " << round << ": " << completed << " operations reported, " << found.size()
            << " rows found, " << expected.size() << " expected";
        runningOperationFound += found == withRunning && found != expected ? 1 : 0;
        // The next round starts from whichever of the two states is on disk.
        state = found;
    }
    // the kills fell on running operations, not only between them
    RecordProperty("completed", static_cast<int>(completedTotal));
    RecordProperty("running_found", runningOperationFound);
    EXPECT_GT(completedTotal, 0);
}

} // namespace
