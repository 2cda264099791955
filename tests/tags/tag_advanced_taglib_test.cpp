// Ogg Vorbis, Opus and M4A files made by real encoders from music and tagged by mutagen: what we
// read, what mutagen reads after our saves (the untouched items and the audio as they were), and
// saves that are refused or interrupted leaving the file as it was.
#include "fault_injection.h"
#include "tag_advanced_unit.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Python run once per suite with the fixture folder as its only argument. Each tagged file is a
// copy of an encoder output, emptied with clear() and then filled with the same values: the fields
// the tag object maps, some it does not, and cover.png as the only picture. For Ogg the picture is
// a base64 FLAC picture block of type 3, so the cover the tests expect can be checked through
// TFormat.
const char* const kTagFixtures = R"PY(
import base64, os, shutil, sys
from mutagen.flac import Picture
from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm
from mutagen.oggopus import OggOpus
from mutagen.oggvorbis import OggVorbis

outdir = sys.argv[1]
png = open(os.path.join(outdir, 'cover.png'), 'rb').read()

def copy(source, name):
    path = os.path.join(outdir, name)
    shutil.copyfile(os.path.join(outdir, source), path)
    return path

for kind, source, name in [(OggVorbis, 'source.ogg', 'tagged.ogg'),
                           (OggOpus, 'source.opus', 'tagged.opus')]:
    f = kind(copy(source, name))
    f.clear()
    for key, value in [('TITLE', 'Falscher Titel'), ('ARTIST', 'Ärzte'), ('ALBUM', 'Album'),
                       ('TRACKNUMBER', '3/12'), ('DATE', '1999'), ('GENRE', 'Rock'),
                       ('COMPOSER', 'Bach'), ('REPLAYGAIN_TRACK_GAIN', '-3.10 dB'),
                       ('MOOD', 'calm')]:
        f.tags.append((key, value))
    p = Picture()
    p.type, p.mime, p.desc, p.data = 3, 'image/png', 'front', png
    f.tags.append(('METADATA_BLOCK_PICTURE', base64.b64encode(p.write()).decode('ascii')))
    f.save()

m = MP4(copy('source.m4a', 'tagged.m4a'))
m.clear()
m['\xa9nam'] = ['Falscher Titel']
m['\xa9ART'] = ['Ärzte']
m['\xa9alb'] = ['Album']
m['trkn'] = [(3, 12)]
m['\xa9day'] = ['1999']
m['\xa9gen'] = ['Rock']
m['\xa9wrt'] = ['Bach']
m['aART'] = ['Albumkünstler']
m['\xa9grp'] = ['Gruppe']
m['----:com.apple.iTunes:MOOD'] = [MP4FreeForm(b'calm')]
m['covr'] = [MP4Cover(png, imageformat=MP4Cover.FORMAT_PNG)]
m.save()
)PY";

// Every item as mutagen reads it: {"tags": {name: [texts]}, "covers": [md5 of each picture]}.
const char* const kDumpTags = R"PY(
import base64, hashlib, json, sys
import mutagen
from mutagen.flac import Picture
from mutagen.mp4 import MP4

f = mutagen.File(sys.argv[1])
tags, covers = {}, []
if isinstance(f, MP4):
    for key, values in (f.tags or {}).items():
        if key == 'covr':
            covers = [hashlib.md5(bytes(c)).hexdigest() for c in values]
            continue
        for v in values:
            if isinstance(v, tuple):
                v = '%d/%d' % v
            elif isinstance(v, bytes):
                v = v.decode('utf-8')
            tags.setdefault(key, []).append(str(v))
else:
    for key, value in (f.tags or []):
        if key.upper() == 'METADATA_BLOCK_PICTURE':
            covers.append(hashlib.md5(Picture(base64.b64decode(value)).data).hexdigest())
        else:
            tags.setdefault(key.upper(), []).append(value)
print(json.dumps({'tags': tags, 'covers': covers}, sort_keys=True))
)PY";

