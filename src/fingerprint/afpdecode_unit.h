#pragma once

#include "chromaprint_unit.h"
#include "mediainfo_definitions_unit.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

// The acoustic fingerprint as it travels through the whole system: one level value and one filter
// value (0..127) per quarter second of audio, or per pixel of a 15 x 15 picture.
using RAFPValArray = std::vector<uint8_t>;

struct RAFP {
    RAFPValArray p1;              // level values, one per window
    RAFPValArray p2;              // filter values, one per window; as long as p1 for audio
    char16_t typ = u' ';          // ' ' none or not yet known, 'A' audio, 'I' picture
    bool loaded = false;          // holds a usable fingerprint
    int32_t internalRefCount = 0; // in the comparison table: users that hold the row
};

using RAFPcompdataarray = std::vector<RAFP>;

// The text form of a fingerprint (kept by the fingerprint memory): one character per value, the
// character with code 48 + min(value, 200), as UTF-8 text.
void AFPToText(const RAFP& afp, char16_t& typ, std::string& s1, std::string& s2);
// The reverse, accepting any text: each UTF-16 code unit of s1 / s2 gives the value
// (low 8 bits of its code - 48) mod 256; broken UTF-8 counts as U+FFFD per bad byte. Sets
// loaded = true and internalRefCount = 0; the two texts may differ in length.
void TextToAFP(char16_t typ, const std::string& s1, const std::string& s2, RAFP& afp);

// The per-sample callback through which every audio decoder feeds the fingerprint: called once
// per sample frame with the frame's first sample and the sampling rate. Decoders take it as a
// template parameter so that the accumulator inlines into their sample loops.
// (<type_traits>, not <concepts>: Qt's moc reads this header through the run's headers and cannot
// read <concepts>.)
template <typename TCallback>
concept PcbSampleprocessing = std::is_invocable_v<TCallback&, int16_t, int32_t>;

// An error raised inside a decode; the decoder front turns its text into LastError.
class EAFPDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum RAfpDecodertype : uint8_t {
    dtACM = 0,     // built-in compressed-audio decoder
    dtExtFile = 1, // external decoder writing a temporary WAV file
    dtExtPipe = 2, // external decoder writing WAV to its standard output
};

// The window being filled.
struct RAFPDecoderTempData {
    static constexpr int32_t kNoSampleYet = 2147483647;
    int32_t samples = 0;          // samples counted into the current window
    int32_t samplestate = 0;      // 0 until the first sample of at least 25, then 1
    int64_t spnorm = 0;           // sum of |sample|
    int64_t spfilter = 0;         // sum of |sample| - |tpval|
    int32_t tpval = kNoSampleYet; // smoothing filter state
};

struct RAFPDecoderDatapart {
    int32_t mp = 0; // level value
    int32_t zc = 0; // filter value
};

// The finished windows.
struct RAFPDecoderData {
    std::vector<RAFPDecoderDatapart> afpdaten;
    int32_t afpdatenindex = 0; // number of finished windows
};

// The samples of the second fingerprint, gathered into blocks: the per-sample path only stores,
// and the builder is called once per block. Takes samples from the first one our fingerprint
// takes until the builder's kSeconds are gathered.
struct RChromaprintFeed {
    static constexpr size_t kBlockSamples = 4096;
    std::array<int16_t, kBlockSamples> block;
    size_t count = 0;      // samples in block
    int64_t remaining = 0; // samples still taken: 0 before the first loud sample and at the end
    TChromaprintBuilder* builder = nullptr;

    void Take(int16_t sample) {
        if (remaining <= 0)
            return;
        block[count++] = sample;
        --remaining;
        if (count == kBlockSamples)
            Flush();
    }
    // 16-bit little-endian samples.
    void TakeBytes(const uint8_t* samples, size_t count);
    // The first loud sample came at samplespersec: starts the builder.
    void Begin(int32_t samplespersec);
    void Flush();
};

class TAFPDecoder_ext;
class TAFPDecoder_pcm;
class TAFPDecoder_img;
class TAFPDecoder_acm;

// Turns one media file into one fingerprint. Decodes through the built-in PCM reader (plain PCM
// WAV), the compressed-audio decoder (MP3, other WAV), an external decoder (file or pipe mode) or
// the image decoder, and accumulates the samples into quarter-second windows. One instance per
// thread; not re-entrant.
class TAFPDecoder {
public:
    // Constants of the fingerprint format shared with the community service.
    static constexpr int32_t kStartThreshold = 25;
    static constexpr int32_t kGrowthStep = 100;
    static constexpr int32_t kFewestWindows = 60;
    static constexpr int32_t kMostWindows = 4800;
    static constexpr double kQuietThreshold = 6.35;
    static constexpr int32_t kDroppedWindows = 8;

