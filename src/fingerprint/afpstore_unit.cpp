/*
 * Keeps fingerprints, media summaries, chromaprints and failures of files in an append-only file,
 * indexed in memory by file name and by device and inode. The file is a header (magic, revision,
 * zero word) followed by records, each holding a payload length, the payload's CRC-32 and the
 * little-endian payload that EncodeRecord builds and DecodePayload checks. Open scans the file,
 * and a later record for a name supersedes earlier ones in the index; reads fetch a record by its
 * offset. Rewrite compacts the file. One mutex guards every public call, and only the holder of
 * the file's exclusive flock appends.
 */
#include "afpstore_unit.h"

#include "syspfadutil_unit.h"
#include "verocantine_glob_unit.h"

#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The first 8 bytes of every store file; RevisionOf refuses files that do not start with them.
constexpr char kMagic[8] = {'V', 'C', 'A', 'F', 'P', 'S', 'T', 'O'};
// A store larger than this is not read into memory; it is started anew.
constexpr std::uint64_t kMostFileBytes = std::uint64_t{1} << 32;
// Rewritten when this many records more than names are in the file.
constexpr std::size_t kReplacedRecordsForRewrite = 1000;

void PutU8(std::vector<std::uint8_t>& out, std::uint8_t value) {
    out.push_back(value);
}

