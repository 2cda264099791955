#pragma once

#include "afpdecode_unit.h"
#include "afpdecoder_pcm_unit.h"
#include "afpdecoder_settings_unit.h"
#include "mediainfo_WAV_unit.h"
#include "mediainfo_definitions_unit.h"
#include "os_api_unit.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <istream>
#include <sstream>
#include <string>
#include <vector>

// Runs the user-configured command-line decoder (for example FFmpeg) that turns any audio file
// into WAV, written to a temporary file (file mode) or to its standard output (pipe mode). The
// template is split into arguments before the file names go in, and no shell runs it, so a file
// name is always exactly one argument whatever characters it holds.
class TAFPDecoder_ext {
public:
    static constexpr int32_t kPcmBufferSize = 10485760;
    static constexpr int kTimeoutMs = 60000;
    // What is kept of the decoder's error output; its standard output is read as it comes.
    static constexpr int64_t kMaxErrorOutputSize = 1 << 20;
    // The most bytes before the WAV's data chunk: a header longer than this is no decoder's.
    static constexpr int64_t kMaxHeaderSize = 1 << 20;
    static constexpr int kToleratedChunkErrors = 3;

    TAFPDecoder_ext();

    std::string Fextdecodercmd;          // command line template with %i and %o
    std::string FextDecoderPipeOutParam; // what replaces %o in pipe mode
    std::string FTempdir;                // directory of the temporary WAV file
    int FTimeoutMs = kTimeoutMs;         // how long the decoder program may run

    // "<thread id>_<GUID>", fixed for the object's life: decoders of different threads never
    // share a temporary file.
    const std::string& InstanceUniqueTmpName() const { return Finstanceuniquetmpname; }

    // File mode: runs the decoder to write sinputfile as WAV into a temporary file in FTempdir
    // (the system's temporary directory when FTempdir is empty or missing) and names that file in
    // soutputfile. True when the decoder ended with exit code 0. The caller deletes the file.
    bool extdodecodetofile(const std::string& sinputfile, std::string& soutputfile);

    // Pipe mode: runs the decoder on filename and feeds the WAV on its standard output to
    // sampleprocessing as it comes, with no limit on its size. Once the callback has all it keeps
    // (its Saturated() is true), the decoder program is ended. False with lasterror on failure:
    // the joined error lines of the decoder (each followed by a blank; the time-out and exit-code
    // lines among them) or "unknown error", or a text of TWavStreamFeeder.
    template <PcbSampleprocessing TCallback>
    bool extdodecode(const std::string& filename, const RHeaderinf& hi, TCallback& sampleprocessing,
                     std::string& lasterror) {
        (void)hi; // the decoder program reads the file itself
        lasterror.clear();
        TWavStreamFeeder<TCallback> feeder(ChunkBuffer(), sampleprocessing);
        const TOutputConsumer consume = [&](const char* data, size_t count) {
            return feeder.Take(reinterpret_cast<const uint8_t*>(data), count);
        };
        if (!RunPipeDecoder(filename, consume, lasterror))
            return false;
        return feeder.Finish(lasterror);
    }

    // Feeds the WAV in output (a decoder's standard output) to sampleprocessing, as extdodecode
    // does with the output of the decoder program.
    template <PcbSampleprocessing TCallback>
    bool DecodeWavStream(std::istream& output, TCallback& sampleprocessing, std::string& lasterror);

    // Takes a WAV as it comes, piece by piece, and feeds its data chunk to sampleprocessing: the
    // PCM reader's sample loop over chunks of the buffer's size from the data chunk's first byte,
    // so the fingerprint is the one of the whole stream read at once. Take returns false when no
    // more is needed: the header is no plain PCM WAV, the data chunk ended, more chunks raised
    // than tolerated, or the callback is saturated. Finish, after the stream's end, feeds the last
    // chunk; false with "decoderoutputstream error (empty)", "... (read header)" or
    // "... (not pcm)" when the stream held no plain PCM WAV, and with "pcm read error <message>"
    // at the fourth chunk that raised; true when at least one chunk went through.
    template <PcbSampleprocessing TCallback> class TWavStreamFeeder {
    public:
        TWavStreamFeeder(std::vector<uint8_t>& buffer, TCallback& sampleprocessing)
            : buffer(buffer), sampleprocessing(sampleprocessing) {}
        bool Take(const uint8_t* data, size_t count);
        bool Finish(std::string& lasterror);

    private:
        enum class TState { header, data, done };
        bool TakeHeader(const uint8_t* data, size_t count);
        void TakeData(const uint8_t* data, size_t count);
        // The header as far as it came; false while it may still need more bytes.
        bool HeaderComplete(bool streamEnded);
        void Feed(int64_t count);

        std::vector<uint8_t>& buffer;
        TCallback& sampleprocessing;
        TState state = TState::header;
        std::string head; // the bytes up to the data chunk's start
        RHeaderinf header;
        TPcmLayout layout;
        int64_t dataLeft = 0; // of the data chunk, as its header says
        int64_t filled = 0;   // bytes in buffer
        int errors = 0;
        bool anyBytes = false;
        RPcmReadResult result;
        std::string headerError;
    };

private:
    bool RunPipeDecoder(const std::string& filename, const TOutputConsumer& consume,
                        std::string& lasterror);
    std::vector<uint8_t>& ChunkBuffer();

    int32_t FpcmBufferSize = kPcmBufferSize;
    // Allocated on the first pipe decode: a decoder in file mode or with the built-in decoder
    // never needs it.
    std::vector<uint8_t> FpcmBuffer;
    std::string Finstanceuniquetmpname;
};

// What a failed decoder program reported on its error output, as one text: every line followed by
// one blank; "unknown error" when it reported nothing.
std::string JoinedDecoderErrorLines(std::istream& errors);

