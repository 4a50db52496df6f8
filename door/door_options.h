#pragma once
// What a door run is told on the command line: what each COM port is plugged into, the sysop
// console, the FOSSIL, the drop file's port, the log and the node pool.
#include <array>
#include <filesystem>
#include <string>

#include "line/line_form.h"

namespace brenvix {

enum class ConsoleMode { kTty, kNone };

struct DoorOptions {
  std::array<LineSpec, 4> com;  // COM1-COM4
  ConsoleMode console = ConsoleMode::kNone;
  bool fossil = false;
  int dropPort = 0;  // --drop-port N (1-4): the drop file's port is taken as COMN; 0: as read
  std::filesystem::path logFile;  // empty: no log
  std::string nodePool;  // --node-pool: a glob of node directories; empty: the current directory
};

}  // namespace brenvix
