#pragma once

#include <functional>
#include <string>

// User-facing engine texts are German source strings passed through this one hook. The UI connects
// it to Qt's translator; without a hook the German text stands.
using TTranslationHook = std::function<std::string(const char* german)>;

void SetTranslationHook(TTranslationHook hook);
std::string tr_(const char* german);
