#include "accept_unit.h"

#include "tag_advanced_unit.h"
#include "tag_simple_unit.h"

TTagDocument CommunityDocument(const TWebAPI_Tag& community) {
    TTagDocument document;
    for (const TWireTagField& field : kWireTagFields) {
        if (field.text != nullptr)
            document.SetValue(field.field, community.*field.text);
        else if (const int32_t number = community.*field.number; number > 0)
            document.SetValue(field.field, std::to_string(number));
    }
    return document;
}

RAcceptResult AcceptCommunityValues(const std::string& file, const TTagDocument& community,
                                    TTagFieldSet chosen) {
    RAcceptResult result;
    const bool simpleWrites = TSimpleTag::tagsupport(file);
    const bool advancedWrites = TAdvancedTag::tagsupport(file).supportwrite;
    TSimpleTag simple;
    const bool simpleLoaded = simpleWrites && simple.loadfromfile(file);
    const bool simplePresent = simpleLoaded && simple.tagPresent();
    if (advancedWrites) {
        TAdvancedTag advanced;
        // Pictures and other binary frames are read too, so that rewriting keeps them.
        if (!advanced.loadfromfile(file, true))
            return {false, TAcceptFailure::NotLoaded, advanced.Error()};
        TTagDocument document = TTagDocument::Of(advanced);
        if (simplePresent)
            document.FillEmptyFrom(simple.supportedtags());
        document.Apply(Diff(document, community), chosen);
        document.SaveInto(advanced);
        if (!advanced.savetofile(file, {}, true))
            return {false, TAcceptFailure::NotWritten, advanced.Error()};
        result.written = true;
        // The backward-compatible tag goes only once its values live in the extended tag; it is
        // cleared where there is one, and a file without one gets none.
        if (simplePresent && !simple.kill(file))
            return {true, TAcceptFailure::SimpleNotRemoved, simple.error()};
        return result;
    }
    if (!simpleWrites)
        return {false, TAcceptFailure::NoWriter, {}};
    // Only the ID3v1 tag can be written (AIFF): the community values go into it.
    TTagDocument document = TTagDocument::Of(simple.supportedtags());
    document.Apply(Diff(document, community), chosen);
    simple.setsupportedtags(document.SimpleValues());
    if (!simple.savetofile(file))
        return {false, TAcceptFailure::NotWritten, simple.error()};
    result.written = true;
    return result;
}
