#include "afpcache_test_support.h"
#include "afpcomp_unit.h"
#include "afpsearch_unit.h"
#include "plain_search.h"

#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using TBytes = std::vector<uint8_t>;

auto Found(const TAFPSearchResult& result) {
    return std::tuple(result.bestRow, result.match, result.ref, result.stopped);
}

std::vector<std::pair<int32_t, int32_t>> FoundAll(const std::vector<TAFPSearchMatch>& matches) {
    std::vector<std::pair<int32_t, int32_t>> rows;
    for (const TAFPSearchMatch& match : matches)
        rows.emplace_back(match.row, match.match);
    return rows;
}

// A noisy copy: each value replaced by a random one with the given probability, the length cut
// to a share of it.
TBytes Variant(std::mt19937& random, const TBytes& values, double noise, double keep) {
    TBytes copy(values.begin(),
                values.begin() + static_cast<std::ptrdiff_t>(std::max<std::size_t>(
                                     1, static_cast<std::size_t>(values.size() * keep))));
    std::bernoulli_distribution replace(noise);
    std::uniform_int_distribution<int> value(0, 127);
    for (uint8_t& v : copy)
        if (replace(random))
            v = static_cast<uint8_t>(value(random));
    return copy;
}

// Random tables with many near matches: songs that recur as exact and noisy copies, cut copies
// near the length limit, flat copies that fail afpvalidate, other kinds, and p2 arrays of another
// length than p1.
class TRandomTable {
public:
    explicit TRandomTable(uint32_t seed) : random(seed) {
        const int songCount = std::uniform_int_distribution<int>(5, 40)(random);
        for (int s = 0; s < songCount; ++s) {
            const std::size_t n = std::uniform_int_distribution<std::size_t>(61, 1500)(random);
            songs.push_back(
                MakeAfp(RandomKind(), WanderingValues(random, n), WanderingValues(random, n)));
        }
    }

    RAFP Row() {
        const RAFP& song =
            songs[std::uniform_int_distribution<std::size_t>(0, songs.size() - 1)(random)];
        switch (std::uniform_int_distribution<int>(0, 9)(random)) {
        case 0:
            return MakeAfp(RandomKind(), WanderingValues(random, song.p1.size()),
                           WanderingValues(random, song.p1.size()));
        case 1:
        case 2:
            return song;
        case 3: {
            // Another length of p2, longer or shorter.
            const std::size_t n2 =
                std::uniform_int_distribution<std::size_t>(61, song.p1.size() + 200)(random);
            return MakeAfp(song.typ, song.p1, WanderingValues(random, n2));
        }
        case 4:
            return MakeAfp(song.typ, TBytes(song.p1.size(), 60),
                           Variant(random, song.p2, 0.0, 1.0));
        default:
            return Query(song);
        }
    }

    RAFP Query() {
        return Query(
            songs[std::uniform_int_distribution<std::size_t>(0, songs.size() - 1)(random)]);
    }

    RAFP Query(const RAFP& song) {
        const double noise = std::uniform_real_distribution<double>(0.0, 0.35)(random);
        const double keep = std::uniform_real_distribution<double>(0.86, 1.0)(random);
        RAFP copy = MakeAfp(song.typ, Variant(random, song.p1, noise, keep),
                            Variant(random, song.p2, noise, keep));
        if (copy.p1.size() < 61 || copy.p2.size() < 61)
            return song;
        return copy;
    }

    char16_t RandomKind() {
        const int kind = std::uniform_int_distribution<int>(0, 9)(random);
        return kind < 7 ? u'A' : kind < 9 ? u'I' : u'X';
    }

    std::mt19937 random;
    std::vector<RAFP> songs;
};

void WriteCache(const std::filesystem::path& dir, TRandomTable& table, int rows) {
    TBytes first;
    TBytes second;
    for (int r = 0; r < rows; ++r)
        AppendBytes(r < rows / 2 ? first : second, CacheRecord(table.Row(), Identifier(r)));
    WriteFileBytes(dir / "afp00001.afpbin", first);
    WriteFileBytes(dir / "afp00002.afpbin", second);
}

} // namespace

