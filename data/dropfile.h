#pragma once
// The BBS's drop file, copied in through coopy.bat and read into the caller's data; the line's
// speed and port handed over through com.cfg; the port number for the driver.
#include "app/visit.h"

namespace brenvix {

// Fills the caller's data, or goes to QuitVisit for a drop-file name of no known format.
void ImportDropFile(Visit& v);

}  // namespace brenvix
