#include "afpidentify_unit.h"

#include "afpcachebin_unit.h"
#include "afpcomp_unit.h"
#include "afpdecode_unit.h"
#include "afpstore_unit.h"
#include "mediaformat_unit.h"
#include "mediainfo_unit.h"
#include "tag_advanced_datahandler_unit.h"
#include "tag_advanced_unit.h"
#include "tag_fields_unit.h"
#include "tag_simple_unit.h"
#include "translate_unit.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace {

// Blank as the trimming of the tag texts sees it: nothing but blanks and control characters.
bool IsBlank(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) > ' ')
            return false;
    return true;
}

// Fields that are blank in the file leave the value taken so far: the extended tag only overrides
// what it really holds.
void TakeText(const std::string& value, std::string& into) {
    if (!IsBlank(value))
        into = value;
}

void TakeNumber(const std::string& value, int32_t& into) {
    if (!IsBlank(value))
        into = TWebAPI::NumberValue(value);
}

// Taggers write a track with the album's total ("9/12") and a year as a date ("1999-05-01",
// "1999-05-01T20:15" in ID3v2.4 and Vorbis comments); the number in front is the field's value.
void TakeTrack(const std::string& value, int32_t& into) {
    TakeNumber(value.substr(0, value.find('/')), into);
}

void TakeYear(const std::string& value, int32_t& into) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const std::string::size_type start = value.find_first_not_of(" \t");
    const bool isDate =
        start != std::string::npos && value.size() > start + 4 &&
        std::all_of(value.begin() + static_cast<std::ptrdiff_t>(start),
                    value.begin() + static_cast<std::ptrdiff_t>(start + 4), digit) &&
        (value[start + 4] == '-' || value[start + 4] == 'T');
    TakeNumber(isDate ? value.substr(start, 4) : value, into);
}

bool FileExists(const std::string& filename) {
    std::error_code error;
    const auto status = std::filesystem::status(filename, error);
    return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

std::string ServiceErrorText(std::string format, const TWebAPI& api) {
    return FormatText(std::move(format), {std::to_string(api.ErrorNumber()), api.ErrorMessage(),
                                          std::to_string(api.InquiryTime())});
}

// Holds one row of the comparison table locked, so that reduced-memory mode keeps its full
// fingerprint, and releases it however the identification ends.
class TRowLock {
public:
    TRowLock(TAFPComp& comp, int32_t row) : fComp(comp), fRow(row) { fComp.afpLockRow(fRow); }
    ~TRowLock() { fComp.afpUnlockRow(fRow); }
    TRowLock(const TRowLock&) = delete;
    TRowLock& operator=(const TRowLock&) = delete;

private:
    TAFPComp& fComp;
    int32_t fRow;
};

void ReadFileTags(const std::string& filename, TSimpleTag& objTagS, TAdvancedTag& objTagA,
                  TWebAPI_Tag& localTag) {
    // A read failure leaves the tag absent; the file's values are then empty, not an error.
    objTagS.loadfromfile(filename);
    objTagA.loadfromfile(filename, false);
    TAFPIdentify::BuildLocalTag(objTagS, objTagA, localTag);
}

RMediaSummary ReadSummary(const std::string& filename, std::int64_t size) {
    RHeaderinf header;
    bool read = false;
    try {
        read = TMediaInfo::ReadFrameHeader(filename, false, false, PcbStatus{}, header);
    } catch (const std::system_error&) {
        // gone or unreadable since: an empty summary, as for a format without a header reader
    }
    return TMediaInfo::Summarize(header, read, size);
}

} // namespace

TAFPStoreCarry::TAFPStoreCarry(TAFPStore* store, std::string file)
    : fStore(store), fFile(std::move(file)) {
    if (fStore != nullptr)
        if (const std::optional<RFileIdentity> identity = FIO_fileidentity(fFile))
            fBefore = *identity;
}

TAFPStoreCarry::~TAFPStoreCarry() {
    if (fStore == nullptr || !fBefore)
        return;
    try {
        const std::optional<RFileIdentity> after = FIO_fileidentity(fFile);
        if (after && !(*after == *fBefore))
            fStore->Replaced(fFile, *fBefore, *after);
    } catch (const std::exception&) {
        // the next run decodes the file again: slower, never wrong
    }
}

