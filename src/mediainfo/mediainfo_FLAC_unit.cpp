#include "mediainfo_FLAC_unit.h"
#include "mediainfo_stream_unit.h"

#include "byteorder_unit.h"
#include "filetype_unit.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace {
constexpr std::int64_t kMinStreamSize = 100;
constexpr std::int64_t kHeadSize = 100;
// Metadata block headers are read through a buffer of this size, so that a run of small blocks
// costs one read per buffer, not one per block.
constexpr std::int64_t kBufferSize = 4096;
constexpr std::int64_t kFirstBlockPos = 4;
constexpr std::int64_t kBlockHeaderSize = 4;
constexpr std::uint8_t kStreamInfoType = 0;
constexpr std::uint8_t kInvalidBlockType = 127;
constexpr std::int64_t kStreamInfoLength = 34;

// The 34-byte STREAMINFO block, big-endian bit fields as FLAC defines them. False when the
// block is shorter.
bool DecodeStreamInfo(std::span<const std::uint8_t> block, RHeaderInfFLAC& flac) {
    TByteReader reader(block);
    const std::optional<std::uint16_t> minBlockSize = reader.U16BE();
    const std::optional<std::uint16_t> maxBlockSize = reader.U16BE();
    const std::optional<std::uint32_t> minFrameSize = reader.U24BE();
    const std::optional<std::uint32_t> maxFrameSize = reader.U24BE();
    // Sampling rate (20 bits), channels - 1 (3), bits per sample - 1 (5), total samples (36).
    const std::optional<std::uint64_t> packed = reader.UInt(8, TByteOrder::BigEndian);
    const std::optional<std::span<const std::uint8_t>> md5 = reader.Take(flac.md5AudioData.size());
    if (!minBlockSize || !maxBlockSize || !minFrameSize || !maxFrameSize || !packed || !md5)
        return false;
    flac.minBlockSize = *minBlockSize;
    flac.maxBlockSize = *maxBlockSize;
    flac.minFrameSize = static_cast<std::int32_t>(*minFrameSize);
    flac.maxFrameSize = static_cast<std::int32_t>(*maxFrameSize);
    flac.samlingRate = static_cast<std::int32_t>(*packed >> 44);
    flac.channels = static_cast<std::int32_t>((*packed >> 41) & 0x7) + 1;
    flac.bitsPerSample = static_cast<std::int32_t>((*packed >> 36) & 0x1F) + 1;
    flac.totalNumberOfSamples = static_cast<std::int64_t>(*packed & 0xFFFFFFFFFull);
    std::copy(md5->begin(), md5->end(), flac.md5AudioData.begin());
    return true;
}

bool LooksLikeAudioFrame(std::span<const std::uint8_t> header) {
    return header.size() >= 2 && header[0] == 0xFF && (header[1] & 0xFC) == 0xF8;
}

// Walks the metadata block headers from offset 4; returns where the walk ended: behind the block
// flagged last, at a header of type 127 or at an audio frame, or at the end of the stream.
std::int64_t FindAudioStart(TStreamWindow<kBufferSize>& reader, std::int64_t streamSize) {
    std::int64_t pos = kFirstBlockPos;
    for (;;) {
        const std::span<const std::uint8_t> header = reader.Cover(pos, kBlockHeaderSize);
        if (header.empty() || LooksLikeAudioFrame(header))
            break;
        const bool isLast = (header[0] & 0x80) != 0;
        if ((header[0] & 0x7F) == kInvalidBlockType)
            break;
        pos += kBlockHeaderSize + ReadU24BE(header, 1).value_or(0);
        if (isLast)
            break;
    }
    // A length that points behind the end means the audio, if any, is cut off there.
    return std::min(pos, streamSize);
}
} // namespace

bool TMediaInfoFLAC::ReadFrameHeaderFLAC(const std::string& Filename, RHeaderinf& Headerinf) {
    BeginHeaderRead(Headerinf, HIF_FLAC);
    if (Filename.empty())
        return false;
    if (!FileExtInList(Filename, ExtListFLAC))
        return true;
    std::optional<std::ifstream> file = OpenMediaFile(Filename);
    return file && ReadFrameHeaderFLAC(*file, Headerinf);
}

bool TMediaInfoFLAC::ReadFrameHeaderFLAC(std::istream& FileStream, RHeaderinf& Headerinf) {
    BeginHeaderRead(Headerinf, HIF_FLAC);
    Headerinf.Flac = RHeaderInfFLAC{};
    RHeaderInfFLAC& flac = Headerinf.Flac;
    try {
        const std::int64_t streamSize = StreamSize(FileStream);
        if (streamSize < kMinStreamSize)
            return false;
        TStreamWindow<kBufferSize> reader(FileStream, streamSize);
        const std::span<const std::uint8_t> head = reader.Cover(0, kHeadSize);
        if (head.empty() || std::memcmp(head.data(), "fLaC", 4) != 0)
            return true;
        const std::span<const std::uint8_t> firstBlock = head.subspan(kFirstBlockPos);
        if ((firstBlock[0] & 0x7F) == kStreamInfoType &&
            ReadU24BE(firstBlock, 1) == kStreamInfoLength &&
            DecodeStreamInfo(firstBlock.subspan(kBlockHeaderSize), flac)) {
            if (flac.totalNumberOfSamples > 0 && flac.samlingRate > 0)
                Headerinf.TimeSec = static_cast<double>(flac.totalNumberOfSamples) /
                                    static_cast<double>(flac.samlingRate);
            Headerinf.FormatReadOk = true;
        }
        flac.datapos = FindAudioStart(reader, streamSize);
        return true;
    } catch (const EStreamReadFailure&) {
        return false;
    } catch (const std::ios_base::failure&) {
        return false;
    }
}