// One row per container. untouched and changed are both in the shape of Dump()["tags"], and their
// keys do not overlap. The save test merges them, so any key in neither must be gone after a save.
struct TFormat {
    const char* file; // the tagged fixture
    // What TagTyp() must report after loading the fixture.
    RTagtyp tagtyp;
    // Compared with MoreTagNames(), so it holds frame names exactly as the reader reports them,
    // with the © and freeform spellings for MP4.
    std::set<std::string> moretags; // the items we do not map, as loaded
    json untouched;                 // what a save of the changes below keeps, as mutagen reads it
    json changed;                   // what it writes
};

// Built once, on the first call, as function-local statics. Vorbis and Opus share one comment
// format, so both rows use the same two maps.
const std::vector<TFormat>& Formats() {
    static const json xiphUntouched = {{"ALBUM", {"Album"}},
                                       {"DATE", {"1999"}},
                                       {"GENRE", {"Rock"}},
                                       {"MOOD", {"calm"}},
                                       {"REPLAYGAIN_TRACK_GAIN", {"-3.10 dB"}}};
    // Values come from Change(). The keys show where the writer puts each field: the composer goes
    // to both COMPOSER and ORGANIZATION, the original artist to PERFORMER, the BPM to BPM.
    static const json xiphChanged = {{"TITLE", {"Neuer Titel ü"}},
                                     {"ARTIST", {"Die Band"}},
                                     {"TRACKNUMBER", {"4/12"}},
                                     {"ORGANIZATION", {"Händel"}},
                                     {"PERFORMER", {"Urheberin"}},
                                     {"COMPOSER", {"Händel"}},
                                     {"BPM", {"128"}}};
    // trkn and tmpo appear as the text kDumpTags prints for them: a (track, total) pair becomes
    // "%d/%d" and an integer goes through str(). MP4 has no ORGANIZATION counterpart, and the
    // original artist goes to a freeform PERFORMER item.
    static const std::vector<TFormat> formats = {
        {"tagged.ogg", tt_vorbis, {"MOOD", "REPLAYGAIN_TRACK_GAIN"}, xiphUntouched, xiphChanged},
        {"tagged.opus", tt_vorbis, {"MOOD", "REPLAYGAIN_TRACK_GAIN"}, xiphUntouched, xiphChanged},
        {"tagged.m4a",
         tt_mp4,
         {"aART", "©grp", "----:com.apple.iTunes:MOOD"},
         {{"©alb", {"Album"}},
          {"©day", {"1999"}},
          {"©gen", {"Rock"}},
          {"aART", {"Albumkünstler"}},
          {"©grp", {"Gruppe"}},
          {"----:com.apple.iTunes:MOOD", {"calm"}}},
         {{"©nam", {"Neuer Titel ü"}},
          {"©ART", {"Die Band"}},
          {"trkn", {"4/12"}},
          {"©wrt", {"Händel"}},
          {"----:com.apple.iTunes:PERFORMER", {"Urheberin"}},
          {"tmpo", {"128"}}}},
    };
    return formats;
}

