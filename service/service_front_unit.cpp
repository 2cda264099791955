#include "service_front_unit.h"

#include "service_pages_unit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>

std::string LogText(const std::string& text) {
    std::string out = text.substr(0, 200);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return out;
}

namespace {

thread_local std::chrono::steady_clock::time_point requestStart;
// Why the current request was refused by a limit (for its log line); empty otherwise.
thread_local std::string refusedBy;

void Answer(httplib::Response& response, const TServiceAnswer& answer) {
    response.status = answer.status;
    response.set_content(answer.body, answer.contentType.c_str());
}

void AnswerError(httplib::Response& response, int status, const std::string& reason) {
    response.status = status;
    response.set_content(ErrorAnswer(reason), "text/xml; charset=utf-8");
}

// The part of a file of `size` bytes that a Range header asks for: first byte and length. Only a
// single range is served (a download resumed); several ranges, which could ask for the file many
// times over, get the whole file once, as a server may ignore Range. False when the one range lies
// wholly behind the end.
bool ResolveRange(const httplib::Ranges& ranges, std::size_t size, std::size_t& first,
                  std::size_t& length) {
    first = 0;
    length = size;
    if (ranges.size() != 1)
        return true;
    const auto [from, to] = ranges.front();
    if (from < 0) { // the last `to` bytes
        const std::size_t tail = to < 0 ? 0 : std::min(static_cast<std::size_t>(to), size);
        first = size - tail;
        length = tail;
        return tail > 0;
    }
    if (static_cast<std::size_t>(from) >= size)
        return false;
    first = static_cast<std::size_t>(from);
    const std::size_t last = to < 0 ? size - 1 : std::min(static_cast<std::size_t>(to), size - 1);
    length = last - first + 1;
    return true;
}

// Streams a published cache file from an open descriptor: a rename that replaces the file during
// the download does not change what this download sends.
bool ServeCacheFile(const std::filesystem::path& path, httplib::Response& response) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        ::close(fd);
        return false;
    }
    auto descriptor = std::shared_ptr<int>(new int(fd), [](int* owned) {
        ::close(*owned);
        delete owned;
    });
    const auto size = static_cast<std::size_t>(status.st_size);
    std::size_t first = 0;
    std::size_t length = size;
    const httplib::Ranges& ranges = TGuardedServer::CurrentRanges();
    if (!ResolveRange(ranges, size, first, length)) {
        response.set_header("Content-Range", "bytes */" + std::to_string(size));
        AnswerError(response, 416, "range not satisfiable");
        return true;
    }
    if (ranges.size() == 1) {
        response.status = 206;
        response.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                 std::to_string(first + length - 1) + "/" +
                                                 std::to_string(size));
    }
    response.set_header("Accept-Ranges", "bytes");
    response.set_content_provider(
        length, "application/octet-stream",
        [descriptor, first](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            // The connection sends the file as the client reads it; this thread is free at once.
            // Declining to write more ends the library's writing there, the answer goes on.
            if (TConnectionStream* stream = TGuardedServer::CurrentStream();
                stream != nullptr &&
                stream->SendFileTail(*descriptor, static_cast<off_t>(first + offset), length))
                return false;
            char buffer[64 * 1024];
            const std::size_t want = std::min(length, sizeof buffer);
            const ssize_t got =
                ::pread(*descriptor, buffer, want, static_cast<off_t>(first + offset));
            if (got <= 0)
                return false;
            sink.write(buffer, static_cast<std::size_t>(got));
            return true;
        });
    return true;
}

