/*
 * Tests the ID3v1 layer: the genre table, the encoding of fields into a 128-byte block and their
 * decoding back, and how TSimpleTag loads, saves, empties and removes that block at the end of a
 * file. Files are built in temporary directories from marker-free audio bytes and blocks assembled
 * byte by byte, then read back raw, through a fresh TSimpleTag, and through python3-mutagen in
 * both directions. Save checks compare the written tail with EncodeID3v1Block of the tag's own
 * values, so the encoding rules are pinned down once, in the block tests.
 */
#include "fault_injection.h"
#include "tag_simple_unit.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>

// GoogleTest uses a PrintTo overload for RSimpleTags when printing values in failed EXPECT_EQ
// messages, so a mismatch lists each field by name instead of raw object bytes.
void PrintTo(const RSimpleTags& tags, std::ostream* out) {
    *out << "{Track \"" << tags.Track << "\", Title \"" << tags.Title << "\", Artist \""
         << tags.Artist << "\", Album \"" << tags.Album << "\", Year \"" << tags.Year
         << "\", genre \"" << tags.genre << "\", comment \"" << tags.comment << "\"}";
}

namespace {

// Audio stand-in: a file of count bytes that cannot be mistaken for a tag.
std::vector<std::uint8_t> AudioBytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    // Values run from 0x80 to 0xBC and repeat every 61 bytes (index 61 gives 0x80 again); none is
    // zero or 'T', so the last 128 bytes never read as a tag marker or as a zero-filled tag slot.
    for (std::size_t index = 0; index < count; ++index)
        bytes[index] = static_cast<std::uint8_t>(0x80 + index % 61);
    return bytes;
}

// A tag block with raw field bytes at their offsets.
TID3v1Block RawBlock(std::string title, std::string comment, std::uint8_t track,
                     std::uint8_t genre) {
    // Value-initialised, so every byte not set below is zero and reads as an empty field.
    TID3v1Block block{};
    std::copy_n("TAG", 3, block.begin());
    std::copy_n(title.begin(), std::min<std::size_t>(title.size(), 30), block.begin() + 3);
    // The comment field starts at 97 and may take up to 30 bytes, reaching byte 126; the track
    // byte is written after it and so wins over a 30-character comment's last byte.
    std::copy_n(comment.begin(), std::min<std::size_t>(comment.size(), 30), block.begin() + 97);
    block[126] = track;
    block[127] = genre;
    return block;
}

// Runs a python3-mutagen script with arguments; its output.
std::string RunPython(const std::string& script, const std::vector<std::string>& args) {
    std::string output;
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value;
    // a failing script is reported and its output still returned for the caller's checks.
    EXPECT_EQ(RunPythonScript(script, args, &output), 0) << output;
    return output;
}

} // namespace

// Valid indices run from 0 to 147; 148 and -1 both give an empty name. The loop checks that every
// name maps back to its own position.
TEST(ID3v1Genres, TableFixesTheIndexOrder) {
    EXPECT_EQ(ID3v1Genres.size(), 148u);
    EXPECT_EQ(ID3v1GenreName(0), "Blues");
    EXPECT_EQ(ID3v1GenreName(17), "Rock");
    EXPECT_EQ(ID3v1GenreName(67), "Psychadelic"); // spelled as the format has it
    EXPECT_EQ(ID3v1GenreName(147), "Synthpop");
    EXPECT_EQ(ID3v1GenreName(148), "");
    EXPECT_EQ(ID3v1GenreName(-1), "");
    for (std::size_t index = 0; index < ID3v1Genres.size(); ++index)
        EXPECT_EQ(ID3v1GenreIndex(ID3v1Genres[index]), index) << ID3v1Genres[index];
}

