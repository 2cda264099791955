#include "tag_advanced_id3_unit.h"

#include "id3v2_frames_unit.h"
#include "tag_fields_unit.h"
#include "unicode_util_unit.h"

#include <algorithm>
#include <array>
#include <exception>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace {

constexpr std::int64_t kMinFileSize = 513; // a file of 512 bytes or less holds no real audio

// The fields, one bit each (in field table order), for what a frame carries and what the user
// changed.
constexpr std::uint32_t FieldBit(TTagField field) {
    return 1U << static_cast<unsigned>(field);
}

enum : std::uint32_t {
    kFieldTrack = FieldBit(TTagField::Track),
    kFieldTitle = FieldBit(TTagField::Title),
    kFieldArtist = FieldBit(TTagField::Artist),
    kFieldAlbum = FieldBit(TTagField::Album),
    kFieldYear = FieldBit(TTagField::Year),
    kFieldGenre = FieldBit(TTagField::Genre),
    kFieldComment = FieldBit(TTagField::Comment),
    kFieldOrgartist = FieldBit(TTagField::OrigArtist),
    kFieldComposer = FieldBit(TTagField::Composer),
    kFieldUrl = FieldBit(TTagField::Url),
    kFieldCopyright = FieldBit(TTagField::Copyright),
    kFieldEncoder = FieldBit(TTagField::Encoder),
    kFieldBpm = FieldBit(TTagField::Bpm),
    kFieldGroups = FieldBit(TTagField::Groups),
    kFieldRating = FieldBit(TTagField::Rating),
    kFieldSynchpos = FieldBit(TTagField::SynchPos),
    kAllFields = (1U << kTagFieldCount) - 1,
    kCarriesPicture = 1U << 31, // an APIC frame read into the covers
};
static_assert(kTagFieldCount < 31, "the field bits stay below kCarriesPicture");

std::uint32_t ChangedFields(const TAdvancedDatahandler& handler) {
    std::uint32_t changed = 0;
    for (const RTagFieldInfo& info : kTagFields) {
        const bool fieldChanged = info.text != nullptr ? handler.FieldChanged(info.text)
                                                       : handler.FieldChanged(info.number);
        if (fieldChanged) {
            changed |= FieldBit(info.field);
        }
    }
    return changed;
}

constexpr std::string_view FrameOf(TTagField field) {
    return TagFieldInfo(field).id3v2;
}

struct RTextMapping {
    std::string_view id;
    std::string RAdvancedTags::*field;
    std::uint32_t bit;
};

// Whether a field lives in a plain text (T...) or URL (W...) frame of its own; the year (several
// frames), the comment (COMM) and our private data are mapped apart.
constexpr bool InTextFrame(const RTagFieldInfo& info) {
    const std::string_view id = info.id3v2;
    return info.text != nullptr && info.field != TTagField::Year && !id.empty() &&
           (id.front() == 'T' || id.front() == 'W');
}

constexpr std::size_t TextFrameCount() {
    return static_cast<std::size_t>(
        std::count_if(kTagFields.begin(), kTagFields.end(), InTextFrame));
}

// Text frames onto fields. WXXX (url), COMM and the frames of the year are mapped apart.
constexpr auto kTextFrames = [] {
    std::array<RTextMapping, TextFrameCount()> frames{};
    std::size_t count = 0;
    for (const RTagFieldInfo& info : kTagFields)
        if (InTextFrame(info))
            frames[count++] = {info.id3v2, info.text, FieldBit(info.field)};
    return frames;
}();

// The frames the writer builds from the fields, in the order it writes them, each with the fields
// it carries.
enum class TBuiltKind { Text, Url, Comment, Private, Popularimeter, Position };

struct RBuiltFrame {
    std::string_view id;
    TBuiltKind kind;
    std::uint32_t carries;
    std::string RAdvancedTags::*text = nullptr;
};

constexpr RBuiltFrame Built(TTagField field, TBuiltKind kind) {
    return {FrameOf(field), kind, FieldBit(field), TagFieldInfo(field).text};
}

