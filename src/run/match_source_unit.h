#pragma once

#include <cstdint>
#include <string>

// Which fingerprint found a title, shown with its score wherever a match is shown.
enum class TMatchSource : std::uint8_t {
    none = 0,
    own = 1,       // our fingerprint in the local cache
    ownTempo = 2,  // our fingerprint in the local cache, with the file's tempo adjusted
    lookup = 3,    // the second fingerprint, by the service's lookup
    lookupOwn = 4, // our fingerprint, by the service's lookup (tempo adjusted when tempoPermille)
};

struct RMatchInfo {
    TMatchSource source = TMatchSource::none;
    // ownTempo, lookupOwn: how much faster the file is than the title, 0.1 %
    std::int32_t tempoPermille = 0;

    bool operator==(const RMatchInfo&) const = default;
};

// "eigener Fingerabdruck", "eigener Fingerabdruck, Tempo +1,0 %", "zweiter Fingerabdruck, beim
// Service gefunden", "eigener Fingerabdruck, beim Service gefunden" (with the tempo when adjusted)
// in the program's language; empty for none.
std::string MatchSourceText(const RMatchInfo& how);
// The same as a short word for machines: "own", "own-tempo", "lookup", "lookup-own",
// "lookup-own-tempo", "".
std::string MatchSourceName(const RMatchInfo& how);
