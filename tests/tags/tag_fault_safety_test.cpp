#include "tag_advanced_unit.h"
#include "tag_simple_unit.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// A save that fails part-way (file size limit, read-only directory, full file system) must leave
// the user's file byte for byte as it was and remove its temporary file. Each save runs in a child
// process, which sets up the fault, saves, checks, and reports by its exit status.

namespace {

// Exit statuses of the child.
constexpr int kFailedCleanly = 0; // save reported failure, original intact, no temporary file
constexpr int kSaved = 1;         // save reported success
constexpr int kOriginalChanged = 2;
constexpr int kTemporaryLeft = 3;
constexpr int kSkipped = 77; // the fault cannot be set up here

constexpr std::size_t kAudioSize = 6 * 1024 * 1024 + 333; // more than one copy chunk

// An MP3 stand-in: an ID3v2.3 tag with a title, audio bytes, an ID3v1 tag.
std::vector<std::uint8_t> TaggedFile() {
    std::vector<std::uint8_t> bytes = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0};
    const std::string title = "Old title";
    const std::uint32_t frameSize = static_cast<std::uint32_t>(title.size() + 1);
    const std::vector<std::uint8_t> frame = {
        'T', 'I', 'T', '2', 0, 0, 0, static_cast<std::uint8_t>(frameSize), 0, 0, 0};
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    bytes.insert(bytes.end(), title.begin(), title.end());
    bytes.resize(bytes.size() + 20); // padding
    bytes[9] = static_cast<std::uint8_t>(bytes.size() - 10);
    for (std::size_t index = 0; index < kAudioSize; ++index)
        bytes.push_back(static_cast<std::uint8_t>(0xFF - index % 97));
    TID3v1Block v1 = EncodeID3v1Block({.Title = "Old v1 title"});
    bytes.insert(bytes.end(), v1.begin(), v1.end());
    return bytes;
}

struct TSaveKind {
    const char* what;
    std::function<bool(const std::string& file)> save;
};

const std::vector<TSaveKind>& SaveKinds() {
    static const std::vector<TSaveKind> kinds = {
        {"ID3v1 save",
         [](const std::string& file) {
             TSimpleTag tag;
             tag.setTitle("New v1 title");
             return tag.savetofile(file);
         }},
        {"ID3v1 kill", [](const std::string& file) { return TSimpleTag().kill(file); }},
        {"ID3v2 save",
         [](const std::string& file) {
             TAdvancedTag tag;
             if (!tag.loadfromfile(file, true))
                 return false;
             tag.setTitle("A new and longer title than before");
             tag.setArtist("Artist");
             return tag.savetofile(file, PcbTagUserProcess{}, true);
         }},
        {"ID3v2 kill",
         [](const std::string& file) { return TAdvancedTag().kill(file, PcbTagUserProcess{}); }},
    };
    return kinds;
}

bool HasTemporaryFile(const std::filesystem::path& directory) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        if (entry.path().extension() == ".tmp")
            return true;
    }
    return false;
}

// In the child: saves under the fault already set up and checks the outcome.
int SaveAndCheck(const std::string& file, const std::vector<std::uint8_t>& original,
                 const TSaveKind& kind) {
    const bool saved = kind.save(file);
    // The checks must not run into the fault themselves: lift a file size limit again (the hard
    // limit was left alone).
    rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &unlimited);
    if (saved)
        return kSaved;
    if (ReadFileBytes(file) != original)
        return kOriginalChanged;
    if (HasTemporaryFile(std::filesystem::path(file).parent_path()))
        return kTemporaryLeft;
    return kFailedCleanly;
}

int RunChild(const std::function<int()>& child) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        int status = kSkipped;
        try {
            status = child();
        } catch (...) {
            status = 99;
        }
        ::_exit(status);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

const char* Outcome(int status) {
    switch (status) {
    case kFailedCleanly:
        return "failed cleanly";
    case kSaved:
        return "saved";
    case kOriginalChanged:
        return "ORIGINAL CHANGED";
    case kTemporaryLeft:
        return "TEMPORARY FILE LEFT";
    case kSkipped:
        return "skipped";
    default:
        return "crashed";
    }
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
            const std::string file = (dir / "song.mp3").string();
            WriteFileBytes(file, original);
            EXPECT_EQ(RunChild([&] { return SaveAndCheck(file, original, kind); }), kSaved)
                << kind.what;
            EXPECT_NE(ReadFileBytes(file), original) << kind.what;
            EXPECT_FALSE(HasTemporaryFile(dir.path())) << kind.what;
            savedSize = std::filesystem::file_size(file);
        }
        // No room at all; inside the new tag; between two copy chunks; one byte short of the end.
        for (const rlim_t limit :
             {rlim_t{0}, rlim_t{40}, rlim_t{5 * 1024 * 1024 + 7}, rlim_t{savedSize - 1}}) {
            TTempDir dir;
            const std::string file = (dir / "song.mp3").string();
            WriteFileBytes(file, original);
            const int status = RunChild([&] {
                std::signal(SIGXFSZ, SIG_IGN); // as the programs do: a write error, not death
                rlimit limited{limit, RLIM_INFINITY};
                if (::setrlimit(RLIMIT_FSIZE, &limited) != 0)
                    return kSkipped;
                return SaveAndCheck(file, original, kind);
            });
            EXPECT_EQ(status, kFailedCleanly)
                << kind.what << ", limit " << limit << ": " << Outcome(status);
        }
    }
}

TEST(FaultSafety, ReadOnlyDirectory) {
    const std::vector<std::uint8_t> original = TaggedFile();
    for (const TSaveKind& kind : SaveKinds()) {
        TTempDir dir;
        const std::filesystem::path directory = dir / "album";
        std::filesystem::create_directory(directory);
        const std::string file = (directory / "song.mp3").string();
        WriteFileBytes(file, original);
        std::filesystem::permissions(file, std::filesystem::perms(0644));
        std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
        std::filesystem::permissions(directory, std::filesystem::perms(0555));
        const int status = RunChild([&] {
            // root writes anywhere: take the rights of an ordinary user for this save.
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                return kSkipped;
            return SaveAndCheck(file, original, kind);
        });
        std::filesystem::permissions(directory, std::filesystem::perms(0755));
        if (status == kSkipped)
            GTEST_SKIP() << "cannot drop root rights";
        EXPECT_EQ(status, kFailedCleanly) << kind.what << ": " << Outcome(status);
        EXPECT_EQ(ReadFileBytes(file), original) << kind.what;
    }
}

TEST(FaultSafety, FullFileSystem) {
    const std::vector<std::uint8_t> original = TaggedFile();
    for (const TSaveKind& kind : SaveKinds()) {
        TTempDir dir;
        const std::filesystem::path mountPoint = dir / "small";
        std::filesystem::create_directory(mountPoint);
        const int status = RunChild([&] {
            // A small tmpfs in a mount namespace of the child's own: it vanishes with the child.
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return kSkipped;
            const std::string options =
                "size=" + std::to_string(original.size() + original.size() / 2);
            if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, options.c_str()) != 0)
                return kSkipped;
            const std::string file = (mountPoint / "song.mp3").string();
            WriteFileBytes(file, original);
            return SaveAndCheck(file, original, kind);
        });
        if (status == kSkipped)
            GTEST_SKIP() << "no rights to mount a small file system";
        EXPECT_EQ(status, kFailedCleanly) << kind.what << ": " << Outcome(status);
    }
}
