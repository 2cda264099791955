#pragma once

#include "afpidentify_unit.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

// What became of one file of a run, as far as the user is concerned.
enum class TRunFileState : int32_t {
    NotProcessed,  // not reached yet, or not at all after a stop
    Differs,       // the community's values differ and wait for the user's decision
    Written,       // the community's values (or the user's own edit) are in the file
    Kept,          // the user refused the community's values
    Unchanged,     // the community's values are the file's
    Contributed,   // unknown to the community: its fingerprint and tags were added
    NotIdentified, // no title for it, with the reason
    Failed,        // the identification or the write failed, with the reason
};
inline constexpr std::size_t kRunFileStateCount = 8;

struct RRunFile {
    std::string file;
    TRunFileState state = TRunFileState::NotProcessed;
    std::string reason; // why not identified, why failed; empty otherwise
};

// Every file of a run with what became of it, in the run's order, and the count of each state.
// Not thread-safe: the run keeps it on the user-interface thread.
class TRunFiles {
public:
    // A new run over files, each not processed yet.
    void Reset(const std::vector<std::string>& files);
    // The file's new state; the rows changed (none when file is not the run's). A file listed
    // twice has a row for each time: a result fills the first row not processed yet, a later
    // state (a decision on its entry) goes to all of them.
    std::vector<std::size_t> Set(const std::string& file, TRunFileState state,
                                 std::string reason = {});
    // The file's rows follow it to newName (renamed in the tag editor); the rows changed.
    std::vector<std::size_t> Rename(const std::string& file, const std::string& newName);
    const std::vector<RRunFile>& Rows() const { return fRows; }
    const RRunFile* Find(const std::string& file) const;
    int32_t Count(TRunFileState state) const { return fCounts[static_cast<std::size_t>(state)]; }

    // The state of a file whose identification came to result.
    static TRunFileState StateOf(TAFPIdentifyResult result);
    // The state's name in the program's language, as the list shows it ("geschrieben", ...).
    static std::string StateText(TRunFileState state);
    // The count of every state some file is in, in the order of the states:
    // "3 geschrieben, 12 unverändert, 1 neu beigetragen".
    std::string CountsText() const;

private:
    std::vector<RRunFile> fRows;
    std::unordered_map<std::string, std::vector<std::size_t>> fRowsOf;
    std::array<int32_t, kRunFileStateCount> fCounts{};
};
