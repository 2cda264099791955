// The read-only formats: RIFF INFO lists of WAV files (hand-made, and as ffmpeg writes them) and
// the text meta events at the start of MIDI files.
#include "tag_advanced_midi_unit.h"
#include "tag_advanced_wav_unit.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Ascii(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// RIFF lengths are little-endian: 1000 gives E8 03 00 00.
Bytes LE32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// MIDI chunk lengths are big-endian: 6 gives 00 00 00 06.
Bytes BE32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// A RIFF chunk with its pad byte; the length may be given to forge one.
Bytes Chunk(const std::string& id, const Bytes& data, std::optional<std::uint32_t> length = {}) {
    // The length field counts the data alone, never the pad; a forged length replaces it while the
    // bytes written stay the same.
    Bytes chunk =
        Cat({Ascii(id), LE32(length.value_or(static_cast<std::uint32_t>(data.size()))), data});
    // An odd size gets one zero byte so the next chunk starts at an even offset: 5 data bytes make
    // a chunk of 8 + 5 + 1 = 14.
    if (data.size() % 2 == 1)
        chunk.push_back(0);
    return chunk;
}

// An INFO sub-chunk holding the text and its terminating zero.
Bytes Info(const std::string& id, const std::string& text) {
    // The text Song becomes 5 data bytes with its zero, so the sub-chunk is padded to 14 bytes.
    return Chunk(id, Cat({Ascii(text), {0}}));
}

Bytes InfoList(std::initializer_list<Bytes> subChunks) {
    return Chunk("LIST", Cat({Ascii("INFO"), Cat(subChunks)}));
}

// 16 bytes of format data, an even count, so this chunk is 24 bytes with no pad.
const Bytes kFormat = Chunk("fmt ", Cat({{1, 0, 2, 0}, LE32(44100), LE32(176400), {4, 0, 16, 0}}));
const Bytes kData = Chunk("data", Bytes(1000, 0x11));

Bytes Wave(std::initializer_list<Bytes> chunks) {
    const Bytes body = Cat({Ascii("WAVE"), Cat(chunks)});
    // The RIFF length covers WAVE and the chunks, but not the 8 bytes of RIFF and the length field
    // itself.
    return Cat({Ascii("RIFF"), LE32(static_cast<std::uint32_t>(body.size())), body});
}

struct TWavResult {
    bool result;
    bool present;
    RAdvancedTags tags;
};

// Writes the bytes to song.wav in a new temporary directory and loads it. Every case must end with
// no error text and the tag type set to tt_wav, whatever Load returns.
TWavResult LoadWav(const Bytes& bytes) {
    TTempDir dir;
    const std::string file = (dir / "song.wav").string();
    WriteFileBytes(file, bytes);
    TAdvancedDatahandler handler;
    TAdvancedWav wav(handler);
    const bool result = wav.Load(file, true);
    EXPECT_EQ(handler.fError, "");
    EXPECT_EQ(handler.ftagtyp, tt_wav);
    return {result, handler.ftagpresent, handler.fTags};
}

} // namespace

