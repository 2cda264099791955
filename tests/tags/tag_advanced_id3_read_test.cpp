// The ID3v2 reader over hand-built tags in real files: every version's layout, the faults
// of other writers it must survive, and its failures.
#include "id3v2_frames_unit.h"
#include "id3v2_test_bytes.h"
#include "tag_advanced_id3_unit.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using namespace id3test;

// gtest uses this overload to print an RAdvancedTags in failure messages, so a mismatch in a
// whole-struct EXPECT_EQ shows every field the cases set, not raw bytes.
static void PrintTo(const RAdvancedTags& tags, std::ostream* out) {
    *out << "{Track=" << tags.Track << " Title=" << tags.Title << " Artist=" << tags.Artist
         << " Album=" << tags.Album << " Year=" << tags.Year << " genre=" << tags.genre
         << " comment=" << tags.comment << " orgartist=" << tags.orgartist
         << " composer=" << tags.composer << " url=" << tags.url << " copyright=" << tags.copyright
         << " encoder=" << tags.encoder << " bpm=" << tags.bpm << " v_groups=" << tags.v_groups
         << " v_rating=" << tags.v_rating << " v_synchpos=" << tags.v_synchpos << "}";
}

namespace {

// PrivateFrame puts this marker behind a zero byte; a PRIV frame of that shape feeds v_rating and
// v_groups, while a PRIV frame with other contents stays in fMoreTags (see the last read case).
const Bytes kPrivateMarker = Ascii("QUELMOR") + Bytes{0xA1};

// Layout: zero, marker, one rating character, 0xA1, then the groups in ANSI. Digits '0' to '5'
// become v_rating; the RatingFrames cases show '9' and 'x' leave the rating at 0 while the groups
// are still read.
Bytes PrivateFrame(char rating, std::string_view groups) {
    return Bytes{0} + kPrivateMarker + Bytes{static_cast<std::uint8_t>(rating), 0xA1} +
           Ansi(groups);
}

// Owner text, its zero terminator, the rating byte, then a four-byte play counter of 7.
// RatingFrames lists how the rating byte maps onto v_rating, e.g. 196 gives 4 and 204 gives 0.
Bytes Popularimeter(std::uint8_t ratingByte) {
    return Ascii("Windows Media Player 9 Series") + Bytes{0, ratingByte, 0, 0, 0, 7};
}

// A picture frame's contents: encoding, MIME, type, description, picture.
Bytes Picture(std::uint8_t encoding, const Bytes& description, const Bytes& picture) {
    // The zero ends the MIME text and 3 is the picture type that shows up as "Cover (front)". The
    // description must carry its own terminator, one zero for encoding 0 or two for UTF-16, or its
    // bytes would run into the picture.
    return Bytes{encoding} + Ascii("image/png") + Bytes{0, 3} + description + picture;
}

// Audio filler whose first two bytes are set like the start of a PNG signature, so the picture
// data differs from the audio behind the tag.
Bytes PictureData(std::size_t count) {
    Bytes data = Audio(count);
    data[0] = 0x89;
    data[1] = 'P';
    return data;
}

// Kept frames are compared by id and order only; the cases list ids in version-2.3 form even for
// version-2.2 tags.
std::vector<std::string> Ids(const RAdvancedRawTags& raws) {
    std::vector<std::string> ids;
    for (const RAdvancedRawTag& raw : raws) {
        ids.push_back(raw.framename);
    }
    return ids;
}

// Each test gets its own temporary directory, one handler and one reader bound to it; every Load
// leaves its results in the handler, where the tests read them.
class ID3Reader : public ::testing::Test {
protected:
    std::string WriteFile(const Bytes& bytes) {
        // The counter gives each load a new file (song1.mp3, song2.mp3, ...), so cases in one loop
        // never read a file left by an earlier case.
        const std::string path = (dir / ("song" + std::to_string(++fileCount) + ".mp3")).string();
        WriteFileBytes(path, bytes);
        return path;
    }
    // Reads a file made of the tag and audio behind it, as the facade does (values reset first).
    bool Load(const Bytes& tag, bool readbinaryobjects = true) {
        // The audio goes behind the tag because the reader is given a whole file, and Failures
        // shows that files of 512 bytes or less are refused.
        return LoadFile(WriteFile(tag + Audio()), readbinaryobjects);
    }
    bool LoadFile(const std::string& path, bool readbinaryobjects = true) {
        // Without the reset, fields set by the previous case in a loop would still be in the
        // handler and could hide a field the current case fails to set.
        handler.cleanup(false);
        return id3.Load(path, readbinaryobjects);
    }

