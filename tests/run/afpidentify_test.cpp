// The identification of one file against a comparison table loaded from a cache file and a
// scripted tag service: the results, what is sent, and the follow-up actions.
#include "afpcache_test_support.h"
#include "afpcomp_unit.h"
#include "afpdecode_unit.h"
#include "afpidentify_unit.h"
#include "afpstore_unit.h"
#include "chromaprint_test_support.h"
#include "fake_tag_service.h"
#include "fileidentity_unit.h"
#include "fingerprint_test_support.h"
#include "tag_advanced_unit.h"
#include "tag_simple_unit.h"
#include "verocantine_glob_unit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

const std::string kReference = Identifier(4711);

// One MP3 for the whole suite; each test works on its own copy.
class AFPIdentifyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        suiteDir = std::make_unique<TTempDir>();
        const auto wav = *suiteDir / "source.wav";
        master = *suiteDir / "master.mp3";
        ASSERT_TRUE(
            Sox("-n -r 44100 -c 1 -b 16", wav,
                "synth 25 sine 100:1600 synth 25 square mix 300-900 tremolo 0.3 85 gain -6"));
        ASSERT_TRUE(Lame(wav, 128, master));
        TAFPDecoder decoder;
        ASSERT_TRUE(decoder.AFPDecode(master.string(), masterAfp)) << decoder.LastError();
    }
    static void TearDownTestSuite() { suiteDir.reset(); }

    void SetUp() override {
        TWebAPI::ResetSettings();
        ASSERT_TRUE(TWebAPI::SetBaseURL(service.BaseUrl()));
        file = (dir / "song.mp3").string();
        std::filesystem::copy_file(master, file);
    }
    void TearDown() override { TWebAPI::ResetSettings(); }

    // The table knows the file's title under kReference.
    void LoadReference() {
        const auto cacheDir = dir / "cache";
        std::filesystem::create_directory(cacheDir);
        WriteFileBytes(cacheDir / "afp00001.afpbin", CacheRecord(masterAfp, kReference));
        ASSERT_TRUE(comp.loadfromafpcache(cacheDir.string(), TAfpCacheLoadMode::QuickCopies));
    }

    void WriteTags(const TWebAPI_Tag& values) {
        TAdvancedTag tag;
        ASSERT_TRUE(tag.loadfromfile(file, true));
        tag.setTitle(values.Title);
        tag.setArtist(values.Artist);
        tag.setAlbum(values.Album);
        tag.setGenre(values.Genre);
        tag.setTrack(values.Track > 0 ? std::to_string(values.Track) : "");
        tag.setYear(values.Year > 0 ? std::to_string(values.Year) : "");
        ASSERT_TRUE(tag.savetofile(file, {}, true)) << tag.Error();
    }

    TAFPIdentifyResult Identify(const std::string& name) {
        return TAFPIdentify::IdentifyTitle(name, comp, decoder, api, tagS, tagA, local, remote,
                                           fguid, tguid, match, rating, trace);
    }

    static inline std::unique_ptr<TTempDir> suiteDir;
    static inline std::filesystem::path master;
    static inline RAFP masterAfp;

    TTempDir dir;
    TFakeTagService service;
    std::string file;
    TAFPComp comp;
    TAFPDecoder decoder;
    TWebAPI api;
    TSimpleTag tagS;
    TAdvancedTag tagA;
    TWebAPI_Tag local, remote;
    std::string fguid, tguid, trace;
    int32_t match = -1, rating = -1;
};

const TWebAPI_Tag kFileTags = {"Song", "Band", "Platte", 5, 1999, "Rock", 0, 0};

TEST_F(AFPIdentifyTest, FilesWithoutUsableFingerprintGiveTheirResults) {
    const auto kar = dir / "lied.kar";
    const auto picture = dir / "bild.jpg";
    WriteFileText(kar, "MThd not really");
    WriteFileText(picture, "not a picture either");
    EXPECT_EQ(Identify((dir / "missing.mp3").string()), resultFileDoesNotExists);
    EXPECT_EQ(trace, "");
    EXPECT_EQ(Identify(dir.path().string()), resultFileDoesNotExists); // a directory
    EXPECT_EQ(Identify(kar.string()), resultFileUnsupported);
    EXPECT_EQ(Identify(picture.string()), resultCantGenerateAFP);
    EXPECT_EQ(trace, "Dateianalyse");
    EXPECT_TRUE(service.Requests().empty());
    EXPECT_EQ(comp.datacount(), 0);
}

