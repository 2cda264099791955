// A user's library as real encoders and taggers leave it, one format per row: the community knows
// each recording with its right tags; the user's file, tagged by mutagen with wrong values and
// with items we do not map, is identified from a first start with nothing configured, accepted,
// and read back with mutagen. Saves of the formats written through TagLib are also refused and
// killed midway, which must leave the file as it was.
#include "cli_test_support.h"
#include "music_test_support.h"
#include "service_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

// The community's tags of one recording.
struct TCommunityTags {
    const char* title;
    const char* artist;
    const char* album;
    int track;
    int year;
    const char* genre;
    int bpm;
};

struct TFormat {
    const char* name;      // test name
    const char* extension; // of the user's file
    const char* kind;      // for the mutagen scripts: id3v2.3, id3v2.4, flac, ogg, opus, mp4
    const char* encode;    // the encoder's command line, %i the WAV, %o the file made
    std::vector<std::string> programs; // what it needs ("ffmpeg:NAME": FFmpeg with encoder NAME)
    TCommunityTags tags;
};

const TFormat kFormats[] = {
    {"Mp3Id3v23",
     "mp3",
     "id3v2.3",
     "lame --quiet -b 192 %i %o",
     {"lame"},
     {"Morgenlicht", "Die Nachtfalter", "Zwischen den Jahren", 3, 2001, "Jazz", 120}},
    {"Mp3Id3v24",
     "mp3",
     "id3v2.4",
     "lame --quiet -V 2 %i %o",
     {"lame"},
     {"Straßenbahn", "Grüße & Co", "Linie 7", 7, 1994, "Rock", 96}},
    {"Flac",
     "flac",
     "flac",
     "flac --silent -o %o %i",
     {"flac"},
     {"Nachtzug", "Anna Weiß", "Gleise", 2, 2010, "Kammerpop", 84}},
    {"OggVorbis",
     "ogg",
     "ogg",
     "oggenc -Q -q 4 -o %o %i",
     {"oggenc"},
     {"Der Fluss", "Ølberg Quartett", "Wasserläufe", 5, 1987, "Folk", 132}},
    {"Opus",
     "opus",
     "opus",
     "ffmpeg -v error -i %i -c:a libopus -b:a 128k %o",
     {"ffmpeg:libopus"},
     {"Funkenflug", "Kollektiv Süd", "Glut", 11, 2019, "Electronic", 124}},
    {"M4aAac",
     "m4a",
     "mp4",
     "ffmpeg -v error -i %i -c:a aac -b:a 160k %o",
     {"ffmpeg:aac"},
     {"Übers Meer", "Hafenchor", "Möwen und Masten", 9, 2005, "Pop", 102}},
};

// Tags the file with wrong values for every field the community has, and with items we do not
// map: a user-defined text (TXXX, a comment of its own, an MP4 freeform atom), a front cover and,
// in ID3, the original release year. Arguments: kind, file, cover picture (JPEG).
constexpr const char* kTagScript = R"(
import base64, sys
kind, path, cover = sys.argv[1:4]
picture = open(cover, 'rb').read()
title, artist, album, year, genre, bpm = ('Falscher Titel', 'Falscher Künstler', 'Falsches Album',
                                          '1999-05-01', 'Schlager', '90')
if kind.startswith('id3'):
    from mutagen.id3 import ID3, APIC, TALB, TBPM, TCON, TDOR, TDRC, TIT2, TPE1, TRCK, TXXX
    tags = ID3()
    for frame in (TIT2(encoding=3, text=title), TPE1(encoding=3, text=artist),
                  TALB(encoding=3, text=album), TRCK(encoding=3, text='9/12'),
                  TDRC(encoding=3, text=year), TCON(encoding=3, text=genre),
                  TBPM(encoding=3, text=bpm), TDOR(encoding=3, text='1987'),
                  TXXX(encoding=3, desc='Quelle', text='Plattenkiste Übersee'),
                  APIC(encoding=3, mime='image/jpeg', type=3, desc='Vorderseite', data=picture)):
        tags.add(frame)
    if kind == 'id3v2.3':
        tags.update_to_v23()  # TDRC as TYER and TDAT, TDOR as TORY, as v2.3 taggers write them
    tags.save(path, v2_version=3 if kind == 'id3v2.3' else 4)
