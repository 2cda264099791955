/*
 * Implements the web service client and the worker thread base class that runs one service job.
 * Every TWebAPI reads class-wide settings (base URL, referer, test mode, local port, default
 * time-outs) from one mutex-guarded object. Each operation builds an XML request, sends it through
 * the inherited TWebRequest calls, and hands the answer to a static Read…Answer method. Those
 * methods validate the document and fill the caller's outputs, clearing them first, so a false
 * result never leaves partial data. The thread class publishes the running job's TWebAPI under a
 * lock so other threads can abort it or read its progress.
 */
#include "webapi_unit.h"

#include "base64_unit.h"
#include "inifile_unit.h"
#include "textutil_unit.h"
#include "translate_unit.h"
#include "verocantine_glob_unit.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>

namespace {

// Class-wide settings: written from the main thread (start-up, menu), read by the workers.
struct TWebAPISettings {
    std::mutex lock;
    std::string baseURL = kWebServiceDefaultBaseURL;
    std::string referer;
    bool testMode = false;
    int32_t localPort = kWebServiceDefaultLocalPort;
    TWebRequestTimeouts timeouts;
};

TWebAPISettings& Settings() {
    // Function-local static, built on first use; C++ makes that first initialisation thread-safe,
    // and every later access goes through its lock.
    static TWebAPISettings settings;
    return settings;
}

// "\n" (backslash, n) marks a line break in the service's messages.
std::string MessageText(std::string text) {
    // The replacement has the same length as the pattern, so resuming at at + 2 skips the inserted
    // CR LF: "a\nb" (backslash, n) becomes "a", CR LF, "b".
    for (std::size_t at = text.find("\\n"); at != std::string::npos; at = text.find("\\n", at + 2))
        text.replace(at, 2, "\r\n");
    return text;
}

// A text as XML can carry it: valid UTF-8 without the control characters XML 1.0 forbids (an
// answer holding them would be refused by the service as a whole).
std::string XMLText(const std::string& value) {
    std::string text = TWebRequest::ResponseBytesToText(
        std::span(reinterpret_cast<const uint8_t*>(value.data()), value.size()));
    // Runs after the conversion to text, so only single-byte control codes below 0x20 other than
    // tab, LF and CR are dropped: "a", 0x01, "b" becomes "ab".
    std::erase_if(text, [](char c) {
        const auto code = static_cast<unsigned char>(c);
        return code < 0x20 && c != '\t' && c != '\n' && c != '\r';
    });
    return text;
}

void AddValue(pugi::xml_node root, const char* name, const std::string& value) {
    AppendTextElement(root, name, XMLText(value));
}

// The tag is taken by value, so cleaning its text fields here leaves the caller's tag unchanged;
// number fields pass through as they are.
void AddTag(pugi::xml_node root, TWebAPI_Tag tag) {
    for (const TWireTagField& field : kWireTagFields)
        if (field.text != nullptr)
            tag.*field.text = XMLText(tag.*field.text);
    AppendTagElements(root, tag);
}

void AddChromaprint(pugi::xml_node root, const RChromaprint& print) {
    // An empty fingerprint adds no element at all, rather than an empty one.
    if (!print.Empty())
        AddValue(root, kWireChromaprint, Base64Encode(ChromaprintToBytes(print)));
}

pugi::xml_node NewRequest(pugi::xml_document& request) {
    return NewWireDocument(request, kWireRemoteAPI);
}

// A getAFPTag.php request: the installation's user id goes with it, so that repeating a vote from
// one installation replaces it instead of adding weight. A user id edited into something the
// service refuses is left out (the service then counts the client's address).
pugi::xml_node NewTagRequest(pugi::xml_document& request) {
    pugi::xml_node root = NewRequest(request);
    if (IsWireUserId(userid))
        AddValue(root, kWireUserId, userid);
    return root;
}

} // namespace

// ---- TWebAPI ------------------------------------------------------------------------------------

TWebAPI::TWebAPI() {
    // Referer and time-outs are copied at construction, so later changes to the class-wide values
    // only reach TWebAPI objects created afterwards.
    SetRequestReferer(GetReferer());
    SetTimeouts(DefaultTimeouts());
}

