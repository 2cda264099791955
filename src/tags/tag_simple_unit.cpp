/*
 * Reads and writes the ID3v1 tag, the fixed 128-byte block at the end of a file that starts with
 * "TAG". DecodeID3v1Block and EncodeID3v1Block convert between that block and RSimpleTags using
 * fixed field offsets, the genre table and the track byte, and TSimpleTag wraps them with file
 * handling. loadfromfile resets the state, reads the last 128 bytes and remembers the file's
 * identity, which Rewrite hands to the save helper when the same name is written again.
 * savetofile, kill and remove all go through Rewrite, which copies the file, with or without its
 * last 128 bytes, into a temporary that then replaces the original.
 */
#include "tag_simple_unit.h"

#include "mediaformat_unit.h"
#include "tag_advanced_datahandler_unit.h"
#include "unicode_decode_unit.h"
#include "unicode_encode_unit.h"
#include "unicode_util_unit.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

// Indexed by the block's genre byte; an index at or above kID3v1GenreCount has no entry here.
const std::array<const char*, kID3v1GenreCount> ID3v1Genres = {
    "Blues",
    "Classic Rock",
    "Country",
    "Dance",
    "Disco",
    "Funk",
    "Grunge",
    "Hip-Hop",
    "Jazz",
    "Metal",
    "New Age",
    "Oldies",
    "Other",
    "Pop",
    "R&B",
    "Rap",
    "Reggae",
    "Rock",
    "Techno",
    "Industrial",
    "Alternative",
    "Ska",
    "Death Metal",
    "Pranks",
    "Soundtrack",
    "Euro-Techno",
    "Ambient",
    "Trip-Hop",
    "Vocal",
    "Jazz+Funk",
    "Fusion",
    "Trance",
    "Classical",
    "Instrumental",
    "Acid",
    "House",
    "Game",
    "Sound Clip",
    "Gospel",
    "Noise",
    "AlternRock",
    "Bass",
    "Soul",
    "Punk",
    "Space",
    "Meditative",
    "Instrumental Pop",
    "Instrumental Rock",
    "Ethnic",
    "Gothic",
    "Darkwave",
    "Techno-Industrial",
    "Electronic",
    "Pop-Folk",
    "Eurodance",
    "Dream",
    "Southern Rock",
    "Comedy",
    "Cult",
    "Gangsta",
    "Top 40",
    "Christian Rap",
    "Pop/Funk",
    "Jungle",
    "Native American",
    "Cabaret",
    "New Wave",
    "Psychadelic",
    "Rave",
    "Showtunes",
    "Trailer",
    "Lo-Fi",
    "Tribal",
    "Acid Punk",
    "Acid Jazz",
    "Polka",
    "Retro",
    "Musical",
    "Rock & Roll",
    "Hard Rock",
    "Folk",
    "Folk-Rock",
    "National Folk",
    "Swing",
    "Fast Fusion",
    "Bebob",
    "Latin",
    "Revival",
    "Celtic",
    "Bluegrass",
    "Avantgarde",
    "Gothic Rock",
    "Progressive Rock",
    "Psychedelic Rock",
    "Symphonic Rock",
    "Slow Rock",
    "Big Band",
    "Chorus",
    "Easy Listening",
    "Acoustic",
    "Humour",
    "Speech",
    "Chanson",
    "Opera",
    "Chamber Music",
    "Sonata",
    "Symphony",
    "Booty Brass",
    "Primus",
    "Porn Groove",
    "Satire",
    "Slow Jam",
    "Club",
    "Tango",
    "Samba",
    "Folklore",
    "Ballad",
    "Power Ballad",
    "Rhytmic Soul",
    "Freestyle",
    "Duet",
    "Punk Rock",
    "Drum Solo",
    "A capella",
    "Euro-House",
    "Dance Hall",
    "Goa",
    "Drum & Bass",
    "Club-House",
    "Hardcore",
    "Terror",
    "Indie",
    "BritPop",
    "Negerpunk",
    "Polsk Punk",
    "Beat",
    "Christian Gangsta Rap",
    "Heavy Metal",
    "Black Metal",
    "Crossover",
    "Contemporary Christian",
    "Christian Rock",
    "Merengue",
    "Salsa",
    "Thrash Metal",
    "Anime",
    "Jpop",
    "Synthpop",
};

// Any index outside 0 to kID3v1GenreCount - 1, negative ones included, gives "", so a genre byte
// without a table entry decodes to an empty genre.
std::string ID3v1GenreName(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= kID3v1GenreCount)
        return "";
    return ID3v1Genres[static_cast<std::size_t>(index)];
}

