#pragma once
// The BBS's drop file, copied in through coopy.bat and read into the caller's data; the line's
// speed and port handed over through com.cfg; the port number for the driver.
#include "visit/context.h"

namespace brenvix {

enum class DropFileOutcome { kRead, kUnknownName };

// Fills the caller's data; kUnknownName, at once after the copy, for a drop-file name of no
// known format (the visit then ends as a quit).
DropFileOutcome ImportDropFile(Visit& v);

}  // namespace brenvix
