#include "afpdecode_unit.h"
#include "afpdecoder_ext_unit.h"
#include "fingerprint_test_support.h"
#include "music_test_support.h"
#include "syspfadutil_unit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The external decoder with the real FFmpeg: the same piece as WAV (read by the built-in reader),
// FLAC, Ogg Vorbis and the sound track of a video must give the same title in file and in pipe
// mode; the decoder's failures give their texts; no file name can make anything else run.

namespace {
const std::string kFFmpeg = FFmpegPresetCmd(GetProgramFilesDirectory());
const std::string kPipe = kFFmpegPresetPipeOutParam;

class ExtDecoder : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!HaveProgram("sox") || !HaveProgram("flac") || !HaveProgram("oggenc") ||
            !HaveProgram("ffmpeg"))
            return;
        dir = std::make_unique<TTempDir>();
        const std::string wav = ShellQuote((*dir / "piece.wav").string());
        ready = Sox("-n -r 44100 -c 2 -b 16", *dir / "piece.wav",
                    "synth 25 sine 100:1600 synth 25 square mix 300-900 tremolo 0.3 85 gain -6") &&
                RunCommand("flac --silent -o " + ShellQuote((*dir / "piece.flac").string()) + " " +
                           wav + " 2>&1") == 0 &&
                RunCommand("oggenc -Q -q 4 -o " + ShellQuote((*dir / "piece.ogg").string()) + " " +
                           wav + " 2>&1") == 0 &&
                RunCommand(
                    "ffmpeg -loglevel error -f lavfi -i testsrc=duration=25:size=160x120:rate=10 "
                    "-i " +
                    wav + " -c:v mpeg4 -c:a aac -shortest -y " +
                    ShellQuote((*dir / "piece.mp4").string()) + " 2>&1") == 0;
        TAFPDecoder decoder;
        ready = ready && decoder.AFPDecode((*dir / "piece.wav").string(), reference);
    }
    static void TearDownTestSuite() { dir.reset(); }
    void SetUp() override {
        if (!ready)
            GTEST_SKIP() << "sox, flac, oggenc and ffmpeg are needed";
    }

    static std::string File(const std::string& name) { return (*dir / name).string(); }

    static std::unique_ptr<TTempDir> dir;
    static bool ready;
    static RAFP reference; // the WAV through the built-in PCM reader
};
std::unique_ptr<TTempDir> ExtDecoder::dir;
bool ExtDecoder::ready = false;
RAFP ExtDecoder::reference;

bool DirectoryIsEmpty(const std::filesystem::path& path) {
    return std::filesystem::directory_iterator(path) == std::filesystem::directory_iterator();
}
} // namespace

TEST_F(ExtDecoder, CompressedAndVideoFilesFingerprintLikeTheWav) {
    const std::filesystem::path tempDir = *dir / "decoder-temp";
    std::filesystem::create_directory(tempDir);
    struct TCase {
        std::string file;
        RAfpDecodertype mode;
        std::string command;
    };
    const std::string to8Bit = "ffmpeg -loglevel quiet -i %i -f wav -c:a pcm_u8 %o";
    const std::vector<TCase> cases = {
        {"piece.flac", dtExtFile, kFFmpeg}, {"piece.flac", dtExtPipe, kFFmpeg},
        {"piece.ogg", dtExtFile, kFFmpeg},  {"piece.ogg", dtExtPipe, kFFmpeg},
        {"piece.mp4", dtExtFile, kFFmpeg},  {"piece.mp4", dtExtPipe, kFFmpeg},
        {"piece.flac", dtExtPipe, to8Bit},
    };
    for (const TCase& test : cases) {
        TAFPDecoder decoder;
        decoder.SetDecodertype(test.mode);
        decoder.SetExtDecodercmd(test.command);
        decoder.SetExtDecoderPipeOutParam(kPipe);
        decoder.SetExtDecoderForAllFormats(true);
        decoder.SetTempDir(tempDir.string());
        RAFP afp;
        const std::string what =
            test.file + (test.mode == dtExtFile ? " file " : " pipe ") + test.command;
        ASSERT_TRUE(decoder.AFPDecode(File(test.file), afp)) << what << ": " << decoder.LastError();
        EXPECT_EQ(afp.typ, u'A');
        const TComparison comparison = CompareFingerprints(reference, afp);
        EXPECT_TRUE(comparison.sameTitle) << what << ": " << comparison.share << " %";
        EXPECT_GE(comparison.share, 85) << what;
        EXPECT_TRUE(DirectoryIsEmpty(tempDir)) << what << ": temporary WAV left behind";
    }
}

