// A save changes exactly what the user changed. mutagen writes a tag into a real MP3 (made by sox
// and lame), we load it, change one field and save, and mutagen checks what the file holds then.
#include "id3v2_frames_unit.h"
#include "id3v2_test_bytes.h"
#include "tag_advanced_id3_unit.h"
#include "tag_advanced_unit.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace id3test;

namespace {

namespace fs = std::filesystem;

// Shared by the script that makes the files and the one that checks them.
const char* const kHelpers = R"PY(
import json, os, shutil, struct, sys, traceback
from mutagen.id3 import ID3, Frames
globals().update(Frames)  # TIT2, APIC, ... by their ids

PICTURE = b'\x89PNG\r\n\x1a\n' + bytes((i * 13 + i // 256) % 256 for i in range(3000))
PICTURE2 = b'\xff\xd8\xff\xe0' + bytes((i * 7) % 256 for i in range(2000))

def tagged(path, version, *frames):
    shutil.copyfile(SOURCE, path)
    tag = ID3()
    for frame in frames:
        tag.add(frame)
    # Several values stay apart (the null separator) in version 2.3 too.
    tag.save(path, v2_version=version, v23_sep=None, padding=lambda info: 1024)

def syncsafe(n):
    return bytes([(n >> 21) & 0x7f, (n >> 14) & 0x7f, (n >> 7) & 0x7f, n & 0x7f])

def f22(frame_id, data):
    return frame_id + struct.pack('>I', len(data))[1:] + data

def tagged22(path, *frames):
    body = b''.join(frames) + bytes(256)
    audio = open(SOURCE, 'rb').read()
    open(path, 'wb').write(b'ID3\x02\x00\x00' + syncsafe(len(body)) + body + audio)

# Puts a frame in front of the others in the version-2.3 tag at path, byte for byte as it is,
# as a writer that mixes up the versions leaves it.
def rewrite_encoding(path, frame):
    data = open(path, 'rb').read()
    size = sum(b << (21 - 7 * i) for i, b in enumerate(data[6:10]))
    body = frame._writeData()
    framed = frame.FrameID.encode() + struct.pack('>I', len(body)) + b'\x00\x00' + body
    open(path, 'wb').write(data[:6] + syncsafe(len(framed) + size) + framed + data[10:])

def texts(tag, frame_id):
    return [list(frame.text) for frame in tag.getall(frame_id)]
)PY";

// stored is Python appended to the make script after path is bound to this case's file. after is
// Python indented into a function whose tag argument is what mutagen reads once our save has run.
// change runs between our load and our save.
struct RCase {
    std::string name;
    std::string stored;                        // python: makes the file at path
    std::function<void(TAdvancedTag&)> change; // what the user changes
    std::string after;                         // python: asserts on tag, the file's tag then
};

// The change used where a case checks that a save touching only the title leaves every other frame
// as stored.
void SetTitle(TAdvancedTag& tag) {
    tag.setTitle("Neu");
}

// For each text field: its frame, the field, and a value mutagen accepts for it.
struct RTextField {
    const char* frame;
    void (TAdvancedTag::*set)(const std::string&);
};

// Each entry yields two cases below. The values "11", "12" and "13" are used for every field, so
// each frame, TBPM, TRCK and TYER included, must accept digits.
const RTextField kTextFields[] = {
    {"TIT2", &TAdvancedTag::setTitle},     {"TPE1", &TAdvancedTag::setArtist},
    {"TALB", &TAdvancedTag::setAlbum},     {"TYER", &TAdvancedTag::setYear},
    {"TCON", &TAdvancedTag::setGenre},     {"TRCK", &TAdvancedTag::setTrack},
    {"TOPE", &TAdvancedTag::setOrgArtist}, {"TCOM", &TAdvancedTag::setComposer},
    {"TCOP", &TAdvancedTag::setCopyright}, {"TENC", &TAdvancedTag::setEncoder},
    {"TBPM", &TAdvancedTag::setBpm},
};

// Returns the fixed cases followed by two cases per text field. A case's index is both its file
// name, caseN.mp3, and its key in the failures JSON, so the scripts and the C++ loop must walk the
// same vector in the same order.
std::vector<RCase> Cases() {
    std::vector<RCase> cases = {
        {"version 2.2 is rewritten as 2.3 with every frame converted",
         R"PY(tagged22(path, f22(b'TT2', b'\x00Alt'), f22(b'TP1', b'\x01' + 'Ärzte'.encode('utf-16')),
         f22(b'PIC', b'\x00PNG\x03Vorderseite\x00' + PICTURE),
         f22(b'PIC', b'\x01JPG\x04' + 'Rückseite'.encode('utf-16') + b'\x00\x00' + PICTURE2),
         f22(b'TXX', b'\x00Quelle\x00CD'),
         f22(b'ULT', b'\x01eng' + 'Strophe'.encode('utf-16') + b'\x00\x00' + 'Lalala'.encode('utf-16')),
         f22(b'COM', b'\x00eng\x00Kommentar'), f22(b'TCP', b'\x001'),
         f22(b'POP', b'foo@example.org\x00\xc4\x00\x00\x00\x2a')))PY",
         SetTitle,
         R"PY(assert texts(tag, 'TIT2') == [['Neu']]
assert texts(tag, 'TPE1') == [['Ärzte']]
assert [(p.mime, p.type, p.desc, p.data) for p in tag.getall('APIC')] == [
    ('image/png', 3, 'Vorderseite', PICTURE), ('image/jpeg', 4, 'Rückseite', PICTURE2)]
assert [(f.desc, f.text) for f in tag.getall('TXXX')] == [('Quelle', ['CD'])]
assert [(f.lang, f.desc, f.text) for f in tag.getall('USLT')] == [('eng', 'Strophe', 'Lalala')]
assert texts(tag, 'COMM') == [['Kommentar']]
assert texts(tag, 'TCMP') == [['1']]
assert [(f.email, f.rating, f.count) for f in tag.getall('POPM')] == [('foo@example.org', 196, 42)])PY"},
        {"1,000 user text frames",
         "tagged(path, 3, TIT2(encoding=0, text='Alt'), "
         "*[TXXX(encoding=0, desc='k%d' % i, text='v%d' % i) for i in range(1000)])",
         SetTitle,
         "assert [(f.desc, f.text) for f in tag.getall('TXXX')] == "
         "[('k%d' % i, ['v%d' % i]) for i in range(1000)]"},
        {"pictures keep their descriptions and encodings",
         "tagged(path, 3, APIC(encoding=1, mime='image/png', type=3, desc='Vorderseite', "
         "data=PICTURE), APIC(encoding=0, mime='image/jpeg', type=4, desc='Rückseite', "
         "data=PICTURE2))",
         SetTitle,
         R"PY(assert sorted((p.type, p.encoding, p.mime, p.desc, p.data) for p in tag.getall('APIC')) == [
    (3, 1, 'image/png', 'Vorderseite', PICTURE), (4, 0, 'image/jpeg', 'Rückseite', PICTURE2)])PY"},
        {"a picture's UTF-8 description of version 2.4 stays UTF-8",
         "tagged(path, 4, APIC(encoding=3, mime='image/png', type=3, desc='Ελληνικά', "
         "data=PICTURE))",
         SetTitle,
         "assert [(p.encoding, p.desc, p.data) for p in tag.getall('APIC')] == "
         "[(3, 'Ελληνικά', PICTURE)]"},
        {"a picture's UTF-8 description in a tag of version 2.3 becomes UTF-16",
         "tagged(path, 3, TIT2(encoding=0, text='Alt'))\n"
         "rewrite_encoding(path, APIC(encoding=3, mime='image/png', type=3, desc='Ελληνικά', "
         "data=PICTURE))",
         SetTitle,
         "assert [(p.encoding, p.desc, p.data) for p in tag.getall('APIC')] == "
         "[(1, 'Ελληνικά', PICTURE)]"},
        {"two artists of version 2.4 stay two",
         "tagged(path, 4, TIT2(encoding=3, text='Alt'), TPE1(encoding=3, text=['A1', 'A2']))",
         SetTitle, "assert texts(tag, 'TPE1') == [['A1', 'A2']]"},
        {"two artists changed to one",
         "tagged(path, 4, TIT2(encoding=3, text='Alt'), TPE1(encoding=3, text=['A1', 'A2']))",
         [](TAdvancedTag& tag) { tag.setArtist("Neu"); },
         "assert texts(tag, 'TPE1') == [['Neu']]\nassert texts(tag, 'TIT2') == [['Alt']]"},
        {"comments in two languages beside another program's",
         "tagged(path, 3, COMM(encoding=0, lang='eng', desc='', text='Englisch'), "
         "COMM(encoding=1, lang='deu', desc='', text='Deutsch'), "
         "COMM(encoding=0, lang='eng', desc='iTunNORM', text=' 0000021E'))",
         SetTitle,
         "assert sorted((f.lang, f.desc, f.encoding, f.text[0]) for f in tag.getall('COMM')) == "
         "[('deu', '', 1, 'Deutsch'), ('eng', '', 0, 'Englisch'), "
         "('eng', 'iTunNORM', 0, ' 0000021E')]"},
        {"a changed comment replaces the user's comments, not another program's",
         "tagged(path, 3, COMM(encoding=0, lang='eng', desc='', text='Englisch'), "
         "COMM(encoding=1, lang='deu', desc='', text='Deutsch'), "
         "COMM(encoding=0, lang='eng', desc='iTunNORM', text=' 0000021E'))",
         [](TAdvancedTag& tag) { tag.setComment("Neu"); },
         "assert sorted((f.desc, f.text[0]) for f in tag.getall('COMM')) == "
         "[('', 'Neu'), ('iTunNORM', ' 0000021E')]"},
        {"both URL frames",
         "tagged(path, 3, WXXX(encoding=0, desc='', url='http://a.example/'), "
         "WOAR(url='http://b.example/'))",
         SetTitle,
         "assert [f.url for f in tag.getall('WXXX')] == ['http://a.example/']\n"
         "assert [f.url for f in tag.getall('WOAR')] == ['http://b.example/']"},
        {"a changed URL",
         "tagged(path, 3, WXXX(encoding=0, desc='', url='http://a.example/'), "
         "WOAR(url='http://b.example/'))",
         [](TAdvancedTag& tag) { tag.setUrl("http://neu.example/"); },
         "assert tag.getall('WXXX') == []\n"
         "assert [f.url for f in tag.getall('WOAR')] == ['http://neu.example/']"},
        {"genre reference as stored", "tagged(path, 3, TCON(encoding=0, text='(17)'))", SetTitle,
         "assert texts(tag, 'TCON') == [['(17)']]"},
        {"no rating stored, none added", "tagged(path, 3, TIT2(encoding=0, text='Alt'))", SetTitle,
         "assert tag.getall('PRIV') == [] and tag.getall('POPM') == []"},
        {"another player's rating and play count, no private frame added",
         "tagged(path, 3, POPM(email='foo@example.org', rating=196, count=42))", SetTitle,
         "assert [(f.email, f.rating, f.count) for f in tag.getall('POPM')] == "
         "[('foo@example.org', 196, 42)]\nassert tag.getall('PRIV') == []"},
        {"groups set beside another player's rating",
         "tagged(path, 3, POPM(email='foo@example.org', rating=196, count=42))",
         [](TAdvancedTag& tag) { tag.setv_groups("Party"); },
         "assert [(f.email, f.rating, f.count) for f in tag.getall('POPM')] == "
         "[('foo@example.org', 196, 42)]\n"
         "assert [(f.owner, f.data) for f in tag.getall('PRIV')] == "
         "[('', b'QUELMOR\\xa14\\xa1Party')]"},
        {"a changed rating replaces the rating frames",
         "tagged(path, 3, POPM(email='foo@example.org', rating=196, count=42))",
         [](TAdvancedTag& tag) { tag.setv_rating(5); },
         "assert [(f.email, f.rating) for f in tag.getall('POPM')] == "
         "[('Windows Media Player 9 Series', 255)]\n"
         "assert [f.data for f in tag.getall('PRIV')] == [b'QUELMOR\\xa15\\xa1']"},
        {"this program's rating, groups and position",
         "tagged(path, 3, PRIV(owner='', data=b'QUELMOR\\xa13\\xa1Party'), "
         "POPM(email='Windows Media Player 9 Series', rating=128), POSS(format=2, "
         "position=1234))",
         SetTitle,
         "assert [f.data for f in tag.getall('PRIV')] == [b'QUELMOR\\xa13\\xa1Party']\n"
         "assert [(f.email, f.rating) for f in tag.getall('POPM')] == "
         "[('Windows Media Player 9 Series', 128)]\n"
         "assert [(f.format, f.position) for f in tag.getall('POSS')] == [(2, 1234)]"},
        {"frames version 2.3 lacks stay in their tag of version 2.4",
         "tagged(path, 4, TALB(encoding=3, text='Grüße'), TDRC(encoding=3, text='2004-05-06'), "
         "TXXX(encoding=3, desc='Ünïcode', text=['a', 'b']), TSOP(encoding=2, text='Sortiert'), "
         "PRIV(owner='WM/Provider', data=b'A\\x00M\\x00'), UFID(owner='http://mb', data=b'id1'), "
         "GEOB(encoding=0, mime='bin', filename='f', desc='d', data=b'\\x01\\x02'), "
         "USLT(encoding=3, lang='deu', desc='Ä', text='Öl'))",
         SetTitle,
         R"PY(assert texts(tag, 'TALB') == [['Grüße']]
assert [str(f) for f in tag.getall('TDRC')] == ['2004-05-06']
assert [(f.desc, f.text) for f in tag.getall('TXXX')] == [('Ünïcode', ['a', 'b'])]
assert texts(tag, 'TSOP') == [['Sortiert']]
assert [(f.owner, f.data) for f in tag.getall('PRIV')] == [('WM/Provider', b'A\x00M\x00')]
assert [(f.owner, f.data) for f in tag.getall('UFID')] == [('http://mb', b'id1')]
assert [(f.mime, f.filename, f.desc, f.data) for f in tag.getall('GEOB')] == [('bin', 'f', 'd', b'\x01\x02')]
assert [(f.lang, f.desc, f.text) for f in tag.getall('USLT')] == [('deu', 'Ä', 'Öl')])PY"},
    };
    // Every text field: two values survive a change elsewhere; a change of the field gives one.
    for (const RTextField& field : kTextFields) {
        // The stored tag holds the frame with two UTF-16 values beside a Latin-1 comment. The
        // first case changes only the comment and expects both values and encoding 1 kept. The
        // second sets the field and expects just "13", with the comment untouched.
        const std::string frame = field.frame;
        const std::string stored = "tagged(path, 3, " + frame +
                                   "(encoding=1, text=['11', '12']), "
                                   "COMM(encoding=0, lang='eng', desc='', text='Alt'))";
        cases.push_back({frame + " with two values, comment changed", stored,
                         [](TAdvancedTag& tag) { tag.setComment("Neu"); },
                         "assert [(f.encoding, f.text) for f in tag.getall('" + frame +
                             "')] == [(1, ['11', '12'])]\n"
                             "assert texts(tag, 'COMM') == [['Neu']]"});
        // The member pointer is copied into the lambda by value, so the std::function keeps the
        // pointer itself rather than a reference to the loop variable.
        const auto set = field.set;
        cases.push_back({frame + " changed", stored, [set](TAdvancedTag& tag) { (tag.*set)("13"); },
                         "assert texts(tag, '" + frame +
                             "') == [['13']]\nassert texts(tag, 'COMM') == [['Alt']]"});
    }
    return cases;
}

