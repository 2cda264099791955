// The ID3v2 reader and writer checked against an independent implementation: mutagen writes tags
// into real MP3 files (made by sox and lame) that we read, and reads back what we write.
#include "id3v2_frames_unit.h"
#include "tag_advanced_unit.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Tags the source MP3 in every layout the reader must take, and checks each with mutagen.
const char* const kMakeFixtures = R"PY(
import os, shutil, struct, sys
from mutagen.id3 import ID3, TIT2, TPE1, TALB, TYER, TDRC, TCON, TRCK, COMM, TXXX, APIC, POPM, WOAR

source, outdir, picture_path = sys.argv[1:4]
picture = open(picture_path, 'rb').read()
TITLE = ' '.join(['Grüße'] * 60)
COMMENT = ' '.join(['Kommentar'] * 30)

def syncsafe(n):
    return bytes([(n >> 21) & 0x7f, (n >> 14) & 0x7f, (n >> 7) & 0x7f, n & 0x7f])

def from_syncsafe(b):
    return (b[0] << 21) | (b[1] << 14) | (b[2] << 7) | b[3]

def tagged(name, version):
    path = os.path.join(outdir, name)
    shutil.copyfile(source, path)
    tag = ID3()
    tag.add(TIT2(encoding=1, text=TITLE))
    tag.add(TPE1(encoding=3 if version == 4 else 1, text='Ärzte'))
    tag.add(TALB(encoding=0, text='Album'))
    tag.add(TDRC(encoding=3, text='1999') if version == 4 else TYER(encoding=0, text='1999'))
    tag.add(TCON(encoding=0, text='(17)'))
    tag.add(TRCK(encoding=0, text='3/12'))
    tag.add(COMM(encoding=1, lang='eng', desc='', text=COMMENT))
    tag.add(COMM(encoding=0, lang='eng', desc='iTunNORM', text=' 0000021E 00000215'))
    tag.add(TXXX(encoding=1, desc='MusicBrainz Album Id', text='x' * 200))
    tag.add(APIC(encoding=1, mime='image/png', type=3, desc='Vorderseite', data=picture))
    tag.add(POPM(email='Windows Media Player 9 Series', rating=196, count=42))
    tag.add(WOAR(url='http://example.org/'))
    tag.save(path, v2_version=version, v1=2)
    return path

def split(path):
    data = open(path, 'rb').read()
    size = from_syncsafe(data[6:10])
    return bytearray(data[:10]), data[10:10 + size], data[10 + size:]

def rewrite(path, header, body, rest):
    header[6:10] = syncsafe(len(body))
    open(path, 'wb').write(bytes(header) + body + rest)

def rewrite_frames_v24(path, change):
    header, body, rest = split(path)
    out, pos = b'', 0
    while pos + 10 <= len(body) and body[pos] != 0:
        size = from_syncsafe(body[pos + 4:pos + 8])
        out += change(body[pos:pos + 4], bytearray(body[pos + 8:pos + 10]), body[pos + 10:pos + 10 + size])
        pos += 10 + size
    rewrite(path, header, out + bytes(64), rest)

tagged('v23.mp3', 3)
tagged('v24.mp3', 4)

path = tagged('v23_unsync.mp3', 3)
header, body, rest = split(path)
header[5] |= 0x80
rewrite(path, header, body.replace(b'\xff', b'\xff\x00'), rest)

path = tagged('v23_ext.mp3', 3)
header, body, rest = split(path)
header[5] |= 0x40
rewrite(path, header, b'\x00\x00\x00\x06\x00\x00\x00\x00\x00\x00' + body, rest)

path = tagged('v24_ext.mp3', 4)
header, body, rest = split(path)
header[5] |= 0x40
rewrite(path, header, b'\x00\x00\x00\x06\x01\x00' + body, rest)

def unsync_frame(frame_id, flags, data):
    stored = syncsafe(len(data)) + data.replace(b'\xff', b'\xff\x00')
    flags[1] |= 0x03
    return frame_id + syncsafe(len(stored)) + bytes(flags) + stored
rewrite_frames_v24(tagged('v24_unsync.mp3', 4), unsync_frame)

def plain_size_frame(frame_id, flags, data):
    return frame_id + struct.pack('>I', len(data)) + bytes(flags) + data
rewrite_frames_v24(tagged('v24_plain.mp3', 4), plain_size_frame)

def frame22(frame_id, data):
    return frame_id + struct.pack('>I', len(data))[1:] + data
