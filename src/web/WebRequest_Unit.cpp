/*
 * Sends one HTTP or HTTPS GET or POST through libcurl on the calling thread and passes the answer
 * body to a sink; it also checks URLs and turns answer bytes into text or XML. Perform clears the
 * request state and rejects bad URLs or a pending cancel. Configure then sets up the reused easy
 * handle and a stack TTransfer that the callbacks share. Wait drives the multi handle in short
 * poll steps and checks cancellation and the send and receive limits. Finish turns the outcome
 * into response code, type and message, or into an error through Fail. WebRequest_stream and
 * WebRequest_xml wrap Perform with sinks that limit the body size.
 */
#include "WebRequest_Unit.h"

#include "textutil_unit.h"
#include "version_unit.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <exception>
#include <ostream>
#include <sstream>
#include <stdexcept>

namespace {

using TClock = std::chrono::steady_clock;

// curl_global_init is not safe to race with other threads; a function-local static runs it once.
void InitCurlOnce() {
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)result;
}

// The lock and the path are function-local statics, so they exist on first use whatever the order
// of static initialisation. They are shared by every TWebRequest.
std::mutex& CAFileLock() {
    static std::mutex lock;
    return lock;
}
std::string& CAFilePath() {
    static std::string path;
    return path;
}

// Owns one parsed-URL handle for a scope. The handle is null when curl_url fails, and every caller
// checks for that before use.
struct TUrlHandle {
    CURLU* handle = curl_url();
    ~TUrlHandle() { curl_url_cleanup(handle); }
};

// Gives an empty string both for an absent part and for any error. The copy that libcurl allocates
// is freed once it has been copied.
std::string UrlPart(CURLU* url, CURLUPart part) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, 0) != CURLUE_OK || value == nullptr)
        return {};
    std::string text(value);
    curl_free(value);
    return text;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    // Only the text side is lowered, so prefix must already be lower case; "Text/XML;
    // charset=utf-8" matches "text/xml".
    return text.size() >= prefix.size() && AsciiLower(text.substr(0, prefix.size())) == prefix;
}

// The result is clamped to INT32_MAX milliseconds, so a very long wait reports that maximum
// instead of wrapping.
int32_t ElapsedMs(TClock::time_point since) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - since).count();
    return static_cast<int32_t>(std::min<long long>(ms, INT32_MAX));
}

// Expected continuation range of the byte at offset `index` (1..3) of a UTF-8 sequence.
bool ValidContinuation(uint8_t lead, std::size_t index, uint8_t byte) {
    // The second byte is narrowed for four leads, which rejects overlong forms, surrogates and
    // code points above U+10FFFF. For example, E0 80 fails because 0x80 < 0xA0.
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    if (index == 1) {
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
        else if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    }
    return byte >= low && byte <= high;
}

std::size_t SequenceLength(uint8_t lead) {
    // Continuation bytes 80..BF and the leads C0, C1 and F5..FF give 0, so they never start a
    // valid sequence.
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

void AppendLatin1(std::string& text, uint8_t byte) {
    // Reads the byte as a Latin-1 code point and writes it as two UTF-8 bytes; 0xE9 gives C3 A9.
    // Two bytes are enough because the callers pass only bytes of 0x80 and above.
    text += static_cast<char>(0xC0 | (byte >> 6));
    text += static_cast<char>(0x80 | (byte & 0x3F));
}

} // namespace

// Holds one easy handle and one multi handle for the whole life of the object. Each request resets
// and reuses them.
struct TWebRequest::TCurl {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    // Given to libcurl as CURLOPT_ERRORBUFFER. Configure clears its first byte before each
    // request, so Finish never reports the message of an earlier request.
    char errorBuffer[CURL_ERROR_SIZE] = {};

    TCurl() {
        InitCurlOnce();
        easy = curl_easy_init();
        if (easy == nullptr)
            throw std::runtime_error("Exception curl_easy_init");
        multi = curl_multi_init();
        // A throwing constructor gets no destructor call, so the easy handle is freed here before
        // the throw.
        if (multi == nullptr) {
            curl_easy_cleanup(easy);
            throw std::runtime_error("Exception curl_multi_init");
        }
    }
    ~TCurl() {
        curl_multi_cleanup(multi);
        curl_easy_cleanup(easy);
    }
};

