/*
 * Exercises the fingerprint row table TAFPComp through its public calls: building quick copies,
 * comparing rows with afpcomp in pre-test and full mode, with and without sliding, storing,
 * growing and locking rows, and loading rows from cache files on disk. afpload appends or fills a
 * row and keeps the full row. afpstore keeps the full row only when asked and otherwise leaves
 * just the quick copy and the kind. Full comparisons need full rows; after a reduced-memory load
 * these are read from the cache while a row is locked and dropped on unlock.
 */
#include "afpcache_test_support.h"
#include "afpcomp_unit.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<uint8_t>;

// K and G are the two phrases the info texts carry: the cases below give K to the row counted as
// the longer and G to the shorter.
const std::string K = "Übereinstimmung durch die kleinere Datei bei Position";
const std::string G = "Übereinstimmung in der größeren Datei bei Position";

// Draws n independent values in [low, high]; the default 0..127 leaves room for Shifted's small
// offsets without wrapping past 255.
TBytes Uniform(std::mt19937& random, std::size_t n, int low = 0, int high = 127) {
    TBytes values(n);
    for (uint8_t& value : values)
        value = static_cast<uint8_t>(std::uniform_int_distribution<int>(low, high)(random));
    return values;
}

// The caller must keep from + n within the size; nothing here checks it.
TBytes Slice(const TBytes& values, std::size_t from, std::size_t n) {
    return TBytes(values.begin() + static_cast<std::ptrdiff_t>(from),
                  values.begin() + static_cast<std::ptrdiff_t>(from + n));
}

// Adds by to each value with uint8 wrap-around, used to probe the tolerance each kind allows.
TBytes Shifted(TBytes values, int by) {
    for (uint8_t& value : values)
        value = static_cast<uint8_t>(value + by);
    return values;
}

} // namespace

TEST(AFPCompQuickCopy, GroupsOfTwentyOneValues) {
    // A ramp 0..60 makes every group mean easy to check by hand.
    TBytes ramp(61);
    std::iota(ramp.begin(), ramp.end(), uint8_t{0});
    RAFP quick;
    TAFPComp::BuildQuickCopy(MakeAfp(u'A', ramp, ramp), quick);
    // Means of 0..20 and 22..42; value 21 is skipped.
    EXPECT_EQ(quick.p1, (TBytes{10, 32}));
    EXPECT_EQ(quick.typ, u'A');
    EXPECT_TRUE(quick.loaded);

    // With 4784 equal values, 217 entries hold 100 and the last 21 entries are zero, 238 in all.
    TAFPComp::BuildQuickCopy(MakeAfp(u'A', TBytes(4784, 100), TBytes(4784, 100)), quick);
    ASSERT_EQ(quick.p1.size(), 238u);
    EXPECT_EQ(std::count(quick.p1.begin(), quick.p1.end(), 100), 217);
    EXPECT_EQ(TBytes(quick.p1.begin() + 217, quick.p1.end()), TBytes(21, 0));

    // 21 values yield no group at all, while 41 yield one.
    TAFPComp::BuildQuickCopy(MakeAfp(u'A', TBytes(21, 9), TBytes(41, 9)), quick);
    EXPECT_TRUE(quick.p1.empty());
    EXPECT_EQ(quick.p2, TBytes{9}); // 41 values: one group

    // The walk runs over the longer array: p2's last group then reaches past its end and counts
    // the missing values as 0 (17 values of 127 over 21), instead of staying 0.
    TAFPComp::BuildQuickCopy(MakeAfp(u'A', TBytes(400, 0), TBytes(281, 127)), quick);
    ASSERT_EQ(quick.p2.size(), 13u);
    EXPECT_EQ(quick.p2[11], 127);
    // 17 × 127 = 2159, and 2159 / 21 = 102.8, which rounds to 103.
    EXPECT_EQ(quick.p2[12], 103);
    // With both arrays 281 long, p2's last group is not filled from past its end and stays 0.
    TAFPComp::BuildQuickCopy(MakeAfp(u'A', TBytes(281, 0), TBytes(281, 127)), quick);
    EXPECT_EQ(quick.p2[12], 0);
}

