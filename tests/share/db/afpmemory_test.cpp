/*
 * Exercises TAFPmemory, a table file of fingerprints keyed by file name. It covers creating the
 * table, adding, finding, reading and updating rows, and delivering rows through a callback when
 * opening. It also covers byte-exact non-UTF-8 names, skipped deleted records, loading into
 * TAFPComp, moving outdated tables to a backup, resetting, and passing the table's warnings on.
 * The Memory fixture supplies a temporary directory holding kovu_memory.db, a callback that
 * records each delivery, and a helper that writes a table file directly.
 */
#include "afpcomp_unit.h"
#include "afpmemory_unit.h"
#include "db_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Builds a deterministic fingerprint whose bytes depend on position and seed and stay below 128.
// For seed 1, index 0 gives p1=1, p2=3 and index 1 gives p1=38, p2=14, so different seeds give
// different contents.
RAFP Fingerprint(char16_t typ, int seed, std::size_t length) {
    RAFP afp;
    afp.typ = typ;
    afp.loaded = true;
    for (std::size_t index = 0; index < length; ++index) {
        afp.p1.push_back(static_cast<uint8_t>((index * 37 + static_cast<std::size_t>(seed)) % 128));
        afp.p2.push_back(
            static_cast<uint8_t>((index * 11 + static_cast<std::size_t>(seed) * 3) % 128));
    }
    return afp;
}

// Requires the found fingerprint to be marked loaded, and compares its type and both byte
// sequences with the stored one.
void ExpectSame(const RAFP& found, const RAFP& stored) {
    EXPECT_EQ(found.typ, stored.typ);
    EXPECT_EQ(found.p1, stored.p1);
    EXPECT_EQ(found.p2, stored.p2);
    EXPECT_TRUE(found.loaded);
}

// One recorded call of the delivery callback: total count, row number, name and fingerprint.
struct TDelivered {
    int32_t count;
    int32_t index;
    std::string filename;
    RAFP afp;
};

class Memory : public ::testing::Test {
protected:
    std::string Dir() const { return dir.path().string(); }
    std::filesystem::path Table() const { return dir / "kovu_memory.db"; }
    std::vector<std::filesystem::path> BackupFiles() const {
        std::vector<std::filesystem::path> files;
        if (std::filesystem::exists(dir / "Backup"))
            for (const auto& entry : std::filesystem::directory_iterator(dir / "Backup"))
                files.push_back(entry.path());
        return files;
    }
    // The lambda captures this, so the fixture must outlive every Init that uses it. Each call
    // appends to delivered in call order.
    TAFPmemoryCallback Collect() {
        return [this](int32_t count, int32_t index, const std::string& filename, const RAFP& afp) {
            delivered.push_back({count, index, filename, afp});
        };
    }
    // A table file written directly, with the given columns and header parameters.
    void WriteTable(int64_t columns, const std::vector<std::string>& parameters,
                    const std::vector<dbrowdata>& rows) {
        // Writes the table without TAFPmemory, with a chosen column count and header parameters
        // such as an older AFPREV. This lets tests present files that TAFPmemory would not create
        // itself. The index is set on the first column only.
        TDbDynGrid table("writer");
        Rindexeinstellungen index(static_cast<std::size_t>(columns), false);
        index[0] = true;
        ASSERT_TRUE(table.db_createfile(Table().string(), columns, index, "#AFPINF", &parameters));
        ASSERT_TRUE(OpenTable(table, dir.path(), {"kovu_memory"}));
        for (const dbrowdata& row : rows)
            table.db_addrow(row);
        // The writer itself must report nothing, so any message later seen comes from TAFPmemory.
        EXPECT_THAT(table.Results(), IsEmpty());
    }

    TTempDir dir;
    std::vector<TDelivered> delivered;
};

TEST_F(Memory, InitCreatesAnEmptyTableOfTheCurrentRevision) {
    TAFPmemory memory;
    EXPECT_FALSE(memory.IsOpen());
    EXPECT_EQ(memory.Count(), 0);
    // An empty directory fails without creating a table; a real one creates it.
    EXPECT_FALSE(memory.Init(""));
    EXPECT_FALSE(TAFPmemory::DataMemoryExists(Dir()));
    ASSERT_TRUE(memory.Init(Dir(), Collect()));
    EXPECT_TRUE(TAFPmemory::DataMemoryExists(Dir()));
    EXPECT_THAT(delivered, IsEmpty());
    const std::string bytes = FileText(Table());
    // A fresh table holds only a header: zero rows, four columns, the "#AFPINF" tag and revision
    // parameter 6.
    EXPECT_EQ(bytes, HeaderBytes(0, 4, "1000", "#AFPINF", "AFPREV=6\r\n"));
    EXPECT_EQ(memory.Find("anything"), -1);
    EXPECT_THAT(memory.Results(), IsEmpty());
}

