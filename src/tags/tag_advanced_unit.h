#pragma once

#include "tag_advanced_datahandler_unit.h"
#include "tag_codec_unit.h"
#include "tag_cover_unit.h"
#include "tag_definitions_unit.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// The extended tag of a media file, whatever its format: the facade through which the program
// reads and writes tags. It owns one data handler (values, covers, the 5 MiB work buffer) and,
// made on first use, one codec (ITagCodec, tag_codec_unit.h) per tag format, all working on that
// handler. Which format applies is decided by the file's extension alone, through the table of
// formats (mediaformat_unit.h); MakeTagCodec gives its codec. Every save goes through the codec's
// Save and so through the one save skeleton (TTagFileSave).
//
// One object belongs to one thread at a time; each worker has its own.

struct RMediaFormat;

// What the library can do with a file, by its extension.
struct RTagSupport {
    bool supportread = false;
    bool supportwrite = false;
    bool supportcover = false;
    bool supportrating = false;
};

class TAdvancedTag {
public:
    TAdvancedTag();
    virtual ~TAdvancedTag();
    TAdvancedTag(const TAdvancedTag&) = delete;
    TAdvancedTag& operator=(const TAdvancedTag&) = delete;

    // By extension: MP3/MP2/AAC read, write, cover, rating; WMA/WMV read, write, rating; FLAC,
    // Ogg (OGG, OGA, OPUS) and MP4 (MP4, M4A, M4B, M4P) read, write, cover; MID and WAV read.
    static void tagsupport(const std::string& filename, bool& supportread, bool& supportwrite,
                           bool& supportcover, bool& supportrating);
    static RTagSupport tagsupport(const std::string& filename);

    // Resets everything, then runs the reader of the file's format. With readbinaryobjects false
    // pictures and other binary frames are skipped: enough for reading, but load with true before
    // a savetofile or those frames are lost. True also for an existing file no reader handles
    // (TagPresent false, TagTyp tt_unsupported). A missing file: false, Error = filename +
    // " Datei wurde nicht gefunden".
    bool loadfromfile(const std::string& filename, bool readbinaryobjects);
    // Writes the current values into the file's tag (texts as UTF-16 when writeunicode, else
    // ANSI) through a temporary file; the original stays as it was on any failure. False when no
    // writer applies to the format.
    bool savetofile(const std::string& filename, const PcbTagUserProcess& userprocesspointer,
                    bool writeunicode);
    // Removes the extended tag from the file (resetting the values first where the format asks).
    bool kill(const std::string& filename, const PcbTagUserProcess& userprocesspointer);
    // Resets error, type, version, size, presence, every field and the covers; the unmapped items
    // unless keepmoretags.
    void cleanup(bool keepmoretags);

    // The identity filename had when this object loaded it, or after this object's last save of
    // it the identity of the file that save wrote; nothing for another file.
    std::optional<RFileIdentity> FileIdentity(const std::string& filename) const {
        return fDataHandler->LoadedIdentity(filename);
    }
    const std::string& Error() const { return fDataHandler->fError; }
    RTagtyp TagTyp() const { return fDataHandler->ftagtyp; }
    std::uint8_t TagVers() const { return fDataHandler->ftagvers; }
    std::int32_t TagSize() const { return fDataHandler->ftagsize; }
    bool TagPresent() const { return fDataHandler->ftagpresent; }
    const RCovers& Covers() const { return fDataHandler->fCovers; }
    const RAdvancedRawTags& moretags() const { return fDataHandler->fMoreTags; }

    // The whole field set as one copy.
    RAdvancedTags supportedtags() const { return fDataHandler->fTags; }
    void setsupportedtags(const RAdvancedTags& tags) { fDataHandler->fTags = tags; }

    // One property per field, straight onto the data handler's values.
    const std::string& Track() const { return fDataHandler->fTags.Track; }
    void setTrack(const std::string& value) { fDataHandler->fTags.Track = value; }
    const std::string& Title() const { return fDataHandler->fTags.Title; }
    void setTitle(const std::string& value) { fDataHandler->fTags.Title = value; }
    const std::string& Artist() const { return fDataHandler->fTags.Artist; }
    void setArtist(const std::string& value) { fDataHandler->fTags.Artist = value; }
    const std::string& Album() const { return fDataHandler->fTags.Album; }
    void setAlbum(const std::string& value) { fDataHandler->fTags.Album = value; }
    const std::string& Year() const { return fDataHandler->fTags.Year; }
    void setYear(const std::string& value) { fDataHandler->fTags.Year = value; }
    const std::string& Genre() const { return fDataHandler->fTags.genre; }
    void setGenre(const std::string& value) { fDataHandler->fTags.genre = value; }
    const std::string& Comment() const { return fDataHandler->fTags.comment; }
    void setComment(const std::string& value) { fDataHandler->fTags.comment = value; }
    const std::string& OrgArtist() const { return fDataHandler->fTags.orgartist; }
    void setOrgArtist(const std::string& value) { fDataHandler->fTags.orgartist = value; }
    const std::string& Composer() const { return fDataHandler->fTags.composer; }
    void setComposer(const std::string& value) { fDataHandler->fTags.composer = value; }
    const std::string& Url() const { return fDataHandler->fTags.url; }
    void setUrl(const std::string& value) { fDataHandler->fTags.url = value; }
    const std::string& Copyright() const { return fDataHandler->fTags.copyright; }
    void setCopyright(const std::string& value) { fDataHandler->fTags.copyright = value; }
    const std::string& Encoder() const { return fDataHandler->fTags.encoder; }
    void setEncoder(const std::string& value) { fDataHandler->fTags.encoder = value; }
    const std::string& Bpm() const { return fDataHandler->fTags.bpm; }
    void setBpm(const std::string& value) { fDataHandler->fTags.bpm = value; }
    const std::string& v_groups() const { return fDataHandler->fTags.v_groups; }
    void setv_groups(const std::string& value) { fDataHandler->fTags.v_groups = value; }
    std::int32_t v_rating() const { return fDataHandler->fTags.v_rating; }
    void setv_rating(std::int32_t value) { fDataHandler->fTags.v_rating = value; }
    std::int32_t v_synchpos() const { return fDataHandler->fTags.v_synchpos; }
    void setv_synchpos(std::int32_t value) { fDataHandler->fTags.v_synchpos = value; }

    // Forwarded to the data handler.
    void ClearCovers();
    std::unique_ptr<TCoverPicture> GetNewCoverInstance(std::int32_t iCoverIndex) const;
    bool SetCoverFromFile(const std::string& CoverFile, std::uint8_t CoverType);

    // The shared values, for the tag editor's raw views and for tests.
    TAdvancedDatahandler& DataHandler() { return *fDataHandler; }
    const TAdvancedDatahandler& DataHandler() const { return *fDataHandler; }

private:
    // The codec of the file's format, kept from load to save (it remembers what it read).
    ITagCodec& CodecOf(const RMediaFormat& format);

    std::unique_ptr<TAdvancedDatahandler> fDataHandler;
    std::array<std::unique_ptr<ITagCodec>, kTagCodecCount> fCodecs;
};
