#pragma once

#include "match_source_unit.h"
#include "webapi_unit.h"

#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

// One file whose community values differ from its own.
struct Tar_work_item {
    std::string Filename; // full path, the key of the entry
    bool Rateable = true; // the user may still rate the community entry
    std::string FGUID;
    std::string TGUID;
    int32_t Match = 0; // title recognition in percent
    RMatchInfo How;    // which fingerprint found the title
    int32_t Rating = 0;
    TWebAPI_Tag Local;  // the file's own values
    TWebAPI_Tag Remote; // the community's values
    // Changes whenever the entry does (added, tags set, rated): views compare it to follow.
    uint64_t Stamp = 0;
};

// The work list of a run: workers append, the user-interface thread reads, changes and removes
// entries. Every operation takes the list's lock, exclusively for appending, clearing and
// deleting. Entries are found by their file name, compared exactly.
class Tar_work {
public:
    void WorkClear();
    void WorkAdd(const std::string& filename, const std::string& FGUID, const std::string& TGUID,
                 int32_t match, int32_t rating, const TWebAPI_Tag& local, const TWebAPI_Tag& remote,
                 const RMatchInfo& how = {});
    int32_t WorkCount() const;
    // Empty for an index outside 0 ... count - 1.
    std::string WorkFilename(int32_t index) const;
    // A copy of the entry; nothing for an invalid index.
    std::optional<Tar_work_item> WorkGet(int32_t index) const;
    // A snapshot of all file names in list order.
    std::vector<std::string> WorkFilenames() const;
    void WorkDelete(const std::string& filename);
    // A copy of the entry of filename, looked up under one lock (an index may be stale by the
    // time it is used while other threads remove entries); nothing when there is none.
    std::optional<Tar_work_item> WorkFind(const std::string& filename) const;
    // False when no entry has that file name.
    bool WorkGetTags(const std::string& filename, TWebAPI_Tag& local, TWebAPI_Tag& remote) const;
    void WorkSetTags(const std::string& filename, const TWebAPI_Tag& local,
                     const TWebAPI_Tag& remote);
    void WorkClearRateable(const std::string& filename);
    // The file names and stamps of all entries in list order, under one lock.
    std::vector<std::pair<std::string, uint64_t>> WorkStamps() const;
    // Counts every change but an append (removals, new tags, a rating): while it stays, the
    // entries seen before are still the first ones, unchanged.
    uint64_t WorkChanges() const;
    // Copies of the entries from index on, under one lock.
    std::vector<Tar_work_item> WorkItemsFrom(int32_t index) const;

private:
    // The first entry with the file name, or -1; the caller holds the lock.
    int32_t FindByFilename(const std::string& filename) const;

    mutable std::shared_mutex fLock;
    std::vector<Tar_work_item> fItems;
    uint64_t fLastStamp = 0;
    uint64_t fChanges = 0;
};

// The work list of the process.
Tar_work& ar_work();
