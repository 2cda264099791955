/*
 * Reads and writes line text files through raw POSIX descriptors, each side with its own byte
 * buffer. The reader checks and skips the three-byte mark once in its constructor. ReadLine then
 * scans 64 KiB blocks for CR or LF and refills when a block runs out. The writer collects lines
 * with CR LF in a string and writes it out once it reaches 64 KiB. Close flushes, optionally
 * fsyncs and closes, while the destructor flushes but drops errors. CreateBeside opens an
 * exclusive temporary file for write-then-rename replacement.
 */
#include "TextFile_unit.h"

#include "translate_unit.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

constexpr size_t kReadBlock = 64 * 1024;
constexpr size_t kWriteBlock = 64 * 1024;

std::string SystemErrorText(int error) {
    return std::generic_category().message(error);
}

// Replaces only the first "%s"; a text without one is returned unchanged.
std::string FormatName(std::string text, const std::string& filename) {
    const size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, filename);
    return text;
}

[[noreturn]] void ThrowOpenError(const std::string& filename, int error) {
    throw ETextFileError(FormatName(tr_("Datei %s kann nicht geöffnet werden."), filename) + " " +
                         SystemErrorText(error));
}

[[noreturn]] void ThrowCreateError(const std::string& filename, int error) {
    throw ETextFileError(FormatName(tr_("Datei %s kann nicht erstellt werden."), filename) + " " +
                         SystemErrorText(error));
}

[[noreturn]] void ThrowWriteError(const std::string& filename, int error) {
    throw ETextFileError(FormatName(tr_("Schreibfehler in Datei %s:"), filename) + " " +
                         SystemErrorText(error));
}

// Writes all bytes, retrying after interruptions and short writes.
bool WriteAll(int fd, const char* data, size_t size, int& error) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return false;
        }
        // A short write advances past the bytes taken and writes the rest in the next round.
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Each thread seeds its own 64-bit generator once. The value is printed as 16 zero-padded hex
// digits, which fill the 17-byte array together with the NUL.
std::string RandomSuffix() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<unsigned long long> digits;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", digits(generator));
    return text;
}

} // namespace

// ---- TTextFileReader ----

TTextFileReader::TTextFileReader(const std::string& filename) : fname(filename) {
    // O_NONBLOCK keeps a FIFO under that name from blocking the open; it is refused below.
    frtext = ::open(filename.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (frtext < 0)
        ThrowOpenError(filename, errno);
    fopen = true;
    // A FIFO or device that opened without blocking is refused here: a directory reports EISDIR
    // and any other non-regular file EINVAL, so the message carries a system error text.
    struct stat info {};
    int statError = 0;
    if (::fstat(frtext, &info) != 0)
        statError = errno;
    else if (S_ISDIR(info.st_mode))
        statError = EISDIR;
    else if (!S_ISREG(info.st_mode))
        statError = EINVAL;
    if (statError != 0) {
        // A constructor that throws gets no destructor call, so the descriptor is closed here and
        // on each later failure path.
        const int error = statError;
        ::close(frtext);
        fopen = false;
        ThrowOpenError(filename, error);
    }
    // Once the file is known to be regular, blocking reads are restored; a failing fcntl is
    // ignored.
    const int flags = ::fcntl(frtext, F_GETFL);
    if (flags >= 0)
        ::fcntl(frtext, F_SETFL, flags & ~O_NONBLOCK);
    fbuffer.resize(kReadBlock);

    try {
        // One read may return fewer than three bytes, so reading goes on until the mark fits or
        // the file ends.
        while (fend - fpos < 3 && Fill()) {
        }
    } catch (...) {
        ::close(frtext);
        fopen = false;
        throw;
    }
    // A file shorter than three bytes counts as lacking the mark.
    if (fend - fpos < 3 || std::memcmp(fbuffer.data() + fpos, kTextFileBom, 3) != 0) {
        ::close(frtext);
        fopen = false;
        throw ETextFileError(
            FormatName(tr_("Datei %s hat eine falsche Zeichenkodierung und kann daher "
                           "nicht geladen werden!"),
                       filename));
    }
    fpos += 3;
}

TTextFileReader::~TTextFileReader() {
    if (fopen)
        ::close(frtext);
}

bool TTextFileReader::Fill() {
    // Once the end has been seen, no further read is tried.
    if (fatend)
        return false;
    // Keep unread bytes (at most the two bytes of a split mark) at the front.
    if (fpos > 0) {
        std::memmove(fbuffer.data(), fbuffer.data() + fpos, fend - fpos);
        fend -= fpos;
        fpos = 0;
    }
    while (true) {
        const ssize_t count = ::read(frtext, fbuffer.data() + fend, fbuffer.size() - fend);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throw ETextFileError(FormatName(tr_("Lesefehler in Datei %s:"), fname) + " " +
                                 SystemErrorText(errno));
        }
        if (count == 0) {
            fatend = true;
            return false;
        }
        fend += static_cast<size_t>(count);
        return true;
    }
}

