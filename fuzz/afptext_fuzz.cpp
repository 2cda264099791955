// The text form of a fingerprint over arbitrary text, as the fingerprint memory reads it back.
#include "afpdecode_unit.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::size_t half = size / 2;
    RAFP afp;
    TextToAFP(u'A', text.substr(0, half), text.substr(half), afp);
    // Values up to 200 survive the way back to text and again to values.
    for (std::uint8_t& value : afp.p1)
        value = value > 200 ? 200 : value;
    char16_t typ = u' ';
    std::string s1;
    std::string s2;
    AFPToText(afp, typ, s1, s2);
    RAFP back;
    TextToAFP(typ, s1, s2, back);
    if (back.p1 != afp.p1 || typ != u'A')
        __builtin_trap();
    return 0;
}
