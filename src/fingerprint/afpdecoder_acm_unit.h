#pragma once

#include "afpdecode_unit.h"
#include "afpdecoder_pcm_unit.h"
#include "mediainfo_definitions_unit.h"
#include "program_end_unit.h"
#include "translate_unit.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <vector>

// The name of a Windows multimedia / ACM result code as messages show it ("MMSYSERR_NOMEM",
// "ACMERR_NOTPOSSIBLE"); any other value as its decimal number.
std::string AcmErrorName(int32_t code);
inline constexpr int32_t ACMERR_NOTPOSSIBLE = 512;

// The bytes a compressed-audio decode reads: a file or a block of memory.
class TAcmInput {
public:
    virtual ~TAcmInput() = default;
    virtual int64_t Size() const = 0;
    // Up to count bytes from pos; fewer only at the end of the input or when reading fails.
    virtual size_t ReadAt(int64_t pos, uint8_t* dest, size_t count) noexcept = 0;
};

// One block of decoded PCM, valid until the stream is asked for the next one.
struct TPcmBlock {
    const uint8_t* data = nullptr;
    int64_t count = 0;
    TPcmLayout layout;
};

// An open decoding stream. A decode runs in steps; each step yields blocks of PCM. Errors of a
// step are EAFPDecodeError and are counted by the caller.
class TAcmStream {
public:
    virtual ~TAcmStream() = default;
    // Starts the next step; false at the end of the input. Throws EAFPDecodeError
    // "streamreaderror" when the input cannot be read (not a counted error).
    virtual bool NextStep() = 0;
    // The next block of the current step; false when the step has no more.
    virtual bool NextBlock(TPcmBlock& block) = 0;
    // Closes the step; throws "Convert outputbuffer < 1" when it should have produced PCM.
    virtual void EndStep(int64_t producedBytes) = 0;
};

// Calls sampleprocessing with the first sample of every frame of a block. A callback with sample
// runs that take a stretch of samples at once (the fingerprint) gets mono 16-bit blocks whole.
template <PcbSampleprocessing TCallback>
void DeliverPcmBlock(const TPcmBlock& block, TCallback& sampleprocessing) {
    if constexpr (requires {
                      sampleprocessing.BeginBlock().Samples(block.data, size_t{}, int32_t{});
                  }) {
        if (block.layout.nChannels == 1 && block.layout.wBitsPerSample == 16) {
            auto run = sampleprocessing.BeginBlock();
            run.Samples(block.data, static_cast<size_t>(std::max<int64_t>(block.count, 0) / 2),
                        block.layout.nSamplesPerSec);
            sampleprocessing.EndBlock(run);
            return;
        }
    }
    PcmFrameSampleLoop(block.data, block.count, block.layout, sampleprocessing);
}

// Decodes MP3 files (libmpg123), WAV files that are not plain PCM: MPEG audio in WAV (format
// tags 0x55 and 0x50) through libmpg123, every other codec that libsndfile reads (ADPCM, A-law,
// mu-law, GSM, float, extensible ...) through libsndfile; and FLAC, Ogg Vorbis and Ogg Opus
// (at 48 kHz) through libsndfile. MPEG input is fed in 512,000-byte
// chunks and the decoder's state runs on from chunk to chunk, so no frame is lost at a chunk
// border; only the first channel is decoded, and the frames are delivered in blocks of up to
// 64 KiB.
class TAFPDecoder_acm {
public:
    static constexpr uint32_t kInputBufferSize = 512000;
    static constexpr uint32_t kOutputBufferSize = 10485760;
    static constexpr uint32_t kMpegBlockSize = 65536;
    static constexpr int kToleratedChunkErrors = 3;

    // inputbuffersize is the input chunk size; tests and fuzzing make it small so that chunk
    // borders fall inside small inputs.
    explicit TAFPDecoder_acm(uint32_t inputbuffersize = kInputBufferSize);
    ~TAFPDecoder_acm();
    TAFPDecoder_acm(const TAFPDecoder_acm&) = delete;
    TAFPDecoder_acm& operator=(const TAFPDecoder_acm&) = delete;

