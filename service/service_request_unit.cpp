/*
 * Parses and checks the request bodies of the tag and lookup functions and builds the answer
 * documents. Every body first passes ParseDocument (size, raw NUL, NUL character references,
 * well-formed XML, one remoteapi root), then ParseTagRequest or ParseLookupRequest reads its
 * elements through the Read helpers. A contributed fingerprint record goes through
 * ValidateContributedRecord, which accepts it only if the engine would write the same bytes. Every
 * check reports through Fail, which fills TRequestError and returns false, so checks chain with &&
 * and the first failure is the one reported.
 */
#include "service_request_unit.h"

#include "afpcachebin_unit.h"
#include "afpcomp_unit.h"
#include "afpdecoder_img_unit.h"
#include "base64_unit.h"
#include "bitstream7_unit.h"
#include "textutil_unit.h"

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <random>
#include <sstream>
#include <stdexcept>

namespace {

// 36 characters, so NewServiceIdentifier draws an index from 0 to 35.
constexpr std::string_view kIdentifierAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// The longest audio fingerprint the decoder makes: its most windows without the dropped ones at
// either end. A picture has one value per pixel.
constexpr std::size_t kMostAudioValues =
    TAFPDecoder::kMostWindows - 2 * TAFPDecoder::kDroppedWindows;
// The first factor is widened to std::size_t so the product is computed in that type.
constexpr std::size_t kPictureValues =
    std::size_t{TAFPDecoder_img::kAfpImageSize} * TAFPDecoder_img::kAfpImageSize;

// The elements of a getAFPTag.php request besides the tag fields. Other elements are ignored; none
// may come twice.
constexpr std::array<const char*, 6> kRequestElements = {
    kWireFunction, kWireFGUID, kWireAFPPart, kWireTGUID, kWireChromaprint, kWireUserId};
// Base64 of the largest stored second fingerprint; longer texts are refused before decoding.
constexpr std::size_t kMostChromaprintBase64 = (5 + 4 * kChromaprintMostItems + 2) / 3 * 4;
// Base64 of the record of the longest audio fingerprint the service takes (a picture's is
// shorter): the fields before the arrays, each array's tag, length and block, the end byte.
constexpr std::size_t kMostAfpRecord = kAfpRecordHeaderSize + 1 + kAfpIdentifierLength + 2 + 2 +
                                       2 * (1 + 2 + TBitStream7::EncodedSize(kMostAudioValues)) + 1;
// (n + 2) / 3 * 4 rounds up to whole four-character Base64 groups: a 10-byte record needs (10 + 2)
// / 3 * 4 = 16 characters.
constexpr std::size_t kMostAfpRecordBase64 = (kMostAfpRecord + 2) / 3 * 4;

// Always false, so a check can end with `return Fail(...)`; the status is 400, 413 or 422
// depending on the caller.
bool Fail(TRequestError& error, int status, std::string reason) {
    error.status = status;
    error.reason = std::move(reason);
    return false;
}

// The text is stored before it is checked, so on failure value holds the refused text; the length
// test comes first and names the fault before the content tests.
bool ReadText(const pugi::xml_node& root, const char* name, std::string& value,
              TRequestError& error) {
    value = ChildText(root, name);
    if (value.size() > kWireMaxTagText)
        return Fail(error, 400, std::string(name) + " too long");
    if (!IsValidUtf8(value))
        return Fail(error, 400, std::string(name) + " is not UTF-8");
    if (!IsAcceptableTagText(value))
        return Fail(error, 400, std::string(name) + " holds control characters");
    return true;
}

// Decimal, optional sign, surrounding blanks allowed; empty is 0; 0 or less is stored as 0.
bool ReadNumber(const pugi::xml_node& root, const TWireTagField& field, int32_t& value,
                TRequestError& error) {
    const char* name = field.element;
    const std::string element = ChildText(root, name);
    std::string_view text = element;
    // Only spaces and tabs are trimmed, not line breaks.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    // Zero first: a blank or empty element succeeds with 0 stored.
    value = 0;
    if (text.empty())
        return true;
    if (!ParseWireNumber(text, value))
        return Fail(error, 400, std::string(name) + " is not a number");
    if (!IsAcceptableTagNumber(field, value))
        return Fail(error, 400, std::string(name) + " is out of range");
    // A value that passed the range check but is 0 or negative is stored as 0: "-5" becomes 0.
    value = std::max(value, 0);
    return true;
}

bool ReadTags(const pugi::xml_node& root, TServiceTags& tags, TRequestError& error) {
    // Each field has either a text member pointer or a number member pointer; the first failing
    // field ends the loop, and fields read before it stay filled.
    for (const TWireTagField& field : kWireTagFields) {
        const bool read = field.text != nullptr
                              ? ReadText(root, field.element, tags.*field.text, error)
                              : ReadNumber(root, field, tags.*field.number, error);
        if (!read)
            return false;
    }
    return true;
}

bool ReadIdentifier(const pugi::xml_node& root, const char* name, std::string& value,
                    TRequestError& error) {
    // Presence is tested apart from the text, so a missing element and an unusable one get
    // different reasons.
    if (!root.child(name))
        return Fail(error, 400, std::string(name) + " missing");
    value = ChildText(root, name);
    if (!IsServiceIdentifier(value))
        return Fail(error, 400, std::string(name) + " is not an identifier");
    return true;
}

// A character reference the parser would turn into a NUL, which ends every text it is in: "&#0;",
// "&#x000;", or a number that wraps around to 0 in the parser's 32 bits. Such a reference, or one
// beyond U+10FFFF, names no character XML allows. CDATA sections and comments hold no references.
bool HoldsNulReference(std::string_view body) {
    std::size_t at = 0;
    while (at < body.size()) {
        // Only a '<' or '&' can begin what is looked for: the text between is skipped at once (a
        // lookup batch is mostly Base64).
        at = body.find_first_of("<&", at);
        if (at == std::string_view::npos)
            return false;
        // Unterminated CDATA or comments return false here and are left for the parser to reject
        // as malformed.
        if (body.substr(at, 9) == "<![CDATA[") {
            at = body.find("]]>", at + 9);
            if (at == std::string_view::npos)
                return false;
            continue;
        }
        if (body.substr(at, 4) == "<!--") {
            at = body.find("-->", at + 4);
            if (at == std::string_view::npos)
                return false;
            continue;
        }
        // A '<' or '&' that starts none of the searched forms moves the scan on by one character.
        if (body.substr(at, 2) != "&#") {
            ++at;
            continue;
        }
        at += 2;
        // Only a lowercase 'x' marks a hexadecimal reference.
        const bool hex = at < body.size() && body[at] == 'x';
        if (hex)
            ++at;
        uint64_t value = 0;
        std::size_t digits = 0;
        for (; at < body.size(); ++at, ++digits) {
            const char c = body[at];
            int digit = -1;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            if (digit < 0)
                break;
            // The cap at 2^40 keeps a long digit run from overflowing while staying above
            // 0x10FFFF. For "&#4294967296;" the value is 2^32, which would wrap to 0 in 32 bits;
            // it is above 0x10FFFF, so it is caught.
            value = std::min<uint64_t>(value * (hex ? 16 : 10) + static_cast<uint64_t>(digit),
                                       uint64_t{1} << 40);
        }
        // digits > 0 leaves "&#;" and "&#x;" to the parser. "&#0;" gives 0 and "&#x110000;"
        // exceeds 0x10FFFF, both true; "&#65;" passes, and the scan continues after its digits.
        if (digits > 0 && (value == 0 || value > 0x10FFFF))
            return true;
    }
    return false;
}

// A second fingerprint as sent: Base64 (line breaks allowed, as the decoder takes them) of its
// stored form.
bool ReadChromaprint(const std::string& text, const char* name, RChromaprint& print,
                     TRequestError& error) {
    // Line breaks every 76 characters at most double the length of the bare text.
    if (text.size() > 2 * kMostChromaprintBase64)
        return Fail(error, 400, std::string(name) + " too long");
    // The length was bounded above, so decoding works on at most twice the largest expected text.
    std::vector<uint8_t> bytes;
    if (!Base64DecodeStrict(text, bytes))
        return Fail(error, 400, std::string(name) + " is not Base64");
    if (!ChromaprintFromBytes(bytes, print))
        return Fail(error, 400, std::string(name) + " is no second fingerprint");
    return true;
}

// The checks every request body passes before its elements are read: size, NULs, well-formed
// XML with the one root remoteapi.
bool ParseDocument(std::string_view body, std::size_t most, pugi::xml_document& document,
                   pugi::xml_node& root, TRequestError& error) {
    // The cheapest check comes first, so an oversized body is never scanned or parsed.
    if (body.size() > most)
        return Fail(error, 413, "request too large");
    // Texts end at a NUL in the parsed document: one would cut a value short unnoticed.
    if (body.find('\0') != std::string_view::npos)
        return Fail(error, 400, "NUL byte in the request");
    if (HoldsNulReference(body))
        return Fail(error, 400, "character reference to NUL or to no character");
    // No DOCTYPE processing: pugixml never expands entities beyond the five predefined ones.
    const pugi::xml_parse_result parsed =
        document.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed)
        return Fail(error, 400, std::string("malformed XML: ") + parsed.description());
    // Only element nodes count; the XML declaration, comments and processing instructions around
    // the root are skipped, and a second element fails.
    root = pugi::xml_node();
    for (const pugi::xml_node& node : document.children()) {
        if (node.type() != pugi::node_element)
            continue;
        if (root)
            return Fail(error, 400, "more than one root element");
        root = node;
    }
    // The root's name must match exactly, letter case included.
    if (!root || std::string_view(root.name()) != kWireRemoteAPI)
        return Fail(error, 400, "root element is not remoteapi");
    return true;
}

