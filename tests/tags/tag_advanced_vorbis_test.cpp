// Vorbis comments in hand-made Ogg and FLAC files: what the parser takes, the exact bytes the FLAC
// writer lays out, and every save that must be refused (or fail) without touching the file.
#include "fault_injection.h"
#include "tag_advanced_vorbis_test_bytes.h"
#include "tag_advanced_vorbis_unit.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace vorbistest;
namespace fs = std::filesystem;

namespace {

using TNameValues = std::vector<std::pair<std::string, std::string>>;

// Leaves out offsets and raw bytes so parse results compare as plain ordered name/value pairs.
TNameValues NameValues(const RVorbisCommentList& list) {
    TNameValues result;
    for (const RVorbisComment& comment : list.comments)
        result.emplace_back(comment.name, comment.value);
    return result;
}

// A FLAC file in a temporary directory, read and written through one data handler.
class TFlacFile {
public:
    // file is built from dir in the initialiser list, which works because dir is declared before
    // file. Each instance writes its bytes into its own temporary directory.
    explicit TFlacFile(const Bytes& bytes, const std::string& name = "song.flac")
        : file((dir / name).string()) {
        WriteFileBytes(file, bytes);
    }
    // As the facade does: a full reset, then the reader.
    bool Load() {
        // LayoutOfTheRewrittenFile loads again after saving, so the reset keeps values of the
        // first load from carrying into the second.
        handler.cleanup(false);
        return vorbis.Load(file, true);
    }
    // With keintag set the writer removes the comment and pictures. The progress callback is
    // handed on unchanged.
    bool Save(bool keintag = false, const PcbTagUserProcess& progress = {}) {
        return vorbis.Save(file, {.keintag = keintag, .progress = progress});
    }
    Bytes Read() const { return ReadFileBytes(file); }

    TTempDir dir;
    std::string file;
    TAdvancedDatahandler handler;
    // Bound to the handler declared just above it and set up for FLAC, so Load and Save fill and
    // read that handler.
    TAdvancedVORBIS vorbis{handler, tt_flac};
};

// The count, when given, replaces the stored number of comments, so blocks whose count disagrees
// with the list can be built.
Bytes CommentBlock(const std::vector<std::string>& comments,
                   std::optional<std::uint32_t> count = std::nullopt) {
    return FlacBlock(kFlacBlockVorbisComment, CommentData(comments, count));
}

// The comment block the writer makes for these comments.
Bytes WrittenCommentBlock(const std::vector<std::string>& comments) {
    // Carries the vendor the writer stores, so expected files compare byte for byte.
    return FlacBlock(kFlacBlockVorbisComment,
                     CommentData(comments, std::nullopt, "reference tag_advanced_vorbis"));
}

// The padding the writer puts last: 256 zero bytes with the last-block flag set.
Bytes Padding256() {
    return FlacBlock(kFlacBlockPadding, Bytes(256, 0), true);
}

} // namespace

