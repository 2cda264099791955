#include "dbdyngridfilehandler_unit.h"

#include "textutil_unit.h"
#include "translate_unit.h"
#include "unicode_util_unit.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unordered_set>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// ---- Format ------------------------------------------------------------------------------------

namespace {

// One character per byte, Windows-1252, for texts taken from header bytes and error texts.
std::string AnsiText(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (char byte : bytes)
        AppendUtf8(text, Windows1252ToCodePoint(static_cast<uint8_t>(byte)));
    return text;
}

std::string RevisionText(char revision) {
    return revision == 0 ? std::string() : AnsiText(std::string_view(&revision, 1));
}

// The bytes of [from, to) of the header without its zero bytes.
std::string NonZeroBytes(std::span<const uint8_t> header, std::size_t from, std::size_t to) {
    std::string bytes;
    for (std::size_t index = from; index < to && index < header.size(); ++index)
        if (header[index] != 0)
            bytes.push_back(static_cast<char>(header[index]));
    return bytes;
}

std::string AllBytes(std::span<const uint8_t> header, std::size_t from, std::size_t to) {
    std::string bytes;
    for (std::size_t index = from; index < to && index < header.size(); ++index)
        bytes.push_back(static_cast<char>(header[index]));
    return bytes;
}

// A string list's text: a line ends at CR LF, CR or LF; no empty line after the last end.
std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    std::size_t index = 0;
    while (index < text.size()) {
        const char c = text[index];
        if (c == '\r' || c == '\n') {
            lines.emplace_back(text.substr(start, index - start));
            if (c == '\r' && index + 1 < text.size() && text[index + 1] == '\n')
                ++index;
            start = index + 1;
        }
        ++index;
    }
    if (start < text.size())
        lines.emplace_back(text.substr(start));
    return lines;
}

} // namespace

bool DbParseHeader(std::span<const uint8_t> header, int64_t headerLength, RDbHeader& result,
                   std::string& error) {
    result = RDbHeader{};
    const auto byteAt = [&](std::size_t index) -> uint8_t {
        return index < header.size() ? header[index] : 0;
    };
    if (headerLength < 15) {
        error = "Header Ungültig (Size)";
        return false;
    }
    if (byteAt(0) != '#' || byteAt(1) != 'D' || byteAt(2) != 'B') {
        error = tr_("Dies ist keine gültige Datei! (HEADER)");
        return false;
    }
    const auto revision = static_cast<char>(byteAt(15));
    if (revision == 0) {
        error = tr_("Dies ist keine gültige Datei! (HEADER Rev)");
        return false;
    }
    if (static_cast<uint8_t>(revision) < static_cast<uint8_t>(kDbRevision)) {
        error = tr_("Es werden nur Dateien ab Revision C unterstützt, ältere Daten müsse für die "
                    "Verwendung konvertiert werden!");
        return false;
    }
    if (headerLength < kDbHeaderLength) {
        error = "Header Ungültig (Size)";
        return false;
    }
    if (revision != kDbRevision) {
        error = tr_("Ungültige Dateirev: ") + RevisionText(revision);
        return false;
    }
    const std::string dc = DbAsciiUpper(DbTrim(AllBytes(header, 17, 27)));
    const std::string cc = DbAsciiUpper(DbTrim(AllBytes(header, 28, 38)));
    const std::string index = DbAsciiUpper(DbTrim(NonZeroBytes(header, 39, 99)));
    const std::string contenttype = DbAsciiUpper(DbTrim(NonZeroBytes(header, 100, 160)));
    const std::string parameters =
        NonZeroBytes(header, 161,
                     static_cast<std::size_t>(
                         std::min<int64_t>(headerLength, static_cast<int64_t>(header.size()))));
    if (dc.size() != kDbNumberWidth || cc.size() != kDbNumberWidth || index.empty()) {
        error = tr_("Dies ist keine gültige Datei! (HEADER CC/Einst)");
        return false;
    }
    if (!DbIsNumber(dc, &result.dc)) {
        error = tr_("Dies ist keine für diesen Betriebsmodus gültige Datei! (DC)");
        return false;
    }
    if (!DbIsNumber(cc, &result.cc)) {
        error = tr_("Dies ist keine für diesen Betriebsmodus gültige Datei! (CC)");
        return false;
    }
    // Checked before the table takes the column count, so that a damaged count cannot make the
    // table allocate columns that the header could never describe.
    if (static_cast<int64_t>(index.size()) != result.cc) {
        error = tr_("Interner Fehler, Indexeinstellungsfehler");
        return false;
    }
    result.revision = revision;
    result.indexeinstellungen.reserve(index.size());
    for (char c : index)
        result.indexeinstellungen.push_back(c == '1');
    result.contenttype = AnsiText(contenttype);
    result.contentparameter = SplitLines(AnsiText(parameters));
    return true;
}

