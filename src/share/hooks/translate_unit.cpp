/*
 * Holds the translation hook and the decimal separator for message texts, and fills their %s and
 * %d placeholders.
 */
#include "translate_unit.h"

#include "textutil_unit.h"

#include <atomic>
#include <mutex>

namespace {
std::mutex hookLock;
TTranslationHook& Hook() {
    static TTranslationHook hook;
    return hook;
}
} // namespace

void SetTranslationHook(TTranslationHook hook) {
    std::lock_guard lock(hookLock);
    Hook() = std::move(hook);
}

std::string tr_(const char* german) {
    // The hook is copied under the lock and called outside it, so a hook may itself call tr_ or
    // SetTranslationHook without deadlock.
    TTranslationHook hook;
    {
        std::lock_guard lock(hookLock);
        hook = Hook();
    }
    return hook ? hook(german) : std::string(german);
}

namespace {
std::atomic<char> decimalSeparator{','};
} // namespace

char DecimalSeparator() {
    return decimalSeparator.load();
}

void SetDecimalSeparator(char separator) {
    decimalSeparator.store(separator);
}

std::string DecimalText(double value, int decimals) {
    return FixedDecimal(value, decimals, DecimalSeparator());
}

std::string FormatText(std::string text, std::initializer_list<std::string> args) {
    std::size_t from = 0;
    for (const std::string& arg : args) {
        std::size_t at = from;
        // Other % characters are skipped, and from lies after the last inserted argument, so a %
        // inside an argument is never taken as a placeholder. Example: "100% %s/%d" with {"a",
        // "b"} gives "100% a/b".
        while ((at = text.find('%', at)) != std::string::npos && at + 1 < text.size() &&
               text[at + 1] != 's' && text[at + 1] != 'd')
            ++at;
        if (at == std::string::npos || at + 1 >= text.size())
            break;
        text.replace(at, 2, arg);
        from = at + arg.size();
    }
    return text;
}

std::string ProgramEndingText() {
    return tr_("abgebrochen, das Programm wird beendet");
}
