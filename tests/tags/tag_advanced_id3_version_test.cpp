// Tags of version 2.4 and 2.3 as mutagen writes them into music encoded by lame: the values we
// read, and after a save a tag valid for its version (checked byte by byte by a walk of our own
// in python, and by mutagen) that holds every frame the user did not change as it was.
#include "id3v2_frames_unit.h"
#include "tag_advanced_unit.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Tags the music in version 2.4 and in version 2.3 (mutagen turns TDRC into TYER and TDAT,
// joins the artists with "/" and leaves out what version 2.3 lacks).
const char* const kMakeFiles = R"PY(
import shutil, sys
from mutagen.id3 import ID3, TIT2, TPE1, TALB, TDRC, TDOR, TCON, TRCK, TXXX, APIC, TMOO, TSOP

source, outdir = sys.argv[1:3]
picture = b'\x89PNG\r\n\x1a\n' + bytes((i * 13 + i // 256) % 256 for i in range(5000))
for version in (4, 3):
    path = '%s/v2%d.mp3' % (outdir, version)
    shutil.copyfile(source, path)
    tag = ID3()
    tag.add(TIT2(encoding=3, text='Alt'))
    tag.add(TPE1(encoding=3, text=['Erster', 'Zweiter']))
    tag.add(TALB(encoding=3, text='Grüße'))
    tag.add(TDRC(encoding=3, text='2004-05-06'))
    tag.add(TDOR(encoding=3, text='1990'))
    tag.add(TCON(encoding=3, text='Rock'))
    tag.add(TRCK(encoding=3, text='3/12'))
    tag.add(TXXX(encoding=3, desc='MusicBrainz Album Id', text='b4b4'))
    tag.add(APIC(encoding=3, mime='image/png', type=3, desc='Vorderseite', data=picture))
    tag.add(TMOO(encoding=3, text='Ruhig'))
    tag.add(TSOP(encoding=3, text='Erster, Der'))
    if version == 3:
        tag.update_to_v23()
    tag.save(path, v2_version=version)

# Version 2.3 holding the recording time of version 2.4, as some programs (and this one before)
# left it.
path = '%s/v23tdrc.mp3' % outdir
shutil.copyfile(source, path)
tag = ID3()
tag.add(TIT2(encoding=1, text='Alt'))
tag.add(TDRC(encoding=1, text='2004-05-06'))
tag.save(path, v2_version=3)
)PY";

// Prints what mutagen reads: the version and every frame as mutagen shows it. When strict, first
// walks the tag by the rules of its version, without mutagen: every frame id, size, flag and text
// encoding must be one that version has, and the frames must end exactly where the padding
// starts.
const char* const kCheckFile = R"PY(
import json, re, sys
from mutagen.id3 import ID3

ONLY_V24 = {'ASPI', 'EQU2', 'RVA2', 'SEEK', 'SIGN', 'TDEN', 'TDOR', 'TDRC', 'TDRL', 'TDTG',
            'TIPL', 'TMCL', 'TMOO', 'TPRO', 'TSST'}
ONLY_V23 = {'EQUA', 'IPLS', 'RVAD', 'TDAT', 'TIME', 'TORY', 'TRDA', 'TSIZ', 'TYER'}
WITH_ENCODING = re.compile(r'^(T...|COMM|USLT|APIC|WXXX)$')

def syncsafe(b):
    assert all(x < 0x80 for x in b), b
    return (b[0] << 21) | (b[1] << 14) | (b[2] << 7) | b[3]

def walk(data):
    assert data[:3] == b'ID3'
    version, flags = data[3], data[5]
    assert version in (3, 4) and data[4] == 0 and flags == 0, (version, flags)
    size = syncsafe(data[6:10])
    body, pos = data[10:10 + size], 0
    while pos < len(body) and body[pos] != 0:
        frame_id = body[pos:pos + 4].decode('ascii')
        assert re.fullmatch('[A-Z0-9]{4}', frame_id), frame_id
        assert frame_id not in (ONLY_V23 if version == 4 else ONLY_V24), (version, frame_id)
        length = syncsafe(body[pos + 4:pos + 8]) if version == 4 else int.from_bytes(body[pos + 4:pos + 8], 'big')
        status, form = body[pos + 8], body[pos + 9]
        assert status & (0x8F if version == 4 else 0x1F) == 0, (frame_id, status)
        assert form & (0xB0 if version == 4 else 0x1F) == 0, (frame_id, form)
        content = body[pos + 10:pos + 10 + length]
        assert len(content) == length, frame_id
        if WITH_ENCODING.match(frame_id):
            assert content[0] in ((0, 1, 2, 3) if version == 4 else (0, 1)), (frame_id, content[0])
        pos += 10 + length
    assert not any(body[pos:]), 'bytes behind the last frame'
    return version

path, strict = sys.argv[1], sys.argv[2] == 'strict'
tag = ID3(path, translate=False, load_v1=False)
if strict:
    assert tag.version == (2, walk(open(path, 'rb').read()), 0)
print(json.dumps({'version': tag.version[1],
                  'frames': sorted(repr(frame) for frame in tag.values()),
                  'ids': sorted(frame.FrameID for frame in tag.values())}))
)PY";

