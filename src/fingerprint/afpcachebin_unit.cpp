/*
 * Indexes a directory of AFP cache files by walking each one in chunks and splitting it into
 * records. Each record is parsed, and usable ones go to a callback with their file number, their
 * number in the file and a global number. Global numbers run through the files in sorted name
 * order, and fFileFirstGlobal maps them back. Positions are kept compactly: each record's length,
 * plus the offset of every 64th record. Init fills all of this; the getters, ReadRecord and Get
 * read it later under FCriticalsection. afptoafpcacheentry writes the layout that
 * ParseAfpCacheRecord reads.
 */
#include "afpcachebin_unit.h"

#include "bitstream7_unit.h"
#include "translate_unit.h"
#include "unicode_util_unit.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(std::string_view text, std::string_view lowerCase) {
    if (text.size() != lowerCase.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (AsciiLower(text[i]) != lowerCase[i])
            return false;
    return true;
}

// Clears text first. Bytes below 0x80 are copied as they are; any other byte is taken as
// Windows-1252 and appended as UTF-8.
void AppendIdentifierText(std::span<const uint8_t> bytes, std::string& text) {
    text.clear();
    for (uint8_t byte : bytes) {
        if (byte < 0x80)
            text.push_back(static_cast<char>(byte));
        else
            AppendUtf8(text, Windows1252ToCodePoint(byte));
    }
}

// The empty state that every failed parse or read leaves behind; loaded is false, so callers
// reject it.
void ResetAfp(RAFP& afp) {
    afp.p1.clear();
    afp.p2.clear();
    afp.typ = u' ';
    afp.loaded = false;
    afp.internalRefCount = 0;
}

