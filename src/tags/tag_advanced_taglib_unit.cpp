/*
 * Reads MP4 tags through TagLib into the data handler, and writes MP4, Ogg Vorbis and Opus tags by
 * letting TagLib change a temporary copy through TTagLibStream, which turns every stream exception
 * or end request into one kept failure text. Load goes through LoadMp4Tag, which checks the ftyp
 * start and the atom tree with Mp4AtomFault before TagLib parses anything, then copies
 * ReadMp4Content into the handler. Write first works out what the new tag must hold: ChangeMp4Tag
 * for MP4, or OggCommentsToWrite parsed back through our own reader for Ogg. It then copies the
 * audio into the temporary file and saves through TagLib. Finally it reopens the result and
 * compares its audio shape and its fields, covers and item names, or its sorted comments, with
 * that expectation before save.Replace.
 */
#include "tag_advanced_taglib_unit.h"

#include "mp4_atoms_unit.h"
#include "program_end_unit.h"
#include "tag_advanced_vorbis_unit.h"
#include "tag_fields_unit.h"
#include "translate_unit.h"
#include "unicode_util_unit.h"

#include <taglib/audioproperties.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4item.h>
#include <taglib/mp4tag.h>
#include <taglib/opusfile.h>
#include <taglib/tdebuglistener.h>
#include <taglib/tfilestream.h>
#include <taglib/tiostream.h>
#include <taglib/tstring.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace {

namespace MP4 = TagLib::MP4;

// How an item's value turns into field text and back: Text is a string list, TrackPair the two
// numbers of trkn, Number one integer such as tmpo.
enum class TMp4Value { Text, TrackPair, Number };

// Binds a member of RAdvancedTags to its MP4 item key, so ReadMp4Content and ChangeMp4Tag handle
// every mapped field in one loop through the member pointer.
struct TMp4Field {
    std::string RAdvancedTags::*field;
    const char* key; // Latin-1, as TagLib names the items
    TMp4Value value = TMp4Value::Text;
};

// Takes the member pointer and the MP4 key from the shared field table, so a key here always
// matches the one the field table gives.
constexpr TMp4Field Mp4Field(TTagField field, TMp4Value value = TMp4Value::Text) {
    const RTagFieldInfo& info = TagFieldInfo(field);
    return {info.text, info.mp4, value};
}

// In the order the writer writes them.
constexpr TMp4Field kMp4Fields[] = {
    Mp4Field(TTagField::Title),    Mp4Field(TTagField::Artist),
    Mp4Field(TTagField::Album),    Mp4Field(TTagField::Track, TMp4Value::TrackPair),
    Mp4Field(TTagField::Year),     Mp4Field(TTagField::Genre),
    Mp4Field(TTagField::Comment),  Mp4Field(TTagField::OrigArtist),
    Mp4Field(TTagField::Composer), Mp4Field(TTagField::Copyright),
    Mp4Field(TTagField::Encoder),  Mp4Field(TTagField::Bpm, TMp4Value::Number),
};

// Covers are not in kMp4Fields because their item is a list of pictures, not one text.
constexpr const char* kCoverKey = "covr";

// Builds the key from Latin-1 so that a key byte above 127 stays one character, matching how
// TagLib names the items.
TagLib::String Key(const char* key) {
    return TagLib::String(key, TagLib::String::Latin1);
}

// True for covr and the twelve keys of kMp4Fields; those items become fields or covers, and every
// other item goes to the unmapped list.
bool IsMappedKey(const TagLib::String& key) {
    if (key == Key(kCoverKey))
        return true;
    return std::any_of(std::begin(kMp4Fields), std::end(kMp4Fields),
                       [&key](const TMp4Field& field) { return key == Key(field.key); });
}

// to8Bit(true) gives UTF-8, the encoding of every text the handler holds.
std::string Utf8(const TagLib::String& text) {
    return text.to8Bit(true);
}

// Zero or a negative number gives an empty text, so an absent track total or a tmpo of 0 reads as
// nothing.
std::string NumberText(int value) {
    return value > 0 ? std::to_string(value) : std::string();
}

