#pragma once

#include "tag_advanced_datahandler_unit.h"
#include "tag_definitions_unit.h"

#include <cstdint>
#include <string>

// The ID3v2 tag at the start of MPEG audio and AAC files: reads versions 2.2, 2.3 and 2.4 into
// the data handler and writes its values as an ID3v2.3 tag.
//
// Field mapping (version 2.3/2.4 frame, version 2.2 frame):
//   Title TIT2 TT2, Artist TPE1 TP1, Album TALB TAL, Year TYER TYE, genre TCON TCO (references
//   such as "(17)" resolved), Track TRCK TRK, orgartist TOPE TOA, composer TCOM TCM, url WXXX or
//   WOAR / WXX or WAR, comment COMM COM (the one without description), copyright TCOP / TCR or
//   WCP, encoder TENC TEN, bpm TBPM TBP, v_synchpos POSS, v_rating POPM and the private PRIV
//   frame, v_groups the private PRIV frame, covers APIC.
// Every other frame of version 2.3/2.4 is kept in the unmapped items (in the form of version 2.3)
// and written back; unmapped frames of version 2.2 are dropped.
class TAdvancedID3 : public TAdvancedFormat {
public:
    // Largest tag (header included) read; a larger one is cut to this size.
    static constexpr std::int32_t kMaxTagSize = 5'241'857;

    using TAdvancedFormat::TAdvancedFormat;

    // Reads the file's tag. True with tagPresent false when the file has none; true with the tag
    // cut and Error "ID3v2-Tag header len error [>buffer]" when it is larger than kMaxTagSize.
    // False, with Error ending in " (loadfromfileid3v2)", for a file of 512 bytes or less
    // (filename + " < 512"), a tag of no size, or a read error. readbinaryobjects false skips
    // pictures and the other binary frames.
    bool loadfromfile_id3v2(const std::string& filename, RTagtyp tagtyp_, bool readbinaryobjects);

    // Writes the data handler's values as an ID3v2.3 tag in place of the file's tag, or removes
    // the tag (keintag), through a temporary file that replaces the original; values that are all
    // empty remove the tag too. Text fields are trimmed in the data handler first. Texts are
    // UTF-16 when writeunicode, else Windows-1252. Progress: "Preset", "tagcreate", "copydata",
    // "movefile", and the copy as "(copy data)". Refused (the file untouched): a file of 512 bytes
    // or less, a tag too large for the work buffer, an old tag that claims more than the file or
    // was larger than the reader takes in, and an MP4 container (a tag can only be removed from
    // it). On any failure the original stays as it was and Error is "savtofileid3v2: " + the
    // failure.
    bool savetofile_id3v2(const std::string& filename, bool keintag,
                          const PcbTagUserProcess& userprocesspointer, bool writeunicode);

private:
    // Builds the tag in the work buffer; its length, 0 when it has no frame. Raises ETagFileError
    // when it does not fit.
    std::size_t BuildTag(bool writeunicode);
};