// The search finds what the plain loop finds (the best row, and every matching row), in
// reduced-memory mode (full rows read from the cache) and with every row in memory, and leaves no
// row locked or loaded behind.
TEST(AFPSearch, EqualsThePlainLoopOnRandomCacheTables) {
    int matches = 0;
    int stops = 0;
    for (uint32_t seed = 1; seed <= 24; ++seed) {
        TTempDir dir;
        TRandomTable table(seed);
        WriteCache(dir.path(), table, std::uniform_int_distribution<int>(50, 1200)(table.random));
        for (const TAfpCacheLoadMode mode :
             {TAfpCacheLoadMode::QuickCopies, TAfpCacheLoadMode::FullRows}) {
            TAFPComp comp;
            comp.loadfromafpcache(dir.path().string(), mode);
            for (int q = 0; q < 8; ++q) {
                const int32_t own = comp.afpload(-1, table.Query());
                comp.afpLockRow(own);
                const TAFPSearchResult plain = PlainSearch(comp, own);
                const TAFPSearchResult fast = comp.afpsearch(own);
                comp.afpUnlockRow(own);
                ASSERT_EQ(Found(fast), Found(plain)) << "seed " << seed << " query " << q;
                // Every match, as the search for copies takes them.
                ASSERT_EQ(FoundAll(comp.afpsearchall(own)), PlainSearchAll(comp, own))
                    << "seed " << seed << " query " << q;
                matches += plain.match > 0;
                stops += plain.stopped;
                if (mode == TAfpCacheLoadMode::QuickCopies)
                    for (int32_t c = 0; c < comp.datacountloaded(); ++c) {
                        RAFP afp;
                        ASSERT_FALSE(comp.getafp(c, afp)) << c;
                        ASSERT_EQ(comp.afpLocked(c), 0) << c;
                    }
            }
        }
    }
    // The tables must exercise every outcome.
    EXPECT_GT(matches, 50);
    EXPECT_GT(stops, 20);
    EXPECT_GT(24 * 2 * 8 - matches, 20);
}

// Rows stored directly: values up to 255, every length, kind ' ', no source (so no reference and
// no early stop: the best share over all rows, first row on ties).
TEST(AFPSearch, EqualsThePlainLoopOnStoredRows) {
    for (uint32_t seed = 100; seed < 130; ++seed) {
        TRandomTable table(seed);
        TAFPComp comp;
        const int rows = std::uniform_int_distribution<int>(1, 700)(table.random);
        for (int r = 0; r < rows; ++r) {
            RAFP row = table.Row();
            if (r % 13 == 0)
                row.typ = u' ';
            if (r % 17 == 0)
                row = MakeAfp(u'A', TBytes(r % 90, 200), TBytes(r % 70, 255));
            comp.afpstore(-1, row, r % 3 != 0);
        }
        comp.MarkLoaded();
        for (int q = 0; q < 6; ++q) {
            const int32_t own = comp.afpload(-1, table.Query());
            comp.afpLockRow(own);
            ASSERT_EQ(Found(comp.afpsearch(own)), Found(PlainSearch(comp, own)))
                << "seed " << seed << " query " << q;
            ASSERT_EQ(FoundAll(comp.afpsearchall(own)), PlainSearchAll(comp, own))
                << "seed " << seed << " query " << q;
        }
    }
}

// Where the normal search finds a row, the search with tempo returns exactly its result (row,
// share, reference, early stop) and tries no stretched fingerprint; after a miss it finds nothing
// or a row at another tempo.
TEST(AFPSearch, TempoSearchKeepsEveryResultOfTheNormalSearch) {
    int matches = 0;
    for (uint32_t seed = 200; seed < 210; ++seed) {
        TTempDir dir;
        TRandomTable table(seed);
        WriteCache(dir.path(), table, std::uniform_int_distribution<int>(50, 600)(table.random));
        TAFPComp comp;
        comp.loadfromafpcache(dir.path().string(), TAfpCacheLoadMode::QuickCopies);
        for (int q = 0; q < 8; ++q) {
            const RAFP query = table.Query();
            // The search for a fingerprint that is no row finds the same and leaves the table as
            // it was.
            const int32_t rows = comp.datacount();
            const TAFPSearchResult outside = comp.afpsearchtempofor(query);
            ASSERT_EQ(comp.datacount(), rows);
            const int32_t own = comp.afpload(-1, query);
            comp.afpLockRow(own);
            const TAFPSearchResult plain = PlainSearch(comp, own);
            const TAFPSearchResult tempo = comp.afpsearchtempo(own);
            comp.afpUnlockRow(own);
            EXPECT_EQ(Found(outside), Found(tempo)) << "seed " << seed << " query " << q;
            EXPECT_EQ(outside.tempoFactor, tempo.tempoFactor);
            if (plain.bestRow >= 0) {
                ++matches;
                EXPECT_EQ(Found(tempo), Found(plain)) << "seed " << seed << " query " << q;
                EXPECT_EQ(tempo.tempoFactor, 1.0);
                EXPECT_EQ(tempo.tempoPretests, 0);
            } else if (tempo.bestRow >= 0) {
                EXPECT_NE(tempo.tempoFactor, 1.0);
                EXPECT_GE(tempo.match, TAFPComp::kMinShareAudio - TAFPComp::kTempoShareAllowance);
            }
            for (int32_t c = 0; c < comp.datacountloaded(); ++c)
                ASSERT_EQ(comp.afpLocked(c), 0) << c;
        }
    }
    EXPECT_GT(matches, 20);
}

