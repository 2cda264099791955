#pragma once

#include "afpdecode_unit.h"
#include "result_unit.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

class TAfpCacheBin;
struct TAFPCompRows;

// The second reference source of the comparison table: the fingerprint memory (the user's own
// files). loadfromafpmemory attaches it through AttachMemorySource; until then every operation that
// asks the memory first goes to the cache.
class iAFPCompMemorySource {
public:
    virtual ~iAFPCompMemorySource() = default;
    // The reference text of table row index: the file name.
    virtual bool Get(int32_t index, std::string& filename) = 0;
    // The fingerprint of table row index and its file name.
    virtual bool Get(int32_t index, std::string& filename, RAFP& afp) = 0;
    // What the source has to tell the user (a row it could not read), oldest first; TakeResults
    // empties the list. A source that never has anything to tell keeps these.
    virtual std::vector<TResult> Results() const { return {}; }
    virtual std::vector<TResult> TakeResults() { return {}; }
};

// How loadfromafpcache keeps the cache's fingerprints in the table.
enum class TAfpCacheLoadMode : uint8_t {
    // Only the quick copies stay in memory; a comparison reads a full row back from the cache
    // files while a thread holds the row's lock, and the row is emptied when the last lock goes.
    // The identification loads so: the cache may be far larger than memory.
    QuickCopies,
    // The full fingerprint of every row stays in memory beside its quick copy ("full memory
    // mode"): no reading back, about twenty-one times the memory of QuickCopies.
    FullRows,
};

// What the identification's candidate search found (see TAFPComp::afpsearch).
struct TAFPSearchResult {
    int32_t bestRow = -1;      // the row whose full test set the best share, -1 for none
    int32_t match = 0;         // that share (vglresproz), 0 for none
    std::string ref;           // reference text as getReference left it for that row
    bool stopped = false;      // the search ended early at a share above the stop share
    int64_t quickCompared = 0; // quick copies the pre-test looked at (same kind, lengths in range)
    int64_t pretestPassed = 0; // rows that passed the pre-test
    int64_t fullTests = 0;     // full comparisons made
    // The file's tempo against the row found: 1.02 when the file runs 2 % faster (its fingerprint
    // was stretched by that factor to match). 1.0 for a match of the normal search.
    double tempoFactor = 1.0;
    int64_t tempoPretests = 0; // pre-test passes over the quick copies with a stretched file
};

// One row that matched in TAFPComp::afpsearchall, with its share.
struct TAFPSearchMatch {
    int32_t row = -1;
    int32_t match = 0;
};

// The reference fingerprints (one row each) and the fingerprints of files being identified
// (appended rows), with the comparison of two rows. Each row is kept twice: the full fingerprint
// and a quick copy reduced twenty-fold for a cheap pre-test. In reduced-memory mode only the quick
// copies stay resident; full rows are read from the source while some thread holds the row's lock.
//
// One instance serves all worker threads. Growth, stores and lock counts take the table's lock;
// comparisons and reads take none: rows live in storage that never moves, and a thread that reads
// a full row holds that row's lock count, so that the row is not emptied meanwhile.
class TAFPComp {
public:
    static constexpr int32_t kQuickBlockSize = 20;
    static constexpr uint8_t kToleranceAudio = 20;
    static constexpr uint8_t kToleranceImage = 10;
    static constexpr double kMinLengthRatioSliding = 0.7;
    static constexpr double kMinLengthRatio = 0.9;
    static constexpr int32_t kMaxOffsetDistance = 10; // the two best offsets differ by less
    static constexpr int32_t kMinValueRange = 20;     // afpvalidate
    static constexpr int32_t kMinShareOtherKinds = 100;
    static constexpr std::size_t kFewestCacheValues = 61; // in each array, for a cache row
    // What the identification passes.
    static constexpr int32_t kMinShareAudio = 85;
    static constexpr int32_t kMinShareImage = 95;
    static constexpr int32_t kStopShare = 95; // a match above it ends the search