// Reads exactly size bytes at offset; false when the file ends earlier or reading fails.
bool ReadFully(int fd, uint8_t* buffer, std::size_t size, int64_t offset) {
    // An interrupted pread (EINTR) is retried. End of file (0) or any other error gives false, so
    // callers never see a partial record.
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, buffer + done, size - done,
                                    static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// Reads up to size bytes at offset; returns how many (fewer only at the end of the file).
std::size_t ReadUpTo(int fd, uint8_t* buffer, std::size_t size, int64_t offset) {
    std::size_t done = 0;
    // Unlike ReadFully, a read error throws std::system_error here, and WalkFile wraps it with the
    // file name. End of file only ends the loop.
    while (done < size) {
        const ssize_t got = ::pread(fd, buffer + done, size - done,
                                    static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw std::system_error(errno, std::generic_category());
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

} // namespace

namespace {

// Reads the fields behind the record's header. False when a field claims bytes beyond the record.
bool ReadRecordFields(std::span<const uint8_t> record, std::string& fguid, uint8_t& revision,
                      RAFP& afp) {
    const std::size_t size = record.size();
    // Fields are counted by position, and the position decides their meaning: byte fields 1 and 2
    // give revision and typ, block fields 3 and 4 give p1 and p2. Fields of a known tag at other
    // positions are skipped by their length. At most kAfpMaxFieldsRead fields are read.
    std::size_t offset = kAfpRecordHeaderSize;
    for (int field = 0; offset < size && field < kAfpMaxFieldsRead; ++field) {
        const std::size_t left = size - offset;
        const uint8_t tag = record[offset];
        if (tag == kAfpFieldIdentifier) {
            if (left < 1 + kAfpIdentifierLength)
                return false;
            AppendIdentifierText(record.subspan(offset + 1, kAfpIdentifierLength), fguid);
            offset += 1 + kAfpIdentifierLength;
        } else if (tag == kAfpFieldByte) {
            if (left < 2)
                return false;
            if (field == 1)
                revision = record[offset + 1];
            else if (field == 2)
                afp.typ = record[offset + 1];
            offset += 2;
        } else if (tag == kAfpFieldBlock) {
            if (left < 3)
                return false;
            // Two little-endian bytes; for example 0x10 0x02 gives 0x0210 = 528 bytes of block.
            const std::size_t blockSize =
                record[offset + 1] | (std::size_t{record[offset + 2]} << 8);
            if (left - 3 < blockSize)
                return false;
            const std::span<const uint8_t> block = record.subspan(offset + 3, blockSize);
            if (field == 3)
                TBitStream7::Decode(block, afp.p1);
            else if (field == 4)
                TBitStream7::Decode(block, afp.p2);
            offset += 3 + blockSize;
        } else {
            // An unknown tag says nothing about its length: nothing after it can be read.
            break;
        }
    }
    return true;
}

} // namespace

void ParseAfpCacheRecord(std::span<const uint8_t> record, std::string& fguid, uint8_t& revision,
                         RAFP& afp) {
    // The outputs are reset before anything can throw, so a caller that catches EAfpCacheError
    // holds empty values.
    fguid.clear();
    revision = kAfpRevisionNone;
    ResetAfp(afp);
    const std::size_t size = record.size();
    // Only the framing (start and end byte) throws; RegisterRecord depends on this to stop the
    // walk on a record that does not fit the file.
    if (size == 0 || record[0] != kAfpRecordStart || record[size - 1] != kAfpRecordEnd)
        throw EAfpCacheError(FormatText(tr_("Fehler beim Konvertieren des AFP-Datensatzes: %s %s"),
                                        {"", "afpds_start/stop"}));
    if (!ReadRecordFields(record, fguid, revision, afp)) {
        // A broken record stays unusable rather than being read beyond its end.
        fguid.clear();
        revision = kAfpRevisionNone;
        ResetAfp(afp);
        return;
    }
    // A record counts as loaded only when all five parts were found; a missing block or a default
    // typ of u' ' leaves it unusable.
    afp.loaded = !fguid.empty() && revision != kAfpRevisionNone && afp.typ != u' ' &&
                 !afp.p1.empty() && !afp.p2.empty();
}

// The match is case-insensitive, so "AFP01.AFPBIN" passes. "afp.afpbin" (10 characters, prefix
// plus suffix) is the shortest name that passes. Names with "..", slashes, backslashes or control
// characters are refused, so a name can never point outside the directory.
bool IsAfpCacheFileName(std::string_view name) {
    static constexpr std::string_view kPrefix = "afp";
    static constexpr std::string_view kSuffix = ".afpbin";
    if (name.size() < kPrefix.size() + kSuffix.size())
        return false;
    if (!EqualsIgnoringCase(name.substr(0, kPrefix.size()), kPrefix) ||
        !EqualsIgnoringCase(name.substr(name.size() - kSuffix.size()), kSuffix))
        return false;
    if (name.find("..") != std::string_view::npos)
        return false;
    for (char c : name)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    return true;
}

// The read chunk, mapped directly, so that its memory goes back to the system after the walk.
class TAfpCacheBin::TReadBuffer {
public:
    // Private anonymous memory, returned by munmap in the destructor. A failed mapping is reported
    // as std::bad_alloc like any failed allocation. Copying is deleted because two copies would
    // unmap the same memory.
    explicit TReadBuffer(std::size_t size) : fSize(size) {
        void* memory =
            ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            throw std::bad_alloc();
        fData = static_cast<uint8_t*>(memory);
    }
    ~TReadBuffer() { ::munmap(fData, fSize); }
    TReadBuffer(const TReadBuffer&) = delete;
    TReadBuffer& operator=(const TReadBuffer&) = delete;
    uint8_t* Data() { return fData; }

private:
    uint8_t* fData = nullptr;
    std::size_t fSize = 0;
};

// One open cache file and the positions of its records. Records follow each other without gaps,
// so a record's position is the sum of the lengths before it: the file keeps each record's L
// (2 bytes) and the position of every 64th record.
struct TAfpCacheBin::TAfpCacheFile {
    static constexpr int32_t kCheckpointStep = 64;

    std::string Filename;
    int fd = -1;
    std::vector<uint16_t> lengths;    // L of each record
    std::vector<int64_t> checkpoints; // offset of records 0, 64, 128, ...

    ~TAfpCacheFile() {
        if (fd >= 0)
            ::close(fd);
    }
    int32_t Count() const { return static_cast<int32_t>(lengths.size()); }
    // The checkpoint is pushed before the length, so checkpoints[k] is the offset of record 64k.
    // Only L is stored as 16 bits; the header size is added back by Item.
    void Append(int64_t offset, std::size_t recordSize) {
        if (lengths.size() % kCheckpointStep == 0)
            checkpoints.push_back(offset);
        lengths.push_back(static_cast<uint16_t>(recordSize - kAfpRecordHeaderSize));
    }
    TAfpCacheFileIndexItem Item(int32_t dsindex) const {
        // Starts at the nearest checkpoint and adds whole record sizes. For example, dsindex 130
        // starts at checkpoints[2] (record 128) and adds lengths[128] and lengths[129], each plus
        // the header size. dsindex must be within Count(); FileIndex checks this, and
        // GlobalIndexLocked does so for ReadRecord.
        const auto first = static_cast<std::size_t>(dsindex / kCheckpointStep) * kCheckpointStep;
        int64_t offset = checkpoints[static_cast<std::size_t>(dsindex / kCheckpointStep)];
        for (std::size_t i = first; i < static_cast<std::size_t>(dsindex); ++i)
            offset += static_cast<int64_t>(lengths[i]) + kAfpRecordHeaderSize;
        return {offset, static_cast<int32_t>(lengths[static_cast<std::size_t>(dsindex)] +
                                             kAfpRecordHeaderSize)};
    }
};

// The buffer that ReadRecord reads single records into; it is shared, so its use stays under the
// lock.
TAfpCacheBin::TAfpCacheBin() : fReadBuffer(kAfpMaxRecordSize) {}

TAfpCacheBin::~TAfpCacheBin() = default;

// Each call starts from nothing: callback, files and numbering are replaced.
void TAfpCacheBin::Init(const std::string& apfcachepath, TAfpCacheCallback AfpCacheCallback) {
    {
        std::lock_guard lock(FCriticalsection);
        fAfpCacheCallback = std::move(AfpCacheCallback);
        fAfpCacheFiles.clear();
        fFileFirstGlobal.clear();
        fdsglobindex = 0;
    }

    // The files in name order, so that global record numbers do not depend on the file system.
    std::vector<std::filesystem::path> paths;
    std::error_code error;
    // The error_code forms mean a missing or unreadable directory ends the listing quietly and
    // leaves no files, rather than throwing.
    for (std::filesystem::directory_iterator it(apfcachepath, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code statusError;
        if (IsAfpCacheFileName(it->path().filename().string()) && it->is_regular_file(statusError))
            paths.push_back(it->path());
    }
    std::sort(paths.begin(), paths.end());

    for (const std::filesystem::path& path : paths) {
        auto file = std::make_unique<TAfpCacheFile>();
        file->Filename = path.string();
        // Non-blocking, so that a FIFO put in place of a file cannot stall the walk.
        file->fd = ::open(file->Filename.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        // fstat on the opened descriptor checks the very file that will be read, not the name,
        // which could be replaced meanwhile.
        int openError = file->fd < 0 ? errno : 0;
        struct stat status {};
        if (openError == 0 && ::fstat(file->fd, &status) != 0)
            openError = errno;
        else if (openError == 0 && !S_ISREG(status.st_mode))
            openError = EINVAL; // replaced by something else since the listing
        // Any file that fails to open ends Init with EAfpCacheError. Files opened before it stay
        // in fAfpCacheFiles but have not been walked.
        if (openError != 0)
            throw EAfpCacheError(FormatText(tr_("Fehler beim Öffnen der AFP-Cache-Datei %s : %d"),
                                            {file->Filename, std::to_string(openError)}));
        std::lock_guard lock(FCriticalsection);
        fAfpCacheFiles.push_back(std::move(file));
    }
    if (fAfpCacheFiles.empty())
        return;

    // One chunk buffer is reused for every file. The loop stops as soon as a walk reports an
    // abort, so later files keep no records and no fFileFirstGlobal entry.
    TReadBuffer chunk(kReadChunk);
    for (int32_t fileindex = 0; fileindex < static_cast<int32_t>(fAfpCacheFiles.size());
         ++fileindex) {
        if (!WalkFile(fileindex, chunk))
            break;
    }
}

bool TAfpCacheBin::WalkFile(int32_t fileindex, TReadBuffer& chunk) {
    TAfpCacheFile& file = *fAfpCacheFiles[static_cast<std::size_t>(fileindex)];
    {
        std::lock_guard lock(FCriticalsection);
        // Pushed before the file's first record is registered, so it equals that record's global
        // number. An empty file repeats its successor's value.
        fFileFirstGlobal.push_back(fdsglobindex);
    }
    try {
        struct stat status {};
        if (::fstat(file.fd, &status) != 0)
            throw std::system_error(errno, std::generic_category());
        // The size is taken once. A file that grows meanwhile is read only up to this size; one
        // that shrinks ends the loop when ReadUpTo returns 0.
        int64_t remaining = status.st_size;
        int64_t position = 0;
        TAfpCacheRecordSplitter splitter;
        while (remaining >= 1 && !Aborted()) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<int64_t>(remaining, kReadChunk));
            const std::size_t got = ReadUpTo(file.fd, chunk.Data(), want, position);
            if (got == 0)
                break; // the file became shorter meanwhile
            // The splitter gets each chunk with its file position and calls RegisterRecord with
            // the offset of each record it reports.
            splitter.Feed(std::span<const uint8_t>(chunk.Data(), got), position,
                          [&](int64_t offset, std::span<const uint8_t> record) {
                              RegisterRecord(fileindex, offset, record);
                          });
            position += static_cast<int64_t>(got);
            remaining -= static_cast<int64_t>(got);
        }
        std::lock_guard lock(FCriticalsection);
        file.lengths.shrink_to_fit();
        file.checkpoints.shrink_to_fit();
    } catch (const std::exception& error) {
        throw EAfpCacheError("AfpCache DoConvert(): " +
                             FormatText(tr_("Fehler beim Konvertieren des AFP-Caches: %s %s"),
                                        {file.Filename, error.what()}));
    }
    return !Aborted();
}

void TAfpCacheBin::RegisterRecord(int32_t fileindex, int64_t offset,
                                  std::span<const uint8_t> record) {
    std::lock_guard lock(FCriticalsection);
    uint8_t revision = kAfpRevisionNone;
    // A record whose start or end byte is wrong ends the walk before it is registered.
    ParseAfpCacheRecord(record, fScratchGuid, revision, fScratchAfp);
    TAfpCacheFile& file = *fAfpCacheFiles[static_cast<std::size_t>(fileindex)];
    const int32_t dsindex = file.Count();
    file.Append(offset, record.size());
    const int64_t dsglobindex = fdsglobindex++;
    if (fScratchAfp.loaded && revision >= kAfpRevisionFirstUsed && fAfpCacheCallback)
        fAfpCacheCallback(fileindex, dsindex, dsglobindex, fScratchGuid, fScratchAfp);
}

TAfpCacheGlobIndexItem TAfpCacheBin::GlobalIndexLocked(int64_t dsglobindex) const {
    // Out of range, or before any walk, gives the default item, which ReadRecord takes as not
    // found by its negative fileindex.
    if (dsglobindex < 0 || dsglobindex >= fdsglobindex || fFileFirstGlobal.empty())
        return {};
    // upper_bound finds the first file starting after the number, and the one before it holds the
    // record. For example, with starts {0, 100, 250}, number 120 gives file 1, record 20. With
    // starts {0, 100, 100}, number 100 goes to file 2, past the empty file 1.
    const auto after =
        std::upper_bound(fFileFirstGlobal.begin(), fFileFirstGlobal.end(), dsglobindex);
    const auto fileindex = static_cast<std::size_t>(after - fFileFirstGlobal.begin()) - 1;
    const int64_t dsindex = dsglobindex - fFileFirstGlobal[fileindex];
    // Guards the last file walked, whose walk may have stopped early.
    if (dsindex >= fAfpCacheFiles[fileindex]->Count())
        return {};
    return {static_cast<int32_t>(fileindex), static_cast<int32_t>(dsindex)};
}

bool TAfpCacheBin::ReadRecord(int64_t dsglobindex, std::string& fguid, RAFP& afp) {
    fguid.clear();
    ResetAfp(afp);
    // The lock is held through the pread because fReadBuffer and the file lists are shared with
    // the walk and the other readers.
    std::lock_guard lock(FCriticalsection);
    const TAfpCacheGlobIndexItem where = GlobalIndexLocked(dsglobindex);
    if (where.fileindex < 0)
        return false;
    const TAfpCacheFile& file = *fAfpCacheFiles[static_cast<std::size_t>(where.fileindex)];
    const TAfpCacheFileIndexItem item = file.Item(where.dsindex);
    const auto length = static_cast<std::size_t>(item.len);
    if (!ReadFully(file.fd, fReadBuffer.data(), length, item.offset))
        return false;
    uint8_t revision = kAfpRevisionNone;
    try {
        ParseAfpCacheRecord(std::span<const uint8_t>(fReadBuffer.data(), length), fguid, revision,
                            afp);
    } catch (const EAfpCacheError&) {
        // The file changed since the walk.
        return false;
    }
    // The same test RegisterRecord uses before its callback, so Get accepts exactly the records
    // that were reported.
    return afp.loaded && revision >= kAfpRevisionFirstUsed;
}

bool TAfpCacheBin::Get(int64_t dsglobindex, std::string& fguid) {
    RAFP afp;
    // The fingerprint is read and parsed in full but then discarded; only the identifier comes
    // back.
    return ReadRecord(dsglobindex, fguid, afp);
}

bool TAfpCacheBin::Get(int64_t dsglobindex, std::string& fguid, RAFP& afp) {
    return ReadRecord(dsglobindex, fguid, afp);
}

int64_t TAfpCacheBin::DsGlobIndex() const {
    std::lock_guard lock(FCriticalsection);
    return fdsglobindex;
}

int32_t TAfpCacheBin::FileCount() const {
    std::lock_guard lock(FCriticalsection);
    return static_cast<int32_t>(fAfpCacheFiles.size());
}

std::string TAfpCacheBin::FileName(int32_t fileindex) const {
    std::lock_guard lock(FCriticalsection);
    if (fileindex < 0 || fileindex >= static_cast<int32_t>(fAfpCacheFiles.size()))
        return {};
    return fAfpCacheFiles[static_cast<std::size_t>(fileindex)]->Filename;
}

int32_t TAfpCacheBin::FileRecordCount(int32_t fileindex) const {
    std::lock_guard lock(FCriticalsection);
    if (fileindex < 0 || fileindex >= static_cast<int32_t>(fAfpCacheFiles.size()))
        return 0;
    return fAfpCacheFiles[static_cast<std::size_t>(fileindex)]->Count();
}

TAfpCacheFileIndexItem TAfpCacheBin::FileIndex(int32_t fileindex, int32_t dsindex) const {
    std::lock_guard lock(FCriticalsection);
    // {-1, 0} marks an unknown file or record; the offset is never negative for a real one.
    if (fileindex < 0 || fileindex >= static_cast<int32_t>(fAfpCacheFiles.size()))
        return {-1, 0};
    const TAfpCacheFile& file = *fAfpCacheFiles[static_cast<std::size_t>(fileindex)];
    if (dsindex < 0 || dsindex >= file.Count())
        return {-1, 0};
    return file.Item(dsindex);
}

TAfpCacheGlobIndexItem TAfpCacheBin::GlobalIndex(int64_t dsglobindex) const {
    std::lock_guard lock(FCriticalsection);
    return GlobalIndexLocked(dsglobindex);
}

void TAfpCacheBin::afptoafpcacheentry(char16_t rev, const RAFP& afp, std::vector<uint8_t>& Stream) {
    const std::vector<uint8_t> block1 = TBitStream7::Encode(afp.p1);
    const std::vector<uint8_t> block2 = TBitStream7::Encode(afp.p2);
    // Header, identifier tag and identifier, two byte fields of two bytes each, two blocks each
    // with a 3-byte head, and the end byte. For example, blocks of 100 and 60 bytes give the
    // header size plus 1 plus the identifier length plus 4 plus 103 plus 63 plus 1.
    const std::size_t size = kAfpRecordHeaderSize + 1 + kAfpIdentifierLength + 2 + 2 +
                             (3 + block1.size()) + (3 + block2.size()) + 1;
    // L has 16 bits; a longer record would be read back as garbage by every reader.
    if (size > kAfpMaxRecordSize)
        throw std::length_error("afptoafpcacheentry(): " + std::to_string(size) + " Bytes, max " +
                                std::to_string(kAfpMaxRecordSize));
    std::vector<uint8_t> record;
    record.reserve(size);
    const std::size_t length = size - kAfpRecordHeaderSize;
    record.push_back(kAfpRecordStart);
    // L is written little-endian, low byte first, as Append and the readers expect.
    record.push_back(static_cast<uint8_t>(length & 0xFF));
    record.push_back(static_cast<uint8_t>(length >> 8));
    record.push_back(kAfpFieldIdentifier);
    // The identifier is written as zero bytes.
    record.insert(record.end(), kAfpIdentifierLength, 0);
    record.push_back(kAfpFieldByte);
    // Only the low byte of rev and of typ is kept; the reader reads these back as fields 1 and 2.
    record.push_back(static_cast<uint8_t>(rev & 0xFF));
    record.push_back(kAfpFieldByte);
    record.push_back(static_cast<uint8_t>(afp.typ & 0xFF));
    for (const std::vector<uint8_t>* block : {&block1, &block2}) {
        record.push_back(kAfpFieldBlock);
        record.push_back(static_cast<uint8_t>(block->size() & 0xFF));
        record.push_back(static_cast<uint8_t>(block->size() >> 8));
        record.insert(record.end(), block->begin(), block->end());
    }
    record.push_back(kAfpRecordEnd);
    // Stream is replaced, not appended to; when the size check throws, it keeps its old contents.
    Stream = std::move(record);
}
