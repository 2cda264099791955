#pragma once

#include <cstdlib>
#include <cstring>
#include <initializer_list>

// One whole-number option of a benchmark program: "--name value".
struct RBenchOption {
    const char* name;
    int* value;
};

// Reads the "--name value" pairs of argv into options; false for an unknown name or a name
// without its value.
inline bool ReadBenchOptions(int argc, char** argv, std::initializer_list<RBenchOption> options) {
    if (argc % 2 == 0)
        return false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const RBenchOption* found = nullptr;
        for (const RBenchOption& option : options)
            if (std::strcmp(argv[i], option.name) == 0)
                found = &option;
        if (found == nullptr)
            return false;
        *found->value = std::atoi(argv[i + 1]);
    }
    return true;
}
