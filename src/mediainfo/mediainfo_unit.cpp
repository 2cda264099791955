#include "mediainfo_unit.h"

#include "filetype_unit.h"
#include "mediainfo_FLAC_unit.h"
#include "mediainfo_MP3_unit.h"
#include "mediainfo_WAV_unit.h"

bool TMediaInfo::ReadFrameHeader(const std::string& Filename, bool doalwaysframescan,
                                 bool donotframescan, const PcbStatus& cb_status,
                                 RHeaderinf& Headerinf) {
    Headerinf = RHeaderinf{};
    bool result = false;
    if (FileExtInList(Filename, ExtListMP3) || FileExtInList(Filename, ExtListMP2) ||
        FileExtInList(Filename, ExtListAAC))
        result = TMediaInfoMP3::ReadFrameHeaderMP3(Filename, doalwaysframescan, donotframescan,
                                                   cb_status, Headerinf);
    if (FileExtInList(Filename, ExtListWAV))
        result = TMediaInfoWAV::ReadFrameHeaderWAV(Filename, Headerinf);
    if (FileExtInList(Filename, ExtListFLAC))
        result = TMediaInfoFLAC::ReadFrameHeaderFLAC(Filename, Headerinf);
    return result;
}
