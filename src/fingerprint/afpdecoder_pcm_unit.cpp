/*
 * Helpers of the PCM reader: they check a sample layout, take it from a WAV header, open the input
 * file, find the data chunk's byte range, measure a stream and read one chunk. ReadPcmData in the
 * header calls PcmStreamSize and PcmDataRange once, then ReadPcmChunk for each chunk before the
 * sample loop, which starts with CheckPcmLayout. Failures are thrown: EAFPDecodeError for layouts
 * and short reads, std::system_error for a file that cannot be opened.
 */
#include "afpdecoder_pcm_unit.h"

#include "regularfile_unit.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

void CheckPcmLayout(const TPcmLayout& layout) {
    if (layout.wBitsPerSample != 8 && layout.wBitsPerSample != 16)
        throw EAFPDecodeError("unknown bitspersample");
    // Without a channel the frame step would be 0 and the loop would never end.
    if (layout.nChannels < 1)
        throw EAFPDecodeError("unknown channelcount");
}

TPcmLayout PcmLayoutOf(const RHeaderinf& hi) {
    const TWaveFormatEx& format = hi.Wave.WaveFormatEx;
    return {format.nChannels, format.wBitsPerSample, static_cast<int32_t>(format.nSamplesPerSec)};
}

TAFPDecoder_pcm::TAFPDecoder_pcm()
    : FpcmBufferSize(kPcmBufferSize), FpcmBuffer(static_cast<size_t>(kPcmBufferSize), 0) {}

std::ifstream TAFPDecoder_pcm::OpenInput(const std::string& filename) {
    if (const std::error_code problem = RegularFileProblem(filename))
        throw std::system_error(problem, filename);
    // Cleared so that an errno left by an earlier call is not reported; EIO stands in when opening
    // set none.
    errno = 0;
    std::ifstream input(filename, std::ios::binary);
    if (!input)
        throw std::system_error(errno != 0 ? errno : EIO, std::generic_category(), filename);
    return input;
}

RPcmDataRange PcmDataRange(const RHeaderinf& hi, int64_t streamSize) {
    const int64_t begin = hi.Wave.datapos;
    // Example: datapos 44, datasize 1000 and a 500-byte stream give {44, 500}; a datapos of 0 or
    // one at the end gives the empty {0, 0}.
    if (begin <= 0 || begin >= streamSize)
        return {};
    return {begin, begin + std::min<int64_t>(hi.Wave.datasize, streamSize - begin)};
}

int64_t PcmStreamSize(std::istream& input) {
    input.clear();
    input.seekg(0, std::ios::end);
    const std::streamoff size = input.tellg();
    input.seekg(0, std::ios::beg);
    if (!input || size < 0)
        throw EAFPDecodeError("streamreaderror");
    return size;
}

void ReadPcmChunk(std::istream& input, std::vector<uint8_t>& buffer, int64_t count) {
    input.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(count));
    if (input.gcount() != count)
        throw EAFPDecodeError("streamreaderror");
    // The first frame of a chunk is always taken, so a chunk of one byte reads one byte behind it.
    const int64_t zeroEnd = std::min<int64_t>(count + 2, static_cast<int64_t>(buffer.size()));
    std::fill(buffer.begin() + count, buffer.begin() + zeroEnd, uint8_t{0});
}
