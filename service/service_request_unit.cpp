#include "service_request_unit.h"

#include "afpcachebin_unit.h"

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <random>
#include <sstream>
#include <stdexcept>

namespace {

constexpr std::string_view kIdentifierAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// The elements a getAFPTag.php request may carry; others are ignored, none may come twice.
constexpr std::array<std::string_view, 12> kKnownElements = {
    "FUNCTION", "FGUID", "AFPPART", "TGUID", "TITLE", "ARTIST",
    "ALBUM",    "TRACK", "YEAR",    "GENRE", "BPM",   "SYNPOS"};

bool Fail(TRequestError& error, int status, std::string reason) {
    error.status = status;
    error.reason = std::move(reason);
    return false;
}

bool IsValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t follow = 0;
        uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            follow = 1;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            follow = 2;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            follow = 3;
            code = lead & 0x07;
        } else {
            return false;
        }
        if (text.size() - i <= follow)
            return false;
        for (std::size_t k = 1; k <= follow; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and code points beyond U+10FFFF.
        if ((follow == 2 && code < 0x800) || (follow == 3 && code < 0x10000) || code > 0x10FFFF ||
            (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += follow + 1;
    }
    return true;
}

std::string ElementText(const pugi::xml_node& element) {
    std::string text;
    for (const pugi::xml_node& child : element.children())
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            text += child.value();
    return text;
}

bool ReadText(const pugi::xml_node& root, const char* name, std::string& value,
              TRequestError& error) {
    value = ElementText(root.child(name));
    if (value.size() > kMaxTagText)
        return Fail(error, 400, std::string(name) + " too long");
    if (!IsValidUtf8(value))
        return Fail(error, 400, std::string(name) + " is not UTF-8");
    return true;
}

// Decimal, optional sign, surrounding blanks allowed; empty is 0; 0 or less is stored as 0.
bool ReadNumber(const pugi::xml_node& root, const char* name, int32_t& value,
                TRequestError& error) {
    const std::string element = ElementText(root.child(name));
    std::string_view text = element;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    value = 0;
    if (text.empty())
        return true;
    if (text.front() == '+')
        text.remove_prefix(1);
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || status != std::errc() || end != text.data() + text.size())
        return Fail(error, 400, std::string(name) + " is not a number");
    value = std::max(value, 0);
    return true;
}

bool ReadTags(const pugi::xml_node& root, TServiceTags& tags, TRequestError& error) {
    return ReadText(root, "TITLE", tags.Title, error) &&
           ReadText(root, "ARTIST", tags.Artist, error) &&
           ReadText(root, "ALBUM", tags.Album, error) &&
           ReadNumber(root, "TRACK", tags.Track, error) &&
           ReadNumber(root, "YEAR", tags.Year, error) &&
           ReadText(root, "GENRE", tags.Genre, error) && ReadNumber(root, "BPM", tags.BPM, error) &&
           ReadNumber(root, "SYNPOS", tags.SynPos, error);
}

bool ReadIdentifier(const pugi::xml_node& root, const char* name, std::string& value,
                    TRequestError& error) {
    if (!root.child(name))
        return Fail(error, 400, std::string(name) + " missing");
    value = ElementText(root.child(name));
    if (!IsServiceIdentifier(value))
        return Fail(error, 400, std::string(name) + " is not an identifier");
    return true;
}

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

void AppendElement(pugi::xml_node root, const char* name, const std::string& value) {
    pugi::xml_node element = root.append_child(name);
    if (!value.empty())
        element.text().set(value.c_str());
}

void AppendNumber(pugi::xml_node root, const char* name, int32_t value) {
    AppendElement(root, name, value > 0 ? std::to_string(value) : std::string());
}

std::string Serialize(const pugi::xml_document& document) {
    std::ostringstream out;
    document.save(out, "", pugi::format_raw, pugi::encoding_utf8);
    return out.str();
}

pugi::xml_node NewDocument(pugi::xml_document& document, const char* root) {
    pugi::xml_node declaration = document.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
    return document.append_child(root);
}

} // namespace

bool TServiceTags::Empty() const {
    return Title.empty() && Artist.empty() && Album.empty() && Track == 0 && Year == 0 &&
           Genre.empty() && BPM == 0 && SynPos == 0;
}

