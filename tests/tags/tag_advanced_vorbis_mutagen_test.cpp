// The Vorbis comment reader and the FLAC writer checked against independent implementations:
// mutagen, metaflac and vorbiscomment tag real files (made by sox, flac and oggenc) that we read,
// and mutagen and metaflac read back what we write; the audio frames stay as they were.
#include "tag_advanced_unit.h"
#include "tag_advanced_vorbis_unit.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Python script run once by SetUpTestSuite with the FLAC source, the Ogg source and the temporary
// directory as arguments. It reads cover.png and colour.jpg from that directory, so the ffmpeg
// pictures must exist before it runs. It writes tagged.flac, multi.flac, large.flac and
// tagged.ogg, each from a copy whose tags are cleared first. The APPLICATION block is inserted at
// index 2 of the block list, and MutagenAndMetaflacReadWhatWeWrite expects it third, behind
// STREAMINFO and SEEKTABLE.
const char* const kMakeFixtures = R"PY(
import os, shutil, sys
from mutagen.flac import FLAC, Picture, MetadataBlock
from mutagen.oggvorbis import OggVorbis

flac_source, ogg_source, outdir = sys.argv[1:4]
png = open(os.path.join(outdir, 'cover.png'), 'rb').read()
jpeg = open(os.path.join(outdir, 'colour.jpg'), 'rb').read()

class Application(MetadataBlock):
    code = 2

def picture(kind, mime, data, desc=''):
    p = Picture()
    p.type, p.mime, p.desc, p.data = kind, mime, desc, data
    return p

def flac(name):
    path = os.path.join(outdir, name)
    shutil.copyfile(flac_source, path)
    f = FLAC(path)
    f.clear()
    return path, f

path, f = flac('tagged.flac')
f.tags.append(('TITLE', 'first'))
f.tags.append(('title', 'Grüße aus Köln'))
for key, value in [('ARTIST', 'Ärzte'), ('ALBUM', 'Album'), ('TRACKNUMBER', '3/12'),
                   ('DATE', '1999-05'), ('GENRE', 'Rock'), ('ORGANIZATION', 'Label'),
                   ('ENCODED_USING', 'lame'), ('REPLAYGAIN_TRACK_GAIN', '-3.10 dB'),
                   ('MUSICBRAINZ_TRACKID', '0b1e6f1c-0000-4000-8000-000000000001'),
                   ('COMMENT', ' spaced ')]:
    f.tags.append((key, value))
f.add_picture(picture(3, 'image/png', png, 'front'))
f.add_picture(picture(4, 'image/jpeg', jpeg))
f.metadata_blocks.insert(2, Application(b'TEST' + b'application data'))
f.save()

# Every mapped field stored twice, under each of its names, as taggers write several values; the
# pictures with a description and a stored size of their own.
path, f = flac('multi.flac')
for key, value in [('TITLE', 'T1'), ('title', 'T2'), ('ARTIST', 'Alice'), ('ARTIST', 'Bob'),
                   ('ALBUM', 'A1'), ('ALBUM', 'A2'), ('TRACKNUMBER', '1'), ('TRACKNUMBER', '01/12'),
                   ('GENRE', 'Rock'), ('GENRE', 'Jazz'), ('DATE', '1999'), ('DATE', '1999-05-01'),
                   ('COPYRIGHT', 'c1'), ('COPYRIGHT', 'c2'), ('PERFORMER', 'P1'), ('PERFORMER', 'P2'),
                   ('ORGANIZATION', 'Label X'), ('COMPOSER', 'Bach'),
                   ('COMMENT', ' spaced '), ('COMMENT', 'zwei'), ('BPM', '120'), ('BPM', '121'),
                   ('ENCODED_USING', 'lame'), ('ENCODER', 'x'),
                   ('REPLAYGAIN_TRACK_GAIN', '-3.10 dB'), ('MOOD', 'calm'), ('MOOD', 'happy')]:
    f.tags.append((key, value))
front = picture(3, 'image/png', png, 'Vorderseite ü')
front.width, front.height, front.depth, front.colors = 1, 2, 3, 4
f.add_picture(front)
f.add_picture(picture(4, 'image/jpeg', jpeg, 'back'))
f.save()

# A picture too large for the bytes the reader takes in, behind the comment.
path, f = flac('large.flac')
f.tags.append(('TITLE', 'large'))
f.add_picture(picture(3, 'image/jpeg', bytes(6 * 1024 * 1024)))
f.save()