bool TTextFileReader::EndOfFile() {
    if (fpos < fend)
        return false;
    return !Fill();
}

// Lines longer than a block are built across refills: the text before a line end is appended, and
// when the block holds no line end the loop refills and goes on. Example: "ab\r\ncd" gives "ab",
// then "cd" without an ending, then empty texts.
std::string TTextFileReader::ReadLine() {
    std::string line;
    while (true) {
        if (fpos == fend && !Fill())
            return line;
        const char* start = fbuffer.data() + fpos;
        const char* stop = fbuffer.data() + fend;
        const char* lineEnd =
            std::find_if(start, stop, [](char c) { return c == '\n' || c == '\r'; });
        line.append(start, lineEnd);
        fpos += static_cast<size_t>(lineEnd - start);
        if (lineEnd == stop)
            continue;
        const char ending = *lineEnd;
        ++fpos;
        if (ending == '\r') {
            // CR LF is one line end, also when the LF starts the next block.
            if (fpos == fend)
                Fill();
            if (fpos < fend && fbuffer[fpos] == '\n')
                ++fpos;
        }
        return line;
    }
}

// ---- TTextFileWriter ----

TTextFileWriter::TTextFileWriter(int fd, std::string filename)
    : fname(std::move(filename)), fwtext(fd), fopen(true) {}

TTextFileWriter::TTextFileWriter(const std::string& filename, bool appendfile) : fname(filename) {
    // In append mode the mark is written only when fstat shows an empty regular file, which
    // includes one just made by O_CREAT; if fstat fails, no mark is written.
    bool writeMark = !appendfile;
    if (appendfile) {
        fwtext = ::open(filename.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (fwtext < 0)
            ThrowOpenError(filename, errno);
        struct stat info {};
        if (::fstat(fwtext, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0)
            writeMark = true;
    } else {
        fwtext = ::open(filename.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fwtext < 0)
            ThrowCreateError(filename, errno);
    }
    fopen = true;
    // The mark goes into the buffer and out with the first flush.
    if (writeMark)
        fbuffer = kTextFileBom;
}

std::unique_ptr<TTextFileWriter> TTextFileWriter::CreateBeside(const std::string& target) {
    struct stat original {};
    const bool targetExists = ::stat(target.c_str(), &original) == 0 && S_ISREG(original.st_mode);
    // O_EXCL makes each attempt take a name no file has, and O_NOFOLLOW refuses a symbolic link
    // under that name. After 100 collisions the next failure is thrown, so there are at most 101
    // tries. Errors name target, not the temporary.
    for (int attempt = 0;; ++attempt) {
        std::string name = target + ".tmp" + RandomSuffix();
        const int fd =
            ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0) {
            if (errno == EEXIST && attempt < 100)
                continue;
            ThrowCreateError(target, errno);
        }
        // Copies target's permission bits, special bits included; a failing fchmod is ignored.
        if (targetExists)
            ::fchmod(fd, original.st_mode & 07777);
        // The constructor is private, so new is used instead of std::make_unique; the temporary
        // name becomes FileName() for the later rename.
        std::unique_ptr<TTextFileWriter> writer(new TTextFileWriter(fd, std::move(name)));
        writer->fbuffer = kTextFileBom;
        return writer;
    }
}

TTextFileWriter::~TTextFileWriter() {
    if (!fopen)
        return;
    try {
        Flush();
    } catch (const ETextFileError&) {
        // Nobody can be told from a destructor; Close() reports it.
    }
    ::close(fwtext);
}

void TTextFileWriter::Flush() {
    int error = 0;
    if (!fbuffer.empty() && !WriteAll(fwtext, fbuffer.data(), fbuffer.size(), error)) {
        // The buffer is dropped on failure as well, so the destructor's Flush does not try the
        // same bytes again.
        fbuffer.clear();
        ThrowWriteError(fname, error);
    }
    fbuffer.clear();
}

void TTextFileWriter::WriteLine(const std::string& s) {
    // After Close, writing reports EBADF.
    if (!fopen)
        ThrowWriteError(fname, EBADF);
    fbuffer += s;
    fbuffer += "\r\n";
    if (fbuffer.size() >= kWriteBlock)
        Flush();
}

void TTextFileWriter::Close(bool syncToDisk) {
    if (!fopen)
        return;
    // Cleared first, so the destructor and a second Close do nothing, even when this Close throws.
    fopen = false;
    try {
        Flush();
    } catch (...) {
        ::close(fwtext);
        throw;
    }
    if (syncToDisk && ::fsync(fwtext) != 0) {
        const int error = errno;
        ::close(fwtext);
        ThrowWriteError(fname, error);
    }
    // EINTR from close is not reported.
    if (::close(fwtext) != 0 && errno != EINTR)
        ThrowWriteError(fname, errno);
}