int32_t TWebAPI::NumberValue(std::string_view text) {
    int32_t value = 0;
    // A parse failure and a real "0" both give 0, so callers cannot tell them apart.
    return ParseWireNumber(TrimWhitespace(text), value) ? value : 0;
}

bool TWebAPI::ReadStateAnswer(const pugi::xml_document& answer, bool& Online,
                              std::string& message_de, std::string& message_en,
                              std::string& client_minvers) {
    // Outputs are reset before any check, so a false return leaves them empty and Online false.
    Online = false;
    message_de.clear();
    message_en.clear();
    client_minvers.clear();
    const pugi::xml_node root = answer.document_element();
    // The root name is compared after lowercasing, so "APIState" is accepted as well.
    if (!root || AsciiLower(root.name()) != kWireStateRoot)
        return false;
    // Only exactly 1 means online; "2", "yes" or a missing element all give false.
    Online = NumberValue(ChildText(root, kWireStateOnline)) == 1;
    message_de = MessageText(ChildText(root, kWireStateMessageDE));
    message_en = MessageText(ChildText(root, kWireStateMessageEN));
    client_minvers = ChildText(root, kWireStateClientMinVers);
    return true;
}

bool TWebAPI::ReadCacheInfAnswer(const pugi::xml_document& answer, TWebAPI_CacheFiles& cacheFiles,
                                 TWebAPI_CacheFiles* demandFiles) {
    cacheFiles.clear();
    if (demandFiles != nullptr)
        demandFiles->clear();
    const pugi::xml_node root = answer.document_element();
    if (!root || AsciiLower(root.name()) != kWireCacheInfRoot)
        return false;
    TWebAPI_CacheFiles demand;
    for (const pugi::xml_node& child : root.children()) {
        if (child.type() != pugi::node_element)
            continue;
        const std::string name = AsciiLower(child.name());
        // Other element names, and non-element nodes skipped above, are ignored rather than
        // failing the answer.
        TWebAPI_CacheFiles* list = name == kWireCacheFile    ? &cacheFiles
                                   : name == kWireDemandFile ? &demand
                                                             : nullptr;
        if (list == nullptr)
            continue;
        // Plain digits only: a count that is none is not said, rather than taken as 0.
        const std::string_view titles = child.attribute(kWireCacheFileTitles).value();
        int64_t count = -1;
        // Signs, blanks and an empty attribute all give -1; from_chars also fails on a value too
        // large for int64_t. So "12" gives 12, while "+3" and "" give -1.
        if (titles.empty() || titles.find_first_not_of("0123456789") != std::string_view::npos ||
            std::from_chars(titles.data(), titles.data() + titles.size(), count).ec != std::errc())
            count = -1;
        list->push_back({TrimWhitespace(ElementText(child)),
                         child.attribute(kWireCacheFileSize).value(), count});
    }
    // Every file name goes into the cache directory: a name that is not a plain cache file name
    // (a path, "..") makes the whole list unusable.
    std::string name;
    std::string localPath;
    // Demand entries are checked too, and since demand is only moved out on success, a bad entry
    // leaves both output lists empty.
    for (const TWebAPI_CacheFiles* list : {&cacheFiles, &demand})
        for (std::size_t i = 0; i < list->size(); ++i)
            if (!CacheFileItem("/", *list, static_cast<int32_t>(i), name, localPath)) {
                cacheFiles.clear();
                return false;
            }
    if (demandFiles != nullptr)
        *demandFiles = std::move(demand);
    return true;
}

bool TWebAPI::ReadTagAnswer(const pugi::xml_document& answer, TWebAPI_Tag& Tag,
                            std::string& retFGUID, std::string& retTGUID, int32_t* retRating) {
    // Unlike the state and cache answers, this root is looked up by its exact name, not
    // lowercased.
    const pugi::xml_node root = answer.child(kWireRemoteAPI);
    if (!root)
        return false;
    // Every field of Tag is overwritten: a field whose element is missing from the answer becomes
    // empty or 0.
    for (const TWireTagField& field : kWireTagFields) {
        if (field.text != nullptr)
            Tag.*field.text = ChildText(root, field.element);
        else
            Tag.*field.number = NumberValue(ChildText(root, field.element));
    }
    retFGUID = ChildText(root, kWireFGUID);
    retTGUID = ChildText(root, kWireTGUID);
    if (retRating != nullptr)
        *retRating = NumberValue(ChildText(root, kWireRating));
    return true;
}