path = os.path.join(outdir, 'tagged.ogg')
shutil.copyfile(ogg_source, path)
o = OggVorbis(path)
o.clear()
o['TITLE'] = 'Song'
o['COMMENT'] = 'k' * 20000  # the comment packet runs over several pages
o['ARTIST'] = 'Band'
o['ALBUM'] = 'Ålbum'
o['LYRICS'] = 'la la'
o.save()
)PY";

// Prints one JSON object for the file. It gives each metadata block as [type code, length of its
// serialised data] and the comments as [name, value] pairs in stored order. The vendor is null
// when there is no comment block. Each picture is listed with its fields and the MD5 of its data
// instead of the bytes, so pictures can be compared with Md5 of the source files.
const char* const kDumpFlac = R"PY(
import hashlib, json, sys
from mutagen.flac import FLAC
f = FLAC(sys.argv[1])
print(json.dumps({
    'blocks': [[b.code, len(b.write())] for b in f.metadata_blocks],
    'tags': [list(t) for t in (f.tags or [])],
    'vendor': f.tags.vendor if f.tags is not None else None,
    'pictures': [{'type': p.type, 'mime': p.mime, 'desc': p.desc, 'width': p.width,
                  'height': p.height, 'depth': p.depth, 'colors': p.colors,
                  'md5': hashlib.md5(p.data).hexdigest()} for p in f.pictures],
}))
)PY";

// A 16 x 8 baseline JPEG with one (grey) component: every block a DC difference of 0 and an
// end of block, each coded as the one 1-bit Huffman code.
Bytes GreyJpeg() {
    // The segments are appended in the order a baseline decoder reads them: quantisation table,
    // frame header, both Huffman tables, then the scan with its coded data and the end marker.
    Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0};
    jpeg.insert(jpeg.end(), 64, 1); // quantisation table
    const Bytes frame = {0xFF, 0xC0, 0, 11, 8, 0, 8, 0, 16, 1, 1, 0x11, 0};
    jpeg.insert(jpeg.end(), frame.begin(), frame.end());
    for (const std::uint8_t table : {0x00, 0x10}) { // DC and AC: one code of length 1, symbol 0
        const Bytes huffman = {0xFF, 0xC4, 0, 20, table, 1};
        jpeg.insert(jpeg.end(), huffman.begin(), huffman.end());
        jpeg.insert(jpeg.end(), 16, 0);
    }
    const Bytes scan = {0xFF, 0xDA, 0, 8, 1, 1, 0x00, 0, 63, 0, 0x0F, 0xFF, 0xD9};
    jpeg.insert(jpeg.end(), scan.begin(), scan.end());
    // PictureSizeAndDepth expects these bytes to measure 16 x 8 with depth 8, with or without a
    // MIME type.
    return jpeg;
}

