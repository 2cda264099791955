/*
 * Reads, writes, creates and merges strings of TAB-closed sub-fields numbered from 1. Reading
 * walks the text in place and trims the chosen entry. Writing and merging split the text into a
 * vector of entries, change that vector and join it back, so their result always closes its last
 * entry with a TAB.
 */
#include "dbdyngridsubfield_unit.h"

#include "dbdyngridbase_unit.h"
#include "textutil_unit.h"
#include "translate_unit.h"

#include <algorithm>

namespace {
// Splits like setsubfield: a TAB closes every entry; an empty text gives no entries.
std::vector<std::string> SplitSubfields(std::string_view field) {
    std::vector<std::string> entries;
    std::size_t start = 0;
    // A trailing TAB ends the loop with start at the size, so it adds no empty entry: "a\tb\t" and
    // "a\tb" both give two entries, and "\t\t" gives two empty ones.
    while (start < field.size()) {
        const std::size_t end = field.find(kDbSubSeparator, start);
        if (end == std::string_view::npos) {
            entries.emplace_back(field.substr(start));
            break;
        }
        entries.emplace_back(field.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

std::string JoinSubfields(const std::vector<std::string>& entries) {
    std::string field;
    for (const std::string& entry : entries) {
        field += entry;
        field += kDbSubSeparator;
    }
    return field;
}
} // namespace

std::string DbGetSubfield(std::string_view field, int64_t subindex) {
    if (field.empty() || subindex < 1)
        return {};
    int64_t number = 1;
    std::size_t start = 0;
    // The <= lets the loop read a last entry that has no TAB. For "a\tb\t" with subindex 3, start
    // is 4, and the result is the empty text after the final TAB, the same as no entry.
    while (start <= field.size()) {
        std::size_t end = field.find(kDbSubSeparator, start);
        if (end == std::string_view::npos)
            end = field.size(); // the TAB appended to every text
        if (number == subindex)
            return TrimSpaceAndControls(field.substr(start, end - start));
        ++number;
        start = end + 1;
    }
    return {};
}

bool DbSetSubfield(std::string& field, int64_t subindex, const std::string& wert) {
    // An empty field is refused even though it holds no entries to keep; DbCreateSubfieldString(n)
    // with n of at least 1 gives a field of n empty entries.
    if (field.empty() || subindex < 1)
        return false;
    std::vector<std::string> entries = SplitSubfields(field);
    // Example: "a\t" with subindex 3 and "x" grows ["a"] to ["a", "", ""], sets the third entry
    // and gives "a\t\tx\t".
    if (static_cast<int64_t>(entries.size()) < subindex)
        entries.resize(static_cast<std::size_t>(subindex));
    entries[static_cast<std::size_t>(subindex - 1)] = wert;
    field = JoinSubfields(entries);
    return true;
}

std::string DbCreateSubfieldString(int64_t subfields) {
    return std::string(static_cast<std::size_t>(std::max<int64_t>(subfields, 0)), kDbSubSeparator);
}

bool DbMergeSubfields(const std::string& subfields1, const std::string& subfields2,
                      const mergesubfieldsrules& rules, std::string& subfields, TResult* problem) {
    const std::vector<std::string> first = SplitSubfields(subfields1);
    const std::vector<std::string> second = SplitSubfields(subfields2);
    const std::size_t count = std::max(first.size(), second.size());
    // Only two empty texts give no entries here, since "\t" already splits into one empty entry.
    if (count == 0) {
        if (problem != nullptr)
            *problem = TResult::Warning(tr_("mergefields mit zwei leeren Feldern nicht möglich!"));
        return false;
    }
    std::vector<std::string> merged(count);
    for (std::size_t index = 0; index < count; ++index) {
        const std::string empty;
        const std::string& one = index < first.size() ? first[index] : empty;
        const std::string& two = index < second.size() ? second[index] : empty;
        // Positions past the end of rules use the first list, and the default branch also covers
        // mergesubfields_default and any other value. Example: "a\t\t" and "b\tc\t" with rules
        // {pref1} give "a", then "" from the first list, joined as "a\t\t".
        switch (index < rules.size() ? rules[index] : mergesubfields_use1) {
        case mergesubfields_use2:
            merged[index] = two;
            break;
        case mergesubfields_pref1:
            merged[index] = !one.empty() ? one : two;
            break;
        case mergesubfields_pref2:
            merged[index] = !two.empty() ? two : one;
            break;
        default:
            merged[index] = one;
            break;
        }
    }
    subfields = JoinSubfields(merged);
    return true;
}
