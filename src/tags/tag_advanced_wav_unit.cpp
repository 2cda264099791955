/*
 * Reads the descriptive text of a RIFF WAVE file. Load checks the RIFF and WAVE ids, then walks
 * the top-level chunks from offset 12, each an 8-byte header followed by data padded to even
 * length, until it meets a LIST chunk whose contents begin with "INFO". Those contents are read
 * into the data handler's work buffer and passed to ReadRiffInfoList. It walks the sub-chunks and
 * fills the tags, and values under the field table's own ids take precedence over those under the
 * standard ids.
 */
#include "tag_advanced_wav_unit.h"

#include "byteorder_unit.h"
#include "tag_fields_unit.h"
#include "textutil_unit.h"
#include "unicode_decode_unit.h"

#include <algorithm>
#include <array>
#include <exception>
#include <string_view>
#include <vector>

namespace {

using TInfoField = RTagFieldKey;

// Our own ids, from the field table.
constexpr const auto& kInfoFields = kTextFieldKeys<&RTagFieldInfo::riff>;

// The ids most WAV writers use (ffmpeg, Audacity, Windows) for fields the field table names
// otherwise; read where the table's own id is absent.
constexpr TInfoField kStandardInfoFields[] = {
    {"IPRT", &RAdvancedTags::Track},
    {"IPRD", &RAdvancedTags::Album},
    {"ICRD", &RAdvancedTags::Year},
    {"ICOP", &RAdvancedTags::copyright},
};

// The length in a chunk header; header holds the whole 8 bytes. RIFF lengths are unsigned 32-bit:
// chunks of 2 GiB and more (long recordings) exist.
std::uint32_t ChunkLength(std::span<const std::uint8_t> header) {
    // When ReadU32LE gives no value, the length is 0, which both walks treat as an empty chunk.
    return ReadU32LE(header, 4).value_or(0);
}

// Only the first id.size() bytes are compared, so a longer span matches by prefix: the whole
// 12-byte RIFF header matches "RIFF".
bool HasId(std::span<const std::uint8_t> bytes, std::string_view id) {
    return bytes.size() >= id.size() &&
           std::equal(id.begin(), id.end(), bytes.begin(), [](char expected, std::uint8_t byte) {
               return static_cast<std::uint8_t>(expected) == byte;
           });
}

bool IsListId(std::span<const std::uint8_t> id) {
    // The id is compared after trimming and lowering, so "LIST" and "list" both match.
    return AsciiLower(TrimTagText(BytesToLatin1Text(id, 0, 4))) == "list";
}

// Chunks are padded to an even length.
std::int64_t PaddedLength(std::uint32_t length) {
    // For example, 5 gives 6 and 4 stays 4; the 64-bit result keeps 0xFFFFFFFF plus 1 from
    // wrapping.
    return std::int64_t{length} + (length & 1);
}

} // namespace

void ReadRiffInfoList(std::span<const std::uint8_t> contents, RAdvancedTags& tags) {
    RAdvancedTags standard;
    std::vector<std::string RAdvancedTags::*> ownIdsFound;
    std::size_t position = 4; // behind "INFO"
    // A sub-chunk header needs 8 bytes; testing position first keeps the unsigned subtraction from
    // wrapping.
    while (position <= contents.size() && contents.size() - position >= 8) {
        const std::span<const std::uint8_t> id = contents.subspan(position, 4);
        const std::uint32_t length = ChunkLength(contents.subspan(position, 8));
        const std::size_t valueStart = position + 8;
        if (length > 0) {
            // A value that claims more bytes than the contents hold is cut at the end of the
            // contents rather than dropped.
            const std::size_t available =
                std::min<std::size_t>(length, contents.size() - valueStart);
            const auto matches = [id](const TInfoField& info) { return HasId(id, info.key); };
            // The terminating zero (and any further zero padding) goes with the trimming; a
            // value stored without one keeps its last character.
            const auto value = [&] {
                return TrimTagText(
                    BytesToText(contents.subspan(valueStart, available), kCodePageUtf8));
            };
            if (const auto own =
                    std::find_if(std::begin(kInfoFields), std::end(kInfoFields), matches);
                own != std::end(kInfoFields)) {
                // A repeated own id overwrites the earlier value; the field is remembered so that
                // a standard id cannot replace it afterwards.
                tags.*own->text = value();
                ownIdsFound.push_back(own->text);
            } else if (const auto other = std::find_if(std::begin(kStandardInfoFields),
                                                       std::end(kStandardInfoFields), matches);
                       other != std::end(kStandardInfoFields)) {
                // Standard values are collected apart and applied after the walk, so IALB wins
                // over IPRD whichever of them comes first.
                standard.*other->text = value();
            }
        }
        const std::int64_t next = static_cast<std::int64_t>(valueStart) + PaddedLength(length);
        // A sub-chunk whose padded end lies past the contents ends the walk after its cut value
        // was taken.
        if (next > static_cast<std::int64_t>(contents.size()))
            break;
        position = static_cast<std::size_t>(next);
    }
    // A standard value fills its field only when it is not empty and no own id for that field was
    // seen, even an own id whose value was empty.
    for (const TInfoField& info : kStandardInfoFields) {
        if (std::find(ownIdsFound.begin(), ownIdsFound.end(), info.text) == ownIdsFound.end() &&
            !(standard.*info.text).empty())
            tags.*info.text = standard.*info.text;
    }
}

bool TAdvancedWav::Load(const std::string& filename, bool /*readbinaryobjects*/) {
    TAdvancedDatahandler& handler = fDataHandler;
    handler.BeginLoad(tt_wav);
    try {
        TFileStream file = TFileStream::OpenRead(filename);
        const std::int64_t fileSize = file.Size();
        if (fileSize < kMinFileSize)
            return false;
        std::array<std::uint8_t, 12> riffHeader{};
        file.ReadBuffer(riffHeader);
        if (!HasId(riffHeader, "RIFF") || !HasId(std::span(riffHeader).subspan(8), "WAVE"))
            return true;
        std::int64_t offset = 12;
        std::array<std::uint8_t, 8> header{};
        while (true) {
            file.Seek(offset);
            file.ReadBuffer(header);
            const std::uint32_t length = ChunkLength(header);
            if (length < 1)
                return false;
            if (IsListId(std::span(header).first(4)) && length > 4) {
                // The read is limited to the chunk length, the work buffer and the rest of the
                // file, so a large LIST chunk is read only up to the buffer's size.
                const std::span<std::uint8_t> contents =
                    handler.buffer().first(static_cast<std::size_t>(
                        std::min<std::int64_t>({std::int64_t{length}, std::ssize(handler.buffer()),
                                                fileSize - offset - 8})));
                const std::size_t read = file.Read(contents);
                // A LIST of another type (cue labels, ...) may come before the INFO list.
                if (HasId(contents.first(read), "INFO")) {
                    handler.ftagpresent = true;
                    ReadRiffInfoList(contents.first(read), handler.fTags);
                    return true;
                }
            }
            const std::int64_t next = offset + 8 + PaddedLength(length);
            // The walk goes on only while the next header and at least one byte after it lie
            // within the file.
            if (next + 8 >= fileSize)
                return true;
            offset = next;
        }
    } catch (const std::exception& failure) {
        handler.fError = std::string(failure.what()) + " (loadfromfile_wav)";
        return false;
    }
}
