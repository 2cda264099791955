/*
 * Unit tests of TAdvancedTag that need no external tool. They cover the extension-based support
 * table, failed and empty results for missing, unsupported and read-only files, and an MP3 round
 * trip. In that round trip one object saves every field and a cover, another reads them back,
 * cleanup() empties the object, and kill() restores the original bytes. Files are synthetic bytes
 * in a TTempDir, and results are checked by whole-file byte comparison.
 */
#include "fault_injection.h"
#include "tag_advanced_unit.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// A fixed pattern cycling through 0xF0 to 0xFC with period 13; index 14 gives 0xF1. Equal counts
// give equal vectors, so a file can be compared with a fresh call.
std::vector<std::uint8_t> AudioBytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t index = 0; index < count; ++index)
        bytes[index] = static_cast<std::uint8_t>(0xF0 + index % 13);
    return bytes;
}

// A 2 x 1 PNG: red, blue.
const std::vector<std::uint8_t> kPng = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00,
    0x00, 0x7B, 0x40, 0xE8, 0xDD, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78,
    0x9C, 0x63, 0xF8, 0xCF, 0x00, 0x04, 0xFF, 0x01, 0x07, 0x00, 0x01, 0xFF, 0xE2, 0x23,
    0x9E, 0x59, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

// Every field is set, including groups, rating and sync position, so the ID3v2 round trip checks
// each of them.
RAdvancedTags FullTags() {
    return {.Track = "3/12",
            .Title = "Title",
            .Artist = "Artist",
            .Album = "Album",
            .Year = "1999",
            .genre = "Rock",
            .comment = "Comment",
            .orgartist = "Original",
            .composer = "Composer",
            .url = "http://example.org/",
            .copyright = "Copyright",
            .encoder = "Encoder",
            .bpm = "120",
            .v_groups = "Party/Auto",
            .v_rating = 4,
            .v_synchpos = 1500};
}

} // namespace

TEST(TAdvancedTag, TagSupportByExtension) {
    struct Case {
        const char* name;
        bool read, write, cover, rating;
    };
    const Case cases[] = {
        {"a.mp3", true, true, true, true},     {"/m/b.MP2", true, true, true, true},
        {"c.aac", true, true, true, true},     {"d.m4a", true, false, false, false},
        {"e.flac", true, true, true, false},   {"f.ogg", true, false, false, false},
        {"g.mid", true, false, false, false},  {"h.wav", true, false, false, false},
        {"i.txt", false, false, false, false}, {"j", false, false, false, false},
    };
    for (const Case& test : cases) {
        // Each out-parameter starts as the opposite of the expected value, so an argument the call
        // does not set fails the check.
        bool read = !test.read;
        bool write = !test.write;
        bool cover = !test.cover;
        bool rating = !test.rating;
        TAdvancedTag::tagsupport(test.name, read, write, cover, rating);
        EXPECT_EQ(read, test.read) << test.name;
        EXPECT_EQ(write, test.write) << test.name;
        EXPECT_EQ(cover, test.cover) << test.name;
        EXPECT_EQ(rating, test.rating) << test.name;
    }
}

TEST(TAdvancedTag, FilesWithoutReaderOrWriter) {
    TTempDir dir;
    const std::string missing = (dir / "missing.mp3").string();
    TAdvancedTag tag;
    tag.setTitle("stays until the next load");
    // A failed load still clears what was set before, as the empty Title shows. The error is the
    // path followed by the not-found text.
    EXPECT_FALSE(tag.loadfromfile(missing, false));
    EXPECT_EQ(tag.Error(), missing + " Datei wurde nicht gefunden");
    EXPECT_EQ(tag.Title(), "");
    tag.setTitle("x");
    // Save and kill on the missing path report the same message as the failed load.
    EXPECT_FALSE(tag.savetofile(missing, PcbTagUserProcess{}, true));
    EXPECT_EQ(tag.Error(), missing + " Datei wurde nicht gefunden");
    EXPECT_FALSE(tag.kill(missing, PcbTagUserProcess{}));
    EXPECT_EQ(tag.Error(), missing + " Datei wurde nicht gefunden");

    // An existing file no reader handles: read with no tag, nothing written.
    const std::filesystem::path text = dir / "notes.txt";
    WriteFileBytes(text, AudioBytes(2000));
    tag.setTitle("left over");
    // An existing file no reader handles loads successfully, with no tag and an empty error.
    ASSERT_TRUE(tag.loadfromfile(text.string(), true));
    EXPECT_FALSE(tag.TagPresent());
    EXPECT_EQ(tag.TagTyp(), tt_unsupported);
    EXPECT_EQ(tag.supportedtags(), RAdvancedTags{});
    EXPECT_EQ(tag.Error(), "");

    // Formats that are read only: saving and killing change nothing.
    for (const char* name : {"notes.txt", "song.ogg", "song.wav", "song.mid"}) {
        const std::filesystem::path file = dir / name;
        WriteFileBytes(file, AudioBytes(2000));
        // Every field set, so any write at all would change the file.
        tag.setsupportedtags(FullTags());
        EXPECT_FALSE(tag.savetofile(file.string(), PcbTagUserProcess{}, true)) << name;
        EXPECT_FALSE(tag.kill(file.string(), PcbTagUserProcess{})) << name;
        // The file keeps its bytes, and no temporary file is left in the folder.
        EXPECT_EQ(ReadFileBytes(file), AudioBytes(2000)) << name;
        EXPECT_FALSE(HasTemporaryFile(dir.path())) << name;
    }
}

