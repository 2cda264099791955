#include "match_source_unit.h"

#include "translate_unit.h"

std::string MatchSourceText(const RMatchInfo& how) {
    switch (how.source) {
    case TMatchSource::none:
        break;
    case TMatchSource::own:
        return tr_("eigener Fingerabdruck");
    case TMatchSource::ownTempo: {
        // One decimal; the separator belongs to the translated text ("+1,0" / "+1.0").
        const int32_t magnitude = how.tempoPermille < 0 ? -how.tempoPermille : how.tempoPermille;
        const std::string sign = how.tempoPermille < 0 ? "-" : "+";
        return FormatText(tr_("eigener Fingerabdruck, Tempo %s%d,%d %"),
                          {sign, std::to_string(magnitude / 10), std::to_string(magnitude % 10)});
    }
    case TMatchSource::lookup:
        return tr_("zweiter Fingerabdruck, beim Service gefunden");
    }
    return {};
}

std::string MatchSourceName(const RMatchInfo& how) {
    switch (how.source) {
    case TMatchSource::none:
        break;
    case TMatchSource::own:
        return "own";
    case TMatchSource::ownTempo:
        return "own-tempo";
    case TMatchSource::lookup:
        return "lookup";
    }
    return {};
}