elif kind == 'mp4':
    from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm
    audio = MP4(path)
    if audio.tags is None:
        audio.add_tags()
    audio.tags.update({'\xa9nam': [title], '\xa9ART': [artist], '\xa9alb': [album],
                       'trkn': [(9, 12)], '\xa9day': [year], '\xa9gen': [genre],
                       'tmpo': [int(bpm)],
                       '----:com.apple.iTunes:Quelle': [MP4FreeForm('Plattenkiste Übersee'.encode())],
                       'covr': [MP4Cover(picture, imageformat=MP4Cover.FORMAT_JPEG)]})
    audio.save()
else:
    import mutagen
    from mutagen.flac import Picture
    audio = mutagen.File(path)
    if audio.tags is None:
        audio.add_tags()
    audio.tags.update({'TITLE': title, 'ARTIST': artist, 'ALBUM': album, 'TRACKNUMBER': '9',
                       'TRACKTOTAL': '12', 'DATE': year, 'GENRE': genre, 'BPM': bpm,
                       'QUELLE': 'Plattenkiste Übersee'})
    cover = Picture()
    cover.type, cover.mime, cover.desc, cover.data = 3, 'image/jpeg', 'Vorderseite', picture
    cover.width, cover.height, cover.depth = 120, 120, 24
    if kind == 'flac':
        audio.add_picture(cover)
    else:
        audio.tags['METADATA_BLOCK_PICTURE'] = [base64.b64encode(cover.write()).decode('ascii')]
    audio.save()
)";

// Prints the file's tags as mutagen reads them, as JSON: "fields", the values of every item that
// holds one of the community's fields (track number without the total, the year's four digits,
// ID3 genres resolved), and "others", every other item (pictures as type, MIME type and the
// SHA-256 of their data); for ID3, "invalid" lists the frames that the tag's version cannot hold.
// Arguments: kind, file.
constexpr const char* kReadScript = R"(
import base64, hashlib, json, sys
import mutagen
from mutagen.flac import Picture
kind, path = sys.argv[1:3]
audio = mutagen.File(path)
fields, others, invalid = {}, {}, []
def picture(kind_, mime, data):
    return 'picture %d %s %s' % (kind_, mime, hashlib.sha256(data).hexdigest())
def field(name, value):
    value = str(value)
    if name == 'Track':
        value = value.split('/')[0]
    elif name == 'Year':
        value = value[:4]
    fields.setdefault(name, []).append(value)
if kind.startswith('id3'):
    mapped = {'TIT2': 'Title', 'TPE1': 'Artist', 'TALB': 'Album', 'TRCK': 'Track',
              'TDRC': 'Year', 'TCON': 'Genre', 'TBPM': 'BPM'}
    for key, frame in audio.tags.items():
        if frame.FrameID in mapped:
            for value in (frame.genres if frame.FrameID == 'TCON' else frame.text):
                field(mapped[frame.FrameID], value)
        elif frame.FrameID == 'APIC':
            others[key] = [picture(frame.type, frame.mime, frame.data)]
        else:
            others[key] = [frame.pprint()]
    # Frames in a form their tag's version cannot hold: v2.4 frames or UTF-8 in v2.3, v2.3
    # frames in v2.4.
    from mutagen.id3 import ID3
    raw = ID3(path, translate=False)
    only = {3: {'ASPI', 'EQU2', 'RVA2', 'SEEK', 'SIGN', 'TDEN', 'TDOR', 'TDRC', 'TDRL', 'TDTG',
                'TIPL', 'TMCL', 'TMOO', 'TPRO', 'TSOA', 'TSOP', 'TSOT', 'TSST'},
            4: {'EQUA', 'IPLS', 'RVAD', 'TDAT', 'TIME', 'TORY', 'TRDA', 'TSIZ', 'TYER'}}
    for frame in raw.values():
        if frame.FrameID in only[raw.version[1]] or (
                raw.version[1] == 3 and getattr(frame, 'encoding', 0) == 3):
            invalid.append('v2.%d %s' % (raw.version[1], frame.HashKey))
elif kind == 'mp4':
    mapped = {'\xa9nam': 'Title', '\xa9ART': 'Artist', '\xa9alb': 'Album', 'trkn': 'Track',
              '\xa9day': 'Year', '\xa9gen': 'Genre', 'tmpo': 'BPM'}
    for key, values in audio.tags.items():
        if key in mapped:
            for value in values:
                field(mapped[key], value[0] if key == 'trkn' else value)
        elif key == 'covr':
            others[key] = [picture(value.imageformat, '', bytes(value)) for value in values]
        else:
            others[key] = [bytes(value).decode() if key.startswith('----') else str(value)
                           for value in values]
