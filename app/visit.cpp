#include "app/visit.h"

#include "app/endings.h"
#include "data/config.h"
#include "data/dropfile.h"
#include "data/visitclock.h"
#include "menu/menus.h"
#include "term/screens.h"
#include "visit/log_events.h"

namespace brenvix {

void MenuCycle(Visit& v) {
  StepName step(v, "MenuCycle");
  ShowSplash(v);
  Checkpoint(v);
  v.pc.ResetVisitState();
  v.cycle = CycleState{};
  Checkpoint(v);
  if (!CheckStartTime(v)) {
    WriteStartTime(v);  // time.sav went missing: the visit's minutes count from now
    return;
  }
  Checkpoint(v);
  ReadElapsedMinutes(v);
  Checkpoint(v);
  ReadMainConfig(v);
  Checkpoint(v);
  v.pc.ConsoleClear();
  Checkpoint(v);
  ReadMenuCountAtCycleStart(v);
  Checkpoint(v);
  if (ImportDropFile(v) == DropFileOutcome::kUnknownName) QuitVisit(v);
  if (!v.callerLogged) LogEvent(v, log_event::Line(log_event::kCaller, v.cycle.caller.CallerName));
  v.callerLogged = true;
  Checkpoint(v);

  CycleState& c = v.cycle;
  ComCarrierWatch(v.com, TextToNumber(c.caller.ComPortText) == 0 ? 0 : 2);
  Checkpoint(v);
  uint16_t statusWord = 0;
  const uint32_t rate = 0;  // leaves the line as the BBS set it
  ComOpen(v.com, static_cast<int16_t>(c.caller.PortNumber), statusWord, 8, 0, rate, 3, 0);
  // A local caller with no keyboard could never answer a screen: end now rather than wait forever.
  if (v.com.portState == PortState::kNoPort && !v.pc.KeyboardAttached()) {
    throw RunError(kNobodyToAnswer);
  }
  Checkpoint(v);
  v.pc.EventArm([&v] { OnCarrierLost(v); });
  Checkpoint(v);
  c.clock.StartDate = v.pc.ClockDateText();
  Checkpoint(v);
  ShowSplash(v);
  Checkpoint(v);
  if (TextToNumber(c.caller.MinutesLeft) <= LowTimeLimit) {
    ShowingScreen(v, "leaving");
    WarningScreen(v);
    Checkpoint(v);
    TimeUpExit(v);
  }
  ShowingScreen(v, "marquee");
  RunMarquee(v);
  Checkpoint(v);
  ShowingScreen(v, "title");
  TitleScreen(v);
  Checkpoint(v);
  if (MainMenu(v) == MenuExit::kQuit) QuitVisit(v);
}

std::string ErrorLine(const Visit& v, const RunError& error) {
  return std::string(error.what()) + " in " + v.where;
}

void EndOnError(Visit& v, const RunError& error) {
  ComClose(v.com);
  const std::string line = ErrorLine(v, error);
  LogEvent(v, log_event::Line(log_event::kEndedOnError, line));
  // Whatever colour a step left (the drop-file copy runs black on black), the sysop must be able
  // to read why the door ended.
  v.pc.ConsoleColor(7, 0);
  v.pc.ConsolePrint("");
  v.pc.ConsolePrint(line);
  if (v.pc.ConsoleRedirected()) return;
  v.pc.ConsolePrint("");
  v.pc.ConsolePrint("Hit any key to return to system");
  v.pc.Keys().Discard();
  for (;;) {
    const uint64_t mark = v.pc.IdleMark();
    if (!v.pc.ConsoleKeyPoll().empty()) break;
    v.pc.IdleWait(mark);
  }
  v.pc.ConsolePrint("");
}

VisitOutcome RunVisit(Platform& pc, ComDriver& com, VisitHooks hooks, VisitSettings settings) {
  Visit v{pc, com, std::move(hooks), settings, {}};
  LogEvent(v, log_event::Line(log_event::kVisitStarted, pc.NodeDirectory().string()));
  VisitOutcome outcome;
  try {
    try {
      pc.ConsoleColor(0, 0);
      WriteStartTime(v);
      for (;;) MenuCycle(v);
    } catch (const VisitEnded& ended) {
      outcome.how = ended.How();
      return outcome;
    }
  } catch (const RunError& error) {
    outcome.how = VisitEnd::kError;
    outcome.errorLine = ErrorLine(v, error);
    try {
      EndOnError(v, error);
    } catch (const RunError&) {
      ComClose(com);  // the console itself failed: the port is still given back
    }
  }
  return outcome;
}

}  // namespace brenvix
