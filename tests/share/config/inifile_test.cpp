#include "fault_injection.h"
#include "inifile_unit.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;

// Section and key names are found whatever their case; stored names keep the file's spelling.
TEST(IniFile, SectionsAndKeysIgnoreCase) {
    TTempDir dir;
    const auto path = dir / "x.ini";
    WriteFileText(path, "[Konfig]\nUserID=ABC\n[other]\nkey=1\n");
    TIniFile ini(path);
    EXPECT_TRUE(ini.Loaded());
    EXPECT_EQ(ini.ReadString("KONFIG", "userid", "-"), "ABC");
    EXPECT_TRUE(ini.SectionExists("OTHER"));
    EXPECT_TRUE(ini.ValueExists("konfig", "USERID"));
    EXPECT_FALSE(ini.ValueExists("konfig", "missing"));

    ASSERT_TRUE(ini.WriteString("KONFIG", "USERID", "XYZ"));
    EXPECT_EQ(ReadFileText(path), "[Konfig]\nUserID=XYZ\n\n\n[other]\nkey=1\n");
}

TEST(IniFile, IntegersAndBooleans) {
    TTempDir dir;
    const auto path = dir / "x.ini";
    WriteFileText(path, "[s]\n"
                        "i1=42\n i2 = -7 \ni3=abc\ni4=99999999999\ni5=0x10\ni6=\ni7=+5\n"
                        "b1=1\nb2=0\nb3=yes\nb4=2\nb5=\nb6= 0 \nb7=-1\n");
    TIniFile ini(path);
    const struct {
        const char* key;
        int32_t expected;
    } integers[] = {{"i1", 42}, {"i2", -7}, {"i3", 5}, {"i4", 5},
                    {"i5", 5},  {"i6", 5},  {"i7", 5}, {"missing", 5}};
    for (const auto& c : integers)
        EXPECT_EQ(ini.ReadInteger("s", c.key, 5), c.expected) << c.key;
    const struct {
        const char* key;
        bool withTrueDefault;
        bool withFalseDefault;
    } booleans[] = {{"b1", true, true}, {"b2", false, false},    {"b3", true, true},
                    {"b4", true, true}, {"b5", true, false},     {"b6", false, false},
                    {"b7", true, true}, {"missing", true, false}};
    for (const auto& c : booleans) {
        EXPECT_EQ(ini.ReadBool("s", c.key, true), c.withTrueDefault) << c.key;
        EXPECT_EQ(ini.ReadBool("s", c.key, false), c.withFalseDefault) << c.key;
    }

    ASSERT_TRUE(ini.WriteBool("s", "b3", false));
    ASSERT_TRUE(ini.WriteBool("s", "new", true));
    ASSERT_TRUE(ini.WriteInteger("s", "i3", -12));
    TIniFile reread(path);
    EXPECT_EQ(reread.ReadString("s", "b3", ""), "0");
    EXPECT_EQ(reread.ReadString("s", "new", ""), "1");
    EXPECT_EQ(reread.ReadInteger("s", "i3", 0), -12);
}

// Every write reaches the file at once, through a replaced file that keeps the permission bits and
// leaves no temporary file behind; a line break in a value cannot create a key of its own.
TEST(IniFile, WritesReachTheFileAtOnceAndSafely) {
    TTempDir dir;
    const auto path = dir / "x.ini";
    TIniFile ini(path);
    EXPECT_FALSE(ini.Loaded());
    ASSERT_TRUE(ini.WriteString("A", "k", "v"));
    EXPECT_EQ(ReadFileText(path), "[A]\nk=v\n");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(ini.WriteString("A", "injected", "x\nverz1=evil\r\n[B]"));
    EXPECT_EQ(ReadFileText(path), "[A]\nk=v\ninjected=x verz1=evil  [B]\n");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    ASSERT_TRUE(ini.EraseSection("a"));
    EXPECT_EQ(ReadFileText(path), "");
    int files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path()))
        ++files;
    EXPECT_EQ(files, 1);

    // a link to the file stays a link
    const auto link = dir / "link.ini";
    fs::create_symlink(path, link);
    TIniFile viaLink(link);
    ASSERT_TRUE(viaLink.WriteString("C", "k", "1"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadFileText(path), "[C]\nk=1\n");

    // a file that cannot be written reports it
    TIniFile nowhere(dir / "no-such-dir" / "x.ini");
    EXPECT_FALSE(nowhere.WriteString("A", "k", "v"));
    EXPECT_FALSE(nowhere.LastError().empty());
}

