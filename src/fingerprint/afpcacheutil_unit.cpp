/*
 * Lists the cache files of a local directory and matches them against the service's list. It
 * deletes or sizes the local files, works out which listed files still need downloading, checks
 * each listed address before it becomes a local path, and picks the files that fit a byte limit.
 * Every local operation goes through LocalCacheFiles, so only regular files with a cache-file name
 * are counted or removed. Listed sizes go through ParseSize, so a size is either plain digits no
 * larger than kAfpMaxCacheFileSize or it is refused.
 */
#include "afpcacheutil_unit.h"

#include "afpcachebin_unit.h"
#include "translate_unit.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace {

namespace fs = std::filesystem;

struct TLocalCacheFile {
    fs::path path;
    std::string name;
    std::uintmax_t size = 0;
};

// The regular files of dir that are cache files (symbolic links are listed, never followed when
// deleting).
std::vector<TLocalCacheFile> LocalCacheFiles(const std::string& dir) {
    std::vector<TLocalCacheFile> files;
    std::error_code error;
    // Errors end the listing without a report: a missing or unreadable directory, or a failing
    // step, gives the files found so far, possibly none.
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::error_code statusError;
        // Names that do not match are skipped before the status is queried; a status error counts
        // as not a regular file.
        if (!IsAfpCacheFileName(name) || !it->is_regular_file(statusError))
            continue;
        std::error_code sizeError;
        const std::uintmax_t size = it->file_size(sizeError);
        // A size that cannot be read is recorded as 0, so it adds nothing to the total and matches
        // only a listed size of 0.
        files.push_back({it->path(), name, sizeError ? 0 : size});
    }
    return files;
}

std::string_view FileNamePart(std::string_view address) {
    const std::size_t slash = address.rfind('/');
    return slash == std::string_view::npos ? address : address.substr(slash + 1);
}

// The value as plain decimal digits, at most the largest possible cache file.
bool ParseSize(std::string_view text, int64_t& size) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    // The digit check leaves only overflow to from_chars, which reports it as an error, so a value
    // beyond int64_t is refused instead of wrapping.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
    return error == std::errc() && end == text.data() + text.size() && size <= kAfpMaxCacheFileSize;
}

} // namespace

bool ClearCacheFiles(const std::string& dir) {
    bool allDeleted = true;
    for (const TLocalCacheFile& file : LocalCacheFiles(dir)) {
        std::error_code error;
        if (!fs::remove(file.path, error) || error)
            allDeleted = false;
    }
    return allDeleted;
}

std::string CacheFilesSize(const std::string& dir) {
    std::uintmax_t total = 0;
    for (const TLocalCacheFile& file : LocalCacheFiles(dir))
        total += file.size;
    // 1073741824 is 2^30, so the figure is in GiB; for example, 1610612736 bytes gives 1.5.
    return DecimalText(static_cast<double>(total) / 1073741824.0, 1) + " GB";
}

void SyncCacheFiles(const std::string& dir, TCacheFileList& list) {
    for (const TLocalCacheFile& file : LocalCacheFiles(dir)) {
        auto listed = list.begin();
        // The first entry whose address ends in this file name is the match; a later entry with
        // the same name stays on the list.
        while (listed != list.end() && FileNamePart(listed->name) != file.name)
            ++listed;
        int64_t listedSize = -1;
        // Only an exact size match takes the entry off the list; an unreadable listed size counts
        // as a mismatch, so the local file is deleted and fetched again.
        if (listed != list.end() && ParseSize(listed->value, listedSize) && listedSize >= 0 &&
            static_cast<std::uintmax_t>(listedSize) == file.size) {
            list.erase(listed);
            continue;
        }
        std::error_code error;
        // A failed removal is ignored: the file stays on disk, and its entry, if any, stays on the
        // list.
        fs::remove(file.path, error);
    }
}

bool CacheFileItem(const std::string& dir, const TCacheFileList& list, int32_t i, std::string& name,
                   std::string& localpath) {
    name.clear();
    localpath.clear();
    if (i < 0 || static_cast<std::size_t>(i) >= list.size() || dir.empty())
        return false;
    const std::string& address = list[static_cast<std::size_t>(i)].name;
    const std::string_view fileName = FileNamePart(address);
    // The whole address is checked, not only its last part, so a backslash or ".." anywhere in it
    // refuses the entry.
    if (!IsAfpCacheFileName(fileName) || address.find('\\') != std::string::npos ||
        address.find("..") != std::string::npos)
        return false;
    name = address;
    localpath = dir;
    // dir is not empty here, so back() is valid.
    if (localpath.back() != '/')
        localpath += '/';
    localpath += fileName;
    return true;
}

int64_t CacheFileSize(const TCacheFileList& list, int32_t i) {
    if (i < 0 || static_cast<std::size_t>(i) >= list.size())
        return 0;
    int64_t size = 0;
    // An index inside the list with an unreadable size gives -1, which is kept apart from the 0
    // given for an index outside the list.
    return ParseSize(list[static_cast<std::size_t>(i)].value, size) ? size : -1;
}

TCacheSelection SelectCacheFiles(const TCacheFileList& files, const TCacheFileList& demandFiles,
                                 int64_t maxBytes) {
    TCacheSelection selection;
    // The sum becomes -1 as soon as any entry does not state its titles; an empty list gives 0.
    const auto titlesOf = [](const TCacheFileList& list) {
        int64_t titles = 0;
        for (const TCacheFileEntry& entry : list) {
            if (entry.titles < 0)
                return int64_t{-1};
            titles += entry.titles;
        }
        return titles;
    };
    bool sizesValid = true;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const int64_t size = CacheFileSize(files, static_cast<int32_t>(i));
        sizesValid = sizesValid && size >= 0;
        // A size of -1 adds 0 to allBytes but sets sizesValid to false.
        selection.allBytes += std::max<int64_t>(size, 0);
    }
    selection.allTitles = titlesOf(files);
    // Example: with maxBytes 100, sizes 40 and 50 are all taken (90 ≤ 100); with sizes 40, 50 and
    // 30 the total of 120 is over the limit, and the loop below runs.
    if (maxBytes < 0 || !sizesValid || selection.allBytes <= maxBytes) {
        selection.files = files;
        selection.titles = selection.allTitles;
        selection.bytes = selection.allBytes;
        return selection;
    }
    selection.limited = true;
    const TCacheFileList& source = demandFiles.empty() ? files : demandFiles;
    for (std::size_t i = 0; i < source.size(); ++i) {
        const int64_t size = CacheFileSize(source, static_cast<int32_t>(i));
        // In order: a later file is asked for less than the one that does not fit.
        if (size < 0 || selection.bytes + size > maxBytes)
            break;
        selection.bytes += size;
        selection.files.push_back(source[i]);
    }
    selection.titles = titlesOf(selection.files);
    // When the full list does not state its titles, the selection reports -1 too, even if its own
    // entries state theirs.
    if (selection.allTitles < 0)
        selection.titles = -1;
    return selection;
}
