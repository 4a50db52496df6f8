#pragma once
// `brenvix spy NODE-DIR` and `brenvix nodes DIR...`: the sysop's views of running doors, through
// the console socket each visit offers in its node directory.
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace brenvix {

// spy NODE-DIR
struct SpyOptions {
  std::filesystem::path nodeDirectory;
};

// nodes [--watch] DIR...
struct NodesOptions {
  std::vector<std::string> patterns;
  bool watch = false;
};

// Becomes brenvix-spy (beside brenvix, or under the install prefix's libexec), which shows the
// node's console on the terminal; returns 1 only when that program cannot be run.
int RunSpy(const std::filesystem::path& nodeDirectory);

// One line per node directory (each argument may be a glob); with watch, again every second,
// in place, until interrupted. 0, or 2 when an argument names nothing.
int ListNodes(const std::vector<std::string>& patterns, bool watch, std::ostream& out);

}  // namespace brenvix
