#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// Line-oriented text files in UTF-8 with a byte order mark, CR LF line ends. The text grids keep
// their file form in them.
//
// The bytes of a line are passed through as they are: a line is not checked for valid UTF-8, so a
// file name that is not UTF-8 (possible on Linux) survives a write and a read unchanged. Only the
// byte order mark at the start is checked.

// A failure of a text file operation; the text is the message to show.
class ETextFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TTextFileBase {
public:
    virtual ~TTextFileBase() = default;
    virtual int CodePage() const { return 65001; }
    virtual char32_t MarkCharacter() const { return 0xFEFF; }
};

// The byte order mark in UTF-8.
inline constexpr const char* kTextFileBom = "\xEF\xBB\xBF";

class TTextFileReader : public TTextFileBase {
public:
    // Opens a regular file and reads its byte order mark. Throws ETextFileError when the file
    // cannot be opened or read, is no regular file, or does not start with the mark ("Datei %s hat
    // eine falsche Zeichenkodierung und kann daher nicht geladen werden!").
    explicit TTextFileReader(const std::string& filename);
    ~TTextFileReader() override;
    TTextFileReader(const TTextFileReader&) = delete;
    TTextFileReader& operator=(const TTextFileReader&) = delete;

    // The rest of the current line without its line end (CR LF, LF or a lone CR); empty at the end
    // of the file. Throws ETextFileError on a read error.
    std::string ReadLine();
    bool EndOfFile();

private:
    // Reads the next block; false at the end of the file.
    bool Fill();

    std::string fname;
    int frtext = -1;
    bool fopen = false;
    std::vector<char> fbuffer;
    size_t fpos = 0;
    size_t fend = 0;
    bool fatend = false;
};

class TTextFileWriter : public TTextFileBase {
public:
    // appendfile false: create or truncate the file and write the byte order mark. appendfile
    // true: write at the end of the existing file without a mark; a missing or empty file is
    // created with the mark, so that the result can be read again. Throws ETextFileError.
    TTextFileWriter(const std::string& filename, bool appendfile);
    // Closes without reporting errors; call Close() to learn whether everything reached the disk.
    ~TTextFileWriter() override;
    TTextFileWriter(const TTextFileWriter&) = delete;
    TTextFileWriter& operator=(const TTextFileWriter&) = delete;

    // A new file beside target under a name never used before (target + ".tmp" + random digits),
    // with the byte order mark written and target's permission bits when target exists. For
    // replacing target safely: write, Close(true), rename over target.
    static std::unique_ptr<TTextFileWriter> CreateBeside(const std::string& target);

    // Writes s followed by CR LF. Throws ETextFileError.
    void WriteLine(const std::string& s);
    // Writes what is buffered, with syncToDisk also fsync, and closes. Throws ETextFileError.
    void Close(bool syncToDisk = false);
    const std::string& FileName() const { return fname; }

private:
    TTextFileWriter(int fd, std::string filename);
    void Flush();

    std::string fname;
    int fwtext = -1;
    bool fopen = false;
    std::string fbuffer;
};
