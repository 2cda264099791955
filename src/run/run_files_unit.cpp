/*
 * Keeps a run's rows in order, an index from each path to its rows, and a count per state, all in
 * step. Reset fills all three. Set and Rename reach rows through the index, and each state change
 * moves one count from the old state to the new. Reset must come first for a run. Set, Rename and
 * Find on a path that is not indexed change nothing.
 */
#include "run_files_unit.h"

#include "translate_unit.h"

void TRunFiles::Reset(const std::vector<std::string>& files) {
    fRows.clear();
    fRowsOf.clear();
    fCounts = {};
    fRows.reserve(files.size());
    for (const std::string& file : files) {
        // The index is taken before the push, so it is the new row's position; a path listed twice
        // gets two indexes.
        fRowsOf[file].push_back(fRows.size());
        fRows.push_back({file, TRunFileState::NotProcessed, {}});
    }
    fCounts[static_cast<std::size_t>(TRunFileState::NotProcessed)] =
        static_cast<int32_t>(fRows.size());
}

std::vector<std::size_t> TRunFiles::Set(const std::string& file, TRunFileState state,
                                        std::string reason) {
    const auto found = fRowsOf.find(file);
    if (found == fRowsOf.end())
        return {};
    std::vector<std::size_t> changed;
    // A result fills only the first row still not processed. For a file listed twice, the first
    // result fills its first row and the second result its second row. Once none is left, every
    // row of the path takes the state.
    for (const std::size_t row : found->second)
        if (fRows[row].state == TRunFileState::NotProcessed) {
            changed.push_back(row);
            break;
        }
    if (changed.empty())
        changed = found->second;
    for (const std::size_t row : changed) {
        RRunFile& entry = fRows[row];
        // Counts move once per changed row, so their sum always equals the number of rows.
        --fCounts[static_cast<std::size_t>(entry.state)];
        ++fCounts[static_cast<std::size_t>(state)];
        entry.state = state;
        entry.reason = reason;
    }
    return changed;
}

std::vector<std::size_t> TRunFiles::Rename(const std::string& file, const std::string& newName) {
    const auto found = fRowsOf.find(file);
    if (found == fRowsOf.end() || newName == file)
        return {};
    // The rows leave the old key and are appended to any rows the new name already has, so
    // renaming onto another listed path merges both lists.
    std::vector<std::size_t> rows = std::move(found->second);
    fRowsOf.erase(found);
    for (const std::size_t row : rows)
        fRows[row].file = newName;
    std::vector<std::size_t>& joined = fRowsOf[newName];
    joined.insert(joined.end(), rows.begin(), rows.end());
    return rows;
}

const RRunFile* TRunFiles::Find(const std::string& file) const {
    const auto found = fRowsOf.find(file);
    // Every key has at least one row: a key is only made by pushing a row, and Rename moves a
    // whole non-empty list. So front() is the first listing.
    return found == fRowsOf.end() ? nullptr : &fRows[found->second.front()];
}

TRunFileState TRunFiles::StateOf(TAFPIdentifyResult result) {
    switch (result) {
    case resultNewData:
        return TRunFileState::Differs;
    case resultUnchanged:
        return TRunFileState::Unchanged;
    case resultContributed:
        return TRunFileState::Contributed;
    case resultFileDoesNotExists:
    case resultFileUnsupported:
    case resultCantGenerateAFP:
    case resultAFPError:
    case resultNotLookedUp:
    case resultUnknown:
        break;
    }
    // Every other result, including one outside the cases, counts as not identified.
    return TRunFileState::NotIdentified;
}

std::string TRunFiles::StateText(TRunFileState state) {
    switch (state) {
    case TRunFileState::NotProcessed:
        return tr_("nicht verarbeitet");
    case TRunFileState::Differs:
        return tr_("abweichend");
    case TRunFileState::Written:
        return tr_("geschrieben");
    case TRunFileState::Kept:
        return tr_("abgelehnt");
    case TRunFileState::Unchanged:
        return tr_("unverändert");
    case TRunFileState::Contributed:
        return tr_("neu beigetragen");
    case TRunFileState::NotIdentified:
        return tr_("nicht identifiziert");
    case TRunFileState::Failed:
        return tr_("Fehler");
    }
    return {};
}

std::string TRunFiles::CountsText() const {
    std::string text;
    // States are walked in their numeric order, and zero counts are skipped.
    for (std::size_t state = 0; state < kRunFileStateCount; ++state) {
        if (fCounts[state] == 0)
            continue;
        text += (text.empty() ? "" : ", ") + std::to_string(fCounts[state]) + " " +
                StateText(static_cast<TRunFileState>(state));
    }
    return text;
}
