#pragma once

#include <ctime>
#include <string>

// The desktop's trash as the freedesktop.org trash rules describe it: a trash directory holds
// files/ (the trashed files) and info/ (one NAME.trashinfo per files/NAME, telling the original
// path and when it was trashed). A file goes to the home trash ($XDG_DATA_HOME/Trash) when it is
// on the home trash's file system, else to the trash at the top of its own mount:
// $topdir/.Trash/$uid when $topdir/.Trash is a sticky directory and no symbolic link, else
// $topdir/.Trash-$uid; when neither can be used, to the home trash after all (a copy across
// file systems).
//
// Moving a file into the trash is the change journal's (TChangeJournal::MoveToTrash): these are
// the parts it uses. Errors raise EChangeJournalError with a text for the user.

// The trash directory (holding files/ and info/, both made when missing) for the file at
// absolutePath.
std::string TrashDirectoryFor(const std::string& absolutePath);

// The home trash: $XDG_DATA_HOME/Trash, or ~/.local/share/Trash. Not created here.
std::string HomeTrashDirectory();

// The path as a URI path: every byte but the unreserved ones and "/" as %XX.
std::string PercentEncodedPath(const std::string& path);

// The contents of the .trashinfo file for a file trashed from absolutePath at when (local time).
std::string TrashInfoText(const std::string& absolutePath, std::time_t when);

// The n-th name tried for a file of name in the trash: name itself, then "stem.2.ext", ...; the
// stem shortened (whole UTF-8 characters) where NAME.trashinfo would not fit 255 bytes. The
// .trashinfo and the journal keep the full original name.
std::string TrashEntryName(const std::string& name, int n);
