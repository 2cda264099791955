#pragma once

// The service's own web pages: home (what the community holds), version and privacy, in German or
// English. Plain self-contained HTML5 without outside resources; every value from the database or
// the query goes through HtmlEscape. Pure: no store, no network.

#include "service_limits_unit.h"
#include "service_store_unit.h"

#include <string>
#include <string_view>

enum class TPageLanguage { German, English };

// The language of a page for an Accept-Language header: German when the preferred language (the
// highest quality, the first of equals) is de or de-*, else English.
TPageLanguage PageLanguage(std::string_view acceptLanguage);

std::string HtmlEscape(std::string_view text);

// Compares two versions as "1.02" or "1.10.3": part by part at the dots, parts of digits as
// numbers, others as text; a missing part counts as less. <0, 0, >0.
int CompareVersions(std::string_view a, std::string_view b);

// The version a version.html query asks about: the query's "version" or "v" parameter, or the
// whole query when it has no "=" (the client asks "version.html?1.02"), percent-decoded, up to its
// first blank.
std::string QueriedVersion(std::string_view query);

std::string HomePageHtml(const TServiceStore::TOverview& overview, TPageLanguage language);
// newest: the newest client version from service.ini (empty: not configured); asked: the version
// of the query (empty: none asked).
std::string VersionPageHtml(std::string_view newest, std::string_view asked,
                            TPageLanguage language);
std::string PrivacyPageHtml(const TServiceLimits& limits, TPageLanguage language);