// Puts four spaces before every line so that a case's after code becomes the body of a def in the
// check script, then adds a final newline. Example: "a\nb" becomes "    a\n    b\n".
std::string Indented(const std::string& lines) {
    std::string result = "    ";
    for (const char c : lines) {
        result += c;
        if (c == '\n') {
            result += "    ";
        }
    }
    return result + "\n";
}

// Must produce the same path the Python scripts build for this index with os.path.join(DIR,
// 'caseN.mp3').
fs::path CasePath(const fs::path& dir, std::size_t index) {
    return dir / ("case" + std::to_string(index) + ".mp3");
}

// All cases go into one make script and one check script, so Python starts twice instead of twice
// per case. Between the two runs, our code loads, changes and saves every file.
TEST(ID3Preserve, ASaveChangesExactlyWhatTheUserChanged) {
    if (!HaveProgram("sox") || !HaveProgram("lame") || !HaveMutagen()) {
        GTEST_SKIP() << "sox, lame or python3-mutagen is not installed";
    }
    const TTempDir dir;
    const fs::path source = dir / "tone.mp3";
    // A two-second tone with fades, encoded to MP3 below as the source every case copies.
    ASSERT_EQ(RunCommand("sox -n -r 44100 -c 2 -b 16 " + ShellQuote((dir / "tone.wav").string()) +
                         " synth 2 sine 440 fade 0.2 2 0.5 2>&1"),
              0);
    ASSERT_EQ(RunCommand("lame --quiet -b 128 " + ShellQuote((dir / "tone.wav").string()) + " " +
                         ShellQuote(source.string()) + " 2>&1"),
              0);

    const std::vector<RCase> cases = Cases();
    // SOURCE and DIR come from argv, which RunPythonScript fills in below.
    std::string make = std::string(kHelpers) + "SOURCE, DIR = sys.argv[1:3]\n";
    // failures maps case indexes, as strings, to Python tracebacks. A case absent from it passed.
    std::string check = std::string(kHelpers) + "DIR = sys.argv[1]\nfailures = {}\n";
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const std::string path = "os.path.join(DIR, 'case" + std::to_string(index) + ".mp3')";
        make += "path = " + path + "\n" + cases[index].stored + "\n";
        check += "def check" + std::to_string(index) + "(tag):\n" + Indented(cases[index].after);
        // Each check runs in its own try, so one failing case records its traceback without
        // stopping the rest. Tags made as version 2.4 must stay 2.4. All others must come out as
        // 2.3, using only encodings 0 and 1; frames without an encoding attribute pass through the
        // default 0.
        check += "try:\n    tag = ID3(" + path + ", translate=False, load_v1=False)\n" +
                 // A tag of version 2.4 stays one; the others become version 2.3, which
                 // knows only Latin-1 and UTF-16.
                 (cases[index].stored.starts_with("tagged(path, 4")
                      ? "    assert tag.version == (2, 4, 0), tag.version\n"
                      : "    assert tag.version == (2, 3, 0), tag.version\n"
                        "    assert all(getattr(f, 'encoding', 0) in (0, 1) for f in "
                        "tag.values())\n") +
                 "    check" + std::to_string(index) + "(tag)\n" +
                 "except Exception:\n    failures['" + std::to_string(index) +
                 "'] = traceback.format_exc()\n";
    }
    // This JSON must be all the check script prints, because its output is parsed directly below.
    check += "print(json.dumps(failures))\n";

    std::string output;
    // Makes every case file before any is loaded, so a Python error here stops the test before our
    // code runs.
    ASSERT_EQ(RunPythonScript(make, {source.string(), dir.path().string()}, &output), 0) << output;
    for (std::size_t index = 0; index < cases.size(); ++index) {
        SCOPED_TRACE(cases[index].name);
        const std::string file = CasePath(dir.path(), index).string();
        // A fresh object per case, so nothing loaded from one file can reach another file's save.
        TAdvancedTag tag;
        ASSERT_TRUE(tag.loadfromfile(file, true)) << tag.Error();
        cases[index].change(tag);
        ASSERT_TRUE(tag.savetofile(file, {}, true)) << tag.Error();
    }
    ASSERT_EQ(RunPythonScript(check, {dir.path().string()}, &output), 0) << output;
    // A check script that printed anything besides the JSON would make this parse throw.
    const nlohmann::json failures = nlohmann::json::parse(output);
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const std::string key = std::to_string(index);
        // A failing case reports its name together with the Python traceback recorded for it.
        EXPECT_FALSE(failures.contains(key))
            << cases[index].name << "\n"
            << (failures.contains(key) ? failures[key].get<std::string>() : "");
    }
}

