// Arbitrary bytes as the start of a FLAC file through the reader, then through the writer: a save
// either leaves the file untouched or keeps every block but padding, comment and pictures and the
// bytes behind the metadata as they were, and reads back alike; a save of one changed field reads
// back with that change alone; removing the tag always works on what the writer wrote.
#include "fuzz_support.h"
#include "tag_advanced_vorbis_unit.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

bool Rewritten(std::uint8_t type) {
    return type == kFlacBlockPadding || type == kFlacBlockVorbisComment ||
           type == kFlacBlockPicture;
}

// The data of the blocks the writer copies, in order.
std::vector<Bytes> KeptBlocks(const Bytes& file, const RFlacMetadata& metadata) {
    std::vector<Bytes> kept;
    for (const RFlacMetadataBlock& block : metadata.blocks) {
        if (Rewritten(block.type))
            continue;
        Bytes entry = {block.type};
        if (block.End() <= static_cast<std::int64_t>(file.size()))
            entry.insert(entry.end(), file.begin() + block.DataOffset(),
                         file.begin() + block.End());
        kept.push_back(entry);
    }
    return kept;
}

bool AsciiText(const std::string& text) {
    for (const char character : text) {
        if (static_cast<unsigned char>(character) >= 0x80)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TAdvancedDatahandler handler;
    static TAdvancedVORBIS vorbis(handler, tt_flac);
    static const std::string path = FuzzWorkDirectory() + "/input.flac";

    // Stand-in audio behind the input, so that short inputs pass the 512-byte minimum.
    Bytes original(data, data + size);
    for (std::size_t index = 0; index < 700; ++index)
        original.push_back(static_cast<std::uint8_t>(index * 31 + 7));
    WriteFuzzInput(path, original.data(), original.size());

    handler.cleanup(false);
    Require(vorbis.Load(path, true));
    const RAdvancedTags before = handler.fTags;
    const RAdvancedRawTags moreBefore = handler.fMoreTags;
    const RCovers coversBefore = handler.fCovers;

    if (!vorbis.Save(path, {})) {
        Require(ReadFuzzFile(path) == original);
        return 0;
    }
    const Bytes written = ReadFuzzFile(path);
    const RFlacMetadata oldMetadata = WalkFlacMetadata(original);
    const RFlacMetadata newMetadata = WalkFlacMetadata(written);
    Require(newMetadata.end == TFlacWalkEnd::LastBlock);
    // 256 bytes of padding, more only where the file would be too short to be read again.
    Require(written.size() > TAdvancedVORBIS::kMinFileSize);
    Require(newMetadata.blocks.back().type == kFlacBlockPadding &&
            (newMetadata.blocks.back().length == 256 ||
             (newMetadata.blocks.back().length > 256 &&
              written.size() == TAdvancedVORBIS::kMinFileSize + 1)));
    Require(Bytes(written.begin() + newMetadata.audioOffset, written.end()) ==
            Bytes(original.begin() + oldMetadata.audioOffset, original.end()));
    Require(KeptBlocks(written, newMetadata) == KeptBlocks(original, oldMetadata));

    handler.cleanup(false);
    Require(vorbis.Load(path, true));
    Require(handler.fTags == before);
    Require(handler.fMoreTags.size() == moreBefore.size());
    for (std::size_t index = 0; index < moreBefore.size(); ++index) {
        Require(handler.fMoreTags[index].framename == moreBefore[index].framename &&
                handler.fMoreTags[index].framewertraw == moreBefore[index].framewertraw &&
                handler.fMoreTags[index].framewertString == moreBefore[index].framewertString);
    }
    Require(handler.fCovers.size() == coversBefore.size());
    for (std::size_t index = 0; index < coversBefore.size(); ++index) {
        const RCover& cover = handler.fCovers[index];
        Require(cover.CoverType == coversBefore[index].CoverType &&
                cover.CoverStream == coversBefore[index].CoverStream &&
                cover.CoverDescription == coversBefore[index].CoverDescription);
        // The MIME type is written in Windows-1252 and read one character per byte.
        Require(!AsciiText(coversBefore[index].CoverMime) ||
                cover.CoverMime == coversBefore[index].CoverMime);
    }

    // One field changed, chosen by the input; the others and the unmapped items stay.
    static constexpr std::string RAdvancedTags::*kFields[] = {
        &RAdvancedTags::Title,     &RAdvancedTags::Artist,    &RAdvancedTags::Album,
        &RAdvancedTags::Track,     &RAdvancedTags::genre,     &RAdvancedTags::Year,
        &RAdvancedTags::copyright, &RAdvancedTags::orgartist, &RAdvancedTags::composer,
        &RAdvancedTags::comment,   &RAdvancedTags::bpm,       &RAdvancedTags::encoder};
    RAdvancedTags changed = handler.fTags;
    changed.*kFields[size % std::size(kFields)] = size % 2 == 0 ? "Neu" : "";
    handler.fTags = changed;
    const Bytes beforeChange = ReadFuzzFile(path);
    if (vorbis.Save(path, {})) {
        handler.cleanup(false);
        Require(vorbis.Load(path, true));
        Require(handler.fTags == changed);
        Require(handler.fMoreTags.size() == moreBefore.size());
        for (std::size_t index = 0; index < moreBefore.size(); ++index)
            Require(handler.fMoreTags[index].framewertraw == moreBefore[index].framewertraw);
    } else {
        Require(ReadFuzzFile(path) == beforeChange);
    }

    Require(vorbis.Save(path, {.keintag = true}));
    const Bytes killed = ReadFuzzFile(path);
    const RFlacMetadata killedMetadata = WalkFlacMetadata(killed);
    for (const RFlacMetadataBlock& block : killedMetadata.blocks)
        Require(block.type != kFlacBlockVorbisComment && block.type != kFlacBlockPicture);
    Require(KeptBlocks(killed, killedMetadata) == KeptBlocks(original, oldMetadata));
    return 0;
}
