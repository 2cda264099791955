/*
 * Checks the WAV header reader with RIFF files assembled chunk by chunk in memory, where a chunk's
 * stated length may differ from its payload. One table of cases goes through ReadFrameHeaderWAV on
 * a stream and through TMediaInfo::ReadFrameHeader on a file holding exactly those bytes.
 * ExpectCase compares the result, FormatReadOk, the data offset, six format fields and the playing
 * time derived from the file size. Further tests cover a stream whose reads fail, a data chunk
 * beyond 3 GiB in a sparse file, dispatch by file extension with a stale record, and errors when
 * opening the file.
 */
#include "mediainfo_WAV_unit.h"
#include "mediainfo_unit.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace {
using TBytes = std::vector<std::uint8_t>;

// Copies the characters only, with no terminating zero, so a four-letter id takes four bytes.
void Append(TBytes& bytes, const std::string& text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
}

// Little-endian, low byte first, `size` bytes in all: 176400 = 0x2B110 becomes 10 B1 02 00.
void AppendLE(TBytes& bytes, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A chunk whose header states `length` (which may lie about the payload), then the payload and a
// pad byte when the payload's size is odd.
TBytes Chunk(const std::string& id, std::uint32_t length, const TBytes& payload) {
    // Eight bytes of id and length come first. The pad byte is written but not counted in the
    // length.
    TBytes bytes;
    Append(bytes, id);
    AppendLE(bytes, length, 4);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    if (payload.size() % 2 == 1)
        bytes.push_back(0);
    return bytes;
}

// Takes the length from the payload, so the header tells the truth.
TBytes Chunk(const std::string& id, const TBytes& payload) {
    return Chunk(id, static_cast<std::uint32_t>(payload.size()), payload);
}

TBytes Zeros(std::size_t count) {
    return TBytes(count, 0);
}

// Truncates or zero-extends a copy; the tables use it to cut files short.
TBytes Prefix(TBytes bytes, std::size_t count) {
    bytes.resize(count);
    return bytes;
}

// The six leading fields of the wave format record, in file order.
struct TFormat {
    std::uint16_t tag, channels;
    std::uint32_t rate, bytesPerSec;
    std::uint16_t blockAlign, bits;
};
// Bytes per second equal rate times block align: 44100 * 4 = 176400, 8000 * 1 = 8000, 48000 * 6 =
// 288000.
constexpr TFormat kCdStereo = {1, 2, 44100, 176400, 4, 16};
constexpr TFormat kMono8 = {1, 1, 8000, 8000, 1, 8};
constexpr TFormat kExtensible24 = {0xFFFE, 2, 48000, 288000, 6, 24};

// The fmt payload: the six fields, then `extra` bytes (cbSize and what follows).
TBytes FmtPayload(const TFormat& f, std::size_t extra = 0) {
    TBytes bytes;
    AppendLE(bytes, f.tag, 2);
    AppendLE(bytes, f.channels, 2);
    AppendLE(bytes, f.rate, 4);
    AppendLE(bytes, f.bytesPerSec, 4);
    AppendLE(bytes, f.blockAlign, 2);
    AppendLE(bytes, f.bits, 2);
    bytes.resize(bytes.size() + extra, 0);
    return bytes;
}

// The RIFF length counts the four-byte form type plus every chunk. For fmt16 and data1000 that is
// 4 + 24 + 1008 = 1036, in a 1044-byte file.
TBytes Riff(const std::vector<TBytes>& chunks, const std::string& riff = "RIFF",
            const std::string& wave = "WAVE") {
    TBytes body;
    for (const TBytes& chunk : chunks)
        body.insert(body.end(), chunk.begin(), chunk.end());
    TBytes bytes;
    Append(bytes, riff);
    AppendLE(bytes, static_cast<std::uint32_t>(body.size() + 4), 4);
    Append(bytes, wave);
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

std::istringstream StreamOf(const TBytes& bytes) {
    return std::istringstream(std::string(bytes.begin(), bytes.end()));
}

// datapos is the data offset the reader is expected to report: the start of the samples, or 0 in
// most failing rows.
struct TWavCase {
    std::string name;
    TBytes bytes;
    bool result;
    bool formatReadOk;
    std::int64_t datapos;
    TFormat format; // checked when formatReadOk
};

// TimeSec as the reader defines it: everything behind the data chunk's start is playing time.
double ExpectedTime(const TWavCase& c) {
    if (!c.formatReadOk || c.format.bytesPerSec == 0)
        return 0.0;
    return static_cast<double>(static_cast<std::int64_t>(c.bytes.size()) - c.datapos) /
           c.format.bytesPerSec;
}

std::vector<TWavCase> WavCases() {
    const TBytes fmt16 = Chunk("fmt ", FmtPayload(kCdStereo));
    const TBytes data1000 = Chunk("data", Zeros(1000));
    TBytes lyingFmt = fmt16;
    lyingFmt[7] = 0x80; // 0x80000010: the top bit is ignored, so 16
    // The fmt chunk begins at 90, its fields would end at 114.
    const TBytes tooShort =
        Prefix(Riff({Chunk("JUNK", Zeros(70)), Chunk("fmt ", FmtPayload(kCdStereo))}), 100);
    // The offsets are worked from chunk sizes: "LIST and JUNK around fmt" gives 12 + 36 + 24 + 68
    // + 8 = 148. In the upper-case row, 54 lies behind the "DATA" header, so " DAT" is passed
    // over. A missing or short fmt still records the data offset but leaves FormatReadOk false.
    // Only inputs under 100 bytes are expected to return false.
    return {
        {"canonical 16-bit stereo", Riff({fmt16, data1000}), true, true, 44, kCdStereo},
        {"8-bit mono", Riff({Chunk("fmt ", FmtPayload(kMono8)), Chunk("data", Zeros(400))}), true,
         true, 44, kMono8},
        {"extensible, 40-byte fmt", Riff({Chunk("fmt ", FmtPayload(kExtensible24, 24)), data1000}),
         true, true, 68, kExtensible24},
        {"18-byte fmt", Riff({Chunk("fmt ", FmtPayload(kCdStereo, 2)), data1000}), true, true, 46,
         kCdStereo},
        {"LIST and JUNK around fmt",
         Riff({Chunk("JUNK", Zeros(28)), fmt16, Chunk("LIST", Zeros(60)), data1000}), true, true,
         12 + 36 + 24 + 68 + 8, kCdStereo},
        {"odd chunk padded", Riff({Chunk("junk", Zeros(5)), fmt16, data1000}), true, true,
         12 + 14 + 24 + 8, kCdStereo},
        {"upper-case and blank-padded ids",
         Riff({Chunk(" FMT", FmtPayload(kCdStereo)), Chunk(" DAT", Zeros(2)),
               Chunk("DATA", Zeros(900))}),
         true, true, 12 + 24 + 10 + 8, kCdStereo},
        {"data before fmt", Riff({Chunk("data", Zeros(200)), fmt16}), true, true, 20, kCdStereo},
        {"zero-length chunks",
         Riff({Chunk("junk", Zeros(0)), Chunk("junk", Zeros(0)), fmt16, data1000}), true, true,
         12 + 16 + 24 + 8, kCdStereo},
        {"length with top bit set", Riff({lyingFmt, data1000}), true, true, 44, kCdStereo},
        {"empty data chunk in the last 8 bytes",
         Riff({fmt16, Chunk("LIST", Zeros(60)), Chunk("data", Zeros(0))}), true, true, 112,
         kCdStereo},
        {"data length beyond the file", Riff({fmt16, Chunk("data", 0x7FFFFFFF, Zeros(100))}), true,
         true, 44, kCdStereo},
        // fmt claims a length beyond the file: its fields are read, the walk ends behind it.
        {"fmt length beyond the file",
         Riff({Chunk("fmt ", 0x7FFFFFFF, FmtPayload(kCdStereo)), data1000}), true, true, 0,
         kCdStereo},
        {"LIST length beyond the file",
         Riff({Chunk("LIST", 0x7FFFFFF0, Zeros(10)), fmt16, data1000}),
         true,
         false,
         0,
         {}},
        {"missing fmt",
         Riff({Chunk("LIST", Zeros(10)), Chunk("data", Zeros(200))}),
         true,
         false,
         12 + 18 + 8,
         {}},
        {"fmt of 14 bytes",
         Riff({Chunk("fmt ", Prefix(FmtPayload(kCdStereo), 14)), data1000}),
         true,
         false,
         42,
         {}},
        {"fmt of 0 bytes", Riff({Chunk("fmt ", Zeros(0)), data1000}), true, false, 28, {}},
        {"fmt fields cut off by the end", tooShort, true, false, 0, {}},
        {"lower-case riff", Riff({fmt16, data1000}, "riff"), true, false, 0, {}},
        {"not WAVE", Riff({fmt16, data1000}, "RIFF", "AVI "), true, false, 0, {}},
        {"100 bytes, not RIFF", Zeros(100), true, false, 0, {}},
        {"99 bytes", Prefix(Riff({fmt16, data1000}), 99), false, false, 0, {}},
        {"empty", {}, false, false, 0, {}},
    };
}

// cbSize is expected to be 0 in every case, since FmtPayload fills all extra bytes with zeros.
void ExpectCase(const TWavCase& c, bool result, const RHeaderinf& header) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(header.Format, HIF_WAV);
    EXPECT_EQ(header.FormatReadOk, c.formatReadOk);
    EXPECT_EQ(header.Wave.datapos, c.datapos);
    EXPECT_DOUBLE_EQ(header.TimeSec, ExpectedTime(c));
    if (c.formatReadOk) {
        const TWaveFormatEx& f = header.Wave.WaveFormatEx;
        EXPECT_EQ(f.wFormatTag, c.format.tag);
        EXPECT_EQ(f.nChannels, c.format.channels);
        EXPECT_EQ(f.nSamplesPerSec, c.format.rate);
        EXPECT_EQ(f.nAvgBytesPerSec, c.format.bytesPerSec);
        EXPECT_EQ(f.nBlockAlign, c.format.blockAlign);
        EXPECT_EQ(f.wBitsPerSample, c.format.bits);
        EXPECT_EQ(f.cbSize, 0);
    }
}
} // namespace

