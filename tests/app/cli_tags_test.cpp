/*
 * Runs the tags command on files made by sox, lame, flac, oggenc and ffmpeg, and uses
 * python3-mutagen as a second, independent reader and writer to compare against. Mutagen runs an
 * inline Python script and returns what it printed; kReadId3v2 and kReadTags are such scripts,
 * dumping a file's tags as JSON. MakeMp3 and MakePicture create the inputs. Each test skips when a
 * tool it needs is missing and works in its own TTempDir. After a command a test checks the exit
 * status and error text, the tags as mutagen sees them, and, when an edit is refused or fails,
 * that the file keeps its bytes and no temporary file remains.
 */
#include "cli_test_support.h"
#include "fault_injection.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Runs a python3-mutagen script with arguments; its output.
std::string Mutagen(const std::string& script, const std::vector<std::string>& args) {
    // A non-zero script status is recorded as a non-fatal failure with the script's output, and
    // the caller still gets whatever was printed, so a JSON parse that follows then fails as well.
    std::string output;
    EXPECT_EQ(RunPythonScript(script, args, &output), 0) << output;
    return output;
}

// One second of real MP3 audio from sox and lame, without any tag.
bool MakeMp3(const std::filesystem::path& mp3) {
    // The WAV stays next to the MP3 as source.wav; CoverAddTakesOnlyPictures encodes its FLAC from
    // it. The && makes lame run only after sox succeeded, and 2>&1 merges each tool's messages
    // into its output.
    const std::filesystem::path wav = mp3.parent_path() / "source.wav";
    return RunCommand("sox -n -r 44100 -c 1 -b 16 " + ShellQuote(wav.string()) +
                      " synth 1 sine 440 2>&1") == 0 &&
           RunCommand("lame --quiet " + ShellQuote(wav.string()) + " " + ShellQuote(mp3.string()) +
                      " 2>&1") == 0;
}

// A picture ffmpeg makes from its test pattern; the format follows the file's extension unless
// given.
bool MakePicture(const std::filesystem::path& picture, const std::string& format = "") {
    // Makes one 32x24 frame of the test pattern. When a format is given, "-f image2 -c:v" forces
    // that codec whatever the extension, which is how a JPEG ends up in a .dat file. </dev/null
    // keeps ffmpeg from reading the test's standard input. The 32x24 size comes back later as the
    // FLAC picture's width and height.
    return RunCommand("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=32x24:rate=1 "
                      "-frames:v 1 " +
                      (format.empty() ? "" : "-f image2 -c:v " + format + " ") +
                      ShellQuote(picture.string()) + " </dev/null 2>&1") == 0;
}

// Prints the minor ID3v2 version, each text frame's text and encoding number keyed by frame ID,
// and each APIC frame's type, MIME type and data length. The "pictures" key appears only when
// there is an APIC frame, which the check after --covers-clear relies on. A frame ID that repeats
// keeps only its last value.
const char* const kReadId3v2 = R"py(
import sys, json
from mutagen.id3 import ID3
tags = ID3(sys.argv[1])
out = {"version": tags.version[1], "frames": {}}
for frame in tags.values():
    if frame.FrameID == "APIC":
        out.setdefault("pictures", []).append(
            {"type": int(frame.type), "mime": frame.mime, "bytes": len(frame.data)})
    elif hasattr(frame, "text"):
        out["frames"][frame.FrameID] = {"text": str(frame), "encoding": int(frame.encoding)}
print(json.dumps(out))
)py";

} // namespace

// Tags written by mutagen, read through the command as a script reads them.
// Every tag item of a file as mutagen reads it, by lower-case name: texts as they stand, an
// (index, total) pair as "i/n", other values as their text, raw bytes as their length.
constexpr const char* kReadTags = R"py(
import json, sys
import mutagen
f = mutagen.File(sys.argv[1])
tags = {}
for key, values in (f.tags.items() if f.tags is not None else []):
    for value in (values if isinstance(values, list) else [values]):
        value = getattr(value, 'value', value)
        if isinstance(value, tuple):
            value = '%d/%d' % value
        elif isinstance(value, (bytes, bytearray)):
            value = str(len(value))
        tags.setdefault(key.lower(), []).append(str(value))
print(json.dumps(tags))
)py";