// Each case checks only the slice from offset for expected.size() bytes, so a case pins down one
// field without restating the whole block.
TEST(ID3v1Block, EncodesFieldBytes) {
    struct Case {
        const char* what;
        RSimpleTags tags;
        std::size_t offset;
        std::vector<std::uint8_t> expected;
    };
    const std::string title35 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghi";
    // Worked numbers: "3/12" keeps the part before the slash, giving 3; "300" does not fit a byte
    // and gives 0; "  rock " is trimmed and matched regardless of case to index 17; a 40-character
    // comment keeps 28 characters at 97 to 124, leaving byte 125 zero; the year's 4 bytes end at
    // 96, and the zero at 97 shows nothing spilled into the comment.
    const Case cases[] = {
        {"genre found trimmed, any case", {.genre = "  rock "}, 127, {17}},
        {"genre not in the table", {.genre = "Krautrock"}, 127, {255}},
        {"no genre", {}, 127, {255}},
        {"genre with German upper-casing", {.genre = "hip-hop"}, 127, {7}},
        {"track above 255", {.Track = "300"}, 126, {0}},
        {"track of a set", {.Track = "3/12"}, 126, {3}},
        {"track with blanks and sign", {.Track = " +7"}, 126, {7}},
        {"negative track", {.Track = "-3"}, 126, {0}},
        {"track not a number", {.Track = "x3"}, 126, {0}},
        {"track 255", {.Track = "255"}, 126, {255}},
        {"track with many digits", {.Track = "000000000000000000009"}, 126, {9}},
        {"track overflowing", {.Track = "99999999999999999999"}, 126, {0}},
        {"title cut to 30",
         {.Title = title35},
         3,
         std::vector<std::uint8_t>(title35.begin(), title35.begin() + 30)},
        {"umlaut as one ANSI byte", {.Title = "Müller"}, 3, {'M', 0xFC, 'l', 'l', 'e', 'r', 0}},
        {"empty title leaves artist at 33", {.Artist = "Band"}, 3, std::vector<std::uint8_t>(30)},
        {"artist at 33", {.Artist = "Band"}, 33, {'B', 'a', 'n', 'd', 0}},
        {"year cut to 4", {.Year = "1999-05"}, 93, {'1', '9', '9', '9', 0}},
        {"comment cut to 28, then zero byte 125",
         {.comment = std::string(40, 'c')},
         97,
         [] {
             std::vector<std::uint8_t> bytes(28, 'c');
             bytes.push_back(0);
             return bytes;
         }()},
    };
    for (const Case& test : cases) {
        const TID3v1Block block = EncodeID3v1Block(test.tags);
        ASSERT_TRUE(std::equal(block.begin(), block.begin() + 3, "TAG")) << test.what;
        // Copies the range [offset, offset + expected.size()) of the encoded block for comparison.
        const std::vector<std::uint8_t> actual(
            block.begin() + static_cast<std::ptrdiff_t>(test.offset),
            block.begin() + static_cast<std::ptrdiff_t>(test.offset + test.expected.size()));
        EXPECT_EQ(actual, test.expected) << test.what;
    }
}