    TAFPComp();
    ~TAFPComp();
    TAFPComp(const TAFPComp&) = delete;
    TAFPComp& operator=(const TAFPComp&) = delete;

    // Loading callbacks ignore further rows, and a running cache walk stops. Final.
    void Abort();
    bool Aborted() const { return FbAbort.load(std::memory_order_relaxed); }

    // Loads the fingerprint cache of the directory dbPath into the table as its reference rows:
    // empties the table, makes a new cache source (AfpCache) that walks every "afp*.afpbin" file
    // of the directory in name order, and stores each record with more than 60 values in both
    // arrays as row dsglobindex (its number across all files, from 0); the rows of the other
    // records stay empty. The table then has one row per record walked, all counted as loaded
    // (datacountloaded); a missing or empty directory gives an empty table. mode tells whether the
    // full fingerprints stay in memory (see TAfpCacheLoadMode). An Abort before or during the walk
    // ends it. Throws EAfpCacheError as TAfpCacheBin::Init does (a file that cannot be opened, or
    // whose records are broken): the rows stored until then stay, not counted as loaded.
    // Otherwise true.
    bool loadfromafpcache(const std::string& dbPath, TAfpCacheLoadMode mode);
    void CacheCallback(int32_t fileindex, int32_t dsindex, int64_t dsglobindex,
                       const std::string& fguid, const RAFP& afp);
    // The cache source of the last loadfromafpcache (or none).
    std::shared_ptr<TAfpCacheBin> AfpCache() const;

    // Replaces the rows by the fingerprints of the memory table in dbPath (row r = table row r);
    // false when the table could not be opened or loaded. What the memory has to tell, then and
    // while it is read, comes back through Results.
    bool loadfromafpmemory(const std::string& dbPath, bool fullmemorymode);
    // The memory source's results (see iAFPCompMemorySource); none without one.
    std::vector<TResult> Results() const;
    std::vector<TResult> TakeResults();

    // Hook for loadfromafpmemory: attaches the memory source (replacing any) and sets the memory
    // mode; the memory then delivers its rows through MemoryCallback (rows numbered from 1).
    void AttachMemorySource(std::unique_ptr<iAFPCompMemorySource> source, bool fullmemorymode);
    void MemoryCallback(int32_t count, int32_t index, const std::string& filename, const RAFP& afp);
    // datacountloaded = datacount, once a source has delivered its rows.
    void MarkLoaded();

    // Empties the table and gives it rc empty rows; false for rc < 1.
    bool afploadsetup(int32_t rc);
    // Appends n empty rows (n > 0); the new highest row index.
    int32_t afpgrow(int32_t n);
    // Cuts or grows the table to n rows (n > 0).
    void afpsetcount(int32_t n);
    // Stores afp into row r (r < 0 appends a row): the full row takes afp unless it is loaded, the
    // quick copy is built unless present, and without keep the full row is emptied again.
    int32_t afpstore(int32_t r, const RAFP& afp, bool keep);
    int32_t afpload(int32_t r, const RAFP& afp) { return afpstore(r, afp, true); }

    // Full row r (typ, arrays, loaded, lock count); its loaded, false outside the table.
    bool getafp(int32_t r, RAFP& afp) const;
    // The quick copy of row r; false when it has none.
    bool getquickafp(int32_t r, RAFP& afp) const;
    // Row index from the source (memory first, else cache); false without a source.
    bool getsourceafp(int32_t index, std::string& filename, RAFP& afp);
    // The row's reference text from the source: the file name of a memory row, the identifier of a
    // cache row. ref is emptied first; false without a source or when the row cannot be read.
    bool getReference(int32_t index, std::string& ref);

    void afpLockRow(int32_t index);
    // In reduced-memory mode the full row is emptied when its count drops below 1.
    void afpUnlockRow(int32_t index);
    int32_t afpLocked(int32_t index) const;

    bool afpcheck(int32_t r) const;    // the quick copy of row r is present
    bool afpvalidate(int32_t r) const; // full row r spans at least 20 in p1 and in p2