    TAFPDecoder();
    ~TAFPDecoder();
    TAFPDecoder(const TAFPDecoder&) = delete;
    TAFPDecoder& operator=(const TAFPDecoder&) = delete;

    // Empties LastError and the accumulator.
    void Init();

    // Fingerprints datei into resafp. False with LastError set on failure (LastError stays empty
    // for an empty name, a MIDI file, and a picture while ImgDecoderDir is empty). resafp is reset
    // first and filled only on success (its typ tells which kind was tried). A compressed-audio
    // decode that stopped after repeated errors still succeeds when enough audio came before; its
    // text then stays in LastError. Once the program is asked to end (program_end_unit.h) the
    // decode under way fails with ProgramEndingText: part of the audio never passes for all of it.
    bool AFPDecode(const std::string& datei, RAFP& resafp);
    // How often AFPDecode was called with a file name in this process, by any decoder: what an
    // incremental run saves shows here.
    static uint64_t Invocations();

    const std::string& LastError() const { return Flasterror; }
    // The second fingerprint of the last successful AFPDecode of audio (or of the samples up to
    // FinishData); empty after a failure, for a picture, and when there was too little sound.
    const RChromaprint& LastChromaprint() const { return FLastChromaprint; }
    // The header the last AFPDecode read from its file, and whether the reader took it (false
    // also for formats without a header reader and for pictures).
    const RHeaderinf& LastHeader() const { return FLastHeader; }
    bool LastHeaderRead() const { return FLastHeaderRead; }
    // LastError when the audio gave too few windows: too short, too quiet, or nothing decoded.
    static constexpr const char* kTooFewWindowsError = "decode result fehler (length)";
    // Whether datei's format has a decoder as this one is set up: the built-in decoder takes WAV
    // and MP3, an external decoder every other audio or video format, a picture needs
    // ImgDecoderDir; MIDI never has one.
    bool CanDecode(const std::string& datei) const;
    RAfpDecodertype Decodertype() const { return FDecodertype; }
    void SetDecodertype(RAfpDecodertype value) { FDecodertype = value; }
    // With an external decoder (file or pipe mode): false (the default) leaves every format the
    // built-in decoder reads (MP3, the WAV codecs, FLAC, Ogg Vorbis, Opus) to the built-in
    // decoder, and the external one gets only the rest, and a file the built-in decoder refuses
    // before its first sample; true sends every file but plain PCM WAV through the external one.
    bool ExtDecoderForAllFormats() const { return FExtDecoderForAllFormats; }
    void SetExtDecoderForAllFormats(bool value) { FExtDecoderForAllFormats = value; }
    const std::string& ImgDecoderDir() const;
    void SetImgDecoderDir(const std::string& value);
    const std::string& ExtDecodercmd() const;
    void SetExtDecodercmd(const std::string& value);
    const std::string& ExtDecoderPipeOutParam() const;
    void SetExtDecoderPipeOutParam(const std::string& value);
    const std::string& TempDir() const;
    void SetTempDir(const std::string& value);

    // A working copy of the window being filled, for one block of samples: calling it has the
    // effect of Sampleprocessing, but as a local value its state stays in registers while a
    // sample loop reads bytes that could otherwise alias the decoder's fields.
    class TSampleRun {
    public:
        void operator()(int16_t sample, int32_t samplespersec) {
            Accumulate(temp, *data, *feed, sample, samplespersec);
        }
        // The same as calling the run with each of count 16-bit little-endian mono samples in
        // order; the filter runs over whole stretches of a window at once (see FilterRun).
        void Samples(const uint8_t* samples, size_t count, int32_t samplespersec);

    private:
        friend class TAFPDecoder;
        RAFPDecoderTempData temp;
        RAFPDecoderData* data = nullptr;
        RChromaprintFeed* feed = nullptr;
    };