// The fixture files are made once per suite in one temporary directory shared by all tests. Tests
// that write first copy a fixture under a new name with Copy, so every test starts from the files
// SetUpTestSuite produced.
class VorbisMutagen : public ::testing::Test {
protected:
    // Checks the external programs first and stops at the first one that is not found. In that
    // case dir stays null and skipReason tells SetUp to skip each test. Only then does it create
    // the directory, synthesise a 3-second stereo 44.1 kHz 16-bit WAV of two sines, and encode
    // that WAV to FLAC and Ogg. It then draws the pictures and runs the Python script, which needs
    // those sources and pictures, in that order.
    static void SetUpTestSuite() {
        for (const char* program :
             {"sox", "flac", "metaflac", "oggenc", "vorbiscomment", "ffmpeg"}) {
            if (!HaveProgram(program)) {
                skipReason = new std::string(std::string(program) + " is missing");
                return;
            }
        }
        if (!HaveMutagen()) {
            skipReason = new std::string("python3-mutagen is missing");
            return;
        }
        dir = new TTempDir();
        // A failed command fails the setup with the full command line in the message, so a broken
        // tool call shows which command went wrong.
        const auto run = [](const std::string& command) {
            ASSERT_EQ(RunCommand(command), 0) << command;
        };
        const std::string wav = Path("source.wav");
        run("sox -n -r 44100 -c 2 -b 16 " + ShellQuote(wav) +
            " synth 3 sine 440 sine 660 2>/dev/null");
        run("flac -s -f " + ShellQuote(wav) + " -o " + ShellQuote(Path("source.flac")));
        run("oggenc -Q " + ShellQuote(wav) + " -o " + ShellQuote(Path("source.ogg")));
        // Pictures: colour PNG (8 bits per sample) 300 x 300, 16-bit PNG, colour and grey JPEG,
        // 24- and 32-bit BMP, GIF.
        const auto picture = [&](const std::string& name, const std::string& size,
                                 const std::string& pixelFormat) {
            // Makes one frame of a solid orange colour source in the given size. An empty pixel
            // format leaves the choice to ffmpeg. stdin comes from /dev/null, so ffmpeg does not
            // wait for keyboard input.
            run("ffmpeg -loglevel error -y -f lavfi -i color=c=orange:s=" + size + " -frames:v 1 " +
                (pixelFormat.empty() ? "" : "-pix_fmt " + pixelFormat + " ") +
                ShellQuote(Path(name)) + " </dev/null");
        };
        picture("cover.png", "300x300", "rgb24");
        picture("deep.png", "20x10", "rgb48be");
        picture("colour.jpg", "64x48", "");
        WriteFileBytes(Path("grey.jpg"), GreyJpeg()); // ffmpeg makes no grey JPEG
        picture("rgb.bmp", "22x14", "bgr24");
        picture("rgba.bmp", "8x8", "bgra");
        picture("anim.gif", "16x16", "");
        // The two scripts become files in the temporary directory so the interpreter named by
        // kMutagenPython can run them with paths as arguments.
        WriteFileText(Path("make_fixtures.py"), kMakeFixtures);
        WriteFileText(Path("dump_flac.py"), kDumpFlac);
        run(std::string(kMutagenPython) + " " + ShellQuote(Path("make_fixtures.py")) + " " +
            ShellQuote(Path("source.flac")) + " " + ShellQuote(Path("source.ogg")) + " " +
            ShellQuote(dir->path().string()));
        // The reference tools' own way of tagging.
        fs::copy_file(Path("source.flac"), Path("metaflac.flac"));
        // --remove-all-tags clears the comments flac wrote before the two new tags and the PNG
        // picture go in. ReadsWhatOtherToolsWrite expects exactly Title, composer and that one
        // cover from this file.
        run("metaflac --remove-all-tags --set-tag=TITLE=Meta --set-tag=COMPOSER=Bach "
            "--import-picture-from=" +
            ShellQuote(Path("cover.png")) + " " + ShellQuote(Path("metaflac.flac")));
        fs::copy_file(Path("source.ogg"), Path("vorbiscomment.ogg"));
        // -w replaces all comments of the copy. PERFORMER and BPM check the orgartist and bpm
        // mappings in the Ogg reader.
        run("vorbiscomment -w -t 'TITLE=Vc' -t 'PERFORMER=Tool' -t 'BPM=99' " +
            ShellQuote(Path("vorbiscomment.ogg")));
    }

    // Also runs when setup stopped before creating the directory; deleting a null pointer does
    // nothing.
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }

    // When a program was not found, every test of the suite is skipped with the same reason
    // instead of failing.
    void SetUp() override {
        if (skipReason)
            GTEST_SKIP() << *skipReason;
    }

    // Only valid once setup got past the tool checks, since dir is null otherwise; SetUp skipping
    // first keeps tests from reaching here with a null dir.
    static std::string Path(const std::string& name) { return (dir->path() / name).string(); }

    // Overwrites an existing target, so one work name can be reused for every case in a loop, as
    // SaveChangesExactlyTheChangedField does.
    static std::string Copy(const std::string& fixture, const std::string& name) {
        fs::copy_file(Path(fixture), Path(name), fs::copy_options::overwrite_existing);
        return Path(name);
    }

    // A nonzero exit is recorded as a failure, but parsing still goes on; nlohmann::json::parse
    // throws on output that is not JSON.
    static nlohmann::json Dump(const std::string& file) {
        std::string output;
        EXPECT_EQ(RunCommand(std::string(kMutagenPython) + " " + ShellQuote(Path("dump_flac.py")) +
                                 " " + ShellQuote(file),
                             &output),
                  0);
        return nlohmann::json::parse(output);
    }

    // MD5 of the decoded samples: the audio frames decode to the same sound.
    static std::string DecodedAudioMd5(const std::string& file) {
        std::string output;
        // Decodes to headerless little-endian signed samples on stdout, so the hash covers only
        // the sample values and not the metadata. Both calls in a test give the whole md5sum line
        // in the same form, so the lines compare directly.
        EXPECT_EQ(RunCommand("flac -d -s -c --force-raw-format --endian=little --sign=signed " +
                                 ShellQuote(file) + " | md5sum",
                             &output),
                  0);
        return output;
    }

    static std::string Md5(const std::string& file) {
        std::string output;
        RunCommand("md5sum < " + ShellQuote(file), &output);
        // Reading through stdin keeps md5sum from printing a file name. The first 32 characters
        // are the hex digest, in the same form as the md5 field of dump_flac.py.
        return output.substr(0, 32);
    }

    // Null until SetUpTestSuite gets past the tool checks.
    static TTempDir* dir;
    // Set only when a required program or mutagen was not found; while it is set, SetUp skips
    // every test.
    static std::string* skipReason;
};