// The bytes behind the ID3v2 tag at the start of a file.
Bytes AfterTag(const Bytes& file) {
    const auto header = ParseID3v2Header(file);
    const std::size_t tagSize = header ? static_cast<std::size_t>(header->SizeInFile()) : 0;
    return Bytes(file.begin() + static_cast<std::ptrdiff_t>(tagSize), file.end());
}

class ID3Versions : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const Bytes music = RepeatedMusicMp3(1);
        if (music.empty() || !HaveMutagen()) {
            return;
        }
        dir = std::make_unique<TTempDir>();
        WriteFileBytes(*dir / "music.mp3", music);
        std::string output;
        ASSERT_EQ(RunPythonScript(kMakeFiles, {(*dir / "music.mp3").string(), dir->path().string()},
                                  &output),
                  0)
            << output;
        ready = true;
    }
    static void TearDownTestSuite() { dir.reset(); }

    void SetUp() override {
        if (!ready) {
            GTEST_SKIP() << "sox, lame or python3-mutagen is not installed";
        }
    }

    static fs::path Tagged(const std::string& name) { return *dir / (name + ".mp3"); }

    // What the check script finds; when strict, fails the test when the tag is not valid for its
    // version.
    static nlohmann::json Check(const fs::path& file, bool strict = true) {
        std::string output;
        const int status =
            RunPythonScript(kCheckFile, {file.string(), strict ? "strict" : "any"}, &output);
        EXPECT_EQ(status, 0) << output;
        return status == 0 ? nlohmann::json::parse(output) : nlohmann::json::object();
    }

    static inline std::unique_ptr<TTempDir> dir;
    static inline bool ready = false;
};