void TAFPIdentify::BuildLocalTag(const TSimpleTag& objTagS, const TAdvancedTag& objTagA,
                                 TWebAPI_Tag& localTag) {
    // A field's text into the record, read by the field's kind.
    const auto take = [&localTag](const TWireTagField& field, const std::string& value) {
        if (field.text != nullptr)
            TakeText(value, localTag.*field.text);
        else if (TagFieldInfo(field.field).kind == TTagFieldKind::Track)
            TakeTrack(value, localTag.*field.number);
        else if (TagFieldInfo(field.field).kind == TTagFieldKind::Year)
            TakeYear(value, localTag.*field.number);
        else
            TakeNumber(value, localTag.*field.number);
    };
    if (objTagS.tagPresent()) {
        const RSimpleTags simple = objTagS.supportedtags();
        for (const TWireTagField& field : kWireTagFields)
            if (const RTagFieldInfo& info = TagFieldInfo(field.field); info.id3v1 != nullptr)
                take(field, simple.*info.id3v1);
    }
    if (objTagA.TagPresent()) {
        const RAdvancedTags tags = objTagA.supportedtags();
        for (const TWireTagField& field : kWireTagFields) {
            const RTagFieldInfo& info = TagFieldInfo(field.field);
            if (info.text != nullptr)
                take(field, tags.*info.text);
            else
                localTag.*field.number = tags.*info.number;
        }
    }
}

bool TAFPIdentify::RemoteDiffers(const TWebAPI_Tag& localTag, const TWebAPI_Tag& RemoteTag) {
    return std::any_of(
        kWireTagFields.begin(), kWireTagFields.end(), [&](const TWireTagField& field) {
            if (field.text != nullptr)
                return !(RemoteTag.*field.text).empty() &&
                       RemoteTag.*field.text != localTag.*field.text;
            return RemoteTag.*field.number > 0 && RemoteTag.*field.number != localTag.*field.number;
        });
}

bool TAFPIdentify::FileFingerprint(const std::string& current_file, TAFPDecoder& objAfpDecoder,
                                   TAFPStore* store, RAFP& afp, RMediaSummary* header,
                                   bool* decoded, RChromaprint* chromaprint, std::string* failure) {
    if (decoded != nullptr)
        *decoded = false;
    if (chromaprint != nullptr)
        *chromaprint = RChromaprint{};
    if (failure != nullptr)
        failure->clear();
    // Taken before the decode: a file changed while it is decoded is decoded again next time.
    const std::optional<RFileIdentity> identity =
        store != nullptr || header != nullptr ? FIO_fileidentity(current_file) : std::nullopt;
    std::optional<RAFPStoreEntry> stored;
    if (identity && store != nullptr)
        stored = store->Find(current_file, *identity);
    if (stored && stored->Failed()) {
        afp = RAFP{};
        afp.typ = stored->afp.typ;
        if (failure != nullptr)
            *failure = stored->failure;
        if (header != nullptr)
            *header = stored->header ? *stored->header : ReadSummary(current_file, identity->size);
        return false;
    }
    // Stored before the second fingerprint was kept: decoded once more to get it, when it can be.
    const bool needsChromaprint = stored && chromaprint != nullptr && !stored->chromaprint &&
                                  stored->afp.typ == u'A' && objAfpDecoder.CanDecode(current_file);
    if (stored && !needsChromaprint) {
        afp = std::move(stored->afp);
        // Kept before headers were: the header alone is read, which costs no decode.
        if (!stored->header) {
            stored->header = ReadSummary(current_file, identity->size);
            store->Put(current_file, *identity, afp, stored->header, stored->chromaprint);
        }
        if (header != nullptr)
            *header = *stored->header;
        if (chromaprint != nullptr && stored->chromaprint)
            *chromaprint = std::move(*stored->chromaprint);
        return true;
    }
    if (decoded != nullptr)
        *decoded = true;
    if (!objAfpDecoder.AFPDecode(current_file, afp)) {
        if (stored) {
            // The stored fingerprint still holds; only the second one stays missing.
            afp = std::move(stored->afp);
            if (header != nullptr)
                *header =
                    stored->header ? *stored->header : ReadSummary(current_file, identity->size);
            return true;
        }
        if (failure != nullptr)
            *failure = objAfpDecoder.LastError();
        // Only too little sound is a property of the file itself; a decoder that failed to run or
        // a file that could not be read may work next time.
        if (identity && store != nullptr &&
            objAfpDecoder.LastError() == TAFPDecoder::kTooFewWindowsError &&
            objAfpDecoder.CanDecode(current_file))
            store->PutFailure(current_file, *identity, afp.typ, objAfpDecoder.LastError(),
                              TMediaInfo::Summarize(objAfpDecoder.LastHeader(),
                                                    objAfpDecoder.LastHeaderRead(),
                                                    identity->size));
        return false;
    }
    // The decoder read the header on its way; it is kept with the fingerprint.
    const RMediaSummary summary = TMediaInfo::Summarize(
        objAfpDecoder.LastHeader(), objAfpDecoder.LastHeaderRead(), identity ? identity->size : 0);
    if (identity && store != nullptr)
        store->Put(current_file, *identity, afp, summary, objAfpDecoder.LastChromaprint());
    if (header != nullptr)
        *header = summary;
    if (chromaprint != nullptr)
        *chromaprint = objAfpDecoder.LastChromaprint();
    return true;
}

