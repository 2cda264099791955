// The field table against the codecs: every field goes through each format that keeps it and comes
// back; a format the table says cannot keep a field reads it back empty. And the tag document's
// Diff and Apply.

#include "tag_advanced_unit.h"
#include "tag_advanced_wav_unit.h"
#include "tag_document_unit.h"
#include "tag_fields_unit.h"
#include "tag_simple_unit.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A value for every field, each different and each one its format's rules allow (ID3v1: short
// texts, a genre of its list).
RAdvancedTags EveryField() {
    // Non-ASCII letters in title, artist and composer make each codec's text encoding part of the
    // round trip.
    RAdvancedTags tags;
    tags.Track = "7";
    tags.Title = "Titel mit Ä";
    tags.Artist = "Die Künstlerin";
    tags.Album = "Das Album";
    tags.Year = "1999";
    tags.genre = "Jazz";
    tags.comment = "Ein Kommentar";
    tags.orgartist = "Urheber";
    tags.composer = "Händel";
    tags.url = "https://example.org/lied";
    tags.copyright = "2024 Verlag";
    tags.encoder = "Kodierer";
    tags.bpm = "128";
    tags.v_groups = "Eins/Zwei";
    tags.v_rating = 4;
    tags.v_synchpos = 1500;
    return tags;
}

// Builds the five untagged source files once per suite in one temporary folder. Without ffmpeg,
// dir stays null and skipReason is set, and SetUp skips each test before it can touch dir;
// TearDownTestSuite deletes and resets both pointers.
class TagFieldTable : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!HaveProgram("ffmpeg")) {
            skipReason = new std::string("ffmpeg is missing");
            return;
        }
        dir = new TTempDir();
        // Two seconds of a 440 Hz sine from ffmpeg's lavfi source; -y overwrites an existing
        // output, and /dev/null as input keeps ffmpeg from reading the terminal.
        const std::string source = "ffmpeg -loglevel error -y -f lavfi -i sine=f=440:d=2 ";
        // ASSERT_EQ in this static void function returns on the first failed encode, so the files
        // after that one are never made.
        for (const auto& [file, codec] :
             std::vector<std::pair<std::string, std::string>>{{"plain.mp3", "libmp3lame"},
                                                              {"plain.flac", "flac"},
                                                              {"plain.ogg", "libvorbis"},
                                                              {"plain.m4a", "aac"},
                                                              {"plain.wma", "wmav2"}})
            ASSERT_EQ(RunCommand(source + "-c:a " + codec + " " +
                                 ShellQuote((dir->path() / file).string()) + " </dev/null"),
                      0)
                << file;
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
        delete skipReason;
        skipReason = nullptr;
    }
    void SetUp() override {
        if (skipReason != nullptr)
            GTEST_SKIP() << *skipReason;
    }

    static inline TTempDir* dir = nullptr;
    static inline std::string* skipReason = nullptr;
};

TEST_F(TagFieldTable, EveryFieldRoundTripsThroughEachFormatThatKeepsIt) {
    // column points at the RTagFieldInfo member that holds this format's key for a field; an empty
    // key means the format cannot keep that field.
    struct TFormat {
        const char* extension;
        const char* RTagFieldInfo::*column;
    };
    const TFormat formats[] = {{"mp3", &RTagFieldInfo::id3v2},
                               {"flac", &RTagFieldInfo::vorbis},
                               {"ogg", &RTagFieldInfo::vorbis},
                               {"m4a", &RTagFieldInfo::mp4},
                               {"wma", &RTagFieldInfo::asf}};
    const TTagDocument every(EveryField());
    for (const TFormat& format : formats) {
        SCOPED_TRACE(format.extension);
        // Each format starts from a fresh copy of its untagged file, overwriting any copy from an
        // earlier run, so no old tag is read back.
        const fs::path file = dir->path() / (std::string("every.") + format.extension);
        fs::copy_file(dir->path() / (std::string("plain.") + format.extension), file,
                      fs::copy_options::overwrite_existing);
        {
            // The block ends the writing object before the file is loaded again, so a separate
            // TAdvancedTag reads what the file holds.
            TAdvancedTag tag;
            ASSERT_TRUE(tag.loadfromfile(file.string(), true)) << tag.Error();
            every.SaveInto(tag);
            ASSERT_TRUE(tag.savetofile(file.string(), {}, true)) << tag.Error();
        }
        TAdvancedTag back;
        ASSERT_TRUE(back.loadfromfile(file.string(), true)) << back.Error();
        const TTagDocument read = TTagDocument::Of(back);
        for (const RTagFieldInfo& info : kTagFields) {
            // A field is kept when the format's column is non-empty; a field whose mp4 column is
            // empty must come back from the m4a file as an empty string.
            const bool kept = *(info.*format.column) != '\0';
            EXPECT_EQ(read.Value(info.field), kept ? every.Value(info.field) : std::string())
                << info.name;
        }
    }
}