// The field's text as the reader shows it: the last of several texts.
std::string Mp4Text(const MP4::Item& item, TMp4Value value) {
    switch (value) {
    case TMp4Value::Text: {
        // Several texts in one item, for example "a" and "b", read as "b"; an empty list reads as
        // an empty field.
        const TagLib::StringList texts = item.toStringList();
        return texts.isEmpty() ? std::string() : TrimTagText(Utf8(texts.back()));
    }
    case TMp4Value::TrackPair: {
        const MP4::Item::IntPair pair = item.toIntPair();
        // A track of 0 reads as empty even when a total is stored.
        if (pair.first <= 0)
            return {};
        // The pair (3, 12) reads "3/12"; (3, 0) reads "3".
        return NumberText(pair.first) + (pair.second > 0 ? "/" + NumberText(pair.second) : "");
    }
    case TMp4Value::Number:
        return NumberText(item.toInt());
    }
    return {};
}

// A whole number from 1 to 65535 (the atoms hold 16 bits).
std::optional<int> Mp4Number(std::string_view text) {
    int number = 0;
    // from_chars takes no leading space or plus sign; "-3" parses and then fails the range, "12a"
    // fails the end check, and an empty text fails the parse.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size() || number < 1 || number > 65535)
        return std::nullopt;
    return number;
}

// The item a field's (trimmed, not empty) text is stored as; nothing for a track or BPM that
// the atom cannot hold.
std::optional<MP4::Item> Mp4Item(const std::string& text, TMp4Value value) {
    switch (value) {
    case TMp4Value::Text:
        // Stored as a one-text list, which Mp4Text reads back as its last and only text.
        return MP4::Item(TagLib::StringList(TagLib::String(text, TagLib::String::UTF8)));
    case TMp4Value::TrackPair: {
        // "3/12" gives the pair (3, 12) and "3" gives (3, 0); "3/" and "/12" give nothing, because
        // either side must be a number from 1 to 65535.
        const std::size_t slash = text.find('/');
        const std::optional<int> track = Mp4Number(std::string_view(text).substr(0, slash));
        if (!track)
            return std::nullopt;
        if (slash == std::string::npos)
            return MP4::Item(*track, 0);
        const std::optional<int> total = Mp4Number(std::string_view(text).substr(slash + 1));
        if (!total)
            return std::nullopt;
        return MP4::Item(*track, *total);
    }
    case TMp4Value::Number: {
        const std::optional<int> bpm = Mp4Number(text);
        if (!bpm)
            return std::nullopt;
        return MP4::Item(*bpm);
    }
    }
    return std::nullopt;
}

// An Unknown format gives an empty mime type; ReadMp4Content still keeps such a cover.
std::string MimeOfCoverArt(MP4::CoverArt::Format format) {
    switch (format) {
    case MP4::CoverArt::JPEG:
        return "image/jpeg";
    case MP4::CoverArt::PNG:
        return "image/png";
    case MP4::CoverArt::BMP:
        return "image/bmp";
    case MP4::CoverArt::GIF:
        return "image/gif";
    case MP4::CoverArt::Unknown:
        break;
    }
    return {};
}

// Matches regardless of case through UpperCaseDE, so "image/JPG" gives JPEG; any other type gives
// nothing, and ChangeMp4Tag then refuses the save.
std::optional<MP4::CoverArt::Format> CoverArtFormat(const std::string& mime) {
    const std::string upper = UpperCaseDE(mime);
    if (upper == "IMAGE/JPEG" || upper == "IMAGE/JPG")
        return MP4::CoverArt::JPEG;
    if (upper == "IMAGE/PNG")
        return MP4::CoverArt::PNG;
    if (upper == "IMAGE/BMP" || upper == "IMAGE/X-BMP" || upper == "IMAGE/X-MS-BMP")
        return MP4::CoverArt::BMP;
    if (upper == "IMAGE/GIF")
        return MP4::CoverArt::GIF;
    return std::nullopt;
}

// What an MP4 tag holds as the program sees it.
struct RMp4Content {
    // The mapped fields; a field whose key is absent stays empty.
    RAdvancedTags tags;
    // The unmapped items as raw tags of frametype tt_mp4.
    RAdvancedRawTags more;
    RCovers covers;
    // The names of the unmapped items; the check after a write compares only these names, not the
    // values.
    std::set<std::string> moreNames;
};

