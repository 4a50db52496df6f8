/*
 * Plays out the endings of a visit: farewell text goes to the local console and to the caller's
 * line, the port is closed, the ending is logged, and VisitEnded is thrown for RunVisit to catch.
 * QuitVisit and TimeUpExit share DedicationScreen, delete the drop file and time.sav, and leave
 * DTR raised. OnCarrierLost finishes through HangUpAndEnd, which lowers DTR instead and leaves
 * both files in place.
 */
#include "app/endings.h"

#include "term/remote.h"
#include "term/screens.h"
#include "visit/log_events.h"

namespace brenvix {

namespace {
const Text kDedication1 = " This is dedicated to the families of all the programmers everywhere ";
const Text kDedication2 = " to say thanks for your love and support while we ignore you! ";
const Text kDedication3 = " Thanks! ";
const Text kSupportText = "Support shareware... it's good for you!";
const Text kClosingLine = " Talk to ya later! ";
const Text kGoodbyeLine = "           Call again soon when you can stay longer!";
const Text kHangUpMessage = "They Dropped Carrier On You!";

void LocalLine(Visit& v, int row, int column, const Text& text) {
  v.pc.ConsoleLocate(row, column);
  v.pc.ConsolePrint(text);
}
}  // namespace

// clearFirst governs the local console only; the caller's screen is cleared either way. The
// caller's copy sits two rows higher, so local rows 12, 14 and 16 become 10, 12 and 14.
void DedicationScreen(Visit& v, bool clearFirst) {
  v.pc.ConsoleColor(14, 0);
  if (clearFirst) v.pc.ConsoleClear();
  LocalLine(v, 12, 5, kDedication1);
  LocalLine(v, 14, 8, kDedication2);
  v.pc.ConsoleColor(28, 0);
  LocalLine(v, 16, 35, kDedication3);
  v.pc.ConsoleColor(14, 0);
  Checkpoint(v);
  SendRemote(v, Csi + "33;40m");
  SendRemote(v, ClearSeq);
  SendRemote(v, Csi + "10;5f");
  SendRemote(v, kDedication1);
  SendRemote(v, Csi + "12;8f");
  SendRemote(v, kDedication2);
  Checkpoint(v);
  SendRemote(v, Csi + "14;35f");
  SendRemote(v, Csi + "31;40m");
  SendRemote(v, Csi + "5m");
  SendRemote(v, kDedication3);
  // "0m" ends blinking and bold; bold comes back for the magenta that follows.
  SendRemote(v, Csi + "0m");
  SendRemote(v, Csi + "1m");
  SendRemote(v, Csi + "35;40m");
  Checkpoint(v);
  // One column serves both sides, though the rows differ: 25 locally, 22 for the caller.
  const int anyKeyColumn = CentredColumn(kAnyKeyText);
  LocalLine(v, 25, anyKeyColumn, kAnyKeyText);
  SendRemote(v, CursorSeq(22, anyKeyColumn));
  SendRemote(v, kAnyKeyText);
  SendRemote(v, Csi + "33;40m");
  Checkpoint(v);
  v.pc.PauseSeconds(1);
  Checkpoint(v);
}

void QuitVisit(Visit& v) {
  StepName step(v, "QuitVisit");
  ShowingScreen(v, "leaving");
  ShowSplash(v);
  Checkpoint(v);
  DedicationScreen(v, false);
  // DropName belongs to the cycle's state, which MenuCycle resets, so an ending that deletes the
  // drop file must come after ReadMainConfig.
  v.pc.FileDelete(v.cycle.config.DropName);
  Checkpoint(v);
  ShowSplash(v);
  Checkpoint(v);
  v.pc.FileDelete("time.sav");
  Checkpoint(v);
  ComSetDTR(v.com, 1);  // the modem keeps the caller for the BBS
  ComClose(v.com);
  LogEvent(v, log_event::Line(log_event::kEnded, log_event::kEndedQuit));
  // RunVisit loops over MenuCycle without end, so this throw is what stops it.
  throw VisitEnded(VisitEnd::kQuit);
}

void TimeUpExit(Visit& v) {
  StepName step(v, "TimeUpExit");
  ShowingScreen(v, "leaving");
  SendRemote(v, Csi + "2J");
  v.pc.ConsoleLocate(12, 20);
  v.pc.ConsolePrint(kSupportText);
  SendRemote(v, Csi + "12;20f");
  SendRemote(v, kSupportText);
  Checkpoint(v);
  v.pc.ConsoleClear();
  SendRemote(v, Csi + "2J");
  Checkpoint(v);
  DedicationScreen(v, true);
  v.pc.FileDelete(v.cycle.config.DropName);
  Checkpoint(v);
  v.pc.ConsoleClear();
  SendRemote(v, ClearSeq);
  v.pc.ConsoleColor(29, 0);
  v.pc.ConsolePrint(kClosingLine);
  SendRemote(v, Csi + "12;30f");
  SendRemote(v, kClosingLine);
  Checkpoint(v);
  v.pc.FileDelete("time.sav");
  Checkpoint(v);
  ComSetDTR(v.com, 1);
  ComClose(v.com);
  LogEvent(v, log_event::Line(log_event::kEnded, log_event::kEndedTimeUp));
  throw VisitEnded(VisitEnd::kTimeUp);
}

// MenuCycle arms this as the event handler once the port is open.
void OnCarrierLost(Visit& v) {
  StepName step(v, "OnCarrierLost");
  ShowingScreen(v, "leaving");
  // Logged in addition to the kEnded line that HangUpAndEnd writes.
  LogEvent(v, log_event::Line(log_event::kCarrierLost));
  Text farewell = ClearSeq;
  // Puts the goodbye nine rows below where the clear leaves the cursor.
  for (int n = 0; n < 9; ++n) farewell += CrLf;
  SendRemote(v, farewell);
  SendRemote(v, kGoodbyeLine);
  v.pc.ConsoleClear();
  v.pc.ConsoleColor(30, 0);
  v.pc.ConsoleLocate(10, 26);
  v.pc.ConsolePrint(kHangUpMessage);
  // Before a cycle has captured its date there is none to go back to.
  if (!v.cycle.clock.StartDate.empty()) v.pc.SetClockDate(v.cycle.clock.StartDate);
  HangUpAndEnd(v);
}

void HangUpAndEnd(Visit& v) {
  StepName step(v, "HangUpAndEnd");
  // Repeats the step for direct callers; coming from OnCarrierLost, it sets the same date again.
  if (!v.cycle.clock.StartDate.empty()) v.pc.SetClockDate(v.cycle.clock.StartDate);
  ComSetDTR(v.com, 0);  // the modem drops the line
  ComClose(v.com);
  LogEvent(v, log_event::Line(log_event::kEnded, log_event::kEndedCarrierLost));
  throw VisitEnded(VisitEnd::kCarrierLost);
}

}  // namespace brenvix
