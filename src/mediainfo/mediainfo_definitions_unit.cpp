/*
 * Maps each header format to its enumerator's name as text; any other value gives "HIF_UNKNOWN".
 */
#include "mediainfo_definitions_unit.h"

const char* HeaderInfFormatName(RHeaderInfFormat Format) {
    switch (Format) {
    case HIF_MPEG:
        return "HIF_MPEG";
    case HIF_FLAC:
        return "HIF_FLAC";
    case HIF_WAV:
        return "HIF_WAV";
    case HIF_UNKNOWN:
        break;
    }
    return "HIF_UNKNOWN";
}