// Reads in three passes: the mapped fields, then the pictures of covr, then every item that
// IsMappedKey does not claim.
RMp4Content ReadMp4Content(const MP4::Tag& tag) {
    RMp4Content content;
    for (const TMp4Field& field : kMp4Fields) {
        if (tag.contains(Key(field.key)))
            content.tags.*field.field = Mp4Text(tag.item(Key(field.key)), field.value);
    }
    if (tag.contains(Key(kCoverKey))) {
        for (const MP4::CoverArt& art : tag.item(Key(kCoverKey)).toCoverArtList()) {
            const TagLib::ByteVector data = art.data();
            // A picture with no bytes is dropped, so it never reaches the handler's covers.
            if (data.isEmpty())
                continue;
            RCover cover;
            cover.CoverType = kCoverTypeDefault; // MP4 keeps no picture type
            cover.CoverTypeText = CoverTypeDescription(cover.CoverType);
            cover.CoverStream.assign(data.begin(), data.end());
            cover.CoverMime = MimeOfCoverArt(art.format());
            content.covers.push_back(std::move(cover));
        }
    }
    // Each unmapped item's value is its string list joined with "/", and framewertraw holds the
    // same UTF-8 bytes as that text.
    const MP4::ItemMap& items = tag.itemMap();
    for (auto entry = items.begin(); entry != items.end(); ++entry) {
        if (IsMappedKey(entry->first))
            continue;
        RAdvancedRawTag item;
        item.frametype = tt_mp4;
        item.framename = Utf8(entry->first);
        item.framewertString = Utf8(entry->second.toStringList().toString("/"));
        item.framewertraw.assign(item.framewertString.begin(), item.framewertString.end());
        content.moreNames.insert(item.framename);
        content.more.push_back(std::move(item));
    }
    return content;
}

// Only the picture bytes, in order; after a read the type is always the default and the mime
// follows the stored format, so the bytes are what a write can change.
std::vector<TBytes> CoverStreams(const RCovers& covers) {
    std::vector<TBytes> streams;
    for (const RCover& cover : covers)
        streams.push_back(cover.CoverStream);
    return streams;
}

// Passes only the step name; a missing callback is skipped.
void Report(const PcbTagUserProcess& userprocesspointer, const std::string& inf) {
    if (userprocesspointer)
        userprocesspointer(0, 0, inf);
}

// False when bytes are too short, so "ftyp" at offset 4 needs at least 8 bytes.
bool StartsWith(std::span<const std::uint8_t> bytes, std::size_t offset, std::string_view text) {
    return bytes.size() >= offset + text.size() &&
           std::equal(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                      [](char expected, std::uint8_t byte) {
                          return static_cast<std::uint8_t>(expected) == byte;
                      });
}

const char* const kNotWritten = "TagLib did not write the tag as asked";
const char* const kNotReadWhole = "Ogg-Tag not read completely";

using TCommentPairs = std::vector<std::pair<std::string, std::string>>;

