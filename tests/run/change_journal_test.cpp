// What the change journal keeps to restore a file: the old file must come back exactly from the
// new one and the stored blocks, while only the bytes the write changed are stored, for the ways
// our writers and TagLib change files (tag regions replaced at the start and the end, Ogg page
// headers rewritten throughout, an MP4 index moved to the front).
#include "change_journal_unit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<std::uint8_t>;

TBytes Random(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    TBytes bytes(size);
    for (std::uint8_t& byte : bytes)
        byte = static_cast<std::uint8_t>(random());
    return bytes;
}

TBytes Join(std::initializer_list<TBytes> parts) {
    TBytes joined;
    for (const TBytes& part : parts)
        joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

// The audio cut into pages of 4 KiB, each behind a 27-byte header made from seed and its number
// (as an Ogg writer's sequence numbers and checksums).
TBytes Paged(const TBytes& audio, unsigned seed) {
    TBytes paged;
    for (std::size_t offset = 0, page = 0; offset < audio.size(); offset += 4096, ++page) {
        const TBytes header = Random(27, seed * 100000 + static_cast<unsigned>(page));
        paged.insert(paged.end(), header.begin(), header.end());
        paged.insert(paged.end(), audio.begin() + static_cast<std::ptrdiff_t>(offset),
                     audio.begin() +
                         static_cast<std::ptrdiff_t>(std::min(offset + 4096, audio.size())));
    }
    return paged;
}

const TBytes kAudio = Random(1 << 20, 1);

struct TCase {
    const char* name;
    std::function<TBytes()> oldFile, newFile;
    std::int64_t maxStored; // what may be kept at most
};

const TCase kCases[] = {
    {"unchanged", [] { return kAudio; }, [] { return kAudio; }, 0},
    {"head tag grows",
     [] {
         return Join({Random(2000, 2), kAudio});
     },
     [] {
         return Join({Random(3000, 3), kAudio});
     },
     2000},
    {"head tag shrinks",
     [] {
         return Join({Random(5000, 2), kAudio});
     },
     [] {
         return Join({Random(300, 3), kAudio});
     },
     5000},
    {"head and tail tag change",
     [] {
         return Join({Random(2000, 2), kAudio, Random(128, 4)});
     },
     [] {
         return Join({Random(2600, 3), kAudio, Random(128, 5)});
     },
     2000 + 128},
    {"tail tag removed",
     [] {
         return Join({kAudio, Random(128, 4)});
     },
     [] { return kAudio; }, 128},
    {"every page header rewritten",
     [] {
         return Join({Random(900, 2), Paged(kAudio, 6)});
     },
     [] {
         return Join({Random(1500, 3), Paged(kAudio, 7)});
     },
     900 + 257 * 27},
    {"index moved to the front",
     [] {
         return Join({Random(32, 8), kAudio, Random(2000, 9)});
     },
     [] {
         return Join({Random(32, 8), Random(2100, 10), kAudio});
     },
     2000},
    {"new file empty", [] { return Random(3000, 2); }, [] { return TBytes(); }, 3000},
    {"old file empty", [] { return TBytes(); }, [] { return Random(3000, 2); }, 0},
    {"unrelated contents", [] { return Random(50000, 11); }, [] { return Random(40000, 12); },
     50000},
};

TEST(ChangeJournalRestore, RebuildsTheOldFileAndStoresOnlyWhatChanged) {
    for (const TCase& test : kCases) {
        SCOPED_TRACE(test.name);
        const TBytes oldFile = test.oldFile();
        const TBytes newFile = test.newFile();
        const std::vector<RRestoreBlock> blocks = RestoreBlocks(oldFile, newFile);
        EXPECT_TRUE(RebuildOld(newFile, blocks) == oldFile);
        EXPECT_LE(StoredBytes(blocks), test.maxStored);
    }
}

// Blocks that do not fit the file they are applied to (another file, a damaged record) are
// refused instead of reading outside the file.
TEST(ChangeJournalRestore, BlocksOutsideTheFileAreRefused) {
    const TBytes file = Random(100, 1);
    for (const RRestoreBlock& block :
         {RRestoreBlock{90, 11, {}}, RRestoreBlock{101, 0, {}}, RRestoreBlock{0, -1, {}},
          RRestoreBlock{-1, 5, {1, 2}}, RRestoreBlock{INT64_MAX, 2, {}}}) {
        EXPECT_THROW(RebuildOld(file, {block}), EChangeJournalError)
            << block.newOffset << " " << block.length;
    }
}

TEST(ChangeJournalRestore, Sha256OfKnownInputs) {
    const std::string abc = "abc";
    EXPECT_EQ(Sha256Hex(Sha256Of({reinterpret_cast<const std::uint8_t*>(abc.data()), 3})),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Sha256Hex(Sha256Of({})),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

} // namespace
