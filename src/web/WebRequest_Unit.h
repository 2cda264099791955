#pragma once

#include <pugixml.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

// One HTTP or HTTPS request at a time over libcurl, answered as a byte stream or an XML document.
// The request runs on the calling thread; AbortRequest stops it from any other thread at once.
//
// What every request gets: only http and https URLs (also after a redirect); at most 3 redirects,
// never from https to http; certificates and host names always verified, TLS 1.2 or newer; no
// credentials sent on its own (no .netrc, no automatic authentication); no cookies.

enum TWebRequestEventsStatus : int32_t {
    StatusNone = 0,
    StatusStart = 1,
    StatusReceive = 2,
    StatusFinished = 3,
    StatusError = 4
};

class TWebRequest;

// Called on the requesting thread while the body arrives: bytes received so far, and whether that
// count belongs to a known total. Receivers must not touch user-interface objects.
using TOnWebRequestEvent = std::function<void(int64_t Receive, bool bIsReceivedBytes)>;
// Called once when a request ends: StatusFinished when an answer arrived, StatusError otherwise.
using TOnWebRequestEventFinished =
    std::function<void(TWebRequest& Sender, TWebRequestEventsStatus Status)>;

// Time limits of a request in milliseconds; 0 means no limit. Name resolution and connecting
// share one limit (their sum). Send and receive limits bound the time without progress, not the
// whole transfer, so a large download never times out while data keeps coming; the receive limit
// holds for downloads too. An answer that only trickles (less than a byte a second over the
// receive limit) counts as no progress. With answerWhole the whole answer must also arrive within
// the receive limit after the request went out: for small answers that are awaited at once.
struct TWebRequestTimeouts {
    int32_t resolve = 50000;
    int32_t connect = 50000;
    int32_t send = 30000;
    int32_t receive = 30000;
    bool answerWhole = false;
};

class TWebRequest {
public:
    static constexpr int64_t kProgressStep = 5242880;            // OnReceive every 5 MiB
    static constexpr std::size_t kKeptResponseText = 500;        // start of the body kept
    static constexpr long kMaxRedirects = 3;                     // automatic redirects
    static constexpr std::size_t kMaxXMLResponseSize = 16777216; // larger XML answers are refused
    static constexpr int kWaitStepMs = 100;                      // longest wait between checks

    // Throws std::runtime_error("Exception curl_easy_init" / "Exception curl_multi_init") when
    // libcurl cannot give a handle.
    TWebRequest();
    virtual ~TWebRequest();
    TWebRequest(const TWebRequest&) = delete;
    TWebRequest& operator=(const TWebRequest&) = delete;

    // Sends the request and waits for the answer. A POST sends *RequestStream as the body (no body
    // when null); a GET sends none. The body of every answer, whatever its status, goes to
    // *ResponseStream when given (a failed write stops the request). bInfinit lifts the receive
    // limit on the whole transfer (downloads); a transfer without progress still ends after the
    // receive limit. True exactly when the status is 200; ResponseType is the Content-Type.
    // MaxBodySize >= 0: a body longer than that many bytes ends the request as failed.
    bool WebRequest_stream(const std::string& RequestUrl, const std::string& ContentType,
                           bool bPost, bool bInfinit, const std::vector<uint8_t>* RequestStream,
                           std::ostream* ResponseStream, std::string& ResponseType,
                           int64_t MaxBodySize = -1);

    // Sends RequestXML (when given) as "text/xml" and, for a status 200 answer whose Content-Type
    // is text/xml or application/xml, parses it into ResponseXML (left as it was otherwise, and for
    // an answer that is not well-formed). Answers over kMaxXMLResponseSize end the request as
    // failed. True exactly when the status is 200, even when no document was built.
    bool WebRequest_xml(const std::string& RequestUrl, bool bPost,
                        const pugi::xml_document* RequestXML, pugi::xml_document& ResponseXML);

    // Empties document and gives it the declaration version "1.0", encoding "UTF-8".
    static void EmptyXMLDocument(pugi::xml_document& document);

    // Asks the running request to stop; callable from any thread. The request then ends with
    // ResponseCode -1.
    void AbortRequest();

    // The Content-Type of the last answer, or empty.
    void GetResponseType(std::string& ResponseType) const { ResponseType = fResponseType; }

