#include "afpdecode_unit.h"
#include "afpdecoder_acm_unit.h"
#include "fingerprint_test_support.h"
#include "mediainfo_unit.h"
#include "mpg123_decode.h"
#include "music_test_support.h"

#include <gtest/gtest.h>
#include <mpg123.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {
constexpr size_t kChunk = TAFPDecoder_acm::kInputBufferSize;

struct TAcmResult {
    bool result = false;
    std::string error;
    std::vector<int16_t> samples;
};

TAcmResult AcmDecode(const std::filesystem::path& path) {
    RHeaderinf header;
    TMediaInfo::ReadFrameHeader(path.string(), false, false, PcbStatus{}, header);
    TAFPDecoder_acm decoder;
    TSampleRecorder recorder;
    TAcmResult decoded;
    decoded.result = decoder.acmdodecode(path.string(), header, recorder, decoded.error);
    decoded.samples = std::move(recorder.samples);
    return decoded;
}

class AFPDecoderAcmMp3 : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!HaveProgram("sox") || !HaveProgram("lame"))
            return;
        dir = std::make_unique<TTempDir>();
        // 70 s at 128 kbit/s: about 1.1 MB, so the input spans three chunks.
        const std::filesystem::path wav = *dir / "piece.wav";
        ready = Sox("-n -r 44100 -c 2 -b 16", wav,
                    "synth 70 sine 100:1600 synth 70 square mix 300-900 tremolo 0.15 85 gain -6") &&
                Lame(wav, 128, *dir / "piece.mp3");
        if (!ready)
            return;
        mp3 = ReadFileBytes(*dir / "piece.mp3");
    }
    static void TearDownTestSuite() { dir.reset(); }
    void SetUp() override {
        if (!ready)
            GTEST_SKIP() << "sox and lame are needed";
    }

    static std::filesystem::path Write(const std::string& name, const std::vector<uint8_t>& head,
                                       size_t trailingZeros) {
        std::vector<uint8_t> bytes = head;
        bytes.insert(bytes.end(), mp3.begin(), mp3.end());
        bytes.resize(bytes.size() + trailingZeros, 0);
        const std::filesystem::path path = *dir / name;
        WriteFileBytes(path, bytes);
        return path;
    }

    static inline std::unique_ptr<TTempDir> dir;
    static inline bool ready = false;
    static inline std::vector<uint8_t> mp3;
};
} // namespace

TEST(AFPDecoderAcm, ErrorNames) {
    const std::vector<std::pair<int32_t, std::string>> cases = {
        {0, "MMSYSERR_NOERROR"},
        {7, "MMSYSERR_NOMEM"},
        {21, "MMSYSERR_MOREDATA"},
        {22, "22"},
        {32, "WAVERR_BADFORMAT"},
        {34, "WAVERR_UNPREPARED"},
        {35, "35"},
        {512, "ACMERR_NOTPOSSIBLE"},
        {515, "ACMERR_CANCELED"},
        {516, "516"},
        {-1, "-1"},
    };
    for (const auto& [code, name] : cases)
        EXPECT_EQ(AcmErrorName(code), name);
}

// The decoder's state runs on across the 512,000-byte chunks: the samples are exactly those of a
// decode of the first channel in one go, from a file or from memory, wherever the chunk borders
// fall. A leading ID3v2 tag that fills more than four chunks (a large cover) is no decode error.
TEST_F(AFPDecoderAcmMp3, ChunkedFeedLosesNoFrame) {
    const std::filesystem::path plain = Write("plain.mp3", {}, 0);
    const std::vector<int16_t> expected = DecodeMp3InOneGo(plain, MPG123_MONO_LEFT);
    ASSERT_GT(expected.size(), 44100u * 69);
    ASSERT_GT(mp3.size(), 2 * kChunk);

    const TAcmResult decoded = AcmDecode(plain);
    EXPECT_TRUE(decoded.result);
    EXPECT_EQ(decoded.error, "");
    EXPECT_TRUE(decoded.samples == expected) << decoded.samples.size() << " " << expected.size();

    TAFPDecoder_acm memoryDecoder;
    TSampleRecorder recorder;
    std::string error;
    EXPECT_TRUE(memoryDecoder.acmdodecode(mp3, "x.mp3", RHeaderinf{}, recorder, error));
    EXPECT_TRUE(recorder.samples == expected);
    EXPECT_EQ(recorder.rates, std::vector<int32_t>{44100});

    const TAcmResult tagged = AcmDecode(Write("tagged.mp3", Id3v2Tag(4 * kChunk + 12345), 0));
    EXPECT_TRUE(tagged.result);
    EXPECT_EQ(tagged.error, "");
    EXPECT_TRUE(tagged.samples == expected) << tagged.samples.size();

    // Tags are skipped unread: many frames change nothing (and cost nothing).
    const TAcmResult manyFrames = AcmDecode(Write("txxx.mp3", TxxxTag(20000), 0));
    EXPECT_TRUE(manyFrames.result) << manyFrames.error;
    EXPECT_TRUE(manyFrames.samples == expected) << manyFrames.samples.size();
}

