#include "fault_injection.h"
#include "tag_advanced_unit.h"
#include "tag_simple_unit.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

// A save that fails part-way (file size limit, read-only directory, full file system) or is
// refused (content that is not MPEG audio, no right to write the file or to keep its owner, hard
// links) must leave the user's file byte for byte as it was and remove its temporary file. Each
// save runs in a child process (see fault_injection.h).

namespace {

// An owner and a group that are neither the ordinary user's nor root's.
constexpr uid_t kOtherUser = 4242;
constexpr gid_t kOtherGroup = 4343;

constexpr std::size_t kAudioSize = 6 * 1024 * 1024 + 333; // more than one copy chunk

// An ID3v2.3 tag with a title and some padding.
std::vector<std::uint8_t> OldID3v2Tag() {
    std::vector<std::uint8_t> bytes = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0};
    const std::string title = "Old title";
    const std::uint32_t frameSize = static_cast<std::uint32_t>(title.size() + 1);
    const std::vector<std::uint8_t> frame = {
        'T', 'I', 'T', '2', 0, 0, 0, static_cast<std::uint8_t>(frameSize), 0, 0, 0};
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    bytes.insert(bytes.end(), title.begin(), title.end());
    bytes.resize(bytes.size() + 20); // padding
    bytes[9] = static_cast<std::uint8_t>(bytes.size() - 10);
    return bytes;
}

// An MP3 stand-in: an ID3v2.3 tag with a title, audio bytes, an ID3v1 tag.
std::vector<std::uint8_t> TaggedFile() {
    std::vector<std::uint8_t> bytes = OldID3v2Tag();
    for (std::size_t index = 0; index < kAudioSize; ++index)
        bytes.push_back(static_cast<std::uint8_t>(0xFF - index % 97));
    TID3v1Block v1 = EncodeID3v1Block({.Title = "Old v1 title"});
    bytes.insert(bytes.end(), v1.begin(), v1.end());
    return bytes;
}

struct TSaveKind {
    const char* what;
    TFaultWrite save;
};

bool SaveID3v2(const std::string& file, std::string& error) {
    TAdvancedTag tag;
    const bool saved = tag.loadfromfile(file, true) && [&] {
        tag.setTitle("A new and longer title than before");
        tag.setArtist("Artist");
        return tag.savetofile(file, PcbTagUserProcess{}, true);
    }();
    error = tag.Error();
    return saved;
}

const std::vector<TSaveKind>& SaveKinds() {
    static const std::vector<TSaveKind> kinds = {
        {"ID3v1 save",
         [](const std::string& file, std::string& error) {
             TSimpleTag tag;
             tag.setTitle("New v1 title");
             const bool saved = tag.savetofile(file);
             error = tag.error();
             return saved;
         }},
        {"ID3v1 kill",
         [](const std::string& file, std::string& error) {
             TSimpleTag tag;
             const bool saved = tag.kill(file);
             error = tag.error();
             return saved;
         }},
        {"ID3v2 save", SaveID3v2},
        {"ID3v2 kill",
         [](const std::string& file, std::string& error) {
             TAdvancedTag tag;
             const bool saved = tag.kill(file, PcbTagUserProcess{});
             error = tag.Error();
             return saved;
         }},
    };
    return kinds;
}

// Saves in a child, as the ordinary user when asked, and judges the outcome.
TFaultOutcome SaveInChild(const TSaveKind& kind, const std::filesystem::path& file,
                          const std::string& expectedError = {}, bool unprivileged = false) {
    const TBeforeWrite before(file);
    return RunInChild([&] {
        if (unprivileged && !ActAsOrdinaryUser())
            return TFaultOutcome::Skipped;
        std::string error;
        const bool saved = kind.save(file.string(), error);
        return before.Judge(saved, error, expectedError);
    });
}

} // namespace

