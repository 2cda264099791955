// The cache file walk's record splitting and record parsing over arbitrary file bytes, fed in
// chunks of varying size as the 10 MiB reads deliver them.
#include "afpcachebin_unit.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

struct TRecord {
    int64_t offset;
    std::vector<std::uint8_t> bytes;
    bool operator==(const TRecord&) const = default;
};

// Any EAfpCacheError counts as a normal rejection; a record that parses as loaded must carry an
// fguid, non-empty p1 and p2 and a typ other than a space, and every value must fit in seven bits,
// or the run traps.
void CheckParse(std::span<const std::uint8_t> record) {
    std::string fguid;
    std::uint8_t revision = 0;
    RAFP afp;
    try {
        ParseAfpCacheRecord(record, fguid, revision, afp);
    } catch (const EAfpCacheError&) {
        return;
    }
    if (afp.loaded && (fguid.empty() || afp.p1.empty() || afp.p2.empty() || afp.typ == u' '))
        __builtin_trap();
    for (const std::vector<std::uint8_t>* values : {&afp.p1, &afp.p2})
        for (std::uint8_t value : *values)
            if (value > 0x7F)
                __builtin_trap();
}

// Splits the bytes into records with chunks of the given sizes (cycled); stops at a bad start.
std::vector<TRecord> Split(std::span<const std::uint8_t> file,
                           const std::vector<std::size_t>& sizes, bool& broken) {
    std::vector<TRecord> records;
    TAfpCacheRecordSplitter splitter;
    broken = false;
    std::size_t position = 0;
    std::size_t next = 0;
    try {
        while (position < file.size()) {
            // Chunk sizes cycle through the list and are clipped to what is left: sizes {6, 1, 36}
            // with 10 bytes left give chunks of 6, 1 and then 3.
            const std::size_t size = std::min(file.size() - position, sizes[next++ % sizes.size()]);
            // The chunk's file position goes along, so record offsets come out relative to the
            // whole file.
            splitter.Feed(file.subspan(position, size), static_cast<int64_t>(position),
                          [&](int64_t offset, std::span<const std::uint8_t> record) {
                              records.push_back({offset, {record.begin(), record.end()}});
                          });
            position += size;
        }
    } catch (const EAfpCacheError&) {
        // Records split before the throw stay in the result, so a broken walk can still be
        // compared.
        broken = true;
    }
    return records;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    CheckParse(input);
    // The first byte chooses the chunk sizes; the rest is the file.
    if (size < 1)
        return 0;
    // For example, a first byte of 5 gives chunk sizes {6, 1, 36}.
    const std::vector<std::size_t> sizes = {std::size_t{data[0]} % 13 + 1, 1,
                                            std::size_t{data[0]} * 7 + 1};
    const std::span<const std::uint8_t> file = input.subspan(1);
    bool brokenWhole = false;
    bool brokenChunked = false;
    // One chunk larger than the file gives the reference split in a single Feed call.
    const std::vector<TRecord> whole = Split(file, {file.size() + 1}, brokenWhole);
    const std::vector<TRecord> chunked = Split(file, sizes, brokenChunked);
    if (whole != chunked || brokenWhole != brokenChunked)
        __builtin_trap();
    int64_t expected = 0;
    for (const TRecord& record : whole) {
        // Records must follow each other from offset 0 with no gap, each being 3 bytes plus the
        // little-endian length in bytes 1 and 2: 0x04, 0x01 means 3 + 260 = 263 bytes.
        if (record.offset != expected || record.bytes.size() < 3 ||
            record.bytes.size() != 3 + (record.bytes[1] | (std::size_t{record.bytes[2]} << 8)))
            __builtin_trap();
        expected += static_cast<int64_t>(record.bytes.size());
        CheckParse(record.bytes);
    }
    return 0;
}