TEST_F(Memory, StoresFindsAndDeliversFingerprints) {
    const RAFP audio = Fingerprint(u'A', 1, 300);
    const RAFP picture = Fingerprint(u'I', 2, 225);
    {
        TAFPmemory memory;
        ASSERT_TRUE(memory.Init(Dir()));
        // Add returns the new 0-based row, and an empty name is refused with -1. Find and Get by
        // name ignore case, as the differently cased lookups show.
        EXPECT_EQ(memory.Add("/music/Track.MP3", audio), 0);
        EXPECT_EQ(memory.Add("/pictures/cover.jpg", picture), 1);
        EXPECT_EQ(memory.Add("", audio), -1);
        EXPECT_EQ(memory.Find("/MUSIC/track.mp3"), 0);
        EXPECT_EQ(memory.Find(""), -1);
        RAFP found;
        ASSERT_TRUE(memory.Get("/pictures/COVER.jpg", found));
        ExpectSame(found, picture);
        std::string name;
        ASSERT_TRUE(memory.Get(0, name, found));
        EXPECT_EQ(name, "/music/Track.MP3");
        ExpectSame(found, audio);
        EXPECT_FALSE(memory.Get(2, name));
        // A failed Get by index clears the output: found was loaded by the previous call and must
        // come back unloaded.
        EXPECT_FALSE(memory.Get(-1, name, found));
        EXPECT_FALSE(found.loaded);
        EXPECT_THAT(memory.Results(), IsEmpty());
    }
    // with a callback: every row once, numbered like the table's rows; nothing kept in memory,
    // yet names are still found
    TAFPmemory memory;
    // Opening with a callback reports the total count and a 1-based row number for each row. Get
    // and Find stay 0-based, so delivery index 1 is Get row 0.
    ASSERT_TRUE(memory.Init(Dir(), Collect()));
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0].count, 2);
    EXPECT_EQ(delivered[0].index, 1);
    EXPECT_EQ(delivered[0].filename, "/music/Track.MP3");
    ExpectSame(delivered[0].afp, audio);
    EXPECT_EQ(delivered[1].index, 2);
    ExpectSame(delivered[1].afp, picture);
    std::string name;
    ASSERT_TRUE(memory.Get(1, name));
    EXPECT_EQ(name, "/pictures/cover.jpg");
    EXPECT_EQ(memory.Find("/pictures/Cover.jpg"), 1);
    EXPECT_THAT(memory.Results(), IsEmpty());
}