// Compares trimmed forms upper-cased by UpperCaseDE, so " rock " finds "Rock" at index 17. The
// scan starts at index 0 and the first match wins; an empty name or one not in the table gives
// kID3v1GenreNone.
std::uint8_t ID3v1GenreIndex(std::string_view name) {
    const std::string wanted = UpperCaseDE(TrimTagText(name));
    if (wanted.empty())
        return kID3v1GenreNone;
    for (std::size_t index = 0; index < kID3v1GenreCount; ++index) {
        if (UpperCaseDE(TrimTagText(ID3v1Genres[index])) == wanted)
            return static_cast<std::uint8_t>(index);
    }
    return kID3v1GenreNone;
}

namespace {
// Field layout of the tag block.
constexpr std::ptrdiff_t kTitleOffset = 3;
constexpr std::ptrdiff_t kArtistOffset = 33;
constexpr std::ptrdiff_t kAlbumOffset = 63;
constexpr std::ptrdiff_t kYearOffset = 93;
constexpr std::ptrdiff_t kCommentOffset = 97;
constexpr std::ptrdiff_t kTextFieldLength = 30;
constexpr std::ptrdiff_t kYearLength = 4;
// The comment's 28 bytes end at 97 + 28 = 125, which leaves byte 125 for the zero and byte 126 for
// the track.
constexpr std::ptrdiff_t kCommentLength = 28;
constexpr std::size_t kTrackOffset = 126;
constexpr std::size_t kGenreOffset = 127;
// Files this small are never read or written: they cannot hold audio and a tag.
constexpr std::int64_t kMinimumFileSize = 201;

// Looks only at the first three bytes; the size test makes a span shorter than three bytes answer
// false instead of being read past its end.
bool HasTagMarker(std::span<const std::uint8_t> block) {
    return block.size() >= 3 && block[0] == 'T' && block[1] == 'A' && block[2] == 'G';
}

// A fixed text field: the text ends at its first zero character (taggers that shorten a field
// without clearing it leave old bytes behind the terminator), then is trimmed.
std::string DecodeField(std::span<const std::uint8_t> block, std::ptrdiff_t offset,
                        std::ptrdiff_t length) {
    std::string text = BytesToTextCP(block, offset, length, kCodePageAnsi);
    // Example: the bytes "Abc", zero, "xyz" yield "Abc" before trimming.
    const std::size_t terminator = text.find('\0');
    if (terminator != std::string::npos)
        text.resize(terminator);
    return TrimTagText(text);
}

// Writes the text at its absolute offset, so that an empty field (which writes nothing) never
// shifts the fields behind it.
void EncodeField(const std::string& text, TID3v1Block& block, std::ptrdiff_t offset,
                 std::ptrdiff_t length) {
    std::ptrdiff_t position = offset;
    // Cannot fail: the field always lies within the block.
    PutAnsiText(text, block, position, length, 0);
}

std::string NotFoundText(const std::string& filename) {
    return filename + " Datei nicht gefunden";
}

// With the error_code overload, a failure to check the path gives false instead of throwing.
bool FileExists(const std::string& filename) {
    std::error_code error;
    return std::filesystem::exists(filename, error);
}
} // namespace

// The fixed extent makes the caller hand over exactly one 128-byte block. Without the marker there
// is no tag and the result is nullopt. Otherwise the five text fields are cut and trimmed, the
// track byte becomes its decimal text ("0" when unset) and the genre byte becomes its name (""
// beyond the table).
std::optional<RSimpleTags> DecodeID3v1Block(std::span<const std::uint8_t, kID3v1TagSize> block) {
    if (!HasTagMarker(block))
        return std::nullopt;
    RSimpleTags tags;
    tags.Title = DecodeField(block, kTitleOffset, kTextFieldLength);
    tags.Artist = DecodeField(block, kArtistOffset, kTextFieldLength);
    tags.Album = DecodeField(block, kAlbumOffset, kTextFieldLength);
    tags.Year = DecodeField(block, kYearOffset, kYearLength);
    tags.comment = DecodeField(block, kCommentOffset, kCommentLength);
    tags.Track = std::to_string(block[kTrackOffset]);
    tags.genre = ID3v1GenreName(block[kGenreOffset]);
    return tags;
}

