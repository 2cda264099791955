#include "afpdecode_unit.h"
#include "afpdecoder_ext_unit.h"
#include "fingerprint_test_support.h"
#include "mediainfo_unit.h"
#include "syspfadutil_unit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// Copies of one recording fingerprint alike whichever decoder delivers them: the built-in PCM
// reader, the built-in MP3, FLAC, Vorbis and Opus decoders and FFmpeg in file and pipe mode. The
// piece starts as music often does, with a moment of silence and a slow fade-in, so that any byte
// of a WAV header taken for audio would shift the fingerprint against the compressed copies.

namespace {
const std::string kFFmpeg = FFmpegPresetCmd(GetProgramFilesDirectory());

// About 36 s of varied material: silence, a long fade-in, tones, chords, sweeps, noise bursts, a
// fade-out. Each segment is made by sox, then they are joined.
bool MakeQuietlyStartingPiece(const TTempDir& dir, const std::filesystem::path& wav) {
    const std::vector<std::string> segments = {
        "synth 6 sine 220 sine mix 277 fade t 4 pad 1.5 0",
        "synth 2 sine 440 tremolo 5 60",
        "synth 2 square 330 vol 0.4",
        "synth 2.5 sine 261.6 sine mix 329.6 sine mix 392 vol 0.7",
        "synth 0.4 pinknoise vol 0.6",
        "synth 3 sine 200-1800 vol 0.8",
        "synth 2 triangle 523 sine mix 659 vol 0.5",
        "synth 0.3 whitenoise vol 0.5",
        "synth 2.5 sawtooth 196 vol 0.3 tremolo 3 80",
        "synth 3 sine 349 sine mix 440 sine mix 523",
        "synth 0.5 brownnoise",
        "synth 3 sine 600-300 vol 0.6",
        "synth 2 square 247 vol 0.3",
        "synth 2 sine 392 sine mix 494 sine mix 587",
        "synth 1 pinknoise vol 0.4 tremolo 8 90",
        "synth 4 sine 165 sine mix 330 fade t 0 4 3",
    };
    std::string inputs;
    for (size_t index = 0; index < segments.size(); ++index) {
        const std::filesystem::path segment = dir / ("segment" + std::to_string(index) + ".wav");
        if (!Sox("-R -n -r 44100 -c 2 -b 16", segment, segments[index]))
            return false;
        inputs += ShellQuote(segment.string()) + " ";
    }
    return Sox(inputs, wav, "");
}

RAFP Fingerprint(const std::string& file, RAfpDecodertype mode, const std::string& command,
                 const std::string& pipeOutput = kFFmpegPresetPipeOutParam) {
    TAFPDecoder decoder;
    decoder.SetDecodertype(mode);
    decoder.SetExtDecodercmd(command);
    decoder.SetExtDecoderPipeOutParam(pipeOutput);
    RAFP afp;
    EXPECT_TRUE(decoder.AFPDecode(file, afp)) << file << ": " << decoder.LastError();
    return afp;
}

void Put32(std::vector<uint8_t>& bytes, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<uint8_t>(value >> shift));
}

void PutChunk(std::vector<uint8_t>& bytes, const char* id, const std::vector<uint8_t>& payload,
              uint32_t statedLength) {
    bytes.insert(bytes.end(), id, id + 4);
    Put32(bytes, statedLength);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    if (payload.size() % 2 == 1)
        bytes.push_back(0); // word alignment
}

// A RIFF WAVE file of the given chunks (the RIFF length as FFmpeg writes it into a pipe).
std::vector<uint8_t> RiffWave(const std::vector<uint8_t>& chunks) {
    std::vector<uint8_t> bytes = {'R', 'I', 'F', 'F'};
    Put32(bytes, 0xFFFFFFFF);
    bytes.insert(bytes.end(), {'W', 'A', 'V', 'E'});
    bytes.insert(bytes.end(), chunks.begin(), chunks.end());
    return bytes;
}

std::vector<uint8_t> FormatPayload(size_t size) {
    std::vector<uint8_t> format = {1, 0, 2, 0}; // PCM, stereo
    Put32(format, 44100);
    Put32(format, 44100 * 4);
    format.insert(format.end(), {4, 0, 16, 0});
    format.resize(size, 0); // an 18-byte format ends with cbSize 0
    return format;
}

