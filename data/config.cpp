#include "data/config.h"

namespace brenvix {

void ReadMainConfig(Visit& v) {
  v.where = "ReadMainConfig";
  FileNumber file = v.pc.FileOpenRead("brenvix.cfg");
  v.cycle.DropDir = v.pc.FileReadItem(file);
  v.cycle.DropName = v.pc.FileReadItem(file);
  v.cycle.BannerText = v.pc.FileReadItem(file);
  v.pc.FileReadItem(file);  // read, never used
  v.pc.FileReadItem(file);
  v.pc.FileClose(file);
}

void ValidateMenuSizes(CycleState& cycle) {
  if (cycle.MenuCount > 4 || cycle.MenuCount < 1) cycle.MenuCount = 3;
  if (cycle.ProgramCount > 8 || cycle.ProgramCount < 1) cycle.ProgramCount = 6;
}

void ReadMenuCountAtCycleStart(Visit& v) {
  v.where = "ReadMenuCount";
  FileNumber file = v.pc.FileOpenRead("bbsnum.cfg");
  v.cycle.MenuCount = v.pc.FileReadNumber(file);
  v.pc.FileReadNumber(file);  // not kept: the main menu reads both again
  v.pc.FileClose(file);
  ValidateMenuSizes(v.cycle);
}

void ReadMenuSizes(Visit& v) {
  v.where = "ReadMenuSizes";
  FileNumber file = v.pc.FileOpenRead("BBSNUM.CFG");
  v.cycle.MenuCount = v.pc.FileReadNumber(file);
  v.cycle.ProgramCount = v.pc.FileReadNumber(file);
  v.pc.FileClose(file);
  ValidateMenuSizes(v.cycle);
}

}  // namespace brenvix
