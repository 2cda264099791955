#include "afpdecoder_acm_unit.h"

#include "mediaformat_unit.h"
#include "regularfile_unit.h"

#include <mpg123.h>
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace {
constexpr uint16_t kWaveFormatMpeg = 0x50; // layers 1 and 2
constexpr uint16_t kWaveFormatMpegLayer3 = 0x55;

// Reads a file with pread, so that nothing but the descriptor is shared between reads.
class TFileInput : public TAcmInput {
public:
    explicit TFileInput(const std::string& filename) {
        std::error_code error;
        descriptor = OpenRegularFile(filename, O_RDONLY, error);
        if (descriptor < 0)
            throw std::system_error(error, filename);
        struct stat status {};
        if (::fstat(descriptor, &status) != 0) {
            const int failure = errno;
            ::close(descriptor);
            throw std::system_error(failure, std::generic_category(), filename);
        }
        size = status.st_size;
    }
    ~TFileInput() override { ::close(descriptor); }
    TFileInput(const TFileInput&) = delete;
    TFileInput& operator=(const TFileInput&) = delete;

    int64_t Size() const override { return size; }

    size_t ReadAt(int64_t pos, uint8_t* dest, size_t count) noexcept override {
        size_t done = 0;
        while (done < count) {
            const ssize_t got = ::pread(descriptor, dest + done, count - done,
                                        static_cast<off_t>(pos + static_cast<int64_t>(done)));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += static_cast<size_t>(got);
        }
        return done;
    }

private:
    int descriptor = -1;
    int64_t size = 0;
};

class TMemoryInput : public TAcmInput {
public:
    explicit TMemoryInput(std::span<const uint8_t> data) : data(data) {}
    int64_t Size() const override { return static_cast<int64_t>(data.size()); }
    size_t ReadAt(int64_t pos, uint8_t* dest, size_t count) noexcept override {
        if (pos < 0 || pos >= Size())
            return 0;
        const size_t available = std::min(count, data.size() - static_cast<size_t>(pos));
        std::memcpy(dest, data.data() + pos, available);
        return available;
    }

private:
    std::span<const uint8_t> data;
};

// The end of an ID3v2 tag at the start of the input, 0 without one. The decoder skips the tag by
// itself; the input chunks it fills are no decode error even though they yield no audio (a large
// cover picture spans several chunks).
int64_t LeadingId3v2End(TAcmInput& input) {
    std::array<uint8_t, 10> header{};
    if (input.ReadAt(0, header.data(), header.size()) != header.size())
        return 0;
    if (header[0] != 'I' || header[1] != 'D' || header[2] != '3' || header[3] == 0xFF ||
        header[4] == 0xFF)
        return 0;
    int64_t size = 0;
    for (int index = 6; index < 10; ++index) {
        if ((header[index] & 0x80) != 0)
            return 0;
        size = (size << 7) | header[index];
    }
    const bool hasFooter = (header[5] & 0x10) != 0;
    return 10 + size + (hasFooter ? 10 : 0);
}

void InitMpg123Once() {
    // Only libmpg123 before 1.27 needs this, but it is harmless later.
    [[maybe_unused]] static const int initialised = mpg123_init();
}

// MPEG audio through libmpg123's feed API: each step reads one input chunk and feeds it; the
// handle keeps partial frames and the bit reservoir for the next chunk. The frames decoded in a
// step are collected into blocks of the output buffer, so that the fingerprint gets long
// stretches of samples.
class TMpegStream : public TAcmStream {
public:
    TMpegStream(TAcmInput& input, std::vector<uint8_t>& chunkBuffer,
                std::vector<uint8_t>& blockBuffer)
        : input(input), chunk(chunkBuffer), blockBuffer(blockBuffer) {
        InitMpg123Once();
        int error = MPG123_OK;
        handle = mpg123_new(nullptr, &error);
        if (handle == nullptr)
            throw EAFPDecodeError(std::string("acmStreamOpen:") + mpg123_plain_strerror(error));
        // Only the first channel is fingerprinted, so only it is synthesised. Its samples differ
        // from the first channel of a stereo decode by at most 1, in rare places.
        const bool configured =
            // Tags are skipped unread: libmpg123 compares every new ID3v2 frame with all
            // before it, so a tag of many frames would cost minutes of CPU for nothing.
            mpg123_param(handle, MPG123_ADD_FLAGS,
                         MPG123_QUIET | MPG123_FORCE_ENDIAN | MPG123_MONO_LEFT | MPG123_SKIP_ID3V2,
                         0) == MPG123_OK &&
            mpg123_param(handle, MPG123_REMOVE_FLAGS, MPG123_BIG_ENDIAN, 0) == MPG123_OK &&
            // Junk between frames (damaged files, tags) is skipped however long it is.
            mpg123_param(handle, MPG123_RESYNC_LIMIT, -1, 0) == MPG123_OK && AllowSigned16Only() &&
            mpg123_open_feed(handle) == MPG123_OK;
        if (!configured) {
            const std::string message = mpg123_strerror(handle);
            mpg123_delete(handle);
            throw EAFPDecodeError("acmStreamOpen:" + message);
        }
        // Blocks small enough to stay in the cache while the fingerprint reads them, with room
        // for at least two frames.
        frameRoom = std::max<size_t>(mpg123_outblock(handle), 1);
        blockSize = std::max<size_t>(TAFPDecoder_acm::kMpegBlockSize, 2 * frameRoom);
        if (blockBuffer.size() < blockSize)
            blockBuffer.resize(blockSize);
        leadingTagEnd = LeadingId3v2End(input);
    }
    ~TMpegStream() override { mpg123_delete(handle); }
    TMpegStream(const TMpegStream&) = delete;
    TMpegStream& operator=(const TMpegStream&) = delete;

    bool NextStep() override {
        const int64_t size = input.Size();
        if (readPos >= size)
            return false;
        const auto count = static_cast<size_t>(
            std::min<int64_t>(static_cast<int64_t>(chunk.size()), size - readPos));
        if (input.ReadAt(readPos, chunk.data(), count) != count)
            throw EAFPDecodeError("streamreaderror");
        stepStart = readPos;
        readPos += static_cast<int64_t>(count);
        pendingFeed = count;
        stepDecoded = false;
        return true;
    }

    bool NextBlock(TPcmBlock& block) override {
        if (!pendingError.empty()) {
            const std::string message = std::move(pendingError);
            pendingError.clear();
            throw EAFPDecodeError(message);
        }
        if (pendingFeed > 0) {
            const size_t count = pendingFeed;
            pendingFeed = 0;
            if (mpg123_feed(handle, chunk.data(), count) != MPG123_OK)
                throw EAFPDecodeError(std::string("acmStreamConvert:") + mpg123_strerror(handle));
        }
        TPcmLayout blockLayout = layout;
        size_t fill = 0;
        while (!stepDecoded && fill + frameRoom <= blockSize) {
            off_t frameNumber = 0;
            unsigned char* audio = nullptr;
            size_t bytes = 0;
            const int result = mpg123_decode_frame(handle, &frameNumber, &audio, &bytes);
            if (result == MPG123_NEW_FORMAT) {
                long rate = 0;
                int channels = 0;
                int encoding = 0;
                mpg123_getformat(handle, &rate, &channels, &encoding);
                layout = {channels, 16, static_cast<int32_t>(rate)};
                if (fill > 0)
                    break; // the block holds audio of the format before
                blockLayout = layout;
            } else if (result == MPG123_OK) {
                if (fill + bytes > blockBuffer.size())
                    blockBuffer.resize(fill + bytes); // more than libmpg123 said a frame holds
                if (bytes > 0)
                    std::memcpy(blockBuffer.data() + fill, audio, bytes);
                fill += bytes;
            } else if (result == MPG123_NEED_MORE || result == MPG123_DONE) {
                stepDecoded = true;
            } else {
                std::string message = std::string("acmStreamConvert:") + mpg123_strerror(handle);
                if (fill == 0)
                    throw EAFPDecodeError(message);
                // The audio decoded before the error goes out first; the error follows.
                pendingError = std::move(message);
                break;
            }
        }
        if (fill == 0)
            return false;
        block = {blockBuffer.data(), static_cast<int64_t>(fill), blockLayout};
        return true;
    }

    void EndStep(int64_t producedBytes) override {
        if (producedBytes < 1 && stepStart >= leadingTagEnd)
            throw EAFPDecodeError("Convert outputbuffer < 1");
    }

private:
    bool AllowSigned16Only() {
        if (mpg123_format_none(handle) != MPG123_OK)
            return false;
        const long* rates = nullptr;
        size_t rateCount = 0;
        mpg123_rates(&rates, &rateCount);
        for (size_t index = 0; index < rateCount; ++index)
            if (mpg123_format(handle, rates[index], MPG123_MONO | MPG123_STEREO,
                              MPG123_ENC_SIGNED_16) != MPG123_OK)
                return false;
        return true;
    }

    TAcmInput& input;
    std::vector<uint8_t>& chunk;
    std::vector<uint8_t>& blockBuffer;
    mpg123_handle* handle = nullptr;
    size_t frameRoom = 0; // the most bytes one frame decodes to
    size_t blockSize = 0;
    int64_t readPos = 0;
    int64_t stepStart = 0;
    size_t pendingFeed = 0;
    bool stepDecoded = false;
    std::string pendingError;
    int64_t leadingTagEnd = 0;
    TPcmLayout layout;
};

// Other WAV codecs through libsndfile's virtual I/O. The input is read through a window of one
// input chunk, refilled on the 512,000-byte grid; each step decodes one output block.
class TSndfileStream : public TAcmStream {
public:
    TSndfileStream(TAcmInput& input, std::vector<uint8_t>& chunkBuffer,
                   std::vector<uint8_t>& outputBuffer)
        : input(input), window(chunkBuffer), output(outputBuffer) {
        if (!IsRiffWave(input))
            throw EAFPDecodeError("SuggestFormat " + AcmErrorName(ACMERR_NOTPOSSIBLE));
        SF_VIRTUAL_IO io{};
        io.get_filelen = [](void* user) -> sf_count_t {
            return static_cast<TSndfileStream*>(user)->input.Size();
        };
        io.seek = [](sf_count_t offset, int whence, void* user) -> sf_count_t {
            return static_cast<TSndfileStream*>(user)->Seek(offset, whence);
        };
        io.read = [](void* dest, sf_count_t count, void* user) -> sf_count_t {
            return static_cast<TSndfileStream*>(user)->Read(static_cast<uint8_t*>(dest), count);
        };
        io.write = [](const void*, sf_count_t, void*) -> sf_count_t { return 0; };
        io.tell = [](void* user) -> sf_count_t {
            return static_cast<TSndfileStream*>(user)->position;
        };
        SF_INFO info{};
        file = sf_open_virtual(&io, SFM_READ, &info, this);
        if (file == nullptr || info.channels < 1 || info.samplerate < 1) {
            if (file != nullptr)
                sf_close(file);
            throw EAFPDecodeError("SuggestFormat " + AcmErrorName(ACMERR_NOTPOSSIBLE));
        }
        const int subformat = info.format & SF_FORMAT_SUBMASK;
        floatData = subformat == SF_FORMAT_FLOAT || subformat == SF_FORMAT_DOUBLE;
        // 8-bit data arrives as ((byte - 128) << 8), the value the 8-bit sample contract gives.
        layout = {info.channels, 16, info.samplerate};
        framesPerBlock =
            static_cast<sf_count_t>(output.size() / (floatData ? sizeof(float) : sizeof(short))) /
            info.channels;
    }
    ~TSndfileStream() override { sf_close(file); }
    TSndfileStream(const TSndfileStream&) = delete;
    TSndfileStream& operator=(const TSndfileStream&) = delete;

    bool NextStep() override {
        blockTaken = false;
        return !ended;
    }

    bool NextBlock(TPcmBlock& block) override {
        if (blockTaken)
            return false;
        blockTaken = true;
        const sf_count_t frames =
            floatData
                ? sf_readf_float(file, reinterpret_cast<float*>(output.data()), framesPerBlock)
                : sf_readf_short(file, reinterpret_cast<short*>(output.data()), framesPerBlock);
        if (frames <= 0) {
            if (sf_error(file) != SF_ERR_NO_ERROR)
                throw EAFPDecodeError(std::string("acmStreamConvert:") + sf_strerror(file));
            ended = true;
            return false;
        }
        const int64_t sampleCount = frames * layout.nChannels;
        if (floatData)
            FloatsToSigned16(sampleCount);
        else if constexpr (std::endian::native == std::endian::big)
            SwapBytePairs(sampleCount);
        block = {output.data(), sampleCount * 2, layout};
        return true;
    }

    void EndStep(int64_t) override {}

private:
    // libsndfile would recognise a few dozen other formats by their contents; a file that is a WAV
    // by its name must be one of the RIFF family (RIFF, RIFX, RF64, Wave64) to be decoded.
    static bool IsRiffWave(TAcmInput& input) {
        std::array<char, 4> magic{};
        if (input.ReadAt(0, reinterpret_cast<uint8_t*>(magic.data()), magic.size()) != magic.size())
            return false;
        const std::string_view text(magic.data(), magic.size());
        return text == "RIFF" || text == "RIFX" || text == "RF64" || text == "riff";
    }

    // Float samples (full scale +-1.0, as libsndfile normalises) to 16-bit little-endian, in place:
    // sample i is read from byte 4i before bytes 2i and 2i + 1 are written.
    void FloatsToSigned16(int64_t sampleCount) {
        for (int64_t index = 0; index < sampleCount; ++index) {
            float value = 0;
            std::memcpy(&value, output.data() + 4 * index, sizeof value);
            double scaled = std::nearbyint(static_cast<double>(value) * 32768.0);
            if (!(scaled >= -32768.0))
                scaled = scaled < 0 ? -32768.0 : 0.0; // NaN gives silence
            const auto sample =
                static_cast<uint16_t>(static_cast<int16_t>(std::min(scaled, 32767.0)));
            output[static_cast<size_t>(2 * index)] = static_cast<uint8_t>(sample & 0xFF);
            output[static_cast<size_t>(2 * index + 1)] = static_cast<uint8_t>(sample >> 8);
        }
    }

    // libsndfile delivers host byte order; the sample loops read little-endian.
    void SwapBytePairs(int64_t sampleCount) {
        for (int64_t index = 0; index < sampleCount; ++index)
            std::swap(output[static_cast<size_t>(2 * index)],
                      output[static_cast<size_t>(2 * index + 1)]);
    }

    sf_count_t Seek(sf_count_t offset, int whence) {
        sf_count_t target = offset;
        if (whence == SEEK_CUR)
            target = position + offset;
        else if (whence == SEEK_END)
            target = input.Size() + offset;
        if (target < 0)
            return -1;
        position = target;
        return position;
    }

    sf_count_t Read(uint8_t* dest, sf_count_t count) {
        sf_count_t done = 0;
        while (done < count && position < input.Size()) {
            if (position < windowStart || position >= windowStart + windowLength) {
                const int64_t chunkSize = static_cast<int64_t>(window.size());
                windowStart = position / chunkSize * chunkSize;
                windowLength = static_cast<int64_t>(input.ReadAt(
                    windowStart, window.data(),
                    static_cast<size_t>(std::min(chunkSize, input.Size() - windowStart))));
                if (position >= windowStart + windowLength) {
                    windowLength = 0;
                    break; // the input could not be read
                }
            }
            const int64_t available =
                std::min<int64_t>(count - done, windowStart + windowLength - position);
            std::memcpy(dest + done, window.data() + (position - windowStart),
                        static_cast<size_t>(available));
            done += available;
            position += available;
        }
        return done;
    }

    TAcmInput& input;
    std::vector<uint8_t>& window;
    std::vector<uint8_t>& output;
    SNDFILE* file = nullptr;
    sf_count_t position = 0;
    int64_t windowStart = 0;
    int64_t windowLength = 0;
    sf_count_t framesPerBlock = 0;
    bool floatData = false;
    bool blockTaken = false;
    bool ended = false;
    TPcmLayout layout;
};
} // namespace

