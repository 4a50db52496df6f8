#include "data/dropfile.h"

#include <vector>

#include "app/endings.h"
#include "data/drop_layout.h"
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

// Reads the layout's lines in order from the copy, which lies in the current directory under
// the drop file's own name in lower case.
DropFields ReadDropFile(Visit& v, const DropLayout& layout) {
  FileNumber file = v.pc.FileOpenRead(LowerCase(v.cycle.DropName));
  std::vector<Text> lines;
  for (int n = 1; n <= layout.lineCount; ++n) lines.push_back(v.pc.FileReadLine(file));
  v.pc.FileClose(file);
  return ReadDropFields(layout, lines);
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
  const DropLayout* layout = FindDropLayout(c.DropName);
  if (!layout) QuitVisit(v);
  DropFields fields = ReadDropFile(v, *layout);
  c.BaudText = fields.BaudText;
  c.PortText = fields.PortText;
  c.MinutesLeft = fields.MinutesLeft;
  c.CallerName = fields.CallerName;
  c.CallerDetail = fields.CallerDetail;
  // The host knows better than a BBS that writes port 0 for a door it runs on stdio.
  if (v.settings.dropPort != 0) c.PortText = Text(1, static_cast<char>('0' + v.settings.dropPort));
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