TAFPIdentifyResult TAFPIdentify::Search(RIdentifyTitle& title, TAFPComp& AfpCompObj,
                                        TAFPDecoder& objAfpDecoder, TAFPStore* store) {
    title.ref.clear();
    title.match = 0;
    title.how = {};
    title.trace.clear();
    const std::string& current_file = title.file;
    if (!FileExists(current_file))
        return resultFileDoesNotExists;
    if (MediaFormatOf(current_file).decode == RDecodeRoute::never)
        return resultFileUnsupported;

    title.trace = "Dateianalyse";
    RAFP& afp = title.afp;
    if (!FileFingerprint(current_file, objAfpDecoder, store, afp, nullptr, nullptr,
                         &title.chromaprint, &title.failure))
        return resultCantGenerateAFP;
    if (!afp.loaded || afp.typ == u' ' || afp.p1.empty() || afp.p2.empty())
        return resultAFPError;

    title.trace = "Dateiidentifikation";
    const int32_t own = AfpCompObj.afpload(-1, afp);
    const std::string ownText = "Dateiidentifikation rref=" + std::to_string(own);
    title.trace = ownText;
    TRowLock ownLock(AfpCompObj, own);
    title.trace = ownText + " (Lck)";
    // The search visits the cache rows as the plain loop over them would and locks each row it
    // compares in full; the trace keeps the row that decided.
    // After a miss the tempo search tries the fingerprint stretched by a few percent.
    const TAFPSearchResult found = AfpCompObj.afpsearchtempo(own);
    if (found.bestRow >= 0) {
        title.match = found.match;
        title.ref = found.ref;
        title.how.tempoPermille =
            static_cast<int32_t>(std::nearbyint((found.tempoFactor - 1.0) * 1000.0));
        title.how.source =
            title.how.tempoPermille != 0 ? TMatchSource::ownTempo : TMatchSource::own;
    }
    title.trace = ownText +
                  "(Lck) r=" + (found.bestRow >= 0 ? std::to_string(found.bestRow) : "-") +
                  " GUID:" + title.ref + " P1/2:" + std::to_string(afp.p1.size()) + "/" +
                  std::to_string(afp.p2.size());
    if (found.bestRow >= 0 && found.bestRow < AfpCompObj.datacount() &&
        own < AfpCompObj.datacount())
        title.trace += " AFPnow/ref: " + std::to_string(AfpCompObj.afpLocked(found.bestRow)) + "/" +
                       std::to_string(AfpCompObj.afpLocked(own));
    return resultUnknown;
}

bool TAFPIdentify::Lookup(const std::vector<RIdentifyTitle*>& titles, TWebAPI& objWebAPI,
                          std::string& error, const TLookupWait& wait, bool withOwn) {
    error.clear();
    std::vector<RIdentifyTitle*> asked;
    // Ours goes only where a service can find it: a fingerprint shorter than a cache row takes is
    // stored nowhere, and a service refuses the whole batch for it.
    const auto ownSent = [withOwn](const RIdentifyTitle& title) {
        return withOwn && title.afp.loaded && title.afp.p1.size() >= TAFPComp::kFewestCacheValues &&
               title.afp.p2.size() >= TAFPComp::kFewestCacheValues;
    };
    for (RIdentifyTitle* title : titles)
        if (title->ref.empty() && (!title->chromaprint.Empty() || ownSent(*title)))
            asked.push_back(title);
    for (std::size_t first = 0; first < asked.size(); first += kLookupBatch) {
        const std::size_t end = std::min(asked.size(), first + kLookupBatch);
        std::vector<TWebAPI_Lookup> batch(end - first);
        for (std::size_t index = first; index < end; ++index) {
            asked[index]->trace = "Webserviceaufruf (Lookup)";
            batch[index - first].Chromaprint = asked[index]->chromaprint;
            // Ours too, as a contribution would send it: titles contributed before the second
            // fingerprint existed have no other.
            if (ownSent(*asked[index]))
                TAfpCacheBin::afptoafpcacheentry(kContributionRevision, asked[index]->afp,
                                                 batch[index - first].AFPpart);
        }
        for (int waits = 0;; ++waits) {
            if (objWebAPI.getAFPLookup(batch))
                break;
            // A service from before the lookup: every title it does not hold is contributed.
            if (objWebAPI.ResponseCode() == 404)
                return true;
            // Over the service's fair-use limit: the same batch again once the wait is over.
            const int64_t retryAfter = objWebAPI.RetryAfter();
            if (objWebAPI.ResponseCode() == 429 && retryAfter > 0 && wait &&
                waits < kMostLookupWaits) {
                if (!wait(
                        static_cast<int32_t>(std::min<int64_t>(retryAfter, kLongestLookupWait)))) {
                    error = tr_("abgebrochen");
                    return false;
                }
                continue;
            }
            error =
                ServiceErrorText(tr_("Fehler beim WebRequest(Lookup): %d : %s (%d ms)"), objWebAPI);
            return false;
        }
        for (std::size_t index = first; index < end; ++index) {
            const TWebAPI_Lookup& answer = batch[index - first];
            if (answer.retFGUID.empty())
                continue;
            RIdentifyTitle& title = *asked[index];
            title.ref = answer.retFGUID;
            title.match = answer.retScore;
            title.how = answer.retByOwn
                            ? RMatchInfo{TMatchSource::lookupOwn, answer.retTempoPermille}
                            : RMatchInfo{TMatchSource::lookup, 0};
        }
    }
    return true;
}