// SetUpTestSuite builds every source and fixture once, in one shared temporary folder. Tests that
// write copy a fixture into a TTempDir of their own first, so the shared files stay as mutagen
// left them for every test.
class TagLibFormats : public ::testing::Test {
protected:
    // Stops at the first missing tool or module and leaves dir null. SetUp then skips every test,
    // so Path() never dereferences a null dir.
    static void SetUpTestSuite() {
        for (const char* program : {"sox", "oggenc", "ffmpeg"}) {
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
        // gtest's ASSERT only works in a void function, hence the lambda. A failed command returns
        // only from the lambda, so the later commands still run, and the failure names its
        // command.
        const auto run = [](const std::string& command) {
            ASSERT_EQ(RunCommand(command), 0) << command;
        };
        const std::string wav = Path("source.wav");
        // One 4-second stereo 16-bit 44.1 kHz chord with a fade. The same WAV feeds oggenc and
        // both ffmpeg encodes.
        run("sox -n -r 44100 -c 2 -b 16 " + ShellQuote(wav) +
            " synth 4 pluck C3 pluck E3 pluck G3 fade q 0.2 4 1 >/dev/null 2>&1");
        run("oggenc -Q " + ShellQuote(wav) + " -o " + ShellQuote(Path("source.ogg")));
        const std::string ffmpeg = "ffmpeg -loglevel error -y -i " + ShellQuote(wav);
        // The stdin redirect keeps ffmpeg from reading the test runner's input.
        run(ffmpeg + " -c:a libopus -b:a 64k " + ShellQuote(Path("source.opus")) + " </dev/null");
        run(ffmpeg + " -c:a aac -b:a 96k " + ShellQuote(Path("source.m4a")) + " </dev/null");
        // Two separate pictures, so a cover md5 shows whether the fixture's cover.png or the
        // replacement new.jpg ended up in the file. The extension picks ffmpeg's image encoder.
        for (const char* picture : {"cover.png", "new.jpg"})
            run("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=1 -frames:v 1 " +
                ShellQuote(Path(picture)) + " </dev/null");
        // Noise: a picture that does not compress, larger than any padding of the fixtures.
        run("ffmpeg -loglevel error -y -f lavfi -i color=c=gray:s=160x120,noise=alls=100:allf=t+u "
            "-frames:v 1 -pix_fmt rgb24 " +
            ShellQuote(Path("large.png")) + " </dev/null");
        std::string output;
        // Runs last, because the script reads the encoded sources and cover.png from this folder.
        ASSERT_EQ(RunPythonScript(kTagFixtures, {dir->path().string()}, &output), 0) << output;
    }

    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }

    void SetUp() override {
        if (skipReason)
            GTEST_SKIP() << *skipReason;
    }

    // Valid only once SetUpTestSuite has created dir.
    static std::string Path(const std::string& name) { return (dir->path() / name).string(); }

    // A fresh copy of the fixture in a folder of its own.
    static std::string Copy(const TTempDir& into, const std::string& fixture) {
        // std::filesystem::copy_file with default options throws if the target exists, so each
        // fixture can be copied only once into a given folder.
        const fs::path copy = into / fixture;
        fs::copy_file(Path(fixture), copy);
        return copy.string();
    }

    // The script prints one JSON object, which is parsed as it stands. nlohmann's json compares
    // objects without regard to key order.
    static json Dump(const std::string& file) {
        std::string output;
        EXPECT_EQ(RunPythonScript(kDumpTags, {file}, &output), 0) << output;
        return json::parse(output);
    }

    static std::string Md5(const std::string& file) {
        std::string output;
        // md5sum prints the hex digest followed by " -". The first 32 characters are the digest,
        // comparable with the md5 hex digests in Dump()["covers"].
        EXPECT_EQ(RunCommand("md5sum < " + ShellQuote(file), &output), 0);
        return output.substr(0, 32);
    }

    // FFmpeg's checksum of the audio packets alone.
    static std::string AudioMd5(const std::string& file) {
        // With -c copy and the md5 muxer, the demuxed audio packets are hashed without decoding.
        // Tag or layout changes leave the result alone; any changed packet alters it. The result
        // is only ever compared with another call's output.
        std::string output;
        EXPECT_EQ(RunCommand("ffmpeg -v error -i " + ShellQuote(file) +
                                 " -map 0:a -c copy -f md5 - </dev/null",
                             &output),
                  0);
        return output;
    }

    // Shared by every test of the suite; set only in SetUpTestSuite.
    static TTempDir* dir;
    static std::string* skipReason;
};

TTempDir* TagLibFormats::dir = nullptr;
std::string* TagLibFormats::skipReason = nullptr;

std::set<std::string> MoreTagNames(const TAdvancedTag& tag) {
    // A set, so the comparison ignores item order and collapses repeated names.
    std::set<std::string> names;
    for (const RAdvancedRawTag& item : tag.moretags())
        names.insert(item.framename);
    return names;
}