    TTempDir dir;
    int fileCount = 0;
    TAdvancedDatahandler handler;
    // Declared after handler, so the handler is already built when the reader takes it.
    TAdvancedID3 id3{handler};
};

// One file to read: the tag bytes, the mapped fields expected in fTags, and the ids of the frames
// expected in fMoreTags, in order.
struct RReadCase {
    const char* name;
    Bytes tag;
    RAdvancedTags expected;
    std::vector<std::string> keptIds;
};

TEST_F(ID3Reader, MapsFramesOfEveryVersion) {
    // With the encoding byte the title frame holds 301 bytes. Written syncsafe that is 00 00 02
    // 2D, which a plain reading takes as 557; written plain it is 00 00 01 2D, which a syncsafe
    // reading takes as 173. So frames after it are found only under the right coding.
    const Bytes longTitle(300, 'a');
    const Bytes longComment(200, 'c');
    const std::string longTitleText(300, 'a');
    const std::string longCommentText(200, 'c');
    // Frames of 128 bytes and more, whose syncsafe size differs from the plain reading.
    const auto largeFramesV4 = [&](bool plainSizes) {
        return FrameV4("TIT2", Bytes{0} + longTitle, {}, plainSizes) +
               FrameV4("COMM", Ascii("\0eng\0", 5) + longComment, {}, plainSizes) +
               FrameV4("TXXX", Bytes{0} + Ascii("desc") + Bytes{0} + Bytes(150, 'x'), {},
                       plainSizes) +
               FrameV4("TPE1", AnsiText("Artist"), {}, plainSizes);
    };
    // Small frames whose size bytes read the same under every coding, so they also serve the
    // version-2.4 footer case.
    const Bytes simpleFramesV3 =
        FrameV3("TIT2", AnsiText("Title")) + FrameV3("TPE1", AnsiText("Artist"));
    // The byte-order mark and the ÿ characters put 0xFF bytes into the frames, which
    // unsynchronisation changes, so the expected text comes back only if the reader undoes it.
    const Bytes unsynchronisedTitle = FrameV3("TIT2", Bytes{1} + Utf16LE("ÿAÿ", true)) +
                                      FrameV3("TALB", AnsiText("ÿ")) +
                                      FrameV3("TPE1", AnsiText("Artist"));
    // Data for the version-2.4 cases where unsynchronisation is set per frame or by the tag flag.
    const Bytes titleData = Bytes{1} + Utf16LE("ÿ Title", true);

    // Worked values: POSS bytes 0x30 0x39 give 12345; "(17)" resolves to Rock and "(9)" to Metal;
    // TYER outranks TDRC and a later empty TYER does not clear it; a recording time made of two
    // values comes out as "um 1970/1971". The version-2.3 extended header's size of 6 leaves out
    // its size field, and the CRC case's size of 10 adds four CRC bytes. The version-2.4 size of 6
    // counts the whole header. In version 2.2 the same header bit marks compression, so no frame
    // is read there, yet the load succeeds.
    const std::vector<RReadCase> cases = {
        {"version 2.3, every mapped frame",
         Tag(3, 0,
             FrameV3("TIT2", AnsiText("Title")) + FrameV3("TPE1", AnsiText("Artist")) +
                 FrameV3("TALB", AnsiText("Album")) + FrameV3("TYER", AnsiText("1999")) +
                 FrameV3("TCON", AnsiText("(17)")) + FrameV3("TRCK", AnsiText("3/12")) +
                 FrameV3("TOPE", AnsiText("Original")) + FrameV3("TCOM", AnsiText("Composer")) +
                 FrameV3("WOAR", Ascii("http://example.org/")) +
                 FrameV3("COMM", Ascii("\0deu\0", 5) + Ansi("Kommentär")) +
                 FrameV3("TCOP", AnsiText("(C) Label")) + FrameV3("TENC", AnsiText("Encoder")) +
                 FrameV3("TBPM", AnsiText("120")) +
                 FrameV3("PRIV", PrivateFrame('4', "Party/Auto")) +
                 FrameV3("POPM", Popularimeter(196)) + FrameV3("POSS", Bytes{2, 0, 0, 0x30, 0x39}),
             41),
         {.Track = "3/12",
          .Title = "Title",
          .Artist = "Artist",
          .Album = "Album",
          .Year = "1999",
          .genre = "Rock",
          .comment = "Kommentär",
          .orgartist = "Original",
          .composer = "Composer",
          .url = "http://example.org/",
          .copyright = "(C) Label",
          .encoder = "Encoder",
          .bpm = "120",
          .v_groups = "Party/Auto",
          .v_rating = 4,
          .v_synchpos = 12345},
         {}},
        {"version 2.2: three-letter ids, taken as their version-2.3 counterparts",
         Tag(2, 0,
             FrameV2("TT2", AnsiText("Title")) + FrameV2("TP1", AnsiText("Artist")) +
                 FrameV2("TAL", AnsiText("Album")) + FrameV2("TYE", AnsiText("1987")) +
                 FrameV2("TCO", AnsiText("(9)")) + FrameV2("TRK", AnsiText("7")) +
                 FrameV2("TOA", AnsiText("Original")) + FrameV2("TCM", AnsiText("Composer")) +
                 FrameV2("WXX", Bytes{0, 0} + Ascii("http://x.org/")) +
                 FrameV2("COM", Ascii("\0eng\0", 5) + Ansi("Comment")) +
                 FrameV2("TCR", AnsiText("(C) Label")) + FrameV2("TEN", AnsiText("Encoder")) +
                 FrameV2("TBP", AnsiText("95")) +
                 FrameV2("PIC", Bytes{0} + Ascii("PNG") + Bytes{3, 0} + PictureData(200)) +
                 FrameV2("TXX", Bytes{0} + Ascii("a\0b", 3)),
             20),
         {.Track = "7",
          .Title = "Title",
          .Artist = "Artist",
          .Album = "Album",
          .Year = "1987",
          .genre = "Metal",
          .comment = "Comment",
          .orgartist = "Original",
          .composer = "Composer",
          .url = "http://x.org/",
          .copyright = "(C) Label",
          .encoder = "Encoder",
          .bpm = "95"},
         {"TXXX"}},
        {"version 2.4: the year from the recording time",
         Tag(4, 0,
             FrameV4("TDRC", Bytes{3} + Ascii("2004-05-06T10:00")) +
                 FrameV4("TDOR", Bytes{3} + Ascii("1990")) + FrameV4("TIT2", AnsiText("T"))),
         {.Title = "T", .Year = "2004"},
         {"TDOR"}},
        {"TYER gives the year before TDRC, wherever it stands",
         Tag(4, 0,
             FrameV4("TYER", AnsiText("1999")) + FrameV4("TDRC", Bytes{3} + Ascii("2004")) +
                 FrameV4("TYER", AnsiText(""))),
         {.Year = "1999"},
         {}},
        {"a recording time that is no date is the year as it stands",
         Tag(4, 0,
             FrameV4("TDRC", Bytes{3} + Ascii("um 1970\0"
                                              "1971",
                                              12))),
         {.Year = "um 1970/1971"},
         {}},
        {"version 2.4: frames after large ones (syncsafe sizes)",
         Tag(4, 0, largeFramesV4(false)),
         {.Title = longTitleText, .Artist = "Artist", .comment = longCommentText},
         {"TXXX"}},
        {"version 2.4 written with plain sizes",
         Tag(4, 0, largeFramesV4(true), 30),
         {.Title = longTitleText, .Artist = "Artist", .comment = longCommentText},
         {"TXXX"}},
        {"version 2.3 extended header is skipped",
         Tag(3, kID3v2FlagExtendedHeader, Bytes{0, 0, 0, 6, 0, 0, 0, 0, 0, 0} + simpleFramesV3, 10),
         {.Title = "Title", .Artist = "Artist"},
         {}},
        {"version 2.3 extended header with CRC",
         Tag(3, kID3v2FlagExtendedHeader,
             Bytes{0, 0, 0, 10, 0x80, 0, 0, 0, 0, 0, 1, 2, 3, 4} + simpleFramesV3),
         {.Title = "Title", .Artist = "Artist"},
         {}},
        {"version 2.4 extended header is skipped",
         Tag(4, kID3v2FlagExtendedHeader,
             Bytes{0, 0, 0, 6, 1, 0} + FrameV4("TIT2", AnsiText("Title")) +
                 FrameV4("TPE1", AnsiText("Artist"))),
         {.Title = "Title", .Artist = "Artist"},
         {}},
        {"version 2.3 unsynchronised tag",
         Tag(3, kID3v2FlagUnsynchronisation, Unsynchronised(unsynchronisedTitle), 5),
         {.Title = "ÿAÿ", .Artist = "Artist", .Album = "ÿ"},
         {}},
        {"version 2.2 unsynchronised tag",
         Tag(2, kID3v2FlagUnsynchronisation,
             Unsynchronised(FrameV2("TT2", AnsiText("ÿÿ")) + FrameV2("TP1", AnsiText("Artist")))),
         {.Title = "ÿÿ", .Artist = "Artist"},
         {}},
        {"version 2.4 frame unsynchronised, with data length indicator",
         Tag(4, 0,
             FrameV4("TIT2",
                     Syncsafe(static_cast<std::uint32_t>(titleData.size())) +
                         Unsynchronised(titleData),
                     {0, 0x03}) +
                 FrameV4("TPE1", AnsiText("Artist"))),
         {.Title = "ÿ Title", .Artist = "Artist"},
         {}},
        {"version 2.4 tag flag unsynchronises every frame",
         Tag(4, kID3v2FlagUnsynchronisation,
             FrameV4("TIT2", Unsynchronised(titleData)) + FrameV4("TPE1", AnsiText("Artist"))),
         {.Title = "ÿ Title", .Artist = "Artist"},
         {}},
        {"version 2.4 footer",
         Tag(4, kID3v2FlagFooter, simpleFramesV3) + Ascii("3DI") + Bytes{4, 0, kID3v2FlagFooter} +
             Syncsafe(static_cast<std::uint32_t>(simpleFramesV3.size())),
         {.Title = "Title", .Artist = "Artist"},
         {}},
        {"version 2.2 compressed tag is not read",
         Tag(2, kID3v2FlagExtendedHeader, FrameV2("TT2", AnsiText("Title"))),
         {},
         {}},
        {"compressed frame is kept, not decoded",
         Tag(3, 0,
             FrameV3("TIT2", BigEndian(6) + Ascii("zlib.."), {0, 0x80}) +
                 FrameV3("TPE1", AnsiText("Artist"))),
         {.Artist = "Artist"},
         {"TIT2"}},
        {"text encodings: UTF-16 without mark, UTF-16BE, UTF-8, several values",
         Tag(4, 0,
             FrameV4("TIT2", Bytes{1} + Utf16LE("Grüße", false)) +
                 FrameV4("TALB", Bytes{2, 0, 'A', 0, 'l', 0, 'b', 0, 0}) +
                 FrameV4("TPE1", Bytes{3} + Utf8("Müller\0Meier\0", 13)) +
                 FrameV4("TCOM", Bytes{1} + Utf16LE("A", true) + Bytes{0, 0} + Utf16LE("B", true)) +
                 FrameV4("TCON", Bytes{3} + Ascii("(17)Rock"))),
         {.Title = "Grüße",
          .Artist = "Müller/Meier",
          .Album = "Alb",
          .genre = "Rock",
          .composer = "A/B"},
         {}},
        {"frame larger than the tag: earlier frames stay, no error",
         Tag(3, 0,
             FrameV3("TIT2", AnsiText("Title")) + Ascii("TPE1") + BigEndian(5000) + Bytes{0, 0} +
                 AnsiText("Artist")),
         {.Title = "Title"},
         {}},
        {"frame header cut by the end of the tag",
         Tag(3, 0, FrameV3("TIT2", AnsiText("Title")) + Ascii("TPE1") + Bytes{0, 0}),
         {.Title = "Title"},
         {}},
        {"private frame without rating digit, foreign private frame kept",
         Tag(3, 0,
             FrameV3("PRIV", PrivateFrame('x', "Groups")) +
                 FrameV3("PRIV", Ascii("WM/Provider") + Bytes{0, 'A', 0, 'M', 0})),
         {.v_groups = "Groups"},
         {"PRIV"}},
    };
    // All cases go through the fixture, so every case reads its own file into a freshly reset
    // handler.
    for (const RReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Load(c.tag)) << handler.error();
        EXPECT_EQ(handler.error(), "");
        EXPECT_TRUE(handler.tagPresent());
        // Byte 3 of the header is the major version, written by Tag as its first argument.
        EXPECT_EQ(handler.tagVers(), c.tag[3]);
        // Bytes 6 to 9 hold the syncsafe size of everything behind the 10-byte header; tagSize
        // adds the header. In the footer case the bytes after the frames are not counted in
        // tagSize.
        EXPECT_EQ(handler.tagSize(),
                  SyncsafeFromBytes(c.tag[6], c.tag[7], c.tag[8], c.tag[9]) + 10);
        // Whole-struct comparison, so a field set that no case expects also fails, printed through
        // PrintTo.
        EXPECT_EQ(handler.fTags, c.expected);
        EXPECT_EQ(Ids(handler.fMoreTags), c.keptIds);
    }
}