    // The accumulator. AFPDecode runs ResetData(true), Sampleprocessing per sample (through
    // sample runs), FinishData and CopyDataToAFP; they are public so that sample streams can be
    // fingerprinted directly.
    void ResetData(bool full);
    void Sampleprocessing(int16_t sample, int32_t samplespersec) {
        Accumulate(FAFPDecoderTempData, FAFPDecoderData, FChromaprintFeed, sample, samplespersec);
    }
    TSampleRun BeginSampleRun() {
        TSampleRun run;
        run.temp = FAFPDecoderTempData;
        run.data = &FAFPDecoderData;
        run.feed = &FChromaprintFeed;
        return run;
    }
    void EndSampleRun(const TSampleRun& run) { FAFPDecoderTempData = run.temp; }
    // Also finishes the second fingerprint (LastChromaprint).
    void FinishData();
    // Copies windows 8 .. n-9 into p1/p2 and sets loaded; throws EAFPDecodeError
    // kTooFewWindowsError for fewer than 75 windows.
    void CopyDataToAFP(RAFP& resafp) const;
    const RAFPDecoderData& AFPDecoderData() const { return FAFPDecoderData; }

private:
    void DecodeAudio(const std::string& datei, std::string& tempFile);
    void DecodeExternal(const std::string& datei, const RHeaderinf& header, std::string& tempFile);
    // The PCM reader, made with its 10 MiB buffer when the first plain PCM file comes: a process
    // that fingerprints only compressed files never zeroes that buffer.
    TAFPDecoder_pcm& PcmDecoder();
    static inline void Accumulate(RAFPDecoderTempData& temp, RAFPDecoderData& data,
                                  RChromaprintFeed& feed, int16_t sample, int32_t samplespersec);
    // Stores the finished window. Takes the sums by value, so that a sample run's state does not
    // escape into memory.
    static void CloseWindow(RAFPDecoderData& data, int64_t spnorm, int64_t spfilter,
                            int32_t samples);

    std::string Flasterror;
    RHeaderinf FLastHeader;
    bool FLastHeaderRead = false;
    RAfpDecodertype FDecodertype = dtACM;
    bool FExtDecoderForAllFormats = false;
    std::unique_ptr<TAFPDecoder_ext> FAFPDecoder_ext;
    std::unique_ptr<TAFPDecoder_pcm> FAFPDecoder_pcm;
    std::unique_ptr<TAFPDecoder_img> FAFPDecoder_img;
    std::unique_ptr<TAFPDecoder_acm> FAFPDecoder_acm;
    RAFPDecoderData FAFPDecoderData;
    RAFPDecoderTempData FAFPDecoderTempData;
    TChromaprintBuilder FChromaprintBuilder;
    RChromaprintFeed FChromaprintFeed;
    RChromaprint FLastChromaprint;
};

// Round((tpval + sample) / 2) with halves to even, for a filter state within the 16-bit range (it
// never leaves the range of the samples). The filter's formula Round(0.5 * tpval + 0.5 * sample)
// in doubles is exact before rounding (both halves and their sum are representable), so this
// integer form gives the same value bit for bit, without a rounding call per sample and with a
// short dependency chain from one sample to the next: for sum = 2k + 1 the tie goes to k + 1 when
// k is odd, which is adding bit 1 of the sum before halving.
constexpr int32_t HalfSumRoundedToEven(int32_t tpval, int16_t sample) {
    const int32_t sum = tpval + sample;
    return (sum + ((sum >> 1) & 1)) >> 1;
}

inline void TAFPDecoder::Accumulate(RAFPDecoderTempData& temp, RAFPDecoderData& data,
                                    RChromaprintFeed& feed, int16_t sample, int32_t samplespersec) {
    if (temp.samplestate == 0) {
        // Leading silence and low-level noise never enter the fingerprint.
        if (sample < kStartThreshold)
            return;
        temp.samplestate = 1;
        feed.Begin(samplespersec);
    }
    feed.Take(sample);
    ++temp.samples;
    if (temp.tpval == RAFPDecoderTempData::kNoSampleYet) [[unlikely]]
        temp.tpval = sample;
    else
        temp.tpval = HalfSumRoundedToEven(temp.tpval, sample);
    const int32_t level = sample < 0 ? -static_cast<int32_t>(sample) : sample;
    const int32_t filterLevel = temp.tpval < 0 ? -temp.tpval : temp.tpval;
    temp.spnorm += level;
    temp.spfilter += level - filterLevel;
    if (temp.samples < samplespersec / 4)
        return;
    CloseWindow(data, temp.spnorm, temp.spfilter, temp.samples);
    // as ResetData(false) does
    temp.samples = 0;
    temp.spnorm = 0;
    temp.spfilter = 0;
}

// Sample callbacks of the decoder front: per sample into the decoder, and per block through a
// sample run (the sample loops use BeginBlock / EndBlock when a callback offers them).
class TAFPSampleSink {
public:
    explicit TAFPSampleSink(TAFPDecoder& decoder) : decoder(decoder) {}
    void operator()(int16_t sample, int32_t samplespersec) {
        decoder.Sampleprocessing(sample, samplespersec);
    }
    TAFPDecoder::TSampleRun BeginBlock() { return decoder.BeginSampleRun(); }
    void EndBlock(const TAFPDecoder::TSampleRun& run) { decoder.EndSampleRun(run); }
    // More audio changes nothing: the window after the last one a fingerprint keeps is closed.
    bool Saturated() const {
        return decoder.AFPDecoderData().afpdatenindex > TAFPDecoder::kMostWindows;
    }

private:
    TAFPDecoder& decoder;
};
