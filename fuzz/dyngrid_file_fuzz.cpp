// Feeds arbitrary bytes to a text grid as its file: loading must never crash, a loaded grid must
// save, and loading the saved file again must give the same cells (everything a file can deliver
// to a cell is something the file form can hold). The first input byte picks the column count and
// whether an identifier is expected.

#include "TextFile_unit.h"
#include "dyngrid_unit.h"
#include "fuzz_support.h"
#include "messagebox_unit.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// Boxes are answered silently; the fuzzer only cares that nothing breaks.
class TSilentMessageBox : public iMessageBox {
public:
    TMsgAnswer Show(TMsgKind, TMsgButtons buttons, const std::string&) override {
        return DefaultAnswer(buttons);
    }
};

bool SameCells(const TdynGrid& a, const TdynGrid& b) {
    if (a.rowcount() != b.rowcount() || a.colcount() != b.colcount())
        return false;
    for (int32_t r = 0; r < a.rowcount(); ++r)
        for (int32_t c = 0; c < a.colcount(); ++c)
            if (a.getcellRaw(c, r) != b.getcellRaw(c, r))
                return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TSilentMessageBox silent;
    SetMessageBox(&silent);
    if (size == 0)
        return 0;
    const int32_t columns = data[0] % 7;
    const std::string identifier = (data[0] & 0x80) ? "ar_dateien" : "";
    const std::string input = FuzzWorkDirectory() + "/input.txt";
    const std::string saved = FuzzWorkDirectory() + "/saved.txt";
    WriteFuzzInput(input, data + 1, size - 1);

    TdynGrid grid("fuzz");
    grid.setcolcount(columns);
    if (!grid.loadfromfile(input, identifier))
        return 0;
    grid.checkfileidentifier(input, "ar_dateien");

    Require(grid.savetofile(saved, identifier));
    TdynGrid again("fuzz2");
    again.setcolcount(columns);
    Require(again.loadfromfile(saved, identifier));
    Require(SameCells(grid, again));

    // The reader on its own, line by line to the end.
    try {
        TTextFileReader reader(input);
        size_t bytes = 0;
        while (!reader.EndOfFile())
            bytes += reader.ReadLine().size();
        Require(bytes <= size);
    } catch (const ETextFileError&) {
    }
    return 0;
}