// Reads the body of a POST into `body`, within `most` bytes whatever its framing (a length,
// chunks, compression): a body beyond it is refused with 413 as soon as it passes the limit, not
// once it has all been read. False with the refusal in `response`; the connection then ends.
bool ReadBody(const httplib::Request& request, const httplib::ContentReader& reader,
              std::size_t most, std::string& body, httplib::Response& response) {
    TConnectionStream* stream = TGuardedServer::CurrentStream();
    const auto refuse = [&](int status, const std::string& reason) {
        if (stream != nullptr)
            stream->CloseAfterAnswer();
        response.set_header("Connection", "close");
        AnswerError(response, status, reason);
        return false;
    };
    if (request.has_header("Content-Length")) {
        const std::string text = request.get_header_value("Content-Length");
        std::size_t length = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
        if (error == std::errc::result_out_of_range)
            return refuse(413, "request too large");
        if (error != std::errc() || end != text.data() + text.size())
            return refuse(400, "Content-Length is not a number");
        if (length > most)
            return refuse(413, "request too large");
    }
    // The library would hand the parts of a form to a receiver of its own.
    if (request.is_multipart_form_data())
        return refuse(415, "multipart bodies are not taken");
    bool tooLarge = false;
    const bool read = reader([&](const char* data, std::size_t size) {
        if (size > most - body.size()) {
            tooLarge = true;
            return false;
        }
        body.append(data, size);
        return true;
    });
    if (read)
        return true;
    const auto overrun = stream != nullptr ? stream->Overrun() : TConnectionStream::TOverrun::None;
    if (tooLarge || overrun == TConnectionStream::TOverrun::Size)
        return refuse(413, "request too large");
    if (overrun == TConnectionStream::TOverrun::Time)
        return refuse(408, "request not received in time");
    return refuse(response.status >= 400 && response.status < 500 ? response.status : 400,
                  "request body unreadable");
}

// Refuses a request over a limit: 429, the seconds to wait, and the limit and client for the log.
void AnswerOverLimit(httplib::Response& response, int64_t retryAfter, const char* limit,
                     const std::string& client) {
    response.set_header("Retry-After", std::to_string(retryAfter));
    AnswerError(response, 429, std::string("too many ") + limit + " from this address");
    refusedBy = std::string(limit) + " limit " + client;
}

