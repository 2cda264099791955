#pragma once

#include "tag_definitions_unit.h"

#include <QString>
#include <QStringList>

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

// Artist and title from a file name "Artist - Title.ext": before the first "-" the artist, after
// it the title without further "-"; a name without title part is all title.
struct TArtistTitle {
    QString artist;
    QString title;
};
TArtistTitle ArtistTitleFromFileName(const QString& path);

// The album name a file's folder suggests: the folder's name, or its parent's when the folder is a
// disc of the album (CD1, Disc 2, Disk A).
QString AlbumFromFolder(const QString& path);

// The text made safe as part of a file name: characters no file system takes become spaces, and
// so does a full stop at either end; trimmed.
QString FileNameSafe(const QString& text);

// The name proposed when renaming from the tags: "artist - title" + the file's extension, or the
// file's own name when both are empty.
QString RenameProposal(const QString& path, const QString& title, const QString& artist);

// True for a name that names a file in the same folder and that every file system takes: no
// folder separators, none of the characters FileNameSafe replaces, no control characters, not
// "." or "..".
bool IsPortableFileName(const QString& name);

// The line of the list of kept tag items: name, a space, then "compressed/encrypted" or the value
// trimmed and reduced to the characters 32 to 126.
QString MoreTagLine(const RAdvancedRawTag& item);

// The group names of a "/"-separated list, trimmed, empty ones skipped.
QStringList SplitGroups(const QString& text);