// Worker threads append their files and search at once, some with the plain loop: every search
// finds what a plain loop finds afterwards on its own.
TEST(AFPSearch, ConcurrentSearchesAndAppends) {
    TTempDir dir;
    TRandomTable table(77);
    WriteCache(dir.path(), table, 1500);
    TAFPComp comp;
    comp.loadfromafpcache(dir.path().string(), TAfpCacheLoadMode::QuickCopies);
    std::vector<RAFP> queries;
    for (int q = 0; q < 48; ++q)
        queries.push_back(table.Query());
    std::mutex lock;
    std::vector<std::pair<int32_t, TAFPSearchResult>> found;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (std::size_t q = static_cast<std::size_t>(t); q < queries.size(); q += 4) {
                const int32_t own = comp.afpload(-1, queries[q]);
                comp.afpLockRow(own);
                const TAFPSearchResult result =
                    t % 2 == 0 ? comp.afpsearch(own) : PlainSearch(comp, own);
                std::lock_guard guard(lock);
                found.push_back({own, result});
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_EQ(found.size(), queries.size());
    for (const auto& [own, result] : found)
        EXPECT_EQ(Found(result), Found(PlainSearch(comp, own))) << own;
}

// The vector kernels count exactly like the plain one, at every length and threshold.
TEST(AFPSearch, KernelsEqualThePlainCount) {
    std::mt19937 random(5);
    for (int round = 0; round < 600; ++round) {
        const uint32_t q1 = std::uniform_int_distribution<uint32_t>(1, 140)(random);
        const uint32_t q2 = std::uniform_int_distribution<uint32_t>(1, 140)(random);
        const uint32_t count = std::uniform_int_distribution<uint32_t>(0, 60)(random);
        TBytes own1 = WanderingValues(random, q1, 0, 255);
        TBytes own2 = WanderingValues(random, q2, 0, 255);
        const uint32_t headWidth = TQuickEntries::HeadWidth(q1);
        TBytes head;
        TBytes tail;
        TBytes area2;
        std::vector<TBytes> p1s;
        const double noise = std::uniform_real_distribution<double>(0.0, 0.5)(random);
        for (uint32_t k = 0; k < count; ++k) {
            p1s.push_back(Variant(random, own1, noise, 1.0));
            head.insert(head.end(), p1s.back().begin(), p1s.back().begin() + headWidth);
            tail.insert(tail.end(), p1s.back().begin() + headWidth, p1s.back().end());
            AppendBytes(area2, Variant(random, own2, noise, 1.0));
        }
        for (TBytes* area : {&head, &tail, &area2})
            area->resize(area->size() + kQuickReadPadding);
        own1.resize(q1 + kQuickReadPadding);
        own2.resize(q2 + kQuickReadPadding);
        TQuickPretest test;
        test.ownP1 = own1.data();
        test.ownP2 = own2.data();
        test.n1 = std::uniform_int_distribution<uint32_t>(1, q1)(random);
        test.n2 = std::uniform_int_distribution<uint32_t>(0, q2)(random);
        test.divisor = test.n1;
        test.neededShareSum = 2 * std::uniform_int_distribution<int64_t>(-5, 160)(random);
        test.tolerance = static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 40)(random));
        const TQuickEntries entries{head.data(), tail.data(), area2.data(), q1, q2, count};
        std::vector<uint32_t> fast;
        std::vector<uint32_t> plain;
        PretestEntries(test, entries, fast);
        PretestEntriesPlain(test, entries, plain);
        ASSERT_EQ(fast, plain) << "round " << round;
        // And both agree with counting every value.
        std::vector<uint32_t> counted;
        for (uint32_t k = 0; k < count; ++k) {
            const auto c1 = static_cast<uint32_t>(
                CountWithinTolerance(own1.data(), p1s[k].data(), test.n1, test.tolerance));
            const auto c2 = static_cast<uint32_t>(CountWithinTolerance(
                own2.data(), area2.data() + std::size_t{k} * q2, test.n2, test.tolerance));
            if (test.Passes(c1, c2))
                counted.push_back(k);
        }
        ASSERT_EQ(fast, counted) << "round " << round;
    }
}
