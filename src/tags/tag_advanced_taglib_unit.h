#pragma once

#include "tag_advanced_datahandler_unit.h"
#include "tag_codec_unit.h"
#include "tag_definitions_unit.h"

#include <optional>
#include <string>

// The tags of Ogg Vorbis, Ogg Opus and MP4 files written through TagLib, and MP4 tags read
// through it (Ogg tags are read by our own Vorbis comment reader).
//
// TagLib changes only a temporary copy of the file; the copy is read back and compared with what
// was meant to be written before it replaces the original as every other writer replaces it
// (held, refused early, owner, mode and extended attributes kept). A failure at any point leaves
// the original as it was.
//
// Ogg: the comments are exactly those of the FLAC writer (tag_advanced_vorbis_unit.h), the covers
// METADATA_BLOCK_PICTURE comments. Ogg FLAC and other codecs in Ogg are not written.
//
// MP4 (iTunes items): Title ©nam, Artist ©ART, Album ©alb, Track trkn ("3" or "3/12"), Year
// ©day, genre ©gen (read also from gnre), comment ©cmt, composer ©wrt, copyright cprt, encoder
// ©too, bpm tmpo (a whole number), orgartist ----:com.apple.iTunes:PERFORMER; covers covr (JPEG,
// PNG, BMP or GIF; read as front covers). Every other item is kept in the unmapped items
// (frametype tt_mp4, framename the item's name) and left in the file as it is; an item removed
// from the unmapped items is removed from the file. Rating, groups, URL and sync position have
// no place, as in FLAC.

namespace TagLib {
class IOStream;
}

class TAdvancedTagLib : public ITagCodec {
public:
    // tagtyp tt_mp4: MP4 files (read and write); tt_vorbis: Ogg Vorbis and Opus files (write).
    TAdvancedTagLib(TAdvancedDatahandler& dataHandler, RTagtyp tagtyp)
        : ITagCodec(dataHandler), fTagtyp(tagtyp) {}

    // Reads the MP4 items of filename (tagtyp tt_mp4; an Ogg file is read by TAdvancedVORBIS). True
    // with TagPresent false for a file TagLib does not take for MP4; false with Error ending in "
    // (loadfromfile_mp4)" when the file cannot be read or its atoms cannot be trusted (the text
    // then names the file and the atom). A save refuses such a file the same way.
    bool Load(const std::string& filename, bool readbinaryobjects) override;
    bool Writes() const override { return true; }

    // Writes the tag of an Ogg Vorbis or Opus file (tagtyp tt_vorbis; the codec told by the
    // contents) or of an MP4 file (tt_mp4); other contents are refused. keintag removes it
    // (every comment and picture, every MP4 item). Only what the user changed changes (fields
    // compared with the values as loaded; covers with those in the file). Text fields are trimmed
    // in the data handler first (all but v_groups); an MP4 track or BPM is stored in its
    // number form. Progress: "Preset", "CopyAudioData" (with the copy), "CreateTagFrame",
    // "movefile". On failure Error is TagNotSavedText of the failure and the file is as it
    // was.
    void Write(TTagFileSave& save, const RTagSaveRequest& request) override;

private:
    RTagtyp fTagtyp;
};

// Reads the MP4 items of a stream into handler as Load does (fields, unmapped items,
// covers, tag presence); for outside bytes in memory too. Nothing is read from a stream that
// does not begin with an ftyp atom. Returns why the atoms cannot be trusted
// (Mp4AtomFault, mp4_atoms_unit.h) when they cannot, and then reads nothing. Raises nothing.
std::optional<std::string> LoadMp4Tag(TagLib::IOStream& stream, TAdvancedDatahandler& handler);

// Keeps TagLib's diagnostics off the user's terminal; called before any use of TagLib.
void SilenceTagLib();