// A file too short for a fingerprint is decoded once: the store remembers why, the reason reaches
// the log line without a decode, until the file changes. A format without a decoder is not
// remembered (a decoder may be set up). An entry stored before the second fingerprint was kept is
// decoded once more to get it.
TEST_F(AFPIdentifyTest, AFileWithoutFingerprintIsDecodedAgainOnlyWhenItChanges) {
    TAFPStore store;
    std::string error;
    ASSERT_TRUE(store.Open((dir / "store").string(), error)) << error;
    const auto shortWav = dir / "short.wav";
    ASSERT_TRUE(Sox("-n -r 44100 -c 1 -b 16", shortWav, "synth 6 sine 300:900 gain -6"));
    const std::string shortMp3 = (dir / "short.mp3").string();
    ASSERT_TRUE(Lame(shortWav, 128, shortMp3));

    struct TCall {
        bool ok = false;
        bool decoded = false;
        uint64_t decodes = 0;
        std::string failure;
        RChromaprint chromaprint;
    };
    const auto fingerprint = [&](const std::string& name) {
        TAFPDecoder fresh;
        TCall call;
        RAFP afp;
        const uint64_t before = TAFPDecoder::Invocations();
        call.ok = TAFPIdentify::FileFingerprint(name, fresh, &store, afp, nullptr, &call.decoded,
                                                &call.chromaprint, &call.failure);
        call.decodes = TAFPDecoder::Invocations() - before;
        return call;
    };

    const TCall first = fingerprint(shortMp3);
    EXPECT_FALSE(first.ok);
    EXPECT_EQ(first.decodes, 1u);
    EXPECT_EQ(first.failure, TAFPDecoder::kTooFewWindowsError);
    const std::string reason =
        TAFPIdentify::ResultReason(resultCantGenerateAFP, shortMp3, decoder, first.failure);
    EXPECT_NE(reason.find("zu kurz"), std::string::npos) << reason;

    const TCall again = fingerprint(shortMp3);
    EXPECT_FALSE(again.ok);
    EXPECT_FALSE(again.decoded);
    EXPECT_EQ(again.decodes, 0u);
    EXPECT_EQ(again.failure, first.failure);
    std::string failure;
    const uint64_t before = TAFPDecoder::Invocations();
    const TAFPIdentifyResult result =
        TAFPIdentify::IdentifyTitle(shortMp3, comp, decoder, api, tagS, tagA, local, remote, fguid,
                                    tguid, match, rating, trace, &store, &failure);
    EXPECT_EQ(result, resultCantGenerateAFP);
    EXPECT_EQ(TAFPDecoder::Invocations(), before);
    EXPECT_EQ(TAFPIdentify::ResultReason(result, shortMp3, decoder, failure), reason);

    // Replaced by a whole piece: decoded, both fingerprints stored, then found without a decode.
    std::filesystem::copy_file(master, shortMp3, std::filesystem::copy_options::overwrite_existing);
    const TCall changed = fingerprint(shortMp3);
    EXPECT_TRUE(changed.ok);
    EXPECT_EQ(changed.decodes, 1u);
    EXPECT_TRUE(changed.failure.empty());
    EXPECT_FALSE(changed.chromaprint.Empty());
    const TCall stored = fingerprint(shortMp3);
    EXPECT_TRUE(stored.ok);
    EXPECT_EQ(stored.decodes, 0u);
    EXPECT_EQ(stored.chromaprint, changed.chromaprint);

    // No decoder for the format: not remembered.
    const std::string m4a = (dir / "clip.m4a").string();
    WriteFileText(m4a, std::string(100000, 'x'));
    EXPECT_FALSE(fingerprint(m4a).ok);
    EXPECT_FALSE(store.Lookup(m4a).has_value());

    // Stored before the second fingerprint was kept: decoded once to get it.
    const std::optional<RFileIdentity> identity = FIO_fileidentity(file);
    ASSERT_TRUE(identity.has_value());
    ASSERT_TRUE(store.Put(file, *identity, masterAfp, std::nullopt));
    const TCall upgraded = fingerprint(file);
    EXPECT_TRUE(upgraded.ok);
    EXPECT_EQ(upgraded.decodes, 1u);
    EXPECT_EQ(upgraded.chromaprint, changed.chromaprint);
    EXPECT_EQ(fingerprint(file).decodes, 0u);
}

