#include "afpdecoder_img_unit.h"

bool TAFPDecoder_img::ExtDoDecode(const std::string& filename, RAFP& afp, std::string& lasterror) {
    (void)filename;
    lasterror.clear();
    afp.loaded = false;
    if (fExtDecoderPath.empty())
        return false;
    throw EAFPDecodeError(kImgDecoderMissing);
}