// Each case decodes a block built by RawBlock and compares all fields at once; the marker check
// comes after the table.
TEST(ID3v1Block, DecodesFields) {
    struct Case {
        const char* what;
        TID3v1Block block;
        RSimpleTags expected;
    };
    // The title field from offset 3 is overwritten with the raw bytes below, which start with a
    // UTF-16 byte-order mark; the expected title is given in the last case.
    TID3v1Block utf16Title = RawBlock("", "", 1, 255);
    const std::uint8_t utf16[] = {0xFF, 0xFE, 'H', 0, 0xE4, 0, 0, 0, 'x', 0};
    std::copy(std::begin(utf16), std::end(utf16), utf16Title.begin() + 3);
    // Worked numbers: track byte 0 reads as "0"; genre byte 148 is one past the 148-entry table
    // and reads as empty. A 28-character comment leaves byte 125 zero; setting bytes 125 and 126
    // to 'B' and 'C' still yields the 28-character comment, with track "67", the code of 'C'.
    const Case cases[] = {
        {"track byte 0 is \"0\", genre 255 empty",
         RawBlock("Song", "", 0, 255),
         {.Track = "0", .Title = "Song"}},
        {"genre above the table is empty", RawBlock("", "", 5, 148), {.Track = "5"}},
        {"genre index", RawBlock("", "", 5, 9), {.Track = "5", .genre = "Metal"}},
        // ID3v1.0: the comment runs to byte 126, whose character code then reads as the track.
        {"30-character comment of ID3v1.0",
         RawBlock("", "abcdefghijklmnopqrstuvwxyz1A", 0, 255),
         {.Track = "0", .comment = "abcdefghijklmnopqrstuvwxyz1A"}},
        {"30-character comment of ID3v1.0 (track from its last character)",
         [] {
             TID3v1Block block = RawBlock("", "abcdefghijklmnopqrstuvwxyz1A", 0, 255);
             block[125] = 'B';
             block[126] = 'C';
             return block;
         }(),
         {.Track = "67", .comment = "abcdefghijklmnopqrstuvwxyz1A"}},
        {"spaces and control characters trimmed",
         RawBlock("  \tPadded  ", "", 1, 255),
         {.Track = "1", .Title = "Padded"}},
        {"bytes behind a terminator are left over, not text",
         RawBlock(std::string("New\0Old title", 13), "", 1, 255),
         {.Track = "1", .Title = "New"}},
        {"ANSI bytes", RawBlock("M\xFCller \x80", "", 1, 255), {.Track = "1", .Title = "Müller €"}},
        {"field with a UTF-16 byte-order mark", utf16Title, {.Track = "1", .Title = "Hä"}},
    };
    for (const Case& test : cases) {
        const std::optional<RSimpleTags> tags = DecodeID3v1Block(test.block);
        ASSERT_TRUE(tags) << test.what;
        EXPECT_EQ(*tags, test.expected) << test.what;
    }
    // A lowercase 't' breaks the "TAG" marker, so the block is not a tag and decoding yields no
    // value.
    TID3v1Block noMarker = RawBlock("Song", "", 1, 1);
    noMarker[0] = 't';
    EXPECT_FALSE(DecodeID3v1Block(noMarker));
}

// Where the tag goes and what the file looks like afterwards.
TEST(TSimpleTag, SaveChoosesPositionAndKeepsAudio) {
    // expectedSize is the file's size after the save: either the original size or the size plus
    // one 128-byte tag.
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
        std::size_t expectedSize;
    };
    std::vector<std::uint8_t> zeroEnded = AudioBytes(1000);
    std::fill(zeroEnded.end() - 128, zeroEnded.end(), 0);
    std::vector<std::uint8_t> tagged = AudioBytes(1000);
    const TID3v1Block oldTag = RawBlock("Old", "old comment", 9, 1);
    std::copy(oldTag.begin(), oldTag.end(), tagged.end() - 128);
    // 201 bytes without a tag grows by 128 to 329; a file ending in 128 zero bytes has that slot
    // reused in place and stays at 1000, as does a file with a tag.
    const Case cases[] = {
        {"201 bytes without tag: appended", AudioBytes(201), 329},
        {"ends in 128 zero bytes: overwritten", zeroEnded, 1000},
        {"has a tag: overwritten", tagged, 1000},
    };
    for (const Case& test : cases) {
        TTempDir dir;
        const std::filesystem::path file = dir / "song.mp3";
        WriteFileBytes(file, test.file);
        // An unusual mode is set so the check below shows the save keeps the file's permissions.
        std::filesystem::permissions(file, std::filesystem::perms(0640));

        TSimpleTag tag;
        tag.setTitle("New title");
        tag.setArtist("Artist");
        tag.setTrack("4");
        tag.setgenre("Jazz");
        ASSERT_TRUE(tag.savetofile(file.string())) << test.what << ": " << tag.error();

        const std::vector<std::uint8_t> written = ReadFileBytes(file);
        ASSERT_EQ(written.size(), test.expectedSize) << test.what;
        // The audio is everything before the final tag, for example 329 - 128 = 201 or 1000 - 128
        // = 872.
        const std::size_t audioSize = test.expectedSize - 128;
        EXPECT_TRUE(std::equal(written.begin(), written.begin() + audioSize, test.file.begin()))
            << test.what;
        // The expected tail comes from the tag's own values through the encoder, which the block
        // tests already pin down.
        const TID3v1Block expected = EncodeID3v1Block(tag.supportedtags());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), written.begin() + audioSize))
            << test.what;
        EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0640))
            << test.what;
        EXPECT_FALSE(HasTemporaryFile(dir.path())) << test.what;

        TSimpleTag reader;
        ASSERT_TRUE(reader.loadfromfile(file.string())) << reader.error();
        EXPECT_TRUE(reader.tagPresent());
        EXPECT_EQ(reader.Title(), "New title");
        EXPECT_EQ(reader.Artist(), "Artist");
        EXPECT_EQ(reader.Track(), "4");
        EXPECT_EQ(reader.genre(), "Jazz");
    }
}