// scheme://host[:port] of a URL in lower case, without the scheme's default port: the form in
// which a browser names a page's origin.
std::string OriginOf(const std::string& url) {
    const std::size_t authority = url.find("://");
    if (authority == std::string::npos)
        return {};
    std::string origin = url.substr(0, url.find('/', authority + 3));
    std::transform(origin.begin(), origin.end(), origin.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (origin.starts_with("http://") && origin.ends_with(":80"))
        origin.resize(origin.size() - 3);
    else if (origin.starts_with("https://") && origin.ends_with(":443"))
        origin.resize(origin.size() - 4);
    return origin;
}

// Why a POST is refused before its body is read, or nothing. Our client sends its documents as
// XML and never from a web page. A web page can make its visitors' browsers send a form or plain
// text anywhere without asking (a vote cast by whoever visits it), but nothing else, and such
// browsers name the page in Origin: both are refused.
std::optional<std::pair<int, std::string>> CrossSiteRefusal(const httplib::Request& request,
                                                            const std::string& ownOrigin) {
    if (request.has_header("Origin") &&
        OriginOf(request.get_header_value("Origin") + "/") != ownOrigin)
        return std::pair{403, std::string("requests from other sites are not taken")};
    std::string type = request.get_header_value("Content-Type");
    type = type.substr(0, type.find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t'))
        type.pop_back();
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t'))
        type.erase(0, 1);
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (type != "text/xml" && type != "application/xml")
        return std::pair{415, std::string("the request document must be sent as text/xml")};
    return std::nullopt;
}

// The service's own pages: the name of the page a path asks for ("" for the home page), or
// nothing. They are answered at the root, below the prefix and below /Verocantine/, where the
// desktop program looks for them.
std::optional<std::string> PageName(const std::string& path, const std::string& prefix) {
    static const char* const kPages[] = {"", "index.html", "version.html", "privacy.html",
                                         "datenschutz.html"};
    for (const std::string& directory : {std::string("/"), prefix, std::string("/Verocantine/")}) {
        if (!path.starts_with(directory))
            continue;
        const std::string name = path.substr(directory.size());
        for (const char* page : kPages)
            if (name == page)
                return name;
    }
    return std::nullopt;
}

bool IsHealthCheck(const std::string& path, const std::string& prefix) {
    return path == "/health" || path == prefix + "health";
}

} // namespace

// The web API's scripts: what each answers to GET and to POST (nothing: 405), and the largest
// body it takes.
struct TServiceFront::TRoute {
    const char* script;
    void (TServiceFront::*get)(const httplib::Request&, httplib::Response&);
    void (TServiceFront::*post)(const httplib::Request&, const std::string&, httplib::Response&);
    std::size_t mostBody;
};

const TServiceFront::TRoute* TServiceFront::RouteOf(const std::string& script) {
    static const TRoute kRoutes[] = {
        {kWireStateScript, &TServiceFront::GetState, nullptr, kMaxRequestBody},
        {kWireCacheInfScript, &TServiceFront::GetCacheInf, nullptr, kMaxRequestBody},
        {kWireTagScript, nullptr, &TServiceFront::PostTag, kMaxRequestBody},
        // The lookup's batches of second fingerprints are larger than any other request.
        {kWireLookupScript, nullptr, &TServiceFront::PostLookup, kMaxLookupBody},
    };
    for (const TRoute& route : kRoutes)
        if (script == route.script)
            return &route;
    return nullptr;
}

TServiceFront::TServiceFront(TCommunityService& service, std::string prefix)
    : fService(service), fPrefix(std::move(prefix)),
      fRequestLimit(service.Limits().requestsPerMinute, service.Limits().addresses),
      fContributionLimit(service.Limits().contributionsPerMinute, service.Limits().addresses),
      fLookupLimit(service.Limits().lookupsPerMinute, service.Limits().addresses) {}

void TServiceFront::Publish(const std::string& urlBase) {
    fUrlBase = urlBase;
    fOwnOrigin = OriginOf(urlBase);
}

void TServiceFront::ForgetIdle() {
    fRequestLimit.ForgetIdle();
    fContributionLimit.ForgetIdle();
    fLookupLimit.ForgetIdle();
}

std::string TServiceFront::ApiName(const std::string& path) const {
    return path.starts_with(fPrefix) ? path.substr(fPrefix.size()) : std::string("/");
}

void TServiceFront::Install(TGuardedServer& server) {
    // The library's own threads only hand each new connection to the reader.
    server.new_task_queue = [] { return new httplib::ThreadPool(2); };
    // Answers are small and go out at once: no waiting for more data to fill a packet.
    server.set_tcp_nodelay(true);
    // The largest body of any endpoint; each endpoint's own limit is kept by ReadBody.
    server.set_payload_max_length(kMaxLookupBody);
    server.set_keep_alive_max_count(1000);
    server.set_read_timeout(10, 0); // a client that stops sending holds a thread no longer
    server.set_write_timeout(30, 0);
    server.set_pre_routing_handler(
        [this](const httplib::Request& request, httplib::Response& response) {
            requestStart = std::chrono::steady_clock::now();
            refusedBy.clear();
            TConnectionStream* stream = TGuardedServer::CurrentStream();
            if (stream != nullptr)
                stream->HeadRead();
            if (stream != nullptr && !IsHealthCheck(request.path, fPrefix)) {
                if (const int64_t wait = fRequestLimit.Admit(stream->Client()); wait > 0) {
                    // A body not read leaves the connection out of step.
                    if (request.method == "POST" || request.method == "PUT" ||
                        request.has_header("Content-Length") ||
                        request.has_header("Transfer-Encoding")) {
                        stream->CloseAfterAnswer();
                        response.set_header("Connection", "close");
                    }
                    AnswerOverLimit(response, wait, "requests", stream->Client());
                    return httplib::Server::HandlerResponse::Handled;
                }
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
    // What a handler throws goes to the log; the client learns only that it failed (the library
    // would put the exception's text into a header).
    server.set_exception_handler([](const httplib::Request& request, httplib::Response& response,
                                    std::exception_ptr thrown) {
        std::string what = "unknown exception";
        try {
            std::rethrow_exception(thrown);
        } catch (const std::exception& failure) {
            what = failure.what();
        } catch (...) {
        }
        std::fprintf(stderr, "verocantine-service: %s: %s\n", LogText(request.path).c_str(),
                     LogText(what).c_str());
        AnswerError(response, 500, "internal error");
    });
    server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
        // Requests refused before routing (a request line that does not parse) have no start.
        std::string duration = "-";
        if (requestStart != std::chrono::steady_clock::time_point{}) {
            char text[32];
            std::snprintf(text, sizeof text, "%.1f",
                          std::chrono::duration<double, std::milli>(
                              std::chrono::steady_clock::now() - requestStart)
                              .count());
            duration = text;
        }
        requestStart = {};
        // One write per line, so that lines of parallel requests do not mix.
        std::fprintf(stderr, "%s %s %d %s ms%s%s\n", LogText(request.method).c_str(),
                     LogText(request.path).c_str(), response.status, duration.c_str(),
                     refusedBy.empty() ? "" : " ", LogText(refusedBy).c_str());
        refusedBy.clear();
    });
    server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        Get(request, response);
    });
    server.Post(".*",
                [this](const httplib::Request& request, httplib::Response& response,
                       const httplib::ContentReader& reader) { Post(request, response, reader); });
}

