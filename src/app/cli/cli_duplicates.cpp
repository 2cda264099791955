#include "afpdecode_unit.h"
#include "afpstore_unit.h"
#include "cli_support.h"
#include "duplicates_unit.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace {
const char* const kDuplicatesUsage =
    R"usage(usage: verocantine-cli duplicates [--json] [DECODER OPTIONS] [--] PATH...

Finds the copies of one recording by their sound: scans every directory PATH with its
sub-directories (audio and video files) and takes every other PATH as a file as it is, takes each
file's fingerprint and compares them as the identification does (85 % of equal values). Files
whose fingerprints match form a group; members that differ in length by more than 10 % (an edit
of a recording) are not copies of each other. Groups are printed one after the other, the best
copy first: lossless before lossy, then the higher bit rate, then more of the tags title, artist,
album, track, year and cover, then the older file. Nothing is changed.

Fingerprints are kept in the data directory ($XDG_DATA_HOME/Verocantine, default
~/.local/share/Verocantine) as by "identify": a file decoded once is not decoded again while it is
unchanged. Files are decoded as by "fingerprint": formats other than WAV, MP3, FLAC, Ogg Vorbis
and Opus need an external decoder (see the decoder options).

Each group is printed as its files with the share of equal values against the best one and the
reasons of the ranking, or with --json as one object per line:
  {"files": [{"file", "format", "bitrate", "length", "match", "reasons": [...]}, ...]}
  best file first; bitrate in kbit/s, length in seconds, match in percent.
Progress, files without a fingerprint and a summary go to stderr. Ctrl-C stops the search.
"--" ends the options, for paths that begin with "-".
)usage";
const char* const kDuplicatesUsageEnd =
    R"usage(exit status: 0 the search finished (also when some files gave no fingerprint), 1 a PATH does not
             exist or the search was stopped, 2 usage error

examples:
  verocantine-cli duplicates ~/Musik
  verocantine-cli duplicates --json ~/Musik /media/usb/Musik
)usage";

const char* StepText(TDuplicateStep step) {
    switch (step) {
    case TDuplicateStep::fingerprints:
        return "Fingerabdrücke";
    case TDuplicateStep::comparing:
        return "Vergleich";
    case TDuplicateStep::ranking:
        return "Bewertung";
    }
    return "";
}

double Rounded(double seconds, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::nearbyint(seconds * scale) / scale;
}

void PrintGroup(std::ostream& out, const RDuplicateGroup& group, std::size_t number) {
    out << "Gruppe " << number << "\n";
    bool best = true;
    for (const RDuplicateMember& member : group.members) {
        std::string reasons;
        for (const std::string& reason : member.reasons)
            reasons += (reasons.empty() ? "" : "; ") + reason;
        out << (best ? "  * " : "    ") << TerminalText(member.file) << "\n      " << member.match
            << " %, " << Rounded(member.seconds, 1) << " s, " << TerminalText(reasons) << "\n";
        best = false;
    }
    out << "\n";
}

nlohmann::ordered_json GroupJson(const RDuplicateGroup& group) {
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const RDuplicateMember& member : group.members)
        files.push_back({{"file", member.file},
                         {"format", member.format},
                         {"bitrate", member.bitrate},
                         {"length", Rounded(member.seconds, 2)},
                         {"match", member.match},
                         {"reasons", member.reasons}});
    return {{"files", std::move(files)}};
}

int RunDuplicates(const std::vector<std::string>& args) {
    const TCliCommand& command = CliCommand("duplicates");
    bool json = false;
    TCliDecoderOptions decoderOptions;
    std::vector<std::string> paths;
    if (const std::string error =
            ParseDecodingArguments(args, 0, {{"--json", &json}}, decoderOptions, paths);
        !error.empty())
        return CliUsageError(command, error);
    if (paths.empty())
        return CliUsageError(command, "at least one PATH is needed");
    RExtDecoderSettings settings;
    if (const std::string error = ResolveDecoderSettings(decoderOptions, settings); !error.empty())
        return CliUsageError(command, error);
    for (const std::string& path : paths) {
        std::error_code error;
        if (!std::filesystem::exists(path, error)) {
            std::cerr << "verocantine-cli duplicates: " << TerminalText(path)
                      << ": no such file or directory\n";
            return kExitFailed;
        }
    }

    TCliInterruptHandler interrupt;
    TStatusLine status;
    std::vector<std::string> hints;
    status.Show("Verzeichnisse einlesen");
    const std::vector<std::string> files = TDuplicateSearch::CollectFiles(paths, true, &hints);
    for (const std::string& hint : hints)
        status.Message(TerminalText(hint));

    // Without the store every file is decoded: slower, the same groups.
    std::string storeError;
    const std::shared_ptr<TAFPStore> store = TAFPStore::OpenShared({}, storeError);
    if (!store)
        status.Message("verocantine-cli duplicates: fingerprints are not kept: " +
                       TerminalText(storeError));

    TAFPDecoder decoder;
    ApplyExtDecoderSettings(decoder, settings);
    TDuplicateSearch search;
    const RDuplicateResult result =
        search.Find(files, decoder, store.get(),
                    [&](TDuplicateStep step, std::int64_t done, std::int64_t total) {
                        if (interrupt.Requested())
                            search.Cancel();
                        status.Show(std::string(StepText(step)) + ": " + std::to_string(done) +
                                        " / " + std::to_string(total),
                                    static_cast<int32_t>(std::min<std::int64_t>(total, INT32_MAX)),
                                    static_cast<int32_t>(std::min<std::int64_t>(done, INT32_MAX)));
                    });
    status.End();
    if (result.cancelled) {
        std::cerr << "verocantine-cli duplicates: abgebrochen\n";
        return kExitFailed;
    }
    for (const RDuplicateFailure& failure : result.failures)
        status.Message(TerminalText(failure.file) + " : " + TerminalText(failure.reason));

    std::size_t number = 0;
    std::size_t copies = 0;
    for (const RDuplicateGroup& group : result.groups) {
        copies += group.members.size();
        if (json)
            std::cout << GroupJson(group).dump(-1, ' ', false,
                                               nlohmann::ordered_json::error_handler_t::replace)
                      << "\n";
        else
            PrintGroup(std::cout, group, ++number);
    }
    std::cout << std::flush;
    std::cerr << "Dateien: " << result.files << ", Gruppen: " << result.groups.size() << " mit "
              << copies << " Dateien, decodiert: " << result.decoded
              << ", ohne Fingerabdruck: " << result.failures.size() << "\n";
    return kExitOk;
}
} // namespace

TCliCommand CliDuplicatesCommand() {
    return {"duplicates", "finds the copies of one recording by their sound, best copy first",
            UsageWithDecoderOptions(kDuplicatesUsage, kDuplicatesUsageEnd), RunDuplicates};
}
