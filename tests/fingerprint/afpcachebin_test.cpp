/*
 * Tests for the cache record layout, the record splitter and TAfpCacheBin's walk over a directory
 * of cache files. Records come either from the writer afptoafpcacheentry, through CacheRecord, or
 * field by field from RawRecord and Block, and ParseAfpCacheRecord reads them back. The splitter
 * is fed a byte stream in chunks of random size. Init walks the files in name order, numbers every
 * record globally and hands each usable one to a callback. Get, GlobalIndex and FileIndex look
 * records up by those numbers, Abort ends a walk early, and broken framing throws EAfpCacheError.
 */
#include "afpcache_test_support.h"
#include "afpcachebin_unit.h"
#include "bitstream7_unit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using TBytes = std::vector<uint8_t>;

// One callback call, with its own copy of the fingerprint so that it outlives the walk.
struct TDelivered {
    int32_t fileindex;
    int32_t dsindex;
    int64_t dsglobindex;
    std::string fguid;
    RAFP afp;
};

// Runs Init and collects what the callback receives.
std::vector<TDelivered> InitCollecting(TAfpCacheBin& cache, const std::filesystem::path& dir) {
    // Entries are pushed in the order Init calls back; if Init throws, the exception passes
    // through and this vector is lost, so tests of failing walks collect into a vector of their
    // own.
    std::vector<TDelivered> delivered;
    cache.Init(dir.string(), [&](int32_t fileindex, int32_t dsindex, int64_t dsglobindex,
                                 const std::string& fguid, const RAFP& afp) {
        delivered.push_back({fileindex, dsindex, dsglobindex, fguid, afp});
    });
    return delivered;
}

// A record put together field by field: {tag, payload} pairs between start and end byte; L is
// computed unless given.
TBytes RawRecord(const std::vector<std::pair<uint8_t, TBytes>>& fields,
                 std::optional<uint16_t> length = std::nullopt) {
    // Start byte plus two placeholder bytes for the little-endian length L, filled in once the
    // size is known.
    TBytes record{kAfpRecordStart, 0, 0};
    for (const auto& [tag, payload] : fields) {
        record.push_back(tag);
        AppendBytes(record, payload);
    }
    record.push_back(kAfpRecordEnd);
    // L counts everything after the start byte and its own two bytes, end byte included: a single
    // field 0xF2 '6' gives F0 L L F2 36 FF, so L is 3; passing a length lets a test write a wrong
    // one.
    const uint16_t l = length.value_or(static_cast<uint16_t>(record.size() - 3));
    record[1] = static_cast<uint8_t>(l & 0xFF);
    record[2] = static_cast<uint8_t>(l >> 8);
    return record;
}

// Payload of a 0xF9 field: the little-endian byte count of TBitStream7's encoding, then the
// encoding itself, which starts with a two-byte value count.
TBytes Block(const TBytes& values) {
    const TBytes block = TBitStream7::Encode(values);
    // Sized first and filled in place: growing a vector made from a list trips GCC 12's bounds
    // warning at -O3.
    TBytes field(2 + block.size());
    field[0] = static_cast<uint8_t>(block.size() & 0xFF);
    field[1] = static_cast<uint8_t>(block.size() >> 8);
    std::copy(block.begin(), block.end(), field.begin() + 2);
    return field;
}

// resize pads short text with zero bytes and cuts long text, so the result always fills the fixed
// identifier field.
TBytes IdentifierBytes(const std::string& text) {
    TBytes bytes(text.begin(), text.end());
    bytes.resize(kAfpIdentifierLength, 0);
    return bytes;
}

} // namespace