// Every way the decoder program can fail, in both modes: the texts of the decoder and of the
// decoder front, and no temporary file left behind.
TEST_F(ExtDecoder, FailuresAndTheirTexts) {
    const std::filesystem::path tempDir = *dir / "failure-temp";
    std::filesystem::create_directory(tempDir);
    struct TCase {
        std::string command;
        RAfpDecodertype mode;
        std::string decoderText; // pipe mode: the decoder's own lasterror
        std::string frontText;   // LastError of AFPDecode
    };
    const std::vector<TCase> cases = {
        {"ffmpeg -loglevel quiet -i %i -f wav -c:a pcm_f32le %o", dtExtPipe,
         "decoderoutputstream error (not pcm)", "ext decode error (pipemode)"},
        {"true %i", dtExtPipe, "decoderoutputstream error (empty)", "ext decode error (pipemode)"},
        {"printf RIFF", dtExtPipe, "decoderoutputstream error (read header)",
         "ext decode error (pipemode)"},
        {"sh -c 'echo broken >&2; exit 3'", dtExtPipe, "broken process exit code 3 ",
         "ext decode error (pipemode)"},
        {"sh -c 'exit 3'", dtExtPipe, "process exit code 3 ", "ext decode error (pipemode)"},
        {"", dtExtPipe, "command line is empty ", "ext decode error (pipemode)"},
        {"/nonexistent/decoder %i", dtExtPipe, "No such file or directory ",
         "ext decode error (pipemode)"},
        // the decoder wrote the file, but failed: its output is not used
        {"sh -c 'cp \"$0\" \"$1\"; exit 1' %i %o", dtExtFile, "",
         "ext decode error (filemode,decode)"},
        {"", dtExtFile, "", "ext decode error (filemode,decode)"},
        // without %o the decoder writes elsewhere: nothing to read
        {"true %i", dtExtFile, "", "decode result fehler (length)"},
        // a float WAV is not read
        {"ffmpeg -loglevel quiet -i %i -f wav -c:a pcm_f32le -y %o", dtExtFile, "",
         "decode result fehler (length)"},
    };
    for (const TCase& test : cases) {
        if (test.mode == dtExtPipe) {
            TAFPDecoder_ext ext;
            ext.Fextdecodercmd = test.command;
            ext.FextDecoderPipeOutParam = kPipe;
            TSampleRecorder recorder;
            std::string lasterror;
            EXPECT_FALSE(ext.extdodecode(File("piece.flac"), RHeaderinf{}, recorder, lasterror))
                << test.command;
            EXPECT_EQ(lasterror, test.decoderText) << test.command;
            EXPECT_TRUE(recorder.samples.empty()) << test.command;
        }
        TAFPDecoder decoder;
        decoder.SetDecodertype(test.mode);
        decoder.SetExtDecodercmd(test.command);
        decoder.SetExtDecoderPipeOutParam(kPipe);
        decoder.SetExtDecoderForAllFormats(true);
        decoder.SetTempDir(tempDir.string());
        RAFP afp;
        EXPECT_FALSE(decoder.AFPDecode(File("piece.flac"), afp)) << test.command;
        EXPECT_EQ(decoder.LastError(), test.frontText) << test.command;
        EXPECT_FALSE(afp.loaded);
        EXPECT_TRUE(DirectoryIsEmpty(tempDir)) << test.command;
    }
}

