// Feeds arbitrary bytes to the record store's header reader as the bytes before a file's first
// 0x02. A header that reads must describe what a new file's header of the same fields holds.

#include "dbdyngridfilehandler_unit.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size < 1024 ? size : 1024);
    RDbHeader header;
    std::string error;
    if (!DbParseHeader(bytes, static_cast<int64_t>(size), header, error)) {
        if (error.empty())
            std::abort();
        return 0;
    }
    if (header.revision != 'C' ||
        header.cc != static_cast<int64_t>(header.indexeinstellungen.size()) ||
        header.cc > kDbMaxColumns)
        std::abort();
    std::vector<uint8_t> rebuilt;
    if (!DbBuildHeader(header.cc, header.indexeinstellungen, header.contenttype,
                       &header.contentparameter, rebuilt, error))
        return 0; // parameters that only fit uncleaned
    RDbHeader again;
    if (!DbParseHeader(rebuilt, 1024, again, error) || again.cc != header.cc ||
        again.indexeinstellungen != header.indexeinstellungen)
        std::abort();
    return 0;
}