// Rows of many lengths stored in turn: each keeps its own quick copy.
TEST(AFPCompQuickCopy, EveryRowKeepsItsOwn) {
    std::mt19937 random(14);
    TAFPComp comp;
    std::vector<RAFP> rows;
    // 2000 rows of 0 to 700 values, every fifth a picture row, p2 up to two values longer than p1,
    // with keep alternating so that full and quick-only rows interleave.
    for (int r = 0; r < 2000; ++r) {
        const std::size_t n = std::uniform_int_distribution<std::size_t>(0, 700)(random);
        rows.push_back(MakeAfp(r % 5 == 0 ? u'I' : u'A', WanderingValues(random, n),
                               WanderingValues(random, n + r % 3)));
        comp.afpstore(-1, rows.back(), r % 2 == 0);
    }
    for (int r = 0; r < 2000; ++r) {
        RAFP quick;
        RAFP expected;
        // The reference quick copy is rebuilt from the original row; the stored one must equal it
        // whether the full row was kept or not.
        TAFPComp::BuildQuickCopy(rows[static_cast<std::size_t>(r)], expected);
        ASSERT_TRUE(comp.getquickafp(r, quick)) << r;
        ASSERT_EQ(quick.p1, expected.p1) << r;
        ASSERT_EQ(quick.p2, expected.p2) << r;
        ASSERT_EQ(quick.typ, expected.typ) << r;
    }
}

