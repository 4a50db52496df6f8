#pragma once
// The host's own command line: what each COM port is plugged into, the sysop console, the log,
// and the helper subcommands. The program proper takes no arguments; only the host does.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "door/door_options.h"
#include "line/line_form.h"
#include "sysop/usage_stats.h"

namespace brenvix {

enum class Subcommand { kRun, kDemo, kCheck, kPreview, kInit, kStats, kSpy, kNodes };

// The door's own options, and those of each subcommand.
struct HostOptions : DoorOptions {
  Subcommand subcommand = Subcommand::kRun;
  uint16_t listenPort = 0;            // demo --listen; 0: the demo runs on the sysop console only
  std::string demoDrop = "door.sys";  // demo --drop: the drop file the demo's BBS writes
  std::filesystem::path checkDir;
  std::filesystem::path previewFile;
  std::filesystem::path previewOut;
  std::filesystem::path initDir;  // init DIR --nodes N [--from NODE]
  int initNodes = 0;
  std::filesystem::path initFrom;
  std::string initOwner;  // --owner USER: who gets the nodes (root only; default brenvix)
  StatsOptions stats;
  std::filesystem::path spyDir;           // spy NODE-DIR
  std::vector<std::string> nodePatterns;  // nodes [--watch] DIR...
  bool nodesWatch = false;
};

// The outcome of parsing: either options to run with, or a message and the exit status to end
// with at once (0 after --help, 2 for a bad command line).
struct CommandLine {
  bool run = false;
  HostOptions options;
  int exitStatus = 0;
  std::string message;  // for stdout when exitStatus is 0, else for stderr; ends with a newline
};

// stdoutIsTerminal decides the console default (tty when the standard output is a terminal).
CommandLine ParseCommandLine(int argc, const char* const* argv, bool stdoutIsTerminal);

}  // namespace brenvix