// Other audio written into the file under the same size, the modification time set back with
// touch -d: only the change time tells, and the file is decoded again.
TEST_F(AFPIdentifyTest, AFileRewrittenUnderItsSizeAndModificationTimeIsDecodedAgain) {
    TAFPStore store;
    std::string error;
    ASSERT_TRUE(store.Open((dir / "store").string(), error)) << error;
    const auto fingerprint = [&](uint64_t& decodes) {
        TAFPDecoder fresh;
        RAFP afp;
        const uint64_t before = TAFPDecoder::Invocations();
        EXPECT_TRUE(TAFPIdentify::FileFingerprint(file, fresh, &store, afp, nullptr));
        decodes = TAFPDecoder::Invocations() - before;
        return afp;
    };
    uint64_t decodes = 0;
    EXPECT_EQ(fingerprint(decodes).p1, masterAfp.p1);
    EXPECT_EQ(decodes, 1u);
    EXPECT_EQ(fingerprint(decodes).p1, masterAfp.p1);
    EXPECT_EQ(decodes, 0u);

    // The same length and bit rate as the master: an MP3 of the same size.
    const auto otherWav = dir / "other.wav";
    const auto otherMp3 = dir / "other.mp3";
    ASSERT_TRUE(Sox("-n -r 44100 -c 1 -b 16", otherWav,
                    "synth 25 triangle 900:150 synth 25 sine mix 500-1300 tremolo 1.7 70 gain -6"));
    ASSERT_TRUE(Lame(otherWav, 128, otherMp3));
    const std::vector<uint8_t> other = ReadFileBytes(otherMp3);
    const std::optional<RFileIdentity> stored = FIO_fileidentity(file);
    ASSERT_TRUE(stored.has_value());
    ASSERT_EQ(static_cast<int64_t>(other.size()), stored->size);
    {
        std::ofstream out(file, std::ios::binary | std::ios::in); // in place: the same inode
        out.write(reinterpret_cast<const char*>(other.data()),
                  static_cast<std::streamsize>(other.size()));
        ASSERT_TRUE(out.good());
    }
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "@%lld.%09lld",
                  static_cast<long long>(stored->modifiedSeconds),
                  static_cast<long long>(stored->modifiedNanoseconds));
    ASSERT_EQ(RunCommand("touch -d " + std::string(stamp) + " " + ShellQuote(file)), 0);
    const std::optional<RFileIdentity> rewritten = FIO_fileidentity(file);
    ASSERT_TRUE(rewritten.has_value());
    EXPECT_EQ(rewritten->inode, stored->inode);
    EXPECT_EQ(rewritten->size, stored->size);
    EXPECT_EQ(rewritten->modifiedSeconds, stored->modifiedSeconds);
    EXPECT_EQ(rewritten->modifiedNanoseconds, stored->modifiedNanoseconds);

    TAFPDecoder reference;
    RAFP otherAfp;
    ASSERT_TRUE(reference.AFPDecode(otherMp3.string(), otherAfp)) << reference.LastError();
    ASSERT_NE(otherAfp.p1, masterAfp.p1);
    EXPECT_EQ(fingerprint(decodes).p1, otherAfp.p1);
    EXPECT_EQ(decodes, 1u);
    EXPECT_EQ(fingerprint(decodes).p1, otherAfp.p1);
    EXPECT_EQ(decodes, 0u);
}