body = (frame22(b'TT2', b'\x01' + TITLE.encode('utf-16')) +
        frame22(b'TP1', b'\x00' + 'Ärzte'.encode('latin-1')) +
        frame22(b'TAL', b'\x00Album') + frame22(b'TYE', b'\x001999') +
        frame22(b'TCO', b'\x00(17)') + frame22(b'TRK', b'\x003/12') +
        frame22(b'COM', b'\x01eng' + ''.encode('utf-16') + b'\x00\x00' + COMMENT.encode('utf-16')) +
        frame22(b'PIC', b'\x00PNG\x03Front\x00' + picture) +
        frame22(b'WXX', b'\x00\x00http://example.org/') + bytes(256))
audio = open(source, 'rb').read()
open(os.path.join(outdir, 'v22.mp3'), 'wb').write(b'ID3\x02\x00\x00' + syncsafe(len(body)) + body + audio)

for name in ['v22', 'v23', 'v24', 'v23_unsync', 'v23_ext', 'v24_ext', 'v24_unsync', 'v24_plain']:
    tag = ID3(os.path.join(outdir, name + '.mp3'))
    assert tag['TIT2'].text[0] == TITLE, name
    assert tag['TPE1'].text[0] == 'Ärzte', name
    assert tag.getall('APIC')[0].data == picture, name
print('ok')
)PY";

// Prints what mutagen reads from a file as JSON.
const char* const kDumpTag = R"PY(
import json, sys
from mutagen.id3 import ID3
from mutagen.mp3 import MP3

path = sys.argv[1]
tag = ID3(path, translate=False, load_v1=False)
frames = []
for frame in tag.values():
    item = {'id': frame.FrameID}
    for name in ['encoding', 'lang', 'desc', 'url', 'email', 'rating', 'count', 'owner', 'mime',
                 'format', 'position']:
        if hasattr(frame, name):
            value = getattr(frame, name)
            item[name] = value if isinstance(value, (str, int)) else int(value)
    if hasattr(frame, 'text'):
        item['text'] = [str(value) for value in frame.text]
    if hasattr(frame, 'type'):
        item['type'] = int(frame.type)
    if hasattr(frame, 'data'):
        item['data'] = frame.data.hex()
    frames.append(item)
info = MP3(path).info
print(json.dumps({'version': list(tag.version), 'frames': frames, 'length': info.length}))
)PY";

// Joined builds the same strings the fixture script makes with ' '.join([word] * count): count
// copies with one space between each pair. A count of 1, 0 or less gives the word once. Example:
// Joined("ab", 3) is "ab ab ab".
std::string Joined(const std::string& word, int count) {
    std::string text = word;
    for (int index = 1; index < count; ++index) {
        text += " " + word;
    }
    return text;
}

// These must equal TITLE and COMMENT in kMakeFixtures character for character, because the
// reader's results are compared with them. They are long texts with non-ASCII letters, stored in
// UTF-16 and Latin-1 frames by the script.
const std::string kTitle = Joined("Grüße", 60);
const std::string kComment = Joined("Kommentar", 30);