// State of one running request, shared with libcurl's callbacks (which run on the requesting
// thread, inside curl_multi_perform).
struct TWebRequest::TTransfer {
    TWebRequest* owner = nullptr;
    // Points at Perform's sink parameter, which lives for the whole call.
    const TBodySink* sink = nullptr;
    bool bInfinit = false;
    // The length of the POST body. Wait compares the upload counter with it to tell sending from
    // receiving.
    int64_t bodySize = 0;
    // A snapshot of the process-wide path, so a SetCAFile during the request does not change this
    // request.
    std::string caFile;
    curl_slist* headers = nullptr;
    bool connected = false; // a connection is up, the send and receive limits count
    TClock::time_point lastActivity = TClock::now();
    bool sinkFailed = false;
    std::string sinkError;
    std::exception_ptr callbackError; // thrown by an event handler; rethrown after clean-up
    // How the wait ended.
    bool completed = false;
    int result = CURLE_OK;
    int multiError = CURLM_OK;
    bool abortedInWait = false;
    int32_t timeoutLimit = 0;      // > 0: this send or receive limit ran out
    bool answerIncomplete = false; // the answer did not arrive whole within the receive limit
    bool sent = false;             // the request is out, the answer is awaited
    // Set in the first step in which the whole body is out. The limit for the whole answer counts
    // from here.
    TClock::time_point sentAt;

    TTransfer() = default;
    TTransfer(const TTransfer&) = delete;
    TTransfer& operator=(const TTransfer&) = delete;
    ~TTransfer() { curl_slist_free_all(headers); }
    // When the append fails it returns null, and the list built so far is kept; only this header
    // is dropped.
    void AppendHeader(const std::string& line) {
        if (curl_slist* grown = curl_slist_append(headers, line.c_str()))
            headers = grown;
    }
};

// Static functions handed to libcurl as C callbacks. Their user pointer is always the TTransfer
// that Configure registered.
struct TTransferCallbacks {
    using TTransfer = TWebRequest::TTransfer;

    // Any return other than length makes libcurl end the transfer with a write error. Exceptions
    // must not cross libcurl's C frames, so they are stored and Finish rethrows them.
    static size_t Write(char* data, size_t size, size_t count, void* user) {
        auto& transfer = *static_cast<TTransfer*>(user);
        const size_t length = size * count;
        if (transfer.owner->CancelRequested())
            return CURL_WRITEFUNC_ERROR;
        try {
            if (!transfer.owner->DataAvailable(
                    transfer, std::span(reinterpret_cast<const uint8_t*>(data), length)))
                return CURL_WRITEFUNC_ERROR;
        } catch (...) {
            transfer.callbackError = std::current_exception();
            return CURL_WRITEFUNC_ERROR;
        }
        return length;
    }

    // Each header line resets the silence clock. A status line restarts the event state through
    // ResponseStart, so after redirects only the last answer's bytes are kept and counted.
    static size_t Header(char* data, size_t size, size_t count, void* user) {
        auto& transfer = *static_cast<TTransfer*>(user);
        const size_t length = size * count;
        transfer.lastActivity = TClock::now();
        // Every answer (also one that is redirected) begins with its status line.
        if (length >= 5 && std::memcmp(data, "HTTP/", 5) == 0)
            transfer.owner->ResponseStart();
        return length;
    }

    // libcurl calls this regularly even while no data arrives. A nonzero return ends the transfer
    // with CURLE_ABORTED_BY_CALLBACK.
    static int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        const auto& transfer = *static_cast<TTransfer*>(user);
        return transfer.owner->CancelRequested() ? 1 : 0;
    }

    // Runs once a connection is up, before the request goes out. Only from this point on does Wait
    // apply the send and receive limits; the connect phase is bounded by
    // CURLOPT_CONNECTTIMEOUT_MS.
    static int Connected(void* user, char*, char*, int, int) {
        auto& transfer = *static_cast<TTransfer*>(user);
        transfer.connected = true;
        transfer.lastActivity = TClock::now();
        return CURL_PREREQFUNC_OK;
    }
};

// Throws std::runtime_error when either libcurl handle cannot be created.
TWebRequest::TWebRequest() : fCurl(std::make_unique<TCurl>()) {}

TWebRequest::~TWebRequest() = default;

// The path applies to every request configured after this call, in any TWebRequest.
void TWebRequest::SetCAFile(const std::string& path) {
    std::lock_guard lock(CAFileLock());
    CAFilePath() = path;
}