TAFPIdentifyResult TAFPIdentify::Conclude(RIdentifyTitle& title, TWebAPI& objWebAPI,
                                          TSimpleTag& objTagS, TAdvancedTag& objTagA) {
    TWebAPI::getAFPTag_Pepare(title.local);
    TWebAPI::getAFPTag_Pepare(title.remote);
    title.remoteFGUID.clear();
    title.remoteTGUID.clear();
    title.rating = 0;

    title.trace = "Tagsladen";
    ReadFileTags(title.file, objTagS, objTagA, title.local);

    title.trace = "Webserviceaufruf";
    if (title.ref.empty()) {
        TWebAPI_Add add;
        TAfpCacheBin::afptoafpcacheentry(kContributionRevision, title.afp, add.AFPpart);
        add.Chromaprint = title.chromaprint;
        add.Tag = title.local;
        if (!objWebAPI.getAFPTag_Add(add))
            throw EAFPIdentifyError(
                ServiceErrorText(tr_("Fehler beim WebRequest(Add): %d : %s (%d ms)"), objWebAPI));
        title.remote = add.Tag;
        title.remoteFGUID = add.retFGUID;
        title.remoteTGUID = add.retTGUID;
        return resultContributed;
    }

    TWebAPI_Update update;
    update.FGUID = title.ref;
    update.Tag = title.local;
    // The service keeps the second fingerprint of titles contributed before it had one.
    update.Chromaprint = title.chromaprint;
    if (!objWebAPI.getAFPTag_Update(update, false))
        throw EAFPIdentifyError(
            ServiceErrorText(tr_("Fehler beim WebRequest(Update): %d : %s (%d ms)"), objWebAPI));
    title.remote = update.Tag;
    title.remoteFGUID = update.retFGUID;
    title.remoteTGUID = update.retTGUID;
    title.rating = update.retRating;
    return RemoteDiffers(title.local, title.remote) ? resultNewData : resultUnchanged;
}

TAFPIdentifyResult TAFPIdentify::IdentifyTitle(
    const std::string& current_file, TAFPComp& AfpCompObj, TAFPDecoder& objAfpDecoder,
    TWebAPI& objWebAPI, TSimpleTag& objTagS, TAdvancedTag& objTagA, TWebAPI_Tag& localTag,
    TWebAPI_Tag& RemoteTag, std::string& remoteFGUID, std::string& remoteTGUID, int32_t& match,
    int32_t& rating, std::string& sTrace, TAFPStore* store, std::string* failure, RMatchInfo* how) {
    RIdentifyTitle title;
    title.file = current_file;
    TWebAPI::getAFPTag_Pepare(localTag);
    TWebAPI::getAFPTag_Pepare(RemoteTag);
    remoteFGUID.clear();
    remoteTGUID.clear();
    match = 0;
    rating = 0;
    if (how != nullptr)
        *how = {};
    const auto publish = [&](TAFPIdentifyResult result) {
        sTrace = title.trace;
        localTag = title.local;
        RemoteTag = title.remote;
        remoteFGUID = title.remoteFGUID;
        remoteTGUID = title.remoteTGUID;
        match = title.match;
        rating = title.rating;
        if (failure != nullptr)
            *failure = title.failure;
        if (how != nullptr)
            *how = title.how;
        return result;
    };
    try {
        TAFPIdentifyResult result = Search(title, AfpCompObj, objAfpDecoder, store);
        if (result != resultUnknown)
            return publish(result);
        std::string error;
        if (title.ref.empty() && !Lookup({&title}, objWebAPI, error))
            throw EAFPIdentifyError(error);
        result = Conclude(title, objWebAPI, objTagS, objTagA);
        return publish(result);
    } catch (...) {
        sTrace = title.trace;
        throw;
    }
}

