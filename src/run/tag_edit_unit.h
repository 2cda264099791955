#pragma once

#include "tag_definitions_unit.h"
#include "tag_fields_unit.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class TAdvancedTag;
class TAFPStore;
class TSimpleTag;

// Changes to the tags of files, as the command line's "tags --set" and the tag editor for many
// files make them: fields set in the extended tag and the ID3v1 tag, pictures added or cleared,
// whole tags removed. Fields not named keep what each file holds.
struct RTagFieldChange {
    TTagField field = TTagField::Title;
    std::string value; // a number field's value in decimal
};

struct RCoverAddition {
    std::uint8_t type = kCoverTypeDefault;
    std::string picture; // the picture file
};

struct RTagEdits {
    std::vector<RTagFieldChange> advanced;
    std::vector<RTagFieldChange> simple; // fields with an ID3v1 slot only
    std::vector<RCoverAddition> covers;
    bool ansi = false; // write the extended tag without Unicode where the format allows
    bool kill = false;
    bool killSimple = false;
    bool coversClear = false;

    bool Any() const {
        return !advanced.empty() || !simple.empty() || !covers.empty() || kill || killSimple ||
               coversClear;
    }
    bool TouchesAdvancedValues() const {
        return !advanced.empty() || !covers.empty() || coversClear;
    }
};

// Adds the picture to the tag; the error text when it cannot be read or is no picture.
std::optional<std::string> AddCoverFromFile(TAdvancedTag& advanced, const RCoverAddition& cover);

// Applies the edits to one file with the given tag objects (reused from file to file): the ID3v1
// tag first, then the extended tag, each loaded, changed and saved once. The error text at the
// first failure; nothing when every edit was written. A field the file's format cannot keep
// refuses the file before anything is written.
std::optional<std::string> EditFileTags(const std::string& file, const RTagEdits& edits,
                                        TAdvancedTag& advanced, TSimpleTag& simple);

struct RTagEditFailure {
    std::string file;
    std::string error;
};

// Edits each file once in turn with EditFileTags, keeping the fingerprints the store holds for
// them (store may be nullptr). After each file, afterFile(index, error) is told how it went (error
// empty when written) and says whether to go on. The caller makes the journal action that holds
// the saves. The files that could not be written, with why.
std::vector<RTagEditFailure> EditTagsOfFiles(
    const std::vector<std::string>& files, const RTagEdits& edits, TAFPStore* store,
    const std::function<bool(std::size_t index, const std::string& error)>& afterFile = {});
