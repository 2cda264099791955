/*
 * Tests the grid of TDbDynGrid over its record store file: what an uninitialised grid refuses, how
 * rows are filled, deleted and reused, how held values are searched, when setcell writes through,
 * and which texts land in Results(). The Table fixture creates an empty two-column t.db whose
 * first column is indexed and opens it into grid. Each of its tests therefore starts from a table
 * in mode 1 with one spare row. Results() collects texts oldest first, and most tests compare them
 * exactly.
 */
#include "db_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::string_literals;

namespace {

class Table : public ::testing::Test {
protected:
    void SetUp() override {
        TDbDynGrid creator("creator");
        ASSERT_TRUE(creator.db_createfile((dir / "t.db").string(), 2, {true, false}, "", nullptr));
        ASSERT_TRUE(OpenTable(grid, dir.path(), {"t"}));
    }
    // Members are destroyed in reverse order of declaration, so grid is torn down before dir.
    TTempDir dir;
    TDbDynGrid grid{"grid"};
};

TEST(TableNotInitialised, RefusesChangesAndHasNoRows) {
    TDbDynGrid grid("grid");
    EXPECT_EQ(grid.db_getmode(), 0);
    EXPECT_EQ(grid.colcount(), 0);
    EXPECT_EQ(grid.rowcount(), 0);
    EXPECT_EQ(grid.db_addrow({}), -1);
    EXPECT_FALSE(grid.db_updaterow(0, {}));
    EXPECT_FALSE(grid.db_delrow(0));
    // dname and rec start as "x" and 5 to show that a failing getrecinf still resets them to an
    // empty name and -1.
    std::string dname = "x";
    int64_t rec = 5;
    EXPECT_FALSE(grid.db_getrecinf(0, dname, rec));
    EXPECT_EQ(dname, "");
    EXPECT_EQ(rec, -1);
    EXPECT_FALSE(grid.db_checkrow(0));
    // The empty path and the empty name list are refused without a text; only the missing
    // directory adds one, the fifth below.
    EXPECT_FALSE(grid.db_init("", {"t"}, 5));
    EXPECT_FALSE(grid.db_init("/tmp", {}, 5));
    EXPECT_FALSE(grid.db_init("/nonexistent/directory", {"t"}, 5));
    EXPECT_THAT(Texts(grid.Results()),
                ElementsAre("TDbDynGrid: addrow: Nicht möglich in Modus 0",
                            "TDbDynGrid: updaterow: Nicht möglich in Modus 0",
                            "TDbDynGrid: deleterow: Nicht möglich in Modus 0",
                            "TDbDynGrid: getrecinf: Nicht möglich in Modus 0",
                            "Pfad /nonexistent/directory/ existiert nicht!"));
}

TEST_F(Table, SpareRowTakesTheFirstRecord) {
    EXPECT_EQ(grid.db_getmode(), 1);
    EXPECT_EQ(grid.rowcount(), 1);
    // Row 0 exists but holds no checked record: it is the spare row that the first matching addrow
    // fills, returning 0 without growing rowcount, while the next add appends row 1.
    EXPECT_FALSE(grid.db_checkrow(0));
    // One value for two columns is refused with -1 and leaves the only text checked below.
    EXPECT_EQ(grid.db_addrow({"a"}), -1);
    EXPECT_EQ(grid.db_addrow({"a", "b"}), 0);
    EXPECT_EQ(grid.rowcount(), 1);
    EXPECT_EQ(grid.db_addrow({"c", "d"}), 1);
    EXPECT_EQ(grid.rowcount(), 2);
    EXPECT_EQ(grid.intenalmrc(), 10000);
    EXPECT_THAT(Texts(grid.Results()),
                ElementsAre("TDbDynGrid: addrow: Übergebene Spaltenanzahl stimmt nicht!"));
}

TEST_F(Table, DeletedRowBecomesAHoleAndOnlyTheLastRowIsReused) {
    for (const char* key : {"r0", "r1", "r2", "r3", "r4"})
        grid.db_addrow({key, "v"});
    // Deleting row 3 leaves a hole: rowcount stays 5, and reading, updating or deleting it again
    // fails with the texts below, while getcell just returns an empty string without a text.
    EXPECT_TRUE(grid.db_delrow(3));
    EXPECT_EQ(grid.rowcount(), 5);
    dbrowdata values;
    EXPECT_FALSE(grid.db_getrow(3, values));
    EXPECT_FALSE(grid.db_updaterow(3, {"x", "y"}));
    EXPECT_FALSE(grid.db_delrow(3));
    EXPECT_EQ(grid.getcell(0, 3), "");
    // A new row is appended as 5 rather than filling hole 3; only after the last row is deleted is
    // its index handed out again.
    EXPECT_EQ(grid.db_addrow({"r5", "v"}), 5);
    EXPECT_TRUE(grid.db_delrow(5));
    EXPECT_EQ(grid.db_addrow({"r6", "v"}), 5);
    EXPECT_THAT(Texts(grid.Results()), ElementsAre("TDbDynGrid: getrow: Zeile wurde gelöscht",
                                                   "TDbDynGrid: updaterow: Zeile wurde gelöscht",
                                                   "TDbDynGrid: deleterow: Zeile wurde gelöscht"));
}

TEST_F(Table, SearchComparesHeldValuesWithAsciiFolding) {
    grid.db_addrow({"Track.MP3", "x"});
    grid.db_addrow({"track.mp3 ", "x"});
    grid.db_addrow({"Äpfel.mp3", "x"});
    grid.db_addrow({"track.mp3", "x"});
    // The trailing space keeps row 1 from matching anything here; the third argument is the row to
    // start from, so starting at 1 skips row 0 and finds row 3.
    EXPECT_EQ(grid.indexofCIS("track.mp3", 0), 0);
    EXPECT_EQ(grid.indexofCIS("TRACK.mp3", 0, 1), 3);
    // Folding covers ASCII letters only: ä does not match Ä.
    EXPECT_EQ(grid.indexofCIS("äpfel.mp3", 0), -1);
    EXPECT_EQ(grid.indexofCIS("Äpfel.MP3", 0), 2);
    EXPECT_EQ(grid.indexof("track.mp3", 0), 3);
    // indexof is case-sensitive: from row 1 only row 3 has the letters, and its case differs.
    EXPECT_EQ(grid.indexof("Track.MP3", 0, 1), -1);
    EXPECT_EQ(grid.indexof("x", 1), -1); // not held in memory
    EXPECT_EQ(grid.indexof("x", 7), -1);
}

TEST_F(Table, SetCellWritesThroughOnlyWhenAsked) {
    grid.db_addrow({"key", "old"});
    // Without write-through the change stays in memory; the 0x01 byte comes back as a space.
    grid.setcell(1, 0, "memory\x01only");
    EXPECT_EQ(grid.getcell(1, 0), "memory only");
    {
        TDbDynGrid reader("reader");
        // A second grid reads column 1 from the file, which still has the old value, and gets one
        // warning because grid holds the file.
        ASSERT_TRUE(OpenTable(reader, dir.path(), {"t"}));
        EXPECT_EQ(reader.getcell(1, 0), "old");
        // the reader's warning about the table held by grid
        EXPECT_EQ(reader.Results().size(), 1u);
    }
    // From here on, setcell also updates the file record.
    grid.setupdateonsetcell(true);
    grid.setcell(1, 0, "written");
    std::string dname;
    int64_t rec = 0;
    EXPECT_TRUE(grid.db_getrecinf(0, dname, rec));
    EXPECT_EQ(rec, 1); // the record keeps its id
    // Once grid releases the file, a fresh reader opens without the warning and sees the written
    // value.
    grid.db_done();
    TDbDynGrid reader("reader");
    ASSERT_TRUE(OpenTable(reader, dir.path(), {"t"}));
    EXPECT_EQ(reader.getcell(1, 0), "written");
    EXPECT_EQ(reader.getcell(0, 0), "key");
    EXPECT_THAT(reader.Results(), IsEmpty());
    EXPECT_THAT(grid.Results(), IsEmpty());
}

TEST_F(Table, RangeErrorsNameTheTable) {
    grid.db_addrow({"a", "b"});
    // getcell takes the column first: column 2 is past the two columns and row 1 past the single
    // row; each miss returns an empty string and logs a text ending with the grid's source name.
    EXPECT_EQ(grid.getcell(2, 0), "");
    EXPECT_EQ(grid.getcell(0, 1), "");
    grid.setcell(-1, 0, "x");
    grid.setcell(0, 9, "x");
    EXPECT_THAT(Texts(grid.Results()),
                ElementsAre("TDbDynGrid: getcell: col (2)  Außerhalb Bereich\n\rQuelle:grid",
                            "TDbDynGrid: getcell: row (1)  Außerhalb Bereich\n\rQuelle:grid",
                            "TDbDynGrid: setcell: col (-1)  Außerhalb Bereich\n\rQuelle:grid",
                            "TDbDynGrid: setcell: row (9)  Außerhalb Bereich\n\rQuelle:grid"));
}

TEST_F(Table, WriteThroughOnADeletedRowKeepsTheValueInMemory) {
    grid.db_addrow({"a", "b"});
    grid.db_addrow({"c", "d"});
    // Row 0 is deleted, so below the value still changes in memory while the file update fails
    // with one text.
    grid.db_delrow(0);
    grid.setupdateonsetcell(true);
    grid.setcell(0, 0, "z");
    EXPECT_EQ(grid.getcell(0, 0), "z");
    EXPECT_THAT(Texts(grid.Results()),
                ElementsAre("TDbDynGrid: updaterowonsetcell: Zeile wurde gelöscht"));
}

// A record that is not what the row remembers (changed behind the table's back) is not deleted;
// the delete's error reaches the caller.
TEST_F(Table, DeleteOfAChangedRecordRaises) {
    grid.db_addrow({"a", "b"});
    // Row 0's record starts at byte 1024 with 0x02, so bytes 1025 to 1034 hold its ten-digit id;
    // writing 9 there makes the record differ from what the row remembers.
    const std::string bytes = FileText(dir / "t.db");
    WriteFileText(dir / "t.db", bytes.substr(0, 1025) + "0000000009" + bytes.substr(1035));
    try {
        grid.db_delrow(0);
        FAIL() << "no error";
    } catch (const EDbError& failure) {
        EXPECT_EQ(std::string(failure.what()),
                  "TDbDynGrid: delrow: row (0) Fehler beim Updaten der Datei!\n\rQuelle:grid");
    }
    EXPECT_THAT(Texts(grid.Results()),
                ElementsAre("TDbDynGrid: db_getrow: Nachladen von Datensatz 0 aus Datei nicht "
                            "möglich!\n\rQuelle:grid"));
    EXPECT_EQ(FileText(dir / "t.db").substr(1025, 10), "0000000009");
}

// Collector handed to setdebuglog; the test that uses it clears it first.
std::vector<std::string> lockLines;
void CollectLockLine(const std::string& line) {
    lockLines.push_back(line);
}

TEST_F(Table, DebugLogFollowsTheTablesLock) {
    lockLines.clear();
    grid.setdebuglog(true, &CollectLockLine);
    // One addrow takes the lock once: request, granted and leave lines; after logging is switched
    // off, the second add logs nothing.
    grid.db_addrow({"a", "b"});
    grid.setdebuglog(false, nullptr);
    grid.db_addrow({"c", "d"});
    EXPECT_THAT(lockLines,
                ElementsAre("Enter (request)00000000", "Enter (done)00000000", "Leave00000000"));
}

TEST_F(Table, ContentTypeAndParametersOfTheLastHeader) {
    const std::vector<std::string> parameters = {"AFPREV=6", "Other=x=y"};
    TDbDynGrid creator("creator");
    // The content type is given in lower case here and comes back upper-cased.
    ASSERT_TRUE(
        creator.db_createfile((dir / "typed.db").string(), 1, {true}, "#afpinf", &parameters));
    TDbDynGrid typed("typed");
    ASSERT_TRUE(OpenTable(typed, dir.path(), {"typed"}));
    EXPECT_EQ(typed.ContentType(), "#AFPINF");
    EXPECT_THAT(typed.ContentParameter(), ElementsAre("AFPREV=6", "Other=x=y"));
    // DbParameterValue matches names regardless of case, returns everything after the first '='
    // (x=y for Other) and an empty string for an unknown name.
    EXPECT_EQ(DbParameterValue(typed.ContentParameter(), "afprev"), "6");
    EXPECT_EQ(DbParameterValue(typed.ContentParameter(), "OTHER"), "x=y");
    EXPECT_EQ(DbParameterValue(typed.ContentParameter(), "none"), "");
}

} // namespace
