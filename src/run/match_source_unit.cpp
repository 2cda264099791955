/*
 * Turns an RMatchInfo into two strings, each by a switch over the source: MatchSourceText gives
 * the translated words a user reads, and MatchSourceName gives the short word a machine reads.
 * Only lookupOwn splits further, on whether tempoPermille is zero.
 */
#include "match_source_unit.h"

#include "translate_unit.h"

namespace {

// The tempo in a text of the form "... %s%d,%d % ...": "+1,0" / "-0,5", one decimal, the
// separator belonging to the translated text.
std::string WithTempo(const std::string& text, std::int32_t tempoPermille) {
    // The sign goes in as text, and the magnitude is split into whole percent and tenths: -5 gives
    // "-", "0", "5", which reads "-0,5 %"; 1234 gives "+", "123", "4".
    const std::int32_t magnitude = tempoPermille < 0 ? -tempoPermille : tempoPermille;
    return FormatText(text, {tempoPermille < 0 ? "-" : "+", std::to_string(magnitude / 10),
                             std::to_string(magnitude % 10)});
}

} // namespace

std::string MatchSourceText(const RMatchInfo& how) {
    switch (how.source) {
    case TMatchSource::none:
        break;
    case TMatchSource::own:
        return tr_("eigener Fingerabdruck");
    case TMatchSource::ownTempo:
        // ownTempo always shows the tempo, even at zero, unlike lookupOwn.
        return WithTempo(tr_("eigener Fingerabdruck, Tempo %s%d,%d %"), how.tempoPermille);
    case TMatchSource::lookup:
        return tr_("zweiter Fingerabdruck, beim Service gefunden");
    case TMatchSource::lookupOwn:
        if (how.tempoPermille == 0)
            return tr_("eigener Fingerabdruck, beim Service gefunden");
        return WithTempo(tr_("eigener Fingerabdruck, Tempo %s%d,%d %, beim Service gefunden"),
                         how.tempoPermille);
    }
    // Reached for none and for any value outside the cases listed.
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
    case TMatchSource::lookupOwn:
        return how.tempoPermille == 0 ? "lookup-own" : "lookup-own-tempo";
    }
    return {};
}
