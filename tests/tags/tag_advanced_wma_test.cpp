// Windows Media attributes: our ASF header reader and writer against real files made by ffmpeg and
// tagged by mutagen (an independent implementation), read back by mutagen and decoded by ffmpeg;
// broken headers; value texts; and saves that fail part-way.
#include "asf_header_unit.h"
#include "fault_injection.h"
#include "tag_advanced_unit.h"
#include "tag_advanced_wma_unit.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

const char* const kMakeFixtures = R"PY(
import os, shutil, sys
from mutagen.asf import (ASF, ASFUnicodeAttribute, ASFDWordAttribute, ASFQWordAttribute,
                         ASFWordAttribute, ASFBoolAttribute, ASFByteArrayAttribute,
                         ASFGUIDAttribute)
wma, wmv, outdir = sys.argv[1:4]

def tag(source, name, items):
    path = os.path.join(outdir, name)
    shutil.copyfile(source, path)
    f = ASF(path)
    for key, values in items:
        f[key] = values
    f.save()

every_type = [
    ('Title', ['Grüße aus Köln']), ('Author', ['Die Ärzte']), ('Copyright', ['(c) Label']),
    ('Description', ['ein Kommentar']), ('Rating', ['QUELMOR\u00a13\u00a1Party/Rock']),
    ('WM/AlbumTitle', ['Album']), ('WM/Genre', ['Rock']), ('WM/Year', ['1999-05']),
    ('WM/Composer', ['Komponist']), ('WM/AuthorURL', ['http://example.org/']),
    ('WM/BeatsPerMinute', ['128']), ('WM/EncodedBy', ['Kodierer']),
    ('WM/OriginalArtist', ['Original']),
    ('WM/TrackNumber', [ASFDWordAttribute(7)]), ('WM/SharedUserRating', [ASFDWordAttribute(50)]),
    ('WM/IsCompilation', [ASFBoolAttribute(True)]), ('WM/Custom64', [ASFQWordAttribute(123456789012)]),
    ('WM/Custom16', [ASFWordAttribute(513)]), ('WM/Blob', [ASFByteArrayAttribute(b'\x01\x02\x03')]),
    ('WM/MediaClassPrimaryID', [ASFGUIDAttribute(bytes(range(16)))]),
    ('WM/LanguageNote', [ASFUnicodeAttribute('Deutsch', language=1)]),
    ('WM/StreamNote', [ASFUnicodeAttribute('je Strom', stream=1)]),
]
tag(wma, 'every.wma', every_type)
tag(wmv, 'every.wmv', every_type)
tag(wma, 'foreign.wma', [
    ('WM/TrackNumber', ['5']), ('WM/SharedUserRating', [ASFDWordAttribute(60)]),
    ('WM/Publisher', ['Verlag']), ('WM/BPM', ['120']), ('Rating', ['PG']),
    ('WM/AlbumTitle', ['Album'])])
# Every mapped field with several values, as taggers store them, and an untagged file's title.
tag(wma, 'multi.wma', [
    ('Title', ['T1', 'T2']), ('Author', ['Alice', 'Bob']), ('WM/Genre', ['Rock', 'Jazz']),
    ('Copyright', ['c1']), ('WM/Publisher', ['p1']), ('WM/Composer', ['C1', 'C2']),
    ('Description', ['d1', 'd2']), ('WM/AuthorURL', ['u1', 'u2']),
    ('WM/BeatsPerMinute', ['120']), ('WM/BPM', ['121']), ('WM/EncodedBy', ['e1', 'e2']),
    ('WM/OriginalArtist', ['o1', 'o2']), ('WM/AlbumTitle', ['A1', 'A2']),
    ('WM/Year', ['1999', '2000']),
    ('WM/TrackNumber', [ASFDWordAttribute(3), ASFDWordAttribute(4)]),
    ('WM/SharedUserRating', [ASFDWordAttribute(50)]), ('Rating', ['QUELMOR\u00a13\u00a1Party']),
    ('WM/Mood', ['calm', 'happy'])])
tag(wma, 'titled.wma', [('Title', ['T'])])
)PY";

// Every attribute as [type, value, language, stream], values of bytes and GUIDs in hex.
const char* const kDump = R"PY(
import json, sys
from mutagen.asf import ASF
f = ASF(sys.argv[1])
out = {}
for key, values in f.tags.items():
    for value in values:
        v = value.value
        if isinstance(v, bytes):
            v = v.hex()
        out.setdefault(key, []).append([value.TYPE, v, value.language, value.stream])
print(json.dumps({'tags': out, 'length': round(f.info.length, 1)}))
)PY";