// Loading and saving report German error texts that name the file and, for small files, the method
// that refused.
TEST(TSimpleTag, LoadAndSaveResults) {
    TTempDir dir;
    const std::string missing = (dir / "missing.mp3").string();
    const std::string small = (dir / "small.mp3").string();
    WriteFileBytes(small, AudioBytes(200));
    const std::string untagged = (dir / "untagged.mp3").string();
    WriteFileBytes(untagged, AudioBytes(201));
    const std::string text = (dir / "notes.txt").string();
    WriteFileBytes(text, AudioBytes(500));

    TSimpleTag tag;
    EXPECT_FALSE(tag.loadfromfile(missing));
    EXPECT_EQ(tag.error(), missing + " Datei nicht gefunden");
    EXPECT_FALSE(tag.savetofile(missing));
    EXPECT_EQ(tag.error(), missing + " Datei nicht gefunden");

    // The limit is inclusive: 200 bytes are refused with "<= 200 Bytes", while the 201-byte file
    // below loads. A refused save leaves the bytes as they were.
    EXPECT_FALSE(tag.loadfromfile(small));
    EXPECT_EQ(tag.error(), small + " <= 200 Bytes! (loadfromfileid3v1)");
    EXPECT_FALSE(tag.savetofile(small));
    EXPECT_EQ(tag.error(), small + " <= 200 Bytes! (savetofile)");
    EXPECT_EQ(ReadFileBytes(small), AudioBytes(200));

    // A file with no tag still reports the ID3v1 type, version 1 and size 128, with every field
    // empty.
    ASSERT_TRUE(tag.loadfromfile(untagged)) << tag.error();
    EXPECT_FALSE(tag.tagPresent());
    EXPECT_EQ(tag.tagTyp(), tt_id3v1);
    EXPECT_EQ(tag.tagVers(), 1);
    EXPECT_EQ(tag.tagSize(), 128);
    EXPECT_EQ(tag.supportedtags(), RSimpleTags{});

    // Other formats have no ID3v1 tag: reading does nothing, writing refuses.
    ASSERT_TRUE(tag.loadfromfile(text));
    EXPECT_EQ(tag.tagTyp(), tt_unsupported);
    EXPECT_FALSE(tag.savetofile(text));
    EXPECT_FALSE(tag.kill(text));
    EXPECT_EQ(ReadFileBytes(text), AudioBytes(500));

    // Support is decided by the name's extension regardless of case ("a.MP2"); a name without an
    // extension is not supported.
    for (const char* name : {"a.mp3", "a.MP2", "a.aiff", "a.aac"})
        EXPECT_TRUE(TSimpleTag::tagsupport(name)) << name;
    // An ID3v1 tag behind an MP4 file's atoms is no place for its tags.
    for (const char* name : {"a.flac", "a.ogg", "a.wav", "a.wma", "a.m4a", "a"})
        EXPECT_FALSE(TSimpleTag::tagsupport(name)) << name;
}

