/*
 * Implements the per-address token buckets and the reading of their settings. Admit and AdmitMany
 * hash the client to one of the shards, lock only that shard, refill the client's bucket by the
 * time since its last request, then take tokens or work out the wait. A new address that meets a
 * full shard first sweeps it: refilled buckets go, and if the shard is still full, the least
 * recently used quarter goes. ForgetIdle runs the same pruning over every shard, one lock at a
 * time. ReadServiceLimits changes only the keys the ini file holds.
 */
#include "service_limits_unit.h"

#include "inifile_unit.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <vector>

// A negative rate becomes 0, no limit. Capacity is a minute's worth and the refill is per second:
// 6000 per minute gives 6000 tokens refilling at 100 per second. The bound per shard is
// maxAddresses split over the shards, never below 4: the default 100000 gives 1562 per shard.
TRateLimiter::TRateLimiter(int64_t perMinute, std::size_t maxAddresses)
    : fPerMinute(std::max<int64_t>(perMinute, 0)), fCapacity(static_cast<double>(fPerMinute)),
      fPerSecond(static_cast<double>(fPerMinute) / 60.0),
      fPerShard(std::max<std::size_t>(maxAddresses / kShards, 4)) {}

// Tokens as of now, without changing the bucket: a clock reading before last adds nothing, and the
// sum is capped at capacity. At 60 per minute, 10 tokens and 30 seconds later give min(60, 10 +
// 30) = 40.
double TRateLimiter::Refilled(const TBucket& bucket, TClock::time_point now) const {
    const double seconds = std::chrono::duration<double>(now - bucket.last).count();
    return std::min(fCapacity, bucket.tokens + std::max(seconds, 0.0) * fPerSecond);
}

void TRateLimiter::ForgetRefilledLocked(TShard& shard, TClock::time_point now) const {
    std::erase_if(shard.buckets,
                  [&](const auto& entry) { return Refilled(entry.second, now) >= fCapacity; });
}

void TRateLimiter::SweepLocked(TShard& shard, TClock::time_point now) {
    // Refilled buckets go first; busy buckets are dropped only if the shard is still at its bound
    // afterwards.
    ForgetRefilledLocked(shard, now);
    if (shard.buckets.size() < fPerShard)
        return;
    // Full of busy buckets (many addresses at once): the longest-unused quarter is dropped, so
    // that the next inserts do not sweep again.
    std::vector<TClock::time_point> used;
    used.reserve(shard.buckets.size());
    for (const auto& entry : shard.buckets)
        used.push_back(entry.second.last);
    // cut is position size/4. nth_element puts there the last-use time that sorted order would, so
    // before is the quarter point. Every bucket used at or before it is erased, at least size/4 +
    // 1 of them: 1562 buckets give index 390, so 391 or more go.
    const auto cut = used.begin() + static_cast<std::ptrdiff_t>(used.size() / 4);
    std::nth_element(used.begin(), cut, used.end());
    const TClock::time_point before = *cut;
    std::erase_if(shard.buckets, [&](const auto& entry) { return entry.second.last <= before; });
}

int64_t TRateLimiter::Admit(std::string_view client, TClock::time_point now) {
    return AdmitMany(client, 1, now);
}

int64_t TRateLimiter::AdmitMany(std::string_view client, int64_t count, TClock::time_point now) {
    if (fPerMinute == 0 || count <= 0)
        return 0;
    // A client always hashes to the same shard, so its bucket is found under one lock while other
    // shards serve other clients.
    TShard& shard = fShards[std::hash<std::string_view>{}(client) % kShards];
    std::lock_guard lock(shard.lock);
    auto found = shard.buckets.find(std::string(client));
    if (found == shard.buckets.end()) {
        // The sweep runs only when a new address meets a full shard, which keeps the bound per
        // shard. The new bucket starts full.
        if (shard.buckets.size() >= fPerShard)
            SweepLocked(shard, now);
        found = shard.buckets.emplace(std::string(client), TBucket{fCapacity, now}).first;
    }
    TBucket& bucket = found->second;
    // The refill is taken before last moves to now; in the other order the elapsed time would be
    // lost.
    bucket.tokens = Refilled(bucket, now);
    bucket.last = now;
    // needed is capped at capacity, so a batch bigger than a minute's worth passes on a full
    // bucket, yet the whole count is taken. At 60 per minute, 90 on a full bucket passes and
    // leaves -30, and the next single request waits ceil(31 / 1) = 31 seconds.
    const double needed = std::min(static_cast<double>(count), fCapacity);
    if (bucket.tokens >= needed) {
        bucket.tokens -= static_cast<double>(count);
        return 0;
    }
    // Tokens missing over the refill rate, rounded up, at least 1: at 100 per second, 0.5 short
    // gives ceil(0.005) = 1.
    return std::max<int64_t>(
        1, static_cast<int64_t>(std::ceil((needed - bucket.tokens) / fPerSecond)));
}

void TRateLimiter::ForgetIdle(TClock::time_point now) {
    for (TShard& shard : fShards) {
        std::lock_guard lock(shard.lock);
        ForgetRefilledLocked(shard, now);
    }
}

std::size_t TRateLimiter::Addresses() {
    std::size_t count = 0;
    for (TShard& shard : fShards) {
        std::lock_guard lock(shard.lock);
        count += shard.buckets.size();
    }
    return count;
}

bool ReadServiceLimits(const std::string& path, TServiceLimits& limits, std::string& error) {
    const TIniFile ini(path);
    const auto read = [&](const char* key, int64_t& value) {
        const std::string text = ini.ReadString(kLimitsSection, key, "");
        if (text.empty())
            return true;
        int64_t number = -1;
        const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (failure != std::errc() || end != text.data() + text.size() || number < 0 ||
            number > 1000000000) {
            error = path + ": [limits] " + key + " must be a whole number from 0 (no limit) to " +
                    "1000000000, not \"" + text + "\"";
            return false;
        }
        value = number;
        return true;
    };
    int64_t addresses = static_cast<int64_t>(limits.addresses);
    // The chain stops at the first bad key, so error names only that key, while the keys read
    // before it are already written into limits.
    if (!read("requests_per_minute", limits.requestsPerMinute) ||
        !read("contributions_per_minute", limits.contributionsPerMinute) ||
        !read("lookups_per_minute", limits.lookupsPerMinute) || !read("addresses", addresses))
        return false;
    // addresses goes through an int64_t copy so that the same reader serves it; 0 there becomes 1,
    // unlike the rates, where 0 means no limit.
    limits.addresses = static_cast<std::size_t>(std::max<int64_t>(addresses, 1));
    return true;
}