bool TWebAPI::getState(bool& Online, std::string& message_de, std::string& message_en,
                       std::string& client_minvers) {
    Online = false;
    message_de.clear();
    message_en.clear();
    client_minvers.clear();
    pugi::xml_document answer;
    // The state is asked for while the user waits: an answer that only trickles in must not
    // hold the caller longer than the receive limit.
    const TWebRequestTimeouts previous = Timeouts();
    // Only answerWhole changes; the previous limits are restored right after the call, whether it
    // succeeded or not.
    TWebRequestTimeouts whole = previous;
    whole.answerWhole = true;
    SetTimeouts(whole);
    const bool answered = WebRequest_xml(GetBaseURL() + kWireStateScript, false, nullptr, answer);
    SetTimeouts(previous);
    if (!answered)
        return false;
    return ReadStateAnswer(answer, Online, message_de, message_en, client_minvers);
}

bool TWebAPI::getCacheInf(TWebAPI_CacheFiles& cacheFiles, TWebAPI_CacheFiles* demandFiles) {
    cacheFiles.clear();
    if (demandFiles != nullptr)
        demandFiles->clear();
    pugi::xml_document answer;
    if (!WebRequest_xml(GetBaseURL() + kWireCacheInfScript, false, nullptr, answer))
        return false;
    return ReadCacheInfAnswer(answer, cacheFiles, demandFiles);
}

std::string TWebAPI::CacheFileDownloadURL(const std::string& listedAddress) {
    return PathOnServer(listedAddress, ServerOfURL(GetBaseURL()));
}

bool TWebAPI::getCacheFile(const std::string& CacheFileUrl, std::ostream* Stream,
                           int64_t ListedSize) {
    // A null stream fails before any request is made.
    if (Stream == nullptr)
        return false;
    std::string responseType;
    return WebRequest_stream(CacheFileUrl, "", false, true, nullptr, Stream, responseType,
                             ListedSize);
}

bool TWebAPI::PostTagRequest(const pugi::xml_document& request, pugi::xml_document& answer,
                             const char* script) {
    const std::string url = GetBaseURL() + script;
    // At most two attempts. Example: the first times out with no status, not aborted, so a second
    // follows; if that fails too, false.
    for (int attempt = 1;; ++attempt) {
        // Cleared each attempt so nothing parsed from a failed first answer survives into the
        // second.
        answer.reset();
        // An answer without the remoteapi root counts as a failure, even with status 200.
        if (WebRequest_xml(url, true, &request, answer) && answer.child(kWireRemoteAPI))
            return true;
        // Only a request that got no answer at all (a time-out, a dropped connection) is worth a
        // second try; an aborted one must stay stopped.
        if (ResponseCode() > 0 || Aborted() || attempt == 2)
            return false;
    }
}

bool TWebAPI::getAFPTag_Update(TWebAPI_Update& WebAPI_Update, bool bhighlight) {
    // Return fields are cleared first so a failure reports no identifiers and rating 0.
    WebAPI_Update.retFGUID.clear();
    WebAPI_Update.retTGUID.clear();
    WebAPI_Update.retRating = 0;
    pugi::xml_document request;
    pugi::xml_node root = NewTagRequest(request);
    AddValue(root, kWireFunction,
             GetTestMode() ? kWireFunctionTest
                           : (bhighlight ? kWireFunctionUpdateEdited : kWireFunctionUpdate));
    AddValue(root, kWireFGUID, WebAPI_Update.FGUID);
    AddChromaprint(root, WebAPI_Update.Chromaprint);
    AddTag(root, WebAPI_Update.Tag);
    pugi::xml_document answer;
    if (!PostTagRequest(request, answer))
        return false;
    // On success the service's tag fields replace the caller's Tag, as ReadTagAnswer overwrites
    // every field.
    return ReadTagAnswer(answer, WebAPI_Update.Tag, WebAPI_Update.retFGUID, WebAPI_Update.retTGUID,
                         &WebAPI_Update.retRating);
}

