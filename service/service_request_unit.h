#pragma once

#include "afpdecode_unit.h"
#include "chromaprint_unit.h"
#include "webapi_documents_unit.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The request and answer documents of the community service, in the client's wire format: POST
// bodies `<?xml ...?><remoteapi>FUNCTION, FGUID, AFPPART (Base64), TGUID, TITLE ... SYNPOS
// </remoteapi>`, numbers of 0 or less as empty elements. Everything here is pure: no store, no
// network, so that a fuzzer can drive it.

// Bodies above this size are refused before they are parsed (a fingerprint record is at most
// 65,538 bytes, about 90 KiB in Base64 with line breaks, plus the tag texts).
inline constexpr std::size_t kMaxRequestBody = 256 * 1024;
// A getAFPLookup.php body: up to kWireMostLookups entries, each a second fingerprint of at most
// kChromaprintMostItems items (about 11 KiB in Base64) and our own of at most 20 minutes (about
// 11.5 KiB in Base64), with room for line breaks.
inline constexpr std::size_t kMaxLookupBody = 2 * 1024 * 1024;
// Identifiers of fingerprints (FGUID) and tag sets (TGUID).
inline constexpr std::size_t kIdentifierLength = 30;

// The eight tag fields of a tag set; numbers of 0 or less are stored as 0.
using TServiceTags = TWebAPI_Tag;

enum class TTagFunction { Add, Update, UpdateEdited, Test, Rate, Degrate };

struct TTagRequest {
    TTagFunction function = TTagFunction::Test;
    std::string fguid;           // U, U2, T, R, D
    std::string tguid;           // R, D
    std::vector<uint8_t> record; // A: the contributed cache record as sent
    RAFP afp;                    // A: its fingerprint
    uint8_t revision = 0;        // A: its revision byte
    TServiceTags tags;           // A, U, U2, T
    RChromaprint chromaprint;    // any function: the title's second fingerprint, when sent
    std::string userid;          // any function: the installation's user id; empty when not sent
};

// Why a request is refused: the HTTP status (4xx) and a short English reason for the answer body
// and the log.
struct TRequestError {
    int status = 0;
    std::string reason;
};

// Parses a getAFPTag.php body. False with error filled (400 malformed, 413 too large, 422 a
// fingerprint record the service cannot use) when the request must be refused.
bool ParseTagRequest(std::string_view body, TTagRequest& request, TRequestError& error);

// A getAFPLookup.php body: the fingerprints to look up, each entry with the client's number and
// its second fingerprint, our own, or both.
struct TLookupRequest {
    struct TEntry {
        int32_t id = 0;
        RChromaprint print; // empty when not sent
        RAFP afp;           // loaded when sent
    };
    std::vector<TEntry> entries;
};
// False with error filled (400 malformed, 413 too large or more than kWireMostLookups entries,
// 422 our fingerprint's record holds one the service cannot use).
bool ParseLookupRequest(std::string_view body, TLookupRequest& request, TRequestError& error);

// Checks a contributed cache record: its length field matches its size, it parses as usable with a
// revision the engine reads and writes ('5' or '6'), and it is exactly the record the engine writes
// for that fingerprint (apart from the identifier field). The fingerprint must be one the engine
// can make: audio with both arrays of equal length, at least as long as a cache row needs and no
// longer than the decoder's longest; a picture with one value per pixel in each array. 400 or 422
// otherwise.
bool ValidateContributedRecord(std::span<const uint8_t> record, RAFP& afp, uint8_t& revision,
                               TRequestError& error);

// An identifier as the service makes them: 30 characters of [0-9A-Z].
bool IsServiceIdentifier(std::string_view text);
std::string NewServiceIdentifier();

// The cache record the service publishes for a fingerprint: the engine's record with the
// fingerprint identifier in field 0.
std::vector<uint8_t> PublishedRecord(const std::string& fguid, uint8_t revision, const RAFP& afp);

// Answer documents.
struct TConsensus {
    std::string tguid; // empty when the fingerprint has no tag set yet
    TServiceTags tags;
    int32_t rating = 0;
    int32_t votes = 0;
};
std::string TagAnswer(const std::string& fguid, const TConsensus& consensus);
std::string StateAnswer(bool online, const std::string& message_de, const std::string& message_en,
                        const std::string& client_minvers);
struct TPublishedFile {
    std::string name; // afp00001.afpbin
    int64_t size = 0;
    int64_t titles = 0; // records in it
};
// The list of cache files: files in creation order, then the files of the titles most asked for
// in their order (which clients before them skip).
std::string CacheInfAnswer(const std::string& urlBase, const std::vector<TPublishedFile>& files,
                           const std::vector<TPublishedFile>& demandFiles = {});
std::string ErrorAnswer(const std::string& reason);
struct TLookupResult {
    int32_t id = 0;
    std::string fguid;
    int32_t score = 0;
    // Found by our own fingerprint (else by the second one), with the entry's tempo against the
    // title's in 0.1 % when the tempo search found it.
    bool byOwnFingerprint = false;
    int32_t tempoPermille = 0;
};
// One RESULT per entry found; entries not found are left out.
std::string LookupAnswer(const std::vector<TLookupResult>& results);