TTempDir* VorbisMutagen::dir = nullptr;
std::string* VorbisMutagen::skipReason = nullptr;

// As a set, the names lose their order and repeats, so the cases compare only which unmapped
// comment names the reader kept.
std::set<std::string> MoreTagNames(const TAdvancedDatahandler& handler) {
    std::set<std::string> names;
    for (const RAdvancedRawTag& item : handler.fMoreTags)
        names.insert(item.framename);
    return names;
}

} // namespace

// Each case loads a file tagged by another tool and compares three things: the mapped fields, the
// names of the kept unmapped comments, and each cover's bytes against the picture file it came
// from. The expected values show the mapping rules. ORGANIZATION lands in composer and PERFORMER
// in orgartist. Of TITLE=first and a later lowercase title, the later value wins. Values are
// trimmed, so ' spaced ' reads as 'spaced'. The 20000-character Ogg comment shows a comment packet
// spread over several pages is joined.
TEST_F(VorbisMutagen, ReadsWhatOtherToolsWrite) {
    struct Case {
        const char* fixture;
        RTagtyp tagtyp;
        RAdvancedTags tags;
        std::set<std::string> moretags;
        std::vector<std::string> pictures; // picture files, in order
    };
    const std::string longComment(20000, 'k');
    const std::vector<Case> cases = {
        {"tagged.flac",
         tt_flac,
         {.Track = "3/12",
          .Title = "Grüße aus Köln",
          .Artist = "Ärzte",
          .Album = "Album",
          .Year = "1999-05",
          .genre = "Rock",
          .comment = "spaced",
          .composer = "Label",
          .encoder = "lame"},
         {"REPLAYGAIN_TRACK_GAIN", "MUSICBRAINZ_TRACKID"},
         {"cover.png", "colour.jpg"}},
        {"metaflac.flac", tt_flac, {.Title = "Meta", .composer = "Bach"}, {}, {"cover.png"}},
        {"tagged.ogg",
         tt_vorbis,
         {.Title = "Song", .Artist = "Band", .Album = "Ålbum", .comment = longComment},
         {"LYRICS"},
         {}},
        {"vorbiscomment.ogg", tt_vorbis, {.Title = "Vc", .orgartist = "Tool", .bpm = "99"}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        TAdvancedDatahandler handler;
        TAdvancedVORBIS vorbis(handler, c.tagtyp);
        // ASSERT stops at the first fixture that fails to load and prints the handler's error
        // text.
        ASSERT_TRUE(vorbis.Load(Path(c.fixture), true)) << handler.fError;
        EXPECT_TRUE(handler.ftagpresent);
        EXPECT_EQ(handler.fTags, c.tags);
        EXPECT_EQ(MoreTagNames(handler), c.moretags);
        // Covers must come in stored order, and their data must equal the source files byte for
        // byte, so the reader hands over picture data unchanged.
        ASSERT_EQ(handler.fCovers.size(), c.pictures.size());
        for (std::size_t index = 0; index < c.pictures.size(); ++index)
            EXPECT_EQ(handler.fCovers[index].CoverStream, ReadFileBytes(Path(c.pictures[index])));
    }
}

// Loads the mutagen-tagged file and changes title and composer. It adds a BMP and a grey JPEG as
// covers of types 5 and 6, saves, and then lets mutagen, metaflac and flac check the result.
TEST_F(VorbisMutagen, MutagenAndMetaflacReadWhatWeWrite) {
    const std::string file = Copy("tagged.flac", "written.flac");
    // Hashed before the save so the last check can show the audio decodes to the same samples
    // afterwards.
    const std::string audioBefore = DecodedAudioMd5(file);
    TAdvancedDatahandler handler;
    TAdvancedVORBIS vorbis(handler, tt_flac);
    ASSERT_TRUE(vorbis.Load(file, true)) << handler.fError;
    handler.fTags.Title = "Neuer Titel ü";
    handler.fTags.composer = "Bach";
    ASSERT_TRUE(handler.SetCoverFromFile(Path("rgb.bmp"), 5));
    ASSERT_TRUE(handler.SetCoverFromFile(Path("grey.jpg"), 6));
    ASSERT_TRUE(vorbis.Save(file, {})) << handler.fError;

    const nlohmann::json dump = Dump(file);
    // STREAMINFO, SEEKTABLE and APPLICATION in their order, the comment, the pictures, and 256
    // bytes of padding.
    std::vector<int> codes;
    for (const auto& block : dump["blocks"])
        codes.push_back(block[0].get<int>());
    // SEEKTABLE 3 and APPLICATION 2 keep their place behind STREAMINFO 0. Then come one comment
    // block 4, four pictures 6 (two kept, two added) and a single padding block 1 as the last
    // block.
    EXPECT_EQ(codes, (std::vector<int>{0, 3, 2, 4, 6, 6, 6, 6, 1}));
    EXPECT_EQ(dump["blocks"].back()[1], 256);
    // The writer stores its own vendor string in place of the one mutagen wrote.
    EXPECT_EQ(dump["vendor"], "reference tag_advanced_vorbis");
    // The list must match in exactly this order. The title appears once, under TITLE, and the
    // lowercase duplicate is gone. The new composer is written under both ORGANIZATION and
    // COMPOSER. GENRE comes before DATE here although mutagen stored DATE first.
    const nlohmann::json expectedTags = nlohmann::json::array({
        {"TITLE", "Neuer Titel ü"},
        {"ARTIST", "Ärzte"},
        {"ALBUM", "Album"},
        {"TRACKNUMBER", "3/12"},
        {"GENRE", "Rock"},
        {"DATE", "1999-05"},
        {"ORGANIZATION", "Bach"},
        {"COMPOSER", "Bach"},
        {"COMMENT", " spaced "}, // unchanged fields: as stored
        {"ENCODED_USING", "lame"},
        {"REPLAYGAIN_TRACK_GAIN", "-3.10 dB"},
        {"MUSICBRAINZ_TRACKID", "0b1e6f1c-0000-4000-8000-000000000001"},
    });
    EXPECT_EQ(dump["tags"], expectedTags);
    // Expected fields of one picture in dump order; colors is checked separately as 0 for all
    // four.
    struct Picture {
        int type;
        const char* mime;
        const char* file;
        const char* desc;
        int width, height, depth;
    };
    // The stored pictures as mutagen wrote them (no size), the new ones with their size.
    const std::vector<Picture> pictures = {
        {3, "image/png", "cover.png", "front", 0, 0, 0},
        {4, "image/jpeg", "colour.jpg", "", 0, 0, 0},
        {5, "image/bmp", "rgb.bmp", "", 22, 14, 24},
        {6, "image/jpeg", "grey.jpg", "", 16, 8, 8},
    };
    // The two stored pictures stay first, followed by the new ones in the order SetCoverFromFile
    // added them. The width, height and depth of the new ones match what PictureSizeAndDepth
    // expects for rgb.bmp and grey.jpg.
    ASSERT_EQ(dump["pictures"].size(), pictures.size());
    for (std::size_t index = 0; index < pictures.size(); ++index) {
        const nlohmann::json& written = dump["pictures"][index];
        SCOPED_TRACE(pictures[index].file);
        EXPECT_EQ(written["type"], pictures[index].type);
        EXPECT_EQ(written["mime"], pictures[index].mime);
        EXPECT_EQ(written["desc"], pictures[index].desc);
        EXPECT_EQ(written["width"], pictures[index].width);
        EXPECT_EQ(written["height"], pictures[index].height);
        EXPECT_EQ(written["depth"], pictures[index].depth);
        EXPECT_EQ(written["colors"], 0);
        // The stored picture data is compared through its MD5 with the hash of the file it came
        // from.
        EXPECT_EQ(written["md5"], Md5(Path(pictures[index].file)));
    }

    // The reference tools take the file, and the audio is the same.
    std::string listing;
    // The new title is searched for as comment 0 of the listing, which shows it is first and that
    // its UTF-8 text reads back unchanged.
    EXPECT_EQ(
        RunCommand("metaflac --list --block-type=VORBIS_COMMENT " + ShellQuote(file), &listing), 0);
    EXPECT_NE(listing.find("comment[0]: TITLE=Neuer Titel ü"), std::string::npos) << listing;
    // flac -t decodes and checks the whole stream, so exit 0 shows the rewritten metadata still
    // leads into valid audio.
    EXPECT_EQ(RunCommand("flac -t -s " + ShellQuote(file)), 0);
    EXPECT_EQ(DecodedAudioMd5(file), audioBefore);
}

namespace {

using TComments = std::vector<std::pair<std::string, std::string>>;

// The comments of multi.flac, as mutagen stored them.
const TComments kMultiComments = {
    {"TITLE", "T1"},
    {"title", "T2"},
    {"ARTIST", "Alice"},
    {"ARTIST", "Bob"},
    {"ALBUM", "A1"},
    {"ALBUM", "A2"},
    {"TRACKNUMBER", "1"},
    {"TRACKNUMBER", "01/12"},
    {"GENRE", "Rock"},
    {"GENRE", "Jazz"},
    {"DATE", "1999"},
    {"DATE", "1999-05-01"},
    {"COPYRIGHT", "c1"},
    {"COPYRIGHT", "c2"},
    {"PERFORMER", "P1"},
    {"PERFORMER", "P2"},
    {"ORGANIZATION", "Label X"},
    {"COMPOSER", "Bach"},
    {"COMMENT", " spaced "},
    {"COMMENT", "zwei"},
    {"BPM", "120"},
    {"BPM", "121"},
    {"ENCODED_USING", "lame"},
    {"ENCODER", "x"},
    {"REPLAYGAIN_TRACK_GAIN", "-3.10 dB"},
    {"MOOD", "calm"},
    {"MOOD", "happy"},
};

// The comments with those of the names (in any case) replaced, where the first of them stood.
TComments Replaced(const TComments& comments, const std::set<std::string>& names,
                   const TComments& replacement) {
    TComments result;
    bool replaced = false;
    // Names are upper-cased before the lookup, so 'title' counts as TITLE, and the set must hold
    // uppercase names. The replacement goes in once, at the first match, and all later matches are
    // dropped. An empty replacement only removes the matches, and an empty set returns the list
    // unchanged. Example: names {ENCODED_USING, ENCODER} with {ENCODER=flac} puts ENCODER=flac
    // where ENCODED_USING=lame stood and drops ENCODER=x.
    for (const auto& comment : comments) {
        std::string name = comment.first;
        for (char& character : name)
            character = static_cast<char>(std::toupper(static_cast<unsigned char>(character)));
        if (!names.contains(name)) {
            result.push_back(comment);
        } else if (!replaced) {
            result.insert(result.end(), replacement.begin(), replacement.end());
            replaced = true;
        }
    }
    return result;
}

} // namespace

// Each case loads a fresh copy of multi.flac through TAdvancedTag, sets one field and saves. The
// comments mutagen then sees must equal kMultiComments with only that field's names replaced. The
// pictures must be unchanged, and a reread must give the loaded fields with only this change.
TEST_F(VorbisMutagen, SaveChangesExactlyTheChangedField) {
    struct Case {
        const char* what;
        // A null member pointer leaves every field as loaded, so the save must reproduce the
        // stored comments.
        std::string RAdvancedTags::*field; // nothing: no change
        std::string value;
        // Upper case only, since Replaced upper-cases the stored names before looking them up.
        std::set<std::string> names; // the comments the field replaces
        TComments written;
    };
    // Composer writes both ORGANIZATION and COMPOSER. Encoder turns ENCODED_USING and ENCODER into
    // one ENCODER comment. An emptied artist removes both ARTIST comments. A url changes no
    // comment.
    const std::vector<Case> cases = {
        {"no change", nullptr, "", {}, {}},
        {"title", &RAdvancedTags::Title, "New", {"TITLE"}, {{"TITLE", "New"}}},
        {"artist", &RAdvancedTags::Artist, "Carol", {"ARTIST"}, {{"ARTIST", "Carol"}}},
        {"artist emptied", &RAdvancedTags::Artist, "", {"ARTIST"}, {}},
        {"album", &RAdvancedTags::Album, "A3", {"ALBUM"}, {{"ALBUM", "A3"}}},
        {"track", &RAdvancedTags::Track, "7", {"TRACKNUMBER"}, {{"TRACKNUMBER", "7"}}},
        {"genre", &RAdvancedTags::genre, "Pop", {"GENRE"}, {{"GENRE", "Pop"}}},
        {"year", &RAdvancedTags::Year, "2001", {"DATE"}, {{"DATE", "2001"}}},
        {"copyright", &RAdvancedTags::copyright, "c3", {"COPYRIGHT"}, {{"COPYRIGHT", "c3"}}},
        {"original artist", &RAdvancedTags::orgartist, "P3", {"PERFORMER"}, {{"PERFORMER", "P3"}}},
        {"composer",
         &RAdvancedTags::composer,
         "Mozart",
         {"ORGANIZATION", "COMPOSER"},
         {{"ORGANIZATION", "Mozart"}, {"COMPOSER", "Mozart"}}},
        {"comment", &RAdvancedTags::comment, "neu", {"COMMENT"}, {{"COMMENT", "neu"}}},
        {"bpm", &RAdvancedTags::bpm, "90", {"BPM"}, {{"BPM", "90"}}},
        {"encoder",
         &RAdvancedTags::encoder,
         "flac",
         {"ENCODED_USING", "ENCODER"},
         {{"ENCODER", "flac"}}},
        {"url, which has no Vorbis form", &RAdvancedTags::url, "http://example.org/", {}, {}},
    };
    // First confirms mutagen stored exactly kMultiComments, so a later mismatch comes from the
    // writer and not from the fixture.
    const nlohmann::json stored = Dump(Path("multi.flac"));
    ASSERT_EQ(stored["tags"], nlohmann::json(kMultiComments));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = Copy("multi.flac", "multi-work.flac");
        TAdvancedTag tag;
        ASSERT_TRUE(tag.loadfromfile(file, true)) << tag.Error();
        // Starts from what was loaded, so multi-valued fields compare as the reader resolves them
        // rather than as literal values written in the case.
        RAdvancedTags expected = tag.supportedtags();
        if (c.field != nullptr) {
            RAdvancedTags values = tag.supportedtags();
            values.*c.field = c.value;
            tag.setsupportedtags(values);
            // url has no Vorbis form: setting it changes nothing in the file and does not come
            // back on a reread, so it stays out of expected.
            if (c.field != &RAdvancedTags::url)
                expected.*c.field = c.value;
        }
        ASSERT_TRUE(tag.savetofile(file, PcbTagUserProcess{}, true)) << tag.Error();

        const nlohmann::json after = Dump(file);
        EXPECT_EQ(after["tags"], nlohmann::json(Replaced(kMultiComments, c.names, c.written)));
        // Whole picture entries are compared, description and stored size included, so picture
        // blocks are left as stored when no cover changes.
        EXPECT_EQ(after["pictures"], stored["pictures"]);
        TAdvancedTag reread;
        ASSERT_TRUE(reread.loadfromfile(file, true)) << reread.Error();
        EXPECT_EQ(reread.supportedtags(), expected);
    }
}

