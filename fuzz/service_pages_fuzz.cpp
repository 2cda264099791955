// The inputs of the service's own pages from arbitrary bytes: the Accept-Language header, the
// version.html query and texts from the database. Escaped text carries no markup and reads back
// as it was; versions compare as an order; the query gives a version without blanks.
#include "service_pages_unit.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

std::string Unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        const std::size_t end = text.find(';', i);
        if (end == std::string_view::npos)
            std::abort();
        const std::string_view entity = text.substr(i, end - i + 1);
        if (entity == "&amp;")
            out += '&';
        else if (entity == "&lt;")
            out += '<';
        else if (entity == "&gt;")
            out += '>';
        else if (entity == "&quot;")
            out += '"';
        else if (entity == "&#39;")
            out += '\'';
        else
            std::abort();
        i = end;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // Three parts separated by newlines: Accept-Language, query, a second version.
    const std::size_t first = input.find('\n');
    const std::string_view language = input.substr(0, first);
    input = first == std::string_view::npos ? std::string_view() : input.substr(first + 1);
    const std::size_t second = input.find('\n');
    const std::string_view query = input.substr(0, second);
    const std::string_view other =
        second == std::string_view::npos ? std::string_view() : input.substr(second + 1);

    const TPageLanguage pageLanguage = PageLanguage(language);
    const std::string asked = QueriedVersion(query);
    if (asked.find(' ') != std::string::npos || asked.size() > 100)
        std::abort();
    if (CompareVersions(asked, asked) != 0 ||
        CompareVersions(asked, other) != -CompareVersions(other, asked))
        std::abort();

    for (const std::string_view text : {language, query, other}) {
        const std::string escaped = HtmlEscape(text);
        if (escaped.find_first_of("<>\"'") != std::string::npos || Unescape(escaped) != text)
            std::abort();
    }
    TServiceStore::TOverview overview;
    overview.newestTitle = std::string(query);
    overview.newestArtist = std::string(other);
    overview.newestTime = static_cast<int64_t>(size) * 1000;
    const std::string home = HomePageHtml(overview, pageLanguage);
    const std::string version = VersionPageHtml(other, asked, pageLanguage);
    // Markup from outside never reaches a page.
    for (const std::string* page : {&home, &version})
        if (page->find("<x") != std::string::npos)
            std::abort();
    return 0;
}