// Each byte becomes two lowercase digits, high nibble first. This matches Python's bytes.hex(),
// which dump_tag.py uses for the data field, so picture and private-frame bytes can be compared as
// strings. Example: {0x0A, 0xFF} gives "0aff".
std::string Hex(const Bytes& bytes) {
    static const char* const digits = "0123456789abcdef";
    std::string hex;
    for (const std::uint8_t byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

// The bytes behind the ID3v2 tag at the start of a file.
Bytes AfterTag(const Bytes& file) {
    // The tag length comes from the parsed header's SizeInFile. When no header parses, the size is
    // 0 and the whole file is returned. Comparing AfterTag of two files therefore compares
    // everything behind their tags: the audio plus any ID3v1 trailer.
    const auto header = ParseID3v2Header(file);
    const std::size_t tagSize = header ? static_cast<std::size_t>(header->SizeInFile()) : 0;
    return Bytes(file.begin() + static_cast<std::ptrdiff_t>(tagSize), file.end());
}

// The suite shares one temporary directory, made once in SetUpTestSuite. It holds the encoded MP3,
// the picture, both Python scripts and the fixtures mutagen tagged. Tests that write copy a
// fixture first, so every test starts from the same files.
class ID3Mutagen : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A missing tool leaves ready false and dir null, so every test is skipped in SetUp
        // instead of failing. No helper that dereferences dir may run before that check.
        if (!HaveProgram("sox") || !HaveProgram("lame") || !HaveMutagen()) {
            return;
        }
        dir = std::make_unique<TTempDir>();
        const fs::path wav = *dir / "tone.wav";
        // Three seconds of a 440 Hz stereo tone. Later checks require mutagen to measure more than
        // 2.9 seconds, which shows the MPEG frames survived behind a rewritten or removed tag.
        ASSERT_EQ(RunCommand("sox -n -r 44100 -c 2 -b 16 " + ShellQuote(wav.string()) +
                             " synth 3 sine 440 2>&1"),
                  0);
        // Encodes the tone at 128 kbit/s into tone.mp3, the untagged source that the script copies
        // into each fixture.
        ASSERT_EQ(RunCommand("lame --quiet -b 128 " + ShellQuote(wav.string()) + " " +
                             ShellQuote(Source().string()) + " 2>&1"),
                  0);
        // A picture whose bytes hold what unsynchronisation changes (FF followed by E0 or 00),
        // behind the header of a 16 x 16 PNG.
        Bytes picture = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0,  0, 0, 13, 'I', 'H', 'D',
                         'R',  0,   0,   0,   16,   0,    0,    0,    16, 8, 2, 0,  0,   0};
        // Fills the picture past 30,000 bytes with bytes stepping by 13. At index 0 and every 97th
        // index after it, the loop inserts FF E3 FF 00. Unsynchronisation then has bytes to
        // escape, and the reader must undo the escaping exactly for CoverStream to equal this
        // file. Example: index 0 pushes 00 and then the four-byte run.
        for (int index = 0; picture.size() < 30'000; ++index) {
            picture.push_back(static_cast<std::uint8_t>(index * 13));
            if (index % 97 == 0) {
                picture.insert(picture.end(), {0xFF, 0xE3, 0xFF, 0x00});
            }
        }
        // The picture goes to disk so that the fixture script's APIC frames and SetCoverFromFile
        // use identical bytes. The tests then compare every cover against this one file.
        WriteFileBytes(PicturePath(), picture);
        WriteFileText(*dir / "make_fixtures.py", kMakeFixtures);
        WriteFileText(*dir / "dump_tag.py", kDumpTag);
        std::string output;
        // Runs make_fixtures.py with the source MP3, the output directory and the picture path.
        // The script itself asserts that mutagen reads title, artist and picture back from all
        // eight fixtures. Its combined stdout and stderr are shown if the status is nonzero.
        ASSERT_EQ(RunCommand(std::string(kMutagenPython) + " " +
                                 ShellQuote((*dir / "make_fixtures.py").string()) + " " +
                                 ShellQuote(Source().string()) + " " +
                                 ShellQuote(dir->path().string()) + " " +
                                 ShellQuote(PicturePath().string()) + " 2>&1",
                             &output),
                  0)
            << output;
        // Reached only when every ASSERT above passed. A failing ASSERT returns from
        // SetUpTestSuite early, so ready stays false and the tests skip rather than run on
        // fixtures that were never made.
        ready = true;
    }
    // Resetting the pointer destroys the temporary directory once the last test of the suite has
    // run.
    static void TearDownTestSuite() { dir.reset(); }

    void SetUp() override {
        if (!ready) {
            GTEST_SKIP() << "sox, lame or python3-mutagen is not installed";
        }
    }

    static fs::path Source() { return *dir / "tone.mp3"; }
    static fs::path PicturePath() { return *dir / "picture.png"; }
    // The name is the base the script writes, such as "v23_unsync", without the ".mp3" suffix.
    static fs::path Fixture(const std::string& name) { return *dir / (name + ".mp3"); }

    // Runs dump_tag.py and parses its stdout as JSON: the tag version, one object per frame with
    // its attributes, and the audio length in seconds. A nonzero status is recorded as a failure,
    // but parsing still runs, so a script error usually also raises a JSON parse exception.
    static nlohmann::json Dump(const fs::path& file) {
        std::string output;
        const int status = RunCommand(std::string(kMutagenPython) + " " +
                                          ShellQuote((*dir / "dump_tag.py").string()) + " " +
                                          ShellQuote(file.string()),
                                      &output);
        EXPECT_EQ(status, 0) << output;
        return nlohmann::json::parse(output);
    }

    // Collects every frame with this id in the order mutagen listed them. An absent id gives an
    // empty vector, which the tests use to assert that a frame is missing.
    static std::vector<nlohmann::json> Frames(const nlohmann::json& dump, const std::string& id) {
        std::vector<nlohmann::json> found;
        for (const auto& frame : dump["frames"]) {
            if (frame["id"] == id) {
                found.push_back(frame);
            }
        }
        return found;
    }

    // Inline statics need no definition outside the class and live for the whole suite, across the
    // short-lived test objects.
    static inline std::unique_ptr<TTempDir> dir;
    static inline bool ready = false;
};