// COMM frames as several writers lay them out. A comment without a description is the user's
// comment; one with a description is kept in fMoreTags instead.
TEST_F(ID3Reader, CommentLayouts) {
    struct Case {
        const char* name;
        Bytes contents;
        std::string comment;
        bool kept;
    };
    // Some layouts break the standard and must still be read: a single zero after the language
    // where UTF-16 wants two, byte-order marks under encoding 0, and an empty UTF-16 description
    // with or without its mark.
    const std::vector<Case> cases = {
        {"written by this program, ANSI", Ascii("\0deu\0", 5) + Ansi("Text"), "Text", false},
        {"written by this program, UTF-16 behind a single zero",
         Ascii("\1deu\0", 5) + Utf16LE("Tüxt", true), "Tüxt", false},
        {"UTF-16 empty description with marks",
         Ascii("\1deu") + Utf16LE("", true) + Bytes{0xFF, 0xFE, 0, 0} + Utf16LE("Text", true),
         "Text", false},
        {"marks under encoding 0",
         Ascii("\0deu", 4) + Bytes{0xFF, 0xFE, 0, 0} + Utf16LE("Te", true), "Te", false},
        {"UTF-16 empty description without mark",
         Ascii("\1eng") + Bytes{0, 0} + Utf16LE("Text", true), "Text", false},
        {"UTF-16BE", Ascii("\2eng") + Bytes{0, 0, 0, 'T', 0, 'x'}, "Tx", false},
        {"UTF-8", Ascii("\3eng\0", 5) + Utf8("Grüße"), "Grüße", false},
        {"description of another program is kept",
         Ascii("\1eng") + Bytes{0xFF, 0xFE, 'i', 0, 0, 0} + Utf16LE(" 0000021E", true), "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Load(Tag(3, 0, FrameV3("COMM", c.contents))));
        EXPECT_EQ(handler.fTags.comment, c.comment);
        // Only a described comment is kept; every other layout gives its text to fTags.comment
        // alone.
        EXPECT_EQ(handler.fMoreTags.size(), c.kept ? 1u : 0u);
    }
    // The user's comment is found beside described ones, whatever their order.
    ASSERT_TRUE(Load(Tag(3, 0,
                         FrameV3("COMM", Ascii("\0eng\0", 5) + Ascii("mine")) +
                             FrameV3("COMM", Ascii("\0engiTunNORM\0", 13) + Ascii(" 00000A")))));
    EXPECT_EQ(handler.fTags.comment, "mine");
    ASSERT_EQ(handler.fMoreTags.size(), 1u);
    // A kept comment shows as description and text joined by a slash; the leading space of the
    // text does not appear.
    EXPECT_EQ(handler.fMoreTags[0].framewertString, "iTunNORM/00000A");
}

// Kept frames with a language code show their text, not the code read as text.
TEST_F(ID3Reader, LyricsAndTermsOfUseShowTheirText) {
    // USLT holds encoding, language, description and text, so it shows as "description/text", or
    // the text alone when the description is empty. USER has no description and shows its text as
    // it stands.
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {FrameV3("USLT",
                 Ascii("\1deu") + Utf16LE("Strophe", true) + Bytes{0, 0} + Utf16LE("Lalala", true)),
         "Strophe/Lalala"},
        {FrameV3("USLT", Ascii("\0eng\0Text", 9)), "Text"},
        {FrameV3("USER", Ascii("\3deu") + Utf8("Nutzung")), "Nutzung"},
    };
    for (const auto& [frame, text] : cases) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(Load(Tag(3, 0, frame)));
        ASSERT_EQ(handler.fMoreTags.size(), 1u);
        EXPECT_EQ(handler.fMoreTags[0].framewertString, text);
    }
}

