// The change journal's own files: it opens only files of the user's own that no other user may
// write (created private), and a damaged journal names itself and is moved aside on request.
#include "change_journal_unit.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const fs::path& file) {
    struct stat status {};
    EXPECT_EQ(::lstat(file.c_str(), &status), 0) << file;
    return status.st_mode & 07777;
}

// Sets the process's umask while it lives.
class TUmask {
public:
    explicit TUmask(mode_t mask) : fPrevious(::umask(mask)) {}
    ~TUmask() { ::umask(fPrevious); }
    TUmask(const TUmask&) = delete;
    TUmask& operator=(const TUmask&) = delete;

private:
    mode_t fPrevious;
};

TEST(JournalFiles, AreMadePrivateAndOpenedOnlyWhenNoOtherUserCanWriteThem) {
    const TUmask open(0); // the modes below are the journal's own choice
    struct TCase {
        const char* name;
        std::function<void(const fs::path& folder)> prepare; // after a first open and close
        const char* file;   // the file the refusal names; nullptr: no refusal
        const char* reason; // part of the text
    };
    const TCase cases[] = {
        {"journal writable by everyone",
         [](const fs::path& folder) {
             fs::permissions(folder / "journal.sqlite", fs::perms(0666));
         },
         "journal.sqlite", "chmod 600"},
        {"journal writable by the group",
         [](const fs::path& folder) {
             fs::permissions(folder / "journal.sqlite", fs::perms(0620));
         },
         "journal.sqlite", "anderen Benutzern"},
        {"lock writable by everyone",
         [](const fs::path& folder) { fs::permissions(folder / "journal.lock", fs::perms(0666)); },
         "journal.lock", "anderen Benutzern"},
        {"write-ahead log writable by everyone",
         [](const fs::path& folder) {
             WriteFileText(folder / "journal.sqlite-wal", "");
             fs::permissions(folder / "journal.sqlite-wal", fs::perms(0666));
         },
         "journal.sqlite-wal", "anderen Benutzern"},
        {"journal of another user (tried where the test may give it away)",
         [](const fs::path& folder) {
             if (::geteuid() == 0) {
                 ASSERT_EQ(::chown((folder / "journal.sqlite").c_str(), 65534, 65534), 0);
             }
         },
         "journal.sqlite", "gehört nicht Ihnen"},
        {"journal a symbolic link",
         [](const fs::path& folder) {
             fs::rename(folder / "journal.sqlite", folder / "elsewhere.sqlite");
             fs::create_symlink(folder / "elsewhere.sqlite", folder / "journal.sqlite");
         },
         "journal.sqlite", "symbolische Verknüpfung"},
        {"journal readable by everyone, as earlier versions made it",
         [](const fs::path& folder) {
             fs::permissions(folder / "journal.sqlite", fs::perms(0644));
         },
         nullptr, ""},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.name);
        const TTempDir folder;
        {
            TChangeJournal journal(folder.path().string());
            // A first action makes the write-ahead log: private as the database.
            journal.EndAction(journal.BeginAction("test"));
            for (const char* name : {"journal.sqlite", "journal.lock"})
                EXPECT_EQ(ModeOf(folder / name), 0600u) << name;
        }
        test.prepare(folder.path());
        if (std::string(test.reason) == "gehört nicht Ihnen" && ::geteuid() != 0)
            continue; // only root can give a file to another user
        if (test.file == nullptr) {
            EXPECT_NO_THROW(TChangeJournal{folder.path().string()});
            EXPECT_EQ(ModeOf(folder / "journal.sqlite"), 0600u) << "not made private";
            continue;
        }
        const mode_t before = ModeOf(folder / test.file);
        try {
            TChangeJournal journal(folder.path().string());
            ADD_FAILURE() << "opened";
        } catch (const EChangeJournalError& error) {
            const std::string text = error.what();
            EXPECT_NE(text.find((folder / test.file).string()), std::string::npos) << text;
            EXPECT_NE(text.find(test.reason), std::string::npos) << text;
        }
        EXPECT_EQ(ModeOf(folder / test.file), before) << "another's file was changed";
    }
}

TEST(JournalFiles, ADamagedJournalNamesItselfAndIsMovedAsideOnRequest) {
    const TTempDir folder;
    const fs::path database = folder / TChangeJournal::DatabaseName();
    const std::string damage(8192, 'x');
    WriteFileText(database, damage);
    fs::permissions(database, fs::perms(0600));
    try {
        TChangeJournal journal(folder.path().string());
        ADD_FAILURE() << "opened";
    } catch (const EChangeJournalDamaged& error) {
        const std::string text = error.what();
        for (const std::string& part : {database.string(), std::string("beschädigt"),
                                        std::string("history --reset"), std::string("Backup")})
            EXPECT_NE(text.find(part), std::string::npos) << part << " missing: " << text;
    }

    // Not while another program has the journal open; then into Backup/, and a new one begins.
    fs::create_directories(folder / "other");
    {
        const TChangeJournal other((folder / "other").string());
        EXPECT_THROW(TChangeJournal::MoveAside((folder / "other").string()), EChangeJournalError);
    }
    EXPECT_TRUE(fs::exists(folder / "other" / TChangeJournal::DatabaseName()));
    const std::string backup = TChangeJournal::MoveAside(folder.path().string());
    EXPECT_EQ(fs::path(backup).parent_path(), folder / "Backup");
    EXPECT_EQ(ReadFileText(backup), damage) << "the damaged journal was not kept";
    EXPECT_FALSE(fs::exists(database));
    TChangeJournal journal(folder.path().string());
    EXPECT_TRUE(journal.Actions().empty());
    fs::create_directories(folder / "none");
    EXPECT_EQ(TChangeJournal::MoveAside((folder / "none").string()), "") << "nothing to move";
}

// A program with a user at hand asks before it moves a damaged journal aside: "yes" begins a
// new one and keeps the old in Backup/, "no" leaves it and says that saves cannot be undone.
TEST(JournalFiles, ADamagedJournalIsMovedAsideOnlyWhenTheUserSaysSo) {
    for (const TMsgAnswer answer : {TMsgAnswer::No, TMsgAnswer::Yes}) {
        const bool yes = answer == TMsgAnswer::Yes;
        SCOPED_TRACE(yes ? "yes" : "no");
        const TTempDir folder;
        const fs::path database = folder / TChangeJournal::DatabaseName();
        const std::string damage(8192, 'x');
        WriteFileText(database, damage);
        fs::permissions(database, fs::perms(0600));
        TScriptedMessageBox boxes;
        boxes.Answer(answer);
        const ROpenedJournal opened = OpenJournalAskingUser(folder.path().string(), AskResult);
        const auto shown = boxes.shown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].buttons, TMsgButtons::YesNo);
        EXPECT_NE(shown[0].text.find(database.string()), std::string::npos) << shown[0].text;
        EXPECT_EQ(opened.journal != nullptr, yes);
        EXPECT_EQ(fs::exists(folder / "Backup"), yes);
        if (yes) {
            EXPECT_TRUE(opened.journal->Actions().empty());
            EXPECT_TRUE(opened.result.Empty());
        } else {
            EXPECT_EQ(opened.result.kind, TMsgKind::Warning);
            EXPECT_EQ(ReadFileText(database), damage) << "moved without the user's yes";
        }
    }
}

} // namespace