TEST_F(TagFieldTable, TheID3v1SlotsRoundTrip) {
    const fs::path file = dir->path() / "simple.mp3";
    fs::copy_file(dir->path() / "plain.mp3", file, fs::copy_options::overwrite_existing);
    const TTagDocument every(EveryField());
    TSimpleTag simple;
    simple.setsupportedtags(every.SimpleValues());
    ASSERT_TRUE(simple.savetofile(file.string())) << simple.error();
    TSimpleTag back;
    ASSERT_TRUE(back.loadfromfile(file.string()));
    const TTagDocument read = TTagDocument::Of(back.supportedtags());
    // Unlike the other columns, id3v1 marks a field it cannot keep with a null pointer, not with
    // an empty string.
    for (const RTagFieldInfo& info : kTagFields)
        EXPECT_EQ(read.Value(info.field),
                  info.id3v1 != nullptr ? every.Value(info.field) : std::string())
            << info.name;
}

// WAV tags are only read: an INFO list under the table's ids gives every field it names.
TEST(TagFieldTableWav, EveryRiffIdIsRead) {
    const TTagDocument every(EveryField());
    std::vector<std::uint8_t> list = {'I', 'N', 'F', 'O'};
    // Each field becomes a RIFF chunk: a four-byte id, a 32-bit size written low byte first, the
    // value with its NUL, and a pad byte when that size is odd. Year "1999" gives size 5, bytes 05
    // 00 00 00, five value bytes and one pad byte; Track "7" gives size 2 and no pad byte.
    for (const RTagFieldInfo& info : kTagFields) {
        if (*info.riff == '\0')
            continue;
        const std::string value = every.Value(info.field) + '\0';
        list.insert(list.end(), info.riff, info.riff + 4);
        for (int shift = 0; shift < 32; shift += 8)
            list.push_back(static_cast<std::uint8_t>(value.size() >> shift));
        list.insert(list.end(), value.begin(), value.end());
        if (value.size() % 2 != 0)
            list.push_back(0);
    }
    RAdvancedTags read;
    ReadRiffInfoList(list, read);
    const TTagDocument document(read);
    for (const RTagFieldInfo& info : kTagFields)
        EXPECT_EQ(document.Value(info.field),
                  *info.riff != '\0' ? every.Value(info.field) : std::string())
            << info.name;
}

// Diff pairs the own value with the community value for each field that differs. Album, equal on
// both sides, and bpm, empty on the community side, give no change; Artist, missing in the own
// tags, comes with an empty old value.
TEST(TagDocument, ApplyTakesOnlyTheChosenChanges) {
    RAdvancedTags own;
    own.Title = "Eigener Titel";
    own.Album = "Eigenes Album";
    own.Track = "3/12";
    own.bpm = "90";
    RAdvancedTags community;
    community.Title = "Titel der Community";
    community.Album = "Eigenes Album"; // the same: no change
    community.Track = "3";
    community.Artist = "Neu";
    // community.bpm empty: takes nothing away
    const TTagDocument ownDocument(own);
    const RTagChanges changes = Diff(ownDocument, TTagDocument(community));
    ASSERT_EQ(changes, (RTagChanges{{TTagField::Track, "3/12", "3"},
                                    {TTagField::Title, "Eigener Titel", "Titel der Community"},
                                    {TTagField::Artist, "", "Neu"}}));

    // Each Apply works on a copy, so both start from the unchanged ownDocument.
    TTagDocument chosen = ownDocument;
    // Album is chosen but has no change, and Track and Artist are not chosen, so only the title is
    // taken.
    chosen.Apply(changes, {TTagField::Title, TTagField::Album});
    RAdvancedTags expected = own;
    expected.Title = "Titel der Community";
    EXPECT_EQ(chosen.Values(), expected);

    TTagDocument all = ownDocument;
    // Without a choice every listed change is applied, including the shorter track number.
    all.Apply(changes);
    expected.Track = "3";
    expected.Artist = "Neu";
    EXPECT_EQ(all.Values(), expected);
}

} // namespace