// POPM and PRIV both set v_rating, and the PRIV frame also sets v_groups; neither frame is kept
// once read.
TEST_F(ID3Reader, RatingFrames) {
    struct Case {
        Bytes frames;
        std::int32_t rating;
        std::string groups;
    };
    // POPM rating bytes map as 1 to 1, 64 to 2, 128 to 3, 196 to 4 and 255 to 5, with 204 giving
    // 0. A PRIV digit outside 0 to 5 leaves the rating at 0 but still gives the groups.
    const std::vector<Case> cases = {
        {FrameV3("POPM", Popularimeter(204)), 0, ""},
        {FrameV3("POPM", Popularimeter(196)), 4, ""},
        {FrameV3("POPM", Popularimeter(1)), 1, ""},
        {FrameV3("POPM", Popularimeter(64)), 2, ""},
        {FrameV3("POPM", Popularimeter(128)), 3, ""},
        {FrameV3("POPM", Popularimeter(255)), 5, ""},
        {FrameV3("PRIV", PrivateFrame('3', "Party/Auto")), 3, "Party/Auto"},
        {FrameV3("PRIV", PrivateFrame('0', "")), 0, ""},
        {FrameV3("PRIV", PrivateFrame('9', "G")), 0, "G"}, // not a rating
        // The later frame wins.
        {FrameV3("PRIV", PrivateFrame('2', "")) + FrameV3("POPM", Popularimeter(255)), 5, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.frames));
        ASSERT_TRUE(Load(Tag(3, 0, c.frames)));
        EXPECT_EQ(handler.fTags.v_rating, c.rating);
        EXPECT_EQ(handler.fTags.v_groups, c.groups);
        // A foreign frame here would mean one of the rating layouts was not recognized.
        EXPECT_TRUE(handler.fMoreTags.empty());
    }
}