// The changes every save test makes: several fields and the cover replaced by another.
void Change(TAdvancedTag& tag, const std::string& picture) {
    tag.setTitle("Neuer Titel ü");
    tag.setArtist("Die Band");
    tag.setTrack("4/12");
    tag.setComposer("Händel");
    tag.setOrgArtist("Urheberin");
    tag.setBpm("128");
    tag.ClearCovers();
    // The ASSERT returns only from Change(). The calling test goes on, with the fatal failure
    // already recorded.
    ASSERT_TRUE(tag.SetCoverFromFile(picture, kCoverTypeDefault)) << tag.Error();
}

} // namespace

TEST_F(TagLibFormats, ReadsWhatMutagenWrote) {
    for (const TFormat& format : Formats()) {
        SCOPED_TRACE(format.file);
        // Called with the bare file name, so only the name decides support here.
        const RTagSupport support = TAdvancedTag::tagsupport(format.file);
        EXPECT_TRUE(support.supportread && support.supportwrite && support.supportcover);
        EXPECT_FALSE(support.supportrating);
        TAdvancedTag tag;
        // Loads the shared fixture in place; nothing is written to it.
        ASSERT_TRUE(tag.loadfromfile(Path(format.file), true)) << tag.Error();
        EXPECT_EQ(tag.TagTyp(), format.tagtyp);
        EXPECT_TRUE(tag.TagPresent());
        // Only mapped fields are set; every other member stays default. Items such as MOOD must
        // not show up here, only in moretags.
        const RAdvancedTags expected = {.Track = "3/12",
                                        .Title = "Falscher Titel",
                                        .Artist = "Ärzte",
                                        .Album = "Album",
                                        .Year = "1999",
                                        .genre = "Rock",
                                        .composer = "Bach"};
        EXPECT_EQ(tag.supportedtags(), expected);
        EXPECT_EQ(MoreTagNames(tag), format.moretags);
        ASSERT_EQ(tag.Covers().size(), 1u);
        // The picture data must come back byte for byte as the PNG mutagen embedded.
        EXPECT_EQ(tag.Covers()[0].CoverStream, ReadFileBytes(Path("cover.png")));
        EXPECT_EQ(tag.Covers()[0].CoverMime, "image/png");
    }
}

TEST_F(TagLibFormats, MutagenReadsWhatWeWriteAndTheRestStays) {
    for (const TFormat& format : Formats()) {
        SCOPED_TRACE(format.file);
        TTempDir into;
        const std::string file = Copy(into, format.file);
        // An unusual mode set before the save. It is checked afterwards to show the saved file
        // keeps its permissions.
        fs::permissions(file, fs::perms(0640));
        // Checksum of the packets before any change, compared after each of the two saves.
        const std::string audio = AudioMd5(file);
        TAdvancedTag tag;
        ASSERT_TRUE(tag.loadfromfile(file, true)) << tag.Error();
        Change(tag, Path("new.jpg"));
        std::vector<std::string> progress;
        // Records only the info text of every progress call. Its last value shows the final step
        // is "movefile".
        ASSERT_TRUE(tag.savetofile(
            file,
            [&](std::int64_t, std::int64_t, const std::string& inf) { progress.push_back(inf); },
            true))
            << tag.Error();
        EXPECT_EQ(progress.back(), "movefile");

        // update() adds the changed keys to the untouched ones, so expected holds exactly the
        // items the saved file may contain.
        json expected = format.untouched;
        expected.update(format.changed);
        const json dump = Dump(file);
        EXPECT_EQ(dump["tags"], expected);
        // ClearCovers() dropped cover.png, so only new.jpg may remain, checked by the md5 of its
        // bytes.
        EXPECT_EQ(dump["covers"], json::array({Md5(Path("new.jpg"))}));
        EXPECT_EQ(AudioMd5(file), audio);
        EXPECT_EQ(fs::status(file).permissions(), fs::perms(0640));
        // No temporary file may be left beside the saved one.
        EXPECT_TRUE(TemporaryFileNames(into.path()).empty());

        // Read back by us as written; a save that changes nothing leaves every item as it is.
        TAdvancedTag again;
        ASSERT_TRUE(again.loadfromfile(file, true)) << again.Error();
        EXPECT_EQ(again.supportedtags(), tag.supportedtags());
        EXPECT_EQ(MoreTagNames(again), format.moretags);
        ASSERT_EQ(again.Covers().size(), 1u);
        EXPECT_EQ(again.Covers()[0].CoverStream, ReadFileBytes(Path("new.jpg")));
        // Saves again with an empty callback and no edits. An unchanged dump shows that loading
        // and saving keeps every item, unmapped ones included.
        ASSERT_TRUE(again.savetofile(file, {}, true)) << again.Error();
        EXPECT_EQ(Dump(file), dump);
        EXPECT_EQ(AudioMd5(file), audio);
    }
}