TEST(FaultSafety, FileSizeLimitAtEveryStage) {
    const std::vector<std::uint8_t> original = TaggedFile();
    for (const TSaveKind& kind : SaveKinds()) {
        // The same save without a limit succeeds (the failures below come from the limit) and
        // tells the size the new file needs.
        std::uint64_t savedSize = 0;
        {
            TTempDir dir;
            const std::filesystem::path file = dir / "song.mp3";
            WriteFileBytes(file, original);
            EXPECT_EQ(ReplaceUnderFileSizeLimit(RLIM_INFINITY, file, kind.save),
                      TFaultOutcome::Written)
                << kind.what;
            EXPECT_NE(ReadFileBytes(file), original) << kind.what;
            EXPECT_FALSE(HasTemporaryFile(dir.path())) << kind.what;
            savedSize = std::filesystem::file_size(file);
        }
        // No room at all; inside the new tag; between two copy chunks; one byte short of the end.
        for (const rlim_t limit :
             {rlim_t{0}, rlim_t{40}, rlim_t{5 * 1024 * 1024 + 7}, rlim_t{savedSize - 1}}) {
            TTempDir dir;
            const std::filesystem::path file = dir / "song.mp3";
            WriteFileBytes(file, original);
            EXPECT_EQ(ReplaceUnderFileSizeLimit(limit, file, kind.save),
                      TFaultOutcome::FailedCleanly)
                << kind.what << ", limit " << limit;
        }
    }
}

TEST(FaultSafety, ReadOnlyDirectory) {
    const std::vector<std::uint8_t> original = TaggedFile();
    for (const TSaveKind& kind : SaveKinds()) {
        const TFaultOutcome outcome = ReplaceInReadOnlyDirectory(original, "song.mp3", kind.save);
        if (outcome == TFaultOutcome::Skipped)
            GTEST_SKIP() << "cannot drop root rights";
        EXPECT_EQ(outcome, TFaultOutcome::FailedCleanly) << kind.what;
    }
}

TEST(FaultSafety, FullFileSystem) {
    const std::vector<std::uint8_t> original = TaggedFile();
    for (const TSaveKind& kind : SaveKinds()) {
        const TFaultOutcome outcome = ReplaceOnSmallFileSystem(
            original, original.size() + original.size() / 2, "song.mp3", kind.save);
        if (outcome == TFaultOutcome::Skipped)
            GTEST_SKIP() << "no rights to mount a small file system";
        EXPECT_EQ(outcome, TFaultOutcome::FailedCleanly) << kind.what;
    }
}

