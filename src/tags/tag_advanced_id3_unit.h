#pragma once

#include "tag_advanced_datahandler_unit.h"
#include "tag_codec_unit.h"
#include "tag_definitions_unit.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct RID3v2Frame;

// The ID3v2 tag at the start of MPEG audio and AAC files: reads versions 2.2, 2.3 and 2.4 into
// the data handler and writes its values as an ID3v2.4 tag when it read one, else as an ID3v2.3
// tag.
//
// Field mapping (version 2.3/2.4 frame; a version-2.2 frame is first converted to its
// version-2.3 counterpart, TT2 to TIT2, PIC to APIC, ...):
//   Title TIT2, Artist TPE1, Album TALB, Year TYER (without one: the first four digits of TDRC;
//   written as TDRC in version 2.4; TDAT and TIME go with it), genre TCON (references such as
//   "(17)" resolved), Track TRCK, orgartist TOPE, composer TCOM, url WXXX or WOAR, comment COMM
//   (the one without description), copyright TCOP, encoder TENC, bpm TBPM, v_synchpos POSS,
//   v_rating POPM and the private PRIV frame, v_groups the private PRIV frame, covers APIC (with
//   their descriptions). Where several frames carry a field, the last one read gives its value.
// Several values of a text frame (version 2.4 separates them by zero characters) are read joined
// with "/", the separator of version 2.3; written back unchanged they stay separate.
// Every other frame is kept in the unmapped items (in the form of version 2.3) and written back.
// A version-2.2 frame that version 2.3 has no counterpart for is kept under its own id; a save
// refuses such a tag.
//
// A save changes only what the user changed since the load: the frames that carried a field the
// user left alone are written back as they were read (all of them, in their order), a picture
// still equal to one read is written back as read, and only changed fields get new frames.
// What the tag's version cannot hold is the exception: in version 2.3 a lone TDRC becomes TYER,
// TDAT and TIME where they hold it whole, and texts in UTF-8 or UTF-16BE become UTF-16; version
// 2.4 leaves out a frame whose id is not four capital letters or digits.
class TAdvancedID3 : public ITagCodec {
public:
    // Largest tag (header included) read; a larger one is cut to this size.
    static constexpr std::int32_t kMaxTagSize = 5'241'857;

    using ITagCodec::ITagCodec;

    // Reads the file's tag. True with tagPresent false when the file has none; true with the tag
    // cut and Error "ID3v2-Tag header len error [>buffer]" when it is larger than kMaxTagSize.
    // False, with Error ending in " (loadfromfileid3v2)", for a file of 512 bytes or less
    // (filename + " < 512"), a tag of no size, or a read error. readbinaryobjects false skips
    // pictures and the other binary frames.
    bool Load(const std::string& filename, bool readbinaryobjects) override;
    bool Writes() const override { return true; }
    bool RemovalResetsValues() const override { return true; }

    // Writes the data handler's values as an ID3v2.3 tag, or ID3v2.4 when the values were loaded
    // from one (frame sizes syncsafe, flags of version 2.4, the year as TDRC), in place of the
    // file's tag, or removes the tag (keintag), through a temporary file that replaces the
    // original; values that are all empty remove the tag too. Text fields are trimmed in the data
    // handler first. Texts are UTF-16 when writeunicode, else Windows-1252. Progress: "Preset",
    // "tagcreate", "copydata", "movefile", and the copy as "(copy data)". Refused (the file
    // untouched): a file of 512 bytes or less, a tag too large for the work buffer, an old tag
    // that claims more than the file or was larger than the reader takes in, an MP4 container (a
    // tag can only be removed from it), and a kept version-2.2 frame without version-2.3
    // counterpart ("ID3v2.2-Frame " + id + " kann nicht als ID3v2.3 geschrieben werden"). On any
    // failure the original stays as it was and Error is TagNotSavedText of the failure.
    void Write(TTagFileSave& save, const RTagSaveRequest& request) override;

private:
    // A frame the reader took into the values or the covers, as read (in the form of version
    // 2.3), for writing it back while the user leaves what it carries alone.
    struct RStoredFrame {
        std::string id;
        std::array<std::uint8_t, 2> flags{};
        TBytes contents;              // the bytes of the flags (group id, ...), then the data
        std::size_t prefixLength = 0; // of those bytes
        std::uint32_t carries = 0;    // the fields it carries, or a picture
        std::size_t slot = 0;         // where the writer puts it among the frames it builds
    };

    // Takes one frame of the walk into the values, the covers, the stored or the unmapped frames.
    void TakeFrame(const RID3v2Frame& read, bool shortIds, bool readbinaryobjects);
    // What every successful load ends with: the stored frames belong to the values as loaded.
    void FinishLoad();
    // Whether the stored frames are those of the values in the data handler: nothing reset or
    // loaded (by another format) since this reader's load.
    bool StoredFramesApply() const;
    // The stored picture frame equal to the cover and not used yet; nothing when none is.
    const RStoredFrame* FindStoredPicture(const RCover& cover, std::vector<bool>& used) const;
    // Builds the tag in the work buffer; its length, 0 when it has no frame. Raises ETagFileError
    // when it does not fit or holds a frame version 2.3 cannot hold.
    std::size_t BuildTag(bool writeunicode);

    std::vector<RStoredFrame> fStored;
    RAdvancedTags fStoredTags; // the values as the stored frames gave them
    bool fStoredValid = false;
    bool fYearFromTyer = false; // the load found TYER, which gives the year before TDRC
};