bool Base64DecodeStrict(std::string_view text, std::vector<uint8_t>& bytes) {
    bytes.clear();
    bytes.reserve(text.size() / 4 * 3);
    std::array<int, 4> group{};
    std::size_t filled = 0;
    std::size_t padding = 0;
    for (char c : text) {
        if (c == '\r' || c == '\n')
            continue;
        if (c == '=') {
            // Padding only in the last two places of the last group.
            if (filled < 2)
                return false;
            ++padding;
            group[filled++] = 0;
        } else {
            const int value = Base64Value(c);
            if (value < 0 || padding > 0)
                return false;
            group[filled++] = value;
        }
        if (filled == 4) {
            const uint32_t triple =
                (static_cast<uint32_t>(group[0]) << 18) | (static_cast<uint32_t>(group[1]) << 12) |
                (static_cast<uint32_t>(group[2]) << 6) | static_cast<uint32_t>(group[3]);
            bytes.push_back(static_cast<uint8_t>(triple >> 16));
            if (padding < 2)
                bytes.push_back(static_cast<uint8_t>((triple >> 8) & 0xFF));
            if (padding < 1)
                bytes.push_back(static_cast<uint8_t>(triple & 0xFF));
            // Bits below the padding must be zero, so that each text has one meaning.
            if ((padding == 1 && (group[2] & 0x03) != 0) ||
                (padding == 2 && (group[1] & 0x0F) != 0))
                return false;
            filled = 0;
            if (padding > 0) {
                // Nothing but line breaks may follow the padding.
                padding = 3;
            }
        }
    }
    return filled == 0;
}

bool ValidateContributedRecord(std::span<const uint8_t> record, RAFP& afp, uint8_t& revision,
                               TRequestError& error) {
    afp = RAFP();
    revision = 0;
    if (record.size() < kAfpRecordHeaderSize + 1 || record[0] != kAfpRecordStart)
        return Fail(error, 400, "AFPPART is no fingerprint record");
    const std::size_t length = record[1] | (std::size_t{record[2]} << 8);
    if (length + kAfpRecordHeaderSize != record.size())
        return Fail(error, 400, "AFPPART length field does not match its size");
    std::string identifier;
    try {
        ParseAfpCacheRecord(record, identifier, revision, afp);
    } catch (const EAfpCacheError&) {
        return Fail(error, 400, "AFPPART is no fingerprint record");
    }
    if (!afp.loaded)
        return Fail(error, 400, "AFPPART fields are broken");
    if (revision < kAfpRevisionFirstUsed)
        return Fail(error, 422, "AFPPART revision is too old");
    if (afp.typ != u'A' && afp.typ != u'I')
        return Fail(error, 422, "AFPPART kind is neither audio nor picture");
    if (afp.p1.size() < kFewestContributedValues || afp.p2.size() < kFewestContributedValues)
        return Fail(error, 422, "AFPPART fingerprint is too short");
    // Anything beyond the fields the engine writes (extra fields, lengths that disagree with the
    // blocks) would be published to every client: only the engine's own form is taken.
    std::vector<uint8_t> canonical;
    try {
        TAfpCacheBin::afptoafpcacheentry(static_cast<char16_t>(revision), afp, canonical);
    } catch (const std::length_error&) {
        return Fail(error, 422, "AFPPART fingerprint is too long");
    }
    std::copy(record.begin() + 4, record.begin() + 4 + kAfpIdentifierLength, canonical.begin() + 4);
    if (!std::equal(canonical.begin(), canonical.end(), record.begin(), record.end()))
        return Fail(error, 400, "AFPPART is not in the record layout");
    return true;
}

