/*
 * Sets an environment variable for one scope and, on destruction, restores the value it held at
 * construction, or removes it if it was unset.
 */
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

// Sets (or, with nullopt, removes) an environment variable for the lifetime of the object.
class TScopedEnv {
public:
    TScopedEnv(const char* name, std::optional<std::string> value) : name(name) {
        if (const char* old = std::getenv(name))
            previous = old;
        Set(value);
    }
    ~TScopedEnv() { Set(previous); }
    TScopedEnv(const TScopedEnv&) = delete;
    TScopedEnv& operator=(const TScopedEnv&) = delete;

private:
    void Set(const std::optional<std::string>& value) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
        // tzset rereads TZ, so later local-time conversions in the process use the new zone.
        if (name == "TZ")
            ::tzset();
    }
    std::string name;
    std::optional<std::string> previous;
};
