/*
 * These tests build 15×15 BMPs in memory, pass them to TAFPDecoder_img::CreateAfp through a string
 * stream, and check the 225 values in each of p1 and p2 along with the refusal texts. They then
 * drive TAFPDecoder with a shell script named ImgDecoder.exe in a temporary directory, checking
 * the arguments it receives, the error texts and the time-out. Finally, an FFmpeg-based script
 * decodes the same picture as PNG and JPEG plus a different picture, and the tests compare the
 * fingerprints.
 */
#include "afpdecode_unit.h"
#include "afpdecoder_img_unit.h"
#include "fingerprint_test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

// The picture fingerprint: the BMP conversion on BMPs made here, and the image decoder program's
// contract with a stand-in program and with one built on FFmpeg.

namespace {
// The defaults describe a 15×15, 24-bit, uncompressed BMP with a 54-byte header and a 40-byte info
// block; each refusal case changes exactly one field through a designated initializer.
struct TBmpLayout {
    int32_t width = 15;
    int32_t height = 15;
    uint16_t bitsPerPixel = 24;
    uint32_t compression = 0;
    uint32_t pixelOffset = 54;
    uint32_t infoSize = 40;
};

struct TRgb {
    uint8_t red, green, blue;
};

// A BMP with a 54-byte header; pixel(x, y) gives the colour, y = 0 the top row (stored last).
std::vector<uint8_t> MakeBmp(const TBmpLayout& layout,
                             const std::function<TRgb(int32_t, int32_t)>& pixel) {
    const int32_t bytesPerPixel = layout.bitsPerPixel / 8;
    // Each row is padded to a multiple of four bytes: width 15 at 3 bytes per pixel gives 45,
    // rounded up to 48; width 16 gives exactly 48.
    const int32_t rowSize = (layout.width * bytesPerPixel + 3) / 4 * 4;
    // For the defaults this is 48 × 15 = 720, so the whole file is 774 bytes.
    const uint32_t imageSize = static_cast<uint32_t>(rowSize * layout.height);
    std::vector<uint8_t> bytes;
    const auto put16 = [&](uint32_t value) {
        bytes.push_back(static_cast<uint8_t>(value & 0xFF));
        bytes.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
    };
    const auto put32 = [&](uint32_t value) {
        put16(value & 0xFFFF);
        put16(value >> 16);
    };
    bytes.push_back('B');
    bytes.push_back('M');
    // The size field is always 54 + imageSize, even when pixelOffset or infoSize are changed, so
    // only the named field differs from a valid file.
    put32(54 + imageSize);
    put32(0);
    put32(layout.pixelOffset);
    put32(layout.infoSize);
    put32(static_cast<uint32_t>(layout.width));
    put32(static_cast<uint32_t>(layout.height));
    put16(1);
    put16(layout.bitsPerPixel);
    put32(layout.compression);
    put32(imageSize);
    put32(2835);
    put32(2835);
    put32(0);
    put32(0);
    // Stored row 0 is y = height - 1, the bottom row, which matches bottom-up BMP order; with
    // height 0 or below, no pixel rows are written at all.
    for (int32_t stored = 0; stored < layout.height; ++stored) {
        const int32_t y = layout.height - 1 - stored;
        for (int32_t x = 0; x < layout.width; ++x) {
            const TRgb colour = pixel(x, y);
            // BMP keeps each pixel as blue, green, red; at 32 bits per pixel a fourth zero byte
            // follows.
            bytes.push_back(colour.blue);
            bytes.push_back(colour.green);
            bytes.push_back(colour.red);
            for (int32_t extra = 3; extra < bytesPerPixel; ++extra)
                bytes.push_back(0);
        }
        for (int32_t pad = layout.width * bytesPerPixel; pad < rowSize; ++pad)
            bytes.push_back(0);
    }
    return bytes;
}

TRgb Grey(int32_t, int32_t) {
    return {100, 100, 100};
}

// Wrapping the bytes in an istringstream lets CreateAfp read straight from memory, with no file
// and no decoder program involved.
bool Convert(const std::vector<uint8_t>& bmp, RAFP& afp, std::string& lasterror) {
    TAFPDecoder_img decoder;
    std::istringstream stream(std::string(bmp.begin(), bmp.end()));
    return decoder.CreateAfp(stream, afp, lasterror);
}

// The picture of brightness 100: p1 64 everywhere; p2 0 in the first column, 82 elsewhere.
void ExpectGreyFingerprint(const RAFP& afp) {
    // The 15×15 grid gives 225 values at index row × 15 + column, top row first, as the
    // white-bottom-row case below confirms.
    ASSERT_EQ(afp.p1.size(), 225u);
    ASSERT_EQ(afp.p2.size(), 225u);
    for (size_t index = 0; index < 225; ++index) {
        EXPECT_EQ(afp.p1[index], 64) << index;
        // The 14 × 15 = 210 values of 82 add up to 17220, the p2 sum noted next to the loaded
        // check.
        EXPECT_EQ(afp.p2[index], index % 15 == 0 ? 0 : 82) << index;
    }
    EXPECT_TRUE(afp.loaded); // sum of p2: 17220
}

void WriteProgram(const std::filesystem::path& path, const std::string& script) {
    WriteFileText(path, script);
    // owner_all gives the owner execute permission, so the script can run as a program, with its
    // #! line choosing /bin/sh.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}
} // namespace

TEST(ImgDecoder, BmpConversion) {
    RAFP afp;
    std::string lasterror;
    ASSERT_TRUE(Convert(MakeBmp({}, Grey), afp, lasterror)) << lasterror;
    EXPECT_EQ(lasterror, "");
    ExpectGreyFingerprint(afp);

    // Rows are stored bottom first: a white bottom row ends up at the end of p1. Black elsewhere
    // leaves the mean so low (m = 18) that the white row and every change value are cut at 127.
    ASSERT_TRUE(Convert(MakeBmp({},
                                [](int32_t, int32_t y) {
                                    // y = 14 is the bottom row, stored first in the file, and it
                                    // must show up at indices 210 to 224.
                                    return y == 14 ? TRgb{255, 255, 255} : TRgb{0, 0, 0};
                                }),
                        afp, lasterror));
    for (size_t index = 0; index < 225; ++index) {
        EXPECT_EQ(afp.p1[index], index >= 210 ? 127 : 0) << index;
        EXPECT_EQ(afp.p2[index], index % 15 == 0 ? 0 : 127) << index;
    }

    // Black: without any level nothing is scaled; a change of 0 is stored as 128 * 127 / 255.
    ASSERT_TRUE(Convert(MakeBmp({},
                                [](int32_t, int32_t) {
                                    return TRgb{0, 0, 0};
                                }),
                        afp, lasterror));
    EXPECT_EQ(afp.p1, RAFPValArray(225, 0));
    for (size_t index = 0; index < 225; ++index)
        EXPECT_EQ(afp.p2[index], index % 15 == 0 ? 0 : 63) << index;

    // A red ramp from left to right: pixels are read left to right within a row.
    ASSERT_TRUE(Convert(MakeBmp({},
                                [](int32_t x, int32_t) {
                                    // 17 × x runs from 0 at x = 0 to 238 at x = 14.
                                    return TRgb{static_cast<uint8_t>(17 * x), 0, 0};
                                }),
                        afp, lasterror));
    EXPECT_EQ(afp.p1[0], 0);
    EXPECT_EQ(afp.p1[7], 64); // Round(0.3 * 119) = 36 -> 17 -> Round(17 / 34 * 127)
    EXPECT_EQ(afp.p1[14], 127);
    EXPECT_EQ(afp.p1[224], 127);
}

TEST(ImgDecoder, BmpRefusals) {
    struct TCase {
        std::vector<uint8_t> bmp;
        std::string error;
    };
    std::vector<uint8_t> notBm = MakeBmp({}, Grey);
    notBm[0] = 'P';
    std::vector<uint8_t> tooLarge = MakeBmp({}, Grey);
    // At 10241 bytes the input is far larger than the 774-byte default BMP and draws the
    // BMP>Buffersize text.
    tooLarge.resize(10241, 0);
    const std::vector<TCase> cases = {
        {notBm, "BMP Header"},
        {{}, "BMP Header"},
        {tooLarge, "BMP>Buffersize"},
        {MakeBmp({.pixelOffset = 66}, Grey), "BMP Header (offset)"},
        {MakeBmp({.infoSize = 124}, Grey), "BMP Header (infoblocksize)"},
        {MakeBmp({.width = 0}, Grey), "BMP Header (h/w=0)"},
        {MakeBmp({.height = 0}, Grey), "BMP Header (h/w=0)"},
        {MakeBmp({.width = 16}, Grey), "BMP Header (h/w<>afpimagesaize)"},
        {MakeBmp({.height = -15}, Grey), "BMP Header (h/w<>afpimagesaize)"},
        {MakeBmp({.bitsPerPixel = 32}, Grey), "BMP Header (pixelformat)"},
        {MakeBmp({.compression = 1}, Grey), "BMP Header (compression)"},
    };
    // Every refusal text starts with "CreateAfp(img): " and leaves the fingerprint unloaded.
    for (const TCase& test : cases) {
        RAFP afp;
        std::string lasterror;
        EXPECT_FALSE(Convert(test.bmp, afp, lasterror)) << test.error;
        EXPECT_EQ(lasterror, "CreateAfp(img): " + test.error);
        EXPECT_FALSE(afp.loaded);
    }
}

// The program contract: ImgDecoder.exe in the decoder directory gets the picture's name, 15 and
// pipe:1 as three arguments and prints the BMP. The stand-in prints the named file when the
// other two arguments are right.
TEST(ImgDecoder, ProgramContract) {
    TTempDir dir;
    const std::filesystem::path programDir = dir / "decoder";
    std::filesystem::create_directory(programDir);
    // The name contains quotes, $( ), backticks and a semicolon; the pwned checks further down
    // show that it reaches the program as a single argument and that nothing else runs.
    const std::string hostile = "grey \"$(touch pwned)\"; `touch pwned` 'x'.bmp";
    WriteFileBytes(dir / hostile, MakeBmp({}, Grey));
    WriteFileText(dir / "empty.bmp", "");

    TAFPDecoder decoder;
    // With no program in the directory, AFPDecode fails with the program's name in the text, yet
    // the fingerprint is already marked 'I' as a picture.
    decoder.SetImgDecoderDir((dir / "missing").string());
    RAFP afp;
    EXPECT_FALSE(decoder.AFPDecode((dir / hostile).string(), afp));
    EXPECT_EQ(decoder.LastError(), "Decoder nicht gefunden: ImgDecoder.exe");
    EXPECT_EQ(afp.typ, u'I');

    WriteProgram(programDir / "ImgDecoder.exe",
                 "#!/bin/sh\n[ $# = 3 ] && [ \"$2\" = 15 ] && [ \"$3\" = pipe:1 ] || exit 9\n"
                 "[ -s \"$1\" ] || { echo \"empty picture\" >&2; exit 4; }\nexec cat \"$1\"\n");
    // Here the directory carries a trailing slash, while the direct ExtDoDecode call below uses
    // none; the program is found both ways.
    decoder.SetImgDecoderDir(programDir.string() + "/");
    ASSERT_TRUE(decoder.AFPDecode((dir / hostile).string(), afp)) << decoder.LastError();
    EXPECT_EQ(afp.typ, u'I');
    ExpectGreyFingerprint(afp);
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));

    // Through AFPDecode, exit code 4 shows only as the generic "img decode error"; the program's
    // stderr text and exit code appear in the lasterror of ExtDoDecode.
    EXPECT_FALSE(decoder.AFPDecode((dir / "empty.bmp").string(), afp));
    EXPECT_EQ(decoder.LastError(), "img decode error");
    EXPECT_FALSE(afp.loaded);

    TAFPDecoder_img img;
    img.fExtDecoderPath = programDir.string();
    std::string lasterror;
    EXPECT_FALSE(img.ExtDoDecode((dir / "empty.bmp").string(), afp, lasterror));
    // The stderr line comes first, followed by the exit code text and a trailing space.
    EXPECT_EQ(lasterror, "empty picture process exit code 4 ");

    // A program that exits 0 but prints nothing fails on the empty output stream, not on its exit
    // code.
    WriteProgram(programDir / "ImgDecoder.exe", "#!/bin/sh\nexit 0\n");
    EXPECT_FALSE(img.ExtDoDecode((dir / hostile).string(), afp, lasterror));
    EXPECT_EQ(lasterror, "decoderoutputstream error (empty)");

    // exec makes sleep replace the shell, so the process still running when the 200 ms time-out
    // passes is the sleep itself.
    WriteProgram(programDir / "ImgDecoder.exe", "#!/bin/sh\nexec sleep 30\n");
    img.FTimeoutMs = 200;
    EXPECT_FALSE(img.ExtDoDecode((dir / hostile).string(), afp, lasterror));
    EXPECT_EQ(lasterror, "processtimeout after 200 ms ");
}

