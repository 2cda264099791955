// The service's requests from arbitrary bytes: the framing of a request (its head, its chunks,
// which must end at the same byte however the body arrives), and its documents (getAFPTag.php and
// getAFPLookup.php bodies, the second fingerprint's stored form): a request is either refused with
// a 4xx status (501 for a transfer coding) or parsed into values that survive the way back into a
// record and an answer document.
#include "afpcachebin_unit.h"
#include "base64_unit.h"
#include "service_framing_unit.h"
#include "service_request_unit.h"
#include "service_store_unit.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// The input as a request: its head up to the empty line, the rest as its chunks.
void CheckFraming(std::string_view input) {
    const std::size_t maxBody = input.empty() ? 0 : std::size_t{1} << (input[0] & 0x17);
    const std::size_t headEnd = input.find("\r\n\r\n");
    const TRequestFraming framing = ReadRequestFraming(input.substr(0, headEnd), maxBody);
    if (framing.status != 0 && framing.status != 400 && framing.status != 413 &&
        framing.status != 501)
        std::abort();
    if ((framing.status != 0) == framing.reason.empty())
        std::abort();
    if (framing.status == 0 && framing.body == TRequestFraming::TBody::Length &&
        framing.length > maxBody)
        std::abort();
    if (framing.status == 0 && framing.body != TRequestFraming::TBody::Length &&
        framing.length != 0)
        std::abort();
    const std::size_t bodyStart = headEnd == std::string_view::npos ? 0 : headEnd + 4;
    // All at once.
    std::size_t scanned = bodyStart;
    const TChunkScan whole = ScanChunks(input, scanned, maxBody);
    if (scanned < bodyStart || scanned > input.size() ||
        (whole.state == TChunkScan::TState::Whole &&
         (whole.end > input.size() || whole.end < scanned)))
        std::abort();
    // Piece by piece, as a slow client sends it: the same verdict at the same byte.
    std::size_t step = 1 + (input.size() - bodyStart) / 64;
    std::size_t carried = bodyStart;
    TChunkScan pieces;
    for (std::size_t end = bodyStart; end <= input.size(); end += step) {
        pieces = ScanChunks(input.substr(0, end), carried, maxBody);
        if (pieces.state != TChunkScan::TState::More)
            break;
    }
    if (pieces.state == TChunkScan::TState::More)
        pieces = ScanChunks(input, carried, maxBody);
    if (pieces.state != whole.state ||
        (whole.state == TChunkScan::TState::Whole && pieces.end != whole.end))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    CheckFraming(body);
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
    } else {
        // Every entry carries a fingerprint; ours is one the engine could have made.
        for (const TLookupRequest::TEntry& entry : lookup.entries) {
            if (entry.print.Empty() && !entry.afp.loaded)
                std::abort();
            if (entry.afp.loaded &&
                (entry.afp.p1.empty() || entry.afp.p1.size() != entry.afp.p2.size() ||
                 PublishedRecord(NewServiceIdentifier(), kAfpRevisionWritten, entry.afp).size() >
                     kAfpMaxRecordSize))
                std::abort();
        }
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