TEST_F(TagLibFormats, KillRemovesTheTagAndKeepsTheAudio) {
    for (const TFormat& format : Formats()) {
        SCOPED_TRACE(format.file);
        TTempDir into;
        const std::string file = Copy(into, format.file);
        const std::string audio = AudioMd5(file);
        TAdvancedTag tag;
        // kill() works on a path alone, with no load beforehand.
        ASSERT_TRUE(tag.kill(file, {})) << tag.Error();
        // Mutagen must see no item at all and no picture, not even the unmapped ones.
        EXPECT_EQ(Dump(file), json({{"tags", json::object()}, {"covers", json::array()}}));
        EXPECT_EQ(AudioMd5(file), audio);
        // Our own reader must also find the file empty: no mapped fields, no unmapped items, no
        // covers.
        ASSERT_TRUE(tag.loadfromfile(file, true));
        EXPECT_EQ(tag.supportedtags(), RAdvancedTags{});
        EXPECT_TRUE(tag.moretags().empty());
        EXPECT_TRUE(tag.Covers().empty());
    }
}

// A save refused or broken off at any point leaves the file byte for byte and no temporary file.
TEST_F(TagLibFormats, RefusedAndInterruptedSavesLeaveTheFile) {
    struct TFailure {
        const char* what;
        // Matched with == against each info text the save passes to the callback.
        const char* throwAt; // progress text at which the callback throws; nullptr: none
        bool hardLink;
        const char* error; // part of the error text
    };
    // The hard-link case is refused before any write; its expected text is part of the save's
    // error message. The other two throw from the callback, and the test expects the exception's
    // text in Error().
    const std::vector<TFailure> failures = {
        {"a second hard link", nullptr, true, "harte Links"},
        {"interrupted while copying", "CopyAudioData", false, "interrupted"},
        {"interrupted before the rename", "movefile", false, "interrupted"},
    };
    for (const TFormat& format : Formats()) {
        for (const TFailure& failure : failures) {
            SCOPED_TRACE(std::string(format.file) + ", " + failure.what);
            TTempDir into;
            const std::string file = Copy(into, format.file);
            // Gives the copy a second name on the same inode. With it, the save must fail without
            // touching the file.
            if (failure.hardLink)
                fs::create_hard_link(file, into / "other name");
            // Taken after the link exists, so the comparison covers the state the save saw.
            const std::vector<std::uint8_t> before = ReadFileBytes(file);
            TAdvancedTag tag;
            ASSERT_TRUE(tag.loadfromfile(file, true)) << tag.Error();
            Change(tag, Path("new.jpg"));
            const PcbTagUserProcess progress = [&](std::int64_t, std::int64_t,
                                                   const std::string& inf) {
                // Rows with a null throwAt never throw; the others throw only at the step named.
                if (failure.throwAt && inf == failure.throwAt)
                    throw std::runtime_error("interrupted");
            };
            EXPECT_FALSE(tag.savetofile(file, progress, true));
            EXPECT_NE(tag.Error().find(failure.error), std::string::npos) << tag.Error();
            // Byte for byte, whether the save was refused before starting or broken off during the
            // copy or before the rename.
            EXPECT_EQ(ReadFileBytes(file), before);
            EXPECT_TRUE(TemporaryFileNames(into.path()).empty());
        }
    }
}

