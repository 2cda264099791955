/*
 * Tests TdynGrid, a table of string cells. It grows its capacity in steps and reports misuse and
 * load problems as warning Results rather than message boxes. It saves to and loads from text
 * files that start with a mark and an optional identifier line and end each cell with kEnd. Fill
 * sets a whole grid, columns before rows, and Cells reads it back. Texts collects the warnings and
 * checks that no box was shown, so most tests compare whole grids and exact message lists. Each
 * test keeps a TScriptedMessageBox alive while the grid works.
 */
#include "dyngrid_unit.h"

#include "TextFile_unit.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const std::string kBom = kTextFileBom;
const std::string kEnd = kDynGridCellEnd;
// Every grid message ends with this suffix followed by the grid's name, e.g. kSource + "liste".
const std::string kSource = "\n\rQuelle:";

// The grid's column 0..n-1 of every row.
std::vector<std::vector<std::string>> Cells(const TdynGrid& grid) {
    std::vector<std::vector<std::string>> rows;
    for (int32_t r = 0; r < grid.rowcount(); ++r) {
        std::vector<std::string> row;
        for (int32_t c = 0; c < grid.colcount(); ++c)
            row.push_back(grid.getcell(c, r));
        rows.push_back(row);
    }
    return rows;
}

// The grid's warnings; it shows no box itself.
std::vector<std::string> Texts(const TdynGrid& grid, const TScriptedMessageBox& boxes) {
    EXPECT_TRUE(boxes.shown().empty());
    std::vector<std::string> texts;
    for (const TResult& result : grid.Results()) {
        EXPECT_EQ(result.kind, TMsgKind::Warning);
        texts.push_back(result.text);
    }
    return texts;
}

void Fill(TdynGrid& grid, const std::vector<std::vector<std::string>>& rows) {
    // Columns are set first, because setrowcount on a grid without columns warns; the column count
    // comes from the first row, and an empty list gives 0 by 0.
    grid.setcolcount(rows.empty() ? 0 : static_cast<int32_t>(rows[0].size()));
    grid.setrowcount(static_cast<int32_t>(rows.size()));
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < rows[r].size(); ++c)
            grid.setcell(static_cast<int32_t>(c), static_cast<int32_t>(r), rows[r][c]);
}

} // namespace

TEST(TdynGrid, CountsAndCapacityGrowInSteps) {
    TScriptedMessageBox boxes;
    TdynGrid grid("g");
    EXPECT_EQ(grid.rowcount(), 0);
    EXPECT_EQ(grid.colcount(), 0);
    grid.setcolcount(3);
    // With three columns, clearing leaves one empty row, as a string grid does.
    grid.clearlikestringgrid();
    EXPECT_EQ(grid.colcount(), 3);
    EXPECT_EQ(Cells(grid), (std::vector<std::vector<std::string>>{{"", "", ""}}));

    struct TStep {
        int32_t rows, capacity, step;
    };
    // The step is raised, never lowered; the capacity is the step's next multiple.
    for (const TStep& s : std::vector<TStep>{{0, 0, 10000},
                                             {1, 10000, 10000},
                                             {10000, 10000, 10000},
                                             {10001, 20000, 10000},
                                             {60000, 100000, 50000},
                                             {5, 50000, 50000},
                                             {100001, 200000, 100000},
                                             {0, 0, 100000}}) {
        // Example: 60000 rows raise the step to 50000 and the capacity to 100000, the next
        // multiple of 50000. Then 5 rows keep the step and shrink the capacity to 50000. Only
        // clearall resets the step to 10000.
        grid.setrowcount(s.rows);
        EXPECT_EQ(grid.rowcount(), s.rows);
        EXPECT_EQ(grid.capacity(), s.capacity) << s.rows;
        EXPECT_EQ(grid.growthstep(), s.step) << s.rows;
    }
    grid.clearall();
    EXPECT_EQ(grid.colcount(), 0);
    EXPECT_EQ(grid.capacity(), 0);
    EXPECT_EQ(grid.growthstep(), 10000);
    EXPECT_TRUE(grid.Results().empty());
}

TEST(TdynGrid, CapacityOfTheLargestRowCountStaysInRange) {
    TScriptedMessageBox boxes;
    TdynGrid grid("g"); // without columns nothing is allocated
    // The next multiple of 10000 above INT32_MAX would be 2147490000, beyond int32, so the
    // capacity is held at INT32_MAX instead.
    grid.setrowcount(INT32_MAX);
    EXPECT_EQ(grid.capacity(), INT32_MAX);
    EXPECT_EQ(grid.rowcount(), 0); // no columns, no rows
}