std::string Serialize(const pugi::xml_document& document) {
    std::ostringstream out;
    // format_raw with an empty indent writes no line breaks or indentation.
    document.save(out, "", pugi::format_raw, pugi::encoding_utf8);
    return out.str();
}

} // namespace

bool ValidateContributedRecord(std::span<const uint8_t> record, RAFP& afp, uint8_t& revision,
                               TRequestError& error) {
    // Both outputs are reset first, so any failure leaves an empty fingerprint and revision 0.
    afp = RAFP();
    revision = 0;
    if (record.size() < kAfpRecordHeaderSize + 1 || record[0] != kAfpRecordStart)
        return Fail(error, 400, "AFPPART is no fingerprint record");
    // Little-endian length in bytes 1 and 2: bytes 0x10, 0x02 give 0x0210 = 528, and the record
    // must be 528 plus the header size.
    const std::size_t length = record[1] | (std::size_t{record[2]} << 8);
    if (length + kAfpRecordHeaderSize != record.size())
        return Fail(error, 400, "AFPPART length field does not match its size");
    std::string identifier;
    try {
        // The parsed identifier is discarded; a parse error maps to 400, not 422.
        ParseAfpCacheRecord(record, identifier, revision, afp);
    } catch (const EAfpCacheError&) {
        return Fail(error, 400, "AFPPART is no fingerprint record");
    }
    if (!afp.loaded)
        return Fail(error, 400, "AFPPART fields are broken");
    if (revision < kAfpRevisionFirstUsed)
        return Fail(error, 422, "AFPPART revision is too old");
    if (revision > kAfpRevisionWritten)
        return Fail(error, 422, "AFPPART revision is unknown");
    if (afp.p1.size() != afp.p2.size())
        return Fail(error, 422, "AFPPART arrays differ in length");
    // 'A' is audio, which must lie between the cache row minimum and the decoder's longest; 'I' is
    // a picture, which must have exactly one value per pixel.
    if (afp.typ == u'A') {
        if (afp.p1.size() < TAFPComp::kFewestCacheValues)
            return Fail(error, 422, "AFPPART fingerprint is too short");
        if (afp.p1.size() > kMostAudioValues)
            return Fail(error, 422, "AFPPART fingerprint is too long");
    } else if (afp.typ == u'I') {
        if (afp.p1.size() != kPictureValues)
            return Fail(error, 422, "AFPPART picture fingerprint has the wrong size");
    } else {
        return Fail(error, 422, "AFPPART kind is neither audio nor picture");
    }
    // Anything beyond the fields the engine writes (extra fields, lengths that disagree with the
    // blocks) would be published to every client: only the engine's own form is taken.
    std::vector<uint8_t> canonical;
    try {
        TAfpCacheBin::afptoafpcacheentry(static_cast<char16_t>(revision), afp, canonical);
    } catch (const std::length_error&) {
        return Fail(error, 422, "AFPPART fingerprint is too long");
    }
    // The sent identifier bytes (offset 4) are copied into the rebuilt record, so that field is
    // the only one allowed to differ.
    std::copy(record.begin() + 4, record.begin() + 4 + kAfpIdentifierLength, canonical.begin() + 4);
    // The four-iterator form also compares lengths, so a single trailing byte makes the record
    // unequal.
    if (!std::equal(canonical.begin(), canonical.end(), record.begin(), record.end()))
        return Fail(error, 400, "AFPPART is not in the record layout");
    return true;
}