bool ParseTagRequest(std::string_view body, TTagRequest& request, TRequestError& error) {
    request = TTagRequest();
    error = TRequestError();
    if (body.size() > kMaxRequestBody)
        return Fail(error, 413, "request too large");
    pugi::xml_document document;
    // No DOCTYPE processing: pugixml never expands entities beyond the five predefined ones.
    const pugi::xml_parse_result parsed =
        document.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed)
        return Fail(error, 400, std::string("malformed XML: ") + parsed.description());
    pugi::xml_node root;
    for (const pugi::xml_node& node : document.children()) {
        if (node.type() != pugi::node_element)
            continue;
        if (root)
            return Fail(error, 400, "more than one root element");
        root = node;
    }
    if (!root || std::string_view(root.name()) != "remoteapi")
        return Fail(error, 400, "root element is not remoteapi");
    for (std::string_view name : kKnownElements) {
        const std::string key(name);
        const pugi::xml_node first = root.child(key.c_str());
        if (first && first.next_sibling(key.c_str()))
            return Fail(error, 400, key + " given twice");
    }
    if (!root.child("FUNCTION"))
        return Fail(error, 400, "FUNCTION missing");
    const std::string function = ElementText(root.child("FUNCTION"));
    if (function == "A")
        request.function = TTagFunction::Add;
    else if (function == "U")
        request.function = TTagFunction::Update;
    else if (function == "U2")
        request.function = TTagFunction::UpdateEdited;
    else if (function == "T")
        request.function = TTagFunction::Test;
    else if (function == "R")
        request.function = TTagFunction::Rate;
    else if (function == "D")
        request.function = TTagFunction::Degrate;
    else
        return Fail(error, 400, "unknown FUNCTION");

    switch (request.function) {
    case TTagFunction::Add: {
        if (!root.child("AFPPART"))
            return Fail(error, 400, "AFPPART missing");
        if (!Base64DecodeStrict(ElementText(root.child("AFPPART")), request.record))
            return Fail(error, 400, "AFPPART is not Base64");
        if (!ValidateContributedRecord(request.record, request.afp, request.revision, error))
            return false;
        return ReadTags(root, request.tags, error);
    }
    case TTagFunction::Update:
    case TTagFunction::UpdateEdited:
    case TTagFunction::Test:
        return ReadIdentifier(root, "FGUID", request.fguid, error) &&
               ReadTags(root, request.tags, error);
    case TTagFunction::Rate:
    case TTagFunction::Degrate:
        return ReadIdentifier(root, "FGUID", request.fguid, error) &&
               ReadIdentifier(root, "TGUID", request.tguid, error);
    }
    return Fail(error, 400, "unknown FUNCTION");
}

bool IsServiceIdentifier(std::string_view text) {
    return text.size() == kIdentifierLength && std::all_of(text.begin(), text.end(), [](char c) {
               return kIdentifierAlphabet.find(c) != std::string_view::npos;
           });
}

std::string NewServiceIdentifier() {
    // 36^30 (155 bits) from the system's random source: identifiers cannot be guessed.
    thread_local std::random_device source;
    std::uniform_int_distribution<std::size_t> pick(0, kIdentifierAlphabet.size() - 1);
    std::string identifier(kIdentifierLength, '0');
    for (char& c : identifier)
        c = kIdentifierAlphabet[pick(source)];
    return identifier;
}

std::vector<uint8_t> PublishedRecord(const std::string& fguid, uint8_t revision, const RAFP& afp) {
    std::vector<uint8_t> record;
    TAfpCacheBin::afptoafpcacheentry(static_cast<char16_t>(revision), afp, record);
    std::copy_n(fguid.begin(), std::min(fguid.size(), kAfpIdentifierLength), record.begin() + 4);
    return record;
}

std::string TagAnswer(const std::string& fguid, const TConsensus& consensus) {
    pugi::xml_document document;
    pugi::xml_node root = NewDocument(document, "remoteapi");
    const TServiceTags& tags = consensus.tags;
    AppendElement(root, "TITLE", tags.Title);
    AppendElement(root, "ARTIST", tags.Artist);
    AppendElement(root, "ALBUM", tags.Album);
    AppendNumber(root, "TRACK", tags.Track);
    AppendNumber(root, "YEAR", tags.Year);
    AppendElement(root, "GENRE", tags.Genre);
    AppendNumber(root, "BPM", tags.BPM);
    AppendNumber(root, "SYNPOS", tags.SynPos);
    AppendElement(root, "FGUID", fguid);
    AppendElement(root, "TGUID", consensus.tguid);
    // The rating may be negative: written as it is.
    AppendElement(root, "RATING", std::to_string(consensus.rating));
    return Serialize(document);
}

std::string StateAnswer(bool online, const std::string& message_de, const std::string& message_en,
                        const std::string& client_minvers) {
    pugi::xml_document document;
    pugi::xml_node root = NewDocument(document, "apistate");
    AppendElement(root, "online", online ? "1" : "0");
    AppendElement(root, "message_de", message_de);
    AppendElement(root, "message_en", message_en);
    AppendElement(root, "client_minvers", client_minvers);
    return Serialize(document);
}

std::string CacheInfAnswer(const std::string& urlBase, const std::vector<TPublishedFile>& files) {
    pugi::xml_document document;
    pugi::xml_node root = NewDocument(document, "afpcache");
    for (const TPublishedFile& file : files) {
        pugi::xml_node element = root.append_child("afpcachefile");
        element.append_attribute("size") = std::to_string(file.size).c_str();
        element.text().set((urlBase + file.name).c_str());
    }
    return Serialize(document);
}

std::string ErrorAnswer(const std::string& reason) {
    pugi::xml_document document;
    pugi::xml_node root = NewDocument(document, "error");
    root.text().set(reason.c_str());
    return Serialize(document);
}
