#pragma once

#include <functional>
#include <initializer_list>
#include <string>

// User-facing engine texts are German source strings passed through this one hook. The UI connects
// it to Qt's translator; without a hook the German text stands.
using TTranslationHook = std::function<std::string(const char* german)>;

void SetTranslationHook(TTranslationHook hook);
std::string tr_(const char* german);

// The decimal separator of the language the texts are shown in, for numbers inside them: the German
// texts' comma unless the UI installs a translation with another one.
char DecimalSeparator();
void SetDecimalSeparator(char separator);
// value with decimals places behind DecimalSeparator().
std::string DecimalText(double value, int decimals);

// Marks a text that reaches tr_ later through a variable, so that scripts/update-translations
// finds it for the translation; the text itself is returned unchanged.
constexpr const char* trNoop_(const char* german) {
    return german;
}

// Replaces the placeholders %s and %d of a (translated) message in turn by the arguments, the way
// the program's message texts are written; placeholders without an argument stay as they are.
std::string FormatText(std::string text, std::initializer_list<std::string> args);

// Why work stopped when the program was asked to end (program_end_unit.h), translated.
std::string ProgramEndingText();