constexpr std::array<RBuiltFrame, 16> kBuiltFrames{{
    Built(TTagField::Title, TBuiltKind::Text),
    Built(TTagField::Artist, TBuiltKind::Text),
    Built(TTagField::Album, TBuiltKind::Text),
    Built(TTagField::Year, TBuiltKind::Text),
    Built(TTagField::Genre, TBuiltKind::Text),
    Built(TTagField::Track, TBuiltKind::Text),
    Built(TTagField::OrigArtist, TBuiltKind::Text),
    Built(TTagField::Composer, TBuiltKind::Text),
    Built(TTagField::Url, TBuiltKind::Url),
    Built(TTagField::Comment, TBuiltKind::Comment),
    Built(TTagField::Copyright, TBuiltKind::Text),
    Built(TTagField::Encoder, TBuiltKind::Text),
    Built(TTagField::Bpm, TBuiltKind::Text),
    {FrameOf(TTagField::Groups), TBuiltKind::Private, kFieldRating | kFieldGroups},
    Built(TTagField::Rating, TBuiltKind::Popularimeter),
    Built(TTagField::SynchPos, TBuiltKind::Position),
}};

// Version 2.4 has one frame for the time of the recording where version 2.3 has three.
constexpr std::string_view kYearFrameV4 = "TDRC";

bool IsYearFrameV23(std::string_view id) {
    return id == "TYER" || id == "TDAT" || id == "TIME";
}

TBytes BuildContents(const RBuiltFrame& built, const RAdvancedTags& tags, bool writeunicode,
                     std::string_view language) {
    switch (built.kind) {
    case TBuiltKind::Text:
        return EncodeID3v2TextFrame(tags.*built.text, writeunicode);
    case TBuiltKind::Url:
        return EncodeID3v2UrlFrame(tags.*built.text);
    case TBuiltKind::Comment:
        return EncodeID3v2CommentFrame(tags.*built.text, language, writeunicode);
    case TBuiltKind::Private:
        return EncodeID3v2PrivateFrame(tags.v_rating, tags.v_groups);
    case TBuiltKind::Popularimeter:
        return EncodeID3v2PopularimeterFrame(tags.v_rating);
    case TBuiltKind::Position:
        return EncodeID3v2PositionFrame(tags.v_synchpos);
    }
    return {};
}

// Where a stored frame goes: beside the first built frame that shares a field with it, so frames
// that carry the same field (PRIV and POPM the rating) keep their order and the same one is read
// last again. Pictures go with the covers, behind all built frames.
std::size_t SlotOf(std::uint32_t carries) {
    for (std::size_t slot = 0; slot < kBuiltFrames.size(); ++slot) {
        if ((kBuiltFrames[slot].carries & carries) != 0) {
            return slot;
        }
    }
    return kBuiltFrames.size();
}

bool IsCommentFrame(std::string_view id) {
    return id == "COMM" || id == "COM";
}

bool IsUserUrlFrame(std::string_view id) {
    return id == "WXXX" || id == "WXX";
}

// Bytes a frame must exceed to hold any value: the encoding byte of WXXX, encoding and language
// of COMM.
std::size_t MinimumContents(std::string_view id) {
    if (IsUserUrlFrame(id)) {
        return 1;
    }
    if (IsCommentFrame(id)) {
        return 3;
    }
    return 0;
}

bool HasFourCharacters(std::string_view id) {
    return Utf8ToUtf16(id).size() == 4;
}

std::string NotMPEGAudioText(const std::string& container) {
    return "Datei ist keine MPEG-Audiodatei (" + container + "): kein ID3v2-Tag möglich";
}

void Report(const PcbTagUserProcess& userprocesspointer, const std::string& inf) {
    if (userprocesspointer) {
        userprocesspointer(0, 0, inf);
    }
}

