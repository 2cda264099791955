// Feeds arbitrary bytes to the record store as a whole file "t.db" (the last byte chooses the
// memory mode) and works with what loads: every cell is read, a row is added, changed and
// deleted, and the file must load again afterwards. Files of the older revisions go through the
// conversion.

#include "dbdyngrid_unit.h"
#include "fuzz_support.h"
#include "messagebox_unit.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

class TSilentBox : public iMessageBox {
public:
    TMsgAnswer Show(TMsgKind, TMsgButtons buttons, const std::string&) override {
        return DefaultAnswer(buttons);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string& directory = FuzzWorkDirectory();
    static TSilentBox silent;
    SetMessageBox(&silent);
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        std::filesystem::remove(entry.path());
    const uint8_t modes[] = {0, 5, 9};
    const uint8_t mode = size > 0 ? modes[data[size - 1] % 3] : 5;
    WriteFuzzInput(directory + "/t.db", data, size);
    TDbDynGrid table("fuzz");
    table.setsyncwrites(false);
    if (!table.db_init(directory, {"t"}, mode))
        return 0;
    for (int64_t row = 0; row < table.rowcount(); ++row)
        for (int64_t column = 0; column < table.colcount(); ++column)
            table.getcell(column, row);
    dbrowdata values(static_cast<std::size_t>(table.colcount()), "neu\x01wert");
    const int32_t added = table.db_addrow(values);
    if (added >= 0 && table.db_checkrow(added)) {
        values.assign(values.size(), "geändert");
        Require(table.db_updaterow(added, values));
        dbrowdata back;
        Require(table.db_getrow(added, back) && back == values);
        if (table.db_checkrow(0)) {
            try {
                table.db_delrow(0);
            } catch (const EDbError&) {
            }
        }
    }
    table.db_done();
    TDbDynGrid again("again");
    Require(again.db_init(directory, {"t"}, 5));
    SetMessageBox(nullptr);
    return 0;
}