TEST(TdynGrid, MisuseIsReportedAndChangesNothing) {
    struct TCase {
        std::function<void(TdynGrid&)> action;
        std::string message;
    };
    // Common tail of the range messages after the offending value: the closing parenthesis, the
    // range text, kSource and the grid name.
    const std::string outside = ") Au\xC3\x9F"
                                "erhalb Bereich" +
                                kSource + "liste";
    const std::vector<TCase> cases = {
        {[](TdynGrid& g) { EXPECT_EQ(g.getcell(0, 1), ""); }, "TdynGrid: getcell: r (1" + outside},
        {[](TdynGrid& g) { EXPECT_EQ(g.getcell(-1, 0), ""); },
         "TdynGrid: getcell: c (-1" + outside},
        {[](TdynGrid& g) { EXPECT_EQ(g.getcellRaw(2, 0), ""); },
         "TdynGrid: getcell: c (2" + outside},
        {[](TdynGrid& g) { EXPECT_EQ(g.getcellRaw(0, -1), ""); },
         "TdynGrid: getcell: r (-1" + outside},
        {[](TdynGrid& g) { g.setcell(5, 0, "x"); }, "TdynGrid: setcell: c (5" + outside},
        {[](TdynGrid& g) { g.setcell(1, 7, "x"); }, "TdynGrid: setcell: r (7" + outside},
        {[](TdynGrid& g) { g.setcolcount(-1); },
         "TdynGrid: setcolcount(): Wert unterschreitet 0!" + kSource + "liste"},
        {[](TdynGrid& g) { g.setrowcount(-3); },
         "TdynGrid: setrowcount(): Wert unterschreitet 0!" + kSource + "liste"},
    };
    // Each case gets a fresh one-row grid with cells "a" and "b"; the misuse must give exactly its
    // message and leave both cells unchanged.
    for (const TCase& c : cases) {
        TScriptedMessageBox boxes;
        TdynGrid grid("liste");
        Fill(grid, {{"a", "b"}});
        c.action(grid);
        EXPECT_EQ(Texts(grid, boxes), std::vector<std::string>{c.message});
        EXPECT_EQ(Cells(grid), (std::vector<std::vector<std::string>>{{"a", "b"}}));
    }
}

TEST(TdynGrid, RowsCountedBeforeColumnsExistAreUsable) {
    TScriptedMessageBox boxes;
    TdynGrid grid("ohne");
    // The count is kept but hidden while there are no columns. It appears once columns exist, and
    // the single warning stays the only result.
    grid.setrowcount(3);
    EXPECT_EQ(Texts(grid, boxes), std::vector<std::string>{"TdynGrid: setrowcount(): Keine Rows "
                                                           "vorhanden, da Colcount 0!" +
                                                           kSource + "ohne"});
    EXPECT_EQ(grid.rowcount(), 0);
    grid.setcolcount(2);
    EXPECT_EQ(grid.rowcount(), 3);
    grid.setcell(1, 2, "last");
    EXPECT_EQ(grid.getcell(1, 2), "last");
    EXPECT_EQ(grid.Results().size(), 1u);
}

TEST(TdynGrid, IndexOfIgnoresAsciiCaseOnly) {
    TScriptedMessageBox boxes;
    TdynGrid grid("g");
    Fill(grid, {{"x", "Song.MP3"}, {"y", "song.mp3"}, {"z", "\xC3\x84rger.mp3"}, {"w", ""}});
    struct TCase {
        std::string key;
        int32_t col, row;
    };
    // Only ASCII letters are folded and the whole cell must match: "song.mp" finds nothing, while
    // an empty key finds the empty cell in row 3. A column outside the grid gives -1 without a
    // warning.
    for (const TCase& c : std::vector<TCase>{{"SONG.mp3", 1, 0},
                                             {"Y", 0, 1},
                                             {"\xC3\x84RGER.MP3", 1, 2},
                                             {"\xC3\xA4rger.mp3", 1, -1}, // only A-Z fold
                                             {"song.mp", 1, -1},
                                             {"", 1, 3},
                                             {"x", 2, -1},
                                             {"x", -1, -1}})
        EXPECT_EQ(grid.indexofCIS(c.key, c.col), c.row) << c.key << " in " << c.col;
    TdynGrid empty("leer");
    EXPECT_EQ(empty.indexofCIS("", 0), -1);
    EXPECT_TRUE(grid.Results().empty());
    EXPECT_TRUE(empty.Results().empty());
}