// mutagen writes an ID3v2.3 tag with encodings 0, 1 and 3 mixed, a TXXX frame and a picture, plus
// an ID3v1 tag through ID3v1SaveOptions.CREATE. The command must report every field from both
// tags. The parenthesised genre reference is expected back as the name "Rock".
TEST(CliTags, ReadsWhatMutagenWrote) {
    if (!HaveMutagen() || !HaveProgram("sox") || !HaveProgram("lame"))
        GTEST_SKIP() << "needs python3-mutagen, sox and lame";
    TTempDir dir;
    const std::filesystem::path mp3 = dir / "song.mp3";
    ASSERT_TRUE(MakeMp3(mp3));
    Mutagen(R"py(
import sys
from mutagen.id3 import ID3, TIT2, TPE1, TALB, TYER, TCON, TRCK, TXXX, APIC, ID3v1SaveOptions
tags = ID3()
tags.add(TIT2(encoding=1, text="Straße"))
tags.add(TPE1(encoding=0, text="Die Ärzte"))
tags.add(TALB(encoding=3, text="Album"))
tags.add(TYER(encoding=0, text="1999"))
tags.add(TCON(encoding=0, text="(17)"))
tags.add(TRCK(encoding=0, text="3/12"))
tags.add(TXXX(encoding=3, desc="mood", text="calm"))
tags.add(APIC(encoding=0, mime="image/png", type=3, desc="", data=b"\x89PNG" + bytes(200)))
tags.save(sys.argv[1], v1=ID3v1SaveOptions.CREATE, v2_version=3)
)py",
            {mp3.string()});
    // A second, non-audio argument: --json gives one JSON line per file, in argument order, which
    // objects[0] and objects[1] rely on.
    const std::string text = (dir / "notes.txt").string();
    WriteFileText(text, "not audio");

    std::string output;
    ASSERT_EQ(
        RunCommand(Cli() + " tags --json " + ShellQuote(mp3.string()) + " " + ShellQuote(text),
                   &output),
        0)
        << output;
    const std::vector<nlohmann::json> objects = JsonLines(output);
    ASSERT_EQ(objects.size(), 2u) << output;
    const nlohmann::json& song = objects[0];
    EXPECT_EQ(song["file"], mp3.string());
    EXPECT_EQ(song["ok"], true);
    EXPECT_EQ(song["error"], "");
    const nlohmann::json& advanced = song["advanced"];
    EXPECT_EQ(advanced["tagtyp"], "tt_id3v2");
    EXPECT_EQ(advanced["tagvers"], 3);
    EXPECT_EQ(advanced["present"], true);
    // The APIC data alone is 204 bytes; the text frames and frame headers take the tag past 250.
    EXPECT_GT(advanced["tagsize"].get<int>(), 250);
    const nlohmann::json& fields = advanced["fields"];
    EXPECT_EQ(fields["Title"], "Straße");
    EXPECT_EQ(fields["Artist"], "Die Ärzte");
    EXPECT_EQ(fields["Album"], "Album");
    EXPECT_EQ(fields["Year"], "1999");
    EXPECT_EQ(fields["genre"], "Rock");
    EXPECT_EQ(fields["Track"], "3/12");
    // No rating frame was written, so the rating field reads 0.
    EXPECT_EQ(fields["v_rating"], 0);
    // Only the TXXX frame lands in moretags; the standard frames map to named fields and the APIC
    // frame to covers.
    ASSERT_EQ(advanced["moretags"].size(), 1u) << advanced.dump();
    EXPECT_EQ(advanced["moretags"][0]["frametype"], "tt_id3v2");
    EXPECT_EQ(advanced["moretags"][0]["framename"], "TXXX");
    EXPECT_EQ(advanced["moretags"][0]["compressed"], false);
    ASSERT_EQ(advanced["covers"].size(), 1u);
    EXPECT_EQ(advanced["covers"][0]["type"], 3);
    EXPECT_EQ(advanced["covers"][0]["mime"], "image/png");
    // 204 is the 4 leading bytes plus the 200 zero bytes given to APIC above.
    EXPECT_EQ(advanced["covers"][0]["bytes"], 204);
    const nlohmann::json& simple = song["simple"];
    EXPECT_EQ(simple["present"], true);
    EXPECT_EQ(simple["fields"]["Title"], "Straße");
    // The ID3v1 side holds only the track number, 3, without the total of 12.
    EXPECT_EQ(simple["fields"]["Track"], "3");
    EXPECT_EQ(simple["fields"]["genre"], "Rock");

    // A file no reader handles: read fine, no tag, and no ID3v1 part.
    const nlohmann::json& notes = objects[1];
    // A file no reader handles is not an error: ok is true, its tag type is tt_unsupported, and it
    // has no "simple" object.
    EXPECT_EQ(notes["ok"], true);
    EXPECT_EQ(notes["advanced"]["tagtyp"], "tt_unsupported");
    EXPECT_EQ(notes["advanced"]["present"], false);
    EXPECT_FALSE(notes.contains("simple"));

    // Without --json the same file prints its title and the tag version, as "ID3v2.3".
    ASSERT_EQ(RunCommand(Cli() + " tags " + ShellQuote(mp3.string()), &output), 0);
    EXPECT_NE(output.find("Straße"), std::string::npos) << output;
    EXPECT_NE(output.find("ID3v2.3"), std::string::npos) << output;
}

