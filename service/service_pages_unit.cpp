/*
 * Builds the service's HTML pages (home, version and privacy) in German or English from values
 * passed in. PageLanguage picks the language from an Accept-Language header, and each page
 * function passes its own body to Page, which adds the shared head, style, navigation and heading.
 * Values taken from outside reach the markup through HtmlEscape. VersionPageHtml uses
 * QueriedVersion's result and CompareVersions to say whether the asked version is current.
 */
#include "service_pages_unit.h"

#include "textutil_unit.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

// Lowers ASCII letters only; every other byte, including each byte of a UTF-8 sequence, is copied
// unchanged.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Always yields at least one part, and keeps empty parts: "" gives {""}, and "a,,b" gives "a", "",
// "b".
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

// Quality of an Accept-Language entry's parameters ("q=0.8"); 1 when not given, -1 when broken.
double Quality(std::string_view parameters) {
    // Only the first q parameter is read; parameters before it that are not q are skipped, and any
    // later q is never looked at.
    for (std::string_view parameter : Split(parameters, ';')) {
        parameter = TrimBlanks(parameter);
        if (!parameter.starts_with("q=") && !parameter.starts_with("Q="))
            continue;
        parameter.remove_prefix(2);
        double value = -1;
        // The whole remainder must parse as one number in [0, 1], so "0.8" gives 0.8 while "0.8x",
        // "" or "1.5" give -1.
        const auto [end, error] =
            std::from_chars(parameter.data(), parameter.data() + parameter.size(), value);
        if (error != std::errc() || end != parameter.data() + parameter.size() || value < 0 ||
            value > 1)
            return -1;
        return value;
    }
    // An entry without a q parameter has full quality.
    return 1;
}

// Example: 1234567 has 7 digits, and a separator goes before the digits at index 1 and index 4,
// where 6 and 3 digits remain, giving "1 234 567" with thin spaces.
std::string Number(int64_t value) {
    // Thousands grouped by a thin space, readable in both languages.
    std::string digits = std::to_string(value < 0 ? -value : value);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += "\u202F";
        out += digits[i];
    }
    return value < 0 ? "-" + out : out;
}

std::string UtcTime(int64_t milliseconds) {
    // Milliseconds are truncated to whole seconds, and the minutes of the result then drop those
    // seconds.
    const std::time_t seconds = static_cast<std::time_t>(milliseconds / 1000);
    std::tm parts{};
    // When the time cannot be broken down, the caller gets an empty string instead of a date.
    if (gmtime_r(&seconds, &parts) == nullptr)
        return {};
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &parts);
    return text;
}

bool German(TPageLanguage language) {
    return language == TPageLanguage::German;
}

// The title is escaped for both the title element and the heading, but the body is inserted as
// given, so callers must escape every outside value inside it themselves.
std::string Page(TPageLanguage language, std::string_view title, std::string_view body) {
    const bool de = German(language);
    std::string page = "<!DOCTYPE html>\n<html lang=\"";
    page += de ? "de" : "en";
    page += "\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
    page += HtmlEscape(title);
    page += "</title>\n<style>\n"
            "body{font-family:sans-serif;max-width:42em;margin:2em auto;padding:0 1em;"
            "line-height:1.5;color:#222;background:#fff}\n"
            "h1{font-size:1.6em}table{border-collapse:collapse}"
            "td{padding:.2em 1em .2em 0;vertical-align:top}td.n{text-align:right}\n"
            "nav a{margin-right:1em}.ok{color:#176f2c}.old{color:#a33}\n"
            "</style>\n</head>\n<body>\n<nav><a href=\"./\">";
    // The navigation links are relative, so they resolve against the directory of the page being
    // served.
    page += de ? "Startseite" : "Home";
    page += "</a><a href=\"version.html\">Version</a><a href=\"privacy.html\">";
    page += de ? "Datenschutz" : "Privacy";
    page += "</a></nav>\n<h1>";
    page += HtmlEscape(title);
    page += "</h1>\n";
    page += body;
    page += "</body>\n</html>\n";
    return page;
}

// Neither argument is escaped; the callers pass fixed labels and Number's digits only.
std::string Row(std::string_view label, std::string_view value) {
    return "<tr><td>" + std::string(label) + "</td><td class=\"n\">" + std::string(value) +
           "</td></tr>\n";
}

} // namespace

