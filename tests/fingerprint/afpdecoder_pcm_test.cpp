#include "afpdecode_unit.h"
#include "afpdecoder_pcm_unit.h"
#include "fingerprint_test_support.h"
#include "mediainfo_unit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {
constexpr int64_t kChunk = TAFPDecoder_pcm::kPcmBufferSize;

RHeaderinf ReadHeader(const std::filesystem::path& path) {
    RHeaderinf header;
    EXPECT_TRUE(TMediaInfo::ReadFrameHeader(path.string(), false, false, PcbStatus{}, header));
    return header;
}

// Loud 16-bit mono noise at 4000 samples/s (windows of 1000 samples) behind a 44-byte header. The
// first sample is loud, so the fingerprint starts with it.
std::vector<uint8_t> NoiseWav16Mono(size_t samples, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-30000, 30000);
    std::vector<uint8_t> data;
    for (size_t index = 0; index < samples; ++index)
        PutSample16(data, index == 0 ? int16_t{30000} : static_cast<int16_t>(noise(random)));
    return WavFileBytes(1, 1, 4000, 16, data);
}

// A WAV whose data is count bytes, each sample word holding its own word index (mod 2^15), so the
// delivered values tell which file offsets were read.
std::filesystem::path IndexedWav(const TTempDir& dir, const std::string& name, uint16_t channels,
                                 int64_t dataBytes) {
    std::vector<uint8_t> data;
    data.reserve(static_cast<size_t>(dataBytes));
    for (int64_t word = 22; static_cast<int64_t>(data.size()) < dataBytes; ++word)
        PutSample16(data, static_cast<int16_t>(word & 0x7FFF));
    const std::filesystem::path path = dir / name;
    WriteFileBytes(path, WavFileBytes(1, channels, 44100, 16, data));
    return path;
}
} // namespace

// Stereo 16-bit: the left channel of the data chunk, nothing of the header.
TEST(AFPDecoderPcm, DeliversFirstChannelOfDataChunkOnly) {
    std::vector<uint8_t> data;
    for (int16_t frame = 0; frame < 20; ++frame) {             // the header reader wants 100 bytes
        PutSample16(data, static_cast<int16_t>(1000 + frame)); // left
        PutSample16(data, -7);                                 // right, never delivered
    }
    const std::vector<uint8_t> bytes = WavFileBytes(1, 2, 44100, 16, data);
    TTempDir dir;
    WriteFileBytes(dir / "stereo.wav", bytes);

    TAFPDecoder_pcm reader;
    TSampleRecorder recorder;
    std::string error = "stale";
    ASSERT_TRUE(reader.pcmdodecode((dir / "stereo.wav").string(), ReadHeader(dir / "stereo.wav"),
                                   recorder, error));
    EXPECT_EQ(error, "");
    std::vector<int16_t> expected;
    for (int16_t frame = 0; frame < 20; ++frame)
        expected.push_back(static_cast<int16_t>(1000 + frame));
    EXPECT_EQ(recorder.samples, expected);
    EXPECT_EQ(recorder.rates, std::vector<int32_t>{44100});
}

// 8-bit PCM arrives centred on 0 and scaled to 16 bits: silence (128) as 0.
TEST(AFPDecoderPcm, EightBitSamplesAreCentred) {
    const std::vector<uint8_t> data = {128, 0, 255, 129, 127};
    const std::vector<uint8_t> bytes = WavFileBytes(1, 1, 8000, 8, data);
    std::istringstream stream(std::string(bytes.begin(), bytes.end()));
    RHeaderinf header;
    header.Wave.WaveFormatEx = {1, 1, 8000, 8000, 1, 8, 0};
    header.Wave.datapos = 44;
    header.Wave.datasize = static_cast<uint32_t>(data.size());

    TAFPDecoder_pcm reader;
    TSampleRecorder recorder;
    std::string error;
    ASSERT_TRUE(reader.pcmdodecode(stream, header, recorder, error));
    // The loop stops before the last two bytes of a chunk (pos < count - 2).
    EXPECT_EQ(recorder.samples, (std::vector<int16_t>{0, -32768, 32512}));
}