// Changes made through the command, checked by mutagen.
TEST(CliTags, WritesWhatMutagenReads) {
    // Writes through the command and checks the result with mutagen: texts and their encodings,
    // the picture, the ID3v1 tag, the kept file mode, and what the kill options leave behind.
    if (!HaveMutagen() || !HaveProgram("sox") || !HaveProgram("lame") || !HaveProgram("ffmpeg"))
        GTEST_SKIP() << "needs python3-mutagen, sox, lame and ffmpeg";
    TTempDir dir;
    const std::filesystem::path mp3 = dir / "song.mp3";
    ASSERT_TRUE(MakeMp3(mp3));
    const std::vector<std::uint8_t> audio = ReadFileBytes(mp3);
    const std::filesystem::path picture = dir / "front.jpg";
    ASSERT_TRUE(MakePicture(picture));
    const int pictureBytes = static_cast<int>(std::filesystem::file_size(picture));
    // The mode is set to 0640 before the save and compared after it. A save through a temporary
    // file must carry the original mode over to the new file.
    std::filesystem::permissions(mp3, std::filesystem::perms(0640));

    std::string output;
    // One command applies several --set, one --cover-add and two --set-simple edits. The two tags
    // get different titles (Müller and Einfach) to show that each option reaches only its own tag.
    ASSERT_EQ(RunCommand(Cli() + " tags --json " + ShellQuote(mp3.string()) +
                             " --set Title=Müller --set artist=Band --set Track=4/10"
                             " --set genre=Jazz --set v_rating=4 --cover-add 3:" +
                             ShellQuote(picture.string()) +
                             " --set-simple Title=Einfach --set-simple genre=rock",
                         &output),
              0)
        << output;
    std::vector<nlohmann::json> objects = JsonLines(output);
    ASSERT_EQ(objects.size(), 1u) << output;
    EXPECT_EQ(objects[0]["advanced"]["fields"]["Title"], "Müller");
    EXPECT_EQ(objects[0]["advanced"]["fields"]["v_rating"], 4);
    EXPECT_EQ(objects[0]["simple"]["fields"]["Title"], "Einfach");
    EXPECT_EQ(std::filesystem::status(mp3).permissions(), std::filesystem::perms(0640));
    // HasTemporaryFile checks the folder after a successful save as well, not only after failed
    // ones.
    EXPECT_FALSE(HasTemporaryFile(dir.path()));

    nlohmann::json read = nlohmann::json::parse(Mutagen(kReadId3v2, {mp3.string()}));
    EXPECT_EQ(read["version"], 3);
    EXPECT_EQ(read["frames"]["TIT2"]["text"], "Müller");
    // Encoding 1, UTF-16 in ID3v2.3, for a title with a non-ASCII letter when --ansi is not given.
    EXPECT_EQ(read["frames"]["TIT2"]["encoding"], 1);
    EXPECT_EQ(read["frames"]["TPE1"]["text"], "Band");
    EXPECT_EQ(read["frames"]["TRCK"]["text"], "4/10");
    EXPECT_EQ(read["frames"]["TCON"]["text"], "Jazz");
    ASSERT_EQ(read["pictures"].size(), 1u);
    // The .jpg file is stored as image/jpeg, and its byte count equals the file size, so the
    // picture goes in unchanged.
    EXPECT_EQ(read["pictures"][0],
              (nlohmann::json{{"type", 3}, {"mime", "image/jpeg"}, {"bytes", pictureBytes}}));
    // Parses the last 128 bytes as the ID3v1 block and prints its title and the genre name. The
    // genre was given lower-case as "rock" and is expected back as "Rock".
    const std::string v1 = Mutagen(R"py(
import sys
from mutagen.id3 import ParseID3v1
frames = ParseID3v1(open(sys.argv[1], "rb").read()[-128:])
print(frames["TIT2"], frames["TCON"].genres[0])
)py",
                                   {mp3.string()});
    // print joins its two values with a space and ends the line.
    EXPECT_EQ(v1, "Einfach Rock\n");

    // ANSI texts; the picture stays when not touched; then all pictures go.
    ASSERT_EQ(RunCommand(Cli() + " tags " + ShellQuote(mp3.string()) + " --ansi --set Title=Köln",
                         &output),
              0)
        << output;
    // With --ansi the same kind of title is written with encoding 0. The picture is still there
    // because this command did not touch covers.
    read = nlohmann::json::parse(Mutagen(kReadId3v2, {mp3.string()}));
    EXPECT_EQ(read["frames"]["TIT2"]["text"], "Köln");
    EXPECT_EQ(read["frames"]["TIT2"]["encoding"], 0);
    EXPECT_EQ(read["pictures"].size(), 1u);
    ASSERT_EQ(RunCommand(Cli() + " tags " + ShellQuote(mp3.string()) + " --covers-clear", &output),
              0);
    // After --covers-clear the "pictures" key is absent altogether, while the title from the
    // previous command remains.
    read = nlohmann::json::parse(Mutagen(kReadId3v2, {mp3.string()}));
    EXPECT_FALSE(read.contains("pictures"));
    EXPECT_EQ(read["frames"]["TIT2"]["text"], "Köln");

    // Both kills: no ID3v2 tag left, an emptied ID3v1 tag, the audio untouched.
    ASSERT_EQ(
        RunCommand(Cli() + " tags --json " + ShellQuote(mp3.string()) + " --kill --kill-simple",
                   &output),
        0)
        << output;
    // --kill removes the ID3v2 tag entirely, while --kill-simple keeps an ID3v1 block but empties
    // it. That is why simple stays present with an empty title.
    objects = JsonLines(output);
    ASSERT_EQ(objects.size(), 1u) << output;
    EXPECT_EQ(objects[0]["advanced"]["present"], false);
    EXPECT_EQ(objects[0]["simple"]["present"], true);
    EXPECT_EQ(objects[0]["simple"]["fields"]["Title"], "");
    const std::vector<std::uint8_t> killed = ReadFileBytes(mp3);
    // MakeMp3 made the audio without any tag, so a result of exactly that audio followed by one
    // 128-byte ID3v1 block proves no ID3v2 bytes remain in front. std::equal then checks that the
    // audio prefix is unchanged.
    ASSERT_EQ(killed.size(), audio.size() + 128);
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), killed.begin()));
}

