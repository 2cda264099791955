#pragma once

#include "tag_fields_unit.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The fields a naming pattern knows: %artist%, %albumartist% (the artist when empty), %album%,
// %title%, %track%, %year%, %genre%, %bpm%, %ext% (the extension without its dot) and
// %filename% (the file's name without its extension).
enum class TNamingField {
    Artist,
    AlbumArtist,
    Album,
    Title,
    Track,
    Year,
    Genre,
    Bpm,
    Ext,
    FileName
};

// The tag field that keeps a pattern's field; none for the album artist (no field of the tag model
// holds it), the extension and the file name.
std::optional<TTagField> TagFieldOfNamingField(TNamingField field);

// A file's values as a pattern takes them; numbers of 0 or less are empty.
struct RNamingValues {
    std::string artist;
    std::string albumArtist;
    std::string album;
    std::string title;
    std::string genre;
    std::string ext; // without the dot
    std::string fileName;
    std::int32_t track = 0;
    std::int32_t year = 0;
    std::int32_t bpm = 0;
};

struct RNamingOptions {
    // Also replace the characters Windows and FAT/exFAT refuse: < > : " \ | ? *
    bool windowsSafe = true;
};

// A pattern that cannot be used; the text names the place (1-based, in characters).
class ENamingPattern : public std::runtime_error {
public:
    ENamingPattern(const std::string& text, std::size_t position)
        : std::runtime_error(text), fPosition(position) {}
    std::size_t Position() const { return fPosition; }

private:
    std::size_t fPosition;
};

// A naming pattern as users know it from other taggers: fields between percent signs, a number
// padded with zeros as %track:2%, "/" between folders, a part in square brackets left out when a
// field inside it is empty, "%%" for a percent sign. It gives a relative path from a file's
// values, and reads values back from a path.
class TNamingPattern {
public:
    // Checks the pattern: an unknown field, an unclosed field or bracket, a bracket inside
    // another, a width on a text field, an absolute path or ".." raise ENamingPattern.
    explicit TNamingPattern(const std::string& pattern);

    const std::string& Text() const { return fText; }

    // The path relative to the target folder: the folders and the name, with the file's
    // extension unless the pattern's name ends with %ext%. Every value is made safe for a file
    // name: "/", NUL and control characters are replaced, bidirectional controls removed, each
    // folder and name loses leading dots and trailing dots and spaces and is cut to 255 bytes
    // (whole UTF-8 characters, the extension kept). A folder left empty is left out; empty when
    // no name is left.
    std::string PathFor(const RNamingValues& values, const RNamingOptions& options = {}) const;

    // The values the pattern reads from the end of path (the extension dropped unless the
    // pattern ends with %ext%): a field of a number takes digits only, a text field the shortest
    // text that fits; a part in brackets may be missing. None when path does not fit. A field
    // named twice keeps its first value.
    std::optional<std::vector<std::pair<TNamingField, std::string>>>
    FieldsOf(const std::string& path) const;

    // The fields the pattern names, each once, in the order they first appear.
    std::vector<TNamingField> Fields() const;

    // The field's name as the pattern writes it ("artist").
    static const char* FieldName(TNamingField field);

private:
    struct RPart {
        std::string literal; // when not a field
        std::optional<TNamingField> field;
        int width = 0;
        int group = -1; // the bracket part it belongs to
    };
    std::string fText;
    std::vector<RPart> fParts;
    bool fNameHasExt = false;
};

// A folder or file name made safe as PathFor makes it (the replacement of "/" aside).
std::string SafeFileName(std::string_view name, const RNamingOptions& options = {});
