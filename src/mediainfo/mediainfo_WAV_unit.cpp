#include "mediainfo_WAV_unit.h"
#include "mediainfo_stream_unit.h"

#include "filetype_unit.h"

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

std::uint16_t Read16LE(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t Read32LE(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Lengths and rates are read with the top bit cleared so they are never taken as negative.
std::uint32_t Read31LE(const std::uint8_t* p) {
    return Read32LE(p) & 0x7FFFFFFFu;
}

// The chunk id trimmed of blanks and control characters and lower-cased, so "FMT " and " fmt"
// count as "fmt".
std::string NormalisedChunkId(const std::uint8_t* p) {
    std::string id(reinterpret_cast<const char*>(p), 4);
    const auto isTrimmed = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!id.empty() && isTrimmed(id.back()))
        id.pop_back();
    while (!id.empty() && isTrimmed(id.front()))
        id.erase(id.begin());
    for (char& c : id)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return id;
}

void ReadFormatFields(const std::uint8_t* p, TWaveFormatEx& format) {
    format.wFormatTag = Read16LE(p);
    format.nChannels = Read16LE(p + 2);
    format.nSamplesPerSec = Read31LE(p + 4);
    format.nAvgBytesPerSec = Read31LE(p + 8);
    format.nBlockAlign = Read16LE(p + 12);
    format.wBitsPerSample = Read16LE(p + 14);
    format.cbSize = 0;
}

// Walks the chunks behind "RIFF....WAVE" until both the fmt and the data chunk are known or the
// stream ends. Reads only bytes inside the stream.
void WalkChunks(TStreamWindow<kWindowSize>& window, std::int64_t streamSize,
                RHeaderinf& Headerinf) {
    std::int64_t chunkPos = kFirstChunkPos;
    for (;;) {
        const std::uint8_t* chunkHeader = window.Cover(chunkPos, kChunkHeaderSize);
        if (chunkHeader == nullptr)
            return;
        const std::string id = NormalisedChunkId(chunkHeader);
        const std::int64_t chunkLength = Read31LE(chunkHeader + 4);
        const std::int64_t payloadPos = chunkPos + kChunkHeaderSize;

        const std::uint8_t* formatFields = id == "fmt" && chunkLength >= kFormatFieldsSize
                                               ? window.Cover(payloadPos, kFormatFieldsSize)
                                               : nullptr;
        if (formatFields != nullptr) {
            ReadFormatFields(formatFields, Headerinf.Wave.WaveFormatEx);
            Headerinf.FormatReadOk = true;
        }
        if (id == "data") {
            Headerinf.Wave.datapos = payloadPos;
            Headerinf.Wave.datasize = Read32LE(chunkHeader + 4);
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
    std::error_code ignored;
    if (std::filesystem::is_directory(Filename, ignored))
        throw std::system_error(EISDIR, std::generic_category(), Filename);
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
        const std::uint8_t* head = window.Cover(0, kWindowSize);
        if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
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