// Whether a format has a decoder as the decoder is set up: the built-in one takes WAV, MP3, FLAC,
// Ogg and Opus, an external one every other audio format, a picture needs the image decoder, MIDI
// none.
TEST(DecoderChoice, CanDecodeByFormatAndDecoderType) {
    struct TCase {
        const char* file;
        RAfpDecodertype type;
        bool imageDecoder;
        bool expected;
    };
    const TCase cases[] = {
        {"a.wav", dtACM, false, true},      {"a.MP3", dtACM, false, true},
        {"a.flac", dtACM, false, true},     {"a.ogg", dtACM, false, true},
        {"a.Opus", dtACM, false, true},     {"a.oga", dtACM, false, true},
        {"a.m4a", dtACM, false, false},     {"a.wma", dtACM, false, false},
        {"a.flac", dtExtPipe, false, true}, {"a.wma", dtExtFile, false, true},
        {"a.mid", dtExtPipe, false, false}, {"a.png", dtExtPipe, false, false},
        {"a.png", dtACM, true, true},
    };
    for (const TCase& c : cases) {
        TAFPDecoder decoder;
        decoder.SetDecodertype(c.type);
        if (c.imageDecoder)
            decoder.SetImgDecoderDir("/usr/bin");
        EXPECT_EQ(decoder.CanDecode(c.file), c.expected) << c.file << " " << int(c.type);
    }
}

