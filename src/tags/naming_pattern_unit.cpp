/*
 * Parses a naming pattern into literal and field parts, builds a relative path from a file's
 * values, and reads values back from a path. The constructor scans the pattern once. It tags each
 * part with the number of the bracket it sits in and rejects "." and ".." folders. PathFor
 * substitutes values, drops every bracket group holding an empty field, and runs SafeFileName over
 * each folder and the name. FieldsOf strips the extension and hands the parts to TPathMatcher, a
 * memoised backtracking matcher, trying each folder start in turn. The kFields table of names and
 * number flags is shared by the parser, FieldName and the matcher.
 */
#include "naming_pattern_unit.h"

#include "translate_unit.h"

#include <algorithm>
#include <array>

namespace {

// The byte limit per folder or name that CutToBytes applies in SafeFileName and PathFor.
constexpr std::size_t kLongestName = 255;

// One row of the field table: the text written between percent signs, its enum value, and whether
// the field takes a width and matches only digits.
struct RFieldName {
    const char* name;
    TNamingField field;
    bool number;
};
// Every TNamingField appears here exactly once, so FieldEntry's dereference of the find_if result
// always lands on a row.
constexpr std::array<RFieldName, 10> kFields = {{
    {"artist", TNamingField::Artist, false},
    {"albumartist", TNamingField::AlbumArtist, false},
    {"album", TNamingField::Album, false},
    {"title", TNamingField::Title, false},
    {"track", TNamingField::Track, true},
    {"year", TNamingField::Year, true},
    {"genre", TNamingField::Genre, false},
    {"bpm", TNamingField::Bpm, true},
    {"ext", TNamingField::Ext, false},
    {"filename", TNamingField::FileName, false},
}};

const RFieldName& FieldEntry(TNamingField field) {
    return *std::find_if(kFields.begin(), kFields.end(),
                         [field](const RFieldName& entry) { return entry.field == field; });
}

// The 1-based character position of byte offset at in text.
std::size_t CharacterPosition(const std::string& text, std::size_t at) {
    // Counts every byte before at that is not a UTF-8 continuation byte (10xxxxxx). For "é%x" with
    // at 2 (the '%'), C3 counts and A9 does not, giving position 2.
    std::size_t position = 1;
    for (std::size_t i = 0; i < at && i < text.size(); ++i)
        position += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    return position;
}

// The length of the valid UTF-8 sequence at text[i], 0 when there is none.
std::size_t Utf8SequenceAt(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead < 0x80)
        return 1;
    // C0 and C1 could only encode ASCII overlong, so two-byte leads start at C2; three- and
    // four-byte overlongs are caught after decoding.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of text counts as invalid, so SafeFileName replaces only its
    // lead byte and goes on with the next byte.
    if (i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // For example, E0 80 80 decodes to 0 (overlong), ED A0 80 to D800 (a surrogate) and F4 90 80
    // 80 to 110000 (beyond Unicode); each returns 0.
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    if (overlong || surrogate || code > 0x10FFFF)
        return 0;
    return length;
}

// Controls that turn the order of what is shown around: a name could pass for another.
bool IsBidiControl(std::string_view sequence) {
    // U+200E, U+200F, U+202A-U+202E, U+2066-U+2069, U+061C
    static const std::array<std::string_view, 12> controls = {
        "\u200E", "\u200F", "\u202A", "\u202B", "\u202C", "\u202D",
        "\u202E", "\u2066", "\u2067", "\u2068", "\u2069", "\u061C"};
    // Compares the whole decoded sequence, so only these exact characters are caught.
    return std::find(controls.begin(), controls.end(), sequence) != controls.end();
}

// name cut to at most limit bytes, whole UTF-8 characters.
std::string CutToBytes(std::string name, std::size_t limit) {
    if (name.size() <= limit)
        return name;
    std::size_t end = limit;
    // name[end] is the first byte to be dropped; while it is a continuation byte the cut moves
    // back, so a split character goes entirely. With limit 2, "aéb" (61 C3 A9 62) becomes "a".
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
        --end;
    name.resize(end);
    return name;
}

std::string TrimmedName(std::string name) {
    // Only dots are stripped at the front, dots and spaces at the back; a name of dots only
    // becomes empty, and "..x. " becomes "x".
    const std::size_t first = name.find_first_not_of('.');
    name.erase(0, first == std::string::npos ? name.size() : first);
    while (!name.empty() && (name.back() == '.' || name.back() == ' '))
        name.pop_back();
    return name;
}

std::string NumberText(std::int32_t value, int width) {
    // Zero or negative gives empty text, which makes a bracket holding the number disappear in
    // PathFor.
    if (value <= 0)
        return {};
    std::string text = std::to_string(value);
    // Pads with leading zeros but never cuts: 7 at width 2 is "07", 123 at width 2 stays "123".
    if (static_cast<int>(text.size()) < width)
        text.insert(0, static_cast<std::size_t>(width) - text.size(), '0');
    return text;
}

} // namespace

