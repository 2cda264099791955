#include "filetype_unit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
struct TExtCase {
    std::string filename;
    const std::string* list;
    bool expected;
};
} // namespace

TEST(FileExtInList, MatchesByLastExtension) {
    const std::vector<TExtCase> cases = {
        {"song.mp3", &ExtListMP3, true},
        {"song.MP3(D)", &ExtListMP3, true},
        {"song.mp3(d)", &ExtListMP3, true},
        {"/music/Artist/song.Mp3 ", &ExtListMP3, true},
        {"song.wav\t", &ExtListWAV, true},
        {"song.MP", &ExtListMP3, false}, // a probe must be a whole entry,
        {"song.P3", &ExtListMP3, false}, // not a piece of one
        {"song.mp3.txt", &ExtListMP3, false},
        {"clip.m4v", &ExtListVideo, true},
        {"clip.m4v", &ExtListAudio, false},
        {"scan.tif", &ExtListImage, true},
        {"scan.tiff", &ExtListImage, true},
        {"movie.mp4", &ExtListAudio, true},
        {"movie.mp4", &ExtListVideo, true},
        {"movie.mp4", &ExtListImage, false},
        {"tune.mid", &ExtListMID, true},
        {"tune.mid", &ExtListMIDI, true},
        {"tune.mid", &ExtListAudio, true},
        {"tune.kar", &ExtListMID, false},
        {"tune.kar", &ExtListMIDI, true},
        {"tune.kar", &ExtListAudio, true},
        {"track.m4a", &ExtListAAC, true},
        {"track.flac", &ExtListFLAC, true},
        {"notes.txt", &ExtListAudio, false},
        {"notes.txt", &ExtListVideo, false},
        {"notes.txt", &ExtListImage, false},
        {"readme", &ExtListAudio, false},
        {"song.", &ExtListMP3, false},
        {"song. ", &ExtListMP3, false},
        {"", &ExtListMP3, false},
        // The only dot is in a directory name: the probe holds the separator and matches nothing.
        {"c:\\music.wav\\readme", &ExtListWAV, false},
        {"/music.wav/readme", &ExtListWAV, false},
        // Only ASCII letters change case; "\xC5\xBF" (long s) would upper-case to "S" elsewhere.
        {"song.\xC5\xBFnd", &ExtListAudio, false},
        {"song.w\xC3\xA4v", &ExtListWAV, false},
    };
    for (const TExtCase& c : cases)
        EXPECT_EQ(FileExtInList(c.filename, *c.list), c.expected)
            << "\"" << c.filename << "\" in " << *c.list;
}

TEST(FileExtInList, EmptyListAcceptsEveryName) {
    for (const std::string name : {"song.mp3", "readme", "", "song.", "/dir.x/file"})
        EXPECT_TRUE(FileExtInList(name, "")) << name;
}

TEST(FileExtLists, SetBeforeMainAndUnchangedByRepeatedInit) {
    const std::string audio = ExtListAudio;
    ASSERT_EQ(ExtListWAV, ".WAV,");
    EXPECT_EQ(audio.substr(0, 14), ".MP3,.MP3(D),.");
    InitFileExtLists();
    EXPECT_EQ(ExtListAudio, audio);
    EXPECT_EQ(ExtListMIDI, ".MID,.MIDI,.RMI,.KAR,.MIZ,");
}