// A decoder that hangs is killed at the time-out, in both modes.
TEST_F(ExtDecoder, HangingDecoderIsEnded) {
    TAFPDecoder_ext ext;
    ext.Fextdecodercmd = "sleep 30";
    ext.FTimeoutMs = 300;
    ext.FTempdir = dir->path().string();
    const auto start = std::chrono::steady_clock::now();

    TSampleRecorder recorder;
    std::string lasterror;
    EXPECT_FALSE(ext.extdodecode(File("piece.flac"), RHeaderinf{}, recorder, lasterror));
    EXPECT_EQ(lasterror, "processtimeout after 300 ms ");

    std::string output;
    EXPECT_FALSE(ext.extdodecodetofile(File("piece.flac"), output));
    EXPECT_EQ(output, (*dir / (ext.InstanceUniqueTmpName() + ".wav")).string());

    // Both calls returned long before the sleep would have ended.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// A file name full of shell syntax is one argument: the file is decoded and nothing else runs.
TEST_F(ExtDecoder, HostileFileNameRunsNothing) {
    const std::string name = "it's \"odd\"; $(touch pwned) `touch pwned` & x\n|y > z.flac";
    const std::filesystem::path hostile = *dir / name;
    std::filesystem::copy_file(*dir / "piece.flac", hostile);
    ASSERT_FALSE(std::filesystem::exists("pwned"));
    for (RAfpDecodertype mode : {dtExtFile, dtExtPipe}) {
        TAFPDecoder decoder;
        decoder.SetDecodertype(mode);
        decoder.SetExtDecodercmd(kFFmpeg);
        decoder.SetExtDecoderPipeOutParam(kPipe);
        RAFP afp;
        ASSERT_TRUE(decoder.AFPDecode(hostile.string(), afp)) << decoder.LastError();
        EXPECT_TRUE(CompareFingerprints(reference, afp).sameTitle);
    }
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    EXPECT_FALSE(std::filesystem::exists(*dir / "pwned"));
    EXPECT_FALSE(std::filesystem::exists(*dir / "z.flac"));
}

// Temporary names: thread id, "_", a GUID; different for every decoder, also across threads.
TEST(ExtDecoderSettings, UniqueTemporaryNames) {
    TAFPDecoder_ext first;
    TAFPDecoder_ext second;
    std::string onOtherThread;
    std::thread([&] { onOtherThread = TAFPDecoder_ext().InstanceUniqueTmpName(); }).join();
    const std::regex form(
        "[0-9]+_[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    for (const std::string& name :
         {first.InstanceUniqueTmpName(), second.InstanceUniqueTmpName(), onOtherThread})
        EXPECT_TRUE(std::regex_match(name, form)) << name;
    EXPECT_NE(first.InstanceUniqueTmpName(), second.InstanceUniqueTmpName());
    EXPECT_NE(first.InstanceUniqueTmpName().substr(0, first.InstanceUniqueTmpName().find('_')),
              onOtherThread.substr(0, onOtherThread.find('_')));
}

// The configuration's decoder settings as the run applies them, and the FFmpeg preset.
TEST(ExtDecoderSettings, ApplyAndPreset) {
    TTempDir dir;
    struct TCase {
        RExtDecoderSettings settings;
        RAfpDecodertype type;
        std::string tempDir; // expected; "" the default
    };
    const std::string existing = dir.path().string();
    const std::vector<TCase> cases = {
        {{false, true, "ffmpeg %i", "pipe:1", existing}, dtACM, ""},
        {{true, true, "", "pipe:1", existing}, dtACM, ""},
        {{true, false, "ffmpeg %i", "pipe:1", existing}, dtExtFile, existing},
        {{true, true, "ffmpeg %i", "pipe:1", existing + "/missing"}, dtExtPipe, ""},
        {{true, true, "ffmpeg %i", "pipe:1", ""}, dtExtPipe, ""},
    };
    for (const TCase& test : cases) {
        TAFPDecoder decoder;
        const std::string defaultTempDir = decoder.TempDir();
        ApplyExtDecoderSettings(decoder, test.settings);
        EXPECT_EQ(decoder.Decodertype(), test.type) << test.settings.ExtDecoderCMD;
        const bool applied = test.type != dtACM;
        EXPECT_EQ(decoder.ExtDecodercmd(), applied ? test.settings.ExtDecoderCMD : "");
        EXPECT_EQ(decoder.ExtDecoderPipeOutParam(), applied ? "pipe:1" : "");
        EXPECT_EQ(decoder.TempDir(), test.tempDir.empty() ? defaultTempDir : test.tempDir);
    }

    EXPECT_EQ(FFmpegPresetCmd("/opt/my \"ff\"/bin/"),
              R"("/opt/my \"ff\"/bin/ffmpeg" -loglevel quiet -i "%i" -f wav -t 1260 -y "%o")");

    // The preset of earlier versions, which cut the audio at 50 MB, becomes the current one
    // wherever ffmpeg lies; any other command stays as it is.
    const std::vector<std::pair<std::string, std::string>> mending = {
        {R"("/usr/bin/ffmpeg" -loglevel quiet -i "%i" -f wav -fs 50000000 -y "%o")",
         FFmpegPresetCmd("/usr/bin")},
        {R"("/opt/my \"ff\"/bin/ffmpeg" -loglevel quiet -i "%i" -f wav -fs 50000000 -y "%o")",
         FFmpegPresetCmd("/opt/my \"ff\"/bin")},
        {R"("/usr/bin/ffmpeg" -loglevel quiet -i "%i" -f wav -fs 90000000 -y "%o")", ""},
        {R"(ffmpeg -loglevel quiet -i "%i" -f wav -fs 50000000 -y "%o")", ""},
        {R"("/usr/bin/avconv" -loglevel quiet -i "%i" -f wav -fs 50000000 -y "%o")", ""},
        {R"("/usr/bin/ffmpeg" -af volume=2 -loglevel quiet -i "%i" -f wav -fs 50000000 -y "%o")",
         ""},
        {FFmpegPresetCmd("/usr/bin"), ""},
    };
    for (const auto& [stored, mended] : mending) {
        std::string cmd = stored;
        EXPECT_EQ(MendOldFFmpegPresetCmd(cmd), !mended.empty()) << stored;
        EXPECT_EQ(cmd, mended.empty() ? stored : mended);
    }
}

namespace {
// The FFmpeg preset behind a shell that first notes each start in a log: how many times the
// external decoder ran.
class StartCountingDecoder {
public:
    explicit StartCountingDecoder(const std::filesystem::path& log) : log(log) {}
    std::string Command() const {
        return "sh -c 'echo started >> \"$2\"; exec ffmpeg -loglevel quiet -i \"$0\" -f wav -t "
               "1260 -y \"$1\"' %i %o " +
               ShellQuote(log.string());
    }
    size_t Starts() const {
        std::ifstream in(log);
        size_t lines = 0;
        for (std::string line; std::getline(in, line);)
            ++lines;
        return lines;
    }

private:
    std::filesystem::path log;
};
} // namespace

