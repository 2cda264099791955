/*
 * Keeps one table row per fingerprint record and compares and searches those rows. Each row holds
 * a quick copy made of group means of the full values, and may also hold the full values. Rows
 * arrive through CacheCallback or MemoryCallback while loadfromafpcache or loadfromafpmemory runs.
 * Searches only consider rows below datacountloaded(), which MarkLoaded publishes after the load.
 * FCriticalsectionArr guards changes to the table and the row count, and fSourceLock guards the
 * source pointers. A search pre-tests the quick copies bucket by bucket, then fully tests the
 * surviving rows in row order; the tempo search repeats this with time-stretched copies of the own
 * row.
 */
#include "afpcomp_unit.h"

#include "afpcachebin_unit.h"
#include "afpcomp_rows_unit.h"
#include "afpmemory_unit.h"
#include "afpsearch_unit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <span>
#include <stdexcept>
#include <vector>

namespace {

// Two value arrays of one fingerprint, held as views; they point into a full row, a quick copy or
// a thread-local buffer and must not outlive it.
struct TRowView {
    std::span<const uint8_t> p1;
    std::span<const uint8_t> p2;
};

// Kind 'A' takes the audio minimum, 'I' the image minimum, and any other kind kMinShareOtherKinds;
// afpcomp and the searches compare the mean share of p1 and p2 against it.
int32_t RequiredShare(char16_t typ, int32_t minproz_audio, int32_t minproz_image) {
    if (typ == u'A')
        return minproz_audio;
    if (typ == u'I')
        return minproz_image;
    return TAFPComp::kMinShareOtherKinds;
}

// The tolerance per value, or -1 for kinds whose values never match.
int Tolerance(char16_t typ) {
    // A negative tolerance makes ComparePair's countAt return 0, and SearchRows returns before any
    // pre-test, so such rows never match.
    if (typ == u'A')
        return TAFPComp::kToleranceAudio;
    if (typ == u'I')
        return TAFPComp::kToleranceImage;
    return -1;
}

// For n full values, this is the number of whole blocks after the first value, less one, and never
// negative. With B = kQuickBlockSize, n = 5B + 1 gives 5 blocks and 4 quick values, and any n up
// to 2B gives 0.
std::size_t QuickLength(std::size_t n) {
    if (n < 1)
        return 0;
    const std::size_t blocks = (n - 1) / TAFPComp::kQuickBlockSize;
    return blocks >= 1 ? blocks - 1 : 0;
}

// Quick value g is the mean of the 21 values 22g .. 22g+20 (values past the array's end count as
// 0); value 22g+21 is skipped. A group is stored only when the walk over walkLength positions (the
// longer of the two arrays) reaches position 22g+21.
void BuildQuickArray(std::span<const uint8_t> values, std::size_t walkLength, uint8_t* quick,
                     std::size_t quickLength) {
    constexpr std::size_t kGroup = TAFPComp::kQuickBlockSize + 1;
    constexpr std::size_t kStride = kGroup + 1;
    for (std::size_t g = 0; g < quickLength; ++g) {
        const std::size_t start = kStride * g;
        // The test uses walkLength rather than this array's size, so p1 and p2 of one fingerprint
        // stop at the same group; because starts only grow, every later group is zeroed too.
        if (start + kGroup >= walkLength) {
            std::fill(quick + g, quick + quickLength, uint8_t{0});
            return;
        }
        // Values past the array's end are left out of the sum while the divisor stays kGroup, so a
        // group cut short gets a lower mean; the sum of at most kGroup bytes fits uint32.
        const std::size_t end = std::min(start + kGroup, values.size());
        uint32_t sum = 0;
        for (std::size_t m = start; m < end; ++m)
            sum += values[m];
        // nearbyint uses the current rounding mode, by default round-half-to-even; a mean of bytes
        // stays within 0..255, so the cast cannot wrap.
        quick[g] = static_cast<uint8_t>(
            std::nearbyint(static_cast<double>(sum) / static_cast<double>(kGroup)));
    }
}

// Empty arrays pass. Otherwise the array passes when its largest value minus its smallest reaches
// kMinValueRange, so an array whose values are all 40 fails for any positive kMinValueRange.
bool SpansValueRange(std::span<const uint8_t> values) {
    if (values.empty())
        return true;
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return *high - *low >= TAFPComp::kMinValueRange;
}

// Shares and signed offsets are worked out in 64 bits; this clamps them into int32 for the
// callers' out-parameters.
int32_t SaturatedInt32(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// The quick copy of a full fingerprint into the table's scratch, filed for row r; entry + 1.
uint32_t AddQuickOfLocked(TAFPCompRows& table, uint32_t r, char16_t typ, const RAFPValArray& p1,
                          const RAFPValArray& p2) {
    // The caller must hold FCriticalsectionArr, since this writes the table's shared scratch;
    // afpstore is the caller. Both quick arrays walk the longer full length, as in BuildQuickCopy.
    const std::size_t q1 = QuickLength(p1.size());
    const std::size_t q2 = QuickLength(p2.size());
    const std::size_t walk = std::max(p1.size(), p2.size());
    // Scratch holds quick p1 followed by quick p2. AddQuickLocked receives only the row, the kind
    // and the two lengths, so it takes the values from scratch.
    table.scratch.resize(q1 + q2);
    BuildQuickArray(p1, walk, table.scratch.data(), q1);
    BuildQuickArray(p2, walk, table.scratch.data() + q1, q2);
    return table.AddQuickLocked(r, typ, q1, q2);
}

// The counting of afpcomp on two rows: the best share of each array over the offsets tried and
// where it was reached. False when the rows are not compared at all (an empty array, or lengths
// beyond the ratio).
struct TPairComparison {
    int32_t share = 0; // mean of the two best shares
    // Offset into the longer p1 where p1's share first reached its best; bestOffset2 is the same
    // for p2, chosen separately.
    std::size_t bestOffset1 = 0;
    std::size_t bestOffset2 = 0;
    std::size_t longerLength = 0; // of the longer p1
    // True when the first row's p1 is at least as long as the second's, so equal lengths count the
    // first row as the longer one.
    bool firstIsLonger = true;

    // p1 and p2 choose their best offsets separately, so a pair whose arrays match at far-apart
    // positions fails here. Without sliding both offsets are 0, giving a distance of 0.
    bool OffsetsAgree() const {
        const std::size_t distance =
            bestOffset1 > bestOffset2 ? bestOffset1 - bestOffset2 : bestOffset2 - bestOffset1;
        return distance < static_cast<std::size_t>(TAFPComp::kMaxOffsetDistance);
    }
};

// Compares two rows by p1 length, shorter against longer, at offset 0 or at every sliding offset.
// It fills out with the best shares and offsets and returns false when the pair is not compared.
bool ComparePair(const TRowView& a, const TRowView& b, bool durchschieben, int tolerance,
                 TPairComparison& out) {
    const bool firstIsLonger = a.p1.size() >= b.p1.size();
    const TRowView& longer = firstIsLonger ? a : b;
    const TRowView& shorter = firstIsLonger ? b : a;
    // This check has to come before the size() - 1 below, which would wrap on an empty array.
    if (a.p1.empty() || a.p2.empty() || b.p1.empty() || b.p2.empty())
        return false;
    const double ratio =
        durchschieben ? TAFPComp::kMinLengthRatioSliding : TAFPComp::kMinLengthRatio;
    // Only p1 lengths are checked. With a ratio of 0.5, lengths 101 and 41 are rejected because
    // 100 * 0.5 = 50 > 40, while 101 and 51 pass because 50 > 50 is false.
    if (static_cast<double>(longer.p1.size() - 1) * ratio >
        static_cast<double>(shorter.p1.size() - 1))
        return false;

    // The shorter row's p1 length is the divisor for the p2 share as well.
    const std::size_t divisor = shorter.p1.size();
    // Without durchschieben only offset 0 is tried. With it, the shorter row slides over every
    // offset where it fits wholly in the longer p1, so lengths 120 and 100 give offsets 0..20.
    const std::size_t lastOffset = durchschieben ? longer.p1.size() - shorter.p1.size() : 0;
    int64_t bestShare1 = 0;
    int64_t bestShare2 = 0;
    std::size_t bestOffset1 = 0;
    std::size_t bestOffset2 = 0;
    const auto countAt = [&](std::span<const uint8_t> s, std::span<const uint8_t> l,
                             std::size_t offset) -> std::size_t {
        // Also counts nothing when the shorter array would run past the longer one at this offset;
        // this can happen for p2, whose lengths are not tied to p1's.
        if (tolerance < 0 || s.size() + offset > l.size())
            return 0;
        return CountWithinTolerance(s.data(), l.data() + offset, s.size(),
                                    static_cast<uint8_t>(tolerance));
    };
    for (std::size_t offset = 0; offset <= lastOffset; ++offset) {
        // The share is an integer percent, truncated: 43 matching values out of 50 give 86. The
        // strict > keeps the earliest offset when shares tie.
        const int64_t share1 =
            static_cast<int64_t>(countAt(shorter.p1, longer.p1, offset) * 100 / divisor);
        if (share1 > bestShare1) {
            bestShare1 = share1;
            bestOffset1 = offset;
        }
        const int64_t share2 =
            static_cast<int64_t>(countAt(shorter.p2, longer.p2, offset) * 100 / divisor);
        if (share2 > bestShare2) {
            bestShare2 = share2;
            bestOffset2 = offset;
        }
    }
    // The mean is truncated, so best shares of 81 and 80 give 80.
    out.share = SaturatedInt32((bestShare1 + bestShare2) / 2);
    out.bestOffset1 = bestOffset1;
    out.bestOffset2 = bestOffset2;
    out.longerLength = longer.p1.size();
    out.firstIsLonger = firstIsLonger;
    return true;
}

// The values resampled onto a time line `factor` times longer. A value stands for the middle of
// its window, and the time counts from the start of the decoded audio, whose first windows the
// fingerprint dropped.
RAFPValArray StretchValues(const RAFPValArray& values, double factor) {
    // An empty array, or a factor that is zero, negative or NaN, gives an empty result.
    if (values.empty() || !(factor > 0))
        return {};
    const double anchor = TAFPDecoder::kDroppedWindows + 0.5;
    const double last = static_cast<double>(values.size() - 1);
    // end is where the last source value lands once its time (last + anchor) is scaled by factor;
    // its floor + 1 is the new length.
    const double end = (last + anchor) * factor - anchor;
    // Strong shrinking can push end below 0, and one value is kept then.
    const std::size_t length = end < 0 ? 1 : static_cast<std::size_t>(std::floor(end)) + 1;
    RAFPValArray stretched(length);
    for (std::size_t j = 0; j < length; ++j) {
        // Each output position j is mapped back to source time and clamped into the array.
        // Positions before the first value or past the last repeat the end values; for example,
        // with factor 2, j reads source position (j + anchor) / 2 - anchor.
        const double at =
            std::clamp((static_cast<double>(j) + anchor) / factor - anchor, 0.0, last);
        const auto low = static_cast<std::size_t>(at);
        // Clamping high makes the last position read values[last] twice, with weight 0.
        const std::size_t high = std::min(low + 1, values.size() - 1);
        const double weight = at - static_cast<double>(low);
        // Linear interpolation between two bytes stays within them, so the rounded result fits
        // uint8.
        stretched[j] = static_cast<uint8_t>(std::nearbyint(
            values[low] + (static_cast<double>(values[high]) - values[low]) * weight));
    }
    return stretched;
}

// The fixed texts of afpcomp's two info strings; each string is built with the share in front of
// the text and the position after it.
const char* const kTextSmaller = "Übereinstimmung durch die kleinere Datei bei Position";
const char* const kTextLarger = "Übereinstimmung in der größeren Datei bei Position";

} // namespace

// afploadsetup(0) starts the row count at 0 on a freshly made, empty table.
TAFPComp::TAFPComp() : fTable(std::make_unique<TAFPCompRows>()) {
    afploadsetup(0);
}

TAFPComp::~TAFPComp() {
    afploadsetup(0);
    // The cache is moved out under fSourceLock so that AfpCache() returns null from then on and
    // CacheCallback drops any further rows; Abort is then called on it after the lock is released.
    std::shared_ptr<TAfpCacheBin> cache;
    {
        std::lock_guard lock(fSourceLock);
        cache = std::move(FAfpCache);
        FAfpmemory.reset();
    }
    if (cache)
        cache->Abort();
}

void TAFPComp::Abort() {
    // Besides setting the flag, the cache in use is aborted; loadfromafpcache also aborts a newly
    // made cache when this flag is set.
    FbAbort.store(true, std::memory_order_relaxed);
    std::shared_ptr<TAfpCacheBin> cache = AfpCache();
    if (cache)
        cache->Abort();
}

// Hands back a shared copy, so the caller keeps the cache alive even if the destructor or a reload
// replaces it.
std::shared_ptr<TAfpCacheBin> TAFPComp::AfpCache() const {
    std::lock_guard lock(fSourceLock);
    return FAfpCache;
}

// Replaces all rows with the records of the cache at dbPath and always returns true. Until
// MarkLoaded runs at the end, searches see no rows.
bool TAFPComp::loadfromafpcache(const std::string& dbPath, TAfpCacheLoadMode mode) {
    FFullMemoryMode.store(mode == TAfpCacheLoadMode::FullRows, std::memory_order_relaxed);
    // The rows of an earlier load belong to the cache being replaced.
    afploadsetup(0);
    // Searches only take rows below datacountloaded(), so rows stored during Init stay unsearched
    // until MarkLoaded.
    Fafpcompdata_loaded.store(0, std::memory_order_release);
    auto cache = std::make_shared<TAfpCacheBin>();
    {
        std::lock_guard lock(fSourceLock);
        // Published before Init, because CacheCallback drops rows while AfpCache() is null.
        FAfpCache = cache;
    }
    if (Aborted())
        cache->Abort();
    cache->Init(dbPath, [this](int32_t fileindex, int32_t dsindex, int64_t dsglobindex,
                               const std::string& fguid, const RAFP& afp) {
        CacheCallback(fileindex, dsindex, dsglobindex, fguid, afp);
    });
    // After Init the row count is set to the cache's global record count, clamped to int32, so
    // trailing unusable records still get (empty) rows; afpsetcount ignores a count of 0.
    const int64_t records = cache->DsGlobIndex();
    afpsetcount(
        static_cast<int32_t>(std::min<int64_t>(records, std::numeric_limits<int32_t>::max())));
    MarkLoaded();
    return true;
}

void TAFPComp::CacheCallback(int32_t /*fileindex*/, int32_t /*dsindex*/, int64_t dsglobindex,
                             const std::string& /*fguid*/, const RAFP& afp) {
    if (Aborted() || !AfpCache())
        return;
    // Row numbers must fit int32 and lie below its maximum; other records are dropped.
    if (dsglobindex < 0 || dsglobindex >= std::numeric_limits<int32_t>::max())
        return;
    const int32_t blockSize = TAfpCacheBin::GetAfpCacheBlockSize();
    // The first usable record sizes the table to one cache block. With a block of 1000 and a first
    // record numbered 2500, setup gives 1000 rows and the loop grows them twice, to 3000.
    if (datacount() == 0)
        afploadsetup(blockSize);
    // Unusable records take global numbers too, so one block may not reach the row.
    while (dsglobindex > datacount() - 1)
        afpgrow(blockSize);
    // Records with fewer than kFewestCacheValues values in either array leave their row empty, so
    // afpcheck reports false for it.
    if (afp.p1.size() >= kFewestCacheValues && afp.p2.size() >= kFewestCacheValues)
        afpstore(static_cast<int32_t>(dsglobindex), afp, FullMemoryMode());
}

void TAFPComp::AttachMemorySource(std::unique_ptr<iAFPCompMemorySource> source,
                                  bool fullmemorymode) {
    // Attaching a new source drops the old one once its last shared copy goes, since getsourceafp
    // and getReference hold copies only for one call.
    FFullMemoryMode.store(fullmemorymode, std::memory_order_relaxed);
    std::lock_guard lock(fSourceLock);
    FAfpmemory = std::move(source);
}

std::vector<TResult> TAFPComp::Results() const {
    std::lock_guard lock(fSourceLock);
    // Without a memory source the list is empty.
    return FAfpmemory ? FAfpmemory->Results() : std::vector<TResult>();
}

std::vector<TResult> TAFPComp::TakeResults() {
    std::lock_guard lock(fSourceLock);
    return FAfpmemory ? FAfpmemory->TakeResults() : std::vector<TResult>();
}

// Stores row index - 1, so source indexes count from 1. The source check runs under fSourceLock,
// which is released before storing, so afpstore takes only FCriticalsectionArr.
void TAFPComp::MemoryCallback(int32_t count, int32_t index, const std::string& /*filename*/,
                              const RAFP& afp) {
    {
        std::lock_guard lock(fSourceLock);
        if (Aborted() || !FAfpmemory)
            return;
    }
    if (datacount() == 0)
        afploadsetup(count);
    afpstore(index - 1, afp, FullMemoryMode());
}

void TAFPComp::MarkLoaded() {
    // The release store pairs with acquire reads of the loaded count, so a search that sees the
    // count also sees the rows stored before it.
    Fafpcompdata_loaded.store(datacount(), std::memory_order_release);
}

// Empties the table. For rc < 1 it returns false and leaves the row count at 0, which is how the
// constructor, the destructor and loadfromafpcache clear rows.
bool TAFPComp::afploadsetup(int32_t rc) {
    std::lock_guard lock(FCriticalsectionArr);
    Fafpcompdata_rc.store(0, std::memory_order_release);
    fTable->Clear();
    if (rc < 1)
        return false;
    fTable->rows.Reserve(static_cast<std::size_t>(rc));
    Fafpcompdata_rc.store(rc, std::memory_order_release);
    return true;
}

// The caller must hold FCriticalsectionArr.
void TAFPComp::ResizeLocked(int32_t n) {
    TAFPCompRows& table = *fTable;
    const int32_t count = Fafpcompdata_rc.load(std::memory_order_relaxed);
    if (n < count) {
        // On shrinking, the count is lowered before rows n..count-1 are reset, so those rows are
        // no longer counted while they are reset.
        Fafpcompdata_rc.store(n, std::memory_order_release);
        for (int32_t r = n; r < count; ++r)
            table.ResetRowLocked(table.rows[static_cast<std::size_t>(r)]);
    } else {
        // On growing, rows are reserved before the larger count is published with release order.
        table.rows.Reserve(static_cast<std::size_t>(n));
        Fafpcompdata_rc.store(n, std::memory_order_release);
    }
}

// Returns the last row index: 10 rows grown by 5 return 14. n <= 0 only reports the index, which
// is -1 for an empty table.
int32_t TAFPComp::afpgrow(int32_t n) {
    std::lock_guard lock(FCriticalsectionArr);
    const int32_t count = Fafpcompdata_rc.load(std::memory_order_relaxed);
    if (n > 0) {
        // Rejects growth that would overflow int32 before anything changes.
        if (n > std::numeric_limits<int32_t>::max() - count)
            throw std::length_error("TAFPComp: zu viele Zeilen");
        ResizeLocked(count + n);
    }
    return Fafpcompdata_rc.load(std::memory_order_relaxed) - 1;
}

void TAFPComp::afpsetcount(int32_t n) {
    std::lock_guard lock(FCriticalsectionArr);
    // For n > 0 the count becomes exactly n, which can also shrink the table.
    if (n > 0)
        ResizeLocked(n);
}

// Files afp under row r, or under a new last row when r is negative, and returns the row index
// used. A quick copy is always kept; keep decides whether full values stay too.
int32_t TAFPComp::afpstore(int32_t r, const RAFP& afp, bool keep) {
    std::lock_guard lock(FCriticalsectionArr);
    TAFPCompRows& table = *fTable;
    int32_t count = Fafpcompdata_rc.load(std::memory_order_relaxed);
    if (r < 0) {
        if (count == std::numeric_limits<int32_t>::max())
            throw std::length_error("TAFPComp: zu viele Zeilen");
        ResizeLocked(count + 1);
        r = count++;
    }
    // A row beyond the count is not stored and r is returned unchanged.
    if (r >= count)
        return r;
    TRowMeta& row = table.rows[static_cast<std::size_t>(r)];
    const auto row32 = static_cast<uint32_t>(r);

    // When a full row already exists, afp is not stored. Only a missing quick copy is built from
    // the existing full row, and keep false frees that full row.
    if (const uint32_t slot = row.full.load(std::memory_order_relaxed); slot != 0) {
        if (row.quick.load(std::memory_order_relaxed) == 0) {
            const RAFP& full = table.slots[slot - 1];
            row.quick.store(AddQuickOfLocked(table, row32, full.typ, full.p1, full.p2),
                            std::memory_order_release);
        }
        if (!keep) {
            row.full.store(0, std::memory_order_release);
            table.FreeSlotLocked(slot);
        }
        return r;
    }

    // The full row takes afp, its kind included.
    if (const uint32_t quick = row.quick.load(std::memory_order_relaxed); quick == 0) {
        row.quick.store(AddQuickOfLocked(table, row32, afp.typ, afp.p1, afp.p2),
                        std::memory_order_release);
    } else if (const TQuickView old = table.Quick(quick); old.typ != afp.typ) {
        // The kind changes: file the quick copy under the new kind.
        table.scratch.resize(old.n1 + old.n2);
        // The old quick values go through scratch, because AddQuickLocked takes its values from
        // there. The old entry is killed only after the new one is filed, so the row always points
        // to a quick copy.
        old.CopyP1(table.scratch.data());
        std::copy(old.p2, old.p2 + old.n2, table.scratch.data() + old.n1);
        row.quick.store(table.AddQuickLocked(row32, afp.typ, old.n1, old.n2),
                        std::memory_order_release);
        table.KillQuickLocked(quick);
    }
    // keep false leaves the row with only its quick copy.
    if (keep)
        row.full.store(table.AllocSlotLocked(afp, afp.typ), std::memory_order_release);
    return r;
}

bool TAFPComp::getafp(int32_t r, RAFP& afp) const {
    // Kind and lock count are filled even when there is no full row, but the result is true only
    // when the full values were copied.
    afp = RAFP();
    if (r < 0 || r >= datacount())
        return false;
    const TRowMeta& row = fTable->rows[static_cast<std::size_t>(r)];
    afp.typ = fTable->Typ(row);
    if (const RAFP* full = fTable->Full(row)) {
        afp.p1 = full->p1;
        afp.p2 = full->p2;
        afp.loaded = true;
    }
    afp.internalRefCount = row.locks.load(std::memory_order_relaxed);
    return afp.loaded;
}

// Rebuilds the quick copy as an RAFP; returns false for rows without a quick copy, such as records
// dropped for having too few values.
bool TAFPComp::getquickafp(int32_t r, RAFP& afp) const {
    afp = RAFP();
    if (r < 0 || r >= datacount())
        return false;
    const TRowMeta& row = fTable->rows[static_cast<std::size_t>(r)];
    const uint32_t quick = row.quick.load(std::memory_order_acquire);
    if (quick == 0)
        return false;
    const TQuickView view = fTable->Quick(quick);
    afp.p1.resize(view.n1);
    // p1 of a quick copy is copied in through CopyP1, while p2 is read as one contiguous run.
    view.CopyP1(afp.p1.data());
    afp.p2.assign(view.p2, view.p2 + view.n2);
    afp.typ = view.typ;
    afp.loaded = true;
    return true;
}

// Snapshots both sources under fSourceLock and reads outside it, so a slow read does not block the
// callbacks; the memory source wins when both are set.
bool TAFPComp::getsourceafp(int32_t index, std::string& filename, RAFP& afp) {
    filename.clear();
    afp = RAFP();
    std::shared_ptr<iAFPCompMemorySource> memory;
    std::shared_ptr<TAfpCacheBin> cache;
    {
        std::lock_guard lock(fSourceLock);
        memory = FAfpmemory;
        cache = FAfpCache;
    }
    if (memory)
        return memory->Get(index, filename, afp);
    if (cache)
        return cache->Get(index, filename, afp);
    return false;
}

// Same source order as getsourceafp, but it fetches the reference text of the record.
bool TAFPComp::getReference(int32_t index, std::string& ref) {
    ref.clear();
    std::shared_ptr<iAFPCompMemorySource> memory;
    std::shared_ptr<TAfpCacheBin> cache;
    {
        std::lock_guard lock(fSourceLock);
        memory = FAfpmemory;
        cache = FAfpCache;
    }
    if (memory)
        return memory->Get(index, ref);
    if (cache)
        return cache->Get(index, ref);
    return false;
}

// Counts a user of the row; indexes out of range are ignored.
void TAFPComp::afpLockRow(int32_t index) {
    std::lock_guard lock(FCriticalsectionArr);
    if (index < 0 || index >= Fafpcompdata_rc.load(std::memory_order_relaxed))
        return;
    fTable->rows[static_cast<std::size_t>(index)].locks.fetch_add(1, std::memory_order_relaxed);
}

void TAFPComp::afpUnlockRow(int32_t index) {
    std::lock_guard lock(FCriticalsectionArr);
    if (index < 0 || index >= Fafpcompdata_rc.load(std::memory_order_relaxed))
        return;
    TRowMeta& row = fTable->rows[static_cast<std::size_t>(index)];
    // When the count falls below 1 and rows are not kept in full memory, the full row is freed and
    // the quick copy stays. A full row loaded on demand during a search thus lasts only while that
    // row is locked.
    if (row.locks.fetch_sub(1, std::memory_order_relaxed) - 1 < 1 && !FullMemoryMode()) {
        if (const uint32_t slot = row.full.exchange(0, std::memory_order_acq_rel); slot != 0)
            fTable->FreeSlotLocked(slot);
    }
}

// Reads the lock count without FCriticalsectionArr, so the value can already be stale.
int32_t TAFPComp::afpLocked(int32_t index) const {
    if (index < 0 || index >= datacount())
        return 0;
    return fTable->rows[static_cast<std::size_t>(index)].locks.load(std::memory_order_relaxed);
}

bool TAFPComp::afpcheck(int32_t r) const {
    if (r < 0 || r >= datacount())
        return false;
    // A row counts as present when it has a quick copy, whether or not its full values are loaded.
    return fTable->rows[static_cast<std::size_t>(r)].quick.load(std::memory_order_acquire) != 0;
}

bool TAFPComp::afpvalidate(int32_t r) const {
    if (r < 0 || r >= datacount())
        return false;
    // Only loaded full values are checked; a row whose full values are absent is not checked at
    // all.
    const RAFP* full = fTable->Full(fTable->rows[static_cast<std::size_t>(r)]);
    if (full == nullptr)
        return true; // empty arrays pass
    return SpansValueRange(full->p1) && SpansValueRange(full->p2);
}

// The source index is taken to equal the row index; the values are stored with keep true.
bool TAFPComp::LoadFullRowFromSource(int32_t r) {
    std::string filename;
    RAFP afp;
    if (!getsourceafp(r, filename, afp))
        return false;
    afpstore(r, afp, true);
    return true;
}

// No range check is made, so callers pass a valid row. In full memory mode a missing full row is
// not fetched from the source.
const RAFP* TAFPComp::FullRow(int32_t r) {
    const TRowMeta& row = fTable->rows[static_cast<std::size_t>(r)];
    const RAFP* full = fTable->Full(row);
    if (full == nullptr && !FullMemoryMode() && LoadFullRowFromSource(r))
        full = fTable->Full(row);
    return full;
}

// Compares two rows of the same kind, on quick copies when vortest is set and on full values
// otherwise. It reports share, offset and info texts and returns true when the share reaches the
// minimum for the kind, the offsets agree and both rows validate.
bool TAFPComp::afpcomp(int32_t afpcompdataindex1, int32_t afpcompdataindex2, bool vortest,
                       bool durchschieben, int32_t minproz_audio, int32_t minproz_image,
                       std::string& vglinfo1, std::string& vglinfo2, int32_t& vglresofs,
                       int32_t& vglresproz) {
    const int32_t i1 = afpcompdataindex1;
    const int32_t i2 = afpcompdataindex2;
    vglresofs = 0;
    vglresproz = 0;
    vglinfo1.clear();
    vglinfo2.clear();
    const int32_t count = datacount();
    if (i1 < 0 || i1 >= count || i2 < 0 || i2 >= count)
        return false;
    TAFPCompRows& table = *fTable;
    const TRowMeta& row1 = table.rows[static_cast<std::size_t>(i1)];
    const TRowMeta& row2 = table.rows[static_cast<std::size_t>(i2)];
    const char16_t typ = table.Typ(row1);
    // Rows of different kinds are never compared.
    if (table.Typ(row2) != typ)
        return false;
    const int32_t required = RequiredShare(typ, minproz_audio, minproz_image);
    const int tolerance = Tolerance(typ);

    // The quick p1 lies in two pieces; the comparison reads it from a copy in one.
    thread_local RAFPValArray quickP1First;
    thread_local RAFPValArray quickP1Second;
    TRowView a;
    TRowView b;
    if (vortest) {
        const uint32_t quick1 = row1.quick.load(std::memory_order_acquire);
        const uint32_t quick2 = row2.quick.load(std::memory_order_acquire);
        if (quick1 == 0 || quick2 == 0)
            return false;
        const TQuickView view1 = table.Quick(quick1);
        const TQuickView view2 = table.Quick(quick2);
        quickP1First.resize(view1.n1);
        view1.CopyP1(quickP1First.data());
        quickP1Second.resize(view2.n1);
        view2.CopyP1(quickP1Second.data());
        a = {quickP1First, {view1.p2, view1.n2}};
        b = {quickP1Second, {view2.p2, view2.n2}};
    } else {
        // FullRow may load a row from the source; it does so without a row lock.
        const RAFP* full1 = FullRow(i1);
        const RAFP* full2 = FullRow(i2);
        if (full1 == nullptr || full2 == nullptr)
            return false;
        a = {full1->p1, full1->p2};
        b = {full2->p1, full2->p2};
    }

    TPairComparison compared;
    if (!ComparePair(a, b, durchschieben, tolerance, compared))
        return false;
    const bool firstIsLonger = compared.firstIsLonger;
    const std::size_t bestOffset1 = compared.bestOffset1;
    const std::size_t longerLength = compared.longerLength;
    vglresproz = compared.share;

    // Position is bestOffset1 as a rounded percent of the longer p1: offset 30 in a p1 of 200
    // values gives 15.
    const auto position = static_cast<long long>(std::nearbyint(
        static_cast<double>(bestOffset1) * 100.0 / static_cast<double>(longerLength)));
    const std::string head = std::to_string(vglresproz) + "% ";
    const std::string tail = " " + std::to_string(position) + "%";
    const std::string smaller = head + kTextSmaller + tail;
    const std::string larger = head + kTextLarger + tail;
    // vglresofs is positive when the first row is the longer one and negative otherwise.
    if (firstIsLonger) {
        vglinfo1 = smaller;
        vglinfo2 = larger;
        vglresofs = SaturatedInt32(static_cast<int64_t>(bestOffset1));
    } else {
        vglinfo1 = larger;
        vglinfo2 = smaller;
        vglresofs = SaturatedInt32(-static_cast<int64_t>(bestOffset1));
    }
    // Share, offset and texts are filled even when this returns false.
    return vglresproz >= required && compared.OffsetsAgree() && afpvalidate(i1) && afpvalidate(i2);
}

// Fills ownQuick with a copy of the row's quick copy and points own at its full values, loading
// them when needed. It returns false when either is missing.
bool TAFPComp::OwnRow(int32_t ownrow, const RAFP*& own, RAFP& ownQuick) {
    own = nullptr;
    if (ownrow < 0 || ownrow >= datacount())
        return false;
    const TRowMeta& meta = fTable->rows[static_cast<std::size_t>(ownrow)];
    const uint32_t quick = meta.quick.load(std::memory_order_acquire);
    if (quick == 0)
        return false;
    const TQuickView view = fTable->Quick(quick);
    ownQuick = RAFP();
    ownQuick.p1.resize(view.n1);
    view.CopyP1(ownQuick.p1.data());
    ownQuick.p2.assign(view.p2, view.p2 + view.n2);
    ownQuick.typ = view.typ;
    ownQuick.loaded = true;
    own = FullRow(ownrow);
    return own != nullptr;
}

// Keeps the first row with the highest share, since candidates come in row order and ties are not
// taken. The search stops only when that row's reference is found and its share exceeds stopShare.
TAFPSearchResult TAFPComp::SearchBest(const RAFP& own, const RAFP& ownQuick, int32_t ownrow,
                                      int32_t minproz_audio, int32_t minproz_image,
                                      int32_t stopShare) {
    TAFPSearchResult result;
    SearchRows(own, ownQuick, ownrow, minproz_audio, minproz_image, result,
               [&](int32_t candidate, int32_t share) {
                   if (share <= result.match)
                       return false;
                   result.match = share;
                   result.bestRow = candidate;
                   if (getReference(candidate, result.ref) && share > stopShare) {
                       result.stopped = true;
                       return true;
                   }
                   return false;
               });
    return result;
}

TAFPSearchResult TAFPComp::afpsearch(int32_t ownrow, int32_t minproz_audio, int32_t minproz_image,
                                     int32_t stopShare) {
    const RAFP* own = nullptr;
    RAFP ownQuick;
    if (!OwnRow(ownrow, own, ownQuick))
        return {};
    return SearchBest(*own, ownQuick, ownrow, minproz_audio, minproz_image, stopShare);
}

std::vector<TAFPSearchMatch> TAFPComp::afpsearchall(int32_t ownrow, int32_t minproz_audio,
                                                    int32_t minproz_image,
                                                    TAFPSearchResult* counts) {
    std::vector<TAFPSearchMatch> matches;
    TAFPSearchResult result;
    const RAFP* own = nullptr;
    RAFP ownQuick;
    if (OwnRow(ownrow, own, ownQuick))
        SearchRows(*own, ownQuick, ownrow, minproz_audio, minproz_image, result,
                   [&](int32_t candidate, int32_t share) {
                       matches.push_back({candidate, share});
                       return false;
                   });
    if (counts != nullptr)
        *counts = std::move(result);
    return matches;
}

// Runs the quick pre-test of the own quick arrays against every bucket of the given kind. It
// appends to candidates each passing row below candidateEnd other than ownrow; rows can repeat.
void TAFPComp::PretestRows(char16_t typ, int32_t required, int tolerance,
                           std::span<const uint8_t> ownP1, std::span<const uint8_t> ownP2,
                           int32_t ownrow, int32_t candidateEnd, TAFPSearchResult& result,
                           std::vector<int32_t>& candidates) {
    TAFPCompRows& table = *fTable;
    // The kernels read whole vectors past the last value.
    thread_local std::vector<uint8_t> paddedP1;
    thread_local std::vector<uint8_t> paddedP2;
    // Zero padding of kQuickReadPadding bytes lies past the own values; thread_local keeps the
    // buffers between calls.
    paddedP1.assign(ownP1.size() + kQuickReadPadding, 0);
    paddedP2.assign(ownP2.size() + kQuickReadPadding, 0);
    std::copy(ownP1.begin(), ownP1.end(), paddedP1.begin());
    std::copy(ownP2.begin(), ownP2.end(), paddedP2.begin());
    const std::size_t n1 = ownP1.size();
    const std::size_t n2 = ownP2.size();

    std::vector<uint32_t> passed;
    const uint32_t buckets = table.bucketCount.load(std::memory_order_acquire);
    for (uint32_t b = 0; b < buckets; ++b) {
        const TQuickBucket& bucket = *table.buckets[b];
        // Buckets of another kind, or with an empty quick array, cannot pass.
        if (bucket.typ != typ || bucket.q1 == 0 || bucket.q2 == 0)
            continue;
        // The own row is the first compared row, so it counts as the longer one on equal lengths.
        const bool ownIsLonger = n1 >= bucket.q1;
        const std::size_t longer1 = ownIsLonger ? n1 : bucket.q1;
        const std::size_t shorter1 = ownIsLonger ? bucket.q1 : n1;
        const std::size_t longer2 = ownIsLonger ? n2 : bucket.q2;
        const std::size_t shorter2 = ownIsLonger ? bucket.q2 : n2;
        // The same p1 length test as ComparePair without sliding, applied to the bucket's quick
        // lengths.
        if (static_cast<double>(longer1 - 1) * kMinLengthRatio > static_cast<double>(shorter1 - 1))
            continue;
        TQuickPretest test;
        test.ownP1 = paddedP1.data();
        test.ownP2 = paddedP2.data();
        test.n1 = static_cast<uint32_t>(shorter1);
        // When the shorter p1's row has the longer p2, n2 is 0, matching countAt in ComparePair,
        // which counts nothing there.
        test.n2 = shorter2 > longer2 ? 0 : static_cast<uint32_t>(shorter2);
        test.divisor = static_cast<uint32_t>(shorter1);
        // The pre-test sums the two shares, so it needs twice the required mean.
        test.neededShareSum = 2 * static_cast<int64_t>(required);
        test.tolerance = static_cast<uint8_t>(tolerance);
        for (const TQuickChunk* chunk = bucket.first.load(std::memory_order_acquire);
             chunk != nullptr; chunk = chunk->next.load(std::memory_order_acquire)) {
            const TQuickEntries entries{chunk->head, chunk->tail,
                                        chunk->p2,   bucket.q1,
                                        bucket.q2,   chunk->used.load(std::memory_order_acquire)};
            passed.clear();
            PretestEntries(test, entries, passed);
            // Every entry of the chunk is counted as compared, passed or not.
            result.quickCompared += entries.count;
            for (uint32_t place : passed) {
                const uint32_t row = chunk->rows[place].load(std::memory_order_relaxed);
                // With ownrow -1, as from afpsearchtempofor, the cast gives the largest uint32,
                // which no row below candidateEnd equals, so no row is left out.
                if (row < static_cast<uint32_t>(candidateEnd) &&
                    row != static_cast<uint32_t>(ownrow))
                    candidates.push_back(static_cast<int32_t>(row));
            }
        }
    }
}

// Tests one candidate against the own full values without sliding, with the same checks as
// afpcomp; share is set whenever the pair was compared.
bool TAFPComp::FullTest(const RAFP& own, int32_t candidate, int32_t required, int tolerance,
                        int32_t& share) {
    share = 0;
    if (fTable->Typ(fTable->rows[static_cast<std::size_t>(candidate)]) != own.typ)
        return false;
    const RAFP* full = FullRow(candidate);
    if (full == nullptr)
        return false;
    TPairComparison compared;
    if (!ComparePair({own.p1, own.p2}, {full->p1, full->p2}, false, tolerance, compared))
        return false;
    share = compared.share;
    return share >= required && compared.OffsetsAgree() && SpansValueRange(own.p1) &&
           SpansValueRange(own.p2) && afpvalidate(candidate);
}

void TAFPComp::SearchRows(const RAFP& own, const RAFP& ownQuick, int32_t ownrow,
                          int32_t minproz_audio, int32_t minproz_image, TAFPSearchResult& result,
                          const std::function<bool(int32_t row, int32_t share)>& matched) {
    // Only rows loaded before MarkLoaded are candidates, and none are while a load is running.
    const int32_t candidateEnd = std::min(datacountloaded(), datacount());
    if (candidateEnd <= 0)
        return;
    const char16_t typ = ownQuick.typ;
    const int32_t required = RequiredShare(typ, minproz_audio, minproz_image);
    const int tolerance = Tolerance(typ);
    // Without these every pre-test fails (kinds other than 'A' and 'I' count no matches and
    // require 100). The candidate's afpvalidate is left to the full test, which makes it on the
    // same values; a candidate whose full row is not loaded passes it in the pre-test anyway.
    if (tolerance < 0 || ownQuick.p1.empty() || ownQuick.p2.empty() || own.typ != typ ||
        !SpansValueRange(own.p1) || !SpansValueRange(own.p2))
        return;

    std::vector<int32_t> candidates;
    PretestRows(typ, required, tolerance, ownQuick.p1, ownQuick.p2, ownrow, candidateEnd, result,
                candidates);
    // Sorted and made unique, so each row is fully tested once, in ascending order.
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    result.pretestPassed = static_cast<int64_t>(candidates.size());

    // The full tests in row order, so that the first row with the best share wins and a share
    // above the stop share ends the search where the plain loop ends it.
    for (int32_t candidate : candidates) {
        // The lock keeps a full row that FullTest loads until the test ends. The unlock in both
        // paths frees it again outside full memory mode.
        afpLockRow(candidate);
        int32_t share = 0;
        ++result.fullTests;
        bool stop = false;
        try {
            stop =
                FullTest(own, candidate, required, tolerance, share) && matched(candidate, share);
        } catch (...) {
            afpUnlockRow(candidate);
            throw;
        }
        afpUnlockRow(candidate);
        if (stop)
            break;
    }
}

// Stretches both arrays by factor; kind and loaded flag are carried over.
RAFP TAFPComp::StretchTempo(const RAFP& afp, double factor) {
    RAFP stretched;
    stretched.p1 = StretchValues(afp.p1, factor);
    stretched.p2 = StretchValues(afp.p2, factor);
    stretched.typ = afp.typ;
    stretched.loaded = afp.loaded;
    return stretched;
}

// Tries the normal search first; the tempo search runs only when that found no row.
TAFPSearchResult TAFPComp::SearchTempo(const RAFP& own, const RAFP& ownQuick, int32_t ownrow,
                                       int32_t minproz_audio, int32_t minproz_image,
                                       int32_t stopShare) {
    TAFPSearchResult result =
        SearchBest(own, ownQuick, ownrow, minproz_audio, minproz_image, stopShare);
    if (result.bestRow < 0)
        TempoSearch(own, ownrow, std::max(1, minproz_audio - kTempoShareAllowance), stopShare,
                    result);
    return result;
}

TAFPSearchResult TAFPComp::afpsearchtempo(int32_t ownrow, int32_t minproz_audio,
                                          int32_t minproz_image, int32_t stopShare) {
    const RAFP* own = nullptr;
    RAFP ownQuick;
    if (!OwnRow(ownrow, own, ownQuick))
        return {};
    return SearchTempo(*own, ownQuick, ownrow, minproz_audio, minproz_image, stopShare);
}

// For values outside the table: the quick copy is built here and ownrow -1 excludes no row.
TAFPSearchResult TAFPComp::afpsearchtempofor(const RAFP& afp, int32_t minproz_audio,
                                             int32_t minproz_image, int32_t stopShare) {
    RAFP quick;
    BuildQuickCopy(afp, quick);
    return SearchTempo(afp, quick, -1, minproz_audio, minproz_image, stopShare);
}

// For audio only. It pre-tests coarse tempo factors on stretched quick copies, then fully tests
// each passing row at the fine factors around the coarse factors it passed with. The best share,
// row and factor go into result.
void TAFPComp::TempoSearch(const RAFP& ownFull, int32_t ownrow, int32_t minproz_audio,
                           int32_t stopShare, TAFPSearchResult& result) {
    const int32_t candidateEnd = std::min(datacountloaded(), datacount());
    if (candidateEnd <= 0)
        return;
    const RAFP* own = &ownFull;
    if (own->typ != u'A' || own->p1.empty() || own->p2.empty() || !SpansValueRange(own->p1) ||
        !SpansValueRange(own->p2))
        return;
    const int tolerance = kToleranceAudio;

    // Fine factor k is 1 + k * step. The step shrinks with the length, since the drift at the end
    // of the fingerprint is what separates neighbouring factors.
    const double step = kTempoFineDrift / static_cast<double>(own->p1.size());
    // The 1e-9 keeps an exact quotient from landing just below its integer. With a step of 0.001
    // and a slowest factor of 0.9, 100 gives lowest -100.
    const auto lowest = static_cast<int32_t>(-std::floor((1.0 - kTempoSlowest) / step + 1e-9));
    const auto highest = static_cast<int32_t>(std::floor((kTempoFastest - 1.0) / step + 1e-9));
    const auto factor = [step](int32_t k) { return 1.0 + k * step; };
    // Coarse factor c stands for the fine factors c * every - every / 2 .. c * every + every / 2
    // - 1.
    constexpr int32_t every = kTempoCoarseEvery;
    // Worked with every = 8: k from -4 to 3 gives coarse 0, and k = 4 gives coarse 1.
    const auto coarseOf = [](int32_t k) {
        return static_cast<int32_t>(std::floor((k + every / 2) / static_cast<double>(every)));
    };

    // The pre-test with each coarse factor; a row may pass with several.
    std::vector<std::pair<int32_t, int32_t>> passed; // row, coarse factor
    std::vector<int32_t> rows;
    // Coarse 0 stretches by factor 1, so the pre-test also runs at normal tempo.
    for (int32_t c = coarseOf(lowest); c <= coarseOf(highest); ++c) {
        RAFP quick;
        BuildQuickCopy(StretchTempo(*own, factor(c * every)), quick);
        if (quick.p1.empty() || quick.p2.empty())
            continue;
        rows.clear();
        PretestRows(u'A', minproz_audio, tolerance, quick.p1, quick.p2, ownrow, candidateEnd,
                    result, rows);
        ++result.tempoPretests;
        for (int32_t row : rows)
            passed.emplace_back(row, c);
    }
    // Sorted by row, then by coarse factor, so the rows are grouped and each pair is kept once.
    std::sort(passed.begin(), passed.end());
    passed.erase(std::unique(passed.begin(), passed.end()), passed.end());

    // The full tests in row order as in the normal search; per row the factors near those that
    // passed, the ones nearest to the normal tempo first, so that they win a tie. Factor 1 was
    // the normal search's own.
    std::map<int32_t, RAFP> stretched;
    std::vector<int32_t> factors;
    for (std::size_t first = 0; first < passed.size();) {
        const int32_t candidate = passed[first].first;
        factors.clear();
        // The fine factors of different coarse factors do not overlap, so each factor is listed
        // once per row.
        std::size_t next = first;
        for (; next < passed.size() && passed[next].first == candidate; ++next)
            for (int32_t k = passed[next].second * every - every / 2;
                 k < passed[next].second * every + every / 2; ++k)
                if (k != 0 && k >= lowest && k <= highest)
                    factors.push_back(k);
        first = next;
        ++result.pretestPassed;
        // Sorted by distance from normal tempo, with the slower one first on equal distance: -3,
        // 3, -4, 4. The strict > below lets the earliest factor win a tie.
        std::sort(factors.begin(), factors.end(), [](int32_t a, int32_t b) {
            return std::abs(a) != std::abs(b) ? std::abs(a) < std::abs(b) : a < b;
        });

        // Locked as in SearchRows, so that a full row loaded here lasts through all of this row's
        // factors.
        afpLockRow(candidate);
        int32_t bestShare = 0;
        int32_t bestFactor = 0;
        try {
            const RAFP* full = FullRow(candidate);
            if (full != nullptr && afpvalidate(candidate)) {
                const TRowView row{full->p1, full->p2};
                for (int32_t k : factors) {
                    auto [place, made] = stretched.try_emplace(k);
                    if (made)
                        place->second = StretchTempo(*own, factor(k));
                    TPairComparison compared;
                    ++result.fullTests;
                    // The stretched own values are the first row of the comparison, without
                    // sliding.
                    if (ComparePair({place->second.p1, place->second.p2}, row, false, tolerance,
                                    compared) &&
                        compared.share >= minproz_audio && compared.OffsetsAgree() &&
                        compared.share > bestShare) {
                        bestShare = compared.share;
                        bestFactor = k;
                    }
                }
            }
        } catch (...) {
            afpUnlockRow(candidate);
            throw;
        }
        afpUnlockRow(candidate);
        // A row must beat the best share so far, which may come from an earlier row.
        if (bestShare <= result.match)
            continue;
        result.match = bestShare;
        result.bestRow = candidate;
        result.tempoFactor = factor(bestFactor);
        // As in SearchBest, the search stops only when the reference is found and the share
        // exceeds stopShare.
        if (getReference(candidate, result.ref) && bestShare > stopShare) {
            result.stopped = true;
            break;
        }
    }
}

// Builds the same quick arrays that afpstore files, but into an RAFP; both arrays walk the longer
// full length.
void TAFPComp::BuildQuickCopy(const RAFP& full, RAFP& quick) {
    const std::size_t walk = std::max(full.p1.size(), full.p2.size());
    quick.p1.assign(QuickLength(full.p1.size()), 0);
    quick.p2.assign(QuickLength(full.p2.size()), 0);
    BuildQuickArray(full.p1, walk, quick.p1.data(), quick.p1.size());
    BuildQuickArray(full.p2, walk, quick.p2.data(), quick.p2.size());
    quick.typ = full.typ;
    quick.loaded = true;
    quick.internalRefCount = 0;
}

// Loads rows from the memory source at dbPath, marks them loaded and returns what the source's
// Init returns.
bool TAFPComp::loadfromafpmemory(const std::string& dbPath, bool fullmemorymode) {
    auto memory = std::make_unique<TAFPmemory>();
    // The reference stays valid after the move, because the object now belongs to the attached
    // source.
    TAFPmemory& source = *memory;
    // The source must be attached before the table delivers rows: MemoryCallback ignores rows
    // while no memory source is attached.
    AttachMemorySource(std::move(memory), fullmemorymode);
    const bool loaded = source.Init(
        dbPath, [this](int32_t count, int32_t index, const std::string& filename, const RAFP& afp) {
            MemoryCallback(count, index, filename, afp);
        });
    // Marks the rows loaded even when Init failed, so searches see whatever rows were stored.
    MarkLoaded();
    return loaded;
}
