// The ID3v2 writer: the exact bytes it writes, and that a file is replaced whole or not at all.
#include "fault_injection.h"
#include "id3v2_frames_unit.h"
#include "id3v2_test_bytes.h"
#include "tag_advanced_id3_unit.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace id3test;

namespace {

// The bytes that follow the leading zero in each PRIV frame the writer builds; in the expected
// frames they are followed by the rating as one ASCII digit, the byte 0xA1, and then the groups
// text, if there is any.
const Bytes kPrivateMarker = Ascii("QUELMOR") + Bytes{0xA1};
// The zero-terminated e-mail field that opens every expected POPM frame; the single rating byte
// follows it, and no play counter comes after that.
const Bytes kPopularimeterEmail = Ascii("Windows Media Player 9 Series") + Bytes{0};

// Sets an environment variable for the lifetime of the object.
class TScopedEnvironment {
public:
    // Reads the old value before setenv overwrites it, so the destructor can put it back. Only the
    // pointer to the name is kept, so the string passed in must outlive this object; the tests
    // pass literals.
    TScopedEnvironment(const char* name, const char* value) : name(name) {
        if (const char* old = std::getenv(name)) {
            previous = old;
        }
        ::setenv(name, value, 1);
    }
    // Restores the value found at construction, or unsets the variable when it had none, so a
    // locale chosen by one test does not carry into the next. A variable that was set but empty
    // comes back set and empty.
    ~TScopedEnvironment() {
        if (previous) {
            ::setenv(name, previous->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }

private:
    const char* name;
    // Empty when the variable was unset at construction; this is what chooses between setenv and
    // unsetenv in the destructor.
    std::optional<std::string> previous;
};

// Each test gets a fresh temporary directory holding only song.mp3. The handler carries the tag
// values, covers and kept frames; id3 loads into it and saves from it. Members are initialised in
// declaration order, so dir must stay before path, and handler before id3, because each is built
// from the one before.
class ID3Writer : public ::testing::Test {
protected:
    std::string WriteFile(const Bytes& bytes) {
        WriteFileBytes(path, bytes);
        return path;
    }
    // Resets the handler with cleanup(false) before reading, so each load begins from that reset
    // state and not from the values of an earlier case.
    bool Load() {
        handler.cleanup(false);
        return id3.Load(path, true);
    }
    // keintag asks for the tag to be removed (see RemovingTheTag); writeunicode selects UTF-16
    // text over the single-byte encoding (see TextEncodings).
    bool Save(bool writeunicode = false, bool keintag = false) {
        return id3.Save(path, {.keintag = keintag, .writeunicode = writeunicode});
    }
    Bytes FileBytes() const { return ReadFileBytes(path); }
    // Sorted because directory iteration order is unspecified. A result of just song.mp3 shows
    // that no temporary file was left beside it.
    std::vector<std::string> FilesInDirectory() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    TTempDir dir;
    const std::string path = (dir / "song.mp3").string();
    TAdvancedDatahandler handler;
    TAdvancedID3 id3{handler};
};

// After cleanup only the title is set, so the TPE1 of the old tag is dropped rather than kept, and
// the file is rewritten with a tag holding TIT2 alone.
TEST_F(ID3Writer, OnlyATitleReplacesTheOldTag) {
    const Bytes audio = Audio();
    WriteFile(Tag(3, 0, FrameV3("TIT2", AnsiText("Old")) + FrameV3("TPE1", AnsiText("Gone")), 500) +
              audio);
    ASSERT_TRUE(Load());
    // Discards the values the load produced ("Old", "Gone"); the expected bytes show that none of
    // them is written.
    handler.cleanup(false);
    handler.fTags.Title = "Title";
    ASSERT_TRUE(Save()) << handler.error();
    EXPECT_EQ(handler.error(), "");
    EXPECT_EQ(FileBytes(), Tag(3, 0, FrameV3("TIT2", AnsiText("Title")), 41) + audio);
    EXPECT_EQ(FilesInDirectory(), std::vector<std::string>{"song.mp3"});
}

TEST_F(ID3Writer, TextEncodings) {
    struct Case {
        bool unicode;
        Bytes contents;
    };
    // With unicode: encoding byte 1, the little-endian byte order mark FF FE, then two bytes per
    // character, with ü as FC 00. Without it: encoding byte 0 and one byte per character, with ü
    // as FC. Neither text ends in a zero byte.
    const Case cases[] = {
        {true, Bytes{1, 0xFF, 0xFE, 'M', 0, 0xFC, 0, 'l', 0, 'l', 0, 'e', 0, 'r', 0}},
        {false, Bytes{0, 'M', 0xFC, 'l', 'l', 'e', 'r'}},
    };
    const Bytes audio = Audio();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unicode);
        // Bare audio with no tag, so each case builds its tag from nothing.
        WriteFile(audio);
        handler.cleanup(false);
        handler.fTags.Title = "Müller";
        ASSERT_TRUE(Save(c.unicode)) << handler.error();
        EXPECT_EQ(FileBytes(), Tag(3, 0, FrameV3("TIT2", c.contents), 41) + audio);
    }
}

// Every frame in its place and layout, in the tag's version; kept frames are written back behind
// the built ones. (All frames are below 128 bytes: their sizes read the same in both versions.)
TEST_F(ID3Writer, EveryFrameInOrder) {
    // The comment frame's language follows the locale: de_DE gives "deu" in the expected COMM,
    // just as en_GB gives "eng" in UnicodeCommentHasAMarkedEmptyDescription.
    const TScopedEnvironment language("LC_ALL", "de_DE.UTF-8");
    const Bytes audio = Audio();
    // TXXX contents: encoding 0, the description, a zero separator, then the value.
    const Bytes txxx = Bytes{0} + Ascii("MusicBrainz Id") + Bytes{0} + Ascii("abc");
    const Bytes unknown = Bytes{1, 2, 3};
    const Bytes picture = Bytes{0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3};
    for (const std::uint8_t version : {3, 4}) {
        SCOPED_TRACE(static_cast<int>(version));
        const auto frame = [&](std::string_view id, const Bytes& contents, Flags flags = {0, 0}) {
            return version == 4 ? FrameV4(id, contents, flags) : FrameV3(id, contents, flags);
        };
        // The same status flag (kept when the tag changes) in the place of each version.
        const Flags unknownFlags = version == 4 ? Flags{0x20, 0x00} : Flags{0x40, 0x00};
        // The old tag holds TIT2, which the new title replaces, plus TXXX and XYZ1, which the
        // writer does not build. Those two are expected at the end, in their old order, and XYZ1
        // keeps its status flag.
        WriteFile(Tag(version, 0,
                      frame("TIT2", AnsiText("Old")) + frame("TXXX", txxx) +
                          frame("XYZ1", unknown, unknownFlags)) +
                  audio);
        ASSERT_TRUE(Load());
        // Track and title carry surrounding spaces and a tab to exercise trimming; the groups
        // carry a trailing space that must stay.
        handler.fTags = {.Track = " 3/12 ",
                         .Title = "  Title\t",
                         .Artist = "Artist",
                         .Album = "Album",
                         .Year = "1999",
                         .genre = "Rock",
                         .comment = "Kommentar",
                         .orgartist = "Original",
                         .composer = "Composer",
                         .url = "http://example.org/ü",
                         .copyright = "(C) Label",
                         .encoder = "Encoder",
                         .bpm = "120",
                         .v_groups = "Party/Auto ",
                         .v_rating = 4,
                         .v_synchpos = 12345};
        // Only this cover is expected; the next two are dropped for lacking a MIME type and a
        // picture. Its APIC holds encoding 0, the MIME type with its zero, picture type 4, an
        // empty description and the picture bytes.
        handler.fCovers.push_back({4, "Cover (back)", picture, "image/jpeg"});
        handler.fCovers.push_back({3, "Cover (front)", picture, ""});     // no MIME type: dropped
        handler.fCovers.push_back({3, "Cover (front)", {}, "image/png"}); // no picture: dropped
        ASSERT_TRUE(Save()) << handler.error();

        // Built frames come in a fixed order, TIT2 first, with the year as TDRC in 2.4 and TYER in
        // 2.3. Rating 4 gives the digit '4' in PRIV and 196 in POPM. POSS is time stamp format 2
        // (milliseconds in ID3v2) followed by 12345 as 00 00 30 39, since 0x3039 is 12345. WOAR
        // has no encoding byte.
        const Bytes frames =
            frame("TIT2", AnsiText("Title")) + frame("TPE1", AnsiText("Artist")) +
            frame("TALB", AnsiText("Album")) +
            frame(version == 4 ? "TDRC" : "TYER", AnsiText("1999")) +
            frame("TCON", AnsiText("Rock")) + frame("TRCK", AnsiText("3/12")) +
            frame("TOPE", AnsiText("Original")) + frame("TCOM", AnsiText("Composer")) +
            frame("WOAR", Ansi("http://example.org/ü")) +
            frame("COMM", Ascii("\0deu\0", 5) + Ascii("Kommentar")) +
            frame("TCOP", AnsiText("(C) Label")) + frame("TENC", AnsiText("Encoder")) +
            frame("TBPM", AnsiText("120")) +
            frame("PRIV", Bytes{0} + kPrivateMarker + Bytes{'4', 0xA1} + Ascii("Party/Auto ")) +
            frame("POPM", kPopularimeterEmail + Bytes{196}) +
            frame("POSS", Bytes{2, 0, 0, 0x30, 0x39}) +
            frame("APIC", Ascii("\0image/jpeg\0\4\0", 14) + picture) + frame("TXXX", txxx) +
            frame("XYZ1", unknown, unknownFlags);
        // Compares the whole file, so the header, every size and flag, the frame order, the bytes
        // after the frames and the audio must all match.
        EXPECT_EQ(FileBytes(), Tag(version, 0, frames, 41) + audio);
        // The values are trimmed where they are kept, except the groups.
        EXPECT_EQ(handler.fTags.Title, "Title");
        // " 3/12 " is stored back into the handler as "3/12"; the trailing space of the groups is
        // kept.
        EXPECT_EQ(handler.fTags.Track, "3/12");
        EXPECT_EQ(handler.fTags.v_groups, "Party/Auto ");
    }
}

// A tag of version 2.4 is written as one: syncsafe sizes, flags of version 2.4, the frames the
// user left alone byte for byte (UTF-8, several values), the year as TDRC. A changed year
// replaces every frame of the recording time; version 2.3 gets TYER in place of its three.
TEST_F(ID3Writer, TagsKeepTheirVersionAndTheYearItsFrame) {
    const Bytes audio = Audio();
    // Over 127 bytes, so that a plain size would differ from the syncsafe one.
    const Bytes sortOrder = Bytes{3} + Utf8(std::string(150, 's'));
    // Two values in one UTF-8 frame, split by a zero byte: "Müller" is 7 bytes (ü takes two), and
    // adding the zero and "Meier" gives the 13 passed.
    const Bytes artists = Bytes{3} + Utf8("Müller\0Meier", 13);
    // Frames the writer does not build (TSOP with its status flag, and TMOO) must come back byte
    // for byte in every 2.4 case.
    const Bytes v24 = FrameV4("TIT2", AnsiText("Alt")) + FrameV4("TPE1", artists) +
                      FrameV4("TDRC", Bytes{3} + Ascii("2004-05-06")) +
                      FrameV4("TSOP", sortOrder, {0x20, 0x00}) + // with a status flag
                      FrameV4("TMOO", Bytes{3} + Utf8("Ruhig"));
    // Version 2.3 spreads the recording time over TYER, TDAT (day then month, so 0605 for
    // 2004-05-06) and TIME (hour then minute).
    const Bytes v23 = FrameV3("TIT2", AnsiText("Alt")) + FrameV3("TYER", AnsiText("2004")) +
                      FrameV3("TDAT", AnsiText("0605")) + FrameV3("TIME", AnsiText("1000")) +
                      FrameV3("TPE1", AnsiText("Müller"));
    struct Case {
        const char* name;
        Bytes before;
        std::string year; // as read
        std::function<void(RAdvancedTags&)> change;
        Bytes after;
    };
    // In 2.4, changing the year turns the TDRC "2004-05-06" into TDRC "1999" in Latin-1. In 2.3,
    // TYER, TDAT and TIME all go and one TYER "1999" follows TPE1. When only the title changes in
    // 2.3, the built TYER moves after TPE1 and the kept TDAT and TIME follow it. A 2.3 TDRC of
    // "2004-05-06T10:11" is split into 2004, 0605 and 1011; "2004-05" cannot be split, so its TDRC
    // stays.
    const std::vector<Case> cases = {
        {"version 2.4, title changed", Tag(4, 0, v24, 100), "2004",
         [](RAdvancedTags& tags) { tags.Title = "Neu"; },
         Tag(4, 0,
             FrameV4("TIT2", AnsiText("Neu")) + FrameV4("TPE1", artists) +
                 FrameV4("TDRC", Bytes{3} + Ascii("2004-05-06")) +
                 FrameV4("TSOP", sortOrder, {0x20, 0x00}) +
                 FrameV4("TMOO", Bytes{3} + Utf8("Ruhig")),
             41)},
        {"version 2.4, year changed", Tag(4, 0, v24, 100), "2004",
         [](RAdvancedTags& tags) { tags.Year = "1999"; },
         Tag(4, 0,
             FrameV4("TIT2", AnsiText("Alt")) + FrameV4("TPE1", artists) +
                 FrameV4("TDRC", AnsiText("1999")) + FrameV4("TSOP", sortOrder, {0x20, 0x00}) +
                 FrameV4("TMOO", Bytes{3} + Utf8("Ruhig")),
             41)},
        {"version 2.3, year changed", Tag(3, 0, v23, 100), "2004",
         [](RAdvancedTags& tags) { tags.Year = "1999"; },
         Tag(3, 0,
             FrameV3("TIT2", AnsiText("Alt")) + FrameV3("TPE1", AnsiText("Müller")) +
                 FrameV3("TYER", AnsiText("1999")),
             41)},
        {"version 2.4, a frame without a valid id is left out",
         Tag(4, 0,
             FrameV4("TIT2", AnsiText("Alt")) + FrameV4(std::string_view("T\0XY", 4), Bytes{1, 2}) +
                 FrameV4("TPE1", AnsiText("A"))),
         "", [](RAdvancedTags& tags) { tags.Title = "Neu"; },
         Tag(4, 0, FrameV4("TIT2", AnsiText("Neu")) + FrameV4("TPE1", AnsiText("A")), 41)},
        {"version 2.3 holding a recording time of version 2.4 alone gets the frames of 2.3",
         Tag(3, 0,
             FrameV3("TIT2", AnsiText("Alt")) +
                 FrameV3("TDRC", Bytes{3} + Ascii("2004-05-06T10:11"))),
         "2004", [](RAdvancedTags& tags) { tags.Title = "Neu"; },
         Tag(3, 0,
             FrameV3("TIT2", AnsiText("Neu")) + FrameV3("TYER", AnsiText("2004")) +
                 FrameV3("TDAT", AnsiText("0605")) + FrameV3("TIME", AnsiText("1011")),
             41)},
        {"version 2.3 keeps a recording time its frames cannot hold whole",
         Tag(3, 0, FrameV3("TIT2", AnsiText("Alt")) + FrameV3("TDRC", AnsiText("2004-05"))), "2004",
         [](RAdvancedTags& tags) { tags.Title = "Neu"; },
         Tag(3, 0, FrameV3("TIT2", AnsiText("Neu")) + FrameV3("TDRC", AnsiText("2004-05")), 41)},
        {"version 2.3, title changed: day and time stay beside the year", Tag(3, 0, v23, 100),
         "2004", [](RAdvancedTags& tags) { tags.Title = "Neu"; },
         Tag(3, 0,
             FrameV3("TIT2", AnsiText("Neu")) + FrameV3("TPE1", AnsiText("Müller")) +
                 FrameV3("TYER", AnsiText("2004")) + FrameV3("TDAT", AnsiText("0605")) +
                 FrameV3("TIME", AnsiText("1000")),
             41)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(c.before + audio);
        ASSERT_TRUE(Load()) << handler.error();
        // The year reads as "2004" from both a TDRC of "2004-05-06" and a TYER of "2004"; the case
        // with a broken frame id has no year frame and reads empty.
        EXPECT_EQ(handler.fTags.Year, c.year);
        c.change(handler.fTags);
        ASSERT_TRUE(Save()) << handler.error();
        EXPECT_EQ(FileBytes(), c.after + audio);
    }
    // Without a load of version 2.4 to go by, the tag is one of version 2.3.
    WriteFile(Tag(4, 0, v24) + audio);
    ASSERT_TRUE(Load());
    // Drops what the load found, including the version, as the expected bytes show: the save
    // writes a 2.3 tag with TYER even though the file held 2.4.
    handler.cleanup(false);
    handler.fTags.Year = "1999";
    ASSERT_TRUE(Save()) << handler.error();
    EXPECT_EQ(FileBytes(), Tag(3, 0, FrameV3("TYER", AnsiText("1999")), 41) + audio);
}

// Only a bare year, a date, or a date with T and hour:minute can be split into TYER, TDAT and
// TIME. Anything else (a month without a day, seconds, a space in place of T, a range, free text
// or an empty string) yields nullopt. For example, "2004-05-06T10:11" gives 2004, 0605 and 1011.
TEST(ID3v23RecordingTime, WhatVersion23HoldsWhole) {
    struct Case {
        const char* timestamp;
        std::optional<std::array<std::string, 3>> frames; // TYER, TDAT, TIME
    };
    const std::vector<Case> cases = {
        {"2004", std::array<std::string, 3>{"2004", "", ""}},
        {"2004-05-06", std::array<std::string, 3>{"2004", "0605", ""}},
        {"2004-05-06T10:11", std::array<std::string, 3>{"2004", "0605", "1011"}},
        {"2004-05", std::nullopt},
        {"2004-05-06T10", std::nullopt},
        {"2004-05-06T10:11:12", std::nullopt},
        {"2004-05-06 10:11", std::nullopt},
        {"2004/2005", std::nullopt},
        {"um 1970", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timestamp);
        const auto time = ID3v23RecordingTime(c.timestamp);
        ASSERT_EQ(time.has_value(), c.frames.has_value());
        if (time) {
            EXPECT_EQ((std::array<std::string, 3>{time->year, time->date, time->time}), *c.frames);
        }
    }
}

// A frame of version 2.4 the reader keeps in the form of version 2.3 goes back into version 2.4
// so that the reader takes it into exactly the same form again: group id, encryption method and
// data length indicator in their order, and contents shorter than their flags announce whole.
TEST(ID3v24FrameContents, ReadBackAsKept) {
    // Version 2.4, so the walk reads syncsafe sizes and the flags of 2.4.
    const RID3v2Header header{4, 0, 0, 0};
    struct Case {
        const char* name;
        Flags flags; // version 2.3
        Bytes contents;
        Flags written; // version 2.4
    };
    const Bytes data = Bytes{0} + Ascii("Text") + Bytes{0xFF, 0xE0};
    // The 2.3 status bits 0x80, 0x40 and 0x20 move one place right, so 0xE0 becomes 0x70. 2.3
    // grouping 0x20 becomes 0x40. 2.3 compression 0x80 becomes 0x08 plus the data length indicator
    // 0x01, which gives 0x09. Compressed, encrypted and grouped together give 0x40 | 0x08 | 0x04 |
    // 0x01 = 0x4D.
    const std::vector<Case> cases = {
        {"plain", {0, 0}, data, {0, 0}},
        {"status flags", {0xE0, 0}, data, {0x70, 0}},
        {"grouped", {0, 0x20}, Bytes{7} + data, {0, 0x40}},
        {"compressed", {0, 0x80}, BigEndian(300) + data, {0, 0x09}},
        {"compressed, encrypted, grouped",
         {0x80, 0xE0},
         BigEndian(300) + Bytes{5, 7} + data,
         {0x40, 0x4D}},
        {"compressed, size beyond syncsafe, short",
         {0, 0x80},
         Bytes{0xFF, 0xFF, 0xFF, 0xFF},
         {0, 0x49}},
        {"compressed, no room for the size", {0, 0x80}, Bytes{1, 2}, {0, 0x49}},
        {"encrypted, nothing behind", {0, 0x40}, Bytes{}, {0, 0x45}},
        {"compressed and encrypted, five bytes", {0, 0xC0}, Bytes{0xF0, 1, 2, 3, 4}, {0, 0x4D}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Converts flags and contents kept in 2.3 form into the flags and contents of a 2.4 frame.
        const RID3v24FrameContents written = ID3v24FrameContents(c.flags, c.contents);
        EXPECT_EQ(written.flags, c.written);
        Bytes frame = FrameV4("TXXX", written.contents, written.flags);
        int frames = 0;
        // The reader must find exactly one frame whose flags are the 2.3 ones again and whose
        // prefix plus data equal the contents given. This includes the short cases, whose
        // announced size or method bytes are cut off.
        WalkID3v2Frames(header, {frame, 10}, [&](const RID3v2Frame& read) {
            ++frames;
            ASSERT_TRUE(read.contentInside);
            EXPECT_EQ(read.flags, c.flags);
            Bytes kept(read.Prefix().begin(), read.Prefix().end());
            kept.insert(kept.end(), read.data.begin(), read.data.end());
            EXPECT_EQ(kept, c.contents);
        });
        EXPECT_EQ(frames, 1);
    }
}

TEST_F(ID3Writer, UnicodeCommentHasAMarkedEmptyDescription) {
    const TScopedEnvironment language("LC_ALL", "en_GB.UTF-8");
    WriteFile(Audio());
    handler.fTags.comment = "Grüße";
    ASSERT_TRUE(Save(true));
    // In UTF-16, the empty description is written as the byte order mark FF FE and a two-byte
    // zero, ahead of the text.
    const Bytes expected = Ascii("\1eng") + Bytes{0xFF, 0xFE, 0, 0} + Utf16LE("Grüße", true);
    EXPECT_EQ(FileBytes(), Tag(3, 0, FrameV3("COMM", expected), 41) + Audio());
}

// Ratings 1, 4 and 5 go into POPM as 1, 196 and 255, and into PRIV as a digit. Rating 0 without
// groups writes neither frame, and neither does -1. Groups alone give a PRIV with the digit '0'
// and no POPM. A rating of 7 is written as '0'.
TEST_F(ID3Writer, RatingAndGroups) {
    struct Case {
        std::int32_t rating;
        std::string groups;
        Bytes frames;
    };
    const std::vector<Case> cases = {
        {0, "", {}},
        {4, "",
         FrameV3("PRIV", Bytes{0} + kPrivateMarker + Bytes{'4', 0xA1}) +
             FrameV3("POPM", kPopularimeterEmail + Bytes{196})},
        {1, "",
         FrameV3("PRIV", Bytes{0} + kPrivateMarker + Bytes{'1', 0xA1}) +
             FrameV3("POPM", kPopularimeterEmail + Bytes{1})},
        {5, "",
         FrameV3("PRIV", Bytes{0} + kPrivateMarker + Bytes{'5', 0xA1}) +
             FrameV3("POPM", kPopularimeterEmail + Bytes{255})},
        {0, "Party/Auto",
         FrameV3("PRIV", Bytes{0} + kPrivateMarker + Bytes{'0', 0xA1} + Ascii("Party/Auto"))},
        // A rating outside 0 to 5 cannot be stored; the groups still are.
        {7, "Größe", FrameV3("PRIV", Bytes{0} + kPrivateMarker + Bytes{'0', 0xA1} + Ansi("Größe"))},
        {-1, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rating);
        WriteFile(Audio());
        // Cleanup in each case so that the rating and groups of the previous case are not written
        // again.
        handler.cleanup(false);
        handler.fTags.Title = "T";
        handler.fTags.v_rating = c.rating;
        handler.fTags.v_groups = c.groups;
        ASSERT_TRUE(Save());
        EXPECT_EQ(FileBytes(), Tag(3, 0, FrameV3("TIT2", AnsiText("T")) + c.frames, 41) + Audio());
    }
}

// What the writer writes, the reader reads back as it was.
TEST_F(ID3Writer, RoundTrip) {
    const RAdvancedTags tags{.Track = "3/12",
                             .Title = "Grüße aus Köln",
                             .Artist = "Ärzte/Ñandú",
                             .Album = "Album",
                             .Year = "1999-05",
                             .genre = "Hip-Hop",
                             .comment = "Zeile 1\r\nZeile 2",
                             .orgartist = "Original",
                             .composer = "Composer",
                             .url = "http://example.org/a?b=c",
                             .copyright = "© Label",
                             .encoder = "LAME",
                             .bpm = "128",
                             .v_groups = "Party/Auto/Küche",
                             .v_rating = 2,
                             .v_synchpos = 90000};
    // Arbitrary bytes from Audio(4000) serve as the picture; only their round trip matters.
    const Bytes picture = Audio(4000);
    for (const bool unicode : {true, false}) {
        SCOPED_TRACE(unicode);
        WriteFile(Audio());
        handler.cleanup(false);
        handler.fTags = tags;
        handler.fCovers.push_back({0, "Other", picture, "image/png"});
        handler.fCovers.push_back({20, "Publisher/Studio logotype", picture, "image/jpeg"});
        ASSERT_TRUE(Save(unicode));
        ASSERT_TRUE(Load());
        EXPECT_EQ(handler.fTags, tags);
        ASSERT_EQ(handler.fCovers.size(), 2u);
        EXPECT_EQ(handler.fCovers[0].CoverStream, picture);
        EXPECT_EQ(handler.fCovers[1].CoverType, 20);
        EXPECT_EQ(handler.fCovers[1].CoverMime, "image/jpeg");
        // Everything written maps back onto fields and covers, so no frame is left over in
        // fMoreTags, and the tag reads as version 2.3.
        EXPECT_TRUE(handler.fMoreTags.empty());
        EXPECT_EQ(handler.tagVers(), 3);
    }
    // A unicode text the ANSI code page lacks survives only in UTF-16.
    WriteFile(Audio());
    handler.cleanup(false);
    handler.fTags.Title = "Ελληνικά";
    // Saved with writeunicode set; the reload must give back the same UTF-8 string.
    ASSERT_TRUE(Save(true));
    ASSERT_TRUE(Load());
    EXPECT_EQ(handler.fTags.Title, "Ελληνικά");
}

TEST_F(ID3Writer, RemovingTheTag) {
    const Bytes audio = Audio();
    // Nothing to remove: the file is not touched.
    WriteFile(audio);
    // The modification time shows the file was not even rewritten when there was no tag to remove.
    const auto before = std::filesystem::last_write_time(path);
    ASSERT_TRUE(Save(false, true));
    EXPECT_EQ(FileBytes(), audio);
    EXPECT_EQ(std::filesystem::last_write_time(path), before);

    struct Case {
        const char* name;
        Bytes tag;
    };
    const Bytes frames = FrameV4("TIT2", AnsiText("Title"));
    // The 2.4 case ends in a footer: "3DI", version 4, revision 0, the footer flag and the
    // syncsafe size of the frames. The removal must take it away along with the header.
    const std::vector<Case> cases = {
        {"version 2.3", Tag(3, 0, FrameV3("TIT2", AnsiText("Title")), 100)},
        {"version 2.4 with footer", Tag(4, kID3v2FlagFooter, frames) + Ascii("3DI") +
                                        Bytes{4, 0, kID3v2FlagFooter} +
                                        Syncsafe(static_cast<std::uint32_t>(frames.size()))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(c.tag + audio);
        ASSERT_TRUE(Save(false, true)) << handler.error();
        EXPECT_EQ(FileBytes(), audio);
        // Values that are all empty remove the tag just the same.
        WriteFile(c.tag + audio);
        // After cleanup every value is empty, and a save with nothing to write removes the tag
        // just as keintag does.
        handler.cleanup(false);
        ASSERT_TRUE(Save(true));
        EXPECT_EQ(FileBytes(), audio);
    }
    // A tag in front of an MP4 container can be removed (which makes the file playable again).
    const Bytes mp4 = Bytes{0, 0, 0, 0x20} + Ascii("ftypM4A ") + audio;
    WriteFile(Tag(3, 0, FrameV3("TIT2", AnsiText("Title"))) + mp4);
    ASSERT_TRUE(Save(false, true)) << handler.error();
    EXPECT_EQ(FileBytes(), mp4);
    EXPECT_EQ(FilesInDirectory(), std::vector<std::string>{"song.mp3"});
}

// On every failure the file stays byte for byte as it was and no temporary file is left.
TEST_F(ID3Writer, FailuresLeaveTheFileAsItWas) {
    const Bytes big = Audio(300'000);
    const Bytes tagged = Tag(3, 0, FrameV3("TIT2", AnsiText("Old")), 20) + big;
    const Bytes mp4 = Bytes{0, 0, 0, 0x20} + Ascii("ftypM4A ") + big;
    struct Case {
        const char* name;
        Bytes file;
        std::function<void()> prepare;
        std::string error;
    };
    // Each case fails a different check, and the error names it: a file under 512 bytes; a
    // 5,300,000-byte cover; a header claiming 400,000 bytes with only 300,000 of audio behind it;
    // an MP4 container, with or without a tag in front; and an old tag larger than the reader
    // takes in.
    const std::vector<Case> cases = {
        {"512 bytes", Audio(512), [] {}, "Tag nicht geschrieben: " + path + " < 512"},
        {"tag too large for the buffer", tagged,
         [this] {
             handler.fCovers.push_back({3, "", Bytes(5'300'000, 1), "image/png"});
         },
         "Tag nicht geschrieben: TagSize error APIC (createtagbuf)"},
        {"old tag claims more than the file",
         Ascii("ID3") + Bytes{3, 0, 0} + Syncsafe(400'000) + big, [] {},
         "Tag nicht geschrieben: ID3v2-Tag header len error [>file]"},
        {"MP4 container behind the tag", Tag(3, 0, FrameV3("TIT2", AnsiText("Old"))) + mp4, [] {},
         "Tag nicht geschrieben: Datei ist keine MPEG-Audiodatei (MP4): kein ID3v2-Tag möglich"},
        {"MP4 container without tag", mp4, [] {},
         "Tag nicht geschrieben: Datei ist keine MPEG-Audiodatei (MP4): kein ID3v2-Tag möglich"},
        {"old tag was larger than the reader takes in",
         Tag(3, 0, FrameV3("GEOB", Bytes(5'300'000, 2))) + big, [] {},
         "Tag nicht geschrieben: ID3v2-Tag header len error [>buffer]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(c.file);
        handler.cleanup(false);
        handler.fTags.Title = "New";
        // Runs after cleanup and after setting the title, so the oversized cover is added to a
        // freshly reset handler.
        c.prepare();
        EXPECT_FALSE(Save());
        EXPECT_EQ(handler.error(), c.error);
        // Byte-for-byte equality and the directory listing together show that the original was
        // untouched and no temporary copy remains.
        EXPECT_EQ(FileBytes(), c.file);
        EXPECT_EQ(FilesInDirectory(), std::vector<std::string>{"song.mp3"});
    }
}

// A write that fails half way through the copy (the file size limit stands in for a full disk).
TEST_F(ID3Writer, FailureWhileCopying) {
    // 400,000 bytes of audio against a 100,000-byte limit, so the copy cannot finish.
    WriteFile(Tag(3, 0, FrameV3("TIT2", AnsiText("Old")), 20) + Audio(400'000));
    handler.fTags.Title = "New";
    EXPECT_EQ(ReplaceUnderFileSizeLimit(
                  100'000, path,
                  [&](const std::string&, std::string& error) {
                      // Saves and hands back the writer's error, which must start with the prefix
                      // given; the outcome must be FailedCleanly.
                      const bool saved = Save();
                      error = handler.error();
                      return saved;
                  },
                  "Tag nicht geschrieben: "),
              TFaultOutcome::FailedCleanly);
}

TEST_F(ID3Writer, ReportsItsSteps) {
    WriteFile(Tag(3, 0, FrameV3("TIT2", AnsiText("Old"))) + Audio(2000));
    handler.fTags.Title = "New";
    std::vector<std::string> steps;
    std::int64_t lastTotal = 0;
    ASSERT_TRUE(
        id3.Save(path, {.progress = [&](std::int64_t ges, std::int64_t, const std::string& inf) {
                     if (steps.empty() || steps.back() != inf) {
                         steps.push_back(inf);
                     }
                     // Keeps the largest total seen, which must exceed the 2000 passed to Audio.
                     lastTotal = std::max(lastTotal, ges);
                 }}));
    // The five steps must appear exactly in this order, each once after folding.
    EXPECT_EQ(steps, (std::vector<std::string>{"Preset", "tagcreate", "copydata", "(copy data)",
                                               "movefile"}));
    EXPECT_GT(lastTotal, 2000);
}

} // namespace
