#pragma once

#include "afpdecode_unit.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

// The community's reference fingerprints arrive as cache files "afp*.afpbin": a plain sequence of
// records without a file header. Record layout (numbers little-endian):
//
//   0xF0 | L (2 bytes: bytes after this field, end byte included) | 0xF1 + 30-byte identifier |
//   0xF2 + revision | 0xF2 + typ | 0xF9 + m1 (2 bytes) + p1 as TBitStream7 block |
//   0xF9 + m2 (2 bytes) + p2 as TBitStream7 block | 0xFF
//
// A field's meaning comes from its position in the record (0 to 4), its tag only says how long it
// is. The same bytes carry a contributed fingerprint to the service.

inline constexpr uint8_t kAfpRecordStart = 0xF0;
inline constexpr uint8_t kAfpFieldIdentifier = 0xF1; // followed by 30 bytes
inline constexpr uint8_t kAfpFieldByte = 0xF2;       // followed by 1 byte
inline constexpr uint8_t kAfpFieldBlock = 0xF9;      // followed by a 2-byte length and the block
inline constexpr uint8_t kAfpRecordEnd = 0xFF;
inline constexpr std::size_t kAfpIdentifierLength = 30;
inline constexpr std::size_t kAfpRecordHeaderSize = 3; // start byte and L
// L is 16 bits wide, so no record is longer than this.
inline constexpr std::size_t kAfpMaxRecordSize = kAfpRecordHeaderSize + 0xFFFF;
// The service starts a new cache file after this many records, so no cache file is larger than
// kAfpMaxCacheFileSize.
inline constexpr int64_t kAfpMaxRecordsPerFile = 50000;
inline constexpr int64_t kAfpMaxCacheFileSize =
    kAfpMaxRecordsPerFile * static_cast<int64_t>(kAfpMaxRecordSize);
inline constexpr int kAfpMaxFieldsRead = 11;
inline constexpr uint8_t kAfpRevisionNone = '0';
inline constexpr uint8_t kAfpRevisionFirstUsed = '5'; // older records are skipped
inline constexpr char16_t kAfpRevisionWritten = u'6';

// Errors while opening or walking the cache, and records whose start or end byte is wrong.
class EAfpCacheError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TAfpCacheFileIndexItem {
    int64_t offset = 0; // file position of the record's start byte
    int32_t len = 0;    // the record's full length, L + 3
};

struct TAfpCacheGlobIndexItem {
    int32_t fileindex = -1; // position of the file in the file list
    int32_t dsindex = -1;   // number of the record within its file, from 0
};

// Receives every usable record (revision '5' or higher) while the cache is walked.
using TAfpCacheCallback =
    std::function<void(int32_t fileindex, int32_t dsindex, int64_t dsglobindex,
                       const std::string& fguid, const RAFP& afp)>;

// Parses one record (its bytes from the start byte to the end byte) into identifier, revision and
// fingerprint. Throws EAfpCacheError when the first byte is not 0xF0 or the last not 0xFF. Every
// field is read only when it lies wholly inside the record; a record with a field that claims more
// bytes than the record holds is unusable (afp.loaded false). The identifier's bytes are
// Windows-1252 text. afp.loaded tells whether the record is usable: an identifier, a revision other
// than '0', a typ other than ' ', and values in both arrays.
void ParseAfpCacheRecord(std::span<const uint8_t> record, std::string& fguid, uint8_t& revision,
                         RAFP& afp);

// True for a plain file name of the form "afp*.afpbin" (letter case aside): no path separator, no
// "..", no control character. Only such names are cache files.
bool IsAfpCacheFileName(std::string_view name);

// Cuts the bytes of one cache file, handed over in chunks of any size, into records. A record that
// lies wholly inside a chunk is passed on where it lies; one that spans chunks is assembled first.
// The bytes of an unfinished record at the end of the file are dropped.
class TAfpCacheRecordSplitter {
public:
    TAfpCacheRecordSplitter() : fRecord(kAfpMaxRecordSize) {}

    // chunk holds the file's bytes from file position `position` on. Calls
    // sink(int64_t offset, std::span<const uint8_t> record) for every record completed. Throws
    // EAfpCacheError "afpds_start" when a record does not begin with 0xF0.
    template <typename TSink>
    void Feed(std::span<const uint8_t> chunk, int64_t position, TSink&& sink);

    // Bytes of an unfinished record held back.
    std::size_t Pending() const { return fFill; }
    void Reset() {
        fFill = 0;
        fExpected = kAfpRecordHeaderSize;
        fStart = -1;
    }

private:
    std::vector<uint8_t> fRecord;
    std::size_t fFill = 0;
    std::size_t fExpected = kAfpRecordHeaderSize;
    int64_t fStart = -1;
};

