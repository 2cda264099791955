/*
 * Chooses the language of the command line's messages from the environment; for English it routes
 * each German engine text through the sorted table by binary search and sets the decimal separator
 * to a point.
 */
#include "cli_language.h"

#include "translate_unit.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

bool CliSpeaksGerman(const char* chosen, const char* lcAll, const char* lcMessages,
                     const char* lang) {
    // The first variable that is set and not empty decides alone: with VEROCANTINE_LANGUAGE=en and
    // LANG=de_DE.UTF-8 the answer is English.
    for (const char* value : {chosen, lcAll, lcMessages, lang})
        if (value != nullptr && *value != '\0')
            return std::string_view(value).starts_with("de");
    return false;
}

std::string EnglishEngineText(const char* german) {
    const TEngineText* end = kEngineTexts + kEngineTextCount;
    // lower_bound needs kEngineTexts sorted in this same string_view order; a German text without
    // an entry comes back unchanged.
    const TEngineText* found = std::lower_bound(kEngineTexts, end, std::string_view(german),
                                                [](const TEngineText& text, std::string_view key) {
                                                    return std::string_view(text.german) < key;
                                                });
    if (found != end && std::string_view(found->german) == german)
        return found->english;
    return german;
}

void UseCliLanguage() {
    if (CliSpeaksGerman(std::getenv("VEROCANTINE_LANGUAGE"), std::getenv("LC_ALL"),
                        std::getenv("LC_MESSAGES"), std::getenv("LANG")))
        return;
    SetTranslationHook([](const char* german) { return EnglishEngineText(german); });
    SetDecimalSeparator('.');
}