class DecoderAgreement : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!HaveProgram("sox") || !HaveProgram("lame") || !HaveProgram("flac") ||
            !HaveProgram("oggenc") || !HaveProgram("ffmpeg"))
            return;
        dir = std::make_unique<TTempDir>();
        const std::string wav = ShellQuote(File("piece.wav"));
        ready = MakeQuietlyStartingPiece(*dir, *dir / "piece.wav") &&
                Sox(wav + " -b 8 -D", *dir / "piece-8bit.wav", "") &&
                Lame(*dir / "piece.wav", 128, *dir / "piece-128.mp3") &&
                Lame(*dir / "piece.wav", 96, *dir / "piece-96.mp3") &&
                RunCommand("flac --silent -o " + ShellQuote(File("piece.flac")) + " " + wav +
                           " 2>&1") == 0 &&
                RunCommand("oggenc -Q -q 4 -o " + ShellQuote(File("piece.ogg")) + " " + wav +
                           " 2>&1") == 0 &&
                Sox(wav + " -b 24", *dir / "piece-24bit.wav", "") &&
                RunCommand("flac --silent -o " + ShellQuote(File("piece-24bit.flac")) + " " +
                           ShellQuote(File("piece-24bit.wav")) + " 2>&1") == 0 &&
                RunCommand("ffmpeg -loglevel quiet -i " + wav + " -c:a libopus -b:a 96k " +
                           ShellQuote(File("piece.opus")) + " 2>&1") == 0;
    }
    static void TearDownTestSuite() { dir.reset(); }
    void SetUp() override {
        if (!ready)
            GTEST_SKIP() << "sox, lame, flac, oggenc and ffmpeg (with libopus) are needed";
    }

    static std::string File(const std::string& name) { return (*dir / name).string(); }

    static std::unique_ptr<TTempDir> dir;
    static bool ready;
};
std::unique_ptr<TTempDir> DecoderAgreement::dir;
bool DecoderAgreement::ready = false;
} // namespace

// Every pair of copies is the same title: lossless pairs at 95 % or more, pairs with a lossy copy
// at 90 % or more, two lossy copies at different sampling rates (Opus decodes at 48 kHz, the
// others are at 44.1 kHz) at 85 % or more.
TEST_F(DecoderAgreement, EveryCopyMatchesEveryOther) {
    struct TCopy {
        std::string name;
        bool lossless;
        RAFP afp;
        int32_t rate = 44100;
    };
    const std::vector<TCopy> copies = {
        {"WAV 16 bit", true, Fingerprint(File("piece.wav"), dtACM, "")},
        {"WAV 8 bit", false, Fingerprint(File("piece-8bit.wav"), dtACM, "")},
        {"MP3 128", false, Fingerprint(File("piece-128.mp3"), dtACM, "")},
        {"MP3 96", false, Fingerprint(File("piece-96.mp3"), dtACM, "")},
        {"FLAC file mode", true, Fingerprint(File("piece.flac"), dtExtFile, kFFmpeg)},
        {"FLAC pipe mode", true, Fingerprint(File("piece.flac"), dtExtPipe, kFFmpeg)},
        {"Ogg file mode", false, Fingerprint(File("piece.ogg"), dtExtFile, kFFmpeg)},
        {"Ogg pipe mode", false, Fingerprint(File("piece.ogg"), dtExtPipe, kFFmpeg)},
        {"FLAC built-in", true, Fingerprint(File("piece.flac"), dtACM, "")},
        {"FLAC 24 bit built-in", true, Fingerprint(File("piece-24bit.flac"), dtACM, "")},
        {"Ogg built-in", false, Fingerprint(File("piece.ogg"), dtACM, "")},
        {"Opus built-in", false, Fingerprint(File("piece.opus"), dtACM, ""), 48000},
        {"Opus pipe mode", false, Fingerprint(File("piece.opus"), dtExtPipe, kFFmpeg), 48000},
    };
    for (size_t first = 0; first < copies.size(); ++first)
        for (size_t second = first + 1; second < copies.size(); ++second) {
            const TCopy& a = copies[first];
            const TCopy& b = copies[second];
            const TComparison comparison = CompareFingerprints(a.afp, b.afp);
            const int32_t least = a.lossless && b.lossless                       ? 95
                                  : a.lossless || b.lossless || a.rate == b.rate ? 90
                                                                                 : 85;
            EXPECT_TRUE(comparison.sameTitle) << a.name << " / " << b.name;
            EXPECT_GE(comparison.share, least) << a.name << " / " << b.name;
        }
}

// The built-in decoder and FFmpeg give the same file the same fingerprint (Opus at 48 kHz from
// both, 24-bit FLAC cut to 16 bits alike).
TEST_F(DecoderAgreement, BuiltInDecoderAgreesWithFFmpeg) {
    for (const char* name : {"piece.flac", "piece-24bit.flac", "piece.ogg", "piece.opus"}) {
        const RAFP builtIn = Fingerprint(File(name), dtACM, "");
        const RAFP ffmpeg = Fingerprint(File(name), dtExtPipe, kFFmpeg);
        ASSERT_FALSE(builtIn.p1.empty()) << name;
        const TComparison comparison = CompareFingerprints(builtIn, ffmpeg);
        EXPECT_TRUE(comparison.sameTitle) << name;
        EXPECT_GE(comparison.share, 99) << name;
    }
}

