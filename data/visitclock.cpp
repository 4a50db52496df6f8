#include "data/visitclock.h"

namespace brenvix {

float ClockMinutes(Visit& v) {
  const Text now = v.pc.ClockTimeText();
  return static_cast<float>(TextToNumber(TextLeft(now, 2)) * 60 + TextToNumber(TextMid(now, 4, 2)));
}

void WriteStartTime(Visit& v) {
  StepName step(v, "WriteStartTime");
  FileNumber file = v.pc.FileOpenWrite("time.sav");
  v.pc.FileWriteLine(file, NumberToText(ClockMinutes(v)));
  v.pc.FileClose(file);
}

bool CheckStartTime(Visit& v) {
  StepName step(v, "CheckStartTime");
  int count = 0;
  v.pc.RunCommand("dir time.save>time.dat");
  FileNumber file = v.pc.FileOpenRead("time.dat");
  while (!v.pc.FileAtEnd(file)) {
    ++count;
    v.pc.FileReadLine(file);
  }
  v.pc.FileClose(file);
  // A listing of an existing file runs to six lines or more; one of a missing file is shorter.
  if (count < 6) return false;
  v.pc.FileDelete("time.dat");
  return true;
}

void ReadElapsedMinutes(Visit& v) {
  StepName step(v, "ReadElapsedMinutes");
  FileNumber file = v.pc.FileOpenRead("time.sav");
  const Text item = v.pc.FileReadItem(file);
  v.pc.FileClose(file);
  const double startMinutes = TextToNumber(item);
  double elapsed = ClockMinutes(v) - startMinutes;
  // Past midnight the plain difference goes negative; a visit is shorter than a day, so the
  // day's minutes are added back rather than handing the caller a day of extra time.
  if (elapsed < 0) elapsed += kMinutesPerDay;
  // Minutes the sysop gave move the start later, after the wrap: a start moved past now is no
  // visit begun yesterday.
  if (v.hooks.extraMinutes) elapsed -= v.hooks.extraMinutes();
  v.cycle.clock.ElapsedMinutes = static_cast<float>(elapsed);
}

void UpdateMinutesLeft(Visit& v) {
  const double granted = TextToNumber(v.cycle.caller.MinutesLeft);
  v.cycle.caller.MinutesLeft =
      NumberToText(static_cast<float>(granted - v.cycle.clock.ElapsedMinutes));
}

}  // namespace brenvix
