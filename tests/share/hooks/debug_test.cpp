/*
 * Checks the debug record file. Debug_Init takes a header and a directory. Each Debug_Log rewrites
 * debug.tmp in that directory from its first byte: the header, the last action, then five ring
 * slots of stamped actions. debug_dump reads the record back up to its two closing zero bytes. The
 * fixture fixes the clock and the time zone so every stamp is exact. TearDown closes the file with
 * Debug_Done(false, ...) and clears the clock, so no test inherits an open record;
 * Debug_Done(true, ...) deletes the file as well.
 */
#include "debug_unit.h"
#include "scoped_env.h"
#include "test_support.h"

#include <gtest/gtest.h>

using namespace std::chrono;
using namespace std::string_literals;

namespace {

// A fixed local time for the time stamps: 15.03.2024 14:05:09.
class DebugRecord : public ::testing::Test {
protected:
    // The clock always returns the same moment, so every stamp equals kStamp; with TZ at UTC0 the
    // local time shown is that same 14:05:09.
    void SetUp() override {
        Debug_SetClock(
            [] { return sys_days{2024y / March / 15} + hours{14} + minutes{5} + seconds{9}; });
    }
    void TearDown() override {
        // The result is ignored, since a test may end with the record inactive or already closed.
        Debug_Done(false, problem);
        // Clears the fixed clock so it does not outlive the fixture.
        Debug_SetClock(nullptr);
    }
    std::string FileBytes() const {
        // Raw bytes, including the two zero bytes and anything left behind them.
        auto bytes = ReadFileBytes(dir / "debug.tmp");
        return {bytes.begin(), bytes.end()};
    }

    // Declared before dir, so TZ holds while the directory exists and is restored only after it is
    // removed.
    TScopedEnv zone{"TZ", "UTC0"};
    TTempDir dir;
    TResult problem; // what the caller would show
};

// Matches the fixed clock set in SetUp.
const std::string kStamp = "15.03.2024 14:05:09";

// Builds the expected record: header, last action, the five slots between the two markers, every
// line ended by CRLF, then (EOF) and two zero bytes. The zeros are appended as characters because
// a zero inside a literal would end the C string.
std::string Record(const std::string& header, const std::string& last,
                   const std::vector<std::string>& slots) {
    std::string record = header + "\r\nletzte Aktion: " + last + "\r\n->letzte Aktionen\r\n";
    for (const std::string& slot : slots)
        record += slot + "\r\n";
    return record + "<-letzte Aktionen\r\n(EOF)"s + '\0' + '\0';
}

// For example, Line(3, "C") gives "15.03.2024 14:05:09 (3)> C"; the counter is the action's
// running number.
std::string Line(int counter, const std::string& text) {
    return kStamp + " (" + std::to_string(counter) + ")> " + text;
}

} // namespace

TEST_F(DebugRecord, OneActionAndSevenActionsByteForByte) {
    ASSERT_TRUE(
        Debug_Init("Verocantine 0.01 64Bit RP: /opt WP: /data", dir.path().string(), problem));
    EXPECT_TRUE(Debug_Active());
    // After one action, the other four slots still show "-".
    Debug_Log("A");
    EXPECT_EQ(FileBytes(), Record("Verocantine 0.01 64Bit RP: /opt WP: /data", "A",
                                  {Line(1, "A"), "-", "-", "-", "-"}));

    // Seven actions in five slots: action n goes to slot (n-1) mod 5, so 6 and 7 overwrite 1 and
    // 2, and the slots read 6, 7, 3, 4, 5.
    for (const char* action : {"B", "C", "D", "E", "F", "G"})
        Debug_Log(action);
    const std::string expected =
        Record("Verocantine 0.01 64Bit RP: /opt WP: /data", "G",
               {Line(6, "F"), Line(7, "G"), Line(3, "C"), Line(4, "D"), Line(5, "E")});
    EXPECT_EQ(FileBytes(), expected);
    // The dump is the record without its two closing zero bytes.
    EXPECT_EQ(debug_dump(), expected.substr(0, expected.size() - 2));
}