// Every layout mutagen wrote must yield the same field values: version 2.2, 2.3 and 2.4,
// unsynchronised, with an extended header, and with plain frame sizes.
TEST_F(ID3Mutagen, ReadsWhatMutagenWrites) {
    // keptIds lists the frame ids the reader keeps as raw frames in moretags instead of mapping
    // them to a field. It is a multiset, so a frame kept twice would fail the comparison.
    struct Case {
        const char* name;
        std::string year;
        std::int32_t rating;
        std::string coverDescription;
        std::multiset<std::string> keptIds;
    };
    // The hand-built version 2.2 fixture has no popularimeter, no user text frame and only one
    // comment, so it expects rating 0, its own cover description and no kept frames. The 2.3 and
    // 2.4 rows agree because the script writes the same frames, with TDRC in place of TYER for
    // 2.4.
    const std::vector<Case> cases = {
        {"v23", "1999", 4, "Vorderseite", {"COMM", "TXXX"}},
        {"v23_unsync", "1999", 4, "Vorderseite", {"COMM", "TXXX"}},
        {"v23_ext", "1999", 4, "Vorderseite", {"COMM", "TXXX"}},
        {"v24", "1999", 4, "Vorderseite", {"COMM", "TXXX"}},
        {"v24_ext", "1999", 4, "Vorderseite", {"COMM", "TXXX"}},
        {"v24_unsync", "1999", 4, "Vorderseite", {"COMM", "TXXX"}},
        {"v24_plain", "1999", 4, "Vorderseite", {"COMM", "TXXX"}},
        {"v22", "1999", 0, "Front", {}},
    };
    const Bytes picture = ReadFileBytes(PicturePath());
    // One object is reused for all eight files, so each loadfromfile must replace every value left
    // by the previous load. Leftover covers or raw frames would show up in the counts below.
    TAdvancedTag tag;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(tag.loadfromfile(Fixture(c.name).string(), true)) << tag.Error();
        EXPECT_EQ(tag.Error(), "");
        EXPECT_TRUE(tag.TagPresent());
        EXPECT_EQ(tag.Title(), kTitle);
        EXPECT_EQ(tag.Artist(), "Ärzte");
        EXPECT_EQ(tag.Album(), "Album");
        EXPECT_EQ(tag.Year(), c.year);
        // The file stores the genre reference "(17)". The reader resolves it to a name, while
        // MutagenReadsWhatWeWrite expects the frame written back unchanged.
        EXPECT_EQ(tag.Genre(), "Rock");
        EXPECT_EQ(tag.Track(), "3/12");
        // Only the comment with an empty description becomes Comment. The COMM in keptIds is the
        // second comment, which has a description, and the TXXX is kept the same way.
        EXPECT_EQ(tag.Comment(), kComment);
        EXPECT_EQ(tag.Url(), "http://example.org/");
        EXPECT_EQ(tag.v_rating(), c.rating);
        // The version 2.3 and 2.4 fixtures also hold a popularimeter and a URL frame, yet exactly
        // one cover is expected; a picture read twice would fail here.
        ASSERT_EQ(tag.Covers().size(), 1u);
        EXPECT_EQ(tag.Covers()[0].CoverStream, picture);
        EXPECT_EQ(tag.Covers()[0].CoverMime, "image/png");
        EXPECT_EQ(tag.Covers()[0].CoverType, 3);
        EXPECT_EQ(tag.Covers()[0].CoverDescription, c.coverDescription);
        std::multiset<std::string> keptIds;
        // Raw frames are counted by framename alone, so only which ids were kept is checked here,
        // not their contents.
        for (const RAdvancedRawTag& raw : tag.moretags()) {
            keptIds.insert(raw.framename);
        }
        EXPECT_EQ(keptIds, c.keptIds);
    }
}

