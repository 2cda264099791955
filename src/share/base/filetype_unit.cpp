/*
 * Holds the extension lists by which files are classed and matches file names against them. Each
 * list exists twice: as a constant text here and as a global string that InitFileExtLists copies
 * it into. That copy happens first during static initialisation of this file and again on each
 * later call. FileExtUpper cuts a name down to its upper-case extension, and FileExtInList looks
 * that extension up as a ".EXT," entry in a list.
 */
#include "filetype_unit.h"

#include "textutil_unit.h"

#include <string_view>

namespace {
// Every entry, the last one included, ends in a comma, so a lookup of ".EXT," finds whole entries
// only: ".MP," never matches inside ".MP3,".
constexpr std::string_view kExtListWAV = ".WAV,";
constexpr std::string_view kExtListMP2 = ".MP2,";
constexpr std::string_view kExtListMP3 = ".MP3,.MP3(D),";
constexpr std::string_view kExtListOGG = ".OGG,.OGA,.OPUS,";
constexpr std::string_view kExtListAAC = ".AAC,.M4A,";
constexpr std::string_view kExtListMP4 = ".MP4,.M4A,.M4B,.M4P,";
constexpr std::string_view kExtListAIFF = ".AIFF,";
constexpr std::string_view kExtListFLAC = ".FLAC,";
constexpr std::string_view kExtListMID = ".MID,";
constexpr std::string_view kExtListWMA = ".WMA,";
constexpr std::string_view kExtListWMV = ".WMV,";
constexpr std::string_view kExtListMIDI = ".MID,.MIDI,.RMI,.KAR,.MIZ,";
constexpr std::string_view kExtListAudio =
    ".MP3,.MP3(D),.MP2,.MP1,.AAC,.APL,.WMA,.MID,.MIDI,.RMI,.KAR,.MIZ,.MOD,.MDZ,.NST,.STM,.STZ,.S3M,"
    ".S3Z,.IT,.ITZ,.XM,.XMZ,.MTM,.ULT,.669,.FAR,.AMF,.OKT,.PTM,.OGG,.MP4,.M4A,.M4B,.M4P,.CDA,.WAV,"
    ".VOC,.AU,.SND,.AIF,.AIFF,.NSA,.AVR,.CAF,.HTK,.IFF,.MAT,.PAF,.PVF,.RAW,.SD2,.SDS,.SF,.W64,"
    ".FLAC,.OPOS,.OPUS,.OGA,";
constexpr std::string_view kExtListVideo =
    ".NSV,.MPG,.MPEG,.M2V,.AVI,.ASF,.WMV,.DIVX,.VIDX,.MKV,.MP4,.M4V,.MOV,.FLV,.WEBM,";
constexpr std::string_view kExtListImage = ".GIF,.PNG,.JPG,.JPEG,.BMP,.ICO,.EMF,.WMF,.TIF,.TIFF,";

// Writes only when the value differs, so the second initialisation by the main window cannot race
// with a reader.
void Assign(std::string& list, std::string_view value) {
    if (list != value)
        list.assign(value);
}
} // namespace

// These definitions stay above listsInitialised, because globals of one file are initialised in
// order of definition, so the strings exist before InitFileExtLists assigns them.
std::string ExtListWAV;
std::string ExtListMP2;
std::string ExtListMP3;
std::string ExtListOGG;
std::string ExtListAAC;
std::string ExtListMP4;
std::string ExtListAIFF;
std::string ExtListFLAC;
std::string ExtListMID;
std::string ExtListWMA;
std::string ExtListWMV;
std::string ExtListMIDI;
std::string ExtListAudio;
std::string ExtListVideo;
std::string ExtListImage;

namespace {
// Sets the lists while the program's globals are constructed (after the lists above), so they hold
// their values before main() as every caller expects.
[[maybe_unused]] const bool listsInitialised = (InitFileExtLists(), true);
} // namespace

void InitFileExtLists() {
    Assign(ExtListWAV, kExtListWAV);
    Assign(ExtListMP2, kExtListMP2);
    Assign(ExtListMP3, kExtListMP3);
    Assign(ExtListOGG, kExtListOGG);
    Assign(ExtListAAC, kExtListAAC);
    Assign(ExtListMP4, kExtListMP4);
    Assign(ExtListAIFF, kExtListAIFF);
    Assign(ExtListFLAC, kExtListFLAC);
    Assign(ExtListMID, kExtListMID);
    Assign(ExtListWMA, kExtListWMA);
    Assign(ExtListWMV, kExtListWMV);
    Assign(ExtListMIDI, kExtListMIDI);
    Assign(ExtListAudio, kExtListAudio);
    Assign(ExtListVideo, kExtListVideo);
    Assign(ExtListImage, kExtListImage);
}

// Searches from the end, so "a.tar.gz" gives "GZ", while "name." and names without a dot give an
// empty string. Bytes at or below space around the extension are trimmed before upper-casing, so
// "x.mp3 " gives "MP3".
std::string FileExtUpper(std::string_view Filename) {
    const std::string_view::size_type dot = Filename.rfind('.');
    if (dot == std::string_view::npos)
        return {};
    // The dot itself counts as a blank, so it is trimmed away with the rest.
    return AsciiUpper(TrimSpaceAndControls(Filename.substr(dot + 1)));
}

// For "Song.mp3" the extension "MP3" becomes the key ".MP3,", which ExtListAudio holds; "song" has
// no extension and is rejected by every non-empty list.
bool FileExtInList(const std::string& Filename, const std::string& ExtList) {
    if (ExtList.empty())
        return true;
    const std::string extension = FileExtUpper(Filename);
    if (extension.empty())
        return false;
    return ExtList.find('.' + extension + ',') != std::string::npos;
}
