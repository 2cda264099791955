#include "version_unit.h"

#include <iostream>
#include <string>

// The community service. Until the service itself is built this program only explains how it
// will be called.
int main(int argc, char** argv) {
    const char* usage =
        "usage: verocantine-service --listen HOST:PORT --data DIR [--public-url URL] "
        "[--prefix /api/v2/]\n\n"
        "Serves the Verocantine community web API (state, fingerprint cache files, title\n"
        "metadata, contributions and ratings) from an SQLite database in DIR.\n";
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::cout << usage;
            return 0;
        }
        if (arg == "--version") {
            std::cout << "verocantine-service " << kVersionText << "\n";
            return 0;
        }
    }
    std::cerr << usage << "\nThe service is not available in this build yet.\n";
    return 2;
}
