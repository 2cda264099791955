#pragma once

#include <cstdint>
#include <string_view>

// The one table of media formats: what a file is, which header reader, decoder route and tag
// codec serve it, and what its tag can hold. A layer asks MediaFormatOf once per file and keeps
// the record instead of asking the extension lists again. The format follows from the extension
// alone (the extension lists of filetype_unit.h feed the table); a codec may still look inside
// the file to tell the kinds of one container apart (Vorbis and Opus in Ogg).

// Where the extended tag of a format is read and written.
enum class RTagCodec : std::uint8_t {
    none,        // no tag this system reads
    id3v2,       // ID3v2 at the start: MPEG audio, AAC in ADTS
    vorbis_flac, // Vorbis comment in FLAC metadata blocks
    vorbis_ogg,  // Vorbis comment of an Ogg Vorbis or Opus stream
    mp4,         // iTunes items below moov/udta/meta/ilst
    asf,         // WMA and WMV attributes
    riff_info,   // the INFO list of a WAV
    midi,        // MIDI meta events
};

// How the built-in decoder gets a format's audio; every format can also go to the external
// decoder when one is configured.
enum class RDecodeRoute : std::uint8_t {
    external, // only the external decoder
    mpeg,     // libmpg123
    wav,      // plain PCM read directly, MPEG audio in WAV by libmpg123, the other codecs by
              // libsndfile
    sndfile,  // libsndfile from the file's contents
    never,    // MIDI: nothing to fingerprint
    image,    // the picture decoder
};

// Which reader fills the header record (length, bit rate, sample rate).
enum class RHeaderReader : std::uint8_t { none, mpeg, wav, flac };

struct RMediaFormat {
    std::string_view name; // "MP3", "FLAC", "Ogg", "MP4", ...; empty for an unknown extension
    RTagCodec tags = RTagCodec::none;
    RDecodeRoute decode = RDecodeRoute::external;
    RHeaderReader header = RHeaderReader::none;
    bool id3v1 = false;     // an ID3v1 tag at the end is read and written
    bool tagwrite = false;  // the extended tag can be written
    bool tagcover = false;  // ... and hold covers
    bool tagrating = false; // ... and a rating
    // Membership of the scanner's lists: audio, video or picture files, and MIDI files, which
    // are never decoded.
    bool audio = false;
    bool video = false;
    bool image = false;
    bool midi = false;

    bool TagRead() const { return tags != RTagCodec::none; }
};

// The format of Filename (a bare name or a full path, UTF-8) by its extension, compared as
// FileExtInList compares it. An unknown extension gives a record with an empty name and nothing
// supported. Safe from any thread; the records live as long as the program.
const RMediaFormat& MediaFormatOf(std::string_view Filename);
