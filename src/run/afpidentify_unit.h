#pragma once

#include "afpstore_unit.h"
#include "chromaprint_unit.h"
#include "match_source_unit.h"
#include "webapi_unit.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class TAFPComp;
class TAFPDecoder;
struct RFileIdentity;
class TSimpleTag;
class TAdvancedTag;

// What the identification of one file came to.
enum TAFPIdentifyResult : int32_t {
    resultUnknown = 0,
    resultFileDoesNotExists = 1,
    resultFileUnsupported = 2, // a MIDI file: nothing to fingerprint
    resultCantGenerateAFP = 3,
    resultAFPError = 4, // a fingerprint that cannot be compared
    resultUnchanged = 5,
    resultNewData = 6,     // the community's values differ from the file's
    resultNotLookedUp = 7, // not in the local cache, and the service could not be asked
    resultContributed = 8, // unknown to the community: fingerprints and tags were added
};

// One file on its way through the identification: its fingerprints, the title found for it and
// how, and the values both sides hold. Filled step by step (Search, then Lookup for what the local
// cache did not find, then Conclude), so that a run can send the local misses of many files to
// the service's lookup in batches.
struct RIdentifyTitle {
    std::string file;
    RAFP afp;
    RChromaprint chromaprint;
    std::string ref; // the title found: its fingerprint identifier, empty while none
    std::int32_t match = 0;
    RMatchInfo how;
    // What the service made of it.
    TWebAPI_Tag local;
    TWebAPI_Tag remote;
    std::string remoteFGUID;
    std::string remoteTGUID;
    std::int32_t rating = 0;
    std::string trace;   // the last step reached
    std::string failure; // why no fingerprint came, when the store remembered it
};

// A failure of the community service during an identification or a follow-up action; its text
// names the operation, the request's error number and text and its duration.
class EAFPIdentifyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The identification of one file and the follow-up actions of the comparison grid. No state:
// every worker passes its own decoder, web client and tag objects, and all share one comparison
// table loaded from the fingerprint cache.
class TAFPIdentify {
public:
    static constexpr char16_t kContributionRevision = u'6';
    // Fingerprints a lookup request carries at most; larger lists are split.
    static constexpr std::size_t kLookupBatch = 50;
    // A service over its fair-use limit answers 429 with the seconds to wait: the batch is sent
    // again after that wait, which is bounded (a broken or hostile answer must not park the run for
    // days), and after at most kMostLookupWaits waits for one batch the lookup fails as before.
    static constexpr int32_t kLongestLookupWait = 300;
    static constexpr int kMostLookupWaits = 20;
    // Waits the seconds given before a batch is sent again; false when the run is stopped
    // meanwhile (the lookup then ends at once, not asked).
    using TLookupWait = std::function<bool(int32_t seconds)>;

    // The steps of IdentifyTitle. Search fingerprints title.file and searches the local cache:
    // resultUnknown when the file has fingerprints (title.ref names the title found, or is empty),
    // else what the file came to. Lookup asks the service for the titles of those without ref
    // (in batches of kLookupBatch): found ones get ref, match and how. It returns false when the
    // service could not be asked (error names why); a service without a lookup counts as asked.
    // Without wait, a service that asks to wait fails the lookup too.
    // Conclude reads the file's tags and asks the service for the title's values, or contributes
    // the fingerprints when no title was found. Service failures throw EAFPIdentifyError.
    static TAFPIdentifyResult Search(RIdentifyTitle& title, TAFPComp& AfpCompObj,
                                     TAFPDecoder& objAfpDecoder, TAFPStore* store);
    // withOwn: our fingerprint goes beside the second one (see below).
    static bool Lookup(const std::vector<RIdentifyTitle*>& titles, TWebAPI& objWebAPI,
                       std::string& error, const TLookupWait& wait = {}, bool withOwn = true);
    static TAFPIdentifyResult Conclude(RIdentifyTitle& title, TWebAPI& objWebAPI,
                                       TSimpleTag& objTagS, TAdvancedTag& objTagA);