// The file is never truncated: a shorter record leaves the old bytes behind its two zero bytes,
// and the dump ends at them. Init itself leaves an old file alone until the first action.
TEST_F(DebugRecord, ShorterRecordLeavesOldBytesButDumpEndsAtTheZeros) {
    WriteFileText(dir / "debug.tmp", "an old record from the last run");
    ASSERT_TRUE(Debug_Init("H", dir.path().string(), problem));
    EXPECT_EQ(FileBytes(), "an old record from the last run");
    // 300 characters appear both as the last action and in slot 1, so this record is longer than
    // the one written next.
    Debug_Log(std::string(300, 'x'));
    const std::string longRecord = FileBytes();

    ASSERT_TRUE(Debug_Init("H", dir.path().string(), problem));
    Debug_Log("y");
    const std::string shortRecord = Record("H", "y", {Line(1, "y"), "-", "-", "-", "-"});
    const std::string bytes = FileBytes();
    // Same size as the long record: the shorter rewrite covered only its own length.
    ASSERT_EQ(bytes.size(), longRecord.size());
    EXPECT_EQ(bytes.substr(0, shortRecord.size()), shortRecord);
    EXPECT_EQ(bytes.substr(shortRecord.size()), longRecord.substr(shortRecord.size()));
    EXPECT_EQ(debug_dump(), shortRecord.substr(0, shortRecord.size() - 2));
}

TEST_F(DebugRecord, RecordIsCutAt10240Bytes) {
    // The header alone is over the limit, so the file holds just its first 10240 bytes, with no
    // room for the zeros; the dump then returns all 10240.
    ASSERT_TRUE(Debug_Init(std::string(12000, 'h'), dir.path().string(), problem));
    Debug_Log("A");
    const std::string bytes = FileBytes();
    EXPECT_EQ(bytes.size(), 10240u);
    EXPECT_EQ(bytes, std::string(10240, 'h'));
    EXPECT_EQ(debug_dump().size(), 10240u);
}

// One byte per character: umlauts come back unchanged, characters beyond 8 bits do not.
TEST_F(DebugRecord, CharactersKeepTheirLowEightBits) {
    ASSERT_TRUE(Debug_Init("Ä", dir.path().string(), problem));
    Debug_Log("Größe äöüß € 𝄞");
    const std::string bytes = FileBytes();
    EXPECT_EQ(bytes.substr(0, 3), "\xC4\r\n");
    EXPECT_NE(bytes.find("letzte Aktion: Gr\xF6\xDF"
                         "e \xE4\xF6\xFC\xDF \xAC \x34\x1E\r\n"),
              std::string::npos);
    const std::string dump = debug_dump();
    EXPECT_NE(dump.find("letzte Aktion: Größe äöüß ¬ 4\x1E\r\n"), std::string::npos) << dump;
    // The header's single file byte comes back in the dump as the text of the original character.
    EXPECT_EQ(dump.substr(0, 2), "Ä");

    EXPECT_EQ(DebugTextToBytes("a\xFFz"), "a\xFFz"); // a stray byte stands for itself
    EXPECT_EQ(DebugBytesToText("\xE9t\xE9"), "été");
}

TEST_F(DebugRecord, DumpWhenInactiveOrClosedAndDeleteOnDone) {
    TScriptedMessageBox boxes;
    // A directory that does not exist makes Init fail with a warning in problem and leaves the
    // unit inactive.
    EXPECT_FALSE(Debug_Init("H", (dir / "missing").string(), problem));
    EXPECT_TRUE(boxes.shown().empty()); // the caller shows it
    EXPECT_EQ(problem.kind, TMsgKind::Warning);
    EXPECT_EQ(problem.text.rfind("Debug_Init Fehler!\n", 0), 0u);
    EXPECT_FALSE(Debug_Active());
    // While inactive, the dump returns a fixed error text instead of bytes, and Log does nothing.
    EXPECT_EQ(debug_dump(), "debugdump fehler: debug nicht aktiv!");
    Debug_Log("nothing happens");

    // A trailing slash on the directory is accepted.
    ASSERT_TRUE(Debug_Init("H", dir.path().string() + "/", problem));
    Debug_Log("A");
    EXPECT_TRUE(Debug_Done(false, problem));
    EXPECT_TRUE(Debug_Active()); // only the file is closed
    // Active but closed, the dump gives the second error text, and later actions leave the file as
    // it was.
    EXPECT_EQ(debug_dump(), "debugdump fehler: debugdatei nicht offen!");
    Debug_Log("not written");
    EXPECT_EQ(FileBytes(), Record("H", "A", {Line(1, "A"), "-", "-", "-", "-"}));

    EXPECT_TRUE(Debug_Done(true, problem));
    EXPECT_FALSE(std::filesystem::exists(dir / "debug.tmp"));
    EXPECT_FALSE(Debug_Init("H", "", problem));
}
