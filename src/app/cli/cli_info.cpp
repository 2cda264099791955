/*
 * Implements the info command: RunInfo parses the options and file names, hands each file to
 * TMediaInfo::ReadFrameHeader, and prints the returned RHeaderinf either as aligned text through
 * PrintHeader or as one JSON object per line through HeaderJson and JsonLine. When the reader
 * fails on a file of a known type, OpenFailure asks the system why it cannot be opened. Otherwise
 * NotReadReason or the missing-frame check gives the reason a header was not read. Errors go to
 * stderr and records to stdout, and any file not read makes the exit status a failure. The
 * interrupt handler is asked before and after each read.
 */
#include "cli_support.h"
#include "mediainfo_unit.h"
#include "regularfile_unit.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <span>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace {
// CliInfoCommand hands this text over as the command's usage, so its option list, JSON keys and
// exit statuses must stay in step with RunInfo and HeaderJson.
const char* const kInfoUsage =
    R"(usage: verocantine-cli info [--json] [--scan | --quick] [--progress] [--] FILE...

Prints the media header of each FILE: which reader took it (by extension: .wav; .mp3, .mp2,
.aac, .m4a; .flac), whether its header could be read, the playing time, and the format's
technical values (WAV fmt chunk, MPEG frame header, FLAC STREAMINFO). Of the MPEG files only
.mp3 files are analysed; an .mp2, .aac or .m4a file reports its header as not read.

An MP3 is read frame by frame: a constant bit rate is recognised after 10 frames and the playing
time taken from the file size; a variable bit rate (or one of 64 kbit/s or less) makes the scan
count every frame and sum their times.

options:
  --json      one JSON object per file and line, with the header record's field names:
              {"file", "ok", "Format", "FormatReadOk", "TimeSec", "isScan", "isVBR",
               "Wave": {...}, "Mpeg": {...}, "Flac": {...}}
              "ok" is true when the header was read (for an .mp3: at least one MPEG frame
              found); a header not read adds "error", the reason; a file that cannot be
              opened (also a named pipe or device) gets {"file", "ok": false, "error"}
  --scan      count every frame of an MP3 even when its bit rate is constant ("isScan")
  --quick     stop after 10 frames even when the bit rate varies (playing time of those only)
  --progress  print the frame scan's progress ("FILE: Framescan: 25%") to stderr
  --          end of options, for file names that begin with "-"

exit status: 0 every header was read, 1 a file could not be opened or its header not read,
             2 usage error

examples:
  verocantine-cli info --json music/song.wav music/other.wav
  verocantine-cli info --scan --progress music/long-vbr.mp3
)";

// Writes each byte as two lowercase hex digits with no separator, so {0xff, 0x0a} gives "ff0a" and
// an empty span gives an empty string; the three-char buffer holds the two digits plus the
// terminating null that snprintf writes.
std::string HexText(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (std::uint8_t byte : bytes) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", byte);
        text += digits;
    }
    return text;
}

// Spells a flag as the words true and false, so the text output matches the JSON booleans instead
// of showing the 1 and 0 that a streamed bool would print.
const char* YesNo(bool value) {
    return value ? "true" : "false";
}

// Copies the WAV fmt chunk values under their member names; HeaderJson adds this object to every
// record, so a file of another format shows these fields as well.
nlohmann::ordered_json WaveJson(const RHeaderInfWav& wave) {
    const TWaveFormatEx& format = wave.WaveFormatEx;
    return {{"datapos", wave.datapos},
            {"wFormatTag", format.wFormatTag},
            {"nChannels", format.nChannels},
            {"nSamplesPerSec", format.nSamplesPerSec},
            {"nAvgBytesPerSec", format.nAvgBytesPerSec},
            {"nBlockAlign", format.nBlockAlign},
            {"wBitsPerSample", format.wBitsPerSample}};
}

// The two raw header buffers are written as hex strings rather than JSON arrays, so they read the
// same as in the text output.
nlohmann::ordered_json MpegJson(const RHeaderInfMpeg& mpeg) {
    return {{"headerposfirst", mpeg.headerposfirst},
            {"headerbuffirst", HexText(mpeg.headerbuffirst)},
            {"headerbuflastread", HexText(mpeg.headerbuflastread)},
            {"headerreadcount", mpeg.headerreadcount},
            {"framegr", mpeg.framegr},
            {"framezeit", mpeg.framezeit},
            {"vers", mpeg.vers},
            {"layer", mpeg.layer},
            {"prot", mpeg.prot},
            {"bitrate", mpeg.bitrate},
            {"samplingrate", mpeg.samplingrate},
            {"padding", mpeg.padding},
            {"privatebit", mpeg.privatebit},
            {"channels", mpeg.channels},
            {"channelmode", mpeg.channelmode},
            {"modeextension", mpeg.modeextension},
            {"copyright", mpeg.copyright},
            {"original", mpeg.original},
            {"emphasis", mpeg.emphasis}};
}