// File names that are not UTF-8 (Latin-1 names from an old disk) come back byte for byte, from
// the memory and after reopening, so a second add finds its row instead of adding another.
TEST_F(Memory, NamesThatAreNotUtf8RoundTrip) {
    const RAFP audio = Fingerprint(u'A', 3, 120);
    // Besides non-UTF-8 names, the list includes valid names containing or starting with the
    // "%bytes%" mark, and names with control bytes. These must still round trip and not be
    // mistaken for the stored form.
    const std::vector<std::string> names = {
        "/music/M\xFCller - \xC4rger.mp3", // Latin-1
        "/music/cut \xE2\x82.mp3",         // broken UTF-8
        "/music/%bytes%x.mp3",             // valid, but looks like the stored form
        "%bytes%/music/a.mp3",             // valid, begins with the mark
        "/music/M\xC3\xBCller 100%.mp3",   // valid UTF-8 stays as it is
        "/music/bell\x07\x01\x1B.mp3",     // valid, but the store would blank these bytes
        "/music/tab\tand\nline.mp3",       // valid, and kept by the store as they are
    };
    {
        TAFPmemory memory;
        ASSERT_TRUE(memory.Init(Dir()));
        for (std::size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(memory.Add(names[i], audio), static_cast<int32_t>(i)) << i;
        for (std::size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(memory.FindExact(names[i]), static_cast<int32_t>(i));
            EXPECT_EQ(memory.Find(names[i]), static_cast<int32_t>(i));
            std::string name;
            ASSERT_TRUE(memory.Get(static_cast<int32_t>(i), name));
            EXPECT_EQ(name, names[i]);
        }
        // A name that only differs in the byte that is not UTF-8 is another file.
        EXPECT_EQ(memory.FindExact("/music/M\xFDller - \xC4rger.mp3"), -1);
    }
    // The table file stays UTF-8 text, and the valid name is stored as it is.
    const std::string bytes = FileText(Table());
    // The raw Latin-1 byte must not appear in the file, while valid names, tabs and line breaks
    // included, are stored as written.
    EXPECT_EQ(bytes.find("\xFC"), std::string::npos);
    EXPECT_NE(bytes.find("/music/M\xC3\xBCller 100%.mp3"), std::string::npos);
    EXPECT_NE(bytes.find("/music/tab\tand\nline.mp3"), std::string::npos);

    // Reopened both without and with a callback, since delivered names and names read by Get must
    // both come back byte for byte.
    for (const bool callback : {false, true}) {
        SCOPED_TRACE(callback);
        delivered.clear();
        TAFPmemory memory;
        ASSERT_TRUE(callback ? memory.Init(Dir(), Collect()) : memory.Init(Dir()));
        for (std::size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(memory.FindExact(names[i]), static_cast<int32_t>(i)) << i;
            std::string name;
            RAFP found;
            ASSERT_TRUE(memory.Get(static_cast<int32_t>(i), name, found));
            EXPECT_EQ(name, names[i]);
            ExpectSame(found, audio);
        }
        if (callback) {
            ASSERT_EQ(delivered.size(), names.size());
            for (std::size_t i = 0; i < names.size(); ++i)
                EXPECT_EQ(delivered[i].filename, names[i]) << i;
        }
    }
    // Updating a row keeps its name.
    TAFPmemory memory;
    ASSERT_TRUE(memory.Init(Dir()));
    // Update replaces the fingerprint of row 0; its non-UTF-8 name must stay findable.
    ASSERT_TRUE(memory.Update(0, Fingerprint(u'A', 4, 90)));
    std::string name;
    ASSERT_TRUE(memory.Get(0, name));
    EXPECT_EQ(name, names[0]);
    EXPECT_EQ(memory.FindExact(names[0]), 0);
}

// Delivered rows are numbered like the table's rows even when the file holds deleted records,
// so that the comparison table's row i is the memory's row i.
TEST_F(Memory, DeletedRecordsAreNotDelivered) {
    const RAFP first = Fingerprint(u'A', 1, 100);
    const RAFP third = Fingerprint(u'A', 3, 100);
    {
        TAFPmemory memory;
        ASSERT_TRUE(memory.Init(Dir()));
        memory.Add("/a", first);
        memory.Add("/b", Fingerprint(u'A', 2, 100));
        memory.Add("/c", third);
    }
    {
        // The table is opened in its own scope and deletes "/b", the 0-based row 1. Closing it
        // before the next Init makes the deletion visible and releases the file.
        TDbDynGrid table("editor");
        ASSERT_TRUE(OpenTable(table, dir.path(), {"kovu_memory"}));
        ASSERT_TRUE(table.db_delrow(1));
    }
    TAFPmemory memory;
    ASSERT_TRUE(memory.Init(Dir(), Collect()));
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[1].index, 2);
    EXPECT_EQ(delivered[1].filename, "/c");
    std::string name;
    RAFP found;
    // With "/b" gone, "/c" is delivered as row 2, and 2-1 is its 0-based row in the memory.
    ASSERT_TRUE(memory.Get(delivered[1].index - 1, name, found));
    EXPECT_EQ(name, "/c");
    ExpectSame(found, third);
}

