#pragma once

#include "WebRequest_Unit.h"
#include "afpcacheutil_unit.h"
#include "chromaprint_unit.h"
#include "webapi_documents_unit.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// The client of the community web service: one operation per service call. Every call URL is the
// base URL followed by the script name; all calls exchange XML documents whose root element is
// remoteapi (requests), apistate, afpcache or remoteapi (answers). Each worker thread uses its own
// TWebAPI.

struct TWebAPI_Add {
    std::vector<uint8_t> AFPpart; // one cache record: the fingerprint to contribute
    TWebAPI_Tag Tag;
    std::string retFGUID;
    std::string retTGUID;
    RChromaprint Chromaprint; // the second fingerprint, sent when not empty
};

struct TWebAPI_Update {
    std::string FGUID;
    TWebAPI_Tag Tag;
    std::string retFGUID;
    std::string retTGUID;
    int32_t retRating = 0;
    RChromaprint Chromaprint; // the second fingerprint, sent when not empty
};

// One file to look up by its second fingerprint, our own (its cache record, as a contribution
// sends it), or both; the answer: the title found (empty: none), its score (0..100), and whether
// our fingerprint found it (with the file's tempo against the title's in 0.1 %, 0 at the same
// tempo).
struct TWebAPI_Lookup {
    RChromaprint Chromaprint;
    std::vector<uint8_t> AFPpart;
    std::string retFGUID;
    int32_t retScore = 0;
    bool retByOwn = false;
    int32_t retTempoPermille = 0;

    bool Sent() const { return !Chromaprint.Empty() || !AFPpart.empty(); }
};

// One entry per cache file: name = its download URL, value = its size in bytes as decimal text,
// titles = the titles it holds (-1: not said).
using TWebAPI_CacheFiles = TCacheFileList;

// Where the base URL comes from: the configuration file (section, keys), then the environment
// variable, then (verocantine-cli) the --service option. The local mode uses LocalPort.
inline const std::string kWebServiceIniSection = "WEBSERVICE";
inline const std::string kWebServiceIniBaseURL = "BaseURL";
inline const std::string kWebServiceIniLocalPort = "LocalPort";
inline const std::string kWebServiceIniCAFile = "CAFile";
// The receive time-out of every request in milliseconds (1 ... 600000).
inline const std::string kWebServiceIniReceiveTimeout = "ReceiveTimeout";
inline constexpr int32_t kWebServiceMaxReceiveTimeout = 600000;
inline const std::string kWebServiceUrlEnvironment = "VEROCANTINE_SERVICE_URL";
inline const std::string kWebServiceDefaultBaseURL = "http://localhost:8080/api/v2/";
inline constexpr int32_t kWebServiceDefaultLocalPort = 8080;
// The loopback host name of the local mode; a base URL holding it counts as "Lokal".
inline const std::string kWebServiceLocalHost = "localhost";

class TWebAPI : public TWebRequest {
public:
    // Its Referer is the class-wide referer text.
    TWebAPI();

    // GET getState.php. False unless a status 200 answer with the root element apistate arrived
    // whole within the receive limit. Online is true for online = 1; "\n" in the messages
    // becomes CR LF.
    bool getState(bool& Online, std::string& message_de, std::string& message_en,
                  std::string& client_minvers);
    // GET getAFPCacheInf.php: cacheFiles (emptied first) gets one entry per afpcachefile element
    // of the root afpcache, in document order, demandFiles (when given) one per afpdemandfile
    // element (the files most asked for, in their order). False for any other answer, and for an
    // entry whose URL does not end in a plain cache file name ("afp*.afpbin").
    bool getCacheInf(TWebAPI_CacheFiles& cacheFiles, TWebAPI_CacheFiles* demandFiles = nullptr);
    // GET CacheFileUrl (as it is) into Stream, without limit on the whole transfer (a stalled
    // one still ends after the receive limit); false without a stream. ListedSize >= 0: a body
    // longer than the size the cache list gives fails the download.
    bool getCacheFile(const std::string& CacheFileUrl, std::ostream* Stream,
                      int64_t ListedSize = -1);
    // Where a cache file of the list is fetched: its path on the base URL's scheme, host and
    // port, whatever server the list names (the list must not send every client to a device on
    // the user's network). Empty for an entry that is no plain http(s) address (see PathOnServer).
    static std::string CacheFileDownloadURL(const std::string& listedAddress);
    // POST getAFPTag.php with FUNCTION "T" (test mode), "U2" (bhighlight) or "U". On success the
    // answer's tag fields replace WebAPI_Update.Tag. A failure without any HTTP status is tried
    // once more (not after an abort).
    bool getAFPTag_Update(TWebAPI_Update& WebAPI_Update, bool bhighlight);
    // POST getAFPTag.php with FUNCTION "A" and the fingerprint in Base64; retried like an update.
    bool getAFPTag_Add(TWebAPI_Add& WebAPI_Add);
    // POST getAFPTag.php with FUNCTION "R" / "D"; true for status 200; the answer is not read.
    bool getAFPTag_rate(const std::string& FGUID, const std::string& TGUID);
    bool getAFPTag_degrate(const std::string& FGUID, const std::string& TGUID);
    // POST getAFPLookup.php with the batch's fingerprints (at most kWireMostLookups; the caller
    // splits longer lists, a longer batch fails at once). Entries without any are not sent and
    // stay not found. Retried like an update. A service from before our own fingerprint in the
    // lookup refuses entries that carry only ours: the batch then goes again without them, and
    // they stay not found.
    bool getAFPLookup(std::vector<TWebAPI_Lookup>& batch);

