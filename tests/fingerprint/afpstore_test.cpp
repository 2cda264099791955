// The store of fingerprints kept from run to run: what it finds again after the program ends,
// which identities it takes for the same file, our own saves, damage left by a crash (also a
// real one: a writer killed while it appends), a second writer, the header summaries kept beside
// the fingerprints, stores written before those were kept, and callers on several threads.
#include "afpstore_unit.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

RAFP Fingerprint(uint8_t seed, std::size_t windows = 700) {
    RAFP afp;
    afp.typ = u'A';
    afp.loaded = true;
    for (std::size_t i = 0; i < windows; ++i) {
        afp.p1.push_back(static_cast<uint8_t>((seed * 31 + i * 7) % 201));
        afp.p2.push_back(static_cast<uint8_t>((seed * 17 + i * 13) % 201));
    }
    return afp;
}

RFileIdentity Identity(uint64_t inode) {
    return {.device = 2049,
            .inode = inode,
            .size = 4'000'000 + static_cast<int64_t>(inode),
            .modifiedSeconds = 1'700'000'000,
            .modifiedNanoseconds = 123'456'789,
            .changedSeconds = 1'700'000'100,
            .changedNanoseconds = 987'654'321};
}

RMediaSummary Summary(uint32_t seed) {
    RMediaSummary summary;
    summary.format = HIF_MPEG;
    summary.seconds = 180.25 + seed;
    summary.bitrate = 128 + static_cast<int32_t>(seed);
    summary.sampleRate = 44100;
    summary.channels = 2;
    summary.vbr = seed % 2 == 1;
    summary.details = "MPEG 1 Layer 3, Joint stereo";
    return summary;
}

void ExpectSame(const std::optional<RAFPStoreEntry>& found, const RAFP& expected) {
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->afp.typ, expected.typ);
    EXPECT_EQ(found->afp.p1, expected.p1);
    EXPECT_EQ(found->afp.p2, expected.p2);
    EXPECT_TRUE(found->afp.loaded);
}

