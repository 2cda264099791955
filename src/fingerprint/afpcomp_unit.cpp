#include "afpcomp_unit.h"

#include "afpcachebin_unit.h"
#include "afpcomp_rows_unit.h"
#include "afpmemory_unit.h"
#include "afpsearch_unit.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <span>
#include <stdexcept>
#include <vector>

namespace {

struct TRowView {
    std::span<const uint8_t> p1;
    std::span<const uint8_t> p2;
};

int32_t RequiredShare(char16_t typ, int32_t minproz_audio, int32_t minproz_image) {
    if (typ == u'A')
        return minproz_audio;
    if (typ == u'I')
        return minproz_image;
    return TAFPComp::kMinShareOtherKinds;
}

// The tolerance per value, or -1 for kinds whose values never match.
int Tolerance(char16_t typ) {
    if (typ == u'A')
        return TAFPComp::kToleranceAudio;
    if (typ == u'I')
        return TAFPComp::kToleranceImage;
    return -1;
}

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
        if (start + kGroup >= walkLength) {
            std::fill(quick + g, quick + quickLength, uint8_t{0});
            return;
        }
        const std::size_t end = std::min(start + kGroup, values.size());
        uint32_t sum = 0;
        for (std::size_t m = start; m < end; ++m)
            sum += values[m];
        quick[g] = static_cast<uint8_t>(
            std::nearbyint(static_cast<double>(sum) / static_cast<double>(kGroup)));
    }
}

bool SpansValueRange(std::span<const uint8_t> values) {
    if (values.empty())
        return true;
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return *high - *low >= TAFPComp::kMinValueRange;
}

int32_t SaturatedInt32(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// The quick copy of a full fingerprint into the table's scratch, filed for row r; entry + 1.
uint32_t AddQuickOfLocked(TAFPCompRows& table, uint32_t r, char16_t typ, const RAFPValArray& p1,
                          const RAFPValArray& p2) {
    const std::size_t q1 = QuickLength(p1.size());
    const std::size_t q2 = QuickLength(p2.size());
    const std::size_t walk = std::max(p1.size(), p2.size());
    table.scratch.resize(q1 + q2);
    BuildQuickArray(p1, walk, table.scratch.data(), q1);
    BuildQuickArray(p2, walk, table.scratch.data() + q1, q2);
    return table.AddQuickLocked(r, typ, q1, q2);
}

const char* const kTextSmaller = "Übereinstimmung durch die kleinere Datei bei Position";
const char* const kTextLarger = "Übereinstimmung in der größeren Datei bei Position";

} // namespace

TAFPComp::TAFPComp() : fTable(std::make_unique<TAFPCompRows>()) {
    afploadsetup(0);
}

TAFPComp::~TAFPComp() {
    afploadsetup(0);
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
    FbAbort.store(true, std::memory_order_relaxed);
    std::shared_ptr<TAfpCacheBin> cache = AfpCache();
    if (cache)
        cache->Abort();
}

std::shared_ptr<TAfpCacheBin> TAFPComp::AfpCache() const {
    std::lock_guard lock(fSourceLock);
    return FAfpCache;
}

bool TAFPComp::loadfromafpcache(const std::string& dbPath, TAfpCacheLoadMode mode) {
    FFullMemoryMode.store(mode == TAfpCacheLoadMode::FullRows, std::memory_order_relaxed);
    // The rows of an earlier load belong to the cache being replaced.
    afploadsetup(0);
    Fafpcompdata_loaded.store(0, std::memory_order_release);
    auto cache = std::make_shared<TAfpCacheBin>();
    {
        std::lock_guard lock(fSourceLock);
        FAfpCache = cache;
    }
    if (Aborted())
        cache->Abort();
    cache->Init(dbPath, [this](int32_t fileindex, int32_t dsindex, int64_t dsglobindex,
                               const std::string& fguid, const RAFP& afp) {
        CacheCallback(fileindex, dsindex, dsglobindex, fguid, afp);
    });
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
    if (dsglobindex < 0 || dsglobindex >= std::numeric_limits<int32_t>::max())
        return;
    const int32_t blockSize = TAfpCacheBin::GetAfpCacheBlockSize();
    if (datacount() == 0)
        afploadsetup(blockSize);
    // Unusable records take global numbers too, so one block may not reach the row.
    while (dsglobindex > datacount() - 1)
        afpgrow(blockSize);
    if (afp.p1.size() >= kFewestCacheValues && afp.p2.size() >= kFewestCacheValues)
        afpstore(static_cast<int32_t>(dsglobindex), afp, FullMemoryMode());
}

