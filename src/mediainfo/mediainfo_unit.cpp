#include "mediainfo_unit.h"

#include "mediaformat_unit.h"
#include "mediainfo_FLAC_unit.h"
#include "mediainfo_MP3_unit.h"
#include "mediainfo_WAV_unit.h"

bool TMediaInfo::ReadFrameHeader(const std::string& Filename, bool doalwaysframescan,
                                 bool donotframescan, const PcbStatus& cb_status,
                                 RHeaderinf& Headerinf) {
    Headerinf = RHeaderinf{};
    switch (MediaFormatOf(Filename).header) {
    case RHeaderReader::mpeg:
        return TMediaInfoMP3::ReadFrameHeaderMP3(Filename, doalwaysframescan, donotframescan,
                                                 cb_status, Headerinf);
    case RHeaderReader::wav:
        return TMediaInfoWAV::ReadFrameHeaderWAV(Filename, Headerinf);
    case RHeaderReader::flac:
        return TMediaInfoFLAC::ReadFrameHeaderFLAC(Filename, Headerinf);
    case RHeaderReader::none:
        break;
    }
    return false;
}
