#include "term/screens.h"

#include "term/input.h"
#include "term/remote.h"

namespace brenvix {

void ShowSplash(Visit& v) {
  v.pc.ConsoleClear();
  SendRemote(v, ClearSeq);
  v.pc.ConsoleLocate(12, CentredColumn(kSplashText));
  v.pc.ConsoleColor(1, 0);
  v.pc.ConsolePrint(kSplashText);
  v.pc.ConsoleClear();
  SendRemote(v, Csi + "34;40m");
  SendRemote(v, CursorSeq(12, CentredColumn(kSplashText)));
  SendRemote(v, kSplashText);
  SendRemote(v, ClearSeq);
}

namespace {
// One text centred on the same row of both screens, in the colours each side has now.
void ShowCentredOnBothSides(Visit& v, int row, const Text& text) {
  const int column = CentredColumn(text);
  v.pc.ConsoleLocate(row, column);
  v.pc.ConsolePrint(text);
  SendRemote(v, CursorSeq(row, column));
  SendRemote(v, text);
}
}  // namespace

void WarningScreen(Visit& v) {
  ShowSplash(v);
  Checkpoint(v);
  ShowCentredOnBothSides(v, 12, kWarningText);
  Checkpoint(v);
  ShowCentredOnBothSides(v, 14, kAnyKeyText);
  Checkpoint(v);
  WaitForKey(v);
}

Text BuildStatusLine(const CycleState& cycle) {
  Text line = cycle.clock.StartDate + " ** " + cycle.caller.CallerName + " ** " +
              cycle.caller.CallerDetail + " ** " + cycle.caller.MinutesLeft;
  // A long name or location must not end the visit: the line is only the sysop's, so it is cut.
  return TextLeft(line, 78);
}

void TitleScreen(Visit& v) {
  StepName step(v, "TitleScreen");
  CycleState& c = v.cycle;
  c.screen.BannerLine = JoinText("Shareware Version ", c.config.BannerText);
  c.screen.BannerColumn = CentreColumn(c.screen.BannerLine);
  const Text title = ProgramName + "Ver. " + ProgramVersion;
  const int titleColumn = CentredColumn(title);

  v.pc.ConsoleLocate(10, titleColumn);
  SendRemote(v, CursorSeq(10, titleColumn));
  v.pc.ConsoleColor(4, 0);
  SendRemote(v, BuildForeground(4) + BuildBackground(0));
  v.pc.ConsolePrint(title);
  SendRemote(v, title);
  Checkpoint(v);
  v.pc.ConsoleColor(7, 0);
  SendRemote(v, Csi + "37;40m");
  v.pc.ConsoleLocate(11, 24);
  SendRemote(v, Csi + "11;24f");
  v.pc.ConsolePrint(kCopyrightNotice);
  SendRemote(v, kCopyrightNotice);
  Checkpoint(v);
  const int bannerColumn = RoundToWhole(c.screen.BannerColumn);
  v.pc.ConsoleLocate(12, bannerColumn);
  v.pc.ConsoleColor(9, 0);
  SendRemote(v, Csi + "34;40m");
  SendRemote(v, CursorSeq(12, bannerColumn));
  v.pc.ConsolePrint(c.screen.BannerLine);
  SendRemote(v, c.screen.BannerLine);
  SendRemote(v, Csi + "1m");
  SendRemote(v, Csi + "35;40m");
  Checkpoint(v);
  const int anyKeyColumn = CentredColumn(kAnyKeyText);
  v.pc.ConsoleLocate(24, anyKeyColumn);
  v.pc.ConsolePrint(kAnyKeyText);
  SendRemote(v, CursorSeq(22, anyKeyColumn));
  SendRemote(v, kAnyKeyText);
  v.pc.ConsoleColor(14, 0);
  SendRemote(v, Csi + "33;40m");
  Checkpoint(v);
  WaitForKey(v);
  c.screen.StatusLine = BuildStatusLine(c);
  c.screen.StatusColumn = CentreColumn(c.screen.StatusLine);
  SendRemote(v, Csi + "32;40m" + ClearSeq);
}

}  // namespace brenvix