    // Compares rows i1 and i2: their quick copies (vortest) or full rows, at offset 0 or (with
    // durchschieben) at every offset. True when the mean share reaches minproz_audio ('A') or
    // minproz_image ('I'), the best offsets of p1 and p2 differ by less than 10 and both full rows
    // pass afpvalidate. In reduced-memory mode a full row that is not loaded is read from the
    // source and stays loaded until afpUnlockRow drops it, so the caller holds the rows' locks.
    bool afpcomp(int32_t afpcompdataindex1, int32_t afpcompdataindex2, bool vortest,
                 bool durchschieben, int32_t minproz_audio, int32_t minproz_image,
                 std::string& vglinfo1, std::string& vglinfo2, int32_t& vglresofs,
                 int32_t& vglresproz);

    // The identification's candidate search for the appended row ownrow, whose lock the caller
    // holds. It finds exactly what this loop over c = 0 .. datacountloaded - 1 finds:
    //
    //   if c != ownrow: lock c; if afpcheck(c) and the pre-test afpcomp(ownrow, c, vortest) and
    //   the full test afpcomp(ownrow, c, full) match with a share above best: best = share,
    //   getReference(c, ref), and a share above stopShare with a reference ends the loop;
    //   unlock c
    //
    // (no sliding, minproz_audio / minproz_image as given): the first row with the best share wins.
    // The pre-test runs over the quick copies grouped by kind and length, skipping the lengths that
    // the length rule rejects; the full tests then run in row order, each under the row's lock.
    TAFPSearchResult afpsearch(int32_t ownrow, int32_t minproz_audio = kMinShareAudio,
                               int32_t minproz_image = kMinShareImage,
                               int32_t stopShare = kStopShare);
    // The same search without a best row and without an early stop: every row whose full test
    // matches, in row order, with its share. counts (when given) gets the search's counts.
    std::vector<TAFPSearchMatch> afpsearchall(int32_t ownrow,
                                              int32_t minproz_audio = kMinShareAudio,
                                              int32_t minproz_image = kMinShareImage,
                                              TAFPSearchResult* counts = nullptr);

    // afpsearch, and after a miss the tempo search: the file's fingerprint stretched in time by
    // factors from kTempoSlowest to kTempoFastest, each compared without sliding as the normal
    // search compares (with kTempoShareAllowance less required). Catches copies whose tempo or
    // speed differs by a few percent (a tape or vinyl transfer, a time-stretched edit). The factor
    // of the match lands in tempoFactor. A match of the normal search is returned as afpsearch
    // returns it. Audio rows only.
    TAFPSearchResult afpsearchtempo(int32_t ownrow, int32_t minproz_audio = kMinShareAudio,
                                    int32_t minproz_image = kMinShareImage,
                                    int32_t stopShare = kStopShare);

    // afpsearchtempo for a fingerprint that is no row of the table (a service looking up a title
    // for a client): the same search with the same result as for afp appended as a row, without
    // appending it, so that searching leaves the table as it was.
    TAFPSearchResult afpsearchtempofor(const RAFP& afp, int32_t minproz_audio = kMinShareAudio,
                                       int32_t minproz_image = kMinShareImage,
                                       int32_t stopShare = kStopShare);
    // The tempo search's range and grid. Neighbouring factors of the full test are so close that
    // the stretched fingerprint drifts at most kTempoFineDrift windows between them at its end;
    // the pre-test runs on every kTempoCoarseEvery-th of them, so a copy drifts at most half of
    // that from the nearest pre-tested factor by its end: a fifth of the 21 windows a quick copy
    // averages, which the pre-test bears (with 16, a copy midway lost up to 38 % of a block at
    // the end and could fail it).
    static constexpr double kTempoSlowest = 0.96;
    static constexpr double kTempoFastest = 1.04;
    static constexpr double kTempoFineDrift = 1.0;
    static constexpr int32_t kTempoCoarseEvery = 8;
    // The tempo search asks for this much less than minproz_audio: a stretched fingerprint is
    // interpolated from values of a quarter second each, which costs music with quick changes a
    // few points even at the exact factor (measured: copies 83-97 %, unrelated pieces at most
    // 62 % at any factor).
    static constexpr int32_t kTempoShareAllowance = 5;

