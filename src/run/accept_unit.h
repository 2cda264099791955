#pragma once

#include "tag_document_unit.h"
#include "tag_fields_unit.h"
#include "webapi_documents_unit.h"

#include <string>

// Accepting community values into a file: load its tag as a document, apply the chosen changes,
// save. The run's single accept, "Alle Übernehmen" and `identify --accept-all` all go through it.

// The community's values as a document: texts as they are, numbers in decimal (0 is none).
TTagDocument CommunityDocument(const TWebAPI_Tag& community);

// What went wrong while accepting; the file is unchanged unless written is true.
enum class TAcceptFailure {
    None,
    NotLoaded,        // the extended tag could not be read
    NotWritten,       // the new tag could not be written
    SimpleNotRemoved, // written, but the ID3v1 tag beside it could not be removed
    NoWriter,         // no tag of the format can be written
};

struct RAcceptResult {
    bool written = false;
    TAcceptFailure failure = TAcceptFailure::None;
    std::string error; // the tag code's reason, may be empty
};

// Writes the chosen fields of community that differ from the file's own values into the file's
// extended tag (or, where only ID3v1 can be written, into that). Values only the file's ID3v1
// tag holds move into the extended tag, which is then written, and the ID3v1 tag removed.
RAcceptResult AcceptCommunityValues(const std::string& file, const TTagDocument& community,
                                    TTagFieldSet chosen = TTagFieldSet::All());