std::string SafeFileName(std::string_view name, const RNamingOptions& options) {
    std::string safe;
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t length = Utf8SequenceAt(name, i);
        if (length == 0) { // not UTF-8: file systems of other systems refuse it
            safe += '_';
            ++i;
            continue;
        }
        const std::string_view sequence = name.substr(i, length);
        i += length;
        const char c = sequence.front();
        // Tab, newline and carriage return become a space; other control bytes, DEL and '/' become
        // '_'.
        if (length == 1 && (c == '\t' || c == '\n' || c == '\r'))
            safe += ' ';
        else if (length == 1 && (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '/'))
            safe += '_';
        else if (length == 1 && options.windowsSafe &&
                 std::string_view("<>:\"\\|?*").find(c) != std::string_view::npos)
            safe += '_';
        else if (!IsBidiControl(sequence))
            safe += sequence;
    }
    // The result may be empty when the name held only dots, spaces or bidirectional controls;
    // PathFor relies on that to drop folders and groups.
    return CutToBytes(TrimmedName(std::move(safe)), kLongestName);
}

std::vector<TNamingField> TNamingPattern::Fields() const {
    std::vector<TNamingField> fields;
    // A linear search keeps each field once, in the order it first appears.
    for (const RPart& part : fParts)
        if (part.field && std::find(fields.begin(), fields.end(), *part.field) == fields.end())
            fields.push_back(*part.field);
    return fields;
}

const char* TNamingPattern::FieldName(TNamingField field) {
    return FieldEntry(field).name;
}