// FLAC, WMA and WMV files are changed and emptied through the command line; mutagen reads the
// result, flac and ffmpeg still decode the audio.
TEST(CliTags, SetAndKillInFlacAndWindowsMedia) {
    // Sets, refuses and kills tags in FLAC, WMA and WMV made from one sox WAV. Mutagen reads the
    // result, and flac and ffmpeg must still decode the audio after the kill.
    if (!HaveMutagen() || !HaveProgram("sox") || !HaveProgram("flac") || !HaveProgram("ffmpeg"))
        GTEST_SKIP() << "needs python3-mutagen, sox, flac and ffmpeg";
    TTempDir dir;
    const std::string wav = (dir / "source.wav").string();
    const std::string flac = (dir / "song.flac").string();
    const std::string wma = (dir / "song.wma").string();
    const std::string wmv = (dir / "clip.wmv").string();
    ASSERT_EQ(
        RunCommand("sox -n -r 44100 -c 2 -b 16 " + ShellQuote(wav) + " synth 1 sine 440 2>&1"), 0);
    ASSERT_EQ(RunCommand("flac -s -f " + ShellQuote(wav) + " -o " + ShellQuote(flac)), 0);
    ASSERT_EQ(RunCommand("ffmpeg -loglevel error -y -i " + ShellQuote(wav) + " -c:a wmav2 " +
                         ShellQuote(wma) + " </dev/null"),
              0);
    ASSERT_EQ(RunCommand("ffmpeg -loglevel error -y -f lavfi -i testsrc=d=1:s=64x48 -c:v wmv2 " +
                         ShellQuote(wmv) + " </dev/null"),
              0);
    const std::string picture = (dir / "front.png").string();
    ASSERT_TRUE(MakePicture(picture));
    // Maps each lower-case tag name to a JSON list of strings, as kReadTags prints them.
    const auto tagsOf = [&](const std::string& file) {
        return nlohmann::json::parse(Mutagen(kReadTags, {file}));
    };
    std::string output;

    ASSERT_EQ(RunCommand(Cli() + " tags " + ShellQuote(flac) +
                             " --set Title=Müller --set artist=Band --set Track=3/12",
                         &output),
              0);
    nlohmann::json tags = tagsOf(flac);
    EXPECT_EQ(tags["title"], nlohmann::json::array({"Müller"}));
    EXPECT_EQ(tags["artist"], nlohmann::json::array({"Band"}));
    // FLAC keeps "3/12" as one tracknumber value, not as separate number and total items.
    EXPECT_EQ(tags["tracknumber"], nlohmann::json::array({"3/12"}));

    ASSERT_EQ(RunCommand(Cli() + " tags " + ShellQuote(wma) +
                             " --set Title=Müller --set Track=7 --set v_rating=4"
                             " --set v_groups=Party",
                         &output),
              0);
    tags = tagsOf(wma);
    EXPECT_EQ(tags["title"], nlohmann::json::array({"Müller"}));
    EXPECT_EQ(tags["wm/tracknumber"], nlohmann::json::array({"7"}));
    // The rating shows up twice: in wm/shareduserrating as the number the test expects for
    // v_rating=4, and in the "rating" item together with the group Party, as the exact string
    // above.
    EXPECT_EQ(tags["wm/shareduserrating"], nlohmann::json::array({"75"}));
    EXPECT_EQ(tags["rating"], nlohmann::json::array({"QUELMOR\u00A14\u00A1Party"}));
    ASSERT_EQ(RunCommand(Cli() + " tags " + ShellQuote(wmv) + " --set Album=Film", &output), 0);
    EXPECT_EQ(tagsOf(wmv)["wm/albumtitle"], nlohmann::json::array({"Film"}));

    // What the format cannot keep is refused before anything is written.
    for (const auto& [file, option] :
         std::vector<std::pair<std::string, std::string>>{{flac, "--set v_rating=3"},
                                                          {flac, "--set v_groups=Party"},
                                                          {wma, "--set v_synchpos=1500"},
                                                          {wma, "--cover-add 3:" + picture}}) {
        const std::vector<std::uint8_t> before = ReadFileBytes(file);
        std::string errors;
        // 2>&1 brings the error text into errors, and the expected exit status is 1.
        EXPECT_EQ(
            RunCommand(Cli() + " tags " + ShellQuote(file) + " --set Title=x " + option + " 2>&1",
                       &errors),
            1)
            << option;
        EXPECT_NE(errors.find("cannot be kept in this file type"), std::string::npos) << errors;
        EXPECT_EQ(ReadFileBytes(file), before) << option;
    }

    // The list of names covers both the FLAC and the Windows Media names. A name a format never
    // had passes trivially, so each file is in effect checked only for its own fields.
    for (const std::string& file : {flac, wma, wmv}) {
        ASSERT_EQ(RunCommand(Cli() + " tags --json " + ShellQuote(file) + " --kill", &output), 0)
            << output;
        tags = tagsOf(file);
        for (const char* name : {"title", "artist", "tracknumber", "wm/tracknumber",
                                 "wm/shareduserrating", "wm/albumtitle"})
            EXPECT_FALSE(tags.contains(name)) << file << ": " << tags.dump();
        EXPECT_FALSE(HasTemporaryFile(dir.path()));
    }
    // The rating item also goes with --kill.
    EXPECT_FALSE(tagsOf(wma).contains("rating")); // no rating left to keep
    // flac -t decodes and verifies the stream. ffmpeg, decoding to the null muxer with -v error,
    // prints nothing when the stream is sound, hence the empty-output check.
    EXPECT_EQ(RunCommand("flac -s -t " + ShellQuote(flac) + " 2>&1"), 0);
    for (const std::string& file : {wma, wmv}) {
        EXPECT_EQ(
            RunCommand("ffmpeg -v error -i " + ShellQuote(file) + " -f null - 2>&1 </dev/null",
                       &output),
            0);
        EXPECT_EQ(output, "") << file;
    }
}