// Data chunks above 10 MiB are read in chunks from the data chunk's first byte, and every chunk
// restarts the frame grid at its first byte: 16-bit mono loses the last sample of a full chunk,
// 3-channel frames (6 bytes) realign.
TEST(AFPDecoderPcm, ChunkGrid) {
    struct TCase {
        uint16_t channels;
        int64_t dataBytes;
        int64_t lastOffsetOfFirstChunk;   // data offset of the last sample taken from chunk 1
        int64_t firstOffsetOfSecondChunk; // data offset of the first sample of chunk 2
    };
    const std::vector<TCase> cases = {
        {1, kChunk + 4000, kChunk - 4, kChunk},
        {2, kChunk + 4000, kChunk - 4, kChunk},
        {3, kChunk + 6000, kChunk - 4, kChunk}, // 10 MiB is no multiple of 6
    };
    TTempDir dir;
    for (const TCase& test : cases) {
        const std::filesystem::path path =
            IndexedWav(dir, "grid.wav", test.channels, test.dataBytes);
        TAFPDecoder_pcm reader;
        TSampleRecorder recorder;
        std::string error;
        ASSERT_TRUE(reader.pcmdodecode(path.string(), ReadHeader(path), recorder, error));
        const int64_t frameBytes = 2 * test.channels;
        const int64_t firstChunkSamples = test.lastOffsetOfFirstChunk / frameBytes + 1;
        ASSERT_GT(static_cast<int64_t>(recorder.samples.size()), firstChunkSamples + 1);
        const auto wordAt = [](int64_t dataOffset) {
            return static_cast<int16_t>(((44 + dataOffset) / 2) & 0x7FFF);
        };
        EXPECT_EQ(recorder.samples.front(), wordAt(0));
        EXPECT_EQ(recorder.samples[static_cast<size_t>(firstChunkSamples - 1)],
                  wordAt(test.lastOffsetOfFirstChunk))
            << test.channels;
        EXPECT_EQ(recorder.samples[static_cast<size_t>(firstChunkSamples)],
                  wordAt(test.firstOffsetOfSecondChunk))
            << test.channels;
    }
}

// Layouts the loop cannot walk raise an error per chunk; three are tolerated, the fourth fails.
// A header with 0 channels must not hang the loop.
TEST(AFPDecoderPcm, BadLayoutsCountPerChunk) {
    struct TCase {
        uint16_t channels;
        uint16_t bits;
        int64_t fileBytes; // the data chunk runs to the end
        bool result;
        std::string error;
    };
    const std::vector<TCase> cases = {
        {2, 24, 44 + 3 * kChunk, true, ""},
        {2, 24, 44 + 3 * kChunk + 1, false, "pcm read error unknown bitspersample"},
        {0, 16, 44 + 3 * kChunk, true, ""},
        {0, 16, 44 + 4 * kChunk, false, "pcm read error unknown channelcount"},
    };
    TTempDir dir;
    for (const TCase& test : cases) {
        const std::filesystem::path path = dir / "layout.wav";
        std::vector<uint8_t> bytes = WavFileBytes(1, test.channels, 44100, test.bits, {});
        const auto dataBytes = static_cast<uint32_t>(test.fileBytes - 44);
        for (int index = 0; index < 4; ++index) // the data chunk's length
            bytes[40 + index] = static_cast<uint8_t>(dataBytes >> (8 * index));
        WriteFileBytes(path, bytes);
        std::filesystem::resize_file(path, static_cast<uintmax_t>(test.fileBytes)); // sparse zeros
        TAFPDecoder_pcm reader;
        TSampleRecorder recorder;
        std::string error;
        EXPECT_EQ(reader.pcmdodecode(path.string(), ReadHeader(path), recorder, error), test.result)
            << test.channels << " " << test.bits;
        EXPECT_EQ(error, test.error);
        EXPECT_TRUE(recorder.samples.empty());

        TAFPDecoder decoder;
        RAFP afp;
        EXPECT_FALSE(decoder.AFPDecode(path.string(), afp));
        EXPECT_EQ(decoder.LastError(),
                  test.result ? "decode result fehler (length)" : "pcm decode error");
    }
}

// 0 samples per second makes every sample a window of its own; the decode ends.
TEST(AFPDecoderPcm, ZeroRateTerminates) {
    const std::vector<uint8_t> bytes = NoiseWav16Mono(20000, 5);
    std::vector<uint8_t> zeroRate = bytes;
    std::fill(zeroRate.begin() + 24, zeroRate.begin() + 32, uint8_t{0}); // rate and byte rate
    TTempDir dir;
    WriteFileBytes(dir / "zero.wav", zeroRate);
    TAFPDecoder decoder;
    RAFP afp;
    EXPECT_TRUE(decoder.AFPDecode((dir / "zero.wav").string(), afp)) << decoder.LastError();
    EXPECT_EQ(afp.p1.size(), 4784u);
}