// Drives TAdvancedID3 directly on a handler. The exact file bytes are compared with what the
// id3test helpers build, with no mutagen involved.
class ID3PreserveBytes : public ::testing::Test {
protected:
    // cleanup(false) runs before each Load, so a second Load in one test starts from reset values
    // instead of adding to the last load.
    bool Load() {
        handler.cleanup(false);
        return id3.Load(path, true);
    }
    // Default options: the tag is rewritten in place at the same path.
    bool Save() { return id3.Save(path, {}); }

    TTempDir dir;
    // Members are initialised in declaration order, so dir exists before path is built from it,
    // and handler exists before id3 is constructed with a reference to it.
    const std::string path = (dir / "song.mp3").string();
    TAdvancedDatahandler handler;
    TAdvancedID3 id3{handler};
};

// Several frames for one field (the last read gives its value) stay as they are, in their order,
// until the user changes that field; frames of different fields keep their relative order where
// they share a field.
TEST_F(ID3PreserveBytes, SeveralFramesForOneField) {
    // The popularimeter holds an address, its terminating zero and the byte 64, with no play
    // counter. The private frame has an empty owner and a payload with rating 3 and group "G".
    const Bytes popularimeter = Ascii("a@example.org") + Bytes{0, 64};
    const Bytes privateFrame = Bytes{0} + Ascii("QUELMOR") + Bytes{0xA1, '3', 0xA1} + Ascii("G");
    // The second, grouped frame carries its group id in front of the text.
    const Bytes titles = FrameV3("TIT2", AnsiText("Erster")) +
                         FrameV3("TIT2", Bytes{7, 1} + Utf16LE("Zweiter", true), {0x00, 0x20});
    WriteFileBytes(path, Tag(3, 0,
                             titles + FrameV3("POPM", popularimeter) +
                                 FrameV3("PRIV", privateFrame) + FrameV3("TPE1", AnsiText("Alt"))) +
                             Audio());
    ASSERT_TRUE(Load());
    // The last TIT2 read decides Title, so the grouped "Zweiter" wins over "Erster".
    EXPECT_EQ(handler.fTags.Title, "Zweiter");
    EXPECT_EQ(handler.fTags.v_rating, 3); // the private frame comes last

    // Only Artist changes. Both title frames keep their bytes and order, the rewritten TPE1 lands
    // directly behind them, and the popularimeter and private frame follow unchanged.
    handler.fTags.Artist = "Neu";
    ASSERT_TRUE(Save()) << handler.error();
    const Bytes unchanged = titles + FrameV3("TPE1", AnsiText("Neu")) +
                            FrameV3("POPM", popularimeter) + FrameV3("PRIV", privateFrame);
    EXPECT_EQ(ReadFileBytes(path), Tag(3, 0, unchanged, 41) + Audio());
    ASSERT_TRUE(Load());
    // The reload still takes rating 3 from the private frame that stayed last.
    EXPECT_EQ(handler.fTags.v_rating, 3);

    // Groups changed: the private frame is built anew behind the other player's rating, which
    // stays; the rating read stays the one shown.
    handler.fTags.v_groups = "H";
    // Changing Title too merges the two title frames into one Latin-1 frame. The private frame is
    // rebuilt with group "H" and the unchanged rating 3, behind the popularimeter, whose bytes
    // stay.
    handler.fTags.Title = "Eins";
    ASSERT_TRUE(Save()) << handler.error();
    const Bytes changed =
        FrameV3("TIT2", AnsiText("Eins")) + FrameV3("TPE1", AnsiText("Neu")) +
        FrameV3("POPM", popularimeter) +
        FrameV3("PRIV", Bytes{0} + Ascii("QUELMOR") + Bytes{0xA1, '3', 0xA1} + Ascii("H"));
    EXPECT_EQ(ReadFileBytes(path), Tag(3, 0, changed, 41) + Audio());
}

