#include "tag_advanced_id3_unit.h"

#include "id3v2_frames_unit.h"
#include "unicode_util_unit.h"

#include <array>
#include <exception>
#include <span>
#include <string_view>

namespace {

constexpr std::int64_t kMinFileSize = 513; // a file of 512 bytes or less holds no real audio
constexpr std::size_t kMaxKeptFramesWritten = 798;

struct RTextMapping {
    std::string_view id;
    std::string RAdvancedTags::*field;
};

// Text frames onto fields. WOAR/WAR and WXXX/WXX (url) and COMM/COM are mapped apart.
constexpr std::array<RTextMapping, 12> kTextFramesV3{{
    {"TIT2", &RAdvancedTags::Title},
    {"TPE1", &RAdvancedTags::Artist},
    {"TALB", &RAdvancedTags::Album},
    {"TYER", &RAdvancedTags::Year},
    {"TCON", &RAdvancedTags::genre},
    {"TRCK", &RAdvancedTags::Track},
    {"TOPE", &RAdvancedTags::orgartist},
    {"TCOM", &RAdvancedTags::composer},
    {"TCOP", &RAdvancedTags::copyright},
    {"TENC", &RAdvancedTags::encoder},
    {"TBPM", &RAdvancedTags::bpm},
    {"WOAR", &RAdvancedTags::url},
}};

constexpr std::array<RTextMapping, 14> kTextFramesV2{{
    {"TT2", &RAdvancedTags::Title},
    {"TP1", &RAdvancedTags::Artist},
    {"TAL", &RAdvancedTags::Album},
    {"TYE", &RAdvancedTags::Year},
    {"TCO", &RAdvancedTags::genre},
    {"TRK", &RAdvancedTags::Track},
    {"TOA", &RAdvancedTags::orgartist},
    {"TCM", &RAdvancedTags::composer},
    {"TCR", &RAdvancedTags::copyright},
    {"WCP", &RAdvancedTags::copyright},
    {"TEN", &RAdvancedTags::encoder},
    {"TBP", &RAdvancedTags::bpm},
    {"WAR", &RAdvancedTags::url},
    {"WXX", &RAdvancedTags::url}, // decoded as WXXX below
}};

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

// Maps one frame onto the values; true when it set a field, the rating, the position, the groups
// or a cover (such a frame is not kept).
bool MapFrame(const RID3v2Frame& frame, const std::string& text, bool shortIds,
              TAdvancedDatahandler& handler) {
    RAdvancedTags& tags = handler.fTags;
    const std::string_view id = frame.id;
    if (IsCommentFrame(id)) {
        // Only the comment without description is the user's; described ones belong to other
        // programs (iTunNORM, ...) and are kept as they are.
        const auto comment = DecodeID3v2Comment(frame.data);
        if (!comment || !comment->description.empty()) {
            return false;
        }
        tags.comment = comment->text;
        return true;
    }
    if (IsUserUrlFrame(id)) {
        const auto url = DecodeID3v2UserUrl(frame.data);
        if (!url) {
            return false;
        }
        tags.url = *url;
        return true;
    }
    const std::span<const RTextMapping> textFrames =
        shortIds ? std::span<const RTextMapping>(kTextFramesV2) : kTextFramesV3;
    for (const RTextMapping& mapping : textFrames) {
        if (mapping.id == id) {
            tags.*mapping.field =
                mapping.field == &RAdvancedTags::genre ? ResolveID3v2Genre(text) : text;
            return true;
        }
    }
    if (shortIds) {
        return false;
    }
    if (id == "POSS") {
        const auto position = DecodeID3v2Position(frame.data);
        if (position) {
            tags.v_synchpos = *position;
        }
        return position.has_value();
    }
    if (id == "POPM") {
        const auto rating = DecodeID3v2PopularimeterRating(frame.data);
        if (rating) {
            tags.v_rating = *rating;
        }
        return rating.has_value();
    }
    if (id == "PRIV") {
        const auto privateData = DecodeID3v2PrivateData(frame.data);
        if (!privateData) {
            return false;
        }
        if (privateData->rating) {
            tags.v_rating = *privateData->rating;
        }
        if (!privateData->groups.empty()) {
            tags.v_groups = privateData->groups;
        }
        return true;
    }
    if (id == "APIC") {
        const auto picture = DecodeID3v2Picture(frame.data);
        if (!picture) {
            return false;
        }
        RCover cover;
        cover.CoverType = picture->pictureType;
        cover.CoverTypeText = CoverTypeDescription(picture->pictureType);
        cover.CoverStream.assign(picture->pictureData.begin(), picture->pictureData.end());
        cover.CoverMime = picture->mime;
        handler.fCovers.push_back(std::move(cover));
        return true;
    }
    return false;
}

void TakeFrame(const RID3v2Frame& frame, bool shortIds, bool readbinaryobjects,
               TAdvancedDatahandler& handler) {
    if (!frame.contentInside || frame.data.size() <= MinimumContents(frame.id)) {
        return;
    }
    const bool binary = IsID3v2BinaryFrame(frame.id);
    if (binary && !readbinaryobjects) {
        return;
    }
    // Compressed or encrypted contents have no readable text.
    const std::string text = binary || frame.compressedOrEncrypted
                                 ? std::string()
                                 : DecodeID3v2FrameText(frame.data, frame.id);
    if (!frame.compressedOrEncrypted && MapFrame(frame, text, shortIds, handler)) {
        return;
    }
    // Version-2.2 frames cannot be written back into the version-2.3 tag.
    if (shortIds || !HasFourCharacters(frame.id)) {
        return;
    }
    RAdvancedRawTag raw;
    raw.frametype = tt_id3v2;
    raw.framename = frame.id;
    raw.frameflags.assign(frame.flags.begin(), frame.flags.end());
    raw.frameiscompressedorencryped = frame.compressedOrEncrypted;
    const auto prefix = frame.Prefix();
    raw.framewertraw.reserve(prefix.size() + frame.data.size());
    raw.framewertraw.assign(prefix.begin(), prefix.end());
    raw.framewertraw.insert(raw.framewertraw.end(), frame.data.begin(), frame.data.end());
    raw.framewertString = text;
    raw.DebugFrameOffset = frame.headerOffset;
    raw.DebugFrameLen = frame.storedSize;
    handler.fMoreTags.push_back(std::move(raw));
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

} // namespace

bool TAdvancedID3::loadfromfile_id3v2(const std::string& filename, RTagtyp tagtyp_,
                                      bool readbinaryobjects) {
    TAdvancedDatahandler& handler = fDataHandler;
    handler.BeginLoad(tagtyp_);
    try {
        TFileStream file = TFileStream::OpenRead(filename);
        if (file.Size() < kMinFileSize) {
            throw ETagFileError(filename + " < 512");
        }
        std::array<std::uint8_t, kID3v2HeaderSize> headerBytes{};
        file.ReadBuffer(headerBytes);
        const auto header = ParseID3v2Header(headerBytes);
        if (!header) {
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
        WalkID3v2Frames(*header, PrepareID3v2FrameArea(*header, body),
                        [&](const RID3v2Frame& frame) {
                            TakeFrame(frame, shortIds, readbinaryobjects, handler);
                        });
        return true;
    } catch (const std::exception& error) {
        handler.fError = std::string(error.what()) + " (loadfromfileid3v2)";
        return false;
    }
}

std::size_t TAdvancedID3::BuildTag(bool writeunicode) {
    RAdvancedTags& tags = fDataHandler.fTags;
    for (std::string* field : {&tags.Track, &tags.Title, &tags.Artist, &tags.Album, &tags.Year,
                               &tags.genre, &tags.comment, &tags.orgartist, &tags.composer,
                               &tags.url, &tags.copyright, &tags.encoder, &tags.bpm}) {
        *field = TrimTagText(*field);
    }

    TID3v2TagBuilder builder(fDataHandler.buffer());
    AddFrameOrFail(builder, "TIT2", EncodeID3v2TextFrame(tags.Title, writeunicode));
    AddFrameOrFail(builder, "TPE1", EncodeID3v2TextFrame(tags.Artist, writeunicode));
    AddFrameOrFail(builder, "TALB", EncodeID3v2TextFrame(tags.Album, writeunicode));
    AddFrameOrFail(builder, "TYER", EncodeID3v2TextFrame(tags.Year, writeunicode));
    AddFrameOrFail(builder, "TCON", EncodeID3v2TextFrame(tags.genre, writeunicode));
    AddFrameOrFail(builder, "TRCK", EncodeID3v2TextFrame(tags.Track, writeunicode));
    AddFrameOrFail(builder, "TOPE", EncodeID3v2TextFrame(tags.orgartist, writeunicode));
    AddFrameOrFail(builder, "TCOM", EncodeID3v2TextFrame(tags.composer, writeunicode));
    AddFrameOrFail(builder, "WOAR", EncodeID3v2UrlFrame(tags.url));
    AddFrameOrFail(builder, "COMM",
                   EncodeID3v2CommentFrame(tags.comment, ID3v2CommentLanguage(), writeunicode));
    AddFrameOrFail(builder, "TCOP", EncodeID3v2TextFrame(tags.copyright, writeunicode));
    AddFrameOrFail(builder, "TENC", EncodeID3v2TextFrame(tags.encoder, writeunicode));
    AddFrameOrFail(builder, "TBPM", EncodeID3v2TextFrame(tags.bpm, writeunicode));
    AddFrameOrFail(builder, "PRIV", EncodeID3v2PrivateFrame(tags.v_rating, tags.v_groups));
    AddFrameOrFail(builder, "POPM", EncodeID3v2PopularimeterFrame(tags.v_rating));
    AddFrameOrFail(builder, "POSS", EncodeID3v2PositionFrame(tags.v_synchpos));
    for (const RCover& cover : fDataHandler.fCovers) {
        AddFrameOrFail(
            builder, "APIC",
            EncodeID3v2PictureFrame(cover.CoverMime, cover.CoverType, cover.CoverStream));
    }
    const RAdvancedRawTags& kept = fDataHandler.fMoreTags;
    for (std::size_t index = 0; index < kept.size() && index < kMaxKeptFramesWritten; ++index) {
        const RAdvancedRawTag& raw = kept[index];
        if (raw.frametype == tt_id3v2 && HasFourCharacters(raw.framename) &&
            raw.frameflags.size() == 2) {
            AddFrameOrFail(builder, raw.framename, raw.frameflags, raw.framewertraw);
        }
    }
    return builder.Finish();
}

bool TAdvancedID3::savetofile_id3v2(const std::string& filename, bool keintag,
                                    const PcbTagUserProcess& userprocesspointer,
                                    bool writeunicode) {
    TAdvancedDatahandler& handler = fDataHandler;
    handler.fError.clear();
    std::string temporaryName;
    try {
        Report(userprocesspointer, "Preset");
        TFileStream original = TFileStream::OpenRead(filename);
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
            return true;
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
            tagLength = BuildTag(writeunicode);
        }
        temporaryName = handler.FIO_createtmpfilename(filename);
        TFileStream temporary = handler.FIO_createtmpfilestream(temporaryName);
        if (tagLength > 0) {
            // Written before the copy, which reuses the buffer the tag was built in.
            temporary.WriteBuffer(handler.buffer().first(tagLength));
        }
        Report(userprocesspointer, "copydata");
        handler.FIO_copyfiledata(original, temporary, "(copy data)", userprocesspointer,
                                 oldTagLength, 0);
        temporary.Close();
        original.Close();
        Report(userprocesspointer, "movefile");
        handler.FIO_movefile(temporaryName, filename);
        return true;
    } catch (const std::exception& error) {
        handler.fError = "savtofileid3v2: " + std::string(error.what());
        if (!temporaryName.empty()) {
            handler.FIO_deletetmpfile(temporaryName, filename);
        }
        return false;
    }
}