bool TWebAPI::getAFPTag_Add(TWebAPI_Add& WebAPI_Add) {
    WebAPI_Add.retFGUID.clear();
    WebAPI_Add.retTGUID.clear();
    pugi::xml_document request;
    pugi::xml_node root = NewTagRequest(request);
    AddValue(root, kWireFunction, kWireFunctionAdd);
    AddValue(root, kWireAFPPart, Base64Encode(WebAPI_Add.AFPpart));
    AddChromaprint(root, WebAPI_Add.Chromaprint);
    AddTag(root, WebAPI_Add.Tag);
    pugi::xml_document answer;
    if (!PostTagRequest(request, answer))
        return false;
    return ReadTagAnswer(answer, WebAPI_Add.Tag, WebAPI_Add.retFGUID, WebAPI_Add.retTGUID, nullptr);
}

bool TWebAPI::ReadLookupAnswer(const pugi::xml_document& answer,
                               std::vector<TWebAPI_Lookup>& batch) {
    // Clears every entry's results; used at the start and again on any invalid RESULT, so the
    // batch is all-or-nothing.
    const auto forget = [&batch] {
        for (TWebAPI_Lookup& entry : batch) {
            entry.retFGUID.clear();
            entry.retScore = 0;
            entry.retByOwn = false;
            entry.retTempoPermille = 0;
        }
    };
    forget();
    const pugi::xml_node root = answer.child(kWireRemoteAPI);
    if (!root)
        return false;
    // Guards against one index being answered twice; entries never named by a RESULT simply stay
    // not found.
    std::vector<bool> seen(batch.size(), false);
    for (const pugi::xml_node& result : root.children(kWireResult)) {
        int32_t id = -1;
        int32_t score = -1;
        const std::string fguid = ChildText(result, kWireFGUID);
        // Services before our own fingerprint in the lookup say nothing: the second one found it.
        const std::string foundBy = TrimWhitespace(ChildText(result, kWireFoundBy));
        // An empty FOUNDBY leaves byOwn false and so counts as a Chromaprint match.
        const bool byOwn = foundBy == kWireFoundByAFP;
        const std::string tempoText = TrimWhitespace(ChildText(result, kWireTempo));
        int32_t tempo = 0;
        // Rejected: an index outside the batch or repeated, a bad identifier, a score outside
        // 0..100, an unknown FOUNDBY, a match credited to a fingerprint this entry never sent, or
        // a tempo that is unparsable, out of range or given for a Chromaprint match. Example: a
        // batch of 3 with id="3" fails the range check and clears all three.
        if (!ParseWireNumber(result.attribute(kWireLookupId).value(), id) || id < 0 ||
            static_cast<std::size_t>(id) >= batch.size() || seen[static_cast<std::size_t>(id)] ||
            !IsWireIdentifier(fguid) ||
            !ParseWireNumber(TrimWhitespace(ChildText(result, kWireScore)), score) || score < 0 ||
            score > 100 || (!byOwn && !foundBy.empty() && foundBy != kWireFoundByChromaprint) ||
            (byOwn ? batch[static_cast<std::size_t>(id)].AFPpart.empty()
                   : batch[static_cast<std::size_t>(id)].Chromaprint.Empty()) ||
            (!tempoText.empty() &&
             (!byOwn || !ParseWireNumber(tempoText, tempo) || tempo < -kWireMostTempoPermille ||
              tempo > kWireMostTempoPermille))) {
            forget();
            return false;
        }
        TWebAPI_Lookup& entry = batch[static_cast<std::size_t>(id)];
        seen[static_cast<std::size_t>(id)] = true;
        entry.retFGUID = fguid;
        entry.retScore = score;
        entry.retByOwn = byOwn;
        entry.retTempoPermille = tempo;
    }
    return true;
}

