// Feeds arbitrary bytes to the record store's record reader as one segment's non-zero bytes (the
// first byte chooses the column count), and to the sub-field helpers. Values must come out as
// valid UTF-8, and a record built from them must read back the same.

#include "dbdyngridfilehandler_unit.h"
#include "unicode_util_unit.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {
void Require(bool condition) {
    if (!condition)
        std::abort();
}

bool ValidUtf8(const std::string& text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    std::size_t position = 0;
    while (position < text.size()) {
        const std::size_t start = position;
        if (DecodeUtf8CodePoint(bytes, text.size(), position) == kReplacementCharacter &&
            text.compare(start, position - start, "\xEF\xBF\xBD") != 0)
            return false;
    }
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const int64_t columns = data[0] % 62;
    const std::string_view record(reinterpret_cast<const char*>(data + 1), size - 1);
    RDbRecord parsed;
    std::string error;
    if (DbParseRecord(record, 'C', 1, columns, parsed, error)) {
        Require(static_cast<int64_t>(parsed.values.size()) <= columns);
        dbrowdata values;
        for (std::string_view piece : parsed.values) {
            values.push_back(cleanfield(DbDecodeValue(piece)));
            Require(ValidUtf8(values.back()));
        }
        const std::string rebuilt = DbBuildRecord(parsed.id, parsed.deleted ? '1' : '0', values);
        RDbRecord again;
        Require(DbParseRecord(rebuilt, 'C', 1, columns, again, error));
        Require(again.id == parsed.id && again.deleted == parsed.deleted &&
                again.values.size() == values.size());
        for (std::size_t index = 0; index < values.size(); ++index)
            Require(DbDecodeValue(again.values[index]) == values[index]);
    } else {
        Require(!error.empty());
    }
    std::string field(record);
    const int64_t subindex = columns % 8;
    const std::string sub = TDbDynGridFileHandler::getsubfield(field, subindex);
    if (TDbDynGridFileHandler::setsubfield(field, subindex + 1, "x"))
        Require(TDbDynGridFileHandler::getsubfield(field, subindex + 1) == "x");
    return 0;
}
