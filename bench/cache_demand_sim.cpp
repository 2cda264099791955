// What share of a library's lookups a client whose cache holds a part of the community answers
// locally, when the service publishes the titles most asked for first. A simulated community:
// titles asked for with Zipf-like popularity (rank r with weight 1 / r^s), the asks of the last
// 90 days counted per title as the service counts them, files of the most asked for titles
// offered in that order and chosen under the limit by the client's own selection; then libraries
// drawn from the same popularity are identified. A plain program, run by hand:
//   cache_demand_sim [--titles N] [--asks N] [--library N] [--percent P] [--zipf S*100]
//                    [--seed N]
#include "afpcacheutil_unit.h"
#include "bench_options.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

// Bytes a title takes in a cache file (about 230 bytes per 30 s of audio, 4 minutes a title).
constexpr int64_t kTitleBytes = 1843;
constexpr int64_t kTitlesPerDemandFile = 1000;

// Draws title numbers by Zipf-like popularity; the popularity rank is not the creation order.
class TPopularity {
public:
    TPopularity(int titles, double exponent, std::mt19937_64& random) : fTitleOfRank(titles) {
        std::iota(fTitleOfRank.begin(), fTitleOfRank.end(), 0);
        std::shuffle(fTitleOfRank.begin(), fTitleOfRank.end(), random);
        std::vector<double> weights(static_cast<std::size_t>(titles));
        for (int rank = 0; rank < titles; ++rank)
            weights[static_cast<std::size_t>(rank)] = 1.0 / std::pow(rank + 1.0, exponent);
        fRank = std::discrete_distribution<int>(weights.begin(), weights.end());
    }
    int Draw(std::mt19937_64& random) {
        return fTitleOfRank[static_cast<std::size_t>(fRank(random))];
    }

private:
    std::vector<int> fTitleOfRank;
    std::discrete_distribution<int> fRank;
};

} // namespace

int main(int argc, char** argv) {
    int titles = 1000000, asks = 20000000, library = 5000, percent = 10, zipf = 100, seed = 1;
    if (!ReadBenchOptions(argc, argv,
                          {{"--titles", &titles},
                           {"--asks", &asks},
                           {"--library", &library},
                           {"--percent", &percent},
                           {"--zipf", &zipf},
                           {"--seed", &seed}}) ||
        titles < 1 || asks < 1 || library < 1 || percent < 0 || percent > 100 || zipf < 1) {
        std::fprintf(stderr, "usage: cache_demand_sim [--titles N] [--asks N] [--library N] "
                             "[--percent P] [--zipf S*100] [--seed N]\n");
        return 2;
    }
    std::mt19937_64 random(static_cast<uint64_t>(seed));
    TPopularity popularity(titles, zipf / 100.0, random);

    // The community's asks of 90 days, counted per title; the titles most asked for first (ties:
    // the older title), as the service orders them. Titles nobody asked for are in no demand file.
    std::vector<int64_t> counted(static_cast<std::size_t>(titles), 0);
    for (int ask = 0; ask < asks; ++ask)
        ++counted[static_cast<std::size_t>(popularity.Draw(random))];
    std::vector<int> order;
    for (int title = 0; title < titles; ++title)
        if (counted[static_cast<std::size_t>(title)] > 0)
            order.push_back(title);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return counted[static_cast<std::size_t>(a)] > counted[static_cast<std::size_t>(b)];
    });

    // The service's lists and the client's choice under the limit.
    TCacheFileList files, demand;
    for (int64_t first = 0; first < titles; first += 50000) {
        const int64_t count = std::min<int64_t>(50000, titles - first);
        files.push_back({"afp" + std::to_string(first) + ".afpbin",
                         std::to_string(count * kTitleBytes), count});
    }
    for (std::size_t first = 0; first < order.size(); first += kTitlesPerDemandFile) {
        const auto count =
            static_cast<int64_t>(std::min<std::size_t>(kTitlesPerDemandFile, order.size() - first));
        demand.push_back({"afpd-" + std::to_string(first) + ".afpbin",
                          std::to_string(count * kTitleBytes), count});
    }
    const int64_t limit = static_cast<int64_t>(titles) * kTitleBytes * percent / 100;
    const TCacheSelection selection = SelectCacheFiles(files, demand, limit);
    std::vector<char> local(static_cast<std::size_t>(titles), selection.limited ? 0 : 1);
    if (selection.limited)
        for (int64_t i = 0; i < selection.titles; ++i)
            local[static_cast<std::size_t>(order[static_cast<std::size_t>(i)])] = 1;

    // Libraries drawn from the same popularity (another draw than the counted asks): each file
    // one lookup.
    constexpr int kLibraries = 20;
    int64_t answered = 0, distinctAnswered = 0, distinctTotal = 0;
    for (int run = 0; run < kLibraries; ++run) {
        std::vector<int> own;
        for (int file = 0; file < library; ++file) {
            const int title = popularity.Draw(random);
            own.push_back(title);
            answered += local[static_cast<std::size_t>(title)];
        }
        std::sort(own.begin(), own.end());
        own.erase(std::unique(own.begin(), own.end()), own.end());
        distinctTotal += static_cast<int64_t>(own.size());
        for (const int title : own)
            distinctAnswered += local[static_cast<std::size_t>(title)];
    }
    std::printf("community %d titles, %d asks in 90 days (%zu titles asked for), Zipf s=%.2f\n",
                titles, asks, order.size(), zipf / 100.0);
    std::printf("limit %d %% = %.1f MB: %lld titles local (%.1f %%)\n", percent,
                static_cast<double>(limit) / (1024 * 1024),
                static_cast<long long>(selection.titles),
                100.0 * static_cast<double>(selection.titles) / titles);
    std::printf("lookups answered locally: %.1f %% of %d libraries' files (%d files each); "
                "%.1f %% of their distinct titles\n",
                100.0 * static_cast<double>(answered) / (static_cast<double>(kLibraries) * library),
                kLibraries, library,
                100.0 * static_cast<double>(distinctAnswered) /
                    static_cast<double>(std::max<int64_t>(distinctTotal, 1)));
    return 0;
}