// The comments as the reader takes them, in an order that does not depend on the writer's.
TCommentPairs SortedComments(const RVorbisCommentList& list) {
    // Sorting by name and then value keeps duplicates, so two identical comments must both come
    // back.
    TCommentPairs pairs;
    for (const RVorbisComment& comment : list.comments)
        pairs.emplace_back(comment.name, comment.value);
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

// The comments of the Ogg file's comment packet as our reader takes them; raises when the
// reader cannot take the packet whole.
RVorbisCommentList ReadWholeOggComment(std::span<const std::uint8_t> window) {
    // No comment packet in the window, or one the window does not hold whole, raises
    // kNotReadWhole, as does a packet our parser takes only in part.
    const std::optional<ROggCommentPacket> packet = OggCommentPacket(window);
    if (!packet || !packet->whole)
        throw ETagFileError(kNotReadWhole);
    RVorbisCommentList list = ParseVorbisCommentData(packet->data);
    if (!list.complete)
        throw ETagFileError(kNotReadWhole);
    return list;
}

// Clears every field and picture, then adds each "name=value" byte string; addField with false
// appends, so repeated names all stay, and a comment without '=' gets an empty value.
void WriteXiphComment(TagLib::Ogg::XiphComment& tag, const std::vector<TBytes>& comments) {
    tag.removeAllFields();
    tag.removeAllPictures();
    for (const TBytes& comment : comments) {
        const auto equals = std::find(comment.begin(), comment.end(), '=');
        const std::string name(comment.begin(), equals);
        const std::string value(equals == comment.end() ? equals : equals + 1, comment.end());
        tag.addField(TagLib::String(name, TagLib::String::UTF8),
                     TagLib::String(value, TagLib::String::UTF8), false);
    }
}

// The temporary copy as TagLib's file: every read and write goes through our stream, whose
// failures (disk full, file size limit) TagLib would not notice; the first one is kept and ends
// the save. Moves within the file go through the work buffer.
class TTagLibStream : public TagLib::IOStream {
public:
    // The buffer's size sets how many bytes each move in insert takes.
    TTagLibStream(TFileStream& file, std::span<std::uint8_t> buffer)
        : fFile(file), fBuffer(buffer) {}

    // The first failure, empty when none.
    const std::string& Failure() const { return fFailure; }

    TagLib::FileName name() const override { return fFile.FileName().c_str(); }
    // The length is cut to what is left after the position: at size 100, position 90 and length
    // 1000, ten bytes are read, and the vector shrinks again if the read returns fewer.
    TagLib::ByteVector readBlock(unsigned long length) override {
        TagLib::ByteVector bytes;
        Guard([&] {
            // A length read from damaged atoms may be far beyond the end.
            const std::int64_t available = std::max<std::int64_t>(0, Size() - fFile.Position());
            const auto count = static_cast<unsigned>(
                std::min<std::int64_t>(available, static_cast<std::int64_t>(length)));
            bytes.resize(count);
            bytes.resize(static_cast<unsigned>(
                fFile.Read(std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), count))));
        });
        return bytes;
    }
    // Writes at the current position, which seek or an earlier read left.
    void writeBlock(const TagLib::ByteVector& data) override {
        Guard([&] { fFile.WriteBuffer(Bytes(data)); });
    }
    // Replaces `replace` bytes at start with data and shifts the tail. Example: size 1000, start
    // 100, replace 10, 30 bytes of data gives tailStart 110, newTailStart 130 and 890 tail bytes
    // moved back by 20. Equal lengths only overwrite.
    void insert(const TagLib::ByteVector& data, unsigned long start,
                unsigned long replace) override {
        Guard([&] {
            const auto begin = static_cast<std::int64_t>(start);
            const std::int64_t tailStart = begin + static_cast<std::int64_t>(replace);
            const std::int64_t newTailStart = begin + static_cast<std::int64_t>(data.size());
            const std::int64_t tailLength = std::max<std::int64_t>(0, Size() - tailStart);
            if (newTailStart > tailStart) {
                // Growing: the tail moves back, its last chunk first.
                for (std::int64_t left = tailLength; left > 0;) {
                    // Copying from the end keeps the moved bytes from overwriting tail bytes that
                    // have not moved yet.
                    const std::int64_t chunk = std::min<std::int64_t>(left, Chunk());
                    left -= chunk;
                    Move(tailStart + left, newTailStart + left, chunk);
                }
            } else if (newTailStart < tailStart) {
                // Shrinking copies front first, since each target lies before its source, then
                // cuts the file to its new length.
                for (std::int64_t done = 0; done < tailLength;) {
                    const std::int64_t chunk = std::min<std::int64_t>(tailLength - done, Chunk());
                    Move(tailStart + done, newTailStart + done, chunk);
                    done += chunk;
                }
                fFile.Truncate(newTailStart + tailLength);
            }
            // The data goes in last, over the gap the move opened or closed.
            fFile.Seek(begin);
            fFile.WriteBuffer(Bytes(data));
        });
    }
    void removeBlock(unsigned long start, unsigned long length) override {
        // An empty insert moves the tail forward by length and shortens the file by length.
        insert(TagLib::ByteVector(), start, length);
    }
    bool readOnly() const override { return false; }
    bool isOpen() const override { return true; }
    void seek(long offset, Position p) override {
        Guard([&] {
            // End counts from the file size; a negative result is clamped to 0.
            const std::int64_t base =
                p == Beginning ? 0 : (p == Current ? fFile.Position() : Size());
            fFile.Seek(std::max<std::int64_t>(0, base + offset));
        });
    }
    // Not guarded, so it reports the position even after a failure.
    long tell() const override { return static_cast<long>(fFile.Position()); }
    long length() override {
        std::int64_t size = 0;
        Guard([&] { size = Size(); });
        return static_cast<long>(size);
    }
    void truncate(long length) override {
        // A negative length truncates to 0.
        Guard([&] { fFile.Truncate(std::max<long>(0, length)); });
    }

