#pragma once

#include "afpdecode_unit.h"
#include "afpsearch_unit.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <vector>

// An array of elements that never move: chunks of 2^kChunkBits elements under a directory of fixed
// size allocated up front, so readers index it while a writer (under the owner's lock) appends.
template <typename T, unsigned kChunkBits, std::size_t kMaxChunks> class TStableArray {
public:
    static constexpr std::size_t kChunkSize = std::size_t{1} << kChunkBits;
    static constexpr std::size_t kMaxSize = kChunkSize * kMaxChunks;

    TStableArray() : fChunks(std::make_unique<std::atomic<T*>[]>(kMaxChunks)) {}
    ~TStableArray() { Clear(); }
    TStableArray(const TStableArray&) = delete;
    TStableArray& operator=(const TStableArray&) = delete;

    T& operator[](std::size_t i) const {
        return fChunks[i >> kChunkBits].load(std::memory_order_acquire)[i & (kChunkSize - 1)];
    }
    // Makes elements 0 .. n-1 exist; new elements are value-initialised. Writers only.
    void Reserve(std::size_t n) {
        if (n > kMaxSize)
            throw std::length_error("TAFPComp: zu viele Zeilen");
        while (fAllocated < n) {
            fChunks[fAllocated >> kChunkBits].store(new T[kChunkSize](), std::memory_order_release);
            fAllocated += kChunkSize;
        }
    }
    void Clear() {
        for (std::size_t chunk = 0; chunk < (fAllocated >> kChunkBits); ++chunk)
            delete[] fChunks[chunk].exchange(nullptr, std::memory_order_acq_rel);
        fAllocated = 0;
    }

private:
    std::unique_ptr<std::atomic<T*>[]> fChunks;
    std::size_t fAllocated = 0;
};

// Per row: where its quick copy and its loaded full row are, and its lock count. The row's kind
// is that of its quick copy's bucket: every store that sets the kind of a full row also files the
// quick copy under it, and a row without a quick copy was never stored (kind ' ').
struct TRowMeta {
    std::atomic<uint32_t> quick{0}; // quick entry + 1; 0: no quick copy
    std::atomic<uint32_t> full{0};  // full-row slot + 1; 0: not loaded
    std::atomic<int32_t> locks{0};
};
static_assert(sizeof(TRowMeta) == 12, "a row costs 12 bytes besides its quick copy");

struct TQuickBucket;

inline constexpr uint32_t kDeadRow = std::numeric_limits<uint32_t>::max();

// Quick copies of up to `capacity` rows of one bucket, in one allocation behind this header: the
// row of each entry, the heads of the p1 copies, their tails, the p2 copies, padding for
// whole-vector loads (layout of TQuickEntries). A bucket's first chunks are small, so that the
// many rare lengths cost little.
struct TQuickChunk {
    static constexpr uint32_t kEntryBits = 7;
    static constexpr uint32_t kEntries = 1u << kEntryBits; // largest capacity
    static constexpr uint32_t kFirstCapacity = 4;

    TQuickBucket* bucket = nullptr;
    uint32_t index = 0; // in the table of all chunks
    uint32_t capacity = 0;
    std::atomic<uint32_t> used{0};
    std::atomic<TQuickChunk*> next{nullptr};
    std::atomic<uint32_t>* rows = nullptr; // kDeadRow once the entry was replaced
    uint8_t* head = nullptr;
    uint8_t* tail = nullptr;
    uint8_t* p2 = nullptr;

    static TQuickChunk* Create(TQuickBucket& bucket, uint32_t index, uint32_t capacity);
    static void Destroy(TQuickChunk* chunk);
};

// The quick copies of one kind and one pair of quick lengths. The pre-test's length rule and kind
// test decide for a whole bucket at once.
struct TQuickBucket {
    char16_t typ = u' ';
    uint32_t q1 = 0;
    uint32_t q2 = 0;
    std::atomic<TQuickChunk*> first{nullptr};
    TQuickChunk* last = nullptr; // writers only
    uint32_t chunkCount = 0;     // writers only
};