// Changes the type of the first of multi.flac's two pictures, adds a BMP with a description,
// saves, and compares with the original dump. Only the changed picture is written anew, and it
// then carries the size measured from its data.
TEST_F(VorbisMutagen, PicturesKeepTheirBlockUntilChanged) {
    const std::string file = Copy("multi.flac", "pictures.flac");
    TAdvancedTag tag;
    ASSERT_TRUE(tag.loadfromfile(file, true)) << tag.Error();
    ASSERT_EQ(tag.Covers().size(), 2u);
    EXPECT_EQ(tag.Covers()[0].CoverDescription, "Vorderseite ü");
    EXPECT_EQ(tag.Covers()[1].CoverDescription, "back");
    // The first picture becomes a leaflet page; a new one comes with a description.
    RCovers& covers = tag.DataHandler().fCovers;
    // The text is set from CoverTypeDescription together with the number, so type and text agree.
    covers[0].CoverType = 5;
    covers[0].CoverTypeText = CoverTypeDescription(5);
    ASSERT_TRUE(tag.SetCoverFromFile(Path("rgb.bmp"), 8));
    // SetCoverFromFile appended the new cover with type 8, so it is the last element.
    covers.back().CoverDescription = "Band";
    ASSERT_TRUE(tag.savetofile(file, PcbTagUserProcess{}, true)) << tag.Error();

    // The reference comes from the untouched fixture, not from the saved copy.
    const nlohmann::json stored = Dump(Path("multi.flac"))["pictures"];
    const nlohmann::json pictures = Dump(file)["pictures"];
    ASSERT_EQ(pictures.size(), 3u);
    // Changed: written anew with its description and the picture's own size.
    nlohmann::json changed = stored[0];
    changed["type"] = 5;
    changed["width"] = 300;
    changed["height"] = 300;
    changed["depth"] = 8;
    changed["colors"] = 0;
    EXPECT_EQ(pictures[0], changed);
    EXPECT_EQ(pictures[1], stored[1]); // as stored
    EXPECT_EQ(pictures[2]["desc"], "Band");
    EXPECT_EQ(pictures[2]["width"], 22);
    EXPECT_EQ(pictures[2]["md5"], Md5(Path("rgb.bmp")));
}

