/*
 * Tests reading and converting files of the old revisions A and B into the current format. The
 * helpers build old files byte by byte, and the Import fixture writes them into a fresh TTempDir
 * and opens them through OpenTable, which starts the conversion, leaves a ".oldrevision" backup
 * and reports through table.Results(). The checks cover the revision test on the first 16 bytes,
 * the conversion result and its progress percentages, stopping at a broken record or header, and
 * the lower-level old-format parsers and the line reader.
 */
#include "db_test_support.h"
#include "dbdyngridimport_unit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::string_literals;

namespace {

// Old files: lines ended by CR LF, fields ended by 0xA1, sub-fields split by 0xBF, Latin-1.
std::string OldHeader(const std::string& dc, char revision, const std::string& cc,
                      const std::string& index) {
    // "#DB", 0xA1 and a ten-digit count bring the revision letter to byte 15, the byte that
    // checkheaderrevision reads.
    return "#DB\xA1" + dc + "\xA1" + revision + "\xA1" + cc + "\xA1" + index + "\xA1\r\n";
}

std::string OldRecord(const std::string& id, char flag, const std::vector<std::string>& values) {
    std::string line = "\xBF" + id + "\xBF" + flag + "\xA1";
    for (const std::string& value : values)
        line += value + "\xA1";
    return line + "\r\n";
}

// Backups are found by name, since their file names carry ".oldrevision" and a number.
std::vector<std::filesystem::path> Backups(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> backups;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().filename().string().find(".oldrevision") != std::string::npos)
            backups.push_back(entry.path());
    return backups;
}

class Import : public ::testing::Test {
protected:
    std::filesystem::path File() const { return dir / "t.db"; }
    TTempDir dir;
};

TEST_F(Import, RevisionAFileIsConvertedAndKeptAsBackup) {
    // Three old records, the second flagged deleted. The third record's first value holds an old
    // 0xBF sub-field split, and its second value holds a Latin-1 byte.
    const std::string old = OldHeader("0000000003", 'A', "2", "10") +
                            OldRecord("0000000001", '0', {"wert eins", "zwei"}) +
                            OldRecord("0000000002", '1', {"gelöscht", "x"}) +
                            OldRecord("0000000003", '0',
                                      {"a\xBF"
                                       "b",
                                       "\xE4"});
    WriteFileText(File(), old);
    std::vector<int> progress;
    // The hook is cleared right after opening because the lambda holds a reference to this test's
    // local vector.
    SetDbImportProgressHook([&](int percent) { progress.push_back(percent); });
    TDbDynGrid table("table");
    ASSERT_TRUE(OpenTable(table, dir.path(), {"t"}));
    SetDbImportProgressHook(nullptr);

    ASSERT_EQ(table.Results().size(), 1u);
    EXPECT_EQ(table.Results()[0].kind, TMsgKind::Information);
    EXPECT_EQ(table.Results()[0].text,
              "\"t.db\"\n\rEs muss eine Datenkonvertierung durchgeführt werden. Dieser Vorgang "
              "passiert voll automatisch, benötigt aber einige Zeit!\n\r\n\rNach Abschluss der "
              "Konvertierung können Sie wie gewohnt weiterarbeiten.");
    // The deleted record is dropped, so two rows remain. The converted file numbers them 1 and 2
    // and stores a record count of 2.
    EXPECT_EQ(table.rowcount(), 2);
    EXPECT_THAT(Row(table, 0), ElementsAre("wert eins", "zwei"));
    // The 0xBF split became a tab, and the Latin-1 byte became "ä".
    EXPECT_THAT(Row(table, 1), ElementsAre("a\tb", "ä"));
    EXPECT_EQ(FileText(File()), HeaderBytes(2, 2, "10") +
                                    RecordBytes(1, '0', {"wert eins", "zwei"}) +
                                    RecordBytes(2, '0', {"a\tb", "ä"}));
    const std::vector<std::filesystem::path> backups = Backups(dir.path());
    ASSERT_EQ(backups.size(), 1u);
    // The backup is the original file name plus ".oldrevision" and 17 digits.
    EXPECT_TRUE(std::regex_match(backups[0].filename().string(),
                                 std::regex(R"(t\.db\.oldrevision\d{17})")));
    EXPECT_EQ(FileText(backups[0]), old);
    // Only the new file and its backup remain in the directory.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
    EXPECT_THAT(progress, ElementsAre(0, 67, 100));
}