bool ParseTagRequest(std::string_view body, TTagRequest& request, TRequestError& error) {
    // Both outputs are reset so nothing from an earlier call survives a failure.
    request = TTagRequest();
    error = TRequestError();
    pugi::xml_document document;
    pugi::xml_node root;
    if (!ParseDocument(body, kMaxRequestBody, document, root, error))
        return false;
    // Finds any second occurrence, so three copies are caught as well.
    const auto givenTwice = [&root](const char* name) {
        const pugi::xml_node first = root.child(name);
        return first && first.next_sibling(name);
    };
    // Duplicates are refused before any content is read, even when FUNCTION itself is unknown.
    for (const char* name : kRequestElements)
        if (givenTwice(name))
            return Fail(error, 400, std::string(name) + " given twice");
    for (const TWireTagField& field : kWireTagFields)
        if (givenTwice(field.element))
            return Fail(error, 400, std::string(field.element) + " given twice");
    if (!root.child(kWireFunction))
        return Fail(error, 400, "FUNCTION missing");
    const std::string function = ChildText(root, kWireFunction);
    if (function == kWireFunctionAdd)
        request.function = TTagFunction::Add;
    else if (function == kWireFunctionUpdate)
        request.function = TTagFunction::Update;
    else if (function == kWireFunctionUpdateEdited)
        request.function = TTagFunction::UpdateEdited;
    else if (function == kWireFunctionTest)
        request.function = TTagFunction::Test;
    else if (function == kWireFunctionRate)
        request.function = TTagFunction::Rate;
    else if (function == kWireFunctionDegrate)
        request.function = TTagFunction::Degrate;
    else
        return Fail(error, 400, "unknown FUNCTION");
    // A second fingerprint is optional for every function; when it is absent, the print stays
    // empty.
    if (root.child(kWireChromaprint) &&
        !ReadChromaprint(ChildText(root, kWireChromaprint), kWireChromaprint, request.chromaprint,
                         error))
        return false;
    // The voter: an empty element is as good as none (the client's address counts instead).
    request.userid = ChildText(root, kWireUserId);
    if (!request.userid.empty() && !IsWireUserId(request.userid))
        return Fail(error, 400, "USERID is not a user id");

    // Add needs AFPPART and tags; Update, UpdateEdited and Test need FGUID and tags; Rate and
    // Degrate need FGUID and TGUID and read no tags.
    switch (request.function) {
    case TTagFunction::Add: {
        if (!root.child(kWireAFPPart))
            return Fail(error, 400, "AFPPART missing");
        if (!Base64DecodeStrict(ChildText(root, kWireAFPPart), request.record))
            return Fail(error, 400, "AFPPART is not Base64");
        if (!ValidateContributedRecord(request.record, request.afp, request.revision, error))
            return false;
        return ReadTags(root, request.tags, error);
    }
    case TTagFunction::Update:
    case TTagFunction::UpdateEdited:
    case TTagFunction::Test:
        // && short-circuits, so tags are read only after the identifier passes and only the first
        // error is reported.
        return ReadIdentifier(root, kWireFGUID, request.fguid, error) &&
               ReadTags(root, request.tags, error);
    case TTagFunction::Rate:
    case TTagFunction::Degrate:
        return ReadIdentifier(root, kWireFGUID, request.fguid, error) &&
               ReadIdentifier(root, kWireTGUID, request.tguid, error);
    }
    // Reached only for an enumerator not handled by the switch.
    return Fail(error, 400, "unknown FUNCTION");
}