// Opens all cache files of a directory, walks every record once (handing usable ones to a
// callback) and reads single records back later by their global number: the record's position
// over all files, counting unusable records too. All files stay open until the object is freed.
// Get may be called from many threads at once; reads of the shared files are serialised.
class TAfpCacheBin {
public:
    static constexpr int32_t kBlockSize = 50000;        // row growth step of the comparison table
    static constexpr std::size_t kReadChunk = 0xA00000; // 10 MiB
    static int32_t GetAfpCacheBlockSize() { return kBlockSize; }

    TAfpCacheBin();
    ~TAfpCacheBin();
    TAfpCacheBin(const TAfpCacheBin&) = delete;
    TAfpCacheBin& operator=(const TAfpCacheBin&) = delete;

    // Opens every "afp*.afpbin" file of the directory (in name order) and walks them. A missing
    // or empty directory gives no records. Throws EAfpCacheError "Fehler beim Öffnen der AFP-Cache-
    // Datei %s : %d" when a file cannot be opened, and "AfpCache DoConvert(): Fehler beim
    // Konvertieren des AFP-Caches: %s %s" (file, reason) when a file's records are broken; records
    // handed to the callback before stay with the receiver and can be read back.
    void Init(const std::string& apfcachepath, TAfpCacheCallback AfpCacheCallback);

    // Stops the walk at the next chunk or file boundary. Final; may be called from any thread.
    void Abort() { FbAbort.store(true, std::memory_order_relaxed); }
    bool Aborted() const { return FbAbort.load(std::memory_order_relaxed); }

    // The identifier (and fingerprint) of record dsglobindex; true when the record is usable and
    // of revision '5' or higher. afp is reset first.
    bool Get(int64_t dsglobindex, std::string& fguid);
    bool Get(int64_t dsglobindex, std::string& fguid, RAFP& afp);

    // Number of records seen over all files (the next global record number).
    int64_t DsGlobIndex() const;
    int32_t FileCount() const;
    std::string FileName(int32_t fileindex) const;
    // Records registered for one file.
    int32_t FileRecordCount(int32_t fileindex) const;
    TAfpCacheFileIndexItem FileIndex(int32_t fileindex, int32_t dsindex) const;
    TAfpCacheGlobIndexItem GlobalIndex(int64_t dsglobindex) const;

    // One record for afp with revision rev and an all-zero identifier, replacing the content of
    // Stream. Throws std::length_error when an array holds more than 65535 values or the record
    // would not fit its 16-bit length.
    static void afptoafpcacheentry(char16_t rev, const RAFP& afp, std::vector<uint8_t>& Stream);

private:
    struct TAfpCacheFile;
    class TReadBuffer;

    bool WalkFile(int32_t fileindex, TReadBuffer& chunk);
    void RegisterRecord(int32_t fileindex, int64_t offset, std::span<const uint8_t> record);
    bool ReadRecord(int64_t dsglobindex, std::string& fguid, RAFP& afp);
    TAfpCacheGlobIndexItem GlobalIndexLocked(int64_t dsglobindex) const;

    std::atomic<bool> FbAbort{false};
    mutable std::mutex FCriticalsection;
    std::vector<std::unique_ptr<TAfpCacheFile>> fAfpCacheFiles;
    // First global record number of each file: the global index without a table entry per record.
    std::vector<int64_t> fFileFirstGlobal;
    int64_t fdsglobindex = 0;
    TAfpCacheCallback fAfpCacheCallback;
    // Scratch of the walk's registration and of Get, used under FCriticalsection.
    std::string fScratchGuid;
    RAFP fScratchAfp;
    std::vector<uint8_t> fReadBuffer;
};

template <typename TSink>
void TAfpCacheRecordSplitter::Feed(std::span<const uint8_t> chunk, int64_t position, TSink&& sink) {
    const std::size_t size = chunk.size();
    std::size_t x = 0;
    while (x < size) {
        if (fFill == 0) {
            if (chunk[x] != kAfpRecordStart)
                throw EAfpCacheError("afpds_start");
            fStart = position + static_cast<int64_t>(x);
            if (size - x >= kAfpRecordHeaderSize) {
                const std::size_t length =
                    kAfpRecordHeaderSize + (chunk[x + 1] | (std::size_t{chunk[x + 2]} << 8));
                if (size - x >= length) {
                    sink(fStart, chunk.subspan(x, length));
                    x += length;
                    continue;
                }
            }
        }
        // The record continues in the next chunk: collect what this one holds of it.
        fRecord[fFill++] = chunk[x++];
        if (fFill == kAfpRecordHeaderSize)
            fExpected = kAfpRecordHeaderSize + (fRecord[1] | (std::size_t{fRecord[2]} << 8));
        if (fFill >= kAfpRecordHeaderSize) {
            const std::size_t take = std::min(fExpected - fFill, size - x);
            std::memcpy(fRecord.data() + fFill, chunk.data() + x, take);
            fFill += take;
            x += take;
            if (fFill == fExpected) {
                const int64_t start = fStart;
                const std::size_t length = fFill;
                Reset();
                sink(start, std::span<const uint8_t>(fRecord.data(), length));
            }
        }
    }
}