// A record as the first revision of the store wrote it (no header summary), or with header the
// second (a header summary, no second fingerprint, no failures), or with third the third (no
// change time; no second fingerprint, no failure here). None of them kept the change time.
std::vector<uint8_t> FirstRevisionRecord(const std::string& name, const RFileIdentity& id,
                                         const RAFP& afp,
                                         const std::optional<RMediaSummary>& header = {},
                                         bool third = false) {
    std::vector<uint8_t> payload;
    const auto put = [&](uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            payload.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    put(id.device, 8);
    put(id.inode, 8);
    put(static_cast<uint64_t>(id.size), 8);
    put(static_cast<uint64_t>(id.modifiedSeconds), 8);
    put(static_cast<uint64_t>(id.modifiedNanoseconds), 8);
    put(name.size(), 4);
    payload.insert(payload.end(), name.begin(), name.end());
    put(afp.typ, 2);
    put(afp.p1.size(), 4);
    payload.insert(payload.end(), afp.p1.begin(), afp.p1.end());
    put(afp.p2.size(), 4);
    payload.insert(payload.end(), afp.p2.begin(), afp.p2.end());
    if (header) {
        put(1, 1);
        put(header->format, 1);
        put(std::bit_cast<uint64_t>(header->seconds), 8);
        put(static_cast<uint32_t>(header->bitrate), 4);
        put(static_cast<uint32_t>(header->sampleRate), 4);
        put(static_cast<uint16_t>(header->channels), 2);
        put(static_cast<uint16_t>(header->bitsPerSample), 2);
        put(header->vbr ? 1 : 0, 1);
        put(header->details.size(), 2);
        payload.insert(payload.end(), header->details.begin(), header->details.end());
    }
    if (third) {
        put(0, 1); // no second fingerprint
        put(0, 2); // no failure
    }
    std::vector<uint8_t> record;
    const uint32_t length = static_cast<uint32_t>(payload.size());
    const uint32_t crc = TAFPStore::Crc32(payload);
    for (int i = 0; i < 4; ++i)
        record.push_back(static_cast<uint8_t>(length >> (8 * i)));
    for (int i = 0; i < 4; ++i)
        record.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    record.insert(record.end(), payload.begin(), payload.end());
    return record;
}

class AFPStoreTest : public ::testing::Test {
protected:
    std::filesystem::path File() const { return dir / TAFPStore::kFileName; }
    void Open(TAFPStore& store) {
        std::string error;
        ASSERT_TRUE(store.Open(dir.path().string(), error)) << error;
    }
    TTempDir dir;
};

TEST_F(AFPStoreTest, FindsAFileOnlyUnderAnIdentityOfTheSameContents) {
    {
        TAFPStore store;
        ASSERT_NO_FATAL_FAILURE(Open(store));
        ASSERT_TRUE(store.Put("/m/a.mp3", Identity(10), Fingerprint(1), Summary(1)));
        ASSERT_TRUE(store.Put("/m/b.mp3", Identity(11), Fingerprint(2), Summary(2)));
        // A later record of a name replaces the earlier one.
        ASSERT_TRUE(store.Put("/m/b.mp3", Identity(12), Fingerprint(3), Summary(3)));
        RAFP unusable;
        EXPECT_FALSE(store.Put("/m/c.mp3", Identity(13), unusable, Summary(4)));
    }
    TAFPStore store; // as the next program start finds it
    ASSERT_NO_FATAL_FAILURE(Open(store));
    EXPECT_EQ(store.Count(), 2u);
    ExpectSame(store.Find("/m/a.mp3", Identity(10)), Fingerprint(1));
    ExpectSame(store.Find("/m/b.mp3", Identity(12)), Fingerprint(3));

    struct TCase {
        const char* what;
        std::string name;
        RFileIdentity identity;
        bool found;
    };
    RFileIdentity touched = Identity(10);
    touched.modifiedNanoseconds += 1;
    // Other bytes written, the modification time set back (touch -d): the change time tells.
    RFileIdentity rewritten = Identity(10);
    rewritten.changedSeconds += 5;
    RFileIdentity grown = Identity(10);
    grown.size += 1;
    RFileIdentity otherDevice = Identity(10);
    otherDevice.device += 1;
    const TCase cases[] = {
        {"replaced record", "/m/b.mp3", Identity(11), false},
        {"modified a nanosecond later", "/m/a.mp3", touched, false},
        {"rewritten, modification time set back", "/m/a.mp3", rewritten, false},
        {"other size", "/m/a.mp3", grown, false},
        {"copied (other inode)", "/m/a.mp3", Identity(99), false},
        {"other file system", "/m/a.mp3", otherDevice, false},
        {"unknown name and inode", "/m/new.mp3", Identity(98), false},
        // a rename or move of its folder keeps the whole identity: the same bytes
        {"folder renamed", "/m/renamed.mp3", Identity(10), true},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(store.Find(c.name, c.identity).has_value(), c.found) << c.what;
    // The new name is kept from now on, and the old one still finds the file.
    TAFPStore again;
    ASSERT_NO_FATAL_FAILURE(Open(again));
    ExpectSame(again.Find("/m/renamed.mp3", Identity(10)), Fingerprint(1));
    ExpectSame(again.Find("/m/a.mp3", Identity(10)), Fingerprint(1));
}

TEST_F(AFPStoreTest, OurOwnSaveCarriesTheFingerprintToTheNewFile) {
    TAFPStore store;
    ASSERT_NO_FATAL_FAILURE(Open(store));
    ASSERT_TRUE(store.Put("/m/a.mp3", Identity(10), Fingerprint(1), Summary(1)));
    // A save of a file whose stored fingerprint is not that of the file saved carries nothing.
    EXPECT_FALSE(store.Replaced("/m/a.mp3", Identity(11), Identity(20)));
    EXPECT_FALSE(store.Replaced("/m/unknown.mp3", Identity(10), Identity(20)));
    EXPECT_FALSE(store.Find("/m/a.mp3", Identity(20)).has_value());
    ASSERT_TRUE(store.Replaced("/m/a.mp3", Identity(10), Identity(20)));
    ExpectSame(store.Find("/m/a.mp3", Identity(20)), Fingerprint(1));
    EXPECT_FALSE(store.Find("/m/a.mp3", Identity(10)).has_value());
}

// Our own move or rename: the stored fingerprint follows the file to its new name (and back, as
// undo moves it), never to a file whose identity says it may hold other bytes: a rename moves on
// only the change time.
TEST_F(AFPStoreTest, OurOwnMoveCarriesTheFingerprintToTheNewName) {
    TAFPStore store;
    ASSERT_NO_FATAL_FAILURE(Open(store));
    ASSERT_TRUE(store.Put("/m/a.mp3", Identity(10), Fingerprint(1), Summary(1)));
    const auto renamed = [](RFileIdentity identity) {
        identity.changedSeconds += 7;
        return identity;
    };
    RFileIdentity modified = renamed(Identity(10));
    modified.modifiedNanoseconds += 1;
    RFileIdentity grown = renamed(Identity(10));
    grown.size += 1;
    RFileIdentity otherDevice = renamed(Identity(10));
    otherDevice.device += 1;
    const struct {
        const char* what;
        RFileIdentity before, after;
    } refused[] = {
        {"stored fingerprint of another file", Identity(11), renamed(Identity(11))},
        {"modified on the way", Identity(10), modified},
        {"other size", Identity(10), grown},
        {"a copy (other inode)", Identity(10), renamed(Identity(99))},
        {"other file system", Identity(10), otherDevice},
    };
    for (const auto& c : refused) {
        EXPECT_FALSE(store.Renamed("/m/a.mp3", "/n/a.mp3", c.before, c.after)) << c.what;
        EXPECT_FALSE(store.Find("/n/a.mp3", c.after).has_value()) << c.what;
    }
    const RFileIdentity moved = renamed(Identity(10));
    ASSERT_TRUE(store.Renamed("/m/a.mp3", "/n/Band/01 A.mp3", Identity(10), moved));
    const std::optional<RAFPStoreEntry> found = store.Find("/n/Band/01 A.mp3", moved);
    ExpectSame(found, Fingerprint(1));
    EXPECT_EQ(found->header, Summary(1));
    const RFileIdentity back = renamed(moved);
    ASSERT_TRUE(store.Renamed("/n/Band/01 A.mp3", "/m/a.mp3", moved, back));
    TAFPStore again; // as the next program start finds it
    ASSERT_NO_FATAL_FAILURE(Open(again));
    ExpectSame(again.Find("/m/a.mp3", back), Fingerprint(1));
}

// What a crash or a foreign program may leave: the records before the damage stay, the rest is
// dropped and the file is rewritten whole, so that what is added later is found again.
TEST_F(AFPStoreTest, DamageCostsOnlyTheDamagedRecords) {
    const auto lastRecordSize =
        TAFPStore::EncodeRecord({"/m/c.mp3", Identity(3), Fingerprint(3), Summary(3), {}, {}})
            .size();
    struct TCase {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        std::size_t kept;
    };
    const TCase cases[] = {
        {"torn last record", [&](auto& b) { b.resize(b.size() - lastRecordSize / 2); }, 2},
        {"torn length field", [&](auto& b) { b.resize(b.size() - lastRecordSize + 3); }, 2},
        {"flipped byte in the last record", [](auto& b) { b[b.size() - 5] ^= 0x40; }, 2},
        {"zeros after the records", [](auto& b) { b.resize(b.size() + 4096, 0); }, 3},
        {"huge length",
         [&](auto& b) {
             b.insert(b.end(), {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0});
         },
         3},
        {"other revision", [](auto& b) { b[8] = 9; }, 0},
        {"not a store",
         [](auto& b) {
             b.assign({'h', 'e', 'l', 'l', 'o'});
         },
         0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(File());
        {
            TAFPStore store;
            ASSERT_NO_FATAL_FAILURE(Open(store));
            for (uint8_t i = 1; i <= 3; ++i)
                ASSERT_TRUE(store.Put("/m/" + std::string(1, char('a' + i - 1)) + ".mp3",
                                      Identity(i), Fingerprint(i), Summary(i)));
        }
        std::vector<uint8_t> bytes = ReadFileBytes(File());
        c.damage(bytes);
        WriteFileBytes(File(), bytes);
        {
            TAFPStore store;
            ASSERT_NO_FATAL_FAILURE(Open(store));
            EXPECT_EQ(store.Count(), c.kept);
            for (uint8_t i = 1; i <= c.kept; ++i)
                ExpectSame(
                    store.Find("/m/" + std::string(1, char('a' + i - 1)) + ".mp3", Identity(i)),
                    Fingerprint(i));
            ASSERT_TRUE(store.Put("/m/later.mp3", Identity(50), Fingerprint(50), Summary(50)));
        }
        TAFPStore store;
        ASSERT_NO_FATAL_FAILURE(Open(store));
        EXPECT_EQ(store.Count(), c.kept + 1);
        ExpectSame(store.Find("/m/later.mp3", Identity(50)), Fingerprint(50));
    }
}

TEST_F(AFPStoreTest, AWriterKilledWhileItAppendsLeavesEveryFinishedRecord) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TAFPStore store;
        std::string error;
        if (!store.Open(dir.path().string(), error))
            _exit(2);
        for (uint32_t i = 0;; ++i)
            store.Put("/m/" + std::to_string(i) + ".mp3", Identity(i), Fingerprint(i % 200, 4000),
                      Summary(i));
    }
    // Killed in the middle of its work, most likely inside a write.
    for (int wait = 0; wait < 2000; ++wait) {
        std::error_code error;
        const auto size = std::filesystem::file_size(File(), error);
        if (!error && size > 2'000'000)
            break;
        usleep(1000);
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    TAFPStore store;
    ASSERT_NO_FATAL_FAILURE(Open(store));
    ASSERT_GT(store.Count(), 10u);
    for (uint32_t i = 0; i < store.Count(); ++i)
        ExpectSame(store.Find("/m/" + std::to_string(i) + ".mp3", Identity(i)),
                   Fingerprint(i % 200, 4000));
}

TEST_F(AFPStoreTest, ASecondWriterOnlyReads) {
    TAFPStore first;
    ASSERT_NO_FATAL_FAILURE(Open(first));
    ASSERT_TRUE(first.Put("/m/a.mp3", Identity(1), Fingerprint(1), Summary(1)));
    TAFPStore second;
    ASSERT_NO_FATAL_FAILURE(Open(second));
    EXPECT_TRUE(second.ReadOnly());
    ExpectSame(second.Find("/m/a.mp3", Identity(1)), Fingerprint(1));
    EXPECT_FALSE(second.Put("/m/b.mp3", Identity(2), Fingerprint(2), Summary(2)));
    EXPECT_TRUE(first.Put("/m/b.mp3", Identity(2), Fingerprint(2), Summary(2)));
}

// What a later search among many files reads: the header beside each fingerprint, by path (the
// caller compares the identity), by identity under whatever name, and every entry.
TEST_F(AFPStoreTest, KeepsTheHeaderAndAnswersByPathByIdentityAndForAll) {
    {
        TAFPStore store;
        ASSERT_NO_FATAL_FAILURE(Open(store));
        ASSERT_TRUE(store.Put("/m/a.mp3", Identity(10), Fingerprint(1), Summary(1)));
        ASSERT_TRUE(store.Put("/m/b.flac", Identity(11), Fingerprint(2), std::nullopt));
        RMediaSummary flac;
        flac.format = HIF_FLAC;
        flac.seconds = 31.5;
        flac.bitrate = 912;
        flac.sampleRate = 96000;
        flac.channels = 2;
        flac.bitsPerSample = 24;
        flac.details = "FLAC";
        ASSERT_TRUE(store.Put("/m/c.flac", Identity(12), Fingerprint(3), flac));
    }
    TAFPStore store;
    ASSERT_NO_FATAL_FAILURE(Open(store));
    const std::optional<RAFPStoreEntry> a = store.Find("/m/a.mp3", Identity(10));
    ASSERT_TRUE(a && a->header);
    EXPECT_EQ(*a->header, Summary(1));
    const std::optional<RAFPStoreEntry> b = store.Lookup("/m/b.flac");
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->header.has_value());
    EXPECT_EQ(b->identity, Identity(11));

    const std::optional<RAFPStoreEntry> c = store.Lookup(Identity(12));
    ASSERT_TRUE(c && c->header);
    EXPECT_EQ(c->filename, "/m/c.flac");
    EXPECT_EQ(c->header->bitsPerSample, 24);
    EXPECT_EQ(c->header->bitrate, 912);
    RFileIdentity changed = Identity(12);
    changed.size += 1;
    EXPECT_FALSE(store.Lookup(changed).has_value());
    EXPECT_FALSE(store.Lookup("/m/none.mp3").has_value());

    std::vector<std::string> names;
    store.ForEach([&](const RAFPStoreEntry& entry) { names.push_back(entry.filename); });
    EXPECT_EQ(names, (std::vector<std::string>{"/m/a.mp3", "/m/b.flac", "/m/c.flac"}));
}

// Values no header reader gives must not make a record the next start refuses: that would drop
// it and every record behind it.
TEST_F(AFPStoreTest, OddHeaderValuesAreStoredAsTheyCanBeReadBack) {
    RMediaSummary odd = Summary(1);
    odd.seconds = std::nan("");
    odd.details = std::string("MPEG\0 1", 6) + std::string(1000, 'x');
    RMediaSummary negative = Summary(2);
    negative.seconds = -0.0;
    negative.bitrate = -5;
    {
        TAFPStore store;
        ASSERT_NO_FATAL_FAILURE(Open(store));
        ASSERT_TRUE(store.Put("/m/a.mp3", Identity(1), Fingerprint(1), odd));
        ASSERT_TRUE(store.Put("/m/b.mp3", Identity(2), Fingerprint(2), negative));
        ASSERT_TRUE(store.Put("/m/c.mp3", Identity(3), Fingerprint(3), Summary(3)));
    }
    TAFPStore store;
    ASSERT_NO_FATAL_FAILURE(Open(store));
    EXPECT_EQ(store.Count(), 3u);
    const std::optional<RAFPStoreEntry> a = store.Lookup("/m/a.mp3");
    ASSERT_TRUE(a && a->header);
    EXPECT_EQ(a->header->seconds, 0.0);
    EXPECT_EQ(a->header->details.size(), TAFPStore::kMostDetailBytes);
    const std::optional<RAFPStoreEntry> b = store.Lookup("/m/b.mp3");
    ASSERT_TRUE(b && b->header);
    EXPECT_EQ(b->header->bitrate, 0);
    const std::optional<RAFPStoreEntry> c = store.Lookup("/m/c.mp3");
    ASSERT_TRUE(c && c->header);
    EXPECT_EQ(*c->header, Summary(3));
}

// A store written before headers were kept: its fingerprints are used (no decode), without a
// header. A writer rewrites it in the current form; a process that only reads leaves it as is.
TEST_F(AFPStoreTest, AStoreOfTheFirstRevisionIsReadAndRewritten) {
    std::vector<uint8_t> bytes = {'V', 'C', 'A', 'F', 'P', 'S', 'T', 'O', 1, 0, 0, 0, 0, 0, 0, 0};
    for (uint8_t i = 1; i <= 2; ++i) {
        const std::vector<uint8_t> record = FirstRevisionRecord(
            "/m/" + std::string(1, char('a' + i - 1)) + ".mp3", Identity(i), Fingerprint(i));
        bytes.insert(bytes.end(), record.begin(), record.end());
    }
    WriteFileBytes(File(), bytes);
    {
        // Another process holds the store: read as it is, nothing written.
        const int holder = ::open(File().c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
        TAFPStore reader;
        ASSERT_NO_FATAL_FAILURE(Open(reader));
        EXPECT_TRUE(reader.ReadOnly());
        const std::optional<RAFPStoreEntry> a = reader.Find("/m/a.mp3", Identity(1));
        ExpectSame(a, Fingerprint(1));
        EXPECT_FALSE(a->header.has_value());
        EXPECT_FALSE(reader.Put("/m/c.mp3", Identity(3), Fingerprint(3), Summary(3)));
        ::close(holder);
        EXPECT_EQ(ReadFileBytes(File()), bytes);
    }
    {
        TAFPStore store;
        ASSERT_NO_FATAL_FAILURE(Open(store));
        EXPECT_FALSE(store.ReadOnly());
        EXPECT_EQ(store.Count(), 2u);
        ExpectSame(store.Find("/m/b.mp3", Identity(2)), Fingerprint(2));
        ASSERT_TRUE(store.Put("/m/a.mp3", Identity(1), Fingerprint(1), Summary(1)));
    }
    EXPECT_EQ(TAFPStore::RevisionOf(ReadFileBytes(File())), TAFPStore::kRevision);
    TAFPStore store;
    ASSERT_NO_FATAL_FAILURE(Open(store));
    EXPECT_EQ(store.Count(), 2u);
    const std::optional<RAFPStoreEntry> a = store.Find("/m/a.mp3", Identity(1));
    ExpectSame(a, Fingerprint(1));
    ASSERT_TRUE(a->header.has_value());
    EXPECT_EQ(*a->header, Summary(1));
    const std::optional<RAFPStoreEntry> b = store.Find("/m/b.mp3", Identity(2));
    ExpectSame(b, Fingerprint(2));
    EXPECT_FALSE(b->header.has_value());
}

// A store of the layout before the second fingerprint: every entry keeps its fingerprint and its
// header, tells that it has no second fingerprint (so identification decodes it once more), and
// the store is rewritten in the current revision, where the second fingerprint is then kept.
TEST_F(AFPStoreTest, AStoreOfTheSecondRevisionIsUpgraded) {
    std::vector<uint8_t> bytes = {'V', 'C', 'A', 'F', 'P', 'S', 'T', 'O', 2, 0, 0, 0, 0, 0, 0, 0};
    for (uint8_t i = 1; i <= 3; ++i) {
        const std::vector<uint8_t> record =
            FirstRevisionRecord("/m/" + std::string(1, char('a' + i - 1)) + ".mp3", Identity(i),
                                Fingerprint(i), Summary(i));
        bytes.insert(bytes.end(), record.begin(), record.end());
    }
    WriteFileBytes(File(), bytes);
    const RChromaprint second{{0x12345678u, 0xFFFFFFFFu, 0u, 42u}, 1};
    {
        TAFPStore store;
        ASSERT_NO_FATAL_FAILURE(Open(store));
        EXPECT_EQ(store.Count(), 3u);
        for (uint8_t i = 1; i <= 3; ++i) {
            const std::optional<RAFPStoreEntry> entry =
                store.Find("/m/" + std::string(1, char('a' + i - 1)) + ".mp3", Identity(i));
            ExpectSame(entry, Fingerprint(i));
            ASSERT_TRUE(entry->header.has_value());
            EXPECT_EQ(*entry->header, Summary(i));
            EXPECT_FALSE(entry->chromaprint.has_value());
            EXPECT_FALSE(entry->Failed());
        }
        ASSERT_TRUE(store.Put("/m/a.mp3", Identity(1), Fingerprint(1), Summary(1), second));
    }
    EXPECT_EQ(TAFPStore::RevisionOf(ReadFileBytes(File())), TAFPStore::kRevision);
    TAFPStore store;
    ASSERT_NO_FATAL_FAILURE(Open(store));
    const std::optional<RAFPStoreEntry> a = store.Find("/m/a.mp3", Identity(1));
    ExpectSame(a, Fingerprint(1));
    ASSERT_TRUE(a->chromaprint.has_value());
    EXPECT_EQ(*a->chromaprint, second);
    const std::optional<RAFPStoreEntry> c = store.Find("/m/c.mp3", Identity(3));
    ExpectSame(c, Fingerprint(3));
    EXPECT_EQ(*c->header, Summary(3));
    EXPECT_FALSE(c->chromaprint.has_value());
}

// A store of the layout before change times were kept: an entry is taken for a file of the same
// device, inode, size and modification and keeps that file's change time from then on, so that a
// later rewrite under the same size and modification is found out. A file that differs otherwise
// is not taken.
TEST_F(AFPStoreTest, AStoreOfTheThirdRevisionIsUpgradedAndAdoptsTheChangeTime) {
    std::vector<uint8_t> bytes = {'V', 'C', 'A', 'F', 'P', 'S', 'T', 'O', 3, 0, 0, 0, 0, 0, 0, 0};
    for (uint8_t i = 1; i <= 3; ++i) {
        const std::vector<uint8_t> record =
            FirstRevisionRecord("/m/" + std::string(1, char('a' + i - 1)) + ".mp3", Identity(i),
                                Fingerprint(i), Summary(i), true);
        bytes.insert(bytes.end(), record.begin(), record.end());
    }
    WriteFileBytes(File(), bytes);
    RFileIdentity later = Identity(1);
    later.changedSeconds += 60;
    RFileIdentity touched = Identity(2);
    touched.modifiedSeconds += 1;
    {
        TAFPStore store;
        ASSERT_NO_FATAL_FAILURE(Open(store));
        EXPECT_EQ(store.Count(), 3u);
        const std::optional<RAFPStoreEntry> a = store.Find("/m/a.mp3", Identity(1));
        ExpectSame(a, Fingerprint(1));
        EXPECT_EQ(a->identity, Identity(1));
        EXPECT_EQ(*a->header, Summary(1));
        EXPECT_FALSE(store.Find("/m/b.mp3", touched).has_value());
        // Taken once: another change time is another file now.
        EXPECT_FALSE(store.Find("/m/a.mp3", later).has_value());
        // Our own save carries an entry without change time too.
        ASSERT_TRUE(store.Replaced("/m/c.mp3", Identity(3), Identity(30)));
    }
    EXPECT_EQ(TAFPStore::RevisionOf(ReadFileBytes(File())), TAFPStore::kRevision);
    TAFPStore store;
    ASSERT_NO_FATAL_FAILURE(Open(store));
    ExpectSame(store.Find("/m/a.mp3", Identity(1)), Fingerprint(1));
    EXPECT_FALSE(store.Find("/m/a.mp3", later).has_value());
    ExpectSame(store.Find("/m/c.mp3", Identity(30)), Fingerprint(3));
    // Not seen since the upgrade: still taken by everything but the change time.
    ExpectSame(store.Find("/m/b.mp3", Identity(2)), Fingerprint(2));
}

// Both fingerprints and remembered failures survive the end of the program; a failure is replaced
// by the fingerprint of the file once it changed, and what the reader would refuse is never
// written (the longest second fingerprint, a long failure text with a NUL).
TEST_F(AFPStoreTest, KeepsTheSecondFingerprintAndFailures) {
    RChromaprint longest;
    longest.algorithm = 1;
    for (std::size_t i = 0; i < kChromaprintMostItems + 10; ++i)
        longest.items.push_back(static_cast<uint32_t>(i * 2654435761u));
    const std::string oddFailure = std::string("bad\0 file ") + std::string(3000, 'x');
    {
        TAFPStore store;
        ASSERT_NO_FATAL_FAILURE(Open(store));
        ASSERT_TRUE(store.Put("/m/a.mp3", Identity(1), Fingerprint(1), Summary(1), longest));
        ASSERT_TRUE(store.Put("/m/b.mp3", Identity(2), Fingerprint(2), Summary(2), RChromaprint{}));
        ASSERT_TRUE(store.PutFailure("/m/short.mp3", Identity(3), u'A',
                                     TAFPDecoder::kTooFewWindowsError, Summary(3)));
        ASSERT_TRUE(store.PutFailure("/m/odd.wav", Identity(4), u'A', oddFailure, std::nullopt));
        ASSERT_TRUE(store.PutFailure("/m/later.mp3", Identity(5), u'A', "too short", Summary(5)));
        // Changed since: a fingerprint this time.
        ASSERT_TRUE(store.Put("/m/later.mp3", Identity(6), Fingerprint(6), Summary(6)));
        EXPECT_FALSE(store.PutFailure("/m/none.mp3", Identity(7), u'A', "", Summary(7)));
    }
    TAFPStore store;
    ASSERT_NO_FATAL_FAILURE(Open(store));
    EXPECT_EQ(store.Count(), 5u);
    const std::optional<RAFPStoreEntry> a = store.Find("/m/a.mp3", Identity(1));
    ExpectSame(a, Fingerprint(1));
    ASSERT_TRUE(a->chromaprint.has_value());
    EXPECT_EQ(a->chromaprint->algorithm, 1);
    EXPECT_EQ(a->chromaprint->items,
              std::vector<uint32_t>(longest.items.begin(),
                                    longest.items.begin() + kChromaprintMostItems));
    const std::optional<RAFPStoreEntry> b = store.Find("/m/b.mp3", Identity(2));
    ASSERT_TRUE(b && b->chromaprint.has_value());
    EXPECT_TRUE(b->chromaprint->Empty());

    const std::optional<RAFPStoreEntry> shortOne = store.Find("/m/short.mp3", Identity(3));
    ASSERT_TRUE(shortOne.has_value());
    EXPECT_TRUE(shortOne->Failed());
    EXPECT_EQ(shortOne->failure, TAFPDecoder::kTooFewWindowsError);
    EXPECT_EQ(shortOne->afp.typ, u'A');
    EXPECT_FALSE(shortOne->afp.loaded);
    EXPECT_TRUE(shortOne->afp.p1.empty());
    EXPECT_EQ(shortOne->header, Summary(3));
    EXPECT_FALSE(store.Find("/m/short.mp3", Identity(33)).has_value());

    const std::optional<RAFPStoreEntry> odd = store.Find("/m/odd.wav", Identity(4));
    ASSERT_TRUE(odd && odd->Failed());
    EXPECT_EQ(odd->failure.size(), TAFPStore::kMostFailureBytes);
    EXPECT_EQ(odd->failure.find('\0'), std::string::npos);

    const std::optional<RAFPStoreEntry> later = store.Find("/m/later.mp3", Identity(6));
    ExpectSame(later, Fingerprint(6));
    EXPECT_FALSE(later->Failed());
}

// A run's workers store and find while an accept on another thread carries saves over.
TEST_F(AFPStoreTest, CallsFromSeveralThreadsAtOnce) {
    TAFPStore store;
    ASSERT_NO_FATAL_FAILURE(Open(store));
    constexpr uint32_t kThreads = 4;
    constexpr uint32_t kEach = 50;
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < kThreads; ++t)
        threads.emplace_back([&store, t] {
            for (uint32_t i = 0; i < kEach; ++i) {
                const uint32_t n = t * 1000 + i;
                const std::string name = "/m/" + std::to_string(n) + ".mp3";
                store.Put(name, Identity(n), Fingerprint(static_cast<uint8_t>(n), 100), Summary(n));
                store.Find(name, Identity(n));
                store.Replaced(name, Identity(n), Identity(n + 100000));
                store.Lookup(Identity(n + 100000));
                store.Count();
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    TAFPStore again;
    ASSERT_NO_FATAL_FAILURE(Open(again));
    EXPECT_EQ(again.Count(), kThreads * kEach);
    for (uint32_t t = 0; t < kThreads; ++t)
        for (uint32_t i = 0; i < kEach; ++i) {
            const uint32_t n = t * 1000 + i;
            ExpectSame(again.Find("/m/" + std::to_string(n) + ".mp3", Identity(n + 100000)),
                       Fingerprint(static_cast<uint8_t>(n), 100));
        }
}

} // namespace