bool DbBuildHeader(int64_t cc, const Rindexeinstellungen& indexeinst, const std::string& ctype,
                   const std::vector<std::string>* cparameter, std::vector<uint8_t>& header,
                   std::string& error) {
    header.assign(static_cast<std::size_t>(kDbHeaderLength), 0);
    std::memcpy(header.data(), kDbFileIdentifier.data(), kDbFileIdentifier.size());
    header[15] = static_cast<uint8_t>(kDbRevision);
    std::memcpy(header.data() + kDbCountOffset, "0000000000", kDbNumberWidth);
    const std::string columns = DbRecordId(cc);
    std::memcpy(header.data() + 28, columns.data(), kDbNumberWidth);
    for (std::size_t column = 0; column < indexeinst.size() && column < kDbMaxColumns; ++column)
        header[39 + column] = indexeinst[column] ? '1' : '0';
    const TBytes typeBytes = TextLowBytes(DbAsciiUpper(DbTrim(ctype)));
    for (std::size_t index = 0; index < typeBytes.size() && index < 60; ++index)
        header[100 + index] = typeBytes[index];
    std::string parameterText;
    if (cparameter != nullptr)
        for (const std::string& line : *cparameter)
            // a control byte (0x02 above all) would cut the header short when it is read
            parameterText += cleanfield(line) + "\r\n";
    const TBytes parameterBytes = TextLowBytes(parameterText);
    if (parameterBytes.size() > kDbParameterSpace) {
        error = tr_("Zu viele Parameter angegeben!");
        return false;
    }
    std::copy(parameterBytes.begin(), parameterBytes.end(), header.begin() + 161);
    return true;
}

bool DbParseRecord(std::string_view record, char revision, int64_t segmentNumber, int64_t cc,
                   RDbRecord& result, std::string& error) {
    result.id = 0;
    result.deleted = false;
    result.values.clear();
    std::size_t pieceEnd = record.find(kDbFieldEnd);
    const std::string_view head = record.substr(0, pieceEnd);
    if (revision != kDbRevision) {
        error = tr_("Ungültige Dateirev: ") + RevisionText(revision);
        return false;
    }
    const std::string id = TDbDynGridFileHandler::getsubfield(head, 1);
    if (id.size() != kDbNumberWidth || !DbIsNumber(id, &result.id)) {
        error = "Lesefehler(Pos) bei " + std::to_string(segmentNumber) + " (" + AnsiText(id) + ")";
        return false;
    }
    const std::string flag = TDbDynGridFileHandler::getsubfield(head, 2);
    if (flag.size() != 1 || !DbIsNumber(flag)) {
        error = "Lesefehler(LoeschFlag) bei " + std::to_string(segmentNumber) + " (" +
                AnsiText(flag) + ")";
        return false;
    }
    result.deleted = flag != "0";
    while (pieceEnd != std::string_view::npos && static_cast<int64_t>(result.values.size()) < cc) {
        const std::size_t start = pieceEnd + 1;
        pieceEnd = record.find(kDbFieldEnd, start);
        if (pieceEnd == std::string_view::npos) {
            // the last piece of a record always ends with 0x05; a piece without is kept as well
            if (start < record.size())
                result.values.push_back(record.substr(start));
            break;
        }
        result.values.push_back(record.substr(start, pieceEnd - start));
    }
    return true;
}

std::string DbDecodeValue(std::string_view piece) {
    if (piece.starts_with(kDbUtf8Mark)) {
        const std::string_view text = piece.substr(kDbUtf8Mark.size());
        if (IsValidUtf8(text))
            return std::string(text);
        std::string repaired;
        const auto* data = reinterpret_cast<const uint8_t*>(text.data());
        std::size_t position = 0;
        while (position < text.size())
            AppendUtf8(repaired, DecodeUtf8CodePoint(data, text.size(), position));
        return repaired;
    }
    bool ascii = true;
    for (char c : piece)
        if (static_cast<uint8_t>(c) >= 0x80) {
            ascii = false;
            break;
        }
    return ascii ? std::string(piece) : AnsiText(piece);
}

std::string DbRecordId(int64_t id) {
    if (id < 0 || id > 9999999999LL)
        return "0000000000";
    std::string digits = std::to_string(id);
    return std::string(kDbNumberWidth - digits.size(), '0') + digits;
}

std::string DbBuildRecord(int64_t id, char flag, const dbrowdata& values) {
    std::size_t length = kDbHeadLength + 1;
    for (const std::string& value : values)
        length += kDbUtf8Mark.size() + value.size() + 1;
    std::string record;
    record.reserve(length);
    record += DbRecordId(id);
    record += kDbSubSeparator;
    record += flag;
    record += kDbFieldEnd;
    for (const std::string& value : values) {
        record += kDbUtf8Mark;
        record += value;
        record += kDbFieldEnd;
    }
    return record;
}

// ---- Files -------------------------------------------------------------------------------------

namespace {

// The writer's lock: an advisory write lock of the whole file, held by this open file description
// (so that a second open of the same file, also in this process, cannot take it). Where open file
// description locks are missing, flock gives the same semantics.
bool TakeWriterLock(int fd, bool& lockedByOther) {
    lockedByOther = false;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0)
        return true;
    if (errno == EINVAL) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
    }
    lockedByOther = errno == EAGAIN || errno == EACCES || errno == EWOULDBLOCK;
    return false;
}

bool IsRegularFile(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0)
        return false;
    if (!S_ISREG(status.st_mode)) {
        errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    return true;
}

bool SyncDirectoryOf(const std::string& path) {
    std::string directory = std::filesystem::path(path).parent_path().string();
    if (directory.empty())
        directory = ".";
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
}

// A name beside the target that no other writer uses: the process id and a counter of this
// process, so a temporary name is never reused.
std::string TemporaryNameBeside(const std::string& path) {
    static std::atomic<uint64_t> counter{0};
    return path + ".tmp" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

std::string ErrorTextWithNumber(int error, bool sharingViolation) {
    if (sharingViolation)
        return tr_("Datei wird von einem anderen Prozess belegt") +
               " (err=" + std::to_string(error) + ")";
    return std::string(std::strerror(error)) + "(err=" + std::to_string(error) + ")";
}

bool FileExists(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0;
}

} // namespace

TDbFileStream::~TDbFileStream() {
    int error = 0;
    Close(error);
}

