#pragma once

#include "afpdecode_unit.h"
#include "fileidentity_unit.h"
#include "mediainfo_unit.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

// One stored fingerprint: the file it was computed from, that file's identity then, and what its
// header told (none when the fingerprint was stored before headers were kept). Or, with failure
// set, a file that gave no fingerprint: afp then holds nothing but its kind, and the file is not
// decoded again while its identity stays.
struct RAFPStoreEntry {
    std::string filename;
    RFileIdentity identity;
    RAFP afp;
    std::optional<RMediaSummary> header;
    // None when stored before the second fingerprint was kept; empty for a picture or too little
    // sound.
    std::optional<RChromaprint> chromaprint;
    std::string failure; // the decoder's error; empty for a fingerprint

    bool Failed() const { return !failure.empty(); }
};

// The fingerprints of the user's files, kept from run to run so that a file whose identity has
// not changed is not decoded again. One file in the data directory, written only by appending:
//   header  "VCAFPSTO", revision (u32 LE), 0 (u32)
//   record  payload length (u32 LE), CRC-32 of the payload (u32 LE), payload
//   payload device, inode (u64), size, seconds, nanoseconds (i64), from revision 4 on the change
//           time kept (u8 0/1) and when kept: its seconds, nanoseconds (i64); name length (u32),
//           name, kind (u16), p1 length (u32), p1, p2 length (u32), p2, then from revision 2 on:
//           header kept (u8 0/1) and when kept: format (u8), seconds (f64 bits, u64), bit rate,
//           sample rate (u32), channels, bits per sample (u16), VBR (u8), details length (u16),
//           details, then from revision 3 on: second fingerprint kept (u8 0/1) and when kept:
//           its algorithm (u8, 0 without items), item count (u32), items (u32 each); then failure
//           length (u16), failure text. A failure has empty p1 and p2 and no second fingerprint.
// A later record of a name replaces the earlier one. A store of revision 1, 2 or 3 is read (its
// entries have no change time; those of 1 and 2 no header, no second fingerprint) and rewritten in
// the current revision when this process may write. An entry without change time is taken for a
// file of the same device, inode, size and modification, and gets the file's change time then
// (kept from then on): decoding a whole library once more would cost hours, and the doubt is
// limited to what changed before that first look. Each record is written with one call as its file
// is done, so a stopped or crashed run keeps what it had; a record torn by a crash fails its length
// or checksum and is dropped with everything after it when the store opens. The file is rewritten
// (beside it, then renamed) when it holds damage or mostly replaced records.
//
// Only one process writes: another process that finds the store locked reads it and adds nothing.
// All calls may run on several threads at once.
class TAFPStore {
public:
    static constexpr const char* kFileName = "fingerprints.vcafp";
    static constexpr std::uint32_t kRevision = 4;
    static constexpr std::uint32_t kFirstRevision = 1;
    static constexpr std::size_t kHeaderSize = 16;
    // Bounds of what is read: no record and no name is larger, whatever the file says.
    static constexpr std::uint32_t kMostRecordBytes = 1u << 20;
    static constexpr std::uint32_t kMostNameBytes = 16384;
    static constexpr std::uint32_t kMostDetailBytes = 256;
    static constexpr std::uint32_t kMostFailureBytes = 1024;
    // The change time's nanoseconds of an entry stored without one; no file has them.
    static constexpr std::int64_t kChangeUnknown = -1;

    TAFPStore() = default;
    ~TAFPStore();
    TAFPStore(const TAFPStore&) = delete;
    TAFPStore& operator=(const TAFPStore&) = delete;

    // Opens (creating when missing) the store in directory. False with error set when it can be
    // neither read nor created; a damaged or foreign file is replaced, never trusted.
    bool Open(const std::string& directory, std::string& error);
    // A store opened in directory (empty: the data directory), or nullptr with error set. While
    // one is held, a second call for the same directory gives the same store: only one open
    // store of a process may write.
    static std::shared_ptr<TAFPStore> OpenShared(const std::string& directory, std::string& error);
    bool IsOpen() const;
    // Another process holds the store: lookups work, nothing is added.
    bool ReadOnly() const;
    std::string FileName() const;

