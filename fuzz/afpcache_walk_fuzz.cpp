// A downloaded cache file with arbitrary bytes, loaded into the comparison table in reduced-memory
// mode; then its rows are read back from the file, compared with each other and searched.
#include "afpcachebin_unit.h"
#include "afpcomp_unit.h"
#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    WriteFuzzInput(FuzzWorkDirectory() + "/afp00001.afpbin", data, size);
    TAFPComp comp;
    try {
        comp.loadfromafpcache(FuzzWorkDirectory(), TAfpCacheLoadMode::QuickCopies);
    } catch (const EAfpCacheError&) {
        // Rows delivered before the broken record stay usable.
    }
    const int32_t rows = comp.datacount();
    std::string info1;
    std::string info2;
    int32_t ofs = 0;
    int32_t proz = 0;
    for (int32_t r = 0; r < rows && r < 8; ++r) {
        comp.afpLockRow(r);
        for (int32_t other = 0; other < rows && other < 8; ++other) {
            comp.afpLockRow(other);
            comp.afpcomp(r, other, true, false, 85, 95, info1, info2, ofs, proz);
            comp.afpcomp(r, other, false, other % 2 == 1, 85, 95, info1, info2, ofs, proz);
            comp.afpUnlockRow(other);
        }
        std::string ref;
        comp.getReference(r, ref);
        RAFP afp;
        std::string name;
        if (comp.getsourceafp(r, name, afp) && afp.p1.size() >= 61 && afp.p2.size() >= 61) {
            comp.MarkLoaded();
            const int32_t own = comp.afpload(-1, afp);
            comp.afpLockRow(own);
            const TAFPSearchResult found = comp.afpsearch(own);
            if (found.bestRow >= own)
                __builtin_trap();
            comp.afpUnlockRow(own);
        }
        comp.afpUnlockRow(r);
    }
    return 0;
}
