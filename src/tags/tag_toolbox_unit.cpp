#include "tag_toolbox_unit.h"
