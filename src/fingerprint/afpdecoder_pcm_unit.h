#pragma once

#include "afpdecode_unit.h"
#include "mediainfo_definitions_unit.h"
#include "program_end_unit.h"
#include "translate_unit.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <fstream>
#include <istream>
#include <string>
#include <vector>

// The layout of interleaved integer PCM as the sample loops read it.
struct TPcmLayout {
    int32_t nChannels = 0;
    int32_t wBitsPerSample = 0; // 8 (unsigned bytes) or 16 (signed little-endian)
    int32_t nSamplesPerSec = 0;
};

// The value an 8-bit PCM byte is delivered as. 8-bit PCM is unsigned with silence at 128; taken
// as it stands, every window's mean level is about 128 and the fingerprint flat (no dynamics, so
// it can never match). Centred and scaled to the 16-bit range, an 8-bit copy of a piece
// fingerprints like the 16-bit original.
constexpr int16_t Pcm8BitSample(uint8_t byte) {
    return static_cast<int16_t>((static_cast<int32_t>(byte) - 128) * 256);
}

inline int16_t Pcm16BitSample(const uint8_t* bytes) {
    return static_cast<int16_t>(static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)));
}

// Throws EAFPDecodeError for a layout the sample loops cannot walk.
void CheckPcmLayout(const TPcmLayout& layout);

// Runs loop with the callback, or with the working copy the callback hands out per block
// (BeginBlock / EndBlock), whose state then stays in registers.
template <PcbSampleprocessing TCallback, typename TLoop>
void WithBlockCallback(TCallback& sampleprocessing, TLoop&& loop) {
    if constexpr (requires { sampleprocessing.EndBlock(sampleprocessing.BeginBlock()); }) {
        auto run = sampleprocessing.BeginBlock();
        loop(run);
        sampleprocessing.EndBlock(run);
    } else {
        loop(sampleprocessing);
    }
}

// The sample loop of the PCM reader over one chunk of count bytes: calls sampleprocessing with
// the first sample of each frame, from offset 0 on. The first frame is always taken; after it the
// loop goes on while pos < count - wBitsPerSample / 8 - 1 (so 16-bit mono leaves out the last
// sample of a chunk). The buffer must be readable (and zero beyond count) for at least 2 bytes.
template <PcbSampleprocessing TCallback>
void PcmChunkSampleLoop(const uint8_t* buffer, int64_t count, const TPcmLayout& layout,
                        TCallback& sampleprocessing) {
    CheckPcmLayout(layout);
    const int32_t rate = layout.nSamplesPerSec;
    const int64_t last = count - layout.wBitsPerSample / 8 - 1;
    WithBlockCallback(sampleprocessing, [&](auto& callback) {
        int64_t pos = 0;
        if (layout.wBitsPerSample == 8) {
            const int64_t step = layout.nChannels;
            do {
                callback(Pcm8BitSample(buffer[pos]), rate);
                pos += step;
            } while (pos < last);
        } else {
            const int64_t step = 2 * static_cast<int64_t>(layout.nChannels);
            do {
                callback(Pcm16BitSample(buffer + pos), rate);
                pos += step;
            } while (pos < last);
        }
    });
}

// Every whole frame of count bytes of decoded PCM, in order (the output of a codec, which has no
// chunk grid of its own).
template <PcbSampleprocessing TCallback>
void PcmFrameSampleLoop(const uint8_t* buffer, int64_t count, const TPcmLayout& layout,
                        TCallback& sampleprocessing) {
    CheckPcmLayout(layout);
    const int32_t rate = layout.nSamplesPerSec;
    const int64_t frameBytes = static_cast<int64_t>(layout.nChannels) * (layout.wBitsPerSample / 8);
    const int64_t end = count - frameBytes;
    WithBlockCallback(sampleprocessing, [&](auto& callback) {
        if (layout.wBitsPerSample == 8) {
            for (int64_t pos = 0; pos <= end; pos += frameBytes)
                callback(Pcm8BitSample(buffer[pos]), rate);
        } else {
            for (int64_t pos = 0; pos <= end; pos += frameBytes)
                callback(Pcm16BitSample(buffer + pos), rate);
        }
    });
}

// The built-in reader of plain PCM WAV files. Reads the data chunk only, in 10 MiB chunks into
// one buffer that lives as long as the object; each chunk restarts the frame grid at its first
// byte, and the first chunk starts at the data chunk.
class TAFPDecoder_pcm {
public:
    static constexpr int32_t kPcmBufferSize = 10485760;
    static constexpr int kToleratedChunkErrors = 3;

    TAFPDecoder_pcm();