TEST(AFPComp, ComparisonCases) {
    std::mt19937 random(21);
    const TBytes a100 = Uniform(random, 100);
    const TBytes b100 = Uniform(random, 100);
    const TBytes long80 = Uniform(random, 80);
    const TBytes long160 = Uniform(random, 160);
    const TBytes long160b = Uniform(random, 160);
    // Period 5 after three values that match nothing: offsets 3, 8, 13, ... all match fully.
    TBytes periodic{0, 0, 0};
    while (periodic.size() < 80)
        for (uint8_t value : {10, 60, 110, 35, 85})
            periodic.push_back(value);
    periodic.resize(80);

    struct TCase {
        const char* what;
        RAFP first;
        RAFP second;
        bool durchschieben;
        bool match;
        int32_t proz;
        int32_t ofs;
        std::string info1;
        std::string info2;
    };
    // proz is the mean of the p1 and p2 shares: in the audio tolerance case p1 is off by 20 and
    // matches, p2 is off by 21 and fails, so 50. Cases refused before any counting, such as
    // mismatched kinds or 100 against 89 values, leave proz and ofs at 0 and both texts empty.
    const std::vector<TCase> cases = {
        {"audio against picture", MakeAfp(u'A', a100, b100), MakeAfp(u'I', a100, b100), false,
         false, 0, 0, "", ""},
        {"100 against 89 values without sliding", MakeAfp(u'A', a100, a100),
         MakeAfp(u'A', Slice(a100, 0, 89), Slice(a100, 0, 89)), false, false, 0, 0, "", ""},
        {"identical: the first row counts as the longer", MakeAfp(u'A', a100, b100),
         MakeAfp(u'A', a100, b100), false, true, 100, 0, "100% " + K + " 0%", "100% " + G + " 0%"},
        {"first row shorter", MakeAfp(u'A', Slice(a100, 0, 95), Slice(b100, 0, 95)),
         MakeAfp(u'A', a100, b100), false, true, 100, 0, "100% " + G + " 0%", "100% " + K + " 0%"},
        {"tolerance 20 for audio", MakeAfp(u'A', Shifted(TBytes(100, 50), 20), Shifted(b100, 21)),
         MakeAfp(u'A', TBytes(100, 50), b100), false, false, 50, 0, "50% " + K + " 0%",
         "50% " + G + " 0%"},
        {"tolerance 10 for pictures", MakeAfp(u'I', Shifted(a100, 10), Shifted(b100, 10)),
         MakeAfp(u'I', a100, b100), false, true, 100, 0, "100% " + K + " 0%", "100% " + G + " 0%"},
        {"picture needs 95", MakeAfp(u'I', Shifted(TBytes(100, 40), 11), b100),
         MakeAfp(u'I', TBytes(100, 40), b100), false, false, 50, 0, "50% " + K + " 0%",
         "50% " + G + " 0%"},
        {"other kinds count no matches", MakeAfp(u' ', a100, b100), MakeAfp(u' ', a100, b100),
         false, false, 0, 0, "0% " + K + " 0%", "0% " + G + " 0%"},
        {"values between 50 and 69 fail afpvalidate",
         MakeAfp(u'A', Uniform(random, 100, 50, 69), b100),
         MakeAfp(u'A', Uniform(random, 100, 50, 69), b100), false, false, 100, 0,
         "100% " + K + " 0%", "100% " + G + " 0%"},
        // Both arrays share the divisor, so a p2 longer than p1 lifts the mean above 100.
        {"longer p2 shares the divisor of p1", MakeAfp(u'A', a100, Uniform(random, 300)),
         MakeAfp(u'A', a100, TBytes()), false, false, 0, 0, "", ""},
        {"p2 of the shorter row does not fit", MakeAfp(u'A', a100, Slice(b100, 0, 90)),
         MakeAfp(u'A', Slice(a100, 0, 95), b100), false, false, 50, 0, "50% " + K + " 0%",
         "50% " + G + " 0%"},
        // Offset 10 of 80 is 12.5 %, rounded half to even.
        {"sliding finds the place in the middle",
         MakeAfp(u'A', Slice(long80, 10, 60), Slice(long80, 10, 60)), MakeAfp(u'A', long80, long80),
         true, true, 100, -10, "100% " + G + " 12%", "100% " + K + " 12%"},
        {"sliding reports the first best offset", MakeAfp(u'A', periodic, periodic),
         MakeAfp(u'A', Slice(periodic, 3, 60), Slice(periodic, 3, 60)), true, true, 100, 3,
         "100% " + K + " 4%", "100% " + G + " 4%"},
        {"best offsets 30 and 42 are too far apart",
         MakeAfp(u'A', Slice(long160, 30, 114), Slice(long160b, 42, 114)),
         MakeAfp(u'A', long160, long160b), true, false, 100, -30, "100% " + G + " 19%",
         "100% " + K + " 19%"},
        {"sliding needs 0.7 of the length",
         MakeAfp(u'A', Slice(long160, 0, 111), Slice(long160, 0, 111)),
         MakeAfp(u'A', long160, long160), true, false, 0, 0, "", ""},
    };
    // With sliding, ofs is negative when the first row is the shorter. The text shows the offset
    // over the longer length: 10 of 80 is 12.5, shown as 12; 3 of 80 is 4; 30 of 160 is 19. 111 of
    // 160 is 0.694, under the 0.7 sliding needs.
    for (const TCase& c : cases) {
        TAFPComp comp;
        // In a fresh table afpload(-1, ...) appends and returns the new index, so the rows are 0
        // and 1.
        const int32_t first = comp.afpload(-1, c.first);
        const int32_t second = comp.afpload(-1, c.second);
        // Outputs are preset so that each case proves they are overwritten, also when the
        // comparison fails.
        std::string info1 = "x";
        std::string info2 = "x";
        int32_t ofs = 7;
        int32_t proz = 7;
        // The third argument false selects the full test, and the fourth switches sliding per
        // case.
        EXPECT_EQ(
            comp.afpcomp(first, second, false, c.durchschieben, 85, 95, info1, info2, ofs, proz),
            c.match)
            << c.what;
        EXPECT_EQ(proz, c.proz) << c.what;
        EXPECT_EQ(ofs, c.ofs) << c.what;
        EXPECT_EQ(info1, c.info1) << c.what;
        EXPECT_EQ(info2, c.info2) << c.what;
    }
}

