// Arbitrary bytes as an ASF file through the Windows Media reader, then through the writer: a
// header the reader refuses is never written; a save either fails and leaves the file untouched or
// keeps every byte behind the header, states the new file size, and reads back with the new title
// and every other field and unmapped attribute as it was.
#include "asf_header_unit.h"
#include "fuzz_support.h"
#include "tag_advanced_wma_unit.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint64_t HeaderSize(const Bytes& file) {
    std::uint64_t size = 0;
    for (std::size_t index = 24; index-- > 16;)
        size = (size << 8) | file[index];
    return size;
}

// The unmapped items a save of a new title must not change: all but the file size and a TITLE
// (an attribute of another kind under the name takes the title when there is no string one).
std::vector<std::pair<std::string, std::string>> KeptItems(const RAdvancedRawTags& items) {
    static const std::vector<std::string> changing = {"FILESIZE", "TITLE"};
    std::vector<std::pair<std::string, std::string>> kept;
    for (const RAdvancedRawTag& item : items) {
        if (std::find(changing.begin(), changing.end(), item.framename) == changing.end())
            kept.emplace_back(item.framename, item.framewertString);
    }
    std::sort(kept.begin(), kept.end());
    return kept;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TAdvancedDatahandler handler;
    static TAdvancedWMA wma(handler);
    static const std::string path = FuzzWorkDirectory() + "/input.wma";

    const Bytes original(data, data + size);
    WriteFuzzInput(path, original.data(), original.size());

    handler.cleanup(false);
    const bool loaded = wma.Load(path, true);
    const RAdvancedRawTags moreBefore = handler.fMoreTags;
    handler.fTags.Title = "Neuer Titel";
    const RAdvancedTags changed = handler.fTags;
    const bool saved = wma.Save(path, {});
    const Bytes written = ReadFuzzFile(path);
    if (!loaded)
        Require(!saved);
    if (!saved) {
        Require(written == original);
        return 0;
    }
    const std::uint64_t oldHeader = HeaderSize(original);
    const std::uint64_t newHeader = HeaderSize(written);
    Require(newHeader <= written.size());
    Require(Bytes(written.begin() + static_cast<std::ptrdiff_t>(newHeader), written.end()) ==
            Bytes(original.begin() + static_cast<std::ptrdiff_t>(oldHeader), original.end()));

    handler.cleanup(false);
    Require(wma.Load(path, true));
    Require(handler.fTags == changed);
    Require(KeptItems(handler.fMoreTags) == KeptItems(moreBefore));
    return 0;
}
