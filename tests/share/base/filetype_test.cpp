/*
 * Checks how file names are matched against the comma-separated extension lists, and how an
 * extension picks its media format record. A name is probed by its last extension only. The probe
 * is compared with whole list entries such as ".WAV,", ignoring the case of ASCII letters and any
 * trailing whitespace. An empty list accepts any name. The lists already hold their entries before
 * any test calls InitFileExtLists, and calling it again leaves them as they were. MediaFormatOf
 * gives one record per extension, and unknown or missing extensions get a record with an empty
 * name.
 */
#include "filetype_unit.h"
#include "mediaformat_unit.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {
// One table row. list points at one of the global lists rather than holding a copy, so each check
// reads that list as it stands when the loop runs.
struct TExtCase {
    std::string filename;
    const std::string* list;
    bool expected;
};
} // namespace

// Worked example: "song.MP" probes ".MP", which is only the start of the entry ".MP3,", so it
// fails. "song.mp3.txt" probes ".txt" alone. A lone dot, with or without trailing space, matches
// nothing. An entry such as ".MP3(D)" matches in any letter case.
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
    // The failure message names the list contents as well as the file, since several rows reuse
    // one file name against different lists.
    for (const TExtCase& c : cases)
        EXPECT_EQ(FileExtInList(c.filename, *c.list), c.expected)
            << "\"" << c.filename << "\" in " << *c.list;
}

// Even names with no extension, or with a dot only in a directory, pass when the list is empty.
TEST(FileExtInList, EmptyListAcceptsEveryName) {
    for (const std::string name : {"song.mp3", "readme", "", "song.", "/dir.x/file"})
        EXPECT_TRUE(FileExtInList(name, "")) << name;
}

// ExtListWAV already equals ".WAV," before InitFileExtLists runs here, so the lists are filled
// during static initialization. The copy of ExtListAudio taken first shows that a second call adds
// no duplicate entries.
TEST(FileExtLists, SetBeforeMainAndUnchangedByRepeatedInit) {
    const std::string audio = ExtListAudio;
    ASSERT_EQ(ExtListWAV, ".WAV,");
    EXPECT_EQ(audio.substr(0, 14), ".MP3,.MP3(D),.");
    InitFileExtLists();
    EXPECT_EQ(ExtListAudio, audio);
    EXPECT_EQ(ExtListMIDI, ".MID,.MIDI,.RMI,.KAR,.MIZ,");
}

// Each row fixes the tag codec, decode route and both tag flags for one extension. ".MP3(D)" maps
// to the same record as ".mp3", and ".txt" or no extension falls back to an empty name with no
// tags and the external route.
TEST(MediaFormatOf, OneRecordPerExtension) {
    struct TFormatCase {
        std::string filename;
        std::string_view name;
        RTagCodec tags;
        RDecodeRoute decode;
        bool id3v1;
        bool tagwrite;
    };
    const std::vector<TFormatCase> cases = {
        {"/m/a.mp3", "MP3", RTagCodec::id3v2, RDecodeRoute::mpeg, true, true},
        {"a.MP3(D)", "MP3", RTagCodec::id3v2, RDecodeRoute::mpeg, true, true},
        {"a.aac", "AAC", RTagCodec::id3v2, RDecodeRoute::external, true, true},
        // An .m4a is an MP4 file: neither an ID3v2 tag in front nor an ID3v1 tag behind it.
        {"a.m4a", "MP4", RTagCodec::mp4, RDecodeRoute::external, false, false},
        {"a.mp4", "MP4", RTagCodec::mp4, RDecodeRoute::external, false, false},
        {"a.opus", "Ogg", RTagCodec::vorbis_ogg, RDecodeRoute::external, false, false},
        {"a.flac", "FLAC", RTagCodec::vorbis_flac, RDecodeRoute::external, false, true},
        {"a.wav", "WAV", RTagCodec::riff_info, RDecodeRoute::wav, false, false},
        {"a.aiff", "AIFF", RTagCodec::none, RDecodeRoute::external, true, false},
        {"a.wma", "WMA", RTagCodec::asf, RDecodeRoute::external, false, true},
        {"a.mid", "MIDI", RTagCodec::midi, RDecodeRoute::never, false, false},
        {"a.kar", "KAR", RTagCodec::none, RDecodeRoute::never, false, false},
        {"a.jpg", "JPG", RTagCodec::none, RDecodeRoute::image, false, false},
        {"a.mod", "MOD", RTagCodec::none, RDecodeRoute::external, false, false},
        {"a.txt", "", RTagCodec::none, RDecodeRoute::external, false, false},
        {"noextension", "", RTagCodec::none, RDecodeRoute::external, false, false},
    };
    for (const TFormatCase& expected : cases) {
        SCOPED_TRACE(expected.filename);
        const RMediaFormat& format = MediaFormatOf(expected.filename);
        EXPECT_EQ(format.name, expected.name);
        EXPECT_EQ(format.tags, expected.tags);
        EXPECT_EQ(format.decode, expected.decode);
        EXPECT_EQ(format.id3v1, expected.id3v1);
        EXPECT_EQ(format.tagwrite, expected.tagwrite);
    }
    // ".mp4" sets both the audio and video flags, in line with its membership in both ExtListAudio
    // and ExtListVideo above.
    EXPECT_TRUE(MediaFormatOf("a.mp4").audio && MediaFormatOf("a.mp4").video);
    EXPECT_TRUE(MediaFormatOf("a.opus").audio);
    EXPECT_TRUE(MediaFormatOf("a.mid").midi);
}