bool TWebAPI::getAFPLookup(std::vector<TWebAPI_Lookup>& batch) {
    // A batch over the limit fails before any entry is touched or any request sent.
    if (batch.size() > kWireMostLookups)
        return false;
    // Results are cleared up front so unsent entries, and entries dropped on the fallback, read as
    // not found.
    for (TWebAPI_Lookup& entry : batch) {
        entry.retFGUID.clear();
        entry.retScore = 0;
        entry.retByOwn = false;
        entry.retTempoPermille = 0;
    }
    // withOwnOnly: also the entries that carry only our fingerprint.
    const auto post = [&](bool withOwnOnly) {
        pugi::xml_document request;
        pugi::xml_node root = NewRequest(request);
        bool any = false;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            // Unsent entries are always skipped; the second pass also skips entries that have only
            // our own fingerprint.
            if (!batch[i].Sent() || (!withOwnOnly && batch[i].Chromaprint.Empty()))
                continue;
            pugi::xml_node entry = root.append_child(kWireLookup);
            // The batch index is the lookup id, which is how ReadLookupAnswer maps each RESULT
            // back to its entry.
            entry.append_attribute(kWireLookupId) = std::to_string(i).c_str();
            if (!batch[i].Chromaprint.Empty())
                entry.text().set(Base64Encode(ChromaprintToBytes(batch[i].Chromaprint)).c_str());
            if (!batch[i].AFPpart.empty())
                AppendTextElement(entry, kWireAFPPart, Base64Encode(batch[i].AFPpart));
            any = true;
        }
        // With nothing to send, no request is made and the pass counts as successful.
        if (!any)
            return true;
        pugi::xml_document answer;
        return PostTagRequest(request, answer, kWireLookupScript) &&
               ReadLookupAnswer(answer, batch);
    };
    if (post(true))
        return true;
    // The fallback is only worth trying when some entry carries only our fingerprint; otherwise
    // the second pass would send the same request again.
    const bool ownOnly = std::any_of(batch.begin(), batch.end(), [](const TWebAPI_Lookup& entry) {
        return entry.Chromaprint.Empty() && !entry.AFPpart.empty();
    });
    // Only a 400 status triggers the fallback; a failure without a status, or a 200 answer
    // rejected by ReadLookupAnswer, returns false at once.
    return ResponseCode() == 400 && ownOnly && post(false);
}

bool TWebAPI::getAFPTag_rate(const std::string& FGUID, const std::string& TGUID) {
    pugi::xml_document request;
    pugi::xml_node root = NewTagRequest(request);
    AddValue(root, kWireFunction, kWireFunctionRate);
    AddValue(root, kWireFGUID, FGUID);
    AddValue(root, kWireTGUID, TGUID);
    pugi::xml_document answer;
    // No retry and no check of the answer's root: the result is only whether WebRequest_xml
    // succeeded.
    return WebRequest_xml(GetBaseURL() + kWireTagScript, true, &request, answer);
}

bool TWebAPI::getAFPTag_degrate(const std::string& FGUID, const std::string& TGUID) {
    pugi::xml_document request;
    pugi::xml_node root = NewTagRequest(request);
    AddValue(root, kWireFunction, kWireFunctionDegrate);
    AddValue(root, kWireFGUID, FGUID);
    AddValue(root, kWireTGUID, TGUID);
    pugi::xml_document answer;
    // Same as rating apart from the function code, again without retry.
    return WebRequest_xml(GetBaseURL() + kWireTagScript, true, &request, answer);
}

void TWebAPI::getAFPTag_Pepare(TWebAPI_Tag& WebAPI_Tag) {
    WebAPI_Tag = TWebAPI_Tag{};
}

std::string TWebAPI::GetAPIInf() {
    const std::string base = AsciiLower(GetBaseURL());
    std::string text =
        base.find(kWebServiceLocalHost) != std::string::npos ? tr_("Lokal") : tr_("Remote");
    if (base.starts_with("https"))
        text += " (TLS)";
    if (GetTestMode())
        text += " (Test)";
    return text;
}

void TWebAPI::SetReferer(const std::string& referer) {
    std::lock_guard lock(Settings().lock);
    Settings().referer = referer;
}

