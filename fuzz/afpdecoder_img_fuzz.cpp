// The BMP conversion of the image decoder over arbitrary bytes, as a decoder program could print
// them: every accepted picture gives 225 values per row, each 0 to 127.
#include "afpdecode_unit.h"
#include "afpdecoder_img_unit.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TAFPDecoder_img decoder; // its buffer is reused, as for a run of pictures
    std::istringstream bmp(std::string(reinterpret_cast<const char*>(data), size));
    RAFP afp;
    std::string lasterror;
    if (!decoder.CreateAfp(bmp, afp, lasterror)) {
        if (lasterror.empty())
            __builtin_trap();
        return 0;
    }
    if (afp.p1.size() != 225 || afp.p2.size() != 225)
        __builtin_trap();
    for (std::size_t index = 0; index < afp.p1.size(); ++index)
        if (afp.p1[index] > 127 || afp.p2[index] > 127)
            __builtin_trap();
    return 0;
}
