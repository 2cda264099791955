#include "mediainfo_stream_unit.h"

std::int64_t StreamSize(std::istream& stream) {
    stream.clear();
    stream.seekg(0, std::ios::end);
    const std::streamoff size = stream.tellg();
    if (!stream || size < 0)
        throw EStreamReadFailure{};
    return size;
}
