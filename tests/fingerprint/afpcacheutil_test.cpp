/*
 * Checks the cache-file helpers against real files in a temporary directory and against hand-built
 * lists. ClearCacheFiles and CacheFilesSize act only on plain files whose names take the cache
 * form. SyncCacheFiles deletes local files the list does not confirm and takes the confirmed ones
 * off the list. CacheFileItem turns a list entry into a local path only for an acceptable cache
 * file name, and CacheFileSize parses an entry's size text. SelectCacheFiles picks what fits a
 * size limit; each test builds its own state, so none depends on another.
 */
#include "afpcacheutil_unit.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Only the bare file names of one directory level are collected, not full paths.
std::vector<std::string> FileNames(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // Directory iteration order is unspecified, so the names are sorted before being compared with
    // a fixed vector.
    std::sort(names.begin(), names.end());
    return names;
}

void WriteSized(const std::filesystem::path& path, std::size_t size) {
    // The filler byte does not matter; the size and sync tests look only at the length.
    WriteFileBytes(path, std::vector<uint8_t>(size, 0xF0));
}

} // namespace

TEST(AfpCacheUtil, ClearAndSizeTouchOnlyCacheFiles) {
    TTempDir dir;
    WriteSized(dir / "afp00001.afpbin", 1000);
    // Upper-case name and extension still count as a cache file, so this one is deleted below.
    WriteSized(dir / "AFP00002.AFPBIN", 500);
    // A name with no digits after afp still counts as a cache file, as the leftover list below
    // shows.
    WriteSized(dir / "afp.afpbin", 10);
    WriteSized(dir / "notes.txt", 7);
    // An extra suffix after .afpbin means it is no cache file, so it survives the clear.
    WriteSized(dir / "afp00003.afpbin.part", 7);
    // A directory with a cache-file name is not a plain file and survives as well.
    std::filesystem::create_directory(dir / "afpdir.afpbin");
    // The cache files total a few kilobytes, far below a tenth of a gigabyte, so the one-decimal
    // text shows 0,0 with a comma as the decimal separator.
    EXPECT_EQ(CacheFilesSize(dir.path().string()), "0,0 GB");
    EXPECT_TRUE(ClearCacheFiles(dir.path().string()));
    EXPECT_EQ(FileNames(dir.path()),
              (std::vector<std::string>{"afp00003.afpbin.part", "afpdir.afpbin", "notes.txt"}));
    // A missing directory counts as nothing to clear: success, and a size of 0,0 GB.
    EXPECT_TRUE(ClearCacheFiles((dir / "missing").string()));
    EXPECT_EQ(CacheFilesSize((dir / "missing").string()), "0,0 GB");
}

TEST(AfpCacheUtil, SizeInGigabytes) {
    TTempDir dir;
    // Sparse files: the size counts, not the blocks on disk.
    for (const char* name : {"afp1.afpbin", "afp2.afpbin"}) {
        WriteSized(dir / name, 1);
        std::filesystem::resize_file(dir / name, 805306368); // 0.75 GiB
    }
    // 2 × 805306368 = 1610612736 bytes = 1.5 × 2^30, so GB here means 2^30 bytes, printed with one
    // decimal and a comma.
    EXPECT_EQ(CacheFilesSize(dir.path().string()), "1,5 GB");
}

TEST(AfpCacheUtil, SyncKeepsOnlyWhatMatchesTheList) {
    TTempDir dir;
    WriteSized(dir / "afp00001.afpbin", 1000); // listed with its size: kept, taken off the list
    WriteSized(dir / "afp00002.afpbin", 1000); // listed with 999: deleted, stays listed
    WriteSized(dir / "afp00003.afpbin", 10);   // not listed: deleted
    WriteSized(dir / "AFP00004.afpbin", 10);   // listed in other letter case: deleted
    WriteSized(dir / "afp00005.afpbin", 10);   // listed without a number: deleted
    WriteSized(dir / "readme.txt", 10);        // no cache file: untouched
    // Only the last URL segment is matched against local names, case-sensitively, and the size
    // text must parse to exactly the file's length for the file to stay.
    TCacheFileList list = {
        {"https://example.org/api/v2/afp00001.afpbin", "1000"},
        {"https://example.org/api/v2/afp00002.afpbin", "999"},
        {"https://example.org/api/v2/afp00004.afpbin", "10"},
        {"https://example.org/api/v2/afp00005.afpbin", "ten"},
        {"https://example.org/api/v2/afp00006.afpbin", "1234"},
    };
    // The list is edited in place: entries whose local file was kept are removed, and the rest
    // keep their order.
    SyncCacheFiles(dir.path().string(), list);
    EXPECT_EQ(FileNames(dir.path()), (std::vector<std::string>{"afp00001.afpbin", "readme.txt"}));
    std::vector<std::string> left;
    for (const TCacheFileEntry& entry : list)
        left.push_back(entry.name.substr(entry.name.rfind('/') + 1));
    EXPECT_EQ(left, (std::vector<std::string>{"afp00002.afpbin", "afp00004.afpbin",
                                              "afp00005.afpbin", "afp00006.afpbin"}));
}

