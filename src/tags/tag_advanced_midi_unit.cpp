/*
 * Reads song texts from a MIDI file into the data handler. Load reads the file's start into the
 * handler's buffer, and ReadMidiTextEvents walks its chunks (four-byte id, 32-bit big-endian
 * length) to the first MTrk. It then reads the meta events at its start into the tag fields. The
 * tag counts as present when any text-type meta event is found.
 */
#include "tag_advanced_midi_unit.h"

#include "byteorder_unit.h"
#include "unicode_decode_unit.h"

#include <algorithm>
#include <exception>
#include <optional>

namespace {

// Types not listed give nullptr: such an event still marks the tag present but sets no field.
// Types 3 and 8 both fill Title, so the later event wins.
std::string RAdvancedTags::*FieldOfMetaType(std::uint8_t type) {
    switch (type) {
    case 1:
        return &RAdvancedTags::comment;
    case 2:
    case 10:
        return &RAdvancedTags::copyright;
    case 3:
    case 8:
        return &RAdvancedTags::Title;
    case 9:
        return &RAdvancedTags::Artist;
    default:
        return nullptr;
    }
}

// Every type from 0 up to this one counts as a text event for presence.
constexpr std::uint8_t kHighestTextType = 10;

// A variable-length number (seven bits per byte, most significant first, at most four bytes).
std::optional<std::uint32_t> ReadVariableLength(std::span<const std::uint8_t> bytes,
                                                std::size_t& position) {
    std::uint32_t value = 0;
    for (int count = 0; count < 4 && position < bytes.size(); ++count) {
        const std::uint8_t byte = bytes[position++];
        // Example: bytes 0x81 0x00 give 1, then (1 << 7) | 0 = 128.
        value = (value << 7) | (byte & 0x7Fu);
        if ((byte & 0x80) == 0)
            return value;
    }
    // Four bytes that all have the high bit set, or bytes running out, give no value.
    return std::nullopt;
}

} // namespace

bool ReadMidiTextEvents(std::span<const std::uint8_t> bytes, RAdvancedTags& tags) {
    bool present = false;
    std::size_t offset = 0;
    // The first test keeps the subtraction from wrapping; a chunk header needs 8 bytes.
    while (offset <= bytes.size() && bytes.size() - offset >= 8) {
        const std::span<const std::uint8_t> id = bytes.subspan(offset, 4);
        const std::uint32_t length = ReadU32BE(bytes, offset + 4).value_or(0);
        if (length == 0)
            break;
        const std::size_t dataStart = offset + 8;
        if (std::equal(id.begin(), id.end(), "MTrk")) {
            // Only the meta events that open the first track: the first other event, or the end
            // of the track, ends the reading (later tracks name instruments, not the song).
            const std::span<const std::uint8_t> track =
                bytes.subspan(dataStart, std::min<std::size_t>(length, bytes.size() - dataStart));
            std::size_t position = 0;
            // Each event must open with delta time 0 and status 0xFF, so only meta events at the
            // track's very start are read.
            while (track.size() - position >= 3 && track[position] == 0 &&
                   track[position + 1] == 0xFF) {
                const std::uint8_t type = track[position + 2];
                position += 3;
                const std::optional<std::uint32_t> textLength = ReadVariableLength(track, position);
                if (!textLength)
                    break;
                // A length past the track is clipped, so position never passes the track's end.
                const std::size_t available =
                    std::min<std::size_t>(*textLength, track.size() - position);
                if (type <= kHighestTextType) {
                    present = true;
                    if (std::string RAdvancedTags::*field = FieldOfMetaType(type))
                        tags.*field = TrimTagText(
                            BytesToLatin1Text(track, static_cast<std::ptrdiff_t>(position),
                                              static_cast<std::ptrdiff_t>(available)));
                }
                position += available;
            }
            break;
        }
        // Summing in 64 bits keeps a huge length from wrapping around.
        const std::uint64_t next = std::uint64_t{dataStart} + length;
        if (next > bytes.size())
            break;
        offset = static_cast<std::size_t>(next);
    }
    return present;
}

bool TAdvancedMIDI::Load(const std::string& filename, bool /*readbinaryobjects*/) {
    TAdvancedDatahandler& handler = fDataHandler;
    handler.BeginLoad(tt_midi);
    try {
        TFileStream file = TFileStream::OpenRead(filename);
        const std::int64_t fileSize = file.Size();
        if (fileSize <= kMinFileSize)
            throw ETagFileError(filename + " < 512");
        const std::size_t read = file.Read(
            handler.buffer().first(static_cast<std::size_t>(std::min(fileSize, kReadWindow))));
        file.Close();
        handler.ftagpresent = ReadMidiTextEvents(handler.buffer().first(read), handler.fTags);
        return true;
    } catch (const std::exception& failure) {
        handler.fError = std::string(failure.what()) + " (loadfromfile_midi)";
        return false;
    }
}
