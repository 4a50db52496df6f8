#include "menu/launcher.h"

#include "term/remote.h"
#include "term/screens.h"

namespace brenvix {

Text BatchName(float categoryNumber, const Text& programChoice) {
  return PlainDigits(categoryNumber) + "exe" + programChoice;
}

void LaunchProgram(Visit& v, float categoryNumber, const Text& programChoice) {
  StepName step(v, "LaunchProgram");
  CycleState& c = v.cycle;
  const Text batch = BatchName(categoryNumber, programChoice);
  ShowSplash(v);
  Checkpoint(v);
  v.pc.ConsoleColor(13, 0);
  v.pc.ConsoleLocate(12, 30);
  v.pc.ConsolePrint("Calling The System Now");
  SendRemote(v, Csi + "10;28f");
  SendRemote(v, "Calling the system now,");
  SendRemote(v, Csi + "35;40m");
  SendRemote(v, Csi + "12;33f");
  SendRemote(v, "Please hold.");
  Checkpoint(v);
  ShowingScreen(v, "running " + batch);
  LogEvent(v, "launch: call " + batch + " " + c.caller.BaudText + " " + c.caller.PortText);
  // The caller's typing names one batch file in the node directory and nothing more: it is never
  // handed to the interpreter's command-line parsing, where a blank or a "|" would change the call.
  v.pc.CallProgram(batch, {c.caller.BaudText, c.caller.PortText});
  v.pc.SetClockDate(c.clock.StartDate);
  LogEvent(v, "launch returned: " + batch);
}

}  // namespace brenvix