// Example: "en;q=0.9, de" gives de quality 1, which beats 0.9, so German. "de;q=0.5, en;q=0.5"
// stays German because only a strictly higher quality replaces the best.
TPageLanguage PageLanguage(std::string_view acceptLanguage) {
    std::string best;
    // Starting at 0 means entries with q=0 or a broken quality (-1) can never be chosen, and an
    // empty header falls through to English.
    double bestQuality = 0;
    for (std::string_view entry : Split(acceptLanguage, ',')) {
        const std::size_t semicolon = entry.find(';');
        // Lower-casing lets "DE-AT" match as well as "de-at".
        const std::string tag = Lower(TrimBlanks(entry.substr(0, semicolon)));
        const double quality =
            semicolon == std::string_view::npos ? 1 : Quality(entry.substr(semicolon + 1));
        if (!tag.empty() && quality > bestQuality) {
            best = tag;
            bestQuality = quality;
        }
    }
    // The "de-" prefix keeps tags such as "deu" from counting as German, and a chosen "*" gives
    // English.
    return best == "de" || best.starts_with("de-") ? TPageLanguage::German : TPageLanguage::English;
}

// Escaping both quote characters as well as &, < and > makes the output fit for element text and
// for attribute values in either kind of quotes.
std::string HtmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

int CompareVersions(std::string_view a, std::string_view b) {
    const std::vector<std::string_view> left = Split(a, '.');
    const std::vector<std::string_view> right = Split(b, '.');
    // A part counts as numeric only if it is non-empty and all ASCII digits; anything else is
    // compared byte by byte.
    const auto digits = [](std::string_view part) {
        return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    for (std::size_t i = 0; i < std::min(left.size(), right.size()); ++i) {
        std::string_view x = left[i];
        std::string_view y = right[i];
        if (digits(x) && digits(y)) {
            // As numbers of any length: without leading zeros, the longer is the larger.
            x.remove_prefix(std::min(x.find_first_not_of('0'), x.size()));
            y.remove_prefix(std::min(y.find_first_not_of('0'), y.size()));
            if (x.size() != y.size())
                return x.size() < y.size() ? -1 : 1;
        }
        // Numeric parts of equal length after stripping compare correctly as text. A mixed pair
        // compares as text: "2a" against "10" gives 1, because '2' > '1'.
        if (const int order = x.compare(y); order != 0)
            return order < 0 ? -1 : 1;
    }
    // All shared parts are equal here, so the version with more parts is larger: "1.10.3" is after
    // "1.10".
    return left.size() == right.size() ? 0 : (left.size() < right.size() ? -1 : 1);
}

std::string QueriedVersion(std::string_view query) {
    std::string_view raw = query;
    // A query with "=" but without a version or v key leaves raw empty, so the result is an empty
    // version.
    if (query.find('=') != std::string_view::npos) {
        raw = {};
        for (std::string_view parameter : Split(query, '&')) {
            const std::size_t equals = parameter.find('=');
            const std::string_view key = parameter.substr(0, equals);
            if (equals != std::string_view::npos && (key == "version" || key == "v")) {
                raw = parameter.substr(equals + 1);
                break;
            }
        }
    }
    std::string version;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const auto hex = [](char c) {
            return c >= '0' && c <= '9'   ? c - '0'
                   : c >= 'a' && c <= 'f' ? c - 'a' + 10
                   : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : -1;
        };
        // A '%' not followed by two hex digits is kept literally, as is one too close to the end.
        if (raw[i] == '%' && i + 2 < raw.size() && hex(raw[i + 1]) >= 0 && hex(raw[i + 2]) >= 0) {
            version += static_cast<char>(hex(raw[i + 1]) * 16 + hex(raw[i + 2]));
            i += 2;
        } else {
            // '+' decodes to a blank as in form encoding, so "v=1.0+rc" ends as "1.0" after the
            // cut below.
            version += raw[i] == '+' ? ' ' : raw[i];
        }
    }
    version = std::string(TrimBlanks(version));
    // The result stops at the first blank left after trimming and is at most 100 characters, since
    // min turns a missing blank (npos) into 100.
    return version.substr(0, std::min(version.find(' '), std::size_t{100}));
}

