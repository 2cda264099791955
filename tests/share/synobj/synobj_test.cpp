/*
 * Tests TExtCriticalSection through its public calls: the ring log of 100 '\r'-terminated slots
 * that GetLog returns, the onLog callback, and the rules that the holder cannot enter a second
 * time and that only the holder may leave. LogSlots turns GetLog's text into one string per slot,
 * and Receive collects the callback's lines in the shared received vector. Each test builds its
 * own section, so only received carries state from one test to the next.
 */
#include "synobj_unit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using ::testing::HasSubstr;

namespace {

// Splits at each '\r' and drops any text after the last one, so a full log of 100 terminated slots
// gives exactly 100 entries, empty slots included.
std::vector<std::string> LogSlots(const TExtCriticalSection& section) {
    std::vector<std::string> slots;
    const std::string log = section.GetLog();
    std::size_t start = 0;
    for (std::size_t end; (end = log.find('\r', start)) != std::string::npos; start = end + 1)
        slots.push_back(log.substr(start, end - start));
    return slots;
}

// Shared by every test that installs Receive, so such a test clears it first and resets the
// callback afterwards, keeping later tests from appending to it.
std::vector<std::string> received;
void Receive(const std::string& text) {
    received.push_back(text);
}

} // namespace

TEST(ExtCriticalSection, LogsEnterAndLeaveWithTimeStampAndHexId) {
    TExtCriticalSection section("probe");
    section.SetDoLog(true);
    section.Enter(0);
    EXPECT_TRUE(section.IsActive());
    section.Leave(0);
    EXPECT_FALSE(section.IsActive());

    const std::vector<std::string> slots = LogSlots(section);
    // One Enter writes two lines (request and done) and one Leave writes one, so three slots are
    // filled, the other 97 stay empty, and LogIndex points at slot 3.
    ASSERT_EQ(slots.size(), 100u);
    const std::regex stamp("^[0-2][0-9]:[0-5][0-9]:[0-5][0-9]> (.*)$");
    const char* expected[] = {"Enter (request)00000000", "Enter (done)00000000", "Leave00000000"};
    for (int slot = 0; slot < 3; ++slot) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(slots[slot], match, stamp)) << slots[slot];
        EXPECT_EQ(match[1], expected[slot]);
    }
    for (std::size_t slot = 3; slot < slots.size(); ++slot)
        EXPECT_EQ(slots[slot], "");
    EXPECT_EQ(section.LogIndex(), 3);
}

TEST(ExtCriticalSection, AcquireReleaseWordsAndIdDigits) {
    TExtCriticalSection section("probe");
    section.SetDoLog(true);
    received.clear();
    section.SetonLog(&Receive);
    section.Acquire(0xABCDEF12u);
    section.Release(0x1Fu);
    // Ids are written as eight upper-case hex digits, padded with zeros: 0x1F becomes 0000001F.
    EXPECT_THAT(received, ::testing::ElementsAre("Acquire (request)ABCDEF12",
                                                 "Acquire (done)ABCDEF12", "Release0000001F"));
    section.SetonLog(nullptr);
}

TEST(ExtCriticalSection, RingWrapsToSlotZeroAfterOneHundredLines) {
    TExtCriticalSection section("probe");
    section.SetDoLog(true);
    // Each round logs three lines, so 33 rounds fill slots 0 to 98 and leave the index at 99.
    for (int round = 0; round < 33; ++round) { // 99 lines
        section.Enter(static_cast<uint32_t>(round));
        section.Leave(static_cast<uint32_t>(round));
    }
    EXPECT_EQ(section.LogIndex(), 99);
    section.TryEnter(7); // line 100 goes to slot 99
    EXPECT_EQ(section.LogIndex(), 0);
    section.Leave(7); // line 101 overwrites slot 0
    EXPECT_EQ(section.LogIndex(), 1);
    const std::vector<std::string> slots = LogSlots(section);
    EXPECT_THAT(slots[99], HasSubstr("> TryEnter (done)00000007"));
    EXPECT_THAT(slots[0], HasSubstr("> Leave00000007"));
    // Slot 1 still holds the second line of round 0, because only slot 0 has been overwritten.
    EXPECT_THAT(slots[1], HasSubstr("> Enter (done)00000000"));
}