TEST(TdynGrid, SavesTheFileFormExactly) {
    TScriptedMessageBox boxes;
    TTempDir dir;
    const std::string file = (dir / "grid.txt").string();
    TdynGrid grid("g");
    Fill(grid, {{"a", "b"}, {"c", "d"}});
    // The identifier is trimmed and upper-cased into the first line. Each cell is followed by kEnd
    // and each row ends with CRLF. With an empty identifier the second save writes no header line.
    ASSERT_TRUE(grid.savetofile(file, "  abc "));
    EXPECT_EQ(ReadFileText(file),
              kBom + "ABC\r\na" + kEnd + "b" + kEnd + "\r\nc" + kEnd + "d" + kEnd + "\r\n");

    // What the format cannot hold becomes a blank; everything else is kept byte for byte.
    Fill(grid, {{"zwei\r\nZeilen", "mit" + kEnd + "Ende", "", "\xC2\xA2\xC2"}});
    ASSERT_TRUE(grid.savetofile(file, ""));
    // CR LF inside a cell becomes two blanks and a kEnd inside a cell becomes one blank, so the
    // reloaded cells would not split differently.
    EXPECT_EQ(ReadFileText(file), kBom + "zwei  Zeilen" + kEnd + "mit Ende" + kEnd + kEnd +
                                      "\xC2\xA2\xC2" + kEnd + "\r\n");
    EXPECT_TRUE(grid.Results().empty());
}

TEST(TdynGrid, RoundTripKeepsCellsRowsAndPermissions) {
    TScriptedMessageBox boxes;
    TTempDir dir;
    const std::string file = (dir / "grid.txt").string();
    WriteFileText(file, "old");
    // The existing file's mode 0640 must survive the save, which shows the replacement keeps the
    // old permissions.
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    const std::vector<std::vector<std::string>> rows = {
        {"/music/\xC3\x84rger \xE2\x82\xAC \xF0\x9F\x8E\xB5.mp3", "", "x"},
        {"/music/not-utf8-\xFF\xFE\x80.mp3", "  blanks  ", ""},
        {"", "", ""}, // an empty row is a line of terminators, not an empty line
        {std::string(200000, 'v'), "\t", "%s %d"},
    };
    TdynGrid grid("g");
    Fill(grid, rows);
    ASSERT_TRUE(grid.savetofile(file, "ar_dateien"));
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
    // The file was replaced through a temporary file that is gone again.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    TdynGrid loaded("g2");
    // Loading fills only the columns the grid already has, so the three columns are set first. The
    // identifier "AR_Dateien " matches because case and outer blanks are ignored.
    loaded.setcolcount(3);
    ASSERT_TRUE(loaded.loadfromfile(file, "AR_Dateien "));
    EXPECT_EQ(Cells(loaded), rows);
    EXPECT_TRUE(grid.checkfileidentifier(file, "ar_dateien"));
    EXPECT_TRUE(grid.Results().empty());
    EXPECT_TRUE(loaded.Results().empty());
}

TEST(TdynGrid, LoadsLinesIntoTheColumnsItHas) {
    using TRows = std::vector<std::vector<std::string>>;
    struct TCase {
        std::string body;
        TRows rows;
    };
    // Loading replaces all old rows but keeps the grid's two columns. Extra cells are dropped, as
    // with 1 to 4 giving {"1","2"}, and missing ones stay empty. LF, CR and CRLF each end a line,
    // and blank lines are skipped. A last line without kEnd becomes one cell, and an empty body
    // leaves one empty row.
    const std::vector<TCase> cases = {
        {"", {{"", ""}}}, // like an emptied string grid
        {"a" + kEnd + "b" + kEnd + "\r\nc" + kEnd + "d" + kEnd + "\r\n", {{"a", "b"}, {"c", "d"}}},
        {"a" + kEnd + "b\nc" + kEnd + "d" + kEnd + "\re" + kEnd,
         {{"a", "b"}, {"c", "d"}, {"e", ""}}},
        {"\r\n\r\na" + kEnd + "\r\n\r\n", {{"a", ""}}},
        {"1" + kEnd + "2" + kEnd + "3" + kEnd + "4" + kEnd + "\r\n", {{"1", "2"}}},
        {kEnd + kEnd + "\r\n" + kEnd + "\r\n", {{"", ""}, {"", ""}}},
        {"ohne Ende", {{"ohne Ende", ""}}},
        {"\xC2" + kEnd + "\xA1\xC2", {{"\xC2", "\xA1\xC2"}}},
    };
    TScriptedMessageBox boxes;
    TTempDir dir;
    const std::string file = (dir / "in.txt").string();
    for (const TCase& c : cases) {
        WriteFileText(file, kBom + c.body);
        TdynGrid grid("g");
        Fill(grid, {{"alt", "alt"}, {"alt", "alt"}, {"alt", "alt"}, {"alt", "alt"}});
        EXPECT_TRUE(grid.loadfromfile(file, ""));
        EXPECT_EQ(Cells(grid), c.rows) << c.body;
        EXPECT_TRUE(grid.Results().empty());
    }
    EXPECT_TRUE(boxes.shown().empty());
}

