/*
 * Implements the cache-info command. It checks for exactly one directory argument, loads that
 * directory's cache files into a comparison table in quick-copies mode, counts the rows that pass
 * afpcheck and prints the file, record and usable counts as one JSON object. The command list
 * reaches RunCacheInfo through CliCacheInfoCommand.
 */
#include "afpcachebin_unit.h"
#include "afpcomp_unit.h"
#include "cli_support.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

namespace {
const char* const kCacheInfoUsage =
    R"(usage: verocantine-cli cache-info [--] DIR

Loads the fingerprint cache files ("afp*.afpbin") of DIR as the identification loads them and
prints one JSON object:
  {"files", "records", "usable"}
"files" is the number of cache files, "records" the number of records in them, "usable" the
number of reference fingerprints the identification can compare with (records of revision 5 or
later with an identifier, a kind and more than 60 values in each array).

exit status: 0 loaded, 1 DIR is no directory or a cache file is broken, 2 usage error

example:
  verocantine-cli cache-info ~/.local/share/Verocantine/Cache
)";

int RunCacheInfo(const std::vector<std::string>& args) {
    const TCliCommand& command = CliCommand("cache-info");
    std::vector<std::string> dirs;
    // Once "--" is seen, every later argument is a DIR, even one that begins with "-". A lone "-"
    // is also a DIR, because only arguments longer than one character count as options.
    bool optionsEnded = false;
    for (const std::string& arg : args) {
        if (!optionsEnded && arg == "--")
            optionsEnded = true;
        else if (!optionsEnded && arg.size() > 1 && arg.front() == '-')
            return CliUsageError(command, "unknown option \"" + arg + "\"");
        else
            dirs.push_back(arg);
    }
    if (dirs.size() != 1)
        return CliUsageError(command, "one DIR is needed");
    const std::string& dir = dirs.front();
    std::error_code error;
    // The error_code overload keeps a missing or unreadable path from throwing. Both cases end
    // with exit status 1.
    if (!std::filesystem::is_directory(dir, error)) {
        std::cerr << "verocantine-cli cache-info: " << dir << ": no such directory\n";
        return kExitFailed;
    }

    TAFPComp comp;
    try {
        comp.loadfromafpcache(dir, TAfpCacheLoadMode::QuickCopies);
    } catch (const EAfpCacheError& failure) {
        std::cerr << "verocantine-cli cache-info: " << failure.what() << "\n";
        return kExitFailed;
    }
    int64_t usable = 0;
    // afpcheck's result is added as a number for each row, so usable counts the rows it accepts.
    for (int32_t row = 0; row < comp.datacountloaded(); ++row)
        usable += comp.afpcheck(row);
    const std::shared_ptr<TAfpCacheBin> cache = comp.AfpCache();
    // Without a loaded cache object, files and records are reported as 0 rather than failing.
    const nlohmann::ordered_json result = {{"files", cache ? cache->FileCount() : 0},
                                           {"records", cache ? cache->DsGlobIndex() : 0},
                                           {"usable", usable}};
    std::cout << result.dump() << std::endl;
    return kExitOk;
}
} // namespace

TCliCommand CliCacheInfoCommand() {
    return {"cache-info", "counts the fingerprints of a cache directory", kCacheInfoUsage,
            RunCacheInfo};
}