// An image decoder built on FFmpeg: the same picture as PNG and as JPEG gives the same picture
// fingerprint (95 %); another picture does not.
TEST(ImgDecoder, FFmpegAsImageDecoder) {
    if (!HaveProgram("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is needed";
    TTempDir dir;
    // The script scales to $2 × $2, 15 × 15 here, and writes a 24-bit BGR BMP to $3 (pipe:1,
    // standard output), which is the layout CreateAfp accepts.
    WriteProgram(dir / "ImgDecoder.exe",
                 "#!/bin/sh\nexec ffmpeg -loglevel quiet -i \"$1\" -vf scale=\"$2\":\"$2\" "
                 "-pix_fmt bgr24 -c:v bmp -f image2pipe \"$3\"\n");
    // Renders one frame from an FFmpeg lavfi source into the temporary directory and reports
    // whether FFmpeg succeeded.
    const auto picture = [&](const std::string& source, const std::string& name) {
        return RunCommand("ffmpeg -loglevel error -f lavfi -i " + source + " -frames:v 1 -y " +
                          ShellQuote((dir / name).string()) + " 2>&1") == 0;
    };
    ASSERT_TRUE(picture("testsrc=size=320x240", "test.png"));
    // The same test frame saved as lossy JPEG gives slightly different pixels, but its fingerprint
    // must still count as the same title as the PNG.
    ASSERT_TRUE(picture("testsrc=size=320x240", "test.jpg"));
    ASSERT_TRUE(picture("mandelbrot=size=320x240", "other.png"));

    TAFPDecoder decoder;
    decoder.SetImgDecoderDir(dir.path().string());
    RAFP png, jpeg, other;
    ASSERT_TRUE(decoder.AFPDecode((dir / "test.png").string(), png)) << decoder.LastError();
    ASSERT_TRUE(decoder.AFPDecode((dir / "test.jpg").string(), jpeg)) << decoder.LastError();
    ASSERT_TRUE(decoder.AFPDecode((dir / "other.png").string(), other)) << decoder.LastError();
    for (const RAFP* afp : {&png, &jpeg, &other}) {
        EXPECT_EQ(afp->typ, u'I');
        EXPECT_TRUE(afp->loaded);
        EXPECT_EQ(afp->p1.size(), 225u);
    }
    // sameTitle comes from CompareFingerprints; share is printed only to explain a failure.
    const TComparison same = CompareFingerprints(png, jpeg);
    EXPECT_TRUE(same.sameTitle) << same.share << " %";
    EXPECT_FALSE(CompareFingerprints(png, other).sameTitle);
}
