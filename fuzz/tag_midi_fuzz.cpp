// Arbitrary bytes as the start of a MIDI file: the chunk walk and the meta event reader stay
// within the bytes and fill only the text fields.
#include "tag_advanced_midi_unit.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RAdvancedTags tags;
    const bool present = ReadMidiTextEvents(std::span<const std::uint8_t>(data, size), tags);
    // Every text is one character per byte of the input: at most two bytes of UTF-8 each.
    for (const std::string* text : {&tags.Title, &tags.Artist, &tags.comment, &tags.copyright}) {
        if (text->size() > 2 * size || (!present && !text->empty()))
            std::abort();
    }
    return 0;
}