// Maps one frame (with a version-2.3 id) onto the values; what it carries: the bits of the fields
// it set, kCarriesPicture for a cover, 0 when it is no frame of the mapping (then it is kept).
// yearFromTyer: a TYER frame gave the year, which the recording time of version 2.4 leaves alone.
std::uint32_t MapFrame(const RID3v2Frame& frame, const std::string& text,
                       TAdvancedDatahandler& handler, bool& yearFromTyer) {
    RAdvancedTags& tags = handler.fTags;
    const std::string_view id = frame.id;
    if (id == FrameOf(TTagField::Year)) {
        if (!text.empty()) {
            tags.Year = text;
            yearFromTyer = true;
        }
        return kFieldYear;
    }
    if (id == kYearFrameV4) {
        if (!yearFromTyer) {
            tags.Year = ID3v2YearOfTimestamp(text);
        }
        return kFieldYear;
    }
    if (IsYearFrameV23(id)) {
        // Day and time of the recording belong to its year: a new year replaces them too.
        return kFieldYear;
    }
    if (id == FrameOf(TTagField::Comment)) {
        // Only the comment without description is the user's; described ones belong to other
        // programs (iTunNORM, ...) and are kept as they are.
        const auto comment = DecodeID3v2Comment(frame.data);
        if (!comment || !comment->description.empty()) {
            return 0;
        }
        tags.comment = comment->text;
        return kFieldComment;
    }
    if (id == "WXXX") {
        const auto url = DecodeID3v2UserUrl(frame.data);
        if (!url) {
            return 0;
        }
        tags.url = *url;
        return kFieldUrl;
    }
    for (const RTextMapping& mapping : kTextFrames) {
        if (mapping.id == id) {
            tags.*mapping.field =
                mapping.field == &RAdvancedTags::genre ? ResolveID3v2Genre(text) : text;
            return mapping.bit;
        }
    }
    if (id == FrameOf(TTagField::SynchPos)) {
        const auto position = DecodeID3v2Position(frame.data);
        if (!position) {
            return 0;
        }
        tags.v_synchpos = *position;
        return kFieldSynchpos;
    }
    if (id == FrameOf(TTagField::Rating)) {
        const auto rating = DecodeID3v2PopularimeterRating(frame.data);
        if (!rating) {
            return 0;
        }
        tags.v_rating = *rating;
        return kFieldRating;
    }
    if (id == FrameOf(TTagField::Groups)) {
        const auto privateData = DecodeID3v2PrivateData(frame.data);
        if (!privateData) {
            return 0;
        }
        if (privateData->rating) {
            tags.v_rating = *privateData->rating;
        }
        if (!privateData->groups.empty()) {
            tags.v_groups = privateData->groups;
        }
        return kFieldRating | kFieldGroups;
    }
    if (id == "APIC") {
        const auto picture = DecodeID3v2Picture(frame.data);
        if (!picture) {
            return 0;
        }
        RCover cover;
        cover.CoverType = picture->pictureType;
        cover.CoverTypeText = CoverTypeDescription(picture->pictureType);
        cover.CoverStream.assign(picture->pictureData.begin(), picture->pictureData.end());
        cover.CoverMime = picture->mime;
        cover.CoverDescription = picture->description;
        handler.fCovers.push_back(std::move(cover));
        return kCarriesPicture;
    }
    return 0;
}

void AddFrameOrFail(TID3v2TagBuilder& builder, std::string_view id,
                    std::span<const std::uint8_t> flags, std::span<const std::uint8_t> contents) {
    if (contents.empty()) {
        return;
    }
    if (!builder.AddFrame(id, flags, {}, contents)) {
        throw ETagFileError("TagSize error " + std::string(id) + " (createtagbuf)");
    }
}

void AddFrameOrFail(TID3v2TagBuilder& builder, std::string_view id,
                    std::span<const std::uint8_t> contents) {
    static constexpr std::array<std::uint8_t, 2> kNoFlags{};
    AddFrameOrFail(builder, id, kNoFlags, contents);
}

// A frame written back as read (flags and contents in the form of version 2.3, as the reader
// keeps them) in the form of the tag's version; in version 2.3 its texts in the encodings that
// version has. A version-2.4 tag leaves out a frame whose id is none (a zero byte, a small
// letter): readers could not tell syncsafe sizes from plain ones behind it, and would read
// every frame behind it wrong.
void AddFrameAsRead(TID3v2TagBuilder& builder, std::string_view id,
                    std::span<const std::uint8_t> flags, std::span<const std::uint8_t> contents) {
    if (builder.MajorVersion() == 4) {
        if (!IsID3v2FrameId(id)) {
            return;
        }
        const RID3v24FrameContents frame = ID3v24FrameContents(flags, contents);
        AddFrameOrFail(builder, id, frame.flags, frame.contents);
        return;
    }
    AddFrameOrFail(builder, id, flags, ID3v23FrameContents(id, flags, contents));
}

