#pragma once

#include "tag_advanced_datahandler_unit.h"
#include "tag_codec_unit.h"
#include "tag_definitions_unit.h"

#include <cstdint>
#include <span>
#include <string>

// The descriptive fields of a WAV file, from its RIFF LIST chunk of type INFO. Read only.
//
// Sub-chunk ids (exact, case-sensitive) and fields: ITRK Track, INAM Title, IART Artist,
// IALB Album, IYER Year, IGNR genre, ICMT comment, ICOM composer, IURL url, BCPR copyright,
// ISFT encoder, IPBM bpm. Where these are absent, the ids most writers use fill the same
// fields: IPRT Track, IPRD Album, ICRD Year, ICOP copyright. Other sub-chunks are ignored. Values
// are UTF-8 and trimmed (their terminating zero with them).

// Fills tags from the contents of a LIST INFO chunk ("INFO" and the sub-chunks); a later
// sub-chunk of one id wins. Reads nothing beyond the contents.
void ReadRiffInfoList(std::span<const std::uint8_t> contents, RAdvancedTags& tags);

class TAdvancedWav : public ITagCodec {
public:
    // Shorter files are refused.
    static constexpr std::int64_t kMinFileSize = 512;

    using ITagCodec::ITagCodec;

    // True with tagPresent false for a file that is no RIFF WAVE file or has no LIST INFO chunk;
    // the first LIST chunk of type INFO is read (at most the work buffer's size of it). False,
    // without an error text, for a file shorter than 512 bytes, a chunk of length 0 met before
    // the INFO list, or a read error.
    bool Load(const std::string& filename, bool readbinaryobjects) override;
};