// The kind is told by the contents: other bytes under the name are refused, untouched.
TEST_F(TagLibFormats, ContentOfAnotherKindIsRefused) {
    struct TCase {
        const char* fixture;
        const char* name;
        const char* error;
    };
    const std::vector<TCase> cases = {{"tagged.m4a", "song.ogg", "is no Ogg Vorbis or Opus file"},
                                      {"tagged.ogg", "song.m4a", "is no MP4 file"},
                                      {"source.wav", "song.opus", "is no Ogg Vorbis or Opus file"}};
    // The name's extension picks the writer; the bytes are of another kind. Loading still
    // succeeds, and only the save is refused. The last row is plain WAV under an Opus name.
    for (const auto& [fixture, name, error] : cases) {
        SCOPED_TRACE(name);
        TTempDir into;
        const std::string file = (into / name).string();
        fs::copy_file(Path(fixture), file);
        const std::vector<std::uint8_t> before = ReadFileBytes(file);
        TAdvancedTag tag;
        ASSERT_TRUE(tag.loadfromfile(file, true)) << tag.Error();
        tag.setTitle("x");
        EXPECT_FALSE(tag.savetofile(file, {}, true));
        EXPECT_NE(tag.Error().find(error), std::string::npos) << tag.Error();
        EXPECT_EQ(ReadFileBytes(file), before);
        EXPECT_TRUE(TemporaryFileNames(into.path()).empty());
    }
}

// TagLib's writes that fail for want of room (a file size limit, a full file system) end the
// save with the file as it was, although TagLib itself does not look at them.
TEST_F(TagLibFormats, NoRoomWhileTagLibWritesLeavesTheFile) {
    // Runs as the fault injector's writer. The immediately invoked lambda lets the title and cover
    // be set only after a successful load, and the error is passed out whatever step failed.
    const TFaultWrite save = [](const std::string& file, std::string& error) {
        TAdvancedTag tag;
        const bool saved = tag.loadfromfile(file, true) && [&] {
            tag.setTitle("Neuer Titel");
            // large.png, of cover type 4, makes the tag grow beyond what the fixture can absorb in
            // place.
            return tag.SetCoverFromFile(Path("large.png"), 4) && tag.savetofile(file, {}, true);
        }();
        error = tag.Error();
        return saved;
    };
    for (const TFormat& format : Formats()) {
        SCOPED_TRACE(format.file);
        // Size of the shared fixture, which the copies start from.
        const std::vector<std::uint8_t> original = ReadFileBytes(Path(format.file));
        std::uint64_t savedSize = 0;
        {
            TTempDir into;
            const fs::path file = Copy(into, format.file);
            // The unlimited run must succeed; it gives the size of a good save, and the limits
            // below are set against it.
            ASSERT_EQ(ReplaceUnderFileSizeLimit(RLIM_INFINITY, file, save), TFaultOutcome::Written);
            savedSize = fs::file_size(file);
            // Growth of more than 4096 bytes makes sure each lower limit cuts off the rewrite.
            ASSERT_GT(savedSize, original.size() + 4096);
        }
        // No room at all; the copy made but no room for the tag to grow; one byte short.
        for (const rlim_t limit :
             {rlim_t{0}, rlim_t{original.size() + 10}, rlim_t{savedSize - 1}}) {
            TTempDir into;
            EXPECT_EQ(ReplaceUnderFileSizeLimit(limit, Copy(into, format.file), save),
                      TFaultOutcome::FailedCleanly)
                << "limit " << limit;
        }
        // Room for the original and its copy, not for the grown tag.
        const std::uint64_t pages = (original.size() + 4095) / 4096;
        const TFaultOutcome small =
            ReplaceOnSmallFileSystem(original, (2 * pages + 1) * 4096, format.file, save);
        EXPECT_TRUE(small == TFaultOutcome::FailedCleanly || small == TFaultOutcome::Skipped)
            << small;
    }
}