TEST_F(ID3Reader, BinaryFramesOnlyOnRequest) {
    const Bytes picture = PictureData(500);
    const Bytes utf16Description = Utf16LE("Front", true) + Bytes{0, 0};
    // Two full pictures, one with an ANSI and one with a UTF-16 description, then a 50-byte
    // picture that is kept as a raw frame rather than taken as a cover, and a GEOB frame.
    const Bytes tag =
        Tag(3, 0,
            FrameV3("APIC", Picture(0, Bytes{0}, picture)) +
                FrameV3("APIC", Picture(1, utf16Description, picture)) +
                FrameV3("APIC", Picture(0, Bytes{0}, Bytes(50, 1))) + // too short: kept
                FrameV3("GEOB", Ascii("\0bin\0name\0desc\0", 15) + Bytes{1, 2, 3}) +
                FrameV3("TIT2", AnsiText("Title")));

    // With readbinaryobjects off the binary frames are dropped altogether: no covers and nothing
    // kept, while text frames are still mapped.
    ASSERT_TRUE(Load(tag, false));
    EXPECT_EQ(handler.fTags.Title, "Title");
    EXPECT_TRUE(handler.fCovers.empty());
    EXPECT_TRUE(handler.fMoreTags.empty());

    // Same fixture, new file; LoadFile's reset clears what the first load left.
    ASSERT_TRUE(Load(tag, true));
    ASSERT_EQ(handler.fCovers.size(), 2u);
    for (const RCover& cover : handler.fCovers) {
        EXPECT_EQ(cover.CoverMime, "image/png");
        EXPECT_EQ(cover.CoverType, 3);
        EXPECT_EQ(cover.CoverTypeText, "Cover (front)");
        // For the second cover, this holds only if the reader skipped the two-byte UTF-16
        // terminator of the description.
        EXPECT_EQ(cover.CoverStream, picture); // the UTF-16 description is not part of it
    }
    EXPECT_EQ(Ids(handler.fMoreTags), (std::vector<std::string>{"APIC", "GEOB"}));
    // The GEOB frame is kept, but no text is shown for it.
    EXPECT_EQ(handler.fMoreTags[1].framewertString, "");
}