class WmaMutagen : public ::testing::Test {
protected:
    // Runs once before all tests. When ffmpeg or mutagen is absent it only records why, and SetUp
    // then skips every test in the suite. Otherwise it encodes a 3-second sine as plain.wma and a
    // 1-second test pattern as plain.wmv, writes both Python scripts into the temporary directory,
    // and lets make.py derive the tagged fixtures from the two plain files. Each later test reads
    // these fixtures or copies of them.
    static void SetUpTestSuite() {
        if (!HaveProgram("ffmpeg")) {
            skipReason = new std::string("ffmpeg is missing");
            return;
        }
        if (!HaveMutagen()) {
            skipReason = new std::string("python3-mutagen is missing");
            return;
        }
        dir = new TTempDir();
        // ASSERT_EQ returns from this lambda only, so a failing command is reported together with
        // its full command line.
        const auto run = [](const std::string& command) {
            ASSERT_EQ(RunCommand(command), 0) << command;
        };
        // Redirecting stdin from /dev/null keeps ffmpeg from waiting on the terminal, and -y lets
        // it overwrite an existing output file.
        run("ffmpeg -loglevel error -y -f lavfi -i sine=f=440:d=3 -c:a wmav2 " +
            ShellQuote(Path("plain.wma")) + " </dev/null");
        run("ffmpeg -loglevel error -y -f lavfi -i testsrc=d=1:s=64x48 -c:v wmv2 " +
            ShellQuote(Path("plain.wmv")) + " </dev/null");
        WriteFileText(Path("make.py"), kMakeFixtures);
        WriteFileText(Path("dump.py"), kDump);
        run(std::string(kMutagenPython) + " " + ShellQuote(Path("make.py")) + " " +
            ShellQuote(Path("plain.wma")) + " " + ShellQuote(Path("plain.wmv")) + " " +
            ShellQuote(dir->path().string()));
    }
    // Frees the directory and the skip text allocated in SetUpTestSuite and resets both pointers
    // to null, so a later suite setup starts from the same state.
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
        delete skipReason;
        skipReason = nullptr;
    }
    void SetUp() override {
        if (skipReason != nullptr)
            GTEST_SKIP() << *skipReason;
    }

    // Joins a bare file name onto the suite's temporary directory. It needs SetUpTestSuite to have
    // created dir, which SetUp guarantees by skipping otherwise.
    static std::string Path(const std::string& name) { return (dir->path() / name).string(); }

    // A fresh copy of a fixture for one test to change.
    static std::string Copy(const std::string& fixture, const std::string& name) {
        const std::string path = Path(name);
        // overwrite_existing lets tests reuse one work name, such as "changed.wma", for every case
        // in a loop.
        fs::copy_file(Path(fixture), path, fs::copy_options::overwrite_existing);
        return path;
    }

    // Reads a file back through the independent reader. The JSON has "tags", mapping each
    // attribute name to a list of [type, value, language, stream] entries, and "length" in seconds
    // rounded to one decimal. A failing script is recorded as a test failure, and the parse of its
    // output then throws.
    static nlohmann::json Dump(const std::string& file) {
        std::string output;
        EXPECT_EQ(RunCommand(std::string(kMutagenPython) + " " + ShellQuote(Path("dump.py")) + " " +
                                 ShellQuote(file),
                             &output),
                  0);
        return nlohmann::json::parse(output);
    }

    // stderr is redirected into the captured output. Decoding therefore counts only if ffmpeg
    // exits with 0 and prints no error at all, not merely on a zero exit code.
    static bool FfmpegDecodes(const std::string& file) {
        std::string output;
        return RunCommand("ffmpeg -v error -i " + ShellQuote(file) + " -f null - 2>&1 </dev/null",
                          &output) == 0 &&
               output.empty();
    }

    // Collects the attributes the tag did not map to a named field, keyed by frame name, and
    // checks that each one is marked as a WMA frame. If two entries share a name, the later one
    // overwrites the earlier in the map.
    static std::map<std::string, std::string> MoreTags(const TAdvancedTag& tag) {
        std::map<std::string, std::string> items;
        for (const RAdvancedRawTag& item : tag.moretags()) {
            EXPECT_EQ(item.frametype, tt_wma);
            items[item.framename] = item.framewertString;
        }
        return items;
    }

    static inline TTempDir* dir = nullptr;
    static inline std::string* skipReason = nullptr;
};

// Reads a little-endian unsigned integer of width bytes by walking from the highest byte down and
// shifting. For example, bytes 0x34 0x12 at width 2 give 0x1234. The caller must keep offset plus
// width within the vector.
std::uint64_t LE(const Bytes& bytes, std::size_t offset, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t index = width; index-- > 0;)
        value = (value << 8) | bytes[offset + index];
    return value;
}

// The header object begins with its 16-byte GUID, followed by its 8-byte size, which is the offset
// where the header ends.
std::uint64_t HeaderSize(const Bytes& file) {
    return LE(file, 16, 8);
}

// The file size the File Properties object states.
std::uint64_t StatedFileSize(const Bytes& file) {
    const Bytes guid = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                        0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    // Finds the object by its GUID bytes anywhere in the file. The file size field sits 40 bytes
    // after the object's start: after the 16-byte GUID, the 8-byte object size and the 16-byte
    // file ID.
    const auto found = std::search(file.begin(), file.end(), guid.begin(), guid.end());
    EXPECT_NE(found, file.end());
    return LE(file, static_cast<std::size_t>(found - file.begin()) + 40, 8);
}

// Everything behind the header, that is, the data and any index objects. Tests compare this before
// and after a save to show that only the header changed.
Bytes AfterHeader(const Bytes& file) {
    return Bytes(file.begin() + static_cast<std::ptrdiff_t>(HeaderSize(file)), file.end());
}