// Saves with keintag on a handler that loaded nothing. The comment and both pictures go,
// STREAMINFO, SEEKTABLE and APPLICATION stay in order with a 256-byte padding last, and the audio
// decodes as before.
TEST_F(VorbisMutagen, KillLeavesTheOtherBlocksAndTheAudio) {
    const std::string file = Copy("tagged.flac", "killed.flac");
    const std::string audioBefore = DecodedAudioMd5(file);
    TAdvancedDatahandler handler;
    TAdvancedVORBIS vorbis(handler, tt_flac);
    ASSERT_TRUE(vorbis.Save(file, {.keintag = true})) << handler.fError;
    const nlohmann::json dump = Dump(file);
    std::vector<int> codes;
    for (const auto& block : dump["blocks"])
        codes.push_back(block[0].get<int>());
    EXPECT_EQ(codes, (std::vector<int>{0, 3, 2, 1}));
    EXPECT_EQ(dump["blocks"].back()[1], 256);
    EXPECT_TRUE(dump["tags"].empty());
    EXPECT_TRUE(dump["pictures"].empty());
    EXPECT_EQ(RunCommand("flac -t -s " + ShellQuote(file)), 0);
    EXPECT_EQ(DecodedAudioMd5(file), audioBefore);
}

// large.flac holds a 6 MiB picture behind the comment. The reader gets the title but never sees
// the picture, so a save is refused with the buffer reason and every byte of the file stays.
// Rewriting would otherwise lose the unseen picture.
TEST_F(VorbisMutagen, PictureBeyondTheReadWindowIsNeverDropped) {
    const std::string file = Copy("large.flac", "large_copy.flac");
    const Bytes before = ReadFileBytes(file);
    TAdvancedDatahandler handler;
    TAdvancedVORBIS vorbis(handler, tt_flac);
    ASSERT_TRUE(vorbis.Load(file, true));
    EXPECT_EQ(handler.fTags.Title, "large");
    EXPECT_TRUE(handler.fCovers.empty()); // not seen
    handler.fTags.Title = "changed";
    EXPECT_FALSE(vorbis.Save(file, {}));
    EXPECT_EQ(handler.fError, "Tag nicht geschrieben: FLAC-Tag not read completely [>buffer]");
    EXPECT_EQ(ReadFileBytes(file), before);
}

