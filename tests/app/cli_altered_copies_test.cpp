// Identification of the copies users really have: music contributed once in its original form
// through the real service is found again in copies with noise, another tempo or speed, a low
// bit rate or another sample rate, with default settings; music that was never contributed is
// never taken for a piece that was.
#include "cli_test_support.h"
#include "music_test_support.h"
#include "service_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

// Four known pieces of 75 s are each turned into eight altered copies plus one Opus copy, so up to
// 36 copies must be identified. The twenty unknown pieces of 40 s must never appear in the output.
constexpr int kPieces = 4;
constexpr int kPieceSeconds = 75;
constexpr int kUnknownPieces = 20;
constexpr int kUnknownSeconds = 40;

// The name goes into the copy's file name and into the failure message of the assertion.
struct TAlteration {
    const char* name;
    // Makes the copy from the original WAV; empty when it succeeded.
    std::string (*make)(const fs::path& wav, const fs::path& work, const fs::path& copy);
};

// A failure returns "sox " followed by the effects, so the assertion names the failing effect.
// With empty effects sox only copies the audio.
std::string SoxEffect(const fs::path& wav, const fs::path& out, const std::string& effects) {
    return Sox(ShellQuote(wav.string()), out, effects) ? "" : "sox " + effects;
}

// White noise mixed in at about the given level below full scale.
std::string WithNoise(const fs::path& wav, const fs::path& work, const fs::path& mp3,
                      int decibels) {
    // The noise lasts kPieceSeconds, so it covers the whole piece, and it is made at 44100 Hz, two
    // channels and 16 bits.
    const fs::path noise = work / ("noise" + std::to_string(decibels) + ".wav");
    const fs::path mixed = work / ("mixed" + std::to_string(decibels) + ".wav");
    if (!Sox("-n -r 44100 -c 2 -b 16", noise,
             "synth " + std::to_string(kPieceSeconds) + " whitenoise gain -" +
                 std::to_string(decibels)))
        return "sox noise";
    // "-m" mixes both inputs, each at volume 1, so the music keeps its level and the noise stays
    // at "gain -decibels".
    if (!Sox("-m -v 1 " + ShellQuote(wav.string()) + " -v 1 " + ShellQuote(noise.string()), mixed,
             ""))
        return "sox mix";
    return Lame(mixed, 192, mp3) ? "" : "lame";
}

// Every call writes the same altered.wav, which works because each alteration overwrites it before
// Lame reads it. "64kbit" passes no effects, so only the bit rate differs from an original.
std::string Through(const fs::path& wav, const fs::path& work, const fs::path& mp3,
                    const std::string& effects, int kbps = 192) {
    const fs::path altered = work / "altered.wav";
    if (const std::string failed = SoxEffect(wav, altered, effects); !failed.empty())
        return failed;
    return Lame(altered, kbps, mp3) ? "" : "lame";
}

// tempo changes duration but not pitch, while speed changes both; "rate 44100" resamples the speed
// copy back to 44100 Hz.
const TAlteration kAlterations[] = {
    {"noise-34", [](const fs::path& w, const fs::path& d,
                    const fs::path& c) { return WithNoise(w, d, c, 34); }},
    {"noise-26", [](const fs::path& w, const fs::path& d,
                    const fs::path& c) { return WithNoise(w, d, c, 26); }},
    {"tempo+1", [](const fs::path& w, const fs::path& d,
                   const fs::path& c) { return Through(w, d, c, "tempo 1.01"); }},
    {"tempo-1", [](const fs::path& w, const fs::path& d,
                   const fs::path& c) { return Through(w, d, c, "tempo 0.99"); }},
    {"tempo+3", [](const fs::path& w, const fs::path& d,
                   const fs::path& c) { return Through(w, d, c, "tempo 1.03"); }},
    {"tempo-3", [](const fs::path& w, const fs::path& d,
                   const fs::path& c) { return Through(w, d, c, "tempo 0.97"); }},
    {"speed+2", [](const fs::path& w, const fs::path& d,
                   const fs::path& c) { return Through(w, d, c, "speed 1.02 rate 44100"); }},
    {"64kbit", [](const fs::path& w, const fs::path& d,
                  const fs::path& c) { return Through(w, d, c, "", 64); }},
};

