/*
 * Tests the FLAC header reader against byte streams built in memory and against files made by the
 * flac encoder. The helpers put together the "fLaC" magic, metadata blocks whose stated length can
 * differ from their payload, and a STREAMINFO payload packed bit by bit. Each stream is read
 * through an istringstream by TMediaInfoFLAC::ReadFrameHeaderFLAC, and the test checks the result,
 * FormatReadOk, datapos, the STREAMINFO fields, the MD5 and TimeSec. Further tests cover a zero
 * rate or sample count, file-name and open failures through TMediaInfo::ReadFrameHeader, and real
 * files whose reference values come from metaflac.
 */
#include "mediainfo_FLAC_unit.h"
#include "mediainfo_test_audio.h"
#include "mediainfo_unit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {
using TBytes = std::vector<std::uint8_t>;

// The fields are in the order StreamInfo writes them and ExpectStreamInfo compares them;
// samlingRate matches the reader's field name.
struct TStreamInfo {
    std::int32_t minBlockSize, maxBlockSize, minFrameSize, maxFrameSize;
    std::int32_t samlingRate, channels, bitsPerSample;
    std::int64_t totalNumberOfSamples;
};
// A CD-quality stream of 441000 samples at 44100 Hz, so the reader's TimeSec should come out as
// exactly 10.0.
constexpr TStreamInfo kCd = {4096, 4096, 14, 9000, 44100, 2, 16, 441000};
// Every field at the top of its bit range.
constexpr TStreamInfo kExtreme = {65535,   65535, 0xFFFFFF, 0xFFFFFF,
                                  1048575, 8,     32,       (std::int64_t{1} << 36) - 1};