TEST(ReadFrameHeaderWAV, StreamFormTable) {
    for (const TWavCase& c : WavCases()) {
        std::istringstream stream = StreamOf(c.bytes);
        // A stale record and a stream not at its start must not change the outcome.
        RHeaderinf header;
        header.Wave.datapos = 9999;
        header.FormatReadOk = true;
        // Starts reading from the middle of the stream, yet the expected values are those of a
        // read from byte 0.
        stream.seekg(static_cast<std::streamoff>(c.bytes.size() / 2));
        const bool result = TMediaInfoWAV::ReadFrameHeaderWAV(stream, header);
        ExpectCase(c, result, header);
    }
}

// The same table through the file on disk, as the program reads it, and only through the exact
// bytes: a copy with room behind it would hide reads past the end.
TEST(ReadFrameHeaderWAV, FileFormTable) {
    TTempDir dir;
    for (const TWavCase& c : WavCases()) {
        const std::filesystem::path path = dir / "case.wav";
        WriteFileBytes(path, c.bytes);
        RHeaderinf header;
        const bool result =
            TMediaInfo::ReadFrameHeader(path.string(), false, false, PcbStatus{}, header);
        ExpectCase(c, result, header);
    }
}

namespace {
// A stream that claims a size but whose reads fail, like a file cut short while it is read.
class TFailingReadBuf : public std::streambuf {
protected:
    // Reports a size of 1000 when seeking to the end and accepts any other position. underflow
    // always returns eof, so every read fails.
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
        return dir == std::ios_base::end ? pos_type(1000 + off) : pos_type(off);
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode) override { return pos; }
    int_type underflow() override { return traits_type::eof(); }
};
} // namespace

