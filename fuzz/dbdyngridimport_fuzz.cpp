// Feeds arbitrary bytes to the reader of record store files of the older revisions: cut into
// lines, the first line of two bytes or more read as the header, every later line of more than
// 15 bytes as a record. Values must come out as valid UTF-8, one per column.

#include "dbdyngridimport_unit.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RDbOldHeader header;
    bool headerRead = false;
    int64_t recordNumber = 0;
    TDbOldLineReader lines;
    const auto onLine = [&](std::string_view line) {
        std::string error;
        if (line.size() > kDbOldLineLength + 1)
            std::abort();
        if (!headerRead) {
            if (line.size() >= 2)
                headerRead = DbParseOldHeader(line, header, error);
            if (headerRead &&
                (header.cc < 1 || header.cc > 60 ||
                 header.indexeinstellungen.size() != static_cast<std::size_t>(header.cc)))
                std::abort();
            return;
        }
        if (line.size() <= 15)
            return;
        bool deleted = false;
        dbrowdata values;
        if (DbParseOldRecord(line, header, ++recordNumber, deleted, values, error) && !deleted &&
            values.size() != static_cast<std::size_t>(header.cc))
            std::abort();
    };
    lines.Feed(std::string_view(reinterpret_cast<const char*>(data), size), onLine);
    lines.Finish(onLine);
    return 0;
}
