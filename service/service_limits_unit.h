#pragma once

// Fair use: how many requests one client address may make. A token bucket per address (an IPv4
// address or an IPv6 /64, as the connection limit counts them) holds up to a minute's worth of
// requests and refills at the configured rate per minute; a request that finds it empty is refused
// with 429 and the seconds until the next one would be taken.
//
// The buckets lie in shards of their own lock, so that requests of different clients rarely wait
// for each other, and their number is bounded: a bucket that has refilled is the same as none and
// is forgotten (ForgetIdle, which the service calls every half minute, and a shard that is full),
// and when a flood of distinct addresses fills a shard with busy buckets, the longest-unused
// quarter goes.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

class TRateLimiter {
public:
    using TClock = std::chrono::steady_clock;

    // perMinute 0: no limit. maxAddresses: buckets kept at most (over all shards).
    explicit TRateLimiter(int64_t perMinute, std::size_t maxAddresses = 100000);

    // Takes one request of `client`: 0 when it is admitted, else the whole seconds (1 or more)
    // until the client's next request would be.
    int64_t Admit(std::string_view client, TClock::time_point now = TClock::now());
    // Takes `count` at once (a batch that costs as much as count requests): admitted once the
    // bucket holds count, or is full when count is more than a minute's worth; the bucket may then
    // go below empty, so that the client waits as long as count single requests would have made it
    // wait. A refusal takes nothing. count 0 is always admitted.
    int64_t AdmitMany(std::string_view client, int64_t count,
                      TClock::time_point now = TClock::now());

    // Forgets the buckets that have refilled: addresses without a request for a minute or more.
    void ForgetIdle(TClock::time_point now = TClock::now());

    int64_t PerMinute() const { return fPerMinute; }
    // Buckets held now (for tests and the bench).
    std::size_t Addresses();

private:
    struct TBucket {
        double tokens = 0;
        TClock::time_point last;
    };
    struct alignas(64) TShard {
        std::mutex lock;
        std::unordered_map<std::string, TBucket> buckets;
    };
    static constexpr std::size_t kShards = 64;

    double Refilled(const TBucket& bucket, TClock::time_point now) const;
    // Drops the buckets that have filled up again: their addresses are as good as new.
    void ForgetRefilledLocked(TShard& shard, TClock::time_point now) const;
    void SweepLocked(TShard& shard, TClock::time_point now);

    int64_t fPerMinute;
    double fCapacity;
    double fPerSecond;
    std::size_t fPerShard;
    std::array<TShard, kShards> fShards;
};

// The limits of the service.ini section [limits]; a missing key keeps its default. One client
// identifying a library sends a request per file, and the first to contribute an unknown library
// a contribution per file, at the pace of all its cores: the defaults leave room for that and
// still stop a flood.
struct TServiceLimits {
    int64_t requestsPerMinute = 6000;      // every request but the health check
    int64_t contributionsPerMinute = 3000; // getAFPTag.php A, U2, R and D
    int64_t lookupsPerMinute = 6000;       // fingerprints sent to getAFPLookup.php
    std::size_t addresses = 100000;        // client addresses remembered at most per limit
};
inline constexpr const char* kLimitsSection = "limits";
// Reads [limits] of the ini file at path. False with the reason in error for a value that is no
// whole number from 0 (no limit) to 1,000,000,000.
bool ReadServiceLimits(const std::string& path, TServiceLimits& limits, std::string& error);
