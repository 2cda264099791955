#pragma once

#include <string>
#include <string_view>

// Every decision about what a file is (which files the scanner collects, which tag reader, header
// reader and decoder is chosen, how a file is labelled) is made by its extension alone, compared
// against these lists. Contents are never sniffed for this decision.
//
// A list is one text of entries ".EXT," (dot, extension in upper case, comma), for example
// ".MID,.MIDI,.RMI,.KAR,.MIZ,". The lists are assigned before main() runs and again by
// InitFileExtLists(); afterwards they are only read, also from worker threads.

extern std::string ExtListWAV;
extern std::string ExtListMP2;
extern std::string ExtListMP3;
extern std::string ExtListOGG;
extern std::string ExtListAAC;
extern std::string ExtListMP4; // MP4 files (AAC and other codecs in an MP4 container)
extern std::string ExtListAIFF;
extern std::string ExtListFLAC;
extern std::string ExtListMID;
extern std::string ExtListWMA;
extern std::string ExtListWMV;
extern std::string ExtListMIDI; // never decoded for a fingerprint
extern std::string ExtListAudio;
extern std::string ExtListVideo;
extern std::string ExtListImage;

// Assigns every list its value. Called at program start (before any worker thread runs) and again
// when the main window is created; a repeated call writes nothing, so readers are never disturbed.
void InitFileExtLists();

// True when the extension of Filename (a bare name or a full path, UTF-8) is an entry of ExtList.
// An empty ExtList accepts every name. The extension is the text behind the last dot of the whole
// name, trimmed of blanks and control characters and upper-cased; only ASCII letters change case,
// so a name whose extension holds other letters never matches the (ASCII) lists.
// The extension of Filename as FileExtInList compares it (upper case, without the dot); empty
// when there is none.
std::string FileExtUpper(std::string_view Filename);

bool FileExtInList(const std::string& Filename, const std::string& ExtList);