std::string TWebRequest::CAFile() {
    std::lock_guard lock(CAFileLock());
    return CAFilePath();
}

bool TWebRequest::IsHttpURL(const std::string& url) {
    // libcurl would read "http:///x" as the host x; such a URL is a mistake, not a host name.
    const std::size_t authority = url.find("://");
    if (authority == std::string::npos || url.compare(authority + 3, 1, "/") == 0)
        return false;
    InitCurlOnce();
    TUrlHandle parsed;
    if (parsed.handle == nullptr ||
        curl_url_set(parsed.handle, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return false;
    const std::string scheme = AsciiLower(UrlPart(parsed.handle, CURLUPART_SCHEME));
    return (scheme == "http" || scheme == "https") &&
           !UrlPart(parsed.handle, CURLUPART_HOST).empty();
}

std::string TWebRequest::ServerOfURL(const std::string& url) {
    InitCurlOnce();
    TUrlHandle parsed;
    if (parsed.handle == nullptr ||
        curl_url_set(parsed.handle, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return {};
    std::string server =
        UrlPart(parsed.handle, CURLUPART_SCHEME) + "://" + UrlPart(parsed.handle, CURLUPART_HOST);
    const std::string port = UrlPart(parsed.handle, CURLUPART_PORT);
    if (!port.empty())
        server += ":" + port;
    return server;
}

std::string TWebRequest::PathOnServer(const std::string& url, const std::string& server) {
    if (!IsHttpURL(url) || server.empty())
        return {};
    // IsHttpURL has already run InitCurlOnce.
    TUrlHandle parsed;
    if (parsed.handle == nullptr ||
        curl_url_set(parsed.handle, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return {};
    for (const CURLUPart part :
         {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_QUERY, CURLUPART_FRAGMENT})
        if (!UrlPart(parsed.handle, part).empty())
            return {};
    const std::string path = UrlPart(parsed.handle, CURLUPART_PATH);
    return path.starts_with('/') ? server + path : std::string();
}

bool TWebRequest::IsXMLContentType(const std::string& contentType) {
    return StartsWithNoCase(contentType, "text/xml") ||
           StartsWithNoCase(contentType, "application/xml");
}

// A failure leaves ResponseXML untouched, because parsing goes into a local document that is moved
// in only on success. Answers over kMaxXMLResponseSize, answers with another content type and
// answers without a root element are refused.
bool TWebRequest::LoadXMLResponse(std::span<const uint8_t> body, const std::string& ContentType,
                                  pugi::xml_document& ResponseXML) {
    if (!IsXMLContentType(ContentType) || body.size() > kMaxXMLResponseSize)
        return false;
    pugi::xml_document parsed;
    // parse_default: no DOCTYPE processing, so no entity of the answer is ever expanded.
    const pugi::xml_parse_result result =
        parsed.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_auto);
    if (!result || !parsed.document_element())
        return false;
    ResponseXML = std::move(parsed);
    return true;
}

// Valid UTF-8 sequences are copied as they are, and every other byte of 0x80 or above is read as
// Latin-1. Bytes 41 E9 42 therefore become 41 C3 A9 42, that is "AéB".
std::string TWebRequest::ResponseBytesToText(std::span<const uint8_t> bytes, bool truncated) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const uint8_t lead = bytes[i];
        if (lead < 0x80) {
            text += static_cast<char>(lead);
            ++i;
            continue;
        }
        const std::size_t length = SequenceLength(lead);
        if (length > 0) {
            // available stops the check at the end of the span, so a lead byte near the end never
            // reads past it.
            const std::size_t available = std::min(length, bytes.size() - i);
            std::size_t valid = 1;
            while (valid < available && ValidContinuation(lead, valid, bytes[i + valid]))
                ++valid;
            if (valid == length) {
                text.append(reinterpret_cast<const char*>(bytes.data() + i), length);
                i += length;
                continue;
            }
            // If the kept bytes end in E2 82 and truncated is set, valid equals available at the
            // end, so the loop stops and the partial character is dropped. Without truncated, both
            // bytes become Latin-1 characters.
            if (truncated && valid == available && i + available == bytes.size())
                break; // cut off by the end of the kept bytes
        }
        // Only the lead byte is converted and scanning resumes at the next byte, so a valid
        // sequence that follows is still recognised.
        AppendLatin1(text, lead);
        ++i;
    }
    return text;
}

// The document is left with only an XML declaration and no root element.
void TWebRequest::EmptyXMLDocument(pugi::xml_document& document) {
    document.reset();
    pugi::xml_node declaration = document.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
}

void TWebRequest::AbortRequest() {
    // Perform clears this flag when it starts; until then the callbacks and Wait report "Request
    // aborted".
    fAbortRequest.store(true);
    // Ends the wait of the requesting thread at once.
    curl_multi_wakeup(fCurl->multi);
}

bool TWebRequest::CancelRequested() const {
    // fCancelFlag is an optional external flag. Either that flag or this object's own flag cancels
    // the request.
    return fAbortRequest.load() || (fCancelFlag != nullptr && fCancelFlag->load());
}

int32_t TWebRequest::ErrorNumber() const {
    // One number for both outcomes: the libcurl code after a failure, otherwise the HTTP status.
    return fStatus == StatusError ? fErrorNumber : fResponseCode;
}

bool TWebRequest::TimedOut() const {
    return fStatus == StatusError && fErrorNumber == CURLE_OPERATION_TIMEDOUT;
}

std::string TWebRequest::ErrorMessage() const {
    if (fStatus == StatusError)
        return fErrorDescription;
    // After a finished request this gives, for example, "http responsecode:404 " followed by the
    // start of the answer as text.
    return "http responsecode:" + std::to_string(fResponseCode) + " " + fResponseMsg;
}

void TWebRequest::ResetEvents() {
    // fResponseCode and fResponseMsg are left as they are; Perform and Fail set them.
    fStatus = StatusNone;
    fReceivedBytes.store(0);
    fReceivedBytesLast = 0;
    fErrorNumber = 0;
    fErrorDescription.clear();
}

void TWebRequest::ResponseStart() {
    // Runs for every status line, including redirect answers, so the byte count and the kept text
    // start over with each answer.
    ResetEvents();
    fStatus = StatusStart;
    fResponseStart.clear();
}

bool TWebRequest::DataAvailable(TTransfer& transfer, std::span<const uint8_t> bytes) {
    transfer.lastActivity = TClock::now();
    fStatus = StatusReceive;
    // fResponseStart never grows past kKeptResponseText, so the subtraction cannot go below zero.
    // Once the buffer is full, keep is 0.
    const std::size_t keep = std::min(bytes.size(), kKeptResponseText - fResponseStart.size());
    fResponseStart.insert(fResponseStart.end(), bytes.begin(),
                          bytes.begin() + static_cast<std::ptrdiff_t>(keep));
    // The sink receives every byte, including those beyond the kept start. When it fails, the
    // transfer ends with a write error, its reason is kept in sinkError, and the byte count is not
    // advanced.
    if (transfer.sink != nullptr && !(*transfer.sink)(bytes, transfer.sinkError)) {
        transfer.sinkFailed = true;
        return false;
    }
    // fetch_add returns the old value, so adding the chunk size gives the new total.
    const int64_t total = fReceivedBytes.fetch_add(static_cast<int64_t>(bytes.size())) +
                          static_cast<int64_t>(bytes.size());
    // A progress event fires only after more than kProgressStep bytes since the last one. A change
    // of answer resets fReceivedBytesLast through ResetEvents.
    if (total - fReceivedBytesLast > kProgressStep) {
        fReceivedBytesLast = total;
        if (fOnWebRequestEvent)
            fOnWebRequestEvent(total, true);
    }
    return true;
}

void TWebRequest::Fail(int32_t errorNumber, const std::string& description) {
    // Every failure passes through here. The response code becomes -1, and ErrorNumber then
    // returns errorNumber.
    fResponseCode = -1;
    fResponseMsg.clear();
    fStatus = StatusError;
    fErrorNumber = errorNumber;
    fErrorDescription = description;
    if (fOnWebRequestEventFinished)
        fOnWebRequestEventFinished(*this, StatusError);
}

bool TWebRequest::Perform(const std::string& RequestUrl, const std::string& ContentType, bool bPost,
                          bool bInfinit, const std::vector<uint8_t>* RequestStream,
                          const TBodySink& sink, std::string& ResponseType) {
    // Every result field is cleared before any check, so a rejected call never leaves an earlier
    // request's answer behind.
    fAbortRequest.store(false);
    fAborted = false;
    fInquiryTime = 0;
    fResponseCode = 0;
    fRetryAfter = 0;
    fResponseMsg.clear();
    fResponseStart.clear();
    fResponseType.clear();
    ResponseType.clear();
    ResetEvents();

    // A bad URL and a pending cancel are rejected before the easy handle is touched.
    if (!IsHttpURL(RequestUrl)) {
        Fail(CURLE_UNSUPPORTED_PROTOCOL, "Only http and https URLs are requested: " + RequestUrl);
        return false;
    }
    if (CancelRequested()) {
        fAborted = true;
        Fail(CURLE_ABORTED_BY_CALLBACK, "Request aborted");
        return false;
    }
    // The transfer lives on the stack. The callbacks hold its address, which stays valid because
    // Wait removes the handle from the multi handle before it returns.
    TTransfer transfer;
    transfer.owner = this;
    transfer.sink = &sink;
    transfer.bInfinit = bInfinit;
    Configure(transfer, RequestUrl, ContentType, bPost, RequestStream);
    const TClock::time_point started = TClock::now();
    Wait(transfer);
    // Measures only the wait, not the configuration.
    fInquiryTime = ElapsedMs(started);
    // True only for HTTP 200; an exception from an event handler propagates from Finish.
    return Finish(transfer, ResponseType);
}

void TWebRequest::Configure(TTransfer& transfer, const std::string& RequestUrl,
                            const std::string& ContentType, bool bPost,
                            const std::vector<uint8_t>* RequestStream) {
    CURL* easy = fCurl->easy;
    // Clears every option of the previous request, so nothing carries over from it.
    curl_easy_reset(easy);
    fCurl->errorBuffer[0] = '\0';
    curl_easy_setopt(easy, CURLOPT_URL, RequestUrl.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, fCurl->errorBuffer);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect may upgrade to https but never leave it.
    const bool secure = StartsWithNoCase(RequestUrl, "https:");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    // Credentials are never taken from a .netrc file.
    curl_easy_setopt(easy, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // Requires at least TLS 1.2, and always checks the peer certificate and the host name.
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    transfer.caFile = CAFile();
    if (!transfer.caFile.empty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, transfer.caFile.c_str());
    // libcurl's connect timeout covers both name lookup and connecting, so the two limits are
    // added, for example 2000 + 5000 = 7000 ms. The sum is done in 64 bits, so two large int32
    // values cannot overflow.
    const int64_t connectLimit =
        static_cast<int64_t>(fTimeouts.resolve) + static_cast<int64_t>(fTimeouts.connect);
    if (connectLimit > 0)
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectLimit));
    // A transfer that moves less than a byte a second for the receive limit has stalled; the
    // check below only sees total silence.
    if (fTimeouts.receive > 0) {
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        // Rounds up to whole seconds: 1500 ms gives 2 s and 1 ms gives 1 s.
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>((static_cast<int64_t>(fTimeouts.receive) + 999) / 1000));
    }
    curl_easy_setopt(easy, CURLOPT_USERAGENT, (std::string("Verocantine/") + kVersionText).c_str());
    if (!fsReferer.empty())
        curl_easy_setopt(easy, CURLOPT_REFERER, fsReferer.c_str());

    // An empty value keeps libcurl from adding its own form content type to a POST.
    transfer.AppendHeader(ContentType.empty() ? "Content-Type:" : "Content-Type: " + ContentType);
    transfer.AppendHeader("Expect:"); // no "100-continue" round trip before the body
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headers);

    // A POST without a body still sends size 0 and an empty field string, so libcurl sends an
    // empty body.
    const bool hasBody = bPost && RequestStream != nullptr && !RequestStream->empty();
    transfer.bodySize = hasBody ? static_cast<int64_t>(RequestStream->size()) : 0;
    if (bPost) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(transfer.bodySize));
        // libcurl does not copy POSTFIELDS, so RequestStream must outlive Wait; it does, because
        // the caller owns it for the whole Perform call.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS,
                         hasBody ? reinterpret_cast<const char*>(RequestStream->data()) : "");
    } else {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }

    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &TTransferCallbacks::Write);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &TTransferCallbacks::Header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    // Without this, libcurl never calls the transfer-info callback, and a cancel would be seen
    // only when data is written.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &TTransferCallbacks::Progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &TTransferCallbacks::Connected);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &transfer);
}

