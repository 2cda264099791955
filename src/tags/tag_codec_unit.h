#pragma once

#include "mediaformat_unit.h"
#include "tag_advanced_datahandler_unit.h"

#include <cstddef>
#include <memory>
#include <string>

// What a save is asked to do.
struct RTagSaveRequest {
    bool keintag = false;      // remove the tag instead of writing the values
    bool writeunicode = false; // ID3v2 texts as UTF-16, else Windows-1252
    PcbTagUserProcess progress = {};
};

// The reader and writer of one tag format, working on the data handler it was made with. Load
// resets nothing itself (the caller does) and returns false with the text in the data handler's
// fError. Save writes the data handler's values into the file (or removes the tag) through the
// one save skeleton (TTagFileSave): the original stays as it was on any failure, and the text of
// the failure, in words, is in fError.
class ITagCodec {
public:
    explicit ITagCodec(TAdvancedDatahandler& dataHandler) : fDataHandler(dataHandler) {}
    virtual ~ITagCodec() = default;
    ITagCodec(const ITagCodec&) = delete;
    ITagCodec& operator=(const ITagCodec&) = delete;

    virtual bool Load(const std::string& filename, bool readbinaryobjects) = 0;
    // Whether Save can write the format at all; false: Save returns false without a text.
    virtual bool Writes() const { return false; }
    bool Save(const std::string& filename, const RTagSaveRequest& request);
    // Whether removing the tag writes one from reset values, so that the caller resets the values
    // first (and they show the removal); the other formats delete their tag themselves.
    virtual bool RemovalResetsValues() const { return false; }
    // The format's part of a save: reads what it needs from save.Original(), writes the new file
    // into save.CreateTemporary() and calls save.Replace(); or neither, when the file already
    // holds what is asked. Raises on any failure.
    virtual void Write(TTagFileSave& save, const RTagSaveRequest& request);

protected:
    TAdvancedDatahandler& fDataHandler;
};

// The text of a failed save: what failed, in words.
std::string TagNotSavedText(const std::string& filename, const std::string& failure);

// The codec of a tag format of the table of formats (mediaformat_unit.h), working on dataHandler.
// RTagCodec::none gives a codec that reads no tag (true, nothing present) and writes none.
std::unique_ptr<ITagCodec> MakeTagCodec(RTagCodec format, TAdvancedDatahandler& dataHandler);
// How many tag formats there are (RTagCodec::none included).
inline constexpr std::size_t kTagCodecCount = static_cast<std::size_t>(RTagCodec::midi) + 1;