// Only the first channel of an MP3 is decoded. On music its samples differ from the first channel
// of a full stereo decode by at most 1, in rare places, and its fingerprint is the stereo decode's.
TEST(AFPDecoderAcm, FirstChannelDecodeMatchesStereoDecode) {
    if (!HaveProgram("sox") || !HaveProgram("lame"))
        GTEST_SKIP() << "sox and lame are needed";
    TTempDir dir;
    const std::filesystem::path mp3 = dir / "music.mp3";
    ASSERT_TRUE(MakeMusicMp3(0, 60, 12, dir.path(), mp3));

    const std::vector<int16_t> stereo = DecodeMp3InOneGo(mp3);
    const TAcmResult decoded = AcmDecode(mp3);
    ASSERT_EQ(decoded.samples.size(), stereo.size());
    size_t differing = 0;
    for (size_t index = 0; index < stereo.size(); ++index) {
        const int difference = std::abs(decoded.samples[index] - stereo[index]);
        ASSERT_LE(difference, 1) << index;
        differing += difference != 0 ? 1 : 0;
    }
    EXPECT_LT(differing, stereo.size() / 1000);

    // The decoder front takes the decoded blocks whole; its fingerprint is that of the same
    // samples fed one by one.
    TAFPDecoder decoder;
    RAFP afp;
    ASSERT_TRUE(decoder.AFPDecode(mp3.string(), afp)) << decoder.LastError();
    TAFPDecoder reference;
    std::string error;
    const RAFP ofSamples = AccumulateSamples(reference, decoded.samples, 44100, error);
    EXPECT_EQ(afp.p1, ofSamples.p1);
    EXPECT_EQ(afp.p2, ofSamples.p2);

    const RAFP ofStereo = AccumulateSamples(reference, stereo, 44100, error);
    ASSERT_EQ(error, "");
    const TComparison comparison = CompareFingerprints(afp, ofStereo);
    EXPECT_TRUE(comparison.sameTitle);
    EXPECT_GE(comparison.share, 99);
}

// Chunks that yield no audio count as errors: three are tolerated, the fourth ends the decode.
// The audio decoded before still makes the fingerprint, and LastError keeps the decoder's text.
TEST_F(AFPDecoderAcmMp3, EmptyChunksAreCounted) {
    TAFPDecoder reference;
    RAFP expected;
    ASSERT_TRUE(reference.AFPDecode(Write("plain.mp3", {}, 0).string(), expected));

    struct TCase {
        size_t emptyChunks;
        bool result;
        std::string error;
    };
    const std::vector<TCase> cases = {
        {3, true, ""},
        {5, false, "acmdecode error Convert outputbuffer < 1"},
    };
    for (const TCase& test : cases) {
        const std::filesystem::path path = Write("zeros.mp3", {}, test.emptyChunks * kChunk);
        const TAcmResult decoded = AcmDecode(path);
        EXPECT_EQ(decoded.result, test.result) << test.emptyChunks;
        EXPECT_EQ(decoded.error, test.error) << test.emptyChunks;

        TAFPDecoder decoder;
        RAFP afp;
        EXPECT_TRUE(decoder.AFPDecode(path.string(), afp));
        EXPECT_EQ(decoder.LastError(), test.error);
        EXPECT_EQ(afp.p1, expected.p1);
        EXPECT_EQ(afp.p2, expected.p2);
    }
}

