/*
 * Tests the new database file format: the header that db_createfile writes, how DbParseHeader
 * reads a header back and which error it reports first, how DbParseRecord splits and decodes a
 * record, and the sub-field and cleanfield helpers of TDbDynGridFileHandler. The parser tests
 * build their input as byte strings, with WithByte changing single bytes of one known good header,
 * and compare the exact message text. The file tests run in a TTempDir so each case starts with an
 * empty directory.
 */
#include "db_test_support.h"
#include "dbdyngridfilehandler_unit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

using ::testing::ElementsAre;
using namespace std::string_literals;

namespace {

// Content type exactly as it is handed to db_createfile, before any trimming or case change.
struct HeaderCase {
    const char* contenttype;
};

class NewFileHeader : public ::testing::TestWithParam<HeaderCase> {};

// The content type is trimmed and upper-cased before it is written.
TEST_P(NewFileHeader, IsTheFormatsBytes) {
    TTempDir dir;
    TDbDynGrid table("creator");
    const std::vector<std::string> parameters = {"AFPREV=6"};
    // Three columns with one index flag per column; the flags true, false, false reach the header
    // as the text "100".
    ASSERT_TRUE(table.db_createfile((dir / "t.db").string(), 3, {true, false, false},
                                    GetParam().contenttype, &parameters));
    // Layout traced from the pieces: "#DB" and 12 NULs fill bytes 0 to 14, the revision letter C
    // sits at byte 15, then NUL-ended fields follow: the record count 0 in ten digits (bytes 17 to
    // 26), the column count 3 in ten digits (bytes 28 to 37), the index settings, then the content
    // type and the parameters, each closed by CR LF.
    std::string expected = "#DB"s + std::string(12, '\0') + "C" + '\0' + "0000000000" + '\0' +
                           "0000000003" + '\0' + "100" + std::string(57, '\0') + '\0' + "#AFPINF" +
                           std::string(53, '\0') + '\0' + "AFPREV=6\r\n";
    // The header is padded with NULs to a fixed 1024 bytes, so a new empty file is exactly that
    // long.
    expected.resize(1024, '\0');
    EXPECT_EQ(FileText(dir / "t.db"), expected);
    EXPECT_TRUE(table.Results().empty());
    // no temporary file is left beside it
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// Both spellings must produce identical bytes, which shows the trimming and upper-casing of the
// content type.
INSTANTIATE_TEST_SUITE_P(ContentType, NewFileHeader,
                         ::testing::Values(HeaderCase{"#AFPINF"}, HeaderCase{"  #afpinf "}));

struct HeaderError {
    const char* name;
    std::string bytes;
    const char* error;
};

// Takes its argument by value, so each case changes one byte of its own copy and kGood stays
// intact for the other cases.
std::string WithByte(std::string bytes, std::size_t at, char value) {
    bytes[at] = value;
    return bytes;
}

class HeaderErrors : public ::testing::TestWithParam<HeaderError> {};

// Each case breaks one thing, so the expected message shows which check fires first. For example,
// 14 bytes fail the size check, while 15 bytes pass it and then fail because byte 15, the
// revision, is missing.
TEST_P(HeaderErrors, AreFoundInOrder) {
    const std::string& bytes = GetParam().bytes;
    RDbHeader header;
    std::string error;
    // At most 1024 bytes go in as the header view, and the real length goes in separately as the
    // file size, so a file shorter than a full header can still be told apart.
    EXPECT_FALSE(DbParseHeader(std::span(reinterpret_cast<const uint8_t*>(bytes.data()),
                                         std::min<std::size_t>(bytes.size(), 1024)),
                               static_cast<int64_t>(bytes.size()), header, error));
    EXPECT_EQ(error, GetParam().error);
}

// Zero records, two columns and the index text "10", one setting per column, so every case below
// differs from a header that parses.
const std::string kGood = HeaderBytes(0, 2, "10");

// The offsets follow the layout traced above: byte 15 is the revision, byte 20 and byte 26 fall
// inside the record count, and byte 30 falls inside the column count. A revision C header cut to
// 1000 bytes fails on size, so revision C needs the full 1024 bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, HeaderErrors,
    ::testing::Values(
        HeaderError{"Short", kGood.substr(0, 14), "Header ungültig (Size)"},
        HeaderError{"FifteenBytesHaveNoRevision", kGood.substr(0, 15),
                    "Dies ist keine gültige Datei! (HEADER Rev)"},
        HeaderError{"Identifier", WithByte(kGood, 1, 'X'),
                    "Dies ist keine gültige Datei! (HEADER)"},
        HeaderError{"NoRevision", WithByte(kGood, 15, '\0'),
                    "Dies ist keine gültige Datei! (HEADER Rev)"},
        HeaderError{"OlderRevision", WithByte(kGood, 15, 'B'),
                    "Es werden nur Dateien ab Revision C unterstützt, ältere Daten müssen für die "
                    "Verwendung konvertiert werden!"},
        HeaderError{"ShortRevisionC", kGood.substr(0, 1000), "Header ungültig (Size)"},
        HeaderError{"RevisionD", WithByte(kGood, 15, 'D'), "Ungültige Dateirev: D"},
        HeaderError{"CountWithZero", WithByte(kGood, 26, '\0'),
                    "Dies ist keine gültige Datei! (HEADER CC/Einst)"},
        HeaderError{"NoIndexSettings", HeaderBytes(0, 2, ""),
                    "Dies ist keine gültige Datei! (HEADER CC/Einst)"},
        HeaderError{"CountNotANumber", WithByte(kGood, 20, 'x'),
                    "Dies ist keine für diesen Betriebsmodus gültige Datei! (DC)"},
        HeaderError{"ColumnsNotANumber", WithByte(kGood, 30, '-'),
                    "Dies ist keine für diesen Betriebsmodus gültige Datei! (CC)"},
        HeaderError{"IndexCountDiffers", HeaderBytes(0, 3, "10"),
                    "Interner Fehler, Indexeinstellungsfehler"},
        HeaderError{"HugeColumnCount", HeaderBytes(0, 9999999999, "1"),
                    "Interner Fehler, Indexeinstellungsfehler"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HeaderFields, AreReadBack) {
    const std::string bytes = HeaderBytes(7, 3, "101", "#AFPINF", "AFPREV=6\r\nX=y\r\n");
    RDbHeader header;
    std::string error;
    // The view is the whole header, so 1024 is given as the file size to pass the size check.
    ASSERT_TRUE(
        DbParseHeader(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 1024,
                      header, error))
        << error;
    EXPECT_EQ(header.revision, 'C');
    EXPECT_EQ(header.dc, 7);
    EXPECT_EQ(header.cc, 3);
    // The index text "101" becomes one bool per column, in order.
    EXPECT_THAT(header.indexeinstellungen, ElementsAre(true, false, true));
    EXPECT_EQ(header.contenttype, "#AFPINF");
    // The parameters are split at CR LF, and the CR LF is not kept in the values.
    EXPECT_THAT(header.contentparameter, ElementsAre("AFPREV=6", "X=y"));
}

// The record number 4 is passed only for the message, and 2 is the column count. Each message
// names the segment that failed and shows its text, with the leading blank already gone, so the
// nine-digit check is applied after trimming.
TEST(RecordParsing, HeadErrorsNameTheSegment) {
    struct Case {
        std::string record;
        char revision;
        const char* error;
    };
    const Case cases[] = {
        {"000000001x\t0\x05", 'C', "Lesefehler(Pos) bei 4 (000000001x)"},
        {" 000000001\t0\x05", 'C', "Lesefehler(Pos) bei 4 (000000001)"},
        {"0000000001\t01\x05", 'C', "Lesefehler(LoeschFlag) bei 4 (01)"},
        {"0000000001\t\x05", 'C', "Lesefehler(LoeschFlag) bei 4 ()"},
        {"0000000001\t0\x05", 'D', "Ungültige Dateirev: D"},
    };
    for (const Case& c : cases) {
        RDbRecord record;
        std::string error;
        EXPECT_FALSE(DbParseRecord(c.record, c.revision, 4, 2, record, error)) << c.error;
        EXPECT_EQ(error, c.error);
    }
}

TEST(RecordParsing, ValuesByEncodingAndCount) {
    // UTF-8 behind the mark, Windows-1252 without it, broken UTF-8 repaired; surplus pieces are
    // ignored and missing ones stay absent.
    const std::string bytes = "0000000012\t1\x05\xEF\xBB\xBF\xC3\xA4\x05\xE4\x80\x05"
                              "\xEF\xBB\xBF\xC3(\x05surplus\x05";
    RDbRecord record;
    std::string error;
    // Column count 3: the first three pieces become values and the fourth piece is dropped.
    ASSERT_TRUE(DbParseRecord(bytes, 'C', 1, 3, record, error)) << error;
    EXPECT_EQ(record.id, 12);
    EXPECT_TRUE(record.deleted);
    ASSERT_EQ(record.values.size(), 3u);
    EXPECT_EQ(DbDecodeValue(record.values[0]), "ä");
    EXPECT_EQ(DbDecodeValue(record.values[1]), "ä€");
    EXPECT_EQ(DbDecodeValue(record.values[2]), "\xEF\xBF\xBD(");
    // One value piece against three columns leaves values with one entry, not three.
    ASSERT_TRUE(DbParseRecord("0000000001\t0\x05\xEF\xBB\xBF"
                              "a\x05",
                              'C', 1, 3, record, error));
    EXPECT_EQ(record.values.size(), 1u);
}

TEST(SubFields, SplitReplaceAndMerge) {
    using H = TDbDynGridFileHandler;
    EXPECT_EQ(H::getsubfield("a\tb", 2), "b");
    EXPECT_EQ(H::getsubfield("a\tb\t", 2), "b");
    EXPECT_EQ(H::getsubfield("a\tb", 3), "");
    EXPECT_EQ(H::getsubfield("a\tb\t", 3), "");
    EXPECT_EQ(H::getsubfield(" x \x01\t", 1), "x");
    EXPECT_EQ(H::getsubfield("", 1), "");

    std::string field;
    // An empty field cannot be set and stays empty, while a field with content is padded with
    // empty sub-fields up to the wanted position, as the next check shows.
    EXPECT_FALSE(H::setsubfield(field, 1, "z"));
    EXPECT_EQ(field, "");
    field = "a";
    EXPECT_TRUE(H::setsubfield(field, 3, "z"));
    // Every sub-field ends in a tab: "a", two empty ones, then "z".
    EXPECT_EQ(field, "a\t\tz\t");
    EXPECT_TRUE(H::setsubfield(field, 1, " b "));
    EXPECT_EQ(field, " b \t\tz\t"); // stored untrimmed
    EXPECT_EQ(H::createsubfieldstring(3), "\t\t\t");

    std::string merged;
    // One mode per position. Position 1 keeps "a" from the first field, position 2 takes "y"
    // because the first field is empty there, position 3 stays empty even though the first field
    // has "c", and position 4 takes "d". The result therefore has as many sub-fields as the longer
    // field.
    EXPECT_TRUE(H::mergesubfields(
        "a\t\tc\t", "x\ty\t\td\t",
        {mergesubfields_default, mergesubfields_pref1, mergesubfields_use2, mergesubfields_pref2},
        merged));
    EXPECT_EQ(merged, "a\ty\t\td\t");
    // An empty second field with no modes gives a copy of the first.
    EXPECT_TRUE(H::mergesubfields("a\tb\t", "", {}, merged));
    EXPECT_EQ(merged, "a\tb\t");
    TResult problem;
    // Two empty fields fail and report a warning through the optional result pointer.
    EXPECT_FALSE(H::mergesubfields("", "", {}, merged, &problem));
    EXPECT_EQ(problem, TResult::Warning("mergefields mit zwei leeren Feldern nicht möglich!"));
}

TEST(CleanField, ControlBytesAndEscBecomeBlanks) {
    // Each of 0x01, NUL, ESC, 0x02 and 0x05 turns into one blank, while tab, LF and CR are kept.
    EXPECT_EQ(cleanfield("a\x01"s + '\0' + "b\x1B\x02\x05\t\n\rc"), "a  b   \t\n\rc");
}

} // namespace
