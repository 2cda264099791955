// Arbitrary bytes as the start of an MP3 file through the ID3v2 reader, then through the writer:
// the reader stays within its data and gives sound values; a save without changes keeps the
// bytes behind the old tag and reads back exactly as before, and a save that changes the title
// changes nothing else; a failed write leaves the file untouched.
#include "fuzz_support.h"
#include "id3v2_frames_unit.h"
#include "tag_advanced_id3_unit.h"
#include "unicode_util_unit.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

// What the writer keeps of a file: everything behind the ID3v2 tag at its start.
Bytes AfterTag(const Bytes& file) {
    const auto header = ParseID3v2Header(file);
    if (!header || header->bodySize == 0) {
        return file;
    }
    const auto tagSize = static_cast<std::size_t>(header->SizeInFile());
    return tagSize >= file.size()
               ? Bytes{}
               : Bytes(file.begin() + static_cast<std::ptrdiff_t>(tagSize), file.end());
}

void CheckLoaded(const TAdvancedDatahandler& handler) {
    Require(handler.tagSize() >= 0 && handler.tagSize() <= TAdvancedID3::kMaxTagSize);
    for (const RCover& cover : handler.fCovers) {
        Require(cover.CoverStream.size() >= 2);
    }
    for (const RAdvancedRawTag& raw : handler.fMoreTags) {
        Require(raw.frametype == tt_id3v2 && raw.frameflags.size() == 2);
        // Three-letter frames (version 2.2 and below) without version-2.3 counterpart keep their
        // own id.
        Require(Utf8ToUtf16(raw.framename).size() == 4 || handler.tagVers() < 3);
        Require(raw.framewertString.find('\0') == std::string::npos);
    }
    const RAdvancedTags& tags = handler.fTags;
    Require(tags.v_rating >= 0 && tags.v_rating <= 5 && tags.v_synchpos >= 0);
    for (const std::string* text : {&tags.Title, &tags.Artist, &tags.Album, &tags.comment,
                                    &tags.genre, &tags.url, &tags.v_groups}) {
        Require(text->find('\0') == std::string::npos);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TAdvancedDatahandler handler;
    static TAdvancedID3 id3(handler);
    static const std::string path = FuzzWorkDirectory() + "/input.mp3";

    // Stand-in audio behind the input, so that short inputs pass the 512-byte minimum.
    Bytes original(data, data + size);
    for (std::size_t index = 0; index < 700; ++index) {
        original.push_back(static_cast<std::uint8_t>(index * 31 + 7));
    }
    WriteFuzzInput(path, original.data(), original.size());

    handler.cleanup(false);
    if (!id3.Load(path, true)) {
        return 0;
    }
    CheckLoaded(handler);
    const bool cut = !handler.error().empty();
    const RAdvancedTags before = handler.fTags;
    const RCovers coversBefore = handler.fCovers;
    const RAdvancedRawTags keptBefore = handler.fMoreTags;

    if (!id3.Save(path, {.writeunicode = true})) {
        Require(ReadFuzzFile(path) == original);
        return 0;
    }
    Require(!cut); // a tag that was not read completely is never replaced
    const Bytes written = ReadFuzzFile(path);
    const Bytes audio = AfterTag(original);
    Require(written == audio || AfterTag(written) == audio);

    if (written == audio || written.size() <= 512) {
        // No tag was written (nothing to write: what follows, perhaps another tag, is read
        // next), or the old tag took so much that too little is left to be read.
        return 0;
    }
    // Nothing changed: every value, cover and kept frame reads back as it was (kept frames of a
    // tag below version 2.4 in the encodings version 2.3 has; a tag of version 2.4 stays one).
    const bool version4 = handler.tagVers() >= 4;
    const auto keptAsWritten = [&](const RAdvancedRawTag& raw) {
        RAdvancedRawTag expected = raw;
        if (!version4) {
            expected.framewertraw =
                ID3v23FrameContents(raw.framename, raw.frameflags, raw.framewertraw);
        }
        return expected;
    };
    // A tag of version 2.4 leaves out frames without a valid id.
    RAdvancedRawTags keptWritten;
    for (const RAdvancedRawTag& raw : keptBefore) {
        if (!version4 || IsID3v2FrameId(raw.framename)) {
            keptWritten.push_back(keptAsWritten(raw));
        }
    }
    const auto sameKept = [&](const RAdvancedRawTags& after) {
        Require(after.size() == keptWritten.size());
        for (std::size_t index = 0; index < after.size(); ++index) {
            const RAdvancedRawTag& expected = keptWritten[index];
            Require(after[index].framename == expected.framename &&
                    after[index].frameflags == expected.frameflags &&
                    after[index].framewertraw == expected.framewertraw &&
                    after[index].framewertString == expected.framewertString);
        }
    };
    handler.cleanup(false);
    Require(id3.Load(path, true));
    CheckLoaded(handler);
    Require(handler.tagVers() == (version4 ? 4 : 3));
    Require(handler.fTags == before);
    Require(handler.fCovers == coversBefore);
    sameKept(handler.fMoreTags);

    // The title changed: the rest stays.
    handler.fTags.Title = "Neu";
    const Bytes beforeChange = ReadFuzzFile(path);
    if (!id3.Save(path, {.writeunicode = true})) {
        Require(ReadFuzzFile(path) == beforeChange); // a tag at the size limit
        return 0;
    }
    if (ReadFuzzFile(path).size() <= 512) {
        return 0; // a shorter title left too little to be read
    }
    handler.cleanup(false);
    Require(id3.Load(path, true));
    RAdvancedTags expected = before;
    expected.Title = "Neu";
    Require(handler.fTags == expected);
    Require(handler.fCovers == coversBefore);
    sameKept(handler.fMoreTags);
    return 0;
}
