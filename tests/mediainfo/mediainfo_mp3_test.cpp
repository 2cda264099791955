/*
 * Checks the MPEG audio frame header decoder and the frame scanner of TMediaInfoMP3, using streams
 * built byte by byte and files made by real encoders. The byte helpers repeat one header with a
 * chosen bit-rate index, pad each frame with zeros to a chosen length, and join the pieces with
 * tags, RIFF headers or runs of zeros. Scan feeds the result through an istringstream to
 * ReadFrameHeaderMP3 and keeps every status string the callback receives. Table-driven tests
 * compare frame count, first header offset, bit rate, frame size, VBR flag and playing time with
 * values worked out from each layout. Other tests cover progress reports, a program-end request,
 * files beyond 4 GiB, file names and unopenable paths.
 */
#include "mediainfo_MP3_unit.h"
#include "mediainfo_test_audio.h"
#include "mediainfo_unit.h"
#include "program_end_unit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {
using TBytes = std::vector<std::uint8_t>;

// Fills the record with marker values first, so a test can tell which fields ParseFrameHeader
// wrote and which it left alone. The parse result goes to `valid` only when a pointer is given.
RHeaderInfMpeg Parsed(const RFrameHeaderBuf& header, bool* valid = nullptr) {
    RHeaderInfMpeg mpeg;
    mpeg.vers = "untouched";
    mpeg.framegr = 123;
    mpeg.framezeit = 0.5;
    const bool result = TMediaInfoMP3::ParseFrameHeader(header, mpeg);
    if (valid)
        *valid = result;
    return mpeg;
}

// Layer 3, MPEG-1, joint stereo, original, no CRC: the frame header lame writes. Bit-rate index 9
// is 128 kbit/s, 10 is 160, 5 is 64, 0 free format; sampling index 0 is 44.1 kHz.
RFrameHeaderBuf Mp3Header(int bitrateIndex) {
    // The third byte holds the bit-rate index in its top four bits, with sampling index 0 and no
    // padding, so index 9 gives 0x90. 0xFB sets the sync bits, MPEG-1, layer 3 and no CRC. 0x64 is
    // joint stereo with mode extension 2, original set and no emphasis.
    return {0xFF, 0xFB, static_cast<std::uint8_t>(bitrateIndex << 4), 0x64};
}

// Frame lengths and times of those headers at 44.1 kHz without padding.
constexpr int kLen128 = 417, kLen160 = 522, kLen64 = 208;
// Length is 144000 * kbit/s / 44100, truncated: 144000 * 128 / 44100 = 417.96 gives 417. The time
// is the frame's bits over the bit rate: 417 * 8 / 128000 = 0.0260625 s.
constexpr double kTime128 = 417 * 8 / 128000.0, kTime160 = 522 * 8 / 160000.0,
                 kTime64 = 208 * 8 / 64000.0;

// Writes the four header bytes, then zeros until the frame is `length` bytes long in total. So
// `length` counts the header and must be at least its size.
void AppendFrame(TBytes& bytes, const RFrameHeaderBuf& header, int length) {
    bytes.insert(bytes.end(), header.begin(), header.end());
    bytes.resize(bytes.size() + static_cast<std::size_t>(length) - header.size(), 0);
}

// `count` equal frames back to back, with nothing between them.
TBytes Frames(int count, int bitrateIndex, int length) {
    TBytes bytes;
    for (int i = 0; i < count; ++i)
        AppendFrame(bytes, Mp3Header(bitrateIndex), length);
    return bytes;
}

