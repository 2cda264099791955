// The answer documents of every web API operation, read from arbitrary bytes as the service's
// answers arrive: the first byte picks the answer's Content-Type, the rest is its body.
#include "WebRequest_Unit.h"
#include "afpcachebin_unit.h"
#include "afpcacheutil_unit.h"
#include "textutil_unit.h"
#include "webapi_unit.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

namespace {
const char* const kContentTypes[] = {"text/xml", "application/xml; charset=UTF-8", "TEXT/XML",
                                     "text/html"};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::span<const uint8_t> body(data + 1, size - 1);
    // The error text of a failed request is built from the first bytes of any answer.
    const std::string start = TWebRequest::ResponseBytesToText(
        body.first(std::min<std::size_t>(body.size(), TWebRequest::kKeptResponseText)),
        body.size() > TWebRequest::kKeptResponseText);
    if (!IsValidUtf8(start))
        __builtin_trap();

    pugi::xml_document answer;
    if (!TWebRequest::LoadXMLResponse(body, kContentTypes[data[0] % 4], answer))
        return 0;

    bool online = false;
    std::string messageDe, messageEn, minimumVersion;
    if (TWebAPI::ReadStateAnswer(answer, online, messageDe, messageEn, minimumVersion) &&
        (messageDe.find("\\n") != std::string::npos || messageEn.find("\\n") != std::string::npos))
        __builtin_trap();

    // Whatever the list says, every accepted entry must land directly in the cache directory.
    static const std::string ownServer = TWebRequest::ServerOfURL(TWebAPI::GetBaseURL());
    TWebAPI_CacheFiles files;
    TWebAPI_CacheFiles demand;
    if (TWebAPI::ReadCacheInfAnswer(answer, files, &demand))
        files.insert(files.end(), demand.begin(), demand.end());
    else
        files.clear();
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string name, localPath;
        if (!CacheFileItem("/cache/", files, static_cast<int32_t>(i), name, localPath) ||
            localPath.find('/', 7) != std::string::npos ||
            localPath.find("..") != std::string::npos)
            __builtin_trap();
        // A size bounds the download or is refused; a download stays on the service.
        const int64_t size = CacheFileSize(files, static_cast<int32_t>(i));
        if (size < -1 || size > kAfpMaxCacheFileSize)
            __builtin_trap();
        const std::string url = TWebAPI::CacheFileDownloadURL(name);
        if (!url.empty() && !url.starts_with(ownServer + "/"))
            __builtin_trap();
    }

    TWebAPI_Tag tag;
    std::string fguid, tguid;
    int32_t rating = 0;
    TWebAPI::ReadTagAnswer(answer, tag, fguid, tguid, &rating);
    TWebAPI::ReadTagAnswer(answer, tag, fguid, tguid, nullptr);
    // A lookup answer for a batch of a size the input chooses; what is taken names the batch's
    // entries with identifiers and scores in range.
    // Entries carry the second fingerprint, ours, or both; a title is taken only as found by a
    // fingerprint the entry sent.
    std::vector<TWebAPI_Lookup> batch(data[0] % (kWireMostLookups + 1));
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (i % 3 != 1)
            batch[i].Chromaprint.items = {1};
        if (i % 3 != 0)
            batch[i].AFPpart = {0xF0};
    }
    if (TWebAPI::ReadLookupAnswer(answer, batch))
        for (const TWebAPI_Lookup& entry : batch)
            if (!entry.retFGUID.empty() &&
                (!IsWireIdentifier(entry.retFGUID) || entry.retScore < 0 || entry.retScore > 100 ||
                 (entry.retByOwn ? entry.AFPpart.empty() : entry.Chromaprint.Empty()) ||
                 (!entry.retByOwn && entry.retTempoPermille != 0) ||
                 std::abs(entry.retTempoPermille) > kWireMostTempoPermille))
                __builtin_trap();
    return 0;
}