// Every WAV codec that is not plain PCM goes through the compressed-audio decoder and yields the
// fingerprint of the PCM it was made from.
TEST(AFPDecoderAcm, WavCodecsMatchTheirSource) {
    if (!HaveProgram("sox"))
        GTEST_SKIP() << "sox is needed";
    TTempDir dir;
    const std::string piece = "synth 25 sine 150:2500 synth 25 square mix 200-600 tremolo 0.3 80 "
                              "gain -6";
    ASSERT_TRUE(Sox("-n -r 44100 -c 2 -b 16", dir / "source.wav", piece));
    ASSERT_TRUE(Sox("-n -r 8000 -c 1 -b 16", dir / "source8k.wav", piece));
    struct TCase {
        std::string name;
        std::string command; // makes name from its source
        std::string source;
    };
    std::vector<TCase> cases = {
        {"ima.wav", "sox source.wav -e ima-adpcm ima.wav", "source.wav"},
        {"ms.wav", "sox source.wav -e ms-adpcm ms.wav", "source.wav"},
        {"alaw.wav", "sox source.wav -e a-law alaw.wav", "source.wav"},
        {"ulaw.wav", "sox source.wav -e u-law ulaw.wav", "source.wav"},
        {"float.wav", "sox source.wav -e floating-point -b 32 float.wav", "source.wav"},
        {"gsm.wav", "sox source8k.wav -e gsm-full-rate gsm.wav", "source8k.wav"},
    };
    if (HaveProgram("ffmpeg"))
        cases.push_back({"mpeg.wav",
                         "ffmpeg -v quiet -i source.wav -c:a libmp3lame -b:a 128k -f wav mpeg.wav",
                         "source.wav"});
    for (const TCase& test : cases) {
        ASSERT_EQ(
            RunCommand("cd " + ShellQuote(dir.path().string()) + " && " + test.command + " 2>&1"),
            0)
            << test.command;
        RHeaderinf header;
        ASSERT_TRUE(TMediaInfo::ReadFrameHeader((dir / test.name).string(), false, false,
                                                PcbStatus{}, header));
        EXPECT_NE(header.Wave.WaveFormatEx.wFormatTag, 1) << test.name;

        TAFPDecoder decoder;
        RAFP source;
        ASSERT_TRUE(decoder.AFPDecode((dir / test.source).string(), source));
        RAFP decoded;
        EXPECT_TRUE(decoder.AFPDecode((dir / test.name).string(), decoded)) << test.name;
        EXPECT_EQ(decoder.LastError(), "") << test.name;
        const TComparison comparison = CompareFingerprints(source, decoded);
        EXPECT_TRUE(comparison.sameTitle) << test.name;
        EXPECT_GE(comparison.share, 95) << test.name;
    }
}

// 8-bit PCM in the extensible WAV format reaches libsndfile and arrives like 8-bit PCM from the
// built-in reader.
TEST(AFPDecoderAcm, ExtensibleEightBit) {
    std::vector<uint8_t> bytes = {
        'R', 'I',  'F', 'F',  0,    0, 0,    0,    'W',  'A', 'V', 'E',  'f',  'm', 't', ' ', 40,
        0,   0,    0,   0xFE, 0xFF, 1, 0,    0x40, 0x1F, 0,   0,   0x40, 0x1F, 0,   0,   1,   0,
        8,   0,    22,  0,    8,    0, 4,    0,    0,    0,   1,   0,    0,    0,   0,   0,   0x10,
        0,   0x80, 0,   0,    0xAA, 0, 0x38, 0x9B, 0x71, 'd', 'a', 't',  'a',  0,   0,   0,   0};
    const std::vector<uint8_t> data = {128, 0, 255, 129, 127, 200, 1};
    const auto dataSize = static_cast<uint32_t>(data.size());
    bytes[bytes.size() - 4] = static_cast<uint8_t>(dataSize);
    bytes.insert(bytes.end(), data.begin(), data.end());
    bytes.push_back(0); // pad byte of the odd data chunk
    bytes[4] = static_cast<uint8_t>(bytes.size() - 8);

    TAFPDecoder_acm decoder;
    TSampleRecorder recorder;
    std::string error;
    EXPECT_TRUE(decoder.acmdodecode(bytes, "x.wav", RHeaderinf{}, recorder, error));
    EXPECT_EQ(error, "");
    std::vector<int16_t> expected;
    for (uint8_t byte : data)
        expected.push_back(Pcm8BitSample(byte));
    EXPECT_EQ(recorder.samples, expected);
    EXPECT_EQ(recorder.rates, std::vector<int32_t>{8000});
}

TEST(AFPDecoderAcm, UndecodableWavCodec) {
    TTempDir dir;
    WriteFileBytes(dir / "odd.wav", WavFileBytes(0x1234, 2, 44100, 4, std::vector<uint8_t>(5000)));
    TAFPDecoder decoder;
    RAFP afp;
    EXPECT_FALSE(decoder.AFPDecode((dir / "odd.wav").string(), afp));
    EXPECT_EQ(decoder.LastError(), "SuggestFormat ACMERR_NOTPOSSIBLE");
    EXPECT_EQ(afp.typ, u'A');
}