std::string HomePageHtml(const TServiceStore::TOverview& overview, TPageLanguage language) {
    const bool de = German(language);
    std::string body = de ? "<p>Der Gemeinschaftsdienst von Verocantine sammelt akustische "
                            "Fingerabdrücke von Musiktiteln und die Tags, die Nutzer dazu "
                            "beitragen und bewerten.</p>\n"
                          : "<p>The Verocantine community service collects acoustic "
                            "fingerprints of music titles and the tags users contribute and rate "
                            "for them.</p>\n";
    body += de ? "<h2>Bestand</h2>\n<table>\n" : "<h2>What the community holds</h2>\n<table>\n";
    body += Row(de ? "Fingerabdrücke" : "Fingerprints", Number(overview.fingerprints));
    body += Row(de ? "Titel mit Tags" : "Titles with tags", Number(overview.titles));
    body += Row(de ? "Tag-Sätze" : "Tag sets", Number(overview.tagSets));
    body += Row(de ? "Stimmen" : "Votes", Number(overview.votes));
    body += Row(de ? "Bewertete Tag-Sätze" : "Rated tag sets", Number(overview.ratedTagSets));
    body += "</table>\n";
    // newestTime is in milliseconds, because it goes to UtcTime; zero or less is taken as no
    // contributions.
    if (overview.newestTime > 0) {
        std::string what = HtmlEscape(overview.newestTitle);
        if (!overview.newestArtist.empty())
            what += " \u2013 " + HtmlEscape(overview.newestArtist);
        body += de ? "<p>Letzter Beitrag: " : "<p>Last contribution: ";
        body += "<q>" + what + "</q>, " + UtcTime(overview.newestTime) + "</p>\n";
    } else {
        body += de ? "<p>Noch keine Beiträge.</p>\n" : "<p>No contributions yet.</p>\n";
    }
    return Page(language, de ? "Verocantine-Gemeinschaft" : "Verocantine community", body);
}

std::string VersionPageHtml(std::string_view newest, std::string_view asked,
                            TPageLanguage language) {
    const bool de = German(language);
    std::string body;
    // Without an announced newest version, the page can only repeat the asked version back, with
    // no verdict.
    if (newest.empty()) {
        body += de ? "<p>Zur neuesten Version liegt keine Angabe vor.</p>\n"
                   : "<p>No newest version has been announced.</p>\n";
    } else {
        body += de ? "<p>Neueste Version: <strong>" : "<p>Newest version: <strong>";
        body += HtmlEscape(newest) + "</strong></p>\n";
    }
    if (!asked.empty()) {
        const std::string version = HtmlEscape(asked);
        if (newest.empty())
            body += (de ? "<p>Ihre Version: " : "<p>Your version: ") + version + "</p>\n";
        else if (CompareVersions(asked, newest) >= 0)
            body += de ? "<p class=\"ok\">Ihre Version " + version + " ist aktuell.</p>\n"
                       : "<p class=\"ok\">Your version " + version + " is current.</p>\n";
        else
            body += de ? "<p class=\"old\">Ihre Version " + version +
                             " ist veraltet: bitte aktualisieren Sie auf " + HtmlEscape(newest) +
                             ".</p>\n"
                       : "<p class=\"old\">Your version " + version +
                             " is outdated: please update to " + HtmlEscape(newest) + ".</p>\n";
    }
    return Page(language, de ? "Verocantine-Version" : "Verocantine version", body);
}

namespace {

// The privacy page mentions limits only when at least one of the three is positive.
bool AnyLimit(const TServiceLimits& limits) {
    return limits.requestsPerMinute > 0 || limits.contributionsPerMinute > 0 ||
           limits.lookupsPerMinute > 0;
}

// A limit per minute, or the word for none (0).
std::string LimitText(int64_t perMinute, const char* none) {
    // Zero or a negative value prints the given word, "any" or "beliebig", in place of a number.
    return perMinute > 0 ? Number(perMinute) : none;
}

} // namespace