// Whatever chunks surround the audio, and whichever way the WAV arrives (the built-in reader, a
// decoder's temporary file, a decoder's standard output), the fingerprint is the canonical WAV's
// exactly; a WAV without audio gives the decoder's error.
TEST_F(DecoderAgreement, WavLayoutsGiveTheCanonicalFingerprint) {
    const std::vector<uint8_t> canonical = ReadFileBytes(File("piece.wav"));
    RHeaderinf header;
    ASSERT_TRUE(TMediaInfo::ReadFrameHeader(File("piece.wav"), false, false, PcbStatus{}, header));
    const std::vector<uint8_t> audio(canonical.begin() + header.Wave.datapos, canonical.end());
    ASSERT_EQ(audio.size() % 4, 0u);
    const auto length = static_cast<uint32_t>(audio.size());
    const std::vector<uint8_t> list(27, 'L'); // odd: followed by a pad byte
    const std::vector<uint8_t> trailer(301, 0x7F);

    struct TLayout {
        std::string name;
        std::vector<uint8_t> chunks;
        std::string error; // empty: the canonical fingerprint
        std::string pipeError;
    };
    std::vector<TLayout> layouts(7);
    layouts[0].name = "canonical";
    PutChunk(layouts[0].chunks, "fmt ", FormatPayload(16), 16);
    PutChunk(layouts[0].chunks, "data", audio, length);
    layouts[1].name = "fmt of 18 bytes";
    PutChunk(layouts[1].chunks, "fmt ", FormatPayload(18), 18);
    PutChunk(layouts[1].chunks, "data", audio, length);
    layouts[2].name = "odd LIST before data";
    PutChunk(layouts[2].chunks, "fmt ", FormatPayload(16), 16);
    PutChunk(layouts[2].chunks, "LIST", list, static_cast<uint32_t>(list.size()));
    PutChunk(layouts[2].chunks, "data", audio, length);
    layouts[3].name = "chunk behind data";
    PutChunk(layouts[3].chunks, "fmt ", FormatPayload(16), 16);
    PutChunk(layouts[3].chunks, "data", audio, length);
    PutChunk(layouts[3].chunks, "id3 ", trailer, static_cast<uint32_t>(trailer.size()));
    layouts[4].name = "data longer than the file";
    PutChunk(layouts[4].chunks, "fmt ", FormatPayload(16), 16);
    PutChunk(layouts[4].chunks, "LIST", list, static_cast<uint32_t>(list.size()));
    PutChunk(layouts[4].chunks, "data", audio, 0xFFFFFFFF);
    layouts[5].name = "data before fmt";
    PutChunk(layouts[5].chunks, "data", audio, length);
    PutChunk(layouts[5].chunks, "fmt ", FormatPayload(16), 16);
    // A pipe is read as it comes, and no program streams its format behind the audio: the
    // header is looked for only within the first MiB (this audio is longer).
    layouts[5].pipeError = "ext decode error (pipemode)";
    layouts[6].name = "no data chunk";
    PutChunk(layouts[6].chunks, "fmt ", FormatPayload(16), 16);
    PutChunk(layouts[6].chunks, "LIST", audio, length);
    layouts[6].error = "decode result fehler (length)";
    layouts[6].pipeError = "ext decode error (pipemode)";

    const RAFP reference = Fingerprint(File("piece.wav"), dtACM, "");
    ASSERT_FALSE(reference.p1.empty());
    for (const TLayout& layout : layouts) {
        // As a .wav the built-in reader takes it; under another name only the external decoders
        // see it, and they pass the bytes on unchanged.
        WriteFileBytes(*dir / "layout.wav", RiffWave(layout.chunks));
        WriteFileBytes(*dir / "layout.bytes", RiffWave(layout.chunks));
        struct TPath {
            std::string file;
            RAfpDecodertype mode;
            std::string command;
            std::string error;
        };
        const std::vector<TPath> paths = {
            {"layout.wav", dtACM, "", layout.error},
            {"layout.bytes", dtExtFile, "cp %i %o", layout.error},
            {"layout.bytes", dtExtPipe, "cat %i", layout.pipeError},
        };
        for (const TPath& path : paths) {
            const std::string what = layout.name + ", " + path.file + " " + path.command;
            TAFPDecoder decoder;
            decoder.SetDecodertype(path.mode);
            decoder.SetExtDecodercmd(path.command);
            RAFP afp;
            const bool decoded = decoder.AFPDecode(File(path.file), afp);
            EXPECT_EQ(decoded, path.error.empty()) << what << ": " << decoder.LastError();
            EXPECT_EQ(decoder.LastError(), path.error) << what;
            if (decoded) {
                EXPECT_EQ(afp.p1, reference.p1) << what;
                EXPECT_EQ(afp.p2, reference.p2) << what;
            }
        }
    }
}
