#pragma once

#include "tag_advanced_datahandler_unit.h"
#include "tag_codec_unit.h"
#include "tag_definitions_unit.h"

#include <cstdint>
#include <span>
#include <string>

// The text meta events that open the first track of a Standard MIDI File. Read only.
//
// Meta event types and fields (texts one character per byte, trimmed; a later event of one kind
// wins): 1 comment, 2 copyright, 3 Title, 8 Title, 9 Artist, 10 copyright. Types 0 to 10 mark
// the tag present; higher types (tempo, time signature, ...) are stepped over.

// Reads the meta events at delta time 0 at the start of the first MTrk chunk in bytes (the start
// of the file); reading ends at the first other event, at the end of that chunk and at the end of
// bytes. True when a meta event of type 0 to 10 was found.
bool ReadMidiTextEvents(std::span<const std::uint8_t> bytes, RAdvancedTags& tags);

class TAdvancedMIDI : public ITagCodec {
public:
    // Bytes read from the start of the file.
    static constexpr std::int64_t kReadWindow = 10'240;
    // Files of this size or smaller are refused.
    static constexpr std::int64_t kMinFileSize = 512;

    using ITagCodec::ITagCodec;

    // True, also when the file holds no text event; false, Error ending in
    // " (loadfromfile_midi)", for a file of 512 bytes or less (filename + " < 512") or a read
    // error.
    bool Load(const std::string& filename, bool readbinaryobjects) override;
};
