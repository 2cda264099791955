#include "db_test_support.h"
#include "fault_injection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Writes of the record store that fail part-way (a file size limit, a read-only directory, a full
// file system stand in for a disk that fills up): the failure is shown, and the file keeps the
// bytes it had, so that it loads as before without a warning.

namespace {

namespace fs = std::filesystem;

const std::string kOldFile = HeaderBytes(2, 2, "10") + RecordBytes(1, '0', {"first", "one"}) +
                             RecordBytes(2, '0', {"second", "two"});

// Replaces the file by a new empty one of three columns, confirming the question.
bool CreateOver(const std::string& file, std::string& error) {
    TDbDynGrid creator("creator");
    const bool created = creator.db_createfile(file, 3, {true, true, false}, "", nullptr,
                                               [](const TResult&) { return true; });
    for (const std::string& text : Texts(creator.Results()))
        error += text + "\n";
    return created;
}

TEST(RecordStoreFaults, ReplacingAFileFailsWithoutDamage) {
    {
        TTempDir dir;
        const fs::path file = dir / "t.db";
        WriteFileText(file, kOldFile);
        ASSERT_EQ(ReplaceUnderFileSizeLimit(RLIM_INFINITY, file, CreateOver),
                  TFaultOutcome::Written);
        EXPECT_EQ(FileText(file), HeaderBytes(0, 3, "110"));
    }
    // No room at all; inside the header; one byte short.
    for (const rlim_t limit : {rlim_t{0}, rlim_t{100}, rlim_t{1023}}) {
        TTempDir dir;
        const fs::path file = dir / "t.db";
        WriteFileText(file, kOldFile);
        EXPECT_EQ(ReplaceUnderFileSizeLimit(limit, file, CreateOver, "Fehler beim Erstellen von "),
                  TFaultOutcome::FailedCleanly)
            << "limit " << limit;
    }
    const std::vector<uint8_t> old(kOldFile.begin(), kOldFile.end());
    const TFaultOutcome readOnly = ReplaceInReadOnlyDirectory(old, "t.db", CreateOver);
    if (readOnly != TFaultOutcome::Skipped) {
        EXPECT_EQ(readOnly, TFaultOutcome::FailedCleanly) << "read-only directory";
    }
    // One page: the old file fits, a second file beside it does not.
    const TFaultOutcome full = ReplaceOnSmallFileSystem(old, 4096, "t.db", CreateOver);
    if (full != TFaultOutcome::Skipped) {
        EXPECT_EQ(full, TFaultOutcome::FailedCleanly) << "full file system";
    }
}

struct TRowChange {
    const char* what;
    // Changes the table of the rows {first, one}, {second, two}; true when the change was shown
    // to fail as expected.
    std::function<bool(TDbDynGrid& table)> change;
};

bool ShownFailure(const TDbDynGrid& table) {
    const std::vector<std::string> texts = Texts(table.Results());
    return !texts.empty() &&
           texts.back().find("Fehler beim Updaten der Datei!") != std::string::npos;
}

// Rows are added and changed by appending a record: a limit anywhere in the appended bytes makes
// the write fail. The file then holds exactly its old bytes.
TEST(RecordStoreFaults, RowChangesThatCannotBeAppendedLeaveTheFile) {
    const std::string longValue(3000, 'x');
    const std::vector<TRowChange> changes = {
        {"add",
         [&](TDbDynGrid& table) {
             table.db_addrow({"third", longValue});
             return ShownFailure(table);
         }},
        {"update",
         [&](TDbDynGrid& table) {
             table.db_updaterow(0, {"first", longValue});
             return ShownFailure(table);
         }},
    };
    const auto size = static_cast<rlim_t>(kOldFile.size());
    // The same length for both: "third" and "first" have five letters.
    const auto appended = static_cast<rlim_t>(RecordBytes(3, '0', {"third", longValue}).size());
    for (const TRowChange& change : changes) {
        // No byte more; inside the record's head (before and after its flag); inside its values;
        // one byte short.
        for (const rlim_t limit : {size, size + 5, size + 13, size + 100, size + appended - 1}) {
            SCOPED_TRACE(std::string(change.what) + ", limit " + std::to_string(limit));
            TTempDir dir;
            WriteFileText(dir / "t.db", kOldFile);
            const TFaultOutcome outcome = RunInChild([&] {
                TDbDynGrid table("child");
                if (!OpenTable(table, dir.path(), {"t"}) || !table.Results().empty())
                    return TFaultOutcome::Threw;
                if (!LimitFileSize(limit))
                    return TFaultOutcome::Skipped;
                const bool shown = change.change(table);
                LiftFileSizeLimit();
                return shown ? TFaultOutcome::FailedCleanly : TFaultOutcome::Written;
            });
            EXPECT_EQ(outcome, TFaultOutcome::FailedCleanly);
            EXPECT_TRUE(FileText(dir / "t.db") == kOldFile); // the whole file would flood the log
            TDbDynGrid reread("reread");
            ASSERT_TRUE(OpenTable(reread, dir.path(), {"t"}));
            EXPECT_THAT(reread.Results(), IsEmpty());
            ASSERT_EQ(reread.rowcount(), 2);
            EXPECT_THAT(Row(reread, 0), ElementsAre("first", "one"));
            EXPECT_THAT(Row(reread, 1), ElementsAre("second", "two"));
        }
    }
}

} // namespace
