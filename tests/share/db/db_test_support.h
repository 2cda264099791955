#pragma once

#include "dbdyngrid_unit.h"
#include "test_support.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Record store files written by hand, byte by byte, so that the tests do not lean on the writer
// they check.

inline std::string Ten(int64_t value) {
    std::string digits = std::to_string(value);
    return std::string(10 - digits.size(), '0') + digits;
}

// A revision C header: DC, CC, index bytes, content type and parameter text at their offsets.
inline std::string HeaderBytes(int64_t dc, int64_t cc, const std::string& index,
                               const std::string& contenttype = "",
                               const std::string& parameters = "", char revision = 'C') {
    std::string header(1024, '\0');
    header.replace(0, 3, "#DB");
    header[15] = revision;
    header.replace(17, 10, Ten(dc));
    header.replace(28, 10, Ten(cc));
    header.replace(39, index.size(), index);
    header.replace(100, contenttype.size(), contenttype);
    header.replace(161, parameters.size(), parameters);
    return header;
}

// One record segment: 0x02, id, TAB, flag, 0x05, then per value EF BB BF, value, 0x05.
inline std::string RecordBytes(int64_t id, char flag, const std::vector<std::string>& values) {
    std::string record = "\x02" + Ten(id) + "\t" + flag + "\x05";
    for (const std::string& value : values)
        record += "\xEF\xBB\xBF" + value + "\x05";
    return record;
}

inline std::string FileText(const std::filesystem::path& path) {
    return ReadFileText(path);
}

// The texts of an object's results, oldest first.
inline std::vector<std::string> Texts(const std::vector<TResult>& results) {
    std::vector<std::string> texts;
    for (const TResult& result : results)
        texts.push_back(result.text);
    return texts;
}

inline bool OpenTable(TDbDynGrid& table, const std::filesystem::path& dir,
                      const std::vector<std::string>& names, uint8_t mode = 5) {
    return table.db_init(dir.string(), names, mode);
}

// The values of a row as the table gives them.
inline std::vector<std::string> Row(TDbDynGrid& table, int64_t r) {
    dbrowdata values;
    if (!table.db_getrow(r, values))
        return {"<no row>"};
    return values;
}
