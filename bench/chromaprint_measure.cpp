// Where the second fingerprint's match threshold and index sampling come from: music-like pieces,
// copies altered with sox, lame and ffmpeg, fingerprinted by fpcalc; every copy against its
// original (matches) and every piece against every other and against 20 short repetitive pieces
// (non-matches). Prints the bit error rates of both, overall and in the worst quarter of the
// overlap, and how many index terms a copy shares with its original.
//   chromaprint_measure [--pieces N] [--altered N]   (defaults 24 pieces, the first 6 altered)
#include "bench_options.h"
#include "chromaprint_unit.h"
#include "music_test_support.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs fpcalc in raw mode over at most the first 120 seconds and reads the integers after the
// FINGERPRINT= key into print.items. The exit status is ignored, so only a missing key or an empty
// list counts as failure. The previous contents of print are cleared only once the key is found.
bool Fpcalc(const fs::path& file, RChromaprint& print) {
    std::string output;
    // fpcalc ends with status 1 on a file shorter than its length, after printing the print.
    RunCommand("fpcalc -raw -length 120 " + ShellQuote(file.string()) + " 2>/dev/null", &output);
    const std::size_t at = output.find("FINGERPRINT=");
    if (at == std::string::npos)
        return false;
    print = RChromaprint();
    print.algorithm = 1; // fpcalc's default algorithm
    // Skips the 12 characters of "FINGERPRINT=". Each run of digits becomes one item, and the
    // single character after it is skipped as its separator. Parsing ends where the next character
    // is not a digit, so "FINGERPRINT=12,345\n" yields 12 and 345.
    std::size_t pos = at + 12;
    while (pos < output.size() && output[pos] >= '0' && output[pos] <= '9') {
        std::size_t end = pos;
        while (end < output.size() && output[end] >= '0' && output[end] <= '9')
            ++end;
        print.items.push_back(
            static_cast<std::uint32_t>(std::stoul(output.substr(pos, end - pos))));
        pos = end + 1;
    }
    return !print.items.empty();
}

struct TAlteration {
    const char* name;
    std::string command; // {in} {out}
};

// Replaces every occurrence of {in} first and then of {out} with the shell-quoted path. Each
// search starts again from the beginning of the text, so a command may name a placeholder several
// times, as the noise commands do.
std::string Replace(std::string text, const std::string& in, const std::string& out) {
    for (const auto& [name, value] : {std::pair{"{in}", in}, std::pair{"{out}", out}})
        for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name))
            text.replace(at, std::string_view(name).size(), ShellQuote(value));
    return text;
}

// Both vectors must be sorted ascending, as std::set_intersection requires. A value that repeats
// counts as many times as it appears in the vector holding fewer copies of it.
std::size_t Shared(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    std::vector<std::uint32_t> both;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(both));
    return both.size();
}

// Takes the values by copy so that sorting leaves the caller's vector in its order. For an even
// count the median is the upper middle value: with 4 values it prints the third smallest. An empty
// vector prints no line at all.
void PrintRange(const char* name, std::vector<double> values) {
    if (values.empty())
        return;
    std::sort(values.begin(), values.end());
    std::printf("%-14s n %3zu  min %.3f  median %.3f  max %.3f\n", name, values.size(),
                values.front(), values[values.size() / 2], values.back());
}

} // namespace