std::string TWebAPI::GetReferer() {
    std::lock_guard lock(Settings().lock);
    return Settings().referer;
}

void TWebAPI::SetLocalMode() {
    std::lock_guard lock(Settings().lock);
    Settings().baseURL =
        "http://" + kWebServiceLocalHost + ":" + std::to_string(Settings().localPort) + "/api/v2/";
}

void TWebAPI::SetTestMode() {
    std::lock_guard lock(Settings().lock);
    Settings().testMode = true;
}

bool TWebAPI::GetTestMode() {
    std::lock_guard lock(Settings().lock);
    return Settings().testMode;
}

bool TWebAPI::SetBaseURL(const std::string& url) {
    std::string base = TrimWhitespace(url);
    // A query or fragment is refused because the script names are appended directly to the base
    // URL.
    if (!IsHttpURL(base) || base.find_first_of("?#") != std::string::npos)
        return false;
    if (base.back() != '/')
        base += '/';
    std::lock_guard lock(Settings().lock);
    Settings().baseURL = base;
    return true;
}

std::string TWebAPI::GetBaseURL() {
    std::lock_guard lock(Settings().lock);
    return Settings().baseURL;
}

bool TWebAPI::SetLocalPort(int32_t port) {
    // Range is checked before locking, and an invalid port leaves the stored one unchanged.
    if (port < 1 || port > 65535)
        return false;
    std::lock_guard lock(Settings().lock);
    Settings().localPort = port;
    return true;
}

void TWebAPI::SetDefaultTimeouts(const TWebRequestTimeouts& timeouts) {
    std::lock_guard lock(Settings().lock);
    Settings().timeouts = timeouts;
}

TWebRequestTimeouts TWebAPI::DefaultTimeouts() {
    std::lock_guard lock(Settings().lock);
    return Settings().timeouts;
}

void TWebAPI::ResetSettings() {
    std::lock_guard lock(Settings().lock);
    // Each value matches the member initialisers of TWebAPISettings.
    Settings().timeouts = TWebRequestTimeouts{};
    Settings().baseURL = kWebServiceDefaultBaseURL;
    Settings().referer.clear();
    Settings().testMode = false;
    Settings().localPort = kWebServiceDefaultLocalPort;
}

std::string TWebAPI::ServiceHomePage() {
    const std::string base = GetBaseURL();
    const std::string server = ServerOfURL(base);
    // Falls back to the full base URL when no server part can be taken from it.
    return server.empty() ? base : server + "/";
}

std::string TWebAPI::RefererText(const std::string& programVersion) {
    return ServiceHomePage() + "#" + ProductName + programVersion;
}

bool TWebAPI::LoadConfiguration(const std::string& iniPath, std::string& error) {
    error.clear();
    const auto addError = [&error](const std::string& text) {
        // Messages accumulate, joined by "; ", so one call reports every unusable value.
        error += (error.empty() ? "" : "; ") + text;
    };
    if (!iniPath.empty()) {
        const TIniFile ini(iniPath);
        const std::string section = kWebServiceIniSection;
        // The port is read before the base URL, so a later SetLocalMode uses the configured port.
        if (ini.ValueExists(section, kWebServiceIniLocalPort)) {
            // The default of 0 falls outside 1 ... 65535, so a value read as 0 is reported rather
            // than stored.
            const int32_t port = ini.ReadInteger(section, kWebServiceIniLocalPort, 0);
            if (!SetLocalPort(port))
                addError(iniPath + " [" + section + "] " + kWebServiceIniLocalPort +
                         ": not a port number (1-65535)");
        }
        if (ini.ValueExists(section, kWebServiceIniReceiveTimeout)) {
            const int32_t receive = ini.ReadInteger(section, kWebServiceIniReceiveTimeout, 0);
            // An invalid value keeps the previous default; a valid one changes only the receive
            // limit, leaving the other time-outs as they were.
            if (receive < 1 || receive > kWebServiceMaxReceiveTimeout) {
                addError(iniPath + " [" + section + "] " + kWebServiceIniReceiveTimeout +
                         ": not a time-out in milliseconds (1-" +
                         std::to_string(kWebServiceMaxReceiveTimeout) + ")");
            } else {
                TWebRequestTimeouts timeouts = DefaultTimeouts();
                timeouts.receive = receive;
                SetDefaultTimeouts(timeouts);
            }
        }
        const std::string baseURL = ini.ReadString(section, kWebServiceIniBaseURL, "");
        // An empty key keeps the current base URL; a rejected one is reported and also leaves it
        // unchanged.
        if (!baseURL.empty() && !SetBaseURL(baseURL))
            addError(iniPath + " [" + section + "] " + kWebServiceIniBaseURL +
                     ": not an http or https URL without query: \"" + baseURL + "\"");
        const std::string caFile = ini.ReadString(section, kWebServiceIniCAFile, "");
        if (!caFile.empty())
            SetCAFile(caFile);
    }
    // Read after the file, so a valid environment value overrides the file's BaseURL; an empty
    // variable is ignored.
    if (const char* environment = std::getenv(kWebServiceUrlEnvironment.c_str());
        environment != nullptr && *environment != '\0' && !SetBaseURL(environment))
        addError(kWebServiceUrlEnvironment + ": not an http or https URL without query: \"" +
                 environment + "\"");
    // The settings that were valid stay applied even when false is returned.
    return error.empty();
}

