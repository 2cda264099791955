#include "tag_advanced_datahandler_unit.h"
#include "tag_advanced_unit.h"
#include "tag_simple_unit.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <latch>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <csignal>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

// A save holds the user's file for its whole length and replaces it only when nobody else has
// written to it: another program still writing the file, or a second save of it, must never lose
// a byte. Temporary files of killed saves are cleared away, and the replacement keeps the
// original's extended attributes and access control list.

namespace {

const std::string kBusy = "wird gerade von einem anderen Programm geändert";

void AppendBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
    const int handle = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(::write(handle, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(handle);
}

void OverwriteBytes(const std::filesystem::path& file, std::int64_t offset,
                    const std::vector<std::uint8_t>& bytes) {
    const int handle = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(::pwrite(handle, bytes.data(), bytes.size(), offset),
              static_cast<ssize_t>(bytes.size()));
    ::close(handle);
}

} // namespace

// Another program writes the file while a save reads or copies it (a copy still coming in), or
// has changed it since the tags were loaded: the save is refused as busy, and the file keeps
// every byte the other program wrote.
TEST(SaveGuard, AnotherProgramWritingTheFileIsNeverCutOff) {
    const std::vector<std::uint8_t> music = RepeatedMusicMp3(8 * 1024 * 1024);
    if (music.empty())
        GTEST_SKIP() << "sox or lame is not installed";
    const std::vector<std::uint8_t> more(300'000, 0x5A);
    struct TCase {
        const char* what;
        bool duringCopy; // else between the load and the save
        std::function<void(const std::filesystem::path&)> write;
        std::function<std::vector<std::uint8_t>()> expected;
    };
    const std::vector<TCase> cases = {
        {"appends while the save copies", true,
         [&](const std::filesystem::path& file) { AppendBytes(file, more); },
         [&] {
             std::vector<std::uint8_t> bytes = music;
             bytes.insert(bytes.end(), more.begin(), more.end());
             return bytes;
         }},
        {"rewrites bytes in place (same size) while the save copies", true,
         [&](const std::filesystem::path& file) { OverwriteBytes(file, 4'000'000, more); },
         [&] {
             std::vector<std::uint8_t> bytes = music;
             std::copy(more.begin(), more.end(), bytes.begin() + 4'000'000);
             return bytes;
         }},
        {"appends after the load", false,
         [&](const std::filesystem::path& file) { AppendBytes(file, more); },
         [&] {
             std::vector<std::uint8_t> bytes = music;
             bytes.insert(bytes.end(), more.begin(), more.end());
             return bytes;
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TTempDir dir;
        const std::filesystem::path file = dir / "song.mp3";
        WriteFileBytes(file, music);
        TAdvancedTag tag;
        ASSERT_TRUE(tag.loadfromfile(file.string(), true)) << tag.Error();
        tag.setTitle("New title");
        if (!c.duringCopy)
            c.write(file);
        bool written = false;
        const auto progress = [&](std::int64_t total, std::int64_t, const std::string&) {
            if (c.duringCopy && total > 0 && !written) {
                written = true;
                c.write(file);
            }
        };
        EXPECT_FALSE(tag.savetofile(file.string(), progress, true));
        EXPECT_NE(tag.Error().find(kBusy), std::string::npos) << tag.Error();
        EXPECT_TRUE(ReadFileBytes(file) == c.expected());
        EXPECT_TRUE(TemporaryFileNames(dir.path()).empty());
    }
}

// Two saves of one file at the same time, 20 times over: each either succeeds or is refused as
// busy, and the file holds the change of every save that reported success. A save of the ID3v1
// tag and one of the extended tag change different parts: both may succeed, and both changes stay.
TEST(SaveGuard, ConcurrentSavesNeverLoseAChange) {
    const std::vector<std::uint8_t> music = RepeatedMusicMp3(6 * 1024 * 1024);
    if (music.empty())
        GTEST_SKIP() << "sox or lame is not installed";
    using TSave = std::function<bool(const std::string& file, int pair, std::string& error)>;
    using TCheck = std::function<bool(const std::string& file, int pair)>;
    const TSave saveTitle = [](const std::string& file, int pair, std::string& error) {
        TAdvancedTag tag;
        if (!tag.loadfromfile(file, true))
            return false;
        tag.setTitle("Title " + std::to_string(pair));
        const bool saved = tag.savetofile(file, PcbTagUserProcess{}, true);
        error = tag.Error();
        return saved;
    };
    const TSave saveArtist = [](const std::string& file, int pair, std::string& error) {
        TAdvancedTag tag;
        if (!tag.loadfromfile(file, true))
            return false;
        tag.setArtist("Artist " + std::to_string(pair));
        const bool saved = tag.savetofile(file, PcbTagUserProcess{}, true);
        error = tag.Error();
        return saved;
    };
    const TSave saveSimpleTitle = [](const std::string& file, int pair, std::string& error) {
        TSimpleTag tag;
        if (!tag.loadfromfile(file))
            return false;
        tag.setTitle("Old " + std::to_string(pair));
        const bool saved = tag.savetofile(file);
        error = tag.error();
        return saved;
    };
    const auto advancedField = [](auto getter, std::string prefix) -> TCheck {
        return [=](const std::string& file, int pair) {
            TAdvancedTag tag;
            return tag.loadfromfile(file, true) && getter(tag) == prefix + std::to_string(pair);
        };
    };
    const TCheck hasTitle =
        advancedField([](const TAdvancedTag& tag) { return tag.Title(); }, "Title ");
    const TCheck hasArtist =
        advancedField([](const TAdvancedTag& tag) { return tag.Artist(); }, "Artist ");
    const TCheck hasSimpleTitle = [](const std::string& file, int pair) {
        TSimpleTag tag;
        return tag.loadfromfile(file) && tag.Title() == "Old " + std::to_string(pair);
    };

    struct TPairKind {
        const char* what;
        TSave first, second;
        TCheck firstKept, secondKept;
    };
    const std::vector<TPairKind> kinds = {
        {"two saves of the extended tag", saveTitle, saveArtist, hasTitle, hasArtist},
        {"the ID3v1 tag and the extended tag", saveSimpleTitle, saveArtist, hasSimpleTitle,
         hasArtist},
    };
    for (const TPairKind& kind : kinds) {
        SCOPED_TRACE(kind.what);
        for (int pair = 0; pair < 20; ++pair) {
            TTempDir dir;
            const std::string file = (dir / "song.mp3").string();
            WriteFileBytes(file, music);
            bool saved[2] = {false, false};
            std::string errors[2];
            std::latch start(2);
            const auto run = [&](int index, const TSave& save) {
                start.arrive_and_wait();
                saved[index] = save(file, pair, errors[index]);
            };
            std::thread first(run, 0, kind.first);
            std::thread second(run, 1, kind.second);
            first.join();
            second.join();
            EXPECT_TRUE(saved[0] || saved[1]) << "pair " << pair << ": both refused";
            for (int index = 0; index < 2; ++index)
                EXPECT_TRUE(saved[index] || errors[index].find(kBusy) != std::string::npos)
                    << "pair " << pair << ": " << errors[index];
            if (saved[0]) {
                EXPECT_TRUE(kind.firstKept(file, pair)) << "pair " << pair << ": first lost";
            }
            if (saved[1]) {
                EXPECT_TRUE(kind.secondKept(file, pair)) << "pair " << pair << ": second lost";
            }
            EXPECT_TRUE(TemporaryFileNames(dir.path()).empty());
        }
    }
}

// The tag editor's order: both tags loaded, then the ID3v1 tag saved, then the extended tag (and
// the other way round). The saves of this process in between are no outside change; a change by
// another program after the load still is.
TEST(SaveGuard, OwnSavesOfTheOtherTagAreNoOutsideChange) {
    const std::vector<std::uint8_t> music = RepeatedMusicMp3(300'000);
    if (music.empty())
        GTEST_SKIP() << "sox or lame is not installed";
    for (const bool simpleFirst : {true, false}) {
        SCOPED_TRACE(simpleFirst ? "ID3v1 first" : "extended first");
        TTempDir dir;
        const std::string file = (dir / "song.mp3").string();
        WriteFileBytes(file, music);
        TSimpleTag simple;
        TAdvancedTag advanced;
        ASSERT_TRUE(simple.loadfromfile(file));
        ASSERT_TRUE(advanced.loadfromfile(file, true));
        simple.setTitle("v1");
        advanced.setTitle("v2");
        const auto saveSimple = [&] { return simple.savetofile(file); };
        const auto saveAdvanced = [&] {
            return advanced.savetofile(file, PcbTagUserProcess{}, true);
        };
        ASSERT_TRUE(simpleFirst ? saveSimple() : saveAdvanced());
        ASSERT_TRUE(simpleFirst ? saveAdvanced() : saveSimple())
            << advanced.Error() << simple.error();
        // Saving again after its own save needs no new load.
        advanced.setArtist("again");
        ASSERT_TRUE(saveAdvanced()) << advanced.Error();
        TSimpleTag simpleCheck;
        TAdvancedTag advancedCheck;
        ASSERT_TRUE(simpleCheck.loadfromfile(file));
        ASSERT_TRUE(advancedCheck.loadfromfile(file, true));
        EXPECT_EQ(simpleCheck.Title(), "v1");
        EXPECT_EQ(advancedCheck.Title(), "v2");
        EXPECT_EQ(advancedCheck.Artist(), "again");

        // Another program changes the file: the next save without a new load is refused.
        AppendBytes(file, {1, 2, 3});
        const std::vector<std::uint8_t> changed = ReadFileBytes(file);
        advanced.setArtist("lost?");
        EXPECT_FALSE(saveAdvanced());
        EXPECT_NE(advanced.Error().find(kBusy), std::string::npos) << advanced.Error();
        simple.setArtist("lost?");
        EXPECT_FALSE(saveSimple());
        EXPECT_NE(simple.error().find(kBusy), std::string::npos) << simple.error();
        EXPECT_TRUE(ReadFileBytes(file) == changed);
    }
}

// Temporary files of saves whose process is gone are removed; everything else stays: files of
// running saves, names that are not ours, directories, and other users' files.
TEST(FIO_removestaletmpfiles, RemovesOnlyOurFilesWhoseWriterIsGone) {
    TTempDir dir;
    // A process id that runs no more.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    const std::string dead = std::to_string(child);

    // The running process's own name, as the writers make it.
    const std::string live =
        std::filesystem::path(FIO_createtmpfilename((dir / "a.mp3").string())).filename().string();
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(live, parts, std::regex(R"(a\.(\d{17})-(\d+)-(\d+)-\d+\.tmp)")))
        << live;
    const std::string stamp = parts[1].str();
    const std::string ownPid = parts[2].str();
    const std::string ownStart = parts[3].str();
    const std::string laterStart = std::to_string(std::stoull(ownStart) + 1);

    struct TName {
        std::string name;
        bool removed;
    };
    const std::vector<TName> names = {
        {live, false},
        {"b." + stamp + "-" + ownPid + "-" + ownStart + "-7.tmp", false},
        {"c." + stamp + "-" + dead + "-" + ownStart + "-1.tmp", true},
        {"d." + stamp + "-" + ownPid + "-" + laterStart + "-1.tmp", true}, // a reused id
        {"e." + stamp + "-" + dead + "-3.tmp", true},                      // earlier versions
        {"f." + stamp + "-" + ownPid + "-3.tmp", true},
        {"g." + stamp + "-1-3.tmp", false}, // the earlier form, its writer (init) runs
        {"song.20150307140509123.tmp", false},
        {"notes.tmp", false},
        {"h." + stamp + "-" + dead + "-1-1.tmp.bak", false},
        {"i.2015030714050912-" + dead + "-1-1.tmp", false},
        {"j." + stamp + "-" + dead + "-x-1.tmp", false},
    };
    for (const TName& entry : names)
        WriteFileBytes(dir / entry.name, {1, 2, 3});
    // The files the temporary files were made for; without one, a stale temporary file may be
    // the only copy left and stays.
    for (const char* original : {"a.mp3", "b.mp3", "c.mp3", "d.flac", "e.mp3", "f.wma", "g.mp3"})
        WriteFileBytes(dir / original, {4});
    const std::string onlyCopy = "m." + stamp + "-" + dead + "-" + ownStart + "-1.tmp";
    WriteFileBytes(dir / onlyCopy, {1});
    std::filesystem::create_directory(dir / ("k." + stamp + "-" + dead + "-1-1.tmp"));
    // Another user's file (only root can make one here).
    const std::string foreign = "l." + stamp + "-" + dead + "-1-2.tmp";
    WriteFileBytes(dir / foreign, {1});
    WriteFileBytes(dir / "l.mp3", {4});
    const bool foreignMade = ::chown((dir / foreign).c_str(), 4242, 4343) == 0;

    EXPECT_EQ(FIO_removestaletmpfiles(dir.path().string()), foreignMade ? 4 : 5);
    for (const TName& entry : names)
        EXPECT_EQ(std::filesystem::exists(dir / entry.name), !entry.removed) << entry.name;
    EXPECT_TRUE(std::filesystem::is_directory(dir / ("k." + stamp + "-" + dead + "-1-1.tmp")));
    EXPECT_EQ(std::filesystem::exists(dir / foreign), foreignMade);
    EXPECT_TRUE(std::filesystem::exists(dir / onlyCopy));

    // The next save in a folder clears it without being asked.
    TTempDir other;
    const std::vector<std::uint8_t> song = RepeatedMusicMp3(100'000);
    if (song.empty())
        GTEST_SKIP() << "sox or lame is not installed";
    WriteFileBytes(other / "song.mp3", song);
    const std::string stale = "song." + stamp + "-" + dead + "-" + ownStart + "-1.tmp";
    WriteFileBytes(other / stale, song);
    TAdvancedTag tag;
    ASSERT_TRUE(tag.loadfromfile((other / "song.mp3").string(), true));
    tag.setTitle("x");
    ASSERT_TRUE(tag.savetofile((other / "song.mp3").string(), PcbTagUserProcess{}, true))
        << tag.Error();
    EXPECT_TRUE(TemporaryFileNames(other.path()).empty());
}

// At the start of a program the temporary files of saves killed under way are removed, wherever
// they are; those of saves still running stay.
TEST(FIO_cleanupatstart, RemovesWhatKilledSavesLeft) {
    TTempDir registry;
    TTempDir music;
    ASSERT_EQ(FIO_cleanupatstart(registry.path().string()), 0);
    // A save in another process that is killed with its temporary file written.
    WriteFileBytes(music / "killed.mp3", {1, 2, 3});
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        const std::string temporary = FIO_createtmpfilename((music / "killed.mp3").string());
        FIO_createtmpfilestream(temporary).Close();
        [[maybe_unused]] const ssize_t written = ::write(pipe[1], "x", 1);
        ::pause(); // killed here, in the middle of the save
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    char byte = 0;
    ASSERT_EQ(::read(pipe[0], &byte, 1), 1);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(pipe[0]);
    ::close(pipe[1]);
    ASSERT_EQ(TemporaryFileNames(music.path()).size(), 1u);
    // A save of this process still under way (in another folder, which its first save clears).
    TTempDir other;
    WriteFileBytes(other / "running.mp3", {1, 2, 3});
    const std::string running = FIO_createtmpfilename((other / "running.mp3").string());
    FIO_createtmpfilestream(running).Close();

    EXPECT_EQ(FIO_cleanupatstart(registry.path().string()), 1);
    EXPECT_TRUE(TemporaryFileNames(music.path()).empty());
    EXPECT_EQ(TemporaryFileNames(other.path()).size(), 1u);
    FIO_deletetmpfile(running, (other / "running.mp3").string());
    EXPECT_TRUE(std::filesystem::is_empty(registry.path())); // every record gone with its file
    FIO_cleanupatstart("");
}

// Extended attributes and the access control list, set with the system's own tools, survive a
// save of either tag; an attribute the directory's default list gives new files does not creep in.
TEST(SaveGuard, ExtendedAttributesAndAccessListSurvive) {
    for (const char* program : {"setfattr", "getfattr", "setfacl", "getfacl"})
        if (!HaveProgram(program))
            GTEST_SKIP() << program << " is not installed (packages attr and acl)";
    const std::vector<std::uint8_t> music = RepeatedMusicMp3(300'000);
    if (music.empty())
        GTEST_SKIP() << "sox or lame is not installed";
    TTempDir dir;
    const std::filesystem::path file = dir / "song.mp3";
    WriteFileBytes(file, music);
    const std::string quoted = ShellQuote(file.string());
    if (RunCommand("setfattr -n user.verocantine.test -v 'kept value' " + quoted +
                   " 2>/dev/null") != 0 ||
        RunCommand("setfacl -m u:nobody:rw " + quoted + " 2>/dev/null") != 0)
        GTEST_SKIP() << "the file system of " << dir.path()
                     << " keeps no extended attributes or access lists";
    // New files in the folder would get an entry the original does not have.
    ASSERT_EQ(RunCommand("setfacl -d -m u:daemon:r " + ShellQuote(dir.path().string())), 0);

    std::string before;
    ASSERT_EQ(RunCommand("getfattr --absolute-names -d -m - " + quoted, &before), 0);
    ASSERT_NE(before.find("user.verocantine.test=\"kept value\""), std::string::npos) << before;
    ASSERT_NE(before.find("system.posix_acl_access"), std::string::npos) << before;
    std::string aclBefore;
    ASSERT_EQ(RunCommand("getfacl --absolute-names " + quoted, &aclBefore), 0);

    TAdvancedTag advanced;
    ASSERT_TRUE(advanced.loadfromfile(file.string(), true));
    advanced.setTitle("with attributes");
    ASSERT_TRUE(advanced.savetofile(file.string(), PcbTagUserProcess{}, true)) << advanced.Error();
    TSimpleTag simple;
    ASSERT_TRUE(simple.loadfromfile(file.string()));
    simple.setTitle("with attributes");
    ASSERT_TRUE(simple.savetofile(file.string())) << simple.error();

    std::string after;
    ASSERT_EQ(RunCommand("getfattr --absolute-names -d -m - " + quoted, &after), 0);
    EXPECT_EQ(after, before);
    std::string aclAfter;
    ASSERT_EQ(RunCommand("getfacl --absolute-names " + quoted, &aclAfter), 0);
    EXPECT_EQ(aclAfter, aclBefore);
    EXPECT_EQ(aclAfter.find("daemon"), std::string::npos) << aclAfter;
}