// Saves the system refuses: each leaves the file byte for byte and says why. The rights cases run
// as an ordinary user (root passes every permission check) on files root prepared.
TEST(FaultSafety, RefusedSavesLeaveTheFile) {
    namespace fs = std::filesystem;
    struct TRefusal {
        const char* what;
        // Prepares directory and file (the directory is the file's, below a 0755 one).
        std::function<void(const fs::path& directory, const fs::path& file)> prepare;
        bool unprivileged; // the save runs with the ordinary user's rights
        const char* error; // part of the error text
    };
    const auto own = [](const fs::path& path, uid_t user, gid_t group, fs::perms mode) {
        ASSERT_EQ(::chown(path.c_str(), user, group), 0) << path;
        fs::permissions(path, mode);
    };
    const std::vector<TRefusal> refusals = {
        {"read-only file of the user's own",
         [&](const fs::path& directory, const fs::path& file) {
             own(directory, kOrdinaryUser, kOrdinaryGroup, fs::perms(0755));
             own(file, kOrdinaryUser, kOrdinaryGroup, fs::perms(0444));
         },
         true, "Keine Schreibberechtigung für die Datei"},
        {"another user's file, writable by all, in a directory writable by all",
         [&](const fs::path& directory, const fs::path& file) {
             own(directory, kOtherUser, kOtherGroup, fs::perms(0777));
             own(file, kOtherUser, kOtherGroup, fs::perms(0666));
         },
         true, "Datei gehört einem anderen Benutzer"},
        {"another user's file, read-only for others, in a directory writable by all",
         [&](const fs::path& directory, const fs::path& file) {
             own(directory, kOtherUser, kOtherGroup, fs::perms(0777));
             own(file, kOtherUser, kOtherGroup, fs::perms(0644));
         },
         true, "Keine Schreibberechtigung für die Datei"},
        {"the user's file in a group the user is not in",
         [&](const fs::path& directory, const fs::path& file) {
             own(directory, kOrdinaryUser, kOrdinaryGroup, fs::perms(0755));
             own(file, kOrdinaryUser, kOtherGroup, fs::perms(0664));
         },
         true, "Gruppe, der dieser Benutzer nicht angehört"},
        {"a file with a second hard link (refused for root too)",
         [](const fs::path& directory, const fs::path& file) {
             fs::create_hard_link(file, directory / "same song.mp3");
         },
         false, "Datei hat 2 harte Links"},
    };
    const std::vector<std::uint8_t> original = TaggedFile();
    std::vector<std::string> skipped;
    for (const TRefusal& refusal : refusals) {
        if (refusal.unprivileged && ::geteuid() != 0) {
            skipped.push_back(refusal.what);
            continue;
        }
        for (const TSaveKind& kind : SaveKinds()) {
            TTempDir dir;
            fs::permissions(dir.path(), fs::perms(0755));
            const fs::path directory = dir / "album";
            fs::create_directory(directory);
            const fs::path file = directory / "song.mp3";
            WriteFileBytes(file, original);
            refusal.prepare(directory, file);
            EXPECT_EQ(SaveInChild(kind, file, refusal.error, refusal.unprivileged),
                      TFaultOutcome::FailedCleanly)
                << refusal.what << ", " << kind.what;
            // Every other name of the file still shows the old contents, too.
            for (const auto& entry : fs::directory_iterator(directory))
                EXPECT_TRUE(ReadFileBytes(entry.path()) == original)
                    << entry.path().filename() << " changed, " << refusal.what << ", " << kind.what;
        }
    }
    if (!skipped.empty())
        GTEST_SKIP() << "not root: cannot prepare other users' files for " << skipped.size()
                     << " cases, the first: " << skipped.front();
}

// Root may give a file any owner: a save keeps the owner, group and mode of another user's file.
TEST(FaultSafety, PrivilegedSaveKeepsOwnerGroupAndMode) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "not root: cannot prepare another user's file";
    const std::vector<std::uint8_t> original = TaggedFile();
    for (const TSaveKind& kind : SaveKinds()) {
        TTempDir dir;
        const std::filesystem::path file = dir / "song.mp3";
        WriteFileBytes(file, original);
        ASSERT_EQ(::chown(file.c_str(), kOtherUser, kOtherGroup), 0);
        std::filesystem::permissions(file, std::filesystem::perms(0640));
        EXPECT_EQ(SaveInChild(kind, file), TFaultOutcome::Written) << kind.what;
        struct stat status {};
        ASSERT_EQ(::stat(file.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, kOtherUser) << kind.what;
        EXPECT_EQ(status.st_gid, kOtherGroup) << kind.what;
        EXPECT_EQ(status.st_mode & 07777, 0640u) << kind.what;
        EXPECT_NE(ReadFileBytes(file), original) << kind.what;
        EXPECT_FALSE(HasTemporaryFile(dir.path())) << kind.what;
    }
}

