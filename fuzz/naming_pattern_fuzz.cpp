// Arbitrary bytes as a naming pattern, the values it is filled with and a path it reads: a
// pattern either is refused or gives a path that stays below the target (no "/" at the start, no
// "." or ".." folder, every name at most 255 bytes and without NUL), and reading a path never
// takes longer than its length allows.
#include "naming_pattern_unit.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

// The input split at bytes of 0xFF: pattern, title, album, path.
std::string_view Take(std::string_view& rest) {
    const std::size_t end = rest.find('\xFF');
    const std::string_view piece = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return piece;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const std::string pattern(Take(rest));
    RNamingValues values;
    values.title = Take(rest);
    values.album = Take(rest);
    values.artist = "..";
    values.ext = "mp3";
    values.track = 7;
    const std::string path(Take(rest));
    try {
        const TNamingPattern naming(pattern);
        for (const bool windowsSafe : {true, false}) {
            const std::string made = naming.PathFor(values, {windowsSafe});
            Require(made.empty() || made.front() != '/');
            std::size_t start = 0;
            while (start < made.size()) {
                std::size_t end = made.find('/', start);
                if (end == std::string::npos)
                    end = made.size();
                const std::string_view name = std::string_view(made).substr(start, end - start);
                Require(!name.empty() && name != "." && name != ".." && name.size() <= 255);
                Require(name.find('\0') == std::string_view::npos);
                start = end + 1;
            }
        }
        (void)naming.FieldsOf(path);
    } catch (const ENamingPattern&) {
    }
    return 0;
}