// Each case gives the bytes, the expected Load result, whether a tag is present, and the tags. The
// tags are compared whole, so any field a case does not name must stay empty.
TEST(WavRead, Cases) {
    struct Case {
        const char* what;
        Bytes bytes;
        bool result;
        bool present;
        RAdvancedTags tags;
    };
    // Both texts are 5 bytes with their zero, so each sub-chunk carries a pad byte.
    const Bytes songBand = InfoList({Info("INAM", "Song"), Info("IART", "Band")});
    // A LIST of type adtl with one label sub-chunk; on its own it yields no tag.
    const Bytes cueLabels =
        Chunk("LIST", Cat({Ascii("adtl"), Chunk("labl", Cat({LE32(1), Ascii("cue")}))}));
    // Worked sizes: the last case is 4 + 4 + 4 + 499 = 511 bytes, and the 3-byte junk chunk takes
    // 8 + 3 + 1 = 12 bytes with its pad. In the overrun case INAM claims 5000 bytes, but only Cut
    // and the LIST's pad byte follow, and Cut is still the expected title. In the 2 GiB case the
    // length field reads 0x80000008, and the INFO list sits 8 bytes into the data.
    const std::vector<Case> cases = {
        {"title and artist",
         Wave({kFormat, songBand, kData}),
         true,
         true,
         {.Title = "Song", .Artist = "Band"}},
        {"LIST behind the data chunk",
         Wave({kFormat, kData, songBand}),
         true,
         true,
         {.Title = "Song", .Artist = "Band"}},
        {"odd value length and its pad byte",
         Wave({kFormat, InfoList({Info("INAM", "Abcd"), Info("IART", "Band")}), kData}),
         true,
         true,
         {.Title = "Abcd", .Artist = "Band"}},
        {"odd chunk before the LIST",
         Wave({kFormat, Chunk("junk", Bytes(3, 0)), kData, songBand}),
         true,
         true,
         {.Title = "Song", .Artist = "Band"}},
        {"every field",
         Wave({kFormat,
               InfoList({Info("ITRK", "3/12"), Info("INAM", "T"), Info("IART", "A"),
                         Info("IALB", "Al"), Info("IYER", "1999"), Info("IGNR", "Rock"),
                         Info("ICMT", "C"), Info("ICOM", "Comp"), Info("IURL", "http://u"),
                         Info("BCPR", "(c)"), Info("ISFT", "Enc"), Info("IPBM", "120"),
                         Info("IKEY", "ignored")}),
               kData}),
         true,
         true,
         {.Track = "3/12",
          .Title = "T",
          .Artist = "A",
          .Album = "Al",
          .Year = "1999",
          .genre = "Rock",
          .comment = "C",
          .composer = "Comp",
          .url = "http://u",
          .copyright = "(c)",
          .encoder = "Enc",
          .bpm = "120"}},
        {"the usual ids where the table's own are absent",
         Wave({kFormat,
               InfoList({Info("IPRD", "Album"), Info("ICRD", "2001-05-03"), Info("ICOP", "(c)"),
                         Info("IPRT", "7"), Info("ITRK", "8")}),
               kData}),
         true,
         true,
         {.Track = "8", .Album = "Album", .Year = "2001-05-03", .copyright = "(c)"}},
        {"later sub-chunk of one id wins, UTF-8",
         Wave({kFormat, InfoList({Info("INAM", "first"), Info("INAM", "Grüße")}), kData}),
         true,
         true,
         {.Title = "Grüße"}},
        {"value without terminating zero keeps its last character",
         Wave({kFormat, InfoList({Chunk("INAM", Ascii("Song")), Info("IART", "Band")}), kData}),
         true,
         true,
         {.Title = "Song", .Artist = "Band"}},
        {"sub-chunk running past the LIST",
         Wave({kFormat, kData,
               Chunk("LIST", Cat({Ascii("INFO"), Info("IART", "Band"), Ascii("INAM"), LE32(5000),
                                  Ascii("Cut")}))}),
         true,
         true,
         {.Title = "Cut", .Artist = "Band"}},
        {"cue labels before the INFO list",
         Wave({kFormat, cueLabels, kData, songBand}),
         true,
         true,
         {.Title = "Song", .Artist = "Band"}},
        {"empty JUNK chunk before the LIST",
         Wave({kFormat, Chunk("JUNK", {}), kData, songBand}),
         false,
         false,
         {}},
        {"no LIST", Wave({kFormat, kData}), true, false, {}},
        {"only another LIST", Wave({kFormat, cueLabels, kData}), true, false, {}},
        {"not RIFF WAVE", Cat({Ascii("RIFX"), Bytes(1000, 0)}), true, false, {}},
        // A length with the top bit set is a length of 2 GiB and more, not a small one: the walk
        // must not land inside the audio and read what it finds there.
        {"data chunk of more than 2 GiB",
         Wave({kFormat,
               Chunk("data", Cat({Bytes(8, 0), songBand, Bytes(600, 0)}), 0x80000000u + 8)}),
         true,
         false,
         {}},
        {"shorter than 512 bytes",
         Cat({Ascii("RIFF"), LE32(503), Ascii("WAVE"), Bytes(499, 0)}),
         false,
         false,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TWavResult loaded = LoadWav(c.bytes);
        EXPECT_EQ(loaded.result, c.result);
        EXPECT_EQ(loaded.present, c.present);
        EXPECT_EQ(loaded.tags, c.tags);
    }
}

// Reads a WAV that ffmpeg has tagged; the test is skipped unless HaveProgram finds both ffmpeg and
// sox.
TEST(WavRead, WhatFfmpegWrites) {
    if (!HaveProgram("ffmpeg") || !HaveProgram("sox"))
        GTEST_SKIP() << "ffmpeg or sox is missing";
    TTempDir dir;
    const std::string source = (dir / "source.wav").string();
    const std::string file = (dir / "tagged.wav").string();
    // sox writes one second of a 440 Hz sine at 44100 Hz, with 2 channels and 16 bits; its stderr
    // is dropped.
    ASSERT_EQ(RunCommand("sox -n -r 44100 -c 2 -b 16 " + ShellQuote(source) +
                         " synth 1 sine 440 2>/dev/null"),
              0);
    // -c copy keeps the samples as they are, and the empty stdin keeps ffmpeg from waiting on
    // input. The expected tags hold no encoder and are compared whole, so any encoder text read
    // would fail the test.
    ASSERT_EQ(RunCommand("ffmpeg -loglevel error -y -i " + ShellQuote(source) +
                         " -metadata title='Grüße aus Köln' -metadata artist=Band"
                         " -metadata album=Album -metadata genre=Rock -metadata comment=Nice"
                         " -metadata track=7 -metadata date=2001 -metadata copyright=C"
                         " -fflags +bitexact -c copy " +
                         ShellQuote(file) + " </dev/null"),
              0);
    TAdvancedDatahandler handler;
    TAdvancedWav wav(handler);
    ASSERT_TRUE(wav.Load(file, true));
    EXPECT_TRUE(handler.ftagpresent);
    // date comes back as the year and track as the bare number; the UTF-8 title must come back
    // byte for byte.
    const RAdvancedTags expected = {.Track = "7",
                                    .Title = "Grüße aus Köln",
                                    .Artist = "Band",
                                    .Album = "Album",
                                    .Year = "2001",
                                    .genre = "Rock",
                                    .comment = "Nice",
                                    .copyright = "C"};
    EXPECT_EQ(handler.fTags, expected);
}

namespace {

// A meta event at delta time 0 (length below 128).
Bytes Meta(std::uint8_t type, const std::string& text) {
    return Cat({{0, 0xFF, type, static_cast<std::uint8_t>(text.size())}, Ascii(text)});
}

// A tempo meta event, type 0x51, at delta 0 with three data bytes.
const Bytes kTempo = {0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20};
const Bytes kNoteOn = {0, 0x90, 60, 100};
const Bytes kEndOfTrack = {0, 0xFF, 0x2F, 0};

Bytes Track(const Bytes& events) {
    return Cat({Ascii("MTrk"), BE32(static_cast<std::uint32_t>(events.size())), events});
}

// Header, tracks, and a filler chunk so that the file passes the size minimum.
Bytes Midi(std::initializer_list<Bytes> tracks) {
    // The header chunk of length 6 holds format 1, the track count in its low byte, and a division
    // of 96. With one track of Meta(3, Song), the file is 14 + 16 + 608 = 638 bytes, past the
    // 512-byte minimum.
    return Cat({Ascii("MThd"),
                BE32(6),
                {0, 1, 0, static_cast<std::uint8_t>(tracks.size()), 0, 96},
                Cat(tracks),
                Ascii("XFIL"),
                BE32(600),
                Bytes(600, 0)});
}

} // namespace

TEST(MidiRead, Cases) {
    struct Case {
        const char* what;
        Bytes bytes;
        bool present;
        RAdvancedTags tags;
    };
    // A length of 200 needs the two-byte variable length 0x81 0x48: (0x81 & 0x7F) * 128 + 0x48 =
    // 128 + 72 = 200.
    const std::string longName(200, 'n');
    // In the delta-time case {5, 0xFF, 3, 4} has delta 5, so Song and Band are never read and only
    // the comment c counts. The lone byte 0xE4 is expected back as ä, one Latin-1 character per
    // byte, with the trailing space dropped. A header claiming length 0 means no tag is found.
    const std::vector<Case> cases = {
        {"track name and copyright",
         Midi({Track(Cat({Meta(3, "Song"), Meta(2, "(c) us"), kNoteOn, kEndOfTrack}))}),
         true,
         {.Title = "Song", .copyright = "(c) us"}},
        {"track name behind a tempo event",
         Midi({Track(Cat({kTempo, Meta(3, "Song"), kNoteOn, kEndOfTrack}))}),
         true,
         {.Title = "Song"}},
        {"track name behind the first note",
         Midi({Track(Cat({kNoteOn, Meta(3, "Song"), kEndOfTrack}))}),
         false,
         {}},
        {"text event at a delta time above 0 ends the reading",
         Midi({Track(Cat({Meta(1, "c"), {5, 0xFF, 3, 4}, Ascii("Song"), Meta(9, "Band")}))}),
         true,
         {.comment = "c"}},
        {"200-character name with a two-byte length, and the event behind it",
         Midi({Track(Cat({{0, 0xFF, 3, 0x81, 0x48}, Ascii(longName), Meta(9, "Band")}))}),
         true,
         {.Title = longName, .Artist = "Band"}},
        {"every text type; a later one of a field wins",
         Midi({Track(
             Cat({Meta(1, "comment"), Meta(2, "first"), Meta(10, "copyright"), Meta(3, "name"),
                  Meta(8, "program"), Meta(9, "device"), Meta(4, "instrument"), Meta(5, "lyric"),
                  Meta(6, "marker"), Meta(7, "cue")}))}),
         true,
         {.Title = "program", .Artist = "device", .comment = "comment", .copyright = "copyright"}},
        {"only a sequence number (type 0) still marks the tag",
         Midi({Track(Cat({{0, 0xFF, 0, 2, 0, 1}, kNoteOn}))}),
         true,
         {}},
        {"texts are one character per byte",
         Midi({Track(Cat({{0, 0xFF, 3, 5, 'K', 0xE4, 's', 'e', ' '}, kNoteOn}))}),
         true,
         {.Title = "Käse"}},
        {"second track's name is not the song's",
         Midi({Track(Cat({Meta(3, "Song"), kTempo, kEndOfTrack})),
               Track(Cat({Meta(3, "Piano"), kNoteOn, kEndOfTrack}))}),
         true,
         {.Title = "Song"}},
        {"text running past the track is cut there",
         Midi({Track(Cat({{0, 0xFF, 3, 100}, Ascii("Song")}))}),
         true,
         {.Title = "Song"}},
        {"unknown chunk before the track",
         Cat({Ascii("MThd"),
              BE32(6),
              {0, 0, 0, 1, 0, 96},
              Ascii("XUNK"),
              BE32(3),
              {1, 2, 3},
              Track(Meta(3, "Song")),
              Bytes(600, 0)}),
         true,
         {.Title = "Song"}},
        {"chunk of length 0 ends the walk",
         Cat({Ascii("MThd"), BE32(0), Track(Meta(3, "Song")), Bytes(600, 0)}),
         false,
         {}},
        {"no MIDI file", Bytes(800, 0x42), false, {}},
    };
    // Each case writes song.mid into its own temporary directory and loads it with a new handler.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TTempDir dir;
        const std::string file = (dir / "song.mid").string();
        WriteFileBytes(file, c.bytes);
        TAdvancedDatahandler handler;
        TAdvancedMIDI midi(handler);
        // Load returns true for every case, even the one that is not MIDI; only present and the
        // tags tell them apart.
        EXPECT_TRUE(midi.Load(file, true));
        EXPECT_EQ(handler.fError, "");
        EXPECT_EQ(handler.ftagtyp, tt_midi);
        EXPECT_EQ(handler.ftagpresent, c.present);
        EXPECT_EQ(handler.fTags, c.tags);
    }
}

