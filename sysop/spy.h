#pragma once
// `brenvix spy NODE-DIR` and `brenvix nodes DIR...`: the sysop's views of running doors, through
// the console socket each visit offers in its node directory.
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "seat/terminal_console.h"

namespace brenvix {

// Ctrl-]: leaves the node's console; the visit goes on.
inline constexpr char kSpyDetachKey = 0x1D;

// spy NODE-DIR
struct SpyOptions {
  std::filesystem::path nodeDirectory;
};

// nodes [--watch] DIR...
struct NodesOptions {
  std::vector<std::string> patterns;
  bool watch = false;
};

// Shows the node's console on the terminal, live, and types the sysop's keys there until
// Ctrl-] or the visit's end. 0 after either, 1 when no door answers on the node.
int RunSpy(const std::filesystem::path& nodeDirectory, TerminalFiles files = {});

// One line per node directory (each argument may be a glob); with watch, again every second,
// in place, until interrupted. 0, or 2 when an argument names nothing.
int ListNodes(const std::vector<std::string>& patterns, bool watch, std::ostream& out);

}  // namespace brenvix
