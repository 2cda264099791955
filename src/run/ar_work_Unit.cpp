/*
 * Implements the process's work list: a vector of entries guarded by one shared mutex. Readers
 * take the mutex shared, and every change takes it exclusively. Each entry carries a stamp drawn
 * from one counter that rises on every add, tag change or rating. A separate change counter rises
 * on everything but appends, so views can tell new entries from altered or removed ones. Lookups
 * by file name scan the list and take the first match.
 */
#include "ar_work_Unit.h"

#include <mutex>

Tar_work& ar_work() {
    static Tar_work list;
    return list;
}

// A plain scan with no lock of its own, since every caller already holds fLock, shared or
// exclusive.
int32_t Tar_work::FindByFilename(const std::string& filename) const {
    for (std::size_t index = 0; index < fItems.size(); ++index)
        if (fItems[index].Filename == filename)
            return static_cast<int32_t>(index);
    return -1;
}

void Tar_work::WorkClear() {
    std::unique_lock guard(fLock);
    fItems.clear();
    ++fChanges;
}

void Tar_work::WorkAdd(const std::string& filename, const std::string& FGUID,
                       const std::string& TGUID, int32_t match, int32_t rating,
                       const TWebAPI_Tag& local, const TWebAPI_Tag& remote, const RMatchInfo& how) {
    // The entry is built before locking, so copying the two tag sets does not hold the lock; only
    // the stamp and the append need it.
    Tar_work_item item;
    item.Filename = filename;
    item.FGUID = FGUID;
    item.TGUID = TGUID;
    item.Match = match;
    item.How = how;
    item.Rating = rating;
    item.Local = local;
    item.Remote = remote;
    std::unique_lock guard(fLock);
    // The stamp comes from the same counter as WorkSetTags and WorkClearRateable, so no two stamps
    // repeat. fChanges is not raised, because an append leaves the earlier entries as they were.
    item.Stamp = ++fLastStamp;
    fItems.push_back(std::move(item));
}

int32_t Tar_work::WorkCount() const {
    std::shared_lock guard(fLock);
    return static_cast<int32_t>(fItems.size());
}

std::string Tar_work::WorkFilename(int32_t index) const {
    std::shared_lock guard(fLock);
    if (index < 0 || static_cast<std::size_t>(index) >= fItems.size())
        return {};
    return fItems[static_cast<std::size_t>(index)].Filename;
}

std::optional<Tar_work_item> Tar_work::WorkGet(int32_t index) const {
    std::shared_lock guard(fLock);
    if (index < 0 || static_cast<std::size_t>(index) >= fItems.size())
        return std::nullopt;
    return fItems[static_cast<std::size_t>(index)];
}

std::vector<std::string> Tar_work::WorkFilenames() const {
    std::shared_lock guard(fLock);
    std::vector<std::string> names;
    names.reserve(fItems.size());
    for (const Tar_work_item& item : fItems)
        names.push_back(item.Filename);
    return names;
}

void Tar_work::WorkDelete(const std::string& filename) {
    std::unique_lock guard(fLock);
    const int32_t index = FindByFilename(filename);
    if (index >= 0) {
        // Erasing shifts later entries down, so an index held elsewhere may now name another
        // entry; the raised fChanges tells views to rebuild.
        fItems.erase(fItems.begin() + index);
        ++fChanges;
    }
}

std::optional<Tar_work_item> Tar_work::WorkFind(const std::string& filename) const {
    std::shared_lock guard(fLock);
    const int32_t index = FindByFilename(filename);
    if (index < 0)
        return std::nullopt;
    return fItems[static_cast<std::size_t>(index)];
}

bool Tar_work::WorkGetTags(const std::string& filename, TWebAPI_Tag& local,
                           TWebAPI_Tag& remote) const {
    std::shared_lock guard(fLock);
    const int32_t index = FindByFilename(filename);
    if (index < 0)
        return false;
    local = fItems[static_cast<std::size_t>(index)].Local;
    remote = fItems[static_cast<std::size_t>(index)].Remote;
    return true;
}

// The two changes below run only on the user-interface thread, the only thread that changes
// entries; workers only append, which takes the lock exclusively. The exclusive lock is taken
// anyway: it costs nothing here and keeps readers on other threads safe.
void Tar_work::WorkSetTags(const std::string& filename, const TWebAPI_Tag& local,
                           const TWebAPI_Tag& remote) {
    std::unique_lock guard(fLock);
    const int32_t index = FindByFilename(filename);
    if (index < 0)
        return;
    fItems[static_cast<std::size_t>(index)].Local = local;
    fItems[static_cast<std::size_t>(index)].Remote = remote;
    // A fresh stamp lets a view comparing WorkStamps see that this entry changed.
    fItems[static_cast<std::size_t>(index)].Stamp = ++fLastStamp;
    ++fChanges;
}

void Tar_work::WorkClearRateable(const std::string& filename) {
    std::unique_lock guard(fLock);
    const int32_t index = FindByFilename(filename);
    if (index >= 0) {
        fItems[static_cast<std::size_t>(index)].Rateable = false;
        fItems[static_cast<std::size_t>(index)].Stamp = ++fLastStamp;
        ++fChanges;
    }
}

std::vector<std::pair<std::string, uint64_t>> Tar_work::WorkStamps() const {
    std::shared_lock guard(fLock);
    std::vector<std::pair<std::string, uint64_t>> stamps;
    stamps.reserve(fItems.size());
    for (const Tar_work_item& item : fItems)
        stamps.emplace_back(item.Filename, item.Stamp);
    return stamps;
}

uint64_t Tar_work::WorkChanges() const {
    std::shared_lock guard(fLock);
    return fChanges;
}

std::vector<Tar_work_item> Tar_work::WorkItemsFrom(int32_t index) const {
    std::shared_lock guard(fLock);
    if (index < 0 || static_cast<std::size_t>(index) >= fItems.size())
        return {};
    // Copies entries from index through the end. An index equal to the size gives an empty list:
    // index 3 on 3 entries returns nothing.
    return {fItems.begin() + index, fItems.end()};
}