else:
    mapped = {'TITLE': 'Title', 'ARTIST': 'Artist', 'ALBUM': 'Album', 'TRACKNUMBER': 'Track',
              'DATE': 'Year', 'GENRE': 'Genre', 'BPM': 'BPM'}
    for key, value in audio.tags:
        key = key.upper()
        if key in mapped:
            field(mapped[key], value)
        elif key == 'METADATA_BLOCK_PICTURE':
            cover = Picture(base64.b64decode(value))
            others.setdefault(key, []).append(picture(cover.type, cover.mime, cover.data))
        else:
            others.setdefault(key, []).append(value)
    for cover in getattr(audio, 'pictures', []):
        others.setdefault('PICTURE', []).append(picture(cover.type, cover.mime, cover.data))
print(json.dumps({'fields': fields, 'others': others, 'invalid': invalid}, sort_keys=True))
)";

// The name of the first program or FFmpeg encoder the format needs that this machine lacks; ""
// when all are there (and sox, lame, FFmpeg and mutagen, which every row needs).
std::string MissingTool(const std::vector<std::string>& programs) {
    for (const char* program : {"sox", "lame", "ffmpeg"})
        if (!HaveProgram(program))
            return program;
    if (!HaveMutagen())
        return "mutagen";
    for (const std::string& program : programs) {
        if (program.starts_with("ffmpeg:")) {
            const std::string encoder = program.substr(7);
            if (RunCommand("ffmpeg -hide_banner -encoders 2>/dev/null | grep -qw " +
                           ShellQuote(encoder)) != 0)
                return "ffmpeg's encoder " + encoder;
        } else if (!HaveProgram(program)) {
            return program;
        }
    }
    return "";
}

// Runs the encoder's command line on wav, making file.
bool Encode(std::string command, const fs::path& wav, const fs::path& file) {
    for (const auto& [mark, path] : {std::pair{"%i", wav}, std::pair{"%o", file}})
        command.replace(command.find(mark), 2, ShellQuote(path.string()));
    return RunCommand(command + " </dev/null 2>&1") == 0;
}

// FFmpeg's checksum of the audio packets alone: tags and covers do not enter.
std::string AudioChecksum(const fs::path& file) {
    std::string sum;
    RunCommand("ffmpeg -v error -i " + ShellQuote(file.string()) + " -map 0:a -c copy -f md5 -",
               &sum);
    return sum;
}

nlohmann::json ReadBack(const char* kind, const fs::path& file) {
    std::string out;
    if (RunPythonScript(kReadScript, {kind, file.string()}, &out) != 0)
        return nullptr;
    return nlohmann::json::parse(out, nullptr, false);
}

// The environment of a user's first start: home, configuration, data, cache and runtime
// directories of their own below home, nothing configured; PATH stays as it is, with ffmpeg.
std::string FirstStart(const fs::path& home) {
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    const auto at = [&](const char* name, const fs::path& path) {
        return std::string(name) + "=" + ShellQuote(path.string());
    };
    return at("HOME", home) + " " + at("XDG_CONFIG_HOME", home / ".config") + " " +
           at("XDG_DATA_HOME", home / ".local/share") + " " +
           at("XDG_CACHE_HOME", home / ".cache") + " " + at("XDG_RUNTIME_DIR", home / "run");
}

// Each format with a recording of its own, so every row is a separate identification.
class CliRealLibrary : public ::testing::TestWithParam<std::size_t> {
protected:
    const TFormat& Format() const { return kFormats[GetParam()]; }
    int Piece() const { return 40 + static_cast<int>(GetParam()); }

    // Half a minute of music as a WAV and a front cover picture.
    void MakeRecording() {
        ASSERT_TRUE(MakeMusicWav(Piece(), 32, 12, dir.path(), wav));
        ASSERT_EQ(RunCommand("ffmpeg -v error -f lavfi -i testsrc=size=120x120 -frames:v 1 " +
                             ShellQuote(cover.string()) + " </dev/null 2>&1"),
                  0);
    }

    // An identification from a first start in home: verocantine-cli identify ARGS.
    TCliRun Identify(const fs::path& home, const std::string& args) {
        return RunCli("identify --service " + ShellQuote(service.BaseURL()) + " " + args,
                      FirstStart(home));
    }