// Ogg Vorbis, Opus and M4A from real encoders: set, shown as JSON, read by mutagen, removed.
TEST(CliTags, SetShowAndKillInOggOpusAndMp4) {
    // Ogg Vorbis and Opus share the tt_vorbis tag type but come from different encoders. M4A comes
    // from ffmpeg's aac encoder.
    if (!HaveMutagen() || !HaveProgram("sox") || !HaveProgram("oggenc") || !HaveProgram("ffmpeg"))
        GTEST_SKIP() << "needs python3-mutagen, sox, oggenc and ffmpeg";
    TTempDir dir;
    const std::string wav = (dir / "source.wav").string();
    ASSERT_EQ(RunCommand("sox -n -r 44100 -c 2 -b 16 " + ShellQuote(wav) +
                         " synth 2 pluck C3 pluck E3 pluck G3 2>&1"),
              0);
    const std::string ogg = (dir / "song.ogg").string();
    const std::string opus = (dir / "song.opus").string();
    const std::string m4a = (dir / "song.m4a").string();
    ASSERT_EQ(RunCommand("oggenc -Q " + ShellQuote(wav) + " -o " + ShellQuote(ogg)), 0);
    // Each pair is an output file and the ffmpeg audio codec that encodes it from the same WAV.
    for (const auto& [file, codec] : {std::pair{opus, "libopus"}, std::pair{m4a, "aac"}})
        ASSERT_EQ(RunCommand("ffmpeg -loglevel error -y -i " + ShellQuote(wav) + " -c:a " + codec +
                             " " + ShellQuote(file) + " </dev/null"),
                  0);
    const std::string picture = (dir / "front.png").string();
    ASSERT_TRUE(MakePicture(picture));
    // tagtyp is the type the command's JSON must report. The other three fields are the keys
    // kReadTags prints for title, track and picture in that format.
    struct TCase {
        std::string file;
        const char* tagtyp;
        const char* title; // the names mutagen gives
        const char* track;
        const char* picture;
    };
    const std::string pictureBytes = std::to_string(std::filesystem::file_size(picture));
    for (const TCase& test :
         {TCase{ogg, "tt_vorbis", "title", "tracknumber", "metadata_block_picture"},
          TCase{opus, "tt_vorbis", "title", "tracknumber", "metadata_block_picture"},
          TCase{m4a, "tt_mp4", "\u00a9nam", "trkn", "covr"}}) {
        SCOPED_TRACE(test.file);
        std::string output;
        ASSERT_EQ(RunCommand(Cli() + " tags --json " + ShellQuote(test.file) +
                                 " --set Title=Müller --set Track=3/12 --cover-add 3:" +
                                 ShellQuote(picture),
                             &output),
                  0)
            << output;
        const std::vector<nlohmann::json> objects = JsonLines(output);
        ASSERT_EQ(objects.size(), 1u) << output;
        const nlohmann::json& advanced = objects[0]["advanced"];
        EXPECT_EQ(advanced["tagtyp"], test.tagtyp);
        EXPECT_EQ(advanced["fields"]["Title"], "Müller");
        EXPECT_EQ(advanced["fields"]["Track"], "3/12");
        ASSERT_EQ(advanced["covers"].size(), 1u);
        EXPECT_EQ(advanced["covers"][0]["mime"], "image/png");
        const nlohmann::json tags = nlohmann::json::parse(Mutagen(kReadTags, {test.file}));
        EXPECT_EQ(tags[test.title], nlohmann::json::array({"Müller"})) << tags.dump();
        EXPECT_EQ(tags[test.track], nlohmann::json::array({"3/12"})) << tags.dump();
        // kReadTags turns picture bytes into their length, so only the count of entries, one, is
        // checked here.
        EXPECT_EQ(tags[test.picture].size(), 1u) << tags.dump();

        // A rating has no place in these files, as in FLAC: refused, nothing written.
        const std::vector<std::uint8_t> before = ReadFileBytes(test.file);
        std::string errors;
        // Title=x comes with the rating here too, so that the byte comparison below covers the
        // whole command.
        EXPECT_EQ(RunCommand(Cli() + " tags " + ShellQuote(test.file) +
                                 " --set Title=x --set v_rating=3 2>&1",
                             &errors),
                  1);
        EXPECT_NE(errors.find("cannot be kept in this file type"), std::string::npos) << errors;
        EXPECT_EQ(ReadFileBytes(test.file), before);

        ASSERT_EQ(RunCommand(Cli() + " tags " + ShellQuote(test.file) + " --kill", &output), 0)
            << output;
        // After --kill kReadTags prints an empty object: no tag item is left.
        EXPECT_EQ(nlohmann::json::parse(Mutagen(kReadTags, {test.file})), nlohmann::json::object());
        EXPECT_FALSE(HasTemporaryFile(dir.path()));
    }
}