namespace {

// The shortest audible sound that gives a fingerprint, in whole seconds rounded up: the fewest
// windows the fingerprint takes and the windows dropped at both ends, a quarter second each.
constexpr int32_t kShortestSeconds =
    (TAFPDecoder::kFewestWindows + 2 * TAFPDecoder::kDroppedWindows - 1 + 3) / 4;

std::string NoFingerprintReason(const std::string& file, const TAFPDecoder& decoder,
                                const std::string& failure) {
    if (!decoder.CanDecode(file))
        return MediaFormatOf(file).image
                   ? tr_("kein Decoder für Bilder eingerichtet")
                   : tr_("kein Decoder für dieses Format, ein externer Decoder lässt sich unter "
                         "Konfiguration -> Einstellungen einrichten");
    // Too little sound: the decoders cannot tell a short file from a broken one, which many
    // decoders read as a few frames of noise.
    if (failure == TAFPDecoder::kTooFewWindowsError)
        return FormatText(tr_("zu kurz für einen Fingerabdruck, weniger als %d Sekunden hörbarer "
                              "Ton (oder die Datei ist beschädigt)"),
                          {std::to_string(kShortestSeconds)});
    if (failure.empty())
        return tr_("kein Fingerabdruck erstellt");
    return FormatText(tr_("kein Fingerabdruck, Fehler des Decoders: %s"), {failure});
}

} // namespace

std::string TAFPIdentify::ResultReason(TAFPIdentifyResult result, const std::string& current_file,
                                       const TAFPDecoder& objAfpDecoder,
                                       const std::string& failure) {
    switch (result) {
    case resultNewData:
    case resultUnchanged:
    case resultContributed:
        return {};
    case resultFileDoesNotExists:
        return tr_("Datei nicht gefunden");
    case resultFileUnsupported:
        return tr_("Format nicht unterstützt, eine MIDI-Datei enthält keine Aufnahme für einen "
                   "Fingerabdruck");
    case resultCantGenerateAFP:
        return NoFingerprintReason(current_file, objAfpDecoder, failure);
    case resultAFPError:
        return tr_("unbrauchbarer Fingerabdruck, er lässt sich nicht vergleichen");
    case resultNotLookedUp:
        return tr_("nicht im lokalen Cache, beim Service nicht nachgeschlagen");
    case resultUnknown:
        break;
    }
    return tr_("nicht identifiziert");
}

void TAFPIdentify::TagRate(const std::string& FGUID, const std::string& TGUID) {
    TWebAPI api;
    if (!api.getAFPTag_rate(FGUID, TGUID))
        throw EAFPIdentifyError(
            ServiceErrorText(tr_("Fehler beim Rating der Metadaten: %d : %s (%d ms)"), api));
}

void TAFPIdentify::TagDegrate(const std::string& FGUID, const std::string& TGUID) {
    TWebAPI api;
    if (!api.getAFPTag_degrate(FGUID, TGUID))
        throw EAFPIdentifyError(
            ServiceErrorText(tr_("Fehler beim Rating der Metadaten: %d : %s (%d ms)"), api));
}

bool TAFPIdentify::TagUpdate(const std::string& current_file, const std::string& FGUID,
                             const std::string& /*TGUID*/, TWebAPI_Tag& localTag,
                             TWebAPI_Tag& RemoteTag, const TWebAPI_Tag* before) {
    TWebAPI::getAFPTag_Pepare(localTag);
    TWebAPI::getAFPTag_Pepare(RemoteTag);
    TSimpleTag objTagS;
    TAdvancedTag objTagA;
    ReadFileTags(current_file, objTagS, objTagA, localTag);
    if (before == nullptr || localTag == *before)
        return false;
    TWebAPI api;
    TWebAPI_Update update;
    update.FGUID = FGUID;
    update.Tag = localTag;
    if (!api.getAFPTag_Update(update, true))
        throw EAFPIdentifyError(
            ServiceErrorText(tr_("Fehler beim Rating der Metadaten: %d : %s (%d ms)"), api));
    RemoteTag = update.Tag;
    return true;
}
