#pragma once
// Starting the operator's programs for real: fork and exec of the file itself with its argument
// vector (never a shell), in the node directory. With a caller on a line the program gets the
// line as its standard streams through a pty; a local caller's program gets the sysop's terminal.
#include <chrono>
#include <functional>

#include "platform/platform.h"

namespace brenvix {

class EventLog;
class LineBackend;

struct LauncherSetup {
  // The line of the visit's COM port at the time of the launch; null for a local caller.
  std::function<LineBackend*()> line;
  // Around a launch on the sysop's terminal: give the terminal up and take it back.
  std::function<void()> beforeLaunch;
  std::function<void()> afterLaunch;
  // Around a program on the caller's line: programFd takes the caller's bytes for it.
  std::function<void(int programFd)> programBegins;
  std::function<void()> programEnds;
  EventLog* log = nullptr;
  // After a hang-up the program gets SIGHUP, then SIGTERM and SIGKILL this long apart.
  std::chrono::milliseconds hangUpGrace{3000};
  // Readable once the visit has to end (a signal): the program is stopped as after a hang-up.
  int stopFd = -1;
};

// Runs the program under brenvix-reaper and waits for it: its exit status (128 + signal when a
// signal ended it), or -1 when it could not be started. Whatever the program started has ended
// by then; should the door die first, however it dies, the reaper ends it all.
int LaunchProcess(const LaunchRequest& request, const LauncherSetup& setup);

ProcessLauncher MakeProcessLauncher(LauncherSetup setup);

}  // namespace brenvix