TEST(AFPComp, SharesAboveOneHundred) {
    // The same divisor for both arrays: p2 three times as long as p1 counts 300 %.
    std::mt19937 random(2);
    const TBytes p1 = Uniform(random, 100);
    const TBytes p2 = Uniform(random, 300);
    TAFPComp comp;
    comp.afpload(-1, MakeAfp(u'A', p1, p2));
    comp.afpload(-1, MakeAfp(u'A', p1, p2));
    std::string info1;
    std::string info2;
    int32_t ofs = 0;
    int32_t proz = 0;
    EXPECT_TRUE(comp.afpcomp(0, 1, false, false, 85, 95, info1, info2, ofs, proz));
    // The divisor is p1's length of 100: p1 scores 100 % and p2's 300 matches score 300 %, so the
    // mean is 200.
    EXPECT_EQ(proz, 200);
}

TEST(AFPComp, IndexOutsideTheTable) {
    TAFPComp comp;
    comp.afpload(-1, MakeAfp(u'A', TBytes(100, 1), TBytes(100, 1)));
    std::string info1;
    std::string info2;
    int32_t ofs = 0;
    int32_t proz = 0;
    // Index 1 and 5 lie past the single row and -1 lies below it; the pre-test and the full test
    // both refuse them.
    for (auto [i1, i2] : {std::pair{0, 1}, std::pair{-1, 0}, std::pair{0, 5}}) {
        EXPECT_FALSE(comp.afpcomp(i1, i2, true, false, 85, 95, info1, info2, ofs, proz));
        EXPECT_FALSE(comp.afpcomp(i1, i2, false, true, 85, 95, info1, info2, ofs, proz));
    }
    RAFP afp;
    EXPECT_FALSE(comp.getafp(3, afp));
    EXPECT_FALSE(comp.afpcheck(-1));
    EXPECT_FALSE(comp.afpvalidate(1));
    // Out-of-range queries give false or 0; the lock calls with bad indices only show that such
    // indices are accepted.
    EXPECT_EQ(comp.afpLocked(9), 0);
    comp.afpLockRow(9);
    comp.afpUnlockRow(-3);
}

// The pre-test compares the quick copies with the same rules; its afpvalidate looks at the full
// rows, and a full row that is not loaded passes.
TEST(AFPComp, PretestOnQuickCopies) {
    std::mt19937 random(4);
    const TBytes p1 = WanderingValues(random, 1200);
    const TBytes p2 = WanderingValues(random, 1200);
    TAFPComp comp;
    // Row 0 is loaded in full, row 1 is stored as a quick copy only, row 2 is stored flat as a
    // quick copy only, and row 3 is loaded flat in full.
    comp.afpload(-1, MakeAfp(u'A', p1, p2));
    comp.afpstore(-1, MakeAfp(u'A', p1, p2), false);
    comp.afpstore(-1, MakeAfp(u'A', TBytes(1200, 60), TBytes(1200, 60)), false); // flat
    comp.afpload(-1, MakeAfp(u'A', TBytes(1200, 60), TBytes(1200, 60)));
    std::string info1;
    std::string info2;
    int32_t ofs = 0;
    int32_t proz = 0;
    EXPECT_TRUE(comp.afpcomp(0, 1, true, false, 85, 95, info1, info2, ofs, proz));
    EXPECT_EQ(info1, "100% " + K + " 0%");
    // Row 2's full row is not loaded: its flat values are not seen.
    EXPECT_TRUE(comp.afpcomp(2, 2, true, false, 85, 95, info1, info2, ofs, proz));
    // Row 3's full row is loaded, and its flat values of 60 lie in the band that fails
    // afpvalidate, so the pre-test fails.
    EXPECT_FALSE(comp.afpcomp(3, 3, true, false, 85, 95, info1, info2, ofs, proz));
    // The full test needs full rows; without a source row 1 cannot be read.
    EXPECT_FALSE(comp.afpcomp(0, 1, false, false, 85, 95, info1, info2, ofs, proz));
    // The failed full test clears info1 even though the call before filled it.
    EXPECT_EQ(info1, "");
}