TBytes Concat(std::initializer_list<TBytes> parts) {
    TBytes bytes;
    for (const TBytes& part : parts)
        bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

// count frames of 128 kbit/s, the one at index `shortened` cut by `cut` bytes, so that its
// successor begins that much earlier than its header says.
TBytes FramesWithShortOne(int count, int shortened, int cut) {
    // With cut 4 the frame at `shortened` is 413 bytes long, so the next header begins 4 bytes
    // before the place its predecessor's 417-byte length points to.
    TBytes bytes;
    for (int i = 0; i < count; ++i)
        AppendFrame(bytes, Mp3Header(9), i == shortened ? kLen128 - cut : kLen128);
    return bytes;
}

// An ID3v2.3 tag of `bodySize` bytes whose body holds what looks like MPEG frames.
TBytes Id3TagFullOfFrames(int bodySize) {
    // The tag header is "ID3", version 3, revision 0 and no flags, then the body size in four
    // 7-bit groups, high group first. For 5007 = 39 * 128 + 15 this gives 0, 0, 39, 15. The tag
    // plus its 10-byte header then ends at 5017, where the test expects the first frame.
    TBytes bytes = {'I', 'D', '3', 3, 0, 0};
    for (int shift : {21, 14, 7, 0})
        bytes.push_back(static_cast<std::uint8_t>((bodySize >> shift) & 0x7F));
    // 5007 / 417 + 1 = 13 frames make 5421 bytes, cut to 5007. The body is therefore frame headers
    // throughout, and a scan that read into the tag would meet them.
    TBytes body = Frames(bodySize / kLen128 + 1, 9, kLen128);
    body.resize(static_cast<std::size_t>(bodySize));
    return Concat({bytes, body});
}

// A RIFF header of 44 bytes with a frame header inside it at offset 12.
TBytes RiffHeaderWithSync() {
    // The chunk size is left at 0. A valid 128 kbit/s header sits right behind "WAVE", and zeros
    // fill up the 44 bytes, which is the offset the test expects for the first frame.
    TBytes bytes = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    const RFrameHeaderBuf header = Mp3Header(9);
    bytes.insert(bytes.end(), header.begin(), header.end());
    bytes.resize(44, 0);
    return bytes;
}

struct TScanResult {
    bool result = false;
    RHeaderinf header;
    std::vector<std::string> statuses;
};

// The callback only records statuses. The scanner fills scan.header, and its return value goes to
// scan.result.
TScanResult Scan(const TBytes& bytes, bool doalwaysframescan = false, bool donotframescan = false) {
    TScanResult scan;
    std::istringstream stream(std::string(bytes.begin(), bytes.end()));
    scan.result = TMediaInfoMP3::ReadFrameHeaderMP3(
        stream, doalwaysframescan, donotframescan,
        [&scan](const std::string& status) { scan.statuses.push_back(status); }, scan.header);
    return scan;
}

// Gives the number in a "Framescan: N%" status and -1 for any other status. rfind from position 0
// tests the prefix, and stoi stops at the '%'.
int PercentOf(const std::string& status) {
    const std::string prefix = "Framescan: ";
    if (status.rfind(prefix, 0) != 0 || status.back() != '%')
        return -1;
    return std::stoi(status.substr(prefix.size()));
}
} // namespace

// Decodes one header per case and checks every field against values traced from its bits.
TEST(MpegFrameHeader, DecodesEveryField) {
    struct TCase {
        RFrameHeaderBuf bytes;
        std::string vers;
        int layer, bitrate, samplingrate, framegr, channels;
        std::string channelmode, modeextension, emphasis;
        bool prot, padding, privatebit, copyright, original;
    };
    // In the second case 0xFA clears the protection bit, so a CRC follows and prot is true; 0x92
    // sets padding, turning 417 into 418 bytes. The layer 1 case is 12000 * 144 / 22050 = 78 slots
    // of four bytes, 312 in all. The MPEG-1 layer 2 case at 32 kHz gives 144000 * 384 / 32000 + 1
    // = 1729.
    const std::vector<TCase> cases = {
        {{0xFF, 0xFB, 0x90, 0x64},
         "1",
         3,
         128,
         44100,
         417,
         2,
         "Joint stereo",
         "MS stereo",
         "-",
         false,
         false,
         false,
         false,
         true},
        {{0xFF, 0xFA, 0x92, 0xC5},
         "1",
         3,
         128,
         44100,
         418,
         1,
         "Single channel",
         "-",
         "50/12 ms",
         true,
         true,
         false,
         false,
         true},
        // MPEG-2 layer 1, index 9: 144 kbit/s; four-byte slots.
        {{0xFF, 0xF7, 0x90, 0xBB},
         "2",
         1,
         144,
         22050,
         312,
         2,
         "Dual channel",
         "bands 16 - 31",
         "CCIT J.17",
         false,
         false,
         false,
         true,
         false},
        // MPEG-2 layer 3 frames hold half the samples: 72,000 instead of 144,000.
        {{0xFF, 0xF3, 0x80, 0x00},
         "2",
         3,
         64,
         22050,
         208,
         2,
         "Stereo",
         "-",
         "-",
         false,
         false,
         false,
         false,
         false},
        {{0xFF, 0xE3, 0x18, 0x30},
         "2.5",
         3,
         8,
         8000,
         72,
         2,
         "Stereo",
         "MS+Intensity stereo",
         "-",
         false,
         false,
         false,
         false,
         false},
        {{0xFF, 0xFD, 0xEB, 0x10},
         "1",
         2,
         384,
         32000,
         1729,
         2,
         "Stereo",
         "bands 8 - 31",
         "-",
         false,
         true,
         true,
         false,
         false},
        {{0xFF, 0xFF, 0xE4, 0x22},
         "1",
         1,
         448,
         48000,
         448,
         2,
         "Stereo",
         "bands 12 - 31",
         "reversed",
         false,
         false,
         false,
         false,
         false},
        {{0xFF, 0xF5, 0xE8, 0x50},
         "2",
         2,
         160,
         16000,
         1440,
         2,
         "Joint stereo",
         "bands 8 - 31",
         "-",
         false,
         false,
         false,
         false,
         false},
    };
    for (const TCase& c : cases) {
        bool valid = false;
        const RHeaderInfMpeg mpeg = Parsed(c.bytes, &valid);
        // Names a failing case by its version, layer and bit rate.
        SCOPED_TRACE(c.vers + " layer " + std::to_string(c.layer) + " " +
                     std::to_string(c.bitrate));
        ASSERT_TRUE(valid);
        EXPECT_EQ(mpeg.vers, c.vers);
        EXPECT_EQ(mpeg.layer, c.layer);
        EXPECT_EQ(mpeg.bitrate, c.bitrate);
        EXPECT_EQ(mpeg.samplingrate, c.samplingrate);
        EXPECT_EQ(mpeg.framegr, c.framegr);
        // The expected frame time comes from frame size and bit rate alone: 417 * 8 / 128000 s for
        // the first case.
        EXPECT_DOUBLE_EQ(mpeg.framezeit, c.framegr * 8 / (c.bitrate * 1000.0));
        EXPECT_EQ(mpeg.channels, c.channels);
        EXPECT_EQ(mpeg.channelmode, c.channelmode);
        EXPECT_EQ(mpeg.modeextension, c.modeextension);
        EXPECT_EQ(mpeg.emphasis, c.emphasis);
        EXPECT_EQ(mpeg.prot, c.prot);
        EXPECT_EQ(mpeg.padding, c.padding);
        EXPECT_EQ(mpeg.privatebit, c.privatebit);
        EXPECT_EQ(mpeg.copyright, c.copyright);
        EXPECT_EQ(mpeg.original, c.original);
    }
}