// With an external decoder configured, every format the built-in decoder reads stays with it;
// only the rest goes out, or everything when the decoder is told to take all formats.
TEST_F(ExtDecoder, OnlyFormatsTheBuiltInDecoderCannotReadStartIt) {
    const std::string wav = ShellQuote(File("piece.wav"));
    ASSERT_TRUE(Lame(File("piece.wav"), 128, File("piece.mp3")));
    ASSERT_TRUE(Sox(wav + " -e ima-adpcm", File("adpcm.wav"), ""));
    ASSERT_EQ(RunCommand("ffmpeg -loglevel error -i " + wav + " -c:a aac -y " +
                         ShellQuote(File("piece.m4a")) + " 2>&1"),
              0);
    const bool haveOpus = RunCommand("ffmpeg -loglevel error -i " + wav + " -c:a libopus -y " +
                                     ShellQuote(File("piece.opus")) + " 2>&1") == 0;
    const StartCountingDecoder counter(*dir / "starts.log");
    struct TCase {
        std::string file;
        bool allFormats;
        bool external;
    };
    std::vector<TCase> cases = {
        {"piece.mp3", false, false}, {"piece.flac", false, false}, {"piece.ogg", false, false},
        {"adpcm.wav", false, false}, {"piece.wav", false, false},  {"piece.m4a", false, true},
        {"piece.mp4", false, true},  {"piece.mp3", true, true},    {"piece.flac", true, true},
        {"piece.wav", true, false}, // plain PCM is always read directly
    };
    if (haveOpus)
        cases.push_back({"piece.opus", false, false});
    for (const RAfpDecodertype mode : {dtExtPipe, dtExtFile}) {
        for (const TCase& test : cases) {
            TAFPDecoder decoder;
            decoder.SetDecodertype(mode);
            decoder.SetExtDecodercmd(counter.Command());
            decoder.SetExtDecoderPipeOutParam(kPipe);
            decoder.SetExtDecoderForAllFormats(test.allFormats);
            EXPECT_TRUE(decoder.CanDecode(File(test.file)));
            const size_t before = counter.Starts();
            RAFP afp;
            const std::string what = test.file + (mode == dtExtFile ? " file" : " pipe") +
                                     (test.allFormats ? " all formats" : "");
            ASSERT_TRUE(decoder.AFPDecode(File(test.file), afp))
                << what << ": " << decoder.LastError();
            EXPECT_EQ(counter.Starts() - before, test.external ? 1u : 0u) << what;
            EXPECT_TRUE(CompareFingerprints(reference, afp).sameTitle) << what;
        }
    }
}

// A WAV codec the built-in decoder does not know goes to the external decoder after all.
TEST_F(ExtDecoder, WavCodecTheBuiltInDecoderRefusesGoesOut) {
    ASSERT_EQ(RunCommand("ffmpeg -loglevel error -i " + ShellQuote(File("piece.wav")) +
                         " -c:a adpcm_yamaha -y " + ShellQuote(File("yamaha.wav")) + " 2>&1"),
              0);
    const StartCountingDecoder counter(*dir / "refused.log");
    TAFPDecoder builtIn;
    RAFP afp;
    ASSERT_FALSE(builtIn.AFPDecode(File("yamaha.wav"), afp)) << "the built-in decoder read it";

    TAFPDecoder decoder;
    decoder.SetDecodertype(dtExtPipe);
    decoder.SetExtDecodercmd(counter.Command());
    decoder.SetExtDecoderPipeOutParam(kPipe);
    ASSERT_TRUE(decoder.AFPDecode(File("yamaha.wav"), afp)) << decoder.LastError();
    EXPECT_EQ(counter.Starts(), 1u);
    EXPECT_TRUE(CompareFingerprints(reference, afp).sameTitle);
}