// Worked cases: " 7 " gives 7, "3/12" stops at '/' and gives 3, "256" passes 255 and gives 0, "-0"
// gives 0 and "-5" gives 0. "", "+" or "abc" also give 0, because no digit was read.
std::uint8_t ID3v1TrackByte(std::string_view track) {
    const std::string text = TrimTagText(track);
    std::size_t position = 0;
    bool negative = false;
    if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
        negative = text[position] == '-';
        ++position;
    }
    const std::size_t digitsStart = position;
    int value = 0;
    while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
        value = value * 10 + (text[position] - '0');
        if (value > 255)
            return 0; // out of range, however many digits follow
        ++position;
    }
    if (position == digitsStart || (negative && value != 0))
        return 0;
    return static_cast<std::uint8_t>(value);
}

TID3v1Block EncodeID3v1Block(const RSimpleTags& tags) {
    // The block starts zero-filled, so a text shorter than its slot is followed by zeros and no
    // old bytes remain anywhere in it.
    TID3v1Block block{};
    block[0] = 'T';
    block[1] = 'A';
    block[2] = 'G';
    EncodeField(tags.Title, block, kTitleOffset, kTextFieldLength);
    EncodeField(tags.Artist, block, kArtistOffset, kTextFieldLength);
    EncodeField(tags.Album, block, kAlbumOffset, kTextFieldLength);
    EncodeField(tags.Year, block, kYearOffset, kYearLength);
    EncodeField(tags.comment, block, kCommentOffset, kCommentLength);
    // Keeping byte 125 at zero makes byte 126 read as a track number in the ID3v1.1 layout; a
    // track that does not parse writes 0 there.
    block[125] = 0;
    block[kTrackOffset] = ID3v1TrackByte(tags.Track);
    block[kGenreOffset] = ID3v1GenreIndex(tags.genre);
    return block;
}

// --- TSimpleTag ---

TSimpleTag::TSimpleTag() {
    // Starts from the same reset state that every load and clear uses.
    cleanup();
}

TSimpleTag::~TSimpleTag() {
    cleanup();
}

// Read and write support are the same here: both follow whether the media format looked up for the
// name allows ID3v1.
void TSimpleTag::tagsupport(const std::string& filename, bool& supportread, bool& supportwrite) {
    const bool supported = MediaFormatOf(filename).id3v1;
    supportread = supported;
    supportwrite = supported;
}

bool TSimpleTag::tagsupport(const std::string& filename) {
    bool supportread = false;
    bool supportwrite = false;
    tagsupport(filename, supportread, supportwrite);
    return supportread;
}

// Also drops the loaded file's name and identity, so a later Rewrite of that name passes no
// identity to the save helper.
void TSimpleTag::cleanup() {
    fError.clear();
    ftagtyp = tt_unsupported;
    ftagvers = 0;
    ftagsize = 0;
    ftagpresent = false;
    fTags = RSimpleTags{};
    fLoadedFile.clear();
    fLoadedIdentity.reset();
}

// A file of a format without ID3v1 is a successful load that leaves tt_unsupported. For a
// supported format the type, version and size are set before reading, so they hold even when no
// "TAG" is found, and tagPresent then stays false. A failure goes into fError with the method's
// name appended and returns false.
bool TSimpleTag::loadfromfile(const std::string& filename) {
    cleanup();
    if (!FileExists(filename)) {
        fError = NotFoundText(filename);
        return false;
    }
    if (!tagsupport(filename))
        return true;
    ftagtyp = tt_id3v1;
    ftagvers = 1;
    ftagsize = static_cast<std::int32_t>(kID3v1TagSize);
    ftagpresent = false;
    try {
        TFileStream file = TFileStream::OpenRead(filename);
        fLoadedFile = filename;
        // Stored as soon as the file opens, before the size check, so a later save of this name
        // passes the identity on.
        fLoadedIdentity = file.Identity();
        const std::int64_t size = file.Size();
        // A file under 201 bytes counts as an error here, not as a file without a tag, so the load
        // returns false.
        if (size < kMinimumFileSize)
            throw ETagFileError(filename + " <= 200 Bytes!");
        TID3v1Block block{};
        // After the size check the seek target size - 128 is at least 73, and the tag can only be
        // the last 128 bytes.
        file.Seek(size - static_cast<std::int64_t>(kID3v1TagSize));
        file.ReadBuffer(block);
        const std::optional<RSimpleTags> tags = DecodeID3v1Block(block);
        if (!tags)
            return true;
        ftagpresent = true;
        fTags = *tags;
        return true;
    } catch (const std::exception& failure) {
        fError = std::string(failure.what()) + " (loadfromfileid3v1)";
        return false;
    }
}