class CliAlteredCopies : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(service.Start(dir / "service")) << service.Error(); }

    // verocantine-cli identify with a data directory of its own (a fresh installation).
    TCliRun Identify(const std::string& home, const fs::path& music) {
        // Each home name gets its own XDG_DATA_HOME under dir. The "user" run therefore shares no
        // local data with the "contributor" run and can only find the copies through the service.
        return RunCli("identify --json --service " + ShellQuote(service.BaseURL()) + " " +
                          ShellQuote(music.string()),
                      "XDG_DATA_HOME=" + ShellQuote((dir / home).string()));
    }

    TTempDir dir;
    TServiceProcess service;
};

TEST_F(CliAlteredCopies, EveryCopyIsFoundAndUnknownMusicIsNot) {
    for (const char* tool : {"sox", "lame", "ffmpeg"})
        if (RunCommand(std::string("command -v ") + tool + " >/dev/null") != 0)
            GTEST_SKIP() << tool << " is not installed";
    const fs::path work = dir / "work";
    const fs::path originals = dir / "originals";
    const fs::path copies = dir / "copies";
    for (const fs::path& folder : {work, originals, copies})
        fs::create_directories(folder);

    // The community knows the originals with their titles.
    std::map<std::string, std::string> titleOfCopy;
    bool haveOpus = true;
    for (int piece = 0; piece < kPieces; ++piece) {
        const std::string title = "Stück " + std::to_string(piece + 1);
        const fs::path wav = work / ("piece" + std::to_string(piece) + ".wav");
        ASSERT_TRUE(MakeMusicWav(piece, kPieceSeconds, 14, work, wav));
        const fs::path original = originals / ("piece" + std::to_string(piece) + ".mp3");
        ASSERT_TRUE(Lame(wav, 192, original));
        // Title and artist are written into the original, so the contributor's identify run gives
        // the service these tags.
        ASSERT_EQ(RunCli("tags " + ShellQuote(original.string()) +
                         " --set Title=" + ShellQuote(title) + " --set Artist=Quelle")
                      .status,
                  0);
        for (const TAlteration& alteration : kAlterations) {
            const fs::path copy =
                copies / ("piece" + std::to_string(piece) + "-" + alteration.name + ".mp3");
            ASSERT_EQ(alteration.make(wav, work, copy), "") << alteration.name;
            // Keys are the path strings, which must equal the "file" field the CLI prints.
            titleOfCopy[copy.string()] = title;
        }
        // Opus is always 48 kHz.
        const fs::path opus = copies / ("piece" + std::to_string(piece) + "-48k.opus");
        // The Opus copy is expected only when ffmpeg could make it; otherwise haveOpus records the
        // gap.
        if (RunCommand("ffmpeg -v quiet -i " + ShellQuote(wav.string()) +
                       " -c:a libopus -b:a 96k " + ShellQuote(opus.string()) + " 2>&1") == 0)
            titleOfCopy[opus.string()] = title;
        else
            haveOpus = false;
        fs::remove(wav);
    }
    // Music the community has never heard.
    for (int piece = 0; piece < kUnknownPieces; ++piece) {
        const fs::path mp3 = copies / ("unknown" + std::to_string(piece) + ".mp3");
        // Seeds from 100 upward keep the unknown pieces apart from the seeds 0 to 3 of the known
        // ones.
        ASSERT_TRUE(MakeMusicMp3(100 + piece, kUnknownSeconds, 8, work, mp3));
    }

    // This run over the originals is what makes the service know the four pieces before any copy
    // is identified.
    const TCliRun contributed = Identify("contributor", originals);
    ASSERT_EQ(contributed.status, 0) << contributed.err;

    const TCliRun identified = Identify("user", copies);
    ASSERT_EQ(identified.status, 0) << identified.err;
    std::set<std::string> found;
    for (const nlohmann::json& line : JsonLines(identified.out)) {
        const std::string file = line["file"];
        SCOPED_TRACE(file);
        // Only known copies may appear in the output, so any line for an unknown piece fails the
        // test.
        ASSERT_TRUE(titleOfCopy.contains(file))
            << "unknown music taken for a known piece: " << line.dump();
        EXPECT_EQ(line["remote"]["Title"], titleOfCopy[file]);
        EXPECT_NE(line["matched_by"], "");
        found.insert(file);
    }
    // Every recorded copy must also have been reported, so a missing copy fails as well.
    for (const auto& [file, title] : titleOfCopy)
        EXPECT_TRUE(found.contains(file)) << file << " was not identified";
    // The skip comes after all checks, so a missing Opus encoder marks the test skipped without
    // hiding failures.
    if (!haveOpus)
        GTEST_SKIP() << "ffmpeg has no Opus encoder: the 48 kHz copies were not tried";
}

} // namespace