// Drives the transfer in short steps, so that an abort (which also wakes the wait at once) and
// the send and receive limits are checked while nothing arrives.
void TWebRequest::Wait(TTransfer& transfer) {
    CURL* easy = fCurl->easy;
    CURLM* multi = fCurl->multi;
    // If adding the handle fails, the loop never runs and Finish reports the multi error.
    transfer.multiError = curl_multi_add_handle(multi, easy);
    curl_off_t uploaded = 0;
    while (transfer.multiError == CURLM_OK) {
        if (CancelRequested()) {
            transfer.abortedInWait = true;
            break;
        }
        int running = 0;
        transfer.multiError = curl_multi_perform(multi, &running);
        // running == 0 means the transfer has ended; its result is read from the messages below.
        if (transfer.multiError != CURLM_OK || running == 0)
            break;
        // The limits apply only once a connection is up; before that, the connect timeout governs.
        if (transfer.connected) {
            curl_off_t nowUploaded = 0;
            curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &nowUploaded);
            // Upload progress counts as activity, since Write and Header see only incoming data.
            if (nowUploaded != uploaded) {
                uploaded = nowUploaded;
                transfer.lastActivity = TClock::now();
            }
            // For a GET, bodySize is 0, so the receive limit always applies. A 1000-byte POST with
            // 400 bytes uploaded uses the send limit.
            const bool sending = uploaded < transfer.bodySize;
            const int32_t limit = sending ? fTimeouts.send : fTimeouts.receive;
            const TClock::time_point now = TClock::now();
            if (limit > 0 && now - transfer.lastActivity > std::chrono::milliseconds(limit)) {
                transfer.timeoutLimit = limit;
                break;
            }
            if (!sending && !transfer.sent) {
                transfer.sent = true;
                transfer.sentAt = now;
            }
            // With answerWhole, the whole answer must arrive within the receive limit after
            // sending. bInfinit lifts this rule for open-ended answers, but the silence limit
            // still applies.
            if (transfer.sent && fTimeouts.answerWhole && !transfer.bInfinit &&
                fTimeouts.receive > 0 &&
                now - transfer.sentAt > std::chrono::milliseconds(fTimeouts.receive)) {
                transfer.timeoutLimit = fTimeouts.receive;
                transfer.answerIncomplete = true;
                break;
            }
        }
        // Returns early on socket activity or on the curl_multi_wakeup from AbortRequest.
        transfer.multiError = curl_multi_poll(multi, nullptr, 0, kWaitStepMs, nullptr);
    }
    int pending = 0;
    // When the loop ended early through a cancel or a limit, no DONE message exists, and completed
    // stays false.
    while (CURLMsg* message = curl_multi_info_read(multi, &pending))
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
            transfer.completed = true;
            transfer.result = static_cast<int>(message->data.result);
        }
    // After removal no callback can reach the stack transfer.
    curl_multi_remove_handle(multi, easy);
}

