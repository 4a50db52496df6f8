#pragma once
// door32:PATH - the line a BBS describes in the DOOR32.SYS it wrote for this door: a telnet
// caller on a socket descriptor it left open for us, or no line at all (a local caller, or a
// serial one whose port the sysop plugs in with tty:).
#include "door/door_options.h"
#include "line/line_form.h"

namespace brenvix {

// The line to open for a door32: LINE: fd:N for comm type 2 (the handle on line 2; telnet
// unless it says ,raw), none for comm types 0 and 1. Throws RunError with one line naming
// the fault (without the LINE text, which the caller adds): the file unreadable or short, a comm
// type other than 0-2, a handle that is no number, a descriptor that is not open or is no socket.
LineSpec ResolveDoor32Line(const LineSpec& spec);

// The options with every door32: line replaced by the line it names: what a visit opens and what
// a caller turned away is told on. Throws RunError "--comN LINE: " and the fault.
DoorOptions ResolveDoor32Lines(const DoorOptions& options);

}  // namespace brenvix