TEST(AFPComp, RowsStoresAndLocks) {
    TAFPComp comp;
    // A size of 0 is refused and leaves the table empty; 5 creates five empty rows.
    EXPECT_FALSE(comp.afploadsetup(0));
    EXPECT_EQ(comp.datacount(), 0);
    EXPECT_TRUE(comp.afploadsetup(5));
    EXPECT_EQ(comp.datacount(), 5);
    EXPECT_FALSE(comp.afpcheck(4));
    // afpgrow returns the last valid index: 5 + 3 rows give index 7, and growing by 0 changes
    // nothing.
    EXPECT_EQ(comp.afpgrow(3), 7);
    EXPECT_EQ(comp.afpgrow(0), 7);

    const RAFP audio = MakeAfp(u'A', TBytes(100, 30), TBytes(100, 90));
    // Appending after the eight rows gives index 8.
    EXPECT_EQ(comp.afpload(-1, audio), 8);
    EXPECT_EQ(comp.afpstore(2, audio, false), 2);
    // 20 lies past the nine rows: the index comes back, but datacount stays 9.
    EXPECT_EQ(comp.afpstore(20, audio, true), 20); // outside: nothing stored
    EXPECT_EQ(comp.datacount(), 9);

    RAFP afp;
    EXPECT_TRUE(comp.getafp(8, afp));
    EXPECT_EQ(afp.p2, audio.p2);
    // Without keep only the quick copy stays; the kind of the full row survives.
    EXPECT_FALSE(comp.getafp(2, afp));
    EXPECT_EQ(afp.typ, u'A');
    EXPECT_TRUE(afp.p1.empty());
    EXPECT_TRUE(comp.afpcheck(2));
    EXPECT_TRUE(comp.getquickafp(2, afp));
    // 100 equal values of 30 give three quick-copy entries of 30.
    EXPECT_EQ(afp.p1, TBytes(3, 30));

    // A loaded full row is not replaced, and its quick copy is built once.
    comp.afpload(8, MakeAfp(u'I', TBytes(300, 1), TBytes(300, 1)));
    comp.getafp(8, afp);
    EXPECT_EQ(afp.typ, u'A');
    EXPECT_EQ(afp.p1.size(), 100u);

    // Full-memory mode: unlocking never empties a row.
    comp.afpLockRow(8);
    // Two locks raise the reference count to 2. A third unlock takes the count to -1, and in this
    // mode the full row stays.
    comp.afpLockRow(8);
    comp.getafp(8, afp);
    EXPECT_EQ(afp.internalRefCount, 2);
    comp.afpUnlockRow(8);
    comp.afpUnlockRow(8);
    comp.afpUnlockRow(8);
    EXPECT_EQ(comp.afpLocked(8), -1);
    EXPECT_TRUE(comp.getafp(8, afp));

    // Shrinking to 3 and growing back to 9 leaves rows 3 to 8 empty and unlocked, while rows below
    // 3 keep their data. A count of 0 is ignored.
    comp.afpsetcount(3);
    EXPECT_EQ(comp.datacount(), 3);
    comp.afpsetcount(9);
    EXPECT_FALSE(comp.afpcheck(8)); // cut rows come back empty
    EXPECT_EQ(comp.afpLocked(8), 0);
    EXPECT_TRUE(comp.afpcheck(2));
    comp.afpsetcount(0);
    EXPECT_EQ(comp.datacount(), 9);
}