bool TWebRequest::Finish(TTransfer& transfer, std::string& ResponseType) {
    CURL* easy = fCurl->easy;
    // An exception from an event handler takes precedence over every other outcome. Fail runs
    // first, so the status shows the error while the exception propagates.
    if (transfer.callbackError) {
        Fail(CURLE_ABORTED_BY_CALLBACK, "Request ended by an event handler");
        std::rethrow_exception(transfer.callbackError);
    }
    // A completed transfer counts as finished for any HTTP status, 404 included.
    if (transfer.completed && transfer.result == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        fResponseCode = static_cast<int32_t>(status);
        curl_off_t retryAfter = 0;
        if (curl_easy_getinfo(easy, CURLINFO_RETRY_AFTER, &retryAfter) == CURLE_OK)
            fRetryAfter = std::max<int64_t>(retryAfter, 0);
        char* contentType = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK &&
            contentType != nullptr)
            fResponseType = contentType;
        ResponseType = fResponseType;
        fResponseMsg = ResponseBytesToText(
            fResponseStart, fReceivedBytes.load() > static_cast<int64_t>(fResponseStart.size()));
        fStatus = StatusFinished;
        if (fOnWebRequestEventFinished)
            fOnWebRequestEventFinished(*this, StatusFinished);
        // Only 200 counts as success; 204, for example, gives StatusFinished but returns false.
        return fResponseCode == 200;
    }
    // This also catches CURLE_ABORTED_BY_CALLBACK from Write or Progress, so any cancel is
    // reported as an abort.
    if (transfer.abortedInWait || CancelRequested()) {
        fAborted = true;
        Fail(CURLE_ABORTED_BY_CALLBACK, "Request aborted");
    } else if (transfer.answerIncomplete) {
        Fail(CURLE_OPERATION_TIMEDOUT, "Timeout: the answer did not arrive within " +
                                           std::to_string(transfer.timeoutLimit) + " ms");
    } else if (transfer.timeoutLimit > 0) {
        Fail(CURLE_OPERATION_TIMEDOUT, "Timeout: nothing sent or received for " +
                                           std::to_string(transfer.timeoutLimit) + " ms");
    } else if (transfer.sinkFailed) {
        Fail(CURLE_WRITE_ERROR, transfer.sinkError);
    } else if (transfer.multiError != CURLM_OK) {
        Fail(CURLE_FAILED_INIT, curl_multi_strerror(static_cast<CURLMcode>(transfer.multiError)));
    } else {
        const auto result = static_cast<CURLcode>(transfer.result);
        // libcurl's detailed error text is preferred over the generic text for the code.
        Fail(transfer.result,
             fCurl->errorBuffer[0] != '\0' ? fCurl->errorBuffer : curl_easy_strerror(result));
    }
    return false;
}

