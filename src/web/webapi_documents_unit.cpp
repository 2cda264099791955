/*
 * Validates, reads and writes the tag fields and identifiers of the service's XML documents.
 * Validation and writing both walk kWireTagFields and reach each tag member through its member
 * pointer, so the checks and the element order follow one table. Writers start with
 * NewWireDocument and append elements under the root it returns.
 */
#include "webapi_documents_unit.h"

#include "textutil_unit.h"
#include "unicode_util_unit.h"

#include <algorithm>
#include <charconv>

bool TWebAPI_Tag::Empty() const {
    // A tag is empty when every text is empty and every number is 0; a negative number makes it
    // non-empty, even though it means none.
    return *this == TWebAPI_Tag{};
}

bool IsAcceptableTagText(std::string_view text) {
    // The length is checked first, so an oversized text is refused without decoding; an empty text
    // is acceptable.
    if (text.size() > kWireMaxTagText || !IsValidUtf8(text))
        return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    for (std::size_t position = 0; position < text.size();) {
        const char32_t codePoint = DecodeUtf8CodePoint(bytes, text.size(), position);
        if (codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F) ||
            IsInvisibleLayoutControl(codePoint))
            return false;
    }
    return true;
}

bool IsAcceptableTagNumber(const TWireTagField& field, int32_t value) {
    // Negative values pass because they mean none. A text field, which has no number member, never
    // passes.
    return field.number != nullptr && value <= field.highest;
}

const TWireTagField* UnacceptableTagField(const TWebAPI_Tag& tag) {
    for (const TWireTagField& field : kWireTagFields) {
        // Fields are checked in table order, so the first one to fail is the one returned.
        const bool acceptable = field.text != nullptr
                                    ? IsAcceptableTagText(tag.*field.text)
                                    : IsAcceptableTagNumber(field, tag.*field.number);
        if (!acceptable)
            return &field;
    }
    return nullptr;
}

std::string ElementText(const pugi::xml_node& element) {
    std::string text;
    // Only direct text children count; text inside nested elements and comments is left out.
    for (const pugi::xml_node& child : element.children())
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            text += child.value();
    return text;
}

std::string ChildText(const pugi::xml_node& parent, const char* name) {
    return ElementText(parent.child(name));
}

bool IsWireIdentifier(std::string_view text) {
    return text.size() == kWireIdentifierLength &&
           std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); });
}

bool IsWireUserId(std::string_view text) {
    return !text.empty() && text.size() <= kWireMostUserIdLength &&
           std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
           });
}

bool ParseWireNumber(std::string_view text, int32_t& value) {
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    int32_t parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // The '+' is stripped because from_chars accepts only '-'. "+42" gives 42, while "42 " or a
    // value beyond 32 bits is refused.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return false;
    value = parsed;
    return true;
}

pugi::xml_node NewWireDocument(pugi::xml_document& document, const char* root) {
    document.reset();
    pugi::xml_node declaration = document.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
    return document.append_child(root);
}

void AppendTextElement(pugi::xml_node parent, const char* name, const std::string& value) {
    pugi::xml_node element = parent.append_child(name);
    if (!value.empty())
        element.text().set(value.c_str());
}

void AppendNumberElement(pugi::xml_node parent, const char* name, int32_t value) {
    // A Year of 0 and a negative Track are both written as an empty element.
    AppendTextElement(parent, name, value > 0 ? std::to_string(value) : std::string());
}

void AppendTagElements(pugi::xml_node parent, const TWebAPI_Tag& tag) {
    // Nothing is validated here: every field is written, and empty ones become empty elements.
    for (const TWireTagField& field : kWireTagFields) {
        if (field.text != nullptr)
            AppendTextElement(parent, field.element, tag.*field.text);
        else
            AppendNumberElement(parent, field.element, tag.*field.number);
    }
}
