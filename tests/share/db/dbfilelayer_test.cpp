/*
 * Tests the record store files below TDbDynGrid byte by byte. A header is 1024 bytes with the
 * revision at 15, the segment count at 17, the column count at 28 and index flags from 39. Each
 * segment is 0x02, a ten-digit id, TAB, a delete flag, 0x05, then per value a byte order mark, the
 * value and 0x05. Files are written by hand with HeaderBytes and RecordBytes or created through
 * db_createfile, opened with OpenTable, changed, then compared with the bytes on disk and with
 * what a fresh open loads. Patch edits a file under an open table to show which values come from
 * disk.
 */
#include "db_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using namespace std::string_literals;

namespace {

// The UTF-8 byte order mark, written before every value.
const std::string kMark = "\xEF\xBB\xBF";

class FileLayer : public ::testing::Test {
protected:
    // Tables live in the fixture's directory as <name>.db, the extension db_createfile insists on.
    std::filesystem::path File(const std::string& name) const { return dir / (name + ".db"); }
    void CreateTable(const std::string& name, const Rindexeinstellungen& index) {
        TDbDynGrid creator("creator");
        // The column count is taken from the index flags, so the two always agree.
        ASSERT_TRUE(creator.db_createfile(File(name).string(), static_cast<int64_t>(index.size()),
                                          index, "", nullptr));
    }
    // Overwrites bytes of a file in place, as another program would.
    void Patch(const std::string& name, std::size_t offset, const std::string& bytes) {
        // in|out opens the existing file without truncating it, so only the bytes written change.
        std::fstream file(File(name), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(offset));
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    TTempDir dir;
};

TEST_F(FileLayer, OneRecordAppendedAndDeletedByteForByte) {
    CreateTable("t", {true, false, false});
    TDbDynGrid table("loader");
    ASSERT_TRUE(OpenTable(table, dir.path(), {"t"}));
    // An empty file loads as one spare row that holds no checked record.
    EXPECT_EQ(table.rowcount(), 1);
    EXPECT_FALSE(table.db_checkrow(0));

    // The first add fills the spare row, so rowcount stays 1 while the header's segment count
    // becomes 1.
    EXPECT_EQ(table.db_addrow({"", "", ""}), 0);
    EXPECT_EQ(table.rowcount(), 1);
    const std::string header = FileText(File("t")).substr(0, 1024);
    EXPECT_EQ(header.substr(17, 10), "0000000001");
    // Ten-digit id, TAB, flag and 0x05 make 13 bytes; three empty values, each with its mark and
    // 0x05, add 12, giving 25.
    const std::string record =
        "0000000001\t0\x05" + kMark + "\x05" + kMark + "\x05" + kMark + "\x05";
    ASSERT_EQ(record.size(), 25u);
    EXPECT_EQ(FileText(File("t")).substr(1024), "\x02" + record);
    // Row info fields: status N, file t, id, flag, offset 1025 (just past the 0x02 at byte 1024)
    // and length 25, which excludes that 0x02.
    EXPECT_EQ(table.db_getrowsinf(0), "N\tt\t0000000001\t0\t1025\t25\t");

    // Delete rewrites the id as zeros and the flag as 1 in place; the values stay, and the row has
    // no row info any more.
    EXPECT_TRUE(table.db_delrow(0));
    EXPECT_EQ(FileText(File("t")).substr(1024), "\x02"s + "0000000000\t1" + record.substr(12));
    EXPECT_FALSE(table.db_checkrow(0));
    EXPECT_EQ(table.db_getrowsinf(0), "");
    EXPECT_THAT(table.Results(), IsEmpty());
}

// A record goes into the first free segment of its file that is longer than the record (not the
// best fitting one), padded with zero bytes; a segment of the same length is not used.
TEST_F(FileLayer, FreeSegmentsAreReusedFirstFitStrictlyLonger) {
    CreateTable("t", {true, false, false});
    TDbDynGrid table("loader");
    ASSERT_TRUE(OpenTable(table, dir.path(), {"t"}));
    // getsubfield counts fields from 1: field 5 is the offset and field 6 the length of the row's
    // segment.
    const auto offsetOf = [&](int64_t row) {
        return std::stoll(TDbDynGridFileHandler::getsubfield(table.db_getrowsinf(row), 5));
    };
    const auto lengthOf = [&](int64_t row) {
        return std::stoll(TDbDynGridFileHandler::getsubfield(table.db_getrowsinf(row), 6));
    };
    // records of 25 bytes + the value's length
    const int64_t rowOf40 = table.db_addrow({std::string(15, 'a'), "", ""});
    const int64_t rowOf35 = table.db_addrow({std::string(10, 'b'), "", ""});
    // The spacer keeps a live record behind the two freed segments, so they are not at the end of
    // the file.
    table.db_addrow({"spacer", "", ""});
    const int64_t free40 = offsetOf(rowOf40);
    const int64_t free35 = offsetOf(rowOf35);
    ASSERT_EQ(lengthOf(rowOf40), 40);
    ASSERT_TRUE(table.db_delrow(rowOf40));
    ASSERT_TRUE(table.db_delrow(rowOf35));
    // Appended records start after this end.
    const int64_t fileEnd = static_cast<int64_t>(FileText(File("t")).size());

    // 30 bytes go into the 40-byte segment, found first, although the 35-byte one fits better; the
    // row reports the segment's full length.
    const int64_t first30 = table.db_addrow({"ddddd", "", ""}); // the first, not the best fit
    EXPECT_EQ(offsetOf(first30), free40);
    EXPECT_EQ(lengthOf(first30), 40);
    const int64_t same35 = table.db_addrow({std::string(10, 'c'), "", ""}); // 35 is not longer
    // Appended: its 0x02 sits at the old end, so the record starts one byte later.
    EXPECT_EQ(offsetOf(same35), fileEnd + 1);
    // 30 bytes now take the 35-byte segment.
    const int64_t second30 = table.db_addrow({"eeeee", "", ""});
    EXPECT_EQ(offsetOf(second30), free35);
    const std::string bytes = FileText(File("t"));
    // Ids run on without reuse: 1 to 3 for the first adds, 4 for ddddd, 5 for the c's and 6 here;
    // the 30 record bytes are followed by five zero bytes that fill the segment.
    EXPECT_EQ(bytes.substr(static_cast<std::size_t>(free35), 35),
              RecordBytes(6, '0', {"eeeee", "", ""}).substr(1) + "\0\0\0\0\0"s);
    EXPECT_EQ(bytes.substr(17, 10), "0000000004"); // segments: 40, 35, spacer, appended

    // After a reload, rows follow the segments' order in the file, not the order of the adds:
    // ddddd in the first freed segment comes first.
    table.db_done();
    TDbDynGrid reloaded("reloaded");
    ASSERT_TRUE(OpenTable(reloaded, dir.path(), {"t"}));
    EXPECT_THAT(Row(reloaded, 0), ElementsAre("ddddd", "", ""));
    EXPECT_THAT(Row(reloaded, 1), ElementsAre("eeeee", "", ""));
    EXPECT_THAT(Row(reloaded, 2), ElementsAre("spacer", "", ""));
    EXPECT_THAT(Row(reloaded, 3), ElementsAre(std::string(10, 'c'), "", ""));
    EXPECT_THAT(table.Results(), IsEmpty());
    EXPECT_THAT(reloaded.Results(), IsEmpty());
}

TEST_F(FileLayer, WrongSegmentCountIsRepairedWithAWarning) {
    const std::string path = File("t").string();
    // The header claims 5 segments, but the file has 3, one deleted; the deleted one counts too,
    // so the loader finds 3, loads two rows and rewrites the count.
    WriteFileText(File("t"), HeaderBytes(5, 2, "10") + RecordBytes(1, '0', {"a", "b"}) +
                                 RecordBytes(2, '1', {"x", "y"}) + RecordBytes(3, '0', {"c", "d"}));
    {
        TDbDynGrid table("loader");
        ASSERT_TRUE(OpenTable(table, dir.path(), {"t"}));
        EXPECT_THAT(Row(table, 0), ElementsAre("a", "b"));
        EXPECT_THAT(Row(table, 1), ElementsAre("c", "d"));
        EXPECT_THAT(Texts(table.Results()),
                    ElementsAre("Warnung beim Laden von " + path +
                                ": Datenanzahl stimmt nicht! (ist/soll) 3 5\n\rFehler wurde "
                                "korrigiert!"));
    }
    // The corrected count is on disk, so the next open is silent.
    EXPECT_EQ(FileText(File("t")).substr(17, 10), "0000000003");
    TDbDynGrid again("again");
    ASSERT_TRUE(OpenTable(again, dir.path(), {"t"}));
    EXPECT_THAT(again.Results(), IsEmpty());
}

// One malformed file: name becomes the test-name suffix, bytes the whole file, and error the text
// expected after the loader's prefix.
struct LoadFailure {
    const char* name;
    std::string bytes;
    const char* error;
};

class LoadFailures : public FileLayer, public ::testing::WithParamInterface<LoadFailure> {};

TEST_P(LoadFailures, AreShownWithTheTableAndEndTheInit) {
    WriteFileText(File("t"), GetParam().bytes);
    TDbDynGrid table("loader");
    // Each failure makes the init return false and leaves two texts: the load error with the
    // grid's source name, then the init error naming table t.
    EXPECT_FALSE(OpenTable(table, dir.path(), {"t"}));
    EXPECT_THAT(
        Texts(table.Results()),
        ElementsAre("TDbDynGrid: db_addloadfromfile: "s + GetParam().error + "\n\rQuelle:loader",
                    "db_init() Exception: Init Fehler (laden): t!"));
}

// Cases: a letter inside the id, the delete flag x, header revision D instead of C, 61 columns
// with 60 index flags, and one value of 102400 bytes, whose record measures 13 + 3 + 102400 + 1 =
// 102417 bytes, as the message reports.
INSTANTIATE_TEST_SUITE_P(
    Table, LoadFailures,
    ::testing::Values(
        LoadFailure{"RecordId",
                    HeaderBytes(1, 1, "1") +
                        "\x02"
                        "00000x0001\t0\x05" +
                        kMark + "a\x05",
                    "Lesefehler(Pos) bei 1 (00000x0001)"},
        LoadFailure{"DeleteFlag",
                    HeaderBytes(2, 1, "1") + RecordBytes(1, '0', {"a"}) +
                        "\x02"
                        "0000000002\tx\x05" +
                        kMark + "b\x05",
                    "Lesefehler(LoeschFlag) bei 2 (x)"},
        LoadFailure{"RevisionD", HeaderBytes(0, 1, "1", "", "", 'D'), "Ungültige Dateirev: D"},
        LoadFailure{"SixtyOneColumns", HeaderBytes(0, 61, std::string(60, '1')),
                    "Interner Fehler, Indexeinstellungsfehler"},
        LoadFailure{"OverlongRecord",
                    HeaderBytes(1, 1, "1") + RecordBytes(1, '0', {std::string(102400, 'x')}),
                    "Lesefehler(Size) bei 1 (102417)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileLayer, SixtyOneColumnsCanBeCreatedButNotLoaded) {
    // Creating accepts 61 indexed columns and writes 61 into the header, but loading rejects that
    // column count even with a flag for each column.
    CreateTable("wide", Rindexeinstellungen(61, true));
    EXPECT_EQ(FileText(File("wide")).substr(28, 10), "0000000061");
    TDbDynGrid table("loader");
    EXPECT_FALSE(OpenTable(table, dir.path(), {"wide"}));
    ASSERT_FALSE(table.Results().empty());
    EXPECT_THAT(table.Results()[0].text, HasSubstr("Interner Fehler, Indexeinstellungsfehler"));
}

TEST_F(FileLayer, FileOfZeroLengthFailsTheRevisionCheck) {
    TDbDynGrid table("loader");
    // An empty file has no header to check: two texts, the second naming table t after \n\r.
    WriteFileText(File("t"), "");
    EXPECT_FALSE(OpenTable(table, dir.path(), {"t"}));
    EXPECT_THAT(Texts(table.Results()),
                ElementsAre("checkheader(): Headerprüfung fehlgeschlagen",
                            "db_init() Init Fehler (checkheaderrevision): \n\rt!"));
}

TEST_F(FileLayer, CreateRefusals) {
    const std::string path = File("t").string();
    TDbDynGrid table("creator");
    // Three columns with two index flags, a .dat extension and 60 parameters are each refused;
    // none creates a file, and each leaves one text, in this order.
    EXPECT_FALSE(table.db_createfile(path, 3, {true, false}, "", nullptr));
    EXPECT_FALSE(table.db_createfile((dir / "t.dat").string(), 1, {true}, "", nullptr));
    const std::vector<std::string> tooMany(60, "PARAMETER=0123");
    EXPECT_FALSE(table.db_createfile(path, 1, {true}, "", &tooMany));
    EXPECT_FALSE(std::filesystem::exists(File("t")));
    EXPECT_THAT(Texts(table.Results()), ElementsAre("Aufruffehler: falsche Indexeinstellung!",
                                                    "Aufruffehler: falsche Dateierweiterung!",
                                                    "Fehler beim Erstellen von " + path +
                                                        "\n\rZu viele Parameter angegeben!"));
}

TEST_F(FileLayer, ExistingFileIsReplacedOnlyWhenConfirmedAndNotHeld) {
    const std::string path = File("t").string();
    WriteFileText(File("t"), HeaderBytes(1, 1, "1") + RecordBytes(1, '0', {"keep"}));
    // Unusual permissions on the old file show below that a replacement keeps them.
    chmod(path.c_str(), 0640);
    const std::string before = FileText(File("t"));
    TDbDynGrid creator("creator");
    std::vector<TResult> asked;
    // answer(yes) builds a callback that records each question and gives the fixed answer.
    const auto answer = [&asked](bool yes) {
        return [&asked, yes](const TResult& question) {
            asked.push_back(question);
            return yes;
        };
    };

    // without a question, and when the answer is no, the file stays
    EXPECT_FALSE(creator.db_createfile(path, 2, {true, true}, "", nullptr));
    EXPECT_FALSE(creator.db_createfile(path, 2, {true, true}, "", nullptr, answer(false)));
    EXPECT_EQ(FileText(File("t")), before);
    // Only the call with a callback asks; neither refusal adds a result.
    EXPECT_THAT(asked, ElementsAre(TResult::Question("db_createfile: " + path +
                                                     " existiert bereits, überschreiben?!")));
    EXPECT_EQ(asked[0].buttons, TMsgButtons::YesNo);
    EXPECT_THAT(creator.Results(), IsEmpty());

    {
        TDbDynGrid holder("holder");
        ASSERT_TRUE(OpenTable(holder, dir.path(), {"t"}));
        // While another table holds the file, even a confirmed replace fails and the old bytes
        // stay.
        EXPECT_FALSE(creator.db_createfile(path, 2, {true, true}, "", nullptr, answer(true)));
        ASSERT_FALSE(creator.Results().empty());
        EXPECT_THAT(creator.Results().back().text,
                    HasSubstr("Fehler beim Erstellen von " + path +
                              "\n\rDatei wird von einem anderen Prozess belegt (err="));
        EXPECT_EQ(FileText(File("t")), before);
    }

    // With the holder gone, the confirmed replace writes a bare header (no segments, two columns,
    // both indexed), and mode 0640 survives.
    EXPECT_TRUE(creator.db_createfile(path, 2, {true, true}, "", nullptr, answer(true)));
    EXPECT_EQ(FileText(File("t")), HeaderBytes(0, 2, "11"));
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
}

// Another table (in another process or this one) that holds the file for writing leaves only
// reading: rows change in memory, nothing reaches the file, and a new row stays unsaved ("C").
TEST_F(FileLayer, SecondOpenIsReadOnly) {
    CreateTable("t", {true, true});
    const std::string path = File("t").string();
    TDbDynGrid writer("writer");
    ASSERT_TRUE(OpenTable(writer, dir.path(), {"t"}));
    writer.db_addrow({"a", "b"});
    const std::string before = FileText(File("t"));

    TDbDynGrid reader("reader");
    ASSERT_TRUE(OpenTable(reader, dir.path(), {"t"}));
    // This warning stays the reader's only text; the changes below add none.
    EXPECT_THAT(Texts(reader.Results()),
                ElementsAre("Achtung: ein anderer Prozess blockiert den Schreibzugriff auf " +
                            path +
                            "! Die Datei wurde im Lesemodus geöffnet (Rückschreiben von Daten ist "
                            "nicht möglich)!"));
    EXPECT_TRUE(reader.db_isreadonly());
    EXPECT_EQ(reader.db_getdbfilesinf(), path + " offen:J readonly:J\r");
    // The new row gets index 1, but status C and no checked record, since nothing is written.
    EXPECT_EQ(reader.db_addrow({"c", "d"}), 1);
    EXPECT_THAT(reader.db_getrowsinf(1), ::testing::StartsWith("C\t"));
    EXPECT_FALSE(reader.db_checkrow(1));
    // The update succeeds in memory only; the file bytes stay as before.
    EXPECT_TRUE(reader.db_updaterow(0, {"x", "y"}));
    EXPECT_EQ(reader.getcell(0, 0), "x");
    EXPECT_EQ(FileText(File("t")), before);
    EXPECT_EQ(reader.Results().size(), 1u);
    EXPECT_THAT(writer.Results(), IsEmpty());

    // Closing the writer clears both flags in its file info.
    writer.db_done();
    EXPECT_EQ(writer.db_getdbfilesinf(), path + " offen:N readonly:N\r");
}

TEST_F(FileLayer, MemoryModesDecideWhatIsReadFromTheFile) {
    CreateTable("t", {true, false});
    {
        TDbDynGrid writer("writer");
        ASSERT_TRUE(OpenTable(writer, dir.path(), {"t"}));
        writer.db_addrow({"key", "v"});
        EXPECT_THAT(writer.Results(), IsEmpty());
    }
    // rfind finds the last v followed by 0x05: the column-1 value of the single record, since key
    // ends in y.
    const std::size_t valueAt = FileText(File("t")).rfind("v\x05");
    // Each pass resets the value to v, opens with a mode, then changes the file to w, so a read
    // that returns w went to the file.
    for (uint8_t mode : {0, 5, 9}) {
        Patch("t", valueAt, "v");
        TDbDynGrid table("modes");
        ASSERT_TRUE(OpenTable(table, dir.path(), {"t"}, mode));
        Patch("t", valueAt, "w"); // what the file says from now on
        // Mode 9 holds column 1 from the load; modes 0 and 5 read it from disk.
        EXPECT_EQ(table.getcell(1, 0), mode == 9 ? "v" : "w") << int(mode);
        // Mode 0 holds no column, so indexof finds nothing, yet getcell still reads key from the
        // file.
        EXPECT_EQ(table.indexof("key", 0), mode == 0 ? -1 : 0) << int(mode);
        EXPECT_EQ(table.getcell(0, 0), "key");
        EXPECT_THAT(table.Results(), IsEmpty()) << int(mode);
    }
    // after a write, mode 5 keeps only the indexed column
    TDbDynGrid table("after");
    ASSERT_TRUE(OpenTable(table, dir.path(), {"t"}));
    // A row added in mode 5 keeps its indexed value in memory, but its column 1 is read from disk
    // afterwards, as the patched t shows.
    const int32_t row = table.db_addrow({"second", "s"});
    const std::size_t secondAt = FileText(File("t")).rfind("s\x05");
    Patch("t", secondAt, "t");
    EXPECT_EQ(table.getcell(1, row), "t");
    EXPECT_EQ(table.getcell(0, row), "second");
    EXPECT_THAT(table.Results(), IsEmpty());
}

TEST_F(FileLayer, TwoFilesLoadInOrderAndNewRowsGoToTheLast) {
    WriteFileText(File("a"), HeaderBytes(2, 2, "11") + RecordBytes(1, '0', {"a1", "x"}) +
                                 RecordBytes(2, '0', {"a2", "x"}));
    WriteFileText(File("b"), HeaderBytes(1, 2, "11") + RecordBytes(7, '0', {"b1", "x"}));
    const std::string fileA = FileText(File("a"));
    TDbDynGrid table("two");
    // The name A opens a.db, and getrecinf reports it as a; the rows of a come first, then those
    // of b.
    ASSERT_TRUE(OpenTable(table, dir.path(), {"A", "b"}));
    EXPECT_EQ(table.rowcount(), 3);
    EXPECT_EQ(table.getcell(0, 2), "b1");
    // New rows go into the last file, with an id one above the highest id in b: 7, so 8.
    const int32_t row = table.db_addrow({"new", "x"});
    EXPECT_EQ(table.db_getrowsinf(row).substr(0, 17), "N\tb\t0000000008\t0\t");
    std::string dname;
    int64_t rec = 0;
    EXPECT_TRUE(table.db_getrecinf(1, dname, rec));
    EXPECT_EQ(dname, "a");
    EXPECT_EQ(rec, 2);
    // a.db is not touched by the add.
    EXPECT_EQ(FileText(File("a")), fileA);

    // c.db has three columns against the two of a.db, so loading both is refused.
    WriteFileText(File("c"), HeaderBytes(0, 3, "111"));
    TDbDynGrid mixed("mixed");
    EXPECT_FALSE(OpenTable(mixed, dir.path(), {"a", "c"}));
    ASSERT_FALSE(mixed.Results().empty());
    EXPECT_EQ(mixed.Results().back().text,
              "db_init() Exception: Sie haben mehrere Dateien mit unterschiedlichem CC geladen, "
              "laden Sie die Dateien einzeln!");
}

TEST_F(FileLayer, ExportHandsOverEverySegmentAndKeepsNothingInMemory) {
    // Three segments, the middle one deleted.
    WriteFileText(File("t"), HeaderBytes(3, 2, "11") + RecordBytes(1, '0', {"a", "b"}) +
                                 RecordBytes(2, '1', {"x", "y"}) + RecordBytes(3, '0', {"c", "d"}));
    // The defaulted == lets whole vectors of calls be compared.
    struct Call {
        int32_t db, count, index;
        dbrowdata rd;
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> calls;
    TDbDynGrid table("export");
    ASSERT_TRUE(
        table.db_initexport(dir.path().string(), {"t"},
                            [&](int32_t db, int32_t count, int32_t index, const dbrowdata& rd) {
                                calls.push_back({db, count, index, rd});
                            }));
    // One call per segment, the deleted one included with empty values: file index 0, a count of 3
    // equal to the segments, and a third argument running 1 to 3.
    EXPECT_EQ(calls, (std::vector<Call>{
                         {0, 3, 1, {"a", "b"}}, {0, 3, 2, {"", ""}}, {0, 3, 3, {"c", "d"}}}));
    // Nothing was kept in memory, so indexof finds no a, while getcell still reads d of the second
    // live row from the file.
    EXPECT_EQ(table.indexof("a", 0), -1);
    EXPECT_EQ(table.getcell(1, 1), "d");
}

TEST_F(FileLayer, UpdateWritesTheRecordAgainWithItsIdAndFreesTheOldOne) {
    CreateTable("t", {true, false});
    TDbDynGrid table("update");
    ASSERT_TRUE(OpenTable(table, dir.path(), {"t"}));
    table.db_addrow({"k", "first"});
    table.db_addrow({"other", ""});
    // The update appends a new record with the row's id 1 and marks the old record at 1025 as
    // deleted, so the segment count rises to 3.
    ASSERT_TRUE(table.db_updaterow(0, {"k", "second value"}));
    const std::string bytes = FileText(File("t"));
    EXPECT_EQ(bytes.substr(1025, 12), "0000000000\t1");
    EXPECT_EQ(table.db_getrowsinf(0).substr(0, 17), "N\tt\t0000000001\t0\t");
    EXPECT_EQ(bytes.substr(17, 10), "0000000003");
    EXPECT_EQ(table.getcell(1, 0), "second value");
    table.db_done();
    TDbDynGrid reloaded("reloaded");
    // After a reload, rows follow file order: other comes before the rewritten k.
    ASSERT_TRUE(OpenTable(reloaded, dir.path(), {"t"}));
    EXPECT_THAT(Row(reloaded, 0), ElementsAre("other", ""));
    EXPECT_THAT(Row(reloaded, 1), ElementsAre("k", "second value"));
    EXPECT_THAT(table.Results(), IsEmpty());
    EXPECT_THAT(reloaded.Results(), IsEmpty());
}

// What an update or append cut off at an unlucky moment leaves behind, and how loading treats it.
TEST_F(FileLayer, RemainsOfCutOffWritesLoadConsistently) {
    // a record that never became live (flag 1, real id), then the first bytes of an append
    WriteFileText(File("pending"), HeaderBytes(2, 1, "1") + RecordBytes(1, '0', {"done"}) +
                                       RecordBytes(2, '1', {"cut"}) +
                                       "\x02"
                                       "0000000");
    // an update cut off between its new record becoming live and the old one being deleted
    WriteFileText(File("twice"), HeaderBytes(3, 1, "1") + RecordBytes(1, '0', {"old"}) +
                                     RecordBytes(2, '0', {"other"}) + RecordBytes(1, '0', {"new"}));
    {
        TDbDynGrid pending("pending");
        ASSERT_TRUE(OpenTable(pending, dir.path(), {"pending"}));
        // The record with flag 1 and the partial head after it do not load: one row, no warning.
        EXPECT_EQ(pending.rowcount(), 1);
        EXPECT_EQ(pending.getcell(0, 0), "done");
        const int32_t row = pending.db_addrow({"next"});
        // The next id is 3, so id 2 of the record that never went live still counts.
        EXPECT_EQ(TDbDynGridFileHandler::getsubfield(pending.db_getrowsinf(row), 3), "0000000003");
        EXPECT_THAT(pending.Results(), IsEmpty());
    }
    {
        TDbDynGrid twice("twice");
        ASSERT_TRUE(OpenTable(twice, dir.path(), {"twice"}));
        // For a repeated id the first record wins: old stays and new is dropped.
        EXPECT_EQ(twice.rowcount(), 2);
        EXPECT_EQ(twice.getcell(0, 0), "old");
        EXPECT_EQ(twice.getcell(0, 1), "other");
        EXPECT_THAT(twice.Results(), IsEmpty());
    }
    const std::string twiceBytes = FileText(File("twice"));
    // Loading marked the dropped duplicate as deleted in the file: its id is zeros and its flag 1.
    EXPECT_EQ(twiceBytes.substr(twiceBytes.rfind('\x02') + 1, 12), "0000000000\t1");
    // A second open of each file loads two rows silently: done and next for pending, old and other
    // for twice.
    for (const char* name : {"pending", "twice"}) {
        TDbDynGrid again(name);
        EXPECT_TRUE(OpenTable(again, dir.path(), {name}));
        EXPECT_EQ(again.rowcount(), 2);
        EXPECT_THAT(again.Results(), IsEmpty()) << name;
    }
}

// A second live record with the same id whose head holds zero bytes (a damaged file: our writer
// pads only behind a record) loads as before, but is left as it is on disk: marking it where an
// intact head has its flag would turn its id into twelve digits, and the file would no longer load.
TEST_F(FileLayer, DamagedDuplicateIsDroppedWithoutWritingIntoIt) {
    std::string damaged = RecordBytes(1, '0', {"y"});
    damaged.insert(6, 2, '\0'); // "00000" NUL NUL "00001"
    // The header counts 2 segments: the intact record with x, and the damaged duplicate at the
    // end.
    WriteFileText(File("damaged"), HeaderBytes(2, 1, "1") + RecordBytes(1, '0', {"x"}) + damaged);
    const std::string before = FileText(File("damaged"));
    {
        TDbDynGrid table("damaged");
        ASSERT_TRUE(OpenTable(table, dir.path(), {"damaged"}));
        ASSERT_EQ(table.rowcount(), 1);
        EXPECT_EQ(table.getcell(0, 0), "x");
        // Adding and updating write around the damaged record without a text.
        const int32_t added = table.db_addrow({"new"});
        ASSERT_GE(added, 0);
        EXPECT_TRUE(table.db_updaterow(added, {"changed"}));
        EXPECT_THAT(table.Results(), IsEmpty());
    }
    const std::string after = FileText(File("damaged"));
    // The damaged record was the last bytes of the old file, so this is where it starts.
    const std::size_t damagedAt = before.size() - damaged.size();
    // Its bytes are unchanged after the table closes.
    EXPECT_EQ(after.substr(damagedAt, damaged.size()), damaged);
    TDbDynGrid again("again");
    ASSERT_TRUE(OpenTable(again, dir.path(), {"damaged"}));
    // On reload, x and the updated row load; the damaged duplicate is dropped again without a
    // warning.
    EXPECT_EQ(again.rowcount(), 2);
    EXPECT_EQ(again.getcell(0, 0), "x");
    EXPECT_EQ(again.getcell(0, 1), "changed");
    EXPECT_THAT(again.Results(), IsEmpty());
}

TEST_F(FileLayer, FileOperationsAssertTheLock) {
    // A grid that was never opened, so it holds no lock.
    TDbDynGrid table("nolock");
    TDbFileStream* stream = nullptr;
    bool readonly = false;
    try {
        // dbf_getopenfile, dbf_fileupdate and setrowcount_i each throw EAssertionFailed without
        // the lock; the texts name the function and its source unit path.
        table.dbf_getopenfile(File("t").string(), stream, readonly);
        FAIL() << "no assertion";
    } catch (const EAssertionFailed& failure) {
        EXPECT_THAT(failure.what(), HasSubstr("dbf_getopenfile() fcs_Base not active!"));
        EXPECT_THAT(failure.what(), HasSubstr("_ShareIntern/units/db/dbdyngridfilehandler_unit"));
    }
    EXPECT_THROW(table.dbf_fileupdate(0), EAssertionFailed);
    try {
        table.setrowcount_i(3);
        FAIL() << "no assertion";
    } catch (const EAssertionFailed& failure) {
        EXPECT_THAT(failure.what(),
                    HasSubstr("TDbDynGridBase.setrowcount_i() fcs_Base not active!"));
        EXPECT_THAT(failure.what(), HasSubstr("_ShareIntern/units/db/dbdyngridbase_unit"));
    }
}

} // namespace