TEST(AfpCacheRecord, LayoutOfAHundredValues) {
    TBytes p1(100);
    TBytes p2(100);
    for (int i = 0; i < 100; ++i) {
        p1[static_cast<std::size_t>(i)] = static_cast<uint8_t>(i);
        p2[static_cast<std::size_t>(i)] = static_cast<uint8_t>(200 - i); // bit 7 is dropped
    }
    TBytes record;
    TAfpCacheBin::afptoafpcacheentry(u'6', MakeAfp(u'A', p1, p2), record);
    // 225 bytes are 3 of header, 31 for tag 0xF1 and the identifier, 4 for revision and type, two
    // block fields of 1 + 92 bytes, and the end byte; L is 225 - 3 = 222.
    ASSERT_EQ(record.size(), 225u);
    EXPECT_EQ(record[0], 0xF0);
    EXPECT_EQ(record[1] | (record[2] << 8), 222);
    EXPECT_EQ(record[3], 0xF1);
    // The writer leaves the identifier zero; CacheRecord fills it in afterwards.
    EXPECT_EQ(TBytes(record.begin() + 4, record.begin() + 34), TBytes(30, 0));
    EXPECT_EQ(TBytes(record.begin() + 34, record.begin() + 38), (TBytes{0xF2, '6', 0xF2, 'A'}));
    EXPECT_EQ(record[38], 0xF9);
    // 100 values of 7 bits take 700 bits, which is 88 bytes, plus the two count bytes; with its
    // own two length bytes the field is 92 bytes long, so the second block tag lands at 38 + 1 +
    // 92 = 131.
    EXPECT_EQ(record[39] | (record[40] << 8), 90); // 2 + 88
    EXPECT_EQ(record[131], 0xF9);
    EXPECT_EQ(record[224], 0xFF);

    std::string fguid;
    uint8_t revision = 0;
    RAFP afp;
    ParseAfpCacheRecord(record, fguid, revision, afp);
    // Thirty zero bytes still make an identifier.
    EXPECT_EQ(fguid, std::string(30, '\0'));
    EXPECT_EQ(revision, '6');
    EXPECT_EQ(afp.typ, u'A');
    EXPECT_TRUE(afp.loaded);
    EXPECT_EQ(afp.p1, p1);
    // Values 200 - i exceed 127 for i below 73, so only their low seven bits survive the round
    // trip.
    for (uint8_t& value : p2)
        value &= 0x7F;
    EXPECT_EQ(afp.p2, p2);
}

TEST(AfpCacheRecord, WriterRefusesWhatTheLayoutCannotHold) {
    TBytes record{1, 2, 3};
    // More values than a block counts.
    EXPECT_THROW(
        TAfpCacheBin::afptoafpcacheentry(u'6', MakeAfp(u'A', TBytes(65536), TBytes(70)), record),
        std::length_error);
    // Two blocks of 40,000 values do not fit the 16-bit record length.
    EXPECT_THROW(
        TAfpCacheBin::afptoafpcacheentry(u'6', MakeAfp(u'A', TBytes(40000), TBytes(40000)), record),
        std::length_error);
    // Both refusals leave the output untouched; 40,000 values encode to 35,002 bytes, and two
    // fields of 35,005 bytes already pass 65,535.
    EXPECT_EQ(record, (TBytes{1, 2, 3}));
}

