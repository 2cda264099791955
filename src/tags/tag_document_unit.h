#pragma once

#include "tag_definitions_unit.h"
#include "tag_fields_unit.h"

#include <string>
#include <vector>

class TAdvancedTag;

// One field whose value differs between two documents: the own one and the other's.
struct RTagChange {
    TTagField field;
    std::string own;
    std::string community;

    bool operator==(const RTagChange&) const = default;
};
using RTagChanges = std::vector<RTagChange>;

// A file's tag as one value: the values by field (rating and groups among them), the covers and
// the items no field maps. What the grid, the editor and the accept path read and change; a codec
// loads and saves it through TAdvancedTag.
class TTagDocument {
public:
    TTagDocument() = default;
    explicit TTagDocument(RAdvancedTags values, RCovers covers = {},
                          RAdvancedRawTags unmapped = {});

    // What a loaded tag holds.
    static TTagDocument Of(const TAdvancedTag& tag);
    // The ID3v1 fields (the others stay empty).
    static TTagDocument Of(const RSimpleTags& tags);

    std::string Value(TTagField field) const { return TagFieldText(fValues, field); }
    void SetValue(TTagField field, const std::string& value) {
        SetTagFieldText(fValues, field, value);
    }
    const RAdvancedTags& Values() const { return fValues; }
    // The fields ID3v1 holds.
    RSimpleTags SimpleValues() const;
    const RCovers& Covers() const { return fCovers; }
    const RAdvancedRawTags& Unmapped() const { return fUnmapped; }
    std::int32_t Rating() const { return fValues.v_rating; }
    const std::string& Groups() const { return fValues.v_groups; }

    // Fills the fields that are empty here from the ID3v1 fields that are not (a track "0" is
    // none), so that nothing only the ID3v1 tag holds is lost when that tag goes.
    void FillEmptyFrom(const RSimpleTags& simple);

    // Sets the other value of every change whose field is chosen; the others stay as they are.
    void Apply(const RTagChanges& changes, TTagFieldSet chosen = TTagFieldSet::All());

    // Writes the values into the tag; its covers and unmapped items stay its own.
    void SaveInto(TAdvancedTag& tag) const;

    bool operator==(const TTagDocument&) const = default;

private:
    RAdvancedTags fValues;
    RCovers fCovers;
    RAdvancedRawTags fUnmapped;
};

// The fields where the community document has a value that differs from the own one, in field
// table order. An empty community value takes nothing away.
RTagChanges Diff(const TTagDocument& own, const TTagDocument& community);