std::unique_ptr<TDbFileStream> TDbFileStream::OpenForWriting(const std::string& path, int& error,
                                                             bool& lockedByOther) {
    lockedByOther = false;
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    if (!IsRegularFile(fd) || !TakeWriterLock(fd, lockedByOther)) {
        error = errno;
        close(fd);
        return nullptr;
    }
    return std::unique_ptr<TDbFileStream>(new TDbFileStream(fd));
}

std::unique_ptr<TDbFileStream> TDbFileStream::OpenForReading(const std::string& path, int& error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    if (!IsRegularFile(fd)) {
        error = errno;
        close(fd);
        return nullptr;
    }
    return std::unique_ptr<TDbFileStream>(new TDbFileStream(fd));
}

bool TDbFileStream::ReadAt(int64_t offset, void* buffer, std::size_t count, std::size_t& done) {
    done = 0;
    auto* bytes = static_cast<char*>(buffer);
    while (done < count) {
        const ssize_t got = pread(fFd, bytes + done, count - done, offset + done);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool TDbFileStream::WriteAt(int64_t offset, const void* data, std::size_t count) {
    const auto* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    fDirty = true;
    while (done < count) {
        const ssize_t put = pwrite(fFd, bytes + done, count - done, offset + done);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

int64_t TDbFileStream::Size() const {
    struct stat status {};
    if (fstat(fFd, &status) != 0)
        return -1;
    return status.st_size;
}

bool TDbFileStream::Sync() {
    if (fdatasync(fFd) != 0)
        return false;
    fDirty = false;
    return true;
}

bool TDbFileStream::Close(int& error) {
    if (fFd < 0)
        return true;
    bool closed = true;
    if (fDirty && fdatasync(fFd) != 0) {
        error = errno;
        closed = false;
    }
    if (close(fFd) != 0 && closed) {
        error = errno;
        closed = false;
    }
    fFd = -1;
    return closed;
}

// ---- Sub-fields --------------------------------------------------------------------------------

namespace {
// Splits like setsubfield: a TAB closes every entry; an empty text gives no entries.
std::vector<std::string> SplitSubfields(std::string_view field) {
    std::vector<std::string> entries;
    std::size_t start = 0;
    while (start < field.size()) {
        const std::size_t end = field.find(kDbSubSeparator, start);
        if (end == std::string_view::npos) {
            entries.emplace_back(field.substr(start));
            break;
        }
        entries.emplace_back(field.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

std::string JoinSubfields(const std::vector<std::string>& entries) {
    std::string field;
    for (const std::string& entry : entries) {
        field += entry;
        field += kDbSubSeparator;
    }
    return field;
}
} // namespace

std::string TDbDynGridFileHandler::getsubfield(std::string_view field, int64_t subindex) {
    if (field.empty() || subindex < 1)
        return {};
    int64_t number = 1;
    std::size_t start = 0;
    while (start <= field.size()) {
        std::size_t end = field.find(kDbSubSeparator, start);
        if (end == std::string_view::npos)
            end = field.size(); // the TAB appended to every text
        if (number == subindex)
            return DbTrim(field.substr(start, end - start));
        ++number;
        start = end + 1;
    }
    return {};
}

bool TDbDynGridFileHandler::setsubfield(std::string& field, int64_t subindex,
                                        const std::string& wert) {
    if (field.empty() || subindex < 1)
        return false;
    std::vector<std::string> entries = SplitSubfields(field);
    if (static_cast<int64_t>(entries.size()) < subindex)
        entries.resize(static_cast<std::size_t>(subindex));
    entries[static_cast<std::size_t>(subindex - 1)] = wert;
    field = JoinSubfields(entries);
    return true;
}

std::string TDbDynGridFileHandler::createsubfieldstring(int64_t subfields) {
    return std::string(static_cast<std::size_t>(std::max<int64_t>(subfields, 0)), kDbSubSeparator);
}

bool TDbDynGridFileHandler::mergesubfields(const std::string& subfields1,
                                           const std::string& subfields2,
                                           const mergesubfieldsrules& rules,
                                           std::string& subfields) {
    const std::vector<std::string> first = SplitSubfields(subfields1);
    const std::vector<std::string> second = SplitSubfields(subfields2);
    const std::size_t count = std::max(first.size(), second.size());
    if (count == 0) {
        DbWarning(tr_("mergefields mit zwei leeren feldern nicht möglich!"));
        return false;
    }
    std::vector<std::string> merged(count);
    for (std::size_t index = 0; index < count; ++index) {
        const std::string empty;
        const std::string& one = index < first.size() ? first[index] : empty;
        const std::string& two = index < second.size() ? second[index] : empty;
        switch (index < rules.size() ? rules[index] : mergesubfields_use1) {
        case mergesubfields_use2:
            merged[index] = two;
            break;
        case mergesubfields_pref1:
            merged[index] = !one.empty() ? one : two;
            break;
        case mergesubfields_pref2:
            merged[index] = !two.empty() ? two : one;
            break;
        default:
            merged[index] = one;
            break;
        }
    }
    subfields = JoinSubfields(merged);
    return true;
}

// ---- The file layer ----------------------------------------------------------------------------

TDbDynGridFileHandler::TDbDynGridFileHandler(const std::string& setdebugname)
    : TDbDynGridBase(setdebugname) {}

TDbDynGridFileHandler::~TDbDynGridFileHandler() = default;

bool TDbDynGridFileHandler::dbf_getopenfile(const std::string& name, TDbFileStream*& stream,
                                            bool& readonly) {
    AssertLocked("dbf_getopenfile() fcs_Base not active!", kSourceModule);
    stream = nullptr;
    readonly = false;
    const std::string key = DbAsciiLower(DbTrim(name));
    dbdatei* entry = nullptr;
    for (dbdatei& file : Fdbfiles)
        if (DbAsciiLower(DbTrim(file.dateinamepfad)) == key)
            entry = &file;
    if (entry == nullptr) {
        Fdbfiles.push_back(dbdatei{name, nullptr, false, false});
        entry = &Fdbfiles.back();
    }
    if (entry->isopen) {
        stream = entry->f.get();
        readonly = entry->readonly;
        return true;
    }
    int error = 0;
    bool lockedByOther = false;
    entry->f = TDbFileStream::OpenForWriting(name, error, lockedByOther);
    if (entry->f) {
        entry->isopen = true;
        entry->readonly = false;
    } else {
        entry->f = TDbFileStream::OpenForReading(name, error);
        if (!entry->f) {
            DbWarning(DbFormat(tr_("Fehler beim Öffnen von %s"), {name}) + kDbLfCr +
                      ErrorTextWithNumber(error, false));
            return false;
        }
        entry->isopen = true;
        entry->readonly = true;
    }
    stream = entry->f.get();
    readonly = entry->readonly;
    return true;
}

bool TDbDynGridFileHandler::dbf_closeallfiles() {
    AssertLocked("dbf_closeallfiles() fcs_Base not active!", kSourceModule);
    for (dbdatei& file : Fdbfiles) {
        if (file.dateinamepfad.empty() || !file.isopen)
            continue;
        int error = 0;
        if (file.f && !file.f->Close(error))
            DbWarning(
                DbFormat(tr_("TDbDynGrid: Fehler beim Schließen von %s"), {file.dateinamepfad}));
        file.f.reset();
        file.isopen = false;
        file.readonly = false;
    }
    return true;
}

bool TDbDynGridFileHandler::dbf_createfile(const std::string& name, int64_t cc,
                                           const Rindexeinstellungen& indexeinst,
                                           const std::string& ctype,
                                           const std::vector<std::string>* cparameter) {
    AssertLocked("dbf_createfile() fcs_Base not active!", kSourceModule);
    if (DbAsciiLower(std::filesystem::path(name).extension().string()) != kDbFileExtension) {
        DbWarning(tr_("Aufruffehler: falsche Dateierweiterung!"));
        return false;
    }
    if (cc != static_cast<int64_t>(indexeinst.size())) {
        DbWarning(tr_("Aufruffehler: falsche Indexeinstellung!"));
        return false;
    }
    const bool exists = FileExists(name);
    if (exists &&
        !DbConfirm(DbFormat(tr_("db_createfile: %s existiert bereits, überschreiben?!"), {name})))
        return false;
    const std::string failure = DbFormat(tr_("Fehler beim Erstellen von %s"), {name}) + kDbLfCr;
    std::vector<uint8_t> header;
    std::string error;
    if (!DbBuildHeader(cc, indexeinst, ctype, cparameter, header, error)) {
        DbWarning(failure + error);
        return false;
    }
    // An existing file is replaced only while we hold its writer's lock: a writer in another
    // process keeps it, and the new file is refused.
    std::unique_ptr<TDbFileStream> existing;
    mode_t mode = 0666;
    if (exists) {
        int openError = 0;
        bool lockedByOther = false;
        existing = TDbFileStream::OpenForWriting(name, openError, lockedByOther);
        if (!existing) {
            DbWarning(failure + ErrorTextWithNumber(openError, lockedByOther));
            return false;
        }
        struct stat status {};
        if (stat(name.c_str(), &status) == 0)
            mode = status.st_mode & 07777;
    }
    // The new file appears complete or not at all: written beside, made durable, renamed over.
    const std::string temporary = TemporaryNameBeside(name);
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    int writeError = 0;
    bool written = fd >= 0;
    if (!written)
        writeError = errno;
    if (written && exists && fchmod(fd, mode) != 0) {
        writeError = errno;
        written = false;
    }
    std::size_t done = 0;
    while (written && done < header.size()) {
        const ssize_t put = write(fd, header.data() + done, header.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0) {
            writeError = errno;
            written = false;
            break;
        }
        done += static_cast<std::size_t>(put);
    }
    if (written && fsync(fd) != 0) {
        writeError = errno;
        written = false;
    }
    if (fd >= 0 && close(fd) != 0 && written) {
        writeError = errno;
        written = false;
    }
    if (written && rename(temporary.c_str(), name.c_str()) != 0) {
        writeError = errno;
        written = false;
    }
    if (!written) {
        if (fd >= 0)
            unlink(temporary.c_str());
        DbWarning(failure + ErrorTextWithNumber(writeError, false));
        return false;
    }
    SyncDirectoryOf(name);
    return true;
}

namespace {
// A record segment as the loader sees it.
struct TSegment {
    int64_t offset = 0;       // first byte after its 0x02
    int64_t length = 0;       // all its bytes, zeros included
    int64_t nonZeroCount = 0; // its non-zero bytes
    std::string nonZeroBytes; // the first of them, enough for the longest record
};

void AppendNonZero(const char* data, std::size_t count, TSegment& segment, std::size_t keep) {
    segment.length += static_cast<int64_t>(count);
    const char* end = data + count;
    while (data < end) {
        const auto* zero = static_cast<const char*>(std::memchr(data, 0, end - data));
        const char* runEnd = zero != nullptr ? zero : end;
        const auto run = static_cast<std::size_t>(runEnd - data);
        segment.nonZeroCount += static_cast<int64_t>(run);
        if (segment.nonZeroBytes.size() < keep)
            segment.nonZeroBytes.append(data, std::min(run, keep - segment.nonZeroBytes.size()));
        data = runEnd;
        while (data < end && *data == 0)
            ++data;
    }
}
} // namespace

bool TDbDynGridFileHandler::dbf_addloadfile(int64_t i) {
    AssertLocked("dbf_addloadfile() fcs_Base not active!", kSourceModule);
    if (i < 0 || i >= static_cast<int64_t>(fdbnamen.size()))
        return false;
    const std::string dbname = fdbnamen[static_cast<std::size_t>(i)].dbname;
    const std::string path = fdbpfad + dbname + std::string(kDbFileExtension);
    if (!FileExists(path)) {
        DbWarning(DbFormat(tr_("Datei %s existiert nicht!"), {path}));
        return false;
    }
    TDbFileStream* file = nullptr;
    bool readonly = false;
    if (!dbf_getopenfile(path, file, readonly)) {
        DbWarning("db_addload() " + DbFormat(tr_("Fehler beim Öffnen von %s"), {path}));
        return false;
    }
    if (readonly)
        DbWarning(DbFormat(tr_("Achtung: ein anderer Prozess blockiert den Schreibzugriff auf %s! "
                               "Die Datei wurde im Lesemodus geöffnet (Rückschreiben von Daten "
                               "ist nicht möglich)!"),
                           {path}));
    try {
        int64_t nextRow =
            (ferc > 0 && fdbrowsinf[static_cast<std::size_t>(ferc - 1)].empty()) ? ferc - 1 : ferc;
        const int64_t fileSize = file->Size();
        if (fileSize < 0)
            throw EDbError(std::strerror(errno));
        if (Fdbfilebuf.size() != kDbFileChunk)
            Fdbfilebuf.resize(kDbFileChunk);

        bool inHeader = true;
        bool headerRead = false;
        RDbHeader header;
        std::vector<uint8_t> headerBytes;
        int64_t headerLength = 0;
        TSegment segment;
        int64_t segmentNumber = 0;
        std::unordered_set<int64_t> liveIds;
        RDbRecord record;
        std::string error;
        dbnamenrecord& names = fdbnamen[static_cast<std::size_t>(i)];

        const auto finishHeader = [&] {
            inHeader = false;
            if (headerLength < 2)
                return;
            if (!DbParseHeader(headerBytes, headerLength, header, error))
                throw EDbError(error);
            headerRead = true;
            setcolcount_i(header.cc);
            Fdbindexeinstellungen = header.indexeinstellungen;
            Fdbcontenttype = header.contenttype;
            Fdbcontentparameter = header.contentparameter;
            // DC sizes the row arrays once; a damaged DC cannot claim more records than the
            // file has room for.
            const int64_t room = (fileSize - headerLength) / (kDbFewestRecordBytes + 1) + 1;
            RaiseGrowthStep(rowcount() + std::min(header.dc, room));
            if (fdbmemorymode == 0)
                std::fill(Fdbindexeinstellungen.begin(), Fdbindexeinstellungen.end(), false);
            else if (fdbmemorymode == 9)
                std::fill(Fdbindexeinstellungen.begin(), Fdbindexeinstellungen.end(), true);
        };

        const auto finishSegment = [&] {
            if (segment.nonZeroCount < kDbFewestRecordBytes)
                return; // no writer makes such a segment: the rest of a cut-off append
            ++segmentNumber;
            if (!DbParseRecord(segment.nonZeroBytes, header.revision, segmentNumber, colcount(),
                               record, error))
                throw EDbError(error);
            names.maxrec = std::max(names.maxrec, record.id);
            if (!record.deleted && segment.length > kDbMaxRecordLength)
                throw EDbError("Lesefehler(Size) bei " + std::to_string(segmentNumber) + " (" +
                               std::to_string(segment.length) + ")");
            if (!record.deleted && record.id != 0 && !liveIds.insert(record.id).second) {
                // A second live record with an id the file already holds: an update that was cut
                // off after its new record became live and before the old one was deleted. The
                // first one stays; the second becomes free space (on disk as well, because free
                // space is written over without further checks).
                if (!readonly && !DeleteRecordAt(*file, segment.offset))
                    throw EDbError(std::strerror(errno));
                record.deleted = true;
            }
            const std::string offsetText = std::to_string(segment.offset);
            const std::string lengthText = std::to_string(segment.length);
            dbrowdata exported;
            if (record.deleted) {
                AddFreeSegment("N\t" + dbname + "\tx\tx\t" + offsetText + "\t" + lengthText + "\t");
                if (FdbExortEvent)
                    exported.assign(static_cast<std::size_t>(colcount()), std::string());
            } else {
                const int64_t row = nextRow++;
                if (row >= ferc)
                    setrowcount_i(row + 1);
                const auto r = static_cast<std::size_t>(row);
                fdbrowsinf[r] = "N\t" + dbname + "\t" + DbRecordId(record.id) + "\t0\t" +
                                offsetText + "\t" + lengthText + "\t";
                if (FdbExortEvent)
                    exported.resize(static_cast<std::size_t>(colcount()));
                for (std::size_t column = 0; column < fdaten.size(); ++column) {
                    const bool indexed = column < Fdbindexeinstellungen.size()
                                             ? static_cast<bool>(Fdbindexeinstellungen[column])
                                             : true;
                    const bool present = column < record.values.size();
                    if (FdbExortEvent && present)
                        exported[column] = DbDecodeValue(record.values[column]);
                    if (!indexed)
                        fdaten[column][r] = kDbPlaceholder;
                    else if (FdbExortEvent)
                        fdaten[column][r] = exported[column];
                    else
                        fdaten[column][r] =
                            present ? DbDecodeValue(record.values[column]) : std::string();
                }
            }
            if (FdbExortEvent)
                FdbExortEvent(static_cast<int32_t>(i), static_cast<int32_t>(header.dc),
                              static_cast<int32_t>(segmentNumber), exported);
        };

        const std::size_t keep = static_cast<std::size_t>(kDbMaxRecordLength);
        int64_t position = 0;
        while (position < fileSize) {
            std::size_t got = 0;
            if (!file->ReadAt(position, Fdbfilebuf.data(), kDbFileChunk, got))
                throw EDbError(std::strerror(errno));
            if (got == 0)
                break;
            const char* data = reinterpret_cast<const char*>(Fdbfilebuf.data());
            std::size_t index = 0;
            while (index < got) {
                const auto* start = static_cast<const char*>(
                    std::memchr(data + index, kDbRecordStart, got - index));
                const std::size_t runEnd =
                    start != nullptr ? static_cast<std::size_t>(start - data) : got;
                if (inHeader) {
                    const std::size_t take = runEnd - index;
                    headerLength += static_cast<int64_t>(take);
                    for (std::size_t at = index;
                         at < runEnd &&
                         headerBytes.size() < static_cast<std::size_t>(kDbHeaderLength);
                         ++at)
                        headerBytes.push_back(Fdbfilebuf[at]);
                } else {
                    AppendNonZero(data + index, runEnd - index, segment, keep);
                }
                if (start == nullptr)
                    break;
                if (inHeader)
                    finishHeader();
                else
                    finishSegment();
                segment = TSegment{};
                segment.offset = position + static_cast<int64_t>(runEnd) + 1;
                index = runEnd + 1;
            }
            position += static_cast<int64_t>(got);
        }
        if (inHeader)
            finishHeader();
        else
            finishSegment();

        if (headerRead && segmentNumber != header.dc) {
            if (!readonly) {
                const std::string count = DbRecordId(segmentNumber);
                if (!file->WriteAt(kDbCountOffset, count.data(), count.size()) ||
                    !SyncIfWanted(*file))
                    throw EDbError(std::strerror(errno));
            }
            DbWarning(DbFormat(tr_("Warnung beim Laden von %s: Datenanzahl stimmt nicht! "
                                   "(ist/sol) %d %d"),
                               {path, std::to_string(segmentNumber), std::to_string(header.dc)}) +
                      kDbLfCr + tr_("Fehler wurde korrigiert!"));
        }
    } catch (const EDbError& failure) {
        DbWarning("TDbDynGrid: db_addloadfromfile: " + std::string(failure.what()) + SourceLine());
        return false;
    }
    return true;
}

bool TDbDynGridFileHandler::CheckFileMode(const char* operation) const {
    if (fdbmode > 0)
        return true;
    DbWarning("TDbDynGrid: " + std::string(operation) + ": " +
              DbFormat(tr_("Nicht möglich in Modus %d"), {std::to_string(fdbmode)}));
    return false;
}

bool TDbDynGridFileHandler::dbfgetrowfromfile(int64_t row, dbrowdata& values) {
    AssertLocked("dbfgetrowfromfile() fcs_Base not active!", kSourceModule);
    if (!CheckFileMode("getrowfile"))
        return false;
    if (row < 0 || row >= rowcount()) {
        DbWarning("TDbDynGrid: getrowfile: row (" + std::to_string(row) + ") " +
                  tr_("Außerhalb Bereich") + SourceLine());
        return false;
    }
    const std::string& info = fdbrowsinf[static_cast<std::size_t>(row)];
    if (getsubfield(info, 1) == "C") {
        DbWarning("TDbDynGrid: getrowfile: row (" + std::to_string(row) + ") " +
                  tr_("Datenladen von ungespeichertem Datensatz nicht möglich!") + SourceLine());
        return false;
    }
    const std::string dbname = getsubfield(info, 2);
    if (dbname.empty()) {
        DbWarning("TDbDynGrid: getrowfile: " +
                  DbFormat(tr_("dbdaten in %d ungültig! (datei)"), {std::to_string(row)}));
        return false;
    }
    const std::string path = fdbpfad + dbname + std::string(kDbFileExtension);
    TDbFileStream* file = nullptr;
    bool readonly = false;
    if (!dbf_getopenfile(path, file, readonly)) {
        DbWarning("db_addload()" + DbFormat(tr_("Fehler beim Öffnen von %s"), {path}));
        return false;
    }
    try {
        int64_t offset = 0;
        int64_t length = 0;
        int64_t id = 0;
        if (!DbIsNumber(getsubfield(info, 5), &offset) ||
            !DbIsNumber(getsubfield(info, 6), &length) || !DbIsNumber(getsubfield(info, 3), &id))
            return false;
        if (length < kDbHeadLength || length > kDbMaxRecordLength)
            return false;
        std::string bytes(static_cast<std::size_t>(length), '\0');
        std::size_t got = 0;
        if (!file->ReadAt(offset, bytes.data(), bytes.size(), got))
            throw EDbError(std::strerror(errno));
        bytes.resize(got);
        bytes.erase(std::remove(bytes.begin(), bytes.end(), '\0'), bytes.end());
        int64_t storedId = -1;
        if (bytes.size() < kDbNumberWidth ||
            !DbIsNumber(std::string_view(bytes).substr(0, kDbNumberWidth), &storedId) ||
            storedId != id)
            return false;
        values.assign(static_cast<std::size_t>(colcount()), std::string());
        std::size_t pieceEnd = bytes.find(kDbFieldEnd);
        for (std::size_t column = 0; column < values.size() && pieceEnd != std::string::npos;
             ++column) {
            const std::size_t start = pieceEnd + 1;
            pieceEnd = bytes.find(kDbFieldEnd, start);
            const std::size_t end = pieceEnd == std::string::npos ? bytes.size() : pieceEnd;
            values[column] = DbDecodeValue(std::string_view(bytes).substr(start, end - start));
        }
        return true;
    } catch (const EDbError& failure) {
        DbWarning("TDbDynGrid: getrowfile: " + std::string(failure.what()) + SourceLine());
        return false;
    }
}

bool TDbDynGridFileHandler::SyncIfWanted(TDbFileStream& file) {
    return !fdbsyncwrites || file.Sync();
}

void TDbDynGridFileHandler::AddFreeSegment(const std::string& rowsinf) {
    ++fdbrowsinfdeletedrowindex;
    if (fdbrowsinfdeletedrowindex >= static_cast<int64_t>(fdbrowsinfdeleted.size()))
        fdbrowsinfdeleted.resize(fdbrowsinfdeleted.size() +
                                 static_cast<std::size_t>(fdatamemblockcurrent));
    fdbrowsinfdeleted[static_cast<std::size_t>(fdbrowsinfdeletedrowindex)] = rowsinf;
}

bool TDbDynGridFileHandler::CheckRecordHead(TDbFileStream& file, int64_t offset, int64_t id) {
    char head[kDbHeadLength];
    std::size_t got = 0;
    int64_t storedId = -1;
    return file.ReadAt(offset, head, sizeof head, got) && got == sizeof head &&
           DbIsNumber(std::string_view(head, kDbNumberWidth), &storedId) && storedId == id &&
           head[kDbNumberWidth] == kDbSubSeparator;
}

// The flag goes first, in a write of its own: whatever part of the id follows, the record is
// already deleted.
bool TDbDynGridFileHandler::DeleteRecordAt(TDbFileStream& file, int64_t offset) {
    return file.WriteAt(offset + kDbFlagOffset, "1", 1) &&
           file.WriteAt(offset, "0000000000", kDbNumberWidth) && SyncIfWanted(file);
}

// A record is written as a deleted one first (flag "1", with its real id) and made live by one
// byte once all its bytes are durable. Cut off at any point, the file holds either free space or
// the complete record, and a reader never sees a torn one.
bool TDbDynGridFileHandler::InsertRecord(TDbFileStream& file, const std::string& dbname,
                                         const dbrowdata& values, const int64_t* id,
                                         std::string& newrowsinf) {
    auto names = std::find_if(fdbnamen.begin(), fdbnamen.end(),
                              [&](const dbnamenrecord& entry) { return entry.dbname == dbname; });
    if (names == fdbnamen.end())
        return false;
    const int64_t recordId = id != nullptr ? *id : ++names->maxrec;
    std::string record = DbBuildRecord(recordId, '1', values);
    if (static_cast<int64_t>(record.size()) > kDbMaxRecordLength)
        throw EDbError(
            DbFormat(tr_("Datensatz zu lang (%d Bytes)!"), {std::to_string(record.size())}));
    int64_t offset = -1;
    for (int64_t entry = 0; entry <= fdbrowsinfdeletedrowindex; ++entry) {
        std::string& segment = fdbrowsinfdeleted[static_cast<std::size_t>(entry)];
        if (segment.empty() || getsubfield(segment, 2) != dbname)
            continue;
        int64_t segmentOffset = 0;
        int64_t segmentLength = 0;
        if (!DbIsNumber(getsubfield(segment, 5), &segmentOffset) ||
            !DbIsNumber(getsubfield(segment, 6), &segmentLength))
            continue;
        if (segmentLength <= static_cast<int64_t>(record.size()) ||
            segmentLength > kDbMaxRecordLength)
            continue;
        record.resize(static_cast<std::size_t>(segmentLength), '\0');
        segment.clear();
        if (!file.WriteAt(segmentOffset, record.data(), record.size()))
            return false;
        offset = segmentOffset;
        break;
    }
    if (offset < 0) {
        const int64_t end = file.Size();
        if (end < 0)
            return false;
        std::string appended;
        appended.reserve(record.size() + 1);
        appended += kDbRecordStart;
        appended += record;
        if (!file.WriteAt(end, appended.data(), appended.size()))
            return false;
        offset = end + 1;
        char count[kDbNumberWidth];
        std::size_t got = 0;
        int64_t segments = 0;
        if (!file.ReadAt(kDbCountOffset, count, sizeof count, got) || got != sizeof count ||
            !DbIsNumber(std::string_view(count, sizeof count), &segments))
            return false;
        const std::string newCount = DbRecordId(segments + 1);
        if (!file.WriteAt(kDbCountOffset, newCount.data(), newCount.size()))
            return false;
    }
    if (!SyncIfWanted(file) || !file.WriteAt(offset + kDbFlagOffset, "0", 1) || !SyncIfWanted(file))
        return false;
    newrowsinf = "N\t" + dbname + "\t" + DbRecordId(recordId) + "\t0\t" + std::to_string(offset) +
                 "\t" + std::to_string(record.size()) + "\t";
    return true;
}

void TDbDynGridFileHandler::ApplyMemoryMode(int64_t row) {
    if (fdbmemorymode == 9)
        return;
    const auto r = static_cast<std::size_t>(row);
    for (std::size_t column = 0; column < fdaten.size(); ++column) {
        const bool indexed = fdbmemorymode != 0 && (column >= Fdbindexeinstellungen.size() ||
                                                    Fdbindexeinstellungen[column]);
        if (!indexed)
            fdaten[column][r] = kDbPlaceholder;
    }
}

bool TDbDynGridFileHandler::dbf_fileupdate(int64_t row) {
    AssertLocked("dbf_fileupdate() fcs_Base not active!", kSourceModule);
    if (!CheckFileMode("updatefile"))
        return false;
    if (row < 0 || row >= rowcount()) {
        DbWarning("TDbDynGrid: updatefile: row (" + std::to_string(row) + ") " +
                  tr_("Außerhalb Bereich") + SourceLine());
        return false;
    }
    const auto r = static_cast<std::size_t>(row);
    const std::string info = fdbrowsinf[r];
    const std::string state = getsubfield(info, 1);
    std::string dbname;
    if (state == "C") {
        if (fdbnamen.empty() || fdbnamen.back().dbname.empty()) {
            DbWarning("TDbDynGrid: updatefile: create " + tr_("Dateiname unbekannt!"));
            return false;
        }
        dbname = fdbnamen.back().dbname;
    } else {
        dbname = getsubfield(info, 2);
        if (dbname.empty()) {
            DbWarning("TDbDynGrid: updatefile: " + std::to_string(row) + " " +
                      tr_("Dateiname unbekannt!"));
            return false;
        }
    }
    dbrowdata values(fdaten.size());
    bool placeholders = false;
    for (std::size_t column = 0; column < fdaten.size(); ++column) {
        values[column] = fdaten[column][r];
        placeholders = placeholders || values[column] == kDbPlaceholder;
    }
    if (placeholders && state != "C") {
        dbrowdata stored;
        if (!dbfgetrowfromfile(row, stored)) {
            DbWarning("TDbDynGrid: db_getrow: " +
                      DbFormat(tr_("Nachladen von Datensatz %d aus Datei nicht möglich!"),
                               {std::to_string(row)}) +
                      SourceLine());
            return false;
        }
        for (std::size_t column = 0; column < values.size(); ++column)
            if (values[column] == kDbPlaceholder && column < stored.size())
                values[column] = stored[column];
    }
    for (const std::string& value : values)
        if (value == kDbPlaceholder) {
            DbWarning(tr_("Interner dbfehler: insrow daten beinhaltet nicht gepuffertes feld!"));
            return false;
        }
    const std::string path = fdbpfad + dbname + std::string(kDbFileExtension);
    TDbFileStream* file = nullptr;
    bool readonly = false;
    if (!dbf_getopenfile(path, file, readonly)) {
        DbWarning("db_addload() " + DbFormat(tr_("Fehler beim Öffnen von %s"), {path}));
        return false;
    }
    if (readonly)
        return true; // a reader never writes; the row keeps its state and values
    bool written = true;
    try {
        if (state == "C") {
            std::string newrowsinf;
            if (!InsertRecord(*file, dbname, values, nullptr, newrowsinf))
                throw EDbError("Fehler in _ins!");
            fdbrowsinf[r] = newrowsinf;
        } else if (state == "D") {
            int64_t offset = 0;
            int64_t id = 0;
            if (!DbIsNumber(getsubfield(info, 5), &offset) ||
                !DbIsNumber(getsubfield(info, 3), &id) || !CheckRecordHead(*file, offset, id) ||
                !DeleteRecordAt(*file, offset))
                throw EDbError("Fehler in _del!");
            std::string freeSegment = info;
            setsubfield(freeSegment, 1, "N");
            setsubfield(freeSegment, 3, "x");
            setsubfield(freeSegment, 4, "x");
            AddFreeSegment(freeSegment);
            fdbrowsinf[r].clear();
        } else if (state == "U") {
            int64_t id = 0;
            if (!DbIsNumber(getsubfield(info, 3), &id))
                throw EDbError("Rec nicht lesbar");
            int64_t oldOffset = 0;
            if (!DbIsNumber(getsubfield(info, 5), &oldOffset) ||
                !CheckRecordHead(*file, oldOffset, id))
                throw EDbError("Fehler in _del!");
            // The new record becomes live before the old one is deleted: cut off in between, the
            // file holds both, and loading keeps one of them (see dbf_addloadfile).
            std::string newrowsinf;
            if (!InsertRecord(*file, dbname, values, &id, newrowsinf))
                throw EDbError("Fehler in _ins!");
            fdbrowsinf[r] = newrowsinf;
            if (!DeleteRecordAt(*file, oldOffset))
                throw EDbError("Fehler in _del!");
            std::string freeSegment = info;
            setsubfield(freeSegment, 1, "N");
            setsubfield(freeSegment, 3, "x");
            setsubfield(freeSegment, 4, "x");
            AddFreeSegment(freeSegment);
        } else if (state != "N") {
            throw EDbError("dbdaten in " + std::to_string(row) + " ungültig! (" + info + ")");
        }
    } catch (const EDbError& failure) {
        DbWarning("TDbDynGrid: updatefile: " + std::string(failure.what()) + SourceLine());
        written = false;
    }
    // Only values that are in the file may leave memory; a row whose write failed keeps them.
    if (written)
        ApplyMemoryMode(row);
    return written;
}

std::string TDbDynGridFileHandler::dbf_filesreport() const {
    std::string report;
    for (const dbdatei& file : Fdbfiles)
        report += file.dateinamepfad + " offen:" + (file.isopen ? "J" : "N") +
                  " readonly:" + (file.readonly ? "J" : "N") + "\r";
    return report;
}