TEST_F(Import, RevisionCheckOfTheFirstSixteenBytes) {
    struct Case {
        std::string bytes;
        bool readable;
        bool convertible;
    };
    // Revisions A and B are readable and convertible, while the current layout with revision C or
    // D is readable but not convertible. Thirteen NULs after "#DB" give no revision letter, "#DA"
    // has the wrong identifier, and 14 bytes are too short, so all three are unreadable.
    const Case cases[] = {
        {OldHeader("0000000000", 'A', "1", "1"), true, true},
        {OldHeader("0000000000", 'B', "1", "1"), true, true},
        {HeaderBytes(0, 1, "1"), true, false},
        {HeaderBytes(0, 1, "1", "", "", 'D'), true, false},
        {"#DB" + std::string(13, '\0'), false, false},
        {"#DA" + std::string(13, 'A'), false, false},
        {"#DB" + std::string(11, 'A'), false, false},
    };
    for (const Case& c : cases) {
        WriteFileText(File(), c.bytes);
        bool convertible = true;
        // Both outputs start out with other values so the test sees that the check overwrites
        // them: convertible becomes false where needed, and a readable file clears the old
        // warning.
        TResult problem = TResult::Warning("left from before");
        EXPECT_EQ(TDBdyngridimport::checkheaderrevision(File().string(), convertible, problem),
                  c.readable);
        EXPECT_EQ(convertible, c.convertible);
        EXPECT_EQ(problem, c.readable
                               ? TResult()
                               : TResult::Warning("checkheader(): Headerprüfung fehlgeschlagen"));
    }
    bool convertible = true;
    TResult problem;
    EXPECT_FALSE(
        TDBdyngridimport::checkheaderrevision((dir / "none.db").string(), convertible, problem));
    EXPECT_EQ(problem.text,
              "TDBdyngridimport DoConvert(): " + (dir / "none.db").string() + " existiert nicht!");
}

// A record that cannot be read ends the conversion: the new file keeps what came before it, and
// the backup holds everything.
TEST_F(Import, BrokenRecordKeepsWhatWasConverted) {
    // The old header counts two records, and the line between the good records is not a record, so
    // conversion stops there and "third" is never reached.
    WriteFileText(File(),
                  OldHeader("0000000002", 'B', "1", "1") + OldRecord("0000000001", '0', {"first"}) +
                      "kaputt und lang genug\r\n" + OldRecord("0000000003", '0', {"third"}));
    TDbDynGrid table("table");
    ASSERT_TRUE(OpenTable(table, dir.path(), {"t"}));
    const std::vector<std::filesystem::path> backups = Backups(dir.path());
    ASSERT_EQ(backups.size(), 1u);
    // The first result is the conversion notice, and the second names the backup file that holds
    // all old data.
    ASSERT_EQ(table.Results().size(), 2u);
    EXPECT_EQ(table.Results()[1].text,
              "TDBdyngridimport DoConvert(): Die Altdaten konnten nicht konvertiert werden, ein "
              "Backup der Daten wird in der Datei " +
                  backups[0].string() + " gehalten!");
    EXPECT_EQ(table.rowcount(), 1);
    EXPECT_EQ(table.getcell(0, 0), "first");
}

TEST_F(Import, UnreadableHeaderLeavesOnlyTheBackup) {
    // the revision letter at byte 15, where the check looks, but a count that is no number
    const std::string old = "#DB\xA1"
                            "00000000x1\xA1"
                            "A\xA1"
                            "2\xA1"
                            "11\xA1\r\n" +
                            OldRecord("0000000001", '0', {"a", "b"});
    WriteFileText(File(), old);
    TDbDynGrid table("table");
    // Byte 15 says A, so the revision check passes and conversion starts and makes the backup;
    // then the header's count fails to parse. Opening fails and the old file is gone, so only the
    // backup remains.
    EXPECT_FALSE(OpenTable(table, dir.path(), {"t"}));
    const std::vector<std::filesystem::path> backups = Backups(dir.path());
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(FileText(backups[0]), old);
    EXPECT_FALSE(std::filesystem::exists(File()));
    const std::vector<TResult> results = table.Results();
    ASSERT_GE(results.size(), 3u);
    EXPECT_THAT(results[1].text, HasSubstr("Die Altdaten konnten nicht konvertiert werden"));
    EXPECT_EQ(results.back().text, "db_init() Exception: Init Fehler (laden): t!");
}

