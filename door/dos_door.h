#pragma once
// `brenvix dosdoor`: a DOS door under DOSBox, run by a menu entry's batch file on the launched
// program's line. DOSBox runs headless with its own configuration, COM1 bridged to the caller;
// the door's status is DOSBox's, and a hang-up stops DOSBox.
#include <filesystem>
#include <ostream>

#include "door/dosbox_setup.h"

namespace brenvix {

// Runs the door on the standard streams (the caller's line); says what went wrong on `err` in
// one line. Returns DOSBox's exit status (128 + the signal when one ended it), 2 when the door
// could not start (DOSBox missing, the command not on the drive), 128 + SIGHUP after a hang-up
// and 128 + SIGTERM when told to stop.
int RunDosDoor(const DosDoorOptions& options, std::ostream& err);

}  // namespace brenvix
