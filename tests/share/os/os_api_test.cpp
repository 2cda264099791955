/*
 * Checks small platform helpers: version text in short and long form, moving a file with or
 * without overwriting, and binding the process to one processor. Each test stands alone. The
 * affinity test runs in a forked child, so the binding never reaches the test runner.
 */
#include "os_api_unit.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <pthread.h>
#include <sched.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

TEST(AppVersion, ShortAndLongForms) {
    struct Case {
        int major, minor, release, build;
        const char* shortForm;
        const char* longForm;
    };
    // In the short form the release becomes a letter: 1 is a, 3 is c, 26 is z, and 0 gives no
    // letter. The long form pads every part to two digits.
    const Case cases[] = {
        {1, 2, 0, 7, "1.02", "1.02.00.07"},
        {1, 2, 3, 7, "1.02c", "1.02.03.07"},
        {3, 5, 1, 17, "3.05a", "3.05.01.17"},
        {0, 12, 26, 0, "0.12z", "0.12.26.00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatAppVersion(c.major, c.minor, c.release, c.build, TVersionForm::Short),
                  c.shortForm);
        EXPECT_EQ(FormatAppVersion(c.major, c.minor, c.release, c.build, TVersionForm::Long),
                  c.longForm);
    }
    EXPECT_FALSE(GetAppVersionStr(TVersionForm::Short).empty());
}

TEST(MoveFileTo, FailIfExistsKeepsBothFilesAndReplaceOverwrites) {
    TTempDir dir;
    const auto source = dir / "a.ini";
    const auto target = dir / "b.ini";
    WriteFileText(source, "source");
    WriteFileText(target, "target");

    // With the fail-if-exists flag set and the target present, the move fails and neither file
    // changes.
    EXPECT_FALSE(MoveFileTo(source, target, true));
    EXPECT_EQ(ReadFileText(source), "source");
    EXPECT_EQ(ReadFileText(target), "target");

    EXPECT_TRUE(MoveFileTo(source, target, false));
    EXPECT_FALSE(std::filesystem::exists(source));
    EXPECT_EQ(ReadFileText(target), "source");

    const auto fresh = dir / "c.ini";
    EXPECT_TRUE(MoveFileTo(target, fresh, true));
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_EQ(ReadFileText(fresh), "source");

    // A missing source or a missing target directory fails, and the source stays where it was.
    EXPECT_FALSE(MoveFileTo(dir / "missing", dir / "d.ini", true));
    EXPECT_FALSE(MoveFileTo(fresh, dir / "no-such-dir" / "d.ini", true));
    EXPECT_TRUE(std::filesystem::exists(fresh));
}

// The binding must cover threads that already run, not only the calling one. Done in a child
// process, so the test program keeps all its processors.
TEST(ProcessorAffinity, BindsEveryThreadToOneProcessor) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // This thread already runs before the binding, so the check shows the binding reaches it
        // too.
        std::atomic<bool> stop{false};
        std::thread other([&] {
            while (!stop)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        bool ok = ProcessorAffinityFirstCore();
        cpu_set_t mine, theirs;
        CPU_ZERO(&mine);
        CPU_ZERO(&theirs);
        ::sched_getaffinity(0, sizeof mine, &mine);
        ::pthread_getaffinity_np(other.native_handle(), sizeof theirs, &theirs);
        stop = true;
        other.join();
        ::_exit(ok && CPU_COUNT(&mine) == 1 && CPU_EQUAL(&mine, &theirs) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