// Checks exit statuses and first error lines for usage errors and for failures on a file, and that
// a save cut short by a file size limit changes nothing.
TEST(CliTags, ExitStatusAndFailedSaves) {
    TTempDir dir;
    const std::filesystem::path mp3 = dir / "song.mp3";
    std::vector<std::uint8_t> audio(300000);
    for (std::size_t index = 0; index < audio.size(); ++index)
        audio[index] = static_cast<std::uint8_t>(0xF0 + index % 13);
    WriteFileBytes(mp3, audio);
    const std::string song = ShellQuote(mp3.string());
    // missing is quoted for the shell; missingPath, unquoted, appears in the expected messages.
    const std::string missing = ShellQuote((dir / "missing.mp3").string());
    const std::filesystem::path ogg = dir / "song.ogg";
    WriteFileBytes(ogg, audio);
    const std::string missingPath = (dir / "missing.mp3").string();
    struct TCase {
        std::string args;
        int status;
        std::string error; // first line of the standard error, behind "verocantine-cli tags: "
    };
    // Status 2 for errors in the arguments, 1 for failures on a file. Reading the missing file
    // reports two messages joined by "; ", while a --set on it reports only the first.
    const std::vector<TCase> cases = {
        {"", 2, "no FILE given"},
        {"--bogus " + song, 2, "unknown option \"--bogus\""},
        {song + " --set", 2, "--set needs FIELD=VALUE"},
        {song + " --set Title", 2, "\"Title\" is not FIELD=VALUE"},
        {song + " --set Mood=calm", 2, "unknown field \"Mood\""},
        {song + " --set-simple composer=x", 2, "unknown field \"composer\""},
        {song + " --set v_rating=four", 2, "v_rating needs a number, not \"four\""},
        {song + " --cover-add front.jpg", 2, "\"front.jpg\" is not TYPE:PICTURE"},
        {song + " --cover-add 300:front.jpg", 2,
         "picture type \"300\" is not a number from 0 to 255"},
        {missing, 1,
         missingPath + ": " + missingPath + " Datei wurde nicht gefunden; " + missingPath +
             " Datei nicht gefunden"},
        {missing + " --set Title=x", 1,
         missingPath + ": " + missingPath + " Datei wurde nicht gefunden"},
        {song + " --cover-add 3:" + ShellQuote((dir / "none.jpg").string()), 1,
         (dir / "none.jpg").string() + ": No such file or directory"},
        {ShellQuote(ogg.string()) + " --set Title=x", 1,
         ogg.string() + ": Tag nicht geschrieben: " + ogg.string() +
             " is no Ogg Vorbis or Opus file"},
        {ShellQuote(ogg.string()) + " --set-simple Title=x", 1,
         ogg.string() + ": no ID3v1 tag for this file type"},
    };
    // Only the first line of standard error is compared, after the common "verocantine-cli tags: "
    // prefix.
    for (const TCase& test : cases) {
        const TCliRun run = RunCli("tags " + test.args);
        EXPECT_EQ(run.status, test.status) << test.args << "\n" << run.err;
        EXPECT_EQ(run.firstErrorLine(), "verocantine-cli tags: " + test.error) << test.args;
    }
    // No case in the table changed either file.
    EXPECT_EQ(ReadFileBytes(mp3), audio);
    EXPECT_EQ(ReadFileBytes(ogg), audio);

    // A file size limit (bash: 1024-byte blocks) stops both saves part-way: exit 1 with the
    // error, the file as it was, no temporary file.
    for (const std::string edit : {"--set Title=Limited", "--set-simple Title=Limited"}) {
        std::string output;
        // ulimit -f 100 allows 100 × 1024 = 102400 bytes, less than the 300000-byte file, so
        // writing the new copy fails part-way. exec makes the status the command's own. The
        // expectations require exit 1 with "File too large" rather than an end by signal.
        const int status = RunCommand(
            "bash -c " + ShellQuote("ulimit -f 100; exec " + Cli() + " tags " + song + " " + edit) +
                " 2>&1",
            &output);
        EXPECT_EQ(status, 1) << edit << "\n" << output;
        EXPECT_NE(output.find("File too large"), std::string::npos) << edit << "\n" << output;
        EXPECT_EQ(ReadFileBytes(mp3), audio) << edit;
        EXPECT_FALSE(HasTemporaryFile(dir.path())) << edit;
    }
}

