// Arbitrary bytes as the start of a WAV file through the RIFF walk, and as the contents of a LIST
// INFO chunk: every read stays within the file and the contents.
#include "fuzz_support.h"
#include "tag_advanced_wav_unit.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TAdvancedDatahandler handler;
    static TAdvancedWav wav(handler);
    static const std::string path = FuzzWorkDirectory() + "/input.wav";

    RAdvancedTags tags;
    ReadRiffInfoList(std::span<const std::uint8_t>(data, size), tags);

    // Stand-in audio behind the input, so that short inputs pass the 512-byte minimum.
    std::vector<std::uint8_t> file(data, data + size);
    file.resize(size + 600, 0x5A);
    WriteFuzzInput(path, file.data(), file.size());
    handler.cleanup(false);
    const bool loaded = wav.Load(path, true);
    Require(handler.fError.empty());
    Require(loaded || !handler.ftagpresent);
    return 0;
}