// A recording time of version 2.4 in a tag of version 2.3 (as other programs, and this one
// before, left it there) as the frames version 2.3 has for it, so that its readers find the year.
// False, with nothing written, when those frames cannot hold it whole.
bool AddRecordingTimeV23(TID3v2TagBuilder& builder, std::span<const std::uint8_t> data) {
    const auto time = ID3v23RecordingTime(DecodeID3v2FrameText(data, kYearFrameV4));
    if (!time) {
        return false;
    }
    AddFrameOrFail(builder, "TYER", EncodeID3v2TextFrame(time->year, false));
    AddFrameOrFail(builder, "TDAT", EncodeID3v2TextFrame(time->date, false));
    AddFrameOrFail(builder, "TIME", EncodeID3v2TextFrame(time->time, false));
    return true;
}

} // namespace

bool TAdvancedID3::Load(const std::string& filename, bool readbinaryobjects) {
    TAdvancedDatahandler& handler = fDataHandler;
    handler.BeginLoad(tt_id3v2);
    fStored.clear();
    fStoredValid = false;
    fYearFromTyer = false;
    try {
        TFileStream file = TFileStream::OpenRead(filename);
        if (file.Size() < kMinFileSize) {
            throw ETagFileError(filename + " < 512");
        }
        std::array<std::uint8_t, kID3v2HeaderSize> headerBytes{};
        file.ReadBuffer(headerBytes);
        const auto header = ParseID3v2Header(headerBytes);
        if (!header) {
            FinishLoad();
            return true;
        }
        handler.ftagpresent = true;
        handler.ftagvers = header->majorVersion;
        std::int32_t tagSize = header->bodySize + static_cast<std::int32_t>(kID3v2HeaderSize);
        handler.ftagsize = tagSize;
        if (tagSize <= static_cast<std::int32_t>(kID3v2HeaderSize)) {
            throw ETagFileError("id3v2 header len error [<10Bytes]");
        }
        if (tagSize > kMaxTagSize) {
            tagSize = kMaxTagSize;
            handler.ftagsize = tagSize;
            handler.fError = "ID3v2-Tag header len error [>buffer]";
        }
        const std::span<std::uint8_t> body =
            handler.buffer().first(static_cast<std::size_t>(tagSize) - kID3v2HeaderSize);
        file.ReadBuffer(body);
        file.Close();
        handler.fMoreTags.clear();

        const bool shortIds = header->majorVersion < 3;
        WalkID3v2Frames(
            *header, PrepareID3v2FrameArea(*header, body),
            [&](const RID3v2Frame& frame) { TakeFrame(frame, shortIds, readbinaryobjects); });
        FinishLoad();
        return true;
    } catch (const std::exception& error) {
        handler.fError = std::string(error.what()) + " (loadfromfileid3v2)";
        return false;
    }
}

void TAdvancedID3::TakeFrame(const RID3v2Frame& read, bool shortIds, bool readbinaryobjects) {
    // The contents with the bytes of the flags: a compressed frame may hold nothing else.
    if (!read.contentInside || read.prefixLength + read.data.size() <= MinimumContents(read.id)) {
        return;
    }
    const std::string_view convertedId = shortIds ? ID3v22FrameIdTo23(read.id) : read.id;
    const bool binary = IsID3v2BinaryFrame(read.id) || IsID3v2BinaryFrame(convertedId);
    if (binary && !readbinaryobjects) {
        return;
    }
    // A version-2.2 frame is taken as its version-2.3 counterpart, which the writer writes; one
    // without counterpart stays as it is, unmapped.
    RID3v2Frame frame = read;
    std::optional<RID3v22Conversion> converted;
    if (shortIds) {
        converted = ConvertID3v22Frame(read.id, read.data);
        if (converted) {
            frame.id = converted->id;
            frame.data = converted->contents;
        }
    } else if (!HasFourCharacters(read.id)) {
        return; // cannot be written back into the version-2.3 tag
    }
    // Compressed or encrypted contents have no readable text.
    const std::string text = binary || frame.compressedOrEncrypted
                                 ? std::string()
                                 : DecodeID3v2FrameText(frame.data, frame.id);
    const std::uint32_t carries = frame.compressedOrEncrypted || (shortIds && !converted)
                                      ? 0
                                      : MapFrame(frame, text, fDataHandler, fYearFromTyer);
    const auto prefix = frame.Prefix();
    TBytes contents;
    contents.reserve(prefix.size() + frame.data.size());
    contents.assign(prefix.begin(), prefix.end());
    contents.insert(contents.end(), frame.data.begin(), frame.data.end());
    if (carries != 0) {
        fStored.push_back(
            {frame.id, frame.flags, std::move(contents), prefix.size(), carries, SlotOf(carries)});
        return;
    }
    RAdvancedRawTag raw;
    raw.frametype = tt_id3v2;
    raw.framename = frame.id;
    raw.frameflags.assign(frame.flags.begin(), frame.flags.end());
    raw.frameiscompressedorencryped = frame.compressedOrEncrypted;
    raw.framewertraw = std::move(contents);
    raw.framewertString = text;
    raw.DebugFrameOffset = frame.headerOffset;
    raw.DebugFrameLen = frame.storedSize;
    fDataHandler.fMoreTags.push_back(std::move(raw));
}