// The service's answer against the file's own values kFileTags.
TEST_F(AFPIdentifyTest, MatchedTitleComparesTheCommunityValues) {
    struct TCase {
        const char* name;
        TWebAPI_Tag answer;
        TAFPIdentifyResult expected;
    };
    const TCase cases[] = {
        {"same values", kFileTags, resultUnchanged},
        {"empty answer adds nothing", {}, resultUnchanged},
        {"track 0 does not count",
         {"Song", "Band", "Platte", 0, 1999, "Rock", 0, 0},
         resultUnchanged},
        {"title in other case", {"SONG", "Band", "Platte", 5, 1999, "Rock", 0, 0}, resultNewData},
        {"other year", {"Song", "Band", "Platte", 5, 2001, "Rock", 0, 0}, resultNewData},
        {"a BPM the file lacks", {"Song", "", "", 0, 0, "", 120, 0}, resultNewData},
    };
    WriteTags(kFileTags);
    LoadReference();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeTagService::TReply reply;
        reply.tag = c.answer;
        reply.rating = 7;
        service.AnswerWith(reply);
        EXPECT_EQ(Identify(file), c.expected);
        EXPECT_EQ(match, 100);
        EXPECT_EQ(rating, 7);
        EXPECT_EQ(fguid, reply.fguid);
        EXPECT_EQ(tguid, reply.tguid);
        EXPECT_EQ(local.Title, "Song");
        EXPECT_EQ(local.Track, 5);
        EXPECT_EQ(local.Year, 1999);
        EXPECT_EQ(remote.Year, c.answer.Year);
        EXPECT_EQ(trace, "Webserviceaufruf");
        const auto request = service.Requests().back();
        EXPECT_EQ(request.at("FUNCTION"), "U");
        EXPECT_EQ(request.at("FGUID"), kReference);
        EXPECT_EQ(request.at("TITLE"), "Song");
        EXPECT_EQ(request.at("TRACK"), "5");
    }
    // Every identification left its row and released every lock.
    EXPECT_EQ(comp.datacount(), comp.datacountloaded() + static_cast<int32_t>(std::size(cases)));
    for (int32_t row = 0; row < comp.datacount(); ++row)
        EXPECT_EQ(comp.afpLocked(row), 0) << row;
}

TEST_F(AFPIdentifyTest, UnknownTitleIsContributedAndNeverListed) {
    WriteTags(kFileTags);
    TFakeTagService::TReply reply;
    reply.tag = {"Ganz anders", "Andere", "", 9, 2020, "Pop", 0, 0};
    service.AnswerWith(reply);
    EXPECT_EQ(Identify(file), resultContributed);
    EXPECT_EQ(match, 0);
    EXPECT_EQ(rating, 0);
    EXPECT_EQ(remote.Title, "Ganz anders");
    EXPECT_EQ(fguid, reply.fguid);
    const auto request = service.Requests().back();
    EXPECT_EQ(request.at("FUNCTION"), "A");
    EXPECT_EQ(request.at("TITLE"), "Song");
    EXPECT_FALSE(request.at("AFPPART").empty());
}

TEST_F(AFPIdentifyTest, ServiceFailureRaisesAndReleasesTheLocks) {
    LoadReference();
    TFakeTagService::TReply reply;
    reply.status = 500;
    service.AnswerWith(reply);
    try {
        Identify(file);
        FAIL() << "no error raised";
    } catch (const EAFPIdentifyError& error) {
        EXPECT_TRUE(
            std::string(error.what())
                .starts_with("Fehler beim WebRequest(Update): 500 : http responsecode:500 "))
            << error.what();
    }
    EXPECT_EQ(trace, "Webserviceaufruf");
    for (int32_t row = 0; row < comp.datacount(); ++row)
        EXPECT_EQ(comp.afpLocked(row), 0) << row;
}

// An HTTP date (the other form of Retry-After), spelt as the protocol wants whatever the locale.
std::string HttpDate(std::chrono::system_clock::time_point when) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday],
                  utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                  utc.tm_sec);
    return text;
}