// Without a load to go by (values reset, or loaded from another format) every field is written
// from its value and nothing of an earlier load comes back.
TEST_F(ID3PreserveBytes, FramesOfAnEarlierLoadNeverComeBack) {
    // A version 2.3 file with a title and an artist frame. Only a title frame may remain after the
    // save.
    WriteFileBytes(path,
                   Tag(3, 0, FrameV3("TIT2", AnsiText("Alt")) + FrameV3("TPE1", AnsiText("Alt"))) +
                       Audio());
    ASSERT_TRUE(Load());
    // Discards everything the load read. Setting ftagtyp alone then looks like an ID3v2 source
    // with no frames, and the expected file shows the old TPE1 gone.
    handler.cleanup(false);
    handler.ftagtyp = tt_id3v2; // as if a reader had set it again without reading frames
    handler.fTags.Title = "Neu";
    ASSERT_TRUE(Save()) << handler.error();
    EXPECT_EQ(ReadFileBytes(path), Tag(3, 0, FrameV3("TIT2", AnsiText("Neu")), 41) + Audio());
}

// Frames of version 2.4 too short for what their flags announce are taken whole; written back
// into version 2.3 they must read the same: one whose flags announce group id and data length,
// and a compressed and encrypted one that in version 2.3 holds nothing but the bytes of its flags.
TEST_F(ID3PreserveBytes, BrokenFramesOfVersion24ReadTheSameWhenWrittenBack) {
    // TIT2's flags 0x41 announce a group id and a data length, which its three bytes cannot hold.
    // TXXX sets every flag bit on five bytes. TPE1 is an ordinary frame.
    WriteFileBytes(path, Tag(4, 0,
                             FrameV4("TIT2", Ascii("\xE1\xE1\xE1"), {0x00, 0x41}) +
                                 FrameV4("TXXX", Bytes{1, 2, 3, 4, 5}, {0xFF, 0xFF}) +
                                 FrameV4("TPE1", AnsiText("Alt"))) +
                             Audio());
    ASSERT_TRUE(Load());
    EXPECT_EQ(handler.fTags.Title, "ááá");
    // Snapshot of the one raw frame the reader kept. After the save and reload, its raw value and
    // flags must be identical, so the version 2.3 write must store them in a form the reader maps
    // back the same way.
    const RAdvancedRawTags kept = handler.fMoreTags;
    ASSERT_EQ(kept.size(), 1u);
    handler.fTags.Artist = "Neu";
    ASSERT_TRUE(Save()) << handler.error();
    ASSERT_TRUE(Load());
    EXPECT_EQ(handler.fTags.Title, "ááá");
    EXPECT_EQ(handler.fTags.Artist, "Neu");
    ASSERT_EQ(handler.fMoreTags.size(), 1u);
    EXPECT_EQ(handler.fMoreTags[0].framewertraw, kept[0].framewertraw);
    EXPECT_EQ(handler.fMoreTags[0].frameflags, kept[0].frameflags);
}

