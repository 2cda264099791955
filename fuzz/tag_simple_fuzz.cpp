// The ID3v1 reader: the last 128 bytes of any file, read as the tag block and through a real file.
// Checks what the rest of the program relies on: texts are valid UTF-8 without padding, the genre
// is a table name, the track a number, what is read can be written and read back, and removing
// the tag takes its 128 bytes only.

#include "tag_simple_unit.h"
#include "unicode_util_unit.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

bool IsValidUtf8(const std::string& text) {
    return Utf16ToUtf8(Utf8ToUtf16(text)) == text;
}

void CheckTags(const RSimpleTags& tags) {
    for (const std::string* text :
         {&tags.Title, &tags.Artist, &tags.Album, &tags.Year, &tags.comment, &tags.genre}) {
        Require(IsValidUtf8(*text));
        Require(text->find('\0') == std::string::npos);
        Require(TrimTagText(*text) == *text);
    }
    Require(!tags.Track.empty() && std::stoi(tags.Track) >= 0 && std::stoi(tags.Track) <= 255);
    Require(tags.genre.empty() || ID3v1GenreIndex(tags.genre) != kID3v1GenreNone);
}

std::string FuzzFileName() {
    static const std::string name =
        "/tmp/verocantine-tag-simple-fuzz-" + std::to_string(::getpid()) + ".mp3";
    return name;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size >= kID3v1TagSize) {
        TID3v1Block block{};
        std::copy_n(data + size - kID3v1TagSize, kID3v1TagSize, block.begin());
        if (const std::optional<RSimpleTags> tags = DecodeID3v1Block(block)) {
            CheckTags(*tags);
            const std::optional<RSimpleTags> again = DecodeID3v1Block(EncodeID3v1Block(*tags));
            Require(again.has_value());
            CheckTags(*again);
            Require(again->genre == tags->genre);
            Require(again->Track == tags->Track);
        }
    }

    // The same bytes as a file (any size, so the size rule is exercised too).
    const std::string name = FuzzFileName();
    if (std::FILE* file = std::fopen(name.c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
        TSimpleTag tag;
        const bool loaded = tag.loadfromfile(name);
        Require(loaded == (size > 200));
        if (tag.tagPresent())
            CheckTags(tag.supportedtags());
        // Removing takes exactly the tag's 128 bytes and leaves a file without one as it was.
        if (loaded) {
            const bool present = tag.tagPresent();
            Require(tag.remove(name));
            std::string rest(size, '\0');
            std::FILE* after = std::fopen(name.c_str(), "rb");
            Require(after != nullptr);
            const std::size_t kept = std::fread(rest.data(), 1, size, after);
            std::fclose(after);
            Require(kept == (present ? size - kID3v1TagSize : size));
            Require(std::memcmp(rest.data(), data, kept) == 0);
        }
        std::remove(name.c_str());
    }
    return 0;
}