    // afp as if played at 1 / factor of its tempo: a file that runs `factor` times faster than
    // its original, stretched back onto the original's time line. Each array is resampled by
    // linear interpolation on the time of the decoded audio (the dropped start windows included),
    // so that the start stays aligned.
    static RAFP StretchTempo(const RAFP& afp, double factor);

    int32_t datacount() const { return Fafpcompdata_rc.load(std::memory_order_acquire); }
    int32_t datacountloaded() const { return Fafpcompdata_loaded.load(std::memory_order_acquire); }
    bool FullMemoryMode() const { return FFullMemoryMode.load(std::memory_order_relaxed); }

    // The quick copy of a full fingerprint (both arrays; typ copied, loaded set).
    static void BuildQuickCopy(const RAFP& full, RAFP& quick);

private:
    void ResizeLocked(int32_t n);
    bool LoadFullRowFromSource(int32_t r);
    // The pre-test over the quick copies, then the full test of each row that passed, in row
    // order under the row's lock; matched gets each row whose full test matches and ends the
    // search by returning true. result gets the counts.
    // The pre-test of an own quick copy against every quick copy of kind typ; appends each row
    // below candidateEnd, other than ownrow, that passes (unsorted, once per entry).
    void PretestRows(char16_t typ, int32_t required, int tolerance, std::span<const uint8_t> ownP1,
                     std::span<const uint8_t> ownP2, int32_t ownrow, int32_t candidateEnd,
                     TAFPSearchResult& result, std::vector<int32_t>& candidates);
    // Full row r, read from the source in reduced-memory mode; the caller holds r's lock.
    const RAFP* FullRow(int32_t r);
    // The searches for a fingerprint own (with its quick copy) that may be row ownrow (-1: none),
    // which is then never a candidate.
    void TempoSearch(const RAFP& own, int32_t ownrow, int32_t minproz_audio, int32_t stopShare,
                     TAFPSearchResult& result);
    void SearchRows(const RAFP& own, const RAFP& ownQuick, int32_t ownrow, int32_t minproz_audio,
                    int32_t minproz_image, TAFPSearchResult& result,
                    const std::function<bool(int32_t row, int32_t share)>& matched);
    // afpsearch over own.
    TAFPSearchResult SearchBest(const RAFP& own, const RAFP& ownQuick, int32_t ownrow,
                                int32_t minproz_audio, int32_t minproz_image, int32_t stopShare);
    // SearchBest, and after a miss the tempo search.
    TAFPSearchResult SearchTempo(const RAFP& own, const RAFP& ownQuick, int32_t ownrow,
                                 int32_t minproz_audio, int32_t minproz_image, int32_t stopShare);
    // afpcomp's full test of own (as the first row) against row candidate, whose lock the caller
    // holds: true when it matches, with its share.
    bool FullTest(const RAFP& own, int32_t candidate, int32_t required, int tolerance,
                  int32_t& share);
    // The full row ownrow (the caller holds its lock) and a copy of its quick copy, for the
    // searches; false when the row lacks either.
    bool OwnRow(int32_t ownrow, const RAFP*& own, RAFP& ownQuick);

    std::atomic<bool> FbAbort{false};
    std::mutex FCriticalsectionArr;
    std::atomic<bool> FFullMemoryMode{true};
    std::atomic<int32_t> Fafpcompdata_loaded{0};
    std::atomic<int32_t> Fafpcompdata_rc{0};
    // Fafpcompdata_full and Fafpcompdata_quick: rows, quick copies and loaded full rows.
    std::unique_ptr<TAFPCompRows> fTable;
    // Guards swapping the sources; readers copy the pointer and read outside the lock.
    mutable std::mutex fSourceLock;
    std::shared_ptr<TAfpCacheBin> FAfpCache;
    std::shared_ptr<iAFPCompMemorySource> FAfpmemory;
};