void TAFPComp::AttachMemorySource(std::unique_ptr<iAFPCompMemorySource> source,
                                  bool fullmemorymode) {
    FFullMemoryMode.store(fullmemorymode, std::memory_order_relaxed);
    std::lock_guard lock(fSourceLock);
    FAfpmemory = std::move(source);
}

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
    Fafpcompdata_loaded.store(datacount(), std::memory_order_release);
}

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

void TAFPComp::ResizeLocked(int32_t n) {
    TAFPCompRows& table = *fTable;
    const int32_t count = Fafpcompdata_rc.load(std::memory_order_relaxed);
    if (n < count) {
        Fafpcompdata_rc.store(n, std::memory_order_release);
        for (int32_t r = n; r < count; ++r)
            table.ResetRowLocked(table.rows[static_cast<std::size_t>(r)]);
    } else {
        table.rows.Reserve(static_cast<std::size_t>(n));
        Fafpcompdata_rc.store(n, std::memory_order_release);
    }
}

int32_t TAFPComp::afpgrow(int32_t n) {
    std::lock_guard lock(FCriticalsectionArr);
    const int32_t count = Fafpcompdata_rc.load(std::memory_order_relaxed);
    if (n > 0) {
        if (n > std::numeric_limits<int32_t>::max() - count)
            throw std::length_error("TAFPComp: zu viele Zeilen");
        ResizeLocked(count + n);
    }
    return Fafpcompdata_rc.load(std::memory_order_relaxed) - 1;
}

void TAFPComp::afpsetcount(int32_t n) {
    std::lock_guard lock(FCriticalsectionArr);
    if (n > 0)
        ResizeLocked(n);
}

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
    if (r >= count)
        return r;
    TRowMeta& row = table.rows[static_cast<std::size_t>(r)];
    const auto row32 = static_cast<uint32_t>(r);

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
        old.CopyP1(table.scratch.data());
        std::copy(old.p2, old.p2 + old.n2, table.scratch.data() + old.n1);
        row.quick.store(table.AddQuickLocked(row32, afp.typ, old.n1, old.n2),
                        std::memory_order_release);
        table.KillQuickLocked(quick);
    }
    if (keep)
        row.full.store(table.AllocSlotLocked(afp, afp.typ), std::memory_order_release);
    return r;
}

bool TAFPComp::getafp(int32_t r, RAFP& afp) const {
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
    view.CopyP1(afp.p1.data());
    afp.p2.assign(view.p2, view.p2 + view.n2);
    afp.typ = view.typ;
    afp.loaded = true;
    return true;
}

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
    if (row.locks.fetch_sub(1, std::memory_order_relaxed) - 1 < 1 && !FullMemoryMode()) {
        if (const uint32_t slot = row.full.exchange(0, std::memory_order_acq_rel); slot != 0)
            fTable->FreeSlotLocked(slot);
    }
}

int32_t TAFPComp::afpLocked(int32_t index) const {
    if (index < 0 || index >= datacount())
        return 0;
    return fTable->rows[static_cast<std::size_t>(index)].locks.load(std::memory_order_relaxed);
}

bool TAFPComp::afpcheck(int32_t r) const {
    if (r < 0 || r >= datacount())
        return false;
    return fTable->rows[static_cast<std::size_t>(r)].quick.load(std::memory_order_acquire) != 0;
}

bool TAFPComp::afpvalidate(int32_t r) const {
    if (r < 0 || r >= datacount())
        return false;
    const RAFP* full = fTable->Full(fTable->rows[static_cast<std::size_t>(r)]);
    if (full == nullptr)
        return true; // empty arrays pass
    return SpansValueRange(full->p1) && SpansValueRange(full->p2);
}