TNamingPattern::TNamingPattern(const std::string& pattern) : fText(pattern) {
    if (pattern.empty())
        throw ENamingPattern(tr_("Das Muster ist leer."), 1);
    if (pattern.front() == '/')
        throw ENamingPattern(tr_("Das Muster beginnt mit „/“: es muss einen Pfad unterhalb des "
                                 "Zielordners ergeben."),
                             1);
    // group is the index of the open bracket, or -1 outside one; groups numbers brackets in order,
    // so each bracket gets its own index even when two are adjacent.
    int group = -1;
    int groups = 0;
    std::size_t groupStart = 0;
    std::string literal;
    // Literal folders of "." or ".." would climb out of the target or mean nothing; fields never
    // make "/" (they are made safe), so the literal text decides.
    std::string component;
    std::size_t componentStart = 0;
    // component holds the current folder's literal text, with each field standing in as one byte,
    // so only a literal "." or ".." folder is refused.
    const auto checkComponent = [&] {
        if (component == ".." || component == ".")
            throw ENamingPattern(
                FormatText(tr_("„%s“ im Muster an Position %d verlässt den Zielordner oder "
                               "bedeutet nichts."),
                           {component, std::to_string(CharacterPosition(pattern, componentStart))}),
                CharacterPosition(pattern, componentStart));
    };
    // Must run before group changes or a field is pushed, so that literal text before "[" stays
    // outside the bracket and each part carries exactly one group.
    const auto flush = [&] {
        if (!literal.empty())
            fParts.push_back({std::move(literal), std::nullopt, 0, group});
        literal.clear();
    };
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '[') {
            if (group >= 0)
                throw ENamingPattern(
                    FormatText(tr_("Klammer „[“ an Position %d liegt in einer anderen; Klammern "
                                   "lassen sich nicht schachteln."),
                               {std::to_string(CharacterPosition(pattern, i))}),
                    CharacterPosition(pattern, i));
            flush();
            group = groups++;
            groupStart = i;
        } else if (c == ']') {
            if (group < 0)
                throw ENamingPattern(FormatText(tr_("„]“ an Position %d schließt keine Klammer."),
                                                {std::to_string(CharacterPosition(pattern, i))}),
                                     CharacterPosition(pattern, i));
            flush();
            group = -1;
        } else if (c == '%') {
            // "%%" adds a percent sign to both the literal and the component, and skips the second
            // '%'.
            if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
                literal += '%';
                component += '%';
                ++i;
                continue;
            }
            // The field name runs to the next '%', so "%art%ist%" names the unknown field "art".
            const std::size_t end = pattern.find('%', i + 1);
            if (end == std::string::npos)
                throw ENamingPattern(
                    FormatText(tr_("Das Feld an Position %d ist nicht mit „%“ geschlossen."),
                               {std::to_string(CharacterPosition(pattern, i))}),
                    CharacterPosition(pattern, i));
            std::string name = pattern.substr(i + 1, end - i - 1);
            int width = 0;
            if (const std::size_t colon = name.find(':'); colon != std::string::npos) {
                const std::string digits = name.substr(colon + 1);
                name.resize(colon);
                // The width must be a single digit from 1 to 9; "%track:02%" and "%track:%" are
                // refused.
                if (digits.size() != 1 || digits[0] < '1' || digits[0] > '9')
                    throw ENamingPattern(
                        FormatText(tr_("Die Breite des Felds an Position %d ist keine Zahl von 1 "
                                       "bis 9."),
                                   {std::to_string(CharacterPosition(pattern, i))}),
                        CharacterPosition(pattern, i));
                width = digits[0] - '0';
            }
            const auto known = std::find_if(kFields.begin(), kFields.end(),
                                            [&](const auto& entry) { return name == entry.name; });
            if (known == kFields.end())
                throw ENamingPattern(
                    FormatText(tr_("Unbekanntes Feld „%s“ an Position %d; bekannt sind artist, "
                                   "albumartist, album, title, track, year, genre, bpm, ext und "
                                   "filename."),
                               {name, std::to_string(CharacterPosition(pattern, i))}),
                    CharacterPosition(pattern, i));
            if (width > 0 && !known->number)
                throw ENamingPattern(
                    FormatText(tr_("Das Feld „%s“ an Position %d ist keine Zahl: nur track, year "
                                   "und bpm haben eine Breite."),
                               {name, std::to_string(CharacterPosition(pattern, i))}),
                    CharacterPosition(pattern, i));
            flush();
            fParts.push_back({{}, known->field, width, group});
            // Because of this byte, a folder like ".%title%" is ".\x01" and not taken for "..".
            component += '\x01'; // stands for a value
            // Jumps to the closing '%'; the loop's increment then steps past it.
            i = end;
        } else {
            if (c == '/') {
                checkComponent();
                component.clear();
                componentStart = i + 1;
            } else {
                component += c;
            }
            literal += c;
        }
    }
    // The text after the last slash is checked too, so a pattern ending in "/.." is refused.
    checkComponent();
    if (group >= 0)
        throw ENamingPattern(
            FormatText(tr_("Die Klammer „[“ an Position %d ist nicht geschlossen."),
                       {std::to_string(CharacterPosition(pattern, groupStart))}),
            CharacterPosition(pattern, groupStart));
    flush();
    // True only when the very last part is %ext% outside brackets: "%title%.%ext%" counts,
    // "%title%[.%ext%]" does not, and then PathFor appends the extension itself.
    fNameHasExt =
        !fParts.empty() && fParts.back().field == TNamingField::Ext && fParts.back().group < 0;
}