TEST(ReadFrameHeaderWAV, ReadFailureGivesFalse) {
    TFailingReadBuf buffer;
    std::istream stream(&buffer);
    RHeaderinf header;
    EXPECT_FALSE(TMediaInfoWAV::ReadFrameHeaderWAV(stream, header));
    EXPECT_EQ(header.Format, HIF_WAV);
    EXPECT_FALSE(header.FormatReadOk);
}

// The data chunk lies behind 3 GiB of other chunks (a sparse file costs no disk space): its offset
// and the playing time come out right.
TEST(ReadFrameHeaderWAV, DataChunkBeyondTwoGiB) {
    TTempDir dir;
    const std::filesystem::path path = dir / "big.wav";
    // 0x60000000 = 1,610,612,736 bytes, so two such chunks put the data chunk past 3 GiB, beyond
    // any signed 32-bit offset.
    const std::uint32_t junkLength = 0x60000000; // 1.5 GiB each
    TBytes head = Riff({Chunk("fmt ", FmtPayload(kCdStereo))});
    TBytes junk = Chunk("JUNK", junkLength, {});
    head.insert(head.end(), junk.begin(), junk.end());
    // head is 12 + 24 + 8 = 44 bytes. The second JUNK header starts right behind the first chunk's
    // stated payload.
    const std::int64_t secondJunk = static_cast<std::int64_t>(head.size()) + junkLength;
    const std::int64_t dataChunk = secondJunk + 8 + junkLength;
    // Exactly one second of 16-bit stereo at 44.1 kHz follows the data header.
    const std::int64_t fileSize = dataChunk + 8 + 176400;
    WriteFileBytes(path, head);
    std::error_code error;
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(fileSize), error);
    // The test is skipped where the file system cannot grow the file this way.
    if (error)
        GTEST_SKIP() << "no sparse file here: " << error.message();
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    const TBytes junkHeader = Chunk("JUNK", junkLength, {});
    const TBytes dataHeader = Chunk("data", 176400, {});
    // Only the two chunk headers are written into the zero-filled file.
    file.seekp(secondJunk);
    file.write(reinterpret_cast<const char*>(junkHeader.data()), 8);
    file.seekp(dataChunk);
    file.write(reinterpret_cast<const char*>(dataHeader.data()), 8);
    file.close();

    RHeaderinf header;
    EXPECT_TRUE(TMediaInfo::ReadFrameHeader(path.string(), false, false, PcbStatus{}, header));
    EXPECT_TRUE(header.FormatReadOk);
    EXPECT_EQ(header.Wave.datapos, dataChunk + 8);
    // 176400 bytes at 176400 bytes per second.
    EXPECT_DOUBLE_EQ(header.TimeSec, 1.0);
}