bool TAFPComp::LoadFullRowFromSource(int32_t r) {
    std::string filename;
    RAFP afp;
    if (!getsourceafp(r, filename, afp))
        return false;
    afpstore(r, afp, true);
    return true;
}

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
        const RAFP* full1 = table.Full(row1);
        if (full1 == nullptr && !FullMemoryMode() && LoadFullRowFromSource(i1))
            full1 = table.Full(row1);
        const RAFP* full2 = table.Full(row2);
        if (full2 == nullptr && !FullMemoryMode() && LoadFullRowFromSource(i2))
            full2 = table.Full(row2);
        if (full1 == nullptr || full2 == nullptr)
            return false;
        a = {full1->p1, full1->p2};
        b = {full2->p1, full2->p2};
    }

    const bool firstIsLonger = a.p1.size() >= b.p1.size();
    const TRowView& longer = firstIsLonger ? a : b;
    const TRowView& shorter = firstIsLonger ? b : a;
    if (a.p1.empty() || a.p2.empty() || b.p1.empty() || b.p2.empty())
        return false;
    const double ratio = durchschieben ? kMinLengthRatioSliding : kMinLengthRatio;
    if (static_cast<double>(longer.p1.size() - 1) * ratio >
        static_cast<double>(shorter.p1.size() - 1))
        return false;

    const std::size_t divisor = shorter.p1.size();
    const std::size_t lastOffset = durchschieben ? longer.p1.size() - shorter.p1.size() : 0;
    int64_t bestShare1 = 0;
    int64_t bestShare2 = 0;
    std::size_t bestOffset1 = 0;
    std::size_t bestOffset2 = 0;
    const auto countAt = [&](std::span<const uint8_t> s, std::span<const uint8_t> l,
                             std::size_t offset) -> std::size_t {
        if (tolerance < 0 || s.size() + offset > l.size())
            return 0;
        return CountWithinTolerance(s.data(), l.data() + offset, s.size(),
                                    static_cast<uint8_t>(tolerance));
    };
    for (std::size_t offset = 0; offset <= lastOffset; ++offset) {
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
    vglresproz = SaturatedInt32((bestShare1 + bestShare2) / 2);

    const auto position = static_cast<long long>(std::nearbyint(
        static_cast<double>(bestOffset1) * 100.0 / static_cast<double>(longer.p1.size())));
    const std::string head = std::to_string(vglresproz) + "% ";
    const std::string tail = " " + std::to_string(position) + "%";
    const std::string smaller = head + kTextSmaller + tail;
    const std::string larger = head + kTextLarger + tail;
    if (firstIsLonger) {
        vglinfo1 = smaller;
        vglinfo2 = larger;
        vglresofs = SaturatedInt32(static_cast<int64_t>(bestOffset1));
    } else {
        vglinfo1 = larger;
        vglinfo2 = smaller;
        vglresofs = SaturatedInt32(-static_cast<int64_t>(bestOffset1));
    }
    const std::size_t offsetDistance =
        bestOffset1 > bestOffset2 ? bestOffset1 - bestOffset2 : bestOffset2 - bestOffset1;
    return vglresproz >= required &&
           offsetDistance < static_cast<std::size_t>(kMaxOffsetDistance) && afpvalidate(i1) &&
           afpvalidate(i2);
}