// A version-2.4 frame is kept in the form of version 2.3, which the writer writes: transport
// bytes gone, flags translated.
TEST_F(ID3Reader, KeptFramesOfVersion24InVersion23Form) {
    // The bytes 0xFF 0xE0 make unsynchronisation insert a byte, so the stored frame is longer than
    // data.
    const Bytes data = Bytes{0} + Ascii("desc") + Bytes{0, 0xFF, 0xE0};
    // Stored form: the grouping byte 0x07, the syncsafe data-length indicator, then the
    // unsynchronised data, as format flags 0x43 call for.
    const Bytes stored =
        Bytes{0x07} + Syncsafe(static_cast<std::uint32_t>(data.size())) + Unsynchronised(data);
    // The second frame has no flags and an id the reader does not map, so it is kept as it stands.
    const Bytes tag = Tag(4, 0, FrameV4("TXXX", stored, {0x40, 0x43}) + FrameV4("XYZ1", Bytes{9}));
    ASSERT_TRUE(Load(tag));
    ASSERT_EQ(handler.fMoreTags.size(), 2u);
    const RAdvancedRawTag& grouped = handler.fMoreTags[0];
    EXPECT_EQ(grouped.frametype, tt_id3v2);
    // Version-2.4 flags 0x40 0x43 become version-2.3 flags 0x80 0x20; the unsynchronisation and
    // data-length bits are dropped because their bytes are gone from the raw value.
    EXPECT_EQ(grouped.frameflags, (Bytes{0x80, 0x20})); // preserve on tag change, grouped
    // The grouping byte stays in front of the data, while the length indicator and the inserted
    // byte are removed.
    EXPECT_EQ(grouped.framewertraw, Bytes{0x07} + data);
    EXPECT_FALSE(grouped.frameiscompressedorencryped);
    // The frame starts right behind the 10-byte tag header, and its length is its size on disk,
    // before decoding.
    EXPECT_EQ(grouped.DebugFrameOffset, 10);
    EXPECT_EQ(grouped.DebugFrameLen, static_cast<std::int32_t>(stored.size()));
    EXPECT_EQ(handler.fMoreTags[1].framewertraw, Bytes{9});
    EXPECT_EQ(handler.fMoreTags[1].frameflags, (Bytes{0, 0}));
}