// The policy text is fixed per language; only the limits sentence depends on the arguments.
std::string PrivacyPageHtml(const TServiceLimits& limits, TPageLanguage language) {
    const bool de = German(language);
    std::string body;
    if (de) {
        body += "<p>Dieser Dienst speichert nur, was die Tag-Datenbank der Gemeinschaft "
                "braucht:</p>\n<ul>\n"
                "<li>akustische Fingerabdrücke der Titel, die Programme beitragen (errechnet aus "
                "dem Klang; aus ihnen lässt sich die Musik nicht wiederherstellen),</li>\n"
                "<li>die dazu gesendeten Tags (Titel, Interpret, Album, Titelnummer, Jahr, Genre, "
                "BPM, Synchronposition) mit Zeitpunkt,</li>\n"
                "<li>je Tag-Satz eine Bewertung je Installation und je Titel eine Stimme je "
                "Installation, damit wiederholte Bewertungen und Stimmen kein zusätzliches "
                "Gewicht bekommen; die Installation als Prüfsumme (SHA-256) der zufälligen Kennung "
                "der Installation, die das Programm mitsendet, oder, wenn es keine sendet, der "
                "Adresse des Clients (bei IPv6 ihres /64-Netzes). Die Prüfsumme einer Adresse "
                "lässt sich durch Ausprobieren aller Adressen zurückverfolgen.</li>\n"
                "<li>wie oft jeder Titel an einem Tag gefragt wurde (beim Nachschlagen und "
                "Aktualisieren), ohne Adresse oder Installation. Fingerabdrücke, die nur "
                "nachgeschlagen werden, speichert der Dienst nicht.</li>\n</ul>\n"
                "<p>Mit den Beiträgen werden weder Name noch Konto des Nutzers gespeichert.</p>\n"
                "<p>Nur für die Grenzen der fairen Nutzung hält der Dienst die Adressen der "
                "Clients (bei IPv6 ihr /64-Netz) im Arbeitsspeicher, nicht in der Datenbank: "
                "wie viele Verbindungen eine Adresse gerade offen hält und wie viele Anfragen sie "
                "zuletzt gestellt hat. Eine Adresse wird vergessen, sobald sie etwa zwei Minuten "
                "lang nichts mehr angefragt hat. Überschreitet ein Client eine Grenze, steht "
                "seine Adresse mit der Abweisung im Protokoll des Dienstes.</p>\n";
        if (AnyLimit(limits))
            body += "<p>Grenzen je Adresse und Minute: " +
                    LimitText(limits.requestsPerMinute, "beliebig") + " Anfragen, davon " +
                    LimitText(limits.contributionsPerMinute, "beliebig") +
                    " Beiträge und Bewertungen; " + LimitText(limits.lookupsPerMinute, "beliebig") +
                    " nachgeschlagene Fingerabdrücke.</p>\n";
    } else {
        body += "<p>This service stores only what the community's tag database needs:</p>\n"
                "<ul>\n"
                "<li>acoustic fingerprints of the titles programs contribute (computed from the "
                "sound; the music cannot be restored from them),</li>\n"
                "<li>the tags sent with them (title, artist, album, track, year, genre, BPM, "
                "synchronisation position) with their time,</li>\n"
                "<li>one rating per installation and tag set and one vote per installation and "
                "title, so that repeated ratings and votes add no weight; the installation as a "
                "digest (SHA-256) of the random identifier of the installation the program "
                "sends, or, when it sends none, of the client's address (for IPv6 its /64 "
                "network). The digest of an address can be traced back by trying every "
                "address.</li>\n"
                "<li>how often each title was asked for on a day (by lookups and updates), "
                "without address or installation. Fingerprints that are only looked up are not "
                "stored.</li>\n</ul>\n"
                "<p>No name or account of the user is stored with the contributions.</p>\n"
                "<p>For the fair-use limits only, the service keeps the clients' addresses (for "
                "IPv6 their /64 network) in memory, not in the database: how many connections an "
                "address holds open and how many requests it made lately. An address is "
                "forgotten once it has made no request for about two minutes. When a client goes "
                "over a limit, its address is written to the service's log with the "
                "refusal.</p>\n";
        if (AnyLimit(limits))
            body +=
                "<p>Limits per address and minute: " + LimitText(limits.requestsPerMinute, "any") +
                " requests, of them " + LimitText(limits.contributionsPerMinute, "any") +
                " contributions and ratings; " + LimitText(limits.lookupsPerMinute, "any") +
                " fingerprints looked up.</p>\n";
    }
    return Page(language, de ? "Datenschutzerklärung" : "Privacy", body);
}