    // Decodes filename and calls sampleprocessing per frame (first channel). Errors of a chunk are
    // counted; at the fourth the decode stops with lasterror "acmdecode error <message>" and the
    // result false. A file that is not of a format of Decodes throws EAFPDecodeError
    // "acm decode init error"; a WAV codec that cannot be decoded, or a FLAC or Ogg file that is
    // none, "SuggestFormat ACMERR_NOTPOSSIBLE"; an unreadable file std::system_error or
    // "streamreaderror".
    template <PcbSampleprocessing TCallback>
    bool acmdodecode(const std::string& filename, const RHeaderinf& hi, TCallback& sampleprocessing,
                     std::string& lasterror);
    // Whether filename's extension is one this decoder takes (WAV, MP3, FLAC, Ogg, Opus).
    static bool Decodes(const std::string& filename);

    // The same over bytes in memory; filename only chooses the decoder by its extension.
    template <PcbSampleprocessing TCallback>
    bool acmdodecode(std::span<const uint8_t> data, const std::string& filename,
                     const RHeaderinf& hi, TCallback& sampleprocessing, std::string& lasterror);

private:
    // sndfile: the WAV codecs; flacOrOgg: FLAC, Ogg Vorbis and Ogg Opus by their contents.
    enum class TAcmCodec { mpeg, sndfile, flacOrOgg };
    static TAcmCodec ChooseCodec(const std::string& filename, const RHeaderinf& hi);
    static std::unique_ptr<TAcmInput> OpenFile(const std::string& filename);
    static std::unique_ptr<TAcmInput> MemoryInput(std::span<const uint8_t> data);
    std::unique_ptr<TAcmStream> OpenStream(TAcmCodec codec, TAcmInput& input);
    // The output buffer with at least size bytes: made on first use (a process that decodes only
    // MP3 files never zeroes 10 MiB), then kept.
    std::vector<uint8_t>& OutputBuffer(size_t size);

    // Every step of the stream into sampleprocessing; false with lasterror after too many
    // failed steps, or before the next step once the program is asked to end
    // (program_end_unit.h).
    template <PcbSampleprocessing TCallback>
    bool Decode(TAcmStream& stream, TCallback& sampleprocessing, std::string& lasterror);

    uint32_t Finputbuffersize;
    uint32_t Foutputbuffersize;
    std::vector<uint8_t> FBufferIn;
    std::vector<uint8_t> FBufferOut;
};

template <PcbSampleprocessing TCallback>
bool TAFPDecoder_acm::acmdodecode(const std::string& filename, const RHeaderinf& hi,
                                  TCallback& sampleprocessing, std::string& lasterror) {
    lasterror.clear();
    const TAcmCodec codec = ChooseCodec(filename, hi);
    const std::unique_ptr<TAcmInput> input = OpenFile(filename);
    const std::unique_ptr<TAcmStream> stream = OpenStream(codec, *input);
    return Decode(*stream, sampleprocessing, lasterror);
}

template <PcbSampleprocessing TCallback>
bool TAFPDecoder_acm::acmdodecode(std::span<const uint8_t> data, const std::string& filename,
                                  const RHeaderinf& hi, TCallback& sampleprocessing,
                                  std::string& lasterror) {
    lasterror.clear();
    const TAcmCodec codec = ChooseCodec(filename, hi);
    const std::unique_ptr<TAcmInput> input = MemoryInput(data);
    const std::unique_ptr<TAcmStream> stream = OpenStream(codec, *input);
    return Decode(*stream, sampleprocessing, lasterror);
}

template <PcbSampleprocessing TCallback>
bool TAFPDecoder_acm::Decode(TAcmStream& stream, TCallback& sampleprocessing,
                             std::string& lasterror) {
    int errors = 0;
    while (stream.NextStep()) {
        if (ProgramEndRequested()) {
            lasterror = ProgramEndingText();
            return false;
        }
        try {
            int64_t produced = 0;
            TPcmBlock block;
            while (stream.NextBlock(block)) {
                produced += block.count;
                DeliverPcmBlock(block, sampleprocessing);
            }
            stream.EndStep(produced);
        } catch (const std::exception& error) {
            if (++errors > kToleratedChunkErrors) {
                lasterror = std::string("acmdecode error ") + error.what();
                return false;
            }
        }
    }
    return true;
}