// ---- TWebAPIRequestBaseThread
// ---------------------------------------------------------------------

TWebAPIRequestBaseThread::~TWebAPIRequestBaseThread() {
    // Running here, after any subclass members are destroyed, is why subclasses that use their
    // members must call TerminateAndWait themselves.
    TerminateAndWait();
}

void TWebAPIRequestBaseThread::Start() {
    // Refuses a second start while a thread exists or after one has finished, so Execute runs at
    // most once.
    if (fThread.joinable() || fFinished.load())
        return;
    fThread = std::thread([this] { Run(); });
}

void TWebAPIRequestBaseThread::Run() {
    try {
        Execute();
    } catch (...) {
        // The exception is kept for FatalException instead of leaving the thread function, where
        // it would end the program.
        fFatalException = std::current_exception();
    }
    // Set only after Execute and exception capture are done, so Finished() true means
    // FatalException is final.
    fFinished.store(true);
}

void TWebAPIRequestBaseThread::Terminate() {
    // The flag is set before the abort so a request started just after still sees termination
    // through the cancel flag.
    fTerminated.store(true);
    AbortRequest();
}

void TWebAPIRequestBaseThread::WaitFor() {
    // Joining from the worker thread itself would throw, so a call from inside Execute returns
    // without waiting.
    if (fThread.joinable() && fThread.get_id() != std::this_thread::get_id())
        fThread.join();
}

void TWebAPIRequestBaseThread::TerminateAndWait() {
    Terminate();
    WaitFor();
}

void TWebAPIRequestBaseThread::AbortRequest() {
    // The lock keeps the published TWebAPI from being withdrawn while it is aborted.
    std::lock_guard lock(fWebAPILock);
    if (fWebAPI != nullptr)
        fWebAPI->AbortRequest();
}

int64_t TWebAPIRequestBaseThread::ReceivedBytes() const {
    std::lock_guard lock(fWebAPILock);
    return fWebAPI != nullptr ? fWebAPI->ReceivedBytes() : 0;
}

TWebAPIRequestBaseThread::TPublishedWebAPI::TPublishedWebAPI(TWebAPIRequestBaseThread& thread,
                                                             TWebAPI& webAPI)
    : fThread(thread) {
    std::lock_guard lock(fThread.fWebAPILock);
    // The cancel flag is the thread's terminate flag, so every request of this TWebAPI made after
    // Terminate ends at once.
    webAPI.SetCancelFlag(&fThread.fTerminated);
    fThread.fWebAPI = &webAPI;
}

TWebAPIRequestBaseThread::TPublishedWebAPI::~TPublishedWebAPI() {
    std::lock_guard lock(fThread.fWebAPILock);
    if (fThread.fWebAPI != nullptr)
        fThread.fWebAPI->SetCancelFlag(nullptr);
    fThread.fWebAPI = nullptr;
}