// The MD5 of the audio data is given as a hex string, as in the text output.
nlohmann::ordered_json FlacJson(const RHeaderInfFLAC& flac) {
    return {{"datapos", flac.datapos},
            {"minBlockSize", flac.minBlockSize},
            {"maxBlockSize", flac.maxBlockSize},
            {"minFrameSize", flac.minFrameSize},
            {"maxFrameSize", flac.maxFrameSize},
            {"samlingRate", flac.samlingRate},
            {"channels", flac.channels},
            {"bitsPerSample", flac.bitsPerSample},
            {"totalNumberOfSamples", flac.totalNumberOfSamples},
            {"md5AudioData", HexText(flac.md5AudioData)}};
}

// Builds the record in a fixed key order, since ordered_json keeps insertion order, with all three
// format sections always present; ok is the caller's verdict and can be false even where
// FormatReadOk is true, as for an MPEG file without frames.
nlohmann::ordered_json HeaderJson(const std::string& file, bool ok, const RHeaderinf& header) {
    return {{"file", file},
            {"ok", ok},
            {"Format", HeaderInfFormatName(header.Format)},
            {"FormatReadOk", header.FormatReadOk},
            {"TimeSec", header.TimeSec},
            {"isScan", header.isScan},
            {"isVBR", header.isVBR},
            {"Wave", WaveJson(header.Wave)},
            {"Mpeg", MpegJson(header.Mpeg)},
            {"Flac", FlacJson(header.Flac)}};
}