// Each broken field must make ParseFrameHeader return false and leave the markers "untouched" and
// 123 in the record.
TEST(MpegFrameHeader, InvalidFieldsAndFreeFormat) {
    const std::vector<RFrameHeaderBuf> invalid = {
        {0x00, 0x00, 0x00, 0x00}, {0xFE, 0xFB, 0x90, 0x64}, // no sync
        {0xFF, 0xDB, 0x90, 0x64},                           // sync one bit short
        {0xFF, 0xEB, 0x90, 0x64},                           // version 1
        {0xFF, 0xF9, 0x90, 0x64},                           // layer 0
        {0xFF, 0xFB, 0xF0, 0x64},                           // bit-rate index 15
        {0xFF, 0xFB, 0x9C, 0x64},                           // sampling index 3
    };
    for (const RFrameHeaderBuf& bytes : invalid) {
        bool valid = true;
        const RHeaderInfMpeg mpeg = Parsed(bytes, &valid);
        EXPECT_FALSE(valid) << int(bytes[1]) << " " << int(bytes[2]);
        EXPECT_EQ(mpeg.vers, "untouched");
        EXPECT_EQ(mpeg.framegr, 123);
    }
    // Free format: valid, bit rate 0, and no frame length to compute (no division by zero).
    bool valid = false;
    // 0x04 sets bit-rate index 0 and sampling index 1, which is 48 kHz for MPEG-1.
    const RHeaderInfMpeg mpeg = Parsed({0xFF, 0xFB, 0x04, 0x64}, &valid);
    EXPECT_TRUE(valid);
    EXPECT_EQ(mpeg.bitrate, 0);
    EXPECT_EQ(mpeg.samplingrate, 48000);
    // The markers survive in framegr and framezeit, because a free-format header sets neither of
    // them.
    EXPECT_EQ(mpeg.framegr, 123);
    EXPECT_EQ(mpeg.framezeit, 0.5);
}