// A version-2.2 frame version 2.3 has no counterpart for: the save refuses, the file stays.
TEST_F(ID3PreserveBytes, UnconvertibleVersion22FrameRefusesTheSave) {
    // CRM has no version 2.3 counterpart; ConvertID3v22Frame below gives nullopt for it.
    const Bytes original =
        Tag(2, 0,
            FrameV2("TT2", AnsiText("Alt")) + FrameV2("CRM", Ascii("owner\0", 6) + Bytes{1, 2}),
            20) +
        Audio();
    WriteFileBytes(path, original);
    ASSERT_TRUE(Load());
    handler.fTags.Title = "Neu";
    // The save fails with this message, leaves the file byte-identical, and leaves song.mp3 as the
    // only entry in the directory.
    EXPECT_FALSE(Save());
    EXPECT_EQ(handler.error(),
              "Tag nicht geschrieben: ID3v2.2-Frame CRM kann nicht als ID3v2.3 geschrieben werden");
    EXPECT_EQ(ReadFileBytes(path), original);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    // Removing the tag needs no conversion.
    EXPECT_TRUE(id3.Save(path, {.keintag = true})) << handler.error();
    EXPECT_EQ(ReadFileBytes(path), Audio());
}

// Each case gives a version 2.2 frame and the expected version 2.3 id and contents, or nullopt
// where no conversion exists.
TEST(ID3v22Conversion, FramesTakeTheLayoutOfVersion23) {
    struct Case {
        const char* id;
        Bytes data;
        std::optional<std::pair<std::string, Bytes>> expected;
    };
    const Bytes description = Ascii("Desc\0", 5) + Bytes{1, 2};
    // PIC's three-character format becomes a MIME type ("JPG" to image/jpeg, "png" to image/png,
    // "JP\0" to image/jp). "-->" is kept with a terminator added. A PIC lacking its picture-type
    // byte is refused. LNK converts its embedded frame id, and an id with no counterpart, such as
    // CRM, refuses the frame.
    const std::vector<Case> cases = {
        {"PIC", Bytes{0} + Ascii("JPG") + Bytes{3} + description,
         std::pair{"APIC", Bytes{0} + Ascii("image/jpeg\0", 11) + Bytes{3} + description}},
        {"PIC", Bytes{1} + Ascii("png") + Bytes{0} + description,
         std::pair{"APIC", Bytes{1} + Ascii("image/png\0", 10) + Bytes{0} + description}},
        {"PIC", Bytes{0} + Ascii("-->") + Bytes{0} + Ascii("http://x\0", 9),
         std::pair{"APIC", Bytes{0} + Ascii("-->\0", 4) + Bytes{0} + Ascii("http://x\0", 9)}},
        {"PIC", Bytes{0} + Ascii("JP\0", 3) + Bytes{3},
         std::pair{"APIC", Bytes{0} + Ascii("image/jp\0", 9) + Bytes{3}}},
        {"PIC", Bytes{0, 'J', 'P', 'G'}, std::nullopt}, // no picture type
        {"LNK", Ascii("TT2http://x\0", 12), std::pair{"LINK", Ascii("TIT2http://x\0", 13)}},
        {"LNK", Ascii("CRMhttp://x\0", 12), std::nullopt},
        {"ULT", Ascii("\0engd\0Text", 10), std::pair{"USLT", Ascii("\0engd\0Text", 10)}},
        {"TCP", AnsiText("1"), std::pair{"TCMP", AnsiText("1")}},
        {"CRM", Bytes{1, 2, 3}, std::nullopt},
        {"XYZ", Bytes{1, 2, 3}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.data));
        const auto converted = ConvertID3v22Frame(c.id, c.data);
        // The presence of a result is checked first, so c.expected is dereferenced only when both
        // sides hold a value.
        ASSERT_EQ(converted.has_value(), c.expected.has_value()) << c.id;
        if (converted) {
            EXPECT_EQ(converted->id, c.expected->first);
            EXPECT_EQ(converted->contents, c.expected->second);
        }
    }
}

