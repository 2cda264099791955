#pragma once

#include "music_test_support.h"

#include <filesystem>
#include <string>

// A library with copies of one recording, made by real encoders from music-like audio: the first
// piece (43 seconds with its silent start) as FLAC, MP3 320, MP3 128 and Ogg Vorbis, a second piece
// as two MP3s of one bit rate under other names, one tagged fully by lame (cover included), one
// with title and artist only, a third piece alone, and an edit of the first piece cut to 70 % of
// its length.
struct RDuplicateLibrary {
    std::filesystem::path flac, mp3High, mp3Low, ogg;
    std::filesystem::path tagged, sparse;
    std::filesystem::path single;
    std::filesystem::path edit;
};

// The encoders the library needs, or the first that is missing.
inline std::string MissingDuplicateLibraryTool() {
    for (const char* program : {"sox", "lame", "flac", "oggenc", "ffmpeg"})
        if (!HaveProgram(program))
            return program;
    return {};
}

// Makes the library in directory library (work holds intermediate files); false when an encoder
// failed.
inline bool MakeDuplicateLibrary(const std::filesystem::path& work,
                                 const std::filesystem::path& library, RDuplicateLibrary& files) {
    namespace fs = std::filesystem;
    constexpr int kSeconds = 40;
    // The first piece begins with three seconds of silence, as CD tracks do: its header's length
    // counts them, its fingerprint does not.
    constexpr int kSilence = 3;
    constexpr int kEditSeconds = (kSilence + kSeconds) * 7 / 10;
    fs::create_directories(library / "Album");
    fs::create_directories(library / "Downloads" / "alt");
    const fs::path music = work / "music.wav";
    const fs::path first = work / "first.wav";
    const fs::path second = work / "second.wav";
    const fs::path third = work / "third.wav";
    const fs::path cut = work / "cut.wav";
    if (!MakeMusicWav(11, kSeconds, 10, work, music) ||
        !Sox(ShellQuote(music.string()), first, "pad " + std::to_string(kSilence) + " 0") ||
        !MakeMusicWav(12, kSeconds, 10, work, second) ||
        !MakeMusicWav(13, kSeconds, 10, work, third) ||
        !Sox(ShellQuote(first.string()), cut,
             "trim 0 " + std::to_string(kEditSeconds) + " fade t 0 " +
                 std::to_string(kEditSeconds) + " 2"))
        return false;
    // A front cover as a picture program saves it, which lame embeds.
    const fs::path cover = work / "cover.jpg";
    if (RunCommand("ffmpeg -v quiet -f lavfi -i color=c=0x336699:s=96x96 -frames:v 1 " +
                   ShellQuote(cover.string()) + " 2>&1") != 0)
        return false;

    files.flac = library / "Album" / "01 Erstes Stück.flac";
    files.mp3High = library / "Album" / "01 Erstes Stück.mp3";
    files.mp3Low = library / "Downloads" / "erstes_stueck_128.mp3";
    files.ogg = library / "Downloads" / "alt" / "Erstes Stück.ogg";
    files.tagged = library / "Album" / "02 Zweites Stück.mp3";
    files.sparse = library / "Downloads" / "track02 (1).mp3";
    files.single = library / "Album" / "03 Drittes Stück.mp3";
    files.edit = library / "Downloads" / "Erstes Stück (Radio Edit).mp3";
    const auto run = [](const std::string& command) { return RunCommand(command + " 2>&1") == 0; };
    const auto q = [](const fs::path& path) { return ShellQuote(path.string()); };
    return run("flac --silent -o " + q(files.flac) + " " + q(first)) &&
           Lame(first, 320, files.mp3High) && Lame(first, 128, files.mp3Low) &&
           run("oggenc --quiet -b 192 -o " + q(files.ogg) + " " + q(first)) &&
           run("lame --quiet -b 192 --tt 'Zweites Stück' --ta 'Die Band' --tl 'Das Album' "
               "--tn 2 --ty 2019 --ti " +
               q(cover) + " " + q(second) + " " + q(files.tagged)) &&
           run("lame --quiet -b 192 --tt 'Zweites Stück' --ta 'Die Band' " + q(second) + " " +
               q(files.sparse)) &&
           Lame(third, 128, files.single) && Lame(cut, 128, files.edit);
}
