/*
 * Builds, compares and applies tag documents. A document is filled either from a loaded
 * TAdvancedTag or from ID3v1 fields; in the ID3v1 case the id3v1 member pointers of kTagFields
 * copy each shared field between the two records. Diff lists, field by field, where a community
 * document holds a different non-empty value, Apply writes back the chosen changes, and SaveInto
 * hands only the values to the tag.
 */
#include "tag_document_unit.h"

#include "tag_advanced_unit.h"

#include <utility>

TTagDocument::TTagDocument(RAdvancedTags values, RCovers covers, RAdvancedRawTags unmapped)
    : fValues(std::move(values)), fCovers(std::move(covers)), fUnmapped(std::move(unmapped)) {}

TTagDocument TTagDocument::Of(const TAdvancedTag& tag) {
    return TTagDocument(tag.supportedtags(), tag.Covers(), tag.moretags());
}

TTagDocument TTagDocument::Of(const RSimpleTags& tags) {
    TTagDocument document;
    for (const RTagFieldInfo& info : kTagFields)
        if (info.id3v1 != nullptr)
            document.fValues.*info.text = tags.*info.id3v1;
    return document;
}

RSimpleTags TTagDocument::SimpleValues() const {
    RSimpleTags simple;
    for (const RTagFieldInfo& info : kTagFields)
        if (info.id3v1 != nullptr)
            simple.*info.id3v1 = fValues.*info.text;
    return simple;
}

void TTagDocument::FillEmptyFrom(const RSimpleTags& simple) {
    for (const RTagFieldInfo& info : kTagFields) {
        if (info.id3v1 == nullptr)
            continue;
        const std::string& value = simple.*info.id3v1;
        // A track of "0" is what DecodeID3v1Block makes of track byte 0, so it counts as no track
        // and never fills an empty Track.
        const bool none = value.empty() || (info.field == TTagField::Track && value == "0");
        if ((fValues.*info.text).empty() && !none)
            fValues.*info.text = value;
    }
}

void TTagDocument::Apply(const RTagChanges& changes, TTagFieldSet chosen) {
    for (const RTagChange& change : changes)
        if (chosen.Contains(change.field))
            SetValue(change.field, change.community);
}

void TTagDocument::SaveInto(TAdvancedTag& tag) const {
    tag.setsupportedtags(fValues);
}

RTagChanges Diff(const TTagDocument& own, const TTagDocument& community) {
    RTagChanges changes;
    for (const RTagFieldInfo& info : kTagFields) {
        // A field the community left empty is skipped before ours is read, so an empty value never
        // proposes to clear ours. Number fields compare as TagFieldText gives them, with "" for 0.
        std::string theirs = community.Value(info.field);
        if (theirs.empty())
            continue;
        std::string ours = own.Value(info.field);
        if (ours != theirs)
            changes.push_back({info.field, std::move(ours), std::move(theirs)});
    }
    return changes;
}