std::string AcmErrorName(int32_t code) {
    static constexpr std::array<const char*, 22> kSystemErrors = {
        "MMSYSERR_NOERROR",     "MMSYSERR_ERROR",        "MMSYSERR_BADDEVICEID",
        "MMSYSERR_NOTENABLED",  "MMSYSERR_ALLOCATED",    "MMSYSERR_INVALHANDLE",
        "MMSYSERR_NODRIVER",    "MMSYSERR_NOMEM",        "MMSYSERR_NOTSUPPORTED",
        "MMSYSERR_BADERRNUM",   "MMSYSERR_INVALFLAG",    "MMSYSERR_INVALPARAM",
        "MMSYSERR_HANDLEBUSY",  "MMSYSERR_INVALIDALIAS", "MMSYSERR_BADDB",
        "MMSYSERR_KEYNOTFOUND", "MMSYSERR_READERROR",    "MMSYSERR_WRITEERROR",
        "MMSYSERR_DELETEERROR", "MMSYSERR_VALNOTFOUND",  "MMSYSERR_NODRIVERCB",
        "MMSYSERR_MOREDATA"};
    static constexpr std::array<const char*, 3> kWaveErrors = {
        "WAVERR_BADFORMAT", "WAVERR_STILLPLAYING", "WAVERR_UNPREPARED"};
    static constexpr std::array<const char*, 4> kAcmErrors = {
        "ACMERR_NOTPOSSIBLE", "ACMERR_BUSY", "ACMERR_UNPREPARED", "ACMERR_CANCELED"};
    if (code >= 0 && code < static_cast<int32_t>(kSystemErrors.size()))
        return kSystemErrors[static_cast<size_t>(code)];
    if (code >= 32 && code <= 34)
        return kWaveErrors[static_cast<size_t>(code - 32)];
    if (code >= 512 && code <= 515)
        return kAcmErrors[static_cast<size_t>(code - 512)];
    return std::to_string(code);
}