// A picture is stored with the MIME type its bytes give, whatever the file is called; a file that
// is empty or no picture is refused before any file is touched, whatever else the command asks.
TEST(CliTags, CoverAddTakesOnlyPictures) {
    // Checks that a bad picture is refused before any file is changed, and that a good one is
    // stored with the MIME type its bytes give, whatever its name.
    if (!HaveMutagen() || !HaveProgram("sox") || !HaveProgram("lame") || !HaveProgram("flac") ||
        !HaveProgram("ffmpeg"))
        GTEST_SKIP() << "needs python3-mutagen, sox, lame, flac and ffmpeg";
    TTempDir dir;
    const std::filesystem::path mp3 = dir / "song.mp3";
    ASSERT_TRUE(MakeMp3(mp3));
    const std::filesystem::path flac = dir / "song.flac";
    // Encodes the FLAC from the source.wav that MakeMp3 left in the folder.
    ASSERT_EQ(RunCommand("flac -s -f " + ShellQuote((dir / "source.wav").string()) + " -o " +
                         ShellQuote(flac.string())),
              0);
    const std::string files = ShellQuote(mp3.string()) + " " + ShellQuote(flac.string());
    const std::filesystem::path good = dir / "front.png";
    ASSERT_TRUE(MakePicture(good));
    // Tags and a picture already there, so that a half-done edit would show.
    ASSERT_EQ(RunCommand(Cli() + " tags " + files +
                         " --set Title=Vorher --cover-add 4:" + ShellQuote(good.string())),
              0);
    // Adds an ID3v1 title as well, so that --kill-simple and --set-simple below would leave a
    // visible change if applied.
    ASSERT_EQ(RunCommand(Cli() + " tags " + ShellQuote(mp3.string()) + " --set-simple Title=Alt"),
              0);
    // Snapshots taken after the setup edits; every refused command below must leave both files
    // exactly so.
    const std::vector<std::uint8_t> mp3Before = ReadFileBytes(mp3);
    const std::vector<std::uint8_t> flacBefore = ReadFileBytes(flac);

    const std::filesystem::path text = dir / "pic.dat";
    WriteFileText(text, "Cover: siehe Booklet\n");
    const std::filesystem::path empty = dir / "empty.png";
    WriteFileBytes(empty, {});
    const std::filesystem::path cut = dir / "cut.png";
    const std::vector<std::uint8_t> png = ReadFileBytes(good);
    // Only the first 20 bytes of a real PNG: it begins as the picture did but is cut short, and is
    // refused with the same reason as the text file.
    WriteFileBytes(cut, std::vector<std::uint8_t>(png.begin(), png.begin() + 20));
    const std::filesystem::path errors = dir / "errors.txt";
    for (const auto& [picture, reason] : std::vector<std::pair<std::filesystem::path, std::string>>{
             {text, "ist kein Bild (JPEG, PNG, BMP oder GIF)"},
             {empty, "ist leer"},
             {cut, "ist kein Bild (JPEG, PNG, BMP oder GIF)"}}) {
        const std::string bad = ShellQuote(picture.string());
        // The bad picture comes last each time. In the second edit set a good picture and the kill
        // options precede it, so the refusal must happen before anything earlier on the command
        // line is applied to either file.
        for (const std::string& edits :
             {files + " --json --set Title=Neu --covers-clear --cover-add 3:" + bad,
              ShellQuote(mp3.string()) + " --kill-simple --set-simple Title=Neu --kill" +
                  " --cover-add 0:" + ShellQuote(good.string()) + " --cover-add 3:" + bad}) {
            SCOPED_TRACE(edits);
            std::string output;
            EXPECT_EQ(
                RunCommand(Cli() + " tags " + edits + " 2>" + ShellQuote(errors.string()), &output),
                1);
            // Standard output stays empty even with --json, so no file's result is printed.
            EXPECT_EQ(output, "");
            // Standard error holds exactly one line: the picture's path and the reason.
            EXPECT_EQ(ReadFileText(errors),
                      "verocantine-cli tags: " + picture.string() + " " + reason + "\n");
            EXPECT_EQ(ReadFileBytes(mp3), mp3Before);
            EXPECT_EQ(ReadFileBytes(flac), flacBefore);
            EXPECT_FALSE(HasTemporaryFile(dir.path()));
        }
    }

    // A JPEG named .dat is stored as a JPEG; in FLAC with its size and depth.
    const std::filesystem::path jpeg = dir / "cover.dat";
    // "mjpeg" forces a JPEG into a file named .dat, so only the bytes can reveal the type.
    ASSERT_TRUE(MakePicture(jpeg, "mjpeg"));
    std::string output;
    ASSERT_EQ(RunCommand(Cli() + " tags --json " + files +
                             " --covers-clear --cover-add 3:" + ShellQuote(jpeg.string()),
                         &output),
              0)
        << output;
    for (const nlohmann::json& object : JsonLines(output)) {
        EXPECT_EQ(object["ok"], true);
        // Both files report one cover of type 3, image/jpeg, with the JPEG file's size.
        EXPECT_EQ(object["advanced"]["covers"],
                  (nlohmann::json::array({{{"type", 3},
                                           {"mime", "image/jpeg"},
                                           {"bytes", std::filesystem::file_size(jpeg)}}})));
    }
    // Prints the FLAC pictures with type, MIME type, width, height and depth, then the MP3's APIC
    // frames with only type and MIME type, in one list.
    const nlohmann::json stored = nlohmann::json::parse(Mutagen(R"py(
import sys, json
from mutagen.flac import FLAC
from mutagen.id3 import ID3
pictures = [[int(p.type), p.mime, p.width, p.height, p.depth] for p in FLAC(sys.argv[1]).pictures]
pictures += [[int(frame.type), frame.mime] for frame in ID3(sys.argv[2]).getall("APIC")]
print(json.dumps(pictures))
)py",
                                                                {flac.string(), mp3.string()}));
    // 32 and 24 are MakePicture's frame size and 24 the colour depth, so the FLAC picture block
    // carries the picture's real dimensions.
    EXPECT_EQ(stored,
              nlohmann::json::parse(R"([[3, "image/jpeg", 32, 24, 24], [3, "image/jpeg"]])"));
}