// A row's kind decides its group for the pre-test: storing another kind into a row whose full row
// is empty moves the quick copy along.
TEST(AFPComp, KindChangeKeepsThePretestRight) {
    std::mt19937 random(8);
    const TBytes p1 = WanderingValues(random, 400);
    const TBytes p2 = WanderingValues(random, 400);
    TAFPComp comp;
    // Row 0 is stored as audio, then stored again in place as a picture, and neither time keeps
    // the full row.
    comp.afpstore(-1, MakeAfp(u'A', p1, p2), false);
    comp.afpstore(0, MakeAfp(u'I', p1, p2), false);
    comp.MarkLoaded();
    const int32_t own = comp.afpload(-1, MakeAfp(u'I', p1, p2));
    std::string info1;
    std::string info2;
    int32_t ofs = 0;
    int32_t proz = 0;
    // The picture pre-test against row 0 passes, so row 0's quick copy follows its new kind.
    EXPECT_TRUE(comp.afpcomp(own, 0, true, false, 85, 95, info1, info2, ofs, proz));
    comp.afpLockRow(own);
    // afpsearch counts row 0 as passing the pre-test, but row 0 has neither a full row nor a cache
    // record to read, so no best row is found.
    const TAFPSearchResult result = comp.afpsearch(own);
    EXPECT_EQ(result.pretestPassed, 1);
    EXPECT_EQ(result.bestRow, -1); // no source for the full row
}

TEST(AFPComp, ReducedMemoryModeReadsFromTheCache) {
    TTempDir dir;
    std::mt19937 random(6);
    std::vector<RAFP> rows;
    TBytes file;
    for (int i = 0; i < 5; ++i) {
        // Row 1 gets only 60 values, fewer than afpcheck accepts.
        const std::size_t n = i == 1 ? 60 : 900;
        rows.push_back(MakeAfp(u'A', WanderingValues(random, n), WanderingValues(random, n)));
        AppendBytes(file, CacheRecord(rows.back(), Identifier(i)));
    }
    WriteFileBytes(dir / "afp00001.afpbin", file);

    TAFPComp comp;
    // QuickCopies mode keeps only quick copies in memory, and full rows stay in the cache file.
    ASSERT_TRUE(comp.loadfromafpcache(dir.path().string(), TAfpCacheLoadMode::QuickCopies));
    EXPECT_EQ(comp.datacount(), 5);
    EXPECT_EQ(comp.datacountloaded(), 5);
    EXPECT_FALSE(comp.afpcheck(1)); // 60 values are too few
    EXPECT_TRUE(comp.afpcheck(4));
    RAFP afp;
    EXPECT_FALSE(comp.getafp(4, afp));

    // The appended own row gets index 5, after the five cache rows.
    const int32_t own = comp.afpload(-1, rows[3]);
    EXPECT_EQ(own, 5);
    // Both rows are locked before the full test, which reads row 3's full row from the cache and
    // keeps it while it stays locked.
    comp.afpLockRow(own);
    comp.afpLockRow(3);
    std::string info1;
    std::string info2;
    int32_t ofs = 0;
    int32_t proz = 0;
    EXPECT_TRUE(comp.afpcomp(own, 3, false, false, 85, 95, info1, info2, ofs, proz));
    EXPECT_EQ(proz, 100);
    // Row 3 was read from the cache and stays while it is locked.
    EXPECT_TRUE(comp.getafp(3, afp));
    EXPECT_EQ(afp.p1, rows[3].p1);
    comp.afpUnlockRow(3);
    EXPECT_FALSE(comp.getafp(3, afp));
    EXPECT_TRUE(comp.afpcheck(3));

    std::string ref;
    EXPECT_TRUE(comp.getReference(2, ref));
    EXPECT_EQ(ref, Identifier(2));
    // The own row came from afpload, not from the cache, so it has no reference and the output is
    // cleared.
    EXPECT_FALSE(comp.getReference(own, ref));
    EXPECT_EQ(ref, "");
    std::string filename;
    EXPECT_TRUE(comp.getsourceafp(0, filename, afp));
    EXPECT_EQ(filename, Identifier(0));
    EXPECT_EQ(afp.p2, rows[0].p2);

    // The own row has no source: unlocked, its full row is gone for good.
    comp.afpUnlockRow(own);
    EXPECT_FALSE(comp.afpcomp(own, 3, false, false, 85, 95, info1, info2, ofs, proz));

    ASSERT_NE(comp.AfpCache(), nullptr);
    EXPECT_EQ(comp.AfpCache()->DsGlobIndex(), 5);
}

