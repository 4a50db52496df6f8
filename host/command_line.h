#pragma once
// The host's own command line: what each COM port is plugged into, the sysop console, the log,
// and the helper subcommands. The program proper takes no arguments; only the host does.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/line_form.h"

namespace brenvix {

enum class Subcommand { kRun, kDemo, kCheck, kPreview, kInit, kStats, kSpy, kNodes };
enum class ConsoleMode { kTty, kNone };

struct HostOptions {
  Subcommand subcommand = Subcommand::kRun;
  std::array<LineSpec, 4> com;  // COM1-COM4
  ConsoleMode console = ConsoleMode::kNone;
  bool fossil = false;
  int dropPort = 0;  // --drop-port N (1-4): the drop file's port is taken as COMN; 0: as read
  std::filesystem::path logFile;      // empty: no log
  uint16_t listenPort = 0;            // demo --listen; 0: the demo runs on the sysop console only
  std::string demoDrop = "door.sys";  // demo --drop: the drop file the demo's BBS writes
  std::filesystem::path checkDir;
  std::filesystem::path previewFile;
  std::filesystem::path previewOut;
  std::string nodePool;  // --node-pool: a glob of node directories; empty: the current directory
  std::filesystem::path initDir;  // init DIR --nodes N [--from NODE]
  int initNodes = 0;
  std::filesystem::path initFrom;
  std::string initOwner;  // --owner USER: who gets the nodes (root only; default brenvix)
  std::vector<std::filesystem::path> statsLogs;  // stats LOG... [--since DATE] [--ansi] [--png]
  std::string statsSince;
  std::filesystem::path statsAnsi;
  std::filesystem::path statsPng;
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
