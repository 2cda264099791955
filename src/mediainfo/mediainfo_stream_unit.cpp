/*
 * Helpers the header readers call before parsing: opening a regular file, measuring a stream, and
 * resetting a record's shared result fields for a new read.
 */
#include "mediainfo_stream_unit.h"

#include "regularfile_unit.h"

#include <filesystem>
#include <system_error>

std::int64_t StreamSize(std::istream& stream) {
    // Clears the flags first, because a failed earlier read would otherwise make the seek to the
    // end fail.
    stream.clear();
    stream.seekg(0, std::ios::end);
    const std::streamoff size = stream.tellg();
    if (!stream || size < 0)
        throw EStreamReadFailure{};
    return size;
}

// Only the shared result fields are reset; the Mpeg, Flac and Wave parts keep whatever they held.
void BeginHeaderRead(RHeaderinf& Headerinf, RHeaderInfFormat Format) {
    Headerinf.Format = Format;
    Headerinf.FormatReadOk = false;
    Headerinf.TimeSec = 0.0;
    Headerinf.isScan = false;
    Headerinf.isVBR = false;
}

std::optional<std::ifstream> OpenMediaFile(const std::string& Filename) {
    // Directories, pipes and devices hold no media header (a pipe would block the reader).
    if (RegularFileProblem(Filename))
        return std::nullopt;
    std::ifstream file(Filename, std::ios::binary);
    if (!file)
        return std::nullopt;
    return file;
}