bool ParseLookupRequest(std::string_view body, TLookupRequest& request, TRequestError& error) {
    request = TLookupRequest();
    error = TRequestError();
    pugi::xml_document document;
    pugi::xml_node root;
    if (!ParseDocument(body, kMaxLookupBody, document, root, error))
        return false;
    // Ids already seen; the linear search costs at most kWireMostLookups steps per entry.
    std::vector<int32_t> ids;
    for (const pugi::xml_node& element : root.children(kWireLookup)) {
        // Tested before the entry is read, so an entry beyond the limit is refused with 413
        // whatever it holds.
        if (request.entries.size() == kWireMostLookups)
            return Fail(error, 413,
                        "more than " + std::to_string(kWireMostLookups) + " LOOKUP entries");
        TLookupRequest::TEntry entry;
        const pugi::xml_attribute id = element.attribute(kWireLookupId);
        // The id attribute is required and parsed without trimming; negative ids are refused.
        if (!id || !ParseWireNumber(id.value(), entry.id) || entry.id < 0)
            return Fail(error, 400, "LOOKUP id is not a number of 0 or more");
        if (std::find(ids.begin(), ids.end(), entry.id) != ids.end())
            return Fail(error, 400, "LOOKUP id given twice");
        ids.push_back(entry.id);
        // Our fingerprint as a contribution sends it, beside the second one or alone.
        const pugi::xml_node own = element.child(kWireAFPPart);
        if (own) {
            if (own.next_sibling(kWireAFPPart))
                return Fail(error, 400, "LOOKUP AFPPART given twice");
            const std::string text = ElementText(own);
            // Line breaks every 76 characters at most double the length of the bare text.
            if (text.size() > 2 * kMostAfpRecordBase64)
                return Fail(error, 400, "LOOKUP AFPPART too long");
            std::vector<uint8_t> record;
            if (!Base64DecodeStrict(text, record))
                return Fail(error, 400, "LOOKUP AFPPART is not Base64");
            uint8_t revision = 0;
            if (!ValidateContributedRecord(record, entry.afp, revision, error)) {
                // The reason gets a LOOKUP prefix, while the status (400 or 422) is kept from the
                // validation.
                error.reason = "LOOKUP " + error.reason;
                return false;
            }
        }
        const std::string print = ElementText(element);
        // An entry without AFPPART always goes through ReadChromaprint, so it must carry a second
        // fingerprint; with AFPPART and only blank text, the print stays empty.
        const bool printSent = print.find_first_not_of(" \t\r\n") != std::string::npos || !own;
        if (printSent && !ReadChromaprint(print, kWireLookup, entry.print, error))
            return false;
        request.entries.push_back(std::move(entry));
    }
    // A body with no LOOKUP element is refused, so a successful parse holds at least one entry.
    if (request.entries.empty())
        return Fail(error, 400, "no LOOKUP entry");
    return true;
}