bool TSimpleTag::savetofile(const std::string& filename) {
    return Rewrite(filename, false);
}

// Worked cases: a file ending in a "TAG" block is cut before those 128 bytes and, unless removeTag
// is set, gets the new block. A file whose last 128 bytes are all zero has them overwritten as
// though they were a tag. Any other file is copied whole and the block is appended.
bool TSimpleTag::Rewrite(const std::string& filename, bool removeTag) {
    fError.clear();
    if (!FileExists(filename)) {
        fError = NotFoundText(filename);
        return false;
    }
    // The read-only attribute is not cleared: the file is replaced through the directory, and
    // the replacement keeps the original's permission bits.
    if (!tagsupport(filename))
        return false;
    try {
        TTagFileSave save(filename, filename == fLoadedFile ? fLoadedIdentity : std::nullopt,
                          TTagWriter::Simple);
        TFileStream& original = save.Original();
        const std::int64_t size = original.Size();
        if (size < kMinimumFileSize)
            throw ETagFileError(filename + " <= 200 Bytes!");
        TID3v1Block lastBytes{};
        const std::int64_t lastBlockOffset = size - static_cast<std::int64_t>(kID3v1TagSize);
        original.Seek(lastBlockOffset);
        original.ReadBuffer(lastBytes);
        const bool present = HasTagMarker(lastBytes);
        // All-zero trailing bytes count as an empty slot to reuse, so such a file does not grow by
        // another 128 bytes.
        const bool overwrite = present || std::all_of(lastBytes.begin(), lastBytes.end(),
                                                      [](std::uint8_t b) { return b == 0; });
        // The block is encoded before the decisions below because emptiness is judged on what
        // would be written: fields trimmed, and an unparsable track turned into byte 0, which
        // decodes as "0".
        const TID3v1Block block = EncodeID3v1Block(fTags);
        // A file without a tag keeps its bytes when the tag would hold no value (blank texts
        // included): an empty tag there adds nothing but 128 bytes the user did not ask for.
        if (!present && (removeTag || DecodeID3v1Block(block) == RSimpleTags{.Track = "0"}))
            return true;
        // The comparison is byte for byte on the whole block, padding included; the decoded fields
        // alone would not show that.
        if (!removeTag && overwrite && block == lastBytes)
            return true; // the file already holds exactly this tag
        // A removal only gets here with a tag present. Example: a 5000-byte file with a tag copies
        // 4872 bytes before the new block, while one without a tag copies all 5000 and appends.
        const std::int64_t keptSize = removeTag || overwrite ? lastBlockOffset : size;

        // The whole file is written anew beside the original and then replaces it, so that a
        // full disk or a crash never leaves a torn tag or a half-appended one.
        if (fCopyBuffer.empty())
            fCopyBuffer.resize(kBufRWSize);
        TFileStream temporary = save.CreateTemporary();
        // An empty callback is passed, so this copy reports no progress.
        FIO_copyfiledata(original, temporary, "(copy data)", PcbTagUserProcess{}, 0, keptSize,
                         fCopyBuffer);
        if (!removeTag)
            temporary.WriteBuffer(block);
        temporary.Close();
        save.Replace();
        // Stores the replacement's identity, as loadfromfile does after reading, so the next save
        // of this name hands it to the helper.
        fLoadedFile = filename;
        fLoadedIdentity = save.Replacement();
        return true;
    } catch (const std::exception& failure) {
        fError = std::string(failure.what()) + " (savetofile)";
        return false;
    }
}

// The file and its format are checked before cleanup, so a missing or unsupported file leaves the
// loaded values as they were.
bool TSimpleTag::ClearedFor(const std::string& filename) {
    fError.clear();
    if (!FileExists(filename)) {
        fError = NotFoundText(filename);
        return false;
    }
    if (!tagsupport(filename))
        return false;
    cleanup();
    return true;
}

// Writes an empty record. With no tag present the file stays as it is; with one, the tag is
// replaced by "TAG" and zeros. The cleanup before it has dropped the remembered identity, so this
// save passes none.
bool TSimpleTag::kill(const std::string& filename) {
    return ClearedFor(filename) && savetofile(filename);
}

// Cuts the last 128 bytes only when they start with "TAG"; any other file is left as it is and the
// call still returns true.
bool TSimpleTag::remove(const std::string& filename) {
    return ClearedFor(filename) && Rewrite(filename, true);
}