// File names need not be UTF-8; invalid bytes become U+FFFD instead of aborting the output.
std::string JsonLine(const nlohmann::ordered_json& object) {
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void PrintField(std::ostream& out, const std::string& name, const std::string& value) {
    // Pads the name to 22 columns, left aligned, so the values line up; setw lasts for one output
    // only, while std::left stays set on the stream.
    out << "  " << std::left << std::setw(22) << name << value << "\n";
}

// Formats any streamable value through its operator<< and passes the text to the string overload,
// so numbers and text share one alignment.
template <typename T> void PrintField(std::ostream& out, const std::string& name, T value) {
    std::ostringstream text;
    text << value;
    PrintField(out, name, text.str());
}

// Text counterpart of HeaderJson: after the file name, the format and whether its header was read,
// only a read header gets its playing time and the values of its own format, so the other formats'
// sections never appear here.
void PrintHeader(std::ostream& out, const std::string& file, const RHeaderinf& header) {
    out << TerminalText(file) << "\n";
    PrintField(out, "Format", std::string(HeaderInfFormatName(header.Format)));
    PrintField(out, "FormatReadOk", std::string(YesNo(header.FormatReadOk)));
    // A header not read stops here, leaving just two lines under its file name.
    if (!header.FormatReadOk)
        return;
    std::ostringstream time;
    // Three decimals, so a playing time of 215.3 seconds reads "215.300 s".
    time << std::fixed << std::setprecision(3) << header.TimeSec << " s";
    PrintField(out, "TimeSec", time.str());
    switch (header.Format) {
    case HIF_WAV: {
        const TWaveFormatEx& format = header.Wave.WaveFormatEx;
        PrintField(out, "datapos", header.Wave.datapos);
        PrintField(out, "wFormatTag", format.wFormatTag);
        PrintField(out, "nChannels", format.nChannels);
        PrintField(out, "nSamplesPerSec", format.nSamplesPerSec);
        PrintField(out, "nAvgBytesPerSec", format.nAvgBytesPerSec);
        PrintField(out, "nBlockAlign", format.nBlockAlign);
        PrintField(out, "wBitsPerSample", format.wBitsPerSample);
        break;
    }
    case HIF_MPEG: {
        const RHeaderInfMpeg& mpeg = header.Mpeg;
        // isScan and isVBR belong to the MPEG frame scan and are printed only in this branch,
        // whereas the JSON record always carries them.
        PrintField(out, "isScan", std::string(YesNo(header.isScan)));
        PrintField(out, "isVBR", std::string(YesNo(header.isVBR)));
        PrintField(out, "headerposfirst", mpeg.headerposfirst);
        PrintField(out, "headerbuffirst", HexText(mpeg.headerbuffirst));
        PrintField(out, "headerbuflastread", HexText(mpeg.headerbuflastread));
        PrintField(out, "headerreadcount", mpeg.headerreadcount);
        PrintField(out, "framegr", mpeg.framegr);
        PrintField(out, "framezeit", mpeg.framezeit);
        PrintField(out, "vers", mpeg.vers);
        PrintField(out, "layer", mpeg.layer);
        PrintField(out, "prot", std::string(YesNo(mpeg.prot)));
        PrintField(out, "bitrate", mpeg.bitrate);
        PrintField(out, "samplingrate", mpeg.samplingrate);
        PrintField(out, "padding", std::string(YesNo(mpeg.padding)));
        PrintField(out, "privatebit", std::string(YesNo(mpeg.privatebit)));
        PrintField(out, "channels", mpeg.channels);
        PrintField(out, "channelmode", mpeg.channelmode);
        PrintField(out, "modeextension", mpeg.modeextension);
        PrintField(out, "copyright", std::string(YesNo(mpeg.copyright)));
        PrintField(out, "original", std::string(YesNo(mpeg.original)));
        PrintField(out, "emphasis", mpeg.emphasis);
        break;
    }
    case HIF_FLAC: {
        const RHeaderInfFLAC& flac = header.Flac;
        PrintField(out, "datapos", flac.datapos);
        PrintField(out, "minBlockSize", flac.minBlockSize);
        PrintField(out, "maxBlockSize", flac.maxBlockSize);
        PrintField(out, "minFrameSize", flac.minFrameSize);
        PrintField(out, "maxFrameSize", flac.maxFrameSize);
        PrintField(out, "samlingRate", flac.samlingRate);
        PrintField(out, "channels", flac.channels);
        PrintField(out, "bitsPerSample", flac.bitsPerSample);
        PrintField(out, "totalNumberOfSamples", flac.totalNumberOfSamples);
        PrintField(out, "md5AudioData", HexText(flac.md5AudioData));
        break;
    }
    // An unknown format has no values to show; its Format line already says so.
    case HIF_UNKNOWN:
        break;
    }
}

// Goes to stderr with the command name in front, so stdout keeps only the records, one per file,
// even with --json.
void ReportError(const std::string& file, const std::string& message) {
    std::cerr << "verocantine-cli info: " << TerminalText(file) << ": " << message << "\n";
}

// The system's reason why the file cannot be opened for reading; empty when it can. The MPEG and
// FLAC readers only answer false for such a file, so the reason is found here.
std::string OpenFailure(const std::string& file) {
    // A problem that RegularFileProblem reports is returned before any open, so such a file is
    // never opened here.
    if (const std::error_code problem = RegularFileProblem(file))
        return problem.message();
    // Cleared first so that a value left by an earlier call is not taken as the reason this open
    // failed.
    errno = 0;
    std::ifstream stream(file, std::ios::binary);
    if (stream)
        return {};
    // When the stream failed but errno stayed 0, EIO supplies a general input/output error
    // message.
    return std::error_code(errno != 0 ? errno : EIO, std::generic_category()).message();
}

// Why a header that the reader could not use was not read.
std::string NotReadReason(bool readerResult, const RHeaderinf& header) {
    // readerResult matters only for FLAC: a reader that answered true without FormatReadOk got
    // into the file but found no STREAMINFO, while false means the file could not be read that
    // far.
    switch (header.Format) {
    case HIF_UNKNOWN:
        return "no media header reader for this file type";
    case HIF_MPEG:
        return "MPEG header not analysed for this file type (only .mp3 files are)";
    case HIF_FLAC:
        return readerResult ? "no FLAC STREAMINFO at the start of the file"
                            : "media header not read (file too short or unreadable)";
    // A WAV header not read gets the general message after the switch.
    case HIF_WAV:
        break;
    }
    return "media header not read";
}

// Runs info on the arguments that follow the command name and returns kExitOk, kExitFailed or the
// usage-error status from CliUsageError.
int RunInfo(const std::vector<std::string>& args) {
    const TCliCommand& command = CliCommand("info");
    bool json = false;
    bool fullScan = false;
    bool quickScan = false;
    bool progress = false;
    std::vector<std::string> files;
    bool optionsEnded = false;
    // Options and file names may be mixed in any order, and a repeated option changes nothing;
    // after "--" every argument, even another "--", is a file name, and a lone "-" fails the size
    // check and is taken as a file name.
    for (const std::string& arg : args) {
        if (!optionsEnded && arg == "--")
            optionsEnded = true;
        else if (!optionsEnded && arg == "--json")
            json = true;
        else if (!optionsEnded && arg == "--scan")
            fullScan = true;
        else if (!optionsEnded && arg == "--quick")
            quickScan = true;
        else if (!optionsEnded && arg == "--progress")
            progress = true;
        else if (!optionsEnded && arg.size() > 1 && arg.front() == '-')
            return CliUsageError(command, "unknown option \"" + arg + "\"");
        else
            files.push_back(arg);
    }
    // Both checks come after the whole loop, so --scan and --quick clash whatever their positions.
    if (files.empty())
        return CliUsageError(command, "no FILE given");
    if (fullScan && quickScan)
        return CliUsageError(command, "--scan and --quick exclude each other");

    bool allRead = true;
    for (const std::string& file : files) {
        // Asked before each file so that a stop requested during the previous file skips the rest;
        // allRead false then makes the exit status a failure.
        if (TCliInterruptHandler::StopsHere("info", "were not read")) {
            allRead = false;
            break;
        }
        RHeaderinf header;
        PcbStatus status;
        // Without --progress the callback stays empty; the lambda refers to file, which lives
        // until the end of this iteration, beyond the read that calls it.
        if (progress)
            status = [&file](const std::string& text) {
                std::cerr << TerminalText(file) << ": " << text << "\n";
            };
        bool readerResult = false;
        std::string openFailure;
        try {
            // Only a failed read of a file whose type has a reader gets an open check; for
            // HIF_UNKNOWN no reader ran, and NotReadReason explains it.
            readerResult = TMediaInfo::ReadFrameHeader(file, fullScan, quickScan, status, header);
            if (!readerResult && header.Format != HIF_UNKNOWN)
                openFailure = OpenFailure(file);
        } catch (const std::system_error& error) {
            // A system_error thrown by the reader is handled like an open failure, with its code's
            // message as the reason.
            openFailure = error.code().message();
        }
        // A scan stopped part-way has no values to show; this file is one of the remaining.
        if (TCliInterruptHandler::StopsHere("info", "were not read")) {
            allRead = false;
            break;
        }
        // A file that cannot be opened has no header to show, so its JSON line carries only file,
        // ok and error.
        if (!openFailure.empty()) {
            allRead = false;
            ReportError(file, openFailure);
            if (json)
                std::cout << JsonLine({{"file", file}, {"ok", false}, {"error", openFailure}})
                          << "\n";
            continue;
        }
        // The frame scanner reads a file without a single frame as an empty MPEG stream; for
        // the user that file holds no MPEG audio at all.
        const bool noFrame =
            header.Format == HIF_MPEG && header.FormatReadOk && header.Mpeg.headerreadcount == 0;
        // Example: an .mp3 without any frame has FormatReadOk true and headerreadcount 0, so
        // noFrame is true, ok is false, and the reason is "no MPEG audio frame found" rather than
        // one from NotReadReason.
        const bool ok = readerResult && header.FormatReadOk && !noFrame;
        const std::string reason = ok        ? std::string()
                                   : noFrame ? "no MPEG audio frame found"
                                             : NotReadReason(readerResult, header);
        if (!ok) {
            allRead = false;
            ReportError(file, reason);
        }
        // A header not read is still printed after its error: in JSON with ok false and an error
        // key, in text with its Format and FormatReadOk lines.
        if (json) {
            nlohmann::ordered_json line = HeaderJson(file, ok, header);
            if (!ok)
                line["error"] = reason;
            std::cout << JsonLine(line) << "\n";
        } else
            PrintHeader(std::cout, file, header);
    }
    std::cout << std::flush;
    // One file not opened or not read fails the whole run, though every other file is still
    // reported.
    return allRead ? kExitOk : kExitFailed;
}
} // namespace

// Registers info with its name, one-line summary, usage text and RunInfo as the handler.
TCliCommand CliInfoCommand() {
    return {"info", "prints the media header (format, playing time, audio values) of files",
            kInfoUsage, RunInfo};
}
