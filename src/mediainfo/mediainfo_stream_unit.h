#pragma once

#include "mediainfo_definitions_unit.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <istream>
#include <optional>
#include <span>
#include <string>

// Bounded reading of a header out of a stream, shared by the header readers.

// A seek or read of the stream failed although the bytes should be there.
struct EStreamReadFailure {};

// What every header reader does first: the format set, nothing read yet.
void BeginHeaderRead(RHeaderinf& Headerinf, RHeaderInfFormat Format);

// The media file opened for reading; none for a directory or a file that cannot be opened.
std::optional<std::ifstream> OpenMediaFile(const std::string& Filename);

// The stream's size in bytes; throws EStreamReadFailure when it cannot be told.
std::int64_t StreamSize(std::istream& stream);

// At most WindowSize bytes of the stream, refilled on demand, so that a run of small structures
// costs one read per window; it never hands out a byte outside the stream.
template <std::int64_t WindowSize> class TStreamWindow {
public:
    TStreamWindow(std::istream& stream, std::int64_t streamSize)
        : stream(stream), streamSize(streamSize) {}

    // The count (at least 1) bytes at absolute offset pos, or empty when they reach beyond the
    // end of the stream (nothing is read then). Throws EStreamReadFailure when reading fails.
    std::span<const std::uint8_t> Cover(std::int64_t pos, std::int64_t count) {
        if (pos < 0 || count < 1 || count > WindowSize || pos > streamSize ||
            count > streamSize - pos)
            return {};
        if (pos < start || pos - start + count > length) {
            const std::int64_t wanted = std::min(WindowSize, streamSize - pos);
            stream.clear();
            stream.seekg(pos, std::ios::beg);
            stream.read(reinterpret_cast<char*>(bytes.data()),
                        static_cast<std::streamsize>(wanted));
            if (!stream || stream.gcount() != wanted) {
                length = 0;
                throw EStreamReadFailure{};
            }
            start = pos;
            length = wanted;
        }
        return std::span<const std::uint8_t>(bytes).subspan(static_cast<std::size_t>(pos - start),
                                                            static_cast<std::size_t>(count));
    }

private:
    std::istream& stream;
    const std::int64_t streamSize;
    std::array<std::uint8_t, WindowSize> bytes{};
    std::int64_t start = 0;
    std::int64_t length = 0;
};