std::string TNamingPattern::PathFor(const RNamingValues& values,
                                    const RNamingOptions& options) const {
    const auto valueOf = [&](const RPart& part) -> std::string {
        switch (*part.field) {
        case TNamingField::Artist:
            return values.artist;
        case TNamingField::AlbumArtist:
            // An empty album artist falls back to the artist.
            return values.albumArtist.empty() ? values.artist : values.albumArtist;
        case TNamingField::Album:
            return values.album;
        case TNamingField::Title:
            return values.title;
        case TNamingField::Track:
            return NumberText(values.track, part.width);
        case TNamingField::Year:
            return NumberText(values.year, part.width);
        case TNamingField::Genre:
            return values.genre;
        case TNamingField::Bpm:
            return NumberText(values.bpm, part.width);
        case TNamingField::Ext:
            return values.ext;
        case TNamingField::FileName:
            return values.fileName;
        }
        return {};
    };
    // A bracket part goes when a field inside it is empty.
    std::vector<bool> groupEmpty;
    // groupEmpty is indexed by bracket number. A group is marked when any field in it comes out
    // empty after SafeFileName, so "[%year% - ]" vanishes for year 0; a group of literals only is
    // never marked.
    for (const RPart& part : fParts) {
        if (part.group < 0)
            continue;
        if (groupEmpty.size() <= static_cast<std::size_t>(part.group))
            groupEmpty.resize(static_cast<std::size_t>(part.group) + 1, false);
        if (part.field && SafeFileName(valueOf(part), options).empty())
            groupEmpty[static_cast<std::size_t>(part.group)] = true;
    }
    std::string path;
    for (const RPart& part : fParts) {
        if (part.group >= 0 && groupEmpty[static_cast<std::size_t>(part.group)])
            continue;
        if (!part.field) {
            path += part.literal;
            continue;
        }
        std::string value = valueOf(part);
        // Slashes inside values become '_' before the split below, so only the pattern's own
        // slashes make folders.
        std::replace(value.begin(), value.end(), '/', '_');
        path += value;
    }
    // Each folder and the name on its own: made safe, empty folders left out.
    std::vector<std::string> names;
    std::size_t start = 0;
    // The test is <= so the text after the last slash always yields the name: "a/b" gives "a" and
    // "b", "a/" gives "a" and an empty name, which returns empty. names therefore always holds at
    // least one entry.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        names.push_back(SafeFileName(std::string_view(path).substr(start, end - start), options));
        start = end + 1;
    }
    std::string name = names.back();
    names.pop_back();
    if (name.empty())
        return {};
    // Room is kept for the appended extension: with ext "flac" the suffix ".flac" takes 5 bytes
    // and the name is cut to 250. It is trimmed again because the cut may leave a trailing dot or
    // space.
    if (!fNameHasExt && !values.ext.empty()) {
        const std::string extension = "." + SafeFileName(values.ext, options);
        name = CutToBytes(std::move(name), kLongestName - std::min(extension.size(), kLongestName));
        name = TrimmedName(std::move(name));
        if (name.empty())
            return {};
        name += extension;
    }
    std::string relative;
    for (const std::string& folder : names)
        if (!folder.empty())
            relative += folder + "/";
    return relative + name;
}

namespace {

// Matches parts against a path from a start, as a regular expression would with shortest text
// fields, longest numbers and brackets taken when they fit; failures are remembered, so the cost
// stays within parts x path length x the longest name.
class TPathMatcher {
public:
    // literal points into the pattern's parts, which must outlive the matcher; number and group
    // come from the field table and the bracket index.
    struct RPartView {
        const std::string* literal; // null for a field
        bool number;
        int group;
    };
    // fFailed holds one flag per part index (plus the end) times subject position (plus the end)
    // times the entered flag.
    TPathMatcher(std::vector<RPartView> parts, std::string_view subject)
        : fParts(std::move(parts)), fSubject(subject), fSpans(fParts.size()),
          fFailed(2 * (fParts.size() + 1) * (subject.size() + 1), false) {}

    bool From(std::size_t start) {
        // Spans are reset for each start, but fFailed is kept: whether parts i onward match from
        // at to the end does not depend on where matching began.
        std::fill(fSpans.begin(), fSpans.end(), std::pair<std::size_t, std::size_t>{0, npos});
        return Match(0, start, false);
    }
    // The text part i matched, or none.
    std::optional<std::string_view> Span(std::size_t i) const {
        if (fSpans[i].second == npos)
            return std::nullopt;
        return fSubject.substr(fSpans[i].first, fSpans[i].second - fSpans[i].first);
    }

private:
    static constexpr std::size_t npos = std::string::npos;

