#pragma once

#include "naming_pattern_unit.h"
#include "tag_definitions_unit.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

// The texts the tag editor derives from a file and its tags: display forms, the genre list of its
// drop-downs, and the names it proposes from a path. Plain functions, so the rules are visible in
// one place.

// The genre list of both drop-downs: an empty entry, then the 148 names as the user sees them.
// Ten of them are spelled otherwise than in the ID3v1 table, which alone decides what an ID3v1
// tag stores, so choosing one of those ten stores no ID3v1 genre.
const QStringList& TagEditorGenres();

// Seconds as minutes:seconds, rounded half to even, minutes not carried into hours, both parts at
// least two digits: 59.4 gives "00:59", 3725 gives "62:05".
QString PlayingTimeText(double seconds);

// Drops every character below 32 (except CR and LF when keepLineBreaks), then trims spaces and
// control characters at both ends.
QString CleanForDisplay(const QString& text, bool keepLineBreaks);

// The extension of the path (from the last "." of its file name, with the dot), trimmed and in
// upper case, followed by " (Audio)", " (Video)", " (Image)" for each list that holds it.
QString FileTypeText(const QString& path);

// The size as "x,xx MB" with the decimal separator of the language the texts are shown in.
QString FileSizeText(std::int64_t bytes);

// The album name a file's folder suggests: the folder's name, or its parent's when the folder is a
// disc of the album (CD1, Disc 2, Disk A).
QString AlbumFromFolder(const QString& path);

// The text made safe as part of a file name: characters no file system takes become spaces, and
// so does a full stop at either end; trimmed.
QString FileNameSafe(const QString& text);

// The tag fields a naming pattern reads from the end of path: every field the pattern names, its
// text trimmed, empty when the bracket part holding it is missing from the path; none when the
// path does not fit the pattern. With the default pattern of "Aus Dateiname"
// (kTagEditorFromNamePatternDefault: the artist before the first "-", the title after it) two
// rules of the tool before it took patterns stay, which no pattern can say: further "-" are
// dropped from the title, and a name without a title part is all title.
using TPathFields = std::vector<std::pair<TNamingField, QString>>;
std::optional<TPathFields> TagFieldsFromPath(const TNamingPattern& pattern, const QString& path);

// A file's new name by the name part of pattern (its folders are left out) from its values,
// whose texts are first cleaned for display and made safe as FileNameSafe does: the default
// pattern "[%artist% - ]%title%" gives "artist - title" + the extension, as the editor did before
// it took patterns (a file with an artist but no title gets "artist -" + the extension). Empty
// when the pattern gives no name.
QString NameByPattern(const TNamingPattern& pattern, RNamingValues values);

// True for a name that names a file in the same folder and that every file system takes: no
// folder separators, none of the characters FileNameSafe replaces, no control characters, not
// "." or "..".
bool IsPortableFileName(const QString& name);

// The line of the list of kept tag items: name, a space, then "compressed/encrypted" or the value
// trimmed and reduced to the characters 32 to 126.
QString MoreTagLine(const RAdvancedRawTag& item);

// The group names of a "/"-separated list, trimmed, empty ones skipped.
QStringList SplitGroups(const QString& text);