// Each case names whether Load succeeds, whether a tag was seen and the exact error text, because
// a tag can be found and still fail to load.
TEST_F(ID3Reader, Failures) {
    const Bytes tagged = Tag(3, 0, FrameV3("TIT2", AnsiText("Title")));
    struct Case {
        const char* name;
        Bytes file;
        bool result;
        bool present;
        std::string error; // behind the file name where it starts with " <"
    };
    // The size limit lies between 512 and 513 bytes, with or without a tag. A tag of size 0 is
    // seen but refused, a tag of padding only loads without error, and a tag size beyond the
    // file's end is a read error.
    const std::vector<Case> cases = {
        {"512 bytes", tagged + Bytes(512 - tagged.size(), 0), false, false,
         " < 512 (loadfromfileid3v2)"},
        {"513 bytes without tag", Audio(513), true, false, ""},
        {"513 bytes with tag", tagged + Bytes(513 - tagged.size(), 0), true, true, ""},
        {"tag of size 0", Tag(3, 0, {}) + Audio(), false, true,
         "id3v2 header len error [<10Bytes] (loadfromfileid3v2)"},
        {"tag of padding only", Tag(3, 0, Bytes(100, 0)) + Audio(600), true, true, ""},
        {"tag reaching beyond the file",
         Ascii("ID3") + Bytes{3, 0, 0} + Syncsafe(5000) + Audio(600), false, true,
         "Stream read error (loadfromfileid3v2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = WriteFile(c.file);
        EXPECT_EQ(LoadFile(path), c.result);
        EXPECT_EQ(handler.tagPresent(), c.present);
        // Messages that start with " <" are reported behind the file path, so the expected text is
        // built from the path of this case.
        EXPECT_EQ(handler.error(), c.error.starts_with(" <") ? path + c.error : c.error);
    }
    // Only the suffix is checked for a missing file, because only that part of the message is
    // pinned down here.
    EXPECT_FALSE(LoadFile((dir / "missing.mp3").string()));
    EXPECT_TRUE(handler.error().ends_with(" (loadfromfileid3v2)")) << handler.error();
}

// A tag above the work buffer is read as far as the buffer goes; the load still succeeds.
TEST_F(ID3Reader, TagLargerThanTheBufferIsCut) {
    // The 6,000,000-byte GEOB frame reaches past the buffer, so TPE1 behind it lies in the part
    // that is cut off.
    const Bytes frames = FrameV3("TIT2", AnsiText("Title")) + FrameV3("GEOB", Bytes(6'000'000, 7)) +
                         FrameV3("TPE1", AnsiText("Late"));
    // Binary objects are off, so the large GEOB frame is skipped and not kept.
    ASSERT_TRUE(Load(Tag(3, 0, frames), false));
    // The error is recorded though Load returns true, so a cut tag counts as a partial read, not a
    // failure.
    EXPECT_EQ(handler.error(), "ID3v2-Tag header len error [>buffer]");
    // The reported size is capped at the buffer's limit, not the size written in the header.
    EXPECT_EQ(handler.tagSize(), TAdvancedID3::kMaxTagSize);
    EXPECT_EQ(handler.fTags.Title, "Title");
    EXPECT_EQ(handler.fTags.Artist, "");
}

// Numbers 0 to 147 resolve to names; 148 and above, non-numbers, negatives and unclosed brackets
// stay as written. Text after the reference wins, with a leading space dropped.
TEST(ID3v2Genre, References) {
    const std::pair<const char*, const char*> cases[] = {
        {"(17)", "Rock"},           {"(9)", "Metal"},   {"(0)", "Blues"}, {"(147)", "Synthpop"},
        {"(148)", "(148)"},         {"(200)", "(200)"}, {"(RX)", "(RX)"}, {"(17)Rock", "Rock"},
        {"(4) Disco", "Disco"},     {"Rock", "Rock"},   {"()", "()"},     {"(-1)", "(-1)"},
        {"(Unclosed", "(Unclosed"}, {"", ""},
    };
    for (const auto& [text, genre] : cases) {
        EXPECT_EQ(ResolveID3v2Genre(text), genre) << text;
    }
}

// Which size coding a version-2.4 tag uses is judged by where each reading of the sizes lands.
TEST(ID3v2SizeCoding, Detection) {
    // 200 bytes plus the frame header go past 127, so syncsafe and plain readings of the sizes
    // differ.
    const Bytes big(200, 'b');
    struct Case {
        const char* name;
        Bytes frames;
        TID3v2SizeCoding expected;
    };
    // Syncsafe is the result whenever the readings agree or neither lands on a frame, and for no
    // frames at all; plain is chosen only when its reading chains through the frames, even with
    // junk behind them.
    const std::vector<Case> cases = {
        {"small frames read alike", FrameV4("TIT2", AnsiText("T")) + Bytes(10, 0),
         TID3v2SizeCoding::Syncsafe},
        {"syncsafe", FrameV4("TIT2", big) + FrameV4("TPE1", big) + Bytes(4, 0),
         TID3v2SizeCoding::Syncsafe},
        {"plain", FrameV4("TIT2", big, {}, true) + FrameV4("TPE1", big, {}, true),
         TID3v2SizeCoding::Plain},
        {"plain, broken behind",
         FrameV4("TIT2", big, {}, true) + FrameV4("TPE1", big, {}, true) + Ascii("garbage!!!!"),
         TID3v2SizeCoding::Plain},
        {"neither: the standard", Ascii("????") + Bytes(20, 1), TID3v2SizeCoding::Syncsafe},
        {"empty", {}, TID3v2SizeCoding::Syncsafe},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DetectID3v2SizeCoding(c.frames), c.expected) << c.name;
    }
}

// The language part of the locale becomes a three-letter code: "de" gives "deu" and "fr" gives
// "fra". "C", "POSIX" and an empty locale give "eng", a three-letter language stays, and "xx"
// gives "xxx".
TEST(ID3v2CommentLanguage, ThreeLettersFromTheLocale) {
    const std::pair<const char*, const char*> cases[] = {
        {"de_DE.UTF-8", "deu"}, {"en_US", "eng"}, {"fr_FR@euro", "fra"}, {"C", "eng"},
        {"POSIX", "eng"},       {"", "eng"},      {"fil_PH", "fil"},     {"xx_YY", "xxx"},
    };
    for (const auto& [locale, language] : cases) {
        EXPECT_EQ(ID3v2CommentLanguageOf(locale), language) << locale;
    }
}

} // namespace
