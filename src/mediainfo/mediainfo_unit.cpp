#include "mediainfo_unit.h"