// Tag texts may hold anything; on the terminal their control characters and invisible layout
// controls arrive escaped, so no escape sequence of a file reaches it and no text shows reversed
// or broken in two, while --json carries the values unchanged and valid.
TEST(CliTags, ControlCharactersAreEscapedForTheTerminal) {
    // Texts written as UTF-8 (encoding 3) in an ID3v2.4 tag, holding raw control bytes, invisible
    // layout characters, a C1 control, and a tab for comparison.
    if (!HaveMutagen() || !HaveProgram("sox") || !HaveProgram("lame"))
        GTEST_SKIP() << "needs python3-mutagen, sox and lame";
    TTempDir dir;
    const std::filesystem::path mp3 = dir / "evil.mp3";
    ASSERT_TRUE(MakeMp3(mp3));
    Mutagen(R"py(
import sys
from mutagen.id3 import ID3, TIT2, TPE1, TALB, TPE2
tags = ID3()
tags.add(TIT2(encoding=3, text="Title\x1b]0;owned\x07\x1b[2J"))
tags.add(TPE2(encoding=3, text="Crew\u202egpj.exe\u2028Fake line\ufeff"))
tags.add(TPE1(encoding=3, text="Band\u009b31m"))
tags.add(TALB(encoding=3, text="Stra\u00dfe\tTab"))
tags.save(sys.argv[1], v2_version=4)
)py",
            {mp3.string()});

    const TCliRun plain = RunCli("tags " + ShellQuote(mp3.string()));
    EXPECT_EQ(plain.status, 0) << plain.err;
    // No raw ESC or BEL byte reaches the plain output.
    EXPECT_EQ(plain.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(plain.out.find('\x07'), std::string::npos);
    EXPECT_EQ(plain.out.find("\xC2\x9B"), std::string::npos);
    // Escaping writes \x and two lower-case hex digits for each byte. Multi-byte UTF-8 characters
    // are escaped byte by byte, as the Band and Crew lines show.
    EXPECT_NE(plain.out.find("Title\\x1b]0;owned\\x07\\x1b[2J"), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("Band\\xc2\\x9b31m"), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("Crew\\xe2\\x80\\xaegpj.exe\\xe2\\x80\\xa8"
                             "Fake line\\xef\\xbb\\xbf"),
              std::string::npos)
        << plain.out;
    EXPECT_EQ(plain.out.find("\xE2\x80\xAE"), std::string::npos);
    // ß and the tab pass through unescaped, so only some characters are escaped, not every
    // non-ASCII or control character.
    EXPECT_NE(plain.out.find("Stra\xC3\x9F"
                             "e\tTab"),
              std::string::npos)
        << plain.out;

    const TCliRun json = RunCli("tags --json " + ShellQuote(mp3.string()));
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out.find('\x1b'), std::string::npos);
    const std::vector<nlohmann::json> lines = JsonLines(json.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].dump().find("Title\\u001b]0;owned\\u0007\\u001b[2J"), std::string::npos)
        << json.out;
}

// An M4A of a real encoder whose chunk-offset table claims 2^30 entries (TagLib's save would
// rewrite them for minutes) is refused at once, naming the file and the table, and keeps its
// bytes; so is reading it.
TEST(CliTags, M4aWhoseOffsetTableClaimsTooMuchIsRefused) {
    // Corrupts one count in a real encoder's M4A and checks that both a save and a plain read are
    // refused with status 1, the file keeping its bytes and no temporary file being left.
    if (!HaveProgram("sox") || !HaveProgram("ffmpeg"))
        GTEST_SKIP() << "needs sox and ffmpeg";
    TTempDir dir;
    const std::filesystem::path file = dir / "song.m4a";
    ASSERT_TRUE(MakeWavAndM4a(dir / "song.wav", file));
    std::vector<std::uint8_t> bytes = ReadFileBytes(file);
    const std::string stco = "stco";
    // find_end takes the last "stco" in the file. The entry count sits 8 bytes after the start of
    // the type name: 4 bytes of name, then 4 of version and flags.
    const auto found = std::find_end(bytes.begin(), bytes.end(), stco.begin(), stco.end());
    ASSERT_NE(found, bytes.end());
    const auto count = found + 8; // after version and flags
    std::fill(count, count + 4, std::uint8_t{0});
    *count = 0x40; // 2^30
    WriteFileBytes(file, bytes);
    // The save and the plain read are both expected to fail with status 1.
    for (const std::string args : {"tags --set title=Neu ", "tags "}) {
        SCOPED_TRACE(args);
        const TCliRun run = RunCli(args + ShellQuote(file.string()));
        EXPECT_EQ(run.status, 1);
        // The words follow the user's language; the file, the table and its count do not.
        for (const std::string& part :
             {file.string() + ": ", std::string("stco"), std::string("1073741824")})
            EXPECT_NE(run.err.find(part), std::string::npos) << run.err;
        EXPECT_TRUE(ReadFileBytes(file) == bytes);
        // The refused save leaves no temporary file behind.
        EXPECT_TRUE(TemporaryFileNames(dir.path()).empty());
    }
}