TEST(TdynGrid, BadFilesFailWithTheirMessage) {
    TTempDir dir;
    const std::string good = (dir / "good.txt").string();
    const std::string nomark = (dir / "nomark.txt").string();
    const std::string utf16 = (dir / "utf16.txt").string();
    const std::string missing = (dir / "missing.txt").string();
    WriteFileText(good, kBom + "LISTE\r\nx" + kEnd + "\r\n");
    WriteFileText(nomark, "LISTE\r\nx" + kEnd + "\r\n");
    // A file starting with the bytes FF FE instead of the mark must be refused like one without
    // any mark.
    WriteFileText(utf16, std::string("\xFF\xFEL\0I\0", 6));
    const auto encoding = [](const std::string& name) {
        return "Datei " + name +
               " hat eine falsche Zeichenkodierung und kann daher nicht geladen werden!";
    };
    struct TCase {
        std::string file, identifier, message;
    };
    // Encoding errors carry the method prefix and kSource. The missing-file, directory and
    // wrong-identifier messages have neither, and in every case the cell "bleibt" stays.
    const std::vector<TCase> cases = {
        {nomark, "", "TdynGrid: loadfromfile(): " + encoding(nomark) + kSource + "g"},
        {utf16, "", "TdynGrid: loadfromfile(): " + encoding(utf16) + kSource + "g"},
        {missing, "", "Datei " + missing + " existiert nicht!"},
        {dir.path().string(), "", "Datei " + dir.path().string() + " existiert nicht!"},
        {good, "andere", "Datei ist keine " + good + " Datei!"},
    };
    for (const TCase& c : cases) {
        TScriptedMessageBox boxes;
        TdynGrid grid("g");
        Fill(grid, {{"bleibt"}});
        EXPECT_FALSE(grid.loadfromfile(c.file, c.identifier)) << c.file;
        EXPECT_EQ(Texts(grid, boxes), std::vector<std::string>{c.message});
        EXPECT_EQ(grid.getcell(0, 0), "bleibt");
    }

    // checkfileidentifier needs no grid content. A blank identifier is refused before the file is
    // read, and the other failures match loadfromfile's messages under their own prefix.
    const std::vector<TCase> checks = {
        {good, " ",
         "int Fehler: checkfileidentifier: identifier muss \xC3\xBC"
         "bergeben werden!"},
        {missing, "liste", "Datei " + missing + " existiert nicht!"},
        {good, "liste2", "Datei ist keine " + good + " Datei!"},
        {nomark, "liste", "TdynGrid: checkfileidentifier(): " + encoding(nomark) + kSource + "g"},
    };
    for (const TCase& c : checks) {
        TScriptedMessageBox boxes;
        TdynGrid grid("g");
        EXPECT_FALSE(grid.checkfileidentifier(c.file, c.identifier)) << c.file;
        EXPECT_EQ(Texts(grid, boxes), std::vector<std::string>{c.message});
    }
}

TEST(TdynGrid, FailedSaveReportsAndLeavesNothingBehind) {
    TScriptedMessageBox boxes;
    TTempDir dir;
    TdynGrid grid("sd_Dateien");
    Fill(grid, {{"a"}});
    const std::string file = (dir / "missing" / "grid.txt").string();
    EXPECT_FALSE(grid.savetofile(file, ""));
    const std::vector<std::string> texts = Texts(grid, boxes);
    ASSERT_EQ(texts.size(), 1u);
    // Only the start and end of the message are checked, leaving the text in between free.
    EXPECT_EQ(texts[0].rfind("TdynGrid: savetofile(): ", 0), 0u) << texts[0];
    EXPECT_TRUE(texts[0].ends_with(kSource + "sd_Dateien")) << texts[0];

    // A directory in the file's place cannot be replaced; no temporary file stays.
    const std::string taken = (dir / "taken").string();
    std::filesystem::create_directory(taken);
    std::filesystem::create_directory(taken + "/inside");
    EXPECT_FALSE(grid.savetofile(taken, ""));
    // Only "taken" is in the directory: the missing folder was never created and no temporary file
    // was left.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(TdynGrid, LoadingIntoAGridWithoutColumnsWarnsOnce) {
    TScriptedMessageBox boxes;
    TTempDir dir;
    const std::string file = (dir / "in.txt").string();
    // Three lines go into a grid without columns: the load still succeeds, the grid keeps no rows
    // and reports one warning in total.
    WriteFileText(file, kBom + "a" + kEnd + "\r\nb" + kEnd + "\r\nc" + kEnd + "\r\n");
    TdynGrid grid("leer");
    EXPECT_TRUE(grid.loadfromfile(file, ""));
    EXPECT_EQ(grid.rowcount(), 0);
    EXPECT_EQ(grid.Results().size(), 1u);
}