    TOnWebRequestEvent OnReceive() const { return fOnWebRequestEvent; }
    void SetOnReceive(TOnWebRequestEvent handler) { fOnWebRequestEvent = std::move(handler); }
    TOnWebRequestEventFinished OnReceiveFinished() const { return fOnWebRequestEventFinished; }
    void SetOnReceiveFinished(TOnWebRequestEventFinished handler) {
        fOnWebRequestEventFinished = std::move(handler);
    }
    // Value of the Referer header; none is sent when empty.
    const std::string& Referer() const { return fsReferer; }
    void SetRequestReferer(const std::string& referer) { fsReferer = referer; }
    // Body bytes of the current answer received so far; may be read from any thread.
    int64_t ReceivedBytes() const { return fReceivedBytes.load(std::memory_order_relaxed); }
    // HTTP status of the last request: 0 while it runs, -1 when no answer arrived.
    int32_t ResponseCode() const { return fResponseCode; }
    // The seconds the last answer's Retry-After asks to wait (given as seconds or as a date);
    // 0 when it has none, one that cannot be read, or one that is already past. Not bounded.
    int64_t RetryAfter() const { return fRetryAfter; }
    // Duration of the last request in milliseconds (0 before the first one ended).
    int32_t InquiryTime() const { return fInquiryTime; }
    // The transport error's number when the last request got no answer, else ResponseCode.
    int32_t ErrorNumber() const;
    // The transport error's text when the last request got no answer, else
    // "http responsecode:" + ResponseCode + " " + the first 500 bytes of the answer.
    std::string ErrorMessage() const;
    TWebRequestEventsStatus Status() const { return fStatus; }
    // The last request was ended by AbortRequest or the cancel flag.
    bool Aborted() const { return fAborted; }
    // The last request got no (whole) answer within its time limits.
    bool TimedOut() const;

    const TWebRequestTimeouts& Timeouts() const { return fTimeouts; }
    void SetTimeouts(const TWebRequestTimeouts& timeouts) { fTimeouts = timeouts; }
    // A flag owned by someone else (a worker thread's stop request): while it is set, every
    // request ends at once as aborted. Unlike AbortRequest it is never cleared here.
    void SetCancelFlag(const std::atomic<bool>* flag) { fCancelFlag = flag; }

    // Process-wide: a PEM file of certificate authorities to trust instead of the system's (a
    // self-hosted service with its own authority). Empty: the system's store.
    static void SetCAFile(const std::string& path);
    static std::string CAFile();

    // True for an absolute http or https URL with a host.
    static bool IsHttpURL(const std::string& url);
    // "scheme://host" or "scheme://host:port" of a URL; empty when it cannot be parsed.
    static std::string ServerOfURL(const std::string& url);
    // The path of url on server (as ServerOfURL gives it): server + url's path. Empty when url is
    // not an absolute http or https URL with a host, or carries user information, a query or a
    // fragment.
    static std::string PathOnServer(const std::string& url, const std::string& server);
    // "text/xml..." or "application/xml...", compared without regard to case.
    static bool IsXMLContentType(const std::string& contentType);
    // Parses an answer body into ResponseXML when ContentType is an XML type and the bytes are a
    // well-formed document; ResponseXML is untouched otherwise. At most kMaxXMLResponseSize bytes
    // are accepted. No entities beyond the predefined ones are expanded, nothing is fetched.
    static bool LoadXMLResponse(std::span<const uint8_t> body, const std::string& ContentType,
                                pugi::xml_document& ResponseXML);
    // The bytes as UTF-8 text: valid UTF-8 stays, any other byte is read as Latin-1. When the
    // bytes are the start of a longer text (truncated), a sequence cut off at their end is dropped.
    static std::string ResponseBytesToText(std::span<const uint8_t> bytes, bool truncated = false);

private:
    using TBodySink = std::function<bool(std::span<const uint8_t> bytes, std::string& error)>;
    struct TCurl;
    struct TTransfer;
    friend struct TTransferCallbacks;

    bool Perform(const std::string& RequestUrl, const std::string& ContentType, bool bPost,
                 bool bInfinit, const std::vector<uint8_t>* RequestStream, const TBodySink& sink,
                 std::string& ResponseType);
    void Configure(TTransfer& transfer, const std::string& RequestUrl,
                   const std::string& ContentType, bool bPost,
                   const std::vector<uint8_t>* RequestStream);
    void Wait(TTransfer& transfer);
    bool Finish(TTransfer& transfer, std::string& ResponseType);
    void ResetEvents();
    void Fail(int32_t errorNumber, const std::string& description);
    void ResponseStart();
    bool DataAvailable(TTransfer& transfer, std::span<const uint8_t> bytes);
    bool CancelRequested() const;

    std::unique_ptr<TCurl> fCurl;
    std::string fsReferer;
    std::atomic<bool> fAbortRequest{false};
    const std::atomic<bool>* fCancelFlag = nullptr;
    bool fAborted = false;
    int32_t fInquiryTime = 0;
    int32_t fResponseCode = 0;
    int64_t fRetryAfter = 0;
    std::string fResponseMsg;
    std::vector<uint8_t> fResponseStart; // the first kKeptResponseText bytes of the body
    std::string fResponseType;
    TWebRequestTimeouts fTimeouts;

    // The event part: callbacks, status and counters of the current answer.
    TOnWebRequestEvent fOnWebRequestEvent;
    TOnWebRequestEventFinished fOnWebRequestEventFinished;
    TWebRequestEventsStatus fStatus = StatusNone;
    std::atomic<int64_t> fReceivedBytes{0};
    int64_t fReceivedBytesLast = 0;
    int32_t fErrorNumber = 0;
    std::string fErrorDescription;
};