// The comparison table loads the memory's live rows in table order (a deleted record leaves no
// row) and reads them back from the memory in reduced-memory mode.
TEST_F(Memory, LoadsIntoTheComparisonTable) {
    const RAFP first = Fingerprint(u'A', 1, 100);
    const RAFP third = Fingerprint(u'A', 3, 120);
    {
        TAFPmemory memory;
        ASSERT_TRUE(memory.Init(Dir()));
        memory.Add("/a", first);
        memory.Add("/b", Fingerprint(u'A', 2, 100));
        memory.Add("/c", third);
    }
    {
        TDbDynGrid table("editor");
        ASSERT_TRUE(OpenTable(table, dir.path(), {"kovu_memory"}));
        ASSERT_TRUE(table.db_delrow(1));
    }
    // Runs with and without full memory. getafp succeeds only with full memory, while getsourceafp
    // reads through the memory in both modes. Row 1 is "/c" because the deleted record leaves no
    // row.
    for (const bool fullMemory : {true, false}) {
        TAFPComp comparison;
        ASSERT_TRUE(comparison.loadfromafpmemory(Dir(), fullMemory)) << fullMemory;
        ASSERT_GE(comparison.datacount(), 2) << fullMemory;
        RAFP row;
        EXPECT_EQ(comparison.getafp(1, row), fullMemory);
        std::string filename;
        RAFP fromSource;
        ASSERT_TRUE(comparison.getsourceafp(1, filename, fromSource)) << fullMemory;
        EXPECT_EQ(filename, "/c");
        ExpectSame(fromSource, third);
        ASSERT_TRUE(comparison.getsourceafp(0, filename, fromSource)) << fullMemory;
        EXPECT_EQ(filename, "/a");
        ExpectSame(fromSource, first);
        if (fullMemory)
            ExpectSame(row, third);
    }
}

TEST_F(Memory, EmptyTypeColumnGivesABlankType) {
    // An empty type column reads as a blank type. Each character of the stored columns gives one
    // byte: "012" becomes 0,1,2.
    WriteTable(4, {"AFPREV=6"}, {{"/x", "", "012", "345"}});
    TAFPmemory memory;
    ASSERT_TRUE(memory.Init(Dir()));
    RAFP found;
    ASSERT_TRUE(memory.Get("/x", found));
    EXPECT_EQ(found.typ, u' ');
    EXPECT_THAT(found.p1, ElementsAre(0, 1, 2));
    EXPECT_THAT(found.p2, ElementsAre(3, 4, 5));
}

struct OldTable {
    const char* name;
    int64_t columns;
    const char* revision;
};

class OldTables : public Memory, public ::testing::WithParamInterface<OldTable> {};

TEST_P(OldTables, AreMovedToBackupAndReplacedByAnEmptyOne) {
    dbrowdata row = {"/old", "A", "0123", "0123"};
    // The row is cut or padded to the column count, so the three-column case drops the last value.
    row.resize(static_cast<std::size_t>(GetParam().columns));
    WriteTable(GetParam().columns, {std::string("AFPREV=") + GetParam().revision}, {row});
    const std::string old = FileText(Table());
    TAFPmemory memory;
    // An outdated table delivers nothing and reports one information. The old file is moved
    // unchanged into Backup under a time-stamped name, and a fresh revision-6 table takes its
    // place. After that the old name is gone and new rows start at 0.
    ASSERT_TRUE(memory.Init(Dir(), Collect()));
    EXPECT_THAT(delivered, IsEmpty());
    EXPECT_THAT(memory.Results(),
                ElementsAre(TResult::Information(
                    "Bereits gespeicherte Informationen müssen leider verworfen und alle Dateien "
                    "neu eingelesen werden. Dies ist leider nötig, da etwas geändert/verbessert "
                    "wurde.")));
    const std::vector<std::filesystem::path> backups = BackupFiles();
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_TRUE(std::regex_match(
        backups[0].filename().string(),
        std::regex(R"(kovu_memory\.dbbackup_\d{4}-\d{2}-\d{2}_\d{2}_\d{2}_\d{2})")));
    EXPECT_EQ(FileText(backups[0]), old);
    EXPECT_EQ(FileText(Table()), HeaderBytes(0, 4, "1000", "#AFPINF", "AFPREV=6\r\n"));
    EXPECT_EQ(memory.Find("/old"), -1);
    EXPECT_EQ(memory.Add("/new", Fingerprint(u'A', 1, 80)), 0);
}