// Where one row's quick copy lies: p1 in two pieces (head and tail), p2 whole.
struct TQuickView {
    const uint8_t* head = nullptr;
    const uint8_t* tail = nullptr;
    const uint8_t* p2 = nullptr;
    std::size_t n1 = 0;
    std::size_t n2 = 0;
    char16_t typ = u' ';

    std::size_t HeadWidth() const { return TQuickEntries::HeadWidth(static_cast<uint32_t>(n1)); }
    void CopyP1(uint8_t* to) const {
        std::copy(head, head + HeadWidth(), to);
        std::copy(tail, tail + (n1 - HeadWidth()), to + HeadWidth());
    }
};

// The rows of the comparison table (TAFPComp's storage), a chunked store whose rows never move:
// per row its meta data, the quick copies filed by kind and quick lengths, and the loaded full
// rows. Readers take no lock; every ...Locked writer and Clear run under the owner's lock.
struct TAFPCompRows {
    TStableArray<TRowMeta, 16, 32768> rows; // up to 2^31 rows

    // Quick entry e lives in chunk e >> kEntryBits, place e & (kEntries - 1).
    TStableArray<TQuickChunk*, 12, 8191> chunks;
    uint32_t chunkCount = 0;
    TStableArray<TQuickBucket*, 8, 16384> buckets;
    std::atomic<uint32_t> bucketCount{0};
    std::map<std::tuple<char16_t, uint32_t, uint32_t>, TQuickBucket*> bucketIndex;
    // The quick copy being stored (p1 then p2), under the table's lock.
    std::vector<uint8_t> scratch;

    // Loaded full rows. Few in reduced-memory mode; freed slots are reused.
    TStableArray<RAFP, 12, 16384> slots;
    uint32_t slotCount = 0;
    std::vector<uint32_t> freeSlots;

    TAFPCompRows() = default;
    ~TAFPCompRows();
    TAFPCompRows(const TAFPCompRows&) = delete;
    TAFPCompRows& operator=(const TAFPCompRows&) = delete;

    void Clear();

    // The readers of the comparison's inner loops, inline.
    TQuickView Quick(uint32_t entryPlusOne) const {
        const uint32_t entry = entryPlusOne - 1;
        const TQuickChunk* chunk = chunks[entry >> TQuickChunk::kEntryBits];
        const std::size_t place = entry & (TQuickChunk::kEntries - 1);
        const TQuickBucket& bucket = *chunk->bucket;
        const std::size_t headWidth = TQuickEntries::HeadWidth(bucket.q1);
        return {chunk->head + place * headWidth,
                chunk->tail + place * (bucket.q1 - headWidth),
                chunk->p2 + place * bucket.q2,
                bucket.q1,
                bucket.q2,
                bucket.typ};
    }

    char16_t Typ(const TRowMeta& row) const {
        const uint32_t quick = row.quick.load(std::memory_order_acquire);
        return quick == 0 ? u' ' : chunks[(quick - 1) >> TQuickChunk::kEntryBits]->bucket->typ;
    }

    const RAFP* Full(const TRowMeta& row) const {
        const uint32_t slot = row.full.load(std::memory_order_acquire);
        return slot == 0 ? nullptr : &slots[slot - 1];
    }

    TQuickBucket& BucketLocked(char16_t typ, std::size_t q1, std::size_t q2);
    TQuickChunk& NewChunkLocked(TQuickBucket& bucket);
    // Files the quick copy in scratch (q1 values of p1, then q2 of p2) for row r; entry + 1.
    uint32_t AddQuickLocked(uint32_t r, char16_t typ, std::size_t q1, std::size_t q2);
    void KillQuickLocked(uint32_t entryPlusOne);
    uint32_t AllocSlotLocked(const RAFP& afp, char16_t typ);
    void FreeSlotLocked(uint32_t slotPlusOne);
    // Empties a row: no full row, no quick copy (so kind ' '), no locks.
    void ResetRowLocked(TRowMeta& row);
};
