#pragma once

#include <string>
#include <vector>

// Command lines as argument vectors. Programs are started without a shell (os_api_unit.h), so a
// command line is split here, once, by rules of its own, and text put into an argument afterwards
// (a file name) stays exactly that one argument.

// Splits a command line into arguments with the quoting of a POSIX shell and nothing else:
// blanks (space, tab, newline) separate arguments; inside "..." a backslash escapes only " \ $ `
// and newline; '...' keeps everything literally; outside quotes a backslash takes the next
// character literally, and backslash-newline joins lines. Quotes may start and end inside an
// argument ("a"'b'c is abc); "" is an empty argument. Nothing is expanded and no character is an
// operator: ; | & < > $( ) and ` are plain text. False with errorText for an unterminated quote, a
// backslash at the very end, or a line without any argument.
bool SplitCommandLine(const std::string& commandLine, std::vector<std::string>& arguments,
                      std::string& errorText);

// A decoder command template: the template is split first, then every "%i" and "%o" (either case)
// inside an argument is replaced by inputFile and outputFile, in one pass, so a file name is never
// re-read as quoting or as a placeholder. -loglevel quiet -i "%i" -y "%o" keeps working, and a
// file name with blanks, quotes or $(...) reaches the program as the single argument it is.
bool ExpandCommandTemplate(const std::string& commandTemplate, const std::string& inputFile,
                           const std::string& outputFile, std::vector<std::string>& arguments,
                           std::string& errorText);