TEST(MidiRead, FilesOf512BytesOrLessAndWhatLiesBeyondTheReadBytes) {
    TTempDir dir;
    const std::string small = (dir / "small.mid").string();
    Bytes bytes = Midi({Track(Meta(3, "Song"))});
    // The 638-byte file is cut to 512, keeping the header and the track but not all the filler; a
    // size of exactly 512 is refused.
    bytes.resize(512);
    WriteFileBytes(small, bytes);
    TAdvancedDatahandler handler;
    TAdvancedMIDI midi(handler);
    EXPECT_FALSE(midi.Load(small, true));
    EXPECT_EQ(handler.fError, small + " < 512 (loadfromfile_midi)");

    // A track behind a chunk that fills the first 10,240 bytes is not read.
    const std::string far = (dir / "far.mid").string();
    // 14 bytes of header, plus the 8-byte filler header and 10,240 zeros, put the track at offset
    // 10,262, wholly past the first 10,240 bytes.
    WriteFileBytes(far, Cat({Ascii("MThd"),
                             BE32(6),
                             {0, 0, 0, 1, 0, 96},
                             Ascii("XFIL"),
                             BE32(10'240),
                             Bytes(10'240, 0),
                             Track(Meta(3, "Song"))}));
    // The same handler is used again; Load succeeds, yet no tag is found and the title is empty.
    EXPECT_TRUE(midi.Load(far, true));
    EXPECT_FALSE(handler.ftagpresent);
    EXPECT_EQ(handler.fTags.Title, "");
}
