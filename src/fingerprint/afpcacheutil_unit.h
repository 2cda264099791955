#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Helpers for the cache directory: the settings dialog shows its size and empties it, the cache
// update reconciles it with the service's list of cache files.

// One cache file the service offers: its download address (a path whose last part after "/" is
// the file name) and its size in bytes as decimal text. Kept as a pair rather than a "name=value"
// line, so that an address holding "=" stays whole.
struct TCacheFileEntry {
    std::string name;
    std::string value;
    int64_t titles = -1; // the titles it holds; -1: not said
};
using TCacheFileList = std::vector<TCacheFileEntry>;

// Deletes every cache file ("afp*.afpbin") of dir; true when no deletion failed.
bool ClearCacheFiles(const std::string& dir);

// The total size of the cache files of dir in GiB, formatted "%1.1f GB" with the texts'
// decimal separator.
std::string CacheFilesSize(const std::string& dir);

// Reconciles dir with the service's list: a local cache file the list does not name is deleted;
// one listed with its size is taken off the list (nothing to fetch); one listed with another size
// is deleted (it is fetched again). Afterwards the list holds the files to download. File names
// are compared exactly.
void SyncCacheFiles(const std::string& dir, TCacheFileList& list);

// For entry i: name = its address, localpath = dir (with a path delimiter added when missing)
// followed by the address's last part; true. False with both empty for an index outside the list,
// for an empty dir, and for an entry whose file name is not a plain "afp*.afpbin" name or whose
// address holds "\" or "..": such an entry must not be written anywhere.
bool CacheFileItem(const std::string& dir, const TCacheFileList& list, int32_t i, std::string& name,
                   std::string& localpath);

// The size of entry i in bytes; -1 when its value is not plain decimal digits or exceeds the
// largest possible cache file (kAfpMaxCacheFileSize), so that a listed size always bounds the
// download; 0 for an index outside the list.
int64_t CacheFileSize(const TCacheFileList& list, int32_t i);

// What a cache limited to maxBytes takes of the service's lists (maxBytes < 0: no limit). When
// every file in creation order fits, those, as without a limit; otherwise the files most asked for
// in their order, as many as fit, or, from a service that publishes none, the files in creation
// order as many as fit. A list with a size that is not a size is taken whole, so that the download
// refuses it as it does without a limit.
struct TCacheSelection {
    TCacheFileList files;
    bool limited = false; // not every title is taken
    int64_t titles = -1;  // titles taken; -1: the service does not say
    int64_t allTitles = -1;
    int64_t bytes = 0;    // taken
    int64_t allBytes = 0; // the files in creation order
};
TCacheSelection SelectCacheFiles(const TCacheFileList& files, const TCacheFileList& demandFiles,
                                 int64_t maxBytes);

// More cache files than any community fills: a longer list is refused.
inline constexpr std::size_t kAfpMaxCacheFiles = 10000;