// The unmapped items are the user's to remove, as in FLAC; the rest stay.
TEST_F(TagLibFormats, AnUnmappedItemRemovedInTheEditorGoes) {
    for (const TFormat& format : Formats()) {
        SCOPED_TRACE(format.file);
        TTempDir into;
        const std::string file = Copy(into, format.file);
        TAdvancedTag tag;
        ASSERT_TRUE(tag.loadfromfile(file, true)) << tag.Error();
        // Edits the loaded list directly, the way an editor removes an item.
        RAdvancedRawTags& items = tag.DataHandler().fMoreTags;
        ASSERT_FALSE(items.empty());
        // The first unmapped item as loaded, whichever that is for the container.
        const std::string removed = items.front().framename;
        items.erase(items.begin());
        ASSERT_TRUE(tag.savetofile(file, {}, true)) << tag.Error();
        const json tags = Dump(file)["tags"];
        EXPECT_FALSE(tags.contains(removed)) << tags.dump();
        // Every other untouched item, mapped or not, must still read as mutagen wrote it.
        for (const auto& [name, values] : format.untouched.items())
            EXPECT_TRUE(name == removed || tags[name] == values) << name << ": " << tags.dump();
    }
}

// A track or BPM an MP4 atom cannot hold is refused before anything is written.
TEST_F(TagLibFormats, Mp4RefusesNumbersItCannotHold) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Track", "A1"}, {"Track", "3/x"}, {"Track", "70000"}, {"bpm", "120.5"}};
    for (const auto& [field, value] : cases) {
        SCOPED_TRACE(field + "=" + value);
        TTempDir into;
        const std::string file = Copy(into, "tagged.m4a");
        const std::vector<std::uint8_t> before = ReadFileBytes(file);
        TAdvancedTag tag;
        ASSERT_TRUE(tag.loadfromfile(file, true)) << tag.Error();
        tag.setTitle("x");
        if (field == "Track")
            tag.setTrack(value);
        else
            tag.setBpm(value);
        EXPECT_FALSE(tag.savetofile(file, {}, true));
        // The message quotes the offending value, so it also shows which case failed.
        EXPECT_NE(tag.Error().find("\"" + value + "\" is no number an MP4 file can hold"),
                  std::string::npos)
            << tag.Error();
        EXPECT_EQ(ReadFileBytes(file), before);
        EXPECT_TRUE(TemporaryFileNames(into.path()).empty());
    }
}

