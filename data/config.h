#pragma once
// brenvix.cfg (drop-file directory and name, banner text) and bbsnum.cfg (menu sizes).
#include "visit/context.h"

namespace brenvix {

// brenvix.cfg: five items, the first three kept.
void ReadMainConfig(Visit& v);
// The cycle's own read of bbsnum.cfg: MenuCount kept; fails early on a bad file.
void ReadMenuCountAtCycleStart(Visit& v);
// bbsnum.cfg read again before every main-menu choice: both counts.
void ReadMenuSizes(Visit& v);
// Counts outside 1-4 and 1-8 become 3 and 6.
void ValidateMenuSizes(MainConfig& config);

}  // namespace brenvix