    // The stored entry of filename when identity is the one stored with it, or, for a file whose
    // folder was renamed or moved since (the whole identity unchanged), the entry of its old name,
    // which is then stored under the new one as well (and returned with the new name). The entry
    // may be a remembered failure (Failed()). An entry without change time that matches otherwise
    // is stored with identity's.
    std::optional<RAFPStoreEntry> Find(const std::string& filename, const RFileIdentity& identity);
    // Stores the fingerprint and the header summary of filename, both taken from the file of
    // identity; without header the entry keeps none.
    bool Put(const std::string& filename, const RFileIdentity& identity, const RAFP& afp,
             const std::optional<RMediaSummary>& header,
             const std::optional<RChromaprint>& chromaprint = std::nullopt);
    // Remembers that the file of identity gave no fingerprint (of kind typ), and why.
    bool PutFailure(const std::string& filename, const RFileIdentity& identity, char16_t typ,
                    const std::string& failure, const std::optional<RMediaSummary>& header);
    // Our own tag write replaced the file of identity before by the one of after, keeping its
    // audio: the stored fingerprint follows. Nothing happens when the store did not hold the
    // fingerprint of before.
    bool Replaced(const std::string& filename, const RFileIdentity& before,
                  const RFileIdentity& after);
    // We moved or renamed the file of identity before from the name from to the name to, where it
    // is of identity after: the stored entry follows it to its new name. Only for a rename (the
    // same file, size and modification time; only the change time moved on) of a file whose
    // stored entry is of before, found under from or, for a file whose folder was renamed since,
    // under its old name. False when nothing followed.
    bool Renamed(const std::string& from, const std::string& to, const RFileIdentity& before,
                 const RFileIdentity& after);
    // Names stored.
    std::size_t Count() const;

    // Reading without adding anything, for whoever compares many files: the entry stored under
    // filename whatever its identity (the caller compares it with the file's), the entry whose
    // identity is identity under whatever name, and every entry in the order of their names
    // (remembered failures too). visit must not call the store.
    std::optional<RAFPStoreEntry> Lookup(const std::string& filename) const;
    std::optional<RAFPStoreEntry> Lookup(const RFileIdentity& identity) const;
    void ForEach(const std::function<void(const RAFPStoreEntry&)>& visit) const;

    // The stored form of one entry in the current revision (a whole record, length and checksum
    // included), and back from a payload of revision. The parser takes any bytes; false for
    // anything the writer of that revision would not have written.
    static std::vector<std::uint8_t> EncodeRecord(const RAFPStoreEntry& entry);
    static bool DecodePayload(std::span<const std::uint8_t> payload, RAFPStoreEntry& entry,
                              std::uint32_t revision = kRevision);
    // Whether the file now of identity is the one of stored: the same identity, or for an entry
    // stored without change time, the same but for that.
    static bool SameFile(const RFileIdentity& stored, const RFileIdentity& identity);
    // The revision of a store file's header; 0 for bytes that are no store of a known revision.
    static std::uint32_t RevisionOf(std::span<const std::uint8_t> file);
    // Walks the records of a whole store file: calls found for each good record with its offset
    // and its entry, and returns the bytes up to the end of the last good record (0 for a file
    // that is not a store of a known revision).
    template <typename Found>
    static std::size_t Scan(std::span<const std::uint8_t> file, Found found);
    static std::uint32_t Crc32(std::span<const std::uint8_t> bytes);
    static std::vector<std::uint8_t> Header();

private:
    struct RIndexed {
        RFileIdentity identity;
        std::uint64_t offset = 0; // of the record's length field
        std::uint32_t length = 0; // of the whole record
    };

    bool ReadFile(std::vector<std::uint8_t>& bytes, std::string& error) const;
    bool Rewrite(std::string& error);
    std::optional<RAFPStoreEntry> ReadEntry(const RIndexed& at) const;
    bool AppendLocked(const RAFPStoreEntry& entry);
    void IndexLocked(const std::string& filename, const RFileIdentity& identity,
                     std::uint64_t offset, std::uint32_t length);

    mutable std::mutex fLock;
    std::string fFile;
    int fDescriptor = -1;
    bool fReadOnly = false;
    std::uint64_t fEnd = 0;              // where the next record goes
    std::size_t fRecords = 0;            // in the file, replaced ones too
    std::uint32_t fRevision = kRevision; // of the file's records
    std::map<std::string, RIndexed> fByName;
    // (device, inode) -> name: finds a renamed file.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> fByInode;
};

template <typename Found>
std::size_t TAFPStore::Scan(std::span<const std::uint8_t> file, Found found) {
    const std::uint32_t revision = RevisionOf(file);
    if (revision == 0)
        return 0;
    std::size_t at = kHeaderSize;
    const auto u32 = [&](std::size_t offset) {
        return static_cast<std::uint32_t>(file[offset]) |
               static_cast<std::uint32_t>(file[offset + 1]) << 8 |
               static_cast<std::uint32_t>(file[offset + 2]) << 16 |
               static_cast<std::uint32_t>(file[offset + 3]) << 24;
    };
    while (file.size() - at >= 8) {
        const std::uint32_t length = u32(at);
        const std::uint32_t crc = u32(at + 4);
        if (length > kMostRecordBytes || length > file.size() - at - 8)
            break;
        const std::span<const std::uint8_t> payload = file.subspan(at + 8, length);
        RAFPStoreEntry entry;
        if (Crc32(payload) != crc || !DecodePayload(payload, entry, revision))
            break;
        found(static_cast<std::uint64_t>(at), static_cast<std::uint32_t>(length + 8), entry);
        at += 8 + length;
    }
    return at;
}