// An M4A whose atoms claim more than they hold is refused before TagLib sees it, by the reader
// and by the writer, naming the file and the atom, and stays byte for byte: a chunk-offset table
// claiming 2^30 entries would keep TagLib's save rewriting them for minutes, and atoms nested
// deeper than any real file overflow TagLib's recursive parse.
TEST_F(TagLibFormats, Mp4AtomsThatClaimTooMuchAreRefused) {
    const std::vector<std::uint8_t> real = ReadFileBytes(Path("tagged.m4a"));
    // The last atom of that name: the tables sit in moov behind the audio.
    const auto atomAt = [&real](const std::string& name) {
        const auto found = std::find_end(real.begin(), real.end(), name.begin(), name.end());
        EXPECT_NE(found, real.end()) << name;
        return static_cast<std::size_t>(found - real.begin()) - 4; // its size field
    };
    // Big-endian, as in MP4 headers. For example, 1u << 30 is written as 40 00 00 00.
    const auto putU32 = [](std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
        for (int index = 0; index < 4; ++index)
            bytes[at + static_cast<std::size_t>(index)] =
                static_cast<std::uint8_t>(value >> (24 - 8 * index));
    };
    // Reads a big-endian 32-bit value, the inverse of putU32.
    const auto getU32 = [](const std::vector<std::uint8_t>& bytes, std::size_t at) {
        return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
               std::uint32_t{bytes[at + 2]} << 8 | std::uint32_t{bytes[at + 3]};
    };
    struct TCase {
        const char* what;
        const char* atom; // as the error names it
        std::vector<std::uint8_t> bytes;
    };
    std::vector<TCase> cases;
    {
        std::vector<std::uint8_t> bytes = real;
        // stco is a full box: size, type, then version and flags, then the entry count at offset
        // +12. Only the count changes; the table stays its real length.
        putU32(bytes, atomAt("stco") + 12, 1u << 30); // the entry count
        cases.push_back({"stco claims 2^30 entries", "\u201Estco\u201C", std::move(bytes)});
    }
    {
        // The same table read as 64-bit offsets: its entries fill only half the count.
        std::vector<std::uint8_t> bytes = real;
        const std::size_t at = atomAt("stco");
        // At least one entry is needed, so that reading the table as 64-bit offsets runs past its
        // end.
        ASSERT_GE(getU32(bytes, at + 12), 1u);
        // Writes only the four type letters, not the string literal's terminating zero.
        std::copy_n("co64", 4, bytes.begin() + static_cast<std::ptrdiff_t>(at + 4));
        cases.push_back({"co64 with a 32-bit table", "\u201Eco64\u201C", std::move(bytes)});
    }
    {
        std::vector<std::uint8_t> bytes = real;
        const std::size_t at = atomAt("mdia");
        // Enlarges mdia by 64 bytes and leaves trak's size alone, so the child ends beyond its
        // parent.
        putU32(bytes, at, getU32(bytes, at) + 64);
        cases.push_back({"mdia beyond its trak", "\u201Emdia\u201C", std::move(bytes)});
    }
    {
        // stsd of size zero: TagLib reads it to the end of the file, stco among its children.
        std::vector<std::uint8_t> bytes = real;
        // In MP4 a size of zero means the atom runs to the end of the file. The inflated stco
        // count then lies inside it.
        putU32(bytes, atomAt("stsd"), 0);
        putU32(bytes, atomAt("stco") + 12, 1u << 30);
        cases.push_back({"stsd of size zero", "\u201Estsd\u201C", std::move(bytes)});
    }
    {
        // The encoder's ftyp, then moov in moov 100000 times.
        std::vector<std::uint8_t> bytes(real.begin(), real.begin() + getU32(real, 0));
        constexpr std::uint32_t kDepth = 100000;
        for (std::uint32_t level = 0; level < kDepth; ++level) {
            bytes.resize(bytes.size() + 8);
            // Level l gets size 8*(kDepth-l), so each atom encloses exactly the headers below it.
            // With kDepth 3 the sizes would be 24, 16 and 8. The real outermost one is 800000
            // bytes.
            putU32(bytes, bytes.size() - 8, 8 * (kDepth - level));
            // The type goes into the last four of the eight bytes just added.
            std::copy_n("moov", 4, bytes.end() - 4);
        }
        cases.push_back({"moov nested 100000 deep", "\u201Emoov\u201C", std::move(bytes)});
    }
    // Each case is written to a fresh song.m4a. Both loadfromfile and kill must refuse it, each
    // naming the path and the atom.
    for (const TCase& refused : cases) {
        SCOPED_TRACE(refused.what);
        TTempDir into;
        const std::string file = (into / "song.m4a").string();
        WriteFileBytes(file, refused.bytes);
        TAdvancedTag reader;
        EXPECT_FALSE(reader.loadfromfile(file, true));
        TAdvancedTag writer;
        EXPECT_FALSE(writer.kill(file, {}));
        // Copies both error texts, so the same checks run on reader and writer.
        for (const std::string& error : {reader.Error(), writer.Error()}) {
            EXPECT_NE(error.find(file + ": Die MP4-Datei ist besch\u00E4digt"), std::string::npos)
                << error;
            // The atom is named inside German quotation marks, as the cases spell it.
            EXPECT_NE(error.find(refused.atom), std::string::npos) << error;
        }
        // Neither call may change a byte or leave a temporary file.
        EXPECT_EQ(ReadFileBytes(file), refused.bytes);
        EXPECT_TRUE(TemporaryFileNames(into.path()).empty());
    }
}
