/*
 * Allocates and frees the storage behind TAFPCompRows: quick-copy chunks, buckets and full-row
 * slots. Create lays out a chunk in one allocation as header, per-entry row numbers, p1 heads, p1
 * tails, p2 copies and zeroed read padding. AddQuickLocked writes an entry's bytes and row number
 * before publishing the new used count with release, so a reader that sees the count also sees the
 * data. Entries and slots are handed out as index plus one, which keeps 0 free to mean none in
 * TRowMeta. The ...Locked methods expect the owner's lock to be held.
 */
#include "afpcomp_rows_unit.h"

#include <cstring>
#include <new>

TQuickChunk* TQuickChunk::Create(TQuickBucket& bucket, uint32_t index, uint32_t capacity) {
    const uint32_t headWidth = TQuickEntries::HeadWidth(bucket.q1);
    const std::size_t rowsSize = sizeof(std::atomic<uint32_t>) * capacity;
    // Example: with capacity 4, q1 20 and q2 8, heads and tails together take 4 × 20 bytes and p2
    // takes 4 × 8, so dataSize is 112 bytes before padding.
    const std::size_t dataSize = std::size_t{capacity} * (bucket.q1 + bucket.q2);
    const std::size_t size = sizeof(TQuickChunk) + rowsSize + dataSize + kQuickReadPadding;
    // The row numbers start right after the header, so the header's size must keep them aligned.
    static_assert(sizeof(TQuickChunk) % alignof(std::atomic<uint32_t>) == 0);
    auto* memory = static_cast<uint8_t*>(::operator new(size));
    auto* chunk = new (memory) TQuickChunk;
    chunk->bucket = &bucket;
    chunk->index = index;
    chunk->capacity = capacity;
    uint8_t* place = memory + sizeof(TQuickChunk);
    chunk->rows = reinterpret_cast<std::atomic<uint32_t>*>(place);
    for (uint32_t k = 0; k < capacity; ++k)
        new (chunk->rows + k) std::atomic<uint32_t>(kDeadRow);
    place += rowsSize;
    // The zeroing covers the padding too, so whole-vector loads past the last entry read zeros.
    std::memset(place, 0, dataSize + kQuickReadPadding);
    chunk->head = place;
    chunk->tail = chunk->head + std::size_t{capacity} * headWidth;
    chunk->p2 = chunk->tail + std::size_t{capacity} * (bucket.q1 - headWidth);
    return chunk;
}

void TQuickChunk::Destroy(TQuickChunk* chunk) {
    // The row atomics and byte areas need no destructor; they are released together with the
    // single allocation.
    chunk->~TQuickChunk();
    ::operator delete(static_cast<void*>(chunk));
}

TAFPCompRows::~TAFPCompRows() {
    Clear();
}

void TAFPCompRows::Clear() {
    // Chunks are freed through the chunk table, where each chunk appears once, rather than through
    // the bucket lists.
    for (uint32_t c = 0; c < chunkCount; ++c)
        TQuickChunk::Destroy(chunks[c]);
    chunks.Clear();
    chunkCount = 0;
    for (uint32_t b = 0; b < bucketCount.load(); ++b)
        delete buckets[b];
    buckets.Clear();
    bucketCount.store(0);
    bucketIndex.clear();
    slots.Clear();
    slotCount = 0;
    freeSlots.clear();
    freeSlots.shrink_to_fit();
    rows.Clear();
}

TQuickBucket& TAFPCompRows::BucketLocked(char16_t typ, std::size_t q1, std::size_t q2) {
    // Lengths above UINT32_MAX / 128 are refused, so they fit the bucket's uint32_t fields.
    if (q1 > std::numeric_limits<uint32_t>::max() / TQuickChunk::kEntries ||
        q2 > std::numeric_limits<uint32_t>::max() / TQuickChunk::kEntries)
        throw std::length_error("TAFPComp: Fingerprint zu lang");
    const auto key = std::make_tuple(typ, static_cast<uint32_t>(q1), static_cast<uint32_t>(q2));
    if (auto found = bucketIndex.find(key); found != bucketIndex.end())
        return *found->second;
    const uint32_t index = bucketCount.load(std::memory_order_relaxed);
    // The table slot exists before the pointer is stored, and the count is raised with release
    // only afterwards, so a reader bounded by bucketCount sees a complete bucket.
    buckets.Reserve(index + 1);
    auto* bucket = new TQuickBucket;
    bucket->typ = typ;
    bucket->q1 = static_cast<uint32_t>(q1);
    bucket->q2 = static_cast<uint32_t>(q2);
    buckets[index] = bucket;
    bucketCount.store(index + 1, std::memory_order_release);
    bucketIndex.emplace(key, bucket);
    return *bucket;
}

