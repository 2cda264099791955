/*
 * Holds one process-wide translation hook behind a mutex; tr_ copies it under the lock and calls
 * the copy after releasing it.
 */
#include "translate_unit.h"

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
    TTranslationHook hook;
    {
        std::lock_guard lock(hookLock);
        hook = Hook();
    }
    return hook ? hook(german) : std::string(german);
}