TEST_F(ID3Versions, FieldsOfBothVersions) {
    struct Case {
        int version;
        std::multiset<std::string> kept;
    };
    const std::vector<Case> cases = {
        {4, {"TDOR", "TMOO", "TSOP", "TXXX"}},
        // mutagen turns TDOR into TORY.
        {3, {"TORY", "TXXX"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        TAdvancedTag tag;
        ASSERT_TRUE(tag.loadfromfile(Tagged("v2" + std::to_string(c.version)).string(), true))
            << tag.Error();
        EXPECT_EQ(tag.Title(), "Alt");
        // Several values as version 2.3 holds them: joined with "/".
        EXPECT_EQ(tag.Artist(), "Erster/Zweiter");
        EXPECT_EQ(tag.Album(), "Grüße");
        EXPECT_EQ(tag.Year(), "2004");
        EXPECT_EQ(tag.Genre(), "Rock");
        EXPECT_EQ(tag.Track(), "3/12");
        ASSERT_EQ(tag.Covers().size(), 1u);
        EXPECT_EQ(tag.Covers()[0].CoverDescription, "Vorderseite");
        std::multiset<std::string> kept;
        for (const RAdvancedRawTag& raw : tag.moretags()) {
            kept.insert(raw.framename);
        }
        EXPECT_EQ(kept, c.kept);
    }
}

// A save writes a tag of the version it read (version 2.3 for 2.3) that holds only frames valid
// for it; every frame the user did not change reads as before, the audio stays byte for byte,
// and a changed year replaces the frames of the recording time.
TEST_F(ID3Versions, ASaveKeepsTheVersionAndEverythingUnchanged) {
    struct Case {
        const char* name;
        const char* file;
        int version; // of the tag written
        std::function<void(TAdvancedTag&)> change;
        std::set<std::string> changedIds;   // frames replaced
        std::multiset<std::string> newText; // their reprs as mutagen shows them afterwards
    };
    const std::vector<Case> cases = {
        {"version 2.4, title",
         "v24",
         4,
         [](TAdvancedTag& tag) { tag.setTitle("Neu"); },
         {"TIT2"},
         {"TIT2(encoding=<Encoding.UTF16: 1>, text=['Neu'])"}},
        {"version 2.3, title",
         "v23",
         3,
         [](TAdvancedTag& tag) { tag.setTitle("Neu"); },
         {"TIT2"},
         {"TIT2(encoding=<Encoding.UTF16: 1>, text=['Neu'])"}},
        {"version 2.4, year",
         "v24",
         4,
         [](TAdvancedTag& tag) { tag.setYear("1999"); },
         {"TDRC"},
         {"TDRC(encoding=<Encoding.UTF16: 1>, text=['1999'])"}},
        {"version 2.3, year",
         "v23",
         3,
         [](TAdvancedTag& tag) { tag.setYear("1999"); },
         {"TYER", "TDAT"},
         {"TYER(encoding=<Encoding.UTF16: 1>, text=['1999'])"}},
        // The year becomes one readers of version 2.3 find.
        {"version 2.3 holding TDRC, title",
         "v23tdrc",
         3,
         [](TAdvancedTag& tag) { tag.setTitle("Neu"); },
         {"TIT2", "TDRC"},
         {"TIT2(encoding=<Encoding.UTF16: 1>, text=['Neu'])",
          "TYER(encoding=<Encoding.LATIN1: 0>, text=['2004'])",
          "TDAT(encoding=<Encoding.LATIN1: 0>, text=['0605'])"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = *dir / "saved.mp3";
        fs::copy_file(Tagged(c.file), file, fs::copy_options::overwrite_existing);
        const Bytes original = ReadFileBytes(file);
        const nlohmann::json before = Check(file, false);

        TAdvancedTag tag;
        ASSERT_TRUE(tag.loadfromfile(file.string(), true)) << tag.Error();
        c.change(tag);
        ASSERT_TRUE(tag.savetofile(file.string(), {}, true)) << tag.Error();

        EXPECT_EQ(AfterTag(ReadFileBytes(file)), AfterTag(original));
        const nlohmann::json after = Check(file);
        EXPECT_EQ(after["version"], c.version);
        // Every frame: those the user left alone as they were, the changed ones anew.
        std::multiset<std::string> expected = c.newText;
        for (const auto& frame : before["frames"]) {
            const std::string text = frame.get<std::string>();
            if (!c.changedIds.contains(text.substr(0, 4))) {
                expected.insert(text);
            }
        }
        const std::multiset<std::string> frames(after["frames"].begin(), after["frames"].end());
        EXPECT_EQ(frames, expected);

        ASSERT_TRUE(tag.loadfromfile(file.string(), true)) << tag.Error();
        EXPECT_EQ(tag.Year(), c.changedIds.contains("TIT2") ? "2004" : "1999");
    }
}

} // namespace