// Both the audio and the video fixture carry the same attributes, stored wherever mutagen puts
// them. The tests expect every mapped field to be read and every unmapped kind to show its display
// text.
TEST_F(WmaMutagen, ReadsEveryTypeWhereverTheFileKeepsIt) {
    for (const char* fixture : {"every.wma", "every.wmv"}) {
        SCOPED_TRACE(fixture);
        TAdvancedTag tag;
        ASSERT_TRUE(tag.loadfromfile(Path(fixture), false)) << tag.Error();
        EXPECT_EQ(tag.TagTyp(), tt_wma);
        EXPECT_TRUE(tag.TagPresent());
        EXPECT_EQ(tag.Title(), "Grüße aus Köln");
        EXPECT_EQ(tag.Artist(), "Die Ärzte");
        EXPECT_EQ(tag.Copyright(), "(c) Label");
        EXPECT_EQ(tag.Comment(), "ein Kommentar");
        EXPECT_EQ(tag.Album(), "Album");
        EXPECT_EQ(tag.Genre(), "Rock");
        EXPECT_EQ(tag.Year(), "1999-05");
        EXPECT_EQ(tag.Composer(), "Komponist");
        EXPECT_EQ(tag.Url(), "http://example.org/");
        EXPECT_EQ(tag.Bpm(), "128");
        EXPECT_EQ(tag.Encoder(), "Kodierer");
        EXPECT_EQ(tag.OrgArtist(), "Original");
        EXPECT_EQ(tag.Track(), "7");
        EXPECT_EQ(tag.v_rating(), 3);
        EXPECT_EQ(tag.v_groups(), "Party/Rock");
        const std::map<std::string, std::string> more = MoreTags(tag);
        // Bool values show as "Ja"/"Nein", and byte-array and GUID values have no text. The
        // language and stream attributes keep their plain text. Names come back in upper case.
        const std::map<std::string, std::string> expected = {{"WM/ISCOMPILATION", "Ja"},
                                                             {"WM/CUSTOM64", "123456789012"},
                                                             {"WM/CUSTOM16", "513"},
                                                             {"WM/BLOB", ""},
                                                             {"WM/MEDIACLASSPRIMARYID", ""},
                                                             {"WM/LANGUAGENOTE", "Deutsch"},
                                                             {"WM/STREAMNOTE", "je Strom"},
                                                             {"IS_PROTECTED", "Nein"},
                                                             {"SEEKABLE", "Ja"},
                                                             {"BROADCAST", "Nein"}};
        for (const auto& [name, text] : expected) {
            ASSERT_TRUE(more.contains(name)) << name;
            EXPECT_EQ(more.at(name), text) << name;
        }
        // The encoder settings, bitrate and file size come from ffmpeg's output, so only their
        // presence or suffix is stable enough to check.
        EXPECT_TRUE(more.contains("WM/ENCODINGSETTINGS"));
        EXPECT_TRUE(more.at("BITRATE").ends_with(" kBit"));
        EXPECT_TRUE(more.at("FILESIZE").ends_with(" MB"));
        // A title read into the Title field must not appear again among the unmapped attributes.
        EXPECT_FALSE(more.contains("TITLE"));
    }
    TAdvancedTag audio;
    ASSERT_TRUE(audio.loadfromfile(Path("every.wma"), false));
    // Only the audio fixture is checked for length: its 3-second sine gives 0:03.
    EXPECT_EQ(MoreTags(audio).at("DURATION"), "0:03");
}

TEST_F(WmaMutagen, AttributesOfAnotherKindStayUnmappedAndSurviveSaves) {
    const std::string file = Copy("foreign.wma", "foreign-work.wma");
    TAdvancedTag tag;
    ASSERT_TRUE(tag.loadfromfile(file, true)) << tag.Error();
    // The track number stored as text is not taken into the Track field, and the rating of 60
    // without a matching Rating text leaves the rating at 0.
    EXPECT_EQ(tag.Track(), "");
    EXPECT_EQ(tag.v_rating(), 0);
    EXPECT_EQ(tag.Copyright(), "Verlag"); // WM/Publisher
    EXPECT_EQ(tag.Bpm(), "120");          // WM/BPM
    std::map<std::string, std::string> more = MoreTags(tag);
    EXPECT_EQ(more["WM/TRACKNUMBER"], "5");
    EXPECT_EQ(more["WM/SHAREDUSERRATING"], "60");
    EXPECT_EQ(more["RATING"], "PG");

    // An emptied album is deleted; what the fields never showed stays (also with rating 0); our
    // rating text goes beside the foreign one.
    tag.setAlbum("");
    // The groups text forces a rating text of our own to be written, with rating 0, beside the
    // foreign "PG".
    tag.setv_groups("Party");
    ASSERT_TRUE(tag.savetofile(file, PcbTagUserProcess{}, true)) << tag.Error();
    nlohmann::json tags = Dump(file)["tags"];
    EXPECT_FALSE(tags.contains("WM/AlbumTitle")) << tags.dump();
    EXPECT_EQ(tags["WM/TrackNumber"][0][1], "5");
    // The user gave no rating, so the foreign shared rating must stay a single untouched value.
    EXPECT_EQ(tags["WM/SharedUserRating"].size(), 1u) << tags.dump();
    EXPECT_EQ(tags["WM/SharedUserRating"][0][1], 60);
    ASSERT_EQ(tags["Rating"].size(), 2u) << tags.dump();
    EXPECT_EQ(tags["Rating"][0][1], "PG");
    EXPECT_EQ(tags["Rating"][1][1], "QUELMOR\u00A10\u00A1Party");

    ASSERT_TRUE(tag.loadfromfile(file, true));
    EXPECT_EQ(tag.v_rating(), 0);
    EXPECT_EQ(tag.v_groups(), "Party");
    // A whole track number replaces the text one as a number; "3/12" leaves it alone.
    tag.setTrack("3/12");
    ASSERT_TRUE(tag.savetofile(file, PcbTagUserProcess{}, true)) << tag.Error();
    EXPECT_EQ(Dump(file)["tags"]["WM/TrackNumber"][0][1], "5");
    tag.setTrack("9");
    ASSERT_TRUE(tag.savetofile(file, PcbTagUserProcess{}, true)) << tag.Error();
    tags = Dump(file)["tags"];
    EXPECT_EQ(tags["WM/TrackNumber"][0][0], 3); // DWORD
    EXPECT_EQ(tags["WM/TrackNumber"][0][1], 9);

    // kill deletes every attribute read into a field (WM/Publisher, our rating text) and leaves
    // the others.
    ASSERT_TRUE(tag.kill(file, PcbTagUserProcess{})) << tag.Error();
    tags = Dump(file)["tags"];
    EXPECT_FALSE(tags.contains("WM/TrackNumber")) << tags.dump();
    EXPECT_FALSE(tags.contains("WM/Publisher")) << tags.dump();
    EXPECT_FALSE(tags.contains("WM/BPM")) << tags.dump();
    EXPECT_FALSE(tags.contains("Copyright")) << tags.dump();
    // Only our own rating text is removed. The foreign "PG" is kept with no language and no
    // stream.
    EXPECT_EQ(tags["Rating"], nlohmann::json::parse(R"([[0, "PG", null, null]])"));
    EXPECT_EQ(tags["WM/SharedUserRating"][0][1], 60);
    EXPECT_TRUE(FfmpegDecodes(file));

    // A rating the user gives replaces the foreign value.
    ASSERT_TRUE(tag.loadfromfile(file, true));
    // Rating 2 is stored as shared rating 25, replacing the foreign 60, and appears in the rating
    // text as well. The reload shows that the stored value maps back to 2.
    tag.setv_rating(2);
    ASSERT_TRUE(tag.savetofile(file, PcbTagUserProcess{}, true)) << tag.Error();
    tags = Dump(file)["tags"];
    EXPECT_EQ(tags["WM/SharedUserRating"], nlohmann::json::parse("[[3, 25, null, null]]"));
    EXPECT_EQ(tags["Rating"][1][1], "QUELMOR\u00A12\u00A1");
    ASSERT_TRUE(tag.loadfromfile(file, true));
    EXPECT_EQ(tag.v_rating(), 2);
}

