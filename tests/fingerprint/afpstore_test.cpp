// The store of fingerprints kept from run to run: what it finds again after the program ends,
// which identities it takes for the same file, our own saves, damage left by a crash (also a
// real one: a writer killed while it appends) and a second writer.
#include "afpstore_unit.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>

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

RAFPFileIdentity Identity(uint64_t inode) {
    return {2049, inode, 4'000'000 + static_cast<int64_t>(inode), 1'700'000'000, 123'456'789};
}

void ExpectSame(const std::optional<RAFP>& found, const RAFP& expected) {
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->typ, expected.typ);
    EXPECT_EQ(found->p1, expected.p1);
    EXPECT_EQ(found->p2, expected.p2);
    EXPECT_TRUE(found->loaded);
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
        ASSERT_TRUE(store.Put("/m/a.mp3", Identity(10), Fingerprint(1)));
        ASSERT_TRUE(store.Put("/m/b.mp3", Identity(11), Fingerprint(2)));
        // A later record of a name replaces the earlier one.
        ASSERT_TRUE(store.Put("/m/b.mp3", Identity(12), Fingerprint(3)));
        RAFP unusable;
        EXPECT_FALSE(store.Put("/m/c.mp3", Identity(13), unusable));
    }
    TAFPStore store; // as the next program start finds it
    ASSERT_NO_FATAL_FAILURE(Open(store));
    EXPECT_EQ(store.Count(), 2u);
    ExpectSame(store.Find("/m/a.mp3", Identity(10)), Fingerprint(1));
    ExpectSame(store.Find("/m/b.mp3", Identity(12)), Fingerprint(3));

    struct TCase {
        const char* what;
        std::string name;
        RAFPFileIdentity identity;
        bool found;
    };
    RAFPFileIdentity touched = Identity(10);
    touched.modifiedNanoseconds += 1;
    RAFPFileIdentity grown = Identity(10);
    grown.size += 1;
    RAFPFileIdentity otherDevice = Identity(10);
    otherDevice.device += 1;
    const TCase cases[] = {
        {"replaced record", "/m/b.mp3", Identity(11), false},
        {"modified a nanosecond later", "/m/a.mp3", touched, false},
        {"other size", "/m/a.mp3", grown, false},
        {"copied (other inode)", "/m/a.mp3", Identity(99), false},
        {"other file system", "/m/a.mp3", otherDevice, false},
        {"unknown name and inode", "/m/new.mp3", Identity(98), false},
        // rename and move keep device, inode, size and modification: the same bytes
        {"renamed", "/m/renamed.mp3", Identity(10), true},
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
    ASSERT_TRUE(store.Put("/m/a.mp3", Identity(10), Fingerprint(1)));
    // A save of a file whose stored fingerprint is not that of the file saved carries nothing.
    EXPECT_FALSE(store.Replaced("/m/a.mp3", Identity(11), Identity(20)));
    EXPECT_FALSE(store.Replaced("/m/unknown.mp3", Identity(10), Identity(20)));
    EXPECT_FALSE(store.Find("/m/a.mp3", Identity(20)).has_value());
    ASSERT_TRUE(store.Replaced("/m/a.mp3", Identity(10), Identity(20)));
    ExpectSame(store.Find("/m/a.mp3", Identity(20)), Fingerprint(1));
    EXPECT_FALSE(store.Find("/m/a.mp3", Identity(10)).has_value());
}

// What a crash or a foreign program may leave: the records before the damage stay, the rest is
// dropped and the file is rewritten whole, so that what is added later is found again.
TEST_F(AFPStoreTest, DamageCostsOnlyTheDamagedRecords) {
    const auto lastRecordSize =
        TAFPStore::EncodeRecord({"/m/c.mp3", Identity(3), Fingerprint(3)}).size();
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
                                      Identity(i), Fingerprint(i)));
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
            ASSERT_TRUE(store.Put("/m/later.mp3", Identity(50), Fingerprint(50)));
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
            store.Put("/m/" + std::to_string(i) + ".mp3", Identity(i), Fingerprint(i % 200, 4000));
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
    ASSERT_TRUE(first.Put("/m/a.mp3", Identity(1), Fingerprint(1)));
    TAFPStore second;
    ASSERT_NO_FATAL_FAILURE(Open(second));
    EXPECT_TRUE(second.ReadOnly());
    ExpectSame(second.Find("/m/a.mp3", Identity(1)), Fingerprint(1));
    EXPECT_FALSE(second.Put("/m/b.mp3", Identity(2), Fingerprint(2)));
    EXPECT_TRUE(first.Put("/m/b.mp3", Identity(2), Fingerprint(2)));
}

} // namespace