TEST(ExtCriticalSection, NothingIsLoggedWhileLoggingIsOff) {
    TExtCriticalSection section("probe");
    section.Enter(0);
    section.Leave(0);
    EXPECT_EQ(section.LogIndex(), 0);
    // With logging off every slot stays empty, so the log is 100 bare separators.
    EXPECT_EQ(section.GetLog(), std::string(100, '\r'));
}

TEST(ExtCriticalSection, SecondEnterByTheHolderFailsAndTheLockStaysUsable) {
    TExtCriticalSection section("probe");
    section.Enter(0);
    try {
        // A second Enter by the holder throws EAssertionFailed, whose text carries the message and
        // a source path.
        section.Enter(0);
        FAIL() << "a second Enter was admitted";
    } catch (const EAssertionFailed& failure) {
        EXPECT_THAT(failure.what(), HasSubstr("TExtCriticalSection() still active!"));
        EXPECT_THAT(failure.what(), HasSubstr("_ShareCommunity/synobj/synobj_unit"));
    }
    // The refused Enter leaves the section held once, so a single Leave frees it; another thread's
    // successful TryEnter proves that.
    EXPECT_TRUE(section.IsActive());
    section.Leave(0);
    // held once only: another thread gets it now
    std::atomic<bool> taken{false};
    std::thread other([&] {
        taken = section.TryEnter(0);
        if (taken)
            section.Leave(0);
    });
    other.join();
    EXPECT_TRUE(taken);
}

TEST(ExtCriticalSection, LeaveWithoutEnterOrByAnotherThreadFails) {
    TExtCriticalSection section("probe");
    EXPECT_THROW(
        {
            try {
                section.Leave(0);
            } catch (const EAssertionFailed& failure) {
                EXPECT_THAT(failure.what(), HasSubstr("TExtCriticalSection() not active!"));
                throw;
            }
        },
        EAssertionFailed);
    section.Enter(0);
    bool refused = false;
    // A thread that does not hold the section is refused by Leave, and the holder keeps it.
    std::thread other([&] {
        try {
            section.Leave(0);
        } catch (const EAssertionFailed&) {
            refused = true;
        }
    });
    other.join();
    EXPECT_TRUE(refused);
    EXPECT_TRUE(section.IsActive());
    section.Leave(0);
}

TEST(ExtCriticalSection, FailedTryEnterLeavesTheHoldersFlag) {
    TExtCriticalSection section("probe");
    section.SetDoLog(true);
    section.Enter(0);
    bool taken = true;
    // A refused TryEnter writes its fail line into slot 2, after the holder's two Enter lines, and
    // leaves the holder's active flag as it was.
    std::thread other([&] { taken = section.TryEnter(5); });
    other.join();
    EXPECT_FALSE(taken);
    EXPECT_TRUE(section.IsActive());
    EXPECT_THAT(LogSlots(section)[2], HasSubstr("> TryEnter (fail)00000005"));
    section.Leave(0);
}

// A waiter that saw the flag still set would fail with "still active!"; request lines from
// waiting threads meet lines of the holder in the ring.
TEST(ExtCriticalSection, WaitersNeverSeeTheFlagSetWhenTheyGetTheLock) {
    // Four threads run 2000 rounds each; inside counts the threads between Enter and Leave, so any
    // nonzero value on entry means two holders at once.
    TExtCriticalSection section("probe");
    section.SetDoLog(true);
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 4; ++thread)
        threads.emplace_back([&] {
            for (int round = 0; round < 2000; ++round) {
                section.Enter(0);
                if (inside.fetch_add(1) != 0)
                    overlap = true;
                inside.fetch_sub(1);
                section.Leave(0);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_FALSE(overlap);
    EXPECT_FALSE(section.IsActive());
}