// For each fixture the test makes several edits in one save, then requires exactly those changes
// in mutagen's view, the same bytes after the header, a correct stated file size, and a file
// ffmpeg still decodes.
TEST_F(WmaMutagen, WritesWhatMutagenReadsAndKeepsTheRestByteForByte) {
    for (const char* fixture : {"every.wma", "every.wmv"}) {
        SCOPED_TRACE(fixture);
        const std::string file = Copy(fixture, std::string("write-") + fixture);
        const Bytes before = ReadFileBytes(file);
        nlohmann::json expected = Dump(file)["tags"];

        TAdvancedTag tag;
        ASSERT_TRUE(tag.loadfromfile(file, true)) << tag.Error();
        // 70,000 UTF-16 characters plus terminator are 140,002 bytes. The content description
        // objects store lengths in 16 bits, at most 65,535, so the title has to be written
        // elsewhere.
        tag.setTitle(std::string(70'000, 'T')); // too long for the description objects
        tag.setAlbum("");
        tag.setTrack("12");
        tag.setv_rating(5);
        tag.setv_groups("");
        tag.setOrgArtist("Neu");
        ASSERT_TRUE(tag.savetofile(file, PcbTagUserProcess{}, true)) << tag.Error();

        const Bytes after = ReadFileBytes(file);
        // Only the header may change. A mismatch here means the save touched the media data.
        EXPECT_EQ(AfterHeader(after), AfterHeader(before));
        // A save that grows or shrinks the header has to update the stated file size to match the
        // new length.
        EXPECT_EQ(StatedFileSize(after), after.size());
        EXPECT_TRUE(FfmpegDecodes(file));

        expected.erase("WM/AlbumTitle");
        // Moved to the Metadata Library, which has room for it.
        expected["Title"] = {{0, std::string(70'000, 'T'), 0, 0}};
        expected["WM/TrackNumber"] = {{3, 12, nullptr, nullptr}};
        // Rating 5 is stored as shared rating 99, and the emptied groups leave the rating text
        // with only the number.
        expected["WM/SharedUserRating"] = {{3, 99, nullptr, nullptr}};
        expected["Rating"] = {{0, "QUELMOR\u00A15\u00A1", nullptr, nullptr}};
        expected["WM/OriginalArtist"] = {{0, "Neu", nullptr, nullptr}};
        EXPECT_EQ(Dump(file)["tags"], expected);

        TAdvancedTag reread;
        ASSERT_TRUE(reread.loadfromfile(file, false)) << reread.Error();
        EXPECT_EQ(reread.Title().size(), 70'000u);
        EXPECT_EQ(reread.Track(), "12");
        EXPECT_EQ(reread.v_rating(), 5);
        EXPECT_EQ(reread.Album(), "");
    }
}

// For each plain file, the test fills every supported field through setsupportedtags and checks
// the attribute names that mutagen and ffprobe expect. The attributes that ffmpeg wrote stay
// unchanged, and so does the play length.
TEST_F(WmaMutagen, AddsToAnUntaggedFileUnderTheUsualNames) {
    for (const char* fixture : {"plain.wma", "plain.wmv"}) {
        SCOPED_TRACE(fixture);
        const std::string file = Copy(fixture, std::string("add-") + fixture);
        const nlohmann::json before = Dump(file);
        TAdvancedTag tag;
        ASSERT_TRUE(tag.loadfromfile(file, true)) << tag.Error();
        RAdvancedTags values = tag.supportedtags();
        values.Title = "Titel";
        values.Artist = "Künstler";
        values.Album = "Album";
        values.Year = "2001";
        values.genre = "Jazz";
        values.comment = "Kommentar";
        values.orgartist = "Urheber";
        values.composer = "Komponist";
        values.url = "http://example.org/";
        values.copyright = "Rechte";
        values.encoder = "Kodierer";
        values.bpm = "90";
        values.Track = "4";
        // Rating 1 is stored as shared rating 1; the expectation below shows this directly.
        values.v_rating = 1;
        values.v_groups = "Abend";
        tag.setsupportedtags(values);
        ASSERT_TRUE(tag.savetofile(file, PcbTagUserProcess{}, true)) << tag.Error();
        const nlohmann::json after = Dump(file);
        const nlohmann::json& tags = after["tags"];
        const std::map<std::string, nlohmann::json> expected = {
            {"Title", "Titel"},
            {"Author", "Künstler"},
            {"WM/AlbumTitle", "Album"},
            {"WM/Year", "2001"},
            {"WM/Genre", "Jazz"},
            {"Description", "Kommentar"},
            {"WM/OriginalArtist", "Urheber"},
            {"WM/Composer", "Komponist"},
            {"WM/AuthorURL", "http://example.org/"},
            {"Copyright", "Rechte"},
            {"WM/EncodedBy", "Kodierer"},
            {"WM/BeatsPerMinute", "90"},
            {"WM/TrackNumber", 4},
            {"WM/SharedUserRating", 1},
            {"Rating", "QUELMOR\u00A11\u00A1Abend"}};
        for (const auto& [name, value] : expected) {
            ASSERT_TRUE(tags.contains(name)) << name << " in " << tags.dump();
            EXPECT_EQ(tags[name][0][1], value) << name;
        }
        // Attributes already present in the untagged file must come back identical after the tags
        // are added.
        for (const auto& [name, value] : before["tags"].items())
            EXPECT_EQ(tags[name], value) << name; // AspectRatioX of the video stream, ...
        EXPECT_EQ(after["length"], before["length"]);
        EXPECT_TRUE(FfmpegDecodes(file));
        std::string probe;
        // ffprobe must also see the new title and album under its common tag names, not just
        // mutagen.
        ASSERT_EQ(RunCommand("ffprobe -v error -show_entries format_tags=title,artist,album -of "
                             "default=nw=1 " +
                                 ShellQuote(file),
                             &probe),
                  0);
        EXPECT_NE(probe.find("TAG:title=Titel"), std::string::npos) << probe;
        EXPECT_NE(probe.find("TAG:album=Album"), std::string::npos) << probe;
    }
}

// Each case loads a fresh copy, changes one field through supportedtags and saves. The case then
// lists exactly the attributes that may differ afterwards, and every other attribute must compare
// equal to its state before the save.
TEST_F(WmaMutagen, SaveChangesExactlyTheChangedField) {
    using TChange = std::function<void(RAdvancedTags&)>;
    // One change, described by what, applied by change to a copy of fixture. written lists the
    // only attributes the save may alter.
    struct Case {
        const char* what;
        const char* fixture;
        TChange change;
        // The attributes the save rewrites, as [type, value] each; [] for deleted ones.
        std::map<std::string, nlohmann::json> written;
    };
    // Builds the expected [[type, value]] list for one Unicode text attribute; type 0 is mutagen's
    // code for Unicode text.
    const auto text = [](const char* value) { return nlohmann::json::array({{0, value}}); };
    // Builds the same list for one DWORD attribute, type 3.
    const auto number = [](int value) { return nlohmann::json::array({{3, value}}); };
    const nlohmann::json none = nlohmann::json::array();
    const std::vector<Case> cases = {
        {"no change", "multi.wma", [](RAdvancedTags&) {}, {}},
        {"title", "multi.wma", [](RAdvancedTags& t) { t.Title = "New"; }, {{"Title", text("New")}}},
        {"artist",
         "multi.wma",
         [](RAdvancedTags& t) { t.Artist = "Carol"; },
         {{"Author", text("Carol")}}},
        {"artist emptied",
         "multi.wma",
         [](RAdvancedTags& t) { t.Artist = ""; },
         {{"Author", none}}},
        {"genre",
         "multi.wma",
         [](RAdvancedTags& t) { t.genre = "Pop"; },
         {{"WM/Genre", text("Pop")}}},
        {"composer",
         "multi.wma",
         [](RAdvancedTags& t) { t.composer = "C3"; },
         {{"WM/Composer", text("C3")}}},
        {"comment",
         "multi.wma",
         [](RAdvancedTags& t) { t.comment = "d3"; },
         {{"Description", text("d3")}}},
        {"url",
         "multi.wma",
         [](RAdvancedTags& t) { t.url = "u3"; },
         {{"WM/AuthorURL", text("u3")}}},
        {"encoder",
         "multi.wma",
         [](RAdvancedTags& t) { t.encoder = "e3"; },
         {{"WM/EncodedBy", text("e3")}}},
        {"original artist",
         "multi.wma",
         [](RAdvancedTags& t) { t.orgartist = "o3"; },
         {{"WM/OriginalArtist", text("o3")}}},
        {"album",
         "multi.wma",
         [](RAdvancedTags& t) { t.Album = "A3"; },
         {{"WM/AlbumTitle", text("A3")}}},
        {"year",
         "multi.wma",
         [](RAdvancedTags& t) { t.Year = "2001"; },
         {{"WM/Year", text("2001")}}},
        {"copyright, also read from WM/Publisher",
         "multi.wma",
         [](RAdvancedTags& t) { t.copyright = "c3"; },
         {{"Copyright", text("c3")}, {"WM/Publisher", none}}},
        {"bpm, also read from WM/BPM",
         "multi.wma",
         [](RAdvancedTags& t) { t.bpm = "90"; },
         {{"WM/BeatsPerMinute", text("90")}, {"WM/BPM", none}}},
        {"track",
         "multi.wma",
         [](RAdvancedTags& t) { t.Track = "9"; },
         {{"WM/TrackNumber", number(9)}}},
        {"rating",
         "multi.wma",
         [](RAdvancedTags& t) { t.v_rating = 5; },
         {{"WM/SharedUserRating", number(99)}, {"Rating", text("QUELMOR\u00A15\u00A1Party")}}},
        {"groups",
         "multi.wma",
         [](RAdvancedTags& t) { t.v_groups = "Rock"; },
         {{"Rating", text("QUELMOR\u00A13\u00A1Rock")}}},
        {"rating and groups removed",
         "multi.wma",
         [](RAdvancedTags& t) {
             // With rating 0 and no groups, both the shared rating and the rating text are deleted
             // rather than written as zero.
             t.v_rating = 0;
             t.v_groups = "";
         },
         {{"WM/SharedUserRating", none}, {"Rating", none}}},
        {"no rating stored, none added",
         "titled.wma",
         [](RAdvancedTags& t) { t.Title = "New"; },
         {{"Title", text("New")}}},
        {"rating set",
         "titled.wma",
         [](RAdvancedTags& t) { t.v_rating = 2; },
         {{"WM/SharedUserRating", number(25)}, {"Rating", text("QUELMOR\u00A12\u00A1")}}},
        {"groups without rating",
         "titled.wma",
         [](RAdvancedTags& t) { t.v_groups = "Party"; },
         {{"Rating", text("QUELMOR\u00A10\u00A1Party")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case overwrites the same work file, which keeps the cases independent of each
        // other's saves.
        const std::string file = Copy(c.fixture, "changed.wma");
        const nlohmann::json before = Dump(file)["tags"];
        TAdvancedTag tag;
        ASSERT_TRUE(tag.loadfromfile(file, true)) << tag.Error();
        RAdvancedTags values = tag.supportedtags();
        c.change(values);
        tag.setsupportedtags(values);
        ASSERT_TRUE(tag.savetofile(file, PcbTagUserProcess{}, true)) << tag.Error();

        const nlohmann::json after = Dump(file)["tags"];
        std::set<std::string> names;
        // Names in both dumps are merged, so an attribute added or deleted by the save is checked
        // as well.
        for (const nlohmann::json* dump : {&before, &after}) {
            for (const auto& [name, attributes] : dump->items())
                names.insert(name);
        }
        for (const std::string& name : names) {
            // Attributes the case does not list must match their earlier state exactly, with
            // missing on both sides counting as equal.
            if (!c.written.contains(name)) {
                EXPECT_EQ(after.value(name, nlohmann::json()), before.value(name, nlohmann::json()))
                    << name;
                continue;
            }
            nlohmann::json typesAndValues = nlohmann::json::array();
            // Language and stream are dropped before comparing, since the cases only state type
            // and value.
            for (const nlohmann::json& attribute : after.value(name, nlohmann::json::array()))
                typesAndValues.push_back({attribute[0], attribute[1]});
            EXPECT_EQ(typesAndValues, c.written.at(name)) << name;
        }
        EXPECT_TRUE(FfmpegDecodes(file));
        TAdvancedTag reread;
        ASSERT_TRUE(reread.loadfromfile(file, true)) << reread.Error();
        // Reading back has to give exactly the values that were set, so each field round-trips.
        EXPECT_EQ(reread.supportedtags(), values);
    }
}

namespace {

// Sets a longer title, empties the album and saves.
bool SaveLongerTitle(const std::string& file, std::string& error) {
    // The lambda runs only if loading succeeded, because && short-circuits. The error text is
    // taken in both cases so the fault harness can report it.
    TAdvancedTag tag;
    const bool saved = tag.loadfromfile(file, true) && [&] {
        tag.setTitle("Ein neuer, längerer Titel");
        tag.setAlbum("");
        return tag.savetofile(file, PcbTagUserProcess{}, true);
    }();
    error = tag.Error();
    return saved;
}

} // namespace

// The first save runs without a limit to learn the size of the saved file. Each limited save then
// has to end with the untouched original and a clean failure.
TEST_F(WmaMutagen, SaveFailingPartWayLeavesTheOriginal) {
    const std::string probe = Copy("every.wma", "fault-probe.wma");
    ASSERT_EQ(ReplaceUnderFileSizeLimit(RLIM_INFINITY, probe, SaveLongerTitle),
              TFaultOutcome::Written);
    const rlim_t savedSize = fs::file_size(probe);
    // No room at all; inside the header; inside the audio; one byte short.
    for (const rlim_t limit : {rlim_t{0}, rlim_t{100}, savedSize / 2, savedSize - 1}) {
        // A fresh directory per limit keeps leftovers of one attempt from affecting the next.
        TTempDir faultDir;
        const fs::path file = faultDir / "song.wma";
        fs::copy_file(Path("every.wma"), file);
        EXPECT_EQ(ReplaceUnderFileSizeLimit(limit, file, SaveLongerTitle),
                  TFaultOutcome::FailedCleanly)
            << "limit " << limit;
    }
}

// A small ASF file of our own: header with File Properties, Content Description, Extended
// Content Description and a Header Extension holding a Metadata Library object, then a stand-in
// Data object.
struct TAsfBuilder {
    // Appends value in little-endian order, lowest byte first: 0x1234 at width 2 appends 0x34 then
    // 0x12. Bits above width bytes are dropped.
    static void LE(Bytes& bytes, std::uint64_t value, std::size_t width) {
        for (std::size_t index = 0; index < width; ++index)
            bytes.push_back(static_cast<std::uint8_t>(value >> (8 * index)));
    }
    // An ASF object is its 16-byte GUID, an 8-byte size that counts these 24 bytes plus the data,
    // and then the data.
    static Bytes Object(const Bytes& guid, const Bytes& data) {
        Bytes bytes = guid;
        LE(bytes, 24 + data.size(), 8);
        bytes.insert(bytes.end(), data.begin(), data.end());
        return bytes;
    }
    // Encodes ASCII as UTF-16LE by pairing each byte with a zero, then adds the two-byte
    // terminator. "Titel" gives 5 × 2 + 2 = 12 bytes. Characters outside ASCII are not converted.
    static Bytes Utf16(const std::string& ascii) {
        Bytes bytes;
        for (const char c : ascii) {
            bytes.push_back(static_cast<std::uint8_t>(c));
            bytes.push_back(0);
        }
        bytes.push_back(0);
        bytes.push_back(0);
        return bytes;
    }
    // Lays out a GUID in its byte order: the first four bytes as given, the two 16-bit fields low
    // byte first, then the remaining eight bytes.
    static Bytes Guid(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                      std::uint16_t e, std::uint16_t f, const Bytes& rest) {
        Bytes guid = {a,
                      b,
                      c,
                      d,
                      static_cast<std::uint8_t>(e),
                      static_cast<std::uint8_t>(e >> 8),
                      static_cast<std::uint8_t>(f),
                      static_cast<std::uint8_t>(f >> 8)};
        guid.insert(guid.end(), rest.begin(), rest.end());
        return guid;
    }

    // Data of 80 bytes makes a 104-byte object. The offsets in data are 24 less than the offsets
    // in the object.
    Bytes fileProperties() const {
        Bytes data(80, 0);
        data[40] = 0x80; // play duration
        data[64] = 2;    // seekable
        return Object(Guid(0xA1, 0xDC, 0xAB, 0x8C, 0xA947, 0x11CF,
                           {0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65}),
                      data);
    }
    // The title length comes first. The eight zero bytes are the four remaining 16-bit lengths, so
    // the object holds nothing after the title.
    Bytes contentDescription() const {
        const Bytes title = Utf16("Titel");
        Bytes data;
        LE(data, title.size(), 2);
        LE(data, 0, 8);
        data.insert(data.end(), title.begin(), title.end());
        return Object(Guid(0x33, 0x26, 0xB2, 0x75, 0x668E, 0x11CF,
                           {0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C}),
                      data);
    }
    // One record: name length and name, value type 0 (Unicode text), value length and value.
    Bytes extendedContentDescription() const {
        const Bytes name = Utf16("WM/AlbumTitle");
        const Bytes value = Utf16("Album");
        Bytes data;
        LE(data, 1, 2);
        LE(data, name.size(), 2);
        data.insert(data.end(), name.begin(), name.end());
        LE(data, 0, 2);
        LE(data, value.size(), 2);
        data.insert(data.end(), value.begin(), value.end());
        return Object(Guid(0x40, 0xA4, 0xD0, 0xD2, 0xE307, 0x11D2,
                           {0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50}),
                      data);
    }
    // One record: language, stream, name length, type, then a 4-byte data length, followed by the
    // name and the 4-byte value 7.
    Bytes metadataLibrary() const {
        const Bytes name = Utf16("WM/TrackNumber");
        Bytes data;
        LE(data, 1, 2);
        LE(data, 0, 2); // language
        LE(data, 0, 2); // stream
        LE(data, name.size(), 2);
        LE(data, 3, 2); // DWORD
        LE(data, 4, 4);
        data.insert(data.end(), name.begin(), name.end());
        LE(data, 7, 4);
        return Object(Guid(0x94, 0x1C, 0x23, 0x44, 0x9498, 0x49D1,
                           {0xA1, 0x41, 0x1D, 0x13, 0x4E, 0x45, 0x70, 0x54}),
                      data);
    }
    // The data starts with a 16-byte GUID and a 16-bit field of 6. Next comes the 4-byte size of
    // the child objects, and the children follow. The size field therefore sits at data offset 18.
    Bytes headerExtension(const Bytes& children) const {
        Bytes data = Guid(0x11, 0xD2, 0xD3, 0xAB, 0xA9BA, 0x11CF,
                          {0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65});
        LE(data, 6, 2);
        LE(data, children.size(), 4);
        data.insert(data.end(), children.begin(), children.end());
        return Object(Guid(0xB5, 0x03, 0xBF, 0x5F, 0xA92E, 0x11CF,
                           {0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65}),
                      data);
    }
    // An object of a kind the reader does not know, with 16 bytes of 0xEE and five data bytes. A
    // save has to carry it over unchanged.
    Bytes unknown() const { return Object(Bytes(16, 0xEE), {1, 2, 3, 4, 5}); }

    // The header object is 30 bytes before its children: GUID, 8-byte size, 4-byte object count
    // and two single bytes, 1 and 2. The object count is the number of objects passed in. A data
    // object of 600 bytes of 0x5A follows, so the file ends 624 bytes after the header.
    Bytes File(std::vector<Bytes> objects) const {
        Bytes children;
        for (const Bytes& object : objects)
            children.insert(children.end(), object.begin(), object.end());
        Bytes file = Guid(0x30, 0x26, 0xB2, 0x75, 0x668E, 0x11CF,
                          {0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C});
        LE(file, 30 + children.size(), 8);
        LE(file, objects.size(), 4);
        file.push_back(1);
        file.push_back(2);
        file.insert(file.end(), children.begin(), children.end());
        const Bytes data = Object(Guid(0x36, 0x26, 0xB2, 0x75, 0x668E, 0x11CF,
                                       {0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C}),
                                  Bytes(600, 0x5A));
        file.insert(file.end(), data.begin(), data.end());
        return file;
    }
    // Five header objects, with the unknown object placed between known ones, so a save has to
    // keep it in place.
    Bytes Valid() const {
        return File({fileProperties(), unknown(), contentDescription(),
                     extendedContentDescription(), headerExtension(metadataLibrary())});
    }
};

// The test checks three things on a file built by hand. The Metadata Library value is read into
// Track, and emptying Track removes it. The unknown object and everything after the header survive
// a save, and the object count stays at 5.
TEST(WmaHeader, OwnFileRoundTripKeepsUnknownObjects) {
    TTempDir temp;
    const std::string file = (temp / "own.wma").string();
    const TAsfBuilder builder;
    WriteFileBytes(file, builder.Valid());
    TAdvancedTag tag;
    ASSERT_TRUE(tag.loadfromfile(file, true)) << tag.Error();
    EXPECT_EQ(tag.Title(), "Titel");
    EXPECT_EQ(tag.Album(), "Album");
    EXPECT_EQ(tag.Track(), "7"); // from the Metadata Library
    tag.setTrack("");
    tag.setTitle("Anders");
    ASSERT_TRUE(tag.savetofile(file, PcbTagUserProcess{}, true)) << tag.Error();
    const Bytes after = ReadFileBytes(file);
    const Bytes unknown = builder.unknown();
    // The unknown object's exact bytes must still appear somewhere in the saved file.
    EXPECT_NE(std::search(after.begin(), after.end(), unknown.begin(), unknown.end()), after.end());
    EXPECT_EQ(AfterHeader(after), AfterHeader(builder.Valid()));
    EXPECT_EQ(StatedFileSize(after), after.size());
    EXPECT_EQ(LE(after, 24, 4), 5u); // object count
    ASSERT_TRUE(tag.loadfromfile(file, true)) << tag.Error();
    EXPECT_EQ(tag.Title(), "Anders");
    EXPECT_EQ(tag.Track(), "");
}

// Each case damages one length or count. Loading must then fail with the reader's error suffix,
// saving must fail with the write prefix, and the file bytes must stay unchanged.
TEST(WmaHeader, BrokenHeadersAreRefusedAndNeverWritten) {
    const TAsfBuilder builder;
    const auto withObject = [&](const Bytes& object) {
        return builder.File({builder.fileProperties(), object});
    };
    const auto patched = [](Bytes bytes, std::size_t offset, std::uint8_t value) {
        bytes[offset] = value;
        return bytes;
    };
    Bytes truncatedRecord = builder.extendedContentDescription();
    // Data offset 2 is the low byte of the first name length, set to 255, more than the rest of
    // the object holds.
    truncatedRecord[24 + 2] = 0xFF; // name length beyond the object
    Bytes longLibraryValue = builder.metadataLibrary();
    // Data offset 10 is the 4-byte value length, set to 0xFFFFFFFF, about 4 GiB.
    std::memset(&longLibraryValue[24 + 10], 0xFF, 4);
    Bytes extensionOverrun = builder.headerExtension({});
    // Data offset 18 is the low byte of the child data size, set to 64 in an extension that has no
    // children.
    extensionOverrun[24 + 18] = 0x40; // data size beyond the object
    const Bytes fileProperties = builder.fileProperties();
    // The File Properties GUID with 40 data bytes gives 64 bytes, where the builder writes 104.
    const Bytes shortFileProperties = TAsfBuilder::Object(
        Bytes(fileProperties.begin(), fileProperties.begin() + 16), Bytes(40, 0));
    const Bytes valid = builder.Valid();
    const struct {
        const char* what;
        Bytes file;
    } cases[] = {
        {"not ASF", Bytes(200, 0x41)},
        {"shorter than the header fields", Bytes(valid.begin(), valid.begin() + 20)},
        {"header larger than the file", Bytes(valid.begin(), valid.begin() + 200)},
        {"object count too high", patched(valid, 24, 9)},
        {"object size below 24", patched(valid, 30 + 16, 3)},
        {"object size beyond the header", patched(valid, 30 + 16 + 3, 0x10)},
        {"record beyond its object", withObject(truncatedRecord)},
        {"library value length 4 GiB", withObject(builder.headerExtension(longLibraryValue))},
        {"extension data beyond its object", withObject(extensionOverrun)},
        {"file properties too short",
         builder.File({shortFileProperties, builder.contentDescription()})},
    };
    for (const auto& broken : cases) {
        SCOPED_TRACE(broken.what);
        TTempDir temp;
        const std::string file = (temp / "broken.wma").string();
        WriteFileBytes(file, broken.file);
        TAdvancedTag tag;
        EXPECT_FALSE(tag.loadfromfile(file, true));
        EXPECT_TRUE(tag.Error().ends_with(" (loadfromfile_wma Verarbeitung)")) << tag.Error();
        tag.setTitle("x");
        EXPECT_FALSE(tag.savetofile(file, PcbTagUserProcess{}, true));
        EXPECT_TRUE(tag.Error().starts_with("Tag nicht geschrieben: ")) << tag.Error();
        EXPECT_EQ(ReadFileBytes(file), broken.file);
    }
}

// Checks the display text for each value type with ',' as decimal separator, then the writing and
// parsing of the rating text.
TEST(WmaValues, DisplayTextsAndRatingText) {
    // Builds an attribute of the given width from value's low bytes, lowest first. Bytes past the
    // eighth are zero, which is how the 16-byte GUID case gets its length.
    const auto attribute = [](const char* name, TAsfAttributeType type, std::uint64_t value,
                              std::size_t width) {
        RAsfAttribute result;
        result.name = name;
        result.type = type;
        for (std::size_t index = 0; index < width; ++index)
            result.value.push_back(index < 8 ? static_cast<std::uint8_t>(value >> (8 * index)) : 0);
        return result;
    };
    using T = TAsfAttributeType;
    const struct {
        RAsfAttribute attribute;
        const char* text;
    } cases[] = {
        {attribute("Bitrate", T::Dword, 128'000, 4), "125 kBit"},
        {attribute("Bitrate", T::Dword, 32'000, 4), " 31 kBit"},
        {attribute("WM/TrackNumber", T::Dword, 4'000'000'000u, 4), "4000000000"},
        {attribute("FileSize", T::Qword, 3'407'872, 8), "3,25 MB"},
        {attribute("Duration", T::Qword, 1'850'000'000ull, 8), "3:05"},
        {attribute("Duration", T::Qword, 37'230'000'000ull, 8), "1:02:03"},
        {attribute("WM/Custom64", T::Qword, 1ull << 40, 8), "1099511627776"},
        {attribute("WM/Word", T::Word, 65535, 2), "65535"},
        {attribute("Is_Protected", T::Bool, 1, 4), "Ja"},
        {attribute("Seekable", T::Bool, 0, 4), "Nein"},
        {attribute("WM/Picture", T::Binary, 0x0102, 2), ""},
        {attribute("WM/MediaClassPrimaryID", T::Guid, 7, 16), ""},
        {attribute("Short", T::Dword, 7, 2), ""},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(WmaValueText(entry.attribute, ','), entry.text) << entry.attribute.name;

    // Even without a rating or groups, the text ends with the separator after the number.
    EXPECT_EQ(WmaRatingText(0, ""), "QUELMOR\u00A10\u00A1");
    // recognised tells whether the text has the prefix and separator. An unreadable number gives
    // no rating but keeps the groups, while the bare prefix or a foreign text is not recognised at
    // all.
    const struct {
        const char* text;
        bool recognised;
        std::optional<std::int32_t> rating;
        const char* groups;
    } ratings[] = {
        {"QUELMOR\u00A14\u00A1Party/Rock", true, 4, "Party/Rock"},
        {"QUELMOR\u00A15", true, 5, ""},
        {"QUELMOR\u00A1x\u00A1G", true, std::nullopt, "G"},
        {"QUELMOR\u00A1", false, std::nullopt, ""},
        {"PG-13 rated", false, std::nullopt, ""},
    };
    for (const auto& entry : ratings) {
        const std::optional<RWmaRating> parsed = ParseWmaRatingText(entry.text);
        ASSERT_EQ(parsed.has_value(), entry.recognised) << entry.text;
        if (parsed) {
            EXPECT_EQ(parsed->rating, entry.rating) << entry.text;
            EXPECT_EQ(parsed->groups, entry.groups) << entry.text;
        }
    }
}

TEST(WmaSupport, FacadeOffersReadWriteAndRating) {
    // Both extensions are accepted regardless of letter case. WMA offers reading, writing and
    // rating, but no cover.
    for (const char* name : {"a.wma", "A.WMV"}) {
        const RTagSupport support = TAdvancedTag::tagsupport(name);
        EXPECT_TRUE(support.supportread && support.supportwrite && support.supportrating) << name;
        EXPECT_FALSE(support.supportcover) << name;
    }
}

} // namespace