// Runs the scanner over byte-built streams and compares its counts, offsets and times with values
// derived from how each stream was assembled.
TEST(MpegFrameScan, ByteBuiltStreams) {
    struct TCase {
        std::string name;
        TBytes bytes;
        bool doalwaysframescan, donotframescan;
        std::int64_t frames, headerposfirst;
        bool isVBR;
        int framegr, bitrate;
        double timeSec;
    };
    // 200 * 417 = 83400 bytes of constant 128 kbit/s frames.
    const TBytes cbr200 = Frames(200, 9, kLen128);
    // 50 pairs of 128 and 160 kbit/s frames, 100 frames in all. The expected mean bit rate of 144
    // is (128 + 160) / 2.
    TBytes alternating;
    for (int i = 0; i < 50; ++i)
        alternating = Concat({alternating, Frames(1, 9, kLen128), Frames(1, 10, kLen160)});
    // Headers with one invalid field each, apart by zeros so that no other four bytes look valid.
    TBytes falseSyncs;
    for (const RFrameHeaderBuf& bad : std::vector<RFrameHeaderBuf>{{0xFF, 0xE0, 0x00, 0x00},
                                                                   {0xFF, 0xFB, 0xF0, 0x00},
                                                                   {0xFF, 0xFB, 0x9C, 0x00},
                                                                   {0xFF, 0xEB, 0x90, 0x64},
                                                                   {0xFF, 0xF9, 0x90, 0x64},
                                                                   {0xFF, 0xDB, 0x90, 0x64}}) {
        falseSyncs.insert(falseSyncs.end(), bad.begin(), bad.end());
        falseSyncs.insert(falseSyncs.end(), {0, 0, 0});
    }
    // Six bad headers of seven bytes each make 42 bytes, the offset where the real frames begin.
    const int n = static_cast<int>(falseSyncs.size());
    const TBytes zeros600k(600000, 0);
    // The rounded time the cases expect for a constant rate, taken from the whole stream size:
    // 83400 * 8 / 128000 = 5.2125 gives 5.
    const auto cbrTime = [](std::int64_t size) { return std::nearbyint(size * 8 / 128000.0); };
    // After the flags the columns are frames read, first header offset, VBR, frame size, bit rate
    // and seconds. The frame size is -1 in every row with a full scan or a varying rate, and 0 in
    // the rows without either where no frame was accepted.
    const std::vector<TCase> cases = {
        {"constant: stops after 10 frames", cbr200, false, false, 10, 0, false, kLen128, 128,
         cbrTime(200 * kLen128)},
        {"constant, full scan demanded", cbr200, true, false, 200, 0, false, -1, 128,
         200 * kTime128},
        {"variable: scanned to the end", alternating, false, false, 100, 0, true, -1, 144,
         50 * kTime128 + 50 * kTime160},
        {"variable, scan forbidden: 10 frames", alternating, false, true, 10, 0, true, -1, 144,
         5 * kTime128 + 5 * kTime160},
        {"64 kbit/s counts as variable", Frames(100, 5, kLen64), false, false, 100, 0, true, -1, 64,
         100 * kTime64},
        {"invalid headers before the audio", Concat({falseSyncs, cbr200}), false, false, 10, n,
         false, kLen128, 128, cbrTime(200 * kLen128)},
        {"ID3v2 tag skipped", Concat({Id3TagFullOfFrames(5007), cbr200}), false, false, 10, 5017,
         false, kLen128, 128, cbrTime(200 * kLen128)},
        {"RIFF header skipped", Concat({RiffHeaderWithSync(), cbr200}), false, false, 10, 44, false,
         kLen128, 128, cbrTime(200 * kLen128)},
        {"9 frames are no stream", Concat({Frames(9, 9, kLen128), TBytes(5000, 0)}), true, false, 0,
         -1, false, -1, 0, 0.0},
        // Only the end of the file wipes out a few frames; the error limit keeps them.
        {"9 frames, then zeros up to the error limit", Concat({Frames(9, 9, kLen128), zeros600k}),
         false, false, 9, 0, false, kLen128, 128, cbrTime(9 * kLen128 + 600000)},
        {"frames behind 200 KB of zeros", Concat({TBytes(200000, 0), cbr200}), false, false, 10,
         200000, false, kLen128, 128, cbrTime(200 * kLen128)},
        {"frames behind 600 KB of zeros: too many errors", Concat({zeros600k, cbr200}), false,
         false, 0, -1, false, 0, 0, 0.0},
        // 230 + 24 * 417 = 10238: frame 25's header spans the first two windows.
        {"header across a window boundary", Concat({TBytes(230, 0), Frames(100, 9, kLen128)}), true,
         false, 100, 230, false, -1, 128, 100 * kTime128},
        {"truncated last frame still counts", Concat({Frames(20, 9, kLen128), Frames(1, 9, 100)}),
         true, false, 21, 0, false, -1, 128, 21 * kTime128},
        {"header cut at the end of the file", Concat({Frames(20, 9, kLen128), {0xFF, 0xFB, 0x90}}),
         true, false, 20, 0, false, -1, 128, 20 * kTime128},
        {"successor 4 bytes early: found again", FramesWithShortOne(30, 9, 4), true, false, 30, 0,
         false, -1, 128, 30 * kTime128},
        {"successor 8 bytes early: found again", FramesWithShortOne(30, 9, 8), true, false, 30, 0,
         false, -1, 128, 30 * kTime128},
        {"successor 2 bytes early: lost", FramesWithShortOne(30, 9, 2), true, false, 29, 0, false,
         -1, 128, 29 * kTime128},
        {"successor 9 bytes early: lost", FramesWithShortOne(30, 9, 9), true, false, 29, 0, false,
         -1, 128, 29 * kTime128},
        {"free format: every header, no time", Frames(30, 0, 400), false, false, 30, 0, true, -1, 0,
         0.0},
        {"empty", {}, false, false, 0, -1, false, 0, 0, 0.0},
        {"99 bytes", TBytes(99, 0xFF), true, false, 0, -1, false, -1, 0, 0.0},
        {"all FF", TBytes(20000, 0xFF), false, false, 0, -1, false, 0, 0, 0.0},
    };
    // Every stream, even an empty or garbage one, is expected to return true with FormatReadOk
    // set, and isScan simply mirrors the full-scan flag.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TScanResult scan = Scan(c.bytes, c.doalwaysframescan, c.donotframescan);
        const RHeaderinf& header = scan.header;
        EXPECT_TRUE(scan.result);
        EXPECT_EQ(header.Format, HIF_MPEG);
        EXPECT_TRUE(header.FormatReadOk);
        EXPECT_EQ(header.Mpeg.headerreadcount, c.frames);
        EXPECT_EQ(header.Mpeg.headerposfirst, c.headerposfirst);
        EXPECT_EQ(header.isScan, c.doalwaysframescan);
        EXPECT_EQ(header.isVBR, c.isVBR);
        EXPECT_EQ(header.Mpeg.framegr, c.framegr);
        EXPECT_EQ(header.Mpeg.bitrate, c.bitrate);
        EXPECT_NEAR(header.TimeSec, c.timeSec, 1e-9);
        // The saved first header starts with the sync byte once a frame was accepted, and vers
        // stays empty when none was.
        if (c.frames > 0) {
            EXPECT_EQ(header.Mpeg.headerbuffirst[0], 0xFF);
            EXPECT_EQ(header.Mpeg.vers, "1");
        } else {
            EXPECT_EQ(header.Mpeg.vers, "");
        }
    }
}