    TTempDir dir;
    TServiceProcess service;
    const fs::path wav = dir / "piece.wav";
    const fs::path cover = dir / "cover.jpg";
};

TEST_P(CliRealLibrary, WrongTagsAreCorrectedFromTheCommunityAndNothingElseChanges) {
    const TFormat& format = Format();
    if (const std::string missing = MissingTool(format.programs); !missing.empty())
        GTEST_SKIP() << missing << " is not installed";
    ASSERT_TRUE(service.Start(dir / "service")) << service.Error();
    ASSERT_NO_FATAL_FAILURE(MakeRecording());
    const TCommunityTags& right = format.tags;

    // The community learns the recording from another member's MP3 with the right tags.
    const fs::path library = dir / "library.mp3";
    ASSERT_TRUE(Lame(wav, 128, library));
    const TCliRun tagged = RunCli(
        "tags " + ShellQuote(library.string()) + " --set Title=" + ShellQuote(right.title) +
        " --set Artist=" + ShellQuote(right.artist) + " --set Album=" + ShellQuote(right.album) +
        " --set Track=" + std::to_string(right.track) +
        " --set Year=" + std::to_string(right.year) + " --set genre=" + ShellQuote(right.genre) +
        " --set bpm=" + std::to_string(right.bpm));
    ASSERT_EQ(tagged.status, 0) << tagged.err;
    const TCliRun contributed = Identify(dir / "member", ShellQuote(library.string()));
    ASSERT_EQ(contributed.status, 0) << contributed.err;
    ASSERT_NE(
        contributed.err.find("1 Dateien: 0 mit neuen Daten, 0 unverändert, 1 neu beigetragen"),
        std::string::npos)
        << contributed.err;

    // The user's file, from the same recording through the format's own encoder, wrongly tagged.
    fs::create_directories(dir / "music");
    const fs::path file = dir / "music" / (std::string("piece.") + format.extension);
    ASSERT_TRUE(Encode(format.encode, wav, file)) << format.encode;
    ASSERT_EQ(RunPythonScript(kTagScript, {format.kind, file.string(), cover.string()}), 0);
    const nlohmann::json before = ReadBack(format.kind, file);
    ASSERT_TRUE(before.is_object());
    ASSERT_EQ(before["fields"]["Title"], nlohmann::json::array({"Falscher Titel"}));
    ASSERT_EQ(before["invalid"], nlohmann::json::array());
    const std::string audio = AudioChecksum(file);
    ASSERT_NE(audio, "");
    const std::vector<std::uint8_t> userFile = ReadFileBytes(file);

    const fs::path home = dir / "user";
    const TCliRun accepted = Identify(home, "--json --accept-all " + ShellQuote(file.string()));
    ASSERT_EQ(accepted.status, 0) << accepted.err;
    const std::vector<nlohmann::json> entries = JsonLines(accepted.out);
    ASSERT_EQ(entries.size(), 1u) << accepted.out << accepted.err;
    const nlohmann::json expected = {{"Title", right.title}, {"Artist", right.artist},
                                     {"Album", right.album}, {"Track", right.track},
                                     {"Year", right.year},   {"Genre", right.genre},
                                     {"BPM", right.bpm}};
    for (const auto& [name, value] : expected.items())
        EXPECT_EQ(entries[0]["remote"][name], value) << name;
    // The file's own values as we read them: the wrong ones mutagen wrote. Numbers are taken whole
    // (a track 9/12 counts as none); only an ID3 date gives its year (v2.3 TYER, v2.4 TDRC).
    nlohmann::json wrong = {{"Title", "Falscher Titel"},
                            {"Artist", "Falscher Künstler"},
                            {"Album", "Falsches Album"},
                            {"Genre", "Schlager"},
                            {"BPM", 90}};
    if (std::string_view(format.kind).starts_with("id3"))
        wrong["Year"] = 1999;
    for (const auto& [name, value] : wrong.items())
        EXPECT_EQ(entries[0]["local"][name], value) << "the file's own " << name;
    EXPECT_EQ(entries[0]["written"], true) << entries[0].dump() << "\n" << accepted.err;

    // mutagen reads every field as the community has it, once; every other item is still there.
    const nlohmann::json after = ReadBack(format.kind, file);
    ASSERT_TRUE(after.is_object());
    for (const auto& [name, value] : expected.items()) {
        const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
        EXPECT_EQ(after["fields"][name], nlohmann::json::array({text})) << name;
    }
    for (const auto& [key, values] : before["others"].items())
        EXPECT_EQ(after["others"][key], values) << key << " changed or lost";
    EXPECT_EQ(after["invalid"], nlohmann::json::array());
    EXPECT_EQ(AudioChecksum(file), audio) << "the audio changed";

    // Our own reader reads back what was written: nothing differs any more.
    const TCliRun again = Identify(home, "--json " + ShellQuote(file.string()));
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "") << again.err;

    // The acceptance is one step in the change journal, with the fields it changed; undoing it
    // gives the user's file back byte for byte.
    const std::vector<nlohmann::json> history =
        JsonLines(RunCli("history --json", FirstStart(home)).out);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["kind"], "identify --accept-all");
    const std::vector<nlohmann::json> files =
        JsonLines(RunCli("history --json " + history[0]["id"].dump(), FirstStart(home)).out);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0]["path"], fs::absolute(file).lexically_normal().string());
    EXPECT_TRUE(std::count(files[0]["fields"].begin(), files[0]["fields"].end(),
                           nlohmann::json{{"name", "Title"},
                                          {"before", "Falscher Titel"},
                                          {"after", right.title}}) == 1)
        << files[0].dump();
    const TCliRun undo = RunCli("undo", FirstStart(home));
    EXPECT_EQ(undo.status, 0) << undo.out << undo.err;
    EXPECT_TRUE(ReadFileBytes(file) == userFile) << "not restored byte for byte";
}

