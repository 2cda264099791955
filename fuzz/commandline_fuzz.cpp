// Feeds arbitrary text to the decoder command-line splitter as a user-configured template and as a
// file name: splitting must never crash, and a file name put into a template must always stay
// inside the one argument that held the placeholder.

#include "commandline_unit.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
void Require(bool condition) {
    if (!condition)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> arguments;
    std::string errorText;
    if (SplitCommandLine(text, arguments, errorText))
        Require(errorText.empty());

    // The fuzz text as a file name in a fixed template: five arguments, the name intact in its own.
    std::vector<std::string> expanded;
    Require(ExpandCommandTemplate("decoder -i \"%i\" -o %o", text, "out.wav", expanded, errorText));
    Require(expanded.size() == 5);
    Require(expanded[0] == "decoder" && expanded[1] == "-i" && expanded[2] == text);
    Require(expanded[3] == "-o" && expanded[4] == "out.wav");
    return 0;
}