// A corrupt or unreadable file never stops the program: defaults apply and the next write
// replaces the file with a clean one.
// A group of settings (the configuration after a change) reaches the file in one save: nothing
// before Flush, everything after it, and the object's end saves what is still held.
TEST(IniFile, HeldWritesReachTheFileTogether) {
    TTempDir dir;
    const auto path = dir / "x.ini";
    {
        TIniFile ini(path);
        ini.HoldSaves();
        ASSERT_TRUE(ini.WriteString("A", "k", "1"));
        ASSERT_TRUE(ini.WriteInteger("A", "n", 2));
        EXPECT_FALSE(fs::exists(path));
        ASSERT_TRUE(ini.Flush());
        EXPECT_EQ(ReadFileText(path), "[A]\nk=1\nn=2\n");
        ASSERT_TRUE(ini.WriteString("A", "k", "3")); // saves at once again
        EXPECT_EQ(ReadFileText(path), "[A]\nk=3\nn=2\n");
        ini.HoldSaves();
        ASSERT_TRUE(ini.EraseSection("A"));
        EXPECT_EQ(ReadFileText(path), "[A]\nk=3\nn=2\n");
    }
    EXPECT_EQ(ReadFileText(path), "");

    TIniFile nowhere(dir / "no-such-dir" / "x.ini");
    nowhere.HoldSaves();
    EXPECT_TRUE(nowhere.WriteString("A", "k", "v"));
    EXPECT_FALSE(nowhere.Flush());
}

TEST(IniFile, CorruptOrUnreadableFileReadsAsEmpty) {
    TTempDir dir;
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"binary", {0x7f, 'E', 'L', 'F', 0, 0, 1, '[', 'K', ']', '\n', 'k', '=', '1', 0, 0xff}},
        {"garbage", {0xff, 0xfe, '[', '[', '=', '\n', '=', '=', '\n', ']', 0xc3, '\n', 0x80, 'k'}},
    };
    for (const auto& c : cases) {
        const auto path = dir / c.name;
        WriteFileBytes(path, c.bytes);
        TIniFile ini(path);
        EXPECT_EQ(ini.ReadString("K", "k", "default"), "default") << c.name;
        EXPECT_EQ(ini.ReadInteger("KONFIG", "UCOUNT", 0), 0) << c.name;
        ASSERT_TRUE(ini.WriteInteger("KONFIG", "UCOUNT", 1)) << c.name;
        TIniFile reread(path);
        EXPECT_EQ(reread.ReadInteger("KONFIG", "UCOUNT", 0), 1) << c.name;
        EXPECT_EQ(ReadFileText(path).find('\0'), std::string::npos) << c.name;
    }

    // a directory in place of the file
    fs::create_directory(dir / "adir");
    TIniFile directory(dir / "adir");
    EXPECT_FALSE(directory.Loaded());
    EXPECT_EQ(directory.ReadBool("K", "k", true), true);
}

// A write that fails part-way (file size limit, read-only directory, full file system) leaves the
// old file as it was, and no temporary file.
TEST(IniFile, FailedWriteLeavesTheOldFile) {
    const std::string old = "[A]\nk=v\n[B]\nn=1\n";
    const std::vector<uint8_t> oldBytes(old.begin(), old.end());
    const auto write = [](const std::string& file, std::string& error) {
        TIniFile ini(file);
        const bool written = ini.Loaded() && ini.WriteString("A", "long", std::string(5000, 'w'));
        error = ini.LastError();
        return written;
    };
    TTempDir dir;
    const auto path = dir / "x.ini";
    WriteFileText(path, old);
    ASSERT_EQ(ReplaceUnderFileSizeLimit(RLIM_INFINITY, path, write), TFaultOutcome::Written);
    // No room at all; inside the old part; one byte short.
    for (const rlim_t limit : {rlim_t{0}, rlim_t{10}, rlim_t{fs::file_size(path) - 1}}) {
        WriteFileText(path, old);
        EXPECT_EQ(ReplaceUnderFileSizeLimit(limit, path, write,
                                            "write " + path.string() + ": File too large"),
                  TFaultOutcome::FailedCleanly)
            << "limit " << limit;
    }
    const TFaultOutcome readOnly = ReplaceInReadOnlyDirectory(oldBytes, "x.ini", write);
    if (readOnly != TFaultOutcome::Skipped) {
        EXPECT_EQ(readOnly, TFaultOutcome::FailedCleanly) << "read-only directory";
    }
    const TFaultOutcome full = ReplaceOnSmallFileSystem(oldBytes, 4096, "x.ini", write);
    if (full != TFaultOutcome::Skipped) {
        EXPECT_EQ(full, TFaultOutcome::FailedCleanly) << "full file system";
    }
}