TEST(ReadFrameHeader, DispatchesByExtension) {
    TTempDir dir;
    const TBytes wav = Riff({Chunk("fmt ", FmtPayload(kCdStereo)), Chunk("data", Zeros(1000))});
    struct TCase {
        std::string name;
        bool result;
        RHeaderInfFormat format;
        bool formatReadOk;
    };
    const std::vector<TCase> cases = {
        {"song.wav", true, HIF_WAV, true},           {"SONG.WAV", true, HIF_WAV, true},
        {"wav-data.flac", true, HIF_FLAC, false}, // only the FLAC reader sees it: no "fLaC"
        {"wav-data.mp3", true, HIF_MPEG, true},   // scanned: no frames in it
        {"wav-data.aac", true, HIF_MPEG, false},  // not analysed
        {"wav-data", false, HIF_UNKNOWN, false},     {"wav-data.ogg", false, HIF_UNKNOWN, false},
        {"wav-data.m4a", false, HIF_UNKNOWN, false}, // an MP4 file, no MPEG audio
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(dir / c.name, wav);
        RHeaderinf header;
        // Stale values in the WAV, MPEG and FLAC parts of the record.
        header.TimeSec = 5;
        header.Wave.datapos = 7;
        header.Mpeg.headerposfirst = 3;
        header.Flac.channels = 2;
        header.Mpeg.vers = "1";
        const bool result =
            TMediaInfo::ReadFrameHeader((dir / c.name).string(), false, false, PcbStatus{}, header);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(header.Format, c.format);
        EXPECT_EQ(header.FormatReadOk, c.formatReadOk);
        // Whatever the reader, nothing of the caller's old values survives.
        EXPECT_EQ(header.Mpeg.headerposfirst, -1);
        EXPECT_EQ(header.Mpeg.vers, "");
        EXPECT_EQ(header.Flac.channels, 0);
        // Only the WAV reader sets TimeSec and datapos here, so for the other readers both must be
        // back at 0.
        if (c.format != HIF_WAV) {
            EXPECT_EQ(header.TimeSec, 0.0);
            EXPECT_EQ(header.Wave.datapos, 0);
        }
    }
}

TEST(ReadFrameHeader, OpenErrorsReachTheCaller) {
    TTempDir dir;
    std::filesystem::create_directory(dir / "folder.wav");
    RHeaderinf header;
    // Opening a .wav that is missing or is a directory throws std::system_error, where the MPEG
    // path gives false.
    EXPECT_THROW(TMediaInfo::ReadFrameHeader((dir / "missing.wav").string(), false, false,
                                             PcbStatus{}, header),
                 std::system_error);
    EXPECT_THROW(TMediaInfo::ReadFrameHeader((dir / "folder.wav").string(), false, false,
                                             PcbStatus{}, header),
                 std::system_error);
    // Files the WAV reader does not take are not opened at all.
    EXPECT_FALSE(TMediaInfoWAV::ReadFrameHeaderWAV("", header));
    header.Format = HIF_FLAC;
    // An .ogg name is not taken by the WAV reader: the call gives true and leaves Format as it was
    // set.
    EXPECT_TRUE(TMediaInfoWAV::ReadFrameHeaderWAV((dir / "missing.ogg").string(), header));
    EXPECT_EQ(header.Format, HIF_FLAC);
}
