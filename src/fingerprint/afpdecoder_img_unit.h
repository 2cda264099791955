#pragma once

#include "afpdecode_unit.h"

#include <string>

// Turns a picture into a 15 x 15 pixel fingerprint (typ 'I') through the image decoder program in
// fExtDecoderPath. The decoder is not built yet: with a directory set, ExtDoDecode raises
// kImgDecoderMissing until it is.
class TAFPDecoder_img {
public:
    static constexpr const char* kImgDecoderMissing = "image decoder not available in this build";

    std::string fExtDecoderPath; // directory of the image decoder program; empty by default

    // False without a decoder directory.
    bool ExtDoDecode(const std::string& filename, RAFP& afp, std::string& lasterror);
};