// Low byte first, the order TReader's Unsigned assembles.
void PutU16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void PutU64(std::vector<std::uint8_t>& out, std::uint64_t value) {
    for (int shift = 0; shift < 64; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void PutBytes(std::vector<std::uint8_t>& out, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out.insert(out.end(), bytes, bytes + size);
}

// Reads little-endian values from a payload; every read checks the bytes left first.
class TReader {
public:
    // Holds only a view, so the bytes must outlive the reader.
    explicit TReader(std::span<const std::uint8_t> bytes) : fBytes(bytes) {}
    bool U8(std::uint8_t& value) {
        std::uint64_t v = 0;
        if (!Unsigned(1, v))
            return false;
        value = static_cast<std::uint8_t>(v);
        return true;
    }
    bool U16(std::uint16_t& value) {
        std::uint64_t v = 0;
        if (!Unsigned(2, v))
            return false;
        value = static_cast<std::uint16_t>(v);
        return true;
    }
    bool U32(std::uint32_t& value) {
        std::uint64_t v = 0;
        if (!Unsigned(4, v))
            return false;
        value = static_cast<std::uint32_t>(v);
        return true;
    }
    bool U64(std::uint64_t& value) { return Unsigned(8, value); }
    bool I64(std::int64_t& value) {
        std::uint64_t v = 0;
        if (!Unsigned(8, v))
            return false;
        value = static_cast<std::int64_t>(v);
        return true;
    }
    bool Bytes(std::size_t count, std::span<const std::uint8_t>& into) {
        // Compares with the bytes left instead of fAt + count, so a huge count cannot overflow the
        // sum; fAt never exceeds the size.
        if (count > fBytes.size() - fAt)
            return false;
        into = fBytes.subspan(fAt, count);
        fAt += count;
        return true;
    }
    bool AtEnd() const { return fAt == fBytes.size(); }

private:
    // Assembles count bytes, low byte first; a short payload fails in Bytes before fAt moves.
    bool Unsigned(std::size_t count, std::uint64_t& value) {
        std::span<const std::uint8_t> bytes;
        if (!Bytes(count, bytes))
            return false;
        value = 0;
        for (std::size_t i = 0; i < count; ++i)
            value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
        return true;
    }

    std::span<const std::uint8_t> fBytes;
    std::size_t fAt = 0;
};

// pwrite at an explicit offset leaves the descriptor's file position alone. EINTR is retried, and
// a zero-byte write counts as failure so that the loop cannot spin.
bool WriteAll(int descriptor, const std::vector<std::uint8_t>& bytes, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::pwrite(descriptor, bytes.data() + done, bytes.size() - done,
                                         static_cast<off_t>(offset + done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// A read of 0 bytes means the file ended before size bytes arrived, which fails the read.
bool ReadAll(int descriptor, std::uint8_t* into, std::size_t size, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got =
            ::pread(descriptor, into + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// The text as the reader takes it back: bounded, without NUL.
std::string StoredText(const std::string& text, std::size_t most) {
    // Cuts the text to most bytes and turns NUL into spaces, because ReadHeader and DecodePayload
    // refuse text above their bounds or holding a NUL.
    std::string stored = text.substr(0, most);
    std::replace(stored.begin(), stored.end(), '\0', ' ');
    return stored;
}

void PutHeader(std::vector<std::uint8_t>& out, const std::optional<RMediaSummary>& header) {
    PutU8(out, header ? 1 : 0);
    if (!header)
        return;
    // Only what the reader takes back: a record it refused would cost every record behind it.
    const std::string details = StoredText(header->details, TAFPStore::kMostDetailBytes);
    // Infinite, NaN, zero or negative seconds become 0.0, since ReadHeader refuses non-finite
    // values and a set sign bit.
    const double seconds =
        std::isfinite(header->seconds) && header->seconds > 0 ? header->seconds : 0.0;
    // Formats above HIF_WAV, which ReadHeader refuses, are written as HIF_UNKNOWN.
    PutU8(out, static_cast<std::uint8_t>(header->format <= HIF_WAV ? header->format : HIF_UNKNOWN));
    PutU64(out, std::bit_cast<std::uint64_t>(seconds));
    // Negative values become 0. An int32 that is not negative stays within the 0x7FFFFFFF that
    // ReadHeader allows.
    PutU32(out, static_cast<std::uint32_t>(std::max(header->bitrate, 0)));
    PutU32(out, static_cast<std::uint32_t>(std::max(header->sampleRate, 0)));
    PutU16(out, static_cast<std::uint16_t>(std::clamp(header->channels, 0, 0xFFFF)));
    PutU16(out, static_cast<std::uint16_t>(std::clamp(header->bitsPerSample, 0, 0xFFFF)));
    PutU8(out, header->vbr ? 1 : 0);
    PutU16(out, static_cast<std::uint16_t>(details.size()));
    PutBytes(out, details.data(), details.size());
}

// What PutHeader wrote; false for values it never writes.
bool ReadHeader(TReader& reader, std::optional<RMediaSummary>& header) {
    std::uint8_t kept = 0;
    // A flag other than 0 or 1 marks the payload as damaged.
    if (!reader.U8(kept) || kept > 1)
        return false;
    // Reset first, so a 0 flag, or a failure below, leaves no earlier summary behind.
    header.reset();
    if (kept == 0)
        return true;
    RMediaSummary read;
    std::uint8_t format = 0;
    std::uint64_t seconds = 0;
    std::uint32_t bitrate = 0;
    std::uint32_t sampleRate = 0;
    std::uint16_t channels = 0;
    std::uint16_t bits = 0;
    std::uint8_t vbr = 0;
    std::uint16_t detailLength = 0;
    std::span<const std::uint8_t> details;
    if (!reader.U8(format) || format > HIF_WAV || !reader.U64(seconds) || !reader.U32(bitrate) ||
        !reader.U32(sampleRate) || !reader.U16(channels) || !reader.U16(bits) || !reader.U8(vbr) ||
        vbr > 1 || !reader.U16(detailLength) || detailLength > TAFPStore::kMostDetailBytes ||
        !reader.Bytes(detailLength, details))
        return false;
    read.format = static_cast<RHeaderInfFormat>(format);
    read.seconds = std::bit_cast<double>(seconds);
    // The stored bits may form any double. Non-finite or negatively signed values, -0.0 among
    // them, are refused because PutHeader never writes them.
    if (!std::isfinite(read.seconds) || std::signbit(read.seconds) || bitrate > 0x7FFFFFFFu ||
        sampleRate > 0x7FFFFFFFu)
        return false;
    read.bitrate = static_cast<std::int32_t>(bitrate);
    read.sampleRate = static_cast<std::int32_t>(sampleRate);
    read.channels = channels;
    read.bitsPerSample = bits;
    read.vbr = vbr == 1;
    read.details.assign(details.begin(), details.end());
    if (read.details.find('\0') != std::string::npos)
        return false;
    header = std::move(read);
    return true;
}

void PutChromaprint(std::vector<std::uint8_t>& out, const std::optional<RChromaprint>& kept) {
    PutU8(out, kept ? 1 : 0);
    if (!kept)
        return;
    const RChromaprint& print = *kept;
    // Items beyond kChromaprintMostItems are cut off, which is the bound ReadChromaprint enforces.
    const std::size_t count = std::min(print.items.size(), kChromaprintMostItems);
    // An empty print is stored with algorithm 0, because the reader refuses count 0 with any other
    // algorithm.
    PutU8(out, count > 0 ? print.algorithm : 0);
    PutU32(out, static_cast<std::uint32_t>(count));
    for (std::size_t index = 0; index < count; ++index)
        PutU32(out, print.items[index]);
}

bool ReadChromaprint(TReader& reader, std::optional<RChromaprint>& kept) {
    std::uint8_t flag = 0;
    if (!reader.U8(flag) || flag > 1)
        return false;
    if (flag == 0) {
        kept.reset();
        return true;
    }
    std::uint8_t algorithm = 0;
    std::uint32_t count = 0;
    // count is bounded before the vector is allocated, so a damaged count cannot demand a huge
    // allocation.
    if (!reader.U8(algorithm) || !reader.U32(count) || count > kChromaprintMostItems ||
        (count == 0 && algorithm != 0))
        return false;
    std::vector<std::uint32_t> items(count);
    for (std::uint32_t& item : items)
        if (!reader.U32(item))
            return false;
    kept = RChromaprint{std::move(items), algorithm};
    return true;
}

// What EncodeRecord wrote of the change time; false for values it never writes.
bool ReadChange(TReader& reader, RFileIdentity& identity) {
    std::uint8_t kept = 0;
    if (!reader.U8(kept) || kept > 1)
        return false;
    if (kept == 0)
        return true;
    // With flag 0 the change time stays as the caller set it; DecodePayload presets
    // kChangeUnknown.
    return reader.I64(identity.changedSeconds) && reader.I64(identity.changedNanoseconds) &&
           identity.changedNanoseconds >= 0 && identity.changedNanoseconds < 1000000000;
}

// Reads errno, so it must run right after the failing call, before anything else can change errno.
std::string SystemText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

} // namespace

// Reflected CRC-32 with polynomial 0xEDB88320, starting value 0xFFFFFFFF and a final inversion.
// The 256-entry table is built once, on the first call.
std::uint32_t TAFPStore::Crc32(std::span<const std::uint8_t> bytes) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const std::uint8_t byte : bytes)
        crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Equal identities match. A stored identity whose change time is kChangeUnknown also matches when
// all its other fields equal the given ones; the given change time is copied into it before
// comparing.
bool TAFPStore::SameFile(const RFileIdentity& stored, const RFileIdentity& identity) {
    if (stored == identity)
        return true;
    if (stored.changedNanoseconds != kChangeUnknown)
        return false;
    RFileIdentity adopted = stored;
    adopted.changedSeconds = identity.changedSeconds;
    adopted.changedNanoseconds = identity.changedNanoseconds;
    return adopted == identity;
}

// Gives 0 for a file shorter than the header, with other magic, with a revision outside
// kFirstRevision..kRevision, or with a nonzero word at offset 12. The offsets follow Header:
// revision at 8, zero word at 12.
std::uint32_t TAFPStore::RevisionOf(std::span<const std::uint8_t> file) {
    if (file.size() < kHeaderSize || !std::equal(kMagic, kMagic + sizeof kMagic, file.begin()))
        return 0;
    const auto u32 = [&](std::size_t offset) {
        return static_cast<std::uint32_t>(file[offset]) |
               static_cast<std::uint32_t>(file[offset + 1]) << 8 |
               static_cast<std::uint32_t>(file[offset + 2]) << 16 |
               static_cast<std::uint32_t>(file[offset + 3]) << 24;
    };
    const std::uint32_t revision = u32(8);
    if (revision < kFirstRevision || revision > kRevision || u32(12) != 0)
        return 0;
    return revision;
}

// 8 bytes of magic, the current revision and a zero word, both little-endian.
std::vector<std::uint8_t> TAFPStore::Header() {
    std::vector<std::uint8_t> header(kMagic, kMagic + sizeof kMagic);
    PutU32(header, kRevision);
    PutU32(header, 0);
    return header;
}

// Payload order: identity, optional change time, name, kind, p1, p2, media header, chromaprint,
// failure text. DecodePayload reads the fields back in this same order.
std::vector<std::uint8_t> TAFPStore::EncodeRecord(const RAFPStoreEntry& entry) {
    std::vector<std::uint8_t> payload;
    payload.reserve(80 + entry.filename.size() + entry.afp.p1.size() + entry.afp.p2.size() +
                    (entry.chromaprint ? 4 * entry.chromaprint->items.size() : 0) +
                    entry.failure.size());
    PutU64(payload, entry.identity.device);
    PutU64(payload, entry.identity.inode);
    PutU64(payload, static_cast<std::uint64_t>(entry.identity.size));
    PutU64(payload, static_cast<std::uint64_t>(entry.identity.modifiedSeconds));
    PutU64(payload, static_cast<std::uint64_t>(entry.identity.modifiedNanoseconds));
    // Only a change time with nanoseconds in [0, 1e9) is written. Any other value, kChangeUnknown
    // among them, writes flag 0 and reads back as unknown.
    const bool changeKnown =
        entry.identity.changedNanoseconds >= 0 && entry.identity.changedNanoseconds < 1000000000;
    PutU8(payload, changeKnown ? 1 : 0);
    if (changeKnown) {
        PutU64(payload, static_cast<std::uint64_t>(entry.identity.changedSeconds));
        PutU64(payload, static_cast<std::uint64_t>(entry.identity.changedNanoseconds));
    }
    // The length is cast to 32 bits; AppendLocked has already limited the name to kMostNameBytes.
    PutU32(payload, static_cast<std::uint32_t>(entry.filename.size()));
    PutBytes(payload, entry.filename.data(), entry.filename.size());
    PutU16(payload, static_cast<std::uint16_t>(entry.afp.typ));
    PutU32(payload, static_cast<std::uint32_t>(entry.afp.p1.size()));
    PutBytes(payload, entry.afp.p1.data(), entry.afp.p1.size());
    PutU32(payload, static_cast<std::uint32_t>(entry.afp.p2.size()));
    PutBytes(payload, entry.afp.p2.data(), entry.afp.p2.size());
    PutHeader(payload, entry.header);
    PutChromaprint(payload, entry.chromaprint);
    const std::string failure = StoredText(entry.failure, kMostFailureBytes);
    PutU16(payload, static_cast<std::uint16_t>(failure.size()));
    PutBytes(payload, failure.data(), failure.size());
    std::vector<std::uint8_t> record;
    record.reserve(8 + payload.size());
    // The length and checksum cover the payload only, not these 8 bytes.
    PutU32(record, static_cast<std::uint32_t>(payload.size()));
    PutU32(record, Crc32(payload));
    record.insert(record.end(), payload.begin(), payload.end());
    return record;
}

bool TAFPStore::DecodePayload(std::span<const std::uint8_t> payload, RAFPStoreEntry& entry,
                              std::uint32_t revision) {
    if (revision < kFirstRevision || revision > kRevision)
        return false;
    TReader reader(payload);
    RAFPStoreEntry read;
    // Preset so that a record without a change time, older revisions included, reads back as
    // unknown and SameFile can adopt a new one.
    read.identity.changedNanoseconds = kChangeUnknown;
    std::uint32_t nameLength = 0;
    std::uint16_t typ = 0;
    std::uint32_t p1Length = 0;
    std::uint32_t p2Length = 0;
    std::span<const std::uint8_t> name;
    std::span<const std::uint8_t> p1;
    std::span<const std::uint8_t> p2;
    std::uint16_t failureLength = 0;
    std::span<const std::uint8_t> failure;
    // Fields are read only from the revision that has them: the media header from 2, chromaprint
    // and failure from 3, change time from 4. Any byte left after the last field fails the record
    // through AtEnd.
    if (!reader.U64(read.identity.device) || !reader.U64(read.identity.inode) ||
        !reader.I64(read.identity.size) || !reader.I64(read.identity.modifiedSeconds) ||
        !reader.I64(read.identity.modifiedNanoseconds) ||
        (revision >= 4 && !ReadChange(reader, read.identity)) || !reader.U32(nameLength) ||
        nameLength == 0 || nameLength > kMostNameBytes || !reader.Bytes(nameLength, name) ||
        !reader.U16(typ) || !reader.U32(p1Length) || !reader.Bytes(p1Length, p1) ||
        !reader.U32(p2Length) || !reader.Bytes(p2Length, p2) ||
        (revision >= 2 && !ReadHeader(reader, read.header)) ||
        (revision >= 3 &&
         (!ReadChromaprint(reader, read.chromaprint) || !reader.U16(failureLength) ||
          failureLength > kMostFailureBytes || !reader.Bytes(failureLength, failure))) ||
        !reader.AtEnd())
        return false;
    read.failure.assign(failure.begin(), failure.end());
    // Only usable fingerprints are stored, or failures without any.
    const bool usable = read.failure.empty() ? !p1.empty() && !p2.empty()
                                             : p1.empty() && p2.empty() && !read.chromaprint;
    // Kind ' ' is refused because Put and PutFailure refuse it. Size and modification nanoseconds
    // get the same bounds as the change time.
    if (!usable || read.failure.find('\0') != std::string::npos || typ == u' ' ||
        read.identity.size < 0 || read.identity.modifiedNanoseconds < 0 ||
        read.identity.modifiedNanoseconds >= 1000000000)
        return false;
    read.filename.assign(name.begin(), name.end());
    if (read.filename.find('\0') != std::string::npos)
        return false;
    read.afp.typ = static_cast<char16_t>(typ);
    read.afp.p1.assign(p1.begin(), p1.end());
    read.afp.p2.assign(p2.begin(), p2.end());
    read.afp.loaded = !read.Failed();
    // Assigned only after every check, so a refused payload leaves the caller's entry as it was.
    entry = std::move(read);
    return true;
}

// Closing the descriptor also releases its flock.
TAFPStore::~TAFPStore() {
    if (fDescriptor >= 0)
        ::close(fDescriptor);
}

bool TAFPStore::IsOpen() const {
    const std::lock_guard<std::mutex> guard(fLock);
    return fDescriptor >= 0;
}

bool TAFPStore::ReadOnly() const {
    const std::lock_guard<std::mutex> guard(fLock);
    return fReadOnly;
}

std::string TAFPStore::FileName() const {
    const std::lock_guard<std::mutex> guard(fLock);
    return fFile;
}

std::size_t TAFPStore::Count() const {
    const std::lock_guard<std::mutex> guard(fLock);
    // Counts names, not records: superseded records are not included.
    return fByName.size();
}

// The caller holds fLock. A file above kMostFileBytes gives no bytes but succeeds, so Open treats
// it as an empty file.
bool TAFPStore::ReadFile(std::vector<std::uint8_t>& bytes, std::string& error) const {
    struct stat status {};
    if (::fstat(fDescriptor, &status) != 0) {
        error = SystemText(fFile);
        return false;
    }
    bytes.clear();
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (size > kMostFileBytes)
        return true; // too large to be ours: started anew
    bytes.resize(static_cast<std::size_t>(size));
    if (!bytes.empty() && !ReadAll(fDescriptor, bytes.data(), bytes.size(), 0)) {
        error = SystemText(fFile);
        return false;
    }
    return true;
}

bool TAFPStore::Open(const std::string& directory, std::string& error) {
    const std::lock_guard<std::mutex> guard(fLock);
    error.clear();
    // Reopening closes any earlier descriptor and clears the index, so no offset can point into
    // another file.
    if (fDescriptor >= 0)
        ::close(fDescriptor);
    fDescriptor = -1;
    fByName.clear();
    fByInode.clear();
    fRecords = 0;
    fEnd = 0;
    std::error_code failure;
    // The error is ignored; a missing directory shows up as the open failure below.
    std::filesystem::create_directories(directory, failure);
    fFile = (std::filesystem::path(directory) / kFileName).string();
    // Opens for reading and writing, creating the file with mode 0600. When that fails it falls
    // back to a read-only open.
    fDescriptor = ::open(fFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    fReadOnly = false;
    if (fDescriptor < 0) {
        fDescriptor = ::open(fFile.c_str(), O_RDONLY | O_CLOEXEC);
        fReadOnly = true;
    }
    if (fDescriptor < 0) {
        error = SystemText(fFile);
        return false;
    }
    // Non-blocking exclusive flock: when another descriptor holds it, even one in this process,
    // the store stays read-only and never appends.
    if (!fReadOnly && ::flock(fDescriptor, LOCK_EX | LOCK_NB) != 0)
        fReadOnly = true;

    std::vector<std::uint8_t> bytes;
    if (!ReadFile(bytes, error)) {
        ::close(fDescriptor);
        fDescriptor = -1;
        return false;
    }
    // Scan reports every intact record with its offset and length. A later record for a name
    // replaces the earlier one in the index through IndexLocked, while fRecords counts every
    // record. good is the byte length up to the end of the last intact record.
    const std::size_t good =
        Scan(bytes, [this](std::uint64_t offset, std::uint32_t length, const RAFPStoreEntry& e) {
            IndexLocked(e.filename, e.identity, offset, length);
            ++fRecords;
        });
    // Appends go right after the last intact record, so a torn or damaged tail is overwritten.
    fEnd = good;
    // A file with no intact bytes counts as the current revision, and its rewrite gives it a fresh
    // header.
    fRevision = good > 0 ? RevisionOf(bytes) : kRevision;
    const bool damaged = good != bytes.size();
    // A read-only store keeps the index it has and never writes or rewrites.
    if (fReadOnly)
        return true;
    // A new file receives the header before any record.
    if (bytes.empty()) {
        if (!WriteAll(fDescriptor, Header(), 0)) {
            error = SystemText(fFile);
            ::close(fDescriptor);
            fDescriptor = -1;
            return false;
        }
        fEnd = kHeaderSize;
        return true;
    }
    if (damaged || fRevision != kRevision ||
        fRecords > fByName.size() + kReplacedRecordsForRewrite) {
        if (Rewrite(error))
            return true;
        // Records of this revision never go behind records of another, nor behind damage.
        fReadOnly = true;
        // Open reports failure, but the descriptor and index remain, so reads still work.
        return false;
    }
    return true;
}

// Writes the current entries into a new file beside the store and renames it over the store,
// so that a crash leaves either the old file or the complete new one.
bool TAFPStore::Rewrite(std::string& error) {
    // The process id keeps the temporary files of two processes apart.
    const std::string temporary = fFile + ".tmp-" + std::to_string(::getpid());
    const int out = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        error = SystemText(temporary);
        return false;
    }
    ::flock(out, LOCK_EX | LOCK_NB);
    std::vector<std::uint8_t> bytes = Header();
    std::map<std::string, RIndexed> moved;
    // Each current entry is read with the old revision and encoded in the current one; entries
    // that no longer read back are dropped.
    for (const auto& [name, at] : fByName) {
        const std::optional<RAFPStoreEntry> entry = ReadEntry(at);
        if (!entry)
            continue;
        const std::vector<std::uint8_t> record = EncodeRecord(*entry);
        // Offsets are those of the new file; they take effect only when the write and rename
        // succeed.
        moved[name] = {at.identity, bytes.size(), static_cast<std::uint32_t>(record.size())};
        bytes.insert(bytes.end(), record.begin(), record.end());
    }
    // fsync before the rename, so the file that takes the store's name already holds all its
    // bytes; the rename replaces the store in one step.
    const bool written = WriteAll(out, bytes, 0) && ::fsync(out) == 0 &&
                         std::rename(temporary.c_str(), fFile.c_str()) == 0;
    if (!written) {
        error = SystemText(fFile);
        ::close(out);
        ::unlink(temporary.c_str());
        return false;
    }
    // Syncing the directory makes the rename itself durable; if the directory cannot be opened,
    // this step is skipped.
    const int directory =
        ::open(std::filesystem::path(fFile).parent_path().c_str(), O_RDONLY | O_CLOEXEC);
    if (directory >= 0) {
        ::fsync(directory);
        ::close(directory);
    }
    ::close(fDescriptor);
    fDescriptor = out;
    fByName = std::move(moved);
    fByInode.clear();
    // fByInode is rebuilt from the names. When several names share a device and inode, the last
    // one in name order keeps it.
    for (const auto& [name, at] : fByName)
        fByInode[{at.identity.device, at.identity.inode}] = name;
    fRecords = fByName.size();
    fEnd = bytes.size();
    fRevision = kRevision;
    return true;
}

// The caller holds fLock.
void TAFPStore::IndexLocked(const std::string& filename, const RFileIdentity& identity,
                            std::uint64_t offset, std::uint32_t length) {
    // A name's previous inode entry is dropped only while it still points at this name. Example:
    // a.mp3, rewritten from inode 7 to inode 9, frees 7 unless b.mp3 has since taken 7.
    if (const auto old = fByName.find(filename); old != fByName.end()) {
        const auto inode = fByInode.find({old->second.identity.device, old->second.identity.inode});
        if (inode != fByInode.end() && inode->second == filename)
            fByInode.erase(inode);
    }
    fByName[filename] = {identity, offset, length};
    fByInode[{identity.device, identity.inode}] = filename;
}

std::optional<RAFPStoreEntry> TAFPStore::ReadEntry(const RIndexed& at) const {
    // A record holds at least its length and checksum words and at most kMostRecordBytes of
    // payload.
    if (at.length < 8 || at.length > kMostRecordBytes + 8)
        return std::nullopt;
    std::vector<std::uint8_t> record(at.length);
    if (!ReadAll(fDescriptor, record.data(), record.size(), at.offset))
        return std::nullopt;
    const std::span<const std::uint8_t> payload = std::span(record).subspan(8);
    // The checksum is read from bytes 4..7. The length word is not read again, because the index
    // length came from the scan or the append.
    const std::uint32_t crc =
        static_cast<std::uint32_t>(record[4]) | static_cast<std::uint32_t>(record[5]) << 8 |
        static_cast<std::uint32_t>(record[6]) << 16 | static_cast<std::uint32_t>(record[7]) << 24;
    RAFPStoreEntry entry;
    // Decoded with the file's revision: every record of one file shares it, because an older file
    // is rewritten before anything is appended.
    if (Crc32(payload) != crc || !DecodePayload(payload, entry, fRevision))
        return std::nullopt;
    return entry;
}

bool TAFPStore::AppendLocked(const RAFPStoreEntry& entry) {
    // fRevision != kRevision keeps new records out of an older-revision file, which could not
    // decode them with one revision.
    if (fDescriptor < 0 || fReadOnly || fRevision != kRevision || entry.filename.empty() ||
        entry.filename.size() > kMostNameBytes)
        return false;
    const std::vector<std::uint8_t> record = EncodeRecord(entry);
    // The 8-byte prefix is added to the payload bound, matching the check in ReadEntry.
    if (record.size() > kMostRecordBytes + 8)
        return false;
    // One call per record: a crash tears at most this record, which the next open drops.
    if (!WriteAll(fDescriptor, record, fEnd)) {
        // Cutting back to fEnd removes a partial record. A failed truncate is ignored, as the
        // comment below explains.
        if (::ftruncate(fDescriptor, static_cast<off_t>(fEnd)) != 0) {
            // what was torn is dropped by the checksum at the next open
        }
        return false;
    }
    // The record is indexed only after the whole write has succeeded.
    IndexLocked(entry.filename, entry.identity, fEnd, static_cast<std::uint32_t>(record.size()));
    fEnd += record.size();
    ++fRecords;
    return true;
}

std::shared_ptr<TAFPStore> TAFPStore::OpenShared(const std::string& directory, std::string& error) {
    error.clear();
    // An empty directory means the product's data directory from FindDataDirectory.
    const std::string in = directory.empty() ? FindDataDirectory(ProductName, true) : directory;
    if (in.empty()) {
        error = "no data directory";
        return nullptr;
    }
    static std::mutex openLock;
    // One store per canonical file path in this process. Separate opens would each try to take the
    // flock and lock each other out. weak_ptr lets the store close once its last holder releases
    // it.
    static std::map<std::string, std::weak_ptr<TAFPStore>> open;
    std::error_code pathError;
    const std::string file =
        std::filesystem::weakly_canonical(std::filesystem::path(in) / kFileName, pathError)
            .string();
    // Held through Open, so two threads opening the same file get the same store.
    const std::lock_guard<std::mutex> guard(openLock);
    if (std::shared_ptr<TAFPStore> held = open[file].lock())
        return held;
    auto store = std::make_shared<TAFPStore>();
    if (!store->Open(in, error))
        return nullptr;
    open[file] = store;
    // Removes the map entries of stores that have already closed.
    std::erase_if(open, [](const auto& entry) { return entry.second.expired(); });
    return store;
}

std::optional<RAFPStoreEntry> TAFPStore::Find(const std::string& filename,
                                              const RFileIdentity& identity) {
    const std::lock_guard<std::mutex> guard(fLock);
    if (fDescriptor < 0)
        return std::nullopt;
    // Same name and SameFile: the record is returned. When only the missing change time differed,
    // a record with the full identity is appended so later lookups match exactly. A failed append
    // is ignored, and the entry is returned anyway.
    if (const auto found = fByName.find(filename);
        found != fByName.end() && SameFile(found->second.identity, identity)) {
        std::optional<RAFPStoreEntry> entry = ReadEntry(found->second);
        if (entry && !(entry->identity == identity)) {
            entry->identity = identity; // the change time, kept from now on
            AppendLocked(*entry);
        }
        return entry;
    }
    // Its folder renamed or moved within its file system: the same file, unchanged, under another
    // name. (Renaming the file itself gives it a new change time.)
    const auto inode = fByInode.find({identity.device, identity.inode});
    // No name holds this device and inode, or only this name does, whose own record just failed
    // SameFile.
    if (inode == fByInode.end() || inode->second == filename)
        return std::nullopt;
    const auto old = fByName.find(inode->second);
    if (old == fByName.end() || !SameFile(old->second.identity, identity))
        return std::nullopt;
    std::optional<RAFPStoreEntry> entry = ReadEntry(old->second);
    if (!entry)
        return std::nullopt;
    // The entry moves to the new name and is appended under it. The old name keeps its index
    // entry, but fByInode now points here.
    entry->filename = filename;
    entry->identity = identity;
    AppendLocked(*entry);
    return entry;
}

bool TAFPStore::Put(const std::string& filename, const RFileIdentity& identity, const RAFP& afp,
                    const std::optional<RMediaSummary>& header,
                    const std::optional<RChromaprint>& chromaprint) {
    // Accepts only fingerprints that DecodePayload would accept: loaded, of a kind other than ' ',
    // with non-empty p1 and p2.
    if (!afp.loaded || afp.typ == u' ' || afp.p1.empty() || afp.p2.empty())
        return false;
    const std::lock_guard<std::mutex> guard(fLock);
    return AppendLocked({filename, identity, afp, header, chromaprint, {}});
}

bool TAFPStore::PutFailure(const std::string& filename, const RFileIdentity& identity, char16_t typ,
                           const std::string& failure, const std::optional<RMediaSummary>& header) {
    // A failure record needs a kind and a text; its fingerprint stays empty, as DecodePayload
    // requires.
    if (typ == u' ' || failure.empty())
        return false;
    RAFPStoreEntry entry{filename, identity, {}, header, {}, failure};
    entry.afp.typ = typ;
    const std::lock_guard<std::mutex> guard(fLock);
    return AppendLocked(entry);
}

// Re-appends the record of filename under the identity after, but only when the stored identity
// matches before.
bool TAFPStore::Replaced(const std::string& filename, const RFileIdentity& before,
                         const RFileIdentity& after) {
    const std::lock_guard<std::mutex> guard(fLock);
    const auto found = fByName.find(filename);
    if (fDescriptor < 0 || found == fByName.end() || !SameFile(found->second.identity, before))
        return false;
    std::optional<RAFPStoreEntry> entry = ReadEntry(found->second);
    if (!entry)
        return false;
    entry->identity = after;
    return AppendLocked(*entry);
}

bool TAFPStore::Renamed(const std::string& from, const std::string& to, const RFileIdentity& before,
                        const RFileIdentity& after) {
    // A rename keeps all but the change time; anything else may be other bytes.
    if (after.device != before.device || after.inode != before.inode || after.size != before.size ||
        after.modifiedSeconds != before.modifiedSeconds ||
        after.modifiedNanoseconds != before.modifiedNanoseconds || from == to)
        return false;
    const std::lock_guard<std::mutex> guard(fLock);
    if (fDescriptor < 0)
        return false;
    // Looked up by from first, then by the inode of before, for a record stored under some third
    // name.
    auto found = fByName.find(from);
    if (found == fByName.end() || !SameFile(found->second.identity, before)) {
        const auto inode = fByInode.find({before.device, before.inode});
        found = inode == fByInode.end() ? fByName.end() : fByName.find(inode->second);
    }
    if (found == fByName.end() || !SameFile(found->second.identity, before))
        return false;
    std::optional<RAFPStoreEntry> entry = ReadEntry(found->second);
    if (!entry)
        return false;
    // The entry is appended under to; the record under from stays in fByName.
    entry->filename = to;
    entry->identity = after;
    return AppendLocked(*entry);
}

// Looks up by name alone, without checking the file's identity.
std::optional<RAFPStoreEntry> TAFPStore::Lookup(const std::string& filename) const {
    const std::lock_guard<std::mutex> guard(fLock);
    const auto found = fByName.find(filename);
    if (fDescriptor < 0 || found == fByName.end())
        return std::nullopt;
    return ReadEntry(found->second);
}

// Finds the name through device and inode, then requires SameFile against the record stored under
// that name.
std::optional<RAFPStoreEntry> TAFPStore::Lookup(const RFileIdentity& identity) const {
    const std::lock_guard<std::mutex> guard(fLock);
    const auto inode = fByInode.find({identity.device, identity.inode});
    if (fDescriptor < 0 || inode == fByInode.end())
        return std::nullopt;
    const auto found = fByName.find(inode->second);
    if (found == fByName.end() || !SameFile(found->second.identity, identity))
        return std::nullopt;
    return ReadEntry(found->second);
}

// visit runs with fLock held, so it must not call back into this store: the mutex is not
// recursive.
void TAFPStore::ForEach(const std::function<void(const RAFPStoreEntry&)>& visit) const {
    const std::lock_guard<std::mutex> guard(fLock);
    if (fDescriptor < 0)
        return;
    for (const auto& [name, at] : fByName)
        if (const std::optional<RAFPStoreEntry> entry = ReadEntry(at))
            visit(*entry);
}
