/*
 * Applies one set of tag edits to files. For each file it first checks that the extended tag can
 * keep every edit. It then removes or rewrites the ID3v1 tag, then removes or rewrites the
 * extended tag with its pictures, returning the first failure as text. EditTagsOfFiles runs this
 * over a list with one pair of tag objects for all files. It gathers the failures and reports each
 * file's outcome to the caller, which can stop the run.
 */
#include "tag_edit_unit.h"

#include "afpidentify_unit.h"
#include "tag_advanced_datahandler_unit.h"
#include "tag_advanced_unit.h"
#include "tag_simple_unit.h"

namespace {

// What the file's extended tag cannot keep of the edits, as an error text; nothing when it keeps
// all (or has no writer at all, which the save reports).
std::optional<std::string> UnkeptEdit(const std::string& file, const RTagEdits& edits) {
    const RTagSupport support = TAdvancedTag::tagsupport(file);
    // Without write support nothing is rejected here; the save fails later and reports it.
    if (!support.supportwrite)
        return std::nullopt;
    const bool id3 = MediaFormatOf(file).tags == RTagCodec::id3v2;
    for (const RTagFieldChange& change : edits.advanced) {
        // SynchPos is kept only in an ID3v2 tag, and Rating and Groups only where rating is
        // supported; every other field counts as kept.
        const bool kept = change.field == TTagField::SynchPos ? id3
                          : change.field == TTagField::Rating || change.field == TTagField::Groups
                              ? support.supportrating
                              : true;
        // The first field that cannot be kept rejects the whole edit.
        if (!kept)
            return std::string(TagFieldInfo(change.field).name) +
                   " cannot be kept in this file type; nothing was changed";
    }
    if (!edits.covers.empty() && !support.supportcover)
        return std::string("pictures cannot be kept in this file type; nothing was changed");
    return std::nullopt;
}

// A tag object may fail with an empty error text; the fixed text is returned then.
std::string OrElse(const std::string& error, const char* otherwise) {
    return error.empty() ? std::string(otherwise) : error;
}

} // namespace

std::optional<std::string> AddCoverFromFile(TAdvancedTag& advanced, const RCoverAddition& cover) {
    try {
        if (!advanced.SetCoverFromFile(cover.picture, cover.type))
            return advanced.Error();
    } catch (const ETagFileError& failure) {
        return cover.picture + ": " + failure.what();
    }
    return std::nullopt;
}

std::optional<std::string> EditFileTags(const std::string& file, const RTagEdits& edits,
                                        TAdvancedTag& advanced, TSimpleTag& simple) {
    // Checked before any write, so a rejected edit leaves the file untouched.
    if (std::optional<std::string> problem = UnkeptEdit(file, edits))
        return problem;
    // The ID3v1 steps run before the extended tag's. A later failure returns with the ID3v1
    // changes already saved.
    if (edits.killSimple && !simple.kill(file))
        return OrElse(simple.error(), "no ID3v1 tag for this file type");
    if (!edits.simple.empty()) {
        if (!simple.loadfromfile(file))
            return OrElse(simple.error(), "the ID3v1 tag cannot be read");
        RSimpleTags tags = simple.supportedtags();
        for (const RTagFieldChange& change : edits.simple)
            if (const auto slot = TagFieldInfo(change.field).id3v1)
                tags.*slot = change.value;
        simple.setsupportedtags(tags);
        if (!simple.savetofile(file))
            return OrElse(simple.error(), "no ID3v1 tag for this file type");
    }
    if (edits.kill && !advanced.kill(file, {}))
        return OrElse(advanced.Error(), "no tag writer for this file type");
    if (edits.TouchesAdvancedValues()) {
        // The values are loaded and copied before the changes, so fields not in the edits keep
        // what the file held.
        if (!advanced.loadfromfile(file, true))
            return OrElse(advanced.Error(), "the tag cannot be read");
        RAdvancedTags tags = advanced.supportedtags();
        for (const RTagFieldChange& change : edits.advanced)
            SetTagFieldText(tags, change.field, change.value);
        advanced.setsupportedtags(tags);
        // Clearing comes before adding, so clearing together with new pictures replaces the old
        // ones.
        if (edits.coversClear)
            advanced.ClearCovers();
        // A failing picture returns before the save, so none of the extended tag's changes reach
        // the file.
        for (const RCoverAddition& cover : edits.covers)
            if (std::optional<std::string> problem = AddCoverFromFile(advanced, cover))
                return problem;
        if (!advanced.savetofile(file, {}, !edits.ansi))
            return OrElse(advanced.Error(), "no tag writer for this file type");
    }
    return std::nullopt;
}

std::vector<RTagEditFailure>
EditTagsOfFiles(const std::vector<std::string>& files, const RTagEdits& edits, TAFPStore* store,
                const std::function<bool(std::size_t index, const std::string& error)>& afterFile) {
    std::vector<RTagEditFailure> failures;
    // Reused for every file.
    TAdvancedTag advanced;
    TSimpleTag simple;
    for (std::size_t index = 0; index < files.size(); ++index) {
        const std::string& file = files[index];
        std::optional<std::string> error;
        {
            // The carry's scope covers only this file's edit and closes before the failure is
            // recorded and the callback runs.
            const TAFPStoreCarry carry(store, file);
            error = EditFileTags(file, edits, advanced, simple);
        }
        if (error)
            failures.push_back({file, *error});
        // afterFile gets an empty text on success. Returning false stops before the next file, and
        // the failures so far are returned.
        if (afterFile && !afterFile(index, error.value_or(std::string())))
            break;
    }
    return failures;
}