private:
    static std::span<const std::uint8_t> Bytes(const TagLib::ByteVector& data) {
        return {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()};
    }
    std::int64_t Size() const { return fFile.Size(); }
    std::int64_t Chunk() const { return static_cast<std::int64_t>(fBuffer.size()); }
    // Callers pass at most Chunk() bytes, the size of fBuffer; a requested end raises here, and
    // Guard keeps that text.
    void Move(std::int64_t from, std::int64_t to, std::int64_t length) {
        if (ProgramEndRequested())
            throw ETagFileError(ProgramEndingText()); // a tail of gigabytes takes long
        const std::span<std::uint8_t> chunk = fBuffer.first(static_cast<std::size_t>(length));
        fFile.Seek(from);
        fFile.ReadBuffer(chunk);
        fFile.Seek(to);
        fFile.WriteBuffer(chunk);
    }
    // Runs work only while no failure is kept; a std::exception is caught and its text kept, so
    // TagLib sees short reads and ignored writes, and SaveThrough reports the kept text
    // afterwards.
    template <typename TWork> void Guard(TWork work) {
        if (!fFailure.empty())
            return; // what TagLib does after a failure is of no use
        // TagLib's own loops (offsets, moves) know nothing of an end; its reads and writes do.
        if (ProgramEndRequested()) {
            fFailure = ProgramEndingText();
            return;
        }
        try {
            work();
        } catch (const std::exception& failure) {
            fFailure = failure.what();
            // An exception with an empty text still counts, because an empty fFailure means none.
            if (fFailure.empty())
                fFailure = "write error";
        }
    }

    TFileStream& fFile;
    std::span<std::uint8_t> fBuffer;
    std::string fFailure;
};

// The translated message naming the file and the atom fault, used by both Load and Write.
std::string Mp4FaultText(const std::string& filename, const std::string& fault) {
    return FormatText(tr_("%s: Die MP4-Datei ist beschädigt (%s); sie bleibt, wie sie ist."),
                      {filename, fault});
}

// Reads of the file at any offset, for the atom walk.
TMp4ReadAt ReadAtOf(TFileStream& file) {
    // Reads until the span is full or a read returns 0; a short count at the end of the file is
    // returned, not raised. The file is captured by reference, so the reader must not outlive it.
    return [&file](std::uint64_t offset, std::span<std::uint8_t> into) {
        file.Seek(static_cast<std::int64_t>(offset));
        std::size_t done = 0;
        while (done < into.size()) {
            const std::size_t read = file.Read(into.subspan(done));
            if (read == 0)
                break;
            done += read;
        }
        return done;
    };
}

// What the audio is as TagLib measures it: a save changes none of it.
struct RAudioShape {
    int length = 0; // milliseconds
    int sampleRate = 0;
    int channels = 0;
    // Equality compares all three values, so a change in length, rate or channel count fails the
    // check.
    bool operator==(const RAudioShape&) const = default;
};

// Why TagLib found no file to write: the stream's failure (an end request among them) when it
// had one, else what the contents are not.
std::string Unwritable(const TTagLibStream& stream, const std::string& notThatKind) {
    return stream.Failure().empty() ? notThatKind : stream.Failure();
}

// Lets TagLib save the file it changed through stream; a write error TagLib itself ignores ends
// the save as well as a refused save does.
void SaveThrough(TagLib::File& file, const TTagLibStream& stream, const char* format) {
    // The stream's failure is checked first, so its text wins over the generic "[MP4]" or "[Ogg]"
    // one.
    const bool saved = file.save();
    if (!stream.Failure().empty())
        throw ETagFileError(stream.Failure());
    if (!saved)
        throw ETagFileError(std::string(kNotWritten) + " [" + format + "]");
}

// A file without audio properties gives all zeros, which equals another file without them.
RAudioShape AudioShape(const TagLib::File& file) {
    const TagLib::AudioProperties* properties = file.audioProperties();
    if (properties == nullptr)
        return {};
    return {properties->lengthInMilliseconds(), properties->sampleRate(), properties->channels()};
}