// Version-2.4 text encodings become UTF-16 with byte-order mark, value by value; what is no text
// (MIME type, URL, picture, language) and unknown layouts stay byte for byte.
TEST(ID3v23FrameContents, EncodingsOfVersion24BecomeUtf16) {
    // Each converted value gets its own byte-order mark, and values are separated by two zero
    // bytes. Example, first case: encoding 3 with "Ä", zero, "b" becomes encoding 1, mark plus Ä,
    // 00 00, mark plus b.
    const Bytes a = Utf16LE("Ä", true);
    const Bytes b = Utf16LE("b", true);
    const Bytes none{0, 0};
    const Bytes grouped{0x00, 0x20};
    const Bytes compressed{0x00, 0x80};
    // A picture frame of 100 bytes, the least the reader takes as a cover, that UTF-16 would make
    // shorter.
    const Bytes smallPicture = Bytes{3} + Ascii("image/png\0", 10) + Bytes{3} +
                               Utf8("日本語日本語日本語日本語") + Bytes{0} + Bytes(51, 7);
    struct Case {
        const char* id;
        Bytes flags;
        Bytes contents;
        Bytes expected;
    };
    // Along with text, descriptions in COMM, WXXX and APIC are converted, while the group byte,
    // language, MIME type, URL and picture bytes stay. In the last case the description is 36
    // UTF-8 bytes plus a terminator. As UTF-16 with a mark and a two-byte terminator it would take
    // 28, shrinking the frame from 100 to 91 bytes, below the cover minimum, so the frame is left
    // as it was.
    const std::vector<Case> cases = {
        {"TPE1", none, Bytes{3} + Utf8("Ä\0b", 4), Bytes{1} + a + Bytes{0, 0} + b},
        {"TPE1", none, Bytes{3} + Utf8("Ä\0", 3), Bytes{1} + a + Bytes{0, 0}},
        {"TPE1", none, Bytes{2, 0, 'b'}, Bytes{1} + b},
        {"TXXX", grouped, Bytes{9, 3} + Utf8("Ä\0b", 4), Bytes{9, 1} + a + Bytes{0, 0} + b},
        {"COMM", none, Bytes{3} + Ascii("deu") + Utf8("\0Ä", 3),
         Bytes{1} + Ascii("deu") + Bytes{0, 0} + a},
        {"WXXX", none, Bytes{3} + Utf8("Ä\0http://ä", 12),
         Bytes{1} + a + Bytes{0, 0} + Utf8("http://ä", 9)},
        {"APIC", none, Bytes{3} + Ascii("image/png\0", 10) + Bytes{3} + Utf8("Ä\0\xFF\xFE", 5),
         Bytes{1} + Ascii("image/png\0", 10) + Bytes{3} + a + Bytes{0, 0, 0xFF, 0xFE}},
        {"TPE1", none, Bytes{1} + a, Bytes{1} + a},                 // already version 2.3
        {"TPE1", compressed, Bytes{3, 'x'}, Bytes{3, 'x'}},         // cannot be reached
        {"SYLT", none, Bytes{3, 'x'}, Bytes{3, 'x'}},               // unknown layout
        {"WOAR", none, Ascii("\3http"), Ascii("\3http")},           // no encoding byte
        {"COMM", none, Bytes{3, 'd'}, Bytes{3, 'd'}},               // too short
        {"WXXX", none, Bytes{3} + Utf8("Ä"), Bytes{3} + Utf8("Ä")}, // description not ended
        {"APIC", none, smallPicture, smallPicture},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id + testing::PrintToString(c.contents));
        // The expected bytes must match exactly, including every mark and separator.
        EXPECT_EQ(ID3v23FrameContents(c.id, c.flags, c.contents), c.expected);
    }
}

} // namespace