// The list comes from the network: an entry may only ever name a plain cache file inside the
// cache directory.
TEST(AfpCacheUtil, CacheFileItemYieldsOnlyPathsInsideTheDirectory) {
    // A case with ok false expects name and localpath both cleared to empty.
    struct TCase {
        std::string dir;
        std::string name;
        bool ok;
        std::string localpath;
    };
    // With or without a trailing slash, dir gives one separator. A name passes only when its last
    // segment starts with afp and ends in .afpbin in either case, with no dot-dot, backslash,
    // control character or extra suffix. An empty dir refuses everything.
    const std::vector<TCase> cases = {
        {"/c/", "https://host/api/afp00001.afpbin", true, "/c/afp00001.afpbin"},
        {"/c", "https://host/api/afp00001.afpbin", true, "/c/afp00001.afpbin"},
        {"/c/", "afp7.afpbin", true, "/c/afp7.afpbin"},
        {"/c/", "https://host/a=b/afpX.AFPBIN", true, "/c/afpX.AFPBIN"},
        {"/c/", "https://host/api/", false, ""},
        {"/c/", "https://host/api/afp1.afpbin/", false, ""},
        {"/c/", "https://host/api/..", false, ""},
        {"/c/", "https://host/api/afp..afpbin", false, ""},
        {"/c/", "https://host/../afp1.afpbin", false, ""},
        {"/c/", "https://host/api/afp\\..\\x.afpbin", false, ""},
        {"/c/", "https://host/api/afp1\\x.afpbin", false, ""},
        {"/c/", "https://host/api/afp1.afpbin.exe", false, ""},
        {"/c/", "https://host/api/x.afpbin", false, ""},
        {"/c/", "https://host/api/.bashrc", false, ""},
        {"/c/", std::string("https://host/api/afp\n1.afpbin"), false, ""},
        {"", "https://host/api/afp1.afpbin", false, ""},
    };
    for (const TCase& c : cases) {
        // The tested entry sits at index 1 behind a valid one, so a wrong index would pick the
        // first entry and show up.
        const TCacheFileList list = {{"https://host/first/afp0.afpbin", "1"}, {c.name, "10"}};
        // Both outputs start as old to prove they are overwritten on success and on failure alike.
        std::string name = "old";
        std::string localpath = "old";
        EXPECT_EQ(CacheFileItem(c.dir, list, 1, name, localpath), c.ok) << c.name;
        EXPECT_EQ(localpath, c.localpath) << c.name;
        EXPECT_EQ(name, c.ok ? c.name : "") << c.name;
    }
    // Index 1 on a one-entry list and index -1 are both out of range: false, with both outputs
    // cleared.
    const TCacheFileList list = {{"https://host/afp1.afpbin", "1"}};
    std::string name = "old";
    std::string localpath = "old";
    EXPECT_FALSE(CacheFileItem("/c/", list, 1, name, localpath));
    EXPECT_FALSE(CacheFileItem("/c/", list, -1, name, localpath));
    EXPECT_EQ(name + localpath, "");
}