// Loads a version 2.4 fixture and changes title, rating, groups, sync position and composer, then
// adds a second cover. After saving once as Unicode and once not, mutagen must find the new
// values, the frames that were not changed, and the audio intact.
TEST_F(ID3Mutagen, MutagenReadsWhatWeWrite) {
    const Bytes picture = ReadFileBytes(PicturePath());
    // unicode is the third savetofile argument. The test expects rewritten text frames with
    // encoding 1 when it is true and encoding 0 when it is false.
    for (const bool unicode : {true, false}) {
        SCOPED_TRACE(unicode);
        const fs::path file = *dir / (unicode ? "written_unicode.mp3" : "written_ansi.mp3");
        // Each pass starts from a fresh copy, so the second save never sees the first one's
        // output.
        fs::copy_file(Fixture("v24"), file, fs::copy_options::overwrite_existing);
        const Bytes original = ReadFileBytes(file);

        TAdvancedTag tag;
        ASSERT_TRUE(tag.loadfromfile(file.string(), true)) << tag.Error();
        tag.setTitle("Neuer Titel ü");
        tag.setv_rating(5);
        tag.setv_groups("Party");
        tag.setv_synchpos(1234);
        tag.setComposer("Komponist");
        // The new cover gets picture type 4, which is checked on the second APIC below.
        ASSERT_TRUE(tag.SetCoverFromFile(PicturePath().string(), 4));
        ASSERT_TRUE(tag.savetofile(file.string(), {}, unicode)) << tag.Error();

        // The audio and the ID3v1 tag behind the ID3v2 tag are untouched.
        const Bytes written = ReadFileBytes(file);
        // Comparing what follows each tag catches a save that shifts, truncates or alters the
        // audio, even though the tag itself changed size.
        EXPECT_EQ(AfterTag(written), AfterTag(original));
        // The last 128 bytes must still begin with "TAG": the ID3v1 tag the fixture script added
        // with v1=2.
        EXPECT_EQ(std::string(written.end() - 128, written.end() - 125), "TAG");

        const nlohmann::json dump = Dump(file);
        EXPECT_EQ(dump["version"], nlohmann::json::array({2, 4, 0})); // stays version 2.4
        // More than 2.9 seconds of the 3-second tone means mutagen still finds the MPEG frames
        // behind the new tag.
        EXPECT_GT(dump["length"].get<double>(), 2.9);
        // Returns the text list of the only frame with this id, or null when there is none or more
        // than one. A duplicated frame therefore fails the comparison too.
        const auto text = [&](const std::string& id) {
            const auto frames = Frames(dump, id);
            return frames.size() == 1 ? frames[0]["text"] : nlohmann::json();
        };
        EXPECT_EQ(text("TIT2"), nlohmann::json::array({"Neuer Titel ü"}));
        EXPECT_EQ(text("TPE1"), nlohmann::json::array({"Ärzte"}));
        EXPECT_EQ(text("TALB"), nlohmann::json::array({"Album"}));
        EXPECT_EQ(text("TCON"), nlohmann::json::array({"(17)"})); // unchanged: as stored
        EXPECT_EQ(text("TRCK"), nlohmann::json::array({"3/12"}));
        EXPECT_EQ(text("TCOM"), nlohmann::json::array({"Komponist"}));
        // The year's frame of version 2.4 written back as it was, and no other beside it.
        EXPECT_EQ(text("TDRC"), nlohmann::json::array({"1999"}));
        EXPECT_TRUE(Frames(dump, "TYER").empty());
        EXPECT_EQ(Frames(dump, "TIT2")[0]["encoding"], unicode ? 1 : 0);

        // Both comments survive even though Comment was not changed. They are compared as a set of
        // (description, text) pairs because their order in the tag is not checked.
        const auto comments = Frames(dump, "COMM");
        ASSERT_EQ(comments.size(), 2u);
        std::set<std::pair<std::string, std::string>> commentTexts;
        for (const auto& comment : comments) {
            commentTexts.insert(
                {comment["desc"].get<std::string>(), comment["text"][0].get<std::string>()});
        }
        EXPECT_EQ(commentTexts, (std::set<std::pair<std::string, std::string>>{
                                    {"", kComment}, {"iTunNORM", " 0000021E 00000215"}}));

        // The 200-character user text frame must come back whole with its description.
        const auto userTexts = Frames(dump, "TXXX");
        ASSERT_EQ(userTexts.size(), 1u);
        EXPECT_EQ(userTexts[0]["desc"], "MusicBrainz Album Id");
        EXPECT_EQ(userTexts[0]["text"][0], std::string(200, 'x'));

        const auto urls = Frames(dump, "WOAR");
        ASSERT_EQ(urls.size(), 1u);
        EXPECT_EQ(urls[0]["url"], "http://example.org/");

        // Setting rating 5 leaves exactly one popularimeter, under the address the fixture used.
        // Its stored value must be 255, where the fixture held 196.
        const auto popularimeters = Frames(dump, "POPM");
        ASSERT_EQ(popularimeters.size(), 1u);
        EXPECT_EQ(popularimeters[0]["email"], "Windows Media Player 9 Series");
        EXPECT_EQ(popularimeters[0]["rating"], 255);

        // Rating and groups also go into a private frame with an empty owner. Its data is compared
        // byte for byte as hex, so the layout must be exactly what the reader parses back into
        // v_rating and v_groups below.
        const auto privates = Frames(dump, "PRIV");
        ASSERT_EQ(privates.size(), 1u);
        EXPECT_EQ(privates[0]["owner"], "");
        EXPECT_EQ(privates[0]["data"], Hex({'Q', 'U', 'E', 'L', 'M', 'O', 'R', 0xA1, '5', 0xA1, 'P',
                                            'a', 'r', 't', 'y'}));

        // The sync position becomes a POSS frame with format 2 and the position 1234 unchanged.
        const auto positions = Frames(dump, "POSS");
        ASSERT_EQ(positions.size(), 1u);
        EXPECT_EQ(positions[0]["format"], 2);
        EXPECT_EQ(positions[0]["position"], 1234);

        // The picture read is written back as it was; the new one has no description.
        const auto pictures = Frames(dump, "APIC");
        // Both pictures carry the same bytes because the fixture's APIC and the new cover came
        // from the same file. Index 0 is the fixture's frame and index 1 the added one, in the
        // order mutagen lists them.
        ASSERT_EQ(pictures.size(), 2u);
        for (const auto& apic : pictures) {
            EXPECT_EQ(apic["mime"], "image/png");
            EXPECT_EQ(apic["data"], Hex(picture));
        }
        EXPECT_EQ(pictures[0]["type"], 3);
        EXPECT_EQ(pictures[0]["encoding"], 1);
        EXPECT_EQ(pictures[0]["desc"], "Vorderseite");
        EXPECT_EQ(pictures[1]["type"], 4);
        // The added cover uses encoding 0 and an empty description whether or not unicode is set.
        EXPECT_EQ(pictures[1]["encoding"], 0);
        EXPECT_EQ(pictures[1]["desc"], "");

        // Our own reader agrees.
        ASSERT_TRUE(tag.loadfromfile(file.string(), true));
        EXPECT_EQ(tag.Title(), "Neuer Titel ü");
        EXPECT_EQ(tag.v_rating(), 5);
        EXPECT_EQ(tag.v_groups(), "Party");
        EXPECT_EQ(tag.v_synchpos(), 1234);
        EXPECT_EQ(tag.Covers().size(), 2u);
    }
}