TAFPSearchResult TAFPComp::afpsearch(int32_t ownrow, int32_t minproz_audio, int32_t minproz_image,
                                     int32_t stopShare) {
    TAFPSearchResult result;
    SearchRows(ownrow, minproz_audio, minproz_image, result, [&](int32_t candidate, int32_t share) {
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

std::vector<TAFPSearchMatch> TAFPComp::afpsearchall(int32_t ownrow, int32_t minproz_audio,
                                                    int32_t minproz_image,
                                                    TAFPSearchResult* counts) {
    std::vector<TAFPSearchMatch> matches;
    TAFPSearchResult result;
    SearchRows(ownrow, minproz_audio, minproz_image, result, [&](int32_t candidate, int32_t share) {
        matches.push_back({candidate, share});
        return false;
    });
    if (counts != nullptr)
        *counts = std::move(result);
    return matches;
}

void TAFPComp::SearchRows(int32_t ownrow, int32_t minproz_audio, int32_t minproz_image,
                          TAFPSearchResult& result,
                          const std::function<bool(int32_t row, int32_t share)>& matched) {
    const int32_t count = datacount();
    const int32_t candidateEnd = std::min(datacountloaded(), count);
    if (ownrow < 0 || ownrow >= count || candidateEnd <= 0)
        return;
    TAFPCompRows& table = *fTable;
    const TRowMeta& own = table.rows[static_cast<std::size_t>(ownrow)];
    const uint32_t ownQuick = own.quick.load(std::memory_order_acquire);
    if (ownQuick == 0)
        return;
    const TQuickView ownView = table.Quick(ownQuick);
    const char16_t typ = ownView.typ;
    const int32_t required = RequiredShare(typ, minproz_audio, minproz_image);
    const int tolerance = Tolerance(typ);
    // Without these every pre-test fails (kinds other than 'A' and 'I' count no matches and
    // require 100). The candidate's afpvalidate is left to the full test, which makes it on the
    // same values; a candidate whose full row is not loaded passes it in the pre-test anyway.
    if (tolerance < 0 || ownView.n1 == 0 || ownView.n2 == 0 || !afpvalidate(ownrow))
        return;
    std::vector<uint8_t> ownP1(ownView.n1 + kQuickReadPadding, 0);
    std::vector<uint8_t> ownP2(ownView.n2 + kQuickReadPadding, 0);
    ownView.CopyP1(ownP1.data());
    std::copy(ownView.p2, ownView.p2 + ownView.n2, ownP2.begin());

    std::vector<int32_t> candidates;
    std::vector<uint32_t> passed;
    const uint32_t buckets = table.bucketCount.load(std::memory_order_acquire);
    for (uint32_t b = 0; b < buckets; ++b) {
        const TQuickBucket& bucket = *table.buckets[b];
        if (bucket.typ != typ || bucket.q1 == 0 || bucket.q2 == 0)
            continue;
        // The own row is the first compared row, so it counts as the longer one on equal lengths.
        const bool ownIsLonger = ownView.n1 >= bucket.q1;
        const std::size_t longer1 = ownIsLonger ? ownView.n1 : bucket.q1;
        const std::size_t shorter1 = ownIsLonger ? bucket.q1 : ownView.n1;
        const std::size_t longer2 = ownIsLonger ? ownView.n2 : bucket.q2;
        const std::size_t shorter2 = ownIsLonger ? bucket.q2 : ownView.n2;
        if (static_cast<double>(longer1 - 1) * kMinLengthRatio > static_cast<double>(shorter1 - 1))
            continue;
        TQuickPretest test;
        test.ownP1 = ownP1.data();
        test.ownP2 = ownP2.data();
        test.n1 = static_cast<uint32_t>(shorter1);
        test.n2 = shorter2 > longer2 ? 0 : static_cast<uint32_t>(shorter2);
        test.divisor = static_cast<uint32_t>(shorter1);
        test.neededShareSum = 2 * static_cast<int64_t>(required);
        test.tolerance = static_cast<uint8_t>(tolerance);
        for (const TQuickChunk* chunk = bucket.first.load(std::memory_order_acquire);
             chunk != nullptr; chunk = chunk->next.load(std::memory_order_acquire)) {
            const TQuickEntries entries{chunk->head, chunk->tail,
                                        chunk->p2,   bucket.q1,
                                        bucket.q2,   chunk->used.load(std::memory_order_acquire)};
            passed.clear();
            PretestEntries(test, entries, passed);
            result.quickCompared += entries.count;
            for (uint32_t place : passed) {
                const uint32_t row = chunk->rows[place].load(std::memory_order_relaxed);
                if (row < static_cast<uint32_t>(candidateEnd) &&
                    row != static_cast<uint32_t>(ownrow))
                    candidates.push_back(static_cast<int32_t>(row));
            }
        }
    }
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    result.pretestPassed = static_cast<int64_t>(candidates.size());

    // The full tests in row order, so that the first row with the best share wins and a share
    // above the stop share ends the search where the plain loop ends it.
    std::string vglinfo1;
    std::string vglinfo2;
    for (int32_t candidate : candidates) {
        afpLockRow(candidate);
        int32_t offset = 0;
        int32_t share = 0;
        ++result.fullTests;
        bool stop = false;
        try {
            stop = afpcomp(ownrow, candidate, false, false, minproz_audio, minproz_image, vglinfo1,
                           vglinfo2, offset, share) &&
                   matched(candidate, share);
        } catch (...) {
            afpUnlockRow(candidate);
            throw;
        }
        afpUnlockRow(candidate);
        if (stop)
            break;
    }
}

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

bool TAFPComp::loadfromafpmemory(const std::string& dbPath, bool fullmemorymode) {
    auto memory = std::make_unique<TAFPmemory>();
    TAFPmemory& source = *memory;
    // The source must be attached before the table delivers rows: MemoryCallback ignores rows
    // while no memory source is attached.
    AttachMemorySource(std::move(memory), fullmemorymode);
    const bool loaded = source.Init(
        dbPath, [this](int32_t count, int32_t index, const std::string& filename, const RAFP& afp) {
            MemoryCallback(count, index, filename, afp);
        });
    MarkLoaded();
    return loaded;
}
