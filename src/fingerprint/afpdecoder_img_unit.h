#pragma once

#include "afpdecode_unit.h"

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

// Turns a picture into a picture fingerprint (typ 'I', one value per pixel of 15 x 15) through
// the image decoder program: fExtDecoderPath/ImgDecoder.exe is started with the arguments
// <picture file> 15 pipe:1 and writes the picture, scaled to 15 x 15, as a 24-bit BMP to its
// standard output.
class TAFPDecoder_img {
public:
    static constexpr const char* kImgDecoderProgram = "ImgDecoder.exe";
    static constexpr int32_t kAfpImageSize = 15; // edge length of the picture in pixels
    static constexpr int32_t kBmpBufferSize = 10240;
    static constexpr int kTimeoutMs = 60000;
    static constexpr int64_t kMaxOutputSize = 262144000;

    TAFPDecoder_img();

    std::string fExtDecoderPath; // directory of the image decoder program; empty by default
    int FTimeoutMs = kTimeoutMs; // how long the decoder program may run

    // False without a decoder directory. Throws EAFPDecodeError "Decoder nicht gefunden:
    // ImgDecoder.exe" when the program is missing. Otherwise false with lasterror when the program
    // fails ("unknown error" or its error lines, each followed by a blank), prints nothing
    // ("decoderoutputstream error (empty)") or prints no usable BMP (CreateAfp); true with afp
    // filled (afp.loaded only when the picture has enough structure).
    bool ExtDoDecode(const std::string& filename, RAFP& afp, std::string& lasterror);

    // The picture fingerprint of a 15 x 15 BMP of 24 bits per pixel, uncompressed, with the
    // 54-byte header. False with lasterror "CreateAfp(img): <reason>" for any other BMP. True
    // also when afp.loaded stays false (sum of p2 at most 1000: too little structure).
    bool CreateAfp(std::istream& bmp, RAFP& afp, std::string& lasterror);

private:
    void ConvertBmp(std::istream& bmp, RAFP& afp);

    int32_t FbmpBufferSize = kBmpBufferSize;
    std::vector<uint8_t> FbmpBuffer;
};