// A huge ID3 tag stays with the built-in decoder, which skips it unread, on the default settings
// (the FFmpeg preset in pipe mode): FFmpeg would parse every one of its frames.
TEST_F(ExtDecoder, HugeId3TagIsNotSentToTheExternalDecoder) {
    ASSERT_TRUE(Lame(File("piece.wav"), 128, File("plain.mp3")));
    std::vector<uint8_t> bytes = TxxxTag(200000);
    const std::vector<uint8_t> mp3 = ReadFileBytes(File("plain.mp3"));
    bytes.insert(bytes.end(), mp3.begin(), mp3.end());
    WriteFileBytes(File("txxx.mp3"), bytes);

    const StartCountingDecoder counter(*dir / "txxx.log");
    RExtDecoderSettings settings;
    settings.ExtDecoderVerwenden = true;
    settings.ExtDecoderPipeModus = true;
    settings.ExtDecoderCMD = counter.Command();
    settings.ExtDecoderPipeoutParam = kPipe;
    TAFPDecoder decoder;
    ApplyExtDecoderSettings(decoder, settings);
    RAFP afp;
    ASSERT_TRUE(decoder.AFPDecode(File("txxx.mp3"), afp)) << decoder.LastError();
    EXPECT_EQ(counter.Starts(), 0u);
    EXPECT_TRUE(CompareFingerprints(reference, afp).sameTitle);
}

// A 9-minute track (music-like, a real MP3) through the FFmpeg preset in both modes gives the
// whole audio: as many windows as its own WAV, and the same title.
TEST_F(ExtDecoder, NineMinuteTrackIsDecodedWhole) {
    const std::filesystem::path wav = *dir / "long.wav";
    const std::filesystem::path mp3 = *dir / "long.mp3";
    ASSERT_TRUE(MakeMusicWav(3, 540, 30, dir->path(), wav));
    ASSERT_TRUE(Lame(wav, 192, mp3));
    TAFPDecoder direct;
    RAFP own;
    ASSERT_TRUE(direct.AFPDecode(wav.string(), own)) << direct.LastError();
    EXPECT_GT(own.p1.size(), 2100u);
    for (const RAfpDecodertype mode : {dtExtFile, dtExtPipe}) {
        TAFPDecoder decoder;
        decoder.SetDecodertype(mode);
        decoder.SetExtDecodercmd(kFFmpeg);
        decoder.SetExtDecoderPipeOutParam(kPipe);
        decoder.SetExtDecoderForAllFormats(true);
        RAFP afp;
        const char* what = mode == dtExtFile ? "file mode" : "pipe mode";
        ASSERT_TRUE(decoder.AFPDecode(mp3.string(), afp)) << what << ": " << decoder.LastError();
        EXPECT_NEAR(static_cast<double>(afp.p1.size()), static_cast<double>(own.p1.size()), 1)
            << what;
        const TComparison comparison = CompareFingerprints(own, afp);
        EXPECT_TRUE(comparison.sameTitle) << what << ": " << comparison.share << " %";
    }
}

// A decoder that never stops writing (endless noise) in pipe mode: the reader takes the 20 minutes
// the fingerprint keeps, ends the program and gives the full fingerprint.
TEST_F(ExtDecoder, PipeReaderEndsAnEndlessDecoder) {
    TAFPDecoder decoder;
    decoder.SetDecodertype(dtExtPipe);
    decoder.SetExtDecodercmd(
        "ffmpeg -loglevel quiet -f lavfi -i anoisesrc=r=48000:a=0.3:c=pink -ac 2 -f wav %o");
    decoder.SetExtDecoderPipeOutParam(kPipe);
    decoder.SetExtDecoderForAllFormats(true);
    RAFP afp;
    ASSERT_TRUE(decoder.AFPDecode(File("piece.flac"), afp)) << decoder.LastError();
    EXPECT_EQ(afp.p1.size(),
              static_cast<size_t>(TAFPDecoder::kMostWindows - 2 * TAFPDecoder::kDroppedWindows));
}