// Makes the changes of a save in the MP4 tag (keintag: removes every item); what the tag is to
// hold as ReadMp4Content reads it.
RMp4Content ChangeMp4Tag(MP4::Tag& tag, TAdvancedDatahandler& handler, bool keintag,
                         const std::string& filename) {
    // Stays empty for keintag, which matches what ReadMp4Content finds in a tag with no items.
    RMp4Content expected;
    const RMp4Content before = ReadMp4Content(tag);
    if (keintag) {
        // Iterates over a copy of the item map, because removeItem changes the tag's own map.
        const MP4::ItemMap items = tag.itemMap();
        for (auto entry = items.begin(); entry != items.end(); ++entry)
            tag.removeItem(entry->first);
    } else {
        for (const TMp4Field& field : kMp4Fields) {
            std::string& value = handler.fTags.*field.field;
            // An unchanged field expects the value stored before the save, not the handler's
            // value.
            if (!handler.FieldChanged(field.field)) {
                expected.tags.*field.field = before.tags.*field.field;
                continue;
            }
            // Removed first, so an empty text leaves the item deleted.
            tag.removeItem(Key(field.key));
            if (value.empty())
                continue;
            const std::optional<MP4::Item> item = Mp4Item(value, field.value);
            if (!item)
                throw ETagFileError(filename + ": \"" + value +
                                    "\" is no number an MP4 file can hold");
            tag.setItem(Key(field.key), *item);
            // Writes the stored form back to the handler: "03/012" becomes "3/12", and that is
            // what the reread must show.
            value = Mp4Text(*item, field.value); // the number form stored
            expected.tags.*field.field = value;
        }
        // Covers are compared with those in the file, so the picture item is rewritten only when
        // the handler's covers differ.
        expected.covers = before.covers;
        if (handler.fCovers != before.covers) {
            MP4::CoverArtList arts;
            expected.covers.clear();
            for (const RCover& cover : handler.fCovers) {
                // A picture with no bytes is skipped and left out of the expectation, as
                // ReadMp4Content would skip it.
                if (cover.CoverStream.empty())
                    continue;
                const std::optional<MP4::CoverArt::Format> format = CoverArtFormat(cover.CoverMime);
                if (!format)
                    throw ETagFileError("MP4 cannot hold a picture of type \"" + cover.CoverMime +
                                        "\"");
                arts.append(MP4::CoverArt(
                    *format,
                    TagLib::ByteVector(reinterpret_cast<const char*>(cover.CoverStream.data()),
                                       static_cast<unsigned>(cover.CoverStream.size()))));
                expected.covers.push_back(cover);
            }
            // No picture left removes covr entirely rather than storing an empty list.
            if (arts.isEmpty())
                tag.removeItem(Key(kCoverKey));
            else
                tag.setItem(Key(kCoverKey), MP4::Item(arts));
        }
        // An item the user removed from the unmapped ones goes; the rest stay as
        // stored.
        std::set<std::string> kept;
        // Only raw tags of type tt_mp4 name items to keep.
        for (const RAdvancedRawTag& item : handler.fMoreTags) {
            if (item.frametype == tt_mp4)
                kept.insert(item.framename);
        }
        // A fresh copy, since the loops above changed the map.
        const MP4::ItemMap items = tag.itemMap();
        for (auto entry = items.begin(); entry != items.end(); ++entry) {
            if (IsMappedKey(entry->first))
                continue;
            if (kept.count(Utf8(entry->first)) != 0)
                expected.moreNames.insert(Utf8(entry->first));
            else
                tag.removeItem(entry->first);
        }
    }
    return expected;
}

// Drops every message TagLib prints.
class TSilentListener : public TagLib::DebugListener {
public:
    void printMessage(const TagLib::String&) override {}
};

} // namespace

// call_once sets the listener once even with several threads; the static listener lives until the
// program ends, so TagLib's pointer to it stays valid.
void SilenceTagLib() {
    static std::once_flag once;
    std::call_once(once, [] {
        static TSilentListener listener;
        TagLib::setDebugListener(&listener);
    });
}

std::optional<std::string> LoadMp4Tag(TagLib::IOStream& stream, TAdvancedDatahandler& handler) {
    SilenceTagLib();
    // TagLib's parse recurses into every container; only a tree we walked ourselves reaches it.
    std::array<std::uint8_t, 8> start{};
    // Reads through the TagLib stream, giving a short count when the stream ends early.
    const TMp4ReadAt readAt = [&stream](std::uint64_t offset, std::span<std::uint8_t> into) {
        stream.seek(static_cast<long>(offset));
        const TagLib::ByteVector bytes = stream.readBlock(into.size());
        const std::size_t count = std::min<std::size_t>(bytes.size(), into.size());
        std::copy_n(bytes.data(), count, reinterpret_cast<char*>(into.data()));
        return count;
    };
    // A negative stream length counts as 0.
    const auto size = static_cast<std::uint64_t>(std::max<long>(0, stream.length()));
    // Too short or no ftyp leaves the handler untouched and reports no fault.
    if (readAt(0, start) != start.size() || !StartsWith(start, 4, "ftyp"))
        return std::nullopt; // no MP4 file, as the writer sees it
    // A fault is returned before TagLib parses, so TagLib never walks an atom tree Mp4AtomFault
    // refused.
    if (std::optional<std::string> fault = Mp4AtomFault(size, readAt))
        return fault;
    // Back to the start, since the atom walk moved the position.
    stream.seek(0);
    // false: audio properties are not read, only the tag.
    MP4::File file(&stream, false);
    // A file TagLib does not take is not an error either.
    if (!file.isValid() || file.tag() == nullptr)
        return std::nullopt;
    RMp4Content content = ReadMp4Content(*file.tag());
    // Any item counts, the unmapped ones included.
    handler.ftagpresent = !file.tag()->itemMap().isEmpty();
    handler.fTags = content.tags;
    handler.fMoreTags = std::move(content.more);
    handler.fCovers = std::move(content.covers);
    return std::nullopt;
}

