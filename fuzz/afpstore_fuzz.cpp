// The fingerprint store's file as it is read at the start of a run: any bytes, of the current or
// an earlier revision. Every record taken from them must read again to the same entry once written
// in the current form, and a record of the current revision must be written back to its bytes.
#include "afpstore_unit.h"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> file(data, size);
    const bool current = TAFPStore::RevisionOf(file) == TAFPStore::kRevision;
    const std::size_t good = TAFPStore::Scan(file, [&](std::uint64_t offset, std::uint32_t length,
                                                       const RAFPStoreEntry& entry) {
        const std::vector<std::uint8_t> record = TAFPStore::EncodeRecord(entry);
        if (offset + length > size ||
            (current &&
             (record.size() != length || !std::equal(record.begin(), record.end(), data + offset))))
            __builtin_trap();
        RAFPStoreEntry back;
        if (!TAFPStore::DecodePayload(std::span(record).subspan(8), back) ||
            back.filename != entry.filename || !(back.identity == entry.identity) ||
            back.afp.p1 != entry.afp.p1 || back.afp.p2 != entry.afp.p2 ||
            back.afp.typ != entry.afp.typ || back.header != entry.header ||
            back.chromaprint != entry.chromaprint || back.failure != entry.failure ||
            back.afp.loaded != entry.afp.loaded)
            __builtin_trap();
    });
    if (good > size)
        __builtin_trap();
    return 0;
}