// kill keeps the 128-byte tag but empties it, so the size stays 1000 and the tag is still present.
TEST(TSimpleTag, KillLeavesAnEmptyTag) {
    TTempDir dir;
    const std::filesystem::path file = dir / "song.mp3";
    std::vector<std::uint8_t> bytes = AudioBytes(1000);
    const TID3v1Block oldTag = RawBlock("Old", "old comment", 9, 17);
    std::copy(oldTag.begin(), oldTag.end(), bytes.end() - 128);
    WriteFileBytes(file, bytes);

    TSimpleTag tag;
    ASSERT_TRUE(tag.loadfromfile(file.string()));
    ASSERT_EQ(tag.Title(), "Old");
    ASSERT_TRUE(tag.kill(file.string())) << tag.error();
    EXPECT_EQ(std::filesystem::file_size(file), 1000u);
    ASSERT_TRUE(tag.loadfromfile(file.string()));
    EXPECT_TRUE(tag.tagPresent());
    // An emptied tag reads back with Track "0", because a zero track byte decodes as "0", and with
    // genre byte 255, which means no genre.
    EXPECT_EQ(tag.supportedtags(), RSimpleTags{.Track = "0"});
    EXPECT_EQ(ReadFileBytes(file).back(), 255); // genre none

    // Killing again changes no byte: the file is left alone.
    const auto before = std::filesystem::last_write_time(file);
    // The inode is recorded because a save that replaced the file with a new copy would give it a
    // new inode even if the bytes were the same.
    const std::uint64_t inode = [&] {
        struct stat status {};
        ::stat(file.c_str(), &status);
        return static_cast<std::uint64_t>(status.st_ino);
    }();
    ASSERT_TRUE(tag.kill(file.string()));
    struct stat status {};
    ::stat(file.c_str(), &status);
    // Same inode and same modification time show the second kill neither replaced nor wrote the
    // file.
    EXPECT_EQ(status.st_ino, inode);
    EXPECT_EQ(std::filesystem::last_write_time(file), before);
}

// A file without a tag is left alone by every way of emptying or removing one (no empty tag is
// appended); removing a tag takes exactly its 128 bytes and nothing of the audio.
TEST(TSimpleTag, RemovingOrEmptyingLeavesAnUntaggedFileAlone) {
    // The zero-ended file keeps all 1000 bytes when removed: unlike a save, which reuses that
    // slot, removing does not count zero bytes as a tag.
    std::vector<std::uint8_t> zeroEnded = AudioBytes(1000);
    std::fill(zeroEnded.end() - 128, zeroEnded.end(), 0);
    std::vector<std::uint8_t> tagged = AudioBytes(1000);
    const TID3v1Block oldTag = RawBlock("Old", "old comment", 9, 17);
    std::copy(oldTag.begin(), oldTag.end(), tagged.end() - 128);
    // as the editor saves its blanked fields
    const auto emptySave = [](TSimpleTag& tag, const std::string& file) {
        // Blank fields of single spaces trim to empty, so this save holds no content and must not
        // add a tag to an untagged file.
        tag.setsupportedtags({" ", " ", " ", " ", " ", "", " "});
        return tag.savetofile(file);
    };
    const auto kill = [](TSimpleTag& tag, const std::string& file) { return tag.kill(file); };
    const auto remove = [](TSimpleTag& tag, const std::string& file) { return tag.remove(file); };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
        std::function<bool(TSimpleTag&, const std::string&)> act;
        std::size_t expectedSize; // the bytes kept are the file's first ones
    };
    // Only the tagged file shrinks: 1000 - 128 = 872, exactly its tag.
    const Case cases[] = {
        {"untagged, emptied", AudioBytes(1000), kill, 1000},
        {"untagged, removed", AudioBytes(1000), remove, 1000},
        {"untagged, empty fields saved", AudioBytes(1000), emptySave, 1000},
        {"ends in zero bytes, removed", zeroEnded, remove, 1000},
        {"tagged, removed", tagged, remove, 872},
    };
    for (const Case& test : cases) {
        TTempDir dir;
        const std::filesystem::path file = dir / "song.mp3";
        WriteFileBytes(file, test.file);
        struct stat before {};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);

        TSimpleTag tag;
        ASSERT_TRUE(tag.loadfromfile(file.string())) << tag.error();
        ASSERT_TRUE(test.act(tag, file.string())) << test.what << ": " << tag.error();

        const std::vector<std::uint8_t> written = ReadFileBytes(file);
        // The four-iterator std::equal also fails when the lengths differ, so this checks both the
        // size and that the kept bytes are the file's first ones.
        EXPECT_TRUE(std::equal(written.begin(), written.end(), test.file.begin(),
                               test.file.begin() + static_cast<std::ptrdiff_t>(test.expectedSize)))
            << test.what << ": " << written.size() << " bytes";
        EXPECT_FALSE(HasTemporaryFile(dir.path())) << test.what;
        struct stat after {};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        // A file left alone is not even replaced by a copy of itself.
        if (test.expectedSize == test.file.size()) {
            EXPECT_EQ(after.st_ino, before.st_ino) << test.what;
        }
        ASSERT_TRUE(tag.loadfromfile(file.string())) << tag.error();
        EXPECT_FALSE(tag.tagPresent()) << test.what;
    }
}