bool TAdvancedTagLib::Load(const std::string& filename, bool /*readbinaryobjects*/) {
    TAdvancedDatahandler& handler = fDataHandler;
    // BeginLoad comes before the try, so the handler is reset even when opening fails.
    handler.BeginLoad(tt_mp4);
    try {
        SilenceTagLib();
        // true opens read-only, so a load never changes the file.
        TagLib::FileStream stream(filename.c_str(), true);
        if (!stream.isOpen())
            throw ETagFileError(filename + " cannot be opened");
        if (const std::optional<std::string> fault = LoadMp4Tag(stream, handler))
            throw ETagFileError(Mp4FaultText(filename, *fault));
        // The values as loaded, which a later save compares the fields with.
        handler.fLoadedTags = handler.fTags;
        return true;
    } catch (const std::exception& failure) {
        handler.fError = std::string(failure.what()) + " (loadfromfile_mp4)";
        return false;
    }
}

void TAdvancedTagLib::Write(TTagFileSave& save, const RTagSaveRequest& request) {
    TAdvancedDatahandler& handler = fDataHandler;
    const std::string& filename = save.FileName();
    const bool keintag = request.keintag;
    const RTagtyp tagtyp_ = fTagtyp;
    const PcbTagUserProcess& userprocesspointer = request.progress;
    // Trimmed before anything is compared or written, so the check after the write sees the same
    // texts.
    TrimTagTexts(handler.fTags);
    SilenceTagLib();
    Report(userprocesspointer, "Preset");
    TFileStream& original = save.Original();
    const std::int64_t fileSize = original.Size();
    // At most kOggFullReadWindow bytes from the start of the original, held in the handler's
    // buffer; a shorter read gives a shorter window.
    std::span<const std::uint8_t> window =
        handler.buffer().first(original.Read(handler.buffer().first(
            static_cast<std::size_t>(std::min(fileSize, TAdvancedVORBIS::kOggFullReadWindow)))));
    // The reader the name chose must find what is written.
    const bool mp4 = tagtyp_ == tt_mp4;
    // Computed for MP4 files too, but used only for Ogg.
    const TOggCodec codec = OggStreamCodec(window);
    if (mp4 ? !StartsWith(window, 4, "ftyp") : codec == TOggCodec::Unknown)
        throw ETagFileError(filename +
                            (mp4 ? " is no MP4 file" : " is no Ogg Vorbis or Opus file"));
    // TagLib rewrites every entry a chunk-offset table claims; a count beyond the table's
    // atom would keep it busy for minutes over a file of a few bytes.
    if (mp4) {
        // Checked on the original before any copy, so a refused file costs no temporary.
        if (const std::optional<std::string> fault =
                Mp4AtomFault(static_cast<std::uint64_t>(fileSize), ReadAtOf(original)))
            throw ETagFileError(Mp4FaultText(filename, *fault));
    }

    // Ogg: the comments to write and what our reader is to find in the new file.
    std::vector<TBytes> comments;
    TCommentPairs expectedComments;
    if (!mp4) {
        if (!keintag) {
            // The stored comments with the pictures split off; OggCommentsToWrite merges them with
            // the handler's changes. With keintag the list stays empty and every comment goes.
            RVorbisCommentList stored = ReadWholeOggComment(window);
            comments = OggCommentsToWrite(handler, SplitVorbisPictures(std::move(stored.comments)));
        }
        // Refuses what the reader could not read back whole.
        const TBytes block = BuildFlacVorbisCommentBlock(comments);
        // The FLAC block's 4-byte header is skipped, so expectedComments is exactly what our
        // reader makes of these comments.
        expectedComments = SortedComments(ParseVorbisCommentData(std::span(block).subspan(4)));
    }

    {
        // The whole original is copied and closed before TagLib opens the copy, so TagLib sees the
        // complete file.
        TFileStream temporary = save.CreateTemporary();
        Report(userprocesspointer, "CopyAudioData");
        handler.FIO_copyfiledata(original, temporary, "CopyAudioData", userprocesspointer, 0, 0);
        temporary.Close();
    }
    const std::string& temporaryName = save.TemporaryName();

    Report(userprocesspointer, "CreateTagFrame");
    RAudioShape shape;
    if (mp4) {
        RMp4Content expected;
        {
            TFileStream temporary = TFileStream::OpenReadWrite(temporaryName);
            TTagLibStream stream(temporary, handler.buffer());
            // true reads the audio properties, which the shape check needs.
            MP4::File file(&stream, true);
            // Measured before any change, as the yardstick for the written file.
            shape = AudioShape(file);
            MP4::Tag* tag = file.isValid() ? file.tag() : nullptr;
            if (tag == nullptr)
                throw ETagFileError(
                    Unwritable(stream, filename + " is no MP4 file TagLib can write"));
            // A refused number or picture type raises here, before anything is saved.
            expected = ChangeMp4Tag(*tag, handler, keintag, filename);
            SaveThrough(file, stream, "MP4");
            // Closed before the copy is reopened by name for the check.
            temporary.Close();
        }
        // The file as another reader will find it.
        MP4::File written(temporaryName.c_str(), true);
        if (!written.isValid() || written.tag() == nullptr)
            throw ETagFileError(std::string(kNotWritten) + " [MP4 not readable]");
        if (AudioShape(written) != shape)
            throw ETagFileError(std::string(kNotWritten) + " [audio]");
        const RMp4Content found = ReadMp4Content(*written.tag());
        if (found.tags != expected.tags)
            throw ETagFileError(std::string(kNotWritten) + " [fields]");
        // The picture bytes must match in count, order and content.
        if (CoverStreams(found.covers) != CoverStreams(expected.covers))
            throw ETagFileError(std::string(kNotWritten) + " [covers]");
        // Only the names of the unmapped items are compared; their values are left as stored.
        if (found.moreNames != expected.moreNames)
            throw ETagFileError(std::string(kNotWritten) + " [items]");
    } else {
        {
            TFileStream temporary = TFileStream::OpenReadWrite(temporaryName);
            TTagLibStream stream(temporary, handler.buffer());
            // One generic lambda serves both the Opus and the Vorbis file classes.
            const auto write = [&](auto& file) {
                if (!file.isValid() || file.tag() == nullptr)
                    throw ETagFileError(
                        Unwritable(stream, filename + " is no Ogg file TagLib can write"));
                // Measured before the comments change, as in the MP4 path.
                shape = AudioShape(file);
                WriteXiphComment(*file.tag(), comments);
                SaveThrough(file, stream, "Ogg");
            };
            if (codec == TOggCodec::Opus) {
                TagLib::Ogg::Opus::File file(&stream, true);
                write(file);
            } else {
                TagLib::Ogg::Vorbis::File file(&stream, true);
                write(file);
            }
            temporary.Close();
        }
        // The written file's start is read into the same buffer, replacing the original's window,
        // which is not used again.
        TFileStream written = TFileStream::OpenRead(temporaryName);
        const std::size_t read = written.Read(handler.buffer().first(static_cast<std::size_t>(
            std::min(written.Size(), TAdvancedVORBIS::kOggFullReadWindow))));
        written.Close();
        const std::span<const std::uint8_t> writtenWindow = handler.buffer().first(read);
        // The codec must not change, and the comments, sorted, must be exactly those expected.
        if (OggStreamCodec(writtenWindow) != codec ||
            SortedComments(ReadWholeOggComment(writtenWindow)) != expectedComments)
            throw ETagFileError(kNotWritten);
        // A fresh TagLib file of the right class measures the written audio.
        const RAudioShape writtenShape =
            codec == TOggCodec::Opus
                ? AudioShape(TagLib::Ogg::Opus::File(temporaryName.c_str(), true))
                : AudioShape(TagLib::Ogg::Vorbis::File(temporaryName.c_str(), true));
        if (writtenShape != shape)
            throw ETagFileError(std::string(kNotWritten) + " [audio]");
    }

    Report(userprocesspointer, "movefile");
    // Reached only after every check passed; any throw above leaves the original in place.
    save.Replace();
}