// An ID3v2 tag goes only in front of MPEG audio: files of other containers named .mp3, as real
// encoders make them, are refused; genuine MP3s, also with big padding or junk before the first
// frame, are saved.
TEST(FaultSafety, ContentOtherThanMPEGAudioIsRefused) {
    for (const char* program : {"sox", "lame", "flac", "oggenc", "ffmpeg"}) {
        if (!HaveProgram(program))
            GTEST_SKIP() << program << " is not installed";
    }
    TTempDir sources;
    const auto source = [&](const std::string& name) { return (sources / name).string(); };
    const auto make = [](const std::string& command) {
        ASSERT_EQ(RunCommand(command + " >/dev/null 2>&1"), 0) << command;
    };
    // A plucked chord that starts quietly and fades out.
    make("sox -n -r 44100 -c 2 -b 16 " + ShellQuote(source("music.wav")) +
         " synth 4 pluck C3 pluck G3 tremolo 3 40 fade q 0.5 4 1.5");
    const std::string ffmpeg = "ffmpeg -loglevel error -y -i " + ShellQuote(source("music.wav"));
    make(ffmpeg + " -metadata title=Song " + ShellQuote(source("ffmpeg.wav"))); // with a LIST
    make("oggenc -Q " + ShellQuote(source("music.wav")) + " -o " + ShellQuote(source("music.ogg")));
    make("flac -s -f " + ShellQuote(source("music.wav")) + " -o " +
         ShellQuote(source("music.flac")));
    make(ffmpeg + " -c:a aac " + ShellQuote(source("music.m4a")));
    make(ffmpeg + " -c:a wmav2 " + ShellQuote(source("music.wma")));
    make(ffmpeg + " -c:a flac " + ShellQuote(source("music.mka")));
    make("sox " + ShellQuote(source("music.wav")) + " " + ShellQuote(source("music.aiff")));
    make("lame --quiet -b 128 " + ShellQuote(source("music.wav")) + " " +
         ShellQuote(source("lame.mp3")));
    make("lame --quiet -b 128 --tt Song --pad-id3v2-size 200000 " +
         ShellQuote(source("music.wav")) + " " + ShellQuote(source("padded.mp3")));
    make(ffmpeg + " -c:a libmp3lame -metadata title=Song " + ShellQuote(source("ffmpeg.mp3")));

    const auto bytesOf = [&](const std::string& name) { return ReadFileBytes(source(name)); };
    const auto join = [](std::vector<std::uint8_t> first, const std::vector<std::uint8_t>& second) {
        first.insert(first.end(), second.begin(), second.end());
        return first;
    };
    struct TContent {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* container; // nullptr: MPEG audio, saved
    };
    const std::vector<TContent> contents = {
        {"WAV by ffmpeg", bytesOf("ffmpeg.wav"), "RIFF"},
        {"WAV behind an ID3v2 tag", join(OldID3v2Tag(), bytesOf("ffmpeg.wav")), "RIFF"},
        {"Ogg Vorbis", bytesOf("music.ogg"), "Ogg"},
        {"FLAC", bytesOf("music.flac"), "FLAC"},
        {"AAC in MP4", bytesOf("music.m4a"), "MP4"},
        {"WMA", bytesOf("music.wma"), "ASF"},
        {"Matroska", bytesOf("music.mka"), "Matroska"},
        {"AIFF", bytesOf("music.aiff"), "AIFF"},
        {"MP3 by lame", bytesOf("lame.mp3"), nullptr},
        {"MP3 with 200 kB of ID3v2 padding", bytesOf("padded.mp3"), nullptr},
        {"MP3 by ffmpeg (ID3v2.4)", bytesOf("ffmpeg.mp3"), nullptr},
        {"MP3 with junk before the first frame",
         join(join(OldID3v2Tag(), std::vector<std::uint8_t>(3000, 0)), bytesOf("lame.mp3")),
         nullptr},
    };
    const TSaveKind save{"ID3v2 save", SaveID3v2};
    for (const TContent& content : contents) {
        TTempDir dir;
        const std::string file = (dir / "song.mp3").string();
        WriteFileBytes(file, content.bytes);
        const std::string error =
            content.container == nullptr
                ? std::string()
                : "Datei ist keine MPEG-Audiodatei (" + std::string(content.container) + ")";
        const TFaultOutcome outcome = SaveInChild(save, file, error);
        if (content.container != nullptr) {
            EXPECT_EQ(outcome, TFaultOutcome::FailedCleanly) << content.what;
            continue;
        }
        EXPECT_EQ(outcome, TFaultOutcome::Written) << content.what;
        TAdvancedTag tag;
        ASSERT_TRUE(tag.loadfromfile(file, false)) << content.what;
        EXPECT_EQ(tag.Title(), "A new and longer title than before") << content.what;
        EXPECT_EQ(RunCommand("ffmpeg -loglevel fatal -i " + ShellQuote(file) + " -f null - 2>&1"),
                  0)
            << content.what;
    }
}
