/*
 * Tests TTextFileReader and TTextFileWriter. The reader requires the kTextFileBom mark and throws
 * ETextFileError with the encoding message for anything else, including files that are not regular
 * files. It splits lines at CRLF, LF or CR, passing all other bytes through. The writer ends each
 * line with CRLF and writes the mark only when it starts a file's content. ReadAllLines calls
 * ReadLine until EndOfFile, so a file holding just the mark gives no lines.
 */
#include "TextFile_unit.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const std::string kBom = kTextFileBom;

std::vector<std::string> ReadAllLines(const std::string& filename) {
    TTextFileReader reader(filename);
    std::vector<std::string> lines;
    while (!reader.EndOfFile())
        lines.push_back(reader.ReadLine());
    return lines;
}

std::string EncodingMessage(const std::string& filename) {
    return "Datei " + filename +
           " hat eine falsche Zeichenkodierung und kann daher nicht geladen werden!";
}

} // namespace

TEST(TTextFileReader, SplitsLinesAtEveryLineEnd) {
    // The reading buffer holds 64 KiB: a CR at its last byte must still pair with the LF after it.
    const std::string atBlockEnd(65536 - kBom.size() - 1, 'x');
    const std::string longLine(300000, 'L');
    struct TCase {
        std::string body;
        std::vector<std::string> lines;
    };
    // A final line end adds no empty line, but "a\r\r\nb" has one, since a lone CR and the CRLF
    // after it each end a line. The 300000-byte lines are far longer than the reading buffer.
    const std::vector<TCase> cases = {
        {"", {}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\r\nb", {"a", "b"}},
        {"a\nb\n", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\r\r\nb", {"a", "", "b"}},
        {"\r\n\r\nc", {"", "", "c"}},
        {atBlockEnd + "\r\ny", {atBlockEnd, "y"}},
        {longLine + "\r\n" + longLine, {longLine, longLine}},
        // Bytes are passed through, also when they are no UTF-8 and also a second mark.
        {std::string("\xFF\xFE\x00z\r\n", 6) + kBom + "q",
         {std::string("\xFF\xFE\x00z", 4), kBom + "q"}},
    };
    TTempDir dir;
    const std::string file = (dir / "lines.txt").string();
    for (const TCase& c : cases) {
        WriteFileText(file, kBom + c.body);
        EXPECT_EQ(ReadAllLines(file), c.lines) << "body size " << c.body.size();
    }
}

TEST(TTextFileReader, RefusesFilesWithoutTheMark) {
    TTempDir dir;
    const std::string file = (dir / "bad.txt").string();
    for (const std::string& content :
         {std::string(), std::string("\xEF\xBB"), std::string("plain\r\n"),
          std::string("\xFF\xFE"
                      "a\0",
                      4),
          std::string("\xFE\xFF\0a", 4)}) {
        WriteFileText(file, content);
        // The constructor must throw, so ADD_FAILURE is reached only if the content was accepted.
        // Each refusal must carry the same encoding message.
        try {
            TTextFileReader reader(file);
            ADD_FAILURE() << "accepted " << content.size() << " bytes";
        } catch (const ETextFileError& error) {
            EXPECT_EQ(error.what(), EncodingMessage(file));
        }
    }
}

TEST(TTextFileReader, RefusesWhatIsNoRegularFileWithoutBlocking) {
    TTempDir dir;
    const std::string fifo = (dir / "pipe.txt").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading waits for a writer, so this test would hang if the reader opened
    // it before checking the file type.
    for (const std::string& name : {fifo, dir.path().string(), (dir / "missing").string()})
        EXPECT_THROW(TTextFileReader{name}, ETextFileError) << name;
}

TEST(TTextFileWriter, WritesMarkOnlyForNewContent) {
    TTempDir dir;
    const std::string file = (dir / "out.txt").string();
    {
        TTextFileWriter writer(file, false);
        writer.WriteLine("eins");
        writer.WriteLine("");
        writer.Close();
    }
    EXPECT_EQ(ReadFileText(file), kBom + "eins\r\n\r\n");
    {
        // Appending to a file that already has content adds no second mark, and the writer's
        // destructor completes the write without an explicit Close.
        TTextFileWriter writer(file, true);
        writer.WriteLine("zwei \xC3\xA4");
    }
    EXPECT_EQ(ReadFileText(file), kBom + "eins\r\n\r\nzwei \xC3\xA4\r\n");
    {
        TTextFileWriter writer(file, false); // truncates
        writer.WriteLine("neu");
    }
    EXPECT_EQ(ReadFileText(file), kBom + "neu\r\n");

    // Appending to a file that is not there yet gives a file that can be read back.
    const std::string fresh = (dir / "fresh.txt").string();
    {
        TTextFileWriter writer(fresh, true);
        writer.WriteLine("erste");
    }
    EXPECT_EQ(ReadAllLines(fresh), std::vector<std::string>{"erste"});

    // A file in a directory that does not exist makes the constructor throw.
    EXPECT_THROW(TTextFileWriter((dir / "no" / "such.txt").string(), false), ETextFileError);
}