// Values go into the file and come back; a reused object starts every file afresh.
TEST(TAdvancedTag, SaveLoadKillRoundTrip) {
    TTempDir dir;
    const std::filesystem::path file = dir / "song.mp3";
    const std::vector<std::uint8_t> audio = AudioBytes(5000);
    WriteFileBytes(file, audio);
    // An unusual mode, checked after the save and again after kill.
    std::filesystem::permissions(file, std::filesystem::perms(0604));
    const std::filesystem::path picture = dir / "front.png";
    // The ID3v2 reader takes pictures of 100 bytes and more; bytes behind the PNG's end are
    // ignored by decoders.
    std::vector<std::uint8_t> paddedPng = kPng;
    // Zero bytes pad the PNG to 200 bytes.
    paddedPng.resize(200, 0);
    WriteFileBytes(picture, paddedPng);

    TAdvancedTag tag;
    ASSERT_TRUE(tag.loadfromfile(file.string(), true)) << tag.Error();
    EXPECT_FALSE(tag.TagPresent());
    tag.setsupportedtags(FullTags());
    ASSERT_TRUE(tag.SetCoverFromFile(picture.string(), 3));
    std::vector<std::string> steps;
    std::int64_t copied = 0;
    ASSERT_TRUE(tag.savetofile(
        file.string(),
        [&](std::int64_t ges, std::int64_t done, const std::string& inf) {
            if (ges == 0)
                steps.push_back(inf);
            else
                copied = std::max(copied, done);
        },
        true))
        << tag.Error();
    EXPECT_FALSE(steps.empty());
    EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0604));
    const std::vector<std::uint8_t> saved = ReadFileBytes(file);
    ASSERT_GT(saved.size(), audio.size());
    // The tag was put in front of the audio: the file's last bytes are the untouched audio.
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), saved.end() - std::ssize(audio)));

    TAdvancedTag reader;
    reader.setTitle("left over");
    ASSERT_TRUE(reader.loadfromfile(file.string(), true)) << reader.Error();
    EXPECT_TRUE(reader.TagPresent());
    EXPECT_EQ(reader.TagTyp(), tt_id3v2);
    EXPECT_EQ(reader.TagVers(), 3);
    // The tag size equals exactly the bytes added before the audio.
    EXPECT_EQ(reader.TagSize(), static_cast<std::int32_t>(saved.size() - audio.size()));
    EXPECT_EQ(reader.supportedtags(), FullTags());
    ASSERT_EQ(reader.Covers().size(), 1u);
    EXPECT_EQ(reader.Covers()[0].CoverMime, "image/png");
    // Decodes the stored picture; its width 2 shows the PNG came back intact.
    const std::unique_ptr<TCoverPicture> shown = reader.GetNewCoverInstance(0);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->width, 2);

    // Without binary objects the picture is not read; the texts are.
    ASSERT_TRUE(reader.loadfromfile(file.string(), false));
    EXPECT_TRUE(reader.Covers().empty());
    EXPECT_EQ(reader.Title(), "Title");

    // cleanup keeps the unmapped items only when asked.
    reader.DataHandler().fMoreTags.push_back({.frametype = tt_id3v2, .framename = "TXXX"});
    // cleanup(true) empties the mapped fields and TagPresent but keeps the unmapped items.
    reader.cleanup(true);
    EXPECT_EQ(reader.moretags().size(), 1u);
    EXPECT_EQ(reader.supportedtags(), RAdvancedTags{});
    EXPECT_FALSE(reader.TagPresent());
    reader.cleanup(false);
    EXPECT_TRUE(reader.moretags().empty());

    ASSERT_TRUE(reader.kill(file.string(), PcbTagUserProcess{})) << reader.Error();
    // kill() removes the whole tag, leaving exactly the original audio bytes.
    EXPECT_EQ(ReadFileBytes(file), audio);
    EXPECT_EQ(reader.supportedtags(), RAdvancedTags{});
    EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0604));
}