    // Reads the audio of filename, whose header hi was read before, and calls sampleprocessing per
    // frame. True when the whole data chunk was read; false with lasterror "pcm read error
    // <message>" at the fourth chunk that raised an error. A file that cannot be opened throws
    // std::system_error.
    template <PcbSampleprocessing TCallback>
    bool pcmdodecode(const std::string& filename, const RHeaderinf& hi, TCallback& sampleprocessing,
                     std::string& lasterror);

    // The same over a seekable stream, whose header hi was read from it.
    template <PcbSampleprocessing TCallback>
    bool pcmdodecode(std::istream& input, const RHeaderinf& hi, TCallback& sampleprocessing,
                     std::string& lasterror);

private:
    static std::ifstream OpenInput(const std::string& filename);

    int32_t FpcmBufferSize;
    std::vector<uint8_t> FpcmBuffer;
};

TPcmLayout PcmLayoutOf(const RHeaderinf& hi);

// A header the PCM reader can walk: a RIFF WAVE fmt chunk with format tag 1 (integer PCM).
inline bool IsPlainPcm(const RHeaderinf& hi) {
    return hi.FormatReadOk && hi.Format == HIF_WAV && hi.Wave.WaveFormatEx.wFormatTag == 1;
}

// The size of a seekable stream; rewinds it. Throws EAFPDecodeError "streamreaderror".
int64_t PcmStreamSize(std::istream& input);

// Reads count bytes from the stream's position into the buffer, zeroing what the sample loop may
// read behind them; throws EAFPDecodeError "streamreaderror" on a short read.
void ReadPcmChunk(std::istream& input, std::vector<uint8_t>& buffer, int64_t count);

// The bytes of a WAV stream that hold audio: the data chunk's payload. Header bytes and chunks
// behind the data chunk never enter a fingerprint, so a WAV fingerprints like the same audio from
// any other decoder. Empty when the header names no data chunk inside the stream.
struct RPcmDataRange {
    int64_t begin = 0;
    int64_t end = 0;
};
RPcmDataRange PcmDataRange(const RHeaderinf& hi, int64_t streamSize);

// How a read of the audio went: failed after more chunk errors than tolerated (error then holds
// "pcm read error <message>"); anyChunkDone when at least one chunk went through the sample loop.
struct RPcmReadResult {
    bool failed = false;
    bool anyChunkDone = false;
    std::string error;
};

// Feeds the data chunk of the WAV in input to sampleprocessing: chunks of at most buffer.size()
// bytes from the data chunk's first byte, each through the PCM reader's sample loop. A chunk
// whose loop raises is counted; the reading stops at the (toleratedErrors + 1)th. A request to
// end the program (program_end_unit.h) fails it before the next chunk, error ProgramEndingText.
template <PcbSampleprocessing TCallback>
RPcmReadResult ReadPcmData(std::istream& input, const RHeaderinf& hi, std::vector<uint8_t>& buffer,
                           int toleratedErrors, TCallback& sampleprocessing) {
    RPcmReadResult result;
    const TPcmLayout layout = PcmLayoutOf(hi);
    const RPcmDataRange range = PcmDataRange(hi, PcmStreamSize(input));
    if (range.begin >= range.end)
        return result;
    input.seekg(range.begin, std::ios::beg);
    int errors = 0;
    const auto bufferSize = static_cast<int64_t>(buffer.size());
    for (int64_t pos = range.begin; pos < range.end;) {
        if (ProgramEndRequested()) {
            result.failed = true;
            result.error = ProgramEndingText();
            return result;
        }
        const int64_t count = std::min<int64_t>(bufferSize, range.end - pos);
        ReadPcmChunk(input, buffer, count);
        pos += count;
        try {
            PcmChunkSampleLoop(buffer.data(), count, layout, sampleprocessing);
            result.anyChunkDone = true;
        } catch (const std::exception& error) {
            if (++errors > toleratedErrors) {
                result.failed = true;
                result.error = std::string("pcm read error ") + error.what();
                return result;
            }
        }
    }
    return result;
}

template <PcbSampleprocessing TCallback>
bool TAFPDecoder_pcm::pcmdodecode(std::istream& input, const RHeaderinf& hi,
                                  TCallback& sampleprocessing, std::string& lasterror) {
    lasterror.clear();
    const RPcmReadResult result =
        ReadPcmData(input, hi, FpcmBuffer, kToleratedChunkErrors, sampleprocessing);
    lasterror = result.error;
    return !result.failed;
}

template <PcbSampleprocessing TCallback>
bool TAFPDecoder_pcm::pcmdodecode(const std::string& filename, const RHeaderinf& hi,
                                  TCallback& sampleprocessing, std::string& lasterror) {
    lasterror.clear();
    std::ifstream input = OpenInput(filename);
    return pcmdodecode(input, hi, sampleprocessing, lasterror);
}
