#pragma once

#include <cstddef>
#include <string>

// The command line speaks the language of its environment: German where the locale is German,
// English elsewhere, with the same English as the desktop program (generated from its
// translation file at build time).

// One text of the engine: its German source and its English.
struct TEngineText {
    const char* german;
    const char* english;
};
// Sorted by the German text, byte by byte.
extern const TEngineText kEngineTexts[];
extern const std::size_t kEngineTextCount;

// VEROCANTINE_LANGUAGE when it is set ("de" or "en"), else as programs take the language of their
// messages: LC_ALL, else LC_MESSAGES, else LANG (the first that is set and not empty); German
// when it starts with "de", English otherwise and without any.
bool CliSpeaksGerman(const char* chosen, const char* lcAll, const char* lcMessages,
                     const char* lang);
// The English of an engine text; the text itself when there is none.
std::string EnglishEngineText(const char* german);
// Routes the engine's texts and numbers through English unless the environment asks for German.
void UseCliLanguage();