void ApplyExtDecoderSettings(TAFPDecoder& decoder, const RExtDecoderSettings& settings);

template <PcbSampleprocessing TCallback>
bool TAFPDecoder_ext::DecodeWavStream(std::istream& output, TCallback& sampleprocessing,
                                      std::string& lasterror) {
    TWavStreamFeeder<TCallback> feeder(ChunkBuffer(), sampleprocessing);
    std::vector<uint8_t> piece(1 << 16);
    for (;;) {
        output.read(reinterpret_cast<char*>(piece.data()),
                    static_cast<std::streamsize>(piece.size()));
        const auto got = static_cast<size_t>(output.gcount());
        if (got == 0 || !feeder.Take(piece.data(), got))
            break;
    }
    return feeder.Finish(lasterror);
}

namespace ext_detail {
// Whether a sample callback can tell that more audio changes nothing.
template <typename TCallback> bool Saturated(const TCallback& sampleprocessing) {
    if constexpr (requires { sampleprocessing.Saturated(); })
        return sampleprocessing.Saturated();
    else
        return false;
}
} // namespace ext_detail

template <PcbSampleprocessing TCallback>
bool TAFPDecoder_ext::TWavStreamFeeder<TCallback>::Take(const uint8_t* data, size_t count) {
    anyBytes = anyBytes || count > 0;
    if (state == TState::header)
        TakeHeader(data, count); // hands what follows the header on to TakeData
    else if (state == TState::data)
        TakeData(data, count);
    return state != TState::done;
}

template <PcbSampleprocessing TCallback>
bool TAFPDecoder_ext::TWavStreamFeeder<TCallback>::TakeHeader(const uint8_t* data, size_t count) {
    const size_t room = static_cast<size_t>(kMaxHeaderSize) - head.size();
    const size_t taken = std::min(room, count);
    head.append(reinterpret_cast<const char*>(data), taken);
    if (!HeaderComplete(head.size() >= static_cast<size_t>(kMaxHeaderSize))) {
        if (head.size() >= static_cast<size_t>(kMaxHeaderSize))
            state = TState::done;
        return false;
    }
    if (state == TState::done)
        return false;
    // The bytes of the data chunk that came with the header, then the rest of this piece.
    const auto begin = static_cast<size_t>(header.Wave.datapos);
    const std::string early = head.substr(std::min(begin, head.size()));
    head.clear();
    state = TState::data;
    TakeData(reinterpret_cast<const uint8_t*>(early.data()), early.size());
    if (state == TState::data && taken < count)
        TakeData(data + taken, count - taken);
    return true;
}

template <PcbSampleprocessing TCallback>
bool TAFPDecoder_ext::TWavStreamFeeder<TCallback>::HeaderComplete(bool streamEnded) {
    std::istringstream stream(head);
    header = RHeaderinf{};
    const bool read = TMediaInfoWAV::ReadFrameHeaderWAV(stream, header);
    const bool found = read && header.FormatReadOk && header.Wave.datapos > 0 &&
                       header.Wave.datapos < static_cast<int64_t>(head.size());
    if (!found && !streamEnded)
        return false;
    if (!read)
        headerError = "decoderoutputstream error (read header)";
    else if (!IsPlainPcm(header))
        headerError = "decoderoutputstream error (not pcm)";
    else if (!found)
        headerError = "decoderoutputstream error (read header)";
    if (!headerError.empty()) {
        state = TState::done;
        return true;
    }
    layout = PcmLayoutOf(header);
    dataLeft = header.Wave.datasize;
    return true;
}

template <PcbSampleprocessing TCallback>
void TAFPDecoder_ext::TWavStreamFeeder<TCallback>::TakeData(const uint8_t* data, size_t count) {
    const auto bufferSize = static_cast<int64_t>(buffer.size());
    auto left = static_cast<int64_t>(count);
    while (left > 0 && state == TState::data) {
        const int64_t take = std::min({left, dataLeft, bufferSize - filled});
        std::copy(data, data + take, buffer.begin() + filled);
        data += take;
        left -= take;
        filled += take;
        dataLeft -= take;
        if (filled == bufferSize || dataLeft == 0) {
            Feed(filled);
            filled = 0;
            if (dataLeft == 0 || ext_detail::Saturated(sampleprocessing))
                state = TState::done;
        }
    }
}

template <PcbSampleprocessing TCallback>
void TAFPDecoder_ext::TWavStreamFeeder<TCallback>::Feed(int64_t count) {
    if (count <= 0 || result.failed)
        return;
    // The first frame of a chunk is always taken, so a chunk of one byte reads one byte behind it.
    const int64_t zeroEnd = std::min<int64_t>(count + 2, static_cast<int64_t>(buffer.size()));
    std::fill(buffer.begin() + count, buffer.begin() + zeroEnd, uint8_t{0});
    try {
        PcmChunkSampleLoop(buffer.data(), count, layout, sampleprocessing);
        result.anyChunkDone = true;
    } catch (const std::exception& error) {
        if (++errors > kToleratedChunkErrors) {
            result.failed = true;
            result.error = std::string("pcm read error ") + error.what();
            state = TState::done;
        }
    }
}

template <PcbSampleprocessing TCallback>
bool TAFPDecoder_ext::TWavStreamFeeder<TCallback>::Finish(std::string& lasterror) {
    if (!anyBytes) {
        lasterror = "decoderoutputstream error (empty)";
        return false;
    }
    if (state == TState::header)
        HeaderComplete(true);
    if (!headerError.empty()) {
        lasterror = headerError;
        return false;
    }
    if (state == TState::data) {
        Feed(filled);
        filled = 0;
        state = TState::done;
    }
    if (result.failed)
        lasterror = result.error;
    return result.anyChunkDone;
}