// More than a block (50,000) of unusable records before a usable one: the row still gets stored.
TEST(AFPComp, CacheRowBehindManyUnusableRecords) {
    TTempDir dir;
    TBytes file;
    // Each four-byte record is read but unusable and still takes a row: 120000 of them put the
    // real row at index 120000, past two 50,000 blocks.
    const TBytes unusable{0xF0, 0x01, 0x00, 0xFF};
    for (int i = 0; i < 120000; ++i)
        AppendBytes(file, unusable);
    std::mt19937 random(1);
    const RAFP row = MakeAfp(u'A', WanderingValues(random, 100), WanderingValues(random, 100));
    AppendBytes(file, CacheRecord(row, Identifier(7)));
    WriteFileBytes(dir / "afp1.afpbin", file);
    TAFPComp comp;
    comp.loadfromafpcache(dir.path().string(), TAfpCacheLoadMode::FullRows);
    EXPECT_EQ(comp.datacount(), 120001);
    RAFP afp;
    EXPECT_TRUE(comp.getafp(120000, afp));
    EXPECT_EQ(afp.p1, row.p1);
}

// A new load replaces every row of the previous one, appended rows included.
TEST(AFPComp, LoadingAgainReplacesTheRows) {
    TTempDir first;
    TTempDir second;
    std::mt19937 random(12);
    const RAFP a = MakeAfp(u'A', WanderingValues(random, 300), WanderingValues(random, 300));
    const RAFP b = MakeAfp(u'A', WanderingValues(random, 500), WanderingValues(random, 500));
    TBytes twoRows = CacheRecord(a, Identifier(1));
    AppendBytes(twoRows, CacheRecord(a, Identifier(2)));
    WriteFileBytes(first / "afp1.afpbin", twoRows);
    WriteFileBytes(second / "afp1.afpbin", CacheRecord(b, Identifier(3)));
    TAFPComp comp;
    comp.loadfromafpcache(first.path().string(), TAfpCacheLoadMode::QuickCopies);
    // The appended row must go too: after the second load only the one row of the second cache
    // remains.
    comp.afpload(-1, b);
    EXPECT_EQ(comp.datacount(), 3);
    comp.loadfromafpcache(second.path().string(), TAfpCacheLoadMode::QuickCopies);
    EXPECT_EQ(comp.datacount(), 1);
    EXPECT_EQ(comp.datacountloaded(), 1);
    RAFP quick;
    RAFP expected;
    TAFPComp::BuildQuickCopy(b, expected);
    ASSERT_TRUE(comp.getquickafp(0, quick));
    EXPECT_EQ(quick.p1, expected.p1);
    std::string ref;
    EXPECT_TRUE(comp.getReference(0, ref));
    EXPECT_EQ(ref, Identifier(3));
}

TEST(AFPComp, AbortIgnoresFurtherRows) {
    TTempDir dir;
    std::mt19937 random(13);
    WriteFileBytes(dir / "afp1.afpbin", CacheRecord(MakeAfp(u'A', WanderingValues(random, 300),
                                                            WanderingValues(random, 300)),
                                                    Identifier(1)));
    TAFPComp comp;
    // With Abort called before the load, the load still returns true but adds no rows.
    comp.Abort();
    EXPECT_TRUE(comp.loadfromafpcache(dir.path().string(), TAfpCacheLoadMode::QuickCopies));
    EXPECT_FALSE(comp.afpcheck(0));
    EXPECT_EQ(comp.datacount(), 0);
}

TEST(AFPComp, BrokenCacheRaises) {
    TTempDir dir;
    // Two bytes cannot hold a record, so the load throws EAfpCacheError instead of returning
    // false.
    WriteFileBytes(dir / "afp1.afpbin", {0x01, 0x02});
    TAFPComp comp;
    EXPECT_THROW(comp.loadfromafpcache(dir.path().string(), TAfpCacheLoadMode::QuickCopies),
                 EAfpCacheError);
}
