#include "filetype_unit.h"