void TAdvancedID3::FinishLoad() {
    // Also for a caller that loads through this class alone; the facade sets the same again.
    fDataHandler.fLoadedTags = fDataHandler.fTags;
    fStoredTags = fDataHandler.fTags;
    fStoredValid = true;
}

bool TAdvancedID3::StoredFramesApply() const {
    // A reset (cleanup) or the load of another format changes the tag type; a load that bypasses
    // this reader leaves other values as loaded.
    return fStoredValid && fDataHandler.ftagtyp == tt_id3v2 &&
           fDataHandler.fLoadedTags == fStoredTags;
}

const TAdvancedID3::RStoredFrame* TAdvancedID3::FindStoredPicture(const RCover& cover,
                                                                  std::vector<bool>& used) const {
    for (std::size_t index = 0; index < fStored.size(); ++index) {
        const RStoredFrame& stored = fStored[index];
        if (used[index] || stored.carries != kCarriesPicture) {
            continue;
        }
        const auto picture = DecodeID3v2Picture(
            std::span<const std::uint8_t>(stored.contents).subspan(stored.prefixLength));
        if (picture && picture->pictureType == cover.CoverType &&
            picture->mime == cover.CoverMime && picture->description == cover.CoverDescription &&
            std::equal(picture->pictureData.begin(), picture->pictureData.end(),
                       cover.CoverStream.begin(), cover.CoverStream.end())) {
            used[index] = true;
            return &stored;
        }
    }
    return nullptr;
}