// FlacPictureSize measures width, height and depth from the data. With an empty MIME type the
// format is found from the content (grey.jpg, anim.gif). Data that is no picture gives 0, 0, 0
// even under a picture MIME type. PNG depth follows the sample size (8 for rgb24, 16 for rgb48be),
// and BMP gives 24 or 32.
TEST_F(VorbisMutagen, PictureSizeAndDepth) {
    struct Case {
        const char* file;
        const char* mime;
        RFlacPictureSize size;
    };
    const std::vector<Case> cases = {
        {"cover.png", "image/png", {300, 300, 8}},
        {"deep.png", "image/png", {20, 10, 16}},
        {"colour.jpg", "image/jpeg", {64, 48, 24}},
        {"grey.jpg", "image/jpeg", {16, 8, 8}},
        {"grey.jpg", "", {16, 8, 8}}, // found by its data
        {"rgb.bmp", "image/bmp", {22, 14, 24}},
        {"rgba.bmp", "image/bmp", {8, 8, 32}},
        {"anim.gif", "", {16, 16, 24}},
        {"dump_flac.py", "image/png", {0, 0, 0}}, // not a picture
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const RFlacPictureSize size =
            FlacPictureSize({.CoverStream = ReadFileBytes(Path(c.file)), .CoverMime = c.mime});
        EXPECT_EQ(size.width, c.size.width);
        EXPECT_EQ(size.height, c.size.height);
        EXPECT_EQ(size.depth, c.size.depth);
    }
}
