// The service's request documents (getAFPTag.php and getAFPLookup.php bodies, the second
// fingerprint's stored form) from arbitrary bytes: a request is either refused with a 4xx status
// or parsed into values that survive the way back into a record and an answer document.
#include "afpcachebin_unit.h"
#include "base64_unit.h"
#include "service_request_unit.h"
#include "service_store_unit.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    std::vector<uint8_t> decoded;
    Base64DecodeStrict(body, decoded);
    // The stored form, as the database's rows are read back: what is taken is written the same.
    RChromaprint print;
    if (ChromaprintFromBytes({data, size}, print)) {
        const std::vector<uint8_t> again = ChromaprintToBytes(print);
        if (print.Empty() || print.items.size() > kChromaprintMostItems ||
            !std::equal(again.begin(), again.end(), data, data + size))
            std::abort();
        ChromaprintIndexTerms(print);
        const RChromaprintMatch self = ChromaprintCompare(print, print);
        if (print.items.size() >= 64 && self.bitErrorRate != 0.0)
            std::abort();
    }
    TLookupRequest lookup;
    TRequestError lookupError;
    if (!ParseLookupRequest(body, lookup, lookupError)) {
        if (lookupError.status < 400 || lookupError.status > 499 || lookupError.reason.empty())
            std::abort();
    } else if (lookup.entries.empty() || lookup.entries.size() > kWireMostLookups) {
        std::abort();
    }

    TTagRequest request;
    TRequestError error;
    if (!ParseTagRequest(body, request, error)) {
        if (error.status < 400 || error.status > 499 || error.reason.empty())
            std::abort();
        return 0;
    }
    if (request.function == TTagFunction::Add) {
        // What is taken is published: the published record must read back as the same fingerprint.
        const std::string fguid = NewServiceIdentifier();
        const std::vector<uint8_t> published =
            PublishedRecord(fguid, request.revision, request.afp);
        std::string readGuid;
        uint8_t revision = 0;
        RAFP afp;
        ParseAfpCacheRecord(published, readGuid, revision, afp);
        if (!afp.loaded || readGuid != fguid || revision != request.revision ||
            afp.p1 != request.afp.p1 || afp.p2 != request.afp.p2 || afp.typ != request.afp.typ)
            std::abort();
    } else if (!IsServiceIdentifier(request.fguid)) {
        std::abort();
    }
    // A user id goes into the database (as its digest): bounded, of letters and digits only.
    if (!request.userid.empty() && !IsWireUserId(request.userid))
        std::abort();
    if (!IsServiceVoter(ServiceVoter(request.userid, "127.0.0.1")))
        std::abort();
    // Only what a client makes is taken: the shared rule for tag fields holds for every field.
    if (UnacceptableTagField(request.tags) != nullptr)
        std::abort();
    // The tags go back to clients in an answer document that must parse to the same texts.
    TConsensus consensus;
    consensus.tags = request.tags;
    consensus.tguid = NewServiceIdentifier();
    const std::string answer = TagAnswer(request.fguid, consensus);
    pugi::xml_document document;
    if (!document.load_string(answer.c_str()))
        std::abort();
    const pugi::xml_node root = document.child("remoteapi");
    if (std::string(root.child_value("TITLE")) != request.tags.Title ||
        std::string(root.child_value("GENRE")) != request.tags.Genre)
        std::abort();
    return 0;
}