// Shows how ParseVorbisCommentData trims and upper-cases names and trims values. Comments with no
// '=', an empty name or an empty value are dropped. complete is true only when every counted
// comment was read.
TEST(VorbisComment, ParseCases) {
    struct Case {
        const char* what;
        Bytes data;
        TNameValues comments;
        bool complete;
    };
    // 'TITLE=' plus 0xFFFFF - 6 characters is exactly 0xFFFFF bytes, the longest comment accepted;
    // one more character ends the parse.
    const std::string longValue(0xFFFFF - 6, 'x');
    // A count of 250 is accepted and 251 yields nothing. A zero length, a length above 0xFFFFF,
    // one with the top bit set (0x80000005 is no length of 5) or one running past the data ends
    // the parse after the comments already read and marks it incomplete. A vendor longer than the
    // data, or data with no count, gives no comments.
    const std::vector<Case> cases = {
        {"names trimmed and upper-cased, values trimmed, unusable comments left out",
         CommentData({"TITLE=x", " title =  y ", "ARTIST=", "no equals sign", "=value",
                      "Replaygain_Track_Gain=-3.1 dB", "ALBUM=Grüße"}),
         {{"TITLE", "x"}, {"TITLE", "y"}, {"REPLAYGAIN_TRACK_GAIN", "-3.1 dB"}, {"ALBUM", "Grüße"}},
         true},
        {"value with '=' in it", CommentData({"URL=a=b"}), {{"URL", "a=b"}}, true},
        {"longest comment taken",
         CommentData({"TITLE=" + longValue}),
         {{"TITLE", longValue}},
         true},
        {"nothing at all", {}, {}, true},
        {"count 0", CommentData({}), {}, true},
        {"count 250", CommentData(std::vector<std::string>(250, "A=b")),
         TNameValues(250, {"A", "b"}), true},
        {"count 251 reads no comment",
         CommentData(std::vector<std::string>(251, "A=b")),
         {},
         false},
        {"zero length ends the parse",
         CommentData({"TITLE=a", "", "ARTIST=b"}),
         {{"TITLE", "a"}},
         false},
        {"length above 0xFFFFF ends the parse",
         CommentData({"TITLE=a", "TITLE=" + longValue + "x"}),
         {{"TITLE", "a"}},
         false},
        {"length with the top bit set is no small length",
         Cat({CommentData({"TITLE=a"}, 2), LE32(0x80000005), Ascii("A=bcd")}),
         {{"TITLE", "a"}},
         false},
        {"comment running past the data",
         Cat({CommentData({"TITLE=a"}, 2), LE32(100), Ascii("ARTIST=b")}),
         {{"TITLE", "a"}},
         false},
        {"fewer comments than counted", CommentData({"TITLE=a"}, 2), {{"TITLE", "a"}}, false},
        {"vendor longer than the data", Cat({LE32(1000), Ascii("vendor")}), {}, false},
        {"no count", Cat({LE32(2), Ascii("ve")}), {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RVorbisCommentList list = ParseVorbisCommentData(c.data);
        EXPECT_EQ(NameValues(list), c.comments);
        EXPECT_EQ(list.complete, c.complete);
    }
}

TEST(VorbisComment, SizeAndRawBytes) {
    const RVorbisCommentList list =
        ParseVorbisCommentData(CommentData({" Mood = calm ", "ARTIST=", "B=c"}));
    // Every comment read counts, the left-out one too; the vendor does not.
    EXPECT_EQ(list.size, (13 + 4) + (7 + 4) + (3 + 4));
    ASSERT_EQ(list.comments.size(), 2u);
    EXPECT_EQ(list.comments[0].raw, Ascii(" Mood = calm "));
    // offset points at each comment's 4-byte length field. The first is at 4 (vendor length) + 11
    // (vendor) + 4 (count) = 19. The second kept one comes after 17 bytes of the first and 11 of
    // the dropped 'ARTIST=', at 47.
    EXPECT_EQ(list.comments[0].offset, 4 + 11 + 4);
    EXPECT_EQ(list.comments[1].offset, 4 + 11 + 4 + 17 + 11);
}

// Every mapped name appears once, with a few additions. The title appears twice, and the later
// 'Second' wins. An empty ARTIST is ignored, so Band stays. Two unmapped names are kept in stored
// order. Of the six picture blocks, only the two well-formed ones become covers. Type 0x103 is
// reported as 3 with the front-cover text, and type 21 gets the text Other.
TEST(FlacRead, MapsFieldsKeepsTheRestAndTakesPictures) {
    const Bytes bmp = TinyBmp();
    // Two bytes shorter below, so its data runs past the block end.
    const Bytes cutPicture = PictureData(3, "image/png", "", Ascii("abcdef"));
    TFlacFile flac(Cat({
        {'f', 'L', 'a', 'C'},
        StreamInfo(),
        CommentBlock({"TITLE=first", "title=Second", "ARTIST=Band", "ALBUM=Album",
                      "TRACKNUMBER=3/12", "GENRE=Rock", "DATE=1999-05", "COPYRIGHT=(c) us",
                      "PERFORMER=Orig", "ORGANIZATION=Label", "COMMENT=Nice", "BPM=120",
                      "ENCODED_USING=lame", "REPLAYGAIN_TRACK_GAIN=-3 dB", "ARTIST=", "URL=x"}),
        FlacBlock(kFlacBlockPicture, PictureData(0x103, "image/bmp", "front", bmp, 2, 2, 24)),
        FlacBlock(kFlacBlockPicture, PictureData(21, "", "", Ascii("not a picture"))),
        // Broken pictures are not taken: MIME type past the block, no data, data past the block.
        FlacBlock(kFlacBlockPicture, Cat({BE32(3), BE32(1000), Ascii("image/png")})),
        FlacBlock(kFlacBlockPicture, PictureData(3, "image/png", "", {})),
        FlacBlock(kFlacBlockPicture, Bytes(cutPicture.begin(), cutPicture.end() - 2)),
        FlacBlock(kFlacBlockPadding, Bytes(100, 0), true),
        Audio(2000),
    }));
    ASSERT_TRUE(flac.Load()) << flac.handler.fError;
    const TAdvancedDatahandler& handler = flac.handler;
    EXPECT_EQ(handler.fError, "");
    EXPECT_TRUE(handler.ftagpresent);
    EXPECT_EQ(handler.ftagtyp, tt_flac);
    RAdvancedTags expected;
    expected.Title = "Second";
    expected.Artist = "Band";
    expected.Album = "Album";
    expected.Track = "3/12";
    expected.genre = "Rock";
    expected.Year = "1999-05";
    expected.copyright = "(c) us";
    expected.orgartist = "Orig";
    expected.composer = "Label";
    expected.comment = "Nice";
    expected.bpm = "120";
    expected.encoder = "lame";
    EXPECT_EQ(handler.fTags, expected);
    ASSERT_EQ(handler.fMoreTags.size(), 2u);
    // A kept comment is a Vorbis frame with the upper-cased name, the trimmed value, the raw
    // 'NAME=value' bytes and no flags.
    EXPECT_EQ(handler.fMoreTags[0].frametype, tt_vorbis);
    EXPECT_EQ(handler.fMoreTags[0].framename, "REPLAYGAIN_TRACK_GAIN");
    EXPECT_EQ(handler.fMoreTags[0].framewertString, "-3 dB");
    EXPECT_EQ(handler.fMoreTags[0].framewertraw, Ascii("REPLAYGAIN_TRACK_GAIN=-3 dB"));
    EXPECT_TRUE(handler.fMoreTags[0].frameflags.empty());
    EXPECT_EQ(handler.fMoreTags[1].framename, "URL");
    ASSERT_EQ(handler.fCovers.size(), 2u);
    EXPECT_EQ(handler.fCovers[0].CoverType, 3);
    EXPECT_EQ(handler.fCovers[0].CoverTypeText, "Cover (front)");
    EXPECT_EQ(handler.fCovers[0].CoverMime, "image/bmp");
    EXPECT_EQ(handler.fCovers[0].CoverStream, bmp);
    EXPECT_EQ(handler.fCovers[1].CoverType, 21);
    EXPECT_EQ(handler.fCovers[1].CoverTypeText, "Other");
    EXPECT_EQ(handler.fCovers[1].CoverMime, "");
}

// The signature (4 bytes) and STREAMINFO (38) make 42, so 470 zero bytes give exactly 512. A file
// that short is refused with an error naming it. A file with no signature or no comment block
// loads, but no tag is present. An empty comment block still counts as a tag.
TEST(FlacRead, FilesWithoutTagOrTooShort) {
    struct Case {
        const char* what;
        Bytes bytes;
        bool result;
        std::string error; // behind the file name
        bool present;
    };
    const std::vector<Case> cases = {
        {"512 bytes", Cat({{'f', 'L', 'a', 'C'}, StreamInfo(), Bytes(512 - 42, 0)}), false,
         " < 512 (loadfromfile_vorbis)", false},
        {"no signature", Audio(4000), true, "", false},
        {"no comment, no picture", Cat({{'f', 'L', 'a', 'C'}, StreamInfo(), Audio(4000)}), true, "",
         false},
        {"empty comment block",
         Cat({{'f', 'L', 'a', 'C'}, StreamInfo(), CommentBlock({}), Padding256(), Audio(4000)}),
         true, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TFlacFile flac(c.bytes);
        EXPECT_EQ(flac.Load(), c.result);
        EXPECT_EQ(flac.handler.fError, c.error.empty() ? "" : flac.file + c.error);
        EXPECT_EQ(flac.handler.ftagpresent, c.present);
    }
}

TEST(FlacRead, CommentAndPictureBeyondTheWindowAreNotSeen) {
    // A large APPLICATION block pushes the comment past the bytes the reader takes in.
    const Bytes application(TAdvancedVORBIS::kFlacReadWindow, 0x41);
    // The load succeeds without an error: only the first comment block lies inside the window, so
    // Title is 'seen' and no cover appears.
    TFlacFile flac(Cat({{'f', 'L', 'a', 'C'},
                        StreamInfo(),
                        CommentBlock({"TITLE=seen"}),
                        FlacBlock(2, application),
                        CommentBlock({"TITLE=unseen"}),
                        FlacBlock(kFlacBlockPicture, PictureData(3, "image/bmp", "", TinyBmp())),
                        Padding256(),
                        Audio(1000)}));
    ASSERT_TRUE(flac.Load());
    EXPECT_EQ(flac.handler.fTags.Title, "seen");
    EXPECT_TRUE(flac.handler.fCovers.empty());
}

TEST(FlacWalk, WhereTheMetadataEnds) {
    const Bytes head = Cat({{'f', 'L', 'a', 'C'}, StreamInfo()});
    struct Case {
        const char* what;
        Bytes bytes;
        TFlacWalkEnd end;
        std::size_t blocks;
        std::int64_t audioOffset;
    };
    // blocks counts STREAMINFO too, so the 42-byte head alone gives 1. The last-flag case ends at
    // 42 + 4 + 10 = 56 and end of data at 42 + 4 + 3 = 49. The header 0x02 0 1 0 declares 256
    // bytes, so audioOffset lies past the data. 0xFF 0xFB is taken as a frame sync, but 0xFF 0xFC
    // reads as a last-flag header of type 127. Zero headers are empty blocks, and the walk stops
    // after 65536 of them, at 4 + 4 * 65536.
    const std::vector<Case> cases = {
        {"last-block flag", Cat({head, FlacBlock(1, Bytes(10, 0), true), Audio(20)}),
         TFlacWalkEnd::LastBlock, 2, 42 + 14},
        {"audio frame without last flag", Cat({head, Audio(20)}), TFlacWalkEnd::AudioFrame, 1, 42},
        {"audio frame FF FB", Cat({head, {0xFF, 0xFB, 0, 0}}), TFlacWalkEnd::AudioFrame, 1, 42},
        {"FF FC is a block header (type 127)", Cat({head, {0xFF, 0xFC, 0, 0}}),
         TFlacWalkEnd::InvalidBlock, 1, 42},
        {"type 127 without last flag", Cat({head, {0x7F, 0, 0, 0}, Audio(10)}),
         TFlacWalkEnd::InvalidBlock, 1, 42},
        {"end of data", Cat({head, FlacBlock(2, Bytes(3, 1))}), TFlacWalkEnd::EndOfData, 2, 49},
        {"block running past the data", Cat({head, {0x02, 0, 1, 0}, Bytes(10, 0)}),
         TFlacWalkEnd::EndOfData, 2, 42 + 4 + 256},
        {"header cut by the end", Cat({head, {0x02, 0}}), TFlacWalkEnd::EndOfData, 1, 42},
        {"zero-length blocks without end", Cat({{'f', 'L', 'a', 'C'}, Bytes(4 * 70'000, 0)}),
         TFlacWalkEnd::TooManyBlocks, 65'536, 4 + 4 * 65'536},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RFlacMetadata metadata = WalkFlacMetadata(c.bytes);
        EXPECT_EQ(metadata.end, c.end);
        EXPECT_EQ(metadata.blocks.size(), c.blocks);
        EXPECT_EQ(metadata.audioOffset, c.audioOffset);
    }
}

// STREAMINFO comes first, then the other blocks in their stored order: seek table, APPLICATION and
// the empty APPLICATION. The comment block, the picture and one 256-byte padding follow. Both old
// paddings, 4096 and 10 bytes, are dropped.
TEST(FlacSave, LayoutOfTheRewrittenFile) {
    const Bytes seektable = FlacBlock(3, Bytes(18, 0x33));
    const Bytes application = FlacBlock(2, Cat({Ascii("TEST"), Ascii("data")}));
    const Bytes emptyApplication = FlacBlock(2, {});
    const Bytes audio = Audio(9000);
    const Bytes bmp = TinyBmp();
    TFlacFile flac(Cat({{'f', 'L', 'a', 'C'},
                        StreamInfo(),
                        seektable,
                        FlacBlock(kFlacBlockPadding, Bytes(4096, 0)),
                        application,
                        CommentBlock({"TITLE=Old", "ORGANIZATION=Label", "MOOD=calm",
                                      "REPLAYGAIN_TRACK_GAIN=-3 dB"}),
                        FlacBlock(kFlacBlockPicture, PictureData(4, "image/bmp", "back", bmp)),
                        emptyApplication,
                        FlacBlock(kFlacBlockPadding, Bytes(10, 0), true),
                        audio}));
    ASSERT_TRUE(flac.Load());
    // The spaces are trimmed both in the written comment and in the handler.
    flac.handler.fTags.Title = "  New title ";
    flac.handler.fTags.Year = "2001";
    flac.handler.fTags.url = "http://x"; // no Vorbis form
    flac.handler.fTags.v_rating = 5;     // no Vorbis form
    // Not trimmed, and it shows up in no written comment.
    flac.handler.fTags.v_groups = " A/B ";
    // A frame of another tag type in fMoreTags does not reach the comment block.
    flac.handler.fMoreTags.push_back(
        {.frametype = tt_id3v2, .framename = "TXXX", .framewertraw = Ascii("not a comment")});
    std::vector<std::string> progress;
    std::vector<std::string> copyTexts;
    // Calls with total 0 announce a step and the others report copy progress. Steps may repeat, so
    // consecutive duplicates are collapsed below.
    ASSERT_TRUE(flac.Save(false, [&](std::int64_t total, std::int64_t, const std::string& inf) {
        (total == 0 ? progress : copyTexts).push_back(inf);
    })) << flac.handler.fError;

    const Bytes expected = Cat({
        {'f', 'L', 'a', 'C'},
        StreamInfo(),
        seektable,
        application,
        emptyApplication,
        // The composer was not changed: its comment stays as stored, and so does the picture.
        WrittenCommentBlock({"TITLE=New title", "DATE=2001", "ORGANIZATION=Label", "MOOD=calm",
                             "REPLAYGAIN_TRACK_GAIN=-3 dB"}),
        FlacBlock(kFlacBlockPicture, PictureData(4, "image/bmp", "back", bmp)),
        Padding256(),
        audio,
    });
    EXPECT_EQ(flac.Read(), expected);
    EXPECT_EQ(flac.handler.fTags.Title, "New title"); // trimmed in the data handler
    EXPECT_EQ(flac.handler.fTags.v_groups, " A/B ");  // all but the groups
    // A successful save leaves no temporary file behind in the directory.
    EXPECT_FALSE(HasTemporaryFile(flac.dir.path()));

    std::vector<std::string> steps;
    for (const std::string& text : progress) {
        if (steps.empty() || steps.back() != text)
            steps.push_back(text);
    }
    // The steps must come in this order, with movefile last.
    EXPECT_EQ(steps, (std::vector<std::string>{"Preset", "CopyMetaBlockData", "CreateTagFrame",
                                               "CreateCoverFrame", "CopyAudioData", "movefile"}));
    for (const std::string& text : copyTexts)
        EXPECT_TRUE(text == "CopyMetaBlockData" || text == "CopyAudioData") << text;

    // A second save of what was read gives the same file.
    ASSERT_TRUE(flac.Load());
    ASSERT_TRUE(flac.Save());
    EXPECT_EQ(flac.Read(), expected);
}

// The comment and the picture go, the seek table stays, and the 4096-byte last padding becomes the
// 256-byte one.
TEST(FlacSave, KeintagRemovesCommentAndPictures) {
    const Bytes seektable = FlacBlock(3, Bytes(18, 0x33));
    const Bytes audio = Audio(3000);
    TFlacFile flac(Cat({{'f', 'L', 'a', 'C'},
                        StreamInfo(),
                        CommentBlock({"TITLE=Old"}),
                        FlacBlock(kFlacBlockPicture, PictureData(3, "image/bmp", "", TinyBmp())),
                        seektable,
                        FlacBlock(kFlacBlockPadding, Bytes(4096, 0), true),
                        audio}));
    ASSERT_TRUE(flac.Load());
    ASSERT_TRUE(flac.Save(true)) << flac.handler.fError;
    EXPECT_EQ(flac.Read(),
              Cat({{'f', 'L', 'a', 'C'}, StreamInfo(), seektable, Padding256(), audio}));
    EXPECT_EQ(flac.handler.fTags.Title, "Old"); // no cleanup: the values stay
}

// With the usual 256 bytes of padding the rewritten file would fall below the minimum. The writer
// then enlarges the padding until the file is one byte above kMinFileSize, and the audio stays at
// the end.
TEST(FlacSave, FileThatWouldShrinkBelowTheMinimumStaysReadable) {
    // Most of the file is padding; with 256 bytes of it the file would be too short to be read.
    const Bytes audio = Audio(100);
    const Bytes original = Cat({{'f', 'L', 'a', 'C'},
                                StreamInfo(),
                                CommentBlock({"TITLE=a"}),
                                FlacBlock(kFlacBlockPadding, Bytes(1000, 0), true),
                                audio});
    for (const bool keintag : {false, true}) {
        SCOPED_TRACE(keintag ? "kill" : "save");
        TFlacFile flac(original);
        ASSERT_TRUE(flac.Load());
        ASSERT_TRUE(flac.Save(keintag)) << flac.handler.fError;
        const Bytes written = flac.Read();
        EXPECT_EQ(written.size(), TAdvancedVORBIS::kMinFileSize + 1);
        const RFlacMetadata metadata = WalkFlacMetadata(written);
        ASSERT_EQ(metadata.end, TFlacWalkEnd::LastBlock);
        EXPECT_EQ(metadata.blocks.back().type, kFlacBlockPadding);
        EXPECT_GT(metadata.blocks.back().length, 256);
        EXPECT_EQ(Bytes(written.end() - static_cast<std::ptrdiff_t>(audio.size()), written.end()),
                  audio);
        ASSERT_TRUE(flac.Load()) << flac.handler.fError;
        EXPECT_EQ(flac.handler.fTags.Title, keintag ? "" : "a");
    }
}

// The old walk stopped at an audio frame, at an invalid type-127 block, or at a last-flag block
// that more blocks follow. In each case the writer ends its metadata with its own last-flag
// padding and keeps every byte from where the walk stopped. In the third case the 11 bytes of the
// flagged APPLICATION block (4 header + 7 data) become a written block, and the seek table bytes
// stay behind the padding.
TEST(FlacSave, MetadataNotEndedByTheLastFlagKeepsEveryByte) {
    const Bytes audio = Audio(3000);
    struct Case {
        const char* what;
        Bytes tail;            // behind STREAMINFO and the comment
        std::size_t keptBlock; // bytes of the tail that end up as a metadata block
    };
    const std::vector<Case> cases = {
        {"audio frame right behind the blocks", audio, 0},
        {"block of type 127", Cat({{0x7F, 0, 0, 2}, audio}), 0},
        {"a last-flag block followed by more blocks",
         Cat({FlacBlock(2, Ascii("ABCDxyz"), true), FlacBlock(3, Bytes(18, 1)), audio}), 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TFlacFile flac(
            Cat({{'f', 'L', 'a', 'C'}, StreamInfo(), CommentBlock({"TITLE=a"}), c.tail}));
        ASSERT_TRUE(flac.Load());
        ASSERT_TRUE(flac.Save()) << flac.handler.fError;
        const Bytes written = flac.Read();
        const RFlacMetadata metadata = WalkFlacMetadata(written);
        EXPECT_EQ(metadata.end, TFlacWalkEnd::LastBlock);
        ASSERT_FALSE(metadata.blocks.empty());
        EXPECT_EQ(metadata.blocks.back().type, kFlacBlockPadding);
        // Everything from where the old metadata walk stopped is kept as it was.
        EXPECT_EQ(Bytes(written.begin() + metadata.audioOffset, written.end()),
                  Bytes(c.tail.begin() + static_cast<std::ptrdiff_t>(c.keptBlock), c.tail.end()));
    }
}

// Each case loads (its result ignored), applies a change and expects the save to fail. The error
// must start with 'Tag nicht geschrieben: ' and contain the case's reason, the file must be
// unchanged, and no temporary file may remain. A kill is then tried. It succeeds where only
// reading was incomplete and is refused for a file without the signature, one that is too short,
// or one with a block past the end.
TEST(FlacSave, RefusedOrFailedSavesLeaveTheFileAsItWas) {
    const Bytes head = Cat({{'f', 'L', 'a', 'C'}, StreamInfo()});
    const Bytes audio = Audio(4000);
    const Bytes okComment = CommentBlock({"TITLE=a"});
    struct Case {
        const char* what;
        Bytes bytes;
        std::function<void(TAdvancedDatahandler&)> change;
        std::string error;     // part of the error text
        bool killWorks = true; // removing the tag is not refused
    };
    const auto noChange = [](TAdvancedDatahandler&) {};
    // 'COMMENT=' plus 0xFFFFF characters is longer than the 0xFFFFF the parser takes. The block
    // header 0x01 0 0x10 0 declares 4096 bytes of padding, but only 20 follow. An APPLICATION
    // block of window - 100 bytes pushes the picture past the window.
    const std::vector<Case> cases = {
        {"no FLAC signature", Cat({Ascii("ID3"), audio}), noChange, "is no FLAC file", false},
        {"512 bytes", Cat({head, okComment, Bytes(512 - 42 - okComment.size(), 0)}), noChange,
         " < 512", false},
        {"251 comments", Cat({head, CommentBlock(std::vector<std::string>(251, "A=b")), audio}),
         noChange, "FLAC-Tag not read completely [VORBIS_COMMENT]"},
        {"comment of length 0 before others",
         Cat({head, CommentBlock({"TITLE=a", "", "ARTIST=b"}), audio}), noChange,
         "FLAC-Tag not read completely [VORBIS_COMMENT]"},
        {"two comment blocks", Cat({head, okComment, CommentBlock({"ARTIST=b"}), audio}), noChange,
         "FLAC-Tag not read completely [VORBIS_COMMENT > 1]"},
        {"broken picture",
         Cat({head, okComment, FlacBlock(kFlacBlockPicture, Cat({BE32(3), BE32(999)})), audio}),
         noChange, "FLAC-Tag not read completely [PICTURE]"},
        {"picture beyond the read window",
         Cat({head, okComment, FlacBlock(2, Bytes(TAdvancedVORBIS::kFlacReadWindow - 100, 0)),
              FlacBlock(kFlacBlockPicture, PictureData(3, "image/bmp", "", TinyBmp())), audio}),
         noChange, "FLAC-Tag not read completely [>buffer]"},
        {"block beyond the end of the file",
         Cat({head, okComment, FlacBlock(2, Bytes(600, 0)), {0x01, 0, 0x10, 0}, Bytes(20, 0)}),
         noChange, "FLAC metadata block beyond the end of the file", false},
        {"more comments than the reader takes", Cat({head, okComment, audio}),
         [](TAdvancedDatahandler& handler) {
             handler.fTags.composer = "c"; // written twice
             // TITLE, the composer under two names and 249 extras make 252 comments, above the 250
             // the parser accepts.
             for (int index = 0; index < 249; ++index)
                 handler.fMoreTags.push_back(
                     {.frametype = tt_vorbis, .framename = "A", .framewertraw = Ascii("A=b")});
         },
         "FLAC-Tag too large [> 250 comments]"},
        {"comment longer than the reader takes", Cat({head, okComment, audio}),
         [](TAdvancedDatahandler& handler) { handler.fTags.comment = std::string(0xFFFFF, 'c'); },
         "FLAC-Tag too large [comment > 1 MiB]"},
        {"cover larger than the read window", Cat({head, okComment, audio}),
         [](TAdvancedDatahandler& handler) {
             // Exactly kFlacReadWindow bytes is already refused, since the reader could not take
             // the picture back in.
             handler.fCovers.push_back({.CoverType = 3,
                                        .CoverStream = Bytes(TAdvancedVORBIS::kFlacReadWindow, 1),
                                        .CoverMime = "image/jpeg"});
         },
         "FLAC-Tag too large [>buffer]"},
        {"cover larger than a block", Cat({head, okComment, audio}),
         [](TAdvancedDatahandler& handler) {
             // 0x1000000 bytes does not fit the 24-bit FLAC block length, whose maximum is one
             // less.
             handler.fCovers.push_back(
                 {.CoverType = 3, .CoverStream = Bytes(0x1000000, 1), .CoverMime = "image/jpeg"});
         },
         "FLAC-Tag too large [picture > 16 MiB]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TFlacFile flac(c.bytes);
        // The load result is ignored: a file the reader refuses must still be refused by the save.
        flac.Load();
        c.change(flac.handler);
        EXPECT_FALSE(flac.Save());
        EXPECT_TRUE(flac.handler.fError.starts_with("Tag nicht geschrieben: "))
            << flac.handler.fError;
        EXPECT_NE(flac.handler.fError.find(c.error), std::string::npos) << flac.handler.fError;
        EXPECT_EQ(flac.Read(), c.bytes);
        EXPECT_FALSE(HasTemporaryFile(flac.dir.path()));
        // Removing the tag drops on purpose what could not be read.
        EXPECT_EQ(flac.Save(true), c.killWorks) << flac.handler.fError;
        if (c.killWorks) {
            const RFlacMetadata metadata = WalkFlacMetadata(flac.Read());
            for (const RFlacMetadataBlock& block : metadata.blocks)
                EXPECT_TRUE(block.type != kFlacBlockVorbisComment &&
                            block.type != kFlacBlockPicture);
        } else {
            EXPECT_EQ(flac.Read(), c.bytes);
        }
    }
}

// A handler set up for Vorbis refuses to save even a file holding FLAC bytes, and the file stays
// as it was.
TEST(FlacSave, OggFilesAreNotWritten) {
    TFlacFile flac(Cat({{'f', 'L', 'a', 'C'}, StreamInfo(), Audio(2000)}), "song.ogg");
    EXPECT_FALSE(TAdvancedVORBIS(flac.handler, tt_vorbis).Save(flac.file, {}));
    EXPECT_EQ(flac.Read(), Cat({{'f', 'L', 'a', 'C'}, StreamInfo(), Audio(2000)}));
}

namespace {

// Loads the FLAC file, changes the title and saves it (keintag: removes the tag).
TFaultWrite SaveFlac(bool keintag) {
    // Loads the file, sets a title longer than the stored 'Old' so the comment grows, saves, and
    // returns the handler's error text. A failed load skips the save through the && short-circuit.
    return [keintag](const std::string& file, std::string& error) {
        TAdvancedDatahandler handler;
        TAdvancedVORBIS vorbis(handler, tt_flac);
        const bool saved = vorbis.Load(file, true) && [&] {
            handler.fTags.Title = "A longer title than before";
            return vorbis.Save(file, {.keintag = keintag});
        }();
        error = handler.fError;
        return saved;
    };
}

// Audio larger than one copy chunk, so a fault can strike between chunks.
Bytes FaultFixture() {
    return Cat({{'f', 'L', 'a', 'C'},
                StreamInfo(),
                FlacBlock(3, Bytes(18, 0x33)),
                CommentBlock({"TITLE=Old", "MOOD=calm"}),
                FlacBlock(kFlacBlockPicture, PictureData(3, "image/bmp", "", TinyBmp())),
                FlacBlock(kFlacBlockPadding, Bytes(64, 0), true),
                Audio(6 * 1024 * 1024 + 333)});
}

} // namespace

// First saves without a limit to learn the size of the result. Then it repeats under limits from
// zero up to one byte below that size. Every limited attempt must end as FailedCleanly, for both
// save and kill.
TEST(FlacSave, FileSizeLimitAtEveryStage) {
    const Bytes original = FaultFixture();
    for (const bool keintag : {false, true}) {
        SCOPED_TRACE(keintag ? "kill" : "save");
        std::uint64_t savedSize = 0;
        {
            TTempDir dir;
            const fs::path file = dir / "song.flac";
            WriteFileBytes(file, original);
            ASSERT_EQ(ReplaceUnderFileSizeLimit(RLIM_INFINITY, file, SaveFlac(keintag)),
                      TFaultOutcome::Written);
            // Save and kill give different sizes, so the size is measured for each.
            savedSize = fs::file_size(file);
        }
        // No room at all; inside the metadata; between two copy chunks; one byte short.
        for (const rlim_t limit :
             {rlim_t{0}, rlim_t{60}, rlim_t{5 * 1024 * 1024 + 7}, rlim_t{savedSize - 1}}) {
            TTempDir dir;
            const fs::path file = dir / "song.flac";
            WriteFileBytes(file, original);
            EXPECT_EQ(ReplaceUnderFileSizeLimit(limit, file, SaveFlac(keintag)),
                      TFaultOutcome::FailedCleanly)
                << "limit " << limit;
        }
    }
}

TEST(FlacSave, ReadOnlyDirectory) {
    const Bytes original = FaultFixture();
    for (const bool keintag : {false, true}) {
        const TFaultOutcome outcome =
            ReplaceInReadOnlyDirectory(original, "song.flac", SaveFlac(keintag));
        // Without dropping root rights the directory permissions would not stop the write, so the
        // whole test is skipped.
        if (outcome == TFaultOutcome::Skipped)
            GTEST_SKIP() << "cannot drop root rights";
        EXPECT_EQ(outcome, TFaultOutcome::FailedCleanly) << (keintag ? "kill" : "save");
    }
}

// --- Ogg Vorbis ---

namespace {

// Concatenates the pages in the given order; the caller does any interleaving of streams.
Bytes OggFile(const std::vector<Bytes>& pages) {
    Bytes file;
    for (const Bytes& page : pages)
        file.insert(file.end(), page.begin(), page.end());
    return file;
}

} // namespace

TEST(OggRead, CommentPacketAcrossPagesAndStreams) {
    const std::string longComment(3000, 'k');
    const Bytes commentData =
        CommentData({"TITLE=Song", "COMMENT=" + longComment, "ARTIST=Band", "Mood=calm"});
    // Four segments per page: the comment packet runs over four pages; a page of another stream
    // comes between them.
    std::vector<Bytes> pages = OggPages(
        0x1234, {VorbisIdentification(), VorbisCommentPacket(commentData), VorbisSetup()}, 4);
    // A second logical stream with its own serial goes in at index 2. The reader must pick out
    // only the pages of serial 0x1234 to rebuild the comment packet.
    const std::vector<Bytes> other =
        OggPages(0x9999, {Cat({{0x80}, Ascii("theora"), Bytes(300, 0x66)})}, 255);
    pages.insert(pages.begin() + 2, other.begin(), other.end());
    // At least six pages: the comment packet spans several, with the foreign stream among them.
    ASSERT_GE(pages.size(), 6u);

    TTempDir dir;
    const std::string file = (dir / "song.ogg").string();
    WriteFileBytes(file, OggFile(pages));
    TAdvancedDatahandler handler;
    TAdvancedVORBIS vorbis(handler, tt_vorbis);
    ASSERT_TRUE(vorbis.Load(file, true)) << handler.fError;
    EXPECT_TRUE(handler.ftagpresent);
    EXPECT_EQ(handler.ftagtyp, tt_vorbis);
    EXPECT_EQ(handler.fTags.Title, "Song");
    EXPECT_EQ(handler.fTags.comment, longComment);
    EXPECT_EQ(handler.fTags.Artist, "Band");
    ASSERT_EQ(handler.fMoreTags.size(), 1u);
    EXPECT_EQ(handler.fMoreTags[0].framename, "MOOD");
    // ftagsize is the size of the comment list: the comment data minus the vendor length (4), the
    // 11-byte vendor and the count (4), as list.size counts in SizeAndRawBytes.
    EXPECT_EQ(handler.ftagsize, static_cast<std::int32_t>(commentData.size() - 4 - 11 - 4));
}

TEST(OggRead, Cases) {
    const Bytes padding(600, 0x55); // beyond the comment, so the files pass the size minimum
    const auto ogg = [&](const std::vector<Bytes>& packets) {
        return Cat({OggFile(OggPages(7, packets, 255)), padding});
    };
    struct Case {
        const char* what;
        Bytes bytes;
        bool result;
        bool present;
        std::string title;
        std::string artist = {};
    };
    // Beyond the first window, and (in pieces short enough for comments) beyond the larger one.
    const std::string beyond(TAdvancedVORBIS::kOggReadWindow, 'x');
    std::vector<std::string> beyondAll = {"TITLE=a"};
    // Adds 1,000,000-character comments until their total passes kOggFullReadWindow. Each stays
    // below the 0xFFFFF limit, so only the window cuts the list: TITLE is read but the final
    // ARTIST is not.
    for (std::int64_t length = 0; length <= TAdvancedVORBIS::kOggFullReadWindow;
         length += 1'000'000)
        beyondAll.push_back("COMMENT=" + std::string(1'000'000, 'x'));
    beyondAll.push_back("ARTIST=b");
    // Opus comments need the OpusTags packet, and a Vorbis comment header behind OpusHead is not
    // taken. The comment header must be the second packet. A comment beyond the first window is
    // still read in full, a list cut by the larger window still loads, and only the 512-byte file
    // is refused.
    const std::vector<Case> cases = {
        {"plain", ogg({VorbisIdentification(), VorbisCommentPacket(CommentData({"TITLE=a"}))}),
         true, true, "a"},
        {"no Ogg", Cat({Ascii("RIFF"), padding}), true, false, ""},
        {"Opus",
         ogg({Cat({Ascii("OpusHead"), Bytes(11, 1)}),
              Cat({Ascii("OpusTags"), CommentData({"TITLE=a"})})}),
         true, true, "a"},
        {"Opus head, Vorbis comment header",
         ogg({Cat({Ascii("OpusHead"), Bytes(11, 1)}),
              VorbisCommentPacket(CommentData({"TITLE=a"}))}),
         true, false, ""},
        {"second packet is no comment header",
         ogg({VorbisIdentification(), VorbisSetup(),
              VorbisCommentPacket(CommentData({"TITLE=a"}))}),
         true, false, ""},
        {"comment beyond the first read window",
         ogg({VorbisIdentification(),
              VorbisCommentPacket(CommentData({"TITLE=a", "COMMENT=" + beyond, "ARTIST=b"}))}),
         true, true, "a", "b"},
        {"comment cut by the end of the larger read window",
         ogg({VorbisIdentification(), VorbisCommentPacket(CommentData(beyondAll))}), true, true,
         "a"},
        {"512 bytes", Bytes(512, 0), false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TTempDir dir;
        const std::string file = (dir / "song.ogg").string();
        WriteFileBytes(file, c.bytes);
        TAdvancedDatahandler handler;
        TAdvancedVORBIS vorbis(handler, tt_vorbis);
        EXPECT_EQ(vorbis.Load(file, true), c.result);
        // Only a refused load sets an error, and that error names the file.
        EXPECT_EQ(handler.fError, c.result ? "" : file + " < 512 (loadfromfile_vorbis)");
        EXPECT_EQ(handler.ftagpresent, c.present);
        EXPECT_EQ(handler.fTags.Title, c.title);
        EXPECT_EQ(handler.fTags.Artist, c.artist);
        // Every comment in these cases is mapped or absent, so none lands in fMoreTags.
        EXPECT_TRUE(handler.fMoreTags.empty());
    }
}
