#include "menu/launcher.h"

#include "term/remote.h"
#include "term/screens.h"
#include "visit/log_events.h"

namespace brenvix {

namespace {

// The speed and port texts reach the batch file as a DOS command line would hand them over: a
// blank (or tab) ends a word, so sfdoors.dat's " 1" is the argument 1 and "" is none at all.
void AddWords(std::vector<Text>& arguments, const Text& text) {
  Text word;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) arguments.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) arguments.push_back(word);
}

}  // namespace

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
  LogEvent(v, log_event::Line(log_event::kLaunch,
                              batch + " " + c.caller.BaudText + " " + c.caller.PortText));
  // The caller's typing names one batch file in the node directory and nothing more: it is never
  // handed to the interpreter's command-line parsing, where a blank or a "|" would change the call.
  std::vector<Text> arguments;
  AddWords(arguments, c.caller.BaudText);
  AddWords(arguments, c.caller.PortText);
  const bool started = v.pc.CallProgram(batch, arguments);
  v.pc.SetClockDate(c.clock.StartDate);
  // A choice that reads as a valid number can still name no file ("3.x", "3AAAA"): the log says
  // so, so that usage figures count only what really ran.
  if (!started) LogEvent(v, log_event::Line(log_event::kLaunchFoundNothing, batch));
  LogEvent(v, log_event::Line(log_event::kLaunchReturned, batch));
}

}  // namespace brenvix