bool IsServiceIdentifier(std::string_view text) {
    return IsWireIdentifier(text);
}

std::string NewServiceIdentifier() {
    // 36^30 (155 bits) from the system's random source: identifiers cannot be guessed.
    thread_local std::random_device source;
    // Each call draws every character independently and uniformly from the 36-character alphabet.
    std::uniform_int_distribution<std::size_t> pick(0, kIdentifierAlphabet.size() - 1);
    std::string identifier(kIdentifierLength, '0');
    for (char& c : identifier)
        c = kIdentifierAlphabet[pick(source)];
    return identifier;
}

std::vector<uint8_t> PublishedRecord(const std::string& fguid, uint8_t revision, const RAFP& afp) {
    std::vector<uint8_t> record;
    TAfpCacheBin::afptoafpcacheentry(static_cast<char16_t>(revision), afp, record);
    // Same offset 4 as the identifier field that ValidateContributedRecord ignores; a shorter
    // fguid leaves the remaining bytes as the engine wrote them, and a longer one is cut at
    // kAfpIdentifierLength.
    std::copy_n(fguid.begin(), std::min(fguid.size(), kAfpIdentifierLength), record.begin() + 4);
    return record;
}

std::string TagAnswer(const std::string& fguid, const TConsensus& consensus) {
    pugi::xml_document document;
    pugi::xml_node root = NewWireDocument(document, kWireRemoteAPI);
    AppendTagElements(root, consensus.tags);
    AppendTextElement(root, kWireFGUID, fguid);
    AppendTextElement(root, kWireTGUID, consensus.tguid);
    // The rating may be negative: written as it is.
    AppendTextElement(root, kWireRating, std::to_string(consensus.rating));
    return Serialize(document);
}

