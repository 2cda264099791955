#pragma once

#include "fingerprint_test_support.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

// Music-like stereo audio made with sox: strummed and sustained chords that change, fade-ins,
// sweeps, noise bursts, pulses and short gaps, at changing loudness, with a quiet start and a
// fade-out; left and right differ.
namespace music_test_support {
namespace fs = std::filesystem;

inline std::string Fixed(double value, int decimals = 2) {
    char text[64];
    // not printf: sox reads a point, whatever locale a Qt test program has set from the environment
    const auto result =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return std::string(text, result.ec == std::errc() ? result.ptr : text);
}

// The sox effects of one segment of music: a synth with one tone per channel, mixed down to two
// different channels.
class TMusicSegmentMaker {
public:
    explicit TMusicSegmentMaker(unsigned seed) : random(seed) {}

    // A sox command line after "sox -n -r 44100 -c 2 -b 16 OUTPUT".
    std::string Next(double& seconds) {
        switch (std::uniform_int_distribution<int>(0, 9)(random)) {
        case 0:
        case 1:
        case 2:
            return Strum(seconds);
        case 3:
        case 4:
            return Pad(seconds, Uniform(0.3, 2.5));
        case 5:
            return Sweep(seconds);
        case 6:
        case 7:
            return Pulses(seconds);
        case 8:
            return Burst(seconds);
        default:
            seconds = Uniform(0.1, 0.6);
            return "trim 0 " + Fixed(seconds, 3); // a short gap of silence
        }
    }

    // The start of a piece: a quiet sustained chord that fades in from silence.
    std::string Intro(double& seconds) { return Pad(seconds, 5.0) + " pad 0.7 0"; }

private:
    double Uniform(double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(random);
    }
    double Root() {
        static constexpr double kRoots[] = {98.0, 110.0, 123.5, 130.8, 146.8, 164.8, 174.6, 196.0};
        return kRoots[std::uniform_int_distribution<int>(0, 7)(random)];
    }
    // A major or minor chord over a root: the intervals of its six tones.
    std::vector<double> Chord() {
        const double third = std::uniform_int_distribution<int>(0, 1)(random) != 0 ? 1.25 : 1.2;
        const double root = Root();
        return {root, root * third, root * 1.5, root * 2.0, root * 2.0 * third, root * 3.0};
    }
    std::string Gain() { return " gain -n -" + Fixed(Uniform(1.0, 14.0), 1); }

    // Six plucked strings struck one after the other, three to each side.
    std::string Strum(double& seconds) {
        seconds = Uniform(1.2, 4.0);
        std::string command = "synth " + Fixed(seconds, 3);
        for (const double tone : Chord())
            command += " pl " + Fixed(tone, 1);
        const double stroke = Uniform(0.01, 0.06);
        command += " delay";
        for (int string = 0; string < 6; ++string)
            command += " " + Fixed(stroke * string, 3);
        return command + " remix 1,2,3,4v0.4 3v0.4,4,5,6 fade q 0.005 " + Fixed(seconds, 3) +
               " 0.2" + Gain();
    }

    // A sustained chord of mixed waveforms that swells in and trembles.
    std::string Pad(double& seconds, double fadeIn) {
        seconds = std::max(fadeIn + 1.0, Uniform(2.0, 7.0));
        const std::vector<double> tones = Chord();
        return "synth " + Fixed(seconds, 3) + " sine " + Fixed(tones[0], 1) + " triangle " +
               Fixed(tones[1], 1) + " sine " + Fixed(tones[2], 1) + " square " +
               Fixed(tones[3], 1) + " remix 1,2v0.5,3 2v0.5,3v0.7,4v0.2 tremolo " +
               Fixed(Uniform(3.0, 7.0), 1) + " 35 fade t " + Fixed(fadeIn, 2) + " " +
               Fixed(seconds, 3) + " 0.8" + Gain();
    }

    // A rising or falling tone over pink noise.
    std::string Sweep(double& seconds) {
        seconds = Uniform(1.5, 5.0);
        const double from = Uniform(150.0, 2500.0);
        const double to = Uniform(150.0, 2500.0);
        return "synth " + Fixed(seconds, 3) + " sine " + Fixed(from, 0) + ":" + Fixed(to, 0) +
               " pinknoise remix 1v0.8,2v0.2 1v0.5,2v0.4 fade q 0.2 " + Fixed(seconds, 3) + " 0.3" +
               Gain();
    }

    // A beat: brown noise and a low tone chopped into pulses.
    std::string Pulses(double& seconds) {
        seconds = Uniform(2.0, 6.0);
        return "synth " + Fixed(seconds, 3) + " brownnoise sine " + Fixed(Root() / 2.0, 1) +
               " remix 1v0.6,2v0.5 1v0.3,2v0.7 tremolo " + Fixed(Uniform(1.5, 4.0), 2) + " 100" +
               Gain();
    }

    // A short loud burst of noise.
    std::string Burst(double& seconds) {
        seconds = Uniform(0.15, 0.6);
        return "synth " + Fixed(seconds, 3) + " whitenoise pinknoise fade q 0.003 " +
               Fixed(seconds, 3) + " " + Fixed(seconds * 0.7, 3) + " gain -n -" +
               Fixed(Uniform(0.5, 6.0), 1);
    }

    std::mt19937 random;
};

// Piece number index of music, seconds long, as a WAV file (44.1 kHz, 16-bit stereo): a pool of
// segments, joined in random order (parts repeat, as in songs), cut to length and faded out. work
// holds the intermediate files while they are made.
inline bool MakeMusicWav(int index, int seconds, int segments, const fs::path& work,
                         const fs::path& wav) {
    TMusicSegmentMaker maker(static_cast<unsigned>(1000 + index));
    std::mt19937 order(static_cast<unsigned>(2000 + index));
    const fs::path segmentDir = work / ("segments" + std::to_string(index));
    fs::create_directories(segmentDir);
    std::vector<std::pair<fs::path, double>> pool;
    for (int segment = 0; segment < segments; ++segment) {
        double length = 0;
        const std::string effects = segment == 0 ? maker.Intro(length) : maker.Next(length);
        const fs::path file = segmentDir / ("s" + std::to_string(segment) + ".wav");
        if (!Sox("-n -r 44100 -c 2 -b 16", file, effects)) {
            std::fprintf(stderr, "sox failed: %s\n", effects.c_str());
            return false;
        }
        pool.emplace_back(file, length);
    }
    std::string inputs = ShellQuote(pool[0].first.string());
    double total = pool[0].second;
    std::uniform_int_distribution<size_t> pick(1, pool.size() - 1);
    while (total < seconds) {
        const auto& [file, length] = pool[pick(order)];
        inputs += " " + ShellQuote(file.string());
        total += length;
    }
    const bool made =
        Sox(inputs, wav,
            "trim 0 " + std::to_string(seconds) + " fade t 0 " + std::to_string(seconds) + " 4");
    std::error_code ignored;
    fs::remove_all(segmentDir, ignored);
    return made;
}

// The same piece as a 128 kbit/s MP3 made by lame.
inline bool MakeMusicMp3(int index, int seconds, int segments, const fs::path& work,
                         const fs::path& mp3) {
    const fs::path wav = work / ("piece" + std::to_string(index) + ".wav");
    const bool made = MakeMusicWav(index, seconds, segments, work, wav) && Lame(wav, 128, mp3);
    std::error_code ignored;
    fs::remove(wav, ignored);
    return made;
}
} // namespace music_test_support

using music_test_support::MakeMusicMp3;
using music_test_support::MakeMusicWav;
