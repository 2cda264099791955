#include "mediainfo_WAV_unit.h"
#include "mediainfo_stream_unit.h"

#include "byteorder_unit.h"
#include "filetype_unit.h"
#include "regularfile_unit.h"
#include "textutil_unit.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace {
constexpr std::int64_t kMinStreamSize = 100;
constexpr std::int64_t kWindowSize = 100;
constexpr std::int64_t kChunkHeaderSize = 8;
constexpr std::int64_t kFirstChunkPos = 12;
// wFormatTag up to wBitsPerSample; a fmt chunk shorter than this does not hold them all.
constexpr std::int64_t kFormatFieldsSize = 16;

// Lengths and rates are read with the top bit cleared so they are never taken as negative.
std::uint32_t Clear31(std::optional<std::uint32_t> value) {
    return value.value_or(0) & 0x7FFFFFFFu;
}

// The chunk id trimmed of blanks and control characters and lower-cased, so "FMT " and " fmt"
// count as "fmt".
std::string NormalisedChunkId(std::span<const std::uint8_t> header) {
    return AsciiLower(
        TrimSpaceAndControls(std::string_view(reinterpret_cast<const char*>(header.data()), 4)));
}

// The fields in their stored order; fields holds all kFormatFieldsSize bytes.
void ReadFormatFields(std::span<const std::uint8_t> fields, TWaveFormatEx& format) {
    TByteReader reader(fields);
    format.wFormatTag = reader.U16LE().value_or(0);
    format.nChannels = reader.U16LE().value_or(0);
    format.nSamplesPerSec = Clear31(reader.U32LE());
    format.nAvgBytesPerSec = Clear31(reader.U32LE());
    format.nBlockAlign = reader.U16LE().value_or(0);
    format.wBitsPerSample = reader.U16LE().value_or(0);
    format.cbSize = 0;
}

// Walks the chunks behind "RIFF....WAVE" until both the fmt and the data chunk are known or the
// stream ends. Reads only bytes inside the stream.
void WalkChunks(TStreamWindow<kWindowSize>& window, std::int64_t streamSize,
                RHeaderinf& Headerinf) {
    std::int64_t chunkPos = kFirstChunkPos;
    for (;;) {
        const std::span<const std::uint8_t> chunkHeader = window.Cover(chunkPos, kChunkHeaderSize);
        if (chunkHeader.empty())
            return;
        const std::string id = NormalisedChunkId(chunkHeader);
        const std::int64_t chunkLength = Clear31(ReadU32LE(chunkHeader, 4));
        const std::int64_t payloadPos = chunkPos + kChunkHeaderSize;

        const std::span<const std::uint8_t> formatFields =
            id == "fmt" && chunkLength >= kFormatFieldsSize
                ? window.Cover(payloadPos, kFormatFieldsSize)
                : std::span<const std::uint8_t>();
        if (!formatFields.empty()) {
            ReadFormatFields(formatFields, Headerinf.Wave.WaveFormatEx);
            Headerinf.FormatReadOk = true;
        }
        if (id == "data") {
            Headerinf.Wave.datapos = payloadPos;
            Headerinf.Wave.datasize = ReadU32LE(chunkHeader, 4).value_or(0);
        }

        if (Headerinf.FormatReadOk && Headerinf.Wave.datapos > 0)
            return;
        // Chunks are word-aligned: an odd length is followed by one pad byte.
        const std::int64_t step = kChunkHeaderSize + chunkLength + (chunkLength & 1);
        // The next chunk needs its whole 8-byte header inside the stream.
        if (step > streamSize - chunkPos - kChunkHeaderSize)
            return;
        chunkPos += step;
    }
}
} // namespace

bool TMediaInfoWAV::ReadFrameHeaderWAV(const std::string& Filename, RHeaderinf& Headerinf) {
    if (Filename.empty())
        return false;
    if (!FileExtInList(Filename, ExtListWAV))
        return true;
    if (const std::error_code problem = RegularFileProblem(Filename))
        throw std::system_error(problem, Filename);
    errno = 0;
    std::ifstream file(Filename, std::ios::binary);
    if (!file)
        throw std::system_error(errno != 0 ? errno : EIO, std::generic_category(), Filename);
    return ReadFrameHeaderWAV(file, Headerinf);
}

bool TMediaInfoWAV::ReadFrameHeaderWAV(std::istream& FileStream, RHeaderinf& Headerinf) {
    BeginHeaderRead(Headerinf, HIF_WAV);
    // A record used before must not keep an old data offset: the walk stops early once one is set.
    Headerinf.Wave = RHeaderInfWav{};
    try {
        const std::int64_t streamSize = StreamSize(FileStream);
        if (streamSize < kMinStreamSize)
            return false;
        TStreamWindow<kWindowSize> window(FileStream, streamSize);
        // Always from offset 0, wherever the caller left the stream: chunk offsets are absolute.
        const std::span<const std::uint8_t> head = window.Cover(0, kWindowSize);
        if (std::memcmp(head.data(), "RIFF", 4) != 0 ||
            std::memcmp(head.data() + 8, "WAVE", 4) != 0)
            return true;
        WalkChunks(window, streamSize, Headerinf);
        const std::uint32_t bytesPerSec = Headerinf.Wave.WaveFormatEx.nAvgBytesPerSec;
        // The whole stream behind the data chunk's start counts, trailing chunks included.
        if (Headerinf.FormatReadOk && bytesPerSec != 0)
            Headerinf.TimeSec = static_cast<double>(streamSize - Headerinf.Wave.datapos) /
                                static_cast<double>(bytesPerSec);
        return true;
    } catch (const EStreamReadFailure&) {
        return false;
    } catch (const std::ios_base::failure&) {
        return false;
    }
}