// The progress reaches the caller in steps of at least 5 %, and a file without frames is given
// up about 512 KB in instead of being read to its end.
TEST(MpegFrameScan, ProgressAndGivingUpOnGarbage) {
    // 2400 * 417 = 1,000,800 bytes, scanned fully, so progress is reported across the whole
    // stream.
    const TScanResult full = Scan(Frames(2400, 9, kLen128), true);
    ASSERT_FALSE(full.statuses.empty());
    int previous = 0;
    // previous starts at 0, so the first status must also reach at least 5 %, and each following
    // one must rise by 5 or more.
    for (const std::string& status : full.statuses) {
        const int percent = PercentOf(status);
        EXPECT_GE(percent - previous, 5) << status;
        previous = percent;
    }
    EXPECT_GE(previous, 90);

    // 512 KB (524288 bytes) of 4,000,000 is about 13 %, so the last status should stay at or below
    // 15 %.
    const TScanResult garbage = Scan(TBytes(4'000'000, 0));
    EXPECT_EQ(garbage.header.Mpeg.headerreadcount, 0);
    ASSERT_FALSE(garbage.statuses.empty());
    EXPECT_LE(PercentOf(garbage.statuses.back()), 15) << garbage.statuses.back();
}

// The request to end the program (Ctrl-C in the command line program) stops a full scan within
// its next window: no values of part of the stream pass for the whole, and nothing more is read.
TEST(MpegFrameScan, StopsWhenTheProgramIsAskedToEnd) {
    // Clears the request in its destructor, so an ASSERT that leaves the test early does not carry
    // the request into later tests.
    struct TClearedRequest {
        ~TClearedRequest() { ClearProgramEndRequest(); }
    } cleared;
    // 24,000 * 417 = 10,008,000 bytes.
    const TBytes stream = Frames(24'000, 9, kLen128); // 10 MB
    for (const bool doalwaysframescan : {true, false}) {
        SCOPED_TRACE(doalwaysframescan ? "full scan" : "variable bit rate");
        // A changed bit rate keeps the plain scan going to the end too.
        const TBytes bytes = doalwaysframescan ? stream : Concat({Frames(2, 10, kLen160), stream});
        std::vector<std::string> statuses;
        RHeaderinf header;
        std::istringstream input(std::string(bytes.begin(), bytes.end()));
        const bool result = TMediaInfoMP3::ReadFrameHeaderMP3(
            input, doalwaysframescan, false,
            [&statuses](const std::string& status) {
                statuses.push_back(status);
                // Asks for the end once the reported progress reaches 20 %. The last status
                // recorded must then stay below 30 %.
                if (PercentOf(status) >= 20)
                    RequestProgramEnd();
            },
            header);
        EXPECT_FALSE(result);
        EXPECT_FALSE(header.FormatReadOk);
        ASSERT_FALSE(statuses.empty());
        EXPECT_LT(PercentOf(statuses.back()), 30) << statuses.back();
        // Cleared before the second scan, which would otherwise stop at once as well.
        ClearProgramEndRequest();

        // Without the request the same stream is read to its end.
        const TScanResult whole = Scan(bytes, doalwaysframescan);
        EXPECT_TRUE(whole.result);
        // 24,002 counts the two 160 kbit/s frames in front of the stream.
        EXPECT_EQ(whole.header.Mpeg.headerreadcount, doalwaysframescan ? 24'000 : 24'002);
    }
}

// Offsets and the playing time of a file far beyond 4 GiB (sparse, so it costs no disk).
TEST(MpegFrameScan, FileBeyondFourGiB) {
    TTempDir dir;
    const std::filesystem::path path = dir / "huge.mp3";
    WriteFileBytes(path, Frames(40, 9, kLen128));
    // 5 << 30 = 5,368,709,120 bytes, and everything behind the 40 frames (16,680 bytes) reads as
    // zeros.
    const std::uintmax_t size = 5ull << 30;
    std::filesystem::resize_file(path, size);
    for (bool doalwaysframescan : {false, true}) {
        RHeaderinf header;
        ASSERT_TRUE(
            TMediaInfo::ReadFrameHeader(path.string(), doalwaysframescan, false, {}, header));
        EXPECT_TRUE(header.FormatReadOk);
        if (doalwaysframescan) {
            // The zeros behind the frames end the scan by the error limit, not at 5 GiB.
            EXPECT_EQ(header.Mpeg.headerreadcount, 40);
            EXPECT_NEAR(header.TimeSec, 40 * kTime128, 1e-9);
        } else {
            // Without a full scan the time comes from the size: 5,368,709,120 * 8 / 128000 =
            // 335544.32, rounded to 335544. A 32-bit size could not produce this value.
            EXPECT_EQ(header.TimeSec, std::nearbyint(static_cast<double>(size) * 8 / 128000));
        }
    }
}

// Which names reach the frame scanner, and what it answers for the ones it does not analyse.
TEST(MpegFrameScan, NamesAndUnopenableFiles) {
    TTempDir dir;
    const TBytes frames = Frames(20, 9, kLen128);
    struct TCase {
        std::string name;
        bool result, formatReadOk;
        std::int64_t frames;
    };
    // .mp3 in any letter case, even with text after it, is scanned and stops at 10 constant
    // frames. .mp2 and .aac come back true and marked as MPEG, but unanalysed, with no frames
    // counted.
    const std::vector<TCase> cases = {
        {"a.mp3", true, true, 10}, {"b.MP3", true, true, 10}, {"c.mp3(d)", true, true, 10},
        {"d.mp2", true, false, 0}, {"e.aac", true, false, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(dir / c.name, frames);
        RHeaderinf header;
        EXPECT_EQ(TMediaInfo::ReadFrameHeader((dir / c.name).string(), false, false, {}, header),
                  c.result);
        EXPECT_EQ(header.Format, HIF_MPEG);
        EXPECT_EQ(header.FormatReadOk, c.formatReadOk);
        EXPECT_EQ(header.Mpeg.headerreadcount, c.frames);
    }

    // Not to be mistaken for an MPEG file without frames.
    std::filesystem::create_directory(dir / "folder.mp3");
    // A missing file and a directory both give false, unlike the frameless streams above, which
    // give true.
    for (const std::string name : {"missing.mp3", "folder.mp3"}) {
        RHeaderinf header;
        EXPECT_FALSE(TMediaInfo::ReadFrameHeader((dir / name).string(), false, false, {}, header))
            << name;
        EXPECT_EQ(header.Format, HIF_MPEG);
        EXPECT_FALSE(header.FormatReadOk);
    }
    RHeaderinf header;
    // An empty name gives false without any file being opened.
    EXPECT_FALSE(TMediaInfoMP3::ReadFrameHeaderMP3("", false, false, {}, header));

    // A record used before carries nothing over into the next scan.
    std::istringstream garbage(std::string(1000, 'x'));
    // Stale values, which the scan of 1000 'x' bytes must reset to -1 and 0.
    header.Mpeg.headerposfirst = 77;
    header.Mpeg.bitrate = 320;
    ASSERT_TRUE(TMediaInfoMP3::ReadFrameHeaderMP3(garbage, false, false, {}, header));
    EXPECT_EQ(header.Mpeg.headerposfirst, -1);
    EXPECT_EQ(header.Mpeg.bitrate, 0);
}

// Real files from lame (and ffmpeg's MPEG-1 layer 2 encoder), checked against mutagen.
TEST(MpegFrameScan, RealEncoderFiles) {
    // Skips the whole test unless sox, lame and ffmpeg can be run.
    for (const char* program : {"sox", "lame", "ffmpeg"})
        if (!HaveProgram(program))
            GTEST_SKIP() << program << " is not installed";
    enum class TTag { None, Lame, BigMutagen };
    struct TCase {
        std::string name;
        std::string sox;     // rate and channels of the source
        std::string encoder; // lame options, or "mp2"
        TTag tag;
        bool isVBR;
        // The unpadded length is 144000 * rate / sampling rate, truncated: 192 kbit/s at 48 kHz
        // and 128 at 32 kHz both give 576. MPEG-2 uses 72000, so 80 at 22050 Hz gives 261. The
        // layer 2 row gives 144000 * 192 / 44100 = 626.9, so 626.
        int unpaddedFramegr; // constant bit rate only
    };
    // The 64 kbit/s row and the 8 kHz MPEG-2.5 row are expected to count as variable, like the 64
    // kbit/s byte case above.
    const std::vector<TCase> cases = {
        {"cbr128", "-r 44100 -c 2", "-b 128", TTag::None, false, 417},
        {"cbr128-id3", "-r 44100 -c 2", "-b 128 --add-id3v2 --tt Titel --ta Artist", TTag::Lame,
         false, 417},
        {"cbr192-48k-mono", "-r 48000 -c 1", "-b 192", TTag::None, false, 576},
        {"cbr128-32k-stereo", "-r 32000 -c 2", "-b 128 -m s", TTag::None, false, 576},
        {"mpeg2-22k", "-r 22050 -c 2", "-b 80", TTag::None, false, 261},
        {"vbr-v2", "-r 44100 -c 2", "-V2", TTag::None, true, 0},
        {"vbr-v2-big-id3", "-r 44100 -c 2", "-V2", TTag::BigMutagen, true, 0},
        {"cbr64-mono", "-r 44100 -c 1", "-b 64", TTag::None, true, 0},
        {"mpeg25-8k", "-r 8000 -c 1", "-b 16", TTag::None, true, 0},
        {"mp2-192", "-r 44100 -c 2", "mp2", TTag::None, false, 626},
    };
    TTempDir dir;
    const char* const kModes[] = {"Stereo", "Joint stereo", "Dual channel", "Single channel"};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string wav = (dir / (c.name + ".wav")).string();
        const std::string mp3 = (dir / (c.name + ".mp3")).string();
        // Six seconds of pink noise at half volume, 16-bit, at the case's rate and channel count.
        ASSERT_TRUE(
            Shell("sox -n " + c.sox + " -b 16 " + ShellQuote(wav) + " synth 6 pinknoise vol 0.5"));
        const std::string encode =
            c.encoder == "mp2"
                ? "ffmpeg -loglevel error -y -i " + ShellQuote(wav) +
                      " -c:a mp2 -b:a 192k -f mp2 " + ShellQuote(mp3)
                : "lame --quiet " + c.encoder + " " + ShellQuote(wav) + " " + ShellQuote(mp3);
        ASSERT_TRUE(Shell(encode));
        // Adds a 600,000-byte random picture, so that the tag grows beyond MP3SCAN_ERRCHECKPOS,
        // which is asserted below.
        if (c.tag == TTag::BigMutagen) {
            ASSERT_TRUE(Shell(Mutagen() +
                              "'import os,sys; from mutagen.id3 import ID3,APIC; t=ID3(); "
                              "t.add(APIC(encoding=3,mime=\"image/jpeg\",type=3,desc=\"\","
                              "data=os.urandom(600000))); t.save(sys.argv[1])' " +
                              ShellQuote(mp3)));
        }
        // length, version, layer, sampling rate, channels, mode, bit rate, tag size
        const std::vector<std::string> reference = ShellWords(
            Mutagen() +
            "'import sys; from mutagen.mp3 import MP3; m=MP3(sys.argv[1]); i=m.info; "
            "print(i.length, i.version, i.layer, i.sample_rate, i.channels, i.mode, i.bitrate, "
            "m.tags.size if m.tags else 0)' " +
            ShellQuote(mp3));
        // One word per printed value. The mode index is masked with 3 further down to pick its
        // name from kModes.
        ASSERT_EQ(reference.size(), 8u);
        const double length = std::stod(reference[0]);
        const double version = std::stod(reference[1]);
        const std::int64_t tagSize = std::stoll(reference[7]);
        if (c.tag == TTag::BigMutagen) {
            ASSERT_GT(tagSize, TMediaInfoMP3::MP3SCAN_ERRCHECKPOS);
        }

        RHeaderinf header;
        ASSERT_TRUE(TMediaInfo::ReadFrameHeader(mp3, false, false, {}, header));
        const RHeaderInfMpeg& mpeg = header.Mpeg;
        ASSERT_TRUE(header.FormatReadOk);
        EXPECT_EQ(mpeg.vers, version == 1 ? "1" : version == 2 ? "2" : "2.5");
        EXPECT_EQ(mpeg.layer, std::stoi(reference[2]));
        EXPECT_EQ(mpeg.samplingrate, std::stoi(reference[3]));
        EXPECT_EQ(mpeg.channels, std::stoi(reference[4]));
        EXPECT_EQ(mpeg.channelmode, kModes[std::stoi(reference[5]) & 3]);
        // The first frame is expected right behind the tag, at an offset equal to the tag size (0
        // when there is no tag).
        EXPECT_EQ(mpeg.headerposfirst, tagSize);
        EXPECT_EQ(header.isVBR, c.isVBR);
        EXPECT_FALSE(header.isScan);
        if (c.isVBR) {
            EXPECT_EQ(mpeg.framegr, -1);
            EXPECT_EQ(mpeg.framezeit, -1.0);
            // The sum of frame times also holds the encoder's info frame, delay and padding.
            EXPECT_NEAR(header.TimeSec, length, 0.1);
            // The mean bit rate is what the audio bytes and the time make.
            const double audioBytes = static_cast<double>(FileSize(mp3) - tagSize);
            // The mean rate must be within 2 kbit/s of the audio bytes (file minus tag) times 8
            // over the summed time.
            EXPECT_NEAR(mpeg.bitrate, audioBytes * 8 / header.TimeSec / 1000, 2.0);
            EXPECT_GT(mpeg.headerreadcount, 10);
        } else {
            // A constant stream is expected to stop after 10 frames, with a bit rate equal to
            // mutagen's value in kbit/s.
            EXPECT_EQ(mpeg.headerreadcount, 10);
            EXPECT_EQ(mpeg.bitrate, std::nearbyint(std::stod(reference[6]) / 1000));
            EXPECT_GE(mpeg.framegr, c.unpaddedFramegr);
            EXPECT_LE(mpeg.framegr, c.unpaddedFramegr + 1);
            // The frame size follows the padding bit of the kept header: the unpadded length, or
            // one more.
            EXPECT_EQ(mpeg.framegr, c.unpaddedFramegr + (mpeg.padding ? 1 : 0));
            // Whole seconds from the file size.
            EXPECT_EQ(header.TimeSec, std::nearbyint(header.TimeSec));
            EXPECT_NEAR(header.TimeSec, length, 1.0);
        }

        if (c.name == "vbr-v2") {
            RHeaderinf quick;
            // With scanning forbidden only 10 frames are read, and the time is their sum: 10 *
            // 1152 / 44100 = 0.2612 s, at 1152 samples per MPEG-1 layer 3 frame.
            ASSERT_TRUE(TMediaInfo::ReadFrameHeader(mp3, false, true, {}, quick));
            EXPECT_EQ(quick.Mpeg.headerreadcount, 10);
            EXPECT_TRUE(quick.isVBR);
            EXPECT_NEAR(quick.TimeSec, 10 * 1152 / 44100.0, 0.003);
        }
        if (c.name == "cbr128") {
            RHeaderinf full;
            // A full scan of the constant file reports isScan, gives a frame size of -1, and takes
            // its time from the summed frames rather than the file size.
            ASSERT_TRUE(TMediaInfo::ReadFrameHeader(mp3, true, false, {}, full));
            EXPECT_TRUE(full.isScan);
            EXPECT_FALSE(full.isVBR);
            EXPECT_EQ(full.Mpeg.framegr, -1);
            EXPECT_EQ(full.Mpeg.bitrate, 128);
            EXPECT_NEAR(full.TimeSec, length, 0.1);
        }
    }
}