std::string StateAnswer(bool online, const std::string& message_de, const std::string& message_en,
                        const std::string& client_minvers) {
    pugi::xml_document document;
    pugi::xml_node root = NewWireDocument(document, kWireStateRoot);
    // Online is written as "1" or "0".
    AppendTextElement(root, kWireStateOnline, online ? "1" : "0");
    AppendTextElement(root, kWireStateMessageDE, message_de);
    AppendTextElement(root, kWireStateMessageEN, message_en);
    AppendTextElement(root, kWireStateClientMinVers, client_minvers);
    return Serialize(document);
}

std::string CacheInfAnswer(const std::string& urlBase, const std::vector<TPublishedFile>& files,
                           const std::vector<TPublishedFile>& demandFiles) {
    pugi::xml_document document;
    pugi::xml_node root = NewWireDocument(document, kWireCacheInfRoot);
    // The creation-ordered files come first, then the demand files, each list under its own
    // element name.
    for (const auto& [list, elementName] :
         {std::pair{&files, kWireCacheFile}, std::pair{&demandFiles, kWireDemandFile}})
        for (const TPublishedFile& file : *list) {
            pugi::xml_node element = root.append_child(elementName);
            element.append_attribute(kWireCacheFileSize) = std::to_string(file.size).c_str();
            element.append_attribute(kWireCacheFileTitles) = std::to_string(file.titles).c_str();
            // Each element's text is urlBase with the file name appended, for example urlBase
            // followed by "afp00001.afpbin".
            element.text().set((urlBase + file.name).c_str());
        }
    return Serialize(document);
}

std::string LookupAnswer(const std::vector<TLookupResult>& results) {
    pugi::xml_document document;
    pugi::xml_node root = NewWireDocument(document, kWireRemoteAPI);
    for (const TLookupResult& result : results) {
        pugi::xml_node element = root.append_child(kWireResult);
        // The RESULT carries the client's entry number, so answers match entries even though
        // entries that were not found are left out.
        element.append_attribute(kWireLookupId) = std::to_string(result.id).c_str();
        AppendTextElement(element, kWireFGUID, result.fguid);
        AppendTextElement(element, kWireScore, std::to_string(result.score));
        AppendTextElement(element, kWireFoundBy,
                          result.byOwnFingerprint ? kWireFoundByAFP : kWireFoundByChromaprint);
        // A tempo of 0 means the tempo search did not find the entry, so no tempo element is
        // written.
        if (result.tempoPermille != 0)
            AppendTextElement(element, kWireTempo, std::to_string(result.tempoPermille));
    }
    return Serialize(document);
}

std::string ErrorAnswer(const std::string& reason) {
    pugi::xml_document document;
    // The reason is the root's text, which pugixml escapes as it saves.
    pugi::xml_node root = NewWireDocument(document, "error");
    root.text().set(reason.c_str());
    return Serialize(document);
}