    // Fingerprints current_file, searches AfpCompObj's cache rows for the best match, then the
    // service's lookup, reads the file's tags into localTag and asks the service for the matched
    // title's values (RemoteTag, remoteFGUID, remoteTGUID, rating), or contributes the fingerprints
    // when nothing matched.
    // sTrace holds the last step reached. Service failures throw EAFPIdentifyError; the rows the
    // call locked are unlocked again in every case. With store given, a file whose identity is
    // stored there is not decoded: its stored fingerprint is used; a decoded one is stored with
    // the header summary the decoder read (an entry kept without one gets it, from the header
    // alone). failure (when given) gets what FileFingerprint gives, for ResultReason; how (when
    // given) which fingerprint found the title.
    static TAFPIdentifyResult
    IdentifyTitle(const std::string& current_file, TAFPComp& AfpCompObj, TAFPDecoder& objAfpDecoder,
                  TWebAPI& objWebAPI, TSimpleTag& objTagS, TAdvancedTag& objTagA,
                  TWebAPI_Tag& localTag, TWebAPI_Tag& RemoteTag, std::string& remoteFGUID,
                  std::string& remoteTGUID, int32_t& match, int32_t& rating, std::string& sTrace,
                  TAFPStore* store = nullptr, std::string* failure = nullptr,
                  RMatchInfo* how = nullptr);

    // The fingerprint of current_file as IdentifyTitle takes it: from store when the file's
    // identity is stored there, else decoded by objAfpDecoder and then stored (with store given).
    // header, when given, gets what the file's header tells (kept with the fingerprint);
    // chromaprint, when given, the second fingerprint (a stored entry that predates it is decoded
    // again once to get it; empty for a picture). False when the file gave no fingerprint; failure
    // (when given) then gets the decoder's error, of this decode or remembered by store: a decode
    // that found too little sound is remembered, so the file is not decoded again until its
    // identity changes. decoded (when given) tells whether the decoder was asked.
    static bool FileFingerprint(const std::string& current_file, TAFPDecoder& objAfpDecoder,
                                TAFPStore* store, RAFP& afp, RMediaSummary* header = nullptr,
                                bool* decoded = nullptr, RChromaprint* chromaprint = nullptr,
                                std::string* failure = nullptr);

    // Why current_file was not identified, for the run's log: empty for resultNewData and
    // resultUnchanged, else the reason in the program's language (not found, no decoder for the
    // format, too short, unusable fingerprint, the decoder's error). objAfpDecoder is the decoder
    // IdentifyTitle used; failure the decoder's error FileFingerprint gave.
    static std::string ResultReason(TAFPIdentifyResult result, const std::string& current_file,
                                    const TAFPDecoder& objAfpDecoder, const std::string& failure);

    // Confirms (rate) or rejects (degrate) the community's tag set TGUID of fingerprint FGUID.
    // Throw EAFPIdentifyError when the service refuses.
    static void TagRate(const std::string& FGUID, const std::string& TGUID);
    static void TagDegrate(const std::string& FGUID, const std::string& TGUID);

    // Reads the file's current tags into localTag. When before is given (the file's values before
    // the user saved an edit) and they differ from it, sends them as the user's vote for
    // fingerprint FGUID and returns the service's answer in RemoteTag: true then. Otherwise
    // nothing goes to the service (a rename or an unchanged save is no vote) and RemoteTag is
    // empty. TGUID is not sent.
    static bool TagUpdate(const std::string& current_file, const std::string& FGUID,
                          const std::string& TGUID, TWebAPI_Tag& localTag, TWebAPI_Tag& RemoteTag,
                          const TWebAPI_Tag* before);

    // The file's own values as the service sees them: the ID3v1 tag's, overridden by the extended
    // tag's. Both objects must have been loaded from the file.
    static void BuildLocalTag(const TSimpleTag& objTagS, const TAdvancedTag& objTagA,
                              TWebAPI_Tag& localTag);
    // Whether the service's values add something to the file's: a text that is not empty and
    // differs exactly, or a number above 0 that differs.
    static bool RemoteDiffers(const TWebAPI_Tag& localTag, const TWebAPI_Tag& RemoteTag);
};

// Our own tag writes keep a file's audio. Made before the first write to file, this takes the
// file's identity; when it goes, the fingerprint stored for the file as it was follows the file to
// the identity the writes left, so that the next run does not decode it again. Also after a
// failed or interrupted write: the file then is in one of its two states, both with the same
// audio. Nothing happens without store or when it held no fingerprint of the file as it was.
// Every write of tags (a run's accept, the tag editor, the command line) goes through it.
class TAFPStoreCarry {
public:
    TAFPStoreCarry(TAFPStore* store, std::string file);
    ~TAFPStoreCarry();
    TAFPStoreCarry(const TAFPStoreCarry&) = delete;
    TAFPStoreCarry& operator=(const TAFPStoreCarry&) = delete;

private:
    TAFPStore* fStore;
    std::string fFile;
    std::optional<RFileIdentity> fBefore;
};
