/*
 * Brings the BBS's data for this call into v.cycle.caller. ImportDropFile copies the drop file in
 * through a batch, picks a layout by the file's name, parses the lines, charges the elapsed
 * minutes and then passes speed and port through com.cfg. The Com texts and PortNumber are set
 * from what is read back, so a change to BaudText or PortText must come before that handover.
 */
#include "data/dropfile.h"

#include <vector>

#include "data/drop_layout.h"
#include "data/visitclock.h"

namespace brenvix {

namespace {

void CopyDropFileIn(Visit& v) {
  const Text source = v.cycle.config.DropDir + "\\" + v.cycle.config.DropName;
  FileNumber batch = v.pc.FileOpenWrite("coopy.bat");
  v.pc.FileWriteLine(batch, "@ECHO OFF");
  // With no target given, copy writes into the current directory, where ReadDropFile opens the
  // result.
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
  FileNumber file = v.pc.FileOpenRead(LowerCase(v.cycle.config.DropName));
  std::vector<Text> lines;
  for (int n = 1; n <= layout.lineCount; ++n) lines.push_back(v.pc.FileReadLine(file));
  v.pc.FileClose(file);
  return ReadDropFields(layout, lines);
}

// The reads must keep the order of the writes, speed first and port second, as the lines carry no
// names.
void HandOverThroughComCfg(Visit& v) {
  CycleState& c = v.cycle;
  FileNumber out = v.pc.FileOpenWrite("com.cfg");
  v.pc.FileWriteLine(out, c.caller.BaudText);
  v.pc.FileWriteLine(out, c.caller.PortText);
  v.pc.FileClose(out);
  Checkpoint(v);
  FileNumber in = v.pc.FileOpenRead("com.cfg");
  c.caller.ComBaudText = v.pc.FileReadLine(in);
  c.caller.ComPortText = v.pc.FileReadLine(in);
  v.pc.FileClose(in);
  v.pc.FileDelete("com.cfg");
}

}  // namespace

DropFileOutcome ImportDropFile(Visit& v) {
  StepName step(v, "ImportDropFile");
  CycleState& c = v.cycle;
  v.pc.ConsoleColor(0, 0);
  CopyDropFileIn(v);
  Checkpoint(v);
  const DropLayout* layout = FindDropLayout(c.config.DropName);
  if (!layout) return DropFileOutcome::kUnknownName;
  DropFields fields = ReadDropFile(v, *layout);
  c.caller.BaudText = fields.BaudText;
  c.caller.PortText = fields.PortText;
  c.caller.MinutesLeft = fields.MinutesLeft;
  c.caller.CallerName = fields.CallerName;
  c.caller.CallerDetail = fields.CallerDetail;
  // The host knows better than a BBS that writes port 0 for a door it runs on stdio.
  if (v.settings.dropPort != 0) {
    c.caller.PortText = Text(1, static_cast<char>('0' + v.settings.dropPort));
  }
  Checkpoint(v);
  // Subtracts in place, so it runs once per import, after MinutesLeft is filled: 60 granted with
  // 12 elapsed leaves 48.
  UpdateMinutesLeft(v);
  // Tested after the dropPort override: a file with port 0 under dropPort 1 keeps its speed text.
  if (CompareText(c.caller.PortText, "0") == 0) c.caller.BaudText = "local";
  HandOverThroughComCfg(v);
  Checkpoint(v);
  v.pc.ConsoleColor(14, 0);
  const double port = TextToNumber(c.caller.ComPortText);
  // Any other port, 0 included, leaves PortNumber as it was.
  for (int n = 1; n <= 4; ++n) {
    if (port == n) c.caller.PortNumber = n;
  }
  if (CompareText(c.caller.ComBaudText, "local") == 0) c.caller.ComPortText = "0";
  return DropFileOutcome::kRead;
}

}  // namespace brenvix