TQuickChunk& TAFPCompRows::NewChunkLocked(TQuickBucket& bucket) {
    // The limit keeps every entry number (chunk × 128 + place + 1) below UINT32_MAX; the largest
    // allowed chunk, 33554429, gives 4294967040 at most.
    if (chunkCount >= std::numeric_limits<uint32_t>::max() / TQuickChunk::kEntries - 1)
        throw std::length_error("TAFPComp: zu viele Zeilen");
    chunks.Reserve(std::size_t{chunkCount} + 1);
    // A bucket's chunk capacities grow 4, 8, 16, 32, 64, and are 128 from the sixth chunk on;
    // capping the shift at 8 keeps it from overflowing.
    const uint32_t capacity = std::min(
        TQuickChunk::kEntries, TQuickChunk::kFirstCapacity << std::min(bucket.chunkCount, 8u));
    TQuickChunk* chunk = TQuickChunk::Create(bucket, chunkCount, capacity);
    chunks[chunkCount] = chunk;
    ++chunkCount;
    // The chunk is linked in with release only after it is fully set up, so a reader walking first
    // and next finds it complete.
    if (bucket.last == nullptr)
        bucket.first.store(chunk, std::memory_order_release);
    else
        bucket.last->next.store(chunk, std::memory_order_release);
    bucket.last = chunk;
    ++bucket.chunkCount;
    return *chunk;
}

uint32_t TAFPCompRows::AddQuickLocked(uint32_t r, char16_t typ, std::size_t q1, std::size_t q2) {
    TQuickBucket& bucket = BucketLocked(typ, q1, q2);
    TQuickChunk* chunk = bucket.last;
    // Only the last chunk is filled; places in earlier chunks whose entries are dead are never
    // reused.
    if (chunk == nullptr || chunk->used.load(std::memory_order_relaxed) == chunk->capacity)
        chunk = &NewChunkLocked(bucket);
    const std::size_t place = chunk->used.load(std::memory_order_relaxed);
    const std::size_t headWidth = TQuickEntries::HeadWidth(bucket.q1);
    const std::size_t tailWidth = q1 - headWidth;
    const uint8_t* quick = scratch.data();
    std::copy(quick, quick + headWidth, chunk->head + place * headWidth);
    std::copy(quick + headWidth, quick + q1, chunk->tail + place * tailWidth);
    std::copy(quick + q1, quick + q1 + q2, chunk->p2 + place * q2);
    chunk->rows[place].store(r, std::memory_order_relaxed);
    chunk->used.store(static_cast<uint32_t>(place) + 1, std::memory_order_release);
    // Example: place 5 in chunk 3 returns 3 × 128 + 5 + 1 = 390, and Quick(390) maps 389 back to
    // chunk 3, place 5.
    return chunk->index * TQuickChunk::kEntries + static_cast<uint32_t>(place) + 1;
}

void TAFPCompRows::KillQuickLocked(uint32_t entryPlusOne) {
    const uint32_t entry = entryPlusOne - 1;
    // The entry's bytes stay in place; only its row is marked dead, so readers skip it.
    chunks[entry >> TQuickChunk::kEntryBits]->rows[entry & (TQuickChunk::kEntries - 1)].store(
        kDeadRow, std::memory_order_relaxed);
}

uint32_t TAFPCompRows::AllocSlotLocked(const RAFP& afp, char16_t typ) {
    uint32_t slot;
    // Freed slots are reused, last freed first, before the slot table grows.
    if (!freeSlots.empty()) {
        slot = freeSlots.back();
        freeSlots.pop_back();
    } else {
        slots.Reserve(std::size_t{slotCount} + 1);
        slot = slotCount++;
    }
    RAFP& full = slots[slot];
    full.p1 = afp.p1;
    full.p2 = afp.p2;
    full.typ = typ;
    full.loaded = true;
    full.internalRefCount = 0;
    // Returning slot + 1 keeps 0 in TRowMeta::full meaning not loaded.
    return slot + 1;
}

void TAFPCompRows::FreeSlotLocked(uint32_t slotPlusOne) {
    RAFP& full = slots[slotPlusOne - 1];
    // Assigning empty arrays releases the values, while the slot itself stays allocated for reuse.
    full.p1 = RAFPValArray();
    full.p2 = RAFPValArray();
    full.loaded = false;
    freeSlots.push_back(slotPlusOne - 1);
}

void TAFPCompRows::ResetRowLocked(TRowMeta& row) {
    // The field is set to 0 before the slot or entry is freed, and exchange hands each one to
    // exactly one caller, so nothing is freed twice.
    if (const uint32_t slot = row.full.exchange(0, std::memory_order_acq_rel); slot != 0)
        FreeSlotLocked(slot);
    if (const uint32_t quick = row.quick.exchange(0, std::memory_order_acq_rel); quick != 0)
        KillQuickLocked(quick);
    row.locks.store(0, std::memory_order_relaxed);
}