bool TWebRequest::WebRequest_stream(const std::string& RequestUrl, const std::string& ContentType,
                                    bool bPost, bool bInfinit,
                                    const std::vector<uint8_t>* RequestStream,
                                    std::ostream* ResponseStream, std::string& ResponseType,
                                    int64_t MaxBodySize) {
    int64_t stored = 0;
    // A negative MaxBodySize means no limit. A null ResponseStream only counts and checks the
    // limit, and the bytes are discarded.
    const TBodySink sink = [ResponseStream, MaxBodySize, &stored](std::span<const uint8_t> bytes,
                                                                  std::string& error) {
        stored += static_cast<int64_t>(bytes.size());
        // The check comes before the write, so a chunk over the limit is never stored. With a
        // limit of 100 and two chunks of 60 bytes, the second chunk makes 120 and is refused, so
        // only 60 bytes are written.
        if (MaxBodySize >= 0 && stored > MaxBodySize) {
            error =
                "The answer is longer than the expected " + std::to_string(MaxBodySize) + " bytes";
            return false;
        }
        if (ResponseStream == nullptr)
            return true;
        ResponseStream->write(reinterpret_cast<const char*>(bytes.data()),
                              static_cast<std::streamsize>(bytes.size()));
        if (*ResponseStream)
            return true;
        error = "The answer could not be stored (write error)";
        return false;
    };
    return Perform(RequestUrl, ContentType, bPost, bInfinit, RequestStream, sink, ResponseType);
}