// Removing the tag leaves exactly the audio (and the ID3v1 tag) behind, still playable MPEG audio.
TEST_F(ID3Mutagen, KillLeavesTheAudio) {
    // The unsynchronised version 2.3 fixture is used, so the removed length must be the size
    // stated in the header, just as AfterTag computes it from the original.
    const fs::path file = *dir / "killed.mp3";
    fs::copy_file(Fixture("v23_unsync"), file, fs::copy_options::overwrite_existing);
    const Bytes original = ReadFileBytes(file);
    TAdvancedTag tag;
    // kill with empty options removes the ID3v2 tag in place.
    ASSERT_TRUE(tag.kill(file.string(), {})) << tag.Error();
    // The file must equal the original minus its ID3v2 tag, with the audio and the ID3v1 trailer
    // byte for byte.
    EXPECT_EQ(ReadFileBytes(file), AfterTag(original));
    std::string output;
    // A one-line mutagen script asserts that more than 2.9 seconds of audio remain, and its output
    // is shown if it fails.
    EXPECT_EQ(RunCommand(std::string(kMutagenPython) + " -c " +
                             ShellQuote("import sys\nfrom mutagen.mp3 import MP3\n"
                                        "assert MP3(sys.argv[1]).info.length > 2.9\n") +
                             " " + ShellQuote(file.string()) + " 2>&1",
                         &output),
              0)
        << output;
}

} // namespace