// mutagen writes, we read; we write, mutagen reads.
TEST(TSimpleTag, AgreesWithMutagen) {
    // Skipped rather than failed where mutagen is missing, since the checks need it on both sides.
    if (!HaveMutagen())
        GTEST_SKIP() << "python3-mutagen is not installed";
    TTempDir dir;
    const std::string file = (dir / "song.mp3").string();
    WriteFileBytes(file, AudioBytes(4000));
    // mutagen's own ID3v1 writer, appended to the audio.
    RunPython(R"(
import sys
from mutagen.id3 import MakeID3v1, TIT2, TPE1, TALB, TDRC, COMM, TRCK, TCON
frames = {
    "TIT2": TIT2(encoding=3, text="Müller's Title"),
    "TPE1": TPE1(encoding=3, text="The Artist"),
    "TALB": TALB(encoding=3, text="An Album Name That Is Longer Than Thirty"),
    "TDRC": TDRC(encoding=3, text="1999"),
    "COMM": COMM(encoding=3, lang="eng", desc="", text="A comment"),
    "TRCK": TRCK(encoding=3, text="7/12"),
    "TCON": TCON(encoding=3, text="Rock"),
}
with open(sys.argv[1], "ab") as out:
    out.write(MakeID3v1(frames))
)",
              {file});
    // Expected values show the ID3v1 limits: the album is cut to its first 30 characters
    // ("...Longer T"), and the track keeps only the number before the slash in "7/12".
    TSimpleTag tag;
    ASSERT_TRUE(tag.loadfromfile(file)) << tag.error();
    ASSERT_TRUE(tag.tagPresent());
    EXPECT_EQ(tag.supportedtags(), (RSimpleTags{.Track = "7",
                                                .Title = "Müller's Title",
                                                .Artist = "The Artist",
                                                .Album = "An Album Name That Is Longer T",
                                                .Year = "1999",
                                                .genre = "Rock",
                                                .comment = "A comment"}));

    tag.setTitle("Überschrift");
    // An empty artist must leave that field zero; the check below finds no TPE1 frame, so nothing
    // from a neighbouring field moved into it.
    tag.setArtist("");
    tag.setAlbum("Album");
    tag.setYear("2024");
    tag.setcomment("Kommentar");
    tag.setTrack("12");
    // Lowercase "synthpop" is matched to the table entry, so mutagen reads the table's spelling
    // "Synthpop".
    tag.setgenre("synthpop");
    ASSERT_TRUE(tag.savetofile(file)) << tag.error();
    // The script decodes only the file's last 128 bytes and prints the frames as JSON, with the
    // genre given by name rather than as frame text.
    const std::string output = RunPython(R"(
import sys, json
from mutagen.id3 import ParseID3v1
data = open(sys.argv[1], "rb").read()
frames = ParseID3v1(data[-128:])
values = {key: str(frame) for key, frame in frames.items()}
if "TCON" in frames:
    values["TCON"] = frames["TCON"].genres[0]
print(json.dumps(values))
)",
                                         {file});
    // Missing frames read as empty strings through value(), so an absent frame fails its
    // comparison rather than throwing.
    const nlohmann::json frames = nlohmann::json::parse(output);
    EXPECT_EQ(frames.value("TIT2", ""), "Überschrift");
    EXPECT_FALSE(frames.contains("TPE1")) << output; // empty artist: nothing shifted into it
    EXPECT_EQ(frames.value("TALB", ""), "Album");
    EXPECT_EQ(frames.value("TDRC", ""), "2024");
    EXPECT_EQ(frames.value("TRCK", ""), "12");
    EXPECT_EQ(frames.value("TCON", ""), "Synthpop");
    EXPECT_EQ(frames.value("COMM", ""), "Kommentar");
}