TEST(AfpCacheUtil, CacheFileSizeReadsTheValue) {
    // Only plain decimal digits up to the largest possible cache file bound a download.
    const TCacheFileList list = {
        {"a", "1000"}, {"b", ""},          {"c", "12x"},  {"d", "5000000000"},
        {"e", "-7"},   {"f", " 12"},       {"g", "+12"},  {"h", "3276900000"},
        {"i", "0"},    {"j", "1e9"},       {"k", "0x10"}, {"l", "99999999999999999999"},
        {"m", "007"},  {"n", "3276900001"}};
    // Accepted are 1000, the bound 3276900000 itself, 0, and 007 read as 7. One past the bound,
    // signs, spaces, hex, exponents, empty text and twenty-digit overflow all give -1.
    const std::vector<int64_t> expected = {1000,       -1, -1, -1, -1, -1, -1,
                                           3276900000, 0,  -1, -1, -1, 7,  -1};
    for (std::size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(CacheFileSize(list, static_cast<int32_t>(i)), expected[i]) << list[i].value;
    // An index past the end or below zero yields 0, not -1, which keeps a missing entry apart from
    // a bad value.
    EXPECT_EQ(CacheFileSize(list, static_cast<int32_t>(list.size())), 0);
    EXPECT_EQ(CacheFileSize(list, -1), 0);
}

TEST(AfpCacheUtil, SelectionTakesWhatFitsMostAskedForFirst) {
    // The third field is the title count, 3 and 2, so allTitles is 5 whenever both files are
    // counted.
    const TCacheFileList files = {{"afp00001.afpbin", "600", 3}, {"afp00002.afpbin", "400", 2}};
    const TCacheFileList demand = {
        {"afpd-1.afpbin", "200", 1}, {"afpd-2.afpbin", "300", 2}, {"afpd-3.afpbin", "100", 1}};
    // Without a third field the title count is unknown, which the selection reports as -1 for both
    // counts.
    const TCacheFileList unsaid = {{"afp00001.afpbin", "600"}, {"afp00002.afpbin", "400"}};
    // With an unreadable size and limit 0 the file is still taken and the selection is not marked
    // limited, as the last case expects.
    const TCacheFileList badSize = {{"afp00001.afpbin", "6x0", 3}};
    struct TCase {
        const char* name;
        const TCacheFileList& files;
        const TCacheFileList& demand;
        int64_t limit;
        std::vector<std::string> taken;
        bool limited;
        int64_t titles, allTitles;
    };
    const TCacheFileList none;
    // Limit -1 means no limit, and 1000 equals 600 + 400, so neither is limited. At 599 the demand
    // list is walked in order: 200 + 300 = 500 fits, but 100 more makes 600, so the walk ends with
    // titles 1 + 2 = 3. At 700 without demand files, 600 fits and 600 + 400 does not.
    const TCase cases[] = {
        {"no limit", files, demand, -1, {"afp00001.afpbin", "afp00002.afpbin"}, false, 5, 5},
        {"the whole fits exactly",
         files,
         demand,
         1000,
         {"afp00001.afpbin", "afp00002.afpbin"},
         false,
         5,
         5},
        {"demand files in order, none after one that does not fit",
         files,
         demand,
         599,
         {"afpd-1.afpbin", "afpd-2.afpbin"},
         true,
         3,
         5},
        {"the first demand file does not fit", files, demand, 150, {}, true, 0, 5},
        {"nothing", files, demand, 0, {}, true, 0, 5},
        {"a service without demand files: creation order",
         files,
         none,
         700,
         {"afp00001.afpbin"},
         true,
         3,
         5},
        {"titles not said", unsaid, none, 700, {"afp00001.afpbin"}, true, -1, -1},
        {"a size that is none is left to the download to refuse",
         badSize,
         demand,
         0,
         {"afp00001.afpbin"},
         false,
         3,
         3},
    };
    for (const TCase& c : cases) {
        // When the whole list does not fit and demand files exist, the selection is built from
        // them instead of the file list.
        const TCacheSelection selection = SelectCacheFiles(c.files, c.demand, c.limit);
        std::vector<std::string> taken;
        for (const TCacheFileEntry& entry : selection.files)
            taken.push_back(entry.name);
        EXPECT_EQ(taken, c.taken) << c.name;
        EXPECT_EQ(selection.limited, c.limited) << c.name;
        EXPECT_EQ(selection.titles, c.titles) << c.name;
        EXPECT_EQ(selection.allTitles, c.allTitles) << c.name;
    }
}