// A service over its fair-use limit answers 429 with Retry-After: the same batch goes again after
// the wait it asks for, as seconds or as a date, bounded however long it asks and however often; a
// stop ends the wait without asking again; an answer without a usable wait fails as any other.
TEST_F(AFPIdentifyTest, LookupWaitsAsTheServiceAsksBoundedAndStoppable) {
    const auto forever = std::vector<int32_t>(TAFPIdentify::kMostLookupWaits, 1);
    struct TCase {
        const char* name;
        std::string retryAfter;
        int refusals;
        bool stop;
        std::vector<int32_t> waits;
        bool found;
    };
    const std::vector<TCase> cases = {
        {"seconds", "7", 1, false, {7}, true},
        {"twice", "2", 2, false, {2, 2}, true},
        {"absurdly long", "1000000000", 1, false, {TAFPIdentify::kLongestLookupWait}, true},
        {"a date",
         HttpDate(std::chrono::system_clock::now() + std::chrono::seconds(120)),
         1,
         false,
         {120},
         true},
        {"none", "", 1, false, {}, false},
        {"unreadable", "bald", 1, false, {}, false},
        {"past", "0", 1, false, {}, false},
        {"never enough", "1", 1000, false, forever, false},
        {"stopped", "7", 1, true, {7}, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        service.ScriptLookup([&c](int call) {
            return call < c.refusals ? TFakeTagService::TLookupReply{429, c.retryAfter, ""}
                                     : TFakeTagService::TLookupReply{200, "", kReference};
        });
        RIdentifyTitle title;
        title.chromaprint = SyntheticChromaprint(5);
        std::vector<int32_t> waits;
        std::string error;
        const bool asked = TAFPIdentify::Lookup({&title}, api, error, [&](int32_t seconds) {
            waits.push_back(seconds);
            return !c.stop;
        });
        EXPECT_EQ(asked, c.found) << error;
        EXPECT_EQ(title.ref, c.found ? kReference : "");
        EXPECT_EQ(service.LookupCalls(), static_cast<int>(c.waits.size()) + (c.stop ? 0 : 1));
        if (c.name == std::string("a date")) {
            // The clock moves on between the date and its reading.
            ASSERT_EQ(waits.size(), 1u);
            EXPECT_NEAR(waits[0], 120, 5);
        } else {
            EXPECT_EQ(waits, c.waits);
        }
        if (!c.found && !c.stop) {
            EXPECT_NE(error.find("429"), std::string::npos) << error;
        }
    }
    // Without a wait (a single file outside a run) a refusal fails the lookup at once.
    service.ScriptLookup([](int) { return TFakeTagService::TLookupReply{429, "1", ""}; });
    RIdentifyTitle title;
    title.chromaprint = SyntheticChromaprint(5);
    std::string error;
    EXPECT_FALSE(TAFPIdentify::Lookup({&title}, api, error));
    EXPECT_EQ(service.LookupCalls(), 1);
}

// Most current taggers write ID3v2.4, whose year is the recording time TDRC: the year sent is
// its year, not 0.
TEST_F(AFPIdentifyTest, YearOfAVersion24TagIsContributed) {
    if (!HaveMutagen()) {
        GTEST_SKIP() << "python3-mutagen is not installed";
    }
    std::string output;
    ASSERT_EQ(RunPythonScript("import sys\n"
                              "from mutagen.id3 import ID3, TIT2, TDRC\n"
                              "tag = ID3()\n"
                              "tag.add(TIT2(encoding=3, text='Song'))\n"
                              "tag.add(TDRC(encoding=3, text='2004-05-06'))\n"
                              "tag.save(sys.argv[1], v2_version=4)\n",
                              {file}, &output),
              0)
        << output;
    TFakeTagService::TReply reply;
    reply.tag = {"Ganz anders", "", "", 0, 0, "", 0, 0};
    service.AnswerWith(reply);
    EXPECT_EQ(Identify(file), resultContributed);
    EXPECT_EQ(local.Year, 2004);
    const auto request = service.Requests().back();
    EXPECT_EQ(request.at("FUNCTION"), "A");
    EXPECT_EQ(request.at("YEAR"), "2004");
}

TEST_F(AFPIdentifyTest, OwnValuesComeFromBothTags) {
    // Only the ID3v1 tag has a title and a track; the extended tag has an album and no title.
    tagS.setTitle("Alt");
    tagS.setTrack("3");
    tagS.setYear("  ");
    ASSERT_TRUE(tagS.savetofile(file));
    WriteTags({"", "", "Neu", 0, 2004, "", 0, 0});
    ASSERT_TRUE(tagS.loadfromfile(file));
    ASSERT_TRUE(tagA.loadfromfile(file, false));
    TWebAPI_Tag values;
    TAFPIdentify::BuildLocalTag(tagS, tagA, values);
    EXPECT_EQ(values.Title, "Alt");
    EXPECT_EQ(values.Track, 3);
    EXPECT_EQ(values.Album, "Neu");
    EXPECT_EQ(values.Year, 2004);

    // As other taggers write them: a track with the album's total, a year as a date.
    struct TCase {
        std::string track, year;
        int32_t expectedTrack, expectedYear;
    };
    for (const TCase& c : std::vector<TCase>{{"9/12", "1999-05-01", 9, 1999},
                                             {" 7 / 10", "2001-11-03T20:15", 7, 2001},
                                             {"4", "2010", 4, 2010},
                                             {"x/12", "199-05-01", 0, 0}}) {
        SCOPED_TRACE(c.track + " " + c.year);
        tagA.setTrack(c.track);
        tagA.setYear(c.year);
        TWebAPI_Tag taken;
        TAFPIdentify::BuildLocalTag(tagS, tagA, taken);
        EXPECT_EQ(taken.Track, c.expectedTrack);
        EXPECT_EQ(taken.Year, c.expectedYear);
    }
}

// Each request carries the installation's user id, so that the service counts one vote per
// installation; an edit is sent only when the file's values differ from those before it.
TEST_F(AFPIdentifyTest, FollowUpActionsCallTheService) {
    WriteTags(kFileTags);
    TFakeTagService::TReply reply;
    reply.tag.Title = "Gemeinschaft";
    service.AnswerWith(reply);
    const std::string savedUserid = userid;
    userid = "KQWHDAYBNCXTLEPMVRSGOIJFU";
    TAFPIdentify::TagRate("F1", "T1");
    TAFPIdentify::TagDegrate("F2", "T2");
    TWebAPI_Tag before = kFileTags;
    before.Title = "Vorher";
    EXPECT_TRUE(TAFPIdentify::TagUpdate(file, "F3", "T3", local, remote, &before));
    EXPECT_EQ(remote.Title, "Gemeinschaft");
    // Unchanged values (a rename, a save of the same values) and no values before: no vote.
    TWebAPI_Tag unchanged;
    EXPECT_FALSE(TAFPIdentify::TagUpdate(file, "F3", "T3", unchanged, remote, &kFileTags));
    EXPECT_EQ(unchanged.Title, "Song");
    EXPECT_EQ(remote.Title, "");
    EXPECT_FALSE(TAFPIdentify::TagUpdate(file, "F3", "T3", unchanged, remote, nullptr));
    // A user id someone edited into something else is left out (the address votes instead).
    userid = "not<an>id";
    TAFPIdentify::TagRate("F1", "T1");
    userid = savedUserid;
    const auto requests = service.Requests();
    ASSERT_EQ(requests.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(requests[i].at("USERID"), "KQWHDAYBNCXTLEPMVRSGOIJFU") << i;
    EXPECT_EQ(requests[3].count("USERID"), 0u);
    EXPECT_EQ(requests[0].at("FUNCTION"), "R");
    EXPECT_EQ(requests[0].at("TGUID"), "T1");
    EXPECT_EQ(requests[1].at("FUNCTION"), "D");
    EXPECT_EQ(requests[1].at("FGUID"), "F2");
    EXPECT_EQ(requests[2].at("FUNCTION"), "U2");
    EXPECT_EQ(requests[2].at("FGUID"), "F3");
    EXPECT_EQ(requests[2].count("TGUID"), 0u);
    EXPECT_EQ(requests[2].at("TITLE"), "Song");
    EXPECT_EQ(local.Title, "Song");

    reply.status = 404;
    service.AnswerWith(reply);
    EXPECT_THROW(TAFPIdentify::TagRate("F1", "T1"), EAFPIdentifyError);
    try {
        TAFPIdentify::TagUpdate(file, "F3", "T3", local, remote, &before);
        FAIL() << "no error raised";
    } catch (const EAFPIdentifyError& error) {
        EXPECT_TRUE(std::string(error.what()).starts_with("Fehler beim Rating der Metadaten: 404"))
            << error.what();
    }
}

} // namespace