// The parameter's name becomes the test name.
INSTANTIATE_TEST_SUITE_P(Table, OldTables,
                         ::testing::Values(OldTable{"Revision4", 4, "4"},
                                           OldTable{"NoRevision", 4, ""},
                                           OldTable{"ThreeColumns", 3, "6"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Memory, AcceptedRevisionsAreThoseNotSortingBelowFive) {
    // Revision "5" is kept as it is, unlike "4" or an empty revision.
    WriteTable(4, {"AFPREV=5"}, {{"/five", "A", "0", "0"}});
    TAFPmemory memory;
    ASSERT_TRUE(memory.Init(Dir()));
    EXPECT_EQ(memory.Find("/five"), 0);
    EXPECT_THAT(memory.Results(), IsEmpty());
}

TEST_F(Memory, ResetAsksAndMovesTheTableAside) {
    std::vector<TResult> asked;
    const TAsk answerNo = [&asked](const TResult& question) {
        asked.push_back(question);
        return false;
    };
    TAFPmemory memory;
    // Without a table, reset fails with an information and asks nothing.
    EXPECT_FALSE(memory.ResetDataMemory(Dir(), answerNo));
    EXPECT_THAT(asked, IsEmpty());
    EXPECT_THAT(memory.TakeResults(),
                ElementsAre(TResult::Information("Keine Informationen zum Löschen vorhanden!")));
    ASSERT_TRUE(memory.Init(Dir()));
    memory.Add("/a", Fingerprint(u'A', 1, 80));
    const std::string stored = FileText(Table());

    // Answering no leaves the file as it was and records the one question.
    EXPECT_FALSE(memory.ResetDataMemory(Dir(), answerNo));
    EXPECT_EQ(FileText(Table()), stored);
    EXPECT_THAT(asked, ElementsAre(TResult::Question("Sind Sie wirklich sicher? Alle "
                                                     "Informationen müssen dann erneut "
                                                     "eingelesen werden!")));

    // the memory's own table lets go of the file
    EXPECT_TRUE(memory.ResetDataMemory(Dir()));
    EXPECT_FALSE(TAFPmemory::DataMemoryExists(Dir()));
    ASSERT_EQ(BackupFiles().size(), 1u);
    EXPECT_EQ(FileText(BackupFiles()[0]), stored);
    EXPECT_FALSE(memory.IsOpen());
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_THAT(memory.Results(), IsEmpty());
}

// The table's warnings reach the memory's results, and through it the comparison table's, for the
// caller to show.
TEST_F(Memory, TheTablesWarningsComeBackThroughTheMemory) {
    TAFPmemory writer;
    ASSERT_TRUE(writer.Init(Dir()));
    // The text the table reports when a second opener only gets read access.
    const std::string readOnly = "Achtung: ein anderer Prozess blockiert den Schreibzugriff auf " +
                                 Table().string() +
                                 "! Die Datei wurde im Lesemodus geöffnet (Rückschreiben von "
                                 "Daten ist nicht möglich)!";
    TAFPmemory reader;
    // Opened while writer holds the file, the reader becomes read-only. Results only looks at the
    // warning; TakeResults returns it and clears it.
    ASSERT_TRUE(reader.Init(Dir()));
    EXPECT_TRUE(reader.ReadOnly());
    EXPECT_THAT(reader.Results(), ElementsAre(TResult::Warning(readOnly)));
    EXPECT_THAT(reader.TakeResults(), ElementsAre(TResult::Warning(readOnly)));
    EXPECT_THAT(reader.Results(), IsEmpty());

    TAFPComp comparison;
    EXPECT_THAT(comparison.TakeResults(), IsEmpty());
    // The comparison table's own loading meets the same block and passes the warning on; the
    // writer itself gets nothing.
    ASSERT_TRUE(comparison.loadfromafpmemory(Dir(), true));
    EXPECT_THAT(comparison.TakeResults(), ElementsAre(TResult::Warning(readOnly)));
    EXPECT_THAT(comparison.Results(), IsEmpty());
    EXPECT_THAT(writer.Results(), IsEmpty());
}

TEST_F(Memory, ResetRefusesWhileAnotherWriterHoldsTheTable) {
    TAFPmemory writer;
    ASSERT_TRUE(writer.Init(Dir()));
    TAFPmemory other;
    // Reset fails while the file is held elsewhere, keeps the table, and reports only to the
    // resetting object.
    EXPECT_FALSE(other.ResetDataMemory(Dir()));
    EXPECT_TRUE(TAFPmemory::DataMemoryExists(Dir()));
    EXPECT_THAT(Texts(other.Results()), ElementsAre("Fehler beim Löschen der Datei!"));
    EXPECT_THAT(writer.Results(), IsEmpty());
}

} // namespace