    static void getAFPTag_Pepare(TWebAPI_Tag& WebAPI_Tag);
    // "Lokal" or "Remote", then " (TLS)" for an https base URL, then " (Test)" in test mode.
    static std::string GetAPIInf();
    static void SetReferer(const std::string& referer);
    static std::string GetReferer();
    // The base URL becomes http://localhost:<LocalPort>/api/v2/ until the program ends.
    static void SetLocalMode();
    static void SetTestMode();
    static bool GetTestMode();

    // The base URL every call URL starts with. SetBaseURL accepts an absolute http or https URL
    // without query or fragment and adds a missing final "/"; false (nothing changed) otherwise.
    static bool SetBaseURL(const std::string& url);
    static std::string GetBaseURL();
    static bool SetLocalPort(int32_t port); // 1 ... 65535
    // The time limits every TWebAPI created afterwards starts with.
    static void SetDefaultTimeouts(const TWebRequestTimeouts& timeouts);
    static TWebRequestTimeouts DefaultTimeouts();
    // All class-wide settings back to their state at program start (tests).
    static void ResetSettings();
    // The service's home page: scheme, host and port of the base URL, then "/".
    static std::string ServiceHomePage();
    // The referer text of the program: home page + "#" + product name + version.
    static std::string RefererText(const std::string& programVersion);

    // Reads the service settings from the configuration file (section WEBSERVICE: BaseURL,
    // LocalPort, CAFile, ReceiveTimeout; an empty path, a missing file or key keeps the default),
    // then lets the environment variable VEROCANTINE_SERVICE_URL override the base URL. False with
    // a text naming every unusable value (which is then ignored).
    static bool LoadConfiguration(const std::string& iniPath, std::string& error);

    // The answer documents, read as the operations read them. Each looks only at the named
    // children of the root; texts missing read as empty, numbers that are not numbers as 0.
    static bool ReadStateAnswer(const pugi::xml_document& answer, bool& Online,
                                std::string& message_de, std::string& message_en,
                                std::string& client_minvers);
    static bool ReadCacheInfAnswer(const pugi::xml_document& answer, TWebAPI_CacheFiles& cacheFiles,
                                   TWebAPI_CacheFiles* demandFiles = nullptr);
    // rating may be null (the add answer's rating is not read).
    static bool ReadTagAnswer(const pugi::xml_document& answer, TWebAPI_Tag& Tag,
                              std::string& retFGUID, std::string& retTGUID, int32_t* retRating);
    // Strict: every RESULT names an entry of the batch (by its index) once, with an identifier
    // and a score of 0..100; false (nothing found) otherwise.
    static bool ReadLookupAnswer(const pugi::xml_document& answer,
                                 std::vector<TWebAPI_Lookup>& batch);
    // Decimal 32-bit integer (surrounding blanks allowed), else 0.
    static int32_t NumberValue(std::string_view text);

private:
    bool PostTagRequest(const pugi::xml_document& request, pugi::xml_document& answer,
                        const char* script = kWireTagScript);
};

// A worker thread that runs one web API job. Created suspended; Start runs Execute on a new
// thread. While the job's TWebAPI is published (TPublishedWebAPI), other threads can abort its
// request and read its progress. Terminate asks the job to stop and aborts its request; every
// later request of the published TWebAPI ends at once.
class TWebAPIRequestBaseThread {
public:
    TWebAPIRequestBaseThread() = default;
    // Terminates and waits. A subclass whose Execute uses its own members must call
    // TerminateAndWait in its destructor, as they are gone when this one runs.
    virtual ~TWebAPIRequestBaseThread();
    TWebAPIRequestBaseThread(const TWebAPIRequestBaseThread&) = delete;
    TWebAPIRequestBaseThread& operator=(const TWebAPIRequestBaseThread&) = delete;

    // Starts Execute on its own thread (once).
    void Start();
    void Terminate();
    bool Terminated() const { return fTerminated.load(); }
    // Waits until Execute has returned (at once when it was never started).
    void WaitFor();
    void TerminateAndWait();
    bool Finished() const { return fFinished.load(); }
    // An exception that left Execute, or null.
    std::exception_ptr FatalException() const { return fFatalException; }

    // Aborts the running request of the published TWebAPI; no effect when none is published.
    void AbortRequest();
    // Received bytes of the published TWebAPI's current answer, 0 when none is published.
    int64_t ReceivedBytes() const;

protected:
    virtual void Execute() = 0;

    // Publishes webAPI for as long as it lives; declare it after the TWebAPI it names, so it is
    // withdrawn before that is freed.
    class TPublishedWebAPI {
    public:
        TPublishedWebAPI(TWebAPIRequestBaseThread& thread, TWebAPI& webAPI);
        ~TPublishedWebAPI();
        TPublishedWebAPI(const TPublishedWebAPI&) = delete;
        TPublishedWebAPI& operator=(const TPublishedWebAPI&) = delete;

    private:
        TWebAPIRequestBaseThread& fThread;
    };

private:
    void Run();

    mutable std::mutex fWebAPILock;
    TWebAPI* fWebAPI = nullptr; // guarded by fWebAPILock
    std::atomic<bool> fTerminated{false};
    std::atomic<bool> fFinished{false};
    std::exception_ptr fFatalException;
    std::thread fThread;
};
