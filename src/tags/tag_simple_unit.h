#pragma once

#include "tag_advanced_datahandler_unit.h"
#include "tag_simple_base_unit.h"
#include "unicode_def_unit.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The ID3v1.1 tag: the last 128 bytes of MPEG audio, AAC/M4A and AIFF files.
//
//   0 "TAG" | 3 title 30 | 33 artist 30 | 63 album 30 | 93 year 4 | 97 comment 28 | 125 zero |
//   126 track (0-255) | 127 genre index (0-147, 255 none)
//
// Texts are Windows-1252 (a field starting with a byte-order mark is read in that encoding),
// padded with zero bytes, without terminator when full.

// The genre table; the index order is part of the file format (ID3v2 genre references "(17)"
// use it too).
inline constexpr std::size_t kID3v1GenreCount = 148;
inline constexpr std::uint8_t kID3v1GenreNone = 255;
extern const std::array<const char*, kID3v1GenreCount> ID3v1Genres;

// The name of a genre index, empty outside 0 to 147.
std::string ID3v1GenreName(int index);
// The index of a genre name (trimmed, compared in German-aware upper case), 255 when the name is
// empty or not in the table.
std::uint8_t ID3v1GenreIndex(std::string_view name);

inline constexpr std::size_t kID3v1TagSize = 128;
using TID3v1Block = std::array<std::uint8_t, kID3v1TagSize>;

// The fields of a tag block; nothing when it does not begin with "TAG". Texts are cut at their
// first zero character and trimmed; Track is the decimal text of byte 126 (also "0"); genre the
// table name of byte 127, empty above 147.
std::optional<RSimpleTags> DecodeID3v1Block(std::span<const std::uint8_t, kID3v1TagSize> block);
// The tag block of the fields: texts cut to their field, track byte from the leading number of
// Track (0 when empty, not a number, negative or above 255), genre byte by ID3v1GenreIndex.
TID3v1Block EncodeID3v1Block(const RSimpleTags& tags);
// The leading integer of a track text ("3/12" gives 3), 0 when there is none or it is outside
// 0 to 255.
std::uint8_t ID3v1TrackByte(std::string_view track);

class TSimpleTag : public TSimpleBaseTag {
public:
    TSimpleTag();
    ~TSimpleTag() override;

    // Read and write both true for the MP3, MP2, AIFF and AAC extension lists.
    static void tagsupport(const std::string& filename, bool& supportread, bool& supportwrite);
    static bool tagsupport(const std::string& filename);

    // Reads the tag. True without reading for an unsupported extension; true with tagPresent
    // false when the file has no tag. A missing file: false, error = filename +
    // " Datei nicht gefunden"; files of 200 bytes or less are refused.
    bool loadfromfile(const std::string& filename);
    // Writes the tag over an existing one (or over 128 zero bytes at the end), else appends it;
    // a tag without any value is not appended to a file that has none. The file is replaced through
    // a temporary file, so a failure leaves it as it was; when the bytes would not change, nothing
    // is written. False for an unsupported extension. Refused (FIO_busytext) when the file changed
    // since loadfromfile read it, other than by this process's saves of the extended tag.
    bool savetofile(const std::string& filename);
    // Empties the tag: the file keeps a tag whose texts are empty, track 0 and genre none. A file
    // without a tag stays as it is.
    bool kill(const std::string& filename);
    // Removes the tag: the file loses its last 128 bytes when they are a tag, and stays as it is
    // when they are not. Checks and errors as savetofile.
    bool remove(const std::string& filename);
    void cleanup();
    // The identity filename had when this object loaded it, or after this object's last save of
    // it the identity of the file that save wrote; nothing for another file or when unknown.
    std::optional<RFileIdentity> FileIdentity(const std::string& filename) const {
        return filename == fLoadedFile ? fLoadedIdentity : std::nullopt;
    }

    const std::string& Track() const { return fTags.Track; }
    void setTrack(const std::string& value) { fTags.Track = value; }
    const std::string& Title() const { return fTags.Title; }
    void setTitle(const std::string& value) { fTags.Title = value; }
    const std::string& Artist() const { return fTags.Artist; }
    void setArtist(const std::string& value) { fTags.Artist = value; }
    const std::string& Album() const { return fTags.Album; }
    void setAlbum(const std::string& value) { fTags.Album = value; }
    const std::string& Year() const { return fTags.Year; }
    void setYear(const std::string& value) { fTags.Year = value; }
    const std::string& genre() const { return fTags.genre; }
    void setgenre(const std::string& value) { fTags.genre = value; }
    const std::string& comment() const { return fTags.comment; }
    void setcomment(const std::string& value) { fTags.comment = value; }
    RSimpleTags supportedtags() const { return fTags; }
    void setsupportedtags(const RSimpleTags& tags) { fTags = tags; }

private:
    // savetofile, or with removeTag the file without its tag.
    bool Rewrite(const std::string& filename, bool removeTag);
    // Whether filename exists and can have the tag (fError says why not); the values are
    // emptied then.
    bool ClearedFor(const std::string& filename);

    RSimpleTags fTags;
    std::vector<std::uint8_t> fCopyBuffer; // allocated on the first save, then reused
    // The file the fields were loaded from and its identity before it was read.
    std::string fLoadedFile;
    std::optional<RFileIdentity> fLoadedIdentity;
};
