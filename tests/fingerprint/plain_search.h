#pragma once

#include "afpcomp_unit.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The identification's candidate loop as written: lock, pre-test, full test, unlock per row. The
// comparison table's search must find exactly what it finds; the benchmark times both.
inline TAFPSearchResult PlainSearch(TAFPComp& comp, int32_t own) {
    TAFPSearchResult result;
    std::string info1;
    std::string info2;
    int32_t ofs = 0;
    int32_t proz = 0;
    for (int32_t c = 0; c < comp.datacountloaded(); ++c) {
        if (c == own)
            continue;
        comp.afpLockRow(c);
        bool stop = false;
        if (comp.afpcheck(c) &&
            comp.afpcomp(own, c, true, false, 85, 95, info1, info2, ofs, proz) &&
            comp.afpcomp(own, c, false, false, 85, 95, info1, info2, ofs, proz) &&
            proz > result.match) {
            result.match = proz;
            result.bestRow = c;
            stop = comp.getReference(c, result.ref) && proz > 95;
        }
        comp.afpUnlockRow(c);
        if (stop) {
            result.stopped = true;
            break;
        }
    }
    return result;
}

// Every row the same loop finds matching, without a best row or an early stop.
inline std::vector<std::pair<int32_t, int32_t>> PlainSearchAll(TAFPComp& comp, int32_t own) {
    std::vector<std::pair<int32_t, int32_t>> matches;
    std::string info1;
    std::string info2;
    int32_t ofs = 0;
    int32_t proz = 0;
    for (int32_t c = 0; c < comp.datacountloaded(); ++c) {
        if (c == own)
            continue;
        comp.afpLockRow(c);
        if (comp.afpcheck(c) &&
            comp.afpcomp(own, c, true, false, 85, 95, info1, info2, ofs, proz) &&
            comp.afpcomp(own, c, false, false, 85, 95, info1, info2, ofs, proz))
            matches.emplace_back(c, proz);
        comp.afpUnlockRow(c);
    }
    return matches;
}