TEST(OldFormat, HeaderFields) {
    struct Case {
        std::string line;
        const char* error; // empty: readable
    };
    // An empty message marks a line that must parse. Blanks around the count are accepted, and a
    // column count that is missing, not a number, 61 or 0 is rejected with the CC message.
    const Case cases[] = {
        {"#DB\xA1 0000000005 \xA1"
         "A\xA1"
         "3\xA1"
         "101\xA1",
         ""},
        {"#DX\xA1"
         "1\xA1"
         "A\xA1"
         "1\xA1",
         "Dies ist keine für diesen Betriebsmodus gültige Datei! (DATEIKENNUNG)"},
        {"#DB\xA1"
         "x1\xA1"
         "A\xA1"
         "1\xA1",
         "Dies ist keine für diesen Betriebsmodus gültige Datei! (DC)"},
        {"#DB\xA1"
         "1\xA1"
         "A\xA1"
         "zwei\xA1",
         "Dies ist keine für diesen Betriebsmodus gültige Datei! (CC)"},
        {"#DB\xA1"
         "1\xA1"
         "A\xA1",
         "Dies ist keine für diesen Betriebsmodus gültige Datei! (CC)"},
        {"#DB\xA1"
         "1\xA1"
         "A\xA1"
         "61\xA1",
         "Dies ist keine für diesen Betriebsmodus gültige Datei! (CC)"},
        {"#DB\xA1"
         "1\xA1"
         "A\xA1"
         "0\xA1",
         "Dies ist keine für diesen Betriebsmodus gültige Datei! (CC)"},
    };
    for (const Case& c : cases) {
        RDbOldHeader header;
        std::string error;
        EXPECT_EQ(DbParseOldHeader(c.line, header, error), std::string(c.error).empty()) << c.error;
        EXPECT_EQ(error, c.error);
    }
    RDbOldHeader header;
    std::string error;
    // The revision field "xB" is still read as revision B.
    ASSERT_TRUE(DbParseOldHeader("#DB\xA1"
                                 "7\xA1"
                                 "xB\xA1"
                                 "4\xA1"
                                 "10\xA1",
                                 header, error));
    EXPECT_EQ(header.dc, 7);
    EXPECT_EQ(header.revision, 'B');
    // Column count 4 with the index text "10": the two missing settings come back as true.
    EXPECT_THAT(header.indexeinstellungen, ElementsAre(true, false, true, true));
}

TEST(OldFormat, RecordErrors) {
    RDbOldHeader header;
    header.revision = 'A';
    header.cc = 1;
    struct Case {
        std::string line;
        int64_t number;
        const char* error;
    };
    // The record number must be at least 1. The line must start with 0xBF, the id needs ten
    // digits, and the flag must be readable; each message carries the record number.
    const Case cases[] = {
        {"\xBF"
         "0000000001\xBF"
         "0\xA1"
         "a\xA1",
         0, "dsverarbeiten() darf nicht mit dsnr < 1 aufgerufen werden!"},
        {"X0000000001\xBF"
         "0\xA1"
         "a\xA1",
         3, "Lesefehler(Start) bei pos 3"},
        {"\xBF"
         "000000001\xBF"
         "0\xA1"
         "a\xA1",
         3, "Lesefehler(Pos) bei 3 (000000001)"},
        {"\xBF"
         "0000000001\xBF"
         "no\xA1"
         "a\xA1",
         3, "Lesefehler(Flag) bei 3 (no)"},
    };
    for (const Case& c : cases) {
        bool deleted = false;
        dbrowdata values;
        std::string error;
        EXPECT_FALSE(DbParseOldRecord(c.line, header, c.number, deleted, values, error));
        EXPECT_EQ(error, c.error);
    }
    // The old-record parser accepts no revision C, even for a line that would otherwise be read.
    header.revision = 'C';
    bool deleted = false;
    dbrowdata values;
    std::string error;
    EXPECT_FALSE(DbParseOldRecord("\xBF"
                                  "0000000001\xBF"
                                  "0\xA1"
                                  "a\xA1",
                                  header, 1, deleted, values, error));
    EXPECT_EQ(error, "Ungültige Dateirev: C");
}

TEST(OldFormat, LinesEndAtCarriageReturnsAndDropLineFeedsAndZeros) {
    std::vector<std::string> lines;
    TDbOldLineReader reader;
    const auto collect = [&](std::string_view line) { lines.emplace_back(line); };
    // A line ends at each CR, while LF and NUL bytes are dropped. A line without a trailing 0xA1
    // gets one, and one already present is not doubled.
    reader.Feed("ab\r\nc\0d\xA1\r\n"s, collect);
    // Without a CR the text stays pending across Feed calls, so "e" and "f" join; Finish then
    // hands over the pending "ef".
    reader.Feed("e"s + "f", collect);
    reader.Finish(collect);
    EXPECT_THAT(lines, ElementsAre("ab\xA1", "cd\xA1", "ef\xA1"));
}

} // namespace