INSTANTIATE_TEST_SUITE_P(Formats, CliRealLibrary,
                         ::testing::Range<std::size_t>(0, std::size(kFormats)),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return std::string(kFormats[info.param].name);
                         });

// The formats whose tags TagLib writes: a save the system refuses and a save whose process is
// killed midway leave the file byte for byte.
class CliRealLibrarySaves : public CliRealLibrary {};

TEST_P(CliRealLibrarySaves, RefusedAndKilledSavesLeaveTheFile) {
    const TFormat& format = Format();
    if (const std::string missing = MissingTool(format.programs); !missing.empty())
        GTEST_SKIP() << missing << " is not installed";
    ASSERT_NO_FATAL_FAILURE(MakeRecording());
    // A long file (the recording over and over, the packets copied), so that the save is still
    // under way when it is killed; then tagged as a user's file.
    const fs::path encoded = dir / (std::string("once.") + format.extension);
    ASSERT_TRUE(Encode(format.encode, wav, encoded)) << format.encode;
    const auto repeats = 64 * 1024 * 1024 / fs::file_size(encoded) + 2;
    fs::create_directories(dir / "album");
    const fs::path file = dir / "album" / (std::string("long.") + format.extension);
    ASSERT_EQ(RunCommand("ffmpeg -v error -stream_loop " + std::to_string(repeats) + " -i " +
                         ShellQuote(encoded.string()) + " -map 0:a -c copy " +
                         ShellQuote(file.string()) + " </dev/null 2>&1"),
              0);
    ASSERT_EQ(RunPythonScript(kTagScript, {format.kind, file.string(), cover.string()}), 0);
    const std::vector<std::uint8_t> original = ReadFileBytes(file);
    ASSERT_GT(original.size(), 64u * 1024 * 1024);

    {
        SCOPED_TRACE("refused: the file has a second name");
        const fs::path secondName = dir / "album" / (std::string("same.") + format.extension);
        fs::create_hard_link(file, secondName);
        const TCliRun refused = RunCli("tags --set title=Neu " + ShellQuote(file.string()));
        EXPECT_EQ(refused.status, 1) << refused.out;
        EXPECT_NE(refused.err.find("2 harte Links"), std::string::npos) << refused.err;
        EXPECT_TRUE(ReadFileBytes(file) == original);
        EXPECT_TRUE(TemporaryFileNames(dir / "album").empty());
        fs::remove(secondName);
    }
    {
        SCOPED_TRACE("killed while it writes");
        bool caught = false;
        const int status = SignalDuringSave(file, "Neu", SIGKILL, caught);
        ASSERT_TRUE(caught) << "the save ended before its temporary file was seen";
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_TRUE(ReadFileBytes(file) == original);
    }
}

INSTANTIATE_TEST_SUITE_P(TagLibFormats, CliRealLibrarySaves, ::testing::Values(3u, 4u, 5u),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return std::string(kFormats[info.param].name);
                         });

} // namespace