TAFPDecoder_acm::TAFPDecoder_acm(uint32_t inputbuffersize)
    : Finputbuffersize(std::max<uint32_t>(inputbuffersize, 1)),
      Foutputbuffersize(kOutputBufferSize), FBufferIn(Finputbuffersize, 0) {}

TAFPDecoder_acm::~TAFPDecoder_acm() = default;

bool TAFPDecoder_acm::Decodes(const std::string& filename) {
    const RDecodeRoute route = MediaFormatOf(filename).decode;
    return route == RDecodeRoute::mpeg || route == RDecodeRoute::wav ||
           route == RDecodeRoute::sndfile;
}

TAFPDecoder_acm::TAcmCodec TAFPDecoder_acm::ChooseCodec(const std::string& filename,
                                                        const RHeaderinf& hi) {
    if (!Decodes(filename))
        throw EAFPDecodeError("acm decode init error");
    const RDecodeRoute route = MediaFormatOf(filename).decode;
    if (route == RDecodeRoute::mpeg)
        return TAcmCodec::mpeg;
    if (route == RDecodeRoute::sndfile)
        return TAcmCodec::sndfile;
    const uint16_t tag = hi.Wave.WaveFormatEx.wFormatTag;
    const bool mpegInWave = hi.Format == HIF_WAV && hi.FormatReadOk &&
                            (tag == kWaveFormatMpegLayer3 || tag == kWaveFormatMpeg);
    return mpegInWave ? TAcmCodec::mpeg : TAcmCodec::sndfile;
}

std::unique_ptr<TAcmInput> TAFPDecoder_acm::OpenFile(const std::string& filename) {
    return std::make_unique<TFileInput>(filename);
}

std::unique_ptr<TAcmInput> TAFPDecoder_acm::MemoryInput(std::span<const uint8_t> data) {
    return std::make_unique<TMemoryInput>(data);
}

std::unique_ptr<TAcmStream> TAFPDecoder_acm::OpenStream(TAcmCodec codec, TAcmInput& input) {
    if (codec == TAcmCodec::mpeg)
        return std::make_unique<TMpegStream>(input, FBufferIn, OutputBuffer(kMpegBlockSize));
    return std::make_unique<TSndfileStream>(input, FBufferIn, OutputBuffer(Foutputbuffersize));
}

std::vector<uint8_t>& TAFPDecoder_acm::OutputBuffer(size_t size) {
    if (FBufferOut.size() < size)
        FBufferOut.assign(size, 0);
    return FBufferOut;
}
