#pragma once

#include <string>
#include <system_error>

// The user's files are opened for reading only when they are regular files: a named pipe or a
// device that carries a music file's name would block its reader, or never end.

// The error of a file that is neither a regular file nor a directory.
const std::error_category& RegularFileCategory();
std::error_code NotRegularFileError();

// Empty when path (links followed) is a regular file; else EISDIR, NotRegularFileError() or the
// system's reason why it cannot be looked at. For readers that open the file by name: a file
// swapped for a pipe right after the check can still block them.
std::error_code RegularFileProblem(const std::string& path);

// Opens path with flags (O_RDONLY or O_RDWR; O_CLOEXEC and O_NOCTTY are added) without ever
// blocking on a pipe, and keeps the descriptor only when it is a regular file: the check and the
// use concern the same file. The descriptor is returned in blocking mode; -1 with error set
// otherwise.
int OpenRegularFile(const std::string& path, int flags, std::error_code& error);
