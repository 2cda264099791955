#pragma once

#include "dyngrid_unit.h"

#include <cstdint>
#include <string>
#include <vector>

// The run's file list "ar_Dateien": one row per file, the full path in column 0. The directory
// step fills it, the run reads column 0; the other columns hold per-run results and are cleared
// when the results are released.
inline constexpr int32_t kArDateienColumns = 5;

// The one file list of the process, created with its 5 columns on first use. Its first use also
// registers what the release of run results (Speicherfreigabe) does to it.
TdynGrid& ar_Dateien();

// Replaces the list's rows by the given paths, one row each.
void ar_DateienAssign(const std::vector<std::string>& paths);
// The number of files in the list: its rows without a trailing empty row (the empty list keeps
// one empty row, like an emptied string grid).
int32_t ar_DateienCount();
