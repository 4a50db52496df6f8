#include "data/dropfile.h"

#include "app/endings.h"
#include "data/visitclock.h"

namespace brenvix {

namespace {

void CopyDropFileIn(Visit& v) {
  const Text source = v.cycle.DropDir + "\\" + v.cycle.DropName;
  FileNumber batch = v.pc.FileOpenWrite("coopy.bat");
  v.pc.FileWriteLine(batch, "@ECHO OFF");
  v.pc.FileWriteLine(batch, "copy " + source);
  v.pc.FileClose(batch);
  Checkpoint(v);
  v.pc.RunCommand("coopy.bat");
  Checkpoint(v);
  v.pc.FileDelete("coopy.bat");
}

// Reads `count` lines and hands line n (1-based) to keep(n, text).
template <typename Keep>
void ReadDropLines(Visit& v, const Text& name, int count, Keep keep) {
  FileNumber file = v.pc.FileOpenRead(name);
  for (int n = 1; n <= count; ++n) keep(n, v.pc.FileReadLine(file));
  v.pc.FileClose(file);
}

void ReadDoorSys(Visit& v) {
  CycleState& c = v.cycle;
  Text firstLine;
  ReadDropLines(v, "door.sys", 19, [&](int n, const Text& line) {
    switch (n) {
      case 1: firstLine = line; break;
      case 2: c.BaudText = line; break;
      case 10: c.CallerName = line; break;
      case 11: c.CallerDetail = line; break;
      case 19: c.MinutesLeft = line; break;
      default: break;
    }
  });
  c.PortText = TextMid(firstLine, 4, 1);  // COMn: holds the port digit fourth
}

void ReadSfDoorsDat(Visit& v) {
  CycleState& c = v.cycle;
  ReadDropLines(v, "sfdoors.dat", 33, [&](int n, const Text& line) {
    switch (n) {
      case 2: c.CallerName = line; break;
      case 5: c.BaudText = line; break;
      case 6: c.PortText = line; break;
      case 7: c.MinutesLeft = line; break;
      case 32: c.CallerDetail = line; break;
      default: break;
    }
  });
}

void HandOverThroughComCfg(Visit& v) {
  CycleState& c = v.cycle;
  FileNumber out = v.pc.FileOpenWrite("com.cfg");
  v.pc.FileWriteLine(out, c.BaudText);
  v.pc.FileWriteLine(out, c.PortText);
  v.pc.FileClose(out);
  Checkpoint(v);
  FileNumber in = v.pc.FileOpenRead("com.cfg");
  c.ComBaudText = v.pc.FileReadLine(in);
  c.ComPortText = v.pc.FileReadLine(in);
  v.pc.FileClose(in);
  v.pc.FileDelete("com.cfg");
}

}  // namespace

void ImportDropFile(Visit& v) {
  v.where = "ImportDropFile";
  CycleState& c = v.cycle;
  v.pc.ConsoleColor(0, 0);
  CopyDropFileIn(v);
  Checkpoint(v);
  const Text format = LowerCase(c.DropName);
  if (CompareText(format, "door.sys") == 0) {
    ReadDoorSys(v);
  } else if (CompareText(format, "sfdoors.dat") == 0) {
    ReadSfDoorsDat(v);
  } else {
    QuitVisit(v);
  }
  Checkpoint(v);
  UpdateMinutesLeft(v);
  if (CompareText(c.PortText, "0") == 0) c.BaudText = "local";
  HandOverThroughComCfg(v);
  Checkpoint(v);
  v.pc.ConsoleColor(14, 0);
  const double port = TextToNumber(c.ComPortText);
  for (int n = 1; n <= 4; ++n) {
    if (port == n) c.PortNumber = n;
  }
  if (CompareText(c.ComBaudText, "local") == 0) c.ComPortText = "0";
}

}  // namespace brenvix