// The cases show how the parser reads: the second field gives the revision, the third the type,
// the fourth and fifth p1 and p2, and a 0xF1 field anywhere in the first eleven gives the
// identifier. Fields of the wrong kind at a position are skipped, and defaults are "", '0', ' '
// and empty values.
TEST(AfpCacheRecord, FieldsByPosition) {
    const TBytes guid = IdentifierBytes("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123");
    const TBytes values{10, 20, 30};
    struct TCase {
        const char* what;
        TBytes record;
        bool usable;
        std::string fguid;
        uint8_t revision;
        char16_t typ;
        std::size_t p1;
        std::size_t p2;
    };
    TBytes latin = guid;
    latin[0] = 0x80; // Windows-1252: the euro sign
    TBytes overrun = RawRecord(
        {{0xF1, guid}, {0xF2, {'6'}}, {0xF2, {'A'}}, {0xF9, Block(values)}, {0xF9, Block(values)}});
    // Setting the high byte of the length turns a short count into one of several thousand bytes.
    overrun[overrun.size() - 7] = 0x40; // p2's block length now reaches far behind the record
    // The second block claims 5 values but carries no data bytes after its count.
    TBytes shortBlock = RawRecord({{0xF1, guid},
                                   {0xF2, {'6'}},
                                   {0xF2, {'A'}},
                                   {0xF9, Block(values)},
                                   {0xF9, {0x02, 0x00, 0x05, 0x00}}});
    // Ten fields with revision, type and both blocks in their positions, followed by five filler
    // byte fields.
    std::vector<std::pair<uint8_t, TBytes>> late = {
        {0xF2, {'6'}}, {0xF2, {'6'}}, {0xF2, {'A'}}, {0xF9, Block(values)}, {0xF9, Block(values)}};
    for (int i = 0; i < 5; ++i)
        late.push_back({0xF2, {'x'}});
    auto eleventh = late;
    eleventh.push_back({0xF1, guid}); // the 11th field is still read
    auto twelfth = late;
    twelfth.push_back({0xF2, {'x'}});
    twelfth.push_back({0xF1, guid}); // the 12th is not

    // A block running past the record clears everything, even the identifier read before it, while
    // a short block drops only its own values; a record is usable only with identifier, a revision
    // other than '0', a type and values in both blocks.
    const std::vector<TCase> cases = {
        {"complete",
         RawRecord({{0xF1, guid},
                    {0xF2, {'6'}},
                    {0xF2, {'A'}},
                    {0xF9, Block(values)},
                    {0xF9, Block(values)}}),
         true, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", '6', u'A', 3, 3},
        {"identifier in another position",
         RawRecord({{0xF2, {'x'}},
                    {0xF2, {'5'}},
                    {0xF1, guid},
                    {0xF9, Block(values)},
                    {0xF9, Block(values)}}),
         false, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", '5', u' ', 3, 3},
        {"byte and block fields elsewhere are skipped",
         RawRecord({{0xF1, guid},
                    {0xF9, Block(values)},
                    {0xF2, {'6'}},
                    {0xF2, {'I'}},
                    {0xF9, Block(values)}}),
         false, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", '0', u'6', 0, 3},
        {"revision '0'",
         RawRecord({{0xF1, guid},
                    {0xF2, {'0'}},
                    {0xF2, {'A'}},
                    {0xF9, Block(values)},
                    {0xF9, Block(values)}}),
         false, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", '0', u'A', 3, 3},
        {"no p2 values",
         RawRecord({{0xF1, guid},
                    {0xF2, {'6'}},
                    {0xF2, {'A'}},
                    {0xF9, Block(values)},
                    {0xF9, Block({})}}),
         false, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", '6', u'A', 3, 0},
        {"unknown tag ends the reading",
         RawRecord({{0xF1, guid},
                    {0xF2, {'6'}},
                    {0xAA, {}},
                    {0xF2, {'A'}},
                    {0xF9, Block(values)},
                    {0xF9, Block(values)}}),
         false, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", '6', u' ', 0, 0},
        {"Windows-1252 identifier",
         RawRecord({{0xF1, latin},
                    {0xF2, {'6'}},
                    {0xF2, {'A'}},
                    {0xF9, Block(values)},
                    {0xF9, Block(values)}}),
         true,
         "\xE2\x82\xAC"
         "BCDEFGHIJKLMNOPQRSTUVWXYZ0123",
         '6', u'A', 3, 3},
        {"block length beyond the record", overrun, false, "", '0', u' ', 0, 0},
        {"block shorter than its count", shortBlock, false, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", '6',
         u'A', 3, 0},
        {"identifier cut by the end", RawRecord({{0xF1, TBytes(10, 'A')}}), false, "", '0', u' ', 0,
         0},
        {"identifier as 11th field", RawRecord(eleventh), true, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123",
         '6', u'A', 3, 3},
        {"identifier as 12th field", RawRecord(twelfth), false, "", '6', u'A', 3, 3},
    };
    // The outputs start out filled, so each case also shows which of them the parser resets;
    // malformed fields inside a well framed record must not throw.
    for (const TCase& c : cases) {
        std::string fguid = "old";
        uint8_t revision = 0;
        RAFP afp = MakeAfp(u'I', {1}, {1});
        ASSERT_NO_THROW(ParseAfpCacheRecord(c.record, fguid, revision, afp)) << c.what;
        EXPECT_EQ(afp.loaded, c.usable) << c.what;
        EXPECT_EQ(fguid, c.fguid) << c.what;
        EXPECT_EQ(revision, c.revision) << c.what;
        EXPECT_EQ(afp.typ, c.typ) << c.what;
        EXPECT_EQ(afp.p1.size(), c.p1) << c.what;
        EXPECT_EQ(afp.p2.size(), c.p2) << c.what;
    }
}

TEST(AfpCacheRecord, WrongStartOrEndByte) {
    TBytes record = CacheRecord(MakeAfp(u'A', TBytes(70, 5), TBytes(70, 6)), Identifier(1));
    // Position 0 holds the start byte 0xF0 and the last position the end byte 0xFF; damaging
    // either must throw with the same message.
    for (std::size_t at : {std::size_t{0}, record.size() - 1}) {
        TBytes broken = record;
        broken[at] = 0x00;
        std::string fguid;
        uint8_t revision = 0;
        RAFP afp;
        try {
            ParseAfpCacheRecord(broken, fguid, revision, afp);
            ADD_FAILURE() << "no error for byte " << at;
        } catch (const EAfpCacheError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "Fehler beim Konvertieren des AFP-Datensatzes:  afpds_start/stop");
        }
    }
}

// Records cut at any chunk boundaries come out exactly as from one piece.
TEST(AfpCacheRecordSplitter, ChunkBoundariesDoNotMatter) {
    // A fixed seed makes the record sizes and chunk cuts repeat from run to run.
    std::mt19937 random(11);
    TBytes file;
    std::vector<std::pair<int64_t, TBytes>> expected;
    for (int i = 0; i < 40; ++i) {
        // Zero values are allowed, so empty blocks are among the records.
        const std::size_t n = std::uniform_int_distribution<std::size_t>(0, 300)(random);
        TBytes record = CacheRecord(
            MakeAfp(u'A', WanderingValues(random, n), WanderingValues(random, n)), Identifier(i));
        // The offset the splitter should report is where the record starts in the whole stream.
        expected.push_back({static_cast<int64_t>(file.size()), record});
        AppendBytes(file, record);
    }
    // These two bytes never form a whole record, so the splitter must keep them pending rather
    // than report them.
    AppendBytes(file, {0xF0, 0x10}); // an unfinished record at the end
    // Even rounds cut the stream into 1 to 7 byte pieces, so nearly every record is split; odd
    // rounds use pieces of up to 900 bytes.
    for (int round = 0; round < 50; ++round) {
        TAfpCacheRecordSplitter splitter;
        std::vector<std::pair<int64_t, TBytes>> got;
        std::size_t position = 0;
        while (position < file.size()) {
            const std::size_t size = std::min(
                file.size() - position,
                std::uniform_int_distribution<std::size_t>(1, round % 2 == 0 ? 7 : 900)(random));
            // Each call passes the stream offset of its piece, from which the splitter works out
            // the offset of a record that began in an earlier piece.
            splitter.Feed(std::span<const uint8_t>(file.data() + position, size),
                          static_cast<int64_t>(position),
                          [&](int64_t offset, std::span<const uint8_t> record) {
                              got.push_back({offset, TBytes(record.begin(), record.end())});
                          });
            position += size;
        }
        ASSERT_EQ(got, expected) << "round " << round;
        // The two bytes of the unfinished record are all that remain.
        EXPECT_EQ(splitter.Pending(), 2u);
    }
}

TEST(AfpCacheBin, EmptyOrMissingDirectoryHasNoRecords) {
    TTempDir dir;
    // The single 0x00 byte would end a walk with an error if this file were read, so an empty
    // result also shows it was skipped.
    std::filesystem::create_directory(dir / "afp0.afpbin"); // a directory is no cache file
    WriteFileBytes(dir / "notes.afpbin", {0x00});           // another name is ignored
    for (const std::filesystem::path& path : {dir.path(), dir / "missing"}) {
        TAfpCacheBin cache;
        EXPECT_TRUE(InitCollecting(cache, path).empty());
        EXPECT_EQ(cache.FileCount(), 0);
        EXPECT_EQ(cache.DsGlobIndex(), 0);
        std::string fguid = "x";
        // A failed Get clears the identifier it was given.
        EXPECT_FALSE(cache.Get(0, fguid));
        EXPECT_EQ(fguid, "");
    }
}

// Global numbers run over the files in name order; records below revision '5' and unusable ones
// take a number but reach neither the callback nor Get.
TEST(AfpCacheBin, WalkNumbersEveryRecord) {
    // The second file is written first: order of the walk follows the names, not the creation.
    TTempDir dir;
    std::mt19937 random(3);
    const RAFP a = MakeAfp(u'A', WanderingValues(random, 80), WanderingValues(random, 80));
    const RAFP b = MakeAfp(u'I', WanderingValues(random, 225), WanderingValues(random, 225));
    TBytes second;
    AppendBytes(second, CacheRecord(a, Identifier(10)));
    // File two holds a usable record, one of revision '4', one of type ' ' and one of revision
    // '5', at global numbers 1 to 4.
    AppendBytes(second, CacheRecord(b, Identifier(11), u'4'));
    AppendBytes(second, CacheRecord(MakeAfp(u' ', {1}, {1}), Identifier(12)));
    AppendBytes(second, CacheRecord(b, Identifier(13), u'5'));
    WriteFileBytes(dir / "afp00002.afpbin", second);
    WriteFileBytes(dir / "afp00001.afpbin", CacheRecord(a, Identifier(1)));

    TAfpCacheBin cache;
    const std::vector<TDelivered> delivered = InitCollecting(cache, dir.path());
    ASSERT_EQ(cache.FileCount(), 2);
    EXPECT_EQ(cache.FileName(0), (dir / "afp00001.afpbin").string());
    // All five records are numbered, the two skipped ones included.
    EXPECT_EQ(cache.DsGlobIndex(), 5);
    ASSERT_EQ(delivered.size(), 3u);
    EXPECT_EQ(delivered[0].fguid, Identifier(1));
    // The first record of the second file has index 0 there and global number 1.
    EXPECT_EQ((std::tuple{delivered[1].fileindex, delivered[1].dsindex, delivered[1].dsglobindex}),
              (std::tuple{1, 0, int64_t{1}}));
    EXPECT_EQ((std::tuple{delivered[2].fileindex, delivered[2].dsindex, delivered[2].dsglobindex,
                          delivered[2].fguid}),
              (std::tuple{1, 3, int64_t{4}, Identifier(13)}));
    EXPECT_EQ(delivered[2].afp.p1, b.p1);

    std::string fguid;
    RAFP afp;
    EXPECT_TRUE(cache.Get(4, fguid, afp));
    EXPECT_EQ(fguid, Identifier(13));
    EXPECT_EQ(afp.typ, u'I');
    EXPECT_EQ(afp.p2, b.p2);
    EXPECT_TRUE(afp.loaded);
    // Numbered but skipped records cannot be fetched, nor can numbers outside 0 to 4.
    EXPECT_FALSE(cache.Get(2, fguid, afp)); // revision '4'
    EXPECT_FALSE(cache.Get(3, fguid));      // typ ' '
    EXPECT_FALSE(cache.Get(5, fguid));
    EXPECT_FALSE(cache.Get(-1, fguid));
    EXPECT_EQ(fguid, "");
    EXPECT_TRUE(cache.Get(0, fguid));
    EXPECT_EQ(fguid, Identifier(1));

    // Global number 3 is the third record, index 2, of the second file.
    const TAfpCacheGlobIndexItem where = cache.GlobalIndex(3);
    EXPECT_EQ(where.fileindex, 1);
    EXPECT_EQ(where.dsindex, 2);
    const TAfpCacheFileIndexItem item = cache.FileIndex(1, 2);
    // Identifiers have a fixed width, so records written without one have the same size as those
    // in the file.
    const int64_t firstTwo =
        static_cast<int64_t>(CacheRecord(a, "").size() + CacheRecord(b, "").size());
    EXPECT_EQ(item.offset, firstTwo);
    // Fingerprints of one value: header 3, identifier field 31, two byte fields 4, two block
    // fields of tag, length and a three-byte encoding, end byte 1, making 50.
    EXPECT_EQ(item.len, 3 + 31 + 4 + 2 * (3 + 3) + 1);
}

// Abort stops the walk at the next chunk or file boundary.
TEST(AfpCacheBin, AbortStopsAtTheNextFile) {
    TTempDir dir;
    const TBytes record = CacheRecord(MakeAfp(u'A', TBytes(70, 50), TBytes(70, 60)), Identifier(1));
    TBytes twice = record;
    AppendBytes(twice, record);
    WriteFileBytes(dir / "afp1.afpbin", twice);
    WriteFileBytes(dir / "afp2.afpbin", record);
    TAfpCacheBin cache;
    // The first call asks to abort, yet the second record of the same chunk still arrives; the
    // second file is never opened, so two records are numbered.
    int delivered = 0;
    cache.Init(dir.path().string(),
               [&](int32_t, int32_t, int64_t, const std::string&, const RAFP&) {
                   ++delivered;
                   cache.Abort();
               });
    EXPECT_EQ(delivered, 2);
    EXPECT_EQ(cache.DsGlobIndex(), 2);
    EXPECT_TRUE(cache.Aborted());
}

// A framing fault in the second file throws, names that file and leaves the third unread.
TEST(AfpCacheBin, BrokenFileEndsTheWalk) {
    const TBytes good = CacheRecord(MakeAfp(u'A', TBytes(70, 50), TBytes(70, 60)), Identifier(1));
    struct TCase {
        const char* what;
        TBytes second;
        std::string reason;
    };
    TBytes trailing = good;
    trailing.push_back(0x00);
    TBytes badEnd = good;
    badEnd.back() = 0x00;
    const std::vector<TCase> cases = {
        {"file does not start with 0xF0", {0x00, 0xF0}, "afpds_start"},
        {"byte after a record is not 0xF0", trailing, "afpds_start"},
        {"record does not end with 0xFF", badEnd,
         "Fehler beim Konvertieren des AFP-Datensatzes:  afpds_start/stop"},
    };
    for (const TCase& c : cases) {
        // Each case gets a fresh directory so no file from an earlier case is walked.
        TTempDir dir;
        WriteFileBytes(dir / "afp1.afpbin", good);
        WriteFileBytes(dir / "afp2.afpbin", c.second);
        WriteFileBytes(dir / "afp3.afpbin", good);
        TAfpCacheBin cache;
        std::vector<TDelivered> delivered;
        try {
            // delivered lives outside the try, so what arrived before the throw can still be
            // counted.
            delivered = {};
            cache.Init(dir.path().string(),
                       [&](int32_t, int32_t, int64_t, const std::string& fguid, const RAFP& afp) {
                           delivered.push_back({0, 0, 0, fguid, afp});
                       });
            ADD_FAILURE() << c.what << ": no error";
        } catch (const EAfpCacheError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "AfpCache DoConvert(): Fehler beim Konvertieren des AFP-Caches: " +
                          (dir / "afp2.afpbin").string() + " " + c.reason)
                << c.what;
        }
        // What was delivered stays readable; the third file is never walked.
        EXPECT_EQ(delivered.size(), c.second.size() > good.size() ? 2u : 1u) << c.what;
        std::string fguid;
        EXPECT_TRUE(cache.Get(0, fguid)) << c.what;
        EXPECT_EQ(cache.DsGlobIndex(), static_cast<int64_t>(delivered.size())) << c.what;
    }
}

// Records cross the 10 MiB read chunks: they are assembled and registered where they lie.
TEST(AfpCacheBin, RecordsAcrossReadChunks) {
    TTempDir dir;
    std::mt19937 random(5);
    TBytes file;
    std::vector<RAFP> fingerprints;
    std::vector<int64_t> offsets;
    // Records stay below about 8.5 KB, since 4,784 values encode to 4,188 bytes, so growing the
    // file just past the chunk size plus 20,000 bytes leaves exactly one record across the chunk
    // boundary with this seed.
    while (file.size() < TAfpCacheBin::kReadChunk + 20000) {
        const std::size_t n = std::uniform_int_distribution<std::size_t>(2000, 4784)(random);
        fingerprints.push_back(
            MakeAfp(u'A', WanderingValues(random, n), WanderingValues(random, n)));
        offsets.push_back(static_cast<int64_t>(file.size()));
        // After the push, offsets.size() is i + 1, which is the number in the identifier of record
        // i.
        AppendBytes(file, CacheRecord(fingerprints.back(),
                                      Identifier(static_cast<int64_t>(offsets.size()))));
    }
    WriteFileBytes(dir / "afp1.afpbin", file);
    TAfpCacheBin cache;
    const std::vector<TDelivered> delivered = InitCollecting(cache, dir.path());
    ASSERT_EQ(delivered.size(), fingerprints.size());
    std::size_t across = 0;
    for (std::size_t i = 0; i < fingerprints.size(); ++i) {
        const TAfpCacheFileIndexItem item = cache.FileIndex(0, static_cast<int32_t>(i));
        ASSERT_EQ(item.offset, offsets[i]);
        const int64_t end = item.offset + item.len;
        // A record starting before the chunk boundary and ending after it is the one spanning two
        // reads.
        if (item.offset < static_cast<int64_t>(TAfpCacheBin::kReadChunk) &&
            end > static_cast<int64_t>(TAfpCacheBin::kReadChunk)) {
            ++across;
            EXPECT_EQ(delivered[i].afp.p1, fingerprints[i].p1);
            std::string fguid;
            RAFP afp;
            ASSERT_TRUE(cache.Get(static_cast<int64_t>(i), fguid, afp));
            EXPECT_EQ(afp.p2, fingerprints[i].p2);
            EXPECT_EQ(fguid, Identifier(static_cast<int64_t>(i + 1)));
        }
    }
    EXPECT_EQ(across, 1u);
}

// Worker threads read records back at the same time; each gets its own record.
TEST(AfpCacheBin, ConcurrentReadsGetTheirRecords) {
    TTempDir dir;
    std::mt19937 random(9);
    TBytes file;
    std::vector<RAFP> fingerprints;
    for (int i = 0; i < 200; ++i) {
        // Sizes vary so the records lie at irregular offsets in the file.
        const std::size_t n = std::uniform_int_distribution<std::size_t>(61, 900)(random);
        fingerprints.push_back(
            MakeAfp(u'A', WanderingValues(random, n), WanderingValues(random, n)));
        AppendBytes(file, CacheRecord(fingerprints.back(), Identifier(i)));
    }
    WriteFileBytes(dir / "afp1.afpbin", file);
    TAfpCacheBin cache;
    InitCollecting(cache, dir.path());
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // Threads 0 and 2 read the even records and threads 1 and 3 the odd ones, so every record is
    // read by two threads at once in each of five rounds.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Each thread has its own output variables; only the cache is shared.
            std::string fguid;
            RAFP afp;
            for (int round = 0; round < 5; ++round)
                for (int i = t; i < 200; i += 2)
                    if (!cache.Get(i, fguid, afp) || fguid != Identifier(i) ||
                        afp.p1 != fingerprints[static_cast<std::size_t>(i)].p1)
                        ++wrong;
        });
    for (std::thread& thread : threads)
        thread.join();
    // wrong is atomic because all four threads count into it.
    EXPECT_EQ(wrong.load(), 0);
}