void TServiceFront::Get(const httplib::Request& request, httplib::Response& response) {
    if (IsHealthCheck(request.path, fPrefix)) {
        response.set_header("Cache-Control", "no-store");
        return Answer(response, fService.Health());
    }
    if (const std::optional<std::string> page = PageName(request.path, fPrefix)) {
        const TPageLanguage language = PageLanguage(request.get_header_value("Accept-Language"));
        response.set_header("Vary", "Accept-Language");
        response.set_header("Content-Security-Policy",
                            "default-src 'none'; style-src 'unsafe-inline'");
        if (page->empty() || *page == "index.html")
            return Answer(response, fService.HomePage(language));
        if (*page == "version.html") {
            const std::size_t query = request.target.find('?');
            return Answer(response, fService.VersionPage(
                                        query == std::string::npos
                                            ? std::string()
                                            : QueriedVersion(request.target.substr(query + 1)),
                                        language));
        }
        return Answer(response, fService.PrivacyPage(language));
    }
    const std::string name = ApiName(request.path);
    if (const TRoute* route = RouteOf(name)) {
        if (route->get == nullptr)
            return AnswerError(response, 405, name + " takes POST");
        return (this->*route->get)(request, response);
    }
    if (const std::filesystem::path path = fService.CacheFilePath(name); !path.empty())
        if (ServeCacheFile(path, response))
            return;
    AnswerError(response, 404, "not found");
}

void TServiceFront::Post(const httplib::Request& request, httplib::Response& response,
                         const httplib::ContentReader& reader) {
    if (const auto refusal = CrossSiteRefusal(request, fOwnOrigin)) {
        // The body is not read: the connection ends with the answer.
        if (TConnectionStream* stream = TGuardedServer::CurrentStream(); stream != nullptr)
            stream->CloseAfterAnswer();
        response.set_header("Connection", "close");
        return AnswerError(response, refusal->first, refusal->second);
    }
    const std::string name = ApiName(request.path);
    const TRoute* route = RouteOf(name);
    std::string body;
    if (!ReadBody(request, reader, route != nullptr ? route->mostBody : kMaxRequestBody, body,
                  response))
        return;
    if (route == nullptr)
        return AnswerError(response, 404, "not found");
    if (route->post == nullptr)
        return AnswerError(response, 405, name + " takes GET");
    (this->*route->post)(request, body, response);
}

void TServiceFront::GetState(const httplib::Request&, httplib::Response& response) {
    Answer(response, fService.State());
}

void TServiceFront::GetCacheInf(const httplib::Request&, httplib::Response& response) {
    Answer(response, fService.CacheInf(fUrlBase));
}

void TServiceFront::PostLookup(const httplib::Request&, const std::string& body,
                               httplib::Response& response) {
    TLookupRequest lookupRequest;
    TRequestError error;
    if (!ParseLookupRequest(body, lookupRequest, error))
        return AnswerError(response, error.status, error.reason);
    // Each fingerprint is a search of its own: a batch costs what its entries cost sent one by
    // one, so that batching saves round trips, not the limit.
    TConnectionStream* stream = TGuardedServer::CurrentStream();
    if (stream != nullptr)
        if (const int64_t wait = fLookupLimit.AdmitMany(
                stream->Client(), static_cast<int64_t>(lookupRequest.entries.size()));
            wait > 0)
            return AnswerOverLimit(response, wait, "lookups", stream->Client());
    Answer(response, fService.Lookup(lookupRequest));
}

void TServiceFront::PostTag(const httplib::Request& request, const std::string& body,
                            httplib::Response& response) {
    TTagRequest tagRequest;
    TRequestError error;
    if (!ParseTagRequest(body, tagRequest, error))
        return AnswerError(response, error.status, error.reason);
    // What changes the community's data has a limit of its own.
    const bool contribution = tagRequest.function == TTagFunction::Add ||
                              tagRequest.function == TTagFunction::UpdateEdited ||
                              tagRequest.function == TTagFunction::Rate ||
                              tagRequest.function == TTagFunction::Degrate;
    TConnectionStream* stream = TGuardedServer::CurrentStream();
    if (contribution && stream != nullptr)
        if (const int64_t wait = fContributionLimit.Admit(stream->Client()); wait > 0)
            return AnswerOverLimit(response, wait, "contributions", stream->Client());
    Answer(response,
           fService.Tag(tagRequest, stream != nullptr ? stream->Client() : request.remote_addr));
}
