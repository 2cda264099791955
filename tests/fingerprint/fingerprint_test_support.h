#pragma once

#include "afpcomp_unit.h"
#include "afpdecode_unit.h"
#include "test_support.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <span>
#include <string>
#include <vector>

// A canonical 44-byte RIFF WAVE header (fmt chunk of 16 bytes, then the data chunk) and data.
inline std::vector<uint8_t> WavFileBytes(uint16_t formatTag, uint16_t channels, uint32_t rate,
                                         uint16_t bits, std::span<const uint8_t> data) {
    std::vector<uint8_t> bytes;
    bytes.reserve(44 + data.size());
    const auto put16 = [&](uint32_t value) {
        bytes.push_back(static_cast<uint8_t>(value & 0xFF));
        bytes.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
    };
    const auto put32 = [&](uint32_t value) {
        put16(value & 0xFFFF);
        put16(value >> 16);
    };
    const auto putText = [&](const char* text) {
        for (int index = 0; index < 4; ++index)
            bytes.push_back(static_cast<uint8_t>(text[index]));
    };
    const uint32_t blockAlign = channels * ((bits + 7u) / 8u);
    putText("RIFF");
    put32(static_cast<uint32_t>(36 + data.size()));
    putText("WAVE");
    putText("fmt ");
    put32(16);
    put16(formatTag);
    put16(channels);
    put32(rate);
    put32(rate * blockAlign);
    put16(blockAlign);
    put16(bits);
    putText("data");
    put32(static_cast<uint32_t>(data.size()));
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

inline void PutSample16(std::vector<uint8_t>& bytes, int16_t sample) {
    const auto value = static_cast<uint16_t>(sample);
    bytes.push_back(static_cast<uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
}

// Collects what a decoder delivers through the sample callback.
struct TSampleRecorder {
    std::vector<int16_t> samples;
    std::vector<int32_t> rates;
    void operator()(int16_t sample, int32_t samplespersec) {
        samples.push_back(sample);
        if (rates.empty() || rates.back() != samplespersec)
            rates.push_back(samplespersec);
    }
};

// Makes audio with sox: "sox <input> <output> <effects>".
inline bool Sox(const std::string& input, const std::filesystem::path& output,
                const std::string& effects) {
    return RunCommand("sox " + input + " " + ShellQuote(output.string()) + " " + effects +
                      " 2>&1") == 0;
}

inline bool Lame(const std::filesystem::path& wav, int kbps, const std::filesystem::path& mp3) {
    return RunCommand("lame --quiet -b " + std::to_string(kbps) + " " + ShellQuote(wav.string()) +
                      " " + ShellQuote(mp3.string()) + " 2>&1") == 0;
}

// An ID3v2.3 tag of size bytes, all padding.
inline std::vector<uint8_t> Id3v2Tag(uint32_t size) {
    // Sized first and filled in place: growing a vector made from a list trips GCC 12's bounds
    // warning at -O3.
    std::vector<uint8_t> tag(10 + std::size_t{size}, 0);
    const uint8_t header[] = {'I',
                              'D',
                              '3',
                              3,
                              0,
                              0,
                              static_cast<uint8_t>((size >> 21) & 0x7F),
                              static_cast<uint8_t>((size >> 14) & 0x7F),
                              static_cast<uint8_t>((size >> 7) & 0x7F),
                              static_cast<uint8_t>(size & 0x7F)};
    std::copy(std::begin(header), std::end(header), tag.begin());
    return tag;
}

// An ID3v2.3 tag of count TXXX frames, as a tagger that stores every field it knows writes.
inline std::vector<uint8_t> TxxxTag(int count) {
    std::vector<uint8_t> frames;
    for (int i = 0; i < count; ++i) {
        const std::string body = std::string(1, '\0') + "KEY" + std::to_string(i) + '\0' + "value";
        const auto size = static_cast<uint32_t>(body.size());
        const uint8_t head[] = {'T',
                                'X',
                                'X',
                                'X',
                                static_cast<uint8_t>(size >> 24),
                                static_cast<uint8_t>(size >> 16),
                                static_cast<uint8_t>(size >> 8),
                                static_cast<uint8_t>(size),
                                0,
                                0};
        frames.insert(frames.end(), std::begin(head), std::end(head));
        frames.insert(frames.end(), body.begin(), body.end());
    }
    std::vector<uint8_t> tag = Id3v2Tag(static_cast<uint32_t>(frames.size()));
    std::copy(frames.begin(), frames.end(), tag.begin() + 10);
    return tag;
}

// Two fingerprints compared as the identification compares them: the pre-test on the quick
// copies, then the full comparison, without sliding, at 85 % for audio.
struct TComparison {
    bool sameTitle = false;
    int32_t share = 0; // vglresproz of the full comparison
};

inline TComparison CompareFingerprints(const RAFP& a, const RAFP& b) {
    TAFPComp comp;
    const int32_t first = comp.afpload(-1, a);
    const int32_t second = comp.afpload(-1, b);
    std::string info1;
    std::string info2;
    int32_t offset = 0;
    int32_t share = 0;
    const bool pretest = comp.afpcomp(first, second, true, false, TAFPComp::kMinShareAudio,
                                      TAFPComp::kMinShareImage, info1, info2, offset, share);
    const bool full = comp.afpcomp(first, second, false, false, TAFPComp::kMinShareAudio,
                                   TAFPComp::kMinShareImage, info1, info2, offset, share);
    return {pretest && full, share};
}

// Feeds the samples into a fresh accumulator and returns the fingerprint; "" in error when the
// copy succeeded, else its message.
inline RAFP AccumulateSamples(TAFPDecoder& decoder, const std::vector<int16_t>& samples,
                              int32_t rate, std::string& error) {
    decoder.ResetData(true);
    for (int16_t sample : samples)
        decoder.Sampleprocessing(sample, rate);
    decoder.FinishData();
    RAFP afp;
    afp.typ = u'A';
    error.clear();
    try {
        decoder.CopyDataToAFP(afp);
    } catch (const EAFPDecodeError& failure) {
        error = failure.what();
    }
    return afp;
}