    bool Match(std::size_t i, std::size_t at, bool entered) {
        // Succeeds only when every part is used and the subject is used up exactly.
        if (i == fParts.size())
            return at == fSubject.size();
        const std::size_t key = (i * (fSubject.size() + 1) + at) * 2 + (entered ? 1 : 0);
        if (fFailed[key])
            return false;
        const RPartView& part = fParts[i];
        // Bracket parts are contiguous and each bracket has its own number, so a part opens a
        // group when its predecessor has a different group.
        const bool opensGroup = part.group >= 0 && (i == 0 || fParts[i - 1].group != part.group);
        bool matched = false;
        // entered marks that the group was chosen; the recursive call with entered true goes on to
        // the literal or field branch for the same part. If taking fails, the group's parts are
        // skipped and their spans stay empty.
        if (opensGroup && !entered) {
            std::size_t after = i;
            while (after < fParts.size() && fParts[after].group == part.group)
                ++after;
            // Taken when it fits; skipped, its fields keep no text.
            matched = Match(i, at, true) || Match(after, at, false);
        } else if (part.literal) {
            // substr stops at the subject's end, so a literal running past it just fails the
            // comparison.
            matched = fSubject.substr(at, part.literal->size()) == *part.literal &&
                      Match(i + 1, at + part.literal->size(), false);
        } else {
            // A field never crosses a '/', and a number stops at the first non-digit.
            std::size_t end = at;
            while (end < fSubject.size() && fSubject[end] != '/' &&
                   (!part.number || (fSubject[end] >= '0' && fSubject[end] <= '9')))
                ++end;
            if (part.number) { // the longest run of digits first
                // A number needs at least one digit and tries the longest run first; a text field
                // may match empty text and tries the shortest first.
                for (std::size_t length = end - at; length >= 1 && !matched; --length)
                    matched = Try(i, at, at + length);
            } else { // the shortest text first
                for (std::size_t stop = at; stop <= end && !matched; ++stop)
                    matched = Try(i, at, stop);
            }
        }
        // Only failures are remembered; a success returns straight up to From.
        if (!matched)
            fFailed[key] = true;
        return matched;
    }
    bool Try(std::size_t i, std::size_t from, std::size_t to) {
        // The span is cleared again on failure, so Span reports nothing for parts on abandoned
        // branches.
        fSpans[i] = {from, to};
        if (Match(i + 1, to, false))
            return true;
        fSpans[i] = {0, npos};
        return false;
    }

    std::vector<RPartView> fParts;
    std::string_view fSubject;
    std::vector<std::pair<std::size_t, std::size_t>> fSpans;
    std::vector<bool> fFailed;
};

} // namespace

std::optional<std::vector<std::pair<TNamingField, std::string>>>
TNamingPattern::FieldsOf(const std::string& path) const {
    std::string subject = path;
    if (!fNameHasExt) {
        const std::size_t slash = subject.rfind('/');
        const std::size_t dot = subject.rfind('.');
        // Drops from the last dot when it lies in the last name and is not that name's first
        // character: "a/b.flac" becomes "a/b", while "a/.hidden" and "a.b/c" stay.
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1))
            subject.resize(dot);
    }
    std::vector<TPathMatcher::RPartView> views;
    for (const RPart& part : fParts)
        views.push_back({part.field ? nullptr : &part.literal,
                         part.field && FieldEntry(*part.field).number, part.group});
    TPathMatcher matcher(std::move(views), subject);
    // The pattern takes the end of the path: from its start or from the start of a folder.
    for (std::size_t start = 0; start <= subject.size(); ++start) {
        if (start > 0 && subject[start - 1] != '/')
            continue;
        if (!matcher.From(start))
            continue;
        std::vector<std::pair<TNamingField, std::string>> fields;
        for (std::size_t i = 0; i < fParts.size(); ++i) {
            const std::optional<std::string_view> text = matcher.Span(i);
            if (!fParts[i].field || !text)
                continue;
            const TNamingField field = *fParts[i].field;
            // A field that appears twice keeps the value of its first matched part.
            if (std::none_of(fields.begin(), fields.end(),
                             [&](const auto& known) { return known.first == field; }))
                fields.emplace_back(field, std::string(*text));
        }
        return fields;
    }
    return std::nullopt;
}

std::optional<TTagField> TagFieldOfNamingField(TNamingField field) {
    switch (field) {
    case TNamingField::Artist:
        return TTagField::Artist;
    case TNamingField::Album:
        return TTagField::Album;
    case TNamingField::Title:
        return TTagField::Title;
    case TNamingField::Track:
        return TTagField::Track;
    case TNamingField::Year:
        return TTagField::Year;
    case TNamingField::Genre:
        return TTagField::Genre;
    case TNamingField::Bpm:
        return TTagField::Bpm;
    case TNamingField::AlbumArtist:
    case TNamingField::Ext:
    case TNamingField::FileName:
        break;
    }
    return std::nullopt;
}