int main(int argc, char** argv) {
    int pieces = 24;
    int altered = 6;
    // At least two pieces are needed so that one pair of different originals exists. At least one
    // piece must be altered so that there are matches to measure.
    if (!ReadBenchOptions(argc, argv, {{"--pieces", &pieces}, {"--altered", &altered}}) ||
        pieces < 2 || altered < 1 || altered > pieces) {
        std::fprintf(stderr, "usage: chromaprint_measure [--pieces N] [--altered N]\n");
        return 2;
    }
    const fs::path work = fs::temp_directory_path() / "chromaprint_measure";
    // The directory outlives the run. Pieces and copies that already exist there are reused rather
    // than made again.
    fs::create_directories(work);
    const std::vector<TAlteration> alterations = {
        // White noise (RMS about 4.8 dB below its peak) at about -34 and -26 dBFS.
        {"noise-34", "sox -m -v 1 {in} -v 1 \"|sox {in} -p synth whitenoise vol 0.035\" {out}"},
        {"noise-26", "sox -m -v 1 {in} -v 1 \"|sox {in} -p synth whitenoise vol 0.087\" {out}"},
        {"tempo+1", "sox {in} {out} tempo 1.01"},
        {"tempo-1", "sox {in} {out} tempo 0.99"},
        {"tempo+3", "sox {in} {out} tempo 1.03"},
        {"speed+2", "sox {in} {out} speed 1.02"},
        {"mp3-64", "lame --quiet -b 64 {in} {out}.mp3 && mv {out}.mp3 {out}"},
        {"opus-48k",
         "ffmpeg -v quiet -y -i {in} -c:a libopus -b:a 96k {out}.opus && mv {out}.opus {out}"},
    };
    // copies maps each alteration name to prints in piece order, pieces 0 to altered-1, so
    // prints[i] is always a copy of originals[i]. The lines at 128 and 171 rely on this pairing.
    // The std::map prints the alterations in name order.
    std::vector<RChromaprint> originals(static_cast<std::size_t>(pieces));
    std::map<std::string, std::vector<RChromaprint>> copies;
    for (int i = 0; i < pieces; ++i) {
        const fs::path wav = work / ("piece" + std::to_string(i) + ".wav");
        if (!fs::exists(wav) && !MakeMusicWav(i, 130, 14, work, wav))
            return 1;
        if (!Fpcalc(wav, originals[static_cast<std::size_t>(i)])) {
            std::fprintf(stderr, "fpcalc failed on %s\n", wav.c_str());
            return 1;
        }
        // Only the first `altered` pieces receive copies. The rest serve only as non-matches.
        if (i >= altered)
            continue;
        for (const TAlteration& alteration : alterations) {
            const fs::path copy =
                work / ("piece" + std::to_string(i) + "-" + alteration.name + ".wav");
            RChromaprint print;
            if (!fs::exists(copy) &&
                RunCommand(Replace(alteration.command, wav.string(), copy.string()) + " 2>&1") !=
                    0) {
                std::fprintf(stderr, "%s failed\n", alteration.name);
                return 1;
            }
            // Unlike the original at 103, a copy that fpcalc cannot read ends the run without a
            // message.
            if (!Fpcalc(copy, print))
                return 1;
            copies[alteration.name].push_back(print);
        }
    }
    std::printf("matches (copy against its original): bit error rate; index terms shared\n");
    std::vector<double> all, allWorst;
    for (const auto& [name, prints] : copies) {
        std::vector<double> rates, worstParts, shared;
        for (std::size_t i = 0; i < prints.size(); ++i) {
            const RChromaprintMatch match = ChromaprintCompare(originals[i], prints[i]);
            rates.push_back(match.bitErrorRate);
            all.push_back(match.bitErrorRate);
            worstParts.push_back(match.worstPartRate);
            allWorst.push_back(match.worstPartRate);
            shared.push_back(static_cast<double>(
                Shared(ChromaprintIndexTerms(originals[i]), ChromaprintIndexTerms(prints[i]))));
        }
        PrintRange(name.c_str(), rates);
        PrintRange("  worst part", worstParts);
        PrintRange("  terms", shared);
    }
    PrintRange("all matches", all);
    PrintRange("  worst part", allWorst);
    // Short pieces of few segments repeated: alike at many alignments, and some open with the
    // same chord as one of the others.
    std::vector<RChromaprint> repetitive;
    for (int i = 0; i < 20; ++i) {
        const fs::path wav = work / ("repetitive" + std::to_string(i) + ".wav");
        RChromaprint print;
        // The file names differ from the piece files, so cached files of the two kinds never
        // collide.
        if ((!fs::exists(wav) && !MakeMusicWav(100 + i, 40, 8, work, wav)) || !Fpcalc(wav, print))
            return 1;
        repetitive.push_back(print);
    }
    std::vector<double> unrelated, unrelatedTerms, terms, worst;
    int falseMatches = 0;
    // Every pair passed here comes from different pieces. Any result that ChromaprintMatches
    // accepts is therefore counted as a false match.
    const auto compareUnrelated = [&](const RChromaprint& a, const RChromaprint& b) {
        const RChromaprintMatch match = ChromaprintCompare(a, b);
        unrelated.push_back(match.bitErrorRate);
        worst.push_back(match.worstPartRate);
        if (ChromaprintMatches(match))
            ++falseMatches;
    };
    // With the defaults (24 pieces, 6 altered, 8 alterations) there are 276 original pairs. Copies
    // add 6·40 + 18·48 = 1104 comparisons, because originals 0–5 skip their own copies, and the
    // repetitive pieces add 24·20 = 480. That makes 1860 non-match comparisons in all.
    for (std::size_t i = 0; i < originals.size(); ++i) {
        const auto termsI = ChromaprintIndexTerms(originals[i]);
        // Term counts come from the originals only, one per piece.
        terms.push_back(static_cast<double>(termsI.size()));
        // Starting at i+1 compares each unordered pair once. Shared terms among non-matches are
        // measured only between originals.
        for (std::size_t j = i + 1; j < originals.size(); ++j) {
            compareUnrelated(originals[i], originals[j]);
            unrelatedTerms.push_back(
                static_cast<double>(Shared(termsI, ChromaprintIndexTerms(originals[j]))));
        }
        // Excludes the copies of piece i, which are its matches.
        for (const auto& [name, prints] : copies)
            for (std::size_t j = 0; j < prints.size(); ++j)
                if (j != i)
                    compareUnrelated(originals[i], prints[j]);
        for (const RChromaprint& other : repetitive)
            compareUnrelated(originals[i], other);
    }
    std::printf("non-matches (different pieces, originals and copies)\n");
    PrintRange("bit error rate", unrelated);
    PrintRange("worst part", worst);
    std::printf("taken for a match: %d\n", falseMatches);
    PrintRange("terms shared", unrelatedTerms);
    PrintRange("terms per print", terms);
    return 0;
}