// With no decoder configured, FLAC (16 and 24 bit), Ogg Vorbis and Opus fingerprint like the WAV
// they were made from, also under each other's extension; damaged files and other formats under
// their names end with the decoder's error.
TEST(AFPDecoderAcm, FlacOggAndOpusWithoutSetUp) {
    if (!HaveProgram("sox") || !HaveProgram("flac") || !HaveProgram("oggenc") ||
        !HaveProgram("ffmpeg"))
        GTEST_SKIP() << "sox, flac, oggenc and ffmpeg are needed";
    TTempDir dir;
    const std::string piece = "synth 25 sine 150:2500 synth 25 square mix 200-600 tremolo 0.3 80 "
                              "gain -6 pad 1";
    ASSERT_TRUE(Sox("-n -r 44100 -c 2 -b 16", dir / "source.wav", piece));
    ASSERT_TRUE(Sox("-n -r 44100 -c 2 -b 24", dir / "source24.wav", piece));
    const std::string made =
        "flac --silent -o song.flac source.wav && flac --silent -o song24.flac source24.wav && "
        "oggenc -Q -q 3 -o song.ogg source.wav && cp song.ogg song.oga && "
        "ffmpeg -v quiet -i source.wav -c:a libopus -b:a 64k song.opus && "
        "ffmpeg -v quiet -i source.wav -c:a libopus -b:a 64k song.OPUS && "
        "head -c 300000 song.flac > cut.flac && head -c 40000 song.ogg > cut.ogg && "
        "head -c 30000 song.opus > cut.opus && head -c 3000000 /dev/urandom > noise.opus && "
        "cp song.flac flac-in.ogg && cp song.ogg ogg-in.flac && cp source.wav wav-in.flac && "
        ": > empty.flac";
    ASSERT_EQ(RunCommand("cd " + ShellQuote(dir.path().string()) + " && " + made + " 2>&1"), 0);

    TAFPDecoder decoder;
    RAFP source;
    ASSERT_TRUE(decoder.AFPDecode((dir / "source.wav").string(), source));
    struct TCase {
        std::string name;
        std::string error; // empty: decodes and matches the source
    };
    const std::vector<TCase> cases = {
        {"song.flac", ""},
        {"song24.flac", ""},
        {"song.ogg", ""},
        {"song.oga", ""},
        {"song.opus", ""},
        {"song.OPUS", ""},
        {"cut.flac", "decode result fehler (length)"},
        {"cut.ogg", "decode result fehler (length)"},
        {"cut.opus", "decode result fehler (length)"},
        {"noise.opus", "SuggestFormat ACMERR_NOTPOSSIBLE"},
        {"flac-in.ogg", ""},
        {"ogg-in.flac", ""},
        {"wav-in.flac", "SuggestFormat ACMERR_NOTPOSSIBLE"},
        {"empty.flac", "SuggestFormat ACMERR_NOTPOSSIBLE"},
    };
    for (const TCase& test : cases) {
        const std::string file = (dir / test.name).string();
        EXPECT_TRUE(decoder.CanDecode(file)) << test.name;
        RAFP afp;
        const bool decoded = decoder.AFPDecode(file, afp);
        EXPECT_EQ(decoded, test.error.empty()) << test.name;
        EXPECT_EQ(decoder.LastError(), test.error) << test.name;
        EXPECT_EQ(afp.typ, u'A') << test.name;
        if (decoded) {
            const TComparison comparison = CompareFingerprints(source, afp);
            EXPECT_TRUE(comparison.sameTitle) << test.name;
            EXPECT_GE(comparison.share, 90) << test.name;
        }
    }
}

// Opus decodes at 48 kHz whatever rate its encoder was fed, as every Opus decoder delivers it.
TEST(AFPDecoderAcm, OpusArrivesAt48kHz) {
    if (!HaveProgram("sox") || !HaveProgram("ffmpeg"))
        GTEST_SKIP() << "sox and ffmpeg are needed";
    TTempDir dir;
    ASSERT_TRUE(Sox("-n -r 16000 -c 1 -b 16", dir / "speech.wav", "synth 2 sine 300:900"));
    ASSERT_EQ(RunCommand("ffmpeg -v quiet -i " + ShellQuote((dir / "speech.wav").string()) +
                         " -c:a libopus " + ShellQuote((dir / "speech.opus").string()) + " 2>&1"),
              0);
    TAFPDecoder_acm decoder;
    TSampleRecorder recorder;
    std::string error;
    EXPECT_TRUE(decoder.acmdodecode((dir / "speech.opus").string(), RHeaderinf{}, recorder, error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(recorder.rates, std::vector<int32_t>{48000});
    EXPECT_EQ(recorder.samples.size(), 2u * 48000u); // the encoder's delay is skipped
}