// Writes the low `size` bytes of value, most significant first; for example 0x1234 with size 3
// gives 00 12 34.
void AppendBE(TBytes& bytes, std::uint64_t value, int size) {
    for (int i = size - 1; i >= 0; --i)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The 34 STREAMINFO bytes; the MD5 field holds 0, 1, ... 15.
TBytes StreamInfo(const TStreamInfo& info) {
    // 2 + 2 + 3 + 3 + 8 + 16 bytes, the 34 a STREAMINFO block must hold.
    TBytes bytes;
    AppendBE(bytes, static_cast<std::uint64_t>(info.minBlockSize), 2);
    AppendBE(bytes, static_cast<std::uint64_t>(info.maxBlockSize), 2);
    AppendBE(bytes, static_cast<std::uint64_t>(info.minFrameSize), 3);
    AppendBE(bytes, static_cast<std::uint64_t>(info.maxFrameSize), 3);
    // Packs a 20-bit rate, a 3-bit channel count minus one, a 5-bit bit depth minus one and a
    // 36-bit sample count into one 64-bit word. For kCd that is 44100 << 44, 1 << 41, 15 << 36 and
    // 441000.
    const std::uint64_t packed = (static_cast<std::uint64_t>(info.samlingRate) << 44) |
                                 (static_cast<std::uint64_t>(info.channels - 1) << 41) |
                                 (static_cast<std::uint64_t>(info.bitsPerSample - 1) << 36) |
                                 static_cast<std::uint64_t>(info.totalNumberOfSamples);
    AppendBE(bytes, packed, 8);
    for (std::uint8_t i = 0; i < 16; ++i)
        bytes.push_back(i);
    return bytes;
}

// A metadata block header stating `length`, then the payload (which may be shorter).
TBytes Block(bool last, std::uint8_t type, const TBytes& payload, std::uint32_t length) {
    // The header byte carries the last-block flag in bit 7 and the type in the low seven bits,
    // followed by a 24-bit big-endian length.
    TBytes bytes = {static_cast<std::uint8_t>((last ? 0x80 : 0) | type)};
    AppendBE(bytes, length, 3);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

// The usual case: the stated length is the payload's real size.
TBytes Block(bool last, std::uint8_t type, const TBytes& payload) {
    return Block(last, type, payload, static_cast<std::uint32_t>(payload.size()));
}

// The start of an audio frame (sync FF F8) and some frame bytes.
TBytes AudioFrame() {
    // FF F8 is the frame sync; the rest is filled with 0x5A up to 120 bytes so the stream passes
    // 100 bytes.
    TBytes bytes = {0xFF, 0xF8, 0x69, 0x08, 0x00};
    bytes.resize(120, 0x5A);
    return bytes;
}

// The magic can be replaced to test a wrong case or an ID3 tag before "fLaC".
TBytes Flac(std::initializer_list<TBytes> parts, const std::string& magic = "fLaC") {
    TBytes bytes(magic.begin(), magic.end());
    for (const TBytes& part : parts)
        bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

void ExpectStreamInfo(const RHeaderInfFLAC& flac, const TStreamInfo& info) {
    EXPECT_EQ(flac.minBlockSize, info.minBlockSize);
    EXPECT_EQ(flac.maxBlockSize, info.maxBlockSize);
    EXPECT_EQ(flac.minFrameSize, info.minFrameSize);
    EXPECT_EQ(flac.maxFrameSize, info.maxFrameSize);
    EXPECT_EQ(flac.samlingRate, info.samlingRate);
    EXPECT_EQ(flac.channels, info.channels);
    EXPECT_EQ(flac.bitsPerSample, info.bitsPerSample);
    EXPECT_EQ(flac.totalNumberOfSamples, info.totalNumberOfSamples);
}
} // namespace

TEST(FlacHeader, ByteBuiltStreams) {
    const TBytes info = StreamInfo(kCd);
    const TBytes frame = AudioFrame();
    const TBytes vorbis(20, 'v');
    struct TCase {
        std::string name;
        TBytes bytes;
        bool result, formatReadOk;
        std::int64_t datapos; // -1: the end of the stream
        const TStreamInfo* streamInfo;
    };
    // datapos traced: 4 magic + 4 header + 34 STREAMINFO = 42; adding a 24-byte Vorbis block gives
    // 66; 50 bytes of padding after that give 120. A type-127 block is not counted, so the reader
    // stops at 42. The 99-byte case shows that a stream shorter than 100 bytes returns false.
    const std::vector<TCase> cases = {
        {"STREAMINFO flagged last", Flac({Block(true, 0, info), frame}), true, true, 42, &kCd},
        {"every field at its maximum", Flac({Block(true, 0, StreamInfo(kExtreme)), frame}), true,
         true, 42, &kExtreme},
        {"no last flag: ends at the audio frame",
         Flac({Block(false, 0, info), Block(false, 4, vorbis), frame}), true, true, 66, &kCd},
        {"no last flag: ends at type 127",
         Flac({Block(false, 0, info), Block(false, 127, vorbis), frame}), true, true, 42, &kCd},
        {"last flag behind padding",
         Flac({Block(false, 0, info), Block(false, 4, vorbis), Block(true, 1, TBytes(50, 0)),
               frame}),
         true, true, 120, &kCd},
        {"first block not STREAMINFO: datapos still",
         Flac({Block(false, 1, TBytes(50, 0)), Block(true, 0, info), frame}), true, false, 96,
         nullptr},
        {"STREAMINFO of 33 bytes", Flac({Block(true, 0, TBytes(33, 1)), frame}), true, false, 41,
         nullptr},
        {"block length beyond the end",
         Flac({Block(false, 0, info), Block(false, 4, vorbis, 0xFFFFFF), frame}), true, true, -1,
         &kCd},
        {"zeros to the end, never a last block", Flac({Block(false, 0, info), TBytes(200, 0)}),
         true, true, -1, &kCd},
        {"99 bytes", Flac({Block(true, 0, info), TBytes(57, 0)}), false, false, 0, nullptr},
        {"100 bytes without fLaC", TBytes(100, 'x'), true, false, 0, nullptr},
        {"magic in the wrong case", Flac({Block(true, 0, info), frame}, "flac"), true, false, 0,
         nullptr},
        {"ID3v2 tag in front",
         Flac({Block(true, 0, info), frame}, std::string("ID3\3\0\0\0\0\0\0", 10) + "fLaC"), true,
         false, 0, nullptr},
        {"empty", {}, false, false, 0, nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream stream(std::string(c.bytes.begin(), c.bytes.end()));
        RHeaderinf header;
        // The preset value proves that the reader overwrites datapos, setting it to 0 on failure
        // and not keeping an old value.
        header.Flac.datapos = 12345; // from an earlier use of the record
        EXPECT_EQ(TMediaInfoFLAC::ReadFrameHeaderFLAC(stream, header), c.result);
        EXPECT_EQ(header.Format, HIF_FLAC);
        EXPECT_EQ(header.FormatReadOk, c.formatReadOk);
        const auto size = static_cast<std::int64_t>(c.bytes.size());
        // -1 stands for the whole stream's size, where the walk ran off the end.
        EXPECT_EQ(header.Flac.datapos, c.datapos == -1 ? size : c.datapos);
        if (c.streamInfo) {
            ExpectStreamInfo(header.Flac, *c.streamInfo);
            // TimeSec is the sample count divided by the rate, 441000 / 44100 = 10.0 for kCd.
            EXPECT_DOUBLE_EQ(header.TimeSec,
                             static_cast<double>(c.streamInfo->totalNumberOfSamples) /
                                 c.streamInfo->samlingRate);
            // StreamInfo wrote 0..15 into the MD5 field, so each byte must equal its index.
            for (std::uint8_t i = 0; i < 16; ++i)
                EXPECT_EQ(header.Flac.md5AudioData[i], i);
        } else {
            // With no STREAMINFO read, no time may be reported.
            EXPECT_EQ(header.TimeSec, 0.0);
        }
    }
}

// A zero rate or zero sample count still counts as a good read with all fields set, but gives
// TimeSec 0 rather than a division by zero or a meaningless time.
TEST(FlacHeader, NoTimeWithoutRateOrSamples) {
    TStreamInfo noRate = kCd;
    noRate.samlingRate = 0;
    TStreamInfo noSamples = kCd;
    noSamples.totalNumberOfSamples = 0;
    for (const TStreamInfo& info : {noRate, noSamples}) {
        const TBytes bytes = Flac({Block(true, 0, StreamInfo(info)), AudioFrame()});
        std::istringstream stream(std::string(bytes.begin(), bytes.end()));
        RHeaderinf header;
        EXPECT_TRUE(TMediaInfoFLAC::ReadFrameHeaderFLAC(stream, header));
        EXPECT_TRUE(header.FormatReadOk);
        EXPECT_EQ(header.TimeSec, 0.0);
        ExpectStreamInfo(header.Flac, info);
    }
}

// The upper-case extension "a.FLAC" is still recognised through the general entry point.
TEST(FlacHeader, NamesAndUnopenableFiles) {
    TTempDir dir;
    const TBytes bytes = Flac({Block(true, 0, StreamInfo(kCd)), AudioFrame()});
    WriteFileBytes(dir / "a.FLAC", bytes);
    RHeaderinf header;
    EXPECT_TRUE(TMediaInfo::ReadFrameHeader((dir / "a.FLAC").string(), false, false, {}, header));
    EXPECT_TRUE(header.FormatReadOk);
    EXPECT_EQ(header.Flac.samlingRate, 44100);
    // The FLAC reader alone, asked about another type, reads nothing.
    WriteFileBytes(dir / "b.ogg", bytes);
    // Given a .ogg name, ReadFrameHeaderFLAC returns true but marks the format as not read.
    EXPECT_TRUE(TMediaInfoFLAC::ReadFrameHeaderFLAC((dir / "b.ogg").string(), header));
    EXPECT_FALSE(header.FormatReadOk);

    // A directory with a .flac name fails to open just like a missing file, yet Format is still
    // set to HIF_FLAC.
    std::filesystem::create_directory(dir / "folder.flac");
    for (const std::string name : {"missing.flac", "folder.flac"}) {
        EXPECT_FALSE(TMediaInfo::ReadFrameHeader((dir / name).string(), false, false, {}, header))
            << name;
        EXPECT_EQ(header.Format, HIF_FLAC);
        EXPECT_FALSE(header.FormatReadOk);
    }
    EXPECT_FALSE(TMediaInfoFLAC::ReadFrameHeaderFLAC("", header));
}

// Real files from the flac encoder, checked against metaflac.
TEST(FlacHeader, RealEncoderFiles) {
    // The whole test is skipped if any of the three tools is missing.
    for (const char* program : {"sox", "flac", "metaflac"})
        if (!HaveProgram(program))
            GTEST_SKIP() << program << " is not installed";
    enum class TExtra { None, Picture, Id3InFront };
    struct TCase {
        std::string name;
        std::string sox; // rate, bits, channels
        std::string flacOptions;
        TExtra extra;
    };
    const std::vector<TCase> cases = {
        {"44k1-16-stereo", "-r 44100 -b 16 -c 2", "", TExtra::None},
        {"48k-24-mono-no-padding", "-r 48000 -b 24 -c 1", "--no-padding", TExtra::None},
        {"96k-24-stereo", "-r 96000 -b 24 -c 2", "-8", TExtra::None},
        {"8k-8-mono-small-blocks", "-r 8000 -b 8 -c 1", "--blocksize=1152", TExtra::None},
        {"22k-16-6ch", "-r 22050 -b 16 -c 6", "", TExtra::None},
        {"with-picture", "-r 44100 -b 16 -c 2", "--padding=100", TExtra::Picture},
        {"id3-in-front", "-r 44100 -b 16 -c 2", "", TExtra::Id3InFront},
    };
    TTempDir dir;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string wav = (dir / (c.name + ".wav")).string();
        const std::string flac = (dir / (c.name + ".flac")).string();
        // A 2.5-second sine, so TimeSec can be checked against 2.5.
        ASSERT_TRUE(Shell("sox -n " + c.sox + " " + ShellQuote(wav) + " synth 2.5 sine 300"));
        ASSERT_TRUE(Shell("flac -s -f " + c.flacOptions + " " + ShellQuote(wav) + " -o " +
                          ShellQuote(flac)));
        if (c.extra == TExtra::Picture) {
            const std::string png = (dir / "cover.png").string();
            ASSERT_TRUE(Shell("sox " + ShellQuote(wav) + " -n spectrogram -x 300 -y 200 -o " +
                              ShellQuote(png)));
            ASSERT_TRUE(Shell("metaflac --import-picture-from=" + ShellQuote(png) + " " +
                              ShellQuote(flac)));
        }
        // metaflac prints one value per option, in the order given, which ExpectStreamInfo's
        // argument order below relies on.
        const std::vector<std::string> reference =
            ShellWords("metaflac --show-min-blocksize --show-max-blocksize --show-min-framesize "
                       "--show-max-framesize --show-sample-rate --show-channels --show-bps "
                       "--show-total-samples --show-md5sum " +
                       ShellQuote(flac));
        ASSERT_EQ(reference.size(), 9u);
        // The audio starts after the 4-byte magic and, for each metadata block, its 4-byte header
        // plus the length that `metaflac --list` reports.
        std::int64_t audioStart = 4;
        for (const std::string& length :
             ShellWords("metaflac --list " + ShellQuote(flac) + " | awk '/^  length:/{print $2}'"))
            audioStart += 4 + std::stoll(length);
        // The ID3 tag is added after audioStart is computed, and that case never reaches the
        // datapos check.
        if (c.extra == TExtra::Id3InFront) {
            // Uses mutagen to prepend an ID3v2 tag with one title frame to the FLAC file.
            ASSERT_TRUE(Shell(Mutagen() +
                              "'import sys; from mutagen.id3 import ID3,TIT2; t=ID3(); "
                              "t.add(TIT2(encoding=3,text=\"Titel\")); t.save(sys.argv[1])' " +
                              ShellQuote(flac)));
        }

        RHeaderinf header;
        ASSERT_TRUE(TMediaInfo::ReadFrameHeader(flac, false, false, {}, header));
        EXPECT_EQ(header.Format, HIF_FLAC);
        // As in the byte-built case, a tag before "fLaC" means FLAC by name but no STREAMINFO
        // read.
        if (c.extra == TExtra::Id3InFront) {
            EXPECT_FALSE(header.FormatReadOk);
            continue;
        }
        ASSERT_TRUE(header.FormatReadOk);
        const RHeaderInfFLAC& got = header.Flac;
        // Converts the reference strings into a TStreamInfo in field order; the total sample count
        // uses stoll because it can exceed 32 bits.
        ExpectStreamInfo(got,
                         {std::stoi(reference[0]), std::stoi(reference[1]), std::stoi(reference[2]),
                          std::stoi(reference[3]), std::stoi(reference[4]), std::stoi(reference[5]),
                          std::stoi(reference[6]), std::stoll(reference[7])});
        // Formats the 16 MD5 bytes as 32 lower-case hex digits, the form metaflac prints.
        std::string md5;
        for (std::uint8_t byte : got.md5AudioData) {
            char digits[3];
            std::snprintf(digits, sizeof digits, "%02x", byte);
            md5 += digits;
        }
        EXPECT_EQ(md5, reference[8]);
        EXPECT_NEAR(header.TimeSec, 2.5, 1e-9);
        // The audio start must equal the total summed from metaflac's block lengths, including
        // padding and picture blocks.
        EXPECT_EQ(got.datapos, audioStart);
    }
}
