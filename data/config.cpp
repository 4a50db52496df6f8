/*
 * Reads the two configuration files into the cycle's MainConfig, one item at a time, so the order
 * of the reads is the file format. Menu counts are checked after each read of them.
 */
#include "data/config.h"

namespace brenvix {

void ReadMainConfig(Visit& v) {
  StepName step(v, "ReadMainConfig");
  FileNumber file = v.pc.FileOpenRead("brenvix.cfg");
  v.cycle.config.DropDir = v.pc.FileReadItem(file);
  v.cycle.config.DropName = v.pc.FileReadItem(file);
  v.cycle.config.BannerText = v.pc.FileReadItem(file);
  v.pc.FileReadItem(file);  // read, never used
  v.pc.FileReadItem(file);
  v.pc.FileClose(file);
}

void ValidateMenuSizes(MainConfig& config) {
  // A count out of range gets the default, not the nearest limit: 5 menus become 3, not 4.
  if (config.MenuCount > 4 || config.MenuCount < 1) config.MenuCount = 3;
  if (config.ProgramCount > 8 || config.ProgramCount < 1) config.ProgramCount = 6;
}

void ReadMenuCountAtCycleStart(Visit& v) {
  StepName step(v, "ReadMenuCount");
  FileNumber file = v.pc.FileOpenRead("bbsnum.cfg");
  v.cycle.config.MenuCount = v.pc.FileReadNumber(file);
  v.pc.FileReadNumber(file);  // not kept: the main menu reads both again
  v.pc.FileClose(file);
  // This checks ProgramCount too, though only MenuCount was stored here.
  ValidateMenuSizes(v.cycle.config);
}

void ReadMenuSizes(Visit& v) {
  StepName step(v, "ReadMenuSizes");
  FileNumber file = v.pc.FileOpenRead("BBSNUM.CFG");
  v.cycle.config.MenuCount = v.pc.FileReadNumber(file);
  v.cycle.config.ProgramCount = v.pc.FileReadNumber(file);
  v.pc.FileClose(file);
  ValidateMenuSizes(v.cycle.config);
}

}  // namespace brenvix