// The request document is serialised as raw UTF-8, and the answer is collected up to
// kMaxXMLResponseSize. The result reflects only the HTTP outcome: when the XML does not load, the
// call still returns true and ResponseXML is left unchanged.
bool TWebRequest::WebRequest_xml(const std::string& RequestUrl, bool bPost,
                                 const pugi::xml_document* RequestXML,
                                 pugi::xml_document& ResponseXML) {
    std::vector<uint8_t> requestBytes;
    if (RequestXML != nullptr) {
        std::ostringstream text;
        RequestXML->save(text, "", pugi::format_raw, pugi::encoding_utf8);
        const std::string serialised = text.str();
        requestBytes.assign(serialised.begin(), serialised.end());
    }
    std::vector<uint8_t> body;
    const TBodySink sink = [&body](std::span<const uint8_t> bytes, std::string& error) {
        // Compared by subtraction, so the sum cannot overflow; body.size() never exceeds
        // kMaxXMLResponseSize.
        if (bytes.size() > kMaxXMLResponseSize - body.size()) {
            error = "The answer is larger than " + std::to_string(kMaxXMLResponseSize) + " bytes";
            return false;
        }
        body.insert(body.end(), bytes.begin(), bytes.end());
        return true;
    };
    std::string responseType;
    const bool result =
        Perform(RequestUrl, "text/xml", bPost, false,
                RequestXML != nullptr ? &requestBytes : nullptr, sink, responseType);
    if (result)
        LoadXMLResponse(body, responseType, ResponseXML);
    return result;
}
