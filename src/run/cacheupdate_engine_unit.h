#pragma once

#include "webapi_unit.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class TAFPComp;

// The cache update step's page as the update worker sees it. Every call arrives on the
// user-interface thread (through the dispatcher); the worker waits for the display calls.
class iCacheUpdateListener {
public:
    virtual ~iCacheUpdateListener() = default;
    // The action label.
    virtual void SetAction(const std::string& text) = 0;
    // The bar of the files.
    virtual void SetMainProgress(int64_t max, int64_t position) = 0;
    // The thin bar of the current file's bytes.
    virtual void SetFileProgress(int64_t max, int64_t position, bool visible) = 0;
    // Posted once when the cache is up to date and loaded: the run may start.
    virtual void CacheUpdateCompleted() = 0;
};

// Brings the cache directory up to date with the service's list of cache files (stale files
// deleted, missing ones downloaded) and loads it into the shared comparison table.
class TWebAPICacheUpdateThread : public TWebAPIRequestBaseThread {
public:
    TWebAPICacheUpdateThread();
    ~TWebAPICacheUpdateThread() override;

    // Set before Start.
    void SetDestForm(iCacheUpdateListener* listener) { fDestForm = listener; }
    // The cache directory; a missing trailing "/" is added.
    void SetCachePath(const std::string& path);
    const std::string& CachePath() const { return fCachepath; }
    // The most the cache files may take in bytes; negative: no limit. Over the limit the update
    // takes the service's files most asked for, as many as fit (see SelectCacheFiles), and
    // removes every other cache file; 0 leaves the directory empty and the table without rows.
    void SetMaxCacheBytes(int64_t bytes) { fMaxCacheBytes = bytes; }
    // After a completed update with a limit that did not hold every title: "N von M Titeln lokal,
    // der Rest wird beim Service gesucht"; else empty.
    std::string LimitNotice() const;
    // Whether the completed update left titles of the service out of the cache.
    bool CacheLimited() const { return !LimitNotice().empty(); }
    // The table to load; the update creates one when none is set.
    void SetAfpComp(std::shared_ptr<TAFPComp> comp) {
        std::lock_guard guard(fCompLock);
        fAfpComp = std::move(comp);
    }
    std::shared_ptr<TAFPComp> AfpComp() const {
        std::lock_guard guard(fCompLock);
        return fAfpComp;
    }

    // Stops the update from any thread: a running load of the table ends, the running request
    // is aborted and no further file is fetched. The files fetched so far stay.
    void Cancel();

    // After the end: whether an error ended the work, and its text.
    bool Error() const { return fbError.load(); }
    std::string CurrentMessage() const;

protected:
    void Execute() override;

private:
    // Runs fn on the user-interface thread and waits for it; once the update is stopping, a call
    // that has not started yet is dropped instead, so that a user-interface thread waiting for
    // this worker to end (a released session, the program's end) never waits for itself.
    void OnUiThread(std::function<void()> fn);
    // The display steps; each runs on the user-interface thread while the worker waits.
    void DisplayStart();
    void DisplayCleaning(TWebAPI_CacheFiles& list);
    void DisplayProgress();
    void DisplayPreparing();
    void DisplayFinal();
    void OnReceive(int64_t receive, bool isReceivedBytes);
    void Fail(const std::string& message);
    bool Stopping() const;

    iCacheUpdateListener* fDestForm = nullptr;
    std::string fCachepath;
    mutable std::mutex fCompLock;
    std::shared_ptr<TAFPComp> fAfpComp; // guarded by fCompLock
    // The service's list, reduced to the files to download. Only the worker changes it, while
    // the display steps (which it waits for) read it.
    std::unique_ptr<TWebAPI_CacheFiles> fCacheFiles;
    std::atomic<bool> fbError{false};
    std::atomic<bool> fCancelled{false};
    mutable std::mutex fMessageLock;
    std::string fsCurrentMessage;
    std::string fLimitNotice; // guarded by fMessageLock
    int64_t fMaxCacheBytes = -1;
    int32_t fiCurrentFile = 0;
    std::atomic<int64_t> fiTotalSize{0};
    std::atomic<int64_t> fiReceive{0};
    std::atomic<bool> fbIsReceivedBytes{true};
    // Calls posted to the user-interface thread look at it there, where this object is freed,
    // and are dropped once it is gone.
    std::shared_ptr<char> fAlive = std::make_shared<char>();
};
