#pragma once

#include "result_unit.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The TAB-separated sub-fields of the record store's row information and record heads. Sub-fields
// are numbered from 1; a TAB closes every entry.

inline constexpr char kDbSubSeparator = '\t';

enum mergesubfieldrule : uint8_t {
    mergesubfields_default = 0, // as mergesubfields_use1
    mergesubfields_use1 = 1,
    mergesubfields_use2 = 2,
    mergesubfields_pref1 = 3, // the first list's entry if not empty, else the second's
    mergesubfields_pref2 = 4,
};
using mergesubfieldsrules = std::vector<mergesubfieldrule>;

// Sub-field subindex, trimmed; empty when there is none.
std::string DbGetSubfield(std::string_view field, int64_t subindex);
// Sets sub-field subindex, adding empty ones before it; false for an empty field or subindex < 1.
bool DbSetSubfield(std::string& field, int64_t subindex, const std::string& wert);
// subfields empty sub-fields.
std::string DbCreateSubfieldString(int64_t subfields);
// Entry by entry by the rules (use1 where there is no rule); false when both lists are empty, with
// the warning in problem when one is given.
bool DbMergeSubfields(const std::string& subfields1, const std::string& subfields2,
                      const mergesubfieldsrules& rules, std::string& subfields,
                      TResult* problem = nullptr);