std::size_t TAdvancedID3::BuildTag(bool writeunicode) {
    RAdvancedTags& tags = fDataHandler.fTags;
    TrimTagTexts(tags);
    // The one place that decides what is written back as read and what is built anew. Without
    // frames of a load to go by, every field is built from its value.
    const bool asRead = StoredFramesApply();
    const std::uint32_t changed = asRead ? ChangedFields(fDataHandler) : kAllFields;
    const std::string language = ID3v2CommentLanguage();
    // A tag of version 2.4 stays one: its frames (recording time, sort orders, mood, ...) have no
    // place in version 2.3 without loss. The others are written as version 2.3, which every
    // reader takes.
    const bool version4 = asRead && fDataHandler.ftagvers >= 4;

    // A lone recording time of version 2.4 in a tag of version 2.3 is converted; beside frames
    // of version 2.3 for the same time it stays as it is.
    const bool convertRecordingTime =
        !version4 &&
        std::count_if(fStored.begin(), fStored.end(),
                      [](const RStoredFrame& stored) { return stored.id == kYearFrameV4; }) == 1 &&
        std::none_of(fStored.begin(), fStored.end(),
                     [](const RStoredFrame& stored) { return IsYearFrameV23(stored.id); });

    TID3v2TagBuilder builder(fDataHandler.buffer(), version4 ? 4 : 3);
    for (std::size_t slot = 0; slot < kBuiltFrames.size(); ++slot) {
        if (asRead) {
            for (const RStoredFrame& stored : fStored) {
                if (stored.slot != slot || (stored.carries & changed) != 0) {
                    continue;
                }
                if (convertRecordingTime && stored.id == kYearFrameV4 && stored.prefixLength == 0 &&
                    AddRecordingTimeV23(builder, stored.contents)) {
                    continue;
                }
                AddFrameAsRead(builder, stored.id, stored.flags, stored.contents);
            }
        }
        const RBuiltFrame& built = kBuiltFrames[slot];
        if ((built.carries & changed) != 0) {
            const std::string_view id =
                version4 && built.carries == kFieldYear ? kYearFrameV4 : built.id;
            AddFrameOrFail(builder, id, BuildContents(built, tags, writeunicode, language));
        }
    }
    std::vector<bool> used(fStored.size());
    for (const RCover& cover : fDataHandler.fCovers) {
        const RStoredFrame* stored = asRead ? FindStoredPicture(cover, used) : nullptr;
        if (stored) {
            AddFrameAsRead(builder, stored->id, stored->flags, stored->contents);
        } else {
            AddFrameOrFail(builder, "APIC",
                           EncodeID3v2PictureFrame(cover.CoverMime, cover.CoverType,
                                                   cover.CoverDescription, cover.CoverStream,
                                                   writeunicode));
        }
    }
    for (const RAdvancedRawTag& raw : fDataHandler.fMoreTags) {
        if (raw.frametype != tt_id3v2) {
            continue;
        }
        if (!HasFourCharacters(raw.framename)) {
            // Only version 2.2 has other ids; dropping the frame would lose it.
            throw ETagFileError("ID3v2.2-Frame " + raw.framename +
                                " kann nicht als ID3v2.3 geschrieben werden");
        }
        if (raw.frameflags.size() == 2) {
            AddFrameAsRead(builder, raw.framename, raw.frameflags, raw.framewertraw);
        }
    }
    return builder.Finish();
}

void TAdvancedID3::Write(TTagFileSave& save, const RTagSaveRequest& request) {
    TAdvancedDatahandler& handler = fDataHandler;
    const std::string& filename = save.FileName();
    const bool keintag = request.keintag;
    const PcbTagUserProcess& userprocesspointer = request.progress;
    Report(userprocesspointer, "Preset");
    TFileStream& original = save.Original();
    const std::int64_t fileSize = original.Size();
    if (fileSize < kMinFileSize) {
        throw ETagFileError(filename + " < 512");
    }
    std::array<std::uint8_t, kID3v2HeaderSize> headerBytes{};
    original.ReadBuffer(headerBytes);
    const auto header = ParseID3v2Header(headerBytes);
    const bool hasOldTag = header && header->bodySize > 0;
    const std::int64_t oldTagLength = hasOldTag ? header->SizeInFile() : 0;
    const std::int64_t oldTagRead = hasOldTag ? kID3v2HeaderSize + header->bodySize : 0;
    if (oldTagLength == 0 && keintag) {
        return;
    }
    // A tag that claims more than the file holds, or more than the reader could take in, was
    // not read completely: replacing it would destroy what was not read.
    if (oldTagLength > fileSize) {
        throw ETagFileError("ID3v2-Tag header len error [>file]");
    }
    if (!keintag && oldTagRead > kMaxTagSize) {
        throw ETagFileError("ID3v2-Tag header len error [>buffer]");
    }
    // A tag goes only in front of MPEG audio: a container (a WAV, Ogg or MP4 file named .mp3)
    // must begin with its own header, and a tag in front of it makes the file unplayable.
    // Removing such a tag stays possible: it repairs the file.
    if (!keintag) {
        const std::string container = FIO_containername(original, oldTagLength);
        if (!container.empty()) {
            throw ETagFileError(NotMPEGAudioText(container));
        }
    }

    std::size_t tagLength = 0;
    if (!keintag) {
        Report(userprocesspointer, "tagcreate");
        tagLength = BuildTag(request.writeunicode);
    }
    TFileStream temporary = save.CreateTemporary();
    if (tagLength > 0) {
        // Written before the copy, which reuses the buffer the tag was built in.
        temporary.WriteBuffer(handler.buffer().first(tagLength));
    }
    Report(userprocesspointer, "copydata");
    handler.FIO_copyfiledata(original, temporary, "(copy data)", userprocesspointer, oldTagLength,
                             0);
    temporary.Close();
    Report(userprocesspointer, "movefile");
    save.Replace();
}