// The decoder front: which files are decoded, by which decoder, and what LastError says.
TEST(AFPDecoder, FrontDispatch) {
    TTempDir dir;
    WriteFileText(dir / "song.mid", "MThd");
    WriteFileText(dir / "cover.png", "not decoded");
    WriteFileText(dir / "clip.ogg", "OggS");
    WriteFileText(dir / "clip.m4a", "ftyp");
    WriteFileBytes(dir / "pcm.wav", NoiseWav16Mono(100000, 1));
    struct TCase {
        std::string file;
        RAfpDecodertype decodertype;
        std::string imgDecoderDir;
        bool result;
        char16_t typ;
        std::string error;
    };
    const std::vector<TCase> cases = {
        {"", dtACM, "", false, u' ', ""},
        {"song.mid", dtACM, "", false, u'A', ""},
        {"cover.png", dtACM, "", false, u' ', ""},
        {"cover.png", dtACM, "/opt/img", false, u'I', "Decoder nicht gefunden: ImgDecoder.exe"},
        {"pcm.wav", dtExtPipe, "", true, u'A', ""}, // plain PCM ignores the decoder choice
        {"pcm.wav", dtExtFile, "", true, u'A', ""},
        {"clip.m4a", dtACM, "", false, u'A', "acm decode init error"},
        {"clip.ogg", dtACM, "", false, u'A', "SuggestFormat ACMERR_NOTPOSSIBLE"}, // no Ogg stream
        // no decoder command configured
        {"clip.ogg", dtExtFile, "", false, u'A', "ext decode error (filemode,decode)"},
        {"clip.ogg", dtExtPipe, "", false, u'A', "ext decode error (pipemode)"},
        {"clip.ogg", static_cast<RAfpDecodertype>(7), "", false, u'A', "invalid FDecodertype"},
    };
    for (const TCase& test : cases) {
        TAFPDecoder decoder;
        decoder.SetDecodertype(test.decodertype);
        decoder.SetImgDecoderDir(test.imgDecoderDir);
        RAFP afp;
        afp.p1 = {1, 2, 3};
        afp.loaded = true;
        afp.internalRefCount = 4;
        const std::string file = test.file.empty() ? "" : (dir / test.file).string();
        EXPECT_EQ(decoder.AFPDecode(file, afp), test.result) << test.file;
        EXPECT_EQ(decoder.LastError(), test.error) << test.file;
        EXPECT_EQ(afp.typ, test.typ) << test.file;
        EXPECT_EQ(afp.loaded, test.result) << test.file;
        EXPECT_EQ(afp.internalRefCount, 0);
        if (test.result)
            EXPECT_EQ(afp.p1.size(), 99u - 16) << test.file; // the chunk's last sample is left out
        else
            EXPECT_TRUE(afp.p1.empty() && afp.p2.empty()) << test.file;
    }
}

TEST(AFPDecoder, MissingFileNamesTheFile) {
    TTempDir dir;
    const std::string missing = (dir / "missing.wav").string();
    TAFPDecoder decoder;
    RAFP afp;
    EXPECT_FALSE(decoder.AFPDecode(missing, afp));
    EXPECT_NE(decoder.LastError().find(missing), std::string::npos) << decoder.LastError();
    EXPECT_NE(decoder.LastError().find("No such file"), std::string::npos) << decoder.LastError();
}

// 16-bit mono at 4000 samples/s: the audio, less the last sample of the chunk, in windows of 1000.
// 75 windows give 59 values; 74 are too few. A failure leaves nothing behind for the next file.
TEST(AFPDecoder, ShortestFingerprintAndCleanStateAfterFailure) {
    TTempDir dir;
    WriteFileBytes(dir / "w74.wav", NoiseWav16Mono(75000, 2));
    WriteFileBytes(dir / "w75.wav", NoiseWav16Mono(75001, 2));
    WriteFileBytes(dir / "w24bit.wav", WavFileBytes(1, 2, 44100, 24, std::vector<uint8_t>(3000)));

    TAFPDecoder fresh;
    RAFP expected;
    ASSERT_TRUE(fresh.AFPDecode((dir / "w75.wav").string(), expected)) << fresh.LastError();
    EXPECT_EQ(expected.p1.size(), 59u);
    EXPECT_EQ(expected.typ, u'A');

    TAFPDecoder reused;
    for (const char* failing : {"w74.wav", "w24bit.wav"}) {
        RAFP afp;
        EXPECT_FALSE(reused.AFPDecode((dir / failing).string(), afp));
        EXPECT_EQ(reused.LastError(), "decode result fehler (length)");
        EXPECT_EQ(reused.AFPDecoderData().afpdatenindex, 0);
        ASSERT_TRUE(reused.AFPDecode((dir / "w75.wav").string(), afp));
        EXPECT_EQ(reused.LastError(), "");
        EXPECT_EQ(afp.p1, expected.p1);
        EXPECT_EQ(afp.p2, expected.p2);
    }
}
